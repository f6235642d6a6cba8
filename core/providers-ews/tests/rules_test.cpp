/*
 * Checks how inbox rules are read from Exchange XML, written back as XML, and listed, created,
 * updated, deleted and reordered through the provider. The reader and writer tests work on strings
 * alone, while the EwsRules tests script the server's replies by operation name and then inspect
 * the recorded requests. Replies for one operation are used in the order they were added, so an
 * update test queues one GetInboxRules reply for the first listing and another for the read-back.
 * The record holds less than a server rule can, and much of the update and reorder testing is
 * about not losing that difference.
 */
#include <gtest/gtest.h>

#include "ews_fixture.hpp"
#include "tovrin_providers_ews/rules.hpp"

using namespace ews_test;
using tovrin_domain::MailRuleAction;
using tovrin_domain::MailRulePredicate;
using tovrin_domain::MailServerRule;
using tovrin_providers_ews::EwsRulesProvider;
using namespace tovrin_providers_ews::ews::rules;

namespace {

// The rules argument is inserted as raw XML, so an empty string gives a successful reply with an
// empty list.
std::string rules_reply(const std::string& rules) {
  return "<m:GetInboxRulesResponse ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
         "<m:OutlookRuleBlobExists>false</m:OutlookRuleBlobExists><m:InboxRules>" +
         rules + "</m:InboxRules></m:GetInboxRulesResponse>";
}

// The success reply names no rule id, which is why a created rule has to be looked up in a fresh
// listing.
const std::string kUpdated =
    "<m:UpdateInboxRulesResponse ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
    "</m:UpdateInboxRulesResponse>";

// A rule with every part the record carries, plus a forward, a move to a well-known folder
// and exceptions that it does not.
const std::string kFullRule =
    "<t:Rule><t:RuleId>R&amp;1</t:RuleId><t:DisplayName>From boss &amp; co</t:DisplayName>"
    "<t:Priority>2</t:Priority><t:IsEnabled>TRUE</t:IsEnabled>"
    "<t:Conditions><t:ContainsSubjectStrings><t:String>R&amp;D</t:String><t:String>urgent</t:String>"
    "</t:ContainsSubjectStrings><t:FromAddresses><t:Address><t:Name>Boss</t:Name>"
    "<t:EmailAddress>boss@example.com</t:EmailAddress></t:Address></t:FromAddresses>"
    "<t:HasAttachments>true</t:HasAttachments></t:Conditions>"
    "<t:Exceptions><t:ContainsSubjectStrings><t:String>ignore &lt;me&gt;</t:String></t:ContainsSubjectStrings>"
    "</t:Exceptions>"
    "<t:Actions><t:ForwardToRecipients><t:Address><t:EmailAddress>me@home.example</t:EmailAddress></t:Address>"
    "</t:ForwardToRecipients><t:MarkAsRead>true</t:MarkAsRead>"
    "<t:StopProcessingRules>true</t:StopProcessingRules></t:Actions></t:Rule>";

// Leaves the sequence, conditions and actions at their defaults, so each test adds only the parts
// it is about.
MailServerRule simple_rule(const std::string& id, const std::string& name) {
  MailServerRule r;
  r.id = id;
  r.provider_type = tovrin_domain::ProviderType::exchangeEws;
  r.display_name = name;
  r.is_enabled = true;
  return r;
}

// The id and name go in unescaped; a caller with special characters passes them already escaped,
// as in "New &amp; shiny".
std::string listed_rule(const std::string& id, const std::string& name, int priority) {
  return "<t:Rule><t:RuleId>" + id + "</t:RuleId><t:DisplayName>" + name + "</t:DisplayName><t:Priority>" +
         std::to_string(priority) + "</t:Priority><t:IsEnabled>true</t:IsEnabled>" +
         "<t:Actions><t:Delete>true</t:Delete></t:Actions></t:Rule>";
}

// The operations of an UpdateInboxRules request as parsed elements.
std::vector<pugi::xml_node> operations_of(const ParsedRequest& request) {
  // Document order is kept, since the reorder test reads positions in this list as the order of
  // the operations sent.
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node op : request.body.child("m:Operations").children()) out.push_back(op);
  return out;
}

// Names keep their prefix and order, so comparing the list checks namespace prefix, sequence and
// the absence of extra elements in one go.
std::vector<std::string> child_names(pugi::xml_node node) {
  std::vector<std::string> out;
  for (pugi::xml_node child : node.children()) out.push_back(child.name());
  return out;
}

class EwsRules : public ::testing::Test {
protected:
  // Must stay above provider: members are initialised in declaration order, and the provider's
  // initialiser calls account.context().
  Account account = Account::on_fixture();
  EwsRulesProvider provider{account.context()};
};

}  // namespace

TEST(EwsRuleReader, ReadsTheMappedParts) {
  // The 7 is the fallback sequence and goes unused, because the rule carries a readable Priority
  // of 2.
  MailServerRule rule = parse_rule(kFullRule, 7);
  EXPECT_EQ(rule.id, "R&1");
  EXPECT_EQ(rule.display_name, "From boss & co");
  EXPECT_EQ(rule.sequence, 2);
  EXPECT_TRUE(rule.is_enabled);
  EXPECT_EQ(rule.provider_type, tovrin_domain::ProviderType::exchangeEws);
  EXPECT_FALSE(rule.is_read_only || rule.has_error);
  // Each string or address becomes a predicate of its own, so two subject strings and one sender
  // give three. HasAttachments has no place in this list and adds nothing.
  EXPECT_EQ(rule.conditions, (std::vector<MailRulePredicate>{{MailRulePredicate::SubjectContains{"R&D"}},
                                                             {MailRulePredicate::SubjectContains{"urgent"}},
                                                             {MailRulePredicate::FromContains{"boss@example.com"}}}));
  // The source does have exceptions, but the reader leaves them out of the record without marking
  // the rule read-only or faulty. The forward is likewise missing from the actions below. Updates
  // must therefore take such parts from the server's XML and not from the record.
  EXPECT_TRUE(rule.exceptions.empty());
  EXPECT_EQ(rule.actions,
            (std::vector<MailRuleAction>{{MailRuleAction::MarkRead{}}, {MailRuleAction::StopProcessing{}}}));

  // An unreadable Priority counts as missing and yields the fallback 4. A rule without a name is
  // called "Rule", and one without IsEnabled counts as enabled.
  MailServerRule bare = parse_rule("<t:Rule><t:Priority>first</t:Priority></t:Rule>", 4);
  EXPECT_EQ(bare.display_name, "Rule");
  EXPECT_TRUE(bare.is_enabled);
  EXPECT_EQ(bare.sequence, 4);
  EXPECT_EQ(bare.id.size(), 36u);
  // A rule without an id gets a new 36-character one on every parse, so reading the same text
  // twice gives two different ids.
  EXPECT_NE(parse_rule("<t:Rule/>", 0).id, parse_rule("<t:Rule/>", 0).id);

  // The empty body string still becomes a predicate with empty text. The folder id is unescaped
  // and prefixed, so F&amp;1 becomes ewsfid:F&1.
  MailServerRule other = parse_rule(
      "<t:Rule><t:IsEnabled>False</t:IsEnabled><t:Conditions><t:SentToAddresses><t:Address>"
      "<t:EmailAddress>a@b.c</t:EmailAddress></t:Address></t:SentToAddresses><t:ContainsBodyStrings>"
      "<t:String></t:String></t:ContainsBodyStrings></t:Conditions><t:Actions><t:Delete>true</t:Delete>"
      "<t:MoveToFolder><t:FolderId Id=\"F&amp;1\"/></t:MoveToFolder></t:Actions></t:Rule>",
      0);
  EXPECT_FALSE(other.is_enabled);
  EXPECT_EQ(other.conditions, (std::vector<MailRulePredicate>{{MailRulePredicate::ToContains{"a@b.c"}},
                                                              {MailRulePredicate::BodyContains{""}}}));
  EXPECT_EQ(other.actions, (std::vector<MailRuleAction>{{MailRuleAction::Delete{}},
                                                        {MailRuleAction::MoveToMailbox{"ewsfid:F&1", std::nullopt}}}));
  // The value only has to contain "true" in any letter case, and the tag is matched by its name
  // without the prefix.
  EXPECT_TRUE(tag_is_true("<t:X> yes, TRUE </t:X>", "X"));
  EXPECT_FALSE(tag_is_true("<t:Y>true</t:Y>", "X"));
}

TEST(EwsRuleWriter, FixedLayout) {
  // The id written comes from the first argument of rule_xml, so "ignored" must not appear in the
  // output.
  MailServerRule rule = simple_rule("ignored", "A \"quoted\" <name> & more");
  // Priority is never written below zero: -3 comes out as 0.
  rule.sequence = -3;
  rule.is_enabled = false;
  rule.conditions = {{MailRulePredicate::FromContains{"x@y.z"}}};
  // The move's target is trimmed, loses its ewsfid: prefix and is escaped for an attribute, giving
  // F&quot;1. Actions are written in a fixed order, so MarkAsRead comes first although the record
  // lists the move first.
  rule.actions = {{MailRuleAction::MoveToMailbox{" ewsfid:F\"1 ", std::nullopt}},
                  {MailRuleAction::MarkRead{}}};
  // The comparison covers every blank and line break, so a change to the indentation in the writer
  // fails here even if the XML means the same.
  EXPECT_EQ(rule_xml("id<1>", rule),
            "<t:Rule>\n"
            "  <t:RuleId>id&lt;1&gt;</t:RuleId>\n"
            "          <t:DisplayName>A &quot;quoted&quot; &lt;name&gt; &amp; more</t:DisplayName>\n"
            "          <t:Priority>0</t:Priority>\n"
            "          <t:IsEnabled>false</t:IsEnabled>\n"
            "          <t:Conditions>\n"
            "<t:FromAddresses>\n"
            "                  <t:Address>\n"
            "                    <t:EmailAddress>x@y.z</t:EmailAddress>\n"
            "                  </t:Address>\n"
            "                </t:FromAddresses>\n"
            "</t:Conditions>\n"
            "          <t:Actions>\n"
            "<t:MarkAsRead>true</t:MarkAsRead>\n"
            "<t:MoveToFolder>\n"
            "                      <t:FolderId Id=\"F&quot;1\"/>\n"
            "                    </t:MoveToFolder>\n"
            "</t:Actions>\n"
            "        </t:Rule>");

  MailServerRule empty = simple_rule("", "Nothing");
  // None of these actions can be written: one move is not to an ewsfid: target, one has an empty
  // id, and a forward is not supported. The writer skips them silently; the refusal seen by
  // callers comes from the provider.
  empty.actions = {{MailRuleAction::MoveToMailbox{"ewsdf:inbox", std::nullopt}},
                   {MailRuleAction::MoveToMailbox{"ewsfid:", std::nullopt}},
                   {MailRuleAction::Forward{"x@y.z"}}};
  // An empty id leaves out the RuleId line altogether. With no conditions or actions their wrapper
  // elements vanish too, and only the indentation of the two lines is left.
  EXPECT_EQ(rule_xml(std::string(), empty),
            "<t:Rule>\n"
            "          <t:DisplayName>Nothing</t:DisplayName>\n"
            "          <t:Priority>0</t:Priority>\n"
            "          <t:IsEnabled>true</t:IsEnabled>\n"
            "          \n"
            "          \n"
            "        </t:Rule>");
}

TEST(EwsRuleWriter, GroupsConditionsAndRoundTripsHostileText) {
  MailServerRule rule = parse_rule(kFullRule, 0);
  // The body condition is added last in the record but is written first, because conditions are
  // grouped by kind in a fixed order.
  rule.conditions.push_back({MailRulePredicate::BodyContains{"a<b> & \"c\" 'd'"}});
  std::string text = rule_xml(rule.id, rule);
  pugi::xml_document doc;
  // pugixml's default parsing drops text nodes made only of whitespace, so the writer's line
  // breaks do not show up as nameless children below.
  ASSERT_TRUE(doc.load_string(text.c_str())) << text;
  pugi::xml_node written = doc.child("t:Rule");
  EXPECT_EQ(std::string(written.child("t:RuleId").text().get()), "R&1");
  EXPECT_EQ(std::string(written.child("t:DisplayName").text().get()), "From boss & co");
  pugi::xml_node conditions = written.child("t:Conditions");
  EXPECT_EQ(child_names(conditions),
            (std::vector<std::string>{"t:ContainsBodyStrings", "t:ContainsSubjectStrings", "t:FromAddresses"}));
  EXPECT_EQ(child_names(conditions.child("t:ContainsSubjectStrings")),
            (std::vector<std::string>{"t:String", "t:String"}));
  EXPECT_EQ(std::string(conditions.child("t:ContainsSubjectStrings").first_child().text().get()), "R&D");
  // The parsed value cannot show how the text was escaped, so the raw output is searched as well;
  // a second round of escaping would turn up here as &amp;amp;.
  EXPECT_NE(text.find("<t:String>R&amp;D</t:String>"), std::string::npos);
  EXPECT_EQ(std::string(conditions.child("t:ContainsBodyStrings").child("t:String").text().get()),
            "a<b> & \"c\" 'd'");
  // Read back, the rule is the same record.
  MailServerRule again = parse_rule(text, 0);
  EXPECT_EQ(again.display_name, rule.display_name);
  EXPECT_EQ(again.actions, rule.actions);
  // Only the count is compared, as the body condition stands last in the record and first in the
  // written text.
  EXPECT_EQ(again.conditions.size(), rule.conditions.size());
}

TEST_F(EwsRules, ListReadsEveryRuleInServerOrder) {
  Script script;
  // The third element has the same local name but the m: prefix, and it must not be counted as a
  // rule.
  script.reply("GetInboxRules", rules_reply(kFullRule + "<t:Rule><t:DisplayName>Second</t:DisplayName></t:Rule>" +
                                            "<m:Rule><t:DisplayName>Not a rule</t:DisplayName></m:Rule>"));
  auto rules = provider.list_rules(account.id);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].id, "R&1");
  EXPECT_EQ(rules[1].display_name, "Second");
  // This rule has no Priority, so its zero-based position in the listing, 1, serves as the
  // sequence.
  EXPECT_EQ(rules[1].sequence, 1);
  auto request = script.requests("GetInboxRules");
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(body_text(request[0].body), "<m:GetInboxRules/>");
}

TEST_F(EwsRules, CreateSendsTheRuleAndReadsItBack) {
  Script script;
  script.reply("UpdateInboxRules", kUpdated);
  // The new rule is found by its display name after unescaping, so B is picked although A is
  // listed first.
  script.reply("GetInboxRules", rules_reply(listed_rule("A", "Other", 0) + listed_rule("B", "New &amp; shiny", 1)));
  MailServerRule rule = simple_rule("local-id", "New & shiny");
  rule.conditions = {{MailRulePredicate::SubjectContains{"x"}}};
  rule.actions = {{MailRuleAction::Delete{}}};
  MailServerRule created = provider.create_rule(account.id, rule);
  EXPECT_EQ(created.id, "B");
  EXPECT_EQ(script.operations(), (std::vector<std::string>{"UpdateInboxRules", "GetInboxRules"}));

  std::string body = body_text(script.requests("UpdateInboxRules")[0].body);
  EXPECT_EQ(body,
            "<m:UpdateInboxRules>\n"
            "          <m:RemoveOutlookRuleBlob>false</m:RemoveOutlookRuleBlob>\n"
            "          <m:Operations>\n"
            "            <t:CreateRuleOperation>\n"
            "          " +
                rule_xml(std::nullopt, rule) +
                "\n"
                "        </t:CreateRuleOperation>\n"
                "          </m:Operations>\n"
                "        </m:UpdateInboxRules>");
  auto ops = operations_of(script.parsed("UpdateInboxRules"));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_FALSE(ops[0].child("t:Rule").child("t:RuleId"));
  EXPECT_EQ(std::string(ops[0].child("t:Rule").child("t:DisplayName").text().get()), "New & shiny");
}

TEST_F(EwsRules, CreateFallsBackToTheFirstListedOrTheGivenRule) {
  // No listing below contains this name, which forces the two fallbacks in turn: first the first
  // listed rule, then, with an empty list, the record passed in, unchanged.
  MailServerRule rule = simple_rule("", "Unmatched");
  {
    Script script;
    script.reply("UpdateInboxRules", kUpdated);
    script.reply("GetInboxRules", rules_reply(listed_rule("A", "Other", 0)));
    EXPECT_EQ(provider.create_rule(account.id, rule).id, "A");
  }
  {
    Script script;
    script.reply("UpdateInboxRules", kUpdated);
    script.reply("GetInboxRules", rules_reply(""));
    EXPECT_EQ(provider.create_rule(account.id, rule), rule);
  }
}

TEST_F(EwsRules, RecordPartsExchangeCannotHoldAreRefusedBeforeAnyRequest) {
  Script script;
  MailServerRule rule = simple_rule("R", "Rule");
  // The move's ewsdf: target names a well-known folder, which the record can mention but the
  // writer cannot express; only ewsfid: targets are writable.
  rule.actions = {{MailRuleAction::Forward{"x@y.z"}}, {MailRuleAction::Star{}},
                  {MailRuleAction::MoveToMailbox{"ewsdf:junkemail", std::nullopt}}};
  rule.exceptions = {{MailRulePredicate::SubjectContains{"x"}}};
  rule.conditions = {{MailRulePredicate::Other{"k", "v"}}};
  // All problems are gathered into one message: conditions first, then exceptions, then the
  // actions in the order they stand in the record.
  std::string message = std::string(kUnwritablePrefix) + "other conditions, exceptions, forward, star, a move to this folder";
  EXPECT_TRUE(fails_with([&] { provider.create_rule(account.id, rule); }, Kind::ServerRejected, message));
  EXPECT_TRUE(fails_with([&] { provider.update_rule(account.id, rule); }, Kind::ServerRejected, message));
  MailServerRule two_moves = simple_rule("R", "Rule");
  // Each move could be written alone; it is having two in one rule that is refused.
  two_moves.actions = {{MailRuleAction::MoveToMailbox{"ewsfid:A", std::nullopt}},
                       {MailRuleAction::MoveToMailbox{"ewsfid:B", std::nullopt}}};
  EXPECT_TRUE(fails_with([&] { provider.update_rule(account.id, two_moves); }, Kind::ServerRejected,
                         std::string(kUnwritablePrefix) + "more than one move"));
  // No reply was scripted, and the empty list shows that create and update both check the record
  // before contacting the server, even though update normally lists first.
  EXPECT_TRUE(script.operations().empty());
}

TEST_F(EwsRules, UpdateKeepsWhatTheEditDidNotTouch) {
  Script script;
  // The first listing supplies the XML to merge the edit into, and the one after the write
  // supplies the returned rule.
  script.reply("GetInboxRules", rules_reply(kFullRule));
  script.reply("UpdateInboxRules", kUpdated);
  script.reply("GetInboxRules", rules_reply(kFullRule));
  MailServerRule edited = parse_rule(kFullRule, 0);
  edited.display_name = "Renamed <now>";
  // Leaves "urgent" and the sender. The server's copy still has "R&D", and the merge must not
  // bring it back.
  edited.conditions.erase(edited.conditions.begin());  // drop "R&D"
  edited.actions = {{MailRuleAction::Delete{}}};

  MailServerRule result = provider.update_rule(account.id, edited);
  EXPECT_EQ(result.id, "R&1");
  EXPECT_EQ(script.operations(), (std::vector<std::string>{"GetInboxRules", "UpdateInboxRules", "GetInboxRules"}));

  auto ops = operations_of(script.parsed("UpdateInboxRules"));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(std::string(ops[0].name()), "t:SetRuleOperation");
  pugi::xml_node rule = ops[0].child("t:Rule");
  // Exceptions sit between Conditions and Actions although the record never held them; the exact
  // position is part of the check.
  EXPECT_EQ(child_names(rule), (std::vector<std::string>{"t:RuleId", "t:DisplayName", "t:Priority", "t:IsEnabled",
                                                         "t:Conditions", "t:Exceptions", "t:Actions"}));
  EXPECT_EQ(std::string(rule.child("t:RuleId").text().get()), "R&1");
  EXPECT_EQ(std::string(rule.child("t:DisplayName").text().get()), "Renamed <now>");
  // The subject and sender groups come from the edited record, while HasAttachments is carried
  // over from the server's rule.
  EXPECT_EQ(child_names(rule.child("t:Conditions")),
            (std::vector<std::string>{"t:ContainsSubjectStrings", "t:FromAddresses", "t:HasAttachments"}));
  EXPECT_EQ(child_names(rule.child("t:Conditions").child("t:ContainsSubjectStrings")),
            std::vector<std::string>{"t:String"});
  EXPECT_EQ(std::string(rule.child("t:Exceptions").child("t:ContainsSubjectStrings").child("t:String").text().get()),
            "ignore <me>");
  // The forward stays, the removed actions go.
  EXPECT_EQ(child_names(rule.child("t:Actions")), (std::vector<std::string>{"t:Delete", "t:ForwardToRecipients"}));
  EXPECT_EQ(std::string(rule.child("t:Actions")
                            .child("t:ForwardToRecipients")
                            .child("t:Address")
                            .child("t:EmailAddress")
                            .text()
                            .get()),
            "me@home.example");
}

TEST_F(EwsRules, UpdateOfARuleTheServerNoLongerListsReturnsTheGivenRule) {
  Script script;
  // With both listings empty there is no server rule to merge with and none to read back, so the
  // caller gets its own record.
  script.reply("GetInboxRules", rules_reply(""));
  script.reply("UpdateInboxRules", kUpdated);
  script.reply("GetInboxRules", rules_reply(""));
  MailServerRule rule = simple_rule("gone", "Gone");
  EXPECT_EQ(provider.update_rule(account.id, rule), rule);
}

TEST_F(EwsRules, UpdateKeepsAMoveToAWellKnownFolderUnlessTheEditSetsOne) {
  const std::string server_rule =
      "<t:Rule><t:RuleId>M</t:RuleId><t:DisplayName>Junk</t:DisplayName><t:Actions>"
      "<t:MoveToFolder><t:DistinguishedFolderId Id=\"junkemail\"/></t:MoveToFolder></t:Actions></t:Rule>";
  for (bool edit_sets_move : {false, true}) {
    Script script;
    script.reply("GetInboxRules", rules_reply(server_rule));
    script.reply("UpdateInboxRules", kUpdated);
    script.reply("GetInboxRules", rules_reply(server_rule));
    MailServerRule edited = parse_rule(server_rule, 0);
    // A move to a well-known folder is not mapped into the record, so an untouched edit looks as
    // if it had no action at all.
    ASSERT_TRUE(edited.actions.empty());
    // Once the edit names a folder, its move has to replace the server's one; keeping both would
    // give the rule two moves.
    if (edit_sets_move) edited.actions.push_back({MailRuleAction::MoveToMailbox{"ewsfid:F1", std::nullopt}});
    provider.update_rule(account.id, edited);
    pugi::xml_node move = operations_of(script.parsed("UpdateInboxRules"))[0].child("t:Rule").child("t:Actions").child(
        "t:MoveToFolder");
    ASSERT_TRUE(move);
    // Holds in both passes: one MoveToFolder is written, to junkemail when the edit is silent and
    // to F1 when it sets a target.
    EXPECT_FALSE(move.next_sibling("t:MoveToFolder"));
    if (edit_sets_move) {
      EXPECT_EQ(std::string(move.child("t:FolderId").attribute("Id").value()), "F1");
    } else {
      EXPECT_EQ(std::string(move.child("t:DistinguishedFolderId").attribute("Id").value()), "junkemail");
    }
  }
}

TEST_F(EwsRules, UpdateRefusesPartsWrittenInAnotherNamespace) {
  Script script;
  // The merge cannot carry x:Custom over, so the update is refused instead of dropping that
  // action.
  script.reply("GetInboxRules",
               rules_reply("<t:Rule><t:RuleId>X</t:RuleId><t:Actions><x:Custom xmlns:x=\"urn:x\"/></t:Actions></t:Rule>"));
  EXPECT_TRUE(fails_with([&] { provider.update_rule(account.id, simple_rule("X", "X")); }, Kind::ServerRejected,
                         std::string(kUnkeptParts)));
  // The refusal can only come after the listing, since that is where the foreign part is found,
  // but it comes before the write.
  EXPECT_EQ(script.operations(), std::vector<std::string>{"GetInboxRules"});
}

TEST_F(EwsRules, DeleteSendsOneOperation) {
  Script script;
  script.reply("UpdateInboxRules", kUpdated);
  provider.delete_rule(account.id, "R<&>1");
  // The raw body is compared, which shows the id escaped in the text: R<&>1 becomes
  // R&lt;&amp;&gt;1.
  EXPECT_EQ(body_text(script.requests("UpdateInboxRules")[0].body),
            "<m:UpdateInboxRules>\n"
            "          <m:RemoveOutlookRuleBlob>false</m:RemoveOutlookRuleBlob>\n"
            "          <m:Operations>\n"
            "            <t:DeleteRuleOperation>\n"
            "          <t:RuleId>R&lt;&amp;&gt;1</t:RuleId>\n"
            "        </t:DeleteRuleOperation>\n"
            "          </m:Operations>\n"
            "        </m:UpdateInboxRules>");
}

TEST_F(EwsRules, ServerRefusalsPassThrough) {
  Script script;
  // The error text joins the response code and the message text with a colon, code first, although
  // the reply has them the other way round.
  script.reply("UpdateInboxRules",
               "<m:UpdateInboxRulesResponse ResponseClass=\"Error\"><m:MessageText>No such rule.</m:MessageText>"
               "<m:ResponseCode>ErrorInboxRulesValidationError</m:ResponseCode></m:UpdateInboxRulesResponse>");
  EXPECT_TRUE(fails_with([&] { provider.delete_rule(account.id, "R"); }, Kind::ServerRejected,
                         "ErrorInboxRulesValidationError: No such rule."));
}

TEST_F(EwsRules, ReorderWritesEveryMatchedRuleInOneRequest) {
  Script script;
  // The server's order is A, R&1, C, and its priorities are 5, 2 and 1; neither has any bearing on
  // the result.
  script.reply("GetInboxRules", rules_reply(listed_rule("A", "First", 5) + kFullRule + listed_rule("C", "Third", 1)));
  script.reply("UpdateInboxRules", kUpdated);
  // A priority is the index in this list, and an id the server does not know still uses up its
  // number: C gets 0, "missing" would be 1, and R&1 gets 2. Rule A is not named, so nothing is
  // written for it.
  provider.reorder_rules(account.id, {"C", "missing", "R&1"});
  // Unlike create and update, a reorder does not list the rules again after writing.
  EXPECT_EQ(script.operations(), (std::vector<std::string>{"GetInboxRules", "UpdateInboxRules"}));
  auto ops = operations_of(script.parsed("UpdateInboxRules"));
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(std::string(ops[0].child("t:Rule").child("t:RuleId").text().get()), "C");
  EXPECT_EQ(std::string(ops[0].child("t:Rule").child("t:Priority").text().get()), "0");
  EXPECT_EQ(std::string(ops[1].child("t:Rule").child("t:RuleId").text().get()), "R&1");
  EXPECT_EQ(std::string(ops[1].child("t:Rule").child("t:Priority").text().get()), "2");
  // The reordered rule keeps its forward and exceptions.
  EXPECT_TRUE(ops[1].child("t:Rule").child("t:Actions").child("t:ForwardToRecipients"));
  EXPECT_TRUE(ops[1].child("t:Rule").child("t:Exceptions"));

  std::string body = body_text(script.requests("UpdateInboxRules")[0].body);
  MailServerRule c = parse_rule(listed_rule("C", "Third", 1), 0);
  // The listing gave C the priority 1; the expected text needs its new place, 0.
  c.sequence = 0;
  // Cuts the body at the second operation. That one starts right after a line break, while the
  // first is indented, so the search cannot stop at the first.
  EXPECT_EQ(body.substr(0, body.find("\n<t:SetRuleOperation>")),
            "<m:UpdateInboxRules>\n"
            "          <m:RemoveOutlookRuleBlob>false</m:RemoveOutlookRuleBlob>\n"
            "          <m:Operations>\n"
            "            <t:SetRuleOperation>\n"
            "              " +
                rule_xml("C", c) +
                "\n"
                "            </t:SetRuleOperation>");
}

TEST_F(EwsRules, ReorderWithoutAMatchOnlyLists) {
  Script script;
  script.reply("GetInboxRules", rules_reply(listed_rule("A", "First", 0)));
  provider.reorder_rules(account.id, {"nope"});
  // Added once the first reply has been used: even an empty id list leads to a listing, though
  // nothing is written in either case.
  script.reply("GetInboxRules", rules_reply(listed_rule("A", "First", 0)));
  provider.reorder_rules(account.id, {});
  EXPECT_EQ(script.operations(), (std::vector<std::string>{"GetInboxRules", "GetInboxRules"}));
}
