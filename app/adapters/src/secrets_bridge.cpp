/*
 * Answers the core's requests for one account: secrets, settings, log lines and Exchange posts. A
 * secret or setting comes first from the values preloaded at construction, then from a lookup that
 * maps the asked key to a token function or to an entry in the store. Token functions run on a
 * shared worker with a bounded wait, while store reads run on the calling thread. Stored passwords
 * also pass the LoginRefusals check before they are handed out. setExchangeOnlineToken has to run
 * before "ews_access" is asked for, because until then that key is read from the store.
 */
#include "tovrin_app_adapters/secrets_bridge.hpp"

#include <QUrl>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_adapters/bounded_worker.hpp"
#include "tovrin_app_adapters/login_refusals.hpp"
#include "tovrin_app_platform/keychain.hpp"
#include "tovrin_bindings/errors.hpp"

namespace tovrin_app {

using tovrin_bindings::EwsHttpBridgeError;

namespace {

// Only the presence of a value is logged, so the secret or setting itself stays out of the log. An
// optional holding an empty string still reads "found".
const char* foundText(const std::optional<std::string>& value) { return value ? "found" : "absent"; }

// Scheme, host, port and path only: a user name, password, query or fragment never reaches the log.
std::string loggableAddress(const std::string& address) {
  QUrl url(QString::fromStdString(std::string(text::trimmed(address))));
  // Text that does not parse, including an empty address, is replaced as a whole: its private
  // parts could not be told apart and removed.
  if (!url.isValid()) return "(unreadable address)";
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString().toStdString();
}

}  // namespace

// The store may be null: stored secrets and settings then read as absent, and preloaded values and
// token functions still work. The Exchange Online function is not set here.
CoreAccountSecretsBridge::CoreAccountSecretsBridge(AccountID accountId, std::shared_ptr<MailStore> store,
                                                   TokenFunction ensureGmailAccessToken,
                                                   TokenFunction ensureGraphAccessToken,
                                                   std::map<std::string, std::string> preloadedSecrets,
                                                   std::map<std::string, std::string> preloadedConfig, Limits limits)
    : accountId_(accountId),
      store_(std::move(store)),
      ensureGmailAccessToken_(std::move(ensureGmailAccessToken)),
      ensureGraphAccessToken_(std::move(ensureGraphAccessToken)),
      preloadedSecrets_(std::move(preloadedSecrets)),
      preloadedConfig_(std::move(preloadedConfig)),
      limits_(limits) {}

std::optional<ExchangeOnlineClient> exchangeOnlineClient(const std::string& ewsConfigJson) {
  // With exceptions turned off, malformed text gives a discarded value. That is not an object, so
  // it ends in the same nullopt as a JSON array or number.
  const auto json = nlohmann::json::parse(ewsConfigJson, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto client = json.find("oauthClientId");
  if (client == json.end() || !client->is_string() || text::trimmed(client->get<std::string>()).empty())
    return std::nullopt;
  // The tenant stays "common" unless the config holds a string under "azureTenant"; a number or
  // null there is ignored and does not fail the whole client.
  ExchangeOnlineClient out{client->get<std::string>(), "common"};
  if (const auto t = json.find("azureTenant"); t != json.end() && t->is_string()) out.tenant = t->get<std::string>();
  return out;
}

void CoreAccountSecretsBridge::setExchangeOnlineToken(ExchangeOnlineTokenFunction token,
                                                      const std::map<std::string, std::string>& config) {
  const auto ews = config.find("ews");
  // An empty function or a config without an "ews" entry leaves the current state as it was, as
  // does an entry without a usable client id below.
  if (!token || ews == config.end()) return;
  if (auto client = exchangeOnlineClient(ews->second))
    ensureExchangeOnlineAccessToken_ = [token = std::move(token), client = *client](const AccountID& id) {
      return token(id, client.clientId, client.tenant);
    };
}

std::optional<std::string> CoreAccountSecretsBridge::loadSecret(const std::string& key) {
  std::optional<std::string> value;
  // An empty preloaded entry counts as missing and goes on to the lookup. A filled one skips the
  // lookup and the refusal check alike.
  if (auto it = preloadedSecrets_.find(key); it != preloadedSecrets_.end() && !it->second.empty()) {
    value = it->second;  // typed by the person for this very check: tried as it is
  } else {
    try {
      value = lookupSecret(key);
    } catch (const KeychainError& e) {
      // A locked or unavailable keyring is not a missing password: the call fails with that
      // sentence (the core hands it on as the callback's reason) instead of reading as a refused
      // sign-in, and nothing stored is touched.
      const bool locked = e.kind() == KeychainError::Kind::locked;
      if (debug_.isEnabled())
        debug_.log("secrets", "Secret asked for", {{"key", key}, {"result", locked ? "locked" : "unavailable"}});
      // An exception thrown inside a handler is not caught by the handlers beside it, so catch
      // (...) below cannot turn this sentence into a missing secret.
      throw std::runtime_error(KeychainStore::sentenceFor(e));
    } catch (const ProviderError& e) {
      // A refusal with a sentence of its own (a permission the person never granted) reaches
      // them as that sentence, not as a missing sign-in.
      if (e.errorCase() == ProviderError::Case::serverRejected) throw;
      value.reset();
    } catch (...) {
      value.reset();  // the core reports the missing secret as an authentication failure
    }
    // This check stands after the try block on purpose: inside it, the refusal thrown below would
    // be swallowed by catch (...) and read as an absent password.
    if (value && !value->empty() && LoginRefusals::isPasswordKey(key)) {
      // The server refused this very password: it is not sent again until it changes or the
      // person saves it again.
      if (auto refused = LoginRefusals::refusal(accountId_, key, *value)) {
        if (debug_.isEnabled()) debug_.log("secrets", "Secret asked for", {{"key", key}, {"result", "refused"}});
        throw std::runtime_error(*refused);
      }
      // Reached only by a looked-up password without a current refusal. The key is the one asked
      // for, such as "imap_password", even when the value was stored under "imap".
      LoginRefusals::handed(accountId_, key, *value);
    }
  }
  if (debug_.isEnabled()) debug_.log("secrets", "Secret asked for", {{"key", key}, {"result", foundText(value)}});
  return value;
}

std::optional<std::string> CoreAccountSecretsBridge::loadConfig(const std::string& key) {
  std::optional<std::string> value;
  if (auto it = preloadedConfig_.find(key); it != preloadedConfig_.end() && !it->second.empty()) {
    value = it->second;
  } else {
    try {
      // Unlike in loadSecret, every failure here, a store error included, reads as an absent
      // setting and no reason reaches the caller.
      value = lookupConfig(key);
    } catch (...) {
      value.reset();
    }
  }
  if (debug_.isEnabled()) debug_.log("config", "Setting asked for", {{"key", key}, {"result", foundText(value)}});
  return value;
}

std::optional<std::string> CoreAccountSecretsBridge::token(const TokenFunction& function) {
  // An unset function gives no token, and no work is queued for it.
  if (!function) return std::nullopt;
  // On the token thread, so a refresh never runs on (or waits for) the calling core thread.
  return BoundedWorker::tokens().run([function, id = accountId_] { return function(id); }, limits_.tokenWait);
}

std::optional<std::string> CoreAccountSecretsBridge::storedSecret(const std::string& key) {
  if (!store_) return std::nullopt;
  return store_->loadAccountSecret(accountId_, key);
}

std::optional<std::string> CoreAccountSecretsBridge::lookupSecret(const std::string& key) {
  if (key == "gmail_access") return token(ensureGmailAccessToken_);
  if (key == "graph_access") return token(ensureGraphAccessToken_);
  // Without an Exchange Online function this key falls through to the last line and is read from
  // the store under its own name.
  if (key == "ews_access" && ensureExchangeOnlineAccessToken_) return token(ensureExchangeOnlineAccessToken_);
  if (key == "imap_password" || key == "imap") return storedSecret("imap");
  if (key == "eas_password" || key == "ews_password" || key == "ews_basic_password") {
    // The three Exchange password keys share one entry. When it is absent or empty, the "imap"
    // password serves instead, so an account with a single stored password can answer both
    // protocols.
    auto basic = storedSecret("ews_basic_password");
    if (basic && !basic->empty()) return basic;
    return storedSecret("imap");
  }
  return storedSecret(key);
}

std::optional<std::string> CoreAccountSecretsBridge::exchangeConfigJSON(const std::string& preferredKey) {
  if (preferredKey != "ews" && preferredKey != "eas" && preferredKey != "mapi") return std::nullopt;
  // The asked key is tried first, then the fixed order. For "mapi" with only "eas" filled, the
  // reads go mapi, ews, eas and stop there. Blank text counts as missing.
  for (const auto& candidate : {preferredKey, std::string("ews"), std::string("eas"), std::string("mapi")}) {
    auto config = store_->loadAccountConfig(accountId_, candidate);
    if (config && !text::trimmed(config->configJSON).empty()) return config->configJSON;
  }
  return std::nullopt;
}

std::optional<std::string> CoreAccountSecretsBridge::lookupConfig(const std::string& key) {
  // This test must stay ahead of exchangeConfigJSON, which uses store_ without a check of its own.
  if (!store_) return std::nullopt;
  if (auto exchange = exchangeConfigJSON(key)) return exchange;
  // The address comes from the account record, not from a stored config; an account that is not
  // listed gives nullopt.
  if (key == "email") {
    for (const auto& account : store_->listAccounts())
      if (account.id == accountId_) return account.emailAddress;
    return std::nullopt;
  }
  auto config = store_->loadAccountConfig(accountId_, key);
  if (!config) return std::nullopt;
  return config->configJSON;
}

void CoreAccountSecretsBridge::connectionLog(const std::string& channel, const std::string& line) {
  if (!debug_.isEnabled()) return;
  std::string name = channel;
  // The channel "ews" with the line "connected" is logged as "EWS connected". The unsigned char
  // parameter matters because toupper is undefined for negative char values.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  debug_.log(channel, name + " " + line);
}

std::string CoreAccountSecretsBridge::ewsHttpPost(const std::string& endpoint, const std::string& soapAction,
                                                  const std::string& envelopeXml, const std::string& authorization) {
  // With logging off, the post runs directly, without timing or building details.
  if (!debug_.isEnabled()) return performEwsHttpPost(endpoint, soapAction, envelopeXml, authorization, limits_.ews);
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [started] {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                started)
                              .count());
  };
  // The envelope and the authorization value are left out of the details. The same map is extended
  // later, so the answer or failure entry repeats the address and action.
  AccountConnectionDebug::Details details{{"address", loggableAddress(endpoint)}, {"action", soapAction}};
  debug_.log("ews", "Exchange request", details);
  try {
    std::string answer = performEwsHttpPost(endpoint, soapAction, envelopeXml, authorization, limits_.ews);
    details["milliseconds"] = elapsed();
    details["answerBytes"] = std::to_string(answer.size());
    debug_.log("ews", "Exchange answer", details);
    return answer;
  } catch (const EwsHttpBridgeError& e) {
    details["milliseconds"] = elapsed();
    details["failure"] = e.message();
    debug_.log("ews", "Exchange request failed", details);
    // The bare throw passes on the same exception, so the caller sees the same error whether
    // logging is on or off.
    throw;
  }
}

// Throws without reading its arguments, so the caller gets a RequestFailed error and not an empty
// answer that could pass for a reply.
tovrin_bindings::Bytes CoreAccountSecretsBridge::easHttpPost(const std::string&, const std::string&,
                                                             const tovrin_bindings::Bytes&) {
  throw EwsHttpBridgeError(EwsHttpBridgeError::Case::RequestFailed, "EAS HTTP is not available on this platform");
}

tovrin_bindings::BearerHttpBridgeResponse CoreAccountSecretsBridge::bearerHttpRequest(
    const std::string&, const std::string&, const std::string&, const std::optional<tovrin_bindings::Bytes>&,
    const std::string&, const std::optional<std::string>&) {
  throw EwsHttpBridgeError(EwsHttpBridgeError::Case::RequestFailed,
                           "Bearer HTTP bridge is not available on this platform");
}

}  // namespace tovrin_app
