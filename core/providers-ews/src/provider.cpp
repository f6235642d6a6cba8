/*
 * Connects the mail provider interface to EwsMailOps, which owns the transport and the clock.
 * Calls pass straight through apart from small changes to arguments, so the mail logic belongs in
 * the ops class. The capabilities are the exception: they come from ews_capabilities and do not
 * touch the ops object.
 */
#include "tovrin_providers_ews/mail.hpp"

namespace tovrin_providers_ews::ews::mail {

// Both arguments are taken by value and moved on, so the caller's temporaries end up in the
// members without another copy.
EwsMailOps::EwsMailOps(tovrin_providers_common::ProviderContext context, dom::Clock clock)
    : transport_(std::move(context)), clock_(std::move(clock)) {}

EwsMailProvider::EwsMailProvider(tovrin_providers_common::ProviderContext context, dom::Clock clock)
    : ops_(std::move(context), std::move(clock)) {}

// The account id is ignored: the answer takes no input and needs no request made here.
dom::ProviderCapabilities EwsMailProvider::discover_capabilities(dom::AccountId) const { return ews_capabilities(); }

std::vector<dom::Mailbox> EwsMailProvider::list_mailboxes(dom::AccountId account_id) const {
  return ops_.list_mailboxes(account_id);
}

dom::MailboxSyncResult EwsMailProvider::sync_mailbox(const dom::MailboxId& mailbox,
                                                     std::optional<dom::SyncToken> sync_token) const {
  // A missing token stays missing instead of becoming an empty string, so the ops object can tell
  // "no state yet" from a state that was handed in.
  std::optional<std::string> state;
  if (sync_token) state = sync_token->value;
  return ops_.sync_mailbox(mailbox, state);
}

dom::Message EwsMailProvider::fetch_message(const dom::MessageId& message) const { return ops_.fetch_message(message); }
dom::Message EwsMailProvider::send_message(const dom::MessageDraft& draft) const { return ops_.send_message(draft); }
dom::Message EwsMailProvider::save_draft(const dom::MessageDraft& draft) const { return ops_.save_draft(draft); }

void EwsMailProvider::move_message(const dom::MessageId& message, const dom::MailboxId& target) const {
  ops_.move_message(message, target);
}

void EwsMailProvider::update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const {
  ops_.update_flags(message, flags);
}

// The ops call works on a list, so the single id is wrapped in one.
void EwsMailProvider::delete_message(const dom::MessageId& message) const { ops_.delete_messages({message}, false); }
void EwsMailProvider::empty_mailbox(const dom::MailboxId& mailbox) const { ops_.empty_mailbox(mailbox); }

// The parent is handed on as it is, also when there is none; what that means is decided in the ops
// object.
dom::Mailbox EwsMailProvider::create_mailbox(dom::AccountId account_id, const std::string& display_name,
                                             const std::optional<dom::MailboxId>& parent) const {
  return ops_.create_mailbox(account_id, display_name, parent);
}

void EwsMailProvider::rename_mailbox(const dom::MailboxId& mailbox, const std::string& new_display_name) const {
  ops_.rename_mailbox(mailbox, new_display_name);
}

void EwsMailProvider::delete_mailbox(const dom::MailboxId& mailbox) const { ops_.delete_mailbox(mailbox); }
void EwsMailProvider::mark_all_as_read(const dom::MailboxId& mailbox) const { ops_.mark_all_as_read(mailbox); }

bool EwsMailProvider::mailbox_holds_message_id(const dom::MailboxId& mailbox,
                                               const std::string& internet_message_id) const {
  return ops_.mailbox_holds_message_id(mailbox, internet_message_id);
}

}  // namespace tovrin_providers_ews::ews::mail
