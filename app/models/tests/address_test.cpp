/*
 * Checks how MailAddress reads address headers and how it settles on a sender. Two tables pair
 * header text with the exact expected result, one for single addresses and one for lists, and a
 * loop feeds each row to the parser with its input as the failure trace. The other tests cover
 * very deep nesting and the placeholder, deliverability and fallback rules.
 */
#include <gtest/gtest.h>

#include "tovrin_app/message.hpp"

namespace tovrin_app {
namespace {

MailAddress addr(std::optional<std::string> name, std::string email) {
  return MailAddress{std::move(name), std::move(email)};
}

// An expected value of nullopt means no address at all, which differs from an address whose email
// is empty, as "Bob <>" gives.
struct OneCase {
  const char* input;
  std::optional<MailAddress> expected;
};

TEST(MailAddressParsing, SingleAddresses) {
  // Quoted names lose their quotes and escapes but keep inner blanks, while a quoted local part
  // keeps its quotes. A trailing comment serves as the name only when no other name is present.
  // Text that does not parse is kept whole as the email.
  const std::vector<OneCase> cases = {
      {"", std::nullopt},
      {" \n ", std::nullopt},
      {"  ann@example.test \n", addr(std::nullopt, "ann@example.test")},
      {"Ann Example <ann@example.test>", addr("Ann Example", "ann@example.test")},
      {"\"Doe, John\" <john@example.test>", addr("Doe, John", "john@example.test")},
      {"\" Spaced \" <s@example.test>", addr(" Spaced ", "s@example.test")},
      {"\"Quote \\\"Q\\\" Inside\" <q@example.test>", addr("Quote \"Q\" Inside", "q@example.test")},
      {"Jürgen Groß <j@exämple.test>", addr("Jürgen Groß", "j@exämple.test")},
      {"山田 太郎 <taro@example.jp>", addr("山田 太郎", "taro@example.jp")},
      {"ann@example.test (Ann Example)", addr("Ann Example", "ann@example.test")},
      {"Ann (work) <ann@example.test> (note)", addr("Ann", "ann@example.test")},
      {"<bare@example.test>", addr(std::nullopt, "bare@example.test")},
      {"<@relay.test:user@example.test>", addr(std::nullopt, "user@example.test")},
      {"\"odd local\"@example.test", addr(std::nullopt, "\"odd local\"@example.test")},
      // Not a valid mailbox: the plain rule.
      {"Bob <>", addr("Bob", "")},
      {"a > b <c", addr(std::nullopt, "a > b <c")},
      {"Bob <bob@example.test", addr(std::nullopt, "Bob <bob@example.test")},
      {"just a name", addr(std::nullopt, "just a name")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(MailAddress::parseRFC822(std::string(c.input)), c.expected);
  }
  EXPECT_EQ(MailAddress::parseRFC822(std::nullopt), std::nullopt);
}

struct ListCase {
  const char* input;
  std::vector<MailAddress> expected;
};

TEST(MailAddressParsing, Lists) {
  // Commas split only outside quotes, comments and angle brackets. Empty entries vanish, and a
  // group gives its members without its name, even when the closing semicolon is absent.
  const std::vector<ListCase> cases = {
      {"", {}},
      {" , ,, ", {}},
      {"a@x.test,, b@x.test,", {addr(std::nullopt, "a@x.test"), addr(std::nullopt, "b@x.test")}},
      {"\"Doe, John\" <j@x.test>, Ann <a@x.test>", {addr("Doe, John", "j@x.test"), addr("Ann", "a@x.test")}},
      {"Team: a@x.test, \"B, b\" <b@x.test>; c@x.test",
       {addr(std::nullopt, "a@x.test"), addr("B, b", "b@x.test"), addr(std::nullopt, "c@x.test")}},
      {"undisclosed-recipients:;", {}},
      {"Team: a@x.test", {addr(std::nullopt, "a@x.test")}},
      {"a@x.test (Smith, A), b@x.test", {addr("Smith, A", "a@x.test"), addr(std::nullopt, "b@x.test")}},
      {"<a,b@x.test>, c@x.test", {addr(std::nullopt, "a,b@x.test"), addr(std::nullopt, "c@x.test")}},
      {"Zoë Ça <z@x.test>, 李 <li@x.test>", {addr("Zoë Ça", "z@x.test"), addr("李", "li@x.test")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(MailAddress::parseRFC822List(std::string(c.input)), c.expected);
  }
  EXPECT_TRUE(MailAddress::parseRFC822List(std::nullopt).empty());
}

TEST(MailAddressParsing, HostileNestingIsBounded) {
  // 10000 nested comments stand before an ordinary address. Only the absence of an exception is
  // checked, not the parsed result.
  const std::string deep = std::string(10000, '(') + "x" + std::string(10000, ')') + " a@x.test";
  EXPECT_NO_THROW(MailAddress::parseRFC822(deep));
  EXPECT_NO_THROW(MailAddress::parseRFC822List(std::string(50000, '"') + "," + std::string(20000, '<')));
}

TEST(MailAddressRules, PlaceholdersAndDeliverable) {
  // Matching ignores case and surrounding blanks.
  EXPECT_TRUE(MailAddress::isUnknownSenderPlaceholder(std::string_view("  UNKNOWN@UNKNOWN.INVALID ")));
  EXPECT_FALSE(MailAddress::isUnknownSenderPlaceholder(std::string_view("unknown@example.test")));
  // A lone "@" is enough here; the rule is no syntax check.
  EXPECT_TRUE(MailAddress::isDeliverableEmail("@"));
  EXPECT_FALSE(MailAddress::isDeliverableEmail("no-at-sign"));
  // This one has an "@" but is refused.
  EXPECT_FALSE(MailAddress::isDeliverableEmail("no-sender@unknown.invalid"));

  const MailAddress placeholder = addr("X", "unknown@unknown.invalid");
  const MailAddress sender = addr("S", "s@x.test");
  // A placeholder in From counts as absent, so the sender wins over the account's own address.
  EXPECT_EQ(MailAddress::resolvingFrom(placeholder, sender, "me@x.test", std::nullopt), sender);
  // With no sender and a blank own address, the answer is again a placeholder, though it carries
  // the trimmed name "Me".
  const auto fallback = MailAddress::resolvingFrom(placeholder, std::nullopt, "  ", std::string("  Me "));
  EXPECT_EQ(fallback.name, "Me");
  EXPECT_TRUE(MailAddress::isUnknownSenderPlaceholder(fallback));
  // The own address is trimmed, and a blank name becomes no name instead of an empty one.
  EXPECT_EQ(MailAddress::resolvingFrom(std::nullopt, std::nullopt, " me@x.test ", std::string(" ")),
            addr(std::nullopt, "me@x.test"));
}

}  // namespace
}  // namespace tovrin_app
