// The meeting session's operations on Teams and Zoom.
#include "session_json.hpp"
#include "tovrin_ffi/provider_context.hpp"
#include "tovrin_ffi/session_invoke.hpp"
#include "tovrin_providers_meetings/teams.hpp"
#include "tovrin_providers_meetings/zoom.hpp"

namespace tovrin_ffi::session_invoke {

namespace d = tovrin_domain;
namespace w = tovrin_wire;
using d::ProviderError;
using namespace detail;

namespace {

// The name is matched exactly, and the payload is read only after a match. An unknown name is
// therefore reported as such even when its payload is malformed.
std::string invoke_teams(const tovrin_providers_meetings::TeamsMeetingService& teams, std::string_view operation,
                         std::string_view payload) {
  if (operation == "createMeeting") {
    auto in = read_payload<w::TeamsCreateMeetingPayload>(payload);
    return teams.create_online_meeting(in.subject, in.start, in.end).to_json();
  }
  if (operation == "deleteMeeting") {
    teams.delete_meeting(read_payload<w::TeamsDeleteMeetingPayload>(payload).meeting_id);
    // A deletion has nothing to return, but each operation has to answer with a text.
    return kNoValue;
  }
  throw ProviderError::unknown("unknown teams meeting operation: " + std::string(operation));
}

// Works as the Teams dispatcher does, with one operation more: "updateMeeting" is answered here,
// while Teams refuses it as unknown.
std::string invoke_zoom(const tovrin_providers_meetings::ZoomMeetingService& zoom, std::string_view operation,
                        std::string_view payload) {
  if (operation == "createMeeting") {
    auto in = read_payload<w::ZoomCreateMeetingPayload>(payload);
    return zoom.create_meeting(in.topic, in.start, in.duration_minutes, in.timezone, in.agenda).to_json();
  }
  if (operation == "updateMeeting") {
    auto in = read_payload<w::ZoomUpdateMeetingPayload>(payload);
    // The braces fill the update's fields by position, so their order must follow the declaration.
    // Two fields of the same type put in the wrong order would still compile.
    zoom.update_meeting(in.meeting_id, {in.topic, in.start, in.duration_minutes, in.timezone, in.agenda});
    return kNoValue;
  }
  if (operation == "deleteMeeting") {
    zoom.delete_meeting(read_payload<w::ZoomDeleteMeetingPayload>(payload).meeting_id);
    return kNoValue;
  }
  throw ProviderError::unknown("unknown zoom meeting operation: " + std::string(operation));
}

}  // namespace

// Builds the context and the service object anew for each call and drops them when it returns, so
// nothing carries over between operations. The context comes first, before the operation name is
// looked at.
std::string invoke_meeting_json(const d::AccountId& account_id,
                                std::shared_ptr<tovrin_providers_common::AccountSecretsCallback> secrets,
                                MeetingService service, std::string_view operation, std::string_view payload_json) {
  auto context = provider_context::build_provider_context(account_id, std::move(secrets));
  if (service == MeetingService::teams) {
    const tovrin_providers_meetings::TeamsMeetingService teams(std::move(context));
    return invoke_teams(teams, operation, payload_json);
  }
  // Reached for each value other than teams, so a further service needs its own branch above this
  // line.
  const tovrin_providers_meetings::ZoomMeetingService zoom(std::move(context));
  return invoke_zoom(zoom, operation, payload_json);
}

}  // namespace tovrin_ffi::session_invoke
