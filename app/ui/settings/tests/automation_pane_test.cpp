// The "Automation (local MCP)" group offscreen over a real model, store and automation service:
// fresh settings, the port field's rules, switching on (a token is made and the server runs),
// a refused port, a new token, copying the stored token and clearing it, and switching off.
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <memory>

#include "model_profile.hpp"
#include "tovrin_app_automation/automation_service.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_ui_settings/automation_pane.hpp"
#include "view_test_support.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_SettingsPlugin)

using namespace tovrin_app;

class AutomationPaneTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  view_test::ModelProfile profile;
  std::unique_ptr<Preferences>& preferences = profile.preferences;
  std::unique_ptr<AppModel>& model = profile.model;
  std::unique_ptr<SecuritySettingsStore> security;
  std::unique_ptr<AutomationService> service;
  view_test::QmlWindow view;
  QQuickWindow*& window = view.window;

  QQuickItem* item(const QString& name) { return view.item(name); }
  QString text(const QString& name) { return item(name) ? item(name)->property("text").toString() : QString(); }
  void click(const QString& name) { QVERIFY2(view.click(name, false), qPrintable(name)); }
  void typeIntoPort(const QString& typed) {
    QQuickItem* field = item("automationPortField");
    QVERIFY(field);
    QMetaObject::invokeMethod(field, "forceActiveFocus");
    QTRY_VERIFY(field->hasActiveFocus());
    QMetaObject::invokeMethod(field, "selectAll");
    for (QChar c : typed) QTest::keyClick(window, c.toLatin1());
  }
  QVariant stored(const char* key) { return preferences->value(QString::fromLatin1(key)); }

 private slots:
  void fieldRules() {
    struct Case {
      const char* text;
      qint64 applied;
      qint64 shown;
    };
    const Case cases[] = {{"8080", 8080, 8080},     {" 8080\t", 8080, 38471},  {"+8080", 8080, 8080},
                          {"-5", -5, -5},           {"70000", 70000, 70000},   {"abc", 38471, 38471},
                          {"", 38471, 38471},       {"80a", 38471, 38471},     {"\u00a08080", 8080, 38471},
                          {"8080\n", 38471, 38471}, {"99999999999999999999", 38471, 38471}};
    for (const auto& c : cases) {
      QCOMPARE(AutomationPaneSettings::portFromField(QString::fromUtf8(c.text)), c.applied);
      QCOMPARE(AutomationPaneSettings::apiBasePort(QString::fromUtf8(c.text)), c.shown);
    }
  }

  void initTestCase() {
    QVERIFY(dir.isValid());
    QVERIFY(profile.start(dir, {}, [this] {
      security = std::make_unique<SecuritySettingsStore>(*preferences);
      service = std::make_unique<AutomationService>(*model, *security, AutomationOperations{});
    }));
    AppContext::setModel(model.get());
    QVERIFY(view.load(R"(
      import QtQuick
      import QtQuick.Controls
      import TovrinMail.Settings
      ApplicationWindow {
          width: 700; height: 600; visible: true
          AutomationPane { anchors.fill: parent; anchors.margins: 12 }
      })"));
    QVERIFY(QTest::qWaitForWindowExposed(window, app_test::kWaitBound));
  }

  void cleanupTestCase() {
    view.engine.reset();
    service.reset();
    model.reset();
  }

  void paneFollowsTheStoredSettings() {
    // Fresh settings.
    QVERIFY(!item("automationSwitch")->property("checked").toBool());
    QCOMPARE(text("automationPortField"), QString("38471"));
    QCOMPARE(text("automationTokenField"), QString());
    QVERIFY(item("automationTokenField")->property("readOnly").toBool());
    QCOMPARE(text("automationApiBase"), QString("API base (Tovrin Mail must be running): http://127.0.0.1:38471/v1/"));

    // The line follows every keystroke; a port applied with Return is stored and shown trimmed.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    typeIntoPort(port + "a");
    QTRY_VERIFY(text("automationApiBase").endsWith(":38471/v1/"));
    typeIntoPort(" " + port + " ");
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_COMPARE(stored(AutomationService::kPortKey).toString(), port);
    QTRY_COMPARE(text("automationPortField"), port);
    QVERIFY(text("automationApiBase").endsWith(":" + port + "/v1/"));

    // On: a token is made and shown, and the server runs on the stored port.
    click("automationSwitch");
    QTRY_VERIFY(service->isRunning());
    QTRY_COMPARE(text("automationTokenField").size(), 36);
    QCOMPARE(text("automationTokenField"), stored(AutomationService::kTokenKey).toString());
    QCOMPARE(QString::number(service->runningPort()), port);

    // A refused port leaves the stored one, which the field shows again.
    typeIntoPort("70000");
    click("automationApplyPort");
    QTRY_COMPARE(text("automationPortField"), port);
    QCOMPARE(stored(AutomationService::kPortKey).toString(), port);

    // A new token is shown; Copy puts the stored token on the clipboard and later clears it.
    const QString before = text("automationTokenField");
    click("automationRegenerate");
    QTRY_VERIFY(text("automationTokenField") != before);
    QCOMPARE(text("automationTokenField"), stored(AutomationService::kTokenKey).toString());
    auto* settings = window->findChild<AutomationPaneSettings*>();
    QVERIFY(settings);
    settings->setClipboardClearDelayForTesting(50);
    QGuiApplication::clipboard()->setText("something else");
    click("automationCopy");
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), stored(AutomationService::kTokenKey).toString());
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QString());

    // Off: the server stops; the token stays stored and shown.
    const QString token = text("automationTokenField");
    click("automationSwitch");
    QTRY_VERIFY(!service->isRunning());
    QVERIFY(!item("automationSwitch")->property("checked").toBool());
    QCOMPARE(text("automationTokenField"), token);
  }
};

QTEST_MAIN(AutomationPaneTest)
#include "automation_pane_test.moc"
