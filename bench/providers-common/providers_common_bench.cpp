// Outgoing message building, EWS reply scanning and bearer requests over the shared
// connection pool (against the local TLS fixture server).
#include <benchmark/benchmark.h>

#include <memory>

#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/rfc822.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_test/http_fixture.hpp"

namespace pc = tovrin_providers_common;

namespace {

// The flag changes the sender's name, the subject and the body; the 20 recipients stay ASCII. With
// attachment_bytes 0 the draft has no attachment.
tovrin_domain::MessageDraft draft_with(std::size_t attachment_bytes, bool non_ascii) {
  tovrin_domain::MessageDraft d;
  d.from_email = "me@example.com";
  d.from_display_name = non_ascii ? "Jürgen Müller" : "Me";
  for (int i = 0; i < 20; ++i) d.to.push_back({std::string("Person ") + std::to_string(i), "p" + std::to_string(i) + "@example.com"});
  d.subject = non_ascii ? "Grüße zum Quartal" : "Quarter plan";
  std::string body;
  for (int i = 0; i < 2000; ++i) body += non_ascii ? "Zeile mit Umlauten äöü und Text.\r\n" : "A line of plain text.\r\n";
  d.body_plain = body;
  if (attachment_bytes > 0) {
    // The size given is that of the raw bytes, while the content is their base64 text, about a
    // third longer: 1,048,576 bytes become some 1.4 million characters.
    d.attachments.push_back({"report.pdf", "application/pdf", static_cast<std::int64_t>(attachment_bytes), std::nullopt,
                             pc::text::base64_encode(std::string(attachment_bytes, 'x'))});
  }
  return d;
}

void BM_BuildMessage(benchmark::State& state) {
  auto draft = draft_with(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string raw = pc::rfc822::build_outbound_rfc822(draft, "<id@tovrin.invalid>", tovrin_domain::Timestamp{});
    // The output's length is known only after a build, so the last one stands for each iteration.
    // The rate thus counts encoded bytes, not the draft's.
    bytes = raw.size();
    benchmark::DoNotOptimize(raw);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
// The pairs are attachment bytes and the non-ASCII flag: plain text, text with umlauts, then plain
// text with a 1 MB attachment.
BENCHMARK(BM_BuildMessage)->Args({0, 0})->Args({0, 1})->Args({1 << 20, 0});

void BM_ScanEwsReply(benchmark::State& state) {
  std::string doc = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:FindItemResponseMessage ResponseClass=\"Success\"><m:RootFolder><t:Items>";
  for (int i = 0; i < 500; ++i) {
    doc += "<t:Message><t:ItemId Id=\"AAMk" + std::to_string(i) + "\" ChangeKey=\"CQ" + std::to_string(i) +
           "\"/><t:Subject>Subject " + std::to_string(i) + "</t:Subject></t:Message>";
  }
  doc += "</t:Items></m:RootFolder><m:ResponseCode>NoError</m:ResponseCode></m:FindItemResponseMessage></s:Body></s:Envelope>";
  for (auto _ : state) {
    // The element is asked for without its prefix though the reply writes "t:Message", while the
    // attribute lookup below names "t:ItemId" in full.
    auto items = pc::soap::all_tag_inners(doc, "Message");
    for (const auto& item : items) benchmark::DoNotOptimize(pc::soap::extract_attribute(item, "t:ItemId", "Id"));
    benchmark::DoNotOptimize(pc::soap::validate_ews_http_body(doc));
  }
  // The reply counts once an iteration, though the split, the lookups and the validation each go
  // over it.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ScanEwsReply);

// An element's text in a reply of `range(0)` bytes of openings that are never closed (an
// item's "<t:Size>" cut off), each of which once made it look to the end for the close.
void BM_UnclosedElementText(benchmark::State& state) {
  // Each opening is 9 bytes, so 262,144 bytes take 29,128 of them, and the text ends 8 bytes over.
  std::string doc;
  while (doc.size() < static_cast<std::size_t>(state.range(0))) doc += "<t:Size>1";
  for (auto _ : state) benchmark::DoNotOptimize(pc::soap::extract_element_text(doc, "Size"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
// The sizes grow fourfold: a linear reader takes about 4 times as long at each step, a quadratic
// one about 16.
BENCHMARK(BM_UnclosedElementText)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// A new client per request, as providers make them per call; the pool keeps the connection.
void BM_BearerGetPooled(benchmark::State& state) {
  // Static, so that the server and its port outlast repeated calls of this function and the pooled
  // connection stays usable.
  static auto server = std::make_unique<tovrin_test::HttpFixtureServer>();
  server->on("GET", "/ping", tovrin_test::Reply::json("{}"));
  // Set before the first request, whose TLS handshake has to accept the fixture's certificate.
  pc::net::set_ca_file(server->ca_file());
  std::string url = server->base_url() + "/ping";
  for (auto _ : state) {
    pc::BearerHttpClient client;
    benchmark::DoNotOptimize(client.request_json("GET", url, "t", std::nullopt, "application/json", std::nullopt));
  }
}
// Wall time, as the request mostly waits for the server, which this thread's CPU time would not
// show.
BENCHMARK(BM_BearerGetPooled)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
