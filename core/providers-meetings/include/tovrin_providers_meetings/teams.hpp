#pragma once
// Microsoft Teams online meetings through Microsoft Graph.
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_meetings/types.hpp"

namespace tovrin_providers_meetings {

// The Graph reply as read here.
struct TeamsMeetingWire {
  std::string id;
  std::optional<std::string> join_web_url;
  std::optional<std::string> subject;

  // Throws tovrin_wire::JsonError.
  static TeamsMeetingWire from_json(std::string_view json);
};

class TeamsMeetingService : public tovrin_providers_common::MeetingProvider {
public:
  explicit TeamsMeetingService(tovrin_providers_common::ProviderContext context);

  // "teams_access", else "graph_access"; ProviderError::AuthFailed when neither is stored.
  std::string token() const;
  // A meeting whose reply cannot be used is removed again before the call fails.
  TeamsMeetingResponse create_online_meeting(const std::string& subject, tovrin_domain::Timestamp start,
                                             tovrin_domain::Timestamp end) const;
  // A meeting the service no longer knows (404) counts as deleted; ServerRejected
  // "Teams delete meeting failed <status>" for any other status outside 2xx.
  void delete_meeting(const std::string& meeting_id) const;
  std::string create_meeting(tovrin_domain::AccountId account_id, const std::string& subject,
                             tovrin_domain::Timestamp start, std::int64_t duration_minutes) const override;

private:
  // True when the service answered 2xx or 404.
  bool remove_meeting(const std::string& meeting_id, const std::string& bearer) const;

  tovrin_providers_common::ProviderContext context_;
  tovrin_providers_common::BearerHttpClient http_;
};

}  // namespace tovrin_providers_meetings
