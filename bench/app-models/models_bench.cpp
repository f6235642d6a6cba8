// Message equality on long HTML bodies (the list compares messages on every update) and
// reading a page of messages as the store answers it.
#include <benchmark/benchmark.h>

#include <string>

#include "tovrin_app/json.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/text.hpp"

namespace {

using namespace tovrin_app;

std::string longHtml(std::size_t bytes) {
  std::string html = "<html><body>";
  while (html.size() < bytes)
    html +=
        "<p>Gr\xc3\xbc\xc3\x9f"
        "e aus K\xc3\xb6ln, line of a long newsletter</p>\n";
  return html + "</body></html>";
}

const AccountID kAccount{Uuid::random()};

Message message(const std::string& html) {
  Message m(kAccount, "m1");
  m.from = MailAddress{"Ann", "ann@example.test"};
  m.subject = "Newsletter";
  m.bodyHtml = SharedText(html);
  m.storeHasBodyPayload = true;
  return m;
}

// Two copies of one message version: the fingerprint is computed once and shared.
void BM_EqualCopies(benchmark::State& state) {
  const Message a = message(longHtml(static_cast<std::size_t>(state.range(0))));
  const Message b = a;
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_EqualCopies)->Arg(64 << 10)->Arg(5 << 20);

// Two separately loaded versions with the same text: each fingerprint is computed once
// (what a list refresh from the store pays per message, then never again).
void BM_FirstComparisonOfFreshVersions(benchmark::State& state) {
  const std::string html = longHtml(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const Message a = message(html);
    const Message b = message(html);
    state.ResumeTiming();
    benchmark::DoNotOptimize(a == b);
  }
}
BENCHMARK(BM_FirstComparisonOfFreshVersions)->Arg(64 << 10)->Arg(5 << 20);

// What every comparison would pay for each side without the cached fingerprint.
void BM_BodyPrefixHashUncached(benchmark::State& state) {
  const std::string html = longHtml(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(utf8FNV1a64(text::prefixGraphemes(html, 4096)));
}
BENCHMARK(BM_BodyPrefixHashUncached)->Arg(64 << 10)->Arg(5 << 20);

void BM_DecodeMessagePage(benchmark::State& state) {
  std::vector<Message> page;
  for (int k = 0; k < 200; ++k) {
    Message m(AccountID(Uuid::random()), "m" + std::to_string(k));
    m.mailboxIds = {MailboxID(m.accountId, "INBOX")};
    m.from = MailAddress{"Sender " + std::to_string(k), "s@example.test"};
    m.to = {MailAddress{std::nullopt, "me@example.test"}};
    m.subject = "Subject " + std::to_string(k);
    m.snippet = std::string(140, 's');
    m.receivedAt = instantFromUnixSeconds(1700000000 + k);
    page.push_back(std::move(m));
  }
  const std::string json = toJsonArray(page);
  for (auto _ : state) benchmark::DoNotOptimize(fromJsonArray<Message>(json));
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_DecodeMessagePage);

}  // namespace

BENCHMARK_MAIN();
