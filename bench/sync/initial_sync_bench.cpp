// Initial sync of a large IMAP inbox from a real Dovecot into a fresh store file through the
// orchestrator (headers and bodies, folder index and full-text index), beside mbsync pulling
// the same mailbox in the same run. Run through bench/sync/run_initial_sync.sh, which lists the
// environment switches for the what-if runs.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_sync/orchestrator_json.hpp"
#include "tovrin_sync/sync_orchestrator_bridge.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/mbsync.hpp"
#include "tovrin_test/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tovrin_domain::AccountId;
using tovrin_domain::MailboxId;
using tovrin_domain::ProviderType;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU time of this process alone (all its threads; not Dovecot's, not mbsync's).
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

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

class ImapProviders : public tovrin_sync::MailProviderFactory {
 public:
    explicit ImapProviders(tovrin_providers_imap::ImapConfig config, std::string password)
        : config_(std::move(config)), password_(std::move(password)) {}
    std::shared_ptr<tovrin_providers_common::MailProvider> build_provider(const AccountId&, ProviderType) override {
        // TOVRIN_BENCH_KEEP_PROVIDER: one provider (and its reading connection) for every run,
        // to show what the login per work item costs.
        ++built_;
        if (keep_ && cached_) return cached_;
        auto p = std::make_shared<tovrin_providers_imap::ImapMailProvider>(config_, password_);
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
    tovrin_providers_imap::ImapConfig config;
    config.host = peer.host();
    config.port = static_cast<std::uint16_t>(peer.tls_port());
    config.username = peer.user();
    config.transport.ca_file = peer.ca_file();
    {  // the first SELECT makes Dovecot index the new files; not part of any measurement
        auto s = tovrin_providers_imap::connection::connect_imap(config, peer.password());
        tovrin_providers_imap::connection::select_mailbox(*s, "INBOX", "select");
        s->logout();
    }
    std::printf("seeded %d messages and indexed them in %.2f s\n", count, seconds_since(t));

    tovrin_test::TempDir dir("sync-bench");
    const std::string path = (dir.path() / "store.sqlite").string();
    const auto account = AccountId::create();
    {
        auto store = tovrin_store::MailStore::open(path);
        tovrin_domain::Account a;
        a.id = account;
        a.display_name = "Bench";
        a.email_address = peer.user() + "@example.org";
        a.provider_type = ProviderType::imapSmtp;
        store.upsert_account(a);
    }
    auto providers = std::make_shared<ImapProviders>(config, peer.password());
    // TOVRIN_BENCH_HYDRATION_LIMIT=n: what-if run straight through the fetch pipeline with n bodies per
    // run and one provider, without the work item's JSON answer (the application's path is the default).
    const char* limit_env = std::getenv("TOVRIN_BENCH_HYDRATION_LIMIT");
    const std::uint32_t what_if_limit = limit_env ? static_cast<std::uint32_t>(std::atoi(limit_env)) : 0;
    if (what_if_limit) providers->keep_ = true;
    tovrin_sync::CoreMailSyncOrchestrator orchestrator(path, providers);
    orchestrator.configure_json(R"({"accounts":[{"accountId":")" + account.to_string() +
                                R"(","providerType":"imapSmtp","includedInUnified":true}],"mailboxes":[],)"
                                R"("powerProfile":"pluggedIn","platform":"macOs","streamingActiveAccountIds":[],)"
                                R"("directPushActiveAccountIds":[]})");
    // CPU spent reading the answers back, as the application's side would: reported apart.
    double reading_cpu_s = 0;
    auto execute = [&](const MailboxId& m, bool refresh) {
        const auto answer = orchestrator.execute_work_item_json(tovrin_sync::write_sync_work_item(
            tovrin_sync::SyncWorkItem{account, m, refresh, tovrin_sync::SyncTrigger::userRefresh}));
        const double before = process_cpu_seconds();
        auto result = tovrin_sync::read_execute_work_result(answer);
        reading_cpu_s += process_cpu_seconds() - before;
        return result;
    };

    auto store = tovrin_store::MailStore::open(path);
    const MailboxId inbox{account, "INBOX"};
    const double cpu_before = process_cpu_seconds();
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
            auto provider = providers->build_provider(account, ProviderType::imapSmtp);
            outcome = tovrin_sync::run_mailbox_fetch_pipeline_outcome(nullptr, store, *provider, inbox, what_if_limit,
                                                                      ProviderType::imapSmtp);
            listed = store.list_messages_for_display(inbox, 200).size();
        } else {
            const auto r = execute(inbox, false);
            outcome = r.outcome;
            listed = r.summary ? r.summary->message_count : 0;
        }
        ++runs;
        if (first_page_s < 0 && listed >= 200) {
            first_page_s = seconds_since(t);
            if (stop_at_first_page) break;
        }
        if (stop_at_first_page)
            std::printf("run %d: %.3f s, this process's CPU %.3f s, %llu listed\n", runs, seconds_since(t),
                        process_cpu_seconds() - cpu_before, static_cast<unsigned long long>(listed));
        if (outcome.upserts == 0 && outcome.pending_hydrate_count == 0) break;
    }
    const double sync_s = seconds_since(t);
    const double cpu_s = process_cpu_seconds() - cpu_before;
    const auto counts = store.message_counts(inbox, std::nullopt);
    std::printf("initial sync%s: %d messages (%d unread) in %d runs, %d provider objects; first 200 listed after %.3f s, "
                "all after %.2f s, %.0f messages/s; this process's CPU %.2f s (%.2f s of it reading the answers)\n",
                what_if_limit ? " (what-if: pipeline direct, one provider)" : "", counts.total, counts.unread, runs,
                providers->keep_ ? 1 : providers->built_, first_page_s, sync_s, counts.total / sync_s,
                cpu_s, reading_cpu_s);

    if (std::getenv("TOVRIN_BENCH_ONE_PASS")) {
        // What-if: every body in one UID FETCH on one connection, bytes only (no parse, no store):
        // what the network part of a batched body fetch would cost.
        const auto t_pass = Clock::now();
        const double cpu_pass = process_cpu_seconds();
        auto s = tovrin_providers_imap::connection::connect_imap(config, peer.password());
        tovrin_providers_imap::connection::select_mailbox(*s, "INBOX", "select");
        tovrin_providers_imap::wire::Command fetch("UID FETCH");
        fetch.atom("1:*").raw("(UID BODY.PEEK[])");
        const auto r = s->run(fetch);
        s->logout();
        std::size_t bodies = 0;
        for (const auto& u : r.untagged) bodies += u.name == "FETCH";
        std::printf("what-if one pass: %zu bodies in one UID FETCH after %.2f s; this process's CPU %.2f s\n", bodies,
                    seconds_since(t_pass), process_cpu_seconds() - cpu_pass);
    }

    const auto pull = tovrin_test::run_mbsync_pull(peer);
    std::printf("mbsync (exit %d): %zu messages with bodies, %.2f s, %.0f messages/s\n", pull.exit_code, pull.messages,
                pull.seconds, pull.messages / pull.seconds);
    std::printf("time ratio ours / mbsync: %.2f (goal: at most 1.0)\n", sync_s / pull.seconds);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("peak RSS of this process: %.0f MB\n", static_cast<double>(self.ru_maxrss) / 1024.0);
    return 0;
}
