// The follow-up reminder coordinator on an injected clock: when each reminder comes for a lead
// time, what a reschedule cancels, the stored date checked at fire time, muting, and the key.
#include <QPromise>
#include <QtTest>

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

template <class T>
QFuture<T> ready(T value) {
  QPromise<T> p;
  p.start();
  p.addResult(std::move(value));
  p.finish();
  return p.future();
}

// The stored messages, muting and what was presented.
struct World {
  Instant clock = kStart;
  int lead = 15;
  bool muted = false;
  std::map<std::string, Message> stored;
  std::vector<std::string> presented;
  MailFollowUpReminderCoordinator coordinator{[this] { return clock; }};

  World() {
    FollowUpReminderHooks hooks;
    hooks.isMuted = [this](const AccountID&, Instant) { return muted; };
    hooks.loadMessage = [this](const MessageID& id) {
      auto it = stored.find(id.providerMessageId);
      return ready(it == stored.end() ? std::optional<Message>() : std::optional<Message>(it->second));
    };
    hooks.present = [this](const Message& m, const std::string&, Instant) { presented.push_back(m.providerMessageId); };
    hooks.leadMinutes = [this] { return lead; };
    coordinator.attach(std::move(hooks));
  }
  void schedule(std::vector<Message> list) {
    for (const auto& m : list) stored[m.providerMessageId] = m;
    coordinator.reschedule(list);
  }
  void advance(std::chrono::seconds by) {
    clock += by;
    coordinator.deadlines().recheck();
    QCoreApplication::processEvents();  // the stored-message read answers through the event loop
  }
};

using namespace std::chrono_literals;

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

  void aRescheduleReplacesEveryPendingReminder() {
    World w;
    w.schedule({withFollowUp("a", 3600s), withFollowUp("b", 7200s), withFollowUp("none", std::nullopt)});
    QCOMPARE(w.coordinator.pending(), std::size_t(2));
    w.schedule({withFollowUp("b", 7200s)});
    QCOMPARE(w.coordinator.pending(), std::size_t(1));
    w.advance(3600s);
    QVERIFY(w.presented.empty());
    // Rescheduled inside b's lead window: handed over again under the same key.
    w.advance(2700s);
    QCOMPARE(w.presented, std::vector<std::string>{"b"});
    w.coordinator.reschedule({withFollowUp("b", 7200s)});
    w.advance(0s);
    QCOMPARE(w.presented, (std::vector<std::string>{"b", "b"}));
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
