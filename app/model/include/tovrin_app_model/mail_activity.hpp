#pragma once
// Two small status channels of the mail window: the title-bar line naming the background mail
// work that runs (counted per kind, the kind of highest precedence shown) and, after it, the
// queued changes that wait on a server for as long as they wait; and the unread count
// of the unified inboxes, shown in the window title and sent to the desktop's launcher as the
// launcher-entry signal. GUI thread only; never touches the store (AppModel counts for it).

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <map>
#include <optional>

namespace tovrin_app {

enum class MailTitleBarActivityKind {
  syncingMessages,
  updatingFolders,
  unifiedMailboxSync,
  backgroundPoll,
  downloadingBodies,
  loadingOlderMail,
  rebuildingSearchIndex
};

// Sends the launcher-entry "Update" signal (count and count-visible) for our desktop entry
// (TovrinBundledOAuthClients::launcherEntryUri()).
class LauncherBadge {
 public:
  static constexpr const char* interfaceName = "com.canonical.Unity.LauncherEntry";
  static constexpr const char* objectPath = "/org/tovrinmail/LauncherEntry";

  // Nothing: the session bus, looked up when the first count is sent.
  explicit LauncherBadge(std::optional<QDBusConnection> bus = std::nullopt) : bus_(std::move(bus)) {}
  // False when no bus is there to send on (the title still shows the count).
  bool publish(qint64 count);

 private:
  std::optional<QDBusConnection> bus_;
};

class MailActivity : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString mailTitleBarActivityMessage READ mailTitleBarActivityMessage NOTIFY
                 mailTitleBarActivityMessageChanged)
  // "" while no queued change waits on a server.
  Q_PROPERTY(QString mailChangeWaitMessage READ mailChangeWaitMessage NOTIFY mailActivityLineChanged)
  // What the window's activity line says: the work that runs, then the changes that wait.
  Q_PROPERTY(QString mailActivityLine READ mailActivityLine NOTIFY mailActivityLineChanged)
  Q_PROPERTY(qint64 inboxBadgeCount READ inboxBadgeCount NOTIFY inboxBadgeChanged)
  Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY inboxBadgeChanged)

 public:
  explicit MailActivity(LauncherBadge badge = LauncherBadge(), QObject* parent = nullptr);

  // Callers end every activity they begin, also when their work fails; an unmatched end is
  // harmless. Any number of begins and ends in one turn of the event loop recompute once.
  void beginMailTitleBarActivity(MailTitleBarActivityKind kind);
  void endMailTitleBarActivity(MailTitleBarActivityKind kind);
  void recomputeMailTitleBarActivityMessage();
  // Work that writes mail to the database is running.
  bool isMailDatabaseWriteContentionLikely() const;
  int runningCount(MailTitleBarActivityKind kind) const;

  // The empty text when no counted work runs.
  QString mailTitleBarActivityMessage() const { return message_.value_or(QString()); }
  const std::optional<QString>& mailTitleBarActivityMessageValue() const { return message_; }
  void setMailChangeWaitMessage(const QString& message);
  QString mailChangeWaitMessage() const { return changeWait_; }
  QString mailActivityLine() const;

  // The badge: each refresh takes a generation; only the newest refresh's count is shown.
  quint64 beginBadgeRefresh() { return ++badgeGeneration_; }
  // False when a newer refresh has started since (the count is dropped).
  bool applyBadgeCount(quint64 generation, qint64 count);
  qint64 inboxBadgeCount() const { return badgeCount_; }
  // "Tovrin Mail", with the unread count in brackets when there is one.
  QString windowTitle() const;

  static QString activityText(MailTitleBarActivityKind kind);
  // How far the search index's rebuild has come (0-100), shown with its line.
  void setSearchIndexPercent(int percent);

 signals:
  // Sent on every recompute, also when the text stayed the same.
  void mailTitleBarActivityMessageChanged();
  // The activity line's text changed (the work's part or the waiting changes').
  void mailActivityLineChanged();
  void inboxBadgeChanged();

 private:
  void applyMailTitleBarActivityMessage();

  std::map<MailTitleBarActivityKind, int> counts_;
  bool recomputeScheduled_ = false;
  std::optional<QString> message_;
  QString changeWait_;
  int searchIndexPercent_ = 0;
  quint64 badgeGeneration_ = 0;
  qint64 badgeCount_ = 0;
  LauncherBadge badge_;
};

}  // namespace tovrin_app
