/*
 * Carries out account changes such as adding, removing, signing out, reordering and saving
 * settings, and keeps the provider registry in step with the stored accounts. Store and network
 * work runs through model_.runOnCore, and its results are applied to the model in continuations
 * attached to this object. Adding, deleting, signing out and storing a new order pass through one
 * queue, so one of them ends before the next starts. A provider rebuild can be overtaken by a
 * newer one, and a generation counter decides whose result is installed. Failures mostly become
 * the last error message, while the returned futures simply finish.
 */
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_signin/credentials.hpp"
#include "tovrin_app_signin/mail_settings.hpp"

#include <QStringList>
#include <QThreadPool>
#include <QUuid>
#include <chrono>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_model/connection_debug.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/thread_handover.hpp"
#include "tovrin_app_platform/work_hours.hpp"

namespace tovrin_app {

namespace {

// Source tag of the log entry that probeImapAccountIfNeeded writes when the check of a stored
// account fails.
const QString kWizardSource = QStringLiteral("imap.wizard");
const QString kProvidersSource = QStringLiteral("providers");

Instant now() { return AppClock::now(); }

// Goes through the text form of the id. The work-hours preferences are keyed by QUuid, so
// deleteAccountNow needs this to find the right key.
QUuid quuid(const AccountID& id) { return QUuid::fromString(QString::fromStdString(id.uuidString())); }

// Returns a pointer into the vector passed in, or null for an unknown id. Callers that go on to
// background work copy the account first, since the list can be replaced while that work runs.
const Account* findAccount(const std::vector<Account>& accounts, const AccountID& id) {
  for (const auto& a : accounts)
    if (a.id == id) return &a;
  return nullptr;
}

// Runs `job` and turns whatever it throws into a provider error, so the text users see is the
// provider error's description.
template <class F>
auto asProviderFailure(F job) {
  // The wrapper owns the job and hands its return value through unchanged, so it can be given to
  // runOnCore in place of the job itself. It is mutable so that a job which changes its own
  // captures can still be called.
  return [job = std::move(job)]() mutable {
    try {
      return job();
    } catch (...) {
      throw ProviderError::translated(std::current_exception());
    }
  };
}

}  // namespace

// The schedule keeps its own copy of the account list and asks this service, through the two
// callbacks, whether an account supports out of office and what its settings are. The help
// callback given to the model captures this object too, which is why the destructor has to take it
// back.
AccountsService::AccountsService(AppModel& model, QObject* parent)
    : QObject(parent),
      model_(model),
      work_(std::make_shared<StoreOnlyWorkControl>()),
      displaySchedule_(model.preferences(), *model.accounts()) {
  // The signal connected below only reports later changes, so the accounts already in the model
  // are handed over here.
  displaySchedule_.setAccounts(model_.accounts()->accounts());
  displaySchedule_.setOutOfOfficeSupport([this](const Account& a) { return supportsAccountOutOfOffice(a); });
  displaySchedule_.setFetch([this](const Account& a) { return fetchOutOfOfficeForSchedule(a); });
  model_.setUnifiedDisplayToggleHelp(
      [this](const AccountID& id) { return displaySchedule_.accountUnifiedDisplayToggleHelp(id); });
  connect(model_.accounts(), &AccountState::accountsChanged, this,
          [this] { displaySchedule_.setAccounts(model_.accounts()->accounts()); });
}

// Finishes only after the sound overrides have been reloaded and the first provider rebuild has
// ended, in that order.
QFuture<void> AccountsService::startUp() {
  displaySchedule_.setAccounts(model_.accounts()->accounts());
  // Loads work hours for the accounts the schedule already knows, so the list must be set on the
  // line before. With an empty list no stored work hours would be picked up.
  displaySchedule_.loadFromDefaults();
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  futures::then(this, reloadAccountSoundOverridesFromStore(),
                [this, done] { futures::then(this, rebuildProvidersFromPersistence(), [done] { done->finish(); }); });
  return done->future();
}

AccountsService::~AccountsService() {
  // The model outlives this service: it keeps no call into it.
  model_.setUnifiedDisplayToggleHelp({});
  // A sign-in waiting for the browser ends now, so its thread can be joined.
  cancelSignIn();
  // Providers may close core sessions when released: leave that to a pool thread.
  auto old = std::make_shared<AccountProviderSet>(registry_.content());
  // The copy in `old` was taken before this call and still holds the same providers, so clearing
  // the registry does not release the last reference on this thread.
  registry_.clear();
  model_.runOnCore([old]() mutable { old.reset(); });
}

// A null argument selects the store-only control, as the constructor does. The pointer is
// therefore never null, and the rebuild, delete and sign-out paths call through it without
// checking.
void AccountsService::setWorkControl(std::shared_ptr<AccountWorkControl> work) {
  work_ = work ? std::move(work) : std::make_shared<StoreOnlyWorkControl>();
}

// The pointer is copied into the build context by rebuildProvidersFromPersistence, so a changed
// source reaches the providers with the next rebuild, not through this call.
void AccountsService::setTokenSource(std::shared_ptr<AccountTokenSource> tokens) { tokens_ = std::move(tokens); }

void AccountsService::clearError() { model_.logging()->setLastErrorMessage(std::nullopt); }

void AccountsService::reportError(const char* prefix, const QString& description) {
  model_.logging()->setLastErrorMessage(QString::fromUtf8(prefix) + description);
}

// ---- serial account changes

QFuture<void> AccountsService::serialized(Operation op) {
  // The returned future finishes when the operation itself has finished, not when it is queued. An
  // operation must not wait for another one it has put in this queue: the queue moves on only
  // after the running operation ends, so both would wait for ever.
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  QFuture<void> future = done->future();
  queue_.emplace_back(std::move(op), std::move(done));
  // With nothing running, the operation starts inside this call. Otherwise it waits: if A runs and
  // B and C are queued, the end of A starts B, and the end of B starts C.
  if (!operationRunning_) runNextOperation();
  return future;
}

void AccountsService::runNextOperation() {
  if (queue_.empty()) {
    operationRunning_ = false;
    return;
  }
  // Set before the operation is called, so an operation that queues further work while it starts
  // does not launch that work beside itself.
  operationRunning_ = true;
  // The entry is moved out and popped before it runs, so the queue holds only operations that have
  // not started.
  auto [op, done] = std::move(queue_.front());
  queue_.pop_front();
  // The outcome of the operation is not read here, as operations report their own errors. The
  // caller's promise is finished first, then the next entry starts.
  futures::then(this, op(), [this, done = done](QFuture<void>) {
    done->finish();
    runNextOperation();
  });
}

// ---- provider rebuild

QFuture<void> AccountsService::rebuildProvidersFromPersistence() {
  // Streaming stops before the new set is built. The work control gets the new registry through
  // providersRebuilt once the set is installed.
  work_->stopEwsStreaming();
  // Identifies this rebuild. If rebuild 5 is still building when rebuild 6 starts, the counter
  // stands at 6. When the result of 5 arrives, 5 no longer matches, so its set is dropped and only
  // that of 6 is installed.
  const quint64 generation = ++rebuildGeneration_;
  ProviderBuildContext context;
  // The context is a snapshot taken on this thread. The job on the core pool works from this copy
  // and does not touch the account state or the logging object, which may change meanwhile.
  context.accounts = model_.accounts()->accounts();
  context.store = model_.store();
  context.tokens = tokens_;
  for (const auto& account : context.accounts)
    context.connectionDebug[account.id] = connectionDebugFor(*model_.logging(), account);
  // Carries the finished set and the warnings of its build back to this thread together.
  struct Built {
    AccountProviderSet set;
    std::vector<std::pair<std::string, std::string>> warnings;
  };
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto building = model_.runOnCore([context = std::move(context)]() mutable {
    auto built = std::make_shared<Built>();
    // Warnings are collected during the build and logged only when the set is installed. Those of
    // an overtaken build disappear with it.
    context.warn = [built](const std::string& source, const std::string& message) {
      built->warnings.emplace_back(source, message);
    };
    built->set = AccountProviderBootstrapService::buildProviders(context);
    return built;
  });
  futures::then(this, std::move(building), [this, generation, done](QFuture<std::shared_ptr<Built>> f) {
    std::shared_ptr<Built> built;
    // result() rethrows what the build threw. In that case `built` stays null, the current
    // providers stay registered, no signal is sent, and the future still finishes.
    try {
      built = f.result();
    } catch (...) {
    }
    // A newer rebuild has started: its accounts win.
    if (built && generation == rebuildGeneration_) {
      for (const auto& [source, message] : built->warnings)
        model_.logging()->log(AppLogLevel::warning, QString::fromStdString(source), QString::fromStdString(message));
      // Holds the previous providers across the replacement, so that they are released by the core
      // job below and not on this thread.
      auto old = std::make_shared<AccountProviderSet>(registry_.content());
      registry_.replaceContent(std::move(built->set));
      model_.runOnCore([old]() mutable { old.reset(); });
      // The work control is told before the signal goes out, so slots of providersRebuilt run when
      // it already has the new registry.
      work_->providersRebuilt(registry_);
      emit providersRebuilt();
    } else if (built) {
      // An overtaken set was never registered, but its providers are released on the core pool as
      // well, for the same reason as registered ones.
      model_.runOnCore([built]() mutable { built.reset(); });
    }
    // Reached after an installed, an overtaken and a failed build alike. Callers waiting on the
    // future learn that the rebuild has ended, not that its set is in use.
    done->finish();
  }).onCanceled([done] { done->finish(); });
  return done->future();
}

// ---- adding an IMAP account

QFuture<std::optional<AccountID>> AccountsService::addImapAccount(const QString& displayName,
                                                                  const QString& emailAddress,
                                                                  const ImapConnectionConfig& imap,
                                                                  const std::optional<SmtpConnectionConfig>& smtp,
                                                                  bool syncMailboxesAfterSignIn) {
  ImapAccountProvisioner::Request request;
  request.displayName = displayName.toStdString();
  request.emailAddress = emailAddress.toStdString();
  request.imap = imap;
  request.smtp = smtp;
  // One flag steers both ends of the process: whether the connection is checked before the account
  // is accepted, and whether finishNewAccountSelection rebuilds the providers and refreshes
  // afterwards.
  request.verifyConnection = syncMailboxesAfterSignIn;
  // Queued operations return a plain QFuture<void>, so the new id travels in this shared optional.
  // It is read only after the operation has finished and stays empty when adding failed.
  auto added = std::make_shared<std::optional<AccountID>>();
  return serialized([this, request = std::move(request), added]() { return addImapAccountNow(request, added); })
      .then([added] { return *added; });
}

// Works in stages: store the account on the core pool, take in its first listing, then select it.
// `added` is filled only after the listing has been taken in, so a failure in either of the first
// two stages leaves it empty.
QFuture<void> AccountsService::addImapAccountNow(ImapAccountProvisioner::Request request,
                                                 std::shared_ptr<std::optional<AccountID>> added) {
  clearError();
  const bool verify = request.verifyConnection;
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto store = model_.store();
  auto adding = model_.runOnCore(asProviderFailure([store, request = std::move(request)] {
    return ImapAccountProvisioner::addAccount(store, request, now());
  }));
  futures::then(this, std::move(adding), [this, store, verify, added, done](QFuture<AddAccountResult> f) {
    // The failure text is looked at before result(), because result() would rethrow a stored
    // exception inside this continuation.
    const QString failure = failureText(f);
    if (!failure.isEmpty()) {
      reportError(kImapSetupFailed, failure);
      done->finish();
      return;
    }
    const AddAccountResult result = f.result();
    const AccountID id = result.account.id;
    futures::whenSettled(this, ingestFirstListing(result.listing), [this, store, id, verify, added, done](QFuture<void>& ingested) {
      const QString failure = failureText(ingested);
      if (failure.isEmpty() && ingested.isCanceled()) return done->finish();  // the services are going
      if (failure.isEmpty()) {
        *added = id;
        // With `verify` false this only reloads the list and selects the account. With it true,
        // the providers are rebuilt and the mail is refreshed as well.
        futures::then(this, finishNewAccountSelection(id, verify), [done] { done->finish(); });
        return;
      }
      // As for any failed write of a new account: nothing of it stays for sync to pick up.
      auto removing = model_.runOnCore([store, id] { ImapAccountProvisioner::removeStoredAccount(*store, id); });
      // The outcome of the clean-up is not looked at. What the user sees is the failure that
      // caused it, held in `failure`.
      futures::whenSettled(this, std::move(removing), [this, failure, done](QFuture<void>&) {
        reportError(kImapSetupFailed, failure);
        done->finish();
      });
    });
  }).onCanceled([done] { done->finish(); });
  return done->future();
}

// Takes in the messages first and stores the sync token after that. Written the other way round,
// the token would already stand for mail whose ingestion might still fail.
QFuture<void> AccountsService::ingestFirstListing(const FirstListing& listing) {
  auto store = model_.store();
  // Captures the listing by value, because the reference passed in may be gone by the time the
  // messages have been taken in.
  const auto token = [this, store, listing] {
    return model_.runOnCore([store, listing] { ImapAccountProvisioner::storeFirstSyncToken(*store, listing); });
  };
  // With no inbox result or an empty one there is nothing to ingest, but the token is still
  // stored.
  if (!listing.inboxSync || listing.inboxSync->messages.empty()) return token();
  auto ingested = work_->ingestMessages(model_, listing.inboxSync->messages);
  // The continuation returns a future of its own. unwrap() flattens the two, so callers wait until
  // the token has been stored and not merely until that step has begun.
  return futures::then(this, std::move(ingested), [token] { return token(); }).unwrap();
}

// Checks a stored IMAP account that has no folders yet and takes in its first listing. Other
// provider types and unknown ids finish at once. An empty optional from the job means there was
// nothing to check, which is not a failure.
QFuture<void> AccountsService::probeImapAccountIfNeeded(const AccountID& accountId) {
  const Account* found = findAccount(model_.accounts()->accounts(), accountId);
  if (!found || found->providerType != ProviderType::imapSmtp) return futures::readyVoid();
  const Account account = *found;
  auto store = model_.store();
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto probing = model_.runOnCore([store, account]() -> std::optional<FirstListing> {
    std::vector<Mailbox> existing;
    try {
      existing = store->listMailboxes(account.id);
    } catch (...) {
      // An unreadable folder list counts as none: the account is checked below.
    }
    // An account with stored folders is left alone, so its server is not contacted.
    if (!existing.empty()) return std::nullopt;
    try {
      // The check needs both a config that decodes and a non-empty password. If either is missing
      // or cannot be read, the job ends quietly, whereas errors from the check itself are
      // translated and logged.
      auto config = store->loadAccountConfig(account.id, "imap");
      if (!config || !decodeConnectionConfig(config->configJSON)) return std::nullopt;
      auto password = store->loadAccountSecret(account.id, "imap");
      if (!password || password->empty()) return std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
    try {
      auto listing = ImapAccountProvisioner::probeStored(account, store);
      // The folders are written inside the job, before the continuation passes the listing's
      // messages and token to ingestFirstListing.
      ImapAccountProvisioner::storeFirstFolders(*store, listing);
      return listing;
    } catch (...) {
      throw ProviderError::translated(std::current_exception());
    }
  });
  // A failed check ends up as a warning in the log, not as the last error message. The returned
  // future finishes only after the log call's own future has.
  const auto logFailure = [this, done](const QString& failure) {
    auto logged = model_.logging()->log(AppLogLevel::warning, kWizardSource,
                                        QString::fromUtf8(kImapVerificationFailed) + failure);
    futures::then(this, std::move(logged), [done] { done->finish(); });
  };
  futures::then(this, std::move(probing), [this, done, logFailure](QFuture<std::optional<FirstListing>> f) {
    const QString failure = failureText(f);
    if (!failure.isEmpty()) return logFailure(failure);
    if (!f.result()) return done->finish();
    futures::whenSettled(this, ingestFirstListing(*f.result()), [done, logFailure](QFuture<void>& ingested) {
      const QString failure = failureText(ingested);
      if (failure.isEmpty()) return done->finish();
      logFailure(failure);
    });
  }).onCanceled([done] { done->finish(); });
  return done->future();
}

// The rebuild follows `syncMailboxes` unless it is given explicitly: (id, true) rebuilds and
// refreshes, (id, false) does neither, and (id, false, true) rebuilds the providers without a
// refresh.
QFuture<void> AccountsService::finishNewAccountSelection(const AccountID& accountId, bool syncMailboxes,
                                                         std::optional<bool> rebuildProviders) {
  const bool rebuild = rebuildProviders.value_or(syncMailboxes);
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto store = model_.store();
  futures::then(this, model_.runOnCore([store] { return store->listAccounts(); }),
                [this, accountId, rebuild, syncMailboxes, done](QFuture<std::vector<Account>> f) {
                  // If the list cannot be read, the current one is kept and the selection still
                  // goes ahead.
                  if (failureText(f).isEmpty()) model_.accounts()->setAccounts(deduplicatedByAccountId(f.result()));
                  // Passed on as the continuation of the rebuild, so the refresh inside it starts
                  // when the rebuild, with the new account in the list, has ended.
                  auto select = [this, accountId, syncMailboxes, done] {
                    selectAccountWithoutFolder(accountId);
                    if (!syncMailboxes) return done->finish();
                    futures::then(this, work_->refreshSelectedAccount(), [done](QFuture<void>) { done->finish(); });
                  };
                  if (rebuild)
                    futures::then(this, rebuildProvidersFromPersistence(), select);
                  else
                    select();
                })
      .onCanceled([done] { done->finish(); });
  return done->future();
}

// Selecting the account alone could leave a folder or message of the previous account selected, so
// both are cleared with it.
void AccountsService::selectAccountWithoutFolder(const AccountID& accountId) {
  model_.accounts()->setSelectedAccountId(accountId);
  model_.mailSelection()->clearSelectedMailbox();
  model_.mailSelection()->clearMessageSelection();
}

// ---- SMTP settings

QFuture<void> AccountsService::saveSmtpSettings(const AccountID& accountId, const SmtpConnectionConfig& config,
                                                bool cleartextAccepted) {
  clearError();
  const Account* found = findAccount(model_.accounts()->accounts(), accountId);
  // An id that is no longer listed finishes quietly, without an error message.
  if (!found) return futures::readyVoid();
  const Account account = *found;
  auto store = model_.store();
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  MailConnectionConfig form;
  form.hostname = config.hostname;
  form.port = config.port;
  form.useTLS = config.useTLS;
  form.username = config.username;
  form.password = config.password;
  // Every method other than xoauth2 is saved as a password login.
  form.authenticationMethod =
      config.authenticationMethod == MailAuthenticationMethod::xoauth2 ? MailLoginMethod::xoauth2 : MailLoginMethod::password;
  auto saving = model_.runOnCore(asProviderFailure([store, account, form, cleartextAccepted]() {
    SmtpAccountSettingsStore::save(*store, AccountCredentialStore(*store), account, form, cleartextAccepted);
  }));
  futures::then(this, std::move(saving), [this, done](QFuture<void> f) {
    const QString failure = failureText(f);
    if (!failure.isEmpty()) {
      reportError(kSmtpSaveFailed, failure);
      done->finish();
      return;
    }
    // The provider set is built from the store, so the saved settings are followed by a rebuild.
    futures::then(this, rebuildProvidersFromPersistence(), [done] { done->finish(); });
  }).onCanceled([done] { done->finish(); });
  return done->future();
}

QFuture<std::optional<SmtpConnectionConfig>> AccountsService::loadSmtpFormForSettings(const AccountID& accountId) {
  const Account* found = findAccount(model_.accounts()->accounts(), accountId);
  if (!found) return futures::readyFuture<std::optional<SmtpConnectionConfig>>(std::nullopt);
  const Account account = *found;
  auto store = model_.store();
  // The password is never handed back to a form: an empty field keeps the stored one.
  auto loaded = model_.runOnCore([store, account]() -> std::optional<SmtpConnectionConfig> {
    const auto stored = SmtpAccountSettingsStore::loadForm(*store, AccountCredentialStore(*store), account);
    if (!stored) return std::nullopt;
    SmtpConnectionConfig form;
    form.hostname = stored->hostname;
    form.port = stored->port;
    form.useTLS = stored->useTLS;
    form.username = stored->username;
    if (stored->authenticationMethod == MailLoginMethod::xoauth2)
      form.authenticationMethod = MailAuthenticationMethod::xoauth2;
    return form;
  });
  return futures::then(this, std::move(loaded),
                       [](QFuture<std::optional<SmtpConnectionConfig>> f) -> std::optional<SmtpConnectionConfig> {
                         // A failed read looks the same to the form as an account without stored
                         // SMTP settings.
                         if (!failureText(f).isEmpty()) return std::nullopt;
                         return f.result();
                       });
}

// ---- removal, sign-out and order

void AccountsService::applyAccountRemovalFromUI(const AccountID& accountId) {
  // Takes the account out of everything held in memory, before deleteAccountNow touches the store.
  // The order matters: the selection is cleared, the list shrinks, the calendar and default
  // choices move on, and only then is another account selected and the registry replaced.
  AccountState& state = *model_.accounts();
  std::vector<Account> remaining;
  for (const auto& a : state.accounts())
    if (a.id != accountId) remaining.push_back(a);
  // Its folder and messages leave the window first: the list change below would otherwise put
  // the unified inbox in their place instead of the next account's own folders.
  const bool shown = state.selectedAccountId() == accountId;
  if (shown) {
    model_.mailSelection()->clearSelectedMailbox();
    model_.mailSelection()->clearMessageSelection();
  }
  state.setAccounts(remaining);
  // The first account left takes over. With A, B and C listed, removing A gives B and removing B
  // gives A, while removing the only account gives no selection.
  const std::optional<AccountID> replacement =
      remaining.empty() ? std::nullopt : std::optional<AccountID>(remaining.front().id);
  // The calendar's account falls back to the default account while that one stays.
  if (state.calendarSelectedAccountId() == accountId) {
    // The default is moved only in the next block, so here it may still name the account being
    // removed. It is used only if it is a different account that is still listed, otherwise the
    // replacement is.
    const auto fallback = state.defaultAccountId();
    state.setCalendarSelectedAccountId(fallback && *fallback != accountId && state.contains(*fallback) ? fallback
                                                                                                        : replacement);
  }
  if (state.defaultAccountId() == accountId) {
    state.setDefaultAccountId(replacement);
    model_.persistDefaultAccountToDefaults();
  }
  if (shown) state.setSelectedAccountId(replacement);
  // Its providers go at once, so no new work starts for it.
  AccountProviderSet set = registry_.content();
  // Collects the removed account's providers, so that their last references are dropped in the
  // core job below, after the registry has let go of them.
  auto old = std::make_shared<AccountProviderSet>();
  // Moves the account's entry from one provider map to the other and does nothing when the account
  // has no provider of that kind. A new kind of provider needs its own take() call below, or its
  // entry would stay registered.
  auto take = [&accountId](auto& from, auto& into) {
    if (auto it = from.find(accountId); it != from.end()) {
      into[accountId] = it->second;
      from.erase(it);
    }
  };
  take(set.mail, old->mail);
  take(set.calendar, old->calendar);
  take(set.contact, old->contact);
  take(set.task, old->task);
  take(set.directory, old->directory);
  take(set.rules, old->rules);
  take(set.outOfOffice, old->outOfOffice);
  std::erase(set.graphPollAccountIds, accountId);
  std::erase(set.gmailPollAccountIds, accountId);
  registry_.replaceContent(std::move(set));
  model_.runOnCore([old]() mutable { old.reset(); });
  soundOverrides_.erase(accountId);
  // The shortened list must be set before pruning, because pruneStaleAccounts drops whatever is
  // not in that list.
  displaySchedule_.setAccounts(remaining);
  displaySchedule_.pruneStaleAccounts();
  removeAccountSettingsKeys(accountId);
}

// Account-keyed settings: the id leaves the calendar filter and the unified exclusions, and its
// work hours go.
void AccountsService::removeAccountSettingsKeys(const AccountID& accountId) {
  Preferences& prefs = model_.preferences();
  const QString idText = QString::fromStdString(accountId.uuidString());
  for (const char* key : {kCalendarFilterAccountIdsKey, kUnifiedExcludedAccountIdsKey}) {
    const QString k = QString::fromLatin1(key);
    const QVariant value = prefs.value(k);
    // A key that was never written, or holds something that is not a list, is left untouched.
    if (!value.isValid() || !value.canConvert<QStringList>()) continue;
    QStringList ids = value.toStringList();
    const auto before = ids.size();
    // Ids are compared without regard to case, since the same UUID may be written in upper or
    // lower case. A list that did not contain the id is not written back.
    ids.removeIf([&idText](const QString& s) { return s.compare(idText, Qt::CaseInsensitive) == 0; });
    if (ids.size() != before) prefs.setValue(k, ids);
  }
  prefs.sync();
}

QFuture<void> AccountsService::deleteAccountCompletely(const AccountID& accountId) {
  return serialized([this, accountId] { return deleteAccountNow(accountId); });
}

void AccountsService::markSignInNeeded(const AccountID& accountId) {
  // Called from the core pool too (a refused token's refresh): the call is queued to this thread.
  QMetaObject::invokeMethod(this, handover::Sent([this, accountId] {
    // Whether the account exists is asked when the call runs, not when it was queued, so an
    // account deleted in between does not get a mark.
    if (model_.accounts()->contains(accountId)) setSignInNeeded(accountId, true);
  }));
}

QFuture<void> AccountsService::saveImapPassword(const AccountID& accountId, const QString& password) {
  const Account* account = findAccount(model_.accounts()->accounts(), accountId);
  if (!account || account->providerType != ProviderType::imapSmtp) return futures::readyVoid();
  // An empty password is refused with a message before anything is written, so it does not replace
  // the stored one.
  if (password.isEmpty()) {
    model_.logging()->setLastErrorMessage(QString::fromUtf8(kPasswordNeeded));
    return futures::readyVoid();
  }
  auto store = model_.store();
  auto saved = model_.runOnCore(
      [store, accountId, secret = password.toStdString()] { store->saveAccountSecret(accountId, "imap", secret); });
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  futures::whenSettled(this, std::move(saved), [this, accountId, done](QFuture<void>& f) {
    const QString failure = failureText(f);
    if (!failure.isEmpty()) {
      model_.logging()->setLastErrorMessage(QStringLiteral("The password could not be saved: ") + failure);
      done->finish();
      return;
    }
    if (!work_) return done->finish();
    // The same start as a new account's: its folders and mail, now with the new password.
    futures::whenSettled(this, work_->startAccountAfterWizard(accountId), [done](QFuture<void>&) { done->finish(); });
  });
  return done->future();
}

QString AccountsService::credentialNote(const AccountID& accountId) const {
  return model_.accounts()->signInNote(accountId);
}

void AccountsService::setCredentialNote(const AccountID& accountId, const QString& note) {
  // Read before the new note is stored. Afterwards both values would be equal and the signal would
  // never be sent.
  const QString before = credentialNote(accountId);
  // Kept with the accounts, where the mail window reads it too.
  model_.accounts()->setSignInNote(accountId, note);
  if (before != note) emit signInNeededChanged();
}

void AccountsService::setSignInNeeded(const AccountID& accountId, bool needed) {
  // insert() and erase() tell whether the set really changed. Marking an account twice therefore
  // emits the signal once, and clearing an unmarked one emits nothing.
  const bool changed = needed ? signInNeeded_.insert(accountId).second : signInNeeded_.erase(accountId) > 0;
  if (changed) emit signInNeededChanged();
}

// The account leaves the window at once, then its work is stopped, and only then are its stored
// rows erased. If the erasing fails, the list is read back from the store, so the window shows
// what is really there.
QFuture<void> AccountsService::deleteAccountNow(const AccountID& accountId) {
  clearError();
  // Two delete requests for the same account are queued one after the other. The second finds the
  // account gone and ends here.
  if (!model_.accounts()->contains(accountId)) return futures::readyVoid();
  setSignInNeeded(accountId, false);
  setCredentialNote(accountId, {});
  // What the mail window shows is asked again afterwards when it showed this account or a
  // unified folder.
  const bool refresh = model_.accounts()->selectedAccountId() == accountId ||
                       model_.mailSelection()->selectedUnifiedMailboxRole().has_value();
  // Changes the selection, so `refresh` has to be worked out before this call.
  applyAccountRemovalFromUI(accountId);
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto store = model_.store();
  auto erase = [this, accountId, store, refresh, done] {
    // The vendor sign-in library's device cache has no counterpart here: nothing to clear.
    auto erased = model_.runOnCore([store, accountId] {
      // The secrets go first and the account row last, all in one job. If a step throws, the later
      // ones do not run and the failure branch below takes over.
      store->deleteAccountSecrets(accountId);
      store->deleteAccountConfigs(accountId);
      store->deleteAccount(accountId);
      return store->listAccounts();
    });
    futures::then(this, std::move(erased), [this, accountId, store, refresh, done](QFuture<std::vector<Account>> f) {
      const QString failure = failureText(f);
      if (!failure.isEmpty()) {
        futures::then(this, model_.runOnCore([store] { return store->listAccounts(); }),
                      [this, failure, done](QFuture<std::vector<Account>> reload) {
                        if (failureText(reload).isEmpty())
                          model_.accounts()->setAccounts(deduplicatedByAccountId(reload.result()));
                        reportError(kDeleteFailed, failure);
                        done->finish();
                      });
        return;
      }
      // The stored work hours are removed only after the store has confirmed the deletion. After a
      // failed one they are still there for the account that comes back.
      model_.preferences().remove(AccountWorkHoursStore::key(quuid(accountId)));
      model_.preferences().sync();
      model_.accounts()->setAccounts(deduplicatedByAccountId(f.result()));
      // Sent when the account is gone from both the store and the list, but before the providers
      // are rebuilt.
      emit accountRemoved(QString::fromStdString(accountId.uuidString()));
      futures::then(this, reloadAccountSoundOverridesFromStore(), [this, refresh, done] {
        futures::then(this, rebuildProvidersFromPersistence(), [this, refresh, done] {
          if (!refresh) return done->finish();
          futures::then(this, work_->refreshSelectedAccount(), [done](QFuture<void>) { done->finish(); });
        });
      });
    }).onCanceled([done] { done->finish(); });
  };
  // Streaming and sync work of the account end before its secrets and rows go.
  futures::then(this, work_->stopAccountWork(accountId), [erase](QFuture<void>) { erase(); });
  return done->future();
}

QFuture<void> AccountsService::signOutAccountLocally(const AccountID& accountId) {
  return serialized([this, accountId] { return signOutNow(accountId); });
}

// Removes only the secrets, so the account stays listed with its settings. Its work is stopped
// first, and after the erasing the providers are rebuilt, the list is read again and the sound
// overrides are reloaded, in that order.
QFuture<void> AccountsService::signOutNow(const AccountID& accountId) {
  clearError();
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto store = model_.store();
  auto erase = [this, accountId, store, done] {
    // The vendor sign-in library's device cache has no counterpart here: nothing to clear.
    futures::then(this, model_.runOnCore([store, accountId] { store->deleteAccountSecrets(accountId); }),
                  [this, store, done](QFuture<void> f) {
                    const QString failure = failureText(f);
                    if (!failure.isEmpty()) {
                      reportError(kSignOutFailed, failure);
                      done->finish();
                      return;
                    }
                    futures::then(this, rebuildProvidersFromPersistence(), [this, store, done] {
                      futures::then(this, model_.runOnCore([store] { return store->listAccounts(); }),
                                    [this, done](QFuture<std::vector<Account>> r) {
                                      const QString failure = failureText(r);
                                      if (!failure.isEmpty()) {
                                        reportError(kSignOutFailed, failure);
                                        return done->finish();
                                      }
                                      model_.accounts()->setAccounts(deduplicatedByAccountId(r.result()));
                                      futures::then(this, reloadAccountSoundOverridesFromStore(),
                                                    [done] { done->finish(); });
                                    });
                    });
                  })
        .onCanceled([done] { done->finish(); });
  };
  futures::then(this, work_->stopAccountWork(accountId), [erase](QFuture<void>) { erase(); });
  return done->future();
}

// Shows the new order at once and stores it afterwards through the queue, so it cannot run in the
// middle of a queued add or delete.
void AccountsService::moveAccounts(const std::vector<int>& fromOffsets, int toOffset) {
  auto reordered = movedElements(model_.accounts()->accounts(), fromOffsets, toOffset);
  std::vector<AccountID> ids;
  for (std::size_t i = 0; i < reordered.size(); ++i) {
    // Positions are numbered afresh from 0 for the whole list: an order of C, A, B gives C 0, A 1
    // and B 2, whatever the numbers were before.
    reordered[i].sortOrder = static_cast<std::int64_t>(i);
    ids.push_back(reordered[i].id);
  }
  model_.accounts()->setAccounts(std::move(reordered));
  auto store = model_.store();
  serialized([this, store, ids] {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    futures::then(this, model_.runOnCore([store, ids] { store->updateAccountSortOrders(ids); }),
                  [this, store, done](QFuture<void> f) {
                    const QString failure = failureText(f);
                    if (failure.isEmpty()) {
                      done->finish();
                      return;
                    }
                    // The new order is already on screen, so after a failed write the list is read
                    // from the store again, which brings back the order that was kept there.
                    reportError(kOrderFailed, failure);
                    futures::then(this, model_.runOnCore([store] { return store->listAccounts(); }),
                                  [this, done](QFuture<std::vector<Account>> reload) {
                                    if (failureText(reload).isEmpty())
                                      model_.accounts()->setAccounts(deduplicatedByAccountId(reload.result()));
                                    done->finish();
                                  });
                  });
    return done->future();
  });
}

}  // namespace tovrin_app
