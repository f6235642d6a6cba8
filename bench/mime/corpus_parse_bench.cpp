#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mime_tree.hpp"
#include "tovrin_bench/realistic_corpus.hpp"
#include "tovrin_domain/html_text.hpp"
#include "tovrin_mime/attachments.hpp"

namespace {

// The first 2,000 of the window bench's corpus: the same mix of plain, newsletter, attachment
// and large mail its body phase parses.
const std::vector<tovrin_bench::CorpusMessage>& all_messages() {
    static const std::vector<tovrin_bench::CorpusMessage> messages = [] {
        std::vector<tovrin_bench::CorpusMessage> out;
        for (int i = 1; i <= 2000; ++i) out.push_back(tovrin_bench::realistic_message(i));
        return out;
    }();
    return messages;
}

// The sources of one kind (range(0) as CorpusKind), or of all for -1.
std::vector<std::string_view> corpus(const benchmark::State& state) {
    std::vector<std::string_view> out;
    for (const auto& m : all_messages())
        if (state.range(0) < 0 || static_cast<int>(m.kind) == state.range(0)) out.push_back(m.text);
    return out;
}

std::int64_t bytes_of(const std::vector<std::string_view>& messages) {
    std::int64_t n = 0;
    for (const auto m : messages) n += static_cast<std::int64_t>(m.size());
    return n;
}

// All, then each kind on its own.
void kinds(benchmark::internal::Benchmark* b) {
    b->Arg(-1);
    for (const auto kind : {tovrin_bench::CorpusKind::plain, tovrin_bench::CorpusKind::newsletter,
                            tovrin_bench::CorpusKind::attachments, tovrin_bench::CorpusKind::large})
        b->Arg(static_cast<int>(kind));
}

// What the body phase does with each source: its bodies and attachments.
void BM_ParseCorpus(benchmark::State& state) {
    const auto messages = corpus(state);
    for (auto _ : state) {
        for (const auto m : messages)
            benchmark::DoNotOptimize(tovrin_mime::attachments::parsed_mime_with_attachments(m));
    }
    state.SetBytesProcessed(state.iterations() * bytes_of(messages));
}
BENCHMARK(BM_ParseCorpus)->Apply(kinds)->Unit(benchmark::kMillisecond);

// The same, and the text the full-text index takes of the HTML bodies.
void BM_ParseCorpusAndIndexText(benchmark::State& state) {
    const auto messages = corpus(state);
    for (auto _ : state) {
        for (const auto m : messages) {
            auto parsed = tovrin_mime::attachments::parsed_mime_with_attachments(m);
            if (parsed.text_html)
                benchmark::DoNotOptimize(tovrin_domain::html_text(*parsed.text_html, tovrin_domain::HtmlReading::index));
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes_of(messages));
}
BENCHMARK(BM_ParseCorpusAndIndexText)->Apply(kinds)->Unit(benchmark::kMillisecond);

// Not a timing: the window bench's messages (range(0) of them, range(1) the mix) parsed with
// attachments' lines cut for the parser and whole, and every parse compared in full.
void BM_ParseRoadsAgree(benchmark::State& state) {
    using tovrin_mime::mime_tree::Message;
    const auto mix = static_cast<tovrin_bench::CorpusMix>(state.range(1));
    std::int64_t cut = 0, differ = 0, bytes = 0;
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    for (auto _ : state) {
        for (int i = 1; i <= state.range(0); ++i) {
            const auto m = tovrin_bench::realistic_message(i, mix);
            const auto a = Message::parse(m.text, Message::Road{.cut_symbol_runs = false});
            const auto b = Message::parse(m.text, Message::Road{});
            cut += b.read_cut() ? 1 : 0;
            bytes += static_cast<std::int64_t>(m.text.size());
            const std::string described = describe(b);
            if (describe(a) != described) ++differ;
            for (const char c : described) digest = (digest ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        }
    }
    // Tells two builds' parses apart: equal digests, equal describe() of every message.
    char label[40];
    std::snprintf(label, sizeof label, "describe %016llx", static_cast<unsigned long long>(digest));
    state.SetLabel(label);
    state.counters["read_cut"] = static_cast<double>(cut);
    state.counters["differ"] = static_cast<double>(differ);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    if (differ) state.SkipWithError("the parses differ");
}
BENCHMARK(BM_ParseRoadsAgree)
    ->Args({20000, static_cast<int>(tovrin_bench::CorpusMix::project)})
    ->Args({20000, static_cast<int>(tovrin_bench::CorpusMix::personal)})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
