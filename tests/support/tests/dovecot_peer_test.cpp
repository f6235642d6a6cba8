/*
 * Starts DovecotPeer servers on loopback and checks, from a client's side, logins, folders, seeded
 * messages, flags and restarts. imap() runs one verified TLS transfer through libcurl, while
 * raw_login() and raw_session() speak the protocol by hand on the plain port, where the exact wire
 * text matters. Tests on the DovecotPeerTest fixture share one peer created with kPassword, so
 * mail left by one is still there for the next. Tests that need other options, or that stop the
 * server, build a peer of their own and pass peer.password() instead.
 */
#include "tovrin_test/dovecot_peer.hpp"

#include "curl_util.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using tovrin_test::DovecotPeer;

namespace {

// Holds a double quote and a backslash, the two characters an IMAP quoted string must escape, so
// each login with it also exercises the escaping.
const std::string kPassword = R"(pa"ss\word)";

std::string url(const DovecotPeer& peer, bool tls, const std::string& path = "/") {
    return std::string(tls ? "imaps" : "imap") + "://127.0.0.1:" +
           std::to_string(tls ? peer.tls_port() : peer.plain_port()) + path;
}

// Verified TLS against the peer's CA.
test_curl::Result imap(const DovecotPeer& peer, const std::string& path, const char* command = nullptr,
                       const std::string& password = kPassword) {
    test_curl::Easy e;
    // The temporaries behind c_str() live until this whole chained statement ends, and libcurl
    // copies string options, so nothing has to outlive it.
    e.set(CURLOPT_URL, url(peer, true, path).c_str())
        .set(CURLOPT_CAINFO, peer.ca_file().c_str())
        .set(CURLOPT_USERNAME, peer.user().c_str())
        .set(CURLOPT_PASSWORD, password.c_str());
    // Replaces the command libcurl would pick from the URL. With "/INBOX" the mailbox is still
    // selected first, which a FETCH needs; with "/" and no command libcurl lists the folders.
    if (command) e.set(CURLOPT_CUSTOMREQUEST, command);
    return e.perform();
}

// Sends a raw LOGIN on the plain port (libcurl here cannot be made to use LOGIN) and returns
// everything up to the tagged reply.
std::string raw_login(const DovecotPeer& peer, const std::string& quoted_password) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Limits each recv to 10 seconds, not the whole exchange. On expiry recv returns -1 and the
    // caller gets the text received so far.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(peer.plain_port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string cmd = "a1 LOGIN " + peer.user() + " " + quoted_password + "\r\n";
        ::send(fd, cmd.data(), cmd.size(), MSG_NOSIGNAL);
        char buf[1024];
        // The line break before the tag ties the match to the start of a line. Searching all of
        // `got`, not just the newest chunk, also finds a tag that was split over two reads.
        while (got.find("\r\na1 ") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero means the server closed the connection, a negative value an error or the
            // time-out; both end the wait.
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return got;
}

// Sends each command on the plain port in turn (tags a, b, c, ...), each after the tagged reply to
// the one before, and returns the greeting and every reply.
std::string raw_session(const DovecotPeer& peer, const std::vector<std::string>& commands) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(peer.plain_port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    // True once `got` holds a whole line that begins with `start` (after a line break).
    auto read_line = [&](const std::string& start) {
        char buf[4096];
        for (;;) {
            const auto at = got.find(start);
            // The search for the closing line break starts after `start`, because `start` may
            // itself begin with one. With "\r\na OK do" in the buffer this is still false, and it
            // turns true once the rest of the line and its "\r\n" are in.
            if (at != std::string::npos && got.find("\r\n", at + start.size()) != std::string::npos) return true;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            got.append(buf, static_cast<size_t>(n));
        }
    };
    // The greeting is the first text on the connection, so unlike the tagged replies it is looked
    // for without a line break in front.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && read_line("* OK")) {
        char tag = 'a';
        for (const auto& command : commands) {
            const std::string line = std::string(1, tag) + " " + command + "\r\n";
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
            // Any tagged reply lets the session go on, NO and BAD included; only a closed
            // connection, an error or a time-out stops it. A new tag for each command keeps an
            // earlier reply from matching, and the single letter gives room for 26 commands.
            if (!read_line("\r\n" + std::string(1, tag) + " ")) break;
            ++tag;
        }
    }
    ::close(fd);
    return got;
}

// Holds one peer for the whole suite, made before its first test and deleted after its last. Only
// the first test below seeds mail, and it counts on finding INBOX empty; a new test that seeds
// this peer's INBOX ahead of it would shift the UIDs it expects.
class DovecotPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DovecotPeer::Options options;
        options.password = kPassword;
        peer_ = new DovecotPeer(options);
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    static DovecotPeer* peer_;
};
DovecotPeer* DovecotPeerTest::peer_ = nullptr;

TEST_F(DovecotPeerTest, LoginListAppendFetchAndSeed) {
    DovecotPeer& peer = *peer_;
    EXPECT_EQ(peer.host(), "127.0.0.1");
    EXPECT_TRUE(std::filesystem::is_directory(peer.maildir() / "cur"));

    // UIDs are counted per mailbox from 1: the two INBOX messages get 1 and 2, and the first one
    // in Archive.2024 gets 1 again.
    EXPECT_EQ(peer.seed_message("INBOX", "Subject: seeded one\r\n\r\nfirst\r\n").uid, 1u);
    auto two = peer.seed_message("INBOX", "Subject: seeded two\r\n\r\nsecond\r\n", {"\\Seen", "\\Flagged"});
    EXPECT_EQ(two.uid, 2u);
    EXPECT_TRUE(std::filesystem::is_regular_file(two.file));
    EXPECT_EQ(peer.seed_message("Archive.2024", "Subject: archived\r\n\r\nold\r\n").uid, 1u);
    peer.seed_message("Sent", "Subject: sent\r\n\r\nsent\r\n", {"\\Seen"});

    auto list = imap(peer, "/");
    ASSERT_EQ(list.code, CURLE_OK) << list.error;
    EXPECT_NE(list.body.find(R"("." INBOX)"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find(R"("." Archive.2024)"), std::string::npos) << list.body;
    // The closing parenthesis right after \Sent means the special-use flag has to be the last one
    // in the flag list of that folder's line.
    EXPECT_NE(list.body.find(R"(\Sent) "." Sent)"), std::string::npos) << list.body;

    test_curl::Easy append;
    // An upload to a URL that names a mailbox makes libcurl send APPEND. The message becomes UID
    // 3, after the two seeded ones, and is fetched by that number below.
    append.set(CURLOPT_URL, url(peer, true, "/INBOX").c_str())
        .set(CURLOPT_CAINFO, peer.ca_file().c_str())
        .set(CURLOPT_USERNAME, peer.user().c_str())
        .set(CURLOPT_PASSWORD, kPassword.c_str())
        .upload("Subject: appended\r\n\r\nthird\r\n");
    auto appended = append.perform();
    ASSERT_EQ(appended.code, CURLE_OK) << appended.error;

    auto flags = imap(peer, "/INBOX", "FETCH 1:* (UID FLAGS)");
    ASSERT_EQ(flags.code, CURLE_OK) << flags.error;
    EXPECT_NE(flags.body.find("* 1 FETCH (UID 1 FLAGS ("), std::string::npos) << flags.body;
    // Sequence numbers equal UIDs here because nothing has been expunged. The flags are expected
    // as \Flagged then \Seen although they were seeded the other way round, and the pattern leaves
    // the list open so that more flags may follow.
    EXPECT_NE(flags.body.find("* 2 FETCH (UID 2 FLAGS (\\Flagged \\Seen"), std::string::npos) << flags.body;
    EXPECT_EQ(flags.body.find("* 1 FETCH (UID 1 FLAGS (\\Seen"), std::string::npos) << flags.body;

    auto third = imap(peer, "/INBOX;UID=3");
    ASSERT_EQ(third.code, CURLE_OK) << third.error;
    // Compares the entire message, so a changed line ending or an added header would fail here.
    EXPECT_EQ(third.body, "Subject: appended\r\n\r\nthird\r\n");
    auto archived = imap(peer, "/Archive.2024;UID=1");
    EXPECT_EQ(archived.body, "Subject: archived\r\n\r\nold\r\n");
}

TEST_F(DovecotPeerTest, LoginTakesTheQuotedPassword) {
    // The quoted text "pa\"ss\\word" unescapes to pa"ss\word, the real password. The second one is
    // just as well formed but unescapes to pa"ss, so the server has to answer NO, a refused login,
    // and not BAD, a syntax error.
    EXPECT_NE(raw_login(*peer_, R"("pa\"ss\\word")").find("\r\na1 OK"), std::string::npos);
    EXPECT_NE(raw_login(*peer_, R"("pa\"ss")").find("\r\na1 NO"), std::string::npos);
}

TEST_F(DovecotPeerTest, WrongPasswordAndWrongCaFail) {
    // The exact code matters: a login can only be denied once the TLS connection stands, so this
    // also shows that the CA was accepted.
    EXPECT_EQ(imap(*peer_, "/", nullptr, "wrong").code, CURLE_LOGIN_DENIED);

    test_curl::Easy e;  // system roots only: the test CA is unknown
    e.set(CURLOPT_URL, url(*peer_, true).c_str())
        .set(CURLOPT_USERNAME, peer_->user().c_str())
        .set(CURLOPT_PASSWORD, kPassword.c_str());
    // The user and password are right, which leaves the certificate as the reason to fail.
    EXPECT_NE(e.perform().code, CURLE_OK);
}

TEST_F(DovecotPeerTest, PlainPortUpgradesWithStarttls) {
    test_curl::Easy e;
    // CURLUSESSL_ALL makes libcurl give up if the connection cannot be upgraded, so CURLE_OK
    // proves that the login did not go over plain text.
    e.set(CURLOPT_URL, url(*peer_, false).c_str())
        .set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL))
        .set(CURLOPT_CAINFO, peer_->ca_file().c_str())
        .set(CURLOPT_USERNAME, peer_->user().c_str())
        .set(CURLOPT_PASSWORD, kPassword.c_str());
    auto r = e.perform();
    EXPECT_EQ(r.code, CURLE_OK) << r.error;
}

TEST(DovecotPeerSlash, SlashSeparatorAndRestart) {
    DovecotPeer::Options options;
    options.separator = '/';
    DovecotPeer peer(options);
    peer.seed_message("Projects/Tovrin", "Subject: nested\r\n\r\nx\r\n");
    // This peer was built without kPassword, so its own password has to replace imap()'s default
    // argument.
    auto list = imap(peer, "/", nullptr, peer.password());
    ASSERT_EQ(list.code, CURLE_OK) << list.error;
    EXPECT_NE(list.body.find(R"("/" Projects/Tovrin)"), std::string::npos) << list.body;

    // Read before the stop, to show that the restarted server listens on the same port and that
    // clients set up earlier can still reach it.
    const int port = peer.tls_port();
    peer.stop();
    EXPECT_FALSE(peer.running());
    EXPECT_NE(imap(peer, "/", nullptr, peer.password()).code, CURLE_OK);

    peer.start();
    EXPECT_EQ(peer.tls_port(), port);
    // libcurl decodes %2F, so the mailbox asked for is Projects/Tovrin. Its message was seeded
    // before the stop, so finding it shows that the mail outlives a restart.
    auto again = imap(peer, "/Projects%2FTovrin;UID=1", nullptr, peer.password());
    EXPECT_EQ(again.code, CURLE_OK) << again.error;
    EXPECT_EQ(again.body, "Subject: nested\r\n\r\nx\r\n");
}

// The classic layout of many hosted servers: every folder under "INBOX.", the special-use folders
// there from the start, nothing at the top but INBOX.
TEST(DovecotPeerInboxLayout, FoldersLiveUnderTheInboxNamespace) {
    DovecotPeer::Options options;
    options.layout = DovecotPeer::Layout::inbox;
    DovecotPeer peer(options);
    EXPECT_EQ(peer.namespace_prefix(), "INBOX.");
    EXPECT_EQ(peer.folder("Work"), "INBOX.Work");
    EXPECT_EQ(peer.seed_message(peer.folder("Work"), "Subject: work\r\n\r\nw\r\n").uid, 1u);
    // seed_message() takes the full folder name and adds no prefix itself; a name outside the
    // namespace throws, which is why callers go through folder().
    EXPECT_THROW(peer.seed_message("Work", "Subject: outside\r\n\r\nx\r\n"), std::runtime_error);

    auto list = imap(peer, "/", nullptr, peer.password());
    ASSERT_EQ(list.code, CURLE_OK) << list.error;
    // For "Sent" the text looked for is `\Sent) "." INBOX.Sent`: flag, separator and prefixed name
    // in one piece, so a flag on the wrong folder does not match.
    for (const char* special : {"Drafts", "Sent", "Trash", "Junk", "Archive"})
        EXPECT_NE(list.body.find(std::string("\\") + special + ") \".\" INBOX." + special), std::string::npos)
            << special << "\n" << list.body;
    EXPECT_NE(list.body.find(R"("." INBOX.Work)"), std::string::npos) << list.body;
    auto namespaces = imap(peer, "/", "NAMESPACE", peer.password());
    // The reply has three parts: personal, other users' and shared namespaces. Only the first is
    // set, with its prefix and separator; the two NILs say that the others do not exist.
    EXPECT_NE(namespaces.body.find(R"(NAMESPACE (("INBOX." ".")) NIL NIL)"), std::string::npos) << namespaces.body;
    auto work = imap(peer, "/INBOX.Work;UID=1", nullptr, peer.password());
    EXPECT_EQ(work.body, "Subject: work\r\n\r\nw\r\n");
}

// A bare IMAP4rev1 server: nothing but IMAP4rev1 after login, '/' at the top, the usual folders
// made by a user (no special-use flags).
TEST(DovecotPeerMinimalLayout, AnnouncesNoExtensionAndPlainFolders) {
    DovecotPeer::Options options;
    options.layout = DovecotPeer::Layout::minimal;
    DovecotPeer peer(options);
    EXPECT_EQ(DovecotPeer::Layout::minimal, peer.layout());
    EXPECT_EQ(peer.separator(), '/');
    EXPECT_EQ(peer.namespace_prefix(), "");
    EXPECT_EQ(peer.folder("Work"), "Work");
    EXPECT_EQ(peer.seed_message("Work/Old", "Subject: work\r\n\r\nw\r\n").uid, 1u);

    // The tags run a to e in this order, so the CAPABILITY reply checked below ends with "b OK".
    const std::string got = raw_session(peer, {"LOGIN " + peer.user() + " " + peer.password(), "CAPABILITY",
                                               "LIST \"\" \"*\"", "SELECT Work/Old", "LOGOUT"});
    // The greeting offers the upgrade and the logins; after login only the base protocol is left.
    EXPECT_NE(got.find("[CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN AUTH=LOGIN]"), std::string::npos) << got;
    // The line break straight after IMAP4rev1 rules out any further capability on that line.
    EXPECT_NE(got.find("* CAPABILITY IMAP4rev1\r\nb OK"), std::string::npos) << got;
    // Searches the whole transcript, so an extension named in the greeting or in the login reply
    // fails the test too.
    for (const char* extension : {"UIDPLUS", "MOVE", "SPECIAL-USE", "CONDSTORE", "QRESYNC", "IDLE", "NAMESPACE"})
        EXPECT_EQ(got.find(extension), std::string::npos) << extension << "\n" << got;
    for (const char* folder : {"Drafts", "Sent", "Trash", "Junk", "Archive"})
        EXPECT_NE(got.find(std::string("* LIST (\\HasNoChildren) \"/\" ") + folder + "\r\n"), std::string::npos)
            << folder << "\n" << got;
    EXPECT_NE(got.find("\"/\" Work/Old\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("* 1 EXISTS"), std::string::npos) << got;

    // The test programs registered for the third layout find it by name.
    ::setenv("TOVRIN_TEST_DOVECOT_LAYOUT", "minimal", 1);
    // The variable is set only around this call and removed after it, so the choice does not stay
    // behind in the process.
    EXPECT_EQ(DovecotPeer::layout_from_environment(), DovecotPeer::Layout::minimal);
    ::unsetenv("TOVRIN_TEST_DOVECOT_LAYOUT");
}

}  // namespace
