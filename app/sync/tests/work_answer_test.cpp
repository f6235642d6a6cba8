// The work answer read in one pass: the same messages as the record coder reads from the same
// rows, the same failures, and rows repeated byte for byte shared between consecutive answers
// while any other row is read again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sync_test_support.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app_sync/message_list_model.hpp"
#include "tovrin_app_sync/sync_records.hpp"

using namespace sync_test;
using nlohmann::json;

namespace {

// The decoder tests build message rows as JSON text, wrap them in a whole work answer, and hold
// what decodeExecuteWorkResult or an ExecuteWorkResultReader makes of it against
// fromJsonArray<Message> on the same rows. The record coder is thus the reference, both for the
// values and for the kind of failure. The sharing tests keep one reader across several reads and
// compare message pointers, so they depend on the order of the reads and on earlier answers
// staying alive. The last test leaves JSON behind and makes the same pointer checks on the rows
// planListUpdate returns.
const AccountID kA = accountId(1);
const MailboxID kInbox(kA, "INBOX");

// The failure cases search the writer's output for this exact spelling of the id, so it has to
// match the form toJson writes.
std::string lower(const AccountID& id) { return id.rawValue.lowerText(); }

// A folder of mixed rows: the record writer's own form and hand-written texts the core may send.
std::vector<std::string> mixedRows() {
  // The order is relied on: tests pick rows by index, such as 0 as the good row, 3 and 4 for the
  // raw keys, and 2 and 5 for the size flag. Add new rows at the end.
  std::vector<std::string> rows;
  Message plain = message(kA, "1", "INBOX", 1700000000);
  plain.snippet = "";
  plain.bodyPlain = "Plain body\nwith lines";
  plain.flags = {MessageFlag::read, MessageFlag::starred};
  plain.to = {MailAddress{std::nullopt, "to@example.test"}, MailAddress{std::string(""), "two@example.test"}};
  // In JSON the third label ends in an escaped backslash followed by the closing quote, the fourth
  // is a backslash and a quote, and the fifth is two backslashes. Code that finds the end of a
  // string by looking only at the character before a quote gets these wrong.
  plain.labels = {"work", "\xE2\x98\x85 starred", "ends in a backslash\\", "\\\"", "\\\\"};
  plain.syncVersion = "v1";
  plain.syncReadState = true;
  rows.push_back(toJson(plain));

  Message html = message(kA, "2", "INBOX", 1700000100);
  html.subject = "Caf\xC3\xA9 \xF0\x9F\x98\x80 \"quoted\" back\\slash\ttab";
  html.from = MailAddress{std::string("J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC"), "j@example.test"};
  html.bodyHtml = SharedText("<p>Hello <b>world</b></p>");
  html.snippet = "Hello world";
  html.category = MessageColorCategory::purple;
  html.followUpAt = instantFromUnixSeconds(1700500000);
  html.sentAt = instantFromUnixSeconds(1699999999);
  html.isImportant = true;
  html.storeHasBodyPayload = true;
  html.mailboxIds.push_back(MailboxID(kA, "Archive/2024"));
  html.references = {"<a@x>", "<b@x>"};
  html.inReplyTo = "<b@x>";
  html.internetMessageId = "<c@x>";
  rows.push_back(toJson(html));

  Message raw = message(kA, "3", "INBOX", 1700000200);
  // The last two bytes, 0x00 and 0xff, would not survive being handled as a C string or as UTF-8,
  // so the raw message has to come through as bytes.
  raw.rawRFC822 = Bytes{'S', 'u', 'b', 'j', 'e', 'c', 't', ':', ' ', 'x', '\r', '\n', '\r', '\n', 0x00, 0xff};
  raw.attachments = {MessageAttachment{"a.pdf", "application/pdf", 1234, 2, std::nullopt},
                     MessageAttachment{"b.txt", "text/plain", 0, std::nullopt, std::string("aGVsbG8=")}};
  raw.attachmentMetadataConfirmed = true;
  raw.syncStarredState = false;
  raw.syncDraftState = true;
  // This is 300 * 1,048,576 = 314,572,800 bytes. tooLargeAtLeast is not set here, which makes this
  // the counterpart of row 5, where it is.
  raw.tooLargeBytes = std::int64_t{300} << 20;
  raw.threadId = "thread-1";
  rows.push_back(toJson(raw));

  const std::string id = lower(kA);
  // The next row spells the account id in upper case inside "id" and in lower case inside a
  // {"rawValue": ...} object, so one row covers both letter cases and the object form.
  const std::string upper = kA.rawValue.upperText();
  // Escapes of every kind, keys out of order, nulls for optionals, unknown keys, the older raw key.
  rows.push_back(R"({"subject":"\u00e9t\u00E9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t","flags":["answered","forwarded","draft","deleted"],)"
                 R"("unknownObject":{"nested":[1,2.5e3,true,null,{"x":"\u0041"}]},"snippet":null,"bodyPlain":null,)"
                 R"("id":{"accountId":")" + upper + R"(","providerMessageId":"4"},"accountId":{"rawValue":")" + id +
                 R"("},"providerMessageId":"4","mailboxIds":[{"accountId":")" + id +
                 R"(","providerMailboxId":"INBOX"}],"from":{"name":null,"email":"e\u0040x.test"},"to":[],"cc":[],)"
                 R"("bcc":[{"email":"b@x"}],"replyTo":[],"receivedAt":"2024-02-29T23:59:59.123+01:30","labels":[],)"
                 R"("attachments":[],"references":[],"isImportant":false,"storeHasBodyPayload":false,)"
                 R"("attachmentMetadataConfirmed":false,"rawRFC822":"aGVsbG8=","category":null,"sentAt":null})");
  // Both raw keys: the core's spelling wins.
  rows.push_back(R"({"id":{"accountId":")" + id + R"(","providerMessageId":"5"},"accountId":")" + id +
                 R"(","providerMessageId":"5","mailboxIds":[],"from":{"email":""},"to":[],"cc":[],"bcc":[],)"
                 R"("replyTo":[],"subject":"","receivedAt":"1970-01-01T00:00:00Z","flags":[],"labels":[],)"
                 R"("attachments":[],"references":[],"isImportant":false,"storeHasBodyPayload":false,)"
                 R"("attachmentMetadataConfirmed":false,"rawRfc822":"eA==","rawRFC822":"aGVsbG8="})");
  // Refused without a size: the least it can be.
  Message unsaid = message(kA, "6", "INBOX", 1700000300);
  // This is 192 * 1,048,576 + 1 = 201,326,593 bytes. The number alone reads like an exact size;
  // the flag on the next line is what marks it as a lower bound.
  unsaid.tooLargeBytes = (std::int64_t{192} << 20) + 1;
  unsaid.tooLargeAtLeast = true;
  rows.push_back(toJson(unsaid));
  return rows;
}

// Rows go in verbatim, neither parsed nor reformatted. That lets broken rows through and keeps a
// repeated row identical byte for byte. The space goes only between the parts of the surrounding
// answer, never into a row or the outcome object. The outcome counts are fixed, while messageCount
// follows the number of rows.
std::string answerWith(const std::vector<std::string>& rows, const std::string& space = "") {
  std::string list = "[";
  // The space also stands before the first row: with " " and rows A and B the list becomes "[ A, B
  // ]", and with no rows it is still a valid empty array.
  for (std::size_t k = 0; k < rows.size(); ++k) list += (k ? "," + space : space) + rows[k];
  list += space + "]";
  return "{" + space + R"("outcome":)" +
         json{{"upserts", 2}, {"removals", 1}, {"syncTokenReset", false}, {"hadChanges", true},
              {"scheduleBodyPrefetch", true}, {"listReadyUpserts", 2}, {"pendingHydrateCount", 7},
              {"hydratedCount", 24}}
             .dump() +
         "," + space + R"("summary":{"messages":)" + list + "," + space +
         R"("removedProviderMessageIds":["gone"],"nextSyncToken":"t-9","messageCount":)" +
         std::to_string(rows.size()) + R"(,"hadChanges":true,"scheduleBodyPrefetch":true},"affectedMailboxIds":)" +
         json::array({{{"accountId", lower(kA)}, {"providerMailboxId", "INBOX"}}}).dump() + space + "}";
}

// Every field: the record writer writes all of them.
void expectSameMessages(const std::vector<MessagePtr>& got, const std::vector<Message>& want, const std::string& name) {
  // A size mismatch ends only this helper, and the calling test goes on. Stopping here keeps
  // got[k] within range in the loop below.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(toJson(*got[k]), toJson(want[k])) << name << " row " << k;
}

// The bare array is what the record coder reads. It must be given the same row texts as
// answerWith, or the comparison means nothing.
std::string joined(const std::vector<std::string>& rows) {
  std::string out = "[";
  for (std::size_t k = 0; k < rows.size(); ++k) out += (k ? "," : "") + rows[k];
  return out + "]";
}

}  // namespace

TEST(WorkAnswer, ReadsTheSameMessagesAsTheRecordCoder) {
  const auto rows = mixedRows();
  // One reference serves both spacings, because the spacing changes only the text around the rows.
  const auto want = fromJsonArray<Message>(joined(rows));
  for (const std::string space : {"", " \n\t "}) {
    const auto answer = decodeExecuteWorkResult(answerWith(rows, space));
    // This must be fatal, since the lines below dereference the optional summary.
    ASSERT_TRUE(answer.summary);
    expectSameMessages(answer.summary->messages, want, "spacing '" + space + "'");
    EXPECT_EQ(answer.summary->removedProviderMessageIds, std::vector<std::string>{"gone"});
    EXPECT_EQ(answer.summary->nextSyncToken, std::optional<std::string>("t-9"));
    EXPECT_EQ(answer.summary->messageCount, std::int64_t(rows.size()));
    EXPECT_TRUE(answer.summary->scheduleBodyPrefetch);
    // The 24 and 7 are the fixed numbers written by answerWith, so a change there has to be
    // repeated here.
    EXPECT_EQ(answer.outcome.hydratedCount, 24u);
    EXPECT_EQ(answer.outcome.pendingHydrateCount, 7u);
    EXPECT_EQ(answer.affectedMailboxIds, std::vector<MailboxID>{kInbox});
  }
  // Spot checks that the reference itself read what the texts say.
  EXPECT_EQ(want[3].subject, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ / \b\f\n\r\t");
  EXPECT_EQ(want[3].from.email, "e@x.test");
  // Row 3 carries only the older rawRFC822 key, whose base64 "aGVsbG8=" is "hello". Row 4 carries
  // that same value plus "eA==" under rawRfc822, and "eA==" is "x", so the next check shows which
  // key was taken.
  EXPECT_EQ(want[3].rawRFC822, (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(want[4].rawRFC822, (Bytes{'x'}));
  EXPECT_TRUE(want[5].tooLargeAtLeast);
  EXPECT_FALSE(want[2].tooLargeAtLeast);
}

TEST(WorkAnswer, FailsExactlyWhereTheRecordCoderFails) {
  const std::string id = lower(kA);
  const std::string good = mixedRows()[0];
  // Only the first occurrence is replaced, so each pattern must be long enough to hit the intended
  // place; "missing id part", for instance, includes the closing brace to land inside the nested
  // id. If the pattern is not found, the check is recorded and row.replace then throws
  // std::out_of_range, so an unaltered row is never run under a case's name.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string row = good;
    const auto at = row.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return row.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string row;
  };
  // No case states its expected result: the record coder decides it. A case may therefore also be
  // one that decodes, as the writer's own row does. The huge size is 2^63, one more than a signed
  // 64-bit integer can hold, and the deep nesting is 80 arrays inside each other.
  const std::vector<Case> cases{
      {"the writer's row", good},
      {"missing subject", replaced(R"("subject":"Subject 1",)", "")},
      {"null subject", replaced(R"("subject":"Subject 1")", R"("subject":null)")},
      {"number for subject", replaced(R"("subject":"Subject 1")", R"("subject":5)")},
      {"bad date", replaced(R"("receivedAt":")", R"("receivedAt":"x)")},
      {"bad flag", replaced(R"("flags":[")", R"("flags":["shiny",")")},
      {"null flag", replaced(R"("flags":[")", R"("flags":[null,")")},
      {"bad account id", replaced(R"("accountId":")" + id + R"(","providerMessageId")",
                                  R"("accountId":"nope","providerMessageId")")},
      {"object account id without raw value", replaced(R"("accountId":")" + id + R"(","providerMessageId")",
                                                       R"("accountId":{},"providerMessageId")")},
      {"missing id part", replaced(R"(,"providerMessageId":"1"},)", "},")},
      {"bad raw base64", replaced(R"("attachments")", R"("rawRfc822":"@@","attachments")")},
      {"null raw", replaced(R"("attachments")", R"("rawRfc822":null,"attachments")")},
      {"fractional size", replaced(R"("attachments":[])",
                                   R"("attachments":[{"filename":"a","mimeType":"b","sizeBytes":1.5}])")},
      {"huge size", replaced(R"("attachments":[])",
                             R"("attachments":[{"filename":"a","mimeType":"b","sizeBytes":9223372036854775808}])")},
      {"negative size", replaced(R"("attachments":[])",
                                 R"("attachments":[{"filename":"a","mimeType":"b","sizeBytes":-7}])")},
      {"attachment without type", replaced(R"("attachments":[])", R"("attachments":[{"filename":"a","sizeBytes":1}])")},
      {"unknown key with bad JSON", replaced(R"("subject")", R"("extra":[1,},"subject")")},
      {"unknown key with bad escape", replaced(R"("subject")", R"("extra":"\x","subject")")},
      {"lone surrogate", replaced(R"("subject":"Subject 1")", R"("subject":"\ud800")")},
      {"control character", replaced(R"("subject":"Subject 1")", "\"subject\":\"a\x01\"")},
      {"invalid UTF-8", replaced(R"("subject":"Subject 1")", "\"subject\":\"a\xC3\x28\"")},
      {"trailing comma", replaced(R"("subject":"Subject 1",)", R"("subject":"Subject 1",,)")},
      {"bad literal", replaced(R"("isImportant":false)", R"("isImportant":fals)")},
      {"string for boolean", replaced(R"("isImportant":false)", R"("isImportant":"false")")},
      {"deep nesting", replaced(R"("subject")", R"("extra":)" + std::string(80, '[') + std::string(80, ']') + R"(,"subject")")},
      {"not an object", "[1]"},
      {"unterminated", good.substr(0, good.size() - 1)},
      {"two values", good + " 1"},
  };
  for (const auto& c : cases) {
    // Both start empty for each case, and empty means that nothing was thrown. Two accepted rows
    // therefore agree just as two equal failures do.
    std::optional<JsonDecodeError::Kind> want, got;
    try {
      fromJsonArray<Message>("[" + c.row + "]");
    } catch (const JsonDecodeError& e) {
      want = e.kind();
    }
    try {
      // The good row comes first, so the failure arises after one row has already been read. Only
      // JsonDecodeError is caught; an exception of another type ends the test.
      decodeExecuteWorkResult(answerWith({good, c.row}));
    } catch (const JsonDecodeError& e) {
      got = e.kind();
    }
    EXPECT_EQ(got, want) << c.name;
  }
  // The answer around the rows.
  const auto answer = answerWith({good});
  // Four broken surroundings for a valid row: text after the end, a missing last brace, the answer
  // inside an array, and an unknown key whose array is never closed. Here any kind of
  // JsonDecodeError will do.
  for (const std::string& text : {answer + "x", answer.substr(0, answer.size() - 1), "[" + answer + "]",
                                  answer.substr(0, answer.size() - 1) + R"(,"extra":[})"}) {
    EXPECT_THROW(decodeExecuteWorkResult(text), JsonDecodeError) << text.substr(text.size() - 12);
  }
}

TEST(WorkAnswer, RowsRepeatedByteForByteAreSharedAndChangedRowsReadAgain) {
  auto rows = mixedRows();
  // One reader has to serve the whole test, as sharing happens between its successive reads.
  ExecuteWorkResultReader reader;
  const auto first = reader.read(kInbox, answerWith(rows));

  // A flag set on row 0 changes its text; row 3 goes; a new row comes first.
  Message changed = fromJson<Message>(rows[0]);
  changed.flags.insert(MessageFlag::answered);
  // The kept rows change places: old rows 1, 2 and 4 now stand at 2, 3 and 4. Sharing for the
  // first two therefore has to find a row by its text rather than by its index.
  std::vector<std::string> next{toJson(message(kA, "9", "INBOX", 1800000000)), toJson(changed), rows[1], rows[2],
                                rows[4]};
  const auto second = reader.read(kInbox, answerWith(next));
  expectSameMessages(second.summary->messages, fromJsonArray<Message>(joined(next)), "second answer");
  const auto& a = first.summary->messages;
  const auto& b = second.summary->messages;
  // These compare pointers, not contents: equal means the very same message object.
  EXPECT_EQ(b[2], a[1]);
  EXPECT_EQ(b[3], a[2]);
  EXPECT_EQ(b[4], a[4]);
  // The first answer is still held, so its message cannot have been freed and its address reused;
  // a different pointer really means a new object.
  EXPECT_NE(b[1], a[0]);
  EXPECT_TRUE(b[1]->flags.count(MessageFlag::answered));

  // A failing answer fails whole and leaves the rows known before it.
  EXPECT_THROW(reader.read(kInbox, answerWith({next[2], R"({"id":1})"})), JsonDecodeError);
  const auto third = reader.read(kInbox, answerWith(next));
  // The comparison is with the second answer's objects. Had the failed read replaced the
  // remembered rows, some of these would be new objects with the same contents.
  for (std::size_t k = 0; k < next.size(); ++k) EXPECT_EQ(third.summary->messages[k], b[k]) << k;

  // Another folder's answer is read on its own.
  const auto other = reader.read(MailboxID(kA, "Sent"), answerWith(next));
  // Only contents are checked for the other folder, not whether any message object is shared with
  // the inbox.
  expectSameMessages(other.summary->messages, fromJsonArray<Message>(joined(next)), "other folder");
}

TEST(WorkAnswer, ARowOfTheSameLengthDifferingInAnyOneByteIsReadAgain) {
  // The subject stands last, so changes reach the row's last bytes too.
  const std::string id = lower(kA);
  // The subject is spliced in without escaping, so it must hold no quotes, backslashes or control
  // characters. Only two characters, the quote and the brace, follow it.
  const auto rowWith = [&](const std::string& subject) {
    return R"({"id":{"accountId":")" + id + R"(","providerMessageId":"7"},"accountId":")" + id +
           R"(","providerMessageId":"7","mailboxIds":[],"from":{"email":"a@x"},"to":[],"cc":[],"bcc":[],)"
           R"("replyTo":[],"receivedAt":"2024-01-01T00:00:00Z","flags":[],"labels":[],"attachments":[],)"
           R"("references":[],"isImportant":false,"storeHasBodyPayload":false,)"
           R"("attachmentMetadataConfirmed":false,"subject":")" + subject + R"("})";
  };
  std::string base;
  for (int k = 0; k < 300; ++k) base += char('a' + k % 26);
  std::vector<std::pair<std::string, std::string>> variants;
  // The offsets lie on both sides of 8, 16 and 32 bytes from the subject's start, and of 16 and 8
  // bytes from its end (284 and 292), with 150 in the middle and both outermost bytes included.
  for (std::size_t at : {0, 1, 7, 8, 15, 16, 17, 31, 32, 150, 283, 284, 291, 292, 298, 299}) {
    std::string changed = base;
    // The replacement stays a lower-case letter, so the length is unchanged and nothing needs
    // escaping: at offset 150 the 'u' becomes 'v'. A 'z' has to step back, since the next
    // character would not be a letter.
    changed[at] = changed[at] == 'z' ? 'y' : char(changed[at] + 1);
    variants.emplace_back("byte " + std::to_string(at), changed);
  }
  // Two 16-byte stretches swapped: the same bytes in another order.
  std::string swapped = base;
  // Bytes 32 to 47 trade places with 64 to 79, while 48 to 63 stay. The alphabet repeats every 26
  // letters, so the stretches differ ('g' onwards against 'm' onwards) and the swap does change
  // the text.
  std::swap_ranges(swapped.begin() + 32, swapped.begin() + 48, swapped.begin() + 64);
  variants.emplace_back("stretches swapped", swapped);

  ExecuteWorkResultReader reader;
  for (const auto& [name, subject] : variants) {
    // The base row is read anew for each variant, because the previous round ended on another text
    // and the comparison needs the base as the answer just before.
    const auto before = reader.read(kInbox, answerWith({rowWith(base)}));
    // With different lengths a row could be told apart without looking at its bytes, and the case
    // would prove nothing.
    ASSERT_EQ(rowWith(subject).size(), rowWith(base).size()) << name;
    const auto after = reader.read(kInbox, answerWith({rowWith(subject)}));
    ASSERT_EQ(after.summary->messages.size(), 1u) << name;
    EXPECT_NE(after.summary->messages[0], before.summary->messages[0]) << name;
    EXPECT_EQ(after.summary->messages[0]->subject, subject) << name;
    // The same text again is the same message.
    const auto again = reader.read(kInbox, answerWith({rowWith(subject)}));
    EXPECT_EQ(again.summary->messages[0], after.summary->messages[0]) << name;
  }
}

TEST(WorkAnswer, SharedRowsAlreadyShownStayAndNewOnesAreTakenUncopied) {
  const auto rowOf = [](const Message& m) { return std::make_shared<const FolderRow>(FolderRow::of(m)); };
  const Message a = message(kA, "a", "INBOX", 100);
  const auto shownRow = rowOf(a);
  const auto arriving = rowOf(message(kA, "b", "INBOX", 200));
  // The list shows only a; the new rows are b, the later one, followed by the very row object
  // already shown. One insert is the whole difference, and only b counts as arrived.
  const auto update = planListUpdate({shownRow}, std::vector<FolderRowPtr>{arriving, shownRow});
  ASSERT_EQ(update.result.size(), 2u);
  EXPECT_EQ(update.result[0], arriving);
  EXPECT_EQ(update.result[1], shownRow);
  EXPECT_EQ(update.arrivedIds, std::vector<MessageID>{arriving->id});
  ASSERT_EQ(update.edits.size(), 1u);
  EXPECT_EQ(update.edits[0].kind, ListEdit::Kind::insert);

  // An answer's message that reads as the shown row leaves the shown row object; the answer's
  // whole record is not kept.
  const auto sameAgain = planListUpdate({shownRow}, std::vector<MessagePtr>{std::make_shared<const Message>(a)});
  ASSERT_EQ(sameAgain.result.size(), 1u);
  EXPECT_EQ(sameAgain.result[0], shownRow);
  EXPECT_TRUE(sameAgain.edits.empty());

  // A changed copy of a shown row keeps what the shown one knows: a body in memory.
  Message withBody = a;
  withBody.bodyPlain = "loaded";
  const auto shown = rowOf(withBody);
  Message read = a;
  read.flags.insert(MessageFlag::read);
  // The incoming message has the read flag but not the "loaded" body, so the resulting row must
  // combine both sides: the body state from the shown row and the flag from the answer.
  const auto merged = planListUpdate({shown}, std::vector<MessagePtr>{std::make_shared<const Message>(read)});
  ASSERT_EQ(merged.result.size(), 1u);
  EXPECT_TRUE(merged.result[0]->bodyInMemory);
  EXPECT_TRUE(merged.result[0]->has(MessageFlag::read));

  // A changed row with nothing to take from the shown one is taken uncopied, in both ways of
  // diffing: the caller and the list hold one copy.
  const auto readAgain = rowOf(read);
  for (auto rows : {ShownRows::mayRepeat, ShownRows::distinct}) {
    const auto taken = planListUpdate({shownRow}, std::vector<FolderRowPtr>{readAgain}, rows);
    ASSERT_EQ(taken.result.size(), 1u);
    EXPECT_EQ(taken.result[0], readAgain);
    ASSERT_EQ(taken.edits.size(), 1u);
    // The id is already in the list, so the new flag must come out as a change in place and not as
    // an insert.
    EXPECT_EQ(taken.edits[0].kind, ListEdit::Kind::change);
  }
}
