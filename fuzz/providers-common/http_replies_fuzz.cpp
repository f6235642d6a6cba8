// Feeds arbitrary bytes to the HTTP reply layer of the REST clients: URL parsing on its own;
// the bearer client's handling of a status and body (repeats, the refused-status text); and,
// when the first byte is 248 or more, a local HTTPS server answering with a status, a
// redirect and a body from the input under a size limit. Every address stays on 127.0.0.1.
// Few inputs take the server path: each new TLS connection loads the system's trusted roots,
// which takes about a second under the sanitizers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_test/http_fixture.hpp"

namespace pc = tovrin_providers_common;
namespace net = tovrin_providers_common::net;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A URL that parses serialises to text that parses to the same parts.
void parse_url_round_trip(const std::string& text) {
  net::ParsedUrl first;
  try {
    first = net::parse_url(text);
  } catch (const std::invalid_argument&) {
    return;
  }
  const std::string serialized = first.serialize();
  net::ParsedUrl again;
  try {
    again = net::parse_url(serialized);
  } catch (const std::invalid_argument&) {
    std::abort();
  }
  check(again.serialize() == serialized);
  check(again.scheme == first.scheme && again.host == first.host && again.port == first.port);
}

tovrin_test::HttpFixtureServer& server() {
  static tovrin_test::HttpFixtureServer* s = [] {
    auto* made = new tovrin_test::HttpFixtureServer();
    net::set_ca_file(made->ca_file());
    pc::set_default_sleeper([](std::chrono::duration<double>) {});
    made->on("GET", "/final", tovrin_test::Reply::text("final"));
    return made;
  }();
  return *s;
}

// Only path characters the input may choose; never a host of its own.
std::string path_from(std::string_view bytes) {
  std::string out;
  for (char c : bytes.substr(0, 64)) {
    const auto b = static_cast<unsigned char>(c);
    if (b > 0x20 && b < 0x7f && c != '#' && c != '\\') out.push_back(c);
  }
  return out;
}

// The client's judgement of an answer, with the service's status and body from the input.
void check_status_handling(std::string_view input) {
  const auto status = static_cast<std::uint16_t>((static_cast<unsigned char>(input[1]) << 8 |
                                                  static_cast<unsigned char>(input[2])) % 1000);
  const std::string body(input.substr(5));
  int calls = 0;
  auto client = pc::BearerHttpClient::with_apple_poster(
      [&](const std::string&, const std::string&, const std::string&, const std::optional<std::string>&,
          const std::string&, const std::optional<std::string>&) {
        ++calls;
        return pc::BearerHttpResponse{status, body};
      });
  client.with_sleeper([](std::chrono::duration<double>) {});
  const bool post = input[3] & 1;
  const std::optional<std::string> sent = post ? std::optional<std::string>("{}") : std::nullopt;
  try {
    const pc::BearerHttpResponse r = client.request_json(post ? "POST" : "GET", "https://127.0.0.1/x", "token", sent,
                                                         "application/json", std::nullopt);
    check(r.status >= 200 && r.status <= 299 && r.body == body);
  } catch (const tovrin_domain::ProviderError& e) {
    check(status < 200 || status > 299);
    check(pc::is_http_status_failure(e, status));
    check(e.message().size() <= 16 + 3 * 512);
  }
  // Only a GET without a body is repeated, and at most five times.
  const bool throttled = status == 429 || status == 503;
  check(calls == (throttled && !post ? 6 : 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (data[0] < 64) {
    parse_url_round_trip(std::string(input.substr(1)));
    return 0;
  }
  if (data[0] < 248) {
    check_status_handling(input);
    return 0;
  }

  auto& s = server();
  const int status = 200 + ((data[1] << 8 | data[2]) % 400);
  const std::size_t limit = std::size_t{1} << (4 + data[3] % 14);
  const std::string_view body = input.substr(5);
  tovrin_test::Reply reply = tovrin_test::Reply::json(std::string(body), status);
  const std::string port = std::to_string(s.port());
  switch ((data[4] & 0x7f) % 6) {
    case 1: reply.headers.emplace_back("Location", "/final?" + path_from(body)); break;
    case 2: reply.headers.emplace_back("Location", s.base_url() + "/final"); break;
    case 3: reply.headers.emplace_back("Location", "http://127.0.0.1:" + port + "/final"); break;
    case 4: reply.headers.emplace_back("Location", "/r"); break;  // a loop
    case 5: reply.headers.emplace_back("Location", "//127.0.0.1:" + port + "/final"); break;
    default: break;
  }
  s.on("GET", "/r", reply);
  net::set_max_response_bytes(limit);
  parse_url_round_trip(s.base_url() + "/" + path_from(body));

  // One request per input: the status check, or the raw answer.
  const pc::BearerHttpClient client;
  const std::string url = s.base_url() + "/r";
  try {
    if (data[4] & 0x80) {
      const pc::BearerHttpResponse r =
          client.request_json_any_status("GET", url, "token", std::nullopt, "application/json", std::nullopt);
      check(r.body.size() <= limit);
    } else {
      const pc::BearerHttpResponse r =
          client.request_json("GET", url, "token", std::nullopt, "application/json", std::nullopt);
      check(r.status >= 200 && r.status <= 299 && r.body.size() <= limit);
    }
  } catch (const tovrin_domain::ProviderError& e) {
    // A refused status names it and keeps the body's preview short.
    if (e.kind() == tovrin_domain::ProviderError::Kind::ServerRejected) {
      check(e.message().rfind("HTTP ", 0) == 0);
      check(e.message().size() <= 16 + 3 * 512);
    }
  }
  s.reset();
  s.on("GET", "/final", tovrin_test::Reply::text("final"));
  return 0;
}
