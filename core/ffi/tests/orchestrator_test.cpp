// CoreMailSyncOrchestrator through the real shared library: getters, planning, argument and
// lookup faults, and the release of the application's callback handle.
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "core_library.hpp"
#include "session_host.hpp"

using namespace tovrin_ffi_test;
namespace fs = std::filesystem;

namespace {

// Guards freed, which outlives the single test. Each TearDown adds to it, so a test that checks it
// must clear it first.
std::mutex freed_mu;
std::vector<uint64_t> freed;

// Serves both the secret and the config lookup. The key belongs to the callback, so it is freed
// before the call is refused with status 2.
void no_lookup(uint64_t, TovrinString key, TovrinCoreBuffer*, TovrinCoreCallStatus* st) {
  auto s = fresh_status();
  CORE_FN(tovrin_core_buffer_free)(key, &s);
  st->code = 2;
}
void record_free(uint64_t h) {
  std::lock_guard lock(freed_mu);
  freed.push_back(h);
}
const TovrinAccountSecretsCallbackVTable kTable{no_lookup,   no_lookup,      host_no_post,
                                                host_no_eas, host_no_bearer, record_free, nullptr, nullptr};

class OrchestratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CORE_FN(tovrin_core_fn_init_callback_vtable_account_secrets_callback)(&kTable);
    // The process id and the test name give each test a folder of its own. It must exist before
    // the constructor runs, which does not create a missing one.
    dir_ = fs::temp_directory_path() / ("tovrin_ffi_orch_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    auto st = fresh_status();
    h_ = CORE_FN(tovrin_core_fn_constructor_core_mail_sync_orchestrator_new)(arg((dir_ / "mail.sqlite").string()), 100,
                                                                             &st);
    ASSERT_EQ(st.code, 0);
  }
  void TearDown() override {
    // The release test frees the handle itself and leaves null here. The orchestrator goes first,
    // so its database is no longer in use when the folder is deleted.
    if (h_ != nullptr) {
      auto st = fresh_status();
      CORE_FN(tovrin_core_fn_free_core_mail_sync_orchestrator)(h_, &st);
    }
    fs::remove_all(dir_);
  }
  // Each method call uses up the reference it gets, so it is given a clone and h_ remains for
  // TearDown.
  TovrinHandle ref() {
    auto st = fresh_status();
    return CORE_FN(tovrin_core_fn_clone_core_mail_sync_orchestrator)(h_, &st);
  }

  fs::path dir_;
  TovrinHandle h_ = nullptr;
};

TEST_F(OrchestratorTest, PowerProfileGettersAndPollInterval) {
  auto st = fresh_status();
  EXPECT_EQ(CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_mail_op_queue_poll_interval_secs)(ref(), &st),
            5u);
  EXPECT_EQ(CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_deferred_roles_delay_secs)(
                ref(), arg("pluggedIn"), &st),
            15u);
  EXPECT_EQ(CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_deferred_roles_delay_secs)(
                ref(), arg("onBattery"), &st),
            45u);
  EXPECT_EQ(CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_foreground_refresh_minimum_secs)(
                ref(), arg("pluggedIn"), &st),
            90u);
  EXPECT_EQ(CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_foreground_refresh_minimum_secs)(
                ref(), arg("onBattery"), &st),
            180u);
  // One check covers the five calls above, which share this status.
  EXPECT_EQ(st.code, 0);
  // Profile names are case-sensitive. The returned 0 is only a filler: the status tells that the
  // call failed.
  EXPECT_EQ(CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_deferred_roles_delay_secs)(
                ref(), arg("PluggedIn"), &st),
            0u);
  auto a = outcome_of(st);
  EXPECT_EQ(a.code, 1);
  EXPECT_EQ(a.index, 2);
  EXPECT_EQ(a.text, "unknown power profile: PluggedIn");
}

TEST_F(OrchestratorTest, PlansAndFaults) {
  auto st = fresh_status();
  auto r = CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_plan_user_refresh_json)(ref(), &st);
  auto plan = outcome_of(st, r);
  EXPECT_EQ(plan.code, 0);
  EXPECT_EQ(plan.text.rfind("{", 0), 0u) << plan.text;

  // A Boolean crosses the interface as a byte that must be 0 or 1. With 2 the argument can't be
  // converted at all, so this is an internal error (code 2) and not a declared one like the bad
  // JSON below.
  r = CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_plan_launch_sync_json)(ref(), 2, &st);
  auto bad_bool = outcome_of(st, r);
  EXPECT_EQ(bad_bool.code, 2);
  EXPECT_EQ(bad_bool.text, "Failed to convert arg 'defer_non_inbox': unexpected byte for Boolean");

  CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_configure_json)(ref(), arg("{"), &st);
  auto bad_json = outcome_of(st);
  EXPECT_EQ(bad_json.code, 1);
  EXPECT_EQ(bad_json.index, 2);

  r = CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_execute_work_item_json)(
      ref(),
      arg("{\"accountId\":\"6f1c2a7e-0d4b-4b8e-9a51-3c1f2e4d5a60\",\"mailboxId\":null,\"refreshFolders\":false,"
          "\"trigger\":\"userRefresh\"}"),
      &st);
  auto unknown = outcome_of(st, r);
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.index, 2);
  // Nothing has been configured, so the account is unknown. A complaint about the JSON, which
  // names a line, is accepted as well.
  EXPECT_TRUE(unknown.text == "unknown account in orchestrator" || unknown.text.find("line") != std::string::npos)
      << unknown.text;

  CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_prune_mail_sync_window_json)(ref(), arg("nope"), &st);
  auto prune = outcome_of(st);
  EXPECT_EQ(prune.code, 1);
  EXPECT_EQ(prune.index, 2);

  CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_record_user_activity)(ref(), &st);
  EXPECT_EQ(st.code, 0);

  CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_close_idle_stores)(ref(), &st);
  EXPECT_EQ(st.code, 0);
}

TEST_F(OrchestratorTest, CallbackHandleIsReleasedOnceWithTheLastReference) {
  {
    std::lock_guard lock(freed_mu);
    freed.clear();
  }
  auto st = fresh_status();
  // A second reference to the same orchestrator, so freeing h_ does not end it.
  TovrinHandle kept = ref();
  CORE_FN(tovrin_core_fn_free_core_mail_sync_orchestrator)(h_, &st);
  // Keeps TearDown from freeing the same reference again.
  h_ = nullptr;
  {
    std::lock_guard lock(freed_mu);
    EXPECT_TRUE(freed.empty());
  }
  // The call uses up kept, the last reference, so the orchestrator ends with it and the callback
  // handle 100 comes back exactly once.
  CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_record_user_activity)(kept, &st);
  std::lock_guard lock(freed_mu);
  EXPECT_EQ(freed, (std::vector<uint64_t>{100}));
}

TEST_F(OrchestratorTest, ConstructorFailuresReleaseTheCallbackHandle) {
  {
    std::lock_guard lock(freed_mu);
    freed.clear();
  }
  auto st = fresh_status();
  EXPECT_EQ(CORE_FN(tovrin_core_fn_constructor_core_mail_sync_orchestrator_new)(arg(""), 7, &st), nullptr);
  auto empty = outcome_of(st);
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.index, 1);
  EXPECT_EQ(empty.text, "store path is empty");
  // The parent folder "missing" does not exist, so the store can't be opened there.
  EXPECT_EQ(CORE_FN(tovrin_core_fn_constructor_core_mail_sync_orchestrator_new)(
                arg((dir_ / "missing" / "x.sqlite").string()), 8, &st),
            nullptr);
  auto missing = outcome_of(st);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.index, 1);
  std::lock_guard lock(freed_mu);
  // Each failed constructor gave its own handle back, once and in order. The fixture's 100 is
  // absent because that orchestrator is still alive.
  EXPECT_EQ(freed, (std::vector<uint64_t>{7, 8}));
}

}  // namespace
