#pragma once
// The application's answer to the core's callbacks for one account: secrets (refreshing Gmail
// and Graph access tokens), configuration values and the Exchange SOAP POST.
//
// The core calls these on the thread that is inside the core call (a core pool thread). No
// answer needs the GUI thread or another core pool thread: store reads run on the calling
// thread, keychain reads on the keychain's thread and token refresh on the token thread, each
// with a bounded wait, so a callback never deadlocks against a GUI thread that waits on the
// core. A lookup that fails or runs out of time answers "absent" (the core then reports an
// authentication failure), except a keyring that is locked or not available and a password the
// server refused (LoginRefusals): those fail the call with their sentence. The reason is not
// logged, and no secret ever reaches a log or an error text.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tovrin_app/account.hpp"
#include "tovrin_app/ids.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_adapters/ews_http.hpp"
#include "tovrin_bindings/callback.hpp"

namespace tovrin_app {

struct SecretsBridgeLimits {
  std::chrono::milliseconds tokenWait = std::chrono::seconds(60);
  EwsPostLimits ews;
};

// The OAuth client an Exchange account signed in with Microsoft keeps in its "ews" configuration
// (its tenant "common" when none is stored); none for a Basic account or an unreadable text.
struct ExchangeOnlineClient {
  std::string clientId;
  std::string tenant;
};
std::optional<ExchangeOnlineClient> exchangeOnlineClient(const std::string& ewsConfigJson);

class CoreAccountSecretsBridge final : public tovrin_bindings::AccountSecretsCallback {
 public:
  // Returns a current access token, refreshing it when needed; may wait; throws on failure.
  using TokenFunction = std::function<std::string(const AccountID&)>;

  using Limits = SecretsBridgeLimits;

  CoreAccountSecretsBridge(AccountID accountId, std::shared_ptr<MailStore> store, TokenFunction ensureGmailAccessToken,
                           TokenFunction ensureGraphAccessToken,
                           std::map<std::string, std::string> preloadedSecrets = {},
                           std::map<std::string, std::string> preloadedConfig = {}, Limits limits = {});

  std::optional<std::string> loadSecret(const std::string& key) override;
  std::optional<std::string> loadConfig(const std::string& key) override;
  std::string ewsHttpPost(const std::string& endpoint, const std::string& soapAction,
                          const std::string& envelopeXml, const std::string& authorization) override;
  tovrin_bindings::Bytes easHttpPost(const std::string& activeSyncUrl, const std::string& command,
                                     const tovrin_bindings::Bytes& wbxmlBody) override;
  tovrin_bindings::BearerHttpBridgeResponse bearerHttpRequest(const std::string& method, const std::string& url,
                                                              const std::string& bearerToken,
                                                              const std::optional<tovrin_bindings::Bytes>& body,
                                                              const std::string& contentType,
                                                              const std::optional<std::string>& prefer) override;

  // The core's IMAP and SMTP protocol lines go to the account's verbose connection log.
  bool connectionLogEnabled() override { return debug_.isEnabled(); }
  void connectionLog(const std::string& channel, const std::string& line) override;

  const AccountID& accountId() const { return accountId_; }
  // An Exchange account signed in with Microsoft: "ews_access" is a current Exchange Online
  // token from this, not the stored one (which expires). Set before the bridge reaches the core.
  // `token` takes the account, the client id and the tenant; nothing is set for other accounts.
  using ExchangeOnlineTokenFunction =
      std::function<std::string(const AccountID&, const std::string& clientId, const std::string& tenant)>;
  void setExchangeOnlineToken(ExchangeOnlineTokenFunction token, const std::map<std::string, std::string>& config);
  // The account's verbose connection log: which secrets and settings the core asked for (names
  // and whether one was found, never a value) and each Exchange request (address without user
  // or query, action, outcome, time). Set before the bridge is handed to the core.
  void setConnectionDebug(AccountConnectionDebug debug) { debug_ = std::move(debug); }

 private:
  std::optional<std::string> lookupSecret(const std::string& key);
  std::optional<std::string> lookupConfig(const std::string& key);
  std::optional<std::string> storedSecret(const std::string& key);
  std::optional<std::string> exchangeConfigJSON(const std::string& preferredKey);
  std::optional<std::string> token(const TokenFunction& function);

  AccountID accountId_;
  std::shared_ptr<MailStore> store_;
  TokenFunction ensureGmailAccessToken_;
  TokenFunction ensureGraphAccessToken_;
  TokenFunction ensureExchangeOnlineAccessToken_;
  std::map<std::string, std::string> preloadedSecrets_;
  std::map<std::string, std::string> preloadedConfig_;
  Limits limits_;
  AccountConnectionDebug debug_;
};

}  // namespace tovrin_app
