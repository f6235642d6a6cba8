// Whether task reminders may go to the desktop, on a private session bus: no while no
// notification service owns its name, yes while one does, no again once it has gone.
#include <QDBusConnectionInterface>
#include <QtTest>

#include "tovrin_app_services/task_notifications.hpp"

using namespace tovrin_app;

class TaskNotificationsTest : public QObject {
  Q_OBJECT

  static bool answer() {
    auto future = TaskNotificationScheduler::requestAuthorizationIfNeeded();
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, app_test::kWaitBound)) return false;
    return future.result();
  }

 private slots:
  void followsTheNotificationService() {
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(!answer());
    auto server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-server"));
    QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QVERIFY(answer());
    QVERIFY(server.unregisterService(QStringLiteral("org.freedesktop.Notifications")));
    QTRY_VERIFY_WITH_TIMEOUT(!answer(), app_test::kWaitBound);
    // Without a bus connection: no.
    auto none = TaskNotificationScheduler::requestAuthorizationIfNeeded(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere")));
    QVERIFY(none.isFinished());
    QVERIFY(!none.result());
  }
};

QTEST_GUILESS_MAIN(TaskNotificationsTest)
#include "task_notifications_test.moc"
