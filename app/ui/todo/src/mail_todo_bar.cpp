// The to-do bar's presentation state over the calendar and reminder models.
#include "tovrin_app_ui_todo/mail_todo_bar.hpp"

#include <QCollator>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <algorithm>

#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_calendar/reminder_model.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_shell/account_filter.hpp"
#include "tovrin_app_shell/view_helpers.hpp"
#include "tovrin_app_ui_calendar/calendar_layout.hpp"

namespace tovrin_app {

namespace {

// Not owned. A bar made through the one-argument constructor takes whatever setModels() stored
// last; while these are null it is made without models and available() is false.
CalendarModel* gCalendar = nullptr;
ReminderModel* gReminders = nullptr;

// The names the two sizes are stored under; under another name the sizes already saved would no
// longer be found.
const QString kTaskWidthKey = QStringLiteral("mailTodoBar.columnWidth");
const QString kStripHeightKey = QStringLiteral("mailTodoBar.stripHeight");
// Around the noon anchor of another day this reaches from midnight to midnight; around now it
// gives a window that moves with the clock.
constexpr int kHoursEachSide = 12;

// Cuts to whole milliseconds, which is also what QDateTime holds, so a round trip through local()
// and instantOf() drops anything finer.
qint64 msOf(Instant t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }
Instant instantOf(const QDateTime& t) { return instantFromUnixMillis(t.toMSecsSinceEpoch()); }
QDateTime local(Instant t, const QTimeZone& zone) { return QDateTime::fromMSecsSinceEpoch(msOf(t), zone); }
// Uses startOfDay() rather than 00:00, because in some zones a clock change skips midnight and the
// day begins later.
QDateTime dayStart(Instant day, const QTimeZone& zone) { return local(day, zone).date().startOfDay(zone); }

Instant wallNow() { return AppClock::now(); }

QColor accentColor() { return QGuiApplication::palette().color(QPalette::Highlight); }

}  // namespace

// ---------------------------------------------------------------- layout

namespace MailToDoBarLayout {

ColumnWidths columnWidths(double totalWidth, double storedTaskWidth) {
  if (!(totalWidth > kGripWidth)) return {};
  const double available = totalWidth - kGripWidth;
  // With 1000 points and a stored 220, the tasks get 220 and the calendar 766. With 200 points the
  // tasks get all 186 that are left and the calendar 0.
  const double tasks = std::min(available, std::max(storedTaskWidth, 0.0));
  return {available - tasks, tasks};
}

std::optional<TimelineWindow> timelineWindow(Instant day, Instant now, int hoursEachSide, const QTimeZone& zone) {
  const QDateTime start = dayStart(day, zone);
  const QDateTime next = start.date().addDays(1).startOfDay(zone);
  if (!next.isValid() || !start.isValid()) return std::nullopt;
  const QDateTime nowLocal = local(now, zone);
  QDateTime anchor;
  if (nowLocal.date() == start.date()) {
    anchor = nowLocal;
  } else {
    anchor = QDateTime(start.date(), QTime(12, 0), zone);
    // Where noon does not exist on that day, the day's start is the anchor.
    if (!anchor.isValid()) anchor = start;
  }
  const QDateTime rawStart = anchor.addSecs(-3600LL * hoursEachSide);
  const QDateTime rawEnd = anchor.addSecs(3600LL * hoursEachSide);
  // Cut to the day. At 15:30 the raw range is 03:30 to 03:30 tomorrow, which leaves 03:30 to
  // midnight and the hours 3 to 24. At 08:20 it leaves midnight to 20:20 and the hours 0 to 21.
  const QDateTime windowStart = std::max(start, rawStart);
  const QDateTime windowEnd = std::min(next, rawEnd);
  if (!(windowEnd > windowStart)) return std::nullopt;
  TimelineWindow w;
  w.start = instantOf(windowStart);
  w.end = instantOf(windowEnd);
  w.startHour = windowStart.time().hour();
  // The next day's start reads as hour 0, so the end of the day is written as 24.
  if (windowEnd >= next) {
    w.endHour = 24;
  } else {
    const QTime t = windowEnd.time();
    // An hour that has begun gets its column: 20:20 ends at 21, 20:00 at 20.
    w.endHour = std::min(24, t.hour() + ((t.minute() > 0 || t.second() > 0) ? 1 : 0));
  }
  // Keeps at least one column, so span() and the loops over the hours have something to work on.
  w.endHour = std::max(w.endHour, w.startHour + 1);
  return w;
}

std::optional<HourGrid> hourGrid(Instant day, const TimelineWindow& window, const QTimeZone& zone) {
  const QDate date = local(day, zone).date();
  const auto at = [&](int hour, Instant fallback) {
    // QTime has no hour 24, so the end of the day is taken from the next date.
    if (hour >= 24) {
      const QDateTime next = date.addDays(1).startOfDay(zone);
      return next.isValid() ? instantOf(next) : fallback;
    }
    // An hour the clocks skip has no whole-hour instant: the window's own edge stands in.
    const QDateTime t(date, QTime(hour, 0), zone);
    // QDateTime can answer a skipped time with a valid one nearby, so the hour is read back and
    // compared as well.
    return t.isValid() && t.time() == QTime(hour, 0) ? instantOf(t) : fallback;
  };
  // The grid is usually wider than the window: a window from 03:30 gives a grid from 03:00, where
  // the first column's line stands.
  HourGrid g{at(window.startHour, window.start), at(window.endHour, window.end)};
  // With a fallback edge the two ends could meet or cross; callers then draw nothing.
  if (!(g.end > g.start)) return std::nullopt;
  return g;
}

std::optional<double> nowFraction(Instant day, Instant now, const TimelineWindow& window, const QTimeZone& zone) {
  if (local(now, zone).date() != local(day, zone).date()) return std::nullopt;
  if (now < window.start) return std::nullopt;
  // The window's end itself still counts and puts the marker at the right edge; a moment later
  // there is none.
  if (now >= window.end) return now == window.end ? std::optional(1.0) : std::nullopt;
  const auto grid = hourGrid(day, window, zone);
  if (!grid) return std::nullopt;
  const int n = std::max(window.span(), 1);
  const QDateTime start = local(grid->start, zone);
  for (int i = 0; i < n; ++i) {
    const Instant cursor = instantOf(start.addSecs(3600LL * i));
    const Instant next = instantOf(start.addSecs(3600LL * (i + 1)));
    // The first hour that ends after now holds it, so a full hour belongs to the column it opens.
    // At 15:30 on a grid from 3 to 24, i is 12 and part is 0.5, which gives 12.5 / 21, about
    // 0.595.
    if (next > now) {
      const double length = std::chrono::duration<double>(next - cursor).count();
      const double part =
          length > 0 ? std::clamp(std::chrono::duration<double>(now - cursor).count() / length, 0.0, 1.0) : 0.0;
      return (i + part) / n;
    }
  }
  // Reached only when now lies past the last counted hour; the marker then stays at the right
  // edge.
  return 1.0;
}

QString hourLabel(int hour, const QLocale& locale) {
  // Some locales' short time carries seconds ("00:00:00"); an hour column never needs them.
  QString format = locale.timeFormat(QLocale::ShortFormat);
  format.remove(QStringLiteral(":ss"));
  format.remove(QStringLiteral(".ss"));
  // The hour must be 0 to 23. hourLabels() stops before endHour, so 24 is not asked for.
  return locale.toString(QTime(hour, 0), format);
}

// Runs away from the GUI thread, so it works from its arguments alone and touches no model.
PeekLists peekLists(Instant day, const std::vector<CalendarEvent>& events, const QTimeZone& zone) {
  std::vector<CalendarEvent> kept;
  for (const auto& e : events)
    if (e.intersects(day, zone)) kept.push_back(e);
  // Sorted before the split, so both lists come out in start order.
  std::stable_sort(kept.begin(), kept.end(), [](const CalendarEvent& a, const CalendarEvent& b) { return a.start < b.start; });
  PeekLists out;
  // Moves the events out of kept, which must not be read after this loop.
  for (auto& e : kept) (e.allDay ? out.allDay : out.timed).push_back(std::move(e));
  // Lanes are for the hour strip, so all-day events take no part and do not raise a cluster's lane
  // count.
  out.lanes = MailBarEventGeometry::assignLanes(out.timed);
  return out;
}

std::vector<ReminderTask> sortedIncompleteTasks(std::vector<ReminderTask> tasks) {
  tasks.erase(std::remove_if(tasks.begin(), tasks.end(), [](const ReminderTask& t) { return t.completedAt.has_value(); }),
              tasks.end());
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Tasks due 3 May and 1 May and the undated "beta" and "Alpha" come out as 1 May, 3 May, Alpha,
  // beta. The one collator is set up outside and shared by the comparisons.
  std::stable_sort(tasks.begin(), tasks.end(), [&collator](const ReminderTask& a, const ReminderTask& b) {
    if (a.dueDate && b.dueDate) return *a.dueDate < *b.dueDate;
    // Exactly one of the two has a date here, and that one goes first.
    if (a.dueDate || b.dueDate) return a.dueDate.has_value();
    return collator.compare(QString::fromStdString(a.title), QString::fromStdString(b.title)) < 0;
  });
  return tasks;
}

}  // namespace MailToDoBarLayout

// ---------------------------------------------------------------- the bar

namespace L = MailToDoBarLayout;

void MailTodoBar::setModels(CalendarModel* calendar, ReminderModel* reminders) {
  gCalendar = calendar;
  gReminders = reminders;
}

MailTodoBar::MailTodoBar(QObject* parent) : MailTodoBar(gCalendar, gReminders, parent) {}

MailTodoBar::MailTodoBar(CalendarModel* calendar, ReminderModel* reminders, QObject* parent)
    : QObject(parent), calendar_(calendar), reminders_(reminders) {
  // Made before the test for models, because createForm is a constant property and must not be
  // null on a bar without them. The form reads the time through the bar, so a time given to
  // setNow() also decides its defaults.
  createForm_ = new MailBarCreateEventForm(calendar, [this] { return now_.value_or(wallNow()); }, this);
  // The clock the strip shows moves every 30 seconds.
  tick_.setInterval(30'000);
  connect(&tick_, &QTimer::timeout, this, &MailTodoBar::clockMoved);
  tick_.start();
  // A presented meeting's block blinks ten times, 220 ms apart, then stays still.
  flash_.setInterval(220);
  connect(&flash_, &QTimer::timeout, this, [this] {
    flashPulse_ = !flashPulse_;
    // The pulse starts on, and ten toggles would bring it back to on, so it is switched off
    // explicitly. The blink lasts 10 times 220 ms, or 2.2 seconds.
    if (++flashSteps_ >= 10) {
      flash_.stop();
      flashPulse_ = false;
    }
    emit peekChanged();
  });
  // Without both models there is nothing to listen to or read sizes from; the default sizes stay.
  if (!available()) return;
  Preferences& prefs = calendar_->appModel().preferences();
  // Asked for with contains(), since a missing entry would convert to 0 and hide the column
  // instead of leaving the default.
  if (prefs.contains(kTaskWidthKey)) taskWidth_ = prefs.value(kTaskWidthKey).toDouble();
  // A stored 0 is a closed band. The height it had when open is not stored, so the first toggle
  // after such a start opens it at the default.
  if (prefs.contains(kStripHeightKey)) stripHeight_ = prefs.value(kStripHeightKey).toDouble();
  connectModels();
  refreshPeek();
}

void MailTodoBar::connectModels() {
  AppModel& model = calendar_->appModel();
  // Several signals may report the same change; refreshPeek() compares a key and starts no second
  // run for equal input.
  connect(calendar_, &CalendarModel::calendarEventsChanged, this, &MailTodoBar::refreshPeek);
  connect(calendar_, &CalendarModel::mailSourcedCalendarEventsChanged, this, &MailTodoBar::refreshPeek);
  connect(calendar_, &CalendarModel::calendarListsChanged, this, &MailTodoBar::refreshPeek);
  connect(calendar_, &CalendarModel::mailPeekCalendarDayChanged, this, &MailTodoBar::refreshPeek);
  connect(calendar_, &CalendarModel::flashingOccurrenceKeyChanged, this, [this] {
    // Another meeting during a blink starts the count afresh, and a cleared key ends the blink at
    // once.
    flash_.stop();
    flashSteps_ = 0;
    flashPulse_ = calendar_->mailTodoBarFlashingOccurrenceKey().has_value();
    if (flashPulse_) flash_.start();
    emit peekChanged();
  });
  connect(reminders_, &ReminderModel::reminderTasksChanged, this, &MailTodoBar::taskListChanged);
  connect(reminders_, &ReminderModel::taskListsChanged, this, &MailTodoBar::taskListChanged);
  connect(reminders_, &ReminderModel::remindersSelectionChanged, this, &MailTodoBar::taskListChanged);
  connect(model.accounts(), &AccountState::accountsChanged, this, [this] {
    emit accountsChanged();
    taskListChanged();
    refreshPeek();
  });
  connect(model.accounts(), &AccountState::selectedAccountIdChanged, this, [this] {
    // hasSelectedAccount is announced through this signal too, so it is needed although the list
    // of accounts is the same.
    emit accountsChanged();
    refreshSources();
  });
  connect(model.accounts(), &AccountState::calendarSelectedAccountIdChanged, this, &MailTodoBar::refreshSources);
  connect(model.accounts(), &AccountState::unifiedMailboxExclusionsChanged, this, [this] {
    taskListChanged();
    refreshPeek();
  });
  // An account's work hours or absence began or ended: the unified folders, and so the bar, changed.
  connect(&model, &AppModel::unifiedFoldersChanged, this, [this] {
    emit tasksChanged();
    refreshPeek();
  });
}

// Tasks that left the list leave the selection and the focus, so one that comes back (reopened,
// its account shown again) is not highlighted by an old click.
void MailTodoBar::taskListChanged() {
  std::set<std::string> ids;
  for (const auto& t : openTasks()) ids.insert(t.id.storageKey());
  std::erase_if(selected_, [&](const std::string& k) { return !ids.count(k); });
  if (focused_ && !ids.count(*focused_)) focused_.reset();
  emit tasksChanged();
}

// Both are QPointers, so this turns false when a model is destroyed. Methods that reach into the
// models therefore test it at each call, not once.
bool MailTodoBar::available() const { return calendar_ && reminders_; }

void MailTodoBar::refreshSources() {
  // A request before the application is bootstrapped is dropped, not remembered; someone has to
  // ask again afterwards.
  if (!available() || !calendar_->appModel().shell()->isBootstrapped()) return;
  if (refreshingSources_) {
    // A flag and not a count: three requests during one round lead to one more round.
    sourcesAgain_ = true;
    return;
  }
  refreshingSources_ = true;
  ++sourceRefreshes_;
  // Each step runs whatever the outcome of the one before (a failure or a cancel included), so
  // the refresh always ends and a later one is not held back for good.
  QPointer<ReminderModel> reminders = reminders_;
  // Joins the two task steps into one future, so the end of the round can wait for them as a
  // whole.
  auto tasks = futures::startedPromise<void>();
  futures::whenSettled(this, reminders_->reloadReminderTasksFromStore(), [this, reminders, tasks](const QFuture<void>&) {
    // The model may be destroyed between the steps. The promise must be finished even then, or
    // refreshingSources_ would stay set and later requests would only be noted.
    if (!reminders) return tasks->finish();
    futures::whenSettled(this, reminders->refreshReminders(), [tasks](const QFuture<void>&) { tasks->finish(); });
  });
  // Started alongside the tasks, not after them. The nested waits below end the round once both
  // have settled, whichever is first.
  auto calendars = calendar_->syncCalendarEventsFromProviders();
  futures::whenSettled(this, tasks->future(), [this, calendars](const QFuture<void>&) {
    futures::whenSettled(this, calendars, [this](const QFuture<void>&) {
      // Cleared before the call below, which would otherwise only set sourcesAgain_ again. The
      // exchange takes the request back first, so one request gives one extra round and not an
      // endless chain.
      refreshingSources_ = false;
      if (std::exchange(sourcesAgain_, false)) refreshSources();
    });
  });
}

bool MailTodoBar::hasAccounts() const { return available() && calendar_->appModel().accounts()->accountCount() > 0; }

bool MailTodoBar::hasSelectedAccount() const {
  return available() && calendar_->appModel().accounts()->selectedAccountId().has_value();
}

void MailTodoBar::setNow(Instant now) {
  // From here on the bar's time stands at this value: later ticks read now_ and no longer the wall
  // clock.
  now_ = now;
  clockMoved();
}

std::optional<MailTodoBar::StripHours> MailTodoBar::stripHours() const {
  if (!available()) return std::nullopt;
  const QTimeZone zone = AppClock::zone();
  // Uses the day of the lists on show, not the model's, so hours and blocks belong to the same day
  // while a new run is under way.
  const auto window = L::timelineWindow(peekDay_, now_.value_or(wallNow()), kHoursEachSide, zone);
  if (!window) return std::nullopt;
  return StripHours{window->startHour, window->endHour, L::hourGrid(peekDay_, *window, zone)};
}

// Most ticks only move the marker: the lists, rebuilt, would have every block and hour column
// made again and drawn for nothing.
void MailTodoBar::clockMoved() {
  const auto hours = stripHours();
  const double fraction = nowFractionValue();
  // From 15:10 to 15:40 the strip stays at 3 to 24 and only the marker moves. At 16:00 it begins
  // at 4, so the columns and blocks have to be read again.
  if (hours != shownHours_) {
    shownHours_ = hours;
    emit peekChanged();
  }
  // Off the strip both values are -1, so nothing is sent while another day shows.
  if (fraction != shownNow_) {
    shownNow_ = fraction;
    emit nowChanged();
  }
  // Each tick brings a scroll of the user's back to now, as it always has.
  emit timelineRecentreWanted();
}

// The events of the accounts in the unified folders, visible calendars only, duplicates dropped.
std::vector<CalendarEvent> MailTodoBar::displayedEvents() const {
  // Uses calendar_ without a test; refreshPeek() has made sure of the models before it calls this.
  AppModel& model = calendar_->appModel();
  AccountState& accounts = *model.accounts();
  std::vector<AccountID> ids;
  for (const auto& a : accounts.accounts())
    if (model.isAccountIncludedInUnifiedFolders(a.id)) ids.push_back(a.id);
  return calendar_layout::mergedCalendarEvents(ids, calendar_->calendarEventsByAccount(),
                                               calendar_->mailSourcedCalendarEvents(), calendar_->calendarListsByAccount(),
                                               accounts.calendarHiddenVisibilityKeys());
}

void MailTodoBar::refreshPeek() {
  if (!available()) return;
  const Instant day = calendar_->mailPeekCalendarDay();
  std::vector<CalendarEvent> events = displayedEvents();
  // Only the day, the number of events and their ids and starts decide whether to work again.
  std::size_t h = 0;
  for (const auto& e : events) h += std::hash<std::string>{}(e.id.storageKey()) + std::hash<qint64>{}(msOf(e.start));
  const QTimeZone zone = AppClock::zone();
  // The day enters by its start, so two instants within one day give the same key.
  const QString key = QString::number(dayStart(day, zone).toSecsSinceEpoch()) + QLatin1Char('|') +
                      QString::number(events.size()) + QLatin1Char('|') + QString::number(h);
  if (key == peekKey_) return;
  // Noted before the run starts, so a repeated signal does not queue the same work while it is
  // pending.
  peekKey_ = key;
  const quint64 generation = ++peekGeneration_;
  ++pendingRuns_;
  // The events are gathered on this side and moved into the run, which then needs neither the
  // model nor the bar.
  auto lists = calendar_->appModel().runOnCore(
      [day, events = std::move(events), zone] { return L::peekLists(day, events, zone); });
  // Counted down however the run ends, cancelled too, or the peek would stay pending.
  futures::whenSettled(this, lists, [this, generation, day](QFuture<L::PeekLists>& done) {
    --pendingRuns_;
    // An older run is dropped even if it lands last, so stepping quickly through days cannot end
    // on a former one. A run without a result leaves the lists on show as they are.
    if (generation != peekGeneration_ || done.resultCount() == 0) return;
    // Has to be worked out before peek_ and peekDay_ are replaced. Just the day and the number of
    // timed events count, so an event moved within the day does not scroll the strip.
    const bool moved = peekDay_ != day || peek_.timed.size() != done.result().timed.size();
    peek_ = done.result();
    peekDay_ = day;
    // Recorded as told along with the signals below, so the next tick does not announce the same
    // hours and marker again.
    shownHours_ = stripHours();
    shownNow_ = nowFractionValue();
    emit peekChanged();
    emit nowChanged();
    if (moved) emit timelineRecentreWanted();
  });
}

QString MailTodoBar::peekDayTitle() const {
  if (!available()) return {};
  return QLocale().toString(local(calendar_->mailPeekCalendarDay(), AppClock::zone()).date(),
                            QStringLiteral("ddd, MMM d"));
}

bool MailTodoBar::isFlashing(const CalendarEvent& event) const {
  const auto& key = calendar_->mailTodoBarFlashingOccurrenceKey();
  // True only in the lit half of each blink: flashPulse_ makes the view switch between two looks.
  // The occurrence key decides which event blinks.
  return key && flashPulse_ && *key == CalendarModel::meetingReminderOccurrenceKey(event);
}

QColor MailTodoBar::colourOf(const AccountID& id) const {
  for (const auto& a : calendar_->appModel().accounts()->accounts())
    if (a.id == id) return accountBorderColor(a, accentColor());
  // An event or task can outlast its account in the lists; it is then drawn in the accent colour.
  return accentColor();
}

// How the viewer stands toward the meeting, as the calendar views draw it.
QVariantMap MailTodoBar::responseLook(const CalendarEvent& event) const {
  std::optional<Account> account;
  for (const auto& a : calendar_->appModel().accounts()->accounts())
    if (a.id == event.accountId) {
      account = a;
      break;
    }
  // The account stays empty when the event's is no longer listed, and the look is then chosen
  // without it.
  const auto look = calendar_layout::visualKind(event, account);
  return QVariantMap{{QStringLiteral("opacity"), calendar_layout::responseOpacity(look)},
                     {QStringLiteral("tentative"), look == calendar_layout::ResponseLook::tentative}};
}

QVariantList MailTodoBar::allDayEvents() const {
  QVariantList out;
  if (!available()) return out;
  for (const auto& e : peek_.allDay) {
    QVariantMap chip{{QStringLiteral("key"), QString::fromStdString(e.id.storageKey())},
                     {QStringLiteral("title"), QString::fromStdString(e.title)},
                     {QStringLiteral("color"), colourOf(e.accountId)},
                     {QStringLiteral("flashing"), isFlashing(e)}};
    // Merges opacity and tentative into the chip's own entries.
    chip.insert(responseLook(e));
    out << chip;
  }
  return out;
}

QVariantList MailTodoBar::timedBlocks() const {
  QVariantList out;
  if (!available()) return out;
  const QTimeZone zone = AppClock::zone();
  const auto window = L::timelineWindow(peekDay_, now_.value_or(wallNow()), kHoursEachSide, zone);
  if (!window) return out;
  const auto grid = L::hourGrid(peekDay_, *window, zone);
  if (!grid) return out;
  const double total = std::chrono::duration<double>(grid->end - grid->start).count();
  const QLocale locale;
  for (const auto& lane : peek_.lanes) {
    const auto& e = lane.event;
    // Clipped to the hour grid; an event outside it is not drawn.
    const Instant from = std::max(e.start, grid->start);
    const Instant to = std::min(e.end, grid->end);
    if (!(to > from) || total <= 0) continue;
    // On a grid from 03:00 to 24:00, an event from 14:00 to 15:30 starts at 11 / 21 and is 1.5 /
    // 21 wide. One from 02:00 to 04:00 is cut to 03:00, so it starts at 0 and is 1 / 21 wide,
    // while its time text still says 02:00.
    const double start = std::chrono::duration<double>(from - grid->start).count() / total;
    const double width = std::chrono::duration<double>(to - from).count() / total;
    QVariantMap block{{QStringLiteral("key"), QString::fromStdString(e.id.storageKey())},
                      {QStringLiteral("title"), QString::fromStdString(e.title)},
                      {QStringLiteral("timeText"), locale.toString(local(e.start, zone).time(), QLocale::ShortFormat)},
                      {QStringLiteral("lane"), lane.lane},
                      {QStringLiteral("totalLanes"), lane.totalLanes},
                      {QStringLiteral("startFraction"), start},
                      {QStringLiteral("widthFraction"), width},
                      {QStringLiteral("color"), colourOf(e.accountId)},
                      {QStringLiteral("flashing"), isFlashing(e)}};
    block.insert(responseLook(e));
    out << block;
  }
  return out;
}

QStringList MailTodoBar::hourLabels() const {
  QStringList out;
  if (!available()) return out;
  const QTimeZone zone = AppClock::zone();
  const auto window = L::timelineWindow(peekDay_, now_.value_or(wallNow()), kHoursEachSide, zone);
  if (!window) return out;
  const QLocale locale;
  // One label per column, the end hour left out: 3 to 24 gives the 21 labels from 3 to 23.
  for (int hour = window->startHour; hour < window->endHour; ++hour) out << L::hourLabel(hour, locale);
  return out;
}

double MailTodoBar::nowFractionValue() const {
  if (!available()) return -1;
  const QTimeZone zone = AppClock::zone();
  const Instant now = now_.value_or(wallNow());
  const auto window = L::timelineWindow(peekDay_, now, kHoursEachSide, zone);
  if (!window) return -1;
  return L::nowFraction(peekDay_, now, *window, zone).value_or(-1);
}

std::vector<ReminderTask> MailTodoBar::openTasks() const {
  if (!available()) return {};
  // The accounts in the unified folders, open tasks due within 60 days or undated, no list filter.
  AppModel& model = calendar_->appModel();
  AccountState& accounts = *model.accounts();
  const Instant now = now_.value_or(wallNow());
  const QDateTime nowLocal = AppClock::toDateTime(now, AppClock::zone());
  // Sixty calendar days on, at the same local time, so a clock change in between does not shift
  // the limit by an hour.
  const Instant horizon = now + std::chrono::milliseconds(nowLocal.msecsTo(nowLocal.addDays(60)));
  std::vector<ReminderTask> tasks;
  for (const auto& a : accounts.accounts()) {
    // The unified folders' whole test: left out, hidden by its work hours or out of office, or
    // shown anyway.
    if (!model.isAccountIncludedInUnifiedFolders(a.id)) continue;
    const auto it = reminders_->reminderTasksByAccount().find(a.id);
    if (it == reminders_->reminderTasksByAccount().end()) continue;
    // There is no lower limit, so overdue tasks stay in. Completed ones pass as well and are taken
    // out by sortedIncompleteTasks().
    for (const auto& t : it->second)
      if (t.completedAt || !t.dueDate || *t.dueDate <= horizon) tasks.push_back(t);
  }
  return L::sortedIncompleteTasks(std::move(tasks));
}

QVariantList MailTodoBar::tasks() const {
  QVariantList out;
  const QTimeZone zone = AppClock::zone();
  const QLocale locale;
  // The list is empty without models, so colourOf(), which does not test for them, is not reached
  // then.
  for (const auto& t : openTasks()) {
    const std::string key = t.id.storageKey();
    // The focused task is highlighted even outside the selection, as after a Ctrl click that took
    // it out.
    out << QVariantMap{
        {QStringLiteral("key"), QString::fromStdString(key)},
        {QStringLiteral("title"), QString::fromStdString(t.title)},
        {QStringLiteral("dueText"), t.dueDate ? locale.toString(local(*t.dueDate, zone), QLocale::ShortFormat) : QString()},
        {QStringLiteral("color"), colourOf(t.accountId)},
        {QStringLiteral("highlighted"), (focused_ && *focused_ == key) || selected_.count(key) != 0}};
  }
  return out;
}

QString MailTodoBar::listFilter() const {
  if (!available() || !reminders_->remindersListFilter()) return {};
  return QString::fromStdString(*reminders_->remindersListFilter());
}

void MailTodoBar::setListFilter(const QString& listId) {
  if (available()) reminders_->setRemindersListFilter(listId.isEmpty() ? std::nullopt : std::optional(listId.toStdString()));
}

QVariantList MailTodoBar::listChoices() const {
  QVariantList out{QVariantMap{{QStringLiteral("value"), QString()}, {QStringLiteral("title"), QStringLiteral("All lists")}}};
  if (!available()) return out;
  // Lists belong to one account, so with none or several chosen there is only "All lists" to
  // offer.
  const auto& chosen = reminders_->remindersSelectedAccountIds();
  if (chosen.size() != 1) return out;
  const auto it = reminders_->taskListsByAccount().find(*chosen.begin());
  if (it == reminders_->taskListsByAccount().end()) return out;
  for (const auto& id : it->second) {
    const QString text = QString::fromStdString(id);
    out << QVariantMap{{QStringLiteral("value"), text}, {QStringLiteral("title"), shortListLabel(text)}};
  }
  return out;
}

void MailTodoBar::setStoredTaskWidth(double width) {
  width = std::max(width, 0.0);
  // Tested after the cut to 0, so dragging on below the edge writes no preference and sends no
  // signal.
  if (width == taskWidth_) return;
  taskWidth_ = width;
  // Stored as asked for, even when wider than the band. A stored 400 shows as 286 in a band of 300
  // and comes back in full once there is room.
  if (available()) calendar_->appModel().preferences().setValue(kTaskWidthKey, width);
  emit sizesChanged();
}

void MailTodoBar::toggleStrip() { setStripHeight(stripHeight_ > 0 ? 0 : openStripHeight_); }

void MailTodoBar::setStripHeight(double height) {
  height = std::max(height, 0.0);
  if (height == stripHeight_) return;
  // Only a height above 0 is remembered. Closing from 300 stores 300 here, and the next toggle
  // opens at 300 again.
  if (stripHeight_ > 0) openStripHeight_ = stripHeight_;
  stripHeight_ = height;
  if (available()) calendar_->appModel().preferences().setValue(kStripHeightKey, height);
  emit sizesChanged();
}

double MailTodoBar::calendarWidth(double totalWidth) const { return L::columnWidths(totalWidth, taskWidth_).calendar; }
double MailTodoBar::taskWidth(double totalWidth) const { return L::columnWidths(totalWidth, taskWidth_).tasks; }

void MailTodoBar::stepDays(int days) {
  if (available()) calendar_->mailPeekCalendarStepDays(days);
}
void MailTodoBar::goToToday() {
  if (available()) calendar_->mailPeekCalendarGoToToday();
}
void MailTodoBar::openCalendar() {
  if (available()) calendar_->appModel().shell()->setSelectedSection(AppSection::calendar);
}
void MailTodoBar::openReminders() {
  if (available()) calendar_->appModel().shell()->setSelectedSection(AppSection::reminders);
}

// The main window presents the editor over whatever section shows: the mail stays in view.
void MailTodoBar::newReminder() {
  if (!hasAccounts()) return;
  calendar_->appModel().commands()->presentNewReminderEditor();
}

void MailTodoBar::openEvent(const QString& key) {
  if (!available()) return;
  // Only the day on show is searched; a key from lists since replaced finds nothing and opens
  // nothing.
  for (const auto* list : {&peek_.allDay, &peek_.timed})
    for (const auto& e : *list)
      if (QString::fromStdString(e.id.storageKey()) == key)
        return calendar_->appModel().requests()->setCalendarEventEditor(CalendarEventEditorDraft{e});
}

void MailTodoBar::newMeeting() {
  if (!available()) return;
  AccountState& accounts = *calendar_->appModel().accounts();
  // Default, then calendar, then mail account, the first that is set. With none set the text stays
  // empty and is passed on so.
  QString account = accounts.defaultAccountIdText();
  if (account.isEmpty()) account = accounts.calendarSelectedAccountIdText();
  if (account.isEmpty()) account = accounts.selectedAccountIdText();
  const QTimeZone zone = AppClock::zone();
  const QDateTime start(local(calendar_->mailPeekCalendarDay(), zone).date(), QTime(10, 0), zone);
  calendar_->appModel().commands()->openMeetingInviteCompose(start, account);
}

void MailTodoBar::newEvent() {
  if (available() && newEventUnavailableReason().isEmpty()) createForm_->present(false);
}

QString MailTodoBar::newEventUnavailableReason() const {
  // Empty without models too, which is why newEvent() tests available() besides this.
  return available() ? calendar_->newEventUnavailableReason() : QString();
}

QVariantMap MailTodoBar::blockPlacement(const QString& key, double totalWidth, double trackHeight) const {
  if (!available()) return {};
  const QTimeZone zone = AppClock::zone();
  const auto window = L::timelineWindow(peekDay_, now_.value_or(wallNow()), kHoursEachSide, zone);
  if (!window) return {};
  const auto grid = L::hourGrid(peekDay_, *window, zone);
  if (!grid) return {};
  for (const auto& lane : peek_.lanes) {
    if (QString::fromStdString(lane.event.id.storageKey()) != key) continue;
    // Placed against the grid and not the window, the same span timedBlocks() uses, so both agree
    // with the hour lines.
    const auto p = MailBarEventGeometry::timedBlockPlacement(lane.event.start, lane.event.end, grid->start, grid->end,
                                                             totalWidth, trackHeight, lane.lane, lane.totalLanes);
    if (!p) return {};
    return QVariantMap{{QStringLiteral("x"), p->x},
                       {QStringLiteral("y"), p->y},
                       {QStringLiteral("width"), p->width},
                       {QStringLiteral("height"), p->height},
                       {QStringLiteral("titleLines"), p->titleLines}};
  }
  return {};
}

std::optional<ReminderTask> MailTodoBar::taskFor(const QString& key) const {
  // Searches what is open now, since a view may still hold the key of a task that has gone. The
  // answer is a copy, which stays valid while the model changes its list.
  for (const auto& t : openTasks())
    if (QString::fromStdString(t.id.storageKey()) == key) return t;
  return std::nullopt;
}

void MailTodoBar::editTask(const QString& key) {
  auto task = taskFor(key);
  if (!task) return;
  focused_ = key.toStdString();
  selected_ = {*focused_};
  // Sent before the editor opens, so the row is already highlighted.
  emit tasksChanged();
  reminders_->presentEditReminderEditor(*task);
}

void MailTodoBar::clickTask(const QString& key, int modifiers) {
  // The keys in the order shown, which is what a Shift range runs over.
  std::vector<std::string> ids;
  for (const auto& t : openTasks()) ids.push_back(t.id.storageKey());
  const std::string k = key.toStdString();
  const auto at = std::find(ids.begin(), ids.end(), k);
  if (modifiers & Qt::ShiftModifier) {
    if (at == ids.end()) return;
    const std::string anchor = focused_.value_or(k);
    const auto from = std::find(ids.begin(), ids.end(), anchor);
    // The anchor may have left the list; the click then selects just its own task.
    if (from == ids.end()) {
      selected_ = {k};
    } else {
      selected_.clear();
      // Both ends count and either may come first: with A, B, C, D and the focus on D, Shift on B
      // selects B, C and D. Both were found, so the loop does not pass the end of ids.
      for (auto it = std::min(from, at); it <= std::max(from, at); ++it) selected_.insert(*it);
    }
    // The focus moves to the clicked task, so the next Shift click measures from here and not from
    // the first anchor.
    focused_ = k;
  } else if (modifiers & Qt::ControlModifier) {
    // erase() returns how many it removed; 0 means the task was not selected, so it is added.
    if (!selected_.erase(k)) selected_.insert(k);
    focused_ = k;
  } else if (selected_.size() == 1 && selected_.count(k) && focused_ == k) {
    // Reached when the task is already the only one selected and has the focus. editTask() sends
    // tasksChanged itself, hence the return.
    editTask(key);
    return;
  } else {
    focused_ = k;
    selected_ = {k};
  }
  emit tasksChanged();
}

void MailTodoBar::completeTask(const QString& key) {
  auto task = taskFor(key);
  if (!task) return;
  // The task becomes the sole selection first. Once it leaves the open tasks, taskListChanged()
  // takes it out of selection and focus again.
  focused_ = key.toStdString();
  selected_ = {*focused_};
  emit tasksChanged();
  reminders_->completeReminderTask(*task);
}

void MailTodoBar::deleteTask(const QString& key) {
  auto task = taskFor(key);
  if (!task) return;
  focused_ = key.toStdString();
  selected_ = {*focused_};
  emit tasksChanged();
  // Works on the copy from taskFor(), so the signal above may change lists without affecting what
  // is deleted.
  reminders_->deleteReminderTask(*task);
}

}  // namespace tovrin_app
