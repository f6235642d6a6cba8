#include "tovrin_app_services/follow_up_reminders.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"

namespace tovrin_app {

MailFollowUpReminderCoordinator::MailFollowUpReminderCoordinator(std::function<Instant()> now, QObject* parent)
    : QObject(parent), deadlines_(std::move(now), this) {}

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
  snoozed_[id.storageKey()] = until;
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
  for (const auto& message : messages) {
    if (hooks_ && hooks_->isMuted && hooks_->isMuted(message.accountId, now)) continue;
    if (!message.followUpAt || *message.followUpAt <= now) continue;
    const Instant followUp = *message.followUpAt;
    // The store keeps whole seconds: a snoozed date reads back up to a second earlier.
    const auto snooze = snoozed_.find(message.id.storageKey());
    const bool wasSnoozed = snooze != snoozed_.end() &&
                            std::abs(std::chrono::duration<double>(followUp - snooze->second).count()) < 1.0;
    const Instant fireAt = wasSnoozed ? followUp : std::max(followUp - lead, now);  // inside the lead window: at once
    const auto key = occurrenceKey(message.id, followUp);
    stillAhead.insert(key);
    if (fired_.contains(key)) continue;
    if (auto old = armed_.find(key); old != armed_.end()) deadlines_.cancel(old->second);
    armed_[key] = deadlines_.schedule(fireAt, [this, key, message, followUp] {
      armed_.erase(key);
      fired_.insert(key);  // also while its stored copy is still being read
      deliverIfNeeded(key, message, followUp);
    });
  }
  // Keys whose date has passed are never armed again: no need to remember them.
  std::erase_if(fired_, [&](const std::string& key) { return !stillAhead.contains(key); });
  std::erase_if(snoozed_, [&](const auto& entry) { return entry.second + std::chrono::seconds(1) <= now; });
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
      if (std::abs(std::chrono::duration<double>(*stored->followUpAt - expected).count()) >= 1.0) return false;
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
