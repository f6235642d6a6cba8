/*
 * Holds the mail rules of one chosen account for a settings page to show and edit. Choosing an
 * account empties the list in memory; load then fills it from MailRuleSettings, and the listing
 * and lookup methods read that list. Edits change the list first and then pass the whole of it to
 * store, which writes it back under the same account id. load therefore belongs between choosing
 * an account and editing. A rule goes to the editor as a variant map and returns through save
 * under the same keys.
 */
#include "tovrin_app_ui_settings/local_rules.hpp"

namespace tovrin_app {

namespace {

QString horizontalTrimmed(const QString& text) {
  qsizetype start = 0, end = text.size();
  // Tabs and Unicode space separators count as blank, but line breaks do not, so a text holding
  // just a line break is not empty to canSave.
  const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

// save reads these same keys back, so a key renamed here must change there too. A missing target
// folder becomes an empty string, which save turns back into no folder.
QVariantMap toMap(const MailRule& r) {
  return {{"id", r.id.toString(QUuid::WithoutBraces)},
          {"name", r.name},
          {"isEnabled", r.isEnabled},
          {"field", rawValue(r.condition.field)},
          {"match", rawValue(r.condition.match)},
          {"value", r.condition.value},
          {"action", rawValue(r.action.type)},
          {"targetFolder", r.action.targetFolder.value_or(QString())}};
}

}  // namespace

void LocalRules::setModel(AppModel* model) {
  if (model == model_) return;
  // Without this, the old model's account list would go on triggering changed after the switch.
  if (model_) disconnect(model_->accounts(), nullptr, this, nullptr);
  model_ = model;
  if (model_) connect(model_->accounts(), &AccountState::accountsChanged, this, &LocalRules::changed);
  emit changed();
}

// The pointer refers to an element of the model's account list, so use it at once and do not keep
// it across account changes. Null means no model or no account with the chosen id.
const Account* LocalRules::account() const {
  if (!model_) return nullptr;
  for (const auto& a : model_->accounts()->accounts())
    if (QString::fromStdString(a.id.uuidString()) == accountId_) return &a;
  return nullptr;
}

QVariantList LocalRules::accountChoices() const {
  QVariantList out;
  if (!model_) return out;
  for (const auto& a : model_->accounts()->accounts())
    out.append(QVariantMap{{"id", QString::fromStdString(a.id.uuidString())},
                           {"email", QString::fromStdString(a.emailAddress)},
                           {"localRules", a.providerType == ProviderType::imapSmtp}});
  return out;
}

void LocalRules::setAccountId(const QString& id) {
  if (id == accountId_) return;
  accountId_ = id;
  // These rules belong to the previous account; if they stayed, the next store would write them
  // under the new id.
  rules_.clear();
  unreadable_ = 0;
  emit changed();
}

// Only IMAP accounts run rules in the application; the others keep theirs on the server.
bool LocalRules::offersLocalRules() const {
  const Account* a = account();
  return a && a->providerType == ProviderType::imapSmtp;
}

QString LocalRules::summary(const MailRule& rule) {
  return rawValue(rule.condition.field) + " " + rawValue(rule.condition.match).toLower() + " \"" +
         rule.condition.value + "\" \u2192 " + rawValue(rule.action.type);
}

QVariantList LocalRules::rows() const {
  QVariantList out;
  for (const auto& r : rules_)
    out.append(QVariantMap{{"id", r.id.toString(QUuid::WithoutBraces)},
                           {"name", r.name},
                           {"summary", summary(r)},
                           {"enabled", r.isEnabled}});
  return out;
}

QStringList LocalRules::fieldChoices() const {
  QStringList out;
  for (auto f : allMailRuleFields()) out << rawValue(f);
  return out;
}
QStringList LocalRules::matchChoices() const {
  QStringList out;
  for (auto m : allMailRuleMatches()) out << rawValue(m);
  return out;
}
QStringList LocalRules::actionChoices() const {
  QStringList out;
  for (auto t : allMailRuleActionTypes()) out << rawValue(t);
  return out;
}

void LocalRules::load() {
  if (!offersLocalRules()) return;
  const auto loaded = MailRuleSettings::load(QUuid::fromString(accountId_));
  rules_ = loaded.rules;
  // A value that cannot be read as a whole counts as one more: two bad rules in a readable value
  // give 2, an unreadable value with no counted rules gives 1.
  unreadable_ = loaded.unreadableRules + (loaded.unreadableValue ? 1 : 0);
  emit changed();
}

void LocalRules::store() {
  MailRuleSettings::setRules(rules_, QUuid::fromString(accountId_));
  emit changed();
}

void LocalRules::setEnabled(const QString& ruleId, bool on) {
  const QUuid id = QUuid::fromString(ruleId);
  for (auto& r : rules_)
    if (r.id == id) {
      r.isEnabled = on;
      store();
      return;
    }
}

void LocalRules::remove(const QString& ruleId) {
  const QUuid id = QUuid::fromString(ruleId);
  rules_.removeIf([&id](const MailRule& r) { return r.id == id; });
  store();
}

// The draft gets its id here but is not in rules_, so cancelling leaves nothing to undo. Its empty
// value keeps canSave false until the user types one.
QVariantMap LocalRules::newRule() const {
  MailRule r;
  r.id = QUuid::createUuid();
  r.name = QStringLiteral("New rule");
  r.isEnabled = true;
  r.condition = {MailRule::Field::from, MailRule::Match::contains, QString()};
  r.action = {MailRule::ActionType::markRead, std::nullopt};
  return toMap(r);
}

QVariantMap LocalRules::rule(const QString& ruleId) const {
  const QUuid id = QUuid::fromString(ruleId);
  for (const auto& r : rules_)
    if (r.id == id) return toMap(r);
  return {};
}

bool LocalRules::canSave(const QString& name, const QString& value) const {
  return !horizontalTrimmed(name).isEmpty() && !horizontalTrimmed(value).isEmpty();
}

void LocalRules::save(const QVariantMap& m) {
  const QUuid id = QUuid::fromString(m.value("id").toString());
  const auto field = mailRuleFieldFromRaw(m.value("field").toString());
  const auto match = mailRuleMatchFromRaw(m.value("match").toString());
  const auto action = mailRuleActionTypeFromRaw(m.value("action").toString());
  // The raw texts come from the page, so an unknown field, match or action drops the whole save
  // and leaves the list as it was.
  if (id.isNull() || !field || !match || !action || !canSave(m.value("name").toString(), m.value("value").toString()))
    return;
  MailRule r;
  r.id = id;
  r.name = m.value("name").toString();
  r.isEnabled = m.value("isEnabled").toBool();
  r.condition = {*field, *match, m.value("value").toString()};
  const QString folder = m.value("targetFolder").toString();
  r.action = {*action, folder.isEmpty() ? std::nullopt : std::optional(folder)};
  // A known id is replaced in place, which keeps the order of the rules; a new id goes to the end.
  for (auto& existing : rules_)
    if (existing.id == id) {
      existing = r;
      store();
      return;
    }
  rules_.append(r);
  store();
}

}  // namespace tovrin_app
