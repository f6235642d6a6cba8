// What a search of the newest mail for invitations holds of a large message. This program counts
// the large allocations made through operator new, so it is its own executable.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "tovrin_ffi/store_handle.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_wire/records.hpp"

namespace {

// While set: allocations at least this large are counted, and the largest one is kept.
std::atomic<std::size_t> watched{0};
std::atomic<int> large_allocations{0};
std::atomic<std::size_t> largest{0};

// The replaced operator new takes its blocks from malloc: they go back to free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void give(void* p) noexcept { std::free(p); }

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The core library's own calls still reach the sanitizer's allocation functions, so a block may
// be made on one side and freed on the other: both come from the same heap.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
#endif

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const std::size_t w = watched.load(std::memory_order_relaxed);
  if (w && malloc_usable_size(p) >= w) large_allocations.fetch_add(1, std::memory_order_relaxed);
  if (w) {
    const std::size_t size = malloc_usable_size(p);
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }

namespace {

using namespace fixtures;
namespace d = tovrin_domain;

constexpr std::size_t kLines = 80000;  // about 6.2 MB of base64

// A short text and a large attachment; `inserted` goes in at byte `at` of the attachment's lines.
std::string large_source(const std::string& inserted, std::size_t at) {
  std::string raw =
      "From: alice@example.com\r\nSubject: Scan\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nThe scan, attached\r\n--b\r\nContent-Type: "
      "application/octet-stream; name=\"scan.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  std::string lines;
  lines.reserve(kLines * 78);
  for (std::size_t line = 0; line < kLines; ++line) lines.append(76, 'Q').append("\r\n");
  if (!inserted.empty()) lines.insert(std::min(at - std::min(at, raw.size()), lines.size()), inserted);
  return raw + lines + "--b--\r\n";
}

// Each large message is answered with its source only where the source names a calendar, found
// wherever it stands (across the pieces it is read in too); one that names none is never held
// whole, nor more than a piece of it at a time.
TEST(CalendarMaterialMemory, ALargeSourceIsReadInPiecesAndAnsweredOnlyWhereItNamesACalendar) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::string inserted;
    std::size_t at;
    bool source;
  };
  const Case cases[] = {
      {"nothing of a calendar", "", 0, false},
      {"a calendar's type across the first piece's end", "\r\n--b\r\nContent-Type: TEXT/Calendar\r\n\r\n",
       kPiece - 20, true},
      {"a calendar's text across a later piece's end", "\r\nBEGIN:VCALENDAR\r\n", 3 * kPiece - 8, true},
      {"an invitation's file type near the end", "\r\napplication/ics\r\n", kLines * 78 - 100, true},
      {"near misses across a piece's end", "\r\ntext/calenda\r\nbegin:vcalenda\r\n", kPiece - 10, false},
  };
  TempDir dir;
  auto store = tovrin_store::MailStore::open(dir.file("db.sqlite"));
  const auto id = account_id(1);
  store.upsert_account(account(id));
  store.upsert_mailbox(mailbox(id, "INBOX"));
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto m = message(id, "m" + std::to_string(i), {"INBOX"});
    const std::string raw = large_source(cases[i].inserted, cases[i].at);
    sizes.push_back(raw.size());
    m.raw_rfc822 = d::Bytes(raw.begin(), raw.end());
    store.upsert_message(m);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string payload = "{\"messageIds\":[{\"accountId\":\"" + id.to_string() + "\",\"providerMessageId\":\"m" +
                                std::to_string(i) + "\"}]}";
    large_allocations = 0;
    largest = 0;
    watched = sizes[i] / 2;
    const auto answer =
        tovrin_ffi::store_bridge::store_invoke::dispatch(store, "loadMessagesCalendarMaterial", payload);
    watched = 0;
    if (!cases[i].source) {
      EXPECT_EQ(large_allocations.load(), 0) << "the source was held whole";
      EXPECT_LT(largest.load(), kPiece + kPiece / 2) << "more than a piece held at once";
    }
    const auto map = nlohmann::json::parse(answer);
    const auto key = id.to_string() + ":m" + std::to_string(i);
    ASSERT_TRUE(map.contains(key));
    const auto m = tovrin_wire::from_json<d::Message>(map[key].dump());
    ASSERT_EQ(m.raw_rfc822.has_value(), cases[i].source);
    if (cases[i].source) {
      EXPECT_EQ(m.raw_rfc822->size(), sizes[i]);
    }
    EXPECT_EQ(m.subject, store.load_message_to_rewrite({id, "m" + std::to_string(i)})->subject);
  }
}

}  // namespace
