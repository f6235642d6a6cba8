/*
 * Checks how an ActiveSync account's settings and secrets become an endpoint, a user name and a
 * password, and how a command then travels over TLS to a local fixture server. The tests build an
 * operations or provider object from an account context and compare its result, the request the
 * server recorded, or the kind and text of the thrown error. Replies are queued on the server
 * before the call that consumes them. The last test turns the transport off and checks that no
 * request arrives.
 */
#include "tovrin_providers_eas/transport.hpp"

#include <gtest/gtest.h>

#include "eas_fixture.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_eas/calendar.hpp"
#include "tovrin_providers_eas/directory.hpp"
#include "tovrin_providers_eas/out_of_office.hpp"

using namespace eas_test;
using namespace tovrin_providers_eas;
using tovrin_test::Reply;

// The variable exists only for its initialiser, which registers the environment before main runs
// the tests. GoogleTest takes ownership of the pointer, so it must not be deleted here.
[[maybe_unused]] static auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

namespace {

class EasTransport : public FixtureTest {};

}  // namespace

TEST_F(EasTransport, EndpointFromConfiguration) {
  struct Case {
    const char* name;
    // Without a value the "eas" entry is absent altogether, which gives a different error from an
    // entry that lacks a URL.
    std::optional<std::string> eas;
    // Without a value the constructor must throw a ParseFailed carrying the error text below.
    std::optional<std::string> url;
    std::string error;
  };
  const std::string https = "https://mail.example.test/Microsoft-Server-ActiveSync";
  // The messages include the parser's position, so the JSON texts must keep their exact length. In
  // the duplicate key case the second "username" spans columns 17 to 26, and column 26 is its
  // closing quote. An empty activeSyncUrl still counts as present, so easUrl is not tried after
  // it.
  const std::vector<Case> cases = {
      {"activeSyncUrl", R"({"activeSyncUrl":")" + https + R"("})", https, ""},
      {"easUrl alone", R"({"easUrl":")" + https + R"("})", https, ""},
      {"empty activeSyncUrl wins over easUrl", R"({"activeSyncUrl":"","easUrl":")" + https + R"("})", std::nullopt,
       "missing ActiveSync URL"},
      {"neither", R"({"username":"u"})", std::nullopt, "missing ActiveSync URL"},
      {"plain http refused", R"({"activeSyncUrl":"http://mail.example.test/x"})", std::nullopt,
       "ActiveSync URL must use https"},
      {"duplicate key", R"({"username":"a","username":"b"})", std::nullopt,
       "duplicate field `username` at line 1 column 26"},
      {"short array", R"(["x"])", std::nullopt,
       "invalid length 1, expected struct EasConfig with 4 elements at line 1 column 5"},
      {"no configuration", std::nullopt, std::nullopt,
       "Exchange account is missing server settings. Reconnect this account in Settings."},
  };
  for (const auto& c : cases) {
    Account a;
    // Removes any entry the account starts with, so that the last case really runs without
    // configuration.
    a.config.erase("eas");
    if (c.eas) a.config["eas"] = *c.eas;
    if (c.url) {
      EXPECT_EQ(EasMailOps(a.context()).active_sync_url(), *c.url) << c.name;
    } else {
      // The endpoint is resolved while the object is built, so constructing it is enough to raise
      // the error.
      EXPECT_TRUE(fails_with([&] { EasMailOps ops(a.context()); }, Kind::ParseFailed, c.error)) << c.name;
    }
  }
  Account a;
  // Out-of-office reads the same value into its own structure of 3 elements, where mail expects 4,
  // so the same short array gives a different message.
  a.config["eas"] = R"(["x"])";
  EXPECT_TRUE(fails_with([&] { EasOutOfOfficeOps ops(a.context()); }, Kind::ParseFailed,
                         "invalid length 1, expected struct EasConfig with 3 elements at line 1 column 5"));
}

TEST_F(EasTransport, Credentials) {
  {
    EasMailOps ops(account.context());
    EXPECT_EQ(ops.credentials(), (std::pair<std::string, std::string>{"ann", "pw"}));
  }
  {
    // Another protocol's password is never taken for ActiveSync.
    Account a;
    a.secrets = {{"imap", "imap-pw"}, {"imap_password", "imap-pw"}};
    EXPECT_TRUE(fails_with([&] { (void)EasMailOps(a.context()).credentials(); }, Kind::AuthFailed));
    // The EWS basic password is the one accepted here, while the two IMAP entries beside it are
    // still passed over.
    a.secrets["ews_basic_password"] = "ews-pw";
    EXPECT_EQ(EasMailOps(a.context()).credentials().second, "ews-pw");
  }
  {
    Account a;
    // An explicit empty user name is kept as it is. The account's email steps in only when the key
    // is absent, as the next configuration shows.
    a.config["eas"] = R"({"activeSyncUrl":")" + endpoint() + R"(","username":""})";
    a.config["email"] = "e@x.test";
    EXPECT_EQ(EasMailOps(a.context()).credentials().first, "");
    a.config["eas"] = R"({"activeSyncUrl":")" + endpoint() + R"("})";
    EXPECT_EQ(EasMailOps(a.context()).credentials().first, "e@x.test");
    a.config.erase("email");
    // The password was found by the calls just before, so this failure comes from the missing user
    // name alone.
    EXPECT_TRUE(fails_with([&] { (void)EasMailOps(a.context()).credentials(); }, Kind::AuthFailed));
  }
}

TEST_F(EasTransport, ItemReferencesFilterAndTimeouts) {
  using Ref = std::pair<std::string, std::string>;
  // Only the first colon separates, because a server id may hold colons itself: "5:5:12" is item
  // "5:12" in collection "5". Without any colon the collection has to come from the mailbox
  // argument.
  EXPECT_EQ(EasMailOps::parse_eas_item_ref("5:5:12", std::nullopt), (Ref{"5", "5:12"}));
  EXPECT_EQ(EasMailOps::parse_eas_item_ref("5:", std::nullopt), (Ref{"5", ""}));
  EXPECT_EQ(EasMailOps::parse_eas_item_ref("12", std::string_view("7")), (Ref{"7", "12"}));
  EXPECT_TRUE(fails_with([] { EasMailOps::parse_eas_item_ref("12", std::nullopt); }, Kind::ParseFailed,
                         "EAS op requires mailbox context or collection:server id"));

  Account a;
  a.config["eas"] = R"({"activeSyncUrl":")" + endpoint() + R"(","mailSyncFilterType":42})";
  EasMailOps ops(a.context());
  EXPECT_EQ(ops.mail_sync_filter_type(), 42u);
  EXPECT_EQ(EasMailOps(account.context()).mail_sync_filter_type(), 0u);

  // The decision rests on the error kind and its text together. "timed out" counts in any letter
  // case for ServerRejected and Unknown, but not for ParseFailed, and a genuine NetworkTimeout is
  // not matched either.
  EXPECT_TRUE(EasMailOps::is_fetch_timeout(ProviderError::server_rejected("request TIMED OUT")));
  EXPECT_TRUE(EasMailOps::is_fetch_timeout(ProviderError::unknown("timed out")));
  EXPECT_FALSE(EasMailOps::is_fetch_timeout(ProviderError::network_timeout()));
  EXPECT_FALSE(EasMailOps::is_fetch_timeout(ProviderError::parse_failed("timed out")));
}

TEST_F(EasTransport, PostsTheCommandOverTls) {
  server->enqueue(wb("<FolderSync><Status>1</Status><SyncKey>1</SyncKey></FolderSync>"));
  EasMailOps ops(account.context());
  EXPECT_EQ(ops.eas_post("FolderSync", wbxml::encode_folder_sync_request("0")),
            "<FolderSync><Status>1</Status><SyncKey>1</SyncKey></FolderSync>");
  // Indexing with at() makes the test fail by exception if no request was recorded.
  auto req = server->requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, kPath);
  EXPECT_EQ(req.params.find("Cmd")->second, "FolderSync");
  EXPECT_EQ(req.params.find("User")->second, "ann");
  EXPECT_EQ(req.params.find("DeviceId")->second, "0f8fad5bd9cb469fa16570867728950e");
  EXPECT_EQ(req.header("Authorization"), "Basic " + tovrin_providers_common::text::base64_encode("ann:pw"));
  EXPECT_EQ(req.header("Content-Type"), "application/vnd.ms-sync.wbxml");
  EXPECT_EQ(req.header("MS-ASProtocolVersion"), "14.1");
  EXPECT_EQ(req.body, wbxml::encode_folder_sync_request("0"));
}

TEST_F(EasTransport, HttpFailures) {
  EasMailOps ops(account.context());
  // Only the first 256 bytes of an error body go into the message, so a long error page cannot
  // flood it.
  server->enqueue(Reply::text(std::string(1000, 'x'), 503));
  EXPECT_TRUE(fails_with([&] { ops.eas_post("Sync", "b"); }, Kind::ServerRejected,
                         "EAS HTTP 503: " + std::string(256, 'x')));
  // A 204 passes the status check, but its empty body has no WBXML header, so it ends in the same
  // decode error as the HTML page below.
  server->enqueue(Reply{204, {}, "", {}});
  EXPECT_TRUE(fails_with([&] { ops.eas_post("Sync", "b"); }, Kind::ParseFailed, "EAS WBXML decode failed"));
  server->enqueue(Reply::text("<html>not wbxml</html>"));
  EXPECT_TRUE(fails_with([&] { ops.eas_post("Sync", "b"); }, Kind::ParseFailed, "EAS WBXML decode failed"));

  // A server whose certificate names another host is never trusted.
  tovrin_test::HttpFixtureServer wrong({true, tovrin_test::HttpFixtureServer::Certificate::wrong_host});
  // Trusting this server's own CA leaves the host name mismatch as the only ground for refusal.
  tovrin_providers_common::net::set_ca_file(wrong.ca_file());
  Account a;
  a.config["eas"] = R"({"activeSyncUrl":")" + wrong.base_url() + R"(/Microsoft-Server-ActiveSync"})";
  a.config["email"] = "ann@x.test";
  // A failed TLS handshake surfaces as NetworkTimeout. It ends before any HTTP is sent, so the
  // Authorization header never leaves the client and the count below stays at zero.
  EXPECT_TRUE(fails_with([&] { EasMailOps(a.context()).eas_post("Sync", "b"); }, Kind::NetworkTimeout));
  EXPECT_EQ(wrong.request_count(), 0u);
}

TEST_F(EasTransport, SwitchedOffNothingIsSent) {
  set_mobile_transport_enabled(false);
  const std::string off(kNotTheTransport);
  // Mail operations and the out-of-office provider can still be built while the transport is off
  // and refuse on use. The calendar and directory providers refuse in their constructors, which is
  // why those checks only construct them.
  EasMailOps ops(account.context());
  EXPECT_TRUE(fails_with([&] { ops.eas_post("Sync", "b"); }, Kind::CapabilityMismatch, off));
  EXPECT_TRUE(fails_with([&] { ops.discover_capabilities(); }, Kind::CapabilityMismatch, off));
  EXPECT_TRUE(fails_with([&] { ops.fetch_message(tovrin_domain::MessageId{account.id, "5:1"}); },
                         Kind::CapabilityMismatch, off));
  EXPECT_TRUE(fails_with([&] { EasCalendarProvider p(account.context()); }, Kind::CapabilityMismatch, off));
  EXPECT_TRUE(fails_with([&] { EasDirectoryProvider p(account.context()); }, Kind::CapabilityMismatch, off));
  EasOutOfOfficeProvider oof(account.context());
  EXPECT_TRUE(fails_with([&] { oof.fetch_out_of_office(account.id); }, Kind::CapabilityMismatch, off));
  EXPECT_EQ(server->request_count(), 0u);
}
