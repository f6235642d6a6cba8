// Messages of 4 MB in the shapes that once cost the square of their length, or crashed the header
// decoder: each is read in about the time of its bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "tovrin_mime/attachments.hpp"
#include "tovrin_mime/rfc822.hpp"

namespace {

// The name grows by two bytes a round, so it ends at exactly 4,194,304 bytes.
constexpr std::size_t kBytes = std::size_t{4} << 20;

// Built on the first call and shared by the three benchmarks, which put it in different places of
// a message.
const std::string& long_charset_name() {
    static const std::string name = [] {
        std::string s;
        while (s.size() < kBytes) s += "a/";
        return s;
    }();
    return name;
}

void BM_WorstShape_CharsetParameter(benchmark::State& state) {
    // The name stands unquoted as a parameter's value, and the body is one word, so nearly all the
    // bytes are the name.
    const std::string msg = "Content-Type: text/plain; charset=" + long_charset_name() + "\r\n\r\nbody\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(tovrin_mime::rfc822::parse_rfc822(msg));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_WorstShape_CharsetParameter)->Unit(benchmark::kMillisecond);

void BM_WorstShape_SubjectWordCharset(benchmark::State& state) {
    // The name is the charset of an encoded word whose text is only "caf=E9", so its decoding adds
    // next to nothing.
    const std::string msg = "Subject: =?" + long_charset_name() + "?q?caf=E9?=\r\nFrom: a@example.org\r\n\r\nbody\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(tovrin_mime::rfc822::parse_rfc822_list_headers(msg));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_WorstShape_SubjectWordCharset)->Unit(benchmark::kMillisecond);

void BM_WorstShape_AttachmentNameCharset(benchmark::State& state) {
    // Here the encoded word sits inside a quoted filename of the second part. The attachment
    // itself is three bytes ("YWJj" decodes to "abc"), so the time goes to the headers.
    const std::string msg =
        "Subject: hi\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"=?" +
        long_charset_name() + "?q?x.bin?=\"\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n--b--\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(tovrin_mime::attachments::parsed_mime_with_attachments(msg));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_WorstShape_AttachmentNameCharset)->Unit(benchmark::kMillisecond);

}  // namespace
