// Reading a work answer's list of 20,000 rows: through the record coder (a JSON tree per row,
// what the application did before), in one pass, and in one pass after an answer that differs
// in 24 rows (what consecutive answers of an initial sync look like). Also the list diff of such
// answers against the shown rows.
// List diff, 20,000 rows, same ids / 24 added at the end (load 21-23, noisy): the earlier table
// (an id copied into four hash sets per row) 36.7 / 50.6 ms; one table of pointers 2.6-7.1 /
// 4.2-10.4 ms; by position 1.2-2.0 / 1.5-3.0 ms. Load 6, medians of three: table 2.19 / 2.31 ms,
// by position 1.11 / 1.46 ms.
// Reading, load 6, medians of three, rows remembered by digest in one flat table: record coder
// 920 ms, one pass 76.7 ms, one pass after an answer differing in 24 rows 21.3 ms.
// The digest table and the diff's id table on one shared flat table (load 14-18, best of eight,
// two runs each, before / after): one pass 70.0, 70.0 / 77.3, 67.2 ms; after 24 rows differ
// 19.3, 18.4 / 16.9, 15.9 ms; diff by table 2.44-2.45 / 2.38-2.46 ms (same ids) and 2.41-3.36 /
// 2.10-2.30 ms (24 added); by position 0.96-1.63 / 0.81-0.92 ms and 1.46-2.30 / 1.26-1.37 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "tovrin_app/json.hpp"
#include "tovrin_app_sync/message_list_model.hpp"
#include "tovrin_app_sync/sync_records.hpp"

namespace {

using namespace tovrin_app;

const AccountID kAccount{Uuid::random()};
const MailboxID kInbox(kAccount, "INBOX");
constexpr int kRows = 20000;

std::string row(int i, bool hydrated) {
  Message m(kAccount, std::to_string(100000 + i));
  m.mailboxIds = {kInbox};
  m.from = MailAddress{"Sender " + std::to_string(i % 97), "sender" + std::to_string(i % 97) + "@example.org"};
  m.to = {MailAddress{std::nullopt, "tester@example.org"}};
  m.subject = "Generated message " + std::to_string(i) + " token" + std::to_string(i);
  m.receivedAt = instantFromUnixSeconds(1700000000 - i);
  m.internetMessageId = "<gen" + std::to_string(i) + "@example.org>";
  m.flags = {MessageFlag::read};
  if (hydrated) {
    m.snippet = "Line 0 of generated message " + std::to_string(i) + " with ordinary text.";
    m.storeHasBodyPayload = true;
  }
  return toJson(m);
}

std::string answer(int hydratedUpTo) {
  std::string list = "[";
  for (int i = 0; i < kRows; ++i) list += (i ? "," : "") + row(i, i < hydratedUpTo);
  list += "]";
  return R"({"outcome":{"upserts":0,"removals":0,"syncTokenReset":false,"hadChanges":true,"scheduleBodyPrefetch":false,)"
         R"("listReadyUpserts":0,"pendingHydrateCount":0,"hydratedCount":24},"summary":{"messages":)" +
         list + R"(,"removedProviderMessageIds":[],"messageCount":)" + std::to_string(kRows) +
         R"(,"hadChanges":true,"scheduleBodyPrefetch":false},"affectedMailboxIds":[]})";
}

std::string listOf(const std::string& text) {
  const auto from = text.find("\"messages\":") + 11;
  return text.substr(from, text.find(",\"removedProviderMessageIds\"") - from);
}

void BM_RecordCoderTree(benchmark::State& state) {
  const auto list = listOf(answer(0));
  for (auto _ : state) benchmark::DoNotOptimize(fromJsonArray<Message>(list));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RecordCoderTree)->Unit(benchmark::kMillisecond);

void BM_OnePass(benchmark::State& state) {
  const auto text = answer(0);
  for (auto _ : state) benchmark::DoNotOptimize(decodeExecuteWorkResult(text));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OnePass)->Unit(benchmark::kMillisecond);

void BM_OnePassAfterAnAnswerDifferingIn24Rows(benchmark::State& state) {
  const auto before = answer(0);
  const auto after = answer(24);
  for (auto _ : state) {
    state.PauseTiming();
    auto reader = std::make_unique<ExecuteWorkResultReader>();
    reader->read(kInbox, before);
    std::string text = after;
    state.ResumeTiming();
    auto read = reader->read(kInbox, std::move(text));
    state.PauseTiming();
    benchmark::DoNotOptimize(read);
    read = {};
    reader.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OnePassAfterAnAnswerDifferingIn24Rows)->Unit(benchmark::kMillisecond);

// The list diff of a 20,000-row list against the next answer: the same ids (arg 0), or 24 rows
// added at the end (arg 1) as an initial sync's next answer adds them; by the table every time
// (ShownRows::mayRepeat) or by position where the lists allow it.
void planBench(benchmark::State& state, ShownRows rows) {
  std::vector<FolderRowPtr> shown;
  for (int i = 0; i < kRows; ++i) {
    Message m(kAccount, std::to_string(100000 + i));
    m.subject = "Generated message " + std::to_string(i);
    shown.push_back(std::make_shared<const FolderRow>(FolderRow::of(m)));
  }
  std::vector<FolderRowPtr> incoming = shown;
  if (state.range(0) == 1) {
    shown.resize(kRows - 24);
    for (int i = 0; i < 12; ++i) {
      // Two changed rows as well: hydrated rows gain their snippet.
      FolderRow m = *incoming[std::size_t(i) * 100];
      m.snippet = "hydrated";
      incoming[std::size_t(i) * 100] = std::make_shared<const FolderRow>(std::move(m));
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(planListUpdate(shown, incoming, rows));
  state.SetItemsProcessed(state.iterations() * kRows);
}
void BM_ListDiffByTable(benchmark::State& state) { planBench(state, ShownRows::mayRepeat); }
void BM_ListDiffByPosition(benchmark::State& state) { planBench(state, ShownRows::distinct); }
BENCHMARK(BM_ListDiffByTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDiffByPosition)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
