/*
 * Turns the text of one EWS item into HTML and plain bodies, raw MIME and attachments, and makes
 * short previews. parse_message_bodies tries the sources in turn: the MIME content, a body marked
 * HTML, a body marked Text, then a body tag without attributes. The first that yields something
 * ends the search. Everything works by substring search on the item text, with entities decoded
 * only after an element has been cut out.
 */
#include "tovrin_providers_ews/body.hpp"

#include "text_util.hpp"
#include "tovrin_mime/attachments.hpp"
#include "tovrin_providers_common/text.hpp"

namespace tovrin_providers_ews::ews::body {

namespace {

// The first of the closing texts that occurs at all (not the nearest), as the readers require.
std::size_t find_first_listed(std::string_view text, std::initializer_list<std::string_view> closes) {
  for (std::string_view close : closes) {
    std::size_t pos = text.find(close);
    if (pos != std::string_view::npos) return pos;
  }
  return std::string_view::npos;
}

// Markers are matched as prefixes anywhere in the text, so "<p" also accepts "<p class=" and
// "<pre".
bool looks_like_html(std::string_view text) {
  std::string lowered = detail::ascii_lower(text);
  for (std::string_view marker : {"<html", "<body", "<div", "<p"}) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

// Step 1: the MimeContent; false when the Body element is still to be read.
bool take_mime_content(std::string_view item, EwsMessageBodies& out) {
  // npos is the largest size_t, so std::min keeps the earliest opening that was found and stays
  // npos when there is none.
  std::size_t start = std::string_view::npos;
  for (std::string_view open : {"<t:MimeContent", "<m:MimeContent", "<MimeContent"}) {
    start = std::min(start, item.find(open));
  }
  if (start == std::string_view::npos) return false;
  std::size_t gt = item.find('>', start);
  if (gt == std::string_view::npos) return false;
  std::string_view rest = item.substr(gt + 1);
  std::size_t end = find_first_listed(rest, {"</t:MimeContent>", "</m:MimeContent>", "</MimeContent>"});
  if (end == std::string_view::npos) return false;
  std::string inner = detail::trim(rest.substr(0, end));
  if (inner.empty()) return false;
  // Text that is not valid base64 is treated like a missing element, and the caller goes on to
  // read the Body element.
  std::optional<std::string> raw = tovrin_providers_common::text::base64_decode(inner);
  if (!raw) return false;
  tovrin_mime::ParsedMime parsed = tovrin_mime::attachments::parsed_mime_with_attachments(*raw);
  out.raw_mime = tovrin_domain::Bytes(raw->begin(), raw->end());
  // Empty parts are left unset, so a set body from the MIME content is never an empty string.
  if (parsed.text_html && !parsed.text_html->empty()) out.body_html = std::move(parsed.text_html);
  if (parsed.text_plain && !parsed.text_plain->empty()) out.body_plain = std::move(parsed.text_plain);
  out.attachments = std::move(parsed.attachments);
  // A message that decodes to some bytes counts as read even without a text part, for instance one
  // holding just an attachment; Body is then not consulted.
  return out.body_html || out.body_plain || !raw->empty();
}

void take_plain_body_element(std::string_view item, EwsMessageBodies& out) {
  // Handles openings without attributes, where no BodyType tells the format. Each opening is tried
  // with each closing, and an empty match moves on to the next pair.
  for (std::string_view open : {"<Body>", "<t:Body>", "<m:Body>"}) {
    std::size_t start = item.find(open);
    if (start == std::string_view::npos) continue;
    std::string_view rest = item.substr(start + open.size());
    for (std::string_view close : {"</Body>", "</t:Body>", "</m:Body>"}) {
      std::size_t end = rest.find(close);
      if (end == std::string_view::npos) continue;
      std::string inner = detail::trim(rest.substr(0, end));
      if (inner.empty()) continue;
      std::string text = decode_xml_entities(inner);
      // The check runs on decoded text because markup arrives escaped: "&lt;p&gt;Hi" becomes
      // "<p>Hi" and is filed as HTML, while "Hi" is filed as plain text.
      if (looks_like_html(text)) {
        out.body_html = std::move(text);
      } else {
        out.body_plain = std::move(text);
      }
      return;
    }
  }
}

}  // namespace

std::string decode_xml_entities(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // One pass, with i moved beyond each replaced entity, so output is never decoded again:
  // "&amp;lt;" gives "&lt;" and not "<". An ampersand that starts none of the five entities,
  // numeric references included, is copied as it stands.
  while (i < text.size()) {
    std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    bool replaced = false;
    for (const auto& [entity, ch] : kEntities) {
      if (text.substr(amp).starts_with(entity)) {
        out += ch;
        i = amp + entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

EwsMessageBodies parse_message_bodies(std::string_view item) {
  EwsMessageBodies out;
  if (take_mime_content(item, out)) return out;
  if (std::optional<std::string> html = extract_body_inner(item, "HTML")) {
    out.body_html = std::move(html);
  } else if (std::optional<std::string> plain = extract_body_inner(item, "Text")) {
    out.body_plain = std::move(plain);
  } else {
    take_plain_body_element(item, out);
  }
  return out;
}

std::optional<std::string> extract_body_inner(std::string_view item, std::string_view body_type) {
  // The attribute is found first, with either quote style; the search back to '<' and on to '>'
  // then gives the tag that holds it, whatever its prefix or other attributes.
  std::size_t attr = item.find("BodyType=\"" + std::string(body_type) + "\"");
  if (attr == std::string_view::npos) attr = item.find("BodyType='" + std::string(body_type) + "'");
  if (attr == std::string_view::npos) return std::nullopt;
  std::size_t lt = item.rfind('<', attr);
  if (lt == std::string_view::npos) return std::nullopt;
  std::size_t gt = item.find('>', lt);
  if (gt == std::string_view::npos) return std::nullopt;
  std::string_view rest = item.substr(gt + 1);
  std::size_t end = find_first_listed(rest, {"</t:Body>", "</m:Body>", "</Body>"});
  if (end == std::string_view::npos) return std::nullopt;
  std::string inner = detail::trim(rest.substr(0, end));
  // An empty HTML body reads as absent, which lets parse_message_bodies try the Text form.
  if (inner.empty()) return std::nullopt;
  return decode_xml_entities(inner);
}

std::string html_snippet(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                         std::string_view fallback) {
  // Plain text is preferred because it needs no conversion. HTML that yields no words, such as a
  // lone image, falls through to the fallback, and each result is cut to kSnippetChars.
  if (plain && !plain->empty()) return detail::prefix_chars(*plain, kSnippetChars);
  if (html && !html->empty()) {
    const std::string words = tovrin_providers_common::text::html_preview_text(*html);
    if (!words.empty()) return detail::prefix_chars(words, kSnippetChars);
  }
  return detail::prefix_chars(fallback, kSnippetChars);
}

}  // namespace tovrin_providers_ews::ews::body
