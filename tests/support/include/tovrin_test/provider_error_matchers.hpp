#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tovrin_domain/provider_error.hpp"

// Header only: the test programs that include it link the domain library.
namespace tovrin_test {

using Kind = tovrin_domain::ProviderError::Kind;

// Runs f and expects a ProviderError of the given case and message.
template <class F>
::testing::AssertionResult fails_with(F&& f, Kind kind, const std::string& message = {}) {
  try {
    f();
  } catch (const tovrin_domain::ProviderError& e) {
    if (e.kind() != kind) {
      return ::testing::AssertionFailure() << "wrong case " << static_cast<int>(e.kind()) << " (" << e.what() << ")";
    }
    if (e.message() != message) return ::testing::AssertionFailure() << "message was: " << e.message();
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no error";
}

}  // namespace tovrin_test
