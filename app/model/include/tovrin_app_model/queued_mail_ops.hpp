#pragma once
// The arguments of a queued mail operation, one record per operation type, as the JSON text the
// store keeps in MailOpRecord::payloadJSON and the core reads when it runs the operation; the
// de-duplication keys; and the one way every writer wraps a payload into a queued operation.
// Plain values; building a payload never touches the store.

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/json.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/providers.hpp"

namespace tovrin_app {

// The delete, move and flag records also carry the message's Internet message id: the core finds
// a message by it when the server moved the message since its id was read.
struct QueuedUpdateFlags {
  MessageID messageId;
  std::optional<MailboxID> mailboxId;
  std::optional<std::int64_t> uid;
  std::set<MessageFlag> flags;  // the whole set after the change
  std::optional<std::string> syncVersion;
  std::optional<std::string> internetMessageId;
  // The flags this change sets or clears ("changedFlags", left out when empty): the core
  // changes only these on the server, so another client's changes to the others stay.
  std::set<MessageFlag> changedFlags;
  friend bool operator==(const QueuedUpdateFlags&, const QueuedUpdateFlags&) = default;
};

struct QueuedDelete {
  MessageID messageId;
  std::optional<MailboxID> mailboxId;
  std::optional<std::int64_t> uid;
  std::optional<std::string> syncVersion;
  std::optional<bool> permanent;  // true or absent, never false
  std::optional<MailboxID> targetTrashMailboxId;
  std::optional<std::string> internetMessageId;
  friend bool operator==(const QueuedDelete&, const QueuedDelete&) = default;
};

struct QueuedMove {
  MessageID messageId;
  std::optional<MailboxID> fromMailboxId;
  std::optional<std::int64_t> uid;
  MailboxID targetMailboxId;
  std::optional<std::string> syncVersion;
  std::optional<std::string> internetMessageId;
  friend bool operator==(const QueuedMove&, const QueuedMove&) = default;
};

struct QueuedMarkAllRead {
  MailboxID mailboxId;
  friend bool operator==(const QueuedMarkAllRead&, const QueuedMarkAllRead&) = default;
};

struct QueuedEmptyMailbox {
  MailboxID mailboxId;
  friend bool operator==(const QueuedEmptyMailbox&, const QueuedEmptyMailbox&) = default;
};

struct QueuedCreateMailbox {
  std::string displayName;
  std::optional<MailboxID> parentMailboxId;
  std::string provisionalProviderMailboxId;  // "local:" + an upper-case UUID
  // "create:" + parent provider id or "root" + ":" + the trimmed, lower-cased name.
  std::string mailOpDedupKey() const;
  friend bool operator==(const QueuedCreateMailbox&, const QueuedCreateMailbox&) = default;
};

struct QueuedRenameMailbox {
  MailboxID mailboxId;
  std::string newDisplayName;
  std::string previousDisplayName;
  friend bool operator==(const QueuedRenameMailbox&, const QueuedRenameMailbox&) = default;
};

struct QueuedDeleteMailbox {
  MailboxID mailboxId;
  std::string providerMailboxId;
  std::optional<MailboxRole> role;
  friend bool operator==(const QueuedDeleteMailbox&, const QueuedDeleteMailbox&) = default;
};

struct QueuedSendMessage {
  MessageDraft draft;
  MessageID outboxMessageId;  // "outbox-" + an upper-case UUID in "local-outbox"
  friend bool operator==(const QueuedSendMessage&, const QueuedSendMessage&) = default;
};

// A record holding text that is not UTF-8: refused, never written with replaced characters.
class QueuedPayloadError : public std::runtime_error {
 public:
  QueuedPayloadError() : std::runtime_error("The change holds text that is not valid UTF-8, so it was not queued.") {}
};

// Compact JSON, keys in field order, absent optionals left out; throws QueuedPayloadError.
std::string toPayloadJson(const QueuedUpdateFlags& v);
std::string toPayloadJson(const QueuedDelete& v);
std::string toPayloadJson(const QueuedMove& v);
std::string toPayloadJson(const QueuedMarkAllRead& v);
std::string toPayloadJson(const QueuedEmptyMailbox& v);
std::string toPayloadJson(const QueuedCreateMailbox& v);
std::string toPayloadJson(const QueuedRenameMailbox& v);
std::string toPayloadJson(const QueuedDeleteMailbox& v);
std::string toPayloadJson(const QueuedSendMessage& v);

// A missing or null required key fails with JsonDecodeError; a null optional reads as absent.
template <class T>
T payloadFromJson(std::string_view json);

// Equal records give equal texts, so the text's hash is the record's hash.
template <class T>
std::size_t payloadHash(const T& v) {
  return std::hash<std::string>{}(toPayloadJson(v));
}

// An optional sign and ASCII digits that fit a signed 64-bit value; anything else gives none.
std::optional<std::int64_t> providerMessageUid(std::string_view providerMessageId);

// The folder a delete is queued from: the message's first folder known to the account that is
// not the trash, else its first folder, else none.
std::optional<MailboxID> folderOfDeletedMessage(const Message& message, const std::vector<Mailbox>& accountFolders);

// The record a flag change queues for a message as it is after the change, with the flags the
// change sets or clears.
QueuedUpdateFlags queuedUpdateFlags(const Message& message, std::set<MessageFlag> changed = {});
QueuedDelete queuedDelete(const Message& message, bool permanent, const std::optional<MailboxID>& trash,
                          const std::vector<Mailbox>& accountFolders);
QueuedMove queuedMove(const Message& message, const std::optional<MailboxID>& from, const MailboxID& target);

// The queued operation around a payload: a new id, due now, no attempts and no error yet.
MailOpRecord queuedMailOp(const AccountID& accountId, MailOpType type, std::string payloadJSON,
                          std::optional<std::string> dedupKey, Instant now);

// The payload of one queued send, read back for the outbox cancel; none when it does not read.
std::optional<QueuedSendMessage> readQueuedSend(const MailOpRecord& op);

}  // namespace tovrin_app
