/*
 * Checks how calendar events and sync tokens are stored, replaced and read back for one account.
 * Events are built by a helper and written through the store, while a raw connection to the same
 * file looks at the stored columns or puts unreadable values in them. Several rules apply on
 * reading and not on writing, so the tests compare the stored text with the listed event. The
 * account must exist before an event is written, which the fixture sees to.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tovrin_store/store.hpp"

using namespace fixtures;
using tovrin_domain::CalendarEvent;
using tovrin_store::MailStore;
using tovrin_store::StoreError;

namespace {

// The composite id repeats the account, calendar and provider id set on the event, so a test that
// changes one of them alone makes the two disagree. An event lasts one hour: start 1000 gives end
// 4600.
CalendarEvent event(const tovrin_domain::AccountId& id, const std::string& provider_id, int64_t start = 1000) {
  CalendarEvent e;
  e.account_id = id;
  e.calendar_id = "cal";
  e.provider_event_id = provider_id;
  e.id = tovrin_domain::CalendarEventId{id, "cal", provider_id};
  e.title = "Event " + provider_id;
  e.start = at(start);
  e.end = at(start + 3600);
  e.show_as = "busy";
  return e;
}

}  // namespace

class StoreCalendar : public ::testing::Test {
 protected:
  // SetUp runs after all members are built, so it can use id although that is declared last. raw
  // comes after store because it opens the same file.
  void SetUp() override { store.upsert_account(account(id)); }
  TempDir dir;
  std::string path = dir.file("db.sqlite");
  MailStore store = MailStore::open(path);
  RawDb raw{path};
  tovrin_domain::AccountId id = account_id(1);
};

TEST_F(StoreCalendar, RoundTripAndShowAsOnRead) {
  auto e = event(id, "e1");
  e.description = "desc";
  e.show_as = "Free";
  // The extra 5 milliseconds show that exception times keep their fraction of a second.
  e.recurrence_exceptions = {at(5000), at(6000) + std::chrono::milliseconds(5)};
  e.organizer = tovrin_domain::MailAddress{std::string("Org"), "org@example.com"};
  e.attendees = {tovrin_domain::CalendarAttendee{{std::nullopt, "a@example.com"},
                                                 tovrin_domain::MeetingResponseStatus::accepted, true}};
  e.ical_sequence = 3;
  store.upsert_calendar_event(e);
  // The column keeps "Free" as it was given. Only the listed event has "free", so the expected
  // copy below differs from e in that one field.
  EXPECT_EQ(raw.text("SELECT showAs FROM calendarEvents"), "Free");
  auto list = store.list_calendar_events(id);
  ASSERT_EQ(list.size(), 1u);
  auto expected = e;
  expected.show_as = "free";
  EXPECT_EQ(list[0], expected);
  // Absent now clears the stored value.
  e.description.reset();
  store.upsert_calendar_event(e);
  EXPECT_FALSE(store.list_calendar_events(id)[0].description);
}

// Spaces around the value and letter case do not count. "free" and "transparent" read as free, and
// the other values here, the empty one included, read as busy.
TEST_F(StoreCalendar, ShowAsNormalisation) {
  const std::pair<const char*, const char*> cases[] = {
      {" Transparent ", "free"}, {"FREE", "free"}, {"free", "free"}, {"tentative", "busy"},
      {"oof", "busy"},           {"Busy", "busy"}, {"", "busy"},
  };
  int n = 0;
  for (auto& [stored, read] : cases) {
    // Ids and start times both rise with n, so the listing follows the order of cases and the loop
    // below can compare by index.
    auto e = event(id, "e" + std::to_string(n), 1000 + n);
    e.show_as = stored;
    store.upsert_calendar_event(e);
    ++n;
  }
  auto list = store.list_calendar_events(id);
  ASSERT_EQ(list.size(), std::size(cases));
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].show_as, cases[i].second) << cases[i].first;
}

TEST_F(StoreCalendar, EmptyListsStoreNullAndUnreadableJsonFallsBack) {
  store.upsert_calendar_event(event(id, "e1"));
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM calendarEvents WHERE attendeesJSON IS NULL AND organizerJSON IS NULL AND "
                      "recurrenceExceptionsJSON IS NULL"),
            1);
  // An attendee without a status reads as unknown, and an organizer that is not JSON reads as
  // absent.
  raw.exec("UPDATE calendarEvents SET attendeesJSON = '[{\"name\":\"B\",\"email\":\"b@x\"}]', organizerJSON = 'x'");
  auto e = store.list_calendar_events(id)[0];
  ASSERT_EQ(e.attendees.size(), 1u);
  EXPECT_EQ(e.attendees[0].address.email, "b@x");
  EXPECT_EQ(e.attendees[0].response_status, tovrin_domain::MeetingResponseStatus::unknown);
  EXPECT_FALSE(e.organizer);
  // Broken attendee JSON gives an empty list, and a number other than 0 or 1 in allDay still reads
  // as true.
  raw.exec("UPDATE calendarEvents SET attendeesJSON = 'not json', allDay = 2");
  e = store.list_calendar_events(id)[0];
  EXPECT_TRUE(e.attendees.empty());
  EXPECT_TRUE(e.all_day);
  // Text in allDay has no such fallback: the whole listing throws.
  raw.exec("UPDATE calendarEvents SET allDay = 'yes'");
  EXPECT_THROW(store.list_calendar_events(id), StoreError);
}

TEST_F(StoreCalendar, ReplaceIsAllOrNothing) {
  store.upsert_calendar_event(event(id, "old"));
  std::vector<CalendarEvent> events;
  for (int i = 0; i < 5; ++i) events.push_back(event(id, "n" + std::to_string(i), 2000 + i));
  // The bad event sits in the middle, with two good ones before it. Neither they nor the removal
  // of "old" may remain after the throw.
  events[2].account_id = account_id(9);  // fails: no such account
  EXPECT_THROW(store.replace_calendar_events(id, "cal", events), StoreError);
  ASSERT_EQ(store.list_calendar_events(id).size(), 1u);
  EXPECT_EQ(store.list_calendar_events(id)[0].provider_event_id, "old");
  events[2].account_id = id;
  store.replace_calendar_events(id, "cal", events);
  EXPECT_EQ(store.list_calendar_events(id).size(), 5u);
  // An empty list is a valid replacement and clears the calendar.
  store.replace_calendar_events(id, "cal", {});
  EXPECT_TRUE(store.list_calendar_events(id).empty());
}

TEST_F(StoreCalendar, TokensAndUnknownAccounts) {
  EXPECT_FALSE(store.load_calendar_sync_token(id, "cal"));
  store.save_calendar_sync_token(id, "cal", "t1");
  // The second save overwrites the first, so one row is left with "t2".
  store.save_calendar_sync_token(id, "cal", "t2");
  EXPECT_EQ(store.load_calendar_sync_token(id, "cal"), "t2");
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM calendarSyncTokens"), 1);
  store.delete_calendar_sync_token(id, "cal");
  EXPECT_FALSE(store.load_calendar_sync_token(id, "cal"));
  EXPECT_NO_THROW(store.delete_calendar_event(tovrin_domain::CalendarEventId{id, "cal", "none"}));
  try {
    // An unknown account is an error here, not an empty list, while deleting an event that is not
    // there passes quietly.
    store.list_calendar_events(account_id(5));
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "account not found");
  }
}
