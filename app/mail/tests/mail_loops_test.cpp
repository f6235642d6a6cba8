// The background loops' timing and start rules, driven through a hand-stepped wait, and the
// streaming control's notion of a healthy stream and its restart after folder changes.
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <deque>

#include "test_messages.hpp"
#include "tovrin_app_mail/ews_streaming_control.hpp"
#include "tovrin_app_mail/mail_loops.hpp"

using namespace mail_test;

namespace {

// Waits that fire only when the test says so.
struct Waits {
  std::deque<std::pair<std::chrono::seconds, std::function<void()>>> pending;
  void fireNext() {
    auto next = std::move(pending.front());
    pending.pop_front();
    next.second();
  }
};

struct Loops {
  explicit Loops(bool orchestrator = true) : orchestrator(orchestrator) {}
  MailLoops::Services services() {
    MailLoops::Services s;
    s.ensureOrchestrator = [this] {
      ++ensured;
      return QtFuture::makeReadyFuture(orchestrator);
    };
    s.backgroundTickCycle = [this] {
      ++cycles;
      if (holdCycles) {
        auto promise = std::make_shared<QPromise<std::uint64_t>>();
        promise->start();
        held.push_back(promise);
        return promise->future();
      }
      return QtFuture::makeReadyFuture<std::uint64_t>(intervals.empty() ? 120 : intervals[cycles - 1]);
    };
    s.processMailOpQueueOnce = [this] {
      ++passes;
      return QtFuture::makeReadyFuture();
    };
    s.drainMailOpQueue = [this] {
      ++drains;
      return QtFuture::makeReadyFuture();
    };
    s.reportUnavailable = [this](const QString& feature) { unavailable << feature; };
    s.wait = [this](std::chrono::seconds d, std::function<void()> then) { waits.pending.emplace_back(d, std::move(then)); };
    return s;
  }
  bool orchestrator;
  std::vector<std::uint64_t> intervals;
  // Cycles stay running until the test finishes them.
  bool holdCycles = false;
  std::vector<std::shared_ptr<QPromise<std::uint64_t>>> held;
  void finishCycle(std::size_t i, std::uint64_t interval) {
    held.at(i)->addResult(interval);
    held.at(i)->finish();
  }
  int ensured = 0, cycles = 0, passes = 0, drains = 0;
  QStringList unavailable;
  Waits waits;
};

class FakeCoordinator final : public StreamingCoordinator {
 public:
  explicit FakeCoordinator(QStringList& log, QString name) : log_(log), name_(std::move(name)) {}
  void start() override { log_ << "start " + name_; }
  void restart() override { log_ << "restart " + name_; }
  void stop() override { log_ << "stop " + name_; }

 private:
  QStringList& log_;
  QString name_;
};

}  // namespace

class MailLoopsTest : public QObject {
  Q_OBJECT

 private slots:
  void pollingWaitsTheIntervalEachCycleReturns() {
    Loops f;
    f.intervals = {60, 30, 45};
    MailLoops loops(f.services());
    loops.startMailPollingIfNeeded();
    loops.startMailPollingIfNeeded();
    QTRY_COMPARE(f.cycles, 1);  // the first cycle at once, one loop only
    QCOMPARE(f.ensured, 1);
    QTRY_COMPARE(f.waits.pending.size(), std::size_t(1));
    QCOMPARE(f.waits.pending.front().first, std::chrono::seconds(60));
    f.waits.fireNext();
    QTRY_COMPARE(f.cycles, 2);
    QTRY_COMPARE(f.waits.pending.size(), std::size_t(1));
    QCOMPARE(f.waits.pending.front().first, std::chrono::seconds(30));

    // A restart while asleep: the old loop ends at its wake-up, the new one cycles at once.
    loops.restartMailPolling();
    QTRY_COMPARE(f.cycles, 3);
    QCOMPARE(f.ensured, 2);
    f.waits.fireNext();  // the old loop's wait
    QTest::qWait(20);
    QCOMPARE(f.cycles, 3);
    QCOMPARE(f.waits.pending.size(), std::size_t(1));
    QCOMPARE(f.waits.pending.front().first, std::chrono::seconds(45));
  }

  // The power profile applied at start-up restarts polling while the first cycle still runs:
  // the new loop's first cycle follows that one instead of running beside it.
  void aRestartDuringACycleWaitsForIt() {
    Loops f;
    f.holdCycles = true;
    MailLoops loops(f.services());
    loops.startMailPollingIfNeeded();
    QTRY_COMPARE(f.cycles, 1);
    loops.restartMailPolling();
    loops.restartMailPolling();
    loops.startMailPollingIfNeeded();
    QCOMPARE(loops.pollingState(), MailLoops::PollingState::running);
    QCoreApplication::processEvents();
    QCOMPARE(f.cycles, 1);
    f.finishCycle(0, 300);  // its wait belongs to the old loop and is not taken
    QTRY_COMPARE(f.cycles, 2);
    QCOMPARE(f.ensured, 2);
    QVERIFY(f.waits.pending.empty());
    f.finishCycle(1, 60);
    QTRY_COMPARE(f.waits.pending.size(), std::size_t(1));
    QCOMPARE(f.waits.pending.front().first, std::chrono::seconds(60));
    f.waits.fireNext();
    QTRY_COMPARE(f.cycles, 3);
    QCOMPARE(f.ensured, 2);
  }

  void pollingWithoutOrchestratorReportsOnceAndEnds() {
    Loops f(false);
    MailLoops loops(f.services());
    loops.startMailPollingIfNeeded();
    QTRY_COMPARE(f.unavailable, QStringList({"Background mail sync"}));
    QCOMPARE(loops.pollingState(), MailLoops::PollingState::ended);
    loops.startMailPollingIfNeeded();
    QTest::qWait(20);
    QCOMPARE(f.ensured, 1);
    QCOMPARE(f.cycles, 0);
    f.orchestrator = true;
    loops.restartMailPolling();
    QTRY_COMPARE(f.cycles, 1);
  }

  void queuePassesEveryInterval() {
    Loops f;
    MailLoops loops(f.services());
    loops.startQueueProcessorIfNeeded();
    loops.startQueueProcessorIfNeeded();
    QTRY_COMPARE(f.passes, 1);
    QTRY_COMPARE(f.waits.pending.size(), std::size_t(1));
    QCOMPARE(f.waits.pending.front().first, std::chrono::seconds(MailLoops::kDefaultQueueIntervalSecs));
    f.waits.fireNext();
    QTRY_COMPARE(f.passes, 2);
    loops.scheduleDrainMailOpQueue();
    QCOMPARE(f.drains, 1);
  }

  void streamingCountsOnlyAfterAHeartbeat() {
    QStringList log;
    const auto a = account(1), b = account(2);
    std::vector<AccountID> capable{a, b};
    EwsStreamingControl control(
        [&](const AccountID& id) {
          return std::make_unique<FakeCoordinator>(log, id == a ? QStringLiteral("A") : QStringLiteral("B"));
        },
        [&] { return capable; });
    QSignalSpy reconfigure(&control, &EwsStreamingControl::reconfigureRequested);
    control.startEwsStreamingIfNeeded();
    control.startEwsStreamingIfNeeded();
    QCOMPARE(log, QStringList({"start A", "start B"}));
    QCOMPARE(reconfigure.count(), 2);
    QVERIFY(control.streamingActiveAccountIds().empty());  // started is not streaming

    control.streamFailed(b);  // failing before any heartbeat changes nothing
    QCOMPARE(reconfigure.count(), 2);
    control.heartbeatReceived(a);
    QCOMPARE(control.streamingActiveAccountIds(), std::vector<AccountID>{a});
    QCOMPARE(reconfigure.count(), 3);
    control.heartbeatReceived(a);
    QCOMPARE(reconfigure.count(), 3);

    control.restartEwsStreaming(a);  // a new stream counts from its own first heartbeat
    QVERIFY(control.streamingActiveAccountIds().empty());
    QCOMPARE(log.last(), QString("restart A"));
    control.restartEwsStreaming(account(9));  // cannot stream: nothing
    QCOMPARE(log.size(), 3);

    control.heartbeatReceived(b);
    control.stopEwsStreaming();
    QCOMPARE(log.mid(3), QStringList({"stop A", "stop B"}));
    QVERIFY(control.streamingActiveAccountIds().empty());
    QVERIFY(!control.hasCoordinator(a));
    control.heartbeatReceived(a);  // a late heartbeat of a stopped stream
    QVERIFY(control.streamingActiveAccountIds().empty());
  }

  // Folder-hierarchy changes restart an account's streaming once, 2 s after the last request;
  // an account with no coordinator yet but a transport gets one.
  void folderChangesRestartStreamingAfterTheLastRequest() {
    QStringList log;
    const auto a = account(1), b = account(2);
    std::vector<AccountID> capable{a, b};
    EwsStreamingControl control(
        [&](const AccountID& id) {
          return std::make_unique<FakeCoordinator>(log, id == a ? QStringLiteral("A") : QStringLiteral("B"));
        },
        [&] { return capable; });
    Waits waits;
    control.setRestartWait([&](std::chrono::milliseconds d, std::function<void()> then) {
      waits.pending.emplace_back(std::chrono::duration_cast<std::chrono::seconds>(d), std::move(then));
    });
    control.startEwsStreamingIfNeeded();
    control.stopEwsStreaming();
    control.startEwsStreamingIfNeeded();
    capable = {a};
    log.clear();
    control.debouncedRestartEwsStreaming(a);
    control.debouncedRestartEwsStreaming(a);
    control.debouncedRestartEwsStreaming(account(9));  // cannot stream
    QCOMPARE(waits.pending.size(), std::size_t(3));
    QCOMPARE(waits.pending.front().first, std::chrono::seconds(2));
    waits.fireNext();  // the first request was replaced by the second
    QVERIFY(log.isEmpty());
    waits.fireNext();
    QCOMPARE(log, QStringList{"restart A"});
    waits.fireNext();
    QCOMPARE(log, QStringList{"restart A"});

    // Stopped meanwhile (a provider rebuild): the restart starts the account's stream anew.
    control.debouncedRestartEwsStreaming(a);
    control.stopEwsStreaming();
    waits.fireNext();
    QCOMPARE(log, (QStringList{"restart A", "stop A", "stop B", "start A"}));
    QVERIFY(control.hasCoordinator(a));
  }
};

QTEST_GUILESS_MAIN(MailLoopsTest)
#include "mail_loops_test.moc"
