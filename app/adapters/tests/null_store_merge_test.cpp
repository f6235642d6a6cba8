// The null store refuses everything with one error; the merge entry keeps local metadata.
#include <gtest/gtest.h>

#include <functional>

#include "store_fixture.hpp"
#include "tovrin_app/search.hpp"
#include "tovrin_app_adapters/message_merge.hpp"
#include "tovrin_app_adapters/null_mail_store.hpp"
#include "tovrin_app_adapters/store_codec.hpp"
#include "tovrin_bindings/errors.hpp"

using namespace adapters_test;

// Walks a table of named calls from different parts of the store interface and expects the same
// exception from each, with equal case and text.
TEST(NullMailStore, EveryKindOfCallFailsWithTheUnavailableError) {
  NullMailStore store;
  const auto a = accountId(1);
  // Each call is wrapped in a lambda, so building the table runs none of them. The name goes into
  // the failure text to show which entry broke the rule.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"migrate", [&] { store.migrate(); }},
      {"isSeeded", [&] { store.isSeeded(); }},
      {"seed", [&] { store.seed({}, {}, {}); }},
      {"listAccounts", [&] { store.listAccounts(); }},
      {"loadMessage", [&] { store.loadMessage(MessageID(a, "m")); }},
      {"messageCounts", [&] { store.messageCounts(MailboxID(a, "INBOX"), std::nullopt); }},
      {"messageCountsTogether", [&] { store.messageCountsTogether({MailboxID(a, "INBOX")}, std::nullopt); }},
      {"upsertMessage", [&] { store.upsertMessage(message(a, "m", "INBOX", 1)); }},
      {"replaceContacts", [&] { store.replaceContacts(a, {}); }},
      {"saveAccountSecret", [&] { store.saveAccountSecret(a, "imap", "pw"); }},
      {"loadAccountSecret", [&] { store.loadAccountSecret(a, "imap"); }},
      {"deleteAccountSecrets", [&] { store.deleteAccountSecrets(a); }},
      {"fetchDueMailOps", [&] { store.fetchDueMailOps(20, at(0)); }},
      {"markMailOpCompleted", [&] { store.markMailOpCompleted(Uuid::random()); }},
      {"searchMessages", [&] { store.searchMessages(a, std::nullopt, std::string(), 10); }},
      {"isSenderMarkedNotPhishing", [&] { store.isSenderMarkedNotPhishing(a, "x@example.test"); }},
      {"deleteAllLogs", [&] { store.deleteAllLogs(); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call();
      // Reached only if the call returned. ADD_FAILURE doesn't stop the test, so the remaining
      // entries are still checked.
      ADD_FAILURE() << name << " did not fail";
    } catch (const PersistenceError& e) {
      EXPECT_EQ(e.errorCase(), PersistenceError::Case::unknown) << name;
      EXPECT_EQ(e.message(), "Mail database is unavailable.") << name;
    }
  }
}

// `existing` is the stored copy and `incoming` the newly arrived one. The first merge has gaps in
// `incoming` that the stored copy fills; the second has explicit values, which win.
TEST(CoreMessageMerge, KeepsWhatOnlyTheLocalCopyKnows) {
  const auto a = accountId(1);
  auto existing = message(a, "m1", "INBOX", 1000);
  existing.followUpAt = at(9000);
  existing.category = MessageColorCategory::blue;
  existing.flags = {MessageFlag::read};
  existing.rawRFC822 = Bytes{'r', 'a', 'w'};
  auto incoming = message(a, "m1", "INBOX", 1000);
  // An empty body and the "(No Subject)" placeholder count as gaps, so the stored body and the
  // real subject remain.
  incoming.bodyPlain = "";
  incoming.subject = "(No Subject)";
  existing.subject = "Real subject";
  // No read state is given, so the stored read flag stays.
  incoming.syncReadState = std::nullopt;

  auto merged = CoreMessageMerge::withPreservedLocalMetadata(incoming, existing);
  EXPECT_EQ(merged.followUpAt, existing.followUpAt);
  EXPECT_EQ(merged.category, MessageColorCategory::blue);
  EXPECT_EQ(merged.subject, "Real subject");
  EXPECT_EQ(merged.bodyPlain, existing.bodyPlain);
  EXPECT_TRUE(merged.flags.count(MessageFlag::read));
  // The raw source is not carried over: `existing` has one and the merged message doesn't.
  EXPECT_FALSE(merged.rawRFC822);
  EXPECT_FALSE(merged.syncReadState);

  incoming.category = MessageColorCategory::red;
  // An explicit false differs from no value: it takes the read flag away although the stored copy
  // has it.
  incoming.syncReadState = false;
  merged = CoreMessageMerge::withPreservedLocalMetadata(incoming, existing);
  EXPECT_EQ(merged.category, MessageColorCategory::red);
  EXPECT_FALSE(merged.flags.count(MessageFlag::read));
}
