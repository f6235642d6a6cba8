// The sync activity panel's counts while a run reports progress: 48 rows (half running), 1,000
// progress updates. Recounted over every row at each update and announced each time (what the
// mail view did before), against the running and ended sections following the rows, with the
// counts announced only when they change. "announced" is how many times the panel's counts
// were announced; each announcement makes the panel's bindings evaluate again.
// Load 13, medians of three: recounted 5.76 ms (1,000 announced), by section 1.08 ms (none).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "tovrin_app_sync/sync_activity_model.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"

using namespace tovrin_app;

namespace {

constexpr int kRows = MailSyncActivityModel::kMaxRows;
constexpr int kUpdates = 1000;

struct Panel {
  ManualSyncClock clock{instantFromUnixSeconds(1'800'000'000)};
  MailSyncActivityModel rows{clock};
  std::vector<Uuid> ids;
  Panel() {
    const AccountID account{Uuid::random()};
    for (int k = 0; k < kRows; ++k) {
      ids.push_back(rows.begin(account, "Work", MailSyncActivityKind::syncingMessages, std::string("Inbox")));
      if (k % 2) rows.end(ids.back(), false, std::nullopt);
    }
  }
  void report() {
    for (int n = 0; n < kUpdates; ++n)
      rows.update(ids[std::size_t(n % kRows)], std::nullopt, std::int64_t(n), std::int64_t(kUpdates));
  }
};

void BM_RecountEveryUpdate(benchmark::State& state) {
  Panel panel;
  std::pair<int, int> counts{0, 0};
  std::int64_t announced = 0;
  const int stateRole = panel.rows.roleNames().key("state", -1);
  QObject::connect(&panel.rows, &QAbstractItemModel::dataChanged, [&] {
    std::pair<int, int> now{0, 0};
    for (int r = 0; r < panel.rows.rowCount(); ++r)
      (panel.rows.index(r, 0).data(stateRole).toString() == QLatin1String("active") ? now.first : now.second)++;
    counts = now;
    ++announced;
  });
  for (auto _ : state) panel.report();
  benchmark::DoNotOptimize(counts);
  state.counters["announced"] = double(announced) / double(state.iterations());
}
BENCHMARK(BM_RecountEveryUpdate)->Unit(benchmark::kMillisecond);

void BM_SectionsFollowTheRows(benchmark::State& state) {
  Panel panel;
  SyncActivitySection running(true), ended(false);
  std::pair<int, int> counts{0, 0};
  std::int64_t announced = 0;
  const auto recount = [&] {
    const std::pair<int, int> now{running.rowCount(), ended.rowCount()};
    if (now == counts) return;
    counts = now;
    ++announced;
  };
  for (auto* section : {&running, &ended}) {
    QObject::connect(section, &QAbstractItemModel::rowsInserted, recount);
    QObject::connect(section, &QAbstractItemModel::rowsRemoved, recount);
    QObject::connect(section, &QAbstractItemModel::modelReset, recount);
  }
  running.setRows(&panel.rows);
  ended.setRows(&panel.rows);
  recount();
  announced = 0;
  for (auto _ : state) panel.report();
  if (counts != std::pair<int, int>{kRows / 2, kRows / 2}) state.SkipWithError("wrong counts");
  state.counters["announced"] = double(announced) / double(state.iterations());
}
BENCHMARK(BM_SectionsFollowTheRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
