#pragma once
// The message record and its parts (addresses, attachments, flags, colour categories), the
// message equality of the message list, and the rules on bodies and list headers.
// Plain values; never touch storage. The HTML body is shared between copies of a message
// and carries its own cached fingerprint, so comparing messages never rereads it.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/raw_enum.hpp"

namespace tovrin_app {

// The senders the core's providers write for a message that has none (shared with the core).
inline constexpr std::array<std::string_view, 3> kUnknownSenderPlaceholders{
    "unknown@unknown.invalid", "unknown-sender@unknown.invalid", "no-sender@unknown.invalid"};

struct MailAddress {
  std::optional<std::string> name;
  std::string email;

  // One address as typed or as found in a header (RFC 5322 mailbox: quoted names, comments,
  // angle brackets, UTF-8); text that is no valid mailbox falls back to the plain rule: the
  // text between the first "<" and ">" is the address, the text before it the name.
  static std::optional<MailAddress> parseRFC822(const std::optional<std::string>& text);
  // An RFC 5322 address list: commas inside quotes, comments and angle brackets do not split,
  // groups ("Team: a@x, b@y;") give their members.
  static std::vector<MailAddress> parseRFC822List(const std::optional<std::string>& text);
  static bool isUnknownSenderPlaceholder(const MailAddress& address);
  static bool isUnknownSenderPlaceholder(std::string_view email);
  // Trimmed, not empty, holds an at-sign and is no placeholder.
  static bool isDeliverableEmail(std::string_view email);
  static MailAddress resolvingFrom(const std::optional<MailAddress>& from, const std::optional<MailAddress>& sender,
                                   std::string_view accountSmtpAddress,
                                   const std::optional<std::string>& preferredName);

  friend bool operator==(const MailAddress&, const MailAddress&) = default;
};

struct MessageAttachment {
  std::string filename;
  std::string mimeType;
  std::int64_t sizeBytes = 0;
  std::optional<std::int64_t> partIndex;
  std::optional<std::string> dataBase64;

  friend bool operator==(const MessageAttachment&, const MessageAttachment&) = default;
};

enum class MessageFlag { read, starred, answered, forwarded, draft, deleted };
template <>
struct RawValues<MessageFlag> {
  static constexpr std::array<std::string_view, 6> names{"read",      "starred", "answered",
                                                         "forwarded", "draft",   "deleted"};
};

enum class MessageColorCategory { red, orange, yellow, green, blue, purple, gray };
template <>
struct RawValues<MessageColorCategory> {
  static constexpr std::array<std::string_view, 7> names{"red", "orange", "yellow", "green", "blue", "purple", "gray"};
};
// "Red" ... "Gray".
std::string serverCategoryLabel(MessageColorCategory c);
// "Tovrin/Red" ... "Tovrin/Gray".
std::string gmailCategoryLabelName(MessageColorCategory c);
std::optional<MessageColorCategory> categoryFromGraphCategories(const std::vector<std::string>& names);
std::optional<MessageColorCategory> categoryFromGmailLabelNames(const std::vector<std::string>& names);
std::optional<MessageColorCategory> categoryFromGmailLabelIds(
    const std::vector<std::string>& ids, const std::unordered_map<std::string, std::string>& labelNameById);

// An immutable text shared by copies of a message, with its list fingerprint cached once.
class SharedText {
 public:
  SharedText() : SharedText(std::string()) {}
  SharedText(std::string text);  // NOLINT: implicit, reads like a string field
  SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& str() const noexcept { return payload_->text; }
  operator const std::string&() const noexcept { return payload_->text; }  // NOLINT
  bool empty() const noexcept { return payload_->text.empty(); }
  std::size_t size() const noexcept { return payload_->text.size(); }
  // FNV-1a 64 of the UTF-8 bytes of the first 4096 characters; computed once per text.
  std::uint64_t prefixHash() const;

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.payload_ == b.payload_ || a.payload_->text == b.payload_->text;
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.payload_->text == b; }

 private:
  struct Payload {
    std::string text;
    mutable std::once_flag once;
    mutable std::uint64_t prefixHash = 0;
  };
  std::shared_ptr<const Payload> payload_;
};

struct Message {
  MessageID id;
  AccountID accountId{Uuid{}};
  std::string providerMessageId;
  std::optional<std::string> threadId;
  std::vector<MailboxID> mailboxIds;
  MailAddress from;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> bcc;
  std::vector<MailAddress> replyTo;
  std::string subject;
  Instant receivedAt{};
  std::optional<Instant> sentAt;
  std::set<MessageFlag> flags;
  std::vector<std::string> labels;
  std::optional<std::string> snippet;
  std::optional<std::string> bodyPlain;
  std::optional<SharedText> bodyHtml;
  std::optional<Bytes> rawRFC822;
  std::vector<MessageAttachment> attachments;
  std::optional<std::string> internetMessageId;
  std::optional<std::string> inReplyTo;
  std::vector<std::string> references;
  std::optional<std::string> syncVersion;
  bool isImportant = false;
  std::optional<Instant> followUpAt;
  std::optional<MessageColorCategory> category;
  bool storeHasBodyPayload = false;
  bool attachmentMetadataConfirmed = false;
  std::optional<bool> syncReadState;
  std::optional<bool> syncStarredState;
  std::optional<bool> syncDraftState;
  // Set (to its size in bytes) on a message too large to download whole: it keeps its headers
  // and no body is asked for.
  std::optional<std::int64_t> tooLargeBytes;
  // With tooLargeBytes: the server did not say the size, and the message is larger than that.
  bool tooLargeAtLeast = false;

  Message() = default;
  // Trims the provider message id and builds `id` from it.
  Message(AccountID accountId, std::string_view providerMessageId);

  // What the message list shows plus a fingerprint of the bodies (never a whole body).
  friend bool operator==(const Message& a, const Message& b);
  std::uint64_t bodyListDisplayFingerprint() const;

  // Blank after trimming, or "(no subject)" in any letter case.
  static bool isPlaceholderSyncSubject(std::string_view subject);
  bool isInLocalOutbox() const;
  // What the list shows under the subject: the preview, or for a message too large to download
  // a line saying so with its size.
  std::optional<std::string> listSnippet() const;
  // "300 MB": a size as the list and the reader give it (binary units).
  static std::string sizeText(std::int64_t bytes);
  // The size of a message too large to download: "300 MB", or "at least 192 MB" where the server
  // did not say it. Empty for any other message.
  std::string tooLargeSizeText() const;

  // Body and header rules. Those that need the reader's MIME helpers take them as an argument.
  bool hasRenderableBodyInMemory() const;
  bool needsListHeaderRepair() const;
  Message mergingRicherListHeaders(const Message& other) const;
};
std::size_t hashValue(const Message& m) noexcept;

// What the body rules need of the reader's MIME helpers (the mail reading layer provides them).
class MimeBodyServices {
 public:
  struct DecodedAttachment {
    MessageAttachment meta;
    Bytes data;
  };
  struct DisplayBodies {
    std::optional<std::string> html;
    std::optional<std::string> plain;
  };
  virtual ~MimeBodyServices() = default;
  virtual bool needsStoreBodyHydration(const Message& message) const = 0;
  virtual DisplayBodies displayBodies(const Message& message) const = 0;
  virtual std::optional<DecodedAttachment> decodeAttachment(const Bytes& rawRFC822, std::int64_t partIndex) const = 0;
};

bool hasReaderBodyInMemory(const Message& m, const MimeBodyServices& mime);
bool needsBodyMemoryHydration(const Message& m, const MimeBodyServices& mime);
bool needsAttachmentPayloadHydration(const Message& m, const MimeBodyServices& mime);
void normalizeLoadedBodyForDisplay(Message& m, const MimeBodyServices& mime);
std::optional<MimeBodyServices::DecodedAttachment> decodedPayload(const MessageAttachment& a, const Message& from,
                                                                  const MimeBodyServices& mime);
bool hasDecodablePayload(const MessageAttachment& a, const Message& in, const MimeBodyServices& mime);

// The reader's stored-HTML repair: entity-encoded markup decoded, then "&gt;" after a quote
// or semicolon turned back into ">".
std::string maybeRepairStoredHTML(std::string_view html);
std::uint64_t utf8FNV1a64(std::string_view text) noexcept;

std::size_t hashValue(const MailAddress& a) noexcept;
std::size_t hashValue(const MessageAttachment& a) noexcept;

}  // namespace tovrin_app

TOVRIN_APP_STD_HASH(MailAddress)
TOVRIN_APP_STD_HASH(MessageAttachment)
TOVRIN_APP_STD_HASH(Message)
