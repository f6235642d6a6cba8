#include "mime_tree.hpp"

#include <gmime/gmime.h>
#include <iconv.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TOVRIN_MIME_AVX2 1
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "header_blocks.hpp"
#include "text_util.hpp"

namespace tovrin_mime::mime_tree {
namespace {

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Unrefs a GObject at scope end.
struct Unref {
    gpointer p;
    ~Unref() {
        if (p) g_object_unref(p);
    }
};

std::string_view stream_view(GMimeStream* mem) {
    GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    if (!arr || arr->len == 0) return {};
    return {reinterpret_cast<const char*>(arr->data), arr->len};
}

// The bytes a memory stream reads from its start to its end, without reading them; none for
// other streams.
std::optional<std::string_view> stream_window(GMimeStream* stream) {
    if (!GMIME_IS_STREAM_MEM(stream)) return std::nullopt;
    GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    if (!arr) return std::nullopt;
    const auto len = static_cast<gint64>(arr->len);
    const gint64 start = stream->bound_start;
    const gint64 end = stream->bound_end < 0 ? len : stream->bound_end;
    // A window the stream itself would refuse to read is read by it all the same.
    if (start < 0 || start > end || end > len) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(arr->data) + start, static_cast<std::size_t>(end - start));
}

// Each byte's classes from two table looks, one by its high and one by its low half: a class
// is a bit, set in the high half's table for one set of high halves and in the low half's table
// for one set of low halves, so a byte is in it exactly when both halves are. Bytes from 0x80 up
// are in none.
enum : std::uint8_t {
    kLineEndClass = 0x01,  // LF, CR
    kSymbolsOf2x = 0x02,   // '+', '/'
    kDigits = 0x04,
    kLetters = 0x08,      // A-O, a-o
    kLettersPast = 0x10,  // P-Z, p-z
    kPaddingClass = 0x20,  // '='
    kTabClass = 0x40,
    kSpaceClass = 0x80,
};
constexpr std::uint8_t kBase64Classes = kSymbolsOf2x | kDigits | kLetters | kLettersPast;
// What a run of base64 lines holds: symbols, '=' and line ends.
constexpr std::uint8_t kRunClasses = kBase64Classes | kPaddingClass | kLineEndClass;

constexpr std::array<std::uint8_t, 16> kHighHalf = [] {
    std::array<std::uint8_t, 16> t{};
    t[0x0] = kLineEndClass | kTabClass;
    t[0x2] = kSymbolsOf2x | kSpaceClass;
    t[0x3] = kDigits | kPaddingClass;
    t[0x4] = t[0x6] = kLetters;
    t[0x5] = t[0x7] = kLettersPast;
    return t;
}();
constexpr std::array<std::uint8_t, 16> kLowHalf = [] {
    std::array<std::uint8_t, 16> t{};
    const auto add = [&t](int from, int to, std::uint8_t k) {
        for (int i = from; i <= to; ++i) t[static_cast<std::size_t>(i)] |= k;
    };
    add(0xA, 0xA, kLineEndClass);
    add(0xD, 0xD, kLineEndClass);
    add(0xB, 0xB, kSymbolsOf2x);
    add(0xF, 0xF, kSymbolsOf2x);
    add(0x0, 0x9, kDigits);
    add(0x1, 0xF, kLetters);
    add(0x0, 0xA, kLettersPast);
    add(0xD, 0xD, kPaddingClass);
    add(0x9, 0x9, kTabClass);
    add(0x0, 0x0, kSpaceClass);
    return t;
}();

// The classes of one byte, as the wide code finds them 32 at a time.
constexpr std::uint8_t byte_classes(unsigned char c) {
    return static_cast<std::uint8_t>(kHighHalf[c >> 4] & kLowHalf[c & 0x0F]);
}

#if defined(TOVRIN_MIME_AVX2)
__attribute__((target("avx2"))) inline __m256i table_of(const std::array<std::uint8_t, 16>& t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}
// The classes of 32 bytes, as byte_classes gives them.
__attribute__((target("avx2"))) inline __m256i classes_of(__m256i v, __m256i high_table, __m256i low_table) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    const __m256i low = _mm256_and_si256(v, nibble);
    return _mm256_and_si256(_mm256_shuffle_epi8(high_table, high), _mm256_shuffle_epi8(low_table, low));
}
#endif

// GMime's base64 decoder skips any foreign byte; we count those as a broken body.
class Base64Check {
public:
    void feed(std::string_view chunk) {
        // Attachments run to megabytes: until the padding, blocks of alphabet and white space
        // only are counted sixteen at a time; the rest goes one byte at a time.
        if (!padding_) chunk.remove_prefix(count_plain_blocks(chunk));
        for (char c : chunk) {
            switch (kClass[static_cast<unsigned char>(c)]) {
                case kSpace:
                    continue;
                case kPadding:
                    padding_ = true;
                    ++pads_;
                    continue;
                case kAlphabet:
                    if (padding_) bad_ = true;
                    break;
                default:
                    bad_ = true;
            }
            ++data_;
        }
    }
    bool ok() const { return !bad_ && data_ % 4 != 1; }

    // What GMime's decoder writes for a body that is ok(): three bytes for every four symbols;
    // a last group of two or three symbols gives one or two bytes when '=' follows it, and
    // nothing otherwise.
    std::size_t decoded_size() const {
        const std::size_t rest = data_ % 4;
        return data_ / 4 * 3 + (pads_ > 0 && rest > 1 ? rest - 1 : 0);
    }

    // The byte classes the wide count reads are the ones of the byte-at-a-time loop.
    static constexpr bool classes_agree() {
        for (int c = 0; c < 256; ++c) {
            const std::uint8_t k = byte_classes(static_cast<unsigned char>(c));
            const std::uint8_t want = kClass[static_cast<std::size_t>(c)];
            if (((k & kBase64Classes) != 0) != (want == kAlphabet)) return false;
            if (((k & (kLineEndClass | kTabClass | kSpaceClass)) != 0) != (want == kSpace)) return false;
            if (((k & kPaddingClass) != 0) != (want == kPadding)) return false;
        }
        return true;
    }

private:
    // Adds the alphabet symbols of the leading 16-byte blocks that hold alphabet and white space
    // only to data_; returns the bytes those blocks take.
    std::size_t count_plain_blocks(std::string_view chunk) {
        std::size_t at = 0;
#if defined(TOVRIN_MIME_AVX2)
        static const bool wide = __builtin_cpu_supports("avx2");
        if (wide) at = count_plain_blocks_32(chunk);
#endif
#if defined(__SSE2__)
        const auto in = [](__m128i v, char first, char last) {
            return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(first - 1))),
                                 _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(last + 1)), v));
        };
        const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        const __m128i zero = _mm_setzero_si128();
        __m128i counts = zero;  // per byte lane, at most 255 blocks
        __m128i total = zero;   // two 64-bit sums
        int blocks = 0;
        for (; at + 16 <= chunk.size(); at += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk.data() + at));
            // Bytes from 0x80 up are negative here and fall in no range.
            const __m128i alphabet =
                _mm_or_si128(_mm_or_si128(in(v, 'A', 'Z'), in(v, 'a', 'z')),
                             _mm_or_si128(in(v, '0', '9'), _mm_or_si128(is(v, '+'), is(v, '/'))));
            const __m128i space =
                _mm_or_si128(_mm_or_si128(is(v, '\r'), is(v, '\n')), _mm_or_si128(is(v, ' '), is(v, '\t')));
            if (_mm_movemask_epi8(_mm_or_si128(alphabet, space)) != 0xFFFF) break;
            counts = _mm_sub_epi8(counts, alphabet);  // a symbol's lane is -1
            if (++blocks == 255) {
                total = _mm_add_epi64(total, _mm_sad_epu8(counts, zero));
                counts = zero;
                blocks = 0;
            }
        }
        total = _mm_add_epi64(total, _mm_sad_epu8(counts, zero));
        data_ += static_cast<std::size_t>(_mm_cvtsi128_si64(total)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#endif
        return at;
    }

#if defined(TOVRIN_MIME_AVX2)
    // The same count 32 bytes at a time, on processors that have AVX2.
    __attribute__((target("avx2"))) std::size_t count_plain_blocks_32(std::string_view chunk) {
        std::size_t at = 0;
        const __m256i zero = _mm256_setzero_si256();
        const __m256i high_table = table_of(kHighHalf);
        const __m256i low_table = table_of(kLowHalf);
        const __m256i alphabet_classes = _mm256_set1_epi8(static_cast<char>(kBase64Classes));
        const __m256i wanted = _mm256_set1_epi8(static_cast<char>(kBase64Classes | kLineEndClass | kTabClass | kSpaceClass));
        const __m256i one = _mm256_set1_epi8(1);
        __m256i counts = zero;  // per byte lane, at most 255 blocks
        __m256i total = zero;   // four 64-bit sums
        int blocks = 0;
        for (; at + 32 <= chunk.size(); at += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk.data() + at));
            const __m256i classes = classes_of(v, high_table, low_table);
            // A lane that is neither alphabet nor white space ('=' too) ends the blocks.
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(classes, wanted), zero)) != 0) break;
            counts = _mm256_add_epi8(counts, _mm256_min_epu8(_mm256_and_si256(classes, alphabet_classes), one));
            if (++blocks == 255) {
                total = _mm256_add_epi64(total, _mm256_sad_epu8(counts, zero));
                counts = zero;
                blocks = 0;
            }
        }
        total = _mm256_add_epi64(total, _mm256_sad_epu8(counts, zero));
        alignas(32) std::uint64_t sums[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums), total);
        data_ += static_cast<std::size_t>(sums[0] + sums[1] + sums[2] + sums[3]);
        return at;
    }
#endif

    enum : std::uint8_t { kForeign, kAlphabet, kSpace, kPadding };
    static constexpr std::array<std::uint8_t, 256> kClass = [] {
        std::array<std::uint8_t, 256> t{};
        for (int c = 0; c < 256; ++c) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')
                t[static_cast<std::size_t>(c)] = kAlphabet;
        }
        for (char c : {'\r', '\n', ' ', '\t'}) t[static_cast<unsigned char>(c)] = kSpace;
        t['='] = kPadding;
        return t;
    }();

    std::size_t data_ = 0;
    std::size_t pads_ = 0;
    bool padding_ = false;
    bool bad_ = false;
};

// A run of whole lines holding base64 symbols ('=' included) and nothing else.
struct SymbolRun {
    std::size_t from = 0;  // a line's start
    std::size_t to = 0;    // just after a line's LF
};

// Whether the byte is a base64 symbol, '=', CR or LF.
constexpr std::array<bool, 256> kRunByte = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) {
        t[static_cast<std::size_t>(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                         c == '+' || c == '/' || c == '=' || c == '\r' || c == '\n';
    }
    return t;
}();

static_assert(Base64Check::classes_agree());
static_assert([] {
    for (int c = 0; c < 256; ++c)
        if (((byte_classes(static_cast<unsigned char>(c)) & kRunClasses) != 0) != kRunByte[static_cast<std::size_t>(c)])
            return false;
    return true;
}());

// The length of the leading whole blocks (32 bytes, or 16 without AVX2) from `at` that hold
// run bytes only.
std::size_t run_blocks(std::string_view s, std::size_t at);

// Stretches of whole blocks holding run bytes only, [first, second), as the line-end test below
// finds them on its way: at least `min_bytes` long.
struct RunAreas {
    std::size_t min_bytes = 0;
    std::vector<std::pair<std::size_t, std::size_t>> found;
};

#if defined(TOVRIN_MIME_AVX2)
// The test below 32 bytes at a time, on processors that have AVX2: the bytes from `at` on in
// whole blocks; false at the first block that fails it, `at` and `after_cr` left at that block.
// Blocks of run bytes only are noted in `areas` on the same read.
__attribute__((target("avx2"))) bool crlf_blocks_32(std::string_view s, std::size_t& at, bool& after_cr,
                                                     RunAreas* areas) {
    const __m256i cr_byte = _mm256_set1_epi8('\r');
    const __m256i lf_byte = _mm256_set1_epi8('\n');
    if (!areas) {
        for (; at + 32 <= s.size(); at += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data() + at));
            const auto cr = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr_byte)));
            const auto lf = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf_byte)));
            if (lf != ((cr << 1) | (after_cr ? 1u : 0u))) return false;
            after_cr = (cr & 0x80000000u) != 0;
        }
        return true;
    }
    std::size_t area = std::string_view::npos;  // where the blocks of run bytes began
    const auto close = [&] {
        if (area != std::string_view::npos && at - area >= areas->min_bytes) areas->found.emplace_back(area, at);
        area = std::string_view::npos;
    };
    const __m256i zero = _mm256_setzero_si256();
    const __m256i high_table = table_of(kHighHalf);
    const __m256i low_table = table_of(kLowHalf);
    const __m256i run_classes = _mm256_set1_epi8(static_cast<char>(kRunClasses));
    for (; at + 32 <= s.size(); at += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data() + at));
        const auto cr = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr_byte)));
        const auto lf = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf_byte)));
        if (lf != ((cr << 1) | (after_cr ? 1u : 0u))) return false;
        after_cr = (cr & 0x80000000u) != 0;
        const __m256i outside = _mm256_cmpeq_epi8(_mm256_and_si256(classes_of(v, high_table, low_table), run_classes), zero);
        if (_mm256_movemask_epi8(outside) == 0) {
            if (area == std::string_view::npos) area = at;
        } else {
            close();
        }
    }
    close();
    return true;
}
#endif

// True when every CR is followed by LF and every LF follows a CR. Lines are short, so a search
// per line end cost more than the test of sixteen bytes at a time. With `areas`, and AVX2, the
// stretches of run bytes are noted on the same read; `areas_noted` tells whether they were.
bool only_crlf_line_ends(std::string_view s, RunAreas* areas = nullptr, bool* areas_noted = nullptr) {
    std::size_t at = 0;
    bool after_cr = false;  // the byte before `at` is a CR
    if (areas_noted) *areas_noted = false;
#if defined(TOVRIN_MIME_AVX2)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide && !crlf_blocks_32(s, at, after_cr, areas)) return false;
    if (wide && areas_noted) *areas_noted = areas != nullptr;
#endif
#if defined(__SSE2__)
    for (; at + 16 <= s.size(); at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
        const auto cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
        const auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        // An LF exactly where a CR stands one byte before.
        if (lf != (((cr << 1) | (after_cr ? 1u : 0u)) & 0xFFFFu)) return false;
        after_cr = (cr & 0x8000u) != 0;
    }
#endif
    for (; at < s.size(); ++at) {
        const bool lf = s[at] == '\n';
        if (lf != after_cr) return false;
        after_cr = s[at] == '\r';
    }
    return !after_cr;
}

// The decoded size of a base64 body, nullopt when it cannot be decoded.
std::optional<std::size_t> base64_decoded_size(GMimeDataWrapper* content) {
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    if (!raw) return std::nullopt;
    Base64Check check;
    // The parser's content is a window on the message's own bytes: looked at where they are.
    if (const auto bytes = stream_window(raw)) {
        check.feed(*bytes);
        if (!check.ok()) return std::nullopt;
        return check.decoded_size();
    }
    if (g_mime_stream_reset(raw) < 0) return std::nullopt;
    std::array<char, 16384> buf{};
    while (true) {
        const ssize_t n = g_mime_stream_read(raw, buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        check.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    g_mime_stream_reset(raw);
    if (!check.ok()) return std::nullopt;
    return check.decoded_size();
}

bool base64_is_decodable(GMimeDataWrapper* content) { return base64_decoded_size(content).has_value(); }

// WHATWG's windows-1252 (also what latin1 and us-ascii labels mean there).
constexpr std::array<std::uint16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_windows_1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) out.push_back(ch);
        else if (b < 0xA0) text::append_utf8(out, kCp1252High[b - 0x80]);
        else text::append_utf8(out, b);
    }
    return out;
}

// WHATWG label -> decoder name; "utf-8" and "windows-1252" are decoded here, the rest by iconv.
const std::unordered_map<std::string, std::string>& label_map() {
    static const std::unordered_map<std::string, std::string> map = [] {
        std::unordered_map<std::string, std::string> m;
        auto add = [&m](std::initializer_list<const char*> labels, const char* name) {
            for (const char* l : labels) m.emplace(l, name);
        };
        add({"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}, "utf-8");
        add({"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
             "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
             "x-cp1252"},
            "windows-1252");
        add({"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
             "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"},
            "WINDOWS-1254");
        add({"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}, "CP874");
        add({"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58",
             "x-gbk"},
            "GBK");
        add({"gb18030"}, "GB18030");
        add({"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}, "BIG5-HKSCS");
        add({"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
             "ksc5601", "ksc_5601", "windows-949"},
            "CP949");
        add({"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}, "CP932");
        add({"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}, "EUC-JP");
        add({"csiso2022jp", "iso-2022-jp"}, "ISO-2022-JP");
        add({"csiso88598i", "iso-8859-8-i", "logical"}, "ISO-8859-8");
        add({"unicodefffe", "utf-16be"}, "UTF-16BE");
        add({"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}, "UTF-16LE");
        add({"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}, "KOI8-R");
        add({"koi8-ru", "koi8-u"}, "KOI8-U");
        add({"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"},
            "replacement");
        return m;
    }();
    return map;
}

std::optional<std::string> decode_with_iconv(std::string_view bytes, const std::string& name) {
    iconv_t cd = g_mime_iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2 + 16);
    std::array<char, 16384> buf{};
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* outp = buf.data();
        std::size_t out_left = buf.size();
        const std::size_t rc = iconv(cd, &in, &in_left, &outp, &out_left);
        out.append(buf.data(), buf.size() - out_left);
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // An invalid or truncated sequence: one replacement character, then go on after that byte.
        out.append("\xEF\xBF\xBD");
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* outp = buf.data();
    std::size_t out_left = buf.size();
    iconv(cd, nullptr, nullptr, &outp, &out_left);
    out.append(buf.data(), buf.size() - out_left);
    g_mime_iconv_close(cd);
    return out;
}

}  // namespace

std::optional<std::string> decode_charset(std::string_view bytes, std::string_view label) {
    // No character set has a longer name, and iconv takes a time that grows with the square of
    // a name's length to refuse one of alternating letters and slashes.
    if (label.size() > kMaxCharsetLabel) return std::nullopt;
    const std::string key = text::ascii_lower(text::trim(label));
    const auto& map = label_map();
    const auto it = map.find(key);
    const std::string name = it != map.end() ? it->second : key;
    if (name.empty()) return std::nullopt;
    if (name == "utf-8") return text::utf8_lossy(bytes);
    if (name == "windows-1252") return decode_windows_1252(bytes);
    if (name == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    return decode_with_iconv(bytes, name);
}

namespace {

// True when a Content-Type value really names application/octet-stream (comments and blanks
// aside); GMime gives that type to values it cannot read, too.
bool names_octet_stream(std::string_view value) {
    std::string bare;
    int depth = 0;
    for (char c : value) {
        if (c == ';' && depth == 0) break;
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') bare.push_back(c);
    }
    return text::iequals(bare, "application/octet-stream");
}

}  // namespace

std::string Part::content_type() const {
    GMimeContentType* ct = g_mime_object_get_content_type(obj_);
    if (!ct) return "text/plain";
    const char* type = g_mime_content_type_get_media_type(ct);
    const char* subtype = g_mime_content_type_get_media_subtype(ct);
    // A type without a subtype ("text"), or one that cannot be read at all, means text/plain.
    if (!type || !*type || !subtype || !*subtype) return "text/plain";
    std::string out = std::string(type) + "/" + subtype;
    if (text::iequals(out, "application/octet-stream")) {
        const auto declared = header("Content-Type");
        if (declared && !names_octet_stream(*declared)) return "text/plain";
    }
    return out;
}

bool Part::is_multipart() const { return GMIME_IS_MULTIPART(obj_); }

std::vector<Part> Part::children() const {
    std::vector<Part> out;
    if (!GMIME_IS_MULTIPART(obj_)) return out;
    auto* mp = GMIME_MULTIPART(obj_);
    const int n = g_mime_multipart_get_count(mp);
    out.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        if (GMimeObject* child = g_mime_multipart_get_part(mp, i)) out.emplace_back(child);
    }
    return out;
}

std::optional<std::string> Part::multipart_text() const {
    if (!GMIME_IS_MULTIPART(obj_)) return std::nullopt;
    auto* mp = GMIME_MULTIPART(obj_);
    const char* prologue = g_mime_multipart_get_prologue(mp);
    const char* epilogue = g_mime_multipart_get_epilogue(mp);
    std::string bytes = prologue ? prologue : "";
    if (epilogue && *epilogue) {
        if (!bytes.empty() && !bytes.ends_with("\n")) bytes += "\n";
        bytes += epilogue;
    }
    // GMime keeps these with bare LF; bodies elsewhere keep the message's CRLF.
    bytes = rfc822::normalize_crlf(bytes);
    const char* charset = g_mime_object_get_content_type_parameter(obj_, "charset");
    if (charset && *charset) return decode_charset(bytes, charset);
    return text::utf8_lossy(bytes);
}

namespace {
std::optional<std::string> first_header(GMimeHeaderList* list, std::string_view name) {
    if (!list) return std::nullopt;
    const int n = g_mime_header_list_get_count(list);
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* hn = h ? g_mime_header_get_name(h) : nullptr;
        if (hn && text::iequals(hn, name)) {
            const char* v = g_mime_header_get_value(h);
            return text::utf8_lossy(v ? v : "");
        }
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::string> Part::header(std::string_view name) const {
    return first_header(g_mime_object_get_header_list(obj_), name);
}

namespace {

// Writes the decoded content of a leaf into `sink`; false when it cannot be decoded.
bool write_body(GMimeObject* obj, GMimeStream* sink) {
    if (GMIME_IS_MESSAGE_PART(obj)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        return !inner || g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, sink) >= 0;
    }
    if (!GMIME_IS_PART(obj)) return false;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
    if (!content) return true;
    if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64 && !base64_is_decodable(content)) {
        return false;
    }
    return g_mime_data_wrapper_write_to_stream(content, sink) >= 0;
}

// A leaf's content when it has no transfer encoding to undo (what mail's text parts mostly
// are): a window on the message's bytes, which is what writing it out would copy.
std::optional<std::string_view> unencoded_content(GMimeObject* obj) {
    if (!GMIME_IS_PART(obj)) return std::nullopt;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
    if (!content) return std::nullopt;
    switch (g_mime_data_wrapper_get_encoding(content)) {
        case GMIME_CONTENT_ENCODING_DEFAULT:
        case GMIME_CONTENT_ENCODING_7BIT:
        case GMIME_CONTENT_ENCODING_8BIT:
        case GMIME_CONTENT_ENCODING_BINARY:
            break;
        default:
            return std::nullopt;
    }
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    return raw ? stream_window(raw) : std::nullopt;
}

}  // namespace

std::optional<std::string> Part::byte_body() const {
    if (const auto bytes = unencoded_content(obj_)) return std::string(*bytes);
    GMimeStream* mem = g_mime_stream_mem_new();
    Unref guard{mem};
    if (!write_body(obj_, mem)) return std::nullopt;
    return std::string(stream_view(mem));
}

std::optional<std::uint64_t> Part::write_byte_body(int fd) const {
    // What cannot be decoded is told before a byte is written; a false from the write is then the file's.
    if (!GMIME_IS_PART(obj_) && !GMIME_IS_MESSAGE_PART(obj_)) return std::nullopt;
    if (GMIME_IS_PART(obj_)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj_));
        if (content && g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64 &&
            !base64_is_decodable(content))
            return std::nullopt;
    }
    GMimeStream* file = g_mime_stream_fs_new(fd);
    if (!file) throw std::system_error(EBADF, std::generic_category(), "attachment file");
    Unref guard{file};
    // The caller's descriptor: closed by the caller.
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(file), FALSE);
    const gint64 start = std::max<gint64>(g_mime_stream_tell(file), 0);
    errno = 0;
    if (!write_body(obj_, file) || g_mime_stream_flush(file) != 0)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "attachment file");
    return static_cast<std::uint64_t>(std::max<gint64>(g_mime_stream_tell(file) - start, 0));
}

std::optional<std::size_t> Part::byte_body_size() const {
    // A base64 body's size is known from the check every decode makes first: attachments run
    // to megabytes, and decoding them only to count the bytes cost as much as the rest of the
    // message's parse.
    if (GMIME_IS_PART(obj_)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj_));
        if (content && g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64)
            return base64_decoded_size(content);
    }
    if (const auto bytes = unencoded_content(obj_)) return bytes->size();
    GMimeStream* sink = g_mime_stream_null_new();
    Unref guard{sink};
    if (!write_body(obj_, sink)) return std::nullopt;
    return static_cast<std::size_t>(GMIME_STREAM_NULL(sink)->written);
}

std::optional<std::string> Part::text_body() const {
    // Decoded straight from the message's bytes where there is nothing to undo.
    std::optional<std::string_view> bytes = unencoded_content(obj_);
    GMimeStream* mem = nullptr;
    if (!bytes) mem = g_mime_stream_mem_new();
    Unref guard{mem};
    if (mem) {
        if (!write_body(obj_, mem)) return std::nullopt;
        bytes = stream_view(mem);
    }
    const char* charset = g_mime_object_get_content_type_parameter(obj_, "charset");
    if (charset && *charset) return decode_charset(*bytes, charset);
    // GMime drops the parameters of a type it cannot read ("text; charset=utf-8").
    if (const auto declared = header("Content-Type")) {
        if (const auto label = header_blocks::content_type_parameter(*declared, "charset"); label && !label->empty()) {
            return decode_charset(*bytes, *label);
        }
    }
    return decode_charset(*bytes, "us-ascii");
}

namespace {

#if defined(TOVRIN_MIME_AVX2)
__attribute__((target("avx2"))) std::size_t run_blocks_32(std::string_view s, std::size_t at) {
    const std::size_t start = at;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i high_table = table_of(kHighHalf);
    const __m256i low_table = table_of(kLowHalf);
    const __m256i run_classes = _mm256_set1_epi8(static_cast<char>(kRunClasses));
    for (; at + 32 <= s.size(); at += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data() + at));
        const __m256i outside = _mm256_cmpeq_epi8(_mm256_and_si256(classes_of(v, high_table, low_table), run_classes), zero);
        if (_mm256_movemask_epi8(outside) != 0) break;
    }
    return at - start;
}
#endif

std::size_t run_blocks(std::string_view s, std::size_t at) {
#if defined(TOVRIN_MIME_AVX2)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return run_blocks_32(s, at);
#endif
    const std::size_t start = at;
    for (; at + 16 <= s.size(); at += 16) {
        bool ok = true;
        for (std::size_t i = 0; i < 16; ++i) ok &= kRunByte[static_cast<unsigned char>(s[at + i])];
        if (!ok) break;
    }
    return at - start;
}

// The run in the `len` bytes of run bytes only from `at` (the area's ends grown by the bytes
// of the blocks around it that are run bytes too), when it is at least `min_bytes` long; returns
// the end of the grown area.
std::size_t add_run(std::string_view s, std::size_t at, std::size_t len, std::size_t min_bytes,
                    std::vector<SymbolRun>& out) {
    // The block that ended the area may still hold the run's last line end,
    while (at + len < s.size() && kRunByte[static_cast<unsigned char>(s[at + len])]) ++len;
    // and the one before it the run's first line start.
    std::size_t begin = at;
    const std::size_t floor = out.empty() ? 0 : out.back().to;
    while (begin > floor && at - begin < 64 && kRunByte[static_cast<unsigned char>(s[begin - 1])]) --begin;
    const std::string_view area = s.substr(begin, at + len - begin);
    std::size_t first_lf = area.find('\n');
    const std::size_t last_lf = area.rfind('\n');
    if (first_lf == std::string_view::npos) return at + len;
    // Not from a blank line: one may end a header block.
    while (first_lf + 2 < area.size() && area[first_lf + 1] == '\r') first_lf += 2;
    if (last_lf <= first_lf) return at + len;
    const SymbolRun run{begin + first_lf + 1, begin + last_lf + 1};
    if (run.to - run.from >= min_bytes) out.push_back(run);
    return at + len;
}

// The runs of at least `min_bytes` in `s`, in order. A run is found only where whole 32-byte
// (16 without AVX2) blocks hold nothing else, so the lines at a run's ends may be left out.
std::vector<SymbolRun> symbol_runs(std::string_view s, std::size_t min_bytes) {
    std::vector<SymbolRun> out;
    std::size_t at = 0;
    while (at + min_bytes <= s.size()) {
        const std::size_t len = run_blocks(s, at);
        if (len + 128 < min_bytes) {
            // Past the block that failed.
            at += len + 16;
            continue;
        }
        const std::size_t next = add_run(s, at, len, min_bytes, out);
        at = next > at ? next : at + 16;
    }
    return out;
}

// The runs of the areas the line-end test noted.
std::vector<SymbolRun> symbol_runs(std::string_view s, const RunAreas& areas) {
    std::vector<SymbolRun> out;
    std::size_t done = 0;
    for (const auto& [from, to] : areas.found) {
        if (to <= done) continue;
        const std::size_t at = std::max(from, done);
        done = add_run(s, at, to - at, areas.min_bytes, out);
    }
    return out;
}

// What stands for a run in the bytes the parser reads: one line of symbols.
constexpr std::string_view kRunLine = "AAAA\r\n";

// A run's place in the cut bytes.
struct CutRun {
    SymbolRun whole;
    std::size_t from = 0;
};

// A position in the cut bytes as a position in the whole bytes; nothing inside a run's stand-in
// line other than just before its line end.
std::optional<gint64> whole_position(gint64 at, const std::vector<CutRun>& runs) {
    // The last run that starts at or before `at` (runs are in order).
    const auto next = std::upper_bound(runs.begin(), runs.end(), at,
                                       [](gint64 p, const CutRun& r) { return p < static_cast<gint64>(r.from); });
    if (next == runs.begin()) return at;
    const CutRun& r = *std::prev(next);
    const auto from = static_cast<gint64>(r.from);
    const auto symbols_end = from + static_cast<gint64>(kRunLine.size()) - 2;
    const auto to = from + static_cast<gint64>(kRunLine.size());
    const auto whole_to = static_cast<gint64>(r.whole.to);
    if (at == from) return static_cast<gint64>(r.whole.from);
    if (at < symbols_end) return std::nullopt;
    return whole_to - (to - at);
}

// Every leaf part of the tree under `root`, inner messages' parts too.
std::vector<GMimePart*> leaf_parts(GMimeObject* root) {
    std::vector<GMimePart*> out;
    std::vector<GMimeObject*> todo;
    if (root) todo.push_back(root);
    while (!todo.empty()) {
        GMimeObject* obj = todo.back();
        todo.pop_back();
        if (GMIME_IS_MULTIPART(obj)) {
            auto* mp = GMIME_MULTIPART(obj);
            for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
                if (GMimeObject* child = g_mime_multipart_get_part(mp, i)) todo.push_back(child);
        } else if (GMIME_IS_MESSAGE_PART(obj)) {
            if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj)))
                if (GMimeObject* part = g_mime_message_get_mime_part(inner)) todo.push_back(part);
        } else if (GMIME_IS_PART(obj)) {
            out.push_back(GMIME_PART(obj));
        }
    }
    return out;
}

GMimeMessage* construct_message(GMimeStream* stream) {
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    Unref parser_guard{parser};
    g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
    return g_mime_parser_construct_message(parser, nullptr);
}

// The parser looks at every line of a part for a boundary, and attachments run to many
// thousands of lines. A boundary line starts with "--", so none stands inside a run: the parser
// reads the bytes with each run cut to one line, and each part's content is then moved back
// onto `whole`. Nothing (and the caller parses the whole bytes) unless every run lies inside
// one part's content and every content's ends are known in the whole bytes. `cut` holds the
// cut bytes' stream on success.
GMimeMessage* construct_from_cut(GMimeStream* whole, std::string_view bytes, const std::vector<SymbolRun>& runs,
                                 GMimeStream*& cut) {
    std::size_t removed = 0;
    for (const auto& r : runs) removed += r.to - r.from - kRunLine.size();
    GByteArray* arr = g_byte_array_sized_new(static_cast<guint>(bytes.size() - removed));
    std::vector<CutRun> placed;
    placed.reserve(runs.size());
    std::size_t from = 0;
    const auto append = [&](const char* p, std::size_t n) {
        g_byte_array_append(arr, reinterpret_cast<const guint8*>(p), static_cast<guint>(n));
    };
    for (const auto& r : runs) {
        append(bytes.data() + from, r.from - from);
        placed.push_back(CutRun{r, arr->len});
        append(kRunLine.data(), kRunLine.size());
        from = r.to;
    }
    append(bytes.data() + from, bytes.size() - from);
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(arr);
    GMimeMessage* msg = construct_message(stream);
    const auto give_up = [&]() -> GMimeMessage* {
        if (msg) g_object_unref(msg);
        g_object_unref(stream);
        return nullptr;
    };
    if (!msg) return give_up();

    struct Moved {
        GMimeDataWrapper* content;
        gint64 start;
        gint64 end;
    };
    std::vector<Moved> moves;
    std::vector<bool> inside(placed.size(), false);
    for (GMimePart* part : leaf_parts(g_mime_message_get_mime_part(msg))) {
        GMimeDataWrapper* content = g_mime_part_get_content(part);
        if (!content) continue;
        GMimeStream* read = g_mime_data_wrapper_get_stream(content);
        if (!read || !GMIME_IS_STREAM_MEM(read) || g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(read)) != arr)
            return give_up();
        const gint64 start = read->bound_start;
        const gint64 end = read->bound_end;
        if (start < 0 || (end >= 0 && end < start)) return give_up();
        const gint64 last = end < 0 ? static_cast<gint64>(arr->len) : end;
        const auto whole_start = whole_position(start, placed);
        const auto whole_end = end < 0 ? std::optional<gint64>(-1) : whole_position(end, placed);
        if (!whole_start || !whole_end) return give_up();
        // The runs whose stand-in's symbols this content holds.
        auto i = static_cast<std::size_t>(
            std::lower_bound(placed.begin(), placed.end(), start,
                             [](const CutRun& r, gint64 p) { return static_cast<gint64>(r.from) < p; }) -
            placed.begin());
        for (; i < placed.size() && static_cast<gint64>(placed[i].from + kRunLine.size()) - 2 <= last; ++i)
            inside[i] = true;
        moves.push_back(Moved{content, *whole_start, *whole_end});
    }
    if (std::find(inside.begin(), inside.end(), false) != inside.end()) return give_up();
    for (const auto& m : moves) {
        GMimeStream* window = g_mime_stream_substream(whole, m.start, m.end);
        g_mime_data_wrapper_set_stream(m.content, window);
        g_object_unref(window);
    }
    cut = stream;
    return msg;
}

}  // namespace

Message Message::parse(std::string_view raw) { return parse(raw, Road{.in_place = false}); }

Message Message::parse_in_place(std::string_view raw) { return parse(raw, Road{}); }

Message Message::parse(std::string_view raw, const Road& road) {
    ensure_gmime();
    const bool in_place = road.in_place;
    const std::size_t n = raw.size();
    // Mail from a server already ends every line with CRLF: found so in one pass, it is copied
    // whole instead of looked at byte by byte.
    const bool cut = road.cut_symbol_runs && road.min_cut_run > 0 && n >= road.min_cut_run;
    RunAreas areas;
    // Areas are noted from this many bytes of whole blocks: a run a little longer may stay uncut.
    areas.min_bytes = std::max(road.min_cut_run, kRunLine.size() + 1);
    bool areas_noted = false;
    const bool crlf_only = only_crlf_line_ends(raw, cut ? &areas : nullptr, &areas_noted);
    GByteArray* borrowed = nullptr;
    GByteArray* arr = nullptr;
    if (crlf_only && in_place) {
        // The parser reads the caller's bytes where they are: the array only points at them, and
        // neither the stream nor the array's release frees them. The parser never writes to it.
        borrowed = g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(raw.data())), static_cast<gsize>(n));
        arr = borrowed;
    } else {
        // Normalise straight into the buffer the parser reads, so big messages are copied once.
        arr = g_byte_array_sized_new(static_cast<guint>(raw.size() + raw.size() / 16 + 16));
    }
    std::size_t run = 0;
    auto flush = [&](std::size_t end) {
        if (end > run) g_byte_array_append(arr, reinterpret_cast<const guint8*>(raw.data() + run), static_cast<guint>(end - run));
    };
    static const guint8 crlf[2] = {'\r', '\n'};
    for (std::size_t i = crlf_only ? n : 0; i < n; ++i) {
        const char c = raw[i];
        if (c != '\r' && c != '\n') continue;
        if (c == '\r' && i + 1 < n && raw[i + 1] == '\n') {
            ++i;
            continue;
        }
        flush(i);
        g_byte_array_append(arr, crlf, 2);
        run = i + 1;
    }
    if (!borrowed) flush(n);
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(arr);
    if (borrowed) g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    // Callers send bigger inputs straight to the plain fallback.
    if (arr->len > rfc822::kMaxMessageBytes + rfc822::kMaxMessageBytes)
        return Message(stream, nullptr, nullptr, borrowed);

    // Text that follows a header block without a blank line gets one, so it stays body.
    GMimeStream* repaired = nullptr;
    const std::string_view normalized(reinterpret_cast<const char*>(arr->data), arr->len);
    // The areas the line-end test noted hold run bytes only, none of them '-'.
    static const std::vector<std::pair<std::size_t, std::size_t>> no_areas;
    const auto& dashless = crlf_only && areas_noted ? areas.found : no_areas;
    std::vector<std::pair<std::size_t, std::size_t>> fields;
    const auto starts = header_blocks::body_starts_without_blank_line(normalized, dashless, &fields);
    // The parser decodes header fields as it reads them: hostile names of character sets there
    // are put out of its way first, and the message so changed is read instead.
    std::optional<std::string> changed;
    std::size_t copied = 0;
    for (const auto& [from, to] : fields) {
        auto block = rfc822::without_long_charset_names(normalized.substr(from, to - from));
        if (!block) continue;
        if (!changed) changed.emplace();
        changed->append(normalized.substr(copied, from - copied));
        changed->append(*block);
        copied = to;
    }
    if (changed) {
        changed->append(normalized.substr(copied));
        g_object_unref(stream);
        if (borrowed) g_byte_array_free(borrowed, FALSE);
        Road own = road;
        own.in_place = false;
        return parse(*changed, own);
    }
    if (!starts.empty()) {
        GByteArray* fixed = g_byte_array_sized_new(static_cast<guint>(arr->len + 2 * starts.size()));
        std::size_t from = 0;
        for (const std::size_t at : starts) {
            g_byte_array_append(fixed, arr->data + from, static_cast<guint>(at - from));
            g_byte_array_append(fixed, crlf, 2);
            from = at;
        }
        g_byte_array_append(fixed, arr->data + from, static_cast<guint>(arr->len - from));
        repaired = g_mime_stream_mem_new_with_byte_array(fixed);
    }
    if (!repaired && cut) {
        // The bytes were read as they are when their line ends needed nothing.
        const auto runs = crlf_only && areas_noted ? symbol_runs(normalized, areas)
                                                   : symbol_runs(normalized, areas.min_bytes);
        GMimeStream* cut = nullptr;
        if (!runs.empty()) {
            if (GMimeMessage* msg = construct_from_cut(stream, normalized, runs, cut))
                return Message(stream, cut, msg, borrowed, true);
        }
    }
    GMimeMessage* msg = construct_message(repaired ? repaired : stream);
    return Message(stream, repaired, msg, borrowed);
}

Message::Message(Message&& other) noexcept
    : stream_(other.stream_), parsed_(other.parsed_), msg_(other.msg_), borrowed_(other.borrowed_), cut_(other.cut_) {
    other.stream_ = nullptr;
    other.parsed_ = nullptr;
    other.msg_ = nullptr;
    other.borrowed_ = nullptr;
}

Message::~Message() {
    if (msg_) g_object_unref(msg_);
    if (parsed_) g_object_unref(parsed_);
    if (stream_) g_object_unref(stream_);
    // Only the array itself: the bytes are the caller's.
    if (borrowed_) g_byte_array_free(borrowed_, FALSE);
}

std::string_view Message::normalized() const { return stream_view(stream_); }

std::optional<Part> Message::root() const {
    GMimeObject* part = g_mime_message_get_mime_part(msg_);
    if (!part) return std::nullopt;
    return Part(part);
}

std::optional<std::string> Message::header(std::string_view name) const {
    return first_header(g_mime_object_get_header_list(GMIME_OBJECT(msg_)), name);
}

namespace {

std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

void append_address(std::string& out, InternetAddress* address, int depth) {
    const char* name = internet_address_get_name(address);
    const std::string display = text::utf8_lossy(name ? name : "");
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
        const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
        const std::string email = text::utf8_lossy(addr ? addr : "");
        out += display.empty() ? email : quoted(display) + " <" + email + ">";
        return;
    }
    if (!INTERNET_ADDRESS_IS_GROUP(address)) return;
    out += quoted(display) + ":";
    InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
    const int n = members && depth < 8 ? internet_address_list_length(members) : 0;
    for (int i = 0; i < n; ++i) {
        out += i == 0 ? " " : ", ";
        append_address(out, internet_address_list_get_address(members, i), depth + 1);
    }
    out += ";";
}

}  // namespace

std::optional<std::string> Message::address_header(std::string_view name) const {
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(msg_));
    const int count = list ? g_mime_header_list_get_count(list) : 0;
    GMimeHeader* found = nullptr;
    for (int i = 0; i < count && !found; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* hn = h ? g_mime_header_get_name(h) : nullptr;
        if (hn && text::iequals(hn, name)) found = h;
    }
    if (!found) return std::nullopt;
    const char* value = g_mime_header_get_value(found);
    std::string decoded = text::utf8_lossy(value ? value : "");
    const char* raw = g_mime_header_get_raw_value(found);
    // Decoded words may bring quotes, brackets or commas of their own: rebuild the text from
    // the parsed addresses with every name quoted, so it reads back as the same addresses.
    if (!raw || !std::strstr(raw, "=?")) return decoded;
    InternetAddressList* addresses = internet_address_list_parse(nullptr, raw);
    if (!addresses) return decoded;
    Unref guard{addresses};
    const int n = internet_address_list_length(addresses);
    if (n <= 0) return decoded;
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i > 0) out += ", ";
        append_address(out, internet_address_list_get_address(addresses, i), 0);
    }
    return out;
}

namespace {

std::string encoding_name(GMimeContentEncoding encoding) {
    const char* name = g_mime_content_encoding_to_string(encoding);
    return name ? name : "default";
}

void describe_headers(std::string& out, GMimeObject* obj) {
    GMimeHeaderList* list = g_mime_object_get_header_list(obj);
    const int n = list ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* name = g_mime_header_get_name(h);
        const char* value = g_mime_header_get_value(h);
        const char* raw = g_mime_header_get_raw_value(h);
        out += std::string("  header ") + (name ? name : "") + ": [" + (raw ? raw : "") + "] = [" + (value ? value : "") +
               "]\n";
    }
}

void describe_object(std::string& out, GMimeObject* obj, std::string_view bytes, int depth) {
    if (!obj || depth > 200) return;
    out += std::string(G_OBJECT_TYPE_NAME(obj)) + " " + Part(obj).content_type() + "\n";
    describe_headers(out, obj);
    if (GMIME_IS_MULTIPART(obj)) {
        auto* mp = GMIME_MULTIPART(obj);
        const char* boundary = g_mime_multipart_get_boundary(mp);
        const char* prologue = g_mime_multipart_get_prologue(mp);
        const char* epilogue = g_mime_multipart_get_epilogue(mp);
        out += std::string("  boundary [") + (boundary ? boundary : "(none)") + "] prologue [" +
               (prologue ? prologue : "(none)") + "] epilogue [" + (epilogue ? epilogue : "(none)") + "]\n";
        const int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i) describe_object(out, g_mime_multipart_get_part(mp, i), bytes, depth + 1);
        out += "end of multipart\n";
        return;
    }
    if (GMIME_IS_MESSAGE_PART(obj)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        out += inner ? "inner message\n" : "no inner message\n";
        if (inner) {
            describe_headers(out, GMIME_OBJECT(inner));
            describe_object(out, g_mime_message_get_mime_part(inner), bytes, depth + 1);
        }
    }
    if (GMIME_IS_PART(obj)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
        out += "  encoding " + encoding_name(g_mime_part_get_content_encoding(GMIME_PART(obj))) + "\n";
        if (content) {
            GMimeStream* read = g_mime_data_wrapper_get_stream(content);
            out += "  content encoding " + encoding_name(g_mime_data_wrapper_get_encoding(content)) + "\n";
            if (const auto window = read ? stream_window(read) : std::nullopt) {
                const bool within = window->data() >= bytes.data() && window->data() + window->size() <= bytes.data() + bytes.size();
                out += "  window " + (within ? std::to_string(window->data() - bytes.data()) : std::string("elsewhere")) +
                       " " + std::to_string(window->size()) + " [" + std::string(*window) + "]\n";
                out += read->bound_end < 0 ? "  open end\n" : "  bounded\n";
            } else {
                out += "  content not in memory\n";
            }
        } else {
            out += "  no content\n";
        }
    }
    const Part part(obj);
    const auto bytes_body = part.byte_body();
    const auto size = part.byte_body_size();
    const auto text = part.text_body();
    out += "  byte body " + (bytes_body ? "[" + *bytes_body + "]" : std::string("(none)")) + " size " +
           (size ? std::to_string(*size) : std::string("(none)")) + " text " + (text ? "[" + *text + "]" : std::string("(none)")) +
           "\n";
}

}  // namespace

std::string describe(const Message& message) {
    if (!message.ok()) return "not parsed\n";
    std::string out = "message\n";
    describe_headers(out, GMIME_OBJECT(message.gmime_message()));
    describe_object(out, g_mime_message_get_mime_part(message.gmime_message()), message.normalized(), 0);
    return out;
}

}  // namespace tovrin_mime::mime_tree
