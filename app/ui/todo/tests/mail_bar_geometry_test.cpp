// Lane assignment of the to-do bar's day timeline, as a table of days.
#include "tovrin_app_ui_todo/mail_bar_geometry.hpp"

#include <gtest/gtest.h>

#include <array>

#include <string>
#include <vector>

using namespace tovrin_app;

namespace {

// "HH:MM" on one fixed day.
Instant at(const std::string& hm) {
  // The hour and minutes are read from fixed positions, so the hour needs its leading zero:
  // "09:30" gives 9 * 60 + 30 = 570, while "9:30" would be cut in the wrong places.
  const int minutes = std::stoi(hm.substr(0, 2)) * 60 + std::stoi(hm.substr(3, 2));
  // The base is not a midnight in UTC. That does not matter for the tests using this helper,
  // because they depend only on the order of the instants and the distances between them.
  return instantFromUnixSeconds(1'773'000'000 + minutes * 60);
}

// The name serves as both id and title, so the title that render() prints identifies the input
// event.
CalendarEvent event(const std::string& name, const std::string& from, const std::string& to) {
  const AccountID account(*Uuid::parse("00000001-0000-4000-8000-000000000001"));
  return CalendarEvent(std::nullopt, account, "cal", name, name, at(from), at(to));
}

struct Case {
  const char* name;
  std::vector<CalendarEvent> input;
  std::string expected;  // "title lane/total" per result entry, in result order
};

// Title and lane are joined without a space and entries are separated by one, so event A in lane 0
// of 2 becomes "A0/2". An empty result gives an empty string, which is what the "empty" row
// expects.
std::string render(const std::vector<MailBarEventGeometry::LaneAssignment>& out) {
  std::string s;
  for (const auto& a : out) {
    if (!s.empty()) s += ' ';
    s += a.event.title + std::to_string(a.lane) + "/" + std::to_string(a.totalLanes);
  }
  return s;
}

}  // namespace

// Events are taken by start, ties in input order, and each gets the lowest lane whose last event
// has ended. An end equal to the next start counts as ended. The total is shared by a whole
// cluster of linked overlaps: in "chain", C reuses lane 0 because A ended at 10:00, and A and D
// both report 2 lanes although they never meet. Zero-length events depend on order: Z before A is
// already over when A starts, so both get 0/1, but after A it falls inside A and takes lane 1 of
// 2.
TEST(MailBarEventGeometry, AssignsLanesPerCluster) {
  const std::vector<Case> cases{
      {"empty", {}, ""},
      {"one", {event("A", "09:00", "10:00")}, "A0/1"},
      {"back to back", {event("A", "09:00", "10:00"), event("B", "10:00", "11:00")}, "A0/1 B0/1"},
      {"freed lane reused",
       {event("A", "09:00", "11:00"), event("B", "10:00", "12:00"), event("C", "11:00", "12:00")},
       "A0/2 B1/2 C0/2"},
      {"chain",
       {event("A", "09:00", "10:00"), event("B", "09:30", "10:30"), event("C", "10:15", "11:00"),
        event("D", "10:45", "11:30")},
       "A0/2 B1/2 C0/2 D1/2"},
      {"separate clusters",
       {event("A", "09:00", "10:00"), event("B", "13:00", "14:00"), event("C", "13:30", "14:30")},
       "A0/1 B0/2 C1/2"},
      {"four at once",
       {event("A", "09:00", "12:00"), event("B", "09:00", "09:30"), event("C", "09:00", "09:30"),
        event("D", "09:00", "09:30")},
       "A0/4 B1/4 C2/4 D3/4"},
      {"equal starts keep input order", {event("A", "09:00", "10:00"), event("B", "09:00", "09:30")}, "A0/2 B1/2"},
      {"equal starts reversed", {event("B", "09:00", "09:30"), event("A", "09:00", "10:00")}, "B0/2 A1/2"},
      {"zero length inside", {event("A", "09:00", "10:00"), event("Z", "09:30", "09:30")}, "A0/2 Z1/2"},
      {"zero length first", {event("Z", "09:00", "09:00"), event("A", "09:00", "10:00")}, "Z0/1 A0/1"},
      {"zero length after", {event("A", "09:00", "10:00"), event("Z", "09:00", "09:00")}, "A0/2 Z1/2"},
      {"sorted by start", {event("C", "13:00", "14:00"), event("A", "09:00", "10:00")}, "A0/1 C0/1"},
  };
  // Comparing the rendered string checks order, lane and total at once, and the row name tells
  // which day failed.
  for (const auto& c : cases) EXPECT_EQ(render(MailBarEventGeometry::assignLanes(c.input)), c.expected) << c.name;
}

// A full-day window 1056 points wide (44 an hour) over a 44-point track.
TEST(MailBarEventGeometry, TimedBlockPlacement) {
  const Instant day = at("00:00");
  const Instant next = day + std::chrono::hours(24);
  // Hides the file-level Case inside this test. An empty xywh means that no block is placed, and
  // lines is then not compared.
  struct Case {
    const char* name;
    Instant start, end;
    int lane, lanes;
    std::optional<std::array<double, 4>> xywh;
    int lines;
  };
  // Minutes are counted from the start of the window, so negative values lie on the day before and
  // values above 1440 on the next day.
  const auto m = [&](int minutes) { return day + std::chrono::minutes(minutes); };
  // Horizontally, 600 minutes gives 1056 * 600 / 1440 = 440. Half an hour would be 22 wide but is
  // expected as 26, while a block cut off by the window's end keeps its shorter width, down to 4
  // for the last minute, whose x is held at 1054. Vertically, lanes start at 14 and step by 20.5
  // for two lanes, 14 for three and 10.75 for four. The height does not go below 14, and at that
  // height the title gets one line instead of two.
  const std::vector<Case> cases{
      {"half hour, one lane", m(600), m(630), 0, 1, std::array<double, 4>{440, 14, 26, 38}, 2},
      {"two hours, lane 1 of 2", m(600), m(720), 1, 2, std::array<double, 4>{440, 34.5, 88, 18.5}, 2},
      {"lane 2 of 3", m(600), m(660), 2, 3, std::array<double, 4>{440, 42, 44, 14}, 1},
      {"lane 3 of 4", m(600), m(660), 3, 4, std::array<double, 4>{440, 46.25, 44, 14}, 1},
      {"into the next day", m(23 * 60 + 50), m(24 * 60 + 30), 0, 1, std::array<double, 4>{1056.0 * 1430 / 1440, 14, 1056 - 1056.0 * 1430 / 1440, 38}, 2},
      {"last minute", m(23 * 60 + 59), next, 0, 1, std::array<double, 4>{1054, 14, 4, 38}, 2},
      {"from the day before", m(-120), m(60), 0, 1, std::array<double, 4>{0, 14, 44, 38}, 2},
      {"no lanes counts as one", m(600), m(630), 0, 0, std::array<double, 4>{440, 14, 26, 38}, 2},
      {"outside", m(-120), m(-60), 0, 1, std::nullopt, 0},
      {"zero length", m(600), m(600), 0, 1, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto p = MailBarEventGeometry::timedBlockPlacement(c.start, c.end, day, next, 1056, 44, c.lane, c.lanes);
    // Once both sides agree on having a value, testing p alone is enough before c.xywh is
    // dereferenced below.
    ASSERT_EQ(p.has_value(), c.xywh.has_value()) << c.name;
    if (!p) continue;
    EXPECT_NEAR(p->x, (*c.xywh)[0], 1e-9) << c.name;
    EXPECT_NEAR(p->y, (*c.xywh)[1], 1e-9) << c.name;
    EXPECT_NEAR(p->width, (*c.xywh)[2], 1e-9) << c.name;
    EXPECT_NEAR(p->height, (*c.xywh)[3], 1e-9) << c.name;
    EXPECT_EQ(p->titleLines, c.lines) << c.name;
  }
  // A window without length places nothing.
  EXPECT_FALSE(MailBarEventGeometry::timedBlockPlacement(m(600), m(630), day, day, 1056, 44, 0, 1));
}

// ---- the band's other arithmetic

#include "tovrin_app_ui_todo/mail_todo_bar.hpp"

namespace {

namespace L = MailToDoBarLayout;

// A fixed zone keeps the day boundaries and hours independent of the machine's own time zone.
const QTimeZone kUtc("UTC");

// 2026-03-09 at "HH:MM" UTC (the fixed day above is 2026-03-08 20:00 UTC onwards).
Instant utc(int day, int hour, int minute = 0) {
  // Hours are added to midnight, so hour 24 is valid and means the next midnight: utc(9, 24)
  // equals utc(10, 0). The hour grid test relies on this when a window ends at 24.
  return std::chrono::sys_days{std::chrono::year{2026} / 3 / day} + std::chrono::hours{hour} +
         std::chrono::minutes{minute};
}

}  // namespace

// 14 points are set aside first, then tasks get the stored width limited to what remains, and the
// calendar gets the rest. With 600 and 220 that is 586 - 220 = 366 for the calendar. With 100 only
// 86 remain, so tasks shrink and the calendar is 0. Negative totals or stored widths give 0, not a
// negative column.
TEST(MailTodoBarLayout, ColumnWidths) {
  struct Case {
    double total, stored, calendar, tasks;
  };
  const std::vector<Case> cases{{600, 220, 366, 220}, {234, 220, 0, 220}, {100, 220, 0, 86},
                                {14, 220, 0, 0},      {-5, 220, 0, 0},    {300, -40, 286, 0},
                                {300, 2000, 0, 286}};
  for (const auto& c : cases) {
    const auto w = L::columnWidths(c.total, c.stored);
    EXPECT_DOUBLE_EQ(w.calendar, c.calendar) << c.total << " " << c.stored;
    EXPECT_DOUBLE_EQ(w.tasks, c.tasks) << c.total << " " << c.stored;
  }
}

TEST(MailTodoBarLayout, HourWindowAndNowMarker) {
  struct Case {
    Instant day, now;
    int startHour, endHour;
    std::optional<double> now_fraction;
  };
  const std::vector<Case> cases{
      // Another day: the whole day, no marker.
      {utc(10, 9), utc(9, 15), 0, 24, std::nullopt},
      // Today before noon: from midnight to 12 hours after now (a partial hour adds a column).
      {utc(9, 0), utc(9, 9, 30), 0, 22, (9.5) / 22},
      // Today after noon: from 12 hours before now to midnight.
      {utc(9, 0), utc(9, 18), 6, 24, 12.0 / 18},
      // After noon at half past: the columns start at the whole hour, so the marker lies
      // half-way through the 14:00 column, not on its line.
      {utc(9, 0), utc(9, 14, 30), 2, 24, 12.5 / 22},
      // Just after midnight: a part of the twelfth hour adds a column.
      {utc(9, 0), utc(9, 0, 10), 0, 13, (10.0 / 60) / 13},
  };
  for (const auto& c : cases) {
    // The 12 is the reach in hours around now. At 14:30 it goes back to 02:30, which rounds down
    // to column 2; at 09:30 it goes forward to 21:30, which rounds up to 22.
    const auto w = L::timelineWindow(c.day, c.now, 12, kUtc);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->startHour, c.startHour);
    EXPECT_EQ(w->endHour, c.endHour);
    // The fraction is measured over the window just computed, not over the day: at 18:00 in the
    // window 6 to 24 it is (18 - 6) / 18.
    const auto f = L::nowFraction(c.day, c.now, *w, kUtc);
    ASSERT_EQ(f.has_value(), c.now_fraction.has_value());
    if (f) {
      EXPECT_NEAR(*f, *c.now_fraction, 1e-9);
    }
  }
}

// The day is half-open. "overnight" reaches into it and stays, "endsAtMidnight" stops exactly at
// its start and is dropped, and "tomorrow" begins exactly at its end and is dropped too. All-day
// events go to their own list.
TEST(MailTodoBarLayout, PeekDayKeepsEventsTouchingItInStartOrder) {
  const AccountID account(*Uuid::parse("00000001-0000-4000-8000-000000000001"));
  auto make = [&](const std::string& id, Instant from, Instant to, bool allDay = false) {
    CalendarEvent e(std::nullopt, account, "cal", id, id, from, to);
    e.allDay = allDay;
    return e;
  };
  // Noon is passed, not midnight, so the day must be derived from an instant anywhere within it.
  const auto lists = L::peekLists(utc(9, 12),
                                  {make("late", utc(9, 15), utc(9, 16)), make("overnight", utc(8, 23), utc(9, 1)),
                                   make("endsAtMidnight", utc(8, 22), utc(9, 0)), make("holiday", utc(9, 0), utc(10, 0), true),
                                   make("sameStart", utc(9, 15), utc(9, 17)), make("tomorrow", utc(10, 0), utc(10, 1))},
                                  kUtc);
  std::vector<std::string> timed, allDay;
  for (const auto& e : lists.timed) timed.push_back(e.title);
  for (const auto& e : lists.allDay) allDay.push_back(e.title);
  EXPECT_EQ(timed, (std::vector<std::string>{"overnight", "late", "sameStart"}));
  EXPECT_EQ(allDay, (std::vector<std::string>{"holiday"}));
  // Lanes run parallel to the timed list, with no entry for the all-day event. Index 2 is
  // "sameStart", which overlaps "late" from 15:00 and so takes the second of two lanes.
  ASSERT_EQ(lists.lanes.size(), 3u);
  EXPECT_EQ(lists.lanes[2].lane, 1);
  EXPECT_EQ(lists.lanes[2].totalLanes, 2);
}

TEST(MailTodoBarLayout, OpenTasksDatedFirstThenByTitle) {
  const AccountID account(*Uuid::parse("00000001-0000-4000-8000-000000000001"));
  auto task = [&](const std::string& title, std::optional<Instant> due, bool done = false) {
    ReminderTask t(std::nullopt, account, title, "L", title);
    t.dueDate = due;
    // A completion time is what marks a task as done. The done task also has the earliest due
    // date, so it would come first if it were not filtered out.
    if (done) t.completedAt = utc(1, 0);
    return t;
  };
  const auto sorted = L::sortedIncompleteTasks({task("Banana", std::nullopt), task("later", utc(12, 9)),
                                                task("done", utc(1, 9), true), task("apple", std::nullopt),
                                                task("sooner", utc(10, 9)), task("tie", utc(12, 9))});
  std::vector<std::string> titles;
  for (const auto& t : sorted) titles.push_back(t.title);
  // "apple" before "Banana" shows that case is ignored, since plain character order puts capitals
  // first. "later" and "tie" share a due time, and both input order and title order would put them
  // this way round.
  EXPECT_EQ(titles, (std::vector<std::string>{"sooner", "later", "tie", "apple", "Banana"}));
}

// Blocks spread over the whole hours of the columns, so an event at 15:00 starts on the 15:00
// line wherever the window begins; the hour labels carry no seconds whatever the locale.
TEST(MailTodoBarLayout, BlocksMeetTheHourLines) {
  struct Case {
    Instant now;
    int eventHour;
  };
  const double hourWidth = 44;
  // The times of day give windows with different first columns. At 14:30 the window is 2 to 24, so
  // the 15:00 event must start at 44 * 13 = 572; at 23:59 it starts at 11, so the 12:00 event is
  // at 44.
  for (const auto& c : std::vector<Case>{{utc(9, 14, 30), 15}, {utc(9, 9, 20), 15}, {utc(9, 23, 59), 12}, {utc(9, 3, 5), 3}}) {
    const auto w = L::timelineWindow(utc(9, 0), c.now, 12, kUtc);
    ASSERT_TRUE(w);
    const auto g = L::hourGrid(utc(9, 0), *w, kUtc);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->start, utc(9, w->startHour));
    EXPECT_EQ(g->end, utc(9, w->endHour));
    // The width must be a whole number of columns over the same span as the grid's start and end,
    // otherwise blocks would drift away from the hour lines.
    const double gridWidth = hourWidth * w->span();
    const auto p = MailBarEventGeometry::timedBlockPlacement(utc(9, c.eventHour), utc(9, c.eventHour + 1), g->start, g->end,
                                                             gridWidth, 44, 0, 1);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x, hourWidth * (c.eventHour - w->startHour), 1e-9);
    EXPECT_NEAR(p->width, hourWidth, 1e-9);
  }
  for (const char* name : {"C", "en_US", "de_DE", "ja_JP"}) {
    const QLocale locale(QString::fromLatin1(name));
    const QString label = L::hourLabel(7, locale);
    EXPECT_FALSE(label.isEmpty()) << name;
    // On a whole hour, seconds would show up as a second ":00", so this text reveals them.
    EXPECT_FALSE(label.contains(QStringLiteral(":00:00"))) << name << " " << label.toStdString();
    // Only the digit is required, which accepts both padded and unpadded hours.
    EXPECT_TRUE(label.contains(QLatin1Char('7'))) << name << " " << label.toStdString();
  }
  EXPECT_EQ(L::hourLabel(0, QLocale::c()), QStringLiteral("00:00"));
}
