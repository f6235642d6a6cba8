#pragma once
// What account management needs from the layers built beside it, as small interfaces: the
// sync side (stopping an account's streaming and sync work, taking in a first page of mail,
// dropping the mail orchestrator after a rebuild) and the sign-in side (access tokens). The
// defaults do the least that is correct without them.

#include <QFuture>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/ids.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/message.hpp"

namespace tovrin_app {

class AccountProviderRegistry;
class AppModel;

class AccountWorkControl {
 public:
  virtual ~AccountWorkControl() = default;
  // Stops streaming and sync work of the account and finishes once none of it runs any more,
  // so its secrets and rows can go. GUI thread.
  virtual QFuture<void> stopAccountWork(const AccountID& accountId) = 0;
  // Every Exchange streaming coordinator stops (before the registry is refilled). GUI thread.
  virtual void stopEwsStreaming() = 0;
  // The registry was refilled: the mail orchestrator built on the old one is dropped. GUI thread.
  virtual void providersRebuilt(AccountProviderRegistry& registry) = 0;
  // Writes messages fetched outside the mail sync (a new account's first inbox page) in one
  // batch; the future fails when nothing could be written. The sync layer writes them its way:
  // the user's queued changes kept, the shown lists read again, the phishing checks queued.
  // Without it they go straight to the model's store. GUI thread.
  virtual QFuture<void> ingestMessages(AppModel& model, std::vector<Message> messages);
  // After the wizard's rebuild: a new mail orchestrator, its configuration, the launch plan with
  // the inbox first and the deferred folder roles. GUI thread.
  virtual QFuture<void> startAccountAfterWizard(const AccountID& accountId);
  // The user refresh of the selected account: its folders, then the folder shown or its inbox
  // (with a unified folder shown, every account's). GUI thread.
  virtual QFuture<void> refreshSelectedAccount();
  // Makes the mail orchestrator when there is none and gives it the accounts of now. GUI thread.
  virtual QFuture<void> reconfigureMailOrchestrator();
  // Whether a mail orchestrator exists now (none without the core's sync layer). GUI thread.
  virtual bool hasMailOrchestrator() const { return false; }
  // Deletes the account's mail older than its sync window through the core's mail sync
  // orchestrator; true once done, false when there is none (the caller prunes itself). A failed
  // prune fails the future. GUI thread.
  virtual QFuture<bool> pruneMailSyncWindowInCore(const AccountID& accountId);
};

// Without a sync layer: nothing runs that needs stopping, and the page goes straight to the store.
class StoreOnlyWorkControl final : public AccountWorkControl {
 public:
  QFuture<void> stopAccountWork(const AccountID&) override;
  void stopEwsStreaming() override {}
  void providersRebuilt(AccountProviderRegistry&) override {}
};

// Access tokens of OAuth accounts. Called on core threads; may block; throws on failure.
class AccountTokenSource {
 public:
  virtual ~AccountTokenSource() = default;
  virtual std::string ensureGmailAccessToken(const AccountID& accountId) = 0;
  virtual std::string ensureGraphAccessToken(const AccountID& accountId) = 0;
  // The mail-rules (mailbox settings) token of a Microsoft 365 account.
  virtual std::string ensureGraphMailboxRulesAccessToken(const AccountID& accountId) = 0;
  // The Exchange Online token of an Exchange account signed in with Microsoft, for the client
  // and tenant of its stored configuration.
  virtual std::string exchangeOnlineAccessToken(const AccountID& accountId, const std::string& oauthClientId,
                                                const std::string& azureTenant) = 0;
};

// Exchange autodiscover: the endpoints JSON of an account (email, ewsUrl, protocols, ...).
// Blocking, on the core pool; throws with a text beginning "Exchange autodiscover".
class ExchangeAutodiscover {
 public:
  virtual ~ExchangeAutodiscover() = default;
  virtual std::string discoverEndpointsJson(const std::string& email, const std::string& username,
                                            const std::string& password,
                                            const std::optional<std::string>& overrideDomain) = 0;
};

}  // namespace tovrin_app
