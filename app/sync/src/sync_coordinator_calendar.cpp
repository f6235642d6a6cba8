// The coordinator's calendar and contact sync: one account at a time through the orchestrator
// execution queue, results applied on the GUI thread. The two services are made again by every
// provider rebuild, so an account added after start-up is served with its own secrets.
#include "coordinator_support.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

using namespace coordinator;

namespace {

const QString kCalendarSource = QStringLiteral("sync.calendar");
const QString kContactsSource = QStringLiteral("sync.contacts");

}  // namespace

// The reference points at the list held for the account, so a later sync or adoption for that
// account changes what it shows; copy it to keep a stable picture. An account with no entry gets
// one shared empty list, and the lookup adds nothing to the map.
const std::vector<CalendarEvent>& SyncCoordinator::calendarEvents(const AccountID& accountId) const {
  static const std::vector<CalendarEvent> none;
  auto it = calendarEvents_.find(accountId);
  return it == calendarEvents_.end() ? none : it->second;
}

const std::vector<CalendarListEntry>& SyncCoordinator::calendarLists(const AccountID& accountId) const {
  static const std::vector<CalendarListEntry> none;
  auto it = calendarLists_.find(accountId);
  return it == calendarLists_.end() ? none : it->second;
}

// Events are replaced for this one account, but the recent mutations are a single map for all
// accounts: the map passed in takes the place of the whole, so it must already hold whatever
// should be kept for the others.
void SyncCoordinator::adoptCalendarState(const AccountID& accountId, std::vector<CalendarEvent> events,
                                         std::map<std::string, Instant> recentMutations) {
  calendarEvents_[accountId] = std::move(events);
  recentCalendarMutations_ = std::move(recentMutations);
}

void SyncCoordinator::adoptCalendarList(const AccountID& accountId, std::vector<CalendarListEntry> calendars) {
  calendarLists_[accountId] = std::move(calendars);
}

// Built on the spot from the current account list, the calendar lists of the last sync and the
// user's hidden keys, so a changed visibility reaches the orchestrator only with the next
// configure. IMAP accounts are left out.
CalendarConfigureSnapshot SyncCoordinator::calendarConfigureSnapshot() const {
  CalendarConfigureSnapshot snapshot;
  for (const auto& a : model_.accounts()->accounts()) {
    if (a.providerType == ProviderType::imapSmtp) continue;
    CalendarConfigureSnapshot::AccountSnapshot s{a.id, a.emailAddress, a.providerType, {}, {}};
    // Hidden calendars are named apart, so the orchestrator knows what the user switched off.
    const auto& hidden = model_.accounts()->calendarHiddenVisibilityKeys();
    // The hidden key is the account's UUID, a bar and the calendar id. With entries "work" and
    // "home" and a hidden key ending in "|home", "work" goes to the visible ids and "home" to the
    // hidden ones. An account whose calendars were not listed yet is still sent, with both lists
    // empty.
    if (auto it = calendarLists_.find(a.id); it != calendarLists_.end())
      for (const auto& entry : it->second)
        (hidden.count(a.id.uuidString() + "|" + entry.id) ? s.hiddenCalendarIds : s.visibleCalendarIds)
            .push_back(entry.id);
    snapshot.accounts.push_back(std::move(s));
  }
  return snapshot;
}

// Hands the current snapshot to an orchestrator that already exists. Without one there is nothing
// to bring up to date and the future is ready at once, since runCalendarAccountSync configures
// again before each account anyway.
QFuture<void> SyncCoordinator::reconfigureCalendarOrchestrator() {
  if (!calendar_) return futures::readyVoid();
  ++calendarReconfigurations_;
  auto service = *calendar_;
  auto promise = startedPromise<void>();
  after(service.configure(calendarConfigureSnapshot()), [this, promise](QFuture<void> configured) {
    if (auto error = failureOf(configured)) {
      log(AppLogLevel::warning, kCalendarSource,
          QStringLiteral("Calendar orchestrator configure failed: ") + describe(error));
      // Here the caller sees the failure through the future as well as the log; the same failure
      // inside runCalendarAccountSync is only logged.
      promise->setException(error);
    }
    finishVoid(promise);
  });
  return promise->future();
}

const std::vector<Contact>& SyncCoordinator::contacts(const AccountID& accountId) const {
  static const std::vector<Contact> none;
  auto it = contacts_byAccount_.find(accountId);
  return it == contacts_byAccount_.end() ? none : it->second;
}

// Makes the orchestrator on the core pool when none is held, then runs next in either case. That
// next ran does not mean calendar_ is set: each caller has to test it first. When one is already
// held, next runs at once, before this call returns.
void SyncCoordinator::ensureCalendar(std::function<void()> next) {
  if (calendar_) return next();
  // Noted before the work leaves for the pool. If the providers are rebuilt meanwhile the number
  // no longer matches and the finished service is dropped, as it was made from the earlier
  // environment.
  const quint64 generation = providerGeneration_;
  auto env = environment();
  QThreadPool* pool = &model_.corePool();
  after(model_.runOnCore([env, pool] { return makeCalendarOrchestrator(env, *pool); }),
        [this, generation, next = std::move(next)](QFuture<std::optional<CoreCalendarSyncOrchestratorService>> made) {
          // Two calls may both start a build while calendar_ is empty; the first to arrive is kept
          // and the later one dropped. The result is itself optional, so calendar_ can still be
          // empty after the assignment.
          if (!calendar_ && generation == providerGeneration_ && !failureOf(made) && made.resultCount() > 0)
            calendar_ = made.result();
          next();
        });
}

// Works as ensureCalendar does, with the same generation check, and likewise calls next even when
// no service could be made.
void SyncCoordinator::ensureContacts(std::function<void()> next) {
  if (contacts_) return next();
  const quint64 generation = providerGeneration_;
  auto env = environment();
  QThreadPool* pool = &model_.corePool();
  after(model_.runOnCore([env, pool] { return makeContactOrchestrator(env, *pool); }),
        [this, generation, next = std::move(next)](QFuture<std::optional<CoreContactSyncOrchestratorService>> made) {
          if (!contacts_ && generation == providerGeneration_ && !failureOf(made) && made.resultCount() > 0)
            contacts_ = made.result();
          next();
        });
}

// Runs as a chain: get the orchestrator, configure it, check a Gmail account's credentials,
// execute. Each way out finishes the promise, or whoever waits on the future would wait for good.
QFuture<void> SyncCoordinator::runCalendarAccountSync(const AccountID& accountId) {
  auto promise = startedPromise<void>();
  ensureCalendar([this, promise, accountId] {
    if (!calendar_) {
      reportOrchestratorUnavailable(QStringLiteral("Calendar sync"));
      promise->setException(std::make_exception_ptr(
          ProviderError::capabilityMismatch("Calendar sync orchestrator unavailable.")));
      return finishVoid(promise);
    }
    // The copy is carried through the later steps, so this run keeps to one service even if
    // calendar_ is replaced while configure or the credential check is under way.
    auto service = *calendar_;
    after(service.configure(calendarConfigureSnapshot()), [this, promise, accountId, service](QFuture<void> configured) mutable {
      // A failed configure does not stop the run; the account is still executed.
      if (auto error = failureOf(configured))
        log(AppLogLevel::warning, kCalendarSource,
            QStringLiteral("Calendar orchestrator configure failed: ") + describe(error));
      // Looked up only after configure has answered, because the account may have been removed by
      // then. A missing or IMAP account ends the run without an error.
      const auto acc = account(accountId);
      if (!acc || acc->providerType == ProviderType::imapSmtp) return finishVoid(promise);
      auto execute = [this, promise, accountId, service]() mutable {
        // Read again: the account may have gone while its credentials were checked.
        if (!account(accountId)) return finishVoid(promise);
        // Reached only when no mismatch was reported, so an earlier setup issue is withdrawn just
        // before the sync starts.
        emit calendarSetupIssueCleared(accountId);
        executeCalendarAccount(promise, accountId, service);
      };
      if (acc->providerType != ProviderType::gmail || !options_.gmailCredentialEmailMismatchMessage) return execute();
      after(options_.gmailCredentialEmailMismatchMessage(accountId, QString::fromStdString(acc->emailAddress)),
            [this, promise, accountId, execute](QFuture<std::optional<QString>> checked) mutable {
              // A check that failed or gave no answer counts as no mismatch, and the sync goes on;
              // only a message that was really returned holds it back.
              const auto mismatch = !failureOf(checked) && checked.resultCount() > 0 ? checked.result() : std::nullopt;
              if (!mismatch) return execute();
              emit calendarSetupIssueFound(accountId, *mismatch);
              log(AppLogLevel::warning, kCalendarSource, QStringLiteral("Skipping calendar sync: ") + *mismatch,
                  QStringLiteral("{\"accountId\":\"") + QString::fromStdString(accountId.uuidString()) +
                      QStringLiteral("\"}"));
              // Finished without an exception: the caller sees a normal end, and the mismatch is
              // told only by the signal and the log.
              finishVoid(promise);
            });
    });
  });
  return promise->future();
}

void SyncCoordinator::executeCalendarAccount(std::shared_ptr<QPromise<void>> promise, const AccountID& accountId,
                                             CoreCalendarSyncOrchestratorService service) {
  CalendarExecuteAccountRequest request;
  request.item = CalendarSyncWorkItem{accountId, "accountSync"};
  request.recentMutations = recentCalendarMutations_;
  // The events held now are the baseline for the run; an account never synced or adopted sends an
  // empty one.
  request.workingBaseline = calendarEvents(accountId);
  after(service.executeAccount(request), [this, promise, accountId](QFuture<CalendarExecuteAccountResult> done) {
    if (auto error = failureOf(done)) {
      promise->setException(error);
      return finishVoid(promise);
    }
    auto result = done.result();
    // Stored before the account check because the map is not kept per account: it goes back with
    // the next request, whichever account that is for.
    recentCalendarMutations_ = result.recentMutations;
    // Removed meanwhile: nothing is held for it.
    if (!model_.accounts()->contains(accountId)) return finishVoid(promise);
    calendarLists_[accountId] = result.calendarLists;
    const auto calendars = result.calendarLists.size();
    // The count has to be taken before the next statement moves the events out of the result.
    const auto events = result.events.size();
    calendarEvents_[accountId] = std::move(result.events);
    log(AppLogLevel::info, kCalendarSource,
        QStringLiteral("Calendar sync OK (") + QString::number(calendars) + QStringLiteral(" calendar(s), ") +
            QString::number(events) + QStringLiteral(" event(s))."),
        QStringLiteral("{\"accountId\":\"") + QString::fromStdString(accountId.uuidString()) + QStringLiteral("\"}"));
    emit calendarSynced(accountId);
    finishVoid(promise);
  });
}

std::vector<ContactAccountSnapshot> SyncCoordinator::contactConfigureSnapshot() const {
  std::vector<ContactAccountSnapshot> snapshot;
  for (const auto& a : model_.accounts()->accounts())
    if (a.providerType == ProviderType::microsoftGraph || a.providerType == ProviderType::gmail)
      snapshot.push_back(ContactAccountSnapshot{a.id, a.providerType});
  return snapshot;
}

// Failure of the sync itself reaches the caller through the future, but a missing orchestrator is
// only reported and the future ends normally, unlike the calendar's. The outcome of configure is
// not looked at, and the sync runs either way.
QFuture<void> SyncCoordinator::runContactAccountSync(const AccountID& accountId) {
  auto promise = startedPromise<void>();
  ensureContacts([this, promise, accountId] {
    if (!contacts_) {
      reportOrchestratorUnavailable(QStringLiteral("Contacts sync"));
      return finishVoid(promise);
    }
    auto service = *contacts_;
    after(service.configure(contactConfigureSnapshot()), [this, promise, service, accountId](QFuture<void>) mutable {
      after(service.executeAccountSync(accountId), [this, promise, accountId](QFuture<std::vector<Contact>> done) {
        if (auto error = failureOf(done)) {
          promise->setException(error);
          return finishVoid(promise);
        }
        // Removed meanwhile: nothing is held for it.
        if (model_.accounts()->contains(accountId)) contacts_byAccount_[accountId] = done.result();
        finishVoid(promise);
      });
    });
  });
  return promise->future();
}

// Syncs the planned accounts strictly one after another. Errors go to the last error message and
// not into the promise, so the future ends normally even when the run broke off.
QFuture<void> SyncCoordinator::runContactSyncAll() {
  auto promise = startedPromise<void>();
  ensureContacts([this, promise] {
    if (!contacts_) {
      reportOrchestratorUnavailable(QStringLiteral("Contacts sync"));
      return finishVoid(promise);
    }
    auto service = *contacts_;
    after(service.configure(contactConfigureSnapshot()), [this, promise, service](QFuture<void>) mutable {
      after(service.planSyncAll(), [this, promise, service](QFuture<std::vector<AccountID>> planned) {
        if (auto error = failureOf(planned)) {
          model_.logging()->setLastErrorMessage(QStringLiteral("Contacts sync failed: ") + userText(error),
                                                ErrorOrigin::contacts);
          return finishVoid(promise);
        }
        auto plan = std::make_shared<std::vector<AccountID>>(planned.result());
        auto next = std::make_shared<std::function<void(std::size_t)>>();
        // The function holds itself only weakly, as a strong pointer inside its own captures would
        // form a cycle and never be freed.
        std::weak_ptr<std::function<void(std::size_t)>> weak = next;
        *next = [this, promise, service, plan, weak](std::size_t k) mutable {
          // Also the end for an empty plan: 0 >= 0 holds at the first call, and success is logged
          // for 0 accounts.
          if (k >= plan->size()) {
            log(AppLogLevel::info, kContactsSource,
                QStringLiteral("Contacts sync OK (") + QString::number(plan->size()) + QStringLiteral(" account(s))."));
            return finishVoid(promise);
          }
          const AccountID id = (*plan)[k];
          // Between steps the waiting continuation alone keeps the function alive, through this
          // locked pointer; without it the call for the next account would find the function gone.
          after(service.executeAccountSync(id), [this, promise, next = weak.lock(), id, k](QFuture<std::vector<Contact>> done) {
            // The first failure ends the run. In a plan of three where the second fails, the first
            // account's contacts stay updated and the third is not tried.
            if (auto error = failureOf(done)) {
              model_.logging()->setLastErrorMessage(QStringLiteral("Contacts sync failed: ") + userText(error),
                                                ErrorOrigin::contacts);
              return finishVoid(promise);
            }
            if (model_.accounts()->contains(id)) contacts_byAccount_[id] = done.result();
            (*next)(k + 1);
          });
        };
        (*next)(0);
      });
    });
  });
  return promise->future();
}

QFuture<void> SyncCoordinator::reloadContactsFromStore() {
  auto promise = startedPromise<void>();
  std::vector<AccountID> ids;
  // The ids are gathered here and copied into the task, so the core pool works on its own list and
  // does not touch the account model.
  for (const auto& a : model_.accounts()->accounts()) ids.push_back(a.id);
  auto store = model_.store();
  after(model_.runOnCore([store, ids] {
          std::map<AccountID, std::vector<Contact>> read;
          for (const auto& id : ids) read[id] = store->listContacts(id);
          return read;
        }),
        [this, promise](QFuture<std::map<AccountID, std::vector<Contact>>> done) {
          // A good read replaces the contacts of all accounts at once, with an empty list for an
          // account that has none stored. After a failed read the contacts already held stay, and
          // the future still ends normally.
          if (!failureOf(done) && done.resultCount() > 0) contacts_byAccount_ = done.result();
          finishVoid(promise);
        });
  return promise->future();
}

}  // namespace tovrin_app
