/*
 * Checks how a calendar's sync result is combined with local events, at three levels: the
 * in-memory merge, the apply step that also updates the store, and the JSON entry points. A result
 * without a removed-id list replaces the calendar's events, apart from recent local changes; one
 * with such a list removes and inserts only what it names. Recent changes are marks that map an
 * event id to a time, and their age is measured against the test clock.
 */
#include <gtest/gtest.h>

#include "calendar_fixtures.hpp"
#include "test_clock.hpp"
#include "tovrin_sync/calendar_contact_json.hpp"
#include "tovrin_sync/calendar_sync.hpp"
#include "tovrin_wire/codec.hpp"

namespace tovrin_sync {
namespace {

using namespace testing;
using namespace calendar_sync;

class CalendarMergeTest : public ::testing::Test {
 protected:
  TestClock clock;
  AccountId account = AccountId::create();
  // Turns ages in seconds into marks by subtracting them from the test clock's time, so {"fresh",
  // 299} means changed 299 seconds ago.
  RecentMutations marks_ago(std::vector<std::pair<std::string, std::int64_t>> ages) {
    RecentMutations marks;
    for (auto& [id, secs] : ages) marks[id] = add_seconds(clock.now(), -secs);
    return marks;
  }
};

// An event matches when its id equals the removed id or continues it with "#", so removing a
// series also removes its occurrences. A shared prefix is not enough: "S12" must survive the
// removal of "S1". Case and leading spaces count, and nothing after the "#" is required.
TEST(CalendarRemovalMatch, ExactIdOrOccurrenceSuffixOnly) {
  struct Case {
    const char* event;
    const char* removed;
    bool matches;
  } cases[] = {
      {"S1", "S1", true},        {"S1#20260101", "S1", true}, {"S1#", "S1", true},  {"S1a", "S1", false},
      {"S12", "S1", false},      {"S1-x", "S1", false},       {"S", "S1", false},   {"s1", "S1", false},
      {" S1", "S1", false},      {"S1#x", "S1#x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(event_matches_eas_calendar_removal(c.event, c.removed), c.matches) << c.event << " vs " << c.removed;
}

TEST_F(CalendarMergeTest, FullListingKeepsOnlyRecentLocalChangesAndOtherCalendars) {
  std::vector<CalendarEvent> working{event(account, "other", "o1"), event(account, "cal", "fresh"),
                                     event(account, "other", "o2"), event(account, "cal", "stale"),
                                     event(account, "cal", "unmarked")};
  // The two ages sit on either side of a 300-second window: 299 protects the event and 301 does
  // not. The unmarked event has no protection, and the mark on o1 makes no difference because its
  // calendar is not the one being synced.
  auto marks = marks_ago({{"fresh", 299}, {"stale", 301}, {"o1", 10}});
  auto merged = merge_calendar_collection_sync(working, "cal", full_listing({}), marks, clock.clock());
  // Events of other calendars come first in their old order, followed by those of the synced
  // calendar.
  EXPECT_EQ(ids_of(merged.events), (std::vector<std::string>{"other/o1", "other/o2", "cal/fresh"}));
  EXPECT_EQ(merged.recent_mutations.size(), 3u);  // marks are only removed for ids the server returned
}

TEST_F(CalendarMergeTest, FullListingReplacesALocallyChangedEventAndDropsItsMark) {
  auto local = event(account, "cal", "e1", 1'800'000'000, "local title");
  auto server = event(account, "cal", "e1", 1'800'000'000, "server title");
  // A mark 5 seconds old would protect e1 if the server had left it out. Since the server returned
  // it, the server's copy wins and the mark has done its work; the mark for x stays because x was
  // not returned.
  auto merged = merge_calendar_collection_sync({local}, "cal", full_listing({server}, "T1"),
                                               marks_ago({{"e1", 5}, {"x", 5}}), clock.clock());
  ASSERT_EQ(merged.events.size(), 1u);
  EXPECT_EQ(merged.events[0].title, "server title");
  EXPECT_FALSE(merged.recent_mutations.contains("e1"));
  EXPECT_TRUE(merged.recent_mutations.contains("x"));
}

TEST_F(CalendarMergeTest, DeltaRemovesBeforeInsertingAndNeverProtects) {
  std::vector<CalendarEvent> working{event(account, "other", "o1"), event(account, "cal", "S1"),
                                     event(account, "cal", "S1#2026"), event(account, "cal", "S1x"),
                                     event(account, "cal", "S"), event(account, "cal", "back"),
                                     event(account, "cal", "dup", 1, "first"), event(account, "cal", "dup", 2, "second")};
  // Here "back" is both removed and returned. Removal runs first, so the old copy goes and the
  // server's copy stays; the opposite order would lose the event.
  auto result = delta({event(account, "cal", "back", 5, "server"), event(account, "cal", "new")}, {"S1", "back"});
  // The mark on S1 is one second old and still does not save it: the protection window applies to
  // full listings, not to removals the server names.
  auto merged = merge_calendar_collection_sync(working, "cal", result, marks_ago({{"S1", 1}}), clock.clock());
  auto ids = ids_of(merged.events);
  // The first position is left out of the sort, so the test still requires the other calendar's
  // event to come first while ignoring the order of the rest.
  std::sort(ids.begin() + 1, ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"other/o1", "cal/S", "cal/S1x", "cal/back", "cal/dup", "cal/new"}));
  // Ids alone cannot show which copy survived, so the titles are checked: the later of two working
  // copies with the same id wins, and the server's copy replaces the local one.
  for (const auto& e : merged.events) {
    if (e.provider_event_id == "dup") {
      EXPECT_EQ(e.title, "second");
    }
    if (e.provider_event_id == "back") {
      EXPECT_EQ(e.title, "server");
    }
  }
  EXPECT_TRUE(merged.recent_mutations.contains("S1"));  // not returned by the server
}

// Whether a result is full or a delta depends only on the removed-id list, never on the token.
TEST_F(CalendarMergeTest, TokenDoesNotMakeAResultADelta) {
  std::vector<CalendarEvent> working{event(account, "cal", "gone"), event(account, "cal", "kept")};
  auto merged = merge_calendar_collection_sync(working, "cal", full_listing({event(account, "cal", "kept")}, "T9"),
                                               {}, clock.clock());
  // The event "gone" is dropped although the result carries a token, so a token must not be read
  // as a sign of a delta.
  EXPECT_EQ(ids_of(merged.events), (std::vector<std::string>{"cal/kept"}));
  auto as_delta = merge_calendar_collection_sync(working, "cal", delta({}, {}), {}, clock.clock());
  // The removed-id list is present but empty, so this is a delta with no changes and both events
  // stay.
  EXPECT_EQ(as_delta.events.size(), 2u);
}

// The inherited account id is not added to the store; acct is, so tests that write to the store
// use acct. The stored ids are sorted so that comparisons do not depend on the order in which the
// store lists them.
class CalendarApplyTest : public CalendarMergeTest {
 protected:
  TempStore temp;
  AccountId acct = temp.add_account(ProviderType::microsoftGraph);
  std::vector<std::string> stored() {
    std::vector<std::string> ids = ids_of(temp.store().list_calendar_events(acct));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(CalendarApplyTest, FullListingReplacesStoredEventsKeepingRecentLocalOnes) {
  for (auto id : {"fresh", "stale", "same"}) temp.store().upsert_calendar_event(event(acct, "cal", id));
  temp.store().upsert_calendar_event(event(acct, "other", "o1"));
  temp.store().save_calendar_sync_token(acct, "cal", "OLD");
  // The apply step takes the stored events as they were before the sync, separately from the
  // working copy, which it updates in place.
  const auto before = temp.store().list_calendar_events(acct);
  std::vector<CalendarEvent> working = before;
  auto marks = marks_ago({{"fresh", 100}, {"stale", 400}});

  apply_calendar_sync_result(temp.store(), acct, "cal", before, working, marks,
                             full_listing({event(acct, "cal", "same"), event(acct, "cal", "new")}), clock.clock());
  // Traced by id: "fresh" is 100 seconds old and kept, "stale" is 400 seconds old and deleted,
  // "same" is in the listing, "new" is added, and the other calendar is untouched.
  EXPECT_EQ(stored(), (std::vector<std::string>{"cal/fresh", "cal/new", "cal/same", "other/o1"}));
  EXPECT_EQ(working.size(), 4u);
  EXPECT_EQ(temp.store().load_calendar_sync_token(acct, "cal"), "OLD");  // no token in the result
}

TEST_F(CalendarApplyTest, DeltaUpsertsBeforeDeletingAndSavesTheTokenLast) {
  temp.store().upsert_calendar_event(event(acct, "cal", "S1"));
  temp.store().upsert_calendar_event(event(acct, "cal", "S1#1"));
  temp.store().upsert_calendar_event(event(acct, "cal", "S1b"));
  const auto before = temp.store().list_calendar_events(acct);
  std::vector<CalendarEvent> working = before;
  RecentMutations marks;

  // "S1" is both changed and removed: stored before the sync, so it goes from the store,
  // while the working copy applies removals first and keeps the server's copy.
  apply_calendar_sync_result(temp.store(), acct, "cal", before, working, marks,
                             delta({event(acct, "cal", "S1"), event(acct, "cal", "N")}, {"S1", "N"}, "T2"),
                             clock.clock());
  // N is also named as removed but stays, because deletions are picked from the events stored
  // before the sync and N was not among them. S1 and its occurrence S1#1 were, so both go, while
  // S1b merely shares a prefix.
  EXPECT_EQ(stored(), (std::vector<std::string>{"cal/N", "cal/S1b"}));
  auto w = ids_of(working);
  std::sort(w.begin(), w.end());
  // The working copy now holds S1 although the store does not, so after such a delta the two
  // cannot be assumed equal.
  EXPECT_EQ(w, (std::vector<std::string>{"cal/N", "cal/S1", "cal/S1b"}));
  EXPECT_EQ(temp.store().load_calendar_sync_token(acct, "cal"), "T2");

  // An empty delta writes no events but still saves its token.
  apply_calendar_sync_result(temp.store(), acct, "cal", temp.store().list_calendar_events(acct), working, marks,
                             delta({}, {}, ""), clock.clock());
  EXPECT_EQ(stored(), (std::vector<std::string>{"cal/N", "cal/S1b"}));
  EXPECT_EQ(temp.store().load_calendar_sync_token(acct, "cal"), "");
}

TEST(CalendarMergeJson, FullOrDeltaFollowsRemovedIdsAndTheWindowHolds) {
  TestClock clock;
  const auto account = AccountId::create().to_string();
  auto ev = [&](const std::string& id) {
    return R"({"id":{"accountId":")" + account + R"(","calendarId":"cal","providerEventId":")" + id +
           R"("},"accountId":")" + account + R"(","calendarId":"cal","providerEventId":")" + id +
           R"(","title":"t","description":null,"location":null,"start":"2027-01-15T08:00:00Z","end":"2027-01-15T09:00:00Z","allDay":false,"showAs":"busy","timeZone":null,"recurrenceRule":null,"recurrenceExceptions":[],"calendarMethod":null,"eventStatus":null,"organizer":null,"attendees":[],"icalUid":null,"icalSequence":null})";
  };
  // The result is pasted into the request without added quotes, so to_json has to supply them.
  auto stamp = [&](std::int64_t ago) { return tovrin_wire::to_json(add_seconds(clock.now(), -ago)); };
  // The request holds one working event, e1, with a mark of the given age, so the age and the kind
  // of result alone decide whether e1 survives.
  auto request = [&](std::int64_t ago, const std::string& result) {
    return R"({"working":[)" + ev("e1") + R"(],"calendarId":"cal","result":)" + result +
           R"(,"recentMutations":{"e1":)" + stamp(ago) + R"(}})";
  };
  // A full listing with a token and no events: kept when changed 10 s ago, dropped at 10 min.
  const std::string full = R"({"events":[],"nextSyncToken":"T","removedProviderEventIds":null})";
  auto recent = merge_calendar_collection_sync_json(request(10, full), clock.clock());
  EXPECT_NE(recent.find(R"("providerEventId":"e1")"), std::string::npos) << recent;
  // Searching backwards from position 0 can match only at the start, so this checks that the reply
  // begins with an empty working list. At 600 seconds the mark is past the 300-second window.
  EXPECT_EQ(merge_calendar_collection_sync_json(request(600, full), clock.clock()).rfind(R"({"working":[],)", 0), 0u);
  // An empty delta keeps the event however old its change.
  auto kept = merge_calendar_collection_sync_json(request(600, R"({"events":[],"removedProviderEventIds":[]})"),
                                                  clock.clock());
  EXPECT_NE(kept.find(R"("providerEventId":"e1")"), std::string::npos);

  const std::string protected_req = R"({"storeEvents":[)" + ev("e1") +
                                    R"(],"calendarId":"cal","serverProviderEventIds":[],"recentMutations":{}})";
  // The server returned no ids and e1 has no mark, so there is no recent change to protect and the
  // event may be replaced.
  EXPECT_EQ(protected_calendar_events_for_full_replace_json(protected_req, clock.clock()), "[]");

  try {
    // The result also omits removedProviderEventIds, but the error names only recentMutations: the
    // first may be left out, the second is required even when there are no marks to send.
    merge_calendar_collection_sync_json(R"({"working":[],"calendarId":"cal","result":{"events":[]}})");
    FAIL();
  } catch (const SyncBridgeError& e) {
    EXPECT_EQ(e.kind(), SyncBridgeError::Kind::ParseFailed);
    EXPECT_NE(std::string(e.what()).find("missing field `recentMutations`"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tovrin_sync
