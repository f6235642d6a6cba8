#pragma once
// Header decoding through GMime: RFC 2047 words and the headers of a raw message.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/message.hpp"
#include "tovrin_domain/time.hpp"

typedef struct _GMimeMessage GMimeMessage;

namespace tovrin_providers_imap {

// RFC 2047 encoded words and stray 8-bit bytes to UTF-8.
std::string decode_header_text(std::string_view text);

struct RawHeaders {
    std::optional<std::string> subject;
    std::optional<tovrin_domain::MailAddress> from;
    std::optional<tovrin_domain::Timestamp> date;
    std::vector<tovrin_domain::MailAddress> reply_to;
    std::vector<tovrin_domain::MailAddress> to;
    std::vector<tovrin_domain::MailAddress> cc;
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
};
// The first Subject, From and Date of a raw message, its Reply-To, To and Cc, and the ids it
// threads by (in angle brackets); all none when it does not parse.
RawHeaders parse_raw_headers(std::string_view raw);
// The same fields of a message GMime has parsed.
RawHeaders raw_headers_of(GMimeMessage* message);
// An RFC 5322 date; none when it does not read.
std::optional<tovrin_domain::Timestamp> parse_header_date(std::string_view text);

}  // namespace tovrin_providers_imap
