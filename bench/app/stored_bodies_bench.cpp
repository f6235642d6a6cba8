// A background run's stored bodies read into the lists through the reading road: 40 shown rows
// whose bodies the store holds (a real store file of 2,000 messages), all in one pool job and one
// store read, against one pool job and read per body as the runs made them before. Each
// iteration starts from list rows without bodies.
// Load 15, medians of three: one read 15.3 ms, one by one 21.0 ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_mail_reading/mail_reading.hpp"
#include "no_secrets.hpp"

using namespace tovrin_app;

namespace {

const AccountID kAccount{*Uuid::parse("00000001-0000-4000-8000-000000000001")};
const MailboxID kInbox(kAccount, "INBOX");
constexpr int kMessages = 2000;
// The run takes every fiftieth stored message (2000 / 40 = 50), so its ids are m0, m50 and so on
// up to m1950.
constexpr int kRun = 40;

// Builds message i from its number alone. Road::resetLists relies on this: it makes the same
// message again from the id instead of keeping a copy.
Message stored(int i) {
  Message m(kAccount, "m" + std::to_string(i));
  m.mailboxIds = {kInbox};
  m.receivedAt = instantFromUnixSeconds(1700000000 + i);
  m.subject = "Subject " + std::to_string(i);
  m.from = MailAddress{std::string("Sender ") + std::to_string(i % 97), "sender@example.test"};
  m.snippet = "The first words of message " + std::to_string(i);
  std::string body;
  while (body.size() < 4000) body += "A line of the body of message " + std::to_string(i) + ", ordinary text.\n";
  m.bodyPlain = body;
  m.storeHasBodyPayload = true;
  m.attachmentMetadataConfirmed = true;
  return m;
}

// Clears the three body fields and keeps the rest, including the two flags that stored() sets, so
// the row still says that the store holds its body.
Message listRow(Message m) {
  m.bodyPlain.reset();
  m.bodyHtml.reset();
  m.rawRFC822.reset();
  return m;
}

// The hooks given to `reading` capture `this`, so a Road must stay where it was built. Members are
// destroyed in reverse order: `reading` goes before the lists, pool and store it works with, and
// the folder goes last.
struct Road {
  QTemporaryDir dir;
  std::shared_ptr<CoreMailStore> store;
  QThreadPool pool;
  std::map<std::string, Message> lists;  // the rows in memory, by storage key
  std::unique_ptr<MailReading> reading;
  std::vector<MessageID> run;

  Road() {
    store = std::make_shared<CoreMailStore>(dir.filePath(QStringLiteral("tovrinmail.sqlite")).toStdString(),
                                            std::make_shared<NoSecrets>());
    store->migrate();
    Account a;
    a.id = kAccount;
    a.displayName = "Bench";
    a.emailAddress = "bench@example.test";
    store->upsertAccount(a);
    store->upsertMailbox(Mailbox(std::nullopt, kAccount, "INBOX", "Inbox", MailboxRole::inbox));
    std::vector<Message> all;
    for (int i = 0; i < kMessages; ++i) all.push_back(stored(i));
    store->upsertMessages(all);
    for (int i = 0; i < kRun; ++i) run.push_back(all[std::size_t(i * (kMessages / kRun))].id);
    MailReading::Hooks h;
    h.messageById = [this](const MessageID& id) -> std::optional<Message> {
      auto it = lists.find(id.storageKey());
      if (it == lists.end()) return std::nullopt;
      return it->second;
    };
    // An update for a message that is not in the lists is dropped; looking it up with operator[]
    // would add an empty row instead.
    h.applyBodyUpdate = [this](const Message& m) {
      auto it = lists.find(m.id.storageKey());
      if (it != lists.end()) it->second = MailReading::withBodyFieldsOf(it->second, m);
    };
    reading = std::make_unique<MailReading>(store, pool, h);
  }

  void resetLists() {
    lists.clear();
    // The number is read back from the id: "m50" without its first letter gives 50.
    for (const auto& id : run) lists[id.storageKey()] = listRow(stored(std::stoi(id.providerMessageId.substr(1))));
  }

  // Waits by running this thread's event loop, at most 1 ms at a time, so that work queued to this
  // thread can run before the future finishes.
  static void await(QFuture<void> f) {
    while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
};

// Built at the first call, which comes after main has made the QCoreApplication, and shared by
// both benchmarks, so the 2,000 messages are written once and outside the timed loops.
Road& road() {
  static Road r;
  return r;
}

void BM_StoredBodiesOfARunInOneRead(benchmark::State& state) {
  auto& r = road();
  for (auto _ : state) {
    state.PauseTiming();
    r.resetLists();
    state.ResumeTiming();
    Road::await(r.reading->hydrateMessageBodiesFromStore(r.run));
  }
  // Looks at one row after the last iteration: if the bodies were not applied, the result is
  // marked as an error instead of showing a fast time for no work.
  if (!r.lists.begin()->second.bodyPlain) state.SkipWithError("no body read");
}
BENCHMARK(BM_StoredBodiesOfARunInOneRead)->Unit(benchmark::kMillisecond);

void BM_StoredBodiesOfARunOneByOne(benchmark::State& state) {
  auto& r = road();
  for (auto _ : state) {
    state.PauseTiming();
    r.resetLists();
    state.ResumeTiming();
    // Each read is waited for before the next one starts, so the 40 jobs run one after another and
    // their waits add up.
    for (const auto& id : r.run) Road::await(r.reading->hydrateMessageBodiesFromStore({id}));
  }
  if (!r.lists.begin()->second.bodyPlain) state.SkipWithError("no body read");
}
BENCHMARK(BM_StoredBodiesOfARunOneByOne)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
