#pragma once
// Counts the core calls made on the GUI thread: the application makes every one on a worker, so
// a test arms the count before it runs and finds it still zero afterwards.

#include <QCoreApplication>
#include <QThread>
#include <atomic>

#include "tovrin_bindings/runtime.hpp"

namespace app_test {

inline std::atomic<int> gGuiThreadCoreCalls{0};

inline void countGuiThreadCoreCalls() {
  if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
    ++gGuiThreadCoreCalls;
}

// From zero, every core call checked.
inline void startCountingGuiThreadCoreCalls() {
  gGuiThreadCoreCalls = 0;
  tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
}

// Stops checking; the core calls made on the GUI thread since the count started.
inline int stopCountingGuiThreadCoreCalls() {
  tovrin_bindings::setCoreEntryCheck(nullptr);
  return gGuiThreadCoreCalls.load();
}

}  // namespace app_test
