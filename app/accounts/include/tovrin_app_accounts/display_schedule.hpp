#pragma once
// When accounts leave the unified folders on their own: outside their work hours and while their
// automatic replies are on, and when their reminders are muted. Holds each account's work hours
// (kept in the settings), the last known out-of-office settings of each account (a cache kept
// in the settings, used only for these decisions). The user's unified-folder exclusions and
// "show anyway" choices are the model's (AccountState): the one set the toggle writes is the one
// a pass prunes. GUI thread; reads the clock through a function so tests fix the time.
//
// A pass (reconcile) runs every 60 seconds and after every change; it drops show-anyway choices
// the schedule no longer needs and announces when inclusion or muting changed since the last
// pass. The out-of-office cache is refreshed from the servers at start and every 30 minutes.

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/out_of_office.hpp"
#include "tovrin_app_model/model_state.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/work_hours.hpp"

namespace tovrin_app {

class AccountDisplaySchedule : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kOutOfOfficeCacheKey = "TovrinMail.outOfOfficeDisplayCache";
  static constexpr int kTickSeconds = 60;
  static constexpr int kRefreshSeconds = 1800;
  using Clock = std::function<QDateTime()>;
  // Answers the account's current settings, or nothing when they could not be had.
  using Fetch = std::function<QFuture<std::optional<OutOfOfficeSettings>>(const Account&)>;

  // The settings and the account state must outlive the schedule.
  AccountDisplaySchedule(Preferences& preferences, AccountState& choices, QObject* parent = nullptr);

  void setClock(Clock clock) { clock_ = std::move(clock); }
  void setTimeZone(const QTimeZone& zone) { zone_ = zone; }
  QDateTime now() const { return clock_(); }

  // The accounts in their order, and which of them can have automatic replies.
  void setAccounts(std::vector<Account> accounts);
  void setOutOfOfficeSupport(std::function<bool(const Account&)> supports) { supports_ = std::move(supports); }

  // Work hours of every listed account and the out-of-office cache, from the settings.
  void loadFromDefaults();

  void setAccountWorkHours(const AccountID& id, const AccountWorkHoursSettings& settings);
  AccountWorkHoursSettings accountWorkHours(const AccountID& id) const;

  bool isAccountHiddenOutsideWorkHours(const AccountID& id, const QDateTime& at) const;
  bool isAccountOutOfOfficeActive(const AccountID& id, const QDateTime& at) const;
  bool isAccountAutomaticallyHiddenFromDisplay(const AccountID& id, const QDateTime& at) const;
  bool isMutingRemindersForAccount(const AccountID& id, const QDateTime& at) const;
  bool isAccountIncludedInUnifiedFolders(const AccountID& id) const;
  QString accountUnifiedDisplayToggleHelp(const AccountID& id) const;

  const std::map<AccountID, OutOfOfficeSettings>& outOfOfficeCache() const { return outOfOffice_; }
  void recordOutOfOfficeDisplayCache(const AccountID& id, const OutOfOfficeSettings& settings);
  // One account at a time; a failed fetch keeps the cached entry.
  QFuture<void> refreshOutOfOfficeDisplayCacheFromNetwork();
  void setFetch(Fetch fetch) { fetch_ = std::move(fetch); }

  void reconcileAccountDisplayScheduleIfNeeded(bool reloadUnified);
  QDateTime accountDisplayScheduleTick() const { return tick_; }
  // (Re)starts the 60-second pass and the 30-minute refresh (the first refresh runs at once).
  void startAccountDisplayScheduleMonitoring();

  // Entries of accounts no longer listed go.
  void pruneStaleAccounts();

  QString accountFilterPickerTitle(const std::set<AccountID>& selected, const QString& allAccountsTitle) const;
  std::vector<AccountID> accountIdsMatchingFilter(const std::set<AccountID>& filter) const;

  // The cache's stored form (seconds since 2001-01-01 for the dates).
  static QByteArray encodeOutOfOfficeCache(const std::map<AccountID, OutOfOfficeSettings>& cache);
  static std::optional<std::map<AccountID, OutOfOfficeSettings>> decodeOutOfOfficeCache(const QByteArray& data);

 signals:
  void tickChanged();
  // Inclusion in the unified folders changed since the last pass (reload the unified lists).
  void unifiedInclusionChanged();
  // Some account's reminders became muted or unmuted (reschedule the reminders).
  void reminderMutingChanged();

 private:
  const Account* find(const AccountID& id) const;
  std::map<AccountID, bool> flags(bool muted) const;
  void persistOutOfOfficeCache();
  void refreshNext(std::shared_ptr<std::vector<Account>> pending, std::shared_ptr<bool> changed,
                   std::shared_ptr<QPromise<void>> done);

  Preferences& preferences_;
  Clock clock_;
  QTimeZone zone_ = AppClock::zone();
  std::vector<Account> accounts_;
  std::function<bool(const Account&)> supports_;
  std::map<AccountID, AccountWorkHoursSettings> workHours_;
  std::map<AccountID, OutOfOfficeSettings> outOfOffice_;
  AccountState& choices_;
  QDateTime tick_;
  std::map<AccountID, bool> lastIncluded_;
  std::map<AccountID, bool> lastMuted_;
  Fetch fetch_;
  QTimer timer_;
  QTimer refreshTimer_;
  bool refreshing_ = false;
};

}  // namespace tovrin_app
