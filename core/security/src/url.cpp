#include "url.hpp"

#include <curl/curl.h>

#include "text_util.hpp"

namespace tovrin_security::url {
namespace {

struct Handle {
    CURLU* h = curl_url();
    ~Handle() { curl_url_cleanup(h); }
};

struct CurlString {
    char* p = nullptr;
    ~CurlString() { curl_free(p); }
};

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The common plain http(s)://name/... form, answered without the full parser; anything
// unusual (ports, user info, escapes, IP forms, non-ASCII) goes to curl.
std::optional<ParsedUrl> parse_simple(std::string_view s) {
    const std::size_t colon = s.find("://");
    if (colon != 4 && colon != 5) return std::nullopt;
    std::string scheme = text::ascii_lower(s.substr(0, colon));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const std::size_t begin = colon + 3;
    std::size_t end = begin;
    while (end < s.size() && s[end] != '/' && s[end] != '?' && s[end] != '#') {
        if (!host_char(s[end])) return std::nullopt;
        ++end;
    }
    const std::string_view host = s.substr(begin, end - begin);
    if (host.empty() || host.back() == '.' || host.front() == '.') return std::nullopt;
    const std::size_t dot = host.rfind('.');
    const char first_of_last = host[dot == std::string_view::npos ? 0 : dot + 1];
    if (!is_alpha(first_of_last) || host.find("..") != std::string_view::npos) return std::nullopt;
    return ParsedUrl{std::move(scheme), text::ascii_lower(host)};
}

}  // namespace

namespace {

std::optional<ParsedUrl> parse_url(std::string_view raw, bool fast) {
    // Bound hostile input; no real link is this long.
    if (raw.empty() || raw.size() > 65536) return std::nullopt;
    // URL parsing drops tabs and line breaks anywhere in the text.
    std::string cleaned;
    std::string_view text = raw;
    bool has_break = false;
    for (char c : raw) has_break |= c == '\t' || c == '\n' || c == '\r';
    if (has_break) {
        for (char c : raw) {
            if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
        }
        text = cleaned;
    }
    if (text.find(':') == std::string_view::npos) return std::nullopt;  // no scheme, not absolute
    if (fast) {
        if (auto simple = parse_simple(text)) return simple;
    }
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    // A fresh handle each time: a failed set leaves the previous URL in place.
    Handle handle;
    if (!handle.h) return std::nullopt;
    const std::string s(text);
    if (curl_url_set(handle.h, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    CurlString scheme, host;
    if (curl_url_get(handle.h, CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK || !scheme.p) return std::nullopt;
    if (curl_url_get(handle.h, CURLUPART_HOST, &host.p, CURLU_PUNYCODE) != CURLUE_OK || !host.p || !*host.p) {
        return std::nullopt;
    }
    return ParsedUrl{text::ascii_lower(scheme.p), text::ascii_lower(host.p)};
}

}  // namespace

std::optional<ParsedUrl> parse_absolute(std::string_view text) { return parse_url(text, true); }
std::optional<ParsedUrl> parse_absolute_full(std::string_view text) { return parse_url(text, false); }

}  // namespace tovrin_security::url
