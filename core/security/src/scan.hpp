#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Hand-written matchers with the same results as the patterns named above each one,
// so a large newsletter is scanned in one pass without a regex engine.
namespace tovrin_security::scan {

// Length of the Unicode white-space character at s[i] (0 if none).
std::size_t ws_at(std::string_view s, std::size_t i);
// Length of the Unicode white-space character ending at s[end-1] (0 if none).
std::size_t ws_before(std::string_view s, std::size_t end);

struct Anchor {
    std::size_t begin = 0, end = 0;  // the whole match
    std::string_view href, content;
};

// (?is)<a\b[^>]*\bhref\s*=\s*["']([^"']+)["'][^>]*>([\s\S]*?)</a>, from `from` on.
bool next_anchor(std::string_view html, std::size_t from, Anchor& out);

// Every match of <[^>]+> replaced by one space.
std::string replace_tags(std::string_view s);

// (?i)https?://([^/\s"'<>]+): group 1 of the next match.
bool next_html_url_host(std::string_view s, std::size_t& pos, std::string_view& host);

// (?i)https?://[^\s<>"']+: the next whole match.
bool next_plain_url(std::string_view s, std::size_t& pos, std::string_view& url);

// (?i)(font-size\s*:\s*0|opacity\s*:\s*0|color\s*:\s*#f{3,6}\b|visibility\s*:\s*hidden) anywhere.
bool has_hiding_style(std::string_view s);

}  // namespace tovrin_security::scan
