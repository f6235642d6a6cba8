#pragma once
// The calendar section's view-model: the day in focus and the scope, the toolbar's titles and
// refresh, the month's 42 cells and the week's or day's columns (made ready for display from a
// day index that is rebuilt only when the shown events change), the drag of a timed block and
// the two drafts a drop leaves (an organizer's update, an attendee's proposal). Everything the
// views show comes from here; the views call back with plain texts (ISO dates, event keys).
//
// Drafts: none -> reschedule (organizer drop) -> none by sendUpdate / cancelReschedule;
//         none -> proposal (attendee drop)    -> none by openProposalCompose / cancelProposal.
// Refresh: idle -> refreshing (one or more running) -> idle; every press starts one.
//
// GUI thread only. Model operations return futures that come back through futures::then(this, ...); an
// availability answer for a draft that was answered or replaced meanwhile is dropped.

#include <QAbstractListModel>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_ui_calendar/calendar_day_index.hpp"
#include "tovrin_app_ui_calendar/calendar_layout.hpp"
#include "tovrin_app_ui_calendar/create_event_form.hpp"

namespace tovrin_app {

// Rows of plain values; a refresh replaces the rows and reports only the ones that changed.
class CalendarRowsModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the calendar view makes its rows")
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  explicit CalendarRowsModel(QStringList roleNames, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void setRows(std::vector<QVariantMap> rows);
  const std::vector<QVariantMap>& rows() const { return rows_; }
  Q_INVOKABLE QVariantMap get(int row) const;
  // How many rows the last setRows reported as changed (inserted, removed or altered).
  int lastChangedRows() const { return lastChanged_; }

 signals:
  void countChanged();

 private:
  QStringList names_;
  std::vector<QVariantMap> rows_;
  int lastChanged_ = 0;
};

class CalendarView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* calendar READ calendarObject WRITE setCalendarObject NOTIFY calendarChanged)
  Q_PROPERTY(bool available READ available NOTIFY calendarChanged)
  Q_PROPERTY(bool hasAccounts READ hasAccounts NOTIFY changed)
  Q_PROPERTY(QString scope READ scope WRITE setScope NOTIFY changed)
  // The scope picker's entries in their order: {scope: raw value, label}.
  Q_PROPERTY(QVariantList scopes READ scopes CONSTANT)
  Q_PROPERTY(QDateTime focusDate READ focusDate NOTIFY changed)
  Q_PROPERTY(QString navigationTitle READ navigationTitle NOTIFY changed)
  Q_PROPERTY(QString previousHelp READ previousHelp NOTIFY changed)
  Q_PROPERTY(QString nextHelp READ nextHelp NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  // Why New Event is off (no account keeps a calendar, and which to add); empty when it is on.
  Q_PROPERTY(QString newEventUnavailableReason READ newEventUnavailableReason NOTIFY changed)
  Q_PROPERTY(bool canCreateEvents READ canCreateEvents NOTIFY changed)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
  Q_PROPERTY(QStringList weekdayHeaders READ weekdayHeaders NOTIFY changed)
  // month: 42 cells {isoDate, dayNumber, placeholder, today, events [{key,title,color,opacity,tentative}], overflow, overflowText}
  Q_PROPERTY(tovrin_app::CalendarRowsModel* monthCells READ monthCells CONSTANT)
  // week (7) or day (1): {isoDate, weekday, dayNumber, today, allDay [chips], blocks [...], totalColumns}
  Q_PROPERTY(tovrin_app::CalendarRowsModel* dayColumns READ dayColumns CONSTANT)
  Q_PROPERTY(QVariantList hourLabels READ hourLabels NOTIFY changed)
  Q_PROPERTY(double timelineHeight READ timelineHeight NOTIFY changed)
  // The block being dragged and its vertical offset (it follows the pointer).
  Q_PROPERTY(QString dragKey READ dragKey NOTIFY dragChanged)
  Q_PROPERTY(double dragOffset READ dragOffset NOTIFY dragChanged)
  // "Delete Event" on a meeting the user organizes with attendees asks first.
  Q_PROPERTY(QString deleteConfirmText READ deleteConfirmText NOTIFY changed)
  // The organizer's "Update meeting time" and the attendee's "Propose a new time".
  Q_PROPERTY(bool rescheduleOpen READ rescheduleOpen NOTIFY changed)
  Q_PROPERTY(QString rescheduleMessage READ rescheduleMessage NOTIFY changed)
  Q_PROPERTY(bool proposalOpen READ proposalOpen NOTIFY changed)
  Q_PROPERTY(tovrin_app::CreateEventForm* createForm READ createForm CONSTANT)

 public:
  explicit CalendarView(QObject* parent = nullptr);
  ~CalendarView() override;

  // The model a view made without one uses (the application sets it at start-up).
  static void setDefaultCalendar(CalendarModel* calendar);
  static CalendarModel* defaultCalendar();

  QObject* calendarObject() const;
  void setCalendarObject(QObject* calendar);
  void setCalendar(CalendarModel* calendar);
  CalendarModel* calendar() const { return calendar_; }
  // Tests fix the clock and the user's calendar; nothing: the wall clock and the system's.
  void setClock(std::function<Instant()> now);
  void setCalendarSystem(calendar_layout::CalendarSystem system);
  const calendar_layout::CalendarSystem& calendarSystem() const { return cal_; }
  Instant now() const;

  bool available() const { return calendar_ != nullptr; }
  bool hasAccounts() const;
  QString scope() const;
  void setScope(const QString& scope);
  static QVariantList scopes();
  CalendarNavScope scopeValue() const;
  QDateTime focusDate() const;
  Instant focusInstant() const { return focus_; }
  QString navigationTitle() const;
  QString previousHelp() const;
  QString nextHelp() const;
  QString errorText() const;
  QString newEventUnavailableReason() const;
  bool canCreateEvents() const { return calendar_ && newEventUnavailableReason().isEmpty(); }
  bool refreshing() const { return refreshesRunning_ > 0; }
  QStringList weekdayHeaders() const;
  CalendarRowsModel* monthCells() { return &monthCells_; }
  CalendarRowsModel* dayColumns() { return &dayColumns_; }
  QVariantList hourLabels() const;
  double timelineHeight() const { return window_.pixelHeight(); }
  const calendar_layout::TimeWindow& timeWindow() const { return window_; }
  QString dragKey() const { return dragKey_; }
  double dragOffset() const { return dragOffset_; }
  QString deleteConfirmText() const;
  bool rescheduleOpen() const { return reschedule_.has_value(); }
  QString rescheduleMessage() const;
  std::optional<QString> rescheduleConflictLine() const;
  bool proposalOpen() const { return proposal_.has_value(); }
  CreateEventForm* createForm() { return createForm_; }
  // The shown events, as the grids read them.
  const std::vector<CalendarEvent>& displayedEvents() const { return index_.events(); }
  std::optional<CalendarEvent> eventForKey(const QString& key) const;
  std::optional<Account> accountOf(const AccountID& id) const;
  // The account new meetings go to: default, calendar-selected, selected mail account.
  std::optional<AccountID> meetingAccountId() const;

  struct Draft {
    CalendarEvent event;
    Instant start{};
    Instant end{};
  };
  const std::optional<Draft>& rescheduleDraft() const { return reschedule_; }
  const std::optional<Draft>& proposalDraft() const { return proposal_; }
  const std::vector<FreeBusyResult>& rescheduleFreeBusy() const { return rescheduleFreeBusy_; }

  // What happens when the section comes on screen: the calendar account is repaired, a pending
  // request to show an event or to start a new one is taken up and every calendar refreshed once.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void stepFocus(int delta);
  Q_INVOKABLE void goToToday();
  Q_INVOKABLE void goToDay(const QString& isoDate);
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void openEvent(const QString& key);
  Q_INVOKABLE void deleteEvent(const QString& key);
  Q_INVOKABLE void confirmDelete();
  Q_INVOKABLE void cancelDelete();
  Q_INVOKABLE void newEvent(const QString& isoDate, bool allDay);
  Q_INVOKABLE void newMeeting(const QString& isoDate);
  Q_INVOKABLE void dismissError();
  // A timed block's drag in the column of `isoDate`.
  Q_INVOKABLE void dragMoved(const QString& key, const QString& isoDate, double translationY);
  Q_INVOKABLE void dragEnded(const QString& key, const QString& isoDate, double dx, double dy);
  Q_INVOKABLE void sendUpdate();
  Q_INVOKABLE void cancelReschedule();
  Q_INVOKABLE void openProposalCompose();
  Q_INVOKABLE void cancelProposal();
  // Lane geometry and block text rules for a column of `width` (the views lay out with them).
  Q_INVOKABLE double slotWidth(double width, int totalColumns) const;
  Q_INVOKABLE double slotX(double width, int totalColumns, int column) const;
  Q_INVOKABLE int titleLines(double slotWidth, double height) const;
  Q_INVOKABLE bool showsTime(double slotWidth, double height) const;
  Q_INVOKABLE double blockPadding(double slotWidth) const;

 signals:
  void calendarChanged();
  void changed();
  void dragChanged();

 private:
  AppModel* app() const;
  void connectModel();
  void eventsCommitted();
  void scheduleRebuild();
  void rebuildIndex();
  void rebuildVisible();
  void rebuildMonth();
  void rebuildDays();
  QVariantMap eventLook(const CalendarEvent& event) const;
  QDate focusDay() const;
  void setFocus(Instant focus);
  void setDraft(std::optional<Draft>& which, std::optional<Draft> value);
  void startRescheduleCheck();
  void quickNewEventIfRequested();
  void consumeCalendarDeepLinkIfNeeded();

  QPointer<CalendarModel> calendar_;
  std::vector<QMetaObject::Connection> connections_;
  std::function<Instant()> clock_;
  calendar_layout::CalendarSystem cal_;
  bool calendarSystemFixed_ = false;
  Instant focus_{};
  CalendarDayIndex index_;
  bool rebuildPending_ = false;
  CalendarRowsModel monthCells_;
  CalendarRowsModel dayColumns_;
  std::vector<QDate> shownDays_;
  calendar_layout::TimeWindow window_;
  int refreshesRunning_ = 0;
  bool appearPending_ = false;
  QString dragKey_;
  double dragOffset_ = 0;
  std::optional<CalendarEvent> pendingDelete_;
  std::optional<Draft> reschedule_;
  std::optional<Draft> proposal_;
  std::vector<FreeBusyResult> rescheduleFreeBusy_;
  quint64 rescheduleGeneration_ = 0;
  CreateEventForm* createForm_ = nullptr;
};

}  // namespace tovrin_app
