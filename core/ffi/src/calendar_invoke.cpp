// The calendar session's operations.
#include <array>

#include "session_json.hpp"
#include "tovrin_ffi/session_invoke.hpp"

namespace tovrin_ffi::session_invoke {

namespace d = tovrin_domain;
namespace w = tovrin_wire;
using tovrin_providers_common::CalendarProvider;
using namespace detail;

namespace {

// Maps each operation name to a captureless function that reads the payload, calls the provider
// and returns JSON text. The payload is read before the provider is called, so an unreadable one
// has no effect on the calendar. The array size is written out: a new entry needs a larger count,
// and a count above the number of entries would leave value-initialised ones at the end.
const std::array<Operation<CalendarProvider>, 10> kOperations{{
    {"listCalendars",
     [](const CalendarProvider& p, const d::AccountId& account, std::string_view json) {
       auto in = read_payload<w::ListCalendarsPayload>(json);
       return write_answer(p.list_calendars(account, in.account_email));
     }},
    {"syncCalendar",
     [](const CalendarProvider& p, const d::AccountId& account, std::string_view json) {
       auto in = read_payload<w::SyncCalendarPayload>(json);
       // The token from the payload passes through token_of before it reaches the provider, unlike
       // the calendar id, which goes in as read.
       return write_answer(p.sync_calendar(account, in.calendar_id, token_of(in.sync_token)));
     }},
    {"createEvent",
     [](const CalendarProvider& p, const d::AccountId&, std::string_view json) {
       // The payload is the event itself, with no wrapping object; update and delete read it the
       // same way.
       return write_answer(p.create_event(read_payload<d::CalendarEvent>(json)));
     }},
    {"updateEvent",
     [](const CalendarProvider& p, const d::AccountId&, std::string_view json) {
       return write_answer(p.update_event(read_payload<d::CalendarEvent>(json)));
     }},
    {"deleteEvent",
     [](const CalendarProvider& p, const d::AccountId&, std::string_view json) {
       p.delete_event(read_payload<d::CalendarEvent>(json));
       // The provider call gives no result to write, so success is answered with the fixed empty
       // value; failure leaves by exception.
       return kNoValue;
     }},
    {"getFreeBusy",
     [](const CalendarProvider& p, const d::AccountId&, std::string_view json) {
       auto in = read_payload<w::GetFreeBusyPayload>(json);
       return write_answer(p.get_free_busy(in.attendees, in.start, in.end));
     }},
    {"subscribeToSharedCalendar",
     [](const CalendarProvider& p, const d::AccountId& account, std::string_view json) {
       auto in = read_payload<w::SubscribeToSharedCalendarPayload>(json);
       // The first payload field may be a calendar id or an owner's email; it is passed on without
       // telling them apart here.
       p.subscribe_to_shared_calendar(account, in.calendar_id_or_owner_email, in.account_email);
       return kNoValue;
     }},
    {"unsubscribeFromCalendar",
     [](const CalendarProvider& p, const d::AccountId& account, std::string_view json) {
       auto in = read_payload<w::UnsubscribeFromCalendarPayload>(json);
       p.unsubscribe_from_calendar(account, in.calendar_id);
       return kNoValue;
     }},
    {"respondToMeetingInvitation",
     [](const CalendarProvider& p, const d::AccountId&, std::string_view json) {
       auto in = read_payload<w::RespondToMeetingInvitationPayload>(json);
       p.respond_to_meeting_invitation(in.event, in.response, in.comment);
       return kNoValue;
     }},
    {"declineInvitationProposingNewTime",
     [](const CalendarProvider& p, const d::AccountId&, std::string_view json) {
       auto in = read_payload<w::DeclineInvitationProposingNewTimePayload>(json);
       // Proposes another time as part of declining, in one provider call, so no separate
       // respondToMeetingInvitation call is made here.
       p.decline_invitation_proposing_new_time(in.event, in.proposed_start, in.proposed_end, in.comment);
       return kNoValue;
     }},
}};

}  // namespace

// Hands the table to the shared dispatcher, with the text that introduces an unknown name in the
// error. For example, "listCalendars" selects the first entry, whose answer is returned as it
// stands.
std::string invoke_calendar_json(const CalendarProvider& provider, const d::AccountId& account_id,
                                 std::string_view operation, std::string_view payload_json) {
  return dispatch<CalendarProvider>(kOperations, "unknown calendar operation: ", provider, account_id, operation,
                                    payload_json);
}

}  // namespace tovrin_ffi::session_invoke
