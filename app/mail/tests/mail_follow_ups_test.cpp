// The follow-up queue over a real store file and the real mail actions: the queue's order and
// the shown alert, dismiss, snooze and clear with what each leaves in the store, muting, and
// how an occurrence key is read back to its message.
#include <QTest>

#include "test_messages.hpp"
#include "wait_bound.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_mail/mail_follow_ups.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_bindings/objects.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "no_secrets.hpp"

using namespace mail_test;
using namespace std::chrono_literals;

namespace {

// Drives the follow-up queue end to end, with a temporary store file and the real mail actions
// behind it and a clock set by hand. Each test builds its own World, whose hooks connect the queue
// to those actions and record sounds, attention requests, snoozes and schedules. A test presents
// stored messages as due reminders, then dismisses, snoozes, clears or mutes them. It waits for
// the returned future before reading the results from the queue, the shown alert, the store and
// the in-memory lists.
const Instant kNow = instantFromUnixSeconds(1'800'000'000);

// The key as the coordinator makes it: the storage key, "|", the date's seconds.
std::string keyOf(const MessageID& id, std::int64_t seconds) { return id.storageKey() + "|" + std::to_string(seconds) + ".0"; }

// Two accounts' inboxes in a real store; messages "a" (follow-up at +100 s), "b" (+50 s), "c" (+200 s)
// in account 1 and "m" (+10 s) in account 2.
struct World {
  World() {
    store = std::make_shared<CoreMailStore>(
        tovrin_bindings::CoreMailStoreHandle::open((dir.path() / "tovrinmail.sqlite").string()), std::make_shared<NoSecrets>());
    for (int n : {1, 2}) {
      Account a;
      a.id = account(n);
      a.displayName = "Account";
      a.emailAddress = "user@example.test";
      store->upsertAccount(a);
      Mailbox inbox(std::nullopt, a.id, "INBOX", "Inbox", MailboxRole::inbox);
      store->upsertMailbox(inbox);
      lists.setMailboxes(a.id, {inbox});
    }
    std::vector<Message> one, two;
    // Only the first element names its type; the braces after it convert to the same tuple. The
    // last number picks the account, and through it the inbox and the list the message goes into.
    for (auto [id, offset, no] : {std::tuple{"a", 100, 1}, {"b", 50, 1}, {"c", 200, 1}, {"m", 10, 2}}) {
      auto m = make(M{.id = id, .at = 1, .followUp = 1'800'000'000 + offset, .accountNo = no});
      m.mailboxIds = {MailboxID(account(no), "INBOX")};
      store->upsertMessage(m);
      (no == 1 ? one : two).push_back(m);
    }
    // The lists start with the same messages as the store, so a later difference between the two
    // comes from the action under test.
    lists.setMessages(MailboxID(account(1), "INBOX"), one);
    lists.setMessages(MailboxID(account(2), "INBOX"), two);
    pool.setMaxThreadCount(2);
    actions = std::make_unique<MailActions>(store, pool, lists, &list);
    MailFollowUpHooks hooks;
    // An empty optional equals no account id, so nothing is muted until a test sets one. The
    // moment passed in is ignored.
    hooks.isMuted = [this](const AccountID& id, Instant) { return id == muted; };
    // Each call replaces the recorded ids, so scheduled holds the last schedule handed over and
    // not a running total.
    hooks.reschedule = [this](const std::vector<Message>& handed) {
      scheduled.clear();
      for (const auto& m : handed) scheduled.push_back(m.providerMessageId);
    };
    // Hands back the future of the real store action, so the tests exercise actual writes and not
    // a recorded call.
    hooks.writeFollowUp = [this](const MessageID& id, std::optional<Instant> at) { return actions->changeFollowUp(id, at); };
    hooks.snoozed = [this](const MessageID& id, Instant until) { snoozes.emplace_back(id, until); };
    hooks.playReminderSound = [this](const AccountID&) { ++sounds; };
    hooks.requestUserAttention = [this] { ++attention; };
    // Reads the clock on every call, so a test can move the time after the queue has been built.
    hooks.now = [this] { return clock; };
    followUps = std::make_unique<MailFollowUps>(hooks);
  }
  // Waits here, while all members still exist, because work on the pool may still be using the
  // store and the lists.
  ~World() { pool.waitForDone(); }

  // Dereferences the result without a check, so the message must still be in the store. Take what
  // you need from it before deleting it.
  Message stored(const std::string& id, int no = 1) { return *store->loadMessage(mid(id, no)); }
  // Needs a message with a follow-up date, since the key is built from it. A message without one
  // has to be presented directly with a key of its own.
  void present(const std::string& id, int no = 1) {
    const auto m = stored(id, no);
    followUps->presentMailFollowUpReminder(m, keyOf(m.id, unixSeconds(*m.followUpAt)));
  }
  static std::int64_t unixSeconds(Instant t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  }
  // Built from the date stored at this moment: once a reminder is dismissed or snoozed, the old
  // key can no longer be obtained here.
  std::string key(const std::string& id, int no = 1) {
    const auto m = stored(id, no);
    return m.followUpAt ? keyOf(m.id, unixSeconds(*m.followUpAt)) : std::string();
  }
  std::vector<std::string> queue() const {
    std::vector<std::string> out;
    for (const auto& a : followUps->pendingMailFollowUps()) out.push_back(a.message.providerMessageId);
    return out;
  }
  std::string shown() const {
    const auto& modal = followUps->mailFollowUpModal();
    return modal ? modal->message.providerMessageId : std::string();
  }
  // Processes events while it waits, which blocking on the future would not do. False means the
  // bound ran out first.
  static bool finish(QFuture<void> f) { return QTest::qWaitFor([&] { return f.isFinished(); }, app_test::kWaitBound); }

  // Members are destroyed in reverse order, so the directory stays until the members below, which
  // work on the file in it, are gone.
  tovrin_test::TempDir dir;
  std::shared_ptr<CoreMailStore> store;
  MailListController list;
  // Takes the address of list, which therefore has to be declared above it.
  InMemoryMailLists lists{&list};
  QThreadPool pool;
  std::unique_ptr<MailActions> actions;
  // Declared after actions, which its hooks call, so it is destroyed first.
  std::unique_ptr<MailFollowUps> followUps;
  Instant clock = kNow;
  std::optional<AccountID> muted;
  std::vector<std::string> scheduled;
  std::vector<std::pair<MessageID, Instant>> snoozes;
  int sounds = 0;
  int attention = 0;
};

using Strings = std::vector<std::string>;

}  // namespace

class MailFollowUpsTest : public QObject {
  Q_OBJECT

 private slots:
  void presentingQueuesByDateAndShowsTheNewest() {
    World w;
    w.present("a");
    w.present("b");
    // The order follows the dates, b at +50 s before a at +100 s, while the alert shown is the one
    // presented last.
    QCOMPARE(w.queue(), (Strings{"b", "a"}));
    QCOMPARE(w.shown(), std::string("b"));
    w.present("c");
    QCOMPARE(w.queue(), (Strings{"b", "a", "c"}));
    QCOMPARE(w.shown(), std::string("c"));

    // The same key again: one entry holding the newer copy, shown again with sound and attention.
    auto newer = w.stored("a");
    newer.subject = "Changed";
    // Only the copy was changed and the stored date is still +100 s, so this yields the key a was
    // first presented under.
    w.followUps->presentMailFollowUpReminder(newer, w.key("a"));
    QCOMPARE(w.queue(), (Strings{"b", "a", "c"}));
    QCOMPARE(w.followUps->pendingMailFollowUps()[1].message.subject, std::string("Changed"));
    QCOMPARE(w.shown(), std::string("a"));
    // Presented so far: a, b, c and a again, so the repeated key counts like a new one.
    QCOMPARE(w.sounds, 4);
    QCOMPARE(w.attention, 4);

    // A message without a date sorts first.
    auto undated = w.stored("c");
    undated.followUpAt.reset();
    // Entries are told apart by key and not by message, so c now stands in the queue twice.
    w.followUps->presentMailFollowUpReminder(undated, "undated");
    QCOMPARE(w.queue(), (Strings{"c", "b", "a", "c"}));

    // A muted account's reminder changes nothing and plays nothing.
    w.muted = account(2);
    w.present("m", 2);
    QCOMPARE(w.queue().size(), std::size_t(4));
    // The fifth sound belongs to the undated copy; the muted m added none.
    QCOMPARE(w.sounds, 5);
  }

  void theScheduleLeavesMutedAccountsOut() {
    World w;
    w.muted = account(2);
    w.followUps->refreshMailFollowUpSchedule({w.stored("a"), w.stored("m", 2), w.stored("b")});
    // The order is that of the messages handed in: a stays ahead of b although b is due earlier.
    QCOMPARE(w.scheduled, (Strings{"a", "b"}));
    // Queued alerts of an account muted later leave the queue; the shown one passes on.
    w.muted.reset();
    w.present("a");
    w.present("m", 2);
    // This only changes what the hook answers. The alert for m, shown because it came last, is
    // taken away by the call that follows.
    w.muted = account(2);
    w.followUps->clearPendingForMutedAccounts();
    QCOMPARE(w.queue(), Strings{"a"});
    QCOMPARE(w.shown(), std::string("a"));
  }

  void dismissClearsTheDateAndShowsTheNextOne() {
    World w;
    w.present("a");
    w.present("b");
    w.present("c");
    QVERIFY(World::finish(w.followUps->dismissMailFollowUpReminder(w.key("c"))));
    QCOMPARE(w.queue(), (Strings{"b", "a"}));
    // With c gone, the alert moves to b, the first entry of the remaining queue.
    QCOMPARE(w.shown(), std::string("b"));
    QVERIFY(!w.stored("c").followUpAt);
    QVERIFY(World::finish(w.followUps->dismissMailFollowUpReminders({w.key("b"), w.key("a")})));
    QVERIFY(w.queue().empty());
    QCOMPARE(w.shown(), std::string());
    QVERIFY(!w.stored("a").followUpAt && !w.stored("b").followUpAt);
    // The shown lists follow the store.
    QVERIFY(!(*w.lists.messages(MailboxID(account(1), "INBOX")))[0].followUpAt);
  }

  void keysReadBackToTheirMessage_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("cleared");  // "" : nothing changes
    const auto a = mid("a");
    QTest::newRow("storage key and date") << QString::fromStdString(keyOf(a, 1'800'000'100)) << "a";
    QTest::newRow("without a bar: the whole key") << QString::fromStdString(a.storageKey()) << "a";
    QTest::newRow("an unknown message") << QString::fromStdString(keyOf(mid("nope"), 1)) << "";
    QTest::newRow("no storage key") << "garbage|1.0" << "";
    QTest::newRow("empty") << "" << "";
  }

  void keysReadBackToTheirMessage() {
    QFETCH(QString, key);
    QFETCH(QString, cleared);
    World w;
    // Nothing has been presented, so the queue is empty and the message has to be found from the
    // key alone. A key that leads nowhere must still give a future that finishes.
    QVERIFY(World::finish(w.followUps->dismissMailFollowUpReminder(key.toStdString())));
    for (const char* id : {"a", "b", "c"})
      QCOMPARE(!w.stored(id).followUpAt.has_value(), cleared == QLatin1String(id));
  }

  void aBarInsideTheProviderIdStillFindsTheMessage() {
    World w;
    // The id has a bar of its own besides the one keyOf puts before the date, and must come back
    // whole. No such message is stored, so reading a key back cannot depend on finding it.
    const MessageID id(account(), "Projects|2024:17");
    QCOMPARE(w.followUps->mailFollowUpMessageId(keyOf(id, 1'800'000'000)), std::optional(id));
  }

  void clearingRemovesEveryAlertOfTheMessage() {
    World w;
    const auto older = w.key("a");
    w.present("a");
    w.present("b");
    // The same message again under its moved date: two keys, one message.
    auto moved = w.stored("a");
    // Moves the date in the copy only: the queue gets a at +100 s and at +110 s, while the store
    // keeps +100 s.
    moved.followUpAt = *moved.followUpAt + 10s;
    w.followUps->presentMailFollowUpReminder(moved, keyOf(moved.id, World::unixSeconds(*moved.followUpAt)));
    QCOMPARE(w.queue(), (Strings{"b", "a", "a"}));
    // Takes the message id and not a key, so both entries of a go in one call.
    QVERIFY(World::finish(w.followUps->clearMailFollowUp(mid("a"))));
    QCOMPARE(w.queue(), Strings{"b"});
    QCOMPARE(w.shown(), std::string("b"));
    QVERIFY(!w.stored("a").followUpAt);
    (void)older;
  }

  void dismissingTwoKeysOfOneMessage() {
    World w;
    const auto first = w.key("a");
    w.present("a");
    auto moved = w.stored("a");
    moved.followUpAt = *moved.followUpAt + 10s;
    const auto second = keyOf(moved.id, World::unixSeconds(*moved.followUpAt));
    w.followUps->presentMailFollowUpReminder(moved, second);
    // Two alerts share one stored date. Both have to leave the queue, and the future has to
    // finish, although there is just one date to clear.
    QVERIFY(World::finish(w.followUps->dismissMailFollowUpReminders({first, second})));
    QVERIFY(w.queue().empty());
    QCOMPARE(w.shown(), std::string());
    QVERIFY(!w.stored("a").followUpAt);
  }

  void snoozeMovesTheDateFromNow() {
    World w;
    w.present("a");
    w.present("b");
    // Within a second: the store keeps whole seconds, and so does the shown copy.
    w.clock = kNow + 700ms;
    // 1440 minutes are 24 hours, counted from the clock. Counted from b's own date, the result
    // would be 50 s later than kNow + 24h.
    QVERIFY(World::finish(w.followUps->snoozeMailFollowUpReminders({w.key("b")}, 1440)));
    // The reminders are told the snoozed moment, so it comes then and not a lead before.
    QCOMPARE(w.snoozes.size(), std::size_t(1));
    QVERIFY(w.snoozes[0].first == mid("b"));
    QCOMPARE(w.snoozes[0].second, kNow + 700ms + 24h);
    QCOMPARE(w.queue(), Strings{"a"});
    QCOMPARE(w.shown(), std::string("a"));
    QCOMPARE(w.stored("b").followUpAt, std::optional(kNow + 24h));
    QCOMPARE(w.stored("a").followUpAt, std::optional(kNow + 100s));
    for (const auto& m : *w.lists.messages(MailboxID(account(1), "INBOX")))
      if (m.id == mid("b")) QCOMPARE(m.followUpAt, std::optional(kNow + 24h));
  }

  void aSnoozeThatCannotBeStoredKeepsTheReminder() {
    World w;
    w.present("a");
    // Taken before the deletion, because the helper reads the message from the store.
    const auto key = w.key("a");
    w.store->deleteMessage(mid("a"));
    // The failed write still ends in a finished future, so the kept alert is what tells that the
    // snooze did not happen.
    QVERIFY(World::finish(w.followUps->snoozeMailFollowUpReminder(key, 15)));
    QCOMPARE(w.queue(), Strings{"a"});
    QCOMPARE(w.shown(), std::string("a"));
    // Dismissing it still takes it off the screen, though nothing is left to clear.
    QVERIFY(World::finish(w.followUps->dismissMailFollowUpReminder(key)));
    QVERIFY(w.queue().empty());
    QCOMPARE(w.shown(), std::string());
  }
};

// Runs the tests under a QCoreApplication, which gives the waits their event handling without
// needing a display.
QTEST_GUILESS_MAIN(MailFollowUpsTest)
#include "mail_follow_ups_test.moc"
