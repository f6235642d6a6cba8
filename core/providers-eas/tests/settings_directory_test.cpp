#include <gtest/gtest.h>

#include "eas_fixture.hpp"
#include "tovrin_providers_eas/directory.hpp"
#include "tovrin_providers_eas/out_of_office.hpp"

using namespace eas_test;
using namespace tovrin_providers_eas;
using tovrin_domain::OutOfOfficeSettings;
using tovrin_domain::timestamp_from_unix;
using tovrin_test::Reply;

namespace {

class EasOutOfOffice : public FixtureTest {};
class EasDirectory : public FixtureTest {};

const auto kMarch = timestamp_from_unix(1709280000);  // 2024-03-01T08:00:00Z

}  // namespace

TEST(EasOofParse, Table) {
  struct Case {
    const char* name;
    std::string xml;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"state 2", "<OofState>2</OofState>", true},
      {"spaces", "<OofState> 1 </OofState>", true},
      {"negative", "<OofState>-1</OofState>", true},
      {"zero", "<OofState>0</OofState>", false},
      {"letters", "<OofState>abc</OofState>", false},
      {"sign alone", "<OofState>+</OofState>", false},
      {"empty", "<OofState></OofState>", false},
      {"out of range", "<OofState>2147483648</OofState>", false},
      {"absent", "", false},
  };
  for (const auto& c : cases) {
    auto s = parse_settings_oof(c.xml);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->is_enabled, c.enabled) << c.name;
  }

  auto s = parse_settings_oof("<Status></Status><OofState>2</OofState><StartTime>2024-03-01T09:00:00+01:00</StartTime>"
                              "<EndTime>2024-03-01T08:00:00</EndTime><AppliesToInternal><Enabled><ReplyMessage>in"
                              "</ReplyMessage></Enabled></AppliesToInternal>");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->starts_at, kMarch);
  EXPECT_EQ(s->ends_at, kMarch);
  EXPECT_EQ(s->internal_message, "in");
  EXPECT_EQ(s->external_message, "in");
  EXPECT_EQ(s->audience, tovrin_domain::OutOfOfficeAudience::all);
  EXPECT_FALSE(s->decline_meeting_invitations);

  s = parse_settings_oof("<StartTime>soon</StartTime><AppliesToInternal><ReplyMessage>a</ReplyMessage>"
                         "</AppliesToInternal><AppliesToExternalKnown><ReplyMessage>b</ReplyMessage>"
                         "</AppliesToExternalKnown>");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->starts_at, std::nullopt);
  EXPECT_EQ(s->external_message, "b");
  s = parse_settings_oof("<OofState>1</OofState>");
  EXPECT_EQ(s->internal_message, "");
  EXPECT_EQ(s->external_message, "");
  EXPECT_FALSE(parse_settings_oof("<Status>2</Status>"));
}

TEST_F(EasOutOfOffice, FetchAndApply) {
  EasOutOfOfficeProvider p(account.context());
  server->enqueue(wb("<Settings><Get><Oof><OofState>1</OofState><AppliesToInternal><Enabled><ReplyMessage>Away"
                     "</ReplyMessage></Enabled></AppliesToInternal></Oof></Get></Settings>"));
  auto got = p.fetch_out_of_office(account.id);
  EXPECT_TRUE(got.is_enabled);
  EXPECT_EQ(got.internal_message, "Away");
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].command, "Settings");
  EXPECT_EQ(s[0].xml, "<Settings><Get><Oof></Oof></Get></Settings>");

  struct Case {
    OutOfOfficeSettings settings;
    std::string expected;
  };
  OutOfOfficeSettings off;
  off.starts_at = kMarch;
  OutOfOfficeSettings window;
  window.is_enabled = true;
  window.ends_at = kMarch;
  window.internal_message = "in";
  OutOfOfficeSettings plain;
  plain.is_enabled = true;
  plain.internal_message = "in";
  plain.external_message = "out";
  const std::vector<Case> cases = {
      {off, "<Settings><Set><Oof><OofState>0</OofState><StartTime>2024-03-01T08:00:00Z</StartTime></Oof></Set>"
            "</Settings>"},
      {window, "<Settings><Set><Oof><OofState>2</OofState><EndTime>2024-03-01T08:00:00Z</EndTime><Unknown>"
               "<AppliesToInternal><Enabled><ReplyMessage>in</ReplyMessage></Enabled></AppliesToInternal>"
               "<AppliesToExternalKnown><Enabled><ReplyMessage>in</ReplyMessage></Enabled></AppliesToExternalKnown>"
               "</Unknown></Oof></Set></Settings>"},
      {plain, "<Settings><Set><Oof><OofState>1</OofState><Unknown><AppliesToInternal><Enabled><ReplyMessage>in"
              "</ReplyMessage></Enabled></AppliesToInternal><AppliesToExternalKnown><Enabled><ReplyMessage>out"
              "</ReplyMessage></Enabled></AppliesToExternalKnown></Unknown></Oof></Set></Settings>"},
  };
  for (const auto& c : cases) {
    server->reset();
    server->enqueue(wb("<Settings></Settings>"));
    p.apply_out_of_office(account.id, c.settings);
    EXPECT_EQ(sent().at(0).xml, c.expected);
  }

  server->enqueue(Reply{200, {}, std::string("\x03\x01\x6A\x00\x4E\x03\x31\x20\x00\x01", 10), {}});
  EXPECT_TRUE(fails_with([&] { p.apply_out_of_office(account.id, plain); }, Kind::ServerRejected,
                         "ActiveSync OOF update failed"));
  server->enqueue(Reply::text("denied", 403));
  EXPECT_TRUE(fails_with([&] { p.fetch_out_of_office(account.id); }, Kind::ServerRejected,
                         "EAS Settings HTTP 403: denied"));
  server->enqueue(Reply{200, {}, std::string("\x03\x01\x6A\x00\x4E\x03\x32\x00\x01", 9), {}});
  EXPECT_TRUE(fails_with([&] { p.fetch_out_of_office(account.id); }, Kind::ParseFailed,
                         "ActiveSync OOF settings parse failed"));
}

TEST_F(EasDirectory, Search) {
  EasDirectoryProvider p(account.context());
  for (const char* q : {"", "   ", " a "}) EXPECT_TRUE(p.search_directory(account.id, q).empty()) << q;
  EXPECT_EQ(server->request_count(), 0u);

  server->enqueue(wb("<ResolveRecipients><Status>1</Status><Response><Recipient><DisplayName>Ann</DisplayName>"
                     "<EmailAddress>ann@x.test</EmailAddress></Recipient></Response></ResolveRecipients>"));
  auto other = tovrin_domain::AccountId::create();
  auto found = p.search_directory(other, "  an ");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].account_id, other);
  EXPECT_EQ(found[0].provider_contact_id, "gal:ann@x.test");
  server->enqueue(wb("<ResolveRecipients><Status>1</Status></ResolveRecipients>"));
  EXPECT_TRUE(p.search_directory(account.id, "\xC3\xA9").empty());
  auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].command, "ResolveRecipients");
  EXPECT_EQ(s[0].xml,
            "<ResolveRecipients><To>an</To><Options><MaxAmbiguousRecipients>50</MaxAmbiguousRecipients></Options>"
            "</ResolveRecipients>");
  EXPECT_NE(s[1].xml.find("<To>\xC3\xA9</To>"), std::string::npos);
}
