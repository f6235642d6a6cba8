// The background phishing scan over 10,000 messages of a real store file: each message read
// from the store's list and its body from the store, checked against the not-phishing marks,
// analysed by the core's scanner and its result written back, on one worker of a thread pool
// (never the GUI thread).
// "first" scans messages without results; "reuse" runs again over current results.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>
#include <fstream>
#include <memory>
#include <sstream>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_security/phishing_model.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/url_reputation.hpp"
#include "no_secrets.hpp"
#include "test_paths.hpp"

using namespace tovrin_app;

namespace {

constexpr int kMessages = 10000;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TOVRIN_SOURCE_DIR) + "/tests/fixtures/mime/phishing/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A store file at `path` holding one account and its inbox.
std::shared_ptr<CoreMailStore> storeWithInbox(const QString& path, const char* accountUuid, MailboxID& inbox) {
  auto store = std::make_shared<CoreMailStore>(path.toStdString(), std::make_shared<NoSecrets>());
  const AccountID account(*Uuid::parse(accountUuid));
  Account a;
  a.id = account;
  a.emailAddress = "me@example.test";
  store->upsertAccount(a);
  inbox = MailboxID(account, "INBOX");
  store->upsertMailbox(Mailbox(std::nullopt, account, "INBOX", "INBOX", MailboxRole::inbox));
  return store;
}

struct Corpus {
  QTemporaryDir dir;
  std::unique_ptr<Preferences> prefs;
  std::unique_ptr<SecuritySettingsStore> settings;
  std::shared_ptr<CoreMailStore> store;
  MailboxID inbox;
  std::vector<Message> messages;

  Corpus() {
    prefs = std::make_unique<Preferences>(dir.filePath("settings.json"));
    settings = std::make_unique<SecuritySettingsStore>(*prefs);
    store = storeWithInbox(dir.filePath("bench.sqlite"), "00000001-0000-4000-8000-000000000001", inbox);
    const AccountID account = inbox.accountId;
    const std::string phishHtml = fixture("phish_bank.html"), phishText = fixture("phish_bank.txt");
    const std::string newsHtml = fixture("newsletter_ok.html"), newsText = fixture("newsletter_ok.txt");
    for (int i = 0; i < kMessages; ++i) {
      Message m(account, "m" + std::to_string(i));
      m.mailboxIds = {inbox};
      m.receivedAt = instantFromUnixSeconds(1700000000 + i);
      m.subject = "Message " + std::to_string(i);
      const bool phish = i % 10 == 0;
      m.from = MailAddress{std::string("Sender"), "sender" + std::to_string(i % 300) + "@example-shop.co.uk"};
      m.bodyHtml = SharedText((phish ? phishHtml : newsHtml) + "<!-- " + std::to_string(i) + " -->");
      m.bodyPlain = (phish ? phishText : newsText) + "\n#" + std::to_string(i);
      m.storeHasBodyPayload = true;
      messages.push_back(std::move(m));
    }
    store->upsertMessages(messages);
  }
};

// One batch on one pool worker; the caller only waits for it to finish.
void scanOnWorker(Corpus& c, UrlReputationService& reputation) {
  QThreadPool pool;
  pool.setMaxThreadCount(1);
  int failures = 0;
  pool.start([&] {
    const auto listed = c.store->listMessages(c.inbox);
    failures = PhishingModel::scanBatch(listed, *c.store, *c.settings, reputation, {});
  });
  pool.waitForDone();
  if (failures) std::abort();
}

void BM_BackgroundScanFirst(benchmark::State& state) {
  UrlReputationService reputation;
  for (auto _ : state) {
    state.PauseTiming();
    auto corpus = std::make_unique<Corpus>();
    state.ResumeTiming();
    scanOnWorker(*corpus, reputation);
    state.PauseTiming();
    corpus.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_BackgroundScanFirst)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_BackgroundScanReuse(benchmark::State& state) {
  UrlReputationService reputation;
  Corpus corpus;
  scanOnWorker(corpus, reputation);
  for (auto _ : state) scanOnWorker(corpus, reputation);
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_BackgroundScanReuse)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The batch of a refresh with the background scope over a 100,000-message folder, the newest ten
// unread: the folder's whole records with the batch kept from them (arg 0), or pages newest first
// until the batch is known (arg 1); arg 2 is pages over a folder whose only unread row is its
// oldest, read to the end. Rows only, no bodies, as the list reads them.
// 2026-12-19, cores 11-12, RelWithDebInfo, ms a batch (uptime's 1-minute load before -> after):
//   load 24.1 -> 15.7: whole 5,114, pages 6.44 (one page of 200 rows)
//   load 19.8 -> 9.4:  whole 4,307, pages 10.0, pages to the oldest row 3,206 (500 pages; no more
//                      than 40 rows of each kind held, where the whole read holds 100,000)
struct LargeFolder {
  QTemporaryDir dir;
  std::shared_ptr<CoreMailStore> store;
  MailboxID inbox;
  MailboxID oldUnread;
  static constexpr int kRows = 100000;

  LargeFolder() {
    store = storeWithInbox(dir.filePath("large.sqlite"), "00000002-0000-4000-8000-000000000002", inbox);
    const AccountID account = inbox.accountId;
    oldUnread = MailboxID(account, "Archive");
    store->upsertMailbox(Mailbox(std::nullopt, account, "Archive", "Archive", MailboxRole::archive));
    fill(account, inbox, "r", [](int i) { return i >= kRows - 10; });
    fill(account, oldUnread, "o", [](int i) { return i == 0; });
  }

  void fill(const AccountID& account, const MailboxID& folder, const std::string& prefix, bool (*unread)(int)) {
    std::vector<Message> chunk;
    for (int i = 0; i < kRows; ++i) {
      Message m(account, prefix + std::to_string(i));
      m.mailboxIds = {folder};
      m.receivedAt = instantFromUnixSeconds(1700000000 + i);
      m.subject = "Message " + std::to_string(i);
      m.from = MailAddress{std::string("Sender"), "sender" + std::to_string(i % 300) + "@example-shop.co.uk"};
      m.snippet = "A line of the message " + std::to_string(i);
      if (!unread(i)) m.flags.insert(MessageFlag::read);
      chunk.push_back(std::move(m));
      if (chunk.size() == 5000) {
        store->upsertMessages(chunk);
        chunk.clear();
      }
    }
    if (!chunk.empty()) store->upsertMessages(chunk);
  }
};

void BM_BackgroundBatchOfALargeFolder(benchmark::State& state) {
  static LargeFolder folder;
  const bool paged = state.range(0) != 0;
  const MailboxID& box = state.range(0) == 2 ? folder.oldUnread : folder.inbox;
  std::size_t size = 0;
  for (auto _ : state) {
    const auto batch = paged ? PhishingModel::backgroundBatch(*folder.store, box, 40)
                             : PhishingModel::backgroundBatch(folder.store->listMessages(box), 40);
    size = batch.size();
    benchmark::DoNotOptimize(batch.data());
  }
  if (size != 40) std::abort();
}
BENCHMARK(BM_BackgroundBatchOfALargeFolder)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
