/*
 * Declares a matching encoder and decoder for each model record, so a coder in one source file can
 * call the one for a nested record defined in another.
 */
#pragma once
// Declarations of every record coder, so records nested in other records find each other.

#include "json_io.hpp"

namespace tovrin_app {

// Forward declarations are enough because the coders take records by reference; code that touches
// their fields needs the full definition.
struct Account;
struct Mailbox;
struct MailAddress;
struct MessageAttachment;
struct Message;
struct ReminderTask;
struct Contact;
struct CalendarAttendee;
struct CalendarEvent;
struct FreeBusySlot;
struct FreeBusyResult;
struct OutOfOfficeSettings;
struct MailOpRecord;
struct MailServerRule;
struct MailRulePredicate;
struct MailRuleAction;
struct SyncToken;
struct ProviderCapabilities;
struct MessageDraft;
struct CalendarListEntry;
// Has no coder pair below. As a scoped enum without a stated underlying type it defaults to int,
// and its definition must agree.
enum class ProviderAuthState;

// Expands to both overloads, so a new record needs a forward declaration above and one use below.
#define TOVRIN_APP_DECLARE_CODER(T)                \
  void encodeRecord(json_io::Json& o, const T& v); \
  void decodeRecord(const json_io::Json& j, T& v, const std::string& path);

TOVRIN_APP_DECLARE_CODER(Account)
TOVRIN_APP_DECLARE_CODER(Mailbox)
TOVRIN_APP_DECLARE_CODER(MailAddress)
TOVRIN_APP_DECLARE_CODER(MessageAttachment)
TOVRIN_APP_DECLARE_CODER(Message)
TOVRIN_APP_DECLARE_CODER(ReminderTask)
TOVRIN_APP_DECLARE_CODER(Contact)
TOVRIN_APP_DECLARE_CODER(CalendarAttendee)
TOVRIN_APP_DECLARE_CODER(CalendarEvent)
TOVRIN_APP_DECLARE_CODER(FreeBusySlot)
TOVRIN_APP_DECLARE_CODER(FreeBusyResult)
TOVRIN_APP_DECLARE_CODER(OutOfOfficeSettings)
TOVRIN_APP_DECLARE_CODER(MailOpRecord)
TOVRIN_APP_DECLARE_CODER(MailServerRule)
TOVRIN_APP_DECLARE_CODER(MailRulePredicate)
TOVRIN_APP_DECLARE_CODER(MailRuleAction)
TOVRIN_APP_DECLARE_CODER(SyncToken)
TOVRIN_APP_DECLARE_CODER(ProviderCapabilities)
TOVRIN_APP_DECLARE_CODER(MessageDraft)
TOVRIN_APP_DECLARE_CODER(CalendarListEntry)

}  // namespace tovrin_app
