/*
 * Times one mbsync pull of the peer's INBOX into an empty Maildir and counts the messages that
 * arrived. The configuration and the Maildir live in a TempDir that goes away on return, so no
 * sync state carries over between calls. The caller gets the command's status, the elapsed seconds
 * and the count.
 */
#include "tovrin_test/mbsync.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/temp_dir.hpp"

namespace tovrin_test {

MbsyncPull run_mbsync_pull(const DovecotPeer& peer, bool fsync) {
    namespace fs = std::filesystem;
    TempDir dir("mbs");
    const fs::path rc = dir.path() / "mbsyncrc";
    const fs::path local = dir.path() / "local";
    fs::create_directories(local);
    // mbsync checks only DNS names in the certificate, which names the peer "localhost".
    std::ofstream(rc) << (fsync ? "FSync yes" : "FSync no") << "\n\nIMAPAccount peer\nHost localhost\nPort " << peer.tls_port() << "\nUser "
                      << peer.user() << "\nPass " << peer.password() << "\nSSLType IMAPS\nCertificateFile "
                      << peer.ca_file() << "\n\nIMAPStore remote\nAccount peer\n\nMaildirStore local\nPath "
                      << local.string() << "/\nInbox " << (local / "INBOX").string()
                      << "\n\nChannel pull\nFar :remote:\nNear :local:\nPatterns INBOX\nSync Pull\nCreate Near\n"
                      << "SyncState *\n";
    MbsyncPull result;
    const auto start = std::chrono::steady_clock::now();
    // The quotes keep the path one shell word, and `pull` names the channel defined in the
    // configuration.
    const std::string cmd = "mbsync -q -c '" + rc.string() + "' pull";
    result.exit_code = std::system(cmd.c_str());
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Maildir's tmp is left out because it holds unfinished deliveries.
    for (const char* sub : {"new", "cur"}) {
        const fs::path p = local / "INBOX" / sub;
        // A failed run may leave no INBOX, and the iterator would throw on a missing folder.
        if (fs::exists(p))
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(p)) ++result.messages;
    }
    return result;
}

}  // namespace tovrin_test
