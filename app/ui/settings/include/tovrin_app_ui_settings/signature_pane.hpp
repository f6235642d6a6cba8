#pragma once
// The "Email Signatures" group's state: the account picked (none at first), its HTML and plain
// signature as the editor last reported them, stored for that account on every change (both
// blank: both removed). It offers the composer's web editor the same properties a composing
// session does, so the editor is reused as it is. Nothing here outlives the settings view but
// the stored signatures.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "tovrin_app_model/app_model.hpp"

namespace tovrin_app {

class SignaturePaneSettings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tovrin_app::AppModel* model READ model WRITE setModel NOTIFY accountsChanged)
  Q_PROPERTY(QVariantList accountChoices READ accountChoices NOTIFY accountsChanged)
  // Upper-case UUID text of the account shown; empty: none.
  Q_PROPERTY(QString selectedAccountId READ selectedAccountId WRITE selectAccount NOTIFY sessionChanged)
  Q_PROPERTY(QString senderEmail READ senderEmail NOTIFY sessionChanged)
  // What the editor reads and writes, under the names of a composing session.
  Q_PROPERTY(QString bodyHtml READ bodyHtml WRITE setBodyHtml NOTIFY sessionChanged)
  Q_PROPERTY(QString bodyText READ bodyText WRITE setBodyText NOTIFY sessionChanged)
  Q_PROPERTY(bool isHtmlEnabled READ isHtmlEnabled CONSTANT)
  Q_PROPERTY(bool fitHtmlToPane READ fitHtmlToPane CONSTANT)
  // The account whose remote-content policy governs the editor's page, and its address.
  Q_PROPERTY(QString htmlPolicyAccountId READ selectedAccountId NOTIFY sessionChanged)
  Q_PROPERTY(QString htmlPolicySenderEmail READ senderEmail NOTIFY sessionChanged)

 public:
  explicit SignaturePaneSettings(QObject* parent = nullptr);
  AppModel* model() const { return model_; }
  void setModel(AppModel* model);
  QVariantList accountChoices() const;

  QString selectedAccountId() const { return selected_; }
  // Shows that account's stored signature (empty text or an unknown id: none, nothing stored).
  void selectAccount(const QString& id);
  // The group came on screen: the first account is picked when none is, then its signature shown.
  Q_INVOKABLE void appeared();
  QString senderEmail() const;

  QString bodyHtml() const { return html_; }
  void setBodyHtml(const QString& html);
  QString bodyText() const { return plain_; }
  void setBodyText(const QString& plain);
  bool isHtmlEnabled() const { return true; }
  bool fitHtmlToPane() const { return true; }

 signals:
  void accountsChanged();
  void sessionChanged();

 private:
  void reload();
  void persist();

  QPointer<AppModel> model_;
  QString selected_;
  QString html_;
  QString plain_;
};

}  // namespace tovrin_app
