/*
 * Writes an outgoing message as RFC 822 text with CRLF line ends. The core library produces the
 * header block, which is cut into logical headers and filtered; the body structure is written
 * here. A message without invite or usable attachments gets its text part directly, otherwise
 * everything is placed inside a multipart/mixed. Each part writer starts with its own Content-Type
 * line, so its output can follow either the message headers or a boundary line.
 */
#include "tovrin_app_mail_reading/rfc822_writer.hpp"

#include <QUuid>

#include <vector>

#include "tovrin_app/json.hpp"
#include "tovrin_domain/line_ends.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_providers_common/rfc822.hpp"

namespace tovrin_app::rfc822 {

namespace core = tovrin_providers_common::rfc822;

namespace {

// A fresh UUID without dashes adds 32 hex digits to the prefix, so "=_Tovrin_" gives 41
// characters, within MIME's limit of 70. Nested multiparts therefore get different boundaries. The
// "=" in the prefix is why the Content-Type lines quote the value.
std::string boundary(std::string_view prefix) {
  return std::string(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).toUpper().toStdString();
}

tovrin_domain::MailAddress bare(const MailAddress& a) { return tovrin_domain::MailAddress{std::nullopt, a.email}; }

// The header block the core writes, cut into logical headers (a line and its folded lines).
std::vector<std::string> coreHeaders(const OutgoingMessage& m) {
  // The draft carries header data only; the body and attachments are left for build().
  tovrin_domain::MessageDraft draft;
  draft.from_email = m.fromEmailForHeader;
  draft.from_display_name = m.fromDisplayName;
  // Recipients by address alone; blind copies stay out of the text.
  for (const auto& a : m.to) draft.to.push_back(bare(a));
  for (const auto& a : m.cc) draft.cc.push_back(bare(a));
  draft.subject = m.subject;
  const auto date = std::chrono::time_point_cast<tovrin_domain::Timestamp::duration>(m.date);
  const std::string text = core::build_outbound_rfc822(draft, m.messageId, tovrin_domain::Timestamp(date));
  // The first blank line ends the headers. Without one, the whole text is treated as headers.
  const auto end = text.find("\r\n\r\n");
  std::string_view block(text.data(), end == std::string::npos ? text.size() : end);
  std::vector<std::string> headers;
  std::size_t start = 0;
  while (start < block.size()) {
    auto nl = block.find("\r\n", start);
    // The block was cut before its final CRLF, so the last line has no line end to find; stepping
    // past it then ends the loop.
    if (nl == std::string_view::npos) nl = block.size();
    const std::string_view line = block.substr(start, nl - start);
    // A line starting with a space or tab continues the header above. Its CRLF is kept, so a long
    // Subject is later written with the same folding.
    if (!headers.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      headers.back() += "\r\n" + std::string(line);
    } else {
      // The core's body headers follow MIME-Version; ours are written below.
      if (!headers.empty() && headers.back().rfind("MIME-Version:", 0) == 0) break;
      headers.emplace_back(line);
    }
    start = nl + 2;
  }
  return headers;
}

// The colon check keeps "To" from matching a longer name with the same start. The match is
// case-sensitive, and the size test comes first so that the index is in range.
bool named(const std::string& header, std::string_view name) {
  return header.size() > name.size() && header.compare(0, name.size(), name) == 0 && header[name.size()] == ':';
}

std::string angleList(const std::vector<MailAddress>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += "<" + core::format_address(bare(list[i])) + ">";
  }
  return out;
}

// Puts CRLF between lines but not after the last: 100 characters at width 76 give lines of 76 and
// 24. The width must be above zero or the loop would not advance.
std::string wrapped(std::string_view base64, std::size_t width) {
  std::string out;
  for (std::size_t at = 0; at < base64.size(); at += width) {
    if (at) out += "\r\n";
    out += base64.substr(at, width);
  }
  return out;
}

// Plain text comes before HTML because in multipart/alternative the last version a reader can show
// is the preferred one. The closing boundary is left without a line end; build() supplies it.
std::string alternativePart(bool hasHtml, const std::string& html, const std::string& plain) {
  std::string out;
  if (hasHtml) {
    const std::string alt = boundary("=_Tovrin_alt_");
    out += "Content-Type: multipart/alternative; boundary=\"" + alt + "\"\r\n\r\n";
    out += "--" + alt + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    out += plain + "\r\n";
    out += "--" + alt + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    out += html + "\r\n";
    out += "--" + alt + "--";
  } else {
    out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    out += plain;
  }
  return out;
}

}  // namespace

std::string build(const OutgoingMessage& m) {
  std::string out;
  for (const auto& h : coreHeaders(m)) {
    if (named(h, "From") && m.fromEmailForHeader.empty()) continue;
    if (named(h, "Subject") && m.subject.empty()) continue;
    if (named(h, "Bcc")) continue;
    // The core's own line is replaced, not added to, so the header appears once and keeps its
    // place.
    if (m.useAngleBracketAddresses && named(h, "To")) {
      out += "To: " + angleList(m.to) + "\r\n";
      continue;
    }
    if (m.useAngleBracketAddresses && named(h, "Cc")) {
      out += "Cc: " + angleList(m.cc) + "\r\n";
      continue;
    }
    out += h + "\r\n";
  }

  const std::string plain = tovrin_domain::normalize_crlf(m.bodyPlain);
  const bool hasHtml = m.bodyHtml && !m.bodyHtml->empty();
  const std::string html = hasHtml ? tovrin_domain::normalize_crlf(*m.bodyHtml) : std::string();
  const bool invite = m.calendarIcs && !m.calendarIcs->empty();

  // Payloads that really are base64; the others are left out.
  std::vector<tovrin_domain::MessageAttachment> payloads;
  for (const auto& a : m.attachments) {
    if (!a.dataBase64 || a.dataBase64->empty()) continue;
    // Decoding and encoding again gives one continuous base64 text to wrap, however the stored
    // text was broken into lines.
    const auto bytes = base64Decode(*a.dataBase64);
    if (!bytes) continue;
    tovrin_domain::MessageAttachment p;
    p.filename = a.filename.empty() ? std::string("attachment") : a.filename;
    p.mime_type = a.mimeType.empty() ? std::string("application/octet-stream") : a.mimeType;
    // Lines of 76 (the core keeps lines of broken-up base64 at that width).
    p.data_base64 = wrapped(base64Encode(*bytes), 76);
    payloads.push_back(std::move(p));
  }

  // The headers so far end in CRLF with no blank line yet, so the part's Content-Type becomes a
  // header of the message itself.
  if (!invite && payloads.empty()) {
    out += alternativePart(hasHtml, html, plain);
  } else {
    const std::string outer = boundary("=_Tovrin_");
    out += "Content-Type: multipart/mixed; boundary=\"" + outer + "\"\r\n\r\n";
    out += "--" + outer + "\r\n" + alternativePart(hasHtml, html, plain) + "\r\n";
    if (invite) {
      out += "--" + outer + "\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n";
      out += "Content-Transfer-Encoding: 8bit\r\nContent-Disposition: attachment; filename=\"invite.ics\"\r\n\r\n";
      out += tovrin_domain::normalize_crlf(*m.calendarIcs);
      // The next boundary must begin on its own line, so a CRLF is added only when the calendar
      // text does not already end with one.
      if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    }
    for (const auto& p : payloads) core::append_attachment_part(out, outer, p);
    out += "--" + outer + "--";
  }
  // Covers both a closing boundary and a plain body without a final line end; a body already
  // ending in CRLF gets no extra line.
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out;
}

}  // namespace tovrin_app::rfc822
