#pragma once
// The JSON payloads of the queued delete, move and flag operations (private): keys are the
// field names, absent optionals are left out, identities in their own JSON form.
#include <optional>
#include <string>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/message.hpp"

namespace tovrin_app::mail_payloads {

// An optional sign and ASCII digits within 64 bits; anything else gives none.
std::optional<std::int64_t> uidOf(std::string_view providerMessageId);
std::string deletePayload(const Message& m, const std::optional<MailboxID>& from, bool permanent,
                          const std::optional<MailboxID>& trash);
std::string movePayload(const Message& m, const MailboxID& target);
// The whole flag set after the change, and the one flag the change sets or clears: the server's
// others stay as they are.
std::string updateFlagsPayload(const Message& m, const std::set<MessageFlag>& flags, MessageFlag changed);
// Due now, no attempts, keyed by the provider message id so a later request replaces it.
MailOpRecord queuedOp(const Message& m, MailOpType type, std::string payload, Instant now);
// A flag change keyed by the message and its flag: a later change of the same flag replaces it, one
// of another flag does not (read keeps the message's own key).
MailOpRecord queuedFlagOp(const Message& m, MessageFlag changed, std::string payload, Instant now);

}  // namespace tovrin_app::mail_payloads
