// The composer's address lists over a real store file: sources in their order, each address
// listed once, name-only contacts, the labels, the bounds, and a failing directory.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <set>
#include <stdexcept>

#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_compose/address_book_search.hpp"
#include "tovrin_app_compose/address_suggestions.hpp"
#include "no_secrets.hpp"

namespace {

using namespace tovrin_app;

Contact contact(const AccountID& account, const std::string& id, const std::string& name,
                std::vector<std::string> emails) {
  Contact c(std::nullopt, account, id, name);
  c.emails = std::move(emails);
  return c;
}

namespace S = tovrin_app::AddressBookSearch;

Contact card(std::string id, std::string display, std::vector<std::string> emails,
             std::optional<std::string> given = std::nullopt, std::optional<std::string> family = std::nullopt,
             std::optional<std::string> organization = std::nullopt) {
  Contact c(std::nullopt, AccountID(*Uuid::parse("00000001-0000-4000-8000-000000000001")), std::move(id),
            std::move(display));
  c.emails = std::move(emails);
  c.givenName = std::move(given);
  c.familyName = std::move(family);
  c.organization = std::move(organization);
  return c;
}

std::vector<std::string> emails(const std::vector<S::Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.email);
  return out;
}

struct Store {
  QTemporaryDir dir;
  std::shared_ptr<CoreMailStore> store;
  Account work, home;
  Store() {
    store = std::make_shared<CoreMailStore>(dir.filePath(QStringLiteral("s.sqlite")).toStdString(),
                                            std::make_shared<NoSecrets>());
    store->migrate();
    work.id = AccountID();
    home.id = AccountID();
    work.displayName = "Work";
    work.emailAddress = "me@work.test";
    home.displayName = "Home";
    home.emailAddress = "me@home.test";
    home.sortOrder = 1;
    store->upsertAccount(work);
    store->upsertAccount(home);
    store->recordRecentRecipient("Ann@Example.org", "Ann Recent", work.id);
    store->recordRecentRecipient("nameless@example.org", "", work.id);
    store->upsertContact(contact(work.id, "c1", "Ann Contact", {"ann@example.org", "ann@second.example"}));
    store->upsertContact(contact(work.id, "c2", "Annex Room", {}));
    store->upsertContact(contact(work.id, "c3", "annex room", {}));
    store->upsertContact(contact(work.id, "c4", "A", {}));
    store->upsertContact(contact(work.id, "c5", "Anna NoAt", {"anna-at-nowhere"}));
    store->upsertContact(contact(home.id, "h1", "Ann Home", {"ann@home.example"}));
  }
};

TEST(AddressSuggestionsTest, SourcesInOrderEachAddressOnce) {
  Store s;
  int directoryCalls = 0;
  AddressSuggestions suggestions(
      *s.store, {s.work, s.home},
      [&](const AccountID&, const std::string&) {
        ++directoryCalls;
        return std::vector<Contact>{contact(s.work.id, "d1", "Ann Directory", {"ANN@example.org", "ann@dir.example"})};
      });

  const auto list = suggestions.compose(s.work.id, QStringLiteral("bob@x.org, an"));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : list) got.emplace_back(e.id(), e.source);
  const std::vector<std::pair<std::string, std::string>> want{
      {"ann@example.org", "Recent \u00b7 Work"},
      {"ann@second.example", "Work"},
      {"name:annex room", "Work"},
      {"ann@dir.example", "Directory \u00b7 Work"},
      {"ann@home.example", "Home"},
  };
  EXPECT_EQ(got, want);
  // The store keeps recent addresses in lower case.
  EXPECT_EQ(list[0].email, "ann@example.org");
  EXPECT_EQ(list[0].displayName, "Ann Recent");
  EXPECT_TRUE(list[2].email.empty());
  EXPECT_EQ(list[4].accountId, std::optional(s.home.id));
  EXPECT_EQ(directoryCalls, 1);

  // One character, or a trailing comma after one: nothing is asked.
  EXPECT_TRUE(suggestions.compose(s.work.id, QStringLiteral("a")).empty());
  EXPECT_TRUE(suggestions.compose(s.work.id, QStringLiteral("ann@x.org, a ,")).empty());
  EXPECT_EQ(directoryCalls, 1);

  // Before typing: recent then contacts; an empty name shows the address.
  const auto initial = suggestions.initial(s.work.id);
  ASSERT_GE(initial.size(), 3u);
  EXPECT_TRUE(suggestions.initial(std::nullopt).empty());
  bool sawNameless = false;
  for (const auto& e : initial)
    if (e.email == "nameless@example.org") sawNameless = e.displayName == e.email;
  EXPECT_TRUE(sawNameless);
  for (const auto& e : initial) EXPECT_NE(e.email, "anna-at-nowhere");
}

TEST(AddressSuggestionsTest, PickerAndMissingAccountLabelsAndFailingDirectory) {
  Store s;
  AddressSuggestions failing(*s.store, {s.home}, [](const AccountID&, const std::string&) -> std::vector<Contact> {
    throw std::runtime_error("directory down");
  });
  // The work account is not listed: the labels fall back; the directory's failure leaves the rest.
  const auto picked = failing.browse(s.work.id, QStringLiteral("ann"));
  ASSERT_FALSE(picked.empty());
  EXPECT_EQ(picked[0].source, "Recent \u00b7 ");
  const auto sourceOf = [](const std::vector<ComposeAddressSuggestion>& list, const std::string& email) {
    for (const auto& e : list)
      if (e.email == email) return e.source;
    return std::string("(missing)");
  };
  EXPECT_EQ(sourceOf(picked, "ann@second.example"), "");
  // The listed account's contact comes from the address book.
  EXPECT_EQ(sourceOf(picked, "ann@home.example"), "Contacts");
  const auto typed = failing.compose(s.work.id, QStringLiteral("ann"));
  ASSERT_FALSE(typed.empty());
  EXPECT_EQ(typed[0].source, "Recent \u00b7 Recent");
  // One character in the picker: no directory at all.
  int calls = 0;
  AddressSuggestions counting(*s.store, {s.work}, [&](const AccountID&, const std::string&) {
    ++calls;
    return std::vector<Contact>{};
  });
  counting.browse(s.work.id, QStringLiteral("a"));
  EXPECT_EQ(calls, 0);
  // No composing account: every account's contacts.
  const auto anyone = counting.compose(std::nullopt, QStringLiteral("ann"));
  EXPECT_EQ(calls, 0);
  ASSERT_FALSE(anyone.empty());

  // Bounds: many contacts never make a list longer than its limit.
  for (int i = 0; i < 60; ++i)
    s.store->upsertContact(contact(s.work.id, "m" + std::to_string(i), "Many " + std::to_string(i),
                                   {"many" + std::to_string(i) + "@example.org"}));
  EXPECT_LE(counting.browse(s.work.id, QStringLiteral("many")).size(), 40u);
  EXPECT_LE(counting.compose(s.work.id, QStringLiteral("many")).size(), 32u);
  EXPECT_LE(counting.initial(s.work.id).size(), 20u);
}

// What the account's own contacts leave out for their bound, the address book (every account's
// synced contacts) adds at the end, labelled "Contacts" and bound to no account; what is listed
// already is not listed again.
TEST(AddressSuggestionsTest, TheAddressBookComesLast) {
  Store s;
  for (int i = 0; i < 12; ++i)
    s.store->upsertContact(contact(s.work.id, "z" + std::to_string(i), "Zed " + std::to_string(10 + i),
                                   {"zed" + std::to_string(10 + i) + "@example.org"}));
  AddressSuggestions suggestions(*s.store, {s.work, s.home});
  const auto list = suggestions.compose(s.work.id, QStringLiteral("zed"));
  ASSERT_EQ(list.size(), 12u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(list[i].source, "Work");
  for (std::size_t i = 10; i < 12; ++i) {
    EXPECT_EQ(list[i].source, "Contacts");
    EXPECT_EQ(list[i].accountId, std::nullopt);
  }
  std::set<std::string> addresses;
  for (const auto& e : list) addresses.insert(e.email);
  EXPECT_EQ(addresses.size(), 12u);
  // The picker adds them the same way.
  EXPECT_EQ(suggestions.browse(s.home.id, QStringLiteral("zed")).size(), 12u);
}

}  // namespace

TEST(AddressBookSearch, SuggestionsFromSyncedContacts) {
  const std::vector<Contact> book{
      card("1", "Ann Lee", {"ann@work.example", "Ann.Lee@Home.example"}, "Ann", "Lee"),
      card("2", "", {"billing@shop.example"}, std::nullopt, std::nullopt, "Shop Ltd"),
      card("3", "Annie", {"ann@work.example", "  "}),
      card("4", "", {"zed@annex.example"}),
      card("5", "Carol", {"jo@corp.example"}, "Jo", "Smith"),
  };
  struct Row {
    const char* query;
    int limit;
    std::set<std::string> exclude;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"a", 10, {}, {}},
      {"  n ", 10, {}, {}},
      // Names only: the nameless card holding "zed@annex.example" is no hit for "ann".
      {"ann", 10, {}, {"ann@work.example", "Ann.Lee@Home.example"}},
      {"ann", 1, {}, {"ann@work.example"}},
      {"ann", 10, {"ann.lee@home.example"}, {"ann@work.example"}},
      {"shop", 10, {}, {"billing@shop.example"}},
      {"billing", 10, {}, {}},
      {"billing@shop.example", 10, {}, {"billing@shop.example"}},
      {"jo@", 10, {}, {"jo@corp.example"}},
      {"ann", 0, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(emails(S::search(book, row.query, row.limit, row.exclude)), row.expected);
  }
  const auto hits = S::search(book, "billing@shop.example", 5, {});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].name, "Shop Ltd");
  // A card without any name shows its address.
  EXPECT_EQ(S::search(book, "zed@annex.example", 5, {}).at(0).name, "zed@annex.example");
}

// The three passes in their order, each row found by one of them: the cards named after the
// query; for a query with "@", the cards holding exactly that address; then the cards named
// after its local part, whose addresses must still hold the whole query. An address alone never
// finds a card for a query that is not one, and the later passes add after the earlier ones.
TEST(AddressBookSearch, ThreePassesInTheirOrder) {
  const std::vector<Contact> book{
      card("0", "", {"old-mia@park.example"}),
      card("1", "Mia Stone", {"mia@park.example.net"}, "Mia", "Stone"),
      card("2", "Mia Park", {"mia@park.example", "m.park@work.example"}, "Mia", "Park"),
      card("3", "", {"office@parking.example"}, std::nullopt, std::nullopt, "Parking Ltd"),
      card("4", "Lee Ray", {"lee.ray@corp.example", "lr@home.example"}, "Lee", "Ray"),
      card("5", "", {"solo@park.example"}),
      card("6", "Park Team", {"team@x.example", "lee.ray@corp.example"}),
  };
  struct Row {
    const char* query;
    const char* foundBy;
    int limit;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"park", "names only, in card order", 10,
       {"mia@park.example", "m.park@work.example", "office@parking.example", "team@x.example",
        "lee.ray@corp.example"}},
      {"corp.example", "no name holds it, and it is no address", 10, {}},
      {"solo@park.example", "the holder of that address", 10, {"solo@park.example"}},
      {"mia@park.example", "the holder first, then those named after the local part", 10,
       {"mia@park.example", "mia@park.example.net"}},
      {"mia@park.example", "the holder fills the list", 1, {"mia@park.example"}},
      {"ray@", "named after the local part, only the address holding the query", 10, {"lee.ray@corp.example"}},
      {"r@", "a one-letter local part: no third pass", 10, {}},
      {"@park.example", "the local part after a leading at sign, then nothing holds the query", 10, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.query) + " (" + row.foundBy + ")");
    EXPECT_EQ(emails(S::search(book, row.query, row.limit, {})), row.expected);
  }
  EXPECT_EQ(S::localPart("@park.example"), "park.example");
}
