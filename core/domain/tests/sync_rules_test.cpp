/*
 * Checks how a freshly synced message is combined with the stored copy, and which messages fall
 * inside the sync window. The merge keeps the incoming copy and takes stored values where the
 * incoming ones are missing or placeholders, while flags follow rules of their own. The subject
 * step runs before the partial-sync test and can stop it from applying. Table cases edit two
 * ready-made messages, merge them and check the result. The window tests pass in the current time,
 * so edges can be checked to the nanosecond.
 */
#include "tovrin_domain/sync_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tovrin_domain {
namespace {

using Flags = std::vector<MessageFlag>;
using F = MessageFlag;

const AccountId kAccount = AccountId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
// The two times differ, so received_at tells which copy's headers were taken.
const Timestamp kIncomingTime = timestamp_from_unix(1'700'000'000);
const Timestamp kStoredTime = timestamp_from_unix(1'600'000'000);

// --- placeholder subjects -------------------------------------------------------------

TEST(PlaceholderSubject, Table) {
  // Blank text and the bracketed phrase count in any letter case once Unicode white space is
  // trimmed; the last sample begins with an ideographic space.
  for (const char* s : {"", "   ", " \t\r\n ", "(no subject)", "  (No subject)  ", "(NO SUBJECT)", "\xE3\x80\x80(no subject)"})
    EXPECT_TRUE(merge::is_placeholder_sync_subject(s)) << s;
  for (const char* s : {"(no subject)x", "(no subject) .", "no subject", "(no  subject)", "Hello"})
    EXPECT_FALSE(merge::is_placeholder_sync_subject(s)) << s;
}

// --- flags ------------------------------------------------------------------------------

struct FlagCase {
  // Becomes the test's name suffix, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  Flags incoming;
  Flags existing;
  // An empty value means no state was given: true adds the flag, false removes it whichever copy
  // it came from, and empty keeps it if either copy has it.
  std::optional<bool> read, starred, draft;
  Flags expected;
};

class FlagMerge : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagMerge, Table) {
  const auto& c = GetParam();
  EXPECT_EQ(merge::merge_sync_flags(c.incoming, c.existing, c.read, c.starred, c.draft), c.expected);
}

// Stored flags carry over just for read, starred and draft; a stored forwarded or deleted flag is
// dropped. In the first case starred and read arrive, draft is stored and the read state is false:
// the union is draft, read and starred, read is removed, and draft and starred remain. Results
// have no duplicates and are sorted by name, which the exact vector comparison enforces.
INSTANTIATE_TEST_SUITE_P(
    Table, FlagMerge,
    ::testing::Values(
        FlagCase{"read_false_drops_read_keeps_existing_draft", {F::starred, F::read}, {F::draft}, false, {}, {},
                 {F::draft, F::starred}},
        FlagCase{"existing_forwarded_not_carried", {F::answered, F::answered}, {F::forwarded}, {}, {}, {},
                 {F::answered}},
        FlagCase{"all_states_true", {}, {}, true, true, true, {F::draft, F::read, F::starred}},
        FlagCase{"all_states_false_remove_everywhere", {F::read, F::starred, F::draft}, {F::read, F::starred, F::draft},
                 false, false, false, {}},
        FlagCase{"none_keeps_union_of_governed", {F::read}, {F::starred, F::deleted}, {}, {}, {},
                 {F::read, F::starred}},
        FlagCase{"alphabetical_order_and_no_duplicates",
                 {F::starred, F::read, F::forwarded, F::draft, F::deleted, F::answered, F::read},
                 {},
                 {},
                 {},
                 {},
                 {F::answered, F::deleted, F::draft, F::forwarded, F::read, F::starred}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the merge ------------------------------------------------------------------------

Message base_message(std::string subject, MailAddress from, Timestamp received) {
  Message m;
  m.id = MessageId{kAccount, "m1"};
  m.account_id = kAccount;
  m.provider_message_id = "m1";
  m.from = std::move(from);
  m.subject = std::move(subject);
  m.received_at = received;
  // A recipient is present by default because an empty list is one sign of a partial sync; cases
  // that want that sign clear it.
  m.to.push_back(MailAddress{std::nullopt, "me@example.com"});
  return m;
}

Message incoming_copy() { return base_message("Fresh", MailAddress{"Ann", "ann@example.com"}, kIncomingTime); }
// Same address as the incoming copy but another name, subject and time, so a result shows its
// source and the name-filling rule can apply.
Message stored_copy() { return base_message("Stored", MailAddress{"Ann Stored", "ann@example.com"}, kStoredTime); }

struct MergeCase {
  const char* name;
  std::function<void(Message&)> incoming;
  std::function<void(Message&)> existing;
  std::function<void(const Message&)> check;
};

class Merge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge, Table) {
  const auto& c = GetParam();
  Message in = incoming_copy();
  Message ex = stored_copy();
  c.incoming(in);
  c.existing(ex);
  // Taken after the case's edits, so the comparison below sees just what the merge did.
  const Message before = ex;
  const Message merged = merge::with_preserved_local_metadata(in, ex);
  EXPECT_EQ(ex, before);  // the stored copy is only read
  // These are optional values and EXPECT_FALSE asks whether they are empty, so a leftover false
  // would fail as well. The states steer one merge and must not stay in its result.
  EXPECT_FALSE(merged.sync_read_state);
  EXPECT_FALSE(merged.sync_starred_state);
  EXPECT_FALSE(merged.sync_draft_state);
  c.check(merged);
}

const auto kNothing = [](Message&) {};
const Timestamp kFollowA = timestamp_from_unix(1'800'000'000, 5);
const Timestamp kFollowB = timestamp_from_unix(1'900'000'000);

INSTANTIATE_TEST_SUITE_P(
    Table, Merge,
    ::testing::Values(
        // Follow-up time and colour category are local metadata.
        MergeCase{"follow_up_taken_when_incoming_has_none", kNothing, [](Message& e) { e.follow_up_at = kFollowA; },
                  [](const Message& m) { EXPECT_EQ(m.follow_up_at, kFollowA); }},
        MergeCase{"follow_up_set_incoming_never_replaced", [](Message& i) { i.follow_up_at = kFollowB; },
                  [](Message& e) { e.follow_up_at = kFollowA; },
                  [](const Message& m) { EXPECT_EQ(m.follow_up_at, kFollowB); }},
        MergeCase{"follow_up_none_on_both_stays_none", kNothing, kNothing,
                  [](const Message& m) { EXPECT_FALSE(m.follow_up_at); }},
        MergeCase{"category_taken_when_incoming_has_none", kNothing,
                  [](Message& e) { e.category = MessageColorCategory::purple; },
                  [](const Message& m) { EXPECT_EQ(m.category, MessageColorCategory::purple); }},
        MergeCase{"category_incoming_wins", [](Message& i) { i.category = MessageColorCategory::red; },
                  [](Message& e) { e.category = MessageColorCategory::purple; },
                  [](const Message& m) { EXPECT_EQ(m.category, MessageColorCategory::red); }},
        // Bodies, raw source, snippet and attachments survive a sync that did not fetch them.
        MergeCase{"bodies_kept_when_incoming_none_or_empty",
                  [](Message& i) {
                    // Plain text and source are present but empty, while the HTML is left unset,
                    // so both forms of missing content are covered.
                    i.body_plain = "";
                    i.raw_rfc822 = Bytes{};
                  },
                  [](Message& e) {
                    e.body_html = "<p>h</p>";
                    e.body_plain = "p";
                    e.raw_rfc822 = Bytes{'r'};
                    e.snippet = "s";
                  },
                  [](const Message& m) {
                    EXPECT_EQ(m.body_html, "<p>h</p>");
                    EXPECT_EQ(m.body_plain, "p");
                    EXPECT_EQ(m.raw_rfc822, Bytes{'r'});
                    EXPECT_EQ(m.snippet, "s");
                    EXPECT_FALSE(m.store_has_body_payload);  // markers are the caller's business
                  }},
        MergeCase{"incoming_bodies_win", [](Message& i) {
                    i.body_html = "new";
                    i.snippet = "n";
                  },
                  [](Message& e) {
                    e.body_html = "old";
                    e.snippet = "o";
                  },
                  [](const Message& m) {
                    EXPECT_EQ(m.body_html, "new");
                    EXPECT_EQ(m.snippet, "n");
                  }},
        MergeCase{"empty_incoming_html_over_none_gives_none", [](Message& i) { i.body_html = ""; }, kNothing,
                  [](const Message& m) { EXPECT_FALSE(m.body_html); }},
        MergeCase{"whitespace_body_is_a_body", [](Message& i) { i.body_plain = " "; },
                  [](Message& e) { e.body_plain = "old"; }, [](const Message& m) { EXPECT_EQ(m.body_plain, " "); }},
        MergeCase{"attachments_kept_whole",
                  kNothing,
                  [](Message& e) {
                    e.attachments.push_back(MessageAttachment{"a.txt", "text/plain", 1, 2, std::string("YQ==")});
                  },
                  [](const Message& m) {
                    ASSERT_EQ(m.attachments.size(), 1u);
                    EXPECT_EQ(m.attachments[0].data_base64, "YQ==");
                  }},
        MergeCase{"incoming_attachments_win",
                  [](Message& i) { i.attachments.push_back(MessageAttachment{"n", "t/p", 1, {}, {}}); },
                  [](Message& e) { e.attachments.push_back(MessageAttachment{"o", "t/p", 1, {}, {}}); },
                  [](const Message& m) {
                    // A single entry shows that the stored list is not appended to the incoming
                    // one.
                    ASSERT_EQ(m.attachments.size(), 1u);
                    EXPECT_EQ(m.attachments[0].filename, "n");
                  }},
        // Flags go through the flag merge with the incoming sync states.
        MergeCase{"flags_follow_sync_states",
                  [](Message& i) {
                    // Read arrives but its state is false, so it is dropped; stored draft is kept
                    // and stored forwarded is not, which leaves draft and starred.
                    i.flags = {F::starred, F::read};
                    i.sync_read_state = false;
                  },
                  [](Message& e) { e.flags = {F::draft, F::forwarded}; },
                  [](const Message& m) { EXPECT_EQ(m.flags, (Flags{F::draft, F::starred})); }},
        MergeCase{"flags_states_true_clear_after_merge",
                  [](Message& i) {
                    // No flags arrive here: the true states add read and starred, and the false
                    // state removes the stored draft.
                    i.sync_read_state = true;
                    i.sync_starred_state = true;
                    i.sync_draft_state = false;
                  },
                  [](Message& e) { e.flags = {F::draft}; },
                  [](const Message& m) { EXPECT_EQ(m.flags, (Flags{F::read, F::starred})); }},
        // Placeholder senders and subjects never overwrite real ones.
        MergeCase{"placeholder_sender_replaced_by_stored",
                  [](Message& i) { i.from = MailAddress{std::nullopt, std::string(kUnknownSenderAddress)}; },
                  kNothing,
                  [](const Message& m) { EXPECT_EQ(m.from, (MailAddress{"Ann Stored", "ann@example.com"})); }},
        MergeCase{"both_placeholder_senders_keep_incoming",
                  [](Message& i) { i.from = MailAddress{"x", std::string(kUnknownSenderAddress)}; },
                  [](Message& e) { e.from = MailAddress{"y", "UNKNOWN@unknown.invalid"}; },
                  [](const Message& m) { EXPECT_EQ(m.from.name, "x"); }},
        MergeCase{"missing_name_filled_from_same_address_any_case",
                  [](Message& i) { i.from = MailAddress{std::nullopt, "ANN@EXAMPLE.COM"}; }, kNothing,
                  [](const Message& m) { EXPECT_EQ(m.from, (MailAddress{"Ann Stored", "ANN@EXAMPLE.COM"})); }},
        MergeCase{"missing_name_not_filled_from_blank_name",
                  [](Message& i) { i.from = MailAddress{std::nullopt, "ann@example.com"}; },
                  [](Message& e) { e.from.name = "  "; }, [](const Message& m) { EXPECT_FALSE(m.from.name); }},
        MergeCase{"missing_name_not_filled_from_other_address",
                  [](Message& i) { i.from = MailAddress{std::nullopt, "bob@example.com"}; }, kNothing,
                  [](const Message& m) { EXPECT_FALSE(m.from.name); }},
        MergeCase{"empty_incoming_name_is_kept", [](Message& i) { i.from.name = ""; }, kNothing,
                  [](const Message& m) { EXPECT_EQ(m.from.name, ""); }},
        MergeCase{"placeholder_subject_replaced", [](Message& i) { i.subject = " (No Subject) "; }, kNothing,
                  [](const Message& m) { EXPECT_EQ(m.subject, "Stored"); }},
        MergeCase{"real_subject_wins", kNothing, kNothing, [](const Message& m) { EXPECT_EQ(m.subject, "Fresh"); }},
        // Partial syncs: a placeholder header set over real stored headers.
        MergeCase{"subject_step_defeats_partial_test",
                  [](Message& i) {
                    // The stored subject is real, so the subject step fills it in first. The
                    // incoming copy then no longer looks partial, and its blank sender and own
                    // time stay. A blank address is no placeholder, so the sender step leaves it
                    // alone too.
                    i.subject = "";
                    i.from = MailAddress{std::nullopt, ""};
                    i.to.clear();
                  },
                  kNothing,
                  [](const Message& m) {
                    EXPECT_EQ(m.subject, "Stored");
                    EXPECT_EQ(m.from.email, "");
                    EXPECT_EQ(m.received_at, kIncomingTime);
                  }},
        MergeCase{"partial_sync_takes_stored_headers",
                  [](Message& i) {
                    // The stored subject is blank, so the subject step has nothing to offer and
                    // the incoming copy still shows all the signs of a partial sync. The real
                    // stored sender is then enough for the stored headers to be taken.
                    i.subject = "(no subject)";
                    i.from = MailAddress{std::nullopt, " "};
                    i.to.clear();
                  },
                  [](Message& e) { e.subject = ""; },
                  [](const Message& m) {
                    // Empty, not the incoming bracketed phrase, which shows that the subject came
                    // over with the other stored headers.
                    EXPECT_EQ(m.subject, "");
                    EXPECT_EQ(m.from, (MailAddress{"Ann Stored", "ann@example.com"}));
                    EXPECT_EQ(m.received_at, kStoredTime);
                  }},
        MergeCase{"partial_sync_needs_empty_to",
                  [](Message& i) {
                    // The recipient from base_message stays, so one sign is missing and the
                    // incoming headers are kept, blank sender included.
                    i.subject = "";
                    i.from = MailAddress{std::nullopt, ""};
                  },
                  [](Message& e) { e.subject = ""; },
                  [](const Message& m) {
                    EXPECT_EQ(m.from.email, "");
                    EXPECT_EQ(m.received_at, kIncomingTime);
                  }},
        MergeCase{"nothing_real_stored_keeps_incoming",
                  [](Message& i) {
                    // The incoming copy looks partial, but the stored one has neither a real
                    // subject nor a real sender. Its name Z and its recipient do not count, so the
                    // incoming headers stay.
                    i.subject = "";
                    i.from = MailAddress{std::nullopt, ""};
                    i.to.clear();
                  },
                  [](Message& e) {
                    e.subject = "";
                    e.from = MailAddress{"Z", std::string(kUnknownSenderAddress)};
                  },
                  [](const Message& m) {
                    EXPECT_EQ(m.from.email, "");
                    EXPECT_EQ(m.received_at, kIncomingTime);
                  }},
        // Everything else is the incoming copy's.
        MergeCase{"other_fields_stay_incoming",
                  [](Message& i) {
                    i.thread_id = "t-new";
                    i.labels = {"new"};
                    i.is_important = true;
                    i.sync_version = "v2";
                    i.mailbox_ids = {MailboxId{kAccount, "Archive"}};
                  },
                  [](Message& e) {
                    e.thread_id = "t-old";
                    e.labels = {"old"};
                    e.sync_version = "v1";
                    // The stored markers do not carry over, so a caller that relies on a kept body
                    // has to set them itself.
                    e.store_has_body_payload = true;
                    e.attachment_metadata_confirmed = true;
                    e.mailbox_ids = {MailboxId{kAccount, "INBOX"}};
                  },
                  [](const Message& m) {
                    EXPECT_EQ(m.thread_id, "t-new");
                    EXPECT_EQ(m.labels, std::vector<std::string>{"new"});
                    EXPECT_TRUE(m.is_important);
                    EXPECT_EQ(m.sync_version, "v2");
                    EXPECT_FALSE(m.store_has_body_payload);
                    EXPECT_FALSE(m.attachment_metadata_confirmed);
                    EXPECT_EQ(m.mailbox_ids, (std::vector<MailboxId>{MailboxId{kAccount, "Archive"}}));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The body fetch tells a body the merge kept by its buffer: texts that arrived are moved through
// the merge, never replaced by the stored copy's, even when that one has the same size.
TEST(MergeKeeps, TheArrivedTextsTheirOwnBuffers) {
  Message in = incoming_copy();
  Message ex = stored_copy();
  // Long enough that common string implementations keep the text on the heap, where a move hands
  // over the buffer. Short text may live inside the string object and would change address on a
  // move.
  in.body_plain = std::string(64, 'n');
  in.body_html = "<p>" + std::string(64, 'n') + "</p>";
  in.raw_rfc822 = Bytes(100, 'n');
  ex.body_plain = std::string(64, 's');
  ex.body_html = "<p>" + std::string(64, 's') + "</p>";
  ex.raw_rfc822 = Bytes(100, 's');
  const char* plain = in.body_plain->data();
  const char* html = in.body_html->data();
  const auto* source = in.raw_rfc822->data();
  // Without std::move the merge would work on a copy with new buffers, and the pointer checks
  // would fail.
  const Message merged = merge::with_preserved_local_metadata(std::move(in), ex);
  EXPECT_EQ(merged.body_plain->data(), plain);
  EXPECT_EQ(merged.body_html->data(), html);
  EXPECT_EQ(merged.raw_rfc822->data(), source);
  // Stored text of equal length could be written into the same buffer without changing its
  // address, so the content is checked too.
  EXPECT_EQ(*merged.body_plain, std::string(64, 'n'));
}

// The signs are a placeholder subject, no recipients, and a sender that is blank or a placeholder.
// Calling the rule directly skips the subject step, so the real stored subject does not defeat it
// as it does in the merge.
TEST(PartialSync, NeedsAllThreeIncomingSigns) {
  Message in = incoming_copy();
  const Message ex = stored_copy();
  in.subject = "";
  in.to.clear();
  EXPECT_FALSE(merge::should_preserve_existing_headers_over_partial_sync(in, ex));  // real sender
  in.from = MailAddress{std::nullopt, "  "};
  EXPECT_TRUE(merge::should_preserve_existing_headers_over_partial_sync(in, ex));
  in.from = MailAddress{std::nullopt, "Unknown@Unknown.Invalid"};
  EXPECT_TRUE(merge::should_preserve_existing_headers_over_partial_sync(in, ex));
}

// --- the sync window --------------------------------------------------------------------

TEST(SyncWindow, CutoffsBySpan) {
  // Months are fixed spans of 30 days: one month is 2592000 seconds, so the cutoff falls on 2
  // January, where a calendar month would give 1 January. The nanoseconds must survive, so the
  // cutoff is not rounded to a second or a day.
  const Timestamp now = timestamp_from_unix(1'706'745'600, 123'456'789);  // 2024-02-01, after 31-day January
  EXPECT_FALSE(local_sync_cutoff(MailSyncFilterType::all, now));
  const std::pair<MailSyncFilterType, std::int64_t> spans[] = {
      {MailSyncFilterType::oneDay, 86400},         {MailSyncFilterType::threeDays, 259200},
      {MailSyncFilterType::oneWeek, 604800},       {MailSyncFilterType::twoWeeks, 1209600},
      {MailSyncFilterType::oneMonth, 2592000},     {MailSyncFilterType::threeMonths, 7776000},
      {MailSyncFilterType::sixMonths, 15552000}};
  for (const auto& [filter, seconds] : spans) {
    const auto cutoff = local_sync_cutoff(filter, now);
    ASSERT_TRUE(cutoff);
    EXPECT_EQ(*cutoff, now - std::chrono::seconds{seconds}) << static_cast<int>(filter);
  }
}

TEST(SyncWindow, MembershipAtTheEdge) {
  const Timestamp now = timestamp_from_unix(1'706'745'600, 7);
  // The edge itself is inside the window: a message exactly 86400 seconds old counts, and one a
  // nanosecond older does not.
  const Timestamp edge = now - std::chrono::seconds{86400};
  EXPECT_TRUE(includes_message(MailSyncFilterType::oneDay, edge, now));
  EXPECT_FALSE(includes_message(MailSyncFilterType::oneDay, edge - std::chrono::nanoseconds{1}, now));
  EXPECT_TRUE(includes_message(MailSyncFilterType::oneDay, now, now));
  // A time before 1970 is negative and still passes, since this filter has no cutoff to compare
  // with.
  EXPECT_TRUE(includes_message(MailSyncFilterType::all, timestamp_from_unix(-2'000'000'000), now));
  const Timestamp month_edge = now - std::chrono::seconds{2592000};
  EXPECT_TRUE(includes_message(MailSyncFilterType::oneMonth, month_edge, now));
  EXPECT_FALSE(includes_message(MailSyncFilterType::oneMonth, month_edge - std::chrono::nanoseconds{1}, now));
}

TEST(SyncWindow, CodesOutsideTheTable) {
  // Code 7 is the last valid one. The strict lookup gives nothing outside the range, while the
  // setting lookup falls back to all, so an unknown setting widens the window instead of failing.
  EXPECT_EQ(mail_sync_filter_type_from_code(7), MailSyncFilterType::sixMonths);
  EXPECT_FALSE(mail_sync_filter_type_from_code(8));
  EXPECT_FALSE(mail_sync_filter_type_from_code(-1));
  EXPECT_EQ(mail_sync_filter_type_from_setting(8), MailSyncFilterType::all);
  EXPECT_EQ(mail_sync_filter_type_from_setting(-5), MailSyncFilterType::all);
  EXPECT_EQ(mail_sync_filter_type_from_setting(3), MailSyncFilterType::oneWeek);
}

}  // namespace
}  // namespace tovrin_domain
