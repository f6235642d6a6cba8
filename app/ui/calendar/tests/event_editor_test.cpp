// The event editor over a real model and store file: hostile descriptions rendered inert (and
// nothing fetched when the sheet shows them), the join-link check, the timeline's geometry, a
// failed save that keeps the form open with the edits, a delete that asks before cancelling a
// meeting for its attendees and stays open until the server answered, the debounced
// availability fetch, and an all-day event's "Ends" field on its last day.
#include <QQmlApplicationEngine>
#include <functional>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QQmlExtensionPlugin>
#include <QtPlugin>

#include "calendar_test_support.hpp"
#include "contrast.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_security/trust_texts.hpp"
#include "tovrin_app_ui_calendar/event_description.hpp"
#include "tovrin_app_ui_calendar/event_editor.hpp"
#include "tovrin_app_shell/free_busy_timeline.hpp"
#include "tovrin_test/http_fixture.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_CalendarPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)

using namespace calendar_test;

namespace {

const QTimeZone kZone("Europe/Berlin");

struct World {
  Account me = makeAccount(1, ProviderType::microsoftGraph, "me@example.test");
  Profile profile{{me}};
  AppModel model{profile.options()};
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  std::unique_ptr<CalendarModel> calendar;
  EventEditor editor;

  explicit World(const QTimeZone& zone = kZone) {
    CalendarModelHooks hooks;
    hooks.calendarProvider = [this](const AccountID&) -> std::shared_ptr<CalendarProvider> { return provider; };
    hooks.timeZone = [zone] { return zone; };
    calendar = std::make_unique<CalendarModel>(model, hooks);
    editor.setCalendar(calendar.get());
  }
  void open(const CalendarEvent& e) { model.requests()->setCalendarEventEditor(CalendarEventEditorDraft{e}); }
  bool draftOpen() { return model.requests()->calendarEventEditor().has_value(); }
};

CalendarEvent ownMeeting(const Account& me) {
  const auto s = at("2026-03-12T09:00:00", kZone);
  CalendarEvent e(std::nullopt, me.id, "cal-1", "ev-1", "Planning", s, s + std::chrono::hours(1));
  e.organizer = MailAddress{std::nullopt, me.emailAddress};
  e.attendees = {CalendarAttendee{MailAddress{std::string("Pat"), "Pat@Example.org"}, MeetingResponseStatus::accepted, true}};
  return e;
}

// The editor's sheet in a window of its own, as the calendar screen hosts it; null with the reason
// in `error` when the component does not load.
std::unique_ptr<QObject> sheetWindow(QQmlEngine& engine, EventEditor& editor, QString& error) {
  engine.addImportPath(QStringLiteral("qrc:/"));
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport QtQuick.Controls\nimport TovrinMail.Calendar\n"
      "ApplicationWindow { id: win; width: 800; height: 700; visible: true\n"
      "  required property EventEditor editor\n  EventEditorSheet { editor: win.editor } }",
      QUrl());
  std::unique_ptr<QObject> window;
  if (!component.isError()) window.reset(component.createWithInitialProperties({{"editor", QVariant::fromValue(&editor)}}));
  if (!window) error = component.errorString();
  return window;
}

}  // namespace

class EventEditorTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { startCountingGuiThreadCoreCalls(); }
  void cleanup() { QCOMPARE(stopCountingGuiThreadCoreCalls(), 0); }

  void hostileDescriptionsAreRenderedInert() {
    struct Case {
      QString input;
      QStringList mustNotContain;
      QStringList mustContain;  // needs the parser
    };
    const std::vector<Case> cases{
        {"<p>Hi</p><script>alert(1)</script>", {"<script", "alert(1)"}, {"Hi"}},
        {"<a href=\"javascript:alert(1)\">x</a>", {"javascript:"}, {}},
        {"<a href=\"JaVaScRiPt:alert(1)\">x</a><a href=\"data:text/html,<b>x</b>\">d</a><a href=\"file:///etc/passwd\">f</a>",
         {"avascript", "data:", "file:"}, {}},
        {"<p>pixel</p><img src=\"https://tracker.example/p.png\"><iframe src=\"https://x.example\"></iframe>",
         {"<img", "tracker.example", "<iframe"}, {"pixel"}},
        {"<form action=\"https://x.example\"><input name=q></form><style>body{background:url(https://x.example)}</style><b>kept</b>",
         {"<form", "<input", "<style", "url("}, {"kept"}},
        {"<div onclick=\"steal()\" style=\"background:url(https://x.example/a)\">t</div>", {"onclick", "steal", "url("}, {"t"}},
        // Escaped markup stays text: entities are never decoded before parsing.
        {"&lt;script&gt;alert(1)&lt;/script&gt; <b>bold</b>", {"<script"}, {"&lt;script&gt;", "<b>bold</b>"}},
        {"<a href=\"https://meet.example/j/1\">Join</a> <a href=\"mailto:o@example.org\">mail</a> <a href=\"tel:+4930123\">call</a>",
         {}, {"https://meet.example/j/1", "mailto:o@example.org", "tel:+4930123"}},
        {"Join here: <https://meet.example/j/2>\nor call <tel:+4930>", {}, {"href=\"https://meet.example/j/2\"", "href=\"tel:+4930\""}},
        {"Plain https://meet.example/j/3. Ask bob@example.org", {}, {"href=\"https://meet.example/j/3\"", "mailto:bob@example.org"}},
    };
    for (const auto& c : cases) {
      const QString out = event_description::renderBody(c.input);
      for (const auto& bad : c.mustNotContain)
        QVERIFY2(!out.contains(bad, Qt::CaseInsensitive), qPrintable(c.input + " -> " + out));
      for (const auto& good : c.mustContain) QVERIFY2(out.contains(good), qPrintable(c.input + " -> " + out));
    }
    // Capped, and each description rendered once.
    const QString huge = QStringLiteral("<p>") + QString(200000, u'x') + QStringLiteral("</p>");
    const int before = event_description::renderCount();
    const QString capped = event_description::renderBody(huge);
    QVERIFY(capped.size() < event_description::kMaxDescriptionChars + 1000);
    QVERIFY(capped.contains(QStringLiteral("(Description shortened.)")));
    event_description::renderBody(huge);
    QCOMPARE(event_description::renderCount(), before + 1);

    for (const auto& [link, allowed] : std::vector<std::pair<QString, bool>>{
             {"https://a.example", true}, {"mailto:x@example.org", true}, {"tel:+1", true},
             {"javascript:alert(1)", false}, {"file:///etc/passwd", false}, {"data:text/html,x", false}})
      QCOMPARE(event_description::isOpenableLink(QUrl(link)), allowed);
  }

  // A mailto: link of the description asks for a new message to it and closes the read-only
  // sheet, so the composer is not hidden under it; other links leave the sheet and the composer.
  void aMailtoLinkInTheDescriptionOpensTheComposer() {
    World w;
    QSignalSpy compose(w.model.commands(), &CommandRequests::mailtoComposeRequested);
    w.open(ownMeeting(w.me));
    QTRY_VERIFY(w.editor.isOpen());
    QVERIFY(!w.editor.openLink(QStringLiteral("javascript:alert(1)")));
    QVERIFY(w.draftOpen());
    QVERIFY(w.editor.openLink(QStringLiteral("mailto:pat@example.org?subject=Agenda")));
    QCOMPARE(compose.count(), 1);
    QCOMPARE(compose.at(0).at(0).toUrl(), QUrl(QStringLiteral("mailto:pat@example.org?subject=Agenda")));
    QVERIFY(!w.draftOpen());
  }

  // The response entries' hover help says what a press sends, or that the viewer already holds
  // that answer; the recurring meeting's menu says what it offers. On the disabled entry too.
  void theResponseEntriesSayWhatTheySend() {
    World w;
    QVERIFY(startModel(w.model));
    const auto s = at("2026-03-12T09:00:00", kZone);
    CalendarEvent e(std::nullopt, w.me.id, "cal-1", "inv-1", "Review", s, s + std::chrono::hours(1));
    e.icalUid = "uid-1";
    e.organizer = MailAddress{std::string("Olga"), "olga@example.org"};
    e.attendees = {CalendarAttendee{MailAddress{std::nullopt, w.me.emailAddress}, MeetingResponseStatus::accepted, true}};
    QQmlEngine engine;
    QString error;
    const auto window = sheetWindow(engine, w.editor, error);
    QVERIFY2(window, qPrintable(error));
    w.open(e);
    QTRY_VERIFY(window->findChild<QQuickItem*>(QStringLiteral("acceptHelp")));
    const std::vector<std::pair<QString, QString>> cases{
        {"acceptHelp", "You are already shown as accepted (last calendar sync)."},
        {"tentativeHelp", "Send tentative accept to the organizer."},
        {"declineHelp", "Send decline to the organizer."},
        {"declineMenuHelp", "Decline only the occurrence you opened, or choose a date range for this recurring series."}};
    for (const auto& [name, help] : cases) {
      auto* spot = window->findChild<QQuickItem*>(name);
      QVERIFY2(spot, qPrintable(name));
      QCOMPARE(spot->property("help").toString(), help);
    }
    QVERIFY(!window->findChild<QQuickItem*>(QStringLiteral("acceptButton"))->isEnabled());
    e.attendees.front().responseStatus = MeetingResponseStatus::declined;
    w.open(e);
    QTRY_COMPARE(window->findChild<QQuickItem*>(QStringLiteral("declineHelp"))->property("help").toString(),
                 QStringLiteral("You are already shown as declined (last calendar sync)."));
    QCOMPARE(window->findChild<QQuickItem*>(QStringLiteral("acceptHelp"))->property("help").toString(),
             QStringLiteral("Send accept to the organizer."));
  }

  void theJoinLinkIsComparedWithTheOrganizersDomain() {
    const MailAddress organizer{std::nullopt, "Olga@Corp.Example"};
    auto lines = JoinUrlIntegrity::chipLines(organizer, QStringLiteral("me@example.test"),
                                             QStringLiteral("Room 4, https://Zoom.Example/j/123)."), std::nullopt);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("Meeting / join link host: zoom.example"));
    QCOMPARE(lines[1], QStringLiteral("Organizer email domain: corp.example"));
    QCOMPARE(lines[2], QStringLiteral("This calendar is on: me@example.test"));
    lines = JoinUrlIntegrity::chipLines(std::nullopt, QStringLiteral("(unknown account)"), std::nullopt,
                                        QStringLiteral("see <https://teams.example/l/1>"));
    QCOMPARE(lines[1], QStringLiteral("Organizer is not shown \u2014 compare the link with who invited you."));
    QCOMPARE(lines[2], QStringLiteral("This calendar is on: (unknown account)"));
    QVERIFY(JoinUrlIntegrity::chipLines(organizer, "x", QStringLiteral("Room 4"), QStringLiteral("no link")).isEmpty());
  }

  void theTimelineWindowAndItsDragsSnapToQuarterHours() {
    using namespace free_busy_timeline;
    const auto nine = at("2026-03-12T09:00:00", kZone), ten = at("2026-03-12T10:00:00", kZone);
    const auto w = windowFor(nine, ten, kZone);
    QCOMPARE(w.start, at("2026-03-12T07:00:00", kZone));
    QCOMPARE(w.end, at("2026-03-12T19:00:00", kZone));
    QCOMPARE(hourMarkers(w, kZone).size(), std::size_t(13));
    QCOMPARE(xPos(nine, w, 600), 100.0);
    struct Window {
      QString start, end, windowStart, windowEnd;
    };
    for (const auto& c : std::vector<Window>{{"06:30", "07:00", "06:00", "19:00"},
                                             {"18:00", "20:30", "07:00", "21:00"},
                                             {"09:00", "19:00", "07:00", "20:00"},
                                             {"22:00", "23:15", "07:00", "23:59:59"}}) {
      const auto got = windowFor(at("2026-03-12T" + c.start, kZone), at("2026-03-12T" + c.end, kZone), kZone);
      QCOMPARE(got.start, at("2026-03-12T" + c.windowStart, kZone));
      QCOMPARE(got.end, at("2026-03-12T" + c.windowEnd, kZone));
    }
    const Slot slot{nine, ten};
    struct Drag {
      int kind;  // 0 move, 1 leading, 2 trailing
      double pixels;
      QString start, end;
    };
    for (const auto& d : std::vector<Drag>{{0, 37, "09:45", "10:45"},
                                           {0, 6, "09:00", "10:00"},
                                           {0, 7, "09:15", "10:15"},
                                           {1, 25, "09:30", "10:00"},
                                           {1, 37.5, "09:00", "10:00"},
                                           {2, -37.5, "09:00", "10:00"},
                                           {2, -25, "09:00", "09:30"}}) {
      const Slot got = d.kind == 0 ? commitMove(slot, d.pixels, w, 600)
                       : d.kind == 1 ? commitLeadingResize(slot, d.pixels, w, 600)
                                     : commitTrailingResize(slot, d.pixels, w, 600);
      QCOMPARE(got, (Slot{at("2026-03-12T" + d.start, kZone), at("2026-03-12T" + d.end, kZone)}));
    }
    // A busy slot that began before the window shows from its left edge.
    const FreeBusySlot early{at("2026-03-12T06:00:00", kZone), at("2026-03-12T08:00:00", kZone), CalendarEventShowAs::busy};
    QCOMPARE(slotWidth(early, w, 600), 50.0);
  }

  void aFailedSaveKeepsTheFormOpenWithTheEditsAndTheError() {
    World w;
    QVERIFY(startModel(w.model));
    const auto e = ownMeeting(w.me);
    w.calendar->commitCalendarEvents(w.me.id, {e});
    w.open(e);
    QVERIFY(w.editor.isOpen());
    QVERIFY(w.editor.canEdit());
    w.editor.startEditing();
    QVERIFY(w.editor.editing());
    w.editor.setProperty("formTitle", QStringLiteral("Planning (moved)"));
    w.editor.setAttendeesText(QStringLiteral(" pat@example.org ,, not-an-address, new@example.org"));
    const auto edited = w.editor.editedEvent();
    QCOMPARE(edited.attendees.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(edited.attendees[0].address.name.value_or("")), QStringLiteral("Pat"));
    QCOMPARE(edited.attendees[0].responseStatus, MeetingResponseStatus::accepted);
    QVERIFY(!edited.attendees[1].address.name);

    w.provider->failOn("update", 1, std::make_exception_ptr(std::runtime_error("HTTP 503")));
    // The refused update may already be known when save() returns, so only its end is awaited.
    w.editor.save();
    QTRY_VERIFY(!w.editor.saving());
    QCOMPARE(w.editor.validationError(), QStringLiteral("Could not update the event: The server is busy. Try again in a few minutes."));
    QVERIFY(w.editor.editing());
    QVERIFY(w.draftOpen());
    QCOMPARE(w.editor.property("formTitle").toString(), QStringLiteral("Planning (moved)"));

    w.editor.save();
    QTRY_VERIFY(!w.draftOpen());
    QCOMPARE(QString::fromStdString(w.calendar->calendarEventsByAccount().at(w.me.id).front().title),
             QStringLiteral("Planning (moved)"));

    // End before start never reaches the model.
    w.open(e);
    w.editor.startEditing();
    w.editor.setFormEnd(w.editor.formStart());
    w.editor.save();
    QCOMPARE(w.editor.validationError(), QStringLiteral("End time must be after start time."));
  }

  // An all-day event opens on its own days in a zone ahead of UTC and one behind it, and is saved
  // as days: an offsite kept as midnight UTC of 9 and 12 March shows from the zone's midnight of
  // 9 March to that of 12 March, and a day more is saved as 9 to 13 March.
  void anAllDayEventIsEditedAsItsOwnDays() {
    for (const char* zoneId : {"Pacific/Auckland", "America/New_York"}) {
      const QTimeZone zone(zoneId);
      World w(zone);
      QVERIFY(startModel(w.model));
      CalendarEvent e(std::nullopt, w.me.id, "cal-1", "ev-2", "Offsite", allDayInstant(QDate(2026, 3, 9)),
                      allDayInstant(QDate(2026, 3, 12)));
      e.allDay = true;
      w.calendar->commitCalendarEvents(w.me.id, {e});
      w.open(e);
      QVERIFY(w.editor.canEdit());
      QCOMPARE(w.editor.timeLines(), QStringList{QLocale().toString(QDate(2026, 3, 9), QLocale::LongFormat)});
      w.editor.startEditing();
      QCOMPARE(w.editor.formStart(), QDate(2026, 3, 9).startOfDay(zone));
      QCOMPARE(w.editor.formEnd(), QDate(2026, 3, 12).startOfDay(zone));
      w.editor.setFormEnd(QDate(2026, 3, 13).startOfDay(zone));
      w.editor.save();
      QTRY_VERIFY(!w.draftOpen());
      const auto saved = w.calendar->calendarEventsByAccount().at(w.me.id).front();
      QVERIFY2(saved.start == allDayInstant(QDate(2026, 3, 9)), zoneId);
      QVERIFY2(saved.end == allDayInstant(QDate(2026, 3, 13)), zoneId);
    }
  }

  // An all-day event is kept up to the midnight after its last day, and the editor's "Ends"
  // field shows and takes that last day, ahead of UTC and behind it: a one-day event ends on the
  // day it starts, a save of the unchanged form keeps the stored end, one more day shown is one
  // more day kept, and an end before the start is refused. The decline range runs through the
  // same last day.
  void anAllDayEventEndsOnItsLastDayInTheForm() {
    struct Case {
      const char* name;
      QDate first, last;
    };
    const std::vector<Case> cases{{"one day", QDate(2026, 3, 12), QDate(2026, 3, 12)},
                                  {"three days", QDate(2026, 3, 9), QDate(2026, 3, 11)},
                                  {"across a month end", QDate(2026, 3, 30), QDate(2026, 4, 2)},
                                  // both zones' clock changes: 8 March in New York, 5 April in Auckland
                                  {"across a clock change", QDate(2026, 3, 7), QDate(2026, 4, 5)}};
    for (const char* zoneId : {"Pacific/Auckland", "America/New_York"}) {
      const QTimeZone zone(zoneId);
      World w(zone);
      QVERIFY(startModel(w.model));
      for (const auto& c : cases) {
        const QByteArray where = QByteArray(zoneId) + ", " + c.name;
        CalendarEvent e(std::nullopt, w.me.id, "cal-1", "ev-days", "Offsite", allDayInstant(c.first),
                        allDayInstant(c.last.addDays(1)));
        e.allDay = true;
        w.calendar->commitCalendarEvents(w.me.id, {e});
        const auto stored = [&] { return w.calendar->calendarEventsByAccount().at(w.me.id).front(); };

        w.open(e);
        w.editor.openRange();
        QVERIFY2(w.editor.property("rangeEnd").toDateTime() == c.last.startOfDay(zone), where);
        w.editor.closeRange();
        w.editor.startEditing();
        QVERIFY2(w.editor.formStart() == c.first.startOfDay(zone), where);
        QVERIFY2(w.editor.formEndShown() == c.last.startOfDay(zone), where);
        QVERIFY2(w.editor.property("formEndShown").toDateTime() == c.last.startOfDay(zone), where);
        w.editor.setFormEndShown(c.last.startOfDay(zone));  // taken back as it was shown
        w.editor.save();
        QTRY_VERIFY2(!w.draftOpen(), where);
        QVERIFY2(stored().start == e.start && stored().end == e.end, where);

        w.open(stored());
        w.editor.startEditing();
        w.editor.setFormEndShown(c.first.addDays(-1).startOfDay(zone));
        w.editor.save();
        QVERIFY2(w.editor.validationError() == QStringLiteral("End time must be after start time."), where);
        w.editor.setFormEndShown(c.last.addDays(1).startOfDay(zone));
        w.editor.save();
        QTRY_VERIFY2(!w.draftOpen(), where);
        QVERIFY2(stored().start == e.start && stored().end == allDayInstant(c.last.addDays(2)), where);
      }
      // Switched to all day, a timed event becomes its first day alone.
      auto timed = ownMeeting(w.me);
      timed.attendees.clear();
      timed.start = at("2026-03-03T15:30:00", zone);
      timed.end = at("2026-03-05T11:00:00", zone);
      w.open(timed);
      w.editor.startEditing();
      QCOMPARE(w.editor.formEndShown(), w.editor.formEnd());
      w.editor.setFormAllDay(true);
      QCOMPARE(w.editor.formEndShown(), QDate(2026, 3, 3).startOfDay(zone));
      QCOMPARE(w.editor.formEnd(), QDate(2026, 3, 4).startOfDay(zone));
      w.editor.cancelEditing();
    }
  }

  void deletingAMeetingWithAttendeesAsksBeforeCancellingIt() {
    World w;
    QVERIFY(startModel(w.model));
    const auto e = ownMeeting(w.me);
    w.calendar->commitCalendarEvents(w.me.id, {e});
    w.open(e);
    w.editor.startEditing();
    w.editor.deleteEvent(false);
    QVERIFY(w.editor.confirmDeleteRequested());
    QVERIFY(w.editor.confirmDeleteText().contains(QStringLiteral("1 attendee.")));
    QVERIFY(w.draftOpen());
    QCOMPARE(w.provider->count("delete"), std::size_t(0));
    // A refused delete keeps the editor open with the failure; the event stays everywhere.
    w.provider->failOn("delete", 1, std::make_exception_ptr(std::runtime_error("HTTP 503")));
    w.editor.deleteEvent(true);
    QVERIFY(w.editor.saving());
    QVERIFY(w.draftOpen());
    QTRY_VERIFY(!w.editor.saving());
    QVERIFY(w.draftOpen());
    QCOMPARE(w.editor.validationError(), QStringLiteral("Could not delete the event: The server is busy. Try again in a few minutes."));
    QCOMPARE(w.calendar->calendarEventsByAccount().at(w.me.id).size(), std::size_t(1));
    // The next delete goes through, and only then the editor closes.
    w.editor.deleteEvent(true);
    QVERIFY(w.draftOpen());
    QTRY_VERIFY(!w.draftOpen());
    QCOMPARE(w.provider->count("delete"), std::size_t(2));
    QVERIFY(w.calendar->calendarEventsByAccount().at(w.me.id).empty());
  }

  // The detail view's marks of the viewer: "(you)" on the viewer's own rows (by the account's
  // address or its delegated owner's, whatever the case and blanks), the delegation label, the
  // reply badge only for a decisive reply to someone else's meeting, and the rows' spoken labels.
  void theDetailMarksTheViewerAndTheirReply() {
    World w;
    QVERIFY(startModel(w.model));
    const auto start = at("2026-03-12T09:00:00", kZone);
    const auto withOwner = [&](std::optional<std::string> owner) {
      Account a = w.me;
      a.delegatedMailboxOwnerEmail = std::move(owner);
      w.model.accounts()->setAccounts({a});
    };
    struct Case {
      const char* name;
      std::optional<std::string> owner;
      std::optional<MeetingResponseStatus> mine;  // the viewer's own row, by the account's address
      bool organised;                             // the viewer organised it
      bool accountKnown;
      QString delegation, badge;
      std::vector<bool> you;  // per attendee row, in order
    } cases[] = {
        {"accepted, with owner", std::string(" Boss@Example.org \n"), MeetingResponseStatus::accepted, false, true,
         QStringLiteral("Managing calendar for Boss@Example.org"), QStringLiteral("Accepted"), {true, false, true}},
        {"tentative", std::nullopt, MeetingResponseStatus::tentative, false, true, {}, QStringLiteral("Tentative"),
         {true, false, false}},
        {"declined", std::nullopt, MeetingResponseStatus::declined, false, true, {}, QStringLiteral("Declined"),
         {true, false, false}},
        {"needs action", std::nullopt, MeetingResponseStatus::needsAction, false, true, {}, {}, {true, false, false}},
        {"unknown", std::nullopt, MeetingResponseStatus::unknown, false, true, {}, {}, {true, false, false}},
        {"blank owner", std::string("  "), MeetingResponseStatus::accepted, false, true, {}, QStringLiteral("Accepted"),
         {true, false, false}},
        {"organised by the viewer", std::nullopt, MeetingResponseStatus::accepted, true, true, {}, {}, {true, false, false}},
        {"account gone", std::string("boss@example.org"), MeetingResponseStatus::accepted, false, false, {}, {},
         {false, false, false}},
    };
    for (const auto& c : cases) {
      withOwner(c.owner);
      CalendarEvent e = meeting(w.me, "ev-marks", start, "UID-MARKS", std::nullopt);
      if (c.organised) e.organizer = MailAddress{std::nullopt, " " + w.me.emailAddress + " "};
      // The viewer's row by address in other letters and with blanks, a stranger, the owner's.
      e.attendees = {CalendarAttendee{MailAddress{std::nullopt, " ME@Example.TEST "}, *c.mine, false},
                     CalendarAttendee{MailAddress{std::string("Pat"), "pat@example.org"}, MeetingResponseStatus::declined, true},
                     CalendarAttendee{MailAddress{std::nullopt, "boss@example.org"}, MeetingResponseStatus::needsAction, false}};
      if (!c.accountKnown) {
        Account stranger = makeAccount(9, ProviderType::microsoftGraph, "other@example.test");
        e.accountId = stranger.id;
        e.id = CalendarEventID(stranger.id, e.calendarId, e.providerEventId);
      }
      w.open(e);
      QCOMPARE(w.editor.delegationLabel(), c.delegation);
      QCOMPARE(w.editor.badgeText(), c.badge);
      const auto rows = w.editor.attendeeRows();
      QCOMPARE(rows.size(), qsizetype(3));
      for (int i = 0; i < 3; ++i)
        QVERIFY2(rows[i].toMap().value(QStringLiteral("you")).toBool() == c.you[std::size_t(i)],
                 qPrintable(QStringLiteral("%1, row %2").arg(QString::fromLatin1(c.name)).arg(i)));
      const QString firstSpoken = rows[0].toMap().value(QStringLiteral("accessibleName")).toString();
      const QString firstName = QStringLiteral(" ME@Example.TEST ");
      QCOMPARE(firstSpoken, (c.you[0] ? QStringLiteral("You. ") : QString()) + firstName + QStringLiteral(". Response status: ") +
                                QString::fromUtf8(organizerListLabel(*c.mine)) + QStringLiteral("."));
      QCOMPARE(rows[1].toMap().value(QStringLiteral("accessibleName")).toString(),
               QStringLiteral("Pat. Optional participant. Response status: Declined."));
    }
  }

  // A reply from the response controls: sent, the event sheet closes; refused, it stays open with
  // the refusal's words under the controls, and the controls can be used again.
  void aReplyClosesOnSuccessAndStaysOpenWithTheRefusal() {
    World w;
    QVERIFY(startModel(w.model));
    QQmlEngine engine;
    QString error;
    const auto window = sheetWindow(engine, w.editor, error);
    QVERIFY2(window, qPrintable(error));
    const auto start = at("2026-03-12T09:00:00", kZone);

    w.open(meeting(w.me, "ev-ok", start, "UID-OK"));
    w.editor.reply(QStringLiteral("accept"));
    QTRY_VERIFY(!w.draftOpen());
    QCOMPARE(w.provider->count("respond"), std::size_t(1));

    // Already so: the model answers that nothing went out; the sheet stays, with no message.
    w.open(meeting(w.me, "ev-same", start, "UID-SAME", MeetingResponseStatus::accepted));
    w.editor.reply(QStringLiteral("accept"));
    QTRY_VERIFY(!w.editor.replyInFlight());
    QVERIFY(w.draftOpen());
    QVERIFY(w.editor.replyError().isEmpty());
    QCOMPARE(w.provider->count("respond"), std::size_t(1));

    // The server refuses and the mail road has no calendar UID to answer with.
    w.provider->failOn("respond", 1, std::make_exception_ptr(std::runtime_error("HTTP 403")));
    w.open(meeting(w.me, "ev-refused", start, ""));
    w.editor.reply(QStringLiteral("decline"));
    QVERIFY(w.editor.replyInFlight());
    QTRY_VERIFY(!w.editor.replyInFlight());
    QVERIFY(w.draftOpen());
    QVERIFY2(w.editor.replyError().startsWith(QStringLiteral("This event has no calendar UID yet.")),
             qPrintable(w.editor.replyError()));
    auto* shown = window->findChild<QQuickItem*>(QStringLiteral("replyError"));
    QTRY_VERIFY(shown && shown->isVisible());
    QCOMPARE(shown->property("text").toString(), w.editor.replyError());
    // The next reply clears the old text as it starts.
    w.editor.reply(QStringLiteral("accept"));
    QVERIFY(w.editor.replyError().isEmpty());
    QTRY_VERIFY(!w.draftOpen());
  }

  // A proposal: sent, both sheets close and the comment goes trimmed (blank: none); refused, the
  // sheet stays open with the refusal and all that was typed.
  void aProposalSentClosesBothSheetsAndARefusalKeepsTheInput() {
    World w;
    QVERIFY(startModel(w.model));
    QQmlEngine engine;
    QString error;
    const auto window = sheetWindow(engine, w.editor, error);
    QVERIFY2(window, qPrintable(error));
    const auto start = at("2026-03-12T09:00:00", kZone);
    struct Case {
      QString typed;
      std::string sent;  // "-": no comment
    } cases[] = {{QStringLiteral("  Thursday works better \n"), "Thursday works better"},
                 {QStringLiteral(" \n\t "), "-"},
                 {QString(), "-"}};
    for (const auto& c : cases) {
      const CalendarEvent e = meeting(w.me, "ev-propose", start, "UID-P");
      w.open(e);
      w.editor.openPropose();
      QCOMPARE(w.editor.proposeItemId(), QString::fromStdString(e.id.storageKey()) + QStringLiteral("|propose-new-time"));
      w.editor.setProperty("proposeComment", c.typed);
      const auto before = w.provider->count("propose");
      w.editor.sendProposal();
      QTRY_VERIFY(!w.draftOpen());
      QVERIFY(!w.editor.proposeOpen());
      QCOMPARE(w.provider->count("propose"), before + 1);
      QCOMPARE(w.provider->calls().back().detail, c.sent);
    }

    // Refused natively, and no calendar UID for the mail road: the sheet keeps its input.
    w.provider->failOn("propose", 1, std::make_exception_ptr(std::runtime_error("HTTP 403")));
    w.open(meeting(w.me, "ev-refused", start, ""));
    w.editor.openPropose();
    const QDateTime proposedStart = w.editor.property("proposedStart").toDateTime().addSecs(3600);
    const QDateTime proposedEnd = w.editor.property("proposedEnd").toDateTime().addSecs(3600);
    w.editor.setProperty("proposedStart", proposedStart);
    w.editor.setProperty("proposedEnd", proposedEnd);
    w.editor.setProperty("proposeComment", QStringLiteral("Later, please"));
    w.editor.sendProposal();
    QTRY_VERIFY(!w.editor.proposeSending());
    QVERIFY(w.editor.proposeOpen());
    QVERIFY(w.draftOpen());
    QVERIFY2(w.editor.proposeError().startsWith(QStringLiteral("This event has no calendar UID for an email reply.")),
             qPrintable(w.editor.proposeError()));
    QCOMPARE(w.editor.property("proposeComment").toString(), QStringLiteral("Later, please"));
    QCOMPARE(w.editor.property("proposedStart").toDateTime(), proposedStart);
    QCOMPARE(w.editor.property("proposedEnd").toDateTime(), proposedEnd);
    auto* shown = window->findChild<QQuickItem*>(QStringLiteral("proposeError"));
    QTRY_VERIFY(shown && shown->isVisible());
    QCOMPARE(shown->property("text").toString(), w.editor.proposeError());
    auto* typed = window->findChild<QQuickItem*>(QStringLiteral("proposeComment"));
    QVERIFY(typed);
    QCOMPARE(typed->property("text").toString(), QStringLiteral("Later, please"));
    // Cancelling closes only the propose sheet.
    w.editor.closePropose();
    QVERIFY(!w.editor.proposeOpen());
    QVERIFY(w.draftOpen());
  }

  // The decline sheets: an end before the start is refused; a range stopped part-way keeps the
  // sheet open with what was answered and what was not.
  void theDeclineSheetsRefuseBadTimesAndKeepAPartialRangeOpen() {
    World w;
    QVERIFY(startModel(w.model));
    std::vector<CalendarEvent> series;
    for (int day = 9; day <= 11; ++day)
      series.push_back(meeting(w.me, "occ-" + std::to_string(day),
                               at(QStringLiteral("2026-03-%1T10:00:00").arg(day, 2, 10, QChar(u'0')), kZone), "SERIES-1"));
    w.calendar->commitCalendarEvents(w.me.id, series);
    QQmlEngine engine;
    QString error;
    const auto window = sheetWindow(engine, w.editor, error);
    QVERIFY2(window, qPrintable(error));
    const auto header = [&](const char* name) {
      auto* label = window->findChild<QQuickItem*>(QString::fromLatin1(name));
      return label && label->isVisible() ? label->property("text").toString() : QString();
    };
    w.open(series[0]);
    QVERIFY(w.editor.canProposeNewTime());

    w.editor.openPropose();
    QVERIFY(w.editor.proposeOpen());
    // The sheets' sections are headed.
    QTRY_COMPARE(header("proposedTimeHeader"), QStringLiteral("Proposed time"));
    QCOMPARE(header("commentHeader"), QStringLiteral("Comment (optional)"));
    w.editor.setProperty("proposedEnd", w.editor.property("proposedStart"));
    QVERIFY(!w.editor.canSendProposal());
    w.editor.sendProposal();
    QVERIFY(!w.editor.proposeSending());
    QCOMPARE(w.provider->count("respond"), std::size_t(0));
    w.editor.closePropose();

    w.editor.openRange();
    QVERIFY(w.editor.rangeOpen());
    QTRY_COMPARE(header("dateRangeHeader"), QStringLiteral("Date range"));
    const QDateTime from = w.editor.property("rangeStart").toDateTime();
    w.editor.setProperty("rangeEnd", from.addSecs(-60));
    QVERIFY(!w.editor.canDeclineRange());
    w.editor.setProperty("rangeEnd", from.addDays(3));
    QVERIFY(w.editor.canDeclineRange());
    w.provider->failOn("respond", 2, std::make_exception_ptr(std::runtime_error("HTTP 429")));
    w.editor.sendRangeDecline();
    QTRY_VERIFY(!w.editor.rangeSending());
    QVERIFY(w.editor.rangeOpen());
    QVERIFY(w.draftOpen());
    QVERIFY2(w.editor.rangeError().startsWith(QStringLiteral("Answered 1 of 3 occurrences")), qPrintable(w.editor.rangeError()));
    QVERIFY(w.editor.rangeError().contains(QStringLiteral("The server is busy.")));
  }

  // A daily all-day meeting declined over a range, ahead of UTC and behind it: the sheet opens
  // from and through the occurrence's own date (not the evening before, nor the day after), and
  // the occurrences declined are those on the dates picked.
  void theDeclineRangeOfAnAllDayMeetingRunsOverItsOwnDates() {
    for (const char* zoneId : {"America/New_York", "Pacific/Auckland"}) {
      const QTimeZone zone(zoneId);
      World w(zone);
      QVERIFY(startModel(w.model));
      std::vector<CalendarEvent> series;
      for (int day = 9; day <= 12; ++day) {
        auto e = meeting(w.me, "day-" + std::to_string(day), allDayInstant(QDate(2026, 3, day)), "ALLDAY-1");
        e.allDay = true;
        e.end = allDayInstant(QDate(2026, 3, day + 1));
        series.push_back(e);
      }
      w.calendar->commitCalendarEvents(w.me.id, series);
      w.open(series[1]);
      w.editor.openRange();
      QVERIFY(w.editor.rangeOpen());
      QCOMPARE(w.editor.property("rangeStart").toDateTime(), QDate(2026, 3, 10).startOfDay(zone));
      QCOMPARE(w.editor.property("rangeEnd").toDateTime(), QDate(2026, 3, 10).startOfDay(zone));
      w.editor.setProperty("rangeEnd", QDate(2026, 3, 11).startOfDay(zone));
      w.editor.sendRangeDecline();
      QTRY_VERIFY(!w.draftOpen());
      std::vector<std::string> declined;
      for (const auto& c : w.provider->calls())
        if (c.operation == "respond") declined.push_back(c.providerEventId);
      QVERIFY2((declined == std::vector<std::string>{"day-10", "day-11"}), zoneId);
    }
  }

  void availabilityIsAskedOnceAfterABurstOfEdits() {
    World w;
    QVERIFY(startModel(w.model));
    auto e = ownMeeting(w.me);
    e.organizer = MailAddress{std::nullopt, "olga@example.org"};  // someone else organizes: read-only
    w.provider->freeBusy = {FreeBusyResult{"a@example.org",
                                           {FreeBusySlot{e.start, e.end, CalendarEventShowAs::busy}}, false}};
    w.open(e);
    w.editor.setCalendar(w.calendar.get());
    w.editor.startEditing();  // not editable: stays in the detail view
    QVERIFY(!w.editor.editing());
    QVERIFY(w.editor.showResponseControls());

    auto own = ownMeeting(w.me);
    w.open(own);
    w.editor.startEditing();
    for (const auto* text : {"a", "a@", "a@example.org", "a@example.org, B@example.org"})
      w.editor.setAttendeesText(QString::fromUtf8(text));
    QCOMPARE(w.editor.freeBusyAddresses(),
             (std::vector<std::string>{"a@example.org", "B@example.org", "me@example.test"}));
    QTRY_COMPARE(w.editor.freeBusyResults().size(), std::size_t(3));
    QCOMPARE(w.provider->count("freeBusy"), std::size_t(1));
    QCOMPARE(w.editor.freeBusyConflictEmails(), std::vector<std::string>{"a@example.org"});
    QVERIFY(w.editor.conflictText().startsWith(QStringLiteral("May conflict with: a@example.org")));
  }

  // The edit form's timeline: an hour line per label in every row, the person symbol on the
  // user's own row, the open hand over the draggable band, and the other rows' bands following
  // the first row's while it is dragged.
  void theTimelineRowsFollowTheFirstRowsDrag() {
    World w;
    QVERIFY(startModel(w.model));
    QQmlEngine engine;
    QString error;
    const auto window = sheetWindow(engine, w.editor, error);
    QVERIFY2(window, qPrintable(error));
    w.open(ownMeeting(w.me));
    w.editor.startEditing();
    w.editor.setAttendeesText(QStringLiteral("a@example.org"));
    QTRY_COMPARE(w.editor.freeBusyResults().size(), std::size_t(2));
    QQuickItem* timeline = nullptr;
    QTRY_VERIFY((timeline = window->findChild<QQuickItem*>(QStringLiteral("editFreeBusy"))) && timeline->isVisible());
    // Through the item tree: a repeater's rows are items of the timeline, not its QObject children.
    const auto named = [&](const char* name) {
      QList<QQuickItem*> out;
      std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String(name) && item->isVisible()) out << item;
        for (auto* child : item->childItems()) walk(child);
      };
      walk(timeline);
      return out;
    };
    QTRY_COMPARE(named("timelineHourLine").size(), 2 * w.editor.timelineMarkers().size());
    QCOMPARE(named("timelineYouSymbol").size(), 1);
    QCOMPARE(named("timelineSlot").size(), 1);
    QCOMPARE(named("timelineBand").size(), 1);
    auto* slot = named("timelineSlot").front();
    auto* band = named("timelineBand").front();
    // The sheet's layout gives the timeline its width at the next polish, which a loaded machine
    // may not have run yet: until then every band has its least width.
    QTRY_VERIFY(band->width() > 24);
    QObject* hover = nullptr;
    for (auto* o : slot->children())
      if (o->inherits("QQuickHoverHandler")) hover = o;
    QVERIFY(hover);
    QCOMPARE(hover->property("cursorShape").value<Qt::CursorShape>(), Qt::OpenHandCursor);
    const double x = band->x();
    QCOMPARE(slot->x(), x);
    timeline->setProperty("dragOffset", 30.0);
    QCOMPARE(band->x(), x + 30);
    QCOMPARE(slot->x(), x + 30);
    timeline->setProperty("dragOffset", 0.0);
    const double width = band->width();
    timeline->setProperty("leadingOffset", 12.0);
    QCOMPARE(band->x(), x + 12);
    QCOMPARE(band->width(), width);  // a leading resize shifts the other bands, their width kept
    QCOMPARE(slot->width(), width - 12);
  }

  // Through the sheet as a person uses it, in this machine's zone (the one the field's text is
  // read in): a three-day event's "Ends" field reads its last day, a save after passing through
  // the field unchanged keeps the stored end, and a later last day typed there is kept.
  void theSheetsEndsFieldReadsAndTakesTheLastDay() {
    World w(QTimeZone::systemTimeZone());
    QVERIFY(startModel(w.model));
    CalendarEvent e(std::nullopt, w.me.id, "cal-1", "ev-days", "Offsite", allDayInstant(QDate(2026, 3, 30)),
                    allDayInstant(QDate(2026, 4, 2)));
    e.allDay = true;
    w.calendar->commitCalendarEvents(w.me.id, {e});
    const auto stored = [&] { return w.calendar->calendarEventsByAccount().at(w.me.id).front(); };

    QQmlEngine engine;
    QString error;
    const auto window = sheetWindow(engine, w.editor, error);
    QVERIFY2(window, qPrintable(error));
    const auto endsText = [&]() -> QQuickItem* {
      auto* field = window->findChild<QQuickItem*>(QStringLiteral("endsField"));
      if (!field) return nullptr;
      for (auto* child : field->childItems())
        if (child->inherits("QQuickTextInput")) return child;
      return nullptr;
    };
    for (const auto& [typed, end] : std::vector<std::pair<QString, QDate>>{{QString(), QDate(2026, 4, 2)},
                                                                           {"2026-04-03", QDate(2026, 4, 4)}}) {
      w.open(stored());
      w.editor.startEditing();
      QTRY_VERIFY(endsText());
      QCOMPARE(endsText()->property("text").toString(), QStringLiteral("2026-04-01"));
      if (!typed.isEmpty()) endsText()->setProperty("text", typed);
      QVERIFY(QMetaObject::invokeMethod(endsText(), "editingFinished"));
      w.editor.save();
      QTRY_VERIFY(!w.draftOpen());
      QVERIFY(stored().start == allDayInstant(QDate(2026, 3, 30)));
      QVERIFY2(stored().end == allDayInstant(end), qPrintable(typed));
      // The next opening reads what was kept.
      if (!typed.isEmpty()) {
        w.open(stored());
        w.editor.startEditing();
        QTRY_COMPARE(endsText()->property("text").toString(), typed);
        w.editor.close();
      }
    }
  }

  // Every text of an event (its place and organiser as well, which can be selected) reads on the
  // sheet in the dark theme as in the light one.
  void theEventsTextsReadInEveryTheme() {
    World w;
    QVERIFY(startModel(w.model));
    auto e = ownMeeting(w.me);
    e.location = "Room 4";
    e.description = "<p>Agenda</p>";
    w.open(e);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The sheet in a window of the theme's colours, as the main window gives them.
    for (const char* theme : {"light", "dark"}) {
      const QVariantMap colours = themeColours(QString::fromLatin1(theme));
      QQmlComponent component(&engine);
      component.setData(
          "import QtQuick\nimport QtQuick.Controls\nimport TovrinMail.Calendar\n"
          "ApplicationWindow { id: win; width: 800; height: 700; visible: true\n" + view_test::paletteLines(colours) +
          "  required property EventEditor editor\n  EventEditorSheet { editor: win.editor } }",
          QUrl());
      std::unique_ptr<QObject> window(component.createWithInitialProperties({{"editor", QVariant::fromValue(&w.editor)}}));
      QVERIFY2(window, qPrintable(component.errorString()));
      QTRY_VERIFY(window->findChild<QQuickItem*>(QStringLiteral("titleLabel")));
      QCOMPARE(window->findChild<QQuickItem*>(QStringLiteral("titleLabel"))->property("color").value<QColor>(),
               colours.value("windowText").value<QColor>());
      const QStringList unreadable = view_test::unreadableTexts(
          qobject_cast<QQuickWindow*>(window.get())->contentItem(), colours.value("window").value<QColor>());
      QVERIFY2(unreadable.isEmpty(), qPrintable(QString::fromLatin1(theme) + ":\n" + unreadable.join('\n')));
    }
  }

  void theSheetShowsAHostileDescriptionWithoutFetchingAnything() {
    tovrin_test::HttpFixtureServer server;
    World w;
    QVERIFY(startModel(w.model));
    auto e = ownMeeting(w.me);
    const QString base = QString::fromStdString(server.base_url());
    e.description = ("<p>Agenda</p><img src=\"" + base + "/pixel.png\"><link rel=stylesheet href=\"" + base +
                     "/s.css\"><iframe src=\"" + base + "/frame\"></iframe><div style=\"background:url(" + base +
                     "/bg.png)\">x</div>")
                        .toStdString();
    e.location = "https://meet.example/j/9";

    w.open(e);
    QQmlEngine engine;
    QString error;
    const auto window = sheetWindow(engine, w.editor, error);
    QVERIFY2(window, qPrintable(error));
    auto* description = window->findChild<QQuickItem*>(QStringLiteral("description"));
    QVERIFY(description);
    QTRY_VERIFY(description->property("text").toString().contains(QStringLiteral("Agenda")));
    auto* join = window->findChild<QQuickItem*>(QStringLiteral("joinLinkCheck"));
    QVERIFY(join && join->isVisible());
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCOMPARE(server.request_count(), std::size_t(0));

    // Edit shows the form; closing the draft takes the sheet down.
    w.editor.startEditing();
    QTRY_VERIFY(window->findChild<QQuickItem*>(QStringLiteral("eventEditForm")));
    w.editor.close();
    QVERIFY(!w.editor.isOpen());
  }
};

QTEST_MAIN(EventEditorTest)
#include "event_editor_test.moc"
