/*
 * Turns message, link, invitation and calendar data into the texts, colours, HTML and keys that
 * the reader shows or compares, without touching a window. The functions are free and share no
 * state of their own; what they read besides their arguments is the default QLocale and, for event
 * times, the local time zone. Small helpers in unnamed namespaces give one common form for
 * addresses, URLs and link prefixes, so that functions which compare or render them agree. Text
 * that ends up in HTML is escaped piece by piece before tags are put around it.
 */
#include "tovrin_app_ui_reader/reader_logic.hpp"

#include <QCryptographicHash>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>

#include "tovrin_app_calendar/calendar_mail.hpp"
#include "tovrin_app_security/remote_content_policy.hpp"
#include "tovrin_app_security/trust_texts.hpp"

namespace tovrin_app::reader {

// Indexes the table of raw names by the enumerator's numeric value, so the table's order has to
// match the enum's. Only the first letter changes: "red" becomes "Red".
QString categoryMenuLabel(MessageColorCategory category) {
  const std::string_view name = RawValues<MessageColorCategory>::names[static_cast<std::size_t>(category)];
  QString raw = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  // An empty name has no first character to write to.
  if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
  return raw;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a category is added. A value outside the enum falls through to an invalid QColor.
QColor categorySwatch(MessageColorCategory category) {
  switch (category) {
    case MessageColorCategory::red: return QColor(0xff, 0x3b, 0x30);
    case MessageColorCategory::orange: return QColor(0xff, 0x95, 0x00);
    case MessageColorCategory::yellow: return QColor(0xff, 0xcc, 0x00);
    case MessageColorCategory::green: return QColor(0x34, 0xc7, 0x59);
    case MessageColorCategory::blue: return QColor(0x00, 0x7a, 0xff);
    case MessageColorCategory::purple: return QColor(0xaf, 0x52, 0xde);
    case MessageColorCategory::gray: return QColor(0x8e, 0x8e, 0x93);
  }
  return {};
}

// A missing name and an empty one both give the bare address. The name is not trimmed, so one made
// of blanks still counts as a name and brings the angle brackets with it.
QString renderAddress(const MailAddress& address) {
  const QString email = QString::fromStdString(address.email);
  if (address.name && !address.name->empty())
    return QString::fromStdString(*address.name) + QStringLiteral(" <") + email + QStringLiteral(">");
  return email;
}

namespace {
QStringList rendered(const std::vector<MailAddress>& list) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(list.size()));
  for (const auto& a : list) out << renderAddress(a);
  return out;
}
}  // namespace

// Converts the instant to the given zone first and takes both date and time from that, so the same
// message can show different days in different zones. The sender's time is preferred; the time of
// receipt stands in only when there is none.
QString headerDateText(const Message& message, const QTimeZone& zone) {
  const Instant at = message.sentAt.value_or(message.receivedAt);
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count(), zone);
  // A default-constructed QLocale follows QLocale::setDefault, so the text changes with the
  // application's locale.
  const QLocale locale;
  // Some locales (C among them) write seconds even in their short form.
  QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
  // Removes the seconds together with the separator before them and leaves the rest of the pattern
  // alone: "HH:mm:ss" becomes "HH:mm", and an AM/PM mark after the seconds stays.
  timeFormat.remove(QRegularExpression(QStringLiteral("[:.]s+")));
  return locale.toString(local.date(), QLocale::LongFormat) + QStringLiteral(", ") + locale.toString(local.time(), timeFormat);
}

namespace {
QString comparableUrl(const QUrl& url) {
  return url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash).toString(QUrl::FullyEncoded);
}
}  // namespace

// Compares whole addresses after comparableUrl, not just hosts, so another path on a flagged host
// does not match. Empty and invalid URLs are dropped on both sides; otherwise an empty entry would
// equal an empty click.
bool isFlaggedLink(const QUrl& clicked, const QStringList& flaggedHrefs) {
  if (!clicked.isValid() || clicked.isEmpty()) return false;
  const QString wanted = comparableUrl(clicked);
  for (const QString& href : flaggedHrefs) {
    const QUrl flagged(href.trimmed());
    if (flagged.isValid() && !flagged.isEmpty() && comparableUrl(flagged) == wanted) return true;
  }
  return false;
}

QString linkAddressHtml(const QUrl& url) {
  // Addresses such as "tel:" have no host to stress, so the whole URL is shown escaped.
  if (url.host().isEmpty()) return url.toString(QUrl::FullyEncoded).toHtmlEscaped();
  QString before = url.scheme() + QStringLiteral("://");
  if (!url.userInfo().isEmpty()) before += url.userInfo(QUrl::FullyEncoded) + QLatin1Char('@');
  QString after;
  // QUrl reports -1 when the address names no port.
  if (url.port() != -1) after += QLatin1Char(':') + QString::number(url.port());
  after += url.path(QUrl::PrettyDecoded);
  if (url.hasQuery()) after += QLatin1Char('?') + url.query(QUrl::PrettyDecoded);
  if (url.hasFragment()) after += QLatin1Char('#') + url.fragment(QUrl::PrettyDecoded);
  return before.toHtmlEscaped() + QStringLiteral("<b>") + url.host(QUrl::FullyEncoded).toHtmlEscaped() +
         QStringLiteral("</b>") + after.toHtmlEscaped();
}

// From and To are present for any message, To even with an empty address list; Cc, Bcc and
// Reply-To appear only when filled. The identity joins the message's storage key with a suffix per
// row, so it does not depend on which optional rows are present.
std::vector<AddressRow> headerAddressRows(const Message& message) {
  const QString key = QString::fromStdString(message.id.storageKey());
  std::vector<AddressRow> rows;
  rows.push_back({key + QStringLiteral("-from"), QStringLiteral("From"), {renderAddress(message.from)}});
  rows.push_back({key + QStringLiteral("-to"), QStringLiteral("To"), rendered(message.to)});
  if (!message.cc.empty()) rows.push_back({key + QStringLiteral("-cc"), QStringLiteral("Cc"), rendered(message.cc)});
  if (!message.bcc.empty())
    rows.push_back({key + QStringLiteral("-bcc"), QStringLiteral("Bcc"), rendered(message.bcc)});
  if (!message.replyTo.empty())
    rows.push_back({key + QStringLiteral("-replyto"), QStringLiteral("Reply-To"), rendered(message.replyTo)});
  return rows;
}

namespace {
// QString::mid clips at the end of the text, so a prefix longer than what is left compares unequal
// instead of reading past the end.
bool startsWithAt(const QString& text, qsizetype at, QLatin1String prefix) {
  return text.mid(at, prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}
bool endsLink(QChar c) {
  return c.isSpace() || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('"') ||
         c == QLatin1Char('\'') || c == QChar(0x201C) || c == QChar(0x201D);
}
}  // namespace

QString linkifiedHtml(const QString& raw, const QString& linkColour) {
  // Mail ends its lines with CR LF; the rich-text view breaks at each of the two.
  QString text = raw;
  // CR LF has to be replaced before a lone CR; the other way round each mail line ending would
  // turn into two breaks.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QString trimmed = text.trimmed();
  QString out = QStringLiteral("<div style=\"white-space: pre-wrap\">");
  // Text made only of blanks is returned untrimmed, so its line breaks survive.
  if (trimmed.isEmpty()) return out + text.toHtmlEscaped() + QStringLiteral("</div>");
  qsizetype i = 0;
  // Start of the text not yet written to out. It moves only when a link is written, so everything
  // skipped in between is copied in one piece.
  qsizetype plainFrom = 0;
  // One pass, no backtracking: a link starts at a known prefix after a non-letter and runs to
  // the next blank or quote; trailing punctuation stays text.
  while (i < trimmed.size()) {
    const bool boundary = i == 0 || !trimmed[i - 1].isLetterOrNumber();
    qsizetype prefix = 0;
    if (boundary) {
      if (startsWithAt(trimmed, i, QLatin1String("https://"))) prefix = 8;
      else if (startsWithAt(trimmed, i, QLatin1String("http://"))) prefix = 7;
      else if (startsWithAt(trimmed, i, QLatin1String("mailto:"))) prefix = 7;
      else if (startsWithAt(trimmed, i, QLatin1String("www."))) prefix = 4;
    }
    if (prefix == 0) {
      ++i;
      continue;
    }
    qsizetype end = i + prefix;
    while (end < trimmed.size() && !endsLink(trimmed[end])) ++end;
    while (end > i + prefix && QStringLiteral(".,;:!?)]}").contains(trimmed[end - 1])) --end;
    if (end == i + prefix) {
      i = end;
      continue;
    }
    const QString link = trimmed.mid(i, end - i);
    const QString href = startsWithAt(link, 0, QLatin1String("www.")) ? QStringLiteral("http://") + link : link;
    out += trimmed.mid(plainFrom, i - plainFrom).toHtmlEscaped();
    out += QStringLiteral("<a href=\"") + href.toHtmlEscaped() + QStringLiteral("\" style=\"color: ") + linkColour +
           QStringLiteral("; text-decoration: underline\">") +
           link.toHtmlEscaped() + QStringLiteral("</a>");
    // Both positions move to the end of the link, so punctuation cut from it becomes the start of
    // the next plain piece.
    i = plainFrom = end;
  }
  out += trimmed.mid(plainFrom).toHtmlEscaped();
  return out + QStringLiteral("</div>");
}

// The first test holds every reason for silence and has to come first, since domain trust matters
// only when something was really blocked. A trusted domain with an untrusted sender gives the
// domain warning; if the sender is trusted as well, the general notice is used.
RemoteNotice remoteNotice(const RemoteNoticeInputs& in) {
  if (!in.htmlPresent || in.permissive || in.allowedOnce || !in.blocked) return RemoteNotice::none;
  if (in.senderDomainTrusted && !in.senderTrusted) return RemoteNotice::domainTrustWarning;
  return RemoteNotice::remoteContent;
}

QString remoteContentExplanation(bool strict) {
  return strict ? QStringLiteral("Strict mode blocks remote images, styles, web fonts, iframes, and other external "
                                 "http(s) resources until you allow them for this message.")
                : QStringLiteral("Balanced mode only loads remote resources from the sender\u2019s registrable domain "
                                 "or your trusted domains list.");
}

QString domainTrustExplanation(bool strict) {
  return strict ? QStringLiteral("This sender\u2019s domain is on your domain-trust list, but Strict mode still blocks "
                                 "images and styles from hosts that are not on that list. Trust this individual sender "
                                 "to load everything for this From address, or load once for this message.")
                : QStringLiteral("This sender\u2019s domain is on your domain-trust list. Balanced mode still blocks "
                                 "third-party hosts (for example CDNs) until you allow them. Trust this sender to always "
                                 "load full remote HTML for this address, or load once for this message.");
}

// Takes the last piece after splitting at "@", from the canonical form of the address. Without an
// "@" the whole text comes back, and an empty result of the split gives an empty string.
QString senderDomainToRemember(const QString& senderEmail) {
  const QStringList pieces = canonicalTrustEmail(senderEmail).split(QLatin1Char('@'), Qt::SkipEmptyParts);
  return pieces.isEmpty() ? QString() : pieces.last();
}

// Built from lengths only, so it costs little even for large bodies. A missing field and an empty
// one both count as 0, and a body replaced by another of equal length keeps the key;
// presentationKey is the one that follows content.
std::string linkedEventSyncKey(const Message& message) {
  return message.id.storageKey() + "|snippet=" + std::to_string(message.snippet ? message.snippet->size() : 0) +
         "|html=" + std::to_string(message.bodyHtml ? message.bodyHtml->str().size() : 0) +
         "|plain=" + std::to_string(message.bodyPlain ? message.bodyPlain->size() : 0) +
         "|rfc=" + std::to_string(message.rawRFC822 ? message.rawRFC822->size() : 0);
}

// Hashes the fields in a fixed order and returns 64 hex digits. Changing the order, or adding a
// field, changes the key of every message.
std::string presentationKey(const Message& message) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Each field with its length, so no two different messages give the same stream.
  const auto add = [&hash](std::string_view field, bool present = true) {
    // The sign keeps a missing field apart from an empty one: "-0:" against "+0:".
    const std::string head = (present ? "+" : "-") + std::to_string(field.size()) + ":";
    hash.addData(QByteArrayView(head.data(), static_cast<qsizetype>(head.size())));
    hash.addData(QByteArrayView(field.data(), static_cast<qsizetype>(field.size())));
  };
  add(message.id.storageKey());
  add(message.from.email);
  add(message.bodyHtml ? message.bodyHtml->str() : std::string_view(), message.bodyHtml.has_value());
  add(message.bodyPlain ? std::string_view(*message.bodyPlain) : std::string_view(), message.bodyPlain.has_value());
  // Views the raw bytes as characters without copying them; the hash works on bytes either way.
  add(message.rawRFC822 ? std::string_view(reinterpret_cast<const char*>(message.rawRFC822->data()),
                                           message.rawRFC822->size())
                        : std::string_view(),
      message.rawRFC822.has_value());
  add(message.snippet ? std::string_view(*message.snippet) : std::string_view(), message.snippet.has_value());
  // Attachments come last and add exactly four fields each, so their number needs no entry of its
  // own. Their order counts.
  for (const auto& a : message.attachments) {
    add(a.filename);
    add(a.mimeType);
    // A missing part index is written as "-", so size 3 gives "3/-" without an index and "3/0" for
    // part 0.
    add(std::to_string(a.sizeBytes) + "/" + (a.partIndex ? std::to_string(*a.partIndex) : std::string("-")));
    add(a.dataBase64 ? std::string_view(*a.dataBase64) : std::string_view(), a.dataBase64.has_value());
  }
  return hash.result().toHex().toStdString();
}

// Takes the list by value so that sorting leaves the caller's copy alone. Sorting makes the line
// independent of the order in which the signals were found.
QString phishingSignalsLine(std::vector<std::string> signalIds) {
  std::sort(signalIds.begin(), signalIds.end());
  return TrustTranscript::warningSignsLine(signalIds);
}

// A different time proposed in the message outranks the answer already given, because that answer
// was for the old time. Responses without a case of their own share the neutral text.
BannerTexts syncedLinkedEventAppearance(ViewerResponse viewer, bool messageProposesDifferentTime) {
  const QString changeDetail = QStringLiteral(
      "Replies update your attendee status where your calendar provider supports it; others may be notified.");
  if (messageProposesDifferentTime)
    return {QStringLiteral("New time in this thread \u2014 respond again"),
            QStringLiteral("The invitation in this message moves the meeting versus your calendar. Accept, "
                           "tentative, or decline for the proposed slot.")};
  switch (viewer) {
    case ViewerResponse::accepted:
      return {QStringLiteral("You accepted this meeting \u2014 change your response?"), changeDetail};
    case ViewerResponse::tentative:
      return {QStringLiteral("You\u2019re tentative \u2014 change your response?"), changeDetail};
    case ViewerResponse::declined:
      return {QStringLiteral("You declined \u2014 change your response?"), changeDetail};
    default:
      return {QStringLiteral("Respond to this meeting"),
              QStringLiteral("Uses the event already on your calendar. Choose accept, tentative, or decline.")};
  }
}

// Both times are shown in the local zone. An all-day event gets an arrow and a second date only if
// it ends after it starts. A timed event shows the date of its start alone, so 22:00 to 01:00
// carries no sign of the next day.
QString formatEventTimeRange(const QDateTime& start, const QDateTime& end, bool allDay) {
  const QLocale locale;
  const QDateTime s = start.toLocalTime();
  const QDateTime e = end.toLocalTime();
  if (allDay) {
    QString text = MailCalendarExtractor::mediumDate(s.date(), locale);
    if (end > start) text += QStringLiteral(" \u2192 ") + MailCalendarExtractor::mediumDate(e.date(), locale);
    return text;
  }
  return MailCalendarExtractor::mediumDate(s.date(), locale) + QLatin1Char(' ') + locale.toString(s.time(), QLocale::ShortFormat) +
         QStringLiteral(" \u2013 ") + locale.toString(e.time(), QLocale::ShortFormat);
}

// ---- availability peek

namespace {

// Form for comparing addresses, not for showing them.
std::string normalAddress(std::string_view address) {
  return QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())).trimmed().toLower().toStdString();
}

}  // namespace

// A blank organizer address is turned away before the comparison, since a blank viewer key would
// otherwise normalise to the same empty string and match.
bool viewerIsLikelyOrganizer(const CalendarEvent& event, const std::vector<std::string>& viewerKeys) {
  if (!event.organizer) return false;
  const std::string organizer = normalAddress(event.organizer->email);
  if (organizer.empty()) return false;
  return std::any_of(viewerKeys.begin(), viewerKeys.end(),
                     [&](const std::string& key) { return normalAddress(key) == organizer; });
}

// Only a likely organizer gets the other attendees' addresses; any other viewer gets just their
// own. The viewer's keys are sorted in a copy, so the result does not depend on the order they
// came in.
std::vector<std::string> peekAttendeeEmails(const CalendarEvent& event, const std::vector<std::string>& viewerKeys) {
  std::vector<std::string> sortedKeys = viewerKeys;
  std::sort(sortedKeys.begin(), sortedKeys.end());
  std::vector<std::string> out;
  std::vector<std::string> seen;
  const auto add = [&](const std::string& address) {
    const std::string trimmed = QString::fromStdString(address).trimmed().toStdString();
    if (trimmed.empty() || trimmed.find('@') == std::string::npos) return;
    const std::string lower = QString::fromStdString(trimmed).toLower().toStdString();
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) return;
    seen.push_back(lower);
    out.push_back(trimmed);
  };
  if (!viewerIsLikelyOrganizer(event, viewerKeys)) {
    for (const auto& key : sortedKeys) {
      const std::string trimmed = QString::fromStdString(key).trimmed().toStdString();
      if (!trimmed.empty() && trimmed.find('@') != std::string::npos) out.push_back(trimmed);
    }
    return out;
  }
  if (event.organizer) add(event.organizer->email);
  for (const auto& key : sortedKeys) add(key);
  for (const auto& attendee : event.attendees) {
    // The limit of ten is tested after each attendee and counts the organizer and the viewer's
    // addresses already in the list.
    add(attendee.email());
    if (out.size() >= 10) return out;
  }
  return out;
}

// The window is the calendar day on which the meeting starts in the given zone, even if the
// meeting runs past midnight. If no start of day can be found, the meeting's own times are used.
std::pair<Instant, Instant> peekDayWindow(Instant meetingStart, Instant meetingEnd, const QTimeZone& zone) {
  const auto toMs = [](Instant at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  };
  const auto fromMs = [](qint64 ms) { return instantFromUnixMillis(ms); };
  const QDateTime start = QDateTime::fromMSecsSinceEpoch(toMs(meetingStart), zone);
  const QDateTime dayStart = start.date().startOfDay(zone);
  if (!dayStart.isValid()) return {meetingStart, meetingEnd};
  // Asks for the start of the next date instead of adding 24 hours, because a day with a clock
  // change lasts 23 or 25 hours.
  const QDateTime next = dayStart.date().addDays(1).startOfDay(zone);
  return {fromMs(dayStart.toMSecsSinceEpoch()), next.isValid() ? fromMs(next.toMSecsSinceEpoch()) : meetingEnd};
}

QString peekCaption(std::size_t addressCount) {
  return addressCount > 1 ? QStringLiteral("Availability around this time") : QStringLiteral("Your availability for this slot");
}

}  // namespace tovrin_app::reader
