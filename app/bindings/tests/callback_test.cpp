// The callback side: handle numbering, the entry points as the core calls them (results and
// failures in the buffer form), and a host object that throws.
#include <gmock/gmock.h>

#include <algorithm>

#include "fake_callback.hpp"
#include "test_support.hpp"

using namespace tovrin_bindings;
using bindings_test::FakeSecrets;
using bindings_test::hex;
using bindings_test::utf8;

namespace {

// What one entry call leaves behind, copied out of the raw buffers. resultTouched records whether
// the entry set a data pointer at all, which an empty result alone could not tell.
struct Outcome {
  int code = 0;
  Bytes result;
  Bytes error;
  bool resultTouched = false;
};

// Calls an entry the way the core does: fresh status, argument buffers handed over.
template <class Call>
Outcome callEntry(Call&& call) {
  // Both buffers start with a null data pointer, so a pointer found after the call was put there
  // by the entry.
  TovrinCoreCallStatus status{0, {0, 0, nullptr}};
  TovrinCoreBuffer result{0, 0, nullptr};
  call(&result, &status);
  Outcome o;
  o.code = status.code;
  o.resultTouched = result.data != nullptr;
  // From here an OwnedBuffer owns the raw result; the bytes are copied into the Outcome and stay
  // usable once the buffer is gone. The error buffer below is handled the same way.
  if (result.data != nullptr) o.result = bindings_test::contents(OwnedBuffer(result));
  if (status.error_buf.data != nullptr) o.error = bindings_test::contents(OwnedBuffer(status.error_buf));
  return o;
}

// release() gives up ownership, so each returned buffer belongs to exactly one entry call and must
// not be passed twice. Nothing in the tests frees it afterwards.
TovrinCoreBuffer arg(const std::string& text) { return lowerString(text).release(); }

const auto& table = accountSecretsCallbackTable();

}  // namespace

// A private map keeps the numbers predictable; the other tests use the shared map and therefore
// never expect a particular handle.
TEST(CallbackHandleMap, HandlesCountFromOneAndAreNeverReused) {
  CallbackHandleMap map;
  auto a = std::make_shared<FakeSecrets>();
  EXPECT_EQ(map.insert(a), 1u);
  EXPECT_EQ(map.insert(a), 2u) << "the same object twice gets two handles";
  map.remove(1);
  // Handle 1 is vacant by now, yet counting goes on at 3. Reusing 1 would let a holder of the old
  // number reach a different registration.
  EXPECT_EQ(map.insert(a), 3u);
  EXPECT_EQ(map.get(2), a);
  EXPECT_INTERFACE_ERROR(map.get(1), unexpectedStaleHandle);
  EXPECT_INTERFACE_ERROR(map.get(99), unexpectedStaleHandle);
  EXPECT_INTERFACE_ERROR(map.remove(1), unexpectedStaleHandle);
  // Three inserts less one successful removal leave handles 2 and 3; the refused second removal of
  // 1 must not change the count.
  EXPECT_EQ(map.size(), 2u);
}

// An optional text crosses as one presence byte, followed, if it is 01, by a four-byte length and
// the bytes. An absent key is the single byte 00.
TEST(CallbackEntries, LookupsAnswerOptionalTexts) {
  auto host = std::make_shared<FakeSecrets>();
  host->secrets["imap_password"] = "";
  host->configs["imap"] = "{\"host\":\"127.0.0.1\"}";
  const auto handle = CallbackHandleMap::shared().insert(host);

  auto absent = callEntry([&](auto* r, auto* s) { table.load_secret(handle, arg("missing"), r, s); });
  EXPECT_EQ(absent.code, 0);
  EXPECT_EQ(absent.result, hex("00"));
  auto empty = callEntry([&](auto* r, auto* s) { table.load_secret(handle, arg("imap_password"), r, s); });
  // A stored but empty password is present with length zero, so the core can tell it from a
  // missing one.
  EXPECT_EQ(empty.result, hex("01 00 00 00 00"));
  auto config = callEntry([&](auto* r, auto* s) { table.load_config(handle, arg("imap"), r, s); });
  Reader reader(config.result);
  EXPECT_EQ(readOptionalString(reader), std::optional<std::string>("{\"host\":\"127.0.0.1\"}"));

  // The shared map outlives the test, so the handle has to be freed here or later checks of the
  // map size would count it.
  table.free(handle);
}

// The connection log entries: an object answers whether its account wants the lines (none by
// default) and takes each line with its channel; a stale handle is a failure, never a crash.
TEST(CallbackEntries, ConnectionLogAsksAndTakesLines) {
  // Overrides both log methods, while the plain FakeSecrets below keeps the inherited default.
  // Channel and line are joined with a bar so that one comparison checks both and their order.
  struct Logging : FakeSecrets {
    bool wanted = true;
    std::vector<std::string> lines;
    bool connectionLogEnabled() override { return wanted; }
    void connectionLog(const std::string& channel, const std::string& line) override {
      lines.push_back(channel + "|" + line);
    }
  };
  auto logging = std::make_shared<Logging>();
  auto quiet = std::make_shared<FakeSecrets>();
  const auto loggingHandle = CallbackHandleMap::shared().insert(logging);
  const auto quietHandle = CallbackHandleMap::shared().insert(quiet);
  // This entry returns its answer directly instead of through a result buffer, so callEntry does
  // not fit. The lambda pairs the answer with the status code and takes over an error buffer if
  // there is one.
  const auto enabled = [](TovrinCallbackHandle handle) {
    TovrinCoreCallStatus status{0, {0, 0, nullptr}};
    const int answer = table.connection_log_enabled(handle, &status);
    if (status.error_buf.data != nullptr) OwnedBuffer released(status.error_buf);
    return std::make_pair(answer, static_cast<int>(status.code));
  };
  EXPECT_EQ(enabled(loggingHandle), std::make_pair(1, 0));
  EXPECT_EQ(enabled(quietHandle), std::make_pair(0, 0));
  logging->wanted = false;
  EXPECT_EQ(enabled(loggingHandle), std::make_pair(0, 0));
  // No insert has given out this number. The answer 0 is the same as for an object that declines,
  // so only code 2 shows the failure.
  EXPECT_EQ(enabled(987654321), std::make_pair(0, 2));

  TovrinCoreCallStatus status{0, {0, 0, nullptr}};
  table.connection_log(loggingHandle, arg("imap"), arg("C: T1 LOGIN [hidden]"), &status);
  EXPECT_EQ(status.code, 0);
  table.connection_log(987654321, arg("smtp"), arg("S: 250 OK"), &status);
  EXPECT_EQ(status.code, 2);
  if (status.error_buf.data != nullptr) OwnedBuffer released(status.error_buf);
  // The line sent to the unknown handle reached no object, so just the first one is recorded.
  EXPECT_EQ(logging->lines, std::vector<std::string>{"imap|C: T1 LOGIN [hidden]"});

  table.free(loggingHandle);
  table.free(quietHandle);
}

// Follows the bytes of each HTTP operation through the fake, whose answers are built from its
// arguments, so a swapped or lost argument shows in the result.
TEST(CallbackEntries, HttpOperationsCarryTheirValuesAndTypedFailures) {
  auto host = std::make_shared<FakeSecrets>();
  const auto handle = CallbackHandleMap::shared().insert(host);

  auto ews = callEntry([&](auto* r, auto* s) {
    table.ews_http_post(handle, arg("https://ews"), arg("act"), arg("<e/>"), arg("Basic x"), r, s);
  });
  EXPECT_EQ(ews.code, 0);
  EXPECT_EQ(ews.result, utf8("https://ews|<e/>")) << "the response text crosses without a length";

  auto eas = callEntry([&](auto* r, auto* s) {
    table.eas_http_post(handle, arg("https://eas"), arg("Sync"), lowerData(hex("03 01 6A")).release(), r, s);
  });
  // Unlike the text above, binary data carries its length: 00 00 00 03, then the three body bytes
  // unchanged.
  EXPECT_EQ(eas.result, hex("00 00 00 03 03 01 6A"));

  auto bearer = callEntry([&](auto* r, auto* s) {
    table.bearer_http_request(handle, arg("PATCH"), arg("https://graph"), arg("tok"),
                              lowerWhole([](Writer& w) { writeOptionalData(w, hex("6F")); }).release(),
                              arg("application/json"), lowerOptionalString("k").release(), r, s);
  });
  // The response is a two-byte status, 00 C8 for 200, then the body with its length 2: 6F from the
  // optional request body and 6B, the letter k, from the optional last argument.
  EXPECT_EQ(bearer.result, hex("00 C8 00 00 00 02 6F 6B"));

  // This error type belongs to the operation itself, so it crosses as code 1 with a readable
  // value: case number 1, length 3, then "abc". Other exceptions end in code 2 with plain text.
  host->httpFailure = [] { throw EwsHttpBridgeError(EwsHttpBridgeError::Case::RequestFailed, "abc"); };
  auto typed =
      callEntry([&](auto* r, auto* s) { table.ews_http_post(handle, arg("e"), arg("a"), arg("x"), arg("z"), r, s); });
  EXPECT_EQ(typed.code, 1);
  EXPECT_EQ(typed.error, hex("00 00 00 01 00 00 00 03 61 62 63"));
  // On failure the result buffer stays as the caller set it, so the core has only the error buffer
  // to take over.
  EXPECT_FALSE(typed.resultTouched);

  table.free(handle);
}

// An exception must not cross the C interface, so each kind is turned into code 2 with a text: a
// standard exception gives its what(), an error type foreign to the operation gives its
// description, and a thrown value of any other type gives a fixed sentence.
TEST(CallbackEntries, AHostObjectThatThrowsNeverUnwindsIntoTheCore) {
  auto host = std::make_shared<FakeSecrets>();
  const auto handle = CallbackHandleMap::shared().insert(host);
  struct Odd {};
  const std::vector<std::pair<std::function<void()>, std::string>> failures = {
      {[] { throw std::runtime_error("keyring is locked"); }, "keyring is locked"},
      {[] { throw MailBridgeError(MailBridgeError::Case::ProviderFailed, "x"); },
       "Tovrin_Mail.MailBridgeError.ProviderFailed(message: \"x\")"},
      {[] { throw Odd{}; }, "unknown error in an AccountSecretsCallback implementation"},
  };
  for (const auto& [failure, text] : failures) {
    host->httpFailure = failure;
    auto o = callEntry([&](auto* r, auto* s) {
      table.bearer_http_request(handle, arg("GET"), arg("u"), arg("t"),
                                lowerWhole([](Writer& w) { w.writeU8(0); }).release(), arg(""),
                                lowerOptionalString(std::nullopt).release(), r, s);
    });
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(std::string(o.error.begin(), o.error.end()), text);
    EXPECT_FALSE(o.resultTouched);
    // The same failure is sent through a lookup, since those entries need the same protection as
    // the HTTP ones.
    host->configFailure = failure;
    auto lookup = callEntry([&](auto* r, auto* s) { table.load_config(handle, arg("imap"), r, s); });
    EXPECT_EQ(lookup.code, 2);
    EXPECT_EQ(std::string(lookup.error.begin(), lookup.error.end()), text);
  }
  // A malformed argument buffer is a failure of the entry, not of the process.
  host->httpFailure = nullptr;
  // With the HTTP switch cleared, the failure can come only from the argument. Its four bytes
  // announce nine bytes of data and none follow. The explicit length 4 is needed because a plain C
  // string would end at the first zero.
  auto malformed = callEntry([&](auto* r, auto* s) {
    table.eas_http_post(handle, arg("u"), arg("c"), lowerString(std::string("\0\0\0\x09", 4)).release(), r, s);
  });
  EXPECT_EQ(malformed.code, 2);
  EXPECT_EQ(std::string(malformed.error.begin(), malformed.error.end()), "bufferOverflow");
  table.free(handle);
}

TEST(CallbackEntries, AFreedHandleAnswersStaleAndFreeingTwiceOnlyLogs) {
  auto host = std::make_shared<FakeSecrets>();
  const auto handle = CallbackHandleMap::shared().insert(host);
  table.free(handle);
  // The host object is still alive in this test; the entry fails because the handle was removed,
  // not because the object is gone.
  auto stale = callEntry([&](auto* r, auto* s) { table.load_secret(handle, arg("k"), r, s); });
  EXPECT_EQ(stale.code, 2);
  EXPECT_EQ(std::string(stale.error.begin(), stale.error.end()), "unexpectedStaleHandle");
  EXPECT_FALSE(stale.resultTouched);

  // free has no status argument, so a log line is the one trace a second call can leave. Capturing
  // starts after the first free and expects exactly one line.
  testing::internal::CaptureStdout();
  table.free(handle);
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_THAT(line, testing::HasSubstr("was missing from the handle map"));
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}
