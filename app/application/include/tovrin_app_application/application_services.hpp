#pragma once
// What the running application connects beside the application model and account management:
// the sync coordinator with its two loops (background polling, the mail-operation queue), the
// model's lists read again from the store after sync results, account work control and access
// tokens for account management, the mail window's folder and account commands, sending and the
// outbox, Exchange streaming, the calendar model and the phishing checks. main() makes one;
// tests build the same graph on a temporary profile.
//
// Everything here runs on the GUI thread and returns at once; store, core and keychain work runs
// on the model's core pool or the sync execution queue.
//
// The meeting reminder coordinator is made with the calendar model and fed by it; reminders of an
// account whose schedule mutes them are held back until the muting ends.
//
// The queue loop and the drains after mail actions go through the mail-operation reconciliation
// (counts, badge, sent sound and failed deletes after each pass; no pass while offline); the
// calendars of all accounts sync through the calendar sync service; the phishing report to the
// server goes through the mail command service.
//
// States: made (start-up hooks registered) -> accounts loaded (the store-backed services are
// made, once) -> ready, and once the model's first-frame gate is open (the coordinator's launch
// plan, the loops with the power profile and the activation refresh, streaming, calendar
// hydration) -> closed by close() (streaming, power monitoring and the loops stop, the execution
// queue fails what waits) -> stopped (hasStopped(): the queue's threads have ended and the core
// pool is idle). close() never waits; the quit polls hasStopped() for a bounded time while the
// event loop still turns.

#include <QDBusConnection>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app_platform/mail_rules.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"
// The Exchange settings form.
#include "tovrin_app_exchange/connection_settings.hpp"

namespace tovrin_app {

class AccountsService;
class AccountSecretStore;
class CalendarCommandService;
class CalendarModel;
class CalendarProvider;
class CalendarSyncService;
class MailCommandService;
class MailFollowUpReminderCoordinator;
class MailFollowUps;
class MailOpReconciliationService;
class MeetingReminderCoordinator;
class EwsStreamingControl;
class EwsStreamingTransport;
class AppModelMailLists;
class LocalMailRules;
class MailActions;
class MailboxCounts;
class MailLoops;
class MailSyncPower;
class MailSending;
class OnlineMeetings;
class PhishingModel;
class ReminderCommandService;
class ReminderModel;
class SecuritySettingsStore;
class ServerMailRules;
class StreamingCoordinator;
class TokenService;
class UrlReputationService;

struct ApplicationServicesOptions {
  // The coordinator's options; its token functions are filled in from the sign-in tokens.
  SyncCoordinatorOptions sync;
  // Background polling and the mail-operation queue loop start when start-up is ready.
  bool startLoops = true;
  // The queue loop's interval; nothing: the orchestrator's.
  std::optional<std::uint64_t> queueIntervalSecs;
  // Exchange streaming starts when start-up is ready (and after each provider rebuild).
  bool streaming = true;
  // The meeting reminders' clock; nothing: the system clock.
  std::function<Instant()> reminderClock;
  // Secrets of streaming transports; nothing: the keychain.
  std::shared_ptr<AccountSecretStore> secrets;
  // Made on a core pool thread once the store is open; nothing: sign-in with the settings file's
  // values.
  std::function<std::shared_ptr<TokenService>(std::shared_ptr<MailStore>)> makeTokenService;
  // The account's own mail rules; nothing: the stored ones.
  std::function<QList<MailRule>(const AccountID&)> localMailRules;
  // Nothing: the process's shared ones.
  SecuritySettingsStore* securitySettings = nullptr;
  UrlReputationService* reputation = nullptr;
  // Where UPower and the power-profiles daemon are read; nothing: the system bus.
  std::optional<QDBusConnection> powerBus;
  // Calls `then` (in `context`) each time the application becomes active; nothing: the GUI
  // application's state.
  std::function<QMetaObject::Connection(QObject* context, std::function<void()> then)> observeBecameActive;
};

class ApplicationServices : public QObject {
  Q_OBJECT

 public:
  // Texts of the folder commands.
  static constexpr const char* kNoMailProvider = "No mail provider for this account.";
  static constexpr const char* kEmptyFolderName = "Folder name cannot be empty.";
  static constexpr const char* kCannotRename = "This folder cannot be renamed.";
  static constexpr const char* kCannotDelete = "This folder cannot be deleted.";
  static constexpr const char* kNewFolderFailed = "New folder failed: ";
  static constexpr const char* kRenameFolderFailed = "Rename folder failed: ";
  static constexpr const char* kDeleteFolderFailed = "Delete folder failed: ";
  static constexpr const char* kCalendarSyncFailed = "Calendar sync failed: ";
  static constexpr const char* kContactsSyncFailed = "Contacts sync failed: ";

  // The model and the account service must outlive this object.
  ApplicationServices(AppModel& model, AccountsService& accounts, ApplicationServicesOptions options = {},
                      QObject* parent = nullptr);
  ~ApplicationServices() override;

  SyncCoordinator& sync() { return *sync_; }
  MailLoops& loops() { return *loops_; }
  // The power profile and the activation refresh; monitoring starts with the loops.
  MailSyncPower& mailSyncPower() { return *power_; }
  CalendarModel& calendar() { return *calendar_; }
  ReminderModel& reminders() { return *reminders_; }
  ServerMailRules& serverMailRules() { return *serverRules_; }
  OnlineMeetings& onlineMeetings() { return *meetings_; }
  EwsStreamingControl& streaming() { return *streaming_; }
  // Made once the accounts are loaded (the store is open by then); null before.
  MailSending* sending() { return sending_.get(); }
  // Messages written to the store outside sync (a composer's saved draft): the folders' counts
  // follow, and a list on screen that shows them is read again.
  void storedMessagesChanged(const AccountID& accountId, const std::vector<MailboxID>& mailboxIds);
  PhishingModel* phishing() { return phishing_.get(); }
  MailActions* actions() { return actions_.get(); }
  MeetingReminderCoordinator& meetingReminders() { return *meetingReminders_; }
  // Due follow-ups of messages and their coordinator.
  MailFollowUps& followUps() { return *followUps_; }
  MailFollowUpReminderCoordinator& followUpReminders() { return *followUpReminders_; }
  // Meeting, task and follow-up reminders planned again (the reminder timing changed).
  void refreshReminderSchedules();
  CalendarSyncService& calendarSync() { return *calendarSync_; }
  MailCommandService& mailCommands() { return *mailCommands_; }
  // Made on first use over the account service's registry, one each.
  CalendarCommandService& calendarCommands();
  ReminderCommandService& reminderCommands();
  // The account's calendar provider through calendarCommands(); none for an account the model
  // does not list.
  std::shared_ptr<CalendarProvider> calendarProviderForAccount(const AccountID& accountId);
  // Made once the accounts are loaded (the store is open by then); null before.
  MailOpReconciliationService* mailOpReconciliation() { return reconciliation_.get(); }
  // The sent sound for these queued sends, once per send whichever path (the outbox's own run,
  // a queue pass) reports it; no ids: played. How often it has played.
  void playSentSound(const AccountID& accountId, const std::vector<Uuid>& sendOpIds);
  int sentSoundsPlayed() const { return sentSoundsPlayed_; }

  // Due reminders and task alerts ask for the user's attention through this (the main window's
  // alert); nothing: they do not.
  void setUserAttentionRequest(std::function<void()> request) { userAttention_ = std::move(request); }

  // The mail window's folder and account commands over this object.
  MailFolderCommands folderCommands();

  // ---- folder commands: validate, change the local copy at once, then queue the server side;
  // failures after validation put the local copy back and go to the error line.
  QFuture<void> createMailbox(const AccountID& accountId, const QString& displayName,
                              const std::optional<MailboxID>& parent);
  QFuture<void> renameMailbox(const AccountID& accountId, const Mailbox& mailbox, const QString& newDisplayName);
  QFuture<void> deleteMailbox(const AccountID& accountId, const Mailbox& mailbox);
  // Folder list, every folder's mail one after the other, calendar and contacts of one account.
  QFuture<void> syncAccount(const AccountID& accountId);

  // ---- an Exchange account's settings. The form as stored (nothing for another kind of account
  // or an unreadable configuration); the server address and autodiscover host saved, keeping the
  // stored credentials; the reconnect: what was typed stored, autodiscover again for accounts
  // signed in with a password, the providers rebuilt, the account's folders and shown list
  // refreshed. Texts are passed as typed; failures go to the banner.
  static constexpr const char* kExchangeServerSettingsFailed = "Exchange server settings failed: ";
  static constexpr const char* kExchangeSettingsFailed = "Exchange settings failed: ";
  static constexpr const char* kEnterPasswordBeforeReconnecting = "Enter your Exchange password before reconnecting.";
  QFuture<std::optional<ExchangeEwsConnectionFormSettings>> loadEwsBasicAuthFormForSettings(const AccountID& accountId);
  QFuture<void> saveEwsMailServerSettings(const AccountID& accountId, const QString& mailServerEwsUrl,
                                          const QString& autodiscoverHostOverride);
  // The user name and password as typed (an empty password keeps the stored one) with the server
  // settings, then the providers rebuilt and a staged account's endpoints looked for; a failed
  // save stops there.
  QFuture<void> saveEwsBasicAuthSettings(const AccountID& accountId, const QString& username, const QString& password,
                                         const QString& mailServerEwsUrl, const QString& autodiscoverHostOverride);
  QFuture<void> reconnectExchangeAccount(const AccountID& accountId, const QString& username, const QString& password,
                                         const QString& mailServerEwsUrl, const QString& autodiscoverHostOverride);

  // The message the reader shows, for the phishing commands; nothing: none is selected.
  void setSelectedMessageSource(std::function<std::optional<Message>()> source);
  // Takes a message out of the list's selection (single and multiple), for the phishing report.
  void setMessageDeselect(std::function<void(const MessageID&)> deselect);

  // Stops streaming and the loops and closes the execution queue. Idempotent; never waits.
  void close();
  // After close(): whether the execution queue's threads have ended and the core pool runs
  // nothing. Never waits.
  bool hasStopped() const;

 signals:
  // The model's lists were read again from the store after sync results.
  void modelListsReloaded();

 private:
  class WorkControl;
  class TokenSource;
  class PhishingHost;
  class CountedLists;
  class MailOpSink;
  class CalendarSink;
  struct ProviderTable;

  void afterAccountsLoaded();
  void afterReady();
  void startAfterReady();
  void providersRebuilt();
  void logExchangeMailCredentialDiagnostics();
  void connectModelLists();
  void scheduleModelReload();
  // An account's outbox changed: its count and the list on screen are read again.
  void outboxChanged(const AccountID& accountId);
  bool isShownInModel(const MailboxID& mailboxId) const;
  void refreshStreamingTransports();
  std::unique_ptr<StreamingCoordinator> makeStreamingCoordinator(const AccountID& accountId);
  void drainAllQueues();
  void refreshAfterSend(const AccountID& accountId, const Uuid& sendOpId);
  void setError(const std::optional<QString>& message);
  bool hasMailProvider(const AccountID& accountId) const;
  void applyMailboxToModel(const AccountID& accountId, const Mailbox& mailbox);
  std::shared_ptr<AccountSecretStore> secretStore();
  bool errorShown() const;
  // No user name: the stored one stays (a blank one means the account's address).
  QFuture<void> saveExchangeForm(const AccountID& accountId, const QString& url, const QString& hostOverride,
                                 const std::optional<QString>& username, const QString& password,
                                 const char* failurePrefix);
  QFuture<void> refreshAfterReconnect(const AccountID& accountId);
  void removeMailboxFromModel(const AccountID& accountId, const MailboxID& mailboxId);
  void makeFollowUps(std::function<bool(const AccountID&, Instant)> isMuted);
  // Once per pass of the event loop, however many lists were committed in it.
  void scheduleFollowUpRefresh();
  // The start of the account's mail sync window now, from the window last read; none: all mail.
  std::optional<Instant> mailSyncCutoff(const AccountID& accountId) const;
  // Reads the account's window again, then recounts its folders and the badge; after a prune
  // the lists in memory drop what the store deleted first.
  void followMailSyncWindow(const AccountID& accountId, bool pruned);

  AppModel& model_;
  AccountsService& accounts_;
  ApplicationServicesOptions options_;
  std::shared_ptr<TokenSource> tokens_;
  std::shared_ptr<WorkControl> work_;
  std::shared_ptr<ProviderTable> providers_;
  std::unique_ptr<OrchestratorExecutionQueue> queue_;
  std::unique_ptr<SyncCoordinator> sync_;
  std::unique_ptr<MailLoops> loops_;
  std::unique_ptr<MailSyncPower> power_;
  std::unique_ptr<EwsStreamingControl> streaming_;
  // Outlive the calendar and reminder models, which ask them.
  std::unique_ptr<CalendarCommandService> calendarCommands_;
  std::unique_ptr<ReminderCommandService> reminderCommands_;
  // Outlives the calendar model, which holds it.
  std::unique_ptr<MeetingReminderCoordinator> meetingReminders_;
  std::unique_ptr<CalendarModel> calendar_;
  std::unique_ptr<ReminderModel> reminders_;
  std::unique_ptr<MailFollowUpReminderCoordinator> followUpReminders_;
  std::unique_ptr<MailFollowUps> followUps_;
  // The follow-up dates' own writer, its failures on the error line; made with the store.
  std::unique_ptr<MailActions> followUpActions_;
  bool followUpRefreshQueued_ = false;
  std::unique_ptr<OnlineMeetings> meetings_;
  std::unique_ptr<PhishingHost> phishingHost_;
  std::unique_ptr<PhishingModel> phishing_;
  std::unique_ptr<MailSending> sending_;
  std::unique_ptr<AppModelMailLists> lists_;
  std::unique_ptr<CountedLists> countedLists_;
  std::unique_ptr<MailActions> actions_;
  std::unique_ptr<LocalMailRules> localRules_;
  std::unique_ptr<ServerMailRules> serverRules_;
  std::unique_ptr<MailboxCounts> counts_;
  std::unique_ptr<MailCommandService> mailCommands_;
  std::shared_ptr<CalendarSink> calendarSink_;
  std::unique_ptr<CalendarSyncService> calendarSync_;
  std::shared_ptr<MailOpSink> mailOpSink_;
  std::unique_ptr<MailOpReconciliationService> reconciliation_;
  std::function<void()> userAttention_;
  std::function<std::optional<Message>()> selectedMessage_;
  std::function<void(const MessageID&)> deselect_;

  std::map<AccountID, std::shared_ptr<EwsStreamingTransport>> transports_;
  // Each account's mail sync window as a raw value (the counts and the badge count mail inside it).
  std::map<AccountID, int> mailSyncWindows_;
  // The queued sends whose sound has played (the newest few).
  static constexpr std::size_t kSoundedSendsKept = 256;
  std::set<Uuid> soundedSends_;
  std::deque<Uuid> soundedSendOrder_;
  int sentSoundsPlayed_ = 0;
  quint64 transportGeneration_ = 0;
  bool storeServicesMade_ = false;
  // Start-up has finished and the first-frame gate has opened: the services' work has started.
  bool ready_ = false;
  bool closed_ = false;
  // What the banner was last told of each account's sign-in problem, and the accounts whose
  // sign-in mark came from a refused login: both go once the account's mail works again.
  std::map<AccountID, QString> credentialBanners_;
  std::set<AccountID> refusedLogins_;
  bool reloading_ = false;
  bool reloadAgain_ = false;
};

}  // namespace tovrin_app
