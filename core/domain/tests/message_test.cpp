/*
 * Checks when a message counts as local-only, as ready for the mail list and as completely
 * fetched, along with the placeholder test for senders and the defaults of a calendar attendee.
 * Outside local-only mailboxes, readiness depends on a body marker plus knowledge of the
 * attachments, and marking a fetched payload complete sets both markers when there is content.
 */
#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/message.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace tovrin_domain {
namespace {

const AccountId kAccount = AccountId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

Message in_mailbox(std::string provider_mailbox_id) {
  Message m;
  m.account_id = kAccount;
  m.mailbox_ids.push_back(MailboxId{kAccount, std::move(provider_mailbox_id)});
  return m;
}

TEST(Message, LocalOnlyMailboxIds) {
  for (const char* id : {"local-outbox", "local:", "local:drafts"}) EXPECT_TRUE(Message::is_local_only_mailbox(id)) << id;
  // The match is case-sensitive and untrimmed, and the prefix includes its colon, so "local" alone
  // does not count.
  for (const char* id : {"Local-Outbox", "local", "LOCAL:x", " local:x", "", "loc"})
    EXPECT_FALSE(Message::is_local_only_mailbox(id)) << id;
  EXPECT_FALSE(Message{}.uses_local_only_mailbox());
  Message two = in_mailbox("INBOX");
  two.mailbox_ids.push_back(MailboxId{kAccount, "local:x"});
  // One local-only mailbox among several is enough.
  EXPECT_TRUE(two.uses_local_only_mailbox());
}

TEST(Message, ReadyForMailList) {
  EXPECT_TRUE(in_mailbox("local-outbox").is_ready_for_mail_list());
  Message m = in_mailbox("INBOX");
  EXPECT_FALSE(m.is_ready_for_mail_list());
  m.store_has_body_payload = true;
  // A body is not enough by itself: the message also needs a listed attachment or the marker that
  // confirms its attachment metadata.
  EXPECT_FALSE(m.is_ready_for_mail_list());
  m.attachments.push_back(MessageAttachment{"a.pdf", "application/pdf", 3, std::nullopt, std::nullopt});
  EXPECT_TRUE(m.is_ready_for_mail_list());
  m.attachments.clear();
  m.attachment_metadata_confirmed = true;
  EXPECT_TRUE(m.is_ready_for_mail_list());
}

TEST(Message, MarkFetchedPayloadComplete) {
  Message m;
  // An empty string is set yet holds no content, so neither marker changes.
  m.body_plain = "";
  m.mark_fetched_payload_complete();
  EXPECT_FALSE(m.store_has_body_payload);
  EXPECT_FALSE(m.attachment_metadata_confirmed);

  // A body already marked as stored counts too, so a fetch that brought no text can still confirm
  // the attachments.
  m.store_has_body_payload = true;
  m.mark_fetched_payload_complete();
  EXPECT_TRUE(m.store_has_body_payload);
  EXPECT_TRUE(m.attachment_metadata_confirmed);

  Message blank;
  blank.body_html = " ";  // white space still counts as a body
  blank.mark_fetched_payload_complete();
  EXPECT_TRUE(blank.store_has_body_payload);
  EXPECT_TRUE(blank.attachment_metadata_confirmed);

  Message raw;
  raw.raw_rfc822 = Bytes{};
  raw.mark_fetched_payload_complete();
  EXPECT_FALSE(raw.store_has_body_payload);
  raw.raw_rfc822 = Bytes{'x'};
  raw.mark_fetched_payload_complete();
  EXPECT_TRUE(raw.store_has_body_payload);
}

TEST(MailAddress, UnknownSenderPlaceholder) {
  for (auto placeholder : kUnknownSenderPlaceholders) {
    EXPECT_TRUE((MailAddress{std::nullopt, std::string(placeholder)}.is_unknown_sender_placeholder()));
    std::string shouted = "  ";
    // The cast to unsigned char is needed because toupper has undefined behaviour for negative
    // values other than EOF.
    for (char c : placeholder) shouted.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    shouted += "\t";
    EXPECT_TRUE((MailAddress{"Name", shouted}.is_unknown_sender_placeholder())) << shouted;
  }
  EXPECT_EQ(kUnknownSenderPlaceholders.front(), kUnknownSenderAddress);
  // A blank address is not a placeholder, and a placeholder in the name field is ignored.
  EXPECT_FALSE((MailAddress{std::nullopt, ""}.is_unknown_sender_placeholder()));
  EXPECT_FALSE((MailAddress{std::nullopt, "   "}.is_unknown_sender_placeholder()));
  EXPECT_FALSE((MailAddress{std::string(kUnknownSenderAddress), "a@b.example"}.is_unknown_sender_placeholder()));
}

TEST(CalendarAttendee, FromAddressHasNotAnsweredAndIsRequired) {
  const auto attendee = CalendarAttendee::from_address(MailAddress{"Ann", "ann@example.com"});
  EXPECT_EQ(attendee.address.email, "ann@example.com");
  EXPECT_EQ(attendee.response_status, MeetingResponseStatus::unknown);
  EXPECT_FALSE(attendee.is_optional);
}

}  // namespace
}  // namespace tovrin_domain
