#pragma once

// The mail provider of IMAP/SMTP accounts. Every changing operation opens its own connection,
// logs in, does its work and logs out. Folder lists, syncs and body fetches borrow logged-in
// connections from the process's pool (session_pool.hpp), so a provider built per task does
// not log in again.

#include <functional>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_imap/config.hpp"
#include "tovrin_providers_imap/connection.hpp"

namespace tovrin_providers_imap {

// A UID the server gave a copied or moved message, with the target folder's UIDVALIDITY.
struct CopiedUid {
    std::uint32_t validity = 0;
    std::uint32_t uid = 0;
};

class ImapMailProvider final : public tovrin_providers_common::MailProvider {
public:
    ImapMailProvider(ImapConfig config, std::string password);
    // Reads the configuration "imap" and the password from the context.
    static ImapMailProvider create(const tovrin_providers_common::ProviderContext& context);

    const ImapConfig& config() const { return config_; }
    // Where "now" is read (received time fallbacks, sent and draft records).
    ImapMailProvider& with_clock(tovrin_domain::Clock clock) {
        clock_ = std::move(clock);
        return *this;
    }
    // The stored sync token of a folder, when the caller keeps one. Message ids are checked
    // against the UIDVALIDITY it carries: an operation on a folder that the server has renumbered
    // since is refused (ServerRejected, connection::kFolderRenumberedText) before anything is
    // changed, as its UID now names another message. A lookup that cannot read its tokens throws
    // (a ProviderError), and the operation fails before anything is changed.
    using KnownTokens = std::function<std::optional<std::string>(const tovrin_domain::MailboxId&)>;
    ImapMailProvider& with_known_tokens(KnownTokens lookup) {
        known_tokens_ = std::move(lookup);
        return *this;
    }

    // Where a move's copy went (its UID in the target), kept by the caller with the queued change:
    // a try after a restart finds the copy it made by UID and does not copy again, also when the
    // earlier try stopped before it marked the original. `recorded` answers the copy kept for a
    // message and target, `keep` keeps one; either may throw a ProviderError (the caller's store
    // cannot be read or written now).
    struct CopyRecords {
        std::function<std::optional<CopiedUid>(const tovrin_domain::MessageId&, const tovrin_domain::MailboxId&)> recorded;
        std::function<void(const tovrin_domain::MessageId&, const tovrin_domain::MailboxId&, CopiedUid)> keep;
    };
    ImapMailProvider& with_copy_records(CopyRecords records) {
        copy_records_ = std::move(records);
        return *this;
    }

    // The \Deleted marks this program set where the server has no UID EXPUNGE, kept by the caller
    // (its store) until the server no longer holds them, so that after a restart a mark of ours
    // is still told from another program's, and a change given up takes back the marks it set,
    // in whichever folder. Each may throw a ProviderError (the store cannot be read or written
    // now); the change then fails before anything is changed, or is tried again.
    struct OwnMark {
        std::string folder;
        std::uint32_t validity = 0;
        std::uint32_t uid = 0;
        // The change's message (its provider id), and for a move where its copy went.
        std::string message;
        std::optional<std::string> copy_folder;
        std::optional<CopiedUid> copy;
    };
    struct OwnMarks {
        std::function<std::vector<OwnMark>(const tovrin_domain::AccountId&, const std::string& folder,
                                           std::uint32_t validity)>
            in_folder;
        std::function<std::vector<OwnMark>(const tovrin_domain::AccountId&, const std::string& message)> of_message;
        std::function<void(const tovrin_domain::AccountId&, const OwnMark&)> keep;
        std::function<void(const tovrin_domain::AccountId&, const std::string& folder, std::uint32_t validity,
                           const std::vector<std::uint32_t>& uids)>
            forget;
    };
    ImapMailProvider& with_own_marks(OwnMarks marks) {
        own_marks_ = std::move(marks);
        return *this;
    }

    // What tells a copy of a message in another folder (a copy keeps the original's size, arrival
    // time and headers): its Message-ID; else its subject, size and arrival time; else its size,
    // arrival time, sender and Date.
    struct CopyMark {
        std::optional<std::string> message_id;
        std::optional<std::string> subject;
        std::optional<std::uint64_t> size;
        std::string internal_date;
        std::optional<std::string> from;
        std::optional<tovrin_domain::Timestamp> sent;
    };
    // Looks at a move's target on a connection of its own (the source stays selected on the one
    // that moves): the newest copy there of a message so marked, and whether a UID is still there
    // under the same UIDVALIDITY.
    struct TargetLook {
        std::function<std::optional<CopiedUid>(const CopyMark&)> newest_copy;
        std::function<bool(CopiedUid)> holds;
    };
    // A move's copy as the caller keeps it, for one message and target.
    struct CopyMemo {
        std::function<std::optional<CopiedUid>()> recorded;
        std::function<void(CopiedUid)> keep;
    };

    tovrin_domain::ProviderCapabilities discover_capabilities(tovrin_domain::AccountId account) const override;
    std::vector<tovrin_domain::Mailbox> list_mailboxes(tovrin_domain::AccountId account) const override;
    tovrin_domain::MailboxSyncResult sync_mailbox(const tovrin_domain::MailboxId& mailbox,
                                                  std::optional<tovrin_domain::SyncToken> token) const override;
    // A message the server no longer has fails with MessageGone.
    tovrin_domain::Message fetch_message(const tovrin_domain::MessageId& id) const override;
    // UID FETCH (FLAGS): \Seen, \Flagged and \Draft as states, \Answered and $Forwarded as flags.
    tovrin_domain::Message fetch_flags(const tovrin_domain::MessageId& id) const override;
    // One UID FETCH for the bodies of a folder's messages; those it answers without a body are
    // looked for (UID SEARCH), and the ones the folder no longer holds are gone. One it still holds
    // is handed over in its place with its headers and no body, its preview saying so.
    void fetch_messages(const std::vector<tovrin_domain::MessageId>& ids,
                        const std::function<void(tovrin_domain::Message)>& each,
                        const std::function<void(const tovrin_domain::MessageId&)>& gone = {}) const override;
    // The same, `before_reading` called once the first UID FETCH is out.
    void fetch_messages_asked_first(const std::vector<tovrin_domain::MessageId>& ids,
                                    const std::function<void(tovrin_domain::Message)>& each,
                                    const std::function<void(const tovrin_domain::MessageId&)>& gone,
                                    const std::function<void()>& before_reading) const override;
    // RFC822.SIZE of each message, one UID FETCH for each run of messages of one folder.
    std::vector<std::optional<std::uint64_t>> message_sizes(
        const std::vector<tovrin_domain::MessageId>& ids) const override;
    // A message's source comes as one literal of one answer: what both limits leave it, less
    // room for the answer's own lines.
    std::uint64_t largest_message_held() const override;
    // message_from_body decodes the bodies from the fetched source itself.
    bool fetched_bodies_are_decoded_from_source() const override { return true; }
    // Each call borrows its own pooled connection.
    std::size_t concurrent_fetches() const override { return 2; }
    tovrin_domain::Message send_message(const tovrin_domain::MessageDraft& draft) const override;
    // Saving again replaces the copy the draft continues, so autosave leaves one draft.
    tovrin_domain::Message save_draft(const tovrin_domain::MessageDraft& draft) const override;
    // A draft saved here is named by its Message-ID; a synced one by its folder and UID.
    void delete_draft(const tovrin_domain::MessageId& draft) const override;
    void move_message(const tovrin_domain::MessageId& id, const tovrin_domain::MailboxId& target) const override;
    // The whole set: read as \Seen, starred as \Flagged, each added or removed.
    void update_flags(const tovrin_domain::MessageId& id,
                      const std::vector<tovrin_domain::MessageFlag>& flags) const override;
    // Only the changed ones of \Seen and \Flagged.
    void change_flags(const tovrin_domain::MessageId& id, const std::optional<tovrin_domain::MailboxId>& lies_in,
                      const std::optional<std::string>& internet_message_id,
                      const std::vector<tovrin_domain::MessageFlag>& flags,
                      const std::vector<tovrin_domain::MessageFlag>& changed) const override;
    void delete_message(const tovrin_domain::MessageId& id) const override;
    void take_back_deletion_mark(const tovrin_domain::MessageId& id) const override;
    // A change from a row whose version names its folder's UIDVALIDITY acts only while the folder
    // still has it, or on a message of the row's Message-ID; one from an older row is checked
    // against the folder's token in the store, and, where the store forgot the numbering (the
    // folder renumbered, not listed again yet), by Message-ID alone. A change without a folder
    // is checked by Message-ID too.
    void delete_message_as(const tovrin_domain::MessageId& id, const MessageBasis& basis) const override;
    std::optional<tovrin_domain::MessageId> move_message_as(const tovrin_domain::MessageId& id,
                                                            const MessageBasis& basis,
                                                            const tovrin_domain::MailboxId& target) const override;
    void change_flags_as(const tovrin_domain::MessageId& id, const MessageBasis& basis,
                         const std::vector<tovrin_domain::MessageFlag>& flags,
                         const std::vector<tovrin_domain::MessageFlag>& changed) const override;
    void delete_message_in(const tovrin_domain::MessageId& id, const tovrin_domain::MailboxId& lies_in,
                           const std::optional<std::string>& internet_message_id) const override;
    void update_flags_in(const tovrin_domain::MessageId& id, const tovrin_domain::MailboxId& lies_in,
                         const std::optional<std::string>& internet_message_id,
                         const std::vector<tovrin_domain::MessageFlag>& flags) const override;
    // Answers the message's id in the target when the server reported its new UID (COPYUID).
    std::optional<tovrin_domain::MessageId> move_message_in(const tovrin_domain::MessageId& id,
                                                            const tovrin_domain::MailboxId& lies_in,
                                                            const std::optional<std::string>& internet_message_id,
                                                            const tovrin_domain::MailboxId& target) const override;
    void empty_mailbox(const tovrin_domain::MailboxId& mailbox) const override;
    tovrin_domain::Mailbox create_mailbox(tovrin_domain::AccountId account, const std::string& display_name,
                                          const std::optional<tovrin_domain::MailboxId>& parent) const override;
    void rename_mailbox(const tovrin_domain::MailboxId& mailbox, const std::string& new_name) const override;
    void delete_mailbox(const tovrin_domain::MailboxId& mailbox) const override;
    void mark_all_as_read(const tovrin_domain::MailboxId& mailbox) const override;
    std::vector<tovrin_domain::Message> newest_messages(const tovrin_domain::MailboxId& mailbox,
                                                        std::size_t limit) const override;
    bool lists_only_newer_mail() const override { return true; }
    // A pooled connection, logged in, with the folder selected and its newest message's headers
    // asked for once.
    void prepare_listing(const tovrin_domain::MailboxId& mailbox) const override;
    // One UID SEARCH: the position after a full walk page above the token's.
    std::optional<tovrin_domain::SyncToken> listing_end_after(const tovrin_domain::MailboxId& mailbox,
                                                              const tovrin_domain::SyncToken& token) const override;
    // Three UID SEARCHes up to the token's highest UID (all, unseen, flagged), which see another
    // client's expunges and moves and its \Seen and \Flagged changes, each difference from the
    // store checked with a fetch of the message; a file removed from the server's store behind its
    // back counts once the server has noticed.
    ListedChanges listed_changes(const tovrin_domain::MailboxId& mailbox,
                                 const tovrin_domain::SyncToken& token,
                                 const std::vector<std::string>& stored_ids,
                                 const std::vector<std::string>& stored_unread_ids,
                                 const std::vector<std::string>& stored_starred_ids,
                                 const std::vector<std::string>& changing_ids) const override;
    // One STATUS: the folder's validity, UIDNEXT, message count and HIGHESTMODSEQ (CONDSTORE) are
    // those it had when listed_changes last found it matching the store, each change that look
    // found on its way still on its way; or they moved by this program's own flag changes alone,
    // among them each change that look found on its way.
    bool listed_mail_unchanged(const tovrin_domain::MailboxId& mailbox, const tovrin_domain::SyncToken& token,
                               const std::vector<std::string>& changing_ids) const override;
    bool keeps_sent_copies() const override { return false; }
    std::optional<tovrin_domain::Message> file_sent_copy(const tovrin_domain::MailboxId& sent,
                                                         const tovrin_domain::Message& message) const override;
    bool mailbox_holds_message_id(const tovrin_domain::MailboxId& mailbox,
                                  const std::string& internet_message_id) const override;

    // What a message fetched from `mailbox` under `uid` becomes (fetch_message's record); the
    // record takes over the fetched bytes. Its version names the folder's UIDVALIDITY, when known.
    tovrin_domain::Message message_from_body(const tovrin_domain::MessageId& id, const std::string& mailbox,
                                             std::uint32_t uid, connection::FetchedBody body,
                                             std::optional<std::uint32_t> validity = std::nullopt) const;

    // Most messages a folder's first page holds.
    static constexpr std::size_t kSyncBatch = 200;
    // Most messages any later page holds (what lies above its position, when less). Each page costs the
    // server a full look at the folder (the NOOP that catches other clients' changes), which grows
    // with the folder: in pages of 200 a large folder's walk would be quadratic on the server.
    static constexpr std::size_t kSyncWalkPage = 2000;

private:
    // Runs `read` on a logged-in connection from the process's pool with `mailbox` selected
    // (none when empty; when `reselect`, brought up to date: a NOOP while it is still selected, else SELECT). A connection that failed is closed, and
    // a pooled one that failed is replaced once, as the read is safe to repeat.
    template <class F>
    auto with_reader(const std::string& mailbox, bool reselect, F&& read) const;
    // With `lies_in` selected, runs `act` (with that folder's UIDVALIDITY) on the newest UID there
    // of the message's Message-ID (without one, on the copy kept for it there) when the store places
    // it in another folder than its id names; false when it is not found there.
    bool act_on_moved_copy(const tovrin_domain::MessageId& id, const tovrin_domain::MailboxId& lies_in,
                           const std::optional<std::string>& internet_message_id,
                           const std::function<void(wire::Session&, std::optional<std::uint32_t> validity,
                                                    std::uint32_t)>& act) const;
    // After a change acted on its message's copy in another folder: the original it was copied
    // from, marked by an earlier change of ours that this one replaced, goes too, or it would stay
    // marked with no change left for it.
    void remove_handed_original(const tovrin_domain::MessageId& id) const;
    TargetLook look_at(const tovrin_domain::MailboxId& target) const;
    // The copy records for moving `source` to `target` (empty functions without records).
    CopyMemo copy_memo(const tovrin_domain::MessageId& source, const tovrin_domain::MailboxId& target) const;
    // The move of one message from the folder its id names, answering its id in the target.
    // `expected`: the Message-ID of the message the change was made on, when known; a message of
    // another Message-ID at that UID (the folder renumbered since the id was read) is refused.
    // `read_under`: the UIDVALIDITY the change's row was read under, when it says.
    std::optional<tovrin_domain::MessageId> move_and_report(const tovrin_domain::MessageId& id,
                                                            const tovrin_domain::MailboxId& target,
                                                            const std::optional<std::string>& expected = std::nullopt,
                                                            std::optional<std::uint32_t> read_under = std::nullopt) const;
    void delete_checked(const tovrin_domain::MessageId& id, const std::optional<std::string>& expected,
                        std::optional<std::uint32_t> read_under) const;
    std::optional<tovrin_domain::MessageId> move_under(const tovrin_domain::MessageId& id,
                                                       const tovrin_domain::MailboxId& lies_in,
                                                       const std::optional<std::string>& internet_message_id,
                                                       const tovrin_domain::MailboxId& target,
                                                       std::optional<std::uint32_t> read_under) const;
    void delete_under(const tovrin_domain::MessageId& id, const tovrin_domain::MailboxId& lies_in,
                      const std::optional<std::string>& internet_message_id,
                      std::optional<std::uint32_t> read_under) const;
    void flags_under(const tovrin_domain::MessageId& id, const std::optional<tovrin_domain::MailboxId>& lies_in,
                     const std::optional<std::string>& internet_message_id,
                     const std::vector<tovrin_domain::MessageFlag>& flags,
                     const std::vector<tovrin_domain::MessageFlag>& changed,
                     std::optional<std::uint32_t> read_under) const;
    // Refuses a change on `uid` of the selected `folder` (now under `current`) that may name another
    // message than the one it was made on (see delete_message_as).
    void check_numbering(wire::Session& s, const tovrin_domain::MailboxId& folder, std::optional<std::uint32_t> current,
                         std::optional<std::uint32_t> read_under, std::uint32_t uid,
                         const std::optional<std::string>& expected) const;
    // The id a reported UID gives in the target; none when the target's known token carries
    // another UIDVALIDITY.
    std::optional<tovrin_domain::MessageId> moved_id(const tovrin_domain::MailboxId& target,
                                                     std::optional<CopiedUid> copied) const;
    // Refuses the operation when the folder's known token carries another UIDVALIDITY.
    void check_validity(const tovrin_domain::MailboxId& mailbox, std::optional<std::uint32_t> current) const;

    ImapConfig config_;
    std::string password_;
    tovrin_domain::Clock clock_ = tovrin_domain::system_clock();

    KnownTokens known_tokens_;
    CopyRecords copy_records_;
    OwnMarks own_marks_;
};

}  // namespace tovrin_providers_imap
