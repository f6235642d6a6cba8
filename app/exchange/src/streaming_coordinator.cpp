/*
 * Turns the folder events of one account's stream into debounced per-mailbox callbacks. Starting
 * resolves the mailboxes, seeds the transport's folder map and opens the stream; events then
 * arrive on the service's thread, are queued to the coordinator's thread, mapped to a mailbox and
 * held for a quiet period. A generation number ties queued reports and pending mailbox lookups to
 * the session that began them, so whatever outlives a restart or stop is dropped.
 */
#include "tovrin_app_exchange/streaming_coordinator.hpp"

#include <QMetaObject>
#include <QTimer>

#include "tovrin_app/text.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/thread_handover.hpp"

namespace tovrin_app {

namespace {

// Keeps at most one pending timer per key. The timers are children of owner_, but their slots use
// this object, so the destructor deletes them and the debouncer must go before its owner.
class TimerDebouncer final : public Debouncer {
 public:
  explicit TimerDebouncer(QObject* owner) : owner_(owner) {}
  ~TimerDebouncer() override { cancelAll(); }
  void schedule(const std::string& key, std::chrono::milliseconds delay, std::function<void()> call) override {
    // A repeated key discards the pending call and starts the delay afresh: calls at 0 and 300 ms
    // with a 500 ms delay run once, at 800 ms.
    if (auto it = timers_.find(key); it != timers_.end()) delete it->second;
    auto* timer = new QTimer(owner_);
    timer->setSingleShot(true);
    timers_[key] = timer;
    QObject::connect(timer, &QTimer::timeout, owner_, [this, key, timer, call = std::move(call)] {
      // The entry goes before the call runs, so a call that schedules the same key again does not
      // find this timer and delete it. deleteLater is needed because the timer is still emitting
      // its signal.
      timers_.erase(key);
      timer->deleteLater();
      call();
    });
    timer->start(delay);
  }
  void cancelAll() override {
    for (auto& [key, timer] : timers_) delete timer;
    timers_.clear();
  }

 private:
  QObject* owner_;
  std::map<std::string, QTimer*> timers_;
};

}  // namespace

std::unique_ptr<Debouncer> makeTimerDebouncer(QObject* owner) { return std::make_unique<TimerDebouncer>(owner); }

const std::vector<std::string>& EwsStreamingCoordinator::defaultFolderIds() {
  static const std::vector<std::string> folders{"inbox", "sentitems", "drafts", "deleteditems"};
  return folders;
}

EwsStreamingCoordinator::EwsStreamingCoordinator(AccountID accountId, std::shared_ptr<EwsStreamingTransport> transport,
                                                 ResolveMailboxes resolveMailboxes, Log log, Callbacks callbacks,
                                                 std::unique_ptr<Debouncer> debouncer, QObject* parent)
    : QObject(parent),
      accountId_(std::move(accountId)),
      transport_(std::move(transport)),
      resolveMailboxes_(std::move(resolveMailboxes)),
      log_(std::move(log)),
      callbacks_(std::move(callbacks)),
      debouncer_(debouncer ? std::move(debouncer) : makeTimerDebouncer(this)) {
  guard_->target = this;
}

EwsStreamingCoordinator::~EwsStreamingCoordinator() {
  {
    // Taking the lock waits for a report that is just being posted; later ones see a null target
    // and return.
    std::lock_guard<std::mutex> hold(guard_->lock);
    guard_->target = nullptr;
  }
  // Pending timers must go while the members their calls use still exist, and before QObject
  // deletes its children, which include them.
  debouncer_.reset();
  transport_->setHandlers({});
  transport_->stopStreaming();
}

EwsStreamingTransport::Handlers EwsStreamingCoordinator::handlersFor(quint64 generation) {
  // Called on the service's thread: every report is moved to the GUI thread and dropped when a
  // restart or stop came in between.
  auto post = [guard = guard_, generation](std::function<void(EwsStreamingCoordinator&)> job) {
    // Held across the posting, so the destructor cannot finish while target is in use. The
    // generation is compared later, on the target's own thread, where it is also changed.
    std::lock_guard<std::mutex> hold(guard->lock);
    if (!guard->target) return;
    EwsStreamingCoordinator* target = guard->target;
    // Posted events of a deleted object are discarded, so the job never meets a dead target.
    QMetaObject::invokeMethod(
        target,
        handover::Sent([target, generation, job = std::move(job)] {
          if (target->generation_ == generation) job(*target);
        }),
        Qt::QueuedConnection);
  };
  EwsStreamingTransport::Handlers h;
  h.folderChanged = [post, generation](const std::string& folderId) {
    post([folderId, generation](EwsStreamingCoordinator& c) { c.handleStreamingEvent(folderId, generation); });
  };
  h.heartbeat = [post] {
    post([](EwsStreamingCoordinator& c) {
      if (c.callbacks_.onHeartbeat) c.callbacks_.onHeartbeat(c.accountId_);
    });
  };
  h.reconnected = [post] {
    post([](EwsStreamingCoordinator& c) {
      // A reconnect names no folder, so each mapped mailbox is scheduled as if it had changed.
      for (const auto& mailbox : c.transport_->mappedMailboxes()) c.scheduleMailboxChanged(mailbox);
    });
  };
  h.credentialsNeeded = [post] {
    post([](EwsStreamingCoordinator& c) {
      if (c.callbacks_.onCredentialsNeeded) c.callbacks_.onCredentialsNeeded(c.accountId_);
    });
  };
  return h;
}

void EwsStreamingCoordinator::start() {
  if (sessionStarted_) return;
  // Set before the mailboxes are resolved, so a second start() during that wait does nothing.
  sessionStarted_ = true;
  runStreamingSession(generation_);
}

void EwsStreamingCoordinator::restart() {
  unmappedFolderLogOnce_.clear();
  // Raised first: with generation 4 running, reports and lookups carrying 4 no longer match 5. The
  // handlers need no clearing, as the new session replaces them.
  ++generation_;
  debouncer_->cancelAll();
  transport_->stopStreaming();
  sessionStarted_ = false;
  start();
}

void EwsStreamingCoordinator::stop() {
  ++generation_;
  sessionStarted_ = false;
  debouncer_->cancelAll();
  transport_->setHandlers({});
  transport_->stopStreaming();
}

void EwsStreamingCoordinator::runStreamingSession(quint64 generation) {
  futures::then(this, resolveMailboxes_(accountId_), [this, generation](const std::vector<Mailbox>& mailboxes) {
    if (generation != generation_) return;
    transport_->seedFolderMap(mailboxes);
    auto refs = transport_->streamingFolderIds(mailboxes);
    if (refs.empty()) refs = defaultFolderIds();
    // The order matters: the folder map is seeded before the ids are taken from it, and the
    // handlers are set before startStreaming, which copies them when it is called.
    transport_->setHandlers(handlersFor(generation));
    if (log_)
      log_("info", "Starting EWS streaming for account " + accountId_.uuidString().substr(0, 8) + "… (" +
                       std::to_string(refs.size()) + " folder(s))");
    transport_->startStreaming(refs);
  });
}

void EwsStreamingCoordinator::handleStreamingEvent(const std::string& folderId, quint64 generation) {
  if (auto mailbox = transport_->mailboxIdForEwsFolderId(folderId)) {
    scheduleMailboxChanged(*mailbox);
    return;
  }
  // An unknown folder may be newer than the map, so the mailboxes are resolved again and the
  // lookup repeated once. The generation is checked again because a restart can happen meanwhile.
  futures::then(this, resolveMailboxes_(accountId_),
                [this, folderId, generation](const std::vector<Mailbox>& mailboxes) {
                  if (generation != generation_) return;
                  transport_->seedFolderMap(mailboxes);
                  if (auto mailbox = transport_->mailboxIdForEwsFolderId(folderId))
                    scheduleMailboxChanged(*mailbox);
                  else
                    logUnmappedFolderOnce(folderId);
                });
}

void EwsStreamingCoordinator::scheduleMailboxChanged(const MailboxID& mailbox) {
  const std::string key = accountId_.uuidString() + "|" + mailbox.storageKey();
  debouncer_->schedule(key, kQuietPeriod, [this, mailbox] {
    if (log_) log_("info", "Streaming event → syncing mailbox " + mailbox.storageKey().substr(0, 24) + "…");
    if (callbacks_.onMailboxChanged) callbacks_.onMailboxChanged(accountId_, mailbox);
  });
}

void EwsStreamingCoordinator::logUnmappedFolderOnce(const std::string& folderId) {
  const std::string entry = accountId_.uuidString() + "|" + std::string(text::trimmed(folderId));
  // insert reports false for an id already logged. restart() empties the set, after which the same
  // folder can be logged again.
  if (!unmappedFolderLogOnce_.insert(entry).second) return;
  if (log_)
    log_("debug", "Streaming event for unmapped EWS folder id " + folderId.substr(0, 20) +
                      "…; skipping (logged once per folder until folder list refresh)");
}

}  // namespace tovrin_app
