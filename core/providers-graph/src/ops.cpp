#include "tovrin_providers_graph/graph/ops.hpp"

#include <stdexcept>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/net.hpp"

namespace tovrin_providers_graph::graph {

namespace net = tovrin_providers_common::net;
using tovrin_domain::ProviderError;

namespace {

constexpr std::string_view kV1 = "/v1.0";

std::string graph_root() {
  std::string base = net::service_base_url(net::Service::Graph);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.size() >= kV1.size() && base.compare(base.size() - kV1.size(), kV1.size(), kV1) == 0) {
    base.resize(base.size() - kV1.size());
  }
  return base;
}

}  // namespace

std::string graph_v1_base() { return graph_root() + std::string(kV1); }
std::string graph_beta_base() { return graph_root() + "/beta"; }

GraphOps::GraphOps(tovrin_providers_common::ProviderContext context, std::string base)
    : base_(std::move(base)),
      context_(std::move(context)),
      client_(tovrin_providers_common::BearerHttpClient::for_context(context_)) {}

std::string GraphOps::token() const { return context_.secret("graph_access"); }

std::string GraphOps::get_json(const std::string& url) const {
  std::string bearer = token();
  return send("GET", url, bearer).body;
}

tovrin_providers_common::BearerHttpResponse GraphOps::send(const std::string& method, const std::string& url,
                                                           const std::string& token,
                                                           std::optional<std::string> body) const {
  return client_.request_json(method, url, token, std::move(body), "application/json", std::nullopt);
}

std::string GraphOps::next_page_url(const std::string& next_link, std::size_t pages_read) const {
  if (pages_read >= kMaxGraphPages) {
    throw ProviderError::server_rejected("Microsoft Graph returned more than " + std::to_string(kMaxGraphPages) +
                                         " pages; the listing was stopped.");
  }
  // A next link may only lead back to the Graph service itself, over https: the bearer
  // token goes with it.
  bool trusted = false;
  try {
    net::ParsedUrl link = net::parse_url(next_link);
    net::ParsedUrl own = net::parse_url(base_);
    trusted = link.scheme == "https" && link.user_info.empty() && link.host == own.host && link.port == own.port;
  } catch (const std::invalid_argument&) {
    trusted = false;
  }
  if (!trusted) {
    throw ProviderError::server_rejected(
        "Microsoft Graph returned a next-page link outside the Graph service; the listing was stopped.");
  }
  return next_link;
}

}  // namespace tovrin_providers_graph::graph
