#pragma once
// At most four Exchange requests per host key in flight in the whole process, started in
// arrival order; a wait for a slot is bounded and can be cancelled. Long-lived streaming
// connections take no permit: they would starve every other request to their host.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include <QUrl>
#include <stdexcept>
#include <string>

#include "tovrin_app_platform/http.hpp"

namespace tovrin_app {

// A wait for a permit ended by its cancel token.
class ThrottleWaitCancelled : public std::runtime_error {
 public:
  ThrottleWaitCancelled() : std::runtime_error("The request was cancelled.") {}
};

class ExchangeEndpointThrottle {
 public:
  static constexpr int kPerHost = 4;

  class Permit {
   public:
    Permit(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;
    ~Permit();

   private:
    friend class ExchangeEndpointThrottle;
    Permit(ExchangeEndpointThrottle* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    ExchangeEndpointThrottle* owner_;
    std::string key_;
  };

  static ExchangeEndpointThrottle& shared();

  // Throws WaitTimedOut when no slot came free within `bound`, ThrottleWaitCancelled when
  // `cancel` fired first; the caller's place in the queue is given up either way.
  Permit acquire(const std::string& hostKey, std::chrono::milliseconds bound,
                 const http::CancelToken* cancel = nullptr);
  // The key of an endpoint: its host as written, then ":" and the port when it names one.
  static std::string hostKey(const QUrl& url);
  int inFlight(const std::string& hostKey) const;
  int waiting(const std::string& hostKey) const;

 private:
  void release(const std::string& key);

  struct Host {
    int active = 0;
    std::deque<std::uint64_t> waiting;
  };
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Host> hosts_;
  std::uint64_t nextTicket_ = 0;
};

}  // namespace tovrin_app
