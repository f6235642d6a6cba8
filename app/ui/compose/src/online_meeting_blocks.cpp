/*
 * Adds Zoom and Teams join details to a compose session's bodies and location, and takes them out
 * again. Blocks carry no id: strip finds one by the marker its builder starts with and the ending
 * it closes with, so builders and strip must change together. Applying a meeting first strips that
 * service's earlier block, so the body holds the new one in its place.
 */
#include "tovrin_app_ui_compose/online_meeting_blocks.hpp"

namespace tovrin_app::meeting_blocks {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

const QString kZoomTitle = QStringLiteral("Join Zoom Meeting");
const QString kTeamsTitle = QStringLiteral("Join Microsoft Teams Meeting");

QString plainMarker(const QString& title) {
  return QStringLiteral("\n\n") + separatorRule() + QLatin1Char('\n') + title;
}
// Leaves the paragraph open; the HTML builders add the link and close it.
QString htmlMarker(const QString& title) {
  return QStringLiteral("<br><hr><p><strong>") + title + QStringLiteral("</strong>");
}

void locationWithLink(ComposeSession& s, const QString& link) {
  const QString typed = s.meetingLocation.trimmed();
  // With "Room 4" typed, the location becomes the link, " | ", then "Room 4"; strip relies on that
  // exact separator.
  s.meetingLocation = typed.isEmpty() ? link : link + QStringLiteral(" | ") + typed;
}

void strip(ComposeSession& s, const QString& title, const QString& htmlEnd, const std::optional<QString>& joinUrl) {
  const QString marker = plainMarker(title);
  if (const auto start = s.bodyText.indexOf(marker); start >= 0) {
    // The marker contains the rule itself, so the search for the closing rule starts behind it.
    // For "Hi" plus a 112-character block, start is 2 and end 82, and 82 + 32 - 2 removes all 112.
    // Without a closing rule the text stays as it is.
    const auto end = s.bodyText.indexOf(separatorRule(), start + marker.size());
    if (end >= 0) s.bodyText.remove(start, end + separatorRule().size() - start);
  }
  const QString html = htmlMarker(title);
  if (const auto start = s.bodyHtml.indexOf(html); start >= 0) {
    const auto end = s.bodyHtml.indexOf(htmlEnd, start);
    if (end >= 0) s.bodyHtml.remove(start, end + htmlEnd.size() - start);
  }
  // An empty link would make the first removal below delete each " | " the user typed.
  if (joinUrl && !joinUrl->isEmpty()) {
    // The link goes together with its separator first; removing the bare link first would leave a
    // stray "|" before the typed text.
    s.meetingLocation.remove(*joinUrl + QStringLiteral(" | "));
    s.meetingLocation.remove(*joinUrl);
    s.meetingLocation = s.meetingLocation.trimmed();
  }
}

}  // namespace

QString separatorRule() { return QString(32, QChar(0x2500)); }

QString zoomJoinBlock(const QString& joinUrl, std::int64_t meetingId, const std::optional<QString>& passcode) {
  QString out = plainMarker(kZoomTitle) + QLatin1Char('\n') + joinUrl + QLatin1Char('\n') +
                QStringLiteral("Meeting ID: ") + QString::number(meetingId) + QLatin1Char('\n');
  if (passcode && !passcode->isEmpty()) out += QStringLiteral("Passcode: ") + *passcode + QLatin1Char('\n');
  return out + separatorRule();
}

QString zoomJoinBlockHtml(const QString& joinUrl, std::int64_t meetingId, const std::optional<QString>& passcode) {
  // Escaped because the link lands both inside a quoted attribute and in visible text.
  const QString link = joinUrl.toHtmlEscaped();
  QString out = htmlMarker(kZoomTitle) + QStringLiteral("<br><a href=\"") + link + QStringLiteral("\">") + link +
                QStringLiteral("</a></p><p>Meeting ID: ") + QString::number(meetingId) + QStringLiteral("<br>");
  if (passcode && !passcode->isEmpty()) out += QStringLiteral("Passcode: ") + passcode->toHtmlEscaped() + QStringLiteral("<br>");
  return out + QStringLiteral("</p><hr>");
}

QString teamsJoinBlock(const QString& joinUrl) {
  return plainMarker(kTeamsTitle) + QLatin1Char('\n') + joinUrl + QLatin1Char('\n') + separatorRule();
}

QString teamsJoinBlockHtml(const QString& joinUrl) {
  const QString link = joinUrl.toHtmlEscaped();
  return htmlMarker(kTeamsTitle) + QStringLiteral("<br><a href=\"") + link + QStringLiteral("\">") + link +
         QStringLiteral("</a></p>");
}

void applyZoom(ComposeSession& s, const ZoomMeetingResponse::MeetingResponse& m) {
  stripZoom(s, std::nullopt);
  const QString link = q(m.joinUrl);
  locationWithLink(s, link);
  const std::optional<QString> passcode = m.password ? std::optional(q(*m.password)) : std::nullopt;
  s.bodyText += zoomJoinBlock(link, m.id, passcode);
  if (s.isHtmlEnabled) s.bodyHtml += zoomJoinBlockHtml(link, m.id, passcode);
}

void applyTeams(ComposeSession& s, const TeamsMeetingResponse::MeetingResponse& m) {
  stripTeams(s, std::nullopt);
  const QString link = q(m.joinUrl);
  locationWithLink(s, link);
  s.bodyText += teamsJoinBlock(link);
  if (s.isHtmlEnabled) s.bodyHtml += teamsJoinBlockHtml(link);
}

void stripZoom(ComposeSession& s, const std::optional<QString>& joinUrl) {
  // The Zoom block has two paragraphs, so a bare "</p>" would end the match after the link and
  // leave the meeting ID behind.
  strip(s, kZoomTitle, QStringLiteral("</p><hr>"), joinUrl);
}

void stripTeams(ComposeSession& s, const std::optional<QString>& joinUrl) {
  strip(s, kTeamsTitle, QStringLiteral("</p>"), joinUrl);
}

}  // namespace tovrin_app::meeting_blocks
