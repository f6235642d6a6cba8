#pragma once
// The application as main() builds it, on a temporary profile: the model over a real store file
// with in-memory secrets, account management and the services. A test starts it, and may stop it
// and start it again on the same profile. Also the waits the application's tests share.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wait_until.hpp"
#include "sync_test_support.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_application/application_services.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/smtp_sink.hpp"

namespace app_test {

using namespace tovrin_app;


// One PEM file trusting every given CA file.
inline void writeTrustFile(const std::string& path, const std::vector<std::string>& caFiles) {
  std::ofstream out(path);
  for (const auto& file : caFiles) out << std::ifstream(file).rdbuf() << "\n";
}

struct TestApplication {
  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences =
      std::make_unique<Preferences>(dir.filePath(QStringLiteral("config/TovrinMail.json")));
  std::shared_ptr<sync_test::MemorySecrets> secrets = std::make_shared<sync_test::MemorySecrets>();
  // Set before start: the account secrets live there (the desktop's keyring) instead.
  std::shared_ptr<AccountSecretStore> secretStore;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<AccountsService> accounts;
  std::unique_ptr<ApplicationServices> services;

  ~TestApplication() { stop(); }

  // Makes the model (`network` null: the system's), account management and the services
  // (`wiring` with the in-memory secrets added), calls `beforeStart`, then runs start-up to its
  // end. False when start-up did not finish.
  bool start(NetworkReachability* network = nullptr, ApplicationServicesOptions wiring = {},
             const std::function<void()>& beforeStart = {}) {
    AppModelOptions options;
    options.databasePath = dir.filePath(QStringLiteral("tovrinmail.sqlite"));
    std::shared_ptr<AccountSecretStore> kept = secretStore ? secretStore : secrets;
    options.openStore = [s = kept](const std::string& path) { return std::make_shared<CoreMailStore>(path, s); };
    options.preferences = preferences.get();
    if (network) options.network = network;
    model = std::make_unique<AppModel>(options);
    accounts = std::make_unique<AccountsService>(*model);
    wiring.secrets = kept;
    services = std::make_unique<ApplicationServices>(*model, *accounts, wiring);
    if (beforeStart) beforeStart();
    QSignalSpy started(model.get(), &AppModel::bootstrapFinished);
    model->start();
    return waitUntil([&] { return started.count() > 0; }) && services->sending() && services->phishing();
  }

  void stop() {
    if (services) services->close();
    services.reset();
    accounts.reset();
    model.reset();
  }

  // An IMAP account on Dovecot, sending through the sink, added the wizard's way (the server
  // checked, the account stored, its first run through sync). Nothing when adding failed.
  std::optional<AccountID> addImapAccount(const tovrin_test::DovecotPeer& dovecot, const tovrin_test::SmtpSink& sink,
                                         const QString& address = QStringLiteral("tester@example.test")) {
    ImapConnectionConfig imap;
    imap.hostname = dovecot.host();
    imap.port = dovecot.tls_port();
    imap.username = dovecot.user();
    imap.password = dovecot.password();
    SmtpConnectionConfig smtp = imap;
    smtp.hostname = sink.host();
    smtp.port = sink.tls_port();
    auto added = accounts->addImapAccount(QStringLiteral("Work"), address, imap, smtp, true);
    if (!await(added) || !added.result()) return std::nullopt;
    if (!await(accounts->bootstrapAccountAfterWizard(*added.result()))) return std::nullopt;
    return added.result();
  }

  // A Google account signed in before (its OAuth record, a refresh token and the access token
  // given, current until 2064), stored and made the selected account with its providers. False
  // when that did not finish.
  bool addSignedInGmailAccount(const Account& gmail, const std::string& accessToken) {
    auto store = model->store();
    if (!await(model->runOnCore([store, gmail, accessToken] {
          store->upsertAccount(gmail);
          store->upsertAccountConfig(gmail.id, "gmail_oauth", ProviderType::gmail,
                                     R"({"clientId":"client","googleMailAudience":"consumer"})");
          store->saveAccountSecret(gmail.id, "gmail_refresh", "refresh");
          store->saveAccountSecret(gmail.id, "gmail_access", accessToken);
          store->saveAccountSecret(gmail.id, "gmail_access_expires", "2000000000");
        })))
      return false;
    return await(accounts->finishNewAccountSelection(gmail.id, false, true));
  }

  // The account's folder the server names `providerMailboxId`, once the folders are listed again
  // and a background poll of it went through; nothing when it was not listed or the poll failed
  // (with `problem` saying which).
  std::optional<MailboxID> listedAndPolled(const AccountID& account, const std::string& providerMailboxId,
                                           QString& problem) {
    auto& sync = services->sync();
    if (!await(sync.refreshMailboxes(account))) {
      problem = QStringLiteral("the folders were not listed");
      return std::nullopt;
    }
    std::optional<MailboxID> box;
    for (const auto& m : sync.mailboxes(account))
      if (m.providerMailboxId == providerMailboxId) box = m.id;
    if (!box) {
      problem = QStringLiteral("the folder was not listed");
      return std::nullopt;
    }
    auto polled = sync.runMailboxRefreshReporting(account, *box, "backgroundPoll");
    if (!await(polled) || polled.result()) {
      problem = polled.resultCount() > 0 ? polled.result().value_or(QString()) : QStringLiteral("the poll did not end");
      return std::nullopt;
    }
    return box;
  }

  std::optional<Mailbox> folder(const AccountID& account, MailboxRole role) const {
    const auto& all = model->mailboxesByAccount();
    auto it = all.find(account);
    if (it == all.end()) return std::nullopt;
    for (const auto& m : it->second)
      if (m.role == role) return m;
    return std::nullopt;
  }
};

}  // namespace app_test
