/*
 * Holds the logic behind calendar events: what the viewer answered and may edit, which days an
 * event covers, who is busy, and how the records become JSON. All-day events keep their start and
 * end as UTC midnights that stand for plain dates, while timed events keep real moments; the date
 * functions convert between the two, and the shown times build on them. Email addresses are
 * compared trimmed and in lower case. The JSON encoders and decoders work in pairs that must agree
 * on their key names.
 */
#include "tovrin_app/calendar.hpp"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "record_coders.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

using namespace json_io;

std::string_view organizerListLabel(MeetingResponseStatus s) {
  switch (s) {
    case MeetingResponseStatus::unknown:
      return "Unknown";
    case MeetingResponseStatus::needsAction:
      return "Pending";
    case MeetingResponseStatus::tentative:
      return "Tentative";
    case MeetingResponseStatus::accepted:
      return "Accepted";
    case MeetingResponseStatus::declined:
      return "Declined";
  }
  // Reached only by a value that matches no enumerator above, such as a number cast to the enum.
  return "Unknown";
}

// Unknown and needsAction are not answers, so preferredViewerRSVP lets a real answer from the
// other source win over them.
bool isDecisiveViewerRSVP(MeetingResponseStatus s) {
  return s == MeetingResponseStatus::tentative || s == MeetingResponseStatus::accepted ||
         s == MeetingResponseStatus::declined;
}

// A real answer beats a placeholder, and the calendar beats the ICS data when both hold real
// answers. With calendar needsAction and ics accepted the result is accepted; with calendar
// needsAction and ics unknown it is needsAction, because the last line prefers whatever the
// calendar has.
std::optional<MeetingResponseStatus> preferredViewerRSVP(std::optional<MeetingResponseStatus> ics,
                                                         std::optional<MeetingResponseStatus> calendar) {
  if (calendar && isDecisiveViewerRSVP(*calendar)) return calendar;
  if (ics && isDecisiveViewerRSVP(*ics)) return ics;
  return calendar ? calendar : ics;
}

// A given id is kept; otherwise one is built from the account, calendar and provider event. The
// class must declare id before calendarId and providerEventId, since members are initialised in
// declaration order and those two move the same arguments away. The derived id trims its parts,
// while the event's own fields keep the text as passed.
CalendarEvent::CalendarEvent(std::optional<CalendarEventID> id_, AccountID account, std::string calendar,
                             std::string providerEvent, std::string title_, Instant start_, Instant end_)
    : id(id_ ? *id_ : CalendarEventID(account, calendar, providerEvent)),
      accountId(account),
      calendarId(std::move(calendar)),
      providerEventId(std::move(providerEvent)),
      title(std::move(title_)),
      start(start_),
      end(end_) {}

bool normalizedEmailEquals(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // A missing or empty address matches nothing, so two absent addresses do not count as the same
  // person.
  if (!a || !b || a->empty() || b->empty()) return false;
  return text::lowercased(text::trimmed(*a)) == text::lowercased(text::trimmed(*b));
}

// Gives the answer of the first attendee, in list order, whose address is the viewer's own or the
// delegated mailbox owner's. An empty result means the viewer is not on the list, which differs
// from a listed attendee whose status is unknown.
std::optional<MeetingResponseStatus> CalendarEvent::attendeeResponseStatus(const Account& viewer) const {
  std::vector<std::string> mine;
  auto add = [&](const std::string& s) {
    const auto t = text::trimmed(s);
    if (!t.empty()) mine.emplace_back(t);
  };
  add(viewer.emailAddress);
  if (viewer.delegatedMailboxOwnerEmail) add(*viewer.delegatedMailboxOwnerEmail);
  if (mine.empty()) return std::nullopt;
  for (const auto& a : attendees) {
    const std::string address(text::trimmed(a.address.email));
    if (address.empty()) continue;
    for (const auto& m : mine)
      if (normalizedEmailEquals(address, m)) return a.responseStatus;
  }
  return std::nullopt;
}

bool CalendarEvent::isOrganizer(const Account& account) const {
  if (!organizer) return false;
  if (normalizedEmailEquals(organizer->email, account.emailAddress)) return true;
  return account.delegatedMailboxOwnerEmail &&
         normalizedEmailEquals(organizer->email, account.delegatedMailboxOwnerEmail);
}

bool CalendarEvent::canOpenFullCalendarEditor(const Account& account) const {
  // Must come before the next check: a REQUEST that names no organizer is refused even when its
  // attendee list is empty, which the next line would accept.
  if (calendarMethod && text::uppercased(*calendarMethod) == "REQUEST" && !organizer) return false;
  if (!organizer) return attendees.empty();
  return isOrganizer(account);
}

namespace {

Instant instantOfMs(qint64 ms) {
  return Instant{std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(ms))};
}
// Rounds down rather than towards zero, so moments before 1970 stay in order: 1 ns before the
// epoch gives -1, not 0.
qint64 msOf(Instant at) { return std::chrono::floor<std::chrono::milliseconds>(at).time_since_epoch().count(); }

}  // namespace

// Reads the UTC date whatever the local zone is. Rounding down matters before 1970:
// 1969-12-31T23:00Z is day -1, hence 31 December, where truncation would give 1 January.
QDate allDayDate(Instant at) {
  const auto days = std::chrono::floor<std::chrono::days>(at).time_since_epoch().count();
  return QDate(1970, 1, 1).addDays(days);
}

Instant allDayInstant(const QDate& date) {
  return Instant{std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::days(QDate(1970, 1, 1).daysTo(date)))};
}

// An all-day event has the same date in every zone, so the zone counts for timed events only.
QDate calendarDateOf(Instant at, bool allDay, const QTimeZone& zone) {
  if (allDay) return allDayDate(at);
  return QDateTime::fromMSecsSinceEpoch(msOf(at), zone).date();
}

// Turns a picked local midnight into the stored form. In a zone at UTC+2, midnight on 10 March is
// 9 March 22:00Z; its local date is 10 March, so the result is 10 March 00:00Z.
Instant allDayInstantFromLocal(Instant localMidnight, const QTimeZone& zone) {
  return allDayInstant(calendarDateOf(localMidnight, false, zone));
}

// The way back: 10 March 00:00Z becomes 9 March 22:00Z at UTC+2. startOfDay also copes with zones
// where a clock change skips midnight; if no valid start of day exists, the stored instant is
// returned unchanged.
Instant localMidnightOfAllDay(Instant at, const QTimeZone& zone) {
  const QDateTime midnight = allDayDate(at).startOfDay(zone);
  return midnight.isValid() ? instantOfMs(midnight.toMSecsSinceEpoch()) : at;
}

Instant CalendarEvent::shownStart(const QTimeZone& zone) const {
  return allDay ? localMidnightOfAllDay(start, zone) : start;
}

Instant CalendarEvent::shownEnd(const QTimeZone& zone) const {
  return allDay ? localMidnightOfAllDay(end, zone) : end;
}

// Tells whether the event touches the local day that contains the given moment. Both ranges
// exclude their end, so an event ending exactly at midnight does not reach into the next day, and
// an all-day event stored as 10 to 11 March shows on the 10th only.
bool CalendarEvent::intersects(Instant day, const QTimeZone& zone) const {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(msOf(day), zone);
  const QDateTime dayStart = at.date().startOfDay(zone);
  // Adds a calendar day, not 24 hours, so days on which the clocks change keep their true length.
  const QDateTime dayEnd = dayStart.addDays(1);
  if (!dayStart.isValid() || !dayEnd.isValid()) return false;
  return shownStart(zone) < instantOfMs(dayEnd.toMSecsSinceEpoch()) &&
         shownEnd(zone) > instantOfMs(dayStart.toMSecsSinceEpoch());
}

namespace {
std::size_t instantHash(Instant v) { return static_cast<std::size_t>(v.time_since_epoch().count()); }
}  // namespace

// Equal events must give equal hashes, so a field may be mixed in here only if equality compares
// it too.
std::size_t hashValue(const CalendarEvent& e) noexcept {
  std::size_t s = hashValue(e.id);
  hashCombine(s, hashValue(e.accountId));
  hashMix(s, e.calendarId);
  hashMix(s, e.providerEventId);
  hashMix(s, e.title);
  hashMix(s, e.description);
  hashMix(s, e.location);
  hashCombine(s, instantHash(e.start));
  hashCombine(s, instantHash(e.end));
  hashCombine(s, e.allDay);
  hashCombine(s, static_cast<std::size_t>(e.showAs));
  hashMix(s, e.timeZone);
  hashMix(s, e.recurrenceRule);
  hashCombine(s, e.recurrenceExceptions.size());
  for (auto x : e.recurrenceExceptions) hashCombine(s, instantHash(x));
  hashMix(s, e.calendarMethod);
  hashMix(s, e.eventStatus);
  // The added 1 keeps a present organizer whose own hash is 0 apart from an absent one.
  hashCombine(s, e.organizer ? 1 + hashValue(*e.organizer) : 0);
  hashCombine(s, e.attendees.size());
  for (const auto& a : e.attendees) {
    hashCombine(s, hashValue(a.address));
    hashCombine(s, static_cast<std::size_t>(a.responseStatus));
    hashCombine(s, a.isOptional);
  }
  hashMix(s, e.icalUid);
  hashMix(s, e.icalSequence);
  return s;
}

// ---- free/busy ----

namespace {
std::string addressKey(std::string_view address) { return text::lowercased(text::trimmed(address)); }
}  // namespace

// Gives one result per distinct requested address, in the order requested and spelled as
// requested. Provider results that nobody asked for are dropped.
std::vector<FreeBusyResult> FreeBusyResult::merging(const std::vector<std::string>& requestedEmails,
                                                    const std::vector<FreeBusyResult>& providerResults) {
  std::unordered_map<std::string, const FreeBusyResult*> index;
  // The first provider entry for an address wins, as try_emplace leaves an existing key alone. The
  // map points into providerResults, so it must not outlive this call.
  for (const auto& r : providerResults) index.try_emplace(addressKey(r.email), &r);
  std::unordered_set<std::string> used;
  std::vector<FreeBusyResult> out;
  for (const auto& requested : requestedEmails) {
    const std::string key = addressKey(requested);
    if (key.empty() || key.find('@') == std::string::npos) continue;
    if (!used.insert(key).second) continue;
    FreeBusyResult r;
    r.email = std::string(text::trimmed(requested));
    if (auto it = index.find(key); it != index.end()) r.timeSlots = it->second->timeSlots;
    // No slots means unknown, not free, whether the provider left the address out or sent an empty
    // list. The provider's own flag is not consulted.
    r.availabilityUnknown = r.timeSlots.empty();
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> emailsWithKnownBusyOverlap(const std::vector<FreeBusyResult>& results, Instant proposedStart,
                                                    Instant proposedEnd, const std::set<std::string>& excludingEmails,
                                                    bool allDay) {
  std::vector<std::string> out;
  // All-day proposals are not checked for conflicts, and an empty or reversed time range cannot
  // overlap anything.
  if (allDay || !(proposedEnd > proposedStart)) return out;
  std::unordered_set<std::string> excluded;
  for (const auto& e : excludingEmails) {
    auto k = addressKey(e);
    if (!k.empty()) excluded.insert(std::move(k));
  }
  std::unordered_set<std::string> seenLower;
  for (const auto& r : results) {
    if (r.availabilityUnknown || excluded.count(addressKey(r.email))) continue;
    const bool busy = std::any_of(r.timeSlots.begin(), r.timeSlots.end(), [&](const FreeBusySlot& s) {
      // Touching ends do not clash: a slot from 10:00 to 11:00 leaves a proposal from 11:00 to
      // 12:00 free. Slots with a status other than busy are ignored.
      return s.status == CalendarEventShowAs::busy && s.start < proposedEnd && s.end > proposedStart;
    });
    if (!busy) continue;
    std::string address(text::trimmed(r.email));
    // Duplicates are dropped only after the busy test, so an earlier entry without a clash cannot
    // hide a later busy one for the same address.
    if (seenLower.insert(text::lowercased(address)).second) out.push_back(std::move(address));
  }
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return text::lowercased(a) < text::lowercased(b);
  });
  return out;
}

// ---- JSON ----

void encodeRecord(Json& o, const CalendarAttendee& a) {
  o["address"] = encode(a.address);
  o["responseStatus"] = encode(a.responseStatus);
  o["isOptional"] = a.isOptional;
}

void decodeRecord(const Json& j, CalendarAttendee& a, const std::string& path) {
  Obj o(j, path);
  o.req("address", a.address);
  // These two keys have fallbacks for reading, although encodeRecord writes both each time.
  o.orDefault("responseStatus", a.responseStatus, MeetingResponseStatus::unknown);
  o.orDefault("isOptional", a.isOptional, false);
}

void encodeRecord(Json& o, const CalendarEvent& e) {
  o["id"] = encode(e.id);
  o["accountId"] = encode(e.accountId);
  o["calendarId"] = e.calendarId;
  o["providerEventId"] = e.providerEventId;
  o["title"] = e.title;
  putOpt(o, "description", e.description);
  putOpt(o, "location", e.location);
  o["start"] = encode(e.start);
  o["end"] = encode(e.end);
  o["allDay"] = e.allDay;
  o["showAs"] = encode(e.showAs);
  putOpt(o, "timeZone", e.timeZone);
  putOpt(o, "recurrenceRule", e.recurrenceRule);
  o["recurrenceExceptions"] = encode(e.recurrenceExceptions);
  putOpt(o, "calendarMethod", e.calendarMethod);
  putOpt(o, "eventStatus", e.eventStatus);
  putOpt(o, "organizer", e.organizer);
  o["attendees"] = encode(e.attendees);
  putOpt(o, "icalUid", e.icalUid);
  putOpt(o, "icalSequence", e.icalSequence);
}

// Mirrors the encoder above key by key: what it writes with putOpt is read with opt, the rest with
// req. A key renamed on one side alone breaks the round trip.
void decodeRecord(const Json& j, CalendarEvent& e, const std::string& path) {
  Obj o(j, path);
  o.req("id", e.id);
  o.req("accountId", e.accountId);
  o.req("calendarId", e.calendarId);
  o.req("providerEventId", e.providerEventId);
  o.req("title", e.title);
  o.opt("description", e.description);
  o.opt("location", e.location);
  o.req("start", e.start);
  o.req("end", e.end);
  o.req("allDay", e.allDay);
  o.req("showAs", e.showAs);
  o.opt("timeZone", e.timeZone);
  o.opt("recurrenceRule", e.recurrenceRule);
  o.req("recurrenceExceptions", e.recurrenceExceptions);
  o.opt("calendarMethod", e.calendarMethod);
  o.opt("eventStatus", e.eventStatus);
  o.opt("organizer", e.organizer);
  o.req("attendees", e.attendees);
  o.opt("icalUid", e.icalUid);
  o.opt("icalSequence", e.icalSequence);
}

void encodeRecord(Json& o, const FreeBusySlot& s) {
  o["start"] = encode(s.start);
  o["end"] = encode(s.end);
  o["status"] = encode(s.status);
}

void decodeRecord(const Json& j, FreeBusySlot& s, const std::string& path) {
  Obj o(j, path);
  o.req("start", s.start);
  o.req("end", s.end);
  o.req("status", s.status);
}

void encodeRecord(Json& o, const FreeBusyResult& r) {
  o["email"] = r.email;
  // The JSON key is "slots" although the field is timeSlots; the decoder relies on the same name.
  o["slots"] = encode(r.timeSlots);
  o["availabilityUnknown"] = r.availabilityUnknown;
}

void decodeRecord(const Json& j, FreeBusyResult& r, const std::string& path) {
  Obj o(j, path);
  o.req("email", r.email);
  o.req("slots", r.timeSlots);
  o.req("availabilityUnknown", r.availabilityUnknown);
}

TOVRIN_APP_JSON_CODERS(CalendarAttendee)
TOVRIN_APP_JSON_CODERS(CalendarEvent)
TOVRIN_APP_JSON_CODERS(FreeBusySlot)
TOVRIN_APP_JSON_CODERS(FreeBusyResult)

}  // namespace tovrin_app
