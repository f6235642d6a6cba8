// Gmail filters as server rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "tovrin_providers_gmail/rules_provider.hpp"
#include "tovrin_wire/writer.hpp"

using namespace gmail_test;
using namespace tovrin_providers_gmail;
namespace dom = tovrin_domain;
using Pred = dom::MailRulePredicate;
using Act = dom::MailRuleAction;

namespace {

const std::string kFilters = at("/settings/filters");
const dom::AccountId kAccount = dom::AccountId::parse("00000000-0000-4000-8000-000000000002");

// The fixed id, name, sequence and disabled state differ from what Gmail answers, so the tests can
// tell which values survive a round trip. The id is also the filter that an update removes, as in
// "/old-1".
dom::MailServerRule rule_of(std::vector<dom::MailRulePredicate> conditions, std::vector<dom::MailRuleAction> actions) {
  dom::MailServerRule r;
  r.id = "old-1";
  r.display_name = "Mine";
  r.sequence = 7;
  r.is_enabled = false;
  r.conditions = std::move(conditions);
  r.actions = std::move(actions);
  return r;
}

// Gives the body expected for a rule. Comparing a request with it shows that the provider sends
// this conversion unchanged; the exact text is pinned down in RuleToCreationBody.
std::string body_of(const dom::MailServerRule& r) {
  return tovrin_wire::to_json(GmailFilterCreateDto::from_domain(r));
}

// Splits a comma-joined id list and sorts it, so the tests do not depend on the order in which ids
// were joined. Capitals sort before small letters, so "starred" comes after "TRASH". An empty text
// gives one empty id, not an empty list.
std::vector<std::string> sorted_ids(const std::string& joined) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  for (;;) {
    auto comma = joined.find(',', start);
    // For the last id comma is npos, and substr cuts the oversized length at the end of the text.
    ids.push_back(joined.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

TEST(GmailFilterMapping, FilterToRule) {
  // Covers an id with spaces, an empty and a missing criterion, a repeated label and a system
  // label in small letters, all in one filter.
  auto rule = GmailFilterDto{"  f1 ", GmailFilterCriteriaDto{"boss@x", "", std::nullopt, "has:attachment"},
                             GmailFilterActionDto{std::vector<std::string>{"TRASH", "starred", "Label_7", "TRASH"},
                                                  std::vector<std::string>{"UNREAD", "INBOX"}}}
                  .to_domain(3);
  EXPECT_EQ(rule.id, "f1");
  EXPECT_EQ(rule.provider_type, dom::ProviderType::gmail);
  // The name is put together from the criteria that hold text. The empty "to" and the missing
  // subject leave no gap, and the query stands without a prefix.
  EXPECT_EQ(rule.display_name, "from:boss@x has:attachment");
  EXPECT_EQ(rule.sequence, 3);
  EXPECT_TRUE(rule.is_enabled);
  EXPECT_FALSE(rule.is_read_only);
  EXPECT_FALSE(rule.has_error);
  // A free query has no predicate of its own, so it is kept as Other with the key "query". The
  // conversion back recognises that key and sends the text again.
  EXPECT_EQ(rule.conditions, (std::vector<Pred>{{Pred::FromContains{"boss@x"}}, {Pred::Other{"query", "has:attachment"}}}));
  EXPECT_TRUE(rule.exceptions.empty());
  // Known labels become typed actions: adding TRASH gives Delete, adding STARRED gives Star and
  // removing UNREAD gives MarkRead. Two Other actions follow with the full id lists. They repeat
  // the known labels and are the only place where Label_7 survives.
  ASSERT_EQ(rule.actions.size(), 5u);
  EXPECT_EQ(rule.actions[0], Act{Act::Delete{}});
  EXPECT_EQ(rule.actions[1], Act{Act::Star{}});  // system labels in any letter case
  EXPECT_EQ(rule.actions[2], Act{Act::MarkRead{}});
  const auto& add = std::get<Act::Other>(rule.actions[3].value);
  EXPECT_EQ(add.key, "addLabelIds");
  // Duplicates collapse; ids keep Gmail's letter case so that they go back unchanged.
  EXPECT_EQ(sorted_ids(add.value), (std::vector<std::string>{"Label_7", "TRASH", "starred"}));
  const auto& remove = std::get<Act::Other>(rule.actions[4].value);
  EXPECT_EQ(remove.key, "removeLabelIds");
  EXPECT_EQ(sorted_ids(remove.value), (std::vector<std::string>{"INBOX", "UNREAD"}));
}

TEST(GmailFilterMapping, FilterWithoutIdCriteriaOrAction) {
  // A filter with nothing set still becomes a usable rule, with a placeholder name and no
  // conditions or actions.
  auto bare = GmailFilterDto{}.to_domain(0);
  EXPECT_EQ(bare.display_name, "Filter");
  EXPECT_TRUE(bare.conditions.empty());
  EXPECT_TRUE(bare.actions.empty());
  EXPECT_EQ(bare.id.size(), 36u);  // a fresh UUID
  const GmailFilterDto blank_id{"  ", std::nullopt, std::nullopt};
  // Each conversion of a filter with a blank id makes up a new one, so two such filters never
  // share an id. It also means that this id does not stay the same from one listing to the next.
  EXPECT_NE(GmailFilterDto(blank_id).to_domain(0).id, GmailFilterDto(blank_id).to_domain(0).id);
  // Empty criteria count as absent: they give neither conditions nor a name.
  auto empty_criteria = GmailFilterDto{"x", GmailFilterCriteriaDto{"", "", "", ""}, std::nullopt}.to_domain(0);
  EXPECT_EQ(empty_criteria.display_name, "Filter");
  EXPECT_TRUE(empty_criteria.conditions.empty());
  // The order is fixed as from, to, subject, query. Values are not quoted, so subject "d e" and
  // query "q" run together as "subject:d e q"; the name is for display and cannot be parsed back.
  auto all = GmailFilterDto{"x", GmailFilterCriteriaDto{"a b", "c", "d e", "q"}, std::nullopt}.to_domain(0);
  EXPECT_EQ(all.display_name, "from:a b to:c subject:d e q");
}

TEST(GmailFilterMapping, RuleToCreationBody) {
  struct Case {
    // A repeated from condition overwrites the one before, so "a" then "b" sends "b". Body
    // conditions are appended to the query, while Other with the key "query" replaces what is
    // there. So the order matters: "x" then body y gives "x body:y", but body y then "x" gives
    // just "x". Other keys are ignored, and values are sent untrimmed, even when empty.
    std::vector<Pred> conditions;
    // Forward, StopProcessing and Other with an unknown key add nothing to the body. Label lists
    // are split at commas, trimmed and stripped of blanks and repeats: "A, ,B,A" gives A and B.
    // The move's target label and TRASH for the delete then follow in the order of the actions.
    std::vector<Act> actions;
    std::string body;
  };
  // Members without a value are written as null and not left out, in contrast to the contact
  // bodies. The text ends with the brace that closes the whole object.
  const std::string no_action = R"("action":{"addLabelIds":null,"removeLabelIds":null}})";
  const std::vector<Case> cases{
      {{}, {}, R"({"criteria":{"from":null,"to":null,"subject":null,"query":null},)" + no_action},
      {{{Pred::BodyContains{"a"}}, {Pred::BodyContains{"b"}}},
       {},
       R"({"criteria":{"from":null,"to":null,"subject":null,"query":"body:a body:b"},)" + no_action},
      {{{Pred::Other{"query", "x"}}, {Pred::BodyContains{"y"}}},
       {},
       R"({"criteria":{"from":null,"to":null,"subject":null,"query":"x body:y"},)" + no_action},
      {{{Pred::BodyContains{"y"}}, {Pred::Other{"query", "x"}}, {Pred::Other{"ignored", "z"}}},
       {},
       R"({"criteria":{"from":null,"to":null,"subject":null,"query":"x"},)" + no_action},
      {{{Pred::FromContains{"a"}}, {Pred::FromContains{"b"}}, {Pred::ToContains{""}}, {Pred::SubjectContains{" s "}}},
       {},
       R"({"criteria":{"from":"b","to":"","subject":" s ","query":null},)" + no_action},
      {{},
       {{Act::MarkRead{}}, {Act::Star{}}, {Act::Forward{"f@x"}}, {Act::StopProcessing{}}},
       R"({"criteria":{"from":null,"to":null,"subject":null,"query":null},)"
       R"("action":{"addLabelIds":["STARRED"],"removeLabelIds":["UNREAD"]}})"},
      {{},
       {{Act::Other{"addLabelIds", "A, ,B,A"}}, {Act::MoveToMailbox{"Label_9", "Work"}}, {Act::Delete{}},
        {Act::Other{"removeLabelIds", " INBOX "}}, {Act::Other{"other", "C"}}},
       R"({"criteria":{"from":null,"to":null,"subject":null,"query":null},)"
       R"("action":{"addLabelIds":["A","B","Label_9","TRASH"],"removeLabelIds":["INBOX"]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of(rule_of(c.conditions, c.actions)), c.body);
}

TEST_F(GmailServerTest, ListFilters) {
  server().on("GET", kFilters,
              Reply::json(R"({"filter":[{"id":"a","criteria":{"from":"x"}},{"id":"b"},{"id":"c","action":{}}]})"));
  GmailRulesProvider provider(signed_in());
  auto rules = provider.list_rules(kAccount);
  ASSERT_EQ(rules.size(), 3u);
  // The sequence is the place in the answer, counted from zero.
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(rules[static_cast<std::size_t>(i)].sequence, i);
  EXPECT_EQ(rules[0].id, "a");
  EXPECT_EQ(rules[0].display_name, "from:x");
  EXPECT_EQ(rules[2].id, "c");
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, kFilters);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

TEST_F(GmailServerTest, ListFilterAnswers) {
  // With no kind set, the case expects an empty list and no error.
  struct Case {
    Reply reply;
    std::optional<Kind> kind;
    std::string message;  // a prefix of the error text
  };
  // An empty body is fine with status 204 and means that there are no filters. With an ordinary
  // success status it is an error, so a cut-off answer cannot pass for an empty list. A missing or
  // null filter member also means no filters.
  const std::vector<Case> cases{
      {Reply::text("", 204), std::nullopt, ""},
      {Reply::json("{}"), std::nullopt, ""},
      {Reply::json(R"({"filter":null})"), std::nullopt, ""},
      {Reply::json(""), Kind::ServerRejected, "Gmail filters list returned an empty response."},
      {Reply::json(R"({"filter":[{"id":"a","id":"b"}]})"), Kind::ParseFailed,
       "Gmail filters decode failed: duplicate field `id` at line 1 column "},
      {Reply::json(R"({"error":1})", 403), Kind::ServerRejected, R"(HTTP 403: {"error":1})"},
  };
  GmailRulesProvider provider(signed_in());
  for (const auto& c : cases) {
    // Reset first, so each case sees only its own reply.
    server().reset();
    server().on("GET", kFilters, c.reply);
    if (!c.kind) {
      EXPECT_TRUE(provider.list_rules(kAccount).empty());
      continue;
    }
    try {
      provider.list_rules(kAccount);
      ADD_FAILURE() << "no error for " << c.reply.body;
    } catch (const dom::ProviderError& e) {
      EXPECT_EQ(e.kind(), *c.kind);
      EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << e.message();
    }
  }
}

TEST_F(GmailServerTest, CreateFilter) {
  server().on("POST", kFilters, Reply::json(R"({"id":"new-9","criteria":{"from":"boss@x"},"action":{"addLabelIds":["STARRED"]}})"));
  GmailRulesProvider provider(signed_in());
  // rule_of makes this rule disabled and calls it "Mine". Neither reaches Gmail, and the created
  // rule shows neither.
  auto rule = rule_of({{Pred::FromContains{"boss@x"}}}, {{Act::Star{}}});
  auto created = provider.create_rule(kAccount, rule);
  // The id and the name come from Gmail's answer, but the sequence is taken from the rule passed
  // in, because the answer carries none.
  EXPECT_EQ(created.id, "new-9");
  EXPECT_EQ(created.display_name, "from:boss@x");
  EXPECT_EQ(created.sequence, 7);
  EXPECT_TRUE(created.is_enabled);  // Gmail filters cannot be switched off
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, body_of(rule));

  server().reset();
  // After a create, an empty answer is a decoding error, whereas the listing reports
  // ServerRejected. The new id is needed, so there is no empty result to fall back on.
  server().on("POST", kFilters, Reply::json(""));
  try {
    provider.create_rule(kAccount, rule);
    ADD_FAILURE() << "no error";
  } catch (const dom::ProviderError& e) {
    EXPECT_EQ(e.kind(), Kind::ParseFailed);
    EXPECT_EQ(e.message().rfind("Gmail filter create decode: EOF while parsing a value at line 1 column ", 0), 0u)
        << e.message();
  }
  server().reset();
  server().on("POST", kFilters, Reply::json("no", 400));
  EXPECT_TRUE(fails_with([&] { provider.create_rule(kAccount, rule); }, Kind::ServerRejected, "HTTP 400: no"));
  EXPECT_EQ(server().request_count(), 1u);  // a create is never repeated
}

TEST_F(GmailServerTest, DeleteFilterEncodesIdAndRefusesEmptyOnes) {
  // The route is given in decoded form, while the recorded target keeps the escapes: "a b/c" is
  // sent as a%20b%2Fc.
  server().on("DELETE", kFilters + "/a b/c", Reply::text("", 204));
  GmailRulesProvider provider(signed_in());
  provider.delete_rule(kAccount, "a b/c");
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, kFilters + "/a%20b%2Fc");

  server().reset();
  // Update has to check the id before it creates anything. Otherwise a replacement would exist on
  // the server with no old filter to remove; the count of zero below shows that no POST went out.
  for (std::string id : {"", "  "}) {
    EXPECT_TRUE(fails_with([&] { provider.delete_rule(kAccount, id); }, Kind::ParseFailed, "empty Gmail filter id"));
    auto rule = rule_of({}, {});
    rule.id = id;
    EXPECT_TRUE(fails_with([&] { provider.update_rule(kAccount, rule); }, Kind::ParseFailed, "empty Gmail filter id"));
  }
  // ".." is not blank and passes the first check; the check for path segments then refuses it.
  EXPECT_TRUE(fails_with([&] { provider.delete_rule(kAccount, ".."); }, Kind::ParseFailed, "invalid Gmail resource id"));
  EXPECT_EQ(server().request_count(), 0u);
}

TEST_F(GmailServerTest, UpdateCreatesTheReplacementBeforeRemovingTheOldFilter) {
  server().on("POST", kFilters, Reply::json(R"({"id":"new-1","criteria":{"subject":"s"}})"));
  server().on("DELETE", kFilters + "/old-1", Reply::text("", 204));
  GmailRulesProvider provider(signed_in());
  auto rule = rule_of({{Pred::SubjectContains{"s"}}}, {});
  // The Gmail API has no call to change a filter, so an update is a create followed by a delete.
  // The rule therefore gets a new id, and the caller has to replace the old one with it.
  auto updated = provider.update_rule(kAccount, rule);
  EXPECT_EQ(updated.id, "new-1");
  EXPECT_EQ(updated.sequence, 7);
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The order matters: with the delete first, a refused create would leave the user with no filter
  // at all.
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, body_of(rule));
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].target, kFilters + "/old-1");
}

TEST_F(GmailServerTest, FailedReplacementKeepsTheOldFilter) {
  server().on("POST", kFilters, Reply::json("quota", 500));
  GmailRulesProvider provider(signed_in());
  EXPECT_TRUE(fails_with([&] { provider.update_rule(kAccount, rule_of({}, {})); }, Kind::ServerRejected,
                         "HTTP 500: quota"));
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 1u);  // the old filter was never deleted
  EXPECT_EQ(reqs[0].method, "POST");

  // The old filter is gone already: the error reaches the caller; the replacement stays.
  server().reset();
  server().on("POST", kFilters, Reply::json(R"({"id":"new-2"})"));
  server().on("DELETE", kFilters + "/old-1", Reply::json("gone", 404));
  EXPECT_TRUE(fails_with([&] { provider.update_rule(kAccount, rule_of({}, {})); }, Kind::ServerRejected,
                         "HTTP 404: gone"));
  // Just the create and the failed delete: there is no third request to take the replacement back,
  // so both calls remain as they ended.
  EXPECT_EQ(server().request_count(), 2u);
}

TEST_F(GmailServerTest, UpdateAnsweredWithTheSameFilterDeletesNothing) {
  // Gmail answers with the id of the filter being replaced. Deleting that id would remove the very
  // filter that the update returns, so the delete is skipped.
  server().on("POST", kFilters, Reply::json(R"({"id":"old-1"})"));
  GmailRulesProvider provider(signed_in());
  EXPECT_EQ(provider.update_rule(kAccount, rule_of({}, {})).id, "old-1");
  EXPECT_EQ(server().request_count(), 1u);
}

TEST_F(GmailServerTest, ReorderSendsNothingAndMissingTokenSendsNothing) {
  GmailRulesProvider provider(signed_in());
  // Reordering accepts any ids, even unknown ones, without an error, and the order on the server
  // stays as it is.
  provider.reorder_rules(kAccount, {"x", "nowhere"});
  GmailRulesProvider signed_out(context_with({}));
  // The ids are valid here, so the missing token is the reason for each failure. For the update
  // this also means that it stops before its create step.
  EXPECT_TRUE(fails_with([&] { signed_out.list_rules(kAccount); }, Kind::AuthFailed));
  EXPECT_TRUE(fails_with([&] { signed_out.create_rule(kAccount, rule_of({}, {})); }, Kind::AuthFailed));
  EXPECT_TRUE(fails_with([&] { signed_out.update_rule(kAccount, rule_of({}, {})); }, Kind::AuthFailed));
  EXPECT_TRUE(fails_with([&] { signed_out.delete_rule(kAccount, "x"); }, Kind::AuthFailed));
  EXPECT_EQ(server().request_count(), 0u);
}
