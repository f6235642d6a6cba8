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

// The address of a new contact, asking the answer for the fields map_person reads.
std::string create_contact_url();
// The new person: given and family names (or the display name as an unstructured name when
// neither is given), addresses, phones and the organisation's name; blank values left out.
std::string contact_write_body(const tovrin_domain::Contact& draft);

class GmailContactOps : public GoogleOps {
public:
  using GoogleOps::GoogleOps;

  // The complete listing in server order, never a token. Any failed page fails the whole sync:
  // a partial or empty list would replace the contacts the caller has stored.
  std::vector<tovrin_domain::Contact> list_contacts(const tovrin_domain::AccountId& account_id) const;
  // Creates the contact and returns it as the server answered.
  tovrin_domain::Contact create_contact(const tovrin_domain::AccountId& account_id,
                                        const tovrin_domain::Contact& draft) const;
};

}  // namespace tovrin_providers_gmail::gmail::contacts
