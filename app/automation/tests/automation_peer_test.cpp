// The automation interface on the graph tovrin-mail builds, against Dovecot and the SMTP sink:
// a confirmed POST /v1/send arrives at the sink once (and not before its confirmation), and a
// confirmed delete lands in the server's Trash.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QScopeGuard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "child_program.hpp"
#include "test_application.hpp"
#include "tovrin_app_automation/automation_service.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/smtp_sink.hpp"

using namespace tovrin_app;
using app_test::await;
using app_test::waitUntil;

namespace {

const QString kToken = QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");

std::string rfc822(const std::string& subject, const std::string& id) {
  return "From: Sender <sender@example.org>\r\nTo: tester@example.test\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + id + "@example.org>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of " + subject + "\r\n";
}

// Files flagged deleted (T), waiting for an expunge, do not count.
bool maildirHas(const std::filesystem::path& folder, const std::string& needle) {
  for (const char* sub : {"cur", "new"}) {
    std::error_code ec;
    // With the error code, a folder that does not exist yet gives an empty loop instead of an
    // exception, so callers can poll for it.
    for (const auto& entry : std::filesystem::directory_iterator(folder / sub, ec)) {
      const std::string name = entry.path().filename().string();
      // Flags follow the last ":2,": a name ending in ":2,ST" is skipped, one ending in ":2,S" is
      // read, and a T earlier in the name does not count.
      if (const auto info = name.rfind(":2,"); info != std::string::npos && name.find('T', info) != std::string::npos)
        continue;
      std::ifstream in(entry.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find(needle) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

// The tests share one server, one sink and one model and run in the order of their declaration.
// initTestCase leaves the inbox and Trash known and the message "Throw me away" listed, which
// confirmedDeleteLandsInTrash relies on.
class AutomationPeerTest : public QObject {
  Q_OBJECT

  std::unique_ptr<tovrin_test::DovecotPeer> dovecot;
  std::unique_ptr<tovrin_test::SmtpSink> sink;
  app_test::TestApplication app;
  // References to the pointers inside app, so they see what app.start() puts there; app must stay
  // declared above them.
  std::unique_ptr<AppModel>& model = app.model;
  std::unique_ptr<ApplicationServices>& services = app.services;
  std::unique_ptr<SecuritySettingsStore> security;
  std::unique_ptr<AutomationService> automation;
  AccountID account{Uuid{}};

  std::optional<Mailbox> folder(MailboxRole role) const { return app.folder(account, role); }
  std::optional<Message> shown(const MailboxID& box, const std::string& subject) const {
    if (auto list = model->messagesInMailbox(box))
      for (const auto& m : *list)
        if (m.subject == subject) return m;
    return std::nullopt;
  }
  std::pair<int, QJsonObject> post(const QByteArray& target, const QJsonObject& body) {
    // curl reads the body from standard input and, through -w, writes the status on a line of its
    // own after the reply.
    const QByteArray out =
        app_test::runProgram(QStringLiteral("curl"),
                             {"-s", "--max-time", "120", "-o", "-", "-w", "\n%{http_code}", "-X", "POST", "-H",
                              "Authorization: Bearer " + kToken, "--data-binary", "@-",
                              QStringLiteral("http://localhost:%1").arg(automation->runningPort()) +
                                  QString::fromLatin1(target)},
                             QJsonDocument(body).toJson(QJsonDocument::Compact), 150000)
            .out;
    // Cut at the last line break, as the reply may hold others: {"ok":true}, a break and 200 give
    // the object and 200. With no reply at all curl writes 000, which reads as status 0.
    const qsizetype cut = out.lastIndexOf('\n');
    return {out.mid(cut + 1).toInt(), QJsonDocument::fromJson(out.left(cut)).object()};
  }

 private slots:
  void initTestCase() {
    // The layout the program runs on: also a bare IMAP4rev1 server (the build runs it on each).
    tovrin_test::DovecotPeer::Options serverOptions;
    serverOptions.layout = tovrin_test::DovecotPeer::layout_from_environment();
    dovecot = std::make_unique<tovrin_test::DovecotPeer>(serverOptions);
    tovrin_test::SmtpSink::Options sinkOptions;
    // The sink takes the same login as Dovecot, so one user name and password serve the account
    // for both reading and sending.
    sinkOptions.user = dovecot->user();
    sinkOptions.password = dovecot->password();
    sink = std::make_unique<tovrin_test::SmtpSink>(sinkOptions);
    // Each peer has its own authority file; the joined file is named in the environment before the
    // application starts, so its TLS connections can verify either one.
    const std::string trust = app.dir.filePath(QStringLiteral("trust.pem")).toStdString();
    app_test::writeTrustFile(trust, {dovecot->ca_file(), sink->ca_file()});
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(trust));
    dovecot->seed_message("INBOX", rfc822("Keep me", "keep"));
    dovecot->seed_message("INBOX", rfc822("Throw me away", "throw"));
    dovecot->seed_message("Trash", rfc822("Already gone", "gone"));

    auto& preferences = app.preferences;
    // Listening on port 0 lets the system choose a free port. The probe is closed only after the
    // number is stored, and must be closed before app.start() so that the service can bind it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    preferences->setValue(AutomationService::kEnabledKey, true);
    preferences->setValue(AutomationService::kPortKey, probe.serverPort());
    preferences->setValue(AutomationService::kTokenKey, kToken);
    probe.close();
    QVERIFY(app.start(nullptr, {}, [&] {
      // As tovrin-mail wires it.
      security = std::make_unique<SecuritySettingsStore>(*preferences);
      // The lambdas look up services at the time of the call, so the operations use whatever
      // app.services holds then.
      automation = std::make_unique<AutomationService>(
          *model, *security,
          makeAutomationOperations(*model, {[this] { return &services->sync(); }, [this] { return services->actions(); },
                                            [this] { return services->sending(); },
                                            [this] { return &services->calendar(); }}));
    }));
    // The start-up run started the server from the settings.
    QVERIFY(waitUntil([&] { return automation->isRunning(); }));

    const auto added = app.addImapAccount(*dovecot, *sink);
    QVERIFY(added.has_value());
    account = *added;
    // Folders and messages arrive by synchronisation; the tests dereference folder() without a
    // check, so both must be there first.
    QVERIFY(waitUntil([&] { return folder(MailboxRole::inbox) && folder(MailboxRole::trash); }));
    QVERIFY(waitUntil([&] { return shown(folder(MailboxRole::inbox)->id, "Throw me away").has_value(); }));
  }

  void cleanupTestCase() {
    // The service was built on the model and the settings store, so it goes before app.stop()
    // takes the application down.
    automation.reset();
    app.stop();
  }

  void confirmedSendArrivesOnce() {
    security->setMcpAllowSendMail(true);
    const QJsonObject body{{"accountId", QString::fromStdString(account.uuidString())},
                           {"to", QJsonArray{"Friend <friend@example.org>"}},
                           {"subject", "Automated hello"},
                           {"bodyPlain", "Sent through the local interface."}};
    // Without confirm=1 the request only asks; the count of one below also shows that it queued
    // nothing.
    QCOMPARE(post("/v1/send", body).first, 428);
    const auto sent = post("/v1/send?confirm=1", body);
    QCOMPARE(sent.first, 200);
    QCOMPARE(sent.second, (QJsonObject{{"ok", true}}));
    QVERIFY(sink->wait_for_messages(1, std::chrono::seconds(60)));
    // More queue passes send nothing again.
    for (int i = 0; i < 2; ++i) QVERIFY(await(services->sync().coreSyncProviders().at(account)->drainMailOpQueue()));
    const auto received = sink->messages();
    QCOMPARE(received.size(), std::size_t(1));
    QVERIFY(received.front().data.find("Subject: Automated hello") != std::string::npos);
    QCOMPARE(received.front().rcpt_to, std::vector<std::string>{"friend@example.org"});
  }

  // A send through the interface from a Google account with no sender name stored yet: the
  // message carries the name its provider knows, and the name is stored for the next one.
  void sendCarriesTheSenderName() {
    // Declared before the guard below, so the settings that point at this server are taken back
    // before it goes away.
    tovrin_test::HttpFixtureServer google;
    const std::string trust = app.dir.filePath(QStringLiteral("trust.pem")).toStdString();
    // Appended, not rewritten: the authorities of Dovecot and the sink stay in the file.
    std::ofstream(trust, std::ios::app) << std::ifstream(google.ca_file()).rdbuf();
    qputenv("TOVRIN_CA_FILE", QByteArray::fromStdString(trust));
    qputenv("TOVRIN_BASE_URL_GMAIL", QByteArray::fromStdString(google.base_url() + "/gmail"));
    // QVERIFY and QCOMPARE return from the function on failure; the guard clears the settings on
    // that path too, so later tests do not talk to a server that is gone.
    auto restore = qScopeGuard([&] {
      qunsetenv("TOVRIN_CA_FILE");
      qunsetenv("TOVRIN_BASE_URL_GMAIL");
      app.preferences->remove(QStringLiteral("signin/googleUserInfoEndpoint"));
    });
    app.preferences->setValue(QStringLiteral("signin/googleUserInfoEndpoint"),
                              QString::fromStdString(google.base_url() + "/userinfo"));
    google.on("GET", "/userinfo", tovrin_test::Reply::json(R"({"email":"probe@example.test","name":"Probe User"})"));
    google.on("POST", "/gmail/users/me/messages/send", tovrin_test::Reply::json(R"({"id":"sent-1","threadId":"t-1"})"));

    Account gmail = sync_test::account(21, ProviderType::gmail);
    gmail.authType = AuthType::oauthPkce;
    // Differs from the Probe User of the userinfo reply, so the From check below cannot pass on
    // the account's display name.
    gmail.displayName = "Probe";
    gmail.emailAddress = "probe@example.test";
    QVERIFY(app.addSignedInGmailAccount(gmail, "access-21"));

    security->setMcpAllowSendMail(true);
    const QJsonObject body{{"accountId", QString::fromStdString(gmail.id.uuidString())},
                           {"to", QJsonArray{"Friend <friend@example.org>"}},
                           {"subject", "Named hello"},
                           {"bodyPlain", "Sent with a name."}};
    QCOMPARE(post("/v1/send?confirm=1", body).first, 200);
    std::string raw;
    QVERIFY(waitUntil([&] {
      for (const auto& r : google.requests())
        if (r.method == "POST" && r.path == "/gmail/users/me/messages/send") {
          const auto sent = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
          raw = QByteArray::fromBase64(sent["raw"].toString().toLatin1(), QByteArray::Base64UrlEncoding).toStdString();
          return true;
        }
      return false;
    }));
    // The name may be written bare or quoted; both are valid header forms.
    QVERIFY2(raw.find("From: Probe User <probe@example.test>") != std::string::npos ||
                 raw.find("From: \"Probe User\" <probe@example.test>") != std::string::npos,
             raw.substr(0, 400).c_str());
    // Polled: the test does not count on the name being stored when the send returns.
    QVERIFY(waitUntil([&] {
      for (const auto& a : model->accounts()->accounts())
        if (a.id == gmail.id) return a.senderDisplayName == std::optional<std::string>("Probe User");
      return false;
    }));
    QVERIFY(await(app.accounts->deleteAccountCompletely(gmail.id)));
  }

  void confirmedDeleteLandsInTrash() {
    security->setMcpAllowMoveDelete(true);
    const auto doomed = shown(folder(MailboxRole::inbox)->id, "Throw me away");
    QVERIFY(doomed);
    const QJsonObject body{{"messageId", QString::fromStdString(doomed->id.storageKey())}};
    const auto asked = post("/v1/message/delete", body);
    QCOMPARE(asked.first, 428);
    // The question names the subject in curly quotes and the sender by address only, without the
    // name Sender.
    QCOMPARE(asked.second["humanSummary"].toString(),
             QString::fromUtf8("Delete \u201cThrow me away\u201d from sender@example.org?"));
    QCOMPARE(post("/v1/message/delete?confirm=1", body).first, 200);
    // The folder lies in the root as .Trash, beside the cur and new of the inbox itself.
    QVERIFY(waitUntil([&] { return maildirHas(dovecot->maildir() / ".Trash", "Subject: Throw me away"); }));
    // A copy merely flagged deleted counts as gone, so a server that copies, flags and expunges
    // later passes as well.
    QVERIFY(waitUntil([&] { return !maildirHas(dovecot->maildir(), "Subject: Throw me away"); }));
    // The other seeded message is still there: the delete took one message, not the folder's
    // contents.
    QVERIFY(maildirHas(dovecot->maildir(), "Subject: Keep me"));
  }
};

QTEST_GUILESS_MAIN(AutomationPeerTest)
#include "automation_peer_test.moc"
