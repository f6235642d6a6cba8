/*
 * Implements the server side of the EWS tests: it owns the pointer to the fixture server, builds
 * accounts and provider contexts that point at it, and wraps reply fragments in SOAP envelopes.
 * Script answers requests by operation name, first from a queue of one-time replies, then from a
 * standing handler, and otherwise with a SOAP fault. Tests read the recorded requests back through
 * operations(), requests() and parsed(). Those records live in the shared server and not in the
 * Script, so a server reset drops them.
 */
#include "ews_fixture.hpp"

#include "tovrin_providers_common/net.hpp"
#include "tovrin_test/fixture_environment.hpp"

namespace ews_test {

namespace {

// Null until the environment registered below has started the server; server() dereferences it
// unchecked, so code that runs earlier, such as a static initializer, must not call it.
tovrin_test::HttpFixtureServer* g_server = nullptr;

// Initializing this variable is what registers the environment, before main runs; nothing reads
// the variable itself. The callback passes the server's CA file to the network layer so that TLS
// connections to the fixture can be verified.
[[maybe_unused]] auto* const kEnv = tovrin_test::addFixtureServer(
    g_server, [](tovrin_test::HttpFixtureServer& s) { tovrin_providers_common::net::set_ca_file(s.ca_file()); });

}  // namespace

tovrin_test::HttpFixtureServer& server() { return *g_server; }

std::string endpoint_url() { return server().base_url() + "/EWS/Exchange.asmx"; }

// The endpoint is read from the running server, so call this from a test body or fixture, not from
// static data. The password is kept apart from the JSON configuration because the provider gets it
// through the secret loader.
Account Account::on_fixture() {
  Account a;
  a.config["ews"] = "{\"ewsUrl\":\"" + endpoint_url() + "\",\"username\":\"alice@example.com\"}";
  a.secrets["ews_password"] = "s3cret";
  return a;
}

// The loaders capture copies of both maps, so the context may outlive the account, and later
// changes to the account do not reach a context made earlier. A key that is absent yields nullopt,
// not an empty string.
tovrin_providers_common::ProviderContext Account::context() const {
  tovrin_providers_common::ProviderContext ctx;
  auto config_copy = config;
  auto secret_copy = secrets;
  ctx.config_loader = [config_copy](const std::string& key) -> std::optional<std::string> {
    auto it = config_copy.find(key);
    if (it == config_copy.end()) return std::nullopt;
    return it->second;
  };
  ctx.secret_loader = [secret_copy](const std::string& key) -> std::optional<std::string> {
    auto it = secret_copy.find(key);
    if (it == secret_copy.end()) return std::nullopt;
    return it->second;
  };
  ctx.account_id = id;
  return ctx;
}

// The m and t prefixes are declared on the Body, so fragments can use them without declaring them
// again. The body is inserted as it is and must already be escaped XML.
std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Header><h:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"20\" "
         "xmlns:h=\"http://schemas.microsoft.com/exchange/services/2006/types\"/></s:Header>"
         "<s:Body xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">" +
         body + "</s:Body></s:Envelope>";
}

// pugixml does not resolve namespaces, so "soap:Envelope" is matched as literal text and a request
// with another prefix fails here. The returned node points into the document, which is why both
// travel together.
ParsedRequest parse_request(const std::string& envelope_text) {
  ParsedRequest out;
  out.doc = std::make_shared<pugi::xml_document>();
  pugi::xml_parse_result result = out.doc->load_string(envelope_text.c_str());
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. Going
  // on is harmless: lookups on a null pugixml node give null nodes.
  EXPECT_TRUE(result) << result.description() << "\n" << envelope_text;
  pugi::xml_node body = out.doc->child("soap:Envelope").child("soap:Body");
  EXPECT_TRUE(body) << envelope_text;
  out.body = body.first_child();
  EXPECT_FALSE(out.body.next_sibling()) << "one operation per request";
  return out;
}

std::string body_text(const std::string& envelope_text) {
  // Both markers include the line breaks and indentation of the request envelope, so a change to
  // that layout makes this function return an empty string.
  static const std::string kOpen = "  <soap:Body>\n    ";
  static const std::string kClose = "\n  </soap:Body>";
  std::size_t start = envelope_text.find(kOpen);
  std::size_t end = envelope_text.rfind(kClose);
  if (start == std::string::npos || end == std::string::npos) return {};
  start += kOpen.size();
  return envelope_text.substr(start, end - start);
}

// Shared by the Script and the handler it registers on the server, so the handler still has valid
// state if it is called after the Script is gone. The mutex guards all three containers.
struct Script::State {
  std::mutex mutex;
  std::map<std::string, std::deque<tovrin_test::Reply>> queued;
  std::map<std::string, Handler> handlers;
  // Every document handed out by parsed(): its nodes stay valid while the script lives, even
  // when the caller keeps only a node of a temporary ParsedRequest.
  std::vector<std::shared_ptr<pugi::xml_document>> documents;
};

// Takes what follows the last slash, so an action ending in "/messages/FindItem" gives "FindItem".
// Without the header the result is empty, which then counts as an unscripted operation.
std::string operation_of(const tovrin_test::RecordedRequest& request) {
  std::string action = request.header("SOAPAction").value_or("");
  std::size_t slash = action.rfind('/');
  return slash == std::string::npos ? action : action.substr(slash + 1);
}

// Resets the shared server, so a second Script in the same test starts with no recorded requests,
// and those of the first can no longer be read.
Script::Script() : state_(std::make_shared<State>()) {
  server().reset();
  std::shared_ptr<State> state = state_;
  server().on("POST", "/EWS/Exchange.asmx", [state](const tovrin_test::RecordedRequest& request) {
    std::string operation = operation_of(request);
    Handler handler;
    {
      std::lock_guard lock(state->mutex);
      // Indexing creates an empty queue for an operation not seen before, which simply falls
      // through to the handler lookup.
      auto& queue = state->queued[operation];
      if (!queue.empty()) {
        tovrin_test::Reply reply = queue.front();
        queue.pop_front();
        return reply;
      }
      auto it = state->handlers.find(operation);
      if (it != state->handlers.end()) handler = it->second;
    }
    // Called on a copy after the lock is released, so a handler may itself call reply() or
    // handle(); under the lock that would deadlock.
    if (handler) return handler(request);
    return tovrin_test::Reply::text(
        envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>unscripted " + operation +
                 "</faultstring></s:Fault>"),
        500, "text/xml");
  });
}

// Checks whatever the server has recorded since its last reset, including requests that the test
// itself never looked at.
Script::~Script() {
  for (const auto& request : server().requests()) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(request.body.c_str())) << "request is not well-formed XML:\n" << request.body;
  }
}

void Script::reply(const std::string& operation, const std::string& body) {
  reply(operation, tovrin_test::Reply::text(envelope(body), 200, "text/xml; charset=utf-8"));
}

// Replies to one operation are used up in the order they were queued, one per request.
void Script::reply(const std::string& operation, tovrin_test::Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queued[operation].push_back(std::move(reply));
}

void Script::handle(const std::string& operation, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handlers[operation] = std::move(handler);
}

std::vector<std::string> Script::operations() const {
  std::vector<std::string> out;
  for (const auto& request : server().requests()) out.push_back(operation_of(request));
  return out;
}

// Arrival order is kept, so the index given to parsed() counts requests of that operation, not of
// the whole conversation.
std::vector<tovrin_test::RecordedRequest> Script::requests(const std::string& operation) const {
  std::vector<tovrin_test::RecordedRequest> out;
  for (const auto& request : server().requests()) {
    if (operation_of(request) == operation) out.push_back(request);
  }
  return out;
}

ParsedRequest Script::parsed(const std::string& operation, std::size_t n) const {
  auto list = requests(operation);
  if (n >= list.size()) {
    ADD_FAILURE() << "no request " << n << " of " << operation;
    // The empty result has a null body node, so a caller that goes on reads empty values after the
    // failure is reported.
    return {};
  }
  ParsedRequest parsed = parse_request(list[n].body);
  std::lock_guard lock(state_->mutex);
  state_->documents.push_back(parsed.doc);
  return parsed;
}

// For "FindItem" this nests FindItemResponse, ResponseMessages and FindItemResponseMessage. The
// content is inserted unescaped.
std::string success(const std::string& operation, const std::string& content) {
  return "<m:" + operation + "Response><m:ResponseMessages><m:" + operation +
         "ResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>" + content + "</m:" +
         operation + "ResponseMessage></m:ResponseMessages></m:" + operation + "Response>";
}

// Gives only the body: callers wrap it in envelope() and usually send it with status 200, since
// EWS reports such errors inside a normal HTTP reply.
std::string failure(const std::string& operation, const std::string& code, const std::string& text) {
  return "<m:" + operation + "Response><m:ResponseMessages><m:" + operation +
         "ResponseMessage ResponseClass=\"Error\"><m:MessageText>" + text + "</m:MessageText><m:ResponseCode>" + code +
         "</m:ResponseCode><m:DescriptiveLinkKey>0</m:DescriptiveLinkKey></m:" + operation +
         "ResponseMessage></m:ResponseMessages></m:" + operation + "Response>";
}

}  // namespace ews_test
