#pragma once
// Wire records of Graph message rows, mail folders and the delta page, with their
// mappings into domain records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_graph::graph {

// "name", "address".
struct GraphEmail {
  std::optional<std::string> name;
  std::optional<std::string> address;
  friend bool operator==(const GraphEmail&, const GraphEmail&) = default;
};

// "emailAddress": the value of "from" and "sender".
struct GraphRecipient {
  std::optional<GraphEmail> email_address;
  friend bool operator==(const GraphRecipient&, const GraphRecipient&) = default;
};

// "emailAddress": one entry of the recipient lists.
struct GraphRecipientWrapper {
  std::optional<GraphEmail> email_address;
  friend bool operator==(const GraphRecipientWrapper&, const GraphRecipientWrapper&) = default;
};

// "flagStatus".
struct GraphFlag {
  std::optional<std::string> flag_status;
  friend bool operator==(const GraphFlag&, const GraphFlag&) = default;
};

// "_reason"; only the presence of "@removed" matters.
struct RemovalMeta {
  std::optional<std::string> reason;
  friend bool operator==(const RemovalMeta&, const RemovalMeta&) = default;
};

// "contentType", "content".
struct GraphMessageBody {
  std::optional<std::string> content_type;
  std::optional<std::string> content;
  friend bool operator==(const GraphMessageBody&, const GraphMessageBody&) = default;
};

// "id", "value": one of a message's single-value extended properties (the value as text).
struct GraphExtendedProperty {
  std::optional<std::string> id;
  std::optional<std::string> value;
  friend bool operator==(const GraphExtendedProperty&, const GraphExtendedProperty&) = default;
};

// One message resource; all 21 keys optional, in this order.
struct GraphDeltaRow {
  std::optional<std::string> id;
  std::optional<RemovalMeta> removed;  // "@removed"
  std::optional<std::string> conversation_id;
  std::optional<std::string> subject;
  std::optional<tovrin_domain::Timestamp> received_date_time;  // RFC 3339 with an offset
  std::optional<tovrin_domain::Timestamp> sent_date_time;
  std::optional<bool> is_read;
  std::optional<std::string> internet_message_id;
  std::optional<std::string> body_preview;
  std::optional<GraphMessageBody> body;
  std::optional<std::string> importance;
  std::optional<std::vector<std::string>> categories;
  std::optional<GraphFlag> flag;
  std::optional<bool> has_attachments;
  std::optional<GraphRecipient> from;
  std::optional<GraphRecipient> sender;
  std::optional<std::vector<GraphRecipientWrapper>> to_recipients;
  std::optional<std::vector<GraphRecipientWrapper>> cc_recipients;
  std::optional<std::vector<GraphRecipientWrapper>> bcc_recipients;
  std::optional<std::vector<GraphRecipientWrapper>> reply_to;
  // "singleValueExtendedProperties": the message's size in bytes is the one asked for there.
  std::optional<std::vector<GraphExtendedProperty>> single_value_extended_properties;
  friend bool operator==(const GraphDeltaRow&, const GraphDeltaRow&) = default;
};

// One mail folder: "id" and "displayName" required.
struct GraphMailFolder {
  std::string id;
  std::string display_name;
  std::optional<std::string> parent_folder_id;
  std::optional<std::int32_t> child_folder_count;
  std::optional<std::int32_t> unread_item_count;
  std::optional<std::int32_t> total_item_count;
  friend bool operator==(const GraphMailFolder&, const GraphMailFolder&) = default;
};

// One folder page: "value" only; a next link is skipped.
struct ODataFolderList {
  std::vector<GraphMailFolder> value;
};

// One delta page: "value", "@odata.nextLink", "@odata.deltaLink".
struct ODataDeltaEnvelope {
  std::vector<GraphDeltaRow> value;
  std::optional<std::string> next_link;
  std::optional<std::string> delta_link;
};

void read(tovrin_wire::Reader& r, GraphEmail& v);
void read(tovrin_wire::Reader& r, GraphRecipient& v);
void read(tovrin_wire::Reader& r, GraphRecipientWrapper& v);
void read(tovrin_wire::Reader& r, GraphFlag& v);
void read(tovrin_wire::Reader& r, RemovalMeta& v);
void read(tovrin_wire::Reader& r, GraphMessageBody& v);
void read(tovrin_wire::Reader& r, GraphExtendedProperty& v);
void read(tovrin_wire::Reader& r, GraphDeltaRow& v);
void read(tovrin_wire::Reader& r, GraphMailFolder& v);
void read(tovrin_wire::Reader& r, ODataFolderList& v);
void read(tovrin_wire::Reader& r, ODataDeltaEnvelope& v);

// The ids the service gives for the well-known folder names, each when found.
struct WellKnownFolderIds {
  std::optional<std::string> inbox;         // "inbox"
  std::optional<std::string> sent_items;    // "sentitems"
  std::optional<std::string> drafts;        // "drafts"
  std::optional<std::string> deleted_items; // "deleteditems"
  std::optional<std::string> junk_email;    // "junkemail"
  std::optional<std::string> archive;       // "archive"
};

// An address from a Graph email object, or none when it has no usable address.
std::optional<tovrin_domain::MailAddress> map_email(const std::optional<GraphEmail>& email);

// A message row as a domain message in `mailbox`; `now` gives the received time of a
// row that carries no time at all.
tovrin_domain::Message map_delta_row_to_message(const GraphDeltaRow& row, const tovrin_domain::AccountId& account,
                                                const tovrin_domain::MailboxId& mailbox,
                                                const std::string& provider_message_id,
                                                const tovrin_domain::Clock& now = tovrin_domain::system_clock());

// A folder as a mailbox; the role comes from the well-known ids, else from the name.
tovrin_domain::Mailbox map_folder_to_mailbox(const GraphMailFolder& folder, const tovrin_domain::AccountId& account,
                                             const WellKnownFolderIds& well_known);

// Listing order of a role: inbox, sent, drafts, outbox, archive, spam, trash, custom.
int mailbox_role_sort_position(tovrin_domain::MailboxRole role);
// Stable sort by role position, then by the ASCII-lower-cased name.
void sort_mailboxes(std::vector<tovrin_domain::Mailbox>& mailboxes);

}  // namespace tovrin_providers_graph::graph
