/*
 * Links a mail to a calendar event through the Teams meeting thread named in both.
 * linkedTeamsCalendarEvent takes the thread token from the mail, turns it into lowercase needles,
 * keeps the pool events whose normalised text contains one, and picks the occurrence that best
 * fits the mail's date. Needles and event text must both be lowercased, since the search itself is
 * case-sensitive. A chosen event that is a mail copy or is not synced yields no link.
 */
#include "tovrin_app_calendar/teams_correlator.hpp"

#include <algorithm>

#include <re2/re2.h>

#include <QString>

#include "tovrin_app_calendar/calendar_day.hpp"

#include "tovrin_app/text.hpp"
#include "tovrin_app_calendar/calendar_mail.hpp"

namespace tovrin_app::TeamsMeetingMailCorrelator {

namespace {

// Tried in order, from the full join link to the bare thread id; the first with a non-blank token
// wins. The host is quoted so that its dots match only dots.
const std::vector<std::string>& patterns() {
  static const std::vector<std::string> list = [] {
    const std::string host = RE2::QuoteMeta(kTeamsLinkHost);
    return std::vector<std::string>{
        "(?i)(?:https?://)?" + host + R"(/l/meetup-join/19%3[Aa]meeting_([A-Za-z0-9_-]+)%40thread\.v2)",
        R"((?i)meetup-join/19%3[Aa]meeting_([A-Za-z0-9_-]+)%40thread\.v2)",
        R"((?i)thread[Ii][Dd]=19_meeting_([A-Za-z0-9_-]+)@thread\.v2)",
        "(?i)(?:https?://)?" + host + R"(/[^\s"'<>]*19%3[Aa]meeting_([A-Za-z0-9_-]+)%40thread\.v2)",
        R"((?i)19_meeting_([A-Za-z0-9_-]+)@thread\.v2)",
    };
  }();
  return list;
}

}  // namespace

std::vector<std::string> CorrelationId::matchNeedlesLowercased() const {
  const auto t = text::lowercased(text::trimmed(meetingPayloadToken));
  // A blank token would give needles that name no meeting.
  if (t.empty()) return {};
  return {"19_meeting_" + t + "@thread.v2", "19:meeting_" + t + "@thread.v2", "19%3ameeting_" + t + "%40thread.v2",
          "%3ameeting_" + t + "%40thread.v2"};
}

std::optional<CorrelationId> correlation(std::string_view haystack) {
  for (const auto& pattern : patterns()) {
    RE2 re(pattern, RE2::Quiet);
    // A pattern that fails to compile is skipped, and the others still run.
    if (!re.ok()) continue;
    std::string captured;
    if (!RE2::PartialMatch(haystack, re, &captured)) continue;
    const auto token = std::string(text::trimmed(captured));
    if (!token.empty()) return CorrelationId{token};
  }
  return std::nullopt;
}

std::optional<CorrelationId> correlationScanningMessage(const Message& message) {
  return correlation(MailCalendarExtractor::meetingInviteSignalHaystack(message));
}

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Replaces every `from` (ASCII, any letter case) in `text` by `to`.
void replaceIgnoringCase(std::string& text, std::string_view from, std::string_view to) {
  // Text already written to out is not scanned again, so one pass turns &amp;amp; into &amp;. from
  // must not be empty, or i would never advance.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= from.size() &&
        std::equal(from.begin(), from.end(), text.begin() + static_cast<std::ptrdiff_t>(i), [](char a, char b) { return asciiLower(a) == asciiLower(b); })) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  text = std::move(out);
}

std::chrono::seconds distance(Instant a, Instant b) {
  // Subtracts the earlier from the later, then drops fractions, so gaps with the same number of
  // whole seconds tie.
  return std::chrono::duration_cast<std::chrono::seconds>(a > b ? a - b : b - a);
}

// The candidate whose start is nearest the anchor; the first on a tie.
const CalendarEvent* nearestStart(const std::vector<const CalendarEvent*>& candidates, Instant anchor) {
  const CalendarEvent* best = nullptr;
  for (const auto* e : candidates)
    if (!best || distance(e->start, anchor) < distance(best->start, anchor)) best = e;
  return best;
}

}  // namespace

std::string calendarEventHaystackForTeamsCorrelation(const CalendarEvent& event) {
  std::string text = event.title + '\n' + event.description.value_or("") + '\n' + event.location.value_or("");
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&#38;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}};
  // &amp; goes first, so the doubly escaped &amp;lt; becomes &lt; and then <.
  for (const auto& [from, to] : kEntities) replaceIgnoringCase(text, from, to);
  return QString::fromStdString(text).toLower().toStdString();
}

std::optional<CalendarEvent> preferCalendarInstanceForMailAnchor(const std::vector<CalendarEvent>& candidates,
                                                                 Instant anchor, const QTimeZone& zone) {
  std::vector<const CalendarEvent*> holding, sameDay, all;
  for (const auto& e : candidates) {
    all.push_back(&e);
    // The end is outside: an event from 9:00 to 10:00 does not hold 10:00.
    if (e.start <= anchor && anchor < e.end) holding.push_back(&e);
    if (calendar_day::isSameDay(e.start, anchor, zone)) sameDay.push_back(&e);
  }
  if (!holding.empty()) {
    // Of overlapping events the earliest start wins; equal starts keep the order of candidates.
    std::stable_sort(holding.begin(), holding.end(),
                     [](const CalendarEvent* a, const CalendarEvent* b) { return a->start < b->start; });
    return *holding.front();
  }
  // Other days count only when no event starts on the anchor's day. Empty candidates give null,
  // hence no result.
  if (const auto* best = nearestStart(sameDay.empty() ? all : sameDay, anchor)) return *best;
  return std::nullopt;
}

std::optional<CalendarEvent> linkedTeamsCalendarEvent(const Message& message, const std::vector<CalendarEvent>& pool,
                                                      const std::vector<CalendarEventID>& synced,
                                                      const QTimeZone& zone) {
  // A mail with an invitation is linked through the invitation's UID only.
  if (MailCalendarExtractor::primaryRSVPMeetingEvent(message)) return std::nullopt;
  const auto id = correlationScanningMessage(message);
  if (!id) return std::nullopt;
  const auto needles = id->matchNeedlesLowercased();
  if (needles.empty()) return std::nullopt;
  std::vector<CalendarEvent> kept;
  for (const auto& e : pool) {
    const auto haystack = calendarEventHaystackForTeamsCorrelation(e);
    if (std::any_of(needles.begin(), needles.end(),
                    [&](const std::string& n) { return haystack.find(n) != std::string::npos; }))
      kept.push_back(e);
  }
  const auto best = preferCalendarInstanceForMailAnchor(kept, message.sentAt.value_or(message.receivedAt), zone);
  // Checked after the choice, so a rejected best is not replaced by the next nearest.
  if (!best || best->calendarId == "mail:invite") return std::nullopt;
  if (std::find(synced.begin(), synced.end(), best->id) == synced.end()) return std::nullopt;
  return best;
}

}  // namespace tovrin_app::TeamsMeetingMailCorrelator
