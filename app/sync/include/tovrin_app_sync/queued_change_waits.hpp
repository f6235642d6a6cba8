#pragma once
// A folder's queued deletes and moves that wait on the server's other clients (another program's
// deletion marks, a search the server refused), and the words the sidebar and the activity line
// say them in. Plain values; never touches the store.

#include <QString>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/ids.hpp"

namespace tovrin_app {

// The core's start of the error of a delete or move that waits for the server's other clients.
inline constexpr std::string_view kChangeWaitsPrefix = "The message is still on the server: ";

struct QueuedChangeWait {
  MailboxID mailboxId;
  QString folderName;
  // The first waiting change's reason, in the core's words.
  QString reason;
  int deletes = 0;
  int moves = 0;
  friend bool operator==(const QueuedChangeWait&, const QueuedChangeWait&) = default;
};

// Waits by the folder's storage key.
using QueuedChangeWaits = std::map<std::string, QueuedChangeWait>;

// Whether a queued change's last error is such a wait.
bool isQueuedChangeWait(std::string_view lastError);
// The folder row's line: "A delete waits: another mail program has marked messages there for
// deletion" (the cause in the core's words, without what it would harm).
QString queuedChangeWaitLine(const QueuedChangeWait& wait);
// The activity line's: "A delete waits in Inbox", "3 changes wait in 2 folders"; "" for none.
QString queuedChangeWaitsSummary(const std::vector<QueuedChangeWait>& waits);

}  // namespace tovrin_app
