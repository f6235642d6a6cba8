#pragma once
// An estimate of how deep the HTML parser's open elements go, kept tag by tag in one pass. The
// parser's work grows with that depth at every tag, so hostile nesting must not hide from it:
// end tags close as the parser closes them (a formatting element alone, as the parser reopens
// the ones above it; a block down to itself unless a table or the like stands between; any
// other element only when no block stands above it), and elements the parser closes by
// themselves (void ones, list items, cells, paragraphs) are not counted.

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin_app::parser_nesting {

inline bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Never nest: void elements and those closed by their next sibling.
inline bool isFlat(std::string_view name) {
  return oneOf(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
                      "track", "wbr", "p", "li", "dt", "dd", "tr", "td", "th", "option", "optgroup", "tbody", "thead",
                      "tfoot", "colgroup", "caption"});
}

// Their text is not markup.
inline bool isRawText(std::string_view name) {
  return oneOf(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noscript", "noembed", "noframes"});
}

inline bool isFormatting(std::string_view name) {
  return oneOf(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

inline bool isScopeBarrier(std::string_view name) {
  return oneOf(name, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"});
}

inline bool isSpecial(std::string_view name) {
  if (isScopeBarrier(name)) return true;
  return oneOf(name, {"address", "article", "aside", "blockquote", "body", "button", "center", "dd", "details", "dialog",
                      "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "frameset", "h1",
                      "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "iframe", "li", "listing", "main",
                      "menu", "nav", "noembed", "noframes", "noscript", "ol", "p", "plaintext", "pre", "script",
                      "search", "section", "select", "style", "summary", "tbody", "textarea", "tfoot", "thead",
                      "title", "tr", "ul", "xmp"});
}

class Estimate {
 public:
  std::size_t depth() const { return open_.size(); }
  // Inside SVG or MathML a self-closing tag closes itself; in HTML the slash is ignored.
  bool selfClosingHonoured() const {
    return std::any_of(open_.begin(), open_.end(), [](const std::string& n) { return n == "svg" || n == "math"; });
  }
  // A start tag that nests (not flat, not self-closing); names in lower case.
  void open(std::string name) { open_.push_back(std::move(name)); }
  void close(const std::string& name) {
    if (isFlat(name)) return;
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (*it == name) {
        const auto at = std::prev(it.base());
        if (isFormatting(name)) open_.erase(at);
        else open_.erase(at, open_.end());
        return;
      }
      if (isFormatting(name)) continue;
      if (isSpecial(name) ? isScopeBarrier(*it) : isSpecial(*it)) return;
    }
  }

 private:
  std::vector<std::string> open_;
};

}  // namespace tovrin_app::parser_nesting
