// Message rows, addresses and folders mapped into domain records.
#include <gtest/gtest.h>

#include "tovrin_providers_graph/graph/reading.hpp"
#include "tovrin_providers_graph/graph/types.hpp"

using namespace tovrin_providers_graph::graph;
namespace dom = tovrin_domain;

namespace {

const dom::AccountId kAccount = dom::AccountId::parse("6f1c2a1e-3b4d-4c5e-8f60-7a8b9c0d1e2f");
// Mapping gets a fixed clock with this time, so a fallback to "now" can be compared exactly.
const dom::Timestamp kNow = dom::timestamp_from_unix(1700000000);

// The message id is passed beside the row and has outer blanks, which shows where the mapping
// trims it and where it keeps it as given.
dom::Message map_row(const std::string& json) {
  return map_delta_row_to_message(read_reply<GraphDeltaRow>(json), kAccount, dom::MailboxId::create(kAccount, "F1"),
                                  " m1 ", dom::fixed_clock(kNow));
}

}  // namespace

TEST(GraphMapping, Email) {
  struct Case {
    std::optional<GraphEmail> in;
    std::optional<dom::MailAddress> out;
  };
  // Both parts are trimmed. A name that is blank or equals the address, ignoring case, is dropped.
  // Without an address, a name such as "x@y" takes its place, but "Nobody" gives no result.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {GraphEmail{}, std::nullopt},
      {GraphEmail{"Ann", " ann@example.com "}, dom::MailAddress{"Ann", "ann@example.com"}},
      {GraphEmail{" Ann ", "ann@example.com"}, dom::MailAddress{"Ann", "ann@example.com"}},
      {GraphEmail{"ANN@example.COM", "ann@example.com"}, dom::MailAddress{std::nullopt, "ann@example.com"}},
      {GraphEmail{"  ", "a@b"}, dom::MailAddress{std::nullopt, "a@b"}},
      {GraphEmail{" x@y ", "  "}, dom::MailAddress{std::nullopt, "x@y"}},
      {GraphEmail{"Nobody", std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(map_email(c.in), c.out);
}

TEST(GraphMapping, RowFields) {
  // The id inside the row is not used; the one that map_row() passes counts.
  dom::Message m = map_row(R"({"id":"ignored","conversationId":"c1","subject":"Hi","isRead":true,
      "receivedDateTime":"2024-05-01T10:00:00+02:00","sentDateTime":"2024-05-01T07:59:00Z",
      "internetMessageId":"<m@x>","body":{"contentType":"HTML","content":""},"importance":"High",
      "flag":{"flagStatus":"complete"},"categories":["Blue category"],"hasAttachments":true,
      "from":{"emailAddress":{"address":"ann@example.com","name":"Ann"}},
      "toRecipients":[{"emailAddress":{"address":"b@x"}},{"emailAddress":{"name":"no address"}},{}],
      "replyTo":[{"emailAddress":{"address":" r@x ","name":"R@X"}}]})");
  // The domain id is built from the trimmed value, while provider_message_id and sync_version keep
  // the blanks.
  EXPECT_EQ(m.id, dom::MessageId::create(kAccount, "m1"));
  EXPECT_EQ(m.provider_message_id, " m1 ");
  EXPECT_EQ(m.sync_version, " m1 ");
  EXPECT_EQ(m.thread_id, "c1");
  EXPECT_EQ(m.mailbox_ids, (std::vector<dom::MailboxId>{dom::MailboxId::create(kAccount, "F1")}));
  EXPECT_EQ(m.from, (dom::MailAddress{"Ann", "ann@example.com"}));
  // Three recipients come in, but the one with just a name and the empty one have no address and
  // are left out.
  EXPECT_EQ(m.to, (std::vector<dom::MailAddress>{{std::nullopt, "b@x"}}));
  EXPECT_EQ(m.reply_to, (std::vector<dom::MailAddress>{{std::nullopt, "r@x"}}));
  // 10:00 at +02:00 is 08:00 UTC, 1714550400. The sent time 07:59 UTC lies 60 seconds earlier.
  EXPECT_EQ(m.received_at, dom::timestamp_from_unix(1714550400));
  EXPECT_EQ(m.sent_at, dom::timestamp_from_unix(1714550340));
  // The flag status "complete" counts as starred too.
  EXPECT_EQ(m.flags, (std::vector<dom::MessageFlag>{dom::MessageFlag::read, dom::MessageFlag::starred}));
  // Without a bodyPreview the subject serves as the snippet.
  EXPECT_EQ(m.snippet, "Hi");
  EXPECT_EQ(m.body_html, "");
  EXPECT_FALSE(m.body_plain.has_value());
  EXPECT_TRUE(m.store_has_body_payload);
  // hasAttachments alone does not confirm the attachment metadata.
  EXPECT_FALSE(m.attachment_metadata_confirmed);
  EXPECT_TRUE(m.is_important);
  EXPECT_EQ(m.internet_message_id, "<m@x>");
  EXPECT_EQ(m.sync_read_state, true);
  EXPECT_EQ(m.sync_starred_state, true);
  // The row's "Blue category" goes into neither labels nor category.
  EXPECT_TRUE(m.labels.empty());
  EXPECT_FALSE(m.category.has_value());
}

// Each row leaves something out or uses an odd value, and its check names the fallback that must
// apply.
TEST(GraphMapping, RowFallbacks) {
  struct Case {
    const char* json;
    std::function<void(const dom::Message&)> check;
  };
  const Case cases[] = {
      {"{}",
       [](const dom::Message& m) {
         EXPECT_EQ(m.from, (dom::MailAddress{std::nullopt, std::string(dom::kUnknownSenderAddress)}));
         EXPECT_TRUE(m.from.is_unknown_sender_placeholder());
         EXPECT_EQ(m.subject, "(no subject)");
         // The "(no subject)" placeholder is not reused as a snippet.
         EXPECT_FALSE(m.snippet.has_value());
         EXPECT_EQ(m.received_at, kNow);
         EXPECT_FALSE(m.sent_at.has_value());
         EXPECT_TRUE(m.flags.empty());
         EXPECT_FALSE(m.store_has_body_payload);
         // nullopt means that the row said nothing about the state, which differs from the false
         // that an explicit isRead gives below.
         EXPECT_FALSE(m.sync_read_state.has_value());
         EXPECT_FALSE(m.sync_starred_state.has_value());
       }},
      {R"({"sentDateTime":"2024-01-01T00:00:00Z","bodyPreview":"p","isRead":false})",
       [](const dom::Message& m) {
         // A missing received time is taken from the sent time before the clock is tried.
         EXPECT_EQ(m.received_at, dom::timestamp_from_unix(1704067200));
         EXPECT_EQ(m.snippet, "p");
         EXPECT_EQ(m.sync_read_state, false);
       }},
      {R"({"from":{"emailAddress":{"name":"Ann"}},"sender":{"emailAddress":{"address":"s@x"}}})",
       [](const dom::Message& m) { EXPECT_EQ(m.from, (dom::MailAddress{std::nullopt, "s@x"})); }},
      {R"({"from":{"emailAddress":{"name":"ann@example.com"}}})",
       [](const dom::Message& m) { EXPECT_EQ(m.from, (dom::MailAddress{std::nullopt, "ann@example.com"})); }},
      {R"({"flag":{"flagStatus":"Flagged"},"importance":"highest"})",
       [](const dom::Message& m) {
         // "Flagged" with a capital is not recognised, so the star state is false, but not
         // nullopt, since a flag was present. "highest" likewise shows that importance has to
         // match as a whole.
         EXPECT_TRUE(m.flags.empty());
         EXPECT_EQ(m.sync_starred_state, false);
         EXPECT_FALSE(m.is_important);
       }},
      {R"({"body":{"content":"plain"}})",
       [](const dom::Message& m) {
         // A body without a content type is read as plain text.
         EXPECT_EQ(m.body_plain, "plain");
         EXPECT_TRUE(m.store_has_body_payload);
       }},
      {R"({"body":{"contentType":"text","content":"t"}})", [](const dom::Message& m) { EXPECT_EQ(m.body_plain, "t"); }},
      {R"({"body":{"contentType":"html"}})", [](const dom::Message& m) { EXPECT_FALSE(m.store_has_body_payload); }},
  };
  for (const Case& c : cases) {
    // The checks are shared lambdas, so a failure needs the row's JSON to show which case it
    // belongs to.
    SCOPED_TRACE(c.json);
    c.check(map_row(c.json));
  }
}

// The size comes from the extended property asked for, in the service's spelling of its id.
TEST(GraphMapping, SizeFromTheExtendedProperty) {
  struct Case {
    const char* properties;
    std::optional<std::uint64_t> size;
  };
  // The id matches despite case, outer blanks and a leading zero, as in " integer 0x0E08 ", but
  // the type word must be Integer. The value arrives as text: a negative number, one beyond 64
  // bits or none at all gives no size.
  const Case cases[] = {
      {R"([{"id":"Integer 0xe08","value":"31457280"}])", 31457280},
      {R"([{"id":"String 0x1000","value":"9"},{"id":" integer 0x0E08 ","value":"12"}])", 12},
      {R"([{"id":"Integer 0xe09","value":"5"}])", std::nullopt},
      {R"([{"id":"Integer 0xe08","value":"-5"}])", std::nullopt},
      {R"([{"id":"Integer 0xe08","value":"99999999999999999999"}])", std::nullopt},
      {R"([{"id":"Integer 0xe08"}])", std::nullopt},
      {R"([{"id":"Long 0xe08","value":"5"}])", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    EXPECT_EQ(map_row(std::string(R"({"singleValueExtendedProperties":)") + c.properties + "}").size_bytes, c.size);
  }
  EXPECT_FALSE(map_row("{}").size_bytes);
}

TEST(GraphMapping, FolderRoles) {
  // Just two ids are known here, so the rows with id "x" are decided by name.
  WellKnownFolderIds ids;
  ids.inbox = "I";
  ids.archive = "A";
  struct Case {
    const char* id;
    const char* name;
    dom::MailboxRole role;
  };
  // A known id beats the name: "Sent archive" with id A is archive, not sent. Names match without
  // regard to case, and "Old Drafts" matches on a part, but outbox needs the full name, so "My
  // Outbox" stays custom.
  const Case cases[] = {
      {"I", "Posteingang", dom::MailboxRole::inbox},
      {"A", "Sent archive", dom::MailboxRole::archive},
      {"x", "Inbox", dom::MailboxRole::inbox},
      {"x", "Sent to clients", dom::MailboxRole::sent},
      {"x", "Old Drafts", dom::MailboxRole::drafts},
      {"x", "Deleted Items", dom::MailboxRole::trash},
      {"x", "Trash", dom::MailboxRole::trash},
      {"x", "Spam-filtered", dom::MailboxRole::spam},
      {"x", "Junk Email", dom::MailboxRole::spam},
      {"x", "Archive 2020", dom::MailboxRole::archive},
      {"x", "OUTBOX", dom::MailboxRole::outbox},
      {"x", "My Outbox", dom::MailboxRole::custom},
      {"x", "Posteingang", dom::MailboxRole::custom},
  };
  for (const Case& c : cases) {
    GraphMailFolder f{c.id, c.name, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(map_folder_to_mailbox(f, kAccount, ids).role, c.role) << c.name;
  }
  // The fields are positional: the missing fifth one gives an unread count of 0, the sixth gives
  // the total of 7, and the 3 must reach neither.
  GraphMailFolder f{" F ", "N", "P", 3, std::nullopt, 7};
  dom::Mailbox box = map_folder_to_mailbox(f, kAccount, ids);
  EXPECT_EQ(box.id, dom::MailboxId::create(kAccount, "F"));
  EXPECT_EQ(box.provider_mailbox_id, " F ");
  EXPECT_EQ(box.parent_provider_mailbox_id, "P");
  EXPECT_EQ(box.unread_count, 0);
  EXPECT_EQ(box.total_count, 7);
}

TEST(GraphMapping, MailboxOrder) {
  std::vector<dom::Mailbox> boxes;
  auto add = [&](const char* name, dom::MailboxRole role) {
    dom::Mailbox b;
    b.name = name;
    b.role = role;
    boxes.push_back(b);
  };
  add("B", dom::MailboxRole::custom);
  add("trash", dom::MailboxRole::trash);
  add("ab", dom::MailboxRole::custom);
  add("spam", dom::MailboxRole::spam);
  add("a", dom::MailboxRole::custom);
  add("archive", dom::MailboxRole::archive);
  add("outbox", dom::MailboxRole::outbox);
  add("drafts", dom::MailboxRole::drafts);
  add("sent", dom::MailboxRole::sent);
  add("inbox", dom::MailboxRole::inbox);
  sort_mailboxes(boxes);
  std::vector<std::string> names;
  for (const auto& b : boxes) names.push_back(b.name);
  // Custom folders come last and are compared without regard to case: a byte comparison would put
  // "B" before "a".
  EXPECT_EQ(names, (std::vector<std::string>{"inbox", "sent", "drafts", "outbox", "archive", "spam", "trash", "a", "ab",
                                             "B"}));
}
