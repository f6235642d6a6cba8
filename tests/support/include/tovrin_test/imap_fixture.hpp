#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tovrin_test {

// A small IMAP4rev1 server on 127.0.0.1 over implicit TLS (certificate of a throw-away CA, see
// ca_file()) that serves folders held in memory and answers chosen commands as a script says:
// for the answers of real servers that Dovecot never gives. It reads: LOGIN, CAPABILITY, NOOP,
// LIST, SELECT, EXAMINE, STATUS, FETCH and UID FETCH (UID, FLAGS, ENVELOPE, INTERNALDATE,
// RFC822.SIZE, BODY.PEEK[]), UID SEARCH (ALL, UID, SEEN, UNSEEN, NOT, OR), CLOSE and LOGOUT;
// anything else is answered BAD. Every connection runs on a thread of its own.
class ImapFixture {
public:
    struct Options {
        std::string user = "tester";
        std::string password = "secret";
        // Announced in the greeting, to CAPABILITY and after LOGIN.
        std::string capability = "IMAP4rev1";
        // False: a selected session learns nothing of other sessions' changes (new mail, flags,
        // expunges) until it selects the folder again, as RFC 3501 allows; its searches and
        // fetches answer from what it saw at SELECT.
        bool tells_selected_sessions = true;
        std::uint32_t uid_validity = 1;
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

    ImapFixture();
    explicit ImapFixture(Options options);
    ~ImapFixture();
    ImapFixture(const ImapFixture&) = delete;
    ImapFixture& operator=(const ImapFixture&) = delete;

    std::string host() const;  // "127.0.0.1"
    int port() const;          // implicit TLS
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
    // Every command received, in order, without its tag (LOGIN without its arguments).
    std::vector<std::string> commands() const;
    void clear_commands();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin_test
