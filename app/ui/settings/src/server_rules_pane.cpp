#include "tovrin_app_ui_settings/server_rules_pane.hpp"

#include <QCollator>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "tovrin_app_mail/server_mail_rules.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

namespace {

ServerRulesCalls& calls() {
  static ServerRulesCalls c;
  return c;
}

QFuture<void> ready() { return QtFuture::makeReadyFuture(); }

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QVariant& v) { return v.toString().trimmed().toStdString(); }

using PK = MailRulePredicate::Kind;
using AK = MailRuleAction::Kind;

bool hasAction(const MailServerRule& rule, AK kind) {
  return std::any_of(rule.actions.begin(), rule.actions.end(), [kind](const auto& a) { return a.kind == kind; });
}

// The first non-blank id of a comma-separated label list.
QString firstLabel(const std::string& value) {
  for (const QString& entry : q(value).split(QLatin1Char(','), Qt::SkipEmptyParts))
    if (!entry.trimmed().isEmpty()) return entry.trimmed();
  return {};
}

// By name, case-insensitively in the user's collation; equal names keep their order.
void sortByName(std::vector<Mailbox>& mailboxes) {
  QCollator byName;
  byName.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(mailboxes.begin(), mailboxes.end(),
                   [&](const Mailbox& x, const Mailbox& y) { return byName.compare(q(x.name), q(y.name)) < 0; });
}

const Mailbox* mailboxWithProviderId(const std::vector<Mailbox>& mailboxes, const std::string& providerId) {
  for (const auto& m : mailboxes)
    if (m.providerMailboxId == providerId) return &m;
  return nullptr;
}

}  // namespace

ServerRulesPane::ServerRulesPane(QObject* parent) : QObject(parent) {}

void ServerRulesPane::setCalls(ServerRulesCalls c) { calls() = std::move(c); }

void ServerRulesPane::setModel(AppModel* model) {
  if (model == model_) return;
  if (model_) disconnect(model_->accounts(), nullptr, this, nullptr);
  model_ = model;
  if (model_) connect(model_->accounts(), &AccountState::accountsChanged, this, &ServerRulesPane::changed);
  emit changed();
}

const Account* ServerRulesPane::account() const {
  if (!model_ || accountId_.isEmpty()) return nullptr;
  for (const Account& a : model_->accounts()->accounts())
    if (q(a.id.uuidString()) == accountId_) return &a;
  return nullptr;
}

std::optional<MailRuleCapabilities> ServerRulesPane::caps() const {
  const Account* a = account();
  if (!a || !calls().capabilities) return std::nullopt;
  return calls().capabilities(*a);
}

void ServerRulesPane::setAccountId(const QString& id) {
  if (id == accountId_) return;
  accountId_ = id;
  emit changed();
  refreshReporting();
}

bool ServerRulesPane::showsServerRules() const {
  const auto c = caps();
  // Server layout unless the account runs local rules instead.
  return c && !(!c->supportsServerRules && c->supportsLocalRulesFallback);
}

QVariantMap ServerRulesPane::capabilitiesMap() const {
  const auto c = caps().value_or(MailRuleCapabilities{});
  return {{"enabledToggle", c.supportsRuleEnabledToggle}, {"move", c.supportsMove},
          {"labels", c.supportsGmailLabelActions},         {"delete", c.supportsDelete},
          {"markRead", c.supportsMarkRead},                {"star", c.supportsStar},
          {"stop", c.supportsStopProcessing},              {"forward", c.supportsForward},
          {"consent", c.supportsGraphRulesConsentPrompt}};
}

QVariantList ServerRulesPane::rows() const {
  QVariantList out;
  for (const auto& r : rules_)
    out.append(QVariantMap{{"id", q(r.id)},
                           {"name", q(r.displayName)},
                           {"summary", summary(r)},
                           {"enabled", r.isEnabled},
                           {"readOnly", r.isReadOnly}});
  return out;
}

bool ServerRulesPane::offersConsent() const {
  const auto c = caps();
  return c && c->supportsGraphRulesConsentPrompt && !loadError_.isEmpty() && shouldOfferConsent(loadErrorDetail_);
}

std::vector<Mailbox> ServerRulesPane::modelMailboxes() const {
  const Account* a = account();
  if (!a) return {};
  const auto& map = model_->mailboxesByAccount();
  auto it = map.find(a->id);
  return it == map.end() ? std::vector<Mailbox>{} : it->second;
}

QVariantList ServerRulesPane::mailboxChoices() const {
  QVariantList out;
  for (const auto& m : editorMailboxes_)
    out.append(QVariantMap{{"providerId", q(m.providerMailboxId)}, {"name", q(m.name)}});
  return out;
}

QString ServerRulesPane::editorLoadingMessage() const { return editorLoadingMessage_; }

void ServerRulesPane::setLabelError(const QString& text) {
  if (text == labelError_) return;
  labelError_ = text;
  emit changed();
}

void ServerRulesPane::beginEditing(const MailServerRule& rule) {
  editing_ = rule;
  const quint64 generation = ++editorGeneration_;
  const auto c = caps().value_or(MailRuleCapabilities{});
  editorMailboxes_ = modelMailboxes();
  editorLoadingMessage_ = q(c.mailboxLoadingMessage);
  editorLoading_ = false;
  editorReady_ = ready();
  const Account* a = account();
  if (!a || !c.supportsMailboxPickers || !editorMailboxes_.empty()) {
    emit changed();
    return;
  }
  // No folders yet: the form waits for the server's list, whatever it brings.
  editorLoading_ = true;
  emit changed();
  const AccountID id = a->id;
  QFuture<void> loaded = calls().refreshMailboxes ? calls().refreshMailboxes(id) : ready();
  QPointer<ServerRulesPane> self(this);
  editorReady_ = futures::then(this, loaded, [self, generation](QFuture<void>) {
    if (!self || generation != self->editorGeneration_) return;
    self->editorMailboxes_ = self->modelMailboxes();
    sortByName(self->editorMailboxes_);
    self->editorLoading_ = false;
    emit self->changed();
  });
}

QFuture<void> ServerRulesPane::createLabelReporting(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) {
    setLabelError(QStringLiteral("Label name cannot be empty."));
    return ready();
  }
  const Account* a = account();
  if (!a || !calls().createMailbox) {
    setLabelError(QStringLiteral("No mail provider for account"));
    return ready();
  }
  const quint64 generation = editorGeneration_;
  QPointer<ServerRulesPane> self(this);
  return futures::then(this, calls().createMailbox(a->id, trimmed), [self, generation](QFuture<Mailbox> f) {
    if (!self || generation != self->editorGeneration_) return;
    if (const auto error = futures::failureOf(f)) {
      self->setLabelError(userText(error));
      return;
    }
    const Mailbox made = f.result();
    self->editorMailboxes_.push_back(made);
    sortByName(self->editorMailboxes_);
    emit self->changed();
    emit self->labelCreated(q(made.providerMailboxId));
  });
}

QString ServerRulesPane::providerTypeOf(const AccountID& id) const {
  if (model_)
    for (const Account& a : model_->accounts()->accounts())
      if (a.id == id) return q(std::string(rawValue(a.providerType)));
  return QStringLiteral("unknown");
}

void ServerRulesPane::recordFailure(const QString& prefix, const std::exception_ptr& error, QVariantMap context) {
  const QString text = userText(error);
  loadError_ = text;
  // The failure's own words decide whether consent may help, and go to the log.
  loadErrorDetail_ = detailText(error);
  context.insert("error", loadErrorDetail_);
  // Sorted keys, no blanks, slashes escaped: the form the log viewer's other contexts use.
  QString json = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(context)).toJson(QJsonDocument::Compact));
  json.replace(QLatin1Char('/'), QStringLiteral("\\/"));
  if (model_) model_->logging()->log(AppLogLevel::error, QString::fromLatin1(kLogSource), prefix + loadErrorDetail_, json);
  emit changed();
}

QFuture<void> ServerRulesPane::refreshReporting() {
  const quint64 generation = ++generation_;
  loadError_.clear();
  loadErrorDetail_.clear();
  rules_.clear();
  loading_ = false;
  emit changed();
  const Account* a = account();
  const auto c = caps();
  ServerMailRules* service = calls().rules ? calls().rules() : nullptr;
  if (!a || !c || !c->supportsServerRules || !service) return ready();
  loading_ = true;
  emit changed();
  const AccountID id = a->id;
  const QString type = q(std::string(rawValue(a->providerType)));
  QPointer<ServerRulesPane> self(this);
  auto listed = service->listServerRules(id);
  return futures::then(this, listed, [self, generation, id, type](QFuture<std::vector<MailServerRule>> f) {
    // An answer for an account no longer shown (or an older listing) is dropped.
    if (!self || generation != self->generation_) return;
    self->loading_ = false;
    if (const auto error = futures::failureOf(f)) {
      self->recordFailure(QStringLiteral("Rules refresh failed: "), error,
                          {{"accountId", q(id.uuidString())}, {"providerType", type}});
      return;
    }
    auto rules = f.resultCount() > 0 ? f.result() : std::vector<MailServerRule>{};
    std::stable_sort(rules.begin(), rules.end(), [](const auto& x, const auto& y) { return x.sequence < y.sequence; });
    self->rules_ = std::move(rules);
    emit self->changed();
  });
}

bool ServerRulesPane::shouldOfferConsent(const QString& errorText) {
  const QString t = errorText.toLower();
  return t.contains(QLatin1String("microsoft authentication needs attention")) ||
         t.contains(QLatin1String("permission was not granted")) || t.contains(QLatin1String("msalerrordomain"));
}

void ServerRulesPane::requestConsent() {
  const Account* a = account();
  if (consentInFlight_ || !a || !calls().requestRulesConsent) return;
  consentInFlight_ = true;
  emit changed();
  const AccountID id = a->id;
  QPointer<ServerRulesPane> self(this);
  futures::then(this, calls().requestRulesConsent(id), [self, id](QFuture<void> f) {
    if (!self) return;
    if (const auto error = futures::failureOf(f)) {
      self->recordFailure(QStringLiteral("Rules consent prompt failed: "), error,
                          {{"accountId", q(id.uuidString())}, {"providerType", "microsoftGraph"}});
      self->consentInFlight_ = false;
      emit self->changed();
      return;
    }
    futures::then(self.data(), self->refreshReporting(), [self] {
      if (!self) return;
      self->consentInFlight_ = false;
      emit self->changed();
    });
  });
}

QFuture<void> ServerRulesPane::setRuleEnabledReporting(const QString& ruleId, bool on) {
  auto it = std::find_if(rules_.begin(), rules_.end(), [&](const auto& r) { return q(r.id) == ruleId; });
  if (it == rules_.end()) return ready();
  it->isEnabled = on;
  const MailServerRule updated = *it;
  emit changed();
  const Account* a = account();
  ServerMailRules* service = calls().rules ? calls().rules() : nullptr;
  if (!a || !service) return ready();
  const AccountID id = a->id;
  const QString type = q(std::string(rawValue(a->providerType)));
  QPointer<ServerRulesPane> self(this);
  auto updatedOnServer = service->updateServerRule(id, updated);
  auto shown =
      futures::then(this, updatedOnServer, [self, id, type, ruleId, on](QFuture<MailServerRule> f) -> QFuture<void> {
        if (!self) return ready();
        if (const auto error = futures::failureOf(f))
          self->recordFailure(QStringLiteral("Rule enable toggle failed: "), error,
                              {{"accountId", q(id.uuidString())},
                               {"providerType", type},
                               {"ruleId", ruleId},
                               {"enabled", on ? "true" : "false"}});
        // Either way the server's state is shown again.
        return self->refreshReporting();
      });
  return shown.unwrap();
}

QFuture<void> ServerRulesPane::deleteRuleReporting(const QString& ruleId) {
  const Account* a = account();
  ServerMailRules* service = calls().rules ? calls().rules() : nullptr;
  if (!a || !service) return ready();
  const AccountID id = a->id;
  QPointer<ServerRulesPane> self(this);
  auto deleted = service->deleteServerRule(id, ruleId.toStdString());
  auto shown = futures::then(this, deleted, [self, id, ruleId](QFuture<void> f) -> QFuture<void> {
    if (!self) return ready();
    if (const auto error = futures::failureOf(f)) {
      self->recordFailure(
          QStringLiteral("Rule delete failed: "), error,
          {{"accountId", q(id.uuidString())}, {"providerType", self->providerTypeOf(id)}, {"ruleId", ruleId}});
      return ready();
    }
    return self->refreshReporting();
  });
  return shown.unwrap();
}

QFuture<void> ServerRulesPane::moveRuleReporting(int from, int to) {
  const int n = static_cast<int>(rules_.size());
  if (from < 0 || from >= n || to < 0 || to >= n || from == to) return ready();
  MailServerRule moved = rules_[static_cast<std::size_t>(from)];
  rules_.erase(rules_.begin() + from);
  rules_.insert(rules_.begin() + to, std::move(moved));
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    rules_[i].sequence = static_cast<std::int64_t>(i);
    ids.push_back(rules_[i].id);
  }
  emit changed();
  const Account* a = account();
  ServerMailRules* service = calls().rules ? calls().rules() : nullptr;
  if (!a || !service) return ready();
  const AccountID id = a->id;
  QPointer<ServerRulesPane> self(this);
  return futures::then(this, service->reorderServerRules(id, ids), [self, id](QFuture<void> f) {
    // The moved order stays shown; a failure says so until the next refresh.
    if (!self) return;
    if (const auto error = futures::failureOf(f))
      self->recordFailure(QStringLiteral("Rules reorder failed: "), error,
                          {{"accountId", q(id.uuidString())}, {"providerType", self->providerTypeOf(id)}});
  });
}

QVariantMap ServerRulesPane::formOf(const MailServerRule& rule, bool withLabels) {
  QVariantMap f{{"isNew", rule.id.empty()}, {"name", q(rule.displayName)}, {"enabled", rule.isEnabled},
                {"from", QString()},        {"to", QString()},               {"subject", QString()},
                {"move", false},            {"moveTarget", QString()},       {"forward", false},
                {"forwardTo", QString()},   {"applyLabel", QString()},       {"removeLabel", QString()}};
  for (const auto& c : rule.conditions) {
    if (c.kind == PK::fromContains) f["from"] = q(c.value);
    if (c.kind == PK::toContains) f["to"] = q(c.value);
    if (c.kind == PK::subjectContains) f["subject"] = q(c.value);
  }
  f["delete"] = hasAction(rule, AK::delete_);
  f["markRead"] = hasAction(rule, AK::markRead);
  f["star"] = hasAction(rule, AK::star);
  f["stop"] = hasAction(rule, AK::stopProcessing);
  for (const auto& a : rule.actions)
    if (a.kind == AK::forward) {
      f["forward"] = true;
      f["forwardTo"] = q(a.toEmail);
      break;
    }
  for (const auto& a : rule.actions)
    if (a.kind == AK::moveToMailbox) {
      f["move"] = true;
      f["moveTarget"] = q(a.providerMailboxId);
      break;
    }
  if (withLabels) {
    for (const char* key : {"addLabelIds", "removeLabelIds"})
      for (const auto& a : rule.actions)
        if (a.kind == AK::other && a.key == key) {
          const QString label = firstLabel(a.value);
          if (!label.isEmpty()) f[std::string_view(key) == "addLabelIds" ? "applyLabel" : "removeLabel"] = label;
          break;
        }
  }
  return f;
}

MailServerRule ServerRulesPane::ruleFrom(MailServerRule rule, const QVariantMap& f, const std::vector<Mailbox>& mailboxes,
                                         bool withLabels) {
  rule.displayName = f.value("name").toString().toStdString();
  rule.isEnabled = f.value("enabled").toBool();
  rule.conditions.clear();
  const std::pair<const char*, PK> fields[] = {
      {"from", PK::fromContains}, {"to", PK::toContains}, {"subject", PK::subjectContains}};
  for (const auto& [name, kind] : fields)
    if (const std::string t = s(f.value(name)); !t.empty()) rule.conditions.push_back(MailRulePredicate::make(kind, t));
  rule.actions.clear();
  if (f.value("move").toBool())
    if (const Mailbox* m = mailboxWithProviderId(mailboxes, s(f.value("moveTarget")));
        m && !m->providerMailboxId.empty())
      rule.actions.push_back(MailRuleAction::moveToMailbox(m->providerMailboxId, m->name));
  const std::pair<const char*, AK> simple[] = {
      {"delete", AK::delete_}, {"markRead", AK::markRead}, {"star", AK::star}, {"stop", AK::stopProcessing}};
  for (const auto& [name, kind] : simple)
    if (f.value(name).toBool()) rule.actions.push_back(MailRuleAction::plain(kind));
  if (f.value("forward").toBool())
    if (const std::string to = s(f.value("forwardTo")); !to.empty()) rule.actions.push_back(MailRuleAction::forward(to));
  if (withLabels) {
    const std::pair<const char*, const char*> labels[] = {{"applyLabel", "addLabelIds"}, {"removeLabel", "removeLabelIds"}};
    for (const auto& [name, key] : labels)
      if (const Mailbox* m = mailboxWithProviderId(mailboxes, s(f.value(name))); m && !m->providerMailboxId.empty())
        rule.actions.push_back(MailRuleAction::other(key, m->providerMailboxId));
  }
  return rule;
}

QVariantMap ServerRulesPane::newRuleForm() {
  const Account* a = account();
  if (!a) return {};
  MailServerRule rule;
  rule.providerType = a->providerType;
  rule.displayName = "New rule";
  rule.sequence = static_cast<std::int64_t>(rules_.size());
  rule.isEnabled = true;
  beginEditing(rule);
  return formOf(rule, caps().value_or(MailRuleCapabilities{}).supportsGmailLabelActions);
}

QVariantMap ServerRulesPane::editRuleForm(const QString& ruleId) {
  for (const auto& r : rules_)
    if (q(r.id) == ruleId) {
      beginEditing(r);
      return formOf(r, caps().value_or(MailRuleCapabilities{}).supportsGmailLabelActions);
    }
  return {};
}

void ServerRulesPane::saveForm(const QVariantMap& form) {
  const Account* a = account();
  ServerMailRules* service = calls().rules ? calls().rules() : nullptr;
  if (!editing_ || !a || !service) {
    emit saved();
    return;
  }
  const MailServerRule rule =
      ruleFrom(*editing_, form, editorMailboxes_, caps().value_or(MailRuleCapabilities{}).supportsGmailLabelActions);
  editing_.reset();
  const AccountID id = a->id;
  const QString ruleId = q(rule.id);
  QFuture<MailServerRule> done =
      rule.id.empty() ? service->createServerRule(id, rule) : service->updateServerRule(id, rule);
  QPointer<ServerRulesPane> self(this);
  futures::then(this, done, [self, id, ruleId](QFuture<MailServerRule> f) {
    if (!self) return;
    if (const auto error = futures::failureOf(f)) {
      self->recordFailure(QStringLiteral("Rule save failed: "), error,
                          {{"accountId", q(id.uuidString())}, {"providerType", self->providerTypeOf(id)}, {"ruleId", ruleId}});
      emit self->saved();
      return;
    }
    futures::then(self.data(), self->refreshReporting(), [self] {
      if (self) emit self->saved();
    });
  });
}

QString ServerRulesPane::summary(const MailServerRule& rule) {
  QStringList conditions;
  for (const auto& c : rule.conditions) {
    switch (c.kind) {
      case PK::fromContains:
        conditions.append(QStringLiteral("from contains \"%1\"").arg(q(c.value)));
        break;
      case PK::toContains:
        conditions.append(QStringLiteral("to contains \"%1\"").arg(q(c.value)));
        break;
      case PK::subjectContains:
        conditions.append(QStringLiteral("subject contains \"%1\"").arg(q(c.value)));
        break;
      case PK::bodyContains:
        conditions.append(QStringLiteral("body contains \"%1\"").arg(q(c.value)));
        break;
      case PK::other:
        conditions.append(q(c.key) + QLatin1Char(':') + q(c.value));
        break;
    }
  }
  QStringList actions;
  for (const auto& a : rule.actions) {
    switch (a.kind) {
      case AK::moveToMailbox:
        actions.append(a.displayName && !a.displayName->empty() ? QStringLiteral("move \u2192 ") + q(*a.displayName)
                                                                : QStringLiteral("move"));
        break;
      case AK::forward:
        actions.append(QStringLiteral("forward to ") + q(a.toEmail));
        break;
      case AK::other:
        actions.append(q(a.key) + QLatin1Char(':') + q(a.value));
        break;
      case AK::delete_:
        actions.append(QStringLiteral("delete"));
        break;
      case AK::markRead:
        actions.append(QStringLiteral("mark read"));
        break;
      case AK::star:
        actions.append(QStringLiteral("star"));
        break;
      case AK::stopProcessing:
        actions.append(QStringLiteral("stop"));
        break;
    }
  }
  return (conditions.isEmpty() ? QStringLiteral("always") : conditions.join(QStringLiteral(", "))) +
         QStringLiteral(" \u2192 ") + (actions.isEmpty() ? QStringLiteral("no action") : actions.join(QStringLiteral(", ")));
}

}  // namespace tovrin_app
