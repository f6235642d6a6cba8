#pragma once
// An event description from the organizer, made safe to show: HTML is parsed and cut down to
// an allow-list (text formatting and links, no images, styles or forms; entities are never
// decoded before parsing, so escaped text stays text), links keep only http, https, mailto and
// tel, nothing is fetched, the input is capped and each rendering is cached. Also the check of
// a meeting's join link against the organizer's domain. GUI thread only (the cache).

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <string>

#include "tovrin_app/message.hpp"

namespace tovrin_app::event_description {

// Longest description rendered; the rest is dropped with a note.
inline constexpr qsizetype kMaxDescriptionChars = 20000;
// Renderings kept.
inline constexpr int kCacheEntries = 64;

// Rich text for a text view: sanitised HTML, always.
QString renderBody(const QString& description);
// "label <https://x>" lines to anchors, over escaped text.
QString convertAngleBracketLinksToHTML(const QString& text);
// Plain text escaped, with web addresses and mail addresses as links, line breaks kept.
QString linkifyPlainText(const QString& text);
// Only these open from a description or an event: http, https, mailto, tel.
bool isOpenableLink(const QUrl& url);
// Renderings done since start (the cache answers the rest).
int renderCount();

}  // namespace tovrin_app::event_description
