// The calendar model's state, hydration, creation, shared calendars, update and deletion,
// cancellations from mail, and visibility.
#include "tovrin_app_calendar/calendar_model.hpp"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>

#include "async_support.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_calendar/account_holdings.hpp"
#include "tovrin_app_calendar/calendar_day.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_services/provider_commands.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

using namespace calendar_async;

namespace {

// These names go to log() as the source of an entry, so the request, failure and success lines of
// one operation can be found under one name.
const QString kRefresh = QStringLiteral("calendar.refresh");
const QString kCreate = QStringLiteral("calendar.create");
const QString kUpdate = QStringLiteral("calendar.update");
const QString kDelete = QStringLiteral("calendar.delete");
const QString kRemove = QStringLiteral("calendar.remove");

// Returns the string as a quoted and escaped JSON literal. QJsonDocument takes only an array or
// object at its top level, so the text is wrapped in a one-element array and the brackets are cut
// off again: a"b becomes ["a\"b"], and dropping the first and last byte leaves "a\"b". Compact
// output matters here, because indented output would leave line breaks around the literal.
QString jsonString(const std::string& s) {
  const auto array = QJsonDocument(QJsonArray{QString::fromStdString(s)}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString accountContext(const AccountID& id) {
  return QStringLiteral("{\"accountId\":") + jsonString(id.uuidString()) + QStringLiteral("}");
}

// The provider's event id is outside data, so it goes through jsonString; a quote or backslash in
// it would otherwise break the JSON context of the log entry.
QString eventContext(const AccountID& id, const std::string& providerEventId) {
  return QStringLiteral("{\"accountId\":") + jsonString(id.uuidString()) + QStringLiteral(",\"providerEventId\":") +
         jsonString(providerEventId) + QStringLiteral("}");
}

// Events with the same start keep their present order, so adding or replacing one event does not
// shuffle the others that begin at that moment.
void sortByStart(std::vector<CalendarEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const CalendarEvent& a, const CalendarEvent& b) { return a.start < b.start; });
}

// Orders names by the system locale and ignores case. "work" and "Work" compare as equal, so
// neither is less and a stable sort leaves them in the order they had.
bool labelLess(const std::string& a, const std::string& b) {
  QCollator collator(QLocale::system());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
}

// The rank is the enumerator's numeric value, so reordering CalendarListKind also reorders the
// result of calendarFilterScopedListEntries. calendarFilterGroupedEntries spells out its own order
// and does not depend on this.
int kindRank(CalendarListKind kind) { return static_cast<int>(kind); }

}  // namespace

CalendarModel::CalendarModel(AppModel& model, CalendarModelHooks hooks, QObject* parent)
    : QObject(parent), model_(model), hooks_(std::move(hooks)) {
  // Single shot with a fixed interval makes this a debounce: starting the timer again while it
  // runs begins the wait anew. The token is read when the timer fires, not when it is started, so
  // the latest scheduled token is the one that is applied.
  reindexTimer_.setSingleShot(true);
  reindexTimer_.setInterval(kReindexDebounceMs);
  connect(&reindexTimer_, &QTimer::timeout, this, [this] { applyMailDerivedCalendarSideEffects(scheduledReindexToken_); });
  midnightTimer_.setSingleShot(true);
  // The recorded rollover has passed once this fires, so it is cleared before timeZoneChanged
  // runs; that call then finds no rollover recorded as pending.
  connect(&midnightTimer_, &QTimer::timeout, this, [this] {
    nextRollover_.reset();
    timeZoneChanged();
  });
  // now() and zone() read hooks_, so these lines depend on the initializer list having filled it
  // already. The peeked day is stored as the start of a day in the model's zone, not as the
  // current moment.
  peekDay_ = calendar_day::startOfDay(now(), zone());
  zoneId_ = zone().id();
}

CalendarModel::~CalendarModel() = default;

// The hook wins over the application clock when one is supplied. Stamps in recentMutations_ come
// from here too, so they must be compared with times from the same source.
Instant CalendarModel::now() const {
  if (hooks_.now) return hooks_.now();
  return AppClock::now();
}

QTimeZone CalendarModel::zone() const { return hooks_.timeZone ? hooks_.timeZone() : AppClock::zone(); }

// Returns a copy, so the result stays valid if the account list changes later. An unknown id gives
// nullopt, which callers must expect because an account can be removed while core work is running.
std::optional<Account> CalendarModel::account(const AccountID& id) const {
  for (const auto& a : model_.accounts()->accounts())
    if (a.id == id) return a;
  return std::nullopt;
}

void CalendarModel::log(AppLogLevel level, const QString& source, const QString& message,
                        const std::optional<QString>& context) {
  model_.logging()->log(level, source, message, context);
}

// Setting and clearing both carry the calendar origin. Passing nullopt clears, which the
// operations here do at their start so that an earlier failure does not linger over a new attempt.
void CalendarModel::setLastError(const std::optional<QString>& message) {
  if (message)
    model_.logging()->setLastErrorMessage(message, ErrorOrigin::calendar);
  else
    model_.logging()->clearLastErrorMessage(ErrorOrigin::calendar);
}

// ---------------------------------------------------------------- providers and hydration

std::shared_ptr<CalendarProvider> CalendarModel::calendarProviderForAccount(const AccountID& id) const {
  // The account is looked up first, so the hook is not asked about an id that has left the account
  // list. Null can mean an unknown account, an absent hook or an account with no provider; callers
  // handle all three alike.
  const auto acc = account(id);
  if (!acc || !hooks_.calendarProvider) return nullptr;
  return hooks_.calendarProvider(id);
}

std::optional<AccountID> CalendarModel::preferredCalendarAccountIdWhenUnset() const {
  // The first account in list order comes before the selected one. The selection is consulted only
  // when the account list is empty, and the result may still be nullopt.
  const auto& accounts = model_.accounts()->accounts();
  if (!accounts.empty()) return accounts.front().id;
  return model_.accounts()->selectedAccountId();
}

bool CalendarModel::anyAccountHasCalendarSync() const {
  if (!hooks_.calendarProvider) return false;
  for (const auto& a : model_.accounts()->accounts())
    if (hooks_.calendarProvider(a.id)) return true;
  return false;
}

// The message is kept per account and reaches the shared error line only when no account has a
// calendar provider. With two accounts, one of them connected, a setup problem on the other shows
// only as that account's own message.
void CalendarModel::publishAccountCalendarSetupIssue(const QString& message, const AccountID& id) {
  integrationMessages_[id] = message;
  emit accountIntegrationMessagesChanged();
  if (!anyAccountHasCalendarSync()) setLastError(message);
}

void CalendarModel::clearAccountIntegrationMessage(const AccountID& id) {
  // erase returns the number of entries removed, so clearing an account that has no message emits
  // nothing.
  if (integrationMessages_.erase(id)) emit accountIntegrationMessagesChanged();
}

// Loads the stored events of each account and swaps them in as a whole. Ids and generation
// counters are captured before the read starts, so the continuation can tell which accounts
// changed in the meantime. The future finishes normally even when the read fails; a caller cannot
// take completion as proof that events were loaded.
QFuture<void> CalendarModel::hydrateCalendarEventsFromStore() {
  auto promise = startedPromise<void>();
  std::vector<AccountID> ids;
  std::map<AccountID, quint64> generations;
  for (const auto& a : model_.accounts()->accounts()) {
    ids.push_back(a.id);
    // operator[] creates a zero counter for an account seen for the first time. Both containers
    // are filled in the same loop, which is why the later generations.at(id) finds an entry for
    // every loaded id.
    generations[a.id] = eventGenerations_[a.id];
  }
  auto store = model_.store();
  using Loaded = std::vector<std::pair<AccountID, std::optional<std::vector<CalendarEvent>>>>;
  // The core work captures the store and the ids by value and does not touch the model. Errors are
  // caught per account, so one unreadable account does not cost the others their lists.
  after(model_.runOnCore([store, ids] {
          Loaded loaded;
          for (const auto& id : ids) {
            try {
              loaded.emplace_back(id, store->listCalendarEvents(id));
            } catch (const std::exception&) {
              loaded.emplace_back(id, std::nullopt);  // this account stays without a list
            }
          }
          return loaded;
        }),
        [this, promise, generations](QFuture<Loaded> done) {
          // When the whole load fails, events_ is left exactly as it was and no signal is sent.
          if (failureOf(done) || done.resultCount() == 0) return finish(promise);
          std::map<AccountID, std::vector<CalendarEvent>> next;
          for (auto& [id, list] : done.result()) {
            // Removed while the store was read: nothing is held for it again.
            if (!model_.accounts()->contains(id)) continue;
            // A list committed while the load ran (a sync, an edit) is newer than the database
            // read: it stays.
            if (eventGenerations_[id] != generations.at(id)) {
              // Example: the counter was 4 at the start and removeCalendarFromAccount raised it to
              // 5 during the read. The list in memory is then carried over and the stored rows are
              // ignored. If that removal left the account without an entry, none is created here,
              // so the removed events do not come back.
              if (auto it = events_.find(id); it != events_.end()) next[id] = it->second;
              continue;
            }
            if (list) next[id] = std::move(*list);
          }
          // The union of old and new ids is needed because an account may lose its list in the
          // swap. With lists for A and B before and for B and C after, A, B and C are all
          // signalled. The signals follow the assignment, so a listener that reads the model sees
          // the new lists.
          std::set<AccountID> touched;
          for (const auto& [id, _] : events_) touched.insert(id);
          for (const auto& [id, _] : next) touched.insert(id);
          events_ = std::move(next);
          for (const auto& id : touched) emit calendarEventsChanged(id);
          finish(promise);
        });
  return promise->future();
}

QFuture<void> CalendarModel::refreshCalendar() {
  setLastError(std::nullopt);
  log(AppLogLevel::info, kRefresh, QStringLiteral("Refresh requested (all accounts)."));
  return syncCalendarEventsFromProviders();
}

// Pruning comes first and happens even without a sync hook, so calling this also drops data held
// for accounts that are gone.
QFuture<void> CalendarModel::syncCalendarEventsFromProviders() {
  pruneStaleAccountCaches();
  if (!hooks_.syncAllAccounts) return readyVoid();
  return hooks_.syncAllAccounts();
}

// Takes over the result of one account's sync. The calendar list is replaced before the events, so
// listeners to the event change already find the calendars those events belong to. Visibility keys
// are checked afterwards, since the new list decides which of them still name a calendar.
void CalendarModel::applyAccountSync(const AccountID& id, std::vector<CalendarListEntry> calendars,
                                     std::vector<CalendarEvent> events, std::map<std::string, Instant> recentMutations) {
  lists_[id] = std::move(calendars);
  emit calendarListsChanged();
  // This replaces the whole map, which is keyed by provider event id and not by account. The
  // caller must therefore pass every entry that is to survive, including those of other accounts.
  recentMutations_ = std::move(recentMutations);
  commitCalendarEvents(id, std::move(events));
  scheduleSanitizeCalendarVisibilityKeys();
}

// Memory answers at once when it holds at least one event. An absent or empty list is not taken as
// an answer, because the store may hold events that were not loaded yet. A failed read counts as
// no cached events.
QFuture<bool> CalendarModel::calendarSyncHasCachedEvents(const AccountID& id) {
  if (auto it = events_.find(id); it != events_.end() && !it->second.empty()) return readyFuture(true);
  auto store = model_.store();
  auto promise = startedPromise<bool>();
  after(model_.runOnCore([store, id] { return !store->listCalendarEvents(id).empty(); }),
        [promise](QFuture<bool> done) {
          finishWith(promise, !failureOf(done) && done.resultCount() > 0 && done.result());
        });
  return promise->future();
}

void CalendarModel::pruneStaleAccountCaches() {
  std::set<AccountID> current;
  for (const auto& a : model_.accounts()->accounts()) current.insert(a.id);
  // Works on any of the maps keyed by account id. The iterator returned by erase is used to go on,
  // since the erased one is no longer valid; the return value tells the caller whether a signal is
  // due.
  auto prune = [&](auto& map) {
    bool changed = false;
    for (auto it = map.begin(); it != map.end();) {
      if (!current.count(it->first)) {
        it = map.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    return changed;
  };
  // The event signal names an account, so the ids about to vanish must be collected before the map
  // is pruned. The other maps have one general signal, for which knowing that something changed is
  // enough.
  std::vector<AccountID> goneEvents;
  for (const auto& [id, _] : events_)
    if (!current.count(id)) goneEvents.push_back(id);
  prune(events_);
  for (const auto& id : goneEvents) emit calendarEventsChanged(id);
  if (prune(mailSourced_)) emit mailSourcedCalendarEventsChanged();
  if (prune(lists_)) emit calendarListsChanged();
  if (prune(integrationMessages_)) emit accountIntegrationMessagesChanged();
}

// ---------------------------------------------------------------- creation

std::optional<QString> CalendarModel::refusalOf(QFuture<std::optional<QString>>& answer) {
  // An empty optional inside the answer means the event was saved. A future that ended without a
  // result has said nothing about success, so it is turned into a refusal instead of being read as
  // one.
  return answer.resultCount() > 0 ? answer.result() : std::optional<QString>(QStringLiteral("The event was not saved."));
}

// The future yields an empty optional on success and the text to show on failure, so the outcomes
// decided here arrive as results and not as exceptions. The text also goes to the shared error
// line.
QFuture<std::optional<QString>> CalendarModel::createCalendarEventInteractive(
    const std::string& title, Instant start, Instant end, bool allDay, CalendarEventShowAs showAs,
    std::optional<AccountID> target, std::optional<std::string> preferredCalendarId) {
  setLastError(std::nullopt);
  auto promise = startedPromise<std::optional<QString>>();
  auto* accounts = model_.accounts();
  // The explicit target wins, then the default account, then the one selected in the calendar,
  // then the one selected in the application. Only when all four are unset is the request refused.
  std::optional<AccountID> id = target;
  if (!id) id = accounts->defaultAccountId();
  if (!id) id = accounts->calendarSelectedAccountId();
  if (!id) id = accounts->selectedAccountId();
  if (!id) {
    const QString text = QStringLiteral("Select an account before adding a calendar event.");
    setLastError(text);
    log(AppLogLevel::warning, kCreate, text);
    finishWith(promise, std::optional<QString>(text));
    return promise->future();
  }
  performCreateCalendarEvent(promise, *id, title.empty() ? std::string("(no title)") : title, start, end, allDay,
                             showAs, true, std::move(preferredCalendarId), false);
  return promise->future();
}

// An empty string means there is nothing to explain: either some account has a calendar provider
// or there are no accounts at all. Otherwise the first account whose type can hold a calendar
// supplies the text, and the general reason is used when no type can.
QString CalendarModel::newEventUnavailableReason() const {
  const auto& accounts = model_.accounts()->accounts();
  if (accounts.empty() || anyAccountHasCalendarSync()) return {};
  // An account that could keep a calendar but is not connected says how to connect it.
  for (const auto& a : accounts)
    if (account_holdings::kindHolds(a.providerType, account_holdings::Item::calendar))
      return calendarCreateMissingProviderMessage(a.id);
  return account_holdings::missingReason(account_holdings::Item::calendar, accounts);
}

// Runs at most twice for one request. If no writable calendar is known, it asks for a sync and
// calls itself with syncedForCalendar set; the same promise is handed on, so the caller's future
// stays open until the second pass ends.
void CalendarModel::performCreateCalendarEvent(std::shared_ptr<QPromise<std::optional<QString>>> promise, AccountID id,
                                               std::string title, Instant start, Instant end, bool allDay,
                                               CalendarEventShowAs showAs, bool recordRecentMutation,
                                               std::optional<std::string> preferredCalendarId,
                                               bool syncedForCalendar) {
  // The second pass belongs to the same request, so it is not logged again.
  if (!syncedForCalendar)
    log(AppLogLevel::info, kCreate, QStringLiteral("Create event requested."),
        QStringLiteral("{\"accountId\":") + jsonString(id.uuidString()) + QStringLiteral(",\"allDay\":") +
            (allDay ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(",\"showAs\":\"") +
            QString::fromUtf8(rawValue(showAs).data()) + QStringLiteral("\"}"));
  auto provider = calendarProviderForAccount(id);
  if (!provider) {
    const QString text = calendarCreateMissingProviderMessage(id);
    publishAccountCalendarSetupIssue(text, id);
    setLastError(text);
    log(AppLogLevel::error, kCreate, text, accountContext(id));
    return finishWith(promise, std::optional<QString>(text));
  }
  // The preferred id counts only if, once trimmed, it names a calendar of this account that can be
  // edited. " work " selects "work" when that entry is writable; a blank, unknown or read-only id
  // falls through to resolvedCalendarIdForWrites.
  std::optional<std::string> calendarId;
  if (preferredCalendarId) {
    const std::string trimmed(text::trimmed(*preferredCalendarId));
    if (!trimmed.empty())
      for (const auto& entry : writableCalendarEntries(id))
        if (entry.id == trimmed) calendarId = trimmed;
  }
  if (!calendarId) calendarId = resolvedCalendarIdForWrites(id);
  if (!calendarId) {
    // Having synced already, a second request would gain nothing and could repeat without end, so
    // the attempt ends here with a message for the user.
    if (syncedForCalendar) {
      const QString text =
          QStringLiteral("There is no calendar to save this event to. On the Calendar screen, tap Refresh or "
                         "choose a calendar from the menu, then try again.");
      publishAccountCalendarSetupIssue(text, id);
      return finishWith(promise, std::optional<QString>(text));
    }
    // The calendar lists arrive with a sync; ask for one, then choose again.
    after(syncCalendarEventsFromProviders(),
          [=, this](QFuture<void>) mutable {
            performCreateCalendarEvent(promise, id, title, start, end, allDay, showAs, recordRecentMutation,
                                       std::nullopt, true);
          });
    return;
  }
  CalendarEvent event(std::nullopt, id, *calendarId, "", title, start, end);
  event.allDay = allDay;
  // The forms pick all-day days as the zone's midnights; the event keeps the dates themselves.
  if (allDay) {
    // Both ends are converted with the same zone, so the span in days is kept. Events with a time
    // of day keep the instants they were given.
    event.start = allDayInstantFromLocal(start, zone());
    event.end = allDayInstantFromLocal(end, zone());
  }
  event.showAs = showAs;
  auto store = model_.store();
  // The provider call comes first; if it throws, the store is not touched. What is stored and
  // returned is the provider's version of the event, because it carries the id that later updates
  // and deletions match on.
  after(model_.runOnCore([provider, store, event] {
          auto created = CalendarCommandService::createEvent(*provider, event);
          // Stored before the lists change, so the two never disagree about a saved event.
          store->upsertCalendarEvent(created);
          return created;
        }),
        [this, promise, id, recordRecentMutation](QFuture<CalendarEvent> done) {
          // Two wordings of one failure: userText goes to the screen and to the caller, detailText
          // goes to the log only.
          if (auto error = failureOf(done)) {
            const QString text = QStringLiteral("Could not save the event: ") + userText(error);
            setLastError(text);
            log(AppLogLevel::error, kCreate, QStringLiteral("Could not save the event: ") + detailText(error), accountContext(id));
            return finishWith(promise, std::optional<QString>(text));
          }
          const CalendarEvent created = done.result();
          if (auto it = lists_.find(id); it != lists_.end()) {
            auto& list = it->second;
            const bool known = std::any_of(list.begin(), list.end(),
                                           [&](const CalendarListEntry& e) { return e.id == created.calendarId; });
            if (!known) {
              list.push_back(CalendarListEntry{created.calendarId, "Calendar", std::nullopt, std::nullopt, true, false,
                                               CalendarListKind::owned});
              std::stable_sort(list.begin(), list.end(), [](const CalendarListEntry& a, const CalendarListEntry& b) {
                return labelLess(a.displayName, b.displayName);
              });
              emit calendarListsChanged();
            }
          }
          if (recordRecentMutation) recentMutations_[created.providerEventId] = now();
          // The list is read now and not before the core work, so changes that arrived while the
          // event was being saved are kept. The work is done on a copy, which is then handed over
          // through commitCalendarEvents.
          auto list = events_.count(id) ? events_.at(id) : std::vector<CalendarEvent>{};
          list.push_back(created);
          sortByStart(list);
          commitCalendarEvents(id, std::move(list));
          // A successful save shows that the account's calendar works, so an earlier setup message
          // for it no longer applies.
          clearAccountIntegrationMessage(id);
          log(AppLogLevel::info, kCreate, QStringLiteral("Event created."), eventContext(id, created.providerEventId));
          finishWith(promise, std::optional<QString>());
        });
}

// Prefers a writable calendar the user can see, so a new event does not vanish from view. With A
// hidden and B visible the answer is B; with both hidden it is A, since saving somewhere beats
// refusing. Nullopt means that no writable calendar is known, which also covers an account whose
// list has not arrived.
std::optional<std::string> CalendarModel::resolvedCalendarIdForWrites(const AccountID& id) const {
  const auto writable = writableCalendarEntries(id);
  if (writable.empty()) return std::nullopt;
  for (const auto& entry : writable)
    if (isCalendarVisible(id, entry.id)) return entry.id;
  return writable.front().id;
}

// The account is looked up again because the message depends on its provider type and address.
// IMAP accounts leave the switch and get the general reason from account_holdings, as they have no
// sign-in step that would connect a calendar.
QString CalendarModel::calendarCreateMissingProviderMessage(const AccountID& id) const {
  const auto acc = account(id);
  if (!acc)
    return QStringLiteral("Calendar isn\u2019t available for this account (<unknown>, unknown). Use Microsoft 365 "
                          "(Graph) or Gmail.");
  const QString email = QString::fromStdString(acc->emailAddress);
  switch (acc->providerType) {
    case ProviderType::microsoftGraph:
      return QStringLiteral("Microsoft Graph calendar is not connected for ") + email +
             QStringLiteral(". Sign in again under Settings \u2192 Accounts (Azure app needs Calendars.ReadWrite).");
    case ProviderType::gmail:
      return QStringLiteral(
          "Gmail calendar uses Google Calendar API. Sign in again under Settings \u2192 Accounts and grant Calendar "
          "access (revoke Tovrin Mail at https://myaccount.google.com/permissions first if an older sign-in lacked "
          "that scope).");
    case ProviderType::exchangeEws:
      return QStringLiteral("Exchange calendar is not connected for ") + email +
             QStringLiteral(". On\u2011prem Exchange calendar sync is not available yet.");
    case ProviderType::imapSmtp:
      break;
  }
  return QStringLiteral("Calendar isn\u2019t available for this account (") + email + QStringLiteral("). ") +
         account_holdings::missingReason(account_holdings::Item::calendar, {*acc});
}

void CalendarModel::openMeetingInviteCompose(Instant start, std::optional<Instant> end,
                                             std::optional<AccountID> accountId) {
  setLastError(std::nullopt);
  // The seed is stored before the signal, so a listener can read it at once. Without an end the
  // meeting lasts one hour: a start at 14:00 gives 15:00.
  composeSeed_ = MeetingInviteComposeSeed{start, end.value_or(start + std::chrono::hours(1)), accountId};
  emit meetingInviteComposeRequested();
  // The composer listens to the application's requests: it opens in meeting mode with these times.
  const auto at = [this](Instant i) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(i.time_since_epoch()).count(), zone());
  };
  // An absent account is passed as an empty string, because this request carries the id as text.
  model_.commands()->openMeetingInviteComposeRange(at(composeSeed_->proposedStart), at(composeSeed_->proposedEnd),
                                                   accountId ? QString::fromStdString(accountId->uuidString())
                                                             : QString());
}

// ---------------------------------------------------------------- shared calendars

QFuture<void> CalendarModel::syncAccountCalendar(const AccountID& id) {
  if (!hooks_.syncAccount) return readyVoid();
  return hooks_.syncAccount(id);
}

// Missing account or provider fails the future before any core work starts. After the subscription
// the account is synced, so the future finishes only once that sync is done. A failed sync fails
// the future as well, although the subscription itself has been made by then.
QFuture<void> CalendarModel::subscribeToSharedCalendar(const AccountID& id, const std::string& calendarIdOrOwnerEmail) {
  const auto acc = account(id);
  if (!acc) return failedFuture<void>(ProviderError::parseFailed("Account not found"));
  auto provider = calendarProviderForAccount(id);
  if (!provider) return failedFuture<void>(ProviderError::capabilityMismatch("Calendar is not available for this account"));
  auto promise = startedPromise<void>();
  const std::string email = acc->emailAddress;
  after(model_.runOnCore([provider, calendarIdOrOwnerEmail, email] {
          CalendarCommandService::subscribeToSharedCalendar(*provider, calendarIdOrOwnerEmail, email);
        }),
        [this, promise, id](QFuture<void> done) {
          if (auto error = failureOf(done)) return fail(promise, error);
          if (!hooks_.syncAccount) return finish(promise);
          after(hooks_.syncAccount(id), [promise](QFuture<void> synced) {
            if (auto error = failureOf(synced)) return fail(promise, error);
            finish(promise);
          });
        });
  return promise->future();
}

// An unknown account or calendar is treated as already removed and succeeds. A calendar that may
// not be removed fails instead, before the provider or the store is touched.
QFuture<void> CalendarModel::removeCalendarFromAccount(const AccountID& id, const std::string& calendarId) {
  auto it = lists_.find(id);
  if (it == lists_.end()) return readyVoid();
  auto entry = std::find_if(it->second.begin(), it->second.end(),
                            [&](const CalendarListEntry& e) { return e.id == calendarId; });
  if (entry == it->second.end()) return readyVoid();
  if (!calendarListEntryIsRemovable(*entry, id))
    return failedFuture<void>(ProviderError::capabilityMismatch("That calendar cannot be removed from this account."));
  auto provider = calendarProviderForAccount(id);
  if (!provider) return failedFuture<void>(ProviderError::capabilityMismatch("Calendar is not available for this account"));
  auto promise = startedPromise<void>();
  auto store = model_.store();
  using Outcome = std::optional<QString>;  // the unsubscribe failure, when there was one
  // The inner catch covers the unsubscribe call alone: a refusal by the provider is carried back
  // as text and the local data is still deleted. An error from the store is not caught here and
  // fails the whole operation. The sync token goes with the events, so no position is kept for a
  // calendar whose events are gone.
  after(model_.runOnCore([provider, store, id, calendarId]() -> Outcome {
          Outcome refused;
          try {
            CalendarCommandService::unsubscribeFromCalendar(*provider, calendarId);
          } catch (const std::exception& e) {
            refused = QString::fromUtf8(e.what());
          }
          store->deleteCalendarEvents(id, calendarId);
          store->deleteCalendarSyncToken(id, calendarId);
          return refused;
        }),
        [this, promise, id, calendarId](QFuture<Outcome> done) {
          if (auto error = failureOf(done)) return fail(promise, error);
          if (const auto refused = done.result())
            log(AppLogLevel::warning, kRemove,
                QStringLiteral("Provider unsubscribe failed; removing local calendar data only: ") + *refused);
          // The lists are looked up afresh by id. The iterators found before the core work may
          // have become invalid, since a sync or an account removal can replace or erase the
          // entries in between.
          if (auto lists = lists_.find(id); lists != lists_.end()) {
            auto& list = lists->second;
            list.erase(std::remove_if(list.begin(), list.end(), [&](const CalendarListEntry& e) { return e.id == calendarId; }),
                       list.end());
            emit calendarListsChanged();
          }
          if (auto events = events_.find(id); events != events_.end()) {
            auto& list = events->second;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const CalendarEvent& e) { return e.calendarId == calendarId; }),
                       list.end());
            // An account left without events loses its entry instead of keeping an empty list.
            // After this erase neither the iterator nor the reference to its list may be used.
            if (list.empty()) events_.erase(events);
            // Raising the counter tells a hydration that is still running that its stored rows are
            // out of date for this account.
            ++eventGenerations_[id];
            emit calendarEventsChanged(id);
          }
          // Only hidden calendars are recorded, so dropping the key means that the same calendar
          // starts out visible if it is added again later.
          auto hidden = model_.accounts()->calendarHiddenVisibilityKeys();
          hidden.erase(calendarVisibilityKey(id, calendarId));
          model_.accounts()->setCalendarHiddenVisibilityKeys(std::move(hidden));
          model_.persistCalendarVisibility();
          scheduleSanitizeCalendarVisibilityKeys();
          if (!hooks_.reconfigureOrchestrator) return finish(promise);
          // The local removal is complete by now, so the future finishes whether or not the
          // reconfiguration succeeded.
          after(hooks_.reconfigureOrchestrator(), [promise](QFuture<void>) { finish(promise); });
        });
  return promise->future();
}

// ---------------------------------------------------------------- cancellations from mail

std::vector<CalendarEvent> CalendarModel::calendarEventPool(const AccountID& id) const {
  // Collects synced events first and mail-sourced ones after them, keeping the first event for
  // each id. When both maps hold the same id, the synced copy is therefore the one that is
  // returned.
  std::vector<CalendarEvent> pool;
  auto add = [&](const std::map<AccountID, std::vector<CalendarEvent>>& map) {
    if (auto it = map.find(id); it != map.end())
      for (const auto& e : it->second)
        if (std::none_of(pool.begin(), pool.end(), [&](const CalendarEvent& k) { return k.id == e.id; }))
          pool.push_back(e);
  };
  add(events_);
  add(mailSourced_);
  return pool;
}

std::vector<CalendarEvent> CalendarModel::calendarEventsMatchingCancellation(
    const Message& message, const std::optional<ParsedMeeting>& parsed,
    const std::vector<CalendarEvent>& extraCandidates, bool includeMailSourcedCalendar) const {
  std::vector<CalendarEvent> pool;
  // With includeMailSourcedCalendar false, the search is limited to synced events, and
  // extraCandidates are left out as well. With true, the extras are added only where their id is
  // not yet in the pool.
  if (includeMailSourcedCalendar) {
    pool = calendarEventPool(message.accountId);
    for (const auto& e : extraCandidates)
      if (std::none_of(pool.begin(), pool.end(), [&](const CalendarEvent& k) { return k.id == e.id; }))
        pool.push_back(e);
  } else if (auto it = events_.find(message.accountId); it != events_.end()) {
    pool = it->second;
  }
  return MailCalendarExtractor::calendarEventsMatchingCancellation(pool, message, parsed, zone());
}

QFuture<std::vector<CalendarEvent>> CalendarModel::meetingsCancelledByMessage(
    const Message& message, std::vector<CalendarEvent> extraCandidates) {
  auto promise = startedPromise<std::vector<CalendarEvent>>();
  // Reading the mail's calendar parts is core work: off the GUI thread.
  after(model_.runOnCore([message] {
          return MailCalendarExtractor::primaryCancellationMeetingEvent(message,
                                                                        MailCalendarExtractor::calendarPayloads(message));
        }),
        [this, promise, message, extraCandidates](QFuture<std::optional<ParsedMeeting>> read) {
          std::optional<ParsedMeeting> cancellation;
          if (!failureOf(read) && read.resultCount() > 0) cancellation = read.result();
          finishWith(promise, cancellation ? calendarEventsMatchingCancellation(message, cancellation, extraCandidates, true)
                                           : std::vector<CalendarEvent>{});
        });
  return promise->future();
}

QFuture<void> CalendarModel::removeMeetingsFromCalendarForCancellation(const Message& message,
                                                                       std::vector<CalendarEvent> extraCandidates,
                                                                       bool userConfirmed) {
  setLastError(std::nullopt);
  auto promise = startedPromise<void>();
  // Without confirmation nothing is removed and the future still succeeds, so callers must not
  // take success alone to mean that meetings were deleted.
  if (!userConfirmed) {
    finish(promise);
    return promise->future();
  }
  after(model_.runOnCore([message] {
          return MailCalendarExtractor::primaryCancellationMeetingEvent(message,
                                                                        MailCalendarExtractor::calendarPayloads(message));
        }),
        [this, promise, message, extraCandidates](QFuture<std::optional<ParsedMeeting>> read) {
          std::optional<ParsedMeeting> cancellation;
          if (!failureOf(read) && read.resultCount() > 0) cancellation = read.result();
          removeMatchedMeetings(promise, message, cancellation, extraCandidates);
        });
  return promise->future();
}

// Removes the matches one after another, each starting when the one before has ended. A failed
// removal is remembered by title and does not stop the rest. With three matches of which the
// second fails, steps 0, 1 and 2 all run, and step 3 fails the promise with the second title.
void CalendarModel::removeMatchedMeetings(std::shared_ptr<QPromise<void>> promise, const Message& message,
                                          const std::optional<ParsedMeeting>& cancellation,
                                          const std::vector<CalendarEvent>& extraCandidates) {
  // Each failure also fails this call's own future: callers never read success off the
  // shared error line.
  const auto failWith = [this, promise](const QString& text) {
    setLastError(text);
    promise->setException(std::make_exception_ptr(CalendarModelError(text.toStdString())));
    promise->finish();
  };
  if (!cancellation) return failWith(QStringLiteral("This message does not look like a meeting cancellation."));
  auto found = calendarEventsMatchingCancellation(message, cancellation, extraCandidates, true);
  std::vector<CalendarEvent> matches;
  // The same event must not be queued twice: its second removal would ask the server for something
  // that has just been deleted and could be counted as a failure.
  for (auto& e : found)
    if (std::none_of(matches.begin(), matches.end(), [&](const CalendarEvent& k) { return k.id == e.id; }))
      matches.push_back(std::move(e));
  if (matches.empty())
    return failWith(QStringLiteral("No matching meeting was found on your calendar for this cancellation."));
  auto queue = std::make_shared<std::vector<CalendarEvent>>(std::move(matches));
  auto failedTitles = std::make_shared<QStringList>();
  auto step = std::make_shared<std::function<void(std::size_t)>>();
  // The function stores only a weak pointer to itself, since a strong one would form a cycle and
  // it would never be freed.
  std::weak_ptr<std::function<void(std::size_t)>> weak = step;
  *step = [this, promise, queue, failedTitles, weak, failWith](std::size_t k) {
    // The end of the queue is the one place where the follow-up work runs, so it happens once for
    // the whole batch, including when some or all removals failed.
    if (k >= queue->size()) {
      scheduleMailDerivedCalendarSideEffects();
      refreshMeetingReminderSchedule();
      if (!failedTitles->isEmpty())
        return failWith(QStringLiteral("Some calendar copies could not be removed: ") +
                        failedTitles->join(QStringLiteral(", ")));
      return finish(promise);
    }
    // The strong pointer taken here keeps the function alive until this removal answers; the local
    // step is gone once the first asynchronous call returns. It is locked while the function is
    // still running, so the pointer is valid.
    after(removeCalendarEvent((*queue)[k]), [queue, failedTitles, next = weak.lock(), k](QFuture<void> done) {
      if (failureOf(done)) failedTitles->push_back(QString::fromStdString((*queue)[k].title));
      (*next)(k + 1);
    });
  };
  (*step)(0);
}

// ---------------------------------------------------------------- update and deletion

QFuture<std::optional<QString>> CalendarModel::updateCalendarEvent(const CalendarEvent& event) {
  setLastError(std::nullopt);
  auto provider = calendarProviderForAccount(event.accountId);
  if (!provider) {
    const QString text = QStringLiteral("Calendar provider is not available for this account.");
    setLastError(text);
    return readyFuture<std::optional<QString>>(text);
  }
  // Items taken from mail invites carry a marker calendar id that the provider does not know, so
  // they are turned away before any request is sent.
  if (event.calendarId == kMailInviteCalendarId) {
    const QString text = QStringLiteral("This item came from an email invite; editing isn\u2019t supported here yet.");
    setLastError(text);
    return readyFuture<std::optional<QString>>(text);
  }
  log(AppLogLevel::info, kUpdate, QStringLiteral("Update requested."),
      eventContext(event.accountId, event.providerEventId));
  auto promise = startedPromise<std::optional<QString>>();
  auto store = model_.store();
  // The provider accepts the change before the store is written, so a refused update leaves the
  // stored event as it was. The provider's answer is what gets stored, not the edited event that
  // was sent.
  after(model_.runOnCore([provider, store, event] {
          auto saved = CalendarCommandService::updateEvent(*provider, event);
          store->upsertCalendarEvent(saved);
          return saved;
        }),
        [this, promise, event](QFuture<CalendarEvent> done) {
          if (auto error = failureOf(done)) {
            const QString text = QStringLiteral("Could not update the event: ") + userText(error);
            setLastError(text);
            log(AppLogLevel::error, kUpdate, QStringLiteral("Could not update the event: ") + detailText(error),
                eventContext(event.accountId, event.providerEventId));
            return finishWith(promise, std::optional<QString>(text));
          }
          const CalendarEvent saved = done.result();
          // Records when this event was last changed from here; creation makes the same kind of
          // entry.
          recentMutations_[saved.providerEventId] = now();
          std::vector<CalendarEvent> list;
          if (auto it = events_.find(event.accountId); it != events_.end()) {
            list = it->second;
            // Events are matched by provider id. If a sync dropped the event while the update was
            // running, the saved version is added instead of being lost. Sorting follows in both
            // cases, because an edit may have moved the start.
            auto match = std::find_if(list.begin(), list.end(), [&](const CalendarEvent& e) {
              return e.providerEventId == saved.providerEventId;
            });
            if (match != list.end())
              *match = saved;
            else
              list.push_back(saved);
            sortByStart(list);
          } else {
            list = {saved};
          }
          commitCalendarEvents(event.accountId, std::move(list));
          log(AppLogLevel::info, kUpdate, QStringLiteral("Event updated."),
              eventContext(saved.accountId, saved.providerEventId));
          finishWith(promise, std::optional<QString>());
        });
  return promise->future();
}

// Asks for confirmation only if others would be told of the deletion: the event has attendees and
// this account is its organizer. Mail-sourced items need none, because deleting them stays local,
// and an account that is no longer known gives false.
bool CalendarModel::deleteNeedsConfirmation(const CalendarEvent& event) const {
  if (event.calendarId == kMailInviteCalendarId || event.attendees.empty()) return false;
  const auto acc = account(event.accountId);
  return acc && event.isOrganizer(*acc);
}

// False means that confirmation is still needed and nothing was deleted. A deletion that was tried
// and did not work fails the future instead, so the two cases can be told apart.
QFuture<bool> CalendarModel::deleteCalendarEvent(const CalendarEvent& event, bool attendeesCancellationConfirmed) {
  if (!attendeesCancellationConfirmed && deleteNeedsConfirmation(event)) return readyFuture(false);
  auto promise = startedPromise<bool>();
  // deleteOnServer reports through a promise without a value. This inner one lets the result be
  // turned into true, or into an error with the wording for the user, before it reaches the
  // caller. The error line is set in the handler because deleteOnServer clears it when it starts.
  auto inner = startedPromise<void>();
  after(inner->future(), [this, promise](QFuture<void> done) {
    if (auto error = failureOf(done)) {
      // The event is still there: the caller (the editor) keeps it open with this text.
      const QString text = QStringLiteral("Could not delete the event: ") + userText(error);
      setLastError(text);
      return failWith(promise, CalendarModelError(text.toStdString()));
    }
    finishWith(promise, true);
  });
  deleteOnServer(inner, event);
  return promise->future();
}

// Used for the copies found for a cancellation. Unlike deleteCalendarEvent, it leaves a server
// failure to the future alone and does not write it to the error line; removeMatchedMeetings
// gathers such failures into one message.
QFuture<void> CalendarModel::removeCalendarEvent(const CalendarEvent& event) {
  if (event.calendarId == kMailInviteCalendarId) {
    removeMailSourcedCalendarEvents(event.accountId, event.icalUid, event.providerEventId, event.start, event.allDay);
    return readyVoid();
  }
  auto promise = startedPromise<void>();
  if (!calendarProviderForAccount(event.accountId)) {
    // Failures reach the caller here: nothing was removed.
    const QString text = QStringLiteral("Calendar provider is not available for this account.");
    setLastError(text);
    promise->setException(std::make_exception_ptr(CalendarModelError(text.toStdString())));
    promise->finish();
    return promise->future();
  }
  deleteOnServer(promise, event);
  return promise->future();
}

// The event is taken by value because the core work and its continuation outlive the call. The
// promise passed in is finished on every path, at once for mail-sourced items and for a missing
// provider.
void CalendarModel::deleteOnServer(std::shared_ptr<QPromise<void>> promise, CalendarEvent event) {
  setLastError(std::nullopt);
  if (event.calendarId == kMailInviteCalendarId) {
    removeMailSourcedCalendarEvents(event.accountId, event.icalUid, event.providerEventId, event.start, event.allDay);
    return finish(promise);
  }
  auto provider = calendarProviderForAccount(event.accountId);
  if (!provider) {
    // Nothing was deleted: a failure, never a success.
    return failWith(promise, CalendarModelError("Calendar provider is not available for this account."));
  }
  const QString context = eventContext(event.accountId, event.providerEventId);
  log(AppLogLevel::info, kDelete, QStringLiteral("Delete requested."), context);
  auto store = model_.store();
  // Server first, then store: if the provider refuses, the exception skips the second line and the
  // stored event remains, in step with the server.
  after(model_.runOnCore([provider, store, event] {
          CalendarCommandService::deleteEvent(*provider, event);
          store->deleteCalendarEvent(event.id);
        }),
        [this, promise, event, context](QFuture<void> done) {
          if (auto error = failureOf(done)) return fail(promise, error);
          auto list = events_.count(event.accountId) ? events_.at(event.accountId) : std::vector<CalendarEvent>{};
          list.erase(std::remove_if(list.begin(), list.end(),
                                    [&](const CalendarEvent& e) { return e.providerEventId == event.providerEventId; }),
                     list.end());
          commitCalendarEvents(event.accountId, std::move(list));
          log(AppLogLevel::info, kDelete, QStringLiteral("Event deleted."), context);
          // The invite mail may have left its own copy of the same meeting. It is removed too, or
          // the deleted meeting would still appear in the calendar.
          removeMailSourcedCalendarEvents(event.accountId, event.icalUid, event.providerEventId, event.start,
                                          event.allDay);
          finish(promise);
        });
}

// Removes mail-sourced copies of one meeting, found by provider id or by iCalendar UID together
// with the instance's start.
void CalendarModel::removeMailSourcedCalendarEvents(const AccountID& id, const std::optional<std::string>& icalUid,
                                                    const std::string& providerEventId,
                                                    std::optional<Instant> instanceStart, bool allDay) {
  auto it = mailSourced_.find(id);
  if (it == mailSourced_.end()) return;
  std::optional<std::string> key;
  // UIDs are compared trimmed and in lower case, so " ABC-1 " and "abc-1" are the same meeting.
  if (icalUid) key = text::lowercased(text::trimmed(*icalUid));
  const auto z = zone();
  auto& list = it->second;
  const auto before = list.size();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const CalendarEvent& e) {
                              // An equal provider id is enough by itself. The UID is not, because
                              // all occurrences of a recurring meeting share it; the start has to
                              // match as well, or cancelling one occurrence would remove the
                              // others. Without an instance start, only the provider id can match.
                              if (e.providerEventId == providerEventId) return true;
                              if (!key || !e.icalUid || !instanceStart) return false;
                              const auto other = text::lowercased(text::trimmed(*e.icalUid));
                              // Two blank UIDs would compare as equal, so an empty one is excluded
                              // explicitly.
                              return !other.empty() && other == *key &&
                                     MailCalendarExtractor::calendarEventMatchesCancellationInstance(e, *instanceStart,
                                                                                                     allDay, 300, z);
                            }),
             list.end());
  if (list.size() != before) emit mailSourcedCalendarEventsChanged();
}

// ---------------------------------------------------------------- visibility and account filter

std::string CalendarModel::calendarVisibilityKey(const AccountID& accountId, const std::string& calendarId) {
  // This format is persisted and taken apart again in sanitizeCalendarVisibilityKeys at the first
  // bar. That works because the UUID part contains no bar; the calendar id may contain one.
  return accountId.uuidString() + "|" + calendarId;
}

bool CalendarModel::isCalendarVisible(const AccountID& accountId, const std::string& calendarId) const {
  // The stored set lists hidden calendars only, so one that was never seen before is visible by
  // default.
  return !model_.accounts()->calendarHiddenVisibilityKeys().count(calendarVisibilityKey(accountId, calendarId));
}

void CalendarModel::setCalendarVisible(const AccountID& accountId, const std::string& calendarId, bool visible) {
  const auto key = calendarVisibilityKey(accountId, calendarId);
  auto hidden = model_.accounts()->calendarHiddenVisibilityKeys();
  const bool isHidden = hidden.count(key) != 0;
  // Returns when the state is already as asked. Hidden and visible == false gives true == true, so
  // nothing is saved and the orchestrator is not reconfigured for no reason.
  if (isHidden == !visible) return;
  if (visible)
    hidden.erase(key);
  else
    hidden.insert(key);
  model_.accounts()->setCalendarHiddenVisibilityKeys(std::move(hidden));
  model_.persistCalendarVisibility();
  if (hooks_.reconfigureOrchestrator) hooks_.reconfigureOrchestrator();
}

void CalendarModel::setAllScopedCalendarsVisible(bool visible) {
  auto hidden = model_.accounts()->calendarHiddenVisibilityKeys();
  auto next = hidden;
  // Only calendars within the current account filter are changed; hidden keys of accounts outside
  // it stay as they are. Working on a copy allows a single comparison, one save and one
  // reconfiguration for the whole set.
  for (const auto& scoped : calendarFilterScopedListEntries()) {
    const auto key = calendarVisibilityKey(scoped.account.id, scoped.entry.id);
    if (visible)
      next.erase(key);
    else
      next.insert(key);
  }
  if (next == hidden) return;
  model_.accounts()->setCalendarHiddenVisibilityKeys(std::move(next));
  model_.persistCalendarVisibility();
  if (hooks_.reconfigureOrchestrator) hooks_.reconfigureOrchestrator();
}

std::vector<Account> CalendarModel::calendarFilterAccounts() const {
  const auto& filter = model_.accounts()->calendarFilterAccountIds();
  std::vector<Account> out;
  // An empty filter stands for all accounts, not for none. The result keeps the order of the
  // account list.
  for (const auto& a : model_.accounts()->accounts())
    if (filter.empty() || filter.count(a.id)) out.push_back(a);
  return out;
}

std::vector<ScopedCalendarEntry> CalendarModel::calendarFilterScopedListEntries() const {
  std::vector<ScopedCalendarEntry> out;
  for (const auto& a : calendarFilterAccounts())
    if (auto it = lists_.find(a.id); it != lists_.end())
      for (const auto& entry : it->second) out.push_back(ScopedCalendarEntry{a, entry});
  std::vector<std::string> labels;
  QCollator collator(QLocale::system());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(out.begin(), out.end(), [&](const ScopedCalendarEntry& a, const ScopedCalendarEntry& b) {
    // Kind decides first, and the label only within a kind. The comparison uses the displayed
    // label, so a shared calendar is sorted by the text the user reads, including its owner.
    if (a.entry.kind != b.entry.kind) return kindRank(a.entry.kind) < kindRank(b.entry.kind);
    return collator.compare(QString::fromStdString(calendarListLabel(a.account, a.entry)),
                            QString::fromStdString(calendarListLabel(b.account, b.entry))) < 0;
  });
  return out;
}

std::vector<CalendarKindGroup> CalendarModel::calendarFilterGroupedEntries(const Account& acc) const {
  std::vector<CalendarKindGroup> out;
  auto it = lists_.find(acc.id);
  if (it == lists_.end()) return out;
  QCollator collator(QLocale::system());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // This list fixes the order of the groups. A kind missing from it would not be shown, so a new
  // enumerator has to be added here. Kinds without entries produce no group.
  for (auto kind : {CalendarListKind::owned, CalendarListKind::sharedWithMe, CalendarListKind::resource,
                    CalendarListKind::other}) {
    std::vector<CalendarListEntry> entries;
    for (const auto& e : it->second)
      if (e.kind == kind) entries.push_back(e);
    if (entries.empty()) continue;
    std::stable_sort(entries.begin(), entries.end(), [&](const CalendarListEntry& a, const CalendarListEntry& b) {
      return collator.compare(QString::fromStdString(calendarListLabel(acc, a)),
                              QString::fromStdString(calendarListLabel(acc, b))) < 0;
    });
    out.push_back(CalendarKindGroup{kind, std::move(entries)});
  }
  return out;
}

std::string CalendarModel::calendarListLabel(const Account& acc, const CalendarListEntry& entry) {
  std::string name(text::trimmed(entry.displayName));
  // Some entries have no real name or repeat their id as the name; both are shown as plain
  // "Calendar" in place of an identifier.
  if (name.empty() || name == entry.id) name = "Calendar";
  if (entry.kind != CalendarListKind::sharedWithMe) return name;
  const auto own = text::lowercased(text::trimmed(acc.emailAddress));
  const auto ownerEmail = entry.ownerEmail ? text::lowercased(text::trimmed(*entry.ownerEmail)) : std::string();
  const auto ownerName = entry.ownerName ? std::string(text::trimmed(*entry.ownerName)) : std::string();
  // Only shared calendars get an owner, and only if the owner is not the account itself. "Team"
  // owned by "Dana" becomes the name, a dash and "Dana"; with no owner name the owner's address
  // takes that place. The addresses are trimmed and lower-cased first, so a difference in case
  // does not make the user look like someone else.
  if (!ownerName.empty() && ownerEmail != own) return name + " \u2014 " + ownerName;
  if (!ownerEmail.empty() && ownerEmail != own) return name + " \u2014 " + ownerEmail;
  return name;
}

// An account whose list has not been loaded gives the same empty result as one with read-only
// calendars. The creation path asks for a sync before it treats that as final.
std::vector<CalendarListEntry> CalendarModel::writableCalendarEntries(const AccountID& id) const {
  std::vector<CalendarListEntry> out;
  if (auto it = lists_.find(id); it != lists_.end())
    for (const auto& e : it->second)
      if (e.canEdit) out.push_back(e);
  return out;
}

// The primary calendar can never be removed, and other calendars only on Microsoft Graph and Gmail
// accounts. An unknown account gives false.
bool CalendarModel::calendarListEntryIsRemovable(const CalendarListEntry& entry, const AccountID& id) const {
  if (entry.isPrimary) return false;
  const auto acc = account(id);
  return acc && (acc->providerType == ProviderType::microsoftGraph || acc->providerType == ProviderType::gmail);
}

// Drops hidden keys and filter ids that no longer refer to anything. Each set is compared before
// it is written, so running this again without changes saves nothing.
void CalendarModel::sanitizeCalendarVisibilityKeys() {
  auto* state = model_.accounts();
  std::set<std::string> accountPrefixes;
  std::set<std::string> valid;
  std::set<AccountID> current;
  for (const auto& a : state->accounts()) {
    current.insert(a.id);
    auto it = lists_.find(a.id);
    if (it == lists_.end()) {
      // No list loaded yet: its hidden calendars cannot be judged, so they stay.
      accountPrefixes.insert(a.id.uuidString() + "|");
      continue;
    }
    for (const auto& entry : it->second) valid.insert(calendarVisibilityKey(a.id, entry.id));
  }
  const auto& hidden = state->calendarHiddenVisibilityKeys();
  std::set<std::string> kept;
  for (const auto& key : hidden) {
    const auto bar = key.find('|');
    // The prefix is cut to include the bar: for "A|work" the bar is at 1 and substr(0, 2) gives
    // "A|", the form stored above. A key of a removed account is neither valid nor among these
    // prefixes, so it is dropped.
    const bool unjudged = bar != std::string::npos && accountPrefixes.count(key.substr(0, bar + 1));
    if (valid.count(key) || unjudged) kept.insert(key);
  }
  if (kept != hidden) {
    state->setCalendarHiddenVisibilityKeys(std::move(kept));
    model_.persistCalendarVisibility();
  }
  // Ids of removed accounts leave the filter. If none remain, the filter becomes empty, which
  // calendarFilterAccounts reads as all accounts, so the calendar does not end up blank.
  const auto& filter = state->calendarFilterAccountIds();
  std::set<AccountID> nextFilter;
  for (const auto& id : filter)
    if (current.count(id)) nextFilter.insert(id);
  if (nextFilter != filter) {
    state->setCalendarFilterAccountIds(std::move(nextFilter));
    model_.persistCalendarFilterAccounts();
  }
}

void CalendarModel::scheduleSanitizeCalendarVisibilityKeys() {
  // Queued, so the check runs on a later turn of the event loop, after the caller has finished its
  // own changes. With this object as the context, a check still waiting when the model is
  // destroyed is discarded.
  QMetaObject::invokeMethod(this, [this] { sanitizeCalendarVisibilityKeys(); }, Qt::QueuedConnection);
}

}  // namespace tovrin_app
