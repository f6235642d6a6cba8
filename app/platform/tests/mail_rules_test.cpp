/*
 * Checks how mail rules are stored per account and how a message is matched against them. Rules
 * are kept as a JSON array under a key that contains the account id. Loading decodes each rule
 * strictly and reports what it couldn't read, and saving keeps that unreadable content. The
 * matching tests need no preferences: they normalise text, test single conditions and pick the
 * rule that decides.
 */
#include "tovrin_app_platform/mail_rules.hpp"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {
namespace {

// A fixed id, so that the preference key can be written out in full below.
const QUuid kAccount = QUuid::fromString(QStringLiteral("6f1c2a7e-0b3d-4c5e-9f80-1a2b3c4d5e6f"));

class MailRules : public ::testing::Test {
 protected:
  void SetUp() override { prefs().clearAll(); }
  static Preferences& prefs() { return TovrinAppGroup::preferences(); }
  // The key as stored, with the id in upper case although kAccount is parsed from lower case.
  // Spelled out here, it pins the stored format: a change of case would lose the rules already
  // saved.
  static QString key() { return QStringLiteral("mailRules.6F1C2A7E-0B3D-4C5E-9F80-1A2B3C4D5E6F"); }
};

// Each call makes a new random id, so two rules with the same arguments still differ, and
// comparing a loaded list with the saved one also checks the ids.
MailRule rule(const char* name, MailRule::Field f, MailRule::Match m, const char* value, MailRule::ActionType t,
              std::optional<QString> target = std::nullopt, bool enabled = true) {
  return MailRule{QUuid::createUuid(), QString::fromUtf8(name), enabled, {f, m, QString::fromUtf8(value)}, {t, target}};
}

TEST_F(MailRules, RoundTripKeepsOrderAndIdsAndFlushesAtOnce) {
  const QList<MailRule> rules{
      rule("a", MailRule::Field::from, MailRule::Match::equals, "x@y.z", MailRule::ActionType::markRead),
      rule("b", MailRule::Field::subject, MailRule::Match::startsWith, "Re", MailRule::ActionType::moveToFolder,
           QStringLiteral("Archive"), false)};
  ASSERT_TRUE(MailRuleSettings::setRules(rules, kAccount));
  EXPECT_EQ(MailRuleSettings::rules(kAccount), rules);
  // already on disk: a second reader of the file sees it
  Preferences other(prefs().fileName());
  EXPECT_TRUE(other.contains(key()));

  ASSERT_TRUE(MailRuleSettings::setRules({}, kAccount));
  // Saving no rules writes an empty array and doesn't remove the key.
  EXPECT_EQ(prefs().value(key()).toByteArray(), QByteArray("[]"));
  EXPECT_TRUE(MailRuleSettings::rules(kAccount).isEmpty());
}

TEST_F(MailRules, StrictDecodingPerRuleKeepsWhatFailed) {
  const QByteArray stored = R"([
      {"id":"11111111-2222-3333-4444-555555555555","name":"ok","isEnabled":true,
       "condition":{"field":"From","match":"Contains","value":"boss"},"action":{"type":"Flag"}},
      {"id":"11111111-2222-3333-4444-666666666666","name":"bad case","isEnabled":true,
       "condition":{"field":"from","match":"Contains","value":"x"},"action":{"type":"Flag"}},
      {"id":"11111111-2222-3333-4444-777777777777","name":"no flag",
       "condition":{"field":"To","match":"Equals","value":"x"},"action":{"type":"Delete"}},
      {"id":"11111111-2222-3333-4444-888888888888","name":"null target","isEnabled":false,"extra":1,
       "condition":{"field":"Body","match":"Starts with","value":"x"},"action":{"type":"Move to folder","targetFolder":null}}
    ])";
  // Of the four rules the first and last load. The second fails because "from" isn't "From", the
  // third because isEnabled is absent. In the last one the unknown member "extra" is ignored and a
  // null targetFolder reads as no target.
  prefs().setValue(key(), stored);
  const auto loaded = MailRuleSettings::load(kAccount);
  ASSERT_EQ(loaded.rules.size(), 2);
  EXPECT_EQ(loaded.unreadableRules, 2);
  EXPECT_EQ(loaded.rules[0].name, QStringLiteral("ok"));
  EXPECT_EQ(loaded.rules[1].action.targetFolder, std::nullopt);

  // Saving the readable rules keeps the two that did not decode, byte for byte in content.
  QList<MailRule> edited = loaded.rules;
  // Drops "ok" and keeps "null target". One readable rule plus the two unreadable ones gives the 3
  // entries expected after saving.
  edited.removeFirst();
  ASSERT_TRUE(MailRuleSettings::setRules(edited, kAccount));
  const QJsonArray after = QJsonDocument::fromJson(prefs().value(key()).toByteArray()).array();
  ASSERT_EQ(after.size(), 3);
  const QJsonArray before = QJsonDocument::fromJson(stored).array();
  // The unreadable rules also keep their places: the edited rule takes entry 0 and they stay at 1
  // and 2. Parsed values are compared, so spacing and member order don't matter.
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(MailRuleSettings::load(kAccount).unreadableRules, 2);
}

TEST_F(MailRules, AValueThatIsNotARuleListIsMovedAsideNotOverwritten) {
  // Here the value as a whole isn't JSON, so no single rule can be counted; unreadableValue
  // reports this case apart from unreadableRules.
  prefs().setValue(key(), QByteArray("{not json"));
  const auto loaded = MailRuleSettings::load(kAccount);
  EXPECT_TRUE(loaded.unreadableValue);
  EXPECT_TRUE(loaded.rules.isEmpty());
  ASSERT_TRUE(MailRuleSettings::setRules(
      {rule("n", MailRule::Field::to, MailRule::Match::contains, "a", MailRule::ActionType::delete_)}, kAccount));
  // Saving first puts the old bytes under the key with ".unreadable" added, then stores the new
  // list under the usual key.
  EXPECT_EQ(prefs().value(key() + QStringLiteral(".unreadable")).toByteArray(), QByteArray("{not json"));
  EXPECT_EQ(MailRuleSettings::rules(kAccount).size(), 1);
}

TEST(MailRuleMatching, NormalisesAndDecides) {
  // Lower-cases, trims the ends and turns CRLF, CR and tab into one space each. Longer runs of
  // spaces aren't fully collapsed: the four between D and E come out as two.
  EXPECT_EQ(MailRuleMatching::normalize(QStringLiteral("  A\r\nB\rC\tD    E ")), QStringLiteral("a b c d  e"));

  MailRuleMessageFields m;
  m.from = {QString(), QStringLiteral("ann@example.org")};
  m.subject = QStringLiteral("Quarterly REPORT\nattached");
  m.snippet = QStringLiteral("see the invoice");
  using F = MailRule::Field;
  using M = MailRule::Match;
  // With no sender name the address alone is compared, ignoring case. Once a name is set, the same
  // address no longer equals the From text.
  EXPECT_TRUE(MailRuleMatching::matches({F::from, M::equals, QStringLiteral("Ann@example.org")}, m));
  m.from.name = QStringLiteral("Ann");
  EXPECT_FALSE(MailRuleMatching::matches({F::from, M::equals, QStringLiteral("ann@example.org")}, m));
  // The subject's line break is normalised to a space, so a value can match across it.
  EXPECT_TRUE(MailRuleMatching::matches({F::subject, M::contains, QStringLiteral("report attached")}, m));
  // Body conditions are tested against the snippet, the only body text given here.
  EXPECT_TRUE(MailRuleMatching::matches({F::body, M::startsWith, QStringLiteral("see")}, m));
  // A value that is blank after normalising matches nothing. Plain "contains" would be true for an
  // empty string, and the rule would hit every message.
  EXPECT_FALSE(MailRuleMatching::matches({F::subject, M::contains, QStringLiteral(" \t ")}, m));

  const QList<MailRule> rules{
      rule("off", F::subject, M::contains, "report", MailRule::ActionType::delete_, std::nullopt, false),
      rule("blank move", F::subject, M::contains, "report", MailRule::ActionType::moveToFolder, QStringLiteral("  ")),
      rule("flag", F::subject, M::contains, "report", MailRule::ActionType::flag),
      rule("later", F::subject, M::contains, "report", MailRule::ActionType::markRead)};
  // The result is an index into the full list, skipped rules included. Rule 0 is disabled and rule
  // 1 would move to a blank folder name, so rule 2 decides; rule 3 matches as well but comes
  // later.
  EXPECT_EQ(MailRuleMatching::decidingRule(rules, m), 2u);
}

}  // namespace
}  // namespace tovrin_app
