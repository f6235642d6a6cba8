#include <chrono>
#include <cstdio>

#include "request.hpp"
#include "text_util.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/body.hpp"
#include "tovrin_providers_ews/calendar.hpp"

namespace tovrin_providers_ews::ews::calendar {

namespace soap = tovrin_providers_common::soap;
using detail::RequestLines;
using tovrin_domain::ProviderError;

namespace {

const std::string& require_item_id(const dom::CalendarEvent& event) {
  if (detail::is_blank(event.provider_event_id)) throw ProviderError::parse_failed(std::string(kMissingEventId));
  return event.provider_event_id;
}

std::string item_id_xml(const std::string& item_id) { return "<t:ItemId Id=\"" + xml_escape(item_id) + "\"/>"; }

std::string set_field(std::string_view uri_element, std::string_view field_xml) {
  return "<t:SetItemField>" + std::string(uri_element) + "<t:CalendarItem>" + std::string(field_xml) +
         "</t:CalendarItem></t:SetItemField>";
}

std::string response_element(dom::MeetingInvitationReply reply) {
  switch (reply) {
    case dom::MeetingInvitationReply::accept: return "t:AcceptItem";
    case dom::MeetingInvitationReply::tentative: return "t:TentativelyAcceptItem";
    case dom::MeetingInvitationReply::decline: return "t:DeclineItem";
  }
  throw ProviderError::parse_failed("EWS: unknown meeting reply");
}

// "%A, %B %e, %Y %l:%M %p" and "%l:%M %p" in English, independent of the process locale.
std::string english_day_time(dom::Timestamp time) {
  static constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  auto days = std::chrono::floor<std::chrono::days>(seconds);
  std::chrono::year_month_day ymd{days};
  std::chrono::weekday weekday{days};
  std::chrono::hh_mm_ss hms{seconds - days};
  int hour = static_cast<int>(hms.hours().count());
  int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s, %s %2u, %d %2d:%02d %s", kDays[weekday.c_encoding()],
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<unsigned>(ymd.day()),
                static_cast<int>(ymd.year()), hour12, static_cast<int>(hms.minutes().count()), hour < 12 ? "AM" : "PM");
  return buf;
}

std::string english_time(dom::Timestamp time) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  std::chrono::hh_mm_ss hms{seconds - std::chrono::floor<std::chrono::days>(seconds)};
  int hour = static_cast<int>(hms.hours().count());
  int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%2d:%02d %s", hour12, static_cast<int>(hms.minutes().count()),
                hour < 12 ? "AM" : "PM");
  return buf;
}

}  // namespace

std::string calendar_item_xml(const dom::CalendarEvent& event) {
  RequestLines lines;
  lines.line(0, "<t:CalendarItem>");
  lines.line(1, "<t:Subject>" + xml_escape(event.title) + "</t:Subject>");
  if (event.description && !event.description->empty()) {
    lines.line(1, "<t:Body BodyType=\"HTML\">" + xml_escape(*event.description) + "</t:Body>");
  }
  lines.line(1, "<t:Start>" + format_ews_datetime(event.start) + "</t:Start>");
  lines.line(1, "<t:End>" + format_ews_datetime(event.end) + "</t:End>");
  if (event.all_day) lines.line(1, "<t:IsAllDayEvent>true</t:IsAllDayEvent>");
  if (event.location && !event.location->empty()) {
    lines.line(1, "<t:Location>" + xml_escape(*event.location) + "</t:Location>");
  }
  lines.line(0, "</t:CalendarItem>");
  return lines.take();
}

std::string comment_body_xml(const std::optional<std::string>& comment) {
  if (!comment) return {};
  std::string trimmed = detail::trim(*comment);
  if (trimmed.empty()) return {};
  return "<t:Body BodyType=\"Text\">" + xml_escape(trimmed) + "</t:Body>";
}

std::string decline_proposed_time_body(dom::Timestamp proposed_start, dom::Timestamp proposed_end,
                                       const std::optional<std::string>& comment) {
  std::string text = "Unable to attend at the scheduled time.\nProposed alternative: " +
                     english_day_time(proposed_start) + " \u2013 " + english_time(proposed_end) + ".";
  std::string trimmed = comment ? detail::trim(*comment) : std::string();
  if (!trimmed.empty()) text += "\n\n" + trimmed;
  return text;
}

std::optional<std::pair<std::string, std::string>> parse_item_id_pair_from_get_item(std::string_view response,
                                                                                    std::string_view item_id) {
  std::optional<std::string> id = soap::extract_attribute(response, "ItemId", "Id");
  if (!id) id = soap::extract_attribute(response, "t:ItemId", "Id");
  if (!id || body::decode_xml_entities(*id) != item_id) return std::nullopt;
  static constexpr std::string_view kChangeKey = "ChangeKey=\"";
  std::size_t at = response.find(kChangeKey);
  if (at == std::string_view::npos) return std::nullopt;
  at += kChangeKey.size();
  std::size_t end = response.find('"', at);
  if (end == std::string_view::npos || end == at) return std::nullopt;
  return std::pair{std::string(item_id), body::decode_xml_entities(response.substr(at, end - at))};
}

dom::CalendarEvent EwsCalendarOps::create_event(const dom::CalendarEvent& event) const {
  std::string folder = parent_folder_id_xml(event.calendar_id);
  std::string request = RequestLines()
                            .line(0, "<m:CreateItem SendMeetingInvitations=\"SendToNone\">")
                            .line(1, "<m:SavedItemFolderId>")
                            .line(2, folder)
                            .line(1, "</m:SavedItemFolderId>")
                            .line(1, "<m:Items>")
                            .line(0, calendar_item_xml(event))
                            .line(1, "</m:Items>")
                            .line(0, "</m:CreateItem>")
                            .take();
  std::string reply = transport_.soap_send("CreateItem", request);
  dom::CalendarEvent stored = event;
  std::optional<std::string> id = soap::extract_attribute(reply, "t:ItemId", "Id");
  if (!id) id = soap::extract_attribute(reply, "ItemId", "Id");
  if (id) {
    stored.provider_event_id = body::decode_xml_entities(*id);
    stored.id = dom::CalendarEventId{event.account_id, event.calendar_id, stored.provider_event_id};
  }
  return stored;
}

// Every field the event record carries is sent: subject, times, all-day, location and
// description. A missing description leaves the server's body alone, because a synced
// event never carries it.
dom::CalendarEvent EwsCalendarOps::update_event(const dom::CalendarEvent& event) const {
  const std::string& item_id = require_item_id(event);
  RequestLines lines;
  lines.line(0, "<m:UpdateItem ConflictResolution=\"AlwaysOverwrite\" "
                "SendMeetingInvitationsOrCancellations=\"SendToNone\">")
      .line(1, "<m:ItemChanges>")
      .line(2, "<t:ItemChange>")
      .line(3, item_id_xml(item_id))
      .line(3, "<t:Updates>")
      .line(4, set_field("<t:FieldURI FieldURI=\"item:Subject\"/>",
                         "<t:Subject>" + xml_escape(event.title) + "</t:Subject>"));
  if (event.description) {
    lines.line(4, set_field("<t:FieldURI FieldURI=\"item:Body\"/>",
                            "<t:Body BodyType=\"HTML\">" + xml_escape(*event.description) + "</t:Body>"));
  }
  lines.line(4, set_field("<t:FieldURI FieldURI=\"calendar:Start\"/>",
                          "<t:Start>" + format_ews_datetime(event.start) + "</t:Start>"))
      .line(4, set_field("<t:FieldURI FieldURI=\"calendar:End\"/>",
                         "<t:End>" + format_ews_datetime(event.end) + "</t:End>"))
      .line(4, set_field("<t:FieldURI FieldURI=\"calendar:IsAllDayEvent\"/>",
                         std::string("<t:IsAllDayEvent>") + (event.all_day ? "true" : "false") +
                             "</t:IsAllDayEvent>"));
  if (event.location && !event.location->empty()) {
    lines.line(4, set_field("<t:FieldURI FieldURI=\"calendar:Location\"/>",
                            "<t:Location>" + xml_escape(*event.location) + "</t:Location>"));
  } else {
    lines.line(4, "<t:DeleteItemField><t:FieldURI FieldURI=\"calendar:Location\"/></t:DeleteItemField>");
  }
  lines.line(3, "</t:Updates>").line(2, "</t:ItemChange>").line(1, "</m:ItemChanges>").line(0, "</m:UpdateItem>");
  transport_.soap_send("UpdateItem", lines.take());
  return event;
}

void EwsCalendarOps::delete_event(const dom::CalendarEvent& event) const {
  const std::string& item_id = require_item_id(event);
  std::string request = RequestLines()
                            .line(0, "<m:DeleteItem DeleteType=\"MoveToDeletedItems\" "
                                     "SendMeetingCancellations=\"SendToNone\">")
                            .line(1, "<m:ItemIds>")
                            .line(2, item_id_xml(item_id))
                            .line(1, "</m:ItemIds>")
                            .line(0, "</m:DeleteItem>")
                            .take();
  transport_.soap_send("DeleteItem", request);
}

std::pair<std::string, std::string> EwsCalendarOps::get_item_id_and_change_key(const std::string& item_id) const {
  std::string request = RequestLines()
                            .line(0, "<m:GetItem>")
                            .line(1, "<m:ItemShape>")
                            .line(2, "<t:BaseShape>IdOnly</t:BaseShape>")
                            .line(1, "</m:ItemShape>")
                            .line(1, "<m:ItemIds>")
                            .line(2, item_id_xml(item_id))
                            .line(1, "</m:ItemIds>")
                            .line(0, "</m:GetItem>")
                            .take();
  std::string reply = transport_.soap_send("GetItem", request);
  auto pair = parse_item_id_pair_from_get_item(reply, item_id);
  if (!pair) throw ProviderError::parse_failed(std::string(kMissingItemIdPair));
  return *pair;
}

void EwsCalendarOps::respond_to_meeting_invitation(const dom::CalendarEvent& event, dom::MeetingInvitationReply reply,
                                                   const std::optional<std::string>& comment) const {
  std::string element = response_element(reply);
  auto [id, change_key] = get_item_id_and_change_key(require_item_id(event));
  RequestLines lines;
  lines.line(0, "<m:CreateItem MessageDisposition=\"SendAndSaveCopy\">").line(1, "<m:Items>").line(2, "<" + element + ">");
  if (std::string body = comment_body_xml(comment); !body.empty()) lines.line(3, body);
  lines.line(3, "<t:ReferenceItemId Id=\"" + xml_escape(id) + "\" ChangeKey=\"" + xml_escape(change_key) + "\"/>")
      .line(2, "</" + element + ">")
      .line(1, "</m:Items>")
      .line(0, "</m:CreateItem>");
  transport_.soap_send("CreateItem", lines.take());
}

void EwsCalendarOps::decline_invitation_proposing_new_time(const dom::CalendarEvent& event,
                                                           dom::Timestamp proposed_start, dom::Timestamp proposed_end,
                                                           const std::optional<std::string>& comment) const {
  if (event.all_day) throw ProviderError::server_rejected(std::string(kAllDayProposal));
  if (proposed_end <= proposed_start) throw ProviderError::server_rejected(std::string(kProposalOrder));
  auto [id, change_key] = get_item_id_and_change_key(require_item_id(event));
  std::string text = decline_proposed_time_body(proposed_start, proposed_end, comment);
  std::string request =
      RequestLines()
          .line(0, "<m:CreateItem MessageDisposition=\"SendAndSaveCopy\">")
          .line(1, "<m:Items>")
          .line(2, "<t:DeclineItem>")
          .line(3, "<t:Body BodyType=\"Text\">" + xml_escape(text) + "</t:Body>")
          .line(3, "<t:ReferenceItemId Id=\"" + xml_escape(id) + "\" ChangeKey=\"" + xml_escape(change_key) + "\"/>")
          .line(3, "<t:ProposedStart>" + xml_escape(format_ews_datetime(proposed_start)) + "</t:ProposedStart>")
          .line(3, "<t:ProposedEnd>" + xml_escape(format_ews_datetime(proposed_end)) + "</t:ProposedEnd>")
          .line(2, "</t:DeclineItem>")
          .line(1, "</m:Items>")
          .line(0, "</m:CreateItem>")
          .take();
  transport_.soap_send("CreateItem", request);
}

}  // namespace tovrin_providers_ews::ews::calendar
