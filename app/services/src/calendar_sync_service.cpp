/*
 * Refreshes the calendars of all accounts one after another and completes one future when the last
 * is done. syncAllAccounts locks the sink, lists the accounts and starts next, which syncs one
 * account and, once that settles, either calls itself again or goes through reportFailure, which
 * leads back to next. Progress sits in a shared Run that the callbacks carry, so overlapping calls
 * each keep their own position. An account's failed sync is told to the sink; it neither stops the
 * run nor fails the future.
 */
#include "tovrin_app_services/calendar_sync_service.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/log_redactor.hpp"

namespace tovrin_app {

struct CalendarSyncService::Run {
  std::shared_ptr<CalendarSyncSink> sink;  // held for the whole run
  std::vector<Account> accounts;
  std::size_t next = 0;
  std::shared_ptr<QPromise<void>> promise = futures::startedPromise<void>();
};

CalendarSyncService::CalendarSyncService(std::weak_ptr<CalendarSyncSink> sink, QObject* parent)
    : QObject(parent), sink_(std::move(sink)) {}

QString CalendarSyncService::failureContext(const Account& account) {
  // Built by hand to keep the two members in this order; each value escaped by the JSON writer.
  auto quoted = [](const QString& text) {
    // QJsonDocument holds an array or object, not a lone string, so the text is wrapped in an
    // array and the brackets are cut off: ["Work"] becomes "Work", quotes kept.
    const auto array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
  };
  return QStringLiteral("{\"accountId\":") + quoted(QString::fromStdString(account.id.uuidString())) +
         QStringLiteral(",\"accountLabel\":") + quoted(QString::fromStdString(account.displayName)) +
         QStringLiteral("}");
}

QFuture<void> CalendarSyncService::syncAllAccounts() {
  auto run = std::make_shared<Run>();
  auto future = run->promise->future();
  run->sink = sink_.lock();
  if (!run->sink) {
    run->promise->finish();
    return future;
  }
  run->sink->calendarSyncPruneStaleCaches();
  run->accounts = run->sink->calendarSyncAccounts();
  next(run);
  return future;
}

void CalendarSyncService::next(const std::shared_ptr<Run>& run) {
  // Also true at once when there are no accounts (0 == 0).
  if (run->next == run->accounts.size()) {
    run->promise->finish();
    run->sink.reset();
    return;
  }
  const Account account = run->accounts[run->next++];
  futures::then(this, run->sink->calendarSyncRunAccountSync(account.id), [this, run, account](QFuture<void> done) {
    auto error = futures::failureOf(done);
    // A benign cancellation counts as done: nothing is logged and the next account starts.
    if (!error || run->sink->calendarSyncIsBenignCancellation(error)) return next(run);
    reportFailure(run, account, error);
  });
}

void CalendarSyncService::reportFailure(const std::shared_ptr<Run>& run, const Account& account,
                                        std::exception_ptr error) {
  const auto translated = ProviderError::translated(error);
  const QString reason = QString::fromStdString(translated.userFacingDescription());
  const QString label = QString::fromStdString(account.displayName);
  // The text is checked too, for a timeout that arrives under another error case.
  const bool looksTimedOut = translated.errorCase() == ProviderError::Case::networkTimeout ||
                             reason.contains(QStringLiteral("timed out"), Qt::CaseInsensitive);
  futures::then(
      this, run->sink->calendarSyncHasCachedEvents(account.id),
      [this, run, account, reason, label, looksTimedOut](QFuture<bool> cached) {
        // result() would rethrow a failure and has nothing to give when empty, so both are ruled
        // out first; either counts as no cached events.
        const bool hasCached = !futures::failureOf(cached) && cached.resultCount() > 0 && cached.result();
        const auto context = failureContext(account);
        // Only a timeout with cached events stays a warning and leaves the last error alone. A
        // timeout without them, or another failure with them, takes the error branch.
        if (hasCached && looksTimedOut) {
          run->sink->calendarSyncLog(
              AppLogLevel::warning, QString::fromLatin1(kLogSource),
              LogRedactor::redact(QStringLiteral("Calendar refresh timed out for ") + label +
                                  QStringLiteral("; showing cached events.")),
              context);
        } else {
          const auto message = LogRedactor::redact(QStringLiteral("Calendar could not be updated (") + label +
                                                   QStringLiteral("): ") + reason);
          run->sink->calendarSyncSetLastError(message);
          run->sink->calendarSyncLog(AppLogLevel::error, QString::fromLatin1(kLogSource), message, context);
        }
        next(run);
      });
}

}  // namespace tovrin_app
