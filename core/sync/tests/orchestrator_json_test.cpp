/*
 * Checks the readers and writers that turn the orchestrator's snapshots, work items, results and
 * role lists into JSON and back. A test glues a JSON text together from string pieces, reads it,
 * and compares either the struct that comes out or the text of the error thrown. The snapshot
 * tests extend one base document, and a small helper turns a throw into a string, so good and bad
 * input can be checked in the same way.
 */
#include <gtest/gtest.h>

#include "tovrin_sync/orchestrator_json.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_sync {
namespace {

const std::string kA = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

// `extra` is pasted just before the closing brace, so it has to begin with its own comma. With
// `direct_push` false the document lacks one field that the reader demands.
std::string snapshot(const std::string& extra, bool direct_push = true) {
  return R"({"accounts":[{"accountId":")" + kA + R"(","providerType":"gmail","includedInUnified":true}],)"
         R"("mailboxes":[],"powerProfile":"onBattery","platform":"ios","streamingActiveAccountIds":[])" +
         std::string(direct_push ? R"(,"directPushActiveAccountIds":[])" : "") + extra + "}";
}

// An empty result means that `f` threw nothing. An exception of another type passes through and
// fails the test.
std::string read_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const tovrin_wire::JsonError& e) {
    return e.what();
  }
  return "";
}

TEST(OrchestratorJson, SnapshotDefaultsAndOptionals) {
  // An explicit null reads as an absent optional, and an unknown key is skipped along with its
  // nested value. The two lists checked next are left out of the text and come back empty.
  auto s = read_configure_snapshot(snapshot(R"(,"unifiedRole":null,"selectedAccountId":null,"extra":{"x":[1]})"));
  EXPECT_TRUE(s.streaming_capable_account_ids.empty());
  EXPECT_TRUE(s.mailbox_launch_snapshots.empty());
  EXPECT_FALSE(s.unified_role);
  EXPECT_FALSE(s.selected_account_id);
  EXPECT_EQ(s.power_profile, PowerProfile::onBattery);
  EXPECT_EQ(s.platform, PlatformPolicy::ios);
  ASSERT_EQ(s.accounts.size(), 1u);
  EXPECT_FALSE(s.accounts[0].ews_host_key);
  EXPECT_EQ(s.accounts[0].provider_type, ProviderType::gmail);
}

struct BadCase {
  std::string json;
  std::string fragment;  // expected inside the error text
};

TEST(OrchestratorJson, SnapshotReadErrors) {
  // A list may be left out, but null in its place is an error. A second `accounts` key is refused,
  // role names are matched by exact case, and the counts -1 and 4294967296 lie just outside an
  // unsigned 32-bit value.
  const BadCase cases[] = {
      {snapshot(""), ""},  // valid: sanity row
      {snapshot("", false), "directPushActiveAccountIds"},
      {snapshot(R"(,"streamingCapableAccountIds":null)"), "sequence"},
      {snapshot(R"(,"mailboxLaunchSnapshots":null)"), "sequence"},
      {snapshot(R"(,"unifiedRole":"Inbox")"), "inbox"},
      {snapshot(R"(,"accounts":[])"), "accounts"},
      {R"({"platform":"ios"})", "accounts"},
      {snapshot(R"(,"mailboxLaunchSnapshots":[{"mailboxId":{"accountId":")" + kA +
                R"(","providerMailboxId":"I"},"localMessageCount":4294967296,"hasSyncToken":true}])"),
       "line 1"},
      {snapshot(R"(,"mailboxLaunchSnapshots":[{"mailboxId":{"accountId":")" + kA +
                R"(","providerMailboxId":"I"},"localMessageCount":-1,"hasSyncToken":true}])"),
       "line 1"},
      {"[]", "struct OrchestratorConfigureSnapshot"},
      {"7", "struct OrchestratorConfigureSnapshot"},
  };
  for (const auto& c : cases) {
    const auto error = read_error([&] { read_configure_snapshot(c.json); });
    // The row without a fragment must read without error. It needs its own branch because
    // searching for an empty string succeeds in any text.
    if (c.fragment.empty()) {
      EXPECT_EQ(error, "") << c.json;
    } else {
      EXPECT_NE(error.find(c.fragment), std::string::npos) << c.json << " -> " << error;
    }
  }
  // 4294967295 is the largest count that fits, one below the value refused in the table.
  auto ok = read_configure_snapshot(snapshot(R"(,"mailboxLaunchSnapshots":[{"mailboxId":{"accountId":")" + kA +
                                             R"(","providerMailboxId":"I"},"localMessageCount":4294967295,"hasSyncToken":true}])"));
  EXPECT_EQ(ok.mailbox_launch_snapshots.at(0).local_message_count, 4294967295u);
}

TEST(OrchestratorJson, WorkItems) {
  const std::string mailbox = R"({"accountId":")" + kA + R"(","providerMailboxId":"INBOX"})";
  auto item = read_sync_work_item(R"({"accountId":")" + kA + R"(","mailboxId":)" + mailbox +
                                  R"(,"refreshFolders":false,"trigger":"networkRestore"})");
  EXPECT_EQ(item.trigger, SyncTrigger::networkRestore);
  EXPECT_EQ(read_sync_work_item(write_sync_work_item(item)), item);
  // A work item may also come as an array, with its values in the order accountId, mailboxId,
  // refreshFolders, trigger.
  auto array_form = read_sync_work_item("[\"" + kA + "\"," + mailbox + ",true,\"launch\"]");
  EXPECT_TRUE(array_form.refresh_folders);

  // Trigger names are case-sensitive. The error lists the accepted names, so it shows both an
  // unrelated one and the right spelling of the one mistyped here.
  const auto unknown = read_error([&] {
    read_sync_work_item(R"({"accountId":")" + kA + R"(","mailboxId":)" + mailbox +
                        R"(,"refreshFolders":false,"trigger":"NetworkRestore"})");
  });
  EXPECT_NE(unknown.find("`backgroundPoll`"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("`networkRestore`"), std::string::npos) << unknown;
  const auto missing = read_error(
      [&] { read_sync_work_item(R"({"accountId":")" + kA + R"(","mailboxId":)" + mailbox + R"(,"trigger":"launch"})"); });
  EXPECT_NE(missing.find("missing field `refreshFolders`"), std::string::npos) << missing;
  // An empty array is taken as the array form with too few values, so the error states how many
  // were expected.
  EXPECT_NE(read_error([&] { read_sync_work_item("[]"); }).find("struct SyncWorkItem with 4 elements"), std::string::npos);
}

TEST(OrchestratorJson, ExecuteResults) {
  const std::string outcome =
      R"({"upserts":1,"removals":2,"syncTokenReset":false,"hadChanges":true,"scheduleBodyPrefetch":false,)"
      R"("listReadyUpserts":3,"pendingHydrateCount":0,"hydratedCount":3})";
  auto a = read_execute_work_result(R"({"outcome":)" + outcome + R"(,"summary":null,"affectedMailboxIds":[]})");
  EXPECT_FALSE(a.summary);
  EXPECT_EQ(a.outcome.removals, 2u);
  auto b = read_execute_work_result(R"({"outcome":)" + outcome + R"(,"affectedMailboxIds":[]})");
  EXPECT_FALSE(b.summary);
  // The outer `outcome` is present here, so the missing field is the one inside `summary`: a
  // summary may be null or absent, but one that is given must be complete.
  const auto missing = read_error([&] {
    read_execute_work_result(R"({"outcome":)" + outcome +
                             R"(,"summary":{"messages":[],"removedProviderMessageIds":[],"messageCount":0,)"
                             R"("hadChanges":false,"scheduleBodyPrefetch":false},"affectedMailboxIds":[]})");
  });
  EXPECT_NE(missing.find("missing field `outcome`"), std::string::npos) << missing;
  // The writer puts out `"summary":null` instead of dropping the key, and the exact comparison
  // fixes the order of the fields too.
  EXPECT_EQ(write_execute_work_result(a), R"({"outcome":)" + outcome + R"(,"summary":null,"affectedMailboxIds":[]})");
}

TEST(OrchestratorJson, Roles) {
  EXPECT_EQ(read_mailbox_roles(R"(["sent","drafts"])"), (std::vector<MailboxRole>{MailboxRole::sent, MailboxRole::drafts}));
  EXPECT_TRUE(read_mailbox_roles("[]").empty());
  // One unknown name fails the whole list, although `sent` before it is valid.
  EXPECT_NE(read_error([] { read_mailbox_roles(R"(["sent","Other"])"); }), "");
}

}  // namespace
}  // namespace tovrin_sync
