// The account display schedule on a fixed clock: work hours, automatic replies, muting, the
// show-anyway choice, the help texts, what a pass announces and the stored forms.
#include "tovrin_app_accounts/display_schedule.hpp"
#include "wait_until.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

namespace tovrin_app {
namespace {

OutOfOfficeSettings replies(bool enabled, const std::string& internalMessage = {}) {
  OutOfOfficeSettings s;
  s.isEnabled = enabled;
  s.internalMessage = internalMessage;
  return s;
}

// 2026-12-14 is a Monday.
QDateTime utc(int day, int hour, int minute) {
  return QDateTime(QDate(2026, 12, day), QTime(hour, minute), QTimeZone::utc());
}

Account account(ProviderType type) {
  Account a;
  a.id = AccountID(Uuid::random());
  a.displayName = "Work";
  a.emailAddress = "me@example.test";
  a.providerType = type;
  return a;
}

class ScheduleTest : public ::testing::Test {
 protected:
  ScheduleTest() : prefs(dir.filePath(QStringLiteral("TovrinMail.json"))), schedule(prefs, choices) {
    schedule.setTimeZone(QTimeZone::utc());
    schedule.setClock([this] { return clock; });
    schedule.setOutOfOfficeSupport([](const Account& a) { return a.providerType != ProviderType::imapSmtp; });
    schedule.setAccounts({graph, imap});
  }
  QTemporaryDir dir;
  Preferences prefs;
  // The model's account state: the toggle's choices live there.
  AccountState choices;
  AccountDisplaySchedule schedule;
  Account graph = account(ProviderType::microsoftGraph);
  Account imap = account(ProviderType::imapSmtp);
  QDateTime clock = utc(14, 12, 0);
};

TEST_F(ScheduleTest, HiddenOutsideWorkHoursStartInclusiveEndExclusive) {
  schedule.setAccountWorkHours(graph.id, AccountWorkHoursSettings(8, 18, {2, 3, 4, 5, 6}, true, false));
  const struct {
    QDateTime at;
    bool hidden;
  } cases[] = {{utc(14, 7, 59), true},
               {utc(14, 8, 0), false},
               {utc(14, 17, 59), false},
               {utc(14, 18, 0), true},
               {utc(19, 12, 0), true} /* Saturday */};
  for (const auto& c : cases) {
    EXPECT_EQ(schedule.isAccountHiddenOutsideWorkHours(graph.id, c.at), c.hidden) << c.at.toString().toStdString();
    EXPECT_EQ(schedule.isAccountAutomaticallyHiddenFromDisplay(graph.id, c.at), c.hidden);
    EXPECT_FALSE(schedule.isMutingRemindersForAccount(graph.id, c.at));  // work hours never mute
  }
  // Without stored settings an account is never hidden.
  EXPECT_FALSE(schedule.isAccountAutomaticallyHiddenFromDisplay(imap.id, utc(19, 3, 0)));
}

TEST_F(ScheduleTest, AutomaticRepliesHideAndMuteOnlyWhenAskedAndWhileActive) {
  OutOfOfficeSettings away;
  away.isEnabled = true;
  away.startsAt =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15));
  schedule.recordOutOfOfficeDisplayCache(graph.id, away);
  schedule.recordOutOfOfficeDisplayCache(imap.id, replies(true));

  EXPECT_FALSE(schedule.isAccountOutOfOfficeActive(graph.id, utc(14, 12, 0)));  // starts tomorrow
  EXPECT_TRUE(schedule.isAccountOutOfOfficeActive(graph.id, utc(15, 0, 0)));
  EXPECT_FALSE(schedule.isAccountOutOfOfficeActive(imap.id, utc(15, 0, 0)));  // IMAP: never
  // Active, but the account does not ask to hide: shown and not muted.
  EXPECT_FALSE(schedule.isAccountAutomaticallyHiddenFromDisplay(graph.id, utc(15, 12, 0)));
  EXPECT_FALSE(schedule.isMutingRemindersForAccount(graph.id, utc(15, 12, 0)));

  QSignalSpy muting(&schedule, &AccountDisplaySchedule::reminderMutingChanged);
  clock = utc(15, 20, 0);
  schedule.setAccountWorkHours(graph.id, AccountWorkHoursSettings(8, 18, {2, 3, 4, 5, 6}, true, true));
  EXPECT_TRUE(schedule.isMutingRemindersForAccount(graph.id, clock));
  EXPECT_GE(muting.count(), 1);
  // Outside work hours and away: the away text wins.
  EXPECT_EQ(schedule.accountUnifiedDisplayToggleHelp(graph.id),
            QStringLiteral("Hidden from consolidated folders while out of office is active. Turn on to show anyway."));
}

TEST_F(ScheduleTest, ShowAnywayLastsWhileHiddenAndThePassAnnouncesInclusionChanges) {
  schedule.setAccountWorkHours(graph.id, AccountWorkHoursSettings(8, 18, {2, 3, 4, 5, 6}, true, false));
  QSignalSpy inclusion(&schedule, &AccountDisplaySchedule::unifiedInclusionChanged);
  clock = utc(14, 19, 0);
  schedule.reconcileAccountDisplayScheduleIfNeeded(true);
  EXPECT_EQ(inclusion.count(), 1);  // left the unified folders at 18:00
  EXPECT_FALSE(schedule.isAccountIncludedInUnifiedFolders(graph.id));
  EXPECT_EQ(schedule.accountUnifiedDisplayToggleHelp(graph.id),
            QStringLiteral("Hidden from consolidated folders outside this account\u2019s work hours. Turn on to "
                           "show anyway."));

  choices.setAccountDisplayShowDespiteScheduleAccountIds({graph.id});  // "show anyway", as the toggle writes it
  EXPECT_TRUE(schedule.isAccountIncludedInUnifiedFolders(graph.id));
  clock = utc(15, 9, 0);  // work hours again: the choice is no longer needed and goes
  schedule.reconcileAccountDisplayScheduleIfNeeded(true);
  EXPECT_TRUE(choices.accountDisplayShowDespiteScheduleAccountIds().empty());
  clock = utc(15, 19, 0);
  schedule.reconcileAccountDisplayScheduleIfNeeded(true);
  EXPECT_FALSE(schedule.isAccountIncludedInUnifiedFolders(graph.id));
  EXPECT_EQ(schedule.accountDisplayScheduleTick(), clock);

  choices.setUnifiedMailboxExcludedAccountIds({imap.id});
  EXPECT_FALSE(schedule.isAccountIncludedInUnifiedFolders(imap.id));
  EXPECT_EQ(schedule.accountUnifiedDisplayToggleHelp(imap.id),
            QStringLiteral("Include this account in consolidated Inbox, Sent, Drafts, \u2026"));
}

// The schedule keeps work hours through the one store of them: each reads what the other wrote.
TEST_F(ScheduleTest, WorkHoursGoThroughTheOneStore) {
  const QUuid graphId = QUuid::fromString(QString::fromStdString(graph.id.uuidString()));
  const AccountWorkHoursSettings written(9, 17, {2, 4}, true, false);
  AccountWorkHoursStore::save(written, graphId, prefs);
  schedule.loadFromDefaults();
  EXPECT_EQ(schedule.accountWorkHours(graph.id), written);
  const AccountWorkHoursSettings changed(7, 15, {3}, false, true);
  schedule.setAccountWorkHours(graph.id, changed);
  const auto stored = AccountWorkHoursStore::loadAll({graphId}, prefs);
  ASSERT_TRUE(stored.contains(graphId));
  EXPECT_EQ(*stored.find(graphId), changed);
}

TEST_F(ScheduleTest, WorkHoursAndTheRepliesCacheSurviveARestartAndStaleAccountsGo) {
  schedule.setAccountWorkHours(graph.id, AccountWorkHoursSettings(23, 5, {7, 1, 7}, true, true));
  OutOfOfficeSettings away = replies(true, "Back soon");
  away.endsAt = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::sys_days(std::chrono::year(2027) / 1 / 4) + std::chrono::hours(9));
  schedule.recordOutOfOfficeDisplayCache(graph.id, away);

  AccountDisplaySchedule again(prefs, choices);
  again.setAccounts({graph, imap});
  again.loadFromDefaults();
  const auto hours = again.accountWorkHours(graph.id);
  EXPECT_EQ(hours.startHour(), 22);
  EXPECT_EQ(hours.endHour(), 23);
  EXPECT_EQ(hours.workDays(), (std::vector<int>{1, 7}));
  ASSERT_EQ(again.outOfOfficeCache().count(graph.id), 1u);
  EXPECT_EQ(again.outOfOfficeCache().at(graph.id), away);

  // Unreadable stored data leaves what is in memory.
  prefs.setValue(QString::fromLatin1(AccountDisplaySchedule::kOutOfOfficeCacheKey), QByteArray("{not json"));
  again.loadFromDefaults();
  EXPECT_EQ(again.outOfOfficeCache().count(graph.id), 1u);

  again.setAccounts({imap});
  again.pruneStaleAccounts();
  EXPECT_TRUE(again.outOfOfficeCache().empty());
  EXPECT_EQ(again.accountWorkHours(graph.id), AccountWorkHoursSettings::defaults(8, 18));
}

TEST_F(ScheduleTest, RefreshFromTheServersKeepsAnAnswerlessAccountsEntry) {
  OutOfOfficeSettings cached = replies(true, "old");
  schedule.recordOutOfOfficeDisplayCache(graph.id, cached);
  Account other = account(ProviderType::gmail);
  schedule.setAccounts({graph, imap, other});
  std::vector<std::string> asked;
  schedule.setFetch([&](const Account& a) {
    asked.push_back(a.displayName + (a.id == graph.id ? ":graph" : ":other"));
    QPromise<std::optional<OutOfOfficeSettings>> p;
    p.start();
    p.addResult(a.id == graph.id ? std::nullopt : std::optional(replies(false, "new")));
    p.finish();
    return p.future();
  });
  auto done = schedule.refreshOutOfOfficeDisplayCacheFromNetwork();
  app_test::settleOrAbort(done);
  EXPECT_EQ(asked, (std::vector<std::string>{"Work:graph", "Work:other"}));  // IMAP is never asked
  EXPECT_EQ(schedule.outOfOfficeCache().at(graph.id), cached);
  EXPECT_EQ(schedule.outOfOfficeCache().at(other.id).internalMessage, "new");
}

TEST_F(ScheduleTest, FilterTitlesAndMatches) {
  EXPECT_EQ(schedule.accountFilterPickerTitle({}, QStringLiteral("All accounts")), QStringLiteral("All accounts"));
  EXPECT_EQ(schedule.accountFilterPickerTitle({graph.id}, {}), QStringLiteral("Work"));
  EXPECT_EQ(schedule.accountFilterPickerTitle({graph.id, imap.id}, {}), QStringLiteral("2 accounts"));
  EXPECT_EQ(schedule.accountFilterPickerTitle({AccountID(Uuid::random())}, {}), QStringLiteral("1 accounts"));
  EXPECT_EQ(schedule.accountIdsMatchingFilter({}), (std::vector<AccountID>{graph.id, imap.id}));
  EXPECT_EQ(schedule.accountIdsMatchingFilter({imap.id, AccountID(Uuid::random())}), std::vector<AccountID>{imap.id});
}

}  // namespace
}  // namespace tovrin_app
