#include "text_decode.hpp"

#include <gmime/gmime.h>

#include <mutex>

namespace tovrin_providers_imap {

namespace {

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
struct GObjectPtr {
    T* p = nullptr;
    ~GObjectPtr() {
        if (p) g_object_unref(p);
    }
};

}  // namespace

std::string decode_header_text(std::string_view text) {
    ensure_gmime();
    std::string input(text);
    char* decoded = g_mime_utils_header_decode_text(nullptr, input.c_str());
    if (!decoded) return input;
    std::string out(decoded);
    g_free(decoded);
    return out;
}

RawHeaders parse_raw_headers(std::string_view raw) {
    ensure_gmime();
    RawHeaders out;
    GObjectPtr<GMimeStream> stream{g_mime_stream_mem_new_with_buffer(raw.data(), raw.size())};
    GObjectPtr<GMimeParser> parser{g_mime_parser_new_with_stream(stream.p)};
    g_mime_parser_set_format(parser.p, GMIME_FORMAT_MESSAGE);
    GObjectPtr<GMimeMessage> message{g_mime_parser_construct_message(parser.p, nullptr)};
    if (!message.p) return out;
    if (const char* subject = g_mime_message_get_subject(message.p)) out.subject = std::string(subject);
    if (InternetAddressList* from = g_mime_message_get_from(message.p)) {
        int n = internet_address_list_length(from);
        for (int i = 0; i < n; ++i) {
            InternetAddress* a = internet_address_list_get_address(from, i);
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
    if (GDateTime* date = g_mime_message_get_date(message.p)) {
        out.date = tovrin_domain::timestamp_from_unix(g_date_time_to_unix(date));
    }
    return out;
}

}  // namespace tovrin_providers_imap
