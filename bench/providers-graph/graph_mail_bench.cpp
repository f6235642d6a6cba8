// Reads and maps one full delta page (200 rows) the way a mailbox sync does, beside
// parsing the same page into a generic document tree; reports bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tovrin_providers_graph/graph/reading.hpp"
#include "tovrin_providers_graph/graph/types.hpp"

namespace g = tovrin_providers_graph::graph;
namespace dom = tovrin_domain;

namespace {

// Builds the page as JSON text. The rows differ only in their number and conversation; rows = 0
// gives an empty "value" array.
std::string delta_page(std::size_t rows) {
  std::string out = R"({"@odata.context":"https://graph.example/v1.0/$metadata#messages","value":[)";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) out += ',';
    std::string n = std::to_string(i);
    out += R"({"@odata.type":"#microsoft.graph.message","@odata.etag":"W/\"CQAAABYAAAB)" + n +
           R"(\"","id":"AAMkAGI2TG93AAABEgAQAAAAAA)" + n + R"(=","conversationId":"AAQkAGI2TG93AAAQ)" +
           std::to_string(i / 4) +
           R"(=","subject":"Quarterly report \u2014 draft )" + n +
           R"(","receivedDateTime":"2024-03-05T14:07:09Z","sentDateTime":"2024-03-05T14:06:58Z","isRead":true,)"
           R"("internetMessageId":"<)" + n +
           R"(@mail.example.org>","bodyPreview":"Hi all, please find the numbers for the quarter attached. Totals are in the second sheet.",)"
           R"("importance":"normal","categories":["Blue category"],"flag":{"flagStatus":"notFlagged"},"hasAttachments":true,)"
           R"("from":{"emailAddress":{"name":"Ann Example","address":"ann@example.org"}},)"
           R"("sender":{"emailAddress":{"name":"Ann Example","address":"ann@example.org"}},)"
           R"("toRecipients":[{"emailAddress":{"name":"Bob Example","address":"bob@example.org"}},)"
           R"({"emailAddress":{"name":"carol@example.org","address":"carol@example.org"}}],)"
           R"("ccRecipients":[{"emailAddress":{"name":"Team","address":"team@example.org"}}],"bccRecipients":[],"replyTo":[]})";
  }
  // The page closes with a delta link and no next link, the form of the last page of a delta
  // round.
  out += R"(],"@odata.deltaLink":"https://graph.example/v1.0/me/mailFolders/x/messages/delta?$deltatoken=abc"})";
  return out;
}

void BM_ReadAndMapDeltaPage(benchmark::State& state) {
  const std::string page = delta_page(200);
  const dom::AccountId account = dom::AccountId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  const dom::MailboxId mailbox = dom::MailboxId::create(account, "inbox");
  // A fixed clock gives each run the same input; 1709647629 is 2024-03-05T14:07:09Z, the rows' own
  // received time.
  const dom::Clock clock = dom::fixed_clock(dom::timestamp_from_unix(1709647629));
  for (auto _ : state) {
    // The page is read anew in each iteration, so reading the text and mapping the rows are timed
    // together.
    auto envelope = g::read_reply<g::ODataDeltaEnvelope>(page);
    std::size_t mapped = 0;
    for (const auto& row : envelope.value) {
      // The id is dereferenced unchecked, which holds because delta_page writes one in each row.
      auto m = g::map_delta_row_to_message(row, account, mailbox, *row.id, clock);
      // Summing the recipients uses each mapped message, so the compiler cannot drop the mapping
      // as dead work.
      mapped += m.to.size();
    }
    benchmark::DoNotOptimize(mapped);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ReadAndMapDeltaPage)->Unit(benchmark::kMicrosecond);

// The baseline: the same 200 rows parsed into a tree, with nothing mapped, so the other benchmark
// does more work for the same bytes.
void BM_ParseDeltaPageAsTree(benchmark::State& state) {
  const std::string page = delta_page(200);
  for (auto _ : state) {
    // The tree is local to the loop, so freeing its nodes is timed along with building them.
    auto tree = nlohmann::json::parse(page);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ParseDeltaPageAsTree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
