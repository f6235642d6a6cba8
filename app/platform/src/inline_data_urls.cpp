#include "tovrin_app_platform/inline_data_urls.hpp"

#include "parser_nesting.hpp"

#include <gumbo.h>

#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <vector>

namespace tovrin_app {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != prefix[i]) return false;
  return true;
}

std::size_t findIgnoringCase(std::string_view s, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= s.size(); ++i)
    if (startsWithIgnoringCase(s.substr(i), needle)) return i;
  return std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The URL as a browser reads it from an attribute: tabs and line breaks dropped, ends trimmed.
std::string cleanedUrl(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  std::size_t begin = 0;
  std::size_t end = out.size();
  while (begin < end && static_cast<unsigned char>(out[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(out[end - 1]) <= 0x20) --end;
  return out.substr(begin, end - begin);
}

bool passes(std::string_view url, qint64 maxDecodedBytes) {
  const auto bound = dataURLDecodedUpperBound(cleanedUrl(url));
  return bound && *bound <= maxDecodedBytes;
}

// Empties every data: URL over the bound in CSS text (url(...) and quoted strings); true when
// anything was taken out.
bool stripCss(std::string& css, qint64 maxDecodedBytes) {
  bool changed = false;
  std::size_t pos = 0;
  while ((pos = findIgnoringCase(css, "data:", pos)) != std::string::npos) {
    std::size_t before = pos;
    while (before > 0 && isSpace(css[before - 1])) --before;
    const char opener = before > 0 ? css[before - 1] : '\0';
    std::size_t end;
    if (opener == '"' || opener == '\'') {
      end = css.find(opener, pos);
    } else if (opener == '(' && before >= 4 && startsWithIgnoringCase(std::string_view(css).substr(before - 4), "url(")) {
      end = css.find(')', pos);
    } else {
      pos += 5;  // not a URL here
      continue;
    }
    if (end == std::string::npos) end = css.size();
    if (passes(std::string_view(css).substr(pos, end - pos), maxDecodedBytes)) {
      pos = end;
      continue;
    }
    css.erase(pos, end - pos);
    changed = true;
  }
  return changed;
}

// Attributes whose value the engine loads (or follows) as a URL.
bool loadsUrl(std::string_view name) {
  static const char* const names[] = {"src",    "href",   "background", "poster", "data",
                                      "lowsrc", "dynsrc", "codebase",   "icon",   "manifest"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

// A srcset holds "url descriptor" candidates; a data: URL there runs to the next white space.
bool srcsetPasses(std::string_view value, qint64 maxDecodedBytes) {
  std::size_t pos = 0;
  while ((pos = findIgnoringCase(value, "data:", pos)) != std::string_view::npos) {
    std::size_t end = pos;
    while (end < value.size() && !isSpace(value[end])) ++end;
    if (!passes(value.substr(pos, end - pos), maxDecodedBytes)) return false;
    pos = end;
  }
  return true;
}

std::string quotedAttribute(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  out += '"';
  return out;
}

std::string escapedText(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

struct Edits {
  std::string_view source;
  std::map<std::size_t, std::pair<std::size_t, std::string>> byStart;  // start -> (end, text)

  bool inside(const char* data, std::size_t length) const {
    return data && data >= source.data() && std::size_t(data - source.data()) + length <= source.size();
  }
  // Elements copied by the parser share their attributes' source text: each span is edited once.
  void replace(const char* from, const char* to, std::string text) {
    const std::size_t start = std::size_t(from - source.data());
    byStart.emplace(start, std::make_pair(std::size_t(to - source.data()), std::move(text)));
  }
  std::string apply() const {
    std::string out;
    out.reserve(source.size());
    std::size_t at = 0;
    for (const auto& [start, edit] : byStart) {
      if (start < at) continue;  // overlaps an earlier edit
      out.append(source.substr(at, start - at));
      out += edit.second;
      at = edit.first;
    }
    out.append(source.substr(at));
    return out;
  }
};

void checkAttributes(const GumboElement& element, qint64 maxDecodedBytes, Edits& edits) {
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    const GumboStringPiece& name = attribute->original_name;
    const GumboStringPiece& value = attribute->original_value;
    if (value.length == 0 || !edits.inside(name.data, name.length) || !edits.inside(value.data, value.length) ||
        value.data < name.data)
      continue;
    const std::string_view attrName = attribute->name;
    const std::string_view decoded = attribute->value;
    if (attrName == "style") {
      std::string css(decoded);
      if (stripCss(css, maxDecodedBytes)) edits.replace(value.data, value.data + value.length, quotedAttribute(css));
    } else if (attrName == "srcset" || attrName == "imagesrcset") {
      if (!srcsetPasses(decoded, maxDecodedBytes)) edits.replace(name.data, value.data + value.length, std::string());
    } else if (loadsUrl(attrName)) {
      const std::string url = cleanedUrl(decoded);
      if (startsWithIgnoringCase(url, "data:") && !passes(url, maxDecodedBytes))
        edits.replace(name.data, value.data + value.length, std::string());
    }
  }
}

void checkStyleText(const GumboNode& style, qint64 maxDecodedBytes, Edits& edits) {
  const bool raw = style.v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
  const GumboVector& children = style.v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type != GUMBO_NODE_TEXT && child->type != GUMBO_NODE_WHITESPACE && child->type != GUMBO_NODE_CDATA)
      continue;
    const GumboStringPiece& original = child->v.text.original_text;
    if (original.length == 0 || !edits.inside(original.data, original.length)) continue;
    // An HTML style element is raw text; elsewhere (SVG) the text had its references decoded.
    std::string css = raw ? std::string(original.data, original.length) : std::string(child->v.text.text);
    if (stripCss(css, maxDecodedBytes))
      edits.replace(original.data, original.data + original.length, raw ? css : escapedText(css));
  }
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Index just past the ">" closing a tag whose attributes start at `from`; npos if none. As the
// tokenizer does, a quote opens a value only right after "=", so a stray one hides no markup.
std::size_t tagEnd(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == '>') return i + 1;
    if (s[i] != '=') continue;
    std::size_t v = i + 1;
    while (v < s.size() && isSpace(s[v])) ++v;
    if (v < s.size() && (s[v] == '"' || s[v] == '\'')) {
      const std::size_t close = s.find(s[v], v + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close;
    } else {
      i = v - 1;
    }
  }
  return std::string_view::npos;
}

// False when the HTML nests deeper (by the parser's own rules, estimated), or has more start
// tags, than can be parsed in bounded time.
bool withinParseBounds(std::string_view s) {
  parser_nesting::Estimate nesting;
  qsizetype startTags = 0;
  std::size_t i = 0;
  while ((i = s.find('<', i)) != std::string_view::npos && i + 1 < s.size()) {
    if (s.substr(i, 4) == "<!--") {
      const std::size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    const bool closing = s[i + 1] == '/';
    const std::size_t nameStart = i + (closing ? 2 : 1);
    std::size_t nameEnd = nameStart;
    while (nameEnd < s.size() && isNameChar(s[nameEnd])) ++nameEnd;
    const char first = nameStart < s.size() ? lower(s[nameStart]) : '\0';
    if (nameEnd == nameStart || first < 'a' || first > 'z') {
      ++i;
      continue;
    }
    const std::size_t end = tagEnd(s, nameEnd);
    if (end == std::string_view::npos) break;
    std::string name;
    for (std::size_t k = nameStart; k < nameEnd; ++k) name += lower(s[k]);
    i = end;
    if (closing) {
      nesting.close(name);
      continue;
    }
    if (++startTags > kMaxCheckedStartTags) return false;
    if (parser_nesting::isFlat(name) || (s[end - 2] == '/' && nesting.selfClosingHonoured())) continue;
    nesting.open(name);
    if (qsizetype(nesting.depth()) > kMaxCheckedNesting) return false;
    if (parser_nesting::isRawText(name)) {
      // Markup-like text inside is not markup.
      std::size_t close = end;
      while ((close = findIgnoringCase(s, "</" + name, close)) != std::string_view::npos &&
             close + 2 + name.size() < s.size() && isNameChar(s[close + 2 + name.size()]))
        ++close;
      if (close == std::string_view::npos) break;
      i = close;
    }
  }
  return true;
}

// "data" can only be spelt with its letters (a URL drops tabs and line breaks between them) or
// with numeric references; without either there is nothing to look for.
bool maySpellData(std::string_view s) {
  if (s.find("&#") != std::string_view::npos) return true;
  static constexpr std::string_view word = "data";
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (lower(s[i]) != 'd') continue;
    std::size_t k = 1;
    for (std::size_t j = i + 1; j < s.size() && k < word.size(); ++j) {
      if (s[j] == '\t' || s[j] == '\n' || s[j] == '\r') continue;
      if (lower(s[j]) != word[k]) break;
      ++k;
    }
    if (k == word.size()) return true;
  }
  return false;
}

// A URL decodes to no more than its source text, and that text lies between the characters that
// open and end it where it stands: quotes of one kind (quoted attribute, quoted CSS), "=" and
// white space or ">" (unquoted attribute), "(" and ")" (unquoted CSS url()). Without such a
// stretch longer than the bound, no URL can be over it. One pass, no copy.
bool mayHoldUrlOver(std::string_view s, qint64 bound) {
  // Text inside SVG and MathML has its references decoded, delimiters included: parsed instead.
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    const std::string_view tag = s.substr(i + 1);
    if (startsWithIgnoringCase(tag, "svg") || startsWithIgnoringCase(tag, "math")) return true;
  }
  qint64 inDouble = -1, inSingle = -1, inParen = -1, unquoted = -1;  // -1: not inside
  bool afterEquals = false;
  for (char c : s) {
    inDouble = c == '"' ? 0 : (inDouble < 0 ? -1 : inDouble + 1);
    inSingle = c == '\'' ? 0 : (inSingle < 0 ? -1 : inSingle + 1);
    // Only the first "(" opens: the URL runs to the first ")".
    if (c == ')') inParen = -1;
    else if (inParen >= 0) ++inParen;
    else if (c == '(') inParen = 0;
    if (unquoted >= 0) {
      unquoted = (isSpace(c) || c == '>') ? -1 : unquoted + 1;
    } else if (afterEquals && !isSpace(c)) {
      afterEquals = false;
      if (c != '>') unquoted = 1;
    } else if (c == '=') {
      afterEquals = true;
    }
    if (inDouble > bound || inSingle > bound || inParen > bound || unquoted > bound) return true;
  }
  return false;
}

}  // namespace

std::optional<qint64> dataURLDecodedUpperBound(std::string_view url) {
  if (!startsWithIgnoringCase(url, "data:")) return std::nullopt;
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = url.substr(0, comma);
  const QByteArray payload =
      QByteArray::fromPercentEncoding(QByteArray(url.data() + comma + 1, qsizetype(url.size() - comma - 1)));
  if (findIgnoringCase(header, ";base64", 0) != std::string_view::npos) {
    qint64 n = 0;
    for (char c : payload)
      if (!isSpace(c) && c != '\v') ++n;
    return n * 3 / 4;
  }
  return payload.size();
}

std::optional<std::string> withoutOversizedDataURLs(std::string_view html, qint64 maxDecodedBytes) {
  // No URL in it decodes to more than the HTML's own length (references only shrink): a short
  // enough document has nothing over the bound.
  if (qint64(html.size()) <= maxDecodedBytes || !maySpellData(html) || !mayHoldUrlOver(html, maxDecodedBytes))
    return std::string(html);
  if (!withinParseBounds(html)) return std::nullopt;
  // No error list: each entry copies the open-element stack, which costs memory on deep input.
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (!output) return std::string(html);
  Edits edits{html, {}};
  // An explicit stack: hostile input can nest far deeper than a thread's stack allows.
  std::vector<const GumboNode*> stack{output->document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      checkAttributes(node->v.element, maxDecodedBytes, edits);
      if (node->v.element.tag == GUMBO_TAG_STYLE) checkStyleText(*node, maxDecodedBytes, edits);
      children = &node->v.element.children;
    }
    if (!children) continue;
    for (unsigned i = 0; i < children->length; ++i) stack.push_back(static_cast<const GumboNode*>(children->data[i]));
  }
  gumbo_destroy_output(&options, output);
  return edits.byStart.empty() ? std::string(html) : edits.apply();
}

}  // namespace tovrin_app
