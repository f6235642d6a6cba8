#pragma once
// The composer's Teams and Zoom rows over the calendar library's online meetings: an account
// offers one when its stored integration is switched on; meetings are made and deleted through
// its sessions. Zoom has no update call here, so a changed time makes a new meeting and deletes
// the old one.

#include "tovrin_app_ui_compose/compose_editor_state.hpp"

namespace tovrin_app {

class OnlineMeetings;

// `meetings` must outlive every composer given the result.
ComposeEditorState::Services::Meetings composerMeetings(OnlineMeetings& meetings);

}  // namespace tovrin_app
