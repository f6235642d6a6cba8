#include <gtest/gtest.h>

#include <string>

#include "error_text.hpp"
#include "tovrin_wire/payloads.hpp"

namespace tw = tovrin_wire;
namespace d = tovrin_domain;
using tovrin_wire_test::error_of;

namespace {

const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kBox = R"({"accountId":")" + kId + R"(","providerMailboxId":"INBOX"})";

}  // namespace

TEST(StorePayloads, ReadTheirKeysAndTexts) {
  EXPECT_EQ(error_of<tw::AccountIdPayload>("null"),
            "invalid type: null, expected struct AccountIdPayload at line 1 column 4");
  EXPECT_EQ(error_of<tw::AccountIdPayload>("{}"), "missing field `accountId` at line 1 column 2");
  EXPECT_EQ(error_of<tw::AccountIdPayload>("[]"),
            "invalid length 0, expected struct AccountIdPayload with 1 element at line 1 column 2");
  EXPECT_EQ(error_of<tw::AccountIdPayload>(R"({"AccountId":")" + kId + "\"}"),
            "missing field `accountId` at line 1 column 52");
  EXPECT_EQ(tw::from_json<tw::AccountIdPayload>("[\"" + kId + "\"]").account_id.to_string(), kId);
  EXPECT_NO_THROW(tw::from_json<tw::AccountIdPayload>(R"({"accountId":")" + kId + R"(","more":[1,{}]})"));

  auto pending = tw::from_json<tw::ListMessagesPendingPayload>(R"({"mailboxId":)" + kBox + "}");
  EXPECT_FALSE(pending.limit);
  EXPECT_FALSE(tw::from_json<tw::ListMessagesPendingPayload>(R"({"mailboxId":)" + kBox + R"(,"limit":null})").limit);
  EXPECT_EQ(tw::from_json<tw::ListMessagesPendingPayload>(R"({"mailboxId":)" + kBox + R"(,"limit":0})").limit, 0);

  EXPECT_FALSE(tw::from_json<tw::LogsSincePayload>(R"({"limit":5})").since);
  EXPECT_EQ(error_of<tw::LogsSincePayload>(R"({"since":null})"), "missing field `limit` at line 1 column 14");
  EXPECT_EQ(error_of<tw::LogsSincePayload>(R"({"limit":1.0})"),
            "invalid type: floating point `1.0`, expected i32 at line 1 column 12");

  EXPECT_EQ(error_of<tw::TaskTokenPayload>(R"({"accountId":")" + kId + R"(","listId":"l"})"),
            "missing field `token` at line 1 column 65");
  EXPECT_EQ(tw::from_json<tw::TaskTokenPayload>(R"({"accountId":")" + kId + R"(","listId":"l","token":""})").token, "");

  EXPECT_EQ(error_of<d::Uuid>(R"({"id":")" + kId + "\"}"),
            "invalid type: map, expected a formatted UUID string at line 1 column 0");
  EXPECT_EQ(tw::from_json<d::Uuid>("\"" + kId + "\"").to_string(), kId);
  EXPECT_EQ(error_of<d::Uuid>("null"), "invalid type: null, expected a formatted UUID string at line 1 column 4");

  EXPECT_EQ(error_of<tw::SeedPayload>(R"({"accounts":[],"mailboxes":[]})"),
            "missing field `messages` at line 1 column 30");
  EXPECT_NO_THROW(tw::from_json<tw::SeedPayload>(R"({"accounts":[],"mailboxes":[],"messages":[]})"));
  EXPECT_EQ(error_of<tw::SeedPayload>("[[],[]]"),
            "invalid length 2, expected struct SeedPayload with 3 elements at line 1 column 7");

  auto adv = tw::from_json<tw::SearchAdvancedPayload>(R"({"accountId":")" + kId +
                                                      R"(","ftsMatch":"x","limit":3})");
  EXPECT_FALSE(adv.mailbox_id);
  EXPECT_FALSE(tw::from_json<tw::RecentSearchPayload>(R"({"query":"q","limit":1})").account_id);
  EXPECT_FALSE(tw::from_json<tw::MessageCountsPayload>(R"({"mailboxId":)" + kBox + R"(,"receivedOnOrAfter":null})")
                   .received_on_or_after);
  auto upsert = tw::from_json<tw::AccountConfigUpsertPayload>(
      R"({"accountId":")" + kId + R"(","key":"k","providerType":"exchangeEws","configJSON":"{}"})");
  EXPECT_EQ(upsert.provider_type, d::ProviderType::exchangeEws);
  auto fail = tw::from_json<tw::MailOpFailPayload>(
      R"({"id":")" + kId + R"(","error":"e","nextRunAt":"2024-03-05T16:07:09+02:00"})");
  EXPECT_EQ(fail.next_run_at, d::timestamp_from_unix(1709647629));
  auto task_id = tw::from_json<d::ReminderTaskId>(R"({"account_id":")" + kId +
                                                  R"(","list_id":"l","provider_task_id":"t"})");
  EXPECT_EQ(task_id.list_id, "l");
}

TEST(SessionPayloads, DefaultsOptionalsAndPayloadTexts) {
  const std::string search = R"({"mailboxId":)" + kBox + R"(,"query":"q")";
  EXPECT_EQ(tw::from_json<tw::RemoteSearchPayload>(search + "}").limit, 50u);
  EXPECT_EQ(tw::from_json<tw::RemoteSearchPayload>(search + R"(,"limit":0})").limit, 0u);
  EXPECT_EQ(error_of<tw::RemoteSearchPayload>(search + R"(,"limit":-1})").substr(0, 42),
            "invalid value: integer `-1`, expected u32 ");
  EXPECT_EQ(error_of<tw::RemoteSearchPayload>(search + R"(,"limit":null})").substr(0, 39),
            "invalid type: null, expected u32 at lin");
  EXPECT_EQ(tw::from_json<tw::RemoteSearchPayload>("[" + kBox + ",\"q\"]").limit, 50u);
  EXPECT_EQ(error_of<tw::RemoteSearchPayload>("[" + kBox + "]").substr(0, 58),
            "invalid length 1, expected struct Payload with 3 elements ");
  EXPECT_EQ(error_of<tw::RenameMailboxPayload>("{}"), "missing field `mailboxId` at line 1 column 2");
  EXPECT_EQ(error_of<tw::RenameMailboxPayload>("\"x\""),
            "invalid type: string \"x\", expected struct Payload at line 1 column 3");
  EXPECT_TRUE(tw::from_json<tw::ReportPhishingPayload>(R"({"providerMessageId":"p"})").move_when_reported);
  EXPECT_FALSE(tw::from_json<tw::ReportPhishingPayload>(R"({"providerMessageId":"p","moveWhenReported":false})")
                   .move_when_reported);
  EXPECT_FALSE(tw::from_json<tw::CreateMailboxPayload>(R"({"displayName":"d","parentMailboxId":null})").parent_mailbox_id);
  EXPECT_EQ(error_of<tw::CreateMailboxPayload>("[\"d\"]"),
            "invalid length 1, expected struct Payload with 2 elements at line 1 column 5");
  EXPECT_TRUE(tw::from_json<tw::ReorderRulesPayload>(R"({"orderedRuleIds":[]})").ordered_rule_ids.empty());
  EXPECT_EQ(error_of<tw::DeleteRulePayload>("[]"),
            "invalid length 0, expected struct Payload with 1 element at line 1 column 2");
  EXPECT_EQ(tw::from_json<tw::SyncTasksPayload>(R"({"listId":"l","syncToken":"t"})").sync_token, "t");

  auto update = tw::from_json<tw::ZoomUpdateMeetingPayload>(R"({"meetingId":9007199254740993})");
  EXPECT_EQ(update.meeting_id, 9007199254740993);
  EXPECT_FALSE(update.topic);
  EXPECT_EQ(error_of<tw::ZoomDeleteMeetingPayload>(R"({"meetingId":"9"})"),
            "invalid type: string \"9\", expected i64 at line 1 column 16");
  EXPECT_EQ(tw::from_json<tw::TeamsDeleteMeetingPayload>(R"({"meetingId":"9"})").meeting_id, "9");
  EXPECT_EQ(error_of<tw::ZoomCreateMeetingPayload>(R"({"topic":"t","start":"2024-01-01T00:00:00Z"})"),
            "missing field `durationMinutes` at line 1 column 44");

  auto zoom = tw::from_json<tw::ZoomMeetingWire>(R"({"uuid":"x","id":85,"host_id":"h","join_url":"https://j","settings":{"a":[1,2]}})");
  EXPECT_EQ(zoom.join_url, "https://j");
  EXPECT_EQ(error_of<tw::ZoomMeetingWire>(R"({"id":85,"joinUrl":"u"})"), "missing field `join_url` at line 1 column 23");
  EXPECT_FALSE(tw::from_json<tw::TeamsMeetingWire>(R"({"id":"m"})").join_web_url);
  EXPECT_EQ(error_of<tw::TeamsMeetingWire>("{\"id\":\"\xFF\"}"), "invalid unicode code point at line 1 column 8");

  for (const char* empty : {"{}", "[]"}) {
    auto h = tw::from_json<tw::PhishingHeuristicConfig>(empty);
    EXPECT_TRUE(h.link_mismatch && h.display_name_vs_from && h.reply_to_differs && h.plain_vs_html_urls &&
                h.html_hidden_style_hints && h.attachment_metadata);
    EXPECT_FALSE(h.urgency_keywords);
  }
  EXPECT_EQ(error_of<tw::PhishingHeuristicConfig>(R"({"linkMismatch":null})"),
            "invalid type: null, expected a boolean at line 1 column 20");
  EXPECT_EQ(error_of<tw::PhishingHeuristicConfig>("1"),
            "invalid type: integer `1`, expected struct PhishingHeuristicConfig at line 1 column 1");
}

TEST(SessionPayloads, CalendarAndContactPayloads) {
  EXPECT_FALSE(tw::from_json<tw::SyncCalendarPayload>(R"({"calendarId":"c"})").sync_token);
  EXPECT_EQ(error_of<tw::SyncCalendarPayload>(R"({"syncToken":"t"})"), "missing field `calendarId` at line 1 column 17");
  auto fb = tw::from_json<tw::GetFreeBusyPayload>(
      R"({"attendees":["a@x"],"start":"2024-01-01T00:00:00Z","end":"2024-01-01T01:00:00Z"})");
  EXPECT_EQ(fb.attendees.size(), 1u);
  EXPECT_FALSE(tw::from_json<tw::SyncContactsPayload>("{}").sync_token);
  EXPECT_EQ(error_of<tw::SyncContactsPayload>("[]"),
            "invalid length 0, expected struct Payload with 1 element at line 1 column 2");
  const std::string event =
      R"({"id":{"accountId":")" + kId + R"(","calendarId":"c","providerEventId":"e"},"accountId":")" + kId +
      R"(","calendarId":"c","providerEventId":"e","title":"T","start":"2024-01-01T00:00:00Z",)"
      R"("end":"2024-01-01T01:00:00Z","allDay":false,"showAs":"busy","recurrenceExceptions":[],"attendees":[]})";
  auto respond = tw::from_json<tw::RespondToMeetingInvitationPayload>(R"({"event":)" + event + R"(,"response":"tentative"})");
  EXPECT_EQ(respond.response, d::MeetingInvitationReply::tentative);
  EXPECT_FALSE(respond.comment);
  EXPECT_EQ(error_of<tw::RespondToMeetingInvitationPayload>(R"({"event":)" + event + R"(,"response":"Accept"})")
                .substr(0, 74),
            "unknown variant `Accept`, expected one of `accept`, `tentative`, `decline`");
  auto decline = tw::from_json<tw::DeclineInvitationProposingNewTimePayload>(
      R"({"event":)" + event + R"(,"proposedStart":"2024-01-02T00:00:00Z","proposedEnd":"2024-01-01T00:00:00Z"})");
  EXPECT_LT(decline.proposed_end, decline.proposed_start);
}

TEST(CalendarRequests, RecentMutationsMapKeepsTheLaterTime) {
  const std::string tail = R"(,"calendarId":"c","serverProviderEventIds":["e"],"recentMutations":)";
  auto req = tw::from_json<tw::ProtectedCalendarEventsRequest>(
      R"({"storeEvents":[])" + tail + R"({"e":"2024-01-01T00:00:00Z","e":"2024-01-02T00:00:00Z"}})");
  ASSERT_EQ(req.recent_mutations.size(), 1u);
  EXPECT_EQ(req.recent_mutations.at("e"), d::timestamp_from_unix(1704153600));
  EXPECT_TRUE(tw::from_json<tw::ProtectedCalendarEventsRequest>(R"({"storeEvents":[])" + tail + "{}}")
                  .recent_mutations.empty());
  EXPECT_EQ(error_of<tw::ProtectedCalendarEventsRequest>(R"({"storeEvents":[])" + tail + R"({"e":"soon"}})"),
            "input contains invalid characters at line 1 column 95");
  EXPECT_EQ(error_of<tw::ProtectedCalendarEventsRequest>(R"({"storeEvents":[],"serverProviderEventIds":[]})"),
            "missing field `calendarId` at line 1 column 46");
  auto merge = tw::from_json<tw::MergeCalendarCollectionRequest>(
      R"({"working":[],"calendarId":"c","result":{"events":[]},"recentMutations":{}})");
  EXPECT_FALSE(merge.result.next_sync_token);
  EXPECT_EQ(error_of<tw::MergeCalendarCollectionRequest>(
                R"({"working":[],"calendarId":"c","result":{"events":[]},"recentMutations":[]})"),
            "invalid type: sequence, expected a map at line 1 column 72");
}
