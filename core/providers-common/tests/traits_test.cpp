#include "tovrin_providers_common/traits.hpp"

#include <gtest/gtest.h>

#include "tovrin_test/provider_error_matchers.hpp"

using namespace tovrin_providers_common;
using tovrin_test::fails_with;
using tovrin_test::Kind;

namespace {

// Supplies only what has no default; delete_message records or fails.
class MinimalMail : public MailProvider {
public:
  mutable std::vector<std::string> deleted;
  bool fail_delete = false;

  dom::ProviderCapabilities discover_capabilities(dom::AccountId) const override { return {}; }
  std::vector<dom::Mailbox> list_mailboxes(dom::AccountId) const override { return {}; }
  dom::MailboxSyncResult sync_mailbox(const dom::MailboxId&, std::optional<dom::SyncToken>) const override {
    return {};
  }
  dom::Message fetch_message(const dom::MessageId&) const override { return {}; }
  dom::Message send_message(const dom::MessageDraft&) const override { return {}; }
  dom::Message save_draft(const dom::MessageDraft&) const override { return {}; }
  void move_message(const dom::MessageId&, const dom::MailboxId&) const override {}
  void update_flags(const dom::MessageId&, const std::vector<dom::MessageFlag>&) const override {}
  void delete_message(const dom::MessageId& id) const override {
    if (fail_delete) throw tovrin_domain::ProviderError::server_rejected("HTTP 404: gone");
    deleted.push_back(id.provider_message_id);
  }
  void empty_mailbox(const dom::MailboxId&) const override {}
  dom::Mailbox create_mailbox(dom::AccountId, const std::string&, const std::optional<dom::MailboxId>&) const override {
    return {};
  }
  void rename_mailbox(const dom::MailboxId&, const std::string&) const override {}
  void delete_mailbox(const dom::MailboxId&) const override {}
  void mark_all_as_read(const dom::MailboxId&) const override {}
};

class MinimalCalendar : public CalendarProvider {
public:
  std::vector<dom::CalendarListEntry> list_calendars(dom::AccountId, const std::string&) const override { return {}; }
  dom::CalendarSyncResult sync_calendar(dom::AccountId, const std::string&, std::optional<dom::SyncToken>) const override {
    return {};
  }
  dom::CalendarEvent create_event(const dom::CalendarEvent& e) const override { return e; }
  dom::CalendarEvent update_event(const dom::CalendarEvent& e) const override { return e; }
  void delete_event(const dom::CalendarEvent&) const override {}
  void respond_to_meeting_invitation(const dom::CalendarEvent&, const dom::MeetingInvitationReply&,
                                     const std::optional<std::string>&) const override {}
};

}  // namespace

TEST(ProviderTraits, MailDefaults) {
  MinimalMail mail;
  dom::AccountId account{};
  mail.authenticate(account);
  mail.refresh_token_if_needed(account);
  dom::MessageId id{account, "m1"};
  EXPECT_TRUE(fails_with([&] { mail.send_server_draft(id); }, Kind::CapabilityMismatch,
                         "Server drafts not supported for this mail provider"));
  EXPECT_TRUE(fails_with([&] { mail.remote_search_messages(account, dom::MailboxId{account, "INBOX"}, "", 0); },
                         Kind::CapabilityMismatch, "Server search not supported for this mail provider"));
  EXPECT_TRUE(fails_with([&] { mail.update_user_metadata(dom::Message{}); }, Kind::CapabilityMismatch,
                         "Message metadata sync not supported for this mail provider"));
  EXPECT_TRUE(fails_with([&] { mail.report_message_as_phishing("x", true); }, Kind::CapabilityMismatch,
                         "Report phishing to Microsoft is only available for Microsoft Graph accounts."));
}

TEST(ProviderTraits, DeleteDraftForwardsToDeleteMessageWithItsOutcome) {
  MinimalMail mail;
  dom::MessageId id{dom::AccountId{}, "draft-7"};
  mail.delete_draft(id);
  EXPECT_EQ(mail.deleted, std::vector<std::string>{"draft-7"});
  mail.fail_delete = true;
  EXPECT_TRUE(fails_with([&] { mail.delete_draft(id); }, Kind::ServerRejected, "HTTP 404: gone"));
}

TEST(ProviderTraits, CalendarDefaults) {
  MinimalCalendar calendar;
  dom::AccountId account{};
  EXPECT_TRUE(calendar.get_free_busy({}, {}, {}).empty());
  EXPECT_TRUE(calendar.get_free_busy({"a@example.com"}, {}, {}).empty());
  EXPECT_TRUE(fails_with([&] { calendar.subscribe_to_shared_calendar(account, "x", "me@x"); }, Kind::CapabilityMismatch,
                         "Subscribe to shared calendar not supported for this calendar provider"));
  EXPECT_TRUE(fails_with([&] { calendar.unsubscribe_from_calendar(account, "x"); }, Kind::CapabilityMismatch,
                         "Remove calendar subscription not supported for this calendar provider"));
  EXPECT_TRUE(fails_with([&] { calendar.decline_invitation_proposing_new_time({}, {}, {}, std::nullopt); },
                         Kind::CapabilityMismatch, "Propose new time not supported for this calendar provider"));
}
