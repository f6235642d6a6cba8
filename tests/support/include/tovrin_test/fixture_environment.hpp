#pragma once
// One TLS fixture server for a whole test program: started before its first test, stopped after
// its last. `ready` points the program's clients at it (trusted CA, service addresses).

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "tovrin_test/http_fixture.hpp"

namespace tovrin_test {

class FixtureServerEnvironment : public ::testing::Environment {
 public:
  FixtureServerEnvironment(HttpFixtureServer*& server, std::function<void(HttpFixtureServer&)> ready)
      : server_(server), ready_(std::move(ready)) {}
  void SetUp() override {
    server_ = new HttpFixtureServer();
    ready_(*server_);
  }
  void TearDown() override {
    delete server_;
    server_ = nullptr;
  }

 private:
  HttpFixtureServer*& server_;
  std::function<void(HttpFixtureServer&)> ready_;
};

// Registers the environment with the test program; the server lives in `server` while tests run.
inline ::testing::Environment* addFixtureServer(HttpFixtureServer*& server,
                                                std::function<void(HttpFixtureServer&)> ready) {
  return ::testing::AddGlobalTestEnvironment(new FixtureServerEnvironment(server, std::move(ready)));
}

}  // namespace tovrin_test
