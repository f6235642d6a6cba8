// The list rules: merging a store list with the copies in memory, removing duplicates and the
// Exchange identities.
#include "tovrin_app_model/mail_lists.hpp"

#include <gtest/gtest.h>

#include <QByteArray>

using namespace tovrin_app;

namespace {

const AccountID kAccount(*Uuid::parse("0000000A-0000-4000-8000-00000000000A"));

Message msg(const std::string& id, std::int64_t receivedAt = 100) {
  Message m(kAccount, id);
  m.receivedAt = instantFromUnixSeconds(receivedAt);
  return m;
}

// A copy whose provider id kept its surrounding white space (as some providers hand it over).
Message untrimmed(const std::string& id) {
  Message m = msg("placeholder");
  m.providerMessageId = id;
  // Both id fields have to be replaced, or the message would still be known as the placeholder in
  // one of them. The verbatim form keeps the white space that the tests need.
  m.id = MessageID::verbatim(kAccount, id);
  return m;
}

// Builds the encoded form of an Exchange id: the prefix, then base64 of a small JSON object, which
// for AAA is {"i":"AAA","c":"ck"}. The item goes in unescaped, so it must not hold a quote or a
// backslash.
std::string encodedEws(const std::string& item) {
  const QByteArray json = QByteArray("{\"i\":\"") + QByteArray::fromStdString(item) + "\",\"c\":\"ck\"}";
  return "ewsitem:" + json.toBase64().toStdString();
}

std::vector<std::string> ids(const std::vector<Message>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.providerMessageId);
  return out;
}

}  // namespace

TEST(MailLists, HeavyFieldsComeFromMemoryOnlyWhenTheStoreLacksThem) {
  Message memory = msg("1");
  memory.bodyHtml = SharedText("<p>cached</p>");
  memory.bodyPlain = "cached";
  memory.rawRFC822 = Bytes{'r'};
  memory.snippet = "cached";
  memory.attachments = {MessageAttachment{"a.pdf", "application/pdf", 10, std::nullopt, std::nullopt}};
  memory.storeHasBodyPayload = true;
  memory.flags = {MessageFlag::read};

  Message bare = msg("1");
  bare.subject = "stored subject";
  const Message merged = mergeHeavyMessagePayload(memory, bare);
  EXPECT_EQ(merged.bodyHtml->str(), "<p>cached</p>");
  EXPECT_EQ(merged.bodyPlain, "cached");
  EXPECT_EQ(merged.rawRFC822, Bytes{'r'});
  EXPECT_EQ(merged.snippet, "cached");
  EXPECT_EQ(merged.attachments.size(), 1u);
  EXPECT_TRUE(merged.storeHasBodyPayload);
  EXPECT_TRUE(merged.attachmentMetadataConfirmed);  // the list now has attachments
  EXPECT_EQ(merged.subject, "stored subject");
  EXPECT_TRUE(merged.flags.empty());  // flags are the store's

  Message own = msg("1");
  own.bodyPlain = "stored";
  // An empty HTML body counts as lacking even though the field is set, so the cached one replaces
  // it, while the stored plain text stays.
  own.bodyHtml = SharedText("");
  EXPECT_EQ(mergeHeavyMessagePayload(memory, own).bodyPlain, "stored");
  EXPECT_EQ(mergeHeavyMessagePayload(memory, own).bodyHtml->str(), "<p>cached</p>");
}

TEST(MailLists, TheStoreListDecidesOrderAndMembers) {
  Message cached = msg("2");
  cached.bodyPlain = "cached";
  const std::vector<Message> memory{msg("9"), cached};
  // Message 9 is only in memory and drops out, 3 is only in the store and stays, and 2 takes its
  // body from memory without moving. A null memory list is accepted as well.
  const auto merged = mergeStoreListWithInMemoryHydration(&memory, {msg("3"), msg("2")});
  EXPECT_EQ(ids(merged), (std::vector<std::string>{"3", "2"}));
  EXPECT_EQ(merged[1].bodyPlain, "cached");
  EXPECT_TRUE(mergeStoreListWithInMemoryHydration(nullptr, {}).empty());
  // An id held twice in memory does no harm.
  const std::vector<Message> twice{cached, msg("2")};
  EXPECT_EQ(mergeStoreListWithInMemoryHydration(&twice, {msg("2")}).front().bodyPlain, "cached");
}

TEST(MailLists, Duplicates) {
  // It has the same date as the plain AAA copy it competes with, so only the body can decide
  // between them.
  Message withBody = msg(encodedEws("AAA"), 100);
  withBody.bodyPlain = "body";
  struct Case {
    const char* name;
    std::vector<Message> input;
    std::vector<std::string> expected;
  };
  // Plain and encoded ids of one Exchange item count as duplicates. The winner takes the place of
  // the first copy: the AAA copy with a body comes third in the input but ends up ahead of x.
  // Without bodies the later date wins, 200 over 100, and a tie at 100 keeps the copy met first.
  const std::vector<Case> cases{
      {"empty", {}, {}},
      {"same id twice", {msg("1"), msg("2"), msg("1")}, {"1", "2"}},
      {"provider id with white space", {msg("7"), untrimmed(" 7\n")}, {"7"}},
      {"exchange: the copy with a body wins", {msg("ewsitem:AAA", 100), msg("x"), withBody},
       {encodedEws("AAA"), "x"}},
      {"exchange: neither has a body, the later wins", {msg("ewsitem:BBB", 100), msg(encodedEws("BBB"), 200)},
       {encodedEws("BBB")}},
      {"exchange: equal dates keep the first", {msg("ewsitem:CCC", 100), msg(encodedEws("CCC"), 100)},
       {"ewsitem:CCC"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(dedupeMessagesForList(c.input)), c.expected) << c.name;
}

TEST(MailLists, ExchangeIdentities) {
  EXPECT_EQ(EwsItemIdentity::itemId("ewsitem:AAA"), "AAA");
  EXPECT_EQ(EwsItemIdentity::itemId(" " + encodedEws("AAA") + "\n"), "AAA");
  EXPECT_FALSE(EwsItemIdentity::itemId("imap:12"));
  // The prefix alone names no item, so the result is empty rather than an empty string.
  EXPECT_FALSE(EwsItemIdentity::itemId("ewsitem:"));
  EXPECT_FALSE(EwsItemIdentity::itemId("ewsitem:eyJub3QganNvbg"));

  // A result comes back only when the canonical id differs from the one given. A plain 42 and a
  // clean ewsitem:AAA therefore give nothing, while stray white space or the encoded form gives
  // ewsitem:AAA.
  EXPECT_FALSE(canonicalMessageIdForStoreHydration(MessageID(kAccount, "42")));
  EXPECT_FALSE(canonicalMessageIdForStoreHydration(MessageID(kAccount, "ewsitem:AAA")));
  EXPECT_EQ(canonicalMessageIdForStoreHydration(MessageID::verbatim(kAccount, " ewsitem:AAA")),
            MessageID(kAccount, "ewsitem:AAA"));
  EXPECT_EQ(canonicalMessageIdForStoreHydration(MessageID(kAccount, encodedEws("AAA"))),
            MessageID(kAccount, "ewsitem:AAA"));
}

TEST(MailLists, SeveralListsMergeNewestFirst) {
  const auto a = std::make_shared<const std::vector<Message>>(std::vector<Message>{msg("a3", 300), msg("a1", 100)});
  const auto b = std::make_shared<const std::vector<Message>>(std::vector<Message>{msg("b2", 200), msg("a1", 100)});
  // The message a1 is in both lists and must appear once; the rest interleave by date as 300, 200,
  // 100.
  EXPECT_EQ(ids(mergedNewestFirst({a, b})), (std::vector<std::string>{"a3", "b2", "a1"}));
}
