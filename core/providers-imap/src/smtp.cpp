#include "tovrin_providers_imap/smtp.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "protocol_log.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_common/rfc822.hpp"

namespace tovrin_providers_imap::smtp {

using tovrin_domain::ProviderError;

namespace {

constexpr long kNetworkTimeoutSeconds = 60;

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

bool valid_addr_spec(std::string_view a) {
    std::size_t at = a.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == a.size() || a.find('@', at + 1) != std::string_view::npos)
        return false;
    for (char c : a) {
        auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;
        if (std::strchr("<>()[]\\,;:\"", c) != nullptr) return false;
    }
    return true;
}

void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Upload {
    const std::string* bytes;
    std::size_t pos = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t nitems, void* user) {
    auto* up = static_cast<Upload*>(user);
    std::size_t room = size * nitems;
    std::size_t n = std::min(room, up->bytes->size() - up->pos);
    std::memcpy(buffer, up->bytes->data() + up->pos, n);
    up->pos += n;
    return n;
}

// The server's replies as libcurl hands them over, one line at a time. The last reply that
// refused something (4xx, 5xx) is kept whole: a QUIT after it must not hide it.
struct Replies {
    std::string current;
    std::string refusal;
    long refusal_code = 0;
};

std::size_t read_reply_line(char* data, std::size_t size, std::size_t nitems, void* user) {
    auto* r = static_cast<Replies*>(user);
    const std::size_t n = size * nitems;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])))
        return n;
    // Server text is shown to the user: controls dropped, length bounded.
    std::string text;
    for (char c : line.substr(3)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) text += c;
    }
    if (!text.empty() && (text.front() == '-' || text.front() == ' ')) text.erase(0, 1);
    if (r->current.empty()) r->current = std::string(line.substr(0, 3));
    if (!text.empty() && r->current.size() < 600) r->current += " " + text;
    const bool last = line.size() == 3 || line[3] != '-';
    if (last) {
        if (line[0] == '4' || line[0] == '5') {
            r->refusal = r->current.substr(0, 600);
            r->refusal_code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        }
        r->current.clear();
    }
    return n;
}

// The account's connection log fed from libcurl's trace: commands (credentials hidden) and
// replies line by line; the message itself only as the number of bytes sent. libcurl's own
// informational texts are not passed on.
struct SmtpLog {
    const tovrin_providers_common::ConnectionLog* log = nullptr;
    std::size_t body_bytes = 0;

    void line(std::string_view text) const { (*log)("smtp", text); }
    void flush_body() {
        if (body_bytes == 0) return;
        line("C: " + protocol_log::size_mark(body_bytes) + " of message data");
        body_bytes = 0;
    }
};

template <class F>
void each_line(std::string_view chunk, F&& f) {
    while (!chunk.empty()) {
        const std::size_t end = chunk.find('\n');
        std::string_view line = chunk.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (!line.empty()) f(line);
        if (end == std::string_view::npos) break;
        chunk.remove_prefix(end + 1);
    }
}

int trace_smtp(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* log = static_cast<SmtpLog*>(user);
    const std::string_view chunk(data, size);
    try {
        switch (type) {
            case CURLINFO_HEADER_OUT:
                log->flush_body();
                each_line(chunk, [&](std::string_view l) {
                    log->line("C: " + (l == "." ? std::string(".") : protocol_log::smtp_command(l)));
                });
                break;
            case CURLINFO_HEADER_IN:
                log->flush_body();
                each_line(chunk, [&](std::string_view l) { log->line("S: " + protocol_log::printable(l)); });
                break;
            case CURLINFO_DATA_OUT:
                log->body_bytes += size;
                break;
            default:
                break;
        }
    } catch (...) {
        // A line that cannot be made is left out; the send goes on.
    }
    return 0;
}

bool safe_host(const std::string& host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_' || c == ':';
    });
}

}  // namespace

std::string format_address(const tovrin_domain::MailAddress& address) {
    if (address.name) return "\"" + *address.name + "\" <" + address.email + ">";
    return address.email;
}

std::string parse_mailbox(const std::string& text) {
    auto fail = [] { return ProviderError::parse_failed("Invalid email address"); };
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') throw fail();
    std::string t = trim(text);
    if (!t.empty() && t.back() == '>') {
        std::size_t open = t.rfind('<');
        if (open == std::string::npos) throw fail();
        std::string addr = t.substr(open + 1, t.size() - open - 2);
        std::string phrase = trim(std::string_view(t).substr(0, open));
        if (!phrase.empty() && phrase.front() == '"') {
            // A quoted display name: exactly one closing quote, at the end.
            if (phrase.size() < 2 || phrase.back() != '"') throw fail();
            std::string_view inner = std::string_view(phrase).substr(1, phrase.size() - 2);
            if (inner.find('"') != std::string_view::npos || inner.find('\\') != std::string_view::npos) throw fail();
        } else if (phrase.find_first_of("<>()[]\\,;:\"@") != std::string::npos) {
            throw fail();
        }
        if (!valid_addr_spec(addr)) throw fail();
        return addr;
    }
    if (!valid_addr_spec(t)) throw fail();
    return t;
}

SmtpClient::SmtpClient(ImapConfig config, std::string password)
    : config_(std::move(config)), password_(std::move(password)) {}

std::vector<SmtpClient::Plan> SmtpClient::plans() const {
    std::string host = config_.smtp_host.value_or(config_.host);
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    const std::string authority = host + ":" + std::to_string(config_.smtp_port) + "/[127.0.0.1]";
    // Without TLS no password is ever sent; with TLS it is required, from the first byte
    // (465 and unknown ports) or through STARTTLS (587, 25, and servers that answer in clear).
    if (!config_.smtp_use_tls) return {Plan{"smtp://" + authority, false, false}};
    Plan implicit{"smtps://" + authority, true, true};
    Plan starttls{"smtp://" + authority, true, true};
    if (config_.smtp_port == 465) return {implicit};
    if (config_.smtp_port == 587 || config_.smtp_port == 25) return {starttls};
    return {implicit, starttls};
}

std::string SmtpClient::send(const tovrin_domain::MessageDraft& draft, const std::string& message_id,
                             tovrin_domain::Timestamp now) const {
    // The envelope takes the bare addresses; names go only into the headers, where the message
    // builder quotes and encodes them (a name with a quote in it is no reason to refuse).
    // An address that cannot go out is refused for good: no retry makes it one.
    std::string sender;
    std::vector<std::string> recipients;
    try {
        sender = parse_mailbox(draft.from_email);
        for (const auto* list : {&draft.to, &draft.cc, &draft.bcc})
            for (const auto& a : *list) recipients.push_back(parse_mailbox(a.email));
        if (recipients.empty()) throw ProviderError::parse_failed("Message has no recipients");
    } catch (const ProviderError& e) {
        throw tovrin_providers_common::Refused(e);
    }

    // Bcc recipients are in the envelope only: their header would reveal them to everyone.
    tovrin_domain::MessageDraft visible = draft;
    visible.bcc.clear();
    std::string bytes = tovrin_providers_common::rfc822::build_outbound_rfc822(visible, message_id, now);
    // DATA ends on a line of its own: the line break the server adds before it is part of what
    // it keeps, and the copy filed in Sent is to be that same message.
    if (!bytes.ends_with("\r\n")) bytes += "\r\n";

    const std::string host = config_.smtp_host.value_or(config_.host);
    if (!safe_host(host)) throw ProviderError::network_timeout();
    const std::vector<Plan> attempts = plans();

    ensure_curl();
    curl_slist* rcpt = nullptr;
    for (const auto& r : recipients) rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> rcpt_guard(rcpt, curl_slist_free_all);
    const std::string from = "<" + sender + ">";

    for (std::size_t attempt = 0; attempt < attempts.size(); ++attempt) {
        const Plan& p = attempts[attempt];
        // Made before the handle: the handle's clean-up (QUIT) still writes to it.
        SmtpLog log;
        std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
        if (!h) throw ProviderError::unknown("SMTP client could not be created");
        char error[CURL_ERROR_SIZE] = {0};
        Upload upload{&bytes, 0};
        Replies replies;
        CURL* c = h.get();
        curl_easy_setopt(c, CURLOPT_URL, p.url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kNetworkTimeoutSeconds);
        curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, kNetworkTimeoutSeconds);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kNetworkTimeoutSeconds);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        if (config_.transport.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, config_.transport.ca_file->c_str());
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(p.require_tls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
        if (p.send_credentials) {
            curl_easy_setopt(c, CURLOPT_USERNAME, config_.username.c_str());
            curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
        }
        curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
        curl_easy_setopt(c, CURLOPT_READDATA, &upload);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, read_reply_line);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &replies);
        if (config_.connection_log) {
            log.log = &config_.connection_log;
            log.line("* Connecting to " + p.url.substr(0, p.url.find('/', p.url.find("//") + 2)));
            curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, trace_smtp);
            curl_easy_setopt(c, CURLOPT_DEBUGDATA, &log);
            curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
        }
        CURLcode rc = curl_easy_perform(c);
        if (log.log) {
            log.flush_body();
            log.line(rc == CURLE_OK ? std::string("* Message sent")
                                    : "* " + protocol_log::printable(error[0] ? error : curl_easy_strerror(rc)));
        }
        if (rc == CURLE_OK) return bytes;
        // The handshake failed before any SMTP command: nothing was sent, so STARTTLS may follow.
        if (rc == CURLE_SSL_CONNECT_ERROR && attempt + 1 < attempts.size()) continue;
        std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        // No connection was made: nothing of the message left.
        if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY)
            throw tovrin_providers_common::Unreachable(ProviderError::server_rejected("SMTP: " + text));
        // The whole message went out after the server's go-ahead for DATA (354) and no final
        // reply came back (a time-out, a dropped connection): the server may have taken it.
        long last_reply = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &last_reply);
        if (last_reply == 354 && upload.pos == bytes.size())
            throw tovrin_providers_common::OutcomeUnknown(ProviderError::server_rejected("SMTP: " + text));
        // The server said no in its own words: for good (5xx) or for now (4xx, tried again later).
        if (!replies.refusal.empty() && replies.refusal_code >= 500)
            throw tovrin_providers_common::Refused(
                ProviderError::server_rejected("The server refused the message: " + replies.refusal));
        if (!replies.refusal.empty())
            throw ProviderError::server_rejected("The server could not take the message now: " + replies.refusal);
        throw ProviderError::server_rejected("SMTP: " + text);
    }
    throw ProviderError::unknown("SMTP: no way to reach the server");
}

std::string make_sent_message_id(tovrin_domain::Timestamp now) {
    return tovrin_providers_common::rfc822::new_local_message_id("imap-sent:", now);
}

}  // namespace tovrin_providers_imap::smtp
