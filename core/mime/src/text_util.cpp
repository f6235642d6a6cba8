/*
 * Gives the MIME code its text helpers. Trimming, case folding and comparison pass straight to the
 * domain library; the one algorithm written out here is utf8_lossy, which copies valid UTF-8 and
 * puts U+FFFD where bytes break its rules. Nothing is shared between calls.
 */
#include "text_util.hpp"

#include <cstdint>
#include <cstring>

#include <tovrin_domain/text.hpp>

namespace tovrin_mime::text {

std::string_view trim(std::string_view s) { return tovrin_domain::trim_unicode_whitespace(s); }

std::string ascii_lower(std::string_view s) { return tovrin_domain::ascii_lower(s); }

std::string ascii_upper(std::string_view s) { return tovrin_domain::ascii_upper(s); }

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) { return tovrin_domain::equals_ignore_ascii_case(a, b); }

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Copy ASCII runs quickly: bodies are mostly ASCII, tested eight bytes at a time.
        std::size_t j = i;
        // The top bit of each byte marks non-ASCII, so one mask tests eight bytes; memcpy allows
        // any alignment. The byte loop below then finds the exact end of the run.
        for (std::uint64_t word; j + 8 <= n; j += 8) {
            std::memcpy(&word, s.data() + j, 8);
            if (word & 0x8080808080808080ull) break;
        }
        while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
        out.append(s.substr(i, j - i));
        i = j;
        if (i >= n) break;
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t need = 0;
        // These bounds apply to the second byte alone: they shut out overlong forms (E0, F0),
        // surrogates (ED) and code points above U+10FFFF (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b == 0xE0) { need = 2; lo = 0xA0; }
        else if (b >= 0xE1 && b <= 0xEC) need = 2;
        else if (b == 0xED) { need = 2; hi = 0x9F; }
        else if (b >= 0xEE && b <= 0xEF) need = 2;
        else if (b == 0xF0) { need = 3; lo = 0x90; }
        else if (b >= 0xF1 && b <= 0xF3) need = 3;
        else if (b == 0xF4) { need = 3; hi = 0x8F; }
        if (need == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
            continue;
        }
        std::size_t k = 1;
        bool ok = true;
        for (; k <= need; ++k) {
            if (i + k >= n) { ok = false; break; }
            const auto c = static_cast<unsigned char>(s[i + k]);
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (c < l || c > h) { ok = false; break; }
        }
        if (ok) {
            out.append(s.substr(i, need + 1));
            i += need + 1;
        } else {
            out.append("\xEF\xBF\xBD");
            // Skips the lead and the continuation bytes that fitted, not the byte that failed: E2
            // 82 41 stops at k = 2 and gives one U+FFFD, then "A".
            i += k;
        }
    }
    return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    if (s.find(from) != std::string::npos) s = tovrin_domain::replace_all(s, from, to);
}

}  // namespace tovrin_mime::text
