/*
 * Forwards to AppClock, giving today as the first moment of that day.
 */
#include "tovrin_app_shell/view_clock.hpp"

#include "tovrin_app_platform/app_clock.hpp"

namespace tovrin_app {

QDateTime ViewClock::now() const { return AppClock::nowLocal(); }

QDateTime ViewClock::today() const { return AppClock::today().startOfDay(); }

}  // namespace tovrin_app
