#pragma once
// The address book of this desktop is the synced contacts (the composer searches them,
// tovrin_app_compose/address_book_search.hpp): an account's contacts are exported to a vCard
// file the user chooses. Pure work over values and one file; file work belongs on a worker.

#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/task_contact.hpp"

namespace tovrin_app {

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
