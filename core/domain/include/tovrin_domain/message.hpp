#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/bytes.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_domain/wire_names.hpp"

namespace tovrin_domain {

// The sender address that providers put on a message whose sender is unknown.
inline constexpr std::string_view kUnknownSenderAddress = "unknown@unknown.invalid";
// Every address recognised as an unknown-sender placeholder (lower case); the first is the one above.
inline constexpr std::array<std::string_view, 3> kUnknownSenderPlaceholders{
    "unknown@unknown.invalid", "unknown-sender@unknown.invalid", "no-sender@unknown.invalid"};

struct MailAddress {
  std::optional<std::string> name;
  std::string email;

  // Trimmed, ASCII-lower-cased email equals one of kUnknownSenderPlaceholders.
  bool is_unknown_sender_placeholder() const;

  friend bool operator==(const MailAddress&, const MailAddress&) = default;
};

enum class MessageFlag : std::int32_t { read = 0, starred = 1, answered = 2, forwarded = 3, draft = 4, deleted = 5 };
template <>
struct WireNames<MessageFlag> {
  static constexpr std::array<std::string_view, 6> names{"read", "starred", "answered", "forwarded", "draft", "deleted"};
};

enum class MessageColorCategory : std::int32_t { red = 0, orange = 1, yellow = 2, green = 3, blue = 4, purple = 5, gray = 6 };
template <>
struct WireNames<MessageColorCategory> {
  static constexpr std::array<std::string_view, 7> names{"red", "orange", "yellow", "green", "blue", "purple", "gray"};
};

// Fields in JSON key order: "filename", "mimeType", "sizeBytes", "partIndex", "dataBase64".
struct MessageAttachment {
  std::string filename;
  std::string mime_type;
  std::int64_t size_bytes = 0;
  std::optional<std::int32_t> part_index;
  std::optional<std::string> data_base64;

  friend bool operator==(const MessageAttachment&, const MessageAttachment&) = default;
};

// What the MIME parser extracts from a raw message; never exchanged as JSON.
struct ParsedBodies {
  std::optional<std::string> body_plain;
  std::optional<std::string> body_html;
  std::vector<MessageAttachment> attachments;

  friend bool operator==(const ParsedBodies&, const ParsedBodies&) = default;
};

// Fields in JSON key order (32). raw_rfc822 and the three sync_* states are left out
// of the JSON when none; every other optional is written as null.
struct Message {
  MessageId id;
  AccountId account_id;
  std::string provider_message_id;
  std::optional<std::string> thread_id;
  std::vector<MailboxId> mailbox_ids;
  MailAddress from;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> bcc;
  std::vector<MailAddress> reply_to;
  std::string subject;
  Timestamp received_at{};
  std::optional<Timestamp> sent_at;
  std::vector<MessageFlag> flags;
  std::vector<std::string> labels;
  std::optional<std::string> snippet;
  std::optional<std::string> body_plain;
  std::optional<std::string> body_html;
  std::optional<Bytes> raw_rfc822;  // JSON "rawRfc822", base64
  std::vector<MessageAttachment> attachments;
  std::optional<std::string> internet_message_id;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::optional<std::string> sync_version;
  bool is_important = false;
  std::optional<Timestamp> follow_up_at;
  std::optional<MessageColorCategory> category;
  bool store_has_body_payload = false;
  bool attachment_metadata_confirmed = false;
  std::optional<bool> sync_read_state;
  std::optional<bool> sync_starred_state;
  std::optional<bool> sync_draft_state;
  // The size of the message's source as the server listed it, where it said.
  std::optional<std::uint64_t> size_bytes;
  // Set (to that size) on a message the program will not hold whole: listed by its headers
  // alone, its body never asked for by the body runs.
  std::optional<std::uint64_t> too_large_bytes;
  // With too_large_bytes: the server did not say the size, and the message is larger than that.
  bool too_large_at_least = false;

  // "local-outbox" exactly, or any id beginning with "local:".
  static bool is_local_only_mailbox(std::string_view provider_mailbox_id);
  bool uses_local_only_mailbox() const;
  // The body is complete: stored, with its attachments known (local folders always are). The
  // list shows a message from its header on; this tells the body fetch and an open what is left.
  bool is_ready_for_mail_list() const;
  // Sets the body and attachment markers when a non-empty body or source is held; never clears.
  void mark_fetched_payload_complete();

  friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace tovrin_domain
