// The out-of-office command service over a real registry: a Microsoft account's automatic
// replies read and written through the core's session against the HTTPS fixture server, the
// provider's failure passed on as it is, and the fixed refusals that come before any provider is
// asked (IMAP first, then an account without a provider, also after a rebuild without it).
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/user_text.hpp"
#include "tovrin_app_accounts/account_commands.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_test/ews_fixture.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "wait_bound.hpp"

using namespace tovrin_app;
using tovrin_test::Reply;

namespace {

Account accountOf(int n, ProviderType type) {
  Account a;
  a.id = AccountID(*Uuid::parse("0000000" + std::to_string(n) + "-0000-4000-8000-00000000000" + std::to_string(n)));
  a.providerType = type;
  a.emailAddress = "me" + std::to_string(n) + "@example.test";
  return a;
}

// Secrets live in a map under their key alone and the account is ignored, so two accounts saving
// the same key would share one entry. That is enough while a single account in a test stores a
// secret. The mutex is there because the store holding this object is also handed to jobs on the
// pool.
class MemorySecrets final : public AccountSecretStore {
 public:
  std::optional<std::string> load(const AccountID&, const std::string& key) override {
    std::lock_guard lock(mutex_);
    // A missing key gives nullopt, which stays distinct from a secret stored as an empty string.
    auto it = items_.find(key);
    return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void save(const AccountID&, const std::string& key, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    items_[key] = secret;
  }
  void remove(const AccountID&, const std::string& key) override {
    std::lock_guard lock(mutex_);
    items_.erase(key);
  }
  void removeAll(const AccountID&) override {}

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

// A finished future's result, and what its job did, were handed over from the pool's thread.
template <class T>
bool settle(QFuture<T>& future) {
  // Waiting this way keeps the test thread's event loop running. Past the bound it gives false, so
  // a stuck job fails the test instead of hanging it.
  const bool finished = QTest::qWaitFor([&] { return future.isFinished(); }, app_test::kWaitBound);
  if (finished) handover::received();
  return finished;
}

// What the person would read of the failure a finished future holds; "" when it succeeded.
template <class T>
QString failure(QFuture<T> future) {
  // A timeout yields a non-empty text, so it cannot pass for success where a caller compares with
  // an empty string. The future is taken by value, but copies share one state, so the caller can
  // still read the result from its own.
  if (!settle(future)) return QStringLiteral("unfinished");
  auto error = futures::failureOf(future);
  return error ? userText(error) : QString();
}

}  // namespace

// One pool and one HTTPS server serve all the slots, while each slot builds its own registry and
// command service. Requests from earlier slots may already be recorded, so the checks look at the
// latest request or at a difference in the count, never at an absolute number.
class OutOfOfficeCommandsTest : public QObject {
  Q_OBJECT

  QThreadPool pool_;
  std::unique_ptr<tovrin_test::HttpFixtureServer> server_;

 private slots:
  void initTestCase() {
    // Qt Test runs this slot before the others, so the environment is in place before a provider
    // is built. The server has to exist first because the CA file and the base URL both come from
    // it.
    server_ = std::make_unique<tovrin_test::HttpFixtureServer>();
    ::setenv("TOVRIN_CA_FILE", server_->ca_file().c_str(), 1);
    ::setenv("TOVRIN_BASE_URL_GRAPH", (server_->base_url() + "/v1.0").c_str(), 1);
  }

  void microsoftRepliesAreReadAndWrittenByTheAccountsProvider() {
    const Account graph = accountOf(1, ProviderType::microsoftGraph);
    // The same function serves both token arguments of the bridge, and its fixed string is what
    // the Authorization check further down expects after "Bearer ".
    auto token = [](const AccountID&) { return std::string("graph-token"); };
    auto bridge = std::make_shared<CoreAccountSecretsBridge>(graph.id, nullptr, token, token);
    AccountProviderSet set;
    // The captures are copies because a failed QVERIFY returns from the slot at once, and a job
    // still running then must not refer to the slot's locals.
    auto made = runOnPool(pool_, [graph, bridge] { return std::make_shared<CoreOutOfOfficeProvider>(graph, bridge); });
    QVERIFY(settle(made));
    set.outOfOffice[graph.id] = made.result();
    AccountProviderRegistry registry;
    registry.replaceContent(set);
    const OutOfOfficeCommandService commands(registry, pool_);
    QVERIFY(commands.supportsOutOfOffice(graph));
    QVERIFY(commands.supportsSeparateInternalExternalMessages(graph));

    // The base URL set at the start ends in /v1.0, yet this reply is registered under /beta, so
    // the fetch succeeds only if the provider changes the version part of the path for mailbox
    // settings.
    server_->on("GET", "/beta/me/mailboxSettings",
                Reply::json(R"({"automaticRepliesSetting":{"status":"alwaysEnabled","externalAudience":"all",)"
                            R"("internalReplyMessage":"Away","externalReplyMessage":"Away, back soon"}})"));
    auto fetched = commands.fetchOutOfOffice(graph);
    // Failure is checked before the result is read: a mismatch here leaves the slot and shows the
    // failure's text, whereas result() on a failed future would throw the stored exception.
    QCOMPARE(failure(fetched), QString());
    QVERIFY(fetched.result().isEnabled);
    QCOMPARE(fetched.result().internalMessage, std::string("Away"));
    QCOMPARE(fetched.result().externalMessage, std::string("Away, back soon"));
    QCOMPARE(server_->requests().back().header("Authorization"), std::optional<std::string>("Bearer graph-token"));

    server_->on("PATCH", "/beta/me/mailboxSettings", Reply::json("{}"));
    // Starting from the fetched settings changes the internal message alone; the enabled state and
    // the external message go back as they were read.
    OutOfOfficeSettings settings = fetched.result();
    settings.internalMessage = "Back on Monday";
    QCOMPARE(failure(commands.applyOutOfOffice(graph, settings)), QString());
    const auto patch = server_->requests().back();
    QCOMPARE(patch.method, std::string("PATCH"));
    QVERIFY2(patch.body.find("Back on Monday") != std::string::npos, patch.body.c_str());

    // The provider's own failure, word for word.
    server_->on("PATCH", "/beta/me/mailboxSettings", Reply::json(R"({"error":{"code":"ErrorAccessDenied"}})", 403));
    // This is the yardstick for the service: the same call made straight on the provider, against
    // the same 403 reply. Comparing the two texts pins no wording here, only that the service adds
    // and loses nothing.
    auto direct = runOnPool(pool_, [provider = set.outOfOffice[graph.id], settings] {
      provider->applyOutOfOffice(settings);
      return true;
    });
    const QString refused = failure(direct);
    // Without this check two calls that both succeeded would give two empty texts and compare as
    // equal.
    QVERIFY(!refused.isEmpty());
    QCOMPARE(failure(commands.applyOutOfOffice(graph, settings)), refused);

    // A rebuild without the account takes effect at the next call.
    const auto requests = server_->request_count();
    registry.replaceContent({});
    QVERIFY(!commands.supportsOutOfOffice(graph));
    QCOMPARE(failure(commands.fetchOutOfOffice(graph)), QString::fromUtf8(OutOfOfficeCommandService::kNotAvailable));
    // An unchanged count shows that the refusal was given without a request reaching the server.
    QCOMPARE(server_->request_count(), requests);
  }

  // An Exchange account gets its automatic replies from the provider rebuild like any other, and
  // reads and writes them over EWS (GetUserOofSettings, SetUserOofSettings) with its stored
  // server and password; an IMAP account beside it gets none.
  void exchangeRepliesAreReadAndWrittenOverEws() {
    // Locals are destroyed in reverse order, so declaring the directory first means it is removed
    // after the store that keeps its database in it.
    QTemporaryDir dir;
    const Account exchange = accountOf(5, ProviderType::exchangeEws);
    const Account imap = accountOf(6, ProviderType::imapSmtp);
    tovrin_test::EwsFixture ews(*server_);
    // One handler answers both operations, told apart by a substring of the action; whatever is
    // not a read gets the plain success of a write. The internal reply carries an escaped
    // ampersand, so the later comparison with "In Lisbon & back on Monday" also covers the
    // decoding.
    ews.set_other([](const std::string& action, const tovrin_test::RecordedRequest&) {
      if (action.find("GetUserOofSettings") != std::string::npos)
        return tovrin_test::EwsFixture::xml(tovrin_test::EwsFixture::soap(
            R"(<m:GetUserOofSettingsResponse><m:ResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode>)"
            R"(</m:ResponseMessage><t:OofSettings><t:OofState>Enabled</t:OofState><t:ExternalAudience>All</t:ExternalAudience>)"
            R"(<t:InternalReply><t:Message>In Lisbon &amp; back on Monday</t:Message></t:InternalReply>)"
            R"(<t:ExternalReply><t:Message>Away</t:Message></t:ExternalReply></t:OofSettings></m:GetUserOofSettingsResponse>)"));
      return tovrin_test::EwsFixture::xml(tovrin_test::EwsFixture::soap(
          R"(<m:SetUserOofSettingsResponse><m:ResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode>)"
          R"(</m:ResponseMessage></m:SetUserOofSettingsResponse>)"));
    });
    auto store = std::make_shared<CoreMailStore>(dir.filePath(QStringLiteral("tovrinmail.sqlite")).toStdString(),
                                                 std::make_shared<MemorySecrets>());
    // The database file is new, so the schema has to be set up before the first account is
    // written.
    store->migrate();
    for (const auto& a : {exchange, imap}) store->upsertAccount(a);
    // As the account set-up stores it.
    const nlohmann::json config{{"emailAddress", exchange.emailAddress},
                                {"endpoints", {{"ewsUrl", ews.endpoint()}, {"protocols", nlohmann::json::object()}}},
                                {"basicUsername", exchange.emailAddress}};
    // The EWS address comes from this stored JSON, not from the environment set in initTestCase,
    // and pointing it at the fixture's endpoint is what brings the requests to the local server.
    store->upsertAccountConfig(exchange.id, "ews", ProviderType::exchangeEws, config.dump());
    store->saveAccountSecret(exchange.id, "ews_basic_password", "pw");

    ProviderBuildContext context;
    context.accounts = {exchange, imap};
    context.store = store;
    auto built = runOnPool(pool_, [context] { return AccountProviderBootstrapService::buildProviders(context); });
    QVERIFY(settle(built));
    AccountProviderRegistry registry;
    registry.replaceContent(built.result());
    QVERIFY(registry.outOfOfficeProvider(exchange.id) != nullptr);
    QVERIFY(registry.outOfOfficeProvider(imap.id) == nullptr);
    const OutOfOfficeCommandService commands(registry, pool_);
    QVERIFY(commands.supportsOutOfOffice(exchange));

    auto fetched = commands.fetchOutOfOffice(exchange);
    QCOMPARE(failure(fetched), QString());
    QVERIFY(fetched.result().isEnabled);
    QCOMPARE(fetched.result().internalMessage, std::string("In Lisbon & back on Monday"));
    QCOMPARE(fetched.result().externalMessage, std::string("Away"));
    // The body is copied before the write below, after which the latest request is a different
    // one.
    const std::string asked = server_->requests().back().body;
    QVERIFY2(asked.find("GetUserOofSettingsRequest") != std::string::npos, asked.c_str());
    QVERIFY2(asked.find(exchange.emailAddress) != std::string::npos, asked.c_str());

    OutOfOfficeSettings settings = fetched.result();
    // The fixture's answers are fixed, so another fetch would still report Enabled. The write is
    // therefore judged by the request body, where false has to appear as Disabled.
    settings.isEnabled = false;
    settings.internalMessage = "Back <soon>";
    QCOMPARE(failure(commands.applyOutOfOffice(exchange, settings)), QString());
    const auto actions = ews.actions();
    // The emptiness test comes first because back() on an empty list is undefined.
    QVERIFY(!actions.empty() && actions.back().find("SetUserOofSettings") != std::string::npos);
    const std::string written = server_->requests().back().body;
    QVERIFY2(written.find("<t:OofState>Disabled</t:OofState>") != std::string::npos, written.c_str());
    // The text reaches the server escaped, never as markup of its own.
    QVERIFY2(written.find("Back &lt;soon&gt;") != std::string::npos, written.c_str());

    // The server's refusal comes back as the provider's failure.
    ews.set_other([](const std::string&, const tovrin_test::RecordedRequest&) {
      // The refusal is a SOAP fault sent with HTTP status 500, and it replaces the handler above
      // for reads and writes alike.
      return tovrin_test::EwsFixture::xml(tovrin_test::EwsFixture::fault("The mailbox is not available."), 500);
    });
    QVERIFY(!failure(commands.fetchOutOfOffice(exchange)).isEmpty());
  }

  // Which accounts offer them, and the refusals, none of which asks a provider: an IMAP account
  // is refused as IMAP even with a provider registered for it (one that would fail if called).
  void refusalsComeBeforeAnyProviderIsAsked() {
    const Account imap = accountOf(2, ProviderType::imapSmtp);
    const Account exchange = accountOf(3, ProviderType::exchangeEws);
    const Account gmail = accountOf(4, ProviderType::gmail);
    AccountProviderSet set;
    // IMAP and Gmail get a provider without a session and Exchange gets none. That separates the
    // two refusals: IMAP is turned away for its kind although a provider is there, Exchange
    // because nothing is registered for it, even though the same kind is supported in the test
    // above.
    set.outOfOffice[imap.id] = std::make_shared<CoreOutOfOfficeProvider>(imap.id, nullptr);
    set.outOfOffice[gmail.id] = std::make_shared<CoreOutOfOfficeProvider>(gmail.id, nullptr);
    AccountProviderRegistry registry;
    registry.replaceContent(set);
    const OutOfOfficeCommandService commands(registry, pool_);
    const QString imapOnly = QString::fromUtf8(OutOfOfficeCommandService::kImapOnly);
    const QString notAvailable = QString::fromUtf8(OutOfOfficeCommandService::kNotAvailable);
    struct Case {
      Account account;
      bool supported, separate;
      QString refusal;
    } cases[] = {{imap, false, false, imapOnly}, {exchange, false, false, notAvailable}, {gmail, true, false, {}}};
    for (const auto& c : cases) {
      QCOMPARE(commands.supportsOutOfOffice(c.account), c.supported);
      QCOMPARE(commands.supportsDeclineMeetingsDuringOutOfOffice(c.account), c.supported);
      QCOMPARE(commands.supportsSeparateInternalExternalMessages(c.account), c.separate);
      // Gmail stops here: its calls would not be refused and would reach the provider that has no
      // session.
      if (c.refusal.isEmpty()) continue;
      QCOMPARE(failure(commands.fetchOutOfOffice(c.account)), c.refusal);
      QCOMPARE(failure(commands.applyOutOfOffice(c.account, OutOfOfficeSettings{})), c.refusal);
    }
    // Only the opening words are compared, so the rest of each text can change freely. Exchange
    // gets its text with no provider registered, so the text does not depend on one.
    QVERIFY(commands.declineMeetingsDuringOutOfOfficeHelpText(gmail).startsWith(
        QStringLiteral("Uses a Google Calendar out-of-office block")));
    QVERIFY(commands.declineMeetingsDuringOutOfOfficeHelpText(exchange).startsWith(
        QStringLiteral("Incoming meeting requests are declined automatically.")));
  }
};

// The guiless main creates a QCoreApplication, which supplies the event loop that settle needs
// without requiring a display.
QTEST_GUILESS_MAIN(OutOfOfficeCommandsTest)
#include "out_of_office_commands_test.moc"
