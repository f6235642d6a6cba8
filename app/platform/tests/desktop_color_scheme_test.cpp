// The desktop's colour preference against a fake settings portal on a private session bus (see
// with_session_bus.sh): read at start, followed on change, and none without a portal.
#include "tovrin_app_platform/desktop_color_scheme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

namespace {

using tovrin_app::ColorSchemeChoice;
using tovrin_app::DesktopColorScheme;

// The portal's settings interface with one value, answered the way the portal wraps it.
class FakeSettingsPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  // The value Read answers with; announce changes it and cleanup sets it back to 0.
  uint scheme = 0;
 public slots:
  // The value is wrapped in two variants, so the reader has to unwrap twice. Any other group or
  // key gets an empty variant.
  QDBusVariant Read(const QString& group, const QString& key) {
    if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) return {};
    return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
  }
};

// The fake portal lives on its own named bus connection, apart from the sessionBus() connection
// the tested object uses, so requests and signals really cross the bus.
class DesktopColorSchemeTest : public QObject {
  Q_OBJECT
  QDBusConnection bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
  FakeSettingsPortal portal_;

  // The object is registered before the service name, so the portal can answer as soon as its name
  // appears on the bus.
  bool registerPortal() {
    return bus_.registerObject(QLatin1String(DesktopColorScheme::portalPath), &portal_, QDBusConnection::ExportAllSlots) &&
           bus_.registerService(QLatin1String(DesktopColorScheme::portalService));
  }
  // The stored value changes before the signal goes out, so a Read made in response agrees with
  // the announcement.
  bool announce(const QString& group, uint value) {
    portal_.scheme = value;
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(DesktopColorScheme::portalPath),
                                                     QLatin1String(DesktopColorScheme::settingsInterface),
                                                     QStringLiteral("SettingChanged"));
    signal << group << QStringLiteral("color-scheme") << QVariant::fromValue(QDBusVariant(value));
    return bus_.send(signal);
  }

 private slots:
  void initTestCase() { QVERIFY(bus_.isConnected()); }
  // Qt Test runs this after each test function. Taking the service off the bus matters for
  // noPortalMeansNone, which must start without a portal.
  void cleanup() {
    bus_.unregisterService(QLatin1String(DesktopColorScheme::portalService));
    bus_.unregisterObject(QLatin1String(DesktopColorScheme::portalPath));
    portal_.scheme = 0;
  }

  // 1 is dark and 2 is light; 0, an unknown number or a value of another type means no preference.
  // The last case has the double wrapping that Read produces.
  void portalValues() {
    QCOMPARE(DesktopColorScheme::fromPortalValue(1u), std::optional(ColorSchemeChoice::dark));
    QCOMPARE(DesktopColorScheme::fromPortalValue(2u), std::optional(ColorSchemeChoice::light));
    QCOMPARE(DesktopColorScheme::fromPortalValue(0u), std::nullopt);
    QCOMPARE(DesktopColorScheme::fromPortalValue(7u), std::nullopt);
    QCOMPARE(DesktopColorScheme::fromPortalValue(QString("dark")), std::nullopt);
    QCOMPARE(DesktopColorScheme::fromPortalValue(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u))))),
             std::optional(ColorSchemeChoice::dark));
  }

  void readAtStartAndFollowed() {
    portal_.scheme = 1;
    QVERIFY(registerPortal());
    DesktopColorScheme scheme(QDBusConnection::sessionBus());
    QTRY_COMPARE(scheme.preference(), std::optional(ColorSchemeChoice::dark));
    // The spy is created only once the first value has arrived, so that change is not counted.
    QSignalSpy changed(&scheme, &DesktopColorScheme::changed);
    QVERIFY(announce(QStringLiteral("org.freedesktop.appearance"), 2));
    QTRY_COMPARE(scheme.preference(), std::optional(ColorSchemeChoice::light));
    // Another group's key of the same name is not the desktop's colours.
    QVERIFY(announce(QStringLiteral("org.example.other"), 1));
    QVERIFY(announce(QStringLiteral("org.freedesktop.appearance"), 0));
    // The two changes are to light and then to none. Had the other group's 1 been taken, dark
    // would have come between them and made three. The signals arrive in order, so that one has
    // already been handled when the final 0 takes effect.
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(scheme.preference(), std::nullopt);
  }

  // The object is created while no portal exists, so its first read finds nothing and only the
  // later signal can bring a value.
  void noPortalMeansNone() {
    DesktopColorScheme scheme(QDBusConnection::sessionBus());
    QSignalSpy changed(&scheme, &DesktopColorScheme::changed);
    // The portal appearing later still tells its changes.
    QVERIFY(registerPortal());
    QVERIFY(announce(QStringLiteral("org.freedesktop.appearance"), 1));
    QTRY_COMPARE(scheme.preference(), std::optional(ColorSchemeChoice::dark));
    QCOMPARE(changed.count(), 1);
  }
};

}  // namespace

// Runs the private slots with a QCoreApplication, whose event loop D-Bus delivery needs; no
// display is required.
QTEST_GUILESS_MAIN(DesktopColorSchemeTest)
#include "desktop_color_scheme_test.moc"
