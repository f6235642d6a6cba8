// Google contacts and directory search against the fixture server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "tovrin_providers_gmail/contact_provider.hpp"
#include "tovrin_providers_gmail/directory_provider.hpp"
#include "tovrin_providers_gmail/records.hpp"

using namespace gmail_test;
using namespace tovrin_providers_gmail;
namespace dom = tovrin_domain;

namespace {

const dom::AccountId kAccount = dom::AccountId::parse("00000000-0000-4000-8000-000000000003");
// These paths serve both as routes on the fixture server and as the start of the expected targets,
// so the tests compare the path and query exactly as sent.
const std::string kConnections = people("/people/me/connections");
const std::string kSearch = people("/people:searchDirectoryPeople");
// The commas stay bare here, while the directory search sends its readMask with %2C. The targets
// are compared as raw text, so a change in order or escaping fails the tests.
const std::string kFirstPageQuery =
    "personFields=names,emailAddresses,phoneNumbers,organizations,photos&pageSize=200";

// Wraps one person object in a connections page and decodes it with the page reader, so the
// mapping tests start from JSON as a real answer does. The argument has to be one complete object,
// because front() needs a decoded list with at least one entry.
GooglePerson person_from(const std::string& json) {
  auto page = read_gmail_answer<ConnectionsPage>(R"({"connections":[)" + json + "]}");
  return page.connections->front();
}

}  // namespace

TEST(GooglePeopleMapping, PersonToContact) {
  // Four address entries yield two: the blank one and the one with no value are dropped, and the
  // others are trimmed. "ann@x" and "Ann@x" both stay although they differ only in letter case.
  auto c = gmail::contacts::map_person(kAccount, person_from(R"({
      "resourceName":" people/c1 ",
      "names":[{"displayName":"  Ann Lee ","givenName":" Ann ","familyName":""},{"displayName":"Other"}],
      "emailAddresses":[{"value":" "},{"value":" ann@x "},{},{"value":"Ann@x"}],
      "phoneNumbers":[{"value":" +1 555 "},{"value":""}],
      "organizations":[{"name":" Org ","title":"Boss"},{"name":"Second"}],
      "photos":[{"url":"https://p/x"}]})"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->provider_contact_id, "people/c1");
  EXPECT_EQ(c->id, (dom::ContactId{kAccount, "people/c1"}));
  EXPECT_EQ(c->account_id, kAccount);
  EXPECT_EQ(c->display_name, "Ann Lee");
  EXPECT_EQ(c->given_name, " Ann ");  // as received
  // An empty family name comes through as an empty string. Like the given name, it is not tidied
  // on reading, in contrast to the display name, which is trimmed.
  EXPECT_EQ(c->family_name, "");
  EXPECT_EQ(c->emails, (std::vector<std::string>{"ann@x", "Ann@x"}));
  EXPECT_EQ(c->phones, (std::vector<std::string>{"+1 555"}));
  // Only the first organization counts. The title comes before the name, joined by a space, a
  // middle dot (the UTF-8 bytes C2 B7) and a space, so "Boss" and " Org " give "Boss · Org".
  EXPECT_EQ(c->organization, "Boss \xC2\xB7 Org");
  // A photo address in the answer does not fill photo_data; the mapping leaves it unset.
  EXPECT_FALSE(c->photo_data.has_value());
}

TEST(GooglePeopleMapping, FallbacksAndSkippedPersons) {
  struct Case {
    std::string json;
    std::optional<std::string> display;  // nothing: the person is left out
    std::optional<std::string> organization = std::nullopt;
  };
  // A missing or blank resourceName leaves the person out, whatever else it holds. Otherwise the
  // display name falls back from the first names entry to the first non-blank address, then to
  // "Contact". A later names entry is not tried: " " followed by "Second" still gives "a@x". An
  // organization whose parts are all blank or null gives no text at all, not an empty one.
  const std::vector<Case> cases{
      {R"({"names":[{"displayName":"X"}]})", std::nullopt},
      {R"({"resourceName":" \t"})", std::nullopt},
      {R"({"resourceName":"p","emailAddresses":[{"value":" "},{"value":"a@x"},{"value":"b@x"}]})", "a@x"},
      {R"({"resourceName":"p","names":[{"displayName":" "},{"displayName":"Second"}],"emailAddresses":[{"value":"a@x"}]})",
       "a@x"},
      {R"({"resourceName":"p"})", "Contact"},
      {R"({"resourceName":"p","names":[],"organizations":[{"name":" ","title":"","department":null}]})", "Contact"},
      {R"({"resourceName":"p","organizations":[{"name":"N","title":"T","department":"D"}]})", "Contact",
       "T \xC2\xB7 D \xC2\xB7 N"},
  };
  for (const auto& c : cases) {
    auto contact = gmail::contacts::map_person(kAccount, person_from(c.json));
    // This has to be an assertion that ends the test: once both sides agree, a mapped contact
    // guarantees that c.display holds a value when it is dereferenced below.
    ASSERT_EQ(contact.has_value(), c.display.has_value()) << c.json;
    if (!contact) continue;
    EXPECT_EQ(contact->display_name, *c.display) << c.json;
    EXPECT_EQ(contact->organization, c.organization) << c.json;
  }
}

TEST(GooglePeopleMapping, PageUrls) {
  EXPECT_EQ(gmail::contacts::connections_list_url(std::nullopt),
            server().base_url() + kConnections + "?" + kFirstPageQuery);
  // The page token is opaque text from the server and has to be escaped. A bare "+" in a query is
  // often read as a space, which would turn "a/b+c" into a different token.
  EXPECT_EQ(gmail::contacts::connections_list_url("a/b+c"),
            server().base_url() + kConnections + "?" + kFirstPageQuery + "&pageToken=a%2Fb%2Bc");
  // A space in the search text becomes %20 and not "+". The sources parameter limits the search to
  // domain profiles, and one request asks for at most 25 people.
  EXPECT_EQ(gmail::directory::search_url("Ann Lee"),
            server().base_url() + kSearch +
                "?query=Ann%20Lee&readMask=names%2CemailAddresses%2CphoneNumbers%2Corganizations"
                "&sources=DIRECTORY_SOURCE_TYPE_DOMAIN_PROFILE&pageSize=25");
}

TEST_F(GmailServerTest, ContactsSyncReadsEveryPageInOrder) {
  // Queued replies are used up in order, one for each request, so the three answers below stand
  // for pages one to three.
  server().enqueue(Reply::json(
      R"({"connections":[{"resourceName":"people/1","emailAddresses":[{"value":"same@x"}]}],"nextPageToken":"t/1"})"));
  server().enqueue(Reply::json(
      R"({"connections":[{"names":[{"displayName":"no id"}]},{"resourceName":"people/2","emailAddresses":[{"value":"same@x"}]}],
          "nextPageToken":"t+2"})"));
  server().enqueue(Reply::json(R"({"connections":[{"resourceName":"people/3"}],"totalItems":3})"));
  GmailContactProvider provider(signed_in());
  // The sync token passed in has no effect: the first request below carries no trace of "ignored".
  // Every sync is a full listing, and for that reason no token is handed back.
  auto [contacts, token] = provider.sync_contacts(kAccount, dom::SyncToken{"ignored"});
  EXPECT_FALSE(token.has_value());
  // The three pages hold four persons. The one without a resourceName is skipped without ending
  // the sync, which leaves three.
  ASSERT_EQ(contacts.size(), 3u);
  EXPECT_EQ(contacts[0].provider_contact_id, "people/1");
  EXPECT_EQ(contacts[1].provider_contact_id, "people/2");  // same address, still its own contact
  EXPECT_EQ(contacts[2].provider_contact_id, "people/3");
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, kConnections + "?" + kFirstPageQuery);
  // Each page token comes from the answer before it and is escaped on the way out: "t/1" becomes
  // t%2F1 and "t+2" becomes t%2B2. The rest of the query is repeated unchanged.
  EXPECT_EQ(reqs[1].target, kConnections + "?" + kFirstPageQuery + "&pageToken=t%2F1");
  EXPECT_EQ(reqs[2].target, kConnections + "?" + kFirstPageQuery + "&pageToken=t%2B2");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST_F(GmailServerTest, ContactsSyncEmptyAnswers) {
  GmailContactProvider provider(signed_in());
  // An answer without a connections member is a valid empty list, not a decoding error.
  server().enqueue(Reply::json("{}"));
  EXPECT_TRUE(provider.sync_contacts(kAccount, std::nullopt).first.empty());
  // An empty page token names no further page.
  server().enqueue(Reply::json(R"({"connections":[{"resourceName":"p"}],"nextPageToken":""})"));
  EXPECT_EQ(provider.sync_contacts(kAccount, std::nullopt).first.size(), 1u);
  EXPECT_EQ(server().request_count(), 2u);
  // Contact search gives an empty result without asking the server. It does so even with no token
  // stored, where a sync would throw, and the request count stays at two.
  EXPECT_TRUE(provider.search_contacts(kAccount, "ann").empty());
  EXPECT_TRUE(GmailContactProvider(context_with({})).search_contacts(kAccount, "ann").empty());
  EXPECT_EQ(server().request_count(), 2u);
}

TEST_F(GmailServerTest, FailedContactsSyncIsAnErrorNeverAnEmptyList) {
  GmailContactProvider provider(signed_in());
  // A refusal must not read as "no contacts": the caller would replace what it stored.
  for (int status : {400, 403, 500}) {
    server().reset();
    // The first page succeeds and the second is refused. The contact already read must not be
    // returned as a partial list, so the whole call throws.
    server().enqueue(Reply::json(R"({"connections":[{"resourceName":"p"}],"nextPageToken":"n"})"));
    server().enqueue(Reply::json("denied", status));
    EXPECT_TRUE(fails_with([&] { provider.sync_contacts(kAccount, std::nullopt); }, Kind::ServerRejected,
                           "HTTP " + std::to_string(status) + ": denied"));
  }
  server().reset();
  // A repeated key inside a person is a decoding error; the reader does not quietly keep the first
  // or the last value.
  server().enqueue(Reply::json(R"({"connections":[{"resourceName":"p","names":[],"names":[]}]})"));
  try {
    provider.sync_contacts(kAccount, std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const dom::ProviderError& e) {
    EXPECT_EQ(e.kind(), Kind::ParseFailed);
    // rfind with start position 0 matches only at the beginning, so this is a prefix test. It
    // leaves the column number open, as it depends on the reader's position.
    EXPECT_EQ(e.message().rfind("duplicate field `names` at line 1 column ", 0), 0u) << e.message();
  }
  // A server that keeps naming the same page is stopped.
  server().reset();
  // A reply set with on() answers every request for that route, unlike a queued one. The first
  // request has no token and is told "again"; the second sends "again" and gets it back, which
  // ends the loop. Without that check the sync would never finish.
  server().on("GET", kConnections, Reply::json(R"({"nextPageToken":"again"})"));
  EXPECT_TRUE(fails_with([&] { provider.sync_contacts(kAccount, std::nullopt); }, Kind::ServerRejected,
                         gmail::contacts::kRepeatedPageToken));
  EXPECT_EQ(server().request_count(), 2u);
}

TEST_F(GmailServerTest, ContactsSyncRepeatsThrottledPagesAndReadsTheTokenOnce) {
  int reads = 0;
  auto ctx = signed_in();
  // Counts how often the secret is loaded during the sync.
  ctx.secret_loader = [&reads](const std::string&) -> std::optional<std::string> {
    ++reads;
    return "tok";
  };
  server().enqueue(Reply::json(R"({"nextPageToken":"2"})"));
  // The second page is throttled once and then asked for again, so two pages take three requests.
  // The throttled answer neither ends the sync nor loses the page.
  server().enqueue(Reply::json("slow", 429));
  server().enqueue(Reply::json(R"({"connections":[{"resourceName":"p"}]})"));
  GmailContactProvider provider(ctx);
  EXPECT_EQ(provider.sync_contacts(kAccount, std::nullopt).first.size(), 1u);
  EXPECT_EQ(server().request_count(), 3u);
  // One token serves all pages and the retry within a sync. GmailMailOps differs here: it loads
  // the token anew for each call.
  EXPECT_EQ(reads, 1);
  // An empty stored token counts as none. The sync fails before anything is sent, so the count
  // stays at three.
  GmailContactProvider signed_out(context_with({{"gmail_access", ""}}));
  EXPECT_TRUE(fails_with([&] { signed_out.sync_contacts(kAccount, std::nullopt); }, Kind::AuthFailed));
  EXPECT_EQ(server().request_count(), 3u);
}

TEST_F(GmailServerTest, DirectorySearch) {
  // Four people are answered and three come back, since the second has no resourceName. The
  // further page named at the end is not requested: a directory search is a single request.
  server().on("GET", kSearch, Reply::json(R"({"people":[
      {"resourceName":" people/d1 ","names":[{"displayName":"Dee"}],"emailAddresses":[{"value":"d@x"}],
       "organizations":[{"title":"T","department":"D","name":"N"}]},
      {"emailAddresses":[{"value":"skipped@x"}]},
      {"resourceName":"people/d2","emailAddresses":[{"value":"d@x"}]},
      {"resourceName":"people/d3"}],"nextPageToken":"not followed"})"));
  GmailDirectoryProvider provider(signed_in());
  // The search text is trimmed before it is sent, so "  ann lee\t" goes out as ann%20lee.
  auto hits = provider.search_directory(kAccount, "  ann lee\t");
  ASSERT_EQ(hits.size(), 3u);
  // The prefix keeps directory hits apart from the user's own contacts, whose ids are the bare
  // resource names. It is put in front of the trimmed name, and ContactId uses the prefixed form
  // too.
  EXPECT_EQ(hits[0].provider_contact_id, "google-dir:people/d1");
  EXPECT_EQ(hits[0].id, (dom::ContactId{kAccount, "google-dir:people/d1"}));
  EXPECT_EQ(hits[0].organization, "T \xC2\xB7 D \xC2\xB7 N");
  // Without a name the address is shown, and without either the text "Contact", the same fallbacks
  // as for synced contacts.
  EXPECT_EQ(hits[1].display_name, "d@x");
  EXPECT_EQ(hits[2].display_name, "Contact");
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, kSearch +
                                "?query=ann%20lee&readMask=names%2CemailAddresses%2CphoneNumbers%2Corganizations"
                                "&sources=DIRECTORY_SOURCE_TYPE_DOMAIN_PROFILE&pageSize=25");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
}

TEST_F(GmailServerTest, DirectorySearchShortQueriesAndFailures) {
  // Too short: no request and no secret read.
  GmailDirectoryProvider signed_out(context_with({}));
  // The length is taken after trimming, so " b " counts as one character and is too short.
  for (std::string q : {"", "   ", "a", " b "}) EXPECT_TRUE(signed_out.search_directory(kAccount, q).empty()) << q;
  EXPECT_EQ(server().request_count(), 0u);
  // Two characters pass the length check, so now the token is needed and its absence is reported.
  EXPECT_TRUE(fails_with([&] { signed_out.search_directory(kAccount, "ab"); }, Kind::AuthFailed));

  GmailDirectoryProvider provider(signed_in());
  server().on("GET", kSearch, Reply::json("{}"));
  // The minimum of two is measured in bytes, not letters. A check by letters would stop this query
  // and send no request.
  EXPECT_TRUE(provider.search_directory(kAccount, "\xC3\xA9").empty());  // one letter, two bytes: sent
  ASSERT_EQ(server().request_count(), 1u);
  EXPECT_EQ(server().requests()[0].query.rfind("query=%C3%A9&", 0), 0u);

  server().reset();
  server().on("GET", kSearch, Reply::json("forbidden", 403));
  EXPECT_TRUE(fails_with([&] { provider.search_directory(kAccount, "ann"); }, Kind::ServerRejected,
                         "HTTP 403: forbidden"));
  server().reset();
  // An object where the list of people belongs is a decoding error and must not read as "nobody
  // found".
  server().on("GET", kSearch, Reply::json(R"({"people":{}})"));
  try {
    provider.search_directory(kAccount, "ann");
    ADD_FAILURE() << "no error";
  } catch (const dom::ProviderError& e) {
    EXPECT_EQ(e.kind(), Kind::ParseFailed);
    EXPECT_EQ(e.message().rfind("invalid type: map, expected a sequence at line 1 column ", 0), 0u) << e.message();
  }
}

TEST(GooglePeopleWrite, BodiesLeaveBlankValuesOut) {
  struct Case {
    dom::Contact draft;
    std::string body;
  };
  // With a given or family name present, the display name is not sent. Names and phones are
  // trimmed, and the blank second address is dropped, not sent as an empty entry.
  dom::Contact full;
  full.display_name = "Ann Lee";
  full.given_name = " Ann ";
  full.family_name = "Lee";
  full.emails = {"ann@x.test", " "};
  full.phones = {" +1 555 "};
  full.organization = "Acme";
  // With no usable given or family name, the trimmed display name goes out as unstructuredName.
  // Its quotes are escaped, so the body stays valid JSON.
  dom::Contact display_only;
  display_only.display_name = " Ann \"A\" Lee ";
  display_only.given_name = "";
  // A draft without values gives an empty object, with no null members or empty lists.
  dom::Contact empty;
  const std::vector<Case> cases{
      {full, R"({"names":[{"givenName":"Ann","familyName":"Lee"}],"emailAddresses":[{"value":"ann@x.test"}],)"
             R"("phoneNumbers":[{"value":"+1 555"}],"organizations":[{"name":"Acme"}]})"},
      {display_only, R"({"names":[{"unstructuredName":"Ann \"A\" Lee"}]})"},
      {empty, "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(gmail::contacts::contact_write_body(c.draft), c.body);
}

TEST_F(GmailServerTest, CreateContactPostsThePersonAndAnswersTheServersRecord) {
  const std::string path = people("/people:createContact");
  server().on("POST", path,
              Reply::json(R"({"resourceName":"people/c42","names":[{"displayName":"Ann Lee","givenName":"Ann",)"
                          R"("familyName":"Lee"}],"emailAddresses":[{"value":"ann@x.test"}]})"));
  GmailContactProvider provider(signed_in());
  dom::Contact draft;
  draft.given_name = "Ann";
  draft.family_name = "Lee";
  draft.emails = {"ann@x.test"};
  // The result is built from the server's answer, not from the draft: the draft has no display
  // name, yet the created contact is "Ann Lee".
  dom::Contact created = provider.create_contact(kAccount, draft);
  EXPECT_EQ(created.provider_contact_id, "people/c42");
  EXPECT_EQ(created.id, (dom::ContactId{kAccount, "people/c42"}));
  EXPECT_EQ(created.display_name, "Ann Lee");
  EXPECT_EQ(created.emails, std::vector<std::string>{"ann@x.test"});
  auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // Unlike the listing, the create request does not ask for photos.
  EXPECT_EQ(requests[0].query, "personFields=names,emailAddresses,phoneNumbers,organizations");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].body, gmail::contacts::contact_write_body(draft));

  // Setting the route again replaces its earlier reply.
  server().on("POST", path, Reply::json("denied", 403));
  EXPECT_TRUE(fails_with([&] { provider.create_contact(kAccount, draft); }, Kind::ServerRejected, "HTTP 403: denied"));
  // A listing skips a person without a resource name, but here it is an error: the caller would
  // have no id for the new contact.
  server().on("POST", path, Reply::json(R"({"names":[{"displayName":"x"}]})"));
  EXPECT_TRUE(fails_with([&] { provider.create_contact(kAccount, draft); }, Kind::ParseFailed,
                         "Google People answered the new contact without its resource name"));
  GmailContactProvider signed_out(context_with({}));
  // The earlier calls have already been counted, so the check compares with this value and not
  // with zero.
  const auto before = server().request_count();
  EXPECT_TRUE(fails_with([&] { signed_out.create_contact(kAccount, draft); }, Kind::AuthFailed));
  EXPECT_EQ(server().request_count(), before);
}
