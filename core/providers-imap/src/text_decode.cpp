/*
 * Turns raw header text into domain values with GMime: single dates, encoded texts, or the main
 * fields of a whole message. The functions that take text set up the library first; raw_headers_of
 * takes a message already parsed and is also the last step of parse_raw_headers. Absent or empty
 * fields are left unset or empty in the result, not reported as errors.
 */
#include "text_decode.hpp"

#include <gmime/gmime.h>

#include <mutex>

#include "tovrin_mime/rfc822.hpp"

namespace tovrin_providers_imap {

namespace {

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Drops one GObject reference at the end of the scope. It has no copy protection: a copy would
// release the same reference twice, so keep each one where it was made.
template <typename T>
struct GObjectPtr {
    T* p = nullptr;
    ~GObjectPtr() {
        if (p) g_object_unref(p);
    }
};

std::vector<tovrin_domain::MailAddress> mailboxes_of(InternetAddressList* list) {
    std::vector<tovrin_domain::MailAddress> out;
    if (!list) return out;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            auto members = mailboxes_of(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)));
            out.insert(out.end(), members.begin(), members.end());
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
        const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
        if (!addr || !*addr) continue;
        tovrin_domain::MailAddress m;
        m.email = addr;
        const char* name = internet_address_get_name(a);
        if (name && *name) m.name = std::string(name);
        out.push_back(std::move(m));
    }
    return out;
}

// Ids of a References or In-Reply-To header, each in angle brackets.
std::vector<std::string> message_ids_of(const char* header) {
    std::vector<std::string> out;
    if (!header) return out;
    GMimeReferences* refs = g_mime_references_parse(nullptr, header);
    if (!refs) return out;
    for (int i = 0; i < g_mime_references_length(refs); ++i)
        if (const char* id = g_mime_references_get_message_id(refs, i); id && *id) out.push_back("<" + std::string(id) + ">");
    g_mime_references_free(refs);
    return out;
}

// The message's header block with the blank line that ends it; the whole text when no blank
// line follows a header (nothing is cut then).
std::string_view header_block(std::string_view raw) {
    // Accepts both LF and CRLF. In "A: b\r\n\r\nbody" the first line feed is at 5, the carriage
    // return at 6 is stepped over, the line feed at 7 ends the block, and the first 8 bytes are
    // returned.
    for (std::size_t at = raw.find('\n'); at != std::string_view::npos; at = raw.find('\n', at + 1)) {
        if (at == 0) return raw;  // no header at all
        std::size_t next = at + 1;
        if (next < raw.size() && raw[next] == '\r') ++next;
        if (next < raw.size() && raw[next] == '\n') return raw.substr(0, next + 1);
    }
    return raw;
}

}  // namespace

std::optional<tovrin_domain::Timestamp> parse_header_date(std::string_view text) {
    ensure_gmime();
    // GMime wants a terminated C string, which a string_view does not promise.
    std::string input(text);
    GDateTime* date = g_mime_utils_header_decode_date(input.c_str());
    if (!date) return std::nullopt;
    // Unix seconds already account for the zone: 01:00 +0100 and 00:00 +0000 on the same day give
    // the same timestamp.
    const auto out = tovrin_domain::timestamp_from_unix(g_date_time_to_unix(date));
    g_date_time_unref(date);
    return out;
}

std::string decode_header_text(std::string_view text) {
    ensure_gmime();
    // Hostile names of character sets are put out of the decoder's way first.
    std::string input = tovrin_mime::rfc822::without_long_charset_names(text).value_or(std::string(text));
    char* decoded = g_mime_utils_header_decode_text(nullptr, input.c_str());
    // The fallback is the text after the replacement of character set names, which may differ from
    // the argument.
    if (!decoded) return input;
    std::string out(decoded);
    // The decoded text is allocated by GLib and belongs to the caller, hence the copy and g_free.
    g_free(decoded);
    return out;
}

RawHeaders parse_raw_headers(std::string_view raw) {
    ensure_gmime();
    // Only the header block: the parser would otherwise copy and walk every part of the body
    // (attachments of megabytes) to answer a few header fields.
    std::string_view block = header_block(raw);
    // The parser decodes the fields as it reads them: hostile names of character sets are put
    // out of its way first.
    const auto fields = tovrin_mime::rfc822::without_long_charset_names(block);
    // block now points into fields, so fields has to stay alive for as long as block is read.
    if (fields) block = *fields;
    GObjectPtr<GMimeStream> stream{g_mime_stream_mem_new_with_buffer(block.data(), block.size())};
    GObjectPtr<GMimeParser> parser{g_mime_parser_new_with_stream(stream.p)};
    g_mime_parser_set_format(parser.p, GMIME_FORMAT_MESSAGE);
    GObjectPtr<GMimeMessage> message{g_mime_parser_construct_message(parser.p, nullptr)};
    if (!message.p) return {};
    return raw_headers_of(message.p);
}

// Reads from the message without taking ownership: the subject, address lists and date still
// belong to it, so nothing is released here and the values are copied out. The message must stay
// alive during the call.
RawHeaders raw_headers_of(GMimeMessage* message) {
    RawHeaders out;
    if (const char* subject = g_mime_message_get_subject(message)) out.subject = std::string(subject);
    if (InternetAddressList* from = g_mime_message_get_from(message)) {
        int n = internet_address_list_length(from);
        for (int i = 0; i < n; ++i) {
            InternetAddress* a = internet_address_list_get_address(from, i);
            // Only the first mailbox with an address becomes the sender. Groups are skipped, not
            // opened as mailboxes_of does, so a From with nothing but a group leaves the field
            // unset.
            if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
            if (!addr || !*addr) continue;
            tovrin_domain::MailAddress m;
            m.email = addr;
            const char* name = internet_address_get_name(a);
            if (name && *name) m.name = std::string(name);
            out.from = std::move(m);
            break;
        }
    }
    if (GDateTime* date = g_mime_message_get_date(message)) {
        // This date is borrowed from the message, unlike the one in parse_header_date, and must
        // not be unreferenced.
        out.date = tovrin_domain::timestamp_from_unix(g_date_time_to_unix(date));
    }
    out.reply_to = mailboxes_of(g_mime_message_get_reply_to(message));
    out.to = mailboxes_of(g_mime_message_get_to(message));
    out.cc = mailboxes_of(g_mime_message_get_cc(message));
    if (const char* id = g_mime_message_get_message_id(message); id && *id) out.message_id = "<" + std::string(id) + ">";
    GMimeObject* object = GMIME_OBJECT(message);
    if (auto parent = message_ids_of(g_mime_object_get_header(object, "In-Reply-To")); !parent.empty())
        out.in_reply_to = parent.front();
    out.references = message_ids_of(g_mime_object_get_header(object, "References"));
    return out;
}

}  // namespace tovrin_providers_imap
