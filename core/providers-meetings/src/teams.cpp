/*
 * Creates and deletes Teams online meetings through the Graph service. Creating posts a JSON body
 * and reads the reply into TeamsMeetingWire; when that reply cannot be used, a second, narrower
 * read looks for the id alone so that the new meeting can be deleted with the same token. The
 * create_meeting that takes a duration computes the end and returns just the join URL of
 * create_online_meeting. Deletion treats 404 like success, both for callers and during cleanup.
 */
#include "tovrin_providers_meetings/teams.hpp"

#include <limits>

#include "send.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_wire/codec.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_meetings {

using tovrin_domain::ProviderError;
using tovrin_wire::FieldKind;
using tovrin_wire::Reader;
using tovrin_wire::RecordReader;
using tovrin_wire::RecordShape;

void read(Reader& r, TeamsMeetingWire& v);
void read(Reader& r, TeamsMeetingWire& v) {
  // A field's position in this list is the number that rec.field() yields, so the list and the
  // switch must change together. joinWebUrl is optional here because create_online_meeting reports
  // its absence with a message of its own.
  static const RecordShape kShape{
      "TeamsMeetingWire", {{"id"}, {"joinWebUrl", FieldKind::optional}, {"subject", FieldKind::optional}}};
  for (RecordReader rec(r, kShape); rec.next();) {
    switch (rec.field()) {
      case 0: r.read_string(v.id); break;
      case 1: tovrin_wire::read(r, v.join_web_url); break;
      case 2: tovrin_wire::read(r, v.subject); break;
    }
  }
}

namespace {

// Only the id of a reply that cannot be read whole, to remove the meeting it names.
struct TeamsMeetingIdOnly {
  std::string id;
};

void read(Reader& r, TeamsMeetingIdOnly& v) {
  // With id alone listed, a bad value elsewhere does not stop the read: {"id":"1","joinWebUrl":7}
  // fails as TeamsMeetingWire but still gives "1" here.
  static const RecordShape kShape{"TeamsMeetingWire", {{"id"}}};
  for (RecordReader rec(r, kShape); rec.next();) r.read_string(v.id);
}

std::optional<std::string> id_of_reply(const std::string& reply) {
  try {
    return tovrin_wire::from_json<TeamsMeetingIdOnly>(reply).id;
  } catch (const tovrin_wire::JsonError&) {
    // Without an id, abandon_created_meeting sends no DELETE and says that the meeting may remain.
    return std::nullopt;
  }
}

std::string graph_root() {
  return tovrin_providers_common::net::service_base_url(tovrin_providers_common::net::Service::Graph);
}

// The id as one path segment. The dot segments are encoded too: left as they are, the URL
// would be shortened to another resource.
std::string meeting_path_segment(const std::string& meeting_id) {
  if (meeting_id == ".") return "%2E";
  if (meeting_id == "..") return "%2E%2E";
  // A slash or question mark inside an id must not split the URL: "a b/c?d" becomes a%20b%2Fc%3Fd.
  return tovrin_providers_common::text::percent_encode(meeting_id);
}

}  // namespace

TeamsMeetingWire TeamsMeetingWire::from_json(std::string_view json) { return tovrin_wire::from_json<TeamsMeetingWire>(json); }

TeamsMeetingService::TeamsMeetingService(tovrin_providers_common::ProviderContext context)
    : context_(std::move(context)) {}

// Prefers the Teams secret and falls back to the Graph one when reading it throws ProviderError.
// If the second read throws too, that error reaches the caller.
std::string TeamsMeetingService::token() const {
  try {
    return context_.secret("teams_access");
  } catch (const ProviderError&) {
    return context_.secret("graph_access");
  }
}

TeamsMeetingResponse TeamsMeetingService::create_online_meeting(const std::string& subject,
                                                                tovrin_domain::Timestamp start,
                                                                tovrin_domain::Timestamp end) const {
  std::string url = graph_root() + "/me/onlineMeetings";
  // Members in ascending key order.
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("endDateTime");
  w.string(format_meeting_time(end));
  o.key("startDateTime");
  w.string(format_meeting_time(start));
  o.key("subject");
  w.string(subject);
  o.end();

  // Read before the POST, so a missing secret ends the call with nothing created, and kept so that
  // cleanup uses the same token.
  const std::string bearer = token();
  std::string reply = detail::send_meeting_request(http_, "POST", url, bearer, w.take());
  TeamsMeetingWire wire;
  try {
    wire = detail::read_reply<TeamsMeetingWire>(reply);
    // Thrown inside the try so that a reply without a link takes the same cleanup path as an
    // unreadable one. An empty link is present and passes.
    if (!wire.join_web_url) throw ProviderError::parse_failed("No joinWebUrl in Teams response");
  } catch (const ProviderError& e) {
    // This call does not return, so below the catch the wire record is complete and join_web_url
    // holds a value. Errors of the POST itself arise before the try and lead to no removal.
    detail::abandon_created_meeting(e, id_of_reply(reply),
                                    [&](const std::string& id) { return remove_meeting(id, bearer); });
  }
  return TeamsMeetingResponse{std::move(wire.id), std::move(*wire.join_web_url), wire.subject.value_or(subject)};
}

bool TeamsMeetingService::remove_meeting(const std::string& meeting_id, const std::string& bearer) const {
  std::string url = graph_root() + "/me/onlineMeetings/" + meeting_path_segment(meeting_id);
  return detail::removed_or_gone(detail::send_for_status(http_, "DELETE", url, bearer, std::nullopt));
}

void TeamsMeetingService::delete_meeting(const std::string& meeting_id) const {
  // An empty id would leave the URL ending at the collection, naming no meeting.
  if (meeting_id.empty()) throw ProviderError::parse_failed("empty Teams meeting id");
  std::string url = graph_root() + "/me/onlineMeetings/" + meeting_path_segment(meeting_id);
  std::uint16_t status = detail::send_for_status(http_, "DELETE", url, token(), std::nullopt);
  if (!detail::removed_or_gone(status))
    throw ProviderError::server_rejected("Teams delete meeting failed " + std::to_string(status));
}

std::string TeamsMeetingService::create_meeting(tovrin_domain::AccountId, const std::string& subject,
                                                tovrin_domain::Timestamp start, std::int64_t duration_minutes) const {
  // The end must stay a representable instant.
  using Rep = tovrin_domain::Timestamp::rep;
  constexpr Rep kNanosPerMinute = 60'000'000'000LL;
  Rep base = start.time_since_epoch().count();
  Rep limit_hi = std::numeric_limits<Rep>::max();
  Rep limit_lo = std::numeric_limits<Rep>::min();
  // Compares by division, since multiplying first could itself overflow. Clamping base at 0 also
  // keeps the converted duration within range when start lies before 1970. With a 64-bit count and
  // base 0 the largest accepted value is 9223372036854775807 / 60000000000 = 153722867 minutes.
  bool fits = duration_minutes >= 0 ? duration_minutes <= (limit_hi - std::max<Rep>(base, 0)) / kNanosPerMinute
                                    : duration_minutes >= (limit_lo - std::min<Rep>(base, 0)) / kNanosPerMinute;
  if (!fits) throw ProviderError::parse_failed("meeting duration out of range");
  tovrin_domain::Timestamp end = start + std::chrono::minutes(duration_minutes);
  return create_online_meeting(subject, start, end).join_url;
}

}  // namespace tovrin_providers_meetings
