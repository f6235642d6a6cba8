// An Exchange folder of 100,000 messages in a real store file (393 MB; item ids of 150 characters
// as Exchange gives them): one sync page naming 50 read changes, with no removals (/0) or with 10
// (/10), its listing empty so no full-list reconcile runs; and one collapse of copies of one item
// after it (the account holds none: the steady state). Run one benchmark per process
// (--benchmark_filter) so that its peak RSS is its own; the store file is built once by a child
// process (TOVRIN_BENCH_EWS_DIR, default /tmp/tovrin-ews-sync-bench) and copied for each run.
//
// Figures, time per page or collapse (mean of 5) and the process's peak RSS (15.1-15.5 MB with the
// store open): RelWithDebInfo, bench pair B (flock /work/bench-B.lock taskset -c 13,14 nice -n 5),
// this file built on main before the targeted reads (d46f5be) and after, run interleaved, three
// rounds, 2026-12-19 23:49-23:52 UTC, load 17-33:
//   page /0     before 4,314 / 3,533 / 3,173 ms, 353.8-353.9 MB   after 8.0 / 12.1 / 11.6 ms, 36.0-36.1 MB
//   page /10    before 6,779 / 5,649 / 4,498 ms, 354.0-354.2 MB   after 963 / 895 / 688 ms, 67.7-67.9 MB
//   collapse    before 1,907 / 1,916 / 1,220 ms, 353.8-354.1 MB   after 0.25 / 0.19 / 0.17 ms, 15.2-15.5 MB
// Before, the page read the folder's 100,000 list rows for its read changes, again for its
// removals and once more for the collapse. What is left of /10 is the ten deletions themselves,
// 60-90 ms each: deleting a message row makes the store's foreign-key check look for the folder
// index rows naming it, and that table has no index on its message alone, so it is scanned whole.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../process_usage.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/ews_dedupe.hpp"
#include "tovrin_sync/ews_mailbox_sync.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovrin_sync;
using tovrin_domain::Message;

constexpr int kRows = 100000;
constexpr const char* kAccount = "5d0c6e2a-8b1f-4e3a-9c7d-2f4b6a8e0c13";

AccountId account() { return AccountId::parse(kAccount); }
MailboxId inbox() { return MailboxId{account(), "ewsfid:AAMkADinbox"}; }
MailboxId sent() { return MailboxId{account(), "ewsfid:AAMkADsent"}; }

// Exchange item ids run to about 150 characters of base64.
std::string item_id(int n) {
  std::string id = "AAMkADk0ZjQ4NzFlLTM2ZDktNGQ4Yi1iZWM1LWQ2ZGI1NWYwNjE3MwBGAAAAAAC7";
  id += std::to_string(1000000 + n);
  id.append(150 - id.size(), 'A');
  return id;
}

Message row(const MailboxId& folder, int n) {
  Message m;
  m.account_id = folder.account_id;
  m.provider_message_id = "ewsitem:" + item_id(n);
  m.id = tovrin_domain::MessageId{m.account_id, m.provider_message_id};
  m.mailbox_ids = {folder};
  m.from = tovrin_domain::MailAddress{std::string("Sender ") + std::to_string(n % 500),
                                      "sender" + std::to_string(n % 500) + "@example.org"};
  m.to = {tovrin_domain::MailAddress{std::string("Me"), "me@example.org"}};
  m.subject = "Quarterly figures and the plan for the next weeks, number " + std::to_string(n);
  m.received_at = tovrin_domain::timestamp_from_unix(1700000000 + n * 60);
  m.snippet = "Hello, here are the figures we talked about on Tuesday; the plan follows below " + std::to_string(n);
  m.body_plain = *m.snippet + std::string(600, '.');
  m.store_has_body_payload = true;
  m.attachment_metadata_confirmed = true;
  m.sync_version = "ewsck:CQAAABYAAAC7" + std::to_string(n);
  if (n % 3 == 0) m.flags = {tovrin_domain::MessageFlag::read};
  return m;
}

std::string dir() {
  const char* d = std::getenv("TOVRIN_BENCH_EWS_DIR");
  return d ? d : "/tmp/tovrin-ews-sync-bench";
}

void build(const std::string& path) {
  auto store = tovrin_store::MailStore::open(path);
  tovrin_domain::Account a;
  a.id = account();
  a.display_name = "Bench";
  a.email_address = "me@example.org";
  a.provider_type = tovrin_domain::ProviderType::exchangeEws;
  store.upsert_account(a);
  for (const auto& [folder, role] :
       {std::pair{inbox(), tovrin_domain::MailboxRole::inbox}, std::pair{sent(), tovrin_domain::MailboxRole::sent}}) {
    tovrin_domain::Mailbox m;
    m.id = folder;
    m.account_id = folder.account_id;
    m.provider_mailbox_id = folder.provider_mailbox_id;
    m.name = folder.provider_mailbox_id;
    m.role = role;
    store.upsert_mailbox(m);
  }
  std::vector<Message> batch;
  for (int n = 0; n < kRows; ++n) {
    batch.push_back(row(inbox(), n));
    if (batch.size() == 2000) {
      store.upsert_messages(batch);
      batch.clear();
    }
  }
  for (int n = kRows; n < kRows + 200; ++n) batch.push_back(row(sent(), n));
  store.upsert_messages(batch);
}

// A fresh copy of the built file; the build runs in a child so that its memory is not ours.
std::string working_copy() {
  const std::string built = dir() + "/ews-100k.sqlite";
  fs::create_directories(dir());
  if (!fs::exists(built)) {
    const pid_t child = fork();
    if (child == 0) {
      build(built + ".part");
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    fs::rename(built + ".part", built);
  }
  const std::string work = dir() + "/work-" + std::to_string(getpid()) + ".sqlite";
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(work + suffix);
  fs::copy_file(built, work);
  return work;
}

struct WorkingCopy {
  std::string path = working_copy();
  ~WorkingCopy() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
  }
};

class Port : public EwsMailboxPagePort {
 public:
  tovrin_domain::EwsSyncPage page;
  tovrin_domain::EwsSyncPage sync_mailbox_page(const MailboxId&, const std::optional<std::string>&) override {
    return page;
  }
  std::vector<std::string> list_item_ids(const MailboxId&) override { return {}; }
  Message fetch_message(const tovrin_domain::MessageId&) override {
    throw tovrin_domain::ProviderError::network_timeout();
  }
};

void finish(benchmark::State& state, double rss_open_kb) {
  state.counters["rss_open_MB"] = rss_open_kb / 1024.0;
  state.counters["peak_rss_MB"] = static_cast<double>(tovrin_bench::peak_rss_kb()) / 1024.0;
}

void BM_EwsSyncPage(benchmark::State& state) {
  const WorkingCopy file;
  auto store = tovrin_store::MailStore::open(file.path);
  ReconcilePolicy policy;
  const auto rss_open = static_cast<double>(tovrin_bench::peak_rss_kb());
  int round = 0;
  for (auto _ : state) {
    Port port;
    // Items spread over the folder, other ones each round.
    for (int i = 0; i < 50; ++i)
      port.page.read_flag_changes.push_back({item_id((round * 50 + i) * 37 % kRows), i % 2 == 0});
    for (int i = 0; i < state.range(0); ++i)
      port.page.removed_item_ids.push_back(item_id((round * 10 + i) * 7919 % kRows));
    port.page.provisional_next_token = "S" + std::to_string(round + 1);
    port.page.is_last = true;
    const auto outcome = sync_ews_mailbox_paged(store, port, inbox(), "S" + std::to_string(round), policy);
    benchmark::DoNotOptimize(outcome);
    ++round;
  }
  finish(state, rss_open);
}
BENCHMARK(BM_EwsSyncPage)->Arg(0)->Arg(10)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EwsCollapse(benchmark::State& state) {
  const WorkingCopy file;
  auto store = tovrin_store::MailStore::open(file.path);
  const auto rss_open = static_cast<double>(tovrin_bench::peak_rss_kb());
  for (auto _ : state) collapse_ews_duplicate_messages(store, account());
  finish(state, rss_open);
}
BENCHMARK(BM_EwsCollapse)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
