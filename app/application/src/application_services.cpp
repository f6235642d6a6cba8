#include "tovrin_app_application/application_services.hpp"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <utility>

#include "sign_in_tokens.hpp"
#include "support.hpp"
#include "tovrin_app/user_text.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/sign_in_declined.hpp"
#include "tovrin_app_adapters/login_refusals.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_accounts/sync_window.hpp"
#include "tovrin_app_accounts/seams.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_calendar/calendar_wiring.hpp"
#include "tovrin_app_calendar/online_meetings.hpp"
#include "tovrin_app_compose/mail_sending.hpp"
#include "tovrin_app_exchange/streaming_coordinator.hpp"
#include "tovrin_app_exchange/streaming_setup.hpp"
#include "tovrin_app_mail/ews_streaming_control.hpp"
#include "tovrin_app_mail/local_mail_rules.hpp"
#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_mail/mail_follow_ups.hpp"
#include "tovrin_app_mail/mail_lists.hpp"
#include "tovrin_app_mail/mail_loops.hpp"
#include "tovrin_app_mail/mail_sync_power.hpp"
#include "tovrin_app_mail/mailbox_counts.hpp"
#include "tovrin_app_mail/server_mail_rules.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/sound_settings.hpp"
#include "tovrin_app_security/phishing_model.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/url_reputation.hpp"
#include "tovrin_app_services/calendar_sync_service.hpp"
#include "tovrin_app_services/follow_up_reminders.hpp"
#include "tovrin_app_services/mail_command_service.hpp"
#include "tovrin_app_services/mail_op_reconciliation.hpp"
#include "tovrin_app_services/meeting_reminders.hpp"
#include "tovrin_app_services/provider_commands.hpp"
#include "tovrin_app_services/reminder_command_service.hpp"
#include "tovrin_app_sync/execution_queue.hpp"
#include "tovrin_app_sync/sync_credentials.hpp"
#include "tovrin_app_sync/sync_ingest.hpp"

namespace tovrin_app {

using namespace application_support;

namespace {

// A message's importance, category and follow-up date go to its server once. Microsoft Graph and
// Gmail keep them; other accounts refuse, and the refusal is reported (the change stays here).
QFuture<bool> pushUserMetadataToServer(AppModel& model, MailCommandService service, const Message& m) {
  auto pushed = service.updateUserMetadataOnServer(m);
  // Users read a sentence about a refusal; the log keeps the server's own words.
  futures::then(&model, pushed, [&model](QFuture<bool> done) {
    if (const auto error = futures::failureOf(done))
      model.logging()->log(AppLogLevel::warning, QStringLiteral("mail.metadata.push"), detailText(error));
  });
  return pushed;
}

}  // namespace

// ---------------------------------------------------------------- seams for account management

// Access tokens through sign-in's token service, which exists once the store is open. Called on
// core threads; a call before then fails like a token that could not be had.
class ApplicationServices::TokenSource final : public AccountTokenSource {
 public:
  void attach(std::shared_ptr<SignInTokens> tokens) {
    std::lock_guard guard(lock_);
    tokens_ = std::move(tokens);
  }
  std::string ensureGmailAccessToken(const AccountID& accountId) override { return required()->gmail(accountId); }
  std::string ensureGraphAccessToken(const AccountID& accountId) override { return required()->graph(accountId); }
  std::string ensureGraphMailboxRulesAccessToken(const AccountID& accountId) override {
    return required()->graphMailboxRules(accountId);
  }
  std::string exchangeOnlineAccessToken(const AccountID& accountId, const std::string& oauthClientId,
                                        const std::string& azureTenant) override {
    return required()->exchangeOnline(accountId, oauthClientId, azureTenant);
  }
  // The services are going: providers still holding this get no token, and no longer keep the
  // token service and its store alive.
  void release() {
    std::lock_guard guard(lock_);
    tokens_.reset();
    released_ = true;
  }

 private:
  std::shared_ptr<SignInTokens> required() const {
    std::lock_guard guard(lock_);
    if (released_) throw ProviderError::unknown("App unavailable");
    if (!tokens_) throw std::runtime_error("Sign-in is not ready yet.");
    return tokens_;
  }
  mutable std::mutex lock_;
  std::shared_ptr<SignInTokens> tokens_;
  bool released_ = false;
};

// Account management's view of sync and streaming. Lives as long as the account service holds
// it; the owner takes it back before it goes.
class ApplicationServices::WorkControl final : public AccountWorkControl {
 public:
  explicit WorkControl(ApplicationServices& owner) : owner_(owner) {}
  QFuture<void> stopAccountWork(const AccountID& accountId) override {
    // Its stream ends before its secrets go; the others start again after the rebuild.
    owner_.transports_.erase(accountId);
    owner_.streaming_->stopEwsStreaming();
    return owner_.sync_->stopAccountWork(accountId);
  }
  void stopEwsStreaming() override { owner_.streaming_->stopEwsStreaming(); }
  void providersRebuilt(AccountProviderRegistry&) override { owner_.providersRebuilt(); }
  // The sync's ingest; what it writes goes on to the phishing checks from there.
  QFuture<void> ingestMessages(AppModel& model, std::vector<Message> messages) override {
    if (owner_.closed_) return AccountWorkControl::ingestMessages(model, std::move(messages));
    return owner_.sync_->syncIngestMessages(std::move(messages));
  }
  QFuture<bool> pruneMailSyncWindowInCore(const AccountID& accountId) override {
    auto mail = owner_.sync_->mailOrchestrator();
    if (!mail) return futures::readyFuture(false);
    return futures::then(&owner_, mail->pruneMailSyncWindow(accountId), [](QFuture<void> done) {
      done.waitForFinished();  // finished: only rethrows its failure
      return true;
    });
  }
  QFuture<void> startAccountAfterWizard(const AccountID& accountId) override {
    if (owner_.ready_ && owner_.options_.streaming) owner_.refreshStreamingTransports();
    return owner_.sync_->syncAccountNow(accountId);
  }
  QFuture<void> refreshSelectedAccount() override { return owner_.sync_->refreshSelectedAccount(); }
  QFuture<void> reconfigureMailOrchestrator() override { return owner_.sync_->reconfigureMailOrchestrator(); }
  bool hasMailOrchestrator() const override { return owner_.sync_->mailOrchestrator().has_value(); }

 private:
  ApplicationServices& owner_;
};

// The core sync providers as of the last rebuild, readable from the core pool (the outbox's
// queue run happens there).
struct ApplicationServices::ProviderTable {
  std::mutex lock;
  std::map<AccountID, std::shared_ptr<CoreSyncProvider>> providers;
  std::shared_ptr<CoreSyncProvider> find(const AccountID& accountId) {
    std::lock_guard guard(lock);
    auto it = providers.find(accountId);
    return it == providers.end() ? nullptr : it->second;
  }
};

// The model's lists for the folder counts, remembering the counts they publish: a reload from
// the store may read a folder row before its new counts were written back, and the remembered
// counts then go over it again.
class ApplicationServices::CountedLists final : public MailListCache {
 public:
  explicit CountedLists(MailListCache& lists) : lists_(lists) {}
  std::vector<Mailbox> mailboxes(const AccountID& accountId) const override { return lists_.mailboxes(accountId); }
  void removeMessages(const std::unordered_set<MessageID>& ids) override { lists_.removeMessages(ids); }
  void applyPatches(const std::vector<MessagePatch>& patches) override { lists_.applyPatches(patches); }
  void replaceMailboxes(const AccountID& accountId, std::vector<Mailbox> folders) override {
    for (const auto& m : folders) counts_[m.id] = {m.unreadCount, m.totalCount};
    lists_.replaceMailboxes(accountId, std::move(folders));
  }
  // The folders with the remembered counts; nothing when none differs.
  std::optional<std::vector<Mailbox>> withRememberedCounts(std::vector<Mailbox> folders) const {
    bool changed = false;
    for (auto& m : folders) {
      auto it = counts_.find(m.id);
      if (it == counts_.end() || (it->second.first == m.unreadCount && it->second.second == m.totalCount)) continue;
      m.unreadCount = it->second.first;
      m.totalCount = it->second.second;
      changed = true;
    }
    if (!changed) return std::nullopt;
    return folders;
  }

 private:
  MailListCache& lists_;
  std::unordered_map<MailboxID, std::pair<std::int64_t, std::int64_t>> counts_;
};

// The phishing checks' view of the application model.
class ApplicationServices::PhishingHost final : public PhishingModelHost {
 public:
  explicit PhishingHost(ApplicationServices& owner) : owner_(owner) {}
  std::vector<Account> accounts() const override { return owner_.model_.accounts()->accounts(); }
  std::vector<Mailbox> cachedMailboxes(const AccountID& account) const override {
    const auto& all = owner_.model_.mailboxesByAccount();
    auto it = all.find(account);
    return it == all.end() ? std::vector<Mailbox>{} : it->second;
  }
  std::vector<Message> cachedMessages() const override { return owner_.model_.allCachedMessages(); }
  std::optional<Message> selectedMessage() const override {
    return owner_.selectedMessage_ ? owner_.selectedMessage_() : std::nullopt;
  }
  // The selection belongs to the mail window: a reported message leaves it even when there is
  // no junk folder to move it to.
  void deselect(const MessageID& id) override {
    if (owner_.deselect_) owner_.deselect_(id);
  }
  void moveMessagesLocally(const std::vector<Message>& messages, const MailboxID& target) override {
    if (!owner_.actions_) return;
    std::vector<MessageID> ids;
    for (const auto& m : messages) ids.push_back(m.id);
    owner_.actions_->moveMessages(ids, target);
  }
  void moveReportedMessageLocally(const Message& message, const MailboxID& junk) override {
    if (owner_.actions_) owner_.actions_->moveMessagesHereOnly({message.id}, junk);
  }
  void setLastError(const std::optional<QString>& message) override { owner_.setError(message); }
  void log(AppLogLevel level, const QString& source, const QString& message) override {
    owner_.model_.logging()->log(level, source, message);
  }
  void reportPhishingOnServer(const Message& message, std::function<void(std::optional<QString>)> done) override {
    auto reported = owner_.mailCommands_->reportPhishingOnServer(message);
    futures::then(&owner_, reported, [done = std::move(done)](QFuture<void> sent) {
      if (auto error = failureOf(sent)) return done(describe(error));
      done(std::nullopt);
    });
  }
  void refreshMessages(const AccountID& account, const MailboxID& mailbox) override {
    owner_.sync_->runMailboxRefresh(account, mailbox);
  }
  // The message's folders and the folder the sidebar shows.
  std::vector<MailboxID> mailboxReloadIds(const Message& message) const override {
    std::vector<MailboxID> ids = message.mailboxIds;
    const auto& shown = owner_.model_.mailSelection()->selectedMailboxId();
    if (shown && std::find(ids.begin(), ids.end(), *shown) == ids.end()) ids.push_back(*shown);
    return ids;
  }

 private:
  ApplicationServices& owner_;
};

// What the mail-operation reconciliation shows after a pass. GUI thread; held by the owner, the
// service keeps it weakly.
class ApplicationServices::MailOpSink final : public MailOpReconciliationSink {
 public:
  explicit MailOpSink(ApplicationServices& owner) : owner_(owner) {}
  // Sign-in renews the token on a core thread, never on this one.
  QFuture<void> mailOpPrepareGraphIfNeeded(const AccountID& accountId) override {
    return owner_.model_.runOnCore([tokens = owner_.tokens_, accountId] { tokens->ensureGraphAccessToken(accountId); });
  }
  QFuture<void> mailOpSyncMailboxCounts(const AccountID& accountId) override {
    if (owner_.counts_)
      for (const auto& a : owner_.model_.accounts()->accounts())
        if (a.id == accountId) return owner_.counts_->refreshAllMailboxCountsFromStore(a.id, a.providerType);
    return finished();
  }
  void refreshInboxDockBadgeFromStore() override { owner_.model_.refreshInboxDockBadgeFromStore(); }
  void mailOpPlaySendSound(const AccountID& accountId, const std::vector<Uuid>& sendOpIds) override {
    owner_.playSentSound(accountId, sendOpIds);
  }
  void mailOpOutboxChanged(const AccountID& accountId) override { owner_.outboxChanged(accountId); }
  QFuture<void> mailOpReloadUnifiedListIfNeeded() override {
    if (owner_.closed_ || !owner_.model_.mailSelection()->selectedUnifiedMailboxRole()) return finished();
    return owner_.sync_->reloadUnifiedListFromStoreIfNeeded();
  }
  void mailOpLog(AppLogLevel level, const QString& source, const QString& message,
                 const std::optional<QString>& contextJSON) override {
    owner_.model_.logging()->log(level, source, message, contextJSON);
  }
  void mailOpSetLastError(const std::optional<QString>& message) override { owner_.setError(message); }
  void mailOpChangeWaits(const AccountID& accountId, const MailboxID& mailboxId, const QString& reason) override {
    if (!owner_.closed_ && owner_.sync_) owner_.sync_->showQueuedChangeWait(accountId, mailboxId, reason);
  }
  void mailOpFoldersWaiting(const AccountID& accountId, const QueuedChangeWaits& waits) override {
    if (owner_.closed_ || !owner_.sync_) return;
    // Named as the sidebar names them.
    QueuedChangeWaits named = waits;
    if (const auto folders = owner_.model_.mailboxesByAccount().find(accountId);
        folders != owner_.model_.mailboxesByAccount().end())
      for (auto& [key, wait] : named)
        for (const auto& m : folders->second)
          if (m.id.storageKey() == key) wait.folderName = folderTitle(m);
    owner_.sync_->setQueuedChangeWaits(accountId, std::move(named));
  }

 private:
  ApplicationServices& owner_;
};

// The calendar side of the calendar sync service: each account's sync through the coordinator,
// whose answers the calendar model publishes.
class ApplicationServices::CalendarSink final : public CalendarSyncSink {
 public:
  explicit CalendarSink(ApplicationServices& owner) : owner_(owner) {}
  // Only accounts with server calendars: an IMAP account has none to bring up to date.
  std::vector<Account> calendarSyncAccounts() override {
    std::vector<Account> out;
    for (const auto& a : owner_.model_.accounts()->accounts())
      if (a.providerType != ProviderType::imapSmtp) out.push_back(a);
    return out;
  }
  QFuture<void> calendarSyncRunAccountSync(const AccountID& accountId) override {
    return owner_.sync_->runCalendarAccountSync(accountId);
  }
  QFuture<bool> calendarSyncHasCachedEvents(const AccountID& accountId) override {
    return owner_.calendar_->calendarSyncHasCachedEvents(accountId);
  }
  void calendarSyncPruneStaleCaches() override { owner_.calendar_->pruneStaleAccountCaches(); }
  bool calendarSyncIsBenignCancellation(std::exception_ptr error) override {
    if (isQueueClosed(error)) return true;
    try {
      std::rethrow_exception(error);
    } catch (const NetworkError& e) {
      return e.code() == NetworkError::OperationCanceledError;
    } catch (...) {
      return false;
    }
  }
  void calendarSyncLog(AppLogLevel level, const QString& source, const QString& message,
                       const std::optional<QString>& contextJSON) override {
    owner_.model_.logging()->log(level, source, message, contextJSON);
  }
  void calendarSyncSetLastError(const std::optional<QString>& message) override { owner_.setError(message); }

 private:
  ApplicationServices& owner_;
};

// ---------------------------------------------------------------- construction

ApplicationServices::ApplicationServices(AppModel& model, AccountsService& accounts, ApplicationServicesOptions options,
                                         QObject* parent)
    : QObject(parent),
      model_(model),
      accounts_(accounts),
      options_(std::move(options)),
      tokens_(std::make_shared<TokenSource>()),
      providers_(std::make_shared<ProviderTable>()),
      queue_(std::make_unique<OrchestratorExecutionQueue>()) {
  SyncCoordinatorOptions syncOptions = options_.sync;
  if (!syncOptions.queue) syncOptions.queue = queue_.get();
  auto tokens = tokens_;
  syncOptions.ensureGmailAccessToken = [tokens](const AccountID& id) { return tokens->ensureGmailAccessToken(id); };
  syncOptions.ensureGraphAccessToken = [tokens](const AccountID& id) { return tokens->ensureGraphAccessToken(id); };
  syncOptions.exchangeOnlineAccessToken = [tokens](const AccountID& id, const std::string& client,
                                                   const std::string& tenant) {
    return tokens->exchangeOnlineAccessToken(id, client, tenant);
  };
  // A Gmail account's mailbox refresh reaches its provider with a current token.
  syncOptions.prepareAccount = [this](const AccountID& id) { return accounts_.prepareGmailForMailOpsIfNeeded(id); };
  syncOptions.gmailCredentialEmailMismatchMessage = [this](const AccountID& id, const QString& expected) {
    return accounts_.gmailCredentialEmailMismatchMessage(id, expected);
  };
  syncOptions.isAccountIncludedInUnifiedFolders = [this](const AccountID& id, Instant) {
    return model_.isAccountIncludedInUnifiedFolders(id);
  };
  syncOptions.streamingCapableAccountIds = [this] { return streaming_->streamingCapableAccountIds(); };
  syncOptions.streamingActiveAccountIds = [this] { return streaming_->streamingActiveAccountIds(); };
  sync_ = std::make_unique<SyncCoordinator>(model_, std::move(syncOptions));

  connect(sync_.get(), &SyncCoordinator::providersRebuilt, this, [this] {
    std::lock_guard guard(providers_->lock);
    providers_->providers = sync_->coreSyncProviders();
  });

  streaming_ = std::make_unique<EwsStreamingControl>(
      [this](const AccountID& id) { return makeStreamingCoordinator(id); },
      [this] {
        std::vector<AccountID> ids;
        for (const auto& [id, transport] : transports_) ids.push_back(id);
        return ids;
      });
  // The planner hears which Exchange accounts stream now: their background ticks stand down.
  connect(streaming_.get(), &EwsStreamingControl::reconfigureRequested, this, [this] {
    if (!closed_) sync_->reconfigureMailOrchestrator();
  });
  // A restart still waiting when the application closes does nothing.
  streaming_->setRestartWait([this](std::chrono::milliseconds wait, std::function<void()> then) {
    QTimer::singleShot(wait, this, [this, then = std::move(then)] {
      if (!closed_) then();
    });
  });

  MailLoops::Services loopServices;
  loopServices.ensureOrchestrator = [] { return QtFuture::makeReadyFuture(TovrinCoreLibrary::isAvailable()); };
  loopServices.backgroundTickCycle = [this] { return sync_->runBackgroundTickCycle(); };
  // Passes wait for the store: the reconciliation is made once it is open.
  loopServices.processMailOpQueueOnce = [this] {
    return reconciliation_ ? reconciliation_->processMailOpQueueOnce() : finished();
  };
  loopServices.drainMailOpQueue = [this] { return reconciliation_ ? reconciliation_->drainMailOpQueue() : finished(); };
  loopServices.queueIntervalSecs = [this] {
    if (options_.queueIntervalSecs) return QtFuture::makeReadyFuture(options_.queueIntervalSecs);
    const auto mail = sync_->mailOrchestrator();
    return model_.runOnCore([mail]() -> std::optional<std::uint64_t> {
      if (mail) return mail->mailOpQueuePollIntervalSecs();
      return std::nullopt;
    });
  };
  loopServices.reportUnavailable = [this](const QString& feature) { sync_->reportOrchestratorUnavailable(feature); };
  loops_ = std::make_unique<MailLoops>(std::move(loopServices));

  MailSyncPower::Services powerServices;
  if (options_.powerBus)
    powerServices.makeMonitor = [bus = *options_.powerBus] { return std::make_unique<PowerSourceMonitor>(bus); };
  powerServices.reconfigure = [this](MailSyncPowerProfile profile) { return sync_->setPowerProfile(profile); };
  powerServices.restartPolling = [this] {
    if (loops_ && !closed_) loops_->restartMailPolling();
  };
  powerServices.startPollingIfNeeded = [this] {
    if (loops_ && !closed_) loops_->startMailPollingIfNeeded();
  };
  powerServices.foregroundRefreshMinimumSecs = [this] { return sync_->foregroundRefreshMinimumSecs(); };
  powerServices.userRefresh = [this] { return closed_ ? finished() : sync_->runUserRefresh(); };
  powerServices.refreshBadge = [this] { model_.refreshInboxDockBadgeFromStore(); };
  powerServices.isBootstrapped = [this] { return model_.shell()->isBootstrapped() && ready_ && !closed_; };
  powerServices.log = [this](AppLogLevel level, const QString& source, const QString& message) {
    model_.logging()->log(level, source, message);
  };
  powerServices.observeBecameActive = options_.observeBecameActive;
  if (!powerServices.observeBecameActive)
    powerServices.observeBecameActive = [](QObject* context, std::function<void()> then) {
      auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
      if (!app) return QMetaObject::Connection();
      return connect(app, &QGuiApplication::applicationStateChanged, context, [then](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) then();
      });
    };
  powerServices.observeWillTerminate = [](QObject* context, std::function<void()> then) {
    if (!QCoreApplication::instance()) return QMetaObject::Connection();
    return connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, context, std::move(then));
  };
  power_ = std::make_unique<MailSyncPower>(std::move(powerServices));

  mailCommands_ = std::make_unique<MailCommandService>(accounts_.providerRegistry(), model_.corePool());
  calendarSink_ = std::make_shared<CalendarSink>(*this);
  calendarSync_ = std::make_unique<CalendarSyncService>(calendarSink_);

  CalendarModelHooks calendarHooks;
  calendarHooks.calendarProvider = [this](const AccountID& id) { return calendarProviderForAccount(id); };
  calendarHooks.mailProvider = [this](const AccountID& id) -> std::shared_ptr<MailProvider> {
    return accounts_.providerRegistry().primaryMailProvider(id);
  };
  useSyncCoordinator(calendarHooks, *sync_);
  calendarHooks.syncAllAccounts = [this] { return calendarSync_->syncAllAccounts(); };
  calendarHooks.requestUserAttention = [this] {
    if (userAttention_) userAttention_();
  };
  meetingReminders_ = std::make_unique<MeetingReminderCoordinator>(model_.preferences(), options_.reminderClock);
  calendarHooks.reminders = meetingReminders_.get();
  const auto isMuted = [this](const AccountID& id, Instant at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return accounts_.displaySchedule().isMutingRemindersForAccount(id, QDateTime::fromMSecsSinceEpoch(ms));
  };
  calendarHooks.isMutingReminders = isMuted;
  if (options_.reminderClock) calendarHooks.now = options_.reminderClock;
  calendarHooks.playReminderSound = [this](const AccountID& id) {
    TovrinMailSoundSettings::play(TovrinMailSoundSettings::Slot::reminders,
                                  accounts_.soundName(TovrinMailSoundSettings::Slot::reminders, id));
  };
  // Meeting replies by mail take the road of every message: the queue, the Outbox when the
  // network is away, Sent; a refusal comes back with the server's words.
  calendarHooks.sendEmail = [this](MessageDraft draft) -> QFuture<void> {
    if (!sending_) return futures::failedFuture<void>(ProviderError::unknown("No mail provider for account"));
    return sending_->sendDraft(std::move(draft));
  };
  calendar_ = std::make_unique<CalendarModel>(model_, std::move(calendarHooks));
  connectCalendarToSync(*calendar_, *sync_);

  ReminderModelHooks reminderHooks;
  useReminderCommands(reminderHooks, model_, reminderCommands());
  // Task alerts keep quiet outside work hours and while out of office, as meeting alerts do.
  reminderHooks.isMutingReminders = isMuted;
  reminderHooks.playReminderSound = [this](const AccountID& id) {
    TovrinMailSoundSettings::play(TovrinMailSoundSettings::Slot::reminders,
                                  accounts_.soundName(TovrinMailSoundSettings::Slot::reminders, id));
  };
  reminderHooks.requestUserAttention = [this] {
    if (userAttention_) userAttention_();
  };
  reminders_ = std::make_unique<ReminderModel>(model_, std::move(reminderHooks));
  connect(model_.accounts(), &AccountState::accountsChanged, reminders_.get(), &ReminderModel::pruneStaleAccountCaches);
  // Task alerts wait on the wall clock too: what fell due while asleep comes at once.
  connect(&model_, &AppModel::systemDidWake, reminders_.get(), [this] { reminders_->coordinator().deadlines().recheck(); });
  makeFollowUps(isMuted);

  // Meeting sessions ask for tokens on core threads; sign-in answers there, never on this thread.
  OnlineMeetingHooks meetingHooks;
  meetingHooks.secrets = [tokens = tokens_, store = [this] { return model_.store(); }](const Account& account) {
    CoreAccountSecretsBridge::TokenFunction gmail = [tokens](const AccountID& id) {
      return tokens->ensureGmailAccessToken(id);
    };
    CoreAccountSecretsBridge::TokenFunction graph = [tokens](const AccountID& id) {
      return tokens->ensureGraphAccessToken(id);
    };
    return std::make_shared<CoreAccountSecretsBridge>(account.id, store(), gmail, graph);
  };
  meetingHooks.requestOnlineMeetingsConsent = [this](const AccountID& id) {
    return accounts_.requestGraphOnlineMeetingsConsent(id);
  };
  meetings_ = std::make_unique<OnlineMeetings>(model_, std::move(meetingHooks));

  ServerMailRules::Hooks serverRuleHooks;
  serverRuleHooks.account = [this](const AccountID& id) -> std::optional<Account> {
    for (const auto& a : model_.accounts()->accounts())
      if (a.id == id) return a;
    return std::nullopt;
  };
  serverRuleHooks.rulesProvider = [this](const AccountID& id) -> std::shared_ptr<MailRulesProvider> {
    const auto& map = accounts_.providerRegistry().content().rules;
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  };
  serverRules_ = std::make_unique<ServerMailRules>(model_.corePool(), std::move(serverRuleHooks));

  lists_ = std::make_unique<AppModelMailLists>(model_);
  countedLists_ = std::make_unique<CountedLists>(*lists_);
  phishingHost_ = std::make_unique<PhishingHost>(*this);
  attachMeetingReminders(*meetingReminders_, *calendar_, isMuted);
  // Work hours starting or ending, automatic replies switched: the held-back reminders follow.
  connect(&accounts_.displaySchedule(), &AccountDisplaySchedule::reminderMutingChanged, calendar_.get(),
          [this] { calendar_->refreshMeetingReminderSchedule(); });
  // Task alerts too: a muted account's queued alerts go and its timers are not armed again.
  connect(&accounts_.displaySchedule(), &AccountDisplaySchedule::reminderMutingChanged, reminders_.get(), [this] {
    reminders_->clearPendingRemindersForMutedAccounts();
    reminders_->refreshTaskReminderSchedule(reminders_->allCachedReminderTasks());
  });
  // An account's work hours or absence take it out of the unified folders and bring it back.
  model_.setAccountDisplaySchedule(
      [schedule = &accounts_.displaySchedule()](const AccountID& id, Instant at) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
        return schedule->isAccountAutomaticallyHiddenFromDisplay(id, QDateTime::fromMSecsSinceEpoch(ms));
      },
      [this](const AccountID& id) { return mailSyncCutoff(id); });
  // Counts and lists follow each account's sync window: read for every account that comes, again
  // after a change of window has pruned the store.
  connect(model_.accounts(), &AccountState::accountsChanged, this, [this] {
    std::erase_if(mailSyncWindows_, [this](const auto& entry) { return !model_.accounts()->contains(entry.first); });
    for (const auto& a : model_.accounts()->accounts())
      if (!mailSyncWindows_.contains(a.id)) followMailSyncWindow(a.id, false);
  });
  connect(&accounts_, &AccountsService::accountMessagesPruned, this, [this](const QString& id) {
    if (const auto uuid = Uuid::parse(id.toStdString())) followMailSyncWindow(AccountID(*uuid), true);
  });
  connect(&accounts_.displaySchedule(), &AccountDisplaySchedule::unifiedInclusionChanged, this, [this] {
    if (closed_) return;
    emit model_.unifiedFoldersChanged();
    model_.refreshInboxDockBadgeFromStore();
  });

  work_ = std::make_shared<WorkControl>(*this);
  accounts_.setWorkControl(work_);
  accounts_.setTokenSource(tokens_);
  model_.setDeleteFolderHandler([this](const Mailbox& mailbox) { deleteMailbox(mailbox.accountId, mailbox); });
  // The Mail menu's "Refresh": the selected account's folders, then the selected folder.
  connect(model_.commands(), &CommandRequests::refreshSelectedAccountRequested, this, [this] {
    if (!closed_) sync_->refreshSelectedAccount();
  });

  // After a wake or the network's return, one sequence at a time: the providers made again
  // (sync and streaming follow the rebuild), polling running, then a refresh as the user's.
  model_.addReentryStep([this](AppModel&) -> QFuture<void> {
    if (closed_ || !ready_) return finished();
    return accounts_.rebuildProvidersFromPersistence();
  });
  model_.addReentryStep([this](AppModel&) -> QFuture<void> {
    if (closed_ || !ready_) return finished();
    if (options_.startLoops) loops_->startMailPollingIfNeeded();
    return sync_->runUserRefresh();
  });
  // The to-do bar's day follows the date at once.
  connect(&model_, &AppModel::systemDidWake, calendar_.get(), [this] { calendar_->rollMailPeekCalendarToTodayIfNeeded(); });

  model_.addStartupHook(AppModel::StartupStage::accountsLoaded, [this](AppModel&) {
    afterAccountsLoaded();
    reminders_->reloadReminderTasksFromStore();
    return QtFuture::makeReadyFuture();
  });
  model_.addStartupHook(AppModel::StartupStage::ready, [this](AppModel&) {
    afterReady();
    return QtFuture::makeReadyFuture();
  });
  connectModelLists();
}

void ApplicationServices::makeFollowUps(std::function<bool(const AccountID&, Instant)> isMuted) {
  followUpReminders_ = std::make_unique<MailFollowUpReminderCoordinator>(model_.preferences(), options_.reminderClock);
  MailFollowUpHooks hooks;
  hooks.isMuted = isMuted;
  hooks.reschedule = [this](const std::vector<Message>& messages) { followUpReminders_->reschedule(messages); };
  hooks.writeFollowUp = [this](const MessageID& id, std::optional<Instant> at) {
    return followUpActions_ ? followUpActions_->changeFollowUp(id, at) : QtFuture::makeReadyFuture(false);
  };
  hooks.snoozed = [this](const MessageID& id, Instant until) { followUpReminders_->snoozedUntil(id, until); };
  hooks.playReminderSound = [this](const AccountID& id) {
    TovrinMailSoundSettings::play(TovrinMailSoundSettings::Slot::reminders,
                                  accounts_.soundName(TovrinMailSoundSettings::Slot::reminders, id));
  };
  hooks.requestUserAttention = [this] {
    if (userAttention_) userAttention_();
  };
  hooks.now = options_.reminderClock;
  followUps_ = std::make_unique<MailFollowUps>(std::move(hooks));

  FollowUpReminderHooks due;
  due.isMuted = std::move(isMuted);
  due.loadMessage = [this](const MessageID& id) {
    auto store = model_.store();
    return model_.runOnCore([store, id] { return store->loadMessage(id); });
  };
  due.present = [this](const Message& m, const std::string& key, Instant) { followUps_->presentMailFollowUpReminder(m, key); };
  followUpReminders_->attach(std::move(due));

  // Every committed list may carry new or changed dates; the whole schedule follows.
  connect(&model_, &AppModel::mailboxMessagesCommitted, this, [this] { scheduleFollowUpRefresh(); });
  connect(&accounts_.displaySchedule(), &AccountDisplaySchedule::reminderMutingChanged, followUps_.get(), [this] {
    followUps_->clearPendingForMutedAccounts();
    scheduleFollowUpRefresh();
  });
  connect(&model_, &AppModel::systemDidWake, followUpReminders_.get(), &MailFollowUpReminderCoordinator::systemDidWake);
  connect(&model_, &AppModel::systemTimeZoneChanged, followUpReminders_.get(),
          &MailFollowUpReminderCoordinator::systemDidWake);
}

void ApplicationServices::scheduleFollowUpRefresh() {
  if (followUpRefreshQueued_) return;
  followUpRefreshQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        followUpRefreshQueued_ = false;
        if (closed_ || !model_.shell()->isBootstrapped()) return;
        // Only dated messages can remind; the rest would be copied for nothing on every commit.
        std::vector<Message> dated;
        for (const auto& [accountId, folders] : model_.mailboxesByAccount())
          for (const auto& folder : folders)
            if (const auto list = model_.messagesInMailbox(folder.id))
              for (const auto& m : *list)
                if (m.followUpAt) dated.push_back(m);
        followUps_->refreshMailFollowUpSchedule(dated);
      },
      Qt::QueuedConnection);
}

void ApplicationServices::refreshReminderSchedules() {
  calendar_->refreshMeetingReminderSchedule();
  reminders_->refreshTaskReminderSchedule(reminders_->allCachedReminderTasks());
  scheduleFollowUpRefresh();
}

ApplicationServices::~ApplicationServices() {
  close();
  accounts_.setWorkControl(nullptr);
  accounts_.setTokenSource(nullptr);
  tokens_->release();
  model_.setDeleteFolderHandler({});
  model_.setMailboxCountsRefresh({});
  model_.setAccountDisplaySchedule({}, {});
  // The calendar and the phishing checks hold continuations on the coordinator's futures.
  phishing_.reset();
  calendar_.reset();
  reminders_.reset();
  meetings_.reset();
}

void ApplicationServices::close() {
  if (closed_) return;
  closed_ = true;
  streaming_->stopEwsStreaming();
  power_->stopMailSyncPowerProfileMonitoring();
  loops_.reset();
  // Waiting executions and callback waits fail now; a running one ends in its own time.
  queue_->close();
}

bool ApplicationServices::hasStopped() const {
  return queue_->hasStopped() && model_.corePool().activeThreadCount() == 0;
}

// ---------------------------------------------------------------- start-up

// The store is open: the services that are made over it, once.
void ApplicationServices::afterAccountsLoaded() {
  if (storeServicesMade_) return;
  storeServicesMade_ = true;
  auto store = model_.store();
  const auto markSignInNeeded = [accounts = QPointer<AccountsService>(&accounts_)](const AccountID& id) {
    if (accounts) accounts->markSignInNeeded(id);
  };
  tokens_->attach(signInTokens(options_.makeTokenService
                                   ? options_.makeTokenService(store)
                                   : defaultTokenService(store, model_.preferences(), markSignInNeeded)));

  MailActions::Hooks actionHooks;
  actionHooks.hasMailProvider = [this](const AccountID& id) { return hasMailProvider(id); };
  actionHooks.drainMailOpQueue = [this] { drainAllQueues(); };
  actionHooks.mailboxesTouched = [this](const AccountID& id, std::vector<MailboxID> boxes) {
    if (counts_) counts_->refreshMailboxCountsFromStore(id, std::move(boxes));
  };
  actions_ = std::make_unique<MailActions>(store, model_.corePool(), *lists_, nullptr, actionHooks);
  MailActions::Hooks followUpHooks;
  followUpHooks.pushUserMetadata = [this](const Message& m) { return pushUserMetadataToServer(model_, *mailCommands_, m); };
  followUpActions_ = std::make_unique<MailActions>(store, model_.corePool(), *lists_, nullptr, followUpHooks);
  connect(followUpActions_.get(), &MailActions::lastErrorMessageChanged, this,
          [this] {
            if (!followUpActions_->lastErrorMessage().isEmpty()) setError(followUpActions_->lastErrorMessage());
          });

  // The account's own rules after each mailbox list refresh.
  LocalMailRules::Hooks ruleHooks;
  ruleHooks.hasAccount = [this](const AccountID& id) { return model_.accounts()->contains(id); };
  ruleHooks.mailboxes = [this](const AccountID& id) {
    const auto& all = model_.mailboxesByAccount();
    auto it = all.find(id);
    return it == all.end() ? std::vector<Mailbox>{} : it->second;
  };
  ruleHooks.cachedMessages = [this](const MailboxID& id) { return model_.messagesInMailbox(id); };
  ruleHooks.rules = options_.localMailRules;
  localRules_ = std::make_unique<LocalMailRules>(*actions_, store, model_.corePool(), ruleHooks);
  connect(&model_, &AppModel::mailboxMessagesCommitted, this,
          [this](const MailboxID& id) { localRules_->applyMailRulesAfterMailboxRefresh(id); });

  MailboxCounts::Hooks countHooks;
  countHooks.syncCutoff = [this](const AccountID& id) { return mailSyncCutoff(id); };
  countHooks.refreshInboxBadge = [this] { model_.refreshInboxDockBadgeFromStore(); };
  counts_ = std::make_unique<MailboxCounts>(store, model_.corePool(), *countedLists_, countHooks);
  // Loading from the store recounts each account's folders before it reads their lists.
  model_.setMailboxCountsRefresh([this](const AccountID& id) -> QFuture<void> {
    for (const auto& a : model_.accounts()->accounts())
      if (a.id == id && counts_) return counts_->refreshAllMailboxCountsFromStore(a.id, a.providerType);
    return finished();
  });

  MailOpReconciliationService::Registry registry;
  registry.coreSyncProvidersByAccountId = [this] { return sync_->coreSyncProviders(); };
  registry.graphPollAccountIds = [this] { return accounts_.providerRegistry().content().graphPollAccountIds; };
  mailOpSink_ = std::make_shared<MailOpSink>(*this);
  reconciliation_ = std::make_unique<MailOpReconciliationService>(
      store, model_.corePool(), std::move(registry), mailOpSink_, [this] { return model_.network()->isConnected(); });

  phishing_ = std::make_unique<PhishingModel>(
      store, model_.corePool(), options_.securitySettings ? *options_.securitySettings : SecuritySettingsStore::shared(),
      options_.reputation ? *options_.reputation : UrlReputationService::shared(), *phishingHost_);

  if (auto core = std::dynamic_pointer_cast<CoreMailStore>(store)) {
    MailSending::Services s;
    s.account = [this](const AccountID& id) -> std::optional<Account> {
      for (const auto& a : model_.accounts()->accounts())
        if (a.id == id) return a;
      return std::nullopt;
    };
    s.hasMailProvider = [this](const AccountID& id) { return hasMailProvider(id); };
    s.resolveSenderDisplayName = [this](const AccountID& id) { return accounts_.resolvedSenderDisplayName(id); };
    // A core pool thread: the account's queue through its sync session of the last rebuild.
    s.runQueue = [providers = providers_](const AccountID& id) {
      auto provider = providers->find(id);
      if (!provider) throw std::runtime_error("No mail provider for this account.");
      provider->drainMailOpQueueBlocking();
    };
    // The table above is filled when sync's rebuild is done. That rebuild always ends (a later
    // one answers its waiters), so the send waits for it: a bound would tell a loaded machine's
    // user "queued, will send when online" with the server there.
    s.whenQueueReady = [this](std::function<void()> next) { sync_->afterProviders(std::move(next)); };
    // A Gmail account's send reaches its provider with a current token, renewed first when due.
    s.prepareAccount = [this](const AccountID& id) { return accounts_.prepareGmailForMailOpsIfNeeded(id); };
    s.afterSent = [this](const AccountID& id, const Uuid& sendOpId) { refreshAfterSend(id, sendOpId); };
    s.serverMail = [this](const AccountID& id) { return MailSending::serverMailOf(accounts_.providerRegistry().primaryMailProvider(id)); };
    s.outboxChanged = [this](const AccountID& id) { outboxChanged(id); };
    sending_ = std::make_unique<MailSending>(core, model_.corePool(), std::move(s));
  }
}

void ApplicationServices::afterReady() {
  // The loops, streaming and the first calendar and contact reads start once the window has
  // drawn, in the order they always had against sync's launch run.
  model_.afterFirstFrame(this, [this] { startAfterReady(); });
}

void ApplicationServices::startAfterReady() {
  if (closed_) return;
  // Only from here: a wake, the network's return or an account added before it would start sync
  // or streaming before the window's first frame and ahead of the launch run, which does their
  // refresh anyway.
  ready_ = true;
  // Lists loaded during start-up were committed before the model was ready.
  scheduleFollowUpRefresh();
  if (options_.startLoops) {
    loops_->startQueueProcessorIfNeeded();
    // The machine's power first; applying its profile starts polling. Polling started before
    // that would be restarted at once, a second cycle over the same folders.
    power_->startMailSyncPowerProfileIfNeeded();
    power_->applyMailSyncPowerProfile();
  }
  if (options_.streaming) refreshStreamingTransports();
  calendar_->wireMailPeekCalendarDayObserver();
  futures::then(this, calendar_->hydrateCalendarEventsFromStore(), [this](QFuture<void>) {
    if (!closed_) calendarSync_->syncAllAccounts();
  });
  // The stored contacts first (recipient suggestions work offline), then a sync of the accounts
  // that have contacts on their server.
  futures::then(this, sync_->reloadContactsFromStore(), [this](QFuture<void>) {
    if (closed_) return;
    for (const auto& a : model_.accounts()->accounts())
      if (accounts_.contactCommands().hasContactProvider(a.id)) {
        sync_->runContactSyncAll();
        return;
      }
  });
  if (phishing_) phishing_->scheduleStartupPhishingCatchUp();
}

// After the accounts' providers were made again: sync's providers follow (start-up rebuilds them
// itself when it is ready), streaming starts over for the accounts that can stream.
void ApplicationServices::providersRebuilt() {
  if (closed_) return;
  logExchangeMailCredentialDiagnostics();
  if (!model_.shell()->isBootstrapped()) return;
  sync_->rebuildProviders();
  if (ready_ && options_.streaming) refreshStreamingTransports();
}

// An Exchange account whose stored sign-in would stop its mail sync gets a warning in the log
// after every rebuild; only the store is read, never the server.
void ApplicationServices::logExchangeMailCredentialDiagnostics() {
  std::vector<Account> exchange;
  for (const auto& a : model_.accounts()->accounts())
    if (a.providerType == ProviderType::exchangeEws) exchange.push_back(a);
  if (exchange.empty()) return;
  auto store = model_.store();
  auto checked = model_.runOnCore([store, exchange] {
    std::vector<std::pair<Account, std::string>> issues;
    for (const auto& a : exchange)
      if (auto issue = mailSyncCredentialIssue(a, *store)) issues.emplace_back(a, *issue);
    return issues;
  });
  futures::then(this, checked, [this](const std::vector<std::pair<Account, std::string>>& issues) {
    for (const auto& [account, issue] : issues) {
      // Removed meanwhile: what the read missed is the removal's doing, not a sign-in to mend.
      if (!model_.accounts()->contains(account.id)) continue;
      QJsonObject context;  // keys in this order: accountId, email
      context.insert(QStringLiteral("accountId"), QString::fromStdString(account.id.uuidString()));
      context.insert(QStringLiteral("email"), QString::fromStdString(account.emailAddress));
      model_.logging()->log(
          AppLogLevel::warning, QStringLiteral("mail.credentials"),
          QString::fromStdString(account.displayName) + QStringLiteral(": ") + QString::fromStdString(issue),
          QString::fromUtf8(QJsonDocument(context).toJson(QJsonDocument::Compact)));
    }
  });
}

// ---------------------------------------------------------------- sync results into the model

void ApplicationServices::connectModelLists() {
  // A refused password or a keyring that cannot be read stops an account's mail: the banner and
  // the account's row say so (with the way to sign in again), not the log alone.
  connect(sync_.get(), &SyncCoordinator::accountCredentialProblem, this,
          [this](const AccountID& id, const QString& message, bool signInNeeded) {
            if (closed_ || !model_.accounts()->contains(id)) return;
            // A login declined for the person to see to: the server's own words, not a password to enter.
            if (const auto declined = message.indexOf(QString::fromUtf8(kSignInDeclinedText)); declined >= 0) {
              accounts_.setCredentialNote(id, message.mid(declined));
            } else if (signInNeeded) {
              refusedLogins_.insert(id);
              accounts_.markSignInNeeded(id);
              accounts_.setCredentialNote(
                  id, QStringLiteral("The server refused the password. Click Sign in again in Settings → Accounts and enter the "
                                  "current one."));
            } else {
              accounts_.setCredentialNote(id, message.contains(QString::fromUtf8(credential_sentences::keyringLocked))
                                                  ? QString::fromUtf8(credential_sentences::keyringLocked)
                                                  : QString::fromUtf8(credential_sentences::keyringUnavailable));
            }
            credentialBanners_[id] = message;
            setError(message);
          });
  connect(sync_.get(), &SyncCoordinator::accountCredentialProblemCleared, this, [this](const AccountID& id) {
    if (closed_) return;
    accounts_.setCredentialNote(id, {});
    if (refusedLogins_.erase(id) > 0) accounts_.clearSignInNeeded(id);
    const auto shown = credentialBanners_.find(id);
    if (shown == credentialBanners_.end()) return;
    if (model_.logging()->lastErrorMessage() == shown->second) setError(std::nullopt);
    credentialBanners_.erase(shown);
  });
  connect(sync_.get(), &SyncCoordinator::workItemFinished, this,
          [this](const SyncWorkItem& item, bool ok, const QString&, bool wrote) {
            if (!ok) return;
            if (isFolderWork(item)) {
              scheduleModelReload();
              if (counts_)
                for (const auto& a : model_.accounts()->accounts())
                  if (a.id == item.accountId) counts_->refreshAllMailboxCountsFromStore(a.id, a.providerType);
              return;
            }
            // A poll that found nothing new leaves the counts and the lists as they are: reading
            // them again (and the calendar's look at the mail they hold) scales with the folder.
            if (wrote) {
              // Whatever the pass wrote, named or not (a first sync's runs of thousands answer
              // "read the list again"), is judged once its body is stored; a poll's run stores
              // the bodies its folder still waits for as well.
              if (phishing_) phishing_->scanStoredMessagesWithoutVerdict();
              if (counts_) counts_->refreshMailboxCountsFromStore(item.accountId, {item.mailboxId});
              if (isShownInModel(item.mailboxId)) scheduleModelReload();
            }
            if (phishing_) phishing_->scheduleBackgroundPhishingScanAfterMailboxRefresh(item.mailboxId);
          });
  // After a folder's own refresh or a push that stored something: the folder's search answer is
  // asked again, and what the sync brought from before the account's window leaves the store (an
  // account that keeps everything has nothing to prune). Polls and runs over many folders, and a
  // refresh that found nothing, leave both alone: the prune recounts every folder of the account.
  connect(sync_.get(), &SyncCoordinator::mailboxRefreshed, this, [this](const SyncWorkItem& item, bool wrote) {
    if (!wrote || closed_) return;
    sync_->dropSearchResults(item.mailboxId);
    if (mailSyncCutoff(item.accountId)) accounts_.applyMailSyncWindowPrune(item.accountId);
  });
  connect(sync_.get(), &SyncCoordinator::mailboxesChanged, this, [this] { scheduleModelReload(); });
  // An Exchange folder refresh shows its folders with the server's counts at once; then they are
  // counted from the store, as every Exchange folder is.
  connect(sync_.get(), &SyncCoordinator::ewsFolderListRefreshed, this,
          [this](const AccountID& id, const std::vector<Mailbox>& folders) {
            if (closed_ || !counts_ || !model_.shell()->isBootstrapped()) return;
            countedLists_->replaceMailboxes(id, folders);
            counts_->applyServerMailboxCounts(id, MailboxCounts::serverCounts(folders));
            for (const auto& a : model_.accounts()->accounts())
              if (a.id == id) counts_->refreshAllMailboxCountsFromStore(a.id, a.providerType);
          });
  // A changed Exchange folder tree: the account's stream listens to the folders as they are now.
  connect(sync_.get(), &SyncCoordinator::ewsFoldersRefreshed, this, [this](const AccountID& id, int changes) {
    if (changes > 0 && !closed_ && hasMailProvider(id)) streaming_->debouncedRestartEwsStreaming(id);
  });
  // Mail fetched outside the sync (a new account's first page) is checked as it is written.
  connect(sync_.get(), &SyncCoordinator::messagesIngested, this, [this](const std::vector<Message>& written) {
    if (phishing_) {
      phishing_->enqueuePhishingScansForReceivedMessages(written);
      phishing_->scanStoredMessagesWithoutVerdict();  // their bodies may come later, or not named
    }
  });
  // The bodies a folder's downloads stored are judged as they end.
  connect(sync_.get(), &SyncCoordinator::bodyHydrationFinished, this, [this](const MailboxID& id) {
    if (phishing_) phishing_->scanStoredMessagesWithoutVerdict();
    if (isShownInModel(id)) scheduleModelReload();
  });
  connect(this, &ApplicationServices::modelListsReloaded, this, [this] {
    calendar_->scheduleMailDerivedCalendarSideEffects();
  });
}

// Whether the model shows or holds the mailbox's list (its selected folder, a folder of the
// selected unified role, one already read, or an inbox: the model reads every inbox again, so
// the new-mail decision sees what each sync brought).
bool ApplicationServices::isShownInModel(const MailboxID& mailboxId) const {
  const auto* selection = model_.mailSelection();
  if (selection->selectedMailboxId() == mailboxId) return true;
  if (model_.messagesInMailbox(mailboxId)) return true;
  if (model_.mailboxRole(mailboxId) == MailboxRole::inbox) return true;
  const auto role = selection->selectedMailboxId() ? std::nullopt
                                                   : std::optional(selection->selectedUnifiedMailboxRole().value_or(
                                                         MailboxRole::inbox));
  return role && model_.mailboxRole(mailboxId) == role;
}

void ApplicationServices::storedMessagesChanged(const AccountID& accountId, const std::vector<MailboxID>& mailboxIds) {
  if (closed_ || mailboxIds.empty()) return;
  if (counts_) counts_->refreshMailboxCountsFromStore(accountId, mailboxIds);
  for (const auto& id : mailboxIds)
    if (isShownInModel(id)) {
      scheduleModelReload();
      return;
    }
}

void ApplicationServices::outboxChanged(const AccountID& accountId) {
  if (counts_) counts_->refreshMailboxCountsFromStore(accountId, {MailSending::outboxMailboxId(accountId)});
  scheduleModelReload();
}

// The model reads its folders and the shown lists' pages from the store again; one read at a
// time, and requests made meanwhile are served by one more read after it.
void ApplicationServices::scheduleModelReload() {
  if (closed_ || !model_.shell()->isBootstrapped()) return;
  if (reloading_) {
    reloadAgain_ = true;
    return;
  }
  reloading_ = true;
  // A cancelled read ends this one too, or no reload would ever start again.
  futures::whenSettled(this, model_.hydrateLocalMailStateFromStore(), [this](QFuture<void>&) {
    reloading_ = false;
    // A read still under way when the services close may finish while their parts are going.
    if (closed_) return;
    for (const auto& [accountId, folders] : std::map(model_.mailboxesByAccount()))
      if (auto counted = countedLists_->withRememberedCounts(folders))
        model_.replaceMailboxesInPlace(accountId, std::move(*counted));
    emit modelListsReloaded();
    if (reloadAgain_) {
      reloadAgain_ = false;
      scheduleModelReload();
    }
  });
}

// ---------------------------------------------------------------- queue, sending

bool ApplicationServices::hasMailProvider(const AccountID& accountId) const {
  return accounts_.providerRegistry().primaryMailProvider(accountId) != nullptr;
}

void ApplicationServices::drainAllQueues() {
  if (closed_ || !loops_) return;
  loops_->scheduleDrainMailOpQueue();
}

void ApplicationServices::refreshAfterSend(const AccountID& accountId, const Uuid& sendOpId) {
  const auto& all = model_.mailboxesByAccount();
  if (auto it = all.find(accountId); it != all.end())
    for (const auto& m : it->second)
      if (m.role == MailboxRole::sent || m.role == MailboxRole::drafts) sync_->runMailboxRefresh(accountId, m.id);
  playSentSound(accountId, {sendOpId});
}

// A send the queue loop took up just before the outbox's own run is reported by both: the sound
// plays once per queued send.
void ApplicationServices::playSentSound(const AccountID& accountId, const std::vector<Uuid>& sendOpIds) {
  bool fresh = sendOpIds.empty();
  for (const auto& id : sendOpIds)
    if (soundedSends_.insert(id).second) {
      soundedSendOrder_.push_back(id);
      fresh = true;
    }
  while (soundedSendOrder_.size() > kSoundedSendsKept) {
    soundedSends_.erase(soundedSendOrder_.front());
    soundedSendOrder_.pop_front();
  }
  if (!fresh) return;
  ++sentSoundsPlayed_;
  TovrinMailSoundSettings::play(TovrinMailSoundSettings::Slot::messageSent,
                                accounts_.soundName(TovrinMailSoundSettings::Slot::messageSent, accountId));
}

void ApplicationServices::setError(const std::optional<QString>& message) {
  model_.logging()->setLastErrorMessage(message);
}

void ApplicationServices::setSelectedMessageSource(std::function<std::optional<Message>()> source) {
  selectedMessage_ = std::move(source);
}

void ApplicationServices::setMessageDeselect(std::function<void(const MessageID&)> deselect) {
  deselect_ = std::move(deselect);
}

// ---------------------------------------------------------------- Exchange streaming

void ApplicationServices::refreshStreamingTransports() {
  const quint64 generation = ++transportGeneration_;
  std::vector<Account> exchange;
  for (const auto& a : model_.accounts()->accounts())
    if (a.providerType == ProviderType::exchangeEws) exchange.push_back(a);
  if (exchange.empty()) {
    streaming_->stopEwsStreaming();
    transports_.clear();
    return;
  }
  if (!options_.secrets) options_.secrets = makeKeychainSecretStore();
  auto store = model_.store();
  auto secrets = options_.secrets;
  auto tokens = tokens_;
  auto built = model_.runOnCore([store, secrets, tokens, exchange] {
    std::map<AccountID, std::shared_ptr<EwsStreamingTransport>> made;
    for (const auto& account : exchange) {
      // Accounts signed in with Microsoft stream with the Exchange Online token.
      auto bearer = [tokens, id = account.id](const std::string& client, const std::string& tenant) {
        return tokens->exchangeOnlineAccessToken(id, client, tenant);
      };
      try {
        if (auto transport = makeEwsStreamingTransport(*store, secrets, account, bearer)) made[account.id] = transport;
      } catch (...) {
        // This account does not stream until the next rebuild.
      }
    }
    return made;
  });
  futures::then(this, built,
                [this, generation](QFuture<std::map<AccountID, std::shared_ptr<EwsStreamingTransport>>> done) {
                  if (closed_ || generation != transportGeneration_ || done.resultCount() == 0) return;
                  streaming_->stopEwsStreaming();
                  transports_ = done.result();
                  streaming_->startEwsStreamingIfNeeded();
                });
}

std::unique_ptr<StreamingCoordinator> ApplicationServices::makeStreamingCoordinator(const AccountID& accountId) {
  auto it = transports_.find(accountId);
  if (it == transports_.end()) return nullptr;
  auto resolve = [this](const AccountID& id) {
    auto store = model_.store();
    return model_.runOnCore([store, id] { return store->listMailboxes(id); });
  };
  auto log = [this](const std::string& level, const std::string& message) {
    const auto parsed = appLogLevelFromRaw(QString::fromStdString(level)).value_or(AppLogLevel::info);
    model_.logging()->log(parsed, QStringLiteral("ews.streaming"), QString::fromStdString(message));
  };
  EwsStreamingCoordinator::Callbacks callbacks;
  callbacks.onMailboxChanged = [this](const AccountID& account, const MailboxID& mailbox) {
    if (!closed_) sync_->runPushSync(account, mailbox);
  };
  callbacks.onHeartbeat = [this](const AccountID& account) { streaming_->heartbeatReceived(account); };
  callbacks.onCredentialsNeeded = [this](const AccountID& account) {
    streaming_->streamFailed(account);
    accounts_.markSignInNeeded(account);
    setError(sync_->accountLabel(account) +
             QStringLiteral(": the Exchange server refused the sign-in. Check the account's password in its settings."));
  };
  return std::make_unique<EwsStreamingCoordinator>(accountId, it->second, std::move(resolve), std::move(log),
                                                   std::move(callbacks));
}

// ---------------------------------------------------------------- the mail window's commands

CalendarCommandService& ApplicationServices::calendarCommands() {
  if (!calendarCommands_) calendarCommands_ = std::make_unique<CalendarCommandService>(accounts_.providerRegistry());
  return *calendarCommands_;
}

ReminderCommandService& ApplicationServices::reminderCommands() {
  if (!reminderCommands_) reminderCommands_ = std::make_unique<ReminderCommandService>(accounts_.providerRegistry());
  return *reminderCommands_;
}

std::shared_ptr<CalendarProvider> ApplicationServices::calendarProviderForAccount(const AccountID& accountId) {
  for (const auto& a : model_.accounts()->accounts())
    if (a.id == accountId) return calendarCommands().calendarProvider(a.id, a.providerType);
  return nullptr;
}

MailFolderCommands ApplicationServices::folderCommands() {
  MailFolderCommands c;
  c.hasMailProvider = [this](const AccountID& id) { return hasMailProvider(id); };
  c.moveAccounts = [this](const std::vector<int>& from, int to) { accounts_.moveAccounts(from, to); };
  c.createMailbox = [this](const AccountID& id, const QString& name, const std::optional<MailboxID>& parent) {
    return createMailbox(id, name, parent);
  };
  c.renameMailbox = [this](const AccountID& id, const Mailbox& box, const QString& name) {
    return renameMailbox(id, box, name);
  };
  c.emptyMailbox = [this](const AccountID& id, const MailboxID& box) {
    return futures::then(this, sync_->emptyMailbox(id, box), [this, box](QFuture<void>) {
             auto store = model_.store();
             return futures::then(this, model_.runOnCore([store, box] { return store->messageCounts(box, std::nullopt); }),
                                  [this, box](QFuture<MessageCounts> counted) {
                                    // The store emptied the folder: its rows leave the lists shown too
                                    // (a failed empty keeps them, as the store does).
                                    if (closed_ || !failureText(counted).isEmpty() || counted.result().total != 0) return;
                                    if (const auto shown = model_.messagesInMailbox(box); shown && !shown->empty())
                                      model_.commitMailboxMessageList(box, {}, nullptr);
                                  });
           })
        .unwrap();
  };
  c.emptyUnified = [this, emptyOne = c.emptyMailbox](MailboxRole role) {
    return sync_->emptyAllUnifiedMailboxFolders(role, emptyOne);
  };
  c.markUnifiedRead = [this](MailboxRole role, SyncCoordinator::UnifiedFolderStep markOne) {
    return sync_->markAllMessagesAsReadInUnifiedMailbox(role, std::move(markOne));
  };
  c.emptyOutbox = [this](const AccountID& id) -> QFuture<void> {
    if (!sending_) return QtFuture::makeReadyFuture();
    return sending_->emptyOutbox(id);
  };
  // The person asks for the mail: a sign-in a server declined is tried again.
  c.refreshMailbox = [this](const AccountID& id, const MailboxID& box) {
    LoginRefusals::retryNow(id);
    return sync_->runMailboxRefresh(id, box, "userRefresh");
  };
  c.refreshUnified = [this](MailboxRole role) {
    for (const auto& a : model_.accounts()->accounts()) LoginRefusals::retryNow(a.id);
    return futures::then(this, sync_->runUserRefresh(),
                         [this, role](QFuture<void>) { return sync_->reloadUnifiedRoleListsFromStore(role); })
        .unwrap();
  };
  c.syncAccount = [this](const AccountID& id) { syncAccount(id); };
  c.messageSelected = [this] {
    if (!closed_) sync_->notifyMailSelectionChanged();
  };
  c.drainMailOpQueue = [this] { drainAllQueues(); };
  c.refreshMailboxCounts = [this](const AccountID& id, std::vector<MailboxID> boxes) {
    if (counts_) counts_->refreshMailboxCountsFromStore(id, std::move(boxes));
  };
  c.updateUserMetadataOnServer = [this](const Message& m) {
    return pushUserMetadataToServer(model_, MailCommandService(accounts_.providerRegistry(), model_.corePool()), m);
  };
  c.playDeleteSound = [this](const AccountID& id) {
    TovrinMailSoundSettings::play(TovrinMailSoundSettings::Slot::messageDeleted,
                                  accounts_.soundName(TovrinMailSoundSettings::Slot::messageDeleted, id));
  };
  c.supportsOutOfOffice = [this](const Account& a) { return accounts_.supportsAccountOutOfOffice(a); };
  c.supportsSeparateOutOfOfficeMessages = [this](const Account& a) {
    return accounts_.outOfOfficeCommands().supportsSeparateInternalExternalMessages(a);
  };
  c.fetchOutOfOffice = [this](const Account& a) { return accounts_.fetchOutOfOfficeSettings(a); };
  c.applyOutOfOffice = [this](const Account& a, const OutOfOfficeSettings& s) {
    return accounts_.applyOutOfOfficeSettings(a, s);
  };
  c.outOfOfficeDeclineHelpText = [this](const Account& a) { return accounts_.outOfOfficeDeclineMeetingsHelpText(a); };
  c.searchMail = [this](const QString& text, MailSearchFieldScope scope) { sync().setMessageSearchQuery(text, scope); };
  c.searchNow = [this] { sync().performSearchIfNeeded(); };
  c.searchResults = [this]() -> std::optional<std::vector<Message>> {
    const auto* selection = model_.mailSelection();
    if (const auto& mailbox = selection->selectedMailboxId()) {
      const auto& found = sync().searchResultsByMailbox();
      if (const auto it = found.find(*mailbox); it != found.end()) return it->second;
      return std::nullopt;
    }
    // A unified folder's answer only for the folder it was asked for.
    const auto role = selection->selectedUnifiedMailboxRole();
    if (role && role == sync().unifiedDisplayedRole() && sync().unifiedSearchResults()) return *sync().unifiedSearchResults();
    return std::nullopt;
  };
  c.syncActivityRows = sync().activityRowsModel();
  c.changeWaitOf = [this](const MailboxID& id) {
    return std::pair(sync().queuedChangeWaitLine(id), sync().queuedChangeWaitReason(id));
  };
  c.observeChangeWaits = [this](QObject* context, std::function<void()> changed) {
    return QObject::connect(&sync(), &SyncCoordinator::queuedChangeWaitsChanged, context, std::move(changed));
  };
  c.onBatteryProfile = [this] { return mailSyncPower().mailSyncPowerProfile() == MailSyncPowerProfile::onBattery; };
  c.observePowerProfile = [this](QObject* context, std::function<void()> changed) {
    return QObject::connect(&mailSyncPower(), &MailSyncPower::mailSyncPowerProfileChanged, context, std::move(changed));
  };
  c.observeSearchResults = [this](QObject* context, std::function<void()> changed) {
    return QObject::connect(&sync(), &SyncCoordinator::searchResultsChanged, context, std::move(changed));
  };
  return c;
}

std::optional<Instant> ApplicationServices::mailSyncCutoff(const AccountID& accountId) const {
  const auto it = mailSyncWindows_.find(accountId);
  if (it == mailSyncWindows_.end()) return std::nullopt;
  const auto window = MailSyncWindow::fromRaw(it->second);
  const auto at = window ? MailSyncWindow::localSyncCutoffDate(*window, AppClock::nowUtc()) : std::nullopt;
  if (!at) return std::nullopt;
  return Instant{std::chrono::milliseconds(at->toMSecsSinceEpoch())};
}

void ApplicationServices::followMailSyncWindow(const AccountID& accountId, bool pruned) {
  futures::then(this, accounts_.effectiveMailSyncWindow(accountId),
                [this, accountId, pruned](QFuture<ExchangeMailSyncFilterType> read) {
                  if (closed_ || !failureText(read).isEmpty() || !model_.accounts()->contains(accountId)) return;
                  mailSyncWindows_[accountId] = MailSyncWindow::rawValue(read.result());
                  if (pruned)
                    if (const auto cutoff = mailSyncCutoff(accountId)) model_.dropCachedMessagesBefore(accountId, *cutoff);
                  for (const auto& a : model_.accounts()->accounts())
                    if (a.id == accountId && counts_) counts_->refreshAllMailboxCountsFromStore(a.id, a.providerType);
                  model_.refreshInboxDockBadgeFromStore();
                });
}

}  // namespace tovrin_app
