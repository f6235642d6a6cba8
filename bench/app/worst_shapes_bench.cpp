// The application's own readers of mail over inputs of 4 MB in the shapes that once cost the
// square of their length: each is read in about the time of its bytes.
#include <benchmark/benchmark.h>

#include <QString>

#include <string>

#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "tovrin_app_platform/html_sanitizer.hpp"

namespace {

constexpr std::size_t kBytes = std::size_t{4} << 20;

// Each line has a name of its own (h10000000, h10000001, ...) and takes 13 bytes, which makes
// about 322,600 headers. A parser that searched the earlier names for each new one would take the
// square of that.
void BM_WorstShape_HeaderBlockOfManyNames(benchmark::State& state) {
  std::string block;
  for (std::size_t n = 0; block.size() < kBytes; ++n) block += "h" + std::to_string(10000000 + n) + ": v\n";
  for (auto _ : state) benchmark::DoNotOptimize(tovrin_app::mime::detail::parseHeaders(block));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_WorstShape_HeaderBlockOfManyNames)->Unit(benchmark::kMillisecond);

// The boundary is 2 MiB long and stands between about two million empty lines, so comparing or
// rebuilding the whole boundary at each line would be very slow. The boundary appears twice in the
// body, which is therefore about 6 MiB, and the rate is computed from that size.
void BM_WorstShape_LongBoundaryOverManyLines(benchmark::State& state) {
  const std::string boundary(kBytes / 2, 'b');
  const std::string body = "--" + boundary + "\nA: 1\n\none" + std::string(kBytes / 2, '\n') + "--" + boundary + "--\n";
  for (auto _ : state) benchmark::DoNotOptimize(tovrin_app::mime::detail::splitMultipartIntoParts(body, boundary));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_WorstShape_LongBoundaryOverManyLines)->Unit(benchmark::kMillisecond);

// About two million "<" and no ">": looking for the end of a tag from each opening would read the
// rest of the input every time.
void BM_WorstShape_StrippedUnclosedTags(benchmark::State& state) {
  std::string tags;
  while (tags.size() < kBytes) tags += "<a";
  for (auto _ : state) benchmark::DoNotOptimize(tovrin_app::mime::stripHtmlTagsLoose(tags));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tags.size()));
}
BENCHMARK(BM_WorstShape_StrippedUnclosedTags)->Unit(benchmark::kMillisecond);

// The word "red" is split by about a million empty comments inside a single style value, so
// removing them one at a time from the string would move its tail each time.
void BM_WorstShape_SanitizedStyleOfComments(benchmark::State& state) {
  QString html = QStringLiteral("<p style=\"color:re");
  while (std::size_t(html.size()) < kBytes) html += QStringLiteral("/**/");
  html += QStringLiteral("d\">t</p>");
  for (auto _ : state) benchmark::DoNotOptimize(tovrin_app::sanitizeHtml(html, tovrin_app::HtmlAllowList::quotedMail()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_WorstShape_SanitizedStyleOfComments)->Unit(benchmark::kMillisecond);

// One tag carries the href and then hundreds of thousands of attributes with different names (a0,
// a1, ...), which is costly if each name is checked against all those before it.
void BM_WorstShape_SanitizedTagOfManyAttributes(benchmark::State& state) {
  QString html = QStringLiteral("<p>x<a href=\"https://a.example/\"");
  for (int k = 0; std::size_t(html.size()) < kBytes; ++k) html += QStringLiteral(" a%1").arg(k);
  html += QStringLiteral(">l</a></p>");
  for (auto _ : state) benchmark::DoNotOptimize(tovrin_app::sanitizeHtml(html, tovrin_app::HtmlAllowList::quotedMail()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_WorstShape_SanitizedTagOfManyAttributes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
