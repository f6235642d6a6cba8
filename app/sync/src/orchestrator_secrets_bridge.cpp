/*
 * Answers the core's requests for secrets, config and network calls on behalf of whichever account
 * the execution queue is working for at that moment. Each method looks up the active account's
 * bridge first and then forwards to it. Secret, config and EWS calls go through the queue's link,
 * while EAS, bearer and log calls go to the bridge directly. With no bridge to forward to, the
 * lookups answer empty, logging is off and the network calls throw.
 */
#include "tovrin_app_sync/orchestrator_secrets_bridge.hpp"

#include "tovrin_bindings/errors.hpp"

namespace tovrin_app {

using tovrin_bindings::EwsHttpBridgeError;

namespace {

[[noreturn]] void requestFailed(const std::string& message) {
  throw EwsHttpBridgeError(EwsHttpBridgeError::Case::RequestFailed, message);
}

}  // namespace

CoreOrchestratorSecretsBridge::CoreOrchestratorSecretsBridge(AccountSecretsBridges bridges,
                                                             OrchestratorExecutionQueue& queue)
    : bridges_(std::move(bridges)), queue_(queue), link_(queue.link()) {}

// Gives nullptr both when no account is active and when the active one has no entry in bridges_,
// so callers treat the two alike. The shared pointer keeps the bridge alive for the length of the
// call.
std::shared_ptr<CoreAccountSecretsBridge> CoreOrchestratorSecretsBridge::activeBridge() const {
  const auto active = link_.activeAccountId();
  if (!active) return nullptr;
  auto it = bridges_.find(*active);
  return it == bridges_.end() ? nullptr : it->second;
}

std::optional<std::string> CoreOrchestratorSecretsBridge::loadSecret(const std::string& key) {
  auto bridge = activeBridge();
  if (!bridge) return std::nullopt;
  // A locked or unavailable keyring fails with its sentence, as the account's own bridge says it;
  // only a queue that is closing answers "no secret" (the call ends).
  try {
    // The lambda holds its own copy of the key and a share of the bridge, so it does not lean on
    // the caller's references.
    return link_.relay([bridge, key] { return bridge->loadSecret(key); });
  } catch (const ExecutionQueueClosed&) {
    return std::nullopt;
  }
}

std::optional<std::string> CoreOrchestratorSecretsBridge::loadConfig(const std::string& key) {
  auto bridge = activeBridge();
  if (!bridge) return std::nullopt;
  try {
    return link_.relay([bridge, key] { return bridge->loadConfig(key); });
  } catch (const ExecutionQueueClosed&) {
    return std::nullopt;
  }
}

// There is no empty answer for a POST, so a missing account and a closing queue both end as
// RequestFailed, the error type the bindings declare for this bridge. Other errors of the
// account's bridge pass through as they are.
std::string CoreOrchestratorSecretsBridge::ewsHttpPost(const std::string& endpoint, const std::string& soapAction,
                                                       const std::string& envelopeXml,
                                                       const std::string& authorization) {
  auto bridge = activeBridge();
  if (!bridge) requestFailed(kNoAccountForEws);
  try {
    return link_.relay(
        [=] { return bridge->ewsHttpPost(endpoint, soapAction, envelopeXml, authorization); });
  } catch (const ExecutionQueueClosed& closed) {
    requestFailed(closed.what());
  }
}

// Called on the bridge without the relay, so no ExecutionQueueClosed has to be translated here.
tovrin_bindings::Bytes CoreOrchestratorSecretsBridge::easHttpPost(const std::string& activeSyncUrl,
                                                                  const std::string& command,
                                                                  const tovrin_bindings::Bytes& wbxmlBody) {
  auto bridge = activeBridge();
  if (!bridge) requestFailed(kNoAccountForEas);
  return bridge->easHttpPost(activeSyncUrl, command, wbxmlBody);
}

tovrin_bindings::BearerHttpBridgeResponse CoreOrchestratorSecretsBridge::bearerHttpRequest(
    const std::string& method, const std::string& url, const std::string& bearerToken,
    const std::optional<tovrin_bindings::Bytes>& body, const std::string& contentType,
    const std::optional<std::string>& prefer) {
  auto bridge = activeBridge();
  if (!bridge) requestFailed(kNoAccountForBearer);
  return bridge->bearerHttpRequest(method, url, bearerToken, body, contentType, prefer);
}

bool CoreOrchestratorSecretsBridge::connectionLogEnabled() {
  auto bridge = activeBridge();
  return bridge && bridge->connectionLogEnabled();
}

void CoreOrchestratorSecretsBridge::connectionLog(const std::string& channel, const std::string& line) {
  // The bridge's log never waits: no relay through the queue.
  if (auto bridge = activeBridge()) bridge->connectionLog(channel, line);
}

}  // namespace tovrin_app
