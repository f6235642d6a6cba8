// The real shared library, loaded with dlopen: contract, checksums, buffers, status records
// and calls from several threads.
#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "core_library.hpp"
#include "tovrin_core_checksums.h"
#include "test_paths.hpp"

using namespace tovrin_ffi_test;

namespace {

// Calls the core's exported C functions by name and checks what they leave in the returned buffer
// and in the status record. Most tests make a zeroed status, pass its address to the export, then
// read its code before they use the result. A returned buffer is the caller's to read, grow or
// free, and a grown buffer replaces the one passed in. The checksum tests compare the exports with
// the built header and run the generator script again on an edited copy of it. Tests with threads
// count failures in an atomic and assert on it after the join.
int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    // The listing also holds "." and "..", while a thread's entry is named by its number, so
    // skipping a leading dot leaves one entry for each thread.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

TEST(CoreContract, VersionIs35) {
  EXPECT_EQ(CORE_FN(tovrin_core_interface_contract_version)(), 35u);
}

// The list macro runs CHECK_ONE for each pair of item and built value. The counter then shows that
// the list is as long as the header's own count.
TEST(CoreContract, EveryChecksumExportAnswersTheBuiltValue) {
  int checked = 0;
// The item's name is pasted as text onto the symbol prefix, so an export is looked up by the same
// name as its entry in the list. The value is narrowed to the export's 16-bit return type before
// the comparison.
#define CHECK_ONE(item, value)                                                       \
  {                                                                                 \
    auto fn = resolve<uint16_t (*)(void)>("tovrin_core_checksum_" #item);            \
    EXPECT_EQ(fn(), static_cast<uint16_t>(value)) << #item;                          \
    ++checked;                                                                      \
  }
  TOVRIN_CORE_CHECKSUM_LIST(CHECK_ONE)
#undef CHECK_ONE
  EXPECT_EQ(checked, TOVRIN_CORE_CHECKSUM_COUNT);
  // The seven callback methods are among them, in slot order at the end.
  EXPECT_NE(CoreLibrary::get().symbol("tovrin_core_checksum_method_account_secrets_callback_bearer_http_request"),
            nullptr);
  EXPECT_NE(CoreLibrary::get().symbol("tovrin_core_checksum_method_account_secrets_callback_connection_log"), nullptr);
  // Clone, free and buffer exports carry no checksum.
  EXPECT_EQ(CoreLibrary::get().symbol("tovrin_core_checksum_buffer_alloc"), nullptr);
}

// Writes the header text into `dir`, runs the CMake script on it and answers the generated
// header's text. An empty answer means that the command failed, and its own output is discarded,
// so callers have to check for it.
std::string run_generator(const std::string& header_text, const std::string& dir) {
  std::filesystem::create_directories(dir);
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // command below reads the file.
  std::ofstream(dir + "/tovrin_core.h") << header_text;
  std::string cmd = std::string(TOVRIN_CMAKE_COMMAND) + " -DHEADER=" + dir + "/tovrin_core.h -DOUT_HEADER=" + dir +
                    "/out.h -P " + TOVRIN_CHECKSUM_SCRIPT + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(dir + "/out.h");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Answers the macro's whole `#define` line without its newline, or an empty text when the macro is
// absent.
std::string checksum_line(const std::string& generated, const std::string& macro) {
  // The space after the name keeps a macro from matching a longer one that starts with the same
  // words.
  auto at = generated.find("#define " + macro + " ");
  if (at == std::string::npos) return {};
  return generated.substr(at, generated.find('\n', at) - at);
}

TEST(CoreContract, ChangingAPrototypeChangesOnlyItsChecksum) {
  std::ifstream in(TOVRIN_CORE_HEADER);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string original = ss.str();
  // The process id keeps two runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("tovrin_ffi_checksum_" + std::to_string(::getpid()));

  std::string changed = original;
  // A renamed argument of one callback entry, and a reformatted (not changed) one.
  auto at = changed.find("TovrinString key, TovrinCoreBuffer* result /* string? */, TovrinCoreCallStatus* status);");
  // The replace below needs a real position: with npos it would throw instead of reporting a
  // failed test.
  ASSERT_NE(at, std::string::npos);
  // Only the type and the argument's name are replaced; the rest of the prototype stays as it was.
  changed.replace(at, std::strlen("TovrinString key"), "TovrinString secret_key");
  auto at2 = changed.find("TovrinString tovrin_core_fn_func_core_version(");
  ASSERT_NE(at2, std::string::npos);
  // Swaps the one space after the return type for a line break and four spaces, so that only white
  // space differs.
  changed.replace(at2, std::strlen("TovrinString "), "TovrinString\n    ");

  std::string before = run_generator(original, (dir / "a").string());
  std::string after = run_generator(changed, (dir / "b").string());
  // Both generated texts are in memory by now, so the directories can go before the first
  // assertion that might end the test.
  std::filesystem::remove_all(dir);
  // Two failed runs would give equal empty lines and let the equality checks below pass, so both
  // texts must hold something.
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(after.empty());
  const std::string secret = "TOVRIN_CORE_CHECKSUM_METHOD_ACCOUNT_SECRETS_CALLBACK_LOAD_SECRET";
  const std::string config = "TOVRIN_CORE_CHECKSUM_METHOD_ACCOUNT_SECRETS_CALLBACK_LOAD_CONFIG";
  const std::string version = "TOVRIN_CORE_CHECKSUM_FUNC_CORE_VERSION";
  EXPECT_NE(checksum_line(before, secret), checksum_line(after, secret));
  // The config entry stands for the untouched prototypes, and the version entry below for the one
  // that was only reformatted.
  EXPECT_EQ(checksum_line(before, config), checksum_line(after, config));
  EXPECT_EQ(checksum_line(before, version), checksum_line(after, version));
}

TEST(CoreVersion, PlainExportsGiveAFreshTextEachCall) {
  char* a = CORE_FN(tovrin_core_version)();
  char* b = CORE_FN(tovrin_core_version)();
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "tovrin-mime-0.1.0");
  EXPECT_EQ(std::strlen(a), 17u);
  // Both texts are still held here, so different addresses prove that the second call did not hand
  // out the first one's storage.
  EXPECT_NE(a, b);
  CORE_FN(tovrin_core_string_free)(a);
  CORE_FN(tovrin_core_string_free)(b);
  // Freeing null is allowed and does nothing that the caller has to handle.
  CORE_FN(tovrin_core_string_free)(nullptr);
}

TEST(CoreVersion, ProtocolExportLeavesTheStatusUntouchedOnSuccess) {
  auto st = fresh_status();
  TovrinCoreBuffer b = CORE_FN(tovrin_core_fn_func_core_version)(&st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(st.error_buf.data, nullptr);
  EXPECT_EQ(st.error_buf.len, 0u);
  EXPECT_EQ(st.error_buf.capacity, 0u);
  // The text comes in a buffer of exactly its own size, with no spare room.
  EXPECT_EQ(b.len, b.capacity);
  EXPECT_EQ(take(b), "tovrin-mime-0.1.0");
}

TEST(CoreBuffer, AllocIsZeroFilledAndReserveKeepsTheBytes) {
  auto st = fresh_status();
  TovrinCoreBuffer b = CORE_FN(tovrin_core_buffer_alloc)(5, &st);
  ASSERT_EQ(st.code, 0);
  EXPECT_EQ(b.len, 5u);
  EXPECT_EQ(b.capacity, 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.data[i], 0);
  b.data[0] = 'h';
  b.data[4] = 'o';
  // Reserve takes the buffer by value and answers the one to use from now on, so the result has to
  // replace `b`.
  b = CORE_FN(tovrin_core_buffer_reserve)(b, 100, &st);
  ASSERT_EQ(st.code, 0);
  // The amount is room beyond the current length, not a total: 5 + 100 = 105 at least. The length
  // itself stays 5.
  EXPECT_GE(b.capacity, 105u);
  EXPECT_EQ(b.len, 5u);
  EXPECT_EQ(b.data[0], 'h');
  EXPECT_EQ(b.data[4], 'o');
  CORE_FN(tovrin_core_buffer_free)(b, &st);
  EXPECT_EQ(st.code, 0);

  // A zero-length buffer has no storage, only null data, and free has to accept it in that form.
  TovrinCoreBuffer empty = CORE_FN(tovrin_core_buffer_alloc)(0, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.len, 0u);
  CORE_FN(tovrin_core_buffer_free)(empty, &st);
  EXPECT_EQ(st.code, 0);
}

TEST(CoreBuffer, FromBytesCopies) {
  std::string text = "abc";
  auto b = arg(text);
  // Changes the source after the call: a buffer that still pointed at it would read "xbc".
  text[0] = 'x';
  EXPECT_EQ(b.len, 3u);
  EXPECT_EQ(take(b), "abc");
}

// A long text result lends the core's own storage; the caller frees it, or grows and then
// frees it, through the same calls as any buffer, from any thread.
TEST(CoreBuffer, ALongTextResultIsFreedOrGrownLikeAnyOther) {
  std::string body;
  // Adds whole lines until the size reaches 400000 bytes, so the result is long and its first line
  // is known.
  for (int line = 0; body.size() < 400000; ++line) body += "line " + std::to_string(line) + " of a long body\r\n";
  const std::string raw = "From: a@example.org\r\nSubject: long\r\nContent-Type: text/plain\r\n\r\n" + body;
  // Each call parses the message again and hands its caller a new buffer to free.
  auto plain = [&] {
    auto st = fresh_status();
    auto b = CORE_FN(tovrin_core_fn_func_parse_rfc822_plain_text)(arg(be_string(raw)), &st);
    EXPECT_EQ(st.code, 0);
    return b;
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto b = plain();
        if (b.len < 400000 || b.len > b.capacity || std::string_view(reinterpret_cast<char*>(b.data), 7) != "line 0 ")
          ++failures;
        auto st = fresh_status();
        // Alternates between growing and plain freeing: thread 0 grows in rounds 0, 2 and 4,
        // thread 1 in rounds 1 and 3.
        if ((t + i) % 2 == 0) {
          // The length and the last 8 bytes are copied out before reserve, which may move the
          // storage.
          const auto len = b.len;
          const std::string tail(reinterpret_cast<char*>(b.data) + len - 8, 8);
          b = CORE_FN(tovrin_core_buffer_reserve)(b, 3, &st);
          if (st.code != 0 || b.len != len || b.capacity < len + 3 || b.data[0] != 'l') ++failures;
          // Writes into the reserved room past the old length, then raises the length so that the
          // buffer covers the new bytes.
          std::memcpy(b.data + len, "end", 3);
          b.len = len + 3;
          // `len` is still the old length, so the view covers the last 8 old bytes and the 3 new
          // ones, 11 in all.
          if (std::string_view(reinterpret_cast<char*>(b.data) + len - 8, 11) != tail + "end") ++failures;
        }
        CORE_FN(tovrin_core_buffer_free)(b, &st);
        if (st.code != 0) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// One wrong call together with the text its status must carry.
struct BufferFault {
  const char* name;
  std::function<void(TovrinCoreCallStatus*)> call;
  const char* message;
};

TEST(CoreBuffer, FaultsAreInternalErrorsWithTheirTexts) {
  // Static, so the lambdas can take its address without a capture.
  static uint8_t byte = 1;
  const std::vector<BufferFault> cases = {
      {"negative length",
       [](TovrinCoreCallStatus* st) { CORE_FN(tovrin_core_buffer_from_bytes)(TovrinForeignBytes{-1, &byte}, st); },
       "bytes length negative or overflowed"},
      {"null data",
       [](TovrinCoreCallStatus* st) { CORE_FN(tovrin_core_buffer_from_bytes)(TovrinForeignBytes{4, nullptr}, st); },
       "null ForeignBytes had non-zero length"},
      {"free null data with capacity",
       [](TovrinCoreCallStatus* st) { CORE_FN(tovrin_core_buffer_free)(TovrinCoreBuffer{8, 0, nullptr}, st); },
       "buffer data is null but capacity is 8 and len is 0"},
      {"alloc too large",
       [](TovrinCoreCallStatus* st) { CORE_FN(tovrin_core_buffer_alloc)(UINT64_MAX, st); },
       "buffer size 18446744073709551615 is too large"},
      {"reserve overflow",
       [](TovrinCoreCallStatus* st) { CORE_FN(tovrin_core_buffer_reserve)(TovrinCoreBuffer{0, 0, nullptr}, UINT64_MAX, st); },
       "buffer size 0 + 18446744073709551615 is too large"},
  };
  for (const auto& c : cases) {
    // A new status for each case, so a code or text left by one fault cannot pass for the next
    // one's.
    auto st = fresh_status();
    c.call(&st);
    // Code 2 is an internal error; code 1 is kept for errors that a function declares.
    EXPECT_EQ(st.code, 2) << c.name;
    EXPECT_EQ(internal_message(st), c.message) << c.name;
  }
}

TEST(CoreConcurrency, CallsFromSeveralThreadsLeaveNoThreadBehind) {
  // Counted before any worker starts and again after all are joined, so a difference would be a
  // thread started by the core.
  const int before = thread_count();
  std::atomic<int> failures{0};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&failures] {
        for (int i = 0; i < 500; ++i) {
          auto st = fresh_status();
          auto b = CORE_FN(tovrin_core_fn_func_core_version)(&st);
          if (st.code != 0 || take(b) != "tovrin-mime-0.1.0") ++failures;
          // Sizes run from 0 to 499, so the first round also grows a buffer that has no storage.
          auto a = CORE_FN(tovrin_core_buffer_alloc)(static_cast<uint64_t>(i), &st);
          a = CORE_FN(tovrin_core_buffer_reserve)(a, 16, &st);
          CORE_FN(tovrin_core_buffer_free)(a, &st);
          if (st.code != 0) ++failures;
        }
      });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
