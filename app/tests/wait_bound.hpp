#pragma once
// The one bound of the application tests' waits for work on a thread, the pool, a server or the
// event loop. A wait is for a behaviour, not a speed: it passes as soon as the awaited thing holds,
// so the bound only decides how long a hang takes to fail. Long enough for the sanitizer build on
// 2 loaded cores.
//
// It is not a function's time limit. Qt Test's watchdog (QTEST_FUNCTION_TIMEOUT, set in
// cmake/TovrinApp.cmake to three quarters of the program's ctest time-out: 90 s at the default
// 120 s, two or four times that under the sanitizers) ends a whole test function and names it.
// A hung wait fails here, with its own message, only while the function's work before it took
// less than the rest (30 s at the default); past that the watchdog ends the function first.

namespace app_test {

inline constexpr int kWaitBound = 60000;

}  // namespace app_test
