/*
 * Produces the display texts for mail sync activity: a title for each kind, an optional subtitle
 * and the elapsed time.
 */
#include "tovrin_app/sync_activity.hpp"

namespace tovrin_app {

std::string_view title(MailSyncActivityKind kind) {
  switch (kind) {
    case MailSyncActivityKind::updatingFolders:
      return "Updating folders";
    case MailSyncActivityKind::syncingMessages:
      return "Syncing messages";
    case MailSyncActivityKind::checkingMail:
      return "Checking for mail";
    case MailSyncActivityKind::downloadingBodies:
      return "Downloading content";
    case MailSyncActivityKind::processingQueue:
      return "Processing queue";
  }
  return "";
}

// A non-empty mailbox name wins even for folder updates; "All folders" is only their fallback.
std::optional<std::string> MailSyncActivityRow::targetSubtitle() const {
  if (mailboxName && !mailboxName->empty()) return mailboxName;
  if (kind == MailSyncActivityKind::updatingFolders) return std::string("All folders");
  return std::nullopt;
}

// A finished row stops counting because endedAt replaces now. Minutes never roll over into hours:
// 125 seconds gives "2m 5s" and 3700 gives "61m 40s". A start later than the end shows "0s".
std::string MailSyncActivityRow::elapsedDescription(Instant now) const {
  const Instant endAt = endedAt ? *endedAt : now;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(endAt - startedAt).count();  // toward zero
  if (secs < 0) return "0s";
  if (secs < 60) return std::to_string(secs) + "s";
  return std::to_string(secs / 60) + "m " + std::to_string(secs % 60) + "s";
}

}  // namespace tovrin_app
