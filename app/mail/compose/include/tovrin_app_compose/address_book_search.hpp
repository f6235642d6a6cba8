#pragma once
// The address book of this desktop is the synced contacts: the composer's "Contacts"
// suggestions and the last step of resolving a typed name search them in three passes (the
// contacts named after the query, then for a query with "@" the holders of that address, then
// the contacts named after its local part). Pure: works over the contacts it is given.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/task_contact.hpp"

namespace tovrin_app::AddressBookSearch {

struct Hit {
  std::string name;
  std::string email;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// Given and family name, else the organisation, else the contact's display name.
std::string displayName(const Contact& contact);
// The query's local part: its first non-empty piece between at signs, trimmed.
std::string localPart(std::string_view query);
// Up to `limit` addresses for a typed query (at least two characters), one hit per address;
// `excludeEmails` holds lower-cased addresses.
std::vector<Hit> search(const std::vector<Contact>& contacts, std::string_view query, int limit,
                        const std::set<std::string>& excludeEmails);

}  // namespace tovrin_app::AddressBookSearch
