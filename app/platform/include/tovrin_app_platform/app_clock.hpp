#pragma once
// The application's one clock: models and views ask it for now, today and the local zone instead
// of reading the system clock, so a test can pin the instant and the zone and pass at any hour,
// on any day, in any zone. Wall time only: time-outs and measurements keep a monotonic clock
// (QElapsedTimer, steady_clock). Safe to read from any thread.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <chrono>

namespace tovrin_app {

class AppClock {
 public:
  // The models' instant type: nanoseconds since the Unix epoch, UTC.
  using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

  static Time now();
  static qint64 msecsSinceEpoch();
  static qint64 secsSinceEpoch();
  static QDateTime nowUtc();
  // Now in the local zone.
  static QDateTime nowLocal();
  // The local calendar day of now.
  static QDate today();
  // The zone the application shows times in: the system's, or the one a test set.
  static QTimeZone zone();

  // For tests. The clock stands at `at` (or, when `running`, goes on from it at wall speed) until
  // reset; a non-empty IANA `zoneId` also becomes the process's local zone (TZ), so QDateTime's
  // local time and QTimeZone::systemTimeZone() agree with zone().
  static void setForTesting(Time at, const QByteArray& zoneId = {}, bool running = false);
  static void setForTesting(const QDateTime& at, const QByteArray& zoneId = {}, bool running = false);
  static void advanceForTesting(std::chrono::nanoseconds by);
  // Back to the system clock and the zone the process started with.
  static void resetForTesting();

  // Held within 1678-2262, the years nanoseconds since 1970 reach, as the models' instants are.
  static Time fromDateTime(const QDateTime& t) {
    constexpr qint64 kFirst = -9'214'560'000'000;  // 1678-01-01T00:00:00Z, in ms
    constexpr qint64 kLast = 9'214'646'400'000;    // 2262-01-01T00:00:00Z
    return Time(std::chrono::milliseconds(std::clamp(t.toMSecsSinceEpoch(), kFirst, kLast)));
  }
  static QDateTime toDateTime(Time t, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(), zone);
  }
};

// Pins the application's clock for one scope (a test or a fixture): a local wall time in a zone
// (empty: the system's).
class PinnedAppClock {
 public:
  PinnedAppClock(QDate day, QTime time, const QByteArray& zoneId = {}, bool running = false) {
    const QTimeZone zone = zoneId.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(zoneId);
    AppClock::setForTesting(QDateTime(day, time, zone), zoneId, running);
  }
  explicit PinnedAppClock(AppClock::Time at, const QByteArray& zoneId = {}, bool running = false) {
    AppClock::setForTesting(at, zoneId, running);
  }
  ~PinnedAppClock() { AppClock::resetForTesting(); }
  PinnedAppClock(const PinnedAppClock&) = delete;
  PinnedAppClock& operator=(const PinnedAppClock&) = delete;
};

}  // namespace tovrin_app
