#include "tovrin_providers_graph/graph/ops.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_graph/graph/request.hpp"

namespace tovrin_providers_graph::graph {

using tovrin_domain::ProviderError;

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
  if (!is_graph_link(next_link)) {
    throw ProviderError::server_rejected(
        "Microsoft Graph returned a next-page link outside the Graph service; the listing was stopped.");
  }
  return next_link;
}

}  // namespace tovrin_providers_graph::graph
