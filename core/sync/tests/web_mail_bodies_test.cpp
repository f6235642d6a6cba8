// Bodies of Graph, Gmail and Exchange mail fetched into a real store from the fixture server:
// requests bounded by the sizes the listings give, and a message too large to hold listed by its
// headers alone, marked, and not asked for again.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sync_fixtures.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_ews/mail.hpp"
#include "tovrin_providers_gmail/gmail_mail_provider.hpp"
#include "tovrin_providers_graph/mail_provider.hpp"
#include "tovrin_sync/ews_mailbox_sync.hpp"
#include "tovrin_sync/ews_page_adapter.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_sync/reconcile_policy.hpp"
#include "tovrin_test/http_fixture.hpp"

namespace tovrin_sync {
namespace web_bodies {

namespace net = tovrin_providers_common::net;
using testing::TempStore;
using tovrin_test::RecordedRequest;
using tovrin_test::Reply;

// 31457280 bytes. In base64 this is 41943040 characters, which fits the default limit below but
// not the 16 MiB of the smaller cases; the plain text does not fit those either.
constexpr std::size_t kLarge = std::size_t{30} << 20;
// The value LimitScope puts back after each case.
constexpr std::size_t kDefaultLimit = std::size_t{256} << 20;
// As the sync runs them.
const HydrationBounds kBounds(3800, 24, std::nullopt, 4u << 20, 120);

// One fixture server for the whole process, started at the first call. The base addresses, CA file
// and sleeper are process-wide settings, so they are set once, together with the server. Exchange
// has no address here; its test passes one in the account config.
tovrin_test::HttpFixtureServer& server() {
  static const auto instance = [] {
    auto s = std::make_unique<tovrin_test::HttpFixtureServer>();
    net::set_ca_file(s->ca_file());
    net::set_service_base_url(net::Service::Graph, s->base_url() + "/v1.0");
    net::set_service_base_url(net::Service::Gmail, s->base_url() + "/gmail/v1");
    // Waits that go through the default sleeper return at once, so they cost the tests no time.
    tovrin_providers_common::set_default_sleeper([](std::chrono::duration<double>) {});
    return s;
  }();
  return *instance;
}

tovrin_providers_common::ProviderContext context(const AccountId& account, std::map<std::string, std::string> secrets,
                                                 std::map<std::string, std::string> config = {}) {
  tovrin_providers_common::ProviderContext ctx;
  // The loaders hold copies of the maps, so they keep working after this function's arguments are
  // gone. An unknown key gives an empty optional and not an error.
  ctx.secret_loader = [secrets](const std::string& key) -> std::optional<std::string> {
    auto it = secrets.find(key);
    if (it == secrets.end()) return std::nullopt;
    return it->second;
  };
  ctx.config_loader = [config](const std::string& key) -> std::optional<std::string> {
    auto it = config.find(key);
    if (it == config.end()) return std::nullopt;
    return it->second;
  };
  ctx.account_id = account;
  return ctx;
}

// A message text of `size` bytes: lines of letters, nothing to escape in JSON.
std::string body_of(std::size_t size) {
  std::string text;
  // Reserved up front, so that a 30 MB text is not moved again and again as it grows.
  text.reserve(size);
  while (text.size() + 80 <= size) text += std::string(79, 'x') + ' ';
  // Fills what is left after the whole 80-byte lines. Size 200 gives two lines and 40 letters y;
  // kLarge is 393216 lines exactly and needs none.
  text.append(size - text.size(), 'y');
  return text;
}

std::string rfc822_of(const std::string& subject, std::size_t body_size) {
  // The blank line ends the headers, so the message is larger than body_size by the length of the
  // headers.
  return "From: Sender <sender@example.org>\r\nTo: tester@example.org\r\nSubject: " + subject +
         "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\nContent-Type: text/plain\r\n\r\n" + body_of(body_size);
}

std::string base64url(const std::string& bytes) {
  std::string out = tovrin_providers_common::text::base64_encode(bytes);
  // The URL alphabet differs in two characters, and the padding is dropped below: the bytes FB FF
  // are +/8= in plain base64 and -_8 here.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Graph rows as a listing that did not ask for the size sees them.
std::string without_sizes(std::string rows) {
  // Begins with the comma before the property, so that cutting it out leaves valid JSON.
  static const std::string kKey = R"(,"singleValueExtendedProperties":)";
  // Each cut runs to the first closing bracket, which ends the property's array as long as its
  // values hold no bracket. The text closes up at the cut, so the search goes on from the same
  // position.
  for (std::size_t at = rows.find(kKey); at != std::string::npos; at = rows.find(kKey, at))
    rows.erase(at, rows.find(']', at) + 1 - at);
  return rows;
}

// One case of every road.
struct Case {
  const char* name;
  int messages;
  // If false, the listing leaves the size out, and the sync can find out only from the answer to a
  // body request.
  bool sizes_listed;
  std::size_t response_limit;  // the largest HTTP answer taken
  bool fetched;                // the bodies come; else each message is too large to hold
  // Counts over both runs of a case, so 1 also says that the second run did not ask again.
  int asks;                    // body requests for each message, in all runs
};
// 16 MiB is 16777216 bytes, less than the 31457280 listed in the second case, so that message can
// be refused before a request. The third case hides the size, which costs one request that ends
// over the limit.
const std::vector<Case> kCases = {
    {"30 MB messages, one held at a time", 3, true, kDefaultLimit, true, 1},
    {"too large by the size listed: never asked", 1, true, 16u << 20, false, 0},
    {"too large by its answer: asked once", 1, false, 16u << 20, false, 1},
};

// What the fixture saw of the body requests: per message, how often it was asked for, and for
// each request in turn how many of the folder's messages still waited for their body then (read
// from the store file on a connection of its own).
struct Seen {
  // Guards the two records below, which the fixture's request handlers write.
  std::mutex lock;
  std::map<std::string, int> asks;
  std::vector<std::size_t> waiting_at_request;
};

// One account with one folder in a store of its own, together with what the fixture saw of it. The
// request handlers call body_asked while the sync runs, and check compares the record and the
// store with the case afterwards. The handlers refer to the Road by reference, so no body request
// may arrive once it is gone.
class Road {
 public:
  // Must stay the first member: account and then mailbox are initialised by writing to it.
  TempStore db;
  AccountId account;
  MailboxId mailbox;
  Seen seen;

  Road(ProviderType type, const std::string& folder) : account(db.add_account(type)), mailbox(db.add_mailbox(account, folder)) {}
  // Called by the fixture at each body request.
  void body_asked(const std::string& id) {
    auto other = tovrin_store::MailStore::open(db.path());
    // The message being asked for is still without its body and counts as well, so the first of
    // three requests sees 3. The store is read before the lock is taken, which keeps the lock to
    // the two records.
    const auto waiting = other.list_messages_pending_list_display(mailbox, -1).size();
    std::lock_guard guard(seen.lock);
    ++seen.asks[id];
    seen.waiting_at_request.push_back(waiting);
  }
  // Every case's expectations once its runs are done.
  void check(const Case& c, const std::vector<std::string>& ids, std::size_t size) {
    // For an id that was never requested the map's [] gives 0, which is what the "never asked"
    // case expects.
    for (const auto& id : ids) EXPECT_EQ(seen.asks[id], c.asks) << id;
    const auto rows = db.store().list_messages_for_display(mailbox);
    // Stops here if rows are lacking; the loop below would otherwise pass over an empty list
    // without checking anything.
    ASSERT_EQ(rows.size(), ids.size());
    for (const auto& row : rows) {
      EXPECT_FALSE(row.subject.empty());
      if (c.fetched) {
        EXPECT_FALSE(row.too_large_bytes);
      } else {
        // An ASSERT and not an EXPECT, because the next lines read the value.
        ASSERT_TRUE(row.too_large_bytes);
        // With a listed size the mark is at least that size. Without one only the limit is known:
        // four base64 characters carry three bytes, so 16777216 characters hold 12582912 bytes.
        EXPECT_GE(*row.too_large_bytes, c.sizes_listed ? size : (c.response_limit / 4 * 3));
        // Refused by its answer alone, its size is not known: only the least it can be.
        EXPECT_EQ(row.too_large_at_least, !c.sizes_listed) << row.provider_message_id;
        if (!c.sizes_listed) {
          // One byte more than fits, 12582913, is the least size that could have gone over the
          // limit.
          EXPECT_EQ(*row.too_large_bytes, c.response_limit / 4 * 3 + 1);
        }
      }
    }
    // Holds for refused messages too: the mark takes them out of the waiting list, and that is why
    // the second run leaves them alone.
    EXPECT_TRUE(db.store().list_messages_pending_list_display(mailbox, -1).empty());
    for (const auto& row : rows) {
      const auto stored = db.store().load_message(row.id);
      ASSERT_TRUE(stored);
      // A body counts in either form, as plain text of at least the full size or as the raw
      // message source.
      const bool body = (stored->body_plain && stored->body_plain->size() >= size) || stored->raw_rfc822;
      EXPECT_EQ(body, c.fetched) << row.provider_message_id;
    }
    if (c.fetched) {
      // Each 30 MB message is asked for only once the one before is stored: one at a time in memory.
      std::vector<std::size_t> expected;
      // Three messages give 3, 2, 1. Had the sync asked for the second before storing the first,
      // the record would begin 3, 3.
      for (std::size_t n = ids.size(); n > 0; --n) expected.push_back(n);
      EXPECT_EQ(seen.waiting_at_request, expected);
    }
  }
};

// The limit is process-wide, and a failed ASSERT leaves the test early. Restoring it in the
// destructor keeps a small limit from reaching later tests.
struct LimitScope {
  explicit LimitScope(std::size_t limit) { net::set_max_response_bytes(limit); }
  ~LimitScope() { net::set_max_response_bytes(kDefaultLimit); }
};

TEST(WebMailBodies, GraphBodiesAreHeldByTheirSizes) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server().reset();
    // Set before the road and the provider exist, and restored when this pass of the loop ends.
    const LimitScope limit(c.response_limit);
    Road road(ProviderType::microsoftGraph, "F1");
    std::vector<std::string> ids;
    std::string rows;
    // The number becomes the last digit of the minute, so this text is a valid time for at most
    // nine messages.
    for (int i = 1; i <= c.messages; ++i) {
      const std::string id = "M" + std::to_string(i);
      ids.push_back(id);
      rows += std::string(rows.empty() ? "" : ",") + R"({"id":")" + id + R"(","subject":"Large )" + id +
              R"(","isRead":false,"receivedDateTime":"2026-12-15T10:0)" + std::to_string(i) + R"(:00Z")" +
              (c.sizes_listed ? R"(,"singleValueExtendedProperties":[{"id":"Integer 0xe08","value":")" +
                                    std::to_string(kLarge) + R"("}])"
                              : std::string()) +
              "}";
      // The full answer is sent in the small-limit cases as well; it is the client's limit that
      // cuts it off. The id is captured by value because the loop variable is gone when the
      // request comes.
      server().on("GET", "/v1.0/me/messages/" + id, [&road, id](const RecordedRequest&) {
        road.body_asked(id);
        return Reply::json(R"({"id":")" + id + R"(","subject":"Large )" + id + R"(","isRead":false,)" +
                           R"("body":{"contentType":"text","content":")" + body_of(kLarge) + R"("}})");
      });
      // Says there are no attachments, so a request for them finds a reply.
      server().on("GET", "/v1.0/me/messages/" + id + "/attachments", Reply::json(R"({"value":[]})"));
    }
    const std::string base = server().base_url() + "/v1.0";
    // As the service does, the size is given only to a listing that asks for it.
    server().on("GET", "/v1.0/me/mailFolders/F1/messages/delta", [rows, base](const RecordedRequest& r) {
      const auto expand = r.params.find("$expand");
      // Compared as an exact string: a listing that asks for the size in other words gets rows
      // without it, and the "never asked" case then fails.
      const bool asked = expand != r.params.end() &&
                         expand->second == "singleValueExtendedProperties($filter=id eq 'Integer 0x0E08')";
      // The same rows come back whatever delta token is sent, so the second run meets messages
      // that are already stored or marked.
      return Reply::json(R"({"value":[)" + (asked ? rows : without_sizes(rows)) + R"(],"@odata.deltaLink":")" +
                         base + R"(/me/mailFolders/F1/messages/delta?$deltatoken=D2"})");
    });
    road.db.store().save_sync_token(road.mailbox, "t");
    const tovrin_providers_graph::GraphMailProvider provider(context(road.account, {{"graph_access", "G1"}}));
    // The second run must add no body request. A message over the limit must not make either run
    // throw.
    for (int run = 0; run < 2; ++run) {
      ASSERT_NO_THROW(run_mailbox_fetch_pipeline(nullptr, road.db.store(), provider, road.mailbox, kBounds,
                                                 ProviderType::microsoftGraph));
    }
    road.check(c, ids, kLarge);
  }
}

// The same cases for Gmail, where the folder listing gives bare ids and the size comes with each
// message's metadata.
TEST(WebMailBodies, GmailBodiesAreHeldByTheirSizes) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server().reset();
    const LimitScope limit(c.response_limit);
    Road road(ProviderType::gmail, "INBOX");
    std::vector<std::string> ids;
    std::string refs;
    for (int i = 1; i <= c.messages; ++i) {
      const std::string id = "g" + std::to_string(i);
      ids.push_back(id);
      refs += std::string(refs.empty() ? "" : ",") + R"({"id":")" + id + R"("})";
      // internalDate is in milliseconds: message 1 gets 1700000001000. The size estimate is
      // written into the metadata only if the case lists sizes.
      const std::string metadata = R"({"id":")" + id + R"(","internalDate":"17000000)" + std::to_string(i) +
                                   R"(000","labelIds":["INBOX"],)" +
                                   (c.sizes_listed ? R"("sizeEstimate":)" + std::to_string(kLarge) + "," : std::string()) +
                                   R"("payload":{"headers":[{"name":"Subject","value":"Large )" + id +
                                   R"("},{"name":"From","value":"sender@example.org"}]}})";
      // Metadata and body share one path, and the format parameter tells them apart. Only
      // format=full counts as a body request; counting both would spoil the expected numbers.
      server().on("GET", "/gmail/v1/users/me/messages/" + id, [&road, id, metadata](const RecordedRequest& r) {
        const auto format = r.params.find("format");
        if (format == r.params.end() || format->second != "full") return Reply::json(metadata);
        road.body_asked(id);
        // The digits after the g are the message number, so the full answer repeats the date of
        // the metadata.
        return Reply::json(R"({"id":")" + id + R"(","internalDate":"17000000)" + id.substr(1) +
                           R"(000","labelIds":["INBOX"],"payload":{"mimeType":"text/plain",)"
                           R"("headers":[{"name":"Subject","value":"Large )" + id + R"("}],"body":{"data":")" +
                           base64url(body_of(kLarge)) + R"("}}})");
      });
    }
    // Fixed for both runs, so the second one is offered the same ids again.
    server().on("GET", "/gmail/v1/users/me/messages", Reply::json(R"({"messages":[)" + refs + "]}"));
    road.db.store().save_sync_token(road.mailbox, "0");
    const tovrin_providers_gmail::GmailMailProvider provider(context(road.account, {{"gmail_access", "tok"}}));
    for (int run = 0; run < 2; ++run)
      ASSERT_NO_THROW(
          run_mailbox_fetch_pipeline(nullptr, road.db.store(), provider, road.mailbox, kBounds, ProviderType::gmail));
    road.check(c, ids, kLarge);
  }
}

// Exchange's road stores each body as it comes, one message after another; its listing's sizes
// tell which it does not ask for.
TEST(WebMailBodies, ExchangeBodiesAreHeldByTheirSizes) {
  // Wraps content in a successful reply. The operation name forms the element names around it, so
  // it has to match the request: GetItem gives GetItemResponse and GetItemResponseMessage.
  const auto soap = [](const std::string& operation, const std::string& content) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body "
           "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
           "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:" +
           operation + "Response><m:ResponseMessages><m:" + operation +
           "ResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>" + content + "</m:" +
           operation + "ResponseMessage></m:ResponseMessages></m:" + operation + "Response></s:Body></s:Envelope>";
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server().reset();
    const LimitScope limit(c.response_limit);
    Road road(ProviderType::exchangeEws, "ewsdf:inbox");
    std::vector<std::string> ids;
    std::string creates;
    for (int i = 1; i <= c.messages; ++i) {
      const std::string id = "AAA" + std::to_string(i);
      ids.push_back(id);
      // One change entry per message, with headers and perhaps a size but no body, so the content
      // has to come from a GetItem request.
      creates += "<t:Create><t:Message><t:ItemId Id=\"" + id + "\" ChangeKey=\"CK\"/><t:Subject>Large " + id +
                 "</t:Subject><t:DateTimeReceived>2026-12-15T10:0" + std::to_string(i) +
                 ":00Z</t:DateTimeReceived>" +
                 (c.sizes_listed ? "<t:Size>" + std::to_string(kLarge) + "</t:Size>" : std::string()) +
                 "</t:Message></t:Create>";
    }
    // Exchange has a single address for its operations, so the handler chooses by the SOAPAction
    // header. It captures by reference, and ids and creates are complete before the first request.
    server().on("POST", "/EWS/Exchange.asmx", [&](const RecordedRequest& r) {
      const std::string action = r.header("SOAPAction").value_or("");
      // The folder's changes once; from its state on, none.
      if (action.find("SyncFolderItems") != std::string::npos) {
        // The first reply hands out state S1. A request that carries it back gets an empty change
        // list, so the second run sees no new messages.
        const bool since = r.body.find("S1</m:SyncState>") != std::string::npos;
        return Reply::text(soap("SyncFolderItems", "<m:SyncState>S1</m:SyncState><m:IncludesLastItemInRange>true"
                                                   "</m:IncludesLastItemInRange><m:Changes>" +
                                                       (since ? std::string() : creates) + "</m:Changes>"),
                           200, "text/xml");
      }
      // Lists the ids of the whole folder, so a comparison with the store finds nothing to delete.
      if (action.find("FindItem") != std::string::npos) {
        std::string items;
        for (const auto& id : ids) items += "<t:Message><t:ItemId Id=\"" + id + "\" ChangeKey=\"CK\"/></t:Message>";
        return Reply::text(soap("FindItem", "<m:RootFolder IncludesLastItemInRange=\"true\"><t:Items>" + items +
                                                "</t:Items></m:RootFolder>"),
                           200, "text/xml");
      }
      if (action.find("GetItem") != std::string::npos) {
        // Answers for the first id found in the request, one message at a time. The closing quote
        // belongs to the match, so AAA1 would not be taken for AAA10.
        for (const auto& id : ids)
          if (r.body.find("Id=\"" + id + "\"") != std::string::npos) {
            road.body_asked(id);
            const std::string mime = tovrin_providers_common::text::base64_encode(rfc822_of("Large " + id, kLarge));
            return Reply::text(soap("GetItem", "<m:Items><t:Message><t:ItemId Id=\"" + id +
                                                   "\" ChangeKey=\"CK\"/><t:MimeContent CharacterSet=\"UTF-8\">" + mime +
                                                   "</t:MimeContent></t:Message></m:Items>"),
                               200, "text/xml");
          }
      }
      // Also reached by a GetItem that names none of the ids.
      return Reply::text("no scripted reply", 404);
    });
    const std::string config = "{\"ewsUrl\":\"" + server().base_url() +
                               "/EWS/Exchange.asmx\",\"username\":\"alice@example.com\"}";
    auto provider = std::make_shared<const tovrin_providers_ews::ews::mail::EwsMailProvider>(
        context(road.account, {{"ews_password", "s3cret"}}, {{"ews", config}}));
    EwsPageAdapter port(provider);
    // Kept over both runs, so marks made in the first are still there in the second.
    ReconcilePolicy policy;
    std::optional<std::string> token;
    for (int run = 0; run < 2; ++run) {
      ASSERT_NO_THROW(sync_ews_mailbox_paged(road.db.store(), port, road.mailbox, token, policy));
      // Read back from the store, so the second run continues from what the first one saved and
      // not from a value held in memory.
      token = road.db.store().load_sync_token(road.mailbox);
    }
    // Each listed row must carry one of the fixture's ids; check then compares their number.
    for (const auto& row : road.db.store().list_messages_for_display(road.mailbox))
      EXPECT_NE(row.provider_message_id.find("AAA"), std::string::npos);
    road.check(c, ids, kLarge);
  }
}

}  // namespace web_bodies
}  // namespace tovrin_sync
