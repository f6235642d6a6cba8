/*
 * Converts mail rules to and from JSON, decides which rule applies to a message, and stores one
 * rule list per account. Name tables tie the enums to their stored text, and both directions of
 * the conversion use them. Matching normalizes the rule's value and the message text in the same
 * way before comparing, and the first usable match in list order wins. Saving reads the stored
 * data again first, so that entries the parser rejects are carried over instead of being lost.
 */
#include "tovrin_app_platform/mail_rules.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include "pref_values.hpp"

namespace tovrin_app {
namespace {

template <typename E>
struct Names {
  E value;
  const char* raw;
};

// The strings in these tables are written into stored rules. Renaming one makes fromJson reject
// rules saved under the old text, and the order of rows is the order the all... lists return.
constexpr Names<MailRule::Field> kFields[] = {{MailRule::Field::from, "From"},
                                              {MailRule::Field::to, "To"},
                                              {MailRule::Field::subject, "Subject"},
                                              {MailRule::Field::body, "Body"}};
constexpr Names<MailRule::Match> kMatches[] = {{MailRule::Match::contains, "Contains"},
                                               {MailRule::Match::equals, "Equals"},
                                               {MailRule::Match::startsWith, "Starts with"}};
constexpr Names<MailRule::ActionType> kActions[] = {{MailRule::ActionType::moveToFolder, "Move to folder"},
                                                    {MailRule::ActionType::markRead, "Mark as read"},
                                                    {MailRule::ActionType::flag, "Flag"},
                                                    {MailRule::ActionType::delete_, "Delete"}};

// A value without a row gives a null string, which fromRaw would not accept back, so a new
// enumerator needs a row here before it can be saved.
template <typename E, std::size_t N>
QString rawOf(const Names<E> (&table)[N], E v) {
  for (const auto& n : table) {
    if (n.value == v) return QString::fromLatin1(n.raw);
  }
  return {};
}

template <typename E, std::size_t N>
std::optional<E> fromRaw(const Names<E> (&table)[N], const QString& raw) {
  for (const auto& n : table) {
    if (raw == QLatin1String(n.raw)) return n.value;
  }
  return std::nullopt;
}

template <typename E, std::size_t N>
std::vector<E> allOf(const Names<E> (&table)[N]) {
  std::vector<E> out;
  for (const auto& n : table) out.push_back(n.value);
  return out;
}

std::optional<QString> stringAt(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

}  // namespace

QString rawValue(MailRule::Field f) { return rawOf(kFields, f); }
QString rawValue(MailRule::Match m) { return rawOf(kMatches, m); }
QString rawValue(MailRule::ActionType t) { return rawOf(kActions, t); }
std::optional<MailRule::Field> mailRuleFieldFromRaw(const QString& raw) { return fromRaw(kFields, raw); }
std::optional<MailRule::Match> mailRuleMatchFromRaw(const QString& raw) { return fromRaw(kMatches, raw); }
std::optional<MailRule::ActionType> mailRuleActionTypeFromRaw(const QString& raw) { return fromRaw(kActions, raw); }
const std::vector<MailRule::Field>& allMailRuleFields() {
  static const auto all = allOf(kFields);
  return all;
}
const std::vector<MailRule::Match>& allMailRuleMatches() {
  static const auto all = allOf(kMatches);
  return all;
}
const std::vector<MailRule::ActionType>& allMailRuleActionTypes() {
  static const auto all = allOf(kActions);
  return all;
}

QJsonObject MailRule::toJson() const {
  QJsonObject action{{QStringLiteral("type"), rawValue(this->action.type)}};
  // The folder is written whenever it is set, whatever the action type, and the member is left out
  // otherwise; fromJson reads a missing member as no folder.
  if (this->action.targetFolder) action.insert(QStringLiteral("targetFolder"), *this->action.targetFolder);
  return QJsonObject{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
                     {QStringLiteral("name"), name},
                     {QStringLiteral("isEnabled"), isEnabled},
                     {QStringLiteral("condition"), QJsonObject{{QStringLiteral("field"), rawValue(condition.field)},
                                                               {QStringLiteral("match"), rawValue(condition.match)},
                                                               {QStringLiteral("value"), condition.value}}},
                     {QStringLiteral("action"), action}};
}

// All or nothing: a missing member, a wrong type or an unknown enum name rejects the whole rule,
// so no half-filled rule reaches the matching code.
std::optional<MailRule> MailRule::fromJson(const QJsonObject& o) {
  MailRule r;
  const auto id = stringAt(o, "id");
  const auto name = stringAt(o, "name");
  const QJsonValue enabled = o.value(QStringLiteral("isEnabled"));
  const QJsonValue cond = o.value(QStringLiteral("condition"));
  const QJsonValue act = o.value(QStringLiteral("action"));
  if (!id || !name || !enabled.isBool() || !cond.isObject() || !act.isObject()) return std::nullopt;
  r.id = QUuid::fromString(*id);
  // QUuid::fromString returns a null id for malformed text, so a null result is accepted just when
  // the text really spells the null id.
  if (r.id.isNull() && *id != QLatin1String("00000000-0000-0000-0000-000000000000")) return std::nullopt;
  r.name = *name;
  r.isEnabled = enabled.toBool();
  const QJsonObject c = cond.toObject();
  const auto field = stringAt(c, "field");
  const auto match = stringAt(c, "match");
  const auto value = stringAt(c, "value");
  if (!field || !match || !value) return std::nullopt;
  const auto f = mailRuleFieldFromRaw(*field);
  const auto m = mailRuleMatchFromRaw(*match);
  if (!f || !m) return std::nullopt;
  r.condition = {*f, *m, *value};
  const QJsonObject a = act.toObject();
  const auto type = stringAt(a, "type");
  if (!type) return std::nullopt;
  const auto t = mailRuleActionTypeFromRaw(*type);
  if (!t) return std::nullopt;
  r.action.type = *t;
  const QJsonValue target = a.value(QStringLiteral("targetFolder"));
  if (target.isString()) {
    r.action.targetFolder = target.toString();
  } else if (!target.isUndefined() && !target.isNull()) {
    return std::nullopt;
  }
  return r;
}

namespace MailRuleMatching {

QString normalize(const QString& text) {
  QString s = text.toLower();
  // Must run before the lone \r replacement, otherwise a Windows line break would turn into two
  // blanks instead of one.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  s.replace(QLatin1Char('\n'), QLatin1Char(' '));
  s.replace(QLatin1Char('\t'), QLatin1Char(' '));
  // Runs of blanks shrink but need not end up as one: four become two. Both sides of a comparison
  // go through the same steps.
  s.replace(QStringLiteral("  "), QStringLiteral(" "));  // one left-to-right pass
  return s.trimmed();
}

QString messageText(MailRule::Field field, const MailRuleMessageFields& m) {
  // Name and email form one string, so an Equals rule on an email alone matches just when the name
  // is empty and trimming removes the leading blank.
  auto person = [](const MailRuleAddress& a) { return a.name + QLatin1Char(' ') + a.email; };
  switch (field) {
    case MailRule::Field::from:
      return person(m.from);
    // Covers the cc and bcc recipients too, joined into one text. Equals therefore compares
    // against the whole recipient list, and Starts with looks at the first recipient.
    case MailRule::Field::to: {
      QStringList parts;
      for (const auto* list : {&m.to, &m.cc, &m.bcc}) {
        for (const auto& a : *list) parts << person(a);
      }
      return parts.join(QLatin1Char(' '));
    }
    case MailRule::Field::subject:
      return m.subject;
    case MailRule::Field::body:
      // The snippet stands in when there is no plain body; a body that is present but empty is
      // used as it is.
      return m.bodyPlain ? *m.bodyPlain : m.snippet;
  }
  return {};
}

bool matches(const MailRule::Condition& condition, const MailRuleMessageFields& message) {
  const QString value = normalize(condition.value);
  // An empty string is contained in, and is a prefix of, any text, so without this check a blank
  // rule value would match every message.
  if (value.isEmpty()) return false;
  const QString text = normalize(messageText(condition.field, message));
  switch (condition.match) {
    case MailRule::Match::contains:
      return text.contains(value);
    case MailRule::Match::equals:
      return text == value;
    case MailRule::Match::startsWith:
      return text.startsWith(value);
  }
  return false;
}

// Returns an index into the given list, valid as long as the list is not reordered. Rules that are
// passed over do not end the search: with a disabled rule at 0 and matching rules at 1 and 2, the
// result is 1.
std::optional<std::size_t> decidingRule(const QList<MailRule>& rules, const MailRuleMessageFields& message) {
  for (qsizetype i = 0; i < rules.size(); ++i) {
    const MailRule& r = rules[i];
    if (!r.isEnabled || !matches(r.condition, message)) continue;
    // A move with no destination cannot be carried out, so a later matching rule gets its chance.
    if (r.action.type == MailRule::ActionType::moveToFolder &&
        (!r.action.targetFolder || r.action.targetFolder->trimmed().isEmpty()))
      continue;
    return static_cast<std::size_t>(i);
  }
  return std::nullopt;
}

}  // namespace MailRuleMatching

namespace MailRuleSettings {
namespace {

// Separates two kinds of damage: unreadable means the value as a whole could not be parsed, while
// unreadableElements holds single array entries that failed in an otherwise valid array.
struct Stored {
  bool present = false;
  bool unreadable = false;
  QList<MailRule> rules;
  QJsonArray unreadableElements;
};

Stored readStored(const QUuid& accountId) {
  Stored s;
  const QVariant v = prefs::suite().value(key(accountId));
  // No stored value is the normal state of a new account and gives an empty list, not an
  // unreadable one.
  if (!v.isValid()) return s;
  s.present = true;
  if (v.metaType().id() != QMetaType::QByteArray) {
    s.unreadable = true;
    return s;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(v.toByteArray(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) {
    s.unreadable = true;
    return s;
  }
  for (const QJsonValue& element : doc.array()) {
    std::optional<MailRule> rule;
    if (element.isObject()) rule = MailRule::fromJson(element.toObject());
    if (rule) {
      s.rules.append(*rule);
    } else {
      // Kept as raw JSON so that setRules can write it back unchanged.
      s.unreadableElements.append(element);
    }
  }
  return s;
}

}  // namespace

QString key(const QUuid& accountId) { return QStringLiteral("mailRules.") + uuidKeyText(accountId); }

// Reports the number of rejected entries next to the rules, so a caller can tell a short list from
// a partly unreadable one.
Loaded load(const QUuid& accountId) {
  const Stored s = readStored(accountId);
  return Loaded{s.rules, static_cast<int>(s.unreadableElements.size()), s.unreadable};
}

QList<MailRule> rules(const QUuid& accountId) { return load(accountId).rules; }

// Replaces the account's readable rules with the given list; a rule missing from it is dropped.
// The result tells whether the store's sync succeeded.
bool setRules(const QList<MailRule>& list, const QUuid& accountId) {
  auto& suite = prefs::suite();
  const Stored s = readStored(accountId);
  // The whole value is copied aside before the write below overwrites it. The first free name is
  // taken, .unreadable, then .unreadable.2, then .unreadable.3, so earlier copies stay intact.
  if (s.unreadable) {
    const QString base = key(accountId) + QStringLiteral(".unreadable");
    QString aside = base;
    for (int n = 2; suite.contains(aside); ++n) aside = base + QLatin1Char('.') + QString::number(n);
    suite.setValue(aside, suite.value(key(accountId)));
  }
  QJsonArray out;
  for (const MailRule& r : list) out.append(r.toJson());
  // Rejected entries go after the new rules, whatever position they had before. Repeated saves do
  // not multiply them, since each save rebuilds the array from what is stored.
  for (const QJsonValue& kept : s.unreadableElements) out.append(kept);
  // toJson gives a QByteArray, the one type readStored accepts; storing a QString here would make
  // the list unreadable on the next load.
  suite.setValue(key(accountId), QJsonDocument(out).toJson(QJsonDocument::Compact));
  return suite.sync();
}

}  // namespace MailRuleSettings

}  // namespace tovrin_app
