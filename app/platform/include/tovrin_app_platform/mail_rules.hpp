#pragma once
// Local mail rules: one condition and one action each, stored per account as a JSON array in
// the shared settings. A rule that cannot be read is kept as stored and written back untouched.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace tovrin_app {

struct MailRule {
  enum class Field { from, to, subject, body };
  enum class Match { contains, equals, startsWith };
  enum class ActionType { moveToFolder, markRead, flag, delete_ };

  struct Condition {
    Field field = Field::from;
    Match match = Match::contains;
    QString value;
    bool operator==(const Condition&) const = default;
  };
  struct Action {
    ActionType type = ActionType::markRead;
    std::optional<QString> targetFolder;
    bool operator==(const Action&) const = default;
  };

  QUuid id;
  QString name;
  bool isEnabled = true;
  Condition condition;
  Action action;

  bool operator==(const MailRule&) const = default;

  QJsonObject toJson() const;
  // Strict: every key but "targetFolder" is required, enum texts must match exactly.
  static std::optional<MailRule> fromJson(const QJsonObject& o);
};

QString rawValue(MailRule::Field f);
QString rawValue(MailRule::Match m);
QString rawValue(MailRule::ActionType t);
std::optional<MailRule::Field> mailRuleFieldFromRaw(const QString& raw);
std::optional<MailRule::Match> mailRuleMatchFromRaw(const QString& raw);
std::optional<MailRule::ActionType> mailRuleActionTypeFromRaw(const QString& raw);
const std::vector<MailRule::Field>& allMailRuleFields();
const std::vector<MailRule::Match>& allMailRuleMatches();
const std::vector<MailRule::ActionType>& allMailRuleActionTypes();

// What the rules look at in one message.
struct MailRuleAddress {
  QString name;
  QString email;
};
struct MailRuleMessageFields {
  MailRuleAddress from;
  std::vector<MailRuleAddress> to, cc, bcc;
  QString subject;
  std::optional<QString> bodyPlain;
  QString snippet;
};

namespace MailRuleMatching {
// Lower-case, line breaks and tabs to spaces, one pass of double spaces to one, trimmed.
QString normalize(const QString& text);
QString messageText(MailRule::Field field, const MailRuleMessageFields& message);
bool matches(const MailRule::Condition& condition, const MailRuleMessageFields& message);
// The index of the enabled rule that decides for the message, or nothing.
std::optional<std::size_t> decidingRule(const QList<MailRule>& rules, const MailRuleMessageFields& message);
}  // namespace MailRuleMatching

namespace MailRuleSettings {

struct Loaded {
  QList<MailRule> rules;
  int unreadableRules = 0;       // elements kept as stored because they did not decode
  bool unreadableValue = false;  // the stored value as a whole is not a JSON array
};

QString key(const QUuid& accountId);
Loaded load(const QUuid& accountId);
QList<MailRule> rules(const QUuid& accountId);
// Replaces the account's rules and writes them to disk at once. Stored elements that did not
// decode are kept after the given rules; a stored value that is not a rule list at all is moved
// to "<key>.unreadable" first. False when the settings could not be written.
bool setRules(const QList<MailRule>& rules, const QUuid& accountId);

}  // namespace MailRuleSettings

}  // namespace tovrin_app
