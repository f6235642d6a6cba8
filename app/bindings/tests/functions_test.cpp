// The free functions over the real library.
#include "tovrin_bindings/functions.hpp"

#include "test_support.hpp"

using namespace tovrin_bindings;

namespace {

// Returns the caught error by value so that a test can check both its case and its message. An
// exception of another type passes through and fails the test. If nothing is thrown, the failure
// is recorded and an OpenFailed error is returned, which also fails callers expecting ParseFailed.
template <class Call>
SyncBridgeError syncErrorOf(Call&& call) {
  try {
    call();
  } catch (const SyncBridgeError& e) {
    return e;
  }
  ADD_FAILURE() << "no SyncBridgeError";
  return SyncBridgeError(SyncBridgeError::Case::OpenFailed, "");
}

}  // namespace

TEST(FreeFunctions, VersionAndChecks) {
  EXPECT_EQ(coreVersion(), "tovrin-mime-0.1.0");
  EXPECT_EQ(coreVersion(), coreVersion());

  EXPECT_EQ(validateSmtpMailboxJson("  ann@example.org \t"), "ann@example.org");
  // An empty address, a line break that would start a second SMTP command, and an address already
  // in angle brackets are each refused, whereas the surrounding blanks above are merely trimmed.
  for (const char* bad : {"", "ann@example.org\nRCPT TO:<x@y>", "<ann@example.org>"}) {
    const auto e = syncErrorOf([&] { validateSmtpMailboxJson(bad); });
    EXPECT_EQ(e.errorCase(), SyncBridgeError::Case::ParseFailed) << bad;
  }

  EXPECT_EQ(validateImapWireStringJson("INBOX", "mailbox"), "INBOX");
  const auto empty = syncErrorOf([] { validateImapWireStringJson("", "mailbox name"); });
  EXPECT_EQ(empty.errorCase(), SyncBridgeError::Case::ParseFailed);
  // The second argument is a label for the message, not part of the check.
  EXPECT_NE(empty.message().find("mailbox name"), std::string::npos) << empty.message();
  EXPECT_EQ(syncErrorOf([] { validateImapWireStringJson("a\r\nb", "x"); }).errorCase(),
            SyncBridgeError::Case::ParseFailed);
}

TEST(FreeFunctions, JsonHelpersRefuseMalformedInput) {
  // The loop compiles only while all four functions share one signature.
  for (auto* fn : {&mergeCalendarCollectionSyncJson, &protectedCalendarEventsForFullReplaceJson,
                   &withPreservedLocalMetadataJson, &mailboxFolderRulesJson}) {
    EXPECT_EQ(syncErrorOf([&] { fn("not json"); }).errorCase(), SyncBridgeError::Case::ParseFailed);
  }
}

// These parsers report trouble in their return value instead of throwing: an empty string when
// there is no plain text part, or a filled error field for a calendar.
TEST(FreeFunctions, ParsersAnswerInBand) {
  const std::string html = "Content-Type: text/html\r\n\r\n<p>only html</p>\r\n";
  EXPECT_EQ(parseRfc822PlainText(Bytes(html.begin(), html.end())), "");
  const std::string plain = "Subject: x\r\nContent-Type: text/plain\r\n\r\nhello there\r\n";
  EXPECT_NE(parseRfc822PlainText(Bytes(plain.begin(), plain.end())).find("hello there"), std::string::npos);
  EXPECT_EQ(parseIcsEvent("").error, std::optional<std::string>("empty calendar body"));
  EXPECT_EQ(parseIcsEvent("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n").error, std::optional<std::string>("missing VEVENT"));
}
