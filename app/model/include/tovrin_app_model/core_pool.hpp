#pragma once
// Runs a blocking job (a core or store call) on the application's core pool and hands back a
// future; the caller continues with futures::then or whenFinished (future_support.hpp), so the
// answer arrives on the context's thread. Exceptions thrown by the job travel in the future.

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

#include "tovrin_app/user_text.hpp"
#include "tovrin_app_platform/thread_handover.hpp"

namespace tovrin_app {

template <class F>
auto runOnPool(QThreadPool& pool, F job) -> QFuture<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto promise = std::make_shared<QPromise<R>>();
  QFuture<R> future = promise->future();
  promise->start();
  pool.start(std::function<void()>(handover::Sent([promise, job = std::move(job)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        job();
      } else {
        promise->addResult(job());
      }
    } catch (...) {
      promise->setException(std::current_exception());
    }
    handover::sent();
    promise->finish();
  })));
  return future;
}

// What users read of the failure a finished future holds ("" when it holds none): a sentence,
// never an error type's printed form; a failure without words is still a failure.
template <class R>
QString failureText(QFuture<R>& future) {
  try {
    future.waitForFinished();  // already finished: only rethrows
    return {};
  } catch (...) {
    return userText(std::current_exception());
  }
}

}  // namespace tovrin_app
