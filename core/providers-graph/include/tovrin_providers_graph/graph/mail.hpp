#pragma once
// The Graph mail operations object and the attachment wire records.
#include <cstdint>
#include <functional>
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
#include "tovrin_providers_graph/graph/types.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_graph::graph {

// One listed attachment: "id", "name", "contentType", "size"; none required.
struct GraphAttachmentRow {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> content_type;
  std::optional<std::int64_t> size;
  friend bool operator==(const GraphAttachmentRow&, const GraphAttachmentRow&) = default;
};

// "value", optional.
struct GraphAttachmentsResponse {
  std::optional<std::vector<GraphAttachmentRow>> value;
};

// "contentBytes", optional: standard base64 text.
struct GraphAttachmentDetail {
  std::optional<std::string> content_bytes;
};

void read(tovrin_wire::Reader& r, GraphAttachmentRow& v);
void read(tovrin_wire::Reader& r, GraphAttachmentsResponse& v);
void read(tovrin_wire::Reader& r, GraphAttachmentDetail& v);

// The download failure of an attachment that has no content bytes.
inline constexpr std::string_view kNoContentBytes = "Graph attachment has no contentBytes";

// Every Graph mail request of one core call goes through one of these. It keeps no token:
// the context is asked for "graph_access" anew by each operation (and by get_json on
// each page), so a token the host refreshed is used at once.
class GraphMailOps {
public:
  explicit GraphMailOps(tovrin_providers_common::ProviderContext context);
  static GraphMailOps create(tovrin_providers_common::ProviderContext context) {
    return GraphMailOps(std::move(context));
  }

  // Reads "now" for received times of time-less rows and for sent-message records.
  GraphMailOps& with_clock(tovrin_domain::Clock clock);

  const std::string& base() const noexcept { return base_; }
  const tovrin_providers_common::ProviderContext& context() const noexcept { return context_; }
  const tovrin_providers_common::BearerHttpClient& client() const noexcept { return client_; }
  tovrin_domain::Timestamp now() const { return clock_(); }

  // The account's access token; ProviderError::AuthFailed when absent or empty.
  std::string access_token() const;
  // One request under the conventions: content type "application/json", the
  // immutable-id Prefer value, the bearer token. Answers a 2xx response, else throws.
  tovrin_providers_common::BearerHttpResponse request(const std::string& method, const std::string& url,
                                                      const std::string& token,
                                                      std::optional<std::string> body = std::nullopt) const;
  // GET of an absolute URL with a token asked for on this call; the 2xx body unread.
  std::string get_json(const std::string& url) const;

  // First page of a folder's delta pass: the stored token when it is a Graph link,
  // else the folder's delta address.
  std::string delta_entry_url(std::string_view folder_id,
                              const std::optional<tovrin_domain::SyncToken>& sync_token) const;
  ODataDeltaEnvelope fetch_delta_page(const std::string& url) const;
  tovrin_domain::MailboxSyncResult sync_mailbox_delta(const tovrin_domain::MailboxId& mailbox,
                                                      const std::optional<tovrin_domain::SyncToken>& sync_token) const;

  // Folders.
  // One page of a folder listing: its folders (read as ODataFolderList) and its next link.
  struct FolderPage {
    std::vector<GraphMailFolder> value;
    std::optional<std::string> next_link;
  };
  FolderPage fetch_folder_page(const std::string& url) const;
  // The id of a well-known folder ("inbox", "sentitems", ...), when the reply names one.
  std::optional<std::string> fetch_well_known_id(std::string_view name) const;
  std::vector<tovrin_domain::Mailbox> list_mailboxes(const tovrin_domain::AccountId& account) const;
  tovrin_domain::Mailbox create_mailbox(const tovrin_domain::AccountId& account, const std::string& display_name,
                                        const std::optional<tovrin_domain::MailboxId>& parent) const;
  void rename_mailbox(const tovrin_domain::MailboxId& mailbox, const std::string& new_display_name) const;

  // Whole messages.
  tovrin_domain::Message fetch_message(const tovrin_domain::MessageId& message) const;
  std::vector<tovrin_domain::MessageAttachment> fetch_message_attachments(const std::string& checked_id) const;
  std::string fetch_graph_attachment_base64(const std::string& checked_id, const std::string& attachment_id) const;

  // Sending and drafts.
  // The Graph message object of a draft as compact JSON, keys in byte order.
  static std::string draft_message_json(const tovrin_domain::MessageDraft& draft);
  tovrin_domain::Message send_message(const tovrin_domain::MessageDraft& draft) const;
  tovrin_domain::Message save_draft(const tovrin_domain::MessageDraft& draft) const;

  // Changes to one message.
  void move_message(const tovrin_domain::MessageId& message, const tovrin_domain::MailboxId& target) const;
  void update_flags(const tovrin_domain::MessageId& message, const std::vector<tovrin_domain::MessageFlag>& flags) const;
  void delete_message(const tovrin_domain::MessageId& message) const;
  void update_user_metadata(const tovrin_domain::Message& message) const;

  // Folder-wide operations, search and the phishing report.
  void mark_all_as_read(const tovrin_domain::MailboxId& mailbox) const;
  void empty_mailbox(const tovrin_domain::MailboxId& mailbox) const;
  void delete_all_messages_in_folder(const std::string& checked_folder_id, const std::string& token) const;
  void move_all_messages_in_folder(const std::string& checked_folder_id, const std::string& destination_id,
                                   const std::string& token) const;
  void delete_mailbox(const tovrin_domain::MailboxId& mailbox) const;
  std::vector<tovrin_domain::Message> remote_search_messages(const tovrin_domain::AccountId& account,
                                                             const tovrin_domain::MailboxId& mailbox,
                                                             const std::string& query, std::uint32_t limit) const;
  // Whether the folder holds a message with this Message-ID (a filter on internetMessageId).
  bool mailbox_holds_message_id(const tovrin_domain::MailboxId& mailbox, const std::string& internet_message_id) const;
  void report_message_as_phishing(const std::string& provider_message_id, bool move_when_reported) const;

private:
  // Runs `change` once on every message an id listing names, until the listing names none but
  // those whose change failed; these are reported as "N messages " + left_text.
  void change_every_listed_message(const std::string& first_page, bool follow_empty_pages, std::string_view left_text,
                                   const std::function<void(const std::string&)>& change) const;

  std::string base_;
  tovrin_providers_common::ProviderContext context_;
  tovrin_providers_common::BearerHttpClient client_;
  tovrin_domain::Clock clock_;
};

// True for a ServerRejected failure whose message holds "SyncStateNotFound" or "HTTP 410".
bool graph_sync_state_expired(const tovrin_domain::ProviderError& error);

}  // namespace tovrin_providers_graph::graph
