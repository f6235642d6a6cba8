// Google contacts and directory search: both read People persons and map them alike.
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_gmail/contact_provider.hpp"
#include "tovrin_providers_gmail/directory_provider.hpp"
#include "tovrin_providers_gmail/records.hpp"
#include "tovrin_providers_gmail/request.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_gmail {

namespace dom = tovrin_domain;
namespace text = tovrin_providers_common::text;
using dom::ProviderError;

namespace {

constexpr const char* kMiddleDot = " \xC2\xB7 ";

// Folds missing and blank text into nullopt, so callers need just one test for "nothing there".
std::optional<std::string> trimmed_value(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string_view t = text::trim_unicode(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Keeps the order of the entries and any duplicates; a missing list and a list of blanks both come
// back empty.
template <class Entries>
std::vector<std::string> trimmed_values(const std::optional<Entries>& entries) {
  std::vector<std::string> out;
  if (!entries) return out;
  for (const auto& entry : *entries) {
    if (auto v = trimmed_value(entry.value)) out.push_back(std::move(*v));
  }
  return out;
}

// One mapping for contacts and directory hits; only the id prefix differs.
template <class Person>
std::optional<dom::Contact> map_any_person(const dom::AccountId& account_id, const Person& person,
                                           std::string_view id_prefix) {
  // The resource name is the contact's identity, so a person without one is dropped instead of
  // getting an invented id.
  auto resource = trimmed_value(person.resource_name);
  if (!resource) return std::nullopt;

  dom::Contact c;
  c.provider_contact_id = std::string(id_prefix) + *resource;
  c.account_id = account_id;
  // Reads provider_contact_id, so it has to come after the line that sets it.
  c.id = dom::ContactId{account_id, c.provider_contact_id};
  c.emails = trimmed_values(person.email_addresses);
  c.phones = trimmed_values(person.phone_numbers);

  // Only the first name entry counts; null covers both a missing and an empty list.
  const auto* name = person.names && !person.names->empty() ? &person.names->front() : nullptr;
  std::optional<std::string> display = name ? trimmed_value(name->display_name) : std::nullopt;
  // Falls back from the display name to the first email and then to a fixed word, so a mapped
  // contact always has something to show. The emails must therefore be filled in before this.
  if (display) {
    c.display_name = std::move(*display);
  } else if (!c.emails.empty()) {
    c.display_name = c.emails.front();
  } else {
    c.display_name = "Contact";
  }
  if (name) {
    c.given_name = name->given_name;
    c.family_name = name->family_name;
  }

  if (person.organizations && !person.organizations->empty()) {
    const auto& org = person.organizations->front();
    std::string joined;
    // The order here is the order shown: title, department, name. Blank parts are skipped and the
    // separator goes in only between two kept parts, so a title and a name without a department
    // are joined by a single dot.
    for (const auto* part : {&org.title, &org.department, &org.name}) {
      if (auto v = trimmed_value(*part)) {
        if (!joined.empty()) joined += kMiddleDot;
        joined += *v;
      }
    }
    // Left unset, not set to empty text, when all three parts are blank.
    if (!joined.empty()) c.organization = std::move(joined);
  }
  return c;
}

}  // namespace

namespace gmail::contacts {

std::string connections_list_url(const std::optional<std::string>& page_token) {
  std::string url = people_root() +
                    "/people/me/connections?personFields=names,emailAddresses,phoneNumbers,organizations,photos"
                    "&pageSize=" +
                    std::to_string(kPageSize);
  // The token is escaped because it is opaque text and may hold characters with a meaning in a
  // URL.
  if (page_token) url += "&pageToken=" + query_value(*page_token);
  return url;
}

// With an empty prefix the contact's provider id is exactly the resource name.
std::optional<dom::Contact> map_person(const dom::AccountId& account_id, const GooglePerson& person) {
  return map_any_person(account_id, person, "");
}

// Asks for the answer to include the fields that map_any_person reads, so the new contact can be
// mapped like a listed one.
std::string create_contact_url() {
  return people_root() + "/people:createContact?personFields=names,emailAddresses,phoneNumbers,organizations";
}

// Builds the JSON for a new contact and leaves out whatever is blank after trimming, so a draft
// with nothing filled in becomes an empty object.
std::string contact_write_body(const dom::Contact& draft) {
  tovrin_wire::Writer w;
  auto o = w.object();
  const auto given = trimmed_value(draft.given_name);
  const auto family = trimmed_value(draft.family_name);
  const auto display = trimmed_value(draft.display_name);
  if (given || family || display) {
    o.key("names");
    auto names = w.array();
    names.next();
    auto name = w.object();
    if (given) {
      name.key("givenName");
      w.string(*given);
    }
    if (family) {
      name.key("familyName");
      w.string(*family);
    }
    // The display name is sent only when there is no structured name. The dereference is valid
    // because the outer condition then leaves display as the one value that is set.
    if (!given && !family) {
      name.key("unstructuredName");
      w.string(*display);
    }
    name.end();
    names.end();
  }
  const auto values = [&](const char* key, const std::vector<std::string>& list) {
    // Filtered before the key is written: once the key is out a value must follow, and a list of
    // blanks should leave no trace in the object.
    std::vector<std::string> kept;
    for (const std::string& v : list) {
      if (auto t = trimmed_value(v)) kept.push_back(std::move(*t));
    }
    if (kept.empty()) return;
    o.key(key);
    auto a = w.array();
    for (const std::string& v : kept) {
      a.next();
      auto entry = w.object();
      entry.key("value");
      w.string(v);
      entry.end();
    }
    a.end();
  };
  values("emailAddresses", draft.emails);
  values("phoneNumbers", draft.phones);
  // The draft holds a single organization text, so all of it is sent as the name, with no split
  // into title or department.
  if (auto org = trimmed_value(draft.organization)) {
    o.key("organizations");
    auto a = w.array();
    a.next();
    auto entry = w.object();
    entry.key("name");
    w.string(*org);
    entry.end();
    a.end();
  }
  o.end();
  return w.take();
}

// Returns what the server stored, mapped from its answer and not from the draft, so the contact
// carries the id that Google gave it.
dom::Contact GmailContactOps::create_contact(const dom::AccountId& account_id, const dom::Contact& draft) const {
  auto answer = request("POST", create_contact_url(), contact_write_body(draft));
  auto contact = map_person(account_id, read_gmail_answer<GooglePerson>(answer.body));
  if (!contact) throw ProviderError::parse_failed("Google People answered the new contact without its resource name");
  return std::move(*contact);
}

// Collects all pages before returning. An exception on a later page discards what was gathered, so
// callers don't mistake part of the list for the whole.
std::vector<dom::Contact> GmailContactOps::list_contacts(const dom::AccountId& account_id) const {
  // Read once and used for every page of this listing.
  const std::string bearer = token();
  std::vector<dom::Contact> contacts;
  std::optional<std::string> page_token;
  for (std::size_t pages = 0;; ++pages) {
    // The first page needs no check; from the second on, the page count is tested before another
    // request is sent.
    if (pages > 0) check_page_count(pages);
    auto answer = send(bearer, "GET", connections_list_url(page_token));
    auto page = read_gmail_answer<ConnectionsPage>(answer.body);
    // A page without connections isn't the end of the list; only the missing or empty token below
    // is.
    if (page.connections) {
      for (const auto& person : *page.connections) {
        if (auto c = map_person(account_id, person)) contacts.push_back(std::move(*c));
      }
    }
    // An empty token names no further page.
    if (!page.next_page_token || page.next_page_token->empty()) return contacts;
    // Being given the token just sent would fetch the same page again and again. On the first page
    // page_token is unset, so this can't match.
    if (page.next_page_token == page_token) throw ProviderError::server_rejected(kRepeatedPageToken);
    page_token = std::move(page.next_page_token);
  }
}

}  // namespace gmail::contacts

namespace gmail::directory {

// Expects a query that is already trimmed; it is escaped here, so callers must pass it raw.
std::string search_url(const std::string& trimmed_query) {
  return people_root() + "/people:searchDirectoryPeople?query=" + query_value(trimmed_query) +
         "&readMask=" + query_value(kReadMask) +
         "&sources=DIRECTORY_SOURCE_TYPE_DOMAIN_PROFILE&pageSize=" + std::to_string(kPageSize);
}

std::optional<dom::Contact> map_person(const dom::AccountId& account_id, const GoogleDirectoryPerson& person) {
  return map_any_person(account_id, person, kDirectoryIdPrefix);
}

std::vector<dom::Contact> GmailDirectoryOps::search_directory(const dom::AccountId& account_id,
                                                              const std::string& query) const {
  const std::string trimmed(text::trim_unicode(query));
  // Returns before the token is read or a request sent. The length is in bytes, so a single letter
  // that takes two bytes in UTF-8, such as "é", is long enough.
  if (trimmed.size() < 2) return {};
  const std::string bearer = token();
  auto answer = send(bearer, "GET", search_url(trimmed));
  // One request is the whole search: the record has no next-page token, so at most one page of
  // hits comes back.
  auto page = read_gmail_answer<DirectorySearchPage>(answer.body);
  std::vector<dom::Contact> hits;
  if (!page.people) return hits;
  for (const auto& person : *page.people) {
    if (auto c = map_person(account_id, person)) hits.push_back(std::move(*c));
  }
  return hits;
}

}  // namespace gmail::directory

GmailContactProvider::GmailContactProvider(tovrin_providers_common::ProviderContext context)
    : ops_(std::move(context)) {}

// Each sync is a full listing: the token passed in is ignored and none is returned for the next
// call.
std::pair<std::vector<dom::Contact>, std::optional<dom::SyncToken>> GmailContactProvider::sync_contacts(
    dom::AccountId account_id, std::optional<dom::SyncToken>) const {
  return {ops_.list_contacts(account_id), std::nullopt};
}

std::vector<dom::Contact> GmailContactProvider::search_contacts(dom::AccountId, const std::string&) const {
  return {};
}

dom::Contact GmailContactProvider::create_contact(dom::AccountId account_id, const dom::Contact& draft) const {
  return ops_.create_contact(account_id, draft);
}

GmailDirectoryProvider::GmailDirectoryProvider(tovrin_providers_common::ProviderContext context)
    : ops_(std::move(context)) {}

std::vector<dom::Contact> GmailDirectoryProvider::search_directory(dom::AccountId account_id,
                                                                   const std::string& query) const {
  return ops_.search_directory(account_id, query);
}

}  // namespace tovrin_providers_gmail
