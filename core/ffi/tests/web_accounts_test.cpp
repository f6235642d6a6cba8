// Microsoft 365, Google and Exchange accounts through the real shared library against the
// local HTTPS fixture server: mail-session operations, folder refresh and hydration into a
// real store file, and Exchange paging through the sync session and the mail orchestrator.
// Bearer tokens travel on the core's own HTTP client to the configured host only; Exchange
// requests go through the application's HTTP stack (the callback table below).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "library_settings.hpp"
#include "message_record.hpp"
#include "session_host.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_test/http_fixture.hpp"

using namespace tovrin_ffi_test;
using nlohmann::json;
using tovrin_test::RecordedRequest;
using tovrin_test::Reply;
namespace net = tovrin_providers_common::net;

namespace {

constexpr const char* kAccount = "2b7d4e60-1a3c-4f5e-9d8b-7c6a5e4d3c2b";
// The two tokens differ, so a request that carried the other service's token would fail the
// Authorization check.
constexpr const char* kGraphToken = "graph-token-Zx81q";
constexpr const char* kGmailToken = "gmail-token-Qy27w";
constexpr const char* kEwsUser = "tester";
constexpr const char* kEwsPassword = "ews-pass-Wv55e";
// base64 of "tester:ews-pass-Wv55e"
constexpr const char* kEwsBasic = "Basic dGVzdGVyOmV3cy1wYXNzLVd2NTVl";
constexpr const char* kSignInText = "Sign in failed or expired. Reconnect this account in Settings.";
constexpr const char* kEwsPath = "/EWS/Exchange.asmx";
// The XML namespace doubles as the prefix of the SOAPAction header: host_ews_post appends a slash
// and the action name, and ews_action cuts it off again.
constexpr const char* kEwsMessages = "http://schemas.microsoft.com/exchange/services/2006/messages";

// Atomic because the callback may run on a thread of the library. TearDown requires it to be zero
// after each test.
std::atomic<int> bearer_callbacks{0};

// The application's HTTP stack for Exchange: one POST of the envelope to the endpoint.
void host_ews_post(uint64_t, TovrinString endpoint, TovrinString action, TovrinString envelope,
                   TovrinString authorization, TovrinCoreBuffer* result, TovrinCoreCallStatus* st) {
  // The strings arrive as buffers of the library, and take turns them into std::string. It is
  // called exactly once on each of the four.
  net::Request request;
  request.method = "POST";
  request.url = take(endpoint);
  request.headers = {{"Content-Type", "text/xml; charset=utf-8"},
                     {"SOAPAction", std::string(kEwsMessages) + "/" + take(action)},
                     {"Authorization", take(authorization)}};
  request.body = take(envelope);
  std::string failure;
  try {
    auto response = net::perform(request);
    // A SOAP fault travels with HTTP status 500 and has its reason in the XML, so that body is
    // handed back as a result for the core to read. Other statuses become an error that carries
    // just the number.
    if (response.status == 200 || response.status == 500) {
      *result = arg(response.body);
      return;
    }
    // The paging test relies on this wording: a 404 must come out of the session as "EWS HTTP
    // 404", unchanged.
    failure = "EWS HTTP " + std::to_string(response.status);
  } catch (const net::HttpError& e) {
    // As the application's stack tells a connection that could not be made.
    failure = e.kind() == net::HttpError::Kind::Connect ? "The server could not be reached." : e.what();
  }
  // Code 1 announces a typed error. Its buffer holds a four-byte big-endian variant number, here
  // 1, followed by the text. The explicit length 4 is needed: built from the literal alone, the
  // string would end at the first zero byte and be empty.
  st->code = 1;
  st->error_buf = arg(std::string("\0\0\0\1", 4) + be_string(failure));
}

// The library must not come here: bearer requests belong on its own HTTP client. The callback
// still takes its six buffers, then counts the call so that TearDown fails, and answers with code
// 2 rather than a result.
void host_bearer(uint64_t, TovrinString a, TovrinString b, TovrinString c, TovrinOptionalBytes d, TovrinString e,
                 TovrinOptionalString f, TovrinCoreBuffer*, TovrinCoreCallStatus* st) {
  // The braced list compiles because the plain, optional and byte buffer names stand for one and
  // the same type.
  for (auto buf : {a, b, c, d, e, f}) take(buf);
  ++bearer_callbacks;
  st->code = 2;
}

// Filled by position, so the order must follow the members of the vtable. It differs from a plain
// secrets host in host_ews_post, which really sends, and host_bearer, which counts.
const TovrinAccountSecretsCallbackVTable kWebHostTable{host_load_secret, host_load_config, host_ews_post,
                                                       host_no_eas,      host_bearer,      host_free, nullptr, nullptr};

// The envelope declares the prefixes s, m and t, so the fragments in the scripted replies can use
// m: and t: without declaring them and still be well-formed XML.
std::string soap(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

// An Exchange answer: the body in a SOAP envelope.
Reply ews_xml(const std::string& body) { return Reply::text(soap(body), 200, "text/xml"); }

// Returns what follows the last slash, so a header ending in "/messages/FindFolder" gives
// "FindFolder". A value without a slash comes back whole, and a missing header gives an empty
// string, which matches none of the scripted actions.
std::string ews_action(const RecordedRequest& r) {
  std::string action = r.header("SOAPAction").value_or("");
  auto slash = action.rfind('/');
  return slash == std::string::npos ? action : action.substr(slash + 1);
}

// The row says oauthPkce for the Exchange account as well, whose requests nevertheless carry Basic
// authorization. The provider type and the host's secrets decide how a request signs in here, not
// this field.
std::string account_json(const std::string& type) {
  return json{{"id", kAccount},
              {"displayName", "Web"},
              {"senderDisplayName", nullptr},
              {"emailAddress", "tester@example.org"},
              {"providerType", type},
              {"authType", "oauthPkce"},
              {"defaultColorHex", nullptr},
              {"debugVerboseConnection", false},
              {"delegatedMailboxOwnerEmail", nullptr},
              {"sortOrder", 0},
              {"createdAt", "2026-12-01T00:00:00Z"},
              {"updatedAt", "2026-12-01T00:00:00Z"}}
      .dump();
}

// A folder that none of the scripted servers list. The refresh test stores it beforehand to see
// that a folder list from the server does not delete it.
json local_outbox() {
  return {{"id", {{"accountId", kAccount}, {"providerMailboxId", "local-outbox"}}},
          {"accountId", kAccount},
          {"providerMailboxId", "local-outbox"},
          {"name", "Outbox"},
          {"role", "outbox"},
          {"parentProviderMailboxId", nullptr},
          {"unreadCount", 0},
          {"totalCount", 0}};
}

// A message known only by its list row: not yet ready for the mail list.
json stub_message(const std::string& folder, const std::string& id) {
  return message_record(kAccount, folder, id, false);
}

// CoreMailSession through the library, cloned before every call as the application does.
class MailSession {
 public:
  // A failure is recorded with EXPECT because the ASSERT macros return from the function and
  // cannot be used in a constructor. The 7 is the callback handle, which the two callbacks defined
  // in this file ignore.
  explicit MailSession(const std::string& type) {
    auto st = fresh_status();
    h_ = CORE_FN(tovrin_core_fn_constructor_core_mail_session_new)(arg(kAccount), arg(type), 7, &st);
    EXPECT_EQ(outcome_of(st).code, 0);
  }
  // Frees the one handle the constructor got. The clones made by ref were given up to the calls
  // they were passed to.
  ~MailSession() {
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_free_core_mail_session)(h_, &st);
  }
  // Two copies would hold the same handle and free it twice.
  MailSession(const MailSession&) = delete;
  MailSession& operator=(const MailSession&) = delete;

  Outcome list() const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_session_list_mailboxes_json)(ref(), &st);
    return outcome_of(st, r);
  }
  // Without a token the optional argument is sent as absent, which asks for a sync from the
  // beginning.
  Outcome sync(const std::string& folder, const std::optional<std::string>& token = std::nullopt) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_session_sync_mailbox_json)(
        ref(), arg(mailbox_id_json(kAccount, folder)), arg(token ? some(*token) : none()), &st);
    return outcome_of(st, r);
  }
  // Updating flags returns no value, so the outcome is made from the call status alone.
  Outcome flags(const std::string& id, const std::string& flags) const {
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_method_core_mail_session_update_flags_json)(ref(), arg(message_id_json(kAccount, id)),
                                                                      arg(flags), &st);
    return outcome_of(st);
  }

 private:
  // A method call consumes the handle it is given. Passing a clone keeps h_ valid for the next
  // call and for the destructor.
  TovrinHandle ref() const {
    auto st = fresh_status();
    return CORE_FN(tovrin_core_fn_clone_core_mail_session)(h_, &st);
  }
  TovrinHandle h_ = nullptr;
};

// One server per test program, for every service; `foreign` is a host no token may reach.
tovrin_test::HttpFixtureServer* server = nullptr;
// Plain pointers, created and deleted with the test suite, so that the servers do not depend on
// the order in which static objects are destroyed.
tovrin_test::HttpFixtureServer* foreign = nullptr;
std::string* trust = nullptr;

// The servers and the trust file live as long as the suite, while routes, counters, secrets and
// the store folder are renewed for each test. Tests script replies on the shared server, drive the
// library through a session or orchestrator, and then read both the store and the recorded
// requests.
class WebAccounts : public ::testing::Test {
 protected:
  // Both servers' certificates go into the one trust file. A request that strayed to the foreign
  // server would therefore get through TLS and be counted there, instead of failing in the
  // handshake and going unnoticed.
  static void SetUpTestSuite() {
    server = new tovrin_test::HttpFixtureServer();
    foreign = new tovrin_test::HttpFixtureServer();
    // The process id keeps test programs that run at the same time from overwriting each other's
    // trust file.
    trust = new std::string(std::filesystem::temp_directory_path() /
                            ("tovrin_ffi_web_ca_" + std::to_string(::getpid()) + ".pem"));
    {
      // The inner block closes the stream, so the file is complete on disk before the core and the
      // host's client are told to use it. The line break keeps the certificates of the two servers
      // apart.
      std::ofstream out(*trust);
      for (const auto& ca : {server->ca_file(), foreign->ca_file()}) out << std::ifstream(ca).rdbuf() << "\n";
    }
    // The core's client and the host's client are configured separately: Graph and Gmail requests
    // use the first, Exchange requests the second. Leaving one out would break just that group of
    // tests.
    point_core_at(server->base_url(), *trust);
    // The host's own HTTP stack, which carries the Exchange requests.
    net::set_ca_file(*trust);
  }
  // Both clients are taken off the fixture before the servers and the trust file disappear, so no
  // setting is left that points at a deleted file.
  static void TearDownTestSuite() {
    clear_core_settings();
    net::set_ca_file("");
    delete foreign;
    delete server;
    std::filesystem::remove(*trust);
    delete trust;
  }

  void SetUp() override {
    // Registered again for each test, before a session or orchestrator is built, so that calls
    // land in the callbacks of this file.
    CORE_FN(tovrin_core_fn_init_callback_vtable_account_secrets_callback)(&kWebHostTable);
    SessionHost::get().reset();
    // The recorded requests and the callback counter must start from zero, or TearDown would blame
    // this test for an earlier one.
    server->reset();
    foreign->reset();
    bearer_callbacks = 0;
    auto& host = SessionHost::get();
    // Held to the end of SetUp, which is harmless because no library call follows that could ask
    // the host for a value.
    std::lock_guard lock(host.mu);
    host.secrets["graph_access"] = kGraphToken;
    host.secrets["gmail_access"] = kGmailToken;
    host.secrets["ews_password"] = kEwsPassword;
    host.configs["ews"] = json{{"ewsUrl", server->base_url() + kEwsPath}, {"username", kEwsUser}}.dump();
  }
  // Runs after each test, also one that a failed ASSERT cut short, so a new test gets these two
  // checks without writing them.
  void TearDown() override {
    EXPECT_EQ(bearer_callbacks.load(), 0) << "bearer requests never go through the host";
    EXPECT_EQ(foreign->request_count(), 0u);
  }

  // No value removes the entry, while an empty string stores an empty secret. The Graph test uses
  // the first and the Gmail test the second, and both must read as signed out.
  void set_secret(const std::string& key, std::optional<std::string> value) {
    auto& host = SessionHost::get();
    std::lock_guard lock(host.mu);
    if (value) host.secrets[key] = *value;
    else host.secrets.erase(key);
  }

  // Every request the server saw carried exactly this Authorization value.
  static void expect_authorization(const std::string& value) {
    // Without this check the loop would pass over an empty list and prove nothing. A request that
    // lacks the header fails too, since an empty optional is not equal to a string.
    ASSERT_GT(server->request_count(), 0u);
    for (const auto& r : server->requests()) EXPECT_EQ(r.header("Authorization"), value) << r.method << " " << r.target;
  }
  // Adding 6 skips "Basic ", so the encoded credentials are found even where the scheme name does
  // not stand before them.
  static void expect_no_secret(const std::string& text) {
    for (const char* secret : {kGraphToken, kGmailToken, kEwsPassword, kEwsBasic + 6})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }

  TestFolder dir;
  std::string path = dir.file("mail.sqlite");
};

// The order of the answer is kept. Comparing the vector therefore tests the order too; tests for
// which it does not matter put the ids into a set first.
std::vector<std::string> provider_ids(const std::string& mailboxes_json) {
  std::vector<std::string> ids;
  for (const auto& m : json::parse(mailboxes_json)) ids.push_back(m.at("providerMailboxId"));
  return ids;
}

// ---- Microsoft 365 (Graph) ---------------------------------------------------------------

void serve_graph_folders() {
  server->on("GET", "/v1.0/me/mailFolders",
             Reply::json(R"({"value":[{"id":"IN","displayName":"Inbox","childFolderCount":0,"totalItemCount":2},
                                      {"id":"P1","displayName":"Projects","childFolderCount":0}]})"));
  // The well-known name inbox answers with the same id, IN, as the listing, so the two replies
  // describe one folder.
  server->on("GET", "/v1.0/me/mailFolders/inbox", Reply::json(R"({"id":"IN","displayName":"Inbox"})"));
}

// One session is used to the end. It lists, syncs a page, is offered a link to another host, is
// refused by the server and finally loses its token, with the requests checked along the way.
TEST_F(WebAccounts, GraphMailSessionListsSyncsAndKeepsTheTokenOnTheGraphHost) {
  serve_graph_folders();
  // The link is written out in full because the sync must return the whole of it as the next
  // token, query included.
  const std::string delta_link = server->base_url() + "/v1.0/me/mailFolders/IN/messages/delta?$deltatoken=D1";
  server->on("GET", "/v1.0/me/mailFolders/IN/messages/delta",
             Reply::json(R"({"value":[{"id":"M1","subject":"Hello","isRead":true,
                                       "receivedDateTime":"2026-12-15T10:00:00Z",
                                       "from":{"emailAddress":{"name":"Ann","address":"ann@example.org"}}},
                                      {"id":"M0","@removed":{"reason":"deleted"}}],
                             "@odata.deltaLink":")" + delta_link + "\"}"));
  MailSession graph("microsoftGraph");

  auto listed = graph.list();
  ASSERT_EQ(listed.code, 0) << listed.text;
  auto boxes = json::parse(listed.text);
  ASSERT_EQ(boxes.size(), 2u) << listed.text;
  EXPECT_EQ(boxes[0].at("providerMailboxId"), "IN");
  EXPECT_EQ(boxes[0].at("role"), "inbox");

  auto synced = graph.sync("IN");
  ASSERT_EQ(synced.code, 0) << synced.text;
  auto result = json::parse(synced.text);
  // Of the two rows, M1 is a message and M0 carries @removed. M0 must turn up among the removed
  // ids below and not among the messages.
  ASSERT_EQ(result.at("messages").size(), 1u);
  EXPECT_EQ(result.at("messages")[0].at("subject"), "Hello");
  EXPECT_EQ(result.at("next_sync_token"), delta_link);
  EXPECT_EQ(result.at("removed_provider_message_ids"), json::array({"M0"}));
  expect_authorization(std::string("Bearer ") + kGraphToken);

  // A delta page that points at another host ends the sync; the token never goes there.
  server->reset();
  // The link differs from a good one in its host alone. The foreign server is trusted and
  // listening, so its request count of zero in TearDown shows that the link was refused and not
  // merely unreachable.
  server->on("GET", "/v1.0/me/mailFolders/IN/messages/delta",
             Reply::json(R"({"value":[],"@odata.nextLink":")" + foreign->base_url() +
                         R"(/v1.0/me/mailFolders/IN/messages/delta?$skiptoken=2"})"));
  auto redirected = graph.sync("IN");
  EXPECT_EQ(redirected.code, 1);
  EXPECT_EQ(redirected.index, 2);
  EXPECT_EQ(redirected.text, "Graph delta: next link is not on the Graph service host");

  // A rejected request reports the server's words, never the token.
  server->on("PATCH", "/v1.0/me/messages/M1", Reply::json(R"({"error":{"code":"ErrorAccessDenied"}})", 403));
  auto denied = graph.flags("M1", R"(["read"])");
  EXPECT_EQ(denied.index, 2);
  // Just the beginning is compared, since what follows is taken from the server's own body.
  // expect_no_secret then searches the whole text.
  EXPECT_EQ(denied.text.rfind("HTTP 403: ", 0), 0u) << denied.text;
  expect_no_secret(denied.text);

  // No token: sign-in fails before anything is sent.
  set_secret("graph_access", std::nullopt);
  // Counted right before the call, so an equal count afterwards shows that the call failed without
  // sending a request.
  const auto before = server->request_count();
  auto signed_out = graph.list();
  EXPECT_EQ(signed_out.index, 2);
  EXPECT_EQ(signed_out.text, kSignInText);
  EXPECT_EQ(server->request_count(), before);
}

// Two store users share one file here: the handle the test writes and reads with, and the session.
// What the session fetches must be visible through the other handle.
TEST_F(WebAccounts, GraphFolderRefreshKeepsTheLocalOutboxAndHydrationFillsTheStoreFile) {
  StoreHandle store(path);
  store.invoke("upsertAccount", account_json("microsoftGraph"));
  store.invoke("upsertMailbox", local_outbox().dump());
  SyncSession session(path, kAccount, "microsoftGraph");
  ASSERT_TRUE(session.ok()) << session.construction.text;

  serve_graph_folders();
  auto folders = session.refresh_mailboxes();
  ASSERT_EQ(folders.code, 0) << folders.text;
  auto ids = provider_ids(folders.text);
  // A set, because the place of the local outbox among the server's folders is not part of what is
  // tested.
  std::set<std::string> listed(ids.begin(), ids.end());
  EXPECT_EQ(listed, (std::set<std::string>{"IN", "P1", "local-outbox"}));

  // The stub gives hydration a row to fill. Without it the session would report that the message
  // is not in the store, as an IMAP session does in the test without a server.
  store.invoke("upsertMessage", stub_message("IN", "M1").dump());
  server->on("GET", "/v1.0/me/messages/M1",
             Reply::json(R"({"id":"M1","subject":"Quarterly","body":{"contentType":"text","content":"Full text"},
                             "from":{"emailAddress":{"name":"Ann","address":"ann@example.org"}}})"));
  server->on("GET", "/v1.0/me/messages/M1/attachments", Reply::json(R"({"value":[]})"));
  auto hydrated = session.hydrate(message_id_json(kAccount, "M1"));
  ASSERT_EQ(hydrated.code, 0) << hydrated.text;
  EXPECT_EQ(json::parse(hydrated.text).at("bodyPlain"), "Full text");
  // Read back through the test's own handle rather than from the session's answer, so this shows
  // that the body was written to the store and not just returned.
  auto stored = json::parse(store.invoke("loadMessage", R"({"messageId":)" + message_id_json(kAccount, "M1") + "}"));
  EXPECT_EQ(stored.at("bodyPlain"), "Full text");
  EXPECT_EQ(stored.at("storeHasBodyPayload"), true);
  expect_authorization(std::string("Bearer ") + kGraphToken);
}

// A message deleted on the server after the listing named it is a removal, not a failure: the
// rest of the batch is fetched, the delta token saved, nothing reported.
TEST_F(WebAccounts, GraphMessageGoneBeforeItsBodyCameIsRemovedAndTheRunGoesOn) {
  StoreHandle store(path);
  store.invoke("upsertAccount", account_json("microsoftGraph"));
  SyncSession session(path, kAccount, "microsoftGraph");
  ASSERT_TRUE(session.ok()) << session.construction.text;
  serve_graph_folders();
  ASSERT_EQ(session.refresh_mailboxes().code, 0);

  const std::string delta_link = server->base_url() + "/v1.0/me/mailFolders/IN/messages/delta?$deltatoken=D2";
  // Four rows are listed, but M2 and M4 have no body to give. M2 is followed by M3, so a run that
  // stopped at the first missing message would lose M3; M4 puts the same case at the end of the
  // batch.
  json rows = json::array();
  for (const char* id : {"M1", "M2", "M3", "M4"})
    rows.push_back({{"id", id}, {"subject", std::string("Subject ") + id}, {"receivedDateTime", "2026-12-15T10:00:00Z"},
                    {"from", {{"emailAddress", {{"name", "Ann"}, {"address", "ann@example.org"}}}}}});
  server->on("GET", "/v1.0/me/mailFolders/IN/messages/delta",
             Reply::json(json{{"value", rows}, {"@odata.deltaLink", delta_link}}.dump()));
  for (const char* id : {"M1", "M3"}) {
    server->on("GET", std::string("/v1.0/me/messages/") + id,
               Reply::json(json{{"id", id},
                                {"subject", std::string("Subject ") + id},
                                {"body", {{"contentType", "text"}, {"content", std::string("Body of ") + id}}}}
                               .dump()));
    server->on("GET", std::string("/v1.0/me/messages/") + id + "/attachments", Reply::json(R"({"value":[]})"));
  }
  // The code ErrorItemNotFound comes with status 404. The listing above still names the message,
  // so the two replies disagree as they do when a message is deleted between the requests.
  const Reply gone = Reply::json(R"({"error":{"code":"ErrorItemNotFound","message":"The specified object was not found in the store."}})", 404);
  server->on("GET", "/v1.0/me/messages/M2", gone);
  server->on("GET", "/v1.0/me/messages/M4", gone);

  auto refreshed = session.refresh_mailbox(mailbox_id_json(kAccount, "IN"));
  ASSERT_EQ(refreshed.code, 0) << refreshed.text;
  auto summary = json::parse(refreshed.text);
  EXPECT_EQ(summary.at("next_sync_token"), delta_link);
  std::set<std::string> removed(summary.at("removed_provider_message_ids").begin(),
                                summary.at("removed_provider_message_ids").end());
  // Gathered in a set because the bodies may be fetched in an order other than that of the
  // listing.
  EXPECT_EQ(removed, (std::set<std::string>{"M2", "M4"}));
  auto stored = json::parse(store.invoke("listMessages", R"({"mailboxId":)" + mailbox_id_json(kAccount, "IN") + "}"));
  std::set<std::string> ids;
  for (const auto& m : stored) ids.insert(m.at("providerMessageId"));
  EXPECT_EQ(ids, (std::set<std::string>{"M1", "M3"}));
  for (const char* id : {"M1", "M3"}) {
    auto full = json::parse(store.invoke("loadMessage", R"({"messageId":)" + message_id_json(kAccount, id) + "}"));
    EXPECT_EQ(full.at("bodyPlain"), std::string("Body of ") + id);
  }
  // The saved token has to be the new one although two messages could not be fetched. With the old
  // one kept, the next run would be given the same page again.
  EXPECT_EQ(json::parse(store.invoke("loadSyncToken", R"({"mailboxId":)" + mailbox_id_json(kAccount, "IN") + "}")),
            delta_link);
}

// ---- Google (Gmail) ----------------------------------------------------------------------

TEST_F(WebAccounts, GmailMailSessionListsLabelsWithTheTokenOnTheGmailHost) {
  server->on("GET", "/gmail/v1/users/me/labels",
             Reply::json(R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system","messagesUnread":1,
                                        "messagesTotal":4},{"id":"Label_1","name":"Work","type":"user"}]})"));
  MailSession gmail("gmail");
  auto listed = gmail.list();
  ASSERT_EQ(listed.code, 0) << listed.text;
  auto boxes = json::parse(listed.text);
  // Both labels are returned, the system one and the user's own, in the order of the reply.
  // messagesUnread of the first becomes unreadCount 1.
  ASSERT_EQ(boxes.size(), 2u) << listed.text;
  EXPECT_EQ(boxes[0].at("providerMailboxId"), "INBOX");
  EXPECT_EQ(boxes[0].at("role"), "inbox");
  EXPECT_EQ(boxes[0].at("unreadCount"), 1);
  EXPECT_EQ(boxes[1].at("name"), "Work");
  expect_authorization(std::string("Bearer ") + kGmailToken);
  // One request is enough for the listing: the counts come from the same reply, and no label is
  // asked for by itself.
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].header("Content-Type"), "application/json");

  server->reset();
  // The body is not JSON although the reply is labelled so. The message must carry the text as it
  // came and not a parse failure.
  server->on("GET", "/gmail/v1/users/me/labels", Reply::json("upstream says no", 502));
  auto failed = gmail.list();
  EXPECT_EQ(failed.index, 2);
  EXPECT_EQ(failed.text, "HTTP 502: upstream says no");

  // An empty token counts as none: the answer is the sign-in text, and the unchanged request count
  // shows that no empty bearer header was sent.
  set_secret("gmail_access", "");
  const auto before = server->request_count();
  auto signed_out = gmail.list();
  EXPECT_EQ(signed_out.text, kSignInText);
  EXPECT_EQ(server->request_count(), before);
}

// The folder list is fetched before the mailbox, so INBOX is known when its message arrives. The
// message then passes through two requests, the list that gives the id and the one that gives the
// content.
TEST_F(WebAccounts, GmailMailboxRefreshBringsMessagesIntoTheStoreFile) {
  StoreHandle store(path);
  store.invoke("upsertAccount", account_json("gmail"));
  SyncSession session(path, kAccount, "gmail");
  ASSERT_TRUE(session.ok()) << session.construction.text;

  // Taken once and used twice, as the date of the message and as the expected sync token. Reading
  // the clock again for the comparison would give another number.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // "Hello from Gmail" in base64url.
  const json message = {
      {"id", "g1"},
      {"threadId", "t1"},
      {"labelIds", {"INBOX", "UNREAD"}},
      {"snippet", "Hello"},
      {"internalDate", std::to_string(now_ms)},
      {"payload",
       {{"mimeType", "text/plain"},
        {"headers", json::array({{{"name", "From"}, {"value", "Bea <bea@example.org>"}},
                                 {{"name", "Subject"}, {"value", "Greetings"}}})},
        {"body", {{"size", 16}, {"data", "SGVsbG8gZnJvbSBHbWFpbA"}}}}}};
  server->on("GET", "/gmail/v1/users/me/messages", Reply::json(R"({"messages":[{"id":"g1","threadId":"t1"}]})"));
  server->on("GET", "/gmail/v1/users/me/messages/g1", Reply::json(message.dump()));
  server->on("GET", "/gmail/v1/users/me/labels",
             Reply::json(R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"}]})"));
  auto folders = session.refresh_mailboxes();
  ASSERT_EQ(folders.code, 0) << folders.text;
  EXPECT_EQ(provider_ids(folders.text), std::vector<std::string>{"INBOX"});

  auto refreshed = session.refresh_mailbox(mailbox_id_json(kAccount, "INBOX"));
  ASSERT_EQ(refreshed.code, 0) << refreshed.text;
  auto summary = json::parse(refreshed.text);
  // With a single message, the next token is that message's internalDate in milliseconds, written
  // as a string.
  EXPECT_EQ(summary.at("next_sync_token"), std::to_string(now_ms));

  auto stored = json::parse(store.invoke("listMessages", R"({"mailboxId":)" + mailbox_id_json(kAccount, "INBOX") + "}"));
  ASSERT_EQ(stored.size(), 1u) << refreshed.text;
  EXPECT_EQ(stored[0].at("providerMessageId"), "g1");
  EXPECT_EQ(stored[0].at("subject"), "Greetings");
  auto full = json::parse(store.invoke("loadMessage", R"({"messageId":)" + message_id_json(kAccount, "g1") + "}"));
  // The plain text shows that the base64url data was decoded. The encoded form has no padding,
  // which the decoder has to accept; the 16 in size is the length of the decoded text.
  EXPECT_EQ(full.at("bodyPlain"), "Hello from Gmail");
  expect_authorization(std::string("Bearer ") + kGmailToken);
  // Request 0 is the label list and request 1 the message list, which must be limited to the label
  // being refreshed.
  EXPECT_EQ(server->requests()[1].params.find("labelIds")->second, "INBOX");
}

// The same situation as in the Graph test, but the message is gone for one kind of request alone:
// g2 answers normally until its full content is asked for.
TEST_F(WebAccounts, GmailMessageGoneBeforeItsBodyCameIsRemovedAndTheRunGoesOn) {
  StoreHandle store(path);
  store.invoke("upsertAccount", account_json("gmail"));
  SyncSession session(path, kAccount, "gmail");
  ASSERT_TRUE(session.ok()) << session.construction.text;
  server->on("GET", "/gmail/v1/users/me/labels",
             Reply::json(R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"}]})"));
  ASSERT_EQ(session.refresh_mailboxes().code, 0);

  // All three messages share this date, so the expected token is the same whichever of them is
  // looked at last.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Builds the reply for one id, and captures the date by reference. It is called from the route
  // handlers, so it has to live as long as requests can come in during this test.
  auto message = [&](const std::string& id) {
    return json{{"id", id},
                {"threadId", "t-" + id},
                {"labelIds", {"INBOX"}},
                {"internalDate", std::to_string(now_ms)},
                {"payload",
                 {{"mimeType", "text/plain"},
                  {"headers", json::array({{{"name", "From"}, {"value", "Bea <bea@example.org>"}},
                                           {{"name", "Subject"}, {"value", "Subject " + id}}})},
                  // "Hello" in base64url.
                  {"body", {{"size", 5}, {"data", "SGVsbG8"}}}}}};
  };
  server->on("GET", "/gmail/v1/users/me/messages",
             Reply::json(R"({"messages":[{"id":"g1","threadId":"t-g1"},{"id":"g2","threadId":"t-g2"},)"
                         R"({"id":"g3","threadId":"t-g3"}]})"));
  for (const std::string id : {"g1", "g2", "g3"}) {
    // id is captured by copy because the loop variable is gone by the time a request arrives. The
    // other names are captured by reference and outlive the calls made below.
    server->on("GET", "/gmail/v1/users/me/messages/" + id, [&, id](const RecordedRequest& r) {
      // g2 is listed, then deleted for good before its body is asked for.
      if (id == "g2" && r.query.find("format=full") != std::string::npos)
        return Reply::json(R"({"error":{"code":404,"message":"Requested entity was not found.","status":"NOT_FOUND"}})", 404);
      return Reply::json(message(id).dump());
    });
  }

  auto refreshed = session.refresh_mailbox(mailbox_id_json(kAccount, "INBOX"));
  ASSERT_EQ(refreshed.code, 0) << refreshed.text;
  auto summary = json::parse(refreshed.text);
  EXPECT_EQ(summary.at("next_sync_token"), std::to_string(now_ms));
  // An exact array: g2 must be reported once, and neither of the messages that were fetched may
  // appear in it.
  EXPECT_EQ(summary.at("removed_provider_message_ids"), json::array({"g2"}));
  auto stored = json::parse(store.invoke("listMessages", R"({"mailboxId":)" + mailbox_id_json(kAccount, "INBOX") + "}"));
  std::set<std::string> ids;
  for (const auto& m : stored) ids.insert(m.at("providerMessageId"));
  EXPECT_EQ(ids, (std::set<std::string>{"g1", "g3"}));
  for (const char* id : {"g1", "g3"}) {
    auto full = json::parse(store.invoke("loadMessage", R"({"messageId":)" + message_id_json(kAccount, id) + "}"));
    EXPECT_EQ(full.at("bodyPlain"), "Hello");
  }
}

// ---- Exchange (EWS) ----------------------------------------------------------------------

// The mail sync orchestrator through the library, configured for the one Exchange account.
class ExchangeOrchestrator {
 public:
  // Configures the orchestrator at once, so a test cannot run a work item before the account is
  // known. The snapshot is separate from the store: the test still has to put the account row into
  // the file itself.
  explicit ExchangeOrchestrator(const std::string& path) {
    auto st = fresh_status();
    h_ = CORE_FN(tovrin_core_fn_constructor_core_mail_sync_orchestrator_new)(arg(path), 9, &st);
    EXPECT_EQ(st.code, 0);
    // The mailbox list is empty on purpose, so folders have to come from the folder refresh or
    // from the id named in a work item.
    json snapshot{{"accounts", json::array({json{{"accountId", kAccount},
                                                 {"providerType", "exchangeEws"},
                                                 {"includedInUnified", true}}})},
                  {"mailboxes", json::array()},
                  {"powerProfile", "pluggedIn"},
                  {"platform", "macOs"},
                  {"streamingActiveAccountIds", json::array()},
                  {"directPushActiveAccountIds", json::array()}};
    // Configuring consumes a handle like any other method, hence the clone. Its status is turned
    // into an outcome, so a rejected snapshot fails here and not in a later work item.
    CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_configure_json)(ref(), arg(snapshot.dump()), &st);
    EXPECT_EQ(outcome_of(st).code, 0);
  }
  ~ExchangeOrchestrator() {
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_free_core_mail_sync_orchestrator)(h_, &st);
  }
  // A copy would free the same handle a second time.
  ExchangeOrchestrator(const ExchangeOrchestrator&) = delete;
  ExchangeOrchestrator& operator=(const ExchangeOrchestrator&) = delete;

  // Used in two ways: with "__folder_refresh__" and true to fetch the folder list, or with a real
  // folder id and false to fetch its messages.
  Outcome execute(const std::string& folder, bool refresh) const {
    // The mailbox id helper returns JSON text, so it is parsed first. Put in as it is, it would
    // become a quoted string where the work item needs an object.
    json item{{"accountId", kAccount},
              {"mailboxId", json::parse(mailbox_id_json(kAccount, folder))},
              {"refreshFolders", refresh},
              {"trigger", "userRefresh"}};
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_execute_work_item_json)(ref(), arg(item.dump()),
                                                                                             &st);
    return outcome_of(st, r);
  }

 private:
  TovrinHandle ref() const {
    auto st = fresh_status();
    return CORE_FN(tovrin_core_fn_clone_core_mail_sync_orchestrator)(h_, &st);
  }
  TovrinHandle h_ = nullptr;
};

// Filled by the handler on the server's side and read by the test, hence the mutex. Action and
// body are added together under one lock, so equal indexes belong to the same request. The object
// must outlive the requests, since the handler holds a reference to it.
struct EwsServer {
  std::mutex mu;
  std::vector<std::string> actions;
  std::vector<std::string> bodies;
};

// Exchange replies by SOAP action; every request is checked for the account's credentials.
void serve_ews(EwsServer& seen) {
  // The request is recorded before its credentials are checked, so a refused one appears in the
  // lists as well.
  server->on("POST", kEwsPath, [&seen](const RecordedRequest& r) {
    const std::string action = ews_action(r);
    {
      std::lock_guard lock(seen.mu);
      seen.actions.push_back(action);
      seen.bodies.push_back(r.body);
    }
    // The host callback turns this 401 into an error with the status number; the text "denied"
    // does not get past it.
    if (r.header("Authorization") != std::string(kEwsBasic)) return Reply::text("denied", 401);
    if (action == "FindFolder") {
      // Two folders are returned, one for mail and one of class IPF.Appointment. The calendar must
      // be left out, so tests expect F-IN alone.
      return ews_xml(R"(<m:FindFolderResponse><m:ResponseMessages><m:FindFolderResponseMessage ResponseClass="Success">)"
                     R"(<m:ResponseCode>NoError</m:ResponseCode><m:RootFolder><t:Folders>)"
                     R"(<t:Folder><t:FolderId Id="F-IN" ChangeKey="k1"/><t:FolderClass>IPF.Note</t:FolderClass>)"
                     R"(<t:DisplayName>Inbox</t:DisplayName><t:TotalCount>1</t:TotalCount><t:UnreadCount>1</t:UnreadCount></t:Folder>)"
                     R"(<t:Folder><t:FolderId Id="F-CAL"/><t:FolderClass>IPF.Appointment</t:FolderClass>)"
                     R"(<t:DisplayName>Calendar</t:DisplayName></t:Folder>)"
                     R"(</t:Folders></m:RootFolder></m:FindFolderResponseMessage></m:ResponseMessages></m:FindFolderResponse>)");
    }
    // The reply depends on the SyncState in the request. BAD gives an error, S1 gives the second
    // page with state S2, and anything else, including no state at all, gives the first page with
    // state S1.
    if (action == "SyncFolderItems") {
      if (r.body.find("<m:SyncState>BAD</m:SyncState>") != std::string::npos) {
        // The failure is sent with HTTP status 200 and shows just in the XML, so it has to be
        // found by reading the response code.
        return ews_xml(R"(<m:SyncFolderItemsResponse><m:ResponseMessages><m:SyncFolderItemsResponseMessage ResponseClass="Error">)"
                       R"(<m:MessageText>The synchronization state data is corrupt.</m:MessageText>)"
                       R"(<m:ResponseCode>ErrorInvalidSyncStateData</m:ResponseCode>)"
                       R"(</m:SyncFolderItemsResponseMessage></m:ResponseMessages></m:SyncFolderItemsResponse>)");
      }
      if (r.body.find("<m:SyncState>S1</m:SyncState>") != std::string::npos) {
        return ews_xml("<m:SyncState>S2</m:SyncState>"
                       "<m:IncludesLastItemInRange>true</m:IncludesLastItemInRange><m:Changes>"
                       "<t:ReadFlagChange><t:ItemId Id=\"A\" ChangeKey=\"a2\"/><t:IsRead>true</t:IsRead>"
                       "</t:ReadFlagChange><t:Delete><t:ItemId Id=\"B\"/></t:Delete></m:Changes>");
      }
      return ews_xml("<m:SyncState>S1</m:SyncState>"
                     "<m:IncludesLastItemInRange>true</m:IncludesLastItemInRange><m:Changes>"
                     "<t:Create><t:Message><t:ItemId Id=\"A\" ChangeKey=\"a1\"/><t:Subject>Status</t:Subject>"
                     "<t:From><t:Mailbox><t:Name>Cy</t:Name><t:EmailAddress>cy@example.org</t:EmailAddress>"
                     "</t:Mailbox></t:From><t:IsRead>false</t:IsRead></t:Message></t:Create>"
                     "<t:Create><t:Message><t:ItemId Id=\"B\" ChangeKey=\"b1\"/><t:Subject>Old</t:Subject>"
                     "</t:Message></t:Create></m:Changes>");
    }
    if (action == "FindItem") {
      // A is listed twice, which lets the paging test see that the returned ids are free of
      // duplicates.
      return ews_xml(R"(<m:RootFolder IncludesLastItemInRange="true"><t:Items>)"
                     R"(<t:Message><t:ItemId Id="A"/></t:Message><t:Message><t:ItemId Id="B"/></t:Message>)"
                     R"(<t:Message><t:ItemId Id="A"/></t:Message></t:Items></m:RootFolder>)");
    }
    if (action == "GetItem") {
      // The reply holds one item. A request that names B gets B, even if it names A as well, and
      // one without B gets A, so both bodies arrive when the items are asked for one at a time.
      const bool b = r.body.find("Id=\"B\"") != std::string::npos;
      return ews_xml(std::string("<m:Items><t:Message><t:ItemId Id=\"") + (b ? "B" : "A") +
                     "\" ChangeKey=\"x\"/><t:Subject>" + (b ? "Old" : "Status") +
                     "</t:Subject><t:Body BodyType=\"Text\">Full " + (b ? "B" : "A") +
                     "</t:Body></t:Message></m:Items>");
    }
    if (action == "SyncFolderHierarchy") {
      // The second reply updates a child whose parent P was named in the first one. It also holds
      // a Delete without a folder id, which must produce no change.
      if (r.body.find("<m:SyncState>H1</m:SyncState>") != std::string::npos) {
        return ews_xml("<m:SyncState>H2</m:SyncState>"
                       "<m:IncludesLastFolderInRange>true</m:IncludesLastFolderInRange><m:Changes>"
                       "<t:Update><t:Folder><t:FolderId Id=\"C\"/><t:ParentFolderId Id=\"P\"/>"
                       "<t:FolderClass>IPF.Note</t:FolderClass><t:DisplayName>Child</t:DisplayName></t:Folder></t:Update>"
                       "<t:Delete><t:FolderId Id=\"OLD\"/></t:Delete><t:Delete></t:Delete></m:Changes>");
      }
      // Sent for a start state other than H1. It says that more is to come, so the session has to
      // ask again with H1 before its answer is complete.
      return ews_xml("<m:SyncState>H1</m:SyncState>"
                     "<m:IncludesLastFolderInRange>false</m:IncludesLastFolderInRange><m:Changes>"
                     "<t:Create><t:Folder><t:FolderId Id=\"P\" ChangeKey=\"k\"/>"
                     "<t:FolderClass>IPF.Note</t:FolderClass><t:DisplayName>Projects</t:DisplayName>"
                     "<t:TotalCount>3</t:TotalCount><t:UnreadCount>1</t:UnreadCount></t:Folder></t:Create>"
                     "<t:Create><t:Folder><t:FolderId Id=\"CAL\"/><t:FolderClass>IPF.Appointment</t:FolderClass>"
                     "<t:DisplayName>Calendar</t:DisplayName></t:Folder></t:Create></m:Changes>");
    }
    return Reply::text("no scripted reply", 404);
  });
}

// The mail session itself sends nothing for Exchange. The request goes through host_ews_post to
// the fixture, which is why the server still sees it.
TEST_F(WebAccounts, ExchangeMailSessionListsFoldersThroughTheHostStack) {
  EwsServer seen;
  serve_ews(seen);
  MailSession ews("exchangeEws");
  auto listed = ews.list();
  ASSERT_EQ(listed.code, 0) << listed.text;
  // The id carries the prefix ewsfid: before the server's own folder id, and the calendar folder
  // is missing from the list.
  EXPECT_EQ(provider_ids(listed.text), std::vector<std::string>{"ewsfid:F-IN"});
  EXPECT_EQ(json::parse(listed.text)[0].at("role"), "inbox");
  expect_authorization(kEwsBasic);
  EXPECT_EQ(seen.actions, std::vector<std::string>{"FindFolder"});

  // A wrong password: the server's refusal reaches the caller without the credentials.
  set_secret("ews_password", "wrong");
  // The fixture compares the whole header, so the changed password leads to a 401. The altered
  // password is searched for separately because expect_no_secret knows just the usual ones.
  auto refused = ews.list();
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.index, 2);
  expect_no_secret(refused.text);
  EXPECT_EQ(refused.text.find("wrong"), std::string::npos) << refused.text;
}

// The handler keeps a list of requests, so most answers are checked from both ends: what the
// session returned and what it sent. The last two parts replace the handler, after which that list
// no longer grows.
TEST_F(WebAccounts, ExchangeSyncSessionPagesListsAndFollowsTheFolderTree) {
  EwsServer seen;
  serve_ews(seen);
  SyncSession session(path, kAccount, "exchangeEws");
  ASSERT_TRUE(session.ok()) << session.construction.text;
  const auto inbox = mailbox_id_json(kAccount, "ewsdf:inbox");

  // An empty state starts from the beginning: no SyncState element is sent.
  auto first = session.sync_ews_page(inbox, std::string(""));
  ASSERT_EQ(first.code, 0) << first.text;
  auto page = json::parse(first.text);
  EXPECT_EQ(page.at("provisionalNextToken"), "S1");
  EXPECT_EQ(page.at("isLast"), true);
  ASSERT_EQ(page.at("messages").size(), 2u);
  // Item ids and change keys get the prefixes ewsitem: and ewsck: in the messages.
  EXPECT_EQ(page.at("messages")[0].at("providerMessageId"), "ewsitem:A");
  EXPECT_EQ(page.at("messages")[0].at("syncVersion"), "ewsck:a1");
  // These two fields are left out when there is nothing to report, and are not sent as empty
  // arrays. The messages field is different: the next page has it although it is empty.
  EXPECT_FALSE(page.contains("removedItemIds"));
  EXPECT_FALSE(page.contains("readFlagChanges"));
  EXPECT_EQ(seen.bodies.back().find("SyncState"), std::string::npos);
  // The prefix ewsdf: selects a folder by its well-known name. The listing further down uses
  // ewsfid: and must send a FolderId element instead.
  EXPECT_NE(seen.bodies.back().find("<t:DistinguishedFolderId Id=\"inbox\"/>"), std::string::npos);

  auto second = session.sync_ews_page(inbox, std::string("S1"));
  ASSERT_EQ(second.code, 0) << second.text;
  page = json::parse(second.text);
  // The removed and changed ids are the server's own, without the ewsitem: prefix that the ids in
  // messages have. Code that matches the two has to add it.
  EXPECT_EQ(page.at("removedItemIds"), json::array({"B"}));
  EXPECT_EQ(page.at("readFlagChanges"), json::parse(R"([{"itemId":"A","isRead":true}])"));
  EXPECT_TRUE(page.at("messages").empty());

  // The server's error code reaches the caller so that it can start the folder over.
  auto corrupt = session.sync_ews_page(inbox, std::string("BAD"));
  EXPECT_EQ(corrupt.index, 3);
  EXPECT_NE(corrupt.text.find("ErrorInvalidSyncStateData"), std::string::npos) << corrupt.text;

  auto ids = session.list_ews_item_ids(mailbox_id_json(kAccount, "ewsfid:F-IN"));
  ASSERT_EQ(ids.code, 0) << ids.text;
  auto listed = json::parse(ids.text).get<std::vector<std::string>>();
  // Sorted because the order of the ids is not promised. The reply names A, B and A again, and two
  // ids remain.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"A", "B"}));
  EXPECT_NE(seen.bodies.back().find("<t:FolderId Id=\"F-IN\"/>"), std::string::npos);

  // Two replies: the first is not the last one, the second resolves the parent from the first.
  auto tree = session.sync_ews_hierarchy(std::string("H&0"));
  ASSERT_EQ(tree.code, 0) << tree.text;
  auto hierarchy = json::parse(tree.text);
  EXPECT_EQ(hierarchy.at("nextSyncToken"), "H2");
  const auto& changes = hierarchy.at("changes");
  // The two replies hold six entries. The calendar folder and the Delete without an id are dropped
  // from the five changes that could be read at a glance, which leaves P, C and OLD in the order
  // they came.
  ASSERT_EQ(changes.size(), 3u) << tree.text;
  EXPECT_EQ(changes[0].at("changeType"), "createOrUpdate");
  EXPECT_EQ(changes[0].at("folderId"), "ewsfid:P");
  EXPECT_EQ(changes[0].at("mailbox").at("name"), "Projects");
  EXPECT_EQ(changes[0].at("mailbox").at("totalCount"), 3);
  EXPECT_EQ(changes[1].at("folderId"), "ewsfid:C");
  EXPECT_EQ(changes[1].at("mailbox").at("parentProviderMailboxId"), "ewsfid:P");
  EXPECT_EQ(changes[2], json::parse(R"({"changeType":"delete","folderId":"ewsfid:OLD","mailbox":null})"));
  // The tree took two requests, so they are the last two recorded. The start state contains an
  // ampersand, which must be escaped in the XML of the first; the second continues with the state
  // H1 from the first reply.
  const auto n = seen.bodies.size();
  EXPECT_NE(seen.bodies[n - 2].find("<m:SyncState>H&amp;0</m:SyncState>"), std::string::npos) << seen.bodies[n - 2];
  // No folder is named in the request, so the changes are those of the whole tree.
  EXPECT_EQ(seen.bodies[n - 2].find("SyncFolderId"), std::string::npos);
  EXPECT_NE(seen.bodies[n - 1].find("<m:SyncState>H1</m:SyncState>"), std::string::npos);
  expect_authorization(kEwsBasic);
  // The full list also fixes the number of requests: one for each of the three pages, one for the
  // ids and two for the tree.
  EXPECT_EQ(seen.actions, (std::vector<std::string>{"SyncFolderItems", "SyncFolderItems", "SyncFolderItems",
                                                    "FindItem", "SyncFolderHierarchy", "SyncFolderHierarchy"}));

  // A tree that never says it is complete: 32 replies per call, the 32nd reply's state kept.
  std::atomic<int> replies{0};
  // Takes the place of the earlier handler for this path. Each reply counts up its state, R1, R2
  // and so on, and denies being the last one, so only a limit in the session can end the loop.
  server->on("POST", kEwsPath, [&replies](const RecordedRequest&) {
    const int n = ++replies;
    return ews_xml("<m:SyncState>R" + std::to_string(n) +
                   "</m:SyncState><m:IncludesLastFolderInRange>false</m:IncludesLastFolderInRange>");
  });
  auto capped = session.sync_ews_hierarchy(std::nullopt);
  ASSERT_EQ(capped.code, 0) << capped.text;
  // Compared as text, which fixes the order of the keys as well. Reaching the limit is no failure:
  // the caller gets the state R32 and can continue from there.
  EXPECT_EQ(capped.text, R"({"changes":[],"nextSyncToken":"R32"})");
  EXPECT_EQ(replies.load(), 32);

  // The host's stack fails: its words come back as the server's.
  server->on("POST", kEwsPath, Reply::text("gone", 404));
  auto lost = session.sync_ews_hierarchy(std::nullopt);
  EXPECT_EQ(lost.index, 3);
  EXPECT_EQ(lost.text, "EWS HTTP 404");
}

// Two runs on one folder. The first starts without a state and stores A and B with their bodies;
// the second must send the saved S1 and apply the read mark and the deletion that come back.
TEST_F(WebAccounts, ExchangeOrchestratorPagesAMailboxIntoTheStoreFile) {
  EwsServer seen;
  serve_ews(seen);
  StoreHandle store(path);
  store.invoke("upsertAccount", account_json("exchangeEws"));

  ExchangeOrchestrator orchestrator(path);
  auto execute = [&](const std::string& folder, bool refresh) { return orchestrator.execute(folder, refresh); };

  // The folder refresh comes first so that F-IN is stored before messages are filed under it.
  auto folders = execute("__folder_refresh__", true);
  ASSERT_EQ(folders.code, 0) << folders.text;
  auto first = execute("ewsfid:F-IN", false);
  ASSERT_EQ(first.code, 0) << first.text;
  // Reads the store anew on each call, and keys the rows by id so that their order does not
  // matter.
  auto listed = [&] {
    std::map<std::string, json> by_id;
    for (const auto& m : json::parse(store.invoke("listMessages", R"({"mailboxId":)" +
                                                                      mailbox_id_json(kAccount, "ewsfid:F-IN") + "}")))
      by_id[m.at("providerMessageId")] = m;
    return by_id;
  };
  auto stored = listed();
  ASSERT_EQ(stored.size(), 2u);
  auto a = json::parse(store.invoke("loadMessage", R"({"messageId":)" + message_id_json(kAccount, "ewsitem:A") + "}"));
  EXPECT_EQ(a.at("subject"), "Status");
  EXPECT_EQ(a.at("bodyPlain"), "Full A");

  // The saved state carries the next run on: B is gone, A has been read elsewhere.
  auto second = execute("ewsfid:F-IN", false);
  ASSERT_EQ(second.code, 0) << second.text;
  {
    std::lock_guard lock(seen.mu);
    // The state is looked for in all recorded bodies, because the run sends other kinds of
    // requests as well and the one wanted need not be the last.
    EXPECT_TRUE(std::any_of(seen.bodies.begin(), seen.bodies.end(), [](const std::string& body) {
      return body.find("<m:SyncState>S1</m:SyncState>") != std::string::npos;
    }));
  }
  stored = listed();
  ASSERT_EQ(stored.size(), 1u);
  // The reply deletes "B" by its bare id, while the store holds "ewsitem:B". That just A remains
  // shows that the two forms were matched.
  EXPECT_EQ(stored.begin()->first, "ewsitem:A");
  EXPECT_EQ(stored.begin()->second.at("flags"), json::array({"read"}));
  expect_authorization(kEwsBasic);
  EXPECT_EQ(seen.actions.front(), "FindFolder");
}

// An Exchange item deleted after the sync listed it: GetItem answers ErrorItemNotFound. Through
// the mail orchestrator's paging and through the sync session's refresh alike, the item is
// removed, the others come with their bodies and the sync state moves on.
TEST_F(WebAccounts, ExchangeItemGoneBeforeItsBodyCameIsRemovedAndTheRunGoesOn) {
  // The handler keeps no state: the same requests get the same replies in both halves of the test,
  // so a difference in outcome would come from the route taken through the library.
  server->on("POST", kEwsPath, [](const RecordedRequest& r) {
    const std::string action = ews_action(r);
    if (action == "FindFolder") {
      return ews_xml(R"(<m:FindFolderResponse><m:ResponseMessages><m:FindFolderResponseMessage ResponseClass="Success">)"
                     R"(<m:ResponseCode>NoError</m:ResponseCode><m:RootFolder><t:Folders>)"
                     R"(<t:Folder><t:FolderId Id="F-IN" ChangeKey="k1"/><t:FolderClass>IPF.Note</t:FolderClass>)"
                     R"(<t:DisplayName>Inbox</t:DisplayName></t:Folder>)"
                     R"(</t:Folders></m:RootFolder></m:FindFolderResponseMessage></m:ResponseMessages></m:FindFolderResponse>)");
    }
    if (action == "SyncFolderItems") {
      std::string changes;
      // G stands between two items that exist, so C can be stored only if the run goes on after
      // the failed fetch.
      for (const char* id : {"A", "G", "C"})
        changes += std::string("<t:Create><t:Message><t:ItemId Id=\"") + id + "\" ChangeKey=\"k\"/><t:Subject>S " + id +
                   "</t:Subject></t:Message></t:Create>";
      return ews_xml("<m:SyncState>S1</m:SyncState><m:IncludesLastItemInRange>true</m:IncludesLastItemInRange>"
                     "<m:Changes>" + changes + "</m:Changes>");
    }
    // The id listing still names G, so the item is missing in GetItem alone.
    if (action == "FindItem") {
      return ews_xml(R"(<m:RootFolder IncludesLastItemInRange="true"><t:Items>)"
                     R"(<t:Message><t:ItemId Id="A"/></t:Message><t:Message><t:ItemId Id="G"/></t:Message>)"
                     R"(<t:Message><t:ItemId Id="C"/></t:Message></t:Items></m:RootFolder>)");
    }
    if (action == "GetItem") {
      // Checked first, so a request that named G together with other items would get the error and
      // none of their bodies.
      if (r.body.find("Id=\"G\"") != std::string::npos) {
        return ews_xml(R"(<m:GetItemResponse><m:ResponseMessages><m:GetItemResponseMessage ResponseClass="Error">)"
                       R"(<m:MessageText>The specified object was not found in the store.</m:MessageText>)"
                       R"(<m:ResponseCode>ErrorItemNotFound</m:ResponseCode><m:Items/>)"
                       R"(</m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse>)");
      }
      const std::string id = r.body.find("Id=\"A\"") != std::string::npos ? "A" : "C";
      return ews_xml("<m:Items><t:Message><t:ItemId Id=\"" + id + "\" ChangeKey=\"x\"/><t:Subject>S " + id +
                     "</t:Subject><t:Body BodyType=\"Text\">Full " + id + "</t:Body></t:Message></m:Items>");
    }
    return Reply::text("no scripted reply", 404);
  });
  const std::string inbox = mailbox_id_json(kAccount, "ewsfid:F-IN");
  // Returns id and body together, so one comparison covers which messages are stored and what they
  // contain. A null body becomes an empty string, so a message without its body shows up as a
  // difference instead of throwing.
  auto stored_bodies = [&](StoreHandle& store) {
    std::map<std::string, std::string> out;
    for (const auto& m : json::parse(store.invoke("listMessages", R"({"mailboxId":)" + inbox + "}"))) {
      const std::string id = m.at("providerMessageId");
      auto full = json::parse(store.invoke("loadMessage", R"({"messageId":)" + message_id_json(kAccount, id) + "}"));
      out[id] = full.at("bodyPlain").is_string() ? full.at("bodyPlain").get<std::string>() : "";
    }
    return out;
  };
  const std::map<std::string, std::string> expected{{"ewsitem:A", "Full A"}, {"ewsitem:C", "Full C"}};

  {
    StoreHandle store(path);
    store.invoke("upsertAccount", account_json("exchangeEws"));
    ExchangeOrchestrator orchestrator(path);
    ASSERT_EQ(orchestrator.execute("__folder_refresh__", true).code, 0);
    auto run = orchestrator.execute("ewsfid:F-IN", false);
    ASSERT_EQ(run.code, 0) << run.text;
    EXPECT_EQ(stored_bodies(store), expected) << "orchestrator";
    // The state has moved to S1 although G could not be fetched, so the next run does not begin
    // from the start.
    EXPECT_EQ(json::parse(store.invoke("loadSyncToken", R"({"mailboxId":)" + inbox + "}")), "S1");
  }
  {
    // A second folder and a new store file: with the first file, the saved state and the messages
    // already stored would hide a failure of this route.
    TestFolder other;
    const std::string other_path = other.file("mail.sqlite");
    StoreHandle store(other_path);
    store.invoke("upsertAccount", account_json("exchangeEws"));
    SyncSession session(other_path, kAccount, "exchangeEws");
    ASSERT_TRUE(session.ok()) << session.construction.text;
    ASSERT_EQ(session.refresh_mailboxes().code, 0);
    auto refreshed = session.refresh_mailbox(inbox);
    ASSERT_EQ(refreshed.code, 0) << refreshed.text;
    // The session names the removed item with the prefix, in the form used for message ids in the
    // store.
    EXPECT_EQ(json::parse(refreshed.text).at("removed_provider_message_ids"), json::array({"ewsitem:G"}));
    EXPECT_EQ(stored_bodies(store), expected) << "sync session";
    EXPECT_EQ(json::parse(store.invoke("loadSyncToken", R"({"mailboxId":)" + inbox + "}")), "S1");
  }
}

// An Exchange answer without one usable folder, twice in a row, removes no stored folder, message
// or sync state, through the orchestrator and the sync session alike; a tree listed in pages is
// read to its end, its last page's folder stored too.
TEST_F(WebAccounts, ExchangeEmptyOrPagedFolderListRemovesNoFolder) {
  // The steps are run twice, with the folder list fetched by the orchestrator and then by the
  // session. Each pass has its own store file.
  for (const bool through_session : {false, true}) {
    TestFolder dir_here;
    const std::string file = dir_here.file("mail.sqlite");
    std::atomic<int> answer{0};  // 0: two folders; 1: none usable; 2: three, in two pages
    std::mutex mu;
    std::vector<std::string> offsets;
    // Captures this pass's variables by reference. The next pass registers its own handler for the
    // same path before it sends a request.
    server->on("POST", kEwsPath, [&](const RecordedRequest& r) {
      const std::string action = ews_action(r);
      const auto folder = [](const std::string& id, const std::string& name) {
        return "<t:Folder><t:FolderId Id=\"" + id + "\" ChangeKey=\"k\"/><t:FolderClass>IPF.Note</t:FolderClass>"
               "<t:DisplayName>" + name + "</t:DisplayName></t:Folder>";
      };
      if (action == "FindFolder") {
        // Cuts out the value between the quotes. The searched text is 8 characters long, so the
        // value starts at at + 8 and its length is the position of the closing quote less that
        // start. For Offset="2" the result is "2"; without the attribute it is empty.
        const auto at = r.body.find("Offset=\"");
        const std::string offset =
            at == std::string::npos ? "" : r.body.substr(at + 8, r.body.find('"', at + 8) - at - 8);
        {
          std::lock_guard lock(mu);
          offsets.push_back(offset);
        }
        std::string root = "<m:RootFolder IncludesLastItemInRange=\"true\">";
        std::string folders;
        if (answer == 0) {
          folders = folder("F-IN", "Inbox") + folder("F-P", "Projects");
        } else if (answer == 1) {
          // A successful answer that is not empty as XML but names a calendar folder alone, so
          // nothing usable is left once the folder classes have been looked at.
          folders = "<t:Folder><t:FolderId Id=\"F-CAL\"/><t:FolderClass>IPF.Appointment</t:FolderClass>"
                    "<t:DisplayName>Calendar</t:DisplayName></t:Folder>";
        } else if (offset == "0") {
          // Two of three folders are given, with 2 as the offset to go on from. The next request
          // must carry that offset, and any offset other than 0 gets the last page.
          root = "<m:RootFolder IndexedPagingOffset=\"2\" TotalItemsInView=\"3\" IncludesLastItemInRange=\"false\">";
          folders = folder("F-IN", "Inbox") + folder("F-P", "Projects");
        } else {
          folders = folder("F-NEW", "Later");
        }
        return ews_xml("<m:FindFolderResponse><m:ResponseMessages><m:FindFolderResponseMessage ResponseClass=\"Success\">"
                       "<m:ResponseCode>NoError</m:ResponseCode>" + root + "<t:Folders>" + folders +
                       "</t:Folders></m:RootFolder></m:FindFolderResponseMessage></m:ResponseMessages>"
                       "</m:FindFolderResponse>");
      }
      if (action == "SyncFolderItems")
        return ews_xml("<m:SyncState>S1</m:SyncState><m:IncludesLastItemInRange>true</m:IncludesLastItemInRange>"
                       "<m:Changes><t:Create><t:Message><t:ItemId Id=\"A\" ChangeKey=\"a\"/><t:Subject>Kept</t:Subject>"
                       "</t:Message></t:Create></m:Changes>");
      if (action == "FindItem")
        return ews_xml(R"(<m:RootFolder IncludesLastItemInRange="true"><t:Items>)"
                       R"(<t:Message><t:ItemId Id="A"/></t:Message></t:Items></m:RootFolder>)");
      if (action == "GetItem")
        return ews_xml("<m:Items><t:Message><t:ItemId Id=\"A\" ChangeKey=\"x\"/><t:Subject>Kept</t:Subject>"
                       "<t:Body BodyType=\"Text\">Full A</t:Body></t:Message></m:Items>");
      return Reply::text("no scripted reply", 404);
    });
    StoreHandle store(file);
    store.invoke("upsertAccount", account_json("exchangeEws"));
    ExchangeOrchestrator orchestrator(file);
    // Both are built in either pass because the messages are fetched by the orchestrator even when
    // the session refreshes the folders.
    SyncSession session(file, kAccount, "exchangeEws");
    ASSERT_TRUE(session.ok()) << session.construction.text;
    // The conditional runs just one of the two calls, so a refresh is a single folder listing by
    // the route under test.
    const auto refresh = [&] {
      const auto done = through_session ? session.refresh_mailboxes() : orchestrator.execute("__folder_refresh__", true);
      EXPECT_EQ(done.code, 0) << done.text;
    };
    // Asks the store and not the refresh answer, since the question is what has been kept.
    const auto stored_folders = [&] {
      const auto ids = provider_ids(store.invoke("listMailboxes", json{{"accountId", kAccount}}.dump()));
      return std::set<std::string>(ids.begin(), ids.end());
    };
    const std::string inbox = mailbox_id_json(kAccount, "ewsfid:F-IN");
    const auto messages = [&] {
      return json::parse(store.invoke("listMessages", R"({"mailboxId":)" + inbox + "}")).size();
    };
    // Sets up what could be lost: two folders, one message and a saved state. The checks below
    // compare with exactly these.
    refresh();
    ASSERT_EQ(orchestrator.execute("ewsfid:F-IN", false).code, 0);
    ASSERT_EQ(messages(), 1u) << through_session;
    const std::set<std::string> both{"ewsfid:F-IN", "ewsfid:F-P"};
    EXPECT_EQ(stored_folders(), both) << through_session;

    // The refresh is repeated because a rule that gave up the folders at the second such answer
    // would pass with a single one.
    answer = 1;
    refresh();
    refresh();
    EXPECT_EQ(stored_folders(), both) << through_session;
    EXPECT_EQ(messages(), 1u) << through_session;
    // The state is checked by itself: a folder removed and added again would have the same id, but
    // could have lost its place in the sync.
    EXPECT_EQ(json::parse(store.invoke("loadSyncToken", R"({"mailboxId":)" + inbox + "}")), "S1") << through_session;

    answer = 2;
    {
      // Offsets of the three earlier refreshes are dropped, so the last comparison covers the
      // paged listing alone.
      std::lock_guard lock(mu);
      offsets.clear();
    }
    refresh();
    EXPECT_EQ(stored_folders(), (std::set<std::string>{"ewsfid:F-IN", "ewsfid:F-P", "ewsfid:F-NEW"})) << through_session;
    EXPECT_EQ(messages(), 1u) << through_session;
    std::lock_guard lock(mu);
    // Exactly two requests, at 0 and 2: the listing is followed to its last page and then stops.
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "2"})) << through_session;
  }
}

// ---- Changes while the server is away ----------------------------------------------------

// A read mark queued for a Microsoft 365, Google or Exchange account while its server cannot be
// reached (a closed port on the loopback) waits: the tries use up none of the change's own and
// read as a time-out. Once the server can be reached the mark arrives, once.
TEST_F(WebAccounts, AReadMarkWaitsForAServerThatCannotBeReachedAndArrivesOnce) {
  // Used both as the core's base address and in the Exchange config, so all three services fail in
  // the same way, by a connection that cannot be made.
  const std::string away = "https://127.0.0.1:1";
  struct Case {
    std::string type;
    std::string message;
    std::string method;
    std::string path;
  };
  // The request that carries the read mark for each service. The Exchange entry shares its method
  // and path with other Exchange requests, so the count at the end also looks at the action.
  const std::vector<Case> cases = {
      {"microsoftGraph", "M1", "PATCH", "/v1.0/me/messages/M1"},
      {"gmail", "g1", "POST", "/gmail/v1/users/me/messages/g1/modify"},
      {"exchangeEws", "ewsitem:E1", "POST", kEwsPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    server->reset();
    // A store file for each service, so the operation id can be the same in all cases without a
    // clash.
    const std::string file = dir.file(c.type + ".sqlite");
    StoreHandle store(file);
    store.invoke("upsertAccount", account_json(c.type));
    // Made just now: a change that has waited long waits longer between tries of a server away.
    const std::string now = stamp_from_now(0);
    store.invoke("enqueueMailOp",
                 json{{"id", "30000000-0000-4000-8000-000000000001"},
                      {"accountId", kAccount},
                      {"type", "updateFlags"},
                      {"payloadJSON", json{{"messageId", {{"accountId", kAccount}, {"providerMessageId", c.message}}},
                                           {"flags", {"read"}}}
                                          .dump()},
                      {"attempts", 0},
                      {"nextRunAt", now},
                      {"lastError", nullptr},
                      {"createdAt", now},
                      {"dedupKey", nullptr}}
                     .dump());
    // Read from the store at each call. An operation that has been carried out is no longer in
    // this list, which is how the loop below knows that it is finished.
    const auto pending = [&] {
      return json::parse(store.invoke("fetchAllPendingMailOps", std::string(R"({"accountId":")") + kAccount + "\"}"));
    };

    // Graph and Gmail follow this setting, while Exchange takes its address from the host's
    // config. Both are changed whatever the case, so the steps need no branch for the service.
    point_core_at(away, *trust);
    {
      auto& host = SessionHost::get();
      std::lock_guard lock(host.mu);
      host.configs["ews"] = json{{"ewsUrl", away + kEwsPath}, {"username", kEwsUser}}.dump();
    }
    {
      // The session ends with this block. The one that delivers the mark later is new, so the
      // waiting operation can have come to it just through the store.
      SyncSession session(file, kAccount, c.type);
      ASSERT_TRUE(session.ok()) << session.construction.text;
      auto offline = session.drain();
      // A server that is away is no failure of drain. The trouble is recorded on the operation
      // instead.
      EXPECT_EQ(offline.code, 0) << offline.text;
    }
    auto ops = pending();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]["attempts"], 0) << "a try that reached no server is none of the change's own";
    // The wording is the same for all three services, although the host callback reports an
    // Exchange connection failure with a text of its own.
    EXPECT_EQ(ops[0]["lastError"], "The request timed out.");

    point_core_at(server->base_url(), *trust);
    {
      auto& host = SessionHost::get();
      std::lock_guard lock(host.mu);
      host.configs["ews"] = json{{"ewsUrl", server->base_url() + kEwsPath}, {"username", kEwsUser}}.dump();
    }
    // Routes for all three services are set in each case, but the session uses those of its own
    // type.
    server->on("PATCH", "/v1.0/me/messages/M1", Reply::json(R"({"id":"M1","isRead":true})"));
    server->on("POST", "/gmail/v1/users/me/messages/g1/modify", Reply::json(R"({"id":"g1","labelIds":["INBOX"]})"));
    server->on("POST", kEwsPath, [](const RecordedRequest& r) {
      const std::string action = ews_action(r);
      // GetItem supplies the change key of the item. Other actions get a bare success, which is
      // enough for the update itself.
      const std::string items = action == "GetItem"
                                    ? R"(<m:Items><t:Message><t:ItemId Id="E1" ChangeKey="CK1"/></t:Message></m:Items>)"
                                    : "";
      return ews_xml("<m:" + action + "Response><m:ResponseMessages><m:" + action +
                     R"(ResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode>)" +
                     items + "</m:" + action + "ResponseMessage></m:ResponseMessages></m:" + action +
                     "Response>");
    });
    SyncSession session(file, kAccount, c.type);
    ASSERT_TRUE(session.ok()) << session.construction.text;
    // Its next try comes due after the shortest wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A drain before the operation is due succeeds and sends nothing, so the loop simply tries
    // again every 250 milliseconds. The 60 seconds bound the test: when they run out the operation
    // is still listed and the check after the loop fails.
    while (!pending().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      auto r = session.drain();
      ASSERT_EQ(r.code, 0) << r.text;
    }
    ASSERT_EQ(pending(), json::array()) << "the mark reached the server";
    std::size_t marks = 0;
    // Counts the requests that carry the mark. For Exchange a GetItem has the same method and
    // path, so without the test for UpdateItem it would be counted as a second mark.
    for (const auto& r : server->requests())
      if (r.method == c.method && r.path == c.path && (c.type != "exchangeEws" || ews_action(r) == "UpdateItem"))
        ++marks;
    // The loop may have drained many times, so a count of one shows that repeated drains do not
    // send the change again.
    EXPECT_EQ(marks, 1u);
  }
}

}  // namespace
