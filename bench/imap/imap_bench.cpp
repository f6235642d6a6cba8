// IMAP sync and fetch throughput against a real Dovecot, beside mbsync pulling the same
// mailbox into a Maildir in the same run. Run through bench/imap/run_comparison.sh.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovrin_providers_imap::ImapConfig;
using tovrin_providers_imap::ImapMailProvider;

namespace {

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

// Writes the messages straight into the Maildir (owned like the folder) for Dovecot to index.
void seed_maildir(const fs::path& maildir, int count) {
    struct stat st {};
    ::stat(maildir.c_str(), &st);
    fs::path cur = maildir / "cur";
    fs::create_directories(cur);
    for (int i = 1; i <= count; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "%d.M%dP1.bench:2,", 1700000000 + i, i);
        fs::path file = cur / name;
        std::ofstream(file, std::ios::binary) << message_text(i);
        if (::chown(file.c_str(), st.st_uid, st.st_gid) != 0) std::perror("chown");
    }
    if (::chown(cur.c_str(), st.st_uid, st.st_gid) != 0) std::perror("chown");
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int own_connection_fetches = argc > 2 ? std::atoi(argv[2]) : 300;
    tovrin_test::DovecotPeer peer;

    auto t = Clock::now();
    seed_maildir(peer.maildir(), count);
    ImapConfig config;
    config.host = peer.host();
    config.port = static_cast<std::uint16_t>(peer.tls_port());
    config.username = peer.user();
    config.transport.ca_file = peer.ca_file();
    ImapMailProvider provider(config, peer.password());
    const auto account = tovrin_domain::AccountId::create();
    const tovrin_domain::MailboxId inbox{account, "INBOX"};
    {  // first SELECT makes Dovecot index the new files; not part of any measurement
        auto s = tovrin_providers_imap::connection::connect_imap(config, peer.password());
        tovrin_providers_imap::connection::select_mailbox(*s, "INBOX", "select");
        s->logout();
    }
    std::printf("seeded %d messages and indexed them in %.2f s\n", count, seconds_since(t));

    // Header sync: the provider walks the folder 200 messages per call, as the engine does.
    t = Clock::now();
    std::optional<tovrin_domain::SyncToken> token;
    std::size_t synced = 0;
    int calls = 0;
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
    for (int uid = 1; uid <= own_connection_fetches; ++uid)
        provider.fetch_message(tovrin_domain::MessageId{account, "INBOX:" + std::to_string(uid)});
    const double fetch_s = seconds_since(t);
    std::printf("fetch_message (own connection each): %d messages, %.2f s, %.1f messages/s\n",
                own_connection_fetches, fetch_s, own_connection_fetches / fetch_s);

    // Full bodies over one reused connection (the command layer alone).
    t = Clock::now();
    std::size_t bytes = 0;
    {
        auto s = tovrin_providers_imap::connection::connect_imap(config, peer.password());
        tovrin_providers_imap::connection::select_mailbox(*s, "INBOX", "select");
        for (int uid = 1; uid <= count; ++uid)
            bytes += tovrin_providers_imap::connection::fetch_uid_body(*s, static_cast<std::uint32_t>(uid)).raw.size();
        s->logout();
    }
    const double reuse_s = seconds_since(t);
    std::printf("body fetch over one connection: %d messages (%.1f MB), %.2f s, %.0f messages/s\n", count,
                bytes / 1e6, reuse_s, count / reuse_s);

    // mbsync pulls the same folder into a Maildir (fsync off on its side, as ours never syncs to disk).
    tovrin_test::TempDir dir("mbs");
    fs::path rc = dir.path() / "mbsyncrc";
    fs::create_directories(dir.path() / "local");
    // mbsync checks only DNS names in the certificate, which names the peer "localhost".
    std::ofstream(rc) << "FSync no\n\nIMAPAccount peer\nHost localhost" << "\nPort " << peer.tls_port() << "\nUser "
                      << peer.user() << "\nPass " << peer.password() << "\nSSLType IMAPS\nCertificateFile "
                      << peer.ca_file() << "\n\nIMAPStore remote\nAccount peer\n\nMaildirStore local\nPath "
                      << (dir.path() / "local").string() << "/\nInbox " << (dir.path() / "local" / "INBOX").string()
                      << "\n\nChannel pull\nFar :remote:\nNear :local:\nPatterns INBOX\nSync Pull\nCreate Near\n"
                      << "SyncState *\n";
    t = Clock::now();
    std::string cmd = "mbsync -q -c " + rc.string() + " pull";
    int rc_code = std::system(cmd.c_str());
    const double mbsync_s = seconds_since(t);
    std::size_t pulled = 0;
    for (const char* sub : {"new", "cur"}) {
        fs::path p = dir.path() / "local" / "INBOX" / sub;
        if (fs::exists(p))
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(p)) ++pulled;
    }
    std::printf("mbsync (exit %d): %zu messages with bodies, %.2f s, %.0f messages/s\n", rc_code, pulled, mbsync_s,
                pulled / mbsync_s);
    std::printf("ratio header sync / mbsync: %.2f\n", (synced / sync_s) / (pulled / mbsync_s));
    std::printf("ratio body fetch (one connection) / mbsync: %.2f\n", (count / reuse_s) / (pulled / mbsync_s));
    return 0;
}
