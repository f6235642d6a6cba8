/*
 * Drives CoreContactSyncOrchestrator against a temporary store and a scripted contact provider.
 * Accounts go in as a JSON array, the plan comes back as a JSON array of account ids, and
 * executing one account asks the factory for a provider and replaces the stored contacts with the
 * listing it gives. The fakes record which provider types were asked for and whether a token was
 * passed. The provider hands out queued answers in order, so a test queues one before each run
 * that reaches it. Errors are caught by error_of and compared by kind or text.
 */
#include <gtest/gtest.h>

#include <deque>
#include <variant>

#include "sync_fixtures.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_sync/contact_sync.hpp"

namespace tovrin_sync {
namespace {

using namespace testing;
using Kind = SyncBridgeError::Kind;
using tovrin_domain::Contact;

class FakeContactProvider : public tovrin_providers_common::ContactProvider {
 public:
  // One entry is used up per sync_contacts call; a ProviderError entry is thrown instead of
  // returned. Mutable because the provider's methods are const.
  mutable std::deque<std::variant<std::vector<Contact>, ProviderError>> answers;
  mutable std::vector<bool> tokens_given;
  std::pair<std::vector<Contact>, std::optional<tovrin_domain::SyncToken>> sync_contacts(
      AccountId, std::optional<tovrin_domain::SyncToken> token) const override {
    tokens_given.push_back(token.has_value());
    // front() on an empty deque is undefined, so a run that gets this far needs an answer queued
    // beforehand.
    auto next = std::move(answers.front());
    answers.pop_front();
    if (auto* e = std::get_if<ProviderError>(&next)) throw *e;
    return {std::get<std::vector<Contact>>(std::move(next)), tovrin_domain::SyncToken{"ignored"}};
  }
  std::vector<Contact> search_contacts(AccountId, const std::string&) const override { return {}; }
};

class FakeContactFactory : public ContactProviderFactory {
 public:
  std::shared_ptr<FakeContactProvider> provider = std::make_shared<FakeContactProvider>();
  std::vector<ProviderType> built;
  std::shared_ptr<const tovrin_providers_common::ContactProvider> build_contact_provider(const AccountId&,
                                                                                         ProviderType type) override {
    // Noted before the type check, so a refused type is recorded too; PlanAndLookups reads
    // exchangeEws from here after its refusal.
    built.push_back(type);
    if (type != ProviderType::microsoftGraph && type != ProviderType::gmail)
      throw ProviderError::capability_mismatch("Contacts not supported for this provider type");
    return provider;
  }
};

Contact contact(const AccountId& account, const std::string& id, const std::string& name) {
  Contact c;
  c.id = {account, id};
  c.account_id = account;
  c.provider_contact_id = id;
  c.display_name = name;
  c.emails = {id + "@example.org"};
  return c;
}

template <class F>
SyncBridgeError error_of(F&& f) {
  try {
    f();
  } catch (const SyncBridgeError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return SyncBridgeError::sync_failed("");
}

// The additional member in each entry also shows that configuring goes through with it present.
std::string entry(const AccountId& id, const std::string& type) {
  return R"({"accountId":")" + id.to_string() + R"(","providerType":")" + type + R"(","extra":1})";
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(ContactOrchestrator, PlanAndLookups) {
  TempStore temp;
  auto factory = std::make_shared<FakeContactFactory>();
  CoreContactSyncOrchestrator o(temp.path(), factory);
  EXPECT_EQ(o.plan_sync_all_json(), "[]");
  const auto graph = AccountId::create(), imap = AccountId::create(), gmail = AccountId::create();
  o.configure_json("[" + entry(graph, "microsoftGraph") + "," + entry(imap, "imapSmtp") + "," + entry(gmail, "gmail") +
                   "," + entry(gmail, "exchangeEws") + "]");
  // Four entries for three accounts give two ids: the imapSmtp account is left out and the
  // repeated one is listed once, in the order configured.
  EXPECT_EQ(o.plan_sync_all_json(), R"([")" + graph.to_string() + R"(",")" + gmail.to_string() + R"("])");

  // An account missing from the plan can still be executed by id; the factory's refusal then comes
  // back as SyncFailed with its text unchanged.
  auto e = error_of([&] { o.execute_account_sync_json(imap.to_string()); });
  EXPECT_EQ(e.kind(), Kind::SyncFailed);
  EXPECT_STREQ(e.what(), "Contacts not supported for this provider type");
  // The later entry of a repeated account wins the provider type.
  e = error_of([&] { o.execute_account_sync_json(upper(gmail.to_string())); });
  EXPECT_EQ(factory->built.back(), ProviderType::exchangeEws);

  e = error_of([&] { o.execute_account_sync_json("not-a-uuid"); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  e = error_of([&] { o.configure_json(R"([{"accountId":"x"}])"); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  e = error_of([&] { o.configure_json(R"([5])"); });
  EXPECT_NE(std::string(e.what()).find("struct ContactAccountSnapshot"), std::string::npos) << e.what();

  // Configuring replaces the earlier snapshot instead of adding to it: the graph account, planned
  // above, is unknown after an empty array.
  o.configure_json("[]");
  EXPECT_EQ(o.plan_sync_all_json(), "[]");
  e = error_of([&] { o.execute_account_sync_json(graph.to_string()); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  EXPECT_STREQ(e.what(), "account not in contact orchestrator configure snapshot");

  o.poison_for_test();
  e = error_of([&] { o.plan_sync_all_json(); });
  EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
}

TEST(ContactOrchestrator, ReplacesOnlyAfterACompleteAnswer) {
  TempStore temp;
  auto factory = std::make_shared<FakeContactFactory>();
  CoreContactSyncOrchestrator o(temp.path(), factory);
  const auto account = temp.add_account(ProviderType::gmail);
  o.configure_json("[" + entry(account, "gmail") + "]");

  factory->provider->answers.emplace_back(std::vector<Contact>{contact(account, "b", "Bea"), contact(account, "a", "Al")});
  const auto text = o.execute_account_sync_json(account.to_string());
  // The answer keeps the provider's order, b before a, and is not sorted by id or name.
  EXPECT_LT(text.find(R"("providerContactId":"b")"), text.find(R"("providerContactId":"a")"));
  EXPECT_EQ(temp.store().list_contacts(account).size(), 2u);
  EXPECT_EQ(factory->provider->tokens_given, std::vector<bool>{false});

  // A failed listing leaves the stored contacts as they were.
  factory->provider->answers.emplace_back(ProviderError::server_rejected("HTTP 500"));
  auto e = error_of([&] { o.execute_account_sync_json(account.to_string()); });
  EXPECT_EQ(e.kind(), Kind::SyncFailed);
  EXPECT_STREQ(e.what(), "HTTP 500");
  EXPECT_EQ(temp.store().list_contacts(account).size(), 2u);

  // An empty listing that succeeds is a complete answer, so it clears both stored contacts, where
  // the failure above cleared none.
  factory->provider->answers.emplace_back(std::vector<Contact>{});
  EXPECT_EQ(o.execute_account_sync_json(account.to_string()), "[]");
  EXPECT_TRUE(temp.store().list_contacts(account).empty());

  // No answer is queued for this run, so the store has to fail to open before the provider is
  // asked. The error is ParseFailed, not the SyncFailed of a provider error.
  CoreContactSyncOrchestrator unopenable("/nonexistent-dir/deeper/mail.sqlite", factory);
  unopenable.configure_json("[" + entry(account, "gmail") + "]");
  e = error_of([&] { unopenable.execute_account_sync_json(account.to_string()); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
}

}  // namespace
}  // namespace tovrin_sync
