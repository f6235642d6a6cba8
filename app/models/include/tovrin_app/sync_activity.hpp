#pragma once
// One line of the "Mail sync" panel: a piece of sync work with its kind, folder, progress,
// state and times, and the two texts it shows.

#include <optional>
#include <string>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/raw_enum.hpp"

namespace tovrin_app {

enum class MailSyncActivityKind { updatingFolders, syncingMessages, checkingMail, downloadingBodies, processingQueue };
template <>
struct RawValues<MailSyncActivityKind> {
  static constexpr std::array<std::string_view, 5> names{"updatingFolders", "syncingMessages", "checkingMail",
                                                         "downloadingBodies", "processingQueue"};
};
std::string_view title(MailSyncActivityKind kind);

enum class MailSyncActivityState { active, completed, failed };
template <>
struct RawValues<MailSyncActivityState> {
  static constexpr std::array<std::string_view, 3> names{"active", "completed", "failed"};
};

struct MailSyncActivityRow {
  Uuid id = Uuid::random();
  AccountID accountId{Uuid{}};
  std::string accountName;
  MailSyncActivityKind kind = MailSyncActivityKind::syncingMessages;
  std::optional<std::string> mailboxName;
  std::optional<std::string> detail;
  std::optional<std::int64_t> progressCurrent;
  std::optional<std::int64_t> progressTotal;
  MailSyncActivityState state = MailSyncActivityState::active;
  Instant startedAt{};
  std::optional<Instant> endedAt;

  std::optional<std::string> targetSubtitle() const;
  // Running time up to `now` while active, else up to the end: "7s", "2m 5s", "62m 5s".
  std::string elapsedDescription(Instant now) const;
};

}  // namespace tovrin_app
