/*
 * Turns the HTML of a message into complete pages: one for the reader and one for the editor. The
 * reader road repairs the HTML, takes out base tags and resource hints, applies the data: URL
 * rule, then either adds a content policy and a style block to a full document or puts a fragment
 * into a fixed shell. The editor road cuts the body's inner HTML out, carries the head's styles
 * over, and sets both inside an optionally editable root element. Both are built by appending to
 * one string in page order, so the order of the appends is the order of the markup. Nothing is
 * kept between calls except compiled patterns.
 */
#include "tovrin_app_mail_reading/html_document.hpp"

#include <re2/re2.h>

#include <vector>

#include "tovrin_app/text.hpp"
#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "tovrin_app_platform/inline_data_urls.hpp"
#include "tovrin_app_platform/reader_documents.hpp"

namespace tovrin_app::html {

namespace {

// The three shell pieces are halves of one page: the policy and the style block go between head
// and middle, the fragment between middle and tail. Tags opened in one piece are closed in a later
// one, so change them together.
constexpr std::string_view kReaderShellHead = "<!doctype html>\n<html>\n  <head>\n    <meta charset=\"utf-8\" />\n    ";
constexpr std::string_view kReaderShellMiddle = "\n  </head>\n  <body>";
constexpr std::string_view kReaderShellTail = "</body>\n</html>";

constexpr std::string_view kEditorHead =
    "<!doctype html>\n<html>\n  <head>\n    <meta charset=\"utf-8\" />\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n    ";

// The first line opens a style element that stays open through the focus and fit rules;
// kStyleClose ends it. The root id used in these selectors must stay the same as the one in
// kBodyOpen.
const char* const kBaseStyleLines[] = {
    "<style>",
    "      :root { color-scheme: light dark; }",
    "      html, body {",
    "        width: 100%;",
    "        max-width: 100%;",
    "        min-height: 100%;",
    "      }",
    "      body {",
    "        margin: 0;",
    "        padding: 0;",
    "        font: menu;",
    "        overflow-wrap: anywhere;",
    "        /* Opaque page chrome so semi-transparent windows don\xE2\x80\x99t show the desktop through empty areas. */",
    "        background-color: Canvas;",
    "        color: CanvasText;",
    "      }",
    "      pre, code { white-space: pre-wrap; }",
    "      img, video { max-width: 100%; height: auto; }",
    "      img[data-tovrin-avif-unavailable=\"1\"],",
    "      img[data-tovrin-webp-unavailable=\"1\"],",
    "      img[data-tovrin-unsupported-image=\"1\"] { opacity: 0.35; object-fit: contain; }",
    "      /* Typical invitation/newsletter HTML uses nested tables; soften heavy borders inside our sandbox. */",
    "      #tovrinmail-root table { border-collapse: collapse !important; border-spacing: 0 !important; }",
    "      #tovrinmail-root td, #tovrinmail-root th { border: 0 !important; }",
    "      #tovrinmail-root {",
    "        min-height: 100%;",
    "        box-sizing: border-box;",
    "        background-color: Canvas;",
    "      }",
    "      ",
};

const char* const kEditorFocusLines[] = {
    "#tovrinmail-root, #tovrinmail-root:focus, #tovrinmail-root:focus-visible {",
    "  outline: none !important;",
    "  box-shadow: none !important;",
    "}",
    "#tovrinmail-root {",
    "  min-height: 12em;",
    "  cursor: text;",
    "}",
    "/* The engine draws a focus ring around the active block in contenteditable; keep typing chrome minimal. */",
    "#tovrinmail-root *:focus {",
    "  outline: none !important;",
    "}",
};

// The attribute selectors match substrings of the style text as written, hence the pairs with and
// without a space after the colon. "width: 600px" also matches inside "max-width: 600px".
const char* const kEditorFitLines[] = {
    "* { box-sizing: border-box; }",
    "table { max-width: 100% !important; width: 100% !important; }",
    "table[width] { width: 100% !important; }",
    "table[align=\"center\"] { width: 100% !important; margin-left: 0 !important; margin-right: 0 !important; }",
    "center { display: block !important; width: 100% !important; max-width: 100% !important; }",
    "center > table { width: 100% !important; max-width: 100% !important; }",
    "td, th { max-width: 100% !important; }",
    "img, video { max-width: 100% !important; height: auto !important; }",
    "[style*=\"max-width: 600px\"], [style*=\"max-width:600px\"] { max-width: 100% !important; width: 100% !important; }",
    "[style*=\"width: 600px\"], [style*=\"width:600px\"] { width: 100% !important; }",
    "[width=\"600\"], [width=\"640\"], [width=\"650\"] { width: 100% !important; }",
    "#tovrinmail-root { width: 100% !important; max-width: 100% !important; }",
};

// Taking the array by reference lets the compiler supply N, so a line added to a table needs no
// count changed. Newlines go between lines, with none after the last.
template <std::size_t N>
std::string joinLines(const char* const (&lines)[N]) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

constexpr std::string_view kStyleSeparator = "\n      ";
constexpr std::string_view kStyleClose = "\n    </style>\n    ";
// The div tag is left without its ">" so that the editing attributes can still be added;
// wrappedHTML writes the ">" itself.
constexpr std::string_view kBodyOpen = "\n  </head>\n  <body><div id=\"tovrinmail-root\"";
constexpr std::string_view kEditableAttributes = " contenteditable=\"true\" spellcheck=\"true\"";
constexpr std::string_view kBodyClose = "</div></body>\n</html>";

// Prefixes the lines that hold text and leaves empty ones bare, keeping every newline: "a\n\nb"
// with a two-space prefix becomes "  a\n\n  b". Empty input gives empty output.
std::string indented(std::string_view s, std::string_view prefix) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto nl = s.find('\n', start);
    const std::string_view piece = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!piece.empty()) {
      out += prefix;
      out += piece;
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// Folds A to Z and nothing else, independent of the locale; bytes of multi-byte UTF-8 characters
// pass unchanged, so offsets in the folded and the original text agree.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string readerShellAroundHTMLFragment(std::string_view fragment, bool fitToPane, InlineDataRule data) {
  std::string out;
  out.reserve(fragment.size() + 768);
  out += kReaderShellHead;
  out += readerContentSecurityPolicyMeta(data);
  out += "\n    ";
  out += readerSandboxStyleBlock(fitToPane);
  out += kReaderShellMiddle;
  out += fragment;
  out += kReaderShellTail;
  return out;
}

// Where the rule goes in a full document: right after a leading doctype, else first of all. A
// doctype ends at its first ">"; the parser then puts the rule first in the head, before anything
// of the message, whatever the message's own head holds (a later doctype is ignored either way).
std::size_t policyInsertionPoint(std::string_view doc) {
  // For "<!doctype html><html>" the closing ">" is at 14, so the answer is 15. Without a doctype,
  // or with one that has no ">", it is 0 and the policy leads the text.
  std::size_t i = 0;
  if (doc.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < doc.size() && (doc[i] == ' ' || doc[i] == '\t' || doc[i] == '\n' || doc[i] == '\r' || doc[i] == '\f')) ++i;
  if (findIgnoringCase(doc.substr(i, 9), "<!doctype") != 0) return 0;
  const auto close = doc.find('>', i);
  return close == std::string_view::npos ? 0 : close + 1;
}

// The policy goes in early and the style block late, just before the first "</head>", where it
// follows the message's own head styles. A document without "</head>" gets the policy but no style
// block.
std::string injectReaderChromeIntoFullDocument(std::string_view doc, bool fitToPane, InlineDataRule data) {
  const std::string policy = readerContentSecurityPolicyMeta(data);
  const std::size_t first = policyInsertionPoint(doc);
  std::string out;
  out.reserve(doc.size() + 512);
  out += doc.substr(0, first);
  out += policy;
  const std::string_view rest = doc.substr(first);
  const auto at = findIgnoringCase(rest, "</head>");
  if (at == std::string_view::npos) {
    out += rest;
    return out;
  }
  out += rest.substr(0, at);
  out += readerSandboxStyleBlock(fitToPane);
  out += "</head>";
  // Seven is the length of "</head>"; the tag was just written anew in lower case, so the
  // message's own spelling of it is passed over.
  out += rest.substr(at + 7);
  return out;
}

// The head's inner text: after the first head opening tag, up to the first "</head>".
std::optional<std::string_view> headInner(std::string_view trimmed) {
  // The word boundary keeps a "<header>" tag from being taken for the head.
  static const re2::RE2 open("(?i)<head\\b[^>]*>");
  re2::StringPiece match;
  if (!open.Match(re2::StringPiece(trimmed.data(), trimmed.size()), 0, trimmed.size(), re2::RE2::UNANCHORED, &match, 1))
    return std::nullopt;
  const std::size_t openEnd = std::size_t(match.data() - trimmed.data()) + match.size();
  const auto close = findIgnoringCase(trimmed, "</head>");
  // The closing tag is searched from the start of the text, so one that stands before the opening
  // tag, or directly after it with nothing between, gives no head.
  if (close == std::string_view::npos || openEnd >= close) return std::nullopt;
  return trimmed.substr(openEnd, close - openEnd);
}

// Collects each whole match within the head, joined by newlines in document order; without a
// usable head the result is empty. Matches are copied because the views point into the caller's
// HTML.
std::string collectMatches(std::string_view html, const re2::RE2& pattern) {
  const auto inner = headInner(text::trimmed(html));
  if (!inner) return {};
  std::vector<std::string> found;
  re2::StringPiece input(inner->data(), inner->size());
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos <= input.size() && pattern.Match(input, pos, input.size(), re2::RE2::UNANCHORED, &match, 1)) {
    found.emplace_back(match.data(), match.size());
    const std::size_t end = std::size_t(match.data() - input.data()) + match.size();
    // An empty match would leave the position where it is, so one byte is stepped over to keep the
    // loop moving.
    pos = match.empty() ? end + 1 : end;
  }
  std::string out;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i) out += '\n';
    out += found[i];
  }
  return out;
}

}  // namespace

// Compares ASCII letters without case and answers a byte offset from the start of the text, not
// from `from`. An empty needle is found at `from` itself if that lies within the text.
std::size_t findIgnoringCase(std::string_view hay, std::string_view needle, std::size_t from) noexcept {
  if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
  if (hay.size() < needle.size()) return std::string_view::npos;
  const char first = lowerAscii(needle[0]);
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (lowerAscii(hay[i]) != first) continue;
    std::size_t k = 1;
    while (k < needle.size() && lowerAscii(hay[i + k]) == lowerAscii(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

std::string readerSandboxStyleBlock(bool fitToPane) {
  std::string out = "<style id=\"tovrinmail-reader-sandbox\">\n";
  out += "img, video { max-width: 100%; height: auto; }";
  if (fitToPane) out += "\nbody { max-width: 100%; overflow-x: auto; }";
  out += "\n</style>";
  return out;
}

bool hasMisencodedTagClosers(std::string_view html) noexcept {
  return html.find("\"&gt;") != std::string_view::npos || html.find("'&gt;") != std::string_view::npos ||
         html.find(";&gt;") != std::string_view::npos;
}

// Changes an escaped ">" back where it directly follows a quote or a semicolon: <a href="x"&gt;
// becomes <a href="x">. Other "&gt;" stay as text.
std::string repairMisencodedTagClosers(std::string_view s) {
  if (s.empty() || !hasMisencodedTagClosers(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t p = 0; p < s.size();) {
    const char c = s[p];
    if ((c == '"' || c == '\'' || c == ';') && s.compare(p + 1, 4, "&gt;") == 0) {
      out += c;
      out += '>';
      // Five bytes are consumed, the quote or semicolon and the four of "&gt;", while two are
      // written.
      p += 5;
    } else {
      out += c;
      ++p;
    }
  }
  return out;
}

// The star in a source list covers network schemes but not cid:, data: or the document store's own
// scheme, so these are named one by one. Leaving data: out is what turns such URLs off.
std::string readerContentSecurityPolicyMeta(InlineDataRule data) {
  std::string out = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src * 'unsafe-inline' cid: ";
  out += ReaderDocumentStore::scheme;
  out += ':';
  if (data.allowed) out += " data:";
  out += "; media-src 'none'; base-uri 'none'\" />";
  return out;
}

// Copies the text in runs: `at` marks the first byte not yet written, `i` the scan position. In
// <a><base href="x"><b> the base tag spans 3 to 18, so the run 0 to 3 is written and copying
// resumes at 18. Stylesheet links stay unless their rel also names a hint.
std::string withoutBaseAndResourceHints(std::string_view html) {
  if (findIgnoringCase(html, "<base") == std::string_view::npos && findIgnoringCase(html, "<link") == std::string_view::npos)
    return std::string(html);
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  // Just past the ">" that ends a tag whose attributes start at `from` (a quote opens a value
  // only right after "=", as the tokenizer reads it); the end of the text when none does.
  const auto tagEnd = [&](std::size_t from) {
    for (std::size_t i = from; i < html.size(); ++i) {
      if (html[i] == '>') return i + 1;
      if (html[i] != '=') continue;
      std::size_t v = i + 1;
      while (v < html.size() && isSpace(html[v])) ++v;
      if (v < html.size() && (html[v] == '"' || html[v] == '\'')) {
        const std::size_t close = html.find(html[v], v + 1);
        // A quote that is never closed makes the tag run to the end of the text, so removing that
        // tag removes the rest as well.
        if (close == std::string_view::npos) return html.size();
        i = close;
      } else {
        // One step back, because the loop's increment then lands on the value's first byte; in
        // "href=>" that byte is the ">" ending the tag.
        i = v - 1;
      }
    }
    return html.size();
  };
  // Every rel value in a link tag's text, also one that only looks like it inside another value:
  // any that names a hint takes the tag out.
  static const re2::RE2 relPattern("(?i)[\\s/]rel\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))");
  const auto isHint = [](std::string_view tag) {
    re2::StringPiece input(tag.data(), tag.size());
    std::string quoted, single, bare;
    while (re2::RE2::FindAndConsume(&input, relPattern, &quoted, &single, &bare)) {
      // One of the three groups holds the value and the others are empty, so joining them yields
      // it. The added spaces make whole words comparable: "DNS-Prefetch" becomes " dns-prefetch ",
      // which matches its own entry but not " prefetch ".
      std::string rel = " " + quoted + single + bare + " ";
      for (char& c : rel) c = (c == '\t' || c == '\n' || c == '\r' || c == '\f') ? ' ' : lowerAscii(c);
      for (const char* hint : {" prefetch ", " preload ", " modulepreload ", " preconnect ", " dns-prefetch ", " prerender "})
        if (rel.find(hint) != std::string::npos) return true;
    }
    return false;
  };
  std::string out;
  out.reserve(html.size());
  std::size_t at = 0;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    const auto nameIs = [&](std::string_view name) {
      const std::size_t after = i + 1 + name.size();
      // The byte after the name must end it, otherwise "<basefont>" would count as a base tag.
      return findIgnoringCase(html.substr(i + 1, name.size()), name) == 0 &&
             (after >= html.size() || isSpace(html[after]) || html[after] == '/' || html[after] == '>');
    };
    const bool base = nameIs("base");
    const bool link = !base && nameIs("link");
    if (!base && !link) {
      // Other tags are not skipped whole; the search resumes at the next byte, so a base or link
      // tag written inside a comment or an attribute value is met too.
      ++i;
      continue;
    }
    // Both names have four letters, so i + 5 is just past the name for either.
    const std::size_t end = tagEnd(i + 5);
    if (base || isHint(html.substr(i, end - i))) {
      out.append(html.substr(at, i - at));
      at = end;
    }
    // For a link that is kept, `at` stays behind, and its text goes out with the next run or the
    // final append.
    i = end;
  }
  out.append(html.substr(at));
  return out;
}

std::string makeReaderWebDocument(std::string_view input, bool fitToPane, InlineDataRule data) {
  // Repair comes before the tag scan, which relies on finding real ">" characters.
  std::string repaired = withoutBaseAndResourceHints(maybeRepairStoredHTML(input));
  if (repaired.empty()) return repaired;
  // The content rule lets data: through or not; their size is kept here. HTML too large to
  // check gets none.
  if (data.allowed) {
    // `data` is this call's own copy, so switching it off changes the policy built below and
    // nothing at the caller.
    if (auto checked = withoutOversizedDataURLs(repaired, data.maxDecodedBytes)) repaired = std::move(*checked);
    else data.allowed = false;
  }
  // Only the opening 4096 characters decide, so a mention of "<html" far down in a fragment does
  // not make it a full document.
  const std::string head = text::prefixGraphemes(repaired, 4096);
  const bool fullDocument = text::containsIgnoringCase(head, "<!doctype") || text::containsIgnoringCase(head, "<html");
  if (fullDocument) return injectReaderChromeIntoFullDocument(repaired, fitToPane, data);
  return readerShellAroundHTMLFragment(repaired, fitToPane, data);
}

// A body of nothing but white space counts as absent, and the MIME layer is then asked for what it
// can show.
std::optional<std::string> readerSourceHTML(const Message& message) {
  if (message.bodyHtml) {
    const std::string_view t = text::trimmed(message.bodyHtml->str());
    if (!t.empty()) return maybeRepairStoredHTML(t);
  }
  return mime::resolvedDisplayHtml(message);
}

std::optional<std::string> extractHTMLBodyInnerHTML(std::string_view html) {
  static const re2::RE2 open("(?i)<body\\b[^>]*>");
  re2::StringPiece match;
  if (!open.Match(re2::StringPiece(html.data(), html.size()), 0, html.size(), re2::RE2::UNANCHORED, &match, 1))
    return std::nullopt;
  // The closing tag is looked for after the opening one, so an earlier stray "</body>" is ignored.
  // A missing close or a blank body gives nothing, and htmlFragmentForEmbedding then uses the
  // whole text.
  const std::size_t openEnd = std::size_t(match.data() - html.data()) + match.size();
  const auto close = findIgnoringCase(html, "</body>", openEnd);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inner = text::trimmed(html.substr(openEnd, close - openEnd));
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

std::string htmlFragmentForEmbedding(std::string_view source) {
  const std::string repaired = repairMisencodedTagClosers(text::trimmed(source));
  if (repaired.empty()) return std::string(source);
  if (auto inner = extractHTMLBodyInnerHTML(repaired)) return *inner;
  return repaired;
}

std::string extractHeadStyleBlocks(std::string_view html) {
  // The dot spans lines and the match is the shortest one, so two style blocks are found as two,
  // without the markup between them.
  static const re2::RE2 style("(?is)<style\\b[^>]*>(.*?)</style>");
  return collectMatches(html, style);
}

std::string extractHeadStylesheetLinks(std::string_view html) {
  // Requires a quoted rel value and accepts further words in it, such as "alternate stylesheet".
  static const re2::RE2 link("(?i)<link\\b[^>]*\\brel\\s*=\\s*[\"'][^\"']*stylesheet[^\"']*[\"'][^>]*>");
  return collectMatches(html, link);
}

std::string editorFitStyleRules() { return joinLines(kEditorFitLines); }

std::string wrappedHTML(std::string_view fragment, bool fitToPane, bool contentEditable, bool) {
  const std::string repaired = repairMisencodedTagClosers(fragment);
  const std::string body = htmlFragmentForEmbedding(repaired);
  // Styles in the message's head would be lost once the body is cut out, so they are gathered from
  // the same repaired text and written after the page's own style element, where they win between
  // rules of equal weight.
  const std::string extras = extractHeadStyleBlocks(repaired) + extractHeadStylesheetLinks(repaired);
  std::string out;
  out.reserve(body.size() + extras.size() + 4096);
  out += kEditorHead;
  out += joinLines(kBaseStyleLines);
  out += indented(joinLines(kEditorFocusLines), "              ");
  out += kStyleSeparator;
  out += kStyleSeparator;
  if (fitToPane) out += indented(joinLines(kEditorFitLines), "              ");
  out += kStyleClose;
  out += indented(extras, "            ");
  out += kBodyOpen;
  if (contentEditable) out += kEditableAttributes;
  out += ">";
  out += body;
  out += kBodyClose;
  return out;
}

}  // namespace tovrin_app::html
