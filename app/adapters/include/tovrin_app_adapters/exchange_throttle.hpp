#pragma once
// At most four Exchange requests per host key in flight in the whole process, started in
// arrival order; a wait for a slot is bounded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace tovrin_app {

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

  // Throws WaitTimedOut when no slot came free within `bound`.
  Permit acquire(const std::string& hostKey, std::chrono::milliseconds bound);
  int inFlight(const std::string& hostKey) const;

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
