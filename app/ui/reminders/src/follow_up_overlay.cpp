/*
 * Turns the alerts pending in a MailFollowUps queue into display rows, and passes show, snooze and
 * dismiss back to it by occurrence key. No rows are kept here: each read asks the queue again and
 * builds fresh ones through entryOf. The queue's change signal runs queueChanged, which is how the
 * shared base learns of new alerts. The queue is not owned, and without one the reads come back
 * empty and the operations do nothing.
 */
#include "tovrin_app_ui_reminders/follow_up_overlay.hpp"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

#include "tovrin_app_mail/mail_follow_ups.hpp"
#include "tovrin_app_platform/app_clock.hpp"

namespace tovrin_app {

namespace {

MailFollowUps* gFollowUps = nullptr;

QDateTime localTime(Instant t) { return AppClock::toDateTime(t, AppClock::zone()); }

ReminderQueueOverlay::Entry entryOf(const MailFollowUpReminderAlert& a) {
  const QString subject = QString::fromStdString(a.message.subject);
  // Filled by position, so the order must match Entry's fields; two swapped strings would still
  // compile. The subject serves as both title and rawTitle, and the empty strings are notes,
  // location and organizer.
  return {a.occurrenceKey,
          subject,
          subject,
          MailFollowUpOverlay::senderText(a.message),
          QString(),
          MailFollowUpOverlay::shortTime(a.message),
          MailFollowUpOverlay::longTime(a.message),
          QString(),
          QString()};
}

}  // namespace

void MailFollowUpOverlay::setSharedFollowUps(MailFollowUps* followUps) { gFollowUps = followUps; }
MailFollowUps* MailFollowUpOverlay::sharedFollowUps() { return gFollowUps; }

// Reads the shared pointer once, at construction; a later setSharedFollowUps does not reach
// overlays already made.
MailFollowUpOverlay::MailFollowUpOverlay(QObject* parent) : MailFollowUpOverlay(gFollowUps, parent) {}

MailFollowUpOverlay::MailFollowUpOverlay(MailFollowUps* followUps, QObject* parent)
    : ReminderQueueOverlay(parent), followUps_(followUps) {
  if (followUps_) connect(followUps_, &MailFollowUps::mailFollowUpsChanged, this, &MailFollowUpOverlay::queueChanged);
  // Takes in alerts queued before the connection existed, which no signal will announce.
  queueChanged();
}

QString MailFollowUpOverlay::senderText(const Message& message) {
  if (message.from.name && !message.from.name->empty()) return QString::fromStdString(*message.from.name);
  return QString::fromStdString(message.from.email);
}

QString MailFollowUpOverlay::shortTime(const Message& message) {
  if (!message.followUpAt) return {};
  const QDateTime at = localTime(*message.followUpAt);
  // Day, month, year order is fixed; the month's name and the time follow the locale, as in "5 Mar
  // 2025 14:30".
  return QLocale().toString(at.date(), QStringLiteral("d MMM yyyy")) + QLatin1Char(' ') +
         QLocale().toString(at.time(), QLocale::ShortFormat);
}

QString MailFollowUpOverlay::longTime(const Message& message) {
  if (!message.followUpAt) return {};
  const QDateTime at = localTime(*message.followUpAt);
  return QLocale().toString(at.date(), QLocale::LongFormat) + QLatin1Char(' ') +
         QLocale().toString(at.time(), QLocale::ShortFormat);
}

std::vector<ReminderQueueOverlay::Entry> MailFollowUpOverlay::modelOrder() const {
  std::vector<Entry> out;
  if (followUps_)
    for (const auto& a : followUps_->pendingMailFollowUps()) out.push_back(entryOf(a));
  return out;
}

// By follow-up time, earliest first, one without a time before all; ties keep the model's order.
std::vector<ReminderQueueOverlay::Entry> MailFollowUpOverlay::displayOrder() const {
  if (!followUps_) return {};
  // A copy, so sorting leaves the queue's own order alone.
  auto queue = followUps_->pendingMailFollowUps();
  std::stable_sort(queue.begin(), queue.end(), [](const MailFollowUpReminderAlert& a, const MailFollowUpReminderAlert& b) {
    // Two alerts without a time compare as equal, and neither is dereferenced below. Times 10:00,
    // none, 9:00 become none, 9:00, 10:00.
    if (!a.message.followUpAt || !b.message.followUpAt) return !a.message.followUpAt && b.message.followUpAt;
    return *a.message.followUpAt < *b.message.followUpAt;
  });
  std::vector<Entry> out;
  for (const auto& a : queue) out.push_back(entryOf(a));
  return out;
}

std::optional<ReminderQueueOverlay::Entry> MailFollowUpOverlay::shown() const {
  if (!followUps_) return std::nullopt;
  // A chosen alert wins; otherwise the first in the model's order is shown, which need not be the
  // earliest.
  if (const auto& modal = followUps_->mailFollowUpModal()) return entryOf(*modal);
  const auto& pending = followUps_->pendingMailFollowUps();
  if (pending.empty()) return std::nullopt;
  return entryOf(pending.front());
}

void MailFollowUpOverlay::show(const std::string& key) {
  if (!followUps_) return;
  // A key no longer pending leaves the shown alert unchanged.
  for (const auto& a : followUps_->pendingMailFollowUps())
    if (a.occurrenceKey == key) return followUps_->setMailFollowUpModal(a);
}
void MailFollowUpOverlay::snoozeOne(const std::string& key, int minutes) {
  if (followUps_) followUps_->snoozeMailFollowUpReminder(key, minutes);
}
void MailFollowUpOverlay::dismissOne(const std::string& key) {
  if (followUps_) followUps_->dismissMailFollowUpReminder(key);
}
void MailFollowUpOverlay::snoozeMany(const std::vector<std::string>& keys, int minutes) {
  if (followUps_) followUps_->snoozeMailFollowUpReminders(keys, minutes);
}
void MailFollowUpOverlay::dismissMany(const std::vector<std::string>& keys) {
  if (followUps_) followUps_->dismissMailFollowUpReminders(keys);
}

}  // namespace tovrin_app
