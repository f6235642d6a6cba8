/*
 * Times parsing a message with its attachments for two opposite loads: long quoted-printable text
 * and HTML, and one large base64 attachment. Both benchmarks build their message once and pass it
 * to one loop, which reports the encoded message's bytes per second.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "tovrin_mime/attachments.hpp"

namespace {

std::string text_heavy_message() {
    std::string plain, html;
    for (int i = 0; i < 2000; ++i) {
        plain += "Line " + std::to_string(i) + " of a long newsletter paragraph with caf=C3=A9 and more words.\n";
        html += "<p>Line " + std::to_string(i) + " of a long newsletter paragraph with caf=C3=A9 and more.</p>\n";
    }
    // Lines end in a bare LF here and in CRLF in the attachment message, so both endings are
    // parsed.
    return "From: News <news@example.com>\nSubject: Weekly\nMIME-Version: 1.0\n"
           "Content-Type: multipart/alternative; boundary=alt\n\n"
           "--alt\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
           plain +
           "--alt\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" + html +
           "--alt--\n";
}

std::string big_attachment_message() {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    const std::size_t decoded = 10u << 20;
    // Dividing first keeps the count a multiple of 4, so no padding is needed: 10,485,760 / 3 * 4
    // = 13,981,012 characters.
    const std::size_t chars = decoded / 3 * 4;
    b64.reserve(chars + chars / 76 * 2);
    for (std::size_t i = 0; i < chars; ++i) {
        // 7 and 64 share no factor, so the index meets all 64 letters before it repeats: 0, 7, ...
        // 63, 6.
        b64.push_back(alphabet[(i * 7) % 64]);
        if (i % 76 == 75) b64 += "\r\n";
    }
    return "From: a@example.com\r\nSubject: big\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
           "--m\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
           "--m\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=big.bin\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           b64 + "\r\n--m--\r\n";
}

void run(benchmark::State& state, const std::string& msg) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tovrin_mime::attachments::parsed_mime_with_attachments(msg));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * msg.size()));
}

void BM_ParseTextHeavy(benchmark::State& state) {
    // Static, as the library may call this function several times while it settles the iteration
    // count.
    static const std::string msg = text_heavy_message();
    run(state, msg);
}
BENCHMARK(BM_ParseTextHeavy);

void BM_ParseTenMegabyteAttachment(benchmark::State& state) {
    static const std::string msg = big_attachment_message();
    run(state, msg);
}
BENCHMARK(BM_ParseTenMegabyteAttachment)->Unit(benchmark::kMillisecond);

}  // namespace
