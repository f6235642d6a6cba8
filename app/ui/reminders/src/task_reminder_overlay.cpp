// Due task reminders: the strip's shown task and the centre window's ticked rows.
#include "tovrin_app_ui_reminders/task_reminder_overlay.hpp"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

#include "tovrin_app_calendar/reminder_model.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"
#include "tovrin_app_ui_reminders/reminders_screen.hpp"

namespace tovrin_app {

namespace {

QString keyOf(const ReminderTask& t) { return QString::fromStdString(t.id.storageKey()); }

Instant wallNow() { return std::chrono::time_point_cast<Instant::duration>(std::chrono::system_clock::now()); }

// "in 5 minutes", "2 hours ago": the largest whole unit.
QString relative(Instant due, Instant now) {
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(due - now).count();
  const qint64 magnitude = seconds < 0 ? -seconds : seconds;
  struct Unit {
    qint64 seconds;
    const char* name;
  };
  static const Unit units[] = {{86400 * 7, "week"}, {86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
  for (const auto& u : units) {
    if (magnitude < u.seconds && u.seconds != 1) continue;
    const qint64 n = magnitude / u.seconds;
    const QString amount = QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(u.name)).arg(n == 1 ? "" : "s");
    return seconds < 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
  }
  return QStringLiteral("now");
}

}  // namespace

TaskReminderOverlay::TaskReminderOverlay(QObject* parent)
    : TaskReminderOverlay(RemindersScreen::sharedReminderModel(), parent) {}

TaskReminderOverlay::TaskReminderOverlay(ReminderModel* reminders, QObject* parent)
    : QObject(parent), reminders_(reminders) {
  if (reminders_) connect(reminders_, &ReminderModel::taskRemindersChanged, this, &TaskReminderOverlay::queueChanged);
  queueChanged();
}

bool TaskReminderOverlay::showsBanner() const {
  return tovrin_app::showsBanner(MeetingReminderUserSettings::inAppReminderPresentationMode());
}
bool TaskReminderOverlay::showsCenter() const {
  return showsCenterModal(MeetingReminderUserSettings::inAppReminderPresentationMode());
}

std::optional<ReminderTask> TaskReminderOverlay::shownTask() const {
  if (!reminders_) return std::nullopt;
  if (reminders_->taskReminderModal()) return reminders_->taskReminderModal();
  const auto& pending = reminders_->pendingTaskReminders();
  if (pending.empty()) return std::nullopt;
  return pending.front();
}

// Earliest due first; undated last; ties keep the model's order.
std::vector<ReminderTask> TaskReminderOverlay::sortedQueue() const {
  if (!reminders_) return {};
  auto queue = reminders_->pendingTaskReminders();
  std::stable_sort(queue.begin(), queue.end(), [](const ReminderTask& a, const ReminderTask& b) {
    if (a.dueDate && b.dueDate) return *a.dueDate < *b.dueDate;
    return a.dueDate.has_value() && !b.dueDate.has_value();
  });
  return queue;
}

QString TaskReminderOverlay::displayTitle(const ReminderTask& task) {
  const QString title = QString::fromStdString(task.title);
  return title.trimmed().isEmpty() ? QStringLiteral("Task") : title;
}

QString TaskReminderOverlay::subtitle(const ReminderTask& task, Instant now, int leadMinutes) {
  if (!task.dueDate) return QStringLiteral("No due date");
  const QDateTime due = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(task.dueDate->time_since_epoch()).count());
  const QLocale locale;
  return QStringLiteral("Due ") + locale.toString(due.date(), QStringLiteral("d MMM yyyy")) + QLatin1Char(' ') +
         locale.toString(due.time(), QLocale::ShortFormat) + QStringLiteral(" \u00B7 ") + relative(*task.dueDate, now) +
         QStringLiteral(" \u00B7 alerts ") + QString::number(leadMinutes) + QStringLiteral(" min before");
}

QString TaskReminderOverlay::shownKey() const {
  const auto t = shownTask();
  return t ? keyOf(*t) : QString();
}
QString TaskReminderOverlay::shownTitle() const {
  const auto t = shownTask();
  return t ? displayTitle(*t) : QString();
}
QString TaskReminderOverlay::shownSubtitle() const {
  const auto t = shownTask();
  return t ? subtitle(*t, wallNow(), MeetingReminderUserSettings::minutesBeforeTimedEvent()) : QString();
}
QString TaskReminderOverlay::shownNotes() const {
  const auto t = shownTask();
  return t && t->notes ? QString::fromStdString(*t->notes).trimmed() : QString();
}

int TaskReminderOverlay::othersCount() const {
  return reminders_ ? static_cast<int>(reminders_->pendingTaskReminders().size()) - 1 : -1;
}

QVariantList TaskReminderOverlay::menuEntries() const {
  QVariantList out;
  if (!reminders_) return out;
  for (const auto& t : reminders_->pendingTaskReminders())
    out << QVariantMap{{QStringLiteral("key"), keyOf(t)}, {QStringLiteral("title"), QString::fromStdString(t.title)}};
  return out;
}

QVariantList TaskReminderOverlay::queue() const {
  QVariantList out;
  const Instant now = wallNow();
  const int lead = MeetingReminderUserSettings::minutesBeforeTimedEvent();
  for (const auto& t : sortedQueue())
    out << QVariantMap{{QStringLiteral("key"), keyOf(t)},
                       {QStringLiteral("title"), displayTitle(t)},
                       {QStringLiteral("subtitle"), subtitle(t, now, lead)},
                       {QStringLiteral("selected"), selection_.count(t.id.storageKey()) != 0}};
  return out;
}

// While the list shows (two or more queued), a change in the set of queued tasks keeps what is
// still queued ticked, and ticks them all when that leaves nothing ticked.
void TaskReminderOverlay::queueChanged() {
  std::vector<std::string> keys;
  for (const auto& t : sortedQueue()) keys.push_back(t.id.storageKey());
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  std::string signature;
  for (const auto& k : sorted) signature += k + '\x1e';
  if (signature != signature_ && keys.size() >= 2) {
    signature_ = signature;
    std::set<std::string> kept;
    for (const auto& k : keys)
      if (selection_.count(k)) kept.insert(k);
    if (kept.empty()) kept.insert(keys.begin(), keys.end());
    selection_ = kept;
  }
  emit changed();
}

std::optional<ReminderTask> TaskReminderOverlay::queued(const QString& key) const {
  if (!reminders_) return std::nullopt;
  if (const auto& modal = reminders_->taskReminderModal(); modal && keyOf(*modal) == key) return modal;
  for (const auto& t : reminders_->pendingTaskReminders())
    if (keyOf(t) == key) return t;
  return std::nullopt;
}

void TaskReminderOverlay::showTask(const QString& key) {
  if (auto t = queued(key)) reminders_->setTaskReminderModal(*t);
}
void TaskReminderOverlay::snooze(const QString& key, int minutes) {
  if (auto t = queued(key)) reminders_->snoozeTaskReminder(*t, minutes);
}
void TaskReminderOverlay::dismiss(const QString& key) {
  if (auto t = queued(key)) reminders_->dismissTaskReminder(*t);
}

void TaskReminderOverlay::toggle(const QString& key) {
  const std::string k = key.toStdString();
  if (!selection_.erase(k)) selection_.insert(k);
  emit changed();
}
void TaskReminderOverlay::selectAll() {
  for (const auto& t : sortedQueue()) selection_.insert(t.id.storageKey());
  emit changed();
}
void TaskReminderOverlay::deselectAll() {
  selection_.clear();
  emit changed();
}

std::vector<ReminderTaskID> TaskReminderOverlay::selectedIds() const {
  std::vector<ReminderTaskID> ids;
  for (const auto& t : sortedQueue())
    if (selection_.count(t.id.storageKey())) ids.push_back(t.id);
  return ids;
}

void TaskReminderOverlay::snoozeSelected(int minutes) {
  if (reminders_ && !selection_.empty()) reminders_->snoozeTaskReminders(selectedIds(), minutes);
}
void TaskReminderOverlay::dismissSelected() {
  if (reminders_ && !selection_.empty()) reminders_->dismissTaskReminders(selectedIds());
}
void TaskReminderOverlay::dismissAll() {
  if (!reminders_) return;
  std::vector<ReminderTaskID> ids;
  for (const auto& t : sortedQueue()) ids.push_back(t.id);
  reminders_->dismissTaskReminders(ids);
}

}  // namespace tovrin_app
