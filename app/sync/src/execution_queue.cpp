/*
 * Runs posted jobs one at a time on a worker thread, and lends a second thread, the relay, to
 * callers that need work done there while they block. Both loops and all callers share one State
 * under one lock, which is released while jobs, relayed work and callbacks run. Closing fails the
 * waiting jobs, wakes blocked callers and lets both loops end; waitStopped then joins or detaches
 * the threads.
 */
#include "tovrin_app_sync/execution_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tovrin_app {

struct OrchestratorExecutionQueue::State {
  struct Job {
    AccountID accountId;
    std::function<std::function<void()>()> run;  // answers how to hand the result over
    std::function<void(std::exception_ptr)> fail;
  };

  mutable std::mutex lock;
  std::condition_variable wake;       // the worker
  std::condition_variable relayWake;  // the relay thread
  std::condition_variable relayDone;  // waiters of relayed work
  std::condition_variable ended;      // waitStopped
  std::deque<Job> jobs;
  std::deque<std::shared_ptr<RelaySlot>> relayJobs;
  // Set only while a job's `run` executes, and empty between jobs and during the hand-over.
  std::optional<AccountID> active;
  bool closed = false;
  bool workerEnded = false;
  bool relayEnded = false;
  std::thread worker;
  std::thread relayThread;
  std::thread::id relayThreadId;

  void workerLoop() {
    for (;;) {
      Job job;
      {
        std::unique_lock guard(lock);
        wake.wait(guard, [this] { return closed || !jobs.empty(); });
        // The job list is empty here only after close, which takes the waiting jobs away. A job
        // already running is finished and handed over first.
        if (jobs.empty()) {
          workerEnded = true;
          ended.notify_all();
          return;
        }
        job = std::move(jobs.front());
        jobs.pop_front();
        active = job.accountId;
      }
      auto handOver = job.run();
      {
        // Cleared before the hand-over, so code that it triggers no longer sees this account as
        // active.
        std::lock_guard guard(lock);
        active.reset();
      }
      handOver();
    }
  }

  void relayLoop() {
    for (;;) {
      std::shared_ptr<RelaySlot> slot;
      {
        std::unique_lock guard(lock);
        relayWake.wait(guard, [this] { return closed || !relayJobs.empty(); });
        if (closed) {
          // Waiters have been failed; what is left is dropped unrun.
          relayJobs.clear();
          relayEnded = true;
          ended.notify_all();
          return;
        }
        slot = std::move(relayJobs.front());
        relayJobs.pop_front();
      }
      std::exception_ptr error;
      try {
        slot->work();
      } catch (...) {
        error = std::current_exception();
      }
      // Set under the lock because the waiter tests `done` under it; otherwise it could miss the
      // wake-up.
      std::lock_guard guard(lock);
      slot->error = error;
      slot->done = true;
      relayDone.notify_all();
    }
  }
};

OrchestratorExecutionQueue::OrchestratorExecutionQueue() : state_(std::make_shared<State>()) {
  // The threads hold the state, not the queue: a relay thread stuck in a slow answer at close is
  // let go and ends on its own.
  state_->relayThread = std::thread([state = state_] { state->relayLoop(); });
  // Stored before the worker starts and not changed afterwards, so relayErased compares it without
  // the lock.
  state_->relayThreadId = state_->relayThread.get_id();
  state_->worker = std::thread([state = state_] { state->workerLoop(); });
}

OrchestratorExecutionQueue::~OrchestratorExecutionQueue() {
  close();
  waitStopped(kStopWait);
}

OrchestratorExecutionQueue& OrchestratorExecutionQueue::shared() {
  static OrchestratorExecutionQueue queue;
  return queue;
}

// `fail` is called only for a closed queue: at once on the posting thread, or later by close.
// Errors inside `run` must travel through the function it answers.
void OrchestratorExecutionQueue::post(const AccountID& accountId, std::function<std::function<void()>()> run,
                                      std::function<void(std::exception_ptr)> fail) {
  {
    std::lock_guard guard(state_->lock);
    if (!state_->closed) {
      state_->jobs.push_back(State::Job{accountId, std::move(run), fail});
      state_->wake.notify_one();
      return;
    }
  }
  fail(std::make_exception_ptr(ExecutionQueueClosed()));
}

std::optional<AccountID> OrchestratorExecutionQueue::Link::activeAccountId() const {
  std::lock_guard guard(state_->lock);
  return state_->active;
}

void OrchestratorExecutionQueue::Link::relayErased(const std::shared_ptr<RelaySlot>& slot) const {
  // Already on the relay thread: queueing and waiting would block the one thread able to do the
  // work.
  if (std::this_thread::get_id() == state_->relayThreadId) {
    slot->work();
    return;
  }
  std::unique_lock guard(state_->lock);
  if (state_->closed) throw ExecutionQueueClosed();
  state_->relayJobs.push_back(slot);
  state_->relayWake.notify_one();
  state_->relayDone.wait(guard, [&] { return slot->done || state_->closed; });
  // A result that was ready when the queue closed still counts. Otherwise the caller leaves, and
  // the shared slot stays alive for work still running.
  if (!slot->done) throw ExecutionQueueClosed();
  if (slot->error) std::rethrow_exception(slot->error);
}

void OrchestratorExecutionQueue::close() {
  std::deque<State::Job> pending;
  {
    std::lock_guard guard(state_->lock);
    if (state_->closed) return;
    state_->closed = true;
    // Taken out under the lock but failed after it is released, so a callback may call the queue
    // again without a deadlock. A second close returns early, so each job fails once.
    pending.swap(state_->jobs);
    state_->wake.notify_all();
    state_->relayWake.notify_all();
    state_->relayDone.notify_all();
  }
  for (auto& job : pending) job.fail(std::make_exception_ptr(ExecutionQueueClosed()));
}

// Call close first: the loops end only then, and without it the whole bound passes and the threads
// are detached. One bound covers both threads.
bool OrchestratorExecutionQueue::waitStopped(std::chrono::milliseconds bound) {
  bool workerEnded = false;
  bool relayEnded = false;
  {
    std::unique_lock guard(state_->lock);
    state_->ended.wait_for(guard, bound, [this] { return state_->workerEnded && state_->relayEnded; });
    workerEnded = state_->workerEnded;
    relayEnded = state_->relayEnded;
  }
  // A thread that has ended is joined; one still inside a call (or the caller itself) is let go
  // with the state it shares.
  const auto settle = [](std::thread& thread, bool ended) {
    // A thread joined or detached by an earlier call is left alone, so calling again is allowed.
    if (!thread.joinable()) return;
    if (ended && thread.get_id() != std::this_thread::get_id())
      thread.join();
    else
      thread.detach();
  };
  settle(state_->worker, workerEnded);
  settle(state_->relayThread, relayEnded);
  return workerEnded && relayEnded;
}

// Tells that both loops have finished, not that their threads were joined.
bool OrchestratorExecutionQueue::hasStopped() const {
  std::lock_guard guard(state_->lock);
  return state_->workerEnded && state_->relayEnded;
}

bool OrchestratorExecutionQueue::isClosed() const {
  std::lock_guard guard(state_->lock);
  return state_->closed;
}

}  // namespace tovrin_app
