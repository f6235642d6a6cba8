/*
 * Checks how a mail search query becomes a full-text match expression, first as text and then by
 * its effect on stored messages. The table test compares expression strings without a store. The
 * fixture tests fill a temporary database with one account, one mailbox and three messages, turn a
 * query into an expression, pass it to the core as JSON and compare the returned message ids in
 * order. Both halves build their queries through the same helper, so a change in expression syntax
 * shows up in the table, and a change in matching shows up in the fixture tests.
 */
#include "tovrin_app/search.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "core_store.hpp"
#include "tovrin_app/account.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/mailbox.hpp"

namespace tovrin_app {
namespace {

// Free text is always set, so an empty string stands for "no words typed", while an unset filter
// stays nullopt. The two differ: a filter holding one space still counts as present in the table
// below.
MailSearchQuery query(std::string freeText, MailSearchFieldScope scope = MailSearchFieldScope::all,
                      std::optional<std::string> from = std::nullopt, std::optional<std::string> to = std::nullopt,
                      std::optional<std::string> subject = std::nullopt) {
  MailSearchQuery q;
  q.freeText = std::move(freeText);
  q.fieldScope = scope;
  q.from = std::move(from);
  q.to = std::move(to);
  q.subject = std::move(subject);
  return q;
}

// Expected text for one word searched in all fields. The column order must equal the generated
// order because the strings are compared exactly, and the parentheses keep the OR group whole when
// several words are joined with AND. The word goes in unchanged, so it suits only words without a
// quote.
std::string all(const std::string& t) {
  return "(subject:\"" + t + "\"* OR fromText:\"" + t + "\"* OR toText:\"" + t + "\"* OR bodyText:\"" + t + "\"*)";
}

// The expression and the empty flag are separate expectations: a query can be non-empty and still
// have no expression, as with a lone quote.
struct ExpressionCase {
  const char* name;
  MailSearchQuery query;
  std::optional<std::string> expression;
  bool empty;
};

TEST(MailSearchQuery, ExpressionTable) {
  const std::vector<ExpressionCase> cases = {
      {"nothing", query(""), std::nullopt, true},
      {"blank free text", query(" \n\t "), std::nullopt, true},
      {"a filter of one space is not empty but matches nothing", query("", MailSearchFieldScope::all, " "),
       std::nullopt, false},
      {"two words, all fields", query("alpha  \tbeta"), all("alpha") + " AND " + all("beta"), false},
      {"sender only", query("", MailSearchFieldScope::all, "ann"), "fromText:\"ann\"*", false},
      {"filters first, scope subject", query("t1 t2", MailSearchFieldScope::subject, "S"),
       "fromText:\"S\"* AND subject:\"t1\"* AND subject:\"t2\"*", false},
      {"body scope", query("t1 t2", MailSearchFieldScope::body), "bodyText:\"t1\"* AND bodyText:\"t2\"*", false},
      {"filter order is fixed", query("", MailSearchFieldScope::all, "f", "t", "s"),
       "fromText:\"f\"* AND toText:\"t\"* AND subject:\"s\"*", false},
      {"scope never moves a filter", query("", MailSearchFieldScope::body, "f"), "fromText:\"f\"*", false},
      {"case kept", query("Report"), all("Report"), false},
      {"quote inside a term splits the phrase", query("ab\"cd", MailSearchFieldScope::from), "fromText:\"ab cd\"*",
       false},
      {"a lone quote is no word: nothing to match", query("\"", MailSearchFieldScope::to), std::nullopt, false},
      {"a term without a letter or digit is left out", query("Müller - Straße & 東京 。"),
       all("Müller") + " AND " + all("Straße") + " AND " + all("東京"), false},
      {"a filter without a letter or digit is left out", query("report", MailSearchFieldScope::all, "--"),
       all("report"), false},
      {"syntax characters stay inside the phrase", query("a*b(c):d-e", MailSearchFieldScope::subject),
       "subject:\"a*b(c):d-e\"*", false},
      {"non-Latin text", query("Grüße 東京", MailSearchFieldScope::body), "bodyText:\"Grüße\"* AND bodyText:\"東京\"*",
       false},
      {"ideographic space splits", query("a\u3000b", MailSearchFieldScope::body), "bodyText:\"a\"* AND bodyText:\"b\"*",
       false},
  };
  for (const auto& c : cases) {
    // All rows share the same two assertions, so the row's name is what identifies a failing case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.query.ftsMatchExpression(), c.expression);
    EXPECT_EQ(c.query.isEmpty(), c.empty);
  }
  // A colour category alone adds nothing to the expression and does not make the query count as
  // non-empty.
  MailSearchQuery onlyCategory;
  onlyCategory.category = MessageColorCategory::red;
  EXPECT_TRUE(onlyCategory.isEmpty());
  EXPECT_FALSE(onlyCategory.ftsMatchExpression());
  EXPECT_EQ(label(MailSearchFieldScope::all), "All fields");
  EXPECT_FALSE(fromRawValue<MailSearchFieldScope>("All"));
}

// The expressions run against the core's real full-text index.
class SearchThroughCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp at once, and the test body is then not run without a
    // store.
    ASSERT_TRUE(dir.isValid());
    store = std::make_unique<testing::CoreStore>(dir.filePath("s.sqlite").toStdString());
    account.id = AccountID(Uuid::random());
    account.displayName = "A";
    account.emailAddress = "me@example.test";
    // Parents go in first: the mailbox carries the account's id, and each message carries both
    // ids.
    store->invoke("upsertAccount", toJson(account));
    box = Mailbox(std::nullopt, account.id, "INBOX", "Inbox", MailboxRole::inbox);
    store->invoke("upsertMailbox", toJson(box));
    add("m1", "Ann Smith", "ann@example.test", "Quarterly report", "Numbers for Grüße and 東京 attached", 100);
    add("m2", "Bob Jones", "bob@example.test", "Lunch plans", "Let us meet at noon; the report can wait", 200);
    add("m3", "Carl \"The Quote\" Day", "carl@example.test", "a*b(c):d-e", "symbols only", 300);
  }

  // `received` is an offset in seconds from a fixed instant, so 100, 200 and 300 make m3 the
  // newest and m1 the oldest. `id` becomes the provider message id that search() returns.
  void add(const std::string& id, const std::string& name, const std::string& email, const std::string& subject,
           const std::string& body, std::int64_t received) {
    Message m(account.id, id);
    m.mailboxIds = {box.id};
    m.from = MailAddress{name, email};
    m.to = {MailAddress{std::nullopt, "me@example.test"}};
    m.subject = subject;
    m.bodyPlain = body;
    m.receivedAt = instantFromUnixSeconds(1700000000 + received);
    store->invoke("upsertMessage", toJson(m));
  }

  std::vector<std::string> search(const MailSearchQuery& q) {
    const auto expr = q.ftsMatchExpression();
    // Without an expression the core is not called, so an empty result can mean either no
    // expression or no match.
    if (!expr) return {};
    // The limit of 50 is well above the three stored messages, so it cannot cut a result short.
    const auto payload =
        nlohmann::json{{"accountId", account.id.rawValue.lowerText()}, {"ftsMatch", *expr}, {"limit", 50}}.dump();
    std::vector<std::string> ids;
    for (const auto& m : fromJsonArray<Message>(store->invoke("searchMessagesAdvanced", payload)))
      ids.push_back(m.providerMessageId);
    // The ids keep the core's order, which lets the tests check sorting as well as matching.
    return ids;
  }

  // Declared before the store so that it is destroyed after it: the database is released before
  // its folder is removed.
  QTemporaryDir dir;
  std::unique_ptr<testing::CoreStore> store;
  Account account;
  Mailbox box;
};

// "repo" reaches "report" in m1's subject and in m2's body, and m2 comes first because it was
// received 100 seconds later. Subject scope drops m2, and adding "noon" drops m1, since every word
// must match.
TEST_F(SearchThroughCore, TermsMatchByPrefixAcrossColumnsNewestFirst) {
  EXPECT_EQ(search(query("repo")), (std::vector<std::string>{"m2", "m1"}));
  EXPECT_EQ(search(query("repo", MailSearchFieldScope::subject)), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(search(query("repo noon")), (std::vector<std::string>{"m2"}));
}

// "report" alone would find m1 and m2; the sender filter "ann" leaves m1. Lower-case "bob" and
// "lunch" also show that matching ignores case, although the expression keeps it.
TEST_F(SearchThroughCore, FiltersNarrowToTheirColumn) {
  EXPECT_EQ(search(query("", MailSearchFieldScope::all, "bob")), (std::vector<std::string>{"m2"}));
  EXPECT_EQ(search(query("report", MailSearchFieldScope::all, "ann")), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(search(query("", MailSearchFieldScope::all, std::nullopt, std::nullopt, "lunch")),
            (std::vector<std::string>{"m2"}));
}

TEST_F(SearchThroughCore, NonAsciiAndSyntaxCharactersAreSafeText) {
  EXPECT_EQ(search(query("Grüße", MailSearchFieldScope::body)), (std::vector<std::string>{"m1"}));
  // Quotes, stars, parentheses and colons typed by the user never break the expression.
  EXPECT_EQ(search(query("\"The Quote\"", MailSearchFieldScope::from)), (std::vector<std::string>{"m3"}));
  // Typed OR and NOT are ordinary words here. Only the absence of an exception is checked, not
  // what is found.
  EXPECT_NO_THROW(search(query("a*b(c):d-e OR NOT x")));
  EXPECT_NO_THROW(search(query("\"", MailSearchFieldScope::to)));
  EXPECT_NO_THROW(search(query("\"")));
  // Punctuation typed between the words leaves them to find their message.
  EXPECT_EQ(search(query("Grüße — 東京")), (std::vector<std::string>{"m1"}));
  // If "&" were kept as a term joined with AND, it could rule out both messages; leaving it out
  // gives the same result as "report" alone.
  EXPECT_EQ(search(query("report &")), (std::vector<std::string>{"m2", "m1"}));
}

// Chinese and Japanese words are found by any of their characters, the last of a run too.
TEST_F(SearchThroughCore, OneCharacterOfARunFindsItsMessage) {
  // "京" ends the run "東京", so a prefix match on the whole run would miss it.
  for (const char* word : {"東京", "東", "京", "京 Grüße"}) EXPECT_EQ(search(query(word)), (std::vector<std::string>{"m1"})) << word;
  // "京" is in m1 but "都" is not, so sharing one character with a longer typed run is not enough.
  EXPECT_TRUE(search(query("京都")).empty());
}

}  // namespace
}  // namespace tovrin_app
