/*
 * Decodes Graph's mail JSON into DTOs and maps messages and folders to the domain model. The
 * readers are lenient: for messages every field is optional, and the mapping functions choose the
 * fallbacks. Senders and recipients go through map_email, which decides what counts as a usable
 * address. Folder roles are found by well-known id first and by name second, and the role then
 * drives the sort order of mailboxes.
 */
#include "tovrin_providers_graph/graph/types.hpp"

#include <algorithm>

#include "tovrin_domain/text.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_graph::graph {

namespace dom = tovrin_domain;
using tovrin_wire::Field;
using tovrin_wire::Reader;
using tovrin_wire::RecordShape;
using tovrin_wire::read_fields;

namespace {

constexpr auto kOpt = tovrin_wire::FieldKind::optional;
constexpr auto kReq = tovrin_wire::FieldKind::required;

}  // namespace

void read(Reader& r, GraphEmail& v) {
  static const RecordShape shape{"GraphEmail", {{"name", kOpt}, {"address", kOpt}}};
  read_fields(r, shape, v.name, v.address);
}

void read(Reader& r, GraphRecipient& v) {
  static const RecordShape shape{"GraphRecipient", {{"emailAddress", kOpt}}};
  read_fields(r, shape, v.email_address);
}

void read(Reader& r, GraphRecipientWrapper& v) {
  static const RecordShape shape{"GraphRecipientWrapper", {{"emailAddress", kOpt}}};
  read_fields(r, shape, v.email_address);
}

void read(Reader& r, GraphFlag& v) {
  static const RecordShape shape{"GraphFlag", {{"flagStatus", kOpt}}};
  read_fields(r, shape, v.flag_status);
}

void read(Reader& r, RemovalMeta& v) {
  static const RecordShape shape{"RemovalMeta", {{"_reason", kOpt}}};
  read_fields(r, shape, v.reason);
}

void read(Reader& r, GraphMessageBody& v) {
  static const RecordShape shape{"GraphMessageBody", {{"contentType", kOpt}, {"content", kOpt}}};
  read_fields(r, shape, v.content_type, v.content);
}

void read(Reader& r, GraphExtendedProperty& v) {
  static const RecordShape shape{"GraphExtendedProperty", {{"id", kOpt}, {"value", kOpt}}};
  read_fields(r, shape, v.id, v.value);
}

void read(Reader& r, GraphDeltaRow& v) {
  // Nothing is required, not even the id, because rows differ in content: a removed message has
  // few fields, and the lookup by internet message id selects only "id". Users of a row must check
  // the id themselves.
  static const RecordShape shape{"GraphDeltaRow",
                                 {{"id", kOpt},
                                  {"@removed", kOpt},
                                  {"conversationId", kOpt},
                                  {"subject", kOpt},
                                  {"receivedDateTime", kOpt},
                                  {"sentDateTime", kOpt},
                                  {"isRead", kOpt},
                                  {"internetMessageId", kOpt},
                                  {"bodyPreview", kOpt},
                                  {"body", kOpt},
                                  {"importance", kOpt},
                                  {"categories", kOpt},
                                  {"flag", kOpt},
                                  {"hasAttachments", kOpt},
                                  {"from", kOpt},
                                  {"sender", kOpt},
                                  {"toRecipients", kOpt},
                                  {"ccRecipients", kOpt},
                                  {"bccRecipients", kOpt},
                                  {"replyTo", kOpt},
                                  {"singleValueExtendedProperties", kOpt}}};
  // The targets follow the order of the names in the shape above; a new field has to be inserted
  // at the same place in both.
  read_fields(r, shape, v.id, v.removed, v.conversation_id, v.subject, v.received_date_time, v.sent_date_time,
              v.is_read, v.internet_message_id, v.body_preview, v.body, v.importance, v.categories, v.flag,
              v.has_attachments, v.from, v.sender, v.to_recipients, v.cc_recipients, v.bcc_recipients, v.reply_to,
              v.single_value_extended_properties);
}

void read(Reader& r, GraphMailFolder& v) {
  // A folder without an id or name could not be identified or shown, so these two are required,
  // while missing counts become 0 in the mapping.
  static const RecordShape shape{"GraphMailFolder",
                                 {{"id", kReq},
                                  {"displayName", kReq},
                                  {"parentFolderId", kOpt},
                                  {"childFolderCount", kOpt},
                                  {"unreadItemCount", kOpt},
                                  {"totalItemCount", kOpt}}};
  read_fields(r, shape, v.id, v.display_name, v.parent_folder_id, v.child_folder_count, v.unread_item_count,
              v.total_item_count);
}

void read(Reader& r, ODataFolderList& v) {
  static const RecordShape shape{"ODataFolderList", {{"value", kReq}}};
  read_fields(r, shape, v.value);
}

void read(Reader& r, ODataDeltaEnvelope& v) {
  // Both links are optional because Graph sends a next link while more pages follow and a delta
  // link at the end of a round.
  static const RecordShape shape{"ODataDeltaEnvelope",
                                 {{"value", kReq}, {"@odata.nextLink", kOpt}, {"@odata.deltaLink", kOpt}}};
  read_fields(r, shape, v.value, v.next_link, v.delta_link);
}

// Yields an address or nothing, never an entry with an empty address. Both parts are trimmed
// first, and an absent part is treated like a blank one.
std::optional<dom::MailAddress> map_email(const std::optional<GraphEmail>& email) {
  if (!email) return std::nullopt;
  std::string_view address = dom::trim_unicode_whitespace(email->address ? std::string_view(*email->address) : "");
  std::string_view name = dom::trim_unicode_whitespace(email->name ? std::string_view(*email->name) : "");
  if (!address.empty()) {
    dom::MailAddress out;
    out.email = std::string(address);
    if (!name.empty() && !dom::equals_ignore_ascii_case(name, address)) out.name = std::string(name);
    return out;
  }
  // Some servers put a bare address in the name when the address is missing.
  if (name.find('@') != std::string_view::npos) return dom::MailAddress{std::nullopt, std::string(name)};
  return std::nullopt;
}

namespace {

std::optional<GraphEmail> email_of(const std::optional<GraphRecipient>& r) {
  if (!r) return std::nullopt;
  return r->email_address;
}

// Entries without a usable address are skipped, so the result can be shorter than the wire list;
// an absent list gives an empty one.
std::vector<dom::MailAddress> addresses_of(const std::optional<std::vector<GraphRecipientWrapper>>& list) {
  std::vector<dom::MailAddress> out;
  if (!list) return out;
  for (const auto& entry : *list) {
    if (auto a = map_email(entry.email_address)) out.push_back(std::move(*a));
  }
  return out;
}

// A completed follow-up flag still counts as starred. The comparison is case-sensitive.
bool is_starred_status(const std::string& status) { return status == "flagged" || status == "complete"; }

// Whether an extended property's id names the message size: the service answers in its own
// spelling ("Integer 0xe08"), not always the one asked for.
bool names_message_size(std::string_view id) {
  const std::string lower = dom::ascii_lower(dom::trim_unicode_whitespace(id));
  constexpr std::string_view kType = "integer 0x";
  // Requires one to eight hex digits after the ten-character prefix; eight is the most that fits
  // the 32-bit tag without overflow.
  if (!lower.starts_with(kType) || lower.size() == kType.size() || lower.size() > kType.size() + 8) return false;
  std::uint32_t tag = 0;
  // Comparing the number and not the text makes case and leading zeros irrelevant: "0xe08" and
  // "0x0E08" both give 14, 224, 3592, the latter after a leading 0. Any other character rejects
  // the id.
  for (char c : std::string_view(lower).substr(kType.size())) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    tag = tag * 16 + static_cast<std::uint32_t>(digit);
  }
  return tag == kMessageSizeTag;
}

// The first property that names the size and has a value decides: if its value is not a plain
// number, the size is unknown and no later property is tried.
std::optional<std::uint64_t> message_size(const std::optional<std::vector<GraphExtendedProperty>>& properties) {
  if (!properties) return std::nullopt;
  for (const auto& p : *properties) {
    if (!p.id || !p.value || !names_message_size(*p.id)) continue;
    const std::string_view text = dom::trim_unicode_whitespace(*p.value);
    // Up to 19 digits always fit into 64 unsigned bits, since the largest such number is just
    // below 10^19 and the limit is about 1.8 * 10^19. With signs, blanks and other characters
    // refused as well, stoull cannot throw.
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoull(std::string(text));
  }
  return std::nullopt;
}

}  // namespace

// Maps a row to a message of the given mailbox. The id is a separate argument because the row's
// own id is optional, and it also serves as the sync version. Absent fields get fallbacks, so the
// result always has a sender, a subject and a received time.
dom::Message map_delta_row_to_message(const GraphDeltaRow& row, const dom::AccountId& account,
                                      const dom::MailboxId& mailbox, const std::string& provider_message_id,
                                      const dom::Clock& now) {
  dom::Message m;
  m.id = dom::MessageId::create(account, provider_message_id);
  m.account_id = account;
  m.provider_message_id = provider_message_id;
  m.thread_id = row.conversation_id;
  m.mailbox_ids.push_back(mailbox);
  // The author in "from" wins over the technical "sender". If neither has a usable address, a
  // fixed placeholder is stored.
  if (auto from = map_email(email_of(row.from))) {
    m.from = std::move(*from);
  } else if (auto sender = map_email(email_of(row.sender))) {
    m.from = std::move(*sender);
  } else {
    m.from = dom::MailAddress{std::nullopt, std::string(dom::kUnknownSenderAddress)};
  }
  m.to = addresses_of(row.to_recipients);
  m.cc = addresses_of(row.cc_recipients);
  m.bcc = addresses_of(row.bcc_recipients);
  m.reply_to = addresses_of(row.reply_to);
  m.subject = row.subject.value_or("(no subject)");
  if (row.received_date_time) {
    m.received_at = *row.received_date_time;
  } else if (row.sent_date_time) {
    m.received_at = *row.sent_date_time;
  } else {
    // The clock is the last resort, after the received and the sent time. It may be an empty
    // function, in which case the system time is used.
    m.received_at = now ? now() : dom::now_utc();
  }
  m.sent_at = row.sent_date_time;
  if (row.is_read.value_or(false)) m.flags.push_back(dom::MessageFlag::read);
  std::optional<std::string> flag_status = row.flag ? row.flag->flag_status : std::nullopt;
  if (flag_status && is_starred_status(*flag_status)) m.flags.push_back(dom::MessageFlag::starred);
  // The fallback is the subject as received, not the "(no subject)" text, so the snippet stays
  // empty when both fields are absent.
  m.snippet = row.body_preview ? row.body_preview : row.subject;
  if (row.body && row.body->content) {
    // Any content type containing "html" goes to the HTML body. Everything else, including a
    // missing type, is kept as plain text.
    std::string type = dom::ascii_lower(row.body->content_type.value_or(""));
    if (type.find("html") != std::string::npos) {
      m.body_html = row.body->content;
    } else {
      m.body_plain = row.body->content;
    }
  }
  m.internet_message_id = row.internet_message_id;
  m.sync_version = provider_message_id;
  m.is_important = row.importance && dom::equals_ignore_ascii_case(*row.importance, "high");
  m.store_has_body_payload = m.body_plain.has_value() || m.body_html.has_value();
  // Unlike the flags list, which cannot tell unread from not stated, the two sync states stay
  // empty when the row says nothing about them.
  m.sync_read_state = row.is_read;
  if (flag_status) m.sync_starred_state = is_starred_status(*flag_status);
  m.size_bytes = message_size(row.single_value_extended_properties);
  return m;
}

// Picks the role by id before looking at the name, because a well-known folder keeps its id while
// its display name may be translated or chosen by a user.
dom::Mailbox map_folder_to_mailbox(const GraphMailFolder& folder, const dom::AccountId& account,
                                   const WellKnownFolderIds& well_known) {
  dom::Mailbox box;
  box.id = dom::MailboxId::create(account, folder.id);
  box.account_id = account;
  box.provider_mailbox_id = folder.id;
  box.name = folder.display_name;
  box.parent_provider_mailbox_id = folder.parent_folder_id;
  box.unread_count = folder.unread_item_count.value_or(0);
  box.total_count = folder.total_item_count.value_or(0);

  // Holds pointers to the optional ids, so nothing is copied; ids that are not known are skipped
  // in the loop.
  const std::pair<const std::optional<std::string>*, dom::MailboxRole> by_id[] = {
      {&well_known.inbox, dom::MailboxRole::inbox},         {&well_known.sent_items, dom::MailboxRole::sent},
      {&well_known.drafts, dom::MailboxRole::drafts},       {&well_known.deleted_items, dom::MailboxRole::trash},
      {&well_known.junk_email, dom::MailboxRole::spam},     {&well_known.archive, dom::MailboxRole::archive},
  };
  for (const auto& [id, role] : by_id) {
    if (*id && **id == folder.id) {
      box.role = role;
      return box;
    }
  }
  // The order of the tests matters, since the first match wins: "Sent archive" becomes sent, not
  // archive. Inbox and outbox need the whole name, so "Inbox copies" ends up as custom.
  std::string name = dom::ascii_lower(folder.display_name);
  auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
  if (name == "inbox") box.role = dom::MailboxRole::inbox;
  else if (has("sent")) box.role = dom::MailboxRole::sent;
  else if (has("draft")) box.role = dom::MailboxRole::drafts;
  else if (has("deleted") || has("trash")) box.role = dom::MailboxRole::trash;
  else if (has("junk") || has("spam")) box.role = dom::MailboxRole::spam;
  else if (has("archive")) box.role = dom::MailboxRole::archive;
  else if (name == "outbox") box.role = dom::MailboxRole::outbox;
  else box.role = dom::MailboxRole::custom;
  return box;
}

int mailbox_role_sort_position(dom::MailboxRole role) {
  // The switch has no default, so a compiler can warn when a new role is missing. The return after
  // it covers values outside the enumeration and sorts them with the custom folders.
  switch (role) {
    case dom::MailboxRole::inbox: return 0;
    case dom::MailboxRole::sent: return 1;
    case dom::MailboxRole::drafts: return 2;
    case dom::MailboxRole::outbox: return 3;
    case dom::MailboxRole::archive: return 4;
    case dom::MailboxRole::spam: return 5;
    case dom::MailboxRole::trash: return 6;
    case dom::MailboxRole::custom: return 7;
  }
  return 7;
}

// Orders by role, then by name without regard to ASCII case, so the custom folders "beta" and
// "Alpha" come out as Alpha, beta. The sort is stable: folders equal in both keep their previous
// order.
void sort_mailboxes(std::vector<dom::Mailbox>& mailboxes) {
  std::stable_sort(mailboxes.begin(), mailboxes.end(), [](const dom::Mailbox& a, const dom::Mailbox& b) {
    int pa = mailbox_role_sort_position(a.role);
    int pb = mailbox_role_sort_position(b.role);
    if (pa != pb) return pa < pb;
    return dom::ascii_lower(a.name) < dom::ascii_lower(b.name);
  });
}

}  // namespace tovrin_providers_graph::graph
