/*
 * Wraps the core's JSON-speaking orchestrators and sync session in typed, future-returning
 * services. Configuring and planning run on the thread pool, whereas executing work for an account
 * runs on the bridge's queue under that account's id, which is how the secrets bridge knows whose
 * secrets to give. Tasks hold shared pointers or copies of what they use, so they do not depend on
 * the service that started them. CoreSyncProvider does the same for one account's folders and mail
 * operations, and passes the changes a queue pass reports to its handlers.
 */
#include "tovrin_app_sync/orchestrator_services.hpp"

#include <nlohmann/json.hpp>

#include "tovrin_app/json.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/folder_rules.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_adapters/store_codec.hpp"
#include "tovrin_app_model/core_pool.hpp"

namespace tovrin_app {

using tovrin_bindings::CoreMailSyncOrchestratorProtocol;

// ---- mail

CoreMailSyncOrchestratorService::CoreMailSyncOrchestratorService(
    const std::string& storePath, std::shared_ptr<CoreOrchestratorSecretsBridge> bridge, QThreadPool& pool)
    : CoreMailSyncOrchestratorService(
          std::make_shared<tovrin_bindings::CoreMailSyncOrchestrator>(storePath, bridge), bridge, pool) {}

// The constructor above delegates here after making the core orchestrator with the same bridge
// that is kept in bridge_. Both must share one bridge, since executeWorkItem runs on its queue and
// the core asks it for secrets during that run. The pool is held by pointer and must outlive the
// service.
CoreMailSyncOrchestratorService::CoreMailSyncOrchestratorService(
    std::shared_ptr<CoreMailSyncOrchestratorProtocol> orchestrator,
    std::shared_ptr<CoreOrchestratorSecretsBridge> bridge, QThreadPool& pool)
    : orchestrator_(std::move(orchestrator)), bridge_(std::move(bridge)), pool_(&pool) {}

// Encodes on the calling thread, so the task owns a finished string and never touches the snapshot
// reference. An encoding error is not thrown at the caller: it is delivered by the returned
// future, like an error of the core itself.
QFuture<void> CoreMailSyncOrchestratorService::configure(const OrchestratorConfigureSnapshot& snapshot) {
  std::string json;
  try {
    json = encodeConfigureSnapshot(snapshot);
  } catch (...) {
    // The exception is captured here, while the handler is still active, and thrown again inside
    // the task.
    return runOnPool(*pool_, [error = std::current_exception()] { std::rethrow_exception(error); });
  }
  return runOnPool(*pool_, [o = orchestrator_, json = std::move(json)] { o->configureJson(json); });
}

// Common path of the plan methods: the core call and the decoding of its answer happen in one pool
// task, so a failure of either ends up in the same future. The call must own its arguments,
// because it runs after the plan method has returned.
QFuture<SyncTickResult> CoreMailSyncOrchestratorService::plan(
    std::function<std::string(const CoreMailSyncOrchestratorProtocol&)> call) {
  return runOnPool(*pool_, [o = orchestrator_, call = std::move(call)] { return decodeTickResult(call(*o)); });
}

QFuture<SyncTickResult> CoreMailSyncOrchestratorService::planLaunchSync(bool deferNonInbox) {
  return plan([deferNonInbox](const auto& o) { return o.planLaunchSyncJson(deferNonInbox); });
}

QFuture<SyncTickResult> CoreMailSyncOrchestratorService::planLaunchMessageSync(bool deferNonInbox) {
  return plan([deferNonInbox](const auto& o) { return o.planLaunchMessageSyncJson(deferNonInbox); });
}

QFuture<SyncTickResult> CoreMailSyncOrchestratorService::planUserRefresh() {
  return plan([](const auto& o) { return o.planUserRefreshJson(); });
}

QFuture<SyncTickResult> CoreMailSyncOrchestratorService::planUserRefreshMessageSync() {
  return plan([](const auto& o) { return o.planUserRefreshMessageSyncJson(); });
}

QFuture<SyncTickResult> CoreMailSyncOrchestratorService::planBackgroundTick() {
  return plan([](const auto& o) { return o.planBackgroundTickJson(); });
}

// Both ids are captured by value and turned into text inside the task.
QFuture<SyncTickResult> CoreMailSyncOrchestratorService::planPushNotification(const AccountID& accountId,
                                                                             const MailboxID& mailboxId) {
  return plan([accountId, mailboxId](const auto& o) {
    return o.planPushNotificationJson(accountId.uuidString(), toJson(mailboxId));
  });
}

// The roles are encoded inside the task, so an encoding error reaches the future without the catch
// that configure needs.
QFuture<SyncTickResult> CoreMailSyncOrchestratorService::planDeferredRolesSync(const std::vector<MailboxRole>& roles) {
  return plan([roles](const auto& o) { return o.planDeferredRolesSyncJson(encodeRoles(roles)); });
}

QFuture<void> CoreMailSyncOrchestratorService::recordUserActivity() {
  return runOnPool(*pool_, [o = orchestrator_] { o->recordUserActivity(); });
}

QFuture<void> CoreMailSyncOrchestratorService::pruneMailSyncWindow(const AccountID& accountId) {
  return runOnPool(*pool_, [o = orchestrator_, id = accountId.uuidString()] { o->pruneMailSyncWindowJson(id); });
}

// Uses the queue and not the pool: run() is given the account id, and during the run the bridge
// resolves the active account to find its secrets. Started on the pool, the core's requests would
// not be tied to this account. The answer is read together with the item's mailbox id by the
// shared answers object, which the task keeps alive.
QFuture<ExecuteWorkResult> CoreMailSyncOrchestratorService::executeWorkItem(const SyncWorkItem& item,
                                                                           const AccountID& accountId) {
  return bridge_->queue().run(accountId, [o = orchestrator_, answers = answers_, item] {
    return answers->read(item.mailboxId, o->executeWorkItemJson(encodeWorkItem(item)));
  });
}

// Asks the core on the calling thread and lets its errors through, unlike the two methods below,
// which fall back to a fixed number.
std::uint64_t CoreMailSyncOrchestratorService::mailOpQueuePollIntervalSecs() const {
  return orchestrator_->mailOpQueuePollIntervalSecs();
}

// If the power profile cannot be put into text or the core call throws, the delay is 45 seconds,
// so the caller always gets a usable number.
std::uint64_t CoreMailSyncOrchestratorService::deferredRolesDelaySecs(MailSyncPowerProfile power) const {
  try {
    return orchestrator_->deferredRolesDelaySecs(corePowerProfileText(power));
  } catch (...) {
    return 45;
  }
}

// Falls back to 180 seconds in the same way.
std::uint64_t CoreMailSyncOrchestratorService::foregroundRefreshMinimumSecs(MailSyncPowerProfile power) const {
  try {
    return orchestrator_->foregroundRefreshMinimumSecs(corePowerProfileText(power));
  } catch (...) {
    return 180;
  }
}

// ---- calendar

CoreCalendarSyncOrchestratorService::CoreCalendarSyncOrchestratorService(
    const std::string& storePath, std::shared_ptr<CoreOrchestratorSecretsBridge> bridge, QThreadPool& pool)
    : CoreCalendarSyncOrchestratorService(
          std::make_shared<tovrin_bindings::CoreCalendarSyncOrchestrator>(storePath, bridge), bridge, pool) {}

// As for mail, the bridge given to the core and the one kept here must be the same object, and the
// pool must outlive the service.
CoreCalendarSyncOrchestratorService::CoreCalendarSyncOrchestratorService(
    std::shared_ptr<tovrin_bindings::CoreCalendarSyncOrchestratorProtocol> orchestrator,
    std::shared_ptr<CoreOrchestratorSecretsBridge> bridge, QThreadPool& pool)
    : orchestrator_(std::move(orchestrator)), bridge_(std::move(bridge)), pool_(&pool) {}

// Follows the mail service's pattern: encoding happens at once, and its failure is reported by the
// future.
QFuture<void> CoreCalendarSyncOrchestratorService::configure(const CalendarConfigureSnapshot& snapshot) {
  std::string json;
  try {
    json = encodeCalendarConfigureSnapshot(snapshot);
  } catch (...) {
    return runOnPool(*pool_, [error = std::current_exception()] { std::rethrow_exception(error); });
  }
  return runOnPool(*pool_, [o = orchestrator_, json = std::move(json)] { o->configureJson(json); });
}

// Encoding, the core call and decoding all run in the queue under the request's account, on a copy
// of the request. A failure in any of the three therefore belongs to that one run.
QFuture<CalendarExecuteAccountResult> CoreCalendarSyncOrchestratorService::executeAccount(
    const CalendarExecuteAccountRequest& request) {
  return bridge_->queue().run(request.item.accountId, [o = orchestrator_, request] {
    return decodeCalendarExecuteResult(o->executeAccountSyncJson(encodeCalendarExecuteRequest(request)));
  });
}

// ---- contacts

CoreContactSyncOrchestratorService::CoreContactSyncOrchestratorService(
    const std::string& storePath, std::shared_ptr<CoreOrchestratorSecretsBridge> bridge, QThreadPool& pool)
    : CoreContactSyncOrchestratorService(
          std::make_shared<tovrin_bindings::CoreContactSyncOrchestrator>(storePath, bridge), bridge, pool) {}

CoreContactSyncOrchestratorService::CoreContactSyncOrchestratorService(
    std::shared_ptr<tovrin_bindings::CoreContactSyncOrchestratorProtocol> orchestrator,
    std::shared_ptr<CoreOrchestratorSecretsBridge> bridge, QThreadPool& pool)
    : orchestrator_(std::move(orchestrator)), bridge_(std::move(bridge)), pool_(&pool) {}

// Takes the whole list of accounts in one call; an empty vector is still encoded and passed on to
// the core.
QFuture<void> CoreContactSyncOrchestratorService::configure(const std::vector<ContactAccountSnapshot>& accounts) {
  std::string json;
  try {
    json = encodeContactAccountSnapshots(accounts);
  } catch (...) {
    return runOnPool(*pool_, [error = std::current_exception()] { std::rethrow_exception(error); });
  }
  return runOnPool(*pool_, [o = orchestrator_, json = std::move(json)] { o->configureJson(json); });
}

// Planning goes to the pool because it concerns no single account. The ids it yields are what
// executeAccountSync takes, one per call.
QFuture<std::vector<AccountID>> CoreContactSyncOrchestratorService::planSyncAll() {
  return runOnPool(*pool_, [o = orchestrator_] { return decodeAccountIdList(o->planSyncAllJson()); });
}

// Runs in the queue under the account's id, so that the bridge answers with that account's secrets
// while the core works.
QFuture<std::vector<Contact>> CoreContactSyncOrchestratorService::executeAccountSync(const AccountID& accountId) {
  return bridge_->queue().run(accountId, [o = orchestrator_, id = accountId.uuidString()] {
    return decodeContactList(o->executeAccountSyncJson(id));
  });
}

// ---- core sync provider

namespace {

// Decoding failures read as the provider's parse failure; the core's own errors are untouched.
template <class F>
auto decodedOrParseFailed(F decode) -> decltype(decode()) {
  // BridgeError is caught first and thrown on unchanged, so the broader clause below cannot turn
  // it into a parse failure. An exception that is not a std::exception also passes through
  // untouched.
  try {
    return decode();
  } catch (const tovrin_bindings::BridgeError&) {
    throw;
  } catch (const std::exception& e) {
    throw ProviderError::parseFailed(e.what());
  }
}

}  // namespace

// Opens a core session bound to one account and its own secrets bridge. No routing through the
// active account is involved, which is why this provider can work on the pool.
CoreSyncProvider::CoreSyncProvider(const Account& account, const std::string& storePath,
                                   std::shared_ptr<CoreAccountSecretsBridge> secrets, QThreadPool& pool)
    : CoreSyncProvider(account.id,
                       std::make_shared<tovrin_bindings::CoreSyncSession>(storePath, sessionAccountIdText(account.id),
                                                                         providerTypeText(account.providerType),
                                                                         std::move(secrets)),
                       pool) {}

CoreSyncProvider::CoreSyncProvider(AccountID accountId, std::shared_ptr<tovrin_bindings::CoreSyncSessionProtocol> session,
                                   QThreadPool& pool)
    : accountId_(accountId), session_(std::move(session)), pool_(&pool) {}

// The session is asked before the wrapper is entered, so whatever it throws keeps its type. Only
// decoding the answer can become a parse failure. The call blocks the current thread until the
// core has answered.
EwsFolderHierarchySyncResult CoreSyncProvider::syncEwsFolderHierarchyBlocking(
    const std::optional<std::string>& syncToken) const {
  const auto answer = session_->syncEwsFolderHierarchyJson(syncToken);
  return decodedOrParseFailed([&] { return decodeEwsFolderHierarchyResult(answer); });
}

// Filling in the folder rules happens inside the wrapper as well, so an ordinary exception from
// that step also reads as a parse failure.
std::vector<Mailbox> CoreSyncProvider::refreshMailboxesBlocking() const {
  const auto answer = session_->refreshMailboxesJson();
  return decodedOrParseFailed([&] { return CoreFolderRulesOf::filled(CoreStoreCodec::decodeArray<Mailbox>(answer)); });
}

// The task works on a copy of the provider, which shares the session, so the original may be
// destroyed while it runs. The lambda's copy is const, hence the const blocking methods.
QFuture<EwsFolderHierarchySyncResult> CoreSyncProvider::syncEwsFolderHierarchy(
    const std::optional<std::string>& syncToken) {
  return runOnPool(*pool_, [self = *this, syncToken] { return self.syncEwsFolderHierarchyBlocking(syncToken); });
}

QFuture<std::vector<Mailbox>> CoreSyncProvider::refreshMailboxes() {
  return runOnPool(*pool_, [self = *this] { return self.refreshMailboxesBlocking(); });
}

// Reads the JSON answer of one queue pass, tells the handlers and returns whether more work is
// left. Text that is not a JSON object throws before any handler is called; missing or wrongly
// typed members count as nothing to report. For example, {"foldersChanged":true,"more":true} calls
// folders_ and returns true, while {} calls nobody and returns false.
bool CoreSyncProvider::readQueuePass(const std::string& answer) const {
  const auto pass = nlohmann::json::parse(answer, nullptr, false);
  if (pass.is_discarded() || !pass.is_object()) throw ProviderError::parseFailed("queue pass answer");
  std::vector<MovedMessageIdentity> changes;
  if (const auto it = pass.find("movedMessages"); it != pass.end() && it->is_array())
    for (const auto& entry : *it) {
      // The store already holds the move; an entry that does not read only leaves a stale id
      // in memory until the folder is read again.
      try {
        changes.push_back({fromJson<MessageID>(entry.at("previousId").dump()), fromJson<MessageID>(entry.at("currentId").dump())});
      } catch (...) {
      }
    }
  // Handlers run on the thread that reads the answer, which is a pool thread for the asynchronous
  // methods. Moves are reported in one batch, ahead of the folder change.
  if (moved_ && !changes.empty()) moved_(changes);
  if (const auto it = pass.find("foldersChanged"); folders_ && it != pass.end() && it->is_boolean() && it->get<bool>())
    folders_(accountId_);
  const auto more = pass.find("more");
  return more != pass.end() && more->is_boolean() && more->get<bool>();
}

// The future's value is the "more" flag: true means the caller should run another pass to go on.
QFuture<bool> CoreSyncProvider::processMailOpQueueOnce() {
  return runOnPool(*pool_, [self = *this] { return self.readQueuePass(self.session_->processMailOpQueueOnce()); });
}

QFuture<void> CoreSyncProvider::drainMailOpQueue() {
  return runOnPool(*pool_, [self = *this] { self.drainMailOpQueueBlocking(); });
}

// The "more" flag is dropped here; the answer is still read because that is what informs the
// handlers, and an unreadable one still throws.
void CoreSyncProvider::drainMailOpQueueBlocking() const {
  readQueuePass(session_->drainMailOpQueue());
}


}  // namespace tovrin_app
