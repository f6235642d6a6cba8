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
  std::deque<Job> jobs;
  std::deque<std::shared_ptr<RelaySlot>> relayJobs;
  std::optional<AccountID> active;
  bool closed = false;
  bool relayBusy = false;
  std::thread worker;
  std::thread relayThread;
  std::thread::id relayThreadId;

  void workerLoop() {
    for (;;) {
      Job job;
      {
        std::unique_lock guard(lock);
        wake.wait(guard, [this] { return closed || !jobs.empty(); });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
        active = job.accountId;
      }
      auto handOver = job.run();
      {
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
          return;
        }
        slot = std::move(relayJobs.front());
        relayJobs.pop_front();
        relayBusy = true;
      }
      std::exception_ptr error;
      try {
        slot->work();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard guard(lock);
      slot->error = error;
      slot->done = true;
      relayBusy = false;
      relayDone.notify_all();
    }
  }
};

OrchestratorExecutionQueue::OrchestratorExecutionQueue() : state_(std::make_shared<State>()) {
  // The threads hold the state, not the queue: a relay thread stuck in a slow answer at close is
  // let go and ends on its own.
  state_->relayThread = std::thread([state = state_] { state->relayLoop(); });
  state_->relayThreadId = state_->relayThread.get_id();
  state_->worker = std::thread([state = state_] { state->workerLoop(); });
}

OrchestratorExecutionQueue::~OrchestratorExecutionQueue() { close(); }

OrchestratorExecutionQueue& OrchestratorExecutionQueue::shared() {
  static OrchestratorExecutionQueue queue;
  return queue;
}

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

std::optional<AccountID> OrchestratorExecutionQueue::activeAccountId() const {
  std::lock_guard guard(state_->lock);
  return state_->active;
}

void OrchestratorExecutionQueue::relayErased(const std::shared_ptr<RelaySlot>& slot) {
  if (std::this_thread::get_id() == state_->relayThreadId) {
    slot->work();
    return;
  }
  std::unique_lock guard(state_->lock);
  if (state_->closed) throw ExecutionQueueClosed();
  state_->relayJobs.push_back(slot);
  state_->relayWake.notify_one();
  state_->relayDone.wait(guard, [&] { return slot->done || state_->closed; });
  if (!slot->done) throw ExecutionQueueClosed();
  if (slot->error) std::rethrow_exception(slot->error);
}

void OrchestratorExecutionQueue::close() {
  std::deque<State::Job> pending;
  bool relayBusy = false;
  {
    std::lock_guard guard(state_->lock);
    if (state_->closed) return;
    state_->closed = true;
    pending.swap(state_->jobs);
    relayBusy = state_->relayBusy;
    state_->wake.notify_all();
    state_->relayWake.notify_all();
    state_->relayDone.notify_all();
  }
  for (auto& job : pending) job.fail(std::make_exception_ptr(ExecutionQueueClosed()));
  if (state_->worker.joinable()) {
    if (state_->worker.get_id() == std::this_thread::get_id())
      state_->worker.detach();
    else
      state_->worker.join();
  }
  if (state_->relayThread.joinable()) {
    if (relayBusy || state_->relayThread.get_id() == std::this_thread::get_id())
      state_->relayThread.detach();
    else
      state_->relayThread.join();
  }
}

bool OrchestratorExecutionQueue::isClosed() const {
  std::lock_guard guard(state_->lock);
  return state_->closed;
}

}  // namespace tovrin_app
