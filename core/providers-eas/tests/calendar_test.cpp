/*
 * Drives the ActiveSync calendar provider against a scripted server: a test queues replies, calls
 * the provider, then reads back the recorded requests as XML. Replies are used up in the order
 * they were queued, so the queue has to match the requests a call makes, including key refreshes
 * and retries. Sync keys flow from one reply into the next request, and several steps lean on a
 * key stored by an earlier call on the same provider, so reordering them changes the expected
 * keys. The clock is fixed, which makes fallback start times exact.
 */
#include "tovrin_providers_eas/calendar.hpp"

#include <gtest/gtest.h>

#include "eas_fixture.hpp"

using namespace eas_test;
using namespace tovrin_providers_eas;
using tovrin_domain::CalendarEvent;
using tovrin_domain::CalendarListKind;
using tovrin_domain::MeetingInvitationReply;
using tovrin_domain::SyncToken;
using tovrin_domain::timestamp_from_unix;

namespace {

// Lies well before the 2024 event times used below, so an event that starts at kNow must have
// taken the fallback.
const auto kNow = timestamp_from_unix(1700000000);

class EasCalendar : public FixtureTest {
protected:
  EasCalendarProvider provider() {
    account.config["email"] = " ann@x.test ";
    EasMailOps mail(account.context());
    // The clock has to be set before mail is moved into the calendar ops, because the local object
    // is given up there.
    mail.set_clock(tovrin_domain::fixed_clock(kNow));
    return EasCalendarProvider(EasCalendarOps(std::move(mail)));
  }
  // Builds an event whose id repeats the same account, calendar and provider id as the plain
  // fields. An empty provider_id stands for an event the server has not named yet, as in the
  // create calls.
  CalendarEvent event(const std::string& calendar, const std::string& provider_id) const {
    CalendarEvent e;
    e.account_id = account.id;
    e.calendar_id = calendar;
    e.provider_event_id = provider_id;
    e.id = {account.id, calendar, provider_id};
    e.title = "Plan";
    e.location = "Room";
    e.start = timestamp_from_unix(1714555800);
    e.end = timestamp_from_unix(1714559400);
    // Unlike the "busy" that a parsed event gets in SyncFirstThenIncremental, so "free" in a
    // result shows that the caller's event was kept.
    e.show_as = "free";
    return e;
  }
};

// Puts body after Status and inside Collection, so it can hold Commands, a bare Add or
// MoreAvailable. CollectionId stays "c" even where c1 is synced, so these tests pass only while
// the reply's collection is not matched against the request.
std::string sync_reply(const std::string& key, const std::string& body, const std::string& status = "1") {
  return "<Sync><Collections><Collection><SyncKey>" + key + "</SyncKey><CollectionId>c</CollectionId><Status>" +
         status + "</Status>" + body + "</Collection></Collections></Sync>";
}

// Three folders of which two have Type 7; the Inbox row is there to be filtered out of the
// calendar list.
const std::string kFolders =
    "<FolderSync><Status>1</Status><SyncKey>f1</SyncKey><Changes>"
    "<Add><ServerId>2</ServerId><ParentId>0</ParentId><DisplayName>Inbox</DisplayName><Type>2</Type></Add>"
    "<Add><ServerId>c1</ServerId><ParentId>0</ParentId><DisplayName>Calendar</DisplayName><Type>7</Type></Add>"
    "<Add><ServerId>c2</ServerId><ParentId>0</ParentId><DisplayName>Team</DisplayName><Type>7</Type></Add>"
    "</Changes></FolderSync>";

}  // namespace

// The prefix is removed and the text from "#" on is cut, so "eas-cal:5:12#2024-01-01" gives
// "5:12". An id without the full prefix comes back unchanged, and the bare prefix gives an empty
// id.
TEST(EasCalendarIds, ServerIdOfAProviderEventId) {
  EXPECT_EQ(eas_server_id("eas-cal:5:12#2024-01-01"), "5:12");
  EXPECT_EQ(eas_server_id("5:12"), "5:12");
  EXPECT_EQ(eas_server_id("eas-cal:"), "");
  EXPECT_EQ(eas_server_id("eas-ca"), "eas-ca");
}

TEST_F(EasCalendar, ListCalendars) {
  auto p = provider();
  // An account id other than the provider's own gives an empty list without any request, so no
  // reply is queued for it.
  EXPECT_TRUE(p.list_calendars(tovrin_domain::AccountId::create(), "").empty());
  EXPECT_EQ(server->request_count(), 0u);

  server->enqueue(wb("<FolderSync><Status>1</Status><SyncKey>f0</SyncKey></FolderSync>"));
  auto none = p.list_calendars(account.id, "");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0], (tovrin_domain::CalendarListEntry{"eas-cal:default", "Calendar", std::nullopt, "ann@x.test",
                                                       true, true, CalendarListKind::owned}));
  // With no folder known yet, the default id has nothing to map to and resolves to itself.
  EXPECT_EQ(p.ops().resolve_collection_id("eas-cal:default"), "eas-cal:default");

  server->enqueue(wb(kFolders));
  auto list = p.list_calendars(account.id, "");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "c1");
  EXPECT_TRUE(list[0].is_primary);
  EXPECT_EQ(list[1].display_name, "Team");
  EXPECT_FALSE(list[1].is_primary);
  // Once folders are known the default id maps to the first one, which is also the primary. The
  // match is case-sensitive, so "Eas-cal:default" passes through untouched.
  EXPECT_EQ(p.ops().resolve_collection_id("eas-cal:default"), "c1");
  EXPECT_EQ(p.ops().resolve_collection_id("Eas-cal:default"), "Eas-cal:default");

  // A later reply without calendar folders keeps the known ones; one without SyncKey fails.
  server->enqueue(wb("<FolderSync><Status>1</Status><SyncKey>f2</SyncKey></FolderSync>"));
  EXPECT_EQ(p.list_calendars(account.id, "").size(), 2u);
  // Two failures are queued because the first one triggers a second attempt from key 0; the error
  // surfaces only when that fails as well.
  server->enqueue(wb("<FolderSync><Status>9</Status></FolderSync>"));
  server->enqueue(wb("<FolderSync><Status>9</Status></FolderSync>"));
  EXPECT_TRUE(fails_with([&] { p.list_calendars(account.id, ""); }, Kind::ParseFailed,
                         "ActiveSync FolderSync failed for calendar"));
  auto s = sent();
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].xml, "<FolderSync><SyncKey>0</SyncKey></FolderSync>");
  EXPECT_EQ(s[1].xml, "<FolderSync><SyncKey>f0</SyncKey></FolderSync>");
  // The failed call first used the stored key f2, then fell back to 0 in the next request.
  EXPECT_EQ(s[3].xml, "<FolderSync><SyncKey>f2</SyncKey></FolderSync>");
  EXPECT_EQ(s[4].xml, "<FolderSync><SyncKey>0</SyncKey></FolderSync>");
}

TEST_F(EasCalendar, SyncFirstThenIncremental) {
  auto p = provider();
  // With neither a token nor a stored key, the sync only obtains a key: one request with key 0 and
  // GetChanges 0, and no events.
  server->enqueue(wb(sync_reply("s1", "")));
  auto first = p.sync_calendar(account.id, "c1", std::nullopt);
  EXPECT_TRUE(first.events.empty());
  EXPECT_EQ(first.next_sync_token, SyncToken{"s1"});
  EXPECT_EQ(first.removed_provider_event_ids, std::nullopt);

  // MoreAvailable makes the same call go on with key s2, so a second page must be queued. Events
  // and removed ids of both pages are merged, and the token comes from the last page.
  server->enqueue(wb(sync_reply(
      "s2",
      "<Commands><Add><ServerId>c1:1</ServerId><ApplicationData><Subject>Plan</Subject>"
      "<StartTime>2024-05-01T09:30:00Z</StartTime><OrganizerEmail>o@x.test</OrganizerEmail>"
      "<OrganizerName>O</OrganizerName></ApplicationData></Add><Delete><ServerId>c1:9</ServerId></Delete></Commands>"
      "<MoreAvailable/>")));
  // The subject holds the word MoreAvailable to show that only the element asks for another page;
  // a text match would send a request with no reply queued.
  server->enqueue(wb(sync_reply("s3", "<Commands><Change><ServerId>c1:2</ServerId><ApplicationData><Subject>"
                                      "MoreAvailable</Subject></ApplicationData></Change></Commands>")));
  auto next = p.sync_calendar(account.id, "c1", SyncToken{"s1"});
  ASSERT_EQ(next.events.size(), 2u);
  const auto& e = next.events[0];
  EXPECT_EQ(e.provider_event_id, "eas-cal:c1:1");
  EXPECT_EQ(e.id.calendar_id, "c1");
  EXPECT_EQ(e.show_as, "busy");
  EXPECT_EQ(e.organizer, (tovrin_domain::MailAddress{"O", "o@x.test"}));
  // No EndTime was sent, so the end is the start plus one hour: 09:30 becomes 10:30.
  EXPECT_EQ(e.end, timestamp_from_unix(1714559400));
  EXPECT_EQ(next.events[1].start, kNow);
  EXPECT_EQ(next.next_sync_token, SyncToken{"s3"});
  EXPECT_EQ(next.removed_provider_event_ids, std::vector<std::string>{"eas-cal:c1:9"});

  auto s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_NE(s[0].xml.find("<SyncKey>0</SyncKey><CollectionId>c1</CollectionId><GetChanges>0</GetChanges>"),
            std::string::npos);
  EXPECT_NE(s[0].xml.find("<FilterType>5</FilterType>"), std::string::npos);
  EXPECT_NE(s[1].xml.find("<SyncKey>s1</SyncKey><CollectionId>c1</CollectionId><GetChanges>1</GetChanges>"),
            std::string::npos);
  EXPECT_NE(s[2].xml.find("<SyncKey>s2</SyncKey>"), std::string::npos);

  // Without a token the stored key continues; not incremental, so no removed ids.
  server->reset();
  server->enqueue(wb(sync_reply("s4", "<Commands><Delete><ServerId>c1:3</ServerId></Delete></Commands>")));
  auto cont = p.sync_calendar(account.id, "c1", std::nullopt);
  EXPECT_EQ(cont.removed_provider_event_ids, std::nullopt);
  EXPECT_NE(sent()[0].xml.find("<SyncKey>s3</SyncKey><CollectionId>c1</CollectionId><GetChanges>1</GetChanges>"),
            std::string::npos);
}

TEST_F(EasCalendar, SyncResetsOnceOnStatus3) {
  auto p = provider();
  server->enqueue(wb(sync_reply("", "", "3")));
  // The second reply also has status 3, yet its key x1 is accepted. The restart from key 0 happens
  // once, which keeps a server that repeats status 3 from causing an endless loop.
  server->enqueue(wb(sync_reply("x1", "", "3")));
  auto r = p.sync_calendar(account.id, "c1", SyncToken{"old"});
  EXPECT_EQ(r.next_sync_token, SyncToken{"x1"});
  auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NE(s[1].xml.find("<SyncKey>0</SyncKey>"), std::string::npos);
}

TEST_F(EasCalendar, CreateUpdateDelete) {
  auto p = provider();
  // create: key refresh, then the Add; an answer without items keeps the given event.
  server->enqueue(wb(sync_reply("k1", "")));
  server->enqueue(wb(sync_reply("k2", "", "2")));
  auto created = p.create_event(event("c1", ""));
  auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NE(s[0].xml.find("<SyncKey>0</SyncKey><CollectionId>c1</CollectionId><GetChanges>0</GetChanges>"),
            std::string::npos);
  // The test cannot know the ClientId beforehand, so it is read from the request and compared with
  // the id of the returned event.
  const std::string client_id = *wbxml::extract_tag_text(s[1].xml, "ClientId");
  EXPECT_EQ(created.provider_event_id, "eas-cal:" + client_id);
  EXPECT_EQ(created.id.provider_event_id, created.provider_event_id);
  EXPECT_EQ(created.show_as, "free");
  EXPECT_NE(s[1].xml.find("<SyncKey>k1</SyncKey>"), std::string::npos);
  EXPECT_NE(s[1].xml.find("<Subject>Plan</Subject><StartTime>2024-05-01T09:30:00Z</StartTime>"
                          "<EndTime>2024-05-01T10:30:00Z</EndTime><Location>Room</Location>"),
            std::string::npos);

  server->reset();
  server->enqueue(wb(sync_reply("k3", "")));
  server->enqueue(wb(sync_reply("k4", "<Add><ClientId>x</ClientId><ServerId>c1:7</ServerId>"
                                      "<Status>1</Status></Add>")));
  // Here the answer does contain an item, so the result is built from it: the server's id c1:7
  // replaces the client id, and the missing Subject gives "(No title)" instead of "Plan".
  auto echoed = p.create_event(event("c1", ""));
  EXPECT_EQ(echoed.provider_event_id, "eas-cal:c1:7");
  EXPECT_EQ(echoed.title, "(No title)");
  // The refresh continues from k2, the key left by the previous create, not from 0.
  EXPECT_NE(sent()[0].xml.find("<SyncKey>k2</SyncKey>"), std::string::npos);

  server->reset();
  server->enqueue(wb(sync_reply("k5", "")));
  server->enqueue(wb(sync_reply("k6", "", "12")));
  EXPECT_TRUE(fails_with([&] { p.create_event(event("c1", "")); }, Kind::ServerRejected,
                         "ActiveSync calendar create failed"));

  server->reset();
  server->enqueue(wb(sync_reply("k7", "")));
  server->enqueue(wb(sync_reply("k8", "")));
  // The suffix after "#" must not reach the server: the Change names c1:7, while the returned
  // event keeps the full id.
  auto ev = event("c1", "eas-cal:c1:7#2024");
  EXPECT_EQ(p.update_event(ev), ev);
  EXPECT_NE(sent()[1].xml.find("<Change><ServerId>c1:7</ServerId>"), std::string::npos);

  server->reset();
  server->enqueue(wb(sync_reply("k9", "")));
  // A reply without any Status counts as a failed delete.
  server->enqueue(wb("<Sync></Sync>"));
  EXPECT_TRUE(fails_with([&] { p.delete_event(ev); }, Kind::ServerRejected, "ActiveSync calendar delete failed"));
  server->enqueue(wb(sync_reply("k10", "")));
  server->enqueue(wb(sync_reply("k11", "")));
  p.delete_event(ev);
  // Nothing was reset after the failed delete, so its two requests hold indexes 0 and 1, and the
  // second delete's command is at 3.
  EXPECT_NE(sent()[3].xml.find("<Delete><ServerId>c1:7</ServerId></Delete>"), std::string::npos);
}

TEST_F(EasCalendar, MeetingResponse) {
  auto p = provider();
  server->enqueue(wb("<MeetingResponse><Result><Status>1</Status></Result></MeetingResponse>"));
  // RequestId joins the calendar id and the server id: "5" and "5:12" give "5:5:12". The note "see
  // you" does not appear in the request.
  p.respond_to_meeting_invitation(event("5", "eas-cal:5:12"), MeetingInvitationReply::tentative, "see you");
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].command, "MeetingResponse");
  EXPECT_EQ(s[0].xml,
            "<MeetingResponse><Request><UserResponse>2</UserResponse><CollectionId>5</CollectionId>"
            "<RequestId>5:5:12</RequestId></Request></MeetingResponse>");
  server->enqueue(wb("<MeetingResponse><Result><Status>2</Status></Result></MeetingResponse>"));
  // The id is given without the prefix here, which is accepted as well; status 2 is what makes the
  // call fail.
  EXPECT_TRUE(fails_with([&] { p.respond_to_meeting_invitation(event("5", "5:12"), MeetingInvitationReply::decline,
                                                               std::nullopt); },
                         Kind::ServerRejected, "ActiveSync meeting response failed"));
  // Free/busy lookup gives an empty result rather than an error, whereas subscribing to a shared
  // calendar throws.
  EXPECT_TRUE(p.get_free_busy({"a@x.test"}, kNow, kNow).empty());
  EXPECT_TRUE(fails_with([&] { p.subscribe_to_shared_calendar(account.id, "x", ""); }, Kind::CapabilityMismatch,
                         "Subscribe to shared calendar not supported for this calendar provider"));
}
