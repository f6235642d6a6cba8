// The desktop telling us the user left, on a private bus standing in for logind and the screen
// saver: sleep, screen saver and another session taking the seat each report once; the waking
// side of each does not.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QtTest>

#include "tovrin_app_shell/session_watcher.hpp"

using tovrin_app::SessionWatcher;

class SessionWatcherTest : public QObject {
  Q_OBJECT

  static void send(const QString& path, const QString& interface, const QString& member, const QVariantList& args) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
    signal.setArguments(args);
    QVERIFY(QDBusConnection::sessionBus().send(signal));
  }

 private slots:
  void initTestCase() {
    if (!QDBusConnection::sessionBus().isConnected()) QSKIP("no private session bus");
    // The watcher matches logind's well-known name; this bus stands in for it.
    QDBusConnection::sessionBus().registerService(QStringLiteral("org.freedesktop.login1"));
  }

  void eachWayOfLeavingReportsOnce() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    SessionWatcher watcher(bus, bus, QStringLiteral("3"));
    QSignalSpy left(&watcher, &SessionWatcher::userLeft);
    const QString session = SessionWatcher::sessionObjectPath(QStringLiteral("3"));
    QCOMPARE(session, QStringLiteral("/org/freedesktop/login1/session/_33"));

    send(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
         QStringLiteral("PrepareForSleep"), {false});
    send(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
         QStringLiteral("PrepareForSleep"), {true});
    QTRY_COMPARE(left.count(), 1);

    send(QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
         QStringLiteral("ActiveChanged"), {true});
    QTRY_COMPARE(left.count(), 2);

    const auto changed = [&](const QString& path, bool active) {
      send(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
           {QStringLiteral("org.freedesktop.login1.Session"), QVariantMap{{QStringLiteral("Active"), active}},
            QStringList{}});
    };
    changed(session, true);
    changed(SessionWatcher::sessionObjectPath(QStringLiteral("c7")), false);  // someone else's session
    changed(session, false);
    QTRY_COMPARE(left.count(), 3);
    // Everything sent has been delivered by now: nothing else counted.
    send(QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
         QStringLiteral("ActiveChanged"), {true});
    QTRY_COMPARE(left.count(), 4);
  }
};

QTEST_GUILESS_MAIN(SessionWatcherTest)
#include "session_watcher_test.moc"
