/*
 * Puts the common mail provider interface in front of one account's ActiveSync operations object,
 * so callers need not know the protocol. The object is held by value, but its sync-key caches sit
 * behind a shared pointer, which lets const operations update keys and makes copies of the
 * provider share them.
 */
#pragma once
// The ActiveSync mail provider: every operation is one of its EasMailOps.
#include <optional>
#include <string>
#include <vector>

#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_eas/transport.hpp"

namespace tovrin_providers_eas {

class EasMailProvider final : public tovrin_providers_common::MailProvider {
public:
  // Building the operations object reads the endpoint, so a bad configuration throws here and not
  // at the first mail call.
  explicit EasMailProvider(ProviderContext context) : ops_(std::move(context)) {}
  // Takes operations that are already set up, for instance with a pinned clock, or a copy that
  // shares its caches with one the caller keeps.
  explicit EasMailProvider(EasMailOps ops) : ops_(std::move(ops)) {}
  static EasMailProvider create(ProviderContext context) { return EasMailProvider(std::move(context)); }

  const EasMailOps& ops() const { return ops_; }
  // The mutable form is needed for set_clock, which is not const.
  EasMailOps& ops() { return ops_; }

  dom::ProviderCapabilities discover_capabilities(dom::AccountId account_id) const override;
  std::vector<dom::Mailbox> list_mailboxes(dom::AccountId account_id) const override;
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

private:
  EasMailOps ops_;
};

}  // namespace tovrin_providers_eas
