#pragma once
// Each account's working hours, kept as JSON in the shared settings.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QTimeZone>
#include <QUuid>
#include <optional>
#include <utility>
#include <vector>

namespace tovrin_app {

class Preferences;

class AccountWorkHoursSettings {
 public:
  static const std::vector<int>& defaultWorkDays();  // Monday to Friday: 2...6 (1 = Sunday)

  // Every record is normalised: start 0...22, end after start and at most 24, days 1...7.
  AccountWorkHoursSettings(int startHour, int endHour, std::vector<int> workDays, bool hideOutsideWorkHours,
                           bool hideDuringOutOfOffice);
  static AccountWorkHoursSettings defaults(int globalStart, int globalEnd);

  int startHour() const { return startHour_; }
  int endHour() const { return endHour_; }
  const std::vector<int>& workDays() const { return workDays_; }
  bool hideOutsideWorkHours() const { return hideOutsideWorkHours_; }
  bool hideDuringOutOfOffice() const { return hideDuringOutOfOffice_; }

  // Whether the moment lies within the working hours, in the given time zone.
  bool isWithinWorkHours(const QDateTime& at, const QTimeZone& zone) const;

  QJsonObject toJson() const;
  // Missing keys take their defaults; a key of the wrong kind fails.
  static std::optional<AccountWorkHoursSettings> fromJson(const QJsonObject& o);

  bool operator==(const AccountWorkHoursSettings&) const = default;

 private:
  std::pair<int, int> normalizedRange() const;
  int startHour_;
  int endHour_;
  std::vector<int> workDays_;
  bool hideOutsideWorkHours_;
  bool hideDuringOutOfOffice_;
};

// The one reader and writer of the stored records (the shared settings unless told otherwise).
namespace AccountWorkHoursStore {

QString key(const QUuid& accountId);
// Accounts whose stored record reads; unreadable ones are left out (and left as stored).
QHash<QUuid, AccountWorkHoursSettings> loadAll(const QList<QUuid>& accountIds);
QHash<QUuid, AccountWorkHoursSettings> loadAll(const QList<QUuid>& accountIds, Preferences& preferences);
void save(const AccountWorkHoursSettings& settings, const QUuid& accountId);
void save(const AccountWorkHoursSettings& settings, const QUuid& accountId, Preferences& preferences);

}  // namespace AccountWorkHoursStore

}  // namespace tovrin_app
