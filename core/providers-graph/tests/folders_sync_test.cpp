// Folder listing and mailbox delta sync against the fixture server.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "graph_fixture.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_providers_graph/mail_provider.hpp"

using namespace tovrin_providers_graph;
using namespace tovrin_providers_graph::graph;
using namespace graph_test;
namespace dom = tovrin_domain;
using dom::ProviderError;
using tovrin_test::RecordedRequest;
using tovrin_test::Reply;
using Kind = ProviderError::Kind;

namespace {

class GraphFolders : public GraphTest {};
class GraphSync : public GraphTest {};

// Same id as the account_id that context_with() puts into the provider context.
const dom::AccountId kAccount = dom::AccountId::parse("6f1c2a1e-3b4d-4c5e-8f60-7a8b9c0d1e2f");

// Arguments go into the JSON unescaped, so a quote in the name would break the reply. The count
// matters to the tests: a folder with 0 children is not opened, any higher count makes the
// provider ask for its childFolders.
std::string folder(const std::string& id, const std::string& name, int children) {
  return R"({"id":")" + id + R"(","displayName":")" + name + R"(","childFolderCount":)" + std::to_string(children) +
         "}";
}

// Requests in arrival order, each with its query string, so a test can pin both the sequence and
// the paging parameters.
std::vector<std::string> targets() {
  std::vector<std::string> out;
  for (const auto& r : server->requests()) out.push_back(r.method + " " + r.target);
  return out;
}

}  // namespace

// Walks a small tree, then looks up the well-known folders by name to assign roles. The lookup
// replies for sent, drafts and junk are unusable in different ways, and none of them may fail the
// listing.
TEST_F(GraphFolders, TreeWithWellKnownRoles) {
  server->on("GET", "/v1.0/me/mailFolders",
             Reply::json(R"({"value":[)" + folder("IN", "Posteingang", 0) + "," + folder("P2", "Projects", 2) + "," +
                         folder("P3", "Clients", 1) + "]}"));
  server->on("GET", "/v1.0/me/mailFolders/P2/childFolders",
             Reply::json(R"({"value":[)" + folder("C1", "beta", 0) + "," + folder("C2", "Alpha", 1) + "]}"));
  // C2 announced one child but lists none; a count that is out of date is not an error.
  server->on("GET", "/v1.0/me/mailFolders/C2/childFolders", Reply::json(R"({"value":[]})"));
  // S carries no childFolderCount, so it is not opened, and its null unread count reads as 0.
  server->on("GET", "/v1.0/me/mailFolders/P3/childFolders",
             Reply::json(R"({"value":[{"id":"S","displayName":"Sent Items","parentFolderId":"P3",
                            "unreadItemCount":null,"totalItemCount":4}]})"));
  // The role must come from this id: the name "Posteingang" would give custom, and the displayName
  // here is not used.
  server->on("GET", "/v1.0/me/mailFolders/inbox", Reply::json(R"({"id":"IN","displayName":"x"})"));
  // An id of the wrong type leaves the sent folder unknown, so S gets its role from its name,
  // "Sent Items".
  server->on("GET", "/v1.0/me/mailFolders/sentitems", Reply::json(R"({"id":5})"));
  server->on("GET", "/v1.0/me/mailFolders/drafts", Reply::json("[]"));
  // With a repeated key the last value counts: P3 becomes trash, although its name "Clients" says
  // nothing of the kind.
  server->on("GET", "/v1.0/me/mailFolders/deleteditems", Reply::json(R"({"id":"gone","id":"P3"})"));
  server->on("GET", "/v1.0/me/mailFolders/junkemail", Reply::json("not json"));
  // "archive" has no reply: 404, which only leaves the id unknown.

  GraphMailProvider provider(graph_context());
  auto boxes = provider.list_mailboxes(kAccount);

  // The parent found last is opened first: P3 before P2, then C2, which P2 brought in. IN and C1
  // have no children and are skipped. The well-known lookups follow once the tree is complete, and
  // they carry no $top.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /v1.0/me/mailFolders?$top=200",
                           "GET /v1.0/me/mailFolders/P3/childFolders?$top=200",
                           "GET /v1.0/me/mailFolders/P2/childFolders?$top=200",
                           "GET /v1.0/me/mailFolders/C2/childFolders?$top=200",
                           "GET /v1.0/me/mailFolders/inbox",
                           "GET /v1.0/me/mailFolders/sentitems",
                           "GET /v1.0/me/mailFolders/drafts",
                           "GET /v1.0/me/mailFolders/deleteditems",
                           "GET /v1.0/me/mailFolders/junkemail",
                           "GET /v1.0/me/mailFolders/archive",
                       }));
  // Sorted by role first, then by name without regard to case: Alpha (C2), beta (C1), Projects
  // (P2).
  std::vector<std::pair<std::string, dom::MailboxRole>> got;
  for (const auto& b : boxes) got.emplace_back(b.provider_mailbox_id, b.role);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, dom::MailboxRole>>{
                     {"IN", dom::MailboxRole::inbox},
                     {"S", dom::MailboxRole::sent},
                     {"P3", dom::MailboxRole::trash},
                     {"C2", dom::MailboxRole::custom},
                     {"C1", dom::MailboxRole::custom},
                     {"P2", dom::MailboxRole::custom},
                 }));
  EXPECT_EQ(boxes[1].parent_provider_mailbox_id, "P3");
  EXPECT_EQ(boxes[1].total_count, 4);
  EXPECT_EQ(boxes[1].unread_count, 0);
}

// 450 folders on three pages, and a child listing that names its own ancestor again: every
// folder is listed once, every parent opened once.
TEST_F(GraphFolders, EveryPageOfEveryLevelAndEachFolderOnce) {
  // Next links must start with the configured service root, or the provider refuses to follow
  // them.
  const std::string base = server->base_url() + "/v1.0";
  server->on("GET", "/v1.0/me/mailFolders", [base](const RecordedRequest& req) {
    auto skip = req.params.find("$skiptoken");
    // The first request has no $skiptoken and is page 0; the links then ask for pages 1 and 2.
    int page = skip == req.params.end() ? 0 : std::stoi(skip->second);
    std::string value;
    // Pages hold F0 to F199, F200 to F399 and F400 to F449; min() cuts the last one to 50 rows. F7
    // alone announces children.
    for (int i = page * 200; i < std::min(450, page * 200 + 200); ++i)
      value += (value.empty() ? "" : ",") + folder("F" + std::to_string(i), "f" + std::to_string(i), i == 7 ? 2 : 0);
    // The third page has no next link, which ends the top-level listing.
    std::string next = page < 2 ? R"(,"@odata.nextLink":")" + base + "/me/mailFolders?$top=200&$skiptoken=" +
                                      std::to_string(page + 1) + "\""
                                : "";
    return Reply::json(R"({"value":[)" + value + "]" + next + "}");
  });
  server->on("GET", "/v1.0/me/mailFolders/F7/childFolders",
             Reply::json(R"({"value":[)" + folder("C1", "c1", 1) + "," + folder("C2", "c2", 0) + "]}"));
  // C1 names its parent F7 and itself, both with children. Without a record of the folders already
  // seen, the walk would open the two again and again.
  server->on("GET", "/v1.0/me/mailFolders/C1/childFolders",
             Reply::json(R"({"value":[)" + folder("F7", "f7", 2) + "," + folder("C1", "c1", 1) + "]}"));

  GraphMailProvider provider(graph_context());
  auto boxes = provider.list_mailboxes(kAccount);
  // 450 top-level folders plus C1 and C2. The set below has the same size, which proves that no id
  // is listed twice.
  EXPECT_EQ(boxes.size(), 452u);
  std::set<std::string> ids;
  for (const auto& b : boxes) ids.insert(b.provider_mailbox_id);
  EXPECT_EQ(ids.size(), 452u);
  EXPECT_TRUE(ids.count("F449") && ids.count("C2"));
  int listings = 0;
  // $top=200 tells listings from the well-known lookups, which are sent without it.
  for (const auto& t : targets()) listings += t.find("$top=200") != std::string::npos;
  EXPECT_EQ(listings, 5);  // three top-level pages, F7 and C1
}

TEST_F(GraphFolders, AListingThatNeverEndsOrLeavesGraphFails) {
  const std::string base = server->base_url() + "/v1.0";
  // The page links to itself, so nothing but the page limit can end the loop.
  server->on("GET", "/v1.0/me/mailFolders",
             Reply::json(R"({"value":[],"@odata.nextLink":")" + base + R"(/me/mailFolders?$top=200&$skiptoken=x"})"));
  GraphMailProvider provider(graph_context());
  auto e = error_of([&] { provider.list_mailboxes(kAccount); });
  EXPECT_EQ(e.kind(), Kind::ServerRejected);
  EXPECT_EQ(e.message(), "Microsoft Graph returned more than 1000 pages; the listing was stopped.");
  // The limit stops the walk before request 1001, and no well-known lookup is sent after the
  // failure.
  EXPECT_EQ(server->request_count(), 1000u);

  server->reset();
  // The foreign link is refused before it is fetched, so the count stays at the one request for
  // the first page.
  server->on("GET", "/v1.0/me/mailFolders",
             Reply::json(R"({"value":[],"@odata.nextLink":"https://elsewhere.example/x"})"));
  e = error_of([&] { provider.list_mailboxes(kAccount); });
  EXPECT_EQ(e.message(), "Graph listing: next link is not on the Graph service host");
  EXPECT_EQ(server->request_count(), 1u);
}

// A fault in a child listing fails the whole call; the folders already read are not returned as a
// partial result.
TEST_F(GraphFolders, PageFailureFailsListing) {
  server->on("GET", "/v1.0/me/mailFolders", Reply::json(R"({"value":[)" + folder("P", "p", 1) + "]}"));
  server->on("GET", "/v1.0/me/mailFolders/P/childFolders", Reply::json(R"({"value":[{"id":"C"}]})"));
  GraphMailProvider provider(graph_context());
  auto e = error_of([&] { provider.list_mailboxes(kAccount); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  // Column 20 is the brace that closes the row {"id":"C"}, the point where the reader knows that
  // the field is absent.
  EXPECT_EQ(e.message(), "missing field `displayName` at line 1 column 20");
  EXPECT_EQ(server->request_count(), 2u);

  // With no secrets the loader returns nullopt, and the call fails before it sends anything: the
  // count stays at 2.
  GraphMailProvider no_token(context_with({}));
  EXPECT_EQ(error_of([&] { no_token.list_mailboxes(kAccount); }).kind(), Kind::AuthFailed);
  EXPECT_EQ(server->request_count(), 2u);
}

TEST_F(GraphFolders, CreateAndRename) {
  server->on("POST", "/v1.0/me/mailFolders/PARENT/childFolders",
             Reply::json(R"({"id":"N1","displayName":"Sent stuff","parentFolderId":"PARENT"})", 201));
  server->on("PATCH", "/v1.0/me/mailFolders/N1", Reply::json("{}"));
  GraphMailProvider provider(graph_context());
  // The name is sent with its outer blanks, as the body check below shows, while the parent id
  // reaches the path trimmed.
  auto box = provider.create_mailbox(kAccount, " Sent stuff ", dom::MailboxId::create(kAccount, " PARENT "));
  EXPECT_EQ(box.provider_mailbox_id, "N1");
  // Two requests in total means no well-known lookup, so the role follows from the name in the
  // reply, "Sent stuff".
  EXPECT_EQ(box.role, dom::MailboxRole::sent);
  // Built with braces instead of create(), so the id still has its blanks when the provider gets
  // it, yet the path must be /N1.
  provider.rename_mailbox(dom::MailboxId{kAccount, " N1 "}, "New \"name\"");
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"displayName":" Sent stuff "})");
  EXPECT_EQ(reqs[1].body, R"({"displayName":"New \"name\""})");

  // A blank inside the id cannot be trimmed away. The id is refused before a request goes out.
  auto e = error_of([&] { provider.create_mailbox(kAccount, "x", dom::MailboxId{kAccount, "a b"}); });
  EXPECT_EQ(e.message(), "invalid Graph resource id");
  EXPECT_EQ(server->request_count(), 2u);
}

// Page one mixes usable rows with rows that have no id, page two removes a message that page one
// delivered. Both pages have to end up in one result.
TEST_F(GraphSync, DeltaAcrossPages) {
  const std::string base = graph_v1_root();
  server->on("GET", "/v1.0/me/mailFolders/F1/messages/delta", [base](const RecordedRequest& req) {
    if (req.query.find("$skiptoken=2") != std::string::npos) {
      return Reply::json(R"({"value":[{"id":"m3","subject":"third"},{"id":"m1","@removed":{"reason":"deleted"}}],
                             "@odata.deltaLink":")" + base + R"(/me/mailFolders/F1/messages/delta?$deltatoken=D2"})");
    }
    // The two rows without an id are dropped, and "@removed":null marks no removal, so m2 is an
    // ordinary message. While a next link is present the delta link beside it must be ignored:
    // taking IGNORED as the token would skip page two.
    return Reply::json(R"({"value":[{"id":"m1","subject":"first"},{"subject":"no id"},{"@removed":{}},
                             {"id":"m2","@removed":null}],
                           "@odata.nextLink":")" + base + R"(/me/mailFolders/F1/messages/delta?$skiptoken=2",
                           "@odata.deltaLink":")" + base + R"(/me/mailFolders/F1/messages/delta?$deltatoken=IGNORED"})");
  });
  GraphMailProvider provider(graph_context());
  auto result = provider.sync_mailbox(dom::MailboxId::create(kAccount, " F1 "), std::nullopt);
  std::vector<std::string> ids;
  for (const auto& m : result.messages) ids.push_back(m.provider_message_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m2", "m3"}));
  // m1 is in both lists. The pass does not cancel the message against its removal, so a caller
  // sees the two.
  EXPECT_EQ(result.removed_provider_message_ids, (std::vector<std::string>{"m1"}));
  ASSERT_TRUE(result.next_sync_token.has_value());
  // The token is the complete delta link, not the bare value D2.
  EXPECT_EQ(result.next_sync_token->value, base + "/me/mailFolders/F1/messages/delta?$deltatoken=D2");
  EXPECT_EQ(result.messages[0].mailbox_ids.at(0), dom::MailboxId::create(kAccount, "F1"));
  EXPECT_EQ(server->request_count(), 2u);

  // The stored link starts the next pass as it is; a last page without links gives no token.
  server->reset();
  server->on("GET", "/v1.0/me/mailFolders/F1/messages/delta", Reply::json(R"({"value":[]})"));
  result = provider.sync_mailbox(dom::MailboxId::create(kAccount, "F1"), result.next_sync_token);
  EXPECT_EQ(server->requests().at(0).target, "/v1.0/me/mailFolders/F1/messages/delta?$deltatoken=D2");
  EXPECT_FALSE(result.next_sync_token.has_value());
  EXPECT_TRUE(result.messages.empty());
}

// A stored token that the service no longer accepts leads to one new pass without it. Other
// rejections, or a 410 when no token was given, go to the caller.
TEST_F(GraphSync, ExpiredTokenFallsBackToOneFullPass) {
  const std::string base = graph_v1_root();
  const dom::SyncToken stored{base + "/me/mailFolders/F1/messages/delta?$deltatoken=OLD"};
  // stored_reply answers the request made with the case's token; full_pass says whether a second
  // request without that token is expected.
  struct Case {
    Reply stored_reply;
    std::optional<dom::SyncToken> token;
    bool full_pass;
  };
  // Status 410 is enough whatever the body says. Status 400 needs the error code
  // SyncStateNotFound; the same status with the code "Other" is a plain rejection.
  const Case cases[] = {
      {Reply::json(R"({"error":"gone"})", 410), stored, true},
      {Reply::json(R"({"error":{"code":"SyncStateNotFound"}})", 400), stored, true},
      {Reply::json(R"({"error":{"code":"Other"}})", 400), stored, false},
      {Reply::json(R"({"error":"gone"})", 410), std::nullopt, false},
      {Reply::json(R"({"error":"gone"})", 410), dom::SyncToken{""}, false},
  };
  GraphMailProvider provider(graph_context());
  for (const Case& c : cases) {
    server->reset();
    server->on("GET", "/v1.0/me/mailFolders/F1/messages/delta", [&](const RecordedRequest& req) {
      // In fallback cases just the request with the old token fails, so the second one gets a good
      // page. In the others every request would fail, and a needless retry would show up in the
      // count.
      if (!c.full_pass || req.query.find("deltatoken=OLD") != std::string::npos) return c.stored_reply;
      return Reply::json(R"({"value":[{"id":"m1"}],"@odata.deltaLink":")" + base + R"(/fresh"})");
    });
    if (c.full_pass) {
      auto result = provider.sync_mailbox(dom::MailboxId::create(kAccount, "F1"), c.token);
      EXPECT_EQ(result.messages.size(), 1u);
      EXPECT_EQ(result.next_sync_token->value, base + "/fresh");
      ASSERT_EQ(server->request_count(), 2u);
      // rfind with position 0 tests for a prefix. The second request starts with the first-page
      // parameters instead of a delta token, so it is a full pass.
      EXPECT_EQ(server->requests()[1].query.rfind("$top=200&$select=id%2C", 0), 0u);
    } else {
      auto e = error_of([&] { provider.sync_mailbox(dom::MailboxId::create(kAccount, "F1"), c.token); });
      EXPECT_EQ(e.kind(), Kind::ServerRejected);
      EXPECT_EQ(server->request_count(), 1u);
    }
  }
}

// Page one is good in each case and the fault sits on page two, so two requests are expected and
// the error must still reach the caller.
TEST_F(GraphSync, PageFaultsFailThePass) {
  const std::string base = graph_v1_root();
  struct Case {
    std::string second_page;
    Kind kind;
    std::string message;
  };
  const Case cases[] = {
      // One malformed row fails the pass with the reader's text; nothing of page one is kept.
      {R"({"value":[{"id":"m2","receivedDateTime":"yesterday"}]})", Kind::ParseFailed,
       "input contains invalid characters at line 1 column 51"},
      {R"({"value":[],"@odata.nextLink":"https://evil.example/v1.0/next"})", Kind::ServerRejected,
       "Graph delta: next link is not on the Graph service host"},
      {R"({"value":[],"@odata.deltaLink":"http://)" + base.substr(8) + R"(/d"})", Kind::ServerRejected,
       "Graph delta: delta link is not on the Graph service host"},
  };
  GraphMailProvider provider(graph_context());
  for (const Case& c : cases) {
    server->reset();
    server->on("GET", "/v1.0/me/mailFolders/F1/messages/delta", [&](const RecordedRequest& req) {
      // The whole query must equal page=2, so this also checks that the next link is followed
      // without extra parameters.
      if (req.query == "page=2") return Reply::json(c.second_page);
      return Reply::json(R"({"value":[{"id":"m1"}],"@odata.nextLink":")" + base +
                         R"(/me/mailFolders/F1/messages/delta?page=2"})");
    });
    auto e = error_of([&] { provider.sync_mailbox(dom::MailboxId::create(kAccount, "F1"), std::nullopt); });
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(server->request_count(), 2u);
  }
  // The bad folder id fails before any request.
  server->reset();
  auto e = error_of([&] { provider.sync_mailbox(dom::MailboxId{kAccount, "a/b"}, std::nullopt); });
  EXPECT_EQ(e.message(), "invalid Graph resource id");
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(GraphSync, PageBudget) {
  // Through the host's bearer poster: 500 pages need no network round trips.
  const std::string base = graph_v1_root();
  // Counted in the poster because the fixture server sees none of these requests.
  std::size_t pages = 0;
  auto ctx = graph_context();
  // Each reply links to a further page, so the sync can end only at its page limit. That limit is
  // 500, lower than the 1000 of the folder listing.
  ctx.bearer_poster = [&](const std::string&, const std::string& url, const std::string& token,
                          const std::optional<std::string>&, const std::string&, const std::optional<std::string>&) {
    // G1 is the graph_access secret from graph_context(), and the follow-up pages must carry it
    // too.
    EXPECT_EQ(token, "G1");
    EXPECT_EQ(url.rfind(base + "/me/mailFolders/F1/messages/delta?", 0), 0u);
    ++pages;
    return tovrin_providers_common::BearerHttpResponse{
        200, R"({"value":[{"id":"m"}],"@odata.nextLink":")" + base + R"(/me/mailFolders/F1/messages/delta?more"})"};
  };
  GraphMailProvider provider(ctx);
  auto e = error_of([&] { provider.sync_mailbox(dom::MailboxId::create(kAccount, "F1"), std::nullopt); });
  EXPECT_EQ(e.kind(), Kind::ServerRejected);
  EXPECT_EQ(e.message(), "Graph delta: too many pages");
  EXPECT_EQ(pages, 500u);
  EXPECT_EQ(server->request_count(), 0u);
}
