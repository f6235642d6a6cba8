#pragma once
// Helpers for continuations on QFuture: promises finished by hand, continuations on the context's
// thread, and the error of a future that has already finished, turned into a value instead of a throw.
//
// The one way to continue work on a context's thread is the family below (whenFinished, thenOn, then,
// onFailed, onCanceled); never QFuture::then(context, ...) or onFailed(context, ...): on Qt 6.4 those can
// run a continuation twice when another thread finishes the future while it is being attached, and the
// second run crashes. These run each continuation at most once, through a QFutureWatcher that lives on
// the context's thread. A context that goes first drops its continuation; a future handed back for it is
// then cancelled and finished, so nothing waits on it for ever.

#include <QFuture>
#include <QFutureWatcher>
#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QThread>

#include "tovrin_app_platform/thread_handover.hpp"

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
  handover::sent();
  promise->finish();
}

template <class T>
void fail(const std::shared_ptr<QPromise<T>>& promise, std::exception_ptr error) {
  promise->setException(error);
  handover::sent();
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

// A failure's own text, for logs. Users read tovrin_app::userText (a sentence, no type names).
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

namespace detail {

// Calls `slot(future)` once, on the context's thread, when the future has finished (cancelled or
// not). Nothing is called when the context is destroyed first; `slot` (and whatever it holds, such
// as a promise, which then cancels and finishes itself) is destroyed with the connection. The
// watcher has no parent, so a slot that deletes the context does not delete the emitting watcher;
// it goes later, once the future has finished or the context has gone (a future that never
// finishes would otherwise keep it, and the future's results, for ever). Only the calling thread
// and the context's own thread touch the context: called from another thread, the caller must
// keep the context alive for the call itself (the arming is posted to it), not until it runs.
template <class T, class Slot>
void attach(QObject* context, QFuture<T> future, Slot slot) {
  auto arm = [context, future = std::move(future), slot = std::move(slot)]() mutable {
    auto* watcher = new QFutureWatcher<T>;
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    QObject::connect(context, &QObject::destroyed, watcher, &QObject::deleteLater);
    QObject::connect(
        watcher, &QFutureWatcherBase::finished, context,
        [future, slot = std::move(slot), ran = false]() mutable {
          if (std::exchange(ran, true)) return;
          handover::received();
          slot(future);
        },
        Qt::SingleShotConnection);
    watcher->setFuture(future);
  };
  if (!context) return;
  if (QThread::currentThread() == context->thread())
    arm();
  else
    QMetaObject::invokeMethod(context, handover::Sent(std::move(arm)), Qt::QueuedConnection);
}

template <class T>
bool cancelledWithoutError(QFuture<T>& future) {
  return future.isCanceled() && !failureOf(future);
}

// Runs `body` and settles `promise` with what it returns or throws.
template <class R, class Body>
void settle(QPromise<R>& promise, Body&& body) {
  try {
    if constexpr (std::is_void_v<R>)
      body();
    else
      promise.addResult(body());
  } catch (...) {
    promise.setException(std::current_exception());
  }
  handover::sent();
  promise.finish();
}

template <class F, class T>
struct ValueContinuation {
  // A continuation takes the future itself, the value, or nothing.
  static constexpr bool takesFuture = std::is_invocable_v<F&, QFuture<T>&>;
  static constexpr bool takesValue = !takesFuture && !std::is_void_v<T> && std::is_invocable_v<F&, T>;
  static auto pick() {
    if constexpr (takesFuture)
      return std::type_identity<std::invoke_result_t<F&, QFuture<T>&>>{};
    else if constexpr (takesValue)
      return std::type_identity<std::invoke_result_t<F&, T>>{};
    else
      return std::type_identity<std::invoke_result_t<F&>>{};
  }
  using Result = typename decltype(pick())::type;
};

}  // namespace detail

// Runs `callback(future)` on the context's thread once the future has finished, unless the context
// has gone first or the future was cancelled without an error.
// An exception thrown by `callback` has no future to go to: it is logged, never let into the event
// loop, where it would abort the application.
template <class T, class F>
void whenFinished(QObject* context, QFuture<T> future, F callback) {
  detail::attach(context, std::move(future), [callback = std::move(callback)](QFuture<T>& done) mutable {
    if (detail::cancelledWithoutError(done)) return;
    try {
      callback(done);
    } catch (...) {
      qWarning("A continuation failed: %s", qUtf8Printable(describe(std::current_exception())));
    }
  });
}

// As whenFinished, and runs when the future was cancelled too: for what must end whatever the
// outcome (a busy flag, a count of runs under way, the next of several steps in turn). Only a
// context that goes first skips it.
template <class T, class F>
void whenSettled(QObject* context, QFuture<T> future, F callback) {
  detail::attach(context, std::move(future), [callback = std::move(callback)](QFuture<T>& done) mutable {
    try {
      callback(done);
    } catch (...) {
      qWarning("A continuation failed: %s", qUtf8Printable(describe(std::current_exception())));
    }
  });
}

// As whenFinished, and hands on what `callback` returns (or throws) in a future of its own, which
// is cancelled when the future was cancelled without an error or the context went first.
template <class T, class F>
auto thenOn(QObject* context, QFuture<T> future, F callback) -> QFuture<std::invoke_result_t<F&, QFuture<T>&>> {
  using R = std::invoke_result_t<F&, QFuture<T>&>;
  auto promise = startedPromise<R>();
  auto result = promise->future();
  detail::attach(context, std::move(future), [promise, callback = std::move(callback)](QFuture<T>& done) mutable {
    if (detail::cancelledWithoutError(done)) {
      promise->future().cancel();
      promise->finish();
      return;
    }
    detail::settle(*promise, [&] { return callback(done); });
  });
  return result;
}

// The drop-in for QFuture::then(context, fn): `fn` takes the future (and runs whatever its outcome),
// the value, or nothing; a failure skips a value continuation and passes on to the future returned.
template <class T, class F>
auto then(QObject* context, QFuture<T> future, F fn) -> QFuture<typename detail::ValueContinuation<F, T>::Result> {
  using Kind = detail::ValueContinuation<F, T>;
  return thenOn(context, std::move(future), [fn = std::move(fn)](QFuture<T>& done) mutable -> typename Kind::Result {
    if constexpr (Kind::takesFuture) {
      return fn(done);
    } else {
      if (auto error = failureOf(done)) std::rethrow_exception(error);
      if constexpr (Kind::takesValue)
        return fn(done.result());
      else
        return fn();
    }
  });
}

// The drop-in for QFuture::onFailed(context, handler): on failure `handler()` (run inside the catch,
// so std::current_exception() is the failure) or `handler(error)` for the exception type it takes
// (other errors pass on) gives the result; otherwise the value passes on.
template <class T, class F>
QFuture<T> onFailed(QObject* context, QFuture<T> future, F handler) {
  return thenOn(context, std::move(future), [handler = std::move(handler)](QFuture<T>& done) mutable -> T {
    auto error = failureOf(done);
    if (!error) {
      if constexpr (std::is_void_v<T>)
        return;
      else
        return done.result();
    }
    if constexpr (std::is_invocable_v<F&>) {
      // Inside the handler, as with Qt's, std::current_exception() is the failure.
      try {
        std::rethrow_exception(error);
      } catch (...) {
        return handler();
      }
    } else {
      using Arg = std::remove_cvref_t<typename QtPrivate::ArgResolver<F>::First>;
      try {
        std::rethrow_exception(error);
      } catch (const Arg& e) {
        return handler(e);
      }
    }
  });
}

// The drop-in for QFuture::onCanceled(context, handler): `handler()` runs on the context's thread when
// the future was cancelled without an error; its value (or the future's) is handed on.
template <class T, class F>
QFuture<T> onCanceled(QObject* context, QFuture<T> future, F handler) {
  using R = std::conditional_t<std::is_void_v<T>, void, T>;
  auto promise = startedPromise<R>();
  auto result = promise->future();
  detail::attach(context, std::move(future), [promise, handler = std::move(handler)](QFuture<T>& done) mutable {
    if (detail::cancelledWithoutError(done)) {
      detail::settle(*promise, [&] { return handler(); });
      return;
    }
    detail::settle(*promise, [&]() -> R {
      if (auto error = failureOf(done)) std::rethrow_exception(error);
      if constexpr (!std::is_void_v<R>) return done.result();
    });
  });
  return result;
}

}  // namespace tovrin_app::futures
