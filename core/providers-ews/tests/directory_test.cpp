/*
 * Runs the directory search against the shared fixture server and checks both directions: the
 * ResolveNames request that goes out and the contacts built from a canned reply. A test clears the
 * server, registers a reply for the EWS endpoint and then searches, so the requests it counts are
 * its own. The last test uses no server and hands a body straight to the reply parser.
 */
#include <gtest/gtest.h>

#include "ews_fixture.hpp"
#include "tovrin_providers_ews/directory.hpp"

using namespace ews_test;
using tovrin_providers_ews::EwsDirectoryProvider;
using tovrin_providers_ews::ews::directory::parse_resolve_names_response;
using tovrin_test::Reply;

namespace {

class Directory : public ::testing::Test {
protected:
  // The server outlives a single test, so replies and recorded requests from an earlier test would
  // otherwise spoil the request counts below.
  void SetUp() override { server().reset(); }
  // Calling this again within a test replaces the earlier reply; NoMatchIsAnEmptyList relies on
  // that to switch from "no results" to "access denied".
  void reply_with(const std::string& body) {
    server().on("POST", "/EWS/Exchange.asmx", Reply::text(envelope(body), 200, "text/xml; charset=utf-8"));
  }
};

// The total is fixed at 2 however many resolutions are passed in, so it need not match the
// content.
std::string resolutions(const std::string& inner) {
  return "<m:ResolveNamesResponse><m:ResponseMessages><m:ResolveNamesResponseMessage ResponseClass=\"Success\">"
         "<m:ResponseCode>NoError</m:ResponseCode><m:ResolutionSet TotalItemsInView=\"2\">" +
         inner + "</m:ResolutionSet></m:ResolveNamesResponseMessage></m:ResponseMessages></m:ResolveNamesResponse>";
}

}  // namespace

TEST_F(Directory, SearchSendsEscapedQueryAndReadsMatches) {
  // Three resolutions for three outcomes: a full contact, one with a display name but no address,
  // and one with a given name alone, which yields no result.
  reply_with(resolutions(
      "<t:Resolution><t:Mailbox><t:Name>Ann</t:Name><t:EmailAddress>ann@example.com</t:EmailAddress></t:Mailbox>"
      "<t:Contact><t:DisplayName>Smith &amp; Sons</t:DisplayName><t:GivenName>Ann</t:GivenName>"
      "<t:CompanyName>ACME</t:CompanyName><t:Department> </t:Department><t:JobTitle>Boss</t:JobTitle>"
      "<t:PhoneNumber>+1 555</t:PhoneNumber></t:Contact></t:Resolution>"
      "<t:Resolution><t:Contact><t:DisplayName>Room &amp;lt;1&gt;</t:DisplayName></t:Contact></t:Resolution>"
      "<t:Resolution><t:Contact><t:GivenName>Nobody</t:GivenName></t:Contact></t:Resolution>"));
  Account account = Account::on_fixture();
  EwsDirectoryProvider provider(account.context());
  auto found = provider.search_directory(account.id, "  a&<b>\"c  ");
  auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  auto parsed = parse_request(requests[0].body);
  EXPECT_EQ(std::string(parsed.body.name()), "m:ResolveNames");
  // The surrounding blanks are gone, and parsing undoes the escaping, so this compares the query
  // as the server would read it.
  EXPECT_EQ(std::string(parsed.body.child("m:UnresolvedEntry").text().get()), "a&<b>\"c");
  // The raw body shows the escaping itself: in element text the quote may stay bare, while & and <
  // must not.
  EXPECT_NE(requests[0].body.find("a&amp;&lt;b&gt;\"c"), std::string::npos);

  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].provider_contact_id, "gal:ann@example.com");
  EXPECT_EQ(found[0].id.account_id, account.id);
  EXPECT_EQ(found[0].display_name, "Smith & Sons");
  EXPECT_EQ(found[0].given_name, "Ann");
  EXPECT_EQ(found[0].family_name, std::nullopt);
  EXPECT_EQ(found[0].emails, std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(found[0].phones, std::vector<std::string>{"+1 555"});
  // Job title and company are joined by a middle dot; the blank department adds neither text nor a
  // separator.
  EXPECT_EQ(found[0].organization, "Boss \u00B7 ACME");
  // Without an address the id falls back to the display name. Entities are decoded exactly once:
  // "&amp;lt;1&gt;" becomes "&lt;1>", where a second pass would give "<1>".
  EXPECT_EQ(found[1].provider_contact_id, "gal:Room &lt;1>");
  EXPECT_TRUE(found[1].emails.empty());
  EXPECT_EQ(found[1].organization, std::nullopt);
}

TEST_F(Directory, NoMatchIsAnEmptyList) {
  reply_with("<m:ResolveNamesResponse><m:ResponseMessages><m:ResolveNamesResponseMessage ResponseClass=\"Error\">"
             "<m:MessageText>No results were found.</m:MessageText>"
             "<m:ResponseCode>ErrorNameResolutionNoResults</m:ResponseCode>"
             "</m:ResolveNamesResponseMessage></m:ResponseMessages></m:ResolveNamesResponse>");
  Account account = Account::on_fixture();
  EwsDirectoryProvider provider(account.context());
  // The server reports "nothing found" with ResponseClass Error, yet the search must treat that
  // code as an empty result and not throw.
  EXPECT_TRUE(provider.search_directory(account.id, "zz").empty());
  EXPECT_EQ(server().requests().size(), 1u);

  // Other server errors still fail the search.
  reply_with("<m:ResolveNamesResponse><m:ResponseMessages><m:ResolveNamesResponseMessage ResponseClass=\"Error\">"
             "<m:ResponseCode>ErrorAccessDenied</m:ResponseCode>"
             "</m:ResolveNamesResponseMessage></m:ResponseMessages></m:ResolveNamesResponse>");
  EXPECT_TRUE(fails_with([&] { provider.search_directory(account.id, "zz"); }, Kind::ServerRejected,
                         "ErrorAccessDenied"));
}

TEST_F(Directory, ShortQueriesSendNothing) {
  Account account = Account::on_fixture();
  EwsDirectoryProvider provider(account.context());
  // Length is judged after trimming: " a " counts as one character and is not sent, while the two
  // characters of "zz" above are.
  EXPECT_TRUE(provider.search_directory(account.id, " a ").empty());
  EXPECT_TRUE(provider.search_directory(account.id, " \t").empty());
  EXPECT_TRUE(server().requests().empty());
}

TEST(DirectoryReader, NonResolveNamesReplyIsEmpty) {
  EXPECT_TRUE(parse_resolve_names_response(tovrin_domain::AccountId::create(), "<x>hello</x>").empty());
}
