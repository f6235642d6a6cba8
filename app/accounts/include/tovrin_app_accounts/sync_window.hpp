#pragma once
// The per-account mail sync window: how far back an account's mail stays in the local store.
// Plain values; the raw values are those the store keeps.

#include <QDateTime>
#include <QString>
#include <optional>
#include <string>

namespace tovrin_app {

enum class ExchangeMailSyncFilterType {
  all = 0,
  oneDay = 1,
  threeDays = 2,
  oneWeek = 3,
  twoWeeks = 4,
  oneMonth = 5,
  threeMonths = 6,
  sixMonths = 7
};

namespace MailSyncWindow {

constexpr ExchangeMailSyncFilterType defaultForCurrentPlatform = ExchangeMailSyncFilterType::all;
std::optional<ExchangeMailSyncFilterType> fromRaw(long long raw);
ExchangeMailSyncFilterType resolved(std::optional<long long> raw);
int rawValue(ExchangeMailSyncFilterType window);
QString label(ExchangeMailSyncFilterType window);
// The moment the window starts: the reference moved back in the person's calendar, in the zone
// the application shows times in (days and months as the wall clock counts them there, across
// midnight and clock changes alike); nothing for all.
std::optional<QDateTime> localSyncCutoffDate(ExchangeMailSyncFilterType window, const QDateTime& reference);
// True for every message under all, else exactly for those received at or after the cut-off.
bool includesMessage(ExchangeMailSyncFilterType window, const QDateTime& receivedAt, const QDateTime& reference);
// The stored "mail_sync_window" text: a decimal integer, blanks and line breaks around it ignored.
std::optional<long long> parseStoredText(const std::string& text);

}  // namespace MailSyncWindow

}  // namespace tovrin_app
