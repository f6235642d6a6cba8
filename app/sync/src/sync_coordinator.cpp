/*
 * Drives mail synchronisation for the window: it asks a core orchestrator to plan work items,
 * carries out a run's items one after another, and puts the outcome into folder lists, message
 * lists and activity rows. Most entry points go reconfigure, prewarm, plan, executeWork; then step
 * picks an item, runItem executes it, applyResult shows what it brought, and finishRun refreshes
 * counts and answers the caller's future. Store, keyring and network work is sent to the core pool
 * with runOnCore, and `after` continues with the answer on this object. State may have changed by
 * then, so continuations test mail_ again or compare generation and epoch counters before touching
 * members. rebuildProviders drops the orchestrators and starts a new generation; ensureMail makes
 * the mail one again when it is next needed.
 */
#include "tovrin_app_sync/sync_coordinator.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_model/connection_debug.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/thread_handover.hpp"
#include "coordinator_support.hpp"
#include "tovrin_app_sync/sync_credentials.hpp"
#include "tovrin_app_adapters/login_refusals.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_bindings/errors.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

using namespace coordinator;

namespace {

const QString kOrchestratorSource = QStringLiteral("sync.orchestrator");
const QString kCalendarSource = QStringLiteral("sync.calendar");
const QString kContactsSource = QStringLiteral("sync.contacts");

QString accountContext(const AccountID& id) {
  // The id goes into the JSON text unescaped, which holds because a UUID's text has neither quotes
  // nor backslashes. A name or address put in the same way would need escaping.
  return QStringLiteral("{\"accountId\":\"") + QString::fromStdString(id.uuidString()) + QStringLiteral("\"}");
}

// The host of an "ewsUrl" text member of `record`; none when there is no such member or host.
std::optional<std::string> ewsUrlHost(const nlohmann::json& record) {
  // An array, a number or a bare string in the stored JSON counts as a record without a host, not
  // as an error.
  if (!record.is_object()) return std::nullopt;
  const auto member = record.find("ewsUrl");
  if (member == record.end() || !member->is_string()) return std::nullopt;
  const QUrl url(QString::fromStdString(member->get<std::string>()));
  // Only the URL parser's view of the host; its case stays as written.
  const QString host = url.host(QUrl::FullyEncoded);
  // Both tests are needed: a text such as "EWS/service" is a valid relative URL, yet it has no
  // host. Scheme, port and path are dropped from the answer, so two URLs on one server give the
  // same key.
  if (!url.isValid() || host.isEmpty()) return std::nullopt;
  return host.toStdString();
}

// An absent configuration, a failing read and unparsable JSON all come back as nullopt.
// buildSnapshot reaches this outside its own try blocks, so an exception let through here would
// lose the folder lists and counts of all accounts in that snapshot.
std::optional<nlohmann::json> storedConfig(MailStore& store, const AccountID& id, const std::string& key) {
  try {
    auto config = store.loadAccountConfig(id, key);
    if (!config) return std::nullopt;
    return nlohmann::json::parse(config->configJSON);
  } catch (...) {
    return std::nullopt;
  }
}

// The host of the account's Exchange service URL: from the endpoints of its stored Exchange
// configuration ("ews", where account setup writes them), else from a stored autodiscovery record.
std::optional<std::string> ewsHostKeyFromStore(MailStore& store, const AccountID& id) {
  // An "ews" record without endpoints, or with endpoints that yield no host, does not end the
  // search; the autodiscovery record is still looked at.
  if (const auto ews = storedConfig(store, id, "ews"); ews && ews->is_object())
    if (const auto endpoints = ews->find("endpoints"); endpoints != ews->end())
      if (auto host = ewsUrlHost(*endpoints)) return host;
  if (const auto autodiscover = storedConfig(store, id, "autodiscover")) return ewsUrlHost(*autodiscover);
  return std::nullopt;
}

// Whether a work item may have written to the store: false only when its answer says it stored,
// removed and fetched nothing, as a poll of an unchanged folder answers.
bool wroteToStore(const ExecuteWorkResult& result, const SyncWorkItem& item) {
  // Without a summary there is nothing to prove that the store stayed as it was, so the answer
  // errs towards true. A false answer makes runItem keep the cached launch counts, so a wrong
  // false would leave them stale.
  if (isFolderWork(item) || item.refreshFolders || !result.summary) return true;
  const SyncOutcome& o = result.outcome;
  const RefreshSummary& s = *result.summary;
  // One sign of a write is enough. With all outcome counters at 0 but one id in
  // removedProviderMessageIds, the answer is still true.
  return o.hadChanges || o.upserts != 0 || o.removals != 0 || o.listReadyUpserts != 0 || o.hydratedCount != 0 ||
         o.syncTokenReset || s.hadChanges || s.reloadList || !s.messages.empty() ||
         !s.removedProviderMessageIds.empty();
}

}  // namespace

// ---------------------------------------------------------------- construction

SyncCoordinator::SyncCoordinator(AppModel& model, SyncCoordinatorOptions options, QObject* parent)
    : QObject(parent),
      model_(model),
      options_(std::move(options)),
      ownClock_(options_.clock ? nullptr : std::make_unique<QtSyncClock>()),
      clock_(options_.clock ? options_.clock : ownClock_.get()),
      ownQueue_(options_.queue ? nullptr : std::make_unique<OrchestratorExecutionQueue>()),
      queue_(options_.queue ? options_.queue : ownQueue_.get()),
      activity_(*clock_, this) {
  // clock_ and queue_ now point either to objects given in the options, which stay the caller's,
  // or to ownClock_ and ownQueue_. Members are initialised in the order the class declares them,
  // so the owned pointers have to be declared before the raw ones that are read from them.
  unifiedList_ = new MailboxMessageList(model_.corePool(), this);
  unifiedList_->setRowLimit(kListRows);
  // These types travel as signal arguments, for example in workItemStarted and mailboxesChanged.
  // Qt needs them registered at run time to copy them into a queued connection.
  qRegisterMetaType<SyncWorkItem>();
  qRegisterMetaType<AccountID>();
  qRegisterMetaType<MailboxID>();
  // With the option off, nothing here starts a launch run, prepares connections or schedules the
  // deferred roles; a caller has to start the work itself.
  if (options_.syncOnStartup) {
    model_.addStartupHook(AppModel::StartupStage::ready, [this](AppModel&) {
      // Sync runs after start-up has finished; start-up does not wait for it. The providers are
      // there at once (a mail action taken before the window's first frame reaches the server);
      // the launch run waits for that frame, and each account's part of it for the connection
      // prepared meanwhile.
      QTimer::singleShot(0, this, [this] {
        // The order matters: the rebuild also fills mailboxes_ from the store, and
        // prepareLaunchListings looks there for each account's inbox. Run earlier, it would find
        // no folder lists on a first start and prepare nothing.
        after(rebuildProviders(), [this](QFuture<void>) {
          prepareLaunchListings();
          model_.afterFirstFrame(this, [this] {
            // One folder shown (a reload from local storage keeps the selection): its account is
            // refreshed, not every account's launch run.
            if (model_.mailSelection()->selectedMailboxId()) {
              refreshSelectedAccount();
              return;
            }
            after(runLaunchPlan(true), [this](QFuture<void>) { scheduleDeferredRolesSync(); });
          });
        });
      });
      // The hook must return a future, and this one is already finished, so the start-up stage
      // goes on while the timer above is still pending.
      QPromise<void> ready;
      ready.start();
      ready.finish();
      return ready.future();
    });
  }
  // A filter on the application object sees the events of all objects in its thread, which is how
  // eventFilter notices input anywhere in the window. The test covers a coordinator made without
  // an application object.
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  connect(model_.mailSelection(), &MailSelection::selectionChanged, this, [this] {
    // The window shows the model's own first page: the read of the list selected at start waits
    // for its frame, and reads what is selected by then.
    model_.afterFirstFrame(this, [this] {
      if (const auto& id = model_.mailSelection()->selectedMailboxId()) {
        auto* list = messageList(*id);
        // A list that is in place or being read is left alone, so going back and forth between two
        // folders does not read them again each time.
        if (!list->hasList() && !list->busy()) loadMailboxList(*id);
      } else if (const auto& role = model_.mailSelection()->selectedUnifiedMailboxRole()) {
        if (unifiedDisplayedRole_ != role) reloadUnifiedRoleListsFromStore(*role);
      }
    });
    // Not put off until after the first frame: the user's activity and the new selection reach the
    // orchestrator at once, so that the next plan is made for what is selected now.
    notifyMailSelectionChanged();
  });
  connect(model_.accounts(), &AccountState::accountsChanged, this, &SyncCoordinator::forgetRemovedAccounts);
}

// What is held for an account that has gone (its folders, events, calendars and contacts) goes
// with it, not at the next start.
void SyncCoordinator::forgetRemovedAccounts() {
  // Works for all the maps below because they share AccountID as their key; a new per-account map
  // can be cleared with the same predicate.
  const auto gone = [this](const auto& entry) { return !model_.accounts()->contains(entry.first); };
  std::erase_if(mailboxes_, gone);
  std::erase_if(snapshotCache_, gone);
  std::erase_if(calendarEvents_, gone);
  std::erase_if(calendarLists_, gone);
  std::erase_if(contacts_byAccount_, gone);
  // The change waits feed a summary line in the model, so dropping some of them must rebuild that
  // line. The other maps lose their entries without a signal such as mailboxesChanged.
  if (std::erase_if(changeWaits_, gone) > 0) showQueuedChangeWaits();
}

SyncCoordinator::~SyncCoordinator() {
  // Waiting executions and callback waits fail now. Answers that still arrive go to
  // continuations of this object, which end with it.
  QElapsedTimer waited;
  waited.start();
  // Closing comes before both waits: pool threads blocked on the queue are let go by it, and
  // without that the waits would run to their limit.
  queue_->close();
  queue_->waitStopped(kTeardownWait);
  // The callback stored in the model holds its own copy of the orchestrator service, so it has to
  // be taken back before this object goes.
  model_.setReleaseWhenMailWorkSettles({});
  clock_ = ownClock_ ? ownClock_.get() : clock_;
  // Both waits share one budget. With 5000 ms in all and 1800 ms spent on the queue, the pool gets
  // 3200 ms. An overspent budget becomes 0, since a negative value would tell QThreadPool to wait
  // without a limit.
  model_.corePool().waitForDone(int(std::max<qint64>(0, kTeardownWait.count() - waited.elapsed())));
}

// Collects on the calling thread what pool jobs need, so that they work on a copy of the account
// list instead of reading the model. The queue goes along as a plain pointer and stays this
// object's or the caller's; the destructor therefore closes it and waits for it.
SyncEnvironment SyncCoordinator::environment() const {
  SyncEnvironment env;
  env.store = model_.store();
  // An empty path is meaningful further on: rebuildProviders then builds no providers and no
  // orchestrators.
  env.storePath = model_.shell()->databaseStoragePath().toStdString();
  env.accounts = model_.accounts()->accounts();
  env.ensureGmailAccessToken = options_.ensureGmailAccessToken;
  env.ensureGraphAccessToken = options_.ensureGraphAccessToken;
  env.exchangeOnlineAccessToken = options_.exchangeOnlineAccessToken;
  for (const auto& a : env.accounts) env.connectionDebug[a.id] = connectionDebugFor(*model_.logging(), a);
  env.queue = queue_;
  return env;
}

// Returns a copy, so the result can be carried into a pool job and stays usable when the account
// is removed from the model in the meantime.
std::optional<Account> SyncCoordinator::account(const AccountID& id) const {
  for (const auto& a : model_.accounts()->accounts())
    if (a.id == id) return a;
  return std::nullopt;
}

void SyncCoordinator::log(AppLogLevel level, const QString& source, const QString& message,
                          const std::optional<QString>& context) {
  model_.logging()->log(level, source, message, context);
}

// False also for the time between a rebuild and the next ensureMail, when the core library is
// there but mail_ is empty. It tells what is ready now, not what could be made.
bool SyncCoordinator::usesCoreMailSyncOrchestrator() const {
  return TovrinCoreLibrary::isAvailable() && mail_.has_value();
}

// ---------------------------------------------------------------- labels

QString SyncCoordinator::accountLabel(const AccountID& accountId) const {
  // Falls back in steps: the trimmed display name, then the address, then the bare UUID for an
  // account no longer in the model. A display name of blanks counts as none.
  if (auto a = account(accountId)) {
    const auto name = text::trimmed(a->displayName);
    if (!name.empty()) return QString::fromUtf8(name.data(), qsizetype(name.size()));
    return QString::fromStdString(a->emailAddress);
  }
  return QString::fromStdString(accountId.uuidString());
}

// A folder that is not in the held list, for instance before the first folder read, is shown by
// its provider id, so the label does not fail.
QString SyncCoordinator::mailboxLabel(const AccountID& accountId, const MailboxID& mailboxId) const {
  auto it = mailboxes_.find(accountId);
  if (it != mailboxes_.end())
    for (const auto& m : it->second)
      if (m.id == mailboxId) return QString::fromStdString(m.name);
  return QString::fromStdString(mailboxId.providerMailboxId);
}

// The row is begun and ended in one go, as failed and with the reason as its text. It records that
// a change is waiting and does not stand for work under way.
void SyncCoordinator::showQueuedChangeWait(const AccountID& accountId, const MailboxID& mailboxId,
                                           const QString& reason) {
  const Uuid row = activity_.begin(accountId, accountLabel(accountId).toStdString(),
                                   MailSyncActivityKind::processingQueue, mailboxLabel(accountId, mailboxId).toStdString());
  activity_.end(row, true, reason.toStdString());
}

void SyncCoordinator::setQueuedChangeWaits(const AccountID& accountId, QueuedChangeWaits waits) {
  // A pass that answers after its account went holds nothing for it.
  if (!model_.accounts()->contains(accountId)) waits.clear();
  // Names are filled in before the comparison below. Compared without them, a wait reported with
  // an empty name would differ from the same wait already held, and each pass would redraw the
  // summary.
  for (auto& [key, wait] : waits)
    if (wait.folderName.isEmpty()) wait.folderName = mailboxLabel(accountId, wait.mailboxId);
  const auto held = changeWaits_.find(accountId);
  // Reads as: with nothing held, unchanged means the new set is empty too; otherwise it means both
  // sets are equal. Once past this line an empty set implies a held entry, which is why erasing
  // through `held` below is valid.
  if (held == changeWaits_.end() ? waits.empty() : held->second == waits) return;
  if (waits.empty())
    changeWaits_.erase(held);
  else
    changeWaits_[accountId] = std::move(waits);
  showQueuedChangeWaits();
}

// The pointer leads into changeWaits_ and lasts only until that account's waits are set again or
// the account is forgotten. Use it at once, as the two methods below do, and do not store it.
const QueuedChangeWait* SyncCoordinator::queuedChangeWait(const MailboxID& mailboxId) const {
  const auto account = changeWaits_.find(mailboxId.accountId);
  if (account == changeWaits_.end()) return nullptr;
  const auto wait = account->second.find(mailboxId.storageKey());
  return wait == account->second.end() ? nullptr : &wait->second;
}

QString SyncCoordinator::queuedChangeWaitLine(const MailboxID& mailboxId) const {
  const auto* wait = queuedChangeWait(mailboxId);
  // The qualified name is needed: inside the class the member function of the same name hides the
  // free one.
  return wait ? tovrin_app::queuedChangeWaitLine(*wait) : QString();
}

QString SyncCoordinator::queuedChangeWaitReason(const MailboxID& mailboxId) const {
  const auto* wait = queuedChangeWait(mailboxId);
  return wait ? wait->reason : QString();
}

// Rebuilds the line from the waits of all accounts, since the model holds a single message. It
// also runs with an empty collection after the last wait has gone, so the message is set anew then
// too.
void SyncCoordinator::showQueuedChangeWaits() {
  std::vector<QueuedChangeWait> all;
  for (const auto& [account, waits] : changeWaits_)
    for (const auto& [key, wait] : waits) all.push_back(wait);
  model_.activity()->setMailChangeWaitMessage(queuedChangeWaitsSummary(all));
  emit queuedChangeWaitsChanged();
}

void SyncCoordinator::noteCredentialProblem(const AccountID& accountId, const QString& message, bool signInNeeded) {
  // A problem that is back must be allowed on the banner again, so its text leaves the set that
  // showRunFailure checks.
  clearedCredentialProblems_.erase(message);
  auto& shown = credentialProblems_[accountId];
  // Told once per text, not once per item: five items failing in a row with the same locked
  // keyring emit one signal. A different text for the same account is emitted again.
  if (shown == message) return;
  shown = message;
  emit accountCredentialProblem(accountId, message, signInNeeded);
}

void SyncCoordinator::noteCredentialProblemCleared(const AccountID& accountId) {
  const auto shown = credentialProblems_.find(accountId);
  if (shown == credentialProblems_.end()) return;
  // Kept by its exact text, because a run that is still going may end with this same text as its
  // failure. It has to be copied before the erase, which ends the entry that `shown` points to.
  clearedCredentialProblems_.insert(shown->second);
  credentialProblems_.erase(shown);
  emit accountCredentialProblemCleared(accountId);
}

// The match works because runItem hands the same string to lastFailure and to
// noteCredentialProblem. Wording the two differently would let a problem that has cleared come
// back to the banner.
void SyncCoordinator::showRunFailure(const std::optional<QString>& failure) {
  if (!failure) return;
  // A run that ended after another one saw its sign-in problem clear (the keyring came back)
  // does not put that problem back on the banner.
  if (clearedCredentialProblems_.count(*failure)) return;
  model_.logging()->setLastErrorMessage(*failure);
}

// Gives texts of the form "Work: the described error". The account label in front also keeps the
// texts of differently named accounts apart in clearedCredentialProblems_.
QString SyncCoordinator::mailSyncAccountErrorMessage(const AccountID& accountId, std::exception_ptr error) const {
  return accountLabel(accountId) + QStringLiteral(": ") +
         QString::fromStdString(ProviderError::translated(error).userFacingDescription());
}

// ---------------------------------------------------------------- title bar

// The title-bar line is the model's; sync only counts its work there.
void SyncCoordinator::beginTitleBarActivity(MailTitleBarActivityKind kind) {
  // Begins and ends are counted, so a path that returns early after a begin owes the matching end.
  // runUserRefresh pays it when its plan fails.
  model_.activity()->beginMailTitleBarActivity(kind);
}

void SyncCoordinator::endTitleBarActivity(MailTitleBarActivityKind kind) { model_.activity()->endMailTitleBarActivity(kind); }

// ---------------------------------------------------------------- providers

QFuture<void> SyncCoordinator::rebuildProviders() {
  // Drops the orchestrators at once, builds their successors and reads folder lists on the pool,
  // then puts them in place if no newer rebuild has begun. Calls may overlap: with 4 and 5 under
  // way, the answer of 4 resolves its own future and leaves the members to 5.
  auto promise = startedPromise<void>();
  // Raised before anything is dropped, so an orchestrator that ensureMail is making at this moment
  // is recognised as stale when it arrives.
  const quint64 generation = ++providerGeneration_;
  // This lifts the stop set by stopAccountWork for accounts the model still has. An account taken
  // out of the model beforehand stays stopped.
  for (const auto& a : model_.accounts()->accounts()) stoppedAccounts_.erase(a.id);
  // The mail orchestrator is made again on next use, with bridges for the current accounts.
  mail_.reset();
  // The callback in the model would otherwise keep a copy of the service dropped above.
  model_.setReleaseWhenMailWorkSettles({});
  calendar_.reset();
  contacts_.reset();
  // The entries are emptied but their keys stay, so snapshotAccounts still names these accounts
  // while the next snapshot reads their folders again.
  for (auto& [id, cache] : snapshotCache_) cache = AccountCache{};
  struct Built {
    std::map<AccountID, std::shared_ptr<CoreSyncProvider>> providers;
    std::optional<CoreCalendarSyncOrchestratorService> calendar;
    std::optional<CoreContactSyncOrchestratorService> contacts;
    std::map<AccountID, std::vector<Mailbox>> mailboxes;
  };
  // Taken here and not inside the job, because it reads the model's account list and logging
  // settings.
  auto env = environment();
  QThreadPool* pool = &model_.corePool();
  after(model_.runOnCore([env, pool] {
          Built built;
          // The empty result is still put in place below, so the providers of an earlier
          // generation do not outlive a core or a storage path that has gone.
          if (!TovrinCoreLibrary::isAvailable() || env.storePath.empty()) return built;
          auto bridges = buildSecretsBridges(env);
          for (const auto& a : env.accounts) {
            try {
              built.providers[a.id] = std::make_shared<CoreSyncProvider>(a, env.storePath, bridges[a.id], *pool);
            } catch (...) {
              // No sync provider for this account until the next rebuild.
            }
            // Separate from the provider's try: an account whose provider could not be made still
            // gets its stored folders into the sidebar.
            try {
              built.mailboxes[a.id] = env.store->listMailboxes(a.id);
            } catch (...) {
            }
          }
          // A throw leaves the optional empty and costs that one service; the mail providers built
          // above are kept.
          try {
            built.calendar = makeCalendarOrchestrator(env, *pool);
          } catch (...) {
          }
          try {
            built.contacts = makeContactOrchestrator(env, *pool);
          } catch (...) {
          }
          return built;
        }),
        [this, promise, generation](QFuture<Built> done) {
          // Callers waiting in afterProviders are not woken by this early return. They wait for
          // the newest generation, whose own answer calls them.
          if (generation != providerGeneration_) return finishVoid(promise);  // a later rebuild puts its own in place
          // No result means the job itself threw. The providers from before then stay in
          // syncProviders_, while the calendar and contacts services remain dropped.
          if (done.resultCount() > 0) {
            Built built = done.result();
            syncProviders_ = std::move(built.providers);
            for (auto& [id, provider] : syncProviders_)
              if (provider) {
                // Attached after the hand-over, on this side, because the handlers are bound to
                // this object and the pool job knows nothing of it.
                provider->setMovedMessagesHandler(movedMessagesHandler());
                provider->setFoldersChangedHandler(foldersChangedHandler());
              }
            calendar_ = std::move(built.calendar);
            contacts_ = std::move(built.contacts);
            // Fills in only accounts that have no list yet; one already held may be newer than
            // what the job read. Accounts removed during the build are passed over.
            for (auto& [id, list] : built.mailboxes)
              if (!mailboxes_.count(id) && model_.accounts()->contains(id)) replaceMailboxesInPlace(id, std::move(list));
            emit providersRebuilt();
          }
          // Set after a failed build as well. Otherwise everything queued in afterProviders would
          // wait until some later rebuild.
          providersInPlace_ = generation;
          // The queue is emptied before its callbacks run, since a callback may start another
          // rebuild and queue itself again, which would change the vector during the loop.
          auto waiters = std::exchange(providerWaiters_, {});
          for (auto& w : waiters) w();
          finishVoid(promise);
        });
  return promise->future();
}

// Without a rebuild under way `next` runs inside this call, so a caller must not count on it being
// delayed. Otherwise it runs once the newest rebuild is in place, whether that brought providers
// or not.
void SyncCoordinator::afterProviders(std::function<void()> next) {
  if (providersInPlace_ == providerGeneration_) return next();
  providerWaiters_.push_back(std::move(next));
}

CoreSyncProvider::MovedMessagesHandler SyncCoordinator::movedMessagesHandler() {
  // Called on a pool thread: the lists change on the GUI thread, before the pass's own answer.
  QPointer<SyncCoordinator> self(this);
  // The lambda sent on takes its own copy of the changes, because the reference is good only while
  // the provider's call lasts. The pointer is tested when the lambda runs on the GUI thread, so
  // this object cannot go between the test and the use.
  return [self](const std::vector<MovedMessageIdentity>& changes) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        handover::Sent([self, changes] { if (self) self->followMovedMessages(changes); }), Qt::QueuedConnection);
  };
}

CoreSyncProvider::FoldersChangedHandler SyncCoordinator::foldersChangedHandler() {
  // A folder made or renamed here took the server's id: the sidebar reads the list again, so the
  // folder shows once and later actions name the id the server knows.
  QPointer<SyncCoordinator> self(this);
  return [self](const AccountID& accountId) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        handover::Sent([self, accountId] {
          if (self) self->reloadMailboxesFromStore(accountId);
        }),
        Qt::QueuedConnection);
  };
}

// `done` is called after a failed read too, with the old list still shown; applyResult relies on
// that to finish its item. It may be empty, as when foldersChangedHandler calls.
void SyncCoordinator::reloadMailboxesFromStore(const AccountID& accountId, std::function<void()> done) {
  auto store = model_.store();
  after(model_.runOnCore([store, accountId] { return store->listMailboxes(accountId); }),
        [this, accountId, done = std::move(done)](QFuture<std::vector<Mailbox>> read) {
          // An account removed while the store was read gets no folders back.
          if (!failureOf(read) && read.resultCount() > 0 && model_.accounts()->contains(accountId))
            replaceMailboxesInPlace(accountId, read.result());
          if (done) done();
        });
}

void SyncCoordinator::followMovedMessages(const std::vector<MovedMessageIdentity>& changes) {
  // Keyed by the old id for the lookups below. If one old id is named twice, the later change
  // wins.
  std::unordered_map<MessageID, MessageID> renamed;
  for (const auto& c : changes) renamed[c.previousId] = c.currentId;
  // The ids are gathered first, so that no list is committed while the model's folder map is still
  // being walked.
  std::vector<MailboxID> ids;
  for (const auto& [accountId, folders] : model_.mailboxesByAccount())
    for (const auto& folder : folders) ids.push_back(folder.id);
  // Groups the commits of all touched folders. The loop has no way out other than its end, so the
  // matching end call is always reached.
  model_.beginBulkListCommit();
  for (const auto& id : ids) {
    // A folder without a list in the model, or whose rows include none of the moved messages, is
    // left out, which spares it a commit that would change nothing.
    const auto shown = model_.messagesInMailbox(id);
    if (!shown || std::none_of(shown->begin(), shown->end(), [&](const Message& m) { return renamed.contains(m.id); }))
      continue;
    // All ids now in the list, needed before the walk because the row with the new id may come
    // after the old one. With A moved to C, a list of A, B, C becomes B, C, while A, B becomes C,
    // B.
    std::unordered_set<MessageID> present;
    for (const auto& m : *shown) present.insert(m.id);
    std::vector<Message> list;
    list.reserve(shown->size());
    for (const auto& m : *shown) {
      const auto to = renamed.find(m.id);
      if (to == renamed.end()) {
        list.push_back(m);
        continue;
      }
      // A sync may already have listed the message under its new id: one row stays.
      if (present.contains(to->second)) continue;
      // The row keeps its place and its other fields. Both the id and the provider's id are
      // changed, since leaving one behind would make the row name two different messages.
      Message row = m;
      row.id = to->second;
      row.providerMessageId = to->second.providerMessageId;
      list.push_back(std::move(row));
    }
    model_.commitMailboxMessageList(id, std::move(list), nullptr);
  }
  model_.endBulkListCommit();
  // Sent after the lists are committed, so a receiver that looks up the new id finds its row
  // there.
  for (const auto& c : changes) emit model_.messageIdentityChanged(c.previousId, c.currentId);
}

// Bars new work for the account and answers once its running items have ended; running items are
// not broken off. The stop lasts until rebuildProviders finds the account in the model.
QFuture<void> SyncCoordinator::stopAccountWork(const AccountID& accountId) {
  auto promise = startedPromise<void>();
  stoppedAccounts_.insert(accountId);
  // Body downloads that have not started are dropped here, as they are not part of the in-flight
  // count that the future waits for.
  hydrationWaiting_.erase(std::remove_if(hydrationWaiting_.begin(), hydrationWaiting_.end(),
                                         [&](const auto& w) { return w.first == accountId; }),
                          hydrationWaiting_.end());
  // With nothing running the future is finished on return. With two items running, it is the
  // second endAccountWork that finishes it.
  if (inFlight_[accountId] == 0) {
    finishVoid(promise);
  } else {
    stopWaiters_[accountId].push_back(promise);
  }
  return promise->future();
}

void SyncCoordinator::endAccountWork(const AccountID& accountId) {
  auto& count = inFlight_[accountId];
  // The test keeps an end without a begin from taking the count below zero.
  if (count > 0) --count;
  if (count > 0) return;
  // Taken out and erased before they are finished, because finishing a promise can set off
  // continuations that call stopAccountWork for the same account again.
  auto waiters = std::move(stopWaiters_[accountId]);
  stopWaiters_.erase(accountId);
  for (auto& w : waiters) finishVoid(w);
}

QFuture<void> SyncCoordinator::syncAccountNow(const AccountID& accountId) {
  auto promise = startedPromise<void>();
  // The person asks for the mail: a sign-in the server declined is tried again, and so is a
  // server that did not answer, without waiting out its pause.
  LoginRefusals::retryNow(accountId);
  // The mark makes the next connection try count as asked for by the person. step uses it up, and
  // noteReach removes it once a try has been made.
  askedFor_.insert(accountId);
  // The rebuild comes first because a newly added account has neither a provider nor a folder list
  // before it, and the launch plan would pass it by.
  after(rebuildProviders(), [this, promise, accountId](QFuture<void>) {
    after(runLaunchPlan(true), [this, promise, accountId](QFuture<void>) {
      scheduleDeferredRolesSync();
      model_.accounts()->setSelectedAccountId(accountId);
      // A unified folder on screen stays there, now with the new account's part of it.
      if (const auto role = model_.mailSelection()->selectedUnifiedMailboxRole()) {
        // The future waits for the unified list to be read, so the caller finds the new account's
        // messages in it.
        after(reloadUnifiedRoleListsFromStore(*role), [promise](QFuture<void>) { finishVoid(promise); });
        return;
      }
      const auto& list = mailboxes(accountId);
      auto inbox = std::find_if(list.begin(), list.end(), [](const Mailbox& m) { return m.role == MailboxRole::inbox; });
      if (inbox == list.end()) {
        // An account without an inbox shows no folder rather than leaving another account's folder
        // selected under its name.
        model_.mailSelection()->clearSelectedMailbox();
        return finishVoid(promise);
      }
      // Copied out of the list: selecting a folder sends signals, and a receiver that replaces the
      // folder list would leave `inbox` dangling.
      const MailboxID id = inbox->id;
      model_.mailSelection()->selectMailbox(id);
      auto* shown = messageList(id);
      // The list may already be held from earlier, and then nothing needs to be read before
      // answering.
      if (shown->hasList()) return finishVoid(promise);
      after(loadMailboxList(id), [promise](QFuture<void>) { finishVoid(promise); });
    });
  });
  return promise->future();
}

// ---------------------------------------------------------------- ensure and configure

void SyncCoordinator::ensureMail(std::function<void()> next) {
  // `next` runs at once when the orchestrator is there. Otherwise it waits, and it is also called
  // when the making fails, so a caller has to test mail_ before using it.
  if (mail_) return next();
  mailWaiters_.push_back(std::move(next));
  // One job serves all callers that come while it runs; a second orchestrator for the same
  // generation would only be thrown away.
  if (makingMail_) return;
  makingMail_ = true;
  const quint64 generation = providerGeneration_;
  auto env = environment();
  QThreadPool* pool = &model_.corePool();
  after(model_.runOnCore([env, pool] { return makeMailOrchestrator(env, *pool); }),
        [this, generation](QFuture<std::optional<CoreMailSyncOrchestratorService>> made) {
          makingMail_ = false;
          // A rebuild in between made this one stale: its bridges miss the new accounts.
          if (generation == providerGeneration_ && made.resultCount() > 0 && !failureOf(made)) {
            mail_ = made.result();
            // The lambda holds a copy of the service instead of this object, so the model can call
            // it without reaching into the coordinator.
            model_.setReleaseWhenMailWorkSettles([mail = *mail_] { mail.closeIdleStoresBlocking(); });
          }
          // Moved out first, because a waiter may call ensureMail again and add to the member
          // vector.
          auto waiters = std::move(mailWaiters_);
          mailWaiters_.clear();
          // A stale result sends the waiters round again: the first starts a new job and the rest
          // queue behind it. A failure within the same generation is not repeated; the waiters
          // then run without an orchestrator.
          if (!mail_ && generation != providerGeneration_ && !waiters.empty()) {
            for (auto& w : waiters) ensureMail(std::move(w));
            return;
          }
          for (auto& w : waiters) w();
        });
}

void SyncCoordinator::invalidateSnapshot(const AccountID& accountId) {
  // Tells a buildSnapshot that is reading right now not to keep its result, which may date from
  // before the change. Erasing the entry alone would not prevent that, as the late answer would
  // put it back.
  ++snapshotEpoch_;
  // The next snapshot reads the account again; one removed meanwhile is not held again.
  snapshotCache_.erase(accountId);
}

std::vector<AccountID> SyncCoordinator::snapshotAccounts() const {
  std::vector<AccountID> ids;
  for (const auto& [id, cache] : snapshotCache_) ids.push_back(id);
  return ids;
}

// Drops the count and token flag of one folder and keeps the account's folder list. The next
// snapshot then reads this folder alone instead of the whole account.
void SyncCoordinator::invalidateSnapshot(const MailboxID& mailboxId) {
  ++snapshotEpoch_;
  auto it = snapshotCache_.find(mailboxId.accountId);
  if (it != snapshotCache_.end()) it->second.launch.erase(mailboxId);
}

// Builds the picture of accounts, folders and selection that the orchestrator plans from. Cached
// parts are reused and gaps are read on the pool, so `done` is called later even when nothing has
// to be read.
void SyncCoordinator::buildSnapshot(std::function<void(OrchestratorConfigureSnapshot)> done) {
  const auto accounts = model_.accounts()->accounts();
  // What the cache lacks is read on the pool: folder lists of accounts, then per-folder counts.
  struct Need {
    AccountID id;
    bool folders;
    std::vector<Mailbox> mailboxes;  // when folders are cached
  };
  std::vector<Need> needs;
  std::map<AccountID, AccountCache> cached;
  for (const auto& a : accounts) {
    // Creates an empty entry for an account not seen before; its folders are not valid yet, so
    // they are read below.
    auto& cache = snapshotCache_[a.id];
    needs.push_back(Need{a.id, !cache.foldersValid, cache.mailboxes});
    cached[a.id] = cache;
  }
  // Noted before the job starts. Any invalidation after this point makes the numbers differ when
  // the answer arrives.
  const quint64 epoch = snapshotEpoch_;
  auto store = model_.store();
  after(model_.runOnCore([store, needs, cached]() mutable {
          for (const auto& need : needs) {
            auto& cache = cached[need.id];
            if (need.folders) {
              // Reading the folders anew also discards the launch numbers, so counts of folders
              // that no longer exist do not linger.
              cache = AccountCache{};
              try {
                cache.mailboxes = store->listMailboxes(need.id);
              } catch (...) {
                cache.mailboxes.clear();  // this account adds no folder
              }
              cache.ewsHostKey = ewsHostKeyFromStore(*store, need.id);
              cache.foldersValid = true;
            }
            for (const auto& m : cache.mailboxes) {
              // With 40 folders of which one was invalidated, the job makes one count and one
              // token read instead of 40 of each.
              if (cache.launch.count(m.id)) continue;
              OrchestratorConfigureSnapshot::MailboxLaunchSnapshot launch;
              launch.mailboxId = m.id;
              try {
                launch.localMessageCount = store->messageCounts(m.id, std::nullopt).total;
              } catch (...) {
                // A folder whose count cannot be read is reported as empty instead of failing the
                // snapshot for all the others.
                launch.localMessageCount = 0;
              }
              try {
                auto token = store->loadSyncToken(m.id);
                // A stored but empty token counts as no token.
                launch.hasSyncToken = token && !token->empty();
              } catch (...) {
                launch.hasSyncToken = false;
              }
              cache.launch[m.id] = launch;
            }
          }
          return cached;
        }),
        [this, accounts, epoch, done = std::move(done)](QFuture<std::map<AccountID, AccountCache>> read) {
          std::map<AccountID, AccountCache> fresh;
          // If the job failed, the snapshot still goes out with its accounts, but without folders.
          if (read.resultCount() > 0) fresh = read.result();
          // Kept only when nothing was invalidated while the worker read.
          if (epoch == snapshotEpoch_)
            for (auto& [id, cache] : fresh)
              if (model_.accounts()->contains(id)) snapshotCache_[id] = cache;
          OrchestratorConfigureSnapshot snapshot;
          const Instant now = clock_->now();
          for (const auto& a : accounts) {
            const auto& cache = fresh[a.id];
            for (const auto& m : cache.mailboxes) {
              snapshot.mailboxes.push_back(m);
              auto launch = cache.launch.find(m.id);
              if (launch != cache.launch.end()) snapshot.mailboxLaunchSnapshots.push_back(launch->second);
            }
          }
          // Goes by the accounts the model has now. One added during the read has no entry in
          // `fresh` and is listed without folders or a host key until the next snapshot.
          for (const auto& a : model_.accounts()->accounts()) {
            OrchestratorConfigureSnapshot::AccountSnapshot s;
            s.accountId = a.id;
            s.providerType = a.providerType;
            // Without the callback in the options every account takes part in the unified folders.
            s.includedInUnified =
                options_.isAccountIncludedInUnifiedFolders ? options_.isAccountIncludedInUnifiedFolders(a.id, now) : true;
            auto cache = fresh.find(a.id);
            if (cache != fresh.end()) s.ewsHostKey = cache->second.ewsHostKey;
            snapshot.accounts.push_back(std::move(s));
          }
          if (options_.streamingCapableAccountIds) snapshot.streamingCapableAccountIds = options_.streamingCapableAccountIds();
          if (options_.streamingActiveAccountIds) snapshot.streamingActiveAccountIds = options_.streamingActiveAccountIds();
          // Power profile and selection are read at the end, not when the snapshot was asked for,
          // so a change of folder during the store read is already in it.
          snapshot.powerProfile = power_;
          snapshot.unifiedRole = model_.mailSelection()->selectedUnifiedMailboxRole();
          snapshot.selectedAccountId = model_.accounts()->selectedAccountId();
          snapshot.selectedMailboxId = model_.mailSelection()->selectedMailboxId();
          done(std::move(snapshot));
        });
}

// Makes sure there is an orchestrator and gives it a fresh snapshot. `next` runs on every path,
// including no orchestrator and a failed configure, so callers test mail_ themselves.
void SyncCoordinator::reconfigure(std::function<void()> next) {
  ensureMail([this, next = std::move(next)]() mutable {
    if (!mail_) return next();
    buildSnapshot([this, next = std::move(next)](OrchestratorConfigureSnapshot snapshot) mutable {
      // Tested a second time because a rebuild may have dropped the orchestrator while the store
      // was read.
      if (!mail_) return next();
      // Counts the configurations actually sent; notifyMailSelectionChanged compares it to see
      // whether its own request led to one.
      ++mailReconfigurations_;
      after(mail_->configure(snapshot), [this, next = std::move(next)](QFuture<void> done) mutable {
        // A failed configure is logged and does not stop the caller, which goes on to plan.
        if (auto error = failureOf(done))
          log(AppLogLevel::warning, kOrchestratorSource, QStringLiteral("Orchestrator configure failed: ") + describe(error));
        next();
      });
    });
  });
}

// Asks for the OAuth accounts' access tokens on a pool thread before the plan is made. With no
// Gmail or Graph account `next` runs at once, inside this call.
void SyncCoordinator::prewarm(std::function<void()> next) {
  std::vector<Account> oauth;
  for (const auto& a : model_.accounts()->accounts())
    if (a.providerType == ProviderType::microsoftGraph || a.providerType == ProviderType::gmail) oauth.push_back(a);
  if (oauth.empty()) return next();
  auto gmail = options_.ensureGmailAccessToken;
  auto graph = options_.ensureGraphAccessToken;
  after(model_.runOnCore([oauth, gmail, graph] {
          // One account after the other; a failure only means the core asks again later.
          for (const auto& a : oauth) {
            // The try stands inside the loop, so an account whose token cannot be had does not
            // keep the next one from being asked. Either callback may be unset and is then
            // skipped.
            try {
              if (a.providerType == ProviderType::gmail && gmail) gmail(a.id);
              if (a.providerType == ProviderType::microsoftGraph && graph) graph(a.id);
            } catch (...) {
            }
          }
        }),
        [next = std::move(next)](QFuture<void>) { next(); });
}

// `feature` is the start of a sentence, as in "Folder refresh requires ...". The text goes both to
// the last error, which is shown, and to the log.
void SyncCoordinator::reportOrchestratorUnavailable(const QString& feature) {
  const QString message = feature + QStringLiteral(" requires the Tovrin Mail core backend, which is not available.");
  model_.logging()->setLastErrorMessage(message);
  log(AppLogLevel::error, kOrchestratorSource, message);
}

QFuture<void> SyncCoordinator::reconfigureMailOrchestrator() {
  auto promise = startedPromise<void>();
  reconfigure([promise] { finishVoid(promise); });
  return promise->future();
}

QFuture<void> SyncCoordinator::setPowerProfile(MailSyncPowerProfile profile) {
  // Stored before the reconfigure, because buildSnapshot takes the profile from this member. It
  // holds for later delay questions even when there is no orchestrator now.
  power_ = profile;
  auto promise = startedPromise<void>();
  reconfigure([promise] { finishVoid(promise); });
  return promise->future();
}

// ---------------------------------------------------------------- driver

QFuture<void> SyncCoordinator::runLaunchPlan(bool deferNonInbox) {
  auto promise = startedPromise<void>();
  // Taken before any work; comparing it at the end tells whether something was stored since, so an
  // uneventful run does not read the list on screen again.
  const quint64 writesBefore = storeWrites_;
  reconfigure([this, promise, deferNonInbox, writesBefore] {
    if (!mail_) return finishVoid(promise);
    prewarm([this, promise, deferNonInbox, writesBefore] {
      if (!mail_) return finishVoid(promise);
      after(mail_->planLaunchSync(deferNonInbox), [this, promise, deferNonInbox, writesBefore](QFuture<SyncTickResult> plan) {
        // The failure goes to the log and the future finishes normally, so syncAccountNow carries
        // on to show the account's inbox.
        if (auto error = failureOf(plan)) {
          log(AppLogLevel::error, kOrchestratorSource, QStringLiteral("Launch sync failed: ") + describe(error));
          return finishVoid(promise);
        }
        // Used when the first plan had no message work. Its reconfigure passes on the folders the
        // first phase has just found, without which the message plan would not know them.
        auto replan = [this, deferNonInbox]() -> QFuture<SyncTickResult> {
          auto p = startedPromise<SyncTickResult>();
          reconfigure([this, p, deferNonInbox] {
            if (!mail_) return finishWith(p, SyncTickResult{});
            after(mail_->planLaunchMessageSync(deferNonInbox), [p](QFuture<SyncTickResult> again) {
              if (auto error = failureOf(again)) {
                // The error travels in the future; executePhased treats it like a plan without
                // messages and still finishes the run.
                p->setException(error);
                p->finish();
                return;
              }
              auto result = again.result();
              // The folder phase is over, so folder items in the second plan are taken out and
              // folders are not refreshed twice.
              result.work = orchestratorMessageWork(result.work);
              finishWith(p, std::move(result));
            });
          });
          return p->future();
        };
        executePhased(plan.result().work, replan, MailTitleBarActivityKind::unifiedMailboxSync,
                      [this, promise, writesBefore] {
                        // After a launch run only a unified list is read again here. With any
                        // other selection the future finishes at once.
                        if (!model_.mailSelection()->selectedUnifiedMailboxRole()) return finishVoid(promise);
                        reloadSelectedListsAfterRun(writesBefore, [promise] { finishVoid(promise); });
                      });
      });
    });
  });
  return promise->future();
}

struct SyncCoordinator::Preparation {
  // Set when startPreparations hands the job to the pool. step holds items back only while this is
  // true, so an entry still in the queue delays no run.
  bool connecting = false;  // on a pool thread now; one still waiting for a thread holds nothing
  bool asked = false;       // for the person's refresh
  // Called once the connection is ready or failed; with the failure when the server was not
  // reached.
  std::vector<std::function<void(std::exception_ptr)>> waiters;
};

// False for an account without an entry and also for one still waiting for a free thread.
bool SyncCoordinator::connecting(const AccountID& accountId) const {
  const auto it = preparing_.find(accountId);
  return it != preparing_.end() && it->second->connecting;
}

void SyncCoordinator::prepareLaunchListings() {
  // With one folder selected its account's refresh comes instead of the launch run.
  if (model_.mailSelection()->selectedMailboxId()) return;
  const Instant now = clock_->now();
  for (const auto& a : model_.accounts()->accounts()) {
    // Accounts kept out of the unified folders get no connection in advance.
    if (options_.isAccountIncludedInUnifiedFolders && !options_.isAccountIncludedInUnifiedFolders(a.id, now)) continue;
    prepare(a);
  }
  startPreparations();
}

void SyncCoordinator::noteReach(const AccountID& accountId, const std::exception_ptr& error) {
  askedFor_.erase(accountId);  // the person's ask is answered by the try made
  // Only a timeout marks the server as not reached. Any other error, a refused password included,
  // takes the mark away, because the server did answer. Without an error the mark goes too.
  if (error && ProviderError::translated(error).errorCase() == ProviderError::Case::networkTimeout)
    unreached_.insert(accountId);
  else
    unreached_.erase(accountId);
}

// Queues a connection for the account; startPreparations must follow to start it. At most one
// entry per account exists, so a second call changes nothing while the first is waiting or
// running.
void SyncCoordinator::prepare(const Account& a, bool asked, std::optional<MailboxID> folder) {
  // Only IMAP keeps a connection ready; the others have nothing to prepare.
  if (a.providerType != ProviderType::imapSmtp || stoppedAccounts_.count(a.id) || preparing_.count(a.id)) return;
  // Without a named folder the inbox is taken from the held folder list. If no list is held yet,
  // or it has no inbox, nothing is prepared.
  if (!folder) {
    const auto it = mailboxes_.find(a.id);
    if (it == mailboxes_.end()) return;
    const auto inbox =
        std::find_if(it->second.begin(), it->second.end(), [](const Mailbox& m) { return m.role == MailboxRole::inbox; });
    if (inbox == it->second.end()) return;
    folder = inbox->id;
  }
  // Entered already while queued, which is what makes the test at the top refuse a second
  // preparation.
  preparing_[a.id] = std::make_shared<Preparation>();
  preparing_[a.id]->asked = asked;
  preparationsWaiting_.emplace_back(a, *folder);
}

void SyncCoordinator::startPreparations() {
  // The window's first frame takes the GUI thread for a while: the connection, its login and the
  // inbox's SELECT (the server's look at a new folder) are made meanwhile on the pool, an account
  // a job, and the launch run's listing takes that connection. A refused login counts as the
  // run's would.
  const int share = std::max(1, model_.corePool().maxThreadCount() / 2);
  while (preparationsRunning_ < share && !preparationsWaiting_.empty()) {
    // A copy, because pop_front destroys the queue's element.
    auto [a, inbox] = preparationsWaiting_.front();
    preparationsWaiting_.pop_front();
    ++preparationsRunning_;
    preparing_[a.id]->connecting = true;
    const bool asked = preparing_[a.id]->asked;
    // At most one of the two is set; both empty means the connection was made, was not tried, or
    // failed in a way left to the run.
    struct Outcome {
      std::exception_ptr refused;      // told to the person
      std::exception_ptr unreachable;  // the server was not reached
    };
    after(model_.runOnCore([env = environment(), a = a, inbox = inbox, asked]() -> Outcome {
            std::uint64_t since = 0;
            try {
              // The run reports a missing or refused password; nothing is sent for it here.
              if (mailSyncCredentialIssue(a, *env.store)) return {};
              // Read before the login is tried, so that noteFailure is told which generation of
              // the sign-in this attempt belongs to.
              since = LoginRefusals::generation(a.id);
              SyncEnvironment one = env;
              // The environment is cut down to this one account, so bridges are not built for all
              // the others in each job.
              one.accounts = {a};
              CoreMailProvider(a, buildSecretsBridges(one)[a.id]).prepareListing(inbox, asked);
            } catch (...) {
              const auto error = std::current_exception();
              // Asked first, since a refusal has to reach the person and must not be filed as an
              // unreachable server.
              if (LoginRefusals::noteFailure(a.id, error, since)) return {error, nullptr};
              // A server not reached is the run's failure too: trying it again at once, on the
              // one queue every account's work goes through, would hold them all for as long.
              if (ProviderError::translated(error).errorCase() == ProviderError::Case::networkTimeout)
                return {nullptr, error};
              // Any other failure is met again, and reported, by the run.
            }
            return {};
          }),
          [this, id = a.id](QFuture<Outcome> done) {
            --preparationsRunning_;
            const Outcome outcome = done.resultCount() > 0 ? done.result() : Outcome{};
            if (outcome.refused) {
              const QString message = mailSyncAccountErrorMessage(id, outcome.refused);
              log(AppLogLevel::error, kOrchestratorSource, message, accountContext(id));
              noteCredentialProblem(id, message, true);
            }
            noteReach(id, outcome.unreachable);
            if (const auto it = preparing_.find(id); it != preparing_.end()) {
              // The waiters are taken out and the entry erased before they are called: a waiter
              // steps its run, which asks connecting() for this account and has to get false.
              const auto waiters = std::move(it->second->waiters);
              preparing_.erase(it);
              for (const auto& w : waiters) w(outcome.unreachable);
            }
            // A slot has come free, so the next queued account gets its turn.
            startPreparations();
          });
  }
}

void SyncCoordinator::scheduleDeferredRolesSync() {
  // If no account takes part in the unified folders there is nothing to sync by role, and no timer
  // is set.
  bool anyIncluded = false;
  const Instant now = clock_->now();
  for (const auto& a : model_.accounts()->accounts())
    if (!options_.isAccountIncludedInUnifiedFolders || options_.isAccountIncludedInUnifiedFolders(a.id, now))
      anyIncluded = true;
  if (!anyIncluded) return;
  std::vector<MailboxRole> roles;
  const auto selected = model_.mailSelection()->selectedUnifiedMailboxRole();
  for (auto role : unifiedSidebarRoles) {
    // The inbox belongs to the launch run and the outbox is a local folder, so neither is put off
    // to this later run.
    if (role == MailboxRole::inbox || role == MailboxRole::outbox) continue;
    if (selected && *selected == role) continue;
    roles.push_back(role);
  }
  if (roles.empty()) return;
  // Two things can be left over from an earlier call. A timer already set is cancelled here; a
  // delay still being asked for is stopped by the generation raised below.
  if (deferredTask_) clock_->cancel(*deferredTask_);
  deferredTask_.reset();
  const quint64 generation = ++deferredGeneration_;
  after(deferredRolesDelaySecs(), [this, generation, roles](QFuture<std::uint64_t> delay) {
    if (generation != deferredGeneration_) return;  // a newer scheduling replaced this one
    // The fallback applies when the delay could not be had, so the deferred sync is still run at
    // some point.
    const std::uint64_t secs = delay.resultCount() > 0 ? delay.result() : kFallbackDeferredSecs;
    deferredTask_ = clock_->schedule(std::chrono::seconds(secs), this, [this, generation, roles] {
      if (generation != deferredGeneration_) return;
      // Cleared before the run, because the timer has been used up and a later scheduling must not
      // cancel it.
      deferredTask_.reset();
      runDeferredRolesSync(roles);
    });
  });
}

QFuture<std::uint64_t> SyncCoordinator::deferredRolesDelaySecs() {
  auto promise = startedPromise<std::uint64_t>();
  ensureMail([this, promise] {
    if (!mail_) return finishWith(promise, kFallbackDeferredSecs);
    // A fixed answer of the core, still asked off the GUI thread.
    after(model_.runOnCore([service = *mail_, power = power_] { return service.deferredRolesDelaySecs(power); }),
          [promise](QFuture<std::uint64_t> secs) {
            // A throwing call leaves no result and gives the same fallback as having no
            // orchestrator, so this future always has a value.
            finishWith(promise, secs.resultCount() > 0 ? secs.result() : kFallbackDeferredSecs);
          });
  });
  return promise->future();
}

// Works like deferredRolesDelaySecs: the core is asked on the pool with the current power profile.
// The fallback stands in when there is no orchestrator or the call fails.
QFuture<double> SyncCoordinator::foregroundRefreshMinimumSecs() {
  auto promise = startedPromise<double>();
  ensureMail([this, promise] {
    if (!mail_) return finishWith(promise, double(kFallbackForegroundSecs));
    after(model_.runOnCore([service = *mail_, power = power_] { return service.foregroundRefreshMinimumSecs(power); }),
          [promise](QFuture<std::uint64_t> secs) {
            finishWith(promise, double(secs.resultCount() > 0 ? secs.result() : kFallbackForegroundSecs));
          });
  });
  return promise->future();
}

// Runs the roles left out at launch, without a title-bar line. It does not read the shown list
// again itself; finishRun schedules that if an item wrote to a folder the list is read from.
QFuture<void> SyncCoordinator::runDeferredRolesSync(std::vector<MailboxRole> roles) {
  auto promise = startedPromise<void>();
  reconfigure([this, promise, roles] {
    if (!mail_) return finishVoid(promise);
    prewarm([this, promise, roles] {
      if (!mail_) return finishVoid(promise);
      after(mail_->planDeferredRolesSync(roles), [this, promise](QFuture<SyncTickResult> plan) {
        if (auto error = failureOf(plan)) {
          log(AppLogLevel::warning, kOrchestratorSource, QStringLiteral("Deferred role sync failed: ") + describe(error));
          return finishVoid(promise);
        }
        after(executeWork(plan.result().work, std::nullopt), [this, promise](QFuture<std::optional<QString>> ran) {
          if (ran.resultCount() > 0) showRunFailure(ran.result());
          finishVoid(promise);
        });
      });
    });
  });
  return promise->future();
}

QFuture<void> SyncCoordinator::runUserRefresh() {
  auto promise = startedPromise<void>();
  const quint64 writesBefore = storeWrites_;
  reconfigure([this, promise, writesBefore] {
    if (!mail_) {
      log(AppLogLevel::warning, kOrchestratorSource,
          QStringLiteral("User refresh skipped: the core mail sync orchestrator is unavailable."));
      return finishVoid(promise);
    }
    prewarm([this, promise, writesBefore] {
      if (!mail_) return finishVoid(promise);
      // Spans planning, both phases and the final reading of the list. executePhased is therefore
      // given no kind of its own, which would begin and end the line a second time for each phase.
      beginTitleBarActivity(MailTitleBarActivityKind::unifiedMailboxSync);
      after(mail_->planUserRefresh(), [this, promise, writesBefore](QFuture<SyncTickResult> plan) {
        if (auto error = failureOf(plan)) {
          log(AppLogLevel::warning, kOrchestratorSource, QStringLiteral("User refresh failed: ") + describe(error));
          // The person asked for this refresh, so a failed plan is shown, whereas a failed launch
          // plan is only logged.
          model_.logging()->setLastErrorMessage(userText(error));
          endTitleBarActivity(MailTitleBarActivityKind::unifiedMailboxSync);
          return finishVoid(promise);
        }
        auto replan = [this]() -> QFuture<SyncTickResult> {
          auto p = startedPromise<SyncTickResult>();
          reconfigure([this, p] {
            if (!mail_) return finishWith(p, SyncTickResult{});
            after(mail_->planUserRefreshMessageSync(), [p](QFuture<SyncTickResult> again) {
              if (auto error = failureOf(again)) {
                p->setException(error);
                p->finish();
                return;
              }
              auto result = again.result();
              result.work = orchestratorMessageWork(result.work);
              finishWith(p, std::move(result));
            });
          });
          return p->future();
        };
        executePhased(plan.result().work, replan, std::nullopt, [this, promise, writesBefore] {
          // The title-bar line ends after the list has been read, so it does not vanish before the
          // new mail is on screen.
          reloadSelectedListsAfterRun(writesBefore, [this, promise] {
            endTitleBarActivity(MailTitleBarActivityKind::unifiedMailboxSync);
            finishVoid(promise);
          });
        });
      });
    });
  });
  return promise->future();
}

QFuture<std::uint64_t> SyncCoordinator::runBackgroundTickCycle() {
  auto promise = startedPromise<std::uint64_t>();
  // An account whose connection is still being made holds back only its own items (see step).
  runBackgroundTick(promise);
  return promise->future();
}

// Answers with the number of seconds until the next tick. Without an orchestrator, or when
// planning fails, it is a fallback, so the caller can go on ticking.
void SyncCoordinator::runBackgroundTick(std::shared_ptr<QPromise<std::uint64_t>> promise) {
  reconfigure([this, promise] {
    if (!mail_) return finishWith(promise, kFallbackTickSecs);
    prewarm([this, promise] {
      if (!mail_) return finishWith(promise, kFallbackTickSecs);
      after(mail_->planBackgroundTick(), [this, promise](QFuture<SyncTickResult> plan) {
        if (auto error = failureOf(plan)) {
          log(AppLogLevel::warning, kOrchestratorSource, QStringLiteral("Background tick failed: ") + describe(error));
          return finishWith(promise, kFallbackTickSecs);
        }
        const auto tick = plan.result();
        // A tick with nothing to do leaves the title bar alone and just passes on the interval.
        if (tick.work.empty()) return finishWith(promise, tick.nextIntervalSecs);
        beginTitleBarActivity(MailTitleBarActivityKind::backgroundPoll);
        after(executeWork(tick.work, std::nullopt), [this, promise, tick](QFuture<std::optional<QString>> ran) {
          if (ran.resultCount() > 0) showRunFailure(ran.result());
          endTitleBarActivity(MailTitleBarActivityKind::backgroundPoll);
          // The interval comes from the plan and is the same whether or not the items succeeded.
          finishWith(promise, tick.nextIntervalSecs);
        });
      });
    });
  });
}

QFuture<void> SyncCoordinator::runPushSync(const AccountID& accountId, const MailboxID& mailboxId) {
  auto promise = startedPromise<void>();
  reconfigure([this, promise, accountId, mailboxId] {
    if (!mail_) return finishVoid(promise);
    after(mail_->planPushNotification(accountId, mailboxId), [this, promise](QFuture<SyncTickResult> plan) {
      if (auto error = failureOf(plan)) {
        log(AppLogLevel::warning, kOrchestratorSource, QStringLiteral("Push sync failed: ") + describe(error));
        return finishVoid(promise);
      }
      // The last argument marks the run as a mailbox refresh, so that finishItem emits
      // mailboxRefreshed for its message items.
      after(executeWork(plan.result().work, std::nullopt, true), [this, promise](QFuture<std::optional<QString>> ran) {
        if (ran.resultCount() > 0) showRunFailure(ran.result());
        finishVoid(promise);
      });
    });
  });
  return promise->future();
}

void SyncCoordinator::recordUserActivity() {
  if (!mail_) return;
  ++userActivityRecords_;
  // The returned answer is not waited for, so this can be called from an event filter without
  // holding up the event.
  mail_->recordUserActivity();  // a failure is of no consequence
}

void SyncCoordinator::notifyMailSelectionChanged() {
  recordUserActivity();
  // `before` is read when this method is called. The selection counter goes up only if a
  // configuration was sent after that; without an orchestrator it stays as it is.
  reconfigure([this, before = mailReconfigurations_] {
    if (mailReconfigurations_ > before) ++selectionReconfigurations_;
  });
}

bool SyncCoordinator::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    // Pointer moves come in by the hundred, so activity is passed on at most once per
    // kInputActivityStampGap. With a gap of 10 s, a minute of steady movement gives about six
    // records. mail_ is tested first, so that no stamp is used up while there is nobody to tell.
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
      // A person reading with the pointer or the keys is not idle, though no selection changes.
      if (mail_ && (!sinceInputStamp_.isValid() ||
                    sinceInputStamp_.elapsed() >= std::chrono::milliseconds(kInputActivityStampGap).count())) {
        sinceInputStamp_.start();
        ++inputActivityStamps_;
        recordUserActivity();
      }
      break;
    default:
      break;
  }
  // The base class answers false, so the event goes on to its target and nothing is swallowed
  // here.
  return QObject::eventFilter(watched, event);
}

QFuture<void> SyncCoordinator::runFolderRefresh(const AccountID& accountId) {
  auto promise = startedPromise<void>();
  // An account the rebuild under way adds has its provider only once the rebuild is done; taking
  // the generic way before that would find its Exchange folders without syncing their tree, and
  // the account's stream would not move to them.
  afterProviders([this, promise, accountId] {
    const auto acc = account(accountId);
    // Exchange accounts with a provider sync their folder tree through it; all others take the
    // orchestrator's way below. The provider test also covers an account whose provider could not
    // be built.
    if (acc && acc->providerType == ProviderType::exchangeEws && syncProviders_.count(accountId)) {
      beginTitleBarActivity(MailTitleBarActivityKind::updatingFolders);
      // Noted before the request, so that a refusal is matched with the sign-in that was current
      // when the request began.
      const auto since = LoginRefusals::generation(accountId);
      after(refreshEwsMailboxesWithHierarchy(accountId, syncProviders_[accountId]),
            [this, promise, accountId, since](QFuture<int> done) {
              auto error = failureOf(done);
              if (error) {
                const QString message = mailSyncAccountErrorMessage(accountId, error);
                model_.logging()->setLastErrorMessage(message);
                // A refused password: it waits for the person, who is told so, as the sync's does.
                if (LoginRefusals::noteFailure(accountId, error, since)) noteCredentialProblem(accountId, message, true);
              }
              endTitleBarActivity(MailTitleBarActivityKind::updatingFolders);
              // Sent after a successful refresh only, with the provider's answer, and before the
              // future finishes.
              if (!error) emit ewsFoldersRefreshed(accountId, done.result());
              finishVoid(promise);
            });
      return;
    }
    reconfigure([this, promise, accountId] {
      if (!mail_) return finishVoid(promise);
      prewarm([this, promise, accountId] {
        beginTitleBarActivity(MailTitleBarActivityKind::updatingFolders);
        // Folder work needs a mailbox id too, so a reserved one stands in its place. The trigger
        // "userRefresh" makes step treat a connection try for this item as asked for by the
        // person.
        SyncWorkItem item{accountId, MailboxID(accountId, kFolderRefreshMailboxId), true, "userRefresh"};
        after(executeWork({item}, std::nullopt), [this, promise](QFuture<std::optional<QString>> ran) {
          if (ran.resultCount() > 0) showRunFailure(ran.result());
          endTitleBarActivity(MailTitleBarActivityKind::updatingFolders);
          finishVoid(promise);
        });
      });
    });
  });
  return promise->future();
}

QFuture<void> SyncCoordinator::refreshMailboxes(const AccountID& accountId) {
  auto promise = startedPromise<void>();
  // Follows the folder refresh whatever became of it, and runs even without the core library, so
  // the account has its local outbox in each case.
  const auto outbox = [this, promise, accountId] {
    after(ensureLocalOutboxExists(accountId), [promise](QFuture<void>) { finishVoid(promise); });
  };
  if (TovrinCoreLibrary::isAvailable()) {
    after(runFolderRefresh(accountId), [outbox](QFuture<void>) { outbox(); });
  } else {
    reportOrchestratorUnavailable(QStringLiteral("Folder refresh"));
    outbox();
  }
  return promise->future();
}

QFuture<std::optional<QString>> SyncCoordinator::runMailboxRefreshReporting(const AccountID& accountId,
                                                                           const MailboxID& mailboxId,
                                                                           const std::string& trigger) {
  auto promise = startedPromise<std::optional<QString>>();
  // Such a folder exists on this computer alone: there is no server to ask, so its list is read
  // from the store and no failure is reported.
  if (Mailbox::isLocalOnlyProviderMailboxId(mailboxId.providerMailboxId)) {
    after(loadMailboxList(mailboxId), [promise](QFuture<void>) { finishWith(promise, std::optional<QString>()); });
    return promise->future();
  }
  reconfigure([this, promise, accountId, mailboxId, trigger] {
    if (!mail_) return finishWith(promise, std::optional<QString>());
    prewarm([this, promise, accountId, mailboxId, trigger] {
      // Without the hook a finished future takes its place, so both cases go on through the same
      // continuation.
      const auto prepared = options_.prepareAccount ? options_.prepareAccount(accountId) : QtFuture::makeReadyFuture();
      // Settled either way: a failure (or a cancelled readying) does not hold the refresh up.
      futures::whenSettled(this, prepared, [this, promise, accountId, mailboxId, trigger](QFuture<void>&) {
        beginTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
        // A row for the refresh as a whole. runItem opens its own row for the item, so both show
        // while it runs.
        const Uuid row =
            activity_.begin(accountId, accountLabel(accountId).toStdString(), MailSyncActivityKind::syncingMessages,
                            mailboxLabel(accountId, mailboxId).toStdString());
        SyncWorkItem item{accountId, mailboxId, false, trigger};
        after(executeWork({item}, std::nullopt, true), [this, promise, row](QFuture<std::optional<QString>> ran) {
          // Two layers: the future may hold no result, and its result may be no failure. Only a
          // text inside a result counts as failed.
          const bool failed = ran.resultCount() > 0 && ran.result().has_value();
          if (failed) showRunFailure(ran.result());
          activity_.end(row, failed, std::nullopt);
          endTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
          finishWith(promise, failed ? ran.result() : std::optional<QString>());
        });
      });
    });
  });
  return promise->future();
}

QFuture<void> SyncCoordinator::refreshSelectedAccount() {
  auto promise = startedPromise<void>();
  const bool core = TovrinCoreLibrary::isAvailable();
  // A unified folder shown: every account's refresh, even while the orchestrator a rebuild
  // dropped is made again (the one account's road would put its inbox on screen instead).
  if (core && model_.mailSelection()->selectedUnifiedMailboxRole()) {
    after(runUserRefresh(), [promise](QFuture<void>) { finishVoid(promise); });
    return promise->future();
  }
  const auto accountId = model_.accounts()->selectedAccountId();
  if (!accountId) {
    finishVoid(promise);
    return promise->future();
  }
  LoginRefusals::retryNow(*accountId);
  askedFor_.insert(*accountId);
  // The last of three steps: folder refresh, outbox, messages. An account refreshed for the first
  // time has no inbox to select until the first step has brought its folders.
  const auto mailboxStep = [this, promise, core, accountId = *accountId] {
    if (!model_.mailSelection()->selectedMailboxId()) {
      const auto& list = mailboxes(accountId);
      auto inbox = std::find_if(list.begin(), list.end(), [](const Mailbox& m) { return m.role == MailboxRole::inbox; });
      if (inbox != list.end()) model_.mailSelection()->selectMailbox(inbox->id);
    }
    const auto selected = model_.mailSelection()->selectedMailboxId();
    // Still nothing selected means the account has no inbox, and the refresh ends without a
    // message step.
    if (!selected) return finishVoid(promise);
    if (!core || !mail_) {
      reportOrchestratorUnavailable(QStringLiteral("Message refresh"));
      return finishVoid(promise);
    }
    after(runMailboxRefresh(accountId, *selected), [promise](QFuture<void>) { finishVoid(promise); });
  };
  const auto outboxThenMailbox = [this, mailboxStep, accountId = *accountId] {
    after(ensureLocalOutboxExists(accountId), [mailboxStep](QFuture<void>) { mailboxStep(); });
  };
  if (core) {
    after(runFolderRefresh(*accountId), [outboxThenMailbox](QFuture<void>) { outboxThenMailbox(); });
  } else {
    reportOrchestratorUnavailable(QStringLiteral("Folder refresh"));
    outboxThenMailbox();
  }
  return promise->future();
}

// ---------------------------------------------------------------- work execution

struct SyncCoordinator::Run {
  std::vector<SyncWorkItem> items;
  // Items before this position are done and those from it on are still to run. Held items are
  // taken out of the list and put back at this position, so it only ever moves past a finished
  // item.
  std::size_t index = 0;
  std::optional<AccountID> previousAccount;
  // Set when an item reports changes or refreshed folders; finishRun reads the folder counts again
  // only then.
  bool changed = false;
  bool unifiedTouched = false;  // a step wrote to a folder the unified list shown is read from
  // A later failure replaces an earlier one. This is the run's answer, empty if no item failed.
  std::optional<QString> lastFailure;
  std::optional<MailTitleBarActivityKind> kind;
  bool mailboxRefresh = false;  // a single-mailbox refresh or a push sync
  std::shared_ptr<QPromise<std::optional<QString>>> promise;
  // Items held back for their accounts' connections, in their order, and what became of those
  // this run waits for (a failure: the server was not reached).
  std::vector<SyncWorkItem> held;
  // Keeps a run from adding a second waiter for the same account when several of its items are
  // held back.
  std::set<AccountID> awaited;
  std::map<AccountID, std::exception_ptr> unreached;
  bool patient = false;     // waits for held items however long their connections take
  bool busy = false;        // an item (or the pause before it) is under way
  bool boundArmed = false;  // the wait for the held items has begun
  bool boundPassed = false;
  // Connection waiters and the timer share ownership of the run and may fire after its end; they
  // test this before stepping it.
  bool done = false;
};

QFuture<std::optional<QString>> SyncCoordinator::executeWork(std::vector<SyncWorkItem> work,
                                                             std::optional<MailTitleBarActivityKind> titleBarKind) {
  return executeWork(std::move(work), titleBarKind, false);
}

QFuture<std::optional<QString>> SyncCoordinator::executeWork(std::vector<SyncWorkItem> work,
                                                             std::optional<MailTitleBarActivityKind> titleBarKind,
                                                             bool mailboxRefresh, bool patient) {
  auto run = std::make_shared<Run>();
  run->items = std::move(work);
  run->kind = titleBarKind;
  run->mailboxRefresh = mailboxRefresh;
  run->patient = patient;
  run->promise = startedPromise<std::optional<QString>>();
  if (titleBarKind) beginTitleBarActivity(*titleBarKind);
  // Stays raised until finishRun closes this run, and runs may overlap, so it is a depth and not a
  // flag.
  ++bulkDepth_;
  auto future = run->promise->future();
  // With no work the run ends inside this call, and the future returned is already finished.
  step(run);
  return future;
}

void SyncCoordinator::executePhased(std::vector<SyncWorkItem> initial, std::function<QFuture<SyncTickResult>()> replan,
                                    std::optional<MailTitleBarActivityKind> kind, std::function<void()> done) {
  // Folder work goes first, as it can change which folders have messages to fetch. With 2 folder
  // and 5 message items, the 5 run after the 2. With 2 folder items alone, `replan` is asked for
  // messages afterwards. With no items at all, `replan` is asked at once.
  auto folderWork = orchestratorFolderWork(initial);
  auto messageWork = orchestratorMessageWork(initial);
  auto messagePhase = [this, kind, done](std::optional<QString> folderFailure, std::vector<SyncWorkItem> messages) {
    if (messages.empty()) {
      showRunFailure(folderFailure);
      return done();
    }
    after(executeWork(std::move(messages), kind), [this, folderFailure, done](QFuture<std::optional<QString>> ran) {
      std::optional<QString> failure = ran.resultCount() > 0 ? ran.result() : std::nullopt;
      // One failure is shown for both phases, and the message phase's has precedence. A folder
      // failure appears when the messages went through or there were none.
      showRunFailure(failure ? failure : folderFailure);
      done();
    });
  };
  auto afterFolders = [this, messageWork, replan, messagePhase](std::optional<QString> folderFailure) {
    if (!messageWork.empty()) return messagePhase(folderFailure, messageWork);
    after(replan(), [folderFailure, messagePhase](QFuture<SyncTickResult> again) {
      std::vector<SyncWorkItem> messages;
      // A failed second plan counts as no messages, so `done` is still called.
      if (!failureOf(again) && again.resultCount() > 0) messages = again.result().work;
      messagePhase(folderFailure, std::move(messages));
    });
  };
  if (folderWork.empty()) return afterFolders(std::nullopt);
  after(executeWork(std::move(folderWork), kind), [afterFolders](QFuture<std::optional<QString>> ran) {
    afterFolders(ran.resultCount() > 0 ? ran.result() : std::nullopt);
  });
}

void SyncCoordinator::awaitPreparation(const std::shared_ptr<Run>& run, const AccountID& accountId) {
  const auto it = preparing_.find(accountId);
  // The order of the tests matters: the account is noted as awaited only if it is connecting, and
  // the iterator is valid past this line because connecting() found the same entry.
  if (!connecting(accountId) || !run->awaited.insert(accountId).second) return;
  it->second->waiters.push_back([this, run, accountId](std::exception_ptr unreachable) {
    if (run->done) return;
    if (unreachable) run->unreached[accountId] = unreachable;
    // While an item is under way nothing is started here; finishing that item steps the run, and
    // step picks up what has become ready.
    if (!run->busy) step(run);
  });
}

// Returns the items whose connections are settled, in their old order and ahead of those not yet
// run. Items a1, b1 with index 1 and held c1, c2 become a1, c1, c2, b1 when c's connection is
// done.
void SyncCoordinator::takeBackPrepared(Run& run) {
  std::vector<SyncWorkItem> back;
  std::vector<SyncWorkItem> still;
  for (auto& item : run.held) (connecting(item.accountId) ? still : back).push_back(std::move(item));
  run.held = std::move(still);
  run.items.insert(run.items.begin() + std::ptrdiff_t(run.index), back.begin(), back.end());
}

// Picks what the run does next: start an item, wait for connections, or end. It is called after
// each item, by connection waiters and by the timer, so it decides from the run's state alone.
void SyncCoordinator::step(std::shared_ptr<Run> run) {
  run->busy = false;
  takeBackPrepared(*run);
  // An account whose connection is still being made holds back only its own items: a server
  // that never answers must not hold every account's run. One not reached last time is
  // connected on the pool again first, once a run, not from the queue all accounts share (and
  // at most once a pause, unless the person asked); one this run found silent is not tried again.
  while (run->index < run->items.size()) {
    // A copy, since the erase below would leave a reference into the vector pointing at another
    // item.
    const AccountID id = run->items[run->index].accountId;
    if (unreached_.count(id) && !run->awaited.count(id) && !run->unreached.count(id) && !preparing_.count(id)) {
      const SyncWorkItem& item = run->items[run->index];
      // The mark is taken away as it is read, so one request by the person covers one try.
      const bool asked = askedFor_.erase(id) != 0 || item.trigger == "userRefresh";
      if (const auto acc = account(id))
        prepare(*acc, asked, isFolderWork(item) ? std::nullopt : std::optional<MailboxID>(item.mailboxId));
      // The preparation may not start, for example for an account that is not IMAP or when the
      // pool's share is in use. connecting() is then false and the item runs in the ordinary way.
      startPreparations();
    }
    if (!connecting(id)) break;
    awaitPreparation(run, run->items[run->index].accountId);
    run->held.push_back(run->items[run->index]);
    // The index stays where it is, because the erase moves the next item into this place.
    run->items.erase(run->items.begin() + std::ptrdiff_t(run->index));
  }
  if (run->index >= run->items.size()) {
    if (run->held.empty()) return finishRun(run);
    // The time limit has passed, so the held items leave for a run of their own. That one is
    // patient and waits without a limit, which keeps it from splitting again.
    if (!run->patient && run->boundPassed) {
      // The held items run on their own once their connections are made; nothing waits on them.
      after(executeWork(std::move(run->held), std::nullopt, run->mailboxRefresh, true),
            [this](QFuture<std::optional<QString>> ran) {
              if (ran.resultCount() > 0) showRunFailure(ran.result());
            });
      // The vector was moved from, and its contents are unspecified until it is cleared.
      run->held.clear();
      return finishRun(run);
    }
    if (!run->patient && !run->boundArmed) {
      // Started once per run, and only when nothing but held items is left, so time spent on other
      // accounts does not count against them.
      run->boundArmed = true;
      clock_->schedule(kPreparationWait, this, [this, run] {
        run->boundPassed = true;
        if (!run->done && !run->busy) step(run);
      });
    }
    return;  // a connection made (or failed), or the bound, steps the run on
  }
  // Covers the pause below as well. Without it, a connection finishing during the pause would step
  // the run and start the same item twice.
  run->busy = true;
  const SyncWorkItem item = run->items[run->index];
  // Items for accounts A, A, B pause once, before B. The first item of a run has no predecessor
  // and starts at once.
  if (run->previousAccount && *run->previousAccount != item.accountId) {
    // Work for different accounts is spaced out.
    clock_->schedule(kAccountPause, this, [this, run, item] { runItem(run, item); });
    return;
  }
  runItem(run, item);
}

void SyncCoordinator::runItem(std::shared_ptr<Run> run, SyncWorkItem item) {
  run->previousAccount = item.accountId;
  emit workItemStarted(item);
  const bool folder = isFolderWork(item);
  const auto kind = folder ? MailSyncActivityKind::updatingFolders
                           : (item.trigger == "backgroundPoll" ? MailSyncActivityKind::checkingMail
                                                               : MailSyncActivityKind::syncingMessages);
  std::optional<std::string> mailboxName;
  if (!folder) mailboxName = mailboxLabel(item.accountId, item.mailboxId).toStdString();
  // Passed over before the in-flight count is raised, so stopAccountWork does not wait for items
  // that will not run.
  if (stoppedAccounts_.count(item.accountId)) {
    ++run->index;
    return step(run);
  }
  // From here on the account counts as busy, and each way out has to lower the count once:
  // finishItem does so, and the branch without an orchestrator does it itself.
  beginAccountWork(item.accountId);
  const Uuid row = activity_.begin(item.accountId, accountLabel(item.accountId).toStdString(), kind, mailboxName);
  if (const auto unreached = run->unreached.find(item.accountId); unreached != run->unreached.end()) {
    // Its server was just tried and not reached: the run says so rather than waiting on it again.
    const QString message = mailSyncAccountErrorMessage(item.accountId, unreached->second);
    log(AppLogLevel::error, kOrchestratorSource, message, accountContext(item.accountId));
    run->lastFailure = message;
    return finishItem(run, item, row, true, message);
  }
  if (!mail_) {
    endAccountWork(item.accountId);
    activity_.end(row, true, std::string("Mail sync is unavailable."));
    emit workItemFinished(item, false, QStringLiteral("Mail sync is unavailable."), false);
    ++run->index;
    return step(run);
  }
  const auto acc = account(item.accountId);
  auto store = model_.store();
  // The check may touch the store and the keyring, so it runs on the pool. An account that has
  // gone from the model passes without an issue and is left to the orchestrator.
  after(model_.runOnCore([acc, store]() -> std::optional<std::string> {
          if (!acc) return std::nullopt;
          return mailSyncCredentialIssue(*acc, *store);
        }),
        [this, run, item, row](QFuture<std::optional<std::string>> checked) {
          const auto issue = checked.resultCount() > 0 ? checked.result() : std::nullopt;
          if (issue) {
            const QString message = mailSyncAccountErrorMessage(
                item.accountId, std::make_exception_ptr(ProviderError::capabilityMismatch(*issue)));
            log(AppLogLevel::warning, kOrchestratorSource, message, accountContext(item.accountId));
            run->lastFailure = message;
            // The keyring's state is told where the person looks, once, not only in the log.
            if (*issue == credential_sentences::keyringLocked || *issue == credential_sentences::keyringUnavailable)
              noteCredentialProblem(item.accountId, message, false);
            return finishItem(run, item, row, true, message);
          }
          // A rebuild may have dropped the orchestrator while the credentials were checked.
          if (!mail_) return finishItem(run, item, row, true, QStringLiteral("Mail sync is unavailable."));
          const auto since = LoginRefusals::generation(item.accountId);
          after(mail_->executeWorkItem(item, item.accountId), [this, run, item, row, since](QFuture<ExecuteWorkResult> done) {
            if (auto error = failureOf(done)) {
              // A step that fails may have stored part of what it fetched, so the failure counts
              // as a write and the lists on screen are read again after the run.
              ++storeWrites_;
              noteUnifiedWrite(*run, item, {});
              // A cancelled item ends as neither failed nor changed, and the server keeps whatever
              // reach mark it had.
              if (isBenignCancellation(error)) return finishItem(run, item, row, false, std::nullopt);
              const QString message = mailSyncAccountErrorMessage(item.accountId, error);
              log(AppLogLevel::error, kOrchestratorSource, message, accountContext(item.accountId));
              run->lastFailure = message;
              // A server that did not answer holds none of this run's other work again: its
              // account's items fail with this, and later runs try it on the pool.
              noteReach(item.accountId, error);
              if (unreached_.count(item.accountId)) run->unreached[item.accountId] = error;
              // A refused login: its password waits for the person, who is told so.
              if (LoginRefusals::noteFailure(item.accountId, error, since))
                noteCredentialProblem(item.accountId, message, true);
              return finishItem(run, item, row, true, message);
            }
            noteCredentialProblemCleared(item.accountId);
            noteReach(item.accountId, nullptr);
            // A copy of shared rows: taking the result would end the future's continuation chain.
            ExecuteWorkResult result = done.result();
            // Worked out before the result is moved into applyResult below, as are the outcome and
            // the message count.
            const bool wrote = wroteToStore(result, item);
            if (result.outcome.hadChanges || item.refreshFolders) {
              run->changed = true;
              ++storeWrites_;
              noteUnifiedWrite(*run, item, result.affectedMailboxIds);
            }
            // A run that wrote nothing left the folders' counts and positions as they were read.
            if (wrote)
              for (const auto& id : result.affectedMailboxIds) invalidateSnapshot(id);
            if (isFolderWork(item)) invalidateSnapshot(item.accountId);
            // Also before the move, because the row's text is taken from the summary.
            applyActivityUpdate(row, result, item);
            // The log line needs only the counts: the list itself moves on to the view, uncopied.
            const SyncOutcome o = result.outcome;
            const auto listed = result.summary ? std::optional<std::int64_t>(result.summary->messageCount) : std::nullopt;
            // The rest runs as applyResult's callback, so the item ends, and the next one starts,
            // only when the folder list has been dealt with.
            applyResult(std::move(result), item, [this, run, item, row, o, listed, wrote] {
              if (!isFolderWork(item) && listed) {
                if (auto acc = account(item.accountId)) {
                  const QString message =
                      accountLabel(item.accountId) + QStringLiteral(": ") + QString::number(*listed) +
                      QStringLiteral(" list-ready, ") + QString::number(o.upserts) + QStringLiteral(" stub(s), ") +
                      QString::number(o.hydratedCount) + QStringLiteral(" hydrated, ") +
                      QString::number(o.pendingHydrateCount) + QStringLiteral(" pending in ") +
                      mailboxLabel(item.accountId, item.mailboxId);
                  // The ordered type keeps the keys in the order written here, so that log entries
                  // can be compared by eye.
                  nlohmann::ordered_json context{{"accountId", item.accountId.uuidString()},
                                                 {"mailboxId", item.mailboxId.providerMailboxId},
                                                 {"providerType", std::string(rawValue(acc->providerType))},
                                                 {"upserts", o.upserts},
                                                 {"listReady", o.listReadyUpserts},
                                                 {"pendingHydrate", o.pendingHydrateCount},
                                                 {"hydrated", o.hydratedCount}};
                  log(AppLogLevel::info, kOrchestratorSource, message, QString::fromStdString(context.dump()));
                }
              }
              finishItem(run, item, row, false, std::nullopt, wrote);
            });
          });
        });
}

// The shared end of nearly all items. The account's count drops first, so a pending
// stopAccountWork is answered before the signals go out; moving the index on and stepping come
// last, since step may start the next item or end the run within this call.
void SyncCoordinator::finishItem(std::shared_ptr<Run> run, const SyncWorkItem& item, Uuid row, bool failed,
                                 std::optional<QString> message, bool wrote) {
  endAccountWork(item.accountId);
  activity_.end(row, failed, message ? std::optional<std::string>(message->toStdString()) : std::nullopt);
  emit workItemFinished(item, !failed, message.value_or(QString()), wrote);
  // For single-mailbox and push runs only, and not for folder work. `wrote` lets the receiver tell
  // a poll that found nothing from one that stored something.
  if (run->mailboxRefresh && !failed && !isFolderWork(item)) emit mailboxRefreshed(item, wrote);
  ++run->index;
  step(run);
}

void SyncCoordinator::reloadSelectedListsAfterRun(quint64 writesBefore, std::function<void()> done) {
  // Compares a counter shared by all runs, so writes by another run in the meantime also lead to a
  // fresh read. That can cost a needless read but does not miss one.
  const bool stored = storeWrites_ != writesBefore;
  if (const auto role = model_.mailSelection()->selectedUnifiedMailboxRole()) {
    // With nothing stored, the read is still needed if this role is neither shown nor being read
    // yet.
    if (!stored && (unifiedDisplayedRole_ == role || unifiedReadingRole_ == role)) return done();
    after(reloadUnifiedRoleListsFromStore(*role), [done = std::move(done)](QFuture<void>) { done(); });
    return;
  }
  if (const auto& selected = model_.mailSelection()->selectedMailboxId()) {
    auto* list = messageList(*selected);
    if (!stored && (list->hasList() || list->busy())) return done();
    after(loadMailboxList(*selected), [done = std::move(done)](QFuture<void>) { done(); });
    return;
  }
  done();
}

void SyncCoordinator::noteUnifiedWrite(Run& run, const SyncWorkItem& item, const std::vector<MailboxID>& affected) {
  // Another role's folders (the deferred first sync of Sent, Drafts…) leave the list shown as it
  // was: reading its thousand rows again then is all that run would cost an idle program.
  const auto role = model_.mailSelection()->selectedUnifiedMailboxRole();
  const auto feeds = [this](const MailboxID& id) {
    return std::find(unifiedMailboxIds_.begin(), unifiedMailboxIds_.end(), id) != unifiedMailboxIds_.end();
  };
  // Errs towards reading again: with no role chosen, or one whose list is not in place yet, the
  // folder ids held do not describe the list, so the run counts as touching it. With the unified
  // inbox shown, a write to Sent alone leaves the flag as it was.
  if (!role || unifiedDisplayedRole_ != role || isFolderWork(item) || item.refreshFolders || feeds(item.mailboxId) ||
      std::any_of(affected.begin(), affected.end(), feeds))
    run.unifiedTouched = true;
}

void SyncCoordinator::finishRun(std::shared_ptr<Run> run) {
  run->done = true;
  // The promise is finished last, so a caller that starts the next phase from it finds this run's
  // title-bar line and depth already closed.
  const auto close = [this, run] {
    --bulkDepth_;
    if (run->unifiedTouched) scheduleDeferredUnifiedListReload();
    if (run->kind) endTitleBarActivity(*run->kind);
    finishWith(run->promise, run->lastFailure);
  };
  // Without a reported change the folder counts cannot have moved through this run, and the store
  // is not asked.
  if (run->items.empty() || !run->changed) return close();
  std::vector<AccountID> accounts;
  // Several items often share an account; its folders are counted once.
  for (const auto& item : run->items)
    if (std::find(accounts.begin(), accounts.end(), item.accountId) == accounts.end()) accounts.push_back(item.accountId);
  refreshMailboxCounts(accounts, close);
}

void SyncCoordinator::refreshMailboxCounts(std::vector<AccountID> accounts, std::function<void()> done) {
  std::map<AccountID, std::vector<Mailbox>> current;
  // Works on copies, so the lists shown are not touched from the pool thread.
  for (const auto& id : accounts) current[id] = mailboxes(id);
  auto store = model_.store();
  after(model_.runOnCore([store, current]() mutable {
          for (auto& [id, list] : current)
            for (auto& m : list) {
              // A folder that cannot be counted keeps the numbers it had.
              try {
                const auto counts = store->messageCounts(m.id, std::nullopt);
                m.unreadCount = counts.unread;
                m.totalCount = counts.total;
              } catch (...) {
              }
            }
          return current;
        }),
        [this, done = std::move(done)](QFuture<std::map<AccountID, std::vector<Mailbox>>> counted) {
          if (counted.resultCount() > 0)
            for (auto& [id, list] : counted.result()) {
              // Only counts change here; a folder list replaced meanwhile wins, and an account
              // removed meanwhile gets no entry back.
              const auto held = mailboxes_.find(id);
              if (held == mailboxes_.end() || !model_.accounts()->contains(id)) continue;
              // One signal per account, and none if all numbers came out the same, so an
              // uneventful run does not make the sidebar redraw.
              bool changed = false;
              for (auto& m : held->second)
                for (const auto& c : list)
                  if (c.id == m.id && (c.unreadCount != m.unreadCount || c.totalCount != m.totalCount)) {
                    m.unreadCount = c.unreadCount;
                    m.totalCount = c.totalCount;
                    changed = true;
                  }
              if (changed) emit mailboxesChanged(id);
            }
          done();
        });
}

// ---------------------------------------------------------------- result application

void SyncCoordinator::applyActivityUpdate(const Uuid& row, const ExecuteWorkResult& result, const SyncWorkItem& item) {
  if (isFolderWork(item)) return activity_.setDetail(row, "Updated folder list");
  if (!result.summary) return;
  const auto count = result.summary->messageCount;
  // 240 messages with changes give the text "Updated 240 messages" and progress 240 of 240.
  // Without changes the progress is the same but no text is given. At 0 messages, progress is left
  // alone.
  if (count > 0) {
    std::optional<std::string> detail;
    if (result.summary->hadChanges) detail = "Updated " + std::to_string(count) + " messages";
    activity_.update(row, detail, count, count);
  } else if (result.outcome.hadChanges) {
    activity_.setDetail(row, "Updated mailbox");
  }
}

// Takes the result by value, so rows can be moved on to the list instead of copied. `done` is
// called once on each path, and the run depends on that to reach its next item.
void SyncCoordinator::applyResult(ExecuteWorkResult result, const SyncWorkItem& item, std::function<void()> done) {
  auto store = model_.store();
  if (isFolderWork(item)) return reloadMailboxesFromStore(item.accountId, std::move(done));
  if (!result.summary) return done();
  const bool changes = result.outcome.hadChanges;
  if (changes) beginTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
  const bool prefetch = result.outcome.scheduleBodyPrefetch;
  // Remembers, per folder, whether the last step left message bodies to fetch; a later step that
  // leaves none takes the folder out again.
  if (prefetch)
    moreWaiting_.insert(item.mailboxId);
  else
    moreWaiting_.erase(item.mailboxId);
  // `done` moves into this lambda, so the code below must end through `finish`. It also closes the
  // title-bar line begun above, which would otherwise stay on.
  const auto finish = [this, prefetch, item, changes, done = std::move(done)] {
    if (prefetch) scheduleMailboxBodyHydration(item.accountId, item.mailboxId);
    if (changes) endTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
    done();
  };
  auto& summary = *result.summary;
  if (summary.reloadList) {
    after(model_.runOnCore([store, id = item.mailboxId, shown = messageList(item.mailboxId)->rows()] {
            return readListRows(*store, id, shown);
          }),
          [this, item, finish](QFuture<std::vector<FolderRowPtr>> read) {
            if (!failureOf(read) && read.resultCount() > 0)
              messageList(item.mailboxId)->replaceRows(read.takeResult(), arrivalsOf(item.mailboxId));
            // Called after a failed read too, with the old rows left in place.
            finish();
          });
    return;
  }
  // Only the rows the step changed travel; the list merges them into its own rows and checks
  // its length against the folder's count.
  auto* list = messageList(item.mailboxId);
  // The last condition sends an empty change through when the lengths disagree: a list of 199 rows
  // in a folder that should show 200 gets its length checked and reports countDiffers, which leads
  // to a full read. A list still being read is spared that.
  if (!summary.messages.empty() || !summary.removedProviderMessageIds.empty() ||
      (list->hasList() && !list->busy() && list->rows().size() != list->rowsFor(summary.messageCount))) {
    list->applyChanges(ListChanges{std::move(summary.messages), std::move(summary.removedProviderMessageIds),
                                   summary.messageCount},
                       arrivalsOf(item.mailboxId, true));
  }
  finish();
}

void SyncCoordinator::reloadMessageList(const MailboxID& mailboxId) {
  // One read at a time: further requests while it runs are answered by it.
  if (!reloadingLists_.insert(mailboxId).second) return;
  auto store = model_.store();
  after(model_.runOnCore([store, mailboxId, shown = messageList(mailboxId)->rows()] {
          return readListRows(*store, mailboxId, shown);
        }),
        [this, mailboxId](QFuture<std::vector<FolderRowPtr>> read) {
          // Taken out before the rows go in, so a difference found while replacing them can ask
          // for another read.
          reloadingLists_.erase(mailboxId);
          if (!failureOf(read) && read.resultCount() > 0) messageList(mailboxId)->replaceRows(read.takeResult());
        });
}

void SyncCoordinator::replaceMessagesInPlace(const MailboxID& mailboxId, std::vector<Message> list) {
  messageList(mailboxId)->replace(std::move(list), arrivalsOf(mailboxId));
}

void SyncCoordinator::replaceMessagesInPlace(const MailboxID& mailboxId, std::vector<MessagePtr> list) {
  messageList(mailboxId)->replaceShared(std::move(list), arrivalsOf(mailboxId));
}

// A first whole read of a folder with 300 messages has no prior list and announces nothing. A step
// that wrote 2 new rows into the same unread list announces those 2.
MailboxMessageList::Done SyncCoordinator::arrivalsOf(const MailboxID& mailboxId, bool rowsTheStepWrote) {
  // Whether new mail is news (sound, notification) is the model's decision, on its own lists.
  // Rows a step wrote are new to the folder even where its list was not read yet (a folder not
  // shown since start-up); a whole list read into such a list is only what the folder held.
  return [this, mailboxId, rowsTheStepWrote](const std::vector<MessageID>& arrived, bool hadPriorList) {
    if ((hadPriorList || rowsTheStepWrote) && !arrived.empty()) emit messagesArrived(mailboxId, arrived);
  };
}

void SyncCoordinator::replaceMailboxesInPlace(const AccountID& accountId, std::vector<Mailbox> mailboxes) {
  auto& shown = mailboxes_[accountId];
  // Equal lists send no signal. An unknown account with an empty list gets an empty entry
  // silently. Since the line above creates the entry, callers first make sure that the account
  // still exists.
  if (shown == mailboxes) return;
  shown = std::move(mailboxes);
  emit mailboxesChanged(accountId);
}

// The reference is good until the account's list is replaced or the account forgotten, so copy
// what has to outlast a signal. An unknown account gets a shared empty list.
const std::vector<Mailbox>& SyncCoordinator::mailboxes(const AccountID& accountId) const {
  static const std::vector<Mailbox> none;
  auto it = mailboxes_.find(accountId);
  return it == mailboxes_.end() ? none : it->second;
}

// Made on first request and reused afterwards, so the views and the sync steps work on one list
// per folder. The coordinator owns it as its Qt parent, and lists_ holds plain pointers.
MailboxMessageList* SyncCoordinator::messageList(const MailboxID& mailboxId) {
  auto it = lists_.find(mailboxId);
  if (it != lists_.end()) return it->second;
  auto* list = new MailboxMessageList(model_.corePool(), this);
  list->setRowLimit(kListRows);
  lists_.emplace(mailboxId, list);
  // Changes merged into a list that was never read whole, or that missed a step (a failed run
  // stores what it fetched but answers nothing), leave it at another length than the folder.
  connect(list, &MailboxMessageList::countDiffers, this, [this, mailboxId] { reloadMessageList(mailboxId); });
  return list;
}

// Finishes its future after a failed read as well, leaving the list as it was; the caller is not
// told of the failure.
QFuture<void> SyncCoordinator::loadMailboxList(const MailboxID& mailboxId) {
  auto promise = startedPromise<void>();
  auto store = model_.store();
  after(model_.runOnCore([store, mailboxId, shown = messageList(mailboxId)->rows()] {
          return readListRows(*store, mailboxId, shown);
        }),
        [this, promise, mailboxId](QFuture<std::vector<FolderRowPtr>> read) {
          if (failureOf(read) || read.resultCount() == 0) return finishVoid(promise);
          // The future is finished from the list's own callback, so whoever waits finds the rows
          // in place. As arrivalsOf is not used here, reading a stored list announces no new mail.
          messageList(mailboxId)->replaceRows(read.takeResult(), [promise](const std::vector<MessageID>&, bool) {
            finishVoid(promise);
          });
        });
  return promise->future();
}

}  // namespace tovrin_app
