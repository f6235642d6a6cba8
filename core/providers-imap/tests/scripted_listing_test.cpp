// The listing against a scripted IMAP4rev1 server whose searches answer wrong, as some minimal
// servers do: what the server says it holds decides when a listing is whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_test/imap_fixture.hpp"
#include "tovrin_test/imap_fixture_config.hpp"

namespace {

using tovrin_domain::MailboxId;
using tovrin_test::ImapFixture;

struct Listing {
    std::set<std::uint32_t> uids;
    std::optional<tovrin_domain::SyncToken> token;
};

class ScriptedListing : public ::testing::Test {
protected:
    ImapFixture server;
    std::mutex log_lock;
    std::vector<std::string> log;
    tovrin_domain::AccountId account = tovrin_domain::AccountId::create();
    MailboxId inbox = MailboxId::create(account, "INBOX");

    tovrin_providers_imap::ImapMailProvider provider() {
        auto c = tovrin_test::imap_config(server);
        c.connection_log = [this](std::string_view, std::string_view line) {
            const std::lock_guard hold(log_lock);
            log.emplace_back(line);
        };
        return tovrin_providers_imap::ImapMailProvider(c, server.password());
    }

    // Calls the listing from `listing.token` on until it answers nothing new, as the sync does.
    void list_on(Listing& listing) {
        const auto p = provider();
        for (int call = 0; call < 50; ++call) {
            const auto before = listing.token ? listing.token->value : std::string();
            const auto r = p.sync_mailbox(inbox, listing.token);
            for (const auto& m : r.messages)
                listing.uids.insert(static_cast<std::uint32_t>(std::stoul(m.provider_message_id.substr(6))));
            listing.token = r.next_sync_token;
            if (r.messages.empty() && (listing.token ? listing.token->value : std::string()) == before) return;
        }
        ADD_FAILURE() << "the listing never ended";
    }

    bool logged(const std::string& words) {
        const std::lock_guard hold(log_lock);
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(words) != std::string::npos; });
    }
};

std::set<std::uint32_t> one_to(std::uint32_t n) {
    std::set<std::uint32_t> out;
    for (std::uint32_t i = 1; i <= n; ++i) out.insert(i);
    return out;
}

// The windowed search refused and "UID n:*" answered empty while the whole search names them all:
// every message is listed, and the log says what the server got wrong.
TEST_F(ScriptedListing, ASearchAnsweredShortIsNotBelieved) {
    server.add_messages("INBOX", 2000);
    server.answer({"UID SEARCH OR UID", {}, "BAD"});
    server.answer({"UID SEARCH UID 201:*", {"* SEARCH"}});
    Listing listing;
    list_on(listing);
    EXPECT_EQ(listing.uids, one_to(2000));
    EXPECT_EQ(listing.token->value, "1/2000");
    EXPECT_TRUE(logged("search above UID 200 named no message but the folder holds 2000 messages up to UID 2000"));

    // A search that leaves out the middle of a folder listed from the start.
    ImapFixture::Rule gap{"UID SEARCH ALL", {"* SEARCH 1 2 3 10"}};
    ImapFixture middle;
    middle.add_messages("INBOX", 10);
    middle.answer({"UID SEARCH OR UID", {}, "BAD"});
    middle.answer(gap);
    tovrin_providers_imap::ImapConfig c = provider().config();
    c.port = static_cast<std::uint16_t>(middle.port());
    c.transport.ca_file = middle.ca_file().string();
    const auto r = tovrin_providers_imap::ImapMailProvider(c, middle.password()).sync_mailbox(inbox, std::nullopt);
    EXPECT_EQ(r.messages.size(), 10u);
}

// A server that refuses every search above a position (BAD to the window and to "UID n:*") is
// asked with a fetch of the same range: the refresh lists the folder instead of failing.
TEST_F(ScriptedListing, ASearchRefusedAboveThePositionIsAskedWithAFetch) {
    server.add_messages("INBOX", 300);
    server.answer({"UID SEARCH OR UID", {}, "BAD"});
    server.answer({"UID SEARCH UID ", {}, "BAD"});
    Listing listing;
    ASSERT_NO_THROW(list_on(listing));
    EXPECT_EQ(listing.uids, one_to(300));
    EXPECT_EQ(listing.token->value, "1/300");
    const auto commands = server.commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "UID FETCH 201:* (UID)"), commands.end());
}

// New mail that a NOOP announces (EXISTS) is listed although the search above the position
// answers empty; a server whose every answer leaves it out fails the refresh, never an empty
// success.
TEST_F(ScriptedListing, NewMailTheServerAnnouncesIsListed) {
    server.add_messages("INBOX", 300);
    server.answer({"UID SEARCH OR UID", {}, "BAD"});
    Listing listing;
    list_on(listing);
    ASSERT_EQ(listing.uids, one_to(300));

    server.answer({"UID SEARCH UID 301:*", {"* SEARCH"}});
    server.add_message("INBOX");
    server.clear_commands();
    const auto p = provider();
    const auto r = p.sync_mailbox(inbox, listing.token);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].provider_message_id, "INBOX:301");
    EXPECT_EQ(r.next_sync_token->value, "1/301");
    const auto commands = server.commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "UID FETCH 301:* (UID)"), commands.end());

    // Nothing names message 302: the refresh says it could not list the folder.
    server.answer({"UID SEARCH UID 302:*", {"* SEARCH"}});
    server.answer({"UID FETCH 302:* (UID)", {}});
    server.answer({"UID SEARCH ALL", {"* SEARCH 1 2 3"}});
    server.add_message("INBOX");
    try {
        p.sync_mailbox(inbox, r.next_sync_token);
        ADD_FAILURE() << "a listing that leaves out a message the server holds answered success";
    } catch (const tovrin_domain::ProviderError& e) {
        EXPECT_EQ(e.kind(), tovrin_domain::ProviderError::Kind::ServerRejected);
        EXPECT_NE(e.message().find("did not list all the messages"), std::string::npos) << e.message();
    }
    EXPECT_TRUE(logged("the folder's list is left as it was"));
}

// New mail that the search above the position names only in part (the newest alone) is listed
// whole: the message just before those named lies above the position, which gives the answer away.
TEST_F(ScriptedListing, NewMailNamedOnlyInPartIsListedWhole) {
    server.add_messages("INBOX", 300);
    server.answer({"UID SEARCH OR UID", {}, "BAD"});
    Listing listing;
    list_on(listing);
    ASSERT_EQ(listing.uids, one_to(300));

    server.answer({"UID SEARCH UID 301:*", {"* SEARCH 305"}});
    for (int i = 0; i < 5; ++i) server.add_message("INBOX");
    list_on(listing);
    EXPECT_EQ(listing.uids, one_to(305));
    EXPECT_EQ(listing.token->value, "1/305");
    EXPECT_TRUE(logged("search above UID 300 named 1 message (UIDs 305 to 305) but the folder holds 305 messages up to "
                       "UID 305, its message 304 at UID 304"));
}

// On a server that tells a selected session nothing of other sessions' changes, the body of mail
// that came after a pooled connection selected the folder is fetched, never taken as gone.
TEST_F(ScriptedListing, MailThatCameAfterTheSelectIsFetchedNotTakenAsGone) {
    ImapFixture::Options o;
    o.tells_selected_sessions = false;
    ImapFixture quiet(o);
    quiet.add_messages("INBOX", 3);
    tovrin_providers_imap::ImapConfig c = provider().config();
    c.port = static_cast<std::uint16_t>(quiet.port());
    c.transport.ca_file = quiet.ca_file().string();
    const tovrin_providers_imap::ImapMailProvider p(c, quiet.password());
    ASSERT_EQ(p.sync_mailbox(inbox, std::nullopt).messages.size(), 3u);

    quiet.add_message("INBOX");
    const auto fetched = p.fetch_message(tovrin_domain::MessageId::create(account, "INBOX:4"));
    EXPECT_EQ(fetched.subject, "Message 4");
    std::vector<tovrin_domain::Message> handed;
    std::vector<tovrin_domain::MessageId> gone;
    quiet.add_message("INBOX");
    p.fetch_messages({tovrin_domain::MessageId::create(account, "INBOX:3"), tovrin_domain::MessageId::create(account, "INBOX:5")},
                     [&](tovrin_domain::Message m) { handed.push_back(std::move(m)); },
                     [&](const tovrin_domain::MessageId& id) { gone.push_back(id); });
    EXPECT_TRUE(gone.empty());
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[1].subject, "Message 5");
}

}  // namespace
