/*
 * Runs a small IMAP server on the loopback address, with one thread accepting connections and one
 * more serving each of them. A served connection turns bytes into lines, splits off the tag,
 * gathers literals, records the command and then asks the script; a built-in answer stands in when
 * the script gives none. The mutex guards the recorded commands, the client sockets and the thread
 * list, but is not held while the script runs, so scripts on different connections can overlap.
 * Client sockets stay open until the destructor has joined the threads that use them.
 */
#include "scripted_imap.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace imap_scripted {

namespace {

// One connection: plain text until STARTTLS, TLS after.
struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    // Bytes received but not yet consumed: one read may carry several commands, or a literal with
    // the line after it.
    std::string pending;

    bool write(const std::string& text) {
        if (ssl) return SSL_write(ssl, text.data(), static_cast<int>(text.size())) > 0;
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // False on a closed connection and on an error alike; both callers then give up with no value.
    bool fill() {
        char buf[4096];
        const int n = ssl ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
        if (n <= 0) return false;
        pending.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    std::optional<std::string> line() {
        for (;;) {
            if (const auto end = pending.find("\r\n"); end != std::string::npos) {
                std::string out = pending.substr(0, end);
                pending.erase(0, end + 2);
                return out;
            }
            if (!fill()) return std::nullopt;
        }
    }
    std::optional<std::string> bytes(std::size_t n) {
        while (pending.size() < n)
            if (!fill()) return std::nullopt;
        std::string out = pending.substr(0, n);
        pending.erase(0, n);
        return out;
    }
};

}  // namespace

// SIGPIPE is ignored for the whole process because SSL_write has no counterpart to the
// MSG_NOSIGNAL used for plain sends.
ScriptedImap::ScriptedImap(Options options, Script script)
    : ca_(dir_.path()), options_(std::move(options)), script_(std::move(script)) {
    ::signal(SIGPIPE, SIG_IGN);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one, which getsockname reads back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("scripted IMAP server: no port");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, ca_.cert_file().c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, ca_.key_file().c_str(), SSL_FILETYPE_PEM);
    acceptor_ = std::thread([this] {
        while (!stop_) {
            const int c = ::accept(listen_fd_, nullptr, nullptr);
            if (c < 0) return;
            // The flag is checked again under the lock: a connection accepted while the destructor
            // runs is closed here, not given a thread.
            std::lock_guard lock(mutex_);
            if (stop_) {
                ::close(c);
                return;
            }
            client_fds_.push_back(c);
            threads_.emplace_back([this, c] { serve(c); });
        }
    });
}

ScriptedImap::~ScriptedImap() {
    // The order matters: the acceptor is joined first so that no thread is added afterwards, then
    // the client sockets are shut down to wake blocked reads. The lock is released before the
    // joins because serving threads take it too, and descriptors are closed last so that their
    // numbers cannot be reused under a running thread.
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    for (int fd : client_fds_) ::close(fd);
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
}

tovrin_providers_imap::ImapConfig ScriptedImap::config() const {
    tovrin_providers_imap::ImapConfig c;
    c.host = "127.0.0.1";
    c.port = port_;
    c.username = "tester";
    c.transport.ca_file = ca_.ca_file().string();
    c.transport.io_timeout = std::chrono::seconds(20);
    return c;
}

std::vector<std::string> ScriptedImap::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void ScriptedImap::serve(int fd) {
    Conn conn;
    conn.fd = fd;
    // "<tls>" is recorded once the handshake has ended, even if it failed.
    const auto start_tls = [&] {
        conn.ssl = SSL_new(ctx_);
        SSL_set_fd(conn.ssl, fd);
        const bool ok = SSL_accept(conn.ssl) == 1;
        std::lock_guard lock(mutex_);
        commands_.push_back("<tls>");
        return ok;
    };
    const bool plain = options_.start == Start::plain;
    std::string capabilities = options_.capabilities;
    if (plain && options_.offer_starttls) capabilities += " STARTTLS";
    if ((!plain && !start_tls()) || !conn.write("* OK [CAPABILITY " + capabilities + "] ready\r\n")) {
        if (conn.ssl) SSL_free(conn.ssl);
        return;
    }
    while (!stop_) {
        auto line = conn.line();
        // A TLS handshake where plain text was expected: no command, the client gives up on it.
        if (!line || std::any_of(line->begin(), line->end(), [](char ch) {
                return static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F;
            }))
            break;
        // "a1 NOOP" gives tag "a1" and command "NOOP"; a line without a space is all tag and
        // leaves the command empty.
        const std::string tag = line->substr(0, line->find(' '));
        std::string command = line->size() > tag.size() ? line->substr(tag.size() + 1) : std::string();
        std::string literal;
        // A literal: the go-ahead (unless LITERAL+), its bytes, then the rest of the command.
        for (std::string tail = command; tail.size() > 2 && tail.back() == '}' && tail.find('{') != std::string::npos;) {
            const auto open = tail.rfind('{');
            // For "LOGIN {6+}" the brace is at 6 and the size is 10, so two characters, "6+", are
            // taken; the plus means the client sends its bytes unasked.
            std::string digits = tail.substr(open + 1, tail.size() - open - 2);
            const bool sync = digits.empty() || digits.back() != '+';
            if (!sync) digits.pop_back();
            if (sync && !conn.write("+ go ahead\r\n")) break;
            auto data = conn.bytes(std::stoul(digits));
            auto rest = data ? conn.line() : std::nullopt;
            if (!rest) break;
            literal += *data;
            command += *rest;
            // Only the newly read rest is examined for a further literal; several literals are
            // joined in `literal` without a separator.
            tail = *rest;
        }
        {
            // Recorded before any reply is sent, so a client that has its answer finds the command
            // in commands().
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
        }
        std::optional<Reply> reply = script_(command, literal);
        std::string verb = command.substr(0, command.find(' '));
        for (auto& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (!reply) {
            // The default status is OK, which is all LOGIN and NOOP need; any credentials are
            // accepted.
            reply.emplace();
            if (verb == "CAPABILITY") {
                reply->untagged = "* CAPABILITY " + capabilities + "\r\n";
            } else if (verb == "LOGIN" || verb == "NOOP") {
            } else if (verb == "LOGOUT") {
                reply->untagged = "* BYE bye\r\n";
            } else if (verb == "STARTTLS" && plain && options_.offer_starttls && !conn.ssl) {
                // The OK must leave in plain text before the handshake, and the tagged reply below
                // is skipped. A script that answers STARTTLS itself starts no TLS.
                if (!conn.write(tag + " OK begin TLS\r\n") || !start_tls()) break;
                continue;
            } else {
                reply->status = "BAD";
            }
        }
        // Status NO with code "TRYCREATE" for tag a1 yields "a1 NO [TRYCREATE] done".
        const std::string code = reply->code.empty() ? std::string() : "[" + reply->code + "] ";
        if (!conn.write(reply->untagged + tag + " " + reply->status + " " + code + "done\r\n")) break;
        if (verb == "LOGOUT") break;
    }
    if (conn.ssl) {
        SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
    }
}

}  // namespace imap_scripted
