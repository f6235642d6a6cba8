/*
 * Turns a raw message into its bodies plus a numbered attachment list, and later writes one
 * numbered part to a file. Listing and writing parse the bytes separately and share only the part
 * number, so both walks have to count leaves in the same depth-first order. Multipart containers
 * take no number, while body texts take one without being listed. Input that is too big or that
 * the parser refuses still yields fallback bodies, but no part can be written from it.
 */
#include "tovrin_mime/attachments.hpp"

#include "mime_tree.hpp"
#include "text_util.hpp"

namespace tovrin_mime::attachments {
namespace {

// The first piece of the header value that starts with `key`, quotes stripped.
std::optional<std::string> parameter_piece(std::string_view value, std::string_view key) {
    // For `attachment; filename="a.pdf"` and the key `filename=`, the first piece fails the prefix
    // test and the second gives a.pdf. The key has to open the piece, so `name=` does not match
    // inside `filename=`.
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t semi = value.find(';', start);
        if (semi == std::string_view::npos) semi = value.size();
        std::string_view piece = text::trim(value.substr(start, semi - start));
        if (piece.starts_with(key)) {
            piece.remove_prefix(key.size());
            while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
            while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
            return std::string(piece);
        }
        start = semi + 1;
    }
    return std::nullopt;
}

// Content-Disposition wins over Content-Type. A parameter that is present but empty still counts
// as found, so the result can be an empty string.
std::string file_name(const mime_tree::Part& part) {
    if (auto disposition = part.header("Content-Disposition")) {
        if (auto name = parameter_piece(*disposition, "filename=")) return *name;
    }
    if (auto type = part.header("Content-Type")) {
        if (auto name = parameter_piece(*type, "name=")) return *name;
    }
    return "attachment";
}

// The leaf numbered `target`, counted as walk_attachments counts them.
std::optional<mime_tree::Part> numbered_part(const mime_tree::Part& part, std::int32_t target, std::int32_t& counter,
                                             int depth) {
    // The same cutoff as in walk_attachments: a leaf below it takes no number, and a different
    // limit here would shift the numbers after it.
    if (depth > rfc822::kMaxPartDepth) return std::nullopt;
    if (text::ascii_lower(part.content_type()).starts_with("multipart/")) {
        for (const auto& child : part.children()) {
            if (auto found = numbered_part(child, target, counter, depth + 1)) return found;
            if (counter > target) return std::nullopt;
        }
        return std::nullopt;
    }
    // Counts each leaf, listed or not, so the number of a body text finds that body.
    if (counter++ == target) return part;
    return std::nullopt;
}

}  // namespace

void walk_attachments(const mime_tree::Part& part, std::int32_t& counter,
                      std::vector<tovrin_domain::MessageAttachment>& out, int depth) {
    if (depth > rfc822::kMaxPartDepth) return;
    const std::string type = text::ascii_lower(part.content_type());
    const auto disposition_header = part.header("Content-Disposition");
    const std::string disposition = disposition_header ? text::ascii_lower(*disposition_header) : std::string();
    // A file name alone does not make plain or HTML text an attachment, but it does for other
    // types, text/calendar included.
    const bool declared = text::contains(disposition, "attachment") ||
                          (text::contains(disposition, "filename=") && !text::contains(type, "text/plain") &&
                           !text::contains(type, "text/html"));
    // Tested before `declared` is used, so a multipart marked as an attachment is still walked
    // into and not listed itself.
    if (type.starts_with("multipart/")) {
        for (const auto& child : part.children()) walk_attachments(child, counter, out, depth + 1);
        return;
    }
    if (!declared && (text::contains(type, "text/plain") || text::contains(type, "text/html") ||
                      text::contains(type, "text/calendar"))) {
        // The skipped body uses up its number: with text/plain, text/html and a PDF in that order,
        // the PDF is listed alone with part_index 2.
        ++counter;
        return;
    }
    tovrin_domain::MessageAttachment a;
    a.filename = file_name(part);
    a.mime_type = type;
    const auto size = part.byte_body_size();
    // An unknown size is recorded as 0, the same as an empty part.
    a.size_bytes = size ? static_cast<std::int64_t>(*size) : 0;
    a.part_index = counter;
    out.push_back(std::move(a));
    ++counter;
}

std::vector<tovrin_domain::MessageAttachment> extract_attachments(const mime_tree::Part& part, std::int32_t& counter) {
    std::vector<tovrin_domain::MessageAttachment> out;
    walk_attachments(part, counter, out);
    return out;
}

ParsedMime parsed_mime_with_attachments(std::string_view raw) { return parsed_mime_with_attachments(raw, nullptr); }

ParsedMime parsed_mime_with_attachments(std::string_view raw, const std::function<void(GMimeMessage*)>& headers) {
    if (raw.empty()) return {};
    if (raw.size() > rfc822::kMaxMessageBytes) return rfc822::fallback_bodies(rfc822::normalize_crlf(raw));
    const auto message = mime_tree::Message::parse_in_place(raw);
    if (!message.ok()) return rfc822::fallback_bodies(message.normalized());
    // Runs before the bodies are walked, and not at all for empty input or on either fallback
    // path.
    if (headers) headers(message.gmime_message());
    ParsedMime out;
    if (auto root = message.root()) {
        rfc822::walk_part(*root, out);
        std::int32_t counter = 0;
        out.attachments = extract_attachments(*root, counter);
    }
    return out;
}

std::optional<std::uint64_t> write_part(std::string_view raw, std::int32_t part_index, int fd) {
    // What the attachment list numbered: a source it fell back on has no numbered parts.
    if (raw.empty() || part_index < 0 || raw.size() > rfc822::kMaxMessageBytes) return std::nullopt;
    const auto message = mime_tree::Message::parse_in_place(raw);
    if (!message.ok()) return std::nullopt;
    const auto root = message.root();
    if (!root) return std::nullopt;
    std::int32_t counter = 0;
    const auto part = numbered_part(*root, part_index, counter, 0);
    if (!part) return std::nullopt;
    return part->write_byte_body(fd);
}

}  // namespace tovrin_mime::attachments
