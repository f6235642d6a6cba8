#pragma once
// Zoom meetings through the Zoom REST API v2.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_meetings/types.hpp"

namespace tovrin_providers_meetings {

struct ZoomMeetingWire {
  std::int64_t id = 0;
  std::string join_url;
  std::optional<std::string> password;
  std::optional<std::string> topic;

  // Throws tovrin_wire::JsonError.
  static ZoomMeetingWire from_json(std::string_view json);
};

// The fields an update changes; a field left empty is not sent.
struct ZoomMeetingChanges {
  std::optional<std::string> topic;
  std::optional<tovrin_domain::Timestamp> start;
  std::optional<std::int64_t> duration_minutes;
  std::optional<std::string> time_zone;
  std::optional<std::string> agenda;
};

class ZoomMeetingService : public tovrin_providers_common::MeetingProvider {
public:
  explicit ZoomMeetingService(tovrin_providers_common::ProviderContext context);

  // "zoom_access"; ProviderError::AuthFailed when absent or empty.
  std::string token() const;
  // A meeting whose reply cannot be used is removed again before the call fails.
  ZoomMeetingResponse create_meeting(const std::string& topic, tovrin_domain::Timestamp start,
                                     std::int64_t duration_minutes, const std::optional<std::string>& time_zone,
                                     const std::optional<std::string>& agenda) const;
  // ServerRejected "Zoom update meeting failed <status>" for a status outside 2xx.
  void update_meeting(std::int64_t meeting_id, const ZoomMeetingChanges& changes) const;
  // 404 counts as deleted; ServerRejected "Zoom delete meeting failed <status>" otherwise.
  void delete_meeting(std::int64_t meeting_id) const;
  std::string create_meeting(tovrin_domain::AccountId account_id, const std::string& subject,
                             tovrin_domain::Timestamp start, std::int64_t duration_minutes) const override;

private:
  tovrin_providers_common::ProviderContext context_;
  tovrin_providers_common::BearerHttpClient http_;
};

}  // namespace tovrin_providers_meetings
