#pragma once
// The address book of this desktop is the synced contacts: recipient suggestions are searched
// there, and an account's contacts are exported to a vCard file the user chooses. Pure work
// over values and one file; no GUI thread requirements, but file work belongs on a worker.

#include <QString>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/task_contact.hpp"

namespace tovrin_app {

namespace AddressBookSearch {

struct Hit {
  std::string name;
  std::string email;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// Given and family name, else the organisation, else the contact's display name.
std::string displayName(const Contact& contact);
// Up to `limit` addresses for a typed query (at least two characters): contacts whose names or
// addresses contain it, then, for a query with "@", contacts holding that address and contacts named
// after its local part. One hit per address; `excludeEmails` holds lower-cased addresses.
std::vector<Hit> search(const std::vector<Contact>& contacts, std::string_view query, int limit,
                        const std::set<std::string>& excludeEmails);

}  // namespace AddressBookSearch

namespace ContactsExport {

// "TovrinMail:<account label> <provider contact id>": written as each card's NOTE, the only
// sign by which an exported card is recognised later.
std::string markerNote(std::string_view accountLabel, std::string_view providerContactId);
// One vCard 3.0 card (escaped, folded at 75 octets, CR LF).
std::string vCard(const Contact& contact, std::string_view accountLabel);

struct Result {
  int added = 0;
  QString error;  // empty on success
};
// Adds the contacts to the vCard file at `path` (created when missing), skipping those whose
// first address already sits on a card carrying their marker note; the file is replaced
// atomically and left as it was on any failure.
Result mergeIntoVCardFile(const std::vector<Contact>& contacts, std::string_view accountLabel, const QString& path);

}  // namespace ContactsExport

}  // namespace tovrin_app
