#pragma once
// A scripted IMAP server on 127.0.0.1 for answers no real server gives on demand: each connection
// runs in a thread of its own, in TLS from the first byte or in plain text with STARTTLS offered
// or not, and the script answers every command it knows (LOGIN, CAPABILITY, NOOP, STARTTLS and
// LOGOUT have answers of their own otherwise).
#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tovrin_providers_imap/config.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "tovrin_test/test_ca.hpp"

namespace imap_scripted {

struct Reply {
    explicit Reply(std::string untagged_lines = {}, std::string answer = "OK", std::string response_code = {})
        : untagged(std::move(untagged_lines)), status(std::move(answer)), code(std::move(response_code)) {}
    std::string untagged;  // whole lines, CRLF included
    std::string status;    // OK, NO or BAD
    std::string code;      // response code without brackets
};

class ScriptedImap {
public:
    enum class Start { tls, plain };
    struct Options {
        Start start = Start::tls;
        bool offer_starttls = false;  // plain start only
        std::string capabilities = "IMAP4rev1 LITERAL+";
    };
    // The command without its tag (a literal stands as {N}, its bytes in `literal`); none: the
    // server's own answer.
    using Script = std::function<std::optional<Reply>(const std::string& command, const std::string& literal)>;

    ScriptedImap(Options options, Script script);
    ~ScriptedImap();
    ScriptedImap(const ScriptedImap&) = delete;
    ScriptedImap& operator=(const ScriptedImap&) = delete;

    std::uint16_t port() const { return port_; }
    // A provider configuration for this server (its CA trusted, short time-outs).
    tovrin_providers_imap::ImapConfig config() const;
    // Every command received, without tags, in order; "<tls>" where TLS began on a connection.
    std::vector<std::string> commands() const;

private:
    void serve(int fd);

    tovrin_test::TempDir dir_;
    tovrin_test::TestCa ca_;
    Options options_;
    Script script_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<int> client_fds_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace imap_scripted
