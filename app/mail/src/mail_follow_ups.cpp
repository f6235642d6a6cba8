/*
 * Keeps the queue of due follow-up alerts and the one alert shown as modal, and lets the user
 * dismiss or snooze them. Presenting an alert puts it in the queue, sorted by date, and makes it
 * the modal; removing the shown alert brings up the first one left in the queue. Dismissing and
 * snoozing both turn an occurrence key back into a message id and write the new date through a
 * hook. Muted accounts are filtered out before alerts are scheduled or presented.
 */
#include "tovrin_app_mail/mail_follow_ups.hpp"
#include "tovrin_app_platform/app_clock.hpp"

#include <QPromise>
#include <algorithm>
#include <chrono>
#include <memory>

#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

QFuture<void> done() { return QtFuture::makeReadyFuture(); }

// True only for a write that ended with the answer true. A cancelled future holds no result, so
// the count is checked before result() is asked; a failure rethrown there counts as false.
bool answeredTrue(QFuture<bool>& f) {
  try {
    return f.resultCount() > 0 && f.result();
  } catch (...) {
    return false;
  }
}

}  // namespace

MailFollowUps::MailFollowUps(MailFollowUpHooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {}

Instant MailFollowUps::now() const {
  return hooks_.now ? hooks_.now() : AppClock::now();
}

// Asked anew with the current time on each call and never cached. Without the hook no account is
// muted.
bool MailFollowUps::isMuted(const AccountID& id) const { return hooks_.isMuted && hooks_.isMuted(id, now()); }

void MailFollowUps::setMailFollowUpModal(std::optional<MailFollowUpReminderAlert> alert) {
  modal_ = std::move(alert);
  emit mailFollowUpsChanged();
}

void MailFollowUps::refreshMailFollowUpSchedule(const std::vector<Message>& messages) {
  std::vector<Message> kept;
  kept.reserve(messages.size());
  for (const auto& m : messages)
    if (!isMuted(m.accountId)) kept.push_back(m);
  // Called even when nothing is left, so the hook is told of an empty list too.
  if (hooks_.reschedule) hooks_.reschedule(kept);
}

void MailFollowUps::presentMailFollowUpReminder(const Message& message, const std::string& occurrenceKey) {
  if (isMuted(message.accountId)) return;
  MailFollowUpReminderAlert alert{occurrenceKey, message};
  // An occurrence is queued once: presenting its key again replaces the message held, which may
  // carry a new date.
  auto same = std::find_if(pending_.begin(), pending_.end(),
                           [&](const MailFollowUpReminderAlert& a) { return a.occurrenceKey == occurrenceKey; });
  if (same != pending_.end())
    *same = alert;
  else
    pending_.push_back(alert);
  // Earliest date first; an alert without a date counts as the distant past.
  std::stable_sort(pending_.begin(), pending_.end(), [](const MailFollowUpReminderAlert& a, const MailFollowUpReminderAlert& b) {
    // Two undated alerts compare as equal, and the stable sort then keeps them in the order they
    // came.
    if (!a.message.followUpAt || !b.message.followUpAt) return !a.message.followUpAt && b.message.followUpAt;
    return *a.message.followUpAt < *b.message.followUpAt;
  });
  // The alert just presented is shown, even when an earlier one heads the queue.
  modal_ = alert;
  emit mailFollowUpsChanged();
  if (hooks_.requestUserAttention) hooks_.requestUserAttention();
  if (hooks_.playReminderSound) hooks_.playReminderSound(message.accountId);
}

// Queued and shown alerts are looked up first, since they hold the id itself; only a key known to
// neither is parsed.
std::optional<MessageID> MailFollowUps::mailFollowUpMessageId(const std::string& key) const {
  for (const auto& a : pending_)
    if (a.occurrenceKey == key) return a.message.id;
  if (modal_ && modal_->occurrenceKey == key) return modal_->message.id;
  // The date after the last "|" holds none; a provider id may hold one.
  const auto bar = key.rfind('|');
  if (bar == std::string::npos) return MessageID::fromStorageKey(key);
  // For "a|b|5" this tries "a|b", and if that is no id, "a" is tried below. For "|x|5" the second
  // try is "x|5".
  if (auto id = MessageID::fromStorageKey(std::string_view(key).substr(0, bar))) return id;
  const auto first = key.find('|');
  if (first == 0) return MessageID::fromStorageKey(std::string_view(key).substr(1));
  return MessageID::fromStorageKey(std::string_view(key).substr(0, first));
}

// Callers erase from the queue first, or the alert just removed could come back as its front.
void MailFollowUps::showFirstIf(const std::function<bool(const MailFollowUpReminderAlert&)>& wasShown) {
  if (modal_ && wasShown(*modal_)) modal_ = pending_.empty() ? std::nullopt : std::optional(pending_.front());
}

QFuture<void> MailFollowUps::dismissMailFollowUpReminder(const std::string& key) {
  // Resolved before the erase below, which removes the alert that may hold the id.
  const auto id = mailFollowUpMessageId(key);
  if (!id) return done();
  std::erase_if(pending_, [&](const MailFollowUpReminderAlert& a) { return a.occurrenceKey == key; });
  showFirstIf([&](const MailFollowUpReminderAlert& a) { return a.occurrenceKey == key; });
  emit mailFollowUpsChanged();
  return clearMailFollowUp(*id);
}

QFuture<void> MailFollowUps::clearMailFollowUp(const MessageID& id) {
  if (!hooks_.writeFollowUp) return done();
  return futures::then(this, hooks_.writeFollowUp(id, std::nullopt), [this, id](QFuture<bool> written) {
    // Gone or not stored: the alerts stay, so nothing looks cleared that is not.
    if (!answeredTrue(written)) return;
    // Matched by message, not by key: with the date gone, every occurrence queued for this message
    // goes.
    std::erase_if(pending_, [&](const MailFollowUpReminderAlert& a) { return a.message.id == id; });
    showFirstIf([&](const MailFollowUpReminderAlert& a) { return a.message.id == id; });
    emit mailFollowUpsChanged();
  });
}

QFuture<void> MailFollowUps::snoozeMailFollowUpReminder(const std::string& key, std::int64_t minutes) {
  const auto id = mailFollowUpMessageId(key);
  if (!id || !hooks_.writeFollowUp) return done();
  const Instant until = now() + std::chrono::minutes(minutes);
  if (hooks_.snoozed) hooks_.snoozed(*id, until);
  // The key is captured by value, because the continuation can run after the caller's string is
  // gone.
  return futures::then(this, hooks_.writeFollowUp(*id, until), [this, key](QFuture<bool> written) {
    // A snooze that was not stored would lose the reminder: it stays queued and shown.
    if (!answeredTrue(written)) return;
    std::erase_if(pending_, [&](const MailFollowUpReminderAlert& a) { return a.occurrenceKey == key; });
    showFirstIf([&](const MailFollowUpReminderAlert& a) { return a.occurrenceKey == key; });
    emit mailFollowUpsChanged();
  });
}

// Runs the keys strictly in order, so each run sees the queue and modal as the one before left
// them. The returned future finishes after the last.
QFuture<void> MailFollowUps::each(std::vector<std::string> keys, std::function<QFuture<void>(const std::string&)> run) {
  if (keys.empty()) return done();
  struct Chain {
    std::vector<std::string> keys;
    std::function<QFuture<void>(const std::string&)> run;
    QPromise<void> promise;
    std::size_t next = 0;
  };
  auto chain = std::make_shared<Chain>();
  chain->keys = std::move(keys);
  chain->run = std::move(run);
  chain->promise.start();
  auto future = chain->promise.future();
  // Each key once the one before has ended; only the pending continuation holds the chain.
  struct Step {
    static void from(QObject* context, std::shared_ptr<Chain> c) {
      if (c->next == c->keys.size()) {
        c->promise.finish();
        return;
      }
      // The index moves on before the run starts, so the continuation finds the next key: with two
      // keys it goes 0, 1, 2, and at 2 the promise finishes.
      const std::string key = c->keys[c->next++];
      futures::then(context, c->run(key), [context, c](QFuture<void>) { from(context, c); });
    }
  };
  Step::from(this, chain);
  return future;
}

QFuture<void> MailFollowUps::dismissMailFollowUpReminders(std::vector<std::string> keys) {
  return each(std::move(keys), [this](const std::string& key) { return dismissMailFollowUpReminder(key); });
}

QFuture<void> MailFollowUps::snoozeMailFollowUpReminders(std::vector<std::string> keys, std::int64_t minutes) {
  return each(std::move(keys), [this, minutes](const std::string& key) { return snoozeMailFollowUpReminder(key, minutes); });
}

void MailFollowUps::clearPendingForMutedAccounts() {
  if (!hooks_.isMuted) return;
  const auto before = pending_.size();
  // Noted before the modal is replaced, as it also decides whether to signal: the modal can change
  // while the queue keeps its size.
  const bool modalMuted = modal_ && isMuted(modal_->message.accountId);
  std::erase_if(pending_, [&](const MailFollowUpReminderAlert& a) { return isMuted(a.message.accountId); });
  if (modalMuted) modal_ = pending_.empty() ? std::nullopt : std::optional(pending_.front());
  if (before != pending_.size() || modalMuted) emit mailFollowUpsChanged();
}

}  // namespace tovrin_app
