// The byte encoding, argument reading, error wire forms, counted handles, the poisonable
// lock and the per-call runtime.
#include <gtest/gtest.h>

#include <thread>

#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/call.hpp"
#include "tovrin_ffi/codec.hpp"
#include "tovrin_ffi/errors.hpp"
#include "tovrin_ffi/handle.hpp"
#include "tovrin_ffi/poison_lock.hpp"
#include "tovrin_ffi/runtime.hpp"

using namespace tovrin_ffi;

namespace {

std::vector<uint8_t> v(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

std::string lift_fault(const std::vector<uint8_t>& bytes, int what) {
  try {
    ByteReader r(bytes.data(), bytes.size());
    if (what == 0) r.get_bool();
    if (what == 1) r.get_optional_string();
    if (what == 2) r.get_string();
    if (what == 3) r.get_bytes();
    r.finish();
  } catch (const LiftError& e) {
    return e.what();
  }
  return "";
}

TEST(Codec, ReadingFaultsCarryTheirTexts) {
  struct Case {
    std::vector<uint8_t> bytes;
    int what;
    const char* fault;
  };
  const std::vector<Case> cases = {
      {v({2}), 0, "unexpected byte for Boolean"},
      {v({2}), 1, "unexpected tag byte for Option"},
      {v({0, 0, 0}), 2, "not enough bytes remaining in buffer (3 < 4)"},
      {v({0, 0, 0, 5, 'a'}), 2, "not enough bytes remaining in buffer (1 < 5)"},
      {v({0xff, 0xff, 0xff, 0xfe}), 3, "out of range integral type conversion attempted"},
      {v({0x7f, 0xff, 0xff, 0xff}), 3, "not enough bytes remaining in buffer (0 < 2147483647)"},
      {v({0, 0, 0, 1, 'a', 'b', 'c'}), 2, "junk data left in buffer after lifting (count: 2)"},
      {v({0, 0, 0, 2, 0xc3, 0x28}), 2, "invalid utf-8 sequence of 1 bytes from index 0"},
      {v({0, 0, 0, 2, 'a', 0xe2}), 2, "incomplete utf-8 byte sequence from index 1"},
      {v({0, 0, 0, 2, 0xc3, 0xa9}), 2, ""},
      {v({1, 0, 0, 0, 0}), 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lift_fault(c.bytes, c.what), c.fault);
}

TEST(Codec, WriterRoundTripsBigEndian) {
  ByteWriter w;
  w.put_u16(0x0102);
  w.put_i32(-2);
  w.put_u64(0x0102030405060708ULL);
  w.put_optional_string(std::string("é"));
  w.put_optional_bytes(std::nullopt);
  const auto b = w.take();
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 6), v({1, 2, 0xff, 0xff, 0xff, 0xfe}));
  ByteReader r(b.data(), b.size());
  EXPECT_EQ(r.get_u16(), 0x0102);
  EXPECT_EQ(r.get_i32(), -2);
  EXPECT_EQ(r.get_u64(), 0x0102030405060708ULL);
  EXPECT_EQ(r.get_optional_string(), std::optional<std::string>("é"));
  EXPECT_EQ(r.get_optional_bytes(), std::nullopt);
  EXPECT_NO_THROW(r.finish());
}

TEST(ErrorEnums, WireFormAndDisplayText) {
  EXPECT_EQ(SyncBridgeError::sync_failed("x").wire_bytes(), v({0, 0, 0, 3, 0, 0, 0, 1, 'x'}));
  EXPECT_EQ(StoreBridgeError::operation_failed("").wire_bytes(), v({0, 0, 0, 2, 0, 0, 0, 0}));
  auto unsupported = MailBridgeError::unsupported_provider("eas");
  EXPECT_STREQ(unsupported.what(), "unsupported provider: eas");
  EXPECT_EQ(unsupported.wire_bytes(), v({0, 0, 0, 3, 0, 0, 0, 3, 'e', 'a', 's'}));
  EXPECT_EQ(SecurityBridgeError::parse_failed("p").case_index(), 1);
}

TEST(Arguments, BufferFaultsAndBooleans) {
  auto fault = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const ArgError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(fault([] { ArgBuffer b({4, 9, make_buffer("abcd").data}); b.string("path"); }),
            "Failed to convert arg 'path': buffer len 9 exceeds its capacity 4");
  EXPECT_EQ(fault([] { lift_bool(2, "defer_non_inbox"); }),
            "Failed to convert arg 'defer_non_inbox': unexpected byte for Boolean");
  EXPECT_EQ(fault([] { ArgBuffer b(make_buffer(std::string("\x02", 1))); b.optional_string("payload_json"); }),
            "Failed to convert arg 'payload_json': unexpected tag byte for Option");
  ArgBuffer empty({0, 0, nullptr});
  EXPECT_EQ(empty.string("s"), "");
  EXPECT_TRUE(lift_bool(1, "b"));
}

TEST(Buffers, ALongTextIsHandedOverWholeAndComesBackOnce) {
  const std::size_t kept_before = handed_over_texts();
  const auto bytes = [](const TovrinCoreBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data), static_cast<std::size_t>(b.len));
  };

  // Short texts and strings the caller keeps are copied.
  TovrinCoreBuffer small = make_buffer(std::string(100, 's'));
  std::string kept(300000, 'k');
  TovrinCoreBuffer copied = make_buffer(kept);
  EXPECT_EQ(handed_over_texts(), kept_before);
  EXPECT_NE(copied.data, reinterpret_cast<std::uint8_t*>(kept.data()));
  EXPECT_EQ(bytes(small), std::string(100, 's'));
  EXPECT_EQ(bytes(copied), kept);
  release_buffer(small);
  release_buffer(copied);

  // A long temporary lends its storage; freeing the buffer drops the text.
  std::string answer(300000, 'a');
  answer.back() = 'z';
  const auto* storage = reinterpret_cast<const std::uint8_t*>(answer.data());
  TovrinCoreBuffer whole = make_buffer(std::move(answer));
  EXPECT_EQ(whole.data, storage);
  EXPECT_EQ(whole.len, 300000u);
  EXPECT_EQ(whole.capacity, 300000u);
  EXPECT_EQ(handed_over_texts(), kept_before + 1);
  EXPECT_EQ(bytes(whole).back(), 'z');
  release_buffer(whole);
  EXPECT_EQ(whole.data, nullptr);
  EXPECT_EQ(handed_over_texts(), kept_before);

  // Growing one moves its bytes into a block of its own, which frees like any other.
  TovrinCoreBuffer grown = make_buffer(std::string(200000, 'g'));
  grow_buffer(grown, 200010);
  EXPECT_EQ(handed_over_texts(), kept_before);
  EXPECT_EQ(grown.len, 200000u);
  EXPECT_EQ(grown.capacity, 200010u);
  grown.data[200000] = '!';
  grown.len = 200001;
  EXPECT_EQ(bytes(grown), std::string(200000, 'g') + "!");
  release_buffer(grown);
}

TEST(Boundary, DeclaredUndeclaredAndUnknownFailures) {
  auto run = [](auto&& body) {
    TovrinCoreCallStatus st{0, {0, 0, nullptr}};
    guarded_call<StoreBridgeError>(&st, body);
    std::vector<uint8_t> bytes(st.error_buf.data, st.error_buf.data + st.error_buf.len);
    release_buffer(st.error_buf);
    return std::make_pair(static_cast<int>(st.code), bytes);
  };
  auto declared = run([] { throw StoreBridgeError::open_failed("x"); });
  EXPECT_EQ(declared.first, 1);
  EXPECT_EQ(declared.second, v({0, 0, 0, 1, 0, 0, 0, 1, 'x'}));
  auto other = run([] { throw SyncBridgeError::sync_failed("y"); });
  EXPECT_EQ(other.first, 2);
  EXPECT_EQ(other.second, v({'y'}));
  auto unknown = run([] { throw 42; });
  EXPECT_EQ(unknown.first, 2);
  EXPECT_EQ(std::string(unknown.second.begin(), unknown.second.end()), "Unknown panic!");
  auto fine = run([] {});
  EXPECT_EQ(fine.first, 0);
  EXPECT_TRUE(fine.second.empty());
}

struct Tracked {
  static inline int destroyed = 0;
  ~Tracked() { ++destroyed; }
};

TEST(Handles, EachReferenceIsReleasedOnceAndTheObjectFreedOnce) {
  Tracked::destroyed = 0;
  TovrinHandle h = Counted<Tracked>::create();
  EXPECT_EQ(Counted<Tracked>::clone(h), h);
  { MethodRef<Tracked> call(h); }  // a method call consumes one reference
  EXPECT_EQ(Tracked::destroyed, 0);
  EXPECT_EQ(Counted<Tracked>::from(h).use_count(), 1);
  Counted<Tracked>::release(h);
  EXPECT_EQ(Tracked::destroyed, 1);
  EXPECT_THROW(Counted<Tracked>::release(nullptr), std::logic_error);
  TovrinHandle other = Counted<int>::create(3);
  EXPECT_THROW(Counted<Tracked>::from(other), std::logic_error);
  Counted<int>::release(other);
}

TEST(Handles, ConcurrentCloneAndRelease) {
  Tracked::destroyed = 0;
  TovrinHandle h = Counted<Tracked>::create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([h] {
      for (int i = 0; i < 1000; ++i) {
        Counted<Tracked>::clone(h);
        MethodRef<Tracked> call(h);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Tracked::destroyed, 0);
  Counted<Tracked>::release(h);
  EXPECT_EQ(Tracked::destroyed, 1);
}

TEST(PoisonLockTest, UnexpectedFailurePoisonsForGoodDeclaredErrorDoesNot) {
  PoisonLock<int> lock(0);
  auto poisoned = [] { return StoreBridgeError::operation_failed("poisoned lock: another task failed inside"); };
  EXPECT_THROW(lock.with([](int&) -> int { throw StoreBridgeError::operation_failed("no"); }, poisoned),
               StoreBridgeError);
  EXPECT_EQ(lock.with([](int& x) { return ++x; }, poisoned), 1);
  EXPECT_THROW(lock.with([](int&) -> int { throw std::runtime_error("bug"); }, poisoned), std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  try {
    lock.with([](int& x) { return x; }, poisoned);
    FAIL();
  } catch (const StoreBridgeError& e) {
    EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
  }
}

TEST(Runtime, RunsOnTheCallingThreadAndIsGoneAfterwards) {
  EXPECT_FALSE(runtime::CallRuntime::is_current());
  std::thread::id ran_on;
  int result = sync_bridge::run_async([&] {
    ran_on = std::this_thread::get_id();
    EXPECT_TRUE(runtime::CallRuntime::is_current());
    return 5;
  });
  EXPECT_EQ(result, 5);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_FALSE(runtime::CallRuntime::is_current());
  EXPECT_THROW(bridge_util::run_async([]() -> int { throw MailBridgeError::provider_failed("p"); }), MailBridgeError);
  EXPECT_FALSE(runtime::CallRuntime::is_current());
}

}  // namespace
