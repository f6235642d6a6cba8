// The provider against scripted answers that real servers give only now and then: a plain-text
// server without STARTTLS, APPEND dropping its flags, a message held but sent without a body, a
// drafts folder made by another client while we made ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_providers_imap/session_pool.hpp"
#include "tovrin_test/imap_fixture.hpp"
#include "tovrin_test/imap_fixture_config.hpp"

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
            if (command == "EXPUNGE" || command == "UID EXPUNGE 2") return Reply{};
            if (command == "UID SEARCH UID 2") return Reply{"* SEARCH\r\n"};
            if (command == "UID FETCH 2 (UID)") return Reply{"* 2 FETCH (UID 2)\r\n"};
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

}  // namespace imap_scripted_answers
