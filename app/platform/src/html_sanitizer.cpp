#include "tovrin_app_platform/html_sanitizer.hpp"

#include "parser_nesting.hpp"

#include <gumbo.h>

#include <QByteArray>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace tovrin_app {
namespace {

// Removed with their content whatever an allow list says: they run code, load things, submit
// data, change how the page is read or carry markup we do not walk.
const QSet<QString>& alwaysDropped() {
  static const QSet<QString> names = {
      QStringLiteral("script"),   QStringLiteral("style"),    QStringLiteral("iframe"),
      QStringLiteral("frame"),    QStringLiteral("frameset"), QStringLiteral("object"),
      QStringLiteral("embed"),    QStringLiteral("applet"),   QStringLiteral("form"),
      QStringLiteral("input"),    QStringLiteral("button"),   QStringLiteral("select"),
      QStringLiteral("textarea"), QStringLiteral("option"),   QStringLiteral("meta"),
      QStringLiteral("base"),     QStringLiteral("link"),     QStringLiteral("noscript"),
      QStringLiteral("template"), QStringLiteral("svg"),      QStringLiteral("math"),
      QStringLiteral("head"),     QStringLiteral("title"),    QStringLiteral("noembed"),
      QStringLiteral("noframes"), QStringLiteral("param"),    QStringLiteral("source"),
      QStringLiteral("track"),    QStringLiteral("audio"),    QStringLiteral("video"),
      QStringLiteral("portal"),   QStringLiteral("xmp"),      QStringLiteral("plaintext")};
  return names;
}

// Attributes never kept: they run code, send requests or change the page's meaning.
bool neverKept(const QString& name) {
  static const QSet<QString> names = {
      QStringLiteral("srcdoc"), QStringLiteral("formaction"), QStringLiteral("action"),
      QStringLiteral("ping"),   QStringLiteral("http-equiv"), QStringLiteral("is"),
      QStringLiteral("xmlns")};
  return name.startsWith(QLatin1String("on")) || names.contains(name) ||
         name.contains(QLatin1Char(':'));
}

enum class UrlKind { Link, Image, None };

UrlKind urlKindOf(const QString& attribute) {
  static const QSet<QString> links = {QStringLiteral("href"), QStringLiteral("cite"),
                                      QStringLiteral("longdesc")};
  static const QSet<QString> images = {QStringLiteral("src"), QStringLiteral("background"),
                                       QStringLiteral("poster"), QStringLiteral("lowsrc"),
                                       QStringLiteral("dynsrc"), QStringLiteral("srcset")};
  if (links.contains(attribute)) return UrlKind::Link;
  if (images.contains(attribute)) return UrlKind::Image;
  return UrlKind::None;
}

// The URL as a browser reads it: tabs and line breaks removed, controls and spaces trimmed.
QString cleanedUrl(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (QChar c : value) {
    if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) continue;
    out.append(c);
  }
  qsizetype begin = 0;
  qsizetype end = out.size();
  while (begin < end && out.at(begin).unicode() <= 0x20) ++begin;
  while (end > begin && out.at(end - 1).unicode() <= 0x20) --end;
  return out.mid(begin, end - begin);
}

// The scheme in lower case, or an empty string for a relative URL.
QString schemeOf(const QString& url) {
  if (url.isEmpty() || !url.at(0).isLetter() || url.at(0).unicode() > 0x7f) return {};
  for (qsizetype i = 1; i < url.size(); ++i) {
    const char16_t c = url.at(i).unicode();
    if (c == u':') return url.left(i).toLower();
    const bool schemeChar = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                            (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    if (!schemeChar) return {};
  }
  return {};
}

bool rasterDataImage(const QString& url) {
  static const QStringList types = {QStringLiteral("image/png"), QStringLiteral("image/gif"),
                                    QStringLiteral("image/jpeg"), QStringLiteral("image/jpg"),
                                    QStringLiteral("image/webp"), QStringLiteral("image/bmp")};
  const QString rest = url.mid(5).toLower();  // after "data:"
  for (const QString& type : types) {
    if (rest.startsWith(type) && rest.size() > type.size() &&
        (rest.at(type.size()) == QLatin1Char(';') || rest.at(type.size()) == QLatin1Char(',')))
      return true;
  }
  return false;
}

bool urlAllowed(const QString& raw, UrlKind kind, const HtmlAllowList& allow) {
  const QString url = cleanedUrl(raw);
  if (url.isEmpty()) return false;
  const QString scheme = schemeOf(url);
  if (scheme.isEmpty()) {
    // Relative URLs would resolve against the view's own origin; only in-page anchors stay.
    return kind == UrlKind::Link && url.startsWith(QLatin1Char('#'));
  }
  if (scheme == QLatin1String("javascript") || scheme == QLatin1String("vbscript")) return false;
  if (kind == UrlKind::Link)
    return scheme != QLatin1String("data") && allow.linkSchemes.contains(scheme);
  if (!allow.imageSchemes.contains(scheme)) return false;
  return scheme != QLatin1String("data") || rasterDataImage(url);
}

bool srcsetAllowed(const QString& value, const HtmlAllowList& allow) {
  // Candidates are "url [descriptor]" separated by commas; data URLs (with commas) fail here,
  // which only costs the srcset, never the src.
  const QStringList candidates = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (candidates.isEmpty()) return false;
  for (const QString& candidate : candidates) {
    const QString url = candidate.trimmed().section(QLatin1Char(' '), 0, 0);
    if (!urlAllowed(url, UrlKind::Image, allow)) return false;
  }
  return true;
}

// Keeps the declarations of a style attribute that load nothing and stay inside their box.
QString filteredStyle(const QString& css) {
  // Comments out, each to its "*/" (an open one to the end), in one pass: each taken out in
  // place moved the rest of the text, and the search began again from the start. A '/' left
  // before a comment and a '*' after it open another, as they did then.
  QString text;
  text.reserve(css.size());
  for (qsizetype i = 0; i < css.size();) {
    qsizetype inside = 0;  // where the comment's text begins
    if (!text.isEmpty() && text.back() == QLatin1Char('/') && css.at(i) == QLatin1Char('*')) {
      text.chop(1);
      inside = i + 1;
    } else {
      const qsizetype start = css.indexOf(QLatin1String("/*"), i);
      if (start < 0) {
        text += QStringView(css).mid(i);
        break;
      }
      text += QStringView(css).mid(i, start - i);
      inside = start + 2;
    }
    const qsizetype end = css.indexOf(QLatin1String("*/"), inside);
    if (end < 0) break;
    i = end + 2;
  }
  // Escapes can spell anything, url( included.
  if (text.contains(QLatin1Char('\\'))) return {};
  static const QStringList banned = {
      QStringLiteral("url("),       QStringLiteral("expression("), QStringLiteral("image("),
      QStringLiteral("image-set("), QStringLiteral("element("),    QStringLiteral("@import"),
      QStringLiteral("javascript:"), QStringLiteral("-moz-binding"), QStringLiteral("behavior")};
  static const QSet<QString> bannedProperties = {QStringLiteral("position"),
                                                 QStringLiteral("behavior"),
                                                 QStringLiteral("-moz-binding")};
  QStringList kept;
  for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const qsizetype colon = part.indexOf(QLatin1Char(':'));
    if (colon <= 0) continue;
    const QString property = part.left(colon).trimmed().toLower();
    const QString value = part.mid(colon + 1).trimmed();
    if (property.isEmpty() || value.isEmpty() || bannedProperties.contains(property)) continue;
    bool name = true;
    for (QChar c : property)
      name = name && ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('-'));
    if (!name) continue;
    if (value.count(QLatin1Char('"')) % 2 != 0 || value.count(QLatin1Char('\'')) % 2 != 0)
      continue;
    QString squashed = value.toLower();
    squashed.remove(QLatin1Char(' '));
    squashed.remove(QLatin1Char('\t'));
    squashed.remove(QLatin1Char('\n'));
    squashed.remove(QLatin1Char('\r'));
    squashed.remove(QLatin1Char('\f'));
    bool safe = true;
    for (const QString& word : banned) safe = safe && !squashed.contains(word);
    if (safe) kept.append(property + QLatin1String(": ") + value);
  }
  return kept.join(QLatin1String("; "));
}

void appendEscaped(QString& out, QStringView text, bool attribute) {
  out.reserve(out.size() + text.size());
  for (QChar c : text) {
    switch (c.unicode()) {
      case u'&': out.append(QLatin1String("&amp;")); break;
      case u'<': out.append(QLatin1String("&lt;")); break;
      case u'>': out.append(QLatin1String("&gt;")); break;
      case u'"':
        if (attribute) out.append(QLatin1String("&quot;"));
        else out.append(c);
        break;
      case 0xa0: out.append(QLatin1String("&nbsp;")); break;
      default: out.append(c);
    }
  }
}

bool isVoid(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG: case GUMBO_TAG_WBR: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_KEYGEN: case GUMBO_TAG_SPACER:
      return true;
    default:
      return false;
  }
}

// Builds the start tag of a kept element; empty when the element is not kept.
QString startTag(const GumboElement& element, const QString& name, const HtmlAllowList& allow) {
  QString tag = QLatin1Char('<') + name;
  const QSet<QString> forElement = allow.attributes.value(name);
  const QSet<QString> forAll = allow.attributes.value(QStringLiteral("*"));
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    const QString attrName = QString::fromUtf8(attribute->name).toLower();
    if (neverKept(attrName)) continue;
    if (!forElement.contains(attrName) && !forAll.contains(attrName)) continue;
    QString value = QString::fromUtf8(attribute->value);
    if (attrName == QLatin1String("style")) {
      value = filteredStyle(value);
      if (value.isEmpty()) continue;
    } else if (attrName == QLatin1String("srcset")) {
      if (!srcsetAllowed(value, allow)) continue;
    } else if (const UrlKind kind = urlKindOf(attrName); kind != UrlKind::None) {
      if (!urlAllowed(value, kind, allow)) continue;
      value = cleanedUrl(value);
    }
    tag += QLatin1Char(' ') + attrName + QLatin1String("=\"");
    appendEscaped(tag, value, true);
    tag += QLatin1Char('"');
  }
  tag += QLatin1Char('>');
  return tag;
}

// The parser's work grows with the square of the nesting depth, so hostile input with tens of
// thousands of unclosed elements would stall it. Start tags beyond this depth, and the end
// tags that match them, are taken out before parsing (browsers cap their trees likewise).
constexpr int kMaxNesting = 512;

bool isNameChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_');
}

// Index just past the '>' closing a tag whose attributes start at `from`; -1 if none. As the
// tokenizer does, a quote opens a value only right after "=", so a stray one hides no markup.
qsizetype tagEnd(const QString& s, qsizetype from) {
  for (qsizetype i = from; i < s.size(); ++i) {
    const QChar c = s.at(i);
    if (c == QLatin1Char('>')) return i + 1;
    if (c != QLatin1Char('=')) continue;
    qsizetype v = i + 1;
    while (v < s.size() && (s.at(v) == QLatin1Char(' ') || s.at(v) == QLatin1Char('\t') ||
                            s.at(v) == QLatin1Char('\n') || s.at(v) == QLatin1Char('\r') || s.at(v) == QLatin1Char('\f')))
      ++v;
    if (v < s.size() && (s.at(v) == QLatin1Char('"') || s.at(v) == QLatin1Char('\''))) {
      const qsizetype close = s.indexOf(s.at(v), v + 1);
      if (close < 0) return -1;
      i = close;
    } else {
      i = v - 1;
    }
  }
  return -1;
}

// The parser compares each attribute of a tag with every one before it, so a tag of hundreds of
// thousands of them would stall it: a tag keeps its first ones only, more than any real tag has.
constexpr int kMaxAttributes = 256;

bool isTagSpace(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
         c == QLatin1Char('\f');
}

struct TagAttributes {
  qsizetype cut = -1;  // where the first attribute past the bound begins; -1 when none is
  qsizetype end = -1;  // just past the '>' that ends the tag; -1 when the text ends first
};

// The attributes of a tag from `from` (just past its name), read as the tokenizer reads them: a
// name may begin with '=', a quote opens a value only after '='.
TagAttributes tagAttributes(const QString& s, qsizetype from) {
  TagAttributes a;
  int count = 0;
  const qsizetype n = s.size();
  const auto nameChar = [&](qsizetype i) {
    const QChar c = s.at(i);
    return !isTagSpace(c) && c != QLatin1Char('/') && c != QLatin1Char('>') && c != QLatin1Char('=');
  };
  for (qsizetype i = from; i < n;) {
    const QChar c = s.at(i);
    if (isTagSpace(c) || c == QLatin1Char('/')) {
      ++i;
      continue;
    }
    if (c == QLatin1Char('>')) {
      a.end = i + 1;
      return a;
    }
    if (++count > kMaxAttributes && a.cut < 0) a.cut = i;
    for (++i; i < n && nameChar(i);) ++i;
    while (i < n && isTagSpace(s.at(i))) ++i;
    if (i >= n || s.at(i) != QLatin1Char('=')) continue;
    ++i;
    while (i < n && isTagSpace(s.at(i))) ++i;
    if (i < n && (s.at(i) == QLatin1Char('"') || s.at(i) == QLatin1Char('\''))) {
      const qsizetype close = s.indexOf(s.at(i), i + 1);
      if (close < 0) return a;
      i = close + 1;
    } else {
      while (i < n && !isTagSpace(s.at(i)) && s.at(i) != QLatin1Char('>')) ++i;
    }
  }
  return a;
}

QString boundedNesting(const QString& s) {
  QString out;
  out.reserve(s.size());
  parser_nesting::Estimate nesting;
  int dropped = 0;
  qsizetype i = 0;
  while (i < s.size()) {
    const qsizetype lt = s.indexOf(QLatin1Char('<'), i);
    if (lt < 0 || lt + 1 >= s.size()) break;
    out += QStringView(s).mid(i, lt - i);
    i = lt;
    if (QStringView(s).mid(lt).startsWith(QLatin1String("<!--"))) {
      const qsizetype end = s.indexOf(QLatin1String("-->"), lt + 4);
      const qsizetype stop = end < 0 ? s.size() : end + 3;
      out += QStringView(s).mid(lt, stop - lt);
      i = stop;
      continue;
    }
    const bool closing = s.at(lt + 1) == QLatin1Char('/');
    const qsizetype nameStart = lt + (closing ? 2 : 1);
    qsizetype nameEnd = nameStart;
    while (nameEnd < s.size() && isNameChar(s.at(nameEnd))) ++nameEnd;
    if (nameEnd == nameStart || !s.at(nameStart).isLetter()) {
      out += QLatin1Char('<');
      i = lt + 1;
      continue;
    }
    qsizetype end = tagEnd(s, nameEnd);
    // A tag past the attributes' bound is cut there; one the text ends in goes, as the parser
    // drops it.
    QString bounded;
    if (const TagAttributes attributes = tagAttributes(s, nameEnd); attributes.cut >= 0) {
      if (attributes.end < 0) {
        i = s.size();
        break;
      }
      bounded = s.mid(lt, attributes.cut - lt) + QLatin1Char('>');
      end = attributes.end;
    }
    if (end < 0) break;
    const QStringView tag = bounded.isNull() ? QStringView(s).mid(lt, end - lt) : QStringView(bounded);
    const QString name = s.mid(nameStart, nameEnd - nameStart).toLower();
    const std::string key = name.toStdString();
    const bool selfClosing = s.at(end - 2) == QLatin1Char('/');
    i = end;
    if (closing) {
      if (parser_nesting::isFlat(key)) {
        out += tag;
      } else if (dropped > 0) {
        --dropped;
      } else {
        nesting.close(key);
        out += tag;
      }
      continue;
    }
    if (parser_nesting::isFlat(key) || (selfClosing && nesting.selfClosingHonoured())) {
      out += tag;
      continue;
    }
    if (int(nesting.depth()) >= kMaxNesting) {
      ++dropped;
      continue;
    }
    nesting.open(key);
    out += tag;
    if (parser_nesting::isRawText(key)) {
      // Markup-like text inside is not markup; copy it through untouched.
      const qsizetype close = s.indexOf(QLatin1String("</") + name, end, Qt::CaseInsensitive);
      const qsizetype stop = close < 0 ? s.size() : close;
      out += QStringView(s).mid(end, stop - end);
      i = stop;
    }
  }
  out += QStringView(s).mid(i);
  return out;
}

struct Frame {
  const GumboNode* node;
  unsigned next = 0;
  QString closeTag;  // empty when the element was unwrapped
};

const GumboVector* childrenOf(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (node->type == GUMBO_NODE_ELEMENT) return &node->v.element.children;
  return nullptr;
}

}  // namespace

QString sanitizeHtml(const QString& html, const HtmlAllowList& allow) {
  QString input = html;
  if (allow.maxLength > 0 && input.size() > allow.maxLength) {
    qsizetype cut = allow.maxLength;
    if (input.at(cut - 1).isHighSurrogate()) --cut;
    input.truncate(cut);
  }
  const QByteArray utf8 = boundedNesting(input).toUtf8();
  // No error list: each entry copies the open-element stack, which costs memory on deep input.
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
  if (!output) return {};

  // Only the body's content is kept; the head carries nothing we show.
  const GumboNode* body = nullptr;
  const GumboVector& rootChildren = output->root->v.element.children;
  for (unsigned i = 0; i < rootChildren.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(rootChildren.data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) body = child;
  }

  QString out;
  // An explicit stack: hostile input can nest far deeper than a thread's stack allows.
  std::vector<Frame> stack;
  if (body) stack.push_back({body, 0, {}});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboVector* children = childrenOf(frame.node);
    if (!children || frame.next >= children->length) {
      out += frame.closeTag;
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children->data[frame.next++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        appendEscaped(out, QString::fromUtf8(child->v.text.text), false);
        break;
      case GUMBO_NODE_ELEMENT: {
        const GumboElement& element = child->v.element;
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML) break;
        const bool known = element.tag != GUMBO_TAG_UNKNOWN;
        const QString name =
            known ? QString::fromUtf8(gumbo_normalized_tagname(element.tag)) : QString();
        if (known && (alwaysDropped().contains(name) || allow.droppedElements.contains(name)))
          break;
        Frame next{child, 0, {}};
        if (known && allow.elements.contains(name)) {
          out += startTag(element, name, allow);
          if (isVoid(element.tag)) break;
          next.closeTag = QLatin1String("</") + name + QLatin1Char('>');
          // The parser eats one line break right after <pre>; writing it back keeps the text.
          if ((element.tag == GUMBO_TAG_PRE || element.tag == GUMBO_TAG_LISTING) &&
              element.children.length > 0) {
            const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
            if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                first->v.text.text[0] == '\n')
              out += QLatin1Char('\n');
          }
        }
        stack.push_back(std::move(next));
        break;
      }
      case GUMBO_NODE_DOCUMENT:
      case GUMBO_NODE_COMMENT:
      case GUMBO_NODE_TEMPLATE:
        break;
    }
  }
  gumbo_destroy_output(&options, output);
  return out;
}

HtmlAllowList HtmlAllowList::quotedMail(bool allowRemoteImages) {
  HtmlAllowList allow;
  allow.elements = {
      QStringLiteral("a"),      QStringLiteral("abbr"),   QStringLiteral("address"),
      QStringLiteral("b"),      QStringLiteral("bdi"),    QStringLiteral("bdo"),
      QStringLiteral("big"),    QStringLiteral("blockquote"), QStringLiteral("br"),
      QStringLiteral("caption"), QStringLiteral("center"), QStringLiteral("cite"),
      QStringLiteral("code"),   QStringLiteral("col"),    QStringLiteral("colgroup"),
      QStringLiteral("dd"),     QStringLiteral("del"),    QStringLiteral("dfn"),
      QStringLiteral("div"),    QStringLiteral("dl"),     QStringLiteral("dt"),
      QStringLiteral("em"),     QStringLiteral("font"),   QStringLiteral("h1"),
      QStringLiteral("h2"),     QStringLiteral("h3"),     QStringLiteral("h4"),
      QStringLiteral("h5"),     QStringLiteral("h6"),     QStringLiteral("hr"),
      QStringLiteral("i"),      QStringLiteral("img"),    QStringLiteral("ins"),
      QStringLiteral("kbd"),    QStringLiteral("li"),     QStringLiteral("mark"),
      QStringLiteral("ol"),     QStringLiteral("p"),      QStringLiteral("pre"),
      QStringLiteral("q"),      QStringLiteral("s"),      QStringLiteral("samp"),
      QStringLiteral("small"),  QStringLiteral("span"),   QStringLiteral("strike"),
      QStringLiteral("strong"), QStringLiteral("sub"),    QStringLiteral("sup"),
      QStringLiteral("table"),  QStringLiteral("tbody"),  QStringLiteral("td"),
      QStringLiteral("tfoot"),  QStringLiteral("th"),     QStringLiteral("thead"),
      QStringLiteral("tr"),     QStringLiteral("tt"),     QStringLiteral("u"),
      QStringLiteral("ul"),     QStringLiteral("var"),    QStringLiteral("wbr")};
  allow.attributes = {
      {QStringLiteral("*"), {QStringLiteral("style"), QStringLiteral("dir"),
                             QStringLiteral("lang"), QStringLiteral("title"),
                             QStringLiteral("align")}},
      {QStringLiteral("a"), {QStringLiteral("href")}},
      {QStringLiteral("blockquote"), {QStringLiteral("type"), QStringLiteral("cite")}},
      {QStringLiteral("q"), {QStringLiteral("cite")}},
      {QStringLiteral("img"), {QStringLiteral("src"), QStringLiteral("alt"),
                               QStringLiteral("width"), QStringLiteral("height"),
                               QStringLiteral("border"), QStringLiteral("hspace"),
                               QStringLiteral("vspace")}},
      {QStringLiteral("table"), {QStringLiteral("border"), QStringLiteral("cellpadding"),
                                 QStringLiteral("cellspacing"), QStringLiteral("width"),
                                 QStringLiteral("height"), QStringLiteral("bgcolor"),
                                 QStringLiteral("background")}},
      {QStringLiteral("tr"), {QStringLiteral("valign"), QStringLiteral("bgcolor")}},
      {QStringLiteral("td"), {QStringLiteral("colspan"), QStringLiteral("rowspan"),
                              QStringLiteral("width"), QStringLiteral("height"),
                              QStringLiteral("valign"), QStringLiteral("bgcolor"),
                              QStringLiteral("background"), QStringLiteral("nowrap")}},
      {QStringLiteral("th"), {QStringLiteral("colspan"), QStringLiteral("rowspan"),
                              QStringLiteral("width"), QStringLiteral("height"),
                              QStringLiteral("valign"), QStringLiteral("bgcolor"),
                              QStringLiteral("background"), QStringLiteral("nowrap")}},
      {QStringLiteral("col"), {QStringLiteral("span"), QStringLiteral("width")}},
      {QStringLiteral("colgroup"), {QStringLiteral("span"), QStringLiteral("width")}},
      {QStringLiteral("font"), {QStringLiteral("color"), QStringLiteral("face"),
                                QStringLiteral("size")}},
      {QStringLiteral("ol"), {QStringLiteral("start"), QStringLiteral("type")}},
      {QStringLiteral("ul"), {QStringLiteral("type")}},
      {QStringLiteral("li"), {QStringLiteral("value")}},
      {QStringLiteral("hr"), {QStringLiteral("size"), QStringLiteral("width"),
                              QStringLiteral("noshade")}}};
  allow.linkSchemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")};
  allow.imageSchemes = {QStringLiteral("cid")};
  if (allowRemoteImages) allow.imageSchemes += {QStringLiteral("http"), QStringLiteral("https")};
  return allow;
}

HtmlAllowList HtmlAllowList::eventDescription() {
  HtmlAllowList allow;
  allow.elements = {
      QStringLiteral("a"),  QStringLiteral("b"),  QStringLiteral("blockquote"),
      QStringLiteral("br"), QStringLiteral("code"), QStringLiteral("div"),
      QStringLiteral("em"), QStringLiteral("h1"), QStringLiteral("h2"),
      QStringLiteral("h3"), QStringLiteral("h4"), QStringLiteral("h5"),
      QStringLiteral("h6"), QStringLiteral("hr"), QStringLiteral("i"),
      QStringLiteral("li"), QStringLiteral("ol"), QStringLiteral("p"),
      QStringLiteral("pre"), QStringLiteral("s"), QStringLiteral("span"),
      QStringLiteral("strong"), QStringLiteral("sub"), QStringLiteral("sup"),
      QStringLiteral("table"), QStringLiteral("tbody"), QStringLiteral("td"),
      QStringLiteral("th"), QStringLiteral("thead"), QStringLiteral("tr"),
      QStringLiteral("u"),  QStringLiteral("ul")};
  allow.droppedElements = {QStringLiteral("img"), QStringLiteral("picture")};
  allow.attributes = {{QStringLiteral("*"), {QStringLiteral("dir")}},
                      {QStringLiteral("a"), {QStringLiteral("href"), QStringLiteral("title")}},
                      {QStringLiteral("td"), {QStringLiteral("colspan"), QStringLiteral("rowspan")}},
                      {QStringLiteral("th"), {QStringLiteral("colspan"), QStringLiteral("rowspan")}}};
  allow.linkSchemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                       QStringLiteral("tel")};
  return allow;
}

}  // namespace tovrin_app
