#pragma once
// The bearer-token HTTP client of the REST providers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/context.hpp"

namespace tovrin_providers_common {

// Waits between repeats of a throttled request; tests replace it to run instantly.
using Sleeper = std::function<void(std::chrono::duration<double>)>;
// The sleeper new clients take; the default blocks the calling thread.
void set_default_sleeper(Sleeper sleeper);
Sleeper default_sleeper();

class BearerHttpClient {
public:
  static constexpr std::chrono::seconds kTotalTimeout{120};

  BearerHttpClient();
  static BearerHttpClient create() { return BearerHttpClient(); }
  static BearerHttpClient with_apple_poster(BearerPoster poster);
  static BearerHttpClient for_context(const ProviderContext& context);

  BearerHttpClient& with_sleeper(Sleeper sleeper);

  // A response with status 200-299, else ProviderError (NetworkTimeout, TlsFailed or
  // ServerRejected "HTTP <status>: <first 512 body bytes>").
  BearerHttpResponse request_json(const std::string& method, const std::string& url, const std::string& bearer_token,
                                  std::optional<std::string> body, const std::string& content_type,
                                  const std::optional<std::string>& prefer) const;
  BearerHttpResponse request_json_retry(const std::string& method, const std::string& url,
                                        const std::string& bearer_token, std::optional<std::string> body,
                                        const std::string& content_type, const std::optional<std::string>& prefer,
                                        std::uint32_t attempt) const;
  // The same request, but the response comes back for every status: for callers that judge
  // the status themselves. Transport failures still throw.
  BearerHttpResponse request_json_any_status(const std::string& method, const std::string& url,
                                             const std::string& bearer_token, std::optional<std::string> body,
                                             const std::string& content_type,
                                             const std::optional<std::string>& prefer) const;

private:
  BearerHttpResponse send_with_repeats(const std::string& method, const std::string& url,
                                       const std::string& bearer_token, const std::optional<std::string>& body,
                                       const std::string& content_type, const std::optional<std::string>& prefer,
                                       std::uint32_t attempt) const;

  BearerPoster poster_;
  Sleeper sleeper_;
};

// 2^attempt seconds, within 1 to 60.
double retry_delay_secs(std::int32_t attempt);

// The client's failure of an answer outside 200-299: to every caller the same ProviderError
// (ServerRejected "HTTP <status>: <head of the body>"); callers that read the service's own error
// record take the status and the body (up to 64 KiB) from here.
class HttpStatusFailure : public tovrin_domain::ProviderError {
public:
  HttpStatusFailure(const tovrin_domain::ProviderError& cause, int status, std::string body)
      : tovrin_domain::ProviderError(cause), status_(status), body_(std::move(body)) {}
  int status() const noexcept { return status_; }
  const std::string& body() const noexcept { return body_; }

private:
  int status_;
  std::string body_;
};

// True for the client's failure of an answer with this status ("HTTP 404: ...").
bool is_http_status_failure(const tovrin_domain::ProviderError& error, int status);

// The trimmed Graph id when it holds only ASCII letters, digits, "-", "_" and "=".
std::string graph_resource_path(std::string_view id);

}  // namespace tovrin_providers_common
