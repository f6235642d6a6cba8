// Fetch, sending and drafts, message changes, folder-wide operations, search and the
// phishing report against the fixture server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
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

// Runs the mail provider against a fixture server and checks the exact requests it sends and what
// it makes of the replies. Tests register replies by method and path, call the provider, then
// compare the recorded requests. The server keeps its routes and its log until reset() drops both,
// so a test that resets must register its routes again. The folder-wide tests use FakeFolders in
// place of fixed replies, so that listings change as messages are marked, moved or deleted.
// Request counts show that bad input was turned down before anything was sent.
class GraphMessages : public GraphTest {};

const dom::AccountId kAccount = dom::AccountId::parse("6f1c2a1e-3b4d-4c5e-8f60-7a8b9c0d1e2f");
const dom::Timestamp kNow = dom::timestamp_from_unix(1700000000);

GraphMailProvider provider() { return GraphMailProvider(GraphMailOps(graph_context()).with_clock(dom::fixed_clock(kNow))); }

// Flattens the log to one string per request: method, target with its query, then the body after a
// space if there is one. One vector comparison then checks order, number and content together.
std::vector<std::string> calls() {
  std::vector<std::string> out;
  for (const auto& r : server->requests()) out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
  return out;
}

// Matched byte for byte, with commas encoded as %2C; the attachment listing's own $select keeps
// plain commas. The list has no folder field, so a message fetched by id is filed under the
// mailbox "unknown".
const std::string kMessageSelect =
    "$select=id%2CconversationId%2Csubject%2Cfrom%2Csender%2CtoRecipients%2CccRecipients%2CbccRecipients%2CreplyTo"
    "%2CreceivedDateTime%2CsentDateTime%2CisRead%2CinternetMessageId%2CbodyPreview%2Cimportance%2Ccategories%2Cflag"
    "%2Cbody%2ChasAttachments";

// Built from edge cases that SendMessage follows into JSON: a recipient with no name and spaces
// round the address, an HTML body of blanks beside real plain text, an attachment without content,
// and an invite with no METHOD line.
dom::MessageDraft sample_draft() {
  dom::MessageDraft d;
  d.account_id = kAccount;
  d.from_email = "me@example.com";
  d.from_display_name = "Me";
  d.to = {{"Ann", "ann@example.com"}, {std::nullopt, " bob@example.com "}};
  d.subject = "Hello \"you\"";
  d.body_html = "  ";
  d.body_plain = "Plain text";
  d.attachments = {{"a.txt", "text/plain", 3, std::nullopt, "YWJj"},
                   {"skipped.bin", "application/octet-stream", 0, std::nullopt, ""}};
  d.calendar_invite_ics = "BEGIN:VCALENDAR\r\n";
  return d;
}

}  // namespace

// The id is passed with spaces round it. The URL and provider_message_id use the trimmed "M1",
// while m.id stays equal to the id passed in, whatever id the reply carries.
TEST_F(GraphMessages, FetchWithAttachments) {
  server->on("GET", "/v1.0/me/messages/M1",
             Reply::json(R"({"id":"other","subject":"S","body":{"contentType":"html","content":"<b>x</b>"}})"));
  // Four rows lead to two downloads: rows with a missing or empty id cannot be fetched, yet they
  // stay in the result without content. Missing fields become the name "attachment", the type
  // application/octet-stream and the size 0.
  server->on("GET", "/v1.0/me/messages/M1/attachments",
             Reply::json(R"({"value":[{"id":"A1","name":"a.pdf","contentType":"application/pdf","size":10},
                                      {"name":"no-id"},{"id":""},{"id":"ITEM","name":"mail.eml","size":5}]})"));
  server->on("GET", "/v1.0/me/messages/M1/attachments/A1", Reply::json(R"({"contentBytes":"QUJD"})"));
  // An attached item has no contentBytes in its reply. That is not an error: mail.eml keeps its
  // listed size of 5 and has no content.
  server->on("GET", "/v1.0/me/messages/M1/attachments/ITEM",
             Reply::json(R"({"@odata.type":"#microsoft.graph.itemAttachment"})"));
  auto p = provider();
  dom::MessageId id{kAccount, " M1 "};
  dom::Message m = p.fetch_message(id);
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "GET /v1.0/me/messages/M1?" + kMessageSelect,
                         "GET /v1.0/me/messages/M1/attachments?$select=id,name,size,contentType",
                         "GET /v1.0/me/messages/M1/attachments/A1",
                         "GET /v1.0/me/messages/M1/attachments/ITEM",
                     }));
  EXPECT_EQ(m.id, id);
  EXPECT_EQ(m.provider_message_id, "M1");
  EXPECT_EQ(m.mailbox_ids, (std::vector<dom::MailboxId>{dom::MailboxId::create(kAccount, "unknown")}));
  EXPECT_EQ(m.body_html, "<b>x</b>");
  EXPECT_EQ(m.attachments,
            (std::vector<dom::MessageAttachment>{{"a.pdf", "application/pdf", 10, std::nullopt, "QUJD"},
                                                 {"no-id", "application/octet-stream", 0, std::nullopt, std::nullopt},
                                                 {"attachment", "application/octet-stream", 0, std::nullopt, std::nullopt},
                                                 {"mail.eml", "application/octet-stream", 5, std::nullopt, std::nullopt}}));
  EXPECT_TRUE(m.store_has_body_payload);
  EXPECT_TRUE(m.attachment_metadata_confirmed);
}

TEST_F(GraphMessages, FetchFailures) {
  struct Case {
    const char* what;
    Reply attachments;
    Reply download;
    Kind kind;
    std::string message;
  };
  // Columns in the parse errors count from 1 and point at the last character of the offending
  // value: in {"value":[{"size":1.5}]} the 5 of 1.5 is character 21.
  const Case cases[] = {
      {"listing fails", Reply::json("{}", 500), Reply::json("{}"), Kind::ServerRejected, "HTTP 500: {}"},
      {"listing unreadable", Reply::json(R"({"value":[{"size":1.5}]})"), Reply::json("{}"), Kind::ParseFailed,
       "invalid type: floating point `1.5`, expected i64 at line 1 column 21"},
      // A download that fails is an error: the message is not handed out as complete.
      {"download fails", Reply::json(R"({"value":[{"id":"A1"}]})"), Reply::json("busy", 500), Kind::ServerRejected,
       "HTTP 500: busy"},
      {"download unreadable", Reply::json(R"({"value":[{"id":"A1"}]})"), Reply::json(R"({"contentBytes":1})"),
       Kind::ParseFailed, "invalid type: integer `1`, expected a string at line 1 column 17"},
  };
  auto p = provider();
  for (const Case& c : cases) {
    server->reset();
    server->on("GET", "/v1.0/me/messages/M1", Reply::json(R"({"subject":"S","body":{"content":"x"}})"));
    server->on("GET", "/v1.0/me/messages/M1/attachments", c.attachments);
    server->on("GET", "/v1.0/me/messages/M1/attachments/A1", c.download);
    auto e = error_of([&] { p.fetch_message(dom::MessageId{kAccount, "M1"}); });
    EXPECT_EQ(e.kind(), c.kind) << c.what;
    EXPECT_EQ(e.message(), c.message) << c.what;
  }
  server->reset();
  EXPECT_EQ(error_of([&] { p.fetch_message(dom::MessageId{kAccount, "  "}); }).message(), "empty Graph resource id");
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(GraphMessages, SendMessage) {
  server->on("POST", "/v1.0/me/sendMail", Reply::json("", 202));
  auto p = provider();
  dom::Message sent = p.send_message(sample_draft());
  ASSERT_EQ(server->request_count(), 1u);
  // Keys come out in alphabetical order, so the body can be compared as text. The blank HTML gives
  // way to the plain text, skipped.bin is left out for lack of content, and the invite is appended
  // in base64 as invite.ics. Bob's address keeps its spaces and his missing name becomes null.
  EXPECT_EQ(server->requests()[0].body,
            R"({"message":{"attachments":[{"@odata.type":"#microsoft.graph.fileAttachment","contentBytes":"YWJj",)"
            R"("contentType":"text/plain","name":"a.txt"},{"@odata.type":"#microsoft.graph.fileAttachment",)"
            R"("contentBytes":"QkVHSU46VkNBTEVOREFSDQo=","contentType":"text/calendar; charset=utf-8",)"
            R"("name":"invite.ics"}],"body":{"content":"Plain text","contentType":"Text"},"subject":"Hello \"you\"",)"
            R"("toRecipients":[{"emailAddress":{"address":"ann@example.com","name":"Ann"}},)"
            R"({"emailAddress":{"address":" bob@example.com ","name":null}}]},"saveToSentItems":true})");
  EXPECT_EQ(sent.provider_message_id.rfind("graph-sent:1700000000-", 0), 0u);
  EXPECT_EQ(sent.id, dom::MessageId::create(kAccount, sent.provider_message_id));
  EXPECT_TRUE(sent.mailbox_ids.empty());
  EXPECT_EQ(sent.from, (dom::MailAddress{"Me", "me@example.com"}));
  EXPECT_EQ(sent.received_at, kNow);
  EXPECT_EQ(sent.snippet, "Plain text");
  EXPECT_TRUE(sent.store_has_body_payload);
  EXPECT_FALSE(sent.attachment_metadata_confirmed);

  // Two sends within the same second get ids of their own.
  std::set<std::string> ids;
  // The clock stands still, so all five ids begin with the same 1700000000 and the suffix alone
  // must tell them apart. A repeated id would shrink the set.
  for (int i = 0; i < 5; ++i) ids.insert(p.send_message(sample_draft()).provider_message_id);
  EXPECT_EQ(ids.size(), 5u);

  // The draft's own Message-ID goes with the message when it is well formed, else none.
  auto draft = sample_draft();
  draft.internet_message_id = "<0f8e@tovrin.invalid>";
  EXPECT_EQ(p.send_message(draft).internet_message_id, draft.internet_message_id);
  EXPECT_NE(server->requests().back().body.find(R"("internetMessageId":"<0f8e@tovrin.invalid>")"), std::string::npos);
  // Text after the closing bracket makes the id malformed. The send still succeeds; the field is
  // left out, not cut down to its valid part.
  draft.internet_message_id = "<0f8e@tovrin.invalid>\r\nBcc: x@y";
  p.send_message(draft);
  EXPECT_EQ(server->requests().back().body.find("internetMessageId"), std::string::npos);
}

TEST_F(GraphMessages, DraftBodies) {
  dom::MessageDraft d;
  EXPECT_EQ(GraphMailOps::draft_message_json(d), R"({"body":{"content":"","contentType":"Text"},"subject":"","toRecipients":[]})");
  // HTML is used once it holds more than blanks, and is sent with its outer spaces. An invite of
  // blanks adds no attachment.
  d.body_html = " <p>x</p> ";
  d.cc = {{std::nullopt, "c@x"}};
  d.bcc = {{"B", "b@x"}};
  d.calendar_invite_ics = " \n ";
  EXPECT_EQ(GraphMailOps::draft_message_json(d),
            R"({"bccRecipients":[{"emailAddress":{"address":"b@x","name":"B"}}],"body":{"content":" <p>x</p> ",)"
            R"("contentType":"HTML"},"ccRecipients":[{"emailAddress":{"address":"c@x","name":null}}],"subject":"",)"
            R"("toRecipients":[]})");
  // A meeting reply's part names its method, as the message builder's does.
  d.calendar_invite_ics = "BEGIN:VCALENDAR\r\nMETHOD:REPLY\r\nEND:VCALENDAR\r\n";
  EXPECT_NE(GraphMailOps::draft_message_json(d).find(
                R"("contentType":"text/calendar; charset=utf-8; method=REPLY","name":"invite.ics")"),
            std::string::npos);
}

TEST_F(GraphMessages, SaveDraft) {
  server->on("POST", "/v1.0/me/messages", Reply::json(R"({"id":"NEW","subject":"s"})", 201));
  server->on("PATCH", "/v1.0/me/messages/OLD", Reply::json("{}"));
  server->on("PATCH", "/v1.0/me/messages/GONE", Reply::json(R"({"error":"ErrorItemNotFound"})", 404));
  server->on("GET", "/v1.0/me/messages/OLD", Reply::json(R"({"subject":"s"})"));
  server->on("GET", "/v1.0/me/messages/OLD/attachments", Reply::json(R"({"value":[]})"));
  auto p = provider();
  dom::MessageDraft d;
  d.account_id = kAccount;

  // Without a server draft id the draft is created with POST and takes its id from the reply. It
  // is filed under "drafts", though the reply names no folder.
  dom::Message created = p.save_draft(d);
  EXPECT_EQ(created.provider_message_id, "NEW");
  EXPECT_EQ(created.mailbox_ids.at(0), dom::MailboxId::create(kAccount, "drafts"));

  // With an id the draft is changed by PATCH, then read back with the same two GETs as a fetch. A
  // fetch does not learn the folder, so the result says "unknown" and not "drafts".
  d.server_draft_message_id = dom::MessageId{kAccount, " OLD "};
  dom::Message updated = p.save_draft(d);
  EXPECT_EQ(updated.provider_message_id, "OLD");
  EXPECT_EQ(updated.mailbox_ids.at(0), dom::MailboxId::create(kAccount, "unknown"));

  // Three ids that cannot be updated all end in a new draft. "GONE" costs a PATCH answered with
  // 404 before its POST; "" and "a+b" go straight to POST. These are the last four entries in the
  // list below.
  for (const char* id : {"GONE", "", "a+b"}) {
    d.server_draft_message_id = dom::MessageId{kAccount, id};
    EXPECT_EQ(p.save_draft(d).provider_message_id, "NEW") << id;
  }
  auto c = calls();
  std::vector<std::string> methods;
  for (const auto& r : server->requests()) methods.push_back(r.method + " " + r.path);
  EXPECT_EQ(methods, (std::vector<std::string>{"POST /v1.0/me/messages", "PATCH /v1.0/me/messages/OLD",
                                               "GET /v1.0/me/messages/OLD", "GET /v1.0/me/messages/OLD/attachments",
                                               "PATCH /v1.0/me/messages/GONE", "POST /v1.0/me/messages",
                                               "POST /v1.0/me/messages", "POST /v1.0/me/messages"}));

  struct Case {
    Reply reply;
    std::string message;
  };
  // A reply without an id is an error even with status 201. The duplicate key is reported at
  // column 14, the closing quote of the second "id".
  const Case cases[] = {
      {Reply::json(R"({"subject":"s"})", 201), "Graph draft missing id"},
      {Reply::json(R"({"id":"x","id":"y"})", 201), "duplicate field `id` at line 1 column 14"},
      {Reply::json("{}", 403), "HTTP 403: {}"},
  };
  d.server_draft_message_id.reset();
  for (const Case& cs : cases) {
    server->reset();
    server->on("POST", "/v1.0/me/messages", cs.reply);
    EXPECT_EQ(error_of([&] { p.save_draft(d); }).message(), cs.message);
  }
  server->reset();
  // An id that is present but empty is accepted and handed back as it is; the error above concerns
  // a missing field.
  server->on("POST", "/v1.0/me/messages", Reply::json(R"({"id":""})", 201));
  EXPECT_EQ(p.save_draft(d).provider_message_id, "");
}

TEST_F(GraphMessages, MessageChanges) {
  server->on("POST", "/v1.0/me/messages/M1/move", Reply::json("{}", 201));
  server->on("PATCH", "/v1.0/me/messages/M1", Reply::json("{}"));
  server->on("DELETE", "/v1.0/me/messages/M1", Reply::json("", 204));
  auto p = provider();
  dom::MessageId id{kAccount, " M1 "};
  p.move_message(id, dom::MailboxId{kAccount, " ARCH "});
  // The flags passed are the full wanted state, so leaving out read means unread: the second and
  // third calls both send isRead false. The starred flag does not show up in the request.
  p.update_flags(id, {dom::MessageFlag::starred, dom::MessageFlag::read});
  p.update_flags(id, {dom::MessageFlag::starred});
  p.update_flags(id, {});
  // The message is addressed by provider_message_id; m.id stays at its default. With no follow-up
  // time and no category, the flag and categories keys are left out, not sent as null.
  dom::Message m;
  m.provider_message_id = "M1";
  p.update_user_metadata(m);
  m.is_important = true;
  // 1740994200 is 20150 days plus 34200 seconds, that is 2025-03-03 at 09:30 UTC. A whole second
  // is written without a fraction; the 250000000 nanoseconds added further down appear as .250.
  m.follow_up_at = dom::timestamp_from_unix(1740994200);
  m.category = dom::MessageColorCategory::gray;
  p.update_user_metadata(m);
  m.follow_up_at = dom::timestamp_from_unix(1740994200, 250000000);
  m.category = dom::MessageColorCategory::red;
  p.update_user_metadata(m);
  p.delete_message(id);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{
                R"(POST /v1.0/me/messages/M1/move {"destinationId":"ARCH"})",
                R"(PATCH /v1.0/me/messages/M1 {"isRead":true})",
                R"(PATCH /v1.0/me/messages/M1 {"isRead":false})",
                R"(PATCH /v1.0/me/messages/M1 {"isRead":false})",
                R"(PATCH /v1.0/me/messages/M1 {"importance":"normal"})",
                R"(PATCH /v1.0/me/messages/M1 {"categories":["Gray category"],"flag":{"flagStatus":"flagged",)"
                R"("startDateTime":{"dateTime":"2025-03-03T09:30:00+00:00","timeZone":"UTC"}},"importance":"high"})",
                R"(PATCH /v1.0/me/messages/M1 {"categories":["Red category"],"flag":{"flagStatus":"flagged",)"
                R"("startDateTime":{"dateTime":"2025-03-03T09:30:00.250+00:00","timeZone":"UTC"}},"importance":"high"})",
                "DELETE /v1.0/me/messages/M1",
            }));
  server->reset();
  // The target folder's id is checked before the request too. Spaces round an id are trimmed, but
  // a space inside one is rejected.
  EXPECT_EQ(error_of([&] { p.move_message(id, dom::MailboxId{kAccount, "a b"}); }).message(),
            "invalid Graph resource id");
  EXPECT_EQ(server->request_count(), 0u);
}

// A Graph mail folder as the service keeps it: listings page by offset ($skip in the next link),
// and every change takes effect at once, so a page read after a change starts at other messages.
class FakeFolders {
 public:
  // The root goes in front of the next links that page() writes. It must be the server's own,
  // because the provider turns down a next link to another host.
  explicit FakeFolders(std::string base) : base_(std::move(base)) {}
  // Ids get a running number, so fill("F1", 120) adds F1-0 to F1-119 in listing order. Call it
  // before serve(), which registers change routes just for the ids present at that time.
  void fill(const std::string& folder, int count) {
    std::lock_guard lock(mu_);
    for (int i = 0; i < count; ++i) folders_[folder].push_back(folder + "-" + std::to_string(i));
  }
  // Rows per page the server answers (it may give fewer than asked for).
  void set_page_size(std::size_t rows) { page_size_ = rows; }
  // Later changes to this id are answered with 403. The message is still listed and stays where it
  // is, unread if it was unread.
  void refuse(const std::string& id) {
    std::lock_guard lock(mu_);
    refused_.insert(id);
  }
  std::vector<std::string> in(const std::string& folder) {
    std::lock_guard lock(mu_);
    return folders_[folder];
  }
  std::size_t unread_in(const std::string& folder) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& id : folders_[folder]) n += !read_.contains(id);
    return n;
  }
  // The handlers capture this, so the object must outlive the requests they answer. Change routes
  // are keyed by message id, not by folder, and so still work after a message has moved.
  void serve(tovrin_test::HttpFixtureServer& server, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
      server.on("GET", "/v1.0/me/mailFolders/" + folder + "/messages",
                [this, folder](const RecordedRequest& req) { return page(folder, req); });
    }
    for (const auto& [method, suffix] : std::vector<std::pair<std::string, std::string>>{
             {"PATCH", ""}, {"DELETE", ""}, {"POST", "/move"}}) {
      std::lock_guard lock(mu_);
      for (const auto& [folder, ids] : folders_)
        for (const auto& id : ids)
          server.on(method, "/v1.0/me/messages/" + id + suffix,
                    [this, id, method = method](const RecordedRequest& req) { return change(method, id, req.body); });
    }
  }

 private:
  Reply page(const std::string& folder, const RecordedRequest& req) {
    std::lock_guard lock(mu_);
    // The presence of $filter selects unread messages; its text is not parsed, which is why the
    // next link can carry $filter=x. The $top value is not looked at either: page_size_ decides.
    const bool unread_only = req.params.count("$filter") != 0;
    std::vector<std::string> listed;
    for (const auto& id : folders_[folder])
      if (!unread_only || !read_.contains(id)) listed.push_back(id);
    const auto skip_at = req.params.find("$skip");
    // The offset applies to what is listed now. With 120 unread messages, once the first 50 are
    // marked read 70 remain, and $skip=50 returns the last 20 of them, passing over 50. A caller
    // that changes messages must therefore list again from the start.
    const std::size_t skip = skip_at == req.params.end() ? 0 : std::stoul(skip_at->second);
    nlohmann::json out{{"value", nlohmann::json::array()}};
    for (std::size_t i = skip; i < listed.size() && i < skip + page_size_; ++i) out["value"].push_back({{"id", listed[i]}});
    // A link is given while rows remain: 120 rows in pages of 50 give links to 50 and 100, and the
    // page at 100 has none because 150 is past the end. With exactly 100 rows the second page is
    // the last.
    if (skip + page_size_ < listed.size()) {
      out["@odata.nextLink"] = base_ + "/me/mailFolders/" + folder + "/messages?" + (unread_only ? "$filter=x&" : "") +
                               "$select=id&$top=50&$skip=" + std::to_string(skip + page_size_);
    }
    return Reply::json(out.dump());
  }
  // Refusal is tested first, so a refused message stays as it was. A PATCH marks the message read
  // whatever its body says. An id found in no folder, such as one already deleted, gets 404.
  Reply change(const std::string& method, const std::string& id, const std::string& body) {
    std::lock_guard lock(mu_);
    if (refused_.contains(id)) return Reply::json(R"({"error":{"code":"ErrorAccessDenied"}})", 403);
    for (auto& [folder, ids] : folders_) {
      auto at = std::find(ids.begin(), ids.end(), id);
      if (at == ids.end()) continue;
      if (method == "PATCH") {
        read_.insert(id);
      } else {
        // Taken out before it is added elsewhere, so a message is not in two folders. The id
        // parameter is the handler's own copy and outlives the erased element. Adding a new folder
        // to the std::map leaves the loop's iterators valid.
        ids.erase(at);
        if (method == "POST") folders_[nlohmann::json::parse(body).at("destinationId")].push_back(id);
      }
      return method == "DELETE" ? Reply::json("", 204) : Reply::json("{}");
    }
    return Reply::json(R"({"error":{"code":"ErrorItemNotFound"}})", 404);
  }

  std::string base_;
  std::size_t page_size_ = 50;
  // Guards the folder, read and refused collections, which the test and the request handlers
  // share. It is not recursive, so page() and change(), which lock it themselves, must not be
  // called with it held.
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> folders_;
  std::set<std::string> read_;
  std::set<std::string> refused_;
};

TEST_F(GraphMessages, MarkAllAsReadReachesEveryPageAndSaysWhatWasLeft) {
  FakeFolders folders(graph_v1_root());
  // 120 messages make pages of 50, 50 and 20, with a refused id on each of the first two. The walk
  // must go on past both and report a count at the end, not stop at the first 403.
  folders.fill("F1", 120);
  folders.refuse("F1-7");
  folders.refuse("F1-99");
  folders.serve(*server, {"F1"});
  auto p = provider();
  auto e = error_of([&] { p.mark_all_as_read(dom::MailboxId{kAccount, "F1"}); });
  EXPECT_EQ(e.kind(), Kind::ServerRejected);
  EXPECT_EQ(e.message(), "2 messages could not be marked as read.");
  EXPECT_EQ(folders.unread_in("F1"), 2u);
  EXPECT_EQ(server->requests().front().target,
            "/v1.0/me/mailFolders/F1/messages?$filter=isRead%20eq%20false&$select=id&$top=50");
  // Nothing left unread: success, and a folder already read costs one listing.
  server->reset();
  folders.fill("F2", 60);
  folders.serve(*server, {"F2"});
  p.mark_all_as_read(dom::MailboxId{kAccount, "F2"});
  EXPECT_EQ(folders.unread_in("F2"), 0u);
  server->reset();
  // The object still remembers what was read, so after the reset F2 lists nothing unread: one
  // empty page and no PATCH.
  folders.serve(*server, {"F2"});
  p.mark_all_as_read(dom::MailboxId{kAccount, "F2"});
  EXPECT_EQ(server->request_count(), 1u);
  // A next link to another host is refused, never requested.
  server->reset();
  server->on("GET", "/v1.0/me/mailFolders/F1/messages",
             Reply::json(R"({"value":[],"@odata.nextLink":"https://evil.example/steal"})"));
  e = error_of([&] { p.mark_all_as_read(dom::MailboxId{kAccount, "F1"}); });
  EXPECT_EQ(e.message(), "Graph listing: next link is not on the Graph service host");
  EXPECT_EQ(server->request_count(), 1u);
}

// The page budget counts pages walked without a change, not fresh starts: a folder whose first
// pages hold only messages that cannot be changed needs more than a thousand pages in all (each
// start walks past them again) and is still walked to its end.
TEST_F(GraphMessages, MarkAllAsReadWalksPastManyRefusedPagesToTheEnd) {
  // Small pages stand for large ones: 32 pages of refused messages before 32 pages to change, so
  // the walk reads about 1,090 pages in all, never more than 33 without a change.
  FakeFolders folders(graph_v1_root());
  folders.set_page_size(4);
  // 256 messages in pages of 4 are 64 pages, and the 128 refused ids fill the first 32. If a
  // changed page sends the walk back to the start, 32 such pages cost 33 reads each, 1056 in all,
  // and a last walk of 32 makes 1088.
  folders.fill("BIG", 256);
  for (int i = 0; i < 128; ++i) folders.refuse("BIG-" + std::to_string(i));
  folders.serve(*server, {"BIG"});
  auto p = provider();
  auto e = error_of([&] { p.mark_all_as_read(dom::MailboxId{kAccount, "BIG"}); });
  EXPECT_EQ(e.message(), "128 messages could not be marked as read.");
  EXPECT_EQ(folders.unread_in("BIG"), 128u);
}

TEST_F(GraphMessages, EmptyAndDeleteFoldersLeaveNothingBehind) {
  auto p = provider();
  // The refused list is both input and the expected remainder, so its ids must be in listing
  // order.
  struct Case {
    const char* folder;
    int count;
    std::vector<std::string> refused;
    std::size_t moved_to_deleted_items;
    std::string failure;
  };
  // DEL and JUNK are emptied by deletion, IN by moving to Deleted Items, and the failure text
  // differs to match. With 51 junk messages the refused JUNK-50 sits alone on the second page and
  // gives the singular wording. In the last row, 130 less 3 refused leaves 127 moved.
  const Case cases[] = {
      {"DEL", 120, {}, 0, ""},
      {"JUNK", 51, {"JUNK-50"}, 0, "1 message could not be deleted."},
      {"IN", 120, {}, 120, ""},
      {"IN", 130, {"IN-3", "IN-77", "IN-129"}, 127, "3 messages could not be moved to Deleted Items."},
  };
  for (const Case& c : cases) {
    server->reset();
    // Destroyed at the end of a pass while its handlers are still registered. The reset that opens
    // the next pass, or the one after the loop, removes them before another request is made.
    FakeFolders folders(graph_v1_root());
    folders.fill(c.folder, c.count);
    for (const auto& id : c.refused) folders.refuse(id);
    folders.serve(*server, {c.folder, "DEL"});
    server->on("GET", "/v1.0/me/mailFolders/deleteditems", Reply::json(R"({"id":"DEL"})"));
    server->on("GET", "/v1.0/me/mailFolders/junkemail", Reply::json(R"({"id":"JUNK"})"));
    const dom::MailboxId box{kAccount, c.folder};
    if (c.failure.empty()) {
      p.empty_mailbox(box);
    } else {
      auto e = error_of([&] { p.empty_mailbox(box); });
      EXPECT_EQ(e.message(), c.failure) << c.folder;
    }
    EXPECT_EQ(folders.in(c.folder), c.refused) << c.folder;
    if (std::string(c.folder) != "DEL") {
      EXPECT_EQ(folders.in("DEL").size(), c.moved_to_deleted_items) << c.folder;
    }
    // A folder whose emptying left messages is not deleted.
    server->on("DELETE", std::string("/v1.0/me/mailFolders/") + c.folder, Reply::json("{}", 404));
    const auto before = server->request_count();
    if (c.failure.empty()) {
      // The route answers 404 and the call still returns normally: a folder that is already gone
      // counts as deleted.
      p.delete_mailbox(box);
      EXPECT_EQ(calls().back(), std::string("DELETE /v1.0/me/mailFolders/") + c.folder);
    } else {
      // Deleting a folder empties it first. What the earlier attempt left is exactly the refused
      // messages, so this one fails with the same count.
      EXPECT_EQ(error_of([&] { p.delete_mailbox(box); }).message(), c.failure);
      for (const auto& r : server->requests()) EXPECT_NE(r.method + " " + r.path, std::string("DELETE /v1.0/me/mailFolders/") + c.folder);
    }
    EXPECT_GT(server->request_count(), before);
  }
  // Without a Deleted Items folder nothing is touched.
  server->reset();
  server->on("GET", "/v1.0/me/mailFolders/junkemail", Reply::json(R"({"id":"JUNK"})"));
  auto e = error_of([&] { p.empty_mailbox(dom::MailboxId{kAccount, "IN"}); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  EXPECT_EQ(e.message(), "missing Deleted Items folder");
  // The count has room for the two special-folder lookups and nothing more, so no message in IN
  // was listed or moved.
  EXPECT_EQ(server->request_count(), 2u);
  EXPECT_EQ(error_of([&] { p.delete_mailbox(dom::MailboxId{kAccount, "IN"}); }).message(),
            "missing Deleted Items folder");
}

TEST_F(GraphMessages, Search) {
  // The row without an id is dropped, and the next link is not followed: the four searches that
  // reach the server make four requests.
  server->on("GET", "/v1.0/me/mailFolders/F1/messages",
             Reply::json(R"({"value":[{"id":"A","subject":"a"},{"subject":"no id"},{"id":"B"},{"id":"C"}],
                             "@odata.nextLink":"https://x/next"})"));
  auto p = provider();
  dom::MailboxId box{kAccount, "F1"};
  EXPECT_TRUE(p.remote_search_messages(kAccount, box, " \t ", 10).empty());
  EXPECT_EQ(server->request_count(), 0u);

  // The fixture returns all its rows whatever $top says, so the limit of 2 has to be applied to
  // the reply as well: C is cut off.
  auto hits = p.remote_search_messages(kAccount, box, " a\"b c ", 2);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].provider_message_id, "A");
  EXPECT_EQ(hits[1].provider_message_id, "B");
  EXPECT_EQ(hits[1].mailbox_ids, (std::vector<dom::MailboxId>{box}));
  // A limit of 200 is sent as $top=50, the cap for one search. A limit of 0 is still sent to the
  // server and yields no hits.
  EXPECT_EQ(p.remote_search_messages(kAccount, box, "x", 200).size(), 3u);
  EXPECT_TRUE(p.remote_search_messages(kAccount, box, "x", 0).empty());
  // A trailing backslash cannot escape the closing quote of the phrase.
  p.remote_search_messages(kAccount, box, "a\\", 1);
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].query.rfind("$search=\"a%5C%5C\"&", 0), 0u);
  // The query is trimmed and put in plain quotes, and the quote inside it is escaped with a
  // backslash, which together read %5C%22.
  EXPECT_EQ(reqs[0].query, "$search=\"a%5C%22b%20c\"&" + kMessageSelect + "&$top=2&$orderby=receivedDateTime%20desc");
  EXPECT_NE(reqs[1].query.find("&$top=50&"), std::string::npos);
  EXPECT_NE(reqs[2].query.find("&$top=0&"), std::string::npos);
}

TEST_F(GraphMessages, FolderIsFilteredForAWholeMessageId) {
  server->on("GET", "/v1.0/me/mailFolders/sentitems/messages", Reply::json(R"({"value":[{"id":"A"}]})"));
  auto p = provider();
  dom::MailboxId sent{kAccount, "sentitems"};
  EXPECT_TRUE(p.mailbox_holds_message_id(sent, "<0f8e@tovrin.invalid>"));
  // A quote in the id is doubled: it cannot close the filter's literal.
  p.mailbox_holds_message_id(sent, "<a' or true or 'b@x>");
  server->on("GET", "/v1.0/me/mailFolders/sentitems/messages", Reply::json(R"({"value":[]})"));
  EXPECT_FALSE(p.mailbox_holds_message_id(sent, "<0f8e@tovrin.invalid>"));
  // A blank id answers false without a request, which keeps the count below at three.
  EXPECT_FALSE(p.mailbox_holds_message_id(sent, " "));
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].query, "$filter=internetMessageId%20eq%20%27%3C0f8e%40tovrin.invalid%3E%27&$select=id&$top=1");
  // Both quotes inside the id appear as %27%27, while a single %27 at either end delimits the
  // literal.
  EXPECT_EQ(reqs[1].query,
            "$filter=internetMessageId%20eq%20%27%3Ca%27%27%20or%20true%20or%20%27%27b%40x%3E%27&$select=id&$top=1");
}

TEST_F(GraphMessages, PhishingReportOnTheBetaRoot) {
  server->on("POST", "/beta/me/messages/M1/reportMessage", Reply::json("", 202));
  auto p = provider();
  p.report_message_as_phishing(" M1 ", false);
  p.report_message_as_phishing("M1", true);
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"IsMessageMoveRequested":false,"ReportAction":"phish"})");
  EXPECT_EQ(reqs[1].body, R"({"IsMessageMoveRequested":true,"ReportAction":"phish"})");
  EXPECT_EQ(reqs[0].header("Prefer"), "outlook.body-content-type=\"text\"");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer G1");

  // A blank id has its own kind and wording here, unlike fetch_message, which says "empty Graph
  // resource id". A slash is rejected too, since it would add a segment to the URL path.
  auto e = error_of([&] { p.report_message_as_phishing("  ", true); });
  EXPECT_EQ(e.kind(), Kind::CapabilityMismatch);
  EXPECT_EQ(e.message(), "Missing Graph message id");
  EXPECT_EQ(error_of([&] { p.report_message_as_phishing("a/b", true); }).message(), "invalid Graph resource id");
  EXPECT_EQ(server->request_count(), 2u);
}

TEST(GraphProvider, CapabilitiesAndDefaults) {
  // Built without a context: the capabilities can be read all the same, while list_mailboxes fails
  // with AuthFailed.
  GraphMailProvider p;
  auto c = p.discover_capabilities(kAccount);
  EXPECT_TRUE(c.supports_threading && c.supports_server_search && c.supports_server_drafts && c.supports_calendar &&
              c.supports_tasks && c.supports_contacts && c.supports_directory && c.supports_server_importance &&
              c.supports_server_follow_up_date && c.supports_server_categories);
  EXPECT_FALSE(c.supports_push);
  auto e = error_of([&] { p.send_server_draft(dom::MessageId{kAccount, "x"}); });
  EXPECT_EQ(e.kind(), Kind::CapabilityMismatch);
  EXPECT_EQ(e.message(), "Server drafts not supported for this mail provider");
  EXPECT_EQ(error_of([&] { p.list_mailboxes(kAccount); }).kind(), Kind::AuthFailed);
}
