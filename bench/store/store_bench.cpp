// Store benchmarks on a real database file with 100,000 generated messages in one folder:
// batched upsert throughput, the first display page, folder counts and full-text search.
// RelWithDebInfo, load 28-33, CPU medians: counts kept by the store 0.015 ms (11.5 ms when the
// folder's index rows were summed); first page of 200 rows 0.87 ms, a page mid-folder 1.1 ms;
// search, first 50 of a common word, 3.9 ms (p95 6.4 ms); first bulk upsert 29.4 s, the same
// with and without the kept counts.
// Search reading the full-text matches once, side by side with reading them twice, CPU medians
// (p95) of three paired runs at load 13-36: 3.04 (4.88) against 4.41 (7.62) ms; 3.89 (4.16)
// against 3.73 (5.41) ms; 2.28 (3.86) against 3.43 (4.69) ms.
// The same with the file mapped only 64 MB wide: 4.70 ms (first page 0.83 ms, counts 0.016 ms).
// Search answering list rows (no bodies), load 11-15: first 50 of a common word 2.41 ms median
// (p95 3.13 ms); first page 0.87 ms; counts 0.016 ms.
// The whole folder's display list as JSON (as every sync answer carries it), 20,000 messages,
// paired runs at load 6-19: 106-137 ms CPU (5.3-6.8 us a row) before the row writer read each
// value with one call and wrote keys and punctuation as whole pieces, 80-97 ms (4.0-4.8 us) after.
// 100,000 messages, load 3-4, the file mapped 1 GB (TOVRIN_BENCH_MMAP=1073741824) against 64 MB,
// the store's own: first page 0.95 / 1.04 ms, counts 0.018 / 0.014 ms, search first 50 of a
// common word 6.45 (p95 7.06) / 4.44 (p95 6.51) ms, the whole list 1.23 / 1.20 s.
// Again at load 6-8 (64 MB): first page 1.26 ms, counts 0.011 ms, search first 50 of a common
// word 6.20 ms (p95 11.0 ms), bulk upsert 22.8 s CPU. The whole list of 20,000 rows, load 15-18:
// 130-140 ms CPU.
// The file mapped 16 MB (the store's own now) against 64 MB, 2 cores of their own, two pairs
// [load 3-7]: search first 50 of a common word 5.90 / 5.76 ms against 5.76 / 6.24 ms; first page
// 1.28 / 1.40 ms against 1.09 / 1.17 ms; bulk upsert CPU 22.5 / 25.0 s against 20.4 / 23.0 s.
// The match read once as a set (no count first, no temporary index of it), two paired runs on 2
// cores of their own [load 10-13]: search first 50 of a common word 9.24 / 9.84 ms (p95 10.9 /
// 10.9 ms) before, 4.13 / 4.24 / 4.39 ms (p95 4.23 / 4.51 / 4.67 ms) after; first page 1.89-2.02
// ms and counts 0.015-0.016 ms either way. Of the search's time 79 % is FTS5 producing the match
// (the prefix term's lists merged and walked, ~20,000 rowids a word), 20 % the page's rows.
// Once more on the landed build [load 8-10]: search 4.13 ms (p95 4.30 ms), first page 2.10 ms,
// counts 0.017 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "fresh_store.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_wire/writer.hpp"

namespace {

constexpr int kBatch = 1000;

// TOVRIN_BENCH_MESSAGES shrinks the data set (whole batches) for a profiler run.
const int kMessages = [] {
  const char* n = std::getenv("TOVRIN_BENCH_MESSAGES");
  const int v = n ? std::atoi(n) / kBatch * kBatch : 0;
  return v > 0 ? v : 100000;
}();

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    std::mt19937 rng(7);
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 5000; ++i) {
      std::string s;
      const int len = 3 + static_cast<int>(rng() % 8);
      for (int k = 0; k < len; ++k) s += letters[rng() % 26];
      w.push_back(s);
    }
    return w;
  }();
  return words;
}

std::string words(std::mt19937& rng, int n) {
  // Zipf-like: low word indexes are common.
  std::string out;
  const auto& v = vocabulary();
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    out += v[static_cast<std::size_t>(std::pow(u, 3.0) * (v.size() - 1))];
  }
  return out;
}

// Headers and a snippet, as an initial sync writes them; bodies come later.
bool headers_only() { return std::getenv("TOVRIN_BENCH_HEADERS_ONLY") != nullptr; }

struct Data {
  std::filesystem::path dir;
  std::string path;
  tovrin_domain::AccountId account = tovrin_domain::AccountId::parse("0badcafe-0000-4000-8000-000000000001");
  std::vector<tovrin_domain::Message> messages;
};

Data& data() {
  static Data d = [] {
    Data d;
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovrin-store-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    d.dir = tmpl;
    d.path = (d.dir / "bench.sqlite").string();
    std::mt19937 rng(42);
    d.messages.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
      tovrin_domain::Message m;
      m.account_id = d.account;
      m.provider_message_id = "msg-" + std::to_string(i);
      m.id = tovrin_domain::MessageId{d.account, m.provider_message_id};
      m.mailbox_ids = {tovrin_domain::MailboxId{d.account, "INBOX"}};
      m.from = tovrin_domain::MailAddress{words(rng, 2), words(rng, 1) + "@example.com"};
      m.to = {tovrin_domain::MailAddress{std::nullopt, "me@example.com"}};
      m.subject = words(rng, 6);
      m.received_at = tovrin_domain::timestamp_from_unix(1600000000 + i * 60);
      m.snippet = words(rng, 20);
      if (!headers_only()) m.body_plain = words(rng, 250);
      m.attachment_metadata_confirmed = true;
      if (i % 3) m.flags = {tovrin_domain::MessageFlag::read};
      d.messages.push_back(std::move(m));
    }
    return d;
  }();
  return d;
}

tovrin_store::MailStore fresh_store(const std::string& path) {
  return tovrin_bench::fresh_store(path, data().account, "me@example.com");
}

// Writes all 100,000 messages in batches of 1,000 (one transaction per batch).
void BM_UpsertBatched(benchmark::State& state) {
  auto& d = data();
  for (auto _ : state) {
    state.PauseTiming();
    auto store = fresh_store(d.path);
    state.ResumeTiming();
    for (int start = 0; start < kMessages; start += kBatch) {
      std::vector<tovrin_domain::Message> batch(d.messages.begin() + start, d.messages.begin() + start + kBatch);
      store.upsert_messages(batch);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_UpsertBatched)->Iterations(1)->Unit(benchmark::kMillisecond);

// Re-upserting stored messages (merge with the stored copy, index and full-text rewrite).
void BM_ReUpsertBatched(benchmark::State& state) {
  auto& d = data();
  auto store = tovrin_store::MailStore::open(d.path);
  int start = 0;
  for (auto _ : state) {
    std::vector<tovrin_domain::Message> batch(d.messages.begin() + start, d.messages.begin() + start + kBatch);
    store.upsert_messages(batch);
    start = (start + kBatch) % kMessages;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ReUpsertBatched)->Iterations(20)->Unit(benchmark::kMillisecond);

double percentile(const std::vector<double>& v, double p) {
  auto sorted = v;
  std::sort(sorted.begin(), sorted.end());
  return sorted[static_cast<std::size_t>(p * (sorted.size() - 1))];
}

// One open store for the reads, as the application's store handle keeps one (a warm page cache).
// TOVRIN_BENCH_MMAP=n maps n bytes of the file instead of the store's own choice.
tovrin_store::MailStore& reader() {
  static tovrin_store::MailStore store = [] {
    auto s = tovrin_store::MailStore::open(data().path);
    if (const char* mm = std::getenv("TOVRIN_BENCH_MMAP"))
      sqlite3_exec(s.connection(), (std::string("PRAGMA mmap_size = ") + mm).c_str(), nullptr, nullptr, nullptr);
    return s;
  }();
  return store;
}

const tovrin_domain::MailboxId& inbox() {
  static const tovrin_domain::MailboxId id{data().account, "INBOX"};
  return id;
}

void BM_FirstDisplayPage(benchmark::State& state) {
  auto& store = reader();
  for (auto _ : state) {
    auto page = store.list_messages_for_display(inbox(), 200);
    if (page.size() != 200) state.SkipWithError("no full page (header-only data has no message ready for the list)");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_FirstDisplayPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A page of 200 rows half-way down the folder, continued from the row before it: as cheap as
// the first page, because the cursor seeks in the folder's time index.
void BM_DisplayPageMidFolder(benchmark::State& state) {
  auto& store = reader();
  const auto& middle = data().messages[static_cast<std::size_t>(kMessages / 2)];
  const tovrin_store::DisplayListCursor after{middle.received_at, middle.provider_message_id};
  for (auto _ : state) {
    auto page = store.list_messages_for_display_page(inbox(), 200, after);
    if (page.size() != 200) state.SkipWithError("no full page (header-only data has no message ready for the list)");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_DisplayPageMidFolder)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The whole folder's display list written as JSON, as every sync work item's answer carries it.
void BM_DisplayListJson(benchmark::State& state) {
  auto& store = reader();
  std::uint64_t rows = 0;
  for (auto _ : state) {
    tovrin_wire::Writer w;
    rows = store.write_messages_for_display_json(inbox(), w);
    benchmark::DoNotOptimize(w.str().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}
BENCHMARK(BM_DisplayListJson)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MessageCounts(benchmark::State& state) {
  auto& store = reader();
  for (auto _ : state) {
    auto counts = store.message_counts(inbox());
    if (counts.total != kMessages) state.SkipWithError("wrong total (header-only data has no message ready)");
    benchmark::DoNotOptimize(counts);
  }
}
BENCHMARK(BM_MessageCounts)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Simple search for one word taken from the stored text, 50 results; one query per iteration.
void BM_Search(benchmark::State& state) {
  auto& store = reader();
  std::mt19937 rng(3);
  const auto& v = vocabulary();
  for (auto _ : state) {
    state.PauseTiming();
    const auto& word = v[rng() % 400];  // words common enough to match many messages
    state.ResumeTiming();
    auto found = store.search_messages(data().account, word, 50);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Search)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(20)
    ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); })
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(data().dir);
  return 0;
}
