#pragma once
// Results of the online-meeting services, in the JSON form handed to the host.
#include <cstdint>
#include <optional>
#include <string>

#include "tovrin_domain/time.hpp"

namespace tovrin_wire {
class Writer;
}

namespace tovrin_providers_meetings {

struct TeamsMeetingResponse {
  std::string id;
  std::string join_url;
  std::string subject;

  // {"id":..,"joinUrl":..,"subject":..}
  std::string to_json() const;
  friend bool operator==(const TeamsMeetingResponse&, const TeamsMeetingResponse&) = default;
};
void write(tovrin_wire::Writer& w, const TeamsMeetingResponse& v);

struct ZoomMeetingResponse {
  std::int64_t id = 0;
  std::string join_url;
  std::optional<std::string> password;
  std::string topic;

  // {"id":..,"joinUrl":..,"password":..|null,"topic":..}
  std::string to_json() const;
  friend bool operator==(const ZoomMeetingResponse&, const ZoomMeetingResponse&) = default;
};
void write(tovrin_wire::Writer& w, const ZoomMeetingResponse& v);

// RFC 3339 with the offset +00:00 and a fraction of 3, 6 or 9 digits only when needed.
std::string format_meeting_time(tovrin_domain::Timestamp t);

}  // namespace tovrin_providers_meetings
