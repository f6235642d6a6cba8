/*
 * Reads single values from the shared Preferences store and returns each only if its stored
 * QVariant type fits, so callers can tell an absent or mistyped setting from a real one and choose
 * their own default. Nothing is cached here; each read goes through suite().
 */
#pragma once
// Kind-checked reads of the shared settings: a value of another kind reads as absent.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cmath>
#include <optional>

#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app::prefs {

inline Preferences& suite() { return TovrinAppGroup::preferences(); }

inline std::optional<bool> readBool(const QString& key) {
  const QVariant v = suite().value(key);
  // QVariant::toBool() would also convert numbers and text, so the type is tested first. An absent
  // key gives an invalid variant and fails here too.
  if (v.metaType().id() != QMetaType::Bool) return std::nullopt;
  return v.toBool();
}

inline std::optional<QString> readString(const QString& key) {
  const QVariant v = suite().value(key);
  if (v.metaType().id() != QMetaType::QString) return std::nullopt;
  return v.toString();
}

inline std::optional<QByteArray> readBytes(const QString& key) {
  const QVariant v = suite().value(key);
  if (v.metaType().id() != QMetaType::QByteArray) return std::nullopt;
  return v.toByteArray();
}

inline std::optional<double> readNumber(const QString& key) {
  const QVariant v = suite().value(key);
  switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
      return v.toDouble();
    default:
      return std::nullopt;
  }
}

// A number with an exact integer value; text and fractions read as absent.
inline std::optional<long long> readInteger(const QString& key) {
  const QVariant v = suite().value(key);
  switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return v.toLongLong();
    case QMetaType::Double: {
      const double d = v.toDouble();
      // The bound lies below 2^53, where a double still holds whole numbers exactly, and keeps the
      // cast in range. 15.0 gives 15; 15.5, infinity and NaN read as absent.
      if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15) return std::nullopt;
      return static_cast<long long>(d);
    }
    default:
      return std::nullopt;
  }
}

// Needs lo <= hi. clampTo(75, 0, 59) gives 59.
inline long long clampTo(long long v, long long lo, long long hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace tovrin_app::prefs
