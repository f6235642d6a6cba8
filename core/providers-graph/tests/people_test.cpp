// Graph contacts and people search against the fixture server.
#include <gtest/gtest.h>

#include "graph_fixture.hpp"
#include "tovrin_providers_graph/contact_provider.hpp"
#include "tovrin_providers_graph/directory_provider.hpp"

using namespace tovrin_providers_graph;
using namespace graph_test;
using tovrin_domain::Contact;
using tovrin_domain::ProviderError;
using tovrin_test::Reply;
using Kind = ProviderError::Kind;

namespace {

// Runs the wire reader and then the contact mapper, so a case can fail in either stage. A
// malformed body throws from from_json before map_contact is reached.
Contact contact(const std::string& json) {
  return graph::contacts::map_contact(graph_context().account_id,
                                      tovrin_wire::from_json<graph::contacts::GraphContactDto>(json));
}

// Same two stages for a people record. It needs its own helper because people records map by
// different rules: compare the fallback names in the two mapping tests below.
Contact person(const std::string& json) {
  return graph::directory::map_person(graph_context().account_id,
                                      tovrin_wire::from_json<graph::directory::GraphPersonDto>(json));
}

// Shared by the GET listing and the POST that creates a contact; the server stub tells them apart
// by method.
const char* kContactsPath = "/v1.0/me/contacts";
// Compared byte for byte with the recorded query, so field order and encoding both count: commas
// in the field list become %2C while the dollar signs of the option names stay literal.
const char* kContactsQuery =
    "$select=id%2CdisplayName%2CgivenName%2Csurname%2CcompanyName%2CemailAddresses%2CmobilePhone%2CbusinessPhones"
    "%2ChomePhones&$top=100";

}  // namespace

// Pins the order in which a display name is chosen: trimmed displayName, then given name and
// surname, then the first non-blank email address, then the word "Contact".
TEST(GraphContactMapping, Names) {
  struct Case {
    std::string json;
    std::string display_name;
  };
  const std::vector<Case> cases{
      {R"({"id":"c","displayName":"  Alpha Omega  "})", "Alpha Omega"},
      {R"({"id":"c","displayName":"   ","givenName":"Alpha","surname":"Omega"})", "Alpha Omega"},
      {R"({"id":"c","givenName":"","surname":"Omega"})", "Omega"},
      {R"({"id":"c","emailAddresses":[{"address":"   "},{"name":"n","address":"  a@x.test "}]})", "a@x.test"},
      {R"({"id":"c"})", "Contact"},
  };
  for (const Case& c : cases) EXPECT_EQ(contact(c.json).display_name, c.display_name) << c.json;
  // Mixes empty, blank and padded values to show which ones survive. Names are cleaned for
  // display, but the id must come through untouched, since it has to match the server's value
  // exactly.
  Contact full = contact(R"({"id":" C1 ","givenName":"","surname":"Omega","companyName":"Acme",)"
                         R"("mobilePhone":"","businessPhones":["1",""],"homePhones":["2"," "]})");
  EXPECT_EQ(full.provider_contact_id, " C1 ");
  EXPECT_EQ(full.id.provider_contact_id, " C1 ");
  EXPECT_EQ(full.given_name, "");
  EXPECT_EQ(full.family_name, "Omega");
  EXPECT_EQ(full.organization, "Acme");
  // Business numbers come before home numbers. The filter drops empty strings and does not trim,
  // so "" disappears from both lists while the single space is kept.
  EXPECT_EQ(full.phones, (std::vector<std::string>{"1", "2", " "}));
  EXPECT_FALSE(full.photo_data);
  // A null inside a list of strings is a read error, not an entry to skip, so the whole page is
  // refused before any mapping happens.
  EXPECT_THROW(tovrin_wire::from_json<graph::contacts::ODataContacts>(R"({"value":[{"businessPhones":[null]}]})"),
               tovrin_wire::JsonError);
}

// People records have looser sources for names and phones than contacts, and each expectation here
// marks a rule that differs or that the contact test does not cover.
TEST(GraphPersonMapping, Fields) {
  // A displayName that is present but empty is kept as it is. The address becomes the name when
  // the field is absent, as the next case shows.
  EXPECT_EQ(person(R"({"id":"p","displayName":"","scoredEmailAddresses":[{"address":"a@x"}]})").display_name, "");
  EXPECT_EQ(person(R"({"id":"p","scoredEmailAddresses":[{"address":" a@x ","relevanceScore":8}]})").display_name,
            "a@x");
  // Given name and surname are not joined for a person, so without a displayName or an address the
  // result is the fixed fallback.
  EXPECT_EQ(person(R"({"id":"p","givenName":"G","surname":"S"})").display_name, "Contact");
  // The non-empty parts are joined with a middle dot (UTF-8 bytes C2 B7). The empty department is
  // left out along with its separator, so two parts give exactly one dot.
  EXPECT_EQ(person(R"({"id":"p","jobTitle":"Engineer","department":"","companyName":"Acme"})").organization,
            "Engineer \xC2\xB7 Acme");
  EXPECT_FALSE(person(R"({"id":"p","jobTitle":"","department":null})").organization);
  // Entries with no number or an empty one are dropped, which leaves one phone out of three.
  EXPECT_EQ(person(R"({"id":"p","phones":[{"type":"home"},{"number":""},{"number":"555"}]})").phones,
            std::vector<std::string>{"555"});
  Contact p = person(R"({"id":"AAMk="})");
  // The prefix goes on both copies of the id, keeping a people result distinct from a saved
  // contact that carries the same raw id.
  EXPECT_EQ(p.provider_contact_id, "graph-people:AAMk=");
  EXPECT_EQ(p.id.provider_contact_id, "graph-people:AAMk=");
  // The phrase is wrapped in double quotes, and inner quotes and backslashes get a backslash, so
  // user text cannot end the phrase early.
  EXPECT_EQ(graph::directory::people_search_phrase(R"(say "hi" \o/)"), R"("say \"hi\" \\o/")");
}

// Covers paging, local matching and fault mapping in sequence. Each stage registers its own
// replies, so the order of the blocks matters.
TEST_F(GraphTest, ContactSyncAndSearch) {
  GraphContactProvider provider(graph_context());
  auto account = graph_context().account_id;
  // One handler serves both pages and chooses by query. The next link is built from the server's
  // own base URL, so following it leads back here.
  server->on("GET", kContactsPath, [&](const tovrin_test::RecordedRequest& r) {
    if (r.query == "page=2") {
      return Reply::json(R"({"value":[{"id":"c3","surname":"Omega"},)"
                         R"({"id":"c4","displayName":"Zed","emailAddresses":[{"address":"zed.omega@x.test"}]}]})");
    }
    return Reply::json(R"({"value":[{"id":"c1","displayName":"Alpha Omega"},{"id":"c2","displayName":"Beta"}],)"
                       R"("@odata.nextLink":")" +
                       server->base_url() + R"(/v1.0/me/contacts?page=2"})");
  });
  // The incoming token leaves no trace in the request: the first query is the plain full listing.
  // No new token is returned either, so a contact sync reads the whole list each time.
  auto [contacts, token] = provider.sync_contacts(account, tovrin_domain::SyncToken{"t"});
  ASSERT_EQ(contacts.size(), 4u);
  // Index 2 is the first record of the second page, so this checks both that pages are appended in
  // order and that names are derived there too.
  EXPECT_EQ(contacts[2].display_name, "Omega");
  EXPECT_FALSE(token);
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, kContactsQuery);
  // The next link is requested as received, without adding the field list or page size again.
  EXPECT_EQ(requests[1].query, "page=2");

  // Clears the two recorded sync requests, so the zero below speaks for the blank search alone.
  server->reset();
  auto hits = provider.search_contacts(account, "   ");
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(server->request_count(), 0u);
  server->on("GET", kContactsPath, [&](const tovrin_test::RecordedRequest& r) {
    if (r.query == "page=2") {
      // c3 has the surname Omega but shows as "Other", so it must not match: the search looks at
      // the display name and the addresses. c4 matches through its address.
      return Reply::json(R"({"value":[{"id":"c3","surname":"Omega","givenName":"x","displayName":"Other"},)"
                         R"({"id":"c4","displayName":"Zed","emailAddresses":[{"address":"zed.omega@x.test"}]},)"
                         R"({"id":"c5","displayName":"\u00e9t\u00e9"}]})");
    }
    return Reply::json(R"({"value":[{"id":"c1","displayName":"Alpha Omega"}],"@odata.nextLink":")" +
                       server->base_url() + R"(/v1.0/me/contacts?page=2"})");
  });
  hits = provider.search_contacts(account, " OMEGA ");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].provider_contact_id, "c1");
  EXPECT_EQ(hits[1].provider_contact_id, "c4");
  // The bytes are a capital E with acute, while c5 holds the small letter. Case folding does not
  // reach non-ASCII letters, so nothing matches.
  EXPECT_TRUE(provider.search_contacts(account, "\xC3\x89").empty());

  // Replaces the paging handler for the same path. A record without an id makes the whole sync
  // fail instead of being skipped.
  server->on("GET", kContactsPath, Reply::json(R"({"value":[{"displayName":"no id"}]})"));
  auto e = error_of([&] { provider.sync_contacts(account, std::nullopt); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  // rfind with position 0 is a prefix test, which leaves the line and column at the end of the
  // message unchecked.
  EXPECT_EQ(e.message().rfind("missing field `id`", 0), 0u) << e.message();
}

TEST_F(GraphTest, PeopleSearch) {
  GraphDirectoryProvider provider(graph_context());
  auto account = graph_context().account_id;
  // One character is left after trimming, which is too short to search, so the answer is empty and
  // no request is made.
  EXPECT_TRUE(provider.search_directory(account, " a ").empty());
  GraphDirectoryProvider no_token(context_with({}));
  // The length check runs before the token check: "x" without a token gives an empty result, while
  // "ab" without a token fails with AuthFailed at the end of this test.
  EXPECT_TRUE(no_token.search_directory(account, "x").empty());
  EXPECT_EQ(server->request_count(), 0u);

  // The next link names a foreign host and must not be followed. The two searches below produce
  // exactly two requests, so the first page is the whole result.
  server->on("GET", "/v1.0/me/people",
             Reply::json(R"({"value":[{"id":"p1","displayName":"Ab Cd"}],"@odata.nextLink":"https://elsewhere/x"})"));
  auto people = provider.search_directory(account, "  ab cd ");
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0].provider_contact_id, "graph-people:p1");
  provider.search_directory(account, R"(a"b)");
  auto r = server->requests();
  ASSERT_EQ(r.size(), 2u);
  const std::string select =
      "&$top=25&$select=id%2CdisplayName%2CgivenName%2Csurname%2CcompanyName%2Cdepartment%2CjobTitle"
      "%2CscoredEmailAddresses%2Cphones";
  // The query is trimmed, quoted as a phrase and then percent-encoded: "  ab cd " becomes
  // %22ab%20cd%22.
  EXPECT_EQ(r[0].query, "$search=%22ab%20cd%22" + select);
  // A quote inside the query is escaped and cannot close the phrase.
  EXPECT_EQ(r[1].query, "$search=%22a%5C%22b%22" + select);

  // An empty object is a fault, not an empty result, because the value list is required.
  server->on("GET", "/v1.0/me/people", Reply::json("{}"));
  EXPECT_EQ(error_of([&] { provider.search_directory(account, "ab"); }).message().rfind("missing field `value`", 0),
            0u);
  EXPECT_EQ(error_of([&] { no_token.search_directory(account, "ab"); }).kind(), Kind::AuthFailed);
}

// Compares the exact JSON text, so key order is part of the expectation as well as which keys
// appear.
TEST(GraphContactWrite, BodiesLeaveBlankValuesOut) {
  struct Case {
    Contact draft;
    std::string body;
  };
  Contact full;
  full.display_name = " Ann Lee ";
  full.given_name = "Ann";
  full.family_name = "Lee";
  full.organization = "Acme";
  // Addresses are trimmed before sending and the blank one is dropped, leaving two objects in
  // their first order.
  full.emails = {" ann@x.test ", "  ", "a.lee@x.test"};
  // The first number becomes mobilePhone and the remaining non-empty ones become businessPhones,
  // so the empty second entry leaves no gap.
  full.phones = {"+1 555", "", "+1 556", "+1 557"};
  // Blank and empty text count as not set, and empty email and phone lists add no keys, so the
  // body shrinks to "{}".
  Contact blank;
  blank.given_name = " ";
  blank.organization = "";
  Contact quoted;
  quoted.display_name = R"(Ann "A" \ Lee)";
  // With one number the mobile slot takes it, and businessPhones is still written as an empty
  // list. The phone keys appear together or not at all.
  quoted.phones = {"1"};
  const std::vector<Case> cases{
      {full, R"({"displayName":"Ann Lee","givenName":"Ann","surname":"Lee","companyName":"Acme",)"
             R"("emailAddresses":[{"address":"ann@x.test"},{"address":"a.lee@x.test"}],)"
             R"("mobilePhone":"+1 555","businessPhones":["+1 556","+1 557"]})"},
      {blank, "{}"},
      {quoted, R"({"displayName":"Ann \"A\" \\ Lee","mobilePhone":"1","businessPhones":[]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(graph::contacts::contact_write_body(c.draft), c.body);
}

// Checks the request that is sent and that the result is built from the reply, which is where the
// new id comes from.
TEST_F(GraphTest, CreateContactPostsTheDraftAndAnswersTheServersRecord) {
  GraphContactProvider provider(graph_context());
  auto account = graph_context().account_id;
  server->on("POST", kContactsPath,
             Reply::json(R"({"id":"AAMk-new","displayName":"Ann Lee","givenName":"Ann","surname":"Lee",)"
                         R"("emailAddresses":[{"address":"ann@x.test"}],"mobilePhone":"+1 555"})",
                         201));
  Contact draft;
  draft.display_name = "Ann Lee";
  draft.given_name = "Ann";
  draft.family_name = "Lee";
  draft.emails = {"ann@x.test"};
  draft.phones = {"+1 555"};
  Contact created = provider.create_contact(account, draft);
  // The draft has no id, so this value can have come from nowhere but the server's record.
  EXPECT_EQ(created.provider_contact_id, "AAMk-new");
  EXPECT_EQ(created.id, (tovrin_domain::ContactId{account, "AAMk-new"}));
  EXPECT_EQ(created.account_id, account);
  EXPECT_EQ(created.display_name, "Ann Lee");
  EXPECT_EQ(created.emails, std::vector<std::string>{"ann@x.test"});
  EXPECT_EQ(created.phones, std::vector<std::string>{"+1 555"});
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Ties the provider to the body builder tested above, so the trimming and omission rules need no
  // second table here.
  EXPECT_EQ(requests[0].body, graph::contacts::contact_write_body(draft));

  struct Failure {
    Reply reply;
    Kind kind;
  };
  // A 403 is reported as a rejection. A 201 whose record has no id is a parse failure although the
  // status signals success, since no Contact could be identified from it.
  const std::vector<Failure> failures{
      {Reply::json(R"({"error":{"code":"ErrorAccessDenied"}})", 403), Kind::ServerRejected},
      {Reply::json(R"({"displayName":"no id"})", 201), Kind::ParseFailed},
  };
  for (const Failure& f : failures) {
    // Registering the same method and path again replaces the earlier reply, so each pass sees its
    // own failure.
    server->on("POST", kContactsPath, f.reply);
    EXPECT_EQ(error_of([&] { provider.create_contact(account, draft); }).kind(), f.kind);
  }
}
