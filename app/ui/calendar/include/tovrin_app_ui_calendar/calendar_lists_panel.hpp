#pragma once
// The calendar toolbar's strip behind its three controls: the account filter (kept in the
// model, saved after each change, and the calendar's account kept in step), the calendars
// list with show/hide, show all, hide all and removal after a confirmation, and the
// add-shared-calendar sheet. Reads the model at each change; every change goes through the
// calendar model's operations.
//
// Removal: none -> pending (confirmation shown) -> none by confirmRemoval (the removal runs) or
// cancelRemoval; a failed removal sets removalError until clearRemovalError.
// Add sheet: closed -> editing <-> working -> closed on success, editing with the error on failure.
// GUI thread only.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "tovrin_app_calendar/calendar_model.hpp"

namespace tovrin_app {

class CalendarListsPanel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* calendar READ calendarObject WRITE setCalendarObject NOTIFY changed)
  // The account filter: upper-case ids, empty for all accounts.
  Q_PROPERTY(QStringList filterAccountIds READ filterAccountIds NOTIFY changed)
  Q_PROPERTY(QString menuTitle READ menuTitle NOTIFY changed)
  Q_PROPERTY(bool empty READ empty NOTIFY changed)
  // [{accountId, title, color, groups: [{title, rows: [{calendarId, label, shown, viewOnly, removable, removeHelp}]}]}]
  Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
  Q_PROPERTY(bool removalPending READ removalPending NOTIFY changed)
  Q_PROPERTY(QString removalMessage READ removalMessage NOTIFY changed)
  Q_PROPERTY(QString removalError READ removalError NOTIFY changed)
  // The add-shared-calendar sheet.
  Q_PROPERTY(bool addOpen READ addOpen NOTIFY changed)
  Q_PROPERTY(QVariantList addAccounts READ addAccounts NOTIFY changed)
  Q_PROPERTY(QString addAccountId READ addAccountId NOTIFY changed)
  Q_PROPERTY(QString addAddress READ addAddress WRITE setAddAddress NOTIFY changed)
  Q_PROPERTY(bool addWorking READ addWorking NOTIFY changed)
  Q_PROPERTY(QString addError READ addError NOTIFY changed)
  Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)

 public:
  explicit CalendarListsPanel(QObject* parent = nullptr);

  QObject* calendarObject() const { return calendar_.data(); }
  void setCalendarObject(QObject* calendar) { setCalendar(qobject_cast<CalendarModel*>(calendar)); }
  void setCalendar(CalendarModel* calendar);

  QStringList filterAccountIds() const;
  QString menuTitle() const;
  bool empty() const;
  QVariantList sections() const;
  bool removalPending() const { return pending_.has_value(); }
  QString removalMessage() const;
  QString removalError() const { return removalError_; }
  bool addOpen() const { return addOpen_; }
  QVariantList addAccounts() const;
  QString addAccountId() const;
  QString addAddress() const { return addAddress_; }
  void setAddAddress(const QString& address);
  bool addWorking() const { return addWorking_; }
  QString addError() const { return addError_; }
  bool canAdd() const;

  // The filter menu's edit: saved, and the calendar's account follows a single choice.
  Q_INVOKABLE void setFilter(const QStringList& accountIds);
  Q_INVOKABLE void setCalendarVisible(const QString& accountId, const QString& calendarId, bool visible);
  Q_INVOKABLE void showAll();
  Q_INVOKABLE void hideAll();
  Q_INVOKABLE void requestRemoval(const QString& accountId, const QString& calendarId);
  Q_INVOKABLE void confirmRemoval();
  Q_INVOKABLE void cancelRemoval();
  Q_INVOKABLE void clearRemovalError();
  Q_INVOKABLE void openAddSheet();
  Q_INVOKABLE void chooseAddAccount(const QString& accountId);
  Q_INVOKABLE void add();
  Q_INVOKABLE void closeAddSheet();

 signals:
  void changed();
  // A removal or an add finished (tests wait for it).
  void operationFinished();

 private:
  AppModel* app() const { return calendar_ ? &calendar_->appModel() : nullptr; }
  std::optional<Account> account(const AccountID& id) const;
  void followFilter();

  QPointer<CalendarModel> calendar_;
  std::vector<QMetaObject::Connection> connections_;
  std::optional<std::pair<Account, CalendarListEntry>> pending_;
  QString removalError_;
  bool addOpen_ = false;
  std::optional<AccountID> addAccountId_;
  QString addAddress_;
  bool addWorking_ = false;
  QString addError_;
  quint64 addGeneration_ = 0;
};

}  // namespace tovrin_app
