#pragma once
// The callback interface through which the core asks the application for an account's
// secrets, configuration values, Exchange HTTP transport and its verbose connection log. Calls are synchronous, on the
// thread of the export call in progress.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tovrin_core.h"
#include "tovrin_ffi/errors.hpp"
#include "tovrin_providers_common/callbacks.hpp"

namespace tovrin_ffi {

// The one callback interface of the core; providers reach it only through their context.
// The HTTP operations throw EwsHttpBridgeError for the application's declared failure.
// An unexpected failure on the application's side throws InternalFailure, which ends the
// export call with code 2 and must never be turned into a declared error.
using tovrin_providers_common::AccountSecretsCallback;
using tovrin_providers_common::BearerHttpBridgeResponse;
using tovrin_providers_common::EwsHttpBridgeError;

// Forwards every operation to the registered table with the application's handle; the
// last reference going calls the table's free entry once.
class AccountSecretsCallbackProxy final : public AccountSecretsCallback {
 public:
  explicit AccountSecretsCallbackProxy(TovrinCallbackHandle handle) noexcept : handle_(handle) {}
  ~AccountSecretsCallbackProxy() override;
  AccountSecretsCallbackProxy(const AccountSecretsCallbackProxy&) = delete;
  AccountSecretsCallbackProxy& operator=(const AccountSecretsCallbackProxy&) = delete;

  TovrinCallbackHandle handle() const noexcept { return handle_; }

  std::optional<std::string> load_secret(const std::string& key) override;
  std::optional<std::string> load_config(const std::string& key) override;
  std::string ews_http_post(const std::string& endpoint, const std::string& soap_action,
                            const std::string& envelope_xml, const std::string& authorization) override;
  std::string eas_http_post(const std::string& active_sync_url, const std::string& command,
                            const std::string& wbxml_body) override;
  BearerHttpBridgeResponse bearer_http_request(const std::string& method, const std::string& url,
                                               const std::string& bearer_token,
                                               const std::optional<std::string>& body,
                                               const std::string& content_type,
                                               const std::optional<std::string>& prefer) override;
  // False when the table has no log entries or the application fails to answer; a line the
  // application fails to take is dropped (a log never fails the operation it describes).
  bool connection_log_enabled() noexcept override;
  void connection_log(const std::string& channel, const std::string& line) noexcept override;

 private:
  TovrinCallbackHandle handle_;
};

// Wraps a callback handle received by a constructor.
std::shared_ptr<AccountSecretsCallback> wrap_callback_handle(TovrinCallbackHandle handle);

// The registered table (replaces any earlier one); null when none is registered.
void register_callback_vtable(const TovrinAccountSecretsCallbackVTable* vtable) noexcept;
const TovrinAccountSecretsCallbackVTable* registered_callback_vtable() noexcept;

// The fixed texts of callback failures.
inline constexpr const char* kCallbackTableNotSet =
    "foreign callback table for AccountSecretsCallback is not set";
inline constexpr const char* kCallbackUnexpectedError = "Callback interface method returned unexpected error";

}  // namespace tovrin_ffi
