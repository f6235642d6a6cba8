#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovrin_test/wait_bound.hpp"

namespace tovrin_test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the fixture server received it.
struct RecordedRequest {
    std::string method;
    std::string path;    // decoded path, without the query
    std::string target;  // raw request target as sent (path and query)
    std::string query;   // raw query string after '?', empty when none
    std::multimap<std::string, std::string> params;  // decoded query parameters
    HeaderList headers;  // in arrival order, names as sent
    std::string body;

    // First header value with this name (case-insensitive), if present.
    std::optional<std::string> header(const std::string& name) const;
};

// A scripted reply.
struct Reply {
    int status = 200;
    HeaderList headers;
    std::string body;
    std::chrono::milliseconds delay{0};  // wait this long before answering
    // Send the body, then keep the answer open (no length given) until the server stops: a
    // stream that is still alive.
    bool hold_open = false;

    static Reply json(std::string body, int status = 200);
    static Reply text(std::string body, int status = 200, std::string content_type = "text/plain");
};

using ReplyHandler = std::function<Reply(const RecordedRequest&)>;

// An in-process HTTPS server on 127.0.0.1 and a free port, for client tests.
// Its certificate comes from a test CA made at start; clients trust ca_file() and keep
// verification on. Every request is recorded. Replies come from per method+path handlers
// first, then from a FIFO of queued replies; otherwise 404 "no scripted reply".
class HttpFixtureServer {
public:
    enum class Certificate {
        valid,       // subjectAltName IP:127.0.0.1, DNS:localhost
        wrong_host,  // only DNS:wrong.invalid: verification by host name must fail
    };
    struct Options {
        bool tls = true;  // false: plain http (only for tests about plain http itself)
        Certificate certificate = Certificate::valid;
    };

    HttpFixtureServer();
    explicit HttpFixtureServer(Options options);
    ~HttpFixtureServer();
    HttpFixtureServer(const HttpFixtureServer&) = delete;
    HttpFixtureServer& operator=(const HttpFixtureServer&) = delete;

    std::string base_url() const;  // "https://127.0.0.1:PORT" (no trailing slash)
    std::string ca_file() const;   // PEM of the test CA
    int port() const;

    // Answer every METHOD request on exactly this path (query ignored); replaces an earlier one.
    void on(const std::string& method, const std::string& path, Reply reply);
    void on(const std::string& method, const std::string& path, ReplyHandler handler);
    // Queue a reply for the next request that no handler takes.
    void enqueue(Reply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Waits until at least n requests arrived; false after the timeout.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = kWaitBound) const;
    // Forget recorded requests, handlers and queued replies.
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin_test
