// IMAP answers of 4 MB in the shapes that once cost the square of their length, or crashed the
// header decoder: each is read in about the time of its bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol_log.hpp"
#include "text_decode.hpp"
#include "tovrin_providers_imap/connection.hpp"

namespace {

constexpr std::size_t kBytes = std::size_t{4} << 20;

// The connection log's form of a line of section names that never close.
void BM_WorstShape_LoggedUnclosedSections(benchmark::State& state) {
    std::string line = "* 1 FETCH (";
    while (line.size() < kBytes) line += "BODY[";
    for (auto _ : state) benchmark::DoNotOptimize(tovrin_providers_imap::protocol_log::imap_answer(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_WorstShape_LoggedUnclosedSections)->Unit(benchmark::kMillisecond);

std::string long_charset_word() {
    std::string word = "=?";
    while (word.size() < kBytes) word += "a/";
    return word + "?q?caf=E9?=";
}

// An envelope's subject and a header block whose encoded word names a character set of 4 MB.
void BM_WorstShape_EnvelopeWordCharset(benchmark::State& state) {
    const std::string fetch = "* 1 FETCH (ENVELOPE (NIL \"" + long_charset_word() +
                              "\" ((NIL NIL \"z\" \"example.org\")) NIL NIL NIL NIL NIL NIL NIL))\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(tovrin_providers_imap::connection::parse_envelope_from_fetch(fetch));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fetch.size()));
}
BENCHMARK(BM_WorstShape_EnvelopeWordCharset)->Unit(benchmark::kMillisecond);

void BM_WorstShape_HeaderWordCharset(benchmark::State& state) {
    const std::string raw = "Subject: " + long_charset_word() + "\r\nFrom: a@example.org\r\n\r\nbody\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(tovrin_providers_imap::parse_raw_headers(raw));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_WorstShape_HeaderWordCharset)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
