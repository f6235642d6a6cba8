// IMAP sync and fetch throughput against a real Dovecot, beside mbsync pulling the same
// mailbox into a Maildir in the same run. Run through bench/imap/run_comparison.sh.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/mbsync.hpp"
#include "../imap_peer.hpp"

using Clock = std::chrono::steady_clock;
using tovrin_providers_imap::ImapMailProvider;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Builds the source of message i from i alone, so each run seeds identical mail. Senders repeat
// after 97: message 100 comes from sender3. The 40 body lines take about 65 bytes each, so a
// message is some 2.6 KB, and lines end in CRLF as mail requires.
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

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    // Keep this no higher than count: the loop that uses it asks for UIDs from 1 up to this
    // number, and only count messages are seeded.
    const int own_connection_fetches = argc > 2 ? std::atoi(argv[2]) : 300;
    tovrin_test::DovecotPeer peer;

    auto t = Clock::now();
    peer.seed_inbox_files(count, message_text);
    const auto config = tovrin_bench::imap_config_for(peer);
    ImapMailProvider provider(config, peer.password());
    const auto account = tovrin_domain::AccountId::create();
    const tovrin_domain::MailboxId inbox{account, "INBOX"};
    // Has to run before the seeding time is printed; otherwise the header sync below would pay for
    // the indexing.
    tovrin_bench::open_inbox_once(config, peer.password());
    std::printf("seeded %d messages and indexed them in %.2f s\n", count, seconds_since(t));

    // Header sync: the provider walks the folder 200 messages per call, as the engine does.
    t = Clock::now();
    // Empty for the first call, which starts the walk; after that each answer's token says where
    // the next call goes on.
    std::optional<tovrin_domain::SyncToken> token;
    std::size_t synced = 0;
    int calls = 0;
    // Only an empty answer ends the walk, and that last call is counted and timed too: 20,000
    // messages at 200 a call make 101 calls.
    for (;;) {
        auto r = provider.sync_mailbox(inbox, token);
        ++calls;
        synced += r.messages.size();
        if (r.messages.empty()) break;
        token = r.next_sync_token;
    }
    const double sync_s = seconds_since(t);
    std::printf("header sync: %zu messages in %d calls, %.2f s, %.0f messages/s\n", synced, calls, sync_s,
                synced / sync_s);

    // Full bodies through fetch_message: one connection per message, as the provider works.
    t = Clock::now();
    // The id is the folder name, a colon and the UID. Counting from 1 relies on the freshly seeded
    // inbox numbering its messages without gaps.
    for (int uid = 1; uid <= own_connection_fetches; ++uid)
        provider.fetch_message(tovrin_domain::MessageId{account, "INBOX:" + std::to_string(uid)});
    const double fetch_s = seconds_since(t);
    std::printf("fetch_message (own connection each): %d messages, %.2f s, %.1f messages/s\n",
                own_connection_fetches, fetch_s, own_connection_fetches / fetch_s);

    // Full bodies over one reused connection (the command layer alone).
    t = Clock::now();
    std::size_t bytes = 0;
    {
        // Connecting, selecting and logging out are inside the measured time, but are paid once
        // and spread over count messages.
        auto s = tovrin_providers_imap::connection::connect_imap(config, peer.password());
        tovrin_providers_imap::connection::select_mailbox(*s, "INBOX", "select");
        for (int uid = 1; uid <= count; ++uid)
            bytes += tovrin_providers_imap::connection::fetch_uid_body(*s, static_cast<std::uint32_t>(uid)).raw.size();
        s->logout();
    }
    const double reuse_s = seconds_since(t);
    std::printf("body fetch over one connection: %d messages (%.1f MB), %.2f s, %.0f messages/s\n", count,
                bytes / 1e6, reuse_s, count / reuse_s);

    // Runs after the loop above has fetched each message, so the server has already served this
    // mail once when the pull starts.
    const auto pull = tovrin_test::run_mbsync_pull(peer);
    const double mbsync_s = pull.seconds;
    const std::size_t pulled = pull.messages;
    std::printf("mbsync (exit %d): %zu messages with bodies, %.2f s, %.0f messages/s\n", pull.exit_code, pulled,
                mbsync_s, pulled / mbsync_s);
    // Above 1 means the provider handled more messages a second. At 20,000 in 4 s against 20,000
    // in 8 s, 5,000 / 2,500 prints 2.00. The pull's rate includes bodies, while the sync's covers
    // headers alone.
    std::printf("ratio header sync / mbsync: %.2f\n", (synced / sync_s) / (pulled / mbsync_s));
    std::printf("ratio body fetch (one connection) / mbsync: %.2f\n", (count / reuse_s) / (pulled / mbsync_s));
    return 0;
}
