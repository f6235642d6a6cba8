#pragma once
// People search in the directory of the account's domain.
#include <optional>
#include <string>
#include <vector>

#include "tovrin_domain/contact.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_providers_gmail/gmail/ops.hpp"
#include "tovrin_providers_gmail/people_records.hpp"

namespace tovrin_providers_gmail::gmail::directory {

inline constexpr const char* kDirectoryIdPrefix = "google-dir:";
inline constexpr const char* kReadMask = "names,emailAddresses,phoneNumbers,organizations";
// Hits asked for per search: one page, no more.
inline constexpr int kPageSize = 25;

// The search URL for an already trimmed query.
std::string search_url(const std::string& trimmed_query);

// The contact of one hit, its id prefixed "google-dir:"; nothing without a usable resource name.
std::optional<tovrin_domain::Contact> map_person(const tovrin_domain::AccountId& account_id,
                                                 const GoogleDirectoryPerson& person);

class GmailDirectoryOps : public GoogleOps {
public:
  using GoogleOps::GoogleOps;

  // Server order; a query shorter than 2 bytes once trimmed gives no hits without a request.
  std::vector<tovrin_domain::Contact> search_directory(const tovrin_domain::AccountId& account_id,
                                                       const std::string& query) const;
};

}  // namespace tovrin_providers_gmail::gmail::directory
