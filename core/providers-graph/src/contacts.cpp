/*
 * Reads, creates and searches the contacts of a Graph account. Replies are decoded by the read
 * overloads into DTOs, and map_contact turns each DTO into a domain contact; contact_write_body
 * goes the other way for a new contact. Search has no request of its own: it runs the full sync
 * and filters the result in memory. Nothing is cached between calls, so each search with a
 * non-blank query costs a complete listing.
 */
#include "tovrin_providers_graph/graph/contacts.hpp"

#include "graph_support.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_wire/codec.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_graph::graph::contacts {

namespace dom = tovrin_domain;
using tovrin_wire::FieldKind;
using tovrin_wire::read_fields;
using tovrin_wire::Reader;
using tovrin_wire::RecordShape;

namespace {

constexpr FieldKind kOpt = FieldKind::optional;

// Gives a trimmed copy, or nothing when the value is missing or only whitespace: "  Ann " becomes
// "Ann". The copy is needed because the trimmed view points into the argument.
std::optional<std::string> non_blank(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string_view t = dom::trim_unicode_whitespace(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Order is kept, since contact_write_body gives the first remaining phone a special place.
// Duplicates stay in.
std::vector<std::string> non_blank(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    if (auto t = non_blank(std::optional<std::string>(v))) out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace

void read(Reader& r, GraphEmailAddrDto& v) {
  static const RecordShape kShape{"GraphEmailAddrDto", {{"address", kOpt}}};
  read_fields(r, kShape, v.address);
}

void read(Reader& r, GraphContactDto& v) {
  // The names here pair by position with the arguments of read_fields below, so a new field must
  // go into both lists at the same place.
  static const RecordShape kShape{"GraphContactDto",
                                  {{"id"},
                                   {"displayName", kOpt},
                                   {"givenName", kOpt},
                                   {"surname", kOpt},
                                   {"companyName", kOpt},
                                   {"emailAddresses", kOpt},
                                   {"mobilePhone", kOpt},
                                   {"businessPhones", kOpt},
                                   {"homePhones", kOpt}}};
  read_fields(r, kShape, v.id, v.display_name, v.given_name, v.surname, v.company_name, v.email_addresses,
              v.mobile_phone, v.business_phones, v.home_phones);
}

void read(Reader& r, ODataContacts& v) {
  static const RecordShape kShape{"ODataContacts", {{"value"}, {"@odata.nextLink", kOpt}}};
  read_fields(r, kShape, v.value, v.next_link);
}

// Email addresses are trimmed and blank ones dropped, while phone numbers are copied as they are
// and only empty ones are left out. The name parts and organization also go over untrimmed; only
// the display name is cleaned.
dom::Contact map_contact(const dom::AccountId& account, const GraphContactDto& dto) {
  dom::Contact c;
  if (dto.email_addresses) {
    for (const GraphEmailAddrDto& e : *dto.email_addresses) {
      if (!e.address) continue;
      std::string_view t = dom::trim_unicode_whitespace(*e.address);
      if (!t.empty()) c.emails.emplace_back(t);
    }
  }
  if (dto.mobile_phone && !dto.mobile_phone->empty()) c.phones.push_back(*dto.mobile_phone);
  // Phones end up in the order mobile, business, home. The loop holds pointers to the optional
  // lists, so neither list is copied.
  for (const auto* list : {&dto.business_phones, &dto.home_phones}) {
    if (!*list) continue;
    for (const std::string& p : **list) {
      if (!p.empty()) c.phones.push_back(p);
    }
  }
  std::string from_parts;
  if (dto.given_name) from_parts = *dto.given_name;
  if (dto.surname) {
    if (dto.given_name) from_parts += ' ';
    from_parts += *dto.surname;
  }
  // Trimming here removes the joining space when one part is empty: given name "" and surname
  // "Lee" make " Lee", which becomes "Lee".
  from_parts = std::string(dom::trim_unicode_whitespace(from_parts));
  // The first non-empty choice wins: display name, joined name parts, first email, then the word
  // "Contact". The result is thus never empty, even for a contact that has only an id.
  std::string display = dto.display_name ? std::string(dom::trim_unicode_whitespace(*dto.display_name)) : "";
  if (display.empty()) display = from_parts;
  if (display.empty() && !c.emails.empty()) display = c.emails.front();
  if (display.empty()) display = "Contact";

  c.id = dom::ContactId{account, dto.id};
  c.account_id = account;
  c.provider_contact_id = dto.id;
  c.display_name = std::move(display);
  c.given_name = dto.given_name;
  c.family_name = dto.surname;
  c.organization = dto.company_name;
  return c;
}

// A missing or blank field gets no key at all, rather than an empty value. A draft with nothing
// filled in gives an empty object.
std::string contact_write_body(const dom::Contact& draft) {
  tovrin_wire::Writer w;
  auto o = w.object();
  const auto text = [&](const char* key, const std::optional<std::string>& value) {
    if (!value) return;
    o.key(key);
    w.string(*value);
  };
  text("displayName", non_blank(draft.display_name));
  text("givenName", non_blank(draft.given_name));
  text("surname", non_blank(draft.family_name));
  text("companyName", non_blank(draft.organization));
  const std::vector<std::string> emails = non_blank(draft.emails);
  if (!emails.empty()) {
    o.key("emailAddresses");
    auto a = w.array();
    for (const std::string& e : emails) {
      // Each element is announced with next before it is written, and each entry is ended before
      // the array goes on.
      a.next();
      auto entry = w.object();
      entry.key("address");
      w.string(e);
      entry.end();
    }
    a.end();
  }
  const std::vector<std::string> phones = non_blank(draft.phones);
  // The first phone is written as the mobile number and the rest as business numbers: "1", "2",
  // "3" give mobile "1" and business "2", "3". With a single phone the business list is written
  // but empty.
  if (!phones.empty()) {
    o.key("mobilePhone");
    w.string(phones.front());
    o.key("businessPhones");
    auto a = w.array();
    for (std::size_t i = 1; i < phones.size(); ++i) {
      a.next();
      w.string(phones[i]);
    }
    a.end();
  }
  o.end();
  return w.take();
}

GraphContactOps::GraphContactOps(tovrin_providers_common::ProviderContext context)
    : GraphOps(std::move(context), graph_v1_root()) {}

std::vector<dom::Contact> GraphContactOps::sync_contacts(const dom::AccountId& account) const {
  // The field selection and page size are set on the first address only; later pages use the
  // address made from the server's next link.
  std::string url = base() + "/me/contacts?$select=" + support::percent_encode(kContactFields) + "&$top=100";
  std::vector<dom::Contact> contacts;
  for (std::size_t pages = 1;; ++pages) {
    // A fresh token per page, so a long listing picks up a token the host refreshed.
    ODataContacts page = support::read_body<ODataContacts>(get_json(url));
    for (const GraphContactDto& dto : page.value) contacts.push_back(map_contact(account, dto));
    if (!page.next_link) break;
    // The count passed on includes the page just read, so it is 1 when the second page is asked
    // for.
    url = next_page_url(*page.next_link, pages);
  }
  return contacts;
}

// The returned contact is mapped from the server's reply, not from the draft, so it carries the id
// the server gave it.
dom::Contact GraphContactOps::create_contact(const dom::AccountId& account, const dom::Contact& draft) const {
  const std::string bearer = token();
  auto dto = support::read_body<GraphContactDto>(send("POST", base() + "/me/contacts", bearer,
                                                      contact_write_body(draft)).body);
  return map_contact(account, dto);
}

// Matches a substring of the display name or of an email; phones and organization are not looked
// at. Only ASCII letters are compared without regard to case. A blank query returns before any
// request is made.
std::vector<dom::Contact> GraphContactOps::search_contacts(const dom::AccountId& account,
                                                           const std::string& query) const {
  std::string_view trimmed = dom::trim_unicode_whitespace(query);
  if (trimmed.empty()) return {};
  std::vector<dom::Contact> all = sync_contacts(account);
  const std::string needle = dom::ascii_lower(trimmed);
  std::vector<dom::Contact> hits;
  for (dom::Contact& c : all) {
    bool match = dom::ascii_lower(c.display_name).find(needle) != std::string::npos;
    // The loop ends at the first match, so a contact is added once however many of its emails fit.
    for (std::size_t i = 0; !match && i < c.emails.size(); ++i) {
      match = dom::ascii_lower(c.emails[i]).find(needle) != std::string::npos;
    }
    if (match) hits.push_back(std::move(c));
  }
  return hits;
}

}  // namespace tovrin_providers_graph::graph::contacts
