/*
 * Plays a SOAP mail service on one path of an HttpFixtureServer and records the requests, so that
 * a test can check what its client sent. The handler registered by the constructor logs the action
 * named in the SOAPAction header, answers subscribing, unsubscribing and folder lookup itself, and
 * leaves streaming and other actions to callbacks set by the test. Handler, setters and getters
 * share one State behind a mutex. The static builders make XML for those callbacks to return. A
 * callback has to be set before the request that needs it, which otherwise gets a 404.
 */
#include "tovrin_test/ews_fixture.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tovrin_test {

// The mutex guards what changes after construction; real_inbox_id is written before the handler is
// registered and only read from then on.
struct EwsFixture::State {
    std::string real_inbox_id;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<std::string> actions;
    std::vector<std::string> unsubscribed;
    std::vector<std::string> subscribe_bodies;
    int streams = 0;
    StreamScript stream;
    ActionHandler other;
};

namespace {

// Returns what stands between the first `open` and the next `close`: with "<a>", '<' and
// "<a>SUB1</a>" that is SUB1. A missing `open` gives an empty string; a missing `close` gives the
// rest of the text, since substr cuts the oversized count.
std::string between(const std::string& text, const std::string& open, char close) {
    const auto from = text.find(open);
    if (from == std::string::npos) return {};
    const auto start = from + open.size();
    return text.substr(start, text.find(close, start) - start);
}

std::string streaming_envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"s\"><soap:Body>"
           "<m:GetStreamingEventsResponse><m:ResponseMessages><m:GetStreamingEventsResponseMessage "
           "ResponseClass=\"Success\">" +
           body +
           "</m:GetStreamingEventsResponseMessage></m:ResponseMessages></m:GetStreamingEventsResponse></soap:Body>"
           "</soap:Envelope>";
}

}  // namespace

EwsFixture::EwsFixture(HttpFixtureServer& server, std::string real_inbox_id)
    : server_(server), state_(std::make_shared<State>()) {
    state_->real_inbox_id = std::move(real_inbox_id);
    // The handler holds the state, not this object: a request still arriving after the fixture
    // went is answered from it.
    server_.on("POST", kPath, [state = state_](const RecordedRequest& request) {
        const std::string action = action_of(request);
        std::unique_lock lock(state->mutex);
        // Logged before the answer is made, so wait_for() can return while the client is still
        // waiting for its reply.
        state->actions.push_back(action);
        state->arrived.notify_all();
        if (action == "Subscribe") {
            state->subscribe_bodies.push_back(request.body);
            // The id is the count after the push, so the first is SUB1 and the second SUB2.
            // Unsubscribing does not lower the count, and no id comes twice.
            return xml("<m:SubscribeResponseMessage ResponseClass=\"Success\"><m:SubscriptionId>SUB" +
                       std::to_string(state->subscribe_bodies.size()) +
                       "</m:SubscriptionId></m:SubscribeResponseMessage>");
        }
        if (action == "Unsubscribe") {
            state->unsubscribed.push_back(between(request.body, "<m:SubscriptionId>", '<'));
            return xml("<m:UnsubscribeResponseMessage ResponseClass=\"Success\"/>");
        }
        if (action == "GetFolder") {
            return xml("<m:GetFolderResponseMessage ResponseClass=\"Success\"><m:Folders><t:Folder>"
                       "<t:FolderId Id=\"" +
                       state->real_inbox_id +
                       "\" ChangeKey=\"K\"/></t:Folder></m:Folders></m:GetFolderResponseMessage>");
        }
        if (action == "GetStreamingEvents") {
            const int n = ++state->streams;
            // Copied under the lock and run without it: the script may then call the fixture's own
            // methods, which take the same non-recursive mutex, and a slow script holds up no
            // other request.
            auto script = state->stream;
            lock.unlock();
            if (!script) return Reply::text("no stream script", 404);
            return script(n, between(request.body, "<t:SubscriptionId>", '<'));
        }
        auto other = state->other;
        lock.unlock();
        if (!other) return Reply::text("no scripted reply for " + action, 404);
        return other(action, request);
    });
}

std::string EwsFixture::endpoint() const { return server_.base_url() + kPath; }

void EwsFixture::set_stream(StreamScript script) {
    std::lock_guard lock(state_->mutex);
    state_->stream = std::move(script);
}

void EwsFixture::set_other(ActionHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->other = std::move(handler);
}

std::vector<std::string> EwsFixture::actions() const {
    std::lock_guard lock(state_->mutex);
    return state_->actions;
}

std::vector<std::string> EwsFixture::unsubscribed() const {
    std::lock_guard lock(state_->mutex);
    return state_->unsubscribed;
}

std::vector<std::string> EwsFixture::subscribe_bodies() const {
    std::lock_guard lock(state_->mutex);
    return state_->subscribe_bodies;
}

// Counts the subscriptions ever made, including those since ended.
int EwsFixture::subscribes() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->subscribe_bodies.size());
}

// `n` is a total over the whole log, not a number of further requests: after two Subscribe calls,
// waiting for the next one takes n = 3. Returns at once if the total is already reached, and false
// on timeout.
bool EwsFixture::wait_for(const std::string& action, std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->arrived.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count(state_->actions.begin(), state_->actions.end(), action)) >= n;
    });
}

std::string EwsFixture::soap(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
           "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
           "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><s:Body>" +
           body + "</s:Body></s:Envelope>";
}

std::string EwsFixture::heartbeat() { return streaming_envelope("<m:ConnectionStatus>OK</m:ConnectionStatus>"); }

std::string EwsFixture::closed() { return streaming_envelope("<m:ConnectionStatus>Closed</m:ConnectionStatus>"); }

std::string EwsFixture::notification(const std::string& events) {
    return streaming_envelope("<m:Notifications><m:Notification><t:SubscriptionId>S</t:SubscriptionId>" + events +
                              "</m:Notification></m:Notifications>");
}

// `type` becomes the element name at both ends. The values go in unescaped, so they must not
// contain XML markup.
std::string EwsFixture::event(const std::string& type, const std::string& folder, const std::string& item) {
    return "<t:" + type + "><t:TimeStamp>2026-12-16T20:00:00Z</t:TimeStamp><t:ItemId Id=\"" + item +
           "\" ChangeKey=\"C\"/><t:ParentFolderId Id=\"" + folder + "\" ChangeKey=\"C\"/></t:" + type + ">";
}

std::string EwsFixture::fault(const std::string& text) {
    return "<soap:Envelope xmlns:soap=\"s\"><soap:Body><soap:Fault><faultcode>x</faultcode><faultstring>" + text +
           "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
}

Reply EwsFixture::xml(std::string body, int status) { return Reply::text(std::move(body), status, "text/xml"); }

// Keeps what follows the last slash and drops the quotes: "a/b/Subscribe" in quotes gives
// Subscribe. Without the header the action is empty, is logged as such and goes to the `other`
// callback.
std::string EwsFixture::action_of(const RecordedRequest& request) {
    const std::string header = request.header("SOAPAction").value_or("");
    const auto slash = header.rfind('/');
    std::string action = slash == std::string::npos ? header : header.substr(slash + 1);
    action.erase(std::remove(action.begin(), action.end(), '"'), action.end());
    return action;
}

}  // namespace tovrin_test
