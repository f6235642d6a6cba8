// A refresh of a large IMAP folder with nothing new, from a real Dovecot into a store file that
// holds the whole folder: what each poll and user refresh costs once the folder is listed. The
// run asks the server what became of the mail listed before (UID SEARCHes over the covered UIDs:
// all, unseen and flagged, beside the store's reads of the folder's ids, unread and starred ids);
// that question is timed on its own as well.
//
//   flock /work/bench-A.lock taskset -c 11,12 nice -n 5 build/bench/bench/sync/tovrin_quiet_refresh_bench [count]
//
// Figures (bench pair A, cores 11-12, RelWithDebInfo; medians of 9 refreshes after one warm-up;
// CPU is this thread's, the server's own work not counted):
//   100,000 [load 22-15]: refresh 388 ms wall / 271 ms CPU, of it the question 371 / 246 ms;
//           [load 13-12]: 424 / 287 ms, the question 409 / 283 ms;
//           [load 11-9]:  433 / 292 ms, the question 424 / 288 ms, its two store reads 116 / 116 ms.
//   20,000  [load 25-24]: 59 / 42 ms, the question 52 / 36 ms; [load 12]: 83 / 53 ms, 78 / 49 ms.
//   2,000   [load 24]:    7 / 4 ms, the question 6 / 3 ms.
//   20,000 on a bare IMAP4rev1 server (TOVRIN_TEST_DOVECOT_LAYOUT=minimal, no CONDSTORE, so every
//           run looks at the newest 200 and the whole folder every few minutes) [load 41-50]:
//           42-47 / 19-20 ms, the question 30-33 / 17-18 ms; looking at the whole folder every
//           run instead: 72 / 33 ms, 58 / 31 ms. With CONDSTORE [load 53]: 1 / 0 ms.
//   20,000 with \Flagged followed too (a third search, the store's starred ids), no taskset
//           [load 23-26]: the question 61 / 45 ms, its store reads 25 / 25 ms; on the bare server
//           58 / 33 ms, the question 42 / 31 ms.
// So a quiet refresh without the question costs 10-20 ms at 100,000. Most of the question is the
// two searches' answers (every UID spelled out, about 690 KB each at 100,000) and the store's
// reads of 100,000 ids; a server offering ESEARCH could answer with ranges instead.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "../imap_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tovrin_domain::AccountId;
using tovrin_domain::MailboxId;
using tovrin_domain::Message;
using tovrin_domain::ProviderType;

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string message_text(int i) {
    return "From: Sender <sender" + std::to_string(i % 97) + "@example.org>\r\nTo: tester@example.org\r\nSubject: Message " +
           std::to_string(i) + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <q" + std::to_string(i) +
           "@example.org>\r\n\r\nBody " + std::to_string(i) + "\r\n";
}

struct Timing {
    std::vector<double> wall, cpu;
    void add(Clock::time_point t0, double c0) {
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        cpu.push_back(thread_cpu_ms() - c0);
    }
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    constexpr int kRounds = 9;
    // TOVRIN_TEST_DOVECOT_LAYOUT=minimal: a bare IMAP4rev1 server (no CONDSTORE to say the folder is quiet).
    tovrin_test::DovecotPeer::Options options;
    options.layout = tovrin_test::DovecotPeer::layout_from_environment();
    tovrin_test::DovecotPeer peer(options);
    peer.seed_inbox_files(count, message_text);
    const auto config = tovrin_bench::imap_config_for(peer);
    const std::uint32_t validity = tovrin_bench::open_inbox_once(config, peer.password());

    tovrin_test::TempDir dir("quiet-refresh-bench");
    auto store = tovrin_store::MailStore::open((dir.path() / "store.sqlite").string());
    const auto account = AccountId::create();
    store.upsert_account(tovrin_bench::imap_account_for(peer, account));
    const MailboxId inbox{account, "INBOX"};
    tovrin_domain::Mailbox box;
    box.id = inbox;
    box.account_id = account;
    box.provider_mailbox_id = "INBOX";
    box.name = "Inbox";
    box.role = tovrin_domain::MailboxRole::inbox;
    store.upsert_mailbox(box);
    // The folder as a finished first sync leaves it: every message stored with its body, all of
    // them unread as on the server (the unseen search then answers every UID: its largest answer).
    for (int first = 1; first <= count; first += 5000) {
        std::vector<Message> batch;
        for (int i = first; i < first + 5000 && i <= count; ++i) {
            Message m;
            m.provider_message_id = "INBOX:" + std::to_string(i);
            m.id = tovrin_domain::MessageId::create(account, m.provider_message_id);
            m.account_id = account;
            m.mailbox_ids = {inbox};
            m.from = tovrin_domain::MailAddress{std::nullopt, "sender@example.org"};
            m.subject = "Message " + std::to_string(i);
            m.received_at = tovrin_domain::Timestamp(std::chrono::seconds(1700000000 + i));
            m.body_plain = "Body " + std::to_string(i);
            m.store_has_body_payload = true;
            m.attachment_metadata_confirmed = true;
            m.sync_version = std::to_string(i);
            batch.push_back(std::move(m));
        }
        store.upsert_messages(batch);
    }
    const tovrin_domain::SyncToken token{std::to_string(validity) + "/" + std::to_string(count)};
    store.save_sync_token(inbox, token.value);
    const tovrin_providers_imap::ImapMailProvider provider(config, peer.password());
    const tovrin_sync::HydrationBounds bounds{480, 24, std::chrono::milliseconds(1000)};

    Timing refresh, question, reads;
    for (int round = 0; round <= kRounds; ++round) {
        auto t0 = Clock::now();
        double c0 = thread_cpu_ms();
        const auto outcome = tovrin_sync::run_mailbox_fetch_pipeline_outcome(nullptr, store, provider, inbox, bounds,
                                                                             ProviderType::imapSmtp,
                                                                             tovrin_domain::system_clock());
        if (outcome.had_changes)
            std::printf("unexpected changes in round %d: %u upserts, %u removals, %u bodies, token %s\n", round,
                        outcome.upserts, outcome.removals, outcome.hydrated_count,
                        store.load_sync_token(inbox).value_or("-").c_str());
        if (round > 0) refresh.add(t0, c0);

        t0 = Clock::now();
        c0 = thread_cpu_ms();
        const auto ids = store.list_provider_message_ids_between(inbox, std::nullopt, std::nullopt);
        const auto unread = store.list_unread_provider_message_ids(inbox);
        const auto starred = store.list_starred_provider_message_ids(inbox);
        if (round > 0) reads.add(t0, c0);
        const auto changes = provider.listed_changes(inbox, token, ids, unread, starred, {});
        if (!changes.empty())
            std::printf("unexpected answer in round %d\n", round);
        if (round > 0) question.add(t0, c0);
    }
    std::printf("%d messages, quiet refresh: %.0f ms wall, %.0f ms CPU; of it the question: %.0f ms wall, %.0f ms CPU,"
                " its store reads %.0f ms wall, %.0f ms CPU (medians of %d)\n",
                count, Timing::median(refresh.wall), Timing::median(refresh.cpu), Timing::median(question.wall),
                Timing::median(question.cpu), Timing::median(reads.wall), Timing::median(reads.cpu), kRounds);
    return 0;
}
