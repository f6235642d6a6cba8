// What decoding a large record holds at once. This program counts every allocation made through
// operator new, so it is its own executable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include <nlohmann/json.hpp>

#include "tovrin_app/json.hpp"
#include "tovrin_app/message.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> largest{0};

void note(std::size_t size) {
  if (!counting.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

void* take(std::size_t size) {
  note(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  note(size);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  note(size);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tovrin_app {
namespace {

// The largest single block `work` allocates.
template <class F>
std::size_t largestBlockOf(F&& work) {
  largest = 0;
  counting = true;
  work();
  counting = false;
  return largest;
}

Bytes randomBytes(std::size_t size) {
  std::mt19937 random(7);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

TEST(DecodeMemory, Base64TextDecodesHoldingOnlyItsBytes) {
  const Bytes source = randomBytes(3u << 20);
  const std::string text = base64Encode(source);
  std::optional<Bytes> decoded;
  const std::size_t block = largestBlockOf([&] { decoded = base64Decode(text); });
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, source);
  // The bytes themselves, no working copy of the text beside them.
  EXPECT_LE(block, source.size() + 16) << "decoding 4 MB of base64 allocated a block of " << block << " bytes";

  std::string lines;
  for (std::size_t k = 0; k < text.size(); k += 76) lines += text.substr(k, 76) + "\r\n";
  const std::size_t junkBlock = largestBlockOf([&] { decoded = base64DecodeIgnoringJunk(lines); });
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, source);
  EXPECT_LE(junkBlock, lines.size() / 4 * 3 + 16) << "decoding lines allocated a block of " << junkBlock << " bytes";
}

TEST(DecodeMemory, AStoredMessagesSourceIsDecodedWithoutAWorkingCopyOfItsSymbols) {
  Message m(AccountID{*Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff")}, "INBOX:7");
  m.rawRFC822 = randomBytes(3u << 20);
  const std::string record = toJson(m);
  Message read;
  const std::size_t block = largestBlockOf([&] { read = fromJson<Message>(record); });
  ASSERT_EQ(read.rawRFC822, m.rawRFC822);
  // The parser's buffer for the text grows to at most twice its length; the decode adds no block
  // larger than that (a working copy of the symbols was four bytes to a character).
  EXPECT_LE(block, 2 * record.size()) << "reading a " << record.size() << "-byte record allocated a block of "
                                      << block << " bytes";
}

TEST(DecodeMemory, AMessageWithALargeSourceIsWrittenInOneBlockOfItsLength) {
  Message m(AccountID{*Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff")}, "INBOX:8");
  m.subject = "Large scan";
  m.bodyPlain = "The scan is attached.";
  m.rawRFC822 = randomBytes(3u << 20);
  std::string text;
  const std::size_t block = largestBlockOf([&] { text = messageToJson(m); });
  // The record as the tree writes it, the source's place in it aside.
  EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(toJson(m)));
  EXPECT_EQ(fromJson<Message>(text).rawRFC822, m.rawRFC822);
  // One block for the text, of its length: no tree's copy of the source's symbols beside it, no
  // text grown by doubling.
  EXPECT_LE(block, text.size() + 64) << "writing a " << text.size() << "-byte record allocated a block of " << block
                                     << " bytes";
}

TEST(DecodeMemory, Base64CasesDecodeAsBefore) {
  struct Case {
    const char* text;
    bool ignoringJunk;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", false, ""},
      {"TWFu", false, "Man"},
      {"TWE=", false, "Ma"},
      {"TQ==", false, "M"},
      {"TWFuTWE=", false, "ManMa"},
      {"TWF", false, std::nullopt},
      {"TW=u", false, std::nullopt},
      {"T===", false, std::nullopt},
      {"!!!!", false, std::nullopt},
      {"TW\r\nFu", false, std::nullopt},
      {"TW\r\nFu", true, "Man"},
      {"TWE=junk", true, "Ma"},
      {"T Q", true, "M"},
      {"T", true, std::nullopt},
      {"TWFuT", true, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = c.ignoringJunk ? base64DecodeIgnoringJunk(c.text) : base64Decode(c.text);
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace tovrin_app
