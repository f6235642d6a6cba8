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

// (?is)<a\b[^>]*\bhref\s*=\s*["']([^"']+)["'][^>]*>([\s\S]*?)</a>, match after match in one text.
// One scanner per text: what its searches found missing holds for all later ones, so a text of
// megabytes is read in time linear in its length, whatever its shape.
class AnchorScanner {
public:
    explicit AnchorScanner(std::string_view html)
        : s_(html), no_gt_(html.size()), no_quote_(html.size()), no_close_(html.size()) {}
    // The next match from `from` on.
    bool next(std::size_t from, Anchor& out);

private:
    std::size_t find_gt(std::size_t i);
    std::size_t find_quote(std::size_t i);
    std::size_t find_close(std::size_t i);
    bool match_after_href(std::size_t after, std::size_t gt, Anchor& out);

    std::string_view s_;
    // No '>', quote or "</a>" begins at or after these.
    std::size_t no_gt_, no_quote_, no_close_;
};

// Every match of <[^>]+> replaced by one space.
std::string replace_tags(std::string_view s);

// (?i)https?://([^/\s"'<>]+): group 1 of the next match.
bool next_html_url_host(std::string_view s, std::size_t& pos, std::string_view& host);

// (?i)https?://[^\s<>"']+: the next whole match.
bool next_plain_url(std::string_view s, std::size_t& pos, std::string_view& url);

// (?i)(font-size\s*:\s*0|opacity\s*:\s*0|color\s*:\s*#f{3,6}\b|visibility\s*:\s*hidden) anywhere.
bool has_hiding_style(std::string_view s);

}  // namespace tovrin_security::scan
