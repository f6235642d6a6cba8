/*
 * Runs the calendar provider's create, update, delete, meeting reply and counter-proposal calls
 * against scripted EWS responses and checks the XML that went out. A test queues a reply or a
 * handler per operation name on a Script, calls the provider, then reads the recorded requests
 * back through parsed() or operations(). The fixture supplies the account, a provider built on its
 * context and a baseline event that tests alter. Refusal tests check the error kind and message
 * and also the list of operations, so an error raised after an unwanted request is caught too. The
 * last two tests call the text and parsing helpers directly, without a Script.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ews_fixture.hpp"
#include "tovrin_providers_ews/calendar.hpp"

using namespace ews_test;
using tovrin_domain::CalendarEvent;
using tovrin_domain::MeetingInvitationReply;
using tovrin_domain::timestamp_from_unix;
using tovrin_providers_ews::EwsCalendarProvider;
using tovrin_test::RecordedRequest;
using tovrin_test::Reply;
using namespace tovrin_providers_ews::ews::calendar;

namespace {

// Monday 2024-03-04T14:30:00Z
const tovrin_domain::Timestamp kMonday1430 = timestamp_from_unix(1'709'562'600);
// Holds an ampersand, angle brackets, both kinds of quote, a tab and a newline. If the <b> went
// out unescaped, the parser would turn it into a child element and the text read back would stop
// before it, so an equal round trip shows the markup was escaped.
const std::string kHostile = "R&D <b>\"quoted\"</b> 'x'\tline\nnext";

// Yields an empty string both for an empty element and for a missing one. A test that has to tell
// the two apart must also check the element names.
std::string text_of(pugi::xml_node node) { return node.text().get(); }

// GoogleTest builds a new fixture object for each test, so changes to the account or provider
// don't carry over between tests.
class EwsCalendarWrites : public ::testing::Test {
protected:
  // Must stay declared before provider, whose initializer calls account.context(); members are
  // initialized in declaration order.
  Account account = Account::on_fixture();
  EwsCalendarProvider provider{account.context()};

  // Builds a timed half-hour event. The item id is stored twice, in provider_event_id and inside
  // id. Tests that change only provider_event_id leave ITEM1 in id, and so also show which of the
  // two the requests use.
  CalendarEvent event(const std::string& calendar_id = "calendar") const {
    CalendarEvent e;
    e.account_id = account.id;
    e.calendar_id = calendar_id;
    e.provider_event_id = "ITEM1";
    e.id = {account.id, calendar_id, "ITEM1"};
    e.title = "Review";
    e.start = kMonday1430;
    e.end = kMonday1430 + std::chrono::minutes{30};
    // None of the expected element lists below has an entry for this status, so those exact lists
    // also pin that create and update don't send it.
    e.show_as = "busy";
    return e;
  }
};

// The id is pasted into the attribute as it stands, so it must not contain a double quote.
std::string created(const std::string& id) {
  return success("CreateItem", "<m:Items><t:CalendarItem><t:ItemId Id=\"" + id +
                                   "\" ChangeKey=\"CK\"/></t:CalendarItem></m:Items>");
}

// Answers GetItem with the requested id and a change key.
Reply echo_item(const RecordedRequest& request) {
  auto parsed = parse_request(request.body);
  std::string id = parsed.body.child("m:ItemIds").child("t:ItemId").attribute("Id").value();
  pugi::xml_document doc;
  // Built as a node and printed by pugixml instead of joined from strings, because the requested
  // id may hold a quote that would end the attribute early, as in AA&"Mk. The printer escapes it,
  // and the change key leaves here as CK&amp;1.
  pugi::xml_node item = doc.append_child("t:ItemId");
  item.append_attribute("Id") = id.c_str();
  item.append_attribute("ChangeKey") = "CK&1";
  std::ostringstream out;
  item.print(out, "", pugi::format_raw);
  return Reply::text(
      envelope(success("GetItem", "<m:Items><t:CalendarItem>" + out.str() + "</t:CalendarItem></m:Items>")), 200);
}

}  // namespace

// Covers both directions of a create: the returned event takes its ids from the response, while
// the request carries the folder id with the ewsfid: prefix removed, inside t:FolderId.
TEST_F(EwsCalendarWrites, CreateSendsTheItemAndTakesTheNewId) {
  Script script;
  script.reply("CreateItem", created("NEW&1"));
  CalendarEvent e = event("ewsfid:FOLDER&1");
  e.title = kHostile;
  e.description = kHostile;
  e.location = kHostile;
  e.all_day = true;
  CalendarEvent stored = provider.create_event(e);
  EXPECT_EQ(stored.provider_event_id, "NEW&1");
  EXPECT_EQ(stored.id, (tovrin_domain::CalendarEventId{account.id, "ewsfid:FOLDER&1", "NEW&1"}));
  // Putting the old ids back into a copy lets one whole-event comparison show that nothing but the
  // two id fields changed.
  CalendarEvent rest = stored;
  rest.provider_event_id = e.provider_event_id;
  rest.id = e.id;
  EXPECT_EQ(rest, e);

  auto request = script.parsed("CreateItem");
  EXPECT_EQ(std::string(request.body.name()), "m:CreateItem");
  EXPECT_EQ(std::string(request.body.attribute("SendMeetingInvitations").value()), "SendToNone");
  EXPECT_EQ(std::string(request.body.child("m:SavedItemFolderId").child("t:FolderId").attribute("Id").value()),
            "FOLDER&1");
  pugi::xml_node item = request.body.child("m:Items").child("t:CalendarItem");
  // The order matters as well as the set: the EWS schema defines the item's properties as a
  // sequence, and a server can reject a request whose elements are out of order.
  std::vector<std::string> names;
  for (pugi::xml_node child : item.children()) names.push_back(child.name());
  EXPECT_EQ(names, (std::vector<std::string>{"t:Subject", "t:Body", "t:Start", "t:End", "t:IsAllDayEvent",
                                             "t:Location"}));
  EXPECT_EQ(text_of(item.child("t:Subject")), kHostile);
  EXPECT_EQ(text_of(item.child("t:Body")), kHostile);
  EXPECT_EQ(std::string(item.child("t:Body").attribute("BodyType").value()), "HTML");
  EXPECT_EQ(text_of(item.child("t:Location")), kHostile);
  // The times go out in UTC as given even though all_day is set, with no rounding to midnight:
  // 14:30 plus 30 minutes gives 15:00.
  EXPECT_EQ(text_of(item.child("t:Start")), "2024-03-04T14:30:00Z");
  EXPECT_EQ(text_of(item.child("t:End")), "2024-03-04T15:00:00Z");
  EXPECT_EQ(text_of(item.child("t:IsAllDayEvent")), "true");
}

// A successful response may carry no item at all. The provider then returns the event as it was
// passed in, ITEM1 included, instead of failing.
TEST_F(EwsCalendarWrites, CreateLeavesOutEmptyFieldsAndKeepsTheEventWithoutAnId) {
  Script script;
  script.reply("CreateItem", success("CreateItem", "<m:Items/>"));
  CalendarEvent e = event();
  e.title = "";
  e.description = "";
  e.location = "";
  EXPECT_EQ(provider.create_event(e), e);
  pugi::xml_node item = script.parsed("CreateItem").body.child("m:Items").child("t:CalendarItem");
  std::vector<std::string> names;
  for (pugi::xml_node child : item.children()) names.push_back(child.name());
  // An empty title still produces t:Subject, whereas an empty description or location produces no
  // element. t:IsAllDayEvent is absent too for this event, which never sets all_day.
  EXPECT_EQ(names, (std::vector<std::string>{"t:Subject", "t:Start", "t:End"}));
  EXPECT_EQ(text_of(item.child("t:Subject")), "");
  // The plain id "calendar" goes out as a distinguished folder, in contrast to the ewsfid: form,
  // which becomes t:FolderId.
  EXPECT_EQ(std::string(script.parsed("CreateItem")
                            .body.child("m:SavedItemFolderId")
                            .child("t:DistinguishedFolderId")
                            .attribute("Id")
                            .value()),
            "calendar");
}

// "work" is neither the default calendar's id nor an ewsfid: id. It is refused locally instead of
// falling back to the default calendar.
TEST_F(EwsCalendarWrites, CreateInAnUnknownCalendarSendsNothing) {
  Script script;
  EXPECT_TRUE(fails_with([&] { provider.create_event(event("work")); }, Kind::ParseFailed,
                         std::string(kUnknownCalendarId)));
  EXPECT_TRUE(script.operations().empty());
}

// An update has to be able to clear a value, so it can't just leave empty fields out as create
// does. An empty or absent location becomes a delete, an empty description sets an empty body, and
// IsAllDayEvent is sent even when false, so an all-day event can become a timed one again.
TEST_F(EwsCalendarWrites, UpdateSendsEveryFieldTheEventCarries) {
  struct Case {
    const char* name;
    std::optional<std::string> description;
    std::optional<std::string> location;
    bool all_day;
    std::vector<std::string> fields;
  };
  std::vector<Case> cases{
      {"all set",
       kHostile,
       kHostile,
       true,
       {"set item:Subject", "set item:Body", "set calendar:Start", "set calendar:End", "set calendar:IsAllDayEvent",
        "set calendar:Location"}},
      {"cleared",
       std::string(),
       std::string(),
       false,
       {"set item:Subject", "set item:Body", "set calendar:Start", "set calendar:End", "set calendar:IsAllDayEvent",
        "delete calendar:Location"}},
      // A synced event has no body: the server's body stays.
      {"no description",
       std::nullopt,
       std::nullopt,
       false,
       {"set item:Subject", "set calendar:Start", "set calendar:End", "set calendar:IsAllDayEvent",
        "delete calendar:Location"}},
  };
  for (const Case& c : cases) {
    Script script;
    script.reply("UpdateItem", success("UpdateItem", "<m:Items/>"));
    CalendarEvent e = event();
    e.provider_event_id = "ID&\"1";
    e.title = kHostile;
    e.description = c.description;
    e.location = c.location;
    e.all_day = c.all_day;
    EXPECT_EQ(provider.update_event(e), e) << c.name;

    auto request = script.parsed("UpdateItem");
    EXPECT_EQ(std::string(request.body.attribute("ConflictResolution").value()), "AlwaysOverwrite");
    EXPECT_EQ(std::string(request.body.attribute("SendMeetingInvitationsOrCancellations").value()), "SendToNone");
    pugi::xml_node change = request.body.child("m:ItemChanges").child("t:ItemChange");
    EXPECT_EQ(std::string(change.child("t:ItemId").attribute("Id").value()), "ID&\"1");
    // Without a change key the update isn't tied to a known version of the item. Together with
    // AlwaysOverwrite this lets it go out directly, with no GetItem first, and replace whatever
    // the server holds.
    EXPECT_FALSE(change.child("t:ItemId").attribute("ChangeKey"));
    std::vector<std::string> fields;
    for (pugi::xml_node update : change.child("t:Updates").children()) {
      // Folds each update into one string such as "set item:Subject", so a single comparison pins
      // the kind, the field and the order. Anything that isn't t:SetItemField is recorded as a
      // delete.
      std::string kind = std::string(update.name()) == "t:SetItemField" ? "set " : "delete ";
      fields.push_back(kind + update.child("t:FieldURI").attribute("FieldURI").value());
    }
    EXPECT_EQ(fields, c.fields) << c.name;
    pugi::xml_node item = change.child("t:Updates").first_child().child("t:CalendarItem");
    EXPECT_EQ(text_of(item.child("t:Subject")), kHostile);
    // Each set update wraps its one property in a t:CalendarItem of its own, hence first_child().
    // The optionals are dereferenced only when the matching element was sent; the list check above
    // expects no t:Body without a description and a set location only in the "all set" case.
    for (pugi::xml_node update : change.child("t:Updates").children("t:SetItemField")) {
      pugi::xml_node value = update.child("t:CalendarItem").first_child();
      std::string name = value.name();
      if (name == "t:Body") {
        EXPECT_EQ(text_of(value), *c.description);
      }
      if (name == "t:Location") {
        EXPECT_EQ(text_of(value), *c.location);
      }
      if (name == "t:IsAllDayEvent") {
        EXPECT_EQ(text_of(value), c.all_day ? "true" : "false");
      }
      if (name == "t:Start") {
        EXPECT_EQ(text_of(value), "2024-03-04T14:30:00Z");
      }
      if (name == "t:End") {
        EXPECT_EQ(text_of(value), "2024-03-04T15:00:00Z");
      }
    }
  }
}

TEST_F(EwsCalendarWrites, DeleteMovesToDeletedItemsWithoutCancellations) {
  Script script;
  script.reply("DeleteItem", success("DeleteItem", ""));
  CalendarEvent e = event();
  // Differs from the ITEM1 left in id, so the final check shows that the delete takes
  // provider_event_id. The < also has to survive as an attribute value.
  e.provider_event_id = "A<B";
  provider.delete_event(e);
  auto request = script.parsed("DeleteItem");
  EXPECT_EQ(std::string(request.body.attribute("DeleteType").value()), "MoveToDeletedItems");
  EXPECT_EQ(std::string(request.body.attribute("SendMeetingCancellations").value()), "SendToNone");
  EXPECT_EQ(std::string(request.body.child("m:ItemIds").child("t:ItemId").attribute("Id").value()), "A<B");
}

TEST_F(EwsCalendarWrites, WritesOfAnEventWithoutItemIdSendNothing) {
  Script script;
  CalendarEvent e = event();
  // An id of blanks counts as missing, so a plain test for an empty string would not be enough.
  // All three methods must refuse before their first request, which for a meeting reply would be
  // the GetItem lookup.
  e.provider_event_id = "  ";
  EXPECT_TRUE(fails_with([&] { provider.update_event(e); }, Kind::ParseFailed, std::string(kMissingEventId)));
  EXPECT_TRUE(fails_with([&] { provider.delete_event(e); }, Kind::ParseFailed, std::string(kMissingEventId)));
  EXPECT_TRUE(fails_with([&] { provider.respond_to_meeting_invitation(e, MeetingInvitationReply::accept, {}); },
                         Kind::ParseFailed, std::string(kMissingEventId)));
  EXPECT_TRUE(script.operations().empty());
}

// A reply takes two requests: GetItem fetches the item's current change key, then CreateItem sends
// an accept, tentative or decline element that points at the invitation by id and change key.
TEST_F(EwsCalendarWrites, MeetingRepliesReferToTheCurrentChangeKey) {
  struct Case {
    MeetingInvitationReply reply;
    std::optional<std::string> comment;
    std::string element;
    std::optional<std::string> body;
  };
  // Comments are trimmed at both ends but keep their inner text. One made only of blanks trims to
  // nothing and is treated like no comment, so no t:Body is sent.
  std::vector<Case> cases{
      {MeetingInvitationReply::accept, "  See you <there> & then  ", "t:AcceptItem", "See you <there> & then"},
      {MeetingInvitationReply::tentative, std::nullopt, "t:TentativelyAcceptItem", std::nullopt},
      {MeetingInvitationReply::decline, "   ", "t:DeclineItem", std::nullopt},
  };
  for (const Case& c : cases) {
    Script script;
    script.handle("GetItem", echo_item);
    script.reply("CreateItem", success("CreateItem", ""));
    CalendarEvent e = event();
    e.provider_event_id = "AA&\"Mk";
    provider.respond_to_meeting_invitation(e, c.reply, c.comment);
    EXPECT_EQ(script.operations(), (std::vector<std::string>{"GetItem", "CreateItem"}));

    auto get = script.parsed("GetItem");
    EXPECT_EQ(text_of(get.body.child("m:ItemShape").child("t:BaseShape")), "IdOnly");
    EXPECT_EQ(std::string(get.body.child("m:ItemIds").child("t:ItemId").attribute("Id").value()), "AA&\"Mk");

    auto create = script.parsed("CreateItem");
    // Unlike the event writes above, which use SendToNone, a reply is meant to reach the
    // organizer.
    EXPECT_EQ(std::string(create.body.attribute("MessageDisposition").value()), "SendAndSaveCopy");
    pugi::xml_node response = create.body.child("m:Items").first_child();
    EXPECT_EQ(std::string(response.name()), c.element);
    std::vector<std::string> names;
    for (pugi::xml_node child : response.children()) names.push_back(child.name());
    if (c.body) {
      // The body has to come before the reference, again because the schema fixes the order.
      EXPECT_EQ(names, (std::vector<std::string>{"t:Body", "t:ReferenceItemId"}));
      EXPECT_EQ(text_of(response.child("t:Body")), *c.body);
      EXPECT_EQ(std::string(response.child("t:Body").attribute("BodyType").value()), "Text");
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"t:ReferenceItemId"});
    }
    EXPECT_EQ(std::string(response.child("t:ReferenceItemId").attribute("Id").value()), "AA&\"Mk");
    // The key was escaped in the GetItem answer, decoded, then escaped again for this request. A
    // step escaping twice would show up here as CK&amp;1.
    EXPECT_EQ(std::string(response.child("t:ReferenceItemId").attribute("ChangeKey").value()), "CK&1");
  }
}

TEST_F(EwsCalendarWrites, ReplyStopsWhenTheItemLookupFails) {
  struct Case {
    const char* name;
    std::string reply;
    Kind kind;
    std::string message;
  };
  // Takes the attributes as raw text so that a case can leave one out or make it empty.
  auto item = [](const std::string& attrs) {
    return success("GetItem", "<m:Items><t:CalendarItem><t:ItemId " + attrs + "/></t:CalendarItem></m:Items>");
  };
  // The first three lookups succeed as far as EWS is concerned but give no usable pair, so they
  // end as ParseFailed. In the last the server itself reports an error, whose code and text are
  // joined with a colon.
  std::vector<Case> cases{
      {"other item", item("Id=\"OTHER\" ChangeKey=\"CK\""), Kind::ParseFailed, std::string(kMissingItemIdPair)},
      {"empty change key", item("Id=\"ITEM1\" ChangeKey=\"\""), Kind::ParseFailed, std::string(kMissingItemIdPair)},
      {"no change key", item("Id=\"ITEM1\""), Kind::ParseFailed, std::string(kMissingItemIdPair)},
      {"gone", failure("GetItem", "ErrorItemNotFound", "Not found."), Kind::ServerRejected,
       "ErrorItemNotFound: Not found."},
  };
  for (const Case& c : cases) {
    Script script;
    script.reply("GetItem", c.reply);
    EXPECT_TRUE(fails_with(
        [&] { provider.respond_to_meeting_invitation(event(), MeetingInvitationReply::accept, std::nullopt); },
        c.kind, c.message))
        << c.name;
    // Without a valid change key no reply may go out, so the sequence has to end at the lookup.
    EXPECT_EQ(script.operations(), std::vector<std::string>{"GetItem"}) << c.name;
  }
}

TEST_F(EwsCalendarWrites, DeclineProposingANewTime) {
  Script script;
  script.handle("GetItem", echo_item);
  script.reply("CreateItem", success("CreateItem", ""));
  // The proposed slot equals the event's own time, which is accepted: the new time isn't required
  // to differ from the old one.
  provider.decline_invitation_proposing_new_time(event(), kMonday1430, kMonday1430 + std::chrono::minutes{30},
                                                 "  Sorry & <thanks>  ");
  EXPECT_EQ(script.operations(), (std::vector<std::string>{"GetItem", "CreateItem"}));
  auto create = script.parsed("CreateItem");
  EXPECT_EQ(std::string(create.body.attribute("MessageDisposition").value()), "SendAndSaveCopy");
  pugi::xml_node decline = create.body.child("m:Items").child("t:DeclineItem");
  std::vector<std::string> names;
  for (pugi::xml_node child : decline.children()) names.push_back(child.name());
  EXPECT_EQ(names, (std::vector<std::string>{"t:Body", "t:ReferenceItemId", "t:ProposedStart", "t:ProposedEnd"}));
  // Day and hour are padded with a space to two places, which explains the double blanks in "March
  // 4" and before "3:00 PM". The user's comment is trimmed and follows after an empty line.
  EXPECT_EQ(text_of(decline.child("t:Body")),
            "Unable to attend at the scheduled time.\n"
            "Proposed alternative: Monday, March  4, 2024  2:30 PM \u2013  3:00 PM.\n"
            "\n"
            "Sorry & <thanks>");
  EXPECT_EQ(std::string(decline.child("t:Body").attribute("BodyType").value()), "Text");
  EXPECT_EQ(std::string(decline.child("t:ReferenceItemId").attribute("ChangeKey").value()), "CK&1");
  // The same slot is sent a second time in structured form, in UTC, next to the readable sentence
  // in the body.
  EXPECT_EQ(text_of(decline.child("t:ProposedStart")), "2024-03-04T14:30:00Z");
  EXPECT_EQ(text_of(decline.child("t:ProposedEnd")), "2024-03-04T15:00:00Z");
}

TEST_F(EwsCalendarWrites, DeclineProposingANewTimeRefusesBeforeAnyRequest) {
  Script script;
  CalendarEvent all_day = event();
  all_day.all_day = true;
  // The proposed slot is a valid hour here, so the all-day flag is the only reason to refuse. The
  // kind is ServerRejected although nothing was sent, so that kind doesn't prove a server
  // answered.
  EXPECT_TRUE(fails_with(
      [&] { provider.decline_invitation_proposing_new_time(all_day, kMonday1430, kMonday1430 + std::chrono::hours{1}, {}); },
      Kind::ServerRejected, std::string(kAllDayProposal)));
  // Equal start and end are refused as well: the end has to be strictly later than the start.
  EXPECT_TRUE(fails_with(
      [&] { provider.decline_invitation_proposing_new_time(event(), kMonday1430, kMonday1430, {}); },
      Kind::ServerRejected, std::string(kProposalOrder)));
  EXPECT_TRUE(fails_with(
      [&] {
        provider.decline_invitation_proposing_new_time(event(), kMonday1430, kMonday1430 - std::chrono::hours{1}, {});
      },
      Kind::ServerRejected, std::string(kProposalOrder)));
  EXPECT_TRUE(script.operations().empty());
}

// Covers the edges of the twelve-hour clock: hour 0 prints as 12 AM, hour 12 as 12 PM and hour 23
// as 11 PM. The date is written once, for the start, and the end adds only its time. Without a
// comment the text stops after the full stop, with no trailing newline.
TEST(EwsCalendarText, ProposedTimeInEnglishTwelveHourClock) {
  struct Case {
    std::int64_t start, end;
    std::optional<std::string> comment;
    std::string expected;
  } cases[] = {
      // 2024-12-25T00:05:00Z to 12:00
      {1'735'085'100, 1'735'128'000, std::nullopt,
       "Unable to attend at the scheduled time.\n"
       "Proposed alternative: Wednesday, December 25, 2024 12:05 AM \u2013 12:00 PM."},
      // 2023-01-01T09:00:00Z to 23:59
      {1'672'563'600, 1'672'617'540, "\n ok \n",
       "Unable to attend at the scheduled time.\n"
       "Proposed alternative: Sunday, January  1, 2023  9:00 AM \u2013 11:59 PM.\n\nok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decline_proposed_time_body(timestamp_from_unix(c.start), timestamp_from_unix(c.end), c.comment),
              c.expected);
  }
  // No comment gives an empty string, not an empty t:Body element, so the result can be placed in
  // a request as it is.
  EXPECT_EQ(comment_body_xml(std::nullopt), "");
  EXPECT_EQ(comment_body_xml(" a\"b "), "<t:Body BodyType=\"Text\">a&quot;b</t:Body>");
}

// A pair is returned only if the item carries the id that was asked for; a different or missing id
// gives nullopt, not an exception. The element is recognised with or without the t: prefix.
TEST(EwsCalendarText, ItemIdPairNeedsTheRequestedIdAndAChangeKey) {
  EXPECT_EQ(parse_item_id_pair_from_get_item("<t:ItemId Id=\"X\" ChangeKey=\"K\"/>", "X"),
            (std::pair<std::string, std::string>{"X", "K"}));
  EXPECT_EQ(parse_item_id_pair_from_get_item("<ItemId Id=\"X\" ChangeKey=\"K\"/>", "X"),
            (std::pair<std::string, std::string>{"X", "K"}));
  EXPECT_EQ(parse_item_id_pair_from_get_item("<t:ItemId Id=\"Y\" ChangeKey=\"K\"/>", "X"), std::nullopt);
  EXPECT_EQ(parse_item_id_pair_from_get_item("<t:ItemId ChangeKey=\"K\"/>", "X"), std::nullopt);
}
