// The callback interface: a host table that answers, one that fails, release and
// registration rules. Runs the core's forwarding object in-process.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/call.hpp"
#include "tovrin_ffi/callback.hpp"
#include "tovrin_ffi/codec.hpp"

using namespace tovrin_ffi;

namespace {

// What the host answers next, and what it saw.
struct Host {
  std::mutex mu;
  // Selects the branch in `answer`: 0 sends `result`, any other value is reported as the status
  // code together with `error`.
  int8_t code = 0;
  std::vector<uint8_t> result;  // written into the result buffer on code 0
  std::vector<uint8_t> error;   // written into the error buffer on codes 1 and 2
  // The arguments of the latest call as raw bytes, in slot order. Each operation replaces the
  // whole list.
  std::vector<std::vector<uint8_t>> args;
  // Grows with each release until SetUp clears it, so a double release would show as two entries.
  std::vector<uint64_t> freed;
  std::thread::id caller;
  uint64_t handle = 0;
} host;

// Copies the bytes out and then releases the buffer, which must not be used afterwards. An empty
// buffer with null data gives an empty vector.
std::vector<uint8_t> bytes_of(TovrinCoreBuffer b) {
  std::vector<uint8_t> v(b.data, b.data + b.len);
  release_buffer(b);
  return v;
}

// The common end of each operation: notes who called with which handle, then fills either the
// result or the status, never both.
void answer(uint64_t handle, TovrinCoreBuffer* result, TovrinCoreCallStatus* status) {
  host.caller = std::this_thread::get_id();
  host.handle = handle;
  if (host.code == 0) {
    *result = make_buffer(host.result);
  } else {
    status->code = host.code;
    status->error_buf = make_buffer(host.error);
  }
}

// Argument buffers belong to the host, so they are read and released before the answer is built.
// The tables use this for the config slot too.
void load_secret(uint64_t h, TovrinString key, TovrinCoreBuffer* r, TovrinCoreCallStatus* s) {
  host.args = {bytes_of(key)};
  answer(h, r, s);
}
void ews_post(uint64_t h, TovrinString a, TovrinString b, TovrinString c, TovrinString d, TovrinCoreBuffer* r,
              TovrinCoreCallStatus* s) {
  host.args = {bytes_of(a), bytes_of(b), bytes_of(c), bytes_of(d)};
  answer(h, r, s);
}
// The third argument is kept in its encoded form, so the recorded bytes start with a length.
void eas_post(uint64_t h, TovrinString a, TovrinString b, TovrinBytes c, TovrinCoreBuffer* r, TovrinCoreCallStatus* s) {
  host.args = {bytes_of(a), bytes_of(b), bytes_of(c)};
  answer(h, r, s);
}
// Records six arguments; those at index 3 and 5 are optional and are kept with their tag byte.
void bearer(uint64_t h, TovrinString a, TovrinString b, TovrinString c, TovrinOptionalBytes d, TovrinString e,
            TovrinOptionalString f, TovrinCoreBuffer* r, TovrinCoreCallStatus* s) {
  host.args = {bytes_of(a), bytes_of(b), bytes_of(c), bytes_of(d), bytes_of(e), bytes_of(f)};
  answer(h, r, s);
}
void free_handle(uint64_t h) { host.freed.push_back(h); }

// The null entries at the end leave out the connection log, which the core has to treat as not
// wanted.
const TovrinAccountSecretsCallbackVTable kTable{load_secret, load_secret, ews_post, eas_post, bearer, free_handle, nullptr, nullptr};

// A table with the connection log entries: the host wants the lines while `log_wanted`, and a
// failing answer (code 2) counts as no.
struct LogHost {
  int8_t wanted = 1;
  int8_t code = 0;
  std::vector<std::string> lines;
} log_host;
// Returns `wanted` even when it reports a failure, so the caller has to look at the status before
// it trusts the answer.
int8_t log_enabled(uint64_t, TovrinCoreCallStatus* s) {
  if (log_host.code != 0) {
    s->code = log_host.code;
    s->error_buf = make_buffer(std::string("host failure"));
  }
  return log_host.wanted;
}
// Joins channel and line with a bar, so one comparison checks both arguments and their order.
void log_line(uint64_t, TovrinString channel, TovrinString line, TovrinCoreCallStatus*) {
  auto c = bytes_of(channel);
  auto l = bytes_of(line);
  log_host.lines.push_back(std::string(c.begin(), c.end()) + "|" + std::string(l.begin(), l.end()));
}
const TovrinAccountSecretsCallbackVTable kLoggingTable{load_secret, load_secret, ews_post,    eas_post,
                                                       bearer,      free_handle, log_enabled, log_line};

// Plain bytes without a length in front, the form in which single strings cross the interface.
std::vector<uint8_t> raw(const std::string& s) { return {s.begin(), s.end()}; }
// Encodes an optional string: an absent one is a single 0 byte, a present one has a tag before its
// text.
std::vector<uint8_t> opt_text(const std::optional<std::string>& s) {
  ByteWriter w;
  w.put_optional_string(s);
  return w.take();
}
// Encodes the declared HTTP error: the variant number 1 as a 32-bit integer, then the message.
std::vector<uint8_t> request_failed(const std::string& m) {
  ByteWriter w;
  w.put_i32(1);
  w.put_string(m);
  return w.take();
}

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered again for each test, because some tests install another table or none.
    register_callback_vtable(&kTable);
    host.code = 0;
    host.result.clear();
    host.error.clear();
    host.freed.clear();
  }
  // Runs `body` as an export would and answers the status code and internal message.
  template <class F>
  std::pair<int, std::string> as_export(F&& body) {
    TovrinCoreCallStatus st{0, {0, 0, nullptr}};
    // No declared error is named here, so a host failure inside `body` has to end as an internal
    // error in `st`.
    guarded_call<NoDeclaredError>(&st, [&] { body(); });
    // After a success the error buffer is still null and empty, which gives an empty message.
    auto b = bytes_of(st.error_buf);
    return {st.code, std::string(b.begin(), b.end())};
  }
};

TEST_F(CallbackTest, LookupsAnswerPresentAndAbsentOnTheCallingThread) {
  AccountSecretsCallbackProxy proxy(7);
  host.result = opt_text("s3cret");
  EXPECT_EQ(proxy.load_secret("imap_password"), std::optional<std::string>("s3cret"));
  // The key arrives as its bare text, with no length in front.
  EXPECT_EQ(host.args[0], raw("imap_password"));
  EXPECT_EQ(host.handle, 7u);
  // The callback runs on the thread that made the call, so a host may rely on its own thread's
  // state.
  EXPECT_EQ(host.caller, std::this_thread::get_id());
  host.result = opt_text(std::nullopt);
  EXPECT_EQ(proxy.load_config("ews"), std::nullopt);
}

TEST_F(CallbackTest, HttpOperationsPassTheirEncodingsBothWays) {
  AccountSecretsCallbackProxy proxy(3);
  // The EWS answer is bare text, while the EAS answer below is bytes with a length in front.
  host.result = raw("<soap/>");
  EXPECT_EQ(proxy.ews_http_post("https://e.invalid/EWS", "FindItem", "<x/>", "Bearer t"), "<soap/>");
  EXPECT_EQ(host.args[1], raw("FindItem"));

  ByteWriter eas;
  eas.put_bytes({9, 8});
  host.result = eas.take();
  // Lengths are given explicitly because these are bytes and not text.
  EXPECT_EQ(proxy.eas_http_post("u", "Sync", std::string("\1\2\3", 3)), std::string("\x09\x08", 2));
  // The length 3 comes first as four bytes, highest first, and then the bytes 1, 2 and 3.
  EXPECT_EQ(host.args[2], (std::vector<uint8_t>{0, 0, 0, 3, 1, 2, 3}));

  // A response is a 16-bit status followed by the body with its length: 204 and no body give 0,
  // 204, 0, 0, 0, 0.
  ByteWriter resp;
  resp.put_u16(204);
  resp.put_bytes({});
  host.result = resp.take();
  auto r = proxy.bearer_http_request("GET", "u", "tok", std::nullopt, "application/json", std::string("odata"));
  EXPECT_EQ(r.status_code, 204);
  EXPECT_TRUE(r.body.empty());
  // The absent body is sent as a lone 0 tag byte, which is not the same as a present but empty
  // one.
  EXPECT_EQ(host.args[3], (std::vector<uint8_t>{0}));
  EXPECT_EQ(host.args[5], opt_text("odata"));
}

TEST_F(CallbackTest, DeclaredHttpErrorComesBackUnchanged) {
  AccountSecretsCallbackProxy proxy(3);
  host.code = 1;
  host.error = request_failed("The request timed out.");
  try {
    proxy.ews_http_post("e", "a", "x", "z");
    FAIL() << "no error";
  } catch (const EwsHttpBridgeError& e) {
    // The host's message arrives without the prefix that internal failures get.
    EXPECT_STREQ(e.what(), "The request timed out.");
  }
}

// One host answer that the core cannot accept, the operation that receives it and the exact text
// that must result.
struct FailureCase {
  const char* name;
  int8_t code;
  std::vector<uint8_t> result;
  std::vector<uint8_t> error;
  int op;  // 0 load_secret, 1 ews_http_post, 2 bearer_http_request
  std::string message;
};

TEST_F(CallbackTest, HostFailuresEndTheExportWithCode2) {
  // Reads as status 200 (0, 200), body length 0 (four zero bytes) and one byte too many, 0x41,
  // hence "count: 1" in the message.
  std::vector<uint8_t> junk_response = {0, 200, 0, 0, 0, 0, 0x41};
  // Lookups declare no error, so their code 1 is already unexpected. In the undecodable HTTP
  // error, 0, 0, 0, 1 is the variant and 2 bytes remain where a 4-byte length is due: "2 < 4". The
  // length ff ff ff ff is -1 and out of range; 7f ff ff ff is 2147483647 with 0 bytes left.
  const std::vector<FailureCase> cases = {
      {"lookup code 1", 1, {}, raw("x"), 0, "Callback interface method returned unexpected error"},
      {"lookup code 2", 2, {}, raw("stale handle 9"), 0,
       "Callback interface failure: unexpected callback error (reason: \"stale handle 9\")"},
      {"lookup code 2 empty", 2, {}, {}, 0, "Callback interface failure: unexpected callback error (reason: \"\")"},
      {"lookup undecodable", 0, {7}, {}, 0,
       "Callback interface failure: unexpected callback error (reason: \"unexpected tag byte for Option\")"},
      {"lookup junk", 0, {0, 0}, {}, 0,
       "Callback interface failure: unexpected callback error (reason: \"junk data left in buffer after lifting "
       "(count: 1)\")"},
      {"http code 2", 2, {}, raw("boom"), 1, "unexpected callback error (reason: \"boom\")"},
      {"http undecodable error", 1, {}, {0, 0, 0, 1, 0, 0}, 1,
       "unexpected callback error (reason: \"Failed to read error from the buffer: not enough bytes remaining in "
       "buffer (2 < 4)\")"},
      {"bearer junk", 0, junk_response, {}, 2,
       "unexpected callback error (reason: \"junk data left in buffer after lifting (count: 1)\")"},
      {"negative length", 0, {0, 200, 0xff, 0xff, 0xff, 0xff}, {}, 2,
       "unexpected callback error (reason: \"out of range integral type conversion attempted\")"},
      {"oversized length", 0, {0, 200, 0x7f, 0xff, 0xff, 0xff}, {}, 2,
       "unexpected callback error (reason: \"not enough bytes remaining in buffer (0 < 2147483647)\")"},
  };
  for (const auto& c : cases) {
    host.code = c.code;
    host.result = c.result;
    host.error = c.error;
    AccountSecretsCallbackProxy proxy(5);
    auto [code, message] = as_export([&] {
      if (c.op == 0) proxy.load_secret("k");
      if (c.op == 1) proxy.ews_http_post("e", "a", "x", "z");
      if (c.op == 2) proxy.bearer_http_request("GET", "u", "t", std::nullopt, "c", std::nullopt);
    });
    // The export answers 2 whatever the host's own code was, even 0 with a result that cannot be
    // decoded.
    EXPECT_EQ(code, 2) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

TEST_F(CallbackTest, LastReferenceFreesTheHandleExactlyOnce) {
  {
    // The handle is wrapped in a shared reference; a copy shares it and does not take a second
    // handle.
    auto proxy = wrap_callback_handle(41);
    auto copy = proxy;  // a provider context's reference
    proxy.reset();
    // The copy still holds the handle, so dropping the first reference must not release it.
    EXPECT_TRUE(host.freed.empty());
  }
  EXPECT_EQ(host.freed, (std::vector<uint64_t>{41}));
}

TEST_F(CallbackTest, TheConnectionLogIsAskedForAndTakesLines) {
  AccountSecretsCallbackProxy proxy(7);
  // A table without the log entries: never logged, nothing called.
  EXPECT_FALSE(proxy.connection_log_enabled());
  proxy.connection_log("imap", "C: T1 NOOP");
  // The same proxy is used from here on, so the table is looked up at each call and not kept from
  // construction.
  register_callback_vtable(&kLoggingTable);
  // The log state is global and not reset by SetUp.
  log_host = LogHost{};
  EXPECT_TRUE(proxy.connection_log_enabled());
  proxy.connection_log("imap", "C: T1 NOOP");
  EXPECT_EQ(log_host.lines, std::vector<std::string>{"imap|C: T1 NOOP"});
  log_host.wanted = 0;
  EXPECT_FALSE(proxy.connection_log_enabled());
  // Set back to 1 so that the failing code alone can explain the next "no".
  log_host.wanted = 1;
  log_host.code = 2;
  EXPECT_FALSE(proxy.connection_log_enabled());
  // With no table at all the log is simply off, whereas a lookup in that state ends in an internal
  // failure.
  register_callback_vtable(nullptr);
  EXPECT_FALSE(proxy.connection_log_enabled());
}

TEST_F(CallbackTest, SecondRegistrationReplacesTheFirst) {
  // Static, so the lambda in the table can set it without a capture and still convert to a plain
  // function pointer.
  static bool second_called = false;
  static const TovrinAccountSecretsCallbackVTable second{
      [](uint64_t, TovrinString key, TovrinCoreBuffer* r, TovrinCoreCallStatus*) {
        // This host ignores the key but owns its buffer, so it still has to release it.
        release_buffer(key);
        second_called = true;
        *r = make_buffer(opt_text("two"));
      },
      load_secret, ews_post, eas_post, bearer, free_handle, nullptr, nullptr};
  register_callback_vtable(&second);
  AccountSecretsCallbackProxy proxy(1);
  // "two" can only come from the second table: the first would answer with `host.result`, which
  // SetUp emptied.
  EXPECT_EQ(proxy.load_secret("k"), std::optional<std::string>("two"));
  EXPECT_TRUE(second_called);
}

TEST_F(CallbackTest, NoTableIsAnInternalFailure) {
  register_callback_vtable(nullptr);
  AccountSecretsCallbackProxy proxy(1);
  // The missing table is noticed when the lookup is made, not when the proxy is built.
  auto [code, message] = as_export([&] { proxy.load_config("imap"); });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(message, kCallbackTableNotSet);
}

TEST_F(CallbackTest, InternalFailureIsNoStdException) {
  // Lower layers that catch std::exception to build their own errors must not catch it.
  AccountSecretsCallbackProxy proxy(1);
  // A lookup declares no error, so code 1 makes the proxy throw its internal failure.
  host.code = 1;
  bool caught_as_std = false;
  try {
    // The inner handler plays the lower layer. The exception has to pass it and reach the outer
    // handler, which knows its type.
    try {
      proxy.load_secret("k");
    } catch (const std::exception&) {
      caught_as_std = true;
    }
  } catch (const InternalFailure&) {
  }
  EXPECT_FALSE(caught_as_std);
}

}  // namespace
