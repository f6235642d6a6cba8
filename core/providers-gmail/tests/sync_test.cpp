/*
 * Checks how syncing a label turns a listing and one metadata read per reference into messages, a
 * next sync token and the source labels that later moves depend on. Each page is listed and its
 * messages are read before the next page is asked for. Messages no longer in the label are
 * dropped, the rest are sorted newest first, and the highest date seen becomes the token. Most
 * tests use the scripted server; the header and date mapping is called directly, and the reference
 * cap is tested through a poster function in the context.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tovrin_providers_gmail/gmail_mail_provider.hpp"

using namespace gmail_test;
using namespace tovrin_providers_gmail;
using tovrin_domain::MessageFlag;

namespace {

// Stands in as the received time of messages whose date is absent or unusable, so those can be
// compared exactly.
const tovrin_domain::Timestamp kNow = tovrin_domain::timestamp_from_unix(1700000000);

// Labels, date and headers are spliced in as raw JSON, so the caller supplies brackets and quotes:
// a date of "\"3\"" is a JSON string and a bare 3 would be a number. An empty labels or date
// argument leaves the key out altogether, which is how the tests get a message without labels.
std::string metadata(const std::string& id, const std::string& labels, const std::string& date,
                     const std::string& headers = R"([{"name":"From","value":"a@b.c"}])") {
  std::string out = R"({"id":")" + id + R"(","snippet":"s )" + id + "\"";
  if (!labels.empty()) out += R"(,"labelIds":)" + labels;
  if (!date.empty()) out += R"(,"internalDate":)" + date;
  out += R"(,"payload":{"headers":)" + headers + "}}";
  return out;
}

// Builds the reference array of one list page: refs(100, 2) gives m100 and m101, and a count of 0
// gives an empty array.
std::string refs(int first, int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"id":"m)" + std::to_string(first + i) + R"(","threadId":"t"})";
  }
  return out + "]";
}

class GmailSync : public GmailServerTest {
protected:
  tovrin_providers_common::ProviderContext ctx = signed_in();
  GmailMailProvider provider{ctx, tovrin_domain::fixed_clock(kNow)};
  tovrin_domain::MailboxId box(const std::string& label) { return tovrin_domain::MailboxId{ctx.account_id, label}; }
};

}  // namespace

// The next token is the larger of the token passed in and the dates seen, so it does not fall back
// when the listing holds older mail.
TEST_F(GmailSync, TokenFloor) {
  server().on("GET", at("/messages"), Reply::json(R"({"messages":[{"id":"m1"}]})"));
  struct Case {
    std::optional<std::string> token;
    std::string date;  // metadata internalDate, JSON
    std::string next;
  };
  // Token 42 with date 41 stays 42, and with date 43 becomes 43. A leading "+" is accepted, while
  // negative, partly numeric or empty texts count as 0. The two long values are the edge of an
  // unsigned 64-bit number: the highest one is kept, and one more does not fit and gives 0.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "", "0"},
           {"+42", "", "42"},
           {"42", "\"41\"", "42"},
           {"42", "\"43\"", "43"},
           {"", "\"+7\"", "7"},
           {"-5", "\"-9\"", "0"},
           {"4a", "\"x\"", "0"},
           {"+", "", "0"},
           {"18446744073709551616", "", "0"},
           {"18446744073709551615", "\"5\"", "18446744073709551615"},
       }) {
    server().on("GET", at("/messages/m1"), Reply::json(metadata("m1", "", c.date)));
    std::optional<tovrin_domain::SyncToken> token;
    // An absent token and an empty one are separate cases in the table, so the optional is filled
    // only when the case has a text.
    if (c.token) token = tovrin_domain::SyncToken{*c.token};
    auto result = provider.sync_mailbox(box("INBOX"), token);
    ASSERT_TRUE(result.next_sync_token.has_value());
    EXPECT_EQ(result.next_sync_token->value, c.next) << c.token.value_or("none") << " " << c.date;
    EXPECT_TRUE(result.removed_provider_message_ids.empty());
  }
}

TEST_F(GmailSync, MapsMetadataIntoMessages) {
  // The spaces in " m1 " are deliberate test input: they must survive into the request path and
  // provider_message_id.
  server().on("GET", at("/messages"), Reply::json(R"({"messages":[{"id":" m1 "},{"id":"m2"},{"id":"m3"}]})"));
  // Label and header names are written in mixed case to show that they are matched without regard
  // to case. There are two Subject headers, and the first one counts although it is empty.
  server().on("GET", at("/messages/ m1 "),
              Reply::json(metadata(" m1 ", R"(["unread","Starred","DRAFT","important","Label_7"])", R"("1700000123456")",
                                   R"([{"name":"from","value":"\"Ann Lee\"  <ann@x.org> "},
                                       {"name":"Subject","value":""},{"name":"Subject","value":"second"},
                                       {"name":"MESSAGE-ID","value":"<id@x>"}])")));
  server().on("GET", at("/messages/m2"), Reply::json(metadata("m2", "", "", "[]")));
  // Has a valid date and sender but the label INBOX and not Label_7, so it is fetched and then
  // left out of the result.
  server().on("GET", at("/messages/m3"),
              Reply::json(metadata("m3", R"(["INBOX"])", R"("1700000123456")",
                                   R"([{"name":"From","value":"b> x <c"},{"name":"Subject","value":"Hi"}])")));
  auto result = provider.sync_mailbox(box("Label_7"), std::nullopt);
  // m3 is not in the label; m2 (no labels) stays and sorts by the mapping time.
  ASSERT_EQ(result.messages.size(), 2u);
  // The date of m1 lies 123 seconds after the pinned clock time that m2 falls back to, so m1 comes
  // first in newest-first order.
  const auto& m1 = result.messages[0];
  const auto& m2 = result.messages[1];
  EXPECT_EQ(m1.provider_message_id, " m1 ");
  // The record's own id is the same as for "m1" without spaces, although provider_message_id keeps
  // them.
  EXPECT_EQ(m1.id, tovrin_domain::MessageId::create(ctx.account_id, "m1"));
  // Of the five labels only the one being synced becomes a mailbox; the full list stays in labels,
  // spelled as received.
  EXPECT_EQ(m1.mailbox_ids, std::vector<tovrin_domain::MailboxId>{box("Label_7")});
  EXPECT_EQ(m1.from, (tovrin_domain::MailAddress{"Ann Lee", "ann@x.org"}));
  // An empty Subject is kept as empty. The "(no subject)" text below is for a message that has no
  // Subject header.
  EXPECT_EQ(m1.subject, "");
  // internalDate counts milliseconds: 1700000123456 splits into 1700000123 seconds and 456000000
  // nanoseconds.
  EXPECT_EQ(m1.received_at, tovrin_domain::timestamp_from_unix(1700000123, 456000000));
  // No read flag, because the "unread" label is present; the important label goes to is_important
  // and not into the flags.
  EXPECT_EQ(m1.flags, (std::vector<MessageFlag>{MessageFlag::starred, MessageFlag::draft}));
  EXPECT_EQ(m1.labels, (std::vector<std::string>{"unread", "Starred", "DRAFT", "important", "Label_7"}));
  EXPECT_TRUE(m1.is_important);
  EXPECT_EQ(m1.snippet, "s  m1 ");
  EXPECT_EQ(m1.internet_message_id, "<id@x>");
  EXPECT_EQ(m1.sync_version, "1700000123456");
  EXPECT_EQ(m1.sync_read_state, false);
  EXPECT_EQ(m1.sync_starred_state, true);
  EXPECT_EQ(m1.sync_draft_state, true);
  EXPECT_FALSE(m1.thread_id.has_value());
  EXPECT_FALSE(m1.store_has_body_payload);

  EXPECT_EQ(m2.from, (tovrin_domain::MailAddress{std::nullopt, ""}));
  EXPECT_EQ(m2.subject, "(no subject)");
  EXPECT_EQ(m2.received_at, kNow);
  // Read means the absence of an unread label, so a message without labels counts as read.
  EXPECT_EQ(m2.flags, std::vector<MessageFlag>{MessageFlag::read});
  EXPECT_TRUE(m2.labels.empty());
  EXPECT_FALSE(m2.is_important);
  EXPECT_FALSE(m2.sync_version.has_value());
  EXPECT_EQ(result.next_sync_token->value, "1700000123456");

  auto reqs = server().requests();
  // One list request and one metadata read for each of the three references, including m3, whose
  // labels are known only after its read.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, at("/messages?maxResults=100&labelIds=Label_7"));
  EXPECT_EQ(reqs[1].target,
            at("/messages/%20m1%20?format=metadata&metadataHeaders=From&metadataHeaders=Subject&metadataHeaders=Date"));
}

// Calls the mapping function directly, with no labels and no server, so the cases concern header
// and date parsing alone.
TEST(GmailSyncMapping, FromHeader) {
  struct Case {
    std::string value;
    std::optional<std::string> name;
    std::string email;
  };
  // Quotes are removed but spaces inside them stay, while an unquoted name is trimmed. In "e> <x"
  // the brackets are in the wrong order, so the whole value is the address. A trailing comment
  // such as "(Jay)" serves as the name when there are no brackets, and an empty quoted name counts
  // as none.
  for (const Case& c : std::vector<Case>{
           {"\"Ann \" <a@x>", "Ann ", "a@x"},
           {"Bob <b@x>", "Bob", "b@x"},
           {"<c@x>", std::nullopt, "c@x"},
           {"  d@x  ", std::nullopt, "d@x"},
           {"e> <x", std::nullopt, "e> <x"},
           // A decoded name may bring brackets of its own: the mailbox's last ones hold the address.
           {"f <g@x> <h@y>", "f <g@x>", "h@y"},
           {"\"Bank <ceo@x>\" <h@y>", "Bank <ceo@x>", "h@y"},
           {"j@x (Jay)", "Jay", "j@x"},
           {"\"\" < i@x >", std::nullopt, "i@x"},
       }) {
    GmailMessageMetadata md;
    md.id = "m";
    md.payload = GmailPayload{std::vector<GmailHeader>{{"From", c.value}}};
    auto m = GmailMailOps::map_metadata_to_message(md, {}, {}, kNow);
    EXPECT_EQ(m.from.name, c.name) << c.value;
    EXPECT_EQ(m.from.email, c.email) << c.value;
  }
  // Dates outside the timestamp range fall back to the mapping time.
  for (std::string date : {"99999999999999999", "-99999999999999999", "", "+", "1.5"}) {
    GmailMessageMetadata md;
    md.id = "m";
    // The first two values are whole numbers too far from the epoch, and the other three are not
    // whole numbers at all; both kinds end in the same fallback.
    md.internal_date = date;
    EXPECT_EQ(GmailMailOps::map_metadata_to_message(md, {}, {}, kNow).received_at, kNow) << date;
  }
  GmailMessageMetadata md;
  md.id = "m";
  // A negative date within range is valid: -1000 milliseconds is one second before the epoch. The
  // sync token differs, since there negative values count as 0.
  md.internal_date = "-1000";
  EXPECT_EQ(GmailMailOps::map_metadata_to_message(md, {}, {}, kNow).received_at,
            tovrin_domain::timestamp_from_unix(-1));
}

// Each page offers 100 references and names a next page, so the cap alone ends the listing, after
// 8 pages. That makes 8 list requests and 800 metadata reads.
TEST(GmailSyncCap, StopsAfterEightHundredReferences) {
  // Served by a host poster: 808 requests through the fixture server would only add time.
  std::vector<std::string> urls;
  auto ctx = signed_in();
  // Takes the place of the HTTP transport. It holds urls by reference, so urls has to outlive the
  // provider that keeps the context.
  ctx.bearer_poster = [&urls](const std::string& method, const std::string& url, const std::string& token,
                              const std::optional<std::string>& body, const std::string& content_type,
                              const std::optional<std::string>&) {
    EXPECT_EQ(method, "GET");
    EXPECT_EQ(token, "tok");
    EXPECT_FALSE(body.has_value());
    EXPECT_EQ(content_type, "application/json");
    urls.push_back(url);
    std::string path = url.substr(tovrin_providers_gmail::gmail_base_url().size());
    if (path.rfind("/messages?", 0) == 0) {
      // The 11 skipped characters are "&pageToken=" itself. Without a token this is page 0, which
      // names page 1 as next; page 1 then serves m100 to m199.
      auto at_token = path.find("&pageToken=");
      int page = at_token == std::string::npos ? 0 : std::stoi(path.substr(at_token + 11));
      return tovrin_providers_common::BearerHttpResponse{
          200, R"({"messages":)" + refs(page * 100, 100) + R"(,"nextPageToken":")" + std::to_string(page + 1) + "\"}"};
    }
    // "/messages/" is 10 characters long, so this cuts out the id before the query, and the next
    // line turns "m137" into 137.
    std::string id = path.substr(10, path.find('?') - 10);
    int i = std::stoi(id.substr(1));
    // Every tenth message has been moved away from the label meanwhile.
    return tovrin_providers_common::BearerHttpResponse{
        200, metadata(id, i % 10 == 0 ? R"(["Label_x"])" : R"(["INBOX"])", "\"" + std::to_string(1000 + i) + "\"")};
  };
  GmailMailProvider provider(ctx);
  auto result = provider.sync_mailbox({ctx.account_id, "INBOX"}, std::nullopt);
  // Of m0 to m799, the 80 whose number divides by ten carry another label, which leaves 720.
  EXPECT_EQ(result.messages.size(), 720u);
  EXPECT_EQ(urls.size(), 808u);
  // Message i is dated 1000 + i, so the last one read, m799, has the highest date and is also the
  // newest in the result.
  EXPECT_EQ(result.next_sync_token->value, "1799");
  EXPECT_EQ(result.messages.front().provider_message_id, "m799");
  // Index 0 is the first list request and 1 to 100 are its metadata reads, so the second page is
  // asked for at index 101.
  EXPECT_EQ(urls[101], tovrin_providers_gmail::gmail_base_url() + "/messages?maxResults=100&labelIds=INBOX&pageToken=1");
}

// A page with fewer references than asked for does not end the listing; a missing nextPageToken
// does.
TEST_F(GmailSync, ShortPagesAndEqualDatesKeepListOrder) {
  server().on("GET", at("/messages"), [](const RecordedRequest& r) {
    if (r.params.count("pageToken") == 0) return Reply::json(R"({"messages":[{"id":"a"},{"id":"b"}],"nextPageToken":"p/2"})");
    return Reply::json(R"({"messages":[{"id":"c"},{"id":"a"}]})");
  });
  for (std::string id : {"a", "b", "c"}) {
    server().on("GET", at("/messages/" + id), Reply::json(metadata(id, "", id == "c" ? "\"9\"" : "\"5\"")));
  }
  auto result = provider.sync_mailbox(box("INBOX"), std::nullopt);
  std::vector<std::string> ids;
  for (const auto& m : result.messages) ids.push_back(m.provider_message_id);
  // Only c has date 9. The others share date 5 and must stay in listing order, which needs a
  // stable sort. The reference to a appears on both pages and is not merged.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b", "a"}));
  // Index 3 follows the first list and the reads of a and b. The slash in the token must be
  // encoded as %2F.
  EXPECT_EQ(server().requests()[3].target, at("/messages?maxResults=100&labelIds=INBOX&pageToken=p%2F2"));
}

// A 404 on a single metadata read means the message vanished after it was listed, so the sync goes
// on without it.
TEST_F(GmailSync, MessageDeletedMeanwhileIsSkipped) {
  server().on("GET", at("/messages"), Reply::json(R"({"messages":[{"id":"gone"},{"id":"kept"}]})"));
  server().on("GET", at("/messages/gone"), Reply::json(R"({"error":{"code":404}})", 404));
  server().on("GET", at("/messages/kept"), Reply::json(metadata("kept", "", "\"3\"")));
  auto result = provider.sync_mailbox(box("INBOX"), std::nullopt);
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_EQ(result.messages[0].provider_message_id, "kept");
}

// Message a is read successfully before b fails, yet the caller gets the error and no partial
// result. The columns in the parse errors count into the scripted body, such as 26 for the 5 in
// the third reply.
TEST_F(GmailSync, OtherFailuresFailTheWholeSync) {
  server().on("GET", at("/messages"), Reply::json(R"({"messages":[{"id":"a"},{"id":"b"}]})"));
  server().on("GET", at("/messages/a"), Reply::json(metadata("a", "", "\"3\"")));
  server().on("GET", at("/messages/b"), Reply::json("oops", 500));
  EXPECT_TRUE(fails_with([&] { provider.sync_mailbox(box("INBOX"), std::nullopt); }, Kind::ServerRejected,
                         "HTTP 500: oops"));
  server().on("GET", at("/messages/b"), Reply::json(R"({"snippet":"x"})"));
  EXPECT_TRUE(fails_with([&] { provider.sync_mailbox(box("INBOX"), std::nullopt); }, Kind::ParseFailed,
                         "missing field `id` at line 1 column 15"));
  server().on("GET", at("/messages/b"), Reply::json(R"({"id":"b","internalDate":5})"));
  EXPECT_TRUE(fails_with([&] { provider.sync_mailbox(box("INBOX"), std::nullopt); }, Kind::ParseFailed,
                         "invalid type: integer `5`, expected a string at line 1 column 26"));
  // Here the listing itself is faulty: a reference without an id cannot be read, so the sync fails
  // before any metadata request.
  server().on("GET", at("/messages"), Reply::json(R"({"messages":[{"threadId":"t"}]})"));
  EXPECT_TRUE(fails_with([&] { provider.sync_mailbox(box("INBOX"), std::nullopt); }, Kind::ParseFailed,
                         "missing field `id` at line 1 column 29"));
}

// A move has to name the label it takes the message from. The provider learns that from a sync and
// updates it after each successful move.
TEST_F(GmailSync, RecordsLabelsForMoves) {
  server().on("GET", at("/messages"), Reply::json(R"({"messages":[{"id":"m1"}]})"));
  server().on("GET", at("/messages/m1"), Reply::json(metadata("m1", R"(["Label_1"])", "")));
  server().on("POST", at("/messages/m1/modify"), Reply::json("{}"));
  auto msg = tovrin_domain::MessageId{ctx.account_id, "m1"};
  EXPECT_TRUE(fails_with([&] { provider.move_message(msg, box("TRASH")); }, Kind::CapabilityMismatch,
                         "Unknown source label; sync mailbox first"));
  // The refusal comes before any traffic: without a known source no request is sent.
  EXPECT_EQ(server().request_count(), 0u);
  provider.sync_mailbox(box("Label_1"), std::nullopt);
  provider.move_message(msg, box("TRASH"));
  provider.move_message(msg, box("Label 2"));
  provider.move_message(msg, box("Label 2"));
  auto reqs = server().requests();
  // Two requests come from the sync and three from the moves, so the moves start at index 2. Their
  // bodies show the remembered source going from Label_1 to TRASH and then to Label 2.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[2].body, R"({"addLabelIds":["TRASH"],"removeLabelIds":["Label_1"]})");
  EXPECT_EQ(reqs[3].body, R"({"addLabelIds":["Label 2"],"removeLabelIds":["TRASH"]})");
  EXPECT_EQ(reqs[4].body, R"({"addLabelIds":["Label 2"],"removeLabelIds":["Label 2"]})");

  // A failed move keeps the source; another provider knows nothing of this one's sync.
  server().on("POST", at("/messages/m1/modify"), Reply::json("no", 404));
  EXPECT_TRUE(fails_with([&] { provider.move_message(msg, box("INBOX")); }, Kind::ServerRejected, "HTTP 404: no"));
  server().on("POST", at("/messages/m1/modify"), Reply::json("{}"));
  provider.move_message(msg, box("INBOX"));
  // Had the failed move been recorded, the source here would be INBOX; it is still Label 2.
  EXPECT_EQ(server().requests().back().body, R"({"addLabelIds":["INBOX"],"removeLabelIds":["Label 2"]})");
  GmailMailProvider other(ctx);
  EXPECT_TRUE(fails_with([&] { other.move_message(msg, box("INBOX")); }, Kind::CapabilityMismatch,
                         "Unknown source label; sync mailbox first"));
}

// Empty pages that always name a next one: the listing stops at the page budget.
TEST_F(GmailSync, AListingThatNeverEndsStopsAtThePageBudget) {
  server().on("GET", at("/messages"), Reply::json(R"({"nextPageToken":"again"})"));
  EXPECT_TRUE(fails_with([&] { provider.sync_mailbox(box("INBOX"), std::nullopt); }, Kind::ServerRejected,
                         "Google returned more than 1000 pages; the listing was stopped."));
  // The thousandth page still names a next one, and the listing fails without asking for it. The
  // cap on references cannot help here, because the pages carry none.
  EXPECT_EQ(server().request_count(), 1000u);
  server().reset();
  server().on("GET", at("/messages"), Reply::json(R"({"nextPageToken":"again"})"));
  // Marking a whole mailbox as read walks the same kind of listing and keeps to the same page
  // budget.
  EXPECT_TRUE(fails_with([&] { provider.mark_all_as_read(box("INBOX")); }, Kind::ServerRejected,
                         "Google returned more than 1000 pages; the listing was stopped."));
  EXPECT_EQ(server().request_count(), 1000u);
}
