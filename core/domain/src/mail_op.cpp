/*
 * Fills new mail operation records that are due at once, and computes a retry delay from an
 * attempt count.
 */
#include "tovrin_domain/mail_op.hpp"

namespace tovrin_domain {

MailOpRecord MailOpRecord::create(const AccountId& account, MailOpType type, std::string payload_json) {
  return create(account, type, std::move(payload_json), system_clock());
}

MailOpRecord MailOpRecord::create(const AccountId& account, MailOpType type, std::string payload_json,
                                  const Clock& clock) {
  // Read once, so next_run_at and created_at are exactly equal.
  const Timestamp now = clock();
  MailOpRecord record;
  record.id = Uuid::create_v4();
  record.account_id = account;
  record.type = type;
  record.payload_json = std::move(payload_json);
  record.attempts = 0;
  record.next_run_at = now;
  record.created_at = now;
  return record;
}

std::int64_t MailOpRecord::backoff_seconds(std::int32_t attempts) noexcept {
  // 2^9 already passes the 300 s cap; stay in integers without overflow.
  if (attempts <= 0) return 1;
  if (attempts >= 9) return 300;
  // Doubles per attempt: 1 gives 2 s, 3 gives 8 s and 8 gives 256 s.
  return std::int64_t{1} << attempts;
}

}  // namespace tovrin_domain
