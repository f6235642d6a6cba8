#pragma once
// The interfaces through which the core talks to every mail, calendar, task, rules,
// contacts, directory, out-of-office and online-meeting service. Operations run to
// completion on the calling thread and throw tovrin_domain::ProviderError on failure.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/contact.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/mail_rule.hpp"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/out_of_office.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"

namespace tovrin_providers_common {

namespace dom = tovrin_domain;

inline constexpr const char* kServerDraftsUnsupported = "Server drafts not supported for this mail provider";
inline constexpr const char* kServerSearchUnsupported = "Server search not supported for this mail provider";
inline constexpr const char* kMetadataSyncUnsupported = "Message metadata sync not supported for this mail provider";
inline constexpr const char* kPhishingReportUnsupported =
    "Report phishing to Microsoft is only available for Microsoft Graph accounts.";
inline constexpr const char* kSubscribeUnsupported =
    "Subscribe to shared calendar not supported for this calendar provider";
inline constexpr const char* kUnsubscribeUnsupported =
    "Remove calendar subscription not supported for this calendar provider";
inline constexpr const char* kProposeNewTimeUnsupported =
    "Propose new time not supported for this calendar provider";
inline constexpr const char* kCreateContactUnsupported = "Adding contacts not supported for this contacts provider";

class MailProvider {
public:
  virtual ~MailProvider() = default;

  virtual void authenticate(dom::AccountId account_id) const;
  virtual void refresh_token_if_needed(dom::AccountId account_id) const;
  virtual dom::ProviderCapabilities discover_capabilities(dom::AccountId account_id) const = 0;
  virtual std::vector<dom::Mailbox> list_mailboxes(dom::AccountId account_id) const = 0;
  virtual dom::MailboxSyncResult sync_mailbox(const dom::MailboxId& mailbox,
                                              std::optional<dom::SyncToken> sync_token) const = 0;
  // The newest `limit` messages of a folder as sync_mailbox records them (header-level, oldest
  // first), moving no sync position: a first listing that walks up from the oldest can show
  // the newest mail at once. None by default.
  virtual std::vector<dom::Message> newest_messages(const dom::MailboxId& mailbox, std::size_t limit) const;
  // Gets ready to list `mailbox` soon, where the provider can (a connection logged in with the
  // folder open, kept for the listing): asked at start-up while the window is still being drawn.
  // Nothing by default.
  virtual void prepare_listing(const dom::MailboxId& mailbox) const { (void)mailbox; }
  // Whether sync_mailbox lists only mail newer than its token and so never tells of a message
  // listed before that another client removed or marked read or unread (IMAP). The fetch pipeline
  // then asks listed_changes once a listing has reached the newest mail.
  virtual bool lists_only_newer_mail() const { return false; }
  // For such a provider: the token sync_mailbox answers after `token` when the server answers
  // every message of that listing, told without listing them, so that the listing after it can
  // be asked for beside it; none when that listing would reach the folder's end or the provider
  // cannot tell (the default).
  virtual std::optional<dom::SyncToken> listing_end_after(const dom::MailboxId& mailbox,
                                                          const dom::SyncToken& token) const {
    (void)mailbox;
    (void)token;
    return std::nullopt;
  }
  // Given the folder's stored ids and which of them are stored unread and starred: those the
  // server no longer holds and those whose read or starred state differs there. An id the token
  // does not cover (newer mail, another folder's) is in none. Nothing by default.
  // `changing_ids`: those with a flag change made here on its way to the server, whose difference
  // is that change (it is told all the same).
  struct ListedChanges {
    std::vector<std::string> gone;
    std::vector<std::string> now_read;
    std::vector<std::string> now_unread;
    std::vector<std::string> now_starred;
    std::vector<std::string> now_unstarred;
    bool empty() const {
      return gone.empty() && now_read.empty() && now_unread.empty() && now_starred.empty() && now_unstarred.empty();
    }
  };
  virtual ListedChanges listed_changes(const dom::MailboxId& mailbox, const dom::SyncToken& token,
                                       const std::vector<std::string>& stored_ids,
                                       const std::vector<std::string>& stored_unread_ids,
                                       const std::vector<std::string>& stored_starred_ids,
                                       const std::vector<std::string>& changing_ids) const {
    (void)mailbox;
    (void)token;
    (void)stored_ids;
    (void)stored_unread_ids;
    (void)stored_starred_ids;
    (void)changing_ids;
    return {};
  }
  // True when the server can tell that nothing it holds up to the token changed since
  // listed_changes last found the folder matching the store (or differing only by changes on
  // their way, each still on its way, `changing_ids` as there, or arrived since): then it need
  // not be asked. False by default and whenever the server cannot tell.
  virtual bool listed_mail_unchanged(const dom::MailboxId& mailbox, const dom::SyncToken& token,
                                     const std::vector<std::string>& changing_ids) const {
    (void)mailbox;
    (void)token;
    (void)changing_ids;
    return false;
  }
  virtual dom::Message fetch_message(const dom::MessageId& message) const = 0;
  // Fetches several messages and hands each to `each` in the given order, as fetch_message
  // would give it; one the server no longer has goes to `gone` instead, a removal and not a
  // failure (without `gone`: MessageGone at its place). The first failure is thrown after the
  // messages before it were handed over. By default one fetch_message per message; a provider
  // may serve the batch in fewer requests.
  virtual void fetch_messages(const std::vector<dom::MessageId>& messages,
                              const std::function<void(dom::Message)>& each,
                              const std::function<void(const dom::MessageId&)>& gone = {}) const;
  // The same, `before_reading` called once, before any message is handed over: where the
  // provider can, once the request is out and before its answer is read, so that the server
  // prepares the answer while the caller waits there. By default first of all. What it throws
  // ends the fetch.
  virtual void fetch_messages_asked_first(const std::vector<dom::MessageId>& messages,
                                          const std::function<void(dom::Message)>& each,
                                          const std::function<void(const dom::MessageId&)>& gone,
                                          const std::function<void()>& before_reading) const;
  // The message's flags as the server holds them now, and the read, starred and draft states it
  // keeps (left unset where it keeps none): what undoes a change the server never took. By
  // default the fetched message's.
  virtual dom::Message fetch_flags(const dom::MessageId& message) const { return fetch_message(message); }
  // Whether every message fetch_messages hands over with a source carries exactly the bodies a
  // body fetch decodes from that source (tovrin_mime's reading of it), so the store need not
  // decode it again to compare. None by default.
  virtual bool fetched_bodies_are_decoded_from_source() const { return false; }
  // The size in bytes of each message's source as the server reports it, in the given order
  // (none where it reports none), so that a run can size its requests by bytes. None by default.
  virtual std::vector<std::optional<std::uint64_t>> message_sizes(const std::vector<dom::MessageId>& messages) const {
    (void)messages;
    return {};
  }
  // The largest message source, in bytes as message_sizes and the listing report them, that
  // fetch_messages takes whole: a larger one it refuses (TooLargeToHold), and a body run does not
  // ask for one whose size it knows to be larger. By default three quarters of the largest HTTP
  // answer taken, a message's content arriving as base64 text.
  virtual std::uint64_t largest_message_held() const;
  // How many fetch_messages calls the provider serves at once from different threads, each on a
  // connection of its own, so that a long run of bodies can keep several requests on their way.
  virtual std::size_t concurrent_fetches() const { return 1; }
  virtual dom::Message send_message(const dom::MessageDraft& draft) const = 0;
  virtual dom::Message save_draft(const dom::MessageDraft& draft) const = 0;
  virtual void send_server_draft(const dom::MessageId& draft) const;
  virtual void delete_draft(const dom::MessageId& message) const;
  virtual void move_message(const dom::MessageId& message, const dom::MailboxId& target) const = 0;
  virtual void update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const = 0;
  virtual void delete_message(const dom::MessageId& message) const = 0;
  // A delete or move of this message was given up: a mark it may have left on the server (IMAP's
  // \Deleted, which would look like another program's to a later run and hold up that folder's
  // removals) is taken back. Nothing by default.
  virtual void take_back_deletion_mark(const dom::MessageId& message) const { (void)message; }
  // Deletes for good a message the store places in `lies_in`. A provider whose message ids name
  // a folder may find there one that moved on the server since its id was read, by its
  // Message-ID; by default the id alone.
  virtual void delete_message_in(const dom::MessageId& message, const dom::MailboxId& lies_in,
                                 const std::optional<std::string>& internet_message_id) const {
    (void)lies_in;
    (void)internet_message_id;
    delete_message(message);
  }
  // The same for a flag change and a move of a message the store places in `lies_in`; a move
  // answers the message's id in the target when the server reported it (else none).
  virtual void update_flags_in(const dom::MessageId& message, const dom::MailboxId& lies_in,
                               const std::optional<std::string>& internet_message_id,
                               const std::vector<dom::MessageFlag>& flags) const {
    (void)lies_in;
    (void)internet_message_id;
    update_flags(message, flags);
  }
  // A change of just the flags in `changed`, each set or cleared as `flags` (the message's whole
  // set after the change) has it; the server's other flags stay as they are. `lies_in` as for
  // update_flags_in. By default the whole set is written.
  virtual void change_flags(const dom::MessageId& message, const std::optional<dom::MailboxId>& lies_in,
                            const std::optional<std::string>& internet_message_id,
                            const std::vector<dom::MessageFlag>& flags,
                            const std::vector<dom::MessageFlag>& changed) const {
    (void)changed;
    if (lies_in)
      update_flags_in(message, *lies_in, internet_message_id, flags);
    else
      update_flags(message, flags);
  }
  virtual std::optional<dom::MessageId> move_message_in(const dom::MessageId& message, const dom::MailboxId& lies_in,
                                                        const std::optional<std::string>& internet_message_id,
                                                        const dom::MailboxId& target) const {
    (void)lies_in;
    (void)internet_message_id;
    move_message(message, target);
    return std::nullopt;
  }
  // What a queued change read with its message from the store: the folder the store placed it
  // in, its Message-ID, and the row's version (an IMAP row's names the numbering of its folder).
  // A provider whose ids can come to name another message acts only on the one the row was.
  struct MessageBasis {
    std::optional<dom::MailboxId> lies_in;
    std::optional<std::string> internet_message_id;
    std::optional<std::string> sync_version;
  };
  // The changes above made from such a row; by default the calls above with its folder and
  // Message-ID.
  virtual void delete_message_as(const dom::MessageId& message, const MessageBasis& basis) const {
    if (basis.lies_in)
      delete_message_in(message, *basis.lies_in, basis.internet_message_id);
    else
      delete_message(message);
  }
  virtual std::optional<dom::MessageId> move_message_as(const dom::MessageId& message, const MessageBasis& basis,
                                                        const dom::MailboxId& target) const {
    if (basis.lies_in) return move_message_in(message, *basis.lies_in, basis.internet_message_id, target);
    move_message(message, target);
    return std::nullopt;
  }
  // `changed` empty: the whole set is written.
  virtual void change_flags_as(const dom::MessageId& message, const MessageBasis& basis,
                               const std::vector<dom::MessageFlag>& flags,
                               const std::vector<dom::MessageFlag>& changed) const {
    if (!changed.empty())
      change_flags(message, basis.lies_in, basis.internet_message_id, flags, changed);
    else if (basis.lies_in)
      update_flags_in(message, *basis.lies_in, basis.internet_message_id, flags);
    else
      update_flags(message, flags);
  }
  virtual void empty_mailbox(const dom::MailboxId& mailbox) const = 0;
  virtual dom::Mailbox create_mailbox(dom::AccountId account_id, const std::string& display_name,
                                      const std::optional<dom::MailboxId>& parent) const = 0;
  virtual void rename_mailbox(const dom::MailboxId& mailbox, const std::string& new_display_name) const = 0;
  virtual void delete_mailbox(const dom::MailboxId& mailbox) const = 0;
  virtual void mark_all_as_read(const dom::MailboxId& mailbox) const = 0;
  virtual std::vector<dom::Message> remote_search_messages(dom::AccountId account_id, const dom::MailboxId& mailbox,
                                                           const std::string& query, std::uint32_t limit) const;
  // Whether the server's folder holds a message with this Message-ID (the whole id, angle
  // brackets included); providers that cannot search throw a capability mismatch.
  virtual bool mailbox_holds_message_id(const dom::MailboxId& mailbox, const std::string& internet_message_id) const;
  // Whether the server files a copy of every message sent through it in Sent itself (Graph,
  // Gmail, Exchange, ActiveSync); an SMTP submission leaves that to the client.
  virtual bool keeps_sent_copies() const { return true; }
  // Files the message exactly as sent (its raw bytes), read, in the server's `sent` folder,
  // unless the folder holds its Message-ID already, so a repeat never files it twice. Answers
  // the copy as the folder holds it (its id, when the server told it); none when it cannot tell.
  // Providers that keep their own copies throw a capability mismatch.
  virtual std::optional<dom::Message> file_sent_copy(const dom::MailboxId& sent, const dom::Message& message) const;
  virtual void update_user_metadata(const dom::Message& message) const;
  virtual void report_message_as_phishing(const std::string& provider_message_id, bool move_when_reported) const;
};

class CalendarProvider {
public:
  virtual ~CalendarProvider() = default;

  virtual std::vector<dom::CalendarListEntry> list_calendars(dom::AccountId account_id,
                                                             const std::string& account_email) const = 0;
  virtual dom::CalendarSyncResult sync_calendar(dom::AccountId account_id, const std::string& calendar_id,
                                                std::optional<dom::SyncToken> sync_token) const = 0;
  virtual dom::CalendarEvent create_event(const dom::CalendarEvent& event) const = 0;
  virtual dom::CalendarEvent update_event(const dom::CalendarEvent& event) const = 0;
  virtual void delete_event(const dom::CalendarEvent& event) const = 0;
  virtual std::vector<dom::FreeBusyResult> get_free_busy(const std::vector<std::string>& attendees,
                                                         dom::Timestamp start, dom::Timestamp end) const;
  virtual void subscribe_to_shared_calendar(dom::AccountId account_id, const std::string& calendar_or_owner,
                                            const std::string& account_email) const;
  virtual void unsubscribe_from_calendar(dom::AccountId account_id, const std::string& calendar_id) const;
  virtual void respond_to_meeting_invitation(const dom::CalendarEvent& event, const dom::MeetingInvitationReply& reply,
                                             const std::optional<std::string>& comment) const = 0;
  virtual void decline_invitation_proposing_new_time(const dom::CalendarEvent& event, dom::Timestamp proposed_start,
                                                     dom::Timestamp proposed_end,
                                                     const std::optional<std::string>& comment) const;
};

class TaskProvider {
public:
  virtual ~TaskProvider() = default;

  virtual std::vector<std::string> list_task_lists(dom::AccountId account_id) const = 0;
  virtual std::pair<std::vector<dom::ReminderTask>, std::optional<dom::SyncToken>> sync_tasks(
      dom::AccountId account_id, const std::string& list_id, std::optional<dom::SyncToken> sync_token) const = 0;
  virtual dom::ReminderTask create_task(const dom::ReminderTask& task) const = 0;
  virtual dom::ReminderTask update_task(const dom::ReminderTask& task) const = 0;
  virtual void complete_task(const dom::ReminderTask& task) const = 0;
  virtual void delete_task(const dom::ReminderTask& task) const = 0;
};

class MailRulesProvider {
public:
  virtual ~MailRulesProvider() = default;

  virtual std::vector<dom::MailServerRule> list_rules(dom::AccountId account_id) const = 0;
  virtual dom::MailServerRule create_rule(dom::AccountId account_id, const dom::MailServerRule& rule) const = 0;
  virtual dom::MailServerRule update_rule(dom::AccountId account_id, const dom::MailServerRule& rule) const = 0;
  virtual void delete_rule(dom::AccountId account_id, const std::string& rule_id) const = 0;
  virtual void reorder_rules(dom::AccountId account_id, const std::vector<std::string>& rule_ids) const = 0;
};

class ContactProvider {
public:
  virtual ~ContactProvider() = default;

  virtual std::pair<std::vector<dom::Contact>, std::optional<dom::SyncToken>> sync_contacts(
      dom::AccountId account_id, std::optional<dom::SyncToken> sync_token) const = 0;
  virtual std::vector<dom::Contact> search_contacts(dom::AccountId account_id, const std::string& query) const = 0;
  // Creates the contact on the server from the draft's names, addresses, phones and organisation
  // (its identity fields are ignored) and returns it as the server answered, with its new id.
  virtual dom::Contact create_contact(dom::AccountId account_id, const dom::Contact& draft) const;
};

class DirectoryProvider {
public:
  virtual ~DirectoryProvider() = default;

  virtual std::vector<dom::Contact> search_directory(dom::AccountId account_id, const std::string& query) const = 0;
};

class OutOfOfficeProvider {
public:
  virtual ~OutOfOfficeProvider() = default;

  virtual dom::OutOfOfficeSettings fetch_out_of_office(dom::AccountId account_id) const = 0;
  virtual void apply_out_of_office(dom::AccountId account_id, const dom::OutOfOfficeSettings& settings) const = 0;
};

class MeetingProvider {
public:
  virtual ~MeetingProvider() = default;

  // The new meeting's join URL.
  virtual std::string create_meeting(dom::AccountId account_id, const std::string& subject, dom::Timestamp start,
                                     std::int64_t duration_minutes) const = 0;
};

}  // namespace tovrin_providers_common
