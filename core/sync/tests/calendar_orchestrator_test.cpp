/*
 * Drives the orchestrator through its JSON interface against a temporary store, a test clock and a
 * fake provider factory. A test first configures an account snapshot, then asks for a plan or
 * executes one account's sync, and checks the returned JSON, the stored events and tokens, and the
 * calls that reached the provider. Executing needs the account to be in the latest accepted
 * snapshot. Failures arrive as SyncBridgeError, whose kind separates parse, lookup, lock and store
 * problems from provider ones.
 */
#include <gtest/gtest.h>

#include "calendar_fixtures.hpp"
#include "test_clock.hpp"
#include "tovrin_sync/calendar_contact_json.hpp"
#include "tovrin_sync/calendar_sync_orchestrator.hpp"
#include "tovrin_wire/codec.hpp"
#include "tovrin_wire/records.hpp"

namespace tovrin_sync {
namespace {

using namespace testing;
using Kind = SyncBridgeError::Kind;

// Hands out the same provider on every build, so a test can queue answers before a run and read
// the call log after it. The counter goes up before build_error is thrown, so failed builds count
// as well.
class FakeCalendarFactory : public CalendarProviderFactory {
 public:
  std::shared_ptr<FakeCalendarProvider> provider = std::make_shared<FakeCalendarProvider>();
  std::optional<ProviderError> build_error;
  int builds = 0;
  std::shared_ptr<const tovrin_providers_common::CalendarProvider> build_calendar_provider(const AccountId&,
                                                                                           ProviderType) override {
    ++builds;
    if (build_error) throw *build_error;
    return provider;
  }
};

// The visible argument is pasted in as raw JSON, so it must be a complete array such as ["a","c"].
// The hidden list is always empty.
std::string account_json(const AccountId& id, const std::string& type, const std::string& visible = "[]") {
  return R"({"accountId":")" + id.to_string() + R"(","accountEmail":"me@example.org","providerType":")" + type +
         R"(","visibleCalendarIds":)" + visible + R"(,"hiddenCalendarIds":[]})";
}

// The baseline is the caller's working copy of events and is not written to the store here, so a
// request can carry events the store lacks. Recent mutations are always empty, so no event in
// these requests is protected as a recent local change.
std::string request_json(const AccountId& id, const std::vector<CalendarEvent>& baseline = {},
                         const std::string& trigger = "accountSync") {
  return R"({"item":{"accountId":")" + id.to_string() + R"(","trigger":")" + trigger +
         R"("},"recentMutations":{},"workingBaseline":)" + tovrin_wire::to_json(baseline) + "}";
}

// Returns the caught error by value so that a test can check both kind and text. If nothing is
// thrown it records a failure and still returns a placeholder, which lets the test go on.
// Exceptions of other types pass through to the test framework.
template <class F>
SyncBridgeError error_of(F&& f) {
  try {
    f();
  } catch (const SyncBridgeError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return SyncBridgeError::sync_failed("");
}

class CalendarOrchestratorTest : public ::testing::Test {
 protected:
  // Declaration order matters: the orchestrator is built from the store path, the factory and the
  // clock, and graph is added to the store, so those members must be initialised first.
  TempStore temp;
  TestClock clock;
  std::shared_ptr<FakeCalendarFactory> factory = std::make_shared<FakeCalendarFactory>();
  CoreCalendarSyncOrchestrator orchestrator{temp.path(), factory, clock.clock()};
  AccountId graph = temp.add_account(ProviderType::microsoftGraph);

  ExecuteCalendarAccountResult execute(const std::string& request) {
    const std::string text = orchestrator.execute_account_sync_json(request);
    // Read back through the record readers to check the shape.
    tovrin_wire::Reader r(text);
    ExecuteCalendarAccountResult out;
    static const tovrin_wire::RecordShape shape{"ExecuteCalendarAccountResult",
                                                {{"events"}, {"recentMutations"}, {"calendarLists"}}};
    // The field number is the position in the shape above, so the cases must be kept in step with
    // that list.
    for (tovrin_wire::RecordReader rec(r, shape); rec.next();) {
      switch (rec.field()) {
        case 0: tovrin_wire::read(r, out.events); break;
        case 1: tovrin_wire::read(r, out.recent_mutations); break;
        case 2: r.skip_value(); break;
      }
    }
    // The loop skips the value of calendarLists, so this is what checks that the field is present
    // and holds an array.
    EXPECT_NE(text.find(R"(,"calendarLists":[)"), std::string::npos);
    return out;
  }
};

TEST_F(CalendarOrchestratorTest, PlansFollowTheSnapshotAndSkipImapAccounts) {
  EXPECT_EQ(orchestrator.plan_sync_all_json(), R"({"work":[],"nextIntervalSecs":300})");
  const auto imap = AccountId::create();
  const auto gmail = AccountId::create();
  // Four entries go in and three work items come out: the IMAP account is left out, the rest keep
  // their snapshot order, and the repeated gmail account is planned twice because duplicates are
  // not merged.
  orchestrator.configure_json(R"({"accounts":[)" + account_json(imap, "imapSmtp") + "," + account_json(gmail, "gmail") +
                              "," + account_json(graph, "microsoftGraph") + "," + account_json(gmail, "gmail") + "]}");
  const auto g = gmail.to_string(), m = graph.to_string();
  EXPECT_EQ(orchestrator.plan_user_refresh_json(),
            R"({"work":[{"accountId":")" + g + R"(","trigger":"userRefresh"},{"accountId":")" + m +
                R"(","trigger":"userRefresh"},{"accountId":")" + g + R"(","trigger":"userRefresh"}],"nextIntervalSecs":300})");

  // A bad snapshot leaves the previous one in force.
  auto e = error_of([&] { orchestrator.configure_json(R"({"accounts":[{"accountId":")" + g +
                                                      R"(","accountEmail":"a","providerType":"gmail","visibleCalendarIds":[]}]})"); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  EXPECT_NE(std::string(e.what()).find("missing field `hiddenCalendarIds`"), std::string::npos) << e.what();
  EXPECT_NE(orchestrator.plan_sync_all_json().find(R"("trigger":"accountSync")"), std::string::npos);

  // An accepted snapshot replaces the previous one entirely, so the gmail and graph accounts
  // vanish from the plan.
  orchestrator.configure_json(R"({"accounts":[)" + account_json(imap, "imapSmtp") + "]}");
  EXPECT_EQ(orchestrator.plan_sync_all_json(), R"({"work":[],"nextIntervalSecs":300})");
}

TEST_F(CalendarOrchestratorTest, RequestFaultsAndLookupsFailBeforeAnyWork) {
  // No snapshot has been configured, so the first request parses well but fails on the account
  // lookup. The others fail while being parsed: an unknown trigger, a trigger of the wrong type, a
  // malformed timestamp and an array in place of the object.
  struct Case {
    std::string request;
    std::string text;
  } cases[] = {
      {request_json(graph), "account not in calendar orchestrator configure snapshot"},
      {request_json(graph, {}, "later"), "unknown variant"},
      {R"({"item":{"accountId":")" + graph.to_string() + R"(","trigger":5},"recentMutations":{},"workingBaseline":[]})",
       "enum CalendarSyncTrigger"},
      {R"({"item":{"accountId":")" + graph.to_string() +
           R"(","trigger":"launch"},"recentMutations":{"e":"yesterday"},"workingBaseline":[]})",
       ""},
      {R"([])", "struct ExecuteCalendarAccountRequest"},
  };
  for (const auto& c : cases) {
    auto e = error_of([&] { orchestrator.execute_account_sync_json(c.request); });
    EXPECT_EQ(e.kind(), Kind::ParseFailed) << c.request;
    EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
  }
  // Shows that each of these requests was rejected before a provider was built.
  EXPECT_EQ(factory->builds, 0);

  // Done last because planning and configuring both fail on this orchestrator from here on.
  orchestrator.poison_for_test();
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the two
  // lambdas have different types and the braced list cannot be deduced.
  for (auto call : {+[](CoreCalendarSyncOrchestrator& o) { o.plan_sync_all_json(); },
                    +[](CoreCalendarSyncOrchestrator& o) { o.configure_json(R"({"accounts":[]})"); }}) {
    auto e = error_of([&] { call(orchestrator); });
    EXPECT_EQ(e.kind(), Kind::ParseFailed);
    EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
  }
}

TEST_F(CalendarOrchestratorTest, ProviderAndStoreFailures) {
  orchestrator.configure_json(R"({"accounts":[)" + account_json(graph, "microsoftGraph") + "]}");
  factory->build_error = ProviderError::capability_mismatch("Calendar not supported for this provider type");
  auto e = error_of([&] { orchestrator.execute_account_sync_json(request_json(graph)); });
  EXPECT_EQ(e.kind(), Kind::SyncFailed);
  EXPECT_STREQ(e.what(), "Calendar not supported for this provider type");

  // The build error has to be cleared first, or the run would stop at the factory and never reach
  // list_calendars.
  factory->build_error.reset();
  factory->provider->list_error = ProviderError::auth_failed();
  e = error_of([&] { orchestrator.execute_account_sync_json(request_json(graph)); });
  EXPECT_EQ(e.kind(), Kind::SyncFailed);
  EXPECT_STREQ(e.what(), "Sign in failed or expired. Reconnect this account in Settings.");

  // The constructor never opens the store; an execute reports an unopenable one as ParseFailed.
  CoreCalendarSyncOrchestrator unopenable("/nonexistent-dir/deeper/mail.sqlite", factory, clock.clock());
  unopenable.configure_json(R"({"accounts":[)" + account_json(graph, "microsoftGraph") + "]}");
  // The provider's list_error is still set here, yet the result is ParseFailed and not SyncFailed,
  // so the store is opened before the calendar list is requested.
  e = error_of([&] { unopenable.execute_account_sync_json(request_json(graph)); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  EXPECT_NE(std::string(e.what()), "");
}

TEST_F(CalendarOrchestratorTest, TokensSelectionAndSortedResult) {
  for (auto id : {"a", "b", "c"}) factory->provider->add_calendar(id);
  // Stored to show that a saved token alone is not enough: with no stored events for the account,
  // the first run sends "0" for this calendar and not "TA".
  temp.store().save_calendar_sync_token(graph, "a", "TA");
  orchestrator.configure_json(R"({"accounts":[)" + account_json(graph, "microsoftGraph", R"(["c","a","zz"])") + "]}");

  // No stored events: every selected calendar gets "0", whatever is stored; order is the provider's.
  factory->provider->answers["a"].push_back(full_listing({event(graph, "a", "late", 2000), event(graph, "a", "tie1", 1000)}, "TA2"));
  factory->provider->answers["c"].push_back(full_listing({event(graph, "c", "early", 500), event(graph, "c", "tie2", 1000)}, "TC"));
  auto baseline = std::vector<CalendarEvent>{event(graph, "b", "b1", 1500)};
  auto result = execute(request_json(graph, baseline));
  EXPECT_EQ(factory->provider->synced,
            (std::vector<std::pair<std::string, std::optional<std::string>>>{{"a", "0"}, {"c", "0"}}));
  // Sorted by start across calendars: 500, 1000, 1000, 1500, 2000. The event b/b1 comes from the
  // baseline and stays although calendar b was not selected.
  EXPECT_EQ(ids_of(result.events), (std::vector<std::string>{"c/early", "a/tie1", "c/tie2", "b/b1", "a/late"}));
  EXPECT_EQ(temp.store().load_calendar_sync_token(graph, "c"), "TC");

  // Stored events now: stored tokens are sent, an empty one as none.
  temp.store().save_calendar_sync_token(graph, "c", "");
  // Cleared so that the next comparison sees the second run's calls alone.
  factory->provider->synced.clear();
  execute(request_json(graph));
  EXPECT_EQ(factory->provider->synced,
            (std::vector<std::pair<std::string, std::optional<std::string>>>{{"a", "TA2"}, {"c", std::nullopt}}));

  // Visible ids that match nothing: no calendar is synced, the baseline comes back sorted.
  orchestrator.configure_json(R"({"accounts":[)" + account_json(graph, "microsoftGraph", R"(["zz"])") + "]}");
  factory->provider->synced.clear();
  // The visible list is not empty but names no known calendar, which selects nothing, unlike an
  // empty list, with which the next test syncs calendars a and b. Starts 9 and 3 come back as y,
  // then x.
  auto untouched = execute(request_json(graph, {event(graph, "b", "x", 9), event(graph, "b", "y", 3)}, "launch"));
  EXPECT_TRUE(factory->provider->synced.empty());
  EXPECT_EQ(ids_of(untouched.events), (std::vector<std::string>{"b/y", "b/x"}));
}

// A failing calendar stops the run: earlier calendars keep their stored changes, the failing
// one keeps its stored events and token, later ones are not contacted.
TEST_F(CalendarOrchestratorTest, FailedCalendarNeverWipesStoredEvents) {
  for (auto id : {"a", "b", "c"}) factory->provider->add_calendar(id);
  temp.store().upsert_calendar_event(event(graph, "b", "kept"));
  temp.store().save_calendar_sync_token(graph, "b", "TB");
  orchestrator.configure_json(R"({"accounts":[)" + account_json(graph, "microsoftGraph") + "]}");
  factory->provider->answers["a"].push_back(delta({event(graph, "a", "new")}, {}, "TA"));
  // Thrown from sync_calendar, so there is no result for calendar b to merge or store.
  factory->provider->answers["b"].push_back(ProviderError::network_timeout());

  auto e = error_of([&] { orchestrator.execute_account_sync_json(request_json(graph)); });
  EXPECT_EQ(e.kind(), Kind::SyncFailed);
  EXPECT_STREQ(e.what(), "The request timed out.");
  auto stored = ids_of(temp.store().list_calendar_events(graph));
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"a/new", "b/kept"}));
  EXPECT_EQ(temp.store().load_calendar_sync_token(graph, "a"), "TA");
  EXPECT_EQ(temp.store().load_calendar_sync_token(graph, "b"), "TB");
  // Calendars a and b, the failing call included; c was never asked.
  EXPECT_EQ(factory->provider->synced.size(), 2u);
}

}  // namespace
}  // namespace tovrin_sync
