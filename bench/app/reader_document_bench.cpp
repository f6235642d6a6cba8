// A 5 MB HTML message prepared for the reader. Goal: at most 150 ms per message.
//   Document:  a cold reader document (repairs, full-document test, sandbox block, SHA-256 key).
//   FromRaw:   the raw source parsed by the core (a new version each time), the display body
//              chosen and its reader document built.
//   CachedHit: the same HTML asked again (what the reader pays after the prefetch).
//   DocumentInlineDataAllowed: a cold document for an account that lets data: URLs load, so the
//              HTML is parsed for those over the size bound.
#include <benchmark/benchmark.h>

#include <string>

#include "tovrin_app_mail_reading/html_document.hpp"
#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "tovrin_app_mail_reading/reader_preparer.hpp"
#include "tovrin_bindings/functions.hpp"

using namespace tovrin_app;

namespace {

const std::string& bigHtml() {
  static const std::string html = [] {
    std::string s = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>td{padding:4px}</style></head><body>";
    int row = 0;
    while (s.size() < (std::size_t(5) << 20)) {
      s += "<table width=\"600\"><tr><td class=\"c\"><a href=\"https://example.test/r/" + std::to_string(row++) +
           "\">Caf\xC3\xA9 item</a> &amp; more text for the newsletter row</td><td><img src=\"https://img.example.test/p.png\" "
           "width=\"40\"></td></tr></table>\n";
    }
    return s + "</body></html>";
  }();
  return html;
}

void Document(benchmark::State& state) {
  for (auto _ : state) {
    ReaderHTMLPreparer preparer;
    benchmark::DoNotOptimize(preparer.readerDocument(bigHtml(), true));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bigHtml().size()));
}
BENCHMARK(Document)->Unit(benchmark::kMillisecond);

void DocumentInlineDataAllowed(benchmark::State& state) {
  // One inline image: the whole HTML is parsed for data: URLs.
  static const std::string html = [] {
    std::string s = bigHtml();
    s.insert(s.find("<body>") + 6, "<img src=\"data:image/png;base64,iVBORw0KGgo=\">");
    return s;
  }();
  for (auto _ : state) {
    ReaderHTMLPreparer preparer;
    benchmark::DoNotOptimize(preparer.readerDocument(html, true, {true, 2097152}));
  }
}
BENCHMARK(DocumentInlineDataAllowed)->Unit(benchmark::kMillisecond);

void FromRaw(benchmark::State& state) {
  static int version = 0;  // a new source every time: the parse cache never answers
  for (auto _ : state) {
    state.PauseTiming();
    std::string raw = "Subject: big " + std::to_string(version++) +
                      "\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + bigHtml();
    Message m(AccountID(), "big");
    m.rawRFC822 = Bytes(raw.begin(), raw.end());
    ReaderHTMLPreparer preparer;
    state.ResumeTiming();
    const auto html = html::readerSourceHTML(m);
    benchmark::DoNotOptimize(preparer.readerDocument(*html, true));
  }
}
BENCHMARK(FromRaw)->Unit(benchmark::kMillisecond);

// The core's parse of the raw source alone (part of FromRaw).
void CoreParse(benchmark::State& state) {
  std::string raw = "Subject: big\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + bigHtml();
  const Bytes bytes(raw.begin(), raw.end());
  for (auto _ : state) benchmark::DoNotOptimize(tovrin_bindings::parseRfc822Bodies(bytes));
}
BENCHMARK(CoreParse)->Unit(benchmark::kMillisecond);

void CachedHit(benchmark::State& state) {
  ReaderHTMLPreparer preparer;
  preparer.readerDocument(bigHtml(), true);
  for (auto _ : state) benchmark::DoNotOptimize(preparer.readerDocument(bigHtml(), true));
}
BENCHMARK(CachedHit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
