#pragma once
// The one application model: a GUI-thread facade the views bind to, split into sub-objects by
// concern (shell status, accounts, mail selection, logging). Every method runs on the GUI thread;
// store and core calls run on the core pool and come back through QFuture::then(this, ...) with a
// check that the start-up run that asked is still the current one.
//
// Start-up states:
//   created   -> start(): the store opens on the core pool (the window has drawn by then)
//   opening   -> the store answered: the database's store, or the null store and the reason
//   starting  -> bootstrap(): migrate, flush the log buffer, load the accounts, restore the
//                choices, run the hooks, choose default selections (bootstrapInProgress true)
//   ready     -> isBootstrapped true, also when a step failed; bootstrap(true) reloads from here
// Later features hang their own start-up work off the hooks instead of editing the sequence.

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_model/app_logging.hpp"
#include "tovrin_app_model/command_requests.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_model/mail_activity.hpp"
#include "tovrin_app_model/mail_lists.hpp"
#include "tovrin_app_model/mail_notifications.hpp"
#include "tovrin_app_model/message_list_model.hpp"
#include "tovrin_app_model/reentry.hpp"
#include "tovrin_app_model/sleep_inhibitor.hpp"
#include "tovrin_app_platform/sound_settings.hpp"
#include "tovrin_app_model/model_state.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/system_clock_watch.hpp"

namespace tovrin_app {

struct AppModelOptions {
  // The database file; nothing: the mail database in the application's data folder.
  std::optional<QString> databasePath;
  // Opens the store at a path, on the core pool; nothing: the store adapter over the core with
  // the keychain for secrets. Throws when the database cannot be opened.
  std::function<std::shared_ptr<MailStore>(const std::string& path)> openStore;
  // The settings; nothing: the application's settings file.
  Preferences* preferences = nullptr;
  int corePoolThreads = 4;
  // Where the unread badge is sent; nothing: the session bus.
  std::optional<QDBusConnection> launcherBus;
  // Where new-mail notifications go; nothing: the session bus.
  std::optional<QDBusConnection> notificationBus;
  // Where logind announces sleep and wake and timedated a new time zone; nothing: the system bus.
  std::optional<QDBusConnection> sleepBus;
  // The network's reachability (must outlive the model); nothing: the system's.
  NetworkReachability* network = nullptr;
};

class AppModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(ShellState* shell READ shell CONSTANT)
  Q_PROPERTY(AccountState* accounts READ accounts CONSTANT)
  Q_PROPERTY(MailSelection* mailSelection READ mailSelection CONSTANT)
  Q_PROPERTY(AppLogging* logging READ logging CONSTANT)
  Q_PROPERTY(CommandRequests* commands READ commands CONSTANT)
  Q_PROPERTY(MailActivity* activity READ activity CONSTANT)
  Q_PROPERTY(InterfaceRequests* requests READ requests CONSTANT)
  Q_PROPERTY(MessageListModel* messageList READ messageList CONSTANT)

 public:
  // Where a start-up hook runs: accountsLoaded after the accounts and the stored choices are in
  // place (before the default selections); ready after isBootstrapped became true. A hook's
  // future is waited for before the next hook; a hook reports its own errors.
  enum class StartupStage { accountsLoaded, ready };
  using StartupHook = std::function<QFuture<void>(AppModel&)>;

  explicit AppModel(AppModelOptions options = {}, QObject* parent = nullptr);
  // Waits for the core pool, so no answer arrives at a dead model.
  ~AppModel() override;

  // Opens the store on the core pool, then runs the start-up sequence. Called once, just before
  // the main window loads (tests call it themselves); later calls do nothing.
  void start();
  // The start-up sequence; single-entry: a call while a run is in progress does nothing, as does
  // a call without force on a model that has finished starting.
  void bootstrap(bool forceReloadFromStorage);
  Q_INVOKABLE void reloadFromStorage() { bootstrap(true); }

  void addStartupHook(StartupStage stage, StartupHook hook);

  // Work that start-up can leave for later (the sync's launch run, the coordinator's first read
  // of the list selected at start) waits for the main window's first frame: on two cores it
  // would take that frame's CPU, and nothing in the frame needs it. The application holds the
  // gate before start() and opens it once the window has drawn; a gate never held is open.
  void holdUntilFirstFrame();
  void firstFrameShown();
  bool isFirstFrameShown() const { return !firstFrameHeld_; }
  // Runs `work` in `context` once the gate is open: at once when it is and nothing held is still
  // waiting to run, else queued after the first frame, in the order asked, and not at all if
  // `context` has gone by then.
  void afterFirstFrame(QObject* context, std::function<void()> work);

  // Wake from sleep and the network's return run one re-entry sequence through one gate; later
  // features add its steps (provider rebuild, streaming restart, polling, a refresh sync).
  void addReentryStep(StartupHook step);
  ReentryGate* reentryGate() { return &reentry_; }
  // The network's reachability: the injected one, else the system's (made on first use).
  NetworkReachability* network();
  // Held while a start-up run is in progress.
  SleepInhibitor* sleepInhibitor() { return &sleepInhibitor_; }
  // Wired by the start-up sequence; wiring again (a forced reload) replaces, never adds.
  void wireNetworkRestoredSink();
  void wireSystemWakeObserver();
  void handleSystemWake();
  void handleNetworkRestored();

  ShellState* shell() { return &shell_; }
  AccountState* accounts() { return &accounts_; }
  MailSelection* mailSelection() { return &selection_; }
  AppLogging* logging() { return &logging_; }
  // New-mail notifications; its activated signal reports clicks.
  MailNotificationService* newMailNotifications() { return &notifications_; }
  CommandRequests* commands() { return &commands_; }
  MailActivity* activity() { return &activity_; }
  InterfaceRequests* requests() { return &requests_; }
  MessageListModel* messageList() { return &messageList_; }
  Preferences& preferences() { return preferences_; }
  // Writes a shared preference a view shows (written to disk at once) and tells the views
  // (preferenceChanged) when the value changed.
  void setPreference(const QString& key, const QVariant& value);

  QThreadPool& corePool() { return pool_; }
  // How often freed memory was set to go back to the system once the core pool is quiet (tests).
  int memoryGiveBacksAsked() const { return memoryGiveBacksAsked_; }
  // The open store, or the null store; only ever used on the core pool.
  std::shared_ptr<MailStore> store() const { return store_; }
  template <class F>
  auto runOnCore(F job) {
    return runOnPool(pool_, std::move(job));
  }

  // The account display schedule, installed by account management: whether an account's work
  // hours or absence hide it at a moment, and the start of its local mail window. Until then no
  // account is hidden and counts have no cutoff.
  using HiddenFromDisplay = std::function<bool(const AccountID&, Instant)>;
  using LocalCountCutoff = std::function<std::optional<Instant>(const AccountID&)>;
  void setAccountDisplaySchedule(HiddenFromDisplay hidden, LocalCountCutoff cutoff);
  bool isAccountAutomaticallyHiddenFromDisplay(const AccountID& id, Instant at) const;
  // Deletes a folder the user confirmed; installed by account management.
  void setDeleteFolderHandler(std::function<void(const Mailbox&)> handler);
  // Recounts an account's folders from the store; loading from the store waits for it after the
  // folders are read, account by account. Installed by the mail actions' owner; nothing: the
  // stored counts stay.
  void setMailboxCountsRefresh(std::function<QFuture<void>(const AccountID&)> refresh);

  // Choices kept in the settings: loaded by the start-up sequence, written after each change.
  void loadOutOfOfficeDisplayCacheFromDefaults();
  void persistOutOfOfficeDisplayCache();
  void loadUnifiedMailboxExclusions();
  void persistUnifiedMailboxExclusions();
  bool isAccountIncludedInUnifiedFolders(const AccountID& id) const;
  void setAccountIncludedInUnifiedFolders(const AccountID& id, bool included);
  Q_INVOKABLE bool isAccountIncludedInUnifiedFolders(const QString& id) const;
  Q_INVOKABLE void setAccountIncludedInUnifiedFolders(const QString& id, bool included);
  // The help text of the unified-folders toggle (why the schedule hides the account now);
  // installed by account management, empty until then.
  void setUnifiedDisplayToggleHelp(std::function<QString(const AccountID&)> help) { toggleHelp_ = std::move(help); }
  Q_INVOKABLE QString accountUnifiedDisplayToggleHelp(const QString& id) const;
  void loadDefaultAccountFromDefaults();
  void persistDefaultAccountToDefaults();
  // An id that names no account is ignored; the future ends when the change is logged.
  QFuture<void> setDefaultAccountId(const std::optional<AccountID>& id);
  Q_INVOKABLE void setDefaultAccount(const QString& id);
  // The account a new draft is written from: with a unified folder shown the default account,
  // else the first; otherwise the selected folder's account, the selected, default or first one.
  std::optional<AccountID> composeAccountIdForCurrentMailContext() const;
  void loadCalendarFilterFromDefaults();
  void persistCalendarFilterAccounts();
  void persistCalendarVisibility();

  // Counts the unread mail of the unified inboxes on the core pool; the newest refresh wins.
  void refreshInboxDockBadgeFromStore();

  // Mailboxes and message lists kept in memory (the visible folders and what sync committed).
  const std::map<AccountID, std::vector<Mailbox>>& mailboxesByAccount() const { return mailboxesByAccount_; }
  // The mailbox's published list; null when none is held.
  MessageList messagesInMailbox(const MailboxID& id) const;
  // Publishes a mailbox's list; with a prior list (the caller's list before its change) it first
  // decides on the new-mail sound and notifications.
  void commitMailboxMessageList(const MailboxID& id, std::vector<Message> list,
                                const std::vector<Message>* priorList);
  // Replaces an account's folders; a folder that kept its provider id under a new id takes its
  // cached lists along.
  void replaceMailboxesInPlace(const AccountID& accountId, std::vector<Mailbox> mailboxes);
  // The store deleted the account's mail received before `before` (a narrowed sync window): the
  // lists in memory drop the same rows, the local outbox kept.
  void dropCachedMessagesBefore(const AccountID& accountId, Instant before);
  // Loads every account's folders and the lists of the visible folders and of every inbox from
  // the store: read, merged and de-duplicated on the core pool, committed here. Never fails.
  QFuture<void> hydrateLocalMailStateFromStore();
  // Hydration reads a folder's newest page only: whether the store holds older display rows of a
  // folder than memory, and the read of its next page, published through the usual commit
  // (mailboxMessagesCommitted). A read already running for the folder is not started twice; a
  // folder with no list in memory reads its newest page (an empty folder publishes an empty list).
  bool mailboxHasMoreInStore(const MailboxID& id) const { return mailboxesWithMoreInStore_.contains(id); }
  void loadOlderMessages(const MailboxID& id) { loadOlderPages({id}); }
  std::vector<Message> allCachedMessages() const;
  // The same lists shared, not copied: a reader on the pool picks what it needs from them.
  std::vector<MessageList> cachedMessageLists() const;
  // Bulk commits and bulk mutations refresh the unified list once, at their end.
  void beginBulkListCommit() { ++unifiedMailboxBulkListCommitDepth_; }
  void endBulkListCommit();
  void beginBulkMutation() { ++mailBulkMutationDepth_; }
  void endBulkMutation();

  // A change of one message brought to every in-memory copy: `edit` sets only the fields the
  // change is about, so flags or folders changed meanwhile are never undone; a copy whose folders
  // no longer include its list's mailbox leaves that list. While a batch is open (a folder's body
  // download) changes are gathered per message and applied when the last batch closes, each
  // changed list published once; the lookup below sees them at once.
  using CachedMessageEdit = std::function<void(Message&)>;
  void applyCachedMessageUpdate(const MessageID& id, CachedMessageEdit edit);
  void applyCachedMessageUpdates(std::vector<std::pair<MessageID, CachedMessageEdit>> updates);
  void beginCachedMessageUpdateBatch() { ++cachedMessageUpdateBatchDepth_; }
  // Closing a batch when none is open does nothing.
  void endCachedMessageUpdateBatch();
  int cachedMessageUpdateBatchDepth() const { return cachedMessageUpdateBatchDepth_; }
  // The in-memory copy of a message (its account's first folder holding it) with the changes
  // gathered for it; nothing when no list holds it.
  std::optional<Message> cachedMessage(const MessageID& id) const;
  // Changes gathered for a message that now has another id go to that id (the model's own
  // identity signal does this too).
  void followCachedMessageIdentity(const MessageID& previousId, const MessageID& currentId);

  // The new-mail decision, run by a commit that carries the caller's prior list; `priorHeldPage`:
  // that list was read as the newest page of a larger folder.
  void considerNewMailSound(const MailboxID& id, const std::vector<Message>* priorList,
                            const std::vector<Message>& mergedList, bool priorHeldPage = false);
  std::optional<MailboxRole> mailboxRole(const MailboxID& id) const;
  // New mail was listed: its fetch and write count as mail work (a poll that found it stored it).
  void giveMemoryBackAfterNewMail();
  // What the sync keeps beside the store for its next mail work and lets go of once that work has
  // settled: run on the core pool before the freed memory goes back (replaces the one before).
  void setReleaseWhenMailWorkSettles(std::function<void()> release) { releaseWhenSettled_ = std::move(release); }
  void deliverNewMailNotificationsIfNeeded(const MailboxID& mailboxId, const AccountID& accountId,
                                           const std::vector<Message>& newMessages);
  bool shouldPostNewMailSystemNotification(const MailboxID& id) const;
  // Whether the application is the active one (the GUI sets it; nothing known: not active).
  void setApplicationActiveProbe(std::function<bool()> probe) { isApplicationActive_ = std::move(probe); }
  // Each account's own sounds, loaded by account management.
  void setAccountSoundOverrides(std::map<AccountID, AccountSoundOverrides> overrides) {
    soundOverrides_ = std::move(overrides);
  }

  // Why the store is not there, for the person; the advice to check the folder only where it is
  // missing or not writable.
  static QString storeUnavailableText(const QString& description, const QString& databasePath, bool placeWritable);

 signals:
  // One start-up run ended (successfully or not).
  void bootstrapFinished();
  // The accounts in the unified folders changed after start-up: an open unified list reloads.
  void unifiedFoldersChanged();
  void mailboxesChanged();
  // The machine woke from sleep (before the re-entry sequence starts).
  void systemDidWake();
  // The system's time zone changed (timedated on the same bus as logind).
  void systemTimeZoneChanged();
  // The system's wall clock was set (by hand or a large correction).
  void systemClockChanged();
  // A mailbox's list was published (features refresh what depends on it).
  void mailboxMessagesCommitted(const tovrin_app::MailboxID& id);
  // The server gave a message a new id (a move); the store and the lists hold it under that id.
  void messageIdentityChanged(const tovrin_app::MessageID& previousId, const tovrin_app::MessageID& currentId);
  // A preference was written through setPreference.
  void preferenceChanged(const QString& key);
  // Mail work ended and the core pool is quiet: the views let go of what they no longer use,
  // before the freed memory goes back to the system.
  void mailWorkSettled();

 private slots:
  void onPrepareForSleep(bool start);
  void onTimeDatePropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

 private:
  void queueAfterFirstFrame(QPointer<QObject> context, std::function<void()> work);
  // `placeWritable`: the database's folder (and file, where it exists) is there and writable.
  void storeOpened(std::shared_ptr<MailStore> store, const QString& path, const QString& error, bool placeWritable);
  // Steps of the search index's rebuild on the core pool, one after another, its progress on the
  // title-bar line; a failure stops it until the next start.
  void rebuildSearchIndexInSteps(std::shared_ptr<MailStore> store);
  void afterMigrate(quint64 run);
  void afterAccounts(quint64 run, std::vector<Account> accounts);
  void applyDefaultSelections();
  void failRun(quint64 run, const QString& description);
  void finishRun();
  void runHooks(StartupStage stage, std::size_t index, quint64 run, std::function<void()> next);
  bool isCurrent(quint64 run) const { return run == runId_ && shell_.bootstrapInProgress(); }

  AppModelOptions options_;
  Preferences& preferences_;
  QThreadPool pool_;
  std::shared_ptr<MailStore> store_;
  bool searchIndexRebuildShown_ = false;
  ShellState shell_;
  AccountState accounts_;
  MailSelection selection_;
  AppLogging logging_;
  CommandRequests commands_;
  MailActivity activity_;
  // Started when the mail work ends; see the constructor.
  QTimer memoryGiveBack_;
  // Work other than a poll, or a poll that found new mail, ran since memory last went back.
  bool memoryToGiveBack_ = false;
  int memoryGiveBacksAsked_ = 0;
  std::function<void()> releaseWhenSettled_;
  InterfaceRequests requests_;
  HiddenFromDisplay hiddenFromDisplay_;
  std::function<QString(const AccountID&)> toggleHelp_;
  LocalCountCutoff localCountCutoff_;
  std::function<void(const Mailbox&)> deleteFolderHandler_;
  std::function<QFuture<void>(const AccountID&)> mailboxCountsRefresh_;

  void refreshVisibleMessageList();
  // An account no longer listed leaves memory with its folders and mail; a folder of it that was
  // chosen gives way to the unified inbox.
  void forgetUnlistedAccounts();
  std::vector<MailboxID> visibleMailboxIds() const;
  // What a hydration reads: the visible folders, then every inbox not among them.
  std::vector<MailboxID> hydratedMailboxIds() const;
  void applyHydratedList(const MailboxID& id, MessageList snapshot, std::vector<Message> merged, bool priorHeldPage);
  void commitMailboxMessageList(const MailboxID& id, std::vector<Message> list, const std::vector<Message>* priorList,
                                bool priorHeldPage);
  // Reads the next page of each visible folder whose store holds older rows than memory.
  void loadMoreOfVisibleMailboxes() { loadOlderPages(visibleMailboxes_); }
  void loadOlderPages(const std::vector<MailboxID>& ids);
  void refreshMailboxCountsInTurn(std::vector<AccountID> accountIds, std::function<void()> next);
  void hydrateVisibleLists(std::shared_ptr<MailStore> store, std::shared_ptr<QPromise<void>> done);
  // The account's folders as the store read them, with the folders added to or removed from the
  // list shown since `shownBefore` (the ids shown when the read started) kept that way.
  std::vector<Mailbox> withFolderChangesSince(const AccountID& accountId, const std::unordered_set<MailboxID>& shownBefore,
                                              std::vector<Mailbox> read) const;
  // The folder just opened is read from the store: its list in memory may be missing (never read)
  // or older than the store (a sync wrote to the folder while it was not shown), and a refresh
  // that then finds nothing new reads no list. Inboxes, which every reload reads, are not.
  void readOpenedMailboxFromStore();
  // Reads each folder's newest rows, merges them with its list in memory and publishes them; with
  // `opened`, a folder with no list that the store holds nothing of shows as empty.
  void readListsFromStore(std::shared_ptr<MailStore> store, const std::vector<MailboxID>& ids, bool opened,
                          std::function<void()> then);
  using CachedMessageEdits = std::unordered_map<MessageID, std::vector<CachedMessageEdit>>;
  void commitCachedMessageEdits(const CachedMessageEdits& edits);

  std::map<AccountID, std::vector<Mailbox>> mailboxesByAccount_;
  std::unordered_map<MailboxID, MessageList> messagesByMailbox_;
  std::unordered_map<MailboxID, MessageList> searchResultsByMailbox_;
  std::unordered_set<MailboxID> primedMailboxes_;
  // Folders read from the store a page at a time whose older rows are not in memory yet.
  std::unordered_set<MailboxID> mailboxesWithMoreInStore_;
  std::unordered_set<MailboxID> loadingOlder_;
  // Folders asked for their next page while a read was in flight: that read may answer an older
  // request (the newest page again), so the next page is asked for once it is in.
  std::unordered_set<MailboxID> olderAskedAgain_;
  std::vector<MailboxID> visibleMailboxes_;
  int unifiedMailboxBulkListCommitDepth_ = 0;
  int mailBulkMutationDepth_ = 0;
  int cachedMessageUpdateBatchDepth_ = 0;
  CachedMessageEdits deferredCachedMessageUpdates_;
  MessageListModel messageList_;
  MailNotificationService notifications_;
  std::function<bool()> isApplicationActive_;
  std::map<AccountID, AccountSoundOverrides> soundOverrides_;
  ReentryGate reentry_;
  SleepInhibitor sleepInhibitor_;
  std::unique_ptr<NetworkReachability> ownNetwork_;
  QMetaObject::Connection networkSink_;
  bool lastKnownConnected_ = true;
  bool wakeWired_ = false;
  std::unique_ptr<SystemClockWatch> clockWatch_;
  std::vector<StartupHook> accountsLoadedHooks_;
  std::vector<StartupHook> readyHooks_;
  bool started_ = false;
  bool firstFrameHeld_ = false;
  bool firstFrameOpened_ = false;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> afterFirstFrame_;
  // Held work queued when the gate opened that has not run yet.
  int afterFirstFrameQueued_ = 0;
  quint64 runId_ = 0;
};

}  // namespace tovrin_app
