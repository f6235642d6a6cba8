/*
 * Runs the out-of-office provider against a scripted fixture server and checks the SOAP text it
 * sends and the records it builds from replies. A fetch test goes from canned XML to an
 * OutOfOfficeSettings; an apply test goes the other way, from a settings record to the captured
 * request, parsed again with pugixml. The fixture server is shared state, so it is reset and given
 * a reply before the provider is called. The reader and construction tests need no reply and call
 * the parsing functions or constructors directly.
 */
#include <gtest/gtest.h>

#include "ews_fixture.hpp"
#include "tovrin_providers_ews/oof.hpp"

using namespace ews_test;
using tovrin_domain::OutOfOfficeSettings;
using tovrin_domain::timestamp_from_unix;
using tovrin_providers_ews::EwsOutOfOfficeProvider;
using tovrin_providers_ews::ews::oof::parse_ews_datetime;
using tovrin_providers_ews::ews::oof::parse_oof_settings;
using tovrin_test::Reply;

namespace {

constexpr std::int64_t kJune1 = 1717228800;  // 2024-06-01T08:00:00Z

Account oof_account(const std::string& email_address = "me@example.com") {
  Account a = Account::on_fixture();
  a.config["ews"] = "{\"emailAddress\":\"" + email_address + "\",\"endpoints\":{\"ewsUrl\":\"" + endpoint_url() + "\"}}";
  return a;
}

class Oof : public ::testing::Test {
protected:
  // The server outlives a single test, so requests and replies left by an earlier one would upset
  // the request counts below.
  void SetUp() override { server().reset(); }
  void reply_with(const std::string& body) {
    server().on("POST", "/EWS/Exchange.asmx", Reply::text(envelope(body), 200, "text/xml; charset=utf-8"));
  }
  void reply_ok() {
    reply_with("<m:SetUserOofSettingsResponse><m:ResponseMessage ResponseClass=\"Success\">"
               "<m:ResponseCode>NoError</m:ResponseCode></m:ResponseMessage></m:SetUserOofSettingsResponse>");
  }
};

}  // namespace

TEST_F(Oof, FetchReadsTheSettings) {
  // The reply mixes spellings on purpose for the reader: an upper-case state, a capitalised
  // boolean, escaped text, an empty external reply, and a start time without a zone beside an end
  // time with one.
  reply_with("<m:GetUserOofSettingsResponse><m:ResponseMessage ResponseClass=\"Success\">"
             "<m:ResponseCode>NoError</m:ResponseCode></m:ResponseMessage>"
             "<t:OofSettings><t:OofState>SCHEDULED</t:OofState><t:ExternalAudience>Known</t:ExternalAudience>"
             "<t:Duration><t:StartTime>2024-06-01T08:00:00</t:StartTime>"
             "<t:EndTime>2024-06-01T10:00:00+02:00</t:EndTime></t:Duration>"
             "<t:InternalReply><t:Message>Back &lt;soon&gt; &amp; well</t:Message></t:InternalReply>"
             "<t:ExternalReply></t:ExternalReply>"
             "<t:DeclineMeetingInvitations>True</t:DeclineMeetingInvitations>"
             "</t:OofSettings></m:GetUserOofSettingsResponse>");
  Account account = oof_account();
  EwsOutOfOfficeProvider provider(account.context());
  OutOfOfficeSettings s = provider.fetch_out_of_office(account.id);
  EXPECT_TRUE(s.is_enabled);
  EXPECT_EQ(s.internal_message, "Back <soon> & well");
  EXPECT_EQ(s.external_message, "");
  // A time without a zone is read as UTC, and 10:00 at +02:00 is 08:00 UTC, so both ends of the
  // duration come out as the same instant.
  EXPECT_EQ(s.starts_at, timestamp_from_unix(kJune1));
  EXPECT_EQ(s.ends_at, timestamp_from_unix(kJune1));
  EXPECT_TRUE(s.decline_meeting_invitations);
  // The record has no exact match for Known in this reply; it is read as the audience all.
  EXPECT_EQ(s.audience, tovrin_domain::OutOfOfficeAudience::all);

  auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("SOAPAction"),
            "http://schemas.microsoft.com/exchange/services/2006/messages/GetUserOofSettings");
  auto parsed = parse_request(requests[0].body);
  EXPECT_EQ(std::string(parsed.body.child("t:Mailbox").child("t:Address").text().get()), "me@example.com");
}

TEST(OofReader, DefaultsForMissingElements) {
  // The fragment has no state, no duration and no Message inside its reply, so each missing part
  // must fall back by itself instead of failing the whole read.
  OutOfOfficeSettings s = parse_oof_settings("<t:InternalReply><t:Other/></t:InternalReply>");
  EXPECT_FALSE(s.is_enabled);
  EXPECT_EQ(s.internal_message, "");
  EXPECT_EQ(s.starts_at, std::nullopt);
  // A fraction is accepted only with a zone here: the same text ending in Z parses below, where
  // the surrounding blanks are ignored and .5 becomes 500000000 nanoseconds.
  EXPECT_EQ(parse_ews_datetime("2024-06-01T08:00:00.5"), std::nullopt);
  EXPECT_EQ(parse_ews_datetime(" 2024-06-01T08:00:00.5Z "), timestamp_from_unix(kJune1, 500000000));
  // Years a timestamp cannot hold read as no date, not as an overflowed one.
  EXPECT_EQ(parse_ews_datetime("1012-01-01T00:00:00Z"), std::nullopt);
  EXPECT_EQ(parse_ews_datetime("3000-01-01T00:00:00+01:00"), std::nullopt);
}

TEST_F(Oof, ApplySendsEscapedSettings) {
  // start and end tell whether the matching Duration child must be present, which is separate from
  // the expected state.
  struct Case {
    const char* name;
    OutOfOfficeSettings settings;
    std::string state;
    bool start, end;
  };
  OutOfOfficeSettings enabled;
  enabled.is_enabled = true;
  enabled.internal_message = "Away <until> \"Monday\" & later";
  // One bound is enough to turn Enabled into Scheduled, and the missing bound is left out of the
  // request.
  OutOfOfficeSettings ends_only = enabled;
  ends_only.ends_at = timestamp_from_unix(kJune1);
  ends_only.decline_meeting_invitations = true;
  ends_only.decline_meeting_invitation_message = "  No <meetings>  ";
  // Being disabled wins over having times: the state stays Disabled although both times are still
  // sent.
  OutOfOfficeSettings disabled;
  disabled.starts_at = timestamp_from_unix(kJune1);
  disabled.ends_at = timestamp_from_unix(kJune1 + 3600);
  disabled.external_message = "Outside & away";
  for (const Case& c : std::vector<Case>{{"enabled", enabled, "Enabled", false, false},
                                         {"ends only", ends_only, "Scheduled", false, true},
                                         {"disabled with times", disabled, "Disabled", true, true}}) {
    // Reset drops the previous pass's request, so exactly one is expected each time; the reply has
    // to be registered again afterwards.
    server().reset();
    reply_ok();
    Account account = oof_account("a&b@example.com");
    EwsOutOfOfficeProvider(account.context()).apply_out_of_office(account.id, c.settings);
    auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    auto parsed = parse_request(requests[0].body);
    EXPECT_EQ(std::string(parsed.body.name()), "m:SetUserOofSettingsRequest");
    EXPECT_EQ(std::string(parsed.body.child("t:Mailbox").child("t:Address").text().get()), "a&b@example.com");
    pugi::xml_node oof = parsed.body.child("t:UserOofSettings");
    EXPECT_EQ(std::string(oof.child("t:OofState").text().get()), c.state) << c.name;
    EXPECT_EQ(std::string(oof.child("t:ExternalAudience").text().get()), "All");
    EXPECT_EQ(bool(oof.child("t:Duration").child("t:StartTime")), c.start) << c.name;
    EXPECT_EQ(bool(oof.child("t:Duration").child("t:EndTime")), c.end) << c.name;
    // pugixml returns an empty string for the text of a missing node, so an empty message matches
    // an empty element as well as an absent one.
    EXPECT_EQ(std::string(oof.child("t:InternalReply").child("t:Message").text().get()), c.settings.internal_message);
    // The external reply is only ever the external text: internal text never goes outside.
    EXPECT_EQ(std::string(oof.child("t:ExternalReply").child("t:Message").text().get()), c.settings.external_message)
        << c.name;
    EXPECT_EQ(std::string(oof.child("t:DeclineMeetingInvitations").text().get()),
              c.settings.decline_meeting_invitations ? "true" : "false");
  }
  // The last pass's request is still held, because reset runs at the start of a pass. That is the
  // disabled case, whose start is kJune1.
  auto parsed = parse_request(server().requests()[0].body);
  EXPECT_EQ(std::string(parsed.body.child("t:UserOofSettings").child("t:Duration").child("t:StartTime").text().get()),
            "2024-06-01T08:00:00Z");
}

TEST_F(Oof, DeclineMessageIsTrimmedAndBlankOnesAreLeftOut) {
  // Blanks around the message are cut but inner ones stay; a message of blanks alone trims to
  // nothing, and then the whole element is omitted.
  for (const std::string& message : {std::string("  No <meetings>  "), std::string("   ")}) {
    server().reset();
    reply_ok();
    OutOfOfficeSettings s;
    s.is_enabled = true;
    s.decline_meeting_invitations = true;
    s.decline_meeting_invitation_message = message;
    Account account = oof_account();
    EwsOutOfOfficeProvider(account.context()).apply_out_of_office(account.id, s);
    auto parsed = parse_request(server().requests().at(0).body);
    pugi::xml_node node = parsed.body.child("t:UserOofSettings").child("t:DeclineMeetingInvitationMessage");
    if (message == "   ") {
      EXPECT_FALSE(node);
    } else {
      EXPECT_EQ(std::string(node.text().get()), "No <meetings>");
    }
  }
}

TEST(OofConstruction, NeedsTheStoredFormAndAnAddress) {
  // Without the nested "ews" JSON that oof_account adds, construction itself throws, before any
  // request is made.
  Account flat = Account::on_fixture();
  EXPECT_THROW(EwsOutOfOfficeProvider p(flat.context()), tovrin_domain::ProviderError);

  Account blank = oof_account("  ");
  EXPECT_TRUE(fails_with([&] { EwsOutOfOfficeProvider p(blank.context()); }, Kind::ParseFailed,
                         "missing Exchange mailbox address"));
  // The "ews" entry still holds a blank address, so the mailbox comes from the account's own
  // "email" value, trimmed.
  blank.config["email"] = " other@example.com ";
  EXPECT_EQ(tovrin_providers_ews::ews::oof::EwsOutOfOfficeOps(blank.context()).mailbox(), "other@example.com");
}
