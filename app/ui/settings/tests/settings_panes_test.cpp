// The Settings form offscreen over a real application model on a temporary store: its groups
// start closed, and the Appearance and Mail panes show and keep what they are bound to. Each
// pane is drawn and checked in a grabbed image.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <memory>

#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/appearance.hpp"
#include "tovrin_app_platform/mail_rules.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"
#include "tovrin_app_platform/sound_settings.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_platform/mail_cleanup.hpp"
#include "tovrin_app_ui_settings/cleanup_pane.hpp"
#include "tovrin_app_ui_settings/reminders_pane.hpp"
#include "view_test_support.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_SettingsPlugin)

using namespace tovrin_app;
using view_test::findItem;

namespace {

const AccountID kImap{*Uuid::parse("0000000B-0000-4000-8000-00000000000B")};

class NoSecrets final : public AccountSecretStore {
 public:
  std::optional<std::string> load(const AccountID&, const std::string&) override { return std::nullopt; }
  void save(const AccountID&, const std::string&, const std::string&) override {}
  void remove(const AccountID&, const std::string&) override {}
  void removeAll(const AccountID&) override {}
};

}  // namespace

class SettingsPanesTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<AppearanceSettingsStore> appearance;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;

  QQuickItem* item(const QString& name) { return findItem(window->contentItem(), name); }
  void click(const QString& name) {
    QQuickItem* target = nullptr;
    QTRY_VERIFY2((target = item(name)) != nullptr, qPrintable(name));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  QString text(const QString& name) { return item(name) ? item(name)->property("text").toString() : QString(); }
  QColor pixel(const QImage& image, QQuickItem* at) { return view_test::pixelAt(window, image, at); }
  QImage shot(const QString& name) { return view_test::shot(window, name); }

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    // The shared settings file goes to this throw-away folder.
    qputenv("XDG_CONFIG_HOME", dir.filePath("xdg-config").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("xdg-data").toUtf8());
    preferences = std::make_unique<Preferences>(dir.filePath("config/TovrinMail.json"));
    AppModelOptions o;
    o.databasePath = dir.filePath("tovrinmail.sqlite");
    o.preferences = preferences.get();
    o.openStore = [](const std::string& path) -> std::shared_ptr<MailStore> {
      return std::make_shared<CoreMailStore>(path, std::make_shared<NoSecrets>());
    };
    {
      CoreMailStore store(dir.filePath("tovrinmail.sqlite").toStdString(), std::make_shared<NoSecrets>());
      store.migrate();
      Account a;
      a.id = kImap;
      a.displayName = "Home";
      a.emailAddress = "me@home.test";
      a.providerType = ProviderType::imapSmtp;
      store.upsertAccount(a);
    }
    model = std::make_unique<AppModel>(std::move(o));
    QSignalSpy started(model.get(), &AppModel::bootstrapFinished);
    model->start();
    QVERIFY(started.wait(60000));
    appearance = std::make_unique<AppearanceSettingsStore>();
    AppContext::setModel(model.get());
    AppContext::setAppearance(appearance.get());

    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->loadData(R"(
      import QtQuick
      import QtQuick.Controls
      import TovrinMail.Settings
      ApplicationWindow {
          width: 900; height: 900; visible: true
          SettingsRootView { anchors.fill: parent }
      })");
    QVERIFY(!engine->rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
  }

  void cleanupTestCase() {
    engine.reset();
    model.reset();
  }

  // Every group starts closed; opening one loads its pane.
  void groupsStartClosed() {
    for (const char* title : {"Accounts", "Appearance", "Conversation cleanup", "Mail", "Reminders and sounds", "Rules"}) {
      QVERIFY2(item(QString("settingsGroupHeader:") + title), title);
      QVERIFY(item(QString("settingsGroupContent:") + title) == nullptr);
    }
    QVERIFY(item("appearancePane") == nullptr);
  }

  void appearancePane() {
    click("settingsGroupHeader:Appearance");
    QTRY_VERIFY(item("appearancePane") != nullptr);
    // Fresh settings: system theme, no gradient, opaque windows.
    QCOMPARE(item("themePicker")->property("currentText").toString(), QString("Match system"));
    QVERIFY(!item("gradientSwitch")->property("checked").toBool());
    QVERIFY(item("gradientRows") == nullptr);
    QCOMPARE(text("windowTransparencyLabel"), QString("Window transparency: 100%"));

    // The gradient's rows show its defaults; the strength drops its fraction.
    click("gradientSwitch");
    QTRY_VERIFY(appearance->gradientEnabled());
    QTRY_VERIFY(item("gradientRows") != nullptr);
    QVERIFY(item("gradientSwitch")->property("checked").toBool());
    QCOMPARE(text("gradientStrengthLabel"), QString("Gradient strength: 45%"));
    appearance->setGradientOpacity(0.289);
    QTRY_COMPARE(text("gradientStrengthLabel"), QString("Gradient strength: 28%"));
    {
      const QImage image = shot("settings-appearance");
      QCOMPARE(pixel(image, item("swatch:Gradient start")), QColor("#4A7BC8"));
      QCOMPARE(pixel(image, item("swatch:Gradient end")), QColor("#6B4FB8"));
    }

    // Dark is chosen from the picker and kept; the window slider stops at 25%.
    QQuickItem* picker = item("themePicker");
    QMetaObject::invokeMethod(picker, "forceActiveFocus");
    QTRY_VERIFY(picker->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Down);
    QTRY_COMPARE(appearance->themeRaw(), QString("dark"));
    QQuickItem* slider = item("windowTransparencySlider");
    const QPointF left = slider->mapToScene(QPointF(1, slider->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, left.toPoint());
    QTRY_COMPARE(appearance->windowOpacity(), 0.25);
    QCOMPARE(text("windowTransparencyLabel"), QString("Window transparency: 25%"));
    AppearanceSettingsStore reread;
    QCOMPARE(reread.themeRaw(), QString("dark"));
    QCOMPARE(reread.windowOpacity(), 0.25);

    // Off and on again: the colours and strength come back.
    click("gradientSwitch");
    QTRY_VERIFY(item("gradientRows") == nullptr);
    click("gradientSwitch");
    QTRY_VERIFY(item("gradientRows") != nullptr);
    QCOMPARE(text("gradientStrengthLabel"), QString("Gradient strength: 28%"));
    click("settingsGroupHeader:Appearance");
    QTRY_VERIFY(item("appearancePane") == nullptr);
  }

  // Conservative with nothing stored; Custom makes the four values explicit and shows them; a
  // value out of range is clamped; a preset hides the rows and keeps what they hold.
  void cleanupPane() {
    click("settingsGroupHeader:Conversation cleanup");
    QTRY_VERIFY(item("cleanupPane") != nullptr);
    auto* settings = item("cleanupPane")->findChild<CleanupPaneSettings*>();
    QVERIFY(settings);
    QCOMPARE(item("cleanupStrictnessPicker")->property("currentText").toString(), QString("Conservative (safest)"));
    QCOMPARE(text("cleanupHelp"), MailCleanupUserSettings::help(MailCleanupUserSettings::Strictness::conservative));
    QVERIFY(item("cleanupCustomRows") == nullptr);

    settings->setStrictnessIndex(3);
    QTRY_VERIFY(item("cleanupCustomRows") != nullptr);
    QCOMPARE(MailCleanupUserSettings::strictness(), MailCleanupUserSettings::Strictness::custom);
    const MailCleanupThresholds seeded{80, 24, 120, 80};
    QCOMPARE(MailCleanupUserSettings::currentThresholds(), seeded);
    shot("settings-cleanup");
    settings->setMinNewestChars(10);
    QCOMPARE(MailCleanupUserSettings::customMinNewestChars(), 20);
    settings->setOlderBodyPrefix(130);
    settings->setStrictnessIndex(1);
    QTRY_VERIFY(item("cleanupCustomRows") == nullptr);
    QCOMPARE(text("cleanupHelp"), MailCleanupUserSettings::help(MailCleanupUserSettings::Strictness::balanced));
    settings->setStrictnessIndex(3);
    QCOMPARE(MailCleanupUserSettings::customOlderBodyPrefix(), 130);  // kept through the preset
    click("settingsGroupHeader:Conversation cleanup");
    QTRY_VERIFY(item("cleanupPane") == nullptr);
  }

  void reminderLeadLabels() {
    const std::pair<int, const char*> cases[] = {
        {0, "At start or due time"}, {1, "1 minute before"},  {20, "20 minutes before"}, {60, "1 hour before"},
        {90, "90 minutes before"},   {120, "2 hours before"}, {180, "3 hours before"},   {1440, "24 hours before"}};
    for (const auto& [minutes, label] : cases) QCOMPARE(RemindersPaneSettings::minutesLabel(minutes), QString(label));
  }

  // Defaults on a fresh profile; each change stored at once, the timing ones re-planning the
  // reminders; a silent slot's preview switched off alone.
  void remindersPane() {
    int replans = 0;
    RemindersPaneSettings::setScheduleRefresh([&replans] { ++replans; });
    click("settingsGroupHeader:Reminders and sounds");
    QTRY_VERIFY(item("remindersPane") != nullptr);
    auto* settings = item("remindersPane")->findChild<RemindersPaneSettings*>();
    QVERIFY(settings);
    QVERIFY(item("newMailNotificationsSwitch")->property("checked").toBool());
    QCOMPARE(item("reminderLeadPicker")->property("currentText").toString(), QString("15 minutes before"));
    QCOMPARE(settings->minuteChoices().size(), 8);
    QCOMPARE(item("presentationPicker")->property("currentText").toString(), QString("Banner and center window"));
    const char* defaults[] = {"Glass", "Tink", "Purr", "Hero"};
    for (int slot = 0; slot < 4; ++slot) {
      QCOMPARE(settings->soundId(slot), QString(defaults[slot]));
      const int shown = item(QString("globalSoundPicker:%1").arg(slot))->property("currentIndex").toInt();
      QCOMPARE(settings->soundChoiceIds().value(shown), QString(defaults[slot]));
      QVERIFY(item(QString("globalSoundPreview:%1").arg(slot))->isEnabled());
    }
    shot("settings-reminders");

    settings->setMinutesBefore(5000);
    QCOMPARE(MeetingReminderUserSettings::minutesBeforeTimedEvent(), 1440);
    QCOMPARE(settings->minuteChoices().size(), 9);
    QTRY_COMPARE(item("reminderLeadPicker")->property("currentText").toString(), QString("24 hours before"));
    settings->setMinutesBefore(0);
    QCOMPARE(MeetingReminderUserSettings::minutesBeforeTimedEvent(), 0);
    settings->setAllDayTime(7, 30);
    QCOMPARE(MeetingReminderUserSettings::allDayReminderHour(), 7);
    QCOMPARE(MeetingReminderUserSettings::allDayReminderMinute(), 30);
    QCOMPARE(replans, 3);

    click("newMailNotificationsSwitch");
    QTRY_VERIFY(!MailNotificationUserSettings::newMailEnabled());
    settings->setPresentationIndex(0);
    QCOMPARE(MeetingReminderUserSettings::inAppReminderPresentationMode(), InAppReminderPresentationMode::banner);
    QCOMPARE(replans, 3);  // neither re-plans

    settings->setSoundId(2, "none");
    QCOMPARE(TovrinMailSoundSettings::soundName(TovrinMailSoundSettings::Slot::messageDeleted), QString("none"));
    QTRY_VERIFY(!item("globalSoundPreview:2")->isEnabled());
    QVERIFY(item("globalSoundPreview:1")->isEnabled());
    RemindersPaneSettings::setScheduleRefresh({});
    click("settingsGroupHeader:Reminders and sounds");
    QTRY_VERIFY(item("remindersPane") == nullptr);
  }

  void mailPane() {
    // A value of another kind reads as on and is replaced by the next change.
    preferences->setValue("TovrinMail.mailFitHtmlToPane", QString("yes"));
    click("settingsGroupHeader:Mail");
    QTRY_VERIFY(item("mailPane") != nullptr);
    QVERIFY(item("confirmBulkSwitch")->property("checked").toBool());
    QVERIFY(item("fitHtmlSwitch")->property("checked").toBool());
    shot("settings-mail");

    click("confirmBulkSwitch");
    QTRY_COMPARE(preferences->value("TovrinMail.confirmUnifiedFolderBulkActions"), QVariant(false));
    click("fitHtmlSwitch");
    QTRY_COMPARE(preferences->value("TovrinMail.mailFitHtmlToPane"), QVariant(false));
    QVERIFY(!item("fitHtmlSwitch")->property("checked").toBool());
  }

  // An IMAP account's local rules: added through the editor, switched, deleted, each change
  // stored at once; a cancelled editor stores nothing.
  void localRules() {
    const QUuid account = QUuid::fromString(QString::fromStdString(kImap.uuidString()));
    click("settingsGroupHeader:Rules");
    QTRY_VERIFY(item("rulesPane") != nullptr);
    QQuickItem* picker = item("rulesAccountPicker");
    QMetaObject::invokeMethod(picker, "forceActiveFocus");
    QTRY_VERIFY(picker->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Down);
    click("configureLocalRules");
    QTRY_VERIFY(item("noLocalRules") != nullptr);

    click("addLocalRule");
    QTRY_VERIFY(item("ruleValueField") != nullptr);
    QVERIFY(!item("ruleSave")->isEnabled());
    click("ruleCancel");
    QTRY_VERIFY(item("ruleValueField") == nullptr);
    QVERIFY(MailRuleSettings::rules(account).isEmpty());
    QVERIFY(!TovrinAppGroup::preferences().contains(MailRuleSettings::key(account)));

    click("addLocalRule");
    QTRY_VERIFY(item("ruleValueField") != nullptr);
    item("ruleValueField")->forceActiveFocus();
    for (const char c : std::string("boss@example.org")) QTest::keyClick(window, c);
    QTRY_VERIFY(item("ruleSave")->isEnabled());
    click("ruleSave");
    QTRY_VERIFY(item("ruleSummary") != nullptr);
    QCOMPARE(text("ruleSummary"), QString("From contains \"boss@example.org\" \u2192 Mark as read"));
    auto stored = MailRuleSettings::rules(account);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.front().name, QString("New rule"));
    QVERIFY(stored.front().isEnabled);
    shot("settings-local-rules");

    click("ruleEnabled");
    QTRY_VERIFY(!MailRuleSettings::rules(account).front().isEnabled);
    click("ruleDelete");
    QTRY_VERIFY(item("noLocalRules") != nullptr);
    QVERIFY(MailRuleSettings::rules(account).isEmpty());
    QCOMPARE(TovrinAppGroup::preferences().value(MailRuleSettings::key(account)).toByteArray(), QByteArray("[]"));
  }
};

QTEST_MAIN(SettingsPanesTest)
#include "settings_panes_test.moc"
