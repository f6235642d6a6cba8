#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tovrin_test/http_fixture.hpp"

namespace tovrin_test {

// A scripted Exchange (EWS) endpoint on the HTTPS fixture server, answering by SOAP action.
// The streaming subscription's own requests are answered here: Subscribe with "SUB1", "SUB2"...,
// GetFolder with the inbox's real id, Unsubscribe recorded, and each GetStreamingEvents by the
// test's stream script. Any other action goes to the test's handler (404 without one). Every
// action is recorded in arrival order.
class EwsFixture {
public:
    static constexpr const char* kPath = "/EWS/Exchange.asmx";
    // The n-th GetStreamingEvents (from 1) and the subscription it names.
    using StreamScript = std::function<Reply(int n, const std::string& subscription)>;
    using ActionHandler = std::function<Reply(const std::string& action, const RecordedRequest& request)>;

    explicit EwsFixture(HttpFixtureServer& server, std::string real_inbox_id = "REAL-INBOX");

    std::string endpoint() const;  // the server's base address and kPath
    void set_stream(StreamScript script);
    void set_other(ActionHandler handler);

    std::vector<std::string> actions() const;
    std::vector<std::string> unsubscribed() const;     // subscription ids, in order
    std::vector<std::string> subscribe_bodies() const;  // the Subscribe requests' bodies, in order
    int subscribes() const;
    // Waits until `action` arrived at least n times; false after the timeout.
    bool wait_for(const std::string& action, std::size_t n,
                  std::chrono::milliseconds timeout = std::chrono::seconds(90)) const;

    // What Exchange streams and answers.
    static std::string soap(const std::string& body);  // a SOAP envelope around the body
    static std::string heartbeat();
    static std::string closed();
    static std::string notification(const std::string& events);
    static std::string event(const std::string& type, const std::string& folder, const std::string& item = "I");
    static std::string fault(const std::string& text);
    static Reply xml(std::string body, int status = 200);
    // The action a request names in its SOAPAction header.
    static std::string action_of(const RecordedRequest& request);

private:
    struct State;
    HttpFixtureServer& server_;
    std::shared_ptr<State> state_;
};

}  // namespace tovrin_test
