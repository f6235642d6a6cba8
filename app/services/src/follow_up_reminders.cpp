#include "tovrin_app_services/follow_up_reminders.hpp"

#include <QVariantMap>
#include <QtGlobal>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"

namespace tovrin_app {

namespace {

// The store keeps whole seconds: a snoozed date reads back up to a second earlier.
bool sameSecond(Instant a, Instant b) { return std::abs(std::chrono::duration<double>(a - b).count()) < 1.0; }

double unixSecondsOf(Instant t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

Instant instantOfUnixSeconds(double seconds) {
  return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds)));
}

// The key's exact id (no trimming), so the read finds the message the key was made from.
std::optional<MessageID> messageIdOf(const std::string& storageKey) {
  const auto decoded = TovrinStorageKey::decode(1, storageKey);
  if (!decoded) return std::nullopt;
  return MessageID::verbatim(decoded->first, decoded->second[0]);
}

}  // namespace

MailFollowUpReminderCoordinator::MailFollowUpReminderCoordinator(Preferences& preferences, std::function<Instant()> now,
                                                                 QObject* parent)
    : QObject(parent), preferences_(preferences), deadlines_(std::move(now), this) {
  loadSnoozes();
}

void MailFollowUpReminderCoordinator::attach(FollowUpReminderHooks hooks) { hooks_ = std::move(hooks); }

std::string MailFollowUpReminderCoordinator::occurrenceKey(const MessageID& id, Instant followUpAt) {
  const double seconds = std::chrono::duration<double>(followUpAt.time_since_epoch()).count();
  char buffer[400];  // the widest double in fixed notation fits
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string number(buffer, done.ptr);
  if (number.find('.') == std::string::npos) number += ".0";
  return id.storageKey() + "|" + number;
}

void MailFollowUpReminderCoordinator::snoozedUntil(const MessageID& id, Instant until) {
  snoozed_[id.storageKey()] = Snooze{until};
  persistSnoozes();
}

std::map<std::string, Instant> MailFollowUpReminderCoordinator::snoozedDates() const {
  std::map<std::string, Instant> out;
  for (const auto& [key, snooze] : snoozed_) out.emplace(key, snooze.until);
  return out;
}

void MailFollowUpReminderCoordinator::reviewSnoozes(const std::vector<Message>& messages, Instant now) {
  bool changed = false;
  // A message in two folders is listed once per folder, and one list may still hold the date from
  // before the snooze: one copy showing the snoozed date is enough, whatever the order.
  std::set<std::string> listed, showing;
  for (const auto& message : messages) {
    const auto key = message.id.storageKey();
    const auto it = snoozed_.find(key);
    if (it == snoozed_.end()) continue;
    listed.insert(key);
    if (message.followUpAt && sameSecond(*message.followUpAt, it->second.until)) showing.insert(key);
  }
  for (const auto& key : listed) {
    auto& snooze = snoozed_.at(key);
    if (showing.contains(key)) {
      snooze.seen = true;
    } else if (snooze.seen) {
      snoozed_.erase(key);
      changed = true;
    }
  }
  changed |= std::erase_if(snoozed_,
                           [&](const auto& entry) { return entry.second.until + std::chrono::seconds(1) <= now; }) > 0;
  if (changed) persistSnoozes();
  // Not in the list: cleared, gone, or in a folder not loaded; the store tells.
  std::vector<std::string> unlisted;
  for (const auto& [key, snooze] : snoozed_)
    if (snooze.seen && !snooze.checking && !listed.contains(key)) unlisted.push_back(key);
  for (const auto& key : unlisted) checkStoredSnooze(key);
}

void MailFollowUpReminderCoordinator::checkStoredSnooze(const std::string& storageKey) {
  if (!hooks_ || !hooks_->loadMessage) return;
  const auto id = messageIdOf(storageKey);
  if (!id) return;  // kept until its date passes
  auto& snooze = snoozed_.at(storageKey);
  snooze.checking = true;
  const Instant until = snooze.until;
  futures::whenSettled(this, hooks_->loadMessage(*id), [this, storageKey, until](QFuture<std::optional<Message>> done) {
    const auto it = snoozed_.find(storageKey);
    // Snoozed again (or dropped) while the read was out: that answer is about another mark.
    if (it == snoozed_.end() || it->second.until != until) return;
    it->second.checking = false;
    // A failed read says nothing about the message: the mark stays and the next review asks again.
    if (futures::failureOf(done) || done.resultCount() == 0) return;
    const std::optional<Message> stored = done.result();
    if (stored && stored->followUpAt && sameSecond(*stored->followUpAt, until)) return;
    snoozed_.erase(it);
    persistSnoozes();
  });
}

void MailFollowUpReminderCoordinator::loadSnoozes() {
  const QVariant stored = preferences_.value(QString::fromLatin1(kSnoozedKey));
  if (!stored.isValid()) return;
  const auto unreadable = [this] {
    // Left as it is: a snooze made in this run lives in memory only.
    snoozed_.clear();
    storedSnoozesUnreadable_ = true;
    qWarning("follow-up reminders: the stored snoozed dates could not be read; they are kept as they are");
  };
  if (stored.typeId() != QMetaType::QVariantMap) return unreadable();
  const QVariantMap map = stored.toMap();
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    const auto type = it.value().typeId();
    if (type != QMetaType::Double && type != QMetaType::LongLong && type != QMetaType::Int) return unreadable();
    const double seconds = it.value().toDouble();
    if (!std::isfinite(seconds)) return unreadable();
    // From an earlier run: its write has reached the store or failed, so the date listed decides.
    snoozed_[it.key().toStdString()] = Snooze{instantOfUnixSeconds(seconds), true};
  }
}

void MailFollowUpReminderCoordinator::persistSnoozes() {
  if (storedSnoozesUnreadable_) return;
  const auto key = QString::fromLatin1(kSnoozedKey);
  if (snoozed_.empty()) {
    if (!preferences_.contains(key)) return;
    preferences_.remove(key);
  } else {
    QVariantMap map;
    for (const auto& [storageKey, snooze] : snoozed_)
      map.insert(QString::fromStdString(storageKey), unixSecondsOf(snooze.until));
    preferences_.setValue(key, map);
  }
  preferences_.sync();
}

void MailFollowUpReminderCoordinator::reschedule(const std::vector<Message>& messages) {
  // A sleep the wake signal has not reported yet: what fell due goes out before it is replaced.
  deadlines_.recheck();
  for (const auto& [key, id] : armed_) deadlines_.cancel(id);
  armed_.clear();
  const Instant now = deadlines_.now();
  std::set<std::string> stillAhead;
  const int minutes = hooks_ && hooks_->leadMinutes ? hooks_->leadMinutes()
                                                    : MeetingReminderUserSettings::minutesBeforeTimedEvent();
  const auto lead = std::chrono::minutes(std::clamp(minutes, 0, 1440));
  reviewSnoozes(messages, now);
  for (const auto& message : messages) {
    if (hooks_ && hooks_->isMuted && hooks_->isMuted(message.accountId, now)) continue;
    if (!message.followUpAt || *message.followUpAt <= now) continue;
    const Instant followUp = *message.followUpAt;
    const auto snooze = snoozed_.find(message.id.storageKey());
    const bool wasSnoozed = snooze != snoozed_.end() && sameSecond(followUp, snooze->second.until);
    const Instant fireAt = wasSnoozed ? followUp : std::max(followUp - lead, now);  // inside the lead window: at once
    const auto key = occurrenceKey(message.id, followUp);
    stillAhead.insert(key);
    if (fired_.contains(key)) continue;
    if (auto old = armed_.find(key); old != armed_.end()) deadlines_.cancel(old->second);
    armed_[key] = deadlines_.schedule(fireAt, [this, key, message, followUp, wasSnoozed] {
      armed_.erase(key);
      fired_.insert(key);  // also while its stored copy is still being read
      if (wasSnoozed) {
        const auto snooze = snoozed_.find(message.id.storageKey());
        if (snooze != snoozed_.end() && sameSecond(followUp, snooze->second.until)) {
          snoozed_.erase(snooze);
          persistSnoozes();
        }
      }
      deliverIfNeeded(key, message, followUp);
    });
  }
  // Keys whose date has passed are never armed again: no need to remember them.
  std::erase_if(fired_, [&](const std::string& key) { return !stillAhead.contains(key); });
}

void MailFollowUpReminderCoordinator::deliverIfNeeded(const std::string& key, const Message& armedCopy,
                                                      Instant expected) {
  if (!hooks_ || !hooks_->loadMessage) {
    fired_.erase(key);
    return;
  }
  futures::then(this, hooks_->loadMessage(armedCopy.id), [this, key, expected](QFuture<std::optional<Message>> done) {
    std::optional<Message> stored;
    try {
      if (done.resultCount() > 0) stored = done.result();
    } catch (...) {
    }
    // Shown or not: only a shown key stays fired, so a later reschedule may arm the others again.
    const bool show = [&] {
      if (!stored || !stored->followUpAt) return false;  // a failed read drops this reminder
      // Moved or cleared since the reminder was armed: the next reschedule arms the new date.
      if (!sameSecond(*stored->followUpAt, expected)) return false;
      return !(hooks_->isMuted && hooks_->isMuted(stored->accountId, deadlines_.now()));
    }();
    if (!show) {
      fired_.erase(key);
      return;
    }
    if (hooks_->present) hooks_->present(*stored, key, expected);
  });
}

}  // namespace tovrin_app
