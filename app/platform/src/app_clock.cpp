/*
 * Supplies the current time, date and zone, which a test can replace. The time and date readings
 * derive from now(), which returns the system clock unless a test has pinned a moment in the
 * atomics. A test's zone goes through the TZ variable of the whole process, and resetForTesting
 * puts back both the clock and the zone.
 */
#include "tovrin_app_platform/app_clock.hpp"

#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <ctime>
#include <optional>

namespace tovrin_app {
namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;

// Set by tests only; read from any thread.
std::atomic<bool> pinned{false};
std::atomic<bool> running{false};
std::atomic<std::int64_t> pinnedAt{0};      // ns since the epoch
std::atomic<std::int64_t> pinnedSteady{0};  // steady_clock ns when pinned, for a running clock

QMutex& zoneMutex() {
  static QMutex m;
  return m;
}
// TZ as the process started, kept while a test's zone is in place.
std::optional<std::optional<QByteArray>>& savedZone() {
  // The outer optional tells whether a zone was saved at all, the inner one whether TZ was set
  // then: a TZ that was unset must be unset again, not made empty.
  static std::optional<std::optional<QByteArray>> saved;
  return saved;
}

std::int64_t steadyNs() { return steady_clock::now().time_since_epoch().count(); }

void applyZone(const std::optional<QByteArray>& tz) {
  if (tz) qputenv("TZ", *tz);
  else qunsetenv("TZ");
  tzset();
}

}  // namespace

AppClock::Time AppClock::now() {
  if (pinned.load(std::memory_order_acquire)) {
    std::int64_t at = pinnedAt.load(std::memory_order_relaxed);
    // A running clock adds the real time passed since pinning: pinned at 1000 ns with steady 400,
    // a reading at steady 450 gives 1050.
    if (running.load(std::memory_order_relaxed)) at += steadyNs() - pinnedSteady.load(std::memory_order_relaxed);
    return Time(nanoseconds(at));
  }
  return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
}

qint64 AppClock::msecsSinceEpoch() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

qint64 AppClock::secsSinceEpoch() {
  return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

QDateTime AppClock::nowUtc() { return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch(), QTimeZone::utc()); }

QDateTime AppClock::nowLocal() { return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch(), Qt::LocalTime); }

QDate AppClock::today() { return nowLocal().date(); }

QTimeZone AppClock::zone() { return QTimeZone::systemTimeZone(); }

void AppClock::setForTesting(Time at, const QByteArray& zoneId, bool run) {
  if (!zoneId.isEmpty()) {
    QMutexLocker lock(&zoneMutex());
    // Only the first zone saves the original, so a second call before a reset does not save the
    // test's own zone.
    if (!savedZone()) savedZone() = qEnvironmentVariableIsSet("TZ") ? std::optional(qgetenv("TZ")) : std::nullopt;
    applyZone(zoneId);
  }
  pinnedAt.store(at.time_since_epoch().count(), std::memory_order_relaxed);
  pinnedSteady.store(steadyNs(), std::memory_order_relaxed);
  running.store(run, std::memory_order_relaxed);
  // Stored last with release order, so a thread that sees pinned as true in now() also sees the
  // three values above.
  pinned.store(true, std::memory_order_release);
}

void AppClock::setForTesting(const QDateTime& at, const QByteArray& zoneId, bool run) {
  setForTesting(fromDateTime(at), zoneId, run);
}

void AppClock::advanceForTesting(nanoseconds by) {
  if (!pinned.load(std::memory_order_acquire)) setForTesting(now());
  pinnedAt.fetch_add(by.count(), std::memory_order_relaxed);
}

void AppClock::resetForTesting() {
  pinned.store(false, std::memory_order_release);
  running.store(false, std::memory_order_relaxed);
  QMutexLocker lock(&zoneMutex());
  if (savedZone()) {
    applyZone(*savedZone());
    savedZone().reset();
  }
}

}  // namespace tovrin_app
