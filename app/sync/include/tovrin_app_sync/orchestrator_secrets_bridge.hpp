#pragma once
// The callback object handed to the core's orchestrators: it forwards each question to the
// per-account bridge of the account whose execution is running on the execution queue. With no
// execution running (a plan or configure call) secrets and configuration answer none and the
// HTTP requests fail with fixed texts. The map of bridges is fixed when the object is made.

#include <map>
#include <memory>

#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_app_sync/execution_queue.hpp"
#include "tovrin_bindings/callback.hpp"

namespace tovrin_app {

using AccountSecretsBridges = std::map<AccountID, std::shared_ptr<CoreAccountSecretsBridge>>;

class CoreOrchestratorSecretsBridge final : public tovrin_bindings::AccountSecretsCallback {
 public:
  static constexpr const char* kNoAccountForEws = "No active account for EWS HTTP";
  static constexpr const char* kNoAccountForEas = "No active account for EAS HTTP";
  static constexpr const char* kNoAccountForBearer = "No active account for bearer HTTP";

  CoreOrchestratorSecretsBridge(AccountSecretsBridges bridges,
                                OrchestratorExecutionQueue& queue = OrchestratorExecutionQueue::shared());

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
  // The running account's connection log; off with no execution running.
  bool connectionLogEnabled() override;
  void connectionLog(const std::string& channel, const std::string& line) override;

  const AccountSecretsBridges& bridges() const { return bridges_; }
  OrchestratorExecutionQueue& queue() const { return queue_; }

 private:
  std::shared_ptr<CoreAccountSecretsBridge> activeBridge() const;

  const AccountSecretsBridges bridges_;
  OrchestratorExecutionQueue& queue_;
  // The callbacks' way to the queue: a core call let go at close may call back after it is gone.
  const OrchestratorExecutionQueue::Link link_;
};

}  // namespace tovrin_app
