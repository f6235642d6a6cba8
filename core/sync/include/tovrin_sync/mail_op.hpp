#pragma once
// The queue of the user's offline mail changes: one record becomes one provider call,
// then is completed, retried later or dead-lettered with its local change rolled back.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/mail_op.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_sync::mail_op {

using tovrin_domain::AccountId;
using tovrin_domain::MailOpRecord;
using tovrin_domain::ProviderError;

// Turns one queued record into one provider call. Throws ProviderError. A move answers the
// message's new id when the server reported one.
class MailOpExecutor {
 public:
  virtual ~MailOpExecutor() = default;
  virtual std::optional<tovrin_domain::MessageId> execute_op(const tovrin_providers_common::MailProvider& provider,
                                                             const MailOpRecord& record) const = 0;
  // A queued send: the message as it went out (its exact bytes where the provider has them).
  virtual tovrin_domain::Message execute_send(const tovrin_providers_common::MailProvider& provider,
                                              const MailOpRecord& record) const;
  // Whether a run of deletes of the account may be handed over as one group.
  virtual bool supports_batched_deletes(const AccountId& account) const = 0;
};

class DefaultMailOpExecutor final : public MailOpExecutor {
 public:
  std::optional<tovrin_domain::MessageId> execute_op(const tovrin_providers_common::MailProvider& provider,
                                                     const MailOpRecord& record) const override;
  bool supports_batched_deletes(const AccountId&) const override { return true; }
};

// The delete path of the queue: permanent delete, or a move to the trash folder.
// A failed trash move is the result: it never turns into a permanent delete. A trash move
// answers the message's new id when the server reported one.
std::optional<tovrin_domain::MessageId> execute_delete_message(tovrin_store::MailStore& store, const tovrin_providers_common::MailProvider& provider,
                            const MailOpRecord& record);

// The create path of the queue: the folder as the server made it (its own id).
tovrin_domain::Mailbox execute_create_mailbox(const tovrin_providers_common::MailProvider& provider,
                                              const MailOpRecord& record);

// "permanent" of a delete payload: true, false or absent (anything else, or bad JSON).
std::optional<bool> delete_permanent_flag(std::string_view payload_json);

// Payload readers over the payload text (bad JSON reads as null). Throw ProviderError ParseFailed.
tovrin_domain::MessageId parse_message_id(const AccountId& account, std::string_view payload_json);
tovrin_domain::MessageId parse_message_id_field(const AccountId& account, std::string_view payload_json,
                                                std::string_view key);
tovrin_domain::MailboxId parse_mailbox_id(const AccountId& account, std::string_view payload_json);
tovrin_domain::MailboxId parse_mailbox_id_from_payload(const AccountId& account, std::string_view payload_json);
// Trash folder of a delete: "targetTrashMailboxId", else the account's first trash folder.
// A store failure is ProviderError Unknown with the store's text.
std::optional<tovrin_domain::MailboxId> trash_mailbox_id_for_delete_op(tovrin_store::MailStore& store,
                                                                       const AccountId& account,
                                                                       std::string_view payload_json);

// A stored message the server gave a new id when it moved it.
struct MessageIdentityChange {
  tovrin_domain::MessageId previous;
  tovrin_domain::MessageId current;
};

// A queued payload written for `change.current` where it names `change.previous` (its message
// id, its numeric "uid"); none when it does not name it.
std::optional<std::string> payload_following_identity(std::string_view payload_json, const MessageIdentityChange& change);

// Errors that no retry can mend. Sign-in failures are not among them: a token can be
// refreshed or the account reconnected, and the change must not be dropped meanwhile.
bool is_permanent_error(const ProviderError& error);

// Stored error texts that dead-letter an operation before its next run.
bool is_permanent_stored_mail_op_error(std::string_view text);
bool is_graph_patch_flags_access_denied(std::string_view text);

// Order inside a batch, lower first.
int mail_op_priority(tovrin_domain::MailOpType type);

class MailOpError : public std::runtime_error {
 public:
  enum class Kind { Provider, Store };
  static MailOpError provider(const ProviderError& e);
  static MailOpError store(const std::exception& e);
  Kind kind() const noexcept { return kind_; }

 private:
  MailOpError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

using ProviderLookup =
    std::function<std::shared_ptr<const tovrin_providers_common::MailProvider>(const AccountId& account)>;

// Lower-case text marking a send that was started but never confirmed (a crash in between).
inline constexpr std::string_view kSendInFlightText = "send in progress";
inline constexpr std::string_view kSendInterruptedText =
    "Sending was interrupted before the server confirmed it. The message stays in the Outbox; "
    "check Sent before sending it again.";
// The start of the stored error of a send the server refused (or that can never go out as it
// is): it is set aside, never tried again by itself, until the user edits or withdraws it.
inline constexpr std::string_view kSendRefusedPrefix = "Not sent: ";
// The payload key of a send's second step: the message sent through a server that keeps no
// copy (SMTP), to be filed in Sent; a step of its own, so a restart files it once.
inline constexpr std::string_view kSentCopyKey = "fileSentCopy";
inline constexpr std::string_view kSendOutcomeUnknownText =
    "The server did not confirm the message after it was handed over, so it may have been sent. "
    "The message stays in the Outbox; check Sent before sending it again.";

// The core's side of the mail-operation queue. Synchronous; see the notes on claims in the source.
class MailOpReconciliationService {
 public:
  MailOpReconciliationService(tovrin_store::MailStore store, ProviderLookup provider_for_account,
                              std::shared_ptr<const MailOpExecutor> executor);

  void drain_mail_op_queue_for_account(const AccountId& account);
  bool process_mail_op_queue_once_for_account(const AccountId& account);
  void drain_mail_op_queue();
  bool process_mail_op_queue_once();
  bool process_batch(std::int32_t limit, const std::optional<AccountId>& account);
  void process_single(const MailOpRecord& record);
  void dead_letter_op(const MailOpRecord& record, const std::string& error_text);
  // A given-up delete or move takes back the deletion mark it may have left on the server.
  void take_back_mark(const MailOpRecord& record);

  tovrin_store::MailStore& store() { return store_; }
  // The messages that took the server's new id in the passes so far, in order.
  const std::vector<MessageIdentityChange>& identity_changes() const { return identity_changes_; }
  // Whether a folder took the server's id in the passes so far.
  bool folders_changed() const { return !folder_changes_.empty(); }

 private:
  void drain(const std::optional<AccountId>& account);
  void run_claimed(const MailOpRecord& record, const tovrin_providers_common::MailProvider& provider);
  void complete_with_new_id(const MailOpRecord& record, const MessageIdentityChange& change);
  // The account's Sent folder: the store's, else the server's (stored), else made on the server.
  tovrin_domain::Mailbox sent_folder(const AccountId& account, const tovrin_providers_common::MailProvider& provider);
  // Folders the server keeps under other ids than the store (a created folder's temporary id, a
  // renamed folder's old one and its subfolders' old ones): rows, messages and the queued
  // operations that name them follow, together.
  struct FolderIdentityChange {
    AccountId account;
    std::map<std::string, std::string> ids;  // previous provider id -> the server's
  };
  struct FolderMove {
    std::string previous;
    tovrin_domain::Mailbox current;
  };
  void complete_with_new_folders(const MailOpRecord& record, std::vector<FolderMove> moves);
  // A rename's folder and its subfolders as the server now lists them; empty when their ids
  // did not change or the listing gives no single answer.
  std::vector<FolderMove> renamed_folders(const tovrin_providers_common::MailProvider& provider,
                                          const MailOpRecord& record);

  tovrin_store::MailStore store_;
  ProviderLookup provider_for_account_;
  std::shared_ptr<const MailOpExecutor> executor_;
  std::vector<MessageIdentityChange> identity_changes_;
  std::vector<FolderIdentityChange> folder_changes_;
};

// Puts a failed rename's folder name back to "previousDisplayName". Throws MailOpError.
void rollback_rename_mailbox(tovrin_store::MailStore& store, const AccountId& account, std::string_view payload_json);

}  // namespace tovrin_sync::mail_op
