/*
 * Works out the geometry of a free/busy timeline: which hours are shown, where hour marks and busy
 * blocks sit, and how a drag in pixels becomes a new meeting time. Each drawing function derives
 * its window from the meeting's start, end and zone through windowFor(), so rows, markers and the
 * meeting block line up only when given the same three values. Positions for the view are
 * fractions of the width, obtained by passing a width of 1. Drag functions take real pixels and
 * return a changed copy of the slot.
 */
#include "tovrin_app_shell/free_busy_timeline.hpp"

#include <QDateTime>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "tovrin_app/ids.hpp"

namespace tovrin_app::free_busy_timeline {

namespace {

QDateTime toDateTime(Instant at, const QTimeZone& zone) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count(), zone);
}

Instant toInstant(const QDateTime& at) { return instantFromUnixMillis(at.toMSecsSinceEpoch()); }

// Rounds to whole nanoseconds rather than cutting off, so floating-point error cannot shorten a
// step.
std::chrono::nanoseconds secondsDuration(double s) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(s * 1e9)));
}

}  // namespace

// Never below one second, since the other functions divide by it.
double Window::seconds() const { return std::max(1.0, std::chrono::duration<double>(end - start).count()); }

// Shows at least 07:00 to 19:00 local time and grows for earlier or later meetings. From 09:30 to
// 10:15 gives 7 to 19; from 05:20 to 20:10 gives 5 to 21. An end in hour 23 would need hour 24,
// which QTime does not accept, so the window then stops at 23:59:59. If a rounded time is not
// valid in the zone, the meeting's own bound is kept.
Window windowFor(Instant start, Instant end, const QTimeZone& zone) {
  Window w{start, end};
  const QDateTime s = toDateTime(start, zone);
  const QDateTime from(s.date(), QTime(std::min(s.time().hour(), 7), 0, 0), zone);
  if (from.isValid()) w.start = toInstant(from);
  const QDateTime e = toDateTime(end, zone);
  const int last = std::max(e.time().hour() + 1, 19);
  const QDateTime to = last >= 24 ? QDateTime(e.date(), QTime(23, 59, 59), zone) : QDateTime(e.date(), QTime(last, 0, 0), zone);
  if (to.isValid()) w.end = toInstant(to);
  return w;
}

std::vector<Instant> hourMarkers(const Window& window, const QTimeZone& zone) {
  std::vector<Instant> out;
  QDateTime mark = toDateTime(window.start, zone);
  // A start between hours moves to the next full one: 07:20 becomes 07:00 plus an hour, 08:00.
  if (mark.time().minute() != 0 || mark.time().second() != 0) {
    mark = QDateTime(mark.date(), QTime(mark.time().hour(), 0, 0), zone).addSecs(3600);
  }
  // The end is inclusive, so 07:00 to 19:00 gives 13 marks. The size limit bounds the work for a
  // very long window.
  while (mark.isValid() && toInstant(mark) <= window.end && out.size() < 24 * 400) {
    out.push_back(toInstant(mark));
    mark = mark.addSecs(3600);
  }
  return out;
}

// Not clamped: a time before the window gives a negative position. In a window from 7 to 19, 10:00
// lies at 10800 / 43200 = 0.25 of the width.
double xPos(Instant t, const Window& window, double width) {
  return width * std::chrono::duration<double>(t - window.start).count() / window.seconds();
}

// Counts only the part inside the window, and 0 if there is none. A slot from 06:00 to 08:30 in a
// window from 7 to 19 keeps 5400 of 43200 seconds, or 0.125.
double slotWidth(const FreeBusySlot& slot, const Window& window, double width) {
  const Instant from = std::max(window.start, slot.start);
  const Instant to = std::min(window.end, slot.end);
  return width * std::max(0.0, std::chrono::duration<double>(to - from).count()) / window.seconds();
}

double snappedSeconds(double pixels, const Window& window, double width) {
  // A view without a width yet yields no movement instead of a division by zero.
  if (width <= 0) return 0;
  const double seconds = pixels / width * window.seconds();
  return kSnapSeconds * std::round(seconds / kSnapSeconds);
}

Slot commitMove(Slot slot, double pixels, const Window& window, double width) {
  const auto change = secondsDuration(snappedSeconds(pixels, window, width));
  // Taken before the start moves, so that the length survives the move.
  const auto duration = slot.end - slot.start;
  slot.start += change;
  slot.end = slot.start + duration;
  return slot;
}

Slot commitLeadingResize(Slot slot, double pixels, const Window& window, double width) {
  const Instant next = slot.start + secondsDuration(snappedSeconds(pixels, window, width));
  // A drag that would leave one snap step or less is ignored as a whole, not cut to the shortest
  // length.
  if (next < slot.end - secondsDuration(kSnapSeconds)) slot.start = next;
  return slot;
}

Slot commitTrailingResize(Slot slot, double pixels, const Window& window, double width) {
  const Instant next = slot.end + secondsDuration(snappedSeconds(pixels, window, width));
  if (next > slot.start + secondsDuration(kSnapSeconds)) slot.end = next;
  return slot;
}

QVariantList rows(const std::vector<FreeBusyResult>& results, Instant start, Instant end, const QTimeZone& zone,
                  const QString& ownEmail) {
  QVariantList out;
  const Window window = windowFor(start, end, zone);
  const QString own = ownEmail.toLower();
  for (const auto& r : results) {
    QVariantList busy;
    for (const auto& slot : r.timeSlots) {
      if (slot.status != CalendarEventShowAs::busy) continue;
      const double width = slotWidth(slot, window, 1.0);
      if (width <= 0) continue;
      // The start is clipped just as slotWidth() clips it; otherwise a block that began earlier
      // would be drawn too far left.
      busy.push_back(QVariantMap{{QStringLiteral("x"), xPos(std::max(slot.start, window.start), window, 1.0)},
                                 {QStringLiteral("width"), width}});
    }
    const QString email = QString::fromStdString(r.email);
    out.push_back(QVariantMap{{QStringLiteral("email"), email},
                              {QStringLiteral("you"), !own.isEmpty() && email.toLower() == own},
                              {QStringLiteral("unknown"), r.availabilityUnknown},
                              {QStringLiteral("busy"), busy}});
  }
  return out;
}

QVariantList markers(Instant start, Instant end, const QTimeZone& zone, const QLocale& locale) {
  QVariantList out;
  const Window window = windowFor(start, end, zone);
  for (const auto& m : hourMarkers(window, zone))
    out.push_back(QVariantMap{{QStringLiteral("x"), xPos(m, window, 1.0)},
                              {QStringLiteral("label"), locale.toString(toDateTime(m, zone).time(), QStringLiteral("h AP"))}});
  return out;
}

double startFraction(Instant start, Instant end, const QTimeZone& zone) {
  return xPos(start, windowFor(start, end, zone), 1.0);
}

double widthFraction(Instant start, Instant end, const QTimeZone& zone) {
  return std::chrono::duration<double>(end - start).count() / windowFor(start, end, zone).seconds();
}

}  // namespace tovrin_app::free_busy_timeline
