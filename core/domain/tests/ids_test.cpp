/*
 * Checks how ids are trimmed and how an account id plus text parts becomes one storage key and is
 * read back. The create functions trim white space, while plain aggregate values keep their text,
 * and a key stores whatever text the value holds. Decoding is told how many parts to expect, so
 * writer and reader must agree on that count.
 */
#include "tovrin_domain/ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin_domain {
namespace {

// Already in the lower-case hyphenated form that encoding writes, so expected keys can spell it
// out literally.
const AccountId kAccount = AccountId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

TEST(Normalize, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(normalize("  INBOX\n"), "INBOX");
  EXPECT_EQ(normalize(" \t\xE3\x80\x80 "), "");
  EXPECT_EQ(normalize("two words"), "two words");
  // The literal is split because a hex escape takes in as many hex digits as follow it, and the
  // letter a is one.
  EXPECT_EQ(normalize("\xC2\xA0\xE2\x80\x8A" "a b\xE2\x80\xA8\xC2\x85"), "a b");
  // Zero-width space has no White_Space property and stays.
  EXPECT_EQ(normalize("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");
  EXPECT_EQ(normalize_provider_message_id(" m1 "), "m1");
}

TEST(Normalize, TrimsEveryWhiteSpaceCharacter) {
  const char* spaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                          "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                          "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                          "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                          "\xE3\x80\x80"};
  for (const char* s : spaces) EXPECT_EQ(normalize(std::string(s) + "id" + s), "id") << s;
  // The record separator and other control characters are not white space.
  EXPECT_EQ(normalize("\x1E" "id\x1F"), "\x1E" "id\x1F");
  // A lone lead byte at the edge is kept rather than cut mid-character.
  EXPECT_EQ(normalize("\xE2\x80" "id"), "\xE2\x80" "id");
}

TEST(Ids, ConstructorTrimsButPlainValueKeepsTheText) {
  const MessageId built = MessageId::create(kAccount, " abc ");
  EXPECT_EQ(built.provider_message_id, "abc");
  const MessageId as_read{kAccount, " abc "};
  // The account is the same, so the untrimmed text alone makes the two unequal.
  EXPECT_NE(built, as_read);
  EXPECT_EQ(MailboxId::create(kAccount, "\tINBOX ").provider_mailbox_id, "INBOX");
}

TEST(StorageKey, EncodesBareUuidAndParts) {
  EXPECT_EQ(encode_storage_key(kAccount, std::vector<std::string>()), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  const auto bare = decode_storage_key(0, "67e55044-10b1-426f-9247-bb680e5fe0c8");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->account_id, kAccount);
  EXPECT_TRUE(bare->parts.empty());

  const std::string key = encode_storage_key(kAccount, {"a", ""});
  // One separator goes before each part, so two parts give two separators and the empty last part
  // shows up as a trailing one.
  EXPECT_EQ(key, "67e55044-10b1-426f-9247-bb680e5fe0c8\x1E" "a\x1E");
  const auto decoded = decode_storage_key(2, key);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->parts, (std::vector<std::string>{"a", ""}));

  EXPECT_EQ(MailboxId::create(kAccount, "INBOX").storage_key(), encode_storage_key(kAccount, {"INBOX"}));
  EXPECT_EQ((MessageId{kAccount, " m "}.storage_key()), encode_storage_key(kAccount, {" m "}));
}

TEST(StorageKey, RoundTripsInEveryUuidSpelling) {
  const std::vector<std::string> parts{"INBOX", " spaced ", "", "ünïcode"};
  const std::string tail = "\x1E" "INBOX\x1E spaced \x1E\x1E" "ünïcode";
  // Four layouts, each with lower-case and upper-case digits. The urn prefix stays lower case,
  // since UnusableKeysGiveNothing shows the upper-case prefix refused.
  for (const std::string& uuid_text : std::initializer_list<std::string>
       {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8"}) {
    SCOPED_TRACE(uuid_text);
    const auto decoded = decode_storage_key(parts.size(), uuid_text + tail);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->account_id, kAccount);
    EXPECT_EQ(decoded->parts, parts);
    // Encoding does not echo the spelling that was read: the key comes back in the lower-case
    // hyphenated form.
    EXPECT_EQ(encode_storage_key(decoded->account_id, decoded->parts),
              "67e55044-10b1-426f-9247-bb680e5fe0c8" + tail);
  }
}

TEST(StorageKey, UnusableKeysGiveNothing) {
  const std::string two = encode_storage_key(kAccount, {"a", "b"});
  // The count must match exactly: two parts read as one or as three give nothing, not a joined or
  // padded result.
  EXPECT_FALSE(decode_storage_key(1, two));
  EXPECT_FALSE(decode_storage_key(3, two));
  EXPECT_TRUE(decode_storage_key(2, two));
  // A part holding the separator no longer decodes with the count it was built with.
  EXPECT_FALSE(decode_storage_key(1, encode_storage_key(kAccount, {"x\x1Ey"})));
  // White space before the id is not trimmed here, unlike in normalize.
  EXPECT_FALSE(decode_storage_key(1, " 67e55044-10b1-426f-9247-bb680e5fe0c8\x1E" "a"));
  EXPECT_FALSE(decode_storage_key(0, ""));
  // The count is right, with one empty part, but the id before the separator is missing.
  EXPECT_FALSE(decode_storage_key(1, "\x1E"));
  EXPECT_FALSE(decode_storage_key(0, "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"));
}

TEST(AccountId, CreatesDistinctIds) {
  const AccountId a = AccountId::create();
  const AccountId b = AccountId::create();
  EXPECT_NE(a, b);
  EXPECT_EQ(AccountId::parse(a.to_string()), a);
  EXPECT_THROW(AccountId::parse("nope"), UuidError);
}

}  // namespace
}  // namespace tovrin_domain
