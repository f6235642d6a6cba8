// Limits of one command against a hostile server: a scripted TLS server on 127.0.0.1 that
// keeps sending untagged data and never answers the command.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_providers_imap/session_pool.hpp"
#include "tovrin_providers_imap/wire.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "tovrin_test/test_ca.hpp"
#include "tovrin_test/wait_bound.hpp"

namespace wire = tovrin_providers_imap::wire;

namespace {

// Accepts one connection, runs the TLS handshake with the test CA's certificate and hands the
// connection to the script, which writes until the client goes away.
class ScriptedServer {
public:
    using Script = std::function<void(SSL*, const std::atomic<bool>& stop)>;

    ScriptedServer(const tovrin_test::TestCa& ca, Script script) {
        ::signal(SIGPIPE, SIG_IGN);  // the client hangs up while we write
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx_, ca.cert_file().c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, ca.key_file().c_str(), SSL_FILETYPE_PEM);
        thread_ = std::thread([this, script = std::move(script)] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) == 1) script(ssl, stop_);
            SSL_free(ssl);
            ::close(c);
        });
    }
    ~ScriptedServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool send_line(SSL* ssl, const std::string& line) {
    return SSL_write(ssl, line.data(), static_cast<int>(line.size())) > 0;
}

// Reads the client's command lines and writes what `answer` gives for each (its untagged data,
// then the tagged OK; none: BAD), until the client goes away.
void serve_commands(SSL* ssl, const std::atomic<bool>& stop,
                    const std::function<std::optional<std::string>(const std::string& command)>& answer,
                    const std::string& greeting = "* OK ready\r\n") {
    if (!send_line(ssl, greeting)) return;
    std::string pending;
    char buf[512];
    while (!stop) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return;
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto end = pending.find("\r\n"); end != std::string::npos; end = pending.find("\r\n")) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            const std::string tag = line.substr(0, line.find(' '));
            const auto data = answer(line.substr(tag.size() + 1));
            if (!send_line(ssl, data ? *data + tag + " OK done\r\n" : tag + " BAD not here\r\n")) return;
        }
    }
}

wire::WireErrorKind failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const wire::WireError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no WireError";
    return wire::WireErrorKind::BadInput;
}

struct Case {
    const char* name;
    std::string line;  // sent again and again after the greeting
    std::chrono::milliseconds pause;
    wire::WireErrorKind expected;
};

TEST(ImapWireLimits, EndlessUntaggedDataEndsTheCommand) {
    tovrin_test::TempDir dir;
    tovrin_test::TestCa ca(dir.path());
    const Case cases[] = {
        // Small lines now and then: each read makes progress, only the command deadline stops it.
        {"drip", "* OK still here\r\n", std::chrono::milliseconds(20), wire::WireErrorKind::Timeout},
        // A flood of lines, each well under the response limit: the command's byte cap stops it.
        {"flood", "* OK " + std::string(1000, 'x') + "\r\n", std::chrono::milliseconds(0),
         wire::WireErrorKind::Protocol},
        // The same in literals, which are read apart from their lines: they count as much.
        {"literals", "* 1 FETCH (BODY[] {1000}\r\n" + std::string(1000, 'x') + ")\r\n", std::chrono::milliseconds(0),
         wire::WireErrorKind::Protocol},
    };
    for (const auto& c : cases) {
        ScriptedServer server(ca, [&c](SSL* ssl, const std::atomic<bool>& stop) {
            if (!send_line(ssl, "* OK ready\r\n")) return;
            while (!stop && send_line(ssl, c.line)) std::this_thread::sleep_for(c.pause);
        });
        wire::TlsOptions options;
        options.ca_file = ca.ca_file().string();
        options.io_timeout = std::chrono::seconds(30);
        options.command_timeout = std::chrono::milliseconds(400);
        options.max_command_bytes = 256 * 1024;
        if (c.expected == wire::WireErrorKind::Protocol) options.command_timeout = std::chrono::minutes(5);
        auto session = wire::Session::connect({"127.0.0.1", server.port()}, options);
        EXPECT_EQ(failure_of([&] { session->run(wire::Command("NOOP")); }), c.expected) << c.name;
    }
}

// A plain TCP listener on 127.0.0.1 that says nothing: it takes each connection (when `accepts`)
// and keeps it open, unanswered, until it goes; or, with its one-place backlog filled by two
// connections it never takes, lets a third one's handshake go unanswered, as a host that
// drops packets does.
class SilentListener {
public:
    explicit SilentListener(bool accepts, const std::string& greeting = {}) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, accepts ? 8 : 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (!accepts) {
            for (int i = 0; i < 2; ++i) {
                const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
                fillers_.push_back(c);
            }
            return;
        }
        thread_ = std::thread([this, greeting] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                if (!greeting.empty()) (void)::send(c, greeting.data(), greeting.size(), MSG_NOSIGNAL);
                std::lock_guard guard(lock_);
                held_.push_back(c);
            }
        });
    }
    ~SilentListener() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
        for (int c : held_) ::close(c);
        for (int c : fillers_) ::close(c);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::mutex lock_;
    std::vector<int> held_;
    std::vector<int> fillers_;
    std::thread thread_;
};

// A host that never answers the connection's set-up is given up within the set-up's bound,
// however long a single read may wait: TCP that is never answered, a TLS handshake or a
// greeting that never comes, an answer to the upgrade's first command that never comes.
TEST(ImapWireLimits, AConnectionsSetUpIsBoundedAsAWhole) {
    struct SetUp {
        const char* name;
        bool accepts;
        std::string greeting;
        bool upgrade;
    };
    const SetUp cases[] = {
        {"the TCP handshake is never answered", false, {}, false},
        {"the TLS handshake is never answered", true, {}, false},
        {"no greeting comes", true, {}, true},
        {"the greeting comes, then nothing", true, "* OK ready\r\n", true},
    };
    for (const auto& c : cases) {
        SilentListener silent(c.accepts, c.greeting);
        wire::TlsOptions options;
        options.io_timeout = std::chrono::hours(1);
        options.command_timeout = std::chrono::hours(1);
        options.connect_timeout = std::chrono::milliseconds(300);
        const wire::Endpoint endpoint{"127.0.0.1", silent.port()};
        const auto kind = failure_of([&] {
            if (c.upgrade)
                wire::Session::connect_starttls(endpoint, options, {});
            else
                wire::Session::connect(endpoint, options);
        });
        EXPECT_TRUE(kind == wire::WireErrorKind::Timeout || kind == wire::WireErrorKind::Connect) << c.name;
    }
}

// The set-up's bound is the set-up's alone: a command after it has its own time.
TEST(ImapWireLimits, ACommandAfterTheSetUpIsNotCutByItsBound) {
    tovrin_test::TempDir dir;
    tovrin_test::TestCa ca(dir.path());
    ScriptedServer server(ca, [](SSL* ssl, const std::atomic<bool>& stop) {
        serve_commands(ssl, stop, [](const std::string&) -> std::optional<std::string> {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            return std::string();
        });
    });
    wire::TlsOptions options;
    options.ca_file = ca.ca_file().string();
    options.connect_timeout = std::chrono::milliseconds(300);
    auto session = wire::Session::connect({"127.0.0.1", server.port()}, options);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the set-up's bound
    EXPECT_TRUE(session->run(wire::Command("NOOP")).ok());
}

TEST(ImapWireLimits, AnswerWithinTheLimitsIsRead) {
    tovrin_test::TempDir dir;
    tovrin_test::TestCa ca(dir.path());
    ScriptedServer server(ca, [](SSL* ssl, const std::atomic<bool>&) {
        std::string reply = "* OK ready\r\n";
        for (int i = 0; i < 50; ++i) reply += "* " + std::to_string(i + 1) + " EXISTS\r\n";
        reply += "T1 OK done\r\n";
        send_line(ssl, reply);
        char buf[256];
        while (SSL_read(ssl, buf, sizeof buf) > 0) {
        }
    });
    wire::TlsOptions options;
    options.ca_file = ca.ca_file().string();
    options.command_timeout = std::chrono::seconds(30);
    options.max_command_bytes = 4096;
    auto session = wire::Session::connect({"127.0.0.1", server.port()}, options);
    auto r = session->run(wire::Command("NOOP"));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.untagged.size(), 50u);  // the greeting was read with the connection
}

// Literals come whole in their values, a large one across many reads and an empty one beside
// it; the response's text keeps only its lines, so a body is held once.
TEST(ImapWireLimits, LiteralsArriveWholeInTheirValues) {
    tovrin_test::TempDir dir;
    tovrin_test::TestCa ca(dir.path());
    std::string body;
    for (int i = 0; body.size() < 300 * 1024; ++i) body += "line " + std::to_string(i) + " {3}\r\n";
    ScriptedServer server(ca, [&body](SSL* ssl, const std::atomic<bool>&) {
        if (!send_line(ssl, "* OK ready\r\n")) return;
        char buf[256];
        if (SSL_read(ssl, buf, sizeof buf) <= 0) return;
        send_line(ssl, "* 7 FETCH (UID 7 BODY[] {" + std::to_string(body.size()) + "}\r\n");
        for (std::size_t at = 0; at < body.size(); at += 5000)
            if (!send_line(ssl, body.substr(at, 5000))) return;
        send_line(ssl, " BODY[HEADER] {0}\r\n FLAGS (\\Seen))\r\nT1 OK done\r\n");
        while (SSL_read(ssl, buf, sizeof buf) > 0) {
        }
    });
    wire::TlsOptions options;
    options.ca_file = ca.ca_file().string();
    options.command_timeout = std::chrono::seconds(30);
    auto session = wire::Session::connect({"127.0.0.1", server.port()}, options);
    auto r = session->run(wire::Command("UID FETCH").atom("7").raw("(BODY[] BODY[HEADER] FLAGS)"));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.untagged.size(), 1u);  // the answer; the greeting was read with the connection
    const auto& fetch = r.untagged[0];
    EXPECT_EQ(fetch.name, "FETCH");
    ASSERT_EQ(fetch.values.size(), 1u);
    const auto& items = fetch.values[0].items;
    ASSERT_EQ(items.size(), 8u);
    EXPECT_TRUE(items[2].is_atom("BODY[]"));
    EXPECT_EQ(items[3].kind, wire::Value::Kind::String);
    EXPECT_EQ(std::string(items[3].bytes.begin(), items[3].bytes.end()), body);
    EXPECT_TRUE(items[4].is_atom("BODY[HEADER]"));
    EXPECT_EQ(items[5].kind, wire::Value::Kind::String);
    EXPECT_EQ(items[5].text, "");
    EXPECT_EQ(items[7].items.size(), 1u);
    EXPECT_LT(fetch.raw.size(), 200u);
    EXPECT_EQ(fetch.received_bytes, fetch.raw.size() + body.size());
}

// However the server cuts its answer into records, a section's literal comes whole as bytes:
// one that starts in the same read as its line, records cut inside it and across the reader's
// steps, bytes of every value. A literal that is no section's value stays text. An answer of
// exactly the response limit is read; one byte less of limit refuses it.
TEST(ImapWireLimits, ASectionLiteralArrivesWholeHoweverTheAnswerIsCut) {
    tovrin_test::TempDir dir;
    tovrin_test::TestCa ca(dir.path());
    std::string body;
    for (std::size_t i = 0; body.size() < 200 * 1024 + 3; ++i) body.push_back(static_cast<char>(i * 7919 % 256));
    const std::string answer = "* 7 FETCH (UID 7 ENVELOPE (NIL {5}\r\nhello NIL NIL NIL NIL NIL NIL NIL NIL) BODY[] {" +
                               std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
    const struct {
        const char* name;
        std::size_t record;  // bytes per write of the server
        std::size_t limit;   // the client's response limit
    } cases[] = {
        {"one write", answer.size(), answer.size()},
        {"small records", 1000, answer.size()},
        {"records across the steps", 65536 + 7, answer.size()},
        {"one byte over the limit", 16384, answer.size() - 1},
    };
    for (const auto& c : cases) {
        ScriptedServer server(ca, [&](SSL* ssl, const std::atomic<bool>&) {
            if (!send_line(ssl, "* OK ready\r\n")) return;
            char buf[256];
            if (SSL_read(ssl, buf, sizeof buf) <= 0) return;
            for (std::size_t at = 0; at < answer.size(); at += c.record)
                if (!send_line(ssl, answer.substr(at, c.record))) return;
            send_line(ssl, "T1 OK done\r\n");
            while (SSL_read(ssl, buf, sizeof buf) > 0) {
            }
        });
        wire::TlsOptions options;
        options.ca_file = ca.ca_file().string();
        options.command_timeout = std::chrono::seconds(30);
        options.max_response_bytes = c.limit;
        auto session = wire::Session::connect({"127.0.0.1", server.port()}, options);
        const wire::Command fetch = wire::Command("UID FETCH").atom("7").raw("(ENVELOPE BODY[])");
        if (c.limit < answer.size()) {
            EXPECT_EQ(failure_of([&] { session->run(fetch); }), wire::WireErrorKind::Protocol) << c.name;
            continue;
        }
        auto r = session->run(fetch);
        ASSERT_TRUE(r.ok()) << c.name;
        ASSERT_EQ(r.untagged.size(), 1u) << c.name;
        const auto& fetched = r.untagged[0];
        EXPECT_EQ(fetched.received_bytes, answer.size()) << c.name;
        ASSERT_EQ(fetched.values.size(), 1u) << c.name;
        const auto& items = fetched.values[0].items;
        ASSERT_EQ(items.size(), 6u) << c.name;
        ASSERT_EQ(items[3].items.size(), 10u) << c.name;
        EXPECT_EQ(items[3].items[1].text, "hello") << c.name;
        EXPECT_TRUE(items[3].items[1].bytes.empty()) << c.name;
        EXPECT_TRUE(items[4].is_atom("BODY[]")) << c.name;
        EXPECT_EQ(items[5].kind, wire::Value::Kind::String) << c.name;
        EXPECT_TRUE(items[5].text.empty()) << c.name;
        EXPECT_TRUE(std::string(items[5].bytes.begin(), items[5].bytes.end()) == body) << c.name;
    }
}

// Until the client's side has taken in everything sent so far, so that the client reads the
// answer in the pieces the server cut it into.
bool wait_until_taken(int fd) {
    const auto until = std::chrono::steady_clock::now() + tovrin_test::kWaitBound;
    for (;;) {
        int unsent = 0;
        if (::ioctl(fd, SIOCOUTQ, &unsent) != 0) return false;
        if (unsent == 0) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Writes `text` as TLS records and sends their bytes, pausing until the client has taken them in
// at each of `cuts` (offsets in the records' bytes, from their end): a cut may fall inside a record.
bool send_cut(SSL* ssl, const std::string& text, const std::vector<std::size_t>& cuts) {
    BIO* records = BIO_new(BIO_s_mem());
    SSL_set0_wbio(ssl, records);
    if (SSL_write(ssl, text.data(), static_cast<int>(text.size())) <= 0) return false;
    char* data = nullptr;
    const std::size_t size = static_cast<std::size_t>(BIO_get_mem_data(records, &data));
    std::vector<std::size_t> at;
    for (const std::size_t from_end : cuts)
        if (from_end < size) at.push_back(size - from_end);
    std::sort(at.begin(), at.end());
    at.push_back(size);
    const int fd = SSL_get_fd(ssl);
    std::size_t sent = 0;
    for (const std::size_t until : at) {
        while (sent < until) {
            const ssize_t n = ::send(fd, data + sent, until - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        if (!wait_until_taken(fd)) return false;
    }
    (void)BIO_reset(records);
    return true;
}

// A long literal is read whole wherever its answer stops coming for a while, a TLS record cut
// anywhere: all but its last bytes first, around the sizes of a record's overhead, of one record
// and of two, or in pieces of one size. The server then waits for the next command, so a reader
// that waits for more than will come fails the case.
TEST(ImapWireLimits, ALongLiteralIsReadWholeWhereverItsRecordsPause) {
    tovrin_test::TempDir dir;
    tovrin_test::TestCa ca(dir.path());
    std::string body;
    for (std::size_t i = 0; body.size() < 300 * 1024 + 11; ++i) body.push_back(static_cast<char>(i * 7919 % 251));
    const std::string answer = "* 9 FETCH (UID 9 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body +
                               ")\r\nT1 OK done\r\n";
    struct Case {
        std::string name;
        std::vector<std::size_t> cuts;
    };
    std::vector<Case> cases;
    for (const std::size_t last : {1, 16, 22, 23, 40, 1000, 16405, 16406, 16407, 16450, 18437, 32812, 36874, 36875,
                                   50000, 200000}) {
        cases.push_back(Case{"all but the last " + std::to_string(last), {last}});
        cases.push_back(Case{"and 1000 before it too", {last, last + 1000}});
    }
    for (const std::size_t piece : {997, 16406, 40000, 65536 + 29}) {
        Case c{"pieces of " + std::to_string(piece), {}};
        for (std::size_t from_end = piece; from_end < answer.size() && c.cuts.size() < 40; from_end += piece)
            c.cuts.push_back(from_end);
        cases.push_back(std::move(c));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(ca, [&](SSL* ssl, const std::atomic<bool>&) {
            if (!send_line(ssl, "* OK ready\r\n")) return;
            char buf[256];
            if (SSL_read(ssl, buf, sizeof buf) <= 0 || !send_cut(ssl, answer, c.cuts)) return;
            if (SSL_read(ssl, buf, sizeof buf) <= 0 || !send_cut(ssl, "T2 OK done\r\n", {})) return;
            while (SSL_read(ssl, buf, sizeof buf) > 0) {
            }
        });
        wire::TlsOptions options;
        options.ca_file = ca.ca_file().string();
        options.io_timeout = tovrin_test::kWaitBound;
        options.command_timeout = 2 * tovrin_test::kWaitBound;
        auto session = wire::Session::connect({"127.0.0.1", server.port()}, options);
        auto r = session->run(wire::Command("UID FETCH").atom("9").raw("(BODY[])"));
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.untagged.size(), 1u);
        const auto& items = r.untagged[0].values.at(0).items;
        ASSERT_EQ(items.size(), 4u);
        EXPECT_TRUE(std::string(items[3].bytes.begin(), items[3].bytes.end()) == body);
        // A short answer after it is read too: nothing waits for more than it.
        EXPECT_TRUE(session->run(wire::Command("NOOP")).ok());
    }
}

// A line of 64 MB in records of 256 bytes, its CR the last byte of one record and its LF the
// first of the next, is read at once: each read's bytes are searched for the line's end once.
// Searched again from the line's start after every read, it took minutes of a core.
TEST(ImapWireLimits, AVeryLongLineIsReadInOnePass) {
    tovrin_test::TempDir dir;
    tovrin_test::TestCa ca(dir.path());
    constexpr std::size_t kRecord = 256;
    constexpr std::size_t kLine = std::size_t{64} << 20;
    const std::string head = "* OK ";
    const std::string text(kLine - head.size() - 1, 'x');
    ScriptedServer server(ca, [&](SSL* ssl, const std::atomic<bool>& stop) {
        if (!send_line(ssl, "* OK ready\r\n")) return;
        char buf[256];
        if (SSL_read(ssl, buf, sizeof buf) <= 0) return;
        const std::string line = head + text + "\r";
        for (std::size_t at = 0; at < line.size() && !stop; at += kRecord)
            if (!send_line(ssl, line.substr(at, kRecord))) return;
        if (!send_line(ssl, "\n* OK short\r") || !send_line(ssl, "\nT1 OK done\r\n")) return;
        while (SSL_read(ssl, buf, sizeof buf) > 0) {
        }
    });
    wire::TlsOptions options;
    options.ca_file = ca.ca_file().string();
    options.io_timeout = std::chrono::hours(1);
    options.command_timeout = std::chrono::hours(1);
    auto session = wire::Session::connect({"127.0.0.1", server.port()}, options);
    const auto r = session->run(wire::Command("NOOP"));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.untagged.size(), 2u);
    EXPECT_EQ(r.untagged[0].name, "OK");
    EXPECT_EQ(r.untagged[0].received_bytes, kLine + 1);
    EXPECT_TRUE(r.untagged[0].text == text);
    EXPECT_EQ(r.untagged[1].text, "short");
}

tovrin_providers_imap::ImapConfig scripted_config(const ScriptedServer& server, const tovrin_test::TestCa& ca) {
    tovrin_providers_imap::ImapConfig config;
    config.host = "127.0.0.1";
    config.port = server.port();
    config.username = "tester";
    config.transport.ca_file = ca.ca_file().string();
    config.transport.io_timeout = std::chrono::seconds(20);
    return config;
}

// A server that refuses the windowed search ("OR UID a:b UID *") is asked the whole search, as
// before: "ALL" from the start, "UID n:*" above a position, whose answer of the highest UID
// alone (below n) is no new mail.
TEST(ImapUidWindow, AServerRefusingTheWindowIsAskedTheWholeSearch) {
    tovrin_test::TempDir dir;
    tovrin_test::TestCa ca(dir.path());
    std::mutex seen_lock;
    std::vector<std::string> seen;
    ScriptedServer server(ca, [&](SSL* ssl, const std::atomic<bool>& stop) {
        serve_commands(ssl, stop, [&](const std::string& command) -> std::optional<std::string> {
            {
                std::lock_guard<std::mutex> hold(seen_lock);
                seen.push_back(command);
            }
            if (command == "UID SEARCH ALL") return "* SEARCH 3 7 9\r\n";
            if (command == "UID SEARCH UID 5:*") return "* SEARCH 7 9\r\n";
            if (command == "UID SEARCH UID 10:*") return "* SEARCH 9\r\n";
            return std::nullopt;
        });
    });
    wire::TlsOptions options;
    options.ca_file = ca.ca_file().string();
    options.command_timeout = std::chrono::seconds(30);
    auto session = wire::Session::connect({"127.0.0.1", server.port()}, options);
    using tovrin_providers_imap::connection::uids_above;
    EXPECT_EQ(uids_above(*session, 0, 2), (std::vector<std::uint32_t>{3, 7}));
    EXPECT_EQ(uids_above(*session, 4, 200), (std::vector<std::uint32_t>{7, 9}));
    EXPECT_TRUE(uids_above(*session, 9, 200).empty());
    std::lock_guard<std::mutex> hold(seen_lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"UID SEARCH OR UID 1:8 UID *", "UID SEARCH ALL",
                                              "UID SEARCH OR UID 5:804 UID *", "UID SEARCH UID 5:*",
                                              "UID SEARCH OR UID 10:809 UID *", "UID SEARCH UID 10:*"}));
}

// A UID the server answers without its envelope is listed again by the next sync while the folder
// still holds it, never passed over for good; one the folder no longer holds is passed.
TEST(ImapSyncListing, AUidAnsweredWithoutItsEnvelopeIsNotSkipped) {
    tovrin_test::TempDir dir;
    tovrin_test::TestCa ca(dir.path());
    struct Case {
        const char* what;
        const char* search_of_two;  // the server's answer: does it still hold UID 2?
        const char* position;       // the token's highest UID after the sync
    };
    const Case cases[] = {{"still held", "* SEARCH 2\r\n", "7/1"}, {"expunged meanwhile", "* SEARCH\r\n", "7/3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto envelope = [](int uid) {
            return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
                   " FLAGS () INTERNALDATE \"15-Dec-2026 10:00:00 +0000\" RFC822.SIZE 20 ENVELOPE (NIL \"Message " +
                   std::to_string(uid) + "\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n";
        };
        ScriptedServer server(ca, [&](SSL* ssl, const std::atomic<bool>& stop) {
            serve_commands(ssl, stop, [&](const std::string& command) -> std::optional<std::string> {
                if (command.rfind("SELECT", 0) == 0) return "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n";
                if (command.rfind("UID SEARCH OR UID 1:", 0) == 0) return "* SEARCH 1 2 3\r\n";
                if (command.rfind("UID FETCH 1:3 ", 0) == 0)
                    return envelope(1) + "* 2 FETCH (UID 2 FLAGS ())\r\n" + envelope(3);
                if (command == "UID SEARCH UID 2") return c.search_of_two;
                if (command == "LOGOUT") return "* BYE bye\r\n";
                return "";
            }, "* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready\r\n");
        });
        const tovrin_providers_imap::ImapMailProvider provider(scripted_config(server, ca), "secret");
        const auto account = tovrin_domain::AccountId::parse("0000000a-0000-4000-8000-00000000000a");
        const auto listed = provider.sync_mailbox(tovrin_domain::MailboxId{account, "INBOX"}, std::nullopt);
        tovrin_providers_imap::session_pool::close_idle();  // the scripted server serves one connection
        ASSERT_TRUE(listed.next_sync_token);
        EXPECT_EQ(listed.next_sync_token->value, c.position);
        std::vector<std::string> subjects;
        for (const auto& m : listed.messages) subjects.push_back(m.subject);
        EXPECT_EQ(subjects, (std::vector<std::string>{"Message 1", "Message 3"}));
    }
}

// A draft the server will not keep is said in a sentence that names the folder, never in the
// protocol's words ("IMAP APPEND draft failed").
TEST(ImapDrafts, ADraftTheServerRefusesIsSaidInASentence) {
    tovrin_test::TempDir dir;
    tovrin_test::TestCa ca(dir.path());
    ScriptedServer server(ca, [&](SSL* ssl, const std::atomic<bool>& stop) {
        serve_commands(ssl, stop, [&](const std::string& command) -> std::optional<std::string> {
            if (command.rfind("LIST", 0) == 0)
                return "* LIST (\\HasChildren) \".\" INBOX\r\n* LIST (\\HasNoChildren \\Drafts) \".\" INBOX.Drafts\r\n";
            if (command.rfind("APPEND", 0) == 0) return std::nullopt;
            return "";
        });
    });
    const tovrin_providers_imap::ImapMailProvider provider(scripted_config(server, ca), "secret");
    tovrin_domain::MessageDraft draft;
    draft.account_id = tovrin_domain::AccountId::parse("0000000a-0000-4000-8000-00000000000a");
    draft.from_email = "tester@example.org";
    draft.subject = "Kept?";
    draft.body_plain = "Not by this server.";
    try {
        provider.save_draft(draft);
        ADD_FAILURE() << "the refused draft was taken for saved";
    } catch (const tovrin_domain::ProviderError& e) {
        EXPECT_EQ(e.kind(), tovrin_domain::ProviderError::Kind::ServerRejected);
        EXPECT_EQ(e.message(), "The server refused to keep the draft in the folder \"INBOX.Drafts\".");
    }
}

std::string body_answer(int uid, const std::string& text) {
    const std::string b = "From: s" + std::to_string(uid) + "@example.org\r\nSubject: Message " + std::to_string(uid) +
                          "\r\n\r\n" + text + "\r\n";
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
           " INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" FLAGS () BODY[] {" + std::to_string(b.size()) + "}\r\n" + b +
           ")\r\n";
}

// The server answers a batch in its own order, with a FETCH of another message between and one
// message twice: each message asked for is handed over in the order asked, with the first body
// the answer gave it, also where the same message is asked for twice.
TEST(ImapBodies, ABatchIsHandedOverInTheOrderAsked) {
    tovrin_test::TempDir dir;
    tovrin_test::TestCa ca(dir.path());
    ScriptedServer server(ca, [&](SSL* ssl, const std::atomic<bool>& stop) {
        serve_commands(ssl, stop, [&](const std::string& command) -> std::optional<std::string> {
            if (command.rfind("SELECT", 0) == 0) return "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n";
            if (command.rfind("UID FETCH 1:3 (UID INTERNALDATE FLAGS BODY.PEEK[])", 0) == 0)
                return body_answer(3, "Body 3") + "* 9 FETCH (UID 9 FLAGS (\\Seen))\r\n" + body_answer(1, "Body 1") +
                       body_answer(2, "Body 2") + body_answer(1, "Not this one");
            if (command == "LOGOUT") return "* BYE bye\r\n";
            return "";
        });
    });
    const tovrin_providers_imap::ImapMailProvider provider(scripted_config(server, ca), "secret");
    const auto account = tovrin_domain::AccountId::parse("0000000a-0000-4000-8000-00000000000a");
    std::vector<tovrin_domain::MessageId> ids;
    for (const char* ref : {"INBOX:2", "INBOX:1", "INBOX:3", "INBOX:1"})
        ids.push_back(tovrin_domain::MessageId::create(account, ref));
    std::vector<tovrin_domain::Message> handed;
    provider.fetch_messages(
        ids, [&](tovrin_domain::Message m) { handed.push_back(std::move(m)); },
        [&](const tovrin_domain::MessageId& id) { ADD_FAILURE() << "gone: " << id.provider_message_id; });
    tovrin_providers_imap::session_pool::close_idle();  // the scripted server serves one connection
    ASSERT_EQ(handed.size(), ids.size());
    const char* bodies[] = {"Body 2\r\n", "Body 1\r\n", "Body 3\r\n", "Body 1\r\n"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(handed[i].id, ids[i]) << i;
        EXPECT_EQ(handed[i].body_plain.value_or(""), bodies[i]) << i;
        EXPECT_EQ(handed[i].subject, "Message " + ids[i].provider_message_id.substr(6)) << i;
        EXPECT_TRUE(handed[i].raw_rfc822 && !handed[i].raw_rfc822->empty()) << i;
    }
}

// An answer that breaks off after some of its messages came (the server says goodbye, a literal
// is cut short, the connection just ends) hands none of them over: the batch fails as a whole,
// with the failure of a broken answer.
TEST(ImapBodies, AnAnswerThatBreaksOffHandsNoMessageOver) {
    struct Case {
        const char* what;
        std::string tail;  // sent after two whole messages, then the connection ends
    };
    const Case cases[] = {
        {"goodbye", "* BYE shutting down\r\n"},
        {"literal cut short", "* 2 FETCH (UID 2 FLAGS () BODY[] {400}\r\nFrom: s2@example.org\r\nSubject: Mess"},
        {"connection ended", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tovrin_test::TempDir dir;
        tovrin_test::TestCa ca(dir.path());
        ScriptedServer server(ca, [&](SSL* ssl, const std::atomic<bool>& stop) {
            serve_commands(ssl, stop, [&](const std::string& command) -> std::optional<std::string> {
                if (command.rfind("SELECT", 0) == 0) return "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n";
                if (command.rfind("UID FETCH 1:3 ", 0) == 0) {
                    send_line(ssl, body_answer(3, "Body 3") + body_answer(1, "Body 1") + c.tail);
                    SSL_shutdown(ssl);
                    ::shutdown(SSL_get_fd(ssl), SHUT_RDWR);
                    return "";
                }
                return "";
            });
        });
        const tovrin_providers_imap::ImapMailProvider provider(scripted_config(server, ca), "secret");
        const auto account = tovrin_domain::AccountId::parse("0000000a-0000-4000-8000-00000000000a");
        std::vector<tovrin_domain::MessageId> ids;
        for (const char* ref : {"INBOX:1", "INBOX:2", "INBOX:3"}) ids.push_back(tovrin_domain::MessageId::create(account, ref));
        std::size_t handed = 0;
        try {
            provider.fetch_messages(
                ids, [&](tovrin_domain::Message) { ++handed; }, [&](const tovrin_domain::MessageId&) { ++handed; });
            ADD_FAILURE() << "the broken answer was taken for whole";
        } catch (const tovrin_domain::ProviderError& e) {
            EXPECT_EQ(e.kind(), tovrin_domain::ProviderError::Kind::ServerRejected);
            EXPECT_EQ(e.message(), "IMAP FETCH stream failed");
        }
        tovrin_providers_imap::session_pool::close_idle();
        EXPECT_EQ(handed, 0u);
    }
}

// With the first UID FETCH out, the caller is asked before its answer is read, and before any
// message is handed over, once (a second folder's fetch is read at once): the server has the
// command then. What the caller throws there ends the fetch with the answer unread, nothing
// handed over, and the connection is not kept for the next operation.
TEST(ImapBodies, TheCallerIsAskedOnceTheRequestIsOutBeforeItsAnswerIsRead) {
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "the caller throws" : "the caller lets it be read");
        tovrin_test::TempDir dir;
        tovrin_test::TestCa ca(dir.path());
        std::mutex lock;
        std::vector<std::string> fetches;
        ScriptedServer server(ca, [&](SSL* ssl, const std::atomic<bool>& stop) {
            serve_commands(ssl, stop, [&](const std::string& command) -> std::optional<std::string> {
                if (command.rfind("SELECT", 0) == 0) return "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n";
                if (command.rfind("UID FETCH ", 0) == 0) {
                    {
                        std::lock_guard held(lock);
                        fetches.push_back(command);
                    }
                    if (command.rfind("UID FETCH 1:2 ", 0) == 0) return body_answer(1, "Body 1") + body_answer(2, "Body 2");
                    if (command.rfind("UID FETCH 5 ", 0) == 0) return body_answer(5, "Body 5");
                }
                if (command == "LOGOUT") return "* BYE bye\r\n";
                return "";
            });
        });
        tovrin_providers_imap::session_pool::close_idle();
        const tovrin_providers_imap::ImapMailProvider provider(scripted_config(server, ca), "secret");
        const auto account = tovrin_domain::AccountId::parse("0000000a-0000-4000-8000-00000000000a");
        std::vector<tovrin_domain::MessageId> ids;
        for (const char* ref : {"INBOX:2", "INBOX:1", "Archive:5"}) ids.push_back(tovrin_domain::MessageId::create(account, ref));
        struct Refused {};
        std::vector<std::string> handed;
        int asked = 0;
        std::size_t fetches_seen = 0;
        std::size_t handed_then = 0;
        const auto before_reading = [&] {
            ++asked;
            handed_then = handed.size();
            // The server has the command before its answer is read here.
            const auto until = std::chrono::steady_clock::now() + tovrin_test::kWaitBound;
            for (;;) {
                {
                    std::lock_guard held(lock);
                    fetches_seen = fetches.size();
                }
                if (fetches_seen > 0 || std::chrono::steady_clock::now() > until) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (refuse) throw Refused{};
        };
        bool refused = false;
        try {
            provider.fetch_messages_asked_first(
                ids, [&](tovrin_domain::Message m) { handed.push_back(m.body_plain.value_or("")); },
                [&](const tovrin_domain::MessageId& id) { ADD_FAILURE() << "gone: " << id.provider_message_id; },
                before_reading);
        } catch (const Refused&) {
            refused = true;
        }
        const auto kept = tovrin_providers_imap::session_pool::stats().idle;
        tovrin_providers_imap::session_pool::close_idle();  // the scripted server serves one connection
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(fetches_seen, 1u);
        EXPECT_EQ(handed_then, 0u);
        EXPECT_EQ(refused, refuse);
        if (refuse) {
            EXPECT_TRUE(handed.empty());
            EXPECT_EQ(kept, 0u);
        } else {
            EXPECT_EQ(handed, (std::vector<std::string>{"Body 2\r\n", "Body 1\r\n", "Body 5\r\n"}));
            std::lock_guard held(lock);
            EXPECT_EQ(fetches.size(), 2u);
        }
    }
}

}  // namespace
