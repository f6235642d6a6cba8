// The follow-up reminder coordinator on an injected clock: when each reminder comes for a lead
// time, what a reschedule cancels, the stored date checked at fire time, muting, the key, and
// snoozed dates kept in a real settings file across restarts.
#include <QPromise>
#include <QTemporaryDir>
#include <QtTest>

#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_services/follow_up_reminders.hpp"

using namespace tovrin_app;

namespace {

const Instant kStart = instantFromUnixSeconds(1'772'600'000);

AccountID accountId() { return AccountID(*Uuid::parse("00000001-0000-4000-8000-000000000001")); }

Message withFollowUp(const std::string& id, std::optional<std::chrono::seconds> fromStart) {
  Message m(accountId(), id);
  if (fromStart) m.followUpAt = kStart + *fromStart;
  return m;
}

// The stored messages, muting and what was presented. A settings file path given: the
// coordinator keeps its marks there (a later World on it is the next run), else in its own.
struct World {
  QTemporaryDir ownDir;
  Preferences preferences;
  Instant clock = kStart;
  int lead = 15;
  bool muted = false;
  // While set, stored-message reads wait until releaseReads().
  bool holdReads = false;
  // While set, stored-message reads fail as the store does when it cannot be read.
  bool failReads = false;
  std::vector<std::shared_ptr<QPromise<std::optional<Message>>>> heldReads;
  std::map<std::string, Message> stored;
  std::vector<std::string> presented;
  MailFollowUpReminderCoordinator coordinator{preferences, [this] { return clock; }};

  explicit World(const QString& settingsFile = {})
      : preferences(settingsFile.isEmpty() ? ownDir.filePath(QStringLiteral("prefs.json")) : settingsFile) {
    FollowUpReminderHooks hooks;
    hooks.isMuted = [this](const AccountID&, Instant) { return muted; };
    hooks.loadMessage = [this](const MessageID& id) {
      if (failReads)
        return futures::failedFuture<std::optional<Message>>(
            std::make_exception_ptr(std::runtime_error("database disk image is malformed")));
      auto it = stored.find(id.providerMessageId);
      auto value = it == stored.end() ? std::optional<Message>() : std::optional<Message>(it->second);
      if (!holdReads) return futures::readyFuture(std::move(value));
      auto p = std::make_shared<QPromise<std::optional<Message>>>();
      p->start();
      p->addResult(std::move(value));
      heldReads.push_back(p);
      return p->future();
    };
    hooks.present = [this](const Message& m, const std::string&, Instant) { presented.push_back(m.providerMessageId); };
    hooks.leadMinutes = [this] { return lead; };
    coordinator.attach(std::move(hooks));
  }
  void schedule(std::vector<Message> list) {
    for (const auto& m : list) stored[m.providerMessageId] = m;
    coordinator.reschedule(list);
  }
  void releaseReads() {
    holdReads = false;
    for (auto& p : heldReads) p->finish();
    heldReads.clear();
    QCoreApplication::processEvents();
  }
  void advance(std::chrono::seconds by) {
    clock += by;
    coordinator.deadlines().recheck();
    QCoreApplication::processEvents();  // the stored-message read answers through the event loop
  }
};

using namespace std::chrono_literals;

// What the settings file holds under the marks' key, read afresh.
QVariant storedMarks(const QString& settingsFile) {
  return Preferences(settingsFile).value(QString::fromLatin1(MailFollowUpReminderCoordinator::kSnoozedKey));
}

// The first run: "m"'s reminder (date 5 minutes ahead) is shown and snoozed for 15 minutes; a
// list still carrying the old date comes before the write's own.
std::unique_ptr<World> snoozedFifteenMinutes(const QString& settingsFile) {
  auto w = std::make_unique<World>(settingsFile);
  w->schedule({withFollowUp("m", 300s)});
  w->advance(0s);
  w->coordinator.snoozedUntil(w->stored["m"].id, kStart + 900s + 700ms);
  w->coordinator.reschedule({w->stored["m"]});
  w->schedule({withFollowUp("m", 900s)});  // the store keeps whole seconds
  return w;
}

// The next run on the same settings file: the same store, the same moment.
std::unique_ptr<World> restarted(std::unique_ptr<World> before, const QString& settingsFile) {
  const auto stored = before->stored;
  const auto clock = before->clock;
  before.reset();
  auto w = std::make_unique<World>(settingsFile);
  w->stored = stored;
  w->clock = clock;
  return w;
}

}  // namespace

class FollowUpRemindersTest : public QObject {
  Q_OBJECT

 private slots:
  void whenTheReminderComes_data() {
    QTest::addColumn<int>("lead");
    QTest::addColumn<int>("followUpSeconds");
    QTest::addColumn<int>("firesAfterSeconds");  // -1: never
    QTest::newRow("an hour ahead, 15 minutes lead") << 15 << 3600 << 2700;
    QTest::newRow("inside the lead window: at once") << 15 << 600 << 0;
    QTest::newRow("already passed: never") << 15 << -60 << -1;
    QTest::newRow("no lead: at the date") << 0 << 3600 << 3600;
    QTest::newRow("sixty days ahead") << 15 << 60 * 86400 << 60 * 86400 - 900;
  }

  void whenTheReminderComes() {
    QFETCH(int, lead);
    QFETCH(int, followUpSeconds);
    QFETCH(int, firesAfterSeconds);
    World w;
    w.lead = lead;
    w.schedule({withFollowUp("m", std::chrono::seconds(followUpSeconds))});
    if (firesAfterSeconds < 0) {
      QCOMPARE(w.coordinator.pending(), std::size_t(0));
      return;
    }
    QVERIFY(*w.coordinator.deadlines().armedWait() <= std::chrono::milliseconds(DeadlineTimer::kLongestWait));
    if (firesAfterSeconds > 0) {
      w.advance(std::chrono::seconds(firesAfterSeconds - 1));
      QVERIFY(w.presented.empty());
      w.advance(1s);
    } else {
      w.advance(0s);
    }
    QCOMPARE(w.presented, std::vector<std::string>{"m"});
    w.advance(7200s);
    QCOMPARE(w.presented.size(), std::size_t(1));
  }

  // Snoozed for 15 minutes under a 15-minute lead, a follow-up comes back after the 15 minutes,
  // not at once; an unsnoozed one at the same date keeps its lead, and so does the message's
  // next date once the snoozed one has passed.
  void aSnoozedDateRemindsAtTheDateItself() {
    World w;
    const Message snoozed = withFollowUp("m", 900s);
    // The store keeps whole seconds: the snooze asked for a moment inside the stored second.
    w.coordinator.snoozedUntil(snoozed.id, kStart + 900s + 700ms);
    w.schedule({snoozed, withFollowUp("n", 900s)});
    w.advance(0s);
    QCOMPARE(w.presented, std::vector<std::string>{"n"});
    w.advance(899s);
    QCOMPARE(w.presented, std::vector<std::string>{"n"});
    w.advance(1s);
    QCOMPARE(w.presented, (std::vector<std::string>{"n", "m"}));
    w.schedule({withFollowUp("m", 3600s)});
    w.advance(1799s);
    QCOMPARE(w.presented.size(), std::size_t(2));
    w.advance(1s);
    QCOMPARE(w.presented, (std::vector<std::string>{"n", "m", "m"}));
  }

  // Snoozed for 15 minutes under the 15-minute lead, then restarted: the reminder still comes at
  // the snoozed date, not at once; once it has fired the mark is gone from the settings.
  void aSnoozedDateHoldsAcrossARestart() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("prefs.json"));
    auto first = snoozedFifteenMinutes(file);
    QCOMPARE(first->presented, std::vector<std::string>{"m"});
    QVERIFY(storedMarks(file).isValid());

    auto w = restarted(std::move(first), file);
    w->schedule({w->stored["m"]});
    w->advance(0s);
    QVERIFY(w->presented.empty());
    w->advance(899s);
    QVERIFY(w->presented.empty());
    w->advance(1s);
    QCOMPARE(w->presented, std::vector<std::string>{"m"});
    QVERIFY(!storedMarks(file).isValid());
    QVERIFY(w->coordinator.snoozedDates().empty());
  }

  // After a restart the mark goes when the message no longer carries the snoozed date, so that
  // date set again later keeps the lead (here: at once); a message only missing from the lists
  // while the store still has the date keeps it, and so does one whose stored copy could not be
  // read (asked again on the next review, which finds it gone).
  void aMarkGoesWhenTheDateNoLongerMatches_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("kept");
    QTest::newRow("moved") << "moved" << false;
    QTest::newRow("cleared") << "cleared" << false;
    QTest::newRow("message gone") << "gone" << false;
    QTest::newRow("not in the lists, stored as snoozed") << "unlisted" << true;
    QTest::newRow("not in the lists, the store read failed") << "failed" << true;
    QTest::newRow("the store read failed, then the message gone") << "failed,gone" << false;
  }

  void aMarkGoesWhenTheDateNoLongerMatches() {
    QFETCH(QString, change);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("prefs.json"));
    auto w = restarted(snoozedFifteenMinutes(file), file);
    if (change == "moved") {
      w->schedule({withFollowUp("m", 1200s)});
    } else {
      for (const auto& step : change.split(',')) {
        w->failReads = step == "failed";
        if (step == "cleared") w->stored["m"].followUpAt.reset();
        if (step == "gone") w->stored.erase("m");
        w->coordinator.reschedule({});
        QCoreApplication::processEvents();  // the stored message is read through the event loop
      }
      w->failReads = false;
    }
    QCOMPARE(!w->coordinator.snoozedDates().empty(), kept);
    QCOMPARE(storedMarks(file).isValid(), kept);

    w->schedule({withFollowUp("m", 900s)});
    w->advance(0s);
    QCOMPARE(w->presented.size(), std::size_t(kept ? 0 : 1));
    w->advance(900s);
    QCOMPARE(w->presented, std::vector<std::string>{"m"});
  }

  // A message in two folders is listed twice. While one list still holds the date from before
  // the snooze, the mark holds whichever copy comes first, just snoozed or after a restart: the
  // reminder comes at the snoozed date, not at once.
  void aMarkHoldsWhateverTheOrderOfAMessagesCopies_data() {
    QTest::addColumn<bool>("snoozedCopyFirst");
    QTest::addColumn<bool>("afterRestart");
    QTest::newRow("the snoozed copy first") << true << false;
    QTest::newRow("the older copy first") << false << false;
    QTest::newRow("the snoozed copy first, after a restart") << true << true;
    QTest::newRow("the older copy first, after a restart") << false << true;
  }

  void aMarkHoldsWhateverTheOrderOfAMessagesCopies() {
    QFETCH(bool, snoozedCopyFirst);
    QFETCH(bool, afterRestart);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("prefs.json"));
    auto w = std::make_unique<World>(file);
    w->schedule({withFollowUp("m", 300s)});
    w->advance(0s);
    w->coordinator.snoozedUntil(w->stored["m"].id, kStart + 900s + 700ms);
    w->stored["m"] = withFollowUp("m", 900s);  // the store keeps whole seconds
    if (afterRestart) w = restarted(std::move(w), file);
    Message snoozed = w->stored["m"], older = withFollowUp("m", 300s);
    snoozed.mailboxIds = {MailboxID(accountId(), "INBOX")};
    older.mailboxIds = {MailboxID(accountId(), "Work")};
    const auto before = w->presented.size();
    w->coordinator.reschedule(snoozedCopyFirst ? std::vector<Message>{snoozed, older}
                                               : std::vector<Message>{older, snoozed});
    w->advance(0s);
    QCOMPARE(w->coordinator.snoozedDates().size(), std::size_t(1));
    QVERIFY(storedMarks(file).isValid());
    QCOMPARE(w->presented.size(), before);
    w->advance(900s);
    QCOMPARE(w->presented.size(), before + 1);
  }

  // Stored marks that cannot be read stay as they were; a snooze of this run still holds in it.
  void unreadableStoredMarksAreLeftAsTheyAre() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("prefs.json"));
    {
      Preferences preferences(file);
      preferences.setValue(QString::fromLatin1(MailFollowUpReminderCoordinator::kSnoozedKey), QStringLiteral("junk"));
      QVERIFY(preferences.sync());
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("snoozed dates could not be read")));
    auto w = snoozedFifteenMinutes(file);
    w->advance(0s);
    QCOMPARE(w->presented, std::vector<std::string>{"m"});
    w->advance(900s);
    QCOMPARE(w->presented, (std::vector<std::string>{"m", "m"}));
    QCOMPARE(storedMarks(file), QVariant(QStringLiteral("junk")));
  }

  void aRescheduleReplacesEveryPendingReminder() {
    World w;
    w.schedule({withFollowUp("a", 3600s), withFollowUp("b", 7200s), withFollowUp("none", std::nullopt)});
    QCOMPARE(w.coordinator.pending(), std::size_t(2));
    w.schedule({withFollowUp("b", 7200s)});
    QCOMPARE(w.coordinator.pending(), std::size_t(1));
    w.advance(3600s);
    QVERIFY(w.presented.empty());
    // Rescheduled inside b's lead window (every list commit does so): b is not handed over again.
    w.advance(2700s);
    QCOMPARE(w.presented, std::vector<std::string>{"b"});
    w.coordinator.reschedule({withFollowUp("b", 7200s)});
    w.advance(0s);
    QCOMPARE(w.presented, std::vector<std::string>{"b"});
    // A new date is a new key: it reminds again.
    w.schedule({withFollowUp("b", 7300s)});
    w.advance(100s);
    QCOMPARE(w.presented, (std::vector<std::string>{"b", "b"}));
  }

  // Each case: what happens between arming "m" (follow-up in an hour, lead 15 minutes) and the
  // end, and how many reminders it gives. Never twice, never none while the date is ahead.
  void deliveredOnceAcrossRescheduleSnoozeSleepAndRestart_data() {
    QTest::addColumn<QString>("story");
    QTest::addColumn<int>("reminders");
    QTest::newRow("list commits before, at and after the fire time") << "commit,45m,commit,commit,1m,commit" << 1;
    QTest::newRow("asleep past the fire time, then the wake signal") << "sleep50m,wake" << 1;
    QTest::newRow("asleep past the date itself, then the wake signal") << "sleep2h,wake,commit" << 1;
    QTest::newRow("asleep past the fire time, a commit before the wake signal") << "sleep50m,commit,wake" << 1;
    QTest::newRow("a commit while the stored copy is still read") << "45m-held,commit,release" << 1;
    QTest::newRow("restarted inside the lead window") << "45m,restart,commit" << 2;
    QTest::newRow("snoozed to a new date ahead") << "45m,snooze30m,commit,20m,commit" << 2;
    QTest::newRow("muted when it fell due, unmuted later") << "mute,45m,unmute,commit" << 1;
  }

  void deliveredOnceAcrossRescheduleSnoozeSleepAndRestart() {
    QFETCH(QString, story);
    QFETCH(int, reminders);
    auto w = std::make_unique<World>();
    w->schedule({withFollowUp("m", 3600s)});
    // A list commit hands the stored message over again; what it arms at once runs.
    const auto commit = [&] {
      w->coordinator.reschedule({w->stored["m"]});
      w->advance(0s);
    };
    for (const auto& step : story.split(',')) {
      if (step == "commit") {
        commit();
      } else if (step == "45m" || step == "1m" || step == "20m") {
        w->advance(std::chrono::minutes(step.chopped(1).toInt()));
      } else if (step.startsWith("sleep")) {
        // The clock moves on while no timer runs.
        w->clock += step == "sleep2h" ? std::chrono::seconds(7200) : std::chrono::seconds(3000);
      } else if (step == "wake") {
        w->coordinator.systemDidWake();
        QCoreApplication::processEvents();
      } else if (step == "45m-held") {
        w->holdReads = true;
        w->advance(45min);
      } else if (step == "release") {
        w->releaseReads();
      } else if (step == "restart") {
        // Nothing carries over but the store.
        const auto stored = w->stored;
        const int before = static_cast<int>(w->presented.size());
        const auto clock = w->clock;
        w = std::make_unique<World>();
        w->clock = clock;
        w->stored = stored;
        for (int i = 0; i < before; ++i) w->presented.push_back("earlier run");
      } else if (step == "snooze30m") {
        w->stored["m"].followUpAt = w->clock + 30min;
      } else if (step == "mute") {
        w->muted = true;
      } else if (step == "unmute") {
        w->muted = false;
      }
      QCoreApplication::processEvents();
    }
    QCOMPARE(static_cast<int>(w->presented.size()), reminders);
  }

  void theStoredDateAndMutingDecideAtFireTime() {
    World w;
    w.schedule({withFollowUp("half", 3600s), withFollowUp("moved", 3600s), withFollowUp("gone", 3600s)});
    w.stored["half"].followUpAt = *w.stored["half"].followUpAt + 500ms;
    w.stored["moved"].followUpAt = *w.stored["moved"].followUpAt + 1s;
    w.stored.erase("gone");
    w.advance(2700s);
    QCOMPARE(w.presented, std::vector<std::string>{"half"});

    World muted;
    muted.muted = true;
    muted.schedule({withFollowUp("m", 3600s)});
    QCOMPARE(muted.coordinator.pending(), std::size_t(0));
    muted.muted = false;
    muted.schedule({withFollowUp("m", 3600s)});
    muted.muted = true;
    muted.advance(2700s);
    QVERIFY(muted.presented.empty());
  }

  void theOccurrenceKeyNamesMessageAndDate() {
    const MessageID id(accountId(), "K");
    QCOMPARE(MailFollowUpReminderCoordinator::occurrenceKey(id, instantFromUnixSeconds(1'700'000'000)),
             id.storageKey() + "|1700000000.0");
    QCOMPARE(MailFollowUpReminderCoordinator::occurrenceKey(id, instantFromUnixSeconds(1'700'000'000, 500'000'000)),
             id.storageKey() + "|1700000000.5");
  }
};

QTEST_GUILESS_MAIN(FollowUpRemindersTest)
#include "follow_up_reminders_test.moc"
