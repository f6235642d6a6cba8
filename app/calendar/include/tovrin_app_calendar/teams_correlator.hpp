#pragma once
// Finds the Teams meeting thread a mail carries (in a join link or a thread parameter) and the
// spellings calendar events use for the same thread, so a mail can be tied to its meeting.
// Linear-time matching (RE2) over the mail's texts; no state, any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/message.hpp"

namespace tovrin_app::TeamsMeetingMailCorrelator {

struct CorrelationId {
  std::string meetingPayloadToken;
  // The underscore, colon and percent-encoded forms of the thread id, lower-cased; none for a
  // blank token.
  std::vector<std::string> matchNeedlesLowercased() const;
  friend bool operator==(const CorrelationId&, const CorrelationId&) = default;
};

inline constexpr const char* kTeamsLinkHost = "teams.microsoft.com";

// Subject, snippet and bodies, lower-cased.
std::optional<CorrelationId> correlationScanningMessage(const Message& message);
std::optional<CorrelationId> correlation(std::string_view haystack);

}  // namespace tovrin_app::TeamsMeetingMailCorrelator
