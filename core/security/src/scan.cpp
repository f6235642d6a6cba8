#include "scan.hpp"

#include <algorithm>
#include <cstring>

namespace tovrin_security::scan {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Case-insensitive: does s hold `word` (lower case) at i?
bool word_at(std::string_view s, std::size_t i, std::string_view word) {
    if (i + word.size() > s.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (lower(s[i + k]) != word[k]) return false;
    }
    return true;
}

std::size_t skip_ws(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const std::size_t n = ws_at(s, i);
        if (n == 0) break;
        i += n;
    }
    return i;
}

std::size_t skip_ws_back(std::string_view s, std::size_t end) {
    while (end > 0) {
        const std::size_t n = ws_before(s, end);
        if (n == 0) break;
        end -= n;
    }
    return end;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

std::size_t ws_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
    if (b < 0xC2) return 0;
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    if (b == 0xC2) return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;
    if (b == 0xE1) return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;
    if (b == 0xE2) {
        if (at(1) == 0x80) {
            const unsigned c = at(2);
            return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
        }
        return at(1) == 0x81 && at(2) == 0x9F ? 3 : 0;
    }
    if (b == 0xE3) return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;
    return 0;
}

std::size_t ws_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (ws_at(s, end - len) == len) return len;
    }
    return 0;
}

// Each search below that finds nothing records where it began: nothing is found from there on
// in the same text, so a later search from there or beyond is answered at once and one from
// before it stops there. A message of many unclosed anchors is then read once, not once per anchor.
std::size_t AnchorScanner::find_gt(std::size_t i) {
    const std::size_t found = i < no_gt_ ? s_.substr(0, no_gt_).find('>', i) : std::string_view::npos;
    if (found == std::string_view::npos) no_gt_ = std::min(no_gt_, i);
    return found;
}

std::size_t AnchorScanner::find_quote(std::size_t i) {
    const std::size_t found =
        i < no_quote_ ? s_.substr(0, no_quote_).find_first_of("\"'", i) : std::string_view::npos;
    if (found == std::string_view::npos) no_quote_ = std::min(no_quote_, i);
    return found;
}

// Case-insensitive "</a>" from i.
std::size_t AnchorScanner::find_close(std::size_t i) {
    const std::string_view within = s_.substr(0, no_close_ + 3);
    for (std::size_t k = i; k < no_close_; ++k) {
        k = within.find("</", k);
        if (k == std::string_view::npos || k >= no_close_) break;
        if (k + 3 < within.size() && lower(within[k + 2]) == 'a' && within[k + 3] == '>') return k;
    }
    no_close_ = std::min(no_close_, i);
    return std::string_view::npos;
}

// The rest of the anchor pattern after "href" ends at `after`: \s*=\s*["']([^"']+)["'][^>]*>(.*?)</a>.
// `gt` is the first '>' after the anchor's "<a".
bool AnchorScanner::match_after_href(std::size_t after, std::size_t gt, Anchor& out) {
    std::size_t i = skip_ws(s_, after);
    if (i >= s_.size() || s_[i] != '=') return false;
    i = skip_ws(s_, i + 1);
    if (i >= s_.size() || !is_quote(s_[i])) return false;
    const std::size_t value = ++i;
    i = find_quote(value);
    if (i == value || i == std::string_view::npos) return false;
    out.href = s_.substr(value, i - value);
    // A value that ends before the tag's first '>' is followed by that one.
    const std::size_t tag_end = i < gt ? gt : find_gt(i + 1);
    if (tag_end == std::string_view::npos) return false;
    const std::size_t close = find_close(tag_end + 1);
    if (close == std::string_view::npos) return false;
    out.content = s_.substr(tag_end + 1, close - tag_end - 1);
    out.end = close + 4;
    return true;
}

bool AnchorScanner::next(std::size_t from, Anchor& out) {
    const std::string_view s = s_;
    std::size_t p = from;
    while (true) {
        p = s.find('<', p);
        if (p == std::string_view::npos || p + 1 >= s.size()) return false;
        if (lower(s[p + 1]) != 'a' || (p + 2 < s.size() && is_word(s[p + 2]))) {
            ++p;
            continue;
        }
        // The value's closing quote is followed by a '>': with none after the "<a", no anchor
        // begins here or further on.
        const std::size_t gt = find_gt(p + 2);
        if (gt == std::string_view::npos) return false;
        // [^>]* is greedy: try the last "href" before the first ">" first.
        for (std::size_t h = gt; h-- > p + 2;) {
            if (h + 4 > gt || lower(s[h]) != 'h' || !word_at(s, h, "href")) continue;
            if (is_word(s[h - 1])) continue;  // \b before href
            if (match_after_href(h + 4, gt, out)) {
                out.begin = p;
                return true;
            }
        }
        // Each later "<a" before that '>' ends its tag at the same '>' and has fewer of these hrefs
        // to try, all of which failed.
        p = gt + 1;
    }
}

std::string replace_tags(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) break;
        if (lt + 1 < s.size() && s[lt + 1] != '>') {
            const std::size_t gt = s.find('>', lt + 1);
            if (gt == std::string_view::npos) break;
            out.append(s.substr(i, lt - i));
            out.push_back(' ');
            i = gt + 1;
        } else {
            out.append(s.substr(i, lt + 1 - i));
            i = lt + 1;
        }
    }
    out.append(s.substr(i));
    return out;
}

namespace {

// Start of an "http://" or "https://" (any case) whose "://" is at q; npos if none.
std::size_t scheme_start(std::string_view s, std::size_t q) {
    if (q >= 5 && lower(s[q - 1]) == 's' && word_at(s, q - 5, "http")) return q - 5;
    if (q >= 4 && word_at(s, q - 4, "http")) return q - 4;
    return std::string_view::npos;
}

template <class Stop>
bool next_url(std::string_view s, std::size_t& pos, std::size_t& start, std::size_t& run_begin, std::size_t& run_end,
              Stop stop) {
    std::size_t q = pos;
    while (true) {
        q = s.find("://", q);
        if (q == std::string_view::npos) return false;
        start = scheme_start(s, q);
        // A match cannot begin before the end of the previous one.
        if (start == std::string_view::npos || start < pos) {
            q += 1;
            continue;
        }
        std::size_t i = q + 3;
        while (i < s.size() && !stop(s[i]) && ws_at(s, i) == 0) ++i;
        if (i == q + 3) {
            q += 1;
            continue;
        }
        run_begin = q + 3;
        run_end = i;
        pos = i;
        return true;
    }
}

}  // namespace

bool next_html_url_host(std::string_view s, std::size_t& pos, std::string_view& host) {
    std::size_t start = 0, b = 0, e = 0;
    if (!next_url(s, pos, start, b, e,
                  [](char c) { return c == '/' || c == '"' || c == '\'' || c == '<' || c == '>'; })) {
        return false;
    }
    host = s.substr(b, e - b);
    return true;
}

bool next_plain_url(std::string_view s, std::size_t& pos, std::string_view& url) {
    std::size_t start = 0, b = 0, e = 0;
    if (!next_url(s, pos, start, b, e, [](char c) { return c == '"' || c == '\'' || c == '<' || c == '>'; })) {
        return false;
    }
    url = s.substr(start, e - start);
    return true;
}

bool has_hiding_style(std::string_view s) {
    std::size_t colon = 0;
    while ((colon = s.find(':', colon)) != std::string_view::npos) {
        const std::size_t key_end = skip_ws_back(s, colon);
        const std::size_t v = skip_ws(s, colon + 1);
        ++colon;
        auto key_is = [&](std::string_view word) {
            return key_end >= word.size() && word_at(s, key_end - word.size(), word);
        };
        if (v >= s.size()) continue;
        if ((key_is("font-size") || key_is("opacity")) && s[v] == '0') return true;
        if (key_is("visibility") && word_at(s, v, "hidden")) return true;
        if (key_is("color") && s[v] == '#') {
            std::size_t i = v + 1;
            while (i < s.size() && lower(s[i]) == 'f') ++i;
            const std::size_t run = i - v - 1;
            if (run >= 3 && run <= 6 && (i >= s.size() || !is_word(s[i]))) return true;
        }
    }
    return false;
}

}  // namespace tovrin_security::scan
