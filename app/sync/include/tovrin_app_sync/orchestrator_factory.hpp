#pragma once
// Builds the per-account secrets bridges from the current accounts and opens the three
// orchestrator services over a routing bridge of them. Everything here reads the store, so it
// runs on a worker (the core pool), never on the GUI thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <map>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_sync/orchestrator_services.hpp"

namespace tovrin_app {

// What the bridges and services are made of: a copy taken on the GUI thread.
struct SyncEnvironment {
  std::shared_ptr<MailStore> store;
  std::string storePath;
  std::vector<Account> accounts;
  CoreAccountSecretsBridge::TokenFunction ensureGmailAccessToken;
  CoreAccountSecretsBridge::TokenFunction ensureGraphAccessToken;
  CoreAccountSecretsBridge::ExchangeOnlineTokenFunction exchangeOnlineAccessToken;
  OrchestratorExecutionQueue* queue = &OrchestratorExecutionQueue::shared();
  // Each account's verbose connection logger (none: disabled).
  std::map<AccountID, AccountConnectionDebug> connectionDebug;
};

struct PreloadedBridgeCache {
  std::map<std::string, std::string> secrets;
  std::map<std::string, std::string> config;
};
// "email" (trimmed, when not empty); for Exchange accounts the stored "ews" configuration. No
// secret: the bridge reads those when asked (and refuses a refused password). A failing read
// leaves the value out.
PreloadedBridgeCache preloadedBridgeCache(const Account& account, MailStore& store);

// One bridge per account (a later duplicate id replaces the earlier one).
AccountSecretsBridges buildSecretsBridges(const SyncEnvironment& env);

// None without the core library or without a database path; otherwise the opened service
// (the core's SyncBridgeError is thrown).
std::optional<CoreMailSyncOrchestratorService> makeMailOrchestrator(const SyncEnvironment& env, QThreadPool& pool);
std::optional<CoreCalendarSyncOrchestratorService> makeCalendarOrchestrator(const SyncEnvironment& env,
                                                                            QThreadPool& pool);
std::optional<CoreContactSyncOrchestratorService> makeContactOrchestrator(const SyncEnvironment& env,
                                                                          QThreadPool& pool);

}  // namespace tovrin_app
