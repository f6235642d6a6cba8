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

std::string ExchangeEndpointThrottle::hostKey(const QUrl& url) {
  std::string key = url.host().isEmpty() ? url.toString().toStdString() : url.host().toStdString();
  if (url.port() != -1) key += ":" + std::to_string(url.port());
  return key;
}

ExchangeEndpointThrottle::Permit ExchangeEndpointThrottle::acquire(const std::string& hostKey,
                                                                   std::chrono::milliseconds bound,
                                                                   const http::CancelToken* cancel) {
  int subscription = 0;
  if (cancel) {
    subscription = const_cast<http::CancelToken*>(cancel)->subscribe([this] {
      { std::lock_guard<std::mutex> guard(lock_); }
      changed_.notify_all();
    });
  }
  struct Unsubscribe {
    const http::CancelToken* token;
    int id;
    ~Unsubscribe() {
      if (token && id) const_cast<http::CancelToken*>(token)->unsubscribe(id);
    }
  } unsubscribe{cancel, subscription};
  std::unique_lock<std::mutex> guard(lock_);
  auto& host = hosts_[hostKey];
  const auto ticket = nextTicket_++;
  host.waiting.push_back(ticket);
  const bool got = changed_.wait_for(guard, bound, [&] {
    if (cancel && cancel->isCancelled()) return true;
    return host.active < kPerHost && !host.waiting.empty() && host.waiting.front() == ticket;
  });
  const bool cancelled = cancel && cancel->isCancelled();
  if (!got || cancelled) {
    host.waiting.erase(std::find(host.waiting.begin(), host.waiting.end(), ticket));
    changed_.notify_all();
    if (cancelled) throw ThrottleWaitCancelled();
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

int ExchangeEndpointThrottle::waiting(const std::string& hostKey) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = hosts_.find(hostKey);
  return it == hosts_.end() ? 0 : static_cast<int>(it->second.waiting.size());
}

void ExchangeEndpointThrottle::release(const std::string& key) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = hosts_.find(key);
    if (it != hosts_.end() && --it->second.active <= 0 && it->second.waiting.empty()) hosts_.erase(it);
  }
  changed_.notify_all();
}

}  // namespace tovrin_app
