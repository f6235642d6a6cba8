/*
 * Holds plain records for people read from Google answers, plus the overloads that fill them from
 * a wire reader. A page record holds people, and each person holds lists of names, addresses,
 * phones and organizations. Fields are optional throughout, so a missing value stays distinct from
 * an empty one, also when records are compared.
 */
#pragma once
// The Google People records: the user's connections (contacts) and the domain directory
// search. The two families have the same keys but stay distinct types.
#include <optional>
#include <string>
#include <vector>

#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_gmail {

// Has the same fields as GDirName but no conversion to it, so code that mixes contacts with
// directory people does not compile.
struct GoogleName {
  std::optional<std::string> display_name;
  std::optional<std::string> given_name;
  std::optional<std::string> family_name;
  friend bool operator==(const GoogleName&, const GoogleName&) = default;
};

struct GoogleEmail {
  std::optional<std::string> value;
  friend bool operator==(const GoogleEmail&, const GoogleEmail&) = default;
};

struct GooglePhone {
  std::optional<std::string> value;
  friend bool operator==(const GooglePhone&, const GooglePhone&) = default;
};

struct GoogleOrg {
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> department;
  friend bool operator==(const GoogleOrg&, const GoogleOrg&) = default;
};

// Each list is optional and may also be present but empty, so test both before taking a first
// element. Several names or addresses for one person are kept in list order.
struct GooglePerson {
  std::optional<std::string> resource_name;
  std::optional<std::vector<GoogleName>> names;
  std::optional<std::vector<GoogleEmail>> email_addresses;
  std::optional<std::vector<GooglePhone>> phone_numbers;
  std::optional<std::vector<GoogleOrg>> organizations;
  friend bool operator==(const GooglePerson&, const GooglePerson&) = default;
};

struct ConnectionsPage {
  std::optional<std::vector<GooglePerson>> connections;
  // Google leaves this out on the last page; otherwise it goes into the request for the next one.
  std::optional<std::string> next_page_token;
  friend bool operator==(const ConnectionsPage&, const ConnectionsPage&) = default;
};

struct GDirName {
  std::optional<std::string> display_name;
  std::optional<std::string> given_name;
  std::optional<std::string> family_name;
  friend bool operator==(const GDirName&, const GDirName&) = default;
};

struct GDirEmail {
  std::optional<std::string> value;
  friend bool operator==(const GDirEmail&, const GDirEmail&) = default;
};

struct GDirPhone {
  std::optional<std::string> value;
  friend bool operator==(const GDirPhone&, const GDirPhone&) = default;
};

struct GDirOrg {
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> department;
  friend bool operator==(const GDirOrg&, const GDirOrg&) = default;
};

// The directory counterpart of GooglePerson; a field added to one is not picked up by the other.
struct GoogleDirectoryPerson {
  std::optional<std::string> resource_name;
  std::optional<std::vector<GDirName>> names;
  std::optional<std::vector<GDirEmail>> email_addresses;
  std::optional<std::vector<GDirPhone>> phone_numbers;
  std::optional<std::vector<GDirOrg>> organizations;
  friend bool operator==(const GoogleDirectoryPerson&, const GoogleDirectoryPerson&) = default;
};

// Only the people of this answer: the search asks for one page.
struct DirectorySearchPage {
  std::optional<std::vector<GoogleDirectoryPerson>> people;
  friend bool operator==(const DirectorySearchPage&, const DirectorySearchPage&) = default;
};

// The overloads are picked by record type and fill v in place. They return nothing, so a failure
// cannot show in a return value. Standing in the records' own namespace, they can be found by
// argument-dependent lookup from generic reading code.
void read(tovrin_wire::Reader& r, GoogleName& v);
void read(tovrin_wire::Reader& r, GoogleEmail& v);
void read(tovrin_wire::Reader& r, GooglePhone& v);
void read(tovrin_wire::Reader& r, GoogleOrg& v);
void read(tovrin_wire::Reader& r, GooglePerson& v);
void read(tovrin_wire::Reader& r, ConnectionsPage& v);
void read(tovrin_wire::Reader& r, GDirName& v);
void read(tovrin_wire::Reader& r, GDirEmail& v);
void read(tovrin_wire::Reader& r, GDirPhone& v);
void read(tovrin_wire::Reader& r, GDirOrg& v);
void read(tovrin_wire::Reader& r, GoogleDirectoryPerson& v);
void read(tovrin_wire::Reader& r, DirectorySearchPage& v);

}  // namespace tovrin_providers_gmail
