/*
 * Declares the mail provider the rest of the program uses for Google accounts. The class
 * implements the shared MailProvider interface and holds one GmailMailOps by value, built from a
 * provider context and a clock. The interface methods are const, so they reach that member only
 * through its const interface.
 */
#pragma once
// The mail provider of Google accounts over the Gmail REST interface.
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_gmail/gmail_mail_ops.hpp"

namespace tovrin_providers_gmail {

class GmailMailProvider : public tovrin_providers_common::MailProvider {
public:
  // A provider without secrets or configuration: every request fails with AuthFailed.
  GmailMailProvider();
  // Explicit, so a context never turns into a provider silently. Passing another clock replaces
  // the system clock, which is the default.
  explicit GmailMailProvider(tovrin_providers_common::ProviderContext context,
                             dom::Clock clock = dom::system_clock());

  // The reference points into this provider and must not outlive it.
  const GmailMailOps& ops() const { return ops_; }

  dom::ProviderCapabilities discover_capabilities(dom::AccountId account_id) const override;
  std::vector<dom::Mailbox> list_mailboxes(dom::AccountId account_id) const override;
  // The token is optional, so a caller that has none passes nullopt rather than an empty token.
  dom::MailboxSyncResult sync_mailbox(const dom::MailboxId& mailbox,
                                      std::optional<dom::SyncToken> sync_token) const override;
  dom::Message fetch_message(const dom::MessageId& message) const override;
  dom::Message send_message(const dom::MessageDraft& draft) const override;
  dom::Message save_draft(const dom::MessageDraft& draft) const override;
  void move_message(const dom::MessageId& message, const dom::MailboxId& target) const override;
  void update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const override;
  void delete_message(const dom::MessageId& message) const override;
  void empty_mailbox(const dom::MailboxId& mailbox) const override;
  dom::Mailbox create_mailbox(dom::AccountId account_id, const std::string& display_name,
                              const std::optional<dom::MailboxId>& parent) const override;
  void rename_mailbox(const dom::MailboxId& mailbox, const std::string& new_display_name) const override;
  void delete_mailbox(const dom::MailboxId& mailbox) const override;
  void mark_all_as_read(const dom::MailboxId& mailbox) const override;
  // Unlike sync_mailbox, this takes no token and returns a plain list of messages, so a caller
  // gets nothing to resume from.
  std::vector<dom::Message> remote_search_messages(dom::AccountId account_id, const dom::MailboxId& mailbox,
                                                   const std::string& query, std::uint32_t limit) const override;
  bool mailbox_holds_message_id(const dom::MailboxId& mailbox, const std::string& internet_message_id) const override;
  void update_user_metadata(const dom::Message& message) const override;

private:
  // Held by value, so it lives and dies with the provider.
  GmailMailOps ops_;
};

}  // namespace tovrin_providers_gmail
