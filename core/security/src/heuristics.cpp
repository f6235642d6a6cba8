/*
 * Scans a message's HTML, plain text, sender, reply address and attachments for phishing signs and
 * grades the result. The checks that the config enables append evidence and signal ids to one
 * shared findings object, and the severity is worked out from it last. Host comparisons reduce
 * both sides to the registrable host, so two subdomains of one site count as equal. implied_host
 * supplies the host that a link text or display name claims. The body hash is computed apart from
 * the scan, over the sender address and both bodies.
 */
#include "tovrin_security/heuristics.hpp"

#include <openssl/evp.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "text_util.hpp"
#include "tovrin_security/public_suffix.hpp"
#include "scan.hpp"
#include "url.hpp"

namespace tovrin_security::heuristics {
namespace {

using public_suffix::registrable_host;

// Unicode white space, as \s means in the patterns below.
#define TOVRIN_WS "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

struct Patterns {
    RE2 host_word{"(?:[a-z0-9-]+\\.)+[a-z]{2,}"};
    // Any run of white space may separate the words, so a phrase wrapped over two lines still
    // matches.
    RE2 urgency{"(?i)(?:verify[" TOVRIN_WS "]+your[" TOVRIN_WS "]+account|account[" TOVRIN_WS "]+(?:has[" TOVRIN_WS
                "]+been[" TOVRIN_WS "]+)?suspended|within[" TOVRIN_WS "]+24[" TOVRIN_WS "]+hours|urgent[" TOVRIN_WS
                "]+action[" TOVRIN_WS "]+required|click[" TOVRIN_WS "]+here[" TOVRIN_WS "]+immediately)"};
};

const Patterns& patterns() {
    // The patterns are compiled once, on the first call, and then shared by all threads; matching
    // with a const RE2 is thread-safe.
    static const Patterns p;
    return p;
}

// First n Unicode scalar values of a UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the character: 0xE2 means three bytes. A stray
        // continuation byte counts as one character, and the clamp below keeps a sequence cut off
        // at the end of the text within bounds.
        std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        i = std::min(s.size(), i + len);
        ++count;
    }
    return std::string(s.substr(0, i));
}

void check_links(std::string_view html, PhishingScanFindings& f) {
    // The signal is added once, however many links mismatch, and only if this call added a
    // mismatch.
    const std::size_t before = f.link_mismatches.size();
    scan::Anchor a;
    scan::AnchorScanner anchors(html);
    for (std::size_t pos = 0; pos <= html.size() && anchors.next(pos, a); pos = a.end) {
        // The skip rules are independent, so the cheapest run first.
        const std::string visible = scan::replace_tags(a.content);
        const std::string_view shown = text::trim(visible);
        // The shortest text that the host pattern can match has four bytes, as in "a.bc", so
        // shorter link texts are dropped before the regex runs.
        if (shown.size() < 4) continue;
        const auto named = implied_host(shown);
        if (!named) continue;
        const std::string href(text::trim(a.href));
        const auto link = url::parse_absolute(href);
        if (!link || (link->scheme != "http" && link->scheme != "https")) continue;
        if (*named == link->host || registrable_host(*named) == registrable_host(link->host)) continue;
        f.link_mismatches.push_back({first_chars(shown, 120), href,
                                     "Visible host \u201c" + *named + "\u201d differs from link host \u201c" +
                                         link->host + "\u201d."});
    }
    if (f.link_mismatches.size() > before) f.signal_ids.emplace_back("link.anchorMismatch");
}

void check_plain_vs_html(std::string_view html, std::string_view plain, PhishingScanFindings& f) {
    // Ordered sets, because set_symmetric_difference needs sorted input; they also put the hosts
    // in the note in a stable order.
    std::set<std::string> html_hosts, plain_hosts;
    // Holds views into html, which outlives this function's work, so repeated hosts cost no
    // copies.
    std::unordered_set<std::string_view> seen;
    std::string_view match;
    for (std::size_t pos = 0; scan::next_html_url_host(html, pos, match);) {
        // Newsletters repeat a few hosts many times; look each one up once.
        if (!seen.insert(match).second) continue;
        html_hosts.insert(registrable_host(text::ascii_lower(match)));
    }
    std::unordered_set<std::string> seen_hosts;
    for (std::size_t pos = 0; scan::next_plain_url(plain, pos, match);) {
        auto link = url::parse_absolute(match);
        if (!link || (link->scheme != "http" && link->scheme != "https")) continue;
        if (!seen_hosts.insert(link->host).second) continue;
        plain_hosts.insert(registrable_host(link->host));
    }
    // A body without any web links gives nothing to compare, so it is not treated as a difference.
    if (html_hosts.empty() || plain_hosts.empty()) return;
    std::vector<std::string> diff;
    std::set_symmetric_difference(html_hosts.begin(), html_hosts.end(), plain_hosts.begin(), plain_hosts.end(),
                                  std::back_inserter(diff));
    // One extra host on one side is tolerated. HTML hosts {a.com, b.com} against plain {a.com}
    // differ by one and stay silent, while {a.com} against {b.com} differ by two and are reported.
    if (diff.size() < 2) return;
    std::string joined;
    for (const auto& h : diff) {
        if (!joined.empty()) joined.push_back(',');
        joined += h;
    }
    f.sender_notes.push_back("link.plainVsHtml.registrableHostsDiffer." + joined);
    f.signal_ids.emplace_back("link.plainVsHtmlHosts");
}

void check_attachments(const tovrin_domain::Message& message, PhishingScanFindings& f) {
    std::vector<std::string> notes;
    for (const auto& a : message.attachments) {
        const std::string n = text::ascii_lower(a.filename);
        // A name such as "invoice.pdf.exe" gets two notes, one here and one for its "exe"
        // extension below.
        if (n.find(".pdf.exe") != std::string::npos || n.find(".doc.exe") != std::string::npos ||
            n.find(".zip.exe") != std::string::npos) {
            notes.push_back("attachment.doubleExtensionRisk." + a.filename);
        }
        const std::size_t dot = n.rfind('.');
        // A name without a dot is taken as its own extension, so a file called just "cmd" is
        // noted.
        const std::string ext = dot == std::string::npos ? n : n.substr(dot + 1);
        if (ext == "exe" || ext == "bat" || ext == "cmd" || ext == "scr" || ext == "msi") {
            notes.push_back("attachment.executableExtension." + ext);
        }
    }
    if (notes.empty()) return;
    for (auto& n : notes) f.sender_notes.push_back(std::move(n));
    f.signal_ids.emplace_back("attachment.metadataRisk");
}

bool has_signal(const PhishingScanFindings& f, std::string_view id) {
    return std::find(f.signal_ids.begin(), f.signal_ids.end(), id) != f.signal_ids.end();
}

}  // namespace

std::optional<std::string> implied_host(std::string_view text) {
    const std::string_view t = text::trim(text);
    // A full URL answers at once with its parsed host. Other text falls through to the word
    // search, where "Pay at Example.COM today" gives "example.com".
    if (auto parsed = url::parse_absolute(t)) return parsed->host;
    const std::string lower = text::ascii_lower(t);
    re2::StringPiece m;
    re2::StringPiece input(lower);
    if (!patterns().host_word.Match(input, 0, lower.size(), RE2::UNANCHORED, &m, 1)) return std::nullopt;
    // The match points into the local lower-cased copy, so it has to be copied out before
    // returning.
    return std::string(m.data(), m.size());
}

PhishingScanFindings PhishingHeuristicsEngine::analyze(const std::optional<std::string>& html,
                                                       const std::optional<std::string>& plain,
                                                       const tovrin_domain::Message& message,
                                                       const PhishingHeuristicConfig& config) const {
    PhishingScanFindings f;
    const bool has_html = html && !html->empty();
    const bool has_plain = plain && !plain->empty();
    const std::string from_lower = text::ascii_lower(message.from.email);
    const std::size_t at = from_lower.rfind('@');
    // The last "@" separates the domain; an address without one is used whole.
    const std::string from_domain = at == std::string::npos ? from_lower : from_lower.substr(at + 1);

    if (config.link_mismatch && has_html) check_links(*html, f);

    if (config.display_name_vs_from && message.from.name && !message.from.name->empty()) {
        const auto named = implied_host(text::ascii_lower(*message.from.name));
        if (named && !named->empty() && !from_domain.empty() &&
            registrable_host(*named) != registrable_host(from_domain)) {
            f.sender_notes.push_back("displayName.suggests." + *named + ".butFromIs." + from_lower);
        }
    }
    if (config.reply_to_differs && !message.reply_to.empty()) {
        // Only the first reply address is compared, as a whole address and not by domain, so
        // another mailbox at the same domain is noted too.
        const std::string reply = text::ascii_lower(message.reply_to.front().email);
        if (!reply.empty() && reply != from_lower) f.sender_notes.push_back("replyTo.differs.from." + reply);
    }
    // Turns notes into signals by their prefix, so the prefixes written above and those tested
    // below must change together.
    auto any_note = [&f](std::string_view prefix) {
        return std::any_of(f.sender_notes.begin(), f.sender_notes.end(),
                           [prefix](const std::string& n) { return n.starts_with(prefix); });
    };
    if (any_note("displayName.")) f.signal_ids.emplace_back("sender.displayVsFrom");
    if (any_note("replyTo.")) f.signal_ids.emplace_back("sender.replyToDiffers");

    if (config.urgency_keywords) {
        // Reused between calls: a fresh 100 KB buffer per scan costs more than the search.
        thread_local std::string joined;
        joined.clear();
        if (plain) joined = *plain;
        if (html) {
            // Keeps the last word of the plain text from running into the first of the HTML.
            if (plain) joined.push_back('\n');
            joined += *html;
        }
        // The shortest phrase in the pattern, "within 24 hours", has 15 bytes, so the length test
        // skips only texts that could not match.
        const bool hit = joined.size() >= 12 && RE2::PartialMatch(joined, patterns().urgency);
        // One huge message would otherwise pin its memory for the life of the thread, so a buffer
        // above 4 MiB is released. This must follow the search, which reads the buffer.
        if (joined.capacity() > (std::size_t{4} << 20)) std::string().swap(joined);
        if (hit) {
            f.sender_notes.emplace_back("content.matchedUrgencyTemplate");
            f.signal_ids.emplace_back("content.urgencyKeywords");
        }
    }
    if (config.plain_vs_html_urls && has_html && has_plain) check_plain_vs_html(*html, *plain, f);
    if (config.html_hidden_style_hints && has_html && scan::has_hiding_style(*html)) {
        f.sender_notes.emplace_back("html.suspiciousHidingStyle");
        f.signal_ids.emplace_back("html.hiddenStyleHints");
    }
    if (config.attachment_metadata && !message.attachments.empty()) check_attachments(message, f);

    // The strongest evidence decides. A link mismatch alone gives high. Without one, the other
    // checks all leave a note, so no notes means none. Content or attachment signals give medium,
    // and what remains, a display name or reply address difference, gives low. A differing reply
    // address plus an "exe" attachment is thus medium.
    if (!f.link_mismatches.empty()) {
        f.severity = PhishingSeverity::high;
    } else if (f.sender_notes.empty()) {
        f.severity = PhishingSeverity::none;
    } else if (has_signal(f, "link.plainVsHtmlHosts") || has_signal(f, "html.hiddenStyleHints") ||
               has_signal(f, "content.urgencyKeywords") || has_signal(f, "attachment.metadataRisk")) {
        f.severity = PhishingSeverity::medium;
    } else {
        f.severity = PhishingSeverity::low;
    }
    return f;
}

std::string PhishingHeuristicsEngine::analyze_json(const std::optional<std::string>& html,
                                                   const std::optional<std::string>& plain,
                                                   const tovrin_domain::Message& message,
                                                   const PhishingHeuristicConfig& config) const {
    return findings_to_json(analyze(html, plain, message, config));
}

std::string PhishingHeuristicsEngine::compute_body_hash(const std::optional<std::string>& html,
                                                        const std::optional<std::string>& plain,
                                                        std::string_view from_email) {
    // Digests the sender, a newline, the HTML, a newline and the plain text with SHA-256. Stored
    // hashes are compared with new ones, so a change in this order or in the separators makes them
    // all stale.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, from_email.data(), from_email.size());
    EVP_DigestUpdate(ctx, "\n", 1);
    if (html) EVP_DigestUpdate(ctx, html->data(), html->size());
    EVP_DigestUpdate(ctx, "\n", 1);
    if (plain) EVP_DigestUpdate(ctx, plain->data(), plain->size());
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High half first, so the byte 0xA7 becomes "a7" and the digest 64 characters.
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

}  // namespace tovrin_security::heuristics
