// The continuation helpers: each continuation runs once, on its context's thread, hands on errors and
// cancels as QFuture's own continuations do, and a context that goes first finishes what it was owed.

#include "tovrin_app_platform/future_support.hpp"
#include "wait_bound.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

using namespace tovrin_app;

namespace {

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A value that counts its live copies, to see whether anything still holds a future's results.
std::atomic<int> liveTokens{0};
struct Token {
  int n = 0;
  explicit Token(int v = 0) : n(v) { ++liveTokens; }
  Token(const Token& o) : n(o.n) { ++liveTokens; }
  Token& operator=(const Token&) = default;
  ~Token() { --liveTokens; }
};

// Runs `job` on the pool as the application's pool calls do, the hand-over marked.
template <class F>
void startOnPool(QThreadPool& pool, F job) {
  pool.start(std::function<void()>(handover::Sent(std::move(job))));
}

// A future finished on a pool thread once `gate` opens (at once without one).
template <class T>
QFuture<T> finishedOnPool(QThreadPool& pool, std::function<T()> make, QSemaphore* gate = nullptr) {
  auto promise = futures::startedPromise<T>();
  startOnPool(pool, [promise, make = std::move(make), gate] {
    if (gate) gate->acquire();
    try {
      if constexpr (std::is_void_v<T>)
        make();
      else
        promise->addResult(make());
    } catch (...) {
      promise->setException(std::current_exception());
    }
    handover::sent();
    promise->finish();
  });
  return promise->future();
}

QFuture<int> cancelledFuture() {
  auto promise = futures::startedPromise<int>();
  promise->future().cancel();
  promise->finish();
  return promise->future();
}

// The outcome of a finished future as one word, for tables.
template <class T>
QString outcome(QFuture<T> f) {
  if (!f.isFinished()) return QStringLiteral("running");
  if (auto error = futures::failureOf(f)) return QStringLiteral("error:") + futures::describe(error);
  if (f.isCanceled()) return QStringLiteral("cancelled");
  if constexpr (std::is_void_v<T>)
    return QStringLiteral("done");
  else
    return f.resultCount() ? QString::number(f.result()) : QStringLiteral("empty");
}

// A QObject living on a thread of its own with an event loop.
struct ContextThread {
  QThread thread;
  QObject* context = new QObject;
  ContextThread() {
    context->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
    thread.start();
  }
  ~ContextThread() {
    thread.quit();
    thread.wait();
  }
};

}  // namespace

class FutureSupportTest : public QObject {
  Q_OBJECT

 private slots:
  // What each form hands on for a value, an error and a plain cancel, as QFuture's own
  // then/onFailed/onCanceled do.
  void errorsAndCancelsPassOnAsQtsOwn_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("runs");
    const struct {
      const char* form;
      const char* input;
      const char* expected;
      bool runs;
    } rows[] = {
        {"then(value)", "value", "8", true},
        {"then(value)", "error", "error:refused", false},
        {"then(value)", "cancel", "cancelled", false},
        {"then(future)", "value", "8", true},
        {"then(future)", "error", "-1", true},
        {"then(future)", "cancel", "cancelled", false},
        {"then()", "value", "1", true},
        {"then()", "error", "error:refused", false},
        {"thenOn", "error", "-1", true},
        {"thenOn", "cancel", "cancelled", false},
        {"onFailed()", "value", "4", false},
        {"onFailed()", "error", "-2", true},
        {"onFailed()", "cancel", "cancelled", false},
        {"onFailed(Refused)", "error", "-3", true},
        {"onFailed(logic_error)", "error", "error:refused", false},
        {"onFailed(throws)", "error", "error:again", true},
        {"onFailed(current)", "error", "-7", true},
        {"whenSettled", "value", "8", true},
        {"whenSettled", "error", "-5", true},
        {"whenSettled", "cancel", "-6", true},
        {"onCanceled", "value", "4", false},
        {"onCanceled", "error", "error:refused", false},
        {"onCanceled", "cancel", "-4", true},
    };
    for (const auto& r : rows)
      QTest::newRow(QByteArray(r.form) + " " + r.input) << r.form << r.input << r.expected << r.runs;
  }
  void errorsAndCancelsPassOnAsQtsOwn() {
    QFETCH(QString, form);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(bool, runs);
    QThreadPool pool;
    QObject context;
    QFuture<int> source = input == QLatin1String("value")   ? finishedOnPool<int>(pool, [] { return 4; })
                          : input == QLatin1String("error") ? finishedOnPool<int>(pool, []() -> int { throw Refused("refused"); })
                                                            : cancelledFuture();
    int ran = 0;
    QFuture<int> result;
    if (form == QLatin1String("then(value)"))
      result = futures::then(&context, source, [&ran](int v) { return ++ran, v * 2; });
    else if (form == QLatin1String("then(future)"))
      result = futures::then(&context, source, [&ran](QFuture<int> f) { return ++ran, futures::failureOf(f) ? -1 : f.result() * 2; });
    else if (form == QLatin1String("then()"))
      result = futures::then(&context, futures::then(&context, source, [](int) {}), [&ran] { return ++ran; });
    else if (form == QLatin1String("thenOn"))
      result = futures::thenOn(&context, source, [&ran](QFuture<int> f) { return ++ran, futures::failureOf(f) ? -1 : 0; });
    else if (form == QLatin1String("onFailed()"))
      result = futures::onFailed(&context, source, [&ran] { return ++ran, -2; });
    else if (form == QLatin1String("onFailed(Refused)"))
      result = futures::onFailed(&context, source, [&ran](const Refused&) { return ++ran, -3; });
    else if (form == QLatin1String("onFailed(logic_error)"))
      result = futures::onFailed(&context, source, [&ran](const std::logic_error&) { return ++ran, -3; });
    else if (form == QLatin1String("onFailed(throws)"))
      result = futures::onFailed(&context, source, [&ran]() -> int { ++ran; throw std::runtime_error("again"); });
    else if (form == QLatin1String("onCanceled"))
      result = futures::onCanceled(&context, source, [&ran] { return ++ran, -4; });
    else if (form == QLatin1String("onFailed(current)"))
      // The failure is the exception being handled, as in a catch.
      result = futures::onFailed(&context, source, [&ran] {
        ++ran;
        const auto error = std::current_exception();
        return error && futures::describe(error) == QLatin1String("refused") ? -7 : 0;
      });
    else if (form == QLatin1String("whenSettled")) {
      auto settled = futures::startedPromise<int>();
      result = settled->future();
      futures::whenSettled(&context, source, [&ran, settled](QFuture<int>& f) {
        ++ran;
        futures::finishWith(settled, futures::failureOf(f) ? -5 : f.isCanceled() ? -6 : f.result() * 2);
      });
    }
    QTRY_VERIFY_WITH_TIMEOUT(result.isFinished(), app_test::kWaitBound);
    QCOMPARE(outcome(result), expected);
    QCOMPARE(ran, runs ? 1 : 0);
  }

  // Pool threads finish futures while continuations of every form are attached here and from
  // other pool threads: each runs exactly once, on the context's thread. Many rounds, because the
  // race this guards against is narrow.
  void poolThreadsFinishingWhileAttachingRunEachOnce() {
    QThreadPool pool;
    pool.setMaxThreadCount(6);
    QObject context;
    QThread* const home = QThread::currentThread();
    constexpr int rounds = 20000, forms = 5;
    std::vector<int> runs(rounds * forms, 0);  // touched on this thread only
    std::atomic<int> offThread{0}, attachedFromPool{0};
    std::vector<QFuture<int>> handedBack;
    handedBack.reserve(rounds * forms);
    auto count = [&](int slot) {
      if (QThread::currentThread() != home) ++offThread;
      ++runs[slot];
    };
    for (int round = 0; round < rounds; ++round) {
      const bool fails = round % 7 == 3;
      auto source = finishedOnPool<int>(pool, [round, fails]() -> int {
        if (fails) throw Refused("refused");
        return round;
      });
      const int base = round * forms;
      if (round % 4 == 0) {
        // Attached from a pool thread while another pool thread finishes the future.
        startOnPool(pool, [&, source, base] {
          futures::whenFinished(&context, source, [&, base](QFuture<int>&) { count(base); });
          ++attachedFromPool;
        });
      } else {
        futures::whenFinished(&context, source, [&, base](QFuture<int>&) { count(base); });
      }
      handedBack.push_back(futures::thenOn(&context, source, [&, base](QFuture<int>&) { return count(base + 1), 0; }));
      handedBack.push_back(futures::then(&context, source, [&, base](QFuture<int>) { return count(base + 2), 0; }));
      handedBack.push_back(futures::onFailed(&context, source, [&, base] { return count(base + 3), 0; }));
      if (fails) {
        handedBack.push_back(futures::onFailed(&context, futures::then(&context, source, [](int v) { return v; }),
                                               [&, base] { return count(base + 4), 0; }));
      } else {
        handedBack.push_back(futures::then(&context, source, [&, base](int) { return count(base + 4), 0; }));
      }
      if (round % 64 == 0) QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(attachedFromPool.load(), rounds / 4, app_test::kWaitBound);
    pool.waitForDone();
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(handedBack.begin(), handedBack.end(), [](auto& f) { return f.isFinished(); }), app_test::kWaitBound);
    const int onFailedSpared = rounds - (rounds + 3) / 7;  // onFailed runs only on a failure
    QTRY_COMPARE_WITH_TIMEOUT(std::accumulate(runs.begin(), runs.end(), 0), rounds * forms - onFailedSpared, app_test::kWaitBound);
    for (int round = 0; round < rounds; ++round) {
      const bool fails = round % 7 == 3;
      for (int form = 0; form < forms; ++form) {
        const int expected = form == 3 && !fails ? 0 : 1;  // onFailed runs only on failure
        if (runs[round * forms + form] != expected)
          QFAIL(qPrintable(QStringLiteral("round %1 form %2 ran %3 times").arg(round).arg(form).arg(runs[round * forms + form])));
      }
    }
    // Let any stray second run arrive before counting again.
    QCoreApplication::processEvents();
    QCOMPARE(std::accumulate(runs.begin(), runs.end(), 0), rounds * forms - onFailedSpared);
    QCOMPARE(offThread.load(), 0);
  }

  // A context on another thread gets its continuations there, whether attached from its own
  // thread, this one or a pool thread, before or after the future finished.
  void continuationsRunOnTheContextsThread_data() {
    QTest::addColumn<int>("attachFrom");  // 0 here, 1 the context's thread, 2 a pool thread
    QTest::addColumn<bool>("finishedFirst");
    for (int from : {0, 1, 2})
      for (bool first : {false, true})
        QTest::newRow(qPrintable(QStringLiteral("from %1, %2").arg(from).arg(first ? "finished first" : "finished later")))
            << from << first;
  }
  void continuationsRunOnTheContextsThread() {
    QFETCH(int, attachFrom);
    QFETCH(bool, finishedFirst);
    ContextThread worker;
    QThreadPool pool;
    QSemaphore gate;
    auto source = finishedOnPool<int>(pool, [] { return 5; }, &gate);
    if (finishedFirst) {
      gate.release();
      source.waitForFinished();
    }
    std::atomic<QThread*> ranOn{nullptr};
    QFuture<int> result;
    QSemaphore attached;
    auto attach = [&] {
      result = futures::then(worker.context, source, [&ranOn](int v) {
        ranOn = QThread::currentThread();
        return v + 1;
      });
      attached.release();
    };
    if (attachFrom == 0)
      attach();
    else if (attachFrom == 1)
      QMetaObject::invokeMethod(worker.context, handover::Sent(attach), Qt::QueuedConnection);
    else
      startOnPool(pool, attach);
    QVERIFY(attached.tryAcquire(1, app_test::kWaitBound));
    if (!finishedFirst) gate.release();
    QVERIFY(result.isValid());
    result.waitForFinished();  // the context's thread runs on its own
    QCOMPARE(outcome(result), QStringLiteral("6"));
    QCOMPARE(ranOn.load(), &worker.thread);
  }

  // A context that goes before the future finishes drops its continuation, cancels and finishes
  // the future handed back, and lets go of the source future, even one that never finishes.
  void aContextThatGoesFirstCancelsAndLetsGo() {
    int ran = 0;
    auto source = futures::startedPromise<Token>();  // never finished while the context lives
    source->addResult(Token(1));
    std::vector<QFuture<void>> handedBack;
    {
      QObject context;
      auto f = source->future();
      futures::whenFinished(&context, f, [&ran](QFuture<Token>&) { ++ran; });
      futures::whenSettled(&context, f, [&ran](QFuture<Token>&) { ++ran; });
      handedBack.push_back(futures::thenOn(&context, f, [&ran](QFuture<Token>&) { ++ran; }));
      handedBack.push_back(futures::then(&context, f, [&ran](Token) { ++ran; }));
      handedBack.push_back(futures::onFailed(&context, futures::then(&context, f, [](const Token&) {}), [&ran] { ++ran; }));
      auto canceled = futures::onCanceled(&context, futures::then(&context, f, [](Token) {}), [&ran] { ++ran; });
      handedBack.push_back(futures::then(&context, canceled, [&ran] { ++ran; }));
      QCoreApplication::processEvents();
    }
    // Attached from another thread after the context has gone, before the queued arm ran.
    QFuture<int> lateArmed;
    {
      auto* context = new QObject;
      QThreadPool pool;
      QFuture<int> running = finishedOnPool<int>(pool, [] { return 1; });
      startOnPool(pool, [&] { lateArmed = futures::then(context, running, [&ran](int v) { return ++ran, v; }); });
      pool.waitForDone();
      delete context;  // before this thread's events ran
    }
    for (auto& f : handedBack) {
      QVERIFY(f.isFinished());
      QVERIFY(f.isCanceled());
      QVERIFY(!futures::failureOf(f));
    }
    QTRY_VERIFY(lateArmed.isFinished());
    QVERIFY(lateArmed.isCanceled());
    source->addResult(Token(2));
    source->finish();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCOMPARE(ran, 0);
    // Nothing holds the source future any more: its results go with the last reference.
    source.reset();
    QTRY_COMPARE(liveTokens.load(), 0);
  }

  // The same for a future that never finishes at all: its watcher goes with the context.
  void aFutureThatNeverFinishesIsLetGoWithItsContext() {
    auto source = std::make_shared<QPromise<Token>>();
    source->start();
    source->addResult(Token(3));
    QFuture<void> handedBack;
    {
      QObject context;
      handedBack = futures::thenOn(&context, source->future(), [](QFuture<Token>&) {});
      QCoreApplication::processEvents();
      QVERIFY(!handedBack.isFinished());
    }
    QVERIFY(handedBack.isCanceled() && handedBack.isFinished());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(liveTokens.load(), 1);
    // The promise is the last holder: nothing the context left behind still keeps the results.
    source.reset();
    QCOMPARE(liveTokens.load(), 0);
  }

  // A continuation may delete its own context: it completes, hands on its answer, and the other
  // continuations of that context are dropped with their futures cancelled.
  void aContinuationMayDeleteItsContext() {
    QThreadPool pool;
    QSemaphore gate;
    auto* context = new QObject;
    QPointer<QObject> watched(context);
    auto first = finishedOnPool<int>(pool, [] { return 7; });
    auto later = finishedOnPool<int>(pool, [] { return 8; }, &gate);
    int laterRuns = 0;
    auto answer = futures::then(context, first, [context](int v) {
      delete context;
      return v * 3;
    });
    auto dropped = futures::then(context, later, [&laterRuns](int v) { return ++laterRuns, v; });
    QTRY_VERIFY(answer.isFinished());
    QVERIFY(watched.isNull());
    QCOMPARE(outcome(answer), QStringLiteral("21"));
    QVERIFY(dropped.isFinished() && dropped.isCanceled());
    gate.release();
    pool.waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(laterRuns, 0);

    // Deleting the context from whenFinished, with a second watcher on the same future.
    auto* second = new QObject;
    int runs = 0;
    auto shared = finishedOnPool<int>(pool, [] { return 1; });
    futures::whenFinished(second, shared, [&runs, second](QFuture<int>&) {
      ++runs;
      delete second;
    });
    futures::whenFinished(second, shared, [&runs](QFuture<int>&) { runs += 100; });
    pool.waitForDone();
    QTRY_COMPARE(runs, 1);
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
  }

  // Contexts destroyed on their own thread while pool threads finish the futures continued on
  // them. Qt 6.4's then(context) reads the context from the finishing pool thread and posts the
  // continuation to it; a context destroyed in between was used after it was freed, in the pool
  // thread (QObject::thread, the post) or later in the event loop, where the stale event's
  // receiver failed at 0x34 (its posted-event count). The helpers touch the context only on its
  // own thread. Zeroed blocks of the same size take the freed memory, as other allocations soon
  // would, so a stale use fails at once instead of by luck.
  void contextsDestroyedWhilePoolThreadsFinishTheirFutures() {
    struct Context : QObject {
      char body[200] = {};
    };
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    std::mt19937 random(58);
    const auto spin = [](unsigned n) {
      for (std::atomic<unsigned> i = 0; i < n; ++i) {
      }
    };
    constexpr int rounds = 20000;
    int ran = 0;
    std::vector<QFuture<int>> handedBack;
    handedBack.reserve(rounds);
    std::vector<std::unique_ptr<char, decltype(&std::free)>> reused;
    for (int round = 0; round < rounds; ++round) {
      auto* context = new Context;
      auto source = futures::startedPromise<int>();
      const unsigned before = random() % 2000;
      startOnPool(pool, [source, before, spin] {
        spin(before);
        futures::finishWith(source, 1);
      });
      handedBack.push_back(futures::then(context, source->future(), [&ran](int v) { return ++ran, v; }));
      spin(random() % 2000);
      if (round % 3 == 0) QCoreApplication::processEvents();  // some answers arrive first
      delete context;
      for (int k = 0; k < 2; ++k) reused.emplace_back(static_cast<char*>(std::calloc(1, sizeof(Context))), &std::free);
      if (round % 16 == 0) QCoreApplication::processEvents();
      if (reused.size() > 4096) reused.clear();
    }
    pool.waitForDone();
    QCoreApplication::processEvents();
    int cancelled = 0;
    for (auto& f : handedBack) {
      QVERIFY(f.isFinished());
      if (f.isCanceled())
        ++cancelled;
      else
        QCOMPARE(f.result(), 1);
    }
    QCOMPARE(ran + cancelled, rounds);
  }

  // An exception thrown from whenFinished's callback has nowhere to go: it is logged, never
  // thrown into the event loop, which would abort the process.
  void aThrowingCallbackDoesNotReachTheEventLoop() {
    QObject context;
    bool after = false;
    QTest::ignoreMessage(QtWarningMsg, "A continuation failed: boom");
    futures::whenFinished(&context, futures::readyFuture(1), [](QFuture<int>&) { throw std::runtime_error("boom"); });
    futures::whenFinished(&context, futures::readyFuture(2), [&after](QFuture<int>&) { after = true; });
    QTRY_VERIFY(after);
  }

};

QTEST_GUILESS_MAIN(FutureSupportTest)
#include "future_support_test.moc"
