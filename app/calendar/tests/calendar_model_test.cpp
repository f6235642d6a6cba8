// The calendar model over a real store file and the real core library, with the calendar
// server played in memory: hydration against a sync that commits meanwhile, creation,
// update and deletion, visibility clean-up per account, meeting replies (provider first, the
// REPLY mail for one occurrence only, ranges that stop part-way), occurrences and the to-do
// bar's day across daylight-saving changes, the reminder queue and invitations found in mail.
#include "calendar_test_support.hpp"

#include <set>

#include "tovrin_app/json.hpp"
#include "tovrin_app_calendar/account_holdings.hpp"
#include "tovrin_app_calendar/calendar_day.hpp"
#include "tovrin_app_calendar/calendar_wiring.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "forwarding_store_handle.hpp"
#include "wait_until.hpp"

using namespace calendar_test;

namespace {

// A named zone keeps the wall-clock strings in these tests at the same instants on whatever
// machine runs them. The daylight-saving tests rest on Berlin's 2026 changes: 29 March has 23
// hours and 25 October has 25.
const QTimeZone kBerlin("Europe/Berlin");

// The text holds a single event. `extra` lands directly before END:VEVENT, so it must be empty or
// end with its own line break, as "STATUS:CANCELLED\r\n" does. SEQUENCE is fixed at 3, which the
// invitation test reads back from the event built out of this text.
std::string ics(const std::string& method, const std::string& uid, const std::string& start,
                const std::string& extra = {}) {
  // The end is cut from the start: its first nine characters are the date and the T, so
  // "20260323T090000Z" ends at "20260323T235900Z". `start` must therefore be in the compact UTC
  // form, and an end on the same UTC day always follows.
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nMETHOD:" + method +
         "\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nSEQUENCE:3\r\nDTSTAMP:20260301T080000Z\r\nDTSTART:" + start +
         "\r\nDTEND:" + start.substr(0, 9) + "235900Z\r\nSUMMARY:Weekly sync\r\n"
         "ORGANIZER;CN=Olga Organizer:mailto:olga@example.org\r\n"
         "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:me@example.test\r\n" +
         extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The calendar text sits only in the raw source, base64-encoded, and `bodyPlain` stays unset, so a
// reader has to parse the MIME parts to find it. The part's header says method=REQUEST even when
// the text inside says METHOD:CANCEL. An empty `calendar` leaves an empty calendar part, which
// serves as a mail that cancels nothing.
Message mailWith(const Account& a, const std::string& id, const std::string& subject, const std::string& calendar) {
  Message m(a.id, id);
  m.subject = subject;
  m.receivedAt = instantFromUnixSeconds(1'770'000'000);
  std::string raw = "From: olga@example.org\r\nTo: me@example.test\r\nSubject: " + subject +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
                    "--b1\r\nContent-Type: text/plain\r\n\r\nSee invite.\r\n--b1\r\n"
                    "Content-Type: text/calendar; method=REQUEST; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                    QByteArray::fromStdString(calendar).toBase64(QByteArray::Base64Encoding).toStdString() +
                    "\r\n--b1--\r\n";
  m.rawRFC822 = Bytes(raw.begin(), raw.end());
  return m;
}

// Stands in for the real scheduler and only writes down what the model asks of it; no alarm ever
// fires from here. Each reschedule overwrites `last`, so it shows the newest list handed over,
// while dismissals and snoozes pile up in call order.
class RecordingScheduler final : public MeetingReminderScheduler {
 public:
  void rescheduleAllEvents(const std::vector<CalendarEvent>& events) override {
    ++reschedules;
    last = events;
  }
  void dismissPermanently(const std::string& key) override { dismissed.push_back(key); }
  void snooze(const CalendarEvent& event, int minutes) override { snoozed.emplace_back(event.providerEventId, minutes); }
  int reschedules = 0;
  std::vector<CalendarEvent> last;
  std::vector<std::string> dismissed;
  std::vector<std::pair<std::string, int>> snoozed;
};

// One started model with two accounts (a Graph account with a provider, an IMAP one without).
struct World {
  Account graph = makeAccount(1, ProviderType::microsoftGraph, "me@example.test");
  Account imap = makeAccount(2, ProviderType::imapSmtp, "other@example.test");
  Profile profile{{graph, imap}};
  AppModel model{profile.options()};
  // The hook below looks at this pointer and at `providerAvailable` on each call, so a test can
  // swap in a fresh provider or take it away half-way through without building a new model.
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  bool providerAvailable = true;
  std::vector<MessageDraft> sent;
  int syncs = 0;
  int reconfigurations = 0;  // asks to hand the calendars' visibility to the core's sync
  // The model reads this through a hook. Assigning a new value moves the time but tells the model
  // nothing; a test then has to raise an event such as `applicationBecameActive` or
  // `systemDidWake`.
  Instant clock = at("2026-03-10T09:00:00", kBerlin);
  QTimeZone zone = kBerlin;
  RecordingScheduler scheduler;
  // Kept as the last member so that it is destroyed first: it was built on `model`, its hooks
  // capture this World, and it was given a pointer to `scheduler`, all of which must still exist
  // while it goes away.
  std::unique_ptr<CalendarModel> calendar;

  // Passing false leaves the model unstarted, which gives a test room to write preferences that
  // the start is to read. The calendar model is built before the start in both cases, so it sees
  // the start happen.
  explicit World(bool start = true) {
    CalendarModelHooks hooks;
    hooks.calendarProvider = [this](const AccountID& id) -> std::shared_ptr<CalendarProvider> {
      // Any account but the Graph one gets null, which is how the model learns that the IMAP
      // account has no calendar.
      return providerAvailable && id == graph.id ? provider : nullptr;
    };
    hooks.syncAllAccounts = [this] {
      ++syncs;
      return futures::readyVoid();
    };
    hooks.reconfigureOrchestrator = [this] {
      ++reconfigurations;
      return futures::readyVoid();
    };
    hooks.sendEmail = [this](MessageDraft draft) {
      sent.push_back(std::move(draft));
      return futures::readyVoid();
    };
    hooks.now = [this] { return clock; };
    hooks.timeZone = [this] { return zone; };
    hooks.reminders = &scheduler;
    calendar = std::make_unique<CalendarModel>(model, hooks);
    if (start) QVERIFY(startModel(model));
  }
  // An account without an entry and an account with an empty list both come back as an empty
  // vector. Tests that must tell the two apart ask `calendarEventsByAccount().count(...)` instead.
  std::vector<CalendarEvent> events(const Account& a) const {
    auto it = calendar->calendarEventsByAccount().find(a.id);
    return it == calendar->calendarEventsByAccount().end() ? std::vector<CalendarEvent>{} : it->second;
  }
  // Reads the store itself, not the model's list in memory. The call goes through `runOnCore`
  // because `cleanup` fails a test that makes a core call on the GUI thread.
  std::vector<CalendarEvent> stored(const Account& a) {
    auto store = model.store();
    return waitFor(model.runOnCore([store, id = a.id] { return store->listCalendarEvents(id); }));
  }
  // Writes to the store only. The model's list in memory stays as it was until a load publishes
  // the stored events, and several tests depend on that gap.
  void store(const CalendarEvent& e) {
    auto store = model.store();
    waitFor(model.runOnCore([store, e] { store->upsertCalendarEvent(e); }));
  }
  // Plays a finished sync for the Graph account. The events already in memory are handed back in,
  // so that the calendar lists are the only thing the sync changes.
  void giveCalendars(std::vector<CalendarListEntry> lists) {
    calendar->applyAccountSync(graph.id, std::move(lists), events(graph), {});
  }
};

// The defaults describe an owned calendar that is not the primary one. Tests about shared
// calendars pass the kind and set the owner's name or address on the returned entry.
CalendarListEntry entry(std::string id, std::string name, bool canEdit, bool primary = false,
                        CalendarListKind kind = CalendarListKind::owned) {
  return CalendarListEntry{std::move(id), std::move(name), std::nullopt, std::nullopt, canEdit, primary, kind};
}

// Passes every store call to the real handle and adds up what the stored messages' reads answered.
class MessageReadBytes final : public app_test::ForwardingStoreHandle {
 public:
  // The counter is held by reference and belongs to the caller, so it must live at least as long
  // as this handle. It is atomic because store calls run away from the test's thread.
  MessageReadBytes(std::shared_ptr<tovrin_bindings::CoreMailStoreHandle> real, std::atomic<std::size_t>& bytes)
      : ForwardingStoreHandle(std::move(real)), bytes_(bytes) {}
  std::string invokeJson(const std::string& operation, const std::optional<std::string>& payload) const override {
    auto answer = ForwardingStoreHandle::invokeJson(operation, payload);
    // `rfind` with position 0 is a prefix test, so each operation whose name begins with
    // "loadMessage" is counted, longer names included. The size is taken after the real call has
    // answered; a call that throws adds nothing.
    if (operation.rfind("loadMessage", 0) == 0) bytes_ += answer.size();
    return answer;
  }

 private:
  std::atomic<std::size_t>& bytes_;
};

}  // namespace

class CalendarModelTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs `init` before and `cleanup` after each test slot. Together they add a check to
  // each test: no call into the core may have been made on the GUI thread, which would freeze the
  // window while it ran.
  void init() { startCountingGuiThreadCoreCalls(); }
  void cleanup() { QCOMPARE(stopCountingGuiThreadCoreCalls(), 0); }

  // Freshness is judged per account. The load began before the commit, so its answer for the Graph
  // account is older and must be dropped, while the IMAP account, which nobody committed to, still
  // takes the load's empty list.
  void aLoadFromTheStoreNeverReplacesWhatASyncCommittedMeanwhile() {
    World w;
    const auto start = at("2026-03-11T10:00:00", kBerlin);
    w.store(CalendarEvent(std::nullopt, w.graph.id, "cal-1", "stored-1", "Stored", start, start + std::chrono::hours(1)));
    auto load = w.calendar->hydrateCalendarEventsFromStore();
    // A sync publishes the account's fresh list while the load is still reading.
    CalendarEvent synced(std::nullopt, w.graph.id, "cal-1", "synced-1", "From the server", start, start + std::chrono::hours(1));
    // This runs before the event loop has had a chance to deliver the load's answer, which puts
    // the commit between the load's start and its end.
    w.calendar->commitCalendarEvents(w.graph.id, {synced});
    waitFor(load);
    QCOMPARE(w.events(w.graph).size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(w.events(w.graph).front().providerEventId), QStringLiteral("synced-1"));
    QVERIFY(w.calendar->calendarEventsByAccount().count(w.imap.id));  // no stored events: an empty list

    // A load with nothing committed meanwhile publishes the stored list.
    waitFor(w.calendar->hydrateCalendarEventsFromStore());
    // The commit changed memory only, so the store still holds "stored-1". Its return shows that
    // an earlier commit does not block later loads; only a commit made while a load is running
    // does.
    QCOMPARE(QString::fromStdString(w.events(w.graph).front().providerEventId), QStringLiteral("stored-1"));
  }

  // A load from the store that answers after an account was removed holds no events for it.
  void aLoadFromTheStoreHoldsNothingForAnAccountRemovedMeanwhile() {
    World w;
    const auto start = at("2026-03-11T10:00:00", kBerlin);
    w.store(CalendarEvent(std::nullopt, w.graph.id, "cal-1", "stored-1", "Stored", start, start + std::chrono::hours(1)));
    w.store(CalendarEvent(std::nullopt, w.imap.id, "cal-2", "kept-1", "Kept", start, start + std::chrono::hours(1)));
    auto load = w.calendar->hydrateCalendarEventsFromStore();
    // Its answer comes back on this thread, so it can only arrive after the removal.
    w.model.accounts()->setAccounts({w.imap});
    // The clean-up runs too early to catch the load's answer, which has not arrived yet. The load
    // must itself check, when it publishes, that the account still exists, or the removed
    // account's events would come back.
    w.calendar->pruneStaleAccountCaches();
    waitFor(load);
    QVERIFY(!w.calendar->calendarEventsByAccount().count(w.graph.id));
    QCOMPARE(w.events(w.imap).size(), std::size_t(1));
  }

  void creationGoesToTheServerFirstThenTheStoreThenTheList() {
    World w;
    // The read-only calendar is first and marked primary, and the hidden one comes second. A
    // choice that forgot to check for write access or visibility would pick one of these two
    // instead of "w1".
    w.giveCalendars({entry("ro", "Team (read-only)", false, true), entry("w-hidden", "Hidden", true),
                     entry("w1", "Work", true)});
    w.calendar->setCalendarVisible(w.graph.id, "w-hidden", false);
    const auto s = at("2026-03-12T14:00:00", kBerlin);
    struct Case {
      std::string title;
      std::optional<std::string> preferred;
      std::string expectedTitle;
      std::string expectedCalendar;
    };
    // The preferred id is trimmed before it is looked up, so " w1 \n" finds "w1". Only an empty
    // title is replaced by "(no title)"; a title of three spaces goes to the server as typed.
    const std::vector<Case> cases{{"", std::string(" w1 \n"), "(no title)", "w1"},
                                  {"   ", std::string("ro"), "   ", "w1"},  // read-only: first visible writable
                                  {"Plan", std::nullopt, "Plan", "w1"}};
    for (const auto& c : cases) {
      // An empty result means success; a failure comes back as the text to show. That is why the
      // success check is a negation.
      QVERIFY(!waitFor(w.calendar->createCalendarEventInteractive(c.title, s, s + std::chrono::hours(1), false,
                                                                  CalendarEventShowAs::busy, w.graph.id, c.preferred)));
      const auto call = w.provider->calls().back();
      QCOMPARE(QString::fromStdString(call.operation), QStringLiteral("create"));
      QCOMPARE(QString::fromStdString(call.detail), QString::fromStdString(c.expectedTitle));
      QCOMPARE(QString::fromStdString(w.events(w.graph).back().calendarId), QString::fromStdString(c.expectedCalendar));
    }
    QCOMPARE(w.stored(w.graph).size(), std::size_t(3));
    QCOMPARE(w.events(w.graph).size(), std::size_t(3));

    // A refusal by the server leaves the store and the list as they were.
    w.provider->failOn("create", 1, std::make_exception_ptr(ProviderError::serverRejected("quota")));
    const auto refused = waitFor(w.calendar->createCalendarEventInteractive(
        "Refused", s, s + std::chrono::hours(1), false, CalendarEventShowAs::free, w.graph.id, std::nullopt));
    QVERIFY(refused && refused->startsWith(QStringLiteral("Could not save the event: ")));
    // The text returned to the form and the one in the error log must be identical, so that the
    // user does not read two accounts of one failure.
    QCOMPARE(w.model.logging()->lastErrorMessageText(), *refused);
    QCOMPARE(w.stored(w.graph).size(), std::size_t(3));
    QCOMPARE(w.events(w.graph).size(), std::size_t(3));

    // An account without a calendar provider is told so, with its address and what it can hold.
    const auto noCalendar = waitFor(
        w.calendar->createCalendarEventInteractive("x", s, s, false, CalendarEventShowAs::busy, w.imap.id, std::nullopt));
    const QString expected = QStringLiteral(
        "Calendar isn\u2019t available for this account (other@example.test). New events need an account with a "
        "calendar (Microsoft 365, Google or Exchange). IMAP accounts hold mail only. Add one under Settings \u2192 "
        "Accounts.");
    QCOMPARE(noCalendar.value_or(QString()), expected);
    QCOMPARE(w.model.logging()->lastErrorMessageText(), expected);
    // Errors are kept apart by origin. A calendar failure must not turn up among the contact
    // errors.
    QVERIFY(w.model.logging()->lastErrorMessageFor(ErrorOrigin::contacts).isEmpty());
  }

  // Why New Event is off is known before any form opens: nothing when an account keeps a
  // calendar, how to connect one that could, and what each kind holds when none can.
  void whyNoEventCanBeMadeIsKnownBeforeAnyForm() {
    {
      World w;
      QVERIFY(w.calendar->newEventUnavailableReason().isEmpty());
      // With the provider gone, neither account can take an event. The answer names the Graph
      // account, which could have a calendar after signing in again, and not the IMAP account, for
      // which signing in would change nothing.
      w.providerAvailable = false;
      QCOMPARE(w.calendar->newEventUnavailableReason(),
               QStringLiteral("Microsoft Graph calendar is not connected for me@example.test. Sign in again under "
                              "Settings \u2192 Accounts (Azure app needs Calendars.ReadWrite)."));
    }
    struct Case {
      std::vector<ProviderType> kinds;
      QString reason;
    };
    const QString need = QStringLiteral("New events need an account with a calendar (Microsoft 365, Google or Exchange). ");
    const QString add = QStringLiteral("Add one under Settings \u2192 Accounts.");
    // Each kind is named once however many accounts have it, so two IMAP accounts give the same
    // text as one. With no accounts at all the reason is empty.
    const std::vector<Case> cases{
        {{ProviderType::imapSmtp}, need + QStringLiteral("IMAP accounts hold mail only. ") + add},
        {{ProviderType::imapSmtp, ProviderType::imapSmtp}, need + QStringLiteral("IMAP accounts hold mail only. ") + add},
        {{}, QString()},
    };
    for (const auto& c : cases) {
      std::vector<Account> accounts;
      int n = 3;
      for (auto kind : c.kinds) {
        accounts.push_back(makeAccount(n, kind, "solo" + std::to_string(n) + "@example.test"));
        ++n;
      }
      Profile profile{accounts};
      AppModel model{profile.options()};
      // Built without hooks, so there is no provider to ask and the reason has to come from the
      // kinds of the accounts alone.
      CalendarModel calendar(model);
      QVERIFY(startModel(model));
      QCOMPARE(calendar.newEventUnavailableReason(), c.reason);
    }
    QCOMPARE(account_holdings::holdingsSentence(ProviderType::gmail),
             QStringLiteral("Google accounts hold mail, a calendar and contacts."));
    QCOMPARE(account_holdings::holdingsSentence(ProviderType::microsoftGraph),
             QStringLiteral("Microsoft 365 accounts hold mail, a calendar, contacts and reminders."));
    QCOMPARE(account_holdings::holdingsSentence(ProviderType::exchangeEws),
             QStringLiteral("Exchange accounts hold mail and a calendar."));
  }

  void aFailedUpdateHandsBackItsTextAndChangesNothing() {
    World w;
    const auto s = at("2026-03-12T14:00:00", kBerlin);
    CalendarEvent e(std::nullopt, w.graph.id, "cal-1", "ev-1", "Before", s, s + std::chrono::hours(1));
    // Committed to memory and not stored. When the store holds "After" further down, it can only
    // have come from the successful update.
    w.calendar->commitCalendarEvents(w.graph.id, {e});
    CalendarEvent edited = e;
    edited.title = "After";
    // The failure is used up by one call, so the second update below goes through. The status
    // inside the exception's text decides the wording: "HTTP 503" becomes the sentence about a
    // busy server, and the raw code is not shown.
    w.provider->failOn("update", 1, std::make_exception_ptr(std::runtime_error("HTTP 503")));
    auto failed = waitFor(w.calendar->updateCalendarEvent(edited));
    QCOMPARE(failed.value_or(QString()), QStringLiteral("Could not update the event: The server is busy. Try again in a few minutes."));
    QCOMPARE(QString::fromStdString(w.events(w.graph).front().title), QStringLiteral("Before"));
    // Recent mutations are keyed by the provider's event id. A refused update must leave no entry,
    // since nothing was changed on the server that would need remembering.
    QVERIFY(!w.calendar->recentCalendarMutations().count("ev-1"));

    QVERIFY(!waitFor(w.calendar->updateCalendarEvent(edited)).has_value());
    QCOMPARE(QString::fromStdString(w.events(w.graph).front().title), QStringLiteral("After"));
    QCOMPARE(QString::fromStdString(w.stored(w.graph).front().title), QStringLiteral("After"));

    CalendarEvent invite = e;
    // Events built from a mail have no counterpart on the server that could be edited. The call
    // answers with a text of its own for them.
    invite.calendarId = CalendarModel::kMailInviteCalendarId;
    QCOMPARE(waitFor(w.calendar->updateCalendarEvent(invite)).value_or(QString()),
             QStringLiteral("This item came from an email invite; editing isn\u2019t supported here yet."));
  }

  void deletingAMeetingTheUserOrganizesWithAttendeesAsksFirst() {
    World w;
    const auto s = at("2026-03-12T14:00:00", kBerlin);
    CalendarEvent mine(std::nullopt, w.graph.id, "cal-1", "ev-mine", "Review", s, s + std::chrono::hours(1));
    mine.organizer = MailAddress{std::nullopt, " ME@example.test "};
    mine.attendees = {CalendarAttendee{MailAddress{std::nullopt, "pat@example.org"}, MeetingResponseStatus::accepted, false}};
    CalendarEvent alone(std::nullopt, w.graph.id, "cal-1", "ev-alone", "Focus", s, s + std::chrono::hours(1));
    w.calendar->commitCalendarEvents(w.graph.id, {mine, alone});
    w.store(mine);
    w.store(alone);

    QVERIFY(w.calendar->deleteNeedsConfirmation(mine));
    // Without the second argument the delete answers false and sends nothing. False means "ask the
    // user first", whereas a delete that was tried and did not work arrives as a failed future.
    QVERIFY(!waitFor(w.calendar->deleteCalendarEvent(mine)));
    QCOMPARE(w.provider->count("delete"), std::size_t(0));
    // A refused delete fails with its text and keeps the event in the list and the store.
    w.provider->failOn("delete", 1, std::make_exception_ptr(std::runtime_error("HTTP 503")));
    QCOMPARE(failureOf(w.calendar->deleteCalendarEvent(mine, true)),
             QStringLiteral("Could not delete the event: The server is busy. Try again in a few minutes."));
    QCOMPARE(w.events(w.graph).size(), std::size_t(2));
    QCOMPARE(w.stored(w.graph).size(), std::size_t(2));
    // Without a provider nothing is deleted, and that is a failure too.
    w.providerAvailable = false;
    QVERIFY(!failureOf(w.calendar->deleteCalendarEvent(alone)).isEmpty());
    w.providerAvailable = true;
    // The second argument is the user's confirmation. "ev-alone" has no organizer and no
    // attendees, so it is deleted without one.
    QVERIFY(waitFor(w.calendar->deleteCalendarEvent(mine, true)));
    QVERIFY(waitFor(w.calendar->deleteCalendarEvent(alone)));
    // Refused calls count too: one refused delete of "ev-mine", then its successful delete, then
    // that of "ev-alone". The try without a provider never reached the server and is not among the
    // three.
    QCOMPARE(w.provider->count("delete"), std::size_t(3));
    QVERIFY(w.events(w.graph).empty());
    QVERIFY(w.stored(w.graph).empty());
  }

  void hiddenCalendarsAreCleanedPerAccountOnceItsListLoaded() {
    // The model must not start yet, because the hidden keys written below have to be in the
    // preferences when it does.
    World w(false);
    const Account gone = makeAccount(9, ProviderType::gmail, "gone@example.test");
    auto& prefs = *w.profile.preferences;
    // A key is the account's id, a bar and the calendar's id. The four cover a calendar that will
    // be missing from the loaded list, one that will be in it, one of an account whose list never
    // loads, and one of an account that does not exist.
    prefs.setValue(QStringLiteral("TovrinMail.calendarHiddenVisibilityKeys"),
                   QStringList{QString::fromStdString(w.graph.id.uuidString() + "|old"),
                               QString::fromStdString(w.graph.id.uuidString() + "|kept"),
                               QString::fromStdString(w.imap.id.uuidString() + "|later"),
                               QString::fromStdString(gone.id.uuidString() + "|x")});
    QVERIFY(startModel(w.model));
    w.calendar->sanitizeCalendarVisibilityKeys();  // no list has loaded yet
    // Four keys have become three: the one of the unknown account is dropped without waiting for a
    // list. The others stay, since a missing list does not prove that a calendar is gone, and
    // dropping them would show hidden calendars again.
    QCOMPARE(w.model.accounts()->calendarHiddenVisibilityKeys().size(), std::size_t(3));

    w.giveCalendars({entry("kept", "Kept", true)});
    QCoreApplication::processEvents();  // the sanitise the sync scheduled
    const auto& hidden = w.model.accounts()->calendarHiddenVisibilityKeys();
    // The Graph list holds only "kept", so "old" goes. The IMAP key stays because that account's
    // list has still not loaded.
    QCOMPARE(hidden, (std::set<std::string>{w.graph.id.uuidString() + "|kept", w.imap.id.uuidString() + "|later"}));
    QCOMPARE(prefs.value(QStringLiteral("TovrinMail.calendarHiddenVisibilityKeys")).toStringList().size(), 2);
  }

  // Hiding, showing or removing a calendar asks at once for the core's calendar sync to take the
  // new visibility (what the coordinator then hands over is in its own tests); no change, no ask.
  void visibilityChangesReachTheSyncAtOnce() {
    World w;
    w.giveCalendars({entry("primary", "Main", true, true), entry("team", "Team", true, false, CalendarListKind::sharedWithMe)});
    // Loading the lists may already have asked for a reconfiguration, so the checks below count
    // from here and not from zero.
    const int before = w.reconfigurations;
    w.calendar->setCalendarVisible(w.graph.id, "team", false);
    QCOMPARE(w.reconfigurations, before + 1);
    w.calendar->setCalendarVisible(w.graph.id, "team", false);
    QCOMPARE(w.reconfigurations, before + 1);
    w.calendar->setCalendarVisible(w.graph.id, "team", true);
    QCOMPARE(w.reconfigurations, before + 2);
    // Two calendars are hidden in one go, yet the sync is asked once and not once for each
    // calendar.
    w.calendar->setAllScopedCalendarsVisible(false);
    QCOMPARE(w.reconfigurations, before + 3);
    QVERIFY(!w.calendar->isCalendarVisible(w.graph.id, "primary"));
    QCOMPARE(failureOf(w.calendar->removeCalendarFromAccount(w.graph.id, "team")), QString());
    QCOMPARE(w.reconfigurations, before + 4);
  }

  void removingACalendarAndTheLabelsOfSharedCalendars() {
    World w;
    CalendarListEntry shared = entry("shared-1", " Team ", true, false, CalendarListKind::sharedWithMe);
    shared.ownerEmail = " Olga@Example.org ";
    // The name only repeats the id, so it says nothing to a reader and the label falls back to
    // "Calendar". The owner is the account itself, compared without regard to case, so no owner is
    // added.
    CalendarListEntry ownShared = entry("shared-2", "shared-2", true, false, CalendarListKind::sharedWithMe);
    ownShared.ownerName = std::string("Me myself");
    ownShared.ownerEmail = std::string("ME@example.test");
    w.giveCalendars({entry("primary", "Main", true, true), shared, ownShared, entry("b", "beta", true), entry("a", "Alpha", true)});
    QCOMPARE(QString::fromStdString(CalendarModel::calendarListLabel(w.graph, shared)),
             QStringLiteral("Team \u2014 olga@example.org"));
    QCOMPARE(QString::fromStdString(CalendarModel::calendarListLabel(w.graph, ownShared)), QStringLiteral("Calendar"));
    std::vector<std::string> order;
    for (const auto& s : w.calendar->calendarFilterScopedListEntries()) order.push_back(s.entry.id);
    // The account's own calendars come before the shared ones; in a single list "Calendar" would
    // stand before "Main". Within a group the labels sort without regard to case, or "Main" would
    // precede "beta". Being primary gives no place at the front.
    QCOMPARE(order, (std::vector<std::string>{"a", "b", "primary", "shared-2", "shared-1"}));

    QCOMPARE(failureOf(w.calendar->removeCalendarFromAccount(w.graph.id, "primary")),
             QString::fromStdString(
                 ProviderError::capabilityMismatch("That calendar cannot be removed from this account.").userFacingDescription()));
    const auto s = at("2026-03-12T14:00:00", kBerlin);
    CalendarEvent onShared(std::nullopt, w.graph.id, "shared-1", "ev-s", "Theirs", s, s + std::chrono::hours(1));
    w.calendar->commitCalendarEvents(w.graph.id, {onShared});
    w.store(onShared);
    w.calendar->setCalendarVisible(w.graph.id, "shared-1", false);
    // A 404 means the server no longer has the calendar, which is what the removal wanted. It
    // counts as success, and the local clean-up goes on.
    w.provider->failOn("unsubscribe", 1, std::make_exception_ptr(std::runtime_error("HTTP 404")));
    QCOMPARE(failureOf(w.calendar->removeCalendarFromAccount(w.graph.id, "shared-1")), QString());
    // The removed calendar held the account's only event, and the account's entry goes with it; no
    // empty list stays behind.
    QVERIFY(!w.calendar->calendarEventsByAccount().count(w.graph.id));
    QVERIFY(w.stored(w.graph).empty());
    // The hidden key is deleted together with the calendar. If it stayed, the same calendar added
    // again later would start out hidden without a visible reason.
    QVERIFY(w.calendar->isCalendarVisible(w.graph.id, "shared-1"));
    QCOMPARE(w.calendar->calendarListsByAccount().at(w.graph.id).size(), std::size_t(4));
  }

  void aProposedTimeFallsBackToAReplyMailCarryingTheProposal() {
    World w;
    w.providerAvailable = false;
    const auto s = at("2026-03-12T14:00:00", kBerlin);
    // The blanks around the UID have to be trimmed before it goes into the reply, where the check
    // below expects "UID:UID-P". The blank title becomes "Meeting" in the subject.
    auto e = meeting(w.graph, "ev-1", s, " UID-P ");
    e.title = "  ";
    // An end equal to the start is refused as well, not only an earlier one. This case and the
    // all-day case below fail before a mail goes out, which is why `sent` holds exactly one draft
    // at the end.
    QCOMPARE(failureOf(w.calendar->sendDeclineWithProposedNewTimeForCalendarEvent(e, s, s, std::nullopt)),
             QStringLiteral("Proposed end must be after proposed start."));
    auto allDay = e;
    allDay.allDay = true;
    QCOMPARE(failureOf(w.calendar->sendDeclineWithProposedNewTimeForCalendarEvent(allDay, s, s + std::chrono::hours(1), std::nullopt)),
             QStringLiteral("Proposing a new time is only supported for timed meetings."));
    QCOMPARE(failureOf(w.calendar->sendDeclineWithProposedNewTimeForCalendarEvent(
                 e, s + std::chrono::hours(2), s + std::chrono::hours(3), std::string("  later works \n"))),
             QString());
    QCOMPARE(w.sent.size(), std::size_t(1));
    const auto& draft = w.sent.front();
    QCOMPARE(QString::fromStdString(draft.subject), QStringLiteral("Declined (new time proposed): Meeting"));
    const auto body = QString::fromStdString(draft.bodyPlain.value_or(""));
    QVERIFY(body.startsWith(QStringLiteral("I cannot attend at the scheduled time and propose the following alternative:\n\nProposed start: ")));
    QVERIFY(body.contains(QStringLiteral("\nProposed end:   ")));
    // The user's note is trimmed, so "  later works \n" ends as "later works", set off from the
    // proposed times by an empty line.
    QVERIFY(body.endsWith(QStringLiteral("\n\nlater works\n\n")));
    const auto ics = QString::fromStdString(draft.calendarInviteIcs.value_or(""));
    // For the organizer's calendar a proposal is a decline; the proposed times appear in the
    // mail's body.
    QVERIFY(ics.contains(QStringLiteral("PARTSTAT=DECLINED")));
    QVERIFY(ics.contains(QStringLiteral("UID:UID-P")));
  }

  void repliesGoToTheProviderFirstAndByMailOnlyForOneOccurrence() {
    World w;
    const auto s = at("2026-03-12T14:00:00", kBerlin);
    const auto single = MeetingInvitationReplyScope::singleOccurrence();
    const auto range = MeetingInvitationReplyScope::dateRange(s, s);
    struct Case {
      const char* name;
      bool providerAvailable;
      std::exception_ptr providerFailure;
      MeetingInvitationReplyScope scope;
      QString error;  // empty: succeeds
      std::size_t nativeCalls;
      std::size_t mails;
    };
    // The type of the failure decides. A plain exception such as "HTTP 500" falls back to the
    // mail, while a `ProviderError` is a definite answer from the provider and is passed on
    // without one. A date range never falls back, because one mail answers one occurrence.
    const std::vector<Case> cases{
        {"native", true, nullptr, single, {}, 1, 0},
        {"provider failure: mail", true, std::make_exception_ptr(std::runtime_error("HTTP 500")), single, {}, 1, 1},
        {"provider error passed on", true, std::make_exception_ptr(ProviderError::serverRejected("nope")), single,
         QString::fromStdString(ProviderError::serverRejected("nope").userFacingDescription()), 1, 0},
        {"no provider: mail", false, nullptr, single, {}, 0, 1},
        {"no provider, range: no mail", false, nullptr, range,
         QString::fromStdString(
             ProviderError::capabilityMismatch("Meeting responses are not supported for this calendar account.")
                 .userFacingDescription()),
         0, 0},
    };
    for (const auto& c : cases) {
      // A new provider for each case starts the call count at zero and drops a failure left over
      // from the case before.
      w.provider = std::make_shared<ScriptedProvider>();
      w.providerAvailable = c.providerAvailable;
      if (c.providerFailure) w.provider->failOn("respond", 1, c.providerFailure);
      w.sent.clear();
      const auto e = meeting(w.graph, "ev-1", s, "UID-1@example.org");
      // The answer is trimmed and read without regard to case, and "accepted" is taken as well as
      // "accept".
      auto reply = w.calendar->sendMeetingReplyForCalendarEvent(e, " Accepted\n", c.scope, std::string("  see you "));
      QCOMPARE(failureOf(reply), c.error);
      QVERIFY2(w.provider->count("respond") == c.nativeCalls, c.name);
      QVERIFY2(w.sent.size() == c.mails, c.name);
      if (!w.sent.empty()) {
        const auto& draft = w.sent.front();
        QCOMPARE(draft.to.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(draft.to.front().email), QStringLiteral("olga@example.org"));
        QVERIFY(draft.cc.empty() && draft.bcc.empty());
        QCOMPARE(QString::fromStdString(draft.subject), QStringLiteral("Accepted: Weekly sync"));
        // A comment to a plain reply is sent exactly as typed, blanks included, unlike the note to
        // a proposed time, which is trimmed.
        QCOMPARE(QString::fromStdString(draft.bodyPlain.value_or("")), QStringLiteral("  see you "));
        const auto ics = QString::fromStdString(draft.calendarInviteIcs.value_or(""));
        QVERIFY(ics.contains(QStringLiteral("METHOD:REPLY")));
        QVERIFY(ics.contains(QStringLiteral("PARTSTAT=ACCEPTED")));
        QVERIFY(ics.contains(QStringLiteral("UID:UID-1@example.org")));
      }
    }
    // Already accepted: nothing to send.
    w.providerAvailable = true;
    w.provider = std::make_shared<ScriptedProvider>();
    auto accepted = meeting(w.graph, "ev-1", s, "UID-1", MeetingResponseStatus::accepted);
    // False means that nothing was sent because the meeting already has this answer. It is not a
    // failure, and the provider is not called.
    QVERIFY(!waitFor(w.calendar->sendMeetingReplyForCalendarEvent(accepted, "accept", single, std::nullopt)));
    // An unknown word is refused with a text and not guessed at, so "tentatively" does not pass
    // for "tentative". The count below shows that neither of these two calls reached the provider.
    QCOMPARE(failureOf(w.calendar->sendMeetingReplyForCalendarEvent(accepted, "tentatively", single, std::nullopt)),
             QStringLiteral("response must be accept, decline, or tentative"));
    QCOMPARE(w.provider->calls().size(), std::size_t(0));
  }

  void aRangeReplyThatStopsPartWayNamesWhatWasAnsweredAndWhatWasNot() {
    World w;
    std::vector<CalendarEvent> series;
    // Five daily occurrences at 10:00, from the 9th to the 13th. The day is padded to two digits
    // so that 9 gives "2026-03-09"; the shared UID makes them one series.
    for (int day = 9; day <= 13; ++day)
      series.push_back(meeting(w.graph, "occ-" + std::to_string(day),
                               at(QStringLiteral("2026-03-%1T10:00:00").arg(day, 2, 10, QChar(u'0')), kBerlin), "SERIES-1"));
    series[1].attendees[0].responseStatus = MeetingResponseStatus::declined;  // already declined: skipped
    w.calendar->commitCalendarEvents(w.graph.id, series);
    QVERIFY(w.calendar->isRecurringMeetingForReply(series[0]));

    // The third call is the one for the 12th: the 9th is answered first, the 10th is skipped
    // without a call, and the 11th is second.
    w.provider->failOn("respond", 3, std::make_exception_ptr(std::runtime_error("HTTP 429")));
    // The range counts whole days, so the times in it do not matter. The 9th at 10:00 is included
    // though the range starts at 15:00, and the 12th at 10:00 though it ends at 08:00. The 13th is
    // outside. That leaves four occurrences, of which three need an answer.
    auto reply = w.calendar->sendMeetingReplyForCalendarEvent(
        series[0], "decline",
        MeetingInvitationReplyScope::dateRange(at("2026-03-09T15:00:00", kBerlin), at("2026-03-12T08:00:00", kBerlin)),
        std::nullopt);
    app_test::settleOrAbort(reply);
    try {
      // The future has settled by now, so this does not block; it only rethrows the stored
      // exception, which carries both lists.
      reply.waitForFinished();
      QFAIL("a range that stopped part-way must not report success");
    } catch (const MeetingRangeReplyError& e) {
      std::vector<std::string> answered, rest;
      for (const auto& a : e.answered()) answered.push_back(a.providerEventId);
      for (const auto& a : e.unanswered()) rest.push_back(a.providerEventId);
      // The skipped 10th is in neither list and not in the "2 of 3" either. The occurrence whose
      // call failed counts as unanswered, so a second try can begin with it.
      QCOMPARE(answered, (std::vector<std::string>{"occ-9", "occ-11"}));
      QCOMPARE(rest, (std::vector<std::string>{"occ-12"}));
      QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Answered 2 of 3 occurrences")));
      QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("The server is busy.")));
    }
    // The same kind of failure on a single occurrence would have gone out as a mail. For a range
    // it must not.
    QVERIFY(w.sent.empty());
    QCOMPARE(w.syncs, 1);  // the calendar is refreshed so the answered ones show
  }

  void aRangeCoversWholeLocalDaysAcrossDaylightSavingChanges() {
    World w;
    // Spring (23-hour Sunday) and autumn (25-hour Sunday) in Berlin.
    struct Case {
      QString from, through;
      std::vector<QString> starts;
      std::vector<QString> expected;
    };
    // Day limits have to come from the calendar and not from adding 24 hours. On 29 March that
    // would end the day at 01:00 on the 30th and let in the 00:00 meeting; on 25 October it would
    // end at 23:00 and lose the one at 23:59. A range whose end lies before its start finds
    // nothing and is not turned round.
    const std::vector<Case> cases{
        {"2026-03-28T15:00:00", "2026-03-29T09:00:00",
         {"2026-03-27T23:59:00", "2026-03-28T00:00:00", "2026-03-29T23:30:00", "2026-03-30T00:00:00"},
         {"2026-03-28T00:00:00", "2026-03-29T23:30:00"}},
        {"2026-10-25T12:00:00", "2026-10-25T12:00:00",
         {"2026-10-25T00:00:00", "2026-10-25T23:59:00", "2026-10-26T00:00:00"},
         {"2026-10-25T00:00:00", "2026-10-25T23:59:00"}},
        {"2026-03-30T00:00:00", "2026-03-29T00:00:00", {"2026-03-29T10:00:00"}, {}},
    };
    for (const auto& c : cases) {
      std::vector<CalendarEvent> events;
      int n = 0;
      // The ids differ and the UID is the same, so the events form one series. Each commit
      // replaces the events of the case before.
      for (const auto& s : c.starts) events.push_back(meeting(w.graph, "o" + std::to_string(n++), at(s, kBerlin), "U"));
      w.calendar->commitCalendarEvents(w.graph.id, events);
      const auto found = w.calendar->calendarOccurrencesForSeries(events[0], at(c.from, kBerlin), at(c.through, kBerlin));
      std::vector<Instant> got, want;
      for (const auto& e : found) got.push_back(e.start);
      for (const auto& s : c.expected) want.push_back(at(s, kBerlin));
      QCOMPARE(got, want);
    }
  }

  void theToDoBarDayFollowsLocalMidnightAcrossDaylightSaving() {
    World w;
    w.clock = at("2026-03-28T22:00:00", kBerlin);
    // Going to today makes the bar follow the current day, and the observer wired next is what
    // moves it on. Neither step refreshes the calendars, as the zero below shows.
    w.calendar->mailPeekCalendarGoToToday();
    w.calendar->wireMailPeekCalendarDayObserver();
    QCOMPARE(*w.calendar->nextDayRollover(), at("2026-03-29T00:00:00", kBerlin));
    QCOMPARE(w.syncs, 0);

    // Past midnight: the day moves once and the calendars refresh once.
    w.clock = at("2026-03-29T00:00:01", kBerlin);
    w.calendar->applicationBecameActive();
    QCOMPARE(w.calendar->mailPeekCalendarDay(), at("2026-03-29T00:00:00", kBerlin));
    QCOMPARE(w.syncs, 1);
    // A second activation on the same day changes nothing. Without this, each switch to the window
    // would start a sync.
    w.calendar->applicationBecameActive();
    QCOMPARE(w.syncs, 1);
    // The short day ends 23 hours later.
    QCOMPARE(*w.calendar->nextDayRollover() - at("2026-03-29T00:00:00", kBerlin), Instant::duration(std::chrono::hours(23)));

    // A wake after the long autumn day.
    w.clock = at("2026-10-25T23:30:00", kBerlin);
    emit w.model.systemDidWake();
    QCOMPARE(w.calendar->mailPeekCalendarDay(), at("2026-10-25T00:00:00", kBerlin));
    QCOMPARE(*w.calendar->nextDayRollover() - w.calendar->mailPeekCalendarDay(), Instant::duration(std::chrono::hours(25)));

    // The system clock set to the next evening: the day follows at once, not at the old midnight.
    const Instant rollover = *w.calendar->nextDayRollover();
    w.clock = at("2026-10-26T20:00:00", kBerlin);
    emit w.model.systemClockChanged();
    QCOMPARE(w.calendar->mailPeekCalendarDay(), at("2026-10-26T00:00:00", kBerlin));
    QVERIFY(*w.calendar->nextDayRollover() != rollover);
    // Set back again: today is the earlier day once more.
    w.clock = at("2026-10-25T23:30:00", kBerlin);
    emit w.model.systemClockChanged();
    QCOMPARE(w.calendar->mailPeekCalendarDay(), at("2026-10-25T00:00:00", kBerlin));

    // A move to another zone where it is already tomorrow.
    w.zone = QTimeZone("Asia/Tokyo");
    w.calendar->systemTimeZoneChanged();
    QCOMPARE(w.calendar->mailPeekCalendarDay(), at("2026-10-26T00:00:00", w.zone));

    // A step fixes the day; nothing moves it until "today".
    w.calendar->mailPeekCalendarStepDays(-1);
    QVERIFY(!w.calendar->mailPeekCalendarTracksToday());
    w.clock = at("2026-10-27T09:00:00", w.zone);
    w.calendar->applicationBecameActive();
    QCOMPARE(w.calendar->mailPeekCalendarDay(), at("2026-10-25T00:00:00", w.zone));
    const int before = w.syncs;
    w.calendar->mailPeekCalendarGoToToday();
    QCOMPARE(w.calendar->mailPeekCalendarDay(), at("2026-10-27T00:00:00", w.zone));
    // Returning to today moves the bar only; the refresh belongs to a day that changes by itself.
    QCOMPARE(w.syncs, before);
  }

  void remindersQueueByStartThenTitleAndMoveTheFocusOnDismiss() {
    World w;
    // The 59 seconds are there for the key, which drops the seconds: dividing by 60 as whole
    // numbers and multiplying by 60 again turns 14:00:59 into 14:00:00.
    const auto s = at("2026-03-12T14:00:59", kBerlin);
    CalendarEvent ten(std::nullopt, w.graph.id, "cal-1", "r10", "Review 10", s, s + std::chrono::hours(1));
    CalendarEvent two(std::nullopt, w.graph.id, "cal-1", "r2", "Review 2", s, s + std::chrono::hours(1));
    const auto key10 = CalendarModel::meetingReminderOccurrenceKey(ten);
    const auto key2 = CalendarModel::meetingReminderOccurrenceKey(two);
    QCOMPARE(QString::fromStdString(key2),
             QStringLiteral("r2|%1").arg(std::chrono::duration_cast<std::chrono::seconds>(s.time_since_epoch()).count() / 60 * 60));
    // Handed over in the wrong order on purpose. Both start at the same moment, so the title
    // decides, with its number compared as a number: "Review 2" comes before "Review 10", where a
    // plain text comparison would put "10" first.
    w.calendar->presentMeetingReminders({{ten, key10}, {two, key2}});
    QCOMPARE(w.calendar->pendingMeetingReminders().size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(w.calendar->pendingMeetingReminders().front().event.title), QStringLiteral("Review 2"));
    QCOMPARE(QString::fromStdString(w.calendar->meetingReminderModal()->occurrenceKey), QString::fromStdString(key2));
    // Showing a reminder also turns the to-do bar to the meeting's day, the 12th, although the
    // clock is at the 10th. The bar then no longer follows today.
    QVERIFY(!w.calendar->mailPeekCalendarTracksToday());
    QCOMPARE(w.calendar->mailPeekCalendarDay(), at("2026-03-12T00:00:00", kBerlin));

    // The focus was on this reminder, so it passes to the next in the queue. The scheduler hears
    // of it too, or the same occurrence could be announced again.
    w.calendar->dismissMeetingReminder(key2);
    QCOMPARE(QString::fromStdString(w.calendar->meetingReminderModal()->occurrenceKey), QString::fromStdString(key10));
    QCOMPARE(w.scheduler.dismissed, std::vector<std::string>{key2});
    // A key that is not in the queue is ignored and does not reach the scheduler.
    w.calendar->snoozeMeetingReminder("not-queued", 5);
    QVERIFY(w.scheduler.snoozed.empty());
    w.calendar->snoozeMeetingReminder(key10, 5);
    // The snoozed reminder was the last one, so there is nothing left to focus.
    QVERIFY(!w.calendar->meetingReminderModal());
    QCOMPARE(w.scheduler.snoozed.size(), std::size_t(1));

    // An invitation copy 300 s from a synced event of the same title does not remind twice.
    CalendarEvent synced(std::nullopt, w.graph.id, "cal-1", "s1", "Planning", s, s + std::chrono::hours(1));
    w.calendar->commitCalendarEvents(w.graph.id, {synced});
    QCOMPARE(w.scheduler.last.size(), std::size_t(1));
  }

  void cancellationsAndInvitationsAreReadFromTheMail() {
    World w;
    // Two occurrences share a UID; the cancellation names the second.
    auto first = meeting(w.graph, "occ-1", at("2026-03-16T10:00:00", kBerlin), "CANCEL-UID");
    auto second = meeting(w.graph, "occ-2", at("2026-03-23T10:00:00", kBerlin), "CANCEL-UID");
    w.calendar->commitCalendarEvents(w.graph.id, {first, second});
    // The UID matches after trimming and without regard to case, and two meetings have it, so the
    // start has to decide. 10:00 in Berlin on 23 March is still winter time, which makes it 09:00
    // UTC, the DTSTART given here.
    const auto cancel = mailWith(w.graph, "m1", "Canceled: Weekly sync",
                                 ics("CANCEL", " cancel-uid ", "20260323T090000Z", "STATUS:CANCELLED\r\n"));
    // The mail alone removes nothing: the user is asked with the matched meeting first.
    const auto asked = waitFor(w.calendar->meetingsCancelledByMessage(cancel, {}));
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(asked.front().providerEventId), QStringLiteral("occ-2"));
    // The last argument is the user's consent. With false the call ends without an error and both
    // meetings stay.
    waitFor(w.calendar->removeMeetingsFromCalendarForCancellation(cancel, {}, false));
    QCOMPARE(w.events(w.graph).size(), std::size_t(2));
    waitFor(w.calendar->removeMeetingsFromCalendarForCancellation(cancel, {}, true));
    QCOMPARE(w.model.logging()->lastErrorMessageText(), QString());
    QCOMPARE(w.events(w.graph).size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(w.events(w.graph).front().providerEventId), QStringLiteral("occ-1"));
    // A mail that cancels nothing: the call's own future fails with the text.
    auto none = w.calendar->removeMeetingsFromCalendarForCancellation(mailWith(w.graph, "m0", "Hello", ""), {}, true);
    QTRY_VERIFY(none.isFinished());
    // The line above lets the event loop run until the future has finished, so waiting here
    // rethrows the error at once and does not block.
    QVERIFY_THROWS_EXCEPTION(CalendarModelError, none.waitForFinished());

    // Invitations in cached mail become read-only events; bursts of requests rebuild once.
    int reads = 0;
    // The UID belongs to no synced meeting, so the event found later can only come from this mail.
    const auto invite = mailWith(w.graph, "m2", "Invitation: Weekly sync", ics("REQUEST", "NEW-UID", "20260324T090000Z"));
    w.calendar->setMailSource([&] {
      ++reads;
      return std::vector<Message>{invite, cancel};
    });
    // The spy must exist before the requests are made, or the signal could pass unseen.
    QSignalSpy published(w.calendar.get(), &CalendarModel::mailSourcedCalendarEventsChanged);
    // The three requests are made before the event loop runs, so they merge into one rebuild, and
    // the mail source is read once.
    for (int i = 0; i < 3; ++i) w.calendar->scheduleMailDerivedCalendarSideEffects();
    QVERIFY(published.wait(app_test::kWaitBound));
    QCOMPARE(reads, 1);
    const auto& mail = w.calendar->mailSourcedCalendarEvents().at(w.graph.id);
    // The source returns two mails, but the cancellation does not become an event.
    QCOMPARE(mail.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(mail.front().calendarId), QStringLiteral("mail:invite"));
    QCOMPARE(QString::fromStdString(mail.front().icalUid.value_or("")), QStringLiteral("NEW-UID"));
    QCOMPARE(mail.front().icalSequence, std::optional<std::int64_t>(3));

    // The generation number wraps without failing.
    w.calendar->setMailCalendarReindexTokenForTesting(std::numeric_limits<quint64>::max());
    w.calendar->scheduleMailDerivedCalendarSideEffects();
    // The number is unsigned, so one more than its largest value is 0. Only a change of the number
    // matters, not its size.
    QCOMPARE(w.calendar->mailCalendarReindexToken(), quint64(0));
  }


  // Invitations in synced mail are read from the stored copies wherever a message carries them,
  // and mail that can hold none is not read whole for it (here a 3 MB attachment).
  void invitationsInStoredMailAreFoundWithoutReadingMailThatCanHoldNone() {
    const Account imap = makeAccount(2, ProviderType::imapSmtp, "me@example.test");
    const MailboxID inbox(imap.id, "INBOX");
    const auto b64 = [](const std::string& text) {
      return QByteArray::fromStdString(text).toBase64(QByteArray::Base64Encoding).toStdString();
    };
    const std::string head = "From: olga@example.org\r\nTo: me@example.test\r\nSubject: Planning\r\nMIME-Version: 1.0\r\n";
    // A text part, then the part that carries the invitation.
    const auto twoParts = [&](Message& m, const std::string& kind, const std::string& text, const std::string& partHeaders,
                              const std::string& partBody) {
      // The message gets both forms that a synced mail has: the plain text on its own and the full
      // source. The closing boundary is joined directly to `partBody`, so that has to end with a
      // line break; the base64 cases add one, and the calendar text brings its own.
      m.bodyPlain = text;
      const auto raw = head + "Content-Type: multipart/" + kind + "; boundary=\"p\"\r\n\r\n--p\r\n"
                       "Content-Type: text/plain\r\n\r\n" + text + "\r\n--p\r\n" + partHeaders + "\r\n\r\n" +
                       partBody + "--p--\r\n";
      m.rawRFC822 = Bytes(raw.begin(), raw.end());
    };
    struct Case {
      const char* where;
      std::function<void(Message&, const std::string& calendar)> write;
    };
    const Case cases[] = {
        {"an attached .ics",
         [&](Message& m, const std::string& calendar) {
           twoParts(m, "mixed", "See the attachment.",
                    "Content-Type: text/calendar; method=REQUEST; name=\"invite.ics\"\r\n"
                    "Content-Disposition: attachment; filename=\"invite.ics\"\r\nContent-Transfer-Encoding: base64",
                    b64(calendar) + "\r\n");
         }},
        {"an inline text/calendar alternative",
         [&](Message& m, const std::string& calendar) {
           twoParts(m, "alternative", "You are invited.", "Content-Type: text/calendar; charset=utf-8; method=REQUEST",
                    calendar);
         }},
        {"an application/ics part",
         [&](Message& m, const std::string& calendar) {
           twoParts(m, "mixed", "Invitation attached.",
                    "Content-Type: application/ics; name=\"meeting.ics\"\r\nContent-Transfer-Encoding: base64",
                    b64(calendar) + "\r\n");
         }},
        {"calendar text in an encoded plain body",
         [&](Message& m, const std::string& calendar) {
           // The source holds this text only as base64, so a search of the raw bytes for calendar
           // text would find nothing. The readable copy is in `bodyPlain`.
           m.bodyPlain = "Please add:\r\n" + calendar;
           const auto raw = head + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                            b64(*m.bodyPlain) + "\r\n";
           m.rawRFC822 = Bytes(raw.begin(), raw.end());
         }},
        {"calendar text in a stored body without a source", [&](Message& m, const std::string& calendar) {
           m.bodyPlain = "Please add:\r\n" + calendar;
         }},
    };
    std::vector<Message> mail;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      Message m(imap.id, "invite-" + std::to_string(i));
      m.mailboxIds = {inbox};
      m.subject = "Planning";
      m.receivedAt = instantFromUnixSeconds(1'770'000'000 + static_cast<std::int64_t>(i));
      // The UID carries the number of the case, so a missing one can be traced to the place where
      // the invitation was not found.
      cases[i].write(m, ics("REQUEST", "UID-" + std::to_string(i), "20260324T090000Z"));
      mail.push_back(std::move(m));
    }
    Message large(imap.id, "large");
    large.mailboxIds = {inbox};
    large.subject = "Photos";
    large.receivedAt = instantFromUnixSeconds(1'770'000'100);
    std::string data;
    // 40,000 lines of 76 characters and a line break come to 3,120,000 bytes, far above the limit
    // checked at the end.
    for (int line = 0; line < 40000; ++line) data += std::string(76, 'Q') + "\r\n";
    twoParts(large, "mixed", "The photos.",
             "Content-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64", data);
    mail.push_back(large);

    // The mails are in the store before the model starts, as if an earlier sync had put them
    // there. No mail source is set on the calendar model in this test, so it has to look at the
    // stored copies itself.
    Profile profile({imap}, [&](MailStore& store) {
      store.upsertMailbox(Mailbox(std::nullopt, imap.id, "INBOX", "Inbox", MailboxRole::inbox));
      store.upsertMessages(mail);
    });
    // Static, because the store handle keeps a reference to it and may be released later than the
    // locals of this test.
    static std::atomic<std::size_t> bytes{0};
    auto options = profile.options();
    // Replaces the way the model opens its store, so that each read passes through the counting
    // handle on its way to the real one.
    options.openStore = [](const std::string& path) -> std::shared_ptr<MailStore> {
      return std::make_shared<CoreMailStore>(
          std::make_shared<MessageReadBytes>(tovrin_bindings::CoreMailStoreHandle::open(path), bytes),
          std::make_shared<NoSecrets>());
    };
    AppModel model{options};
    RecordingScheduler scheduler;
    CalendarModelHooks hooks;
    hooks.syncAllAccounts = [] { return futures::readyVoid(); };
    hooks.now = [] { return at("2026-03-10T09:00:00", kBerlin); };
    hooks.timeZone = [] { return kBerlin; };
    hooks.reminders = &scheduler;
    CalendarModel calendar(model, hooks);
    QVERIFY(startModel(model));
    // Looking for invitations starts from the messages the model has cached, so all six have to be
    // there before it is asked.
    QVERIFY(waitUntil([&] { return model.allCachedMessages().size() == mail.size(); }));
    // Reading done during the start is not what is measured. The count begins again just before
    // the rebuild.
    bytes = 0;
    QSignalSpy published(&calendar, &CalendarModel::mailSourcedCalendarEventsChanged);
    calendar.scheduleMailDerivedCalendarSideEffects();
    QVERIFY(published.wait(kWaitBound));
    std::set<std::string> found;
    if (auto it = calendar.mailSourcedCalendarEvents().find(imap.id); it != calendar.mailSourcedCalendarEvents().end())
      for (const auto& e : it->second) found.insert(e.icalUid.value_or(""));
    for (std::size_t i = 0; i < std::size(cases); ++i)
      QVERIFY2(found.count("UID-" + std::to_string(i)), cases[i].where);
    // As many UIDs as cases means that the mail with the large attachment produced no event of its
    // own.
    QCOMPARE(found.size(), std::size(cases));
    // One full read of the large mail would answer more than 3,000,000 bytes and break the limit
    // at once, while the five small invitations fit well below it.
    QVERIFY2(bytes < 200'000, qPrintable(QStringLiteral("the stored messages' reads answered %1 bytes").arg(bytes.load())));
  }

  // A Teams mail without an invitation links the synced meeting carrying its thread id.
  void aTeamsMailWithoutAnInvitationLinksItsSyncedMeeting() {
    World w;
    auto e = meeting(w.graph, "teams-1", at("2026-03-16T10:00:00", kBerlin), "T-UID");
    // The two links write the same thread id with a different escape, "%3a" here and "%3A" in the
    // mail. They have to be compared so that both count as equal.
    e.description = "Join https://teams.microsoft.com/l/meetup-join/19%3ameeting_Zx9%40thread.v2/0";
    w.calendar->commitCalendarEvents(w.graph.id, {e});
    Message m(w.graph.id, "m-teams");
    m.subject = "Agenda";
    m.bodyPlain = "Join: https://teams.microsoft.com/l/meetup-join/19%3Ameeting_Zx9%40thread.v2/0";
    m.receivedAt = at("2026-03-16T08:00:00", kBerlin);
    const auto linked = waitFor(w.calendar->resolveLinkedCalendarEvent(m, std::nullopt));
    QVERIFY(linked.has_value());
    QCOMPARE(QString::fromStdString(linked->providerEventId), QStringLiteral("teams-1"));
    // Known only from the store (nothing synced into memory): no Teams link.
    World cold;
    cold.store(e);
    QVERIFY(!waitFor(cold.calendar->resolveLinkedCalendarEvent(m, std::nullopt)).has_value());
  }

  // The reminder coordinator wired to the model: one alert per occurrence across reschedules,
  // the next meeting's alarm caught up on wake, and a dismissal that outlives a restart.
  void theReminderCoordinatorFeedsTheQueueOncePerOccurrence() {
    Account graph = makeAccount(1, ProviderType::microsoftGraph, "me@example.test");
    Profile profile{{graph}};
    AppModel model{profile.options()};
    Instant clock = at("2026-03-12T09:50:00", kBerlin);
    CalendarModelHooks hooks;
    hooks.now = [&] { return clock; };
    hooks.timeZone = [] { return kBerlin; };
    hooks.syncAllAccounts = [] { return futures::readyVoid(); };
    // Declared before the calendar model so that it outlives it, as the model is given a plain
    // pointer to it. It shares the test's clock, and the preferences are where its dismissals are
    // kept.
    auto reminders = std::make_unique<MeetingReminderCoordinator>(*profile.preferences, [&] { return clock; });
    hooks.reminders = reminders.get();
    CalendarModel calendar(model, hooks);
    // Connects the other direction: the hook lets the model tell the coordinator about events, and
    // this lets the coordinator put due reminders into the model's queue. It is done before the
    // start so that none is missed.
    attachMeetingReminders(*reminders, calendar, {});
    QVERIFY(startModel(model));

    const CalendarEvent ten(std::nullopt, graph.id, "cal-1", "ten", "Review", at("2026-03-12T10:00:00", kBerlin),
                            at("2026-03-12T11:00:00", kBerlin));
    const CalendarEvent half(std::nullopt, graph.id, "cal-1", "half", "Planning", at("2026-03-12T10:30:00", kBerlin),
                             at("2026-03-12T11:00:00", kBerlin));
    calendar.commitCalendarEvents(graph.id, {ten, half});
    // The alarm is due 15 minutes ahead. At 09:50 the one for 10:00 was due at 09:45 and is
    // delivered late, since the meeting has not begun. The one for 10:30 is not due until 10:15.
    QCOMPARE(calendar.pendingMeetingReminders().size(), std::size_t(1));
    calendar.commitCalendarEvents(graph.id, {ten, half});
    QCOMPARE(calendar.pendingMeetingReminders().size(), std::size_t(1));

    // Asleep across the second alarm (10:15): delivered on wake, once.
    clock = at("2026-03-12T10:20:00", kBerlin);
    emit model.systemDidWake();
    // The 10:00 meeting has begun by now but stays in the queue until the user deals with it, so
    // the two reminders are there together.
    QCOMPARE(calendar.pendingMeetingReminders().size(), std::size_t(2));
    emit model.systemDidWake();
    QCOMPARE(calendar.pendingMeetingReminders().size(), std::size_t(2));

    const auto tenKey = CalendarModel::meetingReminderOccurrenceKey(ten);
    // Dismissing goes from the model to the coordinator, which writes the occurrence's key to the
    // preferences.
    calendar.dismissMeetingReminder(tenKey);
    QCOMPARE(calendar.pendingMeetingReminders().size(), std::size_t(1));
    // A second coordinator on the same preferences plays the restarted program. It shares no
    // memory with the first, so the key can only have come from what was saved.
    MeetingReminderCoordinator restarted(*profile.preferences, [&] { return clock; });
    restarted.attach({});
    QVERIFY(restarted.dismissedOccurrenceKeys().count(tenKey));
  }
};

// Creates a core application without a window system, so the test runs where there is no display.
// The event loop it provides is needed for the futures and signals above.
QTEST_GUILESS_MAIN(CalendarModelTest)
#include "calendar_model_test.moc"
