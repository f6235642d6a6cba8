// The graph tovrin-mail builds at start-up, on a temporary profile with the real model, store,
// core library, Dovecot and the SMTP sink: an account added the wizard's way fills its inbox in
// the model, a message put on the server shows after a refresh, a message marked read through
// the mail actions is seen on the server and so is a whole folder marked read, a send from the outbox arrives once, the folder commands queue
// their server side, the event editor opens over the calendar model, an Exchange account streams
// until it is removed, changes made offline wait for the network's return, whose re-entry sends
// them and brings new mail, a Microsoft account's phishing report and calendar sync go to its
// provider, becoming active refreshes mail once per foreground minimum, and no core call ever
// runs on the GUI thread.
#include <QElapsedTimer>
#include <QSet>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>

#include <nlohmann/json.hpp>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../src/support.hpp"
#include "child_program.hpp"
#include "test_application.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_application/application_services.hpp"
#include "tovrin_app_mail/mail_follow_ups.hpp"
#include "tovrin_app_services/follow_up_reminders.hpp"
#include "tovrin_app_application/composer_meetings.hpp"
#include "tovrin_app_calendar/online_meetings.hpp"
#include "tovrin_app_security/phishing_model.hpp"
#include "tovrin_app_services/mail_op_reconciliation.hpp"
#include "tovrin_app_services/provider_commands.hpp"
#include "tovrin_app_services/reminder_command_service.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_calendar/reminder_model.hpp"
#include "tovrin_app_compose/mail_sending.hpp"
#include "tovrin_app_exchange/persisted_config.hpp"
#include "tovrin_app_exchange/soap_client.hpp"
#include "tovrin_app_mail/ews_streaming_control.hpp"
#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_mail/mail_lists.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_app_mail/mail_loops.hpp"
#include "tovrin_app_mail/mail_sync_power.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/log_redactor.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_sync/sync_credentials.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"
#include "tovrin_bindings/runtime.hpp"
#include "gui_thread_core_calls.hpp"
#include "tovrin_app_ui_mail/out_of_office_sheet.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/smtp_sink.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_CalendarPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_MailPlugin)

using namespace tovrin_app;
using app_test::await;
using app_test::countGuiThreadCoreCalls;
using app_test::gGuiThreadCoreCalls;
using app_test::waitUntil;

namespace {

std::string rfc822(int n) {
  return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
         "@example.org>\r\nTo: tester@example.test\r\nSubject: Message " + std::to_string(n) +
         "\r\nMessage-ID: <wired-" + std::to_string(n) + "@example.org>\r\nDate: Tue, 15 Dec 2026 10:" +
         (n < 10 ? "0" : "") + std::to_string(n) +
         ":00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody number " + std::to_string(n) + "\r\n";
}

// The maildir file names of a folder ("" is the inbox), new and cur.
std::vector<std::string> maildirFiles(const std::filesystem::path& maildir, const std::string& folder) {
  std::vector<std::string> names;
  const auto base = folder.empty() ? maildir : maildir / ("." + folder);
  for (const char* sub : {"cur", "new"}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base / sub, ec)) names.push_back(entry.path().string());
  }
  return names;
}

bool fileContains(const std::string& path, const std::string& needle) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find(needle) != std::string::npos;
}

// Whether the message file has this Subject line. A seeded file keeps its CRLF line ends; a copy
// the server writes itself (a move it did not make by linking the file) has LF ones.
bool hasSubjectLine(const std::string& path, const std::string& subject) {
  return fileContains(path, "Subject: " + subject + "\r\n") || fileContains(path, "Subject: " + subject + "\n");
}

// The network as the test reports it.
class TestNetwork final : public NetworkReachability {
 public:
  bool isConnected() const override { return connected_; }
  void setConnected(bool connected) {
    if (connected == connected_) return;
    connected_ = connected;
    emit connectedChanged(connected);
  }

 private:
  bool connected_ = true;
};

// The Google services' base addresses, each pointed at a path of one fixture server.
constexpr const char* kGoogleBases[] = {"TOVRIN_BASE_URL_GMAIL", "TOVRIN_BASE_URL_GOOGLE_CALENDAR",
                                        "TOVRIN_BASE_URL_GOOGLE_PEOPLE"};

}  // namespace

class ApplicationServicesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<tovrin_test::DovecotPeer> dovecot;
  std::unique_ptr<tovrin_test::SmtpSink> sink;
  TestNetwork network;
  app_test::TestApplication app;
  std::unique_ptr<AppModel>& model = app.model;
  std::unique_ptr<AccountsService>& accounts = app.accounts;
  std::unique_ptr<ApplicationServices>& services = app.services;
  std::shared_ptr<sync_test::MemorySecrets>& secrets = app.secrets;
  AccountID account{Uuid{}};
  QList<MailRule> rules;  // the account's own mail rules, none until a test sets them

  std::optional<Mailbox> folder(MailboxRole role, const std::string& name = {}) const {
    const auto& all = model->mailboxesByAccount();
    auto it = all.find(account);
    if (it == all.end()) return std::nullopt;
    for (const auto& m : it->second)
      if (m.role == role && (name.empty() || m.name == name)) return m;
    return std::nullopt;
  }
  std::size_t shownCount(const MailboxID& id) const {
    auto list = model->messagesInMailbox(id);
    return list ? list->size() : 0;
  }
  std::optional<Message> shownWithSubject(const MailboxID& id, const std::string& subject) const {
    if (auto list = model->messagesInMailbox(id))
      for (const auto& m : *list)
        if (m.subject == subject) return m;
    return std::nullopt;
  }
  QString lastError() const { return model->logging()->lastErrorMessageText(); }
  bool errorHistoryHas(const QString& prefix) const {
    const auto errors = model->logging()->recentErrors();
    // Entries read "[time] text".
    return std::any_of(errors.begin(), errors.end(), [&](const QString& e) { return e.contains(QStringLiteral("] ") + prefix); });
  }
  // Whether the server's inbox holds "Message n" with the maildir flag letter.
  bool serverInboxFlag(int n, char flag) const {
    for (const auto& file : maildirFiles(dovecot->maildir(), ""))
      if (hasSubjectLine(file, "Message " + std::to_string(n))) {
        const auto info = file.rfind(":2,");
        return info != std::string::npos && file.find(flag, info + 3) != std::string::npos;
      }
    return false;
  }
  // The stored credential warning that names the account, if any.
  std::optional<AppLogEntry> credentialWarning(const Account& a) const {
    auto logs = model->logging()->fetchLogsForUI(1000);
    if (!await(logs)) return std::nullopt;
    for (const auto& e : logs.result())
      if (e.source == QStringLiteral("mail.credentials") &&
          e.message.startsWith(QString::fromStdString(a.displayName) + QStringLiteral(": ")))
        return e;
    return std::nullopt;
  }
  // The account's queued server operations and their last errors (for failure messages).
  QString pendingOperations() const {
    auto store = model->store();
    const AccountID id = account;
    auto read = model->runOnCore([store, id] { return store->fetchAllPendingMailOps(id).ops; });
    if (!await(read)) return QStringLiteral("(unread)");
    QString out;
    for (const auto& op : read.result())
      out += QString::fromStdString(std::string(rawValue(op.type)) + ": " + op.lastError.value_or("-") + "; ");
    return out;
  }

  // The folder's unread messages as the model shows them and as the store holds them (for
  // failure messages).
  QString unreadHere(const MailboxID& id) const {
    const auto unread = [](const std::vector<Message>& list) {
      QString names;
      for (const auto& m : list)
        if (!m.flags.contains(MessageFlag::read))
          names += QStringLiteral(" ") + QString::fromStdString(m.subject + " " + m.id.providerMessageId);
      return names;
    };
    const auto shown = model->messagesInMailbox(id);
    QString out = QStringLiteral("shown unread:") + (shown ? unread(*shown) : QStringLiteral(" (no list)"));
    auto store = model->store();
    auto read = model->runOnCore([store, id] { return store->listMessagesForDisplayPage(id, 1000, std::nullopt); });
    out += QStringLiteral("; stored unread:") + (await(read) ? unread(read.result()) : QStringLiteral(" (unread)"));
    return out + QStringLiteral("; ") + pendingOperations();
  }

  // Mail actions on the model's lists, their server changes sent by the services' queue.
  struct QueuedMailActions {
    static MailActions::Hooks hooks(ApplicationServices& services) {
      MailActions::Hooks h;
      h.drainMailOpQueue = services.folderCommands().drainMailOpQueue;
      return h;
    }
    QueuedMailActions(AppModel& model, ApplicationServices& services)
        : lists(model), actions(model.store(), model.corePool(), lists, nullptr, hooks(services)) {}
    AppModelMailLists lists;
    MailActions actions;
  };

  // Started as main() does, the test's network and rules in, no core call counted before start-up.
  void startApplication(const std::function<void()>& beforeStart = {}) {
    ApplicationServicesOptions wiring;
    wiring.localMailRules = [this](const AccountID&) { return rules; };
    // Changes that wait for the queue loop's pass reach the server within a second, not five.
    wiring.queueIntervalSecs = 1;
    wiring.observeBecameActive = [this](QObject* context, std::function<void()> then) {
      return QObject::connect(this, &ApplicationServicesTest::applicationBecameActive, context, std::move(then));
    };
    QVERIFY(app.start(&network, wiring, [&] {
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
      if (beforeStart) beforeStart();
    }));
  }
  void stopApplication() {
    tovrin_bindings::setCoreEntryCheck(nullptr);
    app.stop();
  }
  // Points the Google services at `google` (its CA trusted beside the test's own) until the
  // answered guard goes.
  auto reachGoogleAt(const tovrin_test::HttpFixtureServer& google, const QString& trustFile) {
    const std::string trust = app.dir.filePath(trustFile).toStdString();
    std::ofstream(trust, std::ios::app) << std::ifstream(google.ca_file()).rdbuf();
    qputenv("TOVRIN_CA_FILE", QByteArray::fromStdString(trust));
    for (const char* name : kGoogleBases) qputenv(name, QByteArray::fromStdString(google.base_url() + "/" + name));
    return qScopeGuard([] {
      qunsetenv("TOVRIN_CA_FILE");
      for (const char* name : kGoogleBases) qunsetenv(name);
    });
  }

 private slots:
  void initTestCase() {
    // The layout the program runs on: also a bare IMAP4rev1 server (the build runs it on each).
    tovrin_test::DovecotPeer::Options serverOptions;
    serverOptions.layout = tovrin_test::DovecotPeer::layout_from_environment();
    dovecot = std::make_unique<tovrin_test::DovecotPeer>(serverOptions);
    tovrin_test::SmtpSink::Options sinkOptions;
    sinkOptions.user = dovecot->user();
    sinkOptions.password = dovecot->password();
    sink = std::make_unique<tovrin_test::SmtpSink>(sinkOptions);
    const std::string trust = app.dir.filePath(QStringLiteral("trust.pem")).toStdString();
    app_test::writeTrustFile(trust, {dovecot->ca_file(), sink->ca_file()});
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(trust));
    for (int n = 1; n <= 5; ++n) dovecot->seed_message("INBOX", rfc822(n));

    // Warnings are stored too (the credential checks write them).
    app.preferences->setValue(QStringLiteral("TovrinMail.logMinimumLevel"), QStringLiteral("warning"));
    startApplication();
  }

  void cleanupTestCase() { stopApplication(); }

  // Most tests work in the IMAP account the first one adds. When that add failed they fail at once
  // here: run, they would read folders that are not there.
  void init() {
    static const QSet<QByteArray> ownAccounts{
        "addedAccountFillsItsInbox",       "composerMeetingsFollowTheStoredIntegrations",
        "eventEditorSheetOpensForADraft",  "meetingReminderIsQueuedForAnEventAboutToStart",
        "exchangeAccountStreamsUntilRemoved", "exchangeSettingsFormSaveAndReconnect",
        "microsoftAccountReportAndCalendarSyncReachItsProvider", "gmailCalendarOfAnotherGoogleAddressIsSkipped",
        "stepsInTurnGoOnPastAFailedOrCancelledOne", "noCoreCallRanOnTheGuiThread"};
    if (ownAccounts.contains(QTest::currentTestFunction())) return;
    QVERIFY2(account != AccountID{Uuid{}} && folder(MailboxRole::inbox).has_value(),
             "the IMAP account was not added (see the first test)");
  }

  // The wizard's road: the server checked, the account stored, its first run through sync.
  void addedAccountFillsItsInbox() {
    const auto added = app.addImapAccount(*dovecot, *sink);
    QVERIFY2(added.has_value(), qPrintable(lastError()));
    account = *added;

    QVERIFY(waitUntil([&] { return folder(MailboxRole::inbox).has_value(); }));
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    QVERIFY2(waitUntil([&] { return shownCount(inbox) == 5; }), qPrintable(QString::number(shownCount(inbox))));
    // The folder's counts reach the sidebar's list.
    QVERIFY(waitUntil([&] { return folder(MailboxRole::inbox)->unreadCount == 5; }));
    QVERIFY(services->sync().coreSyncProviders().count(account) == 1);
  }

  void messagePutOnTheServerShowsAfterARefresh() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    dovecot->seed_message("INBOX", rfc822(6));
    auto commands = services->folderCommands();
    QVERIFY(commands.refreshMailbox);
    QVERIFY(await(commands.refreshMailbox(account, inbox)));
    QVERIFY(waitUntil([&] { return shownWithSubject(inbox, "Message 6").has_value(); }));
    QCOMPARE(shownCount(inbox), std::size_t(6));
  }

  void readFlagSetInTheModelReachesTheServer() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    const auto message = shownWithSubject(inbox, "Message 3");
    QVERIFY(message);
    QueuedMailActions queued(*model, *services);
    auto& actions = queued.actions;
    QVERIFY(await(actions.setFlag({message->id}, MessageFlag::read, true)));
    QVERIFY(actions.lastErrorMessage().isEmpty());
    // Dovecot keeps a message's flags in its file name: S is seen.
    QVERIFY2(waitUntil([&] {
      for (const auto& file : maildirFiles(dovecot->maildir(), ""))
        if (fileContains(file, "Subject: Message 3"))
          return file.find(":2,") != std::string::npos && file.substr(file.rfind(":2,") + 3).find('S') != std::string::npos;
      return false;
    }), qPrintable(pendingOperations() + QString::fromStdString([&] {
      std::string names;
      for (const auto& file : maildirFiles(dovecot->maildir(), "")) names += file + " ";
      return names;
    }())));
  }

  void sendFromTheOutboxArrivesOnce() {
    MailSending::SendRequest request;
    request.accountId = account;
    request.to = {MailAddress{std::string("Friend"), "friend@example.org"}};
    request.subject = QStringLiteral("Wired send");
    request.bodyPlain = QStringLiteral("Hello from the application.");
    const int sounds = services->sentSoundsPlayed();
    auto sent = services->sending()->sendEmail(request);
    QVERIFY(await(sent));
    QCOMPARE(int(sent.result().outcome), int(MailSending::Outcome::sent));
    QVERIFY(sink->wait_for_messages(1));
    // More queue passes send nothing again, and the sent sound played once.
    for (int i = 0; i < 2; ++i) QVERIFY(await(services->sync().coreSyncProviders().at(account)->drainMailOpQueue()));
    QVERIFY(await(services->mailOpReconciliation()->processMailOpQueueOnce()));
    QCOMPARE(services->sentSoundsPlayed(), sounds + 1);
    // The same queued send reported by both paths sounds once.
    const Uuid first = Uuid::random(), second = Uuid::random();
    services->playSentSound(account, {first});
    services->playSentSound(account, {first});
    QCOMPARE(services->sentSoundsPlayed(), sounds + 2);
    services->playSentSound(account, {first, second});
    QCOMPARE(services->sentSoundsPlayed(), sounds + 3);
    const auto received = sink->messages();
    QCOMPARE(received.size(), std::size_t(1));
    QVERIFY(received.front().data.find("Subject: Wired send") != std::string::npos);
    auto store = model->store();
    const MailboxID outbox = MailSending::outboxMailboxId(account);
    auto left = model->runOnCore([store, outbox] { return store->listMessagesForDisplay(outbox).size(); });
    QVERIFY(await(left));
    QCOMPARE(left.result(), std::size_t(0));
  }

  // A message sent while the SMTP server is away waits in the Outbox; once the server is back the
  // queue's own pass, or the drain that follows a change (as when the network returns), sends it,
  // once, and the Outbox on screen no longer lists it.
  void aSendThatWentOutByItselfLeavesTheOutboxOnScreen_data() {
    QTest::addColumn<bool>("drain");
    QTest::newRow("queue loop's pass") << false;
    QTest::newRow("drain") << true;
  }
  void aSendThatWentOutByItselfLeavesTheOutboxOnScreen() {
    QFETCH(bool, drain);
    const MailboxID outbox = MailSending::outboxMailboxId(account);
    const std::string subject = drain ? "Drained later" : "Sent later";
    sink->clear();
    sink->stop();
    MailSending::SendRequest request;
    request.accountId = account;
    request.to = {MailAddress{std::string("Friend"), "friend@example.org"}};
    request.subject = QString::fromStdString(subject);
    request.bodyPlain = QStringLiteral("Written while the server was away.");
    auto sent = services->sending()->sendEmail(request);
    QVERIFY(await(sent));
    QCOMPARE(int(sent.result().outcome), int(MailSending::Outcome::queued));
    model->mailSelection()->selectMailbox(outbox);
    QVERIFY(waitUntil([&] { return shownWithSubject(outbox, subject).has_value(); }));

    sink->start();
    // Passes, one after another, until one has sent it (its retry comes due).
    std::optional<QFuture<void>> pass;
    QVERIFY(waitUntil([&] {
      if (pass && !pass->isFinished()) return false;
      if (!sink->messages().empty()) return true;
      pass = drain ? services->mailOpReconciliation()->drainMailOpQueue()
                   : services->mailOpReconciliation()->processMailOpQueueOnce();
      return false;
    }));
    QVERIFY2(waitUntil([&] { return !shownWithSubject(outbox, subject).has_value(); }),
             qPrintable(pendingOperations()));
    QCOMPARE(sink->messages().size(), std::size_t(1));
    QVERIFY(sink->messages().front().data.find("Subject: " + subject) != std::string::npos);
    model->mailSelection()->selectMailbox(folder(MailboxRole::inbox)->id);
  }

  // Checks that stop a command before anything is written, in the order the commands run them.
  void folderCommandsRefuseBadInput_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("create: blank name") << "create" << " \n " << ApplicationServices::kEmptyFolderName;
    QTest::newRow("rename: the inbox") << "renameInbox" << "Post" << ApplicationServices::kCannotRename;
    QTest::newRow("delete: the inbox") << "deleteInbox" << "" << ApplicationServices::kCannotDelete;
    QTest::newRow("create: no provider") << "createElsewhere" << "Projects" << ApplicationServices::kNoMailProvider;
  }
  void folderCommandsRefuseBadInput() {
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(QString, error);
    const Mailbox inbox = *folder(MailboxRole::inbox);
    QFuture<void> done;
    if (command == "create") done = services->createMailbox(account, name, std::nullopt);
    if (command == "renameInbox") done = services->renameMailbox(account, inbox, name);
    if (command == "deleteInbox") done = services->deleteMailbox(account, inbox);
    if (command == "createElsewhere") done = services->createMailbox(AccountID(), name, std::nullopt);
    QVERIFY(await(done));
    QCOMPARE(lastError(), error);
  }

  // Create, a refused duplicate, rename and delete, each carried out on the server by the queue.
  void folderCommandsReachTheServer() {
    const auto serverHas = [&](const std::string& name) {
      return std::filesystem::exists(dovecot->maildir() / ("." + name));
    };
    QVERIFY(await(services->createMailbox(account, QStringLiteral("  Projects "), std::nullopt)));
    QVERIFY2(lastError().isEmpty(), qPrintable(lastError()));
    QVERIFY(waitUntil([&] { return folder(MailboxRole::custom, "Projects").has_value(); }));
    QVERIFY(waitUntil([&] { return serverHas("Projects"); }));
    const auto named = [&](const std::string& name) {
      std::size_t n = 0;
      for (const auto& m : model->mailboxesByAccount().at(account)) n += m.name == name;
      return n;
    };

    // Beside it, the same name in other letters is refused: read where the folder is now, as the
    // check does (a server that keeps folders under "INBOX." puts it there once it has made it).
    const auto made = folder(MailboxRole::custom, "Projects");
    QVERIFY(made);
    QVERIFY(await(services->createMailbox(account, QStringLiteral("projects"), made->parentMailboxId)));
    QCOMPARE(lastError(), QStringLiteral("A folder named \u201Cprojects\u201D already exists."));

    // Once the server made it, the folder has the server's id, without a folder refresh, and a
    // refresh shows it once.
    QVERIFY(waitUntil([&] {
      auto f = folder(MailboxRole::custom, "Projects");
      return f && f->providerMailboxId == dovecot->folder("Projects");
    }));
    QVERIFY(await(services->sync().runFolderRefresh(account)));
    QCOMPARE(named("Projects"), std::size_t{1});
    QVERIFY(await(services->renameMailbox(account, *folder(MailboxRole::custom, "Projects"), QStringLiteral("Plans"))));
    QVERIFY2(lastError().isEmpty(), qPrintable(lastError()));
    QVERIFY(waitUntil([&] { return folder(MailboxRole::custom, "Plans").has_value(); }));
    QVERIFY(waitUntil([&] { return serverHas("Plans") && !serverHas("Projects"); }));
    // A renamed IMAP folder has a new server id, and takes it without a folder refresh.
    QVERIFY(waitUntil([&] {
      auto f = folder(MailboxRole::custom, "Plans");
      return f && f->providerMailboxId == dovecot->folder("Plans");
    }));

    QVERIFY(await(services->deleteMailbox(account, *folder(MailboxRole::custom, "Plans"))));
    QVERIFY2(lastError().isEmpty(), qPrintable(lastError()));
    QVERIFY(waitUntil([&] { return !folder(MailboxRole::custom, "Plans"); }));
    QVERIFY2(waitUntil([&] { return !serverHas("Plans"); }), qPrintable(pendingOperations()));

    // A subfolder goes under its parent on the server.
    QVERIFY(await(services->createMailbox(account, QStringLiteral("Parent"), std::nullopt)));
    QVERIFY(waitUntil([&] { return serverHas("Parent"); }));
    QVERIFY(await(services->sync().runFolderRefresh(account)));
    QVERIFY(waitUntil([&] {
      auto f = folder(MailboxRole::custom, "Parent");
      return f && f->providerMailboxId == dovecot->folder("Parent");
    }));
    QVERIFY(await(services->createMailbox(account, QStringLiteral("Child"), folder(MailboxRole::custom, "Parent")->id)));
    QVERIFY2(lastError().isEmpty(), qPrintable(lastError()));
    QVERIFY2(waitUntil([&] { return serverHas("Parent.Child"); }), qPrintable(pendingOperations()));
    QVERIFY(!serverHas("Child"));

    // A renamed folder takes its subfolder along: the subfolder's new id shows without a folder
    // refresh, and deleting it then reaches the server.
    const auto hasId = [&](const std::string& name, const std::string& id) {
      auto f = folder(MailboxRole::custom, name);
      return f && f->providerMailboxId == dovecot->folder(id);
    };
    // The server names subfolders with its separator (on disk, Maildir++ keeps dots).
    const std::string sep(1, dovecot->separator());
    QVERIFY(await(services->createMailbox(account, QStringLiteral("Team"), std::nullopt)));
    QVERIFY2(waitUntil([&] { return hasId("Team", "Team"); }), qPrintable(pendingOperations()));
    QVERIFY(await(services->createMailbox(account, QStringLiteral("Notes"), folder(MailboxRole::custom, "Team")->id)));
    QVERIFY2(waitUntil([&] { return hasId("Notes", "Team" + sep + "Notes"); }), qPrintable(pendingOperations()));
    QVERIFY(await(services->renameMailbox(account, *folder(MailboxRole::custom, "Team"), QStringLiteral("Crew"))));
    QVERIFY2(lastError().isEmpty(), qPrintable(lastError()));
    QVERIFY2(waitUntil([&] {
               auto notes = folder(MailboxRole::custom, "Notes");
               return hasId("Crew", "Crew") && hasId("Notes", "Crew" + sep + "Notes") && notes->parentMailboxId &&
                      notes->parentMailboxId->providerMailboxId == dovecot->folder("Crew");
             }),
             qPrintable(pendingOperations()));
    QVERIFY(await(services->deleteMailbox(account, *folder(MailboxRole::custom, "Notes"))));
    QVERIFY2(waitUntil([&] { return !serverHas("Crew.Notes"); }), qPrintable(pendingOperations()));
    QVERIFY(serverHas("Crew"));
  }

  // The account's own rules act on the unread mail of the refreshed mailbox, what was there before
  // them included, and the server follows.
  void localRulesActOnUnreadMailAndReachTheServer() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    const auto rule = [](const QString& sender, MailRule::ActionType type, std::optional<QString> target = {}) {
      MailRule r;
      r.id = QUuid::createUuid();
      r.name = sender;
      r.condition = {MailRule::Field::from, MailRule::Match::contains, sender};
      r.action = {type, std::move(target)};
      return r;
    };
    rules = {rule(QStringLiteral("sender1@"), MailRule::ActionType::markRead),
             rule(QStringLiteral("sender7@"), MailRule::ActionType::markRead),
             rule(QStringLiteral("SENDER8@"), MailRule::ActionType::moveToFolder, QStringLiteral(" parent ")),
             rule(QStringLiteral("sender9@"), MailRule::ActionType::delete_)};
    for (int n : {7, 8, 9}) dovecot->seed_message("INBOX", rfc822(n));
    QVERIFY(await(services->folderCommands().refreshMailbox(account, inbox)));
    const auto inboxHas = [&](int n, char flag) {
      for (const auto& file : maildirFiles(dovecot->maildir(), ""))
        if (hasSubjectLine(file, "Message " + std::to_string(n))) {
          const auto info = file.rfind(":2,");
          return flag == 0 || (info != std::string::npos && file.find(flag, info + 3) != std::string::npos);
        }
      return false;
    };
    const auto folderHas = [&](const std::string& name, int n) {
      for (const auto& file : maildirFiles(dovecot->maildir(), name))
        if (hasSubjectLine(file, "Message " + std::to_string(n))) return true;
      return false;
    };
    QVERIFY2(waitUntil([&] { return inboxHas(7, 'S') && !inboxHas(8, 0) && folderHas("Parent", 8) && !inboxHas(9, 0); }),
             qPrintable(pendingOperations()));
    // Unread mail that was there before the rules is theirs too; what no rule names is left alone.
    QVERIFY2(waitUntil([&] { return inboxHas(1, 'S'); }), qPrintable(pendingOperations()));
    QVERIFY(inboxHas(2, 0) && !inboxHas(2, 'S'));
    rules.clear();
  }

  // Runs after the rules test, whose old mail that no rule named must still be unread.
  // Mark all as read: every message of the folder read here and, through the one folder-wide
  // operation, seen on the server.
  void markAllReadReachesTheServer() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    AppModelMailLists lists(*model);
    const auto commands = services->folderCommands();
    MailActions::Hooks hooks;
    hooks.hasMailProvider = commands.hasMailProvider;
    hooks.drainMailOpQueue = commands.drainMailOpQueue;
    hooks.mailboxesTouched = commands.refreshMailboxCounts;
    MailActions actions(model->store(), model->corePool(), lists, nullptr, hooks);
    QVERIFY(await(actions.markAllRead(inbox)));
    QVERIFY2(actions.lastErrorMessage().isEmpty(), qPrintable(actions.lastErrorMessage()));
    std::size_t held = 0;
    QVERIFY2(waitUntil([&] {
               auto shown = model->messagesInMailbox(inbox);
               held = shown ? shown->size() : 0;
               return shown && std::all_of(shown->begin(), shown->end(), [](const Message& m) {
                        return m.flags.contains(MessageFlag::read);
                      });
             }),
             qPrintable(unreadHere(inbox)));
    const auto allSeen = [&] {
      const auto files = maildirFiles(dovecot->maildir(), "");
      return files.size() == held && std::all_of(files.begin(), files.end(), [](const std::string& file) {
               const auto flags = file.rfind(":2,");
               return flags != std::string::npos && file.find('S', flags) != std::string::npos;
             });
    };
    QVERIFY2(waitUntil(allSeen), qPrintable(pendingOperations()));
    // The sidebar's count follows the local change.
    QVERIFY(waitUntil([&] { return folder(MailboxRole::inbox)->unreadCount == 0; }));
  }

  // With the network reported down no queue pass runs and a change waits in the store; the
  // network's return runs the re-entry sequence once, which sends it and brings new mail.
  // A message without a Message-ID moved to Archive: the server's new UID replaces its id in the
  // store, the shown lists and the selection; a flag change and a delete made afterwards reach
  // that copy on the server, and Archive's next refresh stores no second row for it.
  void aMovedMessageFollowsTheServersNewId() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    // The account's archive folder: the server's (found by its role) where it has one from the
    // start, else one made here, found by the server's name for it.
    QVERIFY(await(services->sync().runFolderRefresh(account)));
    const auto archived = [&]() -> std::optional<MailboxID> {
      if (const auto byRole = folder(MailboxRole::archive)) return byRole->id;
      const auto all = model->mailboxesByAccount();
      if (auto it = all.find(account); it != all.end())
        for (const auto& m : it->second)
          if (m.providerMailboxId == dovecot->folder("Archive")) return m.id;
      return std::nullopt;
    };
    if (!archived()) {
      QVERIFY(await(services->createMailbox(account, QStringLiteral("Archive"), std::nullopt)));
      QVERIFY(waitUntil([&] { return std::filesystem::exists(dovecot->maildir() / ".Archive"); }));
      QVERIFY(await(services->sync().runFolderRefresh(account)));
    }
    QVERIFY2(waitUntil([&] { return archived().has_value(); }), qPrintable(pendingOperations()));
    const MailboxID archive = *archived();
    // The moved message's old UID names this one there.
    dovecot->seed_message(archive.providerMailboxId, rfc822(20));
    dovecot->seed_message("INBOX",
                          "From: Someone <someone@example.org>\r\nTo: tester@example.test\r\nSubject: Nameless\r\n"
                          "Date: Tue, 15 Dec 2026 11:00:00 +0000\r\n\r\nNo Message-ID\r\n");
    const auto commands = services->folderCommands();
    QVERIFY(await(commands.refreshMailbox(account, inbox)));
    QVERIFY(await(commands.refreshMailbox(account, archive)));
    QVERIFY(waitUntil([&] { return shownWithSubject(inbox, "Nameless").has_value(); }));
    const Message moving = *shownWithSubject(inbox, "Nameless");
    QVERIFY(!moving.internetMessageId);
    AppModelMailLists lists(*model);
    MailActions::Hooks hooks;
    hooks.drainMailOpQueue = commands.drainMailOpQueue;
    MailActions actions(model->store(), model->corePool(), lists, nullptr, hooks);
    QSignalSpy renamed(model.get(), &AppModel::messageIdentityChanged);

    QVERIFY(await(actions.moveMessages({moving.id}, archive)));
    QVERIFY2(waitUntil([&] { return renamed.count() == 1; }), qPrintable(pendingOperations()));
    const auto current = renamed.front().at(1).value<MessageID>();
    QCOMPARE(renamed.front().at(0).value<MessageID>(), moving.id);
    QVERIFY2(current.providerMessageId.rfind(archive.providerMailboxId + ":", 0) == 0, current.providerMessageId.c_str());
    auto store = model->store();
    auto stored = model->runOnCore([store, moving, current] {
      return std::pair{store->loadMessage(moving.id).has_value(), store->loadMessage(current)};
    });
    QVERIFY(await(stored));
    QVERIFY(!stored.result().first);
    QVERIFY(stored.result().second && stored.result().second->subject == "Nameless");
    if (auto shown = model->messagesInMailbox(archive))
      for (const auto& m : *shown) QVERIFY(m.id != moving.id);

    const auto archiveFlag = [&](const std::string& subject, char flag) {
      for (const auto& file : maildirFiles(dovecot->maildir(), "Archive"))
        if (hasSubjectLine(file, subject)) {
          const auto info = file.rfind(":2,");
          return flag == 0 || (info != std::string::npos && file.find(flag, info + 3) != std::string::npos);
        }
      return false;
    };
    QVERIFY(await(actions.setFlag({current}, MessageFlag::read, true)));
    QVERIFY(actions.lastErrorMessage().isEmpty());
    QVERIFY2(waitUntil([&] { return archiveFlag("Nameless", 'S'); }), qPrintable(pendingOperations()));
    QVERIFY(!archiveFlag("Message 20", 'S'));

    QVERIFY(await(commands.refreshMailbox(account, archive)));
    auto listed = model->runOnCore([store, archive] { return store->listMessages(archive); });
    QVERIFY(await(listed));
    const auto rows = listed.result();
    QCOMPARE(std::count_if(rows.begin(), rows.end(), [](const Message& m) { return m.subject == "Nameless"; }),
             std::ptrdiff_t(1));

    // Deleted, the moved copy leaves Archive; the message its old UID names there stays.
    QVERIFY(await(actions.deleteMessages({current})));
    QVERIFY2(waitUntil([&] { return !archiveFlag("Nameless", 0); }), qPrintable(pendingOperations()));
    QVERIFY(archiveFlag("Message 20", 0));
  }

  void offlineChangesWaitForTheNetworksReturn() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    const auto message = shownWithSubject(inbox, "Message 2");
    QVERIFY(message);
    QVERIFY(serverInboxFlag(2, 'S'));
    dovecot->seed_message("INBOX", rfc822(10));
    auto* reconciliation = services->mailOpReconciliation();
    QVERIFY(reconciliation);
    network.setConnected(false);
    QVERIFY(waitUntil([&] { return !reconciliation->processingMailOpQueue(); }));
    AppModelMailLists lists(*model);
    const auto commands = services->folderCommands();
    MailActions::Hooks hooks;
    hooks.hasMailProvider = commands.hasMailProvider;
    hooks.drainMailOpQueue = commands.drainMailOpQueue;
    hooks.mailboxesTouched = commands.refreshMailboxCounts;
    MailActions actions(model->store(), model->corePool(), lists, nullptr, hooks);
    QVERIFY(await(actions.setRead({message->id}, false)));
    QVERIFY(await(reconciliation->drainMailOpQueue()));
    QVERIFY(await(reconciliation->processMailOpQueueOnce()));
    QVERIFY2(pendingOperations().contains(QStringLiteral("updateFlags")), qPrintable(pendingOperations()));
    QVERIFY(serverInboxFlag(2, 'S'));

    const int runs = model->reentryGate()->completedRuns();
    network.setConnected(true);
    QVERIFY(waitUntil([&] { return model->reentryGate()->completedRuns() > runs; }));
    QVERIFY(waitUntil([&] { return shownWithSubject(inbox, "Message 10").has_value(); }));
    QVERIFY2(waitUntil([&] { return !serverInboxFlag(2, 'S'); }), qPrintable(pendingOperations()));
  }

  // The Mail menu's "Refresh" brings the selected folder's new mail.
  void refreshCommandBringsTheSelectedFoldersMail() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    model->mailSelection()->selectMailbox(inbox);
    dovecot->seed_message("INBOX", rfc822(11));
    model->commands()->refreshSelectedAccount();
    QVERIFY(waitUntil([&] { return shownWithSubject(inbox, "Message 11").has_value(); }));
  }

  // Work hours that leave the account out at this moment take its mail out of the unified
  // Inbox; switched back off, it returns.
  void workHoursHideTheAccountFromTheUnifiedFolders() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    model->mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);
    QVERIFY(waitUntil([&] { return model->messageList()->rowCount() > 0; }));
    auto& schedule = app.accounts->displaySchedule();
    // Midday, so the day cannot end between choosing the other day and asking the schedule.
    PinnedAppClock midday(AppClock::today(), QTime(12, 0), {}, true);
    const int today = AppClock::today().dayOfWeek() % 7 + 1;  // 1 = Sunday ... 7 = Saturday
    const int otherDay = today % 7 + 1;
    schedule.setAccountWorkHours(account, AccountWorkHoursSettings(0, 24, {otherDay}, true, false));
    QVERIFY(!model->isAccountIncludedInUnifiedFolders(account));
    QVERIFY(waitUntil([&] { return model->messageList()->rowCount() == 0; }));
    schedule.setAccountWorkHours(account, AccountWorkHoursSettings(0, 24, {otherDay}, false, false));
    QVERIFY(model->isAccountIncludedInUnifiedFolders(account));
    QVERIFY(waitUntil([&] { return model->messageList()->rowCount() > 0; }));
    model->mailSelection()->selectMailbox(inbox);
  }

  // The mail window's search asks the store for the selected folder; the answer matches in the
  // scope asked for, and a cleared search has none.
  void theWindowsSearchAsksTheStore() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    model->mailSelection()->selectMailbox(inbox);
    QVERIFY(waitUntil([&] { return shownWithSubject(inbox, "Message 1").has_value(); }));
    const auto commands = services->folderCommands();
    commands.searchMail(QStringLiteral("Message"), MailSearchFieldScope::subject);
    std::optional<std::vector<Message>> found;
    QVERIFY(waitUntil([&] {
      found = commands.searchResults();
      return found && !found->empty();
    }));
    for (const auto& m : *found) {
      QVERIFY2(m.subject.find("Message") != std::string::npos, m.subject.c_str());
      QVERIFY(std::find(m.mailboxIds.begin(), m.mailboxIds.end(), inbox) != m.mailboxIds.end());
    }
    commands.searchMail(QString(), MailSearchFieldScope::all);
    QVERIFY(waitUntil([&] { return !commands.searchResults(); }));
  }

  // Start-up applied the machine's power profile (no power services here: mains) and watches
  // it; the application becoming active brings new mail, and again at once refreshes nothing.
  void becomingActiveRefreshesMailOncePerMinimum() {
    auto& power = services->mailSyncPower();
    QVERIFY(power.isMonitoring());
    QCOMPARE(power.mailSyncPowerProfile(), MailSyncPowerProfile::pluggedIn);
    QCOMPARE(services->sync().powerProfile(), MailSyncPowerProfile::pluggedIn);
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    model->mailSelection()->selectMailbox(inbox);
    dovecot->seed_message("INBOX", rfc822(12));
    emit applicationBecameActive();
    QVERIFY(waitUntil([&] { return shownWithSubject(inbox, "Message 12").has_value(); }));
    const auto first = power.lastForegroundMailSyncDate();
    QVERIFY(first);
    QVERIFY(await(power.handleAppBecameActiveForMailSync()));
    QCOMPARE(power.lastForegroundMailSyncDate(), first);
  }

  // The composer's Teams and Zoom rows read the account's stored integrations.
  void composerMeetingsFollowTheStoredIntegrations() {
    auto meetings = composerMeetings(services->onlineMeetings());
    const auto enabled = [&](const std::function<QFuture<bool>(const AccountID&)>& ask) {
      auto answer = ask(account);
      return await(answer) && answer.resultCount() > 0 && answer.result();
    };
    QVERIFY(!enabled(meetings.isZoomEnabled));
    QVERIFY(await(services->onlineMeetings().saveZoomConfig(account, ZoomIntegrationConfig{true, std::nullopt})));
    QVERIFY(enabled(meetings.isZoomEnabled));
    QVERIFY(!enabled(meetings.isTeamsEnabled));
    QVERIFY(meetings.createZoom && meetings.deleteZoom && meetings.createTeams && meetings.deleteTeams);
  }

  // The host the main window loads by path: the sheet opens over the services' calendar model
  // when the model holds an editor draft, and closes with it.
  void eventEditorSheetOpensForADraft() {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // As the main window does it: a Loader by path, the calendar handed over once loaded.
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nWindow { id: win; width: 800; height: 700; visible: true\n"
        "  required property QtObject calendar\n"
        "  Loader { anchors.fill: parent; source: \"qrc:/TovrinMail/Calendar/EventEditorHost.qml\"\n"
        "    onLoaded: item.calendar = win.calendar } }",
        QUrl());
    QVERIFY2(!component.isError(), qPrintable(component.errorString()));
    std::unique_ptr<QObject> window(
        component.createWithInitialProperties({{"calendar", QVariant::fromValue<QObject*>(&services->calendar())}}));
    QVERIFY2(window, qPrintable(component.errorString()));
    QObject* sheet = nullptr;
    QTRY_VERIFY((sheet = window->findChild<QObject*>(QStringLiteral("eventEditorSheet"))) != nullptr);
    QVERIFY(!sheet->property("visible").toBool());
    const Instant start = instantFromUnixSeconds(1'800'000'000);
    CalendarEvent event(std::nullopt, account, "cal-1", "ev-1", "Planning", start, start + std::chrono::hours(1));
    model->requests()->setCalendarEventEditor(CalendarEventEditorDraft{event});
    QTRY_VERIFY(sheet->property("visible").toBool());
    model->requests()->setCalendarEventEditor(std::nullopt);
    QTRY_VERIFY(!sheet->property("visible").toBool());
  }

  // The meeting reminders run in the application: a meeting that starts in a few minutes is
  // queued for its reminder as soon as the calendar holds it, once.
  void meetingReminderIsQueuedForAnEventAboutToStart() {
    // Midday, so the meeting starts on the day it is committed for.
    PinnedAppClock midday(AppClock::today(), QTime(12, 0), {}, true);
    const Instant at = AppClock::now() + std::chrono::minutes(5);
    CalendarEvent event(std::nullopt, account, "cal-1", "soon-1", "Stand-up", at, at + std::chrono::minutes(15));
    int attention = 0;
    services->setUserAttentionRequest([&attention] { ++attention; });
    // Also when a check fails: the request must not outlive `attention`.
    const auto forget = qScopeGuard([this] { services->setUserAttentionRequest({}); });
    services->calendar().commitCalendarEvents(account, {event});
    const auto key = CalendarModel::meetingReminderOccurrenceKey(event);
    const auto queued = [&] {
      int n = 0;
      for (const auto& alert : services->calendar().pendingMeetingReminders()) n += alert.occurrenceKey == key;
      return n;
    };
    QVERIFY(waitUntil([&] { return queued() > 0; }));
    QCOMPARE(queued(), 1);
    QVERIFY(attention > 0);  // the main window asks for the user's attention
    services->calendar().commitCalendarEvents(account, {event});
    QCOMPARE(queued(), 1);
  }

  // Automatic replies switched on for an account that hides while away: its queued task alerts
  // leave at once and its tasks' timers are not armed again.
  void taskAlertsOfAnAccountMutedByItsAbsenceLeave() {
    auto& schedule = accounts->displaySchedule();
    const Account away = sync_test::account(9, ProviderType::microsoftGraph);
    schedule.setAccounts({model->accounts()->accounts().front(), away});
    schedule.setOutOfOfficeSupport([](const Account& a) { return a.providerType != ProviderType::imapSmtp; });
    auto& reminders = services->reminders();
    const auto restore = qScopeGuard([&] {
      OutOfOfficeSettings back;
      schedule.recordOutOfOfficeDisplayCache(away.id, back);
      reminders.commitReminderTasks(away.id, {});
      schedule.setAccounts(model->accounts()->accounts());
      schedule.setOutOfOfficeSupport([this](const Account& a) { return accounts->supportsAccountOutOfOffice(a); });
    });
    ReminderTask due(std::nullopt, away.id, "due-1", "list-1", "Send the report");
    due.dueDate = AppClock::now() + std::chrono::minutes(5);
    ReminderTask later(std::nullopt, away.id, "later-1", "list-1", "Book the room");
    later.dueDate = AppClock::now() + std::chrono::hours(3);
    reminders.commitReminderTasks(away.id, {later});
    QVERIFY(reminders.coordinator().scheduledAt(later.id).has_value());
    reminders.deliverTaskReminderIfNeeded(due.id, due);
    QCOMPARE(reminders.pendingTaskReminders().size(), std::size_t(1));

    schedule.setAccountWorkHours(away.id, AccountWorkHoursSettings(8, 18, {1, 2, 3, 4, 5, 6, 7}, false, true));
    OutOfOfficeSettings replies;
    replies.isEnabled = true;
    schedule.recordOutOfOfficeDisplayCache(away.id, replies);
    QVERIFY(schedule.isMutingRemindersForAccount(away.id, AppClock::nowUtc()));
    QVERIFY(reminders.pendingTaskReminders().empty());
    QVERIFY(!reminders.taskReminderModal());
    QVERIFY(!reminders.coordinator().scheduledAt(later.id).has_value());
  }

  // A follow-up date inside the reminder lead time is queued once, with the attention request,
  // however many lists are committed afterwards; dismissing it clears the stored date.
  void followUpReminderIsQueuedOnceAndDismissed() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    const auto message = shownWithSubject(inbox, "Message 2");
    QVERIFY(message);
    int attention = 0;
    services->setUserAttentionRequest([&attention] { ++attention; });
    // Also when a check fails: the request must not outlive `attention`.
    const auto forget = qScopeGuard([this] { services->setUserAttentionRequest({}); });
    const auto queued = [&] {
      int n = 0;
      for (const auto& alert : services->followUps().pendingMailFollowUps()) n += alert.message.id == message->id;
      return n;
    };
    const Instant at = AppClock::now() + std::chrono::minutes(5);
    QVERIFY(await(services->actions()->setFollowUp(message->id, at)));
    QVERIFY(waitUntil([&] { return queued() > 0; }));
    QCOMPARE(queued(), 1);
    QVERIFY(attention > 0);  // the main window asks for the user's attention
    QVERIFY(services->followUps().mailFollowUpModal());
    const auto key = services->followUps().mailFollowUpModal()->occurrenceKey;

    // Sync commits the folder's list again: no second reminder.
    QVERIFY(await(services->folderCommands().refreshMailbox(account, inbox)));
    QVERIFY(await(services->actions()->setRead({message->id}, true)));
    QCoreApplication::processEvents();
    QCOMPARE(services->followUpReminders().pending(), std::size_t(0));  // its date is not armed again
    QCOMPARE(queued(), 1);

    QVERIFY(await(services->followUps().dismissMailFollowUpReminder(key)));
    QCOMPARE(queued(), 0);
    QVERIFY(!services->followUps().mailFollowUpModal());
    auto store = model->store();
    auto stored = model->runOnCore([store, id = message->id] { return store->loadMessage(id); });
    QVERIFY(await(stored));
    QVERIFY(stored.result() && !stored.result()->followUpAt);
  }

  // The mail window's own view over the running graph, its commands the services'.
  MailView* mailWindow(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    AppContext::setModel(model.get());
    // The modules are registered once something imports them, as the window does (the view
    // finds the model through the shell's context).
    QQmlComponent importer(&engine);
    importer.setData("import QtQml\nimport TovrinMail.Shell\nimport TovrinMail.Mail\nQtObject {}", QUrl());
    std::unique_ptr<QObject> imported(importer.create());
    if (!imported) qWarning().noquote() << importer.errorString();
    auto* view = engine.singletonInstance<MailView*>(qmlTypeId("TovrinMail.Mail", 1, 0, "MailView"));
    if (view) view->setFolderCommands(services->folderCommands());
    return view;
  }

  // In the mail window: choosing a row or a folder tells the poll planner the user is active and
  // configures it again with the selection. A row the list shows whose message the store has lost (another
  // change removed it there) is still deleted, here and on the server. A category set and cleared
  // on an IMAP account is tried on the server, which cannot keep it: each change says so once
  // where the list shows its failures, and stays here.
  void theMailWindowsRowsActOnWhatTheyShow() {
    QQmlEngine engine;
    MailView* view = mailWindow(engine);
    QVERIFY(view);
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    dovecot->seed_message("INBOX", rfc822(52));
    QVERIFY(await(services->folderCommands().refreshMailbox(account, inbox)));
    model->mailSelection()->selectMailbox(inbox);
    const auto row = [&](const std::string& subject) -> std::optional<Message> {
      auto* shown = view->messages();
      for (int i = 0; i < shown->rowCount(); ++i)
        if (const Message* m = shown->messageAt(i); m && m->subject == subject) return *m;
      return std::nullopt;
    };
    QVERIFY2(waitUntil([&] { return row("Message 52").has_value() && row("Message 2").has_value(); }),
             qPrintable(QStringLiteral("%1 rows shown of %2").arg(view->messages()->rowCount()).arg(shownCount(inbox))));
    const Message lost = *row("Message 52");
    const auto keyOf = [](const Message& m) { return QString::fromStdString(m.id.storageKey()); };

    auto& sync = services->sync();
    QVERIFY(waitUntil([&] { return sync.mailOrchestrator().has_value(); }));
    // Another row first: the list may have chosen this one by itself.
    view->list()->selectMessage(keyOf(*row("Message 2")));
    const int activity = sync.userActivityRecords();
    // Counted apart from the polls' own configuring, which goes on meanwhile.
    const int configured = sync.selectionReconfigurations();
    view->list()->selectMessage(keyOf(lost));
    QCOMPARE(sync.userActivityRecords(), activity + 1);
    QVERIFY(waitUntil([&] { return sync.selectionReconfigurations() > configured; }));

    // Every list read from the store that was under way (after the flag change of the row left,
    // after the refresh) has ended (the pool has stayed idle over a few turns): one that read the
    // store after the loss below would take the row off the list before the delete is asked.
    int idleTurns = 0;
    QVERIFY(waitUntil([&] {
      idleTurns = model->corePool().activeThreadCount() == 0 ? idleTurns + 1 : 0;
      return idleTurns >= 10;
    }));
    auto store = model->store();
    QVERIFY(await(model->runOnCore([store, id = lost.id] { store->deleteMessage(id); })));
    QVERIFY(row("Message 52").has_value());
    view->deleteSelection();
    // Without a trash on this server the delete is for good, and asks first.
    if (view->warningPending()) view->confirmWarning(false);
    QVERIFY(waitUntil([&] { return !row("Message 52").has_value(); }));
    QCOMPARE(view->errorMessage(), QString());
    const auto onServer = [&](const std::string& folderName) {
      for (const auto& file : maildirFiles(dovecot->maildir(), folderName))
        if (hasSubjectLine(file, "Message 52")) return true;
      return false;
    };
    QVERIFY2(waitUntil([&] { return !onServer(""); }), qPrintable(pendingOperations()));

    const Message kept = *row("Message 2");
    const QString refused = QStringLiteral("Could not update message on the server: ");
    int failures = 0;
    QObject scope;
    QObject::connect(view, &MailView::errorMessageChanged, &scope, [&] {
      if (view->errorMessage().startsWith(refused)) ++failures;
    });
    view->setCategory(keyOf(kept), QStringLiteral("green"));
    QVERIFY(waitUntil([&] { return failures == 1; }));
    QCOMPARE(view->errorMessage(),
             refused + QStringLiteral("Message metadata sync not supported for this mail provider"));
    QVERIFY(waitUntil([&] { return row("Message 2") && row("Message 2")->category == MessageColorCategory::green; }));
    view->setCategory(keyOf(kept), QString());
    QVERIFY(waitUntil([&] { return failures == 2; }));
    QVERIFY(waitUntil([&] { return row("Message 2") && !row("Message 2")->category; }));
    QTest::qWait(200);
    QCOMPARE(failures, 2);  // once per change

    // Choosing a folder does both too.
    for (const auto& choose : std::vector<std::function<void()>>{
             [&] { model->mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox); },
             [&] { model->mailSelection()->selectMailbox(inbox); }}) {
      const int active = sync.userActivityRecords();
      const int configuredBefore = sync.selectionReconfigurations();
      choose();
      QCOMPARE(sync.userActivityRecords(), active + 1);
      QVERIFY(waitUntil([&] { return sync.selectionReconfigurations() > configuredBefore; }));
    }
  }

  // An Exchange account that can stream gets its streaming coordinator once the providers are
  // rebuilt; removing the account stops it. Its endpoint refuses connections on 127.0.0.1.
  void exchangeAccountStreamsUntilRemoved() {
    Account ews = sync_test::account(7, ProviderType::exchangeEws);
    ExchangeEwsPersistedConfig config;
    config.emailAddress = ews.emailAddress;
    config.endpoints.email = ews.emailAddress;
    config.endpoints.ewsUrl = "https://127.0.0.1:1/EWS/Exchange.asmx";
    auto store = model->store();
    auto write = model->runOnCore([store, ews, json = encodeEwsConfig(config)] {
      store->upsertAccount(ews);
      store->upsertAccountConfig(ews.id, ExchangeEwsStorage::accountConfigKey, ProviderType::exchangeEws, json);
      store->saveAccountSecret(ews.id, ExchangeEwsStorage::basicPasswordSecretKey, "pw");
    });
    QVERIFY(await(write));
    QVERIFY(await(accounts->finishNewAccountSelection(ews.id, true)));
    QVERIFY(waitUntil([&] { return services->streaming().hasCoordinator(ews.id); }));
    const auto capable = services->streaming().streamingCapableAccountIds();
    QVERIFY(std::find(capable.begin(), capable.end(), ews.id) != capable.end());
    QVERIFY(!services->streaming().hasCoordinator(account));  // IMAP does not stream

    QVERIFY(await(accounts->deleteAccountCompletely(ews.id)));
    QVERIFY(waitUntil([&] { return !services->streaming().hasCoordinator(ews.id); }));
    QVERIFY(!secrets->load(ews.id, ExchangeEwsStorage::basicPasswordSecretKey));
  }

  // The Exchange settings of an account with a password, staged without an address (so it does
  // not stream yet): the reconnect's own refusals, what was typed kept when the autodiscover after
  // it fails, server settings saved with an http address refused, and the form as stored.
  void exchangeSettingsFormSaveAndReconnect() {
    Account ews = sync_test::account(8, ProviderType::exchangeEws);
    ExchangeEwsPersistedConfig config;
    config.emailAddress = ews.emailAddress;
    config.endpoints.email = ews.emailAddress;
    config.autodiscoverDomainOverride = "corp.test";
    auto store = model->store();
    QVERIFY(await(model->runOnCore([store, ews, json = encodeEwsConfig(config)] {
      store->upsertAccount(ews);
      store->upsertAccountConfig(ews.id, ExchangeEwsStorage::accountConfigKey, ProviderType::exchangeEws, json);
    })));
    QVERIFY(await(accounts->finishNewAccountSelection(ews.id, true)));
    // The rebuild checked what is stored for its sign-in: no password yet, and that is logged.
    std::optional<AppLogEntry> warning;
    QVERIFY(waitUntil([&] { return (warning = credentialWarning(ews)).has_value(); }));
    QCOMPARE(warning->level, AppLogLevel::warning);
    QCOMPARE(warning->message, QStringLiteral("Account 8: ") + QString::fromUtf8(credential_sentences::exchangePasswordMissing));
    QVERIFY(warning->contextJSON &&
            warning->contextJSON->startsWith(QStringLiteral("{\"accountId\":\"") + QString::fromStdString(ews.id.uuidString()) +
                                             QStringLiteral("\",\"email\":")));
    // The account that streamed had its password stored: no warning for it.
    QVERIFY(!credentialWarning(sync_test::account(7, ProviderType::exchangeEws)));
    const auto stored = [&] {
      auto read = model->runOnCore([store, id = ews.id] {
        return decodeEwsConfig(store->loadAccountConfig(id, ExchangeEwsStorage::accountConfigKey)->configJSON);
      });
      return await(read) ? read.result() : ExchangeEwsPersistedConfig{};
    };

    auto imapForm = services->loadEwsBasicAuthFormForSettings(account);
    QVERIFY(await(imapForm));
    QVERIFY(!imapForm.result().has_value());

    // Nothing typed and no password stored: autodiscover asks for it, nothing else is done.
    QVERIFY(await(services->reconnectExchangeAccount(ews.id, {}, {}, QStringLiteral(" "), {})));
    QCOMPARE(lastError(), QString::fromUtf8(AccountsService::kExchangePasswordNeeded));

    // A typed password is stored before autodiscover runs; autodiscover is not available in this
    // graph, so the reconnect ends there with what was typed kept.
    QVERIFY(await(services->reconnectExchangeAccount(ews.id, QStringLiteral(" "), QStringLiteral("new pw"), {}, {})));
    QVERIFY2(lastError().startsWith(QString::fromUtf8(AccountsService::kAutodiscoverFailed)), qPrintable(lastError()));
    QCOMPARE(secrets->load(ews.id, ExchangeEwsStorage::basicPasswordSecretKey), std::optional<std::string>("new pw"));
    QCOMPARE(stored().basicUsername, std::optional<std::string>(ews.emailAddress));
    QCOMPARE(stored().autodiscoverDomainOverride, std::optional<std::string>());

    // A user name other than the address (a domain login) survives a change of server settings.
    config.basicUsername = "CORP\\olga";
    QVERIFY(await(model->runOnCore([store, ews, json = encodeEwsConfig(config)] {
      store->upsertAccountConfig(ews.id, ExchangeEwsStorage::accountConfigKey, ProviderType::exchangeEws, json);
    })));
    QVERIFY(await(services->saveEwsMailServerSettings(ews.id, QStringLiteral("http://mail.corp.test/EWS/Exchange.asmx"),
                                                      QStringLiteral("corp.test"))));
    QCOMPARE(lastError(), QString::fromUtf8(ApplicationServices::kExchangeServerSettingsFailed) +
                              QString::fromUtf8(kEwsHttpRefusedText));
    QCOMPARE(stored().endpoints.ewsUrl, std::optional<std::string>());
    QVERIFY(await(services->saveEwsMailServerSettings(ews.id, QStringLiteral(" https://127.0.0.1:1/EWS/Exchange.asmx "),
                                                      QStringLiteral(" corp.test "))));
    QVERIFY2(lastError().isEmpty(), qPrintable(lastError()));
    QCOMPARE(stored().endpoints.ewsUrl, std::optional<std::string>("https://127.0.0.1:1/EWS/Exchange.asmx"));
    QCOMPARE(stored().autodiscoverDomainOverride, std::optional<std::string>("corp.test"));
    QCOMPARE(stored().basicUsername, std::optional<std::string>("CORP\\olga"));

    // The account window's save of user name and password: an http server refused, an empty
    // password keeping the stored one, a typed one replacing it.
    QVERIFY(await(services->saveEwsBasicAuthSettings(ews.id, QStringLiteral("CORP\\olga"), QStringLiteral("other pw"),
                                                     QStringLiteral("http://mail.corp.test/EWS/Exchange.asmx"),
                                                     QStringLiteral("corp.test"))));
    QCOMPARE(lastError(), QString::fromUtf8(ApplicationServices::kExchangeSettingsFailed) +
                              QString::fromUtf8(kEwsHttpRefusedText));
    QCOMPARE(secrets->load(ews.id, ExchangeEwsStorage::basicPasswordSecretKey), std::optional<std::string>("new pw"));
    QVERIFY(await(services->saveEwsBasicAuthSettings(ews.id, QStringLiteral("CORP\\olga"), {},
                                                     QStringLiteral("https://127.0.0.1:1/EWS/Exchange.asmx"),
                                                     QStringLiteral("corp.test"))));
    QVERIFY2(lastError().isEmpty(), qPrintable(lastError()));
    QCOMPARE(secrets->load(ews.id, ExchangeEwsStorage::basicPasswordSecretKey), std::optional<std::string>("new pw"));
    QCOMPARE(stored().basicUsername, std::optional<std::string>("CORP\\olga"));

    auto form = services->loadEwsBasicAuthFormForSettings(ews.id);
    QVERIFY(await(form));
    QVERIFY(form.result().has_value());
    QCOMPARE(form.result()->mailServerEwsUrl, std::string("https://127.0.0.1:1/EWS/Exchange.asmx"));
    QCOMPARE(form.result()->autodiscoverHostOverride, std::string("corp.test"));
    QCOMPARE(form.result()->username, std::string("CORP\\olga"));
    QCOMPARE(form.result()->password, std::string("new pw"));
    QVERIFY(await(accounts->deleteAccountCompletely(ews.id)));
  }

  // A Microsoft account without a usable sign-in: the phishing report and the calendar sync both
  // reach its provider, whose failure names the account's own problem.
  void microsoftAccountReportAndCalendarSyncReachItsProvider() {
    Account graph = sync_test::account(9, ProviderType::microsoftGraph);
    graph.authType = AuthType::oauthPkce;
    const Mailbox inbox(std::nullopt, graph.id, "inbox-9", "Inbox", MailboxRole::inbox);
    const Mailbox junk(std::nullopt, graph.id, "junk-9", "Junk Email", MailboxRole::spam);
    Message message(graph.id, "graph-message-1");
    message.subject = "Reset your password";
    message.mailboxIds = {inbox.id};
    auto store = model->store();
    QVERIFY(await(model->runOnCore([store, graph, inbox, junk, message] {
      store->upsertAccount(graph);
      store->replaceMailboxes(graph.id, {inbox, junk});
      store->upsertMessage(message);
    })));
    QVERIFY(await(accounts->finishNewAccountSelection(graph.id, true)));
    QVERIFY(accounts->providerRegistry().primaryMailProvider(graph.id) != nullptr);

    // The list had the message selected, with another one: the report takes it out of both.
    MailListController list;
    services->setMessageDeselect([&list](const MessageID& id) { list.deselect(id); });
    const auto restore = qScopeGuard([this] { services->setMessageDeselect({}); });
    const MessageID other(graph.id, "graph-message-2");
    list.setSelection(ListSelection{message.id, {message.id, other}});
    QVERIFY(await(services->phishing()->reportMessageAsPhishing(message)));
    QCOMPARE(list.selection(), (ListSelection{std::nullopt, {other}}));
    const QString reportFailed = QStringLiteral("Could not report phishing to Microsoft: ");
    QVERIFY2(waitUntil([&] { return errorHistoryHas(reportFailed); }), qPrintable(lastError()));
    QVERIFY(!errorHistoryHas(reportFailed + QStringLiteral("Reporting to the server is not available")));
    // The report moves the message on the server itself: here it went to Junk, and no move of
    // its own waits for the server.
    const auto movedHereOnly = [&] {
      auto read = model->runOnCore([store, graph, id = message.id] {
        const auto stored = store->loadMessages({id});
        const auto ops = store->fetchAllPendingMailOps(graph.id).ops;
        const bool inJunk = stored.count(id) && stored.at(id).mailboxIds == std::vector<MailboxID>{
                                                                              MailboxID(graph.id, "junk-9")};
        return std::make_pair(inJunk, ops.size());
      });
      return await(read) ? read.result() : std::make_pair(false, std::size_t(99));
    };
    QVERIFY(waitUntil([&] { return movedHereOnly().first; }));
    QCOMPARE(movedHereOnly().second, std::size_t(0));

    QVERIFY(await(services->calendar().refreshCalendar()));
    // The history records the banner's text on the next turn of the event loop.
    QVERIFY2(waitUntil([&] { return errorHistoryHas(QStringLiteral("Calendar could not be updated (Account 9): ")); }),
             qPrintable(lastError()));
    QVERIFY(await(accounts->deleteAccountCompletely(graph.id)));
  }

  // A Microsoft account signed in, its service answering: the report reaches it, and then the
  // message's folder, the folder shown and the junk folder are each refreshed from the server.
  void microsoftReportThatSucceedsRefreshesTheShownAndJunkFolders() {
    tovrin_test::HttpFixtureServer microsoft;
    const std::string trust = app.dir.filePath(QStringLiteral("trust-graph.pem")).toStdString();
    std::ofstream(trust, std::ios::app) << std::ifstream(microsoft.ca_file()).rdbuf();
    qputenv("TOVRIN_CA_FILE", QByteArray::fromStdString(trust));
    qputenv("TOVRIN_BASE_URL_GRAPH", QByteArray::fromStdString(microsoft.base_url() + "/v1.0"));
    const auto restore = qScopeGuard([] {
      qunsetenv("TOVRIN_CA_FILE");
      qunsetenv("TOVRIN_BASE_URL_GRAPH");
    });
    const std::string reportPath = "/beta/me/messages/graph-report-1/reportMessage";
    microsoft.on("POST", reportPath, tovrin_test::Reply::json("{}", 202));

    Account graph = sync_test::account(13, ProviderType::microsoftGraph);
    graph.authType = AuthType::oauthPkce;
    const Mailbox inbox(std::nullopt, graph.id, "inbox-13", "Inbox", MailboxRole::inbox);
    const Mailbox projects(std::nullopt, graph.id, "projects-13", "Projects", MailboxRole::custom);
    const Mailbox junk(std::nullopt, graph.id, "junk-13", "Junk Email", MailboxRole::spam);
    Message message(graph.id, "graph-report-1");
    message.subject = "Confirm your payment";
    message.mailboxIds = {inbox.id};
    auto store = model->store();
    QVERIFY(await(model->runOnCore([store, graph, inbox, projects, junk, message] {
      store->upsertAccount(graph);
      store->upsertAccountConfig(graph.id, "graph_oauth", ProviderType::microsoftGraph, R"({"oauthClientId":"client"})");
      store->saveAccountSecret(graph.id, "graph_refresh", "refresh-13");
      store->saveAccountSecret(graph.id, "graph_access", "access-13");
      store->saveAccountSecret(graph.id, "graph_access_expires", "2000000000");
      store->replaceMailboxes(graph.id, {inbox, projects, junk});
      store->upsertMessage(message);
    })));
    QVERIFY(await(accounts->finishNewAccountSelection(graph.id, true)));
    QVERIFY(accounts->providerRegistry().primaryMailProvider(graph.id) != nullptr);
    QVERIFY(waitUntil([&] { return model->mailboxesByAccount().count(graph.id) > 0; }));
    model->mailSelection()->selectMailbox(projects.id);

    QObject scope;
    std::set<std::string> refreshed;  // provider folder ids of the account's single-folder refreshes
    QObject::connect(&services->sync(), &SyncCoordinator::workItemStarted, &scope, [&](const SyncWorkItem& item) {
      if (item.accountId == graph.id && item.trigger == "userRefresh" && !item.refreshFolders)
        refreshed.insert(item.mailboxId.providerMailboxId);
    });
    model->logging()->setLastErrorMessage(std::nullopt);
    QVERIFY(await(services->phishing()->reportMessageAsPhishing(message)));
    QVERIFY2(waitUntil([&] {
               for (const auto& r : microsoft.requests())
                 if (r.method == "POST" && r.path == reportPath) return true;
               return false;
             }),
             qPrintable(lastError()));
    const std::set<std::string> expected{"inbox-13", "projects-13", "junk-13"};
    QVERIFY2(waitUntil([&] { return refreshed == expected; }), qPrintable(lastError()));
    const auto reportRequest = [&] {
      for (const auto& r : microsoft.requests())
        if (r.path == reportPath) return r;
      return tovrin_test::RecordedRequest{};
    }();
    QCOMPARE(reportRequest.header("Authorization"), std::optional<std::string>("Bearer access-13"));
    QVERIFY2(!lastError().startsWith(QStringLiteral("Could not report phishing to Microsoft: ")), qPrintable(lastError()));

    model->mailSelection()->selectMailbox(folder(MailboxRole::inbox)->id);
    QVERIFY(await(accounts->deleteAccountCompletely(graph.id)));
  }

  // A Google account whose stored sign-in belongs to another address: its calendar sync is
  // skipped with the reason as the account's calendar problem and a warning (addresses masked in
  // the log); signed in as the account's own address (other letter case), the sync goes ahead
  // and the problem is gone. Once the application has gone, a provider still held gets no token.
  void gmailCalendarOfAnotherGoogleAddressIsSkipped() {
    tovrin_test::HttpFixtureServer google;
    const std::string trust = app.dir.filePath(QStringLiteral("trust.pem")).toStdString();
    std::ofstream(trust, std::ios::app) << std::ifstream(google.ca_file()).rdbuf();
    qputenv("TOVRIN_CA_FILE", QByteArray::fromStdString(trust));
    for (const char* name : {"TOVRIN_BASE_URL_GMAIL", "TOVRIN_BASE_URL_GOOGLE_CALENDAR", "TOVRIN_BASE_URL_GOOGLE_PEOPLE"})
      qputenv(name, QByteArray::fromStdString(google.base_url() + "/" + name));
    app.preferences->setValue(QStringLiteral("signin/googleUserInfoEndpoint"),
                              QString::fromStdString(google.base_url() + "/userinfo"));
    google.on("GET", "/userinfo", tovrin_test::Reply::json(R"({"email":"eve@example.test"})"));

    Account gmail = sync_test::account(10, ProviderType::gmail);
    gmail.authType = AuthType::oauthPkce;
    gmail.emailAddress = "ada@example.test";
    QVERIFY(app.addSignedInGmailAccount(gmail, "access-10"));
    const auto calendarRequests = [&] {
      int n = 0;
      for (const auto& r : google.requests())
        n += r.path.rfind("/TOVRIN_BASE_URL_GOOGLE_CALENDAR", 0) == 0 && r.header("Authorization") == "Bearer access-10";
      return n;
    };
    const auto problem = [&]() -> std::optional<QString> {
      const auto& all = services->calendar().accountIntegrationMessages();
      auto it = all.find(gmail.id);
      return it == all.end() ? std::nullopt : std::optional(it->second);
    };

    const QString mismatch = QString::fromUtf8(
        "Gmail credentials are for eve@example.test, but this account is ada@example.test. Re-authenticate under "
        "Settings \u2192 Accounts with the correct Google account.");
    QVERIFY(await(services->calendar().refreshCalendar()));
    QCOMPARE(problem(), std::optional(mismatch));
    QCOMPARE(calendarRequests(), 0);
    const auto skipped = [&]() -> std::optional<AppLogEntry> {
      auto logs = model->logging()->fetchLogsForUI(1000);
      if (!await(logs)) return std::nullopt;
      for (const auto& e : logs.result())
        if (e.source == QStringLiteral("sync.calendar") &&
            e.message == LogRedactor::redact(QStringLiteral("Skipping calendar sync: ") + mismatch))
          return e;
      return std::nullopt;
    };
    QVERIFY(waitUntil([&] { return skipped().has_value(); }));
    QCOMPARE(skipped()->level, AppLogLevel::warning);
    QCOMPARE(skipped()->contextJSON, std::optional(QStringLiteral("{\"accountId\":\"") +
                                                   QString::fromStdString(gmail.id.uuidString()) + QStringLiteral("\"}")));

    google.on("GET", "/userinfo", tovrin_test::Reply::json(R"({"email":"Ada@Example.test"})"));
    QVERIFY(await(services->calendar().refreshCalendar()));
    QVERIFY(calendarRequests() > 0);
    QCOMPARE(problem(), std::nullopt);

    // A provider still held after the application has gone gets no token (its token service
    // and store are not kept alive for it): nothing reaches the server with the account's token.
    auto held = accounts->providerRegistry().content().calendar.at(gmail.id);
    const int before = calendarRequests();
    stopApplication();
    std::thread([held, id = gmail.id] {
      try {
        held->listCalendars(id, "ada@example.test");
      } catch (...) {
      }
    }).join();
    QCOMPARE(calendarRequests(), before);
    held.reset();
    startApplication();

    QVERIFY(await(accounts->deleteAccountCompletely(gmail.id)));
    app.preferences->remove(QStringLiteral("signin/googleUserInfoEndpoint"));
    for (const char* name : {"TOVRIN_CA_FILE", "TOVRIN_BASE_URL_GMAIL", "TOVRIN_BASE_URL_GOOGLE_CALENDAR",
                             "TOVRIN_BASE_URL_GOOGLE_PEOPLE"})
      qunsetenv(name);
  }

  // The command services are made once over the account service's registry and are how the
  // running graph reaches an account's providers. The whole-account sync of one Google account
  // syncs that account's contacts only and holds them; a refusal of its contacts service is said;
  // the directory search reaches the account's organisation directory. Once the accounts are
  // removed, every question about them answers no.
  void accountSyncBringsThatAccountsContactsThroughTheCommandServices() {
    tovrin_test::HttpFixtureServer google;
    const auto restore = reachGoogleAt(google, QStringLiteral("trust-contacts.pem"));
    const std::string people = "/TOVRIN_BASE_URL_GOOGLE_PEOPLE";
    google.on("GET", people + "/people/me/connections", [](const tovrin_test::RecordedRequest& r) {
      const bool ada = r.header("Authorization") == std::optional<std::string>("Bearer access-11");
      const std::string id = ada ? "a1" : "b1";
      const std::string name = ada ? "Dora Moss" : "Finn Hale";
      return tovrin_test::Reply::json("{\"connections\":[{\"resourceName\":\"people/" + id +
                                      "\",\"names\":[{\"displayName\":\"" + name + "\"}]}]}");
    });
    google.on("GET", people + "/people:searchDirectoryPeople",
              tovrin_test::Reply::json(R"({"people":[{"resourceName":"people/d1","names":[{"displayName":"Eli Park"}],)"
                                       R"("emailAddresses":[{"value":"eli@corp.example.test"}]}]})"));
    const auto contactRequestsWith = [&](const std::string& token) {
      int n = 0;
      for (const auto& r : google.requests())
        n += r.path == people + "/people/me/connections" && r.header("Authorization") == "Bearer " + token;
      return n;
    };

    Account ada = sync_test::account(11, ProviderType::gmail);
    ada.authType = AuthType::oauthPkce;
    ada.emailAddress = "ada@example.test";
    Account bea = sync_test::account(12, ProviderType::gmail);
    bea.authType = AuthType::oauthPkce;
    bea.emailAddress = "bea@example.test";
    QVERIFY(app.addSignedInGmailAccount(ada, "access-11"));
    QVERIFY(app.addSignedInGmailAccount(bea, "access-12"));

    QCOMPARE(&services->calendarCommands(), &services->calendarCommands());
    QCOMPARE(&services->reminderCommands(), &services->reminderCommands());
    QCOMPARE(&accounts->outOfOfficeCommands(), &accounts->outOfOfficeCommands());
    QCOMPARE(&accounts->contactCommands(), &accounts->contactCommands());
    const auto& built = accounts->providerRegistry().content();
    QVERIFY(built.calendar.count(ada.id));
    const std::shared_ptr<CalendarProvider> registered = built.calendar.at(ada.id);
    QVERIFY(services->calendar().calendarProviderForAccount(ada.id) == registered);
    QVERIFY(services->calendarProviderForAccount(ada.id) == registered);
    QVERIFY(!services->reminders().taskProviderForAccount(ada.id));  // tasks are Microsoft's only
    QVERIFY(accounts->contactCommands().hasContactProvider(ada.id));
    QVERIFY(accounts->outOfOfficeCommands().supportsOutOfOffice(ada));
    QVERIFY(!accounts->outOfOfficeCommands().supportsSeparateInternalExternalMessages(ada));

    const int beaBefore = contactRequestsWith("access-12");
    QVERIFY(await(services->syncAccount(ada.id)));
    QCOMPARE(contactRequestsWith("access-11"), 1);
    QCOMPARE(contactRequestsWith("access-12"), beaBefore);
    QCOMPARE(services->sync().contacts(ada.id).size(), std::size_t(1));
    QCOMPARE(services->sync().contacts(ada.id).front().displayName, std::string("Dora Moss"));
    QVERIFY(!errorHistoryHas(QString::fromUtf8(ApplicationServices::kContactsSyncFailed)));

    google.on("GET", people + "/people/me/connections", tovrin_test::Reply::json(R"({"error":{"code":403}})", 403));
    QVERIFY(await(services->syncAccount(ada.id)));
    QVERIFY2(waitUntil([&] { return errorHistoryHas(QString::fromUtf8(ApplicationServices::kContactsSyncFailed)); }),
             qPrintable(lastError()));
    QCOMPARE(services->sync().contacts(ada.id).front().displayName, std::string("Dora Moss"));  // kept

    auto found = accounts->searchDirectory(ada.id, QStringLiteral("corp"));
    QVERIFY(await(found));
    QCOMPARE(found.result().size(), std::size_t(1));
    QCOMPARE(found.result().front().displayName, std::string("Eli Park"));
    QCOMPARE(google.requests().back().header("Authorization"), std::optional<std::string>("Bearer access-11"));

    QVERIFY(await(accounts->deleteAccountCompletely(ada.id)));
    QVERIFY(await(accounts->deleteAccountCompletely(bea.id)));
    QVERIFY(!services->calendarProviderForAccount(ada.id));
    QVERIFY(!accounts->contactCommands().hasContactProvider(ada.id));
    QVERIFY(!accounts->outOfOfficeCommands().supportsOutOfOffice(ada));
  }

  // Automatic replies saved from the out-of-office sheet, the way the mail window opens it over
  // the running graph's folder commands, reach the account's server; once saved the schedule's
  // cache holds them, its pass runs at once and the log says so.
  void outOfOfficeSavedFromTheSheetReachesTheServerAndTheSchedule() {
    tovrin_test::HttpFixtureServer google;
    const auto restore = reachGoogleAt(google, QStringLiteral("trust-replies.pem"));
    const std::string vacation = "/TOVRIN_BASE_URL_GMAIL/users/me/settings/vacation";
    google.on("GET", vacation, tovrin_test::Reply::json(R"({"enableAutoReply":false,"responseBodyPlainText":""})"));
    google.on("PUT", vacation, tovrin_test::Reply::json("{}"));
    google.on("GET", "/TOVRIN_BASE_URL_GOOGLE_CALENDAR/calendars/primary/events",
              tovrin_test::Reply::json(R"({"items":[]})"));
    Account ada = sync_test::account(13, ProviderType::gmail);
    ada.authType = AuthType::oauthPkce;
    ada.emailAddress = "ada@example.test";
    QVERIFY(app.addSignedInGmailAccount(ada, "access-13"));
    const auto removed = qScopeGuard([&] { await(accounts->deleteAccountCompletely(ada.id)); });

    auto commands = services->folderCommands();
    OutOfOfficeSheet sheet(
        QStringLiteral("Ada"), false, [&] { return commands.fetchOutOfOffice(ada); },
        [&](const OutOfOfficeSettings& settings) { return commands.applyOutOfOffice(ada, settings); });
    sheet.load();
    QVERIFY2(waitUntil([&] { return sheet.canSave(); }), qPrintable(sheet.errorText()));
    // The success line is an info line: kept at that level.
    const AppLogLevel level = model->logging()->logMinimumLevel();
    model->logging()->setLogMinimumLevel(AppLogLevel::info);
    const auto levelBack = qScopeGuard([&] { model->logging()->setLogMinimumLevel(level); });
    QSignalSpy closed(&sheet, &OutOfOfficeSheet::closed);
    QSignalSpy pass(&accounts->displaySchedule(), &AccountDisplaySchedule::tickChanged);
    sheet.setEnabled(true);
    sheet.setInternalMessage(QStringLiteral("Away this week."));
    sheet.save();
    QVERIFY2(waitUntil([&] { return closed.count() == 1; }), qPrintable(sheet.errorText()));
    QVERIFY(sheet.errorText().isEmpty());

    std::optional<tovrin_test::RecordedRequest> put;
    for (const auto& r : google.requests())
      if (r.method == "PUT" && r.path == vacation) put = r;
    QVERIFY(put);
    const auto body = nlohmann::json::parse(put->body);
    QCOMPARE(body.value("enableAutoReply", false), true);
    QCOMPARE(body.value("responseBodyPlainText", std::string()), std::string("Away this week."));
    QCOMPARE(put->header("Authorization"), std::optional<std::string>("Bearer access-13"));

    const auto& cache = accounts->displaySchedule().outOfOfficeCache();
    QVERIFY(cache.count(ada.id));
    QVERIFY(cache.at(ada.id).isEnabled);
    QCOMPARE(cache.at(ada.id).internalMessage, std::string("Away this week."));
    QVERIFY(pass.count() > 0);
    bool saved = false;
    auto logs = model->logging()->fetchLogsForUI(1000);
    QVERIFY(await(logs));
    for (const auto& e : logs.result())
      saved |= e.source == QStringLiteral("account.oof") && e.message == QStringLiteral("Out of office settings saved.");
    QVERIFY(saved);
    QVERIFY2(!lastError().startsWith(QStringLiteral("Out of office")), qPrintable(lastError()));
  }

  // Started again with the account stored: the launch sync, then polling, which the power profile
  // restarts while its first cycle may still run. No folder is polled twice by that start.
  void aRestartPollsEachFolderOnce() {
    stopApplication();
    QObject scope;
    std::map<std::string, int> polled;  // provider folder id -> background work items
    int work = 0;
    bool waiting = false;
    startApplication([&] {
      QObject::connect(&services->sync(), &SyncCoordinator::workItemFinished, &scope,
                       [&](const SyncWorkItem& item, bool, const QString&) {
                         if (item.accountId != account) return;
                         ++work;
                         if (item.trigger == "backgroundPoll") ++polled[item.mailboxId.providerMailboxId];
                       });
      QObject::connect(&services->loops(), &MailLoops::pollingWaitStarted, &scope, [&] { waiting = true; });
    });
    // A cycle may end while the account's connection is still being made: its items then run on
    // their own after it, so the wait is for a poll done and no sync run left.
    QVERIFY(waitUntil([&] {
      return waiting && !polled.empty() && services->loops().pollingCyclesRunning() == 0 &&
             services->sync().unifiedBulkCommitDepth() == 0;
    }));
    QString counts;
    for (const auto& [box, n] : polled) counts += QString::fromStdString(box) + QStringLiteral("=") + QString::number(n) + QStringLiteral(" ");
    qInfo().noquote() << "start-up work items:" << work << "background:" << counts;
    for (const auto& [box, n] : polled) QVERIFY2(n == 1, qPrintable(counts));
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    QVERIFY(waitUntil([&] { return shownCount(inbox) > 0; }));
  }

  // Started again as main() starts it, the gate held for the window's first frame: start-up
  // finishes and its answers all come back with no sync work, no read of the unified list and no
  // polling, so none of it takes the frame's CPU, nor does a wake or the network's return before
  // the frame (the launch run after it does their refresh); a mail action taken before the frame
  // still reaches the server. Once the frame is shown the launch run brings the server's new mail
  // and the unified list is read.
  void syncStartsAfterTheFirstFrameAndAnActionBeforeItIsKept() {
    stopApplication();
    dovecot->seed_message("INBOX", rfc822(31));
    QObject scope;
    int started = 0;
    bool polling = false;
    startApplication([&] {
      model->holdUntilFirstFrame();
      QObject::connect(&services->sync(), &SyncCoordinator::workItemStarted, &scope,
                       [&](const SyncWorkItem&) { ++started; });
      QObject::connect(&services->loops(), &MailLoops::pollingWaitStarted, &scope, [&] { polling = true; });
    });
    // A failure below leaves the gate open for the tests after this one.
    const auto opened = qScopeGuard([&] { model->firstFrameShown(); });
    QCOMPARE(model->mailSelection()->selectedUnifiedMailboxRole(), std::optional(MailboxRole::inbox));
    const int reentries = model->reentryGate()->completedRuns();
    model->handleSystemWake();
    network.setConnected(false);
    network.setConnected(true);
    QVERIFY(waitUntil([&] { return model->reentryGate()->completedRuns() == reentries + 2; }));
    // Every answer start-up asked for has come back: the pool has stayed idle over a few turns.
    int idleTurns = 0;
    QVERIFY(waitUntil([&] {
      idleTurns = model->corePool().activeThreadCount() == 0 ? idleTurns + 1 : 0;
      return idleTurns >= 10;
    }));
    QCOMPARE(started, 0);
    QVERIFY(!polling);
    QVERIFY(!services->sync().unifiedList()->hasList());
    // The providers are made at once: a mail action goes out before the frame too.
    QVERIFY(waitUntil([&] { return services->sync().coreSyncProviders().count(account) == 1; }));

    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    QVERIFY(waitUntil([&] { return shownWithSubject(inbox, "Message 5").has_value(); }));
    const auto message = shownWithSubject(inbox, "Message 5");
    QueuedMailActions queued(*model, *services);
    auto& actions = queued.actions;
    QVERIFY(await(actions.setFlag({message->id}, MessageFlag::read, true)));
    QVERIFY(actions.lastErrorMessage().isEmpty());

    model->firstFrameShown();
    QVERIFY2(waitUntil([&] { return serverInboxFlag(5, 'S'); }), qPrintable(pendingOperations()));
    QVERIFY(waitUntil([&] { return shownWithSubject(inbox, "Message 31").has_value(); }));
    QVERIFY(started > 0);
    QVERIFY(waitUntil([&] { return services->sync().unifiedList()->hasList(); }));
    QVERIFY(waitUntil([&] { return polling; }));
    QVERIFY(await(actions.setFlag({message->id}, MessageFlag::read, false)));
    QVERIFY2(waitUntil([&] { return !serverInboxFlag(5, 'S'); }), qPrintable(pendingOperations()));
  }

  // Mail an account sync stored while its folder was not shown is on the folder's list when the
  // folder is opened, though the refresh the opening asks for finds nothing new; emptying the
  // folder takes its rows off the list shown at once, not only out of the store.
  void emptyingAFolderClearsTheListShown() {
    dovecot->seed_message(dovecot->folder("Trash"), rfc822(20));
    auto commands = services->folderCommands();
    QVERIFY(await(services->syncAccount(account)));
    QVERIFY(waitUntil([&] { return folder(MailboxRole::trash).has_value(); }));
    const MailboxID trash = folder(MailboxRole::trash)->id;
    // Refreshed, still unshown, until one finds nothing more to store (one may leave bodies for
    // the next).
    bool wrote = false;
    auto watch = connect(&services->sync(), &SyncCoordinator::mailboxRefreshed, this,
                         [&](const SyncWorkItem& item, bool w) { wrote = wrote || (item.mailboxId == trash && w); });
    QVERIFY(waitUntil([&] {
      wrote = false;
      return await(commands.refreshMailbox(account, trash)) && !wrote;
    }));
    model->mailSelection()->selectMailbox(trash);
    QVERIFY(await(commands.refreshMailbox(account, trash)));
    disconnect(watch);
    QVERIFY(waitUntil([&] { return shownWithSubject(trash, "Message 20").has_value(); }));
    QVERIFY(waitUntil([&] { return model->messageList()->rowCount() > 0; }));
    QVERIFY(await(commands.emptyMailbox(account, trash)));
    QVERIFY(waitUntil([&] { return shownCount(trash) == 0 && model->messageList()->rowCount() == 0; }));
    model->mailSelection()->selectMailbox(folder(MailboxRole::inbox)->id);
  }

  // A narrower sync window takes the older mail off the list shown and out of the folder's
  // counts at once; widened again, the counts follow the store.
  void aNarrowedSyncWindowLeavesTheListAndTheCounts() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    model->mailSelection()->selectMailbox(inbox);
    QVERIFY(waitUntil([&] { return shownCount(inbox) > 0; }));
    Message old(account, "old-news-1");
    old.subject = "Old news";
    old.from = MailAddress{std::string("Archive"), "archive@example.test"};
    old.receivedAt = instantFromUnixSeconds(1000000000);  // 2001
    old.mailboxIds = {inbox};
    old.bodyPlain = "Old";
    old.storeHasBodyPayload = true;
    old.attachmentMetadataConfirmed = true;
    auto store = model->store();
    QVERIFY(await(model->runOnCore([store, old] { store->upsertMessage(old); })));
    // A reload the account sync started may have read it from the store already.
    std::vector<Message> shown = *model->messagesInMailbox(inbox);
    if (std::none_of(shown.begin(), shown.end(), [&](const Message& m) { return m.id == old.id; })) shown.push_back(old);
    model->commitMailboxMessageList(inbox, std::move(shown), nullptr);
    QVERIFY(shownWithSubject(inbox, "Old news").has_value());

    QVERIFY(await(accounts->saveMailSyncWindow(account, ExchangeMailSyncFilterType::oneMonth)));
    QVERIFY(waitUntil([&] { return !shownWithSubject(inbox, "Old news").has_value(); }));
    const auto stored = [&] {
      auto counted = model->runOnCore([store, inbox] { return store->messageCounts(inbox, std::nullopt); });
      return await(counted) ? counted.result() : MessageCounts{-1, -1};
    };
    const MessageCounts inWindow = stored();
    QVERIFY(waitUntil([&] {
      const auto f = folder(MailboxRole::inbox);
      return f && f->unreadCount == inWindow.unread && f->totalCount == inWindow.total;
    }));
    QVERIFY(await(accounts->saveMailSyncWindow(account, ExchangeMailSyncFilterType::all)));
  }

  // Mail the store holds from before the account's window leaves it after a refresh of any of
  // the account's folders that stored something, not only when the window is changed; a
  // refreshed folder's search answer is asked again. A refresh that found nothing and a run over
  // several folders (a poll, a launch) leave the store and the folder's search answer alone.
  void aRefreshPrunesMailOlderThanTheWindow() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    // An account sync an earlier test started may still be running over every folder: it ends
    // before this test's own refreshes.
    QVERIFY(await(services->syncAccount(account)));
    if (!folder(MailboxRole::archive)) {
      dovecot->seed_message(dovecot->folder("Archive"), rfc822(40));
      QVERIFY(await(services->sync().refreshMailboxes(account)));
    }
    QVERIFY(waitUntil([&] { return folder(MailboxRole::archive).has_value(); }));
    const auto archive = folder(MailboxRole::archive);
    QVERIFY(await(accounts->saveMailSyncWindow(account, ExchangeMailSyncFilterType::oneMonth)));
    Message old(account, "old-news-2");
    old.subject = "Older news";
    old.from = MailAddress{std::string("Archive"), "archive@example.test"};
    old.receivedAt = instantFromUnixSeconds(1000000000);  // 2001
    old.mailboxIds = {archive->id};
    old.bodyPlain = "Old";
    auto store = model->store();
    QVERIFY(await(model->runOnCore([store, old] { store->upsertMessage(old); })));
    const auto held = [&] {
      auto read = model->runOnCore([store, id = old.id] { return store->loadMessage(id).has_value(); });
      return !await(read) || read.result();
    };
    const auto storeOld = [&] { QVERIFY(await(model->runOnCore([store, old] { store->upsertMessage(old); }))); };
    int seeded = 41;  // numbers of their own, minutes of a valid date
    const auto fetched = [&](int n) {
      auto read = model->runOnCore([store, inbox] { return store->listMessages(inbox); });
      if (!await(read)) return false;
      for (const auto& m : read.result())
        if (m.subject == "Message " + std::to_string(n)) return true;
      return false;
    };
    // The services follow the saved window on their own time: each try is a refresh of another
    // of the account's folders that stores a new message.
    QVERIFY(waitUntil([&] {
      dovecot->seed_message("INBOX", rfc822(++seeded));
      await(services->folderCommands().refreshMailbox(account, inbox));
      return !held();
    }));
    // Every folder brought up to date, so that no later run here finds mail an earlier test left
    // on the server; then every prune those refreshes started has ended (the pool has stayed idle
    // over a few turns) before the old mail is stored again.
    QVERIFY(await(services->syncAccount(account)));
    int idleTurns = 0;
    QVERIFY(waitUntil([&] {
      idleTurns = model->corePool().activeThreadCount() == 0 ? idleTurns + 1 : 0;
      return idleTurns >= 10;
    }));

    // The folder refreshes from here on and what each stored. The polls keep running: one that
    // stores something prunes too, as it should, so the checks below judge the test's own.
    std::vector<std::pair<std::string, bool>> refreshes;
    auto watch = connect(&services->sync(), &SyncCoordinator::mailboxRefreshed, this,
                         [&](const SyncWorkItem& item, bool wrote) { refreshes.emplace_back(item.trigger, wrote); });
    const auto aPollStored = [&] {
      return std::any_of(refreshes.begin(), refreshes.end(),
                         [](const auto& r) { return r.first != "userRefresh" && r.second; });
    };
    const auto ownStored = [&] {
      return std::any_of(refreshes.begin(), refreshes.end(),
                         [](const auto& r) { return r.first == "userRefresh" && r.second; });
    };
    // Refreshed until one finds nothing more to store (one may leave bodies for the next).
    QVERIFY(waitUntil([&] {
      refreshes.clear();
      await(services->folderCommands().refreshMailbox(account, inbox));
      return !ownStored();
    }));
    // Every prune those refreshes started has ended before the old mail is stored again.
    idleTurns = 0;
    QVERIFY(waitUntil([&] {
      idleTurns = model->corePool().activeThreadCount() == 0 ? idleTurns + 1 : 0;
      return idleTurns >= 10;
    }));

    storeOld();
    refreshes.clear();
    QSignalSpy pruned(accounts.get(), &AccountsService::accountMessagesPruned);
    // Nothing new on the server: a refresh that stores nothing is followed by no prune (one that
    // still finds something to write, as on some servers right after the store changed, is).
    QVERIFY(await(services->folderCommands().refreshMailbox(account, inbox)));
    const bool stored = ownStored() || aPollStored();
    QVERIFY(held() || stored);
    if (!stored) QCOMPARE(pruned.count(), 0);
    // A run over every account's inbox and folder list that brings a message is not a folder's
    // own refresh: it prunes nothing of itself.
    if (!held()) storeOld();
    refreshes.clear();
    pruned.clear();
    dovecot->seed_message("INBOX", rfc822(++seeded));
    QVERIFY(await(services->sync().runUserRefresh()));
    QVERIFY(fetched(seeded));
    const bool refreshStored = ownStored() || aPollStored();
    QVERIFY(held() || refreshStored);
    QVERIFY(pruned.count() == 0 || refreshStored);
    disconnect(watch);

    // The folder's own refresh brings a message: the old mail goes. A poll may prune it first,
    // even while it is stored again (the store call lets the event loop run), so prunes are
    // counted from before it is stored.
    const auto prunesBefore = pruned.count();
    if (!held()) storeOld();
    dovecot->seed_message("INBOX", rfc822(++seeded));
    QVERIFY(await(services->folderCommands().refreshMailbox(account, inbox)));
    QVERIFY(fetched(seeded));
    QVERIFY(waitUntil([&] { return !held(); }));
    // The prune reports itself from a continuation after its delete, which may not have run when
    // the store already shows the old mail gone.
    QVERIFY(waitUntil([&] { return pruned.count() > prunesBefore; }));
    QVERIFY(await(accounts->saveMailSyncWindow(account, ExchangeMailSyncFilterType::all)));
  }

  // A message sent from an account just added, in the turn its providers are made again (sync's
  // rebuild of them has only started), goes out at once: the send waits for that rebuild instead
  // of finding no queue session and waiting for the queue loop.
  void aSendFromAnAccountJustAddedGoesOutAtOnce() {
    const std::string address = "second@example.test";
    const std::size_t before = sink->messages().size();
    std::optional<QFuture<MailSending::SendResult>> sent;
    bool rebuildUnderWay = false;
    auto sendOnce = connect(accounts.get(), &AccountsService::providersRebuilt, this, [&] {
      if (sent) return;
      for (const auto& a : model->accounts()->accounts())
        if (a.emailAddress == address) {
          rebuildUnderWay = !services->sync().coreSyncProviders().count(a.id);
          MailSending::SendRequest request;
          request.accountId = a.id;
          request.to = {MailAddress{std::string("Friend"), "friend@example.org"}};
          request.subject = QStringLiteral("Sent right after adding");
          request.bodyPlain = QStringLiteral("Hello.");
          sent = services->sending()->sendEmail(request);
        }
    });
    ImapConnectionConfig imap;
    imap.hostname = dovecot->host();
    imap.port = dovecot->tls_port();
    imap.username = dovecot->user();
    imap.password = dovecot->password();
    SmtpConnectionConfig smtp = imap;
    smtp.hostname = sink->host();
    smtp.port = sink->tls_port();
    auto added = accounts->addImapAccount(QStringLiteral("Second"), QString::fromStdString(address), imap, smtp, true);
    QVERIFY(await(added));
    disconnect(sendOnce);
    QVERIFY2(added.result(), qPrintable(lastError()));
    QVERIFY(sent.has_value());
    QVERIFY(rebuildUnderWay);
    QVERIFY(await(*sent));
    QCOMPARE(sent->result().message, QString());
    QCOMPARE(int(sent->result().outcome), int(MailSending::Outcome::sent));
    QVERIFY(sink->wait_for_messages(before + 1));
    QVERIFY(sink->messages().back().data.find("Subject: Sent right after adding") != std::string::npos);
    QVERIFY(await(accounts->deleteAccountCompletely(*added.result())));
  }

  // An account added or removed leaves a unified folder on screen, with no folder and no message
  // chosen; with one account's folder shown, the new account's inbox is shown, and removing the
  // account shown hands the window to the first one left, with its inbox.
  void anAccountAddedOrRemovedKeepsAUnifiedFolderShown() {
    auto* selection = model->mailSelection();
    selection->selectUnifiedMailboxRole(MailboxRole::inbox);
    QSignalSpy cleared(selection, &MailSelection::messageSelectionCleared);
    const auto added = app.addImapAccount(*dovecot, *sink, QStringLiteral("third@example.test"));
    QVERIFY2(added.has_value(), qPrintable(lastError()));
    QCOMPARE(model->accounts()->selectedAccountId(), added);
    QCOMPARE(selection->selectedUnifiedMailboxRole(), std::optional(MailboxRole::inbox));
    QVERIFY(!selection->selectedMailboxId());
    QVERIFY(cleared.count() > 0);
    QVERIFY(await(accounts->deleteAccountCompletely(*added)));
    QCOMPARE(selection->selectedUnifiedMailboxRole(), std::optional(MailboxRole::inbox));
    QVERIFY(!selection->selectedMailboxId());

    selection->selectMailbox(folder(MailboxRole::inbox)->id);
    const auto again = app.addImapAccount(*dovecot, *sink, QStringLiteral("fourth@example.test"));
    QVERIFY2(again.has_value(), qPrintable(lastError()));
    const auto newInbox = app.folder(*again, MailboxRole::inbox);
    QVERIFY(newInbox.has_value());
    QCOMPARE(selection->selectedMailboxId(), std::optional(newInbox->id));
    const int clearedBefore = cleared.count();
    QVERIFY(await(accounts->deleteAccountCompletely(*again)));
    QVERIFY(cleared.count() > clearedBefore);
    QVERIFY(!model->accounts()->accounts().empty());
    const AccountID first = model->accounts()->accounts().front().id;
    QCOMPARE(model->accounts()->selectedAccountId(), std::optional(first));
    const auto firstInbox = app.folder(first, MailboxRole::inbox);
    QVERIFY(firstInbox.has_value());
    QVERIFY2(waitUntil([&] { return selection->selectedMailboxId() == firstInbox->id; }),
             qPrintable(QStringLiteral("shown: ") +
                        QString::fromStdString(selection->selectedMailboxId() ? selection->selectedMailboxId()->storageKey()
                                                                              : std::string("nothing")) +
                        QStringLiteral(", account ") + QString::fromStdString(first.uuidString()) + QStringLiteral(" of ") +
                        QString::number(model->accounts()->accounts().size()) + QStringLiteral("; ") + lastError()));
  }

  // Steps in turn go on whatever a step's outcome, a cancelled one too: the sync that ends the
  // title bar's activity after them must always come.
  void stepsInTurnGoOnPastAFailedOrCancelledOne() {
    QObject context;
    std::vector<int> ran;
    auto cancelled = [] {
      auto promise = futures::startedPromise<void>();
      promise->future().cancel();
      promise->finish();
      return promise->future();
    };
    std::vector<std::function<QFuture<void>()>> steps{
        [&] { return ran.push_back(1), cancelled(); },
        [&] { return ran.push_back(2), futures::failedFuture<void>(std::runtime_error("refused")); },
        [&] { return ran.push_back(3), futures::readyVoid(); },
        [&] { return ran.push_back(4), cancelled(); }};
    auto done = application_support::inTurn(&context, std::move(steps));
    QVERIFY(waitUntil([&] { return done.isFinished(); }));
    QVERIFY(!done.isCanceled());
    QCOMPARE(ran, (std::vector<int>{1, 2, 3, 4}));
  }

  // An all-day invitation that arrives by mail is on the calendar after the mail refresh that
  // brought it, with no calendar refresh asked for; on its own date.
  void anInvitationArrivingByMailReachesTheCalendarWithoutARefresh() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    const std::string ics =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Peer//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
        "UID:offsite-2026@example.org\r\nSEQUENCE:0\r\nDTSTAMP:20261215T100000Z\r\n"
        "DTSTART;VALUE=DATE:20261221\r\nDTEND;VALUE=DATE:20261222\r\nSUMMARY:Team offsite\r\n"
        "ORGANIZER;CN=Olga Organizer:mailto:olga@example.org\r\n"
        "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:tester@example.test\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    dovecot->seed_message(
        "INBOX", "From: Olga Organizer <olga@example.org>\r\nTo: tester@example.test\r\n"
                 "Subject: Invitation: Team offsite\r\nMessage-ID: <offsite-1@example.org>\r\n"
                 "Date: Tue, 15 Dec 2026 11:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/alternative; boundary=\"inv\"\r\n\r\n"
                 "--inv\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nYou are invited.\r\n"
                 "--inv\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n" +
                     ics + "--inv--\r\n");
    auto& calendar = services->calendar();
    const auto invitation = [&]() -> std::optional<CalendarEvent> {
      const auto& all = calendar.mailSourcedCalendarEvents();
      if (auto it = all.find(account); it != all.end())
        for (const auto& e : it->second)
          if (e.icalUid && *e.icalUid == "offsite-2026@example.org") return e;
      return std::nullopt;
    };
    QVERIFY(!invitation());
    QVERIFY(await(services->folderCommands().refreshMailbox(account, inbox)));
    QVERIFY2(waitUntil([&] { return invitation().has_value(); }), "the invitation is not on the calendar");
    QVERIFY(invitation()->allDay);
    QCOMPARE(allDayDate(invitation()->start), QDate(2026, 12, 21));
    QCOMPARE(allDayDate(invitation()->end), QDate(2026, 12, 22));
  }

  // Meeting replies by mail take the program's own road (the send queue, the Outbox until sent),
  // and what the SMTP sink receives is a METHOD=REPLY part naming each occurrence it answers: an
  // invitation of two changed occurrences without their series (one "this and future", in a zone
  // the invitation defines) is answered for both, the zone defined in the reply; the reader's
  // reply to a synced occurrence names the one of the invitation in hand; one from the calendar
  // alone, and a decline proposing a time, name the occurrence by its start.
  void meetingRepliesByMailNameTheOccurrencesTheyAnswer() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    auto& calendar = services->calendar();
    const std::string zone =
        "BEGIN:VTIMEZONE\r\nTZID:Berlin Office\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
        "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    const auto changed = [](const std::string& uid, const std::string& recurrenceId, const std::string& start) {
      return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSEQUENCE:3\r\nDTSTAMP:20261215T100000Z\r\n" + recurrenceId +
             "\r\nDTSTART;TZID=Berlin Office:" + start +
             "\r\nDURATION:PT30M\r\nSUMMARY:Stand-up\r\nORGANIZER;CN=Olga Organizer:mailto:olga@example.org\r\n"
             "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:tester@example.test\r\nEND:VEVENT\r\n";
    };
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Peer//EN\r\nMETHOD:REQUEST\r\n";
    const std::string twoChanged =
        head + zone + changed("standup-2027@example.org", "RECURRENCE-ID;TZID=Berlin Office:20270112T090000", "20270112T100000") +
        changed("standup-2027@example.org", "RECURRENCE-ID;TZID=Berlin Office;RANGE=THISANDFUTURE:20270119T090000",
                "20270119T093000") +
        "END:VCALENDAR\r\n";
    dovecot->seed_message(
        "INBOX", "From: Olga Organizer <olga@example.org>\r\nTo: tester@example.test\r\n"
                 "Subject: Updated invitation: Stand-up\r\nMessage-ID: <standup-1@example.org>\r\n"
                 "Date: Tue, 15 Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/alternative; boundary=\"inv\"\r\n\r\n"
                 "--inv\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nTwo stand-ups moved.\r\n"
                 "--inv\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n" +
                     twoChanged + "--inv--\r\n");
    QVERIFY(await(services->folderCommands().refreshMailbox(account, inbox)));
    QVERIFY(waitUntil([&] { return shownWithSubject(inbox, "Updated invitation: Stand-up").has_value(); }));
    const MessageID invitation = shownWithSubject(inbox, "Updated invitation: Stand-up")->id;

    // What the sink received for the reply of that subject: its calendar part's header and text.
    const auto received = [&](const std::string& subject) -> std::pair<std::string, std::string> {
      std::string raw;
      waitUntil([&] {
        for (const auto& m : sink->messages())
          if (m.data.find("Subject: " + subject + "\r\n") != std::string::npos) raw = m.data;
        return !raw.empty();
      });
      std::string text;
      for (std::size_t i = 0; i < raw.size(); ++i) {  // unfolded
        if (raw.compare(i, 3, "\r\n ") == 0) i += 2;
        else text.push_back(raw[i]);
      }
      const auto at = text.find("Content-Type: text/calendar");
      const std::string header = at == std::string::npos ? std::string() : text.substr(at, text.find("\r\n\r\n", at) - at);
      const auto blocks = MailCalendarExtractor::calendarPayloadsFromRaw(raw);
      std::string ics = blocks.empty() ? std::string() : blocks.front();
      std::string unfolded;
      for (std::size_t i = 0; i < ics.size(); ++i) {
        if (ics.compare(i, 3, "\r\n ") == 0) i += 2;
        else unfolded.push_back(ics[i]);
      }
      return {header, unfolded};
    };
    const auto count = [](const std::string& text, const std::string& what) {
      std::size_t n = 0;
      for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
      return n;
    };

    // Sent without a failure (the failure's words, else nothing).
    const auto failureText = [](auto future) {
      if (!await(future)) return QStringLiteral("never finished");
      const auto failure = futures::failureOf(future);
      return failure ? futures::describe(failure) : QString();
    };
    QCOMPARE(failureText(calendar.automationMeetingReply(invitation, "accept", std::nullopt)), QString());
    {
      const auto [header, ics] = received("Accepted: Stand-up");
      QVERIFY2(header.find("method=REPLY") != std::string::npos, header.c_str());
      QVERIFY2(ics.find("METHOD:REPLY\r\n") != std::string::npos, ics.c_str());
      QCOMPARE(count(ics, "BEGIN:VEVENT\r\n"), std::size_t(2));
      QVERIFY2(ics.find("\r\nRECURRENCE-ID;TZID=Berlin Office:20270112T090000\r\n") != std::string::npos, ics.c_str());
      QVERIFY2(ics.find("\r\nRECURRENCE-ID;RANGE=THISANDFUTURE;TZID=Berlin Office:20270119T090000\r\n") != std::string::npos,
               ics.c_str());
      QCOMPARE(count(ics, "BEGIN:VTIMEZONE\r\nTZID:Berlin Office\r\n"), std::size_t(1));
      QVERIFY2(ics.find("TZOFFSETTO:+0200\r\n") != std::string::npos, ics.c_str());
      QVERIFY2(ics.find("END:VTIMEZONE\r\n") < ics.find("BEGIN:VEVENT\r\n"), ics.c_str());
    }

    // A synced series of the account: two occurrences of one meeting, answered from the calendar.
    const auto occurrence = [&](const std::string& id, std::int64_t start) {
      CalendarEvent e(std::nullopt, account, "calendar", id, "Planning", instantFromUnixSeconds(start),
                      instantFromUnixSeconds(start + 1800));
      e.icalUid = "planning-2027@example.org";
      e.icalSequence = 1;
      e.organizer = MailAddress{std::string("Olga Organizer"), "olga@example.org"};
      e.attendees = {CalendarAttendee{MailAddress{std::nullopt, "tester@example.test"}, MeetingResponseStatus::needsAction, false}};
      return e;
    };
    const CalendarEvent first = occurrence("planning-1", 1800000000), second = occurrence("planning-2", 1800604800);
    calendar.commitCalendarEvents(account, {first, second});
    // The reader's road, with the invitation of that one occurrence in hand.
    const std::string oneChanged =
        head + "BEGIN:VEVENT\r\nUID:planning-2027@example.org\r\nSEQUENCE:1\r\nRECURRENCE-ID:20270115T080000Z\r\n"
               "DTSTART:20270115T090000Z\r\nDURATION:PT30M\r\nSUMMARY:Planning\r\n"
               "ORGANIZER:mailto:olga@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    auto tentative = calendar.sendMeetingReplyForCalendarEvent(second, "tentative", MeetingInvitationReplyScope::singleOccurrence(),
                                                               std::nullopt, oneChanged);
    QCOMPARE(failureText(tentative), QString());
    {
      const auto [header, ics] = received("Tentative: Planning");
      QVERIFY2(header.find("method=REPLY") != std::string::npos, header.c_str());
      QCOMPARE(count(ics, "RECURRENCE-ID"), std::size_t(1));
      QVERIFY2(ics.find("\r\nRECURRENCE-ID:20270115T080000Z\r\n") != std::string::npos, ics.c_str());
    }
    // The calendar's own road: the occurrence by its start (2027-01-22 08:00 UTC).
    calendar.commitCalendarEvents(account, {first, second});
    auto declined = calendar.sendMeetingReplyForCalendarEvent(second, "decline", MeetingInvitationReplyScope::singleOccurrence(),
                                                              std::nullopt);
    QCOMPARE(failureText(declined), QString());
    {
      const auto [header, ics] = received("Declined: Planning");
      QVERIFY2(header.find("method=REPLY") != std::string::npos, header.c_str());
      QVERIFY2(ics.find("\r\nRECURRENCE-ID:20270122T080000Z\r\n") != std::string::npos, ics.c_str());
    }
    calendar.commitCalendarEvents(account, {first, second});
    auto proposed = calendar.sendDeclineWithProposedNewTimeForCalendarEvent(
        second, instantFromUnixSeconds(1800608400), instantFromUnixSeconds(1800610200), std::nullopt);
    QCOMPARE(failureText(proposed), QString());
    {
      const auto [header, ics] = received("Declined (new time proposed): Planning");
      QVERIFY2(header.find("method=REPLY") != std::string::npos, header.c_str());
      QVERIFY2(ics.find("\r\nRECURRENCE-ID:20270122T080000Z\r\n") != std::string::npos, ics.c_str());
      QVERIFY2(ics.find("\r\nDTSTART:20270122T090000Z\r\n") != std::string::npos, ics.c_str());
    }
    // Each went out once from the Outbox, which is empty again.
    QVERIFY(waitUntil([&] { return shownCount(MailSending::outboxMailboxId(account)) == 0; }));
  }

  // Mail written outside the sync (a new account's first page) goes through the sync's ingest,
  // which hands what it wrote to the phishing checks.
  void mailIngestedOutsideTheSyncIsCheckedForPhishing() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    auto* phishing = services->phishing();
    const auto first = shownWithSubject(inbox, "Message 1");
    QVERIFY(first);
    QVERIFY2(waitUntil([&] { return phishing->findings(first->id).has_value(); }), "the first page was not checked");

    auto store = model->store();
    auto loaded = model->runOnCore([store, id = first->id] { return store->loadMessage(id); });
    QVERIFY(await(loaded) && loaded.result());
    Message fetched = *loaded.result();
    fetched.providerMessageId = "fetched-apart-1";
    fetched.id = MessageID(account, fetched.providerMessageId);
    fetched.subject = "Your mailbox is full";
    fetched.bodyHtml = SharedText(std::string(
        "<p>Sign in now: <a href=\"https://login.evil-mail.example.net/x\">https://bank.example.com/login</a></p>"));
    fetched.bodyPlain.reset();
    fetched.rawRFC822.reset();
    QVERIFY(!phishing->findings(fetched.id));
    QVERIFY(await(services->sync().syncIngestMessages({fetched})));
    QVERIFY2(waitUntil([&] { return phishing->findings(fetched.id).has_value(); }), "the ingested message was not checked");
    QVERIFY(!phishing->findings(fetched.id)->linkMismatches.empty());
    QVERIFY(await(model->runOnCore([store, id = fetched.id] { store->deleteMessage(id); })));
  }

  // A poll of a folder the server left as it was reads neither its list nor its counts again
  // (nor, after them, the calendar's look at the mail they hold); one that brings mail does.
  void aPollThatFindsNothingNewReadsNoListAgain() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    QObject scope;
    int reloads = 0;
    QObject::connect(services.get(), &ApplicationServices::modelListsReloaded, &scope, [&] { ++reloads; });
    const auto quiet = [&] {
      int idleTurns = 0;
      return waitUntil([&] {
        idleTurns = model->corePool().activeThreadCount() == 0 ? idleTurns + 1 : 0;
        return idleTurns >= 10;
      });
    };
    // Whatever earlier tests left on the server is listed first.
    QVERIFY(await(services->sync().runMailboxRefresh(account, inbox)));
    QVERIFY(quiet());
    const int before = reloads;
    for (int poll = 0; poll < 3; ++poll) {
      QVERIFY(await(services->sync().runMailboxRefresh(account, inbox, "backgroundPoll")));
      QVERIFY(quiet());
    }
    QCOMPARE(reloads, before);

    dovecot->seed_message("INBOX", rfc822(51));
    QVERIFY(await(services->sync().runMailboxRefresh(account, inbox, "backgroundPoll")));
    QVERIFY(waitUntil([&] { return reloads > before && shownWithSubject(inbox, "Message 51").has_value(); }));
  }

  // (Last of the account's tests: the folders it adds are refreshed after it.)
  // What may be renamed, deleted or emptied is the core's answer for each folder the store
  // lists (worked out off the GUI thread), with the application's own check of protected names.
  void folderRulesOfTheListedFoldersAreTheCores() {
    for (const char* name : {"Plans2027", "CATEGORY_Travel", "Starred"})
      dovecot->seed_message(dovecot->folder(name), rfc822(40));
    QVERIFY(await(services->sync().runFolderRefresh(account)));
    // At the top, such ids are Gmail's system labels; under "INBOX." they are plain folders.
    const bool top = dovecot->namespace_prefix().empty();
    struct Case {
      std::string providerId;
      CoreFolderRules core;
      bool mutable_;
      bool serverEmpty;
    };
    const std::vector<Case> cases = {
        {"INBOX", {false, false, true}, false, false},
        {dovecot->folder("Plans2027"), {true, true, false}, true, true},
        {dovecot->folder("CATEGORY_Travel"), {!top, !top, top}, !top, !top},
        {dovecot->folder("Starred"), {!top, !top, top}, !top, !top},
    };
    const auto listed = [&](const std::string& providerId) -> std::optional<Mailbox> {
      for (const auto& m : model->mailboxesByAccount().at(account))
        if (m.providerMailboxId == providerId) return m;
      return std::nullopt;
    };
    for (const auto& c : cases) {
      QVERIFY2(waitUntil([&] { return listed(c.providerId).has_value(); }), c.providerId.c_str());
      const auto m = *listed(c.providerId);
      QVERIFY2(m.coreRules == c.core, c.providerId.c_str());
      QCOMPARE(m.isUserMutableFolder(), c.mutable_);
      QCOMPARE(m.supportsServerEmpty(), c.serverEmpty);
    }
    // A folder the application made up itself has no rights until the core has judged it.
    const Mailbox madeUp(std::nullopt, account, dovecot->folder("Plans2027"), "Plans2027", MailboxRole::custom);
    QVERIFY(await(services->renameMailbox(account, madeUp, QStringLiteral("Later"))));
    QCOMPARE(lastError(), ApplicationServices::kCannotRename);
  }

  // A delete that waits on another program's deletion mark (a server without UID EXPUNGE, where
  // removing ours would take that one along) says so in its folder's sidebar row, with the
  // reason, and in the activity line, pass after pass for as long as it waits. Once that program
  // takes its mark back, the delete's next try is done and both say nothing. A server that
  // removes by UID holds nothing up.
  void aDeleteThatWaitsOnAnotherProgramsMarkSaysSoUntilItIsDone() {
    QQmlEngine engine;
    MailView* view = mailWindow(engine);
    QVERIFY(view);
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    const auto marked = dovecot->seed_message("INBOX", rfc822(71));
    dovecot->seed_message("INBOX", rfc822(72));
    QVERIFY(await(services->folderCommands().refreshMailbox(account, inbox)));
    QVERIFY(waitUntil([&] { return shownWithSubject(inbox, "Message 72").has_value(); }));
    const MessageID deleting = shownWithSubject(inbox, "Message 72")->id;
    // Another program's mark on the server, set or taken back by Python's IMAP library over TLS
    // (the server's certificate checked); false when that client failed.
    const auto otherProgramStores = [&](std::uint32_t uid, const char* change) {
      const QByteArray client = R"py(
import imaplib, ssl, sys
host, port, user, password, ca, uid, change = sys.argv[1:]
imap = imaplib.IMAP4_SSL(host, int(port), ssl_context=ssl.create_default_context(cafile=ca))
imap.login(user, password)
if imap.select("INBOX")[0] != "OK": sys.exit("select")
answer = imap.uid("STORE", uid, change, "(\\Deleted)")
if answer[0] != "OK": sys.exit(str(answer))
imap.logout()
)py";
      const auto run = app_test::runProgram(
          QStringLiteral("/usr/bin/python3"),
          {QStringLiteral("-"), QString::fromStdString(dovecot->host()), QString::number(dovecot->tls_port()),
           QString::fromStdString(dovecot->user()), QString::fromStdString(dovecot->password()),
           QString::fromStdString(dovecot->ca_file()), QString::number(uid), QString::fromLatin1(change)},
          client);
      if (!run.finished || run.exitCode != 0) qWarning().noquote() << run.err;
      return run.finished && run.exitCode == 0;
    };
    QVERIFY(otherProgramStores(marked.uid, "+FLAGS.SILENT"));

    auto* sidebar = view->sidebar();
    const auto row = [&](int role) {
      for (int i = 0; i < sidebar->rowCount(); ++i) {
        const auto at = sidebar->index(i);
        if (sidebar->data(at, MailboxSidebarModel::MailboxKeyRole).toString() ==
            QString::fromStdString(inbox.storageKey()))
          return sidebar->data(at, role).toString();
      }
      return QStringLiteral("(no row)");
    };
    const auto activity = [&] { return model->activity()->mailChangeWaitMessage(); };
    const auto onServer = [&](const std::string& subject) {
      for (const auto& file : maildirFiles(dovecot->maildir(), ""))
        if (hasSubjectLine(file, subject)) return true;
      return false;
    };
    auto* reconciliation = services->mailOpReconciliation();
    QVERIFY(reconciliation);
    QueuedMailActions queued(*model, *services);
    QVERIFY(await(queued.actions.deleteMessages({deleting})));

    if (dovecot->layout() != tovrin_test::DovecotPeer::Layout::minimal) {
      QVERIFY2(waitUntil([&] { return !onServer("Message 72"); }), qPrintable(pendingOperations()));
      QVERIFY(await(reconciliation->drainMailOpQueue()));
      QCOMPARE(row(MailboxSidebarModel::ChangeWaitRole), QString());
      QCOMPARE(activity(), QString());
      QVERIFY(otherProgramStores(marked.uid, "-FLAGS.SILENT"));
      return;
    }
    const QString line = QStringLiteral("A delete waits: another mail program has marked messages there for deletion");
    QVERIFY2(waitUntil([&] { return row(MailboxSidebarModel::ChangeWaitRole) == line; }),
             qPrintable(row(MailboxSidebarModel::ChangeWaitRole) + "; " + pendingOperations()));
    QVERIFY(row(MailboxSidebarModel::ChangeWaitReasonRole)
                .startsWith(QStringLiteral("The message is still on the server: another mail program has marked")));
    QCOMPARE(activity(), QStringLiteral("A delete waits in Inbox"));
    QVERIFY(model->activity()->mailActivityLine().contains(activity()));
    QVERIFY(onServer("Message 72"));

    // Its next try, due as the time passing makes it: it waits on, and the row still says so.
    auto store = model->store();
    const auto makeDue = [&] {
      auto due = model->runOnCore([store, id = account] {
        for (const auto& op : store->fetchAllPendingMailOps(id).ops)
          store->markMailOpFailed(op.id, op.lastError.value_or(""), AppClock::now());
      });
      return await(due);
    };
    const auto triedAgain = [&] {
      // A pass asked for while another runs is dropped: asked again until one has run.
      return waitUntil([&] {
        if (reconciliation->processingMailOpQueue()) return false;
        return await(reconciliation->drainMailOpQueue()) && !reconciliation->processingMailOpQueue();
      });
    };
    QVERIFY(makeDue());
    QVERIFY(triedAgain());
    QCOMPARE(row(MailboxSidebarModel::ChangeWaitRole), line);
    QVERIFY(onServer("Message 72"));

    // The other program takes its mark back: the next try is done, and nothing says it waits.
    QVERIFY(otherProgramStores(marked.uid, "-FLAGS.SILENT"));
    QVERIFY(makeDue());
    QVERIFY2(waitUntil([&] {
               if (!row(MailboxSidebarModel::ChangeWaitRole).isEmpty()) triedAgain();
               return row(MailboxSidebarModel::ChangeWaitRole).isEmpty();
             }),
             qPrintable(pendingOperations()));
    QCOMPARE(activity(), QString());
    QVERIFY(model->activity()->mailActivityLine().isEmpty() ||
            !model->activity()->mailActivityLine().contains(QStringLiteral("waits")));
    QVERIFY(!onServer("Message 72"));
    QVERIFY(onServer("Message 71"));
    QVERIFY(!pendingOperations().contains(QStringLiteral("deleteMessage")));
  }

  void noCoreCallRanOnTheGuiThread() { QCOMPARE(gGuiThreadCoreCalls.load(), 0); }

 signals:
  void applicationBecameActive();
};

QTEST_MAIN(ApplicationServicesTest)
#include "application_services_test.moc"
