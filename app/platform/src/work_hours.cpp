/*
 * Keeps one account's work hours, tells whether a moment falls inside them, and stores them as
 * JSON bytes in the preferences. Values from callers and from stored JSON pass through the same
 * constructor, which corrects hours and days before they are kept. Reading is strict about kinds
 * but lenient about ranges: a value of the wrong type rejects the whole record, while a whole
 * number out of range is corrected. Saving and loading meet at one preferences key built from the
 * account id.
 */
#include "tovrin_app_platform/work_hours.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "pref_values.hpp"

namespace tovrin_app {
namespace {

bool isWholeNumber(double d) { return std::isfinite(d) && std::trunc(d) == d; }

// The result lies within 0 to 24 and spans at least one hour. An end at or before the start
// becomes start + 1, so 9 to 5 turns into 9 to 10, not a range over midnight. Likewise 0 to 1
// becomes 0 to 2, and 23 to 30 becomes 22 to 24. A range already corrected comes back unchanged.
std::pair<int, int> normalizeRange(int startHour, int endHour) {
  const int start = std::clamp(startHour, 0, 22);
  int e = endHour < 3 ? 2 : endHour;
  const int end = start < e ? std::min(e, 24) : start + 1;
  return {start, end};
}

// Sorting has to come first because unique drops only neighbouring equals: {7, 2, 2, 9} becomes
// {2, 7}. If no valid day is left the defaults step in, so "no work days" cannot be expressed.
std::vector<int> normalizeDays(std::vector<int> days) {
  std::erase_if(days, [](int d) { return d < 1 || d > 7; });
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  if (days.empty()) return AccountWorkHoursSettings::defaultWorkDays();
  return days;
}

}  // namespace

// Days are numbered from 1 = Sunday, so 2 to 6 means Monday to Friday.
const std::vector<int>& AccountWorkHoursSettings::defaultWorkDays() {
  static const std::vector<int> days{2, 3, 4, 5, 6};
  return days;
}

AccountWorkHoursSettings::AccountWorkHoursSettings(int startHour, int endHour, std::vector<int> workDays,
                                                   bool hideOutsideWorkHours, bool hideDuringOutOfOffice)
    : hideOutsideWorkHours_(hideOutsideWorkHours), hideDuringOutOfOffice_(hideDuringOutOfOffice) {
  std::tie(startHour_, endHour_) = normalizeRange(startHour, endHour);
  workDays_ = normalizeDays(std::move(workDays));
}

AccountWorkHoursSettings AccountWorkHoursSettings::defaults(int globalStart, int globalEnd) {
  return AccountWorkHoursSettings(globalStart, globalEnd, defaultWorkDays(), false, false);
}

std::pair<int, int> AccountWorkHoursSettings::normalizedRange() const { return normalizeRange(startHour_, endHour_); }

bool AccountWorkHoursSettings::isWithinWorkHours(const QDateTime& at, const QTimeZone& zone) const {
  const QDateTime local = at.toTimeZone(zone);
  // Sunday gives 7 % 7 + 1 = 1, Monday 2 and Saturday 7, the numbering workDays_ uses. The day is
  // taken after the zone conversion, since the same instant can fall on different days in two
  // zones.
  const int weekday = local.date().dayOfWeek() % 7 + 1;  // Qt: 1 = Monday ... 7 = Sunday
  if (std::find(workDays_.begin(), workDays_.end(), weekday) == workDays_.end()) return false;
  const auto [start, end] = normalizedRange();
  const int minutes = local.time().hour() * 60 + local.time().minute();
  // The end is exclusive: with 8 to 18, 17:59 is minute 1079 and inside, 18:00 is 1080 and
  // outside. An end of 24 lasts until midnight.
  return start * 60 <= minutes && minutes < end * 60;
}

QJsonObject AccountWorkHoursSettings::toJson() const {
  QJsonArray days;
  for (int d : workDays_) days.append(d);
  return QJsonObject{{QStringLiteral("startHour"), startHour_},
                     {QStringLiteral("endHour"), endHour_},
                     {QStringLiteral("workDays"), days},
                     {QStringLiteral("hideOutsideWorkHours"), hideOutsideWorkHours_},
                     {QStringLiteral("hideDuringOutOfOffice"), hideDuringOutOfOffice_}};
}

// A missing or null key takes its default, so partial records still load.
std::optional<AccountWorkHoursSettings> AccountWorkHoursSettings::fromJson(const QJsonObject& o) {
  auto readInt = [&](const char* key, int fallback) -> std::optional<int> {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return fallback;
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!isWholeNumber(d)) return std::nullopt;
    // Clamping comes before the cast because converting a double beyond int's range is undefined.
    // The bounds lie far outside valid hours and days, so the later correction still sees the
    // number as out of range.
    return static_cast<int>(std::clamp(d, -1000.0, 1000.0));
  };
  auto readBool = [&](const char* key) -> std::optional<bool> {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return false;
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
  };
  const auto start = readInt("startHour", 8);
  const auto end = readInt("endHour", 18);
  const auto hideOutside = readBool("hideOutsideWorkHours");
  const auto hideOoo = readBool("hideDuringOutOfOffice");
  if (!start || !end || !hideOutside || !hideOoo) return std::nullopt;
  std::vector<int> days = defaultWorkDays();
  const QJsonValue dv = o.value(QStringLiteral("workDays"));
  if (!dv.isUndefined() && !dv.isNull()) {
    if (!dv.isArray()) return std::nullopt;
    // An empty array leaves this list empty, and the constructor then puts the default days back.
    days.clear();
    for (const QJsonValue& d : dv.toArray()) {
      if (!d.isDouble() || !isWholeNumber(d.toDouble())) return std::nullopt;
      days.push_back(static_cast<int>(std::clamp(d.toDouble(), -1000.0, 1000.0)));
    }
  }
  return AccountWorkHoursSettings(*start, *end, std::move(days), *hideOutside, *hideOoo);
}

namespace AccountWorkHoursStore {

QString key(const QUuid& accountId) { return QStringLiteral("TovrinMail.accountWorkHours.") + uuidKeyText(accountId); }

QHash<QUuid, AccountWorkHoursSettings> loadAll(const QList<QUuid>& accountIds) {
  return loadAll(accountIds, prefs::suite());
}

// Accounts without a usable record are left out of the result, so the caller must supply defaults
// for them.
QHash<QUuid, AccountWorkHoursSettings> loadAll(const QList<QUuid>& accountIds, Preferences& preferences) {
  QHash<QUuid, AccountWorkHoursSettings> out;
  for (const QUuid& id : accountIds) {
    const QVariant value = preferences.value(key(id));
    if (value.metaType().id() != QMetaType::QByteArray) continue;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(value.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) continue;
    if (auto record = AccountWorkHoursSettings::fromJson(doc.object())) out.insert(id, *record);
  }
  return out;
}

void save(const AccountWorkHoursSettings& settings, const QUuid& accountId) { save(settings, accountId, prefs::suite()); }

void save(const AccountWorkHoursSettings& settings, const QUuid& accountId, Preferences& preferences) {
  // toJson yields a QByteArray, the only kind loadAll accepts; stored as a string, the record
  // would be skipped on loading.
  preferences.setValue(key(accountId), QJsonDocument(settings.toJson()).toJson(QJsonDocument::Compact));
  preferences.sync();
}

}  // namespace AccountWorkHoursStore

}  // namespace tovrin_app
