#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin_test {

// A small IMAP4rev1 server on 127.0.0.1, in TLS from the first byte (certificate of a throw-away
// CA, see ca_file()) or in plain text with STARTTLS offered or not, that serves folders held in
// memory and answers chosen commands as a script says: for the answers of real servers that
// Dovecot never gives. It reads: LOGIN, CAPABILITY, NOOP, STARTTLS, LIST, SELECT, EXAMINE,
// STATUS, FETCH and UID FETCH (UID, FLAGS, ENVELOPE, INTERNALDATE, RFC822.SIZE, BODY.PEEK[]),
// UID SEARCH (ALL, UID, SEEN, UNSEEN, NOT, OR), CLOSE and LOGOUT; anything else is answered BAD
// unless a script or a rule answers it. Every connection runs on a thread of its own.
class ImapFixture {
public:
    enum class Start { tls, plain };
    struct Options {
        Start start = Start::tls;
        // Plain start only: STARTTLS is announced and upgrades the connection.
        bool offer_starttls = false;
        std::string user = "tester";
        std::string password = "secret";
        // Announced in the greeting, to CAPABILITY and after LOGIN.
        std::string capability = "IMAP4rev1";
        // False: a selected session learns nothing of other sessions' changes (new mail, flags,
        // expunges) until it selects the folder again, as RFC 3501 allows; its searches and
        // fetches answer from what it saw at SELECT.
        bool tells_selected_sessions = true;
        std::uint32_t uid_validity = 1;
        // False: the connection is taken (TLS set up where it starts so) and nothing is ever said,
        // as a host does whose server hangs.
        bool greets = true;
    };

    // An answer the script gives in place of the server's own: to every command that starts with
    // `command` (after the tag, compared case-insensitively), these untagged lines (without
    // "\r\n") and a tagged reply of `status` ("OK", "NO" or "BAD"). `times` < 0: every time.
    struct Rule {
        std::string command;
        std::vector<std::string> untagged;
        std::string status = "OK";
        int times = -1;
    };

    // A script's answer: untagged lines (whole, "\r\n" included, literals too), the tagged
    // reply's status ("OK", "NO" or "BAD"), its response code without brackets and its text.
    struct Reply {
        explicit Reply(std::string untagged_lines = {}, std::string answer = "OK", std::string response_code = {},
                       std::string words = "done")
            : untagged(std::move(untagged_lines)),
              status(std::move(answer)),
              code(std::move(response_code)),
              text(std::move(words)) {}
        std::string untagged;
        std::string status;
        std::string code;
        std::string text;
        // The untagged lines, then the connection closed without a tagged reply: a hang-up.
        bool hang_up = false;
    };
    // Asked first for every command, without its tag (a literal stands as {N}, its bytes in
    // `literal`); none: a rule's or the server's own answer. Called on the connection's thread,
    // without the fixture's lock held.
    using Script = std::function<std::optional<Reply>(const std::string& command, const std::string& literal)>;

    ImapFixture();
    explicit ImapFixture(Options options);
    ~ImapFixture();
    ImapFixture(const ImapFixture&) = delete;
    ImapFixture& operator=(const ImapFixture&) = delete;

    std::string host() const;  // "127.0.0.1"
    int port() const;
    std::filesystem::path ca_file() const;
    std::string user() const;
    std::string password() const;

    // Folders ('/' separates levels); INBOX is there from the start.
    void add_folder(const std::string& name);
    // Appends a message as another client would (the next UID of the folder): "Message <n>" from
    // s<n>@example.org with Message-ID <m<n>@example.org>, n its UID, dated and arrived now.
    // Answers the UID.
    std::uint32_t add_message(const std::string& folder, const std::vector<std::string>& flags = {});
    void add_messages(const std::string& folder, int count);
    // Changes as another client makes them (seen by selected sessions as Options say).
    void set_flags(const std::string& folder, std::uint32_t uid, const std::vector<std::string>& flags);
    void expunge(const std::string& folder, std::uint32_t uid);
    std::vector<std::uint32_t> uids(const std::string& folder) const;

    void answer(Rule rule);
    void script(Script script);
    // Every command received, in order, without its tag (LOGIN without its arguments, a literal
    // as {N}); "<tls>" where TLS began on a connection.
    std::vector<std::string> commands() const;
    // The connections taken so far, once every connection clients have opened is taken (waited
    // for up to the tests' shared bound): one whose client gave up before the server got to it,
    // or before its TLS began, counts too.
    std::size_t connections() const;
    void clear_commands();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin_test
