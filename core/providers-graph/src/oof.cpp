#include "tovrin_providers_graph/graph/oof.hpp"

#include "graph_support.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_wire/codec.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_graph::graph::oof {

namespace dom = tovrin_domain;
using tovrin_wire::FieldKind;
using tovrin_wire::read_fields;
using tovrin_wire::Reader;
using tovrin_wire::RecordShape;
using tovrin_wire::Writer;

namespace {

constexpr FieldKind kOpt = FieldKind::optional;

std::optional<dom::Timestamp> scheduled(const std::optional<DateTimeZoneDto>& value) {
  if (!value || !value->date_time) return std::nullopt;
  if (auto t = support::parse_rfc3339(*value->date_time)) return t;
  return support::parse_local_datetime(*value->date_time);
}

void write_scheduled(Writer& w, const std::optional<dom::Timestamp>& value) {
  if (!value) {
    w.null();
    return;
  }
  auto o = w.object();
  o.key("dateTime");
  w.string(format_graph_datetime(*value));
  o.key("timeZone");
  w.string("UTC");
  o.end();
}

}  // namespace

void read(Reader& r, DateTimeZoneDto& v) {
  static const RecordShape kShape{"DateTimeZoneDto", {{"dateTime", kOpt}, {"timeZone", kOpt}}};
  read_fields(r, kShape, v.date_time, v.time_zone);
}

void read(Reader& r, AutomaticRepliesDto& v) {
  static const RecordShape kShape{"AutomaticRepliesDto",
                                  {{"status", kOpt},
                                   {"externalAudience", kOpt},
                                   {"internalReplyMessage", kOpt},
                                   {"externalReplyMessage", kOpt},
                                   {"scheduledStartDateTime", kOpt},
                                   {"scheduledEndDateTime", kOpt},
                                   {"declineMeetingRequests", kOpt},
                                   {"declineMeetingRequestMessage", kOpt}}};
  read_fields(r, kShape, v.status, v.external_audience, v.internal_reply_message, v.external_reply_message,
              v.scheduled_start_date_time, v.scheduled_end_date_time, v.decline_meeting_requests,
              v.decline_meeting_request_message);
}

void read(Reader& r, MailboxSettingsDto& v) {
  static const RecordShape kShape{"MailboxSettingsDto", {{"automaticRepliesSetting", kOpt}}};
  read_fields(r, kShape, v.automatic_replies_setting);
}

dom::OutOfOfficeSettings decode_settings(std::string_view body) {
  MailboxSettingsDto dto = support::read_body<MailboxSettingsDto>(body);
  AutomaticRepliesDto s = dto.automatic_replies_setting.value_or(AutomaticRepliesDto{});
  dom::OutOfOfficeSettings out;
  const std::string status = dom::ascii_lower(s.status.value_or("disabled"));
  out.is_enabled = status == "scheduled" || status == "alwaysenabled";
  out.audience = s.external_audience && dom::ascii_lower(*s.external_audience) == "none"
                     ? dom::OutOfOfficeAudience::internalOnly
                     : dom::OutOfOfficeAudience::all;
  out.internal_message = s.internal_reply_message.value_or("");
  out.external_message = s.external_reply_message.value_or("");
  out.starts_at = scheduled(s.scheduled_start_date_time);
  out.ends_at = scheduled(s.scheduled_end_date_time);
  out.decline_meeting_invitations = s.decline_meeting_requests.value_or(false);
  out.decline_meeting_invitation_message = s.decline_meeting_request_message.value_or("");
  return out;
}

std::string encode_settings(const dom::OutOfOfficeSettings& settings) {
  const char* status = "disabled";
  if (settings.is_enabled) status = settings.starts_at || settings.ends_at ? "scheduled" : "alwaysEnabled";
  std::optional<std::string> decline_message;
  if (settings.decline_meeting_invitations) {
    std::string_view t = dom::trim_unicode_whitespace(settings.decline_meeting_invitation_message);
    if (!t.empty()) decline_message = std::string(t);
  }
  Writer w;
  auto o = w.object();
  o.key("automaticRepliesSetting");
  auto s = w.object();
  s.key("status");
  w.string(status);
  s.key("externalAudience");
  w.string(settings.audience == dom::OutOfOfficeAudience::internalOnly ? "none" : "all");
  s.key("internalReplyMessage");
  w.string(settings.internal_message);
  s.key("externalReplyMessage");
  w.string(settings.external_message.empty() ? settings.internal_message : settings.external_message);
  s.key("scheduledStartDateTime");
  write_scheduled(w, settings.starts_at);
  s.key("scheduledEndDateTime");
  write_scheduled(w, settings.ends_at);
  s.key("declineMeetingRequests");
  w.boolean(settings.decline_meeting_invitations);
  s.key("declineMeetingRequestMessage");
  if (decline_message) w.string(*decline_message);
  else w.null();
  s.end();
  o.end();
  return w.take();
}

std::string format_graph_datetime(dom::Timestamp value) { return support::format_utc_seconds(value); }

GraphOutOfOfficeOps::GraphOutOfOfficeOps(tovrin_providers_common::ProviderContext context)
    : GraphOps(std::move(context), graph_beta_root()) {}

dom::OutOfOfficeSettings GraphOutOfOfficeOps::fetch_out_of_office() const {
  const std::string bearer = token();
  return decode_settings(send("GET", base() + "/me/mailboxSettings", bearer).body);
}

void GraphOutOfOfficeOps::apply_out_of_office(const dom::OutOfOfficeSettings& settings) const {
  const std::string bearer = token();
  std::string body = encode_settings(settings);
  send("PATCH", base() + "/me/mailboxSettings", bearer, std::move(body));
}

}  // namespace tovrin_providers_graph::graph::oof
