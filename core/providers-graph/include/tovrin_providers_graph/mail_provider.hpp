/*
 * Puts the mail operations of an account behind the common MailProvider interface, with
 * graph::GraphMailOps as the only data member. The operations are const overrides that take
 * account, mailbox or message ids as arguments, so one provider object is not tied by its
 * signatures to a single account. Delta sync state travels through the call: the caller hands in
 * the stored token and gets a MailboxSyncResult back.
 */
#pragma once
// The mail provider of Microsoft 365 accounts over Microsoft Graph.
#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_graph/graph/mail.hpp"

namespace tovrin_providers_graph {

class GraphMailProvider : public tovrin_providers_common::MailProvider {
public:
  // A provider without secrets: every operation that needs a token fails with AuthFailed.
  GraphMailProvider();
  // Explicit, so a ProviderContext is not turned into a provider by an implicit conversion.
  explicit GraphMailProvider(tovrin_providers_common::ProviderContext context);
  // Takes operations that are already built, for a caller that needs to configure them itself
  // instead of passing a context.
  explicit GraphMailProvider(graph::GraphMailOps ops);
  // Returns the provider by value and moves the context into it; a caller that passes an lvalue
  // keeps its own copy, because the parameter is taken by value.
  static GraphMailProvider create(tovrin_providers_common::ProviderContext context) {
    return GraphMailProvider(std::move(context));
  }

  // The reference points into this provider, so it must not outlive it.
  const graph::GraphMailOps& ops() const noexcept { return ops_; }

  tovrin_domain::ProviderCapabilities discover_capabilities(tovrin_domain::AccountId account_id) const override;
  std::vector<tovrin_domain::Mailbox> list_mailboxes(tovrin_domain::AccountId account_id) const override;
  // One delta pass; a stored token the service no longer knows gives one full pass instead.
  tovrin_domain::MailboxSyncResult sync_mailbox(const tovrin_domain::MailboxId& mailbox,
                                                std::optional<tovrin_domain::SyncToken> sync_token) const override;
  tovrin_domain::Message fetch_message(const tovrin_domain::MessageId& message) const override;
  tovrin_domain::Message send_message(const tovrin_domain::MessageDraft& draft) const override;
  tovrin_domain::Message save_draft(const tovrin_domain::MessageDraft& draft) const override;
  void move_message(const tovrin_domain::MessageId& message, const tovrin_domain::MailboxId& target) const override;
  void update_flags(const tovrin_domain::MessageId& message,
                    const std::vector<tovrin_domain::MessageFlag>& flags) const override;
  void delete_message(const tovrin_domain::MessageId& message) const override;
  void empty_mailbox(const tovrin_domain::MailboxId& mailbox) const override;
  tovrin_domain::Mailbox create_mailbox(tovrin_domain::AccountId account_id, const std::string& display_name,
                                        const std::optional<tovrin_domain::MailboxId>& parent) const override;
  void rename_mailbox(const tovrin_domain::MailboxId& mailbox, const std::string& new_display_name) const override;
  void delete_mailbox(const tovrin_domain::MailboxId& mailbox) const override;
  void mark_all_as_read(const tovrin_domain::MailboxId& mailbox) const override;
  std::vector<tovrin_domain::Message> remote_search_messages(tovrin_domain::AccountId account_id,
                                                             const tovrin_domain::MailboxId& mailbox,
                                                             const std::string& query,
                                                             std::uint32_t limit) const override;
  bool mailbox_holds_message_id(const tovrin_domain::MailboxId& mailbox,
                                const std::string& internet_message_id) const override;
  void update_user_metadata(const tovrin_domain::Message& message) const override;
  void report_message_as_phishing(const std::string& provider_message_id, bool move_when_reported) const override;

private:
  // The overrides are const, so they can reach only the const members of this object.
  graph::GraphMailOps ops_;
};

}  // namespace tovrin_providers_graph
