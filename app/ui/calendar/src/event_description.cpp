/*
 * Turns an event description, plain text or HTML, into sanitized HTML for display. renderBody()
 * shortens the text, picks one of three conversions by looking for bracketed links and tags, and
 * passes the result through the sanitizer whichever was picked. Finished bodies stay in a static
 * cache; neither it nor the render counter is locked, so calls must not overlap across threads.
 */
#include "tovrin_app_ui_calendar/event_description.hpp"

#include <QCache>
#include <QRegularExpression>

#include "tovrin_app_platform/html_sanitizer.hpp"

namespace tovrin_app::event_description {

namespace {

int gRenders = 0;

QString sanitized(const QString& html) {
  static const HtmlAllowList allow = [] {
    HtmlAllowList a = HtmlAllowList::eventDescription();
    a.linkSchemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"), QStringLiteral("tel")};
    a.imageSchemes.clear();
    // Four times the input cut, because escaping and link tags make the text longer.
    a.maxLength = kMaxDescriptionChars * 4;
    return a;
  }();
  return sanitizeHtml(html, allow);
}

bool hasMarkup(const QString& text) {
  static const QRegularExpression markup(QStringLiteral("<(div|span|p|br|table|html|head|body|a\\s|img)[ >/]"),
                                         QRegularExpression::CaseInsensitiveOption);
  return markup.match(text).hasMatch();
}

bool hasAngleBracketLink(const QString& text) {
  return text.contains(QStringLiteral("<http://")) || text.contains(QStringLiteral("<https://")) ||
         text.contains(QStringLiteral("<mailto:")) || text.contains(QStringLiteral("<tel:"));
}

// A lowercase letter or slash must directly follow the bracket, so text such as 5 < 6 stays plain.
bool looksLikeHtml(const QString& text) {
  static const QRegularExpression tag(QStringLiteral("<[a-z/]"));
  return tag.match(text).hasMatch();
}

}  // namespace

bool isOpenableLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"tel");
}

QString convertAngleBracketLinksToHTML(const QString& text) {
  QString escaped = text;
  // The ampersand goes first; replaced later, it would escape the entities just written. The link
  // pattern therefore looks for escaped brackets.
  escaped.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;")).replace(u'>', QStringLiteral("&gt;"));
  static const QRegularExpression link(
      QStringLiteral("([^\\n&]*)&lt;(https?://[^&]+|mailto:[^&]+|tel:[^&]+)&gt;"));
  QString out;
  qsizetype position = 0;
  auto it = link.globalMatch(escaped);
  while (it.hasNext()) {
    const auto m = it.next();
    out += escaped.mid(position, m.capturedStart() - position);
    const QString label = m.captured(1).trimmed();
    const QString address = m.captured(2);
    if (!label.isEmpty()) out += label + u' ';
    out += QStringLiteral("<a href=\"") + address + QStringLiteral("\">") + address + QStringLiteral("</a>");
    position = m.capturedEnd();
  }
  out += escaped.mid(position);
  out.replace(u'\n', QStringLiteral("<br>"));
  return out;
}

QString linkifyPlainText(const QString& text) {
  static const QRegularExpression links(
      QStringLiteral("(https?://[^\\s<>\"]+|mailto:[^\\s<>\"]+|tel:[+0-9().\\-]+|[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,})"),
      QRegularExpression::CaseInsensitiveOption);
  QString out;
  qsizetype position = 0;
  auto it = links.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    // Escaping is done piece by piece after matching, so the pattern sees raw text and the anchors
    // added here stay markup.
    out += text.mid(position, m.capturedStart() - position).toHtmlEscaped();
    QString shown = m.captured(1);
    // Trailing punctuation belongs to the sentence, not the address.
    QString tail;
    // For "tel:555)." the loop moves the full stop, then the bracket, leaving "tel:555" as the
    // link and ")." after it; prepending keeps their order.
    while (!shown.isEmpty() && QStringLiteral(".,);:!?'").contains(shown.back())) {
      tail.prepend(shown.back());
      shown.chop(1);
    }
    QString target = shown;
    if (!shown.contains(u':')) target = QStringLiteral("mailto:") + shown;
    out += QStringLiteral("<a href=\"") + target.toHtmlEscaped() + QStringLiteral("\">") + shown.toHtmlEscaped() +
           QStringLiteral("</a>") + tail.toHtmlEscaped();
    position = m.capturedEnd();
  }
  out += text.mid(position).toHtmlEscaped();
  out.replace(u'\n', QStringLiteral("<br>"));
  return out;
}

QString renderBody(const QString& description) {
  static QCache<QString, QString> cache(kCacheEntries);
  if (const QString* hit = cache.object(description)) return *hit;
  ++gRenders;
  QString text = description.left(kMaxDescriptionChars);
  const bool cut = description.size() > kMaxDescriptionChars;
  QString html;
  // Tested first because looksLikeHtml() also accepts a bracketed link, which would then be parsed
  // as a tag.
  if (hasAngleBracketLink(text) && !hasMarkup(text))
    html = convertAngleBracketLinksToHTML(text);
  else if (looksLikeHtml(text))
    html = text;  // parsed as it is: entities are never decoded first
  else
    html = linkifyPlainText(text);
  QString result = sanitized(html);
  // Added after sanitizing, so the notice does not count towards the sanitizer's length limit.
  if (cut) result += QStringLiteral("<p><i>(Description shortened.)</i></p>");
  // The cache takes ownership of the copy. The key is the full description, so long texts that
  // differ only past the cut get separate entries.
  cache.insert(description, new QString(result), 1);
  return result;
}

int renderCount() { return gRenders; }

}  // namespace tovrin_app::event_description
