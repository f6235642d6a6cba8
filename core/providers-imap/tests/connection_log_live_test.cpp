// The account's verbose connection log against the real Dovecot and SMTP sink: commands and
// answers are written, credentials and message bodies never are; a connection from the pool
// logs only for the account that borrows it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <mutex>

#include "../src/protocol_log.hpp"
#include "live_support.hpp"
#include "tovrin_providers_imap/session_pool.hpp"
#include "tovrin_test/smtp_sink.hpp"

using namespace imap_live;
namespace wire = tovrin_providers_imap::wire;

namespace {

// Lines as the log receives them, "<channel> <line>", from any thread.
struct LogRecorder {
    std::mutex lock;
    std::vector<std::string> lines;

    // The returned function holds a pointer to this recorder, so the recorder must outlive every
    // provider that logs through it. The tests therefore declare it before the config and the
    // provider, which are destroyed first.
    tovrin_providers_common::ConnectionLog log() {
        return [this](std::string_view channel, std::string_view line) {
            std::lock_guard guard(lock);
            lines.push_back(std::string(channel) + " " + std::string(line));
        };
    }
    // Hands over the lines and leaves the recorder empty in one locked step, so each phase of a
    // test sees just its own lines and none is lost between reading and clearing.
    std::vector<std::string> taken() {
        std::lock_guard guard(lock);
        return std::exchange(lines, {});
    }
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// EVP_EncodeBlock also writes a closing NUL, which needs one extra byte, but leaves it out of the
// length it returns. For 4 input bytes the buffer is 4 * 2 + 1 = 9, the call returns 8, and the
// resize drops the NUL.
std::string base64_of(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The quote inside is deliberate: an IMAP quoted string sends it with a backslash, so the password
// has two written forms to look for.
constexpr const char* kImapPassword = "Imap-P4ss\"phrase";
constexpr const char* kSmtpPassword = "Smtp-P4ssphrase";
// Stands in the stored message and in the draft, so finding it in a log means body text got
// through.
constexpr const char* kBodyMark = "Confidential-body-line-7731";

// Started on first use and shared by later calls, so folders and messages put there stay for the
// rest of the run.
tovrin_test::DovecotPeer& log_peer() {
    static auto p = [] {
        tovrin_test::DovecotPeer::Options o;
        o.password = kImapPassword;
        return std::make_unique<tovrin_test::DovecotPeer>(o);
    }();
    return *p;
}

// One sink serves both passes of the SMTP test, which is why that test clears it at the start of
// each.
tovrin_test::SmtpSink& log_sink() {
    static auto s = [] {
        tovrin_test::SmtpSink::Options o;
        o.password = kSmtpPassword;
        return std::make_unique<tovrin_test::SmtpSink>(o);
    }();
    return *s;
}

tovrin_domain::MessageDraft logged_draft() {
    tovrin_domain::MessageDraft d;
    d.account_id = test_account();
    d.from_email = log_sink().user();
    d.to = {{std::string("Ann Lee"), "ann@example.org"}};
    d.subject = "Plans";
    // Two lines, so that a log hiding just the first line of a body would still be caught by the
    // search for "Second line".
    d.body_plain = std::string(kBodyMark) + "\r\nSecond line";
    return d;
}

// Every secret and body form the log must never hold.
void expect_nothing_secret(const std::vector<std::string>& lines) {
    const std::string text = joined(lines);
    // Besides the raw texts this covers the escaped IMAP password, the AUTH PLAIN token (NUL,
    // user, NUL, password in base64) and the separate base64 lines of AUTH LOGIN. The plain user
    // name is not listed, because it is also the sender address and rightly shows up in MAIL FROM.
    for (const std::string& secret :
         {std::string(kImapPassword), std::string("Imap-P4ss\\\"phrase"), std::string(kSmtpPassword),
          base64_of(std::string(1, '\0') + log_sink().user() + std::string(1, '\0') + kSmtpPassword), base64_of(kSmtpPassword),
          base64_of(log_sink().user()), std::string(kBodyMark), std::string("Second line")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " logged:\n" << text;
}

TEST(ConnectionLogLive, ImapCommandsAndAnswersWithoutPasswordOrBodies) {
    // Forces a new connection. One left in the pool would skip the connect, greeting and LOGIN
    // lines expected below.
    tovrin_providers_imap::session_pool::close_idle();
    create_folder(log_peer(), "Drafts");
    append_one(log_peer(), "INBOX",
               "From: ann@example.org\r\nTo: tester@example.org\r\nSubject: Report\r\n\r\n" + std::string(kBodyMark) +
                   "\r\n");
    LogRecorder recorder;
    auto config = config_for(log_peer());
    config.connection_log = recorder.log();
    tovrin_providers_imap::ImapMailProvider p(config, kImapPassword);
    p.list_mailboxes(test_account());
    const auto fetched = p.fetch_message(tovrin_domain::MessageId{test_account(), "INBOX:1"});
    ASSERT_TRUE(fetched.body_plain);
    // Proves that the body really came over the connection; otherwise its absence from the log
    // would mean nothing.
    EXPECT_NE(fetched.body_plain->find(kBodyMark), std::string::npos);
    p.save_draft(logged_draft());
    const auto lines = recorder.taken();
    const std::string text = joined(lines);
    EXPECT_TRUE(has_line_starting(lines, "imap * Connecting to " + log_peer().host() + ":")) << text;
    EXPECT_TRUE(has_line_starting(lines, "imap * TLS connection established")) << text;
    EXPECT_TRUE(has_line_starting(lines, "imap S: * OK")) << text;  // the greeting
    // Compares the whole line instead of a prefix, so anything written after the hidden mark
    // fails.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "imap C: T1 LOGIN [hidden]"), lines.end()) << text;
    EXPECT_TRUE(has_line_starting(lines, "imap S: T1 OK")) << text;
    EXPECT_NE(text.find("C: T"), std::string::npos);
    EXPECT_NE(text.find(" LIST "), std::string::npos) << text;
    EXPECT_NE(text.find("SELECT \"INBOX\""), std::string::npos) << text;
    // The fetched message and the appended draft stand as their sizes.
    EXPECT_NE(text.find("BODY[] {"), std::string::npos) << text;
    EXPECT_NE(text.find("APPEND \"Drafts\""), std::string::npos) << text;
    EXPECT_NE(text.find(" bytes>"), std::string::npos) << text;
    expect_nothing_secret(lines);
    for (const auto& l : lines) EXPECT_EQ(l.rfind("imap ", 0), 0u) << l;

    // The idle connection goes back to the pool without the log: an account that does not log
    // borrows it and nothing is written; one that logs gets its lines again.
    const tovrin_domain::MessageId first{test_account(), "INBOX:1"};
    // Same server, user and password as the first provider but no log, so it can borrow the same
    // idle connection.
    tovrin_providers_imap::ImapMailProvider silent(config_for(log_peer()), kImapPassword);
    silent.fetch_message(first);
    EXPECT_TRUE(recorder.taken().empty());
    p.fetch_message(first);
    const auto again = recorder.taken();
    EXPECT_TRUE(has_line_starting(again, "imap C: ")) << joined(again);
    // A new connection would open with T1 LOGIN again.
    EXPECT_FALSE(has_line_starting(again, "imap C: T1 LOGIN")) << "a pooled connection is reused";
}

TEST(ConnectionLogLive, SmtpDialogueWithoutCredentialsOrMessage) {
    // Runs once with the upgrade by STARTTLS and once with TLS from the start; the dialogue must
    // be logged alike in both.
    for (const int port : {log_sink().starttls_port(), log_sink().tls_port()}) {
        // Makes the wait for one message and the read of message 0 below refer to this pass, not
        // the previous one.
        log_sink().clear();
        LogRecorder recorder;
        tovrin_providers_imap::ImapConfig config;
        // Names under .invalid never resolve, so sending works only if smtp_host is used and the
        // IMAP host is left alone.
        config.host = "imap.invalid";
        config.smtp_host = log_sink().host();
        config.smtp_port = static_cast<std::uint16_t>(port);
        config.username = log_sink().user();
        config.transport.ca_file = log_sink().ca_file();
        config.connection_log = recorder.log();
        tovrin_providers_imap::ImapMailProvider p(config, kSmtpPassword);
        p.send_message(logged_draft());
        // Must come before reading message 0, and as an ASSERT it stops the test when nothing
        // arrived.
        ASSERT_TRUE(log_sink().wait_for_messages(1));
        EXPECT_NE(log_sink().messages().at(0).data.find(kBodyMark), std::string::npos);
        const auto lines = recorder.taken();
        const std::string text = joined(lines);
        EXPECT_TRUE(has_line_starting(lines, "smtp * Connecting to ")) << text;
        EXPECT_TRUE(has_line_starting(lines, "smtp S: 220")) << text;
        EXPECT_TRUE(has_line_starting(lines, "smtp C: EHLO ")) << text;
        EXPECT_TRUE(has_line_starting(lines, "smtp C: AUTH ")) << text;
        // Only the mechanism stays of AUTH; the lines that follow it are hidden whole.
        for (const auto& l : lines) {
            if (l.rfind("smtp C: AUTH ", 0) != 0) continue;
            // The mechanism is settled between client and server, and the first response may or
            // may not share the AUTH line, so all four forms are accepted.
            EXPECT_TRUE(l == "smtp C: AUTH PLAIN" || l == "smtp C: AUTH PLAIN [hidden]" || l == "smtp C: AUTH LOGIN" ||
                        l == "smtp C: AUTH LOGIN [hidden]")
                << l;
        }
        // Credentials sent on the AUTH line leave its hidden form; sent afterwards, they leave a
        // line that is hidden whole. One of the two must be there, or the exchange was not logged
        // at all.
        EXPECT_TRUE(text.find("smtp C: AUTH PLAIN [hidden]") != std::string::npos ||
                    text.find("smtp C: [hidden]") != std::string::npos)
            << text;
        // 235 is the server's acceptance of the login, so the lines above come from a real,
        // successful exchange.
        EXPECT_TRUE(has_line_starting(lines, "smtp S: 235")) << text;
        EXPECT_TRUE(has_line_starting(lines, "smtp C: MAIL FROM:")) << text;
        EXPECT_TRUE(has_line_starting(lines, "smtp C: RCPT TO:<ann@example.org>")) << text;
        EXPECT_TRUE(has_line_starting(lines, "smtp C: DATA")) << text;
        EXPECT_NE(text.find(" bytes> of message data"), std::string::npos) << text;
        EXPECT_TRUE(has_line_starting(lines, "smtp * Message sent")) << text;
        expect_nothing_secret(lines);
    }
}

// The log form of commands and SMTP lines, case by case.
TEST(ConnectionLogForm, CredentialsAndBodiesNeverAppear) {
    struct ImapCase {
        wire::Command command;
        std::string logged;
    };
    // LOGIN hides its arguments in either letter case and whether they are quoted or sent as a
    // literal. APPEND keeps the folder and flags and gives just the size of the message: 10 bytes
    // of header, 4 of line breaks and 9 of text make 23.
    const ImapCase imap[] = {
        {wire::Command("LOGIN").string("bob").string("pw-1"), "LOGIN [hidden]"},
        {wire::Command("login").string("bob").literal("p\xC3\xA4ss"), "login [hidden]"},
        {wire::Command("AUTHENTICATE").atom("XOAUTH2").atom("dXNlcj1ib2IBYXV0aD1CZWFyZXIgdG9rAQE="),
         "AUTHENTICATE [hidden]"},
        {wire::Command("SELECT").mailbox("INBOX"), "SELECT \"INBOX\""},
        {wire::Command("APPEND").mailbox("Drafts").raw("(\\Draft)").literal("Subject: x\r\n\r\nbody-text"),
         "APPEND \"Drafts\" (\\Draft) {23} <23 bytes>"},
    };
    for (const auto& c : imap) EXPECT_EQ(c.command.log_text(), c.logged);

    namespace pl = tovrin_providers_imap::protocol_log;
    // The function gets one line without knowing what came before, so whatever it does not
    // recognise as a command is hidden. That covers the bare lines of an AUTH exchange, and
    // AUTHORIZE too, since the command must match as a whole word. The verb is matched in any
    // letter case and logged as AUTH, while the mechanism keeps its spelling. A trailing CRLF is
    // dropped.
    const std::pair<std::string, std::string> smtp[] = {
        {"EHLO client.example\r\n", "EHLO client.example"},
        {"AUTH PLAIN AGJvYgBwdw==\r\n", "AUTH PLAIN [hidden]"},
        {"auth xoauth2 dXNlcj1ib2IBYXV0aD1CZWFyZXIgdG9rAQE=", "AUTH xoauth2 [hidden]"},
        {"AUTH LOGIN", "AUTH LOGIN"},
        {"Ym9i", "[hidden]"},  // the lines of an AUTH exchange
        {"cHctMQ==", "[hidden]"},
        {"MAIL FROM:<a@example.org> SIZE=12", "MAIL FROM:<a@example.org> SIZE=12"},
        {"RCPT TO:<b@example.org>", "RCPT TO:<b@example.org>"},
        {"DATA", "DATA"},
        {"QUIT", "QUIT"},
        {"AUTHORIZE me", "[hidden]"},
    };
    for (const auto& [line, logged] : smtp) EXPECT_EQ(pl::smtp_command(line), logged) << line;

    // Only quoted values that follow a body item are replaced by their size; ENVELOPE strings stay
    // readable and literals already given as a size pass unchanged. Sizes count the text without
    // its escapes: Dear "Bob", hi is 14 bytes although the line carries two more backslashes. A
    // quote that never closes hides everything to the end of the line, 12 bytes here.
    const std::pair<std::string, std::string> answers[] = {
        {"* 1 FETCH (UID 4 BODY[] {12} <12 bytes>)", "* 1 FETCH (UID 4 BODY[] {12} <12 bytes>)"},
        {"* 1 FETCH (UID 4 BODY[TEXT] \"Dear \\\"Bob\\\", hi\" FLAGS (\\Seen))",
         R"(* 1 FETCH (UID 4 BODY[TEXT] <14 bytes> FLAGS (\Seen)))"},
        {R"(* 2 FETCH (body[1.2]<0> "abc" RFC822 "x"))", R"(* 2 FETCH (body[1.2]<0> <3 bytes> RFC822 <1 bytes>))"},
        {R"(* 3 FETCH (ENVELOPE ("date" "Subject" NIL) BINARY[1] "b"))",
         R"(* 3 FETCH (ENVELOPE ("date" "Subject" NIL) BINARY[1] <1 bytes>))"},
        {R"(* 4 FETCH (RFC822.TEXT "unterminated)", "* 4 FETCH (RFC822.TEXT <12 bytes>"},
        {"* OK [UIDVALIDITY 3] UIDs valid", "* OK [UIDVALIDITY 3] UIDs valid"},
    };
    for (const auto& [answer, logged] : answers) EXPECT_EQ(pl::imap_answer(answer), logged) << answer;

    // Each byte outside printable ASCII becomes one question mark, so the tab gives one, the
    // two-byte letter two and the escape byte one. Terminal control sequences thus lose their
    // effect.
    EXPECT_EQ(pl::printable("a\tb\xC3\xA4\x1b[2J"), "a?b???[2J");
    const std::string longLine(1500, 'x');
    // The cut comes after 1000 characters, and the note gives the full length, not the number left
    // out.
    EXPECT_EQ(pl::printable(longLine), std::string(1000, 'x') + "... (1500 bytes)");
}

}  // namespace

// A server's line of 16 MB of section names that never close (or whose origin never closes) is
// logged in one pass: each name used to search the rest of the line for its bracket.
TEST(ConnectionLogForm, UnclosedSectionNamesAreReadInOnePass) {
    namespace pl = tovrin_providers_imap::protocol_log;
    constexpr std::size_t kBytes = std::size_t{16} << 20;
    // The three units leave open a section, an origin right after an empty section, and an origin
    // that already has a digit.
    for (const std::string unit : {"BODY[", "BODY[]<", "BINARY[1]<0"}) {
        std::string line = "* 1 FETCH (";
        while (line.size() < kBytes) line += unit;
        // No value follows any of the names, so the line must come back unchanged. EXPECT_TRUE is
        // used instead of EXPECT_EQ so that a failure does not print two texts of 16 MB.
        EXPECT_TRUE(pl::imap_answer(line) == line) << unit;
    }
    // Closed sections after a long unclosed run are still found.
    std::string line = "* 1 FETCH (" + std::string(1 << 20, '[');
    // Adds 1000 origins that open before the one closing bracket of that kind in the line, the one
    // in BODY[1]<0>.
    for (int i = 0; i < 1000; ++i) line += "BODY[]<";
    line += "BODY[1]<0> \"abc\" BODY[2] \"de\")";
    // Checks just the end: "abc" must shrink to 3 bytes and "de" to 2, which fails if the scan
    // gives up after the unclosed names.
    EXPECT_TRUE(pl::imap_answer(line).ends_with("BODY[1]<0> <3 bytes> BODY[2] <2 bytes>)"));
}
