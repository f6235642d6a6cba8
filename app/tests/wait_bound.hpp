#pragma once
// The one bound of the application tests' waits for work on a thread, the pool, a server or the
// event loop. A wait is for a behaviour, not a speed: it passes as soon as the awaited thing holds,
// so the bound only decides how long a hang takes to fail. Long enough for the sanitizer build on
// 2 loaded cores, well inside a test function's time-out (cmake/TovrinApp.cmake).

namespace app_test {

inline constexpr int kWaitBound = 60000;

}  // namespace app_test
