/*
 * Turns a stored mail sync window into a cut-off moment and tests messages against it. Stored text
 * is parsed to a number, the number is resolved to a window with the platform default as fallback,
 * and the window is counted back from a reference moment in the app's time zone. A window without
 * a cut-off lets all messages through.
 */
#include "tovrin_app_accounts/sync_window.hpp"

#include <charconv>

#include "tovrin_app/text.hpp"
#include "tovrin_app_platform/app_clock.hpp"

namespace tovrin_app::MailSyncWindow {

std::optional<ExchangeMailSyncFilterType> fromRaw(long long raw) {
  // The range is checked at full width before the cast, so a large number is refused instead of
  // wrapping into a valid window.
  if (raw < 0 || raw > 7) return std::nullopt;
  return static_cast<ExchangeMailSyncFilterType>(raw);
}

// A missing number and one outside 0 to 7 both mean the platform's default window.
ExchangeMailSyncFilterType resolved(std::optional<long long> raw) {
  if (!raw) return defaultForCurrentPlatform;
  return fromRaw(*raw).value_or(defaultForCurrentPlatform);
}

int rawValue(ExchangeMailSyncFilterType window) { return static_cast<int>(window); }

QString label(ExchangeMailSyncFilterType window) {
  switch (window) {
    case ExchangeMailSyncFilterType::all:
      return QStringLiteral("All mail");
    case ExchangeMailSyncFilterType::oneDay:
      return QStringLiteral("Last day");
    case ExchangeMailSyncFilterType::threeDays:
      return QStringLiteral("Last 3 days");
    case ExchangeMailSyncFilterType::oneWeek:
      return QStringLiteral("Last week");
    case ExchangeMailSyncFilterType::twoWeeks:
      return QStringLiteral("Last 2 weeks");
    case ExchangeMailSyncFilterType::oneMonth:
      return QStringLiteral("Last month");
    case ExchangeMailSyncFilterType::threeMonths:
      return QStringLiteral("Last 3 months");
    case ExchangeMailSyncFilterType::sixMonths:
      return QStringLiteral("Last 6 months");
  }
  return {};
}

// No value means no limit: either the window is all mail or the reference is not a valid moment.
std::optional<QDateTime> localSyncCutoffDate(ExchangeMailSyncFilterType window, const QDateTime& referenceMoment) {
  // Callers hand in now as UTC; a day back from just after midnight must land on the local
  // day before, and a day back across a clock change is 23 or 25 hours.
  const QDateTime reference = referenceMoment.toTimeZone(AppClock::zone());
  if (!reference.isValid()) return std::nullopt;
  switch (window) {
    case ExchangeMailSyncFilterType::all:
      return std::nullopt;
    case ExchangeMailSyncFilterType::oneDay:
      return reference.addDays(-1);
    case ExchangeMailSyncFilterType::threeDays:
      return reference.addDays(-3);
    case ExchangeMailSyncFilterType::oneWeek:
      return reference.addDays(-7);
    case ExchangeMailSyncFilterType::twoWeeks:
      return reference.addDays(-14);
    case ExchangeMailSyncFilterType::oneMonth:
      // Calendar months, not 30 days: 31 March 2026 goes back to 28 February, since addMonths
      // settles on the last day of a shorter month.
      return reference.addMonths(-1);
    case ExchangeMailSyncFilterType::threeMonths:
      return reference.addMonths(-3);
    case ExchangeMailSyncFilterType::sixMonths:
      return reference.addMonths(-6);
  }
  return std::nullopt;
}

bool includesMessage(ExchangeMailSyncFilterType window, const QDateTime& receivedAt, const QDateTime& reference) {
  const auto cutoff = localSyncCutoffDate(window, reference);
  // Without a usable cut-off the message counts as inside, so an invalid reference hides no mail.
  if (!cutoff || !cutoff->isValid()) return true;
  return receivedAt >= *cutoff;
}

// The whole text must be one integer that fits: "3.5" stops at the point and is refused, as is a
// number too large for long long. The range of windows is left to resolved.
std::optional<long long> parseStoredText(const std::string& stored) {
  std::string_view t = text::trimmed(stored);
  // from_chars does not accept a leading plus sign, so "+2" needs it removed.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (error != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

}  // namespace tovrin_app::MailSyncWindow
