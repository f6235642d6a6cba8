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

class ZoomMeetingService : public tovrin_providers_common::MeetingProvider {
public:
  explicit ZoomMeetingService(tovrin_providers_common::ProviderContext context);

  // "zoom_access"; ProviderError::AuthFailed when absent or empty.
  std::string token() const;
  ZoomMeetingResponse create_meeting(const std::string& topic, tovrin_domain::Timestamp start,
                                     std::int64_t duration_minutes, const std::optional<std::string>& time_zone,
                                     const std::optional<std::string>& agenda) const;
  std::string create_meeting(tovrin_domain::AccountId account_id, const std::string& subject,
                             tovrin_domain::Timestamp start, std::int64_t duration_minutes) const override;

private:
  tovrin_providers_common::ProviderContext context_;
  tovrin_providers_common::BearerHttpClient http_;
};

}  // namespace tovrin_providers_meetings
