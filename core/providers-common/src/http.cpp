#include "tovrin_providers_common/http.hpp"

#include <cmath>
#include <mutex>
#include <thread>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_common/text.hpp"

namespace tovrin_providers_common {

using tovrin_domain::ProviderError;

namespace {

constexpr std::uint32_t kMaxRepeats = 5;
constexpr std::size_t kErrorBodyBytes = 512;
constexpr std::size_t kKeptErrorBodyBytes = 64 * 1024;

std::mutex& sleeper_mutex() {
  static std::mutex m;
  return m;
}

Sleeper& sleeper_slot() {
  static Sleeper s = [](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); };
  return s;
}

ProviderError from_http_error(const net::HttpError& e) {
  switch (e.kind()) {
    case net::HttpError::Kind::Tls:
      return ProviderError::tls_failed();
    case net::HttpError::Kind::Insecure:
      return ProviderError::unknown(std::string("Request refused: ") + e.what());
    case net::HttpError::Kind::TooLarge:
      return ProviderError::unknown(std::string("Response refused: ") + e.what());
    default:
      return ProviderError::network_timeout();
  }
}

}  // namespace

void set_default_sleeper(Sleeper sleeper) {
  std::lock_guard lock(sleeper_mutex());
  sleeper_slot() = std::move(sleeper);
}

Sleeper default_sleeper() {
  std::lock_guard lock(sleeper_mutex());
  return sleeper_slot();
}

BearerHttpClient::BearerHttpClient() : sleeper_(default_sleeper()) {}

BearerHttpClient BearerHttpClient::with_apple_poster(BearerPoster poster) {
  BearerHttpClient client;
  client.poster_ = std::move(poster);
  return client;
}

BearerHttpClient BearerHttpClient::for_context(const ProviderContext& context) {
  return with_apple_poster(context.bearer_poster);
}

BearerHttpClient& BearerHttpClient::with_sleeper(Sleeper sleeper) {
  sleeper_ = std::move(sleeper);
  return *this;
}

BearerHttpResponse BearerHttpClient::request_json(const std::string& method, const std::string& url,
                                                  const std::string& bearer_token, std::optional<std::string> body,
                                                  const std::string& content_type,
                                                  const std::optional<std::string>& prefer) const {
  return request_json_retry(method, url, bearer_token, std::move(body), content_type, prefer, 0);
}

BearerHttpResponse BearerHttpClient::request_json_retry(const std::string& method, const std::string& url,
                                                        const std::string& bearer_token,
                                                        std::optional<std::string> body,
                                                        const std::string& content_type,
                                                        const std::optional<std::string>& prefer,
                                                        std::uint32_t attempt) const {
  BearerHttpResponse response = send_with_repeats(method, url, bearer_token, body, content_type, prefer, attempt);
  if (response.status >= 200 && response.status <= 299) return response;
  std::string_view head(response.body);
  head = head.substr(0, kErrorBodyBytes);
  const auto failure =
      ProviderError::server_rejected("HTTP " + std::to_string(response.status) + ": " + text::utf8_lossy(head));
  std::string kept = std::move(response.body);
  if (kept.size() > kKeptErrorBodyBytes) kept.resize(kKeptErrorBodyBytes);
  throw HttpStatusFailure(failure, response.status, std::move(kept));
}

BearerHttpResponse BearerHttpClient::request_json_any_status(const std::string& method, const std::string& url,
                                                             const std::string& bearer_token,
                                                             std::optional<std::string> body,
                                                             const std::string& content_type,
                                                             const std::optional<std::string>& prefer) const {
  return send_with_repeats(method, url, bearer_token, body, content_type, prefer, 0);
}

BearerHttpResponse BearerHttpClient::send_with_repeats(const std::string& method, const std::string& url,
                                                       const std::string& bearer_token,
                                                       const std::optional<std::string>& body,
                                                       const std::string& content_type,
                                                       const std::optional<std::string>& prefer,
                                                       std::uint32_t attempt) const {
  // A loop instead of recursion; each round is one attempt.
  for (std::uint32_t n = attempt;; ++n) {
    BearerHttpResponse response;
    if (poster_) {
      response = poster_(method, url, bearer_token, body, content_type, prefer);
    } else {
      net::Request request;
      request.method = method;
      request.url = url;
      request.headers.emplace_back("Authorization", "Bearer " + bearer_token);
      request.headers.emplace_back("Content-Type", content_type);
      if (prefer) request.headers.emplace_back("Prefer", *prefer);
      request.body = body;
      request.timeout = kTotalTimeout;
      try {
        net::Response r = net::perform(request);
        response.status = r.status;
        response.body = std::move(r.body);
      } catch (const net::HttpError& e) {
        // A time-out or a dropped connection after a request with a body went out may
        // come after the server acted on it (a sent message, say).
        const bool maybe_done = body && (e.kind() == net::HttpError::Kind::Timeout ||
                                         e.kind() == net::HttpError::Kind::Other);
        if (maybe_done) throw OutcomeUnknown(from_http_error(e));
        // No connection: the request never left, and may be repeated however often.
        if (e.kind() == net::HttpError::Kind::Connect) throw Unreachable(from_http_error(e));
        if (e.kind() == net::HttpError::Kind::TooLarge) throw TooLargeToHold(from_http_error(e), std::nullopt);
        throw from_http_error(e);
      }
    }

    bool repeatable = method == "GET" && !body && (response.status == 429 || response.status == 503);
    if (repeatable && n < kMaxRepeats) {
      if (sleeper_) {
        sleeper_(std::chrono::duration<double>(retry_delay_secs(static_cast<std::int32_t>(n))));
      }
      continue;
    }
    return response;
  }
}

double retry_delay_secs(std::int32_t attempt) {
  double value = std::pow(2.0, static_cast<double>(attempt));
  if (value < 1.0) return 1.0;
  if (value > 60.0) return 60.0;
  return value;
}

bool is_http_status_failure(const ProviderError& error, int status) {
  return error.kind() == ProviderError::Kind::ServerRejected &&
         error.message().rfind("HTTP " + std::to_string(status) + ": ", 0) == 0;
}

std::string graph_resource_path(std::string_view id) {
  std::string_view trimmed = text::trim_unicode(id);
  if (trimmed.empty()) throw ProviderError::parse_failed("empty Graph resource id");
  for (char c : trimmed) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '=';
    if (!ok) throw ProviderError::parse_failed("invalid Graph resource id");
  }
  return std::string(trimmed);
}

}  // namespace tovrin_providers_common
