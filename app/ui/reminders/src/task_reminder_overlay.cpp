// Due reminders: the strip's shown alert and the centre window's ticked rows, for tasks and meetings.
#include "tovrin_app_ui_reminders/task_reminder_overlay.hpp"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_calendar/reminder_model.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"
#include "tovrin_app_ui_reminders/reminders_screen.hpp"

namespace tovrin_app {

namespace {

Instant wallNow() { return AppClock::now(); }

// Uses the application's one clock and zone, so times here agree with those in the reminder list.
QDateTime localTime(Instant t) { return AppClock::toDateTime(t, AppClock::zone()); }

QString mediumDate(const QDate& date) { return QLocale().toString(date, QStringLiteral("d MMM yyyy")); }

}  // namespace

// ---------------------------------------------------------------- shared

QString ReminderQueueOverlay::relativeText(Instant when, Instant now) {
  // The sign says past or future and the magnitude picks the unit. For 5400 seconds, week and day
  // are too large, hour fits, and 5400 / 3600 gives 1: "in 1 hour". For -7200 the result is "2
  // hours ago". The rest is dropped, not rounded, so 10 days reads "in 1 week".
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(when - now).count();
  const qint64 magnitude = seconds < 0 ? -seconds : seconds;
  struct Unit {
    qint64 seconds;
    const char* name;
  };
  // Must run from the largest unit to the smallest, because the loop stops at the first that fits.
  // With minutes first, two days would be shown as 2880 minutes.
  static const Unit units[] = {{86400 * 7, "week"}, {86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
  for (const auto& u : units) {
    if (magnitude < u.seconds && u.seconds != 1) continue;
    const qint64 n = magnitude / u.seconds;
    const QString amount = QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(u.name)).arg(n == 1 ? "" : "s");
    return seconds < 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
  }
  return QStringLiteral("now");
}

ReminderQueueOverlay::ReminderQueueOverlay(QObject* parent) : QObject(parent) {
  connect(&MeetingReminderUserSettings::presentationModeChanges(), &ReminderPresentationChanges::changed, this, [this] {
    if (showsCenter()) return queueChanged();
    // A centre window shown again starts with nothing ticked.
    selection_.clear();
    // Without this, the same alerts still queued when the centre window returns would match the
    // old signature and be passed over. Cleared, the next queueChanged() with two or more alerts
    // takes them as a new set and, as no ticks are left, ticks them all.
    signature_.clear();
    emit changed();
  });
}

bool ReminderQueueOverlay::showsBanner() const {
  // The namespace is written out because the member function of the same name hides the free
  // function here.
  return tovrin_app::showsBanner(MeetingReminderUserSettings::inAppReminderPresentationMode());
}
bool ReminderQueueOverlay::showsCenter() const {
  return showsCenterModal(MeetingReminderUserSettings::inAppReminderPresentationMode());
}

// This and the following getters ask shown() afresh on each call and keep no copy, so they follow
// the model. Each gives an empty string when no alert is shown.
QString ReminderQueueOverlay::shownKey() const {
  const auto e = shown();
  return e ? QString::fromStdString(e->key) : QString();
}
QString ReminderQueueOverlay::shownTitle() const {
  const auto e = shown();
  return e ? e->title : QString();
}
QString ReminderQueueOverlay::shownSubtitle() const {
  const auto e = shown();
  return e ? e->subtitle : QString();
}
QString ReminderQueueOverlay::shownNotes() const {
  const auto e = shown();
  return e ? e->notes : QString();
}
QString ReminderQueueOverlay::shownDetail() const {
  const auto e = shown();
  return e ? e->detail : QString();
}
QString ReminderQueueOverlay::shownLongDetail() const {
  const auto e = shown();
  return e ? e->longDetail : QString();
}

// The menu follows the model's own order and uses the raw title, which can be blank where queue()
// shows a substitute.
QVariantList ReminderQueueOverlay::menuEntries() const {
  QVariantList out;
  for (const auto& e : modelOrder())
    out << QVariantMap{{QStringLiteral("key"), QString::fromStdString(e.key)}, {QStringLiteral("title"), e.rawTitle}};
  return out;
}

// The centre window's rows, in display order. The ticked state is added from selection_ here,
// which is why each change of a tick has to send changed().
QVariantList ReminderQueueOverlay::queue() const {
  QVariantList out;
  for (const auto& e : displayOrder())
    out << QVariantMap{{QStringLiteral("key"), QString::fromStdString(e.key)},
                       {QStringLiteral("title"), e.title},
                       {QStringLiteral("subtitle"), e.subtitle},
                       {QStringLiteral("detail"), e.detail},
                       {QStringLiteral("longDetail"), e.longDetail},
                       {QStringLiteral("location"), e.location},
                       {QStringLiteral("organizer"), e.organizer},
                       {QStringLiteral("selected"), selection_.count(e.key) != 0}};
  return out;
}

// While the list shows (two or more queued), a change in the set of queued alerts keeps what is
// still queued ticked, and ticks them all when that leaves nothing ticked.
void ReminderQueueOverlay::queueChanged() {
  std::vector<std::string> keys;
  for (const auto& e : displayOrder()) keys.push_back(e.key);
  // Sorted so that the signature depends on which alerts are queued and not on their order; a
  // moved due time does not disturb the ticks.
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  std::string signature;
  // The separator after each key keeps different sets apart: "ab", "c" and "a", "bc" would
  // otherwise join to the same text.
  for (const auto& k : sorted) signature += k + '\x1e';
  // With A and B queued and A ticked, the arrival of C keeps A ticked and leaves C unticked. If A
  // then goes, nothing ticked remains, so B and C are both ticked. With fewer than two alerts the
  // ticks and signature stay as they were.
  if (signature != signature_ && keys.size() >= 2 && showsCenter()) {
    signature_ = signature;
    std::set<std::string> kept;
    for (const auto& k : keys)
      if (selection_.count(k)) kept.insert(k);
    if (kept.empty()) kept.insert(keys.begin(), keys.end());
    selection_ = kept;
  }
  // Sent even when the set is the same, since titles, times or the shown alert may have changed.
  emit changed();
}

void ReminderQueueOverlay::toggle(const QString& key) {
  const std::string k = key.toStdString();
  // erase() returns 0 when the key was not ticked, and the key is then added.
  if (!selection_.erase(k)) selection_.insert(k);
  emit changed();
}
void ReminderQueueOverlay::selectAll() {
  for (const auto& e : displayOrder()) selection_.insert(e.key);
  emit changed();
}
void ReminderQueueOverlay::deselectAll() {
  selection_.clear();
  emit changed();
}

// Goes through the queue rather than selection_, which may still hold keys of alerts that have
// left. Those are never passed on, and the rest come in display order.
std::vector<std::string> ReminderQueueOverlay::selectedKeys() const {
  std::vector<std::string> keys;
  for (const auto& e : displayOrder())
    if (selection_.count(e.key)) keys.push_back(e.key);
  return keys;
}

void ReminderQueueOverlay::snoozeSelected(int minutes) {
  // The keys are collected before the model is called, because snoozing can change the queue and,
  // through queueChanged(), the ticks.
  const auto keys = selectedKeys();
  if (!keys.empty()) snoozeMany(keys, minutes);
}
void ReminderQueueOverlay::dismissSelected() {
  const auto keys = selectedKeys();
  if (!keys.empty()) dismissMany(keys);
}
void ReminderQueueOverlay::dismissAll() {
  // Takes the whole queue whatever is ticked.
  std::vector<std::string> keys;
  for (const auto& e : displayOrder()) keys.push_back(e.key);
  if (!keys.empty()) dismissMany(keys);
}

// ---------------------------------------------------------------- tasks

TaskReminderOverlay::TaskReminderOverlay(QObject* parent)
    : TaskReminderOverlay(RemindersScreen::sharedReminderModel(), parent) {}

TaskReminderOverlay::TaskReminderOverlay(ReminderModel* reminders, QObject* parent)
    : ReminderQueueOverlay(parent), reminders_(reminders) {
  if (reminders_) connect(reminders_, &ReminderModel::taskRemindersChanged, this, &TaskReminderOverlay::queueChanged);
  // Called here and not in the base constructor, where displayOrder() would not yet reach this
  // class's version. It sets the first ticks for alerts that were queued before the overlay
  // existed.
  queueChanged();
}

QString TaskReminderOverlay::displayTitle(const ReminderTask& task) {
  const QString title = QString::fromStdString(task.title);
  // Trimming is for the test alone; a title with text in it is returned with its spaces as stored.
  return title.trimmed().isEmpty() ? QStringLiteral("Task") : title;
}

// The current time and lead time are parameters, so the text depends on what is passed in and on
// the locale and zone. A due time 20 minutes ahead with a lead of 15 ends in "in 20 minutes", then
// "alerts 15 min before".
QString TaskReminderOverlay::subtitle(const ReminderTask& task, Instant now, int leadMinutes) {
  if (!task.dueDate) return QStringLiteral("No due date");
  const QDateTime due = localTime(*task.dueDate);
  return QStringLiteral("Due ") + mediumDate(due.date()) + QLatin1Char(' ') +
         QLocale().toString(due.time(), QLocale::ShortFormat) + QStringLiteral(" \u00B7 ") +
         relativeText(*task.dueDate, now) + QStringLiteral(" \u00B7 alerts ") + QString::number(leadMinutes) +
         QStringLiteral(" min before");
}

ReminderQueueOverlay::Entry TaskReminderOverlay::entry(const ReminderTask& t) const {
  // The values are matched to Entry by position, so a change to the order of its members has to be
  // made here and in meetingEntry() too.
  return {t.id.storageKey(), displayTitle(t), QString::fromStdString(t.title),
          subtitle(t, wallNow(), MeetingReminderUserSettings::minutesBeforeTimedEvent()),
          t.notes ? QString::fromStdString(*t.notes).trimmed() : QString(), QString(), QString(), QString(), QString()};
}

std::vector<ReminderQueueOverlay::Entry> TaskReminderOverlay::modelOrder() const {
  std::vector<Entry> out;
  if (reminders_)
    for (const auto& t : reminders_->pendingTaskReminders()) out.push_back(entry(t));
  return out;
}

// Earliest due first; undated last; ties keep the model's order.
std::vector<ReminderQueueOverlay::Entry> TaskReminderOverlay::displayOrder() const {
  if (!reminders_) return {};
  // A copy, so that sorting for display leaves the model's queue in its own order.
  auto queue = reminders_->pendingTaskReminders();
  std::stable_sort(queue.begin(), queue.end(), [](const ReminderTask& a, const ReminderTask& b) {
    // Two undated tasks compare false both ways and so count as equal, which the sort needs for a
    // consistent order. Tasks due at 15:00, undated and 14:00 come out as 14:00, 15:00, undated.
    if (a.dueDate && b.dueDate) return *a.dueDate < *b.dueDate;
    return a.dueDate.has_value() && !b.dueDate.has_value();
  });
  std::vector<Entry> out;
  for (const auto& t : queue) out.push_back(entry(t));
  return out;
}

// The alert the model has set as modal comes first; failing that, the front of its pending queue.
// That is the model's order, so it need not be the top row of the centre window.
std::optional<ReminderQueueOverlay::Entry> TaskReminderOverlay::shown() const {
  if (!reminders_) return std::nullopt;
  if (reminders_->taskReminderModal()) return entry(*reminders_->taskReminderModal());
  const auto& pending = reminders_->pendingTaskReminders();
  if (pending.empty()) return std::nullopt;
  return entry(pending.front());
}

std::optional<ReminderTask> TaskReminderOverlay::queued(const std::string& key) const {
  if (!reminders_) return std::nullopt;
  // The modal task is looked at as well as the queue, so its buttons still work if it is not among
  // the pending ones.
  if (const auto& modal = reminders_->taskReminderModal(); modal && modal->id.storageKey() == key) return modal;
  for (const auto& t : reminders_->pendingTaskReminders())
    if (t.id.storageKey() == key) return t;
  return std::nullopt;
}

// Keys whose task is no longer queued are skipped, so the result can be shorter than the input, or
// empty.
std::vector<ReminderTaskID> TaskReminderOverlay::idsOf(const std::vector<std::string>& keys) const {
  std::vector<ReminderTaskID> ids;
  for (const auto& k : keys)
    if (auto t = queued(k)) ids.push_back(t->id);
  return ids;
}

void TaskReminderOverlay::show(const std::string& key) {
  // queued() finds nothing without a model, so no separate null test is needed here or in the two
  // methods below.
  if (auto t = queued(key)) reminders_->setTaskReminderModal(*t);
}
void TaskReminderOverlay::snoozeOne(const std::string& key, int minutes) {
  if (auto t = queued(key)) reminders_->snoozeTaskReminder(*t, minutes);
}
void TaskReminderOverlay::dismissOne(const std::string& key) {
  if (auto t = queued(key)) reminders_->dismissTaskReminder(*t);
}
void TaskReminderOverlay::snoozeMany(const std::vector<std::string>& keys, int minutes) {
  if (reminders_) reminders_->snoozeTaskReminders(idsOf(keys), minutes);
}
void TaskReminderOverlay::dismissMany(const std::vector<std::string>& keys) {
  if (reminders_) reminders_->dismissTaskReminders(idsOf(keys));
}

// ---------------------------------------------------------------- meetings

MeetingReminderOverlay::MeetingReminderOverlay(QObject* parent) : ReminderQueueOverlay(parent) {}

QObject* MeetingReminderOverlay::calendarObject() const { return calendar_; }

// An object that is not a CalendarModel casts to null and is treated as no calendar. The old model
// is disconnected before the switch so its signals stop arriving, and queueChanged() then runs at
// once, as the new model's alerts may already be waiting.
void MeetingReminderOverlay::setCalendarObject(QObject* calendar) {
  auto* model = qobject_cast<CalendarModel*>(calendar);
  if (model == calendar_) return;
  if (calendar_) disconnect(calendar_, nullptr, this, nullptr);
  calendar_ = model;
  if (calendar_)
    connect(calendar_, &CalendarModel::meetingRemindersChanged, this, &MeetingReminderOverlay::queueChanged);
  queueChanged();
}

QString MeetingReminderOverlay::timeSubtitle(const CalendarEvent& event, Instant now) {
  const QDateTime start = localTime(event.start);
  // An all-day event has its date without a clock time. The relative part is still counted from
  // event.start.
  const QString when = event.allDay ? QStringLiteral("All day \u00B7 ") + mediumDate(start.date())
                                    : mediumDate(start.date()) + QLatin1Char(' ') +
                                          QLocale().toString(start.time(), QLocale::ShortFormat);
  return when + QStringLiteral(" \u00B7 ") + relativeText(event.start, now);
}

namespace {
ReminderQueueOverlay::Entry meetingEntry(const MeetingReminderAlert& a) {
  const QString title = QString::fromStdString(a.event.title);
  // The title fills both the shown and the raw place; meetings have no substitute for a blank one.
  // Location and organizer start empty and are filled below when the event has them.
  ReminderQueueOverlay::Entry e{a.occurrenceKey, title, title, MeetingReminderOverlay::timeSubtitle(a.event, wallNow()),
                                QString(), QString(), QString(), QString(), QString()};
  if (a.event.location) e.location = QString::fromStdString(*a.event.location);
  if (const auto& organizer = a.event.organizer) {
    const QString name = organizer->name ? QString::fromStdString(*organizer->name).trimmed() : QString();
    // A missing name and one made of spaces are treated alike, and the email address is shown
    // instead.
    e.organizer = QStringLiteral("Organizer: ") + (name.isEmpty() ? QString::fromStdString(organizer->email) : name);
  }
  return e;
}
}  // namespace

std::vector<ReminderQueueOverlay::Entry> MeetingReminderOverlay::modelOrder() const {
  std::vector<Entry> out;
  if (calendar_)
    for (const auto& a : calendar_->pendingMeetingReminders()) out.push_back(meetingEntry(a));
  return out;
}

// By the meeting's start, earliest first; ties keep the model's order.
std::vector<ReminderQueueOverlay::Entry> MeetingReminderOverlay::displayOrder() const {
  if (!calendar_) return {};
  // Sorted as a copy, so the model's pending queue is not reordered.
  auto queue = calendar_->pendingMeetingReminders();
  std::stable_sort(queue.begin(), queue.end(),
                   [](const MeetingReminderAlert& a, const MeetingReminderAlert& b) { return a.event.start < b.event.start; });
  std::vector<Entry> out;
  for (const auto& a : queue) out.push_back(meetingEntry(a));
  return out;
}

std::optional<ReminderQueueOverlay::Entry> MeetingReminderOverlay::shown() const {
  if (!calendar_) return std::nullopt;
  // Same precedence as for tasks: the modal alert, then the front of the pending queue.
  if (const auto& modal = calendar_->meetingReminderModal()) return meetingEntry(*modal);
  const auto& pending = calendar_->pendingMeetingReminders();
  if (pending.empty()) return std::nullopt;
  return meetingEntry(pending.front());
}

void MeetingReminderOverlay::show(const std::string& key) {
  if (!calendar_) return;
  for (const auto& a : calendar_->pendingMeetingReminders())
    if (a.occurrenceKey == key) return calendar_->setMeetingReminderModal(a);
}
void MeetingReminderOverlay::snoozeOne(const std::string& key, int minutes) {
  if (calendar_) calendar_->snoozeMeetingReminder(key, minutes);
}
void MeetingReminderOverlay::dismissOne(const std::string& key) {
  if (calendar_) calendar_->dismissMeetingReminder(key);
}
void MeetingReminderOverlay::snoozeMany(const std::vector<std::string>& keys, int minutes) {
  // The model takes a set here, so repeated keys fall together and the display order is not passed
  // on.
  if (calendar_) calendar_->snoozeMeetingReminders(std::set<std::string>(keys.begin(), keys.end()), minutes);
}
void MeetingReminderOverlay::dismissMany(const std::vector<std::string>& keys) {
  if (calendar_) calendar_->dismissMeetingReminders(std::set<std::string>(keys.begin(), keys.end()));
}

}  // namespace tovrin_app
