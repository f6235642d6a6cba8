#pragma once
// The one serial queue on which the orchestrators' executions run (mail work items, calendar and
// contact account syncs), on one worker thread, with the account being worked on recorded for
// the secrets callback. Callers get a QFuture and continue on their own thread with futures::then(context, ...):
// nobody waits on the queue, least of all the GUI thread.
//
// Callbacks that the core makes during an execution arrive on the worker thread. Their slow work
// (keychain reads, token refresh, the Exchange POST) runs on the queue's relay thread while the
// worker waits for it; closing the queue fails such waits at once, so a quit never hangs behind
// a token refresh.
//
// A core call cannot be cancelled (the core's interface has no way to), and one stuck on a
// silent server holds the worker until the core's own time-out. Closing therefore never waits
// for it: close() returns at once, waitStopped() waits a bounded time, and a worker still inside
// a core call after that is let go. It holds only shared state, and its callbacks go through a
// Link, which outlives this object and fails them at once.
//
// States: open -> close(): pending jobs fail with ExecutionQueueClosed, callback waits fail, new
// jobs fail at once -> stopped (the worker has ended: joined by waitStopped, or let go when the
// bound passed first).

#include <QFuture>
#include <QPromise>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "tovrin_app/ids.hpp"
#include "tovrin_app_platform/thread_handover.hpp"

namespace tovrin_app {

class ExecutionQueueClosed : public std::runtime_error {
 public:
  ExecutionQueueClosed() : std::runtime_error("Mail sync stopped because the application is closing.") {}
};

// Whether a failure is the queue's closing: the application is quitting, no news for the person.
inline bool isQueueClosed(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ExecutionQueueClosed&) {
    return true;
  } catch (...) {
    return false;
  }
}

class OrchestratorExecutionQueue {
 public:
  // How long the destructor waits for a running execution before letting it go.
  static constexpr std::chrono::milliseconds kStopWait{1500};

  OrchestratorExecutionQueue();
  ~OrchestratorExecutionQueue();  // close(), then waitStopped(kStopWait)
  OrchestratorExecutionQueue(const OrchestratorExecutionQueue&) = delete;
  OrchestratorExecutionQueue& operator=(const OrchestratorExecutionQueue&) = delete;

  // The queue of the process (made on first use).
  static OrchestratorExecutionQueue& shared();

  // Runs `job` on the worker with `accountId` as the active account; the future holds its value
  // or its exception (ExecutionQueueClosed when the queue closed first).
  template <class F>
  auto run(const AccountID& accountId, F job) -> QFuture<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    // The job runs with its account active; the answer is handed over once that is cleared.
    post(accountId,
         [promise, job = std::move(job)]() mutable -> std::function<void()> {
           try {
             if constexpr (std::is_void_v<R>) {
               job();
               return [promise] {
                 handover::sent();
                 promise->finish();
               };
             } else {
               auto value = std::make_shared<R>(job());
               return [promise, value] {
                 promise->addResult(std::move(*value));
                 handover::sent();
                 promise->finish();
               };
             }
           } catch (...) {
             return [promise, error = std::current_exception()] {
               promise->setException(error);
               handover::sent();
               promise->finish();
             };
           }
         },
         [promise](std::exception_ptr error) {
           promise->setException(error);
           handover::sent();
           promise->finish();
         });
    return future;
  }

  struct State;
  struct RelaySlot {
    std::function<void()> work;
    bool done = false;
    std::exception_ptr error;
  };

  // What the callbacks of a running execution use. It shares the queue's state, so a callback
  // from a core call that was let go at close finds the queue closed, never a freed object.
  class Link {
   public:
    // The account whose execution is running; none between jobs.
    std::optional<AccountID> activeAccountId() const;

    // Runs `work` on the relay thread and waits for it (inline when called there). Rethrows
    // its error; throws ExecutionQueueClosed when the queue closes before it ends.
    template <class F>
    auto relay(F work) const -> std::invoke_result_t<F> {
      using R = std::invoke_result_t<F>;
      auto slot = std::make_shared<RelaySlot>();
      if constexpr (std::is_void_v<R>) {
        slot->work = std::move(work);
        relayErased(slot);
      } else {
        // Owned by the slot: a waiter that gives up on close leaves nothing dangling behind.
        auto out = std::make_shared<std::optional<R>>();
        slot->work = [out, work = std::move(work)]() mutable { out->emplace(work()); };
        relayErased(slot);
        return std::move(**out);
      }
    }

   private:
    friend class OrchestratorExecutionQueue;
    explicit Link(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void relayErased(const std::shared_ptr<RelaySlot>& slot) const;
    std::shared_ptr<State> state_;
  };

  Link link() const { return Link(state_); }
  std::optional<AccountID> activeAccountId() const { return link().activeAccountId(); }
  template <class F>
  auto relay(F work) -> std::invoke_result_t<F> {
    return link().relay(std::move(work));
  }

  // Fails what waits and refuses what comes; never waits itself.
  void close();
  bool isClosed() const;
  // Whether the worker and the relay thread have ended (never waits).
  bool hasStopped() const;
  // Waits at most `bound` for the worker and the relay thread to end (call close() first). True
  // when both ended; otherwise what is still running is let go and false is answered.
  bool waitStopped(std::chrono::milliseconds bound);

 private:
  void post(const AccountID& accountId, std::function<std::function<void()>()> run,
            std::function<void(std::exception_ptr)> fail);

  std::shared_ptr<State> state_;
};

}  // namespace tovrin_app
