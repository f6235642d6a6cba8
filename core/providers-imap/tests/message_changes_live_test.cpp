// Changes to single messages against real Dovecot servers: flags both ways, moves and deletes on
// a server without UIDPLUS, and a port that expects STARTTLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "live_support.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_imap/session_pool.hpp"

// Named, not anonymous: the test sources are built as one unit.
namespace imap_message_changes {

using namespace imap_live;
using tovrin_domain::MailboxId;
using tovrin_domain::MessageFlag;
using tovrin_domain::MessageId;
using Kind = tovrin_domain::ProviderError::Kind;
namespace wire = tovrin_providers_imap::wire;

MailboxId box(const std::string& name) { return MailboxId{test_account(), name}; }
MessageId msg(const std::string& id) { return MessageId{test_account(), id}; }

// What another client does to one message.
void other_client_stores(const tovrin_test::DovecotPeer& peer, const std::string& folder, const std::string& uid,
                         const std::string& change) {
    auto s = raw_session(peer);
    must(*s, wire::Command("SELECT").mailbox(folder));
    must(*s, wire::Command("UID STORE").atom(uid).raw(change));
    s->logout();
}

const Listed* find_uid(const std::vector<Listed>& listed, std::uint32_t uid) {
    for (const auto& l : listed)
        if (l.uid == uid) return &l;
    return nullptr;
}

// A server of IMAP4rev1 alone: no UIDPLUS, MOVE, SPECIAL-USE or CONDSTORE; "/" between levels.
tovrin_test::DovecotPeer& minimal_peer() {
    static std::unique_ptr<tovrin_test::DovecotPeer> peer = [] {
        tovrin_test::DovecotPeer::Options o;
        o.layout = tovrin_test::DovecotPeer::Layout::minimal;
        return std::make_unique<tovrin_test::DovecotPeer>(o);
    }();
    return *peer;
}

// Starred is \Flagged on the server, read and written; a change of one flag leaves the other as
// the server has it, also when the message's whole set as known here is out of date.
TEST(ImapMessageChanges, StarredIsFlaggedBothWaysAndEachFlagChangesAlone) {
    auto& peer = dot_peer();
    create_folder(peer, "Stars");
    append_many(peer, "Stars", 4);
    other_client_stores(peer, "Stars", "2", "+FLAGS (\\Flagged)");
    auto p = provider_for(peer);

    const auto listed = p.sync_mailbox(box("Stars"), std::nullopt).messages;
    ASSERT_EQ(listed.size(), 4u);
    const auto starred = [](const tovrin_domain::Message& m) {
        return std::find(m.flags.begin(), m.flags.end(), MessageFlag::starred) != m.flags.end();
    };
    EXPECT_FALSE(starred(listed[0]));
    EXPECT_EQ(listed[0].sync_starred_state, std::optional<bool>(false));
    EXPECT_TRUE(starred(listed[1]));
    EXPECT_EQ(listed[1].sync_starred_state, std::optional<bool>(true));
    const auto flags_2 = p.fetch_flags(msg("Stars:2"));
    EXPECT_TRUE(starred(flags_2));
    EXPECT_EQ(flags_2.sync_starred_state, std::optional<bool>(true));

    // Opened (read) here: \Flagged stays.
    p.change_flags(msg("Stars:2"), std::nullopt, std::nullopt, {MessageFlag::read, MessageFlag::starred},
                   {MessageFlag::read});
    // Read elsewhere meanwhile, starred here from a set without read: \Seen stays.
    other_client_stores(peer, "Stars", "1", "+FLAGS (\\Seen)");
    p.change_flags(msg("Stars:1"), box("Stars"), "<m1@example.org>", {MessageFlag::starred}, {MessageFlag::starred});
    // Unstarred here: \Seen stays.
    p.change_flags(msg("Stars:2"), std::nullopt, std::nullopt, {MessageFlag::read}, {MessageFlag::starred});
    // The whole set: both written.
    p.update_flags(msg("Stars:3"), {MessageFlag::starred});
    other_client_stores(peer, "Stars", "4", "+FLAGS (\\Seen \\Flagged)");
    p.update_flags(msg("Stars:4"), {});

    const auto l = list_uids(peer, "Stars");
    ASSERT_EQ(l.size(), 4u);
    EXPECT_TRUE(has_flag(l[0], "\\Seen"));
    EXPECT_TRUE(has_flag(l[0], "\\Flagged"));
    EXPECT_TRUE(has_flag(l[1], "\\Seen"));
    EXPECT_FALSE(has_flag(l[1], "\\Flagged"));
    EXPECT_FALSE(has_flag(l[2], "\\Seen"));
    EXPECT_TRUE(has_flag(l[2], "\\Flagged"));
    EXPECT_FALSE(has_flag(l[3], "\\Seen"));
    EXPECT_FALSE(has_flag(l[3], "\\Flagged"));
}

// Without UIDPLUS a delete or move is not done while another client's deletion mark waits in the
// folder (an EXPUNGE would take that message too): it fails, to be tried again, and ours stays
// marked and remembered. A try again makes no second copy. Once no other mark is left, the next
// expunge takes all of ours, and the move's next try finds its work done.
TEST(ImapMessageChanges, WithoutUidplusOwnLeftoversGoOnceNoOtherMarkWaits) {
    auto& peer = minimal_peer();
    create_folder(peer, "Box");
    create_folder(peer, "Bin");
    append_many(peer, "Box", 5);
    auto p = provider_for(peer);

    other_client_stores(peer, "Box", "3", "+FLAGS (\\Deleted)");
    std::string message;
    EXPECT_EQ(error_kind_of([&] { p.delete_message(msg("Box:1")); }, &message), Kind::ServerRejected);
    EXPECT_NE(message.find("another mail program"), std::string::npos) << message;
    EXPECT_EQ(error_kind_of([&] { p.move_message(msg("Box:2"), box("Bin")); }), Kind::ServerRejected);
    EXPECT_EQ(error_kind_of([&] { p.move_message(msg("Box:2"), box("Bin")); }), Kind::ServerRejected);
    // A try after a restart (nothing remembered: another name of the same server) finds the copy.
    auto after_restart = config_for(peer);
    after_restart.host = "localhost";
    EXPECT_EQ(error_kind_of([&] {
                  tovrin_providers_imap::ImapMailProvider(after_restart, peer.password()).move_message(msg("Box:2"), box("Bin"));
              }),
              Kind::ServerRejected);
    EXPECT_EQ(list_uids(peer, "Bin").size(), 1u);  // one copy for all tries
    auto l = list_uids(peer, "Box");
    ASSERT_EQ(l.size(), 5u);  // nothing expunged: 3 is the other client's
    for (std::uint32_t uid : {1u, 2u, 3u}) EXPECT_TRUE(has_flag(*find_uid(l, uid), "\\Deleted")) << uid;

    // The other client takes its mark back: our delete of 4 takes 1, 2 and 4 with it.
    other_client_stores(peer, "Box", "3", "-FLAGS (\\Deleted)");
    p.delete_message(msg("Box:4"));
    l = list_uids(peer, "Box");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].uid, 3u);
    EXPECT_FALSE(has_flag(l[0], "\\Deleted"));
    EXPECT_EQ(l[1].uid, 5u);
    // The queue's next tries of the delete and the move: done, nothing copied again.
    p.move_message(msg("Box:2"), box("Bin"));
    p.delete_message(msg("Box:1"));
    EXPECT_EQ(list_uids(peer, "Bin").size(), 1u);
    EXPECT_EQ(list_uids(peer, "Box").size(), 2u);

    // Another client's mark that is the only one there is still never expunged by us.
    other_client_stores(peer, "Box", "3", "+FLAGS (\\Deleted)");
    EXPECT_EQ(error_kind_of([&] { p.move_message_in(msg("Box:5"), box("Box"), "<m5@example.org>", box("Bin")); }),
              Kind::ServerRejected);
    l = list_uids(peer, "Box");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(list_uids(peer, "Bin").size(), 2u);
}

// On a server without COPYUID a move keeps where its copy went, found once in the target. A try
// after a restart whose original lost our mark meanwhile (a try that stopped before its mark leaves
// it so) finds the copy by that UID and makes no second one.
TEST(ImapMessageChanges, AMoveKeepsItsCopysUidAndATryAfterARestartFindsItByIt) {
    auto& peer = minimal_peer();
    create_folder(peer, "Keep");
    create_folder(peer, "Kept");
    append_many(peer, "Keep", 3);
    KeptCopies kept;
    const auto records = kept.records();
    auto p = provider_for(peer);
    p.with_copy_records(records);
    other_client_stores(peer, "Keep", "3", "+FLAGS (\\Deleted)");
    EXPECT_EQ(error_kind_of([&] { p.move_message(msg("Keep:1"), box("Kept")); }), Kind::ServerRejected);
    const auto copies = list_uids(peer, "Kept");
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_TRUE(kept.of("Keep:1", "Kept"));
    EXPECT_EQ(kept.of("Keep:1", "Kept")->uid, copies[0].uid);

    other_client_stores(peer, "Keep", "1", "-FLAGS (\\Deleted)");
    other_client_stores(peer, "Keep", "3", "-FLAGS (\\Deleted)");
    auto after_restart = config_for(peer);
    after_restart.host = "localhost";
    tovrin_providers_imap::ImapMailProvider restarted(after_restart, peer.password());
    restarted.with_copy_records(records);
    EXPECT_NO_THROW(restarted.move_message(msg("Keep:1"), box("Kept")));
    EXPECT_EQ(list_uids(peer, "Kept").size(), 1u);
    EXPECT_EQ(list_uids(peer, "Keep").size(), 2u);
}

// An earlier try's copy of a message with neither a Message-ID nor a subject is found by its size,
// arrival time, sender and Date: the move's next try makes no second copy, and the message beside
// it that differs only in its sender is not taken for it.
TEST(ImapMessageChanges, ARetriedMoveFindsItsCopyOfAMessageWithoutMessageIdOrSubject) {
    auto& peer = minimal_peer();
    create_folder(peer, "Bare");
    create_folder(peer, "Bared");
    const std::string body = "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nNo names here.\r\n";
    append_one(peer, "Bare", "From: Ann <ann@example.org>\r\n" + body, "()", "01-Jan-2024 10:00:00 +0000");
    append_one(peer, "Bared", "From: Bob <bob@example.org>\r\n" + body, "()", "01-Jan-2024 10:00:00 +0000");
    // The earlier try: copied, then marked.
    {
        auto s = raw_session(peer);
        must(*s, wire::Command("SELECT").mailbox("Bare"));
        must(*s, wire::Command("UID COPY").atom("1").mailbox("Bared"));
        must(*s, wire::Command("UID STORE").atom("1").raw("+FLAGS (\\Deleted)"));
        s->logout();
    }
    auto p = provider_for(peer);
    EXPECT_NO_THROW(p.move_message(msg("Bare:1"), box("Bared")));
    EXPECT_EQ(list_uids(peer, "Bared").size(), 2u);  // Bob's and the one copy of Ann's
    EXPECT_TRUE(list_uids(peer, "Bare").empty());
}

// On a server without UIDPLUS, in a folder of 2,000 messages: a move that waited on another
// client's deletion mark, tried five times meanwhile, stores its mark once; it is done once that
// mark is gone, by its own try again or by another removal of ours whose expunge took its original
// along; the try after that (after a restart, the copy kept with the change) stores nothing on the
// gone UID and copies nothing again, and no message is left marked \Deleted in the folder.
TEST(ImapMessageChanges, AMoveThatWaitedIsDoneOnceTheOtherMarkGoesAndLeavesNoMark) {
    auto& peer = minimal_peer();
    for (const bool by_other_removal : {false, true}) {
        const std::string from = by_other_removal ? "ManyB" : "ManyA";
        const std::string to = from + "Moved";
        create_folder(peer, from);
        create_folder(peer, to);
        append_many(peer, from, 2000);
        KeptCopies kept;
        auto config = config_for(peer);
        std::mutex mutex;
        std::vector<std::string> sent;
        config.connection_log = [&](std::string_view, std::string_view line) {
            const std::lock_guard hold(mutex);
            if (line.rfind("C: ", 0) == 0) sent.emplace_back(line);
        };
        tovrin_providers_imap::ImapMailProvider p(config, peer.password());
        p.with_copy_records(kept.records());
        const auto source = msg(from + ":1963");
        other_client_stores(peer, from, "7", "+FLAGS (\\Deleted)");
        for (int attempt = 0; attempt < 5; ++attempt) {
            bool waits = false;
            try {
                (void)p.move_message_in(source, box(from), "<m1963@example.org>", box(to));
            } catch (const tovrin_domain::ProviderError& e) {
                waits = tovrin_providers_common::waits_on_other_clients(e);
            }
            EXPECT_TRUE(waits) << from << " " << attempt;
        }
        {
            const std::lock_guard hold(mutex);
            EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                    [](const std::string& line) { return line.find("UID STORE 1963 +FLAGS") != std::string::npos; }),
                      1)
                << from;
        }
        other_client_stores(peer, from, "7", "-FLAGS (\\Deleted)");
        if (by_other_removal) p.delete_message(msg(from + ":5"));

        auto after_restart = config;
        after_restart.host = "localhost";
        tovrin_providers_imap::ImapMailProvider restarted(after_restart, peer.password());
        restarted.with_copy_records(kept.records());
        {
            const std::lock_guard hold(mutex);
            sent.clear();
        }
        std::optional<MessageId> moved;
        EXPECT_NO_THROW(moved = restarted.move_message_in(source, box(from), "<m1963@example.org>", box(to))) << from;
        const auto copies = list_uids(peer, to);
        ASSERT_EQ(copies.size(), 1u) << from;
        EXPECT_EQ(moved, msg(to + ":" + std::to_string(copies[0].uid))) << from;
        {
            const std::lock_guard hold(mutex);
            for (const auto& line : sent) {
                EXPECT_EQ(line.find("COPY"), std::string::npos) << line;
                if (by_other_removal) {
                    EXPECT_EQ(line.find("STORE 1963"), std::string::npos) << line;
                }
            }
        }
        const auto left = list_uids(peer, from);
        EXPECT_EQ(left.size(), by_other_removal ? 1998u : 1999u) << from;
        EXPECT_EQ(find_uid(left, 1963), nullptr) << from;
        for (const auto& l : left) EXPECT_FALSE(has_flag(l, "\\Deleted")) << from << " " << l.uid;
    }
}

// A draft's old copy that cannot go yet (another client's deletion mark waits, no UIDPLUS) is left
// unmarked: nothing tries its removal again, and a mark of ours left behind would hold up every
// later removal there once this process, which knows the mark as its own, has ended.
TEST(ImapMessageChanges, ADraftCopyThatCannotGoYetIsLeftUnmarked) {
    auto& peer = minimal_peer();
    create_folder(peer, "Scratch");
    append_many(peer, "Scratch", 2);
    auto p = provider_for(peer);
    other_client_stores(peer, "Scratch", "1", "+FLAGS (\\Deleted)");
    EXPECT_EQ(error_kind_of([&] { p.delete_draft(msg("Scratch:2")); }), Kind::ServerRejected);
    auto l = list_uids(peer, "Scratch");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(has_flag(l[0], "\\Deleted"));
    EXPECT_FALSE(has_flag(l[1], "\\Deleted"));

    other_client_stores(peer, "Scratch", "1", "-FLAGS (\\Deleted)");
    p.delete_draft(msg("Scratch:2"));
    l = list_uids(peer, "Scratch");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].uid, 1u);
}

// A port that expects STARTTLS (Dovecot's plain one): the connection is upgraded before the login,
// with the certificate checked; nothing of the login goes out in plain text.
TEST(ImapMessageChanges, APortThatExpectsStarttlsIsUpgradedBeforeTheLogin) {
    auto& peer = dot_peer();
    auto config = config_for(peer);
    config.port = static_cast<std::uint16_t>(peer.plain_port());
    std::mutex mutex;
    std::vector<std::string> lines;
    config.connection_log = [&](std::string_view, std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    };
    tovrin_providers_imap::ImapMailProvider p(config, peer.password());
    const auto folders = p.list_mailboxes(test_account());
    EXPECT_TRUE(std::any_of(folders.begin(), folders.end(),
                            [](const tovrin_domain::Mailbox& m) { return m.provider_mailbox_id == "INBOX"; }));
    tovrin_providers_imap::session_pool::close_idle();
    std::lock_guard lock(mutex);
    std::size_t starttls = lines.size(), established = lines.size(), login = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool sent = lines[i].rfind("C: ", 0) == 0;
        if (starttls == lines.size() && sent && lines[i].find(" STARTTLS") != std::string::npos) starttls = i;
        if (established == lines.size() && lines[i] == "* TLS connection established") established = i;
        if (login == lines.size() && sent && lines[i].find(" LOGIN") != std::string::npos) login = i;
    }
    EXPECT_LT(starttls, established);
    EXPECT_LT(established, login);
    EXPECT_LT(login, lines.size());

    // Verification stays on: a server certificate the system does not trust fails the upgrade.
    config.transport.ca_file.reset();
    config.connection_log = {};
    tovrin_providers_imap::ImapMailProvider untrusted(config, peer.password());
    EXPECT_EQ(error_kind_of([&] { untrusted.list_mailboxes(test_account()); }), Kind::TlsFailed);
}

}  // namespace imap_message_changes
