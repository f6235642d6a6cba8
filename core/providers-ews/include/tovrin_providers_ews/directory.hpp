#pragma once
// Address-book search of an Exchange account (ResolveNames).
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/contact.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_ews/auth.hpp"

namespace tovrin_providers_ews::ews::directory {

// One contact per resolution, in the server's order; never fails.
std::vector<tovrin_domain::Contact> parse_resolve_names_response(const tovrin_domain::AccountId& account_id,
                                                                  std::string_view response);

// The ResolveNames body for an already trimmed query.
std::string resolve_names_body(std::string_view query);

class EwsDirectoryOps {
public:
  // ProviderError when the endpoint cannot be resolved.
  explicit EwsDirectoryOps(tovrin_providers_common::ProviderContext context);

  // Queries shorter than two bytes after trimming answer an empty list without a request; a
  // name that resolves to nothing is an empty list too.
  std::vector<tovrin_domain::Contact> search_directory(const tovrin_domain::AccountId& account_id,
                                                       std::string_view query) const;

private:
  EwsTransport transport_;
};

}  // namespace tovrin_providers_ews::ews::directory

namespace tovrin_providers_ews {

class EwsDirectoryProvider : public tovrin_providers_common::DirectoryProvider {
public:
  explicit EwsDirectoryProvider(tovrin_providers_common::ProviderContext context);
  std::vector<tovrin_domain::Contact> search_directory(tovrin_domain::AccountId account_id,
                                                       const std::string& query) const override;

private:
  ews::directory::EwsDirectoryOps ops_;
};

}  // namespace tovrin_providers_ews
