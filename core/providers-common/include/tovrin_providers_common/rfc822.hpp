#pragma once
// The one builder of outgoing Internet messages.
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/message.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"

namespace tovrin_providers_common::rfc822 {

inline constexpr std::string_view kBoundaryPrefix = "tovrin_";
// Local domains of our own Message-IDs (".invalid": never a real host).
inline constexpr std::string_view kMessageIdDomain = "tovrin.invalid";
inline constexpr std::string_view kDraftMessageIdDomain = "drafts.tovrin.invalid";

// `"Name" <email>` (quotes and backslashes escaped; RFC 2047 words for non-ASCII names),
// or the bare email when there is no name.
std::string format_address(const tovrin_domain::MailAddress& address);
std::string format_address_list(const std::vector<tovrin_domain::MailAddress>& addresses);

std::string build_outbound_rfc822(const tovrin_domain::MessageDraft& draft, std::string_view message_id,
                                  tovrin_domain::Timestamp date);
// The type of the part that carries an iCalendar text: "text/calendar; charset=utf-8" and, when
// the calendar names a METHOD that is a plain token, "; method=" with it in upper case (calendars
// that apply answers from mail look for it there).
std::string calendar_content_type(std::string_view ics);
void append_attachment_part(std::string& out, std::string_view boundary,
                            const tovrin_domain::MessageAttachment& attachment);
std::string gmail_base64url(std::string_view bytes);

// "<" + new v4 UUID + "@tovrin.invalid>".
std::string new_message_id();
// The draft's own Message-ID when it is one well-formed "<left@right>" of visible ASCII (no
// blanks, brackets or line breaks, at most 250 bytes), else a new one: the text becomes a header.
std::string outgoing_message_id(const tovrin_domain::MessageDraft& draft);
bool is_well_formed_message_id(std::string_view id);
// "<draft-" + Unix seconds + "." + random hex + "@drafts.tovrin.invalid>": unique within a second.
std::string new_draft_message_id(tovrin_domain::Timestamp now);
// Whether an id is one that new_draft_message_id makes.
bool is_draft_message_id(std::string_view id);

// The id of a local record for mail the server named no id for: prefix + Unix seconds +
// "-" + 16 random hex digits, so two records made within one second never share an id.
std::string new_local_message_id(std::string_view prefix, tovrin_domain::Timestamp now);

// The local record of mail made from a draft (sent or saved) under the given id: the draft's
// addresses, subject and bodies, received now, the plain body as snippet. Callers add what
// differs between servers (folders, flags, sent time, payload state).
tovrin_domain::Message outgoing_message_record(const tovrin_domain::MessageDraft& draft,
                                               const std::string& provider_message_id, tovrin_domain::Timestamp now);

// Header date text: "Tue, 04 Mar 2025 09:05:00 +0000".
std::string format_date(tovrin_domain::Timestamp date);

}  // namespace tovrin_providers_common::rfc822
