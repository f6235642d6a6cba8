#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tovrin_test/provider_error_matchers.hpp"
#include "tovrin_providers_common/soap.hpp"

using namespace tovrin_providers_common::soap;
using namespace std::chrono_literals;
using tovrin_test::fails_with;
using tovrin_test::Kind;

TEST(EndpointThrottle, ZeroPermitsMeansOne) {
  EXPECT_EQ(EwsEndpointThrottle(0).permits_per_endpoint(), 1u);
  EXPECT_EQ(ews_endpoint_throttle().permits_per_endpoint(), 2u);
}

TEST(EndpointThrottle, NeverMoreThanTwoInFlight) {
  EwsEndpointThrottle throttle(2);
  std::atomic<int> in_flight{0};
  std::atomic<int> peak{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      throttle.with_permit("h", [&] {
        int now = ++in_flight;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {}
        std::this_thread::sleep_for(10ms);
        --in_flight;
        return 0;
      }, 30s);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GE(peak.load(), 1);
  EXPECT_LE(peak.load(), 2);
}

TEST(EndpointThrottle, WaitersAreServedInArrivalOrder) {
  EwsEndpointThrottle throttle(1);
  std::mutex m;
  std::vector<int> order;
  auto held = throttle.acquire("h", std::chrono::steady_clock::now() + 30s);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      throttle.with_permit("h", [&] {
        std::lock_guard lock(m);
        order.push_back(i);
        return 0;
      }, 30s);
    });
    // Waiter i is queued before i + 1 starts.
    while (throttle.waiting("h") < static_cast<std::size_t>(i + 1)) std::this_thread::sleep_for(1ms);
  }
  // Another endpoint is not held up.
  bool other_ran = false;
  throttle.with_permit("other:8443", [&] { return other_ran = true; }, 1s);
  EXPECT_TRUE(other_ran);
  { auto drop = std::move(held); }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(EndpointThrottle, WaitIsBoundedAndAnExpiredWaiterLeavesTheQueue) {
  EwsEndpointThrottle throttle(1);
  auto held = throttle.acquire("h", std::chrono::steady_clock::now() + 1s);
  EXPECT_TRUE(fails_with([&] { throttle.acquire("h", std::chrono::steady_clock::now() + 30ms); },
                         Kind::NetworkTimeout));
  { auto drop = std::move(held); }
  // The timed-out waiter does not block the next one.
  auto next = throttle.acquire("h", std::chrono::steady_clock::now() + 100ms);
  SUCCEED();
}

TEST(EndpointThrottle, PermitReturnedWhenTheOperationThrows) {
  EwsEndpointThrottle throttle(1);
  EXPECT_THROW(throttle.with_permit("h", []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  auto again = throttle.acquire("h", std::chrono::steady_clock::now() + 50ms);
  SUCCEED();
}
