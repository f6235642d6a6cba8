/*
 * Builds outgoing mail as RFC 822 text, together with the ids and local records that go with it.
 * build_outbound_rfc822() writes the headers, then either a single text part or nested multipart
 * sections, all appended to one string whose order is the order on the wire. Text from the draft
 * passes through a cleaning, encoding or validating helper before it enters a header, so it cannot
 * start a header line of its own. Line length is the other concern shared by the helpers: each
 * folds, wraps or re-encodes where its kind of content allows it.
 */
#include "tovrin_providers_common/rfc822.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "tovrin_domain/line_ends.hpp"
#include "tovrin_domain/uuid.hpp"
#include "tovrin_providers_common/text.hpp"

namespace tovrin_providers_common::rfc822 {

namespace {

constexpr std::size_t kMaxLine = 998;       // RFC 5322 hard limit, without CR LF
constexpr std::size_t kEncodedChunk = 45;   // bytes per RFC 2047 word: 60 base64 chars, 72 in all
constexpr std::size_t kBase64LineChars = 76;

// Bytes are compared as unsigned, because plain char may be signed and 0xC3 would then be negative
// and pass as ASCII.
bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Header text from outside: CR dropped, LF turned into a blank, other controls dropped.
std::string clean_header_text(std::string_view s) {
  // Removing the line breaks keeps a value inside its header: "a\r\nBcc: b" becomes "a Bcc: b",
  // text on one line and not a second header.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\r') continue;
    if (c == '\n') {
      out += ' ';
      continue;
    }
    if ((u < 0x20 && c != '\t') || u == 0x7F) continue;
    out += c;
  }
  return out;
}

// An address cannot carry characters that would end it or start another one.
std::string clean_email(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Blanks go as well as controls, and the list below takes the separators, so "a,b" becomes
    // "ab". Bytes from 0x80 up are kept.
    if (u <= 0x20 || u == 0x7F) continue;
    if (std::string_view("<>,;:\"()\\").find(c) != std::string_view::npos) continue;
    out += c;
  }
  return out;
}

// Splits UTF-8 text into pieces of at most n bytes without cutting a character.
std::vector<std::string_view> utf8_chunks(std::string_view s, std::size_t n) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = std::min(s.size(), start + n);
    // s[end] is the first byte of the next piece. If it is a continuation byte the cut moves back
    // to the start of that character: with n = 45 and a two-byte character at 44 and 45, the piece
    // ends after 44 bytes. If no character start is found after start, the full n bytes are taken,
    // so the loop always advances.
    if (end < s.size()) {
      std::size_t back = end;
      while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
      if (back > start) end = back;
    }
    out.push_back(s.substr(start, end - start));
    start = end;
  }
  return out;
}

// RFC 2047 "B" words, folded onto their own lines when there is more than one.
std::string encoded_words(std::string_view s) {
  std::string out;
  bool first = true;
  for (std::string_view chunk : utf8_chunks(s, kEncodedChunk)) {
    // The first word stays on the caller's line. The line break and blank between two encoded
    // words are dropped by readers, so the decoded text has no gap. Empty input gives an empty
    // string.
    if (!first) out += "\r\n ";
    first = false;
    out += "=?UTF-8?B?";
    out += text::base64_encode(chunk);
    out += "?=";
  }
  return out;
}

std::string quote_phrase(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Both characters have a meaning inside a quoted string, so a"b is written as "a\"b" with its
    // outer quotes.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Counts from after the last LF, so the blank that opens a folded line is included.
std::size_t last_line_length(const std::string& s) {
  std::size_t nl = s.rfind('\n');
  return nl == std::string::npos ? s.size() : s.size() - nl - 1;
}

// Appends "Name: " and the items joined by ", ", folding before an item only where a
// line would pass the 998-octet limit.
void append_list_header(std::string& out, std::string_view name, const std::vector<std::string>& items) {
  std::string line(name);
  line += ": ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    // An item with an encoded name may already be folded. Only the part before its first CR shares
    // the current line, so only that part is measured.
    std::size_t first_len = item.find('\r') == std::string::npos ? item.size() : item.find('\r');
    if (i > 0) {
      // The 2 stands for ", ". On a line of 990 octets an item of 10 would reach 1002, so it moves
      // to the next line, and the comma stays behind on the old one.
      if (last_line_length(line) + 2 + first_len > kMaxLine) {
        line += ",\r\n ";
      } else {
        line += ", ";
      }
    }
    line += item;
  }
  out += line;
  out += "\r\n";
}

// Message-IDs separated by blanks, folded before an id where the line would pass 78 octets.
void append_id_list_header(std::string& out, std::string_view name, const std::vector<std::string>& ids) {
  std::string line(name);
  line += ":";
  for (const auto& id : ids) {
    // After "References:" (11 octets) an id of 60 gives 11 + 1 + 60 = 72 and stays on the line; a
    // second one would reach 133 and is folded. An id is never split, so a very long one gets a
    // line to itself.
    line += last_line_length(line) + 1 + id.size() > 78 ? "\r\n " : " ";
    line += id;
  }
  out += line;
  out += "\r\n";
}

// The readable text of an HTML body for its plain-text twin: tags dropped, block ends and
// <br> as line breaks, the common entities decoded; script and style contents left out.
std::string plain_text_of_html(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  // Reads the element name from the text between the angle brackets, without the slash and
  // attributes: "/DIV" gives "div" and "br/" gives "br".
  auto lower_name = [](std::string_view tag) {
    std::string name;
    std::size_t i = tag.starts_with('/') ? 1 : 0;
    for (; i < tag.size(); ++i) {
      const char c = tag[i];
      if (!std::isalnum(static_cast<unsigned char>(c))) break;
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
  };
  auto line_break = [&] {
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    // One empty line at most between blocks.
    if (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') return;
    out += '\n';
  };
  static constexpr std::string_view kBlocks[] = {"p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6",
                                                 "blockquote", "pre", "table", "ul", "ol"};
  // Starts as true so that blanks before the first text are dropped.
  bool last_blank = true;
  for (std::size_t i = 0; i < html.size();) {
    const char c = html[i];
    if (c == '<') {
      const std::size_t close = html.find('>', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view tag = html.substr(i + 1, close - i - 1);
      const std::string name = lower_name(tag);
      i = close + 1;
      // The contents are skipped as raw text, because a '<' inside a script does not open a tag.
      // The search goes from one "</" to the next until the name matches.
      if (!tag.starts_with('/') && (name == "script" || name == "style")) {
        const std::string end = "</" + name;
        std::size_t at = i;
        while (at < html.size()) {
          at = html.find("</", at);
          if (at == std::string_view::npos) break;
          // The slice is one character longer than "/script", so "</scripts>" yields the name
          // "scripts" and does not match.
          if (lower_name(html.substr(at + 1, end.size())) == name) break;
          at += 2;
        }
        if (at == std::string_view::npos) break;
        const std::size_t after = html.find('>', at);
        if (after == std::string_view::npos) break;
        i = after + 1;
        continue;
      }
      if (name == "br") {
        line_break();
        last_blank = true;
      } else if (tag.starts_with('/') &&
                 std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks)) {
        line_break();
        last_blank = true;
      }
      continue;
    }
    if (c == '&') {
      static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
          {"&nbsp;", " "}};
      bool decoded = false;
      // Each entity is decoded once and the scan goes on behind it, so "&amp;lt;" gives the text
      // "&lt;" and not "<". An entity that is not in the table is copied as it stands.
      for (const auto& [entity, text] : kEntities)
        if (html.substr(i, entity.size()) == entity) {
          out += text;
          i += entity.size();
          decoded = true;
          last_blank = false;
          break;
        }
      if (decoded) continue;
    }
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      // Source line breaks and runs of blanks are one blank in HTML.
      if (!last_blank) out += ' ';
      last_blank = true;
      ++i;
      continue;
    }
    out += c;
    last_blank = false;
    ++i;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Printable ASCII without the separators that MIME reserves. The blank is refused too, so a token
// needs no quoting.
bool is_token_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// "type/subtype" with optional "; name=value" parameters (token or quoted-string values).
bool is_valid_content_type(std::string_view s) {
  // Without a semicolon the whole text is the head and the parameter loop does not run.
  std::size_t semi = s.find(';');
  std::string_view head = s.substr(0, semi);
  std::size_t slash = head.find('/');
  if (slash == std::string_view::npos || !is_token(head.substr(0, slash)) || !is_token(head.substr(slash + 1))) {
    return false;
  }
  // Each pass checks one parameter and moves semi to the next separator. A trailing ";" is
  // refused, since no "=" follows it.
  while (semi != std::string_view::npos) {
    std::size_t start = semi + 1;
    while (start < s.size() && s[start] == ' ') ++start;
    std::size_t eq = s.find('=', start);
    if (eq == std::string_view::npos || !is_token(s.substr(start, eq - start))) return false;
    std::size_t value = eq + 1;
    if (value < s.size() && s[value] == '"') {
      std::size_t k = value + 1;
      // A backslash makes the loop step over the next character, so an escaped quote does not end
      // the value. Running off the end means the closing quote is missing.
      for (; k < s.size() && s[k] != '"'; ++k) {
        auto u = static_cast<unsigned char>(s[k]);
        if (u < 0x20 || u == 0x7F || u >= 0x80) return false;
        if (s[k] == '\\') ++k;
      }
      if (k >= s.size()) return false;
      // The search starts behind the closing quote, so the semicolon in name="a;b" belongs to the
      // value. Between that quote and the next separator, or the end, only blanks may stand.
      semi = k + 1 < s.size() ? s.find(';', k + 1) : std::string_view::npos;
      if (semi != std::string_view::npos) {
        for (std::size_t j = k + 1; j < semi; ++j) {
          if (s[j] != ' ') return false;
        }
      } else if (k + 1 != s.size()) {
        std::string_view rest = s.substr(k + 1);
        if (rest.find_first_not_of(' ') != std::string_view::npos) return false;
      }
    } else {
      semi = s.find(';', value);
      if (!is_token(s.substr(value, semi == std::string_view::npos ? std::string_view::npos : semi - value))) {
        return false;
      }
    }
  }
  return true;
}

std::string percent_encode_2231(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Works on bytes, not characters: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". The quote, "*"
    // and "%" are not in the list, because they have a meaning in the RFC 2231 form.
    if (std::isalnum(u) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 0x0F];
    }
  }
  return out;
}

// One file-name parameter: `name="value"` for plain ASCII that fits, else RFC 2231
// (`name*=UTF-8''...`, split into `name*0*=`, `name*1*=` ... on folded lines when long).
std::string file_name_parameter(std::string_view param, const std::string& filename, std::size_t line_so_far) {
  bool plain = is_ascii(filename);
  if (plain) {
    std::string quoted = quote_phrase(filename);
    // line_so_far is what the caller has already written on this line, and the 1 is for "=". A
    // plain name that is too long falls through to the forms below.
    if (line_so_far + param.size() + 1 + quoted.size() <= kMaxLine) return std::string(param) + "=" + quoted;
  }
  std::string encoded = percent_encode_2231(filename);
  if (line_so_far + param.size() + 10 + encoded.size() <= kMaxLine) {
    return std::string(param) + "*=UTF-8''" + encoded;
  }
  std::string out;
  std::size_t index = 0;
  std::size_t pos = 0;
  constexpr std::size_t kSegment = 60;
  while (pos < encoded.size()) {
    std::size_t len = std::min(kSegment, encoded.size() - pos);
    // Never cut a %XX triplet.
    if (pos + len < encoded.size()) {
      // A "%" in the encoded text always starts a triplet. If the 60 characters end in "%", one is
      // given back; if they end in "%C", two are, and the next segment starts with the whole
      // triplet.
      if (encoded[pos + len - 1] == '%') len -= 1;
      else if (len >= 2 && encoded[pos + len - 2] == '%') len -= 2;
    }
    if (index > 0) out += ";\r\n ";
    out += std::string(param) + "*" + std::to_string(index) + "*=";
    // The character set is named only in the first segment and holds for all that follow.
    if (index == 0) out += "UTF-8''";
    out += encoded.substr(pos, len);
    pos += len;
    ++index;
  }
  return out;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

std::string clean_base64(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (char c : data) {
    if (is_base64_char(c)) out += c;
  }
  return out;
}

void append_wrapped(std::string& out, std::string_view s, std::size_t width) {
  // width must be above zero or the loop would not advance. Line breaks go only between pieces, so
  // the caller ends the last line.
  for (std::size_t pos = 0; pos < s.size(); pos += width) {
    if (pos > 0) out += "\r\n";
    out += s.substr(pos, width);
  }
}

// Body lines of plain ASCII within the line limit go out unchanged.
bool needs_transfer_encoding(std::string_view body) {
  std::size_t line = 0;
  for (char c : body) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || u == 0) return true;
    if (c == '\n') {
      line = 0;
    } else if (++line > kMaxLine) {
      return true;
    }
  }
  return false;
}

// Quoted-printable (RFC 2045): CR LF line breaks, soft breaks keep lines within 76.
void append_quoted_printable(std::string& out, std::string_view body) {
  static const char* hex = "0123456789ABCDEF";
  out.reserve(out.size() + body.size() * 3 / 2 + 16);
  std::size_t col = 0;
  auto put = [&](std::string_view piece) {
    // Column 76 is reserved for the "=" of a soft break. A piece is never split: at column 74 an
    // escape such as "=3D" would reach 77, so the break comes first and the escape opens the next
    // line.
    if (col + piece.size() > 75) {
      out += "=\r\n";
      col = 0;
    }
    out += piece;
    col += piece.size();
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    auto u = static_cast<unsigned char>(c);
    // A CR without an LF is not a line end here; it is written as "=0D".
    bool line_end = c == '\n' || (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n');
    if (line_end) {
      if (c == '\r') ++i;
      out += "\r\n";
      col = 0;
      continue;
    }
    // A blank or tab at the end of a line may be stripped on the way, so there it is written as
    // "=20" or "=09". Elsewhere it stays literal.
    bool before_break = i + 1 == body.size() || body[i + 1] == '\n' ||
                        (body[i + 1] == '\r' && i + 2 < body.size() && body[i + 2] == '\n');
    bool literal = (u >= 33 && u <= 126 && c != '=') || ((c == ' ' || c == '\t') && !before_break);
    if (literal) {
      char piece[1] = {c};
      put(std::string_view(piece, 1));
    } else {
      char piece[3] = {'=', hex[u >> 4], hex[u & 0x0F]};
      put(std::string_view(piece, 3));
    }
  }
}

void append_text_part_headers_and_body(std::string& out, const std::string& content_type_line,
                                       const std::string& body, bool multipart) {
  out += content_type_line;
  out += "\r\n";
  if (needs_transfer_encoding(body)) {
    out += "Content-Transfer-Encoding: quoted-printable\r\n";
    out += "\r\n";
    append_quoted_printable(out, body);
  } else {
    out += "\r\n";
    out += body;
  }
  // The delimiter that follows has to start on its own line, and the body may not end with a line
  // break. In MIME this CR LF belongs to the delimiter, not to the content.
  if (multipart) out += "\r\n";
}

}  // namespace

std::string format_address(const tovrin_domain::MailAddress& address) {
  std::string email = clean_email(address.email);
  if (!address.name || address.name->empty()) return email;
  std::string name = clean_header_text(*address.name);
  // A quoted name cannot be folded: one too long for a line with its address and the longest
  // field name ("Reply-To: ") goes as encoded words, which fold.
  std::string quoted = quote_phrase(name);
  // The 3 counts " <" and ">". The longest field name is assumed whichever header the address ends
  // up in.
  const bool fits = quoted.size() + email.size() + 3 + std::string_view("Reply-To: ").size() <= kMaxLine;
  std::string phrase = is_ascii(name) && fits ? std::move(quoted) : encoded_words(name);
  return phrase + " <" + email + ">";
}

std::string format_address_list(const std::vector<tovrin_domain::MailAddress>& addresses) {
  std::string out;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += ", ";
    out += format_address(addresses[i]);
  }
  return out;
}

std::string format_date(tovrin_domain::Timestamp date) {
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor, unlike a cast, rounds down for dates before 1970 too, so the seconds below stay within
  // 0 to 86399.
  auto day_point = std::chrono::floor<std::chrono::days>(date);
  std::chrono::year_month_day ymd(day_point);
  std::chrono::weekday wd(day_point);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(date - day_point).count();
  char buf[64];
  // The time is written in UTC. The epoch itself gives "Thu, 01 Jan 1970 00:00:00 +0000";
  // c_encoding() counts from Sunday as 0, in step with kDays.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02lld:%02lld:%02lld +0000", kDays[wd.c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return buf;
}

std::string calendar_content_type(std::string_view ics) {
  std::string type = "text/calendar; charset=utf-8";
  // The calendar's own METHOD: a property of VCALENDAR itself, not of a component inside it.
  int depth = 0;
  std::size_t at = 0;
  while (at < ics.size()) {
    std::size_t end = ics.find('\n', at);
    if (end == std::string_view::npos) end = ics.size();
    std::string line(ics.substr(at, end - at));
    at = end + 1;
    // Folded continuation lines belong to the line before them.
    while (at < ics.size() && (ics[at] == ' ' || ics[at] == '\t')) {
      end = ics.find('\n', at);
      if (end == std::string_view::npos) end = ics.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Exactly one leading blank is the fold mark and is dropped: "METHOD:REQ" followed by "
      // UEST" reads as "METHOD:REQUEST".
      line += ics.substr(at + 1, end - at - 1);
      at = end + 1;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The name ends at the colon or at an earlier semicolon, so a property with parameters is
    // still recognized.
    const std::string name = text::ascii_lower(line.substr(0, std::min(colon, line.find(';'))));
    if (name == "begin") {
      ++depth;
    } else if (name == "end") {
      // Leaving the outermost component ends the search, so a second calendar in the same text is
      // not looked at.
      if (--depth <= 0) break;
    } else if (name == "method" && depth == 1) {
      std::string value(text::trim_unicode(std::string_view(line).substr(colon + 1)));
      bool token = !value.empty();
      for (char& c : value) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // The value goes into a Content-Type header, so it is added only if it consists of
        // letters, digits and "-". Otherwise the type stays without a method, and the search ends
        // either way.
        token = token && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
      }
      if (token) type += "; method=" + value;
      break;
    }
  }
  return type;
}

std::string build_outbound_rfc822(const tovrin_domain::MessageDraft& draft, std::string_view message_id,
                                  tovrin_domain::Timestamp date) {
  std::string out;
  // Only an estimate that saves reallocations while attachments are appended; a wrong guess costs
  // time, not correctness.
  std::size_t expected = 4096 + (draft.body_plain ? draft.body_plain->size() * 11 / 10 : 0) +
                         (draft.body_html ? draft.body_html->size() * 11 / 10 : 0);
  for (const auto& a : draft.attachments) expected += (a.data_base64 ? a.data_base64->size() * 78 / 76 : 0) + 512;
  if (draft.calendar_invite_ics) expected += draft.calendar_invite_ics->size() * 2;
  out.reserve(expected);
  tovrin_domain::MailAddress from{draft.from_display_name, draft.from_email};
  out += "From: " + format_address(from) + "\r\n";

  auto list_header = [&](std::string_view name, const std::vector<tovrin_domain::MailAddress>& list) {
    std::vector<std::string> items;
    for (const auto& a : list) items.push_back(format_address(a));
    bool any = false;
    for (const auto& item : items) any = any || !item.empty();
    // An empty joined list (no addresses) drops the line.
    if (items.empty() || (!any && items.size() == 1)) return;
    append_list_header(out, name, items);
  };
  list_header("To", draft.to);
  list_header("Cc", draft.cc);
  list_header("Bcc", draft.bcc);

  std::string subject;
  for (char c : draft.subject) {
    if (c == '\r') continue;
    subject += c == '\n' ? ' ' : c;
  }
  subject = clean_header_text(subject);
  // The 9 is the length of "Subject: ". A plain subject over the limit is written as encoded words
  // too, because those can be folded.
  if (!is_ascii(subject) || subject.size() + 9 > kMaxLine) {
    out += "Subject: " + encoded_words(subject) + "\r\n";
  } else {
    out += "Subject: " + subject + "\r\n";
  }
  out += "Date: " + format_date(date) + "\r\n";
  out += "Message-ID: " + clean_header_text(message_id) + "\r\n";

  // The thread it belongs to, so the recipients' clients file it there; ids that are not
  // well formed would break the header and are left out.
  if (draft.in_reply_to && is_well_formed_message_id(*draft.in_reply_to))
    out += "In-Reply-To: " + *draft.in_reply_to + "\r\n";
  std::vector<std::string> references;
  for (const auto& id : draft.references)
    if (is_well_formed_message_id(id) && std::find(references.begin(), references.end(), id) == references.end())
      references.push_back(id);
  if (!references.empty()) append_id_list_header(out, "References", references);
  out += "MIME-Version: 1.0\r\n";

  // A blank HTML body counts as none, and the message then goes out as plain text only.
  bool html = draft.body_html && !text::is_blank(*draft.body_html);
  // Every line end becomes CR LF: a bare LF or CR on the wire is read differently by different
  // servers, and one that takes "\n.\n" as the end of DATA would read the rest as new commands.
  const std::string plain = tovrin_domain::normalize_crlf(
      html && (!draft.body_plain || text::is_blank(*draft.body_plain)) ? plain_text_of_html(*draft.body_html)
                                                                       : draft.body_plain.value_or(""));
  bool invite = draft.calendar_invite_ics && !text::is_blank(*draft.calendar_invite_ics);
  // Decided by the presence of attachments, not by their data. An attachment without data adds no
  // part, yet the message is still multipart/mixed.
  bool multipart = !draft.attachments.empty() || invite;

  // HTML always travels with a plain-text twin: readers without HTML show that one, and
  // filters score HTML-only mail as spam.
  auto append_body = [&](bool inside_multipart) {
    if (!html) {
      append_text_part_headers_and_body(out, "Content-Type: text/plain; charset=utf-8", plain, inside_multipart);
      return;
    }
    // This boundary is drawn separately from the outer one. If they were equal, the end marker of
    // the alternatives would also close the surrounding message.
    const std::string alternative = std::string(kBoundaryPrefix) + tovrin_domain::Uuid::create_v4().to_string();
    out += "Content-Type: multipart/alternative; boundary=\"" + alternative + "\"\r\n";
    out += "\r\n";
    out += "--" + alternative + "\r\n";
    // Plain text comes first because multipart/alternative lists its versions in rising order of
    // preference, and clients pick the last one they can show.
    append_text_part_headers_and_body(out, "Content-Type: text/plain; charset=utf-8", plain, true);
    out += "--" + alternative + "\r\n";
    append_text_part_headers_and_body(out, "Content-Type: text/html; charset=utf-8",
                                      tovrin_domain::normalize_crlf(*draft.body_html), true);
    out += "--" + alternative + "--\r\n";
  };

  if (!multipart) {
    // Nothing follows a lone text part, so no extra line break is added after it.
    append_body(false);
    return out;
  }
  std::string boundary = std::string(kBoundaryPrefix) + tovrin_domain::Uuid::create_v4().to_string();
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
  out += "\r\n";
  out += "--" + boundary + "\r\n";
  append_body(true);
  for (const auto& attachment : draft.attachments) append_attachment_part(out, boundary, attachment);
  if (invite) {
    tovrin_domain::MessageAttachment ics;
    ics.filename = "invite.ics";
    // The type carries the METHOD found in the calendar, and the part then takes the same path as
    // any other attachment.
    ics.mime_type = calendar_content_type(*draft.calendar_invite_ics);
    ics.data_base64 = text::base64_encode(*draft.calendar_invite_ics);
    append_attachment_part(out, boundary, ics);
  }
  out += "--" + boundary + "--\r\n";
  return out;
}

void append_attachment_part(std::string& out, std::string_view boundary,
                            const tovrin_domain::MessageAttachment& attachment) {
  // Without data the part is left out completely, its delimiter included.
  if (!attachment.data_base64 || attachment.data_base64->empty()) return;
  std::string filename = clean_header_text(attachment.filename);
  std::string mime_type = clean_header_text(attachment.mime_type);
  // Checked after cleaning, as the value is copied unquoted into the header. Anything that is not
  // a proper type with proper parameters is sent as generic binary.
  if (!is_valid_content_type(mime_type)) mime_type = "application/octet-stream";

  out += "--";
  out += boundary;
  out += "\r\n";
  std::string type_line = "Content-Type: " + mime_type + "; ";
  // The current length is passed along so that the parameter chooses its form for the whole line
  // and not just for itself.
  type_line += file_name_parameter("name", filename, type_line.size());
  out += type_line + "\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  std::string disposition = "Content-Disposition: attachment; ";
  disposition += file_name_parameter("filename", filename, disposition.size());
  out += disposition + "\r\n";
  out += "\r\n";
  const std::string& data = *attachment.data_base64;
  // Data with nothing to strip is used where it is; only otherwise does clean_base64() make a
  // filtered copy.
  bool clean = std::all_of(data.begin(), data.end(), is_base64_char);
  if (clean && data.size() <= kMaxLine) {
    out += data;
  } else {
    if (clean) {
      append_wrapped(out, data, kBase64LineChars);
    } else {
      append_wrapped(out, clean_base64(data), kBase64LineChars);
    }
  }
  out += "\r\n";
}

std::string gmail_base64url(std::string_view bytes) {
  // The bytes FB FF encode to "+/8=" and leave here as "-_8".
  std::string out = text::base64_encode(bytes);
  for (auto& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string new_message_id() {
  return "<" + tovrin_domain::Uuid::create_v4().to_string() + "@" + std::string(kMessageIdDomain) + ">";
}

bool is_well_formed_message_id(std::string_view id) {
  // Five characters is the shortest possible form, "<a@b>".
  if (id.size() < 5 || id.size() > 250 || id.front() != '<' || id.back() != '>') return false;
  const std::string_view inner = id.substr(1, id.size() - 2);
  const auto at = inner.find('@');
  // Exactly one "@" is required, with text on both sides of it.
  if (at == std::string_view::npos || at == 0 || at + 1 == inner.size() || inner.find('@', at + 1) != std::string_view::npos)
    return false;
  return std::all_of(inner.begin(), inner.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Line breaks, blanks and inner angle brackets all fail, which is why build_outbound_rfc822()
    // can copy an accepted id into a header without cleaning it.
    return u > 32 && u < 127 && c != '<' && c != '>' && c != '"' && c != '\\';
  });
}

// A draft that carries a well-formed id gets the same one on every call. Without one each call
// draws a new id, so the caller has to keep the result if it needs it again.
std::string outgoing_message_id(const tovrin_domain::MessageDraft& draft) {
  if (draft.internet_message_id && is_well_formed_message_id(*draft.internet_message_id))
    return *draft.internet_message_id;
  return new_message_id();
}

std::string new_draft_message_id(tovrin_domain::Timestamp now) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The first eight characters of the UUID text are the hex digits before its first dash; they
  // tell apart drafts made within the same second.
  std::string random = tovrin_domain::Uuid::create_v4().to_string().substr(0, 8);
  return "<draft-" + std::to_string(secs) + "." + random + "@" + std::string(kDraftMessageIdDomain) + ">";
}

bool is_draft_message_id(std::string_view id) {
  // Prefix and suffix must stay in step with new_draft_message_id(), or drafts would no longer be
  // recognized. What stands between them is not checked.
  static const std::string suffix = "@" + std::string(kDraftMessageIdDomain) + ">";
  return id.starts_with("<draft-") && id.ends_with(suffix);
}

// Copies the draft as it was written, not the encoded text that was sent. The snippet is the whole
// plain body and is empty for a draft with HTML only, since the text derived for the wire is not
// stored here.
tovrin_domain::Message outgoing_message_record(const tovrin_domain::MessageDraft& draft,
                                               const std::string& provider_message_id, tovrin_domain::Timestamp now) {
  tovrin_domain::Message m;
  m.id = tovrin_domain::MessageId::create(draft.account_id, provider_message_id);
  m.account_id = draft.account_id;
  m.provider_message_id = provider_message_id;
  m.from = tovrin_domain::MailAddress{draft.from_display_name, draft.from_email};
  m.to = draft.to;
  m.cc = draft.cc;
  m.bcc = draft.bcc;
  m.subject = draft.subject;
  m.received_at = now;
  m.snippet = draft.body_plain;
  m.body_plain = draft.body_plain;
  m.body_html = draft.body_html;
  return m;
}

std::string new_local_message_id(std::string_view prefix, tovrin_domain::Timestamp now) {
  auto secs = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  tovrin_domain::Uuid u = tovrin_domain::Uuid::create_v4();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(prefix);
  out += std::to_string(secs);
  out += '-';
  // Eight random bytes give 16 hex digits, high half first, so the byte AF is written as "af". The
  // id reads prefix, seconds, dash, digits.
  for (std::size_t i = 0; i < 8; ++i) {
    out += kHex[u.bytes[i] >> 4];
    out += kHex[u.bytes[i] & 15];
  }
  return out;
}

}  // namespace tovrin_providers_common::rfc822
