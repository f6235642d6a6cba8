#pragma once
// The form protocol lines take in an account's verbose connection log: printable ASCII only,
// bounded in length, with credentials and message bodies left out. Never throws.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrin_providers_imap::protocol_log {

// What stands in the log for a credential.
inline constexpr std::string_view kHidden = "[hidden]";

// Bytes outside printable ASCII become '?'; a line longer than the bound is cut and says how
// long it was.
std::string printable(std::string_view text);

// The mark a literal or message body leaves in a line: "<N bytes>".
std::string size_mark(std::size_t bytes);

// An IMAP answer as logged (its literals already stand as their size): a message section sent
// as a quoted string (BODY[...], BINARY[...], RFC822, RFC822.TEXT, RFC822.HEADER) stands as its
// size too.
std::string imap_answer(std::string_view text);

// One command line an SMTP client sent, as logged. Only known commands are kept, with AUTH
// reduced to its mechanism; anything else (the lines of an AUTH exchange) is hidden.
std::string smtp_command(std::string_view line);

}  // namespace tovrin_providers_imap::protocol_log
