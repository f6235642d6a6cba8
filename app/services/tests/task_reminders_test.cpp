// The task reminder coordinator on an injected clock: when each reminder comes for a lead time,
// which tasks get none, the calendar look-ahead across a daylight-saving change, dismissals per
// due date, snoozes, reschedules that cancel, and a sleep caught up on wake without a second
// delivery.
#include <QtTest>

#include "tovrin_app_services/task_reminders.hpp"

using namespace tovrin_app;
using namespace std::chrono_literals;

namespace {

Instant at(const char* iso) {
  return instantFromUnixSeconds(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch());
}

const Instant kStart = at("2026-03-01T11:00:00Z");  // noon in Berlin, before the spring change

AccountID accountId(int n = 1) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "0000000%X-0000-4000-8000-00000000000%X", n, n);
  return AccountID(*Uuid::parse(uuid));
}

ReminderTask task(const std::string& id, std::optional<Instant> due, int account = 1) {
  ReminderTask t(std::nullopt, accountId(account), id, "list-1", "Task " + id);
  t.dueDate = due;
  return t;
}

// The model's side: what was delivered, by task id, with the title handed over.
struct World {
  Instant clock = kStart;
  int lead = 15;
  std::set<AccountID> muted;
  std::vector<std::string> delivered;
  TaskReminderCoordinator coordinator{[this] { return clock; }, QTimeZone("Europe/Berlin")};

  World() {
    TaskReminderHooks hooks;
    hooks.isMuted = [this](const AccountID& id, Instant) { return muted.count(id) != 0; };
    hooks.deliver = [this](const ReminderTaskID& id, const ReminderTask& fallback) {
      delivered.push_back(id.providerTaskId + ":" + fallback.title);
    };
    hooks.leadMinutes = [this] { return lead; };
    coordinator.attach(std::move(hooks));
  }
  void advanceTo(Instant when) {
    clock = when;
    coordinator.deadlines().recheck();
  }
};

}  // namespace

class TaskRemindersTest : public QObject {
  Q_OBJECT

 private slots:
  void whenTheReminderComes_data() {
    QTest::addColumn<int>("lead");
    QTest::addColumn<qint64>("dueSeconds");
    QTest::addColumn<qint64>("firesAfterSeconds");  // -1: no timer
    QTest::newRow("due in two hours") << 15 << qint64(7200) << qint64(6300);
    QTest::newRow("due in five minutes: at once") << 15 << qint64(300) << qint64(0);
    QTest::newRow("already due") << 15 << qint64(0) << qint64(-1);
    QTest::newRow("past") << 15 << qint64(-60) << qint64(-1);
    QTest::newRow("no lead") << 0 << qint64(3600) << qint64(3600);
    QTest::newRow("lead above a day is a day") << 5000 << qint64(2 * 86400) << qint64(86400);
    QTest::newRow("61 days ahead") << 15 << qint64(61 * 86400) << qint64(-1);
    // Sixty calendar days in Berlin end an hour earlier in UTC after the spring change.
    QTest::newRow("on the look-ahead boundary") << 15 << qint64(60 * 86400 - 3600) << qint64(60 * 86400 - 4500);
    QTest::newRow("sixty times a day, past the calendar boundary") << 15 << qint64(60 * 86400 - 1800) << qint64(-1);
  }
  void whenTheReminderComes() {
    QFETCH(int, lead);
    QFETCH(qint64, dueSeconds);
    QFETCH(qint64, firesAfterSeconds);
    World w;
    w.lead = lead;
    w.coordinator.rescheduleAllTasks({task("t1", kStart + std::chrono::seconds(dueSeconds))});
    if (firesAfterSeconds < 0) {
      QCOMPARE(w.coordinator.pending(), std::size_t(0));
      return;
    }
    QCOMPARE(w.coordinator.deadlines().nextDeadline(), std::optional(kStart + std::chrono::seconds(firesAfterSeconds)));
    if (firesAfterSeconds > 0) {
      w.advanceTo(kStart + std::chrono::seconds(firesAfterSeconds - 1));
      QVERIFY(w.delivered.empty());
    }
    w.advanceTo(kStart + std::chrono::seconds(firesAfterSeconds));
    QCOMPARE(w.delivered, std::vector<std::string>{"t1:Task t1"});
    QVERIFY(!w.coordinator.isScheduled(task("t1", std::nullopt).id));
    w.advanceTo(kStart + std::chrono::seconds(dueSeconds) + 1h);
    QCOMPARE(w.delivered.size(), std::size_t(1));
  }

  // Completed, undated and muted-account tasks get no timer; the others one each.
  void whichTasksAreArmed() {
    World w;
    auto done = task("done", kStart + 2h);
    done.completedAt = kStart;
    w.muted.insert(accountId(2));
    w.coordinator.rescheduleAllTasks(
        {done, task("undated", std::nullopt), task("muted", kStart + 2h, 2), task("open", kStart + 2h)});
    QCOMPARE(w.coordinator.pending(), std::size_t(1));
    QVERIFY(w.coordinator.isScheduled(task("open", std::nullopt).id));
  }

  // A dismissal covers one due date; moving the date brings the reminder back.
  void dismissalsAreKeptPerDueDate() {
    World w;
    const auto t = task("t1", instantFromUnixSeconds(1'800'000'000));
    QCOMPARE(TaskReminderCoordinator::dismissalKey(t), t.id.storageKey() + "|1800000000.0");
    QCOMPARE(TaskReminderCoordinator::dismissalKey(task("t1", std::nullopt)), t.id.storageKey() + "|0.0");

    const auto due = task("t1", kStart + 2h);
    w.coordinator.rescheduleAllTasks({due});
    w.coordinator.dismissPermanently(due);
    QCOMPARE(w.coordinator.pending(), std::size_t(0));
    w.coordinator.rescheduleAllTasks({due});
    QCOMPARE(w.coordinator.pending(), std::size_t(0));
    w.coordinator.rescheduleAllTasks({task("t1", kStart + 3h)});
    QCOMPARE(w.coordinator.pending(), std::size_t(1));
  }

  void snoozes_data() {
    QTest::addColumn<int>("minutes");
    QTest::addColumn<qint64>("firesAfterSeconds");
    QTest::newRow("fifteen minutes") << 15 << qint64(900);
    QTest::newRow("zero: at once") << 0 << qint64(0);
    QTest::newRow("negative: at once") << -5 << qint64(0);
    QTest::newRow("enormous: far away, no overflow") << std::numeric_limits<int>::max() << qint64(-1);
  }
  void snoozes() {
    QFETCH(int, minutes);
    QFETCH(qint64, firesAfterSeconds);
    World w;
    const auto t = task("t1", kStart + 2h);
    w.coordinator.rescheduleAllTasks({t});
    auto snapshot = t;
    snapshot.title = "As shown";
    w.coordinator.snooze(t.id, minutes, snapshot);
    // Exactly one timer for the task: the snooze.
    QCOMPARE(w.coordinator.pending(), std::size_t(1));
    QCOMPARE(w.coordinator.deadlines().pending(), std::size_t(1));
    if (firesAfterSeconds < 0) {
      QVERIFY(*w.coordinator.deadlines().nextDeadline() > kStart + std::chrono::hours(24 * 365 * 50));
      return;
    }
    w.advanceTo(kStart + std::chrono::seconds(firesAfterSeconds));
    QCOMPARE(w.delivered, std::vector<std::string>{"t1:As shown"});
    w.advanceTo(kStart + 3h);
    QCOMPARE(w.delivered.size(), std::size_t(1));
  }

  // A reschedule ends the waiting timers, snoozes included; cancelling an unknown task is harmless.
  void reschedulesReplaceEveryTimer() {
    World w;
    w.coordinator.rescheduleAllTasks({task("a", kStart + 2h), task("b", kStart + 3h)});
    w.coordinator.snooze(task("c", std::nullopt).id, 10, task("c", kStart + 4h));
    QCOMPARE(w.coordinator.pending(), std::size_t(3));
    w.coordinator.rescheduleAllTasks({task("b", kStart + 5h)});
    QCOMPARE(w.coordinator.pending(), std::size_t(1));
    w.coordinator.cancelScheduled(task("zzz", std::nullopt).id);
    QCOMPARE(w.coordinator.pending(), std::size_t(1));
    w.advanceTo(kStart + 6h);
    QCOMPARE(w.delivered, std::vector<std::string>{"b:Task b"});
  }

  // The machine sleeps through the fire time: one delivery on wake, none before it, none after.
  void aSleepIsCaughtUpOnWake() {
    World w;
    w.coordinator.rescheduleAllTasks({task("t1", kStart + 2h)});
    w.clock = kStart + 3h;  // woke after the due date
    QVERIFY(w.delivered.empty());
    w.coordinator.systemDidWake();
    QCOMPARE(w.delivered, std::vector<std::string>{"t1:Task t1"});
    w.coordinator.systemDidWake();
    QCOMPARE(w.delivered.size(), std::size_t(1));
    // A restart forgets dismissals and arms what is still ahead.
    World restarted;
    restarted.coordinator.rescheduleAllTasks({task("t1", kStart + 2h)});
    QCOMPARE(restarted.coordinator.pending(), std::size_t(1));
  }
};

QTEST_GUILESS_MAIN(TaskRemindersTest)
#include "task_reminders_test.moc"
