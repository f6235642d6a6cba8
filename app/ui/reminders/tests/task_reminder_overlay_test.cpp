// The due task reminders offscreen over a real reminder model on a temporary store: the strip
// shows the newest alert with a menu of the queue and acts on the shown task; the centre window
// ticks the queued tasks, snoozes or dismisses the ticked ones together, does nothing while
// none is ticked (Escape included), and falls back to one card; the due line's text.
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QtQml/QQmlExtensionPlugin>

#include "calendar_test_support.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_calendar/reminder_model.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_ui_reminders/reminders_screen.hpp"
#include "tovrin_app_ui_reminders/task_reminder_overlay.hpp"
#include "contrast.hpp"
#include "view_test_support.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_RemindersPlugin)

using namespace calendar_test;

namespace {

Instant inMinutes(int minutes) {
  return AppClock::now() +
         std::chrono::minutes(minutes);
}

struct World : view_test::QmlWindow {
  Account work = makeAccount(1, ProviderType::microsoftGraph, "work@example.test");
  Profile profile{{work}};
  AppModel model{profile.options()};
  std::unique_ptr<ReminderModel> reminders;

  World() {
    reminders = std::make_unique<ReminderModel>(model);
    if (!startModel(model)) qFatal("the model did not start");
  }
  ~World() { engine.reset(); }

  ReminderTask due(const std::string& id, const std::string& title, int minutes) {
    ReminderTask t(std::nullopt, work.id, id, "L", title);
    t.dueDate = inMinutes(minutes);
    return t;
  }
  void deliver(const ReminderTask& t) { reminders->deliverTaskReminderIfNeeded(t.id, t); }

  // `colours`: the window's palette by role name (a theme's), else the platform's.
  void show(const char* view, const QVariantMap& colours = {}) {
    AppContext::setModel(&model);
    RemindersScreen::setReminderModel(reminders.get());
    if (!load(QByteArray(R"(
      import QtQuick
      import QtQuick.Controls
      import TovrinMail.Reminders
      ApplicationWindow {
          width: 900; height: 600; visible: true
          )") + view_test::paletteLines(colours) + view + " { anchors.fill: parent } }"))
      qFatal("the view did not load");
  }
  // Disabled items are clicked too: the test checks that they do nothing.
  bool click(const QString& name) { return QmlWindow::click(name, false); }
  QStringList queued() {
    QStringList out;
    for (const auto& t : reminders->pendingTaskReminders()) out << QString::fromStdString(t.title);
    return out;
  }
  ReminderQueueOverlay* overlay(const QString& host) {
    return qobject_cast<ReminderQueueOverlay*>(item(host)->property("overlay").value<QObject*>());
  }
};

}  // namespace

class TaskReminderOverlayTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(settings.useOwnFolder()); }
  void init() { view_test::ReminderOverlaySettings::showBothWays(); }

  void theStripShowsTheNewestAlertAndActsOnIt() {
    World w;
    w.show("TaskReminderBannerStrip");
    QVERIFY(!w.item("taskReminderStrip"));  // nothing due: no room taken, nothing made in it
    QQuickItem* strip = w.window->findChild<QQuickItem*>(QStringLiteral("taskReminderStrip"));
    QVERIFY(strip);
    QCOMPARE(strip->implicitHeight(), 0.0);
    QVERIFY(!strip->findChild<QQuickItem*>(QStringLiteral("taskReminderTitle")));
    w.deliver(w.due("a", "Pay rent", 10));
    w.deliver(w.due("b", "   ", 5));
    w.deliver(w.due("c", "Call back", 20));
    QTRY_VERIFY(w.item("taskReminderStrip"));
    QTRY_VERIFY(strip->implicitHeight() > 30);  // its content's height and margins
    QCOMPARE(w.item("taskReminderTitle")->property("text").toString(), QStringLiteral("Call back"));
    auto* overlay = w.overlay("taskReminderStrip");
    QVERIFY(overlay);
    QCOMPARE(overlay->shownTitle(), QStringLiteral("Call back"));
    QCOMPARE(overlay->othersCount(), 2);
    QCOMPARE(w.item("taskReminderMore")->property("text").toString(), QStringLiteral("+2 more"));
    QCOMPARE(overlay->menuEntries().size(), 3);
    // The menu switches the strip to another queued task; a blank title reads "Task".
    overlay->showTask(overlay->menuEntries().front().toMap().value("key").toString());
    QCOMPARE(overlay->shownTitle(), QStringLiteral("Task"));
    QVERIFY(w.click("taskStripSnooze:15m"));
    QTRY_COMPARE(w.queued(), (QStringList{"Pay rent", "Call back"}));
    QVERIFY(w.click("taskStripDismiss"));
    QTRY_COMPARE(w.queued(), QStringList{"Call back"});
    QVERIFY(!w.item("taskReminderMore"));
    // The close button, drawn as an icon alone, says what it does under the pointer.
    {
      QQuickItem* close = w.item("taskStripClose");
      QVERIFY(close);
      QObject* tip = nullptr;
      for (QObject* child : close->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickToolTipAttached") == 0) tip = child;
      QVERIFY(tip);
      QCOMPARE(tip->property("text").toString(), QStringLiteral("Close"));
      QVERIFY(!tip->property("visible").toBool());
      close->setProperty("hoverEnabled", true);  // the offscreen platform asks for no hover effects
      QTest::mouseMove(w.window, close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint());
      QTRY_VERIFY(tip->property("visible").toBool());
    }
    QVERIFY(w.click("taskStripClose"));
    QTRY_VERIFY(!w.item("taskReminderStrip"));
    QCOMPARE(strip->implicitHeight(), 0.0);
  }

  void theCentreWindowActsOnTheTickedRows() {
    World w;
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::modal);
    w.show("Item { anchors.fill: parent; TaskReminderCenterWindow { id: c; anchors.fill: parent } "
           "ReminderEscapeRouter { centres: [c] } } Item");
    QVERIFY(!w.item("taskReminderCenter"));
    w.deliver(w.due("a", "Pay rent", 10));
    w.deliver(w.due("b", "Water plants", 5));
    w.deliver(w.due("c", "Call back", 20));
    QTRY_VERIFY(w.item("taskMultiCard"));
    auto* overlay = w.overlay("taskReminderCenter");
    // The list came into view with two ticked; the third arrived into it unticked.
    QCOMPARE(overlay->selectionCount(), 2);
    QVERIFY(w.click("taskSelectAll"));
    QCOMPARE(overlay->selectionCount(), 3);
    QVERIFY(!w.item("taskSelectAll")->isEnabled());
    QStringList rows;
    for (const auto& r : overlay->queue()) rows << r.toMap().value("title").toString();
    QCOMPARE(rows, (QStringList{"Water plants", "Pay rent", "Call back"}));

    // Nothing ticked: neither the buttons nor Escape do anything. Escape is a window shortcut:
    // the window is made active first, or the key would go nowhere and prove nothing.
    w.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(w.window, app_test::kWaitBound));
    QVERIFY(w.click("taskDeselectAll"));
    QCOMPARE(overlay->selectionCount(), 0);
    QVERIFY(!w.item("taskMultiToolbar")->isEnabled());
    QVERIFY(w.click("snoozePreset:0"));
    QTest::keyClick(w.window, Qt::Key_Escape);
    QCOMPARE(w.queued().size(), 3);

    // Tick two rows, snooze them for 15 minutes together.
    QTRY_VERIFY(w.item("taskQueueRow:Water plants"));
    QVERIFY(w.click("taskQueueRow:Water plants"));
    QVERIFY(w.click("taskQueueRow:Call back"));
    QCOMPARE(overlay->selectionCount(), 2);
    QVERIFY(w.click("snoozePreset:1"));
    QTRY_COMPARE(w.queued(), QStringList{"Pay rent"});
    // One left: its card; Dismiss clears the queue and the window goes.
    QTRY_VERIFY(w.item("taskSingleCard"));
    QVERIFY(w.click("taskCardDismiss"));
    QTRY_VERIFY(!w.item("taskReminderCenter"));

    // The list coming into view again with nothing of the new queue ticked ticks it all; the
    // toolbar's Dismiss clears the ticked ones.
    w.deliver(w.due("d", "One", 3));
    w.deliver(w.due("e", "Two", 4));
    QTRY_VERIFY(w.item("taskMultiCard"));
    QCOMPARE(overlay->selectionCount(), 2);
    QVERIFY(w.click("multiQueueDismiss"));
    QTRY_COMPARE(w.queued(), QStringList{});
    // Escape dismisses the ticked ones as the button does.
    w.deliver(w.due("f", "Three", 6));
    w.deliver(w.due("g", "Four", 7));
    QTRY_VERIFY(w.item("taskMultiCard"));
    QCOMPARE(overlay->selectionCount(), 2);
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_COMPARE(w.queued(), QStringList{});
  }

  // Escape goes to one overlay: the topmost centre window shown (the task window over the
  // meeting window), its card's dismiss or the list's ticked rows; then the strips'.
  void escapeGoesToTheTopmostReminderShown() {
    World w;
    CalendarModel calendar(w.model);
    AppContext::setCalendar(&calendar);
    const auto noCalendar = qScopeGuard([] { AppContext::setCalendar(nullptr); });
    auto meeting = [&](const std::string& id, const std::string& title, int minutes) {
      return CalendarEvent(std::nullopt, w.work.id, "cal", id, title, inMinutes(minutes), inMinutes(minutes + 30));
    };
    w.show("Column { anchors.fill: parent\n"
           "  MeetingReminderBannerStrip { id: ms; width: parent.width }\n"
           "  TaskReminderBannerStrip { id: ts; width: parent.width }\n"
           "  Item { width: parent.width; height: 420\n"
           "    MeetingReminderCenterWindow { id: mc; anchors.fill: parent }\n"
           "    TaskReminderCenterWindow { id: tc; anchors.fill: parent } }\n"
           "  ReminderEscapeRouter { centres: [mc, tc]; strips: [ms, ts] } } Item");
    w.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(w.window, app_test::kWaitBound));
    for (const auto& e : {meeting("s", "Standup", 10), meeting("r", "Review", 5)})
      calendar.presentMeetingReminder(e, CalendarModel::meetingReminderOccurrenceKey(e));
    w.deliver(w.due("a", "Pay rent", 10));
    w.deliver(w.due("b", "Water plants", 5));
    QTRY_VERIFY(w.item("taskMultiCard") && w.item("meetingMultiCard"));
    // Two lists on screen, each with its rows ticked: the task window's go first.
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_COMPARE(w.queued(), QStringList{});
    QCOMPARE(calendar.pendingMeetingReminders().size(), std::size_t(2));
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_COMPARE(calendar.pendingMeetingReminders().size(), std::size_t(0));

    // One task: its card, whose close button reads "Close"; Escape is its Dismiss.
    w.deliver(w.due("c", "Call back", 20));
    QTRY_VERIFY(w.item("taskSingleCard"));
    QCOMPARE(w.item("taskCenterClose")->property("text").toString(), QStringLiteral("Close"));
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_COMPARE(w.queued(), QStringList{});

    // Strips only: Escape dismisses the first strip's alert (the meeting strip sits on top).
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::banner);
    const auto standup = meeting("t", "Standup again", 30);
    calendar.presentMeetingReminder(standup, CalendarModel::meetingReminderOccurrenceKey(standup));
    w.deliver(w.due("d", "File taxes", 15));
    QTRY_VERIFY(w.item("meetingReminderStrip") && w.item("taskReminderStrip"));
    QVERIFY(!w.item("taskReminderCenter"));
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_COMPARE(calendar.pendingMeetingReminders().size(), std::size_t(0));
    QCOMPARE(w.queued(), QStringList{"File taxes"});
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_COMPARE(w.queued(), QStringList{});
  }

  // A change of the presentation setting reaches the overlays on screen: the strip goes, the
  // centre window comes, and a centre window taken away forgets its ticks.
  void thePresentationSettingReachesOverlaysOnScreen() {
    World w;
    w.show("Column { anchors.fill: parent; TaskReminderBannerStrip { width: parent.width } "
           "TaskReminderCenterWindow { width: parent.width; height: 400 } } Item");
    w.deliver(w.due("a", "Pay rent", 10));
    w.deliver(w.due("b", "Water plants", 5));
    QTRY_VERIFY(w.item("taskReminderStrip") && w.item("taskMultiCard"));
    auto* centre = w.overlay("taskReminderCenter");
    QCOMPARE(centre->selectionCount(), 2);
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::banner);
    QTRY_VERIFY(!w.item("taskReminderCenter"));
    QVERIFY(w.item("taskReminderStrip"));
    QCOMPARE(centre->selectionCount(), 0);
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::modal);
    QTRY_VERIFY(w.item("taskMultiCard"));
    QVERIFY(!w.item("taskReminderStrip"));
    QCOMPARE(centre->selectionCount(), 2);  // shown again: every row ticked
  }

  void meetingsUseTheSameStripAndWindow() {
    World w;
    CalendarModel calendar(w.model);
    AppContext::setCalendar(&calendar);
    auto meeting = [&](const std::string& id, const std::string& title, int minutes) {
      return CalendarEvent(std::nullopt, w.work.id, "cal", id, title, inMinutes(minutes), inMinutes(minutes + 30));
    };
    const auto standup = meeting("s", "Standup", 10), review = meeting("r", "Review", 5);
    w.show("Column { anchors.fill: parent; MeetingReminderBannerStrip { width: parent.width } "
           "MeetingReminderCenterWindow { width: parent.width; height: 400 } } Item");
    calendar.presentMeetingReminder(standup, CalendarModel::meetingReminderOccurrenceKey(standup));
    calendar.presentMeetingReminder(review, CalendarModel::meetingReminderOccurrenceKey(review));
    QTRY_VERIFY(w.item("meetingReminderStrip"));
    QCOMPARE(w.item("meetingReminderMore")->property("text").toString(), QStringLiteral("+1 more"));
    QCOMPARE(w.item("meetingReminderHeading")->property("text").toString(), QStringLiteral("Meeting reminder"));
    QTRY_VERIFY(w.item("meetingMultiCard"));
    QStringList list;
    view_test::texts(w.item("meetingMultiCard"), list);
    QVERIFY2(list.contains(QStringLiteral("Meeting reminders")) &&
                 list.contains(QStringLiteral("2 meetings \u2014 select rows, then snooze or dismiss.")),
             qPrintable(list.join('|')));
    auto* centre = w.overlay("meetingReminderCenter");
    QVERIFY(centre);
    QStringList rows;
    for (const auto& r : centre->queue()) rows << r.toMap().value("title").toString();
    QCOMPARE(rows, (QStringList{"Review", "Standup"}));  // by start
    QVERIFY(centre->queue().front().toMap().value("subtitle").toString().endsWith(QStringLiteral(" · in 5 minutes")) ||
            centre->queue().front().toMap().value("subtitle").toString().endsWith(QStringLiteral(" · in 4 minutes")));
    QCOMPARE(centre->selectionCount(), 2);
    QVERIFY(w.click("snoozePreset:0"));
    QTRY_COMPARE(calendar.pendingMeetingReminders().size(), std::size_t(0));
    QTRY_VERIFY(!w.item("meetingReminderStrip"));

    // One meeting: its card names the place and the organiser (the address when no name).
    auto placed = meeting("p", "Planning", 10);
    placed.location = "Room 4";
    placed.organizer = MailAddress{std::nullopt, "olga@example.org"};
    calendar.presentMeetingReminder(placed, CalendarModel::meetingReminderOccurrenceKey(placed));
    QTRY_VERIFY(w.item("meetingSingleCard"));
    QStringList card;
    view_test::texts(w.item("meetingSingleCard"), card);
    QVERIFY2(card.contains(QStringLiteral("Room 4")) && card.contains(QStringLiteral("Organizer: olga@example.org")),
             qPrintable(card.join('|')));
    QVERIFY(w.item("meetingCardLocation"));
    calendar.dismissMeetingReminder(CalendarModel::meetingReminderOccurrenceKey(placed));
    auto plain = meeting("q", "Quiet", 12);
    plain.organizer = MailAddress{std::string("Olga Organizer"), "olga@example.org"};
    calendar.presentMeetingReminder(plain, CalendarModel::meetingReminderOccurrenceKey(plain));
    QTRY_COMPARE(w.item("meetingCardOrganizer") ? w.item("meetingCardOrganizer")->property("text").toString() : QString(),
                 QStringLiteral("Organizer: Olga Organizer"));
    QVERIFY(!w.item("meetingCardLocation"));
    AppContext::setCalendar(nullptr);
  }

  // The strip's texts read on its tint, a task's strip and a meeting's, in the light theme and
  // the dark one: each against the strip as drawn beside it.
  void theStripsTextsReadInEveryTheme() {
    for (const char* theme : {"light", "dark"}) {
      World w;
      CalendarModel calendar(w.model);
      AppContext::setCalendar(&calendar);
      const auto noCalendar = qScopeGuard([] { AppContext::setCalendar(nullptr); });
      w.show("Column { anchors.fill: parent; TaskReminderBannerStrip { width: parent.width } "
             "MeetingReminderBannerStrip { width: parent.width } } Item",
             themeColours(QString::fromLatin1(theme)));
      w.deliver(w.due("a", "Pay rent", 10));
      const CalendarEvent standup(std::nullopt, w.work.id, "cal", "s", "Standup", inMinutes(10), inMinutes(40));
      calendar.presentMeetingReminder(standup, CalendarModel::meetingReminderOccurrenceKey(standup));
      for (const QString& prefix : {QStringLiteral("task"), QStringLiteral("meeting")}) {
        QTRY_VERIFY(w.item(prefix + "ReminderSubtitle") && w.item(prefix + "ReminderHeading"));
        const QImage image = view_test::shot(w.window, QStringLiteral("reminder-strip-%1").arg(theme));
        for (const char* line : {"ReminderHeading", "ReminderTitle", "ReminderSubtitle"}) {
          QQuickItem* label = w.item(prefix + line);
          QVERIFY2(label, line);
          const QPointF beside = label->mapToScene(QPointF(-4, label->height() / 2)) * w.window->devicePixelRatio();
          const QColor strip = image.pixelColor(beside.toPoint());
          const double ratio = view_test::contrast(label->property("color").value<QColor>(), strip);
          QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2%3 on %4: %5").arg(theme, prefix, line, strip.name()).arg(ratio)));
        }
      }
    }
  }

  void theDueLine() {
    const AccountID account(*Uuid::parse("00000001-0000-4000-8000-000000000001"));
    ReminderTask undated(std::nullopt, account, "x", "L", "x");
    const Instant now = inMinutes(0);
    QCOMPARE(TaskReminderOverlay::subtitle(undated, now, 15), QStringLiteral("No due date"));
    struct Case {
      std::chrono::seconds offset;
      QString relative;
    };
    const std::vector<Case> cases{{std::chrono::minutes(10), "in 10 minutes"},
                                  {-std::chrono::hours(2), "2 hours ago"},
                                  {std::chrono::hours(24), "in 1 day"}};
    for (const auto& c : cases) {
      ReminderTask t = undated;
      t.dueDate = now + c.offset;
      const QString line = TaskReminderOverlay::subtitle(t, now, 30);
      QVERIFY2(line.startsWith("Due "), qPrintable(line));
      QVERIFY2(line.endsWith(QStringLiteral(" \u00B7 ") + c.relative + QStringLiteral(" \u00B7 alerts 30 min before")),
               qPrintable(line));
    }
  }

 private:
  view_test::ReminderOverlaySettings settings;
};

QTEST_MAIN(TaskReminderOverlayTest)
#include "task_reminder_overlay_test.moc"
