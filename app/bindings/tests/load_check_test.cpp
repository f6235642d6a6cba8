// The load-time gate in a process of its own: the first core calls of the process come from
// eight threads at once, and the comparison runs once.
#include "tovrin_bindings/load_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tovrin_bindings/callback.hpp"
#include "tovrin_bindings/functions.hpp"

using namespace tovrin_bindings;

namespace {

std::atomic<int> asked{0};
std::uint16_t countedZero() {
  ++asked;
  return 0;
}

}  // namespace

// Must be the first test of its process to call the core. A call made earlier would already have
// run the check, and the assertion on zero runs stops the test then.
TEST(LoadCheck, EightThreadsCallingFirstRunTheCheckOnce) {
  ASSERT_EQ(detail::loadCheckRuns(), 0) << "nothing called the core before this test";
  // Holds each thread until all eight have arrived, so that their first calls overlap as closely
  // as possible.
  std::latch start(8);
  // Sized before the threads start: each writes only its own element, so no lock is needed and the
  // vector never reallocates.
  std::vector<std::string> versions(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      versions[i] = coreVersion();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(detail::loadCheckRuns(), 1);
  for (const auto& v : versions) EXPECT_EQ(v, "tovrin-mime-0.1.0");
  coreVersion();
  EXPECT_EQ(detail::loadCheckRuns(), 1) << "later calls read the stored result";
}

// The pinned names mark where the groups meet: functions at 0 to 11, methods at 12 to 73,
// constructors at 74 to 87 and callback methods at 88 to 94, which is 12 + 62 + 14 + 7 = 95. An
// item added in the middle shifts every later index here.
TEST(LoadCheck, EveryInterfaceItemIsCheckedInTheFixedOrder) {
  const auto items = detail::expectedChecksums();
  ASSERT_EQ(items.size(), 95u);
  EXPECT_STREQ(items[0].name, "func_core_version");
  EXPECT_STREQ(items[1].name, "func_mailbox_folder_rules_json");
  EXPECT_STREQ(items[11].name, "func_write_meeting_request_ics_ffi");
  EXPECT_STREQ(items[12].name, "method_core_calendar_session_invoke_json");
  EXPECT_STREQ(items[73].name, "method_core_task_session_invoke_json");
  EXPECT_STREQ(items[74].name, "constructor_core_calendar_session_new");
  EXPECT_STREQ(items[87].name, "constructor_core_task_session_new");
  EXPECT_STREQ(items[88].name, "method_account_secrets_callback_load_secret");
  EXPECT_STREQ(items[92].name, "method_account_secrets_callback_bearer_http_request");
  EXPECT_STREQ(items[93].name, "method_account_secrets_callback_connection_log_enabled");
  EXPECT_STREQ(items[94].name, "method_account_secrets_callback_connection_log");
  for (const auto& item : items) EXPECT_EQ(item.actual(), item.expected) << item.name;
  EXPECT_EQ(detail::runLoadCheck(detail::expectedContractVersion(), items, &accountSecretsCallbackTable()),
            InitializationResult::ok);
}

TEST(LoadCheck, AnotherContractAsksNoChecksumAndAWrongLastChecksumIsAMismatch) {
  std::vector<detail::ChecksumItem> counted(detail::expectedChecksums().begin(), detail::expectedChecksums().end());
  for (auto& item : counted) item.actual = &countedZero;
  // 28 has to differ from the expected contract version. The counter staying at zero shows that
  // the version is compared before any checksum function is asked.
  EXPECT_EQ(detail::runLoadCheck(28, counted, &accountSecretsCallbackTable()), InitializationResult::contractMismatch);
  EXPECT_EQ(asked.load(), 0);

  std::vector<detail::ChecksumItem> wrongLast(detail::expectedChecksums().begin(), detail::expectedChecksums().end());
  // Only the last item is wrong, so a comparison that ended early would answer ok. The cast brings
  // the int sum back to 16 bits; even 65535 wraps to 0 and still differs.
  wrongLast.back().expected = static_cast<std::uint16_t>(wrongLast.back().expected + 1);
  EXPECT_EQ(detail::runLoadCheck(detail::expectedContractVersion(), wrongLast, &accountSecretsCallbackTable()),
            InitializationResult::checksumMismatch);
}

TEST(LoadCheckDeathTest, AWrongChecksumStopsStartUpWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<detail::ChecksumItem> wrong(detail::expectedChecksums().begin(), detail::expectedChecksums().end());
  // An exclusive or with a nonzero constant changes the value whatever it was, so this item cannot
  // match by chance.
  wrong[40].expected = static_cast<std::uint16_t>(wrong[40].expected ^ 0x5a5a);
  EXPECT_DEATH(detail::stopOnMismatch(
                   detail::runLoadCheck(detail::expectedContractVersion(), wrong, &accountSecretsCallbackTable())),
               "an interface checksum of libtovrin_core does not match the application's bindings; clean the "
               "project and rebuild it");
  EXPECT_DEATH(detail::stopOnMismatch(InitializationResult::contractMismatch),
               "interface contract version of libtovrin_core does not match");
}
