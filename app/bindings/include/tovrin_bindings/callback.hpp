#pragma once
// The callback interface through which the core asks the application for secrets,
// configuration and HTTP requests, and the process-wide map from the u64 handles the core
// holds to the application's objects.
//
// Callbacks arrive on the thread that is inside the core call; implementations must be safe
// on any thread, must not call a core session on that same thread, and bound every wait.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "tovrin_bindings/records.hpp"
#include "tovrin_bindings/runtime.hpp"

namespace tovrin_bindings {

class AccountSecretsCallback {
 public:
  virtual ~AccountSecretsCallback() = default;

  // Absent when there is no such secret or value. Should not throw; if one does, the core
  // call in progress fails with the error's text.
  virtual std::optional<std::string> loadSecret(const std::string& key) = 0;
  virtual std::optional<std::string> loadConfig(const std::string& key) = 0;

  // The HTTP operations throw EwsHttpBridgeError when a request fails; any other exception
  // reaches the core as an unexpected failure carrying its text.
  virtual std::string ewsHttpPost(const std::string& endpoint, const std::string& soapAction,
                                  const std::string& envelopeXml, const std::string& authorization) = 0;
  virtual Bytes easHttpPost(const std::string& activeSyncUrl, const std::string& command, const Bytes& wbxmlBody) = 0;
  virtual BearerHttpBridgeResponse bearerHttpRequest(const std::string& method, const std::string& url,
                                                     const std::string& bearerToken, const std::optional<Bytes>& body,
                                                     const std::string& contentType,
                                                     const std::optional<std::string>& prefer) = 0;

  // The account's verbose connection log: whether it wants the core's protocol lines (asked
  // when the core builds a provider), and one line on a channel ("imap", "smtp"), already free
  // of credentials and message bodies. Both run on the core's thread and must not wait.
  virtual bool connectionLogEnabled() { return false; }
  virtual void connectionLog(const std::string& /*channel*/, const std::string& /*line*/) {}
};

// Handles are issued 1, 2, 3... and never reused; the map keeps each object alive until the
// core frees its handle. Its lock guards only the map and the counter.
class CallbackHandleMap {
 public:
  CallbackHandleMap() = default;
  CallbackHandleMap(const CallbackHandleMap&) = delete;
  CallbackHandleMap& operator=(const CallbackHandleMap&) = delete;

  // The one map of the process, made on first use.
  static CallbackHandleMap& shared();

  std::uint64_t insert(std::shared_ptr<AccountSecretsCallback> obj);
  // Both throw InterfaceInternalError::unexpectedStaleHandle for an absent handle.
  std::shared_ptr<AccountSecretsCallback> get(std::uint64_t handle) const;
  void remove(std::uint64_t handle);
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::uint64_t, std::shared_ptr<AccountSecretsCallback>> map_;
  std::uint64_t currentHandle_ = 1;
};

// The table of entry points registered with the core at load (static, lives for the process).
const TovrinAccountSecretsCallbackVTable& accountSecretsCallbackTable() noexcept;

}  // namespace tovrin_bindings
