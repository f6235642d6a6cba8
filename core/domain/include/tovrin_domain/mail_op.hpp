#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_domain/uuid.hpp"
#include "tovrin_domain/wire_names.hpp"

namespace tovrin_domain {

enum class MailOpType : std::int32_t {
  updateFlags = 0,
  deleteMessage = 1,
  moveMessage = 2,
  markAllRead = 3,
  emptyMailbox = 4,
  createMailbox = 5,
  renameMailbox = 6,
  deleteMailbox = 7,
  sendMessage = 8,
};
template <>
struct WireNames<MailOpType> {
  static constexpr std::array<std::string_view, 9> names{
      "updateFlags",   "deleteMessage", "moveMessage",   "markAllRead", "emptyMailbox",
      "createMailbox", "renameMailbox", "deleteMailbox", "sendMessage"};
};

// Fields in JSON key order: "id", "accountId", "type", "payloadJSON", "attempts",
// "nextRunAt", "lastError", "createdAt", "dedupKey".
struct MailOpRecord {
  Uuid id;
  AccountId account_id;
  MailOpType type = MailOpType::updateFlags;
  std::string payload_json;
  std::int32_t attempts = 0;
  Timestamp next_run_at{};
  std::optional<std::string> last_error;
  Timestamp created_at{};
  std::optional<std::string> dedup_key;

  // A new queued operation due now: fresh v4 id, no attempts, no error, no dedup key.
  static MailOpRecord create(const AccountId& account, MailOpType type, std::string payload_json);
  static MailOpRecord create(const AccountId& account, MailOpType type, std::string payload_json,
                             const Clock& clock);

  // Seconds before the next run after `attempts` failures: 2^attempts within [1, 300].
  static std::int64_t backoff_seconds(std::int32_t attempts) noexcept;

  friend bool operator==(const MailOpRecord&, const MailOpRecord&) = default;
};

}  // namespace tovrin_domain
