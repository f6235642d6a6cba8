// An Exchange account's streaming in the running application against a scripted Exchange endpoint
// on 127.0.0.1: the folder tree it finds restarts the stream on the folders as they are now; a
// new-mail notification syncs the inbox; a stream the server closes is opened again at once, one
// that fails after a pause, each old subscription ended before the next; once a stream has sent
// its heartbeat the account counts as streaming, and the poll planner hears that (and of a failed
// stream) at once; removing the account ends its streaming; a refused stream marks the account as
// needing its sign-in again.
#include <QtTest>

#include <atomic>

#include "test_application.hpp"
#include "tovrin_app_exchange/persisted_config.hpp"
#include "tovrin_app_mail/ews_streaming_control.hpp"
#include "tovrin_test/ews_fixture.hpp"
#include "tovrin_test/http_fixture.hpp"

using namespace tovrin_app;
using app_test::await;
using app_test::waitUntil;
using tovrin_test::EwsFixture;
using tovrin_test::RecordedRequest;
using tovrin_test::Reply;

namespace {

constexpr const char* kInboxId = "F-IN";

std::string message(const std::string& id, const std::string& subject) {
  return "<t:Message><t:ItemId Id=\"" + id + "\" ChangeKey=\"k-" + id + "\"/><t:Subject>" + subject +
         "</t:Subject><t:From><t:Mailbox><t:Name>Cy</t:Name><t:EmailAddress>cy@example.org</t:EmailAddress>"
         "</t:Mailbox></t:From><t:IsRead>false</t:IsRead></t:Message>";
}

bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

}  // namespace

class ExchangeStreamingTest : public QObject {
  Q_OBJECT

  std::unique_ptr<tovrin_test::HttpFixtureServer> server;
  std::unique_ptr<EwsFixture> ews;
  app_test::TestApplication app;
  // Set when the stream has told of the new message: from then on the inbox's changes carry it.
  std::atomic<bool> pushed{false};
  std::atomic<int> inboxStreams{0};
  // Every stream is refused as a wrong password would be.
  std::atomic<bool> refuseStreams{false};
  // An Exchange Online token valid until 2100 (an unsigned token with its expiry).
  const std::string exchangeOnlineToken =
      QByteArray(R"({"alg":"none"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
          .toStdString() +
      "." +
      QByteArray(R"({"exp":4102444800})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
          .toStdString() +
      ".sig";
  // The folder list also holds "Projects", with counts of its own on the server.
  std::atomic<bool> listProjects{false};
  // The inbox's counts as the server reports them with the folder list.
  std::atomic<int> inboxUnread{1};
  std::atomic<int> inboxTotal{1};

  // The mail side of the endpoint: one inbox holding "Status", and "Pushed" once announced.
  Reply mail(const std::string& action, const RecordedRequest& request) {
    if (action == "FindFolder")
      return EwsFixture::xml(EwsFixture::soap(
          "<m:FindFolderResponse><m:ResponseMessages><m:FindFolderResponseMessage ResponseClass=\"Success\">"
          "<m:ResponseCode>NoError</m:ResponseCode><m:RootFolder><t:Folders><t:Folder><t:FolderId Id=\"" +
          std::string(kInboxId) +
          "\" ChangeKey=\"k\"/><t:FolderClass>IPF.Note</t:FolderClass><t:DisplayName>Inbox</t:DisplayName>"
          "<t:TotalCount>" + std::to_string(inboxTotal) + "</t:TotalCount><t:UnreadCount>" +
          std::to_string(inboxUnread) + "</t:UnreadCount></t:Folder>" +
          std::string(listProjects ? "<t:Folder><t:FolderId Id=\"F-PR\" ChangeKey=\"k\"/><t:FolderClass>IPF.Note"
                                     "</t:FolderClass><t:DisplayName>Projects</t:DisplayName><t:TotalCount>5"
                                     "</t:TotalCount><t:UnreadCount>2</t:UnreadCount></t:Folder>"
                                   : "") +
          "</t:Folders></m:RootFolder></m:FindFolderResponseMessage></m:ResponseMessages></m:FindFolderResponse>"));
    if (action == "SyncFolderHierarchy") {
      // The first answer finds the inbox; later ones report no change.
      const bool first = !has(request.body, "<m:SyncState>");
      return EwsFixture::xml(EwsFixture::soap(
          std::string("<m:SyncState>H1</m:SyncState><m:IncludesLastFolderInRange>true</m:IncludesLastFolderInRange>"
                      "<m:Changes>") +
          (first ? "<t:Create><t:Folder><t:FolderId Id=\"" + std::string(kInboxId) +
                       "\" ChangeKey=\"k\"/><t:FolderClass>IPF.Note</t:FolderClass><t:DisplayName>Inbox"
                       "</t:DisplayName></t:Folder></t:Create>"
                 : std::string()) +
          "</m:Changes>"));
    }
    if (action == "SyncFolderItems") {
      std::string changes;
      std::string state = "S1";
      if (!has(request.body, "<m:SyncState>")) {
        changes = "<t:Create>" + message("A", "Status") + "</t:Create>";
      } else if (pushed && has(request.body, "<m:SyncState>S1</m:SyncState>")) {
        changes = "<t:Create>" + message("C", "Pushed") + "</t:Create>";
        state = "S2";
      } else if (has(request.body, "<m:SyncState>S2</m:SyncState>")) {
        state = "S2";
      }
      return EwsFixture::xml(EwsFixture::soap("<m:SyncState>" + state +
                                              "</m:SyncState><m:IncludesLastItemInRange>true"
                                              "</m:IncludesLastItemInRange><m:Changes>" +
                                              changes + "</m:Changes>"));
    }
    if (action == "FindItem")
      return EwsFixture::xml(EwsFixture::soap(
          std::string("<m:RootFolder IncludesLastItemInRange=\"true\"><t:Items><t:Message><t:ItemId Id=\"A\"/>"
                      "</t:Message>") +
          (pushed ? "<t:Message><t:ItemId Id=\"C\"/></t:Message>" : "") + "</t:Items></m:RootFolder>"));
    if (action == "GetItem") {
      const bool c = has(request.body, "Id=\"C\"");
      return EwsFixture::xml(EwsFixture::soap(std::string("<m:Items><t:Message><t:ItemId Id=\"") + (c ? "C" : "A") +
                                              "\" ChangeKey=\"x\"/><t:Subject>" + (c ? "Pushed" : "Status") +
                                              "</t:Subject><t:Body BodyType=\"Text\">Body</t:Body></t:Message>"
                                              "</m:Items>"));
    }
    return Reply::text("not scripted: " + action, 404);
  }

  // Streams of the first subscription (before the folders are known) stay open with a heartbeat.
  // On the inbox itself: the first tells of new mail and closes, the second fails, the third
  // stays open.
  Reply stream(const std::string& subscription) {
    if (refuseStreams) return Reply::text("unauthorized", 401);
    const auto bodies = ews->subscribe_bodies();
    const std::size_t k = std::stoul(subscription.substr(3));
    const bool onInbox = k >= 1 && k <= bodies.size() &&
                         has(bodies[k - 1], "<t:FolderId Id=\"" + std::string(kInboxId) + "\"/>");
    Reply held = EwsFixture::xml(EwsFixture::heartbeat());
    held.hold_open = true;
    if (!onInbox) return held;
    switch (++inboxStreams) {
      case 1:
        pushed = true;
        return EwsFixture::xml(EwsFixture::heartbeat() +
                               EwsFixture::notification(EwsFixture::event("NewMailEvent", kInboxId, "C")) +
                               EwsFixture::closed());
      case 2:
        return Reply::text("unavailable", 503);
      default:
        return held;
    }
  }

  std::vector<std::string> storedSubjects(const MailboxID& mailbox) {
    auto store = app.model->store();
    auto read = app.model->runOnCore([store, mailbox] {
      std::vector<std::string> subjects;
      for (const auto& m : store->listMessagesForDisplay(mailbox)) subjects.push_back(m.subject);
      return subjects;
    });
    return await(read) ? read.result() : std::vector<std::string>{};
  }
  // How often the application sent this action (the event loop keeps turning meanwhile).
  long sent(const std::string& action) {
    const auto actions = ews->actions();
    return std::count(actions.begin(), actions.end(), action);
  }
  // What the endpoint received, for failure messages.
  QByteArray trail() {
    std::string out;
    for (const auto& a : ews->actions()) out += a + " ";
    return QByteArray::fromStdString(out);
  }
  // The account stored with its endpoint settings and password, as Exchange setup leaves it.
  bool storeAccount(const Account& account, const std::string& password) {
    ExchangeEwsPersistedConfig config;
    config.emailAddress = account.emailAddress;
    config.endpoints.email = account.emailAddress;
    config.endpoints.ewsUrl = ews->endpoint();
    auto store = app.model->store();
    return await(app.model->runOnCore([store, account, password, json = encodeEwsConfig(config)] {
      store->upsertAccount(account);
      store->upsertAccountConfig(account.id, ExchangeEwsStorage::accountConfigKey, ProviderType::exchangeEws, json);
      store->saveAccountSecret(account.id, ExchangeEwsStorage::basicPasswordSecretKey, password);
    }));
  }
  bool streaming(const AccountID& id) {
    const auto active = app.services->streaming().streamingActiveAccountIds();
    return std::find(active.begin(), active.end(), id) != active.end();
  }

 private slots:
  void initTestCase() {
    server = std::make_unique<tovrin_test::HttpFixtureServer>();
    ews = std::make_unique<EwsFixture>(*server, kInboxId);
    ews->set_other([this](const std::string& action, const RecordedRequest& r) { return mail(action, r); });
    ews->set_stream([this](int, const std::string& subscription) { return stream(subscription); });
    qputenv("TOVRIN_CA_FILE", QByteArray::fromStdString(server->ca_file()));
    app.preferences->setValue(QStringLiteral("TovrinMail.logMinimumLevel"), QStringLiteral("warning"));
    // Microsoft's sign-in service is played by the same server.
    app.preferences->setValue(QStringLiteral("signin/microsoftAuthority"), QString::fromStdString(server->base_url()));
    app.preferences->setValue(QStringLiteral("signin/exchangeOnlineResource"), QStringLiteral("https://outlook.example.test"));
    server->on("POST", "/contoso.test/oauth2/v2.0/token",
               Reply::json(R"({"access_token":")" + exchangeOnlineToken + R"(","refresh_token":"refresh-2"})"));
    // No background polling: only streaming syncs the inbox here.
    ApplicationServicesOptions wiring;
    wiring.startLoops = false;
    QVERIFY(app.start(nullptr, wiring));
  }

  void cleanupTestCase() {
    app.stop();
    ews.reset();
    server.reset();  // ends the streams still held open
  }

  void streamRestartsReconnectsAndSyncsTheInbox() {
    Account account = sync_test::account(7, ProviderType::exchangeEws);
    QVERIFY(storeAccount(account, "pw"));
    QVERIFY(await(app.accounts->finishNewAccountSelection(account.id, true)));
    // No folders known yet: the stream listens to the well-known ones.
    QVERIFY(waitUntil([&] { return sent("GetStreamingEvents") >= 1; }));
    QVERIFY(has(ews->subscribe_bodies().front(), "<t:DistinguishedFolderId Id=\"inbox\"/>"));
    QVERIFY2(waitUntil([&] { return streaming(account.id); }), trail().constData());
    // The planner hears of the stream at once: with every unified Exchange account streaming, its
    // background ticks stand down without waiting for another reason to configure it.
    const auto ticksStandDown = [&] {
      auto mail = app.services->sync().mailOrchestrator();
      if (!mail) return false;
      auto tick = mail->planBackgroundTick();  // plans with what the planner was told last
      return await(tick) && tick.result().skippedReason == std::optional<std::string>("all unified EWS accounts streaming");
    };
    QVERIFY(waitUntil(ticksStandDown));
    // A stream that fails: polling takes over at once.
    app.services->streaming().streamFailed(account.id);
    QVERIFY(waitUntil([&] { return !ticksStandDown(); }));
    app.services->streaming().heartbeatReceived(account.id);
    QVERIFY(waitUntil(ticksStandDown));

    // The account's sync finds its folder tree: the stream starts over on the inbox itself.
    QVERIFY(await(app.services->syncAccount(account.id)));
    const MailboxID inbox(account.id, std::string("ewsfid:") + kInboxId);
    QVERIFY(!storedSubjects(inbox).empty());

    // The notification syncs the inbox; the closed stream and the failed one are opened again.
    QVERIFY2(waitUntil([&] { return storedSubjects(inbox).size() == 2; }),
             qPrintable(QString::number(inboxStreams.load()) + " " + QString::fromLatin1(trail())));
    QVERIFY(waitUntil([&] { return inboxStreams >= 3 && streaming(account.id); }));
    const auto subjects = storedSubjects(inbox);
    QVERIFY(std::find(subjects.begin(), subjects.end(), "Pushed") != subjects.end());
    // Every subscription but the open one was ended (the last end may still be on its way).
    const int made = ews->subscribes();
    QVERIFY(made >= 4);
    const auto allEndedBut = [&](int open) {
      const auto ended = ews->unsubscribed();
      for (int k = 1; k < open; ++k)
        if (std::find(ended.begin(), ended.end(), "SUB" + std::to_string(k)) == ended.end()) return false;
      return true;
    };
    QVERIFY2(waitUntil([&] { return allEndedBut(ews->subscribes()); }), trail().constData());

    QVERIFY(await(app.accounts->deleteAccountCompletely(account.id)));
    QVERIFY(waitUntil([&] { return !app.services->streaming().hasCoordinator(account.id); }));
    QVERIFY(!streaming(account.id));
  }

  // A stream refused with 401 stops (a retried password could lock the account) and the account
  // shows it needs signing in again; removing the account clears that.
  void aRefusedStreamMarksTheAccountForSigningInAgain() {
    refuseStreams = true;
    Account account = sync_test::account(8, ProviderType::exchangeEws);
    QVERIFY(storeAccount(account, "wrong"));
    QVERIFY(!app.accounts->signInNeeded(account.id));
    QVERIFY(await(app.accounts->finishNewAccountSelection(account.id, true)));
    QVERIFY2(waitUntil([&] { return app.accounts->signInNeeded(account.id); }), trail().constData());
    QVERIFY(!streaming(account.id));
    refuseStreams = false;
    QVERIFY(await(app.accounts->deleteAccountCompletely(account.id)));
    QVERIFY(!app.accounts->signInNeeded(account.id));
  }

  // A folder refresh applies the counts the server reports for the folders it found, then counts
  // them from the store, as every Exchange folder is (here after the store changed with no
  // recount published).
  void aFolderRefreshAppliesTheServersCountsThenTheStoredOnes() {
    Account account = sync_test::account(9, ProviderType::exchangeEws);
    QVERIFY(storeAccount(account, "pw"));
    auto store = app.model->store();
    // The server counts more than this computer stores: the stored count is shown.
    inboxUnread = 3;
    inboxTotal = 7;
    QVERIFY(await(app.accounts->finishNewAccountSelection(account.id, true)));
    QVERIFY(await(app.services->syncAccount(account.id)));
    const MailboxID inbox(account.id, std::string("ewsfid:") + kInboxId);
    const auto shown = [&](const std::string& providerId) -> std::optional<Mailbox> {
      const auto& all = app.model->mailboxesByAccount();
      if (auto it = all.find(account.id); it != all.end())
        for (const auto& m : it->second)
          if (m.providerMailboxId == providerId) return m;
      return std::nullopt;
    };
    const auto stored = [&] {
      auto counted = app.model->runOnCore([store, inbox] { return store->messageCounts(inbox, std::nullopt); });
      return await(counted) ? counted.result() : MessageCounts{-1, -1};
    };
    const auto before = stored();
    QVERIFY(before.total >= 1 && before.unread >= 1);
    QVERIFY(waitUntil([&] {
      const auto m = shown(inbox.providerMailboxId);
      return m && m->unreadCount == before.unread && m->totalCount == before.total;
    }));

    // Read elsewhere: the store learns it with nothing recounted, and the server reports it.
    QVERIFY(await(app.model->runOnCore([store, inbox] {
      auto messages = store->listMessages(inbox);
      for (auto& m : messages) m.flags.insert(MessageFlag::read);
      store->upsertMessages(messages);
    })));
    inboxUnread = 0;
    inboxTotal = int(before.total);
    listProjects = true;
    QVERIFY(await(app.services->sync().runFolderRefresh(account.id)));
    QVERIFY2(waitUntil([&] { return shown(inbox.providerMailboxId)->unreadCount == 0; }),
             qPrintable(QString::number(shown(inbox.providerMailboxId)->unreadCount)));
    QCOMPARE(shown(inbox.providerMailboxId)->totalCount, before.total);
    // A folder found now, with nothing of it stored: its count is the store's.
    QVERIFY(waitUntil([&] {
      const auto m = shown("ewsfid:F-PR");
      return m && m->totalCount == 0 && m->unreadCount == 0;
    }));
    listProjects = false;
    inboxUnread = 1;
    inboxTotal = 1;
    QVERIFY(await(app.accounts->deleteAccountCompletely(account.id)));
  }

  // An account signed in with Microsoft streams and syncs with a current Exchange Online token of
  // its own client and tenant, renewed from its refresh token, never with the stored one that
  // has run out.
  void anAccountSignedInWithMicrosoftUsesACurrentExchangeOnlineToken() {
    Account account = sync_test::account(11, ProviderType::exchangeEws);
    account.authType = AuthType::oauthPkce;
    ExchangeEwsPersistedConfig config;
    config.emailAddress = account.emailAddress;
    config.endpoints.email = account.emailAddress;
    config.endpoints.ewsUrl = ews->endpoint();
    config.oauthClientId = "client-9";
    config.azureTenant = "contoso.test";
    auto store = app.model->store();
    QVERIFY(await(app.model->runOnCore([store, account, json = encodeEwsConfig(config)] {
      store->upsertAccount(account);
      store->upsertAccountConfig(account.id, ExchangeEwsStorage::accountConfigKey, ProviderType::exchangeEws, json);
      store->saveAccountSecret(account.id, ExchangeEwsStorage::refreshTokenSecretKey, "refresh-1");
      store->saveAccountSecret(account.id, ExchangeEwsStorage::accessTokenSecretKey, "run-out");
    })));
    QVERIFY(await(app.accounts->finishNewAccountSelection(account.id, true)));
    QVERIFY(await(app.services->syncAccount(account.id)));
    const std::string bearer = "Bearer " + exchangeOnlineToken;
    const auto carried = [&](const std::string& action) {
      for (const auto& r : server->requests())
        if (EwsFixture::action_of(r) == action && r.header("Authorization") == bearer) return true;
      return false;
    };
    QVERIFY2(waitUntil([&] { return carried("Subscribe"); }), trail().constData());
    QVERIFY2(carried("SyncFolderItems"), trail().constData());
    for (const auto& r : server->requests())
      QVERIFY(r.header("Authorization") != std::optional<std::string>("Bearer run-out"));
    std::vector<std::string> tokenRequests;
    for (const auto& r : server->requests())
      if (r.path == "/contoso.test/oauth2/v2.0/token") tokenRequests.push_back(r.body);
    QVERIFY(!tokenRequests.empty());
    QVERIFY(has(tokenRequests.front(), "client_id=client-9"));
    QVERIFY(has(tokenRequests.front(), "refresh_token=refresh-1"));
    QVERIFY(has(tokenRequests.front(), "EWS.AccessAsUser.All"));
    QVERIFY(await(app.accounts->deleteAccountCompletely(account.id)));
  }
};

QTEST_GUILESS_MAIN(ExchangeStreamingTest)
#include "exchange_streaming_test.moc"
