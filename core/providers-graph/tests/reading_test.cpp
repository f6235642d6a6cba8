// The strict reader on Graph reply records: what reads, and the exact fault texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tovrin_providers_graph/graph/folders.hpp"
#include "tovrin_providers_graph/graph/mail.hpp"
#include "tovrin_providers_graph/graph/reading.hpp"
#include "tovrin_providers_graph/graph/search.hpp"
#include "tovrin_providers_graph/graph/types.hpp"

using namespace tovrin_providers_graph::graph;
using tovrin_domain::ProviderError;

namespace {

// "ok" when the body reads as T, else the ParseFailed message.
template <class T>
std::string outcome(const std::string& body) {
  // The parsed value is dropped, since the table cares whether the read succeeds and with what
  // text. An exception of another type is not caught here and fails the test.
  try {
    read_reply<T>(body);
    return "ok";
  } catch (const ProviderError& e) {
    // EXPECT is needed here because the ASSERT macros return void, which does not fit a helper
    // that returns a string. A wrong kind is recorded and the message is still compared
    // afterwards.
    EXPECT_EQ(e.kind(), ProviderError::Kind::ParseFailed);
    return e.message();
  }
}

// One row of the fault table. The read member hides the record type behind a common signature, so
// rows for different records can share one array.
struct Case {
  const char* what;
  std::function<std::string(const std::string&)> read;
  std::string body;
  std::string expected;
};

// Each constant is one instantiation of outcome. The choice of record matters to a row: the same
// input can be valid for one and a fault for another, as a null value list is for kAttachments and
// kIds.
const auto kRow = outcome<GraphDeltaRow>;
const auto kFolder = outcome<GraphMailFolder>;
const auto kFolders = outcome<ODataFolderList>;
const auto kDelta = outcome<ODataDeltaEnvelope>;
const auto kIds = outcome<IdPage>;
const auto kSearch = outcome<SearchEnvelope>;
const auto kAttachments = outcome<GraphAttachmentsResponse>;
const auto kEmail = outcome<GraphEmail>;

}  // namespace

// Pins message texts together with their positions, so a change in when the reader notices a fault
// shows up here even if the wording stays the same.
TEST(GraphReading, FaultTexts) {
  // An unknown key holding 200 nested arrays, followed by the required list. Skipped values are
  // exempt from the nesting limit, and the reader must come out at the right place to find "value"
  // afterwards.
  std::string deep_skipped = "{\"x\":" + std::string(200, '[') + std::string(200, ']') + ",\"value\":[]}";
  const Case cases[] = {
      {"empty body", kIds, "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", kIds, " \n ", "EOF while parsing a value at line 2 column 1"},
      {"byte-order mark", kIds, "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"trailing value", kIds, R"({"value":[]} {})", "trailing characters at line 1 column 14"},
      {"all optional, empty object", kRow, "{}", "ok"},
      {"required value missing", kIds, "{}", "missing field `value` at line 1 column 2"},
      {"required list null", kIds, R"({"value":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {"key in other case", kIds, R"({"Value":[]})", "missing field `value` at line 1 column 12"},
      {"duplicate after null", kEmail, R"({"address":null,"address":"a@b"})",
       "duplicate field `address` at line 1 column 25"},
      {"skipped nesting beyond the limit", kIds, deep_skipped, "ok"},
      {"malformed skipped value", kIds, R"({"x":[1,],"value":[]})", "trailing comma at line 1 column 9"},
      {"unterminated skipped string", kIds, R"({"x":"abc)", "EOF while parsing a string at line 1 column 9"},
      {"i32 out of range", kFolder, R"({"id":"a","displayName":"b","childFolderCount":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 57"},
      {"i32 given 7.0", kFolder, R"({"id":"a","displayName":"b","unreadItemCount":7.0})",
       "invalid type: floating point `7.0`, expected i32 at line 1 column 49"},
      {"i32 given a string", kFolder, R"({"id":"a","displayName":"b","totalItemCount":"7"})",
       "invalid type: string \"7\", expected i32 at line 1 column 48"},
      {"text given a number", kRow, R"({"subject":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {"list given an object", kRow, R"({"categories":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
      {"category not text", kRow, R"({"categories":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 16"},
      {"record given a string", kRow, R"({"body":"x"})",
       "invalid type: string \"x\", expected struct GraphMessageBody at line 1 column 11"},
      {"@removed given text", kDelta, R"({"value":[{"id":"1","@removed":"gone"}]})",
       "invalid type: string \"gone\", expected struct RemovalMeta at line 1 column 37"},
      {"time without offset", kRow, R"({"receivedDateTime":"2024-05-01T10:00:00"})",
       "premature end of input at line 1 column 41"},
      {"time as a word", kRow, R"({"receivedDateTime":"yesterday"})",
       "input contains invalid characters at line 1 column 31"},
      {"positional form", kEmail, R"(["Ann","ann@example.com"])", "ok"},
      {"positional form too short", kFolders, "[]",
       "invalid length 0, expected struct ODataFolderList with 1 element at line 1 column 2"},
      {"positional form too long", kEmail, R"(["a","b","c"])", "trailing characters at line 1 column 10"},
      {"folder without displayName", kFolders, R"({"value":[{"id":"1"}]})",
       "missing field `displayName` at line 1 column 20"},
      {"id row without id", kIds, R"({"value":[{"x":1}]})", "missing field `id` at line 1 column 17"},
      {"attachment size 1.5", kAttachments, R"({"value":[{"size":1.5}]})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 21"},
      {"attachments value null", kAttachments, R"({"value":null})", "ok"},
      {"next link not text", kSearch, R"({"value":[],"@odata.nextLink":3})",
       "invalid type: integer `3`, expected a string at line 1 column 31"},
      {"boolean given a string", kRow, R"({"isRead":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 16"},
      {"misspelt literal", kRow, R"({"isRead":tru})", "expected ident at line 1 column 14"},
      {"missing colon", kRow, R"({"isRead" true})", "expected `:` at line 1 column 11"},
      {"key not a string", kRow, R"({1:true})", "key must be a string at line 1 column 2"},
      {"trailing comma in object", kRow, R"({"isRead":true,})", "trailing comma at line 1 column 16"},
      {"invalid number", kRow, R"({"x":01})", "invalid number at line 1 column 7"},
      {"leading plus", kRow, R"({"x":+1})", "expected value at line 1 column 6"},
      {"bad escape", kRow, R"({"subject":"\q"})", "invalid escape at line 1 column 14"},
      {"lone surrogate", kRow, R"({"subject":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 24"},
  };
  // Success is the text "ok", so good and bad bodies go through the same comparison. The label is
  // printed on failure because a body such as the empty one would not identify its row.
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(c.body), c.expected) << c.what;
  }
}

// Complements the fault table by checking what a successful read stores, above all the difference
// between an absent, a null and an empty value.
TEST(GraphReading, RowValues) {
  // One row with nearly every kind of field: nested records, lists, times with and without an
  // offset, explicit nulls, and an unknown key with nested content that has to be skipped.
  auto row = read_reply<GraphDeltaRow>(R"({
    "id":"AAMk=","@removed":{"reason":"deleted"},"conversationId":"c1","subject":"Hi",
    "receivedDateTime":"2024-05-01T10:00:00+02:00","sentDateTime":"2024-05-01T07:59:00Z",
    "isRead":true,"internetMessageId":"<m@x>","bodyPreview":"pre","body":{"contentType":"html","content":"<p>"},
    "importance":"high","categories":["Red category"],"flag":{"flagStatus":"flagged"},"hasAttachments":false,
    "from":{"emailAddress":{"name":"Ann","address":"ann@example.com"}},"sender":null,
    "toRecipients":[{"emailAddress":{"address":"b@example.com"}}],"ccRecipients":[],"bccRecipients":null,
    "replyTo":[{}],"unknown":{"deep":[1,2,{"x":null}]}})");
  EXPECT_EQ(row.id, "AAMk=");
  // The presence of the @removed object is what marks a deleted row; the reason inside it is not
  // examined here.
  EXPECT_TRUE(row.removed.has_value());
  // The offset is applied: 10:00 at +02:00 is 08:00 UTC, which is 1714550400. The sent time, 07:59
  // in UTC, is 60 seconds earlier, although its clock reading looks two hours earlier.
  EXPECT_EQ(row.received_date_time, tovrin_domain::timestamp_from_unix(1714550400));
  EXPECT_EQ(row.sent_date_time, tovrin_domain::timestamp_from_unix(1714550340));
  EXPECT_EQ(row.body->content_type, "html");
  EXPECT_EQ(row.categories, (std::vector<std::string>{"Red category"}));
  // An explicit null reads the same as a missing key for an optional record.
  EXPECT_FALSE(row.sender.has_value());
  // ASSERT stops the test here, because the next check dereferences the list and takes its first
  // element.
  ASSERT_TRUE(row.to_recipients.has_value());
  EXPECT_EQ(row.to_recipients->at(0).email_address->address, "b@example.com");
  // An empty list stays present and empty, while the null list on the next line is absent. Code
  // using the row must test for presence before looking at the size.
  EXPECT_TRUE(row.cc_recipients->empty());
  EXPECT_FALSE(row.bcc_recipients.has_value());
  // An empty recipient object is kept as an entry with no address, so a list's length does not
  // tell how many usable addresses it holds.
  EXPECT_FALSE(row.reply_to->at(0).email_address.has_value());

  // An envelope can carry either link. A null next link must read as absent, or a caller would try
  // to fetch another page instead of storing the delta link.
  auto page = read_reply<ODataDeltaEnvelope>(R"({"value":[],"@odata.nextLink":null,"@odata.deltaLink":"https://d"})");
  EXPECT_FALSE(page.next_link.has_value());
  EXPECT_EQ(page.delta_link, "https://d");
}
