#pragma once
// The to-do bar's new-event sheet: title, account, all-day, start, end and show-as for one event
// on the day the bar shows. Opened only through present(), which resets every field; "Create"
// checks the range and hands the event to the calendar model; the sheet closes once it is saved
// and a refusal stays in it (validationError) with what was typed. GUI thread only; owned by the bar.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "tovrin_app/calendar.hpp"

namespace tovrin_app {

class CalendarModel;

class MailBarCreateEventForm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the to-do bar makes the form")
  Q_PROPERTY(bool open READ isOpen NOTIFY changed)
  Q_PROPERTY(bool hasAccounts READ hasAccounts NOTIFY changed)
  Q_PROPERTY(QString title MEMBER title_ NOTIFY changed)
  Q_PROPERTY(bool allDay READ allDay WRITE setAllDay NOTIFY changed)
  Q_PROPERTY(QDateTime start READ start WRITE setStart NOTIFY changed)
  Q_PROPERTY(QDateTime end READ end WRITE setEnd NOTIFY changed)
  // The "Ends" field: end, or an all-day event's last day (end is the midnight after it).
  Q_PROPERTY(QDateTime endShown READ endShown WRITE setEndShown NOTIFY changed)
  // "busy" or "free"
  Q_PROPERTY(QString showAs MEMBER showAs_ NOTIFY changed)
  // {id, email} per account, and the id the picker shows.
  Q_PROPERTY(QVariantList accounts READ accounts NOTIFY changed)
  Q_PROPERTY(QString accountId READ accountIdText NOTIFY changed)
  Q_PROPERTY(QString validationError READ validationError NOTIFY changed)
  // True from Create until the model answered; the sheet stays open with its text until saved.
  Q_PROPERTY(bool saving READ saving NOTIFY changed)

 public:
  MailBarCreateEventForm(CalendarModel* calendar, std::function<Instant()> now, QObject* parent);

  // Defaults for the bar's day: 10:00-11:00, or on today the next quarter-hour at least 30
  // minutes ahead.
  void present(bool allDay);
  bool isOpen() const { return open_; }
  bool hasAccounts() const;
  bool allDay() const { return allDay_; }
  void setAllDay(bool allDay);
  QDateTime start() const;
  void setStart(const QDateTime& start);
  QDateTime end() const;
  void setEnd(const QDateTime& end);
  QDateTime endShown() const;
  void setEndShown(const QDateTime& end);
  Instant startInstant() const { return start_; }
  Instant endInstant() const { return end_; }
  QVariantList accounts() const;
  QString accountIdText() const;
  const std::optional<AccountID>& chosenAccountId() const { return accountId_; }
  QString validationError() const { return validationError_; }
  bool saving() const { return saving_; }

  Q_INVOKABLE void chooseAccount(const QString& id);
  Q_INVOKABLE void create();
  Q_INVOKABLE void cancel();

 signals:
  void changed();

 private:
  std::optional<AccountID> resolvedAccountId() const;

  QPointer<CalendarModel> calendar_;
  std::function<Instant()> now_;
  bool open_ = false;
  QString title_;
  bool allDay_ = false;
  Instant start_{};
  Instant end_{};
  QString showAs_ = QStringLiteral("busy");
  std::optional<AccountID> accountId_;
  QString validationError_;
  bool saving_ = false;
};

}  // namespace tovrin_app
