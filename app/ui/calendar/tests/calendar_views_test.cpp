// The calendar section offscreen over a real model and store file: the month's titles and
// overflow counts (and a commit that changes one cell reports one row), which draft a drop
// leaves and what its confirmation sends, a crowded week with an event after 22:00, the
// create-event sheet and its availability fetch, the calendar lists and the add-shared sheet,
// a request to show one event, and one refresh at a time. Screens are grabbed and checked for the account colour.
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtPlugin>

#include "calendar_test_support.hpp"
#include "contrast.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_ui_calendar/calendar_lists_panel.hpp"
#include "tovrin_app_ui_calendar/calendar_view.hpp"
#include "tovrin_app_ui_calendar/create_event_form.hpp"
#include "wait_bound.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_CalendarPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)

using namespace calendar_test;
namespace cl = tovrin_app::calendar_layout;

namespace {

const QTimeZone kZone("Europe/Berlin");

Account coloured(Account a, const char* hex) {
  a.defaultColorHex = hex;
  return a;
}

// One IMAP account: nothing that keeps a calendar.
struct ImapOnly {
  Account solo = makeAccount(3, ProviderType::imapSmtp, "solo@example.test");
  Profile profile{{solo}};
  AppModel model{profile.options()};
  std::unique_ptr<CalendarModel> calendar;

  ImapOnly() {
    CalendarModelHooks hooks;
    hooks.calendarProvider = [](const AccountID&) -> std::shared_ptr<CalendarProvider> { return nullptr; };
    hooks.timeZone = [] { return kZone; };
    hooks.now = [] { return at("2026-03-11T09:00:00", kZone); };
    calendar = std::make_unique<CalendarModel>(model, hooks);
    CalendarView::setDefaultCalendar(calendar.get());
  }
  ~ImapOnly() { CalendarView::setDefaultCalendar(nullptr); }
};

struct World {
  Account me = coloured(makeAccount(1, ProviderType::microsoftGraph, "me@example.test"), "#E01010");
  Account other = makeAccount(2, ProviderType::imapSmtp, "other@example.test");
  Profile profile{{me, other}};
  AppModel model{profile.options()};
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  std::unique_ptr<CalendarModel> calendar;
  int syncs = 0;
  std::shared_ptr<QPromise<void>> pendingSync;
  QTimeZone zone;

  explicit World(const QTimeZone& shownZone = kZone) : zone(shownZone) {
    CalendarModelHooks hooks;
    hooks.calendarProvider = [this](const AccountID& id) -> std::shared_ptr<CalendarProvider> {
      return id == me.id ? provider : nullptr;
    };
    hooks.timeZone = [z = zone] { return z; };
    hooks.now = [z = zone] { return at("2026-03-11T09:00:00", z); };
    // Every account's sync: held open until the test lets it finish.
    hooks.syncAllAccounts = [this] {
      ++syncs;
      pendingSync = std::make_shared<QPromise<void>>();
      pendingSync->start();
      return pendingSync->future();
    };
    calendar = std::make_unique<CalendarModel>(model, hooks);
    CalendarView::setDefaultCalendar(calendar.get());
  }
  ~World() { CalendarView::setDefaultCalendar(nullptr); }
  void finishSync() {
    if (pendingSync) pendingSync->finish();
    pendingSync.reset();
  }
  void commit(std::vector<CalendarEvent> events, std::vector<CalendarListEntry> lists = {
                                                     CalendarListEntry{"cal-1", "Work", {}, {}, true, true, CalendarListKind::owned},
                                                     CalendarListEntry{"cal-2", "Team", std::string("Pat"), std::string("pat@example.org"),
                                                                       false, false, CalendarListKind::sharedWithMe}}) {
    calendar->applyAccountSync(me.id, std::move(lists), std::move(events), {});
  }
};

CalendarEvent plain(const Account& a, const std::string& id, const QString& start, const QString& end,
                    const std::string& calendar = "cal-1") {
  CalendarEvent e(std::nullopt, a.id, calendar, id, id, at(start, kZone), at(end, kZone));
  return e;
}

// An all-day event as it is kept: midnight UTC of its first day and of the day after its last.
CalendarEvent allDayEvent(const Account& a, const std::string& id, QDate first, QDate after) {
  CalendarEvent e(std::nullopt, a.id, "cal-1", id, id, allDayInstant(first), allDayInstant(after));
  e.allDay = true;
  return e;
}

CalendarEvent organized(const Account& a, const std::string& id, const QString& start, const QString& end) {
  auto e = plain(a, id, start, end);
  e.organizer = MailAddress{std::nullopt, a.emailAddress};
  e.attendees = {CalendarAttendee{MailAddress{std::nullopt, "pat@example.org"}, MeetingResponseStatus::accepted, false}};
  return e;
}

// The calendar section in a window, its view-model set to the test's clock and calendar.
struct Screen {
  QQmlEngine engine;
  std::unique_ptr<QObject> window;
  CalendarView* view = nullptr;
  CalendarListsPanel* lists = nullptr;

  // `colours`: the window's palette by role name (a theme's), else the platform's.
  explicit Screen(World& w, const QVariantMap& colours = {}) : Screen(w.model, w.zone, colours) {}
  explicit Screen(AppModel& model, const QTimeZone& zone = kZone, const QVariantMap& colours = {}) {
    AppContext::setModel(&model);  // the account filter menu reads the accounts through it
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport QtQuick.Controls\nimport TovrinMail.Calendar\n"
        "ApplicationWindow { width: 1200; height: 900; visible: true\n" + view_test::paletteLines(colours) +
        "  CalendarRootView { objectName: \"root\"; anchors.fill: parent } }",
        QUrl());
    if (component.isError()) qWarning() << component.errorString();
    window.reset(component.create());
    if (!window) return;
    auto* root = window->findChild<QQuickItem*>(QStringLiteral("root"));
    view = qvariant_cast<CalendarView*>(root->property("view"));
    lists = qvariant_cast<CalendarListsPanel*>(root->property("lists"));
    cl::CalendarSystem system;
    system.zone = zone;
    system.firstWeekday = 1;
    system.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    view->setCalendarSystem(system);
    view->setClock([zone] { return at("2026-03-11T09:00:00", zone); });
  }
  QQuickWindow* quickWindow() const { return qobject_cast<QQuickWindow*>(window.get()); }
  // Walks the visual tree: items a Loader makes have no QObject parent to find them by.
  static void collect(QQuickItem* from, QList<QQuickItem*>& out) {
    out << from;
    for (auto* child : from->childItems()) collect(child, out);
  }
  QList<QQuickItem*> all() const {
    QList<QQuickItem*> out;
    collect(quickWindow()->contentItem(), out);
    return out;
  }
  QQuickItem* item(const QString& name) const {
    for (auto* i : all())
      if (i->objectName() == name) return i;
    return nullptr;
  }
  // Popups and dialogs are not items.
  bool shown(const QString& name) const {
    auto* o = window->findChild<QObject*>(name);
    return o && o->property("visible").toBool();
  }
  QList<QQuickItem*> items(const QString& prefix) const {
    QList<QQuickItem*> out;
    for (auto* i : all())
      if (i->objectName().startsWith(prefix) && i->isVisible()) out << i;
    return out;
  }
  void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Pixels of the account colour (#E01010, at any of the opacities the views use) in the shot.
  int reddish(const QImage& image, const QRect& area) const {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 150 && c.green() < 140 && c.blue() < 140 && c.red() - c.green() > 60) ++n;
      }
    return n;
  }
  QImage shot(const QString& name) {
    settle();
    QImage image = quickWindow()->grabWindow();
    image.save(QDir::temp().filePath(QStringLiteral("tovrin-calendar-%1.png").arg(name)));
    return image;
  }
  QRect sceneRect(QQuickItem* i) const {
    return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())).toRect();
  }
};

}  // namespace

class CalendarViewsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { startCountingGuiThreadCoreCalls(); }
  void cleanup() { QCOMPARE(stopCountingGuiThreadCoreCalls(), 0); }

  void theMonthShowsTitlesOverflowAndChangesOnlyTheCellsThatChanged() {
    World w;
    QVERIFY(startModel(w.model));
    Screen s(w);
    QVERIFY(s.view);
    std::vector<CalendarEvent> march{
        organized(w.me, "A", "2026-03-10T08:00", "2026-03-10T09:00"), organized(w.me, "B", "2026-03-10T09:00", "2026-03-10T10:00"),
        organized(w.me, "C", "2026-03-10T10:00", "2026-03-10T11:00"), organized(w.me, "D", "2026-03-10T11:00", "2026-03-10T12:00"),
        plain(w.me, "Trip", "2026-03-16T00:00", "2026-03-19T00:00"),
        plain(w.me, "Hidden", "2026-03-10T07:00", "2026-03-10T07:30", "cal-2")};
    w.commit(march);
    w.model.accounts()->setCalendarHiddenVisibilityKeys({w.me.id.uuidString() + "|cal-2"});
    QTRY_COMPARE(s.item("navigationTitle")->property("text").toString(), QStringLiteral("March 2026"));
    auto* tenth = s.item("monthCell:2026-03-10");
    QVERIFY(tenth);
    QTRY_COMPARE(s.view->monthCells()->get(15).value("overflow").toInt(), 1);
    QStringList titles;
    QList<QQuickItem*> inTenth;
    Screen::collect(tenth, inTenth);
    QQuickItem* overflow = nullptr;
    for (auto* row : inTenth) {
      if (row->objectName().startsWith("monthEvent:") && row->isVisible()) titles << row->objectName().mid(11);
      if (row->objectName() == "overflow") overflow = row;
    }
    QCOMPARE(titles, QStringList({"A", "B", "C"}));
    QVERIFY(overflow);
    QCOMPARE(overflow->property("text").toString(), QStringLiteral("+1 more"));
    // The trip is on its three days and not on the day it ends at midnight.
    for (const auto& [cell, has] : std::vector<std::pair<int, bool>>{{21, true}, {22, true}, {23, true}, {24, false}})
      QCOMPARE(s.view->monthCells()->get(cell).value("events").toList().size() == 1, has);
    // Today (11 March) is marked; the grid starts on Monday with six placeholders... of which March 2026 has 6.
    QVERIFY(s.view->monthCells()->get(16).value("today").toBool());
    QVERIFY(s.view->monthCells()->get(0).value("placeholder").toBool());

    const QImage month = s.shot("month");
    QVERIFY(s.reddish(month, s.sceneRect(tenth)) > 20);

    // One more event rebuilds the index; only its cell's row changes.
    s.settle();
    std::set<int> changedRows;
    QObject::connect(s.view->monthCells(), &QAbstractItemModel::dataChanged, s.view,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                       for (int r = from.row(); r <= to.row(); ++r) changedRows.insert(r);
                     });
    march.push_back(plain(w.me, "New", "2026-03-25T08:00", "2026-03-25T09:00"));
    w.commit(march);
    QTRY_COMPARE(s.view->monthCells()->get(30).value("events").toList().size(), 1);
    s.settle();
    QCOMPARE(changedRows, std::set<int>{30});

    // Navigation: next month, a click on a day, today.
    QMetaObject::invokeMethod(s.item("nextButton"), "clicked");
    QTRY_COMPARE(s.item("navigationTitle")->property("text").toString(), QStringLiteral("April 2026"));
    s.view->goToDay(QStringLiteral("2026-04-02"));
    QTRY_VERIFY(s.item("dayGrid"));
    QCOMPARE(s.view->scope(), QStringLiteral("day"));
    QCOMPARE(s.item("navigationTitle")->property("text").toString(), QStringLiteral("Thursday, April 2, 2026"));
    QCOMPARE(s.view->previousHelp(), QStringLiteral("Previous day"));
    s.view->goToToday();
    QCOMPARE(s.item("navigationTitle")->property("text").toString(), QStringLiteral("Wednesday, March 11, 2026"));
  }

  // Month and week in the light theme and the dark one: every text shown reads on the window,
  // today's date as well (the viewer's own events: those still to be answered are drawn faint
  // on purpose).
  void theMonthAndWeekReadInEveryTheme() {
    World w;
    QVERIFY(startModel(w.model));
    w.commit({organized(w.me, "Planning", "2026-03-11T10:00", "2026-03-11T11:00"),
              organized(w.me, "Trip", "2026-03-16T00:00", "2026-03-19T00:00")});
    for (const char* theme : {"light", "dark"}) {
      const QVariantMap colours = themeColours(QString::fromLatin1(theme));
      Screen s(w, colours);
      QVERIFY(s.view);
      s.view->goToToday();
      s.view->setScope(QStringLiteral("month"));
      QTRY_COMPARE(s.item("navigationTitle")->property("text").toString(), QStringLiteral("March 2026"));
      QTRY_VERIFY(s.item("monthEvent:Planning"));
      QVERIFY(s.view->monthCells()->get(16).value("today").toBool());
      for (const char* scope : {"month", "week"}) {
        s.view->setScope(QString::fromLatin1(scope));
        QTRY_COMPARE(s.view->scope(), QString::fromLatin1(scope));
        s.settle();
        const QStringList unreadable = view_test::unreadableTexts(s.quickWindow()->contentItem(), colours.value("window").value<QColor>());
        QVERIFY2(unreadable.isEmpty(), qPrintable(QStringLiteral("%1, %2:\n").arg(theme, scope) + unreadable.join('\n')));
      }
    }
  }

  // The section shows the calendar model the application sets for its views at start-up, not
  // a note that the calendar is unavailable; the window's own handle to the model plays no part.
  void theSectionShowsTheApplicationsCalendar() {
    World w;
    QVERIFY(startModel(w.model));
    AppContext::setCalendar(nullptr);
    {
      CalendarView::setDefaultCalendar(nullptr);
      Screen none(w);
      QVERIFY(none.view);
      QVERIFY(!none.view->available());
      QTRY_VERIFY(none.item("calendarUnavailable"));
    }
    CalendarView::setDefaultCalendar(w.calendar.get());
    Screen s(w);
    QVERIFY(s.view);
    QVERIFY(s.view->available());
    QCOMPARE(s.view->calendarObject(), w.calendar.get());
    QTRY_VERIFY(s.item("weekGrid") || s.item("monthGrid") || s.item("dayGrid"));
    QVERIFY(!s.item("calendarUnavailable"));
  }

  void aDropLeavesTheDraftOfTheViewersRole() {
    World w;
    QVERIFY(startModel(w.model));
    auto mine = organized(w.me, "Planning", "2026-03-10T10:00", "2026-03-10T11:00");
    auto invited = meeting(w.me, "Invite", at("2026-03-10T13:00", kZone), "uid-1");
    invited.title = "Invite";
    auto series = organized(w.me, "Series", "2026-03-10T15:00", "2026-03-10T16:00");
    series.recurrenceRule = "FREQ=WEEKLY";
    auto blankRule = organized(w.me, "Blank", "2026-03-12T15:00", "2026-03-12T16:00");
    blankRule.recurrenceRule = " \n";
    w.commit({mine, invited, series, blankRule});
    w.provider->freeBusy = {FreeBusyResult{"pat@example.org",
                                           {FreeBusySlot{at("2026-03-10T11:00", kZone), at("2026-03-10T11:30", kZone),
                                                         CalendarEventShowAs::busy}},
                                           false}};
    Screen s(w);
    QVERIFY(s.view);
    s.view->setScope(QStringLiteral("week"));
    QTRY_VERIFY(s.item("weekGrid"));
    QTRY_VERIFY(s.item("eventBlock:Planning"));

    struct Drop {
      CalendarEvent event;
      QString day;
      double dx, dy;
      enum { reschedule, proposal, editor, refused } result;
      QString start;
    };
    for (const auto& d : std::vector<Drop>{{mine, "2026-03-10", 0, 44, Drop::reschedule, "2026-03-10T11:00:00"},
                                           {mine, "2026-03-10", 9, 3, Drop::editor, {}},
                                           {invited, "2026-03-10", 0, -22, Drop::proposal, "2026-03-10T12:30:00"},
                                           {series, "2026-03-10", 0, 44, Drop::refused, {}},
                                           {blankRule, "2026-03-12", 0, 11, Drop::reschedule, "2026-03-12T15:15:00"},
                                           {mine, "2026-03-10", 0, 16.5, Drop::reschedule, "2026-03-10T10:22:30"}}) {
      w.model.logging()->setLastErrorMessage(std::nullopt);
      w.model.requests()->setCalendarEventEditor(std::nullopt);
      const QString key = QString::fromStdString(d.event.id.storageKey());
      s.view->dragMoved(key, d.day, d.dy);
      QCOMPARE(s.view->dragOffset(), d.dy);  // the block follows the pointer, unsnapped
      s.view->dragEnded(key, d.day, d.dx, d.dy);
      QCOMPARE(s.view->rescheduleOpen(), d.result == Drop::reschedule);
      QCOMPARE(s.view->proposalOpen(), d.result == Drop::proposal);
      QCOMPARE(w.model.requests()->calendarEventEditor().has_value(), d.result == Drop::editor);
      QCOMPARE(s.view->errorText().startsWith(QStringLiteral("Recurring events:")), d.result == Drop::refused);
      const auto& draft = d.result == Drop::reschedule ? s.view->rescheduleDraft() : s.view->proposalDraft();
      if (!d.start.isEmpty()) QCOMPARE(cl::toDateTime(draft->start, kZone).toString(Qt::ISODate).left(19), d.start);
      s.view->cancelReschedule();
      s.view->cancelProposal();
    }

    // A real drag of the block with the mouse: 44 points down is one hour later; the alert
    // names the attendee who is busy then.
    auto* block = s.item("eventBlock:Planning");
    const QPointF from = block->mapToScene(QPointF(block->width() / 2, 10));
    QTest::mousePress(s.quickWindow(), Qt::LeftButton, {}, from.toPoint());
    for (int dy = 4; dy <= 44; dy += 4) QTest::mouseMove(s.quickWindow(), (from + QPointF(0, dy)).toPoint());
    QTest::mouseRelease(s.quickWindow(), Qt::LeftButton, {}, (from + QPointF(0, 44)).toPoint());
    QTRY_VERIFY(s.view->rescheduleOpen());
    QCOMPARE(cl::toDateTime(s.view->rescheduleDraft()->start, kZone).toString("HH:mm"), QStringLiteral("11:00"));
    QTRY_VERIFY(s.view->rescheduleMessage().contains(QStringLiteral("May conflict with: pat@example.org")));
    QTRY_VERIFY(s.shown("rescheduleDialog"));

    // "Send update" writes the new times and refreshes after the save.
    const int syncsBefore = w.syncs;
    w.finishSync();
    QMetaObject::invokeMethod(s.item("sendUpdateButton"), "clicked");
    QVERIFY(!s.view->rescheduleOpen());
    QTRY_COMPARE(w.provider->count("update"), std::size_t(1));
    QTRY_COMPARE(w.syncs, syncsBefore + 1);

    // A proposal opens a meeting request seeded with the dragged times.
    s.view->dragEnded(QString::fromStdString(invited.id.storageKey()), "2026-03-10", 0, 44);
    QVERIFY(s.view->proposalOpen());
    // The composer is asked for, in meeting mode, with the dragged times.
    QSignalSpy composeAsked(w.model.commands(), &CommandRequests::meetingInviteRangeComposeRequested);
    s.view->openProposalCompose();
    QVERIFY(w.calendar->meetingInviteComposeSeed());
    QCOMPARE(cl::toDateTime(w.calendar->meetingInviteComposeSeed()->proposedEnd, kZone).toString("HH:mm"),
             QStringLiteral("15:00"));
    QCOMPARE(composeAsked.size(), 1);
    QCOMPARE(composeAsked.at(0).at(1).toDateTime().toTimeZone(kZone).toString("HH:mm"), QStringLiteral("15:00"));
    QCOMPARE(composeAsked.at(0).at(2).toString(), QString::fromStdString(invited.accountId.uuidString()));
    // "New Meeting…" of a day's menu asks for the same, on that day.
    s.view->newMeeting(QStringLiteral("2026-03-13"));
    QCOMPARE(composeAsked.size(), 2);
    const QDateTime start = composeAsked.at(1).at(0).toDateTime().toTimeZone(kZone);
    QCOMPARE(start.date(), QDate(2026, 3, 13));
    QVERIFY(composeAsked.at(1).at(1).toDateTime() > composeAsked.at(1).at(0).toDateTime());
  }

  // Month, Week and Day in turn: the scope buttons and the arrows keep their places whatever
  // the length of each view's title.
  void theScopeButtonsAndArrowsKeepTheirPlacesAcrossViews() {
    World w;
    QVERIFY(startModel(w.model));
    Screen s(w);
    QVERIFY(s.view);
    // The picker lists the scopes in their order with their own labels; a click on one sets the
    // model's scope; a text that names none (wrong case) changes nothing.
    QVariantList expected;
    for (const auto scope : allCases<CalendarNavScope>())
      expected.append(QVariantMap{{QStringLiteral("scope"), QString::fromUtf8(rawValue(scope))},
                                  {QStringLiteral("label"), QString::fromUtf8(label(scope))}});
    QCOMPARE(s.view->property("scopes").toList(), expected);
    for (const auto scope : allCases<CalendarNavScope>()) {
      QQuickItem* button = s.item(QStringLiteral("scope:") + QString::fromUtf8(rawValue(scope)));
      QVERIFY(button);
      QCOMPARE(button->property("text").toString(), QString::fromUtf8(label(scope)));
      QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
      QCOMPARE(w.model.commands()->calendarNavScopeValue(), scope);
    }
    s.view->setScope(QStringLiteral("Week"));
    QCOMPARE(w.model.commands()->calendarNavScopeValue(), CalendarNavScope::day);
    const QStringList names{"scope:month", "scope:week", "scope:day", "previousButton", "nextButton"};
    std::map<QString, QRect> first;
    for (const char* scope : {"week", "day", "month", "week"}) {
      s.view->setScope(QString::fromLatin1(scope));
      QTRY_COMPARE(s.item("navigationTitle")->property("text").toString(), s.view->navigationTitle());
      s.shot(QStringLiteral("scope-%1").arg(QLatin1String(scope)));  // lays the toolbar out
      for (const auto& name : names) {
        QQuickItem* item = s.item(name);
        QVERIFY2(item, qPrintable(name));
        const QRect at = s.sceneRect(item);
        if (!first.count(name)) first[name] = at;
        QVERIFY2(at == first[name], qPrintable(name + " moved in " + QLatin1String(scope)));
      }
    }
  }

  void aCrowdedWeekGetsLanesAndShowsTheLateEvent() {
    World w;
    QVERIFY(startModel(w.model));
    std::vector<CalendarEvent> events;
    for (int i = 0; i < 6; ++i)
      events.push_back(organized(w.me, "Busy " + std::to_string(i), QString("2026-03-10T%1:00").arg(9 + i / 2, 2, 10, QChar('0')),
                             QString("2026-03-10T%1:30").arg(11 + i / 2, 2, 10, QChar('0'))));
    events.push_back(plain(w.me, "Late call", "2026-03-12T23:00", "2026-03-12T23:45"));
    events.push_back(allDayEvent(w.me, "Offsite", QDate(2026, 3, 9), QDate(2026, 3, 11)));
    w.commit(events);
    Screen s(w);
    QVERIFY(s.view);
    s.view->setScope(QStringLiteral("week"));
    QTRY_VERIFY(s.item("weekGrid"));
    QTRY_COMPARE(s.items("eventBlock:").size(), 7);
    // 06:00 to 24:00, so the late call has a place.
    QCOMPARE(s.view->hourLabels().size(), 18);
    QCOMPARE(s.item("timedColumn:2026-03-12")->height(), 18 * 44.0);
    const auto tuesday = s.view->dayColumns()->get(1);
    QCOMPARE(tuesday.value("totalColumns").toInt(), 6);
    QCOMPARE(s.view->dayColumns()->get(0).value("allDay").toList().size(), 1);
    QCOMPARE(s.view->dayColumns()->get(2).value("allDay").toList().size(), 0);
    QCOMPARE(s.items("allDayChip:Offsite").size(), 2);

    const QImage week = s.shot("week");
    QVERIFY(s.reddish(week, s.sceneRect(s.item("timedColumn:2026-03-10"))) > 50);
    QVERIFY(!week.isNull());
  }

  // The week and the day open at their top, the header and all-day rows first, also when the
  // only timed events lie after 22:00 (the grid reaches them below), and again when the period
  // changes after the user scrolled.
  void theTimeGridOpensAtItsTop() {
    World w;
    QVERIFY(startModel(w.model));
    w.commit({plain(w.me, "Late call", "2026-03-12T23:00", "2026-03-12T23:45"),
              allDayEvent(w.me, "Offsite", QDate(2026, 3, 12), QDate(2026, 3, 13)),
              plain(w.me, "Late next", "2026-03-18T23:00", "2026-03-18T23:45")});
    Screen s(w);
    QVERIFY(s.view);
    const auto contentY = [&](const char* grid) {
      auto* flick = s.item(QString::fromUtf8(grid))->property("contentItem").value<QQuickItem*>();
      return flick ? flick->property("contentY").toDouble() : -1.0;
    };
    s.view->setScope(QStringLiteral("week"));
    QTRY_VERIFY(s.item("weekGrid"));
    QTRY_VERIFY(s.item("eventBlock:Late call"));
    QTRY_COMPARE(s.items("allDayChip:Offsite").size(), 1);
    QCOMPARE(s.view->hourLabels().size(), 18);
    QCoreApplication::processEvents();  // the grid's own scroll, asked for when it was shown
    QCOMPARE(contentY("weekGrid"), 0.0);

    auto* flick = s.item("weekGrid")->property("contentItem").value<QQuickItem*>();
    QVERIFY(flick);
    flick->setProperty("contentY", 300.0);
    s.view->stepFocus(1);
    QTRY_VERIFY(s.item("eventBlock:Late next"));
    QTRY_COMPARE(contentY("weekGrid"), 0.0);

    s.view->goToDay(QStringLiteral("2026-03-18"));
    QTRY_VERIFY(s.item("dayGrid"));
    QTRY_VERIFY(s.item("eventBlock:Late next"));
    QCoreApplication::processEvents();
    QCOMPARE(contentY("dayGrid"), 0.0);
  }

  // An all-day event is on its own day in every zone: a holiday on 12 March, kept (as Graph and
  // Google give it) as midnight UTC of its date and the next, fills that day's month cell, week
  // chip and day row in zones ahead of UTC and behind it, and no day beside it.
  void anAllDayEventIsOnItsOwnDayInEveryZone() {
    for (const char* zoneId : {"Pacific/Auckland", "America/New_York", "Pacific/Kiritimati", "Pacific/Honolulu"}) {
      World w{QTimeZone(zoneId)};
      QVERIFY(startModel(w.model));
      const auto holiday = allDayEvent(w.me, "Holiday", QDate(2026, 3, 12), QDate(2026, 3, 13));
      w.commit({holiday,
                CalendarEvent(std::nullopt, w.me.id, "cal-1", "Standup", "Standup", at("2026-03-12T09:00", w.zone),
                              at("2026-03-12T09:15", w.zone))});
      Screen s(w);
      QVERIFY(s.view);
      const auto row = [&](CalendarRowsModel* rows, const QString& isoDate) {
        for (int i = 0; i < rows->rowCount(); ++i)
          if (rows->get(i).value("isoDate").toString() == isoDate) return rows->get(i);
        return QVariantMap();
      };
      const auto titles = [](const QVariantList& looks) {
        QStringList out;
        for (const auto& look : looks) out << look.toMap().value("title").toString();
        return out;
      };
      QTRY_COMPARE(titles(row(s.view->monthCells(), "2026-03-12").value("events").toList()),
                   QStringList({"Holiday", "Standup"}));
      for (const char* beside : {"2026-03-11", "2026-03-13"})
        QVERIFY2(row(s.view->monthCells(), beside).value("events").toList().isEmpty(), zoneId);

      s.view->setScope(QStringLiteral("week"));
      QTRY_VERIFY(s.item("weekGrid"));
      QTRY_COMPARE(titles(row(s.view->dayColumns(), "2026-03-12").value("allDay").toList()), QStringList({"Holiday"}));
      for (const char* beside : {"2026-03-11", "2026-03-13"})
        QVERIFY2(row(s.view->dayColumns(), beside).value("allDay").toList().isEmpty(), zoneId);
      QTRY_COMPARE(s.items("allDayChip:Holiday").size(), 1);

      for (const auto& [day, chips] : std::vector<std::pair<QString, int>>{{"2026-03-11", 0}, {"2026-03-12", 1}, {"2026-03-13", 0}}) {
        s.view->goToDay(day);
        QTRY_VERIFY(s.item("dayGrid"));
        QTRY_COMPARE(s.view->dayColumns()->get(0).value("isoDate").toString(), day);
        QVERIFY2(s.view->dayColumns()->get(0).value("allDay").toList().size() == chips, qPrintable(day + " " + zoneId));
      }

      // A request to show it opens its own day.
      s.view->setScope(QStringLiteral("month"));
      QTRY_VERIFY(s.item("monthGrid"));
      w.model.requests()->setCalendarDeepLinkEvent(holiday);
      QTRY_VERIFY(s.item("dayGrid"));
      QTRY_COMPARE(s.item("navigationTitle")->property("text").toString(), QStringLiteral("Thursday, March 12, 2026"));
      w.model.requests()->setCalendarEventEditor(std::nullopt);
    }
  }

  void theCreateSheetChecksTimesFetchesAvailabilityOnceAndCreates() {
    World w;
    QVERIFY(startModel(w.model));
    w.provider->calendars = {CalendarListEntry{"cal-1", "Work", {}, {}, true, true, CalendarListKind::owned}};
    w.commit({}, {CalendarListEntry{"cal-1", "Work", {}, {}, true, true, CalendarListKind::owned},
                  CalendarListEntry{"cal-3", "Side", {}, {}, true, false, CalendarListKind::owned}});
    Screen s(w);
    QVERIFY(s.view);
    s.view->newEvent(QStringLiteral("2026-03-12"), false);
    auto* form = s.view->createForm();
    QTRY_VERIFY(s.shown("createEventSheet"));
    QCOMPARE(form->start().toString("yyyy-MM-dd HH:mm"), QStringLiteral("2026-03-12 10:00"));
    QCOMPARE(form->accountIdText(), QString::fromStdString(w.me.id.uuidString()));
    QCOMPARE(form->calendars().size(), 2);
    QCOMPARE(form->calendarIdText(), QStringLiteral("cal-1"));

    form->setEnd(form->start());
    form->create();
    QCOMPARE(form->validationError(), QStringLiteral("End time must be after start time."));
    QVERIFY(form->isOpen());
    form->setAllDay(true);
    QVERIFY(form->validationError().isEmpty());
    QCOMPARE(form->end().toString("yyyy-MM-dd HH:mm"), QStringLiteral("2026-03-13 00:00"));
    form->setAllDay(false);
    QCOMPARE(form->end().toString("HH:mm"), QStringLiteral("01:00"));

    // A burst of typing asks once, with the account's own address first.
    w.provider->freeBusy = {FreeBusyResult{"a@example.org", {}, false}};
    QSignalSpy stored(form, &CreateEventForm::freeBusyStored);
    for (const QString& text : QStringList{"a@", "a@example.org", "a@example.org, , b@example.org, nobody, a@example.org "})
      form->setAttendees(text);
    QVERIFY(stored.wait(app_test::kWaitBound));
    QCOMPARE(form->freeBusyRequests(), 1);
    QCOMPARE(form->freeBusyCount(), 3);
    QCOMPARE(form->freeBusyRows().first().toMap().value("you").toBool(), true);
    QTRY_VERIFY(s.item("createFreeBusy")->isVisible());

    // A refusal keeps the sheet open with what was typed and the server's words in it.
    w.provider->failOn("create", 1, std::make_exception_ptr(ProviderError::serverRejected("quota")));
    form->setProperty("title", QStringLiteral("Dentist"));
    form->create();
    QVERIFY(form->saving());
    QTRY_VERIFY(!form->saving());
    QVERIFY(form->isOpen());
    QVERIFY(form->validationError().startsWith(QStringLiteral("Could not save the event: ")));
    QCOMPARE(form->property("title").toString(), QStringLiteral("Dentist"));
    QTRY_VERIFY(s.item("createValidationError") && s.item("createValidationError")->isVisible());
    QCOMPARE(s.view->errorText(), form->validationError());

    form->setProperty("title", QString());
    form->create();
    QTRY_VERIFY(!form->isOpen());
    QCOMPARE(w.provider->count("create"), std::size_t(2));
    QCOMPARE(w.provider->calls().back().detail, std::string("(no title)"));
  }

  // All day, the create sheet's "Ends" field shows and takes the event's last day, ahead of UTC
  // and behind it: it opens on the day itself, and the days picked are the days created.
  void theCreateSheetEndsAnAllDayEventOnItsLastDay() {
    struct Case {
      const char* title;
      QDate first, last;
    };
    const std::vector<Case> cases{{"One day", QDate(2026, 3, 12), QDate(2026, 3, 12)},
                                  {"Three days", QDate(2026, 3, 12), QDate(2026, 3, 14)},
                                  {"Across a month end", QDate(2026, 3, 30), QDate(2026, 4, 2)},
                                  // both zones' clock changes: 8 March in New York, 5 April in Auckland
                                  {"Across a clock change", QDate(2026, 3, 7), QDate(2026, 4, 5)}};
    for (const char* zoneId : {"Pacific/Auckland", "America/New_York"}) {
      const QTimeZone zone(zoneId);
      World w(zone);
      QVERIFY(startModel(w.model));
      w.provider->calendars = {CalendarListEntry{"cal-1", "Work", {}, {}, true, true, CalendarListKind::owned}};
      w.commit({}, w.provider->calendars);
      Screen s(w);
      QVERIFY(s.view);
      auto* form = s.view->createForm();
      for (const auto& c : cases) {
        const QByteArray where = QByteArray(zoneId) + ", " + c.title;
        s.view->newEvent(c.first.toString(Qt::ISODate), true);
        QVERIFY2(form->isOpen(), where);
        QVERIFY2(form->endShown() == c.first.startOfDay(zone), where);
        QVERIFY2(form->end() == c.first.addDays(1).startOfDay(zone), where);
        form->setEndShown(c.last.startOfDay(zone));
        QVERIFY2(form->property("endShown").toDateTime() == c.last.startOfDay(zone), where);
        form->setProperty("title", QString::fromUtf8(c.title));
        form->create();
        QTRY_VERIFY2(!form->isOpen(), where);
        const auto& events = w.calendar->calendarEventsByAccount().at(w.me.id);
        const auto made = std::find_if(events.begin(), events.end(), [&](const CalendarEvent& e) { return e.title == c.title; });
        QVERIFY2(made != events.end() && made->allDay, where);
        QVERIFY2(made->start == allDayInstant(c.first) && made->end == allDayInstant(c.last.addDays(1)), where);
      }
    }
  }

  void theCalendarListsShowHideRemoveAndAdd() {
    World w;
    QVERIFY(startModel(w.model));
    w.commit({plain(w.me, "Work item", "2026-03-10T09:00", "2026-03-10T10:00"),
              plain(w.me, "Team item", "2026-03-10T11:00", "2026-03-10T12:00", "cal-2")});
    Screen s(w);
    QVERIFY(s.view);
    auto* lists = s.lists;
    QTRY_COMPARE(lists->menuTitle(), QStringLiteral("All calendars"));
    const auto sections = lists->sections();
    QCOMPARE(sections.size(), 1);  // the other account has no calendars
    const auto groups = sections.first().toMap().value("groups").toList();
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups[0].toMap().value("title").toString(), QStringLiteral("My calendars"));
    const auto team = groups[1].toMap().value("rows").toList().first().toMap();
    QCOMPARE(team.value("label").toString(), QStringLiteral("Team \u2014 Pat"));
    QVERIFY(team.value("viewOnly").toBool());
    QVERIFY(team.value("removable").toBool());
    QVERIFY(!groups[0].toMap().value("rows").toList().first().toMap().value("removable").toBool());  // primary

    const QString me = QString::fromStdString(w.me.id.uuidString());
    // Showing and hiding calendars leaves the account filter alone: under all accounts the
    // calendar's account stays the one chosen.
    w.model.accounts()->setCalendarSelectedAccountId(w.other.id);
    int filterChanges = 0;
    QObject::connect(w.model.accounts(), &AccountState::calendarFilterChanged, lists, [&] { ++filterChanges; });
    lists->setCalendarVisible(me, "cal-2", false);
    QCOMPARE(lists->menuTitle(), QStringLiteral("1 calendars"));
    QCOMPARE(w.model.accounts()->calendarSelectedAccountId(), std::optional<AccountID>(w.other.id));
    QCOMPARE(filterChanges, 0);
    QTRY_COMPARE(s.view->monthCells()->get(15).value("events").toList().size(), 1);
    lists->hideAll();
    QCOMPARE(lists->menuTitle(), QStringLiteral("No calendars"));
    lists->showAll();
    QTRY_COMPARE(s.view->monthCells()->get(15).value("events").toList().size(), 2);

    // Removal asks first; the model's refusal reaches the error alert.
    lists->requestRemoval(me, "cal-2");
    QVERIFY(lists->removalPending());
    QCOMPARE(lists->removalMessage(), QStringLiteral("\u201cTeam \u2014 Pat\u201d will be unsubscribed on the provider and removed "
                                                     "from Tovrin Mail for Account 1."));
    QSignalSpy finished(lists, &CalendarListsPanel::operationFinished);
    lists->confirmRemoval();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(w.provider->count("unsubscribe"), std::size_t(1));
    QTRY_COMPARE(s.view->monthCells()->get(15).value("events").toList().size(), 1);
    QVERIFY(lists->removalError().isEmpty());
    lists->requestRemoval(me, "cal-1");
    lists->confirmRemoval();
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(lists->removalError(), QStringLiteral("That calendar cannot be removed from this account."));

    // The filter: one account becomes the calendar's account and is saved.
    const QString other = QString::fromStdString(w.other.id.uuidString());
    lists->setFilter({other});
    QCOMPARE(w.model.accounts()->calendarSelectedAccountId(), std::optional<AccountID>(w.other.id));
    QTRY_COMPARE(s.view->monthCells()->get(15).value("events").toList().size(), 0);
    QVERIFY(lists->empty());
    QCOMPARE(lists->sections().size(), 0);  // only the empty text

    // The add sheet preselects the filtered account; blank addresses cannot be sent; a failure
    // stays on the sheet with the model's text.
    lists->openAddSheet();
    QCOMPARE(lists->addAccountId(), other);
    lists->setAddAddress(QStringLiteral("   "));
    QVERIFY(!lists->canAdd());
    lists->setAddAddress(QStringLiteral(" pat@example.org"));
    QVERIFY(lists->canAdd());
    lists->add();
    QTRY_COMPARE(finished.count(), 3);
    QCOMPARE(lists->addError(), QStringLiteral("Calendar is not available for this account"));
    QVERIFY(lists->addOpen());
    lists->chooseAddAccount(me);
    lists->add();
    QVERIFY(lists->addError().isEmpty() || finished.count() == 4);
    QTRY_COMPARE(finished.count(), 4);
    QCOMPARE(lists->addError(), QStringLiteral("Subscribe to shared calendar is not supported for this provider"));
    lists->setFilter({});
    QCOMPARE(w.model.accounts()->calendarSelectedAccountId(), std::optional<AccountID>(w.me.id));

    // Another writer of the filter (the calendar dropping an account that went) is followed as
    // the menu is: narrowed to one account, that account becomes the calendar's and is saved.
    lists->setFilter({me, other});
    w.model.accounts()->setCalendarSelectedAccountId(w.me.id);
    w.model.accounts()->setCalendarFilterAccountIds({w.other.id});
    QCOMPARE(w.model.accounts()->calendarSelectedAccountId(), std::optional<AccountID>(w.other.id));
    QCOMPARE(w.model.preferences().value(QStringLiteral("TovrinMail.calendarFilterAccountIds")).toStringList(),
             QStringList{QString::fromStdString(w.other.id.uuidString())});
    w.model.accounts()->setCalendarFilterAccountIds({});
    QCOMPARE(w.model.accounts()->calendarSelectedAccountId(), std::optional<AccountID>(w.me.id));
    QVERIFY(!w.model.preferences().contains(QStringLiteral("TovrinMail.calendarFilterAccountIds")));
  }

  // A request to show an event, pending when the section appears or raised while it is shown:
  // the day scope on the event's day, the editor on the event, the request cleared.
  void aDeepLinkShowsTheEventsDayWithTheEditorOpen() {
    World w;
    QVERIFY(startModel(w.model));
    const auto ahead = plain(w.me, "Offsite", "2026-05-20T14:00", "2026-05-20T15:00");
    const auto later = plain(w.me, "Review", "2026-06-02T09:30", "2026-06-02T10:00");
    w.commit({ahead, later});
    Screen s(w);
    QVERIFY(s.view);
    // Pending when the section comes on screen: taken up at once.
    w.model.requests()->setCalendarDeepLinkEvent(ahead);
    s.view->appeared();
    QVERIFY(!w.model.requests()->calendarDeepLinkEvent());
    QCOMPARE(s.view->scope(), QStringLiteral("day"));
    QTRY_VERIFY(s.item("dayGrid"));
    QTRY_COMPARE(s.item("navigationTitle")->property("text").toString(), QStringLiteral("Wednesday, May 20, 2026"));
    QVERIFY(w.model.requests()->calendarEventEditor());
    QCOMPARE(w.model.requests()->calendarEventEditor()->event, ahead);
    QTRY_VERIFY(s.item("eventBlock:Offsite"));

    w.model.requests()->setCalendarEventEditor(std::nullopt);
    s.view->setScope(QStringLiteral("month"));
    QTRY_VERIFY(s.item("monthGrid"));
    w.model.requests()->setCalendarDeepLinkEvent(later);
    // Acted on in the next turn of the event loop, not inside the change.
    QVERIFY(w.model.requests()->calendarDeepLinkEvent());
    QTRY_VERIFY(!w.model.requests()->calendarDeepLinkEvent());
    QCOMPARE(s.view->scope(), QStringLiteral("day"));
    QTRY_COMPARE(s.item("navigationTitle")->property("text").toString(), QStringLiteral("Tuesday, June 2, 2026"));
    QCOMPARE(w.model.requests()->calendarEventEditor()->event, later);
    // Clearing the request does nothing more.
    w.model.requests()->setCalendarEventEditor(std::nullopt);
    w.model.requests()->setCalendarDeepLinkEvent(std::nullopt);
    s.settle();
    QVERIFY(!w.model.requests()->calendarEventEditor());

    // The day scope's own menu makes a timed event on the shown day.
    QObject* menu = nullptr;
    for (auto* i : s.all())
      if ((menu = i->findChild<QObject*>(QStringLiteral("dayScopeMenu"), Qt::FindDirectChildrenOnly))) break;
    QVERIFY(menu);
    QQuickItem* newEvent = nullptr;
    QVERIFY(QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, newEvent), Q_ARG(int, 0)));
    QVERIFY(newEvent);
    QCOMPARE(newEvent->property("text").toString(), QStringLiteral("New Event\u2026"));
    QMetaObject::invokeMethod(newEvent, "triggered");
    QVERIFY(s.view->createForm()->isOpen());
    QVERIFY(!s.view->createForm()->allDay());
    QCOMPARE(s.view->createForm()->start().toTimeZone(kZone).toString(Qt::ISODate).left(16), QStringLiteral("2026-06-02T10:00"));
  }

  // Without an account the calendar says where to add one, with no button beside the line.
  void withoutAnAccountTheCalendarSaysWhereToAddOne() {
    Profile profile{std::vector<Account>{}};
    AppModel model{profile.options()};
    CalendarModelHooks hooks;
    hooks.calendarProvider = [](const AccountID&) -> std::shared_ptr<CalendarProvider> { return nullptr; };
    hooks.timeZone = [] { return kZone; };
    hooks.now = [] { return at("2026-03-11T09:00:00", kZone); };
    CalendarModel calendar(model, hooks);
    CalendarView::setDefaultCalendar(&calendar);
    const auto unset = qScopeGuard([] { CalendarView::setDefaultCalendar(nullptr); });
    QVERIFY(startModel(model));
    Screen s(model);
    QVERIFY(s.view);
    QQuickItem* empty = nullptr;
    QTRY_VERIFY((empty = s.item(QStringLiteral("calendarNoAccount"))) && empty->isVisible());
    QList<QQuickItem*> inside;
    Screen::collect(empty, inside);
    QStringList texts;
    for (auto* i : inside) {
      QVERIFY2(!i->inherits("QQuickAbstractButton"), qPrintable(i->objectName()));
      if (i->inherits("QQuickText")) texts << i->property("text").toString();
    }
    QCOMPARE(texts, QStringList({"No account", "Add an account under Settings."}));
    s.shot(QStringLiteral("no-account"));
  }

  // An IMAP-only profile is told what its account holds and where to add one with a calendar
  // before any form opens: New Event is off everywhere and a menu request opens nothing. Another
  // screen's error stays off this one.
  void anImapOnlyProfileIsToldWhyBeforeAnyForm() {
    ImapOnly w;
    QVERIFY(startModel(w.model));
    Screen s(w.model);
    QVERIFY(s.view);
    const QString reason = QStringLiteral(
        "New events need an account with a calendar (Microsoft 365, Google or Exchange). IMAP accounts hold mail "
        "only. Add one under Settings \u2192 Accounts.");
    QVERIFY(!s.view->canCreateEvents());
    QCOMPARE(s.view->newEventUnavailableReason(), reason);
    QTRY_VERIFY(s.item("calendarNewEventUnavailable") && s.item("calendarNewEventUnavailable")->isVisible());
    QCOMPARE(s.item("calendarNewEventUnavailable")->property("text").toString(), reason);
    QVERIFY(!s.window->findChild<QObject*>(QStringLiteral("addNewEvent"))->property("enabled").toBool());
    QVERIFY(s.window->findChild<QObject*>(QStringLiteral("addNewMeeting"))->property("enabled").toBool());
    s.view->newEvent(QStringLiteral("2026-03-12"), false);
    w.model.commands()->setCalendarQuickNewEventRequested(true);
    QVERIFY(!s.view->createForm()->isOpen());

    w.model.logging()->setLastErrorMessage(QStringLiteral("Reminders sync failed: x"), ErrorOrigin::reminders);
    QVERIFY(s.view->errorText().isEmpty());
    w.model.logging()->setLastErrorMessage(QStringLiteral("Could not save"), ErrorOrigin::calendar);
    QCOMPARE(s.view->errorText(), QStringLiteral("Could not save"));
    s.view->dismissError();
    QVERIFY(s.view->errorText().isEmpty());
  }

  void everyRefreshPressStartsARefresh() {
    World w;
    QVERIFY(startModel(w.model));
    Screen s(w);
    QVERIFY(s.view);
    // Coming on screen refreshed once; the button stays enabled and each press starts another.
    QCOMPARE(w.syncs, 1);
    QVERIFY(s.view->refreshing());
    QVERIFY(s.item("calendarRefreshButton")->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(s.item("calendarRefreshButton"), "clicked"));
    s.view->refresh();
    QCOMPARE(w.syncs, 3);
    w.finishSync();
    QTRY_VERIFY(!s.view->refreshing());
    s.view->refresh();
    QCOMPARE(w.syncs, 4);
    w.finishSync();
    QTRY_VERIFY(!s.view->refreshing());
    // Add and Refresh carry their symbols.
    QCOMPARE(QQmlProperty::read(s.item("calendarAddButton"), "icon.name").toString(), QStringLiteral("list-add"));
    QCOMPARE(QQmlProperty::read(s.item("calendarRefreshButton"), "icon.name").toString(), QStringLiteral("view-refresh"));

    // The menus' new-event request opens the sheet and is lowered.
    w.model.commands()->setCalendarQuickNewEventRequested(true);
    QVERIFY(!w.model.commands()->calendarQuickNewEventRequested());
    QVERIFY(s.view->createForm()->isOpen());

    // A view handed its model after it came on screen refreshes when the model arrives.
    CalendarView::setDefaultCalendar(nullptr);
    CalendarView late;
    late.appeared();
    const int before = w.syncs;
    late.setCalendar(w.calendar.get());
    QCOMPARE(w.syncs, before + 1);
    QVERIFY(late.refreshing());
  }
};

QTEST_MAIN(CalendarViewsTest)
#include "calendar_views_test.moc"
