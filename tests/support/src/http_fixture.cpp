#include "tovrin_test/http_fixture.hpp"

#include "tovrin_test/temp_dir.hpp"
#include "tovrin_test/test_ca.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tovrin_test {
namespace {

bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

Reply Reply::json(std::string body, int status) {
    return Reply{status, {{"Content-Type", "application/json"}}, std::move(body), {}};
}

Reply Reply::text(std::string body, int status, std::string content_type) {
    return Reply{status, {{"Content-Type", std::move(content_type)}}, std::move(body), {}};
}

struct HttpFixtureServer::Impl {
    TempDir dir{"tvr-http"};
    TestCa ca{dir.path()};
    bool tls = true;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> finished{false};
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<RecordedRequest> requests;
    std::map<std::pair<std::string, std::string>, ReplyHandler> handlers;
    std::deque<Reply> queue;
    std::condition_variable stopping;  // held answers end when closing is set
    bool closing = false;

    void serve(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.target = req.target;
        if (auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
        rec.params.insert(req.params.begin(), req.params.end());
        // httplib keeps headers in a sorted multimap; arrival order is lost, names are as sent.
        for (const auto& [key, value] : req.headers) {
            if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") {
                continue;  // added by httplib, not sent by the client
            }
            rec.headers.emplace_back(key, value);
        }
        rec.body = req.body;

        ReplyHandler handler;
        std::optional<Reply> queued;
        {
            std::lock_guard lock(mutex);
            requests.push_back(rec);
            if (auto it = handlers.find({rec.method, rec.path}); it != handlers.end()) {
                handler = it->second;
            } else if (!queue.empty()) {
                queued = std::move(queue.front());
                queue.pop_front();
            }
        }
        arrived.notify_all();

        Reply reply;
        if (handler) {
            reply = handler(rec);
        } else if (queued) {
            reply = std::move(*queued);
        } else {
            reply = Reply::text("no scripted reply for " + rec.method + " " + rec.path, 404);
        }
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        res.status = reply.status;
        if (!reply.hold_open) {
            for (const auto& [key, value] : reply.headers) res.set_header(key, value);
            res.body = std::move(reply.body);
            return;
        }
        std::string content_type = "text/plain";
        for (const auto& [key, value] : reply.headers) {
            if (iequals(key, "Content-Type")) content_type = value;
            else res.set_header(key, value);
        }
        // An answer without a length: httplib would compress a chunked one and hold the body back.
        // The provider is called again and again until it says done or the server stops; each
        // call after the body waits a little, so the answer stays open without spinning.
        auto body = std::make_shared<std::string>(std::move(reply.body));
        auto sent = std::make_shared<bool>(false);
        res.set_content_provider(content_type, [this, body, sent](std::size_t, httplib::DataSink& sink) {
            if (!*sent) {
                *sent = true;
                return body->empty() || sink.write(body->data(), body->size());
            }
            std::unique_lock lock(mutex);
            stopping.wait_for(lock, std::chrono::milliseconds(50), [this] { return closing; });
            if (closing) sink.done();
            return true;
        });
    }
};

HttpFixtureServer::HttpFixtureServer() : HttpFixtureServer(Options{}) {}

HttpFixtureServer::HttpFixtureServer(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.tls = options.tls;
    if (options.tls) {
        const bool valid = options.certificate == Certificate::valid;
        const auto& cert = valid ? impl.ca.cert_file() : impl.ca.wrong_host_cert_file();
        const auto& key = valid ? impl.ca.key_file() : impl.ca.wrong_host_key_file();
        impl.server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    } else {
        impl.server = std::make_unique<httplib::Server>();
    }
    if (!impl.server->is_valid()) throw std::runtime_error("HTTP fixture: server setup failed");
    // Idle keep-alive connections hold a worker each; enough workers that clients opening many
    // connections never wait for one to time out.
    impl.server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Replies go out at once: with Nagle's wait against the client's delayed ACK each request
    // took ~40 ms.
    impl.server->set_tcp_nodelay(true);
    // httplib closes a connection after its fifth request; a server such as Google's or
    // Microsoft's keeps it for many more, and each new TLS connection cost the client ~30 ms
    // (its trust store read again), most of a page-budget test's run.
    impl.server->set_keep_alive_max_count(100000);
    // httplib gives a client 5 s to start its TLS handshake. Under the sanitizers on a loaded
    // machine a client can take longer to build its TLS context after connecting, and the
    // closed connection reached the code under test as a TLS failure.
    impl.server->set_read_timeout(std::chrono::seconds(60));

    auto handler = [&impl](const httplib::Request& req, httplib::Response& res) { impl.serve(req, res); };
    const std::string any = ".*";
    impl.server->Get(any, handler)
        .Post(any, handler)
        .Put(any, handler)
        .Patch(any, handler)
        .Delete(any, handler)
        .Options(any, handler);

    impl.port = impl.server->bind_to_any_port("127.0.0.1");
    if (impl.port <= 0) throw std::runtime_error("HTTP fixture: cannot bind 127.0.0.1");
    impl.thread = std::thread([&impl] {
        impl.server->listen_after_bind();
        impl.finished = true;
    });
    // stop() is a no-op until the accept loop runs, so wait for it before handing out the server.
    while (!impl.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {

// Shuts down the accepted connections of the server on this local port. httplib's stop() only
// closes the listening socket and then waits for idle keep-alive connections to time out
// (seconds, with pooling clients); ending them makes stopping immediate.
void shutdown_connections(int port) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) {
            continue;
        }
        if (ntohs(addr.sin_port) == port && addr.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

}  // namespace

HttpFixtureServer::~HttpFixtureServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->closing = true;
    }
    impl_->stopping.notify_all();
    impl_->server->stop();
    while (!impl_->finished.load()) {
        shutdown_connections(impl_->port);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpFixtureServer::base_url() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string HttpFixtureServer::ca_file() const { return impl_->ca.ca_file().string(); }

int HttpFixtureServer::port() const { return impl_->port; }

void HttpFixtureServer::on(const std::string& method, const std::string& path, Reply reply) {
    on(method, path, [reply](const RecordedRequest&) { return reply; });
}

void HttpFixtureServer::on(const std::string& method, const std::string& path, ReplyHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handlers[{method, path}] = std::move(handler);
}

void HttpFixtureServer::enqueue(Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(reply));
}

std::vector<RecordedRequest> HttpFixtureServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t HttpFixtureServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

bool HttpFixtureServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

void HttpFixtureServer::reset() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
    impl_->handlers.clear();
    impl_->queue.clear();
}

}  // namespace tovrin_test
