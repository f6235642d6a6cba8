/*
 * Builds the recipient suggestions of a composer from recent recipients, stored contacts, an
 * optional directory and the address book search. Each call fills its own collector, source by
 * source, and cuts the list to a fixed length at the end. The first source to offer an address
 * wins, so the order of the sources sets both the ranking and the label shown. The address book
 * search comes last because it leaves out what the earlier sources have already given.
 */
#include "tovrin_app_compose/address_suggestions.hpp"

#include <QSet>
#include <QStringList>
#include <set>

#include "tovrin_app_compose/address_book_search.hpp"
#include "tovrin_app_compose/compose_text.hpp"

namespace tovrin_app {

namespace {

using List = std::vector<ComposeAddressSuggestion>;

QString q(const std::string& s) { return QString::fromStdString(s); }

const QString kRecent = QStringLiteral("Recent \u00b7 ");
const QString kDirectory = QStringLiteral("Directory \u00b7 ");
// The address book of this desktop: every account's synced contacts.
const QString kAddressBook = QStringLiteral("Contacts");

}  // namespace

// One call's output and the keys it has admitted (shared by all of its sources).
struct AddressSuggestions::Collector {
  List out;
  // Holds lower-cased addresses, and names under a "name:" prefix so that the two kinds of key
  // stay apart.
  QSet<QString> seen;

  void address(const QString& rawEmail, const QString& rawName, const QString& source,
               const std::optional<AccountID>& account) {
    const QString email = rawEmail.trimmed();
    if (email.isEmpty() || !email.contains(QLatin1Char('@'))) return;
    const QString key = email.toLower();
    // A later source with the same address in another case is dropped whole: its name and label do
    // not replace the first ones.
    if (seen.contains(key)) return;
    seen.insert(key);
    const QString name = rawName.trimmed();
    out.push_back({email.toStdString(), (name.isEmpty() ? email : name).toStdString(), source.toStdString(), account});
  }

  void contact(const Contact& c, const QString& source, const std::optional<AccountID>& account) {
    const QString name = q(c.displayName).trimmed();
    // A contact without addresses is still offered by name, with an empty email in the suggestion.
    // Names shorter than two characters are left out.
    if (c.emails.empty()) {
      const QString key = QStringLiteral("name:") + name.toLower();
      if (name.size() < 2 || seen.contains(key)) return;
      seen.insert(key);
      out.push_back({std::string(), name.toStdString(), source.toStdString(), account});
      return;
    }
    for (const auto& e : c.emails) address(q(e), name, source, account);
  }
};

namespace {

// A failing source leaves only its own part empty.
template <class F>
auto attempt(F f) -> decltype(f()) {
  // The empty braces value-initialise whatever the source returns, here an empty list, so the
  // loops over it simply do nothing. Only exceptions derived from std::exception are absorbed.
  try {
    return f();
  } catch (const std::exception&) {
    return {};
  }
}

List firstN(List list, std::size_t n) {
  if (list.size() > n) list.resize(n);
  return list;
}

}  // namespace

AddressSuggestions::AddressSuggestions(MailStore& store, std::vector<Account> accounts, DirectorySearch directory,
                                       HasDirectory hasDirectory)
    : store_(store), accounts_(std::move(accounts)), directory_(std::move(directory)),
      hasDirectory_(std::move(hasDirectory)) {}

std::optional<QString> AddressSuggestions::accountName(const AccountID& id) const {
  for (const auto& a : accounts_)
    if (a.id == id) return q(a.displayName);
  return std::nullopt;
}

// Without a search function no account has a directory; with one but no predicate, every account
// counts as having it.
bool AddressSuggestions::hasDirectory(const AccountID& id) const {
  if (!directory_) return false;
  return !hasDirectory_ || hasDirectory_(id);
}

// Suggestions before anything is typed: the store is asked with an empty query, recent recipients
// first. Both lookups ask for 12, and a contact may add several addresses, hence the cut to 20.
List AddressSuggestions::initial(const std::optional<AccountID>& composing) {
  if (!composing) return {};
  const QString label = accountName(*composing).value_or(QStringLiteral("Recent"));
  Collector c;
  for (const auto& r : attempt([&] { return store_.searchRecentRecipients("", composing, 12); }))
    c.address(q(r.email), q(r.displayName), kRecent + label, composing);
  for (const auto& contact : attempt([&] { return store_.searchContacts(*composing, "", 12); }))
    c.contact(contact, label, composing);
  return firstN(std::move(c.out), 20);
}

void AddressSuggestions::addAddressBookHits(Collector& c, const QString& query, int limit) {
  const std::string text = query.trimmed().toStdString();
  if (text.size() < 2) return;
  // The store finds the candidates by the query and, for a partial address, by its local part;
  // the address book's own passes choose among them.
  const std::string local = text.find('@') != std::string::npos ? AddressBookSearch::localPart(text) : std::string();
  // One contact can be found by both lookups, or in several accounts; the search drops repeated
  // addresses, so the list needs no cleaning here.
  std::vector<Contact> candidates;
  for (const auto& account : accounts_) {
    for (auto& contact : attempt([&] { return store_.searchContacts(account.id, text, kAddressBookCandidates); }))
      candidates.push_back(std::move(contact));
    if (local.size() > 1)
      for (auto& contact : attempt([&] { return store_.searchContacts(account.id, local, kAddressBookCandidates); }))
        candidates.push_back(std::move(contact));
  }
  std::set<std::string> exclude;
  // Addresses already listed are excluded before the search, not after it: otherwise they would
  // use up the limit and then be dropped by the collector, leaving fewer new hits. The const view
  // keeps the loop from detaching the set.
  for (const QString& key : std::as_const(c.seen)) exclude.insert(key.toStdString());
  for (const auto& hit : AddressBookSearch::search(candidates, text, limit, exclude))
    c.address(q(hit.email), q(hit.name), kAddressBook, std::nullopt);
}

List AddressSuggestions::compose(const std::optional<AccountID>& composing, const QString& partialField) {
  // The entries as RFC 5322 reads them: a comma inside a quoted name does not split.
  const QStringList pieces = compose::recipientTokens(partialField);
  const QString query = pieces.isEmpty() ? QString() : pieces.constLast();
  if (query.size() < 2) return {};
  const std::string text = query.toStdString();
  Collector c;
  if (composing) {
    const auto name = accountName(*composing);
    for (const auto& r : attempt([&] { return store_.searchRecentRecipients(text, composing, 8); }))
      c.address(q(r.email), q(r.displayName), kRecent + name.value_or(QStringLiteral("Recent")), composing);
    for (const auto& contact : attempt([&] { return store_.searchContacts(*composing, text, 10); }))
      c.contact(contact, name.value_or(QString()), composing);
    // The directory is asked only while the recent recipients and the account's own contacts have
    // given fewer than 20 suggestions.
    if (c.out.size() < 20 && hasDirectory(*composing))
      for (const auto& contact : attempt([&] { return directory_(*composing, text); }))
        c.contact(contact, kDirectory + name.value_or(QStringLiteral("Directory")), composing);
  }
  for (const auto& account : accounts_) {
    if (composing && account.id == *composing) continue;
    // The count is checked between accounts, not within one, so a single account can carry the
    // list past 28; the final cut to 32 bounds it.
    if (c.out.size() >= 28) break;
    for (const auto& contact : attempt([&] { return store_.searchContacts(account.id, text, 8); }))
      c.contact(contact, q(account.displayName), account.id);
  }
  if (c.out.size() < 32) addAddressBookHits(c, query, 10);
  return firstN(std::move(c.out), 32);
}

// Lists one account's recipients, with an empty query allowed. Other accounts contribute only
// through the address book hits, which need at least two bytes of trimmed text.
List AddressSuggestions::browse(const AccountID& accountId, const QString& query) {
  const QString label = accountName(accountId).value_or(QString());
  const std::string text = query.toStdString();
  Collector c;
  for (const auto& r : attempt([&] { return store_.searchRecentRecipients(text, accountId, 8); }))
    c.address(q(r.email), q(r.displayName), kRecent + label, accountId);
  // The directory goes ahead of the stored contacts here, unlike in a composer's field, so an
  // address found in both carries the directory label.
  if (query.size() >= 2 && hasDirectory(accountId))
    for (const auto& contact : attempt([&] { return directory_(accountId, text); }))
      c.contact(contact, kDirectory + label, accountId);
  for (const auto& contact : attempt([&] { return store_.searchContacts(accountId, text, 20); }))
    c.contact(contact, label, accountId);
  if (c.out.size() < 40) addAddressBookHits(c, query, 12);
  return firstN(std::move(c.out), 40);
}

}  // namespace tovrin_app
