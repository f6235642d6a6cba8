#pragma once
// The Gmail mail operations of one account, built for one core call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_gmail/parts.hpp"
#include "tovrin_providers_gmail/records.hpp"
#include "tovrin_providers_gmail/request.hpp"

namespace tovrin_providers_gmail {

namespace dom = tovrin_domain;

// Most references one mailbox sync reads.
inline constexpr std::uint32_t kSyncReferenceCap = 800;
// Most hits one server search fetches.
inline constexpr std::uint32_t kSearchPageCap = 50;

class GmailMailOps {
public:
  explicit GmailMailOps(tovrin_providers_common::ProviderContext context, dom::Clock clock = dom::system_clock());

  const tovrin_providers_common::ProviderContext& context() const { return context_; }
  const SharedGmailState& state() const { return state_; }

  // Request helpers; each reads the token afresh.
  std::string token() const;
  std::string get_json(const std::string& url) const;
  void post_json(const std::string& url, std::string body) const;
  std::string post_json_response(const std::string& url, std::string body) const;
  // Any method with the same token and content type; the answer body of a 2xx status.
  std::string request(const std::string& method, const std::string& url, std::optional<std::string> body) const;

  // Labels as mailboxes.
  static std::optional<dom::MailboxRole> mailbox_role(std::string_view label_id, std::string_view label_name);
  std::vector<dom::Mailbox> list_mailboxes(const dom::AccountId& account_id) const;
  dom::Mailbox create_mailbox(const dom::AccountId& account_id, const std::string& display_name) const;
  void rename_mailbox(const dom::MailboxId& mailbox, const std::string& new_display_name) const;

  // Mailbox sync.
  dom::MailboxSyncResult sync_mailbox(const dom::MailboxId& mailbox,
                                      const std::optional<dom::SyncToken>& sync_token) const;
  static dom::Message map_metadata_to_message(const GmailMessageMetadata& metadata, const dom::AccountId& account_id,
                                              const dom::MailboxId& mailbox_id, dom::Timestamp now);

  // Search and fetch.
  std::vector<dom::Message> remote_search_messages(const dom::AccountId& account_id, const dom::MailboxId& mailbox,
                                                   const std::string& query, std::uint32_t limit) const;
  // Whether the label holds a message with this Message-ID (the service's rfc822msgid search).
  bool mailbox_holds_message_id(const dom::MailboxId& mailbox, const std::string& internet_message_id) const;
  dom::Message fetch_message(const std::string& provider_message_id) const;
  std::vector<dom::MessageAttachment> resolve_gmail_attachments(const std::string& provider_message_id,
                                                                std::vector<GmailAttachmentDraft> attachments) const;
  std::string fetch_gmail_attachment_base64(const std::string& provider_message_id,
                                            const std::string& attachment_id) const;

  // Sending and drafts.
  dom::Message send_message(const dom::MessageDraft& draft) const;
  dom::Message save_draft(const dom::MessageDraft& draft) const;
  // Replaces the message of the server draft; the draft as the service answers it.
  GmailDraftResponse patch_draft(const std::string& server_draft_id, std::string body) const;

  // Label changes and bulk operations.
  void move_message(const dom::MessageId& message, const dom::MailboxId& target) const;
  void update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const;
  void update_user_metadata(const dom::Message& message) const;
  void delete_message(const dom::MessageId& message) const;
  void empty_mailbox(const dom::MailboxId& mailbox) const;
  void mark_all_as_read(const dom::MailboxId& mailbox) const;
  void delete_mailbox(const dom::MailboxId& mailbox) const;

private:
  std::string message_url(std::string_view provider_message_id) const;
  void modify_labels(const std::string& provider_message_id, const std::vector<std::string>& add,
                     const std::vector<std::string>& remove) const;
  // POSTs the ids in batches of at most 1000, in order.
  void post_in_batches(const std::string& url, const std::vector<std::string>& ids,
                       const std::optional<std::string>& remove_label) const;
  // The id of the server draft known by `id` (its own id or the id of the message it
  // holds); none when the whole draft list lacks it, so the draft is gone.
  std::optional<std::string> find_server_draft_id(const std::string& id) const;
  // The id of the message a server draft holds now; none when it cannot be read.
  std::optional<std::string> message_of_server_draft(const std::string& server_draft_id) const;
  // The id of the first message of the label with this Message-ID; none when the label holds none.
  std::optional<std::string> first_message_with_message_id(const std::string& label,
                                                           const std::string& internet_message_id) const;
  // The id of the draft message with this Message-ID; none when none is found or the search fails.
  std::optional<std::string> find_draft_by_message_id(const std::string& internet_message_id) const;

  tovrin_providers_common::ProviderContext context_;
  tovrin_providers_common::BearerHttpClient client_;
  SharedGmailState state_;
  dom::Clock clock_;
};

}  // namespace tovrin_providers_gmail
