/*
 * Times the phishing heuristics on one realistic newsletter and on documents made of a single
 * repeated fragment. Both inputs are built before the timed loop, so only the scan is measured.
 * The newsletter is made once and shared by its runs, which differ in configuration and report a
 * 99th percentile of their own. The fragment runs vary shape and size and report bytes per second,
 * which shows whether the cost grows faster than the input.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tovrin_security/heuristics.hpp"

namespace {

// About 100 KB of newsletter HTML with 200 links, and its plain twin.
struct Newsletter {
    std::string html, plain;
    tovrin_domain::Message message;
};

// Built on the first call and only read afterwards, so both arguments scan the same bytes.
const Newsletter& newsletter() {
    static const Newsletter n = [] {
        Newsletter n;
        n.html = "<html><head><style>body{font-family:Arial;color:#333333}.btn{color:#eeeeee}</style></head><body>";
        for (int i = 0; i < 200; ++i) {
            const std::string id = std::to_string(i);
            n.html += "<table><tr><td><p>Article " + id +
                      ": a long paragraph about spring offers, garden tools and weekend plans, written to fill the "
                      "newsletter with ordinary text that readers skim. More words follow so the size is realistic "
                      "for a marketing mail with many sections and images, plus a little more filler text here, and a closing sentence to reach a realistic size for the weekly issue.</p>";
            // Even articles hide a click address behind button text; odd ones show the address
            // they link to. Article 4 links to /t/4?u=77&amp;l=4 under "Read more", article 5 to
            // /a/5 with that same address as its text.
            if (i % 2 == 0) {
                n.html += "<a class=\"btn\" href=\"https://click.example-shop.co.uk/t/" + id + "?u=77&amp;l=" + id +
                          "\"><span>Read more</span></a>";
            } else {
                n.html += "<a href=\"https://www.example-shop.co.uk/a/" + id + "\">www.example-shop.co.uk/a/" + id +
                          "</a>";
            }
            n.html += "</td></tr></table>\n";
            n.plain += "Article " + id + ": https://click.example-shop.co.uk/t/" + id + "\n";
        }
        n.html += "</body></html>";
        // The sender shares the domain of the links, below the two-part suffix co.uk.
        n.message.from = {std::string("Example Shop"), "news@example-shop.co.uk"};
        return n;
    }();
    return n;
}

// Argument 0: the default switches; 1: with the urgency phrases on too.
void BM_PhishingScanNewsletter(benchmark::State& state) {
    const auto& n = newsletter();
    const tovrin_security::heuristics::PhishingHeuristicsEngine engine;
    tovrin_security::PhishingHeuristicConfig config;
    config.urgency_keywords = state.range(0) == 1;
    // One sample per scan, kept here because a percentile needs the single times and not just
    // their mean.
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(engine.analyze_json(n.html, n.plain, n.message, config));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // With 1,000 samples this reads index 990; with 100 or fewer it is the slowest scan.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["html_bytes"] = static_cast<double>(n.html.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhishingScanNewsletter)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The scan of a message made of one shape repeated to `range(1)` bytes, each of which once made
// it look to the end: 0 "<a " alone, 1 anchors never closed, 2 hrefs in a tag that never ends,
// 3 the same tag ended at the end, 4 values that hold the '>' after them.
void BM_PhishingScanWorstShape(benchmark::State& state) {
    // Each row is the repeated piece and a tail added once; only shape 3 has a tail. The first
    // argument indexes the rows, so it must stay within 0 to 4.
    static const char* const kShapes[][2] = {
        {"<a ", ""}, {"<a href=\"x\">y", ""}, {"<a href=\"x\" ", ""}, {"<a href=\"x\" ", ">"}, {"<a href='x>", ""}};
    const std::string piece = kShapes[state.range(0)][0];
    // Whole pieces are added until the target is reached, so the text may run slightly over:
    // 16,384 bytes of "<a " becomes 5,462 pieces, 16,386 bytes.
    std::string html;
    while (html.size() < static_cast<std::size_t>(state.range(1))) html += piece;
    html += kShapes[state.range(0)][1];
    const tovrin_security::heuristics::PhishingHeuristicsEngine engine;
    const tovrin_domain::Message message;
    for (auto _ : state) benchmark::DoNotOptimize(engine.analyze(html, std::nullopt, message, {}));
    // Uses the real length. From 16 KB to 4 MB the input grows 256 times: a linear scan keeps its
    // rate roughly level, a quadratic one loses it by about that factor.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_PhishingScanWorstShape)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {16 << 10, 256 << 10, 1 << 20, 4 << 20}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
