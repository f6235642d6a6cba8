#pragma once
// Helpers for continuations on QFuture: promises finished by hand, continuations on the context's
// thread, and the error of a future that has already finished, turned into a value instead of a throw.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QString>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace tovrin_app::futures {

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

template <class T>
void fail(const std::shared_ptr<QPromise<T>>& promise, std::exception_ptr error) {
  promise->setException(error);
  promise->finish();
}

template <class T, class E>
void failWith(const std::shared_ptr<QPromise<T>>& promise, E error) {
  fail(promise, std::make_exception_ptr(std::move(error)));
}

template <class T>
QFuture<T> readyFuture(T value) {
  auto promise = startedPromise<T>();
  finishWith(promise, std::move(value));
  return promise->future();
}

inline QFuture<void> readyVoid() {
  auto promise = startedPromise<void>();
  promise->finish();
  return promise->future();
}

template <class T, class E>
QFuture<T> failedFuture(E error) {
  auto promise = startedPromise<T>();
  failWith(promise, std::move(error));
  return promise->future();
}

// An error already caught is passed on as it is.
template <class T>
QFuture<T> failedFuture(std::exception_ptr error) {
  auto promise = startedPromise<T>();
  fail(promise, error);
  return promise->future();
}

// The text shown for a failure.
inline QString describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error.");
  }
}

// Only for a future that has already finished: waiting then merely rethrows its error.
template <class T>
std::exception_ptr failureOf(QFuture<T>& future) {
  try {
    future.waitForFinished();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Runs `callback(future)` on the context's thread once the future has finished, unless the context
// has gone or the future was cancelled without an error (as QFuture::then(context, ...) does).
// Qt 6.4's then(context, ...) can run its continuation twice when another thread finishes the future
// while the continuation is attached, and the second run crashes; a watcher has no such race.
template <class T, class F>
void whenFinished(QObject* context, QFuture<T> future, F callback) {
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                   [watcher, future, callback = std::move(callback)]() mutable {
                     watcher->deleteLater();
                     if (future.isCanceled() && !failureOf(future)) return;
                     callback(future);
                   });
  watcher->setFuture(future);
}

// As whenFinished, and hands on what `callback` returns (or throws) in a future of its own, which
// is cancelled when the future was cancelled without an error or the context went first.
template <class T, class F>
auto thenOn(QObject* context, QFuture<T> future, F callback) -> QFuture<std::invoke_result_t<F&, QFuture<T>&>> {
  using R = std::invoke_result_t<F&, QFuture<T>&>;
  auto promise = startedPromise<R>();
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                   [watcher, future, promise, callback = std::move(callback)]() mutable {
                     watcher->deleteLater();
                     if (future.isCanceled() && !failureOf(future)) {
                       promise->future().cancel();
                     } else {
                       try {
                         if constexpr (std::is_void_v<R>)
                           callback(future);
                         else
                           promise->addResult(callback(future));
                       } catch (...) {
                         promise->setException(std::current_exception());
                       }
                     }
                     promise->finish();
                   });
  watcher->setFuture(future);
  return promise->future();
}

}  // namespace tovrin_app::futures
