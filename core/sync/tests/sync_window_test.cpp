/*
 * Checks how a sync window code is read, turned into a cutoff time and applied to messages. The
 * first tests feed text, codes and message lists straight to the functions. The store tests then
 * write account configs to a TempStore and follow the same code through
 * load_effective_mail_sync_filter and prune_messages_outside_sync_window. Code 0 means no cutoff
 * throughout, and so nothing is filtered or pruned.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "test_clock.hpp"
#include "tovrin_sync/mail_sync_window.hpp"

namespace tovrin_sync {
namespace {

using namespace std::chrono_literals;

struct EwsCase {
  const char* json;
  std::optional<std::uint32_t> code;
};

TEST(SyncWindow, EwsConfigCode) {
  // A number out of range still gives a code, 0, while a value that is not a usable integer gives
  // none. The difference matters because none lets the generic setting decide. 4294967299 is 2^32
  // + 3, so its low 32 bits are 3; 18446744073709551615 does not fit a signed 64-bit integer and
  // gives none.
  const EwsCase cases[] = {
      {R"({"mailSyncFilterType":3})", 3u},
      {R"({"mailSyncFilterType":0,"url":"x"})", 0u},
      {R"({"mailSyncFilterType":9})", 0u},
      {R"({"mailSyncFilterType":-1})", 0u},
      {R"({"mailSyncFilterType":4294967299})", 3u},  // low 32 bits
      {R"({"mailSyncFilterType":18446744073709551615})", std::nullopt},
      {R"({"mailSyncFilterType":"3"})", std::nullopt},
      {R"({"mailSyncFilterType":3.5})", std::nullopt},
      {R"({"mailSyncFilterType":null})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"([3])", std::nullopt},
      {R"(not json)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(window_code_from_ews_config(c.json), c.code) << c.json;
}

struct SettingCase {
  const char* text;
  std::uint32_t code;
};

TEST(SyncWindow, SettingCode) {
  // There is no "none" here: text that is not a number from 0 to 7 gives 0. Surrounding white
  // space, a plus sign and leading zeros are accepted, but trailing letters spoil the whole value,
  // so "3x" is 0 and not 3.
  const SettingCase cases[] = {
      {" 5 ", 5}, {"+2", 2}, {"7", 7}, {"0", 0}, {"8", 0}, {"-1", 0}, {"abc", 0}, {"", 0},
      {"+", 0},   {"3x", 0}, {"99999999999", 0}, {"\t6\n", 6}, {"0006", 6}, {"-0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(window_code_from_setting(c.text), c.code) << "'" << c.text << "'";
}

TEST(SyncWindow, CutoffAndFilter) {
  testing::TestClock clock;
  const auto now = clock.now();
  EXPECT_FALSE(cutoff_for_window_code(0, now));
  EXPECT_EQ(cutoff_for_window_code(1, now), now - 86400s);
  EXPECT_EQ(cutoff_for_window_code(5, now), now - 30 * 86400s);
  EXPECT_EQ(cutoff_for_window_code(7, now), now - 180 * 86400s);

  const auto cutoff = now - 86400s;
  std::vector<Message> messages(4);
  messages[0].subject = "new";
  messages[0].received_at = now;
  messages[1].subject = "just before";
  // One nanosecond short of the cutoff is out, the cutoff itself is in: the filter keeps
  // received_at >= cutoff, in the original order.
  messages[1].received_at = cutoff - 1ns;
  messages[2].subject = "exactly";
  messages[2].received_at = cutoff;
  messages[3].subject = "old";
  messages[3].received_at = cutoff - 10 * 86400s;
  auto kept = filter_messages_for_sync_window(messages, cutoff);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].subject, "new");
  EXPECT_EQ(kept[1].subject, "exactly");
  EXPECT_EQ(filter_messages_for_sync_window(messages, std::nullopt).size(), 4u);
}

}  // namespace
}  // namespace tovrin_sync

#include "sync_fixtures.hpp"

namespace tovrin_sync {
namespace {

struct StoreWindowCase {
  ProviderType type;
  std::optional<std::string> ews;
  std::optional<std::string> generic;
  std::uint32_t code;
};

TEST(SyncWindowStore, EffectiveWindow) {
  using P = ProviderType;
  // An Exchange account takes the code of its own config if that gives one, even 0: type 9 yields
  // 0 and the generic "6" is ignored. If the config gives none, "6" counts. Other providers do not
  // look at the ews config, so Gmail with 3 there and " 5 " in the setting gets 5.
  const StoreWindowCase cases[] = {
      {P::exchangeEws, R"({"mailSyncFilterType":3})", "6", 3},
      {P::exchangeEws, R"({"mailSyncFilterType":9})", "6", 0},
      {P::exchangeEws, R"({"url":"x"})", "6", 6},
      {P::exchangeEws, R"({"mailSyncFilterType":"3"})", "6", 6},
      {P::exchangeEws, R"({"mailSyncFilterType":3.5})", " 2 ", 2},
      {P::exchangeEws, std::nullopt, std::nullopt, 0},
      {P::gmail, R"({"mailSyncFilterType":3})", " 5 ", 5},
      {P::gmail, std::nullopt, "+2", 2},
      {P::imapSmtp, std::nullopt, "8", 0},
      {P::imapSmtp, std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    // A new store per case, so a config written for one row cannot reach the next.
    testing::TempStore db;
    const auto account = db.add_account(c.type);
    if (c.ews) db.store().upsert_account_config(account, "ews", c.type, *c.ews);
    if (c.generic) db.store().upsert_account_config(account, "mail_sync_window", c.type, *c.generic);
    EXPECT_EQ(load_effective_mail_sync_filter(db.store(), account, c.type), c.code)
        << static_cast<int>(c.type) << " " << c.ews.value_or("-") << " " << c.generic.value_or("-");
  }
}

TEST(SyncWindowStore, ProviderTypeAndPrune) {
  testing::TempStore db;
  const auto gmail = db.add_account(ProviderType::gmail);
  EXPECT_EQ(account_provider_type(db.store(), gmail), ProviderType::gmail);
  // An account the store does not know counts as IMAP.
  EXPECT_EQ(account_provider_type(db.store(), AccountId::create()), ProviderType::imapSmtp);

  testing::TestClock clock;
  const auto inbox = db.add_mailbox(gmail, "INBOX");
  db.store().upsert_message(testing::full(inbox, "old", add_seconds(clock.now(), -2 * 86400)));
  db.store().upsert_message(testing::full(inbox, "new", clock.now()));
  prune_messages_outside_sync_window(db.store(), gmail, ProviderType::gmail, clock.clock());  // window 0
  EXPECT_EQ(db.stored_ids(inbox).size(), 2u);
  // Code 1 puts the cutoff one day back, between the message of two days ago and the one of now.
  db.store().upsert_account_config(gmail, "mail_sync_window", ProviderType::gmail, "1");
  prune_messages_outside_sync_window(db.store(), gmail, ProviderType::gmail, clock.clock());
  EXPECT_EQ(db.stored_ids(inbox), std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace tovrin_sync
