/*
 * Pins the text forms of identifiers and times. Identifiers are built from provider text, written
 * as storage keys and as JSON, and read back from both, with tables for input that must be
 * refused. Times are parsed, formatted and built from seconds or milliseconds, including values
 * far outside the range that can be held. The constants at the top are one account id in its
 * several forms, shared by the identifier tests.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tovrin_app/json.hpp"

namespace tovrin_app {
namespace {

const Uuid kUuid = *Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
// Built from kUuid, which must therefore stay above it: globals in one source file are initialised
// in order of definition.
const AccountID kAccount{kUuid};
// Storage keys carry the upper-case form, JSON the lower-case one.
const std::string kUpper = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
// Separates the parts of a storage key.
constexpr char RS = '\x1e';

TEST(Identifiers, InitialisersTrimAndStorageKeysJoin) {
  const MailboxID inbox(kAccount, "  INBOX\n");
  EXPECT_EQ(inbox.providerMailboxId, "INBOX");
  EXPECT_EQ(inbox.storageKey(), kUpper + RS + "INBOX");
  // Unicode blanks trim too; U+001E never does.
  EXPECT_EQ(MessageID(kAccount, "\u3000\u00a0id\u2029").providerMessageId, "id");
  // Trimming the separator would change the text of an id that contains it.
  EXPECT_EQ(MailboxID::normalize("\x1e"), "\x1e");
  // An empty part still keeps its place, which shows as two separators in a row.
  EXPECT_EQ(CalendarEventID(kAccount, "", "e").storageKey(), kUpper + RS + RS + "e");
  EXPECT_EQ(ReminderTaskID(kAccount, " l ", " t ").storageKey(), kUpper + RS + "l" + RS + "t");
}

TEST(Identifiers, JsonKeepsTextAsRead) {
  // The \n is a JSON escape in this raw string, so the decoded id ends in a real line break.
  const auto read = fromJson<MailboxID>(R"({"accountId":")" + kUpper + R"(","providerMailboxId":"  INBOX\n"})");
  EXPECT_EQ(read.providerMailboxId, "  INBOX\n");
  // The constructor trims but JSON decoding does not, so the two ids differ.
  EXPECT_NE(read, MailboxID(kAccount, "INBOX"));
  EXPECT_EQ(read.storageKey(), kUpper + RS + "  INBOX\n");
}

// The flags tell whether the key reads as an id with one part after the account and as one with
// two.
struct KeyCase {
  const char* name;
  std::string key;
  bool mailbox;
  bool calendar;
};

TEST(Identifiers, StorageKeyDecodingTable) {
  const std::string lower = kUuid.lowerText();
  // The number of separators decides: "a", separator, "b" is no mailbox id, because it splits into
  // two parts, yet it is a valid calendar event id.
  const std::vector<KeyCase> cases = {
      {"one component", kUpper + RS + "INBOX", true, false},
      {"empty component", kUpper + RS, true, false},
      {"two components", kUpper + RS + "cal" + RS + "ev", false, true},
      {"separator inside a component", kUpper + RS + "a" + RS + "b", false, true},
      {"lower-case uuid", lower + RS + "x", true, false},
      {"space before uuid", " " + kUpper + RS + "x", false, false},
      {"braced uuid", "{" + kUpper + "}" + RS + "x", false, false},
      {"no separator", kUpper, false, false},
      {"not a uuid", "nope" + std::string(1, RS) + "x", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MailboxID::fromStorageKey(c.key).has_value(), c.mailbox);
    EXPECT_EQ(CalendarEventID::fromStorageKey(c.key).has_value(), c.calendar);
  }
  // Reading a key trims the part and accepts a lower-case account id, unlike JSON decoding, which
  // keeps the blanks.
  EXPECT_EQ(*MailboxID::fromStorageKey(lower + RS + "  x "), MailboxID(kAccount, "x"));
  EXPECT_EQ(MessageID::fromStorageKey(kUpper + RS)->providerMessageId, "");
  const ReminderTaskID task(kAccount, "list", "task");
  EXPECT_EQ(ReminderTaskID::fromStorageKey(task.storageKey()), task);
  const ContactID contact(kAccount, "c");
  EXPECT_EQ(ContactID::fromStorageKey(contact.storageKey()), contact);
}

TEST(Identifiers, AccountIdJsonForms) {
  EXPECT_EQ(fromJson<AccountID>("\"" + kUpper + "\""), kAccount);
  // The object form is accepted on reading, but writing gives the plain string.
  EXPECT_EQ(fromJson<AccountID>(R"({"rawValue":")" + kUuid.lowerText() + "\"}"), kAccount);
  EXPECT_EQ(toJson(kAccount), "\"" + kUuid.lowerText() + "\"");
  for (const char* bad : {"42", "\"not-a-uuid\"", "{}", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(fromJson<AccountID>(bad), JsonDecodeError);
  }
  // Each default-constructed id is new, so two of them never serve as a common "empty" value.
  EXPECT_NE(AccountID(), AccountID());
  // The high half of byte 6 holds the UUID version, here 4 for a random one.
  EXPECT_EQ(AccountID().rawValue.bytes[6] >> 4, 4);
}

TEST(Identifiers, CompositeJsonNeedsEveryKey) {
  // A missing key, a null and a number are refused alike; none of them turns into empty text.
  EXPECT_THROW(fromJson<MessageID>(R"({"accountId":")" + kUpper + "\"}"), JsonDecodeError);
  EXPECT_THROW(fromJson<MessageID>(R"({"accountId":")" + kUpper + R"(","providerMessageId":null})"), JsonDecodeError);
  EXPECT_THROW(fromJson<MessageID>(R"({"accountId":")" + kUpper + R"(","providerMessageId":5})"), JsonDecodeError);
  // The account id may be nested in its object form, and the unknown key "x" is ignored.
  const auto id =
      fromJson<MessageID>(R"({"accountId":{"rawValue":")" + kUpper + R"("},"providerMessageId":"m","x":1})");
  EXPECT_EQ(id, MessageID::verbatim(kAccount, "m"));
  EXPECT_EQ(toJson(id), R"({"accountId":")" + kUuid.lowerText() + R"(","providerMessageId":"m"})");
}

TEST(Instants, WrittenInWholeSecondsReadWithFractions) {
  // The fraction is cut off, not rounded: .999 still gives second 00.
  EXPECT_EQ(formatInstant(instantFromUnixSeconds(1740817800, 999000000)), "2025-03-01T08:30:00Z");
  EXPECT_EQ(parseInstant("2025-03-01T08:30:00Z"), instantFromUnixSeconds(1740817800));
  EXPECT_EQ(parseInstant("2025-03-01T08:30:00.123456789Z"), instantFromUnixSeconds(1740817800, 123456789));
  // 10:30 at +02:00 is 08:30 UTC, the same instant as above.
  EXPECT_EQ(parseInstant("2025-03-01T10:30:00+02:00"), instantFromUnixSeconds(1740817800));
  EXPECT_EQ(formatInstant(instantFromUnixSeconds(-1)), "1969-12-31T23:59:59Z");
  for (const char* bad : {"2025-03-01", "2025-02-30T00:00:00Z", "2025-03-01T08:30:00", "2025-03-01T08:30:00.Z",
                          "2025-03-01T08:30:00Zjunk", "1740817800"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseInstant(bad));
  }
}

TEST(Instants, DatesBeyondWhatNanosecondsReachAreHeldAtTheLimits) {
  // Earlier and later dates are held at these two instants instead of overflowing a 64-bit count
  // of nanoseconds.
  const std::string first = "1678-01-01T00:00:00Z", last = "2262-01-01T00:00:00Z";
  struct Case {
    // One second below the upper limit stays as it is, while half a second above it is held at the
    // limit.
    const char* text;
    std::string expected;
  } cases[] = {{"9999-12-31T23:59:59Z", last},         {"4001-01-01T00:00:00Z", last},
               {"2262-04-12T00:00:00Z", last},         {"2262-01-01T00:00:00.5Z", last},
               {"2261-12-31T23:59:59Z", "2261-12-31T23:59:59Z"},
               {"1678-01-01T00:00:00Z", first},        {"1677-09-01T00:00:00Z", first},
               {"0001-01-01T00:00:00Z", first},        {"1600-06-15T12:00:00+14:00", first},
               {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto at = parseInstant(c.text);
    ASSERT_TRUE(at);
    EXPECT_EQ(formatInstant(*at), c.expected);
  }
  // Seconds, milliseconds and a nanosecond part large enough to carry into the seconds.
  EXPECT_EQ(formatInstant(instantFromUnixSeconds(64092211200)), last);
  EXPECT_EQ(formatInstant(instantFromUnixSeconds(std::numeric_limits<std::int64_t>::max())), last);
  EXPECT_EQ(formatInstant(instantFromUnixSeconds(std::numeric_limits<std::int64_t>::min())), first);
  // The largest nanosecond part is about 9223372036 seconds, which falls in April 2262 and so
  // beyond the upper limit.
  EXPECT_EQ(formatInstant(instantFromUnixSeconds(0, std::numeric_limits<std::int64_t>::max())), last);
  // 10 - 2.5 = 7.5 seconds, so a negative nanosecond part borrows from the seconds.
  EXPECT_EQ(instantFromUnixSeconds(10, -2'500'000'000), instantFromUnixSeconds(7, 500'000'000));
  EXPECT_EQ(formatInstant(instantFromUnixMillis(253402300799000)), last);
  EXPECT_EQ(formatInstant(instantFromUnixMillis(-62135596800000)), first);
  // -1.5 seconds is -2 seconds plus 500 milliseconds; the split rounds down, not toward zero.
  EXPECT_EQ(instantFromUnixMillis(-1500), instantFromUnixSeconds(-2, 500'000'000));
  EXPECT_EQ(instantFromUnixMillis(1740817800123), instantFromUnixSeconds(1740817800, 123'000'000));
}

}  // namespace
}  // namespace tovrin_app
