#pragma once
// The application model's side of mail, calendar and contact sync: it keeps the orchestrator
// services and the per-account core sync providers, turns every trigger (launch, deferred
// roles, user refresh, background tick, push, one folder list, one mailbox) into a configure
// and a plan, runs the plan's work items one by one through the core, and applies each result
// to the folder lists, the message lists, the activity rows and the title-bar activity.
//
// Everything here runs on the GUI thread and returns at once: store and core calls run on the
// model's core pool, executions on the orchestrator execution queue; their answers come back
// with then(this, ...) and are checked against newer state before they are applied.
//
// Services: the mail orchestrator is made on first use and dropped by rebuildProviders(); the
// calendar and contact orchestrators and the core sync providers are made again by every
// rebuildProviders(), so an account added later gets its secrets bridge at once.

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPromise>

#include <chrono>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app/search.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_sync/message_list_model.hpp"
#include "tovrin_app_sync/orchestrator_factory.hpp"
#include "tovrin_app_sync/queued_change_waits.hpp"
#include "tovrin_app_sync/sync_activity_model.hpp"
#include "tovrin_app_sync/sync_clock.hpp"

namespace tovrin_app {

struct SyncCoordinatorOptions {
  // Nothing: wall time and Qt timers.
  SyncClock* clock = nullptr;
  // Nothing: a queue owned by the coordinator (the application makes one coordinator).
  OrchestratorExecutionQueue* queue = nullptr;
  // Blocking token sources (the sign-in layer's); nothing: those accounts get no token.
  CoreAccountSecretsBridge::TokenFunction ensureGmailAccessToken;
  CoreAccountSecretsBridge::TokenFunction ensureGraphAccessToken;
  CoreAccountSecretsBridge::ExchangeOnlineTokenFunction exchangeOnlineAccessToken;
  // GUI thread, before one mailbox's refresh: readies the account for it (a Gmail account's
  // access token); a failure does not stop the refresh. Nothing: nothing to ready.
  std::function<QFuture<void>(const AccountID&)> prepareAccount;
  // Whether an account feeds the unified folders at a time; nothing: every account does.
  std::function<bool(const AccountID&, Instant)> isAccountIncludedInUnifiedFolders;
  // Exchange accounts that can stream, and those whose stream is healthy; nothing: none.
  std::function<std::vector<AccountID>()> streamingCapableAccountIds;
  std::function<std::vector<AccountID>()> streamingActiveAccountIds;
  // A Google account's calendar sync is skipped when this answers a text (its credentials belong
  // to another address than `expectedEmail`); nothing: never skipped.
  std::function<QFuture<std::optional<QString>>(const AccountID&, const QString& expectedEmail)>
      gmailCredentialEmailMismatchMessage;
  // Run the launch plan when the model has started.
  bool syncOnStartup = true;
  // How many mailboxes download bodies at the same time.
  int hydrationConcurrency = 2;
};

class SyncCoordinator : public QObject {
  Q_OBJECT
  Q_PROPERTY(QAbstractListModel* activityRows READ activityRowsModel CONSTANT)

 public:
  static constexpr std::chrono::milliseconds kAccountPause{350};
  static constexpr std::uint64_t kFallbackTickSecs = 120;
  static constexpr std::uint64_t kFallbackDeferredSecs = 45;
  static constexpr std::uint64_t kFallbackForegroundSecs = 180;

  // The longest a run waits at its end for an account's connection still being made: a server
  // that answers is connected, logged in and has its folder selected in well under a second, a
  // slow link's in a couple of seconds. Past it the run ends (its title-bar activity, the next
  // poll and the deferred folders wait no longer) and the account's items run on their own once
  // its connection is made.
  static constexpr std::chrono::milliseconds kPreparationWait{5000};

  // The longest the destructor waits for work already running.
  static constexpr std::chrono::milliseconds kTeardownWait{1500};
  // The newest rows each folder list and the unified list hold: what the arrival checks, the
  // body work and the lists' callers use, never a whole mailbox (the window's list reads its own
  // pages from the store).
  static constexpr std::size_t kListRows = 1000;

  explicit SyncCoordinator(AppModel& model, SyncCoordinatorOptions options = {}, QObject* parent = nullptr);
  // Closes the execution queue (pending work and callback waits fail), then waits at most
  // kTeardownWait for the running execution and the pool's work. A core call still on the
  // network after that is let go: the core cannot cancel it, and its answer finds no coordinator.
  ~SyncCoordinator() override;

  // ---- entry points for account management
  // Rebuilds the core sync providers and the calendar and contact services for the model's
  // current accounts and drops the mail orchestrator (made again on next use).
  QFuture<void> rebuildProviders();
  // Runs `next` once the latest provider rebuild has finished; at once when none is under way.
  void afterProviders(std::function<void()> next);
  // After an account was added: providers rebuilt, the launch plan with the inbox first, the
  // deferred folder roles scheduled, and the account selected; a unified folder shown is read
  // again, else the account's inbox is selected and listed (no folder when it has none).
  QFuture<void> syncAccountNow(const AccountID& accountId);
  // Before an account is removed: no new work starts for it, and the future finishes once its
  // executions and body downloads have ended. A later rebuild that lists it again lifts this.
  QFuture<void> stopAccountWork(const AccountID& accountId);

  // ---- mail sync driver
  QFuture<void> runLaunchPlan(bool deferNonInbox);
  // Before the launch run: each IMAP account's inbox that run lists first gets a connection ready
  // on the pool, logged in with the folder selected. Until an account's connection is ready (or
  // failed), every run holds that account's items back and goes on with the other accounts'.
  void prepareLaunchListings();
  void scheduleDeferredRolesSync();
  QFuture<void> runDeferredRolesSync(std::vector<MailboxRole> roles);
  QFuture<void> runUserRefresh();
  QFuture<std::uint64_t> runBackgroundTickCycle();
  QFuture<void> runPushSync(const AccountID& accountId, const MailboxID& mailboxId);
  // Tells the planner the user is active now (its idle rules slow polling down otherwise).
  void recordUserActivity();
  // The user chose a folder, a unified folder or a message: activity recorded, and the planner
  // configured again with the selection (the folder it polls first follows it).
  void notifyMailSelectionChanged();
  // Drops what is held for accounts no longer listed; runs on every change of the accounts.
  void forgetRemovedAccounts();
  // Activity stamps sent for the user's input: pointer, wheel, keys and touch anywhere in the
  // application count, at most one stamp per kInputActivityStampGap.
  static constexpr std::chrono::seconds kInputActivityStampGap{30};
  int inputActivityStamps() const { return inputActivityStamps_; }
  // Activity stamps sent to the planner, whatever their cause (tests).
  int userActivityRecords() const { return userActivityRecords_; }
  QFuture<void> runFolderRefresh(const AccountID& accountId);
  // The account's folder list from the server (or the "Folder refresh" report without the core),
  // then its local outbox made when missing; failures go where the refresh reports them.
  QFuture<void> refreshMailboxes(const AccountID& accountId);
  QFuture<void> runMailboxRefresh(const AccountID& accountId, const MailboxID& mailboxId,
                                  const std::string& trigger = "userRefresh") {
    return QFuture<void>(runMailboxRefreshReporting(accountId, mailboxId, trigger));
  }
  // The same, answering with its own failure (also put on the error line); nothing when done.
  QFuture<std::optional<QString>> runMailboxRefreshReporting(const AccountID& accountId, const MailboxID& mailboxId,
                                                             const std::string& trigger = "userRefresh");
  QFuture<void> refreshSelectedAccount();
  // Runs one list of work items; the future holds the last failure's message.
  QFuture<std::optional<QString>> executeWork(std::vector<SyncWorkItem> work,
                                              std::optional<MailTitleBarActivityKind> titleBarKind);
  QFuture<std::uint64_t> deferredRolesDelaySecs();
  QFuture<double> foregroundRefreshMinimumSecs();
  void reportOrchestratorUnavailable(const QString& feature);

  // ---- ingest and bodies
  // Writes messages fetched outside the orchestrator, keeping the user's queued deletes, moves
  // and flag changes; fails (writing nothing) when the queue cannot be read. What was written is
  // announced (messagesIngested) before the future finishes; the shown lists are read again.
  QFuture<void> syncIngestMessages(std::vector<Message> messages);
  void scheduleMailboxBodyHydration(const AccountID& accountId, const MailboxID& mailboxId);
  // The reading road's background download of one list row, given the row as the list shows it;
  // its future finishes when the row is done. Unset: list headers wait for it.
  using BodyPrefetch = std::function<QFuture<void>(const MessageID&, const Message& listRow)>;
  void setBodyPrefetch(BodyPrefetch prefetch) { bodyPrefetch_ = std::move(prefetch); }
  // The reading road's read of a run's stored bodies into the model's lists, in one store read;
  // its future finishes when they are in. Unset: stored bodies wait for the reader.
  using StoredBodiesLoad = std::function<QFuture<void>(const std::vector<MessageID>&)>;
  void setStoredBodiesLoad(StoredBodiesLoad load) { storedBodiesLoad_ = std::move(load); }

  // ---- unified folders and search
  // Rebuilds the unified list of `role` from the store across the accounts that take part: its
  // newest kListRows rows, and the role's unread count from the store's counts. Of overlapping
  // rebuilds only the newest is published.
  QFuture<void> reloadUnifiedRoleListsFromStore(MailboxRole role);
  QFuture<void> reloadUnifiedListFromStoreIfNeeded();
  // 0.25 s after the last request, when a unified folder is selected.
  void scheduleDeferredUnifiedListReload();
  using MailboxPair = std::pair<AccountID, MailboxID>;
  QFuture<std::vector<MailboxPair>> unifiedMailboxPairsFromStore(MailboxRole role);
  MailboxMessageList* unifiedList() { return unifiedList_; }
  std::optional<MailboxRole> unifiedDisplayedRole() const { return unifiedDisplayedRole_; }
  const std::vector<MailboxID>& unifiedMailboxIdsForDisplayedRole() const { return unifiedMailboxIds_; }
  int unifiedUnreadCount(MailboxRole role) const;

  void setMessageSearchQuery(const QString& text, MailSearchFieldScope scope = MailSearchFieldScope::all);
  // 0.35 s after the last change.
  void scheduleSearchIfNeeded();
  // Of overlapping searches only the newest is published.
  QFuture<void> performSearchIfNeeded();
  const std::unordered_map<MailboxID, std::vector<Message>>& searchResultsByMailbox() const { return searchResults_; }
  // After a refresh of the folder: its search answer goes, and a search under way runs again.
  void dropSearchResults(const MailboxID& mailboxId);
  const std::optional<std::vector<Message>>& unifiedSearchResults() const { return unifiedSearchResults_; }

  // ---- folder commands
  QFuture<void> emptyMailbox(const AccountID& accountId, const MailboxID& mailboxId);
  // One folder's step of a unified bulk action: it reports its own failures.
  using UnifiedFolderStep = std::function<QFuture<void>(const AccountID&, const MailboxID&)>;
  // The folder of `role` in every taking-part account, one after the other (a failure of one
  // does not stop the others), then the role's lists rebuilt from the store. Emptying runs
  // `emptyOne`, emptyMailbox when none is given; marking read runs the mail actions' own
  // folder-wide mark (`markOne`).
  QFuture<void> emptyAllUnifiedMailboxFolders(MailboxRole role, UnifiedFolderStep emptyOne = {});
  QFuture<void> markAllMessagesAsReadInUnifiedMailbox(MailboxRole role, UnifiedFolderStep markOne);
  QFuture<void> ensureLocalOutboxExists(const AccountID& accountId);
  // The Exchange folder hierarchy with its stored token, then the full folder list; answers the
  // number of hierarchy changes (or of folders after an invalid token).
  QFuture<int> refreshEwsMailboxesWithHierarchy(const AccountID& accountId, std::shared_ptr<CoreSyncProvider> sync);

  // ---- calendar and contacts (all accounts' calendars: the application's calendar sync service)
  QFuture<void> runCalendarAccountSync(const AccountID& accountId);
  QFuture<void> runContactSyncAll();
  // One account's contacts (the whole-account sync): the account list handed to the contact
  // orchestrator, then that account synced and its contacts held. Fails with the sync's error;
  // without an orchestrator it is reported as unavailable and nothing is synced.
  QFuture<void> runContactAccountSync(const AccountID& accountId);
  // Every listed account's stored contacts replace what is held, all at once; a failed read
  // leaves what is held.
  QFuture<void> reloadContactsFromStore();

  // ---- state
  bool usesCoreMailSyncOrchestrator() const;
  const std::vector<Mailbox>& mailboxes(const AccountID& accountId) const;
  // The accounts whose folders the configure snapshot holds read from the store.
  std::vector<AccountID> snapshotAccounts() const;
  MailboxMessageList* messageList(const MailboxID& mailboxId);
  // Loads the mailbox's list (its newest kListRows rows) from the store into its model.
  QFuture<void> loadMailboxList(const MailboxID& mailboxId);
  MailSyncActivityModel* activityRows() { return &activity_; }
  // A queued change of the account's folder that waits on the server, told as the folder's sync
  // problems are: a failed "Processing queue" row of the folder, with the reason.
  void showQueuedChangeWait(const AccountID& accountId, const MailboxID& mailboxId, const QString& reason);
  // The account's folders whose queued deletes or moves wait on the server's other clients, as
  // a queue pass over all its pending changes found them: each replaces what was held for the
  // account, so a folder left out waits no more (its change done, given up or no longer held
  // up). The activity line says them while any waits; a wait given without its folder's name
  // is named by the folder's name on the server.
  void setQueuedChangeWaits(const AccountID& accountId, QueuedChangeWaits waits);
  // What a folder's row says while a change of it waits ("" while none does), and the reason.
  QString queuedChangeWaitLine(const MailboxID& mailboxId) const;
  QString queuedChangeWaitReason(const MailboxID& mailboxId) const;
  QAbstractListModel* activityRowsModel() { return &activity_; }
  QString titleBarActivityText() const { return model_.activity()->mailTitleBarActivityMessage(); }
  void beginTitleBarActivity(MailTitleBarActivityKind kind);
  void endTitleBarActivity(MailTitleBarActivityKind kind);
  MailSyncPowerProfile powerProfile() const { return power_; }
  // The orchestrator is configured again with the profile; finishes once it has been.
  QFuture<void> setPowerProfile(MailSyncPowerProfile profile);
  // A fresh snapshot to the orchestrator (the streaming accounts changed); finishes once sent.
  QFuture<void> reconfigureMailOrchestrator();
  // Configurations sent to the mail orchestrator (tests).
  int mailReconfigurations() const { return mailReconfigurations_; }
  // Those that a change of the selection asked for (a poll configures too).
  int selectionReconfigurations() const { return selectionReconfigurations_; }
  const std::map<AccountID, std::shared_ptr<CoreSyncProvider>>& coreSyncProviders() const { return syncProviders_; }
  std::optional<CoreMailSyncOrchestratorService> mailOrchestrator() const { return mail_; }
  const std::optional<CoreCalendarSyncOrchestratorService>& calendarOrchestrator() const { return calendar_; }
  const std::optional<CoreContactSyncOrchestratorService>& contactOrchestrator() const { return contacts_; }
  const std::vector<CalendarEvent>& calendarEvents(const AccountID& accountId) const;
  const std::vector<CalendarListEntry>& calendarLists(const AccountID& accountId) const;
  const std::map<std::string, Instant>& recentCalendarMutations() const { return recentCalendarMutations_; }
  // The calendar model's own changes (create, update, delete): the next sync starts from them.
  void adoptCalendarState(const AccountID& accountId, std::vector<CalendarEvent> events,
                          std::map<std::string, Instant> recentMutations);
  // The account's calendar list as the calendar model holds it (a calendar removed there).
  void adoptCalendarList(const AccountID& accountId, std::vector<CalendarListEntry> calendars);
  // Hands the visible and hidden calendars to the core's calendar orchestrator now, not at the
  // next sync (a calendar hidden, shown or removed). Nothing to do before the orchestrator exists.
  QFuture<void> reconfigureCalendarOrchestrator();
  // How many such hand-overs reached the orchestrator (tests).
  int calendarReconfigurations() const { return calendarReconfigurations_; }
  const std::vector<Contact>& contacts(const AccountID& accountId) const;
  int unifiedBulkCommitDepth() const { return bulkDepth_; }
  // A deferred-roles sync is waiting for its delay.
  bool deferredRolesSyncPending() const { return deferredTask_.has_value(); }
  bool unifiedListReloadPending() const { return unifiedReloadTask_.has_value(); }
  SyncClock& clock() { return *clock_; }

  QString accountLabel(const AccountID& accountId) const;
  QString mailboxLabel(const AccountID& accountId, const MailboxID& mailboxId) const;
  QString mailSyncAccountErrorMessage(const AccountID& accountId, std::exception_ptr error) const;

 signals:
  void mailboxesChanged(const tovrin_app::AccountID& accountId);
  void unifiedListChanged();
  void searchResultsChanged();
  void workItemStarted(const tovrin_app::SyncWorkItem& item);
  // `wrote` is false only for an item known to have written nothing (a poll that found no change).
  void workItemFinished(const tovrin_app::SyncWorkItem& item, bool ok, const QString& message, bool wrote);
  // A single-mailbox refresh's or a push sync's item ended without failure (after
  // workItemFinished); `wrote` as there. What follows a refreshed folder hangs on this.
  void mailboxRefreshed(const tovrin_app::SyncWorkItem& item, bool wrote);
  // Messages new to a mailbox (any folder, any number), among its newest kListRows: those a sync
  // step wrote, and those a list read again found. The phishing checks scan them.
  void messagesArrived(const tovrin_app::MailboxID& mailboxId, const std::vector<tovrin_app::MessageID>& ids);
  // Messages written by syncIngestMessages, as written: the phishing checks scan them.
  void messagesIngested(const std::vector<tovrin_app::Message>& written);
  void bodyHydrationFinished(const tovrin_app::MailboxID& mailboxId);
  void calendarSynced(const tovrin_app::AccountID& accountId);
  // An account's calendar sync was skipped for this setup problem; an account's calendar sync
  // goes ahead, so an earlier problem no longer holds.
  void calendarSetupIssueFound(const tovrin_app::AccountID& accountId, const QString& message);
  void calendarSetupIssueCleared(const tovrin_app::AccountID& accountId);
  // An Exchange account's folder list was refreshed through its folder hierarchy, which reported
  // this many changes.
  void ewsFoldersRefreshed(const tovrin_app::AccountID& accountId, int hierarchyChanges);
  // The same refresh's folder list as stored, with the counts the server reported, before the
  // refresh finishes: the model publishes it, applies those counts and counts the folders from
  // the store.
  void ewsFolderListRefreshed(const tovrin_app::AccountID& accountId, const std::vector<tovrin_app::Mailbox>& mailboxes);
  void providersRebuilt();
  // An account's mail stopped for its sign-in: the server refused its password (`signInNeeded`),
  // or the keyring is locked or not available. Once per problem; cleared once its work succeeds.
  void accountCredentialProblem(const tovrin_app::AccountID& accountId, const QString& message, bool signInNeeded);
  void accountCredentialProblemCleared(const tovrin_app::AccountID& accountId);
  // A folder's waiting changes began, changed or ended.
  void queuedChangeWaitsChanged();

 private:
  const QueuedChangeWait* queuedChangeWait(const MailboxID& mailboxId) const;
  void showQueuedChangeWaits();
  std::map<AccountID, QueuedChangeWaits> changeWaits_;
  void noteCredentialProblem(const AccountID& accountId, const QString& message, bool signInNeeded);
  void noteCredentialProblemCleared(const AccountID& accountId);
  std::map<AccountID, QString> credentialProblems_;
  // Sign-in problems seen cleared since they were last met: a run ending later keeps them off
  // the banner.
  std::set<QString> clearedCredentialProblems_;
  void showRunFailure(const std::optional<QString>& failure);
  // Hands a queue pass's moved messages to the GUI thread; there the lists take the new ids.
  CoreSyncProvider::MovedMessagesHandler movedMessagesHandler();
  CoreSyncProvider::FoldersChangedHandler foldersChangedHandler();
  void followMovedMessages(const std::vector<MovedMessageIdentity>& changes);

  bool eventFilter(QObject* watched, QEvent* event) override;

  struct Run;
  struct Hydration;
  struct Preparation;
  // Queues a connection made ready for the account's inbox, or `folder` (IMAP, the folder known,
  // none under way). `asked`: for the person's refresh, made even while a server not reached
  // waits out its pause.
  void prepare(const Account& a, bool asked = false, std::optional<MailboxID> folder = std::nullopt);
  // Whether the account's server was reached, by what its last try met (a failure or none).
  void noteReach(const AccountID& accountId, const std::exception_ptr& error);
  void startPreparations();
  // Whether the account's connection is being made on the pool now.
  bool connecting(const AccountID& accountId) const;
  // `run` steps on once the account's connection is ready (or failed).
  void awaitPreparation(const std::shared_ptr<Run>& run, const AccountID& accountId);
  // The items `run` held back whose connections are ready (or failed) come back into it, ahead
  // of the rest.
  void takeBackPrepared(Run& run);
  // What the configure snapshot read from the store, kept until a change invalidates it.
  struct AccountCache {
    bool foldersValid = false;
    std::vector<Mailbox> mailboxes;
    std::optional<std::string> ewsHostKey;
    std::unordered_map<MailboxID, OrchestratorConfigureSnapshot::MailboxLaunchSnapshot> launch;
  };

  SyncEnvironment environment() const;
  void ensureMail(std::function<void()> next);
  void reconfigure(std::function<void()> next);
  void emptyMailboxWithProviders(const AccountID& accountId, const MailboxID& mailboxId,
                                 std::shared_ptr<QPromise<void>> promise);
  // The role's unread count as read from the store; none (the read failed) keeps the last one.
  void takeUnifiedUnreadCount(MailboxRole role, std::optional<int> unread);
  void buildSnapshot(std::function<void(OrchestratorConfigureSnapshot)> done);
  void prewarm(std::function<void()> next);
  QFuture<std::optional<QString>> executeWork(std::vector<SyncWorkItem> work,
                                              std::optional<MailTitleBarActivityKind> titleBarKind, bool mailboxRefresh,
                                              bool patient = false);  // patient: held items wait unbounded
  void executePhased(std::vector<SyncWorkItem> initial, std::function<QFuture<SyncTickResult>()> replan,
                     std::optional<MailTitleBarActivityKind> kind, std::function<void()> done);
  void step(std::shared_ptr<Run> run);
  void runItem(std::shared_ptr<Run> run, SyncWorkItem item);
  void finishItem(std::shared_ptr<Run> run, const SyncWorkItem& item, Uuid row, bool failed,
                  std::optional<QString> message, bool wrote = true);
  void finishRun(std::shared_ptr<Run> run);
  void noteUnifiedWrite(Run& run, const SyncWorkItem& item, const std::vector<MailboxID>& affected);
  // After a launch or user run begun when storeWrites_ was `writesBefore`: the unified list (or the
  // selected folder's) read again only when some step since may have written the store, or the
  // list does not show the selection and no read of it is under way. Reading 100,000 rows again
  // after an offline start that stored nothing cost the first second.
  void reloadSelectedListsAfterRun(quint64 writesBefore, std::function<void()> done);
  void applyActivityUpdate(const Uuid& row, const ExecuteWorkResult& result, const SyncWorkItem& item);
  void applyResult(ExecuteWorkResult result, const SyncWorkItem& item, std::function<void()> done);
  void replaceMessagesInPlace(const MailboxID& mailboxId, std::vector<Message> list);
  void replaceMessagesInPlace(const MailboxID& mailboxId, std::vector<MessagePtr> list);
  // Reads the folder's list (its newest kListRows rows) from the store into its list model.
  void reloadMessageList(const MailboxID& mailboxId);
  MailboxMessageList::Done arrivalsOf(const MailboxID& mailboxId, bool rowsTheStepWrote = false);
  void replaceMailboxesInPlace(const AccountID& accountId, std::vector<Mailbox> mailboxes);
  // Reads the account's folders from the store on the pool and puts them in place; `done` after.
  void reloadMailboxesFromStore(const AccountID& accountId, std::function<void()> done = {});
  void refreshMailboxCounts(std::vector<AccountID> accounts, std::function<void()> done);
  void invalidateSnapshot(const AccountID& accountId);
  void invalidateSnapshot(const MailboxID& mailboxId);
  void startHydration(const AccountID& accountId, const MailboxID& mailboxId);
  void hydrationStep(std::shared_ptr<Hydration> h);
  void finishHydration(std::shared_ptr<Hydration> h);
  void ensureCalendar(std::function<void()> next);
  CalendarConfigureSnapshot calendarConfigureSnapshot() const;
  void ensureContacts(std::function<void()> next);
  QFuture<void> eachUnifiedFolderThenReload(MailboxRole role, UnifiedFolderStep step);
  std::vector<ContactAccountSnapshot> contactConfigureSnapshot() const;
  void executeCalendarAccount(std::shared_ptr<QPromise<void>> promise, const AccountID& accountId,
                              CoreCalendarSyncOrchestratorService service);
  std::optional<Account> account(const AccountID& id) const;
  void runBackgroundTick(std::shared_ptr<QPromise<std::uint64_t>> promise);
  void log(AppLogLevel level, const QString& source, const QString& message,
           const std::optional<QString>& context = std::nullopt);
  template <class T, class F>
  void after(QFuture<T> future, F callback) {
    futures::whenFinished(this, std::move(future), std::move(callback));
  }

  AppModel& model_;
  SyncCoordinatorOptions options_;
  std::unique_ptr<SyncClock> ownClock_;
  SyncClock* clock_;
  std::unique_ptr<OrchestratorExecutionQueue> ownQueue_;
  OrchestratorExecutionQueue* queue_;
  MailSyncActivityModel activity_;

  std::optional<CoreMailSyncOrchestratorService> mail_;
  bool makingMail_ = false;
  std::vector<std::function<void()>> mailWaiters_;
  std::optional<CoreCalendarSyncOrchestratorService> calendar_;
  std::optional<CoreContactSyncOrchestratorService> contacts_;
  quint64 providerGeneration_ = 0;
  quint64 providersInPlace_ = 0;  // the generation of the last rebuild that finished
  // Each account's connection being made ready on the pool (at most half the pool's threads at
  // once, so connects to hosts that never answer leave the others' store and core work room),
  // and those waiting for a thread.
  std::map<AccountID, std::shared_ptr<Preparation>> preparing_;
  std::deque<std::pair<Account, MailboxID>> preparationsWaiting_;
  int preparationsRunning_ = 0;
  // Accounts whose server was not reached (or did not answer in time) at their last try: a run
  // tries them again on the pool, not from the queue every account's work goes through.
  std::set<AccountID> unreached_;
  // Accounts the person asked to sync since: the next try of a server not reached is made at once.
  std::set<AccountID> askedFor_;
  std::vector<std::function<void()>> providerWaiters_;
  std::map<AccountID, std::shared_ptr<CoreSyncProvider>> syncProviders_;

  std::map<AccountID, std::vector<Mailbox>> mailboxes_;
  std::unordered_map<MailboxID, MailboxMessageList*> lists_;
  std::unordered_set<MailboxID> reloadingLists_;
  std::map<AccountID, AccountCache> snapshotCache_;
  quint64 snapshotEpoch_ = 0;

  int bulkDepth_ = 0;
  MailSyncPowerProfile power_ = MailSyncPowerProfile::pluggedIn;
  std::optional<SyncClock::Handle> deferredTask_;
  quint64 deferredGeneration_ = 0;

  QElapsedTimer sinceInputStamp_;
  int inputActivityStamps_ = 0;
  int userActivityRecords_ = 0;

  std::set<AccountID> stoppedAccounts_;
  std::map<AccountID, int> inFlight_;
  std::map<AccountID, std::vector<std::shared_ptr<QPromise<void>>>> stopWaiters_;
  void beginAccountWork(const AccountID& accountId) { ++inFlight_[accountId]; }
  void endAccountWork(const AccountID& accountId);

  std::unordered_map<MailboxID, std::shared_ptr<Hydration>> hydrations_;
  std::vector<std::pair<AccountID, MailboxID>> hydrationWaiting_;
  // Mailboxes whose last answer said more waits for the list (bodies, or the rest of a listing
  // that came back a full page): their next hydration run starts with a round, not a store probe.
  std::unordered_set<MailboxID> moreWaiting_;
  int hydrationsRunning_ = 0;
  BodyPrefetch bodyPrefetch_;
  StoredBodiesLoad storedBodiesLoad_;

  MailboxMessageList* unifiedList_ = nullptr;
  std::optional<MailboxRole> unifiedDisplayedRole_;
  std::vector<MailboxID> unifiedMailboxIds_;
  std::map<MailboxRole, int> unifiedUnreadByRole_;
  quint64 unifiedGeneration_ = 0;
  std::optional<MailboxRole> unifiedReadingRole_;  // the latest read's role while it runs
  // Work steps that may have written the store: each that reported changes or refreshed folders,
  // and each the core failed or cancelled (it keeps what it fetched before that).
  quint64 storeWrites_ = 0;
  std::optional<SyncClock::Handle> unifiedReloadTask_;
  QString searchText_;
  MailSearchFieldScope searchScope_ = MailSearchFieldScope::all;
  std::optional<SyncClock::Handle> searchTask_;
  quint64 searchGeneration_ = 0;
  std::unordered_map<MailboxID, std::vector<Message>> searchResults_;
  std::optional<std::vector<Message>> unifiedSearchResults_;
  std::optional<MailboxRole> unifiedSearchRole_;  // the folder unifiedSearchResults_ answers

  std::map<AccountID, std::vector<CalendarEvent>> calendarEvents_;
  std::map<AccountID, std::vector<CalendarListEntry>> calendarLists_;
  int calendarReconfigurations_ = 0;
  int mailReconfigurations_ = 0;
  int selectionReconfigurations_ = 0;
  std::map<std::string, Instant> recentCalendarMutations_;
  std::map<AccountID, std::vector<Contact>> contacts_byAccount_;
};

}  // namespace tovrin_app

Q_DECLARE_METATYPE(tovrin_app::SyncWorkItem)
Q_DECLARE_METATYPE(tovrin_app::AccountID)
Q_DECLARE_METATYPE(tovrin_app::MailboxID)
