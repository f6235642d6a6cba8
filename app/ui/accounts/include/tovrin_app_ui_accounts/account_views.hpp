#pragma once
// The QML singleton through which the account settings views reach the account service: the
// account list shown in Settings, deleting and reordering accounts. The service is made by
// main() (or a test) before QML loads and outlives the engine. Never touches the store itself.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "tovrin_app/ids.hpp"
#include "tovrin_app_exchange/connection_settings.hpp"
#include "tovrin_app_exchange/redirect_approval.hpp"

class QQmlEngine;
class QJSEngine;

namespace tovrin_app {

class AccountsService;
class AccountState;
class OnlineMeetings;
class CalendarModel;

// The model's accounts, one row each in their order; follows every change of the list.
class AccountListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by AccountViews")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum class Role { accountId = Qt::UserRole + 1, displayName, emailAddress, signInNeeded, signInNote };
  // With a service the rows also say whether the account must sign in again.
  explicit AccountListModel(AccountState& accounts, QObject* parent = nullptr, AccountsService* service = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return rowCount(); }

 signals:
  void countChanged();

 private:
  void reload();
  AccountState& accounts_;
  QPointer<AccountsService> service_;
  int shown_ = 0;
  std::vector<AccountID> shownIds_;
};

// The Exchange settings calls of the application services (a layer above this one). Unset: the
// Exchange sections load and store nothing.
struct ExchangeSettingsCalls {
  std::function<QFuture<std::optional<ExchangeEwsConnectionFormSettings>>(const AccountID&)> loadForm;
  std::function<QFuture<void>(const AccountID&, const QString& url, const QString& hostOverride)> saveServer;
  std::function<QFuture<void>(const AccountID&, const QString& username, const QString& password, const QString& url,
                              const QString& hostOverride)>
      saveCredentials;
  std::function<QFuture<void>(const AccountID&, const QString& username, const QString& password, const QString& url,
                              const QString& hostOverride)>
      reconnect;
};

// The calls of an ApplicationServices-like object, so main() hands them over in one line.
template <class Services>
ExchangeSettingsCalls exchangeSettingsCallsOf(Services& services) {
  ExchangeSettingsCalls calls;
  calls.loadForm = [&services](const AccountID& id) { return services.loadEwsBasicAuthFormForSettings(id); };
  calls.saveServer = [&services](const AccountID& id, const QString& url, const QString& host) {
    return services.saveEwsMailServerSettings(id, url, host);
  };
  calls.saveCredentials = [&services](const AccountID& id, const QString& user, const QString& password,
                                      const QString& url, const QString& host) {
    return services.saveEwsBasicAuthSettings(id, user, password, url, host);
  };
  calls.reconnect = [&services](const AccountID& id, const QString& user, const QString& password, const QString& url,
                                const QString& host) {
    return services.reconnectExchangeAccount(id, user, password, url, host);
  };
  return calls;
}

class AccountViews : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(tovrin_app::AccountListModel* accounts READ accounts CONSTANT)
  // The Exchange autodiscover redirect waiting for the person's answer; null: none is asked.
  Q_PROPERTY(tovrin_app::ExchangeRedirectApproval* redirectApproval READ redirectApproval CONSTANT)

 public:
  static void setAccountsService(AccountsService* service);
  static AccountsService* accountsService();
  static void setExchangeSettings(ExchangeSettingsCalls calls);
  static const ExchangeSettingsCalls& exchangeSettings();
  // The meetings model of the application services; null: the meeting switches are disabled.
  static void setOnlineMeetings(OnlineMeetings* meetings);
  static OnlineMeetings* onlineMeetings();
  // The calendar model, whose per-account calendar notices the window shows; null: none.
  static void setCalendarModel(CalendarModel* calendar);
  static CalendarModel* calendarModel();
  static void setRedirectApproval(ExchangeRedirectApproval* approval);
  static AccountViews* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);
  ExchangeRedirectApproval* redirectApproval() const;

  AccountListModel* accounts() const { return list_; }
  // Removes the account with everything stored for it; a failure shows in the banner.
  Q_INVOKABLE void deleteAccount(const QString& accountId);
  // Moves the row at `from` to stand before the row now at `to` (the count: the end).
  Q_INVOKABLE void moveAccount(int from, int to);
  // The same browser sign-in as adding, for a Google or Microsoft account whose sign-in was
  // refused; the account, its mail and settings stay. False for other kinds (their sign-in is in
  // the account window).
  Q_INVOKABLE bool signInAgain(const QString& accountId);
  // An account that signs in again with its password typed here (IMAP): its address, else "".
  Q_INVOKABLE QString passwordSignInAddress(const QString& accountId) const;
  // The password typed for it: stored, and the account synced with it.
  Q_INVOKABLE void signInAgainWithPassword(const QString& accountId, const QString& password);
  // Replaces whatever the clipboard held with the text.
  Q_INVOKABLE void copyText(const QString& text) const;

 private:
  explicit AccountViews(AccountsService* service);
  QPointer<AccountsService> service_;
  AccountListModel* list_;
};

}  // namespace tovrin_app
