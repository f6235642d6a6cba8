/*
 * Turns the structured values of message and calendar columns into JSON text and back, with
 * writers taking domain values and readers taking the stored text. A reader's result has to be
 * tested before its contents: a list that is empty and text that did not read are different
 * answers.
 */
#pragma once

// The JSON forms of the store's JSON columns. Writers are compact; readers give none for
// text that is not the expected form (the callers apply their fallbacks).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/message.hpp"

namespace tovrin_store::detail::json {

// Adds to the caller's buffer, where string_value returns a string of its own.
void append_string(std::string& out, std::string_view s);
std::string string_value(std::string_view s);

std::string write_address(const tovrin_domain::MailAddress& a);
std::string write_addresses(const std::vector<tovrin_domain::MailAddress>& list);
std::string write_flags(const std::vector<tovrin_domain::MessageFlag>& flags);
// The result has to stay a plain JSON array of strings, since replace_mailboxes feeds it to
// json_each and compares each element with a stored folder id.
std::string write_strings(const std::vector<std::string>& list);
std::string write_attachments(const std::vector<tovrin_domain::MessageAttachment>& list);
std::string write_attendees(const std::vector<tovrin_domain::CalendarAttendee>& list);
std::string write_times(const std::vector<tovrin_domain::Timestamp>& list);

std::optional<tovrin_domain::MailAddress> read_address(std::string_view text);
std::optional<std::vector<tovrin_domain::MailAddress>> read_addresses(std::string_view text);
std::optional<std::vector<tovrin_domain::MessageFlag>> read_flags(std::string_view text);
std::optional<std::vector<std::string>> read_strings(std::string_view text);
std::optional<std::vector<tovrin_domain::MessageAttachment>> read_attachments(std::string_view text);
std::optional<std::vector<tovrin_domain::CalendarAttendee>> read_attendees(std::string_view text);
std::optional<std::vector<tovrin_domain::Timestamp>> read_times(std::string_view text);
// The one reader here with no matching writer.
std::optional<std::vector<tovrin_domain::MailboxId>> read_mailbox_id_objects(std::string_view text);

}  // namespace tovrin_store::detail::json
