// Graph inbox rules: conversion both ways and the provider against the fixture server.
#include <gtest/gtest.h>

#include "graph_fixture.hpp"
#include "tovrin_providers_graph/rules_provider.hpp"

using namespace tovrin_providers_graph;
using namespace tovrin_providers_graph::graph::rules;
using namespace graph_test;
using tovrin_domain::MailRuleAction;
using tovrin_domain::MailRulePredicate;
using tovrin_domain::MailServerRule;
using tovrin_domain::ProviderError;
using tovrin_test::Reply;
using Kind = ProviderError::Kind;

namespace {

// The fallback becomes the rule's sequence when the JSON has none. The default of 7 differs from
// the sequence of 3 in the test data, so the two sources cannot be confused.
MailServerRule from_json(const std::string& json, int fallback = 7) {
  return tovrin_wire::from_json<GraphMessageRuleDto>(json).to_domain(fallback);
}

// gtest builds a new fixture object for each test, so neither the provider nor its server state
// carries over from one test to the next.
class GraphRules : public GraphTest {
protected:
  GraphRulesProvider provider_{graph_context()};
  tovrin_domain::AccountId account_ = graph_context().account_id;
};

}  // namespace

TEST(GraphRuleConversion, ToDomain) {
  // The smallest readable rule: without a name it is called "Rule", it takes the fallback
  // sequence, and it counts as enabled.
  MailServerRule bare = from_json(R"({"id":"r1"})");
  EXPECT_EQ(bare.display_name, "Rule");
  EXPECT_EQ(bare.sequence, 7);
  EXPECT_TRUE(bare.is_enabled);
  EXPECT_FALSE(bare.is_read_only);
  EXPECT_EQ(bare.provider_type, tovrin_domain::ProviderType::microsoftGraph);
  EXPECT_TRUE(bare.actions.empty());

  // isEnabled is null here and still reads as enabled, so a rule is off only when the server says
  // false. The blank sender entries are there to be dropped.
  MailServerRule r = from_json(
      R"({"id":"r2","displayName":"  Junk  ","sequence":3,"isEnabled":null,"hasError":true,)"
      R"("conditions":{"senderContains":[" alpha ","","  "],"bodyContains":["b"]},)"
      R"("exceptions":{"subjectContains":["s"]},)"
      R"("actions":{"markAsRead":true,"delete":true,"moveToFolder":"F1",)"
      R"("forwardTo":[{"emailAddress":{"address":"x@y"}},{"emailAddress":{"address":"z@y"}}]}})");
  EXPECT_EQ(r.display_name, "Junk");
  EXPECT_EQ(r.sequence, 3);
  EXPECT_TRUE(r.is_enabled);
  EXPECT_TRUE(r.has_error);
  EXPECT_EQ(r.conditions, (std::vector<MailRulePredicate>{{MailRulePredicate::FromContains{"alpha"}},
                                                          {MailRulePredicate::BodyContains{"b"}}}));
  EXPECT_EQ(r.exceptions, std::vector<MailRulePredicate>{{MailRulePredicate::SubjectContains{"s"}}});
  // Actions come out in a fixed order, not in the order of the JSON, where markAsRead stands
  // before delete. Of the two forward recipients, the first is kept.
  EXPECT_EQ(r.actions, (std::vector<MailRuleAction>{{MailRuleAction::Delete{}},
                                                    {MailRuleAction::MarkRead{}},
                                                    {MailRuleAction::MoveToMailbox{"F1", std::nullopt}},
                                                    {MailRuleAction::Forward{"x@y"}}}));
  // A false flag and an empty folder id produce no action. The first forward recipient has no
  // address, and the second is not tried in its place.
  EXPECT_TRUE(from_json(R"({"id":"r","actions":{"moveToFolder":"","delete":false,)"
                        R"("forwardTo":[{},{"emailAddress":{"address":"z@y"}}]}})")
                  .actions.empty());
  // A blank name is trimmed to an empty string; the "Rule" fallback applies when the field is
  // missing.
  EXPECT_EQ(from_json(R"({"id":"r","displayName":"   "})").display_name, "");
}

TEST(GraphRuleConversion, ToGraphBody) {
  MailServerRule rule;
  rule.display_name = " Mine ";
  rule.sequence = 2;
  rule.is_enabled = true;
  // This predicate has no matching Graph field, so the conditions object is still written, with
  // every key null.
  rule.conditions = {{MailRulePredicate::Other{"k", "v"}}};
  // Two predicates of one kind are gathered into a single list in order. Their text is sent
  // untrimmed, unlike on the way in, where " alpha " became "alpha".
  rule.exceptions = {{MailRulePredicate::ToContains{" a "}}, {MailRulePredicate::ToContains{"b"}}};
  // Star has no Graph counterpart and leaves nothing in the body. With two forwards the later one
  // replaces the earlier, so "beta" is sent.
  rule.actions = {{MailRuleAction::Star{}}, {MailRuleAction::Forward{"first"}}, {MailRuleAction::Forward{"beta"}}};
  // Unset fields are written as explicit nulls, not left out, and the exact text comparison holds
  // both their presence and their order.
  EXPECT_EQ(GraphRuleCreatePatchDto::from_domain(rule).to_json(),
            R"({"displayName":" Mine ","sequence":2,"isEnabled":true,)"
            R"("conditions":{"senderContains":null,"recipientContains":null,"subjectContains":null,"bodyContains":null},)"
            R"("exceptions":{"senderContains":null,"recipientContains":[" a ","b"],"subjectContains":null,"bodyContains":null},)"
            R"("actions":{"delete":null,"markAsRead":null,"stopProcessingRules":null,"moveToFolder":null,)"
            R"("forwardTo":[{"emailAddress":{"address":"beta"}}]}})");
  // Trims first and then encodes. The slash becomes %2F, so an id containing one stays a single
  // path segment.
  EXPECT_EQ(graph_path_encode(" a b/c "), "a%20b%2Fc");
  // A blank id encodes to nothing, which is why the provider has to reject it before building a
  // path.
  EXPECT_EQ(graph_path_encode("   "), "");
}

TEST(GraphRuleConversion, DecodePreviewIsCutOnACharacter) {
  // The two-byte letter occupies bytes 1200 and 1201, so a cut after 1200 bytes would split it.
  // The preview steps back to 1199 bytes and ends with an ellipsis (E2 80 A6).
  std::string body = std::string(1199, 'a') + "\xC3\xA9" + "tail";
  ProviderError e = decode_error_preview(body, "bad");
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  EXPECT_EQ(e.message(), "Graph inbox rules decode failed: bad bodyPreview=" + std::string(1199, 'a') + "\xE2\x80\xA6");
  // A byte that is not valid UTF-8 is replaced by U+FFFD (EF BF BD), so the message stays valid
  // text. Nothing was cut, so there is no ellipsis.
  EXPECT_EQ(decode_error_preview("x\xFF", "e").message(), "Graph inbox rules decode failed: e bodyPreview=x\xEF\xBF\xBD");
}

TEST_F(GraphRules, ListCreateUpdate) {
  // The next link "x" adds nothing to the result: the list is the three rules of this page.
  server->on("GET", "/v1.0/me/mailFolders/inbox/messageRules",
             Reply::json(R"({"value":[{"id":"a"},{"id":"b","sequence":9},{"id":"c"}],"@odata.nextLink":"x"})"));
  auto rules = provider_.list_rules(account_);
  ASSERT_EQ(rules.size(), 3u);
  // A rule without a sequence takes its position in the list, giving 0 for "a" and 2 for "c",
  // while "b" keeps its own 9.
  EXPECT_EQ(rules[0].sequence, 0);
  EXPECT_EQ(rules[1].sequence, 9);
  EXPECT_EQ(rules[2].sequence, 2);

  server->on("POST", "/v1.0/me/mailFolders/inbox/messageRules", Reply::json(R"({"id":"new","displayName":"n"})", 201));
  MailServerRule rule;
  rule.display_name = "n";
  rule.sequence = 4;
  // The reply has no sequence, so the value of the submitted rule is used as the fallback.
  EXPECT_EQ(provider_.create_rule(account_, rule).sequence, 4);

  // The stub is registered under the decoded path, while target below holds the path as it was
  // sent. Together they show that the id is trimmed and encoded once.
  server->on("PATCH", "/v1.0/me/mailFolders/inbox/messageRules/a b/c", Reply::json(R"({"id":"a b/c"})"));
  rule.id = " a b/c ";
  EXPECT_EQ(provider_.update_rule(account_, rule).id, "a b/c");
  EXPECT_EQ(server->requests().back().target, "/v1.0/me/mailFolders/inbox/messageRules/a%20b%2Fc");
}

TEST_F(GraphRules, EmptyAndUnreadableReplies) {
  // An empty body with a success status is reported as a server rejection and not as a parse
  // failure, with the operation and the status in the text.
  server->on("GET", "/v1.0/me/mailFolders/inbox/messageRules", Reply::json(""));
  auto e = error_of([&] { provider_.list_rules(account_); });
  EXPECT_EQ(e.kind(), Kind::ServerRejected);
  EXPECT_EQ(e.message(), "Graph inbox rules list returned an empty response (HTTP 200 OK).");
  server->on("POST", "/v1.0/me/mailFolders/inbox/messageRules", Reply::json("", 201));
  EXPECT_EQ(error_of([&] { provider_.create_rule(account_, MailServerRule{}); }).message(),
            "Graph inbox rule create returned an empty response (HTTP 201 Created).");

  const std::string body = R"({"value":5})";
  server->on("GET", "/v1.0/me/mailFolders/inbox/messageRules", Reply::json(body));
  e = error_of([&] { provider_.list_rules(account_); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  EXPECT_EQ(e.message().rfind("Graph inbox rules decode failed: invalid type: integer `5`, expected a sequence at line 1",
                              0),
            0u)
      << e.message();
  // The preview follows the parser's message, and this body is short enough to appear in full.
  EXPECT_NE(e.message().find(" bodyPreview=" + body), std::string::npos);
}

TEST_F(GraphRules, DeleteAndReorder) {
  // A blank id would address the whole rule collection.
  EXPECT_EQ(error_of([&] { provider_.delete_rule(account_, "  "); }).message(), "Missing rule id");
  MailServerRule blank;
  blank.id = " ";
  EXPECT_EQ(error_of([&] { provider_.update_rule(account_, blank); }).message(), "Missing rule id");
  // Every id is checked before the first request goes out. Although "r1" is valid, it is not
  // patched, so a bad list cannot leave the order half changed.
  EXPECT_EQ(error_of([&] { provider_.reorder_rules(account_, {"r1", ""}); }).message(), "Missing rule id");
  EXPECT_EQ(server->request_count(), 0u);

  // With nothing to reorder no request is made, but the token is still required: the same call
  // without one fails just below.
  provider_.reorder_rules(account_, {});
  EXPECT_EQ(server->request_count(), 0u);
  GraphRulesProvider no_token(context_with({}));
  EXPECT_EQ(error_of([&] { no_token.reorder_rules(account_, {}); }).kind(), Kind::AuthFailed);

  server->on("DELETE", "/v1.0/me/mailFolders/inbox/messageRules/r1", Reply::json("", 204));
  provider_.delete_rule(account_, "r1");
  EXPECT_EQ(server->requests().at(0).method, "DELETE");
  server->reset();
  server->on("PATCH", "/v1.0/me/mailFolders/inbox/messageRules/r1", Reply::json("{}"));
  server->on("PATCH", "/v1.0/me/mailFolders/inbox/messageRules/r2", Reply::json("{}"));
  // A reorder does not read its replies, so the empty body for r3 is accepted here, while it would
  // be an error for list or create.
  server->on("PATCH", "/v1.0/me/mailFolders/inbox/messageRules/r3", Reply::json(""));
  provider_.reorder_rules(account_, {"r1", "r2", "r3"});
  auto r = server->requests();
  ASSERT_EQ(r.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].target, "/v1.0/me/mailFolders/inbox/messageRules/r" + std::to_string(i + 1));
    // The new sequence is the position in the given list, starting at 0, sent in one PATCH per
    // rule with no other field in the body.
    EXPECT_EQ(r[i].body, "{\"sequence\":" + std::to_string(i) + "}");
  }

  server->reset();
  server->on("PATCH", "/v1.0/me/mailFolders/inbox/messageRules/r1", Reply::json("{}"));
  // The failure on r2 ends the loop, so r3 is never contacted and the count is 2. The change
  // already made to r1 is not undone, so after an error the caller should list the rules again to
  // learn the real order.
  server->on("PATCH", "/v1.0/me/mailFolders/inbox/messageRules/r2", Reply::json("{}", 500));
  server->on("PATCH", "/v1.0/me/mailFolders/inbox/messageRules/r3", Reply::json("{}"));
  EXPECT_EQ(error_of([&] { provider_.reorder_rules(account_, {"r1", "r2", "r3"}); }).message(), "HTTP 500: {}");
  EXPECT_EQ(server->request_count(), 2u);
}
