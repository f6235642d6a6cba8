#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrin_domain/message.hpp"
#include "tovrin_domain/time.hpp"

namespace tovrin_mime::ical {

struct ParsedAttendee {
    tovrin_domain::MailAddress address;
    std::string response_status;  // wire name of MeetingResponseStatus
    bool is_optional = false;

    friend bool operator==(const ParsedAttendee&, const ParsedAttendee&) = default;
};

struct ParsedEvent {
    std::optional<std::string> uid;
    std::optional<std::string> summary;
    std::optional<std::string> method;
    std::optional<std::string> description;
    std::optional<std::string> location;
    std::optional<tovrin_domain::Timestamp> dt_start;
    std::optional<tovrin_domain::Timestamp> dt_end;
    bool all_day = false;
    std::optional<tovrin_domain::Timestamp> recurrence_id;
    std::optional<std::string> tzid;
    std::optional<std::string> rrule;
    std::vector<tovrin_domain::Timestamp> exdates;
    std::optional<std::string> calendar_method;
    std::optional<std::string> event_status;
    std::optional<std::int32_t> sequence;
    std::optional<tovrin_domain::MailAddress> organizer;
    std::vector<ParsedAttendee> attendees;

    friend bool operator==(const ParsedEvent&, const ParsedEvent&) = default;
};

class ICalError : public std::runtime_error {
public:
    enum class Kind { EmptyCalendarBody, MissingVevent };
    explicit ICalError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Parameter names (upper case) to values of one property line.
using Params = std::map<std::string, std::string>;

// Throws ICalError for an empty text or one without a VEVENT.
ParsedEvent parse_first_event(std::string_view ics);

// (instant, all-day flag); all-day dates are held at 12:00:00 UTC.
std::pair<std::optional<tovrin_domain::Timestamp>, bool> parse_date_value(std::string_view value,
                                                                          const std::optional<std::string>& tzid,
                                                                          const std::optional<std::string>& value_type);
std::optional<tovrin_domain::MailAddress> mail_address_from_ics(const Params& params, std::string_view value);
std::optional<ParsedAttendee> calendar_attendee_from_ics(const Params& params, std::string_view value);

struct MeetingRequestInput {
    std::string uid;
    std::string summary;
    std::optional<std::string> description;
    std::optional<std::string> location;
    std::optional<std::string> room_resource_email;
    tovrin_domain::MailAddress organizer;
    tovrin_domain::Timestamp start{};
    tovrin_domain::Timestamp end{};
    std::optional<std::string> recurrence_rule;
    std::optional<std::string> online_meeting_url;
};

// A RECURRENCE-ID as an invitation writes it: its value, zone and value type untouched, so the
// organizer's calendar finds the occurrence it named.
struct OccurrenceId {
    std::string value;
    std::optional<std::string> tzid;
    std::optional<std::string> value_type;
    // RANGE=THISANDFUTURE: this occurrence and those after it.
    bool this_and_future = false;

    friend bool operator==(const OccurrenceId&, const OccurrenceId&) = default;
};

// What a reply to an invitation answers: each changed occurrence the invitation holds when it
// holds them without their series (none for a series or an unreadable text), and the VTIMEZONE
// components of the zones their RECURRENCE-IDs name, each with a zone's properties alone. A named
// zone the invitation does not define, or that is not carried (more than kMaxCarriedZones, or
// larger than a zone needs to be), is written in UTC where its rules are known.
constexpr std::size_t kMaxAnsweredOccurrences = 100;
constexpr std::size_t kMaxCarriedZones = 8;
struct InvitationOccurrences {
    std::vector<OccurrenceId> occurrences;
    // Each the unfolded lines of one component, BEGIN:VTIMEZONE to END:VTIMEZONE.
    std::vector<std::vector<std::string>> time_zones;
    // More changed occurrences than one reply answers: none are listed, and no reply is written.
    bool too_many = false;

    friend bool operator==(const InvitationOccurrences&, const InvitationOccurrences&) = default;
};
InvitationOccurrences invitation_occurrences(std::string_view ics);

struct MeetingReplyInput {
    std::string uid;
    std::int32_t sequence = 0;
    tovrin_domain::MailAddress organizer;
    std::string attendee_email;
    std::optional<std::string> attendee_name;
    std::string partstat;
    std::optional<tovrin_domain::Timestamp> proposed_start;
    std::optional<tovrin_domain::Timestamp> proposed_end;
    // Each answered on its own (one VEVENT apiece); none: the whole series.
    std::vector<OccurrenceId> recurrence_ids;
    // The VTIMEZONE components the RECURRENCE-IDs' zones need, each as its unfolded lines.
    std::vector<std::vector<std::string>> time_zones;
    // The invitation names more occurrences than a reply answers (InvitationOccurrences::too_many).
    bool too_many_occurrences = false;
};

// DTSTAMP comes from `clock`.
std::string write_meeting_request_ics(const MeetingRequestInput& input,
                                      const tovrin_domain::Clock& clock = tovrin_domain::system_clock());
// Empty, no reply, when the invitation names more occurrences than one reply answers.
std::string write_meeting_reply_ics(const MeetingReplyInput& input,
                                    const tovrin_domain::Clock& clock = tovrin_domain::system_clock());

std::string escape_text(std::string_view text);
std::string cn_parameter(std::string_view name);
std::string format_utc_z(tovrin_domain::Timestamp at);
std::string organizer_line(const tovrin_domain::MailAddress& organizer);

}  // namespace tovrin_mime::ical
