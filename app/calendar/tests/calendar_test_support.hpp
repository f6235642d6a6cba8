/*
 * Gives calendar tests a real store on disk and in-memory servers whose failures can be planned.
 * Accounts from makeAccount seed a Profile, whose options() start an AppModel, and waitFor and
 * failureOf turn the model's futures into values or error texts. In the scripted servers a
 * recorded call is logged before a planned error is thrown, so failed calls appear in the log too.
 * A mutex guards the logs and failure plans, because calls arrive on pool threads while the test
 * reads on its own. The Profile has to outlive the models started on it.
 */
#pragma once
// A temporary profile (settings file and a real store file), an application model started on
// it, calendar and task providers that play the server's part in memory, and the GUI-thread check of
// every core call.

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_bindings/runtime.hpp"
#include "gui_thread_core_calls.hpp"
#include "no_secrets.hpp"
#include "wait_until.hpp"

namespace calendar_test {

using namespace tovrin_app;

using namespace app_test;

// n fills one hex digit at two places in the id, so it must stay within 1 to 15 for the tests'
// accounts: 7 gives 00000007-0000-4000-8000-000000000007, while 16 would add a digit to both
// groups and the parse result could not be dereferenced. It also sets the sort order and creation
// time, so accounts order by n.
inline Account makeAccount(int n, ProviderType type, std::string email) {
  Account a;
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "0000000%X-0000-4000-8000-00000000000%X", n, n);
  a.id = AccountID(*Uuid::parse(uuid));
  a.displayName = "Account " + std::to_string(n);
  a.emailAddress = std::move(email);
  a.providerType = type;
  a.authType = AuthType::usernamePassword;
  a.sortOrder = n;
  a.createdAt = instantFromUnixSeconds(1000 + n);
  a.updatedAt = a.createdAt;
  return a;
}

// result() rethrows an exception held by the future. The void form does not ask for one itself, so
// a test that must see a failure uses failureOf.
template <class R>
R waitFor(QFuture<R> future) {
  app_test::settleOrAbort(future);
  if constexpr (!std::is_void_v<R>) return future.result();
}

// The failure text a finished future holds ("" for none).
template <class R>
QString failureOf(QFuture<R> future) {
  app_test::settleOrAbort(future);
  try {
    // The future has settled by now; the call is here because it rethrows the stored exception.
    future.waitForFinished();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

struct Profile {
  // Declared first and so destroyed last: the folder is removed after the preferences that use a
  // file in it.
  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences;
  QString databasePath;
  std::vector<Account> accounts;

  // `more` adds to the store after the accounts (folders, messages).
  explicit Profile(std::vector<Account> seeded, const std::function<void(MailStore&)>& more = {})
      : accounts(std::move(seeded)) {
    preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("config/TovrinMail.json")));
    databasePath = dir.filePath(QStringLiteral("tovrinmail.sqlite"));
    // Seeding is the test's own work on its own thread: not counted.
    tovrin_bindings::setCoreEntryCheck(nullptr);
    {
      // The inner block drops this store before the check is switched back on. The tables must
      // exist before accounts are added, hence migrate() first.
      auto store = openStore(databasePath.toStdString());
      store->migrate();
      for (const auto& a : accounts) store->upsertAccount(a);
      if (more) more(*store);
    }
    tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
  }
  static std::shared_ptr<MailStore> openStore(const std::string& path) {
    return std::make_shared<CoreMailStore>(path, std::make_shared<NoSecrets>());
  }
  AppModelOptions options() const {
    AppModelOptions o;
    o.databasePath = databasePath;
    o.openStore = openStore;
    // A plain pointer; the Profile keeps ownership.
    o.preferences = preferences.get();
    return o;
  }
};

inline bool startModel(AppModel& model) {
  // The spy is connected before start(), and wait() runs the event loop until the signal comes or
  // the time bound passes, which gives false.
  QSignalSpy finished(&model, &AppModel::bootstrapFinished);
  model.start();
  return finished.wait(app_test::kWaitBound);
}

// The server's side of a calendar, in memory; every call is recorded. Runs on the core pool.
class ScriptedProvider final : public CalendarProvider {
 public:
  struct Call {
    std::string operation;
    std::string providerEventId;
    std::string detail;
  };

  // Listing and syncing leave no entry in the log, so count() does not see them.
  std::vector<CalendarListEntry> listCalendars(const AccountID&, const std::string&) override { return calendars; }
  CalendarSyncResult syncCalendar(const std::string&, const std::optional<SyncToken>&) override { return {}; }
  CalendarEvent createEvent(const CalendarEvent& event) override {
    record("create", event.providerEventId, event.title);
    failIfAsked("create");
    CalendarEvent created = event;
    // The server hands out its own id, server-1 for the first, and the event id is rebuilt from
    // it, so the result differs from the event passed in.
    created.providerEventId = "server-" + std::to_string(++counter);
    created.id = CalendarEventID(event.accountId, event.calendarId, created.providerEventId);
    return created;
  }
  CalendarEvent updateEvent(const CalendarEvent& event) override {
    record("update", event.providerEventId, event.title);
    failIfAsked("update");
    return event;
  }
  void deleteEvent(const CalendarEvent& event) override {
    record("delete", event.providerEventId, {});
    failIfAsked("delete");
  }
  std::vector<FreeBusyResult> getFreeBusy(const std::vector<std::string>& attendees, Instant, Instant) override {
    record("freeBusy", {}, std::to_string(attendees.size()));
    failIfAsked("freeBusy");
    return freeBusy;
  }
  void respondToMeetingInvitation(const std::string& attendee, const CalendarEvent& event,
                                  MeetingInvitationReplyKind response, const std::optional<std::string>& comment) override {
    // The detail reads kind|attendee|comment, with - for a missing comment.
    record("respond", event.providerEventId, std::string(rawValue(response)) + "|" + attendee + "|" + comment.value_or("-"));
    failIfAsked("respond");
  }
  void declineInvitationProposingNewTime(const std::string&, const CalendarEvent& event, Instant, Instant,
                                         const std::optional<std::string>& comment) override {
    record("propose", event.providerEventId, comment.value_or("-"));
    failIfAsked("propose");
  }
  void unsubscribeFromCalendar(const std::string& calendarId) override {
    record("unsubscribe", {}, calendarId);
    failIfAsked("unsubscribe");
  }

  // The Nth call of `operation` (1-based, counted from now) fails with `error`.
  void failOn(const std::string& operation, int nth, std::exception_ptr error) {
    // With nth 2, the first call passes, the second throws and the third passes again, because the
    // count is compared for equality. A new plan for the same operation replaces the old one and
    // restarts its count.
    std::lock_guard lock(mutex);
    failures[operation] = {nth, error};
    counts[operation] = 0;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex);
    return log;
  }
  std::size_t count(const std::string& operation) const {
    std::lock_guard lock(mutex);
    return std::count_if(log.begin(), log.end(), [&](const Call& c) { return c.operation == operation; });
  }

  std::vector<CalendarListEntry> calendars;
  std::vector<FreeBusyResult> freeBusy;

 private:
  void record(std::string op, std::string id, std::string detail) {
    std::lock_guard lock(mutex);
    log.push_back(Call{std::move(op), std::move(id), std::move(detail)});
  }
  void failIfAsked(const std::string& op) {
    std::exception_ptr error;
    {
      std::lock_guard lock(mutex);
      auto it = failures.find(op);
      // Calls are counted only while a plan exists for the operation, which is why failOn counts
      // from the moment it is called.
      if (it != failures.end() && ++counts[op] == it->second.first) error = it->second.second;
    }
    if (error) std::rethrow_exception(error);
  }
  mutable std::mutex mutex;
  std::vector<Call> log;
  std::map<std::string, std::pair<int, std::exception_ptr>> failures;
  std::map<std::string, int> counts;
  int counter = 0;
};

inline Instant at(const QString& isoLocal, const QTimeZone& zone) {
  QDateTime local = QDateTime::fromString(isoLocal, Qt::ISODate);
  // Keeps the clock time and changes the zone it is read in, so 2026-12-21T09:00 in Europe/Berlin
  // becomes 08:00Z.
  local.setTimeZone(zone);
  return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::milliseconds(local.toMSecsSinceEpoch())));
}

// The account's own attendee entry comes first, with needsAction unless told otherwise; passing
// nullopt for mine leaves it out. An empty uid leaves icalUid unset.
inline CalendarEvent meeting(const Account& a, const std::string& providerId, Instant start, const std::string& uid,
                             std::optional<MeetingResponseStatus> mine = MeetingResponseStatus::needsAction) {
  CalendarEvent e(std::nullopt, a.id, "cal-1", providerId, "Weekly sync", start, start + std::chrono::hours(1));
  e.organizer = MailAddress{std::string("Olga Organizer"), "olga@example.org"};
  if (mine) e.attendees.push_back(CalendarAttendee{MailAddress{std::nullopt, a.emailAddress}, *mine, false});
  e.attendees.push_back(CalendarAttendee{MailAddress{std::nullopt, "pat@example.org"}, MeetingResponseStatus::accepted, false});
  if (!uid.empty()) e.icalUid = uid;
  return e;
}

// The task server, in memory; every call is recorded. Runs on the core pool.
class ScriptedTasks final : public TaskProvider {
 public:
  std::vector<std::string> listTaskLists(const AccountID&) override {
    record("lists", {});
    failIfAsked("lists");
    // Taken after record and failIfAsked, which lock the same non-recursive mutex themselves.
    std::lock_guard lock(mutex);
    return lists;
  }
  TaskSyncResult syncTasks(const std::string& listId, const std::optional<SyncToken>& token) override {
    record("sync", listId + "|" + (token ? token->rawValue : "-"));
    // Failures are planned per list, under sync: and the list id. A list without an entry in
    // answers gets a default result.
    failIfAsked("sync:" + listId);
    std::lock_guard lock(mutex);
    return answers[listId];
  }
  ReminderTask createTask(const ReminderTask& task) override {
    record("create", task.title + "|" + task.notes.value_or("-") + "|" + task.listId);
    {
      std::unique_lock lock(mutex);
      // The call is logged before this wait, so a test can see that a held create has arrived.
      // Waiting releases the mutex, which lets calls() and holdCreates() go on.
      released.wait(lock, [this] { return !createsHeld; });
    }
    failIfAsked("create");
    ReminderTask created = task;
    created.providerTaskId = "srv-" + std::to_string(++counter);
    created.id = ReminderTaskID(task.accountId, task.listId, created.providerTaskId);
    return created;
  }
  ReminderTask updateTask(const ReminderTask& task) override {
    record("update", task.providerTaskId + "|" + task.title + "|" + (task.completedAt ? "done" : "open"));
    failIfAsked("update");
    ReminderTask answer = task;
    // The title differs from what was sent, which shows whether a caller keeps the server's answer
    // or its own edit.
    answer.title = "What the server made of it";
    return answer;
  }
  void completeTask(const ReminderTask& task) override {
    record("complete", task.providerTaskId);
    failIfAsked("complete");
  }
  void deleteTask(const ReminderTask& task) override {
    record("delete", task.providerTaskId);
    failIfAsked("delete:" + task.providerTaskId);
  }

  // Unlike the calendar provider's plan, this one has no count: matching calls keep failing until
  // the entry is replaced, and a null error ends it.
  void failOn(const std::string& what, std::exception_ptr error) {
    std::lock_guard lock(mutex);
    failures[what] = error;
  }
  // While held, creates wait on the pool, so a save can be caught on its way.
  void holdCreates(bool hold) {
    {
      std::lock_guard lock(mutex);
      createsHeld = hold;
    }
    released.notify_all();
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex);
    return log;
  }
  void clearCalls() {
    std::lock_guard lock(mutex);
    log.clear();
  }

  // Public so that a test can hold it while changing lists or answers during a run.
  mutable std::mutex mutex;
  std::vector<std::string> lists;
  std::map<std::string, TaskSyncResult> answers;

 private:
  void record(const std::string& op, const std::string& detail) {
    std::lock_guard lock(mutex);
    log.push_back(op + ":" + detail);
  }
  void failIfAsked(const std::string& what) {
    std::exception_ptr error;
    {
      std::lock_guard lock(mutex);
      if (auto it = failures.find(what); it != failures.end()) error = it->second;
    }
    if (error) std::rethrow_exception(error);
  }
  std::vector<std::string> log;
  std::map<std::string, std::exception_ptr> failures;
  int counter = 0;
  bool createsHeld = false;
  std::condition_variable released;
};

}  // namespace calendar_test
