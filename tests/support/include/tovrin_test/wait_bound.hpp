#pragma once
// The one bound of the core tests' waits for a peer, a fixture server or another thread. A wait
// passes as soon as the awaited thing happened, so the bound only decides how long a hang takes
// to fail: long enough for the sanitizer build on 2 loaded cores.
#include <chrono>

namespace tovrin_test {

inline constexpr std::chrono::milliseconds kWaitBound{std::chrono::seconds(60)};

}  // namespace tovrin_test
