#pragma once
// The "Rules" group's state: the account picker and, for accounts whose server keeps no rules
// (IMAP), the account's local rules with their one-line summaries. Every change stores the whole
// list at once; rules that were stored but cannot be read are kept by the settings layer and
// never written over. Never applies a rule.

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/mail_rules.hpp"

namespace tovrin_app {

class LocalRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tovrin_app::AppModel* model READ model WRITE setModel NOTIFY changed)
  // {id, email, localRules} per account, in the model's order.
  Q_PROPERTY(QVariantList accountChoices READ accountChoices NOTIFY changed)
  Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY changed)
  Q_PROPERTY(bool accountFound READ accountFound NOTIFY changed)
  Q_PROPERTY(bool offersLocalRules READ offersLocalRules NOTIFY changed)
  // {id, name, summary, enabled} per rule, in stored order.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(int unreadableRules READ unreadableRules NOTIFY changed)
  Q_PROPERTY(QStringList fieldChoices READ fieldChoices CONSTANT)
  Q_PROPERTY(QStringList matchChoices READ matchChoices CONSTANT)
  Q_PROPERTY(QStringList actionChoices READ actionChoices CONSTANT)

 public:
  using QObject::QObject;
  AppModel* model() const { return model_; }
  void setModel(AppModel* model);
  QVariantList accountChoices() const;
  QString accountId() const { return accountId_; }
  void setAccountId(const QString& id);
  bool accountFound() const { return account() != nullptr; }
  bool offersLocalRules() const;
  QVariantList rows() const;
  int unreadableRules() const { return unreadable_; }
  QStringList fieldChoices() const;
  QStringList matchChoices() const;
  QStringList actionChoices() const;

  // Rereads the account's rules (each time the list comes on screen).
  Q_INVOKABLE void load();
  Q_INVOKABLE void setEnabled(const QString& ruleId, bool on);
  Q_INVOKABLE void remove(const QString& ruleId);
  // A new rule for the editor ("New rule", From contains "", Mark as read); not listed until saved.
  Q_INVOKABLE QVariantMap newRule() const;
  Q_INVOKABLE QVariantMap rule(const QString& ruleId) const;
  // Replaces the rule with the same id in place, else appends it; then stores the list.
  Q_INVOKABLE void save(const QVariantMap& rule);
  // "Save" needs a name and a condition value that are not blank.
  Q_INVOKABLE bool canSave(const QString& name, const QString& value) const;

  static QString summary(const MailRule& rule);

 signals:
  void changed();

 private:
  const Account* account() const;
  void store();
  QPointer<AppModel> model_;
  QString accountId_;
  QList<MailRule> rules_;
  int unreadable_ = 0;
};

}  // namespace tovrin_app
