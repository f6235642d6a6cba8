#pragma once
// HTML from outside (received mail, event descriptions) reduced to an allow-list of elements,
// attributes and URL schemes. The input is parsed as a browser would (libgumbo) and the kept
// tree written out again, so what comes out is well-formed whatever came in. Nothing is
// fetched. Thread-safe: no shared state.

#include <QHash>
#include <QSet>
#include <QString>

namespace tovrin_app {

struct HtmlAllowList {
  // Element names (lower case) kept with their allowed attributes. Elements that are neither
  // kept nor dropped are unwrapped: their content stays, the tag goes.
  QSet<QString> elements;
  // Elements removed together with everything inside them. script, style, iframe, frame,
  // frameset, object, embed, applet, form and its controls, meta, base, link, noscript,
  // template, svg, math and head are always removed whatever this holds.
  QSet<QString> droppedElements;
  // Kept attributes per element name; the key "*" applies to every kept element. Event
  // attributes (on...) are never kept. style values keep only declarations that load nothing.
  QHash<QString, QSet<QString>> attributes;
  // URL schemes (lower case) kept in link attributes (href, cite) and in image attributes
  // (src, background, poster). A URL with another scheme, or a relative one other than a
  // "#fragment" link, drops the attribute. "data" is honoured for images only, and only for
  // raster image types.
  QSet<QString> linkSchemes;
  QSet<QString> imageSchemes;
  // Input beyond this many characters is cut before parsing; 0 keeps everything.
  qsizetype maxLength = 0;

  // Quoted received mail: formatting, tables, links and inline (cid:) images; remote images
  // only when the user allowed them for that message.
  static HtmlAllowList quotedMail(bool allowRemoteImages = false);
  // Event descriptions: text formatting and links (http, https, mailto, tel); no images,
  // styles or forms.
  static HtmlAllowList eventDescription();
};

QString sanitizeHtml(const QString& html, const HtmlAllowList& allow);

}  // namespace tovrin_app
