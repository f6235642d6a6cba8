// The message list over 100,000 messages: filter, sort and thread on the worker (the pure
// layout step, and the list model end to end from a new snapshot to the applied rows), and
// one row read as the view does while drawing.
// On cores 2-7 beside builds (load 17-20, two runs): a snapshot with one message removed and one
// read, to the applied rows, 112-164 ms (conversations 101-176 ms); a step changing messages in
// place, which keeps the layout, 66-88 ms (conversations 45-64 ms), most of it the worker
// comparing and copying the 100,000 rows' ids and the GUI thread dropping the old ones.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <functional>
#include <random>

#include "tovrin_app_mail/mail_list_proxy_model.hpp"

using namespace tovrin_app;

namespace {

constexpr int kMessages = 100000;

// Conversations of one to eight messages linked by References and In-Reply-To, a tenth of
// them with a provider thread id instead, some replies to parents that are not there.
std::shared_ptr<const std::vector<Message>> corpus() {
  static const auto messages = [] {
    std::mt19937 rng(7);
    const AccountID account(*Uuid::parse("00000001-0000-4000-8000-000000000001"));
    std::vector<Message> out;
    out.reserve(kMessages);
    int thread = 0;
    while (static_cast<int>(out.size()) < kMessages) {
      const int size = 1 + static_cast<int>(rng() % 8);
      const bool provider = rng() % 10 == 0;
      const bool orphan = rng() % 7 == 0;
      const std::string root = "<t" + std::to_string(thread) + "@bench.invalid>";
      for (int k = 0; k < size && static_cast<int>(out.size()) < kMessages; ++k) {
        Message m(account, std::to_string(out.size() + 1));
        m.receivedAt = instantFromUnixSeconds(1700000000 + static_cast<std::int64_t>(rng() % 50000000));
        m.subject = "Subject " + std::to_string(thread);
        m.from = MailAddress{std::string("Sender"), "sender" + std::to_string(rng() % 500) + "@example.test"};
        if (rng() % 3) m.flags.insert(MessageFlag::read);
        if (rng() % 5 == 0) m.category = static_cast<MessageColorCategory>(rng() % 7);
        m.isImportant = rng() % 20 == 0;
        if (provider) {
          m.threadId = "T" + std::to_string(thread);
        } else {
          m.internetMessageId = k == 0 && !orphan ? root : "<m" + std::to_string(out.size()) + "@bench.invalid>";
          if (k > 0 || orphan) {
            m.references = {root};
            m.inReplyTo = root;
          }
        }
        out.push_back(std::move(m));
      }
      ++thread;
    }
    return std::make_shared<const std::vector<Message>>(std::move(out));
  }();
  return messages;
}

void layout(benchmark::State& state, ListTransformSettings settings, bool threaded) {
  const auto messages = corpus();
  for (auto _ : state) {
    auto result = computeListLayout(*messages, settings, threaded, {});
    benchmark::DoNotOptimize(result.rows.data());
  }
  state.counters["rows"] = static_cast<double>(computeListLayout(*messages, settings, threaded, {}).rows.size());
}

void BM_LayoutNewestFirst(benchmark::State& s) { layout(s, {}, false); }
void BM_LayoutCategoryUnreadFilter(benchmark::State& s) {
  layout(s, {.category = MessageColorCategory::blue, .unreadOnly = true, .sortMode = MessageSortMode::newestFirst},
         false);
}
void BM_LayoutFollowUpSort(benchmark::State& s) { layout(s, {.sortMode = MessageSortMode::followUpThenNewest}, false); }
void BM_LayoutThreaded(benchmark::State& s) { layout(s, {}, true); }
void BM_LayoutThreadedUnread(benchmark::State& s) { layout(s, {.unreadOnly = true}, true); }

// From new snapshots (the base with `change` made for each step) to the applied rows, on the
// worker with the diff, measured as the GUI thread sees it; conversations when the first
// argument is 1.
void snapshotsToAppliedRows(benchmark::State& state, const std::function<void(std::vector<Message>&, int)>& change) {
  MailListProxyModel model;
  model.setGroupByConversation(state.range(0) != 0);
  const auto base = corpus();
  QEventLoop loop;
  QObject::connect(&model, &MailListProxyModel::layoutApplied, &loop, &QEventLoop::quit);
  model.setSource(base);
  loop.exec();
  int step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto next = std::make_shared<std::vector<Message>>(*base);
    change(*next, step++);
    std::shared_ptr<const std::vector<Message>> snapshot = std::move(next);
    state.ResumeTiming();
    model.setSource(snapshot);
    loop.exec();
  }
}

// One message removed (every other step) and one read.
void BM_ModelSnapshotToAppliedRows(benchmark::State& state) {
  snapshotsToAppliedRows(state, [](std::vector<Message>& next, int step) {
    if (step % 2 == 1) next.erase(next.begin() + 500);
    next[1000].flags.insert(MessageFlag::read);
  });
}

// A sync step changing messages in place (a body stored, one row's subject): the layout is kept,
// only the rows are compared.
void BM_ModelStepInPlace(benchmark::State& state) {
  snapshotsToAppliedRows(state, [](std::vector<Message>& next, int step) {
    next[1000].subject = "Step " + std::to_string(step);
    next[2000].bodyPlain = SharedText(std::string("A body"));
  });
}

void BM_RowRead(benchmark::State& state) {
  MailListProxyModel model;
  QEventLoop loop;
  QObject::connect(&model, &MailListProxyModel::layoutApplied, &loop, &QEventLoop::quit);
  model.setSource(corpus());
  loop.exec();
  int row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.data(model.index(row), MailListProxyModel::SubjectRole));
    row = (row + 7919) % model.rowCount();
  }
}

}  // namespace

BENCHMARK(BM_LayoutNewestFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutCategoryUnreadFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutFollowUpSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutThreaded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutThreadedUnread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelSnapshotToAppliedRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModelStepInPlace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowRead);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
