// What a first sync spends on each body before the store: the batch UID FETCH over TLS, the
// answer's parse, the MIME parse and the message record, through ImapMailProvider::fetch_messages
// in batches of 24 as the hydration asks, on realistic mail (bench/corpus) from a real Dovecot.
// Usage: tovrin_imap_fetch_bodies_bench [messages] [passes]   (default 4000, 3)
// Each pass fetches every message once; its CPU is this process's (user + system), so the
// server's share is not in it. The first pass reads the files cold from Dovecot's side.
//
// Bench pair A (taskset -c 11,12, nice 5, RelWithDebInfo), 4,000 realistic messages (278.5 MB),
// two runs of each build alternating, three passes each, load 40-49:
//   Before (literals copied out of the answer's text, the batch's sources kept until all were
//           made records, GMime fed a copy): 2.21 / 2.37 / 2.38 s and 2.20 / 2.13 / 2.79 s CPU
//           (0.53-0.70 ms a message), peak RSS 34.3 / 36.5 MB.
//   After: 2.36 / 2.01 / 2.50 s and 2.27 / 1.81 / 2.37 s CPU (0.45-0.62 ms a message), peak RSS
//           27.8 / 27.9 MB. At this load a pass moves by 20 %: about 5 % less CPU, a fifth less
//           memory.
//   With the header fields read from the same parse too, again alternating [load 26-46]: before
//           2.91 / 2.58 / 3.08 s and 2.91 / 2.72 / 2.79 s CPU, 34.4 / 34.0 MB; after 2.60 / 2.56 /
//           2.43 s and 2.88 / 2.88 / 2.80 s CPU, 28.0 / 27.7 MB: 2.83 against 2.69 s on average.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tovrin_bench/realistic_corpus.hpp"
#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "../imap_peer.hpp"
#include "../process_usage.hpp"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 3;
    tovrin_test::DovecotPeer peer;
    double mail_bytes = 0;
    peer.seed_inbox_files(count, [&](int i) {
        std::string text = tovrin_bench::realistic_message_text(i);
        mail_bytes += double(text.size());
        return text;
    });
    const auto config = tovrin_bench::imap_config_for(peer);
    tovrin_providers_imap::ImapMailProvider provider(config, peer.password());
    const auto account = tovrin_domain::AccountId::create();
    tovrin_bench::open_inbox_once(config, peer.password());
    std::printf("messages: %d, mail %.1f MB\n", count, mail_bytes / 1048576.0);
    for (int pass = 1; pass <= passes; ++pass) {
        const double cpu = tovrin_bench::process_cpu_seconds();
        const auto wall = std::chrono::steady_clock::now();
        std::size_t handed = 0, source_bytes = 0;
        for (int first = 1; first <= count; first += 24) {
            std::vector<tovrin_domain::MessageId> ids;
            for (int uid = first; uid < first + 24 && uid <= count; ++uid)
                ids.push_back(tovrin_domain::MessageId{account, "INBOX:" + std::to_string(uid)});
            provider.fetch_messages(ids, [&](tovrin_domain::Message m) {
                ++handed;
                if (m.raw_rfc822) source_bytes += m.raw_rfc822->size();
            });
        }
        const double cpu_s = tovrin_bench::process_cpu_seconds() - cpu;
        const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        std::printf("pass %d: %zu messages (%.1f MB), %.2f s wall, %.2f s CPU (%.2f ms a message)\n", pass, handed,
                    double(source_bytes) / 1048576.0, wall_s, cpu_s, 1000.0 * cpu_s / double(handed));
    }
    std::printf("peak RSS: %.1f MB\n", double(tovrin_bench::peak_rss_kb()) / 1024.0);
    return 0;
}
