/*
 * Runs posted jobs one at a time, in the order posted, on a thread each worker owns. Keychain and
 * token refresh have separate workers, so a slow refresh does not hold up keychain jobs.
 */
#include "tovrin_app_adapters/bounded_worker.hpp"

namespace tovrin_app {

BoundedWorker::BoundedWorker(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { loop(); });
  threadId_ = thread_.get_id();
}

BoundedWorker::~BoundedWorker() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void BoundedWorker::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void BoundedWorker::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      // The wait ends with an empty queue only when stopping, so jobs already posted still run
      // before the destructor's join returns.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

BoundedWorker& BoundedWorker::keychain() {
  static BoundedWorker worker("The keychain");
  return worker;
}

BoundedWorker& BoundedWorker::tokens() {
  static BoundedWorker worker("The token refresh");
  return worker;
}

}  // namespace tovrin_app
