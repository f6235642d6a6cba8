#pragma once
// The process-wide HTTP layer (libcurl) under the bearer and EWS clients.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovrin_providers_common::net {

// Process-wide settings; safe to change from any thread, read at each request.
// An empty CA file means the system's trusted roots. Where nothing was set, a build made with
// TOVRIN_TEST_ENDPOINTS (tests, benches, the demo) takes the CA file and the base addresses from
// the environment (TOVRIN_CA_FILE, TOVRIN_BASE_URL_GRAPH, _ZOOM, _GMAIL, _GOOGLE_CALENDAR,
// _GOOGLE_PEOPLE) when given there; any other build never reads them.
void set_ca_file(std::string path);
std::string ca_file();
void set_max_response_bytes(std::size_t limit);
std::size_t max_response_bytes();

// Base addresses of the REST services, settings so tests can point them at a local server.
enum class Service { Graph, Zoom, Gmail, GoogleCalendar, GooglePeople };
void set_service_base_url(Service service, std::string base_url);
std::string service_base_url(Service service);
void reset_service_base_urls();

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

struct Response {
  std::uint16_t status = 0;
  std::string body;
  bool reused_connection = false;  // served over a pooled connection
};

class HttpError : public std::runtime_error {
public:
  enum class Kind {
    Timeout,     // the total time-out passed
    Connect,     // name resolution or TCP connect failed, or the connection was not up in time: nothing was sent
    Tls,         // handshake or certificate verification failed
    InvalidRequest,  // unusable URL, method or header value
    Insecure,    // plain http, or a redirect to it
    TooLarge,    // the response body exceeds the limit
    Other,
  };
  HttpError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

private:
  Kind kind_;
};

// Performs one request on the shared connection pool. Only https URLs are accepted
// (credentials never travel in clear); redirects are followed only within the request's
// own origin (scheme, host and port), so neither the body nor Authorization goes to
// another host. Throws HttpError.
Response perform(const Request& request);

// Parts of a URL as a WHATWG-style parser gives them: scheme and host lower-cased,
// a default port dropped. Throws std::invalid_argument with the parser's description.
struct ParsedUrl {
  std::string scheme;
  std::string user_info;  // "user:pass" or "user", without the "@"
  std::string host;
  std::optional<std::uint16_t> port;  // only a non-default port
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string serialize() const;
};
ParsedUrl parse_url(const std::string& text);

}  // namespace tovrin_providers_common::net
