#include <gtest/gtest.h>

#include <set>

#include "ews_fixture.hpp"
#include "tovrin_providers_ews/calendar.hpp"

using namespace ews_test;
using tovrin_domain::CalendarEvent;
using tovrin_domain::CalendarListEntry;
using tovrin_domain::CalendarListKind;
using tovrin_domain::timestamp_from_unix;
using tovrin_providers_ews::EwsCalendarProvider;
using namespace tovrin_providers_ews::ews::calendar;

namespace {

// 2024-05-01T12:00:00Z
const tovrin_domain::Timestamp kNow = timestamp_from_unix(1'714'564'800);

std::string folder(const std::string& id, const std::string& name, const std::string& folder_class,
                   const std::string& element = "t:Folder") {
  std::string out = "<" + element + ">";
  if (!id.empty()) out += "<t:FolderId Id=\"" + id + "\" ChangeKey=\"ck\"/>";
  out += "<t:FolderClass>" + folder_class + "</t:FolderClass><t:DisplayName>" + name + "</t:DisplayName></" +
         element + ">";
  return out;
}

std::string find_folder_reply(const std::string& folders) {
  return success("FindFolder", "<m:RootFolder TotalItemsInView=\"1\" IncludesLastItemInRange=\"true\"><t:Folders>" +
                                   folders + "</t:Folders></m:RootFolder>");
}

std::string find_item_reply(const std::string& items) {
  return success("FindItem", "<m:RootFolder TotalItemsInView=\"1\" IncludesLastItemInRange=\"true\"><t:Items>" +
                                 items + "</t:Items></m:RootFolder>");
}

class EwsCalendar : public ::testing::Test {
protected:
  Account account = [] {
    Account a = Account::on_fixture();
    return a;
  }();
  EwsCalendarProvider provider{account.context(), tovrin_domain::fixed_clock(kNow)};
};

}  // namespace

TEST_F(EwsCalendar, ListForAnotherAccountSendsNothing) {
  Script script;
  EXPECT_TRUE(provider.list_calendars(tovrin_domain::AccountId::create(), "planner@example.com").empty());
  EXPECT_TRUE(script.operations().empty());
}

TEST_F(EwsCalendar, ListKeepsCalendarFoldersOnceWithTheirKinds) {
  Script script;
  script.reply("FindFolder",
               find_folder_reply(folder("CAL", "Calendar", "IPF.Appointment") +
                                 folder("ROOM", "Team Room", "IPF.Appointment") +
                                 folder("SH", "Shared project dates", "IPF.Appointment") +
                                 folder("HOL", "  Holidays  ", "IPF.Appointment") +
                                 folder("NOTE", "Notes", "IPF.Note") + folder("CON", "People", "IPF.Contact") +
                                 folder("", "No id", "IPF.Appointment") +
                                 folder("HOL2", "HOLIDAYS", "IPF.Appointment") +
                                 folder("BDAY", "Birthdays &amp; more", "IPF.Appointment.Birthday") +
                                 folder("A&amp;&quot;B", "Planner work", "IPF.Appointment", "t:CalendarFolder") +
                                 folder("SHORT", "Short", "IPF.Appointmen")));
  auto list = provider.list_calendars(account.id, "Planner@example.com");

  std::vector<CalendarListEntry> expected{
      {"calendar", "Calendar", std::nullopt, std::nullopt, true, true, CalendarListKind::owned},
      {"ewsfid:ROOM", "Team Room", std::nullopt, std::nullopt, true, false, CalendarListKind::resource},
      {"ewsfid:SH", "Shared project dates", std::nullopt, std::nullopt, false, false, CalendarListKind::sharedWithMe},
      {"ewsfid:HOL", "Holidays", std::nullopt, std::nullopt, true, false, CalendarListKind::other},
      {"ewsfid:BDAY", "Birthdays & more", std::nullopt, std::nullopt, true, false, CalendarListKind::other},
      {"ewsfid:A&\"B", "Planner work", std::nullopt, std::nullopt, true, false, CalendarListKind::owned},
  };
  EXPECT_EQ(list, expected);

  ASSERT_EQ(script.operations(), std::vector<std::string>{"FindFolder"});
  auto request = script.parsed("FindFolder");
  EXPECT_EQ(std::string(request.body.name()), "m:FindFolder");
  EXPECT_EQ(std::string(request.body.attribute("Traversal").value()), "Deep");
  EXPECT_EQ(std::string(request.body.child("m:FolderShape").child("t:BaseShape").text().get()), "Default");
  EXPECT_EQ(std::string(request.body.child("m:FolderShape")
                            .child("t:AdditionalProperties")
                            .child("t:FieldURI")
                            .attribute("FieldURI")
                            .value()),
            "folder:FolderClass");
  EXPECT_EQ(std::string(request.body.child("m:ParentFolderIds").child("t:DistinguishedFolderId").attribute("Id").value()),
            "calendar");
}

TEST_F(EwsCalendar, ListStopsAtFiftyEntries) {
  Script script;
  std::string folders;
  for (int i = 0; i < 60; ++i) folders += folder("F" + std::to_string(i), "Cal " + std::to_string(i), "IPF.Appointment");
  script.reply("FindFolder", find_folder_reply(folders));
  auto list = provider.list_calendars(account.id, "me@example.com");
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0].id, "calendar");
  EXPECT_EQ(list[49].id, "ewsfid:F48");
}

TEST(EwsCalendarKind, FirstRuleThatHoldsDecides) {
  struct Case {
    const char* name;
    const char* email;
    CalendarListKind kind;
  } cases[] = {
      {"Conference Resources shared", "a@b.c", CalendarListKind::resource},
      {"Shared with planner", "planner@x.org", CalendarListKind::sharedWithMe},
      {"planner", "PLANNER@x.org", CalendarListKind::owned},
      {"CALENDAR", "", CalendarListKind::owned},
      {"Team", "noat", CalendarListKind::other},
      {"noat stuff", "noat", CalendarListKind::owned},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_ews_calendar_kind(c.name, c.email), c.kind) << c.name;
}

TEST(EwsCalendarFolder, DefaultOrFolderIdAndNothingElse) {
  EXPECT_EQ(parent_folder_id_xml("calendar"), "<t:DistinguishedFolderId Id=\"calendar\"/>");
  EXPECT_EQ(parent_folder_id_xml("ewsfid:a<b>&\"c"), "<t:FolderId Id=\"a&lt;b&gt;&amp;&quot;c\"/>");
  for (const char* id : {"work", "", "ewsfid:", "Calendar", " calendar"}) {
    EXPECT_TRUE(fails_with([&] { parent_folder_id_xml(id); }, Kind::ParseFailed, std::string(kUnknownCalendarId)))
        << id;
  }
  EXPECT_EQ(format_ews_datetime(timestamp_from_unix(1'714'548'600, 999'000'000)), "2024-05-01T07:30:00Z");
}

TEST(EwsCalendarItem, MapsTheItemFields) {
  tovrin_domain::AccountId account = tovrin_domain::AccountId::create();
  std::string item =
      "<t:CalendarItem><t:ItemId Id=\"AAMk=\" ChangeKey=\"DwAA\"/>"
      "<t:Subject> Tom &amp; Jerry </t:Subject><t:Body BodyType=\"HTML\">&lt;p&gt;Hi&lt;/p&gt;</t:Body>"
      "<t:UID>uid&amp;1</t:UID><t:Start>2024-05-01T09:30:00+02:00</t:Start><t:End>2024-05-01T08:00:00Z</t:End>"
      "<t:IsAllDayEvent> TRUE </t:IsAllDayEvent><t:LegacyFreeBusyStatus>Free</t:LegacyFreeBusyStatus>"
      "<t:Location>Room &lt;1&gt;</t:Location><t:AppointmentSequenceNumber>+3</t:AppointmentSequenceNumber>"
      "<t:Organizer><t:Mailbox><t:Name>Org &amp; Co</t:Name><t:EmailAddress>org@example.com</t:EmailAddress>"
      "</t:Mailbox></t:Organizer>"
      "<t:RequiredAttendees><t:Attendee><t:Mailbox><t:Name>Ann</t:Name><t:EmailAddress>ann@example.com"
      "</t:EmailAddress></t:Mailbox><t:ResponseType>Accept</t:ResponseType></t:Attendee>"
      "<t:Attendee><t:Mailbox><t:Name>No address</t:Name></t:Mailbox></t:Attendee></t:RequiredAttendees>"
      "<t:OptionalAttendees><t:Attendee><t:Mailbox><t:EmailAddress>bob@example.com</t:EmailAddress></t:Mailbox>"
      "</t:Attendee></t:OptionalAttendees></t:CalendarItem>";
  auto event = parse_calendar_item(item, account, "ewsfid:X");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->provider_event_id, "AAMk=");
  EXPECT_EQ(event->id, (tovrin_domain::CalendarEventId{account, "ewsfid:X", "AAMk="}));
  EXPECT_EQ(event->account_id, account);
  EXPECT_EQ(event->calendar_id, "ewsfid:X");
  EXPECT_EQ(event->title, "Tom & Jerry");
  EXPECT_EQ(event->description, "<p>Hi</p>");
  EXPECT_EQ(event->location, "Room <1>");
  EXPECT_EQ(event->start, timestamp_from_unix(1'714'548'600));
  EXPECT_EQ(event->end, timestamp_from_unix(1'714'550'400));
  EXPECT_TRUE(event->all_day);
  EXPECT_EQ(event->show_as, "free");
  EXPECT_EQ(event->ical_uid, "uid&1");
  EXPECT_EQ(event->ical_sequence, 3);
  ASSERT_TRUE(event->organizer);
  EXPECT_EQ(event->organizer->email, "org@example.com");
  EXPECT_EQ(event->organizer->name, "Org & Co");
  ASSERT_EQ(event->attendees.size(), 2u);
  EXPECT_EQ(event->attendees[0].address.email, "ann@example.com");
  EXPECT_EQ(event->attendees[0].address.name, "Ann");
  EXPECT_EQ(event->attendees[0].response_status, tovrin_domain::MeetingResponseStatus::unknown);
  EXPECT_EQ(event->attendees[1].address.email, "bob@example.com");
  EXPECT_FALSE(event->attendees[1].is_optional);
  EXPECT_EQ(event->time_zone, std::nullopt);
  EXPECT_TRUE(event->recurrence_exceptions.empty());
}

TEST(EwsCalendarItem, DefaultsAndDroppedItems) {
  tovrin_domain::AccountId account = tovrin_domain::AccountId::create();
  auto item = [](const std::string& inner) {
    return "<t:CalendarItem><t:ItemId Id=\"I\" ChangeKey=\"C\"/>" + inner + "</t:CalendarItem>";
  };
  auto minimal = parse_calendar_item(item("<t:Start>2024-05-01T07:30:00.250Z</t:Start>"), account, "calendar");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->title, "(No subject)");
  EXPECT_EQ(minimal->end - minimal->start, std::chrono::hours{1});
  EXPECT_EQ(minimal->show_as, "busy");
  EXPECT_FALSE(minimal->all_day);
  EXPECT_EQ(minimal->location, std::nullopt);
  EXPECT_EQ(minimal->description, std::nullopt);
  EXPECT_EQ(minimal->organizer, std::nullopt);
  EXPECT_EQ(minimal->ical_sequence, std::nullopt);

  struct Case {
    std::string inner;
    std::function<void(const CalendarEvent&)> check;
  };
  const std::string start = "<t:Start>2024-05-01T07:30:00Z</t:Start>";
  std::vector<Case> cases{
      {start + "<t:Subject></t:Subject>", [](const CalendarEvent& e) { EXPECT_EQ(e.title, ""); }},
      {start + "<t:IsAllDayEvent>1</t:IsAllDayEvent>", [](const CalendarEvent& e) { EXPECT_FALSE(e.all_day); }},
      {start + "<t:LegacyFreeBusyStatus>Tentative</t:LegacyFreeBusyStatus>",
       [](const CalendarEvent& e) { EXPECT_EQ(e.show_as, "busy"); }},
      {start + "<t:LegacyFreeBusyStatus>OOF</t:LegacyFreeBusyStatus>",
       [](const CalendarEvent& e) { EXPECT_EQ(e.show_as, "busy"); }},
      {start + "<t:AppointmentSequenceNumber>3.0</t:AppointmentSequenceNumber>",
       [](const CalendarEvent& e) { EXPECT_EQ(e.ical_sequence, std::nullopt); }},
      {start + "<t:End>later</t:End>",
       [](const CalendarEvent& e) { EXPECT_EQ(e.end - e.start, std::chrono::hours{1}); }},
      {start + "<t:Organizer><t:Mailbox><t:Name>Nobody</t:Name></t:Mailbox></t:Organizer>",
       [](const CalendarEvent& e) { EXPECT_EQ(e.organizer, std::nullopt); }},
  };
  for (const Case& c : cases) {
    auto event = parse_calendar_item(item(c.inner), account, "calendar");
    ASSERT_TRUE(event) << c.inner;
    c.check(*event);
  }
  EXPECT_FALSE(parse_calendar_item(item("<t:Subject>No start</t:Subject>"), account, "calendar"));
  EXPECT_FALSE(parse_calendar_item(item("<t:Start>2024-05-01T07:30:00</t:Start>"), account, "calendar"));
  EXPECT_FALSE(parse_calendar_item("<t:CalendarItem>" + start + "</t:CalendarItem>", account, "calendar"));
  EXPECT_FALSE(
      parse_calendar_item("<t:CalendarItem><t:ItemId Id=\"\"/>" + start + "</t:CalendarItem>", account, "calendar"));
}

TEST_F(EwsCalendar, SyncReadsTheWindowOfOneCalendar) {
  Script script;
  std::string items =
      "<t:CalendarItem><t:ItemId Id=\"E1\" ChangeKey=\"K1\"/><t:Subject>One</t:Subject>"
      "<t:Start>2024-05-02T09:00:00Z</t:Start><t:End>2024-05-02T10:00:00Z</t:End></t:CalendarItem>"
      "<t:CalendarItem><t:ItemId Id=\"E2\" ChangeKey=\"K2\"/><t:Subject>No start</t:Subject></t:CalendarItem>"
      "<t:CalendarItem><t:ItemId Id=\"E3\" ChangeKey=\"K3\"/><t:Subject>Three</t:Subject>"
      "<t:Start>2024-05-03T09:00:00Z</t:Start></t:CalendarItem>";
  script.handle("FindItem", [&](const tovrin_test::RecordedRequest&) {
    return tovrin_test::Reply::text(envelope(find_item_reply(items)), 200, "text/xml");
  });

  auto first = provider.sync_calendar(account.id, "ewsfid:F<1>", std::nullopt);
  auto again = provider.sync_calendar(account.id, "ewsfid:F<1>", tovrin_domain::SyncToken{"token"});
  EXPECT_EQ(first, again);
  ASSERT_EQ(first.events.size(), 2u);
  EXPECT_EQ(first.events[0].provider_event_id, "E1");
  EXPECT_EQ(first.events[0].calendar_id, "ewsfid:F<1>");
  EXPECT_EQ(first.events[1].title, "Three");
  EXPECT_EQ(first.next_sync_token, std::nullopt);
  EXPECT_EQ(first.removed_provider_event_ids, std::nullopt);

  auto request = script.parsed("FindItem", 1);
  EXPECT_EQ(std::string(request.body.attribute("Traversal").value()), "Shallow");
  EXPECT_EQ(std::string(request.body.child("m:ItemShape").child("t:BaseShape").text().get()), "AllProperties");
  EXPECT_EQ(std::string(request.body.child("m:ItemShape").child("t:BodyType").text().get()), "HTML");
  pugi::xml_node view = request.body.child("m:CalendarView");
  EXPECT_EQ(std::string(view.attribute("StartDate").value()), "2024-02-01T12:00:00Z");
  EXPECT_EQ(std::string(view.attribute("EndDate").value()), "2025-07-25T12:00:00Z");
  EXPECT_EQ(std::string(view.attribute("MaxEntriesReturned").value()), "500");
  EXPECT_EQ(std::string(request.body.child("m:ParentFolderIds").child("t:FolderId").attribute("Id").value()), "F<1>");

  auto default_calendar = provider.sync_calendar(account.id, "calendar", std::nullopt);
  EXPECT_EQ(default_calendar.events.size(), 2u);
  EXPECT_EQ(std::string(script.parsed("FindItem", 2)
                            .body.child("m:ParentFolderIds")
                            .child("t:DistinguishedFolderId")
                            .attribute("Id")
                            .value()),
            "calendar");
}

// A window with more occurrences than one view returns: the sync pages on from the latest
// start it read, takes what a page lists again once, and returns the whole window. When the
// view cannot move on, the listing is not the whole window and removes nothing.
TEST_F(EwsCalendar, SyncPagesThroughAWindowLargerThanOneView) {
  const auto item = [](int n, const std::string& start) {
    return "<t:CalendarItem><t:ItemId Id=\"E" + std::to_string(n) + "\" ChangeKey=\"K\"/><t:Subject>Event " +
           std::to_string(n) + "</t:Subject><t:Start>" + start + "</t:Start></t:CalendarItem>";
  };
  // Occurrence n starts n hours into the window.
  const auto start_of = [](int n) {
    return format_ews_datetime(kNow - std::chrono::seconds{kWindowBeforeSeconds} + std::chrono::hours{n});
  };
  const auto page = [&](int first, int last, bool includes_last) {
    std::string items;
    for (int n = first; n <= last; ++n) items += item(n, start_of(n));
    return tovrin_test::Reply::text(
        envelope(success("FindItem", std::string("<m:RootFolder TotalItemsInView=\"") + std::to_string(last - first + 1) +
                                         "\" IncludesLastItemInRange=\"" + (includes_last ? "true" : "false") +
                                         "\"><t:Items>" + items + "</t:Items></m:RootFolder>")),
        200, "text/xml");
  };
  {
    Script script;
    script.handle("FindItem", [&](const tovrin_test::RecordedRequest& r) {
      const std::string body = r.body;
      if (body.find("StartDate=\"" + start_of(0) + "\"") != std::string::npos) return page(0, 499, false);
      if (body.find("StartDate=\"" + start_of(499) + "\"") != std::string::npos) return page(499, 699, true);
      return page(0, -1, true);
    });
    const auto result = provider.sync_calendar(account.id, "calendar", std::nullopt);
    ASSERT_EQ(result.events.size(), 700u);
    std::set<std::string> ids;
    for (const auto& e : result.events) ids.insert(e.provider_event_id);
    EXPECT_EQ(ids.size(), 700u);
    EXPECT_EQ(result.events.back().provider_event_id, "E699");
    EXPECT_EQ(result.removed_provider_event_ids, std::nullopt);  // the whole window
    ASSERT_EQ(script.requests("FindItem").size(), 2u);
    EXPECT_EQ(std::string(script.parsed("FindItem", 1).body.child("m:CalendarView").attribute("StartDate").value()),
              start_of(499));
  }
  {
    Script script;
    // Every occurrence of the page starts at one time: the view cannot move past them.
    script.handle("FindItem", [&](const tovrin_test::RecordedRequest&) {
      std::string items;
      for (int n = 0; n < 500; ++n) items += item(n, start_of(0));
      return tovrin_test::Reply::text(
          envelope(success("FindItem", "<m:RootFolder TotalItemsInView=\"900\" IncludesLastItemInRange=\"false\">"
                                       "<t:Items>" + items + "</t:Items></m:RootFolder>")),
          200, "text/xml");
    });
    const auto result = provider.sync_calendar(account.id, "calendar", std::nullopt);
    EXPECT_EQ(result.events.size(), 500u);
    EXPECT_EQ(result.removed_provider_event_ids, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  }
}

TEST_F(EwsCalendar, SyncOfAnUnknownCalendarFailsWithoutARequest) {
  Script script;
  for (const char* id : {"work", "ewsfid:"}) {
    EXPECT_TRUE(fails_with([&] { provider.sync_calendar(account.id, id, std::nullopt); }, Kind::ParseFailed,
                           std::string(kUnknownCalendarId)));
  }
  EXPECT_TRUE(script.operations().empty());
}

TEST_F(EwsCalendar, ServerErrorsPassThroughUnchanged) {
  Script script;
  script.reply("FindItem", failure("FindItem", "ErrorFolderNotFound", "The folder is gone."));
  script.reply("FindFolder", failure("FindFolder", "ErrorAccessDenied", ""));
  EXPECT_TRUE(fails_with([&] { provider.sync_calendar(account.id, "calendar", std::nullopt); }, Kind::ServerRejected,
                         "ErrorFolderNotFound: The folder is gone."));
  EXPECT_TRUE(fails_with([&] { provider.list_calendars(account.id, "a@b.c"); }, Kind::ServerRejected,
                         "ErrorAccessDenied"));
}

TEST(EwsCalendarConstruction, NeedsAnEndpoint) {
  Account account = Account::on_fixture();
  account.config["ews"] = "{}";
  EXPECT_TRUE(fails_with([&] { EwsCalendarProvider p(account.context()); }, Kind::ParseFailed, "missing ewsUrl"));
  account.config.erase("ews");
  EXPECT_TRUE(fails_with([&] { EwsCalendarProvider p(account.context()); }, Kind::ParseFailed,
                         "missing config key ews"));
}
