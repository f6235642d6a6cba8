#include "tovrin_providers_meetings/zoom.hpp"

#include "send.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_meetings {

using tovrin_domain::ProviderError;
using tovrin_wire::FieldKind;
using tovrin_wire::Reader;
using tovrin_wire::RecordReader;
using tovrin_wire::RecordShape;

namespace {

void read_optional(Reader& r, std::optional<std::string>& out) {
  if (r.read_null()) {
    out.reset();
  } else {
    out = r.read_string();
  }
}

}  // namespace

void read(Reader& r, ZoomMeetingWire& v);
void read(Reader& r, ZoomMeetingWire& v) {
  static const RecordShape kShape{"ZoomMeetingWire",
                                  {{"id"},
                                   {"join_url"},
                                   {"password", FieldKind::optional},
                                   {"topic", FieldKind::optional}}};
  for (RecordReader rec(r, kShape); rec.next();) {
    switch (rec.field()) {
      case 0: v.id = r.read_i64(); break;
      case 1: r.read_string(v.join_url); break;
      case 2: read_optional(r, v.password); break;
      case 3: read_optional(r, v.topic); break;
    }
  }
}

ZoomMeetingWire ZoomMeetingWire::from_json(std::string_view json) { return tovrin_wire::from_json<ZoomMeetingWire>(json); }

ZoomMeetingService::ZoomMeetingService(tovrin_providers_common::ProviderContext context)
    : context_(std::move(context)) {}

std::string ZoomMeetingService::token() const { return context_.secret("zoom_access"); }

ZoomMeetingResponse ZoomMeetingService::create_meeting(const std::string& topic, tovrin_domain::Timestamp start,
                                                       std::int64_t duration_minutes,
                                                       const std::optional<std::string>& time_zone,
                                                       const std::optional<std::string>& agenda) const {
  std::string url = tovrin_providers_common::net::service_base_url(tovrin_providers_common::net::Service::Zoom) +
                    "/users/me/meetings";
  // Members in ascending key order.
  tovrin_wire::Writer w;
  auto o = w.object();
  if (agenda && !agenda->empty()) {
    o.key("agenda");
    w.string(*agenda);
  }
  o.key("duration");
  w.integer(duration_minutes);
  o.key("start_time");
  w.string(format_meeting_time(start));
  o.key("timezone");
  w.string(time_zone ? *time_zone : std::string("UTC"));
  o.key("topic");
  w.string(topic);
  o.key("type");
  w.integer(2);
  o.end();

  std::string reply = detail::post_meeting_request(http_, url, w.str(), [this] { return token(); });
  ZoomMeetingWire wire = detail::read_reply<ZoomMeetingWire>(reply);
  return ZoomMeetingResponse{wire.id, std::move(wire.join_url), std::move(wire.password), wire.topic.value_or(topic)};
}

std::string ZoomMeetingService::create_meeting(tovrin_domain::AccountId, const std::string& subject,
                                               tovrin_domain::Timestamp start, std::int64_t duration_minutes) const {
  return create_meeting(subject, start, duration_minutes, std::nullopt, std::nullopt).join_url;
}

}  // namespace tovrin_providers_meetings
