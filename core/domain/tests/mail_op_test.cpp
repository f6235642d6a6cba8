/*
 * Checks the retry delay, the starting state of a new mail operation and the exact wire names of
 * operation types. Creation can take its clock as an argument, so a test can fix the time and
 * count the reads.
 */
#include "tovrin_domain/mail_op.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tovrin_domain {
namespace {

// The delay is two to the power of attempts, capped at 300: 8 gives 256, while 9 would give 512
// and so gives 300. Counts below zero act as zero. Rows 63 and 64 are where a plain signed 64-bit
// shift would overflow.
TEST(MailOpBackoff, Table) {
  const std::pair<std::int32_t, std::int64_t> table[] = {
      {std::numeric_limits<std::int32_t>::min(), 1}, {-1, 1}, {0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32},
      {6, 64}, {7, 128}, {8, 256}, {9, 300}, {10, 300}, {63, 300}, {64, 300}, {1024, 300},
      {std::numeric_limits<std::int32_t>::max(), 300}};
  for (const auto& [attempts, seconds] : table)
    EXPECT_EQ(MailOpRecord::backoff_seconds(attempts), seconds) << attempts;
}

TEST(MailOpRecord, CreateReadsTheClockOnceAndStartsClean) {
  const AccountId account = AccountId::create();
  int reads = 0;
  const Timestamp at = timestamp_from_unix(1'700'000'000, 42);
  const Clock clock = [&] {
    ++reads;
    return at;
  };
  const MailOpRecord a = MailOpRecord::create(account, MailOpType::moveMessage, R"({"to":"x"})", clock);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(a.account_id, account);
  EXPECT_EQ(a.type, MailOpType::moveMessage);
  EXPECT_EQ(a.payload_json, R"({"to":"x"})");
  EXPECT_EQ(a.attempts, 0);
  EXPECT_EQ(a.next_run_at, at);
  EXPECT_EQ(a.created_at, at);
  EXPECT_FALSE(a.last_error);
  EXPECT_FALSE(a.dedup_key);
  // The high half of byte 6 holds the UUID version, 4 for random ids.
  EXPECT_EQ(a.id.bytes[6] >> 4, 4);

  const MailOpRecord b = MailOpRecord::create(account, MailOpType::moveMessage, "{}");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(b.next_run_at, b.created_at);
}

TEST(MailOpType, WireNamesAreExact) {
  EXPECT_EQ(enum_from_wire_name<MailOpType>("updateFlags"), MailOpType::updateFlags);
  EXPECT_FALSE(enum_from_wire_name<MailOpType>("UpdateFlags"));
  EXPECT_FALSE(enum_from_wire_name<MailOpType>("update_flags"));
  EXPECT_EQ(wire_names<MailOpType>().size(), 9u);
  // The index is cast to the enum, so the name list must follow the enumerator values from zero.
  for (std::size_t i = 0; i < wire_names<MailOpType>().size(); ++i)
    EXPECT_EQ(to_wire_name(static_cast<MailOpType>(i)), wire_names<MailOpType>()[i]);
}

}  // namespace
}  // namespace tovrin_domain
