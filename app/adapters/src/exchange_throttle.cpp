#include "tovrin_app_adapters/exchange_throttle.hpp"

#include <algorithm>

#include "tovrin_app_adapters/bounded_worker.hpp"

namespace tovrin_app {

ExchangeEndpointThrottle::Permit::Permit(Permit&& other) noexcept
    : owner_(other.owner_), key_(std::move(other.key_)) {
  other.owner_ = nullptr;
}

ExchangeEndpointThrottle::Permit::~Permit() {
  if (owner_) owner_->release(key_);
}

ExchangeEndpointThrottle& ExchangeEndpointThrottle::shared() {
  static ExchangeEndpointThrottle throttle;
  return throttle;
}

ExchangeEndpointThrottle::Permit ExchangeEndpointThrottle::acquire(const std::string& hostKey,
                                                                   std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> guard(lock_);
  auto& host = hosts_[hostKey];
  const auto ticket = nextTicket_++;
  host.waiting.push_back(ticket);
  const bool got = changed_.wait_for(guard, bound, [&] {
    return host.active < kPerHost && !host.waiting.empty() && host.waiting.front() == ticket;
  });
  if (!got) {
    host.waiting.erase(std::find(host.waiting.begin(), host.waiting.end(), ticket));
    changed_.notify_all();
    throw WaitTimedOut("No Exchange request slot came free in time");
  }
  host.waiting.pop_front();
  ++host.active;
  changed_.notify_all();  // the next in line may fit as well
  return Permit(this, hostKey);
}

int ExchangeEndpointThrottle::inFlight(const std::string& hostKey) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = hosts_.find(hostKey);
  return it == hosts_.end() ? 0 : it->second.active;
}

void ExchangeEndpointThrottle::release(const std::string& key) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    --hosts_[key].active;
  }
  changed_.notify_all();
}

}  // namespace tovrin_app
