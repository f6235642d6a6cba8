#pragma once
// The to-do bar over the message list and reader: one calendar day beside the mail (all-day
// chips, timed events on an hour strip in lanes, the current time marked), the open tasks of the
// accounts in the unified folders, and the band's two persisted sizes. The day and the events are
// the calendar model's, the tasks the reminder model's; this object keeps only what the band
// presents. The day's lists are worked out off the GUI thread and only the newest run is kept.

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>
#include <QVariantList>
#include <optional>
#include <set>
#include <vector>

#include "tovrin_app/calendar.hpp"
#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_ui_todo/mail_bar_create_event.hpp"
#include "tovrin_app_ui_todo/mail_bar_geometry.hpp"

class QQmlEngine;

namespace tovrin_app {

class CalendarModel;
class ReminderModel;

namespace MailToDoBarLayout {

constexpr double kGripWidth = 14;
constexpr double kDefaultSize = 220;

struct ColumnWidths {
  double calendar = 0;
  double tasks = 0;
};
// The grip takes 14 points; the tasks get at most what is left (never below 0), the calendar the rest.
ColumnWidths columnWidths(double totalWidth, double storedTaskWidth);

struct TimelineWindow {
  Instant start;
  Instant end;
  int startHour = 0;
  int endHour = 24;
  int span() const { return std::max(1, endHour - startHour); }
};
// Today: at most `hoursEachSide` around now, inside the day; another day: the whole day.
std::optional<TimelineWindow> timelineWindow(Instant day, Instant now, int hoursEachSide, const QTimeZone& zone);
// The whole hours the columns stand for, startHour:00 to endHour:00 (24: the next day's start);
// blocks and the now marker are placed on this span so they meet the hour lines.
struct HourGrid {
  Instant start;
  Instant end;
};
std::optional<HourGrid> hourGrid(Instant day, const TimelineWindow& window, const QTimeZone& zone);
// Where now lies on the hour grid (0 to 1), counted in whole hours from the grid's first hour.
std::optional<double> nowFraction(Instant day, Instant now, const TimelineWindow& window, const QTimeZone& zone);
// An hour column's label: the locale's short time without seconds.
QString hourLabel(int hour, const QLocale& locale);

struct PeekLists {
  std::vector<CalendarEvent> allDay;
  std::vector<CalendarEvent> timed;
  std::vector<MailBarEventGeometry::LaneAssignment> lanes;
};
// The events touching the day (ends strict), stable by start, split into all-day and timed.
PeekLists peekLists(Instant day, const std::vector<CalendarEvent>& events, const QTimeZone& zone);

// Open tasks, dated before undated, by due date, undated by title ignoring case; ties keep order.
std::vector<ReminderTask> sortedIncompleteTasks(std::vector<ReminderTask> tasks);

}  // namespace MailToDoBarLayout

class MailTodoBar : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool available READ available CONSTANT)
  Q_PROPERTY(bool hasAccounts READ hasAccounts NOTIFY accountsChanged)
  Q_PROPERTY(bool hasSelectedAccount READ hasSelectedAccount NOTIFY accountsChanged)
  // Why New Event is off (no account keeps a calendar); empty when it is on.
  Q_PROPERTY(QString newEventUnavailableReason READ newEventUnavailableReason NOTIFY accountsChanged)
  Q_PROPERTY(QString peekDayTitle READ peekDayTitle NOTIFY peekChanged)
  // {key, title, color, flashing, opacity, tentative} per all-day event; the last two are the
  // look of the viewer's response to the meeting.
  Q_PROPERTY(QVariantList allDayEvents READ allDayEvents NOTIFY peekChanged)
  // {key, title, timeText, lane, totalLanes, startFraction, widthFraction, color, flashing, opacity, tentative}.
  Q_PROPERTY(QVariantList timedBlocks READ timedBlocks NOTIFY peekChanged)
  Q_PROPERTY(bool hasTimedEvents READ hasTimedEvents NOTIFY peekChanged)
  Q_PROPERTY(QStringList hourLabels READ hourLabels NOTIFY peekChanged)
  // -1 when now is not on the shown strip.
  Q_PROPERTY(double nowFraction READ nowFractionValue NOTIFY nowChanged)
  // {key, title, dueText, color, highlighted} per open task.
  Q_PROPERTY(QVariantList tasks READ tasks NOTIFY tasksChanged)
  // The reminders screen's list filter ("" for all lists) and its choices: "All lists", then the
  // lists of the account the reminders screen is narrowed to.
  Q_PROPERTY(QString listFilter READ listFilter WRITE setListFilter NOTIFY tasksChanged)
  Q_PROPERTY(QVariantList listChoices READ listChoices NOTIFY tasksChanged)
  Q_PROPERTY(double storedTaskWidth READ storedTaskWidth WRITE setStoredTaskWidth NOTIFY sizesChanged)
  Q_PROPERTY(double stripHeight READ stripHeight WRITE setStripHeight NOTIFY sizesChanged)
  Q_PROPERTY(tovrin_app::MailBarCreateEventForm* createForm READ createForm CONSTANT)

 public:
  // Must be called before the first bar is made; both models outlive the views.
  static void setModels(CalendarModel* calendar, ReminderModel* reminders);

  explicit MailTodoBar(QObject* parent = nullptr);
  MailTodoBar(CalendarModel* calendar, ReminderModel* reminders, QObject* parent = nullptr);

  bool available() const;
  bool hasAccounts() const;
  bool hasSelectedAccount() const;
  QString peekDayTitle() const;
  QVariantList allDayEvents() const;
  QVariantList timedBlocks() const;
  bool hasTimedEvents() const { return !peek_.timed.empty(); }
  QStringList hourLabels() const;
  double nowFractionValue() const;
  QVariantList tasks() const;
  QString listFilter() const;
  void setListFilter(const QString& listId);
  QVariantList listChoices() const;
  double storedTaskWidth() const { return taskWidth_; }
  void setStoredTaskWidth(double width);
  double stripHeight() const { return stripHeight_; }
  void setStripHeight(double height);
  // Opens the band at its last open height (the default the first time), or closes it.
  Q_INVOKABLE void toggleStrip();

  Q_INVOKABLE double calendarWidth(double totalWidth) const;
  Q_INVOKABLE double taskWidth(double totalWidth) const;
  Q_INVOKABLE void stepDays(int days);
  Q_INVOKABLE void goToToday();
  Q_INVOKABLE void openCalendar();
  Q_INVOKABLE void openReminders();
  Q_INVOKABLE void newReminder();
  // A block or chip: the event editor opens on that event.
  Q_INVOKABLE void openEvent(const QString& key);
  // A meeting request at 10:00 of the peek day from the first account chosen anywhere.
  Q_INVOKABLE void newMeeting();
  // The new-event sheet for the peek day, a timed event.
  Q_INVOKABLE void newEvent();
  QString newEventUnavailableReason() const;
  MailBarCreateEventForm* createForm() { return createForm_; }
  // {x, y, width, height, titleLines} of a timed block in a strip of that size; empty when the
  // event is not on the strip.
  Q_INVOKABLE QVariantMap blockPlacement(const QString& key, double totalWidth, double trackHeight) const;
  // A click on a task's text: select, extend with Shift, toggle with Ctrl, a second click edits.
  Q_INVOKABLE void clickTask(const QString& key, int modifiers);
  Q_INVOKABLE void completeTask(const QString& key);
  Q_INVOKABLE void deleteTask(const QString& key);
  Q_INVOKABLE void editTask(const QString& key);

  // Each showing of the bar, and each change of the mail or calendar account: the stored tasks,
  // then the task servers and the calendars. One round at a time; a request meanwhile runs one
  // more round after it.
  Q_INVOKABLE void refreshSources();
  // How many rounds have started, and whether one runs (tests).
  int sourceRefreshes() const { return sourceRefreshes_; }
  bool sourcesRefreshing() const { return refreshingSources_; }

  // The band's clock (the 30-second tick); tests set it. A move of the clock tells the views only
  // what it changed: the marker's place, the strip's hours (and with them the blocks' places).
  void setNow(Instant now);
  // Recomputes the day's lists when the day or the events changed; the newest run wins.
  void refreshPeek();
  // Runs until the current refresh has landed (tests).
  bool peekPending() const { return pendingRuns_ > 0; }

 signals:
  void accountsChanged();
  void peekChanged();
  void nowChanged();
  // The strip should scroll now back to its middle: a tick, another day, more or fewer events.
  void timelineRecentreWanted();
  void tasksChanged();
  void sizesChanged();

 private:
  void connectModels();
  void clockMoved();
  // What the strip's hour columns and blocks are drawn from: its hours and their grid.
  struct StripHours {
    int startHour = 0;
    int endHour = 0;
    std::optional<MailToDoBarLayout::HourGrid> grid;
    bool operator==(const StripHours& o) const {
      return startHour == o.startHour && endHour == o.endHour && grid.has_value() == o.grid.has_value() &&
             (!grid || (grid->start == o.grid->start && grid->end == o.grid->end));
    }
  };
  std::optional<StripHours> stripHours() const;
  void taskListChanged();
  std::vector<CalendarEvent> displayedEvents() const;
  std::vector<ReminderTask> openTasks() const;
  std::optional<ReminderTask> taskFor(const QString& key) const;
  bool isFlashing(const CalendarEvent& event) const;
  QColor colourOf(const AccountID& id) const;
  QVariantMap responseLook(const CalendarEvent& event) const;

  QPointer<CalendarModel> calendar_;
  QPointer<ReminderModel> reminders_;
  MailToDoBarLayout::PeekLists peek_;
  Instant peekDay_{};
  std::optional<Instant> now_;
  // What the views were last told: the strip's hours and the marker's place.
  std::optional<StripHours> shownHours_;
  double shownNow_ = -1;
  QString peekKey_;
  quint64 peekGeneration_ = 0;
  int pendingRuns_ = 0;
  QTimer tick_;
  QTimer flash_;
  int flashSteps_ = 0;
  bool flashPulse_ = false;
  double taskWidth_ = MailToDoBarLayout::kDefaultSize;
  // Open at the default height until the user sizes or closes it.
  double stripHeight_ = MailToDoBarLayout::kDefaultSize;
  double openStripHeight_ = MailToDoBarLayout::kDefaultSize;
  std::optional<std::string> focused_;
  std::set<std::string> selected_;
  MailBarCreateEventForm* createForm_ = nullptr;
  bool refreshingSources_ = false;
  bool sourcesAgain_ = false;
  int sourceRefreshes_ = 0;
};

}  // namespace tovrin_app
