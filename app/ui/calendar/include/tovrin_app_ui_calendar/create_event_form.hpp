#pragma once
// The create-event sheet's form: account, calendar, title, all-day, start, end, show-as and the
// attendee addresses whose availability is drawn (the event is created without attendees).
// Opened only through present(), which resets every field; "Create" checks the range, hands the
// event to the calendar model and closes the form once it is saved. A refusal keeps the form
// open with what was typed and the model's text in validationError.
//
// The availability fetch waits until input has rested for 500 ms; only the newest fetch writes.
// GUI thread only; owned by the calendar view.

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "tovrin_app/calendar.hpp"
#include "tovrin_app_shell/free_busy_timeline.hpp"

namespace tovrin_app {

class CalendarView;
class CalendarModel;
class AppModel;

class CreateEventForm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the calendar view makes the form")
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
  Q_PROPERTY(QString attendees READ attendees WRITE setAttendees NOTIFY changed)
  // {id, title, email} per account; the resolved account's id.
  Q_PROPERTY(QVariantList accounts READ accounts NOTIFY changed)
  Q_PROPERTY(QString accountId READ accountIdText NOTIFY changed)
  // {id, label} of the account's writable calendars, when there are two or more.
  Q_PROPERTY(QVariantList calendars READ calendars NOTIFY changed)
  Q_PROPERTY(QString calendarId READ calendarIdText NOTIFY changed)
  Q_PROPERTY(QString validationError READ validationError NOTIFY changed)
  // True from Create until the model answered.
  Q_PROPERTY(bool saving READ saving NOTIFY changed)
  // The availability timeline (the same shape the event editor gives its timeline).
  Q_PROPERTY(int freeBusyCount READ freeBusyCount NOTIFY changed)
  Q_PROPERTY(QVariantList freeBusyRows READ freeBusyRows NOTIFY changed)
  Q_PROPERTY(QVariantList timelineMarkers READ timelineMarkers NOTIFY changed)
  Q_PROPERTY(double slotStartFraction READ slotStartFraction NOTIFY changed)
  Q_PROPERTY(double slotWidthFraction READ slotWidthFraction NOTIFY changed)

 public:
  static constexpr int kFreeBusyDelayMs = 500;

  explicit CreateEventForm(CalendarView* view);

  void present(Instant defaultDay, bool allDay);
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
  QString attendees() const { return attendees_; }
  void setAttendees(const QString& text);
  QVariantList accounts() const;
  std::optional<AccountID> resolvedAccountId() const;
  QString accountIdText() const;
  QVariantList calendars() const;
  std::optional<std::string> calendarId() const;
  QString calendarIdText() const;
  QString validationError() const { return validationError_; }
  bool saving() const { return saving_; }
  const std::vector<FreeBusyResult>& freeBusy() const { return freeBusy_; }
  int freeBusyCount() const { return static_cast<int>(freeBusy_.size()); }
  QVariantList freeBusyRows() const;
  QVariantList timelineMarkers() const;
  double slotStartFraction() const;
  double slotWidthFraction() const;
  // How many availability requests reached the model (tests).
  int freeBusyRequests() const { return freeBusyRequests_; }

  Q_INVOKABLE void chooseAccount(const QString& id);
  Q_INVOKABLE void chooseCalendar(const QString& id);
  Q_INVOKABLE void create();
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void commitMove(double pixels, double width);
  Q_INVOKABLE void commitLeadingResize(double pixels, double width);
  Q_INVOKABLE void commitTrailingResize(double pixels, double width);

 signals:
  void changed();
  // An availability answer was stored (tests wait for it).
  void freeBusyStored();

 private:
  void commitDrag(free_busy_timeline::Slot (*commit)(free_busy_timeline::Slot, double, const free_busy_timeline::Window&,
                                                     double),
                  double pixels, double width);
  CalendarModel* calendar() const;
  AppModel* app() const;
  std::optional<AccountID> presentationAccountId() const;
  std::optional<AccountID> fetchAccountId() const;
  void scheduleFreeBusyFetch();
  void fetchFreeBusy();

  CalendarView* view_;
  bool open_ = false;
  QString title_;
  bool allDay_ = false;
  Instant start_{};
  Instant end_{};
  QString showAs_ = QStringLiteral("busy");
  QString attendees_;
  std::optional<AccountID> accountId_;
  std::optional<std::string> calendarId_;
  QString validationError_;
  bool saving_ = false;
  std::vector<FreeBusyResult> freeBusy_;
  QTimer freeBusyTimer_;
  quint64 freeBusyGeneration_ = 0;
  int freeBusyRequests_ = 0;
};

}  // namespace tovrin_app
