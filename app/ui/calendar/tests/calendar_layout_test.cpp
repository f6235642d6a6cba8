// The calendar grids' arithmetic as tables: timed lanes, offsets and heights, lane widths,
// drags turned into quarter-hour times (also on days with a clock change), the hours a grid
// must show, the month's cells and titles, the day index, create-event defaults, availability
// addresses and conflicts, the response look and the merged event list.
#include <QtTest>

#include "tovrin_app_ui_calendar/calendar_day_index.hpp"
#include "tovrin_app_ui_calendar/calendar_layout.hpp"

using namespace tovrin_app;
namespace cl = tovrin_app::calendar_layout;

namespace {

// Berlin is used for its clock changes: 29 March 2026 has 23 hours, with 02:00 to 03:00 skipped,
// and 25 October 2026 has 25. Several tables below depend on those two dates.
const QTimeZone kBerlin("Europe/Berlin");

// The text has no zone, so it is parsed as machine-local time. setTimeZone then keeps the same
// clock reading and places it in the wanted zone, which makes the tests independent of where they
// run.
Instant at(const QString& iso, const QTimeZone& zone = kBerlin) {
  QDateTime local = QDateTime::fromString(iso, Qt::ISODate);
  local.setTimeZone(zone);
  return cl::toInstant(local);
}
QDate day(const QString& iso) { return QDate::fromString(iso, Qt::ISODate); }
// Cuts the text after the seconds. 19 characters are "2026-03-10T10:00:00"; the zone offset that
// Qt appends for such times is dropped, so the expected values can be plain clock times.
QString iso(Instant t, const QTimeZone& zone = kBerlin) { return cl::toDateTime(t, zone).toString(Qt::ISODate).left(19); }

// Writes n as one hex digit at the end of the first and the last group: 1 gives
// 00000001-0000-4000-8000-000000000001. It works for 0 to 15; a larger n would make a group too
// long, and the result of parse is dereferenced unchecked.
AccountID accountId(int n) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "0000000%X-0000-4000-8000-00000000000%X", n, n);
  return AccountID(*Uuid::parse(uuid));
}

// The id fills two constructor arguments, and the tests read it back through providerEventId. With
// allDay set, just the date part of both texts counts and the end is exclusive: 9 March to 12
// March covers the 9th, 10th and 11th.
CalendarEvent ev(const std::string& id, const QString& start, const QString& end, bool allDay = false,
                 int account = 1, const std::string& calendar = "cal") {
  CalendarEvent e(std::nullopt, accountId(account), calendar, id, id, at(start), at(end));
  e.allDay = allDay;
  if (allDay) {  // kept as its dates: midnight UTC of the first and of the day after the last
    e.start = allDayInstant(QDate::fromString(start.left(10), Qt::ISODate));
    e.end = allDayInstant(QDate::fromString(end.left(10), Qt::ISODate));
  }
  return e;
}

// Weekdays count from 1 for Monday to 7 for Sunday. The locale is fixed so that titles and weekday
// names do not follow the machine's settings.
cl::CalendarSystem english(int firstWeekday) {
  cl::CalendarSystem c;
  c.zone = kBerlin;
  c.firstWeekday = firstWeekday;
  c.locale = QLocale(QLocale::English, QLocale::UnitedStates);
  return c;
}

}  // namespace

// Each private slot is a test of its own, run by Qt Test, and no state is kept between them. Most
// walk a table of cases. A failed check returns from its slot, so the later rows of that table are
// not reached, which is why many checks name their row in the message.
class CalendarLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  // An event takes the lowest lane that is free at its start, and an end equal to the next start
  // counts as free. In the long case a holds lane 0 until 12:00, b takes 1 and c takes 2. At 11:00
  // b has ended, so d reuses lane 1, and e is back in lane 0. The total stays 3 for the whole day,
  // even for e, which has no neighbour.
  void lanesFirstFitAcrossTheDay() {
    struct Case {
      const char* name;
      std::vector<CalendarEvent> events;
      std::map<std::string, int> columns;
      int total;
    };
    // An empty day still reports one column, not zero.
    const std::vector<Case> cases{
        {"none", {}, {}, 1},
        {"back to back share a lane",
         {ev("a", "2026-03-10T09:00", "2026-03-10T10:00"), ev("b", "2026-03-10T10:00", "2026-03-10T11:00")},
         {{"a", 0}, {"b", 0}},
         1},
        {"freed lane is reused, one count for the whole day",
         {ev("a", "2026-03-10T09:00", "2026-03-10T12:00"), ev("b", "2026-03-10T10:00", "2026-03-10T11:00"),
          ev("c", "2026-03-10T10:30", "2026-03-10T11:30"), ev("d", "2026-03-10T11:00", "2026-03-10T11:30"),
          ev("e", "2026-03-10T15:00", "2026-03-10T16:00")},
         {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 1}, {"e", 0}},
         3},
        // Equal times: the smaller storage key takes the lower lane, whatever the input order.
        {"ties by key", {ev("z", "2026-03-10T09:00", "2026-03-10T10:00"), ev("m", "2026-03-10T09:00", "2026-03-10T10:00")},
         {{"m", 0}, {"z", 1}}, 2},
    };
    for (const auto& c : cases) {
      const auto lanes = cl::timedHorizontalLaneAssignment(c.events);
      QCOMPARE(lanes.totalColumns, c.total);
      // Comparing the sizes as well catches surplus entries, which the loop over the known events
      // would not notice.
      QCOMPARE(lanes.columnsByKey.size(), c.columns.size());
      for (const auto& e : c.events) QVERIFY2(lanes.columnOf(e) == c.columns.at(e.providerEventId), c.name);
    }
  }

  // An hour is 44 points and the default window runs from 06:00 to 22:00, so it is 704 points
  // high. A block's y is its clipped start and its height the clipped length, raised to 26 if
  // smaller.
  void blocksAreClippedToTheWindowWithAMinimumHeight() {
    struct Case {
      QString start, end;
      std::optional<std::pair<double, double>> layout;  // y, height
    };
    // 05:00 to 07:00 is cut to 06:00 to 07:00: y 0, height 44. 21:30 lies 15.5 hours down, 682
    // points; its remaining half hour would be 22 points and is raised to 26. Five minutes at
    // 10:00 give y 176 and again 26. 20:00 to 02:00 stops at 22:00: y 616, height 88. An event
    // without length and one after 22:00 get no block.
    const std::vector<Case> cases{
        {"2026-03-10T05:00", "2026-03-10T07:00", std::pair{0.0, 44.0}},
        {"2026-03-10T21:30", "2026-03-10T23:00", std::pair{682.0, 26.0}},
        {"2026-03-10T10:00", "2026-03-10T10:05", std::pair{176.0, 26.0}},
        {"2026-03-10T20:00", "2026-03-11T02:00", std::pair{616.0, 88.0}},
        {"2026-03-10T10:00", "2026-03-10T10:00", std::nullopt},
        {"2026-03-10T23:00", "2026-03-10T23:30", std::nullopt},
    };
    for (const auto& c : cases) {
      const auto layout = cl::timedEventLayout(ev("x", c.start, c.end), day("2026-03-10"), kBerlin);
      // Whether there is a layout is compared first, so that a block that should not exist fails
      // here and the values below are read just when both sides have one.
      QCOMPARE(layout.has_value(), c.layout.has_value());
      if (!layout) continue;
      QVERIFY2(qAbs(layout->y - c.layout->first) < 1e-6, qPrintable(c.start));
      QVERIFY2(qAbs(layout->height - c.layout->second) < 1e-6, qPrintable(c.start));
    }
  }

  // Both edges are exclusive for events that merely touch them: one starting at 22:00 is out, and
  // so is the overnight one that ended at 02:00. All-day events are not listed. The event without
  // length at 10:00 is kept, although the layout test above gives such an event no block.
  void theDaysTimedListKeepsWhatMeetsTheWindow() {
    const std::vector<CalendarEvent> events{
        ev("early", "2026-03-10T04:00", "2026-03-10T05:00"), ev("spans-six", "2026-03-10T05:00", "2026-03-10T07:00"),
        ev("zero", "2026-03-10T10:00", "2026-03-10T10:00"), ev("late-in", "2026-03-10T21:30", "2026-03-10T22:30"),
        ev("at-ten-pm", "2026-03-10T22:00", "2026-03-10T23:00"), ev("allday", "2026-03-10T00:00", "2026-03-11T00:00", true),
        ev("overnight", "2026-03-09T20:00", "2026-03-10T02:00")};
    QStringList ids;
    for (const auto& e : cl::timedEventsInTimelineWindow(day("2026-03-10"), events, kBerlin))
      ids << QString::fromStdString(e.providerEventId);
    QCOMPARE(ids, QStringList({"spans-six", "zero", "late-in"}));
  }

  void laneGeometry() {
    // Three lanes in 300 points have two gaps of 2 points: (300 - 4) / 3 = 98.6667 per lane. The
    // second lane then starts at 100.6667 and the third at 201.3333.
    auto g = cl::laneGeometry(300, 3);
    QVERIFY(qAbs(g.slotWidth - 98.6667) < 1e-3);
    QVERIFY(qAbs(g.xOffset(1) - 100.6667) < 1e-3);
    QVERIFY(qAbs(g.xOffset(2) - 201.3333) < 1e-3);
    // Two points cannot hold three lanes and their gaps, so the width is held at 1 instead of
    // going negative. A single lane has no gap and takes the full width.
    QCOMPARE(cl::laneGeometry(2, 3).slotWidth, 1.0);
    QCOMPARE(cl::laneGeometry(120, 1).slotWidth, 120.0);
    // The block's text rules.
    struct Text {
      double w, h;
      int lines;
      bool time;
      double padding;
    };
    // The paddings match 8 percent of the width, held between 2 and 6: 60 gives 4.8, 100 would
    // give 8 and is cut to 6, 20 would give 1.6 and is raised to 2. The time line needs room both
    // ways: it shows at 100 by 44, but not at 50 by 44 or 100 by 26.
    for (const auto& t : std::vector<Text>{{50, 44, 1, false, 4}, {100, 44, 4, true, 6}, {100, 26, 2, false, 6},
                                           {60, 40, 4, false, 4.8}, {20, 60, 1, false, 2}}) {
      QCOMPARE(cl::titleLineLimit(t.w, t.h), t.lines);
      QCOMPARE(cl::showsTimeLine(t.w, t.h), t.time);
      QVERIFY(qAbs(cl::blockHorizontalPadding(t.w) - t.padding) < 1e-9);
    }
  }

  void dragsMoveEventsContinuously() {
    // The raw conversion: 44 points an hour in the 06-22 window.
    QCOMPARE(cl::timedMoveSecondsFromTranslation(44, day("2026-03-10"), kBerlin), 3600.0);
    // An upward drag is negative and moves the event earlier. One point is 3600 / 44, about 81.8
    // seconds, which the next check allows to be off by a hundredth.
    QCOMPARE(cl::timedMoveSecondsFromTranslation(-22, day("2026-03-10"), kBerlin), -1800.0);
    QVERIFY(qAbs(cl::timedMoveSecondsFromTranslation(1, day("2026-03-10"), kBerlin) - 81.818) < 0.01);
    struct Case {
      QString start, end, column;
      double dy;
      cl::TimeWindow window;
      QString newStart, newEnd;
    };
    // Covers 00:00 to 24:00, in contrast to the default 06:00 to 22:00 that the rows with empty
    // braces use. A clock change falls inside this window but outside the default one, so the two
    // scale differently on such days.
    const cl::TimeWindow whole{0, 24};
    // On the 23-hour day 44 of 1056 points are 23 / 24 of an hour, 57.5 minutes. The start goes
    // from 01:00 to 01:57:30. The end, 01:30 plus 57.5 minutes, lands in the skipped hour and
    // reads 03:27:30, so the real length is still 30 minutes. At 5.5 points an ordinary hour scale
    // gives 450 seconds, hence 10:07:30.
    const std::vector<Case> cases{
        {"2026-03-10T10:00:00", "2026-03-10T11:00:00", "2026-03-10", 44, {}, "2026-03-10T11:00:00", "2026-03-10T12:00:00"},
        // No snapping: the event moves as far as it was dragged.
        {"2026-03-10T10:00:00", "2026-03-10T11:00:00", "2026-03-10", 5.5, {}, "2026-03-10T10:07:30", "2026-03-10T11:07:30"},
        {"2026-03-10T10:00:00", "2026-03-10T11:00:00", "2026-03-10", 2.2, {}, "2026-03-10T10:03:00", "2026-03-10T11:03:00"},
        {"2026-03-10T10:00:00", "2026-03-10T10:20:00", "2026-03-10", -22, {}, "2026-03-10T09:30:00", "2026-03-10T09:50:00"},
        {"2026-03-10T10:03:16", "2026-03-10T10:48:16", "2026-03-10", 0, {}, "2026-03-10T10:03:16", "2026-03-10T10:48:16"},
        // A whole-day column on the 23-hour day: 1056 points are 23 hours.
        {"2026-03-29T00:00:00", "2026-03-29T01:00:00", "2026-03-29", 1056, whole, "2026-03-30T00:00:00", "2026-03-30T01:00:00"},
        {"2026-03-29T01:00:00", "2026-03-29T01:30:00", "2026-03-29", 44, whole, "2026-03-29T01:57:30", "2026-03-29T03:27:30"},
        // ... and on the 25-hour day 1056 points are 25 hours.
        {"2026-10-25T00:00:00", "2026-10-25T01:00:00", "2026-10-25", 1056, whole, "2026-10-26T00:00:00", "2026-10-26T01:00:00"},
        // The 06-22 window is 16 hours on both.
        {"2026-03-29T10:00:00", "2026-03-29T11:00:00", "2026-03-29", 44, {}, "2026-03-29T11:00:00", "2026-03-29T12:00:00"},
    };
    for (const auto& c : cases) {
      // The column's day is passed apart from the event because the scale comes from the day the
      // drag is measured on. Both ends move by the same number of seconds, so an event of 20
      // minutes keeps its 20 minutes.
      const auto moved = cl::movedTimes(ev("x", c.start, c.end), c.dy, day(c.column), kBerlin, c.window);
      QCOMPARE(iso(moved.start), c.newStart);
      QCOMPARE(iso(moved.end), c.newEnd);
    }
    // A travel of 9 by 3 passes and 0 by 12 does not. The exact limit between them is not fixed by
    // these checks.
    QVERIFY(cl::isClickDrag(9, 3));
    QVERIFY(!cl::isClickDrag(0, 12));
  }

  // The window starts as 06:00 with a span of 16 hours and grows in full hours to take in timed
  // events. 04:30 moves the first hour to 4, and 4 to 22 is 18 hours. 23:15 pushes the end to 24,
  // again 18 hours from 6. The event from the evening before until 01:00 starts the grid at 0,
  // span 22. An all-day event changes nothing.
  void theGridGrowsToShowEventsOutsideItsHours() {
    struct Case {
      std::vector<CalendarEvent> events;
      int first, span;
    };
    const std::vector<Case> cases{
        {{ev("a", "2026-03-10T09:00", "2026-03-10T10:00")}, 6, 16},
        {{ev("a", "2026-03-10T04:30", "2026-03-10T05:00"), ev("b", "2026-03-10T09:00", "2026-03-10T10:00")}, 4, 18},
        {{ev("a", "2026-03-10T22:30", "2026-03-10T23:15"), ev("b", "2026-03-10T09:00", "2026-03-10T10:00")}, 6, 18},
        // Nothing inside 06-22: the grid still starts at 06:00 and reaches the late event.
        {{ev("a", "2026-03-10T23:00", "2026-03-10T23:30")}, 6, 18},
        {{ev("a", "2026-03-09T23:00", "2026-03-10T01:00")}, 0, 22},
        {{ev("allday", "2026-03-10T00:00", "2026-03-11T00:00", true)}, 6, 16},
    };
    for (const auto& c : cases) {
      const std::vector<QDate> days{day("2026-03-10")};
      const auto w = cl::shownWindow(days, c.events, kBerlin);
      QCOMPARE(w.firstHour, c.first);
      QCOMPARE(w.hourSpan, c.span);
      // Ties shownWindow to timedEventLayout: whatever made the window grow must also get a block
      // inside it. A rounding change in one of them alone would show up here.
      for (const auto& e : c.events)
        if (!e.allDay) QVERIFY(cl::timedEventLayout(e, day("2026-03-10"), kBerlin, w).has_value());
    }
  }

  void monthCellsAndTitles() {
    struct Month {
      QString first;
      int firstWeekday, leading, days;
    };
    // The leading blanks are the first day's weekday minus the week's first day, modulo 7. 1
    // February 2026 is a Sunday (7): with weeks from Monday that is 6 blanks, with weeks from
    // Sunday none. 1 June 2026 is a Monday and needs none.
    for (const auto& m : std::vector<Month>{{"2026-02-01", 1, 6, 28}, {"2026-02-01", 7, 0, 28}, {"2015-02-01", 7, 0, 28},
                                            {"2026-03-01", 1, 6, 31}, {"2026-06-01", 1, 0, 30}}) {
      const auto cells = cl::monthGridDays(day(m.first), m.firstWeekday);
      // Six full weeks for any month, so the grid keeps its height. Even 6 blanks and 31 days fill
      // just 37 cells.
      QCOMPARE(cells.size(), std::size_t(42));
      for (int i = 0; i < 42; ++i) {
        // Cells before and after the month are empty; they do not carry the neighbouring month's
        // dates.
        const bool present = i >= m.leading && i < m.leading + m.days;
        QCOMPARE(cells[i].has_value(), present);
        if (present) QCOMPARE(*cells[i], day(m.first).addDays(i - m.leading));
      }
    }
    QCOMPARE(cl::shortWeekdayHeaders(english(1).locale, 1).front(), QStringLiteral("Mon"));
    QCOMPARE(cl::shortWeekdayHeaders(english(7).locale, 7).front(), QStringLiteral("Sun"));

    // New Year 2026 is a Thursday, so its week crosses the year and both ends need their own year
    // in the title. Moving the first weekday from Sunday to Monday shifts both ends by one day.
    const auto newYear = at("2026-01-01T12:00");
    QCOMPARE(cl::navigationTitle(newYear, CalendarNavScope::week, english(7)),
             QStringLiteral("Sunday, December 28, 2025 \u2013 Saturday, January 3, 2026"));
    QCOMPARE(cl::navigationTitle(newYear, CalendarNavScope::week, english(1)),
             QStringLiteral("Monday, December 29, 2025 \u2013 Sunday, January 4, 2026"));
    QCOMPARE(cl::navigationTitle(at("2025-03-17T08:00"), CalendarNavScope::month, english(1)), QStringLiteral("March 2025"));
    QCOMPARE(cl::navigationTitle(at("2025-03-03T23:30"), CalendarNavScope::day, english(1)), QStringLiteral("Monday, March 3, 2025"));

    struct Step {
      QString from;
      CalendarNavScope scope;
      int delta;
      QString to;
    };
    // A month step lands on the first of the month at 00:00, so 31 January plus one month is 1
    // February and no day has to be clamped. Week and day steps keep the clock time: 28 March
    // 15:00 goes to 29 March 15:00, although only 23 hours lie between them.
    for (const auto& s : std::vector<Step>{{"2026-01-31T10:00:00", CalendarNavScope::month, 1, "2026-02-01T00:00:00"},
                                           {"2026-03-15T10:00:00", CalendarNavScope::month, -1, "2026-02-01T00:00:00"},
                                           {"2026-03-11T15:00:00", CalendarNavScope::week, 1, "2026-03-18T15:00:00"},
                                           {"2026-03-28T15:00:00", CalendarNavScope::day, 1, "2026-03-29T15:00:00"}})
      QCOMPARE(iso(cl::stepFocus(at(s.from), s.scope, s.delta, kBerlin)), s.to);
  }

  void theDayIndexBucketsEveryDayAnEventTouches() {
    // The list is deliberately out of order: a timed event stands before the all-day one, the
    // longest event comes near the end, and b-same-start precedes a-same-start. The expected lists
    // thus show the index's own ordering.
    const std::vector<CalendarEvent> events{
        ev("timed-3-days", "2026-03-09T09:00", "2026-03-11T17:00"),
        ev("allday-mon-wed", "2026-03-09T00:00", "2026-03-12T00:00", true),
        ev("to-midnight", "2026-03-12T22:00", "2026-03-13T00:00"),
        ev("zero-at-midnight", "2026-03-14T00:00", "2026-03-14T00:00"),
        ev("zero-at-ten", "2026-03-14T10:00", "2026-03-14T10:00"),
        ev("b-same-start", "2026-03-10T08:00", "2026-03-10T09:00"),
        ev("a-same-start", "2026-03-10T08:00", "2026-03-10T08:30"),
        ev("late", "2026-03-10T18:00", "2026-03-10T19:00"),
        ev("two-years", "2025-01-01T00:00", "2027-01-01T00:00", true),
        ev("over-dst", "2026-03-28T22:00", "2026-03-29T04:00"),
    };
    CalendarDayIndex index;
    index.rebuild(events, kBerlin);
    // eventsOn returns positions in index.events(), not events, so the ids have to be looked up in
    // that same list.
    const auto idsOn = [&](const QString& d) {
      QStringList ids;
      for (int i : index.eventsOn(day(d))) ids << QString::fromStdString(index.events()[i].providerEventId);
      return ids;
    };
    // All-day events come first, the earlier start leading, and timed ones follow by start.
    // b-same-start stays ahead of a-same-start as in the input, although its id sorts later.
    QCOMPARE(idsOn("2026-03-09"), QStringList({"two-years", "allday-mon-wed", "timed-3-days"}));
    QCOMPARE(idsOn("2026-03-10"),
             QStringList({"two-years", "allday-mon-wed", "timed-3-days", "b-same-start", "a-same-start", "late"}));
    QCOMPARE(idsOn("2026-03-12"), QStringList({"two-years", "to-midnight"}));
    // An end at 00:00 does not touch the new day, so to-midnight is missing on the 13th. On the
    // 14th the event without length at 10:00 is listed, while the one at 00:00 is not.
    QCOMPARE(idsOn("2026-03-13"), QStringList({"two-years"}));
    QCOMPARE(idsOn("2026-03-14"), QStringList({"two-years", "zero-at-ten"}));
    QCOMPARE(idsOn("2026-03-29"), QStringList({"two-years", "over-dst"}));
    QCOMPARE(idsOn("2027-01-01"), QStringList());
    // The same answer as filtering the whole list, for every day of the month.
    for (QDate d = day("2026-03-01"); d <= day("2026-03-31"); d = d.addDays(1)) {
      QStringList expected;
      for (const auto& e : cl::eventsOnDay(d, events, kBerlin)) expected << QString::fromStdString(e.providerEventId);
      QCOMPARE(idsOn(d.toString(Qt::ISODate)), expected);
    }
    // The 10th has six events: the cell keeps the first three and counts the other three as
    // overflow. With two events on the 12th nothing is left over.
    const auto cell = index.cell(day("2026-03-10"));
    QCOMPARE(cell.first.size(), std::size_t(3));
    QCOMPARE(cell.overflow, 3);
    QCOMPARE(index.cell(day("2026-03-12")).overflow, 0);
    // All-day chips of a day: only all-day events.
    QCOMPARE(cl::allDayEvents(day("2026-03-11"), events, kBerlin).size(), std::size_t(2));
    // The event of 9 to 11 March ends at the start of the 12th, so just the two-year one remains.
    QCOMPARE(cl::allDayEvents(day("2026-03-12"), events, kBerlin).size(), std::size_t(1));
  }

  // An all-day event is on its own dates in any zone, kept as midnight UTC (Graph, Google, the
  // store) or as an invitation's noon-UTC dates: Monday to Wednesday from 14 hours ahead of UTC to
  // 10 hours behind, never the Sunday before or the Thursday it ends on; a day sorts it first.
  void allDayEventsAreOnTheirDatesInAnyZone() {
    const QDate monday(2026, 3, 9);
    for (const char* zoneId : {"Pacific/Kiritimati", "Pacific/Auckland", "Europe/Berlin", "America/New_York",
                               "Pacific/Honolulu"}) {
      const QTimeZone zone(zoneId);
      // Adding 12 hours turns the stored midnight UTC into noon UTC, the second form in which
      // all-day dates arrive. Both must give the same days in each of the five zones.
      for (const auto offset : {std::chrono::hours(0), std::chrono::hours(12)}) {
        CalendarEvent offsite = ev("offsite", "2026-03-09T00:00", "2026-03-12T00:00", true);
        offsite.start += offset;
        offsite.end += offset;
        // At 00:30 local on Monday: before the all-day event in UTC terms in zones ahead of it.
        const CalendarEvent early(std::nullopt, accountId(1), "cal", "early", "early",
                                  cl::toInstant(QDateTime(monday, QTime(0, 30), zone)),
                                  cl::toInstant(QDateTime(monday, QTime(1, 0), zone)));
        CalendarDayIndex index;
        index.rebuild({early, offsite}, zone);
        // Runs from the Sunday before to the Thursday after, so both outer edges are tested along
        // with the three days of the event. In Honolulu, midnight UTC of Monday is still Sunday
        // 14:00, which is where a conversion through the zone would put the event a day early.
        for (int d = -1; d <= 3; ++d) {
          const QDate day = monday.addDays(d);
          const bool on = d >= 0 && d <= 2;
          const QString where = QString("%1 +%2h %3").arg(zoneId).arg(offset.count()).arg(day.toString(Qt::ISODate));
          QVERIFY2(cl::allDayEvents(day, {offsite}, zone).size() == (on ? 1u : 0u), qPrintable(where));
          QVERIFY2(offsite.intersects(cl::toInstant(QDateTime(day, QTime(12, 0), zone)), zone) == on, qPrintable(where));
          const auto ids = index.eventsOn(day);
          // offsite was passed second to rebuild, so its position is 1. Counting instead of
          // searching also catches an event filed twice under one day.
          QVERIFY2(std::count(ids.begin(), ids.end(), 1) == (on ? 1 : 0), qPrintable(where));
          // In Kiritimati, 00:30 on Monday is 10:30 UTC on Sunday, earlier than the all-day
          // event's stored start. Sorting by instant alone would put early first; the expected
          // order is all-day first.
          if (d == 0) QVERIFY2(ids == std::vector<int>({1, 0}), qPrintable(where));
        }
        QCOMPARE(cl::eventsOnDay(monday, {early, offsite}, zone).front().providerEventId, std::string("offsite"));
      }
    }
  }

  void createEventDefaults() {
    struct Case {
      QString now, defaultDay;
      bool allDay;
      QString start, end;
    };
    // For today the start matches now plus 30 minutes, moved up to the next quarter hour: 14:52:10
    // becomes 15:22:10 and then 15:30:10, the seconds kept. 14:45 gives 15:15, already on a
    // quarter. Another day starts at 10:00 whatever the time of the default day, and timed events
    // last one hour. All-day runs to the next midnight, here across the 23-hour day.
    for (const auto& c : std::vector<Case>{
             {"2026-03-10T14:52:10", "2026-03-10T00:00:00", false, "2026-03-10T15:30:10", "2026-03-10T16:30:10"},
             {"2026-03-10T14:45:00", "2026-03-10T09:00:00", false, "2026-03-10T15:15:00", "2026-03-10T16:15:00"},
             {"2026-03-10T14:45:00", "2026-03-12T18:00:00", false, "2026-03-12T10:00:00", "2026-03-12T11:00:00"},
             {"2026-03-10T14:45:00", "2026-03-29T18:00:00", true, "2026-03-29T00:00:00", "2026-03-30T00:00:00"}}) {
      const auto d = cl::createEventDefaults(at(c.defaultDay), c.allDay, at(c.now), kBerlin);
      QCOMPARE(iso(d.start), c.start);
      QCOMPARE(iso(d.end), c.end);
    }
    // 10:00 is meant as clock time. Ten hours counted from midnight would read 11:00 on this day,
    // because one hour is skipped.
    QCOMPARE(iso(cl::defaultMeetingInviteTime(day("2026-03-29"), kBerlin)), QStringLiteral("2026-03-29T10:00:00"));

    // What both new-event sheets share: the all-day switch (a 23-hour day included), the range
    // check and the account order.
    const auto whole = cl::createEventAllDaySwitched(at("2026-03-29T14:20:00"), true, kBerlin);
    // A day of fixed 24 hours would end at 01:00 on the 30th, so this pair checks that the end is
    // found by date.
    QCOMPARE(iso(whole.start), QStringLiteral("2026-03-29T00:00:00"));
    QCOMPARE(iso(whole.end), QStringLiteral("2026-03-30T00:00:00"));
    // Switched off, the given start stays and the end is set one hour later.
    const auto hour = cl::createEventAllDaySwitched(at("2026-03-29T14:20:00"), false, kBerlin);
    QCOMPARE(iso(hour.end), QStringLiteral("2026-03-29T15:20:00"));
    QVERIFY(!cl::createEventRangeError(hour.start, hour.end));
    // An event without length is refused with the same text as one that ends before it starts.
    QCOMPARE(cl::createEventRangeError(hour.start, hour.start), std::optional<QString>("End time must be after start time."));
    QCOMPARE(cl::createEventRangeError(hour.end, hour.start), std::optional<QString>("End time must be after start time."));
    std::vector<AccountID> ids;
    for (const char* u : {"00000001-0000-4000-8000-000000000001", "00000002-0000-4000-8000-000000000002",
                          "00000003-0000-4000-8000-000000000003", "00000004-0000-4000-8000-000000000004"})
      ids.push_back(AccountID{*Uuid::parse(u)});
    using O = std::optional<AccountID>;
    struct Pick {
      O defaultId, calendar, selected, first, expected;
    };
    // Each row removes the strongest candidate of the row before. The order is the default
    // account, then the calendar's, the selected one and the first one; with none of them there is
    // no account.
    for (const auto& p : std::vector<Pick>{{ids[0], ids[1], ids[2], ids[3], ids[0]},
                                           {O{}, ids[1], ids[2], ids[3], ids[1]},
                                           {O{}, O{}, ids[2], ids[3], ids[2]},
                                           {O{}, O{}, O{}, ids[3], ids[3]},
                                           {O{}, O{}, O{}, O{}, O{}}})
      QCOMPARE(cl::createEventAccount(p.defaultId, p.calendar, p.selected, p.first), p.expected);
  }

  void availabilityAddressesAndConflicts() {
    const auto typed = cl::createEventFreeBusyAddresses(" a@x.org, , b@x.org, nobody, a@x.org ", std::string("me@x.org"));
    QCOMPARE(typed, (std::vector<std::string>{"me@x.org", "a@x.org", "b@x.org", "a@x.org"}));
    QCOMPARE(cl::createEventFreeBusyAddresses("nobody", std::string("me@x.org")), std::vector<std::string>{"me@x.org"});

    CalendarEvent meeting = ev("m", "2026-03-10T10:00", "2026-03-10T11:00");
    meeting.organizer = MailAddress{std::nullopt, "Olga@X.org"};
    meeting.attendees = {CalendarAttendee{MailAddress{std::nullopt, " olga@x.org "}, MeetingResponseStatus::accepted, false},
                         CalendarAttendee{MailAddress{std::nullopt, "pat@x.org"}, MeetingResponseStatus::accepted, false}};
    QCOMPARE(cl::emailsForCalendarFreeBusy(meeting, std::string("me@x.org")),
             (std::vector<std::string>{"me@x.org", "olga@x.org", "pat@x.org"}));

    Account me;
    me.id = accountId(1);
    me.emailAddress = "me@x.org";
    const auto busy = [](const QString& s, const QString& e) {
      return FreeBusySlot{at(s), at(e), CalendarEventShowAs::busy};
    };
    const std::vector<FreeBusyResult> results{
        {"me@x.org", {busy("2026-03-10T12:00", "2026-03-10T13:00")}, false},
        {"olga@x.org", {busy("2026-03-10T12:00", "2026-03-10T13:00")}, false},
        {"Zed@x.org", {busy("2026-03-10T12:30", "2026-03-10T12:45")}, false},
        {"touch@x.org", {busy("2026-03-10T11:00", "2026-03-10T12:00"), busy("2026-03-10T13:00", "2026-03-10T14:00")}, false},
        {"zed@X.org", {busy("2026-03-10T12:00", "2026-03-10T12:15")}, false},
        {"amy@x.org", {busy("2026-03-10T12:10", "2026-03-10T12:20")}, false},
        {"unknown@x.org", {}, true},
        {"free@x.org", {FreeBusySlot{at("2026-03-10T12:00"), at("2026-03-10T13:00"), CalendarEventShowAs::free}}, false},
    };
    const auto line = cl::organizerRescheduleConflictLine(meeting, at("2026-03-10T12:00"), at("2026-03-10T13:00"), results, me);
    // amy comes before Zed, so the order ignores case; by character codes the capital Z would
    // lead. Of Zed's two spellings the first one is shown.
    QCOMPARE(line.value_or(QString()), QStringLiteral("May conflict with: amy@x.org, Zed@x.org (from last availability check)."));
    // A range without length yields no line, even though several people are busy around that time.
    QVERIFY(!cl::organizerRescheduleConflictLine(meeting, at("2026-03-10T13:00"), at("2026-03-10T13:00"), results, me));
    QCOMPARE(cl::organizerRescheduleAlertMessage(std::nullopt),
             QStringLiteral("This updates the event on your calendar provider. Recurring series are not supported from day view yet."));
    QVERIFY(cl::organizerRescheduleAlertMessage(line).endsWith(QStringLiteral("yet.\n\n") + *line));
  }

  void theViewersResponseLook() {
    Account me;
    me.id = accountId(1);
    me.emailAddress = "me@x.org";
    me.delegatedMailboxOwnerEmail = "boss@x.org";
    // Builds an event with an optional organizer and attendees given as address and answer. Taking
    // the organizer as an optional lets a row leave it out entirely.
    const auto with = [](std::optional<std::string> organizer, std::vector<std::pair<std::string, MeetingResponseStatus>> a) {
      CalendarEvent e = ev("e", "2026-03-10T10:00", "2026-03-10T11:00");
      if (organizer) e.organizer = MailAddress{std::nullopt, *organizer};
      for (auto& [email, status] : a) e.attendees.push_back(CalendarAttendee{MailAddress{std::nullopt, email}, status, false});
      return e;
    };
    using R = MeetingResponseStatus;
    using L = cl::ResponseLook;
    struct Case {
      CalendarEvent event;
      std::optional<Account> account;
      L look;
    };
    // Without an account the event gets the plain look. Being organizer outweighs a declined
    // answer, and the mailbox owner the account acts for counts as the viewer too. With several
    // matching attendees the first decides, here tentative before accepted, and a blank address is
    // passed over. Not being listed and an unknown answer both mean that a response is needed.
    for (const auto& c : std::vector<Case>{
             {with("x@x.org", {{"me@x.org", R::declined}}), std::nullopt, L::organizerOrAccepted},
             {with(" ME@x.org ", {{"me@x.org", R::declined}}), me, L::organizerOrAccepted},
             {with("boss@x.org", {}), me, L::organizerOrAccepted},
             {with(std::nullopt, {}), me, L::needsResponse},
             {with("x@x.org", {{"other@x.org", R::accepted}}), me, L::needsResponse},
             {with("x@x.org", {{" ", R::accepted}, {"me@x.org", R::tentative}, {"me@x.org", R::accepted}}), me, L::tentative},
             {with("x@x.org", {{"Me@X.org", R::accepted}}), me, L::organizerOrAccepted},
             {with("x@x.org", {{"me@x.org", R::declined}}), me, L::declined},
             {with("x@x.org", {{"me@x.org", R::unknown}}), me, L::needsResponse}})
      QCOMPARE(cl::visualKind(c.event, c.account), c.look);
    QCOMPARE(cl::responseOpacity(L::needsResponse), 0.55);
    QCOMPARE(cl::responseOpacity(L::tentative), 0.88);
    QCOMPARE(cl::responseOpacity(L::declined), 0.45);
  }

  void theShownEventsAreMergedFilteredAndOrdered() {
    const AccountID one = accountId(1), two = accountId(2);
    // Account one has three synced events in two calendars, written out of time order so that the
    // sorting is visible. "dup" also comes from mail below with the same calendar and id but a
    // later start.
    std::map<AccountID, std::vector<CalendarEvent>> synced{
        {one, {ev("late", "2026-03-10T15:00", "2026-03-10T16:00", false, 1, "work"),
               ev("hidden", "2026-03-10T08:00", "2026-03-10T09:00", false, 1, "private"),
               ev("dup", "2026-03-10T11:00", "2026-03-10T12:00", false, 1, "work")}},
        {two, {ev("other", "2026-03-10T09:00", "2026-03-10T10:00", false, 2, "cal")}}};
    CalendarEvent invite = ev("dup", "2026-03-10T11:30", "2026-03-10T12:00", false, 1, "work");
    CalendarEvent mailOnly = ev("mail", "2026-03-10T07:00", "2026-03-10T07:30", false, 1, "mail:invite");
    std::map<AccountID, std::vector<CalendarEvent>> fromMail{{one, {invite, mailOnly}}};
    std::map<AccountID, std::vector<CalendarListEntry>> lists{
        {one, {CalendarListEntry{"work", "Work", {}, {}, true, true, CalendarListKind::owned},
               CalendarListEntry{"private", "Private", {}, {}, true, false, CalendarListKind::owned}}}};
    // A hidden calendar is named by account and calendar id joined with a bar, so equal calendar
    // ids in two accounts stay apart. The second entry names the mail calendar, which is absent
    // from the account's list above.
    const std::set<std::string> hidden{one.uuidString() + "|private", one.uuidString() + "|mail:invite"};
    const auto ids = [](const std::vector<CalendarEvent>& events) {
      QStringList out;
      for (const auto& e : events) out << QString::fromStdString(e.providerEventId) + "@" + cl::toDateTime(e.start, kBerlin).toString("HH:mm");
      return out;
    };
    // The synced dup at 11:00 wins over the mail copy at 11:30. "hidden" is gone with its
    // calendar, but the mail event is still shown although its key is in the hidden set. The
    // result of both accounts is ordered by start.
    QCOMPARE(ids(cl::mergedCalendarEvents({one, two}, synced, fromMail, lists, hidden)),
             QStringList({"mail@07:00", "other@09:00", "dup@11:00", "late@15:00"}));
    // Just the accounts passed in contribute; account one's events stay out although the maps
    // still hold them.
    QCOMPARE(ids(cl::mergedCalendarEvents({two}, synced, fromMail, lists, hidden)), QStringList({"other@09:00"}));
    std::vector<Account> accounts(2);
    accounts[0].id = one;
    accounts[1].id = two;
    // An empty filter means no restriction. In the next check the id 9 belongs to no account and
    // is dropped without an error.
    QCOMPARE(cl::accountIdsMatchingFilter(accounts, {}).size(), std::size_t(2));
    QCOMPARE(cl::accountIdsMatchingFilter(accounts, {two, accountId(9)}), std::vector<AccountID>{two});
  }
};

// Starts a QCoreApplication without a GUI, so the tests run on machines without a display. The moc
// include after it is needed because the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(CalendarLayoutTest)
#include "calendar_layout_test.moc"
