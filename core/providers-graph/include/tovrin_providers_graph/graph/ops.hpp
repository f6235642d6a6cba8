#pragma once
// What every Graph operations object of the calendar, task, rules, contacts, people and
// automatic-reply providers shares: the service root, the account context and its client.
#include <cstddef>
#include <optional>
#include <string>

#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/http.hpp"

namespace tovrin_providers_graph::graph {

// More pages than this end a listing with an error instead of looping without end.
inline constexpr std::size_t kMaxGraphPages = 1000;

class GraphOps {
public:
  GraphOps(tovrin_providers_common::ProviderContext context, std::string base);

  const std::string& base() const noexcept { return base_; }
  const tovrin_providers_common::ProviderContext& context() const noexcept { return context_; }

  // The account's "graph_access" secret; ProviderError::AuthFailed when missing or empty.
  std::string token() const;
  // GET with a fresh token; the 2xx body.
  std::string get_json(const std::string& url) const;
  // One request with the given token, content type "application/json" and no Prefer value.
  tovrin_providers_common::BearerHttpResponse send(const std::string& method, const std::string& url,
                                                   const std::string& token,
                                                   std::optional<std::string> body = std::nullopt) const;

  // The URL of the page after `pages_read` pages: the service's next link when it is an
  // https link to the configured Graph host and the page cap is not reached, else
  // ProviderError::ServerRejected.
  std::string next_page_url(const std::string& next_link, std::size_t pages_read) const;

private:
  std::string base_;
  tovrin_providers_common::ProviderContext context_;
  tovrin_providers_common::BearerHttpClient client_;
};

}  // namespace tovrin_providers_graph::graph
