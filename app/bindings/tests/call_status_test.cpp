// The call routine: each status code becomes a value, a typed error, an interface error or a
// stop; error buffers are given back in every case.
#include "test_support.hpp"
#include "tovrin_bindings/errors.hpp"
#include "tovrin_bindings/functions.hpp"
#include "tovrin_bindings/objects.hpp"

using namespace tovrin_bindings;
using bindings_test::hex;
using bindings_test::utf8;

namespace {

// A call that "fails" with this status and error bytes (a core buffer, as the core would set).
auto failingCall(std::int8_t code, const Bytes& error) {
  return [code, error](TovrinCoreCallStatus* status) {
    status->code = code;
    status->error_buf =
        error.empty() && code != 1 ? TovrinCoreBuffer{0, 0, nullptr} : bindings_test::coreBuffer(error).release();
    return std::int32_t{0};
  };
}

}  // namespace

TEST(CallStatus, SuccessReturnsTheRawResult) {
  EXPECT_EQ(makeCoreCall([](TovrinCoreCallStatus*) { return std::int32_t{42}; }, throwStoreBridgeError), 42);
  EXPECT_EQ(coreVersion(), "tovrin-mime-0.1.0");
}

TEST(CallStatus, DeclaredErrorsAreThrownAsTheirEnum) {
  try {
    makeCoreCall(failingCall(1, hex("00 00 00 02 00 00 00 03 61 62 63")), throwStoreBridgeError);
    ADD_FAILURE() << "no error";
  } catch (const StoreBridgeError& e) {
    EXPECT_EQ(e.errorCase(), StoreBridgeError::Case::OperationFailed);
    EXPECT_EQ(e.message(), "abc");
  }
  // Malformed error values become interface errors instead of the typed error.
  EXPECT_INTERFACE_ERROR(makeCoreCall(failingCall(1, hex("00 00 00 04 00 00 00 00")), throwMailBridgeError),
                         unexpectedEnumCase);
  EXPECT_INTERFACE_ERROR(makeCoreCall(failingCall(1, hex("00 00 00 01 00 00 00 00 00")), throwStoreBridgeError),
                         incompleteData);
  EXPECT_INTERFACE_ERROR(makeCoreCall(failingCall(1, hex("00 00 00 01 00 00 00 00")), nullptr),
                         unexpectedCoreCallError);
}

TEST(CallStatus, InternalFailuresAndUnknownCodes) {
  try {
    makeCoreCall(failingCall(2, utf8("disk on fire")), throwSyncBridgeError);
    ADD_FAILURE() << "no error";
  } catch (const InterfaceInternalError& e) {
    EXPECT_EQ(e.errorCase(), InterfaceInternalError::Case::corePanic);
    EXPECT_STREQ(e.what(), "disk on fire");
  }
  try {
    makeCoreCall(failingCall(2, {}), throwSyncBridgeError);
    ADD_FAILURE() << "no error";
  } catch (const InterfaceInternalError& e) {
    EXPECT_EQ(e.errorCase(), InterfaceInternalError::Case::corePanic);
    EXPECT_STREQ(e.what(), "Core panicked");
  }
  for (std::int8_t code : {std::int8_t{4}, std::int8_t{7}, std::int8_t{-1}})
    EXPECT_INTERFACE_ERROR(makeCoreCall(failingCall(code, {}), nullptr), unexpectedCoreCallStatusCode);
}

TEST(CallStatusDeathTest, CancellationStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(makeCoreCall(failingCall(3, {}), nullptr), "Cancellation not supported yet");
}

TEST(CallStatus, AParseCallTheCoreFailsIsAnErrorForTheCaller) {
  // The core fails a parse call only on a malformed argument; the wrappers never send one, so
  // send it here through the same routine the wrappers use.
  EXPECT_INTERFACE_ERROR(coreCall([](TovrinCoreCallStatus* status) {
                           OwnedBuffer raw = bindings_test::coreBuffer(hex("00 00 00 05 61 62"));
                           return tovrin_core_fn_func_parse_rfc822_plain_text(raw.release(), status);
                         }),
                         corePanic);
}

TEST(CallStatus, EntryCheckRunsBeforeEveryCallButNotForReleasing) {
  static int calls = 0;
  auto scanner = std::make_unique<CoreSecurityScanner>();
  setCoreEntryCheck([] { ++calls; });
  coreVersion();
  EXPECT_EQ(calls, 1);
  scanner->scanEngineVersion();
  EXPECT_EQ(calls, 2) << "one check per call, the lent reference included";
  scanner.reset();
  EXPECT_EQ(calls, 2) << "releasing a wrapper may happen on any thread";
  setCoreEntryCheck(nullptr);
  coreVersion();
  EXPECT_EQ(calls, 2);
}
