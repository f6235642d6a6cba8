// The process's pool of logged-in connections and the batched body fetch, against real Dovecot.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "live_support.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_imap/session_pool.hpp"
#include "tovrin_test/heap_in_use.hpp"

using namespace imap_live;
using tovrin_domain::AccountId;
using tovrin_domain::MailboxId;
using tovrin_domain::Message;
using tovrin_domain::MessageId;
using Kind = tovrin_domain::ProviderError::Kind;
namespace pool = tovrin_providers_imap::session_pool;
namespace wire = tovrin_providers_imap::wire;

namespace {

std::string letter_message(const std::string& letter, int n) {
    return "From: Sender <s@example.org>\r\nTo: tester@example.org\r\nSubject: " + letter + " " + std::to_string(n) +
           "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nBody of " + letter + " " + std::to_string(n) + "\r\n";
}

std::vector<MessageId> ids_of(const tovrin_domain::MailboxSyncResult& r) {
    std::vector<MessageId> out;
    for (const auto& m : r.messages) out.push_back(m.id);
    return out;
}

// What a fetched message is, field by field.
void expect_same_message(const Message& a, const Message& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.provider_message_id, b.provider_message_id);
    EXPECT_EQ(a.mailbox_ids, b.mailbox_ids);
    EXPECT_EQ(a.from.email, b.from.email);
    EXPECT_EQ(a.subject, b.subject);
    EXPECT_EQ(a.received_at, b.received_at);
    EXPECT_EQ(a.snippet, b.snippet);
    EXPECT_EQ(a.body_plain, b.body_plain);
    EXPECT_EQ(a.body_html, b.body_html);
    EXPECT_EQ(a.raw_rfc822, b.raw_rfc822);
    EXPECT_EQ(a.attachments.size(), b.attachments.size());
    EXPECT_EQ(a.sync_version, b.sync_version);
    EXPECT_EQ(a.store_has_body_payload, b.store_has_body_payload);
    EXPECT_EQ(a.attachment_metadata_confirmed, b.attachment_metadata_confirmed);
}

struct Batch {
    std::vector<Message> delivered;
    std::vector<std::string> gone;
    std::optional<Kind> error;
    std::string text;
};

Batch fetch_batch(const tovrin_providers_imap::ImapMailProvider& p, const std::vector<MessageId>& ids) {
    Batch b;
    try {
        p.fetch_messages(
            ids, [&](Message m) { b.delivered.push_back(std::move(m)); },
            [&](const MessageId& id) { b.gone.push_back(id.provider_message_id); });
    } catch (const tovrin_domain::ProviderError& e) {
        b.error = e.kind();
        b.text = e.message();
    }
    return b;
}

}  // namespace

TEST(ImapPool, ProvidersBuiltPerTaskShareLoggedInConnections) {
    auto& peer = dot_peer();
    create_folder(peer, "PoolShare");
    for (int i = 1; i <= 3; ++i) append_one(peer, "PoolShare", letter_message("S", i));
    const auto before = pool::stats();
    for (int task = 0; task < 5; ++task) {
        auto p = provider_for(peer);  // a new provider object per task, as the work items build them
        auto r = p.sync_mailbox(MailboxId{test_account(), "PoolShare"}, std::nullopt);
        ASSERT_EQ(r.messages.size(), 3u);
        EXPECT_EQ(p.fetch_message(r.messages[0].id).subject, "S 1");
        EXPECT_FALSE(p.list_mailboxes(test_account()).empty());
    }
    const auto after = pool::stats();
    EXPECT_LE(after.logins - before.logins, 1u);
    EXPECT_GE(after.reuses - before.reuses, 14u);
    EXPECT_GE(after.idle, 1u);
}

// A folder prepared for its listing (at start-up, while the window is drawn) leaves a logged-in
// connection with it selected, which the listing's provider, built later, takes; an empty folder
// is prepared too; a folder the server refuses, or a refused login, fails as the listing would
// and leaves nothing idle.
TEST(ImapPool, PreparedListingLeavesTheFolderSelectedForTheListing) {
    tovrin_test::DovecotPeer peer;
    append_many(peer, "INBOX", 3);
    pool::close_idle();
    const MailboxId inbox{test_account(), "INBOX"};
    const auto before = pool::stats();
    provider_for(peer).prepare_listing(inbox);
    const auto prepared = pool::stats();
    EXPECT_EQ(prepared.logins - before.logins, 1u);
    EXPECT_EQ(prepared.idle, 1u);

    const auto listed = provider_for(peer).sync_mailbox(inbox, std::nullopt);
    EXPECT_EQ(listed.messages.size(), 3u);
    EXPECT_TRUE(listed.next_sync_token);
    EXPECT_EQ(pool::stats().logins, prepared.logins);
    EXPECT_EQ(pool::stats().reuses - prepared.reuses, 1u);
    create_folder(peer, "Empty");  // refuses the newest message's "*": no failure
    EXPECT_NO_THROW(provider_for(peer).prepare_listing(MailboxId{test_account(), "Empty"}));

    pool::close_idle();
    EXPECT_EQ(error_kind_of([&] { provider_for(peer).prepare_listing(MailboxId{test_account(), "Missing"}); }),
              Kind::ServerRejected);
    tovrin_providers_imap::ImapMailProvider refused(config_for(peer), "not-the-password");
    EXPECT_EQ(error_kind_of([&] { refused.prepare_listing(inbox); }), Kind::AuthFailed);
    EXPECT_EQ(pool::stats().idle, 0u);
}

// A password or trust setting that changed never rides on a connection made with the old one.
TEST(ImapPool, ChangedPasswordOrTrustNeverReusesAConnection) {
    auto& peer = dot_peer();
    EXPECT_NO_THROW(provider_for(peer).list_mailboxes(test_account()));  // leaves a logged-in connection
    ASSERT_GE(pool::stats().idle, 1u);

    tovrin_providers_imap::ImapMailProvider changed(config_for(peer), "a-new-password");
    EXPECT_EQ(error_kind_of([&] { changed.list_mailboxes(test_account()); }), Kind::AuthFailed);
    EXPECT_EQ(error_kind_of([&] { changed.sync_mailbox(MailboxId{test_account(), "INBOX"}, std::nullopt); }),
              Kind::AuthFailed);

    auto system_only = config_for(peer);
    system_only.transport.ca_file.reset();
    tovrin_providers_imap::ImapMailProvider untrusted(system_only, peer.password());
    EXPECT_EQ(error_kind_of([&] { untrusted.list_mailboxes(test_account()); }), Kind::TlsFailed);

    auto other_user = config_for(peer);
    other_user.username = "someone-else";
    tovrin_providers_imap::ImapMailProvider stranger(other_user, peer.password());
    EXPECT_EQ(error_kind_of([&] { stranger.list_mailboxes(test_account()); }), Kind::AuthFailed);

    EXPECT_NO_THROW(provider_for(peer).list_mailboxes(test_account()));
}

// Two accounts of one login on one server, syncing and fetching different folders at once
// through connections handed back and forth: no operation sees the other's SELECT.
TEST(ImapPool, ConcurrentAccountsNeverSeeAnotherFolderSelected) {
    auto& peer = dot_peer();
    for (std::string letter : {"A", "B"}) {
        create_folder(peer, "Pool" + letter);
        for (int i = 1; i <= 4; ++i) append_one(peer, "Pool" + letter, letter_message(letter, i));
    }
    std::mutex lock;
    std::vector<std::string> faults;
    auto note = [&](std::string text) {
        std::lock_guard g(lock);
        faults.push_back(std::move(text));
    };
    auto work = [&](std::string letter) {
        const AccountId account = AccountId::create();
        const MailboxId box{account, "Pool" + letter};
        for (int round = 0; round < 25; ++round) {
            try {
                auto p = provider_for(peer);
                auto r = p.sync_mailbox(box, std::nullopt);
                if (r.messages.size() != 4) note(letter + ": listed " + std::to_string(r.messages.size()));
                for (const auto& m : r.messages)
                    if (m.subject.rfind(letter + " ", 0) != 0) note(letter + ": listed " + m.subject);
                p.fetch_messages(ids_of(r), [&](Message m) {
                    if (m.subject.rfind(letter + " ", 0) != 0) note(letter + ": fetched " + m.subject);
                });
                const auto one = p.fetch_message(MessageId{account, "Pool" + letter + ":2"});
                if (one.subject != letter + " 2") note(letter + ": fetched " + one.subject);
            } catch (const std::exception& e) {
                note(letter + ": " + e.what());
            }
        }
    };
    std::thread a(work, "A");
    std::thread b(work, "B");
    a.join();
    b.join();
    EXPECT_TRUE(faults.empty()) << (faults.empty() ? std::string() : faults.front());
}

// A pooled connection the server dropped is replaced once for a read; idle ones close.
TEST(ImapPool, DeadConnectionsAreReplacedAndIdleOnesClose) {
    tovrin_test::DovecotPeer peer;
    append_many(peer, "INBOX", 3);
    const MessageId second{test_account(), "INBOX:2"};
    EXPECT_EQ(provider_for(peer).sync_mailbox(MailboxId{test_account(), "INBOX"}, std::nullopt).messages.size(), 3u);
    // Two connections wait idle: the one replaced must not be the other dead one.
    {
        auto one = pool::borrow(config_for(peer), peer.password());
        auto other = pool::borrow(config_for(peer), peer.password());
        one.give_back();
        other.give_back();
    }
    ASSERT_GE(pool::stats().idle, 2u);

    peer.restart();
    EXPECT_EQ(provider_for(peer).fetch_message(second).subject, "Message 2");
    EXPECT_EQ(provider_for(peer).sync_mailbox(MailboxId{test_account(), "INBOX"}, std::nullopt).messages.size(), 3u);

    pool::set_idle_limit(std::chrono::milliseconds(0));
    auto logins = pool::stats().logins;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(provider_for(peer).fetch_message(second).subject, "Message 2");
        EXPECT_EQ(pool::stats().logins, ++logins);  // the idle one was closed, not reused
    }
    pool::set_idle_limit(std::chrono::minutes(3));
    pool::close_idle();
    EXPECT_EQ(pool::stats().idle, 0u);

    EXPECT_EQ(provider_for(peer).fetch_message(second).subject, "Message 2");
    peer.stop();
    EXPECT_EQ(error_kind_of([&] { provider_for(peer).fetch_message(second); }), Kind::NetworkTimeout);
    peer.start();
    EXPECT_EQ(provider_for(peer).fetch_message(second).subject, "Message 2");
}

// A connection put by keeps none of its buffers, whatever its last answer was (here a message
// of 400 KB): beside the same connection closed it holds its TLS state alone, well below its
// buffers (TLS's read buffer alone is 64 KB). Its next operation reads as before.
TEST(ImapPool, AConnectionPutByKeepsNoBuffers) {
    auto& peer = dot_peer();
    create_folder(peer, "PoolBuffers");
    std::string big = "From: Sender <s@example.org>\r\nTo: tester@example.org\r\nSubject: Big\r\n"
                      "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n";
    while (big.size() < 400 * 1024) big += "A line of a long report, one of many in the body\r\n";
    append_one(peer, "PoolBuffers", big);
    const MessageId id{test_account(), "PoolBuffers:1"};
    pool::close_idle();
    EXPECT_EQ(provider_for(peer).fetch_message(id).subject, "Big");
    ASSERT_EQ(pool::stats().idle, 1u);
    const long long with_idle = tovrin_test::heap_in_use();
    pool::close_idle();
    const long long closed = tovrin_test::heap_in_use();
    EXPECT_LT(with_idle - closed, 48 * 1024) << "held by the idle connection";
    const auto logins = pool::stats().logins;
    EXPECT_EQ(provider_for(peer).fetch_message(id).raw_rfc822->size(), big.size());
    EXPECT_EQ(provider_for(peer).fetch_message(id).subject, "Big");
    EXPECT_EQ(pool::stats().logins, logins + 1);
}

// One UID FETCH for a run's bodies: each message as fetch_message gives it, in the order asked,
// one the server no longer has told apart, and the batch fails where fetch_message would, after
// the messages before it.
TEST(ImapLive, BatchFetchKeepsOrderAndFailsWhereOneFetchWould) {
    auto& peer = dot_peer();
    create_folder(peer, "Batch");
    create_folder(peer, "Batch2");
    for (int i = 1; i <= 5; ++i) append_one(peer, "Batch", letter_message("M", i));
    append_one(peer, "Batch2", letter_message("N", 1));
    auto p = provider_for(peer);
    const auto listed = p.sync_mailbox(MailboxId{test_account(), "Batch"}, std::nullopt);  // the SEARCH
    ASSERT_EQ(listed.messages.size(), 5u);
    auto id = [](const std::string& text) { return MessageId{test_account(), text}; };

    auto b = fetch_batch(p, {id("Batch:5"), id("Batch:1"), id("Batch2:1"), id("Batch:3")});
    EXPECT_FALSE(b.error);
    ASSERT_EQ(b.delivered.size(), 4u);
    for (const auto& m : b.delivered) expect_same_message(m, p.fetch_message(m.id));
    EXPECT_EQ(b.delivered[0].subject, "M 5");
    EXPECT_EQ(b.delivered[2].subject, "N 1");
    EXPECT_TRUE(fetch_batch(p, {}).delivered.empty());

    {  // another client expunges message 3 between the listing and the fetch
        auto s = raw_session(peer);
        must(*s, wire::Command("SELECT").mailbox("Batch"));
        must(*s, wire::Command("UID STORE").atom("3").raw("+FLAGS (\\Deleted)"));
        must(*s, wire::Command("EXPUNGE"));
        s->logout();
    }
    // It is gone, not a failure: the rest of the batch comes.
    try {
        p.fetch_message(id("Batch:3"));
        ADD_FAILURE() << "a message the server no longer has was fetched";
    } catch (const tovrin_domain::ProviderError& e) {
        EXPECT_TRUE(tovrin_providers_common::is_message_gone(e)) << e.what();
    }
    b = fetch_batch(p, {id("Batch:4"), id("Batch:1"), id("Batch:3"), id("Batch:2")});
    EXPECT_FALSE(b.error) << b.text;
    ASSERT_EQ(b.delivered.size(), 3u);
    EXPECT_EQ(b.delivered[0].subject, "M 4");
    EXPECT_EQ(b.delivered[1].subject, "M 1");
    EXPECT_EQ(b.delivered[2].subject, "M 2");
    EXPECT_EQ(b.gone, std::vector<std::string>{"Batch:3"});

    b = fetch_batch(p, {id("Batch:1"), id("Batch:x"), id("Batch:2")});
    ASSERT_EQ(b.delivered.size(), 1u);
    EXPECT_EQ(b.error, Kind::ParseFailed);
    EXPECT_EQ(b.text, "invalid IMAP UID");
}

// The server's sizes of a run's messages, in the order asked and across folders: each the length
// of the message's source; none for a UID the folder does not hold or an id that names no UID.
TEST(ImapLive, MessageSizesAreTheSourcesLengths) {
    auto& peer = dot_peer();
    create_folder(peer, "Sizes");
    create_folder(peer, "Sizes2");
    for (int n : {1, 22, 333}) append_one(peer, "Sizes", letter_message("Size", n));
    append_one(peer, "Sizes2", letter_message("Other", 4444));
    auto p = provider_for(peer);
    auto id = [](const std::string& text) { return MessageId{test_account(), text}; };
    const std::vector<MessageId> asked{id("Sizes:3"), id("Sizes:1"), id("Sizes2:1"),
                                       id("Sizes:9"), id("Sizes:x"), id("Sizes:2")};
    const auto sizes = p.message_sizes(asked);
    ASSERT_EQ(sizes.size(), asked.size());
    for (std::size_t k : {0u, 1u, 2u, 5u}) {
        ASSERT_TRUE(sizes[k]) << asked[k].provider_message_id;
        EXPECT_EQ(*sizes[k], p.fetch_message(asked[k]).raw_rfc822->size()) << asked[k].provider_message_id;
    }
    EXPECT_NE(sizes[0], sizes[1]);
    EXPECT_FALSE(sizes[3]);
    EXPECT_FALSE(sizes[4]);
    EXPECT_TRUE(p.message_sizes({}).empty());
}
