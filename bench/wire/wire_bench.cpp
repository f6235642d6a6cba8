// Reads and writes a list of 10,000 messages; reports bytes per second for each direction.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovrin_wire/records.hpp"

namespace tw = tovrin_wire;
namespace d = tovrin_domain;

namespace {

// Apart from the values fixed here, each field varies only with the index i, so two runs read and
// write the same text and their rates can be compared.
std::vector<d::Message> make_messages(std::size_t count) {
  const auto account = d::AccountId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  std::vector<d::Message> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    d::Message m;
    m.account_id = account;
    m.provider_message_id = "AAMkAGI2TG93AAA=" + std::to_string(i);
    m.id = d::MessageId{account, m.provider_message_id};
    // Integer division puts four neighbours in one thread: i = 0 to 3 give "thread-0", i = 4 gives
    // "thread-1", and 10,000 messages make 2,500 threads.
    m.thread_id = "thread-" + std::to_string(i / 4);
    m.mailbox_ids = {d::MailboxId{account, "INBOX"}};
    m.from = {std::string("Ann Example"), "ann@example.org"};
    m.to = {{std::string("Bob Example"), "bob@example.org"}, {std::nullopt, "carol@example.org"}};
    m.cc = {{std::nullopt, "team@example.org"}};
    // The space after \x94 also ends the hex escape; a hex digit right there would be read as part
    // of it.
    m.subject = "Quarterly report \xE2\x80\x94 draft " + std::to_string(i);
    m.received_at = d::timestamp_from_unix(1709647629 + static_cast<std::int64_t>(i), 120000000);
    m.sent_at = m.received_at;
    m.flags = {d::MessageFlag::read};
    m.labels = {"Work"};
    // The quotes here and the line ends in the plain body must be escaped in JSON, so both
    // directions meet escapes as well as plain runs.
    m.snippet = "Hi all, please find the numbers for the quarter attached. \"Totals\" are in the second sheet.";
    m.body_plain = std::string(600, 'x') + "\nRegards,\nAnn\n";
    m.attachments = {{"report.xlsx", "application/vnd.ms-excel", 48213, 2, std::nullopt}};
    m.internet_message_id = "<" + std::to_string(i) + "@mail.example.org>";
    m.references = {"<root@mail.example.org>"};
    m.is_important = i % 7 == 0;
    m.store_has_body_payload = true;
    m.attachment_metadata_confirmed = true;
    out.push_back(std::move(m));
  }
  return out;
}

const std::vector<d::Message>& messages() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const auto list = make_messages(10000);
  return list;
}

const std::string& messages_json() {
  static const std::string text = tw::to_json(messages());
  return text;
}

void BM_ReadMessages(benchmark::State& state) {
  // Taken before the loop, so making the messages and their text stays out of the timing.
  const std::string& text = messages_json();
  for (auto _ : state) {
    // The list is destroyed at the end of each pass, so freeing it is timed too.
    auto list = tw::from_json<std::vector<d::Message>>(text);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadMessages)->Unit(benchmark::kMillisecond);

void BM_WriteMessages(benchmark::State& state) {
  const auto& list = messages();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = tw::to_json(list);
    // The length is known only after a write; the list does not change, so the last size holds for
    // each pass.
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteMessages)->Unit(benchmark::kMillisecond);

// Reference point on the same text: a generic DOM parse with nlohmann::json.
void BM_ReadGenericNlohmann(benchmark::State& state) {
  const std::string& text = messages_json();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadGenericNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
