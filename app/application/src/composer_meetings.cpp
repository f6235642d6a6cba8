/*
 * Builds the set of callbacks through which the compose editor reaches online meetings, so the
 * editor code needs no direct call to OnlineMeetings. Each callback forwards to one OnlineMeetings
 * call and hands back its future; the two enabled checks first reduce a loaded config to a bool.
 */
#include "tovrin_app_application/composer_meetings.hpp"

#include "tovrin_app_calendar/online_meetings.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

// A missing config and a config with enabled off both give false, so callers can't tell them
// apart.
template <class Config>
QFuture<bool> enabledIn(QFuture<std::optional<Config>> config, QObject* context) {
  return futures::then(context, std::move(config), [](const std::optional<Config>& c) { return c && c->enabled; });
}

}  // namespace

ComposeEditorState::Services::Meetings composerMeetings(OnlineMeetings& meetings) {
  ComposeEditorState::Services::Meetings m;
  // The lambdas copy this raw pointer and own nothing, so meetings must outlive every copy of the
  // returned callbacks.
  OnlineMeetings* online = &meetings;
  m.isZoomEnabled = [online](const AccountID& id) { return enabledIn(online->loadZoomConfig(id), online); };
  m.isTeamsEnabled = [online](const AccountID& id) { return enabledIn(online->loadTeamsConfig(id), online); };
  m.createZoom = [online](const AccountID& id, const std::string& topic, Instant start, Instant end,
                          const std::optional<std::string>& agenda) {
    return online->createZoomMeeting(id, topic, start, end, agenda);
  };
  m.deleteZoom = [online](const AccountID& id, std::int64_t meetingId) {
    return online->deleteZoomMeeting(id, meetingId);
  };
  // A new time keeps the meeting and its link: the invitation already sent stays valid.
  m.updateZoom = [online](const AccountID& id, std::int64_t meetingId, Instant start, Instant end,
                          const std::string& topic) { return online->updateZoomMeeting(id, meetingId, topic, start, end); };
  m.createTeams = [online](const AccountID& id, const std::string& subject, Instant start, Instant end) {
    return online->createTeamsMeeting(id, subject, start, end);
  };
  // Teams meeting ids are strings, while Zoom ids are 64-bit integers.
  m.deleteTeams = [online](const AccountID& id, const std::string& meetingId) {
    return online->deleteTeamsMeeting(id, meetingId);
  };
  return m;
}

}  // namespace tovrin_app
