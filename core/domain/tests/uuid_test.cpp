/*
 * Checks UUID reading, writing and creation. Accepted spellings must give one value and one
 * canonical text, while a table of bad texts must produce the same reason through each of the
 * parsing entry points. Created values are checked for their version and variant bits and for a
 * round trip through text.
 */
#include "tovrin_domain/uuid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovrin_domain {
namespace {

constexpr const char* kLower = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ReadsEveryTextFormToTheSameValue) {
  const Uuid expected = Uuid::parse(kLower);
  for (const std::string& text : {std::string(kLower), std::string("67E55044-10B1-426F-9247-BB680E5FE0C8"),
                                 std::string("67e5504410b1426f9247bb680e5fe0c8"),
                                 std::string("{67e55044-10b1-426f-9247-bb680e5fe0c8}"),
                                 std::string("urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8")}) {
    SCOPED_TRACE(text);
    auto parsed = Uuid::try_parse(text);
    // Stops here on failure, because the next lines dereference the result.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, expected);
    // Output is lowercase with hyphens whatever form was read.
    EXPECT_EQ(parsed->to_string(), kLower);
  }
  EXPECT_EQ(expected.to_upper_string(), "67E55044-10B1-426F-9247-BB680E5FE0C8");
  EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000").is_nil());
}

struct FaultCase {
  std::string text;
  std::string reason;
};

class UuidFaults : public ::testing::TestWithParam<FaultCase> {};

// A bad text gives an empty result from try_parse, the bare reason from parse_fault, and an
// exception from parse whose message puts a fixed prefix before that reason.
TEST_P(UuidFaults, NamesTheFault) {
  const auto& c = GetParam();
  EXPECT_FALSE(Uuid::try_parse(c.text));
  EXPECT_EQ(Uuid::parse_fault(c.text), c.reason);
  try {
    (void)Uuid::parse(c.text);
    FAIL() << "parsed";
  } catch (const UuidError& e) {
    EXPECT_EQ(std::string(e.what()), "UUID parsing failed: " + c.reason);
    EXPECT_EQ(e.reason(), c.reason);
  }
}

// Positions count from the start of the whole text, prefix included: the last digit is at 35 in
// the plain form, 36 after a brace and 44 after the nine characters of urn:uuid:. A two-byte UTF-8
// character is reported whole. Groups count from 0 and the first wrong one is named, so lengths 7
// and 5 report group 0.
INSTANTIATE_TEST_SUITE_P(
    Table, UuidFaults,
    ::testing::Values(
        FaultCase{"", "invalid length: found 0"},
        FaultCase{"abc", "invalid length: found 3"},
        FaultCase{"67e5504410b1426f9247bb680e5fe0c8a", "invalid length: found 33"},
        FaultCase{"67e55044-10b1-426f-9247-bb680e5fe0cx", "invalid character: found `x` at 35"},
        FaultCase{"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 0"},
        FaultCase{" 67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found ` ` at 0"},
        FaultCase{"{67e55044-10b1-426f-9247-bb680e5fe0cg}", "invalid character: found `g` at 36"},
        FaultCase{"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c\xC3\xA9", "invalid character: found `\xC3\xA9` at 44"},
        FaultCase{"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
        FaultCase{"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
        FaultCase{"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
        FaultCase{"67e55044-10b1-426f-924-7bb680e5fe0c8", "invalid group length in group 3: expected 4, found 3"},
        FaultCase{"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"}));

TEST(Uuid, CreatesDistinctVersion4Values) {
  const Uuid a = Uuid::create_v4();
  const Uuid b = Uuid::create_v4();
  EXPECT_NE(a, b);
  // The high half of byte 6 holds the version.
  EXPECT_EQ(a.bytes[6] >> 4, 4);
  // The top two bits of byte 8 must be binary 10, the RFC variant; the mask ignores the other six.
  EXPECT_EQ(a.bytes[8] & 0xC0, 0x80);
  EXPECT_EQ(Uuid::parse(a.to_string()), a);
  // 32 hex digits plus four hyphens.
  EXPECT_EQ(a.to_string().size(), 36u);
}

}  // namespace
}  // namespace tovrin_domain
