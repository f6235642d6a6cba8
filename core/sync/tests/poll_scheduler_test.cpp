/*
 * Checks the rules that set how often a folder is polled, and when the folder list is refreshed.
 * The scheduler tests monitor a few folders, record results or move the clock by hand, and then
 * read the resulting interval or the folders that are due. An interval depends on whether the
 * folder is active, its run of empty polls, recent changes, user idle time and throttling, so the
 * tests vary these largely one at a time.
 */
#include <gtest/gtest.h>

#include "test_clock.hpp"
#include "tovrin_sync/folder_refresh_policy.hpp"
#include "tovrin_sync/mail_poll_scheduler.hpp"

namespace tovrin_sync {
namespace {

using testing::TestClock;

// Positional values, so their order has to match the fields of the settings type. The expected
// numbers in the tables below are derived from these two profiles.
constexpr MailDeltaPollSettings kDesktop{15, 30, 120, 300, 300, 900, 15, 4, 3};
constexpr MailDeltaPollSettings kConstrained{60, 120, 300, 180, 300, 900, 45, 2, 2};

AccountId account() { return *account_from_text("0b6f3c52-4a8e-4d2c-9a51-3f1f2a7d9e01"); }
MailboxId folder(const std::string& name) { return MailboxId{account(), name}; }

// The clock has to stay declared before the scheduler, which is constructed from it.
struct Fixture {
  TestClock clock;
  MailDeltaPollScheduler scheduler;
  explicit Fixture(const MailDeltaPollSettings& s) : scheduler(s, clock.clock()) {}
  // INBOX is the active folder and Sent a background one. Call this before inbox_interval, whose
  // lookup throws when INBOX is not monitored.
  void monitor_active_inbox() {
    scheduler.set_monitored_folders({folder("INBOX"), folder("Sent")}, folder("INBOX"));
    scheduler.set_active_folder(folder("INBOX"));
  }
  std::uint64_t inbox_interval() const { return scheduler.interval_secs(scheduler.folders().at(storage_key(folder("INBOX")))); }
  // No time passes between the results, so only the count of empty polls changes, not the idle
  // time.
  void empty_polls(int n) {
    for (int i = 0; i < n; ++i) scheduler.record_sync_result(folder("INBOX"), false);
  }
};

struct EmptyPollCase {
  const char* profile;
  int empty_polls;
  std::uint64_t interval;
};

// The interval holds for the first few empty polls, then grows by 5 s for each further one up to a
// cap. Desktop starts after 3: five polls give 15 + 2 * 5 = 25 s, capped at 30. Constrained starts
// after 2: fourteen give 60 + 12 * 5 = 120 s, its cap.
TEST(PollScheduler, ActiveFolderGrowsWithEmptyPolls) {
  const EmptyPollCase cases[] = {
      {"desktop", 0, 15},     {"desktop", 1, 15},      {"desktop", 3, 15},      {"desktop", 4, 20},
      {"desktop", 5, 25},     {"desktop", 6, 30},      {"desktop", 40, 30},     {"constrained", 2, 60},
      {"constrained", 3, 65}, {"constrained", 14, 120}, {"constrained", 90, 120},
  };
  for (const auto& c : cases) {
    Fixture f(std::string(c.profile) == "desktop" ? kDesktop : kConstrained);
    f.monitor_active_inbox();
    f.empty_polls(c.empty_polls);
    EXPECT_EQ(f.inbox_interval(), c.interval) << c.profile << " after " << c.empty_polls;
  }
}

TEST(PollScheduler, FastRampAfterChange) {
  Fixture f(kConstrained);
  f.monitor_active_inbox();
  f.empty_polls(20);
  f.scheduler.record_sync_result(folder("INBOX"), true);
  const auto& state = f.scheduler.folders().at(storage_key(folder("INBOX")));
  EXPECT_EQ(state.consecutive_empty_polls, 0u);
  EXPECT_EQ(state.fast_polls_remaining, 2u);
  EXPECT_EQ(f.inbox_interval(), 45u);
  // Two fast polls were granted. The first empty one leaves one, so 45 s still applies; the second
  // uses it up and the base of 60 s returns. The third exceeds the limit of 2 empty polls and adds
  // 5 s.
  const std::uint64_t after_empty[] = {45, 60, 65};
  for (auto expected : after_empty) {
    f.empty_polls(1);
    EXPECT_EQ(f.inbox_interval(), expected);
  }
}

TEST(PollScheduler, BackgroundFoldersUseBackgroundInterval) {
  for (const auto* s : {&kDesktop, &kConstrained}) {
    Fixture f(*s);
    f.monitor_active_inbox();
    const auto& sent = f.scheduler.folders().at(storage_key(folder("Sent")));
    // A change in a background folder grants no faster polling, unlike one in the active folder.
    f.scheduler.record_sync_result(folder("Sent"), true);
    EXPECT_EQ(f.scheduler.interval_secs(sent), s->background_interval_secs);
  }
}

struct IdleCase {
  const char* profile;
  std::int64_t idle;
  std::uint64_t interval;
};

// The ramp starts one second past the idle limit and rises in a straight line from 300 s to 900 s,
// which it reaches at 900 s of idle time. Constrained starts at 180 s, so 540 s idle gives 300 +
// 360 * 600 / 720 = 600 s.
TEST(PollScheduler, IdleRamp) {
  const IdleCase cases[] = {
      {"desktop", 300, 15},     {"desktop", 301, 301},     {"desktop", 600, 600},     {"desktop", 900, 900},
      {"desktop", 5000, 900},   {"constrained", 180, 60},  {"constrained", 181, 300}, {"constrained", 540, 600},
      {"constrained", 900, 900}, {"constrained", 9000, 900},
  };
  for (const auto& c : cases) {
    Fixture f(std::string(c.profile) == "desktop" ? kDesktop : kConstrained);
    f.monitor_active_inbox();
    f.clock.advance(c.idle);
    EXPECT_EQ(f.inbox_interval(), c.interval) << c.profile << " idle " << c.idle;
    // Background folders follow the idle ramp too.
    if (c.interval >= 300) {
      EXPECT_EQ(f.scheduler.interval_secs(f.scheduler.folders().at(storage_key(folder("Sent")))), c.interval);
    }
  }
  Fixture f(kDesktop);
  f.monitor_active_inbox();
  f.clock.advance(2000);
  f.scheduler.record_user_activity();
  EXPECT_EQ(f.inbox_interval(), 15u);
}

// With the end of the ramp at 200 s and its start at 300 s there is no span to interpolate over,
// so the lower bound of 300 s is the answer.
TEST(PollScheduler, IdleRampWithoutRangeAnswersMinimum) {
  MailDeltaPollSettings s = kDesktop;
  s.idle_max_interval_secs = 200;  // not above idle_after
  Fixture f(s);
  f.monitor_active_inbox();
  f.clock.advance(400);
  EXPECT_EQ(f.inbox_interval(), 300u);
}

// Without folders the background interval of 120 s is returned. A base of 1 s is raised to the
// floor of 5 s, so a tiny setting cannot cause constant polling.
TEST(PollScheduler, NextPollInterval) {
  Fixture none(kDesktop);
  EXPECT_EQ(none.scheduler.next_poll_interval_secs(), 120u);
  Fixture f(kDesktop);
  f.monitor_active_inbox();
  EXPECT_EQ(f.scheduler.next_poll_interval_secs(), 15u);
  MailDeltaPollSettings tiny = kDesktop;
  tiny.base_interval_secs = 1;
  Fixture t(tiny);
  t.monitor_active_inbox();
  EXPECT_EQ(t.scheduler.next_poll_interval_secs(), 5u);
}

TEST(PollScheduler, ThrottleOverridesIntervalsWithoutFloor) {
  Fixture f(kDesktop);
  f.monitor_active_inbox();
  f.scheduler.record_sync_result(folder("INBOX"), false);
  f.scheduler.record_sync_result(folder("Sent"), false);
  f.scheduler.record_throttle(5);  // raised to 30
  // Three of the 30 s remain, and the answer goes below the usual 5 s floor. The remaining time
  // replaces the interval of each folder, so Sent, last synced 27 s ago, counts as due although
  // its own interval is 120 s.
  f.clock.advance(27);
  EXPECT_EQ(f.scheduler.next_poll_interval_secs(), 3u);
  EXPECT_EQ(f.inbox_interval(), 3u);
  EXPECT_EQ(f.scheduler.folders_due_for_sync().size(), 2u);
  f.clock.advance(3);  // throttle over: normal rules again
  EXPECT_EQ(f.scheduler.next_poll_interval_secs(), 15u);
}

TEST(PollScheduler, DueFoldersActiveFirstThenByKey) {
  Fixture f(kDesktop);
  // Keys compare by character code, so capitals come first: INBOX, Z, b. The active folder "a"
  // leads regardless of its key.
  f.scheduler.set_monitored_folders({folder("b"), folder("Z"), folder("a"), folder("INBOX")}, folder("a"));
  f.scheduler.set_active_folder(folder("a"));
  auto due = f.scheduler.folders_due_for_sync();
  ASSERT_EQ(due.size(), 4u);
  EXPECT_EQ(due[0], folder("a"));
  EXPECT_EQ(due[1], folder("INBOX"));
  EXPECT_EQ(due[2], folder("Z"));
  EXPECT_EQ(due[3], folder("b"));

  for (const auto& d : due) f.scheduler.record_sync_result(d, false);
  EXPECT_TRUE(f.scheduler.folders_due_for_sync().empty());
  // Only the active folder has a 15 s interval. The background folders follow at 120 s, reached by
  // the next advance.
  f.clock.advance(15);
  EXPECT_EQ(f.scheduler.folders_due_for_sync(), std::vector<MailboxId>{folder("a")});
  f.clock.advance(105);
  EXPECT_EQ(f.scheduler.folders_due_for_sync().size(), 4u);
}

// Updating the set keeps the state of folders that stay, drops those no longer listed, and adds
// new ones as due at once. A result for an unmonitored folder must not create an entry.
TEST(PollScheduler, MonitoredFoldersKeepStateAcrossUpdates) {
  Fixture f(kDesktop);
  f.monitor_active_inbox();
  f.empty_polls(5);
  f.scheduler.set_monitored_folders({folder("INBOX"), folder("Archive")}, folder("INBOX"));
  const auto& inbox = f.scheduler.folders().at(storage_key(folder("INBOX")));
  EXPECT_EQ(inbox.consecutive_empty_polls, 5u);
  EXPECT_EQ(f.scheduler.folders().count(storage_key(folder("Sent"))), 0u);
  const auto& archive = f.scheduler.folders().at(storage_key(folder("Archive")));
  EXPECT_TRUE(archive.is_background);
  auto due = f.scheduler.folders_due_for_sync();
  EXPECT_NE(std::find(due.begin(), due.end(), folder("Archive")), due.end());
  // Not monitored: ignored.
  f.scheduler.record_sync_result(folder("Other"), true);
  EXPECT_EQ(f.scheduler.folders().size(), 2u);
}

struct RefreshCase {
  FolderRefreshTrigger trigger;
  bool force;
  bool on_battery;
  std::int64_t since_mark;  // -1: never marked
  bool expected;
};

// Without force, only background polls look at the age of the last refresh: 1200 s plugged in,
// 1800 s on battery, with the limit itself already due. A push refreshes only when forced; the
// other triggers always do.
TEST(FolderRefreshPolicy, Table) {
  using T = FolderRefreshTrigger;
  const RefreshCase cases[] = {
      {T::backgroundPoll, false, false, -1, true},      {T::backgroundPoll, false, false, 0, false},
      {T::backgroundPoll, false, false, 1199, false},   {T::backgroundPoll, false, false, 1200, true},
      {T::backgroundPoll, false, true, 1200, false},    {T::backgroundPoll, false, true, 1800, true},
      {T::pushNotification, false, false, -1, false},   {T::pushNotification, true, false, 0, true},
      {T::launch, false, false, 0, true},               {T::userRefresh, false, false, 0, true},
      {T::networkRestore, false, false, 0, true},       {T::foreground, false, false, 0, true},
  };
  for (const auto& c : cases) {
    TestClock clock;
    FolderRefreshPolicy policy(c.on_battery, clock.clock());
    if (c.since_mark >= 0) {
      policy.mark_refreshed(account());
      clock.advance(c.since_mark);
    }
    EXPECT_EQ(policy.should_refresh_folders(account(), c.trigger, c.force), c.expected)
        << static_cast<int>(c.trigger) << " since " << c.since_mark;
  }
}

// Values under 60 s are raised to 60, while larger ones are taken as given.
TEST(FolderRefreshPolicy, BackgroundIntervalHasFloor) {
  TestClock clock;
  FolderRefreshPolicy policy(false, clock.clock());
  policy.set_background_interval_secs(10);
  EXPECT_EQ(policy.refresh_interval_secs(), 60u);
  policy.set_background_interval_secs(3600);
  EXPECT_EQ(policy.refresh_interval_secs(), 3600u);
}

}  // namespace
}  // namespace tovrin_sync
