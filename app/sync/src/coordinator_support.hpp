#pragma once
// Small helpers of the coordinator's continuations (private).

#include <QFuture>
#include <QPromise>
#include <QString>

#include <exception>
#include <memory>

#include "tovrin_app_sync/execution_queue.hpp"

namespace tovrin_app::coordinator {

template <class T>
std::shared_ptr<QPromise<T>> startedPromise() {
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  return promise;
}

template <class T>
void finishWith(const std::shared_ptr<QPromise<T>>& promise, T value) {
  promise->addResult(std::move(value));
  promise->finish();
}

inline void finishVoid(const std::shared_ptr<QPromise<void>>& promise) { promise->finish(); }

inline QString describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error.");
  }
}

template <class T>
std::exception_ptr failureOf(QFuture<T>& future) {
  try {
    future.waitForFinished();  // already finished: only rethrows
  } catch (...) {
    return std::current_exception();
  }
  if (future.isCanceled() && future.resultCount() == 0) {
    if constexpr (!std::is_void_v<T>) return std::make_exception_ptr(ExecutionQueueClosed());
  }
  return nullptr;
}

inline bool isBenignCancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ExecutionQueueClosed&) {
    return true;
  } catch (...) {
    return false;
  }
}


}  // namespace tovrin_app::coordinator
