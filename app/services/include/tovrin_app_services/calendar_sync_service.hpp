#pragma once
// Brings every account's calendars up to date, one account after another, and turns each
// account's failure into a quiet warning (a time-out while cached events can be shown) or the
// error line. It owns no calendar data: the sink (the application's calendar side) runs each
// account's sync and keeps events, log and error line. One account's failure never stops the
// others. GUI thread only; the sink is held weakly, and a run that has begun holds it to the end.

#include <QFuture>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app_platform/app_log.hpp"

namespace tovrin_app {

class CalendarSyncSink {
 public:
  virtual ~CalendarSyncSink() = default;
  virtual std::vector<Account> calendarSyncAccounts() = 0;
  virtual QFuture<void> calendarSyncRunAccountSync(const AccountID& accountId) = 0;
  virtual QFuture<bool> calendarSyncHasCachedEvents(const AccountID& accountId) = 0;
  // Drops cached data of accounts that no longer exist.
  virtual void calendarSyncPruneStaleCaches() = 0;
  // Cancellations are never reported.
  virtual bool calendarSyncIsBenignCancellation(std::exception_ptr error) = 0;
  virtual void calendarSyncLog(AppLogLevel level, const QString& source, const QString& message,
                               const std::optional<QString>& contextJSON) = 0;
  virtual void calendarSyncSetLastError(const std::optional<QString>& message) = 0;
};

class CalendarSyncService : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kLogSource = "sync.calendar";

  explicit CalendarSyncService(std::weak_ptr<CalendarSyncSink> sink, QObject* parent = nullptr);

  // Finishes when every account has been tried; never fails.
  QFuture<void> syncAllAccounts();

  // {"accountId":"<UUID upper case>","accountLabel":"<display name>"}, strings JSON-escaped.
  static QString failureContext(const Account& account);

 private:
  struct Run;
  void next(const std::shared_ptr<Run>& run);
  void reportFailure(const std::shared_ptr<Run>& run, const Account& account, std::exception_ptr error);

  std::weak_ptr<CalendarSyncSink> sink_;
};

}  // namespace tovrin_app
