// The provider adapters' payloads and answer readings, over sessions that record what they are
// sent and answer as the core does; the account checks that never reach the core.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store_fixture.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/calendar_bridge_event.hpp"
#include "tovrin_app_adapters/providers.hpp"

using namespace adapters_test;
using nlohmann::json;

namespace {

// Exercises each provider adapter against a fake core session, checking the JSON the adapter sends
// and the value or error it makes of the reply. The fake records each call, then returns the one
// text held in answer, whatever the operation. A test therefore sets answer before the call that
// will read it and inspects calls or lastPayload() straight afterwards. The text stays in force
// until it is replaced, so several calls in a row may share one reply.
template <class Protocol>
class ScriptedSession final : public Protocol {
 public:
  std::string invokeJson(const std::string& operation, const std::string& payloadJson) const override {
    calls.push_back({operation, payloadJson});
    return answer;
  }
  // Needs at least one recorded call that carried a payload, as neither back() nor the dereference
  // is checked. Parsing makes key order irrelevant; tests that pin the exact text compare
  // calls.back().payload instead.
  json lastPayload() const { return json::parse(*calls.back().payload); }
  // Mutable because invokeJson is const in the protocol yet has to record the call.
  mutable std::vector<Call> calls;
  // The default is valid JSON for "no result", which is enough for calls such as applyOutOfOffice
  // that need nothing back.
  std::string answer = "null";
};

// Shared ownership lets the test keep its own handle, to change the answer and read the calls,
// after the provider has been given the session.
template <class Protocol>
std::shared_ptr<ScriptedSession<Protocol>> scripted() {
  return std::make_shared<ScriptedSession<Protocol>>();
}

// The first attendee is flat and has no status; the second nests its email under "address". "Free"
// is capitalised, and optional keys such as description are left out, so one event covers several
// reading rules.
const std::string kEvent = R"({"id":{"accountId":"00000001-0000-4000-8000-000000000001","calendarId":"cal",
  "providerEventId":"e1"},"accountId":"00000001-0000-4000-8000-000000000001","calendarId":"cal",
  "providerEventId":"e1","title":"T","start":"2025-03-01T09:00:00Z","end":"2025-03-01T10:00:00Z","allDay":false,
  "showAs":"Free","recurrenceExceptions":[],"attendees":[{"email":"a@example.test","name":"A"},
  {"address":{"email":"b@example.test"},"responseStatus":"accepted","isOptional":true}]})";

}  // namespace

TEST(CalendarBridgeEvent, ReadsBothAttendeeShapesAndWritesEveryKey) {
  auto e = CoreBridgeCalendarEvent::fromJson(kEvent);
  auto domain = e.toDomain();
  EXPECT_EQ(domain.showAs, CalendarEventShowAs::free);
  ASSERT_EQ(domain.attendees.size(), 2u);
  // The flat attendee carries neither responseStatus nor isOptional, so both take their defaults:
  // unknown and false.
  EXPECT_EQ(domain.attendees[0].responseStatus, MeetingResponseStatus::unknown);
  EXPECT_FALSE(domain.attendees[0].isOptional);
  EXPECT_EQ(domain.attendees[1].responseStatus, MeetingResponseStatus::accepted);
  EXPECT_FALSE(domain.description);

  auto written = json::parse(CoreBridgeCalendarEvent::fromDomain(domain).toJson());
  // kEvent has 11 top-level keys but 20 are written: absent values go out as explicit nulls
  // instead of being dropped. A key added to or removed from the written form changes this count.
  EXPECT_EQ(written.size(), 20u);
  EXPECT_TRUE(written["description"].is_null());
  EXPECT_TRUE(written["icalSequence"].is_null());
  EXPECT_EQ(written["showAs"], "free");
  EXPECT_TRUE(written["attendees"][0].contains("address"));
  EXPECT_EQ(CoreBridgeCalendarEvent::fromDomain(domain).toDomain(), domain);

  auto bad = json::parse(kEvent);
  // An "address" that is present but not an object must fail the whole event, not be read as the
  // flat shape.
  bad["attendees"][1]["address"] = "text";
  EXPECT_THROW(CoreBridgeCalendarEvent::fromJson(bad.dump()), std::exception);
  bad = json::parse(kEvent);
  // The list is empty in kEvent, yet its key is required: empty and missing are different things
  // here.
  bad.erase("recurrenceExceptions");
  EXPECT_THROW(CoreBridgeCalendarEvent::fromJson(bad.dump()), std::exception);
  bad = json::parse(kEvent);
  // An unrecognised showAs is not an error; it reads as busy, so the time does not appear free.
  bad["showAs"] = "tentative";
  EXPECT_EQ(CoreBridgeCalendarEvent::fromJson(bad.dump()).toDomain().showAs, CalendarEventShowAs::busy);
}

TEST(CoreCalendarProvider, PayloadsSyncAndFreeBusy) {
  auto session = scripted<tovrin_bindings::CoreCalendarSessionProtocol>();
  CoreCalendarProvider provider(accountId(1), session);

  // An empty sync token in the reply is kept as a token holding "", distinct from no token at all.
  session->answer = R"({"events":[)" + kEvent + R"(],"nextSyncToken":""})";
  auto result = provider.syncCalendar("cal", std::nullopt);
  EXPECT_EQ(session->calls.back().payload, std::optional<std::string>(R"({"calendarId":"cal"})"));
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(result.nextSyncToken, std::optional<SyncToken>(SyncToken{""}));
  EXPECT_FALSE(result.removedProviderEventIds);
  // A reply without "events" throws instead of passing for an empty sync. The session records the
  // call before the reply is read, so the payload can still be checked after the throw.
  session->answer = R"({"nextSyncToken":"x"})";
  EXPECT_THROW(provider.syncCalendar("cal", SyncToken{"t"}), std::exception);
  EXPECT_EQ(session->lastPayload()["syncToken"], "t");

  // Of the four intervals two survive: the one with a single element and the one starting "nope"
  // are dropped without failing the reply. Index 1 is therefore the 11:00 slot, whose fractional
  // seconds are accepted. The second address has no intervals and is reported as unknown, not as
  // free.
  session->answer = R"([{"email":"a@example.test","busyIntervals":[
      ["2025-03-01T09:00:00Z","2025-03-01T10:00:00Z"],["2025-03-01T11:00:00.000Z","2025-03-01T12:00:00Z"],
      ["2025-03-01T13:00:00Z"],["nope","2025-03-01T14:00:00Z"]]},
      {"email":"b@example.test","busyIntervals":[]}])";
  auto busy = provider.getFreeBusy({"a@example.test", "b@example.test"}, at(0), at(100));
  ASSERT_EQ(busy.size(), 2u);
  ASSERT_EQ(busy[0].timeSlots.size(), 2u);
  EXPECT_EQ(busy[0].timeSlots[1].start, *parseInstant("2025-03-01T11:00:00Z"));
  EXPECT_FALSE(busy[0].availabilityUnknown);
  EXPECT_TRUE(busy[1].availabilityUnknown);

  // Deleting and responding need no result, so even an empty, unparsable answer must be accepted.
  session->answer = "";
  auto event = CoreBridgeCalendarEvent::fromJson(kEvent).toDomain();
  provider.deleteEvent(event);
  provider.respondToMeetingInvitation("me@example.test", event, MeetingInvitationReplyKind::tentative, std::nullopt);
  auto reply = session->lastPayload();
  EXPECT_EQ(reply["response"], "tentative");
  EXPECT_FALSE(reply.contains("comment"));
  EXPECT_EQ(reply.dump().find("me@example.test"), std::string::npos);
  session->answer = "[]";
  provider.listCalendars(accountId(5), "me@example.test");
  EXPECT_EQ(session->calls.back().payload, std::optional<std::string>(R"({"accountEmail":"me@example.test"})"));
}

TEST(CoreContactAndDirectoryProviders, Payloads) {
  auto contacts = scripted<tovrin_bindings::CoreContactSessionProtocol>();
  CoreContactProvider provider(accountId(1), contacts);
  contacts->answer = R"({"contacts":[]})";
  // The account passed differs from the provider's own, yet the call still reaches the session,
  // and the payload names neither account nor token.
  auto synced = provider.syncContacts(accountId(2), std::nullopt);
  EXPECT_EQ(contacts->calls.back().payload, std::optional<std::string>("{}"));
  EXPECT_FALSE(synced.nextSyncToken);
  contacts->answer = R"({"nextSyncToken":"n"})";
  EXPECT_THROW(provider.syncContacts(accountId(1), SyncToken{"s"}), std::exception);
  EXPECT_EQ(contacts->lastPayload()["syncToken"], "s");
  contacts->answer = "[]";
  // An empty query is still sent to the core, not answered locally.
  EXPECT_TRUE(provider.searchContacts(accountId(1), "").empty());
  EXPECT_EQ(contacts->calls.back().payload, std::optional<std::string>(R"({"query":""})"));
  Contact draft(std::nullopt, accountId(1), "", "Ann Lee");
  draft.givenName = "Ann";
  draft.emails = {"ann@x.test"};
  contacts->answer = R"({"id":{"accountId":")" + accountId(1).uuidString() +
                     R"(","providerContactId":"c9"},"accountId":")" + accountId(1).uuidString() +
                     R"(","providerContactId":"c9","displayName":"Ann Lee","emails":["ann@x.test"],"phones":[]})";
  EXPECT_EQ(provider.createContact(draft).providerContactId, "c9");
  EXPECT_EQ(contacts->calls.back().operation, "createContact");
  // The account and the empty provider id stay out of the payload. The empty phones list is
  // written, while optional fields that were never set are omitted.
  EXPECT_EQ(contacts->lastPayload(),
            nlohmann::json::parse(R"({"displayName":"Ann Lee","emails":["ann@x.test"],"phones":[],"givenName":"Ann"})"));

  auto directory = scripted<tovrin_bindings::CoreDirectorySessionProtocol>();
  directory->answer = "[]";
  CoreDirectoryProvider(accountId(1), directory).searchDirectory("ann");
  EXPECT_EQ(directory->calls.back().operation, "searchDirectory");
}

TEST(CoreTaskProvider, GraphOnlyAndOwnAccountOnly) {
  try {
    // The null session shows that the provider type alone is enough for the constructor to refuse.
    CoreTaskProvider provider(account(1, ProviderType::gmail), nullptr);
    FAIL();
  } catch (const ProviderError& e) {
    EXPECT_EQ(e.errorCase(), ProviderError::Case::capabilityMismatch);
    EXPECT_EQ(e.message(), CoreTaskProvider::kNeedsGraph);
  }
  auto session = scripted<tovrin_bindings::CoreTaskSessionProtocol>();
  CoreTaskProvider provider(accountId(1), session);
  EXPECT_TRUE(provider.listTaskLists(accountId(2)).empty());
  EXPECT_TRUE(session->calls.empty());
  session->answer = R"(["a","b"])";
  EXPECT_EQ(provider.listTaskLists(accountId(1)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(session->calls.back().payload, std::optional<std::string>("{}"));
  session->answer = R"({"tasks":[]})";
  provider.syncTasks("L", std::nullopt);
  EXPECT_EQ(session->calls.back().payload, std::optional<std::string>(R"({"listId":"L"})"));
  // One answer, two outcomes: completing and deleting accept "null", while creating must get a
  // task back.
  session->answer = "null";
  ReminderTask task(std::nullopt, accountId(1), "t", "L", "Title");
  provider.completeTask(task);
  provider.deleteTask(task);
  EXPECT_THROW(provider.createTask(task), PersistenceError);  // a required answer of "null"
}

// A change asked for another account is an error, never a silent success, and never reaches
// the core; listing another account's rules is empty.
TEST(CoreMailRulesProvider, MismatchedAccountsFail) {
  auto session = scripted<tovrin_bindings::CoreRulesSessionProtocol>();
  CoreMailRulesProvider provider(accountId(1), session);
  const auto other = accountId(2);
  EXPECT_TRUE(provider.listRules(other).empty());
  MailServerRule rule;
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"create", [&] { provider.createRule(other, rule); }},
      {"update", [&] { provider.updateRule(other, rule); }},
      {"delete", [&] { provider.deleteRule(other, "r1"); }},
      {"reorder", [&] { provider.reorderRules(other, {"r1"}); }},
  };
  // Catching inside the loop and using ADD_FAILURE lets the remaining changes run after one fails,
  // each labelled by its name.
  for (const auto& [name, change] : changes) {
    try {
      change();
      ADD_FAILURE() << name << " succeeded for another account";
    } catch (const ProviderError& e) {
      EXPECT_EQ(e.message(), "Account mismatch") << name;
    }
  }
  // Has to come before the calls for the provider's own account below, which do reach the session.
  EXPECT_TRUE(session->calls.empty());
  provider.deleteRule(accountId(1), "r1");
  EXPECT_EQ(session->calls.back().payload, std::optional<std::string>(R"({"ruleId":"r1"})"));
  // An empty order is still sent, as an empty array.
  provider.reorderRules(accountId(1), {});
  EXPECT_EQ(session->calls.back().payload, std::optional<std::string>(R"({"orderedRuleIds":[]})"));
}

TEST(CoreOutOfOfficeAndMeetingProviders, Payloads) {
  auto ooo = scripted<tovrin_bindings::CoreOutOfOfficeSessionProtocol>();
  CoreOutOfOfficeProvider outOfOffice(accountId(1), ooo);
  OutOfOfficeSettings settings;
  settings.audience = OutOfOfficeAudience::internalOnly;
  outOfOffice.applyOutOfOffice(settings);
  auto applied = ooo->lastPayload();
  EXPECT_EQ(applied["audience"], "internalOnly");
  EXPECT_FALSE(applied.contains("startsAt"));
  // Applying settings accepted this same answer, but fetching has to return settings, so "null" is
  // an error there.
  ooo->answer = "null";
  EXPECT_THROW(outOfOffice.fetchOutOfOffice(), PersistenceError);
  EXPECT_EQ(ooo->calls.back().payload, std::optional<std::string>("{}"));

  auto meetings = scripted<tovrin_bindings::CoreMeetingSessionProtocol>();
  CoreMeetingProvider provider(meetings);
  meetings->answer = R"({"id":12345,"joinUrl":"https://zoom.example/j/1","password":null,"topic":"T"})";
  // A duration of 0 minutes is raised to 1 in the payload, and the missing agenda is left out
  // instead of sent as null.
  auto zoom = provider.createZoomMeeting("T", at(0), 0, "UTC", std::nullopt);
  EXPECT_EQ(meetings->lastPayload()["durationMinutes"], 1);
  EXPECT_FALSE(meetings->lastPayload().contains("agenda"));
  EXPECT_EQ(zoom.id, 12345);
  EXPECT_FALSE(zoom.password);
  meetings->answer = "";
  // Three keys are sent: the meeting id plus the start and duration given. The three absent
  // arguments add none, so an update names just what changes.
  provider.updateZoomMeeting(7, std::nullopt, at(60), 30, std::nullopt, std::nullopt);
  EXPECT_EQ(meetings->lastPayload().size(), 3u);
  // Both deletions use the key meetingId, but a Zoom id must stay a JSON number and a Teams id a
  // string.
  provider.deleteZoomMeeting(7);
  EXPECT_TRUE(meetings->lastPayload()["meetingId"].is_number());
  provider.deleteTeamsMeeting("abc");
  EXPECT_TRUE(meetings->lastPayload()["meetingId"].is_string());
}
