// The Settings form offscreen over a real application model on a temporary store: its groups
// start closed, and the Appearance and Mail panes show and keep what they are bound to. Each
// pane is drawn and checked in a grabbed image.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QClipboard>
#include <QPromise>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>
#include <memory>
#include <mutex>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_adapters/null_mail_store.hpp"
#include "tovrin_app_security/phishing_model.hpp"
#include "tovrin_app_security/url_reputation.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/appearance.hpp"
#include "tovrin_app_platform/mail_rules.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"
#include "tovrin_app_platform/sound_settings.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_platform/mail_cleanup.hpp"
#include "tovrin_app_ui_settings/cleanup_pane.hpp"
#include "tovrin_app_ui_settings/diagnostics_pane.hpp"
#include "tovrin_app_ui_settings/reminders_pane.hpp"
#include "tovrin_app_ui_settings/security_pane.hpp"
#include "tovrin_app_ui_settings/local_rules.hpp"
#include "tovrin_app_ui_settings/server_rules_pane.hpp"
#include "tovrin_app_ui_settings/signature_pane.hpp"
#include "tovrin_app_mail/server_mail_rules.hpp"
#include "tovrin_app_services/rule_capabilities.hpp"
#include "tovrin_app_platform/signatures.hpp"
#include "idle_phishing_host.hpp"
#include "model_profile.hpp"
#include "view_test_support.hpp"
#include "wait_bound.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_SettingsPlugin)

using namespace tovrin_app;
using view_test::findItem;

namespace {

const AccountID kImap{*Uuid::parse("0000000B-0000-4000-8000-00000000000B")};
const AccountID kWork{*Uuid::parse("0000000C-0000-4000-8000-00000000000C")};

// A mail server's rule store: what the account's rules provider would talk to. Called on the
// core pool; `failOp` names the next call ("list", "delete", ...) that fails with `failNext`.
class ServerRuleStore final : public MailRulesProvider {
 public:
  std::mutex lock;
  std::vector<MailServerRule> rules;
  std::vector<std::string> lastOrder;
  std::string failOp;
  std::string failNext;
  int nextId = 1;

  void maybeFail(const char* op) {
    if (failNext.empty() || failOp != op) return;
    failOp.clear();
    throw std::runtime_error(std::exchange(failNext, {}));
  }
  std::vector<MailServerRule> listRules(const AccountID&) override {
    std::lock_guard g(lock);
    maybeFail("list");
    return rules;
  }
  MailServerRule createRule(const AccountID&, const MailServerRule& rule) override {
    std::lock_guard g(lock);
    maybeFail("create");
    MailServerRule created = rule;
    created.id = "r" + std::to_string(nextId++);
    rules.push_back(created);
    return created;
  }
  MailServerRule updateRule(const AccountID&, const MailServerRule& rule) override {
    std::lock_guard g(lock);
    maybeFail("update");
    for (auto& r : rules)
      if (r.id == rule.id) r = rule;
    return rule;
  }
  void deleteRule(const AccountID&, const std::string& id) override {
    std::lock_guard g(lock);
    maybeFail("delete");
    std::erase_if(rules, [&](const auto& r) { return r.id == id; });
  }
  void reorderRules(const AccountID&, const std::vector<std::string>& ids) override {
    std::lock_guard g(lock);
    maybeFail("reorder");
    lastOrder = ids;
    for (auto& r : rules)
      r.sequence = std::find(ids.begin(), ids.end(), r.id) - ids.begin();
  }
};

}  // namespace

class SettingsPanesTest : public QObject, view_test::QmlWindow {
  Q_OBJECT

  QTemporaryDir dir;
  std::mutex keyLock;
  std::optional<QString> storedKey;
  QStringList keySaves;
  view_test::ModelProfile profile;
  Preferences* preferences = nullptr;
  AppModel* model = nullptr;
  std::unique_ptr<AppearanceSettingsStore> appearance;
  view_test::IdlePhishingHost phishingHost;
  std::unique_ptr<PhishingModel> phishing;

  // Scrolls the form so the item is in the window (the long panes run past its bottom).
  void reveal(QQuickItem* target) {
    auto* flick = item("settingsRoot")->property("contentItem").value<QQuickItem*>();
    auto* content = flick ? flick->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content || !content->isAncestorOf(target)) return;
    const qreal top = target->mapToScene(QPointF(0, 0)).y();
    if (top >= 0 && top + target->height() <= window->height()) return;  // already in view
    const qreal y = target->mapToItem(content, QPointF(0, 0)).y();
    const qreal most = std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
    flick->setProperty("contentY", std::clamp<qreal>(y - 200, 0, most));
    QCoreApplication::processEvents();
  }
  void click(const QString& name) {
    QQuickItem* target = nullptr;
    QTRY_VERIFY2((target = item(name)) != nullptr, qPrintable(name));
    // One frame first: layouts changed by the last step are polished before the position is read.
    QSignalSpy frame(window, &QQuickWindow::frameSwapped);
    window->update();
    QVERIFY(frame.wait(app_test::kWaitBound));
    reveal(target);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // The rules service over a server's rule store for the work account only.
  ServerMailRules::Hooks rulesHooks(std::shared_ptr<ServerRuleStore> server) {
    ServerMailRules::Hooks hooks;
    hooks.account = [this](const AccountID& id) -> std::optional<Account> {
      for (const auto& a : model->accounts()->accounts())
        if (a.id == id) return a;
      return std::nullopt;
    };
    hooks.rulesProvider = [server](const AccountID& id) -> std::shared_ptr<MailRulesProvider> {
      return id == kWork ? server : nullptr;
    };
    return hooks;
  }
  QString text(const QString& name) { return item(name) ? item(name)->property("text").toString() : QString(); }
  QColor pixel(const QImage& image, QQuickItem* at) { return view_test::pixelAt(window, image, at); }
  QImage shot(const QString& name) { return view_test::shot(window, name); }

  // Typed into a field as keys; Return commits a one-line field.
  void type(const QString& name, const QString& typed, bool commit) {
    click(name);
    QTRY_VERIFY(item(name)->hasActiveFocus());
    QTest::keySequence(window, QKeySequence::SelectAll);
    QTest::keyClick(window, Qt::Key_Delete);
    for (const QChar c : typed) {
      if (c == '\n') QTest::keyClick(window, Qt::Key_Return);
      else QTest::keyClick(window, c.toLatin1());
    }
    if (commit) QTest::keyClick(window, Qt::Key_Return);
  }

  // The pane's settings object once it is shown; null until then.
  SecurityPaneSettings* openSecurity() {
    if (!item("securityPane")) click("settingsGroupHeader:Security & privacy");
    for (int i = 0; i < 500 && !item("securityPane"); ++i) QTest::qWait(20);
    return item("securityPane") ? item("securityPane")->findChild<SecurityPaneSettings*>() : nullptr;
  }
  void closeSecurity() {
    click("settingsGroupHeader:Security & privacy");
    QTRY_VERIFY(item("securityPane") == nullptr);
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    Account a;
    a.id = kImap;
    a.displayName = "Home";
    a.emailAddress = "me@home.test";
    a.providerType = ProviderType::imapSmtp;
    Account b = a;
    b.id = kWork;
    b.displayName = "Work";
    b.emailAddress = "me@work.test";
    b.sortOrder = 1;
    QVERIFY(profile.start(dir, {a, b}));
    preferences = profile.preferences.get();
    model = profile.model.get();
    // The reputation key's keychain item, kept here; saves recorded in the order they ran.
    SecuritySettingsStore::shared().setApiKeySlotForTesting(
        {[this]() -> std::optional<QString> {
           std::lock_guard lock(keyLock);
           return storedKey;
         },
         [this](const QString& key) {
           std::lock_guard lock(keyLock);
           keySaves.append(key);
           storedKey = key.isEmpty() ? std::nullopt : std::optional<QString>(key);
         }});
    appearance = std::make_unique<AppearanceSettingsStore>();
    phishingHost.lastError = [this](const std::optional<QString>& message) { model->logging()->setLastErrorMessage(message); };
    phishing = std::make_unique<PhishingModel>(model->store(), model->corePool(), SecuritySettingsStore::shared(),
                                               UrlReputationService::shared(), phishingHost);
    SecurityPaneSettings::setPhishingModelSource([this] { return phishing.get(); });
    AppContext::setModel(model);
    AppContext::setAppearance(appearance.get());

    QVERIFY(load(R"(
      import QtQuick
      import QtQuick.Controls
      import TovrinMail.Settings
      ApplicationWindow {
          width: 900; height: 900; visible: true
          SettingsRootView { anchors.fill: parent }
      })"));
    QVERIFY(QTest::qWaitForWindowExposed(window, app_test::kWaitBound));
  }

  void cleanupTestCase() {
    SecurityPaneSettings::setPhishingModelSource({});
    engine.reset();
    phishing.reset();
    profile.model.reset();
  }

  // Every group starts closed; opening one loads its pane.
  void groupsStartClosed() {
    for (const char* title : {"Accounts", "Appearance", "Conversation cleanup", "Diagnostics", "Email Signatures", "Mail",
                              "Reminders and sounds", "Rules", "Security & privacy"}) {
      QQuickItem* header = item(QString("settingsGroupHeader:") + title);
      QVERIFY2(header, title);
      QVERIFY(item(QString("settingsGroupContent:") + title) == nullptr);
      // The title shows as written ("&" too), not as a shortcut marker.
      auto* label = header->property("contentItem").value<QQuickItem*>();
      QVERIFY2(label, title);
      const QVariant format = label->property("textFormat");
      QVERIFY2(format.isValid(), title);
      QCOMPARE(format.toInt(), int(Qt::PlainText));
      QCOMPARE(label->property("text").toString(), QString(title));
      // Closed shows as a drawn icon, not a font glyph.
      QQuickItem* disclosure = label->findChild<QQuickItem*>("disclosure");
      QVERIFY2(disclosure, title);
      QCOMPARE(disclosure->property("source").toUrl().fileName(), QStringLiteral("pan-end.svg"));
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
    QCOMPARE(text("windowTransparencyLabel"), QString("Window opacity: 100%"));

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
    QCOMPARE(text("windowTransparencyLabel"), QString("Window opacity: 25%"));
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
    // The time is typed as well as stepped.
    type("allDayHourField", "6", true);
    QTRY_COMPARE(MeetingReminderUserSettings::allDayReminderHour(), 6);
    type("allDayMinuteField", "45", true);
    QTRY_COMPARE(MeetingReminderUserSettings::allDayReminderMinute(), 45);
    QCOMPARE(MeetingReminderUserSettings::allDayReminderHour(), 6);
    QCOMPARE(text("allDayLabel"), QString("Remind on all-day event days at ") + settings->timeLabel(6, 45));
    QCOMPARE(replans, 5);

    click("newMailNotificationsSwitch");
    QTRY_VERIFY(!MailNotificationUserSettings::newMailEnabled());
    settings->setPresentationIndex(0);
    QCOMPARE(MeetingReminderUserSettings::inAppReminderPresentationMode(), InAppReminderPresentationMode::banner);
    QCOMPARE(replans, 5);  // neither re-plans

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
    // Opening the group with nothing picked picks the first account.
    QTRY_COMPARE(item("rulesAccountPicker")->property("currentText").toString(), QString("me@home.test"));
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
    // The editor's three sections, its switch and the folder field's hint.
    for (const char* section : {"ruleSection:Rule", "ruleSection:Condition", "ruleSection:Action"})
      QVERIFY2(item(section) != nullptr, section);
    QVERIFY(item("ruleFolderField") == nullptr);  // shown for a move only
    QVERIFY(item("ruleActionPicker")->setProperty("currentIndex", 0));
    QTRY_VERIFY(item("ruleFolderField") != nullptr);
    QCOMPARE(item("ruleFolderField")->property("placeholderText").toString(), QString("Target folder name"));
    QVERIFY(item("ruleActionPicker")->setProperty("currentIndex", 1));
    QTRY_VERIFY(item("ruleFolderField") == nullptr);
    QVERIFY(item("ruleEnabledSwitch")->property("checked").toBool());
    click("ruleEnabledSwitch");
    QTRY_VERIFY(!item("ruleEnabledSwitch")->property("checked").toBool());
    item("ruleValueField")->forceActiveFocus();
    for (const char c : std::string("boss@example.org")) QTest::keyClick(window, c);
    QTRY_VERIFY(item("ruleSave")->isEnabled());
    click("ruleSave");
    QTRY_VERIFY(item("ruleSummary") != nullptr);
    QCOMPARE(text("ruleSummary"), QString("From contains \"boss@example.org\" \u2192 Mark as read"));
    auto stored = MailRuleSettings::rules(account);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.front().name, QString("New rule"));
    QVERIFY(!stored.front().isEnabled);  // switched off in the editor
    shot("settings-local-rules");

    click("ruleEnabled");
    QTRY_VERIFY(MailRuleSettings::rules(account).front().isEnabled);
    click("ruleDelete");
    QTRY_VERIFY(item("noLocalRules") != nullptr);
    QVERIFY(MailRuleSettings::rules(account).isEmpty());
    QCOMPARE(TovrinAppGroup::preferences().value(MailRuleSettings::key(account)).toByteArray(), QByteArray("[]"));
  }

  // The lists typed one entry per line or by commas, as the store keeps them.
  void trustListConversions() {
    QCOMPARE(SecurityPaneSettings::trustedDomainsFromText("  Example.COM \n\n\tnews.example.org  \r\nExample.COM"),
             QStringList({"Example.COM", "news.example.org", "Example.COM"}));
    QCOMPARE(SecurityPaneSettings::trustedDomainsFromText(QString("a.test\u2028b.test")), QStringList({"a.test", "b.test"}));
    QCOMPARE(SecurityPaneSettings::trustedSendersFromText("  Ada Lovelace <Ada@Example.COM>  \n<>\nada@example.com\nbob@x.test"),
             QStringList({"ada@example.com", "bob@x.test"}));
    QCOMPARE(SecurityPaneSettings::extensionsFromText(" PDF, .Txt,, . ,docx "), QSet<QString>({"pdf", "txt", "docx"}));
  }

  // Scope, the four per-account values, the shared switches (the automation ones included) and
  // the rows they hide, each stored at once and shown again from the store.
  void securityPaneEditsTheStore() {
    auto& store = SecuritySettingsStore::shared();
    auto* settings = openSecurity();
    QVERIFY(settings);
    QCOMPARE(item("securityScopePicker")->property("currentText").toString(), QString("All accounts (global)"));
    QVERIFY(item("securityEditAccountPicker") == nullptr);
    QCOMPARE(item("securityRemoteModePicker")->property("currentText").toString(),
             QString("Strict (block remote http(s) until Load)"));
    QCOMPARE(text("securityDataUrlSizeLabel"), QString("Max estimated data: payload size: 2048 KB (when data: URLs are allowed)"));
    QVERIFY(!item("securityDataUrlSizeStepper")->isEnabled());
    QCOMPARE(text("securityBackgroundCapLabel"), QString("Background scan cap per mailbox: 40 messages"));
    // The scan scope says what it does: every stored message is judged, and the one opened.
    auto* scope = item("securityScanScopePicker");
    QCOMPARE(scope->property("currentText").toString(), QString("Every stored message + each one as it opens"));
    QCOMPARE(scope->property("count").toInt(), 2);
    QCOMPARE(settings->scanScopeLabels(),
             QStringList({"Every stored message + each one as it opens", "Opened + background (recent mail)"}));
    QCOMPARE(text("securityScanScopeNote"),
             QString("Every stored message is judged, and a message is judged again as it opens; with URL "
                     "reputation on, that sends its links."));
    QVERIFY(item("securityScanScopeNote")->isVisible() && item("securityScanScopeNote")->height() > 0);
    QVERIFY(item("securityScanProgress") == nullptr);
    // Two accounts in global scope: the one-line consistency note.
    QVERIFY(item("securityConsistency") != nullptr);
    QCOMPARE(settings->consistencyLines().size(), 1);
    shot("settings-security");

    // The automation switches: move/delete and send are off until turned on here.
    const std::tuple<const char*, std::function<bool()>, bool> switches[] = {
        {"automationMoveDelete", [&] { return store.mcpAllowMoveDelete(); }, false},
        {"automationSend", [&] { return store.mcpAllowSendMail(); }, false},
        {"automationRead", [&] { return store.mcpAllowReadMessages(); }, true},
        {"automationConfirmSend", [&] { return store.mcpRequireConfirmationForSend(); }, true},
        {"backgroundScan", [&] { return store.backgroundPhishingScanEnabled(); }, false},
        {"serverHints", [&] { return store.showServerSideUrlHints(); }, true}};
    for (const auto& [name, read, before] : switches) {
      const QString objectName = QString("securityFlag:") + name;
      QCOMPARE(item(objectName)->property("checked").toBool(), before);
      click(objectName);
      QTRY_COMPARE(read(), !before);
      QCOMPARE(item(objectName)->property("checked").toBool(), !before);
    }
    // The spelling switch disables its picker without changing the stored sensitivity.
    settings->setSpellingSensitivityIndex(2);
    click("securityFlag:spelling");
    QTRY_VERIFY(store.phishingSpellingEnabled());
    QVERIFY(item("securitySpellingPicker")->isEnabled());
    click("securityFlag:spelling");
    QTRY_VERIFY(!item("securitySpellingPicker")->isEnabled());
    QCOMPARE(store.phishingSpellingSensitivity(), PhishingSpellingSensitivity::high);

    // Global scope writes the global value.
    settings->setRemoteModeIndex(1);
    QCOMPARE(store.remoteContentMode(kWork), RemoteContentMode::balanced);
    click("securityDataUrlSwitch");
    QTRY_VERIFY(item("securityDataUrlSizeStepper")->isEnabled());
    settings->setMaxDataUrlBytes(4 * 1048576);
    QCOMPARE(text("securityDataUrlSizeLabel"), QString("Max estimated data: payload size: 4096 KB (when data: URLs are allowed)"));

    // Per account: the first account is edited until another is chosen; the other keeps the global values.
    settings->setPerAccountScope(true);
    QTRY_VERIFY(item("securityEditAccountPicker") != nullptr);
    QCOMPARE(item("securityEditAccountPicker")->property("currentText").toString(), QString("Home \u2014 me@home.test"));
    settings->setRemoteModeIndex(2);
    QCOMPARE(store.remoteContentMode(kImap), RemoteContentMode::permissive);
    QCOMPARE(store.remoteContentMode(kWork), RemoteContentMode::balanced);
    settings->setEditAccountIndex(1);
    QTRY_COMPARE(item("securityRemoteModePicker")->property("currentText").toString(),
                 QString("Balanced (same domain as From + trusted list)"));
    click("securityPhishingMasterSwitch");
    QTRY_VERIFY(!store.phishingMasterEnabled(kWork));
    QVERIFY(store.phishingMasterEnabled(kImap));
    QCOMPARE(settings->consistencyLines(),
             QStringList({"Per-account scope: remote HTML and phishing can differ. Snapshot:",
                          "me@home.test \u2014 remote: Permissive (load remote resources), phishing heuristics: on",
                          "me@work.test \u2014 remote: Balanced (same domain as From + trusted list), phishing heuristics: off"}));
    // Personas: Paranoid for the edited account turns automation reading off; Everyday turns it
    // on again and leaves move/delete and send off.
    click("securityPersona:Paranoid");
    QTRY_VERIFY(!store.mcpAllowReadMessages());
    QCOMPARE(store.remoteContentMode(kWork), RemoteContentMode::strict);
    QCOMPARE(store.remoteContentMode(kImap), RemoteContentMode::permissive);
    click("securityPersona:Everyday");
    QTRY_VERIFY(store.mcpAllowReadMessages());
    QVERIFY(!store.mcpAllowMoveDelete());
    QVERIFY(!store.mcpAllowSendMail());
    settings->setPerAccountScope(false);
    closeSecurity();
  }

  // The custom endpoint must be https and the key is stored when committed, in order; the trust
  // lists are stored as typed lines and shown normalised once the field is left.
  void securityReputationAndTrustLists() {
    auto& store = SecuritySettingsStore::shared();
    store.setOptInUrlReputation(true);
    store.setUrlReputationTransmissionMode(UrlReputationTransmissionMode::customEndpointPostFullUrls);
    auto* settings = openSecurity();
    QVERIFY(settings);
    QVERIFY(item("securityApiKeyField") == nullptr);
    type("securityEndpointField", "http://reputation.example.test/check", true);
    QTRY_VERIFY(item("securityEndpointError") != nullptr);
    QVERIFY(store.urlReputationCustomEndpointURL().isEmpty());
    type("securityEndpointField", "https://reputation.example.test/check", false);
    QVERIFY(store.urlReputationCustomEndpointURL().isEmpty());  // not while typing
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_COMPARE(store.urlReputationCustomEndpointURL(), QString("https://reputation.example.test/check"));
    QVERIFY(item("securityEndpointError") == nullptr);

    {
      std::lock_guard lock(keyLock);
      storedKey = QString("old-key");
    }
    settings->setTransmissionIndex(0);
    QTRY_VERIFY(item("securityApiKeyField") != nullptr);
    QTRY_VERIFY(item("securityApiKeyField")->isEnabled());
    QCOMPARE(text("securityApiKeyField"), QString("old-key"));
    type("securityApiKeyField", "abc", false);
    SecurityPaneSettings::waitForKeyWorker();
    {
      std::lock_guard lock(keyLock);
      QVERIFY(keySaves.isEmpty());  // nothing stored per keystroke
    }
    QTest::keyClick(window, Qt::Key_Return);
    click("securityFlag:optInReputation");  // the field goes, its focus with it
    QTRY_VERIFY(item("securityApiKeyField") == nullptr);
    settings->commitApiKey("second");
    settings->commitApiKey("");
    SecurityPaneSettings::waitForKeyWorker();
    {
      std::lock_guard lock(keyLock);
      QCOMPARE(keySaves, QStringList({"abc", "second", ""}));
      QVERIFY(!storedKey);
    }

    // The multi-line lists are drawn as fields, as the one-line ones are: a person sees where to type.
    for (const char* name : {"securityTrustedDomains", "securityTrustedSenders"}) {
      auto* field = item(name)->property("background").value<QQuickItem*>();
      QVERIFY2(field && field->isVisible() && field->height() >= item(name)->height(), name);
      QCOMPARE(field->property("color").value<QColor>(), item(name)->property("palette").value<QObject*>()->property("base").value<QColor>());
    }
    type("securityTrustedDomains", "  News.Example.org \n\nshop.example.test", false);
    QTRY_COMPARE(store.trustedDomains(), QStringList({"News.Example.org", "shop.example.test"}));
    type("securityTrustedSenders", "Ada <Ada@Example.COM>\nada@example.com", false);
    QTRY_COMPARE(store.trustedSenderEmails(), QStringList({"ada@example.com"}));
    QTRY_COMPARE(text("securityTrustedDomains"), QString("News.Example.org\nshop.example.test"));
    type("securityAttachmentOverrides", "PDF, .txt", false);
    QTRY_COMPARE(store.attachmentAllowInAppOpenExtensions(), QSet<QString>({"pdf", "txt"}));
    click("securityFlag:serverHints");  // leaves the fields
    QTRY_COMPARE(text("securityTrustedSenders"), QString("ada@example.com"));
    QCOMPARE(text("securityAttachmentOverrides"), QString("pdf, txt"));
    closeSecurity();
  }

  // Export writes the global values and both lists; an import lists every change and writes
  // nothing until it is accepted; a broken file changes nothing and says why.
  void securityPresetRoundTrip() {
    auto& store = SecuritySettingsStore::shared();
    store.setTrustedDomains({"keep.example.test"});
    store.setMcpAllowMoveDelete(false);
    auto* settings = openSecurity();
    QVERIFY(settings);
    // Through the save dialog: the suggested name is offered, and what it answers is written.
    auto* dialog = item("securityPane")->findChild<QObject*>("securityExportDialog");
    QVERIFY(dialog);
    // It opens in the home folder, not wherever the program was started.
    QCOMPARE(dialog->property("currentFolder").toUrl(),
             QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)));
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(dir.path()));
    model->logging()->setLastErrorMessage(std::nullopt);
    click("securityExportPreset");
    QTRY_VERIFY(item("fileNameTextField") != nullptr);
    QCOMPARE(text("fileNameTextField"), QString("TovrinMail-security-preset.json"));
    QMetaObject::invokeMethod(dialog, "accept");
    const QString path = dir.filePath("TovrinMail-security-preset.json");
    QTRY_VERIFY(QFile::exists(path));
    QVERIFY(model->logging()->lastErrorMessageText().isEmpty());
    // A typed name comes back from that dialog as a bare path; anything off this computer is refused.
    QCOMPARE(SecurityPaneSettings::localPathOf(QUrl("/tmp/a.json")), QString("/tmp/a.json"));
    QCOMPARE(SecurityPaneSettings::localPathOf(QUrl::fromLocalFile("/tmp/a.json")), QString("/tmp/a.json"));
    QVERIFY(SecurityPaneSettings::localPathOf(QUrl("https://example.test/a.json")).isEmpty());
    QVERIFY(SecurityPaneSettings::localPathOf(QUrl("a.json")).isEmpty());

    store.setTrustedDomains({"other.example.test"});
    store.setMcpAllowMoveDelete(true);
    settings->readImport(QUrl::fromLocalFile(path));
    QTRY_VERIFY(item("securityImportConfirm") != nullptr);
    QStringList shown;
    for (const QVariant& c : settings->importChanges()) shown.append(c.toMap().value("label").toString());
    QCOMPARE(shown.size(), 2);
    QTRY_VERIFY(item("securityImportChange") != nullptr);
    shot("settings-security-import");
    click("securityImportCancel");
    QTRY_VERIFY(item("securityImportConfirm") == nullptr);
    QCOMPARE(store.trustedDomains(), QStringList({"other.example.test"}));
    QVERIFY(store.mcpAllowMoveDelete());

    settings->readImport(QUrl::fromLocalFile(path));
    QTRY_VERIFY(item("securityImportConfirm") != nullptr);
    click("securityImportConfirm");
    QTRY_COMPARE(store.trustedDomains(), QStringList({"keep.example.test"}));
    QVERIFY(!store.mcpAllowMoveDelete());
    QTRY_VERIFY(item("securityImportConfirm") == nullptr);

    // A file without the scope changes nothing.
    QFile broken(dir.filePath("broken.json"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(R"({"remoteContentModeGlobal":"permissive"})");
    broken.close();
    model->logging()->setLastErrorMessage(std::nullopt);
    const auto modeBefore = store.remoteContentMode(kImap);
    settings->readImport(QUrl::fromLocalFile(broken.fileName()));
    QTRY_VERIFY(model->logging()->lastErrorMessageText().startsWith("Security preset import failed: "));
    QVERIFY(!settings->importPending());
    QCOMPARE(store.remoteContentMode(kImap), modeBefore);
    // A valid preset padded past the cap is refused unread, with the reason.
    {
      QFile exported(path);
      QVERIFY(exported.open(QIODevice::ReadOnly));
      QByteArray padded = exported.readAll();
      padded.append(QByteArray(SecurityPaneSettings::kMaxPresetImportBytes, ' '));
      QFile huge(dir.filePath("huge.json"));
      QVERIFY(huge.open(QIODevice::WriteOnly));
      huge.write(padded);
    }
    model->logging()->setLastErrorMessage(std::nullopt);
    settings->readImport(QUrl::fromLocalFile(dir.filePath("huge.json")));
    QTRY_VERIFY(!model->logging()->lastErrorMessageText().isEmpty());
    QVERIFY2(model->logging()->lastErrorMessageText().endsWith("is larger than 1 MB, too large to be a security preset."),
             qPrintable(model->logging()->lastErrorMessageText()));
    QVERIFY(!settings->importPending());
    // A folder that cannot be written is reported, not passed over.
    QVERIFY(settings->prepareExport());
    QVERIFY(!settings->writeExport(QUrl::fromLocalFile(dir.filePath("missing/folder/preset.json"))));
    QVERIFY(model->logging()->lastErrorMessageText().startsWith("Security preset export failed: "));
    model->logging()->setLastErrorMessage(std::nullopt);
    closeSecurity();
  }

  // The policy account's not-phishing overrides from the store, removed from the pane; a
  // remembered rule revoked (and its domain taken off the trust list); the ledger's lines.
  void securityRuleListsAndLedger() {
    auto& store = SecuritySettingsStore::shared();
    auto mailStore = model->store();
    view_test::settleVoid(model->runOnCore([mailStore] { mailStore->insertPhishingNotPhishingSender(kImap, "lure@bad.test"); }));
    store.setTrustedDomains({"cdn.news.test"});
    store.rememberRegistrableDomainForRemoteContent("cdn.news.test", "reader.senderDomain");
    auto* settings = openSecurity();
    QTRY_VERIFY(item("securityNotPhishingList") != nullptr);
    QCOMPARE(text("notPhishingSender"), QString("Sender: lure@bad.test"));
    QVERIFY(item("securityRememberedList") != nullptr);
    QCOMPARE(text("rememberedDomain"), QString("news.test"));
    click("notPhishingRemove");
    QTRY_VERIFY(item("securityNotPhishingList") == nullptr);
    QVERIFY(view_test::settled(model->runOnCore([mailStore] { return mailStore->listPhishingNotPhishingRules(kImap); })).empty());
    click("rememberedRevoke");
    QTRY_VERIFY(item("securityRememberedList") == nullptr);
    QVERIFY(store.trustedDomains().isEmpty());

    QVERIFY(item("securityLedgerCaption") == nullptr);
    click("securityFlag:egressLedger");
    QTRY_COMPARE(text("securityLedgerCaption"),
                 QString("No entries yet \u2014 open HTML mail or compose with remote previews to populate."));
    store.recordEgressDecision("reader", QUrl("https://Pixel.Example.test/t.png"), false);
    QTRY_COMPARE(text("securityLedgerCaption"), QString("Recent remote-load decisions (newest first)"));
    QVERIFY(text("securityLedgerText").endsWith("\treader\tpixel.example.test/t.png\tblocked"));
    for (int i = 0; i < 30; ++i) store.recordEgressDecision("compose", QUrl(QString("https://h%1.test/").arg(i)), true);
    QTRY_COMPARE(text("securityLedgerText").count('\n'), 24);
    QVERIFY(text("securityLedgerText").split('\n').first().contains("\th29.test\t"));
    QVERIFY(settings);
    closeSecurity();
  }

  // Removing a not-phishing override goes through the phishing model: its failure is the model's
  // last error and the override stays listed.
  void revokingAnOverrideGoesThroughThePhishingModel() {
    auto mailStore = model->store();
    view_test::settleVoid(model->runOnCore([mailStore] { mailStore->insertPhishingNotPhishingSender(kImap, "kept@bad.test"); }));
    PhishingModel unavailable(std::make_shared<NullMailStore>(), model->corePool(), SecuritySettingsStore::shared(),
                              UrlReputationService::shared(), phishingHost);
    SecurityPaneSettings::setPhishingModelSource([&unavailable] { return &unavailable; });
    const auto restore = qScopeGuard([this] { SecurityPaneSettings::setPhishingModelSource([this] { return phishing.get(); }); });
    model->logging()->setLastErrorMessage(std::nullopt);
    openSecurity();
    QTRY_COMPARE(text("notPhishingSender"), QString("Sender: kept@bad.test"));
    click("notPhishingRemove");
    QTRY_VERIFY(model->logging()->lastErrorMessageText().startsWith(QStringLiteral("Could not revoke rule: ")));
    QCOMPARE(view_test::settled(model->runOnCore([mailStore] { return mailStore->listPhishingNotPhishingRules(kImap); })).size(),
             std::size_t(1));
    QCOMPARE(text("notPhishingSender"), QString("Sender: kept@bad.test"));
    // Through the application's model the override goes.
    SecurityPaneSettings::setPhishingModelSource([this] { return phishing.get(); });
    click("notPhishingRemove");
    QTRY_VERIFY(item("securityNotPhishingList") == nullptr);
    QVERIFY(view_test::settled(model->runOnCore([mailStore] { return mailStore->listPhishingNotPhishingRules(kImap); })).empty());
    model->logging()->setLastErrorMessage(std::nullopt);
    closeSecurity();
  }

  // The level, banner and context settings go through the model (which logs the changes it
  // admits); the report is written, shown, and holds no address, password or token.
  void diagnosticsPane() {
    auto* logging = model->logging();
    click("settingsGroupHeader:Diagnostics");
    QTRY_VERIFY(item("diagnosticsPane") != nullptr);
    QCOMPARE(item("logLevelPicker")->property("currentText").toString(), QString("Errors only"));
    QVERIFY(!item("showErrorBannersSwitch")->property("checked").toBool());
    QVERIFY(!item("showContextJsonSwitch")->property("checked").toBool());
    auto* settings = item("diagnosticsPane")->findChild<DiagnosticsPaneSettings*>();
    QVERIFY(settings);
    shot("settings-diagnostics");
    settings->setLevelIndex(2);
    QCOMPARE(logging->logMinimumLevel(), AppLogLevel::info);
    QTRY_COMPARE(item("logLevelPicker")->property("currentText").toString(), QString("Info + warnings + errors"));
    click("showErrorBannersSwitch");
    QTRY_VERIFY(logging->showErrorBanners());
    bool logged = false;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
      logged = false;
      for (const auto& e : view_test::settled(logging->fetchLogsForUI(50))) {
        if (e.message == "Log minimum level set to info.") logged = true;
      }
      return logged;
    }()), app_test::kWaitBound);
    logging->setLogMinimumLevel(AppLogLevel::debug);  // not offered: no option shown
    QTRY_COMPARE(settings->levelIndex(), -1);
    settings->setLevelIndex(0);

    QString revealed;
    DiagnosticsPaneSettings::setRevealForTesting([&revealed](const QString& path) { revealed = path; });
    logging->setLastErrorMessage(QString("Sign-in failed for ada@example.test: password=hunter2 Bearer tok-XYZ123"));
    const QString path = view_test::settled(settings->exportDiagnosticsReporting());
    DiagnosticsPaneSettings::setRevealForTesting({});
    QVERIFY(!path.isEmpty());
    QCOMPARE(revealed, path);
    QVERIFY(path.startsWith(dir.filePath("xdg-cache")));
    QFile report(path);
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QString body = QString::fromUtf8(report.readAll());
    for (const char* secret : {"hunter2", "tok-XYZ123", "ada@example.test", "me@home.test", "me@work.test"})
      QVERIFY2(!body.contains(secret), secret);
    QVERIFY(body.contains("Accounts: 2"));
    QVERIFY(body.contains("email=[redacted]"));
    logging->setLastErrorMessage(std::nullopt);
  }

  // The viewer: pages of 200, copies without context, steps its retention without purging until
  // the value is committed, and clears after asking.
  void logViewer() {
    auto* logging = model->logging();
    const auto levelLines = [&] {
      int n = 0;
      for (const auto& e : view_test::settled(logging->fetchLogsForUI(1000))) n += e.message == "Log minimum level set to info.";
      return n;
    };
    const int before = levelLines();
    logging->setLogMinimumLevel(AppLogLevel::info);
    // Its own line is stored first, so the clear below leaves only "Logs cleared.".
    QTRY_COMPARE_WITH_TIMEOUT(levelLines(), before + 1, app_test::kWaitBound);
    view_test::settleVoid(model->runOnCore([store = model->store()] { store->deleteAllLogs(); }));
    for (int i = 0; i < 200; ++i)
      view_test::settleVoid(logging->log(AppLogLevel::warning, "test.source", QString("line %1").arg(i),
                                         QString(R"({"n":%1})").arg(i)));
    // An entry twenty days old: kept at the default retention, gone once one day is committed.
    auto mailStore = model->store();
    AppLogEntry old;
    old.createdAt = QDateTime::currentDateTimeUtc().addDays(-20);
    old.level = AppLogLevel::error;
    old.source = "test.old";
    old.message = "old line";
    view_test::settleVoid(model->runOnCore([mailStore, old] { mailStore->appendLog(old); }));
    logging->setLogsRetentionDays(30);

    if (!item("diagnosticsPane")) click("settingsGroupHeader:Diagnostics");
    click("viewLogs");
    QTRY_VERIFY(item("logsList") != nullptr);
    QTRY_COMPARE(text("logsShownCount"), QString("200 shown"));
    QVERIFY(item("logsShowMore") != nullptr);
    QCOMPARE(item("logsShowMore")->property("text").toString(), QString("Show 200 more"));
    // Rows beyond the shown ones are made in the background and show for a moment before their bindings hide the context.
    QTRY_VERIFY(item("logContext") == nullptr);
    logging->setLogsShowContextJSON(true);
    QTRY_VERIFY(item("logContext") != nullptr);
    QCOMPARE(text("logContext"), QString(R"({"n":199})"));
    shot("settings-logs");
    click("logsShowMore");
    QTRY_COMPARE(text("logsShownCount"), QString("201 shown"));
    QTRY_VERIFY(item("logsShowMore") == nullptr);

    click("logsCopyAll");
    QTRY_COMPARE(text("logsCopyStatus"), QString("Copied 201 log lines to the clipboard."));
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied.count('\n'), 200);
    QVERIFY(!copied.contains("\"n\""));
    QVERIFY(copied.contains(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 \[warning\] test.source: line 199$)",
                                               QRegularExpression::MultilineOption)));
    QCOMPARE(LogsViewModel::copyStatusText(1), QString("Copied 1 log line to the clipboard."));
    QCOMPARE(LogsViewModel::copyStatusText(0), QString("Copied 0 log lines to the clipboard."));

    // Stepping down to one day stores nothing and purges nothing until committed.
    auto* logs = item("logsList")->property("model").value<LogsViewModel*>();
    QVERIFY(logs);
    for (int days = 29; days >= 1; --days) logs->setRetentionDays(days);
    QCOMPARE(text("logsRetentionLabel"), QString("Keep logs for 1 days"));
    QCOMPARE(logging->logsRetentionDays(), 30);
    const auto countOld = [&] {
      return view_test::settled(model->runOnCore([mailStore] {
        int n = 0;
        for (const auto& e : mailStore->listLogs(std::nullopt, 1000)) n += e.message == "old line";
        return n;
      }));
    };
    QCOMPARE(countOld(), 1);
    logs->commitRetention();
    QCOMPARE(logging->logsRetentionDays(), 1);
    QTRY_COMPARE(countOld(), 0);

    click("logsClear");
    QTRY_VERIFY(item("logsClearConfirmButton") != nullptr);
    click("logsClearConfirmButton");
    QTRY_COMPARE(text("logsShownCount"), QString("1 shown"));  // "Logs cleared."
    click("logsBack");
    QTRY_VERIFY(item("logsList") == nullptr);
    logging->setLogsShowContextJSON(false);
    click("settingsGroupHeader:Diagnostics");
    QTRY_VERIFY(item("diagnosticsPane") == nullptr);
    logging->setLogMinimumLevel(AppLogLevel::error);
  }

  // The signature group's state (its web editor is the composer's, tested with the composer):
  // the first account picked on appearing, each edit stored for the account shown, another
  // account showing its own, blank text removing both forms, no account picked storing nothing.
  void signatureSettings() {
    const QUuid home = QUuid::fromString(QString::fromStdString(kImap.uuidString()));
    const QUuid work = QUuid::fromString(QString::fromStdString(kWork.uuidString()));
    EmailSignatureSettings::saveSignature("<b>Work</b>", "Work", work);
    SignaturePaneSettings s;
    s.setModel(model);
    QCOMPARE(s.accountChoices().size(), 2);
    s.appeared();
    QCOMPARE(s.selectedAccountId(), QString::fromStdString(kImap.uuidString()));
    QCOMPARE(s.senderEmail(), QString("me@home.test"));
    QVERIFY(s.bodyHtml().isEmpty());

    s.setBodyHtml("<i>Ada</i>");
    QCOMPARE(EmailSignatureSettings::loadSignature(home), std::make_pair(QString("<i>Ada</i>"), QString()));
    s.setBodyText("Ada");
    QCOMPARE(EmailSignatureSettings::signaturePlain(home), QString("Ada"));
    QSignalSpy reloaded(&s, &SignaturePaneSettings::sessionChanged);
    s.selectAccount(QString::fromStdString(kWork.uuidString()));
    QCOMPARE(reloaded.size(), 1);
    QCOMPARE(s.bodyHtml(), QString("<b>Work</b>"));
    QCOMPARE(s.senderEmail(), QString("me@work.test"));
    s.setBodyHtml(" \n");
    s.setBodyText("\n");
    // Removed, not stored blank (a stored form would read back as typed).
    QVERIFY(EmailSignatureSettings::signatureHtml(work).isEmpty());
    QVERIFY(EmailSignatureSettings::signaturePlain(work).isEmpty());

    s.selectAccount("");
    QVERIFY(s.bodyHtml().isEmpty());
    s.setBodyHtml("typed with no account");
    QCOMPARE(EmailSignatureSettings::signatureHtml(home), QString("<i>Ada</i>"));
    EmailSignatureSettings::saveSignature({}, {}, home);
  }

  // Rule summaries as the rows show them.
  void serverRuleSummaries() {
    MailServerRule none;
    QCOMPARE(ServerRulesPane::summary(none), QString("always \u2192 no action"));
    MailServerRule r;
    r.conditions = {MailRulePredicate::make(MailRulePredicate::Kind::fromContains, "boss"),
                    MailRulePredicate::other("sizeAtLeast", "100")};
    r.actions = {MailRuleAction::moveToMailbox("AAMk-archive", std::string("Archive")),
                 MailRuleAction::plain(MailRuleAction::Kind::markRead)};
    QCOMPARE(ServerRulesPane::summary(r), QString("from contains \"boss\", sizeAtLeast:100 \u2192 move \u2192 Archive, mark read"));
    r.actions = {MailRuleAction::moveToMailbox("x", std::string()), MailRuleAction::forward("a@b.test"),
                 MailRuleAction::plain(MailRuleAction::Kind::stopProcessing)};
    QCOMPARE(ServerRulesPane::summary(r).section(" \u2192 ", 1), QString("move, forward to a@b.test, stop"));
    for (const auto& [text, offer] : {std::pair{"Microsoft authentication needs attention", true},
                                      {"Mail rules permission was not granted. Use Settings", true},
                                      {"Error Domain=MSALErrorDomain Code=-50002", true},
                                      {"HTTP 503", false}})
      QCOMPARE(ServerRulesPane::shouldOfferConsent(text), offer);
  }

  // A Microsoft account's rules through the real rules service over a server's rule store:
  // listed by sequence, added and edited through the form, switched, moved, deleted; each
  // failure in red and in the log, never in the banner; the permission offered for a refusal.
  void serverRules() {
    auto server = std::make_shared<ServerRuleStore>();
    {
      MailServerRule a, b;
      a.id = "ra";
      a.displayName = "Second";
      a.sequence = 2;
      a.isEnabled = true;
      a.exceptions = {MailRulePredicate::make(MailRulePredicate::Kind::subjectContains, "keep")};
      b.id = "rb";
      b.displayName = "First";
      b.sequence = -1;
      b.isReadOnly = true;
      server->rules = {a, b};
    }
    ServerMailRules service(model->corePool(), rulesHooks(server));
    int consents = 0;
    ServerRulesPane::setCalls(
        {[&service] { return &service; },
         [](const Account& a) {
           // The work account stands in for a Microsoft 365 account here.
           return MailRuleCommandService::capabilities(a.id == kWork ? ProviderType::microsoftGraph : a.providerType, true);
         },
         [&consents](const AccountID&) {
           ++consents;
           return QtFuture::makeReadyFuture();
         },
         {},
         {}});
    model->logging()->setLastErrorMessage(std::nullopt);

    if (item("rulesPane")) {  // a fresh group, not the local rules page left open
      click("settingsGroupHeader:Rules");
      QTRY_VERIFY(item("rulesPane") == nullptr);
    }
    click("settingsGroupHeader:Rules");
    QTRY_VERIFY(item("rulesPane") != nullptr);
    auto* pane = item("rulesPane")->findChild<ServerRulesPane*>();
    QVERIFY(pane);
    // The account picker's choice (the local and server halves follow it).
    auto* local = item("rulesPane")->findChild<LocalRules*>();
    QVERIFY(local);
    local->setProperty("accountId", QString::fromStdString(kWork.uuidString()));
    QCOMPARE(pane->accountId(), QString::fromStdString(kWork.uuidString()));
    QTRY_VERIFY(item("serverRulesSection") != nullptr);
    QTRY_COMPARE(pane->rows().size(), 2);
    QCOMPARE(pane->rows()[0].toMap().value("name").toString(), QString("First"));  // sequence -1 first
    QTRY_VERIFY(item("serverRule:rb") != nullptr);
    QVERIFY(!item("serverRule:rb")->findChild<QQuickItem*>("serverRuleEdit")->isEnabled());  // read-only
    shot("settings-server-rules");

    // A new rule through the form: trimmed conditions, actions in their fixed order.
    QVariantMap form = pane->newRuleForm();
    QCOMPARE(form.value("name").toString(), QString("New rule"));
    form["name"] = "Boss";
    form["from"] = "  boss@corp.test \n";
    form["subject"] = "   ";
    form["forward"] = true;
    form["forwardTo"] = " ";
    form["star"] = true;
    form["delete"] = true;
    QSignalSpy saved(pane, &ServerRulesPane::saved);
    pane->saveForm(form);
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, app_test::kWaitBound);
    QTRY_COMPARE(pane->rows().size(), 3);
    MailServerRule created;
    {
      std::lock_guard g(server->lock);
      created = server->rules.back();
    }
    QCOMPARE(created.displayName, std::string("Boss"));
    QCOMPARE(created.sequence, std::int64_t(2));
    QCOMPARE(created.conditions, std::vector<MailRulePredicate>{MailRulePredicate::make(MailRulePredicate::Kind::fromContains, "boss@corp.test")});
    QCOMPARE(created.actions, (std::vector<MailRuleAction>{MailRuleAction::plain(MailRuleAction::Kind::delete_),
                                                           MailRuleAction::plain(MailRuleAction::Kind::star)}));
    QCOMPARE(ServerRulesPane::summary(created), QString("from contains \"boss@corp.test\" \u2192 delete, star"));

    // Editing keeps what the form cannot show (exceptions); the switch acts at once.
    form = pane->editRuleForm("ra");
    QCOMPARE(form.value("isNew").toBool(), false);
    form["markRead"] = true;
    pane->saveForm(form);
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, app_test::kWaitBound);
    {
      std::lock_guard g(server->lock);
      const auto& a = *std::find_if(server->rules.begin(), server->rules.end(), [](const auto& r) { return r.id == "ra"; });
      QCOMPARE(a.exceptions.size(), std::size_t(1));
      QCOMPARE(a.actions, std::vector<MailRuleAction>{MailRuleAction::plain(MailRuleAction::Kind::markRead)});
    }
    view_test::settleVoid(pane->setRuleEnabledReporting("ra", false));
    {
      std::lock_guard g(server->lock);
      QVERIFY(!std::find_if(server->rules.begin(), server->rules.end(), [](const auto& r) { return r.id == "ra"; })->isEnabled);
    }

    // Moving the last row to the top sends the new order and renumbers the rows.
    QCOMPARE(pane->rows().size(), 3);
    const std::string last = pane->rules().back().id;
    view_test::settleVoid(pane->moveRuleReporting(2, 0));
    QCOMPARE(pane->rules().front().id, last);
    QCOMPARE(pane->rules().front().sequence, std::int64_t(0));
    {
      std::lock_guard g(server->lock);
      QCOMPARE(server->lastOrder.front(), last);
    }
    // Dragged with the mouse below the next row's middle, the top row takes its place; the
    // delete button is the trash symbol.
    const std::string top = pane->rules()[0].id, second = pane->rules()[1].id;
    QQuickItem* topRow = nullptr;
    QQuickItem* nextRow = nullptr;
    // The rows were made again for the new order; their places come with the next layout pass,
    // which a loaded machine may not have made yet.
    QTRY_VERIFY((topRow = item(QStringLiteral("serverRule:") + QString::fromStdString(top))) != nullptr &&
                (nextRow = item(QStringLiteral("serverRule:") + QString::fromStdString(second))) != nullptr &&
                nextRow->y() >= topRow->y() + topRow->height());
    QQuickItem* grip = findItem(topRow, QStringLiteral("serverRuleGrip"));
    QVERIFY(nextRow && grip);
    QCOMPARE(QQmlProperty::read(findItem(topRow, QStringLiteral("serverRuleDelete")), "icon.name").toString(),
             QStringLiteral("user-trash"));
    const QPointF grabbed = grip->mapToScene(QPointF(grip->width() / 2, grip->height() / 2));
    const double by = nextRow->y() + nextRow->height() * 0.75 - topRow->y();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, grabbed.toPoint());
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(window, (grabbed + QPointF(0, by * step / 10)).toPoint());
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, (grabbed + QPointF(0, by)).toPoint());
    QTRY_COMPARE(pane->rules()[1].id, top);
    QCOMPARE(pane->rules()[0].id, second);
    QTRY_VERIFY([&] {
      std::lock_guard g(server->lock);
      return server->lastOrder.size() > 1 && server->lastOrder[1] == top;
    }());

    // A failed delete keeps the rule, shows red text, logs under "rules.ui", and leaves the banner alone.
    const auto failNext = [&](const char* op, const std::string& text) {
      std::lock_guard g(server->lock);
      server->failOp = op;
      server->failNext = text;
    };
    failNext("delete", "HTTP 500 from the server");
    const QString firstId = QString::fromStdString(last);
    view_test::settleVoid(pane->deleteRuleReporting(firstId));
    QTRY_VERIFY(item("serverRulesError") != nullptr);
    QVERIFY(text("serverRulesError").contains("The server had a problem. Try again later."));
    QCOMPARE(pane->rows().size(), 3);
    QVERIFY(model->logging()->lastErrorMessageText().isEmpty());
    view_test::settleVoid(pane->deleteRuleReporting(firstId));
    QCOMPARE(pane->rows().size(), 2);
    QTRY_VERIFY(item("serverRulesError") == nullptr);

    // A refused listing that names the Microsoft permission offers it; granting reloads.
    failNext("list", "Mail rules permission was not granted. Use Settings, Accounts, Re-authenticate.");
    view_test::settleVoid(pane->refreshReporting());
    QVERIFY(pane->offersConsent());
    QTRY_VERIFY(item("serverRulesConsent") != nullptr);
    QCOMPARE(pane->rows().size(), 0);
    click("serverRulesConsent");
    QTRY_COMPARE(pane->rows().size(), 2);
    QCOMPARE(consents, 1);
    QVERIFY(item("serverRulesConsent") == nullptr);

    // An IMAP account shows the local rules link instead.
    local->setProperty("accountId", QString::fromStdString(kImap.uuidString()));
    QTRY_VERIFY(item("serverRulesSection") == nullptr);
    QVERIFY(item("configureLocalRules") != nullptr);
    ServerRulesPane::setCalls({});
    click("settingsGroupHeader:Rules");
    QTRY_VERIFY(item("rulesPane") == nullptr);
  }

  // A Gmail account without folders yet: the form waits for the server's folder list (Save
  // disabled), then lists them by name; "New label…" makes a label on the server and picks it,
  // and a failure or a blank name keeps the sheet open with the reason.
  void serverRuleFormFoldersAndLabels() {
    auto server = std::make_shared<ServerRuleStore>();
    ServerMailRules service(model->corePool(), rulesHooks(server));
    QPromise<void> folders;
    folders.start();
    int refreshes = 0;
    QStringList labelsAsked;
    bool refuseLabel = true;
    const auto box = [](const char* providerId, const char* name) {
      return Mailbox(std::nullopt, kWork, providerId, name, MailboxRole::custom);
    };
    ServerRulesPane::setCalls(
        {[&service] { return &service; },
         [](const Account& a) {
           return MailRuleCommandService::capabilities(a.id == kWork ? ProviderType::gmail : a.providerType, true);
         },
         {},
         [&](const AccountID& id) {
           ++refreshes;
           return id == kWork ? folders.future() : QtFuture::makeReadyFuture();
         },
         [&](const AccountID&, const QString& name) -> QFuture<Mailbox> {
           labelsAsked << name;
           if (refuseLabel) return futures::failedFuture<Mailbox>(ProviderError::unknown("HTTP 409: label exists"));
           return QtFuture::makeReadyFuture(box("Label_9", "Receipts"));
         }});
    model->replaceMailboxesInPlace(kWork, {});

    click("settingsGroupHeader:Rules");
    QTRY_VERIFY(item("rulesPane") != nullptr);
    auto* pane = item("rulesPane")->findChild<ServerRulesPane*>();
    item("rulesPane")->findChild<LocalRules*>()->setProperty("accountId", QString::fromStdString(kWork.uuidString()));
    QTRY_VERIFY(item("serverRulesAdd") && item("serverRulesAdd")->isEnabled());  // the listing ended
    click("serverRulesAdd");
    QTRY_VERIFY(item("serverRuleEditorLoading") != nullptr);
    QCOMPARE(pane->editorLoadingMessage(), QString("Loading labels from your Gmail account\u2026"));
    QVERIFY(item("serverRuleForm") == nullptr);
    QVERIFY(!item("serverRuleSave")->isEnabled());
    QCOMPARE(refreshes, 1);
    model->replaceMailboxesInPlace(kWork, {box("L1", "beta"), box("L2", "Alpha"), box("L3", "gamma")});
    folders.finish();
    QTRY_VERIFY(item("serverRuleForm") != nullptr);
    QVERIFY(item("serverRuleSave")->isEnabled());
    const auto names = [pane] {
      QStringList out;
      for (const auto& m : pane->mailboxChoices()) out << m.toMap().value("name").toString();
      return out;
    };
    QCOMPARE(names(), (QStringList{"Alpha", "beta", "gamma"}));

    // A blank name sends nothing; a refused one keeps the name and says why; reopening clears both.
    click("serverRuleNewLabel");
    QTRY_VERIFY(item("serverRuleLabelName") != nullptr);
    type("serverRuleLabelName", "   ", false);
    click("serverRuleLabelCreate");
    QTRY_COMPARE(text("serverRuleLabelError"), QString("Label name cannot be empty."));
    QVERIFY(labelsAsked.isEmpty());
    type("serverRuleLabelName", "Receipts", false);
    click("serverRuleLabelCreate");
    QTRY_VERIFY(text("serverRuleLabelError").contains("That conflicts with something already on the server."));
    QCOMPARE(text("serverRuleLabelName"), QString("Receipts"));
    QCOMPARE(names(), (QStringList{"Alpha", "beta", "gamma"}));
    click("serverRuleLabelCancel");
    QTRY_VERIFY(item("serverRuleLabelName") == nullptr);
    click("serverRuleNewLabel");
    QTRY_VERIFY(item("serverRuleLabelName") != nullptr);
    QVERIFY(text("serverRuleLabelName").isEmpty());
    QVERIFY(item("serverRuleLabelError") == nullptr);

    // Made on the server (name trimmed), listed in order and picked under "Apply label".
    refuseLabel = false;
    type("serverRuleLabelName", " Receipts ", false);
    click("serverRuleLabelCreate");
    QTRY_VERIFY(item("serverRuleLabelName") == nullptr);
    QCOMPARE(labelsAsked.last(), QString("Receipts"));
    QCOMPARE(names(), (QStringList{"Alpha", "beta", "gamma", "Receipts"}));
    QTRY_COMPARE(item("serverRuleLabel:applyLabel")->property("currentText").toString(), QString("Receipts"));
    shot("settings-server-rule-form");
    // Counted, not waited for: a save that finishes at once signals inside the call.
    QSignalSpy saved(pane, &ServerRulesPane::saved);
    click("serverRuleSave");
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, app_test::kWaitBound);
    QTRY_VERIFY(item("serverRuleForm") == nullptr);
    {
      std::lock_guard g(server->lock);
      QCOMPARE(server->rules.size(), std::size_t(1));
      QCOMPARE(server->rules.front().actions, std::vector<MailRuleAction>{MailRuleAction::other("addLabelIds", "Label_9")});
    }

    // Folders the model already holds are used as they are, in its order, with no refresh.
    QTRY_VERIFY(item("serverRulesAdd")->isEnabled());
    click("serverRulesAdd");
    QTRY_VERIFY(item("serverRuleForm") != nullptr);
    QCOMPARE(refreshes, 1);
    QCOMPARE(names(), (QStringList{"beta", "Alpha", "gamma"}));
    click("serverRuleCancel");
    QTRY_VERIFY(item("serverRuleForm") == nullptr);
    model->replaceMailboxesInPlace(kWork, {});
    ServerRulesPane::setCalls({});
    click("settingsGroupHeader:Rules");
    QTRY_VERIFY(item("rulesPane") == nullptr);
  }
};

QTEST_MAIN(SettingsPanesTest)
#include "settings_panes_test.moc"
