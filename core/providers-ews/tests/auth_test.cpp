#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "ews_fixture.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/auth.hpp"

using namespace ews_test;
using namespace std::chrono_literals;
using tovrin_providers_ews::ews::EwsTransport;
using tovrin_providers_ews::ews::auth::resolve_ews_auth;
using tovrin_test::RecordedRequest;
using tovrin_test::Reply;
namespace soap = tovrin_providers_common::soap;

namespace {

std::string describe(const soap::EwsAuthentication& auth) {
  if (const auto* bearer = std::get_if<soap::EwsBearer>(&auth)) return "Bearer " + bearer->token;
  const auto& basic = std::get<soap::EwsBasic>(auth);
  return "Basic " + basic.username + " " + basic.password;
}

class Transport : public ::testing::Test {
protected:
  void SetUp() override { server().reset(); }
};

}  // namespace

TEST(EwsAuth, ResolvesBearerOrBasic) {
  const std::string url = "https://mail.example.com/EWS/Exchange.asmx";
  struct Case {
    const char* name;
    std::map<std::string, std::string> config;
    std::map<std::string, std::string> secrets;
    std::string expected;  // empty: AuthFailed
  };
  const std::string flat = "{\"ewsUrl\":\"" + url + "\",\"username\":\"flat-user\"}";
  const std::string persisted_blank =
      "{\"emailAddress\":\"a@example.com\",\"basicUsername\":\"  \",\"endpoints\":{\"ewsUrl\":\"" + url + "\"}}";
  const std::string persisted_none =
      "{\"emailAddress\":\" \",\"endpoints\":{\"ewsUrl\":\"" + url + "\"}}";
  const std::string oauth = "{\"ewsUrl\":\"" + url + "\",\"oauthClientId\":\"client-1\"}";
  const std::string oauth_blank = "{\"ewsUrl\":\"" + url + "\",\"username\":\"u\",\"oauthClientId\":\" \"}";
  for (const Case& c : std::vector<Case>{
           {"oauth token", {{"ews", oauth}}, {{"ews_access", "tok"}, {"ews_password", "pw"}}, "Bearer tok"},
           {"oauth without token never uses the password", {{"ews", oauth}}, {{"ews_password", "pw"}}, ""},
           {"blank client id is basic", {{"ews", oauth_blank}}, {{"ews_access", "tok"}, {"ews_password", "pw"}},
            "Basic u pw"},
           {"ews password first", {{"ews", flat}}, {{"ews_password", "a"}, {"ews_basic_password", "b"}},
            "Basic flat-user a"},
           {"basic password next", {{"ews", flat}}, {{"ews_basic_password", "b"}, {"imap_password", "i"}},
            "Basic flat-user b"},
           {"an IMAP password is never an EWS password", {{"ews", flat}}, {{"imap_password", "i"}, {"imap", "j"}}, ""},
           {"persisted blank basicUsername", {{"ews", persisted_blank}}, {{"ews_password", "p"}},
            "Basic a@example.com p"},
           {"persisted without names uses email", {{"ews", persisted_none}, {"email", "me@example.com"}},
            {{"ews_password", "p"}}, "Basic me@example.com p"},
           {"empty email is a user name", {{"ews", "{\"ewsUrl\":\"" + url + "\"}"}, {"email", ""}},
            {{"ews_password", "p"}}, "Basic  p"},
           {"no user name anywhere", {{"ews", "{\"ewsUrl\":\"" + url + "\"}"}}, {{"ews_password", "p"}}, ""},
           {"no ews value uses email", {{"email", "e@x.org"}}, {{"ews_password", "p"}}, "Basic e@x.org p"},
       }) {
    Account account;
    account.config = c.config;
    account.secrets = c.secrets;
    if (c.expected.empty()) {
      EXPECT_TRUE(fails_with([&] { resolve_ews_auth(account.context()); }, Kind::AuthFailed)) << c.name;
    } else {
      EXPECT_EQ(describe(resolve_ews_auth(account.context())), c.expected) << c.name;
    }
  }
}

TEST(EwsAuth, ConstructionReadsTheEndpoint) {
  struct Case {
    std::optional<std::string> ews;
    std::string endpoint;  // empty: failure
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"{\"ewsUrl\":\"https://Mail.Example.com/owa/?x=1\",\"username\":\"u\"}",
            "https://mail.example.com/EWS/Exchange.asmx", ""},
           {"{\"emailAddress\":\"a@b.c\",\"endpoints\":{\"protocols\":{\"EXCH\":\"https://ex.example.com/EWS/Exchange.asmx\"}}}",
            "https://ex.example.com/EWS/Exchange.asmx", ""},
           {"{}", "", "missing ewsUrl"},
           {"{\"ewsUrl\":null}", "", "missing ewsUrl"},
           {std::nullopt, "", "missing config key ews"},
           {"", "", "missing config key ews"},
           {"{\"ewsUrl\":\"ftp://mail.example.com/EWS/Exchange.asmx\"}", "", "invalid EWS URL scheme"},
       }) {
    Account account;
    if (c.ews) account.config["ews"] = *c.ews;
    if (c.endpoint.empty()) {
      EXPECT_TRUE(fails_with([&] { EwsTransport t(account.context()); }, Kind::ParseFailed, c.message))
          << c.ews.value_or("(none)");
    } else {
      EXPECT_EQ(EwsTransport(account.context()).endpoint(), c.endpoint) << *c.ews;
    }
  }
  Account not_json;
  not_json.config["ews"] = "not json";
  try {
    EwsTransport t(not_json.context());
    ADD_FAILURE() << "no error";
  } catch (const tovrin_domain::ProviderError& e) {
    EXPECT_EQ(e.kind(), Kind::ParseFailed);
    EXPECT_NE(e.message().find("line 1 column"), std::string::npos) << e.message();
  }
}

TEST_F(Transport, PostsTheEnvelopeAndResolvesCredentialsPerRequest) {
  auto secrets = std::make_shared<std::map<std::string, std::string>>();
  (*secrets)["ews_password"] = "pa:ss";
  Account account = Account::on_fixture();
  auto ctx = account.context();
  ctx.secret_loader = [secrets](const std::string& key) -> std::optional<std::string> {
    auto it = secrets->find(key);
    if (it == secrets->end()) return std::nullopt;
    return it->second;
  };
  EwsTransport transport(ctx);
  std::string ok = envelope("<m:FindItemResponse><m:ResponseMessages><m:FindItemResponseMessage ResponseClass=\"Success\">"
                            "<m:ResponseCode>NoError</m:ResponseCode></m:FindItemResponseMessage></m:ResponseMessages>"
                            "</m:FindItemResponse>");
  server().on("POST", "/EWS/Exchange.asmx", Reply::text(ok, 200, "text/xml; charset=utf-8"));
  EXPECT_EQ(transport.soap_send("FindItem", "<m:FindItem/>"), ok);
  (*secrets)["ews_password"] = "changed";
  transport.soap_send("FindItem", "<m:FindItem/>");
  auto requests = server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("SOAPAction"), "http://schemas.microsoft.com/exchange/services/2006/messages/FindItem");
  EXPECT_EQ(requests[0].header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(requests[0].header("Authorization"), "Basic YWxpY2VAZXhhbXBsZS5jb206cGE6c3M=");  // alice@example.com:pa:ss
  EXPECT_EQ(requests[1].header("Authorization"), "Basic YWxpY2VAZXhhbXBsZS5jb206Y2hhbmdlZA==");
  EXPECT_EQ(requests[0].body, soap::wrap_envelope("<m:FindItem/>"));
  parse_request(requests[0].body);

  secrets->clear();
  EXPECT_TRUE(fails_with([&] { transport.soap_send("FindItem", "<m:FindItem/>"); }, Kind::AuthFailed));
  EXPECT_EQ(server().request_count(), 2u);
}

TEST_F(Transport, CredentialsNeverTravelOverPlainHttp) {
  tovrin_test::HttpFixtureServer plain({false, tovrin_test::HttpFixtureServer::Certificate::valid});
  Account account = Account::on_fixture();
  account.config["ews"] = "{\"ewsUrl\":\"" + plain.base_url() + "/EWS/Exchange.asmx\",\"username\":\"u\"}";
  EwsTransport transport(account.context());
  EXPECT_TRUE(fails_with([&] { transport.soap_send("GetItem", "<m:GetItem/>"); }, Kind::ServerRejected,
                         "EWS request failed: plain http is refused: credentials are only sent over https"));
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(Transport, ReplyChecks) {
  EwsTransport transport(Account::on_fixture().context());
  const std::string error_item = "<m:GetItemResponse><m:ResponseMessages><m:GetItemResponseMessage ResponseClass=\"Error\">";
  struct Case {
    const char* name;
    Reply reply;
    Kind kind;
    std::string message;
  };
  const std::string long_body = "\xC3\xA9" + std::string(599, 'x');
  for (const Case& c : std::vector<Case>{
           {"fault without faultstring",
            Reply::text(envelope("<s:Fault><faultcode>a:x</faultcode></s:Fault>"), 200, "text/xml"),
            Kind::ServerRejected, "EWS SOAP fault"},
           {"error class, empty message text",
            Reply::text(envelope(error_item + "<m:MessageText></m:MessageText><m:ResponseCode>ErrorItemNotFound"
                                              "</m:ResponseCode></m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse>"),
                        200, "text/xml"),
            Kind::ServerRejected, "ErrorItemNotFound"},
           {"error class, no code",
            Reply::text(envelope(error_item + "</m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse>"), 200),
            Kind::ServerRejected, "Error"},
           {"error class, message only",
            Reply::text(envelope(error_item + "<m:MessageText>Denied &amp; logged</m:MessageText>"
                                              "</m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse>"),
                        200),
            Kind::ServerRejected, "Error: Denied & logged"},
           {"500 with a fault",
            Reply::text(envelope("<s:Fault><faultcode>a:ErrorSchemaValidation</faultcode><faultstring xml:lang=\"en-US\">"
                                 "The request failed schema validation</faultstring></s:Fault>"),
                        500, "text/xml"),
            Kind::ServerRejected, "The request failed schema validation"},
           {"long error page", Reply::text(long_body, 503), Kind::ServerRejected,
            "EWS HTTP 503: " + long_body.substr(0, 513)},
           {"proxy login page with 200",
            Reply::text("<html><head><title>Sign in</title></head><body><form/></body></html>", 200, "text/html"),
            Kind::ParseFailed, "EWS reply is not a SOAP envelope"},
           {"plain text with 200", Reply::text("OK", 200), Kind::ParseFailed, "EWS reply is not a SOAP envelope"},
       }) {
    server().reset();
    server().enqueue(c.reply);
    EXPECT_TRUE(fails_with([&] { transport.soap_send("GetItem", "<m:GetItem/>"); }, c.kind, c.message)) << c.name;
  }
  // A warning is a success; and so is mail whose text only looks like a failure.
  for (const std::string& body : {
           std::string("<m:GetItemResponse><m:ResponseMessages><m:GetItemResponseMessage ResponseClass=\"Warning\">"
                       "<m:ResponseCode>ErrorBatchProcessingStopped</m:ResponseCode></m:GetItemResponseMessage>"
                       "</m:ResponseMessages></m:GetItemResponse>"),
           std::string("<m:GetItemResponse><m:ResponseMessages><m:GetItemResponseMessage ResponseClass=\"Success\">"
                       "<m:Items><t:Message><t:Subject>re: :fault&gt; ResponseClass=\"Error\"</t:Subject>"
                       "<t:Body BodyType=\"Text\">&lt;soap:Fault&gt;&lt;faultstring&gt;x&lt;/faultstring&gt;"
                       "&lt;/soap:Fault&gt; ResponseClass=\"Error\"</t:Body></t:Message></m:Items>"
                       "</m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse>"),
       }) {
    server().reset();
    server().enqueue(Reply::text(envelope(body), 200, "text/xml"));
    EXPECT_EQ(transport.soap_send("GetItem", "<m:GetItem/>"), envelope(body));
  }
}

// Only the server's no to the user name and password refuses it (and stops the account until
// the person types it again); a busy or unavailable server, or an expired token, does not.
TEST_F(Transport, OnlyANoToThePasswordIsARefusal) {
  const std::string busy = envelope(
      "<m:GetItemResponse><m:ResponseMessages><m:GetItemResponseMessage ResponseClass=\"Error\">"
      "<m:MessageText>The server cannot service this request right now. Try again later.</m:MessageText>"
      "<m:ResponseCode>ErrorServerBusy</m:ResponseCode></m:GetItemResponseMessage></m:ResponseMessages>"
      "</m:GetItemResponse>");
  Account bearer = Account::on_fixture();
  bearer.config["ews"] = "{\"ewsUrl\":\"" + endpoint_url() + "\",\"oauthClientId\":\"c\"}";
  bearer.secrets["ews_access"] = "token-1";
  struct Case {
    const char* name;
    Account account;
    Reply reply;
    Kind kind;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"401 to a password", Account::on_fixture(), Reply::text("", 401), Kind::AuthFailed, ""},
           {"503", Account::on_fixture(), Reply::text("busy", 503), Kind::ServerRejected, "EWS HTTP 503: busy"},
           {"429", Account::on_fixture(), Reply::text("slow down", 429), Kind::ServerRejected, "EWS HTTP 429: slow down"},
           {"ErrorServerBusy", Account::on_fixture(), Reply::text(busy, 200, "text/xml"), Kind::ServerRejected,
            "ErrorServerBusy: The server cannot service this request right now. Try again later."},
           {"401 to a token", bearer, Reply::text("expired", 401), Kind::ServerRejected, "EWS HTTP 401: expired"},
       }) {
    server().reset();
    server().enqueue(c.reply);
    EwsTransport transport(c.account.context());
    EXPECT_TRUE(fails_with([&] { transport.soap_send("GetItem", "<m:GetItem/>"); }, c.kind, c.message)) << c.name;
  }
  try {
    server().reset();
    server().enqueue(Reply::text("", 401));
    EwsTransport(Account::on_fixture().context()).soap_send("GetItem", "<m:GetItem/>");
    ADD_FAILURE() << "no error";
  } catch (const tovrin_domain::ProviderError& e) {
    EXPECT_EQ(e.user_facing_description(), tovrin_domain::kLoginRefusedText);
  }

  // Through the host's poster, whose failed answers carry their status in front.
  auto context = Account::on_fixture().context();
  std::string answer;
  context.ews_poster = [&](const std::string&, const std::string&, const std::string&,
                           const std::string&) -> std::string {
    throw tovrin_domain::ProviderError::server_rejected(answer);
  };
  EwsTransport hosted(context);
  answer = "EWS HTTP 401: denied";
  EXPECT_TRUE(fails_with([&] { hosted.soap_send("GetItem", "<m:GetItem/>"); }, Kind::AuthFailed, ""));
  answer = "EWS HTTP 503: busy";
  EXPECT_TRUE(fails_with([&] { hosted.soap_send("GetItem", "<m:GetItem/>"); }, Kind::ServerRejected, answer));
}

TEST_F(Transport, HostPosterCarriesTheRequest) {
  Account account = Account::on_fixture();
  account.config["ews"] = "{\"ewsUrl\":\"https://mail.example.com/EWS/Exchange.asmx\",\"oauthClientId\":\"c\"}";
  account.secrets["ews_access"] = "token-1";
  auto ctx = account.context();
  std::vector<std::string> seen;
  ctx.ews_poster = [&](const std::string& endpoint, const std::string& operation, const std::string& envelope_text,
                       const std::string& authorization) -> std::string {
    seen = {endpoint, operation, envelope_text, authorization};
    if (operation == "Fail") throw tovrin_domain::ProviderError::server_rejected("host said no");
    return envelope("<m:R ResponseClass=\"Success\"/>");
  };
  EwsTransport transport(ctx);
  EXPECT_EQ(transport.soap_send("SyncFolderItems", "<m:SyncFolderItems/>"), envelope("<m:R ResponseClass=\"Success\"/>"));
  EXPECT_EQ(seen, (std::vector<std::string>{"https://mail.example.com/EWS/Exchange.asmx", "SyncFolderItems",
                                            soap::wrap_envelope("<m:SyncFolderItems/>"), "Bearer token-1"}));
  EXPECT_TRUE(fails_with([&] { transport.soap_send("Fail", "<x/>"); }, Kind::ServerRejected, "host said no"));
  EXPECT_EQ(server().request_count(), 0u);
}

TEST_F(Transport, AtMostTwoRequestsInFlightPerHost) {
  std::atomic<int> in_flight{0};
  std::atomic<int> peak{0};
  std::atomic<bool> release{false};
  std::atomic<bool> other_host_done{false};
  server().on("POST", "/EWS/Exchange.asmx", [&](const RecordedRequest& req) {
    if (req.body.find("OtherHost") != std::string::npos) return Reply::text(envelope("<ok/>"), 200);
    int now = ++in_flight;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {}
    // Held until the test lets go; the bound only keeps a broken test from hanging. It must outlast
    // the other host's request on a loaded machine, or a held slot frees early and a third request
    // gets through.
    auto until = std::chrono::steady_clock::now() + 90s;
    while (!release.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    --in_flight;
    return Reply::text(envelope("<ok/>"), 200);
  });
  EwsTransport transport(Account::on_fixture().context());
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] { transport.soap_send("GetItem", "<m:GetItem/>"); });
  }
  ASSERT_TRUE(server().wait_for_requests(2));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server().request_count(), 2u) << "the third request waits for a free slot";
  // The same server under another host name is another endpoint with slots of its own.
  Account other = Account::on_fixture();
  other.config["ews"] = "{\"ewsUrl\":\"https://localhost:" + std::to_string(server().port()) +
                        "/EWS/Exchange.asmx\",\"username\":\"u\"}";
  EwsTransport other_transport(other.context());
  other_transport.soap_send("GetItem", "<m:OtherHost/>");
  other_host_done = true;
  EXPECT_EQ(server().request_count(), 3u);
  release = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(server().request_count(), 4u);
  EXPECT_EQ(peak.load(), 2);
}
