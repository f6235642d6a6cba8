#include <benchmark/benchmark.h>

#include <string>

#include "tovrin_domain/html_text.hpp"

namespace {

// The index's text of a body of `range(0)` bytes of '&' without a ';', each of which once made
// it look to the end for one.
void BM_HtmlIndexTextBareAmpersands(benchmark::State& state) {
    const std::string html(static_cast<std::size_t>(state.range(0)), '&');
    for (auto _ : state) benchmark::DoNotOptimize(tovrin_domain::html_text(html, tovrin_domain::HtmlReading::index));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlIndexTextBareAmpersands)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
