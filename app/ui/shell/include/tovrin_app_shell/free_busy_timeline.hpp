#pragma once
// The free/busy timeline's geometry: the shown window around a meeting slot, the hour marks,
// positions on a width, and the 15-minute snapping of a move or a resize. Plain functions of
// their inputs and a time zone; the FreeBusyTimeline view draws what they give, for the event
// editor, the create-event form and the composer's meeting request alike.

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QVariantList>

#include <optional>
#include <vector>

#include "tovrin_app/calendar.hpp"

namespace tovrin_app::free_busy_timeline {

inline constexpr double kSnapSeconds = 900;
inline constexpr double kLabelWidth = 130;
inline constexpr double kRowHeight = 22;
inline constexpr double kBarHeight = 16;
inline constexpr double kHandleWidth = 6;

struct Window {
  Instant start{};
  Instant end{};
  double seconds() const;  // at least 1
};

// From 07:00 (or the start's full hour when earlier) to 19:00 (or the hour after the end's,
// 23:59:59 at the latest) on the days of the slot.
Window windowFor(Instant start, Instant end, const QTimeZone& zone);
std::vector<Instant> hourMarkers(const Window& window, const QTimeZone& zone);
double xPos(Instant t, const Window& window, double width);
// The drawn width of a slot clipped to the window (0 when it lies outside).
double slotWidth(const FreeBusySlot& slot, const Window& window, double width);
// A drag of `pixels` as whole 15-minute steps, halves away from zero.
double snappedSeconds(double pixels, const Window& window, double width);

struct Slot {
  Instant start{};
  Instant end{};
  friend bool operator==(const Slot&, const Slot&) = default;
};
Slot commitMove(Slot slot, double pixels, const Window& window, double width);
// A resize that would leave 15 minutes or less is dropped.
Slot commitLeadingResize(Slot slot, double pixels, const Window& window, double width);
Slot commitTrailingResize(Slot slot, double pixels, const Window& window, double width);

// What FreeBusyTimeline reads from its editor, for the slot `start`..`end` shown in `zone`.
// One row per result: {email, you (the address is `ownEmail`, any case), unknown, busy: [{x, width}]}
// with the busy times as fractions of the window.
QVariantList rows(const std::vector<FreeBusyResult>& results, Instant start, Instant end, const QTimeZone& zone,
                  const QString& ownEmail);
// The hour marks: [{x, label}], labelled like "9 AM" in the locale.
QVariantList markers(Instant start, Instant end, const QTimeZone& zone, const QLocale& locale);
double startFraction(Instant start, Instant end, const QTimeZone& zone);
double widthFraction(Instant start, Instant end, const QTimeZone& zone);

}  // namespace tovrin_app::free_busy_timeline
