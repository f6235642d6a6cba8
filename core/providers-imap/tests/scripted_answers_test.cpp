// The provider against scripted answers that real servers give only now and then: a plain-text
// server without STARTTLS, APPEND dropping its flags, a message held but sent without a body, a
// drafts folder made by another client while we made ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "live_support.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_providers_imap/session_pool.hpp"
#include "tovrin_test/imap_fixture.hpp"
#include "tovrin_test/imap_fixture_config.hpp"
#include "tovrin_test/wait_bound.hpp"

// Named, not anonymous: the test sources are built as one unit.
namespace imap_scripted_answers {

using tovrin_test::ImapFixture;
using Reply = ImapFixture::Reply;
using tovrin_domain::MailboxId;
using tovrin_domain::Message;
using tovrin_domain::MessageFlag;
using tovrin_domain::MessageId;
using Kind = tovrin_domain::ProviderError::Kind;

tovrin_domain::AccountId account() { return tovrin_domain::AccountId::parse("6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"); }

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::size_t index_of(const std::vector<std::string>& commands, std::string_view prefix) {
    for (std::size_t i = 0; i < commands.size(); ++i)
        if (starts_with(commands[i], prefix)) return i;
    return commands.size();
}

struct Failure {
    Kind kind = Kind::Unknown;
    std::string text;
};

Failure failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const tovrin_domain::ProviderError& e) {
        return {e.kind(), e.user_facing_description()};
    }
    ADD_FAILURE() << "no ProviderError";
    return {};
}

// The servers here take literals without a go-ahead, as many do.
ImapFixture::Options options() {
    ImapFixture::Options o;
    o.capability = "IMAP4rev1 LITERAL+";
    return o;
}

std::optional<Reply> list_answer(const std::string& command) {
    if (starts_with(command, "LIST \"\" \"\"")) return Reply{"* LIST (\\Noselect) \"/\" \"\"\r\n"};
    if (starts_with(command, "LIST")) return Reply{"* LIST (\\HasNoChildren) \"/\" INBOX\r\n"};
    return std::nullopt;
}

// A server that greets in plain text is upgraded with STARTTLS when it offers it, and nothing
// but CAPABILITY and STARTTLS goes out before TLS; one that offers no TLS at all gets no login
// and a sentence naming the port to use; a refused upgrade or an untrusted certificate is a TLS
// failure, never a login in plain text.
TEST(ImapScripted, PlainTextServersAreUpgradedOrNamed) {
    struct Case {
        const char* name;
        bool offer_starttls;
        bool refuse_starttls;
        bool trust_ca;
        std::optional<Kind> failure;
    };
    const Case cases[] = {
        {"upgraded", true, false, true, std::nullopt},
        {"no secure way", false, false, true, Kind::CapabilityMismatch},
        {"upgrade refused", true, true, true, Kind::TlsFailed},
        {"certificate not trusted", true, false, false, Kind::TlsFailed},
    };
    for (const auto& c : cases) {
        auto o = options();
        o.start = ImapFixture::Start::plain;
        o.offer_starttls = c.offer_starttls;
        ImapFixture server(o);
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (command == "STARTTLS" && c.refuse_starttls) return Reply{"", "NO"};
            return list_answer(command);
        });
        auto config = tovrin_test::imap_config(server);
        if (!c.trust_ca) config.transport.ca_file.reset();
        tovrin_providers_imap::ImapMailProvider provider(config, server.password());
        if (!c.failure) {
            const auto folders = provider.list_mailboxes(account());
            ASSERT_EQ(folders.size(), 1u) << c.name;
            EXPECT_EQ(folders[0].provider_mailbox_id, "INBOX");
        } else {
            const auto f = failure_of([&] { provider.list_mailboxes(account()); });
            EXPECT_EQ(f.kind, *c.failure) << c.name;
            if (f.kind == Kind::CapabilityMismatch) {
                EXPECT_NE(f.text.find("993"), std::string::npos) << f.text;
                EXPECT_NE(f.text.find(std::to_string(server.port())), std::string::npos) << f.text;
            }
        }
        tovrin_providers_imap::session_pool::close_idle();
        const auto commands = server.commands();
        const std::size_t tls = index_of(commands, "<tls>");
        const std::size_t login = index_of(commands, "LOGIN");
        for (std::size_t i = 0; i < std::min(tls, commands.size()); ++i)
            EXPECT_TRUE(commands[i] == "CAPABILITY" || commands[i] == "STARTTLS") << c.name << ": " << commands[i];
        if (!c.failure) {
            EXPECT_LT(tls, login) << c.name;
            EXPECT_LT(login, commands.size()) << c.name;
        } else {
            EXPECT_EQ(login, commands.size()) << c.name << ": a login went out";
        }
    }
}

// The copy filed in Sent is read even where the server drops the flags APPEND gave it: found by
// its Message-ID, it gets \Seen when it lacks it (and nothing is sent where it has it).
TEST(ImapScripted, SentCopyIsMarkedReadWhenAppendDroppedItsFlags) {
    for (const bool server_keeps_flags : {false, true}) {
        std::mutex mutex;
        bool appended = false;
        ImapFixture server(options());
        server.script([&](const std::string& command, const std::string& literal) -> std::optional<Reply> {
            std::lock_guard lock(mutex);
            if (starts_with(command, "SELECT"))
                return Reply{"* " + std::string(appended ? "1" : "0") + " EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n"};
            if (starts_with(command, "UID SEARCH HEADER Message-ID"))
                return Reply{appended ? "* SEARCH 5\r\n" : "* SEARCH\r\n"};
            if (starts_with(command, "APPEND")) {
                EXPECT_NE(literal.find("Message-ID: <sent-1@example.org>"), std::string::npos);
                appended = true;
                return Reply{};
            }
            if (command == "UID FETCH 5 (UID FLAGS)")
                return Reply{std::string("* 1 FETCH (UID 5 FLAGS (") + (server_keeps_flags ? "\\Seen" : "") + "))\r\n"};
            if (starts_with(command, "UID STORE 5 ")) return Reply{};
            return std::nullopt;
        });
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        Message sent;
        sent.id = MessageId::create(account(), "imap-sent:1");
        sent.account_id = account();
        sent.subject = "Hello";
        sent.internet_message_id = "<sent-1@example.org>";
        const std::string raw = "Message-ID: <sent-1@example.org>\r\nSubject: Hello\r\n\r\nHi\r\n";
        sent.raw_rfc822 = tovrin_domain::Bytes(raw.begin(), raw.end());
        const auto filed = provider.file_sent_copy(MailboxId::create(account(), "Sent"), sent);
        ASSERT_TRUE(filed.has_value());
        EXPECT_EQ(filed->provider_message_id, "Sent:5");
        const auto commands = server.commands();
        const auto stores = std::count_if(commands.begin(), commands.end(),
                                          [](const std::string& c) { return starts_with(c, "UID STORE"); });
        if (server_keeps_flags) {
            EXPECT_EQ(stores, 0);
        } else {
            EXPECT_EQ(stores, 1);
            EXPECT_LT(index_of(commands, "UID STORE 5 +FLAGS.SILENT (\\Seen)"), commands.size());
            EXPECT_LT(index_of(commands, "APPEND"), index_of(commands, "UID STORE"));
        }
    }
}

// A message the server holds but sends no body for does not hold up the others: they are handed
// over in their places, it comes with its headers and no body, its preview saying why; fetched
// alone it fails with that sentence.
TEST(ImapScripted, AMessageSentWithoutItsBodyDoesNotStopTheBatch) {
    const auto body = [](int n) {
        return "From: s" + std::to_string(n) + "@example.org\r\nSubject: Message " + std::to_string(n) +
               "\r\nMessage-ID: <m" + std::to_string(n) + "@example.org>\r\n\r\nBody " + std::to_string(n) + "\r\n";
    };
    const auto fetch_answer = [&](int n) {
        const std::string b = body(n);
        return "* " + std::to_string(n) + " FETCH (UID " + std::to_string(n) +
               " INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" FLAGS () BODY[] {" + std::to_string(b.size()) + "}\r\n" + b +
               ")\r\n";
    };
    ImapFixture server(options());
    server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
        if (starts_with(command, "SELECT")) return Reply{"* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n"};
        if (starts_with(command, "UID FETCH 1:3 ")) return Reply{fetch_answer(1) + fetch_answer(3)};
        if (starts_with(command, "UID FETCH 2 (UID INTERNALDATE FLAGS BODY.PEEK[])")) return Reply{};
        if (command == "UID SEARCH UID 2") return Reply{"* SEARCH 2\r\n"};
        if (starts_with(command, "UID FETCH 2 (UID ENVELOPE"))
            return Reply{
                "* 2 FETCH (UID 2 FLAGS (\\Seen) INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" RFC822.SIZE 80 ENVELOPE "
                "(\"Mon, 1 Jan 2024 10:00:00 +0000\" \"Quiet one\" ((\"Ann\" NIL \"ann\" \"example.org\")) NIL NIL "
                "NIL NIL NIL NIL \"<m2@example.org>\"))\r\n"};
        return std::nullopt;
    });
    tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
    const std::vector<MessageId> ids{MessageId::create(account(), "INBOX:1"), MessageId::create(account(), "INBOX:2"),
                                     MessageId::create(account(), "INBOX:3")};
    std::vector<Message> handed;
    std::vector<MessageId> gone;
    provider.fetch_messages(
        ids, [&](Message m) { handed.push_back(std::move(m)); }, [&](const MessageId& id) { gone.push_back(id); });
    EXPECT_TRUE(gone.empty());
    ASSERT_EQ(handed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(handed[i].id, ids[i]);
    EXPECT_EQ(handed[0].body_plain.value_or(""), "Body 1\r\n");
    EXPECT_EQ(handed[2].body_plain.value_or(""), "Body 3\r\n");
    const Message& quiet = handed[1];
    EXPECT_EQ(quiet.subject, "Quiet one");
    EXPECT_EQ(quiet.from.email, "ann@example.org");
    EXPECT_FALSE(quiet.body_plain.has_value());
    EXPECT_FALSE(quiet.raw_rfc822.has_value());
    EXPECT_EQ(quiet.snippet.value_or(""), "The server did not send the contents of this message.");
    EXPECT_TRUE(quiet.is_ready_for_mail_list());
    // The store's own flag changes stand: the answer's \Seen is not taken as a change of it.
    EXPECT_FALSE(quiet.sync_read_state.has_value());

    const auto alone = failure_of([&] { provider.fetch_message(ids[1]); });
    EXPECT_EQ(alone.kind, Kind::ServerRejected);
    EXPECT_EQ(alone.text, "The server did not send the contents of a message it holds.");
    tovrin_providers_imap::session_pool::close_idle();
}

// A delete the server answers OK to while it keeps the message (and its search says it has
// gone) is not reported done, with UID EXPUNGE or without: a move or delete ends only once the
// original has left the server.
TEST(ImapScripted, ADeleteIsNotDoneWhileTheServerStillHoldsTheMessage) {
    for (const bool uidplus : {false, true}) {
        auto o = options();
        if (uidplus) o.capability += " UIDPLUS";
        ImapFixture server(o);
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (starts_with(command, "SELECT")) return Reply{"* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n"};
            if (command == "UID STORE 2 +FLAGS (\\Deleted)") return Reply{"* 2 FETCH (FLAGS (\\Deleted))\r\n"};
            if (command == "UID SEARCH DELETED") return Reply{"* SEARCH 2\r\n"};
            if (command == "UID FETCH 1:* (UID FLAGS)") return Reply{"* 2 FETCH (UID 2 FLAGS (\\Deleted))\r\n"};
            if (command == "EXPUNGE" || command == "UID EXPUNGE 2") return Reply{};
            if (command == "UID SEARCH UID 2") return Reply{"* SEARCH\r\n"};
            if (command == "UID FETCH 2 (UID FLAGS)") return Reply{"* 2 FETCH (UID 2 FLAGS ())\r\n"};
            return std::nullopt;
        });
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        const auto f = failure_of([&] { provider.delete_message(MessageId::create(account(), "INBOX:2")); });
        EXPECT_EQ(f.kind, Kind::ServerRejected) << uidplus;
        EXPECT_EQ(f.text, "The server still holds the message after removing it.") << uidplus;
        const auto commands = server.commands();
        EXPECT_LT(index_of(commands, uidplus ? "UID EXPUNGE 2" : "EXPUNGE"), commands.size()) << uidplus;
    }
}

// Another client made the drafts folder under another name while we made "Drafts": the refused
// CREATE is followed by a new look by role, and the draft goes into the folder found.
TEST(ImapScripted, RefusedDraftsFolderCreateUsesTheOneAnotherClientMade) {
    std::mutex mutex;
    bool made_elsewhere = false;
    ImapFixture server(options());
    server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
        std::lock_guard lock(mutex);
        if (starts_with(command, "LIST \"\" *"))
            return Reply{std::string("* LIST (\\HasNoChildren) \"/\" INBOX\r\n") +
                         (made_elsewhere ? "* LIST (\\HasNoChildren \\Drafts) \"/\" Brouillons\r\n" : "")};
        if (starts_with(command, "CREATE")) {
            made_elsewhere = true;  // the other client was quicker
            return Reply{"", "NO", "ALREADYEXISTS"};
        }
        if (starts_with(command, "APPEND \"Brouillons\"") || starts_with(command, "APPEND Brouillons")) return Reply{};
        if (starts_with(command, "APPEND")) return Reply{"", "NO", "TRYCREATE"};
        return list_answer(command);
    });
    tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
    tovrin_domain::MessageDraft draft;
    draft.account_id = account();
    draft.from_email = "tester@example.org";
    draft.to = {tovrin_domain::MailAddress{std::nullopt, "ann@example.org"}};
    draft.subject = "Plan";
    draft.body_plain = "Draft text";
    const Message saved = provider.save_draft(draft);
    ASSERT_EQ(saved.mailbox_ids.size(), 1u);
    EXPECT_EQ(saved.mailbox_ids[0].provider_mailbox_id, "Brouillons");
    const auto commands = server.commands();
    EXPECT_LT(index_of(commands, "CREATE"), commands.size());
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return starts_with(c, "APPEND"); }),
              1);
}

// What became of listed mail: a message leaves only where a search and a fetch agree it is gone.
// A fetch refused for a UID the search no longer names (some servers answer BAD "Failed to parse
// message set" for a UID they no longer hold) is such an answer; a fetch that leaves out, or
// names without flags, a message the other answer names is not.
TEST(ImapScripted, ListedMailLeavesOnlyWhereTheSearchAndTheFetchAgree) {
    struct Case {
        const char* name;
        bool expunge_4;
        std::map<std::string, Reply> replies;
        bool stored_3_read;
        std::vector<std::string> gone;
    };
    const Case cases[] = {
        {"expunged, its fetch refused", true, {{"UID FETCH 4 (UID FLAGS)", Reply{"", "BAD"}}}, false, {"INBOX:4"}},
        {"expunged, its fetch empty", true, {}, false, {"INBOX:4"}},
        {"fetch leaves out one the search names", false, {{"UID FETCH 3 (UID FLAGS)", Reply{}}}, true, {}},
        {"search leaves out one the fetch names without flags",
         false,
         {{"UID SEARCH UID 1:5", Reply{"* SEARCH 1 2 4 5\r\n"}}, {"UID FETCH 3 (UID FLAGS)", Reply{"* 3 FETCH (UID 3)\r\n"}}},
         false,
         {}},
    };
    for (const auto& c : cases) {
        ImapFixture server(options());
        server.add_messages("INBOX", 5);
        if (c.expunge_4) server.expunge("INBOX", 4);
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (const auto it = c.replies.find(command); it != c.replies.end()) return it->second;
            return std::nullopt;
        });
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        std::vector<std::string> ids, unread;
        for (int uid = 1; uid <= 5; ++uid) {
            ids.push_back("INBOX:" + std::to_string(uid));
            if (uid != 3 || !c.stored_3_read) unread.push_back(ids.back());
        }
        tovrin_providers_imap::ImapMailProvider::ListedChanges found;
        ASSERT_NO_THROW(found = provider.listed_changes(MailboxId::create(account(), "INBOX"),
                                                        tovrin_domain::SyncToken{"1/5"}, ids, unread, {}, {}))
            << c.name;
        EXPECT_EQ(found.gone, c.gone) << c.name;
        EXPECT_TRUE(found.now_read.empty() && found.now_unread.empty()) << c.name;
        tovrin_providers_imap::session_pool::close_idle();
    }
}

// A delete the server carried out is done, even where it refuses to fetch the UID it no longer
// holds: the search agrees it is gone, and nothing is sent again.
TEST(ImapScripted, ADeleteTheServerDidIsDoneWhenItRefusesToFetchTheGoneMessage) {
    for (const bool uidplus : {false, true}) {
        auto o = options();
        if (uidplus) o.capability += " UIDPLUS";
        ImapFixture server(o);
        server.add_messages("INBOX", 3);
        std::atomic<bool> expunged{false};
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (command == "UID STORE 2 +FLAGS (\\Deleted)") {
                server.set_flags("INBOX", 2, {"\\Deleted"});
                return Reply{};
            }
            // This session sees its own expunge; the fixture shows others' only at NOOP.
            if (command == "EXPUNGE" || command == "UID EXPUNGE 2") {
                server.expunge("INBOX", 2);
                expunged = true;
                return Reply{"* 2 EXPUNGE\r\n"};
            }
            if (command == "UID FETCH 2 (UID FLAGS)") return Reply{"", "BAD", "Failed to parse message set"};
            if (command == "UID SEARCH UID 2" && expunged) return Reply{"* SEARCH\r\n"};
            return std::nullopt;
        });
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        EXPECT_NO_THROW(provider.delete_message(MessageId::create(account(), "INBOX:2"))) << uidplus;
        const auto commands = server.commands();
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return starts_with(c, "UID STORE"); }),
                  1)
            << uidplus;
        EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1, 3})) << uidplus;
    }
}

// A server that refuses both a fetch and a search of a UID it no longer holds: a fetch from that
// UID on tells whether it is there. A delete it carried out is done, also when tried again (nothing
// stored on the gone UID), and one it did not is not reported done.
TEST(ImapScripted, ALookBothRefusedAsksFromTheUidOn) {
    struct Case {
        const char* name;
        bool gone_before;    // an earlier try's expunge took it
        bool kept_after;     // the server keeps it through the expunge
        const char* said;    // the failure, none when done
    };
    for (const Case& c : std::vector<Case>{{"done now", false, false, nullptr},
                                           {"done before", true, false, nullptr},
                                           {"still held", false, true, "The server still holds the message after removing it."}}) {
        ImapFixture server(options());
        server.add_messages("INBOX", 3);
        std::atomic<bool> expunged{c.gone_before};
        if (c.gone_before) server.expunge("INBOX", 2);
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            const bool gone = expunged && !c.kept_after;
            if (command == "UID STORE 2 +FLAGS (\\Deleted)") {
                if (gone) return Reply{"", "BAD", "Failed to parse message set"};
                server.set_flags("INBOX", 2, {"\\Deleted"});
                return Reply{};
            }
            if (command == "UID SEARCH DELETED") return Reply{"* SEARCH 2\r\n"};
            if (command == "UID FETCH 1:* (UID FLAGS)")
                return Reply{"* 1 FETCH (UID 1 FLAGS ())\r\n* 2 FETCH (UID 2 FLAGS (\\Deleted))\r\n"};
            if (command == "EXPUNGE") {
                expunged = true;
                if (!c.kept_after) server.expunge("INBOX", 2);
                return Reply{c.kept_after ? "" : "* 2 EXPUNGE\r\n"};
            }
            if (expunged && (command == "UID FETCH 2 (UID FLAGS)" || command == "UID SEARCH UID 2"))
                return Reply{"", "BAD", "Failed to parse message set"};
            if (expunged && command == "UID FETCH 2:* (UID FLAGS)")
                return Reply{gone ? "* 2 FETCH (UID 3 FLAGS ())\r\n" : "* 2 FETCH (UID 2 FLAGS (\\Deleted))\r\n"};
            return std::nullopt;
        });
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        const auto remove = [&] { provider.delete_message(MessageId::create(account(), "INBOX:2")); };
        if (c.said) {
            EXPECT_EQ(failure_of(remove).text, c.said) << c.name;
        } else {
            EXPECT_NO_THROW(remove()) << c.name;
        }
        const auto commands = server.commands();
        EXPECT_EQ(index_of(commands, "UID STORE") < commands.size(), !c.gone_before) << c.name;
        tovrin_providers_imap::session_pool::close_idle();
    }
}

// Without UID EXPUNGE, a mark kept as ours is forgotten only once the server no longer holds its
// message: not where a removal beside it has kept it and not stored it yet (after a restart it
// would read as another program's and hold up every removal there), nor where its take-back was
// refused. A given-up change whose mark in one folder is gone (the take-back there answered BAD)
// still takes back its mark in the other.
TEST(ImapScripted, AMarkOfOursIsForgottenOnlyOnceTheServerNoLongerHoldsIt) {
    using OwnMark = tovrin_providers_imap::ImapMailProvider::OwnMark;
    // Another removal of ours has kept its mark on 2 and not stored it yet.
    {
        ImapFixture server(options());
        server.add_messages("INBOX", 3);
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (command == "UID STORE 3 +FLAGS (\\Deleted)") {
                server.set_flags("INBOX", 3, {"\\Deleted"});
                return Reply{};
            }
            if (command == "EXPUNGE") {
                server.expunge("INBOX", 3);
                return Reply{"* 3 EXPUNGE\r\n"};
            }
            if (starts_with(command, "UID FETCH 3 ") && server.uids("INBOX").size() == 2) return Reply{};
            if (command == "UID SEARCH UID 3" && server.uids("INBOX").size() == 2) return Reply{"* SEARCH\r\n"};
            return std::nullopt;
        });
        imap_live::KeptMarks marks;
        marks.keep(OwnMark{"INBOX", 1, 2, "INBOX:2", std::nullopt, std::nullopt});
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        provider.with_own_marks(marks.marks());
        EXPECT_NO_THROW(provider.delete_message(MessageId::create(account(), "INBOX:3")));
        EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1, 2}));
        EXPECT_EQ(marks.in("INBOX"), (std::set<std::uint32_t>{2}));
        tovrin_providers_imap::session_pool::close_idle();
    }
    // A draft's old copy waits on another program's mark, and the server refuses to take ours back.
    {
        ImapFixture server(options());
        server.add_folder("Drafts");
        server.add_messages("Drafts", 2);
        server.set_flags("Drafts", 1, {"\\Deleted"});
        std::atomic<bool> marked{false};
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (command == "UID STORE 2 +FLAGS (\\Deleted)") {
                marked = true;
                server.set_flags("Drafts", 2, {"\\Deleted"});
                return Reply{};
            }
            if (command == "UID STORE 2 -FLAGS.SILENT (\\Deleted)") return Reply{"", "NO", "not now"};
            if (command == "UID FETCH 2 (UID FLAGS)")
                return Reply{std::string("* 2 FETCH (UID 2 FLAGS ") + (marked ? "(\\Deleted)" : "()") + ")\r\n"};
            return std::nullopt;
        });
        imap_live::KeptMarks marks;
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        provider.with_own_marks(marks.marks());
        EXPECT_EQ(failure_of([&] { provider.delete_draft(MessageId::create(account(), "Drafts:2")); }).kind,
                  Kind::ServerRejected);
        EXPECT_TRUE(marked);
        EXPECT_EQ(marks.in("Drafts"), (std::set<std::uint32_t>{2}));
        tovrin_providers_imap::session_pool::close_idle();
    }
    // A change given up with marks in two folders; in the first its message is gone.
    {
        ImapFixture server(options());
        server.add_folder("Alpha");
        server.add_folder("Beta");
        server.add_messages("Alpha", 2);
        server.add_messages("Beta", 3);
        server.set_flags("Beta", 2, {"\\Deleted"});
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (command == "UID STORE 5 -FLAGS.SILENT (\\Deleted)") return Reply{"", "BAD", "Failed to parse message set"};
            if (command == "UID STORE 2 -FLAGS.SILENT (\\Deleted)") {
                server.set_flags("Beta", 2, {});
                return Reply{};
            }
            return std::nullopt;
        });
        imap_live::KeptMarks marks;
        marks.keep(OwnMark{"Alpha", 1, 5, "INBOX:9", std::nullopt, std::nullopt});
        marks.keep(OwnMark{"Beta", 1, 2, "INBOX:9", std::nullopt, std::nullopt});
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        provider.with_own_marks(marks.marks());
        EXPECT_NO_THROW(provider.take_back_deletion_mark(MessageId::create(account(), "INBOX:9")));
        const auto commands = server.commands();
        EXPECT_EQ(index_of(commands, "UID STORE 5"), commands.size());
        EXPECT_LT(index_of(commands, "UID STORE 2 -FLAGS.SILENT (\\Deleted)"), commands.size());
        EXPECT_TRUE(marks.in("Alpha").empty());
        EXPECT_TRUE(marks.in("Beta").empty());
        tovrin_providers_imap::session_pool::close_idle();
    }
}

// Without UID EXPUNGE, a search for deletion marks that leaves out another client's mark does
// not let a plain EXPUNGE take that message along: the messages' own flags are asked too.
TEST(ImapScripted, AnotherClientsMarkASearchLeftOutIsNotExpunged) {
    ImapFixture server(options());
    server.add_messages("INBOX", 3);
    server.set_flags("INBOX", 1, {"\\Deleted"});
    server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
        if (command == "UID STORE 2 +FLAGS (\\Deleted)") {
            server.set_flags("INBOX", 2, {"\\Deleted"});
            return Reply{};
        }
        if (command == "UID SEARCH DELETED") return Reply{"* SEARCH 2\r\n"};
        if (command == "EXPUNGE") {
            server.expunge("INBOX", 1);
            server.expunge("INBOX", 2);
            return Reply{};
        }
        return std::nullopt;
    });
    tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
    bool waits = false;
    try {
        provider.delete_message(MessageId::create(account(), "INBOX:2"));
    } catch (const tovrin_domain::ProviderError& e) {
        waits = tovrin_providers_common::waits_on_other_clients(e);
    }
    EXPECT_TRUE(waits);
    const auto commands = server.commands();
    EXPECT_EQ(index_of(commands, "EXPUNGE"), commands.size());
    EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1, 2, 3}));
}

// A body a batch's answer left out is asked for once more, alone, and a message a search left out
// but a fetch still names is not taken as gone; only one both leave out is.
TEST(ImapScripted, ABodyLeftOutOfABatchIsAskedForAgainNotTakenAsGone) {
    struct Case {
        const char* name;
        bool search_short;
        bool expunged;
    };
    const Case cases[] = {
        {"held, named by the search", false, false},
        {"held, left out by the search", true, false},
        {"expunged", false, true},
    };
    const auto fetch_answer = [](int n) {
        const std::string b = "From: s" + std::to_string(n) + "@example.org\r\nSubject: Message " + std::to_string(n) +
                              "\r\n\r\nBody " + std::to_string(n) + "\r\n";
        return "* " + std::to_string(n) + " FETCH (UID " + std::to_string(n) +
               " INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" FLAGS () BODY[] {" + std::to_string(b.size()) + "}\r\n" + b +
               ")\r\n";
    };
    for (const auto& c : cases) {
        auto o = options();
        o.capability += " CONDSTORE";
        ImapFixture server(o);
        server.add_messages("INBOX", 3);
        if (c.expunged) server.expunge("INBOX", 2);
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (starts_with(command, "UID FETCH 1:3 (UID INTERNALDATE FLAGS BODY.PEEK[])"))
                return Reply{fetch_answer(1) + fetch_answer(3)};
            if (command == "UID SEARCH UID 2" && c.search_short) return Reply{"* SEARCH\r\n"};
            return std::nullopt;
        });
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        std::vector<MessageId> ids;
        for (int uid = 1; uid <= 3; ++uid) ids.push_back(MessageId::create(account(), "INBOX:" + std::to_string(uid)));
        std::vector<Message> handed;
        std::vector<MessageId> gone;
        provider.fetch_messages(
            ids, [&](Message m) { handed.push_back(std::move(m)); }, [&](const MessageId& id) { gone.push_back(id); });
        tovrin_providers_imap::session_pool::close_idle();
        if (c.expunged) {
            EXPECT_EQ(gone, std::vector<MessageId>{ids[1]}) << c.name;
            continue;
        }
        EXPECT_TRUE(gone.empty()) << c.name;
        ASSERT_EQ(handed.size(), 3u) << c.name;
        for (const auto& m : handed) EXPECT_TRUE(m.body_plain.has_value()) << c.name << " " << m.provider_message_id;
    }
}

// A login the server answers "try again later" (RFC 5530 codes, a BAD) is no refused password: it
// is tried again later, as a server away is; only a refusal of the credentials waits for the person.
TEST(ImapScripted, OnlyARefusalOfTheCredentialsIsARefusedPassword) {
    struct Case {
        const char* status;
        const char* code;
        bool refused;
    };
    const Case cases[] = {
        {"NO", "", true},
        {"NO", "AUTHENTICATIONFAILED", true},
        {"NO", "AUTHORIZATIONFAILED", true},
        {"NO", "EXPIRED", true},
        {"NO", "UNAVAILABLE", false},
        {"NO", "INUSE", false},
        {"NO", "LIMIT", false},
        {"NO", "SERVERBUG", false},
        {"BAD", "", false},
    };
    for (const auto& c : cases) {
        ImapFixture server(options());
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (starts_with(command, "LOGIN")) return Reply{"", c.status, c.code};
            return list_answer(command);
        });
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        const std::string name = std::string(c.status) + " [" + c.code + "]";
        try {
            provider.list_mailboxes(account());
            ADD_FAILURE() << name << ": no failure";
        } catch (const tovrin_domain::ProviderError& e) {
            EXPECT_EQ(e.kind() == Kind::AuthFailed, c.refused) << name << ": " << e.what();
            EXPECT_EQ(tovrin_providers_common::is_unreachable(e), !c.refused) << name;
            if (!c.refused) {
                EXPECT_EQ(std::string(e.what()), "The server could not sign in now. It is tried again later.");
            }
        }
    }
}

// A host that takes the connection, sets TLS up and never greets is given up within the set-up's
// time, as a host that cannot be reached (nothing of an operation went out), not after a read's.
TEST(ImapScripted, AHostThatNeverGreetsIsGivenUpWithinTheSetUpTime) {
    ImapFixture::Options o = options();
    o.greets = false;
    ImapFixture server(o);
    auto config = tovrin_test::imap_config(server);
    config.transport.connect_timeout = std::chrono::milliseconds(200);
    config.transport.io_timeout = tovrin_test::kWaitBound;
    config.transport.command_timeout = tovrin_test::kWaitBound;
    try {
        tovrin_providers_imap::connection::connect_imap(config, server.password());
        ADD_FAILURE() << "a server that never greeted was signed in to";
    } catch (const tovrin_domain::ProviderError& e) {
        EXPECT_EQ(e.kind(), Kind::NetworkTimeout) << e.what();
        EXPECT_TRUE(tovrin_providers_common::is_unreachable(e));
    }
    const auto commands = server.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "<tls>"), 1);
    EXPECT_EQ(commands.size(), 1u);  // no LOGIN went out
}

// A login declined for what only the person can see to (an administrator to call, a privacy rule,
// an alert) is neither a refused password nor a server to ask again at once: its words, as plain
// text, are in the failure and in the connection's log.
TEST(ImapScripted, ALoginDeclinedForThePersonSaysTheServersWords) {
    struct Case {
        const char* code;
        const char* words;
        const char* said;
    };
    const Case cases[] = {
        {"CONTACTADMIN", "Call the help desk at 555-0100", "Call the help desk at 555-0100"},
        {"PRIVACYREQUIRED", "Sign in over a secure link first", "Sign in over a secure link first"},
        {"ALERT", "Your mailbox is suspended: \"overdue\"\x07 <b>pay</b>", "Your mailbox is suspended: 'overdue' <b>pay</b>"},
    };
    for (const auto& c : cases) {
        ImapFixture server(options());
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (starts_with(command, "LOGIN")) return Reply{"", "NO", c.code, c.words};
            return list_answer(command);
        });
        std::vector<std::string> log;
        auto config = tovrin_test::imap_config(server);
        config.connection_log = [&](std::string_view, std::string_view line) { log.emplace_back(line); };
        tovrin_providers_imap::ImapMailProvider provider(config, server.password());
        try {
            provider.list_mailboxes(account());
            ADD_FAILURE() << c.code << ": no failure";
        } catch (const tovrin_domain::ProviderError& e) {
            EXPECT_EQ(e.kind(), Kind::ServerRejected) << c.code;
            // Nothing went out: a queued change waits for the person without using up its tries.
            EXPECT_TRUE(tovrin_providers_common::is_unreachable(e)) << c.code;
            EXPECT_EQ(std::string(e.what()), "The server declined the sign-in. The server said: \"" + std::string(c.said) + "\"");
        }
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
            return l.find(c.said) != std::string::npos && l.find("declined") != std::string::npos;
        })) << c.code;
    }
}

// Without UID EXPUNGE, a \Deleted mark kept as ours (left by a try before a restart) is ours, not
// another program's: it holds up no other removal in the folder. A mark not kept as ours still
// does. A change given up takes its mark back.
TEST(ImapScripted, MarksKeptAsOursAreOursAfterARestart) {
    for (const bool kept : {true, false}) {
        ImapFixture server(options());
        server.add_messages("INBOX", 3);
        server.set_flags("INBOX", 2, {"\\Deleted"});
        std::atomic<bool> expunged{false};
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (command == "UID STORE 3 +FLAGS (\\Deleted)") {
                server.set_flags("INBOX", 3, {"\\Deleted"});
                return Reply{};
            }
            if (command == "UID STORE 2 -FLAGS.SILENT (\\Deleted)") {
                server.set_flags("INBOX", 2, {});
                return Reply{};
            }
            if (command == "EXPUNGE") {
                server.expunge("INBOX", 2);
                server.expunge("INBOX", 3);
                expunged = true;
                return Reply{"* 2 EXPUNGE\r\n* 2 EXPUNGE\r\n"};
            }
            if (expunged && (command == "UID FETCH 3 (UID FLAGS)" || command == "UID FETCH 2 (UID FLAGS)")) return Reply{};
            if (expunged && (command == "UID SEARCH UID 3" || command == "UID SEARCH UID 2")) return Reply{"* SEARCH\r\n"};
            return std::nullopt;
        });
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        imap_live::KeptMarks marks;
        if (kept) marks.keep({"INBOX", 1, 2, "INBOX:2", std::nullopt, std::nullopt});
        provider.with_own_marks(marks.marks());
        bool waits = false;
        try {
            provider.delete_message(MessageId::create(account(), "INBOX:3"));
        } catch (const tovrin_domain::ProviderError& e) {
            waits = tovrin_providers_common::waits_on_other_clients(e);
        }
        EXPECT_EQ(waits, !kept);
        if (kept) {
            EXPECT_TRUE(marks.in("INBOX").empty());
            EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1}));
            continue;
        }
        // Given up: the mark of ours goes; the other one stays as its program left it.
        server.clear_commands();
        provider.take_back_deletion_mark(MessageId::create(account(), "INBOX:2"));
        const auto commands = server.commands();
        EXPECT_LT(index_of(commands, "UID STORE 2 -FLAGS.SILENT (\\Deleted)"), commands.size());
        EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1, 2, 3}));
    }
}

// A move retried after a restart finds the copy its earlier try made, also of a message without
// a Message-ID: by subject, size and arrival time, which a copy keeps. A message in the target
// that differs in one of them is no copy, and the move copies.
TEST(ImapScripted, ARetriedMoveFindsItsCopyOfAMessageWithoutAMessageId) {
    for (const bool same_size : {true, false}) {
        ImapFixture server(options());
        server.add_folder("Archive");
        server.add_messages("INBOX", 3);
        server.set_flags("INBOX", 2, {"\\Deleted"});
        std::atomic<bool> expunged{false};
        const std::string date = "\"01-Jan-2024 10:00:00 +0000\"";
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (command == "UID FETCH 2 (UID FLAGS ENVELOPE RFC822.SIZE INTERNALDATE)")
                return Reply{"* 2 FETCH (UID 2 FLAGS (\\Deleted) RFC822.SIZE 120 INTERNALDATE " + date +
                             " ENVELOPE (\"Mon, 1 Jan 2024 10:00:00 +0000\" \"No id here\" ((\"Ann\" NIL \"ann\" "
                             "\"example.org\")) NIL NIL NIL NIL NIL NIL NIL))\r\n"};
            if (starts_with(command, "UID SEARCH HEADER Subject")) return Reply{"* SEARCH 7\r\n"};
            if (command == "UID FETCH 7 (UID RFC822.SIZE INTERNALDATE)")
                return Reply{std::string("* 1 FETCH (UID 7 RFC822.SIZE ") + (same_size ? "120" : "121") +
                             " INTERNALDATE " + date + ")\r\n"};
            if (starts_with(command, "UID COPY 2 ")) return Reply{};
            if (command == "UID STORE 2 +FLAGS (\\Deleted)") return Reply{};
            if (command == "EXPUNGE") {
                server.expunge("INBOX", 2);
                expunged = true;
                return Reply{"* 2 EXPUNGE\r\n"};
            }
            if (expunged && command == "UID FETCH 2 (UID FLAGS)") return Reply{};
            if (expunged && command == "UID SEARCH UID 2") return Reply{"* SEARCH\r\n"};
            return std::nullopt;
        });
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        EXPECT_NO_THROW(provider.move_message(MessageId::create(account(), "INBOX:2"), MailboxId::create(account(), "Archive")))
            << same_size;
        const auto commands = server.commands();
        EXPECT_EQ(index_of(commands, "UID COPY") < commands.size(), !same_size) << same_size;
        EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1, 3})) << same_size;
    }
}

// After a restart, a move's next try finds its earlier copy of a message with neither a Message-ID
// nor a subject by size, arrival time, sender and Date: the same copy is not made again, and a
// message that differs in any of them is no copy of it.
TEST(ImapScripted, ARetriedMoveFindsItsCopyOfAMessageWithNeitherMessageIdNorSubject) {
    const std::string envelope = "(\"Mon, 1 Jan 2024 10:00:00 +0000\" NIL ((\"Ann\" NIL \"ann\" \"example.org\")) NIL NIL NIL NIL NIL NIL NIL)";
    struct Case {
        const char* name;
        std::string size;
        std::string envelope;
        bool copied_before;
    };
    for (const Case& c : std::vector<Case>{
             {"the same", "120", envelope, true},
             {"another size", "121", envelope, false},
             {"another sender",
              "120",
              "(\"Mon, 1 Jan 2024 10:00:00 +0000\" NIL ((\"Bo\" NIL \"bo\" \"example.org\")) NIL NIL NIL NIL NIL NIL NIL)",
              false},
             {"another Date",
              "120",
              "(\"Mon, 1 Jan 2024 11:00:00 +0000\" NIL ((\"Ann\" NIL \"ann\" \"example.org\")) NIL NIL NIL NIL NIL NIL NIL)",
              false},
         }) {
        ImapFixture server(options());
        server.add_folder("Archive");
        server.add_messages("INBOX", 3);
        server.set_flags("INBOX", 2, {"\\Deleted"});
        std::atomic<bool> expunged{false};
        const std::string date = "\"01-Jan-2024 10:00:00 +0000\"";
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (command == "UID FETCH 2 (UID FLAGS ENVELOPE RFC822.SIZE INTERNALDATE)")
                return Reply{"* 2 FETCH (UID 2 FLAGS (\\Deleted) RFC822.SIZE 120 INTERNALDATE " + date + " ENVELOPE " +
                             envelope + ")\r\n"};
            if (command == "UID SEARCH LARGER 119 SMALLER 121") return Reply{"* SEARCH 7\r\n"};
            if (command == "UID FETCH 7 (UID RFC822.SIZE INTERNALDATE ENVELOPE)")
                return Reply{"* 1 FETCH (UID 7 RFC822.SIZE " + c.size + " INTERNALDATE " + date + " ENVELOPE " + c.envelope +
                             ")\r\n"};
            if (starts_with(command, "UID COPY 2 ")) return Reply{};
            if (command == "UID STORE 2 +FLAGS (\\Deleted)") return Reply{};
            if (command == "EXPUNGE") {
                server.expunge("INBOX", 2);
                expunged = true;
                return Reply{"* 2 EXPUNGE\r\n"};
            }
            if (expunged && command == "UID FETCH 2 (UID FLAGS)") return Reply{};
            if (expunged && command == "UID SEARCH UID 2") return Reply{"* SEARCH\r\n"};
            return std::nullopt;
        });
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        EXPECT_NO_THROW(provider.move_message(MessageId::create(account(), "INBOX:2"), MailboxId::create(account(), "Archive")))
            << c.name;
        const auto commands = server.commands();
        EXPECT_EQ(index_of(commands, "UID COPY") < commands.size(), !c.copied_before) << c.name;
        EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1, 3})) << c.name;
    }
}

// A move whose try stopped after its copy (the original's mark refused, as a connection lost there
// would leave it) keeps where the copy went: with UIDPLUS as COPYUID says, without it as one
// search of the target finds it. The next try, in a process that remembers nothing, finds that
// copy by its UID and copies nothing again.
TEST(ImapScripted, ARetriedMoveFindsTheCopyItKeptByUid) {
    for (const bool uidplus : {true, false}) {
        auto o = options();
        if (uidplus) o.capability += " UIDPLUS";
        ImapFixture server(o);
        server.add_folder("Archive");
        server.add_messages("INBOX", 3);
        std::atomic<int> copies{0};
        std::atomic<int> stores{0};
        std::atomic<bool> expunged{false};
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (starts_with(command, "UID COPY 2 ")) {
                ++copies;
                const auto made = server.add_message("Archive");
                return uidplus ? Reply{"", "OK", "COPYUID 1 2 " + std::to_string(made)} : Reply{};
            }
            // The copy keeps the original's Message-ID; the fixture's own copy is another message.
            if (!uidplus && copies > 0 && starts_with(command, "UID SEARCH HEADER Message-ID") &&
                command.find("<m2@example.org>") != std::string::npos)
                return Reply{"* SEARCH 1\r\n"};
            if (command == "UID STORE 2 +FLAGS (\\Deleted)") {
                if (stores++ == 0) return Reply{"", "NO"};
                server.set_flags("INBOX", 2, {"\\Deleted"});
                return Reply{};
            }
            if (command == "UID EXPUNGE 2" || command == "EXPUNGE") {
                server.expunge("INBOX", 2);
                expunged = true;
                return Reply{"* 2 EXPUNGE\r\n"};
            }
            if (expunged && command == "UID FETCH 2 (UID FLAGS)") return Reply{};
            if (expunged && command == "UID SEARCH UID 2") return Reply{"* SEARCH\r\n"};
            return std::nullopt;
        });
        imap_live::KeptCopies kept;
        const auto records = kept.records();
        const auto provider = [&] {
            tovrin_providers_imap::ImapMailProvider p(tovrin_test::imap_config(server), server.password());
            p.with_copy_records(records);
            return p;
        };
        const auto source = MessageId::create(account(), "INBOX:2");
        const auto archive = MailboxId::create(account(), "Archive");
        EXPECT_EQ(failure_of([&] { provider().move_message(source, archive); }).kind, Kind::ServerRejected) << uidplus;
        const auto made = kept.of("INBOX:2", "Archive");
        ASSERT_TRUE(made) << uidplus;
        EXPECT_EQ(made->uid, 1u) << uidplus;
        EXPECT_EQ(made->validity, 1u) << uidplus;
        EXPECT_NO_THROW(provider().move_message(source, archive)) << uidplus;
        EXPECT_EQ(copies.load(), 1) << uidplus;
        EXPECT_EQ(server.uids("Archive"), (std::vector<std::uint32_t>{1})) << uidplus;
        EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1, 3})) << uidplus;
    }
}

// A change made on a row shown before the folder was renumbered acts only on the same message:
// where the server's message at that UID carries another Message-ID, the change is refused as one
// on a renumbered folder and nothing is sent; on the same message it goes ahead.
TEST(ImapScripted, AChangeOnAStaleIdActsOnlyOnTheSameMessage) {
    enum class Change { remove, move, flags };
    for (const Change change : {Change::remove, Change::move, Change::flags}) {
        for (const bool same : {true, false}) {
            auto o = options();
            o.capability += " UIDPLUS MOVE";
            ImapFixture server(o);
            server.add_folder("Archive");
            server.add_messages("INBOX", 3);
            std::atomic<bool> expunged{false};
            server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
                if (starts_with(command, "UID STORE 2 ")) return Reply{};
                if (command == "UID EXPUNGE 2" || starts_with(command, "UID MOVE 2 ")) {
                    server.expunge("INBOX", 2);
                    expunged = true;
                    return Reply{"* 2 EXPUNGE\r\n"};
                }
                if (expunged && command == "UID FETCH 2 (UID FLAGS)") return Reply{};
                if (expunged && command == "UID SEARCH UID 2") return Reply{"* SEARCH\r\n"};
                return std::nullopt;
            });
            tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
            const auto id = MessageId::create(account(), "INBOX:2");
            const auto inbox = MailboxId::create(account(), "INBOX");
            const std::optional<std::string> shown = same ? "<m2@example.org>" : "<m2@old.example.org>";
            const auto act = [&] {
                if (change == Change::remove) provider.delete_message_in(id, inbox, shown);
                if (change == Change::move) (void)provider.move_message_in(id, inbox, shown, MailboxId::create(account(), "Archive"));
                if (change == Change::flags) provider.update_flags_in(id, inbox, shown, {MessageFlag::read});
            };
            const std::string name = std::to_string(static_cast<int>(change)) + (same ? " same" : " other");
            if (same) {
                EXPECT_NO_THROW(act()) << name;
            } else {
                const auto f = failure_of(act);
                EXPECT_EQ(f.kind, Kind::ServerRejected) << name;
                EXPECT_NE(f.text.find("UIDVALIDITY changed"), std::string::npos) << name << ": " << f.text;
            }
            const auto commands = server.commands();
            const bool sent = std::any_of(commands.begin(), commands.end(), [](const std::string& c) {
                return starts_with(c, "UID STORE") || starts_with(c, "UID MOVE") || starts_with(c, "UID EXPUNGE");
            });
            EXPECT_EQ(sent, same) << name;
            tovrin_providers_imap::session_pool::close_idle();
        }
    }
}

// A delete or move tried again after the server carried it out (the original gone, an expunge of
// an earlier try or of another client took it) stores nothing on the gone UID: some servers answer
// that with BAD, which would fail the change at every try. The move is done where its copy is found
// in the target, by the UID kept for it or by Message-ID; a UID that goes between the look and the
// mark (the mark answered BAD) is done too.
TEST(ImapScripted, AChangeTheServerHasDoneIsNotSentAgain) {
    struct Case {
        const char* name;
        bool move;
        bool gone_before;  // else it goes when the mark is sent
        bool kept;         // the move's copy kept by UID, else found by Message-ID
        std::optional<std::string> answered;
    };
    const Case cases[] = {
        {"move, copy kept", true, true, true, "Archive:1"},
        {"move, copy by Message-ID", true, true, false, "Archive:1"},
        {"delete", false, true, false, std::nullopt},
        {"move, gone at the mark", true, false, false, std::nullopt},
        {"delete, gone at the mark", false, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        ImapFixture server(options());
        server.add_folder("Archive");
        server.add_messages("INBOX", 3);
        if (c.gone_before) {
            server.add_message("Archive");
            server.expunge("INBOX", 2);
        }
        std::atomic<int> marks{0};
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            if (starts_with(command, "UID STORE 2 +FLAGS")) {
                ++marks;
                server.expunge("INBOX", 2);
                return Reply{"", "BAD"};
            }
            if (starts_with(command, "UID COPY 2 ")) {
                server.add_message("Archive");
                return Reply{};
            }
            if (starts_with(command, "UID SEARCH HEADER Message-ID") && command.find("<m2@example.org>") != std::string::npos)
                return Reply{"* SEARCH 1\r\n"};
            return std::nullopt;
        });
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        imap_live::KeptCopies kept;
        if (c.kept) {
            kept.records().keep(MessageId::create(account(), "INBOX:2"), MailboxId::create(account(), "Archive"),
                                tovrin_providers_imap::CopiedUid{1, 1});
            provider.with_copy_records(kept.records());
        }
        const auto id = MessageId::create(account(), "INBOX:2");
        std::optional<MessageId> moved;
        try {
            if (c.move)
                moved = provider.move_message_in(id, MailboxId::create(account(), "INBOX"), "<m2@example.org>",
                                                 MailboxId::create(account(), "Archive"));
            else
                provider.delete_message(id);
        } catch (const tovrin_domain::ProviderError& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
        EXPECT_EQ(marks.load(), c.gone_before ? 0 : 1) << c.name;
        if (c.answered) {
            EXPECT_EQ(moved, MessageId::create(account(), *c.answered)) << c.name;
        }
        const auto commands = server.commands();
        EXPECT_EQ(index_of(commands, "UID COPY") < commands.size(), c.move && !c.gone_before) << c.name;
        EXPECT_EQ(index_of(commands, "EXPUNGE"), commands.size()) << c.name;
        EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1, 3})) << c.name;
        EXPECT_EQ(server.uids("Archive").size(), c.move || c.gone_before ? 1u : 0u) << c.name;
    }
}

// Without UID EXPUNGE, two removals of this program in one folder at once (two composers each
// replacing its draft) both finish, each old copy gone, where one's view of the folder lags the
// other's: one whose look missed the other's fresh mark takes it off the program's list of its
// marks before that one checks, or one's expunge is done before the other session is told of it
// and still shows its mark. Neither removal takes its own mark for another client's.
TEST(ImapScripted, TwoRemovalsInOneFolderAtOnceEachFinish) {
    enum class Lag { mark_missed, expunge_untold };
    for (const Lag lag : {Lag::mark_missed, Lag::expunge_untold}) {
        const std::string name = lag == Lag::mark_missed ? "mark missed" : "expunge untold";
        ImapFixture server(options());
        server.add_folder("Drafts");
        server.add_messages("Drafts", 2);
        std::mutex mutex;
        std::condition_variable changed;
        std::set<std::uint32_t> marked;
        std::thread::id first_session;
        bool second_searched = false, first_expunging = false, second_fetched = false, second_went_on = false,
             first_done = false;
        const auto await = [&](std::unique_lock<std::mutex>& lock, const bool& event, const char* what) {
            if (!changed.wait_for(lock, tovrin_test::kWaitBound, [&] { return event; }))
                ADD_FAILURE() << name << ": never came: " << what;
        };
        const auto expunge_marked = [&] {
            for (std::uint32_t uid : marked) server.expunge("Drafts", uid);
            marked.clear();
        };
        const auto flags_of = [](const std::set<std::uint32_t>& shown) {
            std::string out;
            for (std::uint32_t uid : {1u, 2u})
                out += "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" +
                       (shown.count(uid) ? "\\Deleted" : "") + "))\r\n";
            return out;
        };
        const auto search_of = [](const std::set<std::uint32_t>& shown) {
            std::string out = "* SEARCH";
            for (std::uint32_t uid : shown) out += " " + std::to_string(uid);
            return out + "\r\n";
        };
        server.script([&](const std::string& command, const std::string&) -> std::optional<Reply> {
            std::unique_lock lock(mutex);
            const bool first = std::this_thread::get_id() == first_session || command == "UID STORE 1 +FLAGS (\\Deleted)";
            if (!first && second_fetched && !second_went_on) {
                second_went_on = true;
                changed.notify_all();
            }
            if (command == "UID STORE 1 +FLAGS (\\Deleted)") {
                first_session = std::this_thread::get_id();
                marked.insert(1);
                server.set_flags("Drafts", 1, {"\\Deleted"});
                return Reply{};
            }
            if (command == "UID STORE 2 +FLAGS (\\Deleted)") {
                if (lag == Lag::expunge_untold) await(lock, first_done, "the first removal's end");
                marked.insert(2);
                server.set_flags("Drafts", 2, {"\\Deleted"});
                return Reply{};
            }
            if (command == "UID STORE 2 -FLAGS.SILENT (\\Deleted)") {
                marked.erase(2);
                server.set_flags("Drafts", 2, {});
                return Reply{};
            }
            if (command == "UID SEARCH DELETED") {
                // The first session is not told of the second removal's mark (made by now or soon).
                if (first) return Reply{search_of(lag == Lag::mark_missed ? std::set<std::uint32_t>{1} : marked)};
                second_searched = true;
                changed.notify_all();
                if (lag == Lag::mark_missed) await(lock, first_expunging, "the first removal's expunge");
                // Untold of the first removal's expunge, this session still shows that message marked.
                return Reply{search_of(lag == Lag::mark_missed ? marked : std::set<std::uint32_t>{1, 2})};
            }
            if (command == "UID FETCH 1:* (UID FLAGS)") {
                if (!first) {
                    second_fetched = true;
                    return Reply{flags_of(lag == Lag::mark_missed ? marked : std::set<std::uint32_t>{1, 2})};
                }
                if (lag == Lag::expunge_untold) return Reply{flags_of(marked)};
                await(lock, second_searched, "the second removal's search");
                return Reply{flags_of({1})};
            }
            // Whether the server still holds a message, as it is now.
            for (std::uint32_t uid : {1u, 2u}) {
                const std::string n = std::to_string(uid);
                const auto held = server.uids("Drafts");
                const bool holds = std::find(held.begin(), held.end(), uid) != held.end();
                const std::string flags = marked.count(uid) ? "(\\Deleted)" : "()";
                if (command == "UID FETCH " + n + " (UID FLAGS)")
                    return Reply{holds ? "* " + n + " FETCH (UID " + n + " FLAGS " + flags + ")\r\n" : ""};
                if (command == "UID SEARCH UID " + n) return Reply{holds ? "* SEARCH " + n + "\r\n" : "* SEARCH\r\n"};
            }
            if (command == "EXPUNGE") {
                if (first && lag == Lag::mark_missed) {
                    first_expunging = true;
                    changed.notify_all();
                    await(lock, second_went_on, "the second removal's next step");
                }
                expunge_marked();
                return Reply{};
            }
            return std::nullopt;
        });
        tovrin_providers_imap::ImapMailProvider provider(tovrin_test::imap_config(server), server.password());
        const auto remove = [&](const char* ref) {
            try {
                provider.delete_draft(MessageId::create(account(), ref));
            } catch (const tovrin_domain::ProviderError& e) {
                ADD_FAILURE() << name << ": " << ref << ": " << e.what();
            }
        };
        std::thread first_removal([&] {
            remove("Drafts:1");
            const std::lock_guard lock(mutex);
            first_done = true;
            changed.notify_all();
        });
        std::thread second_removal([&] { remove("Drafts:2"); });
        first_removal.join();
        second_removal.join();
        tovrin_providers_imap::session_pool::close_idle();
        EXPECT_EQ(server.uids("Drafts"), std::vector<std::uint32_t>{}) << name;
        const auto commands = server.commands();
        EXPECT_EQ(index_of(commands, "UID STORE 2 -FLAGS"), commands.size()) << name;
    }
}

}  // namespace imap_scripted_answers
