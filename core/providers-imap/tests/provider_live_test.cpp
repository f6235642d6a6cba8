// The provider against a real Dovecot over TLS with certificate checks on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "live_support.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "tovrin_test/test_ca.hpp"
#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_common/outcome.hpp"

using namespace imap_live;
using tovrin_domain::MailboxId;
using tovrin_domain::MessageFlag;
using tovrin_domain::MessageId;
using tovrin_domain::MailboxRole;
using Kind = tovrin_domain::ProviderError::Kind;
namespace wire = tovrin_providers_imap::wire;

namespace {

MailboxId box(const std::string& name) { return MailboxId{test_account(), name}; }
MessageId msg(const std::string& id) { return MessageId{test_account(), id}; }

std::optional<tovrin_domain::SyncToken> tok(const char* t) {
    if (!t) return std::nullopt;
    return tovrin_domain::SyncToken{t};
}

// The folder's UIDVALIDITY as the server reports it.
std::string validity_of(const tovrin_test::DovecotPeer& peer, const std::string& folder) {
    auto s = raw_session(peer);
    auto r = s->run(wire::Command("STATUS").mailbox(folder).raw("(UIDVALIDITY)"));
    s->logout();
    for (const auto& u : r.untagged)
        if (u.name == "STATUS" && u.values.size() == 2 && u.values[1].items.size() == 2) return u.values[1].items[1].text;
    return "?";
}

// A token of the folder's validity and the given UID.
std::optional<tovrin_domain::SyncToken> at_uid(const std::string& validity, const char* uid) {
    return tovrin_domain::SyncToken{validity + "/" + uid};
}

// The UID a message's version names ("validity/uid").
std::string version_uid(const std::optional<std::string>& version) {
    if (!version) return {};
    const auto slash = version->find('/');
    return slash == std::string::npos ? *version : version->substr(slash + 1);
}

std::vector<std::uint32_t> uids_of(const tovrin_domain::MailboxSyncResult& r) {
    std::vector<std::uint32_t> out;
    for (const auto& m : r.messages) out.push_back(static_cast<std::uint32_t>(std::stoul(version_uid(m.sync_version))));
    return out;
}

std::vector<std::uint32_t> range(std::uint32_t a, std::uint32_t b) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = a; i <= b; ++i) out.push_back(i);
    return out;
}

const tovrin_domain::Mailbox* find_box(const std::vector<tovrin_domain::Mailbox>& list, const std::string& id) {
    for (const auto& m : list)
        if (m.provider_mailbox_id == id) return &m;
    return nullptr;
}

// A server that accepts and then never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_;
};

TEST(ImapLive, LoginQuotesPasswordAndChecksCredentials) {
    auto& peer = dot_peer();
    auto list = provider_for(peer).list_mailboxes(test_account());  // password holds " and a backslash
    EXPECT_NE(find_box(list, "INBOX"), nullptr);

    auto wrong = tovrin_providers_imap::ImapMailProvider(config_for(peer), "not-the-password");
    EXPECT_EQ(error_kind_of([&] { wrong.list_mailboxes(test_account()); }), Kind::AuthFailed);

    // A line break is refused before any connection: the port here is closed, and still
    // the answer is AuthFailed rather than a network failure.
    auto cfg = config_for(peer);
    cfg.port = 1;
    for (std::string bad : {std::string("pass\nword"), std::string("pass\rword"), std::string("a\0b", 3)}) {
        tovrin_providers_imap::ImapMailProvider p(cfg, bad);
        EXPECT_EQ(error_kind_of([&] { p.list_mailboxes(test_account()); }), Kind::AuthFailed);
    }
    // The closed port: a time-out to the user, a server that is away to the queue.
    try {
        tovrin_providers_imap::ImapMailProvider(cfg, "x").list_mailboxes(test_account());
        ADD_FAILURE() << "a closed port answered";
    } catch (const tovrin_domain::ProviderError& e) {
        EXPECT_EQ(e.kind(), Kind::NetworkTimeout);
        EXPECT_EQ(e.user_facing_description(), "The request timed out.");
        EXPECT_TRUE(tovrin_providers_common::is_unreachable(e));
    }

    // "useTLS": false is carried only; the connection is TLS all the same.
    auto no_tls = config_for(peer);
    no_tls.use_tls = false;
    EXPECT_NO_THROW(tovrin_providers_imap::ImapMailProvider(no_tls, peer.password()).list_mailboxes(test_account()));
    // Host name instead of the address: SNI and the name check both pass.
    auto by_name = config_for(peer);
    by_name.host = "localhost";
    EXPECT_NO_THROW(tovrin_providers_imap::ImapMailProvider(by_name, peer.password()).list_mailboxes(test_account()));
}

TEST(ImapLive, CertificateProblemsAreTlsFailures) {
    auto& peer = dot_peer();
    auto untrusted = config_for(peer);
    untrusted.transport.ca_file.reset();  // only the system store: the test CA is unknown there
    EXPECT_EQ(error_kind_of([&] {
                  tovrin_providers_imap::ImapMailProvider(untrusted, peer.password()).list_mailboxes(test_account());
              }),
              Kind::TlsFailed);

    tovrin_test::HttpFixtureServer::Options o;
    o.certificate = tovrin_test::HttpFixtureServer::Certificate::wrong_host;
    tovrin_test::HttpFixtureServer wrong_host(o);
    auto cfg = config_for(peer);
    cfg.port = static_cast<std::uint16_t>(wrong_host.port());
    cfg.transport.ca_file = wrong_host.ca_file();  // trusted CA, but the name does not match
    EXPECT_EQ(error_kind_of([&] {
                  tovrin_providers_imap::ImapMailProvider(cfg, peer.password()).list_mailboxes(test_account());
              }),
              Kind::TlsFailed);
    cfg.host = "localhost";
    EXPECT_EQ(error_kind_of([&] {
                  tovrin_providers_imap::ImapMailProvider(cfg, peer.password()).list_mailboxes(test_account());
              }),
              Kind::TlsFailed);
}

// Connections share their trust settings; a CA file that changes on disk is read again, and
// trust given through one file never carries over to a connection without it.
TEST(ImapLive, ChangedCaFileReachesTheNextConnection) {
    auto& peer = dot_peer();
    tovrin_test::TempDir dir("imap-ca");
    const auto other_dir = dir.path() / "other";
    std::filesystem::create_directories(other_dir);
    tovrin_test::TestCa other_ca(other_dir);
    const auto ca = dir.path() / "trusted.pem";
    std::filesystem::copy_file(peer.ca_file(), ca);

    auto cfg = config_for(peer);
    cfg.transport.ca_file = ca.string();
    auto list = [&](const tovrin_providers_imap::ImapConfig& c) {
        tovrin_providers_imap::ImapMailProvider(c, peer.password()).list_mailboxes(test_account());
    };
    EXPECT_NO_THROW(list(cfg));
    EXPECT_NO_THROW(list(cfg));

    auto system_only = cfg;
    system_only.transport.ca_file.reset();
    EXPECT_EQ(error_kind_of([&] { list(system_only); }), Kind::TlsFailed);

    std::filesystem::copy_file(other_ca.ca_file(), ca, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(error_kind_of([&] { list(cfg); }), Kind::TlsFailed);
    std::filesystem::copy_file(peer.ca_file(), ca, std::filesystem::copy_options::overwrite_existing);
    EXPECT_NO_THROW(list(cfg));
}

TEST(ImapLive, StalledServerTimesOut) {
    SilentServer silent;
    tovrin_providers_imap::ImapConfig cfg;
    cfg.host = "127.0.0.1";
    cfg.port = silent.port();
    cfg.username = "u";
    cfg.transport.io_timeout = std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_kind_of([&] { tovrin_providers_imap::ImapMailProvider(cfg, "p").list_mailboxes(test_account()); }),
              Kind::NetworkTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(ImapLive, SyncTokenRules) {
    auto& peer = slash_peer();
    create_folder(peer, "Empty");
    create_folder(peer, "Exactly200");
    create_folder(peer, "Bulk");
    append_many(peer, "Exactly200", 200);
    append_many(peer, "Bulk", 450);
    auto p = provider_for(peer);
    const std::string v200 = validity_of(peer, "Exactly200");
    const std::string bulk = validity_of(peer, "Bulk");

    auto empty = p.sync_mailbox(box("Empty"), std::nullopt);
    EXPECT_TRUE(empty.messages.empty());
    EXPECT_FALSE(empty.next_sync_token);
    EXPECT_TRUE(empty.removed_provider_message_ids.empty());
    EXPECT_EQ(p.sync_mailbox(box("Empty"), tok("abc")).next_sync_token, tok("abc"));

    // Tokens are "<uidvalidity>/<highest uid>".
    auto all200 = p.sync_mailbox(box("Exactly200"), std::nullopt);
    EXPECT_EQ(uids_of(all200), range(1, 200));
    EXPECT_EQ(all200.next_sync_token, at_uid(v200, "200"));
    auto none_newer = p.sync_mailbox(box("Exactly200"), at_uid(v200, "200"));
    EXPECT_TRUE(none_newer.messages.empty());  // 200:* answers 200, which is dropped
    EXPECT_EQ(none_newer.next_sync_token, at_uid(v200, "200"));
    // A token of the older form (the UID alone) still reads, and learns the validity.
    auto older = p.sync_mailbox(box("Exactly200"), tok("200"));
    EXPECT_TRUE(older.messages.empty());
    EXPECT_EQ(older.next_sync_token, at_uid(v200, "200"));
    EXPECT_EQ(uids_of(p.sync_mailbox(box("Exactly200"), tok("198"))), range(199, 200));

    auto first = p.sync_mailbox(box("Bulk"), std::nullopt);
    EXPECT_EQ(uids_of(first), range(1, 200));
    EXPECT_EQ(first.next_sync_token, at_uid(bulk, "200"));
    EXPECT_EQ(first.messages.front().provider_message_id, "Bulk:1");
    // The rest in one page.
    auto second = p.sync_mailbox(box("Bulk"), first.next_sync_token);
    EXPECT_EQ(uids_of(second), range(201, 450));
    EXPECT_EQ(second.next_sync_token, at_uid(bulk, "450"));
    auto done = p.sync_mailbox(box("Bulk"), second.next_sync_token);
    EXPECT_TRUE(done.messages.empty());
    EXPECT_EQ(done.next_sync_token, at_uid(bulk, "450"));

    // Tokens that do not read as a position start from the beginning.
    for (const char* t : {"0", "abc", "-1", "99999999999", "", "x/5", "5/", "/5", "1/2/3"}) {
        auto r = p.sync_mailbox(box("Bulk"), tok(t));
        EXPECT_EQ(uids_of(r), range(1, 200)) << t;
        EXPECT_EQ(r.next_sync_token, at_uid(bulk, "200")) << t;
    }
    EXPECT_EQ(uids_of(p.sync_mailbox(box("Bulk"), tok("+440"))), range(441, 450));
}

// Another client expunges these UID ranges ("a:b,c:d").
void expunge_uids(const tovrin_test::DovecotPeer& peer, const std::string& folder, const std::string& set) {
    auto s = raw_session(peer);
    must(*s, wire::Command("SELECT").mailbox(folder));
    must(*s, wire::Command("UID STORE").atom(set).raw("+FLAGS.SILENT (\\Deleted)"));
    must(*s, wire::Command("EXPUNGE"));
    s->logout();
}

// The first `limit` UIDs above `start` are those the whole search finds, whichever windows the
// search took: sparse UIDs with gaps wider than every window, a position on a window's edge,
// past the highest UID and at the top of the UID range, an empty folder.
TEST(ImapLive, UidWindowsFindWhatTheWholeSearchFinds) {
    auto& peer = dot_peer();
    create_folder(peer, "Sparse");
    create_folder(peer, "Vacant");
    append_many(peer, "Sparse", 700);
    expunge_uids(peer, "Sparse", "11:150,161:650,661:699");
    std::vector<std::uint32_t> kept = range(1, 10);
    for (auto r : {range(151, 160), range(651, 660), range(700, 700)}) kept.insert(kept.end(), r.begin(), r.end());

    auto s = raw_session(peer);
    must(*s, wire::Command("SELECT").mailbox("Vacant"));
    EXPECT_TRUE(tovrin_providers_imap::connection::uids_above(*s, 0, 200).empty());
    must(*s, wire::Command("SELECT").mailbox("Sparse"));
    // The window's form is one the server takes (else every search would be the whole one).
    EXPECT_EQ(tovrin_providers_imap::connection::search_uids(
                  *s, wire::Command("UID SEARCH").atom("OR").atom("UID").atom("150:152").atom("UID").atom("*")),
              (std::set<std::uint32_t>{151, 152, 700}));
    std::vector<std::uint32_t> starts = {4294967295u, 4294967294u, 4294966000u};
    for (std::uint32_t start = 0; start <= 705; ++start)
        if (start <= 12 || (start >= 146 && start <= 165) || start % 50 == 0 || start >= 645) starts.push_back(start);
    for (std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{200}}) {
        for (std::uint32_t start : starts) {
            std::vector<std::uint32_t> expected;
            for (auto uid : kept)
                if (uid > start && expected.size() < limit) expected.push_back(uid);
            EXPECT_EQ(tovrin_providers_imap::connection::uids_above(*s, start, limit), expected)
                << "start " << start << ", limit " << limit;
        }
    }
    s->logout();
}

// A listing walked batch by batch while another client expunges messages ahead of it and new mail
// arrives: each message still there is listed once, in UID order, and none that left.
TEST(ImapLive, ListingWalkFollowsExpungesAndNewMail) {
    auto& peer = dot_peer();
    create_folder(peer, "Walk");
    append_many(peer, "Walk", 1200);
    auto p = provider_for(peer);
    const std::string validity = validity_of(peer, "Walk");

    auto first = p.sync_mailbox(box("Walk"), std::nullopt);
    EXPECT_EQ(uids_of(first), range(1, 200));
    expunge_uids(peer, "Walk", "250:1150");
    append_many(peer, "Walk", 230, 2001);  // UIDs 1201 to 1430
    // The rest, less than a large page, comes as one page.
    auto second = p.sync_mailbox(box("Walk"), first.next_sync_token);
    std::vector<std::uint32_t> expected = range(201, 249);
    for (auto uid : range(1151, 1430)) expected.push_back(uid);
    EXPECT_EQ(uids_of(second), expected);
    EXPECT_EQ(second.next_sync_token, at_uid(validity, "1430"));
    append_many(peer, "Walk", 3, 3001);  // UIDs 1431 to 1433
    auto third = p.sync_mailbox(box("Walk"), second.next_sync_token);
    EXPECT_EQ(uids_of(third), range(1431, 1433));
    EXPECT_EQ(third.next_sync_token, at_uid(validity, "1433"));
    auto done = p.sync_mailbox(box("Walk"), third.next_sync_token);
    EXPECT_TRUE(done.messages.empty());
    EXPECT_EQ(done.next_sync_token, at_uid(validity, "1433"));
}

// A large folder is walked in large pages after its first one, and what is left above the
// position when less than a large page lies there comes as one page. Another client's expunges
// and new mail between large pages are followed as between small ones.
TEST(ImapLive, LargeFolderWalkTakesLargePagesAndFollowsChanges) {
    auto& peer = dot_peer();
    create_folder(peer, "LargeWalk");
    append_many(peer, "LargeWalk", 2600);
    auto p = provider_for(peer);
    const std::string validity = validity_of(peer, "LargeWalk");
    static_assert(tovrin_providers_imap::ImapMailProvider::kSyncWalkPage == 2000,
                  "the UIDs below are laid out for pages of 2000");

    auto first = p.sync_mailbox(box("LargeWalk"), std::nullopt);
    EXPECT_EQ(uids_of(first), range(1, 200));
    expunge_uids(peer, "LargeWalk", "301:400");
    append_many(peer, "LargeWalk", 50, 3001);  // UIDs 2601 to 2650
    // 2,350 above: one large page.
    auto second = p.sync_mailbox(box("LargeWalk"), first.next_sync_token);
    std::vector<std::uint32_t> expected = range(201, 300);
    for (auto uid : range(401, 2300)) expected.push_back(uid);
    EXPECT_EQ(uids_of(second), expected);
    EXPECT_EQ(second.next_sync_token, at_uid(validity, "2300"));
    // 350 left above: one page, the new mail in it.
    auto third = p.sync_mailbox(box("LargeWalk"), second.next_sync_token);
    EXPECT_EQ(uids_of(third), range(2301, 2650));
    EXPECT_EQ(third.next_sync_token, at_uid(validity, "2650"));
    EXPECT_TRUE(p.sync_mailbox(box("LargeWalk"), third.next_sync_token).messages.empty());
}

// A sparse folder's pages (every other UID gone) are fetched whole and nothing else with them:
// a page whose UID set is too long for a short command line is asked for by its span.
TEST(ImapLive, SparseFolderPagesListJustTheirMessages) {
    auto& peer = dot_peer();
    create_folder(peer, "SparseWalk");
    append_many(peer, "SparseWalk", 700);
    std::string odd;
    for (std::uint32_t uid = 1; uid < 700; uid += 2) odd += (odd.empty() ? "" : ",") + std::to_string(uid);
    expunge_uids(peer, "SparseWalk", odd);
    auto p = provider_for(peer);
    const std::string validity = validity_of(peer, "SparseWalk");
    const auto evens = [](std::uint32_t a, std::uint32_t b) {
        std::vector<std::uint32_t> out;
        for (auto uid = a; uid <= b; uid += 2) out.push_back(uid);
        return out;
    };

    auto first = p.sync_mailbox(box("SparseWalk"), std::nullopt);
    EXPECT_EQ(uids_of(first), evens(2, 400));
    EXPECT_EQ(first.next_sync_token, at_uid(validity, "400"));
    auto second = p.sync_mailbox(box("SparseWalk"), first.next_sync_token);
    EXPECT_EQ(uids_of(second), evens(402, 700));
    EXPECT_EQ(second.next_sync_token, at_uid(validity, "700"));
    // The newest page of the folder, as a first listing asks for it.
    std::vector<std::uint32_t> newest;
    for (const auto& m : p.newest_messages(box("SparseWalk"), 200))
        newest.push_back(static_cast<std::uint32_t>(std::stoul(m.provider_message_id.substr(m.provider_message_id.find(':') + 1))));
    EXPECT_EQ(newest, evens(302, 700));
}

// The server renumbers a folder (here: it is deleted and made again). A token or a message id
// of the old numbering is refused with a clear error, and nothing is changed on the server.
TEST(ImapLive, RenumberedFolderRefusesOldTokensAndIds) {
    auto& peer = dot_peer();
    create_folder(peer, "Renum");
    append_many(peer, "Renum", 3);
    auto p = provider_for(peer);
    const auto old_token = p.sync_mailbox(box("Renum"), std::nullopt).next_sync_token;
    ASSERT_TRUE(old_token);
    const std::string old_validity = validity_of(peer, "Renum");

    {
        auto s = raw_session(peer);
        must(*s, wire::Command("DELETE").mailbox("Renum"));
        s->logout();
    }
    create_folder(peer, "Renum");
    append_many(peer, "Renum", 4, 101);
    ASSERT_NE(validity_of(peer, "Renum"), old_validity);

    std::string message;
    EXPECT_EQ(error_kind_of([&] { p.sync_mailbox(box("Renum"), old_token); }, &message), Kind::ServerRejected);
    EXPECT_EQ(message, tovrin_providers_imap::connection::kFolderRenumberedText);

    // Operations check the ids against the token the caller keeps for the folder.
    auto checked = provider_for(peer);
    checked.with_known_tokens([&](const MailboxId& m) -> std::optional<std::string> {
        if (m == box("Renum")) return old_token->value;
        return std::nullopt;
    });
    const std::vector<std::function<void()>> ops{
        [&] { checked.update_flags(msg("Renum:2"), {MessageFlag::read}); },
        [&] { checked.delete_message(msg("Renum:2")); },
        [&] { checked.move_message(msg("Renum:2"), box("INBOX")); },
        [&] { checked.fetch_message(msg("Renum:2")); },
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(error_kind_of(ops[i], &message), Kind::ServerRejected) << i;
        EXPECT_EQ(message, tovrin_providers_imap::connection::kFolderRenumberedText) << i;
    }
    auto l = list_uids(peer, "Renum");
    ASSERT_EQ(l.size(), 4u);
    for (const auto& m : l) EXPECT_TRUE(m.flags.empty()) << m.uid;

    // A token of today's numbering, or none known, lets them through.
    auto fresh = p.sync_mailbox(box("Renum"), std::nullopt);
    ASSERT_EQ(fresh.messages.size(), 4u);
    EXPECT_EQ(fresh.messages[1].subject, "Message 102");
    checked.with_known_tokens([&](const MailboxId&) { return std::optional<std::string>(fresh.next_sync_token->value); });
    checked.update_flags(msg("Renum:2"), {MessageFlag::read});
    EXPECT_TRUE(has_flag(list_uids(peer, "Renum")[1], "\\Seen"));
}

TEST(ImapLive, SyncRecordsCarryServerDatesFlagsAndDecodedHeaders) {
    auto& peer = dot_peer();
    create_folder(peer, "Recs");
    append_one(peer, "Recs",
               "From: =?UTF-8?Q?J=C3=BCrgen?= <jurgen@example.org>\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
               "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nHallo\r\n",
               "(\\Seen \\Draft)", "01-Jan-2020 10:00:00 +0000");
    append_one(peer, "Recs", "Subject: \"quoted\\\" subject\r\n\r\nno sender\r\n", "()", "02-Jan-2020 12:30:00 +0200");
    auto r = provider_for(peer).sync_mailbox(box("Recs"), std::nullopt);
    ASSERT_EQ(r.messages.size(), 2u);
    const auto& a = r.messages[0];
    EXPECT_EQ(a.provider_message_id, "Recs:1");
    EXPECT_EQ(a.id, MessageId::create(test_account(), "Recs:1"));
    EXPECT_EQ(a.mailbox_ids, std::vector<MailboxId>{box("Recs")});
    EXPECT_EQ(a.subject, "Grüße");
    EXPECT_EQ(a.from.email, "jurgen@example.org");
    EXPECT_EQ(a.from.name, "Jürgen");
    EXPECT_EQ(a.received_at, tovrin_domain::timestamp_from_unix(1577872800));  // INTERNALDATE, not now
    EXPECT_EQ(a.flags, std::vector<MessageFlag>{MessageFlag::read});
    EXPECT_EQ(a.sync_read_state, true);
    EXPECT_EQ(a.sync_draft_state, true);
    EXPECT_EQ(a.sync_starred_state, false);  // no \Flagged
    // The version names the folder's numbering, as its position does: a change made from the row
    // later tells a renumbered folder.
    ASSERT_TRUE(r.next_sync_token);
    const auto position = tovrin_providers_imap::connection::read_sync_position(r.next_sync_token->value);
    ASSERT_TRUE(position.uid_validity);
    EXPECT_EQ(a.sync_version, std::to_string(*position.uid_validity) + "/1");
    EXPECT_EQ(provider_for(peer).fetch_message(msg("Recs:1")).sync_version, a.sync_version);
    EXPECT_FALSE(a.store_has_body_payload);
    EXPECT_FALSE(a.body_plain);
    const auto& b = r.messages[1];
    EXPECT_EQ(b.subject, "\"quoted\\\" subject");
    EXPECT_TRUE(b.from.is_unknown_sender_placeholder());
    EXPECT_TRUE(b.flags.empty());
    EXPECT_EQ(b.sync_read_state, false);
    EXPECT_EQ(b.received_at, tovrin_domain::timestamp_from_unix(1577961000));

    std::string message;
    EXPECT_EQ(error_kind_of([&] { provider_for(peer).sync_mailbox(box("NoSuchFolder"), std::nullopt); }, &message),
              Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP SELECT failed");
    EXPECT_EQ(error_kind_of([&] { provider_for(peer).sync_mailbox(box("Bad\r\nName"), std::nullopt); }, &message),
              Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP SELECT failed");
}

TEST(ImapLive, FetchReadsWholeMessageAndLeavesItUnseen) {
    auto& peer = dot_peer();
    create_folder(peer, "Fetch");
    const std::string raw =
        "From: \"Ann Lee\" <ann@example.org>\r\nTo: tester@example.org\r\nSubject: Report\r\n"
        "Date: Tue, 2 Jan 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the attached report.\r\n"
        "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "JVBERi0xLjQK\r\n--b1--\r\n";
    append_one(peer, "Fetch", raw, "()", "05-Mar-2021 08:00:00 +0000");
    auto p = provider_for(peer);
    auto m = p.fetch_message(msg("Fetch:1"));
    EXPECT_EQ(m.id, msg("Fetch:1"));
    EXPECT_EQ(m.mailbox_ids, std::vector<MailboxId>{box("Fetch")});
    EXPECT_EQ(m.subject, "Report");
    EXPECT_EQ(m.from.email, "ann@example.org");
    ASSERT_TRUE(m.body_plain);
    EXPECT_NE(m.body_plain->find("See the attached report."), std::string::npos);
    EXPECT_EQ(m.snippet, m.body_plain);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].filename, "report.pdf");
    EXPECT_FALSE(m.attachments[0].data_base64);
    ASSERT_TRUE(m.raw_rfc822);
    EXPECT_EQ(std::string(m.raw_rfc822->begin(), m.raw_rfc822->end()), raw);
    EXPECT_EQ(m.received_at, tovrin_domain::timestamp_from_unix(1614931200));
    EXPECT_TRUE(m.store_has_body_payload);
    EXPECT_TRUE(m.attachment_metadata_confirmed);
    EXPECT_EQ(version_uid(m.sync_version), "1");
    EXPECT_TRUE(m.flags.empty());

    auto after = list_uids(peer, "Fetch");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_FALSE(has_flag(after[0], "\\Seen"));  // BODY.PEEK[]

    std::string message;
    EXPECT_EQ(error_kind_of([&] { p.fetch_message(msg("Fetch:99")); }, &message), Kind::ServerRejected);
    EXPECT_EQ(message, "This message is no longer on the server.");
    try {
        p.fetch_message(msg("Fetch:99"));
    } catch (const tovrin_domain::ProviderError& e) {
        EXPECT_TRUE(tovrin_providers_common::is_message_gone(e));  // a removal for a sync
    }
    EXPECT_EQ(error_kind_of([&] { p.fetch_message(msg("Fetch:x")); }, &message), Kind::ParseFailed);
    EXPECT_EQ(message, "invalid IMAP UID");
    EXPECT_EQ(error_kind_of([&] { p.fetch_message(msg("Nowhere:1")); }, &message), Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP SELECT failed");
}

// A message in HTML only has a preview line all the same: its words, as a row shows them.
TEST(ImapLive, AnHtmlOnlyMessageHasAPreview) {
    auto& peer = dot_peer();
    create_folder(peer, "HtmlOnly");
    append_one(peer, "HtmlOnly",
               "From: news@example.org\r\nTo: tester@example.org\r\nSubject: Digest\r\n"
               "Date: Tue, 2 Jan 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
               "Content-Type: text/html; charset=utf-8\r\n\r\n"
               "<html><head><style>h1 { color: red }</style></head><body><h1>Weekly digest</h1>"
               "<p>Fish &amp; chips</p></body></html>\r\n",
               "()", "05-Mar-2021 08:00:00 +0000");
    auto m = provider_for(peer).fetch_message(msg("HtmlOnly:1"));
    EXPECT_FALSE(m.body_plain);
    ASSERT_TRUE(m.body_html);
    EXPECT_EQ(m.snippet, std::optional<std::string>("Weekly digest Fish & chips"));
}

// A fetched message's header fields come from its header block whatever follows it: header-like
// lines in the body, a large attachment, bare LF line ends, folded lines, no body or no headers.
TEST(ImapLive, FetchedHeadersComeFromTheHeaderBlock) {
    auto& peer = dot_peer();
    create_folder(peer, "Heads");
    struct Case {
        std::string raw;
        std::string subject, from, to;
        std::vector<std::string> references;
    };
    const std::string attachment(300000, 'A');
    const std::vector<Case> cases{
        {"From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: First\r\n"
         "References: <a@x> <b@x>\r\n\r\nSubject: Not this\r\nFrom: eve@example.org\r\n",
         "First", "ann@example.org", "bob@example.org", {"<a@x>", "<b@x>"}},
        {"From: ann@example.org\nSubject: Bare\n line ends\nTo: bob@example.org\n\nSubject: body\n",
         "Bare line ends", "ann@example.org", "bob@example.org", {}},
        {"From: ann@example.org\r\nSubject: Only headers\r\nTo: bob@example.org\r\n", "Only headers",
         "ann@example.org", "bob@example.org", {}},
        {"\r\nSubject: body only\r\n", "(no subject)", std::string(tovrin_domain::kUnknownSenderAddress), "", {}},
        {"From: ann@example.org\r\nTo: undisclosed:;, bob@example.org\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n--b1\r\nContent-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             attachment + "\r\n--b1--\r\n",
         "Grüße", "ann@example.org", "bob@example.org", {}},
    };
    for (const auto& c : cases) append_one(peer, "Heads", c.raw, "()", "05-Mar-2021 08:00:00 +0000");
    auto p = provider_for(peer);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto m = p.fetch_message(msg("Heads:" + std::to_string(i + 1)));
        EXPECT_EQ(m.subject, cases[i].subject);
        EXPECT_EQ(m.from.email, cases[i].from);
        if (cases[i].to.empty()) {
            EXPECT_TRUE(m.to.empty());
        } else {
            ASSERT_EQ(m.to.size(), 1u);
            EXPECT_EQ(m.to[0].email, cases[i].to);
        }
        EXPECT_EQ(m.references, cases[i].references);
    }
}

TEST(ImapLive, FoldersOnDotHierarchy) {
    auto& peer = dot_peer();
    auto p = provider_for(peer);
    auto work = p.create_mailbox(test_account(), "Work", box("INBOX"));
    EXPECT_EQ(work.provider_mailbox_id, "INBOX.Work");  // the server's delimiter, not "/"
    EXPECT_EQ(work.name, "Work");
    EXPECT_EQ(work.parent_provider_mailbox_id, "INBOX");
    EXPECT_EQ(work.role, MailboxRole::custom);
    auto drafts = p.create_mailbox(test_account(), "Entwürfe", std::nullopt);
    EXPECT_EQ(drafts.provider_mailbox_id, "Entw&APw-rfe");
    auto quoted = p.create_mailbox(test_account(), R"(Say "hi" \o)", std::nullopt);
    create_folder(peer, "Sent Items");

    auto list = p.list_mailboxes(test_account());
    const auto* inbox = find_box(list, "INBOX");
    ASSERT_NE(inbox, nullptr);
    EXPECT_EQ(inbox->role, MailboxRole::inbox);
    const auto* w = find_box(list, "INBOX.Work");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->name, "Work");
    EXPECT_EQ(w->parent_provider_mailbox_id, "INBOX");
    const auto* e = find_box(list, "Entw&APw-rfe");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "Entwürfe");
    EXPECT_EQ(e->role, MailboxRole::custom);
    ASSERT_NE(find_box(list, quoted.provider_mailbox_id), nullptr);
    const auto* sent = find_box(list, "Sent Items");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->role, MailboxRole::sent);

    p.rename_mailbox(box("INBOX.Work"), "Done");
    list = p.list_mailboxes(test_account());
    EXPECT_EQ(find_box(list, "INBOX.Work"), nullptr);
    ASSERT_NE(find_box(list, "INBOX.Done"), nullptr);

    std::string message;
    EXPECT_EQ(error_kind_of([&] { p.create_mailbox(test_account(), "Done", box("INBOX")); }, &message),
              Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP CREATE failed");
    EXPECT_EQ(error_kind_of([&] { p.create_mailbox(test_account(), "Bad\nName", std::nullopt); }, &message),
              Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP CREATE failed");
    EXPECT_EQ(error_kind_of([&] { p.rename_mailbox(box("INBOX.Missing"), "X"); }, &message), Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP RENAME failed");
    EXPECT_EQ(error_kind_of([&] { p.rename_mailbox(box("INBOX.Done"), "a\r\nb"); }, &message), Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP RENAME failed");

    append_many(peer, "INBOX.Done", 2);
    p.delete_mailbox(box("INBOX.Done"));
    EXPECT_EQ(find_box(p.list_mailboxes(test_account()), "INBOX.Done"), nullptr);
    EXPECT_EQ(error_kind_of([&] { p.delete_mailbox(box("INBOX.Done")); }, &message), Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP SELECT failed");
}

TEST(ImapLive, FoldersOnSlashHierarchy) {
    auto& peer = slash_peer();
    auto p = provider_for(peer);
    p.create_mailbox(test_account(), "Projects", std::nullopt);
    auto y = p.create_mailbox(test_account(), "2024", box("Projects"));
    EXPECT_EQ(y.provider_mailbox_id, "Projects/2024");
    create_folder(peer, "Archive");
    create_folder(peer, "Archive/Junk");
    auto list = p.list_mailboxes(test_account());
    const auto* f = find_box(list, "Projects/2024");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "2024");
    EXPECT_EQ(f->parent_provider_mailbox_id, "Projects");
    EXPECT_EQ(f->id, MailboxId::create(test_account(), "Projects/2024"));
    const auto* junk = find_box(list, "Archive/Junk");
    ASSERT_NE(junk, nullptr);
    EXPECT_EQ(junk->role, MailboxRole::spam);
    EXPECT_EQ(find_box(list, "Archive")->role, MailboxRole::archive);
    p.rename_mailbox(box("Projects/2024"), "2025");
    ASSERT_NE(find_box(p.list_mailboxes(test_account()), "Projects/2025"), nullptr);
}

TEST(ImapLive, EmptyAndMarkAllRead) {
    auto& peer = dot_peer();
    create_folder(peer, "Pile");
    append_many(peer, "Pile", 3);
    auto p = provider_for(peer);
    p.mark_all_as_read(box("Pile"));
    auto l = list_uids(peer, "Pile");
    ASSERT_EQ(l.size(), 3u);
    for (const auto& m : l) EXPECT_TRUE(has_flag(m, "\\Seen"));
    p.empty_mailbox(box("Pile"));
    EXPECT_TRUE(list_uids(peer, "Pile").empty());
    EXPECT_NO_THROW(p.empty_mailbox(box("Pile")));
    EXPECT_NO_THROW(p.mark_all_as_read(box("Pile")));
    std::string message;
    EXPECT_EQ(error_kind_of([&] { p.mark_all_as_read(box("Nope")); }, &message), Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP SELECT failed");
}

TEST(ImapLive, FlagsMoveAndDeleteTouchOnlyTheirMessage) {
    auto& peer = dot_peer();
    create_folder(peer, "Ops");
    create_folder(peer, "Ops2");
    append_many(peer, "Ops", 3);
    auto p = provider_for(peer);

    p.update_flags(msg("Ops:1"), {MessageFlag::read, MessageFlag::starred});
    EXPECT_TRUE(has_flag(list_uids(peer, "Ops")[0], "\\Seen"));
    p.update_flags(msg("Ops:1"), {MessageFlag::starred});
    EXPECT_FALSE(has_flag(list_uids(peer, "Ops")[0], "\\Seen"));

    {  // another client marks message 3 for deletion but does not expunge
        auto s = raw_session(peer);
        must(*s, wire::Command("SELECT").mailbox("Ops"));
        must(*s, wire::Command("UID STORE").atom("3").raw("+FLAGS (\\Deleted)"));
        s->logout();
    }
    p.delete_message(msg("Ops:2"));
    auto l = list_uids(peer, "Ops");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].uid, 1u);
    EXPECT_EQ(l[1].uid, 3u);  // still there: only our message was expunged

    p.move_message(msg("Ops:1"), box("Ops2"));
    l = list_uids(peer, "Ops");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].uid, 3u);
    EXPECT_EQ(list_uids(peer, "Ops2").size(), 1u);

    // Refusals are failures, so a queued change is never dropped as done.
    std::string message;
    EXPECT_EQ(error_kind_of([&] { p.update_flags(msg("Ops:0"), {MessageFlag::read}); }, &message),
              Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP STORE flags failed");
    EXPECT_EQ(error_kind_of([&] { p.delete_message(msg("Ops:0")); }, &message), Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP STORE delete failed");
    EXPECT_EQ(error_kind_of([&] { p.move_message(msg("Ops:3"), box("NoSuchTarget")); }, &message),
              Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP MOVE failed");
    EXPECT_EQ(list_uids(peer, "Ops").size(), 1u);
    EXPECT_EQ(error_kind_of([&] { p.move_message(msg("Gone:1"), box("Ops2")); }, &message), Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP SELECT source failed");
    EXPECT_EQ(error_kind_of([&] { p.delete_message(msg("Gone:1")); }, &message), Kind::ServerRejected);
    EXPECT_EQ(message, "IMAP SELECT failed");
    EXPECT_EQ(error_kind_of([&] { p.update_flags(msg("Work:x"), {}); }, &message), Kind::ParseFailed);
    EXPECT_EQ(message, "invalid IMAP UID");
}

// Deleting for good a message the store places in another folder than its id names: after the
// server moved it there under a new UID it is found by Message-ID and the newest copy goes (an
// older copy stays); not moved yet, it goes from the folder its id names.
TEST(ImapLive, DeleteForGoodFindsAMovedMessageByItsMessageId) {
    auto& peer = dot_peer();
    create_folder(peer, "Moved");
    create_folder(peer, "Bin");
    append_many(peer, "Moved", 3);
    append_many(peer, "Bin", 1);  // an older copy of message 1
    auto p = provider_for(peer);

    p.move_message(msg("Moved:1"), box("Bin"));
    ASSERT_EQ(list_uids(peer, "Bin").size(), 2u);
    p.delete_message_in(msg("Moved:1"), box("Bin"), "<m1@example.org>");
    auto bin = list_uids(peer, "Bin");
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_EQ(bin[0].uid, 1u);

    p.delete_message_in(msg("Moved:2"), box("Bin"), "<m2@example.org>");
    p.delete_message_in(msg("Moved:3"), box("Bin"), std::nullopt);
    EXPECT_TRUE(list_uids(peer, "Moved").empty());
    EXPECT_EQ(list_uids(peer, "Bin").size(), 1u);
}

// A flag change or a move of a message the store places in another folder than its id names:
// after the server moved it there under a new UID it is found by Message-ID; not moved yet, the
// folder and UID of its id serve.
TEST(ImapLive, FlagsAndMovesFindAMovedMessageByItsMessageId) {
    auto& peer = dot_peer();
    create_folder(peer, "Went");
    create_folder(peer, "Came");
    create_folder(peer, "Further");
    append_many(peer, "Went", 3);
    append_many(peer, "Came", 1, 7);  // another message, UID 1 there
    auto p = provider_for(peer);
    const auto seen = [](const Listed& l) {
        return std::find(l.flags.begin(), l.flags.end(), "\\Seen") != l.flags.end();
    };

    p.move_message(msg("Went:1"), box("Came"));  // UID 2 in Came
    p.update_flags_in(msg("Went:1"), box("Came"), "<m1@example.org>", {MessageFlag::read});
    auto came = list_uids(peer, "Came");
    ASSERT_EQ(came.size(), 2u);
    EXPECT_FALSE(seen(came[0]));
    EXPECT_TRUE(seen(came[1]));
    p.move_message_in(msg("Went:1"), box("Came"), "<m1@example.org>", box("Further"));
    came = list_uids(peer, "Came");
    ASSERT_EQ(came.size(), 1u);
    EXPECT_EQ(came[0].uid, 1u);  // the other message stays
    EXPECT_EQ(list_uids(peer, "Further").size(), 1u);

    // Not moved yet: the id's own folder and UID.
    p.update_flags_in(msg("Went:2"), box("Came"), "<m2@example.org>", {MessageFlag::read});
    p.move_message_in(msg("Went:3"), box("Came"), "<m3@example.org>", box("Further"));
    const auto went = list_uids(peer, "Went");
    ASSERT_EQ(went.size(), 1u);
    EXPECT_EQ(went[0].uid, 2u);
    EXPECT_TRUE(seen(went[0]));
    EXPECT_EQ(list_uids(peer, "Further").size(), 2u);
}

// A server without UIDPLUS (and MOVE): a delete or move never expunges what another client
// marked \Deleted; ours is expunged only when no other mark is there, else it stays marked and
// the change is not done yet.
TEST(ImapLive, WithoutUidplusOtherClientsDeletionMarksAreNotExpunged) {
    tovrin_test::DovecotPeer::Options o;
    o.capability = "IMAP4rev1 LITERAL+ SASL-IR LOGIN-REFERRALS ID ENABLE IDLE";
    tovrin_test::DovecotPeer peer(o);
    create_folder(peer, "Old");
    create_folder(peer, "Old2");
    append_many(peer, "Old", 4);
    auto p = provider_for(peer);

    p.delete_message(msg("Old:1"));  // no other mark: expunged at once
    auto l = list_uids(peer, "Old");
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].uid, 2u);

    {  // another client marks message 3 for deletion but does not expunge
        auto s = raw_session(peer);
        must(*s, wire::Command("SELECT").mailbox("Old"));
        must(*s, wire::Command("UID STORE").atom("3").raw("+FLAGS (\\Deleted)"));
        s->logout();
    }
    // Not done while the other mark waits: ours stay marked, and the change is tried again later.
    EXPECT_EQ(error_kind_of([&] { p.delete_message(msg("Old:2")); }), Kind::ServerRejected);
    EXPECT_EQ(error_kind_of([&] { p.move_message(msg("Old:4"), box("Old2")); }), Kind::ServerRejected);
    l = list_uids(peer, "Old");
    ASSERT_EQ(l.size(), 3u);  // nothing expunged: 3 is the other client's to expunge
    EXPECT_TRUE(has_flag(l[0], "\\Deleted"));
    EXPECT_EQ(l[1].uid, 3u);
    EXPECT_TRUE(has_flag(l[1], "\\Deleted"));
    EXPECT_TRUE(has_flag(l[2], "\\Deleted"));
    EXPECT_EQ(list_uids(peer, "Old2").size(), 1u);
}

// A folder whose listed mail matched the store reads as unchanged while the server's STATUS is
// as it was; a flag changed elsewhere ends that. A server without CONDSTORE cannot tell: its
// folder always gets the full look.
TEST(ImapLive, ListedMailReadsUnchangedOnlyWhileTheServerSaysSo) {
    for (const bool condstore : {true, false}) {
        SCOPED_TRACE(condstore ? "CONDSTORE" : "without CONDSTORE");
        tovrin_test::DovecotPeer::Options o;
        if (!condstore) o.capability = "IMAP4rev1 LITERAL+ SASL-IR LOGIN-REFERRALS ID ENABLE IDLE UIDPLUS MOVE";
        tovrin_test::DovecotPeer peer(o);
        create_folder(peer, "Quiet");
        append_many(peer, "Quiet", 3);
        auto p = provider_for(peer);
        const auto token = *p.sync_mailbox(box("Quiet"), std::nullopt).next_sync_token;
        const std::vector<std::string> ids{"Quiet:1", "Quiet:2", "Quiet:3"};
        EXPECT_FALSE(p.listed_mail_unchanged(box("Quiet"), token, {}));  // never compared yet
        const auto changes = p.listed_changes(box("Quiet"), token, ids, ids, {}, {});
        EXPECT_TRUE(changes.gone.empty() && changes.now_read.empty() && changes.now_unread.empty());
        EXPECT_EQ(p.listed_mail_unchanged(box("Quiet"), token, {}), condstore);
        EXPECT_EQ(p.listed_mail_unchanged(box("Quiet"), token, {}), condstore);
        {
            auto s = raw_session(peer);
            must(*s, wire::Command("SELECT").mailbox("Quiet"));
            must(*s, wire::Command("UID STORE").atom("1").raw("+FLAGS.SILENT (\\Seen)"));
            s->logout();
        }
        EXPECT_FALSE(p.listed_mail_unchanged(box("Quiet"), token, {}));
        // The difference is told, and the folder is not taken as matching until it does.
        EXPECT_EQ(p.listed_changes(box("Quiet"), token, ids, ids, {}, {}).now_read, std::vector<std::string>{"Quiet:1"});
        EXPECT_FALSE(p.listed_mail_unchanged(box("Quiet"), token, {}));
        (void)p.listed_changes(box("Quiet"), token, ids, {"Quiet:2", "Quiet:3"}, {}, {});
        EXPECT_EQ(p.listed_mail_unchanged(box("Quiet"), token, {}), condstore);
        // Another position (newer mail listed since) is another question.
        EXPECT_FALSE(p.listed_mail_unchanged(box("Quiet"), tovrin_domain::SyncToken{token.value + "0"}, {}));
    }
}

namespace {

// A folder of three unread messages, listed once.
class QuietFolder : public ::testing::Test {
protected:
    // Another client's flag change.
    void others_store(const std::string& uid, const std::string& change) {
        auto s = raw_session(peer);
        must(*s, wire::Command("SELECT").mailbox("Quiet"));
        must(*s, wire::Command("UID STORE").atom(uid).raw(change));
        s->logout();
    }

    tovrin_test::DovecotPeer peer;
    tovrin_providers_imap::ImapMailProvider p = provider_of_filled_folder();
    const tovrin_domain::SyncToken token = *p.sync_mailbox(box("Quiet"), std::nullopt).next_sync_token;
    const std::vector<std::string> ids{"Quiet:1", "Quiet:2", "Quiet:3"};

private:
    tovrin_providers_imap::ImapMailProvider provider_of_filled_folder() {
        create_folder(peer, "Quiet");
        append_many(peer, "Quiet", 3);
        return provider_for(peer);
    }
};

}  // namespace

// This program's own flag changes move the server's mark, but the store holds them already: the
// folder still reads as unchanged. Another client's change, on another message or on the same one
// (before ours or after it), still ends that.
TEST_F(QuietFolder, ReadsUnchangedPastOwnFlagChangesOnly) {
    // The store's states, kept as the changes below leave them.
    std::vector<std::string> unread = ids, starred;
    // Another client's change: the folder no longer reads as unchanged, and the full look tells it.
    const auto others_change_told = [&](const std::string& uid, const std::string& change) {
        others_store(uid, change);
        EXPECT_FALSE(p.listed_mail_unchanged(box("Quiet"), token, {}));
        return p.listed_changes(box("Quiet"), token, ids, unread, starred, {});
    };
    const auto matched_again = [&] {
        EXPECT_FALSE(p.listed_mail_unchanged(box("Quiet"), token, {}));
        const auto c = p.listed_changes(box("Quiet"), token, ids, unread, starred, {});
        ASSERT_TRUE(c.empty());
        ASSERT_TRUE(p.listed_mail_unchanged(box("Quiet"), token, {}));
    };
    (void)p.listed_changes(box("Quiet"), token, ids, unread, starred, {});
    ASSERT_TRUE(p.listed_mail_unchanged(box("Quiet"), token, {}));

    // Ours alone, one after another: no full look.
    p.update_flags(msg("Quiet:1"), {MessageFlag::read});
    unread = {"Quiet:2", "Quiet:3"};
    EXPECT_TRUE(p.listed_mail_unchanged(box("Quiet"), token, {}));
    p.update_flags(msg("Quiet:2"), {MessageFlag::read, MessageFlag::starred});
    unread = {"Quiet:3"};
    starred = {"Quiet:2"};
    EXPECT_TRUE(p.listed_mail_unchanged(box("Quiet"), token, {}));
    EXPECT_TRUE(p.listed_mail_unchanged(box("Quiet"), token, {}));

    // Ours, then another client's on another message.
    p.update_flags(msg("Quiet:1"), {});
    unread = {"Quiet:1", "Quiet:3"};
    EXPECT_EQ(others_change_told("3", "+FLAGS.SILENT (\\Flagged)").now_starred, std::vector<std::string>{"Quiet:3"});
    starred = {"Quiet:2", "Quiet:3"};
    matched_again();

    // Another client's change on the message before ours, which leaves that flag alone: the
    // store never had it.
    others_store("1", "+FLAGS.SILENT (\\Flagged)");
    p.change_flags(msg("Quiet:1"), std::nullopt, std::nullopt, {MessageFlag::read}, {MessageFlag::read});
    unread = {"Quiet:3"};
    EXPECT_FALSE(p.listed_mail_unchanged(box("Quiet"), token, {}));
    EXPECT_EQ(p.listed_changes(box("Quiet"), token, ids, unread, starred, {}).now_starred,
              std::vector<std::string>{"Quiet:1"});
    starred = ids;
    matched_again();

    // Ours, then undone by another client.
    p.update_flags(msg("Quiet:3"), {MessageFlag::read, MessageFlag::starred});
    unread = {};
    EXPECT_EQ(others_change_told("3", "-FLAGS.SILENT (\\Seen)").now_unread, std::vector<std::string>{"Quiet:3"});
    unread = {"Quiet:3"};
    matched_again();

    // An own change noted before a full look is not taken after it: the look may have brought
    // the store another client's change, and a later change back is that client's too.
    p.update_flags(msg("Quiet:2"), {MessageFlag::starred});
    unread = {"Quiet:2", "Quiet:3"};
    EXPECT_TRUE(p.listed_mail_unchanged(box("Quiet"), token, {}));
    EXPECT_EQ(others_change_told("2", "+FLAGS.SILENT (\\Seen)").now_read, std::vector<std::string>{"Quiet:2"});
    unread = {"Quiet:3"};
    matched_again();
    // As our change had left it.
    EXPECT_EQ(others_change_told("2", "-FLAGS.SILENT (\\Seen)").now_unread, std::vector<std::string>{"Quiet:2"});

    // Nor past a renumbering: UID 1 names another message, which the store has unread.
    p.update_flags(msg("Quiet:1"), {MessageFlag::read});
    {
        auto s = raw_session(peer);
        must(*s, wire::Command("DELETE").mailbox("Quiet"));
        must(*s, wire::Command("CREATE").mailbox("Quiet"));
        s->logout();
    }
    append_many(peer, "Quiet", 3);
    const auto renumbered = *p.sync_mailbox(box("Quiet"), std::nullopt).next_sync_token;
    ASSERT_TRUE(p.listed_changes(box("Quiet"), renumbered, ids, ids, {}, {}).empty());
    ASSERT_TRUE(p.listed_mail_unchanged(box("Quiet"), renumbered, {}));
    others_store("1", "+FLAGS.SILENT (\\Seen)");
    EXPECT_FALSE(p.listed_mail_unchanged(box("Quiet"), renumbered, {}));
}

// A look that finds messages differing only by this program's flag changes on their way takes the
// folder as matching once the server has every one of them; not before, nor with another client's
// change among them, nor with another message differing too.
TEST_F(QuietFolder, ReadsUnchangedOnceOwnChangesOnTheirWayArrive) {
    // `changing`: the changes on their way as the poll asks.
    const auto unchanged = [&](const std::vector<std::string>& changing = {}) {
        return p.listed_mail_unchanged(box("Quiet"), token, changing);
    };

    // Read here, its change on its way: told all the same; unchanged while it stays on its way and
    // nothing moved there (refused for good, it is no longer on its way: the look is asked), and
    // matching once it arrived.
    EXPECT_EQ(p.listed_changes(box("Quiet"), token, ids, {"Quiet:2", "Quiet:3"}, {}, {"Quiet:1"}).now_unread,
              std::vector<std::string>{"Quiet:1"});
    EXPECT_TRUE(unchanged({"Quiet:1"}));
    EXPECT_TRUE(unchanged({"Quiet:1", "Quiet:3"}));
    EXPECT_FALSE(unchanged());
    EXPECT_FALSE(unchanged({"Quiet:3"}));
    p.update_flags(msg("Quiet:1"), {MessageFlag::read});
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(unchanged());

    // Two on their way: one arrived is not enough.
    (void)p.listed_changes(box("Quiet"), token, ids, {"Quiet:3"}, {"Quiet:3"}, {"Quiet:2", "Quiet:3"});
    p.update_flags(msg("Quiet:2"), {MessageFlag::read});
    EXPECT_FALSE(unchanged());
    (void)p.listed_changes(box("Quiet"), token, ids, {"Quiet:3"}, {"Quiet:3"}, {"Quiet:3"});
    p.update_flags(msg("Quiet:3"), {MessageFlag::starred});
    EXPECT_TRUE(unchanged());

    // Arrived beside another client's change.
    (void)p.listed_changes(box("Quiet"), token, ids, {"Quiet:1", "Quiet:3"}, {"Quiet:3"}, {"Quiet:1"});
    p.update_flags(msg("Quiet:1"), {});
    others_store("2", "+FLAGS.SILENT (\\Flagged)");
    EXPECT_FALSE(unchanged());

    // Arrived, then undone by another client.
    (void)p.listed_changes(box("Quiet"), token, ids, {"Quiet:1"}, {"Quiet:2", "Quiet:3"}, {"Quiet:3"});
    p.update_flags(msg("Quiet:3"), {MessageFlag::read, MessageFlag::starred});
    others_store("3", "-FLAGS.SILENT (\\Seen)");
    EXPECT_FALSE(unchanged());

    // Another message differs as well (3, read here with no change on its way).
    (void)p.listed_changes(box("Quiet"), token, ids, {}, {"Quiet:2", "Quiet:3"}, {"Quiet:1"});
    p.update_flags(msg("Quiet:1"), {MessageFlag::read});
    EXPECT_FALSE(unchanged());
}

// Folder names may hold colons; the id is split at its last one.
TEST(ImapLive, FolderWithColonsInItsName) {
    auto& peer = slash_peer();
    create_folder(peer, "Lists: 2024");
    append_many(peer, "Lists: 2024", 2);
    auto p = provider_for(peer);
    auto synced = p.sync_mailbox(box("Lists: 2024"), std::nullopt);
    ASSERT_EQ(synced.messages.size(), 2u);
    EXPECT_EQ(synced.messages[0].provider_message_id, "Lists: 2024:1");
    p.update_flags(synced.messages[0].id, {MessageFlag::read});
    p.delete_message(synced.messages[1].id);
    auto l = list_uids(peer, "Lists: 2024");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(has_flag(l[0], "\\Seen"));
    EXPECT_EQ(p.fetch_message(synced.messages[0].id).subject, "Message 1");
}

TEST(ImapLive, SaveDraftAppendsEveryCall) {
    auto& peer = dot_peer();
    create_folder(peer, "Drafts");
    auto p = provider_for(peer);
    tovrin_domain::MessageDraft d;
    d.account_id = test_account();
    d.from_email = "tester@example.org";
    d.from_display_name = "Tester";
    d.to = {{std::string("Ann"), "ann@example.org"}};
    d.subject = "Plan für morgen";
    d.body_plain = "Draft body";
    d.attachments = {{"notes.txt", "text/plain", 5, std::nullopt, std::string("aGVsbG8=")}};
    auto a = p.save_draft(d);
    auto b = p.save_draft(d);
    EXPECT_NE(a.provider_message_id, b.provider_message_id);  // unique within one second
    EXPECT_EQ(a.mailbox_ids, std::vector<MailboxId>{box("Drafts")});
    EXPECT_EQ(a.flags, std::vector<MessageFlag>{MessageFlag::draft});
    EXPECT_EQ(a.id, MessageId::create(test_account(), a.provider_message_id));
    EXPECT_EQ(a.attachments.size(), 1u);
    ASSERT_TRUE(a.raw_rfc822);
    std::string raw(a.raw_rfc822->begin(), a.raw_rfc822->end());
    EXPECT_NE(raw.find("notes.txt"), std::string::npos);
    EXPECT_NE(raw.find(a.provider_message_id), std::string::npos);
    auto stored = list_uids(peer, "Drafts");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(has_flag(stored[0], "\\Draft"));
    EXPECT_TRUE(has_flag(stored[0], "\\Seen"));
    auto fetched = p.fetch_message(msg("Drafts:1"));
    EXPECT_EQ(fetched.subject, "Plan für morgen");
    ASSERT_EQ(fetched.attachments.size(), 1u);
    EXPECT_EQ(fetched.attachments[0].filename, "notes.txt");

    // Continuing a draft replaces its copy, so autosave leaves one; deleting it removes it.
    d.server_draft_message_id = b.id;
    auto c = p.save_draft(d);
    EXPECT_EQ(list_uids(peer, "Drafts").size(), 2u);
    p.delete_draft(c.id);
    EXPECT_EQ(list_uids(peer, "Drafts").size(), 1u);
    p.delete_draft(a.id);
    EXPECT_TRUE(list_uids(peer, "Drafts").empty());

    std::string message;
    EXPECT_EQ(error_kind_of([&] { p.update_flags(a.id, {}); }, &message), Kind::ParseFailed);
    EXPECT_EQ(message, "IMAP op requires UID provider id");
}

// Drafts go to the folder that holds them by role, on every server layout: the one flagged
// \Drafts whatever its name, else the one named so, else one made under the personal namespace
// with the server's delimiter. The fixed name "Drafts" failed on every server that keeps its
// folders under "INBOX.".
TEST(ImapLive, DraftsGoToTheAccountsDraftsFolderOnEveryLayout) {
    using Layout = tovrin_test::DovecotPeer::Layout;
    struct Case {
        const char* what;
        Layout layout;
        std::map<std::string, std::string> special_names;
        const char* other_client_makes;  // a folder named like drafts but not flagged
        const char* drafts;               // where they go
        bool listed_before;
    };
    const Case cases[] = {
        {"under INBOX., flagged", Layout::inbox, {}, nullptr, "INBOX.Drafts", true},
        {"under INBOX., flagged under another name", Layout::inbox, {{"Drafts", "Brouillons"}}, "INBOX.Drafts",
         "INBOX.Brouillons", true},
        {"under INBOX., none yet", Layout::inbox, {{"Drafts", ""}}, nullptr, "INBOX.Drafts", false},
        {"at the top, named only", Layout::plain, {{"Drafts", ""}}, "Drafts", "Drafts", true},
        {"at the top, none yet", Layout::plain, {}, nullptr, "Drafts", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tovrin_test::DovecotPeer::Options options;
        options.layout = c.layout;
        options.special_use_names = c.special_names;
        tovrin_test::DovecotPeer peer(options);
        if (c.other_client_makes) create_folder(peer, c.other_client_makes);
        auto p = provider_for(peer);
        const auto before = p.list_mailboxes(test_account());
        std::vector<std::string> drafts_before;
        for (const auto& m : before)
            if (m.role == MailboxRole::drafts) drafts_before.push_back(m.provider_mailbox_id);
        EXPECT_EQ(drafts_before, c.listed_before ? std::vector<std::string>{c.drafts} : std::vector<std::string>{});

        tovrin_domain::MessageDraft d;
        d.account_id = test_account();
        d.from_email = "tester@example.org";
        d.to = {{std::nullopt, "ann@example.org"}};
        d.subject = "Half written";
        d.body_plain = "More tomorrow.";
        const auto saved = p.save_draft(d);
        EXPECT_EQ(saved.mailbox_ids, std::vector<MailboxId>{box(c.drafts)});
        const auto stored = list_uids(peer, c.drafts);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_TRUE(has_flag(stored[0], "\\Draft"));
        const auto list = p.list_mailboxes(test_account());
        const auto listed = find_box(list, c.drafts);
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(listed->role, MailboxRole::drafts);
        if (c.other_client_makes && std::string(c.other_client_makes) != c.drafts) {
            EXPECT_TRUE(list_uids(peer, c.other_client_makes).empty());
        }

        p.delete_draft(saved.id);
        EXPECT_TRUE(list_uids(peer, c.drafts).empty());
    }
}

// A folder made at the top of a server that keeps the account's folders under "INBOX." goes
// there, under Inbox as the server's listing shows it; the queue makes Sent the same way.
TEST(ImapLive, AFolderMadeAtTheTopGoesUnderThePersonalNamespace) {
    tovrin_test::DovecotPeer::Options options;
    options.layout = tovrin_test::DovecotPeer::Layout::inbox;
    tovrin_test::DovecotPeer peer(options);
    auto p = provider_for(peer);
    const auto made = p.create_mailbox(test_account(), "Projects", std::nullopt);
    EXPECT_EQ(made.provider_mailbox_id, "INBOX.Projects");
    EXPECT_EQ(made.parent_provider_mailbox_id, "INBOX");
    const auto list = p.list_mailboxes(test_account());
    const auto listed = find_box(list, "INBOX.Projects");
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->parent_provider_mailbox_id, made.parent_provider_mailbox_id);
    EXPECT_EQ(listed->name, "Projects");
}

}  // namespace

// Syncs and fetches of one provider share a connection: new mail is still seen, and a
// connection the server dropped is replaced instead of failing the next read.
TEST(ImapLive, ReadsShareAConnectionThatSurvivesAServerRestart) {
    tovrin_test::DovecotPeer peer;
    auto p = provider_for(peer);
    append_many(peer, "INBOX", 2);
    auto first = p.sync_mailbox(box("INBOX"), std::nullopt);
    ASSERT_EQ(first.messages.size(), 2u);
    EXPECT_EQ(version_uid(p.fetch_message(msg("INBOX:1")).sync_version), "1");

    append_many(peer, "INBOX", 1, 3);
    auto next = p.sync_mailbox(box("INBOX"), first.next_sync_token);
    ASSERT_EQ(next.messages.size(), 1u);
    EXPECT_EQ(next.messages[0].provider_message_id, "INBOX:3");
    EXPECT_EQ(version_uid(p.fetch_message(msg("INBOX:3")).sync_version), "3");

    // A sync on the pooled connection, which still has the folder selected, after the server
    // went away under it: answered on a new connection.
    peer.restart();
    EXPECT_EQ(uids_of(p.sync_mailbox(box("INBOX"), std::nullopt)), range(1, 3));
    peer.restart();
    EXPECT_EQ(version_uid(p.fetch_message(msg("INBOX:2")).sync_version), "2");
    peer.stop();
    EXPECT_EQ(error_kind_of([&] { p.fetch_message(msg("INBOX:2")); }), Kind::NetworkTimeout);
    peer.start();
    EXPECT_EQ(version_uid(p.fetch_message(msg("INBOX:2")).sync_version), "2");
}
