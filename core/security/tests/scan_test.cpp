// The hand-written scanners must give exactly what the reference patterns give.
#include "scan.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

namespace scan = tovrin_security::scan;

namespace {

// Spelled out for use inside a bracket class, as RE2's own \s covers ASCII blanks alone; a
// no-break space or U+2003 therefore ends a URL too.
#define WS "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

// Group 1 is the href value, group 2 the content up to the first closing tag. The greedy run
// before href picks the last one in the tag: href="v" data-href='w' gives w, since a hyphen makes
// a word boundary.
const RE2 kAnchor("(?is)<a\\b[^>]*\\bhref[" WS "]*=[" WS "]*[\"']([^\"']+)[\"'][^>]*>(.*?)</a>");
const RE2 kTag("<[^>]+>");
const RE2 kHtmlUrl("(?i)https?://([^/" WS "\"'<>]+)");
const RE2 kPlainUrl("(?i)https?://[^" WS "<>\"']+");
// Nothing need follow the zero, so font-size : 0.9em matches as well. The colour needs three to
// six f and then no further word character: #FFF matches, #ffffffff and #fffff_ do not.
const RE2 kHidden("(?i)(?:font-size[" WS "]*:[" WS "]*0|opacity[" WS "]*:[" WS "]*0|color[" WS "]*:[" WS
                  "]*#f{3,6}\\b|visibility[" WS "]*:[" WS "]*hidden)");

std::vector<std::string> regex_matches(const RE2& re, const std::string& text, int group) {
    std::vector<std::string> out;
    re2::StringPiece m[3];
    std::size_t pos = 0;
    // The submatches asked for are capped at the pattern's groups plus the whole match: one for
    // kPlainUrl, two for kHtmlUrl, three for kAnchor. `group` must stay below that number.
    while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, m, 3 > re.NumberOfCapturingGroups() + 1 ? re.NumberOfCapturingGroups() + 1 : 3)) {
        std::string item(m[group].data(), m[group].size());
        if (re.NumberOfCapturingGroups() >= 2) item += "|" + std::string(m[2].data(), m[2].size());
        out.push_back(item);
        const std::size_t end = static_cast<std::size_t>(m[0].data() - text.data()) + m[0].size();
        // An empty match would be found again at the same place forever, so the search then moves
        // one byte on.
        pos = m[0].empty() ? end + 1 : end;
    }
    return out;
}

std::vector<std::string> scanned_anchors(const std::string& text) {
    std::vector<std::string> out;
    scan::Anchor a;
    // One scanner serves the whole text, so whatever it keeps from one call to the next is tested
    // as well.
    scan::AnchorScanner anchors(text);
    for (std::size_t pos = 0; pos <= text.size() && anchors.next(pos, a); pos = a.end) {
        out.push_back(std::string(a.href) + "|" + std::string(a.content));
    }
    return out;
}

template <class Next>
std::vector<std::string> scanned(const std::string& text, Next next) {
    std::vector<std::string> out;
    std::string_view m;
    // The loop has no step of its own: `next` must move pos past what it found, or the same match
    // would come back without end.
    for (std::size_t pos = 0; next(text, pos, m);) out.emplace_back(m);
    return out;
}

// ASSERT_EQ needs a void function and leaves only this one, so each caller decides whether to go
// on after a mismatch.
void check_same(const std::string& text) {
    ASSERT_EQ(scanned_anchors(text), regex_matches(kAnchor, text, 1)) << text;
    std::string replaced = text;
    RE2::GlobalReplace(&replaced, kTag, " ");
    ASSERT_EQ(scan::replace_tags(text), replaced) << text;
    ASSERT_EQ(scanned(text, scan::next_html_url_host), regex_matches(kHtmlUrl, text, 1)) << text;
    ASSERT_EQ(scanned(text, scan::next_plain_url), regex_matches(kPlainUrl, text, 0)) << text;
    ASSERT_EQ(scan::has_hiding_style(text), RE2::PartialMatch(text, kHidden)) << text;
}

TEST(Scanners, HandPickedCases) {
    for (const char* text : {
             "<a href=\"https://x.com/\">x.com</a>",
             "<A HREF='u'>t</A><a href=\"v\" data-href='w'>y</a>",
             "<abbr href='x'>n</abbr><a\nhref = \"q>r\" >c<b>d</b></a>",
             "<a href=''>e</a><a href='z'>no close",
             "<a title=\"a\" href=\"b\" >x</A > </a>",
             "<ahref='x'>y</a> <a_href='x'>y</a> <a xhref='x'>y</a>",
             "<<b>x<>y< z>",
             "see http://a.com/x, HTTPS://B.org:8080/y and http:///z https://\u00a0c.net ftp://d.io",
             "httpshttp://e.com/ xhttps://f.com\u2003tail http://g.com\"h",
             "font-size : 0.9em", "opacity:\u00a00", "color:#FFF;", "color:#ffffffff", "color:#fff000",
             "background-color : #ffffff", "visibility:\tHidden", "color:#ff", "color:#fffff_",
         }) {
        check_same(text);
    }
}

TEST(Scanners, RandomTextsFromPieces) {
    const std::vector<std::string> pieces = {
        "<a", "<A", " href", "HREF", "=", " = ", "\"", "'", "x.com", ">", "<", "</a>", "</A>", "<b>", "</b",
        "http", "https", "://", "/", " ", "\n", "\u00a0", "\u2028", "color", ":", "#", "f", "F", "ff", "0",
        "opacity", "font-size", "visibility", "hidden", "a", "_", "-", "\t", "data-href", "e\u0301"};
    // The fixed seed gives the same texts on each run, since the standard fixes mt19937's output.
    std::mt19937 rng(12345);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 24);
        for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        check_same(text);
        // A fatal failure inside check_same does not end this test, so without this line the
        // remaining rounds would still run.
        if (HasFatalFailure()) return;
    }
}

// Longer texts, so that what one search found missing is relied on by many later matches.
TEST(Scanners, LongRandomTextsFromPieces) {
    const std::vector<std::string> pieces = {"<a", "<A ", " href", "=", "\"", "'", "x.com", ">", "</a>", "</A",
                                             " ", "y", "<a href=\"u\">", "<a href='v' ", "</", "<b>"};
    std::mt19937 rng(678);
    for (int round = 0; round < 1500; ++round) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 300);
        for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        ASSERT_EQ(scanned_anchors(text), regex_matches(kAnchor, text, 1)) << text;
    }
}

}  // namespace

#include "url.hpp"

namespace {

TEST(UrlFastPath, AgreesWithTheFullParser) {
    namespace url = tovrin_security::url;
    for (const char* u : {"https://www.example.com/", "HTTP://Mail.Example.COM", "https://a-b.c.example.co.uk/x?y#z",
                          "http://example.com?q", "https://example.com#f", "http://x1.example.io/path/to",
                          "https://localhost/", "http://EXAMPLE.org/A/B"}) {
        const auto fast = url::parse_absolute(u);
        const auto full = url::parse_absolute_full(u);
        ASSERT_TRUE(fast && full) << u;
        EXPECT_EQ(fast->scheme, full->scheme) << u;
        EXPECT_EQ(fast->host, full->host) << u;
    }
    // Forms the fast path leaves to the full parser.
    for (const char* u : {"http://user@evil.com/", "http://example.com:8080/", "http://[::1]/", "http://127.0.0.1/",
                          "http://0x7f.1/", "http://b\u00fccher.example/", "http://exa%6dple.com/", "http://a..b/"}) {
        const auto a = url::parse_absolute(u);
        const auto b = url::parse_absolute_full(u);
        // Refusal by both parsers counts as agreement; hosts are compared only where both gave a
        // value.
        EXPECT_EQ(a.has_value(), b.has_value()) << u;
        if (a && b) {
            EXPECT_EQ(a->host, b->host) << u;
        }
    }
    EXPECT_FALSE(url::parse_absolute("www.example.com"));
    EXPECT_FALSE(url::parse_absolute("mailto:x@example.com"));
    // The line break inside the host is dropped rather than refused, which joins exa and mple.com.
    ASSERT_TRUE(url::parse_absolute("https://exa\nmple.com/"));
    EXPECT_EQ(url::parse_absolute("https://exa\nmple.com/")->host, "example.com");
}

}  // namespace
