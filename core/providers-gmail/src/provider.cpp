/*
 * Presents Gmail as a mail provider by handing nearly every call to one ops object, which holds
 * the token access, HTTP client and clock. The layer adds no error handling, so exceptions from
 * the ops object reach the caller unchanged. Where an argument has no use for Gmail, it is dropped
 * here.
 */
#include "tovrin_providers_gmail/gmail_mail_provider.hpp"

namespace tovrin_providers_gmail {

using tovrin_providers_common::ProviderContext;

namespace {

// Builds a context that holds no credentials: both loaders answer nullopt for every key.
ProviderContext empty_context() {
  ProviderContext ctx;
  ctx.secret_loader = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  ctx.config_loader = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  // A new id is created on each call, so two default-built providers don't share an account id.
  ctx.account_id = dom::AccountId::create();
  return ctx;
}

}  // namespace

// Useful for questions that need no account, such as discover_capabilities, which never touches
// ops_. Mail calls on such a provider have no stored token to draw on.
GmailMailProvider::GmailMailProvider() : ops_(empty_context()) {}

// An empty clock is allowed, since the ops constructor replaces it with the system clock.
GmailMailProvider::GmailMailProvider(ProviderContext context, dom::Clock clock)
    : ops_(std::move(context), std::move(clock)) {}

// Fixed answers that need no request and are the same for every account. Capabilities not set here
// keep the defaults of the struct.
dom::ProviderCapabilities GmailMailProvider::discover_capabilities(dom::AccountId) const {
  dom::ProviderCapabilities c;
  c.supports_threading = true;
  c.supports_server_search = true;
  c.supports_server_drafts = true;
  c.supports_server_categories = true;
  return c;
}

std::vector<dom::Mailbox> GmailMailProvider::list_mailboxes(dom::AccountId account_id) const {
  return ops_.list_mailboxes(account_id);
}

dom::MailboxSyncResult GmailMailProvider::sync_mailbox(const dom::MailboxId& mailbox,
                                                       std::optional<dom::SyncToken> sync_token) const {
  return ops_.sync_mailbox(mailbox, sync_token);
}

// Only the provider's own message id is passed on; the account part of the id isn't used, as the
// context already fixes the account.
dom::Message GmailMailProvider::fetch_message(const dom::MessageId& message) const {
  return ops_.fetch_message(message.provider_message_id);
}

dom::Message GmailMailProvider::send_message(const dom::MessageDraft& draft) const { return ops_.send_message(draft); }

dom::Message GmailMailProvider::save_draft(const dom::MessageDraft& draft) const { return ops_.save_draft(draft); }

void GmailMailProvider::move_message(const dom::MessageId& message, const dom::MailboxId& target) const {
  ops_.move_message(message, target);
}

// The flags go through as given; turning them into Gmail's terms is left to the ops object.
void GmailMailProvider::update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const {
  ops_.update_flags(message, flags);
}

void GmailMailProvider::delete_message(const dom::MessageId& message) const { ops_.delete_message(message); }

void GmailMailProvider::empty_mailbox(const dom::MailboxId& mailbox) const { ops_.empty_mailbox(mailbox); }

// The parent mailbox argument is unnamed because it is ignored, so asking for a child doesn't
// fail.
dom::Mailbox GmailMailProvider::create_mailbox(dom::AccountId account_id, const std::string& display_name,
                                               const std::optional<dom::MailboxId>&) const {
  // Labels are not nested: the label is made at the top level under the given name.
  return ops_.create_mailbox(account_id, display_name);
}

void GmailMailProvider::rename_mailbox(const dom::MailboxId& mailbox, const std::string& new_display_name) const {
  ops_.rename_mailbox(mailbox, new_display_name);
}

void GmailMailProvider::delete_mailbox(const dom::MailboxId& mailbox) const { ops_.delete_mailbox(mailbox); }

void GmailMailProvider::mark_all_as_read(const dom::MailboxId& mailbox) const { ops_.mark_all_as_read(mailbox); }

// Query and limit are passed on unchanged, with no check for an empty query or a limit of 0 at
// this level.
std::vector<dom::Message> GmailMailProvider::remote_search_messages(dom::AccountId account_id,
                                                                    const dom::MailboxId& mailbox,
                                                                    const std::string& query,
                                                                    std::uint32_t limit) const {
  return ops_.remote_search_messages(account_id, mailbox, query, limit);
}

bool GmailMailProvider::mailbox_holds_message_id(const dom::MailboxId& mailbox,
                                                 const std::string& internet_message_id) const {
  return ops_.mailbox_holds_message_id(mailbox, internet_message_id);
}

// Takes the whole message and not just its id, so the ops object can read the metadata values from
// it.
void GmailMailProvider::update_user_metadata(const dom::Message& message) const {
  ops_.update_user_metadata(message);
}

}  // namespace tovrin_providers_gmail
