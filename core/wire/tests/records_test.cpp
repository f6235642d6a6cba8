/*
 * Checks the JSON form of the domain records: to_json output is compared with literal text,
 * from_json results with field values, and failures with the message that error_of returns. Most
 * tests start from a small hand-built record or literal, and a rejected input is often made by
 * cutting or replacing a piece of text that to_json has just written. expect_round_trip covers the
 * agreement between writer and reader, while the literals pin key spelling, key order, defaults
 * and error positions. The tests share no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "error_text.hpp"
#include "tovrin_wire/records.hpp"

namespace tw = tovrin_wire;
namespace d = tovrin_domain;
using tovrin_wire_test::error_of;

namespace {

// The columns in several expected errors count these 36 characters, and written ids are compared
// with this exact lower-case spelling, so a different value here breaks the literals. It is a
// plain char pointer, which is why the concatenations below begin with a std::string.
const char* kUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

d::AccountId account() { return d::AccountId::parse(kUuid); }

// Writing, reading back and writing again gives the same value and the same bytes.
template <class T>
void expect_round_trip(const T& value) {
  // The text is kept for two uses: it is the input for reading back and the reference for the byte
  // comparison. It is also printed when the values differ, so a failure shows the JSON involved.
  std::string once = tw::to_json(value);
  T back = tw::from_json<T>(once);
  EXPECT_EQ(back, value) << once;
  // Byte equality is a separate check from operator==: it also catches a second write that picks
  // another key order, escape or number of fraction digits for an equal value.
  EXPECT_EQ(tw::to_json(back), once);
}

// Fills the fields with values that are easy to lose on the way through JSON: quotes and a control
// character in the subject, a fraction of a second, a repeated flag, an absent name next to a
// present one, and an optional bool holding false. Other tests search the written text for these
// exact values, so changing one here means changing their search strings too.
d::Message sample_message() {
  d::Message m;
  m.account_id = account();
  m.id = d::MessageId{m.account_id, "m-1"};
  m.provider_message_id = "m-1";
  m.thread_id = "t-1";
  m.mailbox_ids = {d::MailboxId{m.account_id, "INBOX"}};
  m.from = {std::string("Ann"), "ann@example.org"};
  m.to = {{std::nullopt, "bob@example.org"}};
  m.subject = "Hello \"there\"\x1e";
  m.received_at = d::timestamp_from_unix(1709647629, 120000000);
  // The repeat is deliberate input: flags keep duplicates and order, and a later test looks for
  // the text ["read","read"].
  m.flags = {d::MessageFlag::read, d::MessageFlag::read};
  m.labels = {"L"};
  m.raw_rfc822 = d::Bytes{0x41, 0x42, 0x43};
  m.attachments = {{"a.txt", "text/plain", 3, 1, std::nullopt}};
  m.references = {"<a@b>"};
  m.category = d::MessageColorCategory::red;
  m.store_has_body_payload = true;
  m.sync_read_state = false;
  return m;
}

}  // namespace

TEST(Records, IdentitiesReadBothFormsAndWriteObjects) {
  // The array form gives the fields by position, account first. The spaces around INBOX must
  // survive, since a provider's id is kept as it came and not trimmed.
  auto id = tw::from_json<d::MailboxId>(std::string("[\"") + kUuid + "\",\" INBOX \"]");
  EXPECT_EQ(id.provider_mailbox_id, " INBOX ");
  EXPECT_EQ(tw::to_json(id), std::string("{\"accountId\":\"") + kUuid + "\",\"providerMailboxId\":\" INBOX \"}");
  // The text is 40 characters long: two brackets, two quotes and the 36 of the UUID. The length
  // error is therefore placed at the closing bracket, where the second element turns out to be
  // absent.
  EXPECT_EQ(error_of<d::MailboxId>(std::string("[\"") + kUuid + "\"]"),
            "invalid length 1, expected struct MailboxId with 2 elements at line 1 column 40");
  // ReminderTaskId uses snake_case keys, unlike MailboxId above. The camelCase accountId counts as
  // an unknown key and is passed over, so the failure appears at the closing brace, column 86, as
  // a missing account_id.
  EXPECT_EQ(error_of<d::ReminderTaskId>(std::string("{\"accountId\":\"") + kUuid +
                                        "\",\"listId\":\"l\",\"providerTaskId\":\"t\"}"),
            "missing field `account_id` at line 1 column 86");
  auto task = tw::from_json<d::ReminderTaskId>(std::string("{\"account_id\":\"") + kUuid +
                                               "\",\"list_id\":\"l\",\"provider_task_id\":\"t\"}");
  EXPECT_EQ(task.provider_task_id, "t");
  expect_round_trip(d::CalendarEventId{account(), "c", "e"});
  expect_round_trip(d::ContactId{account(), "c"});
  // The prefix is rejected at its first letter, index 0 of the UUID text. Column 60 is the closing
  // quote of that string (13 characters before it, then 47 with quotes), so a bad value is
  // reported before the missing providerMessageId is noticed.
  EXPECT_EQ(error_of<d::MessageId>("{\"accountId\":\"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8\"}"),
            "UUID parsing failed: invalid character: found `U` at 0 at line 1 column 60");
}

TEST(Records, AccountExactBytes) {
  d::Account a;
  a.id = account();
  a.display_name = "Work";
  a.email_address = "me@example.org";
  a.provider_type = d::ProviderType::imapSmtp;
  a.auth_type = d::AuthType::appPassword;
  a.sort_order = -1;
  a.created_at = d::timestamp_from_unix(0);
  // The second argument counts nanoseconds: 250000 is 0.00025 s and is written as .000250, while a
  // whole second, as in createdAt, gets no fraction at all.
  a.updated_at = d::timestamp_from_unix(1709647629, 250000);
  const std::string json = tw::to_json(a);
  EXPECT_EQ(json, std::string("{\"id\":\"") + kUuid +
                      "\",\"displayName\":\"Work\",\"senderDisplayName\":null,\"emailAddress\":\"me@example.org\","
                      "\"providerType\":\"imapSmtp\",\"authType\":\"appPassword\",\"defaultColorHex\":null,"
                      "\"debugVerboseConnection\":false,\"delegatedMailboxOwnerEmail\":null,\"sortOrder\":-1,"
                      "\"createdAt\":\"1970-01-01T00:00:00Z\",\"updatedAt\":\"2024-03-05T14:07:09.000250Z\"}");
  expect_round_trip(a);
  std::string no_debug = json;
  // The 31 characters include the trailing comma, so the text stays valid JSON and the failure
  // comes from the absent key, not from syntax. A false value is thus still required when reading.
  no_debug.replace(no_debug.find("\"debugVerboseConnection\":false,"), 31, "");
  EXPECT_EQ(error_of<d::Account>(no_debug).substr(0, 38), "missing field `debugVerboseConnection`");
  std::string upper = json;
  upper.replace(upper.find("imapSmtp"), 8, "ImapSmtp");
  EXPECT_EQ(error_of<d::Account>(upper).substr(0, 96),
            "unknown variant `ImapSmtp`, expected one of `microsoftGraph`, `gmail`, `imapSmtp`, `exchangeEws`");
  std::string object_form = json;
  // The 10 characters replaced include both quotes, because the string gives way to an object. An
  // enum value may also be read as an object with the variant as its key and null as its value.
  object_form.replace(object_form.find("\"imapSmtp\""), 10, "{\"microsoftGraph\": null}");
  EXPECT_EQ(tw::from_json<d::Account>(object_form).provider_type, d::ProviderType::microsoftGraph);
}

TEST(Records, LogEntryDefaultsAndAliases) {
  auto e = tw::from_json<d::AppLogEntry>(R"({"level":"info","source":"s","message":"m"})");
  EXPECT_EQ(e.id, 0);
  EXPECT_FALSE(e.context_json);
  // An absent creation time is not the epoch: it gets a value later than 1600000000, which is
  // September 2020. A bound is tested here because the text supplies no time to compare with.
  EXPECT_GT(e.created_at, d::timestamp_from_unix(1600000000));
  // The snake_case aliases are accepted on reading, but writing goes back to createdAt and
  // contextJSON.
  auto a = tw::from_json<d::AppLogEntry>(
      R"({"id":7,"created_at":"2024-03-05T14:07:09Z","level":"error","source":"s","message":"m","context_json":"{}"})");
  EXPECT_EQ(tw::to_json(a),
            R"({"id":7,"createdAt":"2024-03-05T14:07:09Z","level":"error","source":"s","message":"m","contextJSON":"{}"})");
  // Both spellings fill the same field, so the second one is a duplicate even though both values
  // are null. Column 34 is the end of the second key: the error is raised there, before the
  // missing level, source and message could be reported.
  EXPECT_EQ(error_of<d::AppLogEntry>(R"({"contextJSON":null,"context_json":null})"),
            "duplicate field `contextJSON` at line 1 column 34");
  // Five values are enough for six fields because the last one, the optional context, may be left
  // off an array. Stopping after two is an error, since level has no default.
  EXPECT_EQ(tw::from_json<d::AppLogEntry>(R"([1,"2024-03-05T14:07:09Z","debug","s","m"])").id, 1);
  EXPECT_EQ(error_of<d::AppLogEntry>(R"([1,"2024-03-05T14:07:09Z"])"),
            "invalid length 2, expected struct AppLogEntry with 6 elements at line 1 column 26");
  EXPECT_EQ(error_of<d::AppLogEntry>(R"({"level":"warn","source":"s","message":"m"})").substr(0, 22),
            "unknown variant `warn`");
}

TEST(Records, MailboxErrorsFromTheReadingRules) {
  EXPECT_EQ(error_of<d::Mailbox>("{}"), "missing field `id` at line 1 column 2");
  EXPECT_EQ(error_of<d::Mailbox>("{\n}"), "missing field `id` at line 2 column 1");
  EXPECT_EQ(error_of<d::Mailbox>("[]"), "invalid length 0, expected struct Mailbox with 8 elements at line 1 column 2");
  EXPECT_EQ(error_of<d::Mailbox>(""), "EOF while parsing a value at line 1 column 0");
  d::Mailbox m;
  m.account_id = account();
  m.id = d::MailboxId{m.account_id, "x"};
  m.provider_mailbox_id = "x";
  m.name = "X";
  m.role = d::MailboxRole::archive;
  // Negative counts pass through unchanged; neither side clamps them to zero.
  m.unread_count = -3;
  expect_round_trip(m);
  std::string json = tw::to_json(m);
  json.replace(json.find("archive"), 7, "Archive");
  EXPECT_EQ(error_of<d::Mailbox>(json).substr(0, 25), "unknown variant `Archive`");
}

TEST(Records, MessageOmitsAbsentRawSourceAndSyncStates) {
  d::Message m = sample_message();
  expect_round_trip(m);
  std::string json = tw::to_json(m);
  // QUJD is base64 for the three bytes 0x41 0x42 0x43.
  EXPECT_NE(json.find("\"rawRfc822\":\"QUJD\""), std::string::npos);
  EXPECT_NE(json.find("\"subject\":\"Hello \\\"there\\\"\\u001e\""), std::string::npos);
  // The closing brace in the search string shows that syncReadState comes last here, with the
  // unset sync states after it omitted. A stored false is still written, which keeps it distinct
  // from no value.
  EXPECT_NE(json.find("\"syncReadState\":false}"), std::string::npos);
  m.raw_rfc822.reset();
  m.sync_read_state.reset();
  json = tw::to_json(m);
  EXPECT_EQ(json.find("rawRfc822"), std::string::npos);
  EXPECT_EQ(json.find("syncReadState"), std::string::npos);
  EXPECT_NE(json.find("\"threadId\":\"t-1\""), std::string::npos);
  expect_round_trip(m);
  // "" reads as none; a different letter case is an unknown key.
  std::string empty_raw = json;
  // Inserting at size() - 1 puts the new keys just before the closing brace. The json text was
  // written after raw_rfc822 was reset, so this is its one rawRfc822 key. The value "!!" is not
  // valid base64, yet it causes no error because its key is skipped.
  empty_raw.insert(empty_raw.size() - 1, ",\"rawRfc822\":\"\",\"rawRFC822\":\"!!\"");
  EXPECT_FALSE(tw::from_json<d::Message>(empty_raw).raw_rfc822);
  std::string no_refs = json;
  no_refs.replace(no_refs.find("\"references\":[\"<a@b>\"],"), 23, "");
  EXPECT_EQ(error_of<d::Message>(no_refs).substr(0, 26), "missing field `references`");
  std::string null_flag = json;
  // A null inside the flag list is an error and is not dropped from the list.
  null_flag.replace(null_flag.find("[\"read\",\"read\"]"), 15, "[null]");
  EXPECT_EQ(error_of<d::Message>(null_flag).substr(0, 14), "expected value");
}

// A large source (a message with an attachment) is written into a text grown once to about its
// size: the text doubled for the fields after it held the whole message once more.
TEST(Records, ALargeSourceIsWrittenIntoATextOfAboutItsSize) {
  d::Message m = sample_message();
  m.raw_rfc822 = d::Bytes(std::size_t{3} << 20);
  // The cast keeps the low 8 bits. As 7 is odd, the pattern runs through all 256 byte values
  // before repeating, so the comparison at the end would notice shifted or lost bytes.
  for (std::size_t i = 0; i < m.raw_rfc822->size(); ++i) (*m.raw_rfc822)[i] = static_cast<std::uint8_t>(i * 7);
  const std::string json = tw::to_json(m);
  // Three MiB of source become 4 MiB of base64, so the limit allows roughly half a MiB of slack. A
  // buffer that doubled after the source was written would exceed it.
  EXPECT_LT(json.capacity(), json.size() + json.size() / 8);
  EXPECT_EQ(tw::from_json<d::Message>(json), m);
}

TEST(Records, MessageArrayFormNeedsTwentyNineValues) {
  d::Message m = sample_message();
  m.sync_read_state.reset();
  // Holds the first 29 values with the closing bracket left off, so each case below can end or
  // extend the array itself. Position matters: "s" is the 11th value, the subject.
  std::string arr = "[{\"accountId\":\"" + std::string(kUuid) +
                    "\",\"providerMessageId\":\"m\"},\"" + kUuid +
                    "\",\"m\",null,[],{\"email\":\"a@b\"},[],[],[],[],\"s\",\"2024-03-05T14:07:09Z\",null,[],[],null,"
                    "null,null,null,[],null,null,[],null,false,null,null,false,false";
  EXPECT_EQ(tw::from_json<d::Message>(arr + "]").subject, "s");
  // The 30th value is sync_read_state. The last five of the 34 fields may be left off the end, and
  // here three of them are given.
  EXPECT_EQ(tw::from_json<d::Message>(arr + ",true,null,false]").sync_read_state, true);
  // Cutting at the last comma drops the 29th value, a false. That field has no default in array
  // form, so 28 values fail.
  std::string short_arr = arr.substr(0, arr.rfind(','));
  EXPECT_EQ(error_of<d::Message>(short_arr + "]").substr(0, 61),
            "invalid length 28, expected struct Message with 34 elements a");
}

TEST(Records, MailOpRecordRoundTripAndKeys) {
  // The fixed clock makes the expected text possible: creation time and next run time both come
  // out as the same known instant. The payload is JSON held in a string, so its quotes appear
  // escaped in the output and it is not nested as an object.
  auto op = d::MailOpRecord::create(account(), d::MailOpType::sendMessage, "{\"draft\":{}}",
                                    d::fixed_clock(d::timestamp_from_unix(1709647629)));
  std::string json = tw::to_json(op);
  EXPECT_NE(json.find("\"type\":\"sendMessage\",\"payloadJSON\":\"{\\\"draft\\\":{}}\",\"attempts\":0,"
                      "\"nextRunAt\":\"2024-03-05T14:07:09Z\",\"lastError\":null,\"createdAt\":\"2024-03-05T14:07:09Z\","
                      "\"dedupKey\":null}"),
            std::string::npos)
      << json;
  expect_round_trip(op);
  std::string renamed = json;
  // Letter case matters in this key: payloadJson is not an alias, so the real field counts as
  // missing.
  renamed.replace(renamed.find("payloadJSON"), 11, "payloadJson");
  EXPECT_EQ(error_of<d::MailOpRecord>(renamed).substr(0, 27), "missing field `payloadJSON`");
  // The first element fails on its type, so the error names the integer 1 and the length of the
  // array is never the complaint.
  EXPECT_EQ(error_of<d::MailOpRecord>("[1,2,3,4,5,6,7,8]").substr(0, 43),
            "invalid type: integer `1`, expected a forma");
}

TEST(Records, CalendarEventAndAttendees) {
  d::CalendarEvent e;
  e.account_id = account();
  e.id = {e.account_id, "cal", "ev"};
  e.calendar_id = "cal";
  e.provider_event_id = "ev";
  e.title = "Meet";
  e.start = d::timestamp_from_unix(1709647629);
  e.end = d::timestamp_from_unix(1709651229);
  e.show_as = "busy";
  // Seven nanoseconds is the smallest scale a timestamp has here; the round trip fails if
  // fractions are cut to milliseconds or microseconds.
  e.recurrence_exceptions = {d::timestamp_from_unix(1709647629, 7)};
  e.organizer = d::MailAddress{std::nullopt, "o@x"};
  e.attendees = {d::CalendarAttendee{{std::string("A"), "a@x"}, d::MeetingResponseStatus::tentative, true}};
  e.ical_sequence = 3;
  expect_round_trip(e);
  // Only the address is needed in the array form: the response status falls back to unknown and
  // the optional mark to false.
  auto att = tw::from_json<d::CalendarAttendee>(R"([{"email":"a@x"}])");
  EXPECT_EQ(att.response_status, d::MeetingResponseStatus::unknown);
  EXPECT_FALSE(att.is_optional);
  EXPECT_EQ(error_of<d::CalendarAttendee>("[]"),
            "invalid length 0, expected struct CalendarAttendee with 3 elements at line 1 column 2");
  // A default applies to an absent key, not to null. Column 43 is the first letter of null, so the
  // value is refused before it is consumed.
  EXPECT_EQ(error_of<d::CalendarAttendee>(R"({"address":{"email":"a"},"responseStatus":null})"),
            "expected value at line 1 column 43");
  EXPECT_EQ(error_of<d::CalendarAttendee>(R"({"address":{"email":"a"},"responseStatus":"NEEDS-ACTION"})").substr(0, 31),
            "unknown variant `NEEDS-ACTION`,");
  std::string json = tw::to_json(e);
  // Removes the text from the comma before attendees up to the comma before icalUid. That second
  // comma stays and keeps the object valid, so the reader sees a well-formed event that lacks one
  // required list.
  json.replace(json.find(",\"attendees\":"), json.find(",\"icalUid\"") - json.find(",\"attendees\":"), "");
  EXPECT_EQ(error_of<d::CalendarEvent>(json).substr(0, 25), "missing field `attendees`");
}

TEST(Records, ContactsTasksAndPhishingRecords) {
  d::Contact c;
  c.account_id = account();
  c.id = {c.account_id, "p"};
  c.provider_contact_id = "p";
  c.display_name = "Ann";
  c.emails = {"a@x"};
  // Photo bytes are written as an array of numbers, not as base64 like a message's raw source. The
  // values 0 and 255 are the ends of the accepted range, and 256 is refused below.
  c.photo_data = d::Bytes{0, 127, 255};
  std::string json = tw::to_json(c);
  EXPECT_NE(json.find("\"organization\":null,\"photoData\":[0,127,255]}"), std::string::npos);
  expect_round_trip(c);
  json.replace(json.find("[0,127,255]"), 11, "[256]");
  EXPECT_EQ(error_of<d::Contact>(json).substr(0, 50), "invalid value: integer `256`, expected u8 at line ");
  // AH// is base64 for the same bytes 0, 127, 255, yet a string is refused for this field. The
  // search relies on the [256] put in by the previous replacement.
  json.replace(json.find("[256]"), 5, "\"AH//\"");
  EXPECT_EQ(error_of<d::Contact>(json).substr(0, 48), "invalid type: string \"AH//\", expected a sequence");

  d::ReminderTask t;
  t.account_id = account();
  t.provider_task_id = "t";
  t.list_id = "l";
  t.title = "Do";
  t.priority = 5;
  t.due_date = d::timestamp_from_unix(1709647629);
  expect_round_trip(t);
  std::string with_id = tw::to_json(t);
  // Index 1 is just after the opening brace. An id key in a task is ignored whatever its shape,
  // and the task read is still equal to t; the writer does not emit such a key either.
  with_id.insert(1, "\"id\":{\"x\":1},");
  EXPECT_EQ(tw::from_json<d::ReminderTask>(with_id), t);
  EXPECT_EQ(tw::to_json(t).find("\"id\""), std::string::npos);

  d::PhishingScanPersistedRecord s{account(), {account(), "m"}, "h", "[]", d::timestamp_from_unix(5), 2};
  expect_round_trip(s);
  std::string scan = tw::to_json(s);
  std::string alias = scan;
  alias.replace(alias.find("findingsJSON"), 12, "findings_json");
  EXPECT_EQ(tw::to_json(tw::from_json<d::PhishingScanPersistedRecord>(alias)), scan);
  std::string twice = scan;
  // findingsJson is a third accepted spelling next to findingsJSON and findings_json. The error
  // names the field by its written form, whichever spelling came second.
  twice.insert(twice.size() - 1, ",\"findingsJson\":\"x\"");
  EXPECT_EQ(error_of<d::PhishingScanPersistedRecord>(twice).substr(0, 30), "duplicate field `findingsJSON`");

  d::PhishingNotPhishingRule rule{d::Uuid::parse(kUuid), account(), std::nullopt, std::string("x@y"),
                                  d::timestamp_from_unix(0)};
  EXPECT_EQ(tw::to_json(rule), std::string("{\"id\":\"") + kUuid + "\",\"accountId\":\"" + kUuid +
                                   "\",\"messageId\":null,\"senderEmailLower\":\"x@y\",\"createdAt\":\"1970-01-01T00:00:00Z\"}");
}

TEST(Records, MailServerRules) {
  // Left without its closing brace so that each tail can add keys and close the object. It is 80
  // characters long, and the columns expected in the failure table count from there.
  const std::string head = R"({"id":"r","providerType":"gmail","displayName":"R","sequence":1,"isEnabled":true)";
  auto rule = tw::from_json<d::MailServerRule>(head + "}");
  EXPECT_EQ(tw::to_json(rule), head + R"(,"isReadOnly":false,"hasError":false,"conditions":[],"exceptions":[],"actions":[]})");
  // Actions without data accept different payloads, here {}, true and null, and are written back
  // with null. The pair under "other" may be given as a two-element array but is written as an
  // object with key and value.
  auto full = tw::from_json<d::MailServerRule>(
      head + R"(,"conditions":[{"fromContains":"a"},{"other":["k","v"]}],"actions":[{"markRead":{}},{"star":true},)"
             R"({"moveToMailbox":{"providerMailboxId":"X"}},{"forward":{"toEmail":"f@x"}},{"stopProcessing":null}]})");
  EXPECT_EQ(tw::to_json(full.actions),
            R"([{"markRead":null},{"star":null},{"moveToMailbox":{"providerMailboxId":"X","displayName":null}},)"
            R"({"forward":{"toEmail":"f@x"}},{"stopProcessing":null}])");
  EXPECT_EQ(tw::to_json(full.conditions), R"([{"fromContains":"a"},{"other":{"key":"k","value":"v"}}])");
  expect_round_trip(full);
  // Positions mark where reading stood when the error was placed, not the offending key. For null
  // conditions, column 98 is the last letter of null. For MarkRead the tail has 31 characters, so
  // 80 + 31 = 111 is the final brace, well past the bad key.
  const std::pair<std::string, std::string> failures[] = {
      {R"(,"conditions":null})", "invalid type: null, expected a sequence at line 1 column 98"},
      {R"(,"actions":[{"markRead":null,"star":null}]})", "action must have exactly one key at line 1 column 123"},
      {R"(,"actions":[{}] })", "action must have exactly one key at line 1 column 97"},
      {R"(,"actions":["markRead"],"x":1})", "action must be an object at line 1 column 103"},
      {R"(,"actions":[{"MarkRead":null}]})", "unknown mail rule action: MarkRead at line 1 column 111"},
      {R"(,"conditions":[{"senderContains":"x"}]})", "unknown mail rule predicate: senderContains at line 1 column 119"},
      {R"(,"conditions":[{"toContains":1}]})", "expected string value at line 1 column 113"},
      {R"(,"actions":[{"moveToMailbox":{"displayName":"Inbox"}}]})",
       "missing field `providerMailboxId` at line 1 column 135"},
      {R"(,"conditions":[{"other":{"key":"k"}}]})", "missing field `value` at line 1 column 118"},
      {R"(,"conditions":[{"other":"k"}]})", "invalid type: string \"k\", expected struct OtherPair at line 1 column 110"},
      {R"(,"conditions":[{"other":["k","v","w"]}]})",
       "invalid length 3, expected fewer elements in array at line 1 column 120"},
  };
  // The tail is printed on failure because the cases share one assertion and would otherwise be
  // hard to tell apart.
  for (const auto& [tail, message] : failures)
    EXPECT_EQ(error_of<d::MailServerRule>(head + tail), message) << tail;
}

TEST(Records, OutOfOfficeDefaults) {
  auto s = tw::from_json<d::OutOfOfficeSettings>("{}");
  EXPECT_EQ(tw::to_json(s),
            R"({"isEnabled":false,"internalMessage":"","externalMessage":"","audience":"all","startsAt":null,)"
            R"("endsAt":null,"declineMeetingInvitations":false,"declineMeetingInvitationMessage":""})");
  EXPECT_EQ(error_of<d::OutOfOfficeSettings>("{} x"), "trailing characters at line 1 column 4");
  EXPECT_NO_THROW(tw::from_json<d::OutOfOfficeSettings>("{} \t\r\n"));
  // The length in the message is the index of the first value that cannot be defaulted, not a
  // count of what was given. The first four fields have defaults in array form, but startsAt must
  // be present, so an empty array reports 4.
  EXPECT_EQ(error_of<d::OutOfOfficeSettings>("[]"),
            "invalid length 4, expected struct OutOfOfficeSettings with 8 elements at line 1 column 2");
  EXPECT_EQ(error_of<d::OutOfOfficeSettings>("[true,\"a\",\"b\",\"all\",null]"),
            "invalid length 5, expected struct OutOfOfficeSettings with 8 elements at line 1 column 25");
  // Six values suffice: both dates are given as null, and the two decline settings after them take
  // their defaults. In object form the dates may be absent as well.
  auto arr = tw::from_json<d::OutOfOfficeSettings>(R"([true,"a","b","all",null,null])");
  EXPECT_TRUE(arr.is_enabled);
  // null does not stand for the default; leaving the key out does.
  EXPECT_EQ(error_of<d::OutOfOfficeSettings>(R"({"isEnabled":null})"),
            "invalid type: null, expected a boolean at line 1 column 17");
  EXPECT_EQ(error_of<d::OutOfOfficeSettings>(R"({"audience":"everyone"})"),
            "unknown variant `everyone`, expected one of `all`, `internalOnly`, `externalOnly` at line 1 column 22");
  EXPECT_EQ(tw::from_json<d::OutOfOfficeSettings>(R"({"audience":{"internalOnly":null}})").audience,
            d::OutOfOfficeAudience::internalOnly);
  s.starts_at = d::timestamp_from_unix(1709647629);
  expect_round_trip(s);
}

TEST(Records, ProviderResults) {
  d::CalendarSyncResult r;
  r.next_sync_token = d::SyncToken{"tok"};
  EXPECT_EQ(tw::to_json(r), R"({"events":[],"nextSyncToken":"tok","removedProviderEventIds":null})");
  expect_round_trip(r);
  // An empty list and no list are different values: null for absent, [] for present but empty. The
  // round trips before and after this line check that reading keeps them apart.
  r.removed_provider_event_ids = std::vector<std::string>{};
  EXPECT_EQ(tw::to_json(r), R"({"events":[],"nextSyncToken":"tok","removedProviderEventIds":[]})");
  expect_round_trip(r);

  d::EwsSyncPage page;
  page.provisional_next_token = "s";
  EXPECT_EQ(tw::to_json(page), R"({"messages":[],"provisionalNextToken":"s","isLast":false})");
  // Until this is filled, the readFlagChanges key is left out entirely, whereas the empty messages
  // list is still written as [].
  page.read_flag_changes = {{"i", true}};
  EXPECT_EQ(tw::to_json(page), R"({"messages":[],"readFlagChanges":[{"itemId":"i","isRead":true}],"provisionalNextToken":"s","isLast":false})");

  // Each busy interval is written as a two-element array of start and end, not as an object with
  // named keys.
  d::FreeBusyResult fb{"a@x", {{d::timestamp_from_unix(0), d::timestamp_from_unix(60)}}};
  EXPECT_EQ(tw::to_json(fb), R"({"email":"a@x","busyIntervals":[["1970-01-01T00:00:00Z","1970-01-01T00:01:00Z"]]})");
  d::CalendarListEntry entry{"c", "Cal", std::nullopt, std::string("o@x"), true, false, d::CalendarListKind::sharedWithMe};
  EXPECT_EQ(tw::to_json(entry),
            R"({"id":"c","displayName":"Cal","ownerName":null,"ownerEmail":"o@x","canEdit":true,"isPrimary":false,"kind":"sharedWithMe"})");
  d::EwsFolderHierarchySyncResult h{{{"delete", "ewsfid:1", std::nullopt}}, "n"};
  EXPECT_EQ(tw::to_json(h), R"({"changes":[{"changeType":"delete","folderId":"ewsfid:1","mailbox":null}],"nextSyncToken":"n"})");
  d::ProviderCapabilities caps;
  caps.supports_server_categories = true;
  // The 32 characters are the key with its quotes, the colon, true and the closing brace, so this
  // also pins the field as the last one in the object.
  EXPECT_EQ(tw::to_json(caps).substr(tw::to_json(caps).size() - 32), "\"supportsServerCategories\":true}");

  auto draft = tw::from_json<d::MessageDraft>(std::string("{\"accountId\":\"") + kUuid +
                                              R"(","fromEmail":"a@x","to":[],"cc":[],"bcc":[],"subject":"","attachments":[],)"
                                              R"("serverDraftMessageId":{"accountId":")" + kUuid + R"(","providerMessageId":"d"}})");
  ASSERT_TRUE(draft.server_draft_message_id);
  EXPECT_EQ(draft.server_draft_message_id->provider_message_id, "d");
  // Recipient lists must be present even when empty: the draft above gives to, cc and bcc as [],
  // and leaving them out fails at the first of them.
  EXPECT_EQ(error_of<d::MessageDraft>(std::string("{\"accountId\":\"") + kUuid + "\",\"fromEmail\":\"a\"}").substr(0, 18),
            "missing field `to`");
  // A sync token is a bare string in JSON, not an object with a field. The mismatch is seen from
  // the first character without consuming it, hence column 0.
  EXPECT_EQ(error_of<d::SyncToken>("{}"), "invalid type: map, expected a string at line 1 column 0");
}
