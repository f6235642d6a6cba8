#include "tovrin_providers_common/wire_format.hpp"

#include <gtest/gtest.h>

#include "tovrin_test/provider_error_matchers.hpp"

using namespace tovrin_providers_common;
using tovrin_test::fails_with;
using tovrin_test::Kind;

TEST(WireFormat, SmtpMailboxIsTrimmedBeforeTheCharacterTest) {
  EXPECT_EQ(validate_smtp_mailbox("  ann@example.com\n"), "ann@example.com");
  EXPECT_EQ(validate_smtp_mailbox("\xE2\x80\x83" "bob@example.com "), "bob@example.com");
}

TEST(WireFormat, SmtpMailboxFailures) {
  struct Case {
    std::string input;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"   ", "empty address"},
           {"", "empty address"},
           {"Ann <ann@example.com>", "SMTP address contains forbidden character"},
           {"ann@exa\r\nRCPT TO:<x@y>", "SMTP address contains forbidden character"},
           {std::string("ann\0@x", 6), "SMTP address contains forbidden character"},
           {"a>b@x", "SMTP address contains forbidden character"},
       }) {
    EXPECT_TRUE(fails_with([&] { validate_smtp_mailbox(c.input); }, Kind::ParseFailed, c.message)) << c.input;
  }
}

TEST(WireFormat, ImapStringPassesAnythingButNulCrLf) {
  EXPECT_EQ(validate_imap_wire_string(" ", "mailbox"), " ");
  EXPECT_EQ(validate_imap_wire_string("a\"b\\c\td", "mailbox"), "a\"b\\c\td");
  EXPECT_TRUE(fails_with([] { validate_imap_wire_string("", "mailbox name"); }, Kind::ParseFailed,
                         "empty mailbox name"));
  EXPECT_TRUE(fails_with([] { validate_imap_wire_string("a\rb", "user"); }, Kind::ParseFailed,
                         "user contains forbidden character"));
  EXPECT_TRUE(fails_with([] { validate_imap_wire_string("a\nb", "user"); }, Kind::ParseFailed,
                         "user contains forbidden character"));
  EXPECT_TRUE(fails_with([] { validate_imap_wire_string(std::string("a\0b", 3), "user"); }, Kind::ParseFailed,
                         "user contains forbidden character"));
}
