/*
 * Lets a worker thread ask the person whether to follow a redirect, and blocks that thread until
 * an answer, a timeout or shutdown. The callback runs Shared::ask, which posts a Pending to the
 * approval object's thread; there it waits in questions_, whose front is the question on display.
 * answer settles the front one, and every other way out counts as a refusal. Shared outlives the
 * object if a callback still holds it, and its lock is never held together with a Pending's lock.
 */
#include "tovrin_app_exchange/redirect_approval.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "tovrin_app_exchange/autodiscover.hpp"

namespace tovrin_app {

// One question, shared by the waiting thread and the object's thread. The URLs are set before it
// is shared; allowed and abandoned are read and written under its lock.
struct ExchangeRedirectApproval::Pending {
  QUrl from;
  QUrl to;
  std::mutex lock;
  std::condition_variable settled;
  std::optional<bool> allowed;
  bool abandoned = false;
  void settle(bool value) {
    {
      std::lock_guard guard(lock);
      // The first outcome stands: once answered with true, the later settle(false) from settleAll
      // has no effect.
      if (allowed || abandoned) return;
      allowed = value;
    }
    settled.notify_all();
  }
};

// What the callback holds: the object while it lives, and the wait.
struct ExchangeRedirectApproval::Shared {
  std::mutex lock;
  ExchangeRedirectApproval* owner = nullptr;
  // Quitting: nobody is asked any more.
  bool closed = false;
  std::chrono::milliseconds wait{0};
  // Every question asked and not yet settled, also those still on their way to the owner's
  // thread: the owner going settles them all (a call posted to a dead object never runs).
  std::vector<std::weak_ptr<Pending>> outstanding;

  bool ask(const QUrl& from, const QUrl& to) {
    auto pending = std::make_shared<Pending>();
    pending->from = from;
    pending->to = to;
    {
      // The lock covers the owner check, the registration and the post together, so the destructor
      // cannot clear owner in between, and settleAll finds any question that got past the check.
      std::lock_guard guard(lock);
      // The GUI thread never waits for the person; no object, no one to ask.
      if (!owner || closed || QThread::currentThread() == owner->thread()) return false;
      std::erase_if(outstanding, [](const std::weak_ptr<Pending>& p) { return p.expired(); });
      outstanding.push_back(pending);
      QMetaObject::invokeMethod(
          owner, [o = owner, pending] { o->enqueue(pending); }, Qt::QueuedConnection);
    }
    std::unique_lock held(pending->lock);
    // The predicate guards against spurious wake-ups and against an answer given before the wait
    // began.
    if (!pending->settled.wait_for(held, wait, [&] { return pending->allowed.has_value(); })) {
      // Set while the question's lock is still held, so a late answer is ignored and enqueue drops
      // the question if its post arrives afterwards.
      pending->abandoned = true;
      held.unlock();
      // The question leaves the screen; the posted call may still be on its way.
      std::lock_guard guard(lock);
      // The owner may have gone during the wait, so it is checked again under the lock.
      if (owner)
        QMetaObject::invokeMethod(
            owner, [o = owner] { o->dropAbandoned(); }, Qt::QueuedConnection);
      return false;
    }
    return *pending->allowed;
  }
};

ExchangeRedirectApproval::ExchangeRedirectApproval(QObject* parent, std::chrono::milliseconds wait)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
  shared_->wait = wait;
}

ExchangeRedirectApproval::~ExchangeRedirectApproval() {
  {
    std::lock_guard guard(shared_->lock);
    // Cleared before settling, so that a callback arriving later is refused at once instead of
    // waiting on a dead object.
    shared_->owner = nullptr;
  }
  settleAll();
}

void ExchangeRedirectApproval::refuseAll() {
  {
    std::lock_guard guard(shared_->lock);
    // Never reset: from here on, each new question is refused without being shown.
    shared_->closed = true;
  }
  settleAll();
  emit changed();
}

void ExchangeRedirectApproval::settleAll() {
  std::vector<std::weak_ptr<Pending>> outstanding;
  {
    std::lock_guard guard(shared_->lock);
    // The list is taken out under the lock and settled outside it. A question that is also in
    // questions_ is settled twice, which does no harm.
    outstanding.swap(shared_->outstanding);
  }
  for (auto& q : questions_) q->settle(false);
  questions_.clear();
  for (auto& w : outstanding)
    if (auto q = w.lock()) q->settle(false);
}

std::function<bool(const QUrl&, const QUrl&)> ExchangeRedirectApproval::callback() const {
  return [shared = shared_](const QUrl& from, const QUrl& to) { return shared->ask(from, to); };
}

void ExchangeRedirectApproval::enqueue(std::shared_ptr<Pending> pending) {
  {
    std::lock_guard guard(pending->lock);
    if (pending->abandoned) return;
  }
  questions_.push_back(std::move(pending));
  // Later questions queue behind the front one and change nothing on display, so only the first is
  // announced.
  if (questions_.size() == 1) emit changed();
}

void ExchangeRedirectApproval::dropAbandoned() {
  // Looked up before the erase, because afterwards the front may be a different question.
  const bool shownGone = !questions_.empty() && [&] {
    std::lock_guard guard(questions_.front()->lock);
    return questions_.front()->abandoned;
  }();
  std::erase_if(questions_, [](const std::shared_ptr<Pending>& q) {
    std::lock_guard guard(q->lock);
    return q->abandoned;
  });
  if (shownGone) emit changed();
}

QString ExchangeRedirectApproval::fromHost() const {
  return questions_.empty() ? QString() : questions_.front()->from.host();
}

QString ExchangeRedirectApproval::toHost() const {
  return questions_.empty() ? QString() : questions_.front()->to.host();
}

QString ExchangeRedirectApproval::question() const {
  if (questions_.empty()) return {};
  return QStringLiteral(
             "While looking for your Exchange server, %1 sent Tovrin Mail on to %2. Continue only if you "
             "trust %2 with your mail account.")
      .arg(fromHost(), toHost());
}

void ExchangeRedirectApproval::answer(bool allowed) {
  if (questions_.empty()) return;
  auto shown = questions_.front();
  // Removed before changed() is emitted, so listeners already read the next question.
  questions_.pop_front();
  shown->settle(allowed);
  emit changed();
}

std::shared_ptr<ExchangeAutodiscoverService> autodiscoverAskingThrough(ExchangeRedirectApproval& approval,
                                                                       AutodiscoverOptions options) {
  // Replaces any approveRedirect the caller had set in the options.
  options.approveRedirect = approval.callback();
  // Quitting releases threads that are still waiting; approval is the context object, so the
  // connection ends with it.
  if (auto* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, &approval, [a = &approval] { a->refuseAll(); });
  return std::make_shared<ExchangeAutodiscoverService>(std::move(options));
}

std::shared_ptr<ExchangeAutodiscoverService> autodiscoverAskingThrough(ExchangeRedirectApproval& approval) {
  return autodiscoverAskingThrough(approval, AutodiscoverOptions{});
}

}  // namespace tovrin_app
