#pragma once
// A complete outgoing message as RFC 822 text with MIME parts: a plain body with an optional HTML
// alternative, an optional meeting invitation and base64 attachments. Header texts go through
// the core's message builder: display names quoted or written as encoded words, non-ASCII
// subjects as encoded words, CR and LF never reaching a header, and no Bcc header (blind copies
// are envelope recipients only). CR LF line ends throughout.

#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/message.hpp"

namespace tovrin_app::rfc822 {

struct OutgoingMessage {
  std::string fromEmailForHeader;  // empty: no From header
  std::optional<std::string> fromDisplayName;
  bool useAngleBracketAddresses = false;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> bcc;  // never written into the text
  std::string subject;           // empty: no Subject header
  Instant date{};
  std::string messageId;  // with its angle brackets
  std::string bodyPlain;
  std::optional<std::string> bodyHtml;
  std::optional<std::string> calendarIcs;
  std::vector<MessageAttachment> attachments;  // filename, mimeType and dataBase64 are read
};

std::string build(const OutgoingMessage& message);

}  // namespace tovrin_app::rfc822
