// The calendar sync of all accounts over a recording sink: one account after another, what a
// failure shows (a quiet warning for a time-out with cached events, else the error line), that one
// failure never stops the others, cancellations unreported, and the log context's JSON.
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <set>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_services/calendar_sync_service.hpp"
#include "wait_bound.hpp"

using namespace tovrin_app;

namespace {

// The service can't know this type; only the sink's calendarSyncIsBenignCancellation recognises
// it.
struct Cancelled : std::exception {};

Account account(int n, std::string label) {
  Account a;
  char uuid[40];
  // n fills the last digit of both the first and the last group, so 1 gives
  // 00000001-0000-4000-8000-000000000001. It must stay a single hex digit (at most 15): a larger n
  // lengthens both groups, and the parse result is dereferenced unchecked.
  std::snprintf(uuid, sizeof uuid, "0000000%X-0000-4000-8000-00000000000%X", n, n);
  a.id = AccountID(*Uuid::parse(uuid));
  a.displayName = std::move(label);
  a.providerType = ProviderType::gmail;
  return a;
}

// The application's calendar side: each account's outcome set by the test, every call recorded.
class Sink final : public CalendarSyncSink {
 public:
  std::vector<Account> accounts;
  // An account with no entry here, or with a null one, syncs successfully.
  std::map<AccountID, std::exception_ptr> failures;
  std::set<AccountID> cached;
  // Runs, pruning, log lines and error lines share one list, so a test can check their order
  // relative to each other.
  QStringList events;
  // One entry per log call, empty when the call gave no context.
  QStringList contexts;

  std::vector<Account> calendarSyncAccounts() override { return accounts; }
  QFuture<void> calendarSyncRunAccountSync(const AccountID& id) override {
    events << "run:" + label(id);
    if (auto it = failures.find(id); it != failures.end() && it->second) {
      auto promise = futures::startedPromise<void>();
      // The failure travels inside the returned future; the call itself doesn't throw.
      futures::fail(promise, it->second);
      return promise->future();
    }
    return futures::readyVoid();
  }
  // Not recorded in events, so the expected lines need not allow for this question.
  QFuture<bool> calendarSyncHasCachedEvents(const AccountID& id) override {
    return futures::readyFuture(cached.count(id) != 0);
  }
  void calendarSyncPruneStaleCaches() override { events << "prune"; }
  bool calendarSyncIsBenignCancellation(std::exception_ptr error) override {
    // An exception_ptr shows its type only when rethrown, hence the throw and catch to answer a
    // yes or no question.
    try {
      std::rethrow_exception(error);
    } catch (const Cancelled&) {
      return true;
    } catch (...) {
      return false;
    }
  }
  void calendarSyncLog(AppLogLevel level, const QString& source, const QString& message,
                       const std::optional<QString>& context) override {
    // The three-argument arg() substitutes in one pass, so a percent sign inside the message is
    // left alone.
    events << QString("log:%1:%2:%3").arg(rawValue(level), source, message);
    contexts << context.value_or("");
  }
  void calendarSyncSetLastError(const std::optional<QString>& message) override {
    events << "error:" + message.value_or("");
  }

 private:
  QString label(const AccountID& id) const {
    for (const auto& a : accounts)
      if (a.id == id) return QString::fromStdString(a.displayName);
    return "?";
  }
};

// Runs the event loop until the future ends or the bound passes. A future that ended in failure
// counts as finished too, so true says nothing about success.
bool finished(QFuture<void> future) {
  return QTest::qWaitFor([&] { return future.isFinished(); }, app_test::kWaitBound);
}

}  // namespace

class CalendarSyncServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void noAccounts() {
    auto sink = std::make_shared<Sink>();
    CalendarSyncService service(sink);
    QVERIFY(finished(service.syncAllAccounts()));
    // The whole list is compared: pruning happens even with no accounts, and no error line is set,
    // not even an empty one.
    QCOMPARE(sink->events, QStringList{"prune"});
  }

  // What the second of three accounts' failure shows; the first and third are synced regardless.
  void aFailureInTheMiddle_data() {
    QTest::addColumn<int>("error");  // 0 server error, 1 time-out, 2 time-out in the text, 3 cancelled
    QTest::addColumn<bool>("cached");
    QTest::addColumn<QString>("shown");  // the expected lines between the second and third run
    // Only a prefix, as the rest depends on the error; the quiet line below is compared whole.
    const QString banner = "error:Calendar could not be updated (Home): ";
    const QString quiet = "log:warning:sync.calendar:Calendar refresh timed out for Home; showing cached events.";
    // Cached events are present here, yet the error line is still expected: they soften time-outs
    // only.
    QTest::newRow("server error") << 0 << true << banner;
    QTest::newRow("time-out with cached events") << 1 << true << quiet;
    QTest::newRow("time-out without cached events") << 1 << false << banner;
    // This error is a plain runtime_error, so only its text, in whatever case, can mark it as a
    // time-out.
    QTest::newRow("time-out in capitals, cached") << 2 << true << quiet;
    QTest::newRow("cancelled") << 3 << false << QString();
  }
  void aFailureInTheMiddle() {
    QFETCH(int, error);
    QFETCH(bool, cached);
    QFETCH(QString, shown);
    auto sink = std::make_shared<Sink>();
    sink->accounts = {account(1, "Work"), account(2, "Home"), account(3, "Club")};
    // The order must match the numbers in the "error" column, which index this array.
    const std::exception_ptr errors[] = {
        std::make_exception_ptr(ProviderError::serverRejected("HTTP 500")),
        std::make_exception_ptr(ProviderError::networkTimeout()),
        std::make_exception_ptr(std::runtime_error("Request TIMED OUT after 60 s")),
        std::make_exception_ptr(Cancelled()),
    };
    sink->failures[sink->accounts[1].id] = errors[error];
    if (cached) sink->cached.insert(sink->accounts[1].id);
    CalendarSyncService service(sink);
    QVERIFY(finished(service.syncAllAccounts()));

    QCOMPARE(sink->events.mid(0, 3), QStringList({"prune", "run:Work", "run:Home"}));
    QCOMPARE(sink->events.last(), QString("run:Club"));
    // Drops the three leading events and the final run. A server error gives six events, leaving
    // two; a cancellation gives four, leaving none.
    const auto middle = sink->events.mid(3, sink->events.size() - 4);
    if (shown.isEmpty()) {
      QVERIFY(middle.isEmpty());
    } else if (shown.startsWith("error:")) {
      // Exactly one error line, logged at level error with the same text.
      QCOMPARE(middle.size(), 2);
      QVERIFY(middle[0].startsWith(shown));
      // mid(6) cuts off "error:", leaving the bare text that the log line must repeat.
      QCOMPARE(middle[1], "log:error:sync.calendar:" + middle[0].mid(6));
    } else {
      QCOMPARE(middle, QStringList{shown});
    }
  }

  // The log context is valid JSON whatever the label holds.
  void theLogContextIsJson() {
    auto sink = std::make_shared<Sink>();
    // The quotes and the backslash would break the JSON if the label were inserted unescaped.
    sink->accounts = {account(1, "Olga's \"work\" \\ mail")};
    sink->failures[sink->accounts[0].id] = std::make_exception_ptr(ProviderError::serverRejected("HTTP 500"));
    CalendarSyncService service(sink);
    QVERIFY(finished(service.syncAllAccounts()));
    QCOMPARE(sink->contexts.size(), 1);
    QJsonParseError parse;
    const auto doc = QJsonDocument::fromJson(sink->contexts[0].toUtf8(), &parse);
    QCOMPARE(parse.error, QJsonParseError::NoError);
    QCOMPARE(doc.object()["accountId"].toString(), QString("00000001-0000-4000-8000-000000000001"));
    QCOMPARE(doc.object()["accountLabel"].toString(), QString("Olga's \"work\" \\ mail"));
    // Checked on the raw text, since parsing loses key order and spacing: accountId comes first,
    // with no space after the colon.
    QVERIFY(sink->contexts[0].startsWith("{\"accountId\":"));
  }

  void nothingWithoutTheSink() {
    auto sink = std::make_shared<Sink>();
    sink->accounts = {account(1, "Work")};
    CalendarSyncService service(sink);
    // The test gives up its own reference before the sync starts; the returned future must still
    // finish.
    sink.reset();
    QVERIFY(finished(service.syncAllAccounts()));
  }
};

QTEST_GUILESS_MAIN(CalendarSyncServiceTest)
#include "calendar_sync_service_test.moc"
