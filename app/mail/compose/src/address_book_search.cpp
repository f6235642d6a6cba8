/*
 * Picks address suggestions out of contacts the caller has already fetched. A search normalises
 * the query, then runs up to three passes over the same contacts, all feeding one collector, so an
 * address taken by an early pass is not repeated by a later one. A pass only chooses cards; the
 * collector decides which addresses of a chosen card count. Hits therefore come in pass order,
 * then contact order.
 */
#include "tovrin_app_compose/address_book_search.hpp"

#include <algorithm>
#include <optional>

#include "tovrin_app/text.hpp"

namespace tovrin_app {

namespace {

std::string lower(std::string_view s) { return text::lowercased(s); }
std::string trim(std::string_view s) { return std::string(text::trimmed(s)); }
bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

}  // namespace

namespace AddressBookSearch {

std::string localPart(std::string_view query) {
  const std::string trimmed = trim(query);
  std::string local;
  for (std::size_t from = 0; from <= trimmed.size() && local.empty();) {
    const auto at = trimmed.find('@', from);
    local = trim(std::string_view(trimmed).substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return local;
}

std::string displayName(const Contact& contact) {
  std::vector<std::string> parts;
  for (const auto& part : {contact.givenName, contact.familyName})
    if (part && !trim(*part).empty()) parts.push_back(trim(*part));
  if (!parts.empty()) return parts.size() == 1 ? parts[0] : parts[0] + " " + parts[1];
  if (contact.organization && !trim(*contact.organization).empty()) return trim(*contact.organization);
  return trim(contact.displayName);
}

namespace {

// The needle must already be lower-case, as only the names are lowered here. Testing the composed
// name lets "ann lee" match a card holding Ann and Lee in separate fields.
bool nameContains(const Contact& c, const std::string& needle) {
  for (const auto& name : {std::optional<std::string>(displayName(c)), std::optional<std::string>(c.displayName),
                           c.givenName, c.familyName, c.organization})
    if (name && contains(lower(*name), needle)) return true;
  return false;
}

struct Collector {
  std::string query;  // trimmed and lower-cased
  std::size_t limit;
  const std::set<std::string>& exclude;
  std::set<std::string> taken;
  std::vector<Hit> hits;

  bool full() const { return hits.size() >= limit; }

  void take(const Contact& c) {
    const bool byName = nameContains(c, query);
    const auto name = displayName(c);
    for (const auto& raw : c.emails) {
      if (full()) return;
      const auto address = trim(raw);
      if (address.empty()) continue;
      const auto key = lower(address);
      if (exclude.count(key) || taken.count(key)) continue;
      if (!byName && !contains(key, query)) continue;
      taken.insert(key);
      hits.push_back(Hit{name.empty() ? address : name, address});
    }
  }
};

}  // namespace

std::vector<Hit> search(const std::vector<Contact>& contacts, std::string_view query, int limit,
                        const std::set<std::string>& excludeEmails) {
  const auto trimmed = trim(query);
  // The limit is tested before the cast below, where a negative one would become a huge unsigned
  // count.
  if (trimmed.size() < 2 || limit <= 0) return {};
  Collector collect{lower(trimmed), static_cast<std::size_t>(limit), excludeEmails, {}, {}};
  auto pass = [&](auto matches) {
    for (const auto& c : contacts) {
      if (collect.full()) return;
      if (matches(c)) collect.take(c);
    }
  };
  // The synced contacts stand in for the address book's own matching. First the cards named
  // after the query: a card is never found by its address alone unless the query is one.
  pass([&](const Contact& c) { return nameContains(c, collect.query); });
  // Then, for a query that looks like an address, the cards holding that address, and those
  // named after its local part.
  if (!collect.full() && contains(trimmed, "@")) {
    pass([&](const Contact& c) {
      return std::any_of(c.emails.begin(), c.emails.end(), [&](const std::string& e) { return lower(trim(e)) == collect.query; });
    });
    const std::string local = localPart(trimmed);
    if (!collect.full() && local.size() > 1 && lower(local) != collect.query) {
      const auto localLower = lower(local);
      // This pass widens only the choice of cards; the collector still tests addresses against the
      // full query.
      pass([&](const Contact& c) { return nameContains(c, localLower); });
    }
  }
  return collect.hits;
}

}  // namespace AddressBookSearch

}  // namespace tovrin_app
