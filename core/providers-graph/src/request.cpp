/*
 * Derives the v1.0 and beta roots of Graph from one configured service address, tells whether a
 * URL belongs to that same service, and shapes text and recipients for requests. Both roots start
 * from the same trimmed base, so they cannot drift apart. The two text helpers escape for OData
 * and search syntax only; a caller that puts the result in a URL must still percent-encode it
 * afterwards.
 */
#include "tovrin_providers_graph/graph/request.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "tovrin_providers_common/net.hpp"

namespace tovrin_providers_graph::graph {

namespace net = tovrin_providers_common::net;

namespace {

constexpr std::string_view kV1 = "/v1.0";

// The configured service address without trailing slashes and without "/v1.0".
std::string graph_service_root() {
  std::string base = net::service_base_url(net::Service::Graph);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.size() >= kV1.size() && base.compare(base.size() - kV1.size(), kV1.size(), kV1) == 0) {
    base.resize(base.size() - kV1.size());
  }
  return base;
}

}  // namespace

std::string graph_v1_root() { return graph_service_root() + std::string(kV1); }
std::string graph_beta_root() { return graph_service_root() + "/beta"; }

// Scheme, host and port must match the configured root, and user info is refused; a URL that fails
// to parse counts as foreign instead of throwing.
bool is_graph_link(std::string_view url) {
  try {
    net::ParsedUrl link = net::parse_url(std::string(url));
    net::ParsedUrl graph = net::parse_url(graph_v1_root());
    return link.scheme == "https" && graph.scheme == "https" && link.user_info.empty() && !link.host.empty() &&
           link.host == graph.host && link.port == graph.port;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

std::string odata_string_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string search_phrase_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

nlohmann::json graph_recipient_objects(const std::vector<tovrin_domain::MailAddress>& addresses) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& a : addresses) {
    nlohmann::json email = nlohmann::json::object();
    email["address"] = a.email;
    // A missing name is sent as an explicit null, so the key is present either way.
    email["name"] = a.name ? nlohmann::json(*a.name) : nlohmann::json(nullptr);
    list.push_back(nlohmann::json{{"emailAddress", std::move(email)}});
  }
  return list;
}

}  // namespace tovrin_providers_graph::graph
