#pragma once
// The signed-in user's Google contacts (People connections).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovrin_domain/contact.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_providers_gmail/gmail/ops.hpp"
#include "tovrin_providers_gmail/people_records.hpp"

namespace tovrin_providers_gmail::gmail::contacts {

// Persons asked for per page.
inline constexpr int kPageSize = 200;
inline constexpr const char* kRepeatedPageToken =
    "Google People returned the same page token twice; the listing was stopped.";

// One page of the connections listing; the token percent-encoded, when given.
std::string connections_list_url(const std::optional<std::string>& page_token);

// The contact of one person; nothing when it has no usable resource name.
std::optional<tovrin_domain::Contact> map_person(const tovrin_domain::AccountId& account_id,
                                                 const GooglePerson& person);

class GmailContactOps : public GoogleOps {
public:
  using GoogleOps::GoogleOps;

  // The complete listing in server order, never a token. Any failed page fails the whole sync:
  // a partial or empty list would replace the contacts the caller has stored.
  std::vector<tovrin_domain::Contact> list_contacts(const tovrin_domain::AccountId& account_id) const;
};

}  // namespace tovrin_providers_gmail::gmail::contacts
