// Plans per second for 10 accounts of 500 folders each (the planner alone, no JSON).
#include <benchmark/benchmark.h>

#include "tovrin_sync/mail_sync_orchestrator.hpp"
#include "tovrin_sync/orchestrator_json.hpp"

namespace {

using namespace tovrin_sync;

// Builds the input shared by all benchmarks here: 5,000 mailboxes, with provider kinds dealt out
// in turn, so accounts 0, 4 and 8 are IMAP and 3 and 7 are Exchange. Only the Exchange ones carry
// a host name.
OrchestratorConfigureSnapshot big_snapshot(PowerProfile power) {
  OrchestratorConfigureSnapshot s;
  const ProviderType kinds[] = {ProviderType::imapSmtp, ProviderType::gmail, ProviderType::microsoftGraph,
                                ProviderType::exchangeEws};
  const MailboxRole roles[] = {MailboxRole::inbox, MailboxRole::sent,    MailboxRole::drafts, MailboxRole::trash,
                               MailboxRole::archive, MailboxRole::spam};
  for (int a = 0; a < 10; ++a) {
    const AccountId account = AccountId::create();
    s.accounts.push_back(AccountSnapshot{account, kinds[a % 4], true,
                                         a % 4 == 3 ? std::optional<std::string>("mail.example.org") : std::nullopt});
    for (int f = 0; f < 500; ++f) {
      Mailbox m;
      m.id = MailboxId{account, "Folder/" + std::to_string(f)};
      m.account_id = account;
      m.provider_mailbox_id = m.id.provider_mailbox_id;
      m.name = m.provider_mailbox_id;
      // Folders 0 to 5 take one standard role each and the other 494 are custom, which makes 60
      // role folders over all accounts.
      m.role = f < 6 ? roles[f] : MailboxRole::custom;
      s.mailboxes.push_back(std::move(m));
      // Reads the id from the vector because m has just been moved from. Folders 0, 7, up to 497
      // match, so 72 per account get a launch snapshot, the inbox (folder 0) among them.
      if (f % 7 == 0) s.mailbox_launch_snapshots.push_back(MailboxLaunchSnapshot{s.mailboxes.back().id, 3, true});
    }
  }
  s.unified_role = MailboxRole::inbox;
  s.power_profile = power;
  // Index 3 is the first Exchange account, so this needs at least four accounts above.
  s.streaming_capable_account_ids = {s.accounts[3].account_id};
  return s;
}

void BM_Configure(benchmark::State& state) {
  const auto snapshot = big_snapshot(PowerProfile::pluggedIn);
  // One planner is reused, so every pass after the first replaces an existing configuration.
  MailSyncOrchestrator planner;
  for (auto _ : state) {
    planner.configure(snapshot);
    benchmark::DoNotOptimize(planner.schedulers().size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Configure);

// Configures once outside the timed loop, so only the plan call is measured. The unified argument
// overrides the inbox role big_snapshot sets; nullopt clears it.
template <class Plan>
void run_plan(benchmark::State& state, std::optional<MailboxRole> unified, Plan plan) {
  auto snapshot = big_snapshot(PowerProfile::pluggedIn);
  snapshot.unified_role = unified;
  MailSyncOrchestrator planner;
  planner.configure(snapshot);
  std::size_t items = 0;
  for (auto _ : state) {
    auto result = plan(planner);
    // Lets one template serve results with and without a work member; without one, the branch is
    // dropped and work_items reports 0.
    if constexpr (requires { result.work; }) items = result.work.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["work_items"] = static_cast<double>(items);
  state.SetItemsProcessed(state.iterations());
}

void BM_LaunchPlan(benchmark::State& state) {
  run_plan(state, MailboxRole::inbox, [](const MailSyncOrchestrator& p) { return p.plan_launch_sync(false); });
}
BENCHMARK(BM_LaunchPlan);

void BM_UserRefreshPlan(benchmark::State& state) {
  run_plan(state, MailboxRole::inbox, [](const MailSyncOrchestrator& p) { return p.plan_user_refresh(); });
}
BENCHMARK(BM_UserRefreshPlan);

void BM_BackgroundTick(benchmark::State& state) {
  // No unified role: every standard role folder is monitored and due at once.
  run_plan(state, std::nullopt, [](const MailSyncOrchestrator& p) { return p.plan_background_tick(); });
}
BENCHMARK(BM_BackgroundTick);

// What the application receives: the launch plan written as JSON.
void BM_LaunchPlanJson(benchmark::State& state) {
  // Times planning and writing together; compare with BM_LaunchPlan to see the share of the
  // writing.
  run_plan(state, MailboxRole::inbox,
           [](const MailSyncOrchestrator& p) { return write_sync_tick_result(p.plan_launch_sync(false)); });
}
BENCHMARK(BM_LaunchPlanJson);

// The configure snapshot as the application sends it, read from JSON.
void BM_ReadConfigureSnapshot(benchmark::State& state) {
  // Supplies only the ids and the counts. The text below gives every account the same provider and
  // every mailbox the custom role, and leaves out hosts and launch snapshots.
  const auto snapshot = big_snapshot(PowerProfile::pluggedIn);
  std::string json = R"({"accounts":[)";
  for (std::size_t i = 0; i < snapshot.accounts.size(); ++i) {
    const auto& a = snapshot.accounts[i];
    json += (i ? "," : "") + std::string(R"({"accountId":")") + a.account_id.to_string() +
            R"(","providerType":"gmail","includedInUnified":true})";
  }
  json += R"(],"mailboxes":[)";
  for (std::size_t i = 0; i < snapshot.mailboxes.size(); ++i) {
    const auto& m = snapshot.mailboxes[i];
    const auto a = m.account_id.to_string();
    // Ids are inserted without escaping, which works because names such as "Folder/12" hold no
    // quotes or backslashes. The comma goes before every entry but the first.
    json += (i ? "," : "") + std::string(R"({"id":{"accountId":")") + a + R"(","providerMailboxId":")" +
            m.provider_mailbox_id + R"("},"accountId":")" + a + R"(","providerMailboxId":")" + m.provider_mailbox_id +
            R"(","name":"x","role":"custom","parentProviderMailboxId":null,"unreadCount":0,"totalCount":0})";
  }
  json += R"(],"unifiedRole":"inbox","powerProfile":"pluggedIn","platform":"macOs",)"
          R"("streamingActiveAccountIds":[],"directPushActiveAccountIds":[]})";
  for (auto _ : state) {
    // The result is local to the pass, so freeing it is timed along with the parsing.
    auto read = read_configure_snapshot(json);
    benchmark::DoNotOptimize(read.mailboxes.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_ReadConfigureSnapshot);

}  // namespace

BENCHMARK_MAIN();
