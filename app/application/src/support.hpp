#pragma once
// Small helpers of the application services' continuations (private).

#include <QFuture>
#include <QPromise>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app::application_support {

using futures::failureOf;

inline QString describe(std::exception_ptr error) {
  return QString::fromStdString(ProviderError::translated(error).userFacingDescription());
}

inline QFuture<void> finished() { return futures::readyVoid(); }

// Runs the steps one after the other on `context`'s thread; each starts when the one before it
// has finished, whatever its outcome (a cancelled step too, or the rest would never run).
inline void runInTurn(QObject* context, std::shared_ptr<std::vector<std::function<QFuture<void>()>>> steps,
                      std::size_t next, std::shared_ptr<QPromise<void>> done) {
  if (next >= steps->size()) {
    done->finish();
    return;
  }
  futures::whenSettled(context, (*steps)[next](),
                       [context, steps, next, done](QFuture<void>&) { runInTurn(context, steps, next + 1, done); });
}

inline QFuture<void> inTurn(QObject* context, std::vector<std::function<QFuture<void>()>> steps) {
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  runInTurn(context, std::make_shared<std::vector<std::function<QFuture<void>()>>>(std::move(steps)), 0, done);
  return done->future();
}

}  // namespace tovrin_app::application_support
