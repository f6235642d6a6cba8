/*
 * Declares the overloads that carry domain records between JSON text and memory: read fills an
 * existing object from a Reader, write appends to a Writer. to_json creates the Writer and calls
 * write without naming a namespace; the Writer argument lets argument-dependent lookup find these
 * overloads although the records live in tovrin_domain. The two directions are declared
 * separately. A type with just one of them here, such as FreeBusyResult, can therefore be used in
 * that direction alone through this header.
 */
#pragma once
// JSON codecs of the core's records. Read with from_json<T>(text), write with to_json(value).

#include "tovrin_domain/account.hpp"
#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/contact.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/mail_op.hpp"
#include "tovrin_domain/mail_rule.hpp"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/out_of_office.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/sync_rules.hpp"
#include "tovrin_wire/codec.hpp"

namespace tovrin_wire {

namespace d = tovrin_domain;

// Identities.
void read(Reader& r, d::MailboxId& v);
void read(Reader& r, d::MessageId& v);
void read(Reader& r, d::ContactId& v);
void read(Reader& r, d::CalendarEventId& v);
void read(Reader& r, d::ReminderTaskId& v);  // snake_case keys; never written
void write(Writer& w, const d::MailboxId& v);
void write(Writer& w, const d::MessageId& v);
void write(Writer& w, const d::ContactId& v);
void write(Writer& w, const d::CalendarEventId& v);

// Accounts and log entries.
void read(Reader& r, d::Account& v);
void write(Writer& w, const d::Account& v);
void read(Reader& r, d::AppLogEntry& v);
void write(Writer& w, const d::AppLogEntry& v);

// Mailboxes and messages.
void read(Reader& r, d::Mailbox& v);
void write(Writer& w, const d::Mailbox& v);
void read(Reader& r, d::MailAddress& v);
void write(Writer& w, const d::MailAddress& v);
void read(Reader& r, d::MessageAttachment& v);
void write(Writer& w, const d::MessageAttachment& v);
void read(Reader& r, d::Message& v);
void write(Writer& w, const d::Message& v);
void read(Reader& r, d::WithPreservedLocalMetadataRequest& v);

// Mail operations.
void read(Reader& r, d::MailOpRecord& v);
void write(Writer& w, const d::MailOpRecord& v);

// Calendar, contacts, tasks, phishing records.
void read(Reader& r, d::CalendarAttendee& v);
void write(Writer& w, const d::CalendarAttendee& v);
void read(Reader& r, d::CalendarEvent& v);
void write(Writer& w, const d::CalendarEvent& v);
void read(Reader& r, d::Contact& v);
void write(Writer& w, const d::Contact& v);
void read(Reader& r, d::ReminderTask& v);
void write(Writer& w, const d::ReminderTask& v);
void read(Reader& r, d::PhishingScanPersistedRecord& v);
void write(Writer& w, const d::PhishingScanPersistedRecord& v);
void write(Writer& w, const d::PhishingNotPhishingRule& v);

// Mail server rules.
void read(Reader& r, d::MailServerRule& v);
void write(Writer& w, const d::MailServerRule& v);
// Predicates and actions have a writer here, the three pair types below have a reader. So
// to_value, which needs write, works for the first two, and from_value, which needs read, works
// for the pairs; none of the five makes the round trip through these overloads.
void write(Writer& w, const d::MailRulePredicate& v);
void write(Writer& w, const d::MailRuleAction& v);
void read(Reader& r, d::MoveToMailboxPair& v);
void read(Reader& r, d::ForwardPair& v);
void read(Reader& r, d::OtherPair& v);

// Out-of-office settings.
void read(Reader& r, d::OutOfOfficeSettings& v);
void write(Writer& w, const d::OutOfOfficeSettings& v);

// Provider results and drafts.
void write(Writer& w, const d::ProviderCapabilities& v);
void read(Reader& r, d::SyncToken& v);
void write(Writer& w, const d::SyncToken& v);
void read(Reader& r, d::CalendarSyncResult& v);
void write(Writer& w, const d::CalendarSyncResult& v);
void write(Writer& w, const d::EwsReadFlagChange& v);
void write(Writer& w, const d::EwsSyncPage& v);
void write(Writer& w, const d::EwsFolderHierarchyChange& v);
void write(Writer& w, const d::EwsFolderHierarchySyncResult& v);
// The one type in this group with a reader and no writer. Calling to_json or to_value on a draft
// finds no overload here, whereas SyncToken and CalendarSyncResult go both ways.
void read(Reader& r, d::MessageDraft& v);
void write(Writer& w, const d::CalendarListEntry& v);
void write(Writer& w, const d::FreeBusyResult& v);
// The mail session's sync answer: "messages", "next_sync_token", "removed_provider_message_ids".
void write(Writer& w, const d::MailboxSyncResult& v);

}  // namespace tovrin_wire
