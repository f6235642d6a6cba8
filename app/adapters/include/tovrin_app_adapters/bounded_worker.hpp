#pragma once
// A thread of its own for blocking work that callbacks from the core wait on (keychain reads,
// token refresh): the core pool and the GUI thread are never needed to answer, and every wait
// has a bound. A job whose wait ran out still runs to its end; its result is dropped.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tovrin_app {

// Thrown when a bounded wait runs out.
class WaitTimedOut : public std::runtime_error {
 public:
  explicit WaitTimedOut(const std::string& what) : std::runtime_error(what) {}
};

class BoundedWorker {
 public:
  explicit BoundedWorker(std::string name);
  ~BoundedWorker();  // finishes queued jobs, then joins
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  // Runs `job` on the worker and waits at most `bound` for it. Called on the worker itself it
  // runs inline (a job that needs another job never waits on itself). Rethrows the job's error;
  // throws WaitTimedOut when the bound passes.
  template <class F>
  auto run(F job, std::chrono::milliseconds bound) -> decltype(job()) {
    using R = decltype(job());
    if (std::this_thread::get_id() == threadId_) return job();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto future = task->get_future();
    post([task] { (*task)(); });
    if (future.wait_for(bound) != std::future_status::ready) throw WaitTimedOut(name_ + " did not answer in time");
    return future.get();
  }

  // The keychain's and the token refresh's workers of the process.
  static BoundedWorker& keychain();
  static BoundedWorker& tokens();

 private:
  void post(std::function<void()> job);
  void loop();

  std::string name_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace tovrin_app
