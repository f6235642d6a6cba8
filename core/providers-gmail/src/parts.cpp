// The part tree of a full Gmail message: bodies and attachments.
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_gmail/parts.hpp"

namespace tovrin_providers_gmail {

namespace text = tovrin_providers_common::text;

namespace {

// A part without a MIME type matches nothing.
bool type_is(const std::optional<std::string>& mime_type, std::string_view wanted) {
  return mime_type && tovrin_domain::equals_ignore_ascii_case(*mime_type, wanted);
}

std::string trim(std::string_view s) { return std::string(tovrin_domain::trim_unicode_whitespace(s)); }

// Removes every leading and trailing q, not just one matching pair, and leaves other characters
// alone.
std::string_view strip(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

// The first match wins, ignoring ASCII case. The pointer refers into part.headers, so it is valid
// only while the part lives unchanged.
const GmailHeader* first_header(const GmailPayloadFull& part, std::string_view name) {
  if (!part.headers) return nullptr;
  for (const GmailHeader& h : *part.headers) {
    if (tovrin_domain::equals_ignore_ascii_case(h.name, name)) return &h;
  }
  return nullptr;
}

// Splits a header value at ";" into trimmed pieces.
std::vector<std::string> pieces_of(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs at least once, so a value without ";" gives one piece, and "a; b;" gives "a", "b" and an
  // empty last piece.
  while (true) {
    auto semi = value.find(';', start);
    out.push_back(trim(value.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start)));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

// Pieces are tried in header order and the first usable name is returned, whichever form it has.
std::optional<std::string> disposition_name(std::string_view value) {
  for (const std::string& piece : pieces_of(value)) {
    std::string_view p(piece);
    if (p.substr(0, 10) == "filename*=") {
      // The extended form carries a charset and language before the name:
      // filename*=UTF-8''report.pdf gives report.pdf. Without the two quotes the piece is passed
      // over and the search goes on.
      auto quotes = p.find("''", 10);
      if (quotes != std::string_view::npos) return std::string(strip(p.substr(quotes + 2), '"'));
    }
    if (p.substr(0, 9) == "filename=") return std::string(strip(strip(p.substr(9), '"'), '\''));
  }
  return std::nullopt;
}

std::optional<std::string> content_type_name(std::string_view value) {
  for (const std::string& piece : pieces_of(value)) {
    std::string_view p(piece);
    if (p.substr(0, 5) == "name=") return std::string(strip(strip(p.substr(5), '"'), '\''));
  }
  return std::nullopt;
}

// Content-Disposition is asked first, then the name in Content-Type; the fixed text serves parts
// where neither header has one.
std::string attachment_name(const GmailPayloadFull& part) {
  if (const GmailHeader* cd = first_header(part, "Content-Disposition")) {
    if (auto name = disposition_name(cd->value)) return *name;
  }
  if (const GmailHeader* ct = first_header(part, "Content-Type")) {
    if (auto name = content_type_name(ct->value)) return *name;
  }
  return "attachment";
}

}  // namespace

// Restores the padding that base64url may leave out, then maps its two special characters to the
// standard alphabet. Three characters such as "SGk" become "SGk=", which decodes to "Hi".
std::optional<std::string> decode_gmail_base64url(std::string_view data) {
  std::string t(data);
  if (t.size() % 4 == 2) t += "==";
  else if (t.size() % 4 == 3) t += "=";
  for (char& c : t) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  return text::base64_decode(t);
}

// Gives nullopt when the part has no inline data, as with attachments that Gmail names only by an
// id.
std::optional<std::string> decode_gmail_body_bytes(const std::optional<GmailBodyData>& body) {
  if (!body || !body->data) return std::nullopt;
  return decode_gmail_base64url(*body->data);
}

std::optional<std::string> decode_gmail_body_data(const std::optional<GmailBodyData>& body) {
  auto bytes = decode_gmail_body_bytes(body);
  // Text bodies must be valid UTF-8; attachments use decode_gmail_body_bytes directly, since their
  // bytes may be anything.
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// Walks the tree depth first, parent before children. A later part of the same type replaces an
// earlier one, but only if it decodes, so a broken part doesn't erase text already found.
void collect_gmail_body_parts(const GmailPayloadFull& part, std::optional<std::string>& plain,
                              std::optional<std::string>& html) {
  if (type_is(part.mime_type, "text/plain")) {
    if (auto t = decode_gmail_body_data(part.body)) plain = std::move(t);
  } else if (type_is(part.mime_type, "text/html")) {
    if (auto t = decode_gmail_body_data(part.body)) html = std::move(t);
  }
  for (const GmailPayloadFull& child : part.parts) collect_gmail_body_parts(child, plain, html);
}

// The pair holds plain text first and HTML second. Either may be missing; nullopt means that
// neither was found.
std::optional<GmailBodies> extract_gmail_body(const std::optional<GmailPayloadFull>& payload) {
  if (!payload) return std::nullopt;
  GmailBodies bodies;
  collect_gmail_body_parts(*payload, bodies.first, bodies.second);
  if (!bodies.first && !bodies.second) return std::nullopt;
  return bodies;
}

void collect_gmail_attachments(const GmailPayloadFull& part, std::vector<GmailAttachmentDraft>& out,
                               std::uint32_t& counter) {
  std::string mime_type = part.mime_type.value_or("");
  bool container = mime_type.size() >= 10 && mime_type.substr(0, 10) == "multipart/";
  bool is_text = tovrin_domain::equals_ignore_ascii_case(mime_type, "text/plain") ||
                 tovrin_domain::equals_ignore_ascii_case(mime_type, "text/html");
  // Containers, body text and parts without a type yield no attachment, yet the loop below still
  // visits their children.
  if (!mime_type.empty() && !container && !is_text) {
    GmailAttachmentDraft a;
    a.filename = attachment_name(part);
    a.mime_type = mime_type;
    // Decoded and encoded again because Gmail sends base64url while the draft carries the other
    // base64 form.
    if (auto bytes = decode_gmail_body_bytes(part.body)) a.data = text::base64_encode(*bytes);
    // An empty id is treated as none, so a set attachment_id is never blank.
    if (part.body && part.body->attachment_id && !part.body->attachment_id->empty()) {
      a.attachment_id = part.body->attachment_id;
    }
    a.size = part.body && part.body->size ? *part.body->size : 0;
    // Counts attachments in walk order, not places in the tree: text/plain, image/png and
    // application/pdf under one multipart give the image 0 and the PDF 1. The counter is shared by
    // reference through the recursion, which keeps the numbers unique.
    a.part_index = counter++;
    out.push_back(std::move(a));
  }
  for (const GmailPayloadFull& child : part.parts) collect_gmail_attachments(child, out, counter);
}

// The counter starts at 0 for each payload, so walking the same message again gives the same
// indices.
std::vector<GmailAttachmentDraft> extract_gmail_attachments(const std::optional<GmailPayloadFull>& payload) {
  std::vector<GmailAttachmentDraft> out;
  if (!payload) return out;
  std::uint32_t counter = 0;
  collect_gmail_attachments(*payload, out, counter);
  return out;
}

}  // namespace tovrin_providers_gmail
