// The mail session's operations by name: read the payload, call one provider operation,
// write the answer. Every fault is a ProviderError, so the session reports it the same way
// as the server's own errors.
#include <unordered_map>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_ffi/mail_session.hpp"
#include "tovrin_sync/server_reach.hpp"
#include "tovrin_wire/payloads.hpp"
#include "tovrin_wire/records.hpp"

namespace tovrin_ffi::mail_invoke {

namespace d = tovrin_domain;
namespace w = tovrin_wire;
using tovrin_domain::ProviderError;
using tovrin_providers_common::MailProvider;

namespace {

// The answer of operations that have no result: the caller gets a JSON object either way and need
// not treat an empty text as a special case.
const std::string kEmpty = "{}";

// Reads the text as a T and turns a JsonError into a ProviderError with the same message, so a bad
// payload reaches the session like a provider's own failure. Handlers call it before the provider,
// so nothing is sent for a payload that does not parse.
template <class T>
T payload(std::string_view text) {
  try {
    return w::from_json<T>(text);
  } catch (const w::JsonError& e) {
    throw ProviderError::parse_failed(e.what());
  }
}

// The same translation on the way out. By then the provider has done its work, so a failure here
// does not mean that the operation had no effect.
template <class T>
std::string answer(const T& value) {
  try {
    return w::to_json(value);
  } catch (const w::JsonError& e) {
    throw ProviderError::parse_failed(e.what());
  }
}

// A connection made ready for a folder's listing is a try of the server like a poll's: none
// while its pause runs, unless the person asked.
std::string prepare_listing(const MailProvider& p, const d::AccountId& account, std::string_view json,
                            tovrin_sync::ServerReach::Try::Kind kind) {
  // Parsed before the Try is made, so a malformed payload is not counted as a try of the server.
  const auto mailbox = payload<d::MailboxId>(json);
  const auto now = d::system_clock();
  // Stands outside the try block: if the pause refuses this attempt by throwing, that is not
  // reported back as a failure of the server.
  tovrin_sync::ServerReach::Try reach(account, now(), kind);
  try {
    p.prepare_listing(mailbox);
  } catch (const ProviderError& e) {
    // The clock is read again, since the call may have taken long and the failure belongs to the
    // moment it ended. The bare throw then passes on the same exception, so the caller sees the
    // provider's own error.
    reach.failed(e, now());
    throw;
  }
  // Reached only when the provider returned normally; a Try must not be marked as both failed and
  // reached.
  reach.reached();
  return kEmpty;
}

using Handler = std::string (*)(const MailProvider&, const d::AccountId&, std::string_view);

// Built once, on first use. The keys are views into string literals, which live as long as the
// program, so a lookup needs no string of its own; a key taken from a temporary string would
// dangle. The values are plain function pointers, so a handler cannot capture anything and gets
// all it needs through its parameters.
const std::unordered_map<std::string_view, Handler>& handlers() {
  static const std::unordered_map<std::string_view, Handler> table = {
      {"saveDraft",
       [](const MailProvider& p, const d::AccountId&, std::string_view json) {
         return answer(p.save_draft(payload<d::MessageDraft>(json)));
       }},
      {"deleteDraft",
       [](const MailProvider& p, const d::AccountId&, std::string_view json) {
         p.delete_draft(payload<d::MessageId>(json));
         return kEmpty;
       }},
      {"prepareListing",
       [](const MailProvider& p, const d::AccountId& account, std::string_view json) {
         // Differs from prepareListingNow only in the kind of Try: inTurn yields to a running
         // pause, asked does not.
         return prepare_listing(p, account, json, tovrin_sync::ServerReach::Try::Kind::inTurn);
       }},
      // The same, asked for by the person: made even while the server's pause runs.
      {"prepareListingNow",
       [](const MailProvider& p, const d::AccountId& account, std::string_view json) {
         return prepare_listing(p, account, json, tovrin_sync::ServerReach::Try::Kind::asked);
       }},
      {"markAllRead",
       [](const MailProvider& p, const d::AccountId&, std::string_view json) {
         p.mark_all_as_read(payload<d::MailboxId>(json));
         return kEmpty;
       }},
      {"emptyMailbox",
       [](const MailProvider& p, const d::AccountId&, std::string_view json) {
         p.empty_mailbox(payload<d::MailboxId>(json));
         return kEmpty;
       }},
      {"remoteSearch",
       [](const MailProvider& p, const d::AccountId& account, std::string_view json) {
         auto search = payload<w::RemoteSearchPayload>(json);
         // The account comes from the session and not from the payload, which names only the
         // mailbox, the query and the limit.
         return answer(p.remote_search_messages(account, search.mailbox_id, search.query, search.limit));
       }},
      // Answers {"found": true|false}.
      {"mailboxHoldsMessageId",
       [](const MailProvider& p, const d::AccountId&, std::string_view json) {
         auto search = payload<w::MessageIdSearchPayload>(json);
         const bool found = p.mailbox_holds_message_id(search.mailbox_id, search.internet_message_id);
         // Written by hand because both possible answers are fixed and hold nothing that needs
         // escaping.
         return std::string(found ? "{\"found\":true}" : "{\"found\":false}");
       }},
      {"createMailbox",
       [](const MailProvider& p, const d::AccountId& account, std::string_view json) {
         auto create = payload<w::CreateMailboxPayload>(json);
         return answer(p.create_mailbox(account, create.display_name, create.parent_mailbox_id));
       }},
      {"renameMailbox",
       [](const MailProvider& p, const d::AccountId&, std::string_view json) {
         auto rename = payload<w::RenameMailboxPayload>(json);
         p.rename_mailbox(rename.mailbox_id, rename.new_display_name);
         return kEmpty;
       }},
      {"deleteMailbox",
       [](const MailProvider& p, const d::AccountId&, std::string_view json) {
         p.delete_mailbox(payload<d::MailboxId>(json));
         return kEmpty;
       }},
      {"reportPhishing",
       [](const MailProvider& p, const d::AccountId&, std::string_view json) {
         auto report = payload<w::ReportPhishingPayload>(json);
         p.report_message_as_phishing(report.provider_message_id, report.move_when_reported);
         return kEmpty;
       }},
      {"updateUserMetadata",
       [](const MailProvider& p, const d::AccountId&, std::string_view json) {
         // The payload is a whole message, not just its id as in deleteDraft.
         p.update_user_metadata(payload<d::Message>(json));
         return kEmpty;
       }},
      // The payload is not read: any text is accepted.
      {"discoverCapabilities",
       [](const MailProvider& p, const d::AccountId& account, std::string_view) {
         return answer(p.discover_capabilities(account));
       }},
  };
  return table;
}

}  // namespace

// Finds the handler by exact, case-sensitive name and runs it on the calling thread. An unknown
// name, the empty one included, throws before the payload is looked at; what a handler throws
// passes through unchanged.
std::string invoke_mail_json(const MailProvider& provider, const d::AccountId& account_id, std::string_view operation,
                             std::string_view payload_json) {
  auto it = handlers().find(operation);
  if (it == handlers().end()) throw ProviderError::unknown("unknown mail operation: " + std::string(operation));
  return it->second(provider, account_id, payload_json);
}

}  // namespace tovrin_ffi::mail_invoke
