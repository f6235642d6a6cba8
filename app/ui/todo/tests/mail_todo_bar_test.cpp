// The to-do bar offscreen over real calendar and reminder models on a temporary store: the day's
// meetings in lanes on the hour strip and the all-day chips, day steps, the open tasks in order
// with Done going to the task server, the second click asking for the editor, the grips' sizes
// kept in the settings, the look of the viewer's response, the new-event sheet, and the empty
// states; the main window's event editor made with the first editor draft, and its icons in the
// dark and light themes. A drawn band is checked for its blocks.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimeZone>
#include <QtQml/QQmlExtensionPlugin>

#include <cmath>
#include <functional>
#include <map>
#include <string_view>

#include "calendar_test_support.hpp"
#include "contrast.hpp"
#include "view_test_support.hpp"
#include "tovrin_app_calendar/reminder_model.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/appearance.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_shell/main_window_compile.hpp"
#include "tovrin_app_shell/window_manager.hpp"
#include "tovrin_app_ui_compose/compose_host.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"
#include "tovrin_app_ui_reader/message_reader.hpp"
#include "tovrin_app_mail/mail_follow_ups.hpp"
#include "tovrin_app_ui_reminders/follow_up_overlay.hpp"
#include "tovrin_app_ui_reminders/reminders_screen.hpp"
#include "tovrin_app_ui_todo/mail_todo_bar.hpp"
#include "wait_bound.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_CalendarPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_TodoPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_MailPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_RemindersPlugin)
// The main window's mail section loads the reader and the inline composer by path.
Q_IMPORT_QML_PLUGIN(TovrinMail_ReaderPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_ComposePlugin)

using namespace calendar_test;

namespace {

// Every test runs on the application's clock pinned to noon of a plain working day, so the
// morning's meetings lie inside the strip's hours whatever the time of day outside.
const QDate kToday(2026, 6, 17);
constexpr const char* kZone = "Europe/Berlin";

Instant todayAt(int hour, int minute = 0, int second = 0) {
  return AppClock::fromDateTime(QDateTime(AppClock::today(), QTime(hour, minute, second)));
}
QString hm(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }
QString hm(Instant t) { return hm(QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count())); }

struct World : view_test::QmlWindow {
  Account work = makeAccount(1, ProviderType::microsoftGraph, "work@example.test");
  Profile profile;
  AppModel model;
  std::shared_ptr<ScriptedTasks> tasks = std::make_shared<ScriptedTasks>();
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  std::unique_ptr<CalendarModel> calendar;
  std::unique_ptr<ReminderModel> reminders;
  MailTodoBar* bar = nullptr;
  // The calendar sync each refresh starts (nothing: none to run).
  std::function<QFuture<void>()> calendarSync;

  // `seed` adds folders and messages to the store before the model starts.
  explicit World(bool withAccount = true, const std::function<void(MailStore&)>& seed = {})
      : profile(withAccount ? std::vector<Account>{work} : std::vector<Account>{}, seed), model(profile.options()) {
    CalendarModelHooks calendarHooks;
    calendarHooks.calendarProvider = [this](const AccountID& id) -> std::shared_ptr<CalendarProvider> {
      return id == work.id ? provider : nullptr;
    };
    calendarHooks.syncAllAccounts = [this] { return calendarSync ? calendarSync() : futures::readyVoid(); };
    calendar = std::make_unique<CalendarModel>(model, calendarHooks);
    ReminderModelHooks hooks;
    hooks.taskProvider = [this](const AccountID& id) -> std::shared_ptr<TaskProvider> {
      return id == work.id ? tasks : nullptr;
    };
    hooks.anyTaskProvider = [] { return true; };
    reminders = std::make_unique<ReminderModel>(model, hooks);
    if (!startModel(model)) qFatal("the model did not start");
  }
  ~World() { engine.reset(); }

  // The band starts closed; the tests that work inside it open it first.
  void show() {
    AppContext::setModel(&model);
    MailTodoBar::setModels(calendar.get(), reminders.get());
    if (!load(R"(
      import QtQuick
      import QtQuick.Controls
      import TovrinMail.Todo
      ApplicationWindow {
          width: 900; height: 400; visible: true
          property alias todo: view
          MailTodoBarView { id: view; width: parent.width }
      })"))
      qFatal("the bar did not load");
    bar = qobject_cast<MailTodoBar*>(window->property("todo").value<QObject*>()->property("bar").value<QObject*>());
  }
  QStringList taskTitles() {
    QStringList out;
    for (const auto& t : bar->tasks()) out << t.toMap().value("title").toString();
    return out;
  }
  QStringList blocks() {
    QStringList out;
    for (const auto& b : bar->timedBlocks()) {
      const auto m = b.toMap();
      out << m.value("title").toString() + " " + m.value("lane").toString() + "/" + m.value("totalLanes").toString();
    }
    return out;
  }
  CalendarEvent event(const std::string& id, Instant from, Instant to, bool allDay = false) {
    CalendarEvent e(std::nullopt, work.id, "cal", id, id, from, to);
    e.allDay = allDay;
    if (allDay) {  // the local days given, kept as their dates
      e.start = allDayInstantFromLocal(from, QTimeZone(kZone));
      e.end = allDayInstantFromLocal(to, QTimeZone(kZone));
    }
    return e;
  }
};

// The main window as tovrin-mail makes it over the world's (started) models, its files compiled
// first. The windows and the engine go before what they point at, also when a check fails.
struct MainWindow {
  World& w;
  std::unique_ptr<WindowManager> windows;
  std::unique_ptr<ComposeHost> composers;
  CompiledFiles compiled;

  explicit MainWindow(World& world) : w(world) {
    AppContext::setModel(&w.model);
    AppContext::setCalendar(w.calendar.get());
    MailTodoBar::setModels(w.calendar.get(), w.reminders.get());
    RemindersScreen::setReminderModel(w.reminders.get());
    w.engine = std::make_unique<QQmlApplicationEngine>();
    windows = std::make_unique<WindowManager>(*w.engine);
    AppContext::setWindowManager(windows.get());
    // The inline composer's host, with no composer open.
    composers = std::make_unique<ComposeHost>(w.model, windows.get(), ComposeHost::Services{});
    ComposeHost::setInstance(composers.get());
    w.engine->addImportPath(QStringLiteral("qrc:/"));
    const QUrl mainUrl(QStringLiteral("qrc:/TovrinMail/Shell/Main.qml"));
    compiled = compileWhileStartUpAnswers(*w.engine, mainUrl, mainWindowFilesLoadedByPath());
    w.engine->load(mainUrl);
    if (!w.engine->rootObjects().isEmpty()) w.window = qobject_cast<QQuickWindow*>(w.engine->rootObjects().constFirst());
  }
  ~MainWindow() {
    AppContext::setWindowManager(nullptr);
    AppContext::setCalendar(nullptr);
    windows.reset();
    compiled = {};
    w.engine.reset();
    ComposeHost::setInstance(nullptr);
    composers.reset();
  }
};

}  // namespace

class MailTodoBarTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;

 private slots:
  void initTestCase() {
    // The appearance and reminder settings live in the shared settings file: a throw-away one here.
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
  }
  void init() {
    clock_.emplace(kToday, QTime(12, 0), kZone);
    // A view file missing from the program's resources is a failure, not a warning.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^qrc:/.*: No such file or directory$")));
    QTest::failOnWarning(QRegularExpression(QStringLiteral("TypeError: Cannot read property")));
    startCountingGuiThreadCoreCalls();
  }
  void cleanup() {
    clock_.reset();
    QCOMPARE(stopCountingGuiThreadCoreCalls(), 0);
  }

  void theDayShowsItsMeetingsInLanesAndStepsBetweenDays() {
    World w;
    w.model.accounts()->setSelectedAccountId(w.work.id);
    w.show();
    w.calendar->commitCalendarEvents(
        w.work.id, {w.event("Standup", todayAt(9), todayAt(10)), w.event("Review", todayAt(9), todayAt(11)),
                    w.event("Lunch", todayAt(12), todayAt(13)), w.event("Holiday", todayAt(0), todayAt(0) + std::chrono::hours(24), true),
                    w.event("Tomorrow", todayAt(9) + std::chrono::hours(24), todayAt(10) + std::chrono::hours(24))});
    QTRY_COMPARE_WITH_TIMEOUT(w.blocks(), (QStringList{"Standup 0/2", "Review 1/2", "Lunch 0/1"}), app_test::kWaitBound);
    QCOMPARE(w.bar->allDayEvents().size(), 1);
    QTRY_VERIFY(w.item("todoBlock:Review"));
    QVERIFY(w.item("todoChip:Holiday"));
    QVERIFY(!w.item("todoNoTimedEvents"));
    // The blocks of one cluster share the track: the second lane sits below the first.
    QVERIFY(w.item("todoBlock:Review")->y() > w.item("todoBlock:Standup")->y());

    // A block opens the event editor on its event; the menu's meeting starts at 10:00 of the day.
    QVERIFY(!w.model.requests()->calendarEventEditor());
    QString reviewKey;
    for (const auto& b : w.bar->timedBlocks())
      if (b.toMap().value("title") == "Review") reviewKey = b.toMap().value("key").toString();
    w.bar->openEvent(reviewKey);
    QVERIFY(w.model.requests()->calendarEventEditor());
    QCOMPARE(w.model.requests()->calendarEventEditor()->event.title, std::string("Review"));
    QSignalSpy meeting(w.model.commands(), &CommandRequests::meetingInviteComposeRequested);
    w.bar->newMeeting();
    QCOMPARE(meeting.count(), 1);
    QCOMPARE(meeting.front().front().toDateTime(), QDateTime(AppClock::today(), QTime(10, 0)));
    QCOMPARE(meeting.front().back().toString(), QString::fromStdString(w.work.id.uuidString()));

    const QString today = w.bar->peekDayTitle();
    w.bar->stepDays(1);
    QTRY_COMPARE(w.blocks(), QStringList{"Tomorrow 0/1"});
    QVERIFY(w.bar->peekDayTitle() != today);
    QCOMPARE(w.bar->nowFractionValue(), -1.0);  // no marker on another day
    QCOMPARE(w.bar->hourLabels().size(), 24);
    w.bar->stepDays(1);
    QTRY_VERIFY(w.item("todoNoTimedEvents"));
    w.bar->goToToday();
    QTRY_COMPARE(w.blocks().size(), 3);
    QCOMPARE(w.bar->peekDayTitle(), today);

    const QImage image = w.window->grabWindow();
    const QString folder = qEnvironmentVariable("TOVRIN_SCREENSHOT_DIR");
    if (!folder.isEmpty()) image.save(folder + "/todo-bar.png");
    QQuickItem* lunch = w.item("todoBlock:Lunch");
    QVERIFY(lunch);
    const QPointF centre = lunch->mapToScene(QPointF(lunch->width() / 2, 2)) * w.window->devicePixelRatio();
    QVERIFY(image.pixelColor(centre.toPoint()) != image.pixelColor(QPoint(1, image.height() - 1)));
  }

  // The strip scrolls now back to its middle at each tick, on another day and when the number
  // of the day's events changes; a scroll of the user's stays until then.
  void theTimelineKeepsNowInTheMiddle() {
    World w;
    w.show();
    w.bar->setNow(todayAt(9));
    w.calendar->commitCalendarEvents(w.work.id, {w.event("One", todayAt(8), todayAt(9))});
    QTRY_VERIFY_WITH_TIMEOUT(w.item("todoBlock:One"), app_test::kWaitBound);
    QQuickItem* strip = w.item("todoTimeline");
    QVERIFY(strip);
    const auto centred = [&] {
      const double width = strip->width(), content = strip->property("contentWidth").toDouble();
      const double grid = strip->property("gridWidth").toDouble();
      const double x = std::max(0.0, std::min(content - width, grid * w.bar->nowFractionValue() - width / 2));
      return std::abs(strip->property("contentX").toDouble() - x) <= 0.5;  // on whole pixels
    };
    QTRY_VERIFY(centred());
    const std::vector<std::pair<const char*, std::function<void()>>> triggers{
        {"tick", [&] { w.bar->setNow(todayAt(15)); }},
        {"another event",
         [&] {
           w.calendar->commitCalendarEvents(w.work.id, {w.event("One", todayAt(8), todayAt(9)),
                                                        w.event("Two", todayAt(16), todayAt(17))});
         }},
        {"back to today", [&] {
           w.bar->stepDays(1);
           QTRY_VERIFY(w.item("todoNoTimedEvents"));
           strip->setProperty("contentX", 0.0);
           w.bar->goToToday();
         }},
    };
    for (const auto& [name, trigger] : triggers) {
      strip->setProperty("contentX", 0.0);  // the user scrolled to the morning
      QVERIFY2(!centred(), name);
      trigger();
      QTRY_VERIFY2(centred(), name);
    }
  }

  // A tick tells the views only what it moved: the marker within the strip's hours, the hours
  // (and so the blocks) when the strip's first or last hour turns over, nothing on another day.
  // A move of less than a pixel leaves the drawn marker and the scroll where they are.
  void aTickTellsTheViewsOnlyWhatItMoved() {
    World w;
    w.show();
    w.calendar->commitCalendarEvents(w.work.id, {w.event("One", todayAt(8), todayAt(9))});
    QTRY_VERIFY_WITH_TIMEOUT(w.item("todoBlock:One") && !w.bar->peekPending(), app_test::kWaitBound);
    struct Case {
      const char* name;
      int days;  // the strip stepped this many days from today first
      Instant from, to;
      bool hours, marker;
    };
    const std::vector<Case> cases{
        {"the same time again", 0, todayAt(10), todayAt(10), false, false},
        {"within the hour, morning", 0, todayAt(9, 10), todayAt(9, 10, 30), false, true},
        {"the last hour turns over", 0, todayAt(9), todayAt(9, 0, 30), true, true},
        {"within the hour, afternoon", 0, todayAt(14, 30), todayAt(14, 30, 30), false, true},
        {"the first hour turns over", 0, todayAt(14, 59, 50), todayAt(15, 0, 20), true, true},
        {"another day", 1, todayAt(14, 59, 50), todayAt(15, 0, 20), false, false},
    };
    for (const auto& c : cases) {
      w.bar->goToToday();
      if (c.days) w.bar->stepDays(c.days);
      w.bar->setNow(c.from);
      QTRY_VERIFY2(!w.bar->peekPending(), c.name);
      const QStringList hours = w.bar->hourLabels();
      QSignalSpy peek(w.bar, &MailTodoBar::peekChanged), now(w.bar, &MailTodoBar::nowChanged),
          recentre(w.bar, &MailTodoBar::timelineRecentreWanted);
      w.bar->setNow(c.to);
      QVERIFY2((peek.count() > 0) == c.hours, c.name);
      QVERIFY2((now.count() > 0) == c.marker, c.name);
      QVERIFY2(recentre.count() == 1, c.name);  // a scroll of the user's still goes back at every tick
      QVERIFY2((w.bar->hourLabels() != hours) == c.hours, c.name);
    }

    // 22 columns of the narrowest, 44 points, from 02:00: 20 seconds move now a quarter of a point,
    // 90 seconds 1.1 points.
    w.bar->goToToday();
    w.bar->setNow(todayAt(14, 30));
    QTRY_VERIFY(!w.bar->peekPending());
    QQuickItem* marker = w.item("todoNowMarker");
    QQuickItem* strip = w.item("todoTimeline");
    QVERIFY(marker && strip);
    QCOMPARE(strip->property("hourWidth").toDouble(), 44.0);
    const double x = marker->x(), scroll = strip->property("contentX").toDouble();
    w.bar->setNow(todayAt(14, 30, 20));
    QCOMPARE(marker->x(), x);
    QCOMPARE(strip->property("contentX").toDouble(), scroll);
    w.bar->setNow(todayAt(14, 31, 30));
    QCOMPARE(marker->x(), x + 1);
    QCOMPARE(strip->property("contentX").toDouble(), scroll + 1);
  }

  // After noon the strip starts at a half hour; blocks and the now marker still meet the hour
  // lines drawn under their labels, and the labels carry no seconds.
  void blocksAndTheNowMarkerMeetTheHourLines() {
    World w;
    w.show();
    w.bar->setNow(todayAt(14, 30));
    w.calendar->commitCalendarEvents(w.work.id, {w.event("Three", todayAt(15), todayAt(16))});
    QTRY_VERIFY_WITH_TIMEOUT(w.item("todoBlock:Three"), app_test::kWaitBound);
    QCOMPARE(w.bar->hourLabels().size(), 22);  // 02:00 to 23:00
    for (const auto& label : w.bar->hourLabels()) QVERIFY2(!label.contains(":00:00"), qPrintable(label));
    const auto sceneX = [](QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).x(); };
    QQuickItem* block = w.item("todoBlock:Three");
    QQuickItem* three = w.item("todoHour:13");
    QQuickItem* two = w.item("todoHour:12");
    QQuickItem* now = w.item("todoNowMarker");
    QVERIFY(three && two && now);
    QTRY_VERIFY(std::abs(sceneX(block) - sceneX(three)) < 0.5);
    QVERIFY(std::abs(block->width() - three->width()) < 0.5);
    // The marker's 2-point line is centred half-way through the 14:00 column.
    QVERIFY(std::abs(sceneX(now) + 1 - (sceneX(two) + two->width() / 2)) <= 0.5);
  }

  // The main window's mail section as the user meets it: a due task's reminder strip across the
  // top, the to-do bar with the day's meetings over the message list and the reading pane
  // (saved for a person to look at when TOVRIN_SCREENSHOT_DIR is set).
  void theReadingPaneWithTheBarAndAReminderBanner() {
    World w;
    MainWindow main(w);
    const auto restore = qScopeGuard(
        [] { MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::both); });
    QVERIFY(w.window);
    w.window->resize(1200, 800);
    w.model.accounts()->setSelectedAccountId(w.work.id);
    w.calendar->commitCalendarEvents(w.work.id, {w.event("Standup", todayAt(9), todayAt(10)),
                                                 w.event("Design review", todayAt(11), todayAt(12, 30)),
                                                 w.event("Offsite", todayAt(0), todayAt(0) + std::chrono::hours(24), true)});
    // The strip alone: the centre window would cover the panes.
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::banner);
    ReminderTask due(std::nullopt, w.work.id, "task-1", "L", "Send the quarterly figures");
    due.dueDate = AppClock::now() + std::chrono::minutes(10);
    w.reminders->deliverTaskReminderIfNeeded(due.id, due);

    // The band starts open; its contents are made once the window shows.
    QTRY_VERIFY(w.item("todoStripToggle") && w.item("todoStripToggle")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(w.item("todoBlock:Standup"), app_test::kWaitBound);
    QTRY_VERIFY(w.item("todoChip:Offsite"));
    QTRY_VERIFY(w.item("taskReminderStrip"));
    QVERIFY(w.item("readerPane"));
    QQuickItem* strip = w.item("taskReminderStrip");
    QQuickItem* bar = w.item("todoTimeline");
    QQuickItem* reader = w.item("readerPane");
    // The strip lies above the bar, the bar above the reading pane.
    QVERIFY(strip->mapToScene(QPointF(0, 0)).y() < bar->mapToScene(QPointF(0, 0)).y());
    QVERIFY(bar->mapToScene(QPointF(0, bar->height())).y() <= reader->mapToScene(QPointF(0, 0)).y() + 1);
    const QImage image = view_test::shot(w.window, QStringLiteral("reading-pane-todo-bar"));
    // The strip is drawn in its blue; the meeting block is drawn over the bar's background.
    const QPointF stripAt = strip->mapToScene(QPointF(4, strip->height() / 2)) * w.window->devicePixelRatio();
    const QColor blue = image.pixelColor(stripAt.toPoint());
    QVERIFY2(blue.blue() > blue.red() + 40, qPrintable(blue.name()));
    QQuickItem* block = w.item("todoBlock:Standup");
    const QPointF blockAt = block->mapToScene(QPointF(block->width() / 2, 2)) * w.window->devicePixelRatio();
    QVERIFY(image.pixelColor(blockAt.toPoint()) != image.pixelColor((bar->mapToScene(QPointF(2, bar->height() - 2)) *
                                                                     w.window->devicePixelRatio()).toPoint()));

    // The same queue in the centre window, with a second task: its list and count line.
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::both);
    ReminderTask later(std::nullopt, w.work.id, "task-2", "L", "Book the offsite venue");
    later.dueDate = AppClock::now() + std::chrono::minutes(20);
    w.reminders->deliverTaskReminderIfNeeded(later.id, later);
    QTRY_VERIFY(w.item("taskMultiCard"));
    QStringList card;
    view_test::texts(w.item("taskMultiCard"), card);
    QVERIFY2(card.contains(QStringLiteral("2 queued \u2014 select rows, then snooze or dismiss.")), qPrintable(card.join('|')));
    view_test::shot(w.window, QStringLiteral("reading-pane-reminder-window"));
  }

  // At rest the main window makes none of its reminder views: a task reminder that comes due
  // then shows its strip at once, and its centre window when that shows too; dismissed, both go.
  void aReminderDueAtRestShowsAtOnce() {
    World w;
    MainWindow main(w);
    const auto restore = qScopeGuard(
        [] { MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::both); });
    QVERIFY(w.window);
    QVERIFY(w.model.shell()->isBootstrapped());
    // Made at all, shown or not (the item tree, the window's overlay included).
    QQuickItem* root = w.window->contentItem();
    while (root->parentItem()) root = root->parentItem();
    const std::function<bool(QQuickItem*, const char*)> madeUnder = [&](QQuickItem* item, const char* name) {
      if (item->objectName() == QLatin1String(name)) return true;
      for (QQuickItem* child : item->childItems())
        if (madeUnder(child, name)) return true;
      return false;
    };
    const auto made = [&](const char* name) { return madeUnder(root, name); };
    const char* views[] = {"taskReminderStrip", "meetingReminderStrip", "followUpReminderStrip", "taskReminderCenter",
                           "meetingReminderCenter", "followUpReminderCenter", "reminderEscapeRouter", "reminderEditorHost"};
    for (const char* name : views) QVERIFY2(!made(name), name);
    QVERIFY(w.item("dueReminders"));

    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::banner);
    ReminderTask due(std::nullopt, w.work.id, "task-1", "L", "Send the quarterly figures");
    due.dueDate = AppClock::now() + std::chrono::minutes(10);
    w.reminders->deliverTaskReminderIfNeeded(due.id, due);
    QQuickItem* strip = w.item("taskReminderStrip");
    QVERIFY(strip && strip->isVisible());
    QTRY_VERIFY(w.item("taskReminderTitle"));
    QCOMPARE(w.item("taskReminderTitle")->property("text").toString(), QStringLiteral("Send the quarterly figures"));
    QVERIFY(w.item("reminderEscapeRouter"));
    QVERIFY(!made("taskReminderCenter"));
    // The Calendar section has no banner area: the strip goes there, and is back in Mail.
    w.model.shell()->setSelectedSection(AppSection::calendar);
    QTRY_VERIFY(!made("taskReminderStrip"));
    w.model.shell()->setSelectedSection(AppSection::mail);
    QVERIFY((strip = w.item("taskReminderStrip")) && strip->isVisible());
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::both);
    QQuickItem* centre = w.item("taskReminderCenter");
    QVERIFY(centre && centre->isVisible());
    QVERIFY(w.item("taskSingleCard"));

    QVERIFY(QMetaObject::invokeMethod(strip, "takeEscape"));
    QVERIFY(w.reminders->pendingTaskReminders().empty());
    QTRY_VERIFY(!made("taskReminderStrip") && !made("taskReminderCenter"));
    QVERIFY(!made("reminderEscapeRouter"));
  }

  // A centre window's ticks stay while it is in the main window's layer stack, not only while it
  // is made: A ticked of A and B, A snoozed, B dismissed (nothing due, the window unmade), then A
  // back with a new C: A alone is ticked.
  void aCentreWindowsTicksOutliveAnEmptyQueue() {
    World w;
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::modal);
    const auto restore = qScopeGuard(
        [] { MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::both); });
    MainWindow main(w);
    QVERIFY(w.window);
    QVERIFY(w.model.shell()->isBootstrapped());
    const auto task = [&](const char* id, const char* title, int minutes) {
      ReminderTask t(std::nullopt, w.work.id, id, "L", title);
      t.dueDate = AppClock::now() + std::chrono::minutes(minutes);
      return t;
    };
    const ReminderTask a = task("task-a", "Alpha", 10), b = task("task-b", "Bravo", 20), c = task("task-c", "Charlie", 30);
    w.reminders->deliverTaskReminderIfNeeded(a.id, a);
    w.reminders->deliverTaskReminderIfNeeded(b.id, b);
    QTRY_VERIFY(w.item("taskMultiCard") && w.item("taskMultiCard")->isVisible());
    const auto ticked = [&] {
      QStringList out;
      for (const auto& row : w.item("taskReminderCenter")->property("overlay").value<QObject*>()->property("queue").toList())
        if (row.toMap().value("selected").toBool()) out << row.toMap().value("title").toString();
      return out;
    };
    QTRY_COMPARE(ticked(), (QStringList{"Alpha", "Bravo"}));
    QTRY_VERIFY(w.item("taskQueueRow:Bravo") && w.item("taskQueueRow:Bravo")->height() > 0);
    QVERIFY(w.click("taskQueueRow:Bravo"));
    QTRY_COMPARE(ticked(), QStringList{"Alpha"});
    QVERIFY(w.click("snoozePreset:0"));  // 5 minutes, for the ticked row
    QTRY_VERIFY(w.item("taskSingleCard") && w.item("taskSingleCard")->isVisible());
    QVERIFY(w.click("taskCardDismiss"));
    QVERIFY(w.reminders->pendingTaskReminders().empty());
    QTRY_VERIFY(!w.item("taskReminderCenter"));
    // The snooze ends with another one due.
    w.reminders->deliverTaskReminderIfNeeded(a.id, a);
    w.reminders->deliverTaskReminderIfNeeded(c.id, c);
    QTRY_VERIFY(w.item("taskMultiCard") && w.item("taskMultiCard")->isVisible());
    QTRY_COMPARE(ticked(), QStringList{"Alpha"});
    // Taken out of the layer stack (no centre windows asked for), the window forgets its ticks.
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::banner);
    QTRY_VERIFY(!w.item("taskReminderCenter"));
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::modal);
    QTRY_VERIFY(w.item("taskMultiCard") && w.item("taskMultiCard")->isVisible());
    QTRY_COMPARE(ticked(), (QStringList{"Alpha", "Charlie"}));
  }

  // The main window's watches make a due meeting's strip and a due follow-up's strip, each at
  // once; a snooze from the strip takes the reminder, and the strip with it, away.
  void aStripsSnoozeTakesItsReminderAway() {
    World w;
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::banner);
    const auto restore = qScopeGuard(
        [] { MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::both); });
    std::vector<std::pair<MessageID, std::optional<Instant>>> written;
    MailFollowUpHooks hooks;
    hooks.writeFollowUp = [&written](const MessageID& id, std::optional<Instant> at) {
      written.emplace_back(id, at);
      return QtFuture::makeReadyFuture(true);
    };
    MailFollowUps followUps(hooks);
    MailFollowUpOverlay::setSharedFollowUps(&followUps);
    const auto unshare = qScopeGuard([] { MailFollowUpOverlay::setSharedFollowUps(nullptr); });
    MainWindow main(w);
    QVERIFY(w.window);
    QVERIFY(w.model.shell()->isBootstrapped());
    QVERIFY(!w.item("meetingReminderStrip") && !w.item("followUpReminderStrip"));

    CalendarEvent standup(std::nullopt, w.work.id, "cal", "s", "Standup", AppClock::now() + std::chrono::minutes(10),
                          AppClock::now() + std::chrono::minutes(40));
    w.calendar->presentMeetingReminder(standup, CalendarModel::meetingReminderOccurrenceKey(standup));
    QTRY_VERIFY(w.item("meetingReminderStrip") && w.item("meetingReminderStrip")->isVisible());
    QTRY_VERIFY(w.item("meetingReminderTitle"));
    QCOMPARE(w.item("meetingReminderTitle")->property("text").toString(), QStringLiteral("Standup"));
    QTRY_VERIFY(w.item("meetingStripSnooze:5m") && w.item("meetingStripSnooze:5m")->isVisible());
    view_test::clickSettled(w.window, w.item("meetingStripSnooze:5m"));
    QTRY_VERIFY(w.calendar->pendingMeetingReminders().empty());
    QTRY_VERIFY(!w.item("meetingReminderStrip"));

    Message invoice(w.work.id, "invoice");
    invoice.subject = "Invoice";
    invoice.from = MailAddress{std::string("Ann"), "ann@example.test"};
    invoice.followUpAt = AppClock::now() + std::chrono::minutes(30);
    followUps.presentMailFollowUpReminder(invoice, invoice.id.storageKey() + "|invoice");
    QTRY_VERIFY(w.item("followUpReminderStrip") && w.item("followUpReminderStrip")->isVisible());
    QQuickItem* snooze = nullptr;
    for (const char* label : {"followUpStripSnooze:15m", "followUpStripSnooze:1h"})
      if (!snooze) snooze = w.item(QString::fromLatin1(label));
    QVERIFY(snooze && snooze->isVisible());
    view_test::clickSettled(w.window, snooze);
    QTRY_VERIFY(followUps.pendingMailFollowUps().empty());
    QTRY_VERIFY(!w.item("followUpReminderStrip"));
    QCOMPARE(written.size(), std::size_t(1));
    QCOMPARE(written.front().first, invoice.id);
    QVERIFY(written.front().second && *written.front().second > AppClock::now());
  }

  // A secondary click in the to-do bar's task column opens its menu: "New reminder…" opens the
  // reminder editor over the mail.
  void theTaskColumnsMenuOpensANewReminder() {
    World w;
    MainWindow main(w);
    QVERIFY(w.window);
    w.model.accounts()->setSelectedAccountId(w.work.id);
    QQuickItem* column = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((column = w.item("todoTaskColumn")) && column->isVisible() && column->height() > 0,
                             app_test::kWaitBound);
    QVERIFY(!w.item("reminderTitleField"));
    w.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(w.window, app_test::kWaitBound));
    QTest::mouseClick(w.window, Qt::RightButton, Qt::NoModifier,
                      column->mapToScene(QPointF(column->width() / 2, column->height() * 0.7)).toPoint());
    QObject* menu = nullptr;
    QTRY_VERIFY((menu = w.window->findChild<QObject*>(QStringLiteral("todoColumnMenu"))) && menu->property("opened").toBool());
    QQuickItem* entry = nullptr;
    const auto find = [&] {
      const std::function<QQuickItem*(QQuickItem*)> look = [&](QQuickItem* at) -> QQuickItem* {
        if (at->inherits("QQuickMenuItem") && at->property("text").toString() == QStringLiteral("New reminder\u2026"))
          return at;
        for (QQuickItem* child : at->childItems())
          if (QQuickItem* found = look(child)) return found;
        return nullptr;
      };
      QQuickItem* items = menu->property("contentItem").value<QQuickItem*>();
      return items ? look(items) : nullptr;
    };
    QTRY_VERIFY((entry = find()) && entry->isVisible() && entry->isEnabled());
    QMetaObject::invokeMethod(menu, "close");
    QVERIFY(QMetaObject::invokeMethod(entry, "triggered"));
    QTRY_VERIFY(w.item("reminderTitleField"));
    QCOMPARE(w.model.shell()->selectedSection(), AppSection::mail);
  }

  // The to-do bar's Edit and "New reminder…" open the reminder editor over the mail window: the
  // mail section stays, the editor sheet shows over it.
  void theReminderEditorOpensOverTheMail() {
    World w;
    w.tasks->lists = {"L"};
    w.tasks->answers["L"].tasks = {ReminderTask(std::nullopt, w.work.id, "r", "L", "Pay rent")};
    MainWindow main(w);
    QVERIFY(w.window);
    w.model.accounts()->setSelectedAccountId(w.work.id);
    QTRY_VERIFY_WITH_TIMEOUT(w.item("todoTask:Pay rent"), app_test::kWaitBound);
    w.bar = qobject_cast<MailTodoBar*>(w.item("mailTodoBar")->property("bar").value<QObject*>());
    QVERIFY(w.bar);
    const QString key = w.bar->tasks().front().toMap().value("key").toString();
    w.bar->clickTask(key, Qt::NoModifier);
    w.bar->clickTask(key, Qt::NoModifier);
    QTRY_VERIFY(w.item("reminderTitleField"));
    QCOMPARE(w.model.shell()->selectedSection(), AppSection::mail);
    auto* editor = w.window->findChild<QObject*>(QStringLiteral("reminderEditor"));
    QVERIFY(editor);
    QTRY_COMPARE(editor->property("titleText").toString(), QStringLiteral("Pay rent"));
    QVERIFY(QMetaObject::invokeMethod(w.item("reminderEditorClose"), "clicked"));
    QTRY_VERIFY(!w.item("reminderTitleField"));
    w.bar->newReminder();
    QTRY_VERIFY(w.item("reminderTitleField"));
    QCOMPARE(w.model.shell()->selectedSection(), AppSection::mail);
  }

  // The application's own icons are drawn dark. On each screen of the main window they take
  // their button's text colour: they read in the dark theme, stay dark in the light one and are
  // dimmed with a button that cannot be used. The red of a destructive command reads on the dark
  // theme's button at least as well as the light theme's red does on its own, and at least 4.5:1
  // in both, as the reader's Important mark and every other text shown do on the window.
  void iconsAndRedTextReadInEveryTheme() {
    const Account work = makeAccount(1, ProviderType::microsoftGraph, "work@example.test");
    const MailboxID inbox(work.id, "INBOX");
    Message welcome(work.id, "welcome");
    welcome.subject = "Welcome";
    welcome.from = MailAddress{std::string("Ann Archer"), "ann@example.test"};
    welcome.to = {MailAddress{std::string("Me"), work.emailAddress}};
    welcome.receivedAt = todayAt(9);
    welcome.mailboxIds = {inbox};
    welcome.bodyPlain = welcome.snippet = "Hello";
    welcome.storeHasBodyPayload = true;
    welcome.attachmentMetadataConfirmed = true;
    welcome.isImportant = true;
    World w(true, [&](MailStore& store) {
      store.upsertMailbox(Mailbox(std::nullopt, work.id, "INBOX", "Inbox", MailboxRole::inbox, std::nullopt, 1, 1));
      store.upsertMessage(welcome);
    });
    // The readers' services go after the window that reads them.
    const auto noReaders = qScopeGuard([] { MessageReader::setServices({}); });
    MainWindow main(w);
    QVERIFY(w.window);
    w.window->resize(1200, 760);
    w.model.accounts()->setSelectedAccountId(w.work.id);
    auto* context = w.engine->singletonInstance<AppContext*>(qmlTypeId("TovrinMail.Shell", 1, 0, "AppContext"));
    auto* mail = w.engine->singletonInstance<MailView*>(qmlTypeId("TovrinMail.Mail", 1, 0, "MailView"));
    QVERIFY(context && mail);
    auto* appearance = qvariant_cast<AppearanceSettingsStore*>(context->property("appearance"));
    QVERIFY(appearance);
    ReaderServices readers;
    readers.model = &w.model;
    readers.list = mail->list();
    MessageReader::setServices(readers);
    const auto restore = qScopeGuard([appearance] { appearance->setThemeRaw(QStringLiteral("system")); });
    const auto colour = [](QObject* item, const char* role) {
      return item->property("palette").value<QObject*>()->property(role).value<QColor>();
    };
    // How far the icon's strongest pixel goes from the window's colour toward its button's text
    // colour: 1 drawn in that colour, about 0 not to be seen.
    const auto inkShare = [&](const QImage& image, QQuickItem* button) {
      std::function<QQuickItem*(QQuickItem*)> iconOf = [&](QQuickItem* item) -> QQuickItem* {
        if (item->inherits("QQuickIconImage") && item->isVisible() && item->width() > 0) return item;
        for (QQuickItem* child : item->childItems())
          if (QQuickItem* found = iconOf(child)) return found;
        return nullptr;
      };
      QQuickItem* icon = iconOf(button);
      if (!icon) return -1.0;
      const int window = colour(w.window, "window").lightness();
      const int toward = colour(button, "buttonText").lightness() - window;
      const qreal dpr = image.devicePixelRatio();
      const QRect r = QRectF(icon->mapRectToScene(QRectF(0, 0, icon->width(), icon->height())).topLeft() * dpr,
                             icon->size() * dpr).toAlignedRect() & image.rect();
      double share = 0;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
          share = std::max(share, (image.pixelColor(x, y).lightness() - window) / double(toward));
      return share;
    };

    QTRY_VERIFY_WITH_TIMEOUT(w.item("todoStripToggle"), app_test::kWaitBound);
    struct Button {
      const char* name;
      bool enabled;
    };
    struct Screen {
      const char* name;
      std::function<void()> show;
      std::vector<Button> buttons;
      std::vector<const char*> red = {};  // buttons whose text is the destructive red
      std::vector<const char*> marks = {};  // labels in a colour of their own, on the window
    };
    const Screen screens[] = {
        // Nothing is selected yet: the toolbar's Delete cannot be used.
        {"mail", [] {}, {{"todoStripToggle", true}, {"command:delete", false}}},
        {"to-do band",
         [&] { QTRY_VERIFY(w.item("todoTimeline")); },
         {{"todoStripToggle", true}, {"todoBarPreviousDay", true}, {"todoBarOpenCalendar", true}}},
        {"reader",
         [&] {
           mail->selectUnified(QStringLiteral("inbox"));
           QTRY_COMPARE_WITH_TIMEOUT(mail->messages()->rowCount(), 1, app_test::kWaitBound);
           mail->clickRow(QString::fromStdString(welcome.id.storageKey()), 0);
           QTRY_VERIFY_WITH_TIMEOUT(w.item("trustMenuButton"), app_test::kWaitBound);
         },
         {{"trustMenuButton", true}, {"command:delete", true}},
         {"deleteButton"},
         {"importantMark"}},
        {"calendar",
         [&] {
           w.model.shell()->setSelectedSection(AppSection::calendar);
           QTRY_VERIFY_WITH_TIMEOUT(w.item("previousButton"), app_test::kWaitBound);
         },
         {{"previousButton", true}, {"nextButton", true}}},
        {"reminders",
         [&] {
           w.model.shell()->setSelectedSection(AppSection::reminders);
           QTRY_VERIFY_WITH_TIMEOUT(w.item("refreshRemindersButton"), app_test::kWaitBound);
         },
         {{"reminderMoreButton", true}, {"refreshRemindersButton", true}}},
    };
    for (const Screen& screen : screens) {
      screen.show();
      if (QTest::currentTestFailed()) QFAIL(screen.name);
      std::map<std::string, double> lightContrast;
      for (const char* theme : {"light", "dark"}) {
        appearance->setThemeRaw(QString::fromLatin1(theme));
        QTRY_VERIFY((colour(w.window, "window").lightness() < 80) == (theme == std::string_view("dark")));
        for (const Button& b : screen.buttons) {
          const QByteArray what = QByteArray(screen.name) + ", " + theme + ": " + b.name;
          QQuickItem* button = w.item(b.name);
          QVERIFY2(button, what.constData());
          QTRY_COMPARE(button->isEnabled(), b.enabled);
          double share = 0;
          QTRY_VERIFY2((share = inkShare(view_test::shot(w.window, QStringLiteral("icons-%1-%2").arg(screen.name, theme)),
                                         button)) > 0.6 && share < 1.3,
                       (what + " at " + QByteArray::number(share, 'f', 2)).constData());
        }
        for (const char* name : screen.red) {
          QQuickItem* button = w.item(name);
          QVERIFY2(button, name);
          const QColor red = colour(button, "buttonText");
          QVERIFY2(red.red() > red.green() + 60, qPrintable(red.name()));
          const double ratio = view_test::contrast(red, colour(button, "button"));
          QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 in %2: %3").arg(name, theme).arg(ratio)));
          if (theme == std::string_view("light")) lightContrast[name] = ratio;
          else QVERIFY2(ratio >= lightContrast[name], qPrintable(QStringLiteral("%1: %2").arg(name).arg(ratio)));
        }
        const QStringList unreadable = view_test::unreadableTexts(w.window->contentItem(), colour(w.window, "window"));
        QVERIFY2(unreadable.isEmpty(), (QByteArray(screen.name) + ", " + theme + ":\n" + unreadable.join(QLatin1Char('\n')).toUtf8()).constData());
        for (const char* name : screen.marks) {
          QQuickItem* label = w.item(name);
          QVERIFY2(label, name);
          const double ratio = view_test::contrast(label->property("color").value<QColor>(), colour(w.window, "window"));
          QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 in %2: %3").arg(name, theme).arg(ratio)));
        }
      }
    }
  }

  // The files the main window loads by their paths as it is made are the ones compiled beside
  // start-up (one missing from that list would compile on the GUI thread), and each compiles.
  void theFilesTheWindowLoadsByPathAreCompiledBesideStartUp() {
    World w;
    MainWindow main(w);
    QVERIFY(w.window);
    QStringList listed;
    for (const QUrl& url : mainWindowFilesLoadedByPath()) listed << url.toString();
    listed.sort();
    QStringList loaded;
    QQuickItem* root = w.window->contentItem();
    while (root->parentItem()) root = root->parentItem();
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
      if (item->inherits("QQuickLoader") && item->property("status").toInt() != 0) {
        const QString source = item->property("source").toUrl().toString();
        if (!source.isEmpty()) loaded << source;
      }
      for (QQuickItem* child : item->childItems()) collect(child);
    };
    collect(root);
    loaded.sort();
    QCOMPARE(loaded, listed);
    for (const auto& file : main.compiled.loadedByPath) {
      QTRY_VERIFY2(!file->isLoading(), qPrintable(file->url().toString()));
      QVERIFY2(file->isReady(), qPrintable(file->errorString()));
    }
  }

  // The main window makes the event editor with the model's first editor draft, not at start: the
  // sheet then opens over the window with the event, closes when the draft goes, and stays made.
  void theMainWindowMakesTheEventEditorWithTheFirstDraft() {
    World w;
    MainWindow main(w);
    QVERIFY(w.window);
    QQuickItem* loader = w.item("eventEditorLoader");
    QVERIFY(loader);
    QVERIFY(!loader->property("item").value<QObject*>());
    w.model.requests()->setCalendarEventEditor(CalendarEventEditorDraft{w.event("Planning", todayAt(14), todayAt(15))});
    QTRY_VERIFY(loader->property("item").value<QObject*>());
    auto* host = loader->property("item").value<QObject*>();
    auto* sheet = host->findChild<QObject*>(QStringLiteral("eventEditorSheet"));
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->property("visible").toBool());
    // The sheet is drawn in the window's overlay, outside the content item.
    QQuickItem* root = w.window->contentItem();
    while (root->parentItem()) root = root->parentItem();
    QTRY_VERIFY(view_test::findItem(root, QStringLiteral("titleLabel")));
    QCOMPARE(view_test::findItem(root, QStringLiteral("titleLabel"))->property("text").toString(), QStringLiteral("Planning"));
    w.model.requests()->setCalendarEventEditor(std::nullopt);
    QTRY_VERIFY(!sheet->property("visible").toBool());
    QCOMPARE(loader->property("item").value<QObject*>(), host);
    // The next draft opens the same sheet.
    w.model.requests()->setCalendarEventEditor(CalendarEventEditorDraft{w.event("Review", todayAt(16), todayAt(17))});
    QTRY_VERIFY(sheet->property("visible").toBool());
  }

  // Blocks and chips carry the look of the viewer's response: organizer or accepted plain,
  // needing an answer faded, tentative lightly faded and hatched, declined faded most.
  void blocksAndChipsShowTheViewersResponse() {
    World w;
    w.show();
    w.bar->setNow(todayAt(12));  // the whole day on the strip
    auto asked = [&](const std::string& id, int hour, std::optional<MeetingResponseStatus> mine, bool allDay = false) {
      CalendarEvent e = meeting(w.work, id, todayAt(hour), "");
      e.title = id;
      if (!mine) e.attendees.erase(e.attendees.begin());
      else e.attendees.front().responseStatus = *mine;
      if (allDay) {
        e.start = allDayInstantFromLocal(todayAt(0), QTimeZone(kZone));
        e.end = allDayInstantFromLocal(todayAt(0) + std::chrono::hours(24), QTimeZone(kZone));
        e.allDay = true;
      }
      return e;
    };
    auto mine = w.event("Mine", todayAt(8), todayAt(9));
    mine.organizer = MailAddress{std::nullopt, w.work.emailAddress};
    w.calendar->commitCalendarEvents(
        w.work.id, {mine, asked("Accepted", 9, MeetingResponseStatus::accepted), asked("Open", 10, MeetingResponseStatus::needsAction),
                    asked("Maybe", 11, MeetingResponseStatus::tentative), asked("No", 12, MeetingResponseStatus::declined),
                    asked("Forwarded", 13, std::nullopt), asked("Offsite", 0, MeetingResponseStatus::tentative, true)});
    QTRY_COMPARE_WITH_TIMEOUT(w.bar->timedBlocks().size(), 6, app_test::kWaitBound);
    struct Look {
      QString title;
      double opacity;
      bool tentative;
    };
    std::map<QString, QVariantMap> shown;
    for (const auto& b : w.bar->timedBlocks() + w.bar->allDayEvents()) shown[b.toMap().value("title").toString()] = b.toMap();
    for (const auto& l : std::vector<Look>{{"Mine", 1.0, false}, {"Accepted", 1.0, false}, {"Open", 0.55, false},
                                           {"Maybe", 0.88, true}, {"No", 0.45, false}, {"Forwarded", 0.55, false},
                                           {"Offsite", 0.88, true}}) {
      QCOMPARE(shown[l.title].value("opacity").toDouble(), l.opacity);
      QCOMPARE(shown[l.title].value("tentative").toBool(), l.tentative);
    }
    // The hatching is drawn over the tentative block only.
    QTRY_VERIFY(w.item("todoBlock:Maybe"));
    auto hatched = [&](const QString& name) {
      for (auto* child : w.item(name)->childItems())
        if (QString(child->metaObject()->className()).startsWith("ResponseLook") && child->isVisible()) return true;
      return false;
    };
    QVERIFY(hatched("todoBlock:Maybe"));
    QVERIFY(hatched("todoChip:Offsite"));
    QVERIFY(!hatched("todoBlock:No"));
  }

  // "New Event…" opens the bar's sheet for its day; "Create" checks the times and hands the
  // event, without a calendar of its own choosing, to the calendar model.
  void theNewEventSheetCreatesOnTheBarsDay() {
    World w;
    w.calendar->applyAccountSync(w.work.id, {CalendarListEntry{"cal", "Work", {}, {}, true, true, CalendarListKind::owned}},
                                 {}, {});
    w.show();
    auto* form = w.bar->createForm();
    w.bar->setNow(todayAt(9, 7, 42));
    // The band's contents are made once it shows; its menu when a right click on the day first
    // opens it.
    QQuickItem* day = nullptr;
    QTRY_VERIFY((day = w.item("todoCalendarColumn")) != nullptr);
    QVERIFY(!w.window->findChild<QObject*>(QStringLiteral("todoCalendarMenu")));
    QTest::mouseClick(w.window, Qt::RightButton, Qt::NoModifier,
                      day->mapToScene(QPointF(day->width() / 2, day->height() / 2)).toPoint());
    QObject* menu = nullptr;
    QTRY_VERIFY((menu = w.window->findChild<QObject*>(QStringLiteral("todoCalendarMenu"))) != nullptr);
    QTRY_VERIFY(menu->property("visible").toBool());
    QObject* item = w.window->findChild<QObject*>(QStringLiteral("todoNewEvent"));
    QVERIFY(item);
    QMetaObject::invokeMethod(menu, "close");
    QVERIFY(!w.window->findChild<QObject*>(QStringLiteral("mailBarCreateEventSheet")));  // made when first opened
    QMetaObject::invokeMethod(item, "triggered");
    QVERIFY(form->isOpen());
    QTRY_VERIFY(w.window->findChild<QObject*>(QStringLiteral("mailBarCreateEventSheet"))->property("visible").toBool());
    // Today: the next quarter-hour at least half an hour ahead, seconds kept.
    QCOMPARE(hm(form->start()), hm(todayAt(9, 45, 42)));
    QCOMPARE(hm(form->end()), hm(todayAt(10, 45, 42)));
    QCOMPARE(form->accountIdText(), QString::fromStdString(w.work.id.uuidString()));
    QCOMPARE(form->accounts().front().toMap().value("email").toString(), QStringLiteral("work@example.test"));
    w.bar->setNow(todayAt(9, 15));
    w.bar->newEvent();
    QCOMPARE(hm(form->start()), hm(todayAt(9, 45)));

    // Another day: 10:00 to 11:00 whatever the time.
    w.bar->stepDays(1);
    w.bar->newEvent();
    QCOMPARE(hm(form->start()), hm(todayAt(10) + std::chrono::hours(24)));
    QCOMPARE(hm(form->end()), hm(todayAt(11) + std::chrono::hours(24)));

    // Equal times are refused in the form; "All day" clears the message, and off again gives 00:00-01:00.
    form->setEnd(form->start());
    form->create();
    QVERIFY(form->isOpen());
    QCOMPARE(form->validationError(), QStringLiteral("End time must be after start time."));
    QTRY_VERIFY(w.item("barCreateError"));
    form->setAllDay(true);
    QVERIFY(form->validationError().isEmpty());
    QCOMPARE(hm(form->start()), hm(todayAt(0) + std::chrono::hours(24)));
    QCOMPARE(hm(form->end()), hm(todayAt(0) + std::chrono::hours(48)));
    form->setAllDay(false);
    QCOMPARE(hm(form->end()), hm(todayAt(1) + std::chrono::hours(24)));

    // A refusal keeps the sheet open with its text and what was typed.
    w.provider->failOn("create", 1, std::make_exception_ptr(ProviderError::serverRejected("quota")));
    form->setProperty("title", QStringLiteral("Dentist"));
    form->create();
    QVERIFY(form->saving());
    QTRY_VERIFY(!form->saving());
    QVERIFY(form->isOpen());
    QVERIFY(form->validationError().startsWith(QStringLiteral("Could not save the event: ")));
    QCOMPARE(form->property("title").toString(), QStringLiteral("Dentist"));
    QCOMPARE(w.provider->count("create"), std::size_t(1));

    // An empty title is created as "(no title)" on the chosen account; the sheet closes once saved.
    form->setProperty("title", QString());
    form->create();
    QTRY_VERIFY(!form->isOpen());
    QCOMPARE(w.provider->count("create"), std::size_t(2));
    QCOMPARE(w.provider->calls().back().detail, std::string("(no title)"));
    QTRY_COMPARE(w.calendar->calendarEventsByAccount().at(w.work.id).size(), std::size_t(1));
    QCOMPARE(hm(w.calendar->calendarEventsByAccount().at(w.work.id).front().start), hm(todayAt(0) + std::chrono::hours(24)));

    // Cancel closes without creating.
    w.bar->newEvent();
    form->cancel();
    QVERIFY(!form->isOpen());
    QCOMPARE(w.provider->count("create"), std::size_t(2));
  }

  // All day, the bar's sheet ends the event on its last day, ahead of UTC and behind it: the
  // "Ends" field opens on the bar's day, and a day later picked there creates a two-day event.
  void theNewEventSheetEndsAnAllDayEventOnItsLastDay() {
    for (const char* zoneId : {"Pacific/Auckland", "America/New_York"}) {
      clock_.emplace(kToday, QTime(12, 0), zoneId);
      const QTimeZone zone(zoneId);
      World w;
      w.calendar->applyAccountSync(w.work.id, {CalendarListEntry{"cal", "Work", {}, {}, true, true, CalendarListKind::owned}},
                                   {}, {});
      w.show();
      auto* form = w.bar->createForm();
      w.bar->newEvent();
      form->setAllDay(true);
      QVERIFY2(form->endShown() == kToday.startOfDay(zone), zoneId);
      QVERIFY2(form->end() == kToday.addDays(1).startOfDay(zone), zoneId);
      form->setEndShown(kToday.addDays(1).startOfDay(zone));
      QVERIFY2(form->end() == kToday.addDays(2).startOfDay(zone), zoneId);
      form->create();
      QTRY_VERIFY(!form->isOpen());
      QTRY_COMPARE(w.calendar->calendarEventsByAccount().at(w.work.id).size(), std::size_t(1));
      const auto made = w.calendar->calendarEventsByAccount().at(w.work.id).front();
      QVERIFY2(made.allDay && made.start == allDayInstant(kToday) && made.end == allDayInstant(kToday.addDays(2)), zoneId);
    }
  }

  void openTasksInOrderDoneAndTheEditor() {
    World w;
    w.tasks->lists = {"L"};
    auto task = [&](const std::string& id, const std::string& title, std::optional<Instant> due, bool done = false) {
      ReminderTask t(std::nullopt, w.work.id, id, "L", title);
      t.dueDate = due;
      if (done) t.completedAt = todayAt(1);
      return t;
    };
    w.tasks->answers["L"].tasks = {task("a", "banana", std::nullopt), task("b", "Call", todayAt(15)),
                                   task("c", "Filed", std::nullopt, true), task("d", "Apple", std::nullopt),
                                   task("e", "Far", todayAt(9) + std::chrono::hours(24 * 90))};
    w.show();
    w.model.accounts()->setSelectedAccountId(std::nullopt);
    QTRY_VERIFY(w.item("todoSelectAccount"));  // no mail account chosen
    QCOMPARE(w.item("todoSelectAccount")->property("text").toString(), QStringLiteral("Select an account."));
    w.model.accounts()->setSelectedAccountId(w.work.id);
    waitFor(w.reminders->refreshReminders());
    QTRY_VERIFY(!w.bar->sourcesRefreshing());  // the bar's own rounds (shown, account changed) are over
    QTRY_COMPARE(w.taskTitles(), (QStringList{"Call", "Apple", "banana"}));
    // The list picker writes the reminders screen's filter; the bar's tasks are not narrowed by it.
    QTRY_VERIFY(w.item("todoListPicker"));
    QCOMPARE(w.bar->listChoices().size(), 1);  // all accounts: "All lists" only
    w.reminders->setRemindersSelectedAccountIds({w.work.id});
    QCOMPARE(w.bar->listChoices().size(), 2);
    w.bar->setListFilter("L");
    QCOMPARE(w.reminders->remindersListFilter(), std::optional<std::string>("L"));
    QCOMPARE(w.taskTitles().size(), 3);
    w.bar->setListFilter("");
    QCOMPARE(w.reminders->remindersListFilter(), std::optional<std::string>());
    QTRY_VERIFY(w.item("todoTask:Call"));

    // A click selects, a second click on the same task asks the reminders screen for its editor.
    QSignalSpy editor(w.reminders.get(), &ReminderModel::editReminderEditorRequested);
    const QString key = w.bar->tasks().front().toMap().value("key").toString();
    w.bar->clickTask(key, Qt::NoModifier);
    QVERIFY(w.bar->tasks().front().toMap().value("highlighted").toBool());
    QCOMPARE(editor.count(), 0);
    w.bar->clickTask(key, Qt::NoModifier);
    QCOMPARE(editor.count(), 1);
    QCOMPARE(editor.front().front().toString(), key);
    QCOMPARE(w.model.shell()->selectedSection(), AppSection::mail);  // the editor comes over the mail

    // Each click republishes the rows, so the list makes its delegates again at its next layout.
    QQuickItem* done = nullptr;
    QTRY_VERIFY((done = view_test::findItem(w.item("todoTask:Apple"), "todoTaskDone")));
    const QPointF at = done->mapToScene(QPointF(done->width() / 2, done->height() / 2));
    QTest::mouseClick(w.window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    QTRY_COMPARE(w.taskTitles(), (QStringList{"Call", "banana"}));
    QVERIFY(w.tasks->calls().back() == "complete:d");

    // A selected task that leaves the list (completed elsewhere) leaves the selection: back
    // again (reopened), it is not highlighted.
    const auto highlighted = [&](const QString& title) {
      for (const auto& row : w.bar->tasks())
        if (row.toMap().value("title").toString() == title) return row.toMap().value("highlighted").toBool();
      return false;
    };
    w.bar->clickTask(w.bar->tasks().back().toMap().value("key").toString(), Qt::NoModifier);
    QVERIFY(highlighted("banana"));
    auto open = w.reminders->reminderTasksByAccount().at(w.work.id);
    auto closed = open;
    for (auto& t : closed)
      if (t.title == "banana") t.completedAt = todayAt(1);
    w.reminders->commitReminderTasks(w.work.id, closed);
    QTRY_COMPARE(w.taskTitles(), QStringList{"Call"});
    w.reminders->commitReminderTasks(w.work.id, open);
    QTRY_COMPARE(w.taskTitles(), (QStringList{"Call", "banana"}));
    QVERIFY(!highlighted("banana"));
  }

  // The bar keeps the accounts of the unified folders by their whole test: an account its work
  // hours hide leaves, and comes back when the user shows it anyway.
  void anAccountItsScheduleHidesLeavesTheBar() {
    World w;
    w.tasks->lists = {"L"};
    w.tasks->answers["L"].tasks = {ReminderTask(std::nullopt, w.work.id, "r", "L", "Pay rent")};
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.taskTitles().contains("Pay rent"), app_test::kWaitBound);
    w.model.setAccountDisplaySchedule([](const AccountID&, Instant) { return true; }, {});
    emit w.model.unifiedFoldersChanged();
    QTRY_VERIFY(w.taskTitles().isEmpty());
    w.model.setAccountIncludedInUnifiedFolders(w.work.id, true);  // shown despite its schedule
    QTRY_VERIFY(w.taskTitles().contains("Pay rent"));
  }

  // Shown, the bar reads the tasks from the task server itself (not only when the Reminders
  // screen opens); a change of the mail or calendar account reads them again.
  void theBarReadsTasksWhenShownAndWhenTheAccountChanges() {
    World w;
    w.tasks->lists = {"L"};
    ReminderTask rent(std::nullopt, w.work.id, "r", "L", "Pay rent");
    w.tasks->answers["L"].tasks = {rent};
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.taskTitles().contains("Pay rent"), app_test::kWaitBound);
    QTRY_VERIFY(!w.bar->sourcesRefreshing());
    QVERIFY(w.bar->sourceRefreshes() >= 1);

    struct Change {
      const char* what;
      std::function<void()> apply;
    };
    const Account& work = w.work;
    AccountState* accounts = w.model.accounts();
    const std::vector<Change> changes{
        {"mail account", [&] { accounts->setSelectedAccountId(std::nullopt); }},
        {"mail account back", [&] { accounts->setSelectedAccountId(work.id); }},
        {"calendar account", [&] { accounts->setCalendarSelectedAccountId(std::nullopt); }},
    };
    for (const auto& c : changes) {
      const int before = w.bar->sourceRefreshes();
      w.tasks->clearCalls();
      w.tasks->answers["L"].tasks.push_back(ReminderTask(std::nullopt, w.work.id, c.what, "L", c.what));
      c.apply();
      QTRY_VERIFY2(!w.bar->sourcesRefreshing() && w.bar->sourceRefreshes() > before, c.what);
      QTRY_VERIFY2(w.tasks->calls().size() >= 2 && w.tasks->calls().front() == "lists:", c.what);
      const auto cached = w.reminders->allCachedReminderTasks();
      QVERIFY2(std::any_of(cached.begin(), cached.end(), [&](const ReminderTask& t) { return t.title == c.what; }),
               c.what);
    }
  }

  // A calendar sync that is cancelled (quit, an account removed mid-sync) still ends the refresh,
  // so the next change of account reads the tasks again instead of waiting for ever.
  void aCancelledCalendarSyncStillEndsTheRefresh() {
    World w;
    w.tasks->lists = {"L"};
    int syncs = 0;
    w.calendarSync = [&syncs] {
      ++syncs;
      auto promise = futures::startedPromise<void>();
      promise->future().cancel();
      promise->finish();
      return promise->future();
    };
    w.show();
    QTRY_VERIFY(syncs >= 1 && w.bar->sourceRefreshes() >= 1 && !w.bar->sourcesRefreshing());

    const int before = w.bar->sourceRefreshes();
    w.tasks->answers["L"].tasks = {ReminderTask(std::nullopt, w.work.id, "r", "L", "Pay rent")};
    w.model.accounts()->setSelectedAccountId(std::nullopt);
    QTRY_VERIFY(w.bar->sourceRefreshes() > before && !w.bar->sourcesRefreshing());
    QTRY_VERIFY(w.taskTitles().contains("Pay rent"));
    QVERIFY(syncs >= 2);
  }

  void theGripsSizesAreKept() {
    World w;
    w.show();
    QCOMPARE(w.bar->storedTaskWidth(), 220.0);
    // Nothing stored: the band is open at 220 points, its grip under it 14 points high; its
    // contents are made once it shows. Its button closes it and opens it again.
    QCOMPARE(w.bar->stripHeight(), 220.0);
    QTRY_VERIFY(w.item("todoStripToggle"));
    QCOMPARE(w.item("todoHeightGrip")->height(), 14.0);
    QCOMPARE(w.item("todoStripToggle")->property("text").toString(), QStringLiteral("Hide Calendar and To Do"));
    QTRY_VERIFY(w.item("todoCalendarColumn") && w.item("todoCalendarColumn")->isVisible());
    w.bar->toggleStrip();
    QCOMPARE(w.bar->stripHeight(), 0.0);
    QTRY_COMPARE(w.item("todoStripToggle")->property("text").toString(), QStringLiteral("Show Calendar and To Do"));
    w.bar->toggleStrip();
    QCOMPARE(w.bar->stripHeight(), 220.0);
    w.bar->setStripHeight(180);
    w.bar->toggleStrip();
    QCOMPARE(w.bar->stripHeight(), 0.0);
    w.bar->toggleStrip();
    QCOMPARE(w.bar->stripHeight(), 180.0);  // the height the user gave it
    QCOMPARE(w.bar->taskWidth(100), 86.0);
    w.bar->setStoredTaskWidth(250);
    w.bar->setStripHeight(-30);
    QCOMPARE(w.bar->stripHeight(), 0.0);
    QCOMPARE(w.model.preferences().value("mailTodoBar.columnWidth").toDouble(), 250.0);
    MailTodoBar again(w.calendar.get(), w.reminders.get());
    QCOMPARE(again.storedTaskWidth(), 250.0);
    QCOMPARE(again.stripHeight(), 0.0);
  }

  // The grips follow the pointer from the stored value at the press: the one between the day
  // and the tasks narrows the task column as it goes right, the one under the band makes it
  // taller as it goes down; neither goes below 0.
  void theGripsFollowTheirDrags() {
    World w;
    w.show();
    QTRY_VERIFY(w.item("todoColumnGrip") && w.item("todoHeightGrip"));
    QCOMPARE(w.bar->storedTaskWidth(), 220.0);
    const auto drag = [&](const char* name, QPointF by) {
      QQuickItem* grip = w.item(QString::fromLatin1(name));
      QVERIFY2(grip, name);
      const QPointF from = grip->mapToScene(QPointF(grip->width() / 2, grip->height() / 2));
      QTest::mousePress(w.window, Qt::LeftButton, Qt::NoModifier, from.toPoint());
      for (int step = 1; step <= 4; ++step) QTest::mouseMove(w.window, (from + by * step / 4).toPoint());
      QTest::mouseRelease(w.window, Qt::LeftButton, Qt::NoModifier, (from + by).toPoint());
    };
    QQuickItem* calendar = w.item("todoCalendarColumn");
    QQuickItem* band = w.item("todoBand");
    QTRY_VERIFY(calendar && calendar->isVisible() && band);
    drag("todoColumnGrip", {-30, 0});
    QCOMPARE(w.bar->storedTaskWidth(), 250.0);
    // The boundary follows the pointer at once: the task column widens, the calendar narrows.
    QTRY_COMPARE(w.item("todoTaskColumn")->width(), 250.0);
    QTRY_COMPARE(calendar->width(), band->width() - 14 - 250);
    drag("todoColumnGrip", {300, 0});
    QCOMPARE(w.bar->storedTaskWidth(), 0.0);
    // Stored wider than the band can show: a drag starts from the stored value.
    w.bar->setStoredTaskWidth(2000);
    drag("todoColumnGrip", {40, 0});
    QCOMPARE(w.bar->storedTaskWidth(), 1960.0);

    QCOMPARE(w.bar->stripHeight(), 220.0);
    drag("todoHeightGrip", {0, -40});
    QCOMPARE(w.bar->stripHeight(), 180.0);
    drag("todoHeightGrip", {0, -300});
    QCOMPARE(w.bar->stripHeight(), 0.0);
    // Collapsed, the grip stays to pull the band open again.
    drag("todoHeightGrip", {0, 120});
    QCOMPARE(w.bar->stripHeight(), 120.0);
    QCOMPARE(w.model.preferences().value("mailTodoBar.columnWidth").toDouble(), 1960.0);
  }

  // Views read now and today from the application's clock, not the system's.
  void viewsReadTheApplicationsClock() {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport TovrinMail.Shell\n"
                      "QtObject { property date now: Clock.now(); property date today: Clock.today() }",
                      QUrl());
    std::unique_ptr<QObject> read(component.create());
    QVERIFY2(read, qPrintable(component.errorString()));
    QCOMPARE(read->property("now").toDateTime(), QDateTime(kToday, QTime(12, 0)));
    QCOMPARE(read->property("today").toDateTime(), QDateTime(kToday, QTime(0, 0)));
  }

  void withoutAccountsTheBarSaysSo() {
    World w(false);
    w.show();
    QTRY_VERIFY(w.item("todoNoAccount"));
    // The lines as written, with no button beside them; the task column asks for an account.
    QCOMPARE(w.item("todoNoAccount")->property("text").toString(), QStringLiteral("Add an account under Settings."));
    QVERIFY(!w.item("todoAddAccount"));
    QTRY_VERIFY(w.item("todoSelectAccount"));
    QCOMPARE(w.item("todoSelectAccount")->property("text").toString(), QStringLiteral("Select an account."));
    // The new-event sheet has nothing to create with.
    w.bar->newEvent();
    QVERIFY(w.bar->createForm()->isOpen());
    QTRY_VERIFY(w.item("barCreateNoAccounts"));
    QVERIFY(!w.item("barCreateForm"));
    w.bar->createForm()->cancel();
    QVERIFY(!w.item("todoTimeline"));
    w.bar->openCalendar();
    QCOMPARE(w.model.shell()->selectedSection(), AppSection::calendar);
  }

 private:
  std::optional<PinnedAppClock> clock_;
};

int main(int argc, char** argv) {
  MessageReader::prepareWebEngine();
  QGuiApplication app(argc, argv);
  MailTodoBarTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "mail_todo_bar_test.moc"
