/*
 * Mirrors the out-of-office settings into a marked event on the primary calendar. A sync first
 * loads the event that carries the private marker, then inserts, patches or deletes according to
 * what the settings ask for. encode_event writes the marker and the list URL filters on it, so the
 * two must agree or a later sync would not find the event it wrote. These methods keep no copy
 * between calls: what the server lists is the state.
 */
#include "tovrin_providers_gmail/gmail/calendar_oof.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_gmail/calendar.hpp"
#include "tovrin_providers_gmail/calendar_records.hpp"
#include "tovrin_providers_gmail/gmail/calendar.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_gmail::gmail::calendar_oof {

namespace dom = tovrin_domain;
using dom::ProviderError;
using tovrin_providers_common::ProviderContext;

namespace {

constexpr const char* kManagedCalendar = "primary";

void write_when(tovrin_wire::Writer& w, dom::Timestamp t) {
  auto o = w.object();
  o.key("dateTime");
  w.string(format_utc_seconds(t));
  o.key("timeZone");
  w.string("UTC");
  o.end();
}

// Both ids go through single_event_url, so a server-supplied event id is path-encoded and checked
// like any calendar id.
std::string managed_event_url(const std::string& event_id) {
  return calendar::single_event_url(kManagedCalendar, event_id);
}

}  // namespace

std::string encode_event(const dom::OutOfOfficeSettings& settings, dom::Timestamp start, dom::Timestamp end) {
  GCalOofProperties properties;
  properties.auto_decline_mode = "declineOnlyNewConflictingInvitations";
  const std::string_view message = dom::trim_unicode_whitespace(settings.decline_meeting_invitation_message);
  // A message of nothing but whitespace leaves decline_message unset rather than storing blank
  // text.
  if (!message.empty()) properties.decline_message = std::string(message);

  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("summary");
  w.string("Out of office");
  o.key("eventType");
  w.string("outOfOffice");
  o.key("transparency");
  w.string("opaque");
  o.key("start");
  write_when(w, start);
  o.key("end");
  write_when(w, end);
  o.key("outOfOfficeProperties");
  write(w, properties);
  o.key("extendedProperties");
  // The marker sits two objects deep, under extendedProperties.private, and the objects are ended
  // from the innermost outwards.
  auto extended = w.object();
  extended.key("private");
  auto marker = w.object();
  marker.key(kMarkerKey);
  w.string(kMarkerValue);
  marker.end();
  extended.end();
  o.end();
  return w.take();
}

std::string list_managed_events_url() {
  // %3D is an encoded equals sign: key and value together form the value of one
  // privateExtendedProperty parameter, so a bare sign is kept out of it.
  return calendar::event_collection_url(kManagedCalendar) +
         "?eventTypes=outOfOffice&singleEvents=true&privateExtendedProperty=" + kMarkerKey + "%3D" + kMarkerValue +
         "&maxResults=5";
}

GmailCalendarOutOfOfficeOps::GmailCalendarOutOfOfficeOps(ProviderContext context) : GoogleOps(std::move(context)) {}

CalendarOutOfOfficeState GmailCalendarOutOfOfficeOps::load_calendar_state() const {
  const auto page = read_gcal_answer<GCalOofListPage>(request("GET", list_managed_events_url()).body);
  CalendarOutOfOfficeState state;
  // With no managed event the event_id stays unset, which sync_calendar_out_of_office reads as
  // nothing to patch or delete.
  if (page.items.empty()) return state;
  // Only the first managed event counts; any further ones are left alone.
  const GCalOofEventRead& first = page.items.front();
  state.event_id = first.id;
  if (first.out_of_office_properties) {
    state.decline_meetings = first.out_of_office_properties->auto_decline_mode != kDeclineNone;
    state.decline_message = first.out_of_office_properties->decline_message.value_or("");
  }
  return state;
}

void GmailCalendarOutOfOfficeOps::sync_calendar_out_of_office(const dom::OutOfOfficeSettings& settings) const {
  const CalendarOutOfOfficeState state = load_calendar_state();
  // The event needs both switches on and both ends of the period; if one is missing, an existing
  // event is removed.
  const bool wanted = settings.is_enabled && settings.decline_meeting_invitations && settings.starts_at.has_value() &&
                      settings.ends_at.has_value();
  if (wanted) {
    // An end equal to the start is refused too. The throw comes before anything is written, so the
    // event on the server stays as it was.
    if (!(*settings.ends_at > *settings.starts_at)) throw ProviderError::server_rejected(kEndNotAfterStart);
    std::string body = encode_event(settings, *settings.starts_at, *settings.ends_at);
    if (state.event_id) patch_event(*state.event_id, std::move(body));
    else insert_event(std::move(body));
  } else if (state.event_id) {
    delete_event(*state.event_id);
  }
}

void GmailCalendarOutOfOfficeOps::insert_event(std::string body) const {
  request("POST", calendar::event_collection_url(kManagedCalendar), std::move(body));
}

void GmailCalendarOutOfOfficeOps::patch_event(const std::string& event_id, std::string body) const {
  request("PATCH", managed_event_url(event_id), std::move(body));
}

void GmailCalendarOutOfOfficeOps::delete_event(const std::string& event_id) const {
  request("DELETE", managed_event_url(event_id));
}

}  // namespace tovrin_providers_gmail::gmail::calendar_oof
