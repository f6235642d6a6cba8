// The calendar's month grid with 5,000 events in the shown month: the day index rebuilt from
// the committed events and the 42 cells made ready for display ("commit", goal 16 ms), and a
// step to the next month and back, which reads only the visible days ("step"). The week of a
// crowded month with its lanes ("week").
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <random>

#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_ui_calendar/calendar_view.hpp"

using namespace tovrin_app;
namespace cl = tovrin_app::calendar_layout;

namespace {

const QTimeZone kZone("Europe/Berlin");

// Minutes may run past 1440 and then land on a later day. They are elapsed time from local
// midnight, so on 29 March 2026, when Berlin's clocks go forward, 540 gives 10:00, not 09:00.
Instant local(const QDate& day, int minutes) {
  return cl::toInstant(QDateTime(day, QTime(0, 0), kZone).addSecs(minutes * 60LL));
}

// The member order is also the lifetime order: the model is given the preferences, the calendar
// the model and the view the calendar, all by pointer or reference, and destruction runs from the
// last member back.
struct Month {
  QTemporaryDir dir;
  std::unique_ptr<Preferences> prefs;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<CalendarModel> calendar;
  std::unique_ptr<CalendarView> view;
  cl::CalendarSystem system;

  Month() {
    prefs = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.json")));
    AppModelOptions options;
    options.preferences = prefs.get();
    options.databasePath = dir.filePath(QStringLiteral("unused.sqlite"));
    model = std::make_unique<AppModel>(options);
    std::vector<Account> accounts(3);
    for (int i = 0; i < 3; ++i) {
      accounts[i].id = AccountID(Uuid::random());
      accounts[i].emailAddress = "user" + std::to_string(i) + "@example.org";
      accounts[i].defaultColorHex = i == 0 ? std::optional<std::string>("#3366CC") : std::nullopt;
      accounts[i].sortOrder = i;
    }
    model->accounts()->setAccounts(accounts);
    CalendarModelHooks hooks;
    hooks.timeZone = [] { return kZone; };
    calendar = std::make_unique<CalendarModel>(*model, hooks);
    // A fixed seed and plain remainders instead of library distributions give the same events on
    // every run, so timings stay comparable.
    std::mt19937 random(44);
    const QDate first(2026, 3, 1);
    std::vector<std::vector<CalendarEvent>> events(3);
    for (int i = 0; i < 5000; ++i) {
      const auto& a = accounts[static_cast<std::size_t>(i % 3)];
      const QDate day = first.addDays(static_cast<int>(random() % 31));
      const int start = static_cast<int>(random() % (24 * 4)) * 15;
      // Starts range from 0 to 1425 minutes, so an event may cross midnight: 1425 + 120 ends at
      // 01:45 the next day. Every 50th event lasts three days.
      const int length = i % 50 == 0 ? 3 * 24 * 60 : 15 + static_cast<int>(random() % 8) * 15;
      CalendarEvent e(std::nullopt, a.id, "cal", "ev-" + std::to_string(i), "Event " + std::to_string(i),
                      local(day, start), local(day, start + length));
      // This overrides the times drawn above: where i is a multiple of 200 the three-day event
      // becomes a one-day one, leaving 75 long events and 125 all-day ones.
      if (i % 40 == 0) {
        e.allDay = true;
        e.start = local(day, 0);
        e.end = local(day.addDays(1), 0);
      }
      if (i % 3 == 0) e.organizer = MailAddress{std::nullopt, a.emailAddress};
      events[static_cast<std::size_t>(i % 3)].push_back(std::move(e));
    }
    for (int i = 0; i < 3; ++i) calendar->commitCalendarEvents(accounts[i].id, std::move(events[i]));
    view = std::make_unique<CalendarView>();
    view->setCalendar(calendar.get());
    system.zone = kZone;
    system.firstWeekday = 1;
    system.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    // The clock is pinned inside the generated month, so the result does not depend on the date of
    // the run.
    view->setClock([] { return local(QDate(2026, 3, 11), 9 * 60); });
    view->setCalendarSystem(system);
  }
};

// Built on the first call, which comes from a running benchmark and so after main has made the
// application object. The benchmarks share this one instance, and each calls it before its timed
// loop.
Month& month() {
  static Month m;
  return m;
}

// What a commit costs: every event bucketed again, then the month's cells.
void BM_MonthCommit(benchmark::State& state) {
  auto& m = month();
  // Setting the same system again stands in for a commit; the loop measures something only as long
  // as the view rebuilds for an equal value.
  for (auto _ : state) m.view->setCalendarSystem(m.system);
  if (m.view->displayedEvents().size() != 5000) state.SkipWithError("events missing");
  state.counters["cells"] = m.view->monthCells()->rowCount();
}

// Moving the focus reads only the visible days from the index.
void BM_MonthStep(benchmark::State& state) {
  auto& m = month();
  for (auto _ : state) {
    // Stepping forward and back leaves the focus where it was, so each iteration does the same
    // work; the reported time covers two steps.
    m.view->stepFocus(1);
    m.view->stepFocus(-1);
  }
}

void BM_WeekOfACrowdedMonth(benchmark::State& state) {
  auto& m = month();
  m.view->setScope(QStringLiteral("week"));
  m.model->commands()->setCalendarNavScope(QStringLiteral("week"));
  for (auto _ : state) {
    m.view->stepFocus(1);
    m.view->stepFocus(-1);
  }
  m.model->commands()->setCalendarNavScope(QStringLiteral("month"));
}

}  // namespace

BENCHMARK(BM_MonthCommit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthStep)->Unit(benchmark::kMillisecond);
// Registered after the month benchmarks, as it changes the scope on the shared view and model.
BENCHMARK(BM_WeekOfACrowdedMonth)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
