// The composer's address lists over a real store file: sources in their order, each address
// listed once, name-only contacts, the labels, the bounds, and a failing directory.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <stdexcept>

#include "tovrin_app_adapters/core_mail_store.hpp"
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
  EXPECT_EQ(picked.back().source, "");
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

}  // namespace
