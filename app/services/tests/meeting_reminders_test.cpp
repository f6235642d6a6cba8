// The meeting reminder coordinator on an injected clock: catch-up and the alarm, batches,
// snoozes, dismissals kept across restarts, sleep and midnight, muting and the log line. The
// clock is moved by hand and the deadline timer rechecked, as a wake or the timer would.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_services/meeting_reminders.hpp"

using namespace tovrin_app;

namespace {

Instant at(const char* iso) {
  return instantFromUnixSeconds(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch());
}

AccountID accountId(int n) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "0000000%X-0000-4000-8000-00000000000%X", n, n);
  return AccountID(*Uuid::parse(uuid));
}

CalendarEvent meeting(const std::string& id, const char* start, std::string title = "Sync", int account = 1) {
  return CalendarEvent(std::nullopt, accountId(account), "cal-1", id, std::move(title), at(start),
                       at(start) + std::chrono::hours(1));
}

// The model's side: a queue of shown alerts, muting, the log, and the refresh that hands the
// same events back.
struct World {
  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences;
  Instant clock = at("2026-03-04T09:00:00Z");
  std::unique_ptr<MeetingReminderCoordinator> coordinator;
  std::vector<CalendarEvent> events;
  std::vector<std::vector<std::string>> deliveries;  // keys of each present call
  std::set<std::string> queue;
  std::vector<QString> reasons;
  std::vector<QString> contexts;
  std::set<AccountID> muted;
  int refreshes = 0;

  World() : preferences(std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.json")))) { restart(); }

  // A new coordinator on the same settings file, as after a restart; the queue is gone.
  void restart() {
    queue.clear();
    coordinator = std::make_unique<MeetingReminderCoordinator>(*preferences, [this] { return clock; });
    MeetingReminderHooks hooks;
    hooks.present = [this](const std::vector<std::pair<CalendarEvent, std::string>>& due) {
      std::vector<std::string> keys;
      for (const auto& [e, key] : due) {
        keys.push_back(e.providerEventId);
        queue.insert(key);
      }
      deliveries.push_back(keys);
    };
    hooks.isActiveInQueue = [this](const std::string& key) { return queue.count(key) != 0; };
    hooks.refreshSchedule = [this] {
      ++refreshes;
      coordinator->rescheduleAllEvents(events);
    };
    hooks.isMuted = [this](const AccountID& id, Instant) { return muted.count(id) != 0; };
    hooks.log = [this](const QString& message, const QString& context) {
      reasons.push_back(message.section(QLatin1Char(':'), 0, 0));
      contexts.push_back(context);
    };
    hooks.timeZone = [] { return QTimeZone::utc(); };
    coordinator->attach(std::move(hooks));
  }
  void schedule(std::vector<CalendarEvent> list) {
    events = std::move(list);
    coordinator->rescheduleAllEvents(events);
  }
  // Time passes (or the machine sleeps) and the timer or a wake looks again.
  void advanceTo(const char* iso, bool wake = false) {
    clock = at(iso);
    if (wake)
      coordinator->systemDidWake();
    else
      coordinator->deadlines().recheck();
  }
  std::vector<std::vector<std::string>> take() { return std::exchange(deliveries, {}); }
  void userDismisses(const CalendarEvent& e) {
    const auto key = MeetingReminderCoordinator::occurrenceKey(e);
    queue.erase(key);
    coordinator->dismissPermanently(key);
  }
  void userSnoozes(const CalendarEvent& e, int minutes) {
    queue.erase(MeetingReminderCoordinator::occurrenceKey(e));
    coordinator->snooze(e, minutes);
  }
};

using Deliveries = std::vector<std::vector<std::string>>;

}  // namespace

class MeetingRemindersTest : public QObject {
  Q_OBJECT

 private slots:
  void catchUpNowAndTheAlarmLaterEachOnce() {
    World w;
    w.clock = at("2026-03-04T09:50:00Z");
    w.schedule({meeting("ten", "2026-03-04T10:00:00Z"), meeting("ten-twenty", "2026-03-04T10:20:00Z")});
    QCOMPARE(w.take(), (Deliveries{{"ten"}}));
    QCOMPARE(w.reasons, std::vector<QString>{QStringLiteral("catch-up")});
    QCOMPARE(*w.coordinator->scheduledAlarm(), at("2026-03-04T10:05:00Z"));

    // Reschedules in between deliver nothing again: the alert is still queued.
    w.coordinator->rescheduleAllEvents(w.events);
    w.advanceTo("2026-03-04T10:04:59Z");
    QVERIFY(w.take().empty());
    w.advanceTo("2026-03-04T10:05:00Z");
    QCOMPARE(w.take(), (Deliveries{{"ten-twenty"}}));
    QCOMPARE(w.reasons.back(), QStringLiteral("scheduled-alarm"));
    QVERIFY(w.refreshes >= 1);
    w.coordinator->rescheduleAllEvents(w.events);
    w.advanceTo("2026-03-04T10:10:00Z", true);
    QVERIFY(w.take().empty());
  }

  void whatRemindsAndInWhichOrder_data() {
    QTest::addColumn<QString>("now");
    QTest::addColumn<std::vector<CalendarEvent>>("events");
    QTest::addColumn<Deliveries>("expected");
    auto cancelled = meeting("cancelled", "2026-03-04T10:00:00Z");
    cancelled.eventStatus = "Cancelled";
    auto allDay = meeting("all-day", "2026-03-04T00:00:00Z");
    allDay.allDay = true;
    QTest::newRow("numbers in titles by value, earlier start first")
        << "2026-03-04T09:50:00Z"
        << std::vector<CalendarEvent>{meeting("a", "2026-03-04T10:00:00Z", "Item 10"),
                                      meeting("b", "2026-03-04T10:00:00Z", "Item 9"),
                                      meeting("c", "2026-03-04T09:58:00Z", "Zulu")}
        << Deliveries{{"c", "b", "a"}};
    QTest::newRow("cancelled, all-day, tomorrow and started: none")
        << "2026-03-04T09:50:00Z"
        << std::vector<CalendarEvent>{cancelled, allDay, meeting("tomorrow", "2026-03-05T00:05:00Z"),
                                      meeting("started", "2026-03-04T09:49:00Z")}
        << Deliveries{};
    QTest::newRow("one key twice: once")
        << "2026-03-04T09:50:00Z"
        << std::vector<CalendarEvent>{meeting("dup", "2026-03-04T10:00:00Z"), meeting("dup", "2026-03-04T10:00:30Z")}
        << Deliveries{{"dup"}};
  }

  void whatRemindsAndInWhichOrder() {
    QFETCH(QString, now);
    QFETCH(std::vector<CalendarEvent>, events);
    QFETCH(Deliveries, expected);
    World w;
    w.clock = at(now.toLatin1().constData());
    w.schedule(events);
    QCOMPARE(w.take(), expected);
  }

  void alarmsInTheSameSecondShareABatch() {
    World w;
    w.schedule({meeting("a", "2026-03-04T10:00:00Z"), meeting("b", "2026-03-04T10:00:00Z"),
                meeting("c", "2026-03-04T10:00:30Z")});
    w.advanceTo("2026-03-04T09:45:00Z");
    QCOMPARE(w.take(), (Deliveries{{"a", "b"}}));
    QCOMPARE(*w.coordinator->scheduledAlarm(), at("2026-03-04T09:45:30Z"));
    w.advanceTo("2026-03-04T09:45:30Z");
    QCOMPARE(w.take(), (Deliveries{{"c"}}));
    QVERIFY(!w.coordinator->scheduledAlarm());
  }

  void snoozeDismissAndMuting() {
    World w;
    const auto ten = meeting("ten", "2026-03-04T10:00:00Z");
    const auto tenAgain = meeting("ten", "2026-03-04T10:01:00Z");  // same event id, other key
    w.clock = at("2026-03-04T09:46:00Z");
    w.schedule({ten});
    QCOMPARE(w.take(), (Deliveries{{"ten"}}));

    // Snoozed twice: one expiry, counted from the second snooze; the id is held back meanwhile.
    w.userSnoozes(ten, 5);
    w.advanceTo("2026-03-04T09:48:00Z");
    w.userSnoozes(ten, 5);
    w.schedule({ten, tenAgain});
    w.advanceTo("2026-03-04T09:52:59Z");
    QVERIFY(w.take().empty());
    w.advanceTo("2026-03-04T09:53:00Z");
    QCOMPARE(w.take(), (Deliveries{{"ten"}}));
    QCOMPARE(w.reasons.back(), QStringLiteral("snooze-expired"));
    QVERIFY(w.coordinator->snoozedProviderEventIds().count("ten"));

    // Dismissed while snoozed: nothing more, and the id is released.
    w.userSnoozes(ten, 5);
    w.userDismisses(ten);
    QVERIFY(!w.coordinator->snoozedProviderEventIds().count("ten"));
    w.advanceTo("2026-03-04T09:59:00Z", true);
    QCOMPARE(w.take(), (Deliveries{{"ten"}}));  // the other occurrence key of the id, now free
    w.coordinator->dismissPermanently("no-bar");
    QVERIFY(w.coordinator->dismissedOccurrenceKeys().count("no-bar"));

    // Zero minutes re-presents at once; a muted account gets nothing, snoozed or not.
    World m;
    m.clock = at("2026-03-04T09:50:00Z");
    m.schedule({ten});
    m.take();
    m.userSnoozes(ten, -3);
    m.coordinator->deadlines().recheck();
    QCOMPARE(m.take(), (Deliveries{{"ten"}}));
    m.userSnoozes(ten, 5);
    m.muted.insert(ten.accountId);
    m.advanceTo("2026-03-04T09:55:00Z");
    QVERIFY(m.take().empty());
    QVERIFY(!m.coordinator->snoozedProviderEventIds().count("ten"));
    m.schedule({meeting("muted", "2026-03-04T10:01:00Z")});
    QVERIFY(m.take().empty());
    QVERIFY(!m.coordinator->scheduledAlarm());
  }

  void dismissalsSurviveARestartAndTheStoredListIsCut() {
    World w;
    const auto ten = meeting("ten", "2026-03-04T10:00:00Z");
    w.clock = at("2026-03-04T09:50:00Z");
    w.schedule({ten});
    w.take();
    w.userDismisses(ten);
    w.restart();
    w.schedule({ten});
    QVERIFY(w.take().empty());

    // A restart forgets an undismissed alert: it is shown again, once.
    const auto eleven = meeting("eleven", "2026-03-04T11:00:00Z");
    w.clock = at("2026-03-04T10:50:00Z");
    w.schedule({eleven});
    QCOMPARE(w.take(), (Deliveries{{"eleven"}}));
    w.restart();
    w.schedule({eleven});
    QCOMPARE(w.take(), (Deliveries{{"eleven"}}));
    w.schedule({eleven});
    QVERIFY(w.take().empty());

    // 802 keys in memory: the 800 greatest stored, in order; 900 stored are cut at load.
    for (int i = 0; i < 801; ++i) w.coordinator->dismissPermanently(QStringLiteral("k%1").arg(i, 4, 10, QChar(u'0')).toStdString());
    QCOMPARE(w.coordinator->dismissedOccurrenceKeys().size(), std::size_t(801 + 1));
    auto stored = w.preferences->value(QString::fromLatin1(MeetingReminderCoordinator::kDismissedKey)).toStringList();
    QCOMPARE(stored.size(), 800);
    QVERIFY(std::is_sorted(stored.begin(), stored.end()));
    QVERIFY(!stored.contains(QStringLiteral("k0000")));
    QVERIFY(stored.contains(QStringLiteral("k0800")));
    QStringList many;
    for (int i = 0; i < 900; ++i) many.push_back(QStringLiteral("x%1").arg(i, 4, 10, QChar(u'0')));
    w.preferences->setValue(QString::fromLatin1(MeetingReminderCoordinator::kDismissedKey), many);
    w.restart();
    QCOMPARE(w.coordinator->dismissedOccurrenceKeys().size(), std::size_t(800));
    QCOMPARE(w.preferences->value(QString::fromLatin1(MeetingReminderCoordinator::kDismissedKey)).toStringList().size(), 800);
    w.preferences->setValue(QString::fromLatin1(MeetingReminderCoordinator::kDismissedKey), QStringLiteral("not a list"));
    w.restart();
    QVERIFY(w.coordinator->dismissedOccurrenceKeys().empty());
  }

  void sleepLongWaitsAndMidnight() {
    World w;
    w.clock = at("2026-03-04T00:01:00Z");
    w.schedule({meeting("evening", "2026-03-04T23:00:00Z")});
    // A day-long wait is cut into slices; each slice reads the clock again.
    QCOMPARE(*w.coordinator->deadlines().armedWait(),
             std::chrono::milliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(DeadlineTimer::kLongestWait)));

    // Asleep across the alarm: delivered once on wake while the meeting has not started.
    w.clock = at("2026-03-04T22:00:00Z");
    w.schedule({meeting("ten-twenty", "2026-03-04T22:20:00Z"), meeting("eleven", "2026-03-04T22:50:00Z")});
    w.advanceTo("2026-03-04T22:10:00Z", true);
    QCOMPARE(w.take(), (Deliveries{{"ten-twenty"}}));
    // Asleep past the next meeting's start: nothing.
    w.advanceTo("2026-03-04T22:55:00Z", true);
    QVERIFY(w.take().empty());

    // Tomorrow's meeting is armed once the day changes, by the midnight deadline itself.
    w.clock = at("2026-03-04T23:50:00Z");
    w.schedule({meeting("early", "2026-03-05T00:10:00Z")});
    QVERIFY(!w.coordinator->scheduledAlarm());
    w.advanceTo("2026-03-05T00:00:00Z");
    QVERIFY(!w.coordinator->scheduledAlarm());  // its fire time already passed: caught up instead
    QCOMPARE(w.take(), (Deliveries{{"early"}}));
  }

  void theLogLineAlwaysParses() {
    auto e = meeting("evt-1", "2026-03-04T10:00:45Z", "Say \"hi\" \\ now\n");
    const auto [message, context] =
        MeetingReminderCoordinator::logLine(e, QStringLiteral("catch-up"), at("2026-03-04T09:50:00Z"));
    QCOMPARE(message, QStringLiteral("catch-up: Say \"hi\" \\ now\n start=2026-03-04T10:00:45Z"));
    QJsonParseError error{};
    const auto json = QJsonDocument::fromJson(context.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(json.value(QStringLiteral("title")).toString(), QStringLiteral("Say 'hi' \\ now\n"));
    QCOMPARE(json.value(QStringLiteral("tz")).toString(), QStringLiteral("nil"));
    QCOMPARE(json.value(QStringLiteral("nowUTC")).toString(), QStringLiteral("2026-03-04T09:50:00Z"));
    QVERIFY(context.startsWith(QStringLiteral("{\"reason\":\"catch-up\",\"title\":")));
    QCOMPARE(MeetingReminderCoordinator::occurrenceKey(e), "evt-1|" + std::to_string(1772618400));
    auto before1970 = meeting("old", "1969-12-31T23:58:30Z");
    QCOMPARE(MeetingReminderCoordinator::occurrenceKey(before1970), std::string("old|-60"));
  }
};

QTEST_GUILESS_MAIN(MeetingRemindersTest)
#include "meeting_reminders_test.moc"
