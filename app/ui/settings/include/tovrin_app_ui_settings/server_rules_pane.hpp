#pragma once
// The server side of the "Rules" group: one account's rules as its mail server keeps them, with
// refresh, add and edit (through a form), delete, the enable switch, reordering and, for
// Microsoft accounts refused access, the rules permission. Every failure shows in `loadError`
// and is logged under "rules.ui" with its context; nothing goes to the error banner. A listing
// that ends after another account was chosen is dropped.
//
// The rule form is a plain map (name, enabled, the three "contains" texts, the actions) made
// from the rule and turned back into one on save; what the form cannot show of the rule is kept
// only where the form has no say (exceptions, id, sequence, read-only).

#include <QtQml/qqmlregistration.h>

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <vector>

#include "tovrin_app/rules.hpp"
#include "tovrin_app_model/app_model.hpp"

namespace tovrin_app {

class ServerMailRules;

// What the group needs from the services above it; unset parts offer nothing.
struct ServerRulesCalls {
  std::function<ServerMailRules*()> rules;
  std::function<MailRuleCapabilities(const Account&)> capabilities;
  // The interactive Microsoft permission for rules; the token is stored for the account.
  std::function<QFuture<void>(const AccountID&)> requestRulesConsent;
  // The account's folders fetched from the server into the model (and its outbox made).
  std::function<QFuture<void>(const AccountID&)> refreshMailboxes;
  // A folder without parent (a Gmail label) made on the server, as the server made it.
  std::function<QFuture<Mailbox>(const AccountID&, const QString& name)> createMailbox;
};

class ServerRulesPane : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tovrin_app::AppModel* model READ model WRITE setModel NOTIFY changed)
  // Upper-case UUID text of the account shown; empty: none.
  Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY changed)
  Q_PROPERTY(bool showsServerRules READ showsServerRules NOTIFY changed)
  Q_PROPERTY(QVariantMap capabilities READ capabilitiesMap NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
  Q_PROPERTY(bool offersConsent READ offersConsent NOTIFY changed)
  Q_PROPERTY(bool consentInFlight READ consentInFlight NOTIFY changed)
  Q_PROPERTY(QVariantList mailboxChoices READ mailboxChoices NOTIFY changed)
  // The form waits for the account's folders: shown with this text, Save disabled.
  Q_PROPERTY(bool editorLoading READ editorLoading NOTIFY changed)
  Q_PROPERTY(QString editorLoadingMessage READ editorLoadingMessage NOTIFY changed)
  // The new-label sheet's error; cleared when the sheet opens again.
  Q_PROPERTY(QString labelError READ labelError WRITE setLabelError NOTIFY changed)

 public:
  static constexpr const char* kLogSource = "rules.ui";

  explicit ServerRulesPane(QObject* parent = nullptr);
  static void setCalls(ServerRulesCalls calls);

  AppModel* model() const { return model_; }
  void setModel(AppModel* model);
  QString accountId() const { return accountId_; }
  // A new choice lists that account's rules.
  void setAccountId(const QString& id);
  bool showsServerRules() const;
  QVariantMap capabilitiesMap() const;
  QVariantList rows() const;
  bool loading() const { return loading_; }
  QString loadError() const { return loadError_; }
  bool offersConsent() const;
  bool consentInFlight() const { return consentInFlight_; }
  // The form's folders (labels) for its pickers: {providerId, name}. Those the model held when
  // the form opened, in the model's order; else loaded from the server and sorted by name.
  QVariantList mailboxChoices() const;
  bool editorLoading() const { return editorLoading_; }
  QString editorLoadingMessage() const;
  QString labelError() const { return labelError_; }
  void setLabelError(const QString& text);

  const std::vector<MailServerRule>& rules() const { return rules_; }

  Q_INVOKABLE void refresh() { refreshReporting(); }
  // Finishes when the listing has been shown (or dropped for a newer one).
  QFuture<void> refreshReporting();
  Q_INVOKABLE void requestConsent();
  // Each finishes when its change and the listing after it (if any) have been shown.
  Q_INVOKABLE void setRuleEnabled(const QString& ruleId, bool on) { setRuleEnabledReporting(ruleId, on); }
  QFuture<void> setRuleEnabledReporting(const QString& ruleId, bool on);
  Q_INVOKABLE void deleteRule(const QString& ruleId) { deleteRuleReporting(ruleId); }
  QFuture<void> deleteRuleReporting(const QString& ruleId);
  // Moves a row and sends the new order.
  Q_INVOKABLE void moveRule(int from, int to) { moveRuleReporting(from, to); }
  QFuture<void> moveRuleReporting(int from, int to);
  // The form of a new rule, or of a listed one; empty for an unknown id.
  Q_INVOKABLE QVariantMap newRuleForm();
  Q_INVOKABLE QVariantMap editRuleForm(const QString& ruleId);
  // Creates or updates the rule the form was made from; `saved` follows, whatever the outcome.
  Q_INVOKABLE void saveForm(const QVariantMap& form);
  // Finishes when the open form's folders are final (at once when the model had some).
  QFuture<void> editorReady() const { return editorReady_; }
  // A Gmail label made on the server for the open form; `labelCreated` with its provider id,
  // or `labelError` set. A blank name sends nothing.
  Q_INVOKABLE void createLabel(const QString& name) { createLabelReporting(name); }
  QFuture<void> createLabelReporting(const QString& name);

  static QString summary(const MailServerRule& rule);
  static bool shouldOfferConsent(const QString& errorText);
  static QVariantMap formOf(const MailServerRule& rule, bool withLabels);
  static MailServerRule ruleFrom(MailServerRule rule, const QVariantMap& form, const std::vector<Mailbox>& mailboxes,
                                 bool withLabels);

 signals:
  void changed();
  void saved();
  void labelCreated(const QString& providerId);

 private:
  const Account* account() const;
  std::optional<MailRuleCapabilities> caps() const;
  std::vector<Mailbox> modelMailboxes() const;
  void beginEditing(const MailServerRule& rule);
  void recordFailure(const QString& prefix, const std::exception_ptr& error, QVariantMap context);
  QString providerTypeOf(const AccountID& id) const;

  QPointer<AppModel> model_;
  QString accountId_;
  std::vector<MailServerRule> rules_;
  bool loading_ = false;
  QString loadError_;
  QString loadErrorDetail_;
  bool consentInFlight_ = false;
  std::optional<MailServerRule> editing_;
  std::vector<Mailbox> editorMailboxes_;
  bool editorLoading_ = false;
  QString editorLoadingMessage_;
  QFuture<void> editorReady_;
  quint64 editorGeneration_ = 0;
  QString labelError_;
  quint64 generation_ = 0;
};

}  // namespace tovrin_app
