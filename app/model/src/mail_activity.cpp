// Title-bar activity counting and the unread badge.
#include "tovrin_app_model/mail_activity.hpp"

#include <QDBusMessage>
#include <QPointer>
#include <QVariantMap>
#include <algorithm>
#include <array>

#include "tovrin_app_platform/oauth_clients.hpp"

namespace tovrin_app {

namespace {

using K = MailTitleBarActivityKind;

// Precedence of the title-bar line, first match wins.
constexpr std::array<K, 7> kPrecedence{K::unifiedMailboxSync, K::syncingMessages,   K::updatingFolders,
                                       K::loadingOlderMail,   K::downloadingBodies, K::backgroundPoll,
                                       K::rebuildingSearchIndex};
// Only membership counts here, not order: isMailDatabaseWriteContentionLikely() answers true while
// one of these runs. Folder updates, polls and index rebuilds do not count.
constexpr std::array<K, 4> kWritesMail{K::syncingMessages, K::downloadingBodies, K::unifiedMailboxSync,
                                       K::loadingOlderMail};

}  // namespace

// The session bus is opened on the first call unless a connection was handed in. True means the
// signal was queued for sending, not that a launcher showed it.
bool LauncherBadge::publish(qint64 count) {
  if (!bus_) bus_ = QDBusConnection::sessionBus();
  if (!bus_->isConnected()) return false;
  QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(objectPath), QLatin1String(interfaceName),
                                                   QStringLiteral("Update"));
  // A count of 0 is still sent, with count-visible false, so that an earlier number disappears.
  signal << TovrinBundledOAuthClients::launcherEntryUri()
         << QVariantMap{{QStringLiteral("count"), count}, {QStringLiteral("count-visible"), count > 0}};
  return bus_->send(signal);
}

MailActivity::MailActivity(LauncherBadge badge, QObject* parent) : QObject(parent), badge_(std::move(badge)) {}

// The fixed text of each kind. The title bar adds a percentage for the index rebuild, which
// applyMailTitleBarActivityMessage() builds itself.
QString MailActivity::activityText(MailTitleBarActivityKind kind) {
  switch (kind) {
    case K::syncingMessages:
    case K::unifiedMailboxSync:
      return QStringLiteral("Syncing mail\u2026");
    case K::updatingFolders:
      return QStringLiteral("Updating folders\u2026");
    case K::loadingOlderMail:
      return QStringLiteral("Loading older mail\u2026");
    case K::downloadingBodies:
      return QStringLiteral("Downloading message content\u2026");
    case K::backgroundPoll:
      return QStringLiteral("Checking for new mail\u2026");
    case K::rebuildingSearchIndex:
      return QStringLiteral("Updating the search index\u2026");
  }
  return {};
}

// Activities of a kind are counted, so each begin needs its own end: after two begins and one end
// the kind still runs.
void MailActivity::beginMailTitleBarActivity(MailTitleBarActivityKind kind) {
  ++counts_[kind];
  recomputeMailTitleBarActivityMessage();
}

void MailActivity::endMailTitleBarActivity(MailTitleBarActivityKind kind) {
  // An end without a begin changes nothing. A count of 2 drops to 1, a count of 1 removes the
  // entry, so no zero or negative count is ever stored.
  const auto it = counts_.find(kind);
  if (it != counts_.end()) {
    if (it->second - 1 > 0)
      --it->second;
    else
      counts_.erase(it);
  }
  recomputeMailTitleBarActivityMessage();
}

void MailActivity::recomputeMailTitleBarActivityMessage() {
  // One queued pass serves all changes made before it runs: an end followed at once by a begin of
  // the same kind leaves the text alone.
  if (recomputeScheduled_) return;
  recomputeScheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<MailActivity>(this)] {
        if (!self) return;
        // Cleared before the text is applied, so that a change made by a listener of the signals
        // schedules another pass instead of being lost.
        self->recomputeScheduled_ = false;
        self->applyMailTitleBarActivityMessage();
      },
      Qt::QueuedConnection);
}

// Takes the first running kind in kPrecedence: with a poll and an index rebuild both running, the
// poll's text shows. With nothing running the message becomes empty.
void MailActivity::applyMailTitleBarActivityMessage() {
  std::optional<QString> next;
  for (const auto kind : kPrecedence) {
    if (runningCount(kind) > 0) {
      next = kind == K::rebuildingSearchIndex
                 ? QStringLiteral("Updating the search index (%1%)\u2026").arg(searchIndexPercent_)
                 : activityText(kind);
      break;
    }
  }
  // A sync begins and ends one activity per work item: the title bar redraws only when its
  // text changes.
  if (next == message_) return;
  message_ = std::move(next);
  emit mailTitleBarActivityMessageChanged();
  emit mailActivityLineChanged();
}

void MailActivity::setMailChangeWaitMessage(const QString& message) {
  if (message == changeWait_) return;
  changeWait_ = message;
  emit mailActivityLineChanged();
}

QString MailActivity::mailActivityLine() const {
  const QString work = mailTitleBarActivityMessage();
  // With one part empty the sum is just the other part, and no separator is left dangling.
  if (work.isEmpty() || changeWait_.isEmpty()) return work + changeWait_;
  return work + QStringLiteral(" \u00b7 ") + changeWait_;
}

void MailActivity::setSearchIndexPercent(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent == searchIndexPercent_) return;
  searchIndexPercent_ = percent;
  // While no rebuild runs the number is only remembered; the next begin schedules the pass that
  // shows it.
  if (runningCount(K::rebuildingSearchIndex) > 0) recomputeMailTitleBarActivityMessage();
}

int MailActivity::runningCount(MailTitleBarActivityKind kind) const {
  const auto it = counts_.find(kind);
  return it == counts_.end() ? 0 : it->second;
}

bool MailActivity::isMailDatabaseWriteContentionLikely() const {
  for (const auto kind : kWritesMail)
    if (runningCount(kind) > 0) return true;
  return false;
}

// A count that belongs to an earlier generation is dropped and reported as false, so a slow read
// cannot overwrite a newer one. Negative counts become 0. The signal goes out even if publishing
// to the launcher fails, since the window title uses the same count.
bool MailActivity::applyBadgeCount(quint64 generation, qint64 count) {
  if (generation != badgeGeneration_) return false;
  badgeCount_ = std::max<qint64>(0, count);
  badge_.publish(badgeCount_);
  emit inboxBadgeChanged();
  return true;
}

QString MailActivity::windowTitle() const {
  const QString name = QStringLiteral("Tovrin Mail");
  // A count of 3 adds " (3)" to the name; at 0 the name stands alone.
  return badgeCount_ > 0 ? name + QStringLiteral(" (") + QString::number(badgeCount_) + QLatin1Char(')') : name;
}

}  // namespace tovrin_app
