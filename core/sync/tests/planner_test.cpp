/*
 * Checks which sync work MailSyncOrchestrator plans, in what order, and how soon it wants to be
 * asked again. The helpers build a configuration snapshot; a test adjusts a few fields, hands it
 * to configure and compares the plans that follow. Time comes from a TestClock moved by hand, so
 * intervals of many minutes are covered without waiting. Recorded sync results, user activity and
 * clock advances all shift the schedule, so the order of these calls inside a test matters. A
 * changed snapshot takes effect only when it is passed to configure again.
 */
#include <gtest/gtest.h>

#include "test_clock.hpp"
#include "tovrin_sync/mail_sync_orchestrator.hpp"

namespace tovrin_sync {
namespace {

using testing::TestClock;

// The number is zero-padded to eight digits, so account ids sort as text in the order of n:
// acct(1) begins with 00000001, acct(9) with 00000009. The ordering tests rely on this. The text
// has 36 characters plus the terminator, which fits the buffer. Keep n between 0 and 99999999, or
// the first group is no longer eight digits and the text is not a UUID.
AccountId acct(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", n);
  return *account_from_text(text);
}

// The id is also used as the display name, and the role is set independently of both: the folder
// called Junk has the role spam.
Mailbox mailbox(const AccountId& a, const std::string& id, MailboxRole role) {
  Mailbox m;
  m.id = MailboxId{a, id};
  m.account_id = a;
  m.provider_mailbox_id = id;
  m.name = id;
  m.role = role;
  return m;
}

// Eight folders with eight different roles. Outbox and Projects are there to be left out: a full
// launch plans the other six, and takes one of these two only when its role is the unified one.
// Adding or removing a folder here can change the expected counts 7 and 6 in the tests below.
void add_standard_folders(OrchestratorConfigureSnapshot& s, const AccountId& a) {
  s.mailboxes.push_back(mailbox(a, "INBOX", MailboxRole::inbox));
  s.mailboxes.push_back(mailbox(a, "Sent", MailboxRole::sent));
  s.mailboxes.push_back(mailbox(a, "Drafts", MailboxRole::drafts));
  s.mailboxes.push_back(mailbox(a, "Trash", MailboxRole::trash));
  s.mailboxes.push_back(mailbox(a, "Archive", MailboxRole::archive));
  s.mailboxes.push_back(mailbox(a, "Junk", MailboxRole::spam));
  s.mailboxes.push_back(mailbox(a, "Outbox", MailboxRole::outbox));
  s.mailboxes.push_back(mailbox(a, "Projects", MailboxRole::custom));
}

// Accounts keep the order given, so a test can adjust them by index. Power profile and platform
// stay at the snapshot type's defaults; tests that leave them alone expect the 15 s polling that
// the interval table lists for plugged-in macOS.
OrchestratorConfigureSnapshot snapshot_with(std::vector<std::pair<AccountId, ProviderType>> accounts) {
  OrchestratorConfigureSnapshot s;
  for (auto& [a, type] : accounts) {
    s.accounts.push_back(AccountSnapshot{a, type, true, std::nullopt});
    add_standard_folders(s, a);
  }
  s.unified_role = MailboxRole::inbox;
  return s;
}

// Keeps the order of the plan, so comparing the result checks sorting as well as content. Folder
// list work shows up under the id "__folder_refresh__". The account is dropped, so this suits
// plans for a single account.
std::vector<std::string> folders_of(const SyncTickResult& r) {
  std::vector<std::string> out;
  for (const auto& item : r.work) out.push_back(item.mailbox_id.provider_mailbox_id);
  return out;
}

// Each test builds its own instance, and table tests build one per row, so no schedule carries
// over from one case to the next.
struct Planner {
  TestClock clock;
  // Built from the clock, so it has to stay declared after it: members are constructed in
  // declaration order and destroyed in reverse.
  MailSyncOrchestrator planner{clock.clock()};
};

// Before the first configure, the planning calls return no work, a reason and the fallback
// interval of 120 s. A push notification is the exception: it names its own target, so it is
// planned without any configuration.
TEST(Planner, UnconfiguredAnswers) {
  Planner p;
  auto check = [](const SyncTickResult& r) {
    EXPECT_TRUE(r.work.empty());
    EXPECT_EQ(r.next_interval_secs, 120u);
    EXPECT_EQ(r.skipped_reason, std::optional<std::string>("not configured"));
  };
  check(p.planner.plan_launch_sync(false));
  check(p.planner.plan_launch_message_sync(true));
  check(p.planner.plan_user_refresh());
  check(p.planner.plan_user_refresh_message_sync());
  check(p.planner.plan_background_tick());
  check(p.planner.plan_deferred_roles_sync({MailboxRole::sent}));
  // The account and the mailbox's owner differ on purpose: both come back unchanged in the work
  // item, so the planner neither compares nor corrects them.
  auto push = p.planner.plan_push_notification(acct(1), MailboxId{acct(2), "INBOX"});
  ASSERT_EQ(push.work.size(), 1u);
  EXPECT_EQ(push.work[0], (SyncWorkItem{acct(1), MailboxId{acct(2), "INBOX"}, false, SyncTrigger::pushNotification}));
  EXPECT_EQ(push.next_interval_secs, 120u);
  EXPECT_FALSE(push.skipped_reason);
}

// One row of the interval table: the configuration, and the next interval the background tick
// should then announce.
struct IntervalCase {
  PowerProfile power;
  PlatformPolicy platform;
  bool with_folders;
  // When false, the snapshot selects an account but no mailbox. The folders are then polled at the
  // background rate instead of the active one.
  bool active_folder;
  std::uint64_t expected;
};

TEST(Planner, NextIntervalAfterConfigure) {
  using P = PowerProfile;
  using L = PlatformPolicy;
  // With an active folder only plugged-in macOS gets 15 s; battery power or iOS gives 60 s.
  // Without any folders the platform no longer matters: plugged in answers 120 s on both
  // platforms, battery 300 s on both.
  const IntervalCase cases[] = {
      {P::pluggedIn, L::macOs, true, true, 15},   {P::pluggedIn, L::macOs, true, false, 120},
      {P::onBattery, L::macOs, true, true, 60},   {P::onBattery, L::macOs, true, false, 300},
      {P::pluggedIn, L::ios, true, true, 60},     {P::pluggedIn, L::macOs, false, false, 120},
      {P::pluggedIn, L::ios, false, false, 120},  {P::onBattery, L::macOs, false, false, 300},
      {P::onBattery, L::ios, false, false, 300},
  };
  for (const auto& c : cases) {
    Planner p;
    auto s = snapshot_with({{acct(1), ProviderType::imapSmtp}});
    // The account itself stays configured, so these rows test an account with nothing to poll, not
    // an unconfigured planner.
    if (!c.with_folders) s.mailboxes.clear();
    s.power_profile = c.power;
    s.platform = c.platform;
    s.unified_role = MailboxRole::sent;
    if (!c.active_folder) s.selected_account_id = acct(1);  // selected account without a folder: no active one
    p.planner.configure(s);
    auto r = p.planner.plan_background_tick();
    EXPECT_EQ(r.next_interval_secs, c.expected)
        << static_cast<int>(c.power) << static_cast<int>(c.platform) << c.with_folders << c.active_folder;
  }
}

// An account left out of the unified folders is left out of their lists, not out of new mail:
// its inbox is polled whatever is shown, and it gets no other folder's work and no folder list.
TEST(Planner, AccountsOutsideUnifiedKeepTheirInboxPolled) {
  // Three views: the unified inbox, another unified folder, and no unified view at all. The
  // expectations for account 1 are the same in each.
  for (const auto unified : {std::optional<MailboxRole>(MailboxRole::inbox), std::optional<MailboxRole>(MailboxRole::sent),
                             std::optional<MailboxRole>()}) {
    Planner p;
    auto s = snapshot_with({{acct(1), ProviderType::gmail}, {acct(2), ProviderType::imapSmtp}});
    s.accounts[0].included_in_unified = false;
    s.unified_role = unified;
    if (!unified) {
      // Its own inbox is shown.
      s.selected_account_id = acct(1);
      s.selected_mailbox_id = MailboxId{acct(1), "INBOX"};
    }
    p.planner.configure(s);
    // Collects every item of account 1, not just inboxes. A folder list refresh or another folder
    // would appear as an extra entry and fail the comparison.
    const auto inboxes_of = [](const SyncTickResult& r) {
      std::vector<std::pair<AccountId, std::string>> out;
      for (const auto& item : r.work)
        if (item.account_id == acct(1)) out.emplace_back(item.account_id, item.mailbox_id.provider_mailbox_id);
      return out;
    };
    const std::vector<std::pair<AccountId, std::string>> inbox_only{{acct(1), "INBOX"}};
    EXPECT_EQ(inboxes_of(p.planner.plan_launch_sync(false)), inbox_only);
    EXPECT_EQ(inboxes_of(p.planner.plan_user_refresh()), inbox_only);
    EXPECT_EQ(inboxes_of(p.planner.plan_background_tick()), inbox_only);
    // Inbox is not among the roles asked for, so even the inbox exception adds nothing for the
    // account left out.
    EXPECT_EQ(inboxes_of(p.planner.plan_deferred_roles_sync({MailboxRole::sent, MailboxRole::trash})),
              (std::vector<std::pair<AccountId, std::string>>{}));
    // The account that is included keeps its folder list and every folder's work.
    const auto launch = p.planner.plan_launch_sync(false);
    // Seven items: the folder list refresh plus Archive, Drafts, INBOX, Junk, Sent and Trash.
    // Outbox and Projects are not part of a launch in any of the three views.
    EXPECT_EQ(std::count_if(launch.work.begin(), launch.work.end(),
                            [](const SyncWorkItem& item) { return item.account_id == acct(2); }),
              7);
  }
  // The same rule when the account left out is the only one. The plan must not come back empty,
  // and the interval must be the active 15 s rather than the 120 s for background folders.
  Planner p;
  auto s = snapshot_with({{acct(1), ProviderType::gmail}});
  s.accounts[0].included_in_unified = false;
  p.planner.configure(s);
  EXPECT_EQ(folders_of(p.planner.plan_launch_sync(false)), (std::vector<std::string>{"INBOX"}));
  EXPECT_EQ(folders_of(p.planner.plan_user_refresh()), (std::vector<std::string>{"INBOX"}));
  EXPECT_EQ(p.planner.plan_background_tick().next_interval_secs, 15u);
}

// One row of the launch table: the unified role, whether the remaining roles are deferred, and the
// exact plan expected.
struct LaunchRolesCase {
  std::optional<MailboxRole> unified;
  // When true, the launch plans just the inbox and the unified role; the other roles are left for
  // plan_deferred_roles_sync.
  bool defer;
  std::vector<std::string> folders;  // one account, sorted by storage key after the folder list
};

// A full launch covers six standard roles and adds the unified role if it is not one of them, as
// the outbox row shows. A deferred launch covers the inbox and the unified role, which collapse
// into one item when both are the inbox.
TEST(Planner, LaunchPlanRoles) {
  using R = MailboxRole;
  const LaunchRolesCase cases[] = {
      {R::sent, false, {"__folder_refresh__", "Archive", "Drafts", "INBOX", "Junk", "Sent", "Trash"}},
      {R::sent, true, {"__folder_refresh__", "INBOX", "Sent"}},
      {R::inbox, true, {"__folder_refresh__", "INBOX"}},
      {std::nullopt, true, {"__folder_refresh__", "INBOX"}},
      {R::outbox, false, {"__folder_refresh__", "Archive", "Drafts", "INBOX", "Junk", "Outbox", "Sent", "Trash"}},
      {R::custom, true, {"__folder_refresh__", "INBOX", "Projects"}},
  };
  for (const auto& c : cases) {
    Planner p;
    auto s = snapshot_with({{acct(1), ProviderType::imapSmtp}});
    s.unified_role = c.unified;
    p.planner.configure(s);
    auto r = p.planner.plan_launch_sync(c.defer);
    EXPECT_EQ(folders_of(r), c.folders);
    EXPECT_FALSE(r.skipped_reason);
    for (const auto& item : r.work) {
      EXPECT_EQ(item.trigger, SyncTrigger::launch);
      // The marker id and the flag must agree in both directions: a real folder never carries the
      // refresh flag, and the marker always does.
      EXPECT_EQ(item.refresh_folders, item.mailbox_id.provider_mailbox_id == "__folder_refresh__");
      EXPECT_EQ(item.account_id, item.mailbox_id.account_id);
    }
    auto messages_only = p.planner.plan_launch_message_sync(c.defer);
    auto expected = c.folders;
    // Relies on each row listing the folder refresh first. What remains is the message-only plan,
    // in the same order.
    expected.erase(expected.begin());
    EXPECT_EQ(folders_of(messages_only), expected);
  }
}

// User refresh and background tick choose the same folders, the unified role plus the inbox, or
// the inbox alone when no role is set. They differ in the trigger, and only the user refresh also
// asks for the folder list.
TEST(Planner, UserRefreshAndBackgroundUseUnifiedRoleOrInbox) {
  Planner p;
  auto s = snapshot_with({{acct(1), ProviderType::exchangeEws}});
  s.unified_role.reset();
  // The only Exchange account is streaming, which would make the tick skip if a unified inbox were
  // shown. It sets up the check on the tick further down.
  s.streaming_active_account_ids = {acct(1)};
  p.planner.configure(s);
  auto refresh = p.planner.plan_user_refresh();
  EXPECT_EQ(folders_of(refresh), (std::vector<std::string>{"__folder_refresh__", "INBOX"}));
  EXPECT_EQ(refresh.work[0].trigger, SyncTrigger::userRefresh);
  EXPECT_EQ(folders_of(p.planner.plan_user_refresh_message_sync()), std::vector<std::string>{"INBOX"});
  // Without a unified role the streaming check never applies.
  auto tick = p.planner.plan_background_tick();
  EXPECT_FALSE(tick.skipped_reason);
  EXPECT_EQ(folders_of(tick), std::vector<std::string>{"INBOX"});
  EXPECT_EQ(tick.work[0].trigger, SyncTrigger::backgroundPoll);

  // Another unified folder shown: its folders, and the inboxes too, so new mail is fetched
  // whatever is shown.
  const std::pair<MailboxRole, std::vector<std::string>> shown[] = {
      {MailboxRole::drafts, {"Drafts", "INBOX"}},
      {MailboxRole::sent, {"INBOX", "Sent"}},
      {MailboxRole::inbox, {"INBOX"}},
  };
  for (const auto& [role, folders] : shown) {
    Planner q;
    auto t = snapshot_with({{acct(1), ProviderType::imapSmtp}});
    t.unified_role = role;
    q.planner.configure(t);
    EXPECT_EQ(folders_of(q.planner.plan_user_refresh_message_sync()), folders) << static_cast<int>(role);
    EXPECT_EQ(folders_of(q.planner.plan_background_tick()), folders) << static_cast<int>(role);
  }
}

// One row of the launch skip table. The first four fields are the inputs; dropped says whether the
// inbox is left out of the launch plan.
struct SkipCase {
  PlatformPolicy platform;
  bool capable;
  // Together with has_token this tells whether the folder was synced before. Either one is enough:
  // 12 messages without a token counts, and so does a token with 0 messages.
  std::uint32_t local_count;
  bool has_token;
  bool dropped;
};

// A folder is dropped from launch when the platform is macOS, the Exchange account can stream, and
// the folder has earlier sync data. Each of the last three rows breaks one of these conditions and
// keeps the inbox. The folder list refresh stays in either case.
TEST(Planner, LaunchSkipForStreamingExchangeFolders) {
  using L = PlatformPolicy;
  const SkipCase cases[] = {
      {L::macOs, true, 0, true, true},   {L::macOs, true, 12, false, true}, {L::macOs, true, 0, false, false},
      {L::ios, true, 0, true, false},    {L::macOs, false, 5, true, false},
  };
  for (const auto& c : cases) {
    Planner p;
    auto s = snapshot_with({{acct(1), ProviderType::exchangeEws}});
    s.platform = c.platform;
    if (c.capable) s.streaming_capable_account_ids = {acct(1)};
    s.mailbox_launch_snapshots.push_back(MailboxLaunchSnapshot{MailboxId{acct(1), "INBOX"}, c.local_count, c.has_token});
    p.planner.configure(s);
    auto r = p.planner.plan_launch_sync(true);
    const std::vector<std::string> kept{"__folder_refresh__", "INBOX"};
    const std::vector<std::string> dropped{"__folder_refresh__"};
    EXPECT_EQ(folders_of(r), c.dropped ? dropped : kept) << static_cast<int>(c.platform) << c.capable;
    // Deferred roles apply the skip too; user refresh never does.
    EXPECT_EQ(p.planner.plan_deferred_roles_sync({MailboxRole::inbox}).work.size(), c.dropped ? 0u : 1u);
    EXPECT_EQ(p.planner.plan_user_refresh_message_sync().work.size(), 1u);
  }
}

// Work is grouped by host key first. Within one host and equal priority, folder list refreshes
// come before message work, which is why the two Exchange accounts interleave instead of each
// finishing its own items.
TEST(Planner, OrdersByHostKeyThenPriority) {
  Planner p;
  OrchestratorConfigureSnapshot s;
  // The numbers decide the order of accounts without a host: 00000001 sorts before 00000009, so
  // the IMAP account comes before Gmail, although Gmail is configured later than the first
  // Exchange account.
  const auto ews_b = acct(3), ews_a = acct(4), gmail = acct(9), imap = acct(1);
  s.accounts = {AccountSnapshot{imap, ProviderType::imapSmtp, true, std::nullopt},
                AccountSnapshot{ews_b, ProviderType::exchangeEws, true, std::string("mail.example.org")},
                AccountSnapshot{gmail, ProviderType::gmail, true, std::nullopt},
                AccountSnapshot{ews_a, ProviderType::exchangeEws, true, std::string("mail.example.org")}};
  for (const auto& a : {imap, ews_b, gmail, ews_a}) s.mailboxes.push_back(mailbox(a, "INBOX", MailboxRole::inbox));
  s.unified_role = MailboxRole::inbox;
  p.planner.configure(s);
  auto r = p.planner.plan_launch_sync(true);
  std::vector<std::pair<AccountId, bool>> got;
  for (const auto& item : r.work) got.emplace_back(item.account_id, item.refresh_folders);
  // Host keys: the two Exchange accounts share "mail.example.org"; the others use their UUID text,
  // which sorts before "m".
  const std::vector<std::pair<AccountId, bool>> expected{
      {imap, true}, {imap, false}, {gmail, true}, {gmail, false},
      {ews_b, true}, {ews_a, true}, {ews_b, false}, {ews_a, false}};
  EXPECT_EQ(got, expected);
}

// With one host shared by all accounts, the priority rank decides: Graph 0, Exchange 1, IMAP 2.
// The accounts are listed in the reverse order, so a plan that merely kept the configured order
// would fail.
TEST(Planner, PrioritySortsAcrossOneHost) {
  OrchestratorConfigureSnapshot s;
  s.accounts = {AccountSnapshot{acct(1), ProviderType::imapSmtp, true, std::string("h")},
                AccountSnapshot{acct(2), ProviderType::exchangeEws, true, std::string("h")},
                AccountSnapshot{acct(3), ProviderType::microsoftGraph, true, std::string("h")}};
  EXPECT_EQ(MailSyncOrchestrator::launch_priority_rank(s.accounts, acct(3)), 0);
  EXPECT_EQ(MailSyncOrchestrator::launch_priority_rank(s.accounts, acct(2)), 1);
  EXPECT_EQ(MailSyncOrchestrator::launch_priority_rank(s.accounts, acct(1)), 2);
  // An account that is not in the list gets the same rank as IMAP, the last one, rather than an
  // error.
  EXPECT_EQ(MailSyncOrchestrator::launch_priority_rank(s.accounts, acct(7)), 2);
  for (int i = 1; i <= 3; ++i) s.mailboxes.push_back(mailbox(acct(i), "INBOX", MailboxRole::inbox));
  s.unified_role = MailboxRole::inbox;
  Planner p;
  p.planner.configure(s);
  auto r = p.planner.plan_launch_sync(true);
  std::vector<std::pair<AccountId, bool>> got;
  for (const auto& item : r.work) got.emplace_back(item.account_id, item.refresh_folders);
  // Rank is compared before the refresh flag, so each account's folder list and inbox stay
  // together. Accounts of equal rank interleave instead, as in the previous test.
  const std::vector<std::pair<AccountId, bool>> expected{{acct(3), true}, {acct(3), false}, {acct(2), true},
                                                         {acct(2), false}, {acct(1), true}, {acct(1), false}};
  EXPECT_EQ(got, expected);
}

// The tick is skipped as a whole and the next one put off to 600 s. Only Exchange accounts count
// towards the condition: account 2 is IMAP and does not stream, yet its inbox gets no work in this
// tick either.
TEST(Planner, BackgroundTickSkipsWhenAllUnifiedExchangeAccountsStream) {
  Planner p;
  auto s = snapshot_with({{acct(1), ProviderType::exchangeEws}, {acct(2), ProviderType::imapSmtp}});
  s.streaming_active_account_ids = {acct(1)};
  p.planner.configure(s);
  auto r = p.planner.plan_background_tick();
  EXPECT_TRUE(r.work.empty());
  EXPECT_EQ(r.next_interval_secs, 600u);
  EXPECT_EQ(r.skipped_reason, std::optional<std::string>("all unified EWS accounts streaming"));

  // The streaming account stays in the snapshot, so the platform alone lifts the skip.
  s.platform = PlatformPolicy::ios;
  p.planner.configure(s);
  EXPECT_FALSE(p.planner.plan_background_tick().skipped_reason);

  s.platform = PlatformPolicy::macOs;
  // Back on macOS with no active stream: being an Exchange account is not enough for the skip.
  s.streaming_active_account_ids.clear();
  p.planner.configure(s);
  EXPECT_FALSE(p.planner.plan_background_tick().skipped_reason);
}

// Follows one inbox through the schedule: due when new, quiet after a result, fast after a change,
// slower after empty polls, and slowest when the user is idle.
TEST(Planner, BackgroundTickPlansOnlyDueFolders) {
  Planner p;
  auto s = snapshot_with({{acct(1), ProviderType::imapSmtp}});
  s.unified_role = MailboxRole::inbox;
  p.planner.configure(s);
  const MailboxId inbox{acct(1), "INBOX"};

  auto first = p.planner.plan_background_tick();
  EXPECT_EQ(folders_of(first), std::vector<std::string>{"INBOX"});
  // A result, even an empty one, restarts the folder's wait. Without it the inbox would still
  // count as never synced and stay due.
  p.planner.record_sync_result(inbox, SyncOutcome{});
  EXPECT_TRUE(p.planner.plan_background_tick().work.empty());
  EXPECT_EQ(p.planner.plan_background_tick().next_interval_secs, 15u);

  // Fast ramp: a change grants fast polls at 15 s, then empty polls grow the interval.
  SyncOutcome changed;
  changed.had_changes = true;
  p.planner.record_sync_result(inbox, changed);
  // One second short of the 15 s interval; the next advance reaches it exactly, which is enough to
  // be due.
  p.clock.advance(14);
  EXPECT_TRUE(p.planner.plan_background_tick().work.empty());
  p.clock.advance(1);
  EXPECT_EQ(p.planner.plan_background_tick().work.size(), 1u);
  // The results are recorded without moving the clock: growth depends on the number of empty
  // polls, not on elapsed time. Growth starts after the third, so five give 15 + 2 * 5 = 25 s.
  for (int i = 0; i < 5; ++i) p.planner.record_sync_result(inbox, SyncOutcome{});
  EXPECT_EQ(p.planner.plan_background_tick().next_interval_secs, 25u);

  // Idle ramp: 10 minutes without user activity; the plan's interval never exceeds 120 plugged in.
  p.clock.advance(600);
  EXPECT_EQ(p.planner.schedulers().at(account_key(acct(1))).next_poll_interval_secs(), 120u);
  EXPECT_EQ(p.planner.plan_background_tick().next_interval_secs, 120u);
  // Activity ends the idle ramp but does not clear the count of empty polls, so the interval
  // returns to 25 s and not to 15 s.
  p.planner.record_user_activity();
  EXPECT_EQ(p.planner.plan_background_tick().next_interval_secs, 25u);
}

// The application configures before every cycle: a folder that stays quiet keeps backing off
// (and idle keeps counting) across configures, while a changed configuration takes effect at once.
TEST(Planner, ConfiguringAgainKeepsUnchangedSchedules) {
  Planner p;
  auto s = snapshot_with({{acct(1), ProviderType::imapSmtp}});
  const MailboxId inbox{acct(1), "INBOX"};
  int polls = 0;
  // Polls fall at 0, 15, 30, 45, 65, 90 and 120 s, then every 30 s up to 270 s. The next would be
  // at 300 s, which the loop does not reach.
  for (int second = 0; second < 300; second += 5) {
    p.planner.configure(s);
    for (const auto& item : p.planner.plan_background_tick().work) {
      EXPECT_EQ(item.mailbox_id, inbox);
      p.planner.record_sync_result(inbox, SyncOutcome{});
      ++polls;
    }
    // Keeps the idle time at 5 s at most, so empty polls are the only thing that slows the
    // schedule in this loop.
    p.planner.record_user_activity();
    p.clock.advance(5);
  }
  // 15 s for three empty polls, then 20, 25 and 30 s from then on: 12 polls in 300 s, not 60.
  EXPECT_EQ(polls, 12);
  p.planner.configure(s);
  EXPECT_EQ(p.planner.plan_background_tick().next_interval_secs, 30u);

  // Idle time is not reset by a configure either.
  p.clock.advance(600);
  p.planner.configure(s);
  const auto& idle = p.planner.schedulers().at(account_key(acct(1)));
  // The last activity was at 295 s and the clock now stands at 900 s, so 605 s have passed. A
  // configure that restarted the idle time would bring the interval back to 30 s.
  EXPECT_GT(idle.interval_secs(idle.folders().at(storage_key(inbox))), 300u);
  p.planner.record_user_activity();

  // Another folder shown in the unified view is new to the schedule: due at once; the inbox,
  // still monitored, keeps its place (and, due after the idle time, is polled beside it).
  s.unified_role = MailboxRole::sent;
  p.planner.configure(s);
  EXPECT_EQ(folders_of(p.planner.plan_background_tick()), (std::vector<std::string>{"INBOX", "Sent"}));
  // Fetched anew after the configure above, as are the other scheduler lookups here, since a
  // configure may replace what an earlier reference points to.
  const auto& folders = p.planner.schedulers().at(account_key(acct(1))).folders();
  EXPECT_EQ(folders.at(storage_key(inbox)).consecutive_empty_polls, 12u);

  // Other poll settings start the schedule afresh: every monitored folder is due.
  s.unified_role = MailboxRole::inbox;
  // The role goes back to inbox together with the power change, so the inbox is due because the
  // schedule restarted, and its count of 12 is gone.
  s.power_profile = PowerProfile::onBattery;
  p.planner.configure(s);
  EXPECT_EQ(folders_of(p.planner.plan_background_tick()), std::vector<std::string>{"INBOX"});
  EXPECT_EQ(p.planner.schedulers().at(account_key(acct(1))).folders().at(storage_key(inbox)).consecutive_empty_polls,
            0u);
}

// On battery the monitored set shrinks to the inbox and the selected folder. The selected one is
// active and the inbox becomes a background folder.
TEST(Planner, ConstrainedProfileMonitorsInboxAndSelectedFolder) {
  Planner p;
  auto s = snapshot_with({{acct(1), ProviderType::gmail}});
  s.power_profile = PowerProfile::onBattery;
  s.unified_role = MailboxRole::sent;
  s.selected_account_id = acct(1);
  s.selected_mailbox_id = MailboxId{acct(1), "Projects"};
  p.planner.configure(s);
  const auto& scheduler = p.planner.schedulers().at(account_key(acct(1)));
  // Stops the test here if the set is wrong; the at calls below would otherwise throw on a missing
  // key.
  ASSERT_EQ(scheduler.folders().size(), 2u);
  EXPECT_TRUE(scheduler.folders().count(storage_key(MailboxId{acct(1), "INBOX"})));
  EXPECT_FALSE(scheduler.folders().at(storage_key(MailboxId{acct(1), "Projects"})).is_background);
  EXPECT_TRUE(scheduler.folders().at(storage_key(MailboxId{acct(1), "INBOX"})).is_background);
  // Sent is not monitored on battery: without a scheduler entry it is never due in a background
  // tick. The inbox is, and is polled though another folder is shown.
  EXPECT_EQ(folders_of(p.planner.plan_background_tick()), std::vector<std::string>{"INBOX"});
}

// Plugged in, a unified role other than the inbox leads to six of the eight folders being
// monitored. With the unified inbox only the inbox remains, and the configure removes the other
// five entries.
TEST(Planner, DesktopMonitorsStandardRoles) {
  Planner p;
  auto s = snapshot_with({{acct(1), ProviderType::gmail}});
  s.unified_role = MailboxRole::archive;
  p.planner.configure(s);
  EXPECT_EQ(p.planner.schedulers().at(account_key(acct(1))).folders().size(), 6u);
  s.unified_role = MailboxRole::inbox;
  p.planner.configure(s);
  EXPECT_EQ(p.planner.schedulers().at(account_key(acct(1))).folders().size(), 1u);
}

TEST(Planner, PushAndDeferredRoles) {
  Planner p;
  auto s = snapshot_with({{acct(1), ProviderType::exchangeEws}});
  p.planner.configure(s);
  // The id matches no configured folder. The push is planned all the same, and its interval now
  // comes from the schedule instead of the 120 s fallback.
  auto push = p.planner.plan_push_notification(acct(1), MailboxId{acct(1), "whatever"});
  ASSERT_EQ(push.work.size(), 1u);
  EXPECT_EQ(push.next_interval_secs, 15u);
  EXPECT_TRUE(p.planner.plan_deferred_roles_sync({}).work.empty());
  // A role given twice is planned twice: duplicates are not merged, so a caller that wants each
  // folder once has to pass distinct roles.
  auto deferred = p.planner.plan_deferred_roles_sync({MailboxRole::sent, MailboxRole::sent, MailboxRole::trash});
  EXPECT_EQ(folders_of(deferred), (std::vector<std::string>{"Sent", "Sent", "Trash"}));
  for (const auto& item : deferred.work) EXPECT_EQ(item.trigger, SyncTrigger::launch);
}

// The time of the last folder list refresh limits background polls only. A foreground trigger asks
// for a refresh regardless of it, and a push does not ask unless forced.
TEST(Planner, FolderRefreshFollowsMarksAndIsRebuiltOnConfigure) {
  Planner p;
  auto s = snapshot_with({{acct(1), ProviderType::imapSmtp}});
  s.power_profile = PowerProfile::onBattery;
  p.planner.configure(s);
  EXPECT_TRUE(p.planner.should_refresh_folders(acct(1), SyncTrigger::backgroundPoll, false));
  p.planner.mark_folders_refreshed(acct(1));
  // On battery the limit is 1800 s, so this is the last second at which the list still counts as
  // fresh; one second more makes it due.
  p.clock.advance(1799);
  EXPECT_FALSE(p.planner.should_refresh_folders(acct(1), SyncTrigger::backgroundPoll, false));
  EXPECT_TRUE(p.planner.should_refresh_folders(acct(1), SyncTrigger::foreground, false));
  EXPECT_FALSE(p.planner.should_refresh_folders(acct(1), SyncTrigger::pushNotification, false));
  p.clock.advance(1);
  EXPECT_TRUE(p.planner.should_refresh_folders(acct(1), SyncTrigger::backgroundPoll, false));
  p.planner.mark_folders_refreshed(acct(1));
  // Unlike the poll schedules, which survive an unchanged configure, the refresh marks do not: the
  // list is due again although no time has passed.
  p.planner.configure(s);  // stamps are lost
  EXPECT_TRUE(p.planner.should_refresh_folders(acct(1), SyncTrigger::backgroundPoll, false));
}

}  // namespace
}  // namespace tovrin_sync
