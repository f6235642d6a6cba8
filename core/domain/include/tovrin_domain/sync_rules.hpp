#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tovrin_domain/message.hpp"
#include "tovrin_domain/time.hpp"

namespace tovrin_domain {

// The account's mail sync window; codes follow the ActiveSync FilterType numbering.
enum class MailSyncFilterType : std::int32_t {
  all = 0,
  oneDay = 1,
  threeDays = 2,
  oneWeek = 3,
  twoWeeks = 4,
  oneMonth = 5,     // 30 days
  threeMonths = 6,  // 90 days
  sixMonths = 7,    // 180 days
};

// The code as a filter type; nothing for a code outside 0..7.
std::optional<MailSyncFilterType> mail_sync_filter_type_from_code(std::int32_t code);
// A stored setting as a filter type: a code outside 0..7 means all mail.
MailSyncFilterType mail_sync_filter_type_from_setting(std::int32_t code);

// The oldest receive time kept locally; none for all mail.
std::optional<Timestamp> local_sync_cutoff(MailSyncFilterType filter, Timestamp now);
// A message received exactly at the cut-off is inside the window.
bool includes_message(MailSyncFilterType filter, Timestamp received_at, Timestamp now);

// JSON keys "incoming" and "existing", in that order.
struct WithPreservedLocalMetadataRequest {
  Message incoming;
  Message existing;

  friend bool operator==(const WithPreservedLocalMetadataRequest&, const WithPreservedLocalMetadataRequest&) = default;
};

namespace merge {

// Blank, or "(no subject)" ignoring ASCII case after trimming.
bool is_placeholder_sync_subject(std::string_view subject);

// Read, starred and draft follow the incoming sync states (none: either list);
// the other flags come from the incoming list. Sorted by wire name, no duplicates.
std::vector<MessageFlag> merge_sync_flags(const std::vector<MessageFlag>& incoming,
                                          const std::vector<MessageFlag>& existing,
                                          std::optional<bool> read_state, std::optional<bool> starred_state,
                                          std::optional<bool> draft_state);

bool should_preserve_existing_headers_over_partial_sync(const Message& incoming, const Message& existing);

// The incoming copy, keeping what only the stored copy knows.
Message with_preserved_local_metadata(Message incoming, const Message& existing);

}  // namespace merge

using merge::is_placeholder_sync_subject;
using merge::merge_sync_flags;
using merge::should_preserve_existing_headers_over_partial_sync;
using merge::with_preserved_local_metadata;

}  // namespace tovrin_domain
