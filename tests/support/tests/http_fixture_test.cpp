/*
 * Checks HttpFixtureServer with real libcurl requests: scripted and queued replies, the record of
 * received requests, delays, held answers and TLS failures. request() does one complete transfer
 * on a fresh handle and returns code, status, body and headers. Tests on the HttpFixtureTest
 * fixture share one server that is reset before each test; the others build their own because they
 * need different options or must end the server midway.
 */
#include "tovrin_test/http_fixture.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using tovrin_test::HttpFixtureServer;
using tovrin_test::RecordedRequest;
using tovrin_test::Reply;

namespace {

// `status` stays 0 when no HTTP response came in, as after a failed TLS handshake, so `code` has
// to be looked at first.
struct Result {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
};

// Serves for both body and headers. libcurl aborts the transfer if the returned count differs from
// the bytes it handed over.
size_t append(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// ca_file empty: the system roots, which do not know the test CA.
Result request(const std::string& url, const std::string& ca_file, const char* method = "GET",
               const std::string& body = {}, const char* extra_header = nullptr) {
    Result r;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    if (extra_header) headers = curl_slist_append(headers, extra_header);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    // libcurl keeps only the pointer to the post data. `body` belongs to the caller and outlives
    // the transfer, so no copy is needed.
    if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
    r.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    // The handle refers to this list without copying it, so it may be freed only after the
    // transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return r;
}

class HttpFixtureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new HttpFixtureServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Without the reset, the exact request counts and the queue order below would depend on which
    // tests ran before.
    void SetUp() override { server_->reset(); }
    static HttpFixtureServer* server_;
};
HttpFixtureServer* HttpFixtureTest::server_ = nullptr;

TEST_F(HttpFixtureTest, AnswersOverVerifiedTlsAndRecordsTheRequest) {
    server_->on("POST", "/v1.0/me/sendMail", Reply::json(R"({"ok":true})", 202));
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // test.
    ASSERT_EQ(server_->base_url().rfind("https://127.0.0.1:", 0), 0u);

    auto r = request(server_->base_url() + "/v1.0/me/sendMail?a=1&b=x%20y", server_->ca_file(), "POST",
                     R"({"message":{}})", "Authorization: Bearer t0ken");
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_NE(r.headers.find("application/json"), std::string::npos);

    auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1.0/me/sendMail");
    // `query` keeps the text as sent while `params` holds decoded values: b=x%20y is found as "x
    // y".
    EXPECT_EQ(seen[0].query, "a=1&b=x%20y");
    EXPECT_EQ(seen[0].params.find("b")->second, "x y");
    EXPECT_EQ(seen[0].body, R"({"message":{}})");
    // Sent as "Authorization" and asked for in lower case, so the lookup has to ignore case. A
    // header that was not sent gives an empty optional.
    EXPECT_EQ(seen[0].header("authorization"), "Bearer t0ken");
    EXPECT_FALSE(seen[0].header("X-Absent").has_value());
}

TEST_F(HttpFixtureTest, HandlersSeeTheRequestAndQueuedRepliesComeInOrder) {
    server_->on("GET", "/echo", [](const RecordedRequest& req) {
        return Reply::text("you sent " + req.query);
    });
    // Queued replies fit whatever method and path come next, and a request with a handler takes
    // none of them. So /echo leaves the queue alone, DELETE /any takes the 500, PATCH /other the
    // 429, and the last GET finds the queue empty and gets the 404.
    server_->enqueue(Reply::text("first", 500));
    server_->enqueue(Reply{429, {{"Retry-After", "3"}}, "second", {}});

    EXPECT_EQ(request(server_->base_url() + "/echo?q=1", server_->ca_file()).body, "you sent q=1");
    auto first = request(server_->base_url() + "/any", server_->ca_file(), "DELETE");
    EXPECT_EQ(first.status, 500);
    EXPECT_EQ(first.body, "first");
    auto second = request(server_->base_url() + "/other", server_->ca_file(), "PATCH", "x");
    EXPECT_EQ(second.status, 429);
    EXPECT_NE(second.headers.find("Retry-After: 3"), std::string::npos);
    auto none = request(server_->base_url() + "/other", server_->ca_file());
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, "no scripted reply for GET /other");
    // The unanswered request is recorded as well: one echo, two queued and one 404 make four.
    EXPECT_EQ(server_->request_count(), 4u);
}

TEST_F(HttpFixtureTest, DelayedReplyArrivesLate) {
    server_->enqueue(Reply{200, {}, "late", 300ms});
    auto start = std::chrono::steady_clock::now();
    auto r = request(server_->base_url() + "/slow", server_->ca_file());
    EXPECT_EQ(r.body, "late");
    // Only a lower bound is checked, so a slow machine cannot fail the test; steady_clock is not
    // moved by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(HttpFixtureTest, UnknownCaFailsVerification) {
    auto r = request(server_->base_url() + "/x", "");
    EXPECT_NE(r.code, CURLE_OK);
    // The handshake fails before any HTTP is sent, so the server has no request to record.
    EXPECT_EQ(server_->request_count(), 0u);
}

TEST_F(HttpFixtureTest, WaitForRequestsIsBounded) {
    EXPECT_FALSE(server_->wait_for_requests(1, 50ms));
    // The request runs on its own thread so that this one can already be waiting when it arrives.
    std::thread client([&] { request(server_->base_url() + "/later", server_->ca_file()); });
    EXPECT_TRUE(server_->wait_for_requests(1));
    client.join();
}

// A held answer's body arrives at once, also for a client that takes compressed answers, while
// the answer stays open; the server's end closes it.
TEST(HttpFixtureHeld, BodyArrivesAndTheAnswerStaysOpenUntilTheServerStops) {
    // Held by pointer so that the test can end the server while the client is still in its
    // transfer.
    auto server = std::make_unique<HttpFixtureServer>();
    Reply held = Reply::text("<heartbeat/>", 200, "text/xml");
    held.hold_open = true;
    server->on("POST", "/stream", held);
    struct Received {
        std::string body;
        std::promise<void> arrived;
        // A promise can be fulfilled only once and a second set_value() would throw; this flag
        // guards against that if the callback runs again.
        bool told = false;
    } received;
    CURLcode code = CURLE_OK;
    std::thread client([&] {
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, (server->base_url() + "/stream").c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "x");
        curl_easy_setopt(curl, CURLOPT_CAINFO, server->ca_file().c_str());
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
        // The plus turns the lambda into a plain function pointer, which the variadic
        // curl_easy_setopt needs; this works only as long as it captures nothing.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
            auto* r = static_cast<Received*>(out);
            r->body.append(data, size * n);
            if (!r->told && r->body == "<heartbeat/>") {
                r->told = true;
                r->arrived.set_value();
            }
            return size * n;
        });
        code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    });
    // The outcome is stored and asserted only after the join. A failing ASSERT here would leave
    // the test with the thread still joinable, and its destructor would terminate the program.
    const bool arrived = received.arrived.get_future().wait_for(60s) == std::future_status::ready;
    // Has to come before the join: the answer is held open, so the client returns only when the
    // server ends or its own 60 seconds run out.
    server.reset();
    client.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(received.body, "<heartbeat/>");
    EXPECT_NE(code, CURLE_OPERATION_TIMEDOUT);  // ended by the server, not by the client's wait
}

TEST(HttpFixtureWrongHost, HostNameMismatchFailsEvenWithTheCa) {
    // The client is given the right CA, so the host name in the certificate is the only thing left
    // to refuse.
    HttpFixtureServer server({.tls = true, .certificate = HttpFixtureServer::Certificate::wrong_host});
    auto r = request(server.base_url() + "/x", server.ca_file());
    EXPECT_NE(r.code, CURLE_OK);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpFixturePlain, PlainHttpWhenAsked) {
    HttpFixtureServer server({.tls = false});
    server.enqueue(Reply::text("plain"));
    EXPECT_EQ(server.base_url().rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(request(server.base_url() + "/", "").body, "plain");
}

}  // namespace
