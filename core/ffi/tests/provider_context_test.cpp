// The provider context over the application's callback table and the one mail provider
// builder: what reaches the host, how the host's failures come back, when the handle goes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/call.hpp"
#include "tovrin_ffi/callback.hpp"
#include "tovrin_ffi/codec.hpp"
#include "tovrin_ffi/mail_provider.hpp"
#include "tovrin_ffi/provider_context.hpp"
#include "tovrin_providers_common/outcome.hpp"

using namespace tovrin_ffi;
using tovrin_domain::ProviderError;
using Kind = tovrin_domain::ProviderError::Kind;

namespace {

// The host: secrets and configuration from maps; the EWS entry answers `ews_reply` or,
// when `ews_failure` is set, declares RequestFailed with it. `fail_lookups` answers
// every lookup with code 2 as a host that lost the handle would.
struct Host {
  std::map<std::string, std::string> secrets;
  std::map<std::string, std::string> config;
  std::string ews_reply;
  std::optional<std::string> ews_failure;
  bool fail_lookups = false;
  // Lookups are noted as kind and key, such as "secret:imap", in the order they arrive. The tests
  // use this to prove what was asked, and also that nothing was asked.
  std::vector<std::string> calls;
  std::vector<std::string> ews_args;
  std::vector<uint64_t> freed;
} host;

// Copies the text and then releases the buffer, so it may be called once per buffer. The empty
// literal stands in for data when the length is zero, since a string must not be built from a null
// pointer.
std::string text_of(TovrinCoreBuffer b) {
  std::string s(b.len ? reinterpret_cast<const char*>(b.data) : "", b.len);
  release_buffer(b);
  return s;
}

// Shared by both lookup callbacks. The key is taken and noted before any failure is reported, so a
// failed lookup releases its argument and appears in calls too.
void lookup(const std::map<std::string, std::string>& from, const char* what, TovrinString key, TovrinCoreBuffer* r,
            TovrinCoreCallStatus* st) {
  std::string k = text_of(key);
  host.calls.push_back(std::string(what) + ":" + k);
  if (host.fail_lookups) {
    // Code 2 carries the bare message text. Code 1, used by ews_post, carries an encoded error
    // value instead.
    st->code = 2;
    st->error_buf = make_buffer(std::string_view("unknown callback handle"));
    return;
  }
  // An unknown key is a successful answer holding an absent value. It is the provider context that
  // turns this into an error, and the kind of error depends on whether a secret or a setting was
  // asked for.
  ByteWriter w;
  auto it = from.find(k);
  w.put_optional_string(it == from.end() ? std::nullopt : std::optional(it->second));
  *r = make_buffer(w.bytes());
}

void load_secret(uint64_t, TovrinString key, TovrinCoreBuffer* r, TovrinCoreCallStatus* st) {
  lookup(host.secrets, "secret", key, r, st);
}
void load_config(uint64_t, TovrinString key, TovrinCoreBuffer* r, TovrinCoreCallStatus* st) {
  lookup(host.config, "config", key, r, st);
}
void ews_post(uint64_t, TovrinString a, TovrinString b, TovrinString c, TovrinString d, TovrinCoreBuffer* r,
              TovrinCoreCallStatus* st) {
  host.calls.push_back("ews");
  host.ews_args = {text_of(a), text_of(b), text_of(c), text_of(d)};
  if (host.ews_failure) {
    ByteWriter w;
    // A declared error is encoded as its variant number, here 1, followed by the message. The
    // number must come first, since it tells the reader which fields follow.
    w.put_i32(1);
    w.put_string(*host.ews_failure);
    st->code = 1;
    st->error_buf = make_buffer(w.bytes());
    return;
  }
  *r = make_buffer(host.ews_reply);
}
// The callback owns its arguments even when it does nothing with them, so all three buffers are
// released here.
void eas_post(uint64_t, TovrinString a, TovrinString b, TovrinBytes c, TovrinCoreBuffer*, TovrinCoreCallStatus*) {
  release_buffer(a);
  release_buffer(b);
  release_buffer(c);
  host.calls.push_back("eas");
}
void bearer(uint64_t, TovrinString a, TovrinString b, TovrinString c, TovrinOptionalBytes d, TovrinString e,
            TovrinOptionalString f, TovrinCoreBuffer*, TovrinCoreCallStatus*) {
  // The braces accept these six addresses because the differently named buffer types are one and
  // the same type. A parameter of another type would stop this loop from compiling.
  for (auto* x : {&a, &b, &c, &d, &e, &f}) release_buffer(*x);
  host.calls.push_back("bearer");
}
void free_handle(uint64_t h) { host.freed.push_back(h); }

// The two null entries at the end are the connection log functions. The first test relies on them
// being absent.
const TovrinAccountSecretsCallbackVTable kTable{load_secret, load_config, ews_post, eas_post, bearer, free_handle, nullptr, nullptr};

// The same host with the connection log entries; it wants the lines while `log_wanted`.
int8_t log_wanted = 1;
// Kept outside Host, so SetUp does not clear it; the test that reads it has to clear it first.
std::vector<std::string> logged;
// Does not add to host.calls, so the checks that calls is empty speak of secret and settings
// lookups alone.
int8_t log_enabled(uint64_t, TovrinCoreCallStatus*) { return log_wanted; }
void log_line(uint64_t, TovrinString channel, TovrinString line, TovrinCoreCallStatus*) {
  // Both texts are copied before their buffers are released below; the other order would read
  // freed memory.
  logged.push_back(std::string(reinterpret_cast<const char*>(channel.data), channel.len) + "|" +
                   std::string(reinterpret_cast<const char*>(line.data), line.len));
  release_buffer(channel);
  release_buffer(line);
}
const TovrinAccountSecretsCallbackVTable kLoggingTable{load_secret, load_config, ews_post,    eas_post,
                                                       bearer,      free_handle, log_enabled, log_line};

const auto kAccount = tovrin_domain::AccountId::parse("6f1c2d3e-4a5b-4c6d-8e7f-90a1b2c3d4e5");

class ProviderContextTest : public ::testing::Test {
 protected:
  // Registering the plain table before each test also undoes the logging table that one of the
  // tests installs. Assigning a new Host drops the maps, the recorded calls and the freed handles.
  void SetUp() override {
    register_callback_vtable(&kTable);
    host = Host{};
  }
};

// Runs the action and returns the kind of provider error it threw. When nothing is thrown it
// records a failure and returns Unknown; an exception of another type passes through to
// GoogleTest. The message is stored only when a provider error arrives.
Kind kind_of(const std::function<void()>& f, std::string* what = nullptr) {
  try {
    f();
  } catch (const ProviderError& e) {
    if (what != nullptr) *what = e.what();
    return e.kind();
  }
  ADD_FAILURE() << "no provider error";
  return Kind::Unknown;
}

TEST_F(ProviderContextTest, BuildingAsksNothingAndInstallsOnlyTheExchangePoster) {
  host.secrets = {{"gmail_access", "tok"}};
  host.config = {{"ews", R"({"ewsUrl":"https://mail.example.test/EWS/Exchange.asmx"})"}};
  // Both the secret and the setting are available here, so the empty call list shows that building
  // does not look them up rather than that it found nothing.
  auto context = provider_context::build_provider_context(kAccount, wrap_callback_handle(9));
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(context.account_id, kAccount);
  EXPECT_TRUE(static_cast<bool>(context.ews_poster));
  EXPECT_FALSE(static_cast<bool>(context.eas_poster));
  EXPECT_FALSE(static_cast<bool>(context.bearer_poster));
  EXPECT_FALSE(static_cast<bool>(context.connection_log));  // a table without the log entries

  EXPECT_EQ(context.secret("gmail_access"), "tok");
  EXPECT_EQ(context.exchange_config_json(), host.config["ews"]);
  // A missing secret means that the account has to sign in again, while a missing setting is
  // reported as a parse failure that names its key.
  EXPECT_EQ(kind_of([&] { context.secret("graph_access"); }), Kind::AuthFailed);
  std::string what;
  EXPECT_EQ(kind_of([&] { context.config_json("imap"); }, &what), Kind::ParseFailed);
  EXPECT_EQ(what, "missing config key imap");
  // Four requests give four entries, in order. The two failed ones are included, because the host
  // notes a key before it answers.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"secret:gmail_access", "config:ews", "secret:graph_access",
                                                  "config:imap"}));

  host.ews_reply = "<Envelope/>";
  EXPECT_EQ(context.ews_poster("https://e.test/EWS", "FindItem", "<x/>", "Bearer tok"), "<Envelope/>");
  EXPECT_EQ(host.ews_args, (std::vector<std::string>{"https://e.test/EWS", "FindItem", "<x/>", "Bearer tok"}));
}

// The connection log is installed only for an account that wants it, asked once at building.
TEST_F(ProviderContextTest, TheConnectionLogIsInstalledOnlyWhenWanted) {
  register_callback_vtable(&kLoggingTable);
  logged.clear();
  log_wanted = 0;
  // The answer is taken while the context is built, so log_wanted must be set before each call of
  // the builder.
  EXPECT_FALSE(static_cast<bool>(provider_context::build_provider_context(kAccount, wrap_callback_handle(9)).connection_log));
  log_wanted = 1;
  auto context = provider_context::build_provider_context(kAccount, wrap_callback_handle(9));
  ASSERT_TRUE(static_cast<bool>(context.connection_log));
  EXPECT_TRUE(host.calls.empty());
  context.connection_log("smtp", "S: 220 ready");
  EXPECT_EQ(logged, std::vector<std::string>{"smtp|S: 220 ready"});
}

TEST_F(ProviderContextTest, HostRequestFailuresBecomeProviderErrors) {
  struct Case {
    std::string host_text;
    Kind kind;
    std::string what;
    bool unreachable = false;  // no connection made: a queued change waits for the server
  };
  // The rows with mixed wording show the order of the checks: a text that names both TLS and a
  // timeout counts as a timeout, and letter case does not matter.
  const std::vector<Case> cases = {
      {"The request timed out.", Kind::NetworkTimeout, "The request timed out."},
      {"Secure connection to the server failed.", Kind::TlsFailed, "Secure connection to the server failed."},
      {"TLS handshake failure", Kind::TlsFailed, "Secure connection to the server failed."},
      {"tls alert after the request TIMED OUT", Kind::NetworkTimeout, "The request timed out."},
      {"invalid EWS URL", Kind::ServerRejected, "invalid EWS URL"},
      {"ErrorSyncStateNotFound: gone", Kind::ServerRejected,
       std::string(tovrin_domain::kExpiredSyncText)},
      {"The server could not be reached.", Kind::NetworkTimeout, "The request timed out.", true},
      // Only the host's own words, whole: a server's answer quoting them is its answer.
      {"EWS HTTP 502: The server could not be reached.", Kind::ServerRejected,
       "EWS HTTP 502: The server could not be reached."},
  };
  auto callback = wrap_callback_handle(3);
  for (const auto& c : cases) {
    host.ews_failure = c.host_text;
    std::string what;
    bool unreachable = false;
    EXPECT_EQ(kind_of([&] {
                // The unreachable mark can be read only from the exception itself, so it is taken
                // here. The bare throw then passes the same object on to kind_of, which records
                // its kind and text.
                try {
                  provider_context::apple_ews_http_post(*callback, "e", "SyncFolderItems", "x", "a");
                } catch (const ProviderError& e) {
                  unreachable = tovrin_providers_common::is_unreachable(e);
                  throw;
                }
              },
                      &what),
              c.kind)
        << c.host_text;
    EXPECT_EQ(what, c.what) << c.host_text;
    EXPECT_EQ(unreachable, c.unreachable) << c.host_text;
  }
}

TEST_F(ProviderContextTest, HostThatFailsALookupEndsTheCallAsAnInternalFailure) {
  host.fail_lookups = true;
  TovrinCoreCallStatus st{0, {0, 0, nullptr}};
  // An IMAP account is used because its settings are read during building, so the failing lookup
  // is reached inside the guarded call. With no declared error type, the exception ends as code 2.
  guarded_call<NoDeclaredError>(&st, [&] {
    mail_invoke::build_provider(kAccount, tovrin_domain::ProviderType::imapSmtp, wrap_callback_handle(4));
  });
  EXPECT_EQ(st.code, 2);
  EXPECT_EQ(text_of(st.error_buf),
            "Callback interface failure: unexpected callback error (reason: \"unknown callback handle\")");
}

TEST_F(ProviderContextTest, TheCallbackLivesAsLongAsTheLastContext) {
  auto callback = wrap_callback_handle(21);
  std::optional<tovrin_providers_common::ProviderContext> context =
      provider_context::build_provider_context(kAccount, callback);
  // Now three owners share the callback: the local pointer, the context and this copy. The first
  // two are dropped first, and the handle must survive that.
  auto copy = *context;
  callback.reset();
  context.reset();
  EXPECT_TRUE(host.freed.empty());
  // Overwriting the copy removes the last owner. The list then holds 21 exactly once, so the
  // handle is neither kept nor freed twice.
  copy = tovrin_providers_common::ProviderContext{};
  EXPECT_EQ(host.freed, (std::vector<uint64_t>{21}));
}

TEST_F(ProviderContextTest, MailProviderPerAccountKind) {
  using tovrin_domain::ProviderType;
  // IMAP: settings first, then the password ("imap_password", else "imap").
  std::string what;
  // Every call wraps a new callback, so one attempt cannot leave state behind for the next. What
  // carries over is the host's maps, which the test fills step by step.
  auto build = [&](ProviderType t) { return mail_invoke::build_provider(kAccount, t, wrap_callback_handle(1)); };
  EXPECT_EQ(kind_of([&] { build(ProviderType::imapSmtp); }, &what), Kind::ParseFailed);
  EXPECT_EQ(what, "missing config key imap");
  host.config["imap"] = R"({"host":"127.0.0.1","port":993,"username":"me"})";
  // With the settings present, building gets as far as the password. The last lookup noted is the
  // fallback key, so both names were tried before giving up.
  EXPECT_EQ(kind_of([&] { build(ProviderType::imapSmtp); }), Kind::AuthFailed);
  EXPECT_EQ(host.calls.back(), "secret:imap");
  host.secrets["imap"] = "pw";
  EXPECT_NE(build(ProviderType::imapSmtp), nullptr);

  // Graph and Gmail: built without a lookup; tokens are asked for by each request.
  host.calls.clear();
  // No secret for either kind is in the map at this point, and both are still built; a missing
  // token therefore shows up at the first request.
  for (auto type : {ProviderType::microsoftGraph, ProviderType::gmail}) EXPECT_NE(build(type), nullptr);
  EXPECT_TRUE(host.calls.empty());

  // Exchange: the "ews" settings with an endpoint; no secret while it is built.
  EXPECT_EQ(kind_of([&] { build(ProviderType::exchangeEws); }, &what), Kind::ParseFailed);
  EXPECT_EQ(what, "missing config key ews");
  // Settings that exist but lack the endpoint fail with the same kind of error and another text,
  // so the two situations can be told apart.
  host.config["ews"] = R"({"username":"me"})";
  EXPECT_EQ(kind_of([&] { build(ProviderType::exchangeEws); }, &what), Kind::ParseFailed);
  EXPECT_EQ(what, "missing ewsUrl");
  host.config["ews"] = R"({"ewsUrl":"https://mail.example.org/EWS/Exchange.asmx","username":"me"})";
  // Drops the lookups of the failed attempts, so that the list below describes the successful
  // build alone.
  host.calls.clear();
  EXPECT_NE(build(ProviderType::exchangeEws), nullptr);
  EXPECT_EQ(host.calls, std::vector<std::string>{"config:ews"});
}

}  // namespace
