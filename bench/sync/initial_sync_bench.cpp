// Initial sync of a large IMAP inbox from a real Dovecot into a fresh store file through the
// orchestrator (headers and bodies, folder index and full-text index), beside mbsync pulling
// the same mailbox in the same run. Run through bench/sync/run_initial_sync.sh, which lists the
// environment switches for the what-if runs.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_sync/orchestrator_json.hpp"
#include "tovrin_sync/reconcile_policy.hpp"
#include "tovrin_sync/sync_orchestrator_bridge.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/mbsync.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "tovrin_wire/writer.hpp"
#include "../imap_peer.hpp"
#include "../process_usage.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tovrin_domain::AccountId;
using tovrin_domain::MailboxId;
using tovrin_domain::ProviderType;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string message_text(int i) {
    std::string body;
    for (int line = 0; line < 40; ++line)
        body += "Line " + std::to_string(line) + " of generated message " + std::to_string(i) +
                " with some ordinary text in it.\r\n";
    return "From: Sender " + std::to_string(i % 97) + " <sender" + std::to_string(i % 97) +
           "@example.org>\r\nTo: tester@example.org\r\nSubject: Generated message " + std::to_string(i) +
           "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <gen" + std::to_string(i) +
           "@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// Keeps the compiler from dropping a copy nothing reads.
void benchmark_keep(char* p) { asm volatile("" : : "g"(p) : "memory"); }

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall and own-thread CPU time of one step, summed over the run; wall less CPU is waiting
// (on the server, the disk, or for a core on a loaded machine).
struct Step {
    double wall = 0, cpu = 0;
    long calls = 0;
};
struct Span {
    Step& step;
    Clock::time_point t0 = Clock::now();
    double c0 = thread_cpu_seconds();
    ~Span() {
        step.wall += seconds_since(t0);
        step.cpu += thread_cpu_seconds() - c0;
        ++step.calls;
    }
};
struct Steps {
    Step build, sync, probe, fetch, fetch_merge, work_item, answer_read;
    int syncs_this_item = 0;
};

// Times each provider call the work item makes; everything else is forwarded untouched.
class TimedProvider final : public tovrin_providers_common::MailProvider {
 public:
    TimedProvider(std::shared_ptr<tovrin_providers_common::MailProvider> inner, Steps& steps)
        : inner_(std::move(inner)), steps_(steps) {}
    tovrin_domain::ProviderCapabilities discover_capabilities(AccountId a) const override {
        return inner_->discover_capabilities(a);
    }
    std::vector<tovrin_domain::Mailbox> list_mailboxes(AccountId a) const override { return inner_->list_mailboxes(a); }
    tovrin_domain::MailboxSyncResult sync_mailbox(const MailboxId& m,
                                                  std::optional<tovrin_domain::SyncToken> t) const override {
        // The first call of a work item is its sync; a later one is the completeness probe.
        Span span(steps_.syncs_this_item++ == 0 ? steps_.sync : steps_.probe);
        return inner_->sync_mailbox(m, std::move(t));
    }
    tovrin_domain::Message fetch_message(const tovrin_domain::MessageId& id) const override {
        return inner_->fetch_message(id);
    }
    void fetch_messages(const std::vector<tovrin_domain::MessageId>& ids,
                        const std::function<void(tovrin_domain::Message)>& each,
                        const std::function<void(const tovrin_domain::MessageId&)>& gone = {}) const override {
        Span span(steps_.fetch);
        inner_->fetch_messages(
            ids,
            [&](tovrin_domain::Message m) {
                Span merge(steps_.fetch_merge);  // the store's reads and merge per body, not the server's
                each(std::move(m));
            },
            gone);
    }
    tovrin_domain::Message send_message(const tovrin_domain::MessageDraft& d) const override {
        return inner_->send_message(d);
    }
    tovrin_domain::Message save_draft(const tovrin_domain::MessageDraft& d) const override {
        return inner_->save_draft(d);
    }
    void move_message(const tovrin_domain::MessageId& id, const MailboxId& t) const override {
        inner_->move_message(id, t);
    }
    void update_flags(const tovrin_domain::MessageId& id,
                      const std::vector<tovrin_domain::MessageFlag>& f) const override {
        inner_->update_flags(id, f);
    }
    void delete_message(const tovrin_domain::MessageId& id) const override { inner_->delete_message(id); }
    void empty_mailbox(const MailboxId& m) const override { inner_->empty_mailbox(m); }
    tovrin_domain::Mailbox create_mailbox(AccountId a, const std::string& n,
                                          const std::optional<MailboxId>& p) const override {
        return inner_->create_mailbox(a, n, p);
    }
    void rename_mailbox(const MailboxId& m, const std::string& n) const override { inner_->rename_mailbox(m, n); }
    void delete_mailbox(const MailboxId& m) const override { inner_->delete_mailbox(m); }
    void mark_all_as_read(const MailboxId& m) const override { inner_->mark_all_as_read(m); }

 private:
    std::shared_ptr<tovrin_providers_common::MailProvider> inner_;
    Steps& steps_;
};

class ImapProviders : public tovrin_sync::MailProviderFactory {
 public:
    ImapProviders(tovrin_providers_imap::ImapConfig config, std::string password, Steps& steps)
        : config_(std::move(config)), password_(std::move(password)), steps_(steps) {}
    std::shared_ptr<tovrin_providers_common::MailProvider> build_provider(const AccountId&, ProviderType) override {
        // TOVRIN_BENCH_KEEP_PROVIDER: one provider (and its reading connection) for every run,
        // to show what the login per work item costs.
        ++built_;
        if (keep_ && cached_) return cached_;
        Span span(steps_.build);
        auto p = std::make_shared<TimedProvider>(
            std::make_shared<tovrin_providers_imap::ImapMailProvider>(config_, password_), steps_);
        if (keep_) cached_ = p;
        return p;
    }
    std::unique_ptr<tovrin_sync::EwsMailboxPagePort> build_ews_page_port(const AccountId&) override {
        throw tovrin_domain::ProviderError::capability_mismatch("not an Exchange account");
    }

 private:
    tovrin_providers_imap::ImapConfig config_;
    std::string password_;
    std::shared_ptr<tovrin_providers_common::MailProvider> cached_;
    Steps& steps_;

 public:
    bool keep_ = std::getenv("TOVRIN_BENCH_KEEP_PROVIDER") != nullptr;
    int built_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    tovrin_test::DovecotPeer peer;
    auto t = Clock::now();
    peer.seed_inbox_files(count, message_text);
    const auto config = tovrin_bench::imap_config_for(peer);
    tovrin_bench::open_inbox_once(config, peer.password());
    std::printf("seeded %d messages and indexed them in %.2f s\n", count, seconds_since(t));

    tovrin_test::TempDir dir("sync-bench");
    const std::string path = (dir.path() / "store.sqlite").string();
    const auto account = AccountId::create();
    {
        auto store = tovrin_store::MailStore::open(path);
        store.upsert_account(tovrin_bench::imap_account_for(peer, account));
    }
    Steps steps;
    auto providers = std::make_shared<ImapProviders>(config, peer.password(), steps);
    // TOVRIN_BENCH_HYDRATION_LIMIT=n: what-if run of the work item's steps with n bodies per run and
    // without its JSON answer (n = 24: what the whole list in every answer costs; the application's
    // path is the default).
    const char* limit_env = std::getenv("TOVRIN_BENCH_HYDRATION_LIMIT");
    const std::uint32_t what_if_limit = limit_env ? static_cast<std::uint32_t>(std::atoi(limit_env)) : 0;
    tovrin_sync::CoreMailSyncOrchestrator orchestrator(path, providers);
    orchestrator.configure_json(R"({"accounts":[{"accountId":")" + account.to_string() +
                                R"(","providerType":"imapSmtp","includedInUnified":true}],"mailboxes":[],)"
                                R"("powerProfile":"pluggedIn","platform":"macOs","streamingActiveAccountIds":[],)"
                                R"("directPushActiveAccountIds":[]})");
    // CPU spent reading the answers back, as the application's side would: reported apart.
    double reading_cpu_s = 0;
    std::uint64_t answer_bytes = 0;  // what the C interface hands over in all
    std::size_t last_answer_size = 0;
    auto execute = [&](const MailboxId& m, bool refresh) {
        steps.syncs_this_item = 0;
        std::string answer;
        {
            Span span(steps.work_item);
            answer = orchestrator.execute_work_item_json(tovrin_sync::write_sync_work_item(
                tovrin_sync::SyncWorkItem{account, m, refresh, tovrin_sync::SyncTrigger::userRefresh}));
        }
        answer_bytes += answer.size();
        last_answer_size = answer.size();
        const double before = tovrin_bench::process_cpu_seconds();
        Span span(steps.answer_read);
        auto result = tovrin_sync::read_execute_work_result(answer);
        reading_cpu_s += tovrin_bench::process_cpu_seconds() - before;
        return result;
    };
    // Rows of every answer's display list, for the estimate of their writing after the sync.
    std::uint64_t rows_answered = 0;

    auto store = tovrin_store::MailStore::open(path);
    const MailboxId inbox{account, "INBOX"};
    const double cpu_before = tovrin_bench::process_cpu_seconds();
    t = Clock::now();
    execute(MailboxId{account, "__folder_refresh__"}, true);
    double first_page_s = -1;  // 200 messages ready for the list (with their bodies)
    // TOVRIN_BENCH_FIRST_PAGE=1: stops once 200 are listed, with each run's times on the way.
    const bool stop_at_first_page = std::getenv("TOVRIN_BENCH_FIRST_PAGE") != nullptr;
    int runs = 0;
    for (;;) {
        tovrin_sync::SyncOutcome outcome;
        std::uint64_t listed = 0;
        if (what_if_limit) {
            // The work item's own steps (provider, policy, pipeline, policy, token) without its answer.
            Span span(steps.work_item);
            steps.syncs_this_item = 0;
            auto provider = providers->build_provider(account, ProviderType::imapSmtp);
            auto policy = tovrin_sync::ReconcilePolicy::load_from_store(store);
            outcome = tovrin_sync::run_mailbox_fetch_pipeline_outcome(&policy, store, *provider, inbox, what_if_limit,
                                                                      ProviderType::imapSmtp);
            policy.persist(store);
            (void)store.load_sync_token(inbox);
            listed = static_cast<std::uint64_t>(store.message_counts(inbox, std::nullopt).total);
        } else {
            const auto r = execute(inbox, false);
            outcome = r.outcome;
            listed = r.summary ? r.summary->message_count : 0;
        }
        ++runs;
        rows_answered += listed;
        if (first_page_s < 0 && listed >= 200) {
            first_page_s = seconds_since(t);
            if (stop_at_first_page) break;
        }
        if (stop_at_first_page)
            std::printf("run %d: %.3f s, this process's CPU %.3f s, %llu listed\n", runs, seconds_since(t),
                        tovrin_bench::process_cpu_seconds() - cpu_before, static_cast<unsigned long long>(listed));
        if (outcome.upserts == 0 && outcome.pending_hydrate_count == 0) break;
    }
    const double sync_s = seconds_since(t);
    const double cpu_s = tovrin_bench::process_cpu_seconds() - cpu_before;
    rusage at_end{};
    getrusage(RUSAGE_SELF, &at_end);
    const auto counts = store.message_counts(inbox, std::nullopt);
    std::printf("initial sync%s: %d messages (%d unread) in %d runs, %d provider objects; first 200 listed after %.3f s, "
                "all after %.2f s, %.0f messages/s; this process's CPU %.2f s (%.2f s of it reading the answers)\n",
                what_if_limit ? " (what-if: the work item's steps without its answer)" : "", counts.total, counts.unread, runs,
                providers->keep_ ? 1 : providers->built_, first_page_s, sync_s, counts.total / sync_s,
                cpu_s, reading_cpu_s);

    {
        auto row = [&](const char* name, const Step& st) {
            std::printf("  %-46s %6ld calls %9.2f s wall %8.2f s CPU %8.2f s waiting\n", name, st.calls, st.wall,
                        st.cpu, st.wall - st.cpu);
        };
        Step fetch_server = steps.fetch;
        fetch_server.wall -= steps.fetch_merge.wall;
        fetch_server.cpu -= steps.fetch_merge.cpu;
        Step rest = steps.work_item;
        for (const Step* s : {&steps.build, &steps.sync, &steps.probe, &steps.fetch}) {
            rest.wall -= s->wall;
            rest.cpu -= s->cpu;
        }
        rest.wall += steps.fetch_merge.wall;
        rest.cpu += steps.fetch_merge.cpu;
        rest.calls = steps.work_item.calls;
        std::printf("where the wall time went (sum of steps; the loop's own time is %.2f s):\n", sync_s);
        row("work items (execute_work_item_json)", steps.work_item);
        row(" provider build", steps.build);
        row(" sync call: borrow, NOOP/SELECT, UID SEARCH, envelopes", steps.sync);
        row(" completeness probe (second sync call)", steps.probe);
        row(" batch body FETCH (server and parse)", fetch_server);
        row(" store: reads, merges, writes, commits, answer", rest);
        row(" of which per-body store read and merge", steps.fetch_merge);
        // Measured after the sync, so that nothing in it is disturbed: the answer's list written
        // at the full folder (warm, best of three) per row, times the rows of all answers; the
        // server's NOOP and the UID SEARCH a later run sends, from the highest UID seen (median
        // of 21), times the runs; the first run's whole-folder UID SEARCH ALL once.
        double per_row = 1e9, per_row_cpu = 0;
        auto like_sync = tovrin_store::MailStore::open(path);
        tovrin_wire::Writer warm;
        const auto rows_now = like_sync.write_messages_for_display_json(inbox, warm);
        for (int i = 0; i < 3 && rows_now; ++i) {
            const auto t0 = Clock::now();
            const double c0 = thread_cpu_seconds();
            tovrin_wire::Writer w;
            like_sync.write_messages_for_display_json(inbox, w);
            if (seconds_since(t0) / rows_now < per_row) {
                per_row = seconds_since(t0) / rows_now;
                per_row_cpu = (thread_cpu_seconds() - c0) / rows_now;
            }
        }
        auto session = tovrin_providers_imap::connection::connect_imap(config, peer.password());
        tovrin_providers_imap::connection::select_mailbox(*session, "INBOX", "select");
        auto median_of = [&](const tovrin_providers_imap::wire::Command& c) {
            std::vector<double> times;
            for (int i = 0; i < 21; ++i) {
                const auto t0 = Clock::now();
                session->run(c);
                times.push_back(seconds_since(t0));
            }
            std::sort(times.begin(), times.end());
            return times[times.size() / 2];
        };
        tovrin_providers_imap::wire::Command search("UID SEARCH");
        search.atom("ALL");
        unsigned long highest = 0;
        for (const auto& u : session->run(search).untagged)
            if (u.name == "SEARCH")
                for (const auto& v : u.values) highest = std::max(highest, std::strtoul(v.text.c_str(), nullptr, 10));
        tovrin_providers_imap::wire::Command later("UID SEARCH");
        later.atom("UID").atom(std::to_string(highest) + ":*");
        const double noop = median_of(tovrin_providers_imap::wire::Command("NOOP")), all = median_of(search),
                     from_highest = median_of(later);
        session->logout();
        std::printf("  %-46s %6s       %9.2f s wall %8.2f s CPU (%llu rows at %.2f us a row, measured after)\n",
                    "  of which answer's display list written", "", per_row * rows_answered,
                    per_row_cpu * rows_answered, static_cast<unsigned long long>(rows_answered), per_row * 1e6);
        std::printf("  %-46s %6s       %9.2f s wall (%.2f ms each, measured after)\n", "  in the sync calls: NOOP", "",
                    noop * runs, noop * 1e3);
        std::printf("  %-46s %6s       %9.2f s wall (%.2f ms each, measured after)\n",
                    "  in the sync calls: UID SEARCH from highest", "", from_highest * runs, from_highest * 1e3);
        std::printf("  %-46s %6s       %9.2f s wall (the first run's, measured after)\n",
                    "  in the first sync call: UID SEARCH ALL", "", all);
        row("answer read back (read_execute_work_result)", steps.answer_read);
        if (answer_bytes && last_answer_size) {
            // What a copy of every answer into a fresh block (as the C interface made before it
            // handed the text over) would cost: the last answer's size copied, mean of five.
            std::string last(last_answer_size, 'x');
            const double c0 = thread_cpu_seconds();
            for (int i = 0; i < 5; ++i) {
                auto* p = static_cast<char*>(std::malloc(last.size()));
                std::memcpy(p, last.data(), last.size());
                benchmark_keep(p);
                std::free(p);
            }
            const double per_byte = (thread_cpu_seconds() - c0) / 5 / static_cast<double>(last.size());
            std::printf("  %-46s %6s       %9.3f s CPU (%.1f MB in all, measured after)\n",
                        "answers copied into a fresh block (not done)", "", per_byte * static_cast<double>(answer_bytes),
                        static_cast<double>(answer_bytes) / 1e6);
        }
    }

    if (std::getenv("TOVRIN_BENCH_ONE_PASS")) {
        // What-if: every body in one UID FETCH on one connection, bytes only (no parse, no store):
        // what the network part of a batched body fetch would cost.
        const auto t_pass = Clock::now();
        const double cpu_pass = tovrin_bench::process_cpu_seconds();
        auto s = tovrin_providers_imap::connection::connect_imap(config, peer.password());
        tovrin_providers_imap::connection::select_mailbox(*s, "INBOX", "select");
        tovrin_providers_imap::wire::Command fetch("UID FETCH");
        fetch.atom("1:*").raw("(UID BODY.PEEK[])");
        const auto r = s->run(fetch);
        s->logout();
        std::size_t bodies = 0;
        for (const auto& u : r.untagged) bodies += u.name == "FETCH";
        std::printf("what-if one pass: %zu bodies in one UID FETCH after %.2f s; this process's CPU %.2f s\n", bodies,
                    seconds_since(t_pass), tovrin_bench::process_cpu_seconds() - cpu_pass);
    }

    const auto pull = tovrin_test::run_mbsync_pull(peer);
    std::printf("mbsync (exit %d): %zu messages with bodies, %.2f s, %.0f messages/s\n", pull.exit_code, pull.messages,
                pull.seconds, pull.messages / pull.seconds);
    std::printf("time ratio ours / mbsync: %.2f (goal: at most 1.0)\n", sync_s / pull.seconds);
    std::printf("peak RSS of this process during the sync: %.0f MB\n", static_cast<double>(at_end.ru_maxrss) / 1024.0);
    return 0;
}
