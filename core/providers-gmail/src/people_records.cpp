/*
 * Maps the JSON of Google People answers onto contact and directory records. Each record has a
 * constant shape listing its JSON keys and a read overload that pairs those keys with struct
 * members by position. Larger records are built from smaller ones: a page holds persons, and a
 * person holds names, emails, phones and organizations.
 */
#include "tovrin_providers_gmail/people_records.hpp"

#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_gmail {

using tovrin_wire::Reader;
using tovrin_wire::RecordShape;
using tovrin_wire::read_fields;

namespace {
// Every key below is optional, so a person with few details still reads; the mapping code decides
// what it can't do without.
constexpr tovrin_wire::FieldKind opt = tovrin_wire::FieldKind::optional;

const RecordShape kGoogleName{"GoogleName", {{"displayName", opt}, {"givenName", opt}, {"familyName", opt}}};
const RecordShape kGoogleEmail{"GoogleEmail", {{"value", opt}}};
const RecordShape kGooglePhone{"GooglePhone", {{"value", opt}}};
// The order must match the arguments in the read overload. Swapping title and department here
// alone would compile and quietly put each text in the other's member.
const RecordShape kGoogleOrg{"GoogleOrg", {{"name", opt}, {"title", opt}, {"department", opt}}};
const RecordShape kGooglePerson{"GooglePerson",
                                {{"resourceName", opt},
                                 {"names", opt},
                                 {"emailAddresses", opt},
                                 {"phoneNumbers", opt},
                                 {"organizations", opt}}};
// nextPageToken is what drives the paging loop in list_contacts.
const RecordShape kConnectionsPage{"ConnectionsPage", {{"connections", opt}, {"nextPageToken", opt}}};

const RecordShape kGDirName{"GDirName", {{"displayName", opt}, {"givenName", opt}, {"familyName", opt}}};
const RecordShape kGDirEmail{"GDirEmail", {{"value", opt}}};
const RecordShape kGDirPhone{"GDirPhone", {{"value", opt}}};
const RecordShape kGDirOrg{"GDirOrg", {{"name", opt}, {"title", opt}, {"department", opt}}};
// Has the same keys as kGooglePerson, which lets one template map both kinds of person.
const RecordShape kGoogleDirectoryPerson{"GoogleDirectoryPerson",
                                         {{"resourceName", opt},
                                          {"names", opt},
                                          {"emailAddresses", opt},
                                          {"phoneNumbers", opt},
                                          {"organizations", opt}}};
// Declares only the people list, so a search has no token to continue with.
const RecordShape kDirectorySearchPage{"DirectorySearchPage", {{"people", opt}}};
}  // namespace

void read(Reader& r, GoogleName& v) { read_fields(r, kGoogleName, v.display_name, v.given_name, v.family_name); }
void read(Reader& r, GoogleEmail& v) { read_fields(r, kGoogleEmail, v.value); }
void read(Reader& r, GooglePhone& v) { read_fields(r, kGooglePhone, v.value); }
void read(Reader& r, GoogleOrg& v) { read_fields(r, kGoogleOrg, v.name, v.title, v.department); }
// A new field needs its key in the shape and its member here at the same position.
void read(Reader& r, GooglePerson& v) {
  read_fields(r, kGooglePerson, v.resource_name, v.names, v.email_addresses, v.phone_numbers, v.organizations);
}
void read(Reader& r, ConnectionsPage& v) { read_fields(r, kConnectionsPage, v.connections, v.next_page_token); }

void read(Reader& r, GDirName& v) { read_fields(r, kGDirName, v.display_name, v.given_name, v.family_name); }
void read(Reader& r, GDirEmail& v) { read_fields(r, kGDirEmail, v.value); }
void read(Reader& r, GDirPhone& v) { read_fields(r, kGDirPhone, v.value); }
void read(Reader& r, GDirOrg& v) { read_fields(r, kGDirOrg, v.name, v.title, v.department); }
void read(Reader& r, GoogleDirectoryPerson& v) {
  read_fields(r, kGoogleDirectoryPerson, v.resource_name, v.names, v.email_addresses, v.phone_numbers,
              v.organizations);
}
// The people list stays optional, and search_directory takes a missing one as no hits.
void read(Reader& r, DirectorySearchPage& v) { read_fields(r, kDirectorySearchPage, v.people); }

}  // namespace tovrin_providers_gmail
