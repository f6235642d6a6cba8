#include "tovrin_app_sync/queued_change_waits.hpp"

namespace tovrin_app {

namespace {

// "A delete waits", "A move waits", "3 changes wait".
QString changesWait(int deletes, int moves) {
  if (deletes == 1 && moves == 0) return QStringLiteral("A delete waits");
  if (moves == 1 && deletes == 0) return QStringLiteral("A move waits");
  return QString::number(deletes + moves) + QStringLiteral(" changes wait");
}

}  // namespace

bool isQueuedChangeWait(std::string_view lastError) { return lastError.starts_with(kChangeWaitsPrefix); }

QString queuedChangeWaitLine(const QueuedChangeWait& wait) {
  QString cause = wait.reason;
  const QString prefix = QString::fromLatin1(kChangeWaitsPrefix.data(), qsizetype(kChangeWaitsPrefix.size()));
  if (cause.startsWith(prefix)) cause.remove(0, prefix.size());
  // The cause only: what removing the message now would harm is the reason's, shown in full apart.
  if (const auto harm = cause.indexOf(QStringLiteral(", and ")); harm > 0) cause.truncate(harm);
  return changesWait(wait.deletes, wait.moves) + QStringLiteral(": ") + cause;
}

QString queuedChangeWaitsSummary(const std::vector<QueuedChangeWait>& waits) {
  if (waits.empty()) return {};
  int deletes = 0, moves = 0;
  for (const auto& w : waits) deletes += w.deletes, moves += w.moves;
  const QString where = waits.size() == 1 ? waits.front().folderName
                                          : QString::number(waits.size()) + QStringLiteral(" folders");
  return changesWait(deletes, moves) + QStringLiteral(" in ") + where;
}

}  // namespace tovrin_app
