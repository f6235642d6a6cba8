// CoreCalendarSyncOrchestrator, CoreContactSyncOrchestrator and the two calendar merge
// functions through the real shared library.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "core_library.hpp"
#include "session_host.hpp"

using namespace tovrin_ffi_test;
namespace fs = std::filesystem;

namespace {

// Drives the two orchestrators through their exported functions: construct with a database path
// and a host handle, configure with a JSON snapshot of accounts, plan, then execute one account.
// The registered callback table finds no secret and no setting, so an account with a supported
// provider gets only as far as a sign-in error. Each method call is given a clone of the handle,
// and the original is kept for the final free. Released host handles are gathered in `freed` under
// this mutex. The merge functions need no handle and take their whole input as one JSON text.
std::mutex freed_mu;
std::vector<uint64_t> freed;

// No secret and no setting for any account.
void no_lookup(uint64_t, TovrinString key, TovrinCoreBuffer* r, TovrinCoreCallStatus*) {
  // The key is a buffer handed over to the host, so it is taken even though the answer does not
  // depend on it.
  take(key);
  *r = arg(none());
}
// Called by the core when it lets go of a host handle. The lock keeps the list whole whichever
// thread that happens on.
void record_free(uint64_t h) {
  std::lock_guard lock(freed_mu);
  freed.push_back(h);
}
// Registered by address, so it lives as long as the program. One function serves both lookup
// slots, and the two null entries at the end mean that there is no connection log.
const TovrinAccountSecretsCallbackVTable kTable{no_lookup,   no_lookup,      host_no_post,
                                                host_no_eas, host_no_bearer, record_free, nullptr, nullptr};

// The account with a supported provider. The letters in its id are lower case, which the contact
// test relies on when it sends the same id in upper case.
const std::string kGraph = "6f1c2a7e-0d4b-4b8e-9a51-3c1f2e4d5a60";
const std::string kImap = "0a9e3c55-7d21-4f0e-8c3b-52d9e1f0a7b4";

// Answers the UTC time that many seconds ago in RFC 3339 form: at 12:00:05Z, 10 gives 11:59:55Z.
std::string rfc3339_ago(int seconds) {
  const std::time_t t = std::time(nullptr) - seconds;
  std::tm tm{};
  // Fills the caller's own struct in UTC, which the literal Z in the format below promises.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Builds a complete event whose ids stand both in the nested id and as plain fields, and must
// agree. The arguments are pasted in without escaping, so they must hold no quotes or backslashes.
std::string event_json(const std::string& account, const std::string& calendar, const std::string& id) {
  return R"({"id":{"accountId":")" + account + R"(","calendarId":")" + calendar + R"(","providerEventId":")" + id +
         R"("},"accountId":")" + account + R"(","calendarId":")" + calendar + R"(","providerEventId":")" + id +
         R"(","title":"t","description":null,"location":null,"start":"2027-01-15T08:00:00Z","end":"2027-01-15T09:00:00Z","allDay":false,"showAs":"busy","timeZone":null,"recurrenceRule":null,"recurrenceExceptions":[],"calendarMethod":null,"eventStatus":null,"organizer":null,"attendees":[],"icalUid":null,"icalSequence":null})";
}

class CalendarContactOrchestratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table has to be in place before a test builds an orchestrator, whose execute calls look
    // up secrets through it.
    CORE_FN(tovrin_core_fn_init_callback_vtable_account_secrets_callback)(&kTable);
    // Process id and test name together give each test its own directory, also when several run at
    // once.
    dir_ = fs::temp_directory_path() /
           ("tovrin_ffi_calcon_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string db() const { return (dir_ / "mail.sqlite").string(); }
  fs::path dir_;
};

TEST_F(CalendarContactOrchestratorTest, CalendarPlansLookupsAndNoProviderSuccess) {
  auto st = fresh_status();
  // The constructor never opens the store, so an unopenable path is only noticed by an execute.
  auto bad = CORE_FN(tovrin_core_fn_constructor_core_calendar_sync_orchestrator_new)(
      arg((dir_ / "missing" / "x.sqlite").string()), 11, &st);
  ASSERT_EQ(st.code, 0);
  // The numbers 11 and 12 are host handles; they come back through `record_free` when the
  // orchestrators go.
  auto h = CORE_FN(tovrin_core_fn_constructor_core_calendar_sync_orchestrator_new)(arg(db()), 12, &st);
  ASSERT_EQ(st.code, 0);
  // A clone is made while the arguments of the outer call are being evaluated, so it uses its own
  // status and leaves `st` to that call.
  auto clone = [&](TovrinHandle x) {
    auto s = fresh_status();
    return CORE_FN(tovrin_core_fn_clone_core_calendar_sync_orchestrator)(x, &s);
  };

  // Before any configure there is no work, yet the plan still names the next interval.
  auto r = CORE_FN(tovrin_core_fn_method_core_calendar_sync_orchestrator_plan_sync_all_json)(clone(h), &st);
  EXPECT_EQ(outcome_of(st, r).text, R"({"work":[],"nextIntervalSecs":300})");

  auto account = [](const std::string& id, const std::string& type) {
    return R"({"accountId":")" + id + R"(","accountEmail":"me@example.org","providerType":")" + type +
           R"(","visibleCalendarIds":[],"hiddenCalendarIds":[]})";
  };
  // The unsupported account stands first, so a plan holding only the second shows a choice by
  // provider and not by position.
  const std::string snapshot = R"({"accounts":[)" + account(kImap, "imapSmtp") + "," + account(kGraph, "microsoftGraph") + "]}";
  // `bad` is configured as well: otherwise its execute would fail on the unknown account and never
  // reach the store.
  for (auto target : {h, bad}) {
    CORE_FN(tovrin_core_fn_method_core_calendar_sync_orchestrator_configure_json)(clone(target), arg(snapshot), &st);
    ASSERT_EQ(outcome_of(st).code, 0);
  }
  // Only the Graph account is planned, and the trigger tells a user's refresh from other work.
  r = CORE_FN(tovrin_core_fn_method_core_calendar_sync_orchestrator_plan_user_refresh_json)(clone(h), &st);
  EXPECT_EQ(outcome_of(st, r).text,
            R"({"work":[{"accountId":")" + kGraph + R"(","trigger":"userRefresh"}],"nextIntervalSecs":300})");

  auto request = [](const std::string& id) {
    return R"({"item":{"accountId":")" + id + R"(","trigger":"accountSync"},"recentMutations":{},"workingBaseline":[]})";
  };
  // One failing execute: `index` is the declared error's variant, and an empty `text` means that
  // the message is not compared.
  struct Case {
    TovrinHandle target;
    std::string request;
    int32_t index;
    std::string text;
  } cases[] = {
      {h, request("11111111-2222-4333-8444-555555555555"), 2, "account not in calendar orchestrator configure snapshot"},
      {h, "{", 2, ""},
      {h, request(kImap), 3, "Calendar not supported for this provider type"},
      // Built where the sessions build theirs; without a token nothing is sent.
      {h, request(kGraph), 3, "Sign in failed or expired. Reconnect this account in Settings."},
      {bad, request(kGraph), 2, ""},
  };
  // The same Graph request gives variant 3 on `h` and variant 2 on `bad`: the store fails to open
  // before the missing sign-in is noticed.
  for (const auto& c : cases) {
    r = CORE_FN(tovrin_core_fn_method_core_calendar_sync_orchestrator_execute_account_sync_json)(clone(c.target),
                                                                                                 arg(c.request), &st);
    auto a = outcome_of(st, r);
    // Code 1 marks a declared error, so the buffer holds a variant and its text.
    EXPECT_EQ(a.code, 1) << c.request;
    EXPECT_EQ(a.index, c.index) << a.text;
    if (!c.text.empty()) {
      EXPECT_EQ(a.text, c.text);
    }
  }

  {
    std::lock_guard lock(freed_mu);
    // Cleared in a block of its own so that the lock is gone before the frees below: `record_free`
    // takes the same mutex, which cannot be locked twice by one thread.
    freed.clear();
  }
  // The method calls have used up their clones, so this drops the last reference and the host
  // handle is released. A leftover clone would keep 12 out of the list.
  CORE_FN(tovrin_core_fn_free_core_calendar_sync_orchestrator)(h, &st);
  CORE_FN(tovrin_core_fn_free_core_calendar_sync_orchestrator)(bad, &st);
  std::lock_guard lock(freed_mu);
  // The releases come in the order of the two frees, 12 for `h` and then 11 for `bad`.
  EXPECT_EQ(freed, (std::vector<uint64_t>{12, 11}));
}

TEST_F(CalendarContactOrchestratorTest, ContactPlanLookupsAndNoProviderSuccess) {
  auto st = fresh_status();
  auto h = CORE_FN(tovrin_core_fn_constructor_core_contact_sync_orchestrator_new)(arg(db()), 21, &st);
  ASSERT_EQ(st.code, 0);
  auto clone = [&] {
    auto s = fresh_status();
    return CORE_FN(tovrin_core_fn_clone_core_contact_sync_orchestrator)(h, &s);
  };
  auto r = CORE_FN(tovrin_core_fn_method_core_contact_sync_orchestrator_plan_sync_all_json)(clone(), &st);
  // The contact plan is a bare list of account ids, without the triggers and interval of the
  // calendar plan.
  EXPECT_EQ(outcome_of(st, r).text, "[]");

  CORE_FN(tovrin_core_fn_method_core_contact_sync_orchestrator_configure_json)(
      clone(),
      arg(R"([{"accountId":")" + kGraph + R"(","providerType":"microsoftGraph"},{"accountId":")" + kImap +
          R"(","providerType":"imapSmtp"}])"),
      &st);
  ASSERT_EQ(outcome_of(st).code, 0);
  r = CORE_FN(tovrin_core_fn_method_core_contact_sync_orchestrator_plan_sync_all_json)(clone(), &st);
  EXPECT_EQ(outcome_of(st, r).text, R"([")" + kGraph + R"("])");

  std::string upper = kGraph;
  // `toupper` is only defined for values of an unsigned char, hence the cast before the call.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string id;
    int32_t index;
    std::string text;
  } cases[] = {
      {"not a uuid", 2, ""},
      {"11111111-2222-4333-8444-555555555555", 2, "account not in contact orchestrator configure snapshot"},
      {kImap, 3, "Contacts not supported for this provider type"},
      {upper, 3, "Sign in failed or expired. Reconnect this account in Settings."},
  };
  // The upper-case id gets as far as the sign-in error instead of "not in configure snapshot", so
  // ids are compared without regard to case.
  for (const auto& c : cases) {
    r = CORE_FN(tovrin_core_fn_method_core_contact_sync_orchestrator_execute_account_sync_json)(clone(), arg(c.id), &st);
    auto a = outcome_of(st, r);
    EXPECT_EQ(a.code, 1) << c.id;
    EXPECT_EQ(a.index, c.index) << a.text;
    if (!c.text.empty()) {
      EXPECT_EQ(a.text, c.text);
    }
  }
  CORE_FN(tovrin_core_fn_free_core_contact_sync_orchestrator)(h, &st);
}

TEST_F(CalendarContactOrchestratorTest, CalendarMergeFunctions) {
  auto st = fresh_status();
  // Merges a server result into a working list that holds only e1, with e1 recorded as changed
  // locally the given number of seconds ago.
  auto merge = [&](int changed_secs_ago, const std::string& result) {
    const std::string input = R"({"working":[)" + event_json(kGraph, "cal", "e1") +
                              R"(],"calendarId":"cal","result":)" + result + R"(,"recentMutations":{"e1":")" +
                              rfc3339_ago(changed_secs_ago) + R"("}})";
    auto r = CORE_FN(tovrin_core_fn_func_merge_calendar_collection_sync_json)(arg(input), &st);
    return outcome_of(st, r);
  };
  // No token, no events: a recent local change survives, an old one does not.
  auto recent = merge(10, R"({"events":[]})");
  ASSERT_EQ(recent.code, 0) << recent.text;
  EXPECT_NE(recent.text.find(R"("providerEventId":"e1")"), std::string::npos) << recent.text;
  auto old = merge(600, R"({"events":[]})");
  // Searching backwards from position 0 can only match at the start, so this tests a prefix: the
  // working list is empty while the record of the change to e1 is still there.
  EXPECT_EQ(old.text.rfind(R"({"working":[],"recentMutations":{"e1":)", 0), 0u) << old.text;
  // A token alone does not make a delta: only a removed-id list does.
  EXPECT_EQ(merge(600, R"({"events":[],"nextSyncToken":"T"})").text.rfind(R"({"working":[],)", 0), 0u);
  // With a removed-id list, even an empty one, the result is a delta: e1 is not named as removed
  // and stays, although its change is 600 seconds old.
  EXPECT_NE(merge(600, R"({"events":[],"removedProviderEventIds":[]})").text.find(R"("providerEventId":"e1")"),
            std::string::npos);

  // The server lists no events and nothing was changed locally, so no stored event needs
  // protection from the replace.
  auto r = CORE_FN(tovrin_core_fn_func_protected_calendar_events_for_full_replace_json)(
      arg(R"({"storeEvents":[)" + event_json(kGraph, "cal", "e1") +
          R"(],"calendarId":"cal","serverProviderEventIds":[],"recentMutations":{}})"),
      &st);
  EXPECT_EQ(outcome_of(st, r).text, "[]");
  // The same input with a change 5 seconds ago: now e1 is answered as an event to keep.
  r = CORE_FN(tovrin_core_fn_func_protected_calendar_events_for_full_replace_json)(
      arg(R"({"storeEvents":[)" + event_json(kGraph, "cal", "e1") +
          R"(],"calendarId":"cal","serverProviderEventIds":[],"recentMutations":{"e1":")" + rfc3339_ago(5) + R"("}})"),
      &st);
  EXPECT_NE(outcome_of(st, r).text.find(R"("providerEventId":"e1")"), std::string::npos);

  // Input without a required field is a declared error of variant 2, not an internal failure.
  r = CORE_FN(tovrin_core_fn_func_merge_calendar_collection_sync_json)(arg(R"({"working":[]})"), &st);
  auto bad = outcome_of(st, r);
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.index, 2);
  EXPECT_NE(bad.text.find("missing field `calendarId`"), std::string::npos) << bad.text;
}

}  // namespace
