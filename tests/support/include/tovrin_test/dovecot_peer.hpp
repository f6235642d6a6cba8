#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin_test {

// A real Dovecot IMAP server on 127.0.0.1 (tests/peers/dovecot), started in the constructor and
// stopped (with its folder removed) in the destructor. It also stops by itself once this process
// is gone, even after a crash. Start one per test program, not per test: it takes about a second.
class DovecotPeer {
public:
    // Where the folders live. `inbox`: under the personal namespace "INBOX." with '.' as
    // separator (Courier, Cyrus and many hosted servers), Drafts, Sent, Trash, Junk and Archive
    // there from the start with their special-use flags; `plain`: at the top, those folders
    // flagged once a client makes them; `minimal`: a bare IMAP4rev1 server (only "IMAP4rev1"
    // announced after login: no UIDPLUS, MOVE, SPECIAL-USE, CONDSTORE, QRESYNC, IDLE, NAMESPACE),
    // separator '/', no prefix, and Sent, Drafts, Trash, Junk and Archive there from the start as
    // plain folders without special-use flags.
    enum class Layout { plain, inbox, minimal };

    struct Options {
        std::string user = "tester";
        std::string password = "secret";
        // Hierarchy separator: '.' or '/' ('.' in the inbox layout; the minimal layout always
        // uses '/').
        char separator = '.';
        Layout layout = Layout::plain;
        // Special-use flags given to other folders than their usual names: {"Drafts", "Brouillons"}
        // flags "Brouillons" with \Drafts (an empty name: no folder has it). Flags: Drafts, Sent,
        // Trash, Junk, Archive.
        std::map<std::string, std::string> special_use_names;
        // When set, the capability list announced after login, in place of Dovecot's own (to play
        // a server without some extension; the commands themselves keep working). The minimal
        // layout announces "IMAP4rev1" when this is empty.
        std::string capability;
    };

    // The layout a test program runs on: "inbox" or "minimal" in TOVRIN_TEST_DOVECOT_LAYOUT, else
    // plain. The build registers such a program once for each layout.
    static Layout layout_from_environment();

    DovecotPeer();
    explicit DovecotPeer(Options options);
    ~DovecotPeer();
    DovecotPeer(const DovecotPeer&) = delete;
    DovecotPeer& operator=(const DovecotPeer&) = delete;

    std::string host() const;  // "127.0.0.1"
    int plain_port() const;    // IMAP without TLS (STARTTLS offered)
    int tls_port() const;      // IMAP over implicit TLS
    std::string ca_file() const;  // PEM of the CA that signed the server certificate
    std::string user() const;
    std::string password() const;
    char separator() const;
    Layout layout() const;
    // "INBOX." in the inbox layout, else empty.
    std::string namespace_prefix() const;
    // The full IMAP name of a folder `name` (a path using separator()) of this layout:
    // "INBOX.Work" in the inbox layout, "Work" in the plain one.
    std::string folder(const std::string& name) const;
    std::filesystem::path maildir() const;  // the INBOX Maildir; other folders are ".Name" in it

    struct Seeded {
        std::uint32_t uid = 0;
        std::filesystem::path file;
    };
    // Drops one message into `folder` (its full IMAP name, see folder(); made when missing; ASCII
    // using separator()) and has Dovecot take it in at once, so UIDs follow the seeding order.
    // Flags are IMAP system flags such as "\\Seen"; without flags the message arrives unseen.
    Seeded seed_message(const std::string& folder, std::string_view rfc822,
                        const std::vector<std::string>& flags = {});

    // Writes `count` messages straight into the INBOX Maildir (text(i) for i = 1..count, unseen)
    // without asking Dovecot; it indexes them at the next SELECT, in file-name order, message i
    // arrived at 1700000000 + i seconds; those an earlier call wrote past `count` are taken away.
    // For benchmarks and tests that need many messages quickly.
    void seed_inbox_files(int count, const std::function<std::string(int)>& text);

    // Takes the server down (connections drop, ports refuse) keeping mail and ports; start() brings
    // it back on the same ports. For tests of offline behaviour.
    void stop();
    void start();
    void restart();
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What seed_inbox_files does, for a Maildir of any server or none (benches that fill a running
// server's inbox from outside): files text(i) for i = 1..count into `maildir`/cur, unseen, owned
// like `maildir`, message i arrived at 1700000000 + i seconds.
void write_maildir_messages(const std::filesystem::path& maildir, int count,
                            const std::function<std::string(int)>& text);

}  // namespace tovrin_test
