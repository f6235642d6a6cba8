/*
 * Builds the mail, calendar and contact orchestrator services for one SyncEnvironment, or returns
 * nothing when the core library is unavailable or no store path is set. Each service gets a
 * routing bridge of its own, which holds one secrets bridge per account and is tied to the
 * environment's execution queue. Account settings are read from the store while the bridges are
 * built, so later changes to them reach a service only when it is made again.
 */
#include "tovrin_app_sync/orchestrator_factory.hpp"

#include "tovrin_app/text.hpp"
#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {

// A blank or all-space address leaves "email" out rather than storing an empty one. For Exchange
// accounts a store that throws, or holds a config of another provider type, just leaves "ews" out,
// so one unreadable account does not stop the others from getting a bridge.
PreloadedBridgeCache preloadedBridgeCache(const Account& account, MailStore& store) {
  PreloadedBridgeCache cache;
  const auto email = text::trimmed(account.emailAddress);
  if (!email.empty()) cache.config["email"] = std::string(email);
  if (account.providerType != ProviderType::exchangeEws) return cache;
  try {
    auto ews = store.loadAccountConfig(account.id, "ews");
    if (ews && ews->providerType == ProviderType::exchangeEws) cache.config["ews"] = ews->configJSON;
  } catch (...) {
  }
  // The password is not kept here: the bridge reads it when it is asked for, and one the server
  // refused is not handed over again.
  return cache;
}

AccountSecretsBridges buildSecretsBridges(const SyncEnvironment& env) {
  AccountSecretsBridges bridges;
  for (const auto& account : env.accounts) {
    auto cache = preloadedBridgeCache(account, *env.store);
    // The secrets are moved but the config is copied, because setExchangeOnlineToken below still
    // needs it.
    auto bridge = std::make_shared<CoreAccountSecretsBridge>(account.id, env.store, env.ensureGmailAccessToken,
                                                             env.ensureGraphAccessToken, std::move(cache.secrets),
                                                             cache.config);
    bridge->setExchangeOnlineToken(env.exchangeOnlineAccessToken, cache.config);
    bridges[account.id] = std::move(bridge);
    if (auto debug = env.connectionDebug.find(account.id); debug != env.connectionDebug.end())
      bridges[account.id]->setConnectionDebug(debug->second);
  }
  return bridges;
}

namespace {

bool usable(const SyncEnvironment& env) { return TovrinCoreLibrary::isAvailable() && !env.storePath.empty(); }

// The store, if there is an account, and the queue are dereferenced on this path, so both must be
// set once usable() has said yes.
std::shared_ptr<CoreOrchestratorSecretsBridge> routingBridge(const SyncEnvironment& env) {
  return std::make_shared<CoreOrchestratorSecretsBridge>(buildSecretsBridges(env), *env.queue);
}

}  // namespace

std::optional<CoreMailSyncOrchestratorService> makeMailOrchestrator(const SyncEnvironment& env, QThreadPool& pool) {
  if (!usable(env)) return std::nullopt;
  return CoreMailSyncOrchestratorService(env.storePath, routingBridge(env), pool);
}

std::optional<CoreCalendarSyncOrchestratorService> makeCalendarOrchestrator(const SyncEnvironment& env,
                                                                            QThreadPool& pool) {
  if (!usable(env)) return std::nullopt;
  return CoreCalendarSyncOrchestratorService(env.storePath, routingBridge(env), pool);
}

std::optional<CoreContactSyncOrchestratorService> makeContactOrchestrator(const SyncEnvironment& env,
                                                                          QThreadPool& pool) {
  if (!usable(env)) return std::nullopt;
  return CoreContactSyncOrchestratorService(env.storePath, routingBridge(env), pool);
}

}  // namespace tovrin_app
