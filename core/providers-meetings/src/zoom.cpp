/*
 * Creates, updates and deletes Zoom meetings with the zoom_access secret. Creating posts a JSON
 * body and reads the reply into ZoomMeetingWire; if that fails, the id alone is read again and the
 * meeting is deleted with the same token. Updates send just the fields that are set. Update and
 * delete look at nothing but the reply's status, and they differ on 404: delete accepts it, update
 * throws.
 */
#include "tovrin_providers_meetings/zoom.hpp"

#include "send.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_wire/codec.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_meetings {

using tovrin_domain::ProviderError;
using tovrin_wire::FieldKind;
using tovrin_wire::Reader;
using tovrin_wire::RecordReader;
using tovrin_wire::RecordShape;

namespace {

// The passcode never appears in an error text: a value of another type is not described.
void read_passcode(Reader& r, std::optional<std::string>& out) {
  // Null and string are handled first, so what reaches the last branch is a value of a wrong type.
  // It is skipped, then reported with a fixed text; the ordinary string read would quote it, as in
  // "integer `7`".
  if (r.read_null()) {
    out.reset();
  } else if (r.peek_after_ws() == '"') {
    out = r.read_string();
  } else {
    r.skip_value();
    r.fail("invalid type: a passcode that is not a string, expected a string");
  }
}

// Only the id of a reply that cannot be read whole, to remove the meeting it names.
struct ZoomMeetingIdOnly {
  std::int64_t id = 0;
};

std::string zoom_root() {
  return tovrin_providers_common::net::service_base_url(tovrin_providers_common::net::Service::Zoom);
}

// The id is a number, so its digits need no encoding; -3 simply gives /meetings/-3.
std::string meeting_url(std::int64_t meeting_id) { return zoom_root() + "/meetings/" + std::to_string(meeting_id); }

void read(Reader& r, ZoomMeetingIdOnly& v) {
  // Listing id alone lets cleanup work when another member is at fault, such as a numeric password
  // or a missing join_url.
  static const RecordShape kShape{"ZoomMeetingWire", {{"id"}}};
  for (RecordReader rec(r, kShape); rec.next();) v.id = r.read_i64();
}

std::optional<std::int64_t> id_of_reply(const std::string& reply) {
  try {
    return tovrin_wire::from_json<ZoomMeetingIdOnly>(reply).id;
  } catch (const tovrin_wire::JsonError&) {
    // An id of the wrong type counts as unknown: "123" in quotes is not converted, so no DELETE is
    // sent for it.
    return std::nullopt;
  }
}

}  // namespace

void read(Reader& r, ZoomMeetingWire& v);
void read(Reader& r, ZoomMeetingWire& v) {
  // The positions here are the case numbers of the switch below. join_url is required, so {"id":1}
  // already fails while being read.
  static const RecordShape kShape{"ZoomMeetingWire",
                                  {{"id"},
                                   {"join_url"},
                                   {"password", FieldKind::optional},
                                   {"topic", FieldKind::optional}}};
  for (RecordReader rec(r, kShape); rec.next();) {
    switch (rec.field()) {
      case 0: v.id = r.read_i64(); break;
      case 1: r.read_string(v.join_url); break;
      case 2: read_passcode(r, v.password); break;
      case 3: tovrin_wire::read(r, v.topic); break;
    }
  }
}

ZoomMeetingWire ZoomMeetingWire::from_json(std::string_view json) { return tovrin_wire::from_json<ZoomMeetingWire>(json); }

ZoomMeetingService::ZoomMeetingService(tovrin_providers_common::ProviderContext context)
    : context_(std::move(context)) {}

// There is no fallback to another secret, unlike the Teams service.
std::string ZoomMeetingService::token() const { return context_.secret("zoom_access"); }

ZoomMeetingResponse ZoomMeetingService::create_meeting(const std::string& topic, tovrin_domain::Timestamp start,
                                                       std::int64_t duration_minutes,
                                                       const std::optional<std::string>& time_zone,
                                                       const std::optional<std::string>& agenda) const {
  std::string url = zoom_root() + "/users/me/meetings";
  // Members in ascending key order.
  tovrin_wire::Writer w;
  auto o = w.object();
  // An absent and an empty agenda are both left out here, whereas update_meeting sends an empty
  // one.
  if (agenda && !agenda->empty()) {
    o.key("agenda");
    w.string(*agenda);
  }
  o.key("duration");
  // Goes out as given, zero and negative values included.
  w.integer(duration_minutes);
  o.key("start_time");
  w.string(format_meeting_time(start));
  o.key("timezone");
  // UTC stands in for an absent zone only; an empty string from the caller is sent as it is.
  w.string(time_zone ? *time_zone : std::string("UTC"));
  o.key("topic");
  w.string(topic);
  o.key("type");
  w.integer(2);
  o.end();

  // Fetched before the POST so that a missing secret creates nothing; the cleanup below reuses it.
  const std::string bearer = token();
  std::string reply = detail::send_meeting_request(http_, "POST", url, bearer, w.take());
  ZoomMeetingWire wire;
  try {
    wire = detail::read_reply<ZoomMeetingWire>(reply);
  } catch (const ProviderError& e) {
    // Does not return: it throws the read failure, with a note added if the meeting could not be
    // removed. The return below therefore always sees a fully read record.
    detail::abandon_created_meeting(e, id_of_reply(reply), [&](std::int64_t id) {
      return detail::removed_or_gone(detail::send_for_status(http_, "DELETE", meeting_url(id), bearer, std::nullopt));
    });
  }
  // A reply without a topic gets the requested one.
  return ZoomMeetingResponse{wire.id, std::move(wire.join_url), std::move(wire.password), wire.topic.value_or(topic)};
}

// An unset field is not sent, while a set but empty string is. With no field set the body is {}
// and the request still goes out.
void ZoomMeetingService::update_meeting(std::int64_t meeting_id, const ZoomMeetingChanges& changes) const {
  std::string url = meeting_url(meeting_id);
  // Only the given fields, members in ascending key order.
  tovrin_wire::Writer w;
  auto o = w.object();
  if (changes.agenda) {
    o.key("agenda");
    w.string(*changes.agenda);
  }
  if (changes.duration_minutes) {
    o.key("duration");
    w.integer(*changes.duration_minutes);
  }
  if (changes.start) {
    o.key("start_time");
    w.string(format_meeting_time(*changes.start));
  }
  if (changes.time_zone) {
    o.key("timezone");
    w.string(*changes.time_zone);
  }
  if (changes.topic) {
    o.key("topic");
    w.string(*changes.topic);
  }
  o.end();
  std::uint16_t status = detail::send_for_status(http_, "PATCH", url, token(), w.take());
  // A 404 is an error here, because the requested change was not made.
  if (status < 200 || status > 299)
    throw ProviderError::server_rejected("Zoom update meeting failed " + std::to_string(status));
}

void ZoomMeetingService::delete_meeting(std::int64_t meeting_id) const {
  std::string url = meeting_url(meeting_id);
  std::uint16_t status = detail::send_for_status(http_, "DELETE", url, token(), std::nullopt);
  if (!detail::removed_or_gone(status))
    throw ProviderError::server_rejected("Zoom delete meeting failed " + std::to_string(status));
}

std::string ZoomMeetingService::create_meeting(tovrin_domain::AccountId, const std::string& subject,
                                               tovrin_domain::Timestamp start, std::int64_t duration_minutes) const {
  // Selects the five-argument overload, which brings the UTC zone, no agenda, and cleanup after an
  // unusable reply.
  return create_meeting(subject, start, duration_minutes, std::nullopt, std::nullopt).join_url;
}

}  // namespace tovrin_providers_meetings
