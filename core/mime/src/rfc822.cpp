#include "tovrin_mime/rfc822.hpp"

#include "mime_tree.hpp"
#include "tovrin_domain/address_header.hpp"
#include "text_util.hpp"

namespace tovrin_mime::rfc822 {

namespace {

bool disposition_is_attachment(const mime_tree::Part& part) {
    const auto disposition = part.header("Content-Disposition");
    return disposition && text::contains(text::ascii_lower(*disposition), "attachment");
}

// Calls `each` with the [first, last) of every name of a character set in an encoded word of
// `text` that is longer than any real one. The names looked at never overlap, and where the
// words end is searched for once, so the text is read once.
template <typename Each>
void each_long_charset_name(std::string_view text, Each each) {
    constexpr std::size_t npos = std::string_view::npos;
    std::size_t word_end = 0;  // the first "?=" at or after the place it was last asked for
    bool end_known = false;
    for (std::size_t at = text.find("=?"); at != npos; at = text.find("=?", at)) {
        const std::size_t name = at + 2;
        const std::size_t name_end = text.find('?', name);
        if (name_end == npos) return;
        at = name_end - 1;  // a "=?" may begin at the name's closing '?'
        if (name_end - name <= mime_tree::kMaxCharsetLabel) continue;
        // A word: its encoding, '?', its text and "?=".
        if (name_end + 2 >= text.size() || text[name_end + 2] != '?') continue;
        if (!end_known || (word_end != npos && word_end < name_end + 3)) {
            word_end = text.find("?=", name_end + 3);
            end_known = true;
        }
        if (word_end == npos) return;
        each(name, name_end);
    }
}

}  // namespace

std::optional<std::string> without_long_charset_names(std::string_view header) {
    std::optional<std::string> out;
    std::size_t copied = 0;
    each_long_charset_name(header, [&](std::size_t from, std::size_t to) {
        if (!out) out.emplace();
        out->append(header.substr(copied, from - copied));
        out->append("x-unknown");
        copied = to;
    });
    if (out) out->append(header.substr(copied));
    return out;
}

void walk_part(const mime_tree::Part& part, ParsedMime& out, int depth) {
    if (depth > kMaxPartDepth) return;
    const std::string type = text::ascii_lower(part.content_type());
    if (type.starts_with("multipart/")) {
        const auto children = part.children();
        for (const auto& child : children) walk_part(child, out, depth + 1);
        // No usable boundary: the parts' text is all in the preamble, and it is still the message.
        if (children.empty() && !out.text_plain) {
            if (auto body = part.multipart_text(); body && !text::trim(*body).empty()) out.text_plain = std::move(*body);
        }
        return;
    }
    if (text::contains(type, "text/calendar") || text::contains(type, "application/ics")) {
        if (auto body = part.text_body(); body && !body->empty()) out.calendar_parts.push_back(std::move(*body));
        return;
    }
    const bool html = text::contains(type, "text/html");
    const bool plain = !html && text::contains(type, "text/plain");
    if (!html && !plain) return;
    auto& slot = html ? out.text_html : out.text_plain;
    // An attached text or HTML file is not the message's own body.
    if (slot || disposition_is_attachment(part)) return;
    if (auto body = part.text_body()) slot = std::move(*body);
}

ParsedMime fallback_bodies(std::string_view normalized) {
    ParsedMime out;
    const std::string text = text::utf8_lossy(normalized);
    std::size_t pos = text.find("\r\n\r\n");
    std::size_t skip = 4;
    if (pos == std::string::npos) {
        pos = text.find("\n\n");
        skip = 2;
    }
    if (pos != std::string::npos) out.text_plain = std::string(text::trim(std::string_view(text).substr(pos + skip)));
    return out;
}

ParsedMime parse_rfc822(std::string_view raw) {
    if (raw.empty()) return {};
    if (raw.size() > kMaxMessageBytes) return fallback_bodies(normalize_crlf(raw));
    const auto message = mime_tree::Message::parse_in_place(raw);
    if (!message.ok()) return fallback_bodies(message.normalized());
    ParsedMime out;
    if (auto root = message.root()) walk_part(*root, out);
    return out;
}

tovrin_domain::ParsedBodies into_bodies(ParsedMime parsed) {
    tovrin_domain::ParsedBodies out;
    out.attachments = std::move(parsed.attachments);
    out.body_plain = std::move(parsed.text_plain);
    out.body_html = std::move(parsed.text_html);
    return out;
}

tovrin_domain::MailAddress parse_mail_address_header(std::string_view value) {
    return tovrin_domain::parse_address_header(value);
}

std::pair<std::optional<std::string>, std::optional<std::string>> parse_rfc822_list_headers(std::string_view raw) {
    if (raw.empty() || raw.size() > kMaxMessageBytes) return {};
    const auto message = mime_tree::Message::parse_in_place(raw);
    if (!message.ok()) return {};
    return {message.header("Subject"), message.address_header("From")};
}

}  // namespace tovrin_mime::rfc822
