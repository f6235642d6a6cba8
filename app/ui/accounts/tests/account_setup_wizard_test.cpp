// The add-account wizard and the Settings "Accounts" group offscreen (in the Settings form), over a real application
// model on a temporary store file, adding IMAP accounts against Dovecot with secrets in the
// Secret Service of a private session bus. The step machine and the review rows as tables.
#include <QGuiApplication>
#include <QSemaphore>
#include <QRegularExpression>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QtQml/qqml.h>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <QLocale>
#include <QTime>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_calendar/online_meetings.hpp"
#include "tovrin_app_exchange/connection_settings.hpp"
#include "tovrin_app_exchange/redirect_approval.hpp"
#include "tovrin_app_exchange/soap_client.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_ui_accounts/account_management_form.hpp"
#include "tovrin_app_ui_accounts/account_setup_wizard.hpp"
#include "tovrin_app_ui_accounts/account_views.hpp"
#include "child_program.hpp"
#include "signin_fixture.hpp"
#include "view_test_support.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "wait_bound.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_AccountsPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_SettingsPlugin)

using namespace tovrin_app;
using view_test::findItem;
using view_test::settled;
using view_test::settleVoid;

namespace {

std::string message(int n) {
  return "From: Peer <peer@example.org>\r\nTo: tester@example.org\r\nSubject: Wizard mail " + std::to_string(n) +
         "\r\nMessage-ID: <wizard" + std::to_string(n) +
         "@example.org>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\nContent-Type: text/plain\r\n\r\nBody\r\n";
}

// Every item the application keeps in the keyring.
int keyringItems() {
  const auto run = app_test::runProgram(QStringLiteral("secret-tool"), {"search", "--all", "service", "TovrinMail"},
                                        {}, 30000);
  const QString out = QString::fromUtf8(run.out + run.err);
  return static_cast<int>(out.count(QRegularExpression("(^|\\n)\\[/")));
}

// Sync's side as the store alone, remembering which accounts the wizard's bootstrap started.
class RecordingWork final : public AccountWorkControl {
 public:
  std::vector<AccountID> started;
  QFuture<void> stopAccountWork(const AccountID&) override { return QtFuture::makeReadyFuture(); }
  void stopEwsStreaming() override {}
  void providersRebuilt(AccountProviderRegistry&) override {}
  QFuture<void> startAccountAfterWizard(const AccountID& accountId) override {
    started.push_back(accountId);
    return QtFuture::makeReadyFuture();
  }
};

// Autodiscover answering one fixed EWS address (the real service is tested against the fixture
// elsewhere); counts its runs.
class FixedAutodiscover final : public ExchangeAutodiscover {
 public:
  std::atomic<int> runs{0};
  std::string discoverEndpointsJson(const std::string& email, const std::string&, const std::string&,
                                    const std::optional<std::string>&) override {
    ++runs;
    return R"({"email":")" + email + R"(","ewsUrl":"https://discovered.example.test/EWS/Exchange.asmx","protocols":{}})";
  }
};

}  // namespace

constexpr int kCoreThreads = 4;

class AccountSetupWizardTest : public QObject, view_test::QmlWindow {
  Q_OBJECT

  // Holds every core thread until opened, so nothing the model reads can answer before then.
  struct CoreGate {
    std::shared_ptr<QSemaphore> open = std::make_shared<QSemaphore>(0);
    std::shared_ptr<QSemaphore> held = std::make_shared<QSemaphore>(0);
    std::vector<QFuture<int>> jobs;
    explicit CoreGate(AppModel& model) {
      for (int i = 0; i < kCoreThreads; ++i)
        jobs.push_back(model.runOnCore([open = open, held = held] {
          held->release();
          open->acquire();
          return 0;
        }));
      held->acquire(kCoreThreads);
    }
    void release() { open->release(kCoreThreads); }
  };

  std::unique_ptr<tovrin_test::DovecotPeer> dovecot;
  std::unique_ptr<signin_test::ServerFixture> web;
  std::string trustFile;
  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<AccountsService> accounts;

  AccountSetupWizard* wizard() {
    QQuickItem* view = item("accountSetupWizard");
    return view ? view->property("wizard").value<AccountSetupWizard*>() : nullptr;
  }
  void click(const QString& name) {
    QQuickItem* target = nullptr;
    QTRY_VERIFY2((target = item(name)) != nullptr, qPrintable(name));
    QTRY_VERIFY2(target->isEnabled(), qPrintable(name + " enabled"));
    view_test::clickSettled(window, target);
  }
  QImage shot(const QString& name) { return view_test::shot(window, name); }
  QColor colourAt(const QImage& image, QQuickItem* at) { return view_test::pixelAt(window, image, at); }
  void type(const QString& field, const QString& text) {
    QQuickItem* target = nullptr;
    QTRY_VERIFY2((target = item(field)) != nullptr, qPrintable(field));
    target->forceActiveFocus();
    QTRY_VERIFY(target->hasActiveFocus());
    QMetaObject::invokeMethod(target, "selectAll");
    QTest::keyClick(window, Qt::Key_Backspace);
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
  }
  // Zoom's forwarding page, which hands the code on to the loopback listener named in the state.
  void routeZoomCallback() {
    qputenv("TOVRIN_ZOOM_CLIENT_SECRET", "zoom-secret");
    web->server.on("GET", "/zoom/oauth/callback", [](const tovrin_test::RecordedRequest& r) {
      const auto port = loopbackPortFromState(r.params.find("state")->second);
      if (!port) return tovrin_test::Reply::text("bad state", 400);
      QueryItems items(r.params.begin(), r.params.end());
      return tovrin_test::Reply{
          302,
          {{"Location", OAuthPkce::urlWithQuery("http://127.0.0.1:" + std::to_string(*port) + "/callback", items)}},
          "",
          {}};
    });
  }
  std::vector<Account> storedAccounts() {
    auto store = model->store();
    return settled(model->runOnCore([store] { return store->listAccounts(); }));
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    dovecot = std::make_unique<tovrin_test::DovecotPeer>();
    for (int i = 1; i <= 3; ++i) dovecot->seed_message("INBOX", message(i));
    web = std::make_unique<signin_test::ServerFixture>();
    trustFile = dir.filePath("ca.pem").toStdString();
    {
      std::ofstream out(trustFile);
      out << std::ifstream(dovecot->ca_file()).rdbuf() << "\n" << std::ifstream(web->server.ca_file()).rdbuf();
    }
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(trustFile));
    qputenv("TOVRIN_CA_FILE", QByteArray::fromStdString(trustFile));
    // Accounts added through the browser kinds start syncing: their web services answer from
    // the fixture too, never from the real hosts.
    for (const char* name : {"TOVRIN_BASE_URL_GRAPH", "TOVRIN_BASE_URL_GMAIL", "TOVRIN_BASE_URL_GOOGLE_CALENDAR",
                             "TOVRIN_BASE_URL_GOOGLE_PEOPLE", "TOVRIN_BASE_URL_ZOOM"})
      qputenv(name, QByteArray::fromStdString(web->server.base_url() + "/" + name));

    preferences = std::make_unique<Preferences>(dir.filePath("config/TovrinMail.json"));
    AppModelOptions o;
    o.databasePath = dir.filePath("tovrinmail.sqlite");
    o.preferences = preferences.get();
    o.corePoolThreads = kCoreThreads;
    o.openStore = [](const std::string& path) -> std::shared_ptr<MailStore> {
      return std::make_shared<CoreMailStore>(path, makeKeychainSecretStore());
    };
    model = std::make_unique<AppModel>(std::move(o));
    QSignalSpy started(model.get(), &AppModel::bootstrapFinished);
    model->start();
    QVERIFY(started.wait(app_test::kWaitBound));
    // Every sign-in address points at the fixture server; its "browser" follows the redirects.
    web->writeSettings(*preferences);
    accounts = std::make_unique<AccountsService>(*model);
    accounts->setBrowserLauncher(signin_test::followingBrowser(trustFile));
    AccountViews::setAccountsService(accounts.get());
    // The shared views (the account window's error banner) read the model through the shell.
    AppContext::setModel(model.get());

    QVERIFY(load(R"(
      import QtQuick
      import QtQuick.Controls
      import TovrinMail.Settings
      ApplicationWindow {
          width: 1200; height: 800; visible: true
          SettingsRootView { anchors.fill: parent }
      })"));
    QVERIFY(QTest::qWaitForWindowExposed(window, app_test::kWaitBound));
  }

  void cleanupTestCase() {
    engine.reset();
    accounts.reset();
    model.reset();
    dovecot.reset();
    web.reset();
  }

  // Steps, progress and the forward button by kind, as the user moves through the wizard.
  void stepMachine() {
    AccountSetupWizard w;
    struct Case {
      const char* kind;
      int steps;
      const char* afterIdentity;
    };
    for (const Case& c : {Case{"gmail", 5, "review"}, Case{"outlookPersonal", 5, "review"},
                          Case{"microsoft365Work", 5, "review"}, Case{"imap", 6, "imapServer"},
                          Case{"exchange", 6, "exchangeServer"}}) {
      w.resetWizard();
      w.advance();
      QCOMPARE(w.step(), QString("chooseType"));
      w.setKind(c.kind);
      QCOMPARE(w.stepCount(), c.steps);
      w.advance();
      QCOMPARE(w.step(), QString("identity"));
      QCOMPARE(w.progressLabel(), QString("Step 3 of %1").arg(c.steps));
      // Exchange and IMAP need a non-blank address; the sign-in kinds need nothing.
      const bool needsEmail = QString(c.kind) == "imap" || QString(c.kind) == "exchange";
      QCOMPARE(w.canAdvance(), !needsEmail);
      w.setEmail("   ");
      QCOMPARE(w.canAdvance(), !needsEmail);
      w.setEmail("@@me@example.org");
      QVERIFY(w.canAdvance());
      w.advance();
      QCOMPARE(w.step(), QString(c.afterIdentity));
      w.goBack();
      if (QString(c.afterIdentity) != "review") {
        QCOMPARE(w.step(), QString("identity"));
        continue;
      }
      QCOMPARE(w.step(), QString("identity"));
    }

    // IMAP: the user name comes from the address once; a host of spaces is refused.
    w.resetWizard();
    w.advance();
    w.setKind("imap");
    w.advance();
    w.setEmail("@@ann@example.org");
    w.advance();
    QCOMPARE(w.imapUsername(), QString("ann"));
    QCOMPARE(w.progressLabel(), QString("Step 4 of 6"));
    w.goBack();
    w.setEmail("bob@example.org");
    w.advance();
    QCOMPARE(w.imapUsername(), QString("ann"));
    w.setImapHost("  ");
    QVERIFY(!w.canAdvance());
    w.setImapHost("mail.example.org");
    w.setImapUsername(" ");
    QVERIFY(w.canAdvance());
    w.setImapPort(0);
    QCOMPARE(w.imapPort(), 1);
    w.setImapPort(70000);
    QCOMPARE(w.imapPort(), 65535);
    w.advance();
    QCOMPARE(w.step(), QString("review"));
    w.goBack();
    QCOMPARE(w.step(), QString("imapServer"));

    // Exchange: the password alone with autodiscover, the server too without it.
    w.resetWizard();
    w.setExchangeUseAutodiscover(false);
    w.advance();
    w.setKind("exchange");
    w.advance();
    w.setEmail("me@corp.example");
    w.advance();
    QCOMPARE(w.step(), QString("exchangeServer"));
    w.setExchangePassword("pw");
    QVERIFY(!w.canAdvance());
    w.setExchangeServerHost("mail.corp.example");
    QVERIFY(w.canAdvance());
    w.setExchangeServerHost("");
    w.setExchangeUseAutodiscover(true);
    QVERIFY(w.canAdvance());
    // "Add another…" keeps the autodiscover choice and clears the rest.
    w.setExchangeUseAutodiscover(false);
    w.resetWizard();
    QCOMPARE(w.step(), QString("welcome"));
    QCOMPARE(w.kind(), QString("exchange"));
    QVERIFY(w.email().isEmpty() && w.exchangePassword().isEmpty());
    QVERIFY(!w.exchangeUseAutodiscover());
  }

  // What the review shows per kind; passwords never.
  void reviewRows() {
    AccountSetupWizard w;
    const auto rows = [&w] {
      QStringList out;
      for (const QVariant& row : w.reviewRows()) {
        const auto m = row.toMap();
        out << m["label"].toString() + "=" + m["value"].toString();
      }
      return out;
    };
    w.setKind("gmail");
    w.setDisplayName("  ");
    QCOMPARE(rows(), (QStringList{"Type=Gmail", "Account name=\u2014", "Sign-in=Google (browser)",
                                  "Mail=Gmail API (sync & send)"}));
    w.setKind("microsoft365Work");
    w.setGraphClientId(" abc ");
    QCOMPARE(rows(), (QStringList{"Type=O365", "Account name=\u2014", "Sign-in=Microsoft 365 (browser)", "Client ID=abc"}));
    w.setKind("imap");
    w.setDisplayName(" Home ");
    w.setImapHost(" mail.example.org");
    w.setImapUseTLS(false);
    w.setImapPassword("hunter2");
    QCOMPARE(rows(), (QStringList{"Type=IMAP", "Account name=Home", "Email=\u2014",
                                  "IMAP server= mail.example.org:993 TLS=off", "Username=\u2014",
                                  "SMTP server=Not set: sending needs it (Settings \u2192 Accounts)"}));
    w.setImapUsername("ann");
    w.setSmtpHost(" smtp.example.org ");
    QCOMPARE(rows().mid(5), (QStringList{"SMTP server=smtp.example.org:587 TLS=on", "SMTP user name=ann"}));
    w.setSmtpUsername("ann-out");
    w.setSmtpPort(465);
    QCOMPARE(rows().mid(5), (QStringList{"SMTP server=smtp.example.org:465 TLS=on", "SMTP user name=ann-out"}));
    w.setSmtpHost("");
    w.setKind("exchange");
    w.setEmail("me@corp.example");
    w.setExchangePassword("secret");
    QCOMPARE(rows(), (QStringList{"Type=Exchange", "Account name=Home", "Email=me@corp.example",
                                  "Sign-in=Username & password", "Discovery=Email-domain autodiscover",
                                  "Sign-in name=Same as email (me@corp.example)", "Autodiscover host override=\u2014"}));
    for (const QString& r : rows()) QVERIFY(!r.contains("secret") && !r.contains("hunter2"));
  }

  // IMAP without TLS connects only after the user has accepted the clear-text warning.
  void cleartextNeedsConsent() {
    AccountSetupWizard w;
    w.advance();
    w.setKind("imap");
    w.advance();
    w.setEmail("me@example.org");
    w.advance();
    w.setImapHost("mail.example.org");
    w.advance();
    QVERIFY(w.canConnect());
    w.setImapUseTLS(false);
    QVERIFY(w.needsCleartextConsent());
    QVERIFY(!w.canConnect());
    w.setCleartextAccepted(true);
    QVERIFY(w.canConnect());
    // A new choice asks again.
    w.setImapUseTLS(true);
    w.setImapUseTLS(false);
    QVERIFY(!w.canConnect());
    w.setImapUseTLS(true);
    // An outgoing server without TLS asks too; one with TLS, or none at all, does not.
    w.setSmtpUseTLS(false);
    QVERIFY(!w.needsCleartextConsent());
    w.setSmtpHost("smtp.example.org");
    QVERIFY(w.needsCleartextConsent());
    QVERIFY(!w.canConnect());
    w.setCleartextAccepted(true);
    QVERIFY(w.canConnect());
    w.setSmtpUseTLS(true);
    QVERIFY(!w.needsCleartextConsent());
    QVERIFY(w.canConnect());
    // The port is clamped like the IMAP one.
    w.setSmtpPort(0);
    QCOMPARE(w.smtpPort(), 1);
    w.setSmtpPort(70000);
    QCOMPARE(w.smtpPort(), 65535);
  }

  // A person adds an IMAP account: a wrong password leaves nothing behind and keeps the form;
  // the right one lands on success with the inbox stored, and "Done" saves the name.
  void imapThroughTheSheet() {
    // Settings opens with its groups closed; "Accounts" shows the empty list.
    QVERIFY(item("settingsGroupHeader:Accounts"));
    QVERIFY(item("accountsGroup") == nullptr);
    click("settingsGroupHeader:Accounts");
    QTRY_VERIFY(item("noAccountsLabel") != nullptr);
    click("addAccountButton");
    QTRY_VERIFY(wizard() != nullptr);
    AccountSetupWizard* w = wizard();
    QCOMPARE(w->step(), QString("welcome"));
    QCOMPARE(item("wizardTitle")->property("text").toString(), QStringLiteral("Add account"));
    // The sheet is drawn: the first progress segment in the accent colour, the last one not.
    {
      QTRY_VERIFY(item("progressSegment") != nullptr);
      const QImage image = shot("wizard-welcome");
      QVERIFY(!image.isNull());
      QCOMPARE(colourAt(image, item("progressSegment")), item("progressSegment")->property("color").value<QColor>());
      QVERIFY(item("progressSegment")->property("filled").toBool());
      QCOMPARE(item("progressSegment")->property("color").value<QColor>().alpha(), 255);
    }
    click("wizardContinue");
    QTRY_COMPARE(w->step(), QString("chooseType"));
    // Each kind shows its symbol beside its name.
    for (const char* kind : {"exchange", "outlookPersonal", "microsoft365Work", "gmail", "imap"}) {
      QQuickItem* symbol = item(QStringLiteral("kindSymbol:") + QLatin1String(kind));
      QVERIFY2(symbol && symbol->width() > 0, kind);
    }
    shot("wizard-type");
    click("kind:imap");
    QTRY_COMPARE(w->kind(), QString("imap"));
    click("wizardContinue");
    QTRY_COMPARE(w->step(), QString("identity"));
    type("nameField", "Home");
    type("emailField", "tester@example.org");
    // The colour is picked in the colour dialog, opacity offered; the account keeps its RGB.
    click("accountColourButton");
    QObject* colours = nullptr;
    QTRY_VERIFY(item("accountColourPicker") != nullptr);
    QVERIFY((colours = item("accountColourPicker")->property("dialog").value<QObject*>()) != nullptr);
    QTRY_VERIFY(colours->property("visible").toBool());
    QVERIFY(colours->property("options").toInt() & 0x1);  // ColorDialog.ShowAlphaChannel
    colours->setProperty("selectedColor", QColor(QStringLiteral("#2E7D32")));
    QVERIFY(QMetaObject::invokeMethod(colours, "accept"));
    QTRY_COMPARE(w->accountColor(), QColor(QStringLiteral("#2E7D32")));
    shot("wizard-identity");
    click("wizardContinue");
    QTRY_COMPARE(w->step(), QString("imapServer"));
    QCOMPARE(item("imapHostLabel")->property("text").toString(), QStringLiteral("IMAP host"));
    QCOMPARE(w->imapUsername(), QString::fromStdString(dovecot->user()));
    type("imapHostField", QString::fromStdString(dovecot->host()));
    // The port is typed, as a person would.
    type("portField", QString::number(dovecot->tls_port()));
    QCOMPARE(w->imapPort(), int(dovecot->tls_port()));
    type("passwordField", "wrong-password");
    // The outgoing server on the same page, each field with its label; the port typed too.
    for (const char* label : {"imapHostLabel", "portLabel", "usernameLabel", "passwordLabel", "smtpHostLabel",
                              "smtpPortLabel", "smtpUsernameLabel"})
      QVERIFY2(item(label) != nullptr && item(label)->isVisible(), label);
    type("smtpHostField", "smtp.example.org");
    type("smtpPortField", "465");
    QCOMPARE(w->smtpPort(), 465);
    QCOMPARE(w->smtpHost(), QString("smtp.example.org"));
    shot("wizard-imap-server");
    click("wizardContinue");
    QTRY_COMPARE(w->step(), QString("review"));
    QTRY_VERIFY(item("review:IMAP server") != nullptr);
    shot("wizard-review");

    click("wizardConnect");
    QTRY_VERIFY_WITH_TIMEOUT(item("wizardError") != nullptr, app_test::kWaitBound);
    QTRY_VERIFY(!w->connectBusy());
    // What the person reads: the server refused the user name or password, with its reason.
    QCOMPARE(w->errorMessage(), QStringLiteral(R"(IMAP setup failed: The server refused the user name or password. The server said: "Authentication failed.")"));
    QCOMPARE(w->step(), QString("review"));
    QVERIFY(storedAccounts().empty());
    QCOMPARE(model->accounts()->accountCount(), 0);
    QCOMPARE(keyringItems(), 0);

    click("wizardBack");
    QTRY_COMPARE(w->step(), QString("imapServer"));
    type("passwordField", QString::fromStdString(dovecot->password()));
    click("wizardContinue");
    QTRY_COMPARE(w->step(), QString("review"));
    click("wizardConnect");
    QTRY_COMPARE_WITH_TIMEOUT(w->step(), QString("success"), app_test::kWaitBound);
    QVERIFY(w->errorMessage().isEmpty());
    QTRY_VERIFY(item("successTitle") != nullptr);
    shot("wizard-success");

    const auto stored = storedAccounts();
    QCOMPARE(stored.size(), std::size_t(1));
    const Account added = stored.front();
    QCOMPARE(QString::fromStdString(added.id.uuidString()), w->connectedAccountId());
    QCOMPARE(added.displayName, std::string("Home"));
    QCOMPARE(added.emailAddress, std::string("tester@example.org"));
    QCOMPARE(added.defaultColorHex.value_or(""), std::string("#2E7D32"));
    // The inbox and its mail are in the store before the wizard shows success.
    auto store = model->store();
    const auto inbox = settled(model->runOnCore([store, id = added.id] {
      return store->listMessages(MailboxID(id, "INBOX"));
    }));
    QCOMPARE(inbox.size(), std::size_t(3));
    QCOMPARE(w->connectedEmail(), QString("tester@example.org"));
    // The outgoing server typed in the wizard is the account's, signing in as the IMAP user.
    const std::string smtp = config(added.id, "smtp").value_or("");
    QVERIFY2(smtp.find("smtp.example.org") != std::string::npos, smtp.c_str());
    QVERIFY2(smtp.find("465") != std::string::npos, smtp.c_str());
    QVERIFY2(smtp.find(dovecot->user()) != std::string::npos, smtp.c_str());
    QCOMPARE(secret(added.id, "smtp"), std::optional<std::string>(dovecot->password()));

    // Renamed on the success step, saved by "Done", which closes the sheet.
    type("successNameField", "Home mail");
    click("wizardDone");
    QTRY_VERIFY(item("accountSetupWizard") == nullptr);
    QTRY_COMPARE(storedAccounts().front().displayName, std::string("Home mail"));
    const QString row = "accountRow:" + QString::fromStdString(added.id.uuidString());
    QTRY_VERIFY(item(row) != nullptr);
    QVERIFY(item("noAccountsLabel") == nullptr);
    QVERIFY(keyringItems() > 0);

    // "Cancel" keeps the account; "Delete" removes it with its secrets.
    click("deleteAccountButton");
    QTRY_VERIFY(item("deleteAccountDialog") != nullptr || item("deleteAccountCancel") != nullptr);
    click("deleteAccountCancel");
    QTRY_VERIFY(item("deleteAccountCancel") == nullptr);
    QCOMPARE(model->accounts()->accountCount(), 1);
    click("deleteAccountButton");
    click("deleteAccountConfirm");
    QTRY_COMPARE_WITH_TIMEOUT(model->accounts()->accountCount(), 0, app_test::kWaitBound);
    QTRY_VERIFY(item("noAccountsLabel") != nullptr);
    QTRY_VERIFY(storedAccounts().empty());
    QTRY_COMPARE(keyringItems(), 0);
  }

  AccountID addStoredImapAccount(const QString& name) {
    ImapConnectionConfig imap;
    imap.hostname = dovecot->host();
    imap.port = dovecot->tls_port();
    imap.username = dovecot->user();
    imap.password = dovecot->password();
    SmtpConnectionConfig smtp;
    smtp.hostname = "127.0.0.1";
    smtp.port = 2465;
    smtp.username = "sender";
    smtp.password = "smtp-secret";
    const auto id = settled(accounts->addImapAccount(name, "tester@example.org", imap, smtp, false));
    return id.value_or(AccountID(Uuid{}));
  }
  std::optional<std::string> secret(const AccountID& id, const std::string& key) {
    auto store = model->store();
    return settled(model->runOnCore([store, id, key] { return store->loadAccountSecret(id, key); }));
  }
  std::optional<std::string> config(const AccountID& id, const std::string& key) {
    auto store = model->store();
    return settled(model->runOnCore([store, id, key]() -> std::optional<std::string> {
      auto c = store->loadAccountConfig(id, key);
      return c ? std::optional(c->configJSON) : std::nullopt;
    }));
  }
  Account storedAccount(const AccountID& id) {
    for (const auto& a : storedAccounts())
      if (a.id == id) return a;
    return {};
  }

  // Every test starts without accounts.
  void cleanup() {
    for (const auto& a : storedAccounts()) settleVoid(accounts->deleteAccountCompletely(a.id));
    QTRY_VERIFY(storedAccounts().empty());
    QTRY_COMPARE(model->accounts()->accountCount(), 0);
  }

  // Closing the window or choosing another account before the form has loaded writes nothing:
  // no blank name, no default SMTP server, no empty password over the stored ones.
  void managementBeforeLoadChangesNothing() {
    const AccountID work = addStoredImapAccount("Work");
    const AccountID home = addStoredImapAccount("Home");
    const Account before = storedAccount(work);
    const auto smtpBefore = config(work, "smtp");
    QVERIFY(smtpBefore);

    AccountManagementForm form;
    {
      CoreGate gate(*model);
      form.select(work);
      QVERIFY(!form.loaded());
      form.setDisplayName("");
      form.setSmtpHost("");
      form.setSmtpPort(25);
      form.select(home);  // switched before the first account loaded
      QVERIFY(!form.loaded());
      QVERIFY(form.close().isFinished());  // nothing to write
      gate.release();
    }
    QCOMPARE(storedAccount(work), before);
    QCOMPARE(config(work, "smtp"), smtpBefore);
    QCOMPARE(secret(work, "smtp"), std::optional<std::string>("smtp-secret"));
    QVERIFY(!config(work, "mail_sync_window"));
    QVERIFY(!config(work, "sounds"));

    // Loaded and closed untouched: still nothing written.
    QTRY_VERIFY(form.loaded());
    QCOMPARE(form.smtpHost(), QString("127.0.0.1"));
    QVERIFY(form.smtpPassword().isEmpty());
    settleVoid(form.close());
    QVERIFY(!config(home, "mail_sync_window"));
    QVERIFY(!config(home, "sounds"));

    // A stale load for an account left meanwhile does not fill the form of the next one.
    form.select(work);
    form.select(home);
    QTRY_VERIFY(form.loaded());
    QCOMPARE(form.selectedAccountId(), QString::fromStdString(home.uuidString()));
    QCOMPARE(form.displayName(), QString("Home"));

    settleVoid(accounts->deleteAccountCompletely(work));
    settleVoid(accounts->deleteAccountCompletely(home));
    QTRY_VERIFY(storedAccounts().empty());
  }

  // A window closed while its account loads: the answers that come back leave it alone, and the
  // load it handed out ends, cancelled, instead of staying open for ever.
  void aWindowClosedWhileLoadingIsLeftAlone() {
    const AccountID home = addStoredImapAccount("Home");
    auto form = std::make_unique<AccountManagementForm>();
    form->select(home);
    QTRY_VERIFY(form->loaded());
    QFuture<void> load;
    {
      CoreGate gate(*model);
      load = form->reload();  // its outgoing server waits behind the gate
      QVERIFY(!load.isFinished());
      form.reset();
      gate.release();
    }
    QTRY_VERIFY(load.isFinished());
    QVERIFY(load.isCanceled());
  }

  // Through Settings: "Edit…" opens the window, only what the user changed is written on
  // "Close", and an empty password field keeps the stored outgoing password.
  void managementWritesOnlyChangedFields() {
    const AccountID work = addStoredImapAccount("Work");
    const QString row = "accountRow:" + QString::fromStdString(work.uuidString());
    QTRY_VERIFY(item(row) != nullptr);
    QQuickItem* edit = findItem(item(row), "editAccountButton");
    QVERIFY(edit);
    const QPointF centre = edit->mapToScene(QPointF(edit->width() / 2, edit->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QTRY_VERIFY(item("accountManagement") != nullptr);
    auto* form = item("accountManagement")->property("form").value<AccountManagementForm*>();
    QVERIFY(form);
    QTRY_VERIFY(form->loaded());
    QCOMPARE(item("manageTitle")->property("text").toString(), QString("Work"));
    QVERIFY(item("smtpSection") != nullptr);
    QVERIFY(item("smtpPasswordField")->property("text").toString().isEmpty());
    shot("manage-account");
    // The delegated owner says what it is for when hovered; the colour is picked in the dialog.
    QQuickItem* owner = item("manageOwnerField");
    QCOMPARE(QQmlProperty(owner, QStringLiteral("ToolTip.text"), qmlContext(owner)).read().toString(),
             QStringLiteral("When this account opens someone else\u2019s calendar (delegate), set their mailbox address "
                            "so meeting ownership and Edit permissions match the organizer."));
    QVERIFY(findItem(item("manageColour"), "accountColourButton"));

    type("smtpHostField", "smtp.example.org");
    type("manageNameField", "   ");
    // The name outgoing mail carries: an IMAP account has no other place to get one.
    QVERIFY(storedAccount(work).senderDisplayName == std::nullopt);
    type("manageSenderNameField", " Ann Smith ");
    QCOMPARE(form->changedFields(), (QStringList{"name", "senderName", "smtp"}));
    click("manageClose");
    QTRY_VERIFY(item("accountManagement") == nullptr);
    QTRY_VERIFY(config(work, "smtp").value_or("").find("smtp.example.org") != std::string::npos);
    QCOMPARE(secret(work, "smtp"), std::optional<std::string>("smtp-secret"));
    QCOMPARE(storedAccount(work).displayName, std::string("Work"));  // a blank name is not stored
    QTRY_COMPARE(storedAccount(work).senderDisplayName, std::optional<std::string>("Ann Smith"));
    QVERIFY(!config(work, "mail_sync_window"));
    QVERIFY(!config(work, "sounds"));

    // The tracing switch acts at once, outside the write-back.
    AccountManagementForm tracing;
    tracing.select(work);
    QTRY_VERIFY(tracing.loaded());
    QVERIFY(!tracing.debugVerboseConnection());
    tracing.setDebugVerboseConnection(true);
    QTRY_VERIFY(storedAccount(work).debugVerboseConnection);
    QTRY_VERIFY(tracing.debugVerboseConnection());
    QVERIFY(tracing.changedFields().isEmpty());

    // Turning TLS off is saved only after the clear-text warning is accepted; until then
    // "Close" keeps the window open with the edits and says why.
    view_test::clickSettled(window, findItem(item(row), "editAccountButton"));
    QTRY_VERIFY(item("accountManagement") != nullptr);
    form = item("accountManagement")->property("form").value<AccountManagementForm*>();
    QTRY_VERIFY(form->loaded());
    form->setSmtpUseTLS(false);  // the switch, below the fold of the window
    type("smtpHostField", "plain.example.org");
    click("manageClose");
    QTRY_VERIFY(item("smtpSaveRefusal") != nullptr && item("smtpSaveRefusal")->isVisible());
    QCOMPARE(item("smtpSaveRefusal")->property("text").toString(),
             QString::fromUtf8(AccountManagementForm::kSmtpCleartextRefusal));
    QVERIFY(item("accountManagement") != nullptr);
    QCOMPARE(form->smtpHost(), QString("plain.example.org"));
    QVERIFY(form->changedFields().contains("smtp"));
    shot("manage-cleartext-refused");
    // Nor does choosing another account lose them.
    const AccountID other = addStoredImapAccount("Other");
    form->setSelectedAccountId(QString::fromStdString(other.uuidString()));
    QCOMPARE(form->selectedAccountId(), QString::fromStdString(work.uuidString()));
    QCOMPARE(form->smtpHost(), QString("plain.example.org"));
    QVERIFY(config(work, "smtp").value_or("").find("\"useTLS\":true") != std::string::npos);
    form->setSmtpCleartextAccepted(true);
    QTRY_VERIFY(item("smtpSaveRefusal") == nullptr || !item("smtpSaveRefusal")->isVisible());
    click("manageClose");
    QTRY_VERIFY(item("accountManagement") == nullptr);
    QTRY_VERIFY(config(work, "smtp").value_or("").find("\"useTLS\":false") != std::string::npos);
    QVERIFY(config(work, "smtp").value_or("").find("plain.example.org") != std::string::npos);
    settleVoid(accounts->deleteAccountCompletely(other));

    settleVoid(accounts->deleteAccountCompletely(work));
    QTRY_VERIFY(storedAccounts().empty());
  }

  // What acts at once in the account window: the picker of a window opened without an account,
  // the default account, the display schedule (normalised, shown, stored under the account) and
  // the sound preview.
  void accountWindowActsAtOnce() {
    const AccountID work = addStoredImapAccount("Work");
    const AccountID home = addStoredImapAccount("Home");

    AccountManagementForm form;
    form.setPickerMode(true);
    form.appear();
    QTRY_COMPARE(form.selectedAccountId(), QString::fromStdString(work.uuidString()));
    QTRY_VERIFY(form.loaded());
    const QVariantList choices = form.accountChoices();
    QCOMPARE(choices.size(), 3);
    QCOMPARE(choices[0].toMap()["title"].toString(), QString::fromUtf8("\u2014"));
    QCOMPARE(choices[1].toMap()["title"].toString(), QString("Work (tester@example.org)"));

    // The default account follows the switch of the account shown, and showing another account
    // never clears it.
    form.select(home);
    QTRY_VERIFY(form.loaded());
    form.setDefaultAccount(true);
    QTRY_COMPARE(model->accounts()->defaultAccountId(), std::optional(home));
    QVERIFY(form.isDefaultAccount());
    form.select(work);
    QTRY_VERIFY(form.loaded());
    QVERIFY(!form.isDefaultAccount());
    form.setDefaultAccount(false);
    QCOMPARE(model->accounts()->defaultAccountId(), std::optional(home));

    // The schedule: 8 to 18 on weekdays until the first edit, which stores the whole set.
    const QString key = "TovrinMail.accountWorkHours." + QString::fromStdString(work.uuidString());
    QCOMPARE(form.workHoursStart(), 8);
    QCOMPARE(form.workHoursEnd(), 18);
    QVERIFY(!model->preferences().contains(key));
    struct Step {
      const char* what;
      std::function<void()> edit;
      int start, end;
    };
    const Step steps[] = {
        {"start 17", [&] { form.setWorkHoursStart(17); }, 17, 18},
        {"start up to the end pushes the end", [&] { form.setWorkHoursStart(18); }, 18, 19},
        {"start back", [&] { form.setWorkHoursStart(8); }, 8, 19},
        {"end 9", [&] { form.setWorkHoursEnd(9); }, 8, 9},
        {"end down to the start changes nothing", [&] { form.setWorkHoursEnd(8); }, 8, 9},
    };
    for (const Step& s : steps) {
      s.edit();
      QVERIFY2(form.workHoursStart() == s.start && form.workHoursEnd() == s.end, s.what);
      QVERIFY2(model->preferences().contains(key), s.what);
    }
    for (int day = 1; day <= 7; ++day) form.setWorkDay(day, false);  // the last one cleared
    for (int day = 1; day <= 7; ++day) QCOMPARE(form.workDayChecked(day), day >= 2 && day <= 6);
    form.setHideOutsideWorkHours(true);
    QCOMPARE(accounts->displaySchedule().accountWorkHours(work),
             AccountWorkHoursSettings(8, 9, {2, 3, 4, 5, 6}, true, false));
    QVERIFY(!form.supportsOutOfOffice());  // IMAP accounts never do
    QCOMPARE(form.weekdays().size(), 7);
    QCOMPARE(form.hourLabel(24), form.hourLabel(0));
    QVERIFY(form.hourLabel(8).contains("8"));
    QVERIFY(!form.hourLabel(8).contains(":00:00"));
    QVERIFY(form.changedFields().isEmpty());  // none of it waits for the write-back

    // The preview plays what the slot plays now: the global sound until custom sounds are on.
    std::vector<QUrl> played;
    TovrinMailSoundSettings::setPlayerForTesting([&played](const QUrl& url) { played.push_back(url); });
    const auto newMail = TovrinMailSoundSettings::Slot::newMail;
    form.previewSound(1);
    form.setUseCustomSounds(true);
    form.setSoundId(1, " Frog ");
    form.previewSound(1);
    form.setSoundId(1, "none");
    QVERIFY(form.previewDisabled(1));
    form.previewSound(1);
    TovrinMailSoundSettings::setPlayerForTesting({});
    QCOMPARE(played.size(), std::size_t(2));
    QCOMPARE(played[0], TovrinMailSoundSettings::soundFileUrl(TovrinMailSoundSettings::soundName(newMail)).value());
    QCOMPARE(played[1], TovrinMailSoundSettings::soundFileUrl("Frog").value());

    settleVoid(accounts->deleteAccountCompletely(work));
    settleVoid(accounts->deleteAccountCompletely(home));
    QTRY_VERIFY(storedAccounts().empty());
  }

  // The window shows the calendar's notice about its account as plain text; "Dismiss" removes
  // that account's notice only.
  void calendarNoticeInTheWindow() {
    CalendarModel calendar(*model);
    AccountViews::setCalendarModel(&calendar);
    const AccountID work = addStoredImapAccount("Work");
    const AccountID home = addStoredImapAccount("Home");
    const QString notice = "Calendar <b>%1</b> could not be read.";
    calendar.publishAccountCalendarSetupIssue(notice, work);
    calendar.publishAccountCalendarSetupIssue("Home calendar is read-only.", home);
    if (!item("accountsGroup")) click("settingsGroupHeader:Accounts");
    const QString row = "accountRow:" + QString::fromStdString(work.uuidString());
    const QString other = "accountRow:" + QString::fromStdString(home.uuidString());
    // Both rows laid out, so the press lands on the first one's button.
    QTRY_VERIFY(item(row) && item(other) && item(row)->y() != item(other)->y());
    QQuickItem* edit = findItem(item(row), "editAccountButton");
    QVERIFY(edit);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      edit->mapToScene(QPointF(edit->width() / 2, edit->height() / 2)).toPoint());
    QTRY_VERIFY(item("integrationSection") != nullptr);
    QCOMPARE(item("manageTitle")->property("text").toString(), QString("Work"));
    QCOMPARE(item("integrationMessage")->property("text").toString(), notice);
    // The section sits below the fold of the sheet: the button is pressed without scrolling.
    QVERIFY(QMetaObject::invokeMethod(item("integrationDismiss"), "clicked"));
    QTRY_VERIFY(item("integrationSection") == nullptr);
    QCOMPARE(calendar.accountIntegrationMessages().count(work), std::size_t(0));
    QCOMPARE(calendar.accountIntegrationMessages().count(home), std::size_t(1));
    click("manageClose");
    QTRY_VERIFY(item("accountManagement") == nullptr);
    AccountViews::setCalendarModel(nullptr);
    model->logging()->setLastErrorMessage(std::nullopt);
    settleVoid(accounts->deleteAccountCompletely(work));
    settleVoid(accounts->deleteAccountCompletely(home));
    QTRY_VERIFY(storedAccounts().empty());
  }

  // The wizard's error line is for account errors: a reminders or contacts failure stays on its
  // own screen and never shows here.
  void theWizardShowsOnlyAccountErrors() {
    AccountSetupWizard w;
    model->logging()->setLastErrorMessage(QStringLiteral("Reminders sync failed: offline"), ErrorOrigin::reminders);
    QVERIFY2(w.errorMessage().isEmpty(), qPrintable(w.errorMessage()));
    model->logging()->setLastErrorMessage(QStringLiteral("Contacts sync failed: offline"), ErrorOrigin::contacts);
    QVERIFY2(w.errorMessage().isEmpty(), qPrintable(w.errorMessage()));
    model->logging()->setLastErrorMessage(QStringLiteral("IMAP setup failed: refused"));
    QCOMPARE(w.errorMessage(), QStringLiteral("IMAP setup failed: refused"));
    model->logging()->setLastErrorMessage(std::nullopt);
    QVERIFY(w.errorMessage().isEmpty());
  }

  // Dragging a row's handle in Settings reorders the accounts at once and stores the order.
  void reorderByDragging() {
    const AccountID a = addStoredImapAccount("Alpha");
    const AccountID b = addStoredImapAccount("Beta");
    const AccountID c = addStoredImapAccount("Gamma");
    if (!item("accountsGroup")) click("settingsGroupHeader:Accounts");
    const QString first = "accountRow:" + QString::fromStdString(a.uuidString());
    const QString last = "accountRow:" + QString::fromStdString(c.uuidString());
    QTRY_VERIFY(item(first) && item(last) && item(last)->y() > item(first)->y());
    QQuickItem* handle = findItem(item(first), "accountDragHandle");
    QVERIFY(handle);
    const QPoint from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    const int down = qRound(item(last)->mapToScene(QPointF(0, 0)).y() - item(first)->mapToScene(QPointF(0, 0)).y());
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(window, from + QPoint(0, down * i / 10));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, from + QPoint(0, down));
    const std::vector<AccountID> expected{b, c, a};
    const auto ids = [](const std::vector<Account>& list) {
      std::vector<AccountID> out;
      for (const auto& x : list) out.push_back(x.id);
      return out;
    };
    QTRY_VERIFY(ids(model->accounts()->accounts()) == expected);
    QTRY_VERIFY(ids(storedAccounts()) == expected);
    for (const AccountID& id : expected) settleVoid(accounts->deleteAccountCompletely(id));
    QTRY_VERIFY(storedAccounts().empty());
  }

  // The meeting switches act at once: Zoom signs in through the fixture (its forwarding page
  // included) and is stored, switching it off disconnects; a refused Teams sign-in of an IMAP
  // account switches back off with the failure in the status line, not the banner.
  void meetingSwitches() {
    signin_test::IdentityProvider zoom(web->server, "/oauth/authorize", "/oauth/token");
    routeZoomCallback();
    signin_test::IdentityProvider teams(web->server, "/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token");
    teams.setCallbackItems({{"error", "access_denied"}});
    OnlineMeetings meetings(*model);
    AccountViews::setOnlineMeetings(&meetings);
    const AccountID work = addStoredImapAccount("Work");
    const auto zoomConfig = [&] {
      auto config = settled(meetings.loadZoomConfig(work));
      return config ? config->enabled : false;
    };

    AccountManagementForm form;
    form.select(work);
    QTRY_VERIFY(form.loaded());
    QVERIFY(form.meetingsAvailable());
    QVERIFY(!form.zoomEnabled());
    form.setZoomEnabled(true);
    QCOMPARE(form.zoomStatus(), QString::fromUtf8("Connecting\u2026"));
    QVERIFY(form.zoomConnecting());
    QTRY_COMPARE_WITH_TIMEOUT(form.zoomStatus(), QString("Connected"), app_test::kWaitBound);
    QVERIFY(form.zoomEnabled());
    QVERIFY(!form.zoomConnecting());
    QVERIFY(zoom.pkceVerified());
    QVERIFY(zoomConfig());
    settleVoid(form.reload());
    QTRY_VERIFY(form.zoomEnabled());  // loaded from what was stored, no new sign-in
    QCOMPARE(zoom.authorizeRequests().size(), std::size_t(1));
    // Stored without an address, so the status line stays empty once loaded.
    QVERIFY(form.zoomStatus().isEmpty());
    form.setZoomEnabled(false);
    QTRY_VERIFY(!zoomConfig());
    QVERIFY(!form.zoomEnabled());

    form.setTeamsEnabled(true);
    QVERIFY(form.teamsConnecting());
    QTRY_VERIFY_WITH_TIMEOUT(!form.teamsConnecting(), app_test::kWaitBound);
    QVERIFY2(form.teamsStatus().startsWith("Connection failed: "), qPrintable(form.teamsStatus()));
    QVERIFY(!form.teamsEnabled());
    QCOMPARE(teams.authorizeRequests().size(), std::size_t(1));
    QVERIFY(model->logging()->lastErrorMessageText().isEmpty());

    AccountViews::setOnlineMeetings(nullptr);
    settleVoid(accounts->deleteAccountCompletely(work));
    QTRY_VERIFY(storedAccounts().empty());
  }

  // An Exchange account's server and sign-in sections: loaded without the password, written only
  // when changed (an http server refused with the store's text, an empty password keeping the
  // stored one), the refresh from autodiscover showing what it found, and the reconnect getting
  // the form as stored.
  void exchangeSections() {
    auto autodiscover = std::make_shared<FixedAutodiscover>();
    accounts->setExchangeAutodiscover(autodiscover);
    struct Reconnect {
      AccountID id;
      QString user, password, url, host;
    };
    std::vector<Reconnect> reconnects;
    ExchangeSettingsCalls calls;
    calls.loadForm = [this](const AccountID& id) {
      auto store = model->store();
      std::optional<Account> account;
      for (const auto& a : model->accounts()->accounts())
        if (a.id == id) account = a;
      return model->runOnCore([store, account]() -> std::optional<ExchangeEwsConnectionFormSettings> {
        if (!account) return std::nullopt;
        return ExchangeEwsConnectionSettingsStore::loadForm(*store, *makeKeychainSecretStore(), *account);
      });
    };
    // What the application's save does, so the form's writes land in the store: the credentials
    // and server stored, a refusal on the error line, then the providers rebuilt.
    calls.saveCredentials = [this](const AccountID& id, const QString& user, const QString& password,
                                   const QString& url, const QString& host) {
      auto store = model->store();
      std::optional<Account> account;
      for (const auto& a : model->accounts()->accounts())
        if (a.id == id) account = a;
      model->logging()->setLastErrorMessage(std::nullopt);
      auto saved = model->runOnCore([store, account, user = user.toStdString(), password = password.toStdString(),
                                     url = url.toStdString(), host = host.toStdString()]() -> QString {
        try {
          ExchangeEwsConnectionSettingsStore::save(*store, *makeKeychainSecretStore(), *account, url, host, user,
                                                   password);
          return {};
        } catch (const std::exception& e) {
          return QString("Exchange settings failed: ") + QString::fromUtf8(e.what());
        }
      });
      return futures::then(model.get(), saved,
                           [this](const QString& error) -> QFuture<void> {
                             if (!error.isEmpty()) {
                               model->logging()->setLastErrorMessage(error);
                               return QtFuture::makeReadyFuture();
                             }
                             return accounts->rebuildProvidersFromPersistence();
                           })
          .unwrap();
    };
    calls.reconnect = [&reconnects](const AccountID& id, const QString& user, const QString& password,
                                    const QString& url, const QString& host) {
      reconnects.push_back({id, user, password, url, host});
      return QtFuture::makeReadyFuture();
    };
    AccountViews::setExchangeSettings(calls);

    const auto id = settled(accounts->addExchangeLocalAccount("Corp", "ada@corp.example.test", "CORP\\ada", "pw-one",
                                                              std::nullopt, std::nullopt, false));
    QVERIFY(id);
    AccountManagementForm form;
    form.select(*id);
    QTRY_VERIFY(form.loaded());
    QVERIFY(form.showsEwsConnectionSection());
    QVERIFY(form.showsEwsBasicAuthSection());
    QVERIFY(!form.showsSmtpSection());
    QCOMPARE(form.ewsUsername(), QString("CORP\\ada"));
    QVERIFY(form.ewsPassword().isEmpty());  // never loaded
    QVERIFY(form.ewsMailServerUrl().isEmpty());  // staged: nothing found yet

    // An http server is refused; the stored configuration stays.
    const auto configBefore = config(*id, "ews");
    form.setEwsMailServerUrl("http://mail.corp.example.test/EWS/Exchange.asmx");
    settleVoid(form.close());
    QCOMPARE(model->logging()->lastErrorMessageText(),
             QString("Exchange settings failed: ") + QString::fromUtf8(kEwsHttpRefusedText));
    QCOMPARE(config(*id, "ews"), configBefore);

    // https is stored; the empty password keeps the stored one, a typed one replaces it.
    settleVoid(form.reload());
    form.setEwsMailServerUrl("mail.corp.example.test");
    settleVoid(form.close());
    QVERIFY(model->logging()->lastErrorMessageText().isEmpty());
    QVERIFY(config(*id, "ews").value_or("").find("https://mail.corp.example.test/EWS/Exchange.asmx") != std::string::npos);
    QCOMPARE(secret(*id, "ews_basic_password"), std::optional<std::string>("pw-one"));
    settleVoid(form.reload());
    QCOMPARE(form.ewsMailServerUrl(), QString("https://mail.corp.example.test/EWS/Exchange.asmx"));
    form.setEwsPassword("pw-two");
    settleVoid(form.close());
    QCOMPARE(secret(*id, "ews_basic_password"), std::optional<std::string>("pw-two"));

    // The refresh stores the form, runs autodiscover with the stored password and shows its answer.
    settleVoid(form.reload());
    form.setEwsAutodiscoverHostOverride("autodiscover.corp.example.test");
    settleVoid(form.refreshFromAutodiscover());
    QVERIFY2(model->logging()->lastErrorMessageText().isEmpty(), qPrintable(model->logging()->lastErrorMessageText()));
    QCOMPARE(autodiscover->runs.load(), 1);
    QVERIFY(!form.ewsAutodiscoverBusy());
    QCOMPARE(form.ewsMailServerUrl(), QString("https://discovered.example.test/EWS/Exchange.asmx"));
    QCOMPARE(form.ewsAutodiscoverHostOverride(), QString("autodiscover.corp.example.test"));

    // Re-authenticate: the typed user name is stored first, then handed to the reconnect.
    form.setEwsUsername("CORP\\ada.l");
    settleVoid(form.reconnectExchange());
    QCOMPARE(reconnects.size(), std::size_t(1));
    QCOMPARE(reconnects[0].id, *id);
    QCOMPARE(reconnects[0].user, QString("CORP\\ada.l"));
    QVERIFY(reconnects[0].password.isEmpty());
    QCOMPARE(reconnects[0].url, QString("https://discovered.example.test/EWS/Exchange.asmx"));
    QVERIFY(config(*id, "ews").value_or("").find("CORP\\\\ada.l") != std::string::npos);

    AccountViews::setExchangeSettings({});
    accounts->setExchangeAutodiscover(nullptr);
    settleVoid(accounts->deleteAccountCompletely(*id));
    QTRY_VERIFY(storedAccounts().empty());
  }

  // The browser kinds sign in against the fixture's authorize and token endpoints (PKCE checked)
  // and land on success with the signed-in account; a refused sign-in stays on review.
  void browserSignInKinds() {
    signin_test::IdentityProvider google(web->server, "/o/oauth2/v2/auth", "/token");
    web->server.on("GET", "/oauth2/v3/userinfo", tovrin_test::Reply::json(R"({"email":"ada@example.test","name":"Ada"})"));
    signin_test::IdentityProvider microsoft(web->server, "/consumers/oauth2/v2.0/authorize",
                                            "/consumers/oauth2/v2.0/token");
    web->server.on("GET", "/v1.0/me",
                   tovrin_test::Reply::json(R"({"mail":"bob@outlook.test","displayName":"Bob","id":"1"})"));
    signin_test::IdentityProvider zoom(web->server, "/oauth/authorize", "/oauth/token");
    routeZoomCallback();
    signin_test::IdentityProvider teamsIdp(web->server, "/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token");
    teamsIdp.setCallbackItems({{"error", "access_denied"}});
    OnlineMeetingHooks hooks;
    hooks.requestOnlineMeetingsConsent = [this](const AccountID& id) {
      return accounts->requestGraphOnlineMeetingsConsent(id);
    };

    {
      // The success step's meeting switches without an added account say so and turn off.
      OnlineMeetings meetings(*model, hooks);
      AccountViews::setOnlineMeetings(&meetings);
      const std::size_t signIns = zoom.authorizeRequests().size() + teamsIdp.authorizeRequests().size();
      AccountSetupWizard none;
      QVERIFY(none.meetingsAvailable());
      none.setZoomEnabled(true);
      none.setTeamsEnabled(true);
      QCOMPARE(none.zoomStatus(), QString("No account found."));
      QCOMPARE(none.teamsStatus(), QString("No account found."));
      QVERIFY(!none.zoomEnabled() && !none.teamsEnabled() && !none.zoomConnecting() && !none.teamsConnecting());
      QCOMPARE(zoom.authorizeRequests().size() + teamsIdp.authorizeRequests().size(), signIns);
      AccountViews::setOnlineMeetings(nullptr);
    }

    struct Case {
      const char* kind;
      const char* name;
      const char* email;
      ProviderType type;
      signin_test::IdentityProvider* idp;
    };
    for (const Case& c : {Case{"gmail", "Personal", "ada@example.test", ProviderType::gmail, &google},
                          Case{"outlookPersonal", "Outlook", "bob@outlook.test", ProviderType::microsoftGraph,
                               &microsoft}}) {
      AccountSetupWizard w;
      w.advance();
      w.setKind(c.kind);
      w.advance();
      w.setDisplayName(c.name);
      w.setAccountColor(QColor("#8E44AD"));
      w.advance();
      QCOMPARE(w.step(), QString("review"));
      settleVoid(w.connectAccount());
      QVERIFY2(w.errorMessage().isEmpty(), qPrintable(w.errorMessage()));
      QCOMPARE(w.step(), QString("success"));
      QVERIFY(c.idp->pkceVerified());
      QCOMPARE(c.idp->tokenRequests().size(), std::size_t(1));
      Account a;
      for (const auto& s : storedAccounts())
        if (QString::fromStdString(s.id.uuidString()) == w.connectedAccountId()) a = s;
      QCOMPARE(a.providerType, c.type);
      QCOMPARE(a.emailAddress, std::string(c.email));
      QCOMPARE(a.displayName, std::string(c.name));
      QCOMPARE(a.defaultColorHex.value_or(""), std::string("#8E44AD"));

      // The account window's "Re-authenticate…" signs the same account in again.
      AccountManagementForm form;
      form.select(a.id);
      QTRY_VERIFY(form.loaded());
      form.reauthenticate();
      QTRY_COMPARE_WITH_TIMEOUT(c.idp->tokenRequests().size(), std::size_t(2), app_test::kWaitBound);
      QTRY_COMPARE(model->accounts()->selectedAccountId(), std::optional(a.id));
      QVERIFY(c.idp->pkceVerified());
      QCOMPARE(storedAccounts().size(), std::size_t(1));
      QCOMPARE(storedAccount(a.id).displayName, std::string(c.name));

      if (c.type == ProviderType::microsoftGraph) {
        // Teams for a Microsoft 365 account asks for the online-meetings permission in the
        // browser with the account's own registration, then stores the token and the switch.
        OnlineMeetings meetings(*model, hooks);
        AccountViews::setOnlineMeetings(&meetings);
        AccountManagementForm teams;
        teams.select(a.id);
        QTRY_VERIFY(teams.loaded());
        teams.setTeamsEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(!teams.teamsConnecting(), app_test::kWaitBound);
        QCOMPARE(teams.teamsStatus(), QString("Connected"));
        QVERIFY(teams.teamsEnabled());
        const auto consent = c.idp->authorizeRequests().back();
        QVERIFY(consent.params.find("scope")->second.find("OnlineMeetings.ReadWrite") != std::string::npos);
        QVERIFY(c.idp->pkceVerified());
        QCOMPARE(secret(a.id, "teams_access"), std::optional<std::string>("access-1"));
        QVERIFY(config(a.id, "teams").value_or("").find("true") != std::string::npos);
        AccountViews::setOnlineMeetings(nullptr);

        // The rule settings' permission for the same account, the same way.
        settleVoid(accounts->requestGraphMailboxRulesConsent(a.id));
        QVERIFY(c.idp->authorizeRequests().back().params.find("scope")->second.find("MailboxSettings.ReadWrite") !=
                std::string::npos);
        QCOMPARE(secret(a.id, "rules_access"), std::optional<std::string>("access-1"));
      }

      // The success step's switches act on the added account at once: Teams through a Microsoft
      // account's own consent, else through a separate sign-in (refused here); Zoom signs in.
      {
        OnlineMeetings meetings(*model, hooks);
        AccountViews::setOnlineMeetings(&meetings);
        const std::size_t teamsSignIns = teamsIdp.authorizeRequests().size();
        w.setTeamsEnabled(true);
        QCOMPARE(w.teamsStatus(), QString::fromUtf8("Connecting\u2026"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.teamsConnecting(), app_test::kWaitBound);
        if (c.type == ProviderType::microsoftGraph) {
          QCOMPARE(w.teamsStatus(), QString("Teams connected"));
          QVERIFY(w.teamsEnabled());
          QCOMPARE(teamsIdp.authorizeRequests().size(), teamsSignIns);
        } else {
          QVERIFY2(w.teamsStatus().startsWith("Failed: "), qPrintable(w.teamsStatus()));
          QVERIFY(!w.teamsEnabled());
          QCOMPARE(teamsIdp.authorizeRequests().size(), teamsSignIns + 1);
        }
        w.setZoomEnabled(true);
        QVERIFY(w.zoomConnecting());
        QTRY_COMPARE_WITH_TIMEOUT(w.zoomStatus(), QString("Zoom connected"), app_test::kWaitBound);
        QVERIFY(w.zoomEnabled() && !w.zoomConnecting());
        const auto zoomOn = [&] {
          auto config = settled(meetings.loadZoomConfig(a.id));
          return config ? config->enabled : false;
        };
        QVERIFY(zoomOn());
        w.setZoomEnabled(false);
        QVERIFY(w.zoomStatus().isEmpty());
        QTRY_VERIFY(!zoomOn());
        QVERIFY(model->logging()->lastErrorMessageText().isEmpty());
        AccountViews::setOnlineMeetings(nullptr);
      }
      settleVoid(accounts->deleteAccountCompletely(a.id));
    }

    // A refused sign-in: the banner's text, no account, the step stays on review.
    google.setCallbackItems({{"error", "access_denied"}});
    AccountSetupWizard refused;
    refused.advance();
    refused.setKind("gmail");
    refused.advance();
    refused.advance();
    settleVoid(refused.connectAccount());
    QCOMPARE(refused.step(), QString("review"));
    QVERIFY(!refused.errorMessage().isEmpty());
    QTRY_VERIFY(storedAccounts().empty());
  }

  // A Google account whose sign-in the provider refused shows it in its row and
  // its window; "Sign in again…" runs the same browser sign-in as adding, and the account keeps
  // its id, name and stored settings.
  void refusedSignInIsShownAndSignedInAgain() {
    signin_test::IdentityProvider google(web->server, "/o/oauth2/v2/auth", "/token");
    web->server.on("GET", "/oauth2/v3/userinfo", tovrin_test::Reply::json(R"({"email":"ada@example.test","name":"Ada"})"));
    const auto added = settled(accounts->signInGmail("", std::nullopt, QString("Personal"), std::nullopt, false));
    QVERIFY(added);
    const AccountID id = *added;
    QVERIFY(config(id, "gmail_oauth"));

    // What the token service reports when a renewal meets "invalid_grant" (it may be on any thread).
    std::thread([this, id] { accounts->markSignInNeeded(id); }).join();
    QTRY_VERIFY(accounts->signInNeeded(id));

    if (!item("accountsGroup")) click("settingsGroupHeader:Accounts");
    const QString row = "accountRow:" + QString::fromStdString(id.uuidString());
    QTRY_VERIFY(item(row) != nullptr);
    QTRY_VERIFY(findItem(item(row), "accountSignInNeeded") != nullptr);
    AccountManagementForm form;
    form.select(id);
    QTRY_VERIFY(form.loaded());
    QVERIFY(form.signInNeeded());
    shot("accounts-sign-in-needed");

    const std::size_t exchanges = google.tokenRequests().size();
    google.queueTokenReply(tovrin_test::Reply::json(
        R"({"access_token":"access-2","refresh_token":"refresh-2","expires_in":3600,"token_type":"Bearer"})"));
    QQuickItem* again = findItem(item(row), "signInAgainButton");
    QVERIFY(again);
    const QPointF centre = again->mapToScene(QPointF(again->width() / 2, again->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QTRY_COMPARE_WITH_TIMEOUT(google.tokenRequests().size(), exchanges + 1, app_test::kWaitBound);
    QTRY_VERIFY(!accounts->signInNeeded(id));
    QTRY_VERIFY(findItem(item(row), "accountSignInNeeded") == nullptr);
    QVERIFY(!form.signInNeeded());
    QCOMPARE(storedAccounts().size(), std::size_t(1));
    QCOMPARE(storedAccount(id).displayName, std::string("Personal"));
    QVERIFY(config(id, "gmail_oauth"));
    QCOMPARE(secret(id, "gmail_refresh"), std::optional<std::string>("refresh-2"));
  }

  // An IMAP account whose password the server refused: its row says why, and "Sign in again…"
  // asks for the current password right there (the account window has no field for it); the
  // password typed is stored and the account's mail starts again with it.
  void aRefusedPasswordIsEnteredAgainFromTheRow() {
    auto work = std::make_shared<RecordingWork>();
    accounts->setWorkControl(work);
    auto restore = qScopeGuard([this] { accounts->setWorkControl(nullptr); });
    const AccountID id = addStoredImapAccount("Work");
    accounts->markSignInNeeded(id);
    accounts->setCredentialNote(id, QStringLiteral("The server refused the password. Click Sign in again in Settings → "
                                                   "Accounts and enter the current one."));
    QTRY_VERIFY(accounts->signInNeeded(id));
    if (!item("accountsGroup")) click("settingsGroupHeader:Accounts");
    const QString row = "accountRow:" + QString::fromStdString(id.uuidString());
    QTRY_VERIFY(item(row) != nullptr);
    QTRY_VERIFY(findItem(item(row), "accountSignInNeeded") != nullptr);
    QVERIFY(findItem(item(row), "accountSignInNeeded")->property("text").toString().startsWith("The server refused"));
    shot("accounts-password-refused");

    QQuickItem* again = findItem(item(row), "signInAgainButton");
    QVERIFY(again && again->isVisible());
    view_test::clickSettled(window, again);
    QTRY_VERIFY(item("signInAgainPassword") != nullptr && item("signInAgainPassword")->isVisible());
    QVERIFY(item("manageAccountSheet") == nullptr || !item("manageAccountSheet")->isVisible());
    QCOMPARE(item("signInAgainText")->property("text").toString(),
             QStringLiteral("Enter the current password for tester@example.org."));
    QVERIFY(!item("signInAgainSave")->isEnabled());
    type("signInAgainPassword", "new-password");
    shot("accounts-sign-in-again-password");
    click("signInAgainSave");
    QTRY_COMPARE(secret(id, "imap"), std::optional<std::string>("new-password"));
    QTRY_VERIFY(std::count(work->started.begin(), work->started.end(), id) == 1);
    QTRY_VERIFY(!item("signInAgainPassword") || !item("signInAgainPassword")->isVisible());
  }

  // With no client id set up for this copy, the browser kinds say so on the Account step (its
  // advanced field open) and on review, Connect stays off and no browser opens; a typed id clears
  // the note and signs in with that id.
  void browserKindsWithoutAClientId() {
    if (!SignInSettings::defaults().googleClientId.empty() || !SignInSettings::defaults().microsoftClientId.empty())
      QSKIP("this build has a built-in client id");
    signin_test::IdentityProvider google(web->server, "/o/oauth2/v2/auth", "/token");
    web->server.on("GET", "/oauth2/v3/userinfo", tovrin_test::Reply::json(R"({"email":"ada@example.test","name":"Ada"})"));
    signin_test::IdentityProvider microsoft(web->server, "/consumers/oauth2/v2.0/authorize",
                                            "/consumers/oauth2/v2.0/token");
    web->server.on("GET", "/v1.0/me",
                   tovrin_test::Reply::json(R"({"mail":"bob@outlook.test","displayName":"Bob","id":"1"})"));
    preferences->remove("signin/googleClientId");
    preferences->remove("signin/microsoftClientId");
    const auto restore = qScopeGuard([this] { web->writeSettings(*preferences); });
    struct Case {
      const char* kind;
      const char* says;
      const char* typed;
      signin_test::IdentityProvider* idp;
    };
    for (const Case& c : {Case{"gmail", "no Google sign-in client", "own-client.apps.example.test", &google},
                          Case{"outlookPersonal", "no Microsoft sign-in client", "99999999-8888-7777-6666-555555555555",
                               &microsoft}}) {
      // The fixture keeps every request of earlier tests.
      const std::size_t signIns = c.idp->authorizeRequests().size();
      if (!item("accountsGroup")) click("settingsGroupHeader:Accounts");
      click("addAccountButton");
      QTRY_VERIFY(wizard() != nullptr);
      AccountSetupWizard* w = wizard();
      click("wizardContinue");
      click(QStringLiteral("kind:") + c.kind);
      QTRY_COMPARE(w->kind(), QString(c.kind));
      click("wizardContinue");
      QTRY_COMPARE(w->step(), QString("identity"));
      QTRY_VERIFY(item("identityClientIdMissing") != nullptr);
      QVERIFY2(item("identityClientIdMissing")->property("text").toString().contains(c.says),
               qPrintable(item("identityClientIdMissing")->property("text").toString()));
      QVERIFY(item("clientIdField") != nullptr);
      shot(QStringLiteral("wizard-no-client-id-") + c.kind);
      click("wizardContinue");
      QTRY_COMPARE(w->step(), QString("review"));
      QTRY_VERIFY(item("reviewClientIdMissing") != nullptr);
      QVERIFY(item("wizardConnect") && !item("wizardConnect")->isEnabled());
      QCOMPARE(c.idp->authorizeRequests().size(), signIns);

      click("wizardBack");
      QTRY_COMPARE(w->step(), QString("identity"));
      type("clientIdField", c.typed);
      QTRY_VERIFY(item("identityClientIdMissing") == nullptr);
      click("wizardContinue");
      QTRY_COMPARE(w->step(), QString("review"));
      QVERIFY(item("reviewClientIdMissing") == nullptr);
      click("wizardConnect");
      QTRY_COMPARE_WITH_TIMEOUT(w->step(), QString("success"), app_test::kWaitBound);
      QCOMPARE(c.idp->authorizeRequests().size(), signIns + 1);
      QCOMPARE(c.idp->authorizeRequests().back().params.find("client_id")->second, std::string(c.typed));
      click("wizardDone");
      QTRY_VERIFY(item("accountSetupWizard") == nullptr);
    }
  }

  // A wizard closed while the server is still being asked: the account it adds still gets the
  // colour picked, it is selected and its first sync is started.
  void closedWhileConnectingStillSetsTheAccountUp() {
    auto work = std::make_shared<RecordingWork>();
    accounts->setWorkControl(work);
    auto restore = qScopeGuard([this] { accounts->setWorkControl(nullptr); });
    auto w = std::make_unique<AccountSetupWizard>();
    w->advance();
    w->setKind("imap");
    w->advance();
    w->setDisplayName("Closed early");
    w->setEmail("tester@example.org");
    w->setAccountColor(QColor("#8E44AD"));
    w->advance();
    w->setImapHost(QString::fromStdString(dovecot->host()));
    w->setImapPort(dovecot->tls_port());
    w->setImapPassword(QString::fromStdString(dovecot->password()));
    w->advance();
    QCOMPARE(w->step(), QString("review"));
    {
      CoreGate gate(*model);
      w->connectAccount();
      QVERIFY(w->connectBusy());
      w.reset();  // the sheet closed
      gate.release();
    }
    const auto added = [this]() -> std::optional<AccountID> {
      for (const auto& a : storedAccounts())
        if (a.displayName == "Closed early") return a.id;
      return std::nullopt;
    };
    QTRY_VERIFY_WITH_TIMEOUT(added().has_value(), app_test::kWaitBound);
    const AccountID id = *added();
    QTRY_VERIFY2_WITH_TIMEOUT(storedAccount(id).defaultColorHex == std::optional<std::string>("#8E44AD"),
                              storedAccount(id).defaultColorHex.value_or("(none)").c_str(), app_test::kWaitBound);
    QCOMPARE(storedAccount(id).displayName, std::string("Closed early"));
    QTRY_VERIFY_WITH_TIMEOUT(std::count(work->started.begin(), work->started.end(), id) == 1, app_test::kWaitBound);
    QTRY_COMPARE(model->accounts()->selectedAccountIdText(), QString::fromStdString(id.uuidString()));
  }

  // An Exchange autodiscover redirect to another server is asked over the window while the
  // discovery waits on its worker: both hosts shown, "Continue" answers yes.
  void redirectQuestionNamesBothHosts() {
    ExchangeRedirectApproval approval;
    AccountViews::setRedirectApproval(&approval);
    auto restore = qScopeGuard([] { AccountViews::setRedirectApproval(nullptr); });
    QQmlComponent component(engine.get(), QUrl("qrc:/TovrinMail/Accounts/ExchangeRedirectDialog.qml"));
    // In the window before its bindings run, as the main window's loader makes it.
    std::unique_ptr<QObject> dialog(component.beginCreate(engine->rootContext()));
    QVERIFY2(dialog, qPrintable(component.errorString()));
    qobject_cast<QQuickItem*>(dialog.get())->setParentItem(window->contentItem());
    component.completeCreate();
    std::atomic<int> answered{-1};
    std::thread asker([&] {
      answered = approval.callback()(QUrl("https://autodiscover.contoso.test/autodiscover/autodiscover.json"),
                                     QUrl("https://mail.fabrikam.test/autodiscover")) ? 1 : 0;
    });
    auto joined = qScopeGuard([&] {
      approval.answer(false);
      asker.join();
    });
    QTRY_VERIFY(approval.asking());
    QTRY_VERIFY2(dialog->property("approval").value<QObject*>() == &approval, "the question's object");
    QTRY_VERIFY(item("exchangeRedirectTo") != nullptr && item("exchangeRedirectTo")->isVisible());
    QCOMPARE(item("exchangeRedirectFrom")->property("text").toString(), QString("autodiscover.contoso.test"));
    QCOMPARE(item("exchangeRedirectTo")->property("text").toString(), QString("mail.fabrikam.test"));
    QVERIFY(item("exchangeRedirectText")->property("text").toString().contains("mail.fabrikam.test"));
    shot("exchange-redirect");
    click("exchangeRedirectAllow");
    QTRY_COMPARE(answered.load(), 1);
    QTRY_VERIFY(!item("exchangeRedirectTo") || !item("exchangeRedirectTo")->isVisible());
  }

  // Only the id the add answers counts: a banner raised by other work while the account is
  // added does not fail the step, and a failed add renames nothing, not even the selected account.
  void decidedByTheAddedId() {
    const auto fill = [this](AccountSetupWizard& w, const QString& name, const std::string& password) {
      w.advance();
      w.setKind("imap");
      w.advance();
      w.setDisplayName(name);
      w.setEmail("tester@example.org");
      w.advance();
      w.setImapHost(QString::fromStdString(dovecot->host()));
      w.setImapPort(dovecot->tls_port());
      w.setImapPassword(QString::fromStdString(password));
      w.advance();
      QCOMPARE(w.step(), QString("review"));
    };
    AccountSetupWizard first;
    fill(first, "First", dovecot->password());
    auto background = connect(model->accounts(), &AccountState::accountsChanged, this,
                              [this] { model->logging()->setLastErrorMessage(QString("Background sync failed: timeout")); });
    settleVoid(first.connectAccount());
    disconnect(background);
    QCOMPARE(first.step(), QString("success"));
    QCOMPARE(storedAccounts().size(), std::size_t(1));
    const AccountID firstId = storedAccounts().front().id;
    QTRY_COMPARE(model->accounts()->selectedAccountIdText(), QString::fromStdString(firstId.uuidString()));

    AccountSetupWizard second;
    fill(second, "Renamed", "wrong-password");
    second.setAccountColor(QColor("#C0392B"));
    settleVoid(second.connectAccount());
    QCOMPARE(second.step(), QString("review"));
    QVERIFY(second.connectedAccountId().isEmpty());
    const auto after = storedAccounts();
    QCOMPARE(after.size(), std::size_t(1));
    QCOMPARE(after.front().displayName, std::string("First"));
    QVERIFY(after.front().defaultColorHex != std::optional<std::string>("#C0392B"));

    settleVoid(accounts->deleteAccountCompletely(firstId));
    QTRY_VERIFY(storedAccounts().empty());
  }
};

QTEST_MAIN(AccountSetupWizardTest)
#include "account_setup_wizard_test.moc"
