#pragma once
// Included ahead of every application test source (see cmake/TovrinApp.cmake): Qt Test's QTRY_*
// waits bounded by the wall clock, failing once, by the tests' one wait bound (wait_bound.hpp).
//
// Qt 6.4 counts a QTRY wait in turns of the event loop, not in time, so on a loaded machine a
// 20-second wait ran far longer; and a failed wait was waited out a second time, twice as long,
// only to say whether a longer bound would have passed. A view test with two failing 20-second
// waits thus ran past the test runner's time-out instead of failing. Here a QTRY wait fails when
// its bound has passed. A bound written at the call site can lengthen a wait but never shorten it
// below the shared one: a shorter bound only failed, on a loaded machine, a test whose behaviour held.

#include <QtTest/qtestcase.h>

#include <QDeadlineTimer>

#include <algorithm>

#include "wait_bound.hpp"

#undef QTRY_LOOP_IMPL
#define QTRY_LOOP_IMPL(expr, timeoutValue, step)                                                    \
  if (!(expr)) {                                                                                    \
    QTest::qWait(0);                                                                                \
  }                                                                                                 \
  for (const QDeadlineTimer qt_test_deadline(std::max<qint64>(timeoutValue, app_test::kWaitBound)); \
       !qt_test_deadline.hasExpired() && !(QTest::runningTest() && QTest::currentTestFailed()) &&   \
       !(expr);) {                                                                                  \
    QTest::qWait(step);                                                                             \
  }

#undef QTRY_TIMEOUT_DEBUG_IMPL
#define QTRY_TIMEOUT_DEBUG_IMPL(expr, timeoutValue, step)

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, app_test::kWaitBound)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, app_test::kWaitBound)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, app_test::kWaitBound)
