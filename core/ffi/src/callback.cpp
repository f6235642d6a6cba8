#include "tovrin_ffi/callback.hpp"

#include <fmt/format.h>

#include <atomic>
#include <string_view>

#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/codec.hpp"

namespace tovrin_ffi {

namespace {

std::atomic<const TovrinAccountSecretsCallbackVTable*> registered_table{nullptr};

// The one case of the application's HTTP error on the wire.
constexpr std::int32_t kRequestFailedCase = 1;

const TovrinAccountSecretsCallbackVTable& table() {
  const auto* t = registered_table.load(std::memory_order_acquire);
  if (t == nullptr) throw InternalFailure(kCallbackTableNotSet);
  return *t;
}

template <class Fn>
Fn entry(Fn fn, const char* name) {
  if (fn == nullptr) throw InternalFailure(fmt::format("callback table entry {} is missing", name));
  return fn;
}

// The display text of an unexpected failure on the application's side.
std::string unexpected(std::string_view reason) {
  return fmt::format("unexpected callback error (reason: \"{}\")", reason);
}

// The result buffer and status record of one callback; both freed at the end.
struct Outcome {
  TovrinCoreBuffer result{0, 0, nullptr};
  TovrinCoreCallStatus status{0, {0, 0, nullptr}};
  Outcome() = default;
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;
  ~Outcome() {
    release_buffer(result);
    release_buffer(status.error_buf);
  }
};

// The bytes of a buffer the application filled; a buffer whose fields disagree fails to decode.
std::string_view view(const TovrinCoreBuffer& b) {
  try {
    check_buffer(b);
  } catch (const std::invalid_argument& e) {
    throw LiftError(e.what());
  }
  if (b.len == 0) return {};
  return {reinterpret_cast<const char*>(b.data), static_cast<std::size_t>(b.len)};
}

ByteReader reader(std::string_view bytes) {
  return ByteReader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::string> decode_optional_text(const TovrinCoreBuffer& b) {
  auto r = reader(view(b));
  auto v = r.get_optional_string();
  r.finish();
  return v;
}

// load_secret and load_config: no declared error.
std::optional<std::string> finish_lookup(const Outcome& o) {
  switch (o.status.code) {
    case TOVRIN_CORE_CALL_SUCCESS:
      try {
        return decode_optional_text(o.result);
      } catch (const LiftError& e) {
        throw InternalFailure("Callback interface failure: " + unexpected(e.what()));
      }
    case TOVRIN_CORE_CALL_ERROR:
      throw InternalFailure(kCallbackUnexpectedError);
    default: {
      std::string reason;
      try {
        reason = std::string(view(o.status.error_buf));
      } catch (const LiftError& e) {
        reason = e.what();
      }
      throw InternalFailure("Callback interface failure: " + unexpected(reason));
    }
  }
}

// The HTTP operations: code 1 carries an EwsHttpBridgeError. Returns on code 0 only.
void check_http_status(const Outcome& o) {
  if (o.status.code == TOVRIN_CORE_CALL_SUCCESS) return;
  if (o.status.code == TOVRIN_CORE_CALL_ERROR) {
    std::string message;
    try {
      auto r = reader(view(o.status.error_buf));
      std::int32_t index = r.get_i32();
      if (index != kRequestFailedCase)
        throw LiftError(fmt::format("unexpected enum case for EwsHttpBridgeError: {}", index));
      message = r.get_string();
      r.finish();
    } catch (const LiftError& e) {
      throw InternalFailure(unexpected(fmt::format("Failed to read error from the buffer: {}", e.what())));
    }
    throw EwsHttpBridgeError(message);
  }
  std::string reason;
  try {
    reason = std::string(view(o.status.error_buf));
  } catch (const LiftError& e) {
    reason = e.what();
  }
  throw InternalFailure(unexpected(reason));
}

template <class F>
auto decode_http_result(F&& decode) -> decltype(decode()) {
  try {
    return decode();
  } catch (const LiftError& e) {
    throw InternalFailure(unexpected(e.what()));
  }
}

std::vector<std::uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string as_string(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

TovrinCoreBuffer encode_bytes(const std::string& b) {
  ByteWriter w;
  w.put_bytes(as_bytes(b));
  return make_buffer(w.bytes());
}

TovrinCoreBuffer encode_optional_bytes(const std::optional<std::string>& b) {
  ByteWriter w;
  w.put_optional_bytes(b ? std::optional(as_bytes(*b)) : std::nullopt);
  return make_buffer(w.bytes());
}

TovrinCoreBuffer encode_optional_text(const std::optional<std::string>& s) {
  ByteWriter w;
  w.put_optional_string(s);
  return make_buffer(w.bytes());
}

}  // namespace

void register_callback_vtable(const TovrinAccountSecretsCallbackVTable* vtable) noexcept {
  registered_table.store(vtable, std::memory_order_release);
}

const TovrinAccountSecretsCallbackVTable* registered_callback_vtable() noexcept {
  return registered_table.load(std::memory_order_acquire);
}

std::shared_ptr<AccountSecretsCallback> wrap_callback_handle(TovrinCallbackHandle handle) {
  return std::make_shared<AccountSecretsCallbackProxy>(handle);
}

AccountSecretsCallbackProxy::~AccountSecretsCallbackProxy() {
  // Without a table there is no application side that could hold the handle.
  const auto* t = registered_table.load(std::memory_order_acquire);
  if (t != nullptr && t->free != nullptr) t->free(handle_);
}

std::optional<std::string> AccountSecretsCallbackProxy::load_secret(const std::string& key) {
  auto fn = entry(table().load_secret, "load_secret");
  Outcome o;
  fn(handle_, make_buffer(key), &o.result, &o.status);
  return finish_lookup(o);
}

std::optional<std::string> AccountSecretsCallbackProxy::load_config(const std::string& key) {
  auto fn = entry(table().load_config, "load_config");
  Outcome o;
  fn(handle_, make_buffer(key), &o.result, &o.status);
  return finish_lookup(o);
}

std::string AccountSecretsCallbackProxy::ews_http_post(const std::string& endpoint, const std::string& soap_action,
                                                       const std::string& envelope_xml,
                                                       const std::string& authorization) {
  auto fn = entry(table().ews_http_post, "ews_http_post");
  Outcome o;
  fn(handle_, make_buffer(endpoint), make_buffer(soap_action), make_buffer(envelope_xml), make_buffer(authorization),
     &o.result, &o.status);
  check_http_status(o);
  // The response text is taken as it comes, without a UTF-8 test.
  return decode_http_result([&] { return std::string(view(o.result)); });
}

std::string AccountSecretsCallbackProxy::eas_http_post(const std::string& active_sync_url, const std::string& command,
                                                       const std::string& wbxml_body) {
  auto fn = entry(table().eas_http_post, "eas_http_post");
  Outcome o;
  fn(handle_, make_buffer(active_sync_url), make_buffer(command), encode_bytes(wbxml_body), &o.result, &o.status);
  check_http_status(o);
  return decode_http_result([&] {
    auto r = reader(view(o.result));
    auto body = r.get_bytes();
    r.finish();
    return as_string(body);
  });
}

BearerHttpBridgeResponse AccountSecretsCallbackProxy::bearer_http_request(
    const std::string& method, const std::string& url, const std::string& bearer_token,
    const std::optional<std::string>& body, const std::string& content_type,
    const std::optional<std::string>& prefer) {
  auto fn = entry(table().bearer_http_request, "bearer_http_request");
  Outcome o;
  fn(handle_, make_buffer(method), make_buffer(url), make_buffer(bearer_token), encode_optional_bytes(body),
     make_buffer(content_type), encode_optional_text(prefer), &o.result, &o.status);
  check_http_status(o);
  return decode_http_result([&] {
    auto r = reader(view(o.result));
    BearerHttpBridgeResponse response;
    response.status_code = r.get_u16();
    response.body = as_string(r.get_bytes());
    r.finish();
    return response;
  });
}

bool AccountSecretsCallbackProxy::connection_log_enabled() noexcept {
  const auto* t = registered_table.load(std::memory_order_acquire);
  if (t == nullptr || t->connection_log_enabled == nullptr || t->connection_log == nullptr) return false;
  TovrinCoreCallStatus status{0, {0, 0, nullptr}};
  const std::int8_t answer = t->connection_log_enabled(handle_, &status);
  release_buffer(status.error_buf);
  return status.code == TOVRIN_CORE_CALL_SUCCESS && answer != 0;
}

void AccountSecretsCallbackProxy::connection_log(const std::string& channel, const std::string& line) noexcept {
  const auto* t = registered_table.load(std::memory_order_acquire);
  if (t == nullptr || t->connection_log == nullptr) return;
  // A line no buffer can be made for is dropped; the entry frees the buffers it is given.
  TovrinCoreBuffer channel_buf{0, 0, nullptr};
  TovrinCoreBuffer line_buf{0, 0, nullptr};
  try {
    channel_buf = make_buffer(channel);
    line_buf = make_buffer(line);
  } catch (...) {
    release_buffer(channel_buf);
    return;
  }
  TovrinCoreCallStatus status{0, {0, 0, nullptr}};
  t->connection_log(handle_, channel_buf, line_buf, &status);
  release_buffer(status.error_buf);
}

}  // namespace tovrin_ffi
