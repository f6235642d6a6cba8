#include "tovrin_app_adapters/calendar_bridge_event.hpp"

#include "json_support.hpp"

namespace tovrin_app {

namespace j = adapters_json;
using nlohmann::json;

namespace {

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 characters outside ASCII stay as
// they are.
std::string lowerAscii(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool requiredBool(const json& o, const char* key) {
  const auto& v = j::requiredKey(o, key);
  if (!v.is_boolean()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, key, "expected a Boolean");
  return v.get<bool>();
}

const json& requiredArray(const json& o, const char* key) {
  const auto& v = j::requiredKey(o, key);
  if (!v.is_array()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, key, "expected an array");
  return v;
}

CoreBridgeCalendarAttendee readAttendee(const json& v, const std::string& path) {
  if (!v.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, path, "expected an object");
  // The key "address" tells the two shapes apart: a full attendee nests its mail address under it,
  // while a bare mail address is the object itself. An object without the key is therefore read as
  // a MailAddress, and fails there if it is not one.
  if (v.contains("address")) return {fromJson<CalendarAttendee>(j::text(v))};
  return {fromJson<MailAddress>(j::text(v))};
}

CoreBridgeCalendarEvent readEvent(const json& o) {
  CoreBridgeCalendarEvent e;
  e.id = fromJson<CalendarEventID>(j::text(j::requiredKey(o, "id")));
  e.accountId = fromJson<AccountID>(j::text(j::requiredKey(o, "accountId")));
  e.calendarId = j::requiredString(o, "calendarId");
  e.providerEventId = j::requiredString(o, "providerEventId");
  e.title = j::requiredString(o, "title");
  e.description = j::optionalString(o, "description");
  e.location = j::optionalString(o, "location");
  e.start = j::requiredInstant(o, "start");
  e.end = j::requiredInstant(o, "end");
  e.allDay = requiredBool(o, "allDay");
  e.showAs = j::requiredString(o, "showAs");
  e.timeZone = j::optionalString(o, "timeZone");
  e.recurrenceRule = j::optionalString(o, "recurrenceRule");
  const auto& exceptions = requiredArray(o, "recurrenceExceptions");
  for (std::size_t k = 0; k < exceptions.size(); ++k) {
    // The path names the element in the error: a bad third date is reported as
    // recurrenceExceptions[2]. One bad date fails the whole event, since dropping it would bring a
    // cancelled occurrence back.
    const std::string path = "recurrenceExceptions[" + std::to_string(k) + "]";
    if (!exceptions[k].is_string()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, path, "expected a date");
    auto at = parseInstant(exceptions[k].get<std::string>());
    if (!at) throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, path, "not a date");
    e.recurrenceExceptions.push_back(*at);
  }
  e.calendarMethod = j::optionalString(o, "calendarMethod");
  e.eventStatus = j::optionalString(o, "eventStatus");
  if (const auto* organizer = j::optionalKey(o, "organizer")) e.organizer = fromJson<MailAddress>(j::text(*organizer));
  const auto& attendees = requiredArray(o, "attendees");
  for (std::size_t k = 0; k < attendees.size(); ++k)
    e.attendees.push_back(readAttendee(attendees[k], "attendees[" + std::to_string(k) + "]"));
  e.icalUid = j::optionalString(o, "icalUid");
  if (const auto* sequence = j::optionalKey(o, "icalSequence")) {
    // An absent sequence stays empty, but a present one must be an integer in the JSON: 3 is
    // accepted, 3.0 and "3" throw.
    if (!sequence->is_number_integer())
      throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, "icalSequence", "expected an integer");
    e.icalSequence = sequence->get<std::int64_t>();
  }
  return e;
}

// Writes an absent value as an explicit null, so toJson gives the same set of keys for each event.
template <class T>
j::Json orNull(const std::optional<T>& v) {
  if (!v) return nullptr;
  return j::Json(*v);
}

}  // namespace

CalendarAttendee CoreBridgeCalendarAttendee::domain() const {
  if (const auto* a = std::get_if<CalendarAttendee>(&value)) return *a;
  // A bare address says nothing about the reply or the role, so it becomes a required attendee
  // whose response is unknown.
  CalendarAttendee out;
  out.address = std::get<MailAddress>(value);
  out.responseStatus = MeetingResponseStatus::unknown;
  out.isOptional = false;
  return out;
}

CoreBridgeCalendarEvent CoreBridgeCalendarEvent::fromJson(std::string_view text) {
  const auto o = j::parseAnswer(text);
  if (!o.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected an object");
  return readEvent(o);
}

// The list is read whole or not at all: one element that does not read throws, and the events
// before it are dropped with the local vector.
std::vector<CoreBridgeCalendarEvent> CoreBridgeCalendarEvent::fromJsonArray(std::string_view text) {
  const auto a = j::parseAnswer(text);
  if (!a.is_array()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected an array");
  std::vector<CoreBridgeCalendarEvent> out;
  out.reserve(a.size());
  for (const auto& e : a) {
    if (!e.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected an object");
    out.push_back(readEvent(e));
  }
  return out;
}

std::string CoreBridgeCalendarEvent::toJson() const {
  j::Json o = j::Json::object();
  o["id"] = j::record(id);
  o["accountId"] = j::record(accountId);
  o["calendarId"] = calendarId;
  o["providerEventId"] = providerEventId;
  o["title"] = title;
  o["description"] = orNull(description);
  o["location"] = orNull(location);
  o["start"] = j::instant(start);
  o["end"] = j::instant(end);
  o["allDay"] = allDay;
  o["showAs"] = showAs;
  o["timeZone"] = orNull(timeZone);
  o["recurrenceRule"] = orNull(recurrenceRule);
  j::Json exceptions = j::Json::array();
  for (auto at : recurrenceExceptions) exceptions.push_back(j::instant(at));
  o["recurrenceExceptions"] = std::move(exceptions);
  o["calendarMethod"] = orNull(calendarMethod);
  o["eventStatus"] = orNull(eventStatus);
  o["organizer"] = organizer ? j::record(*organizer) : j::Json(nullptr);
  j::Json list = j::Json::array();
  // Attendees are written in the full form even when they were read as bare addresses, so text
  // that is read and written again can differ from the original.
  for (const auto& a : attendees) list.push_back(j::record(a.domain()));
  o["attendees"] = std::move(list);
  o["icalUid"] = orNull(icalUid);
  o["icalSequence"] = orNull(icalSequence);
  return j::dump(o);
}

CalendarEvent CoreBridgeCalendarEvent::toDomain() const {
  CalendarEvent e;
  e.id = id;
  e.accountId = accountId;
  e.calendarId = calendarId;
  e.providerEventId = providerEventId;
  e.title = title;
  e.description = description;
  e.location = location;
  e.start = start;
  e.end = end;
  e.allDay = allDay;
  // Only "free", in upper or lower case, counts as free; other texts become busy. "Free" gives
  // free, while "tentative" and an empty text give busy. The original text is lost here, so going
  // back through fromDomain yields "busy" for "tentative".
  e.showAs = lowerAscii(showAs) == "free" ? CalendarEventShowAs::free : CalendarEventShowAs::busy;
  e.timeZone = timeZone;
  e.recurrenceRule = recurrenceRule;
  e.recurrenceExceptions = recurrenceExceptions;
  e.calendarMethod = calendarMethod;
  e.eventStatus = eventStatus;
  e.organizer = organizer;
  for (const auto& a : attendees) e.attendees.push_back(a.domain());
  e.icalUid = icalUid;
  e.icalSequence = icalSequence;
  return e;
}

CoreBridgeCalendarEvent CoreBridgeCalendarEvent::fromDomain(const CalendarEvent& event) {
  CoreBridgeCalendarEvent e;
  e.id = event.id;
  e.accountId = event.accountId;
  e.calendarId = event.calendarId;
  e.providerEventId = event.providerEventId;
  e.title = event.title;
  e.description = event.description;
  e.location = event.location;
  e.start = event.start;
  e.end = event.end;
  e.allDay = event.allDay;
  e.showAs = event.showAs == CalendarEventShowAs::free ? "free" : "busy";
  e.timeZone = event.timeZone;
  e.recurrenceRule = event.recurrenceRule;
  e.recurrenceExceptions = event.recurrenceExceptions;
  e.calendarMethod = event.calendarMethod;
  e.eventStatus = event.eventStatus;
  e.organizer = event.organizer;
  // The full attendee goes into the bridge's variant, so domain() later returns it with its
  // response and optional mark unchanged.
  for (const auto& a : event.attendees) e.attendees.push_back({a});
  e.icalUid = event.icalUid;
  e.icalSequence = event.icalSequence;
  return e;
}

}  // namespace tovrin_app
