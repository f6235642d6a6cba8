#pragma once
// mbsync pulling a Dovecot peer's INBOX into a throw-away Maildir: the yardstick the sync
// benchmarks compare against.
#include <cstddef>

namespace tovrin_test {

class DovecotPeer;

struct MbsyncPull {
    int exit_code = 0;
    std::size_t messages = 0;  // files in the pulled Maildir
    double seconds = 0;
};

// Runs `mbsync` once, by default with FSync off (the store does not sync each write either);
// `fsync` true is mbsync's own default, each message synced to disk.
MbsyncPull run_mbsync_pull(const DovecotPeer& peer, bool fsync = false);

}  // namespace tovrin_test
