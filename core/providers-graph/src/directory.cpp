/*
 * Searches the people known to Graph for an account and presents them as domain contacts. The
 * query is trimmed, quoted as a phrase and percent-encoded into one GET; the reply is decoded by
 * the read overloads and mapped person by person. Results keep the server's order, and their ids
 * carry a prefix that marks them as people entries.
 */
#include "tovrin_providers_graph/graph/directory.hpp"

#include "graph_support.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_graph::graph::directory {

namespace dom = tovrin_domain;
using tovrin_wire::FieldKind;
using tovrin_wire::read_fields;
using tovrin_wire::Reader;
using tovrin_wire::RecordShape;

namespace {

constexpr FieldKind kOpt = FieldKind::optional;

}  // namespace

void read(Reader& r, ScoredEmail& v) {
  static const RecordShape kShape{"ScoredEmail", {{"address", kOpt}}};
  read_fields(r, kShape, v.address);
}

void read(Reader& r, PhoneEntry& v) {
  static const RecordShape kShape{"PhoneEntry", {{"number", kOpt}}};
  read_fields(r, kShape, v.number);
}

void read(Reader& r, GraphPersonDto& v) {
  static const RecordShape kShape{"GraphPersonDto",
                                  {{"id"},
                                   {"displayName", kOpt},
                                   {"givenName", kOpt},
                                   {"surname", kOpt},
                                   {"companyName", kOpt},
                                   {"department", kOpt},
                                   {"jobTitle", kOpt},
                                   {"scoredEmailAddresses", kOpt},
                                   {"phones", kOpt}}};
  // The arguments must stand in the same order as the names in the shape above, because they are
  // matched by position.
  read_fields(r, kShape, v.id, v.display_name, v.given_name, v.surname, v.company_name, v.department, v.job_title,
              v.scored_email_addresses, v.phones);
}

void read(Reader& r, ODataPeoplePage& v) {
  // Only the value list is read, as the search is content with a single page.
  static const RecordShape kShape{"ODataPeoplePage", {{"value"}}};
  read_fields(r, kShape, v.value);
}

dom::Contact map_person(const dom::AccountId& account, const GraphPersonDto& dto) {
  dom::Contact c;
  if (dto.scored_email_addresses) {
    for (const ScoredEmail& e : *dto.scored_email_addresses) {
      if (!e.address) continue;
      std::string_view t = dom::trim_unicode_whitespace(*e.address);
      if (!t.empty()) c.emails.emplace_back(t);
    }
  }
  if (dto.phones) {
    for (const PhoneEntry& p : *dto.phones) {
      if (p.number && !p.number->empty()) c.phones.push_back(*p.number);
    }
  }
  std::string organization;
  // The parts are joined in the order title, department, company, and a missing or empty one
  // leaves no stray separator. With only "Engineer" and a company, one separator is written; with
  // none of the three, the organization stays unset.
  for (const auto* part : {&dto.job_title, &dto.department, &dto.company_name}) {
    if (!*part || (*part)->empty()) continue;
    if (!organization.empty()) organization += " \xC2\xB7 ";
    organization += **part;
  }
  if (!organization.empty()) c.organization = std::move(organization);

  // The fallbacks apply when the display name is absent. They need the emails, so this has to come
  // after the address loop.
  if (dto.display_name) c.display_name = *dto.display_name;
  else if (!c.emails.empty()) c.display_name = c.emails.front();
  else c.display_name = "Contact";

  // The prefixed id is set first and then used for the contact id below, so both hold the same
  // value. Code that takes such an id back to Graph has to allow for the prefix.
  c.provider_contact_id = kPeopleIdPrefix + dto.id;
  c.id = dom::ContactId{account, c.provider_contact_id};
  c.account_id = account;
  c.given_name = dto.given_name;
  c.family_name = dto.surname;
  return c;
}

// The quotes make the words one phrase for the search. They are added before percent-encoding,
// which the caller does on the whole phrase.
std::string people_search_phrase(std::string_view trimmed_query) {
  return "\"" + search_phrase_text(trimmed_query) + "\"";
}

GraphDirectoryOps::GraphDirectoryOps(tovrin_providers_common::ProviderContext context)
    : GraphOps(std::move(context), graph_v1_root()) {}

std::vector<dom::Contact> GraphDirectoryOps::search_directory(const dom::AccountId& account,
                                                              const std::string& query) const {
  std::string_view trimmed = dom::trim_unicode_whitespace(query);
  // The length is counted in bytes after trimming: " a " is too short and returns empty without a
  // request, while one accented letter of two UTF-8 bytes goes through.
  if (trimmed.size() < 2) return {};
  const std::string bearer = token();
  const std::string url = base() + "/me/people?$search=" +
                          support::percent_encode(people_search_phrase(trimmed)) + "&$top=25&$select=" +
                          support::percent_encode(kPeopleFields);
  ODataPeoplePage page = support::read_body<ODataPeoplePage>(send("GET", url, bearer).body);
  std::vector<dom::Contact> contacts;
  contacts.reserve(page.value.size());
  for (const GraphPersonDto& dto : page.value) contacts.push_back(map_person(account, dto));
  return contacts;
}

}  // namespace tovrin_providers_graph::graph::directory
