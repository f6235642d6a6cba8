#pragma once
// The join blocks a meeting request carries for its online meeting: the plain and HTML blocks of
// Zoom and Teams appended to the bodies, the join link put in front of the location, and taking
// them out again by the service's own markers. Pure text work; no network.

#include <QString>
#include <cstdint>
#include <optional>

#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_compose/compose_session.hpp"

namespace tovrin_app::meeting_blocks {

// 32 times U+2500.
QString separatorRule();
QString zoomJoinBlock(const QString& joinUrl, std::int64_t meetingId, const std::optional<QString>& passcode);
// The link is escaped for HTML (a service's text never becomes markup).
QString zoomJoinBlockHtml(const QString& joinUrl, std::int64_t meetingId, const std::optional<QString>& passcode);
QString teamsJoinBlock(const QString& joinUrl);
QString teamsJoinBlockHtml(const QString& joinUrl);

void applyZoom(ComposeSession& s, const ZoomMeetingResponse::MeetingResponse& meeting);
void applyTeams(ComposeSession& s, const TeamsMeetingResponse::MeetingResponse& meeting);
// Removes the service's blocks from both bodies and, when a join link is given, that link (with
// its " | " separator) from the location.
void stripZoom(ComposeSession& s, const std::optional<QString>& joinUrl);
void stripTeams(ComposeSession& s, const std::optional<QString>& joinUrl);

}  // namespace tovrin_app::meeting_blocks
