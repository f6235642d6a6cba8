/*
 * Sends SOAP requests to an EWS endpoint, checks the replies and picks values out of them. A send
 * first takes a per-host permit from the shared throttle, then wraps the body, builds the
 * authorization header and posts through the host's bridge if one is set, else through
 * net::perform. A successful answer from either path goes through validate_ews_http_body, which
 * parses it as XML and turns faults and failed response messages into ProviderError. The extract
 * functions at the end work on the raw reply text without parsing, so they return values with XML
 * entities still encoded.
 */
#include "tovrin_providers_common/soap.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <pugixml.hpp>

#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_common/text.hpp"

namespace tovrin_providers_common::soap {

using tovrin_domain::ProviderError;

// The body goes in unescaped, so callers must have escaped their values and built well-formed XML.
// It may use the prefixes m: and t:, which are bound here on the envelope; renaming them here
// would break bodies that rely on them.
std::string wrap_envelope(std::string_view body_xml) {
  std::string out;
  out.reserve(body_xml.size() + 512);
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out += "<soap:Envelope xmlns:soap=\"";
  out += kSoapEnvelopeNs;
  out += "\"\n               xmlns:m=\"";
  out += kEwsMessagesNs;
  out += "\"\n               xmlns:t=\"";
  out += kEwsTypesNs;
  out += "\">\n";
  out += "  <soap:Header>\n";
  out += "    <t:RequestServerVersion Version=\"Exchange2016\"/>\n";
  out += "  </soap:Header>\n";
  out += "  <soap:Body>\n";
  out += "    ";
  out += body_xml;
  out += "\n  </soap:Body>\n";
  out += "</soap:Envelope>";
  return out;
}

// Basic joins name and password with a colon before encoding: name "a" and password "b" give
// "Basic YTpi". A bearer token is passed on as it stands.
std::string auth_header_value(const EwsAuthentication& auth) {
  if (const auto* bearer = std::get_if<EwsBearer>(&auth)) return "Bearer " + bearer->token;
  const auto& basic = std::get<EwsBasic>(auth);
  return "Basic " + text::base64_encode(basic.username + ":" + basic.password);
}

// Two endpoints on one host share a key whatever their path, and so share its permits. Host "mail"
// with port 8443 gives "mail:8443"; without a port it is "mail". An endpoint that can't be parsed
// or has no host is its own key, so this step doesn't fail on it and the error is left to the
// later request.
std::string ews_host_key(const std::string& endpoint) {
  try {
    net::ParsedUrl url = net::parse_url(endpoint);
    if (url.host.empty()) return endpoint;
    return url.port ? url.host + ":" + std::to_string(*url.port) : url.host;
  } catch (const std::invalid_argument&) {
    return endpoint;
  }
}

// ---- throttle ----

struct EwsEndpointThrottle::Slot {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t available = 0;
  std::deque<std::uint64_t> queue;  // waiting tickets, oldest first
  std::uint64_t next_ticket = 0;
};

struct EwsEndpointThrottle::Impl {
  std::mutex mutex;  // guards the map only, never held during a request
  std::map<std::string, std::shared_ptr<Slot>> slots;
};

// Zero permits would make every acquire wait until its deadline and fail, so zero counts as one.
EwsEndpointThrottle::EwsEndpointThrottle(std::size_t permits_per_endpoint)
    : permits_(permits_per_endpoint == 0 ? 1 : permits_per_endpoint), impl_(std::make_unique<Impl>()) {}

EwsEndpointThrottle::~EwsEndpointThrottle() = default;

// Creates the slot on first use with the full number of permits. The map lock ends on return; the
// caller then locks the slot itself, so a long wait on one host doesn't hold up the others.
std::shared_ptr<EwsEndpointThrottle::Slot> EwsEndpointThrottle::slot_for(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  auto& slot = impl_->slots[key];
  if (!slot) {
    slot = std::make_shared<Slot>();
    slot->available = permits_;
  }
  return slot;
}

// Blocks until a permit is free and this caller is first in line, or throws network_timeout at the
// deadline. With 2 permits, tickets 0 and 1 pass at once and ticket 2 waits; when one of them is
// released, available becomes 1 and ticket 2, now at the front, gets it. The condition is also
// tested when the deadline has already passed, so a free permit can still be granted then.
EwsEndpointThrottle::Permit EwsEndpointThrottle::acquire(const std::string& key,
                                                         std::chrono::steady_clock::time_point deadline) {
  std::shared_ptr<Slot> slot = slot_for(key);
  std::unique_lock lock(slot->mutex);
  std::uint64_t ticket = slot->next_ticket++;
  slot->queue.push_back(ticket);
  bool granted = slot->changed.wait_until(lock, deadline, [&] {
    return slot->available > 0 && slot->queue.front() == ticket;
  });
  // The ticket must leave the queue on a time-out, from whatever place it has reached. Left at the
  // front, it would block everyone behind it for good, since no thread would ever claim it.
  if (!granted) {
    for (auto it = slot->queue.begin(); it != slot->queue.end(); ++it) {
      if (*it == ticket) {
        slot->queue.erase(it);
        break;
      }
    }
    slot->changed.notify_all();  // the next in line may now be at the front
    throw ProviderError::network_timeout();
  }
  slot->queue.pop_front();
  --slot->available;
  // Another permit may still be free, and the next ticket has only now come to the front. Without
  // this wake-up it would sleep on until a release or its deadline.
  slot->changed.notify_all();
  return Permit(std::move(slot));
}

// Counts the callers in line, not those that hold a permit. Asking about an unknown key creates
// its slot.
std::size_t EwsEndpointThrottle::waiting(const std::string& key) {
  std::shared_ptr<Slot> slot = slot_for(key);
  std::lock_guard lock(slot->mutex);
  return slot->queue.size();
}

// Gives back the permit held so far before taking over the other one, which ends up empty and
// returns nothing when destroyed. The self-check keeps a permit from releasing itself.
EwsEndpointThrottle::Permit& EwsEndpointThrottle::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

EwsEndpointThrottle::Permit::~Permit() { release(); }

// Does nothing on an empty permit, so a second call or a moved-from object can't raise the count
// twice.
void EwsEndpointThrottle::Permit::release() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    ++slot_->available;
  }
  // Wakes all waiters because only the front ticket can go on: notify_one might wake a later one,
  // which would just sleep again while the front one is never told. The slot must be notified
  // before slot_ is reset, as this may be the last reference to it.
  slot_->changed.notify_all();
  slot_.reset();
}

// One throttle for the whole process, with two requests at a time per host key. It is allocated
// and deliberately not destroyed, so threads still sending while the process exits don't meet a
// dead mutex.
EwsEndpointThrottle& ews_endpoint_throttle() {
  static EwsEndpointThrottle* throttle = new EwsEndpointThrottle(2);
  return *throttle;
}

// ---- client ----

EwsSoapClient::EwsSoapClient() = default;

// With an empty poster, post() uses net::perform; with a set one, each request goes through it.
EwsSoapClient EwsSoapClient::from_context(const ProviderContext& context) {
  EwsSoapClient client;
  client.poster_ = context.ews_poster;
  return client;
}

namespace {

// The server's no to a user name and password (401 to Basic) is a refused password, which is not
// sent again until the person types it again. A busy or unavailable server (503, 429,
// ErrorServerBusy, a time-out) says nothing of the password: it is asked again later.
constexpr std::string_view kUnauthorizedPrefix = "EWS HTTP 401: ";

// A 401 to a bearer token is not counted here: it says the token was not accepted, not a password,
// and is reported as an ordinary server error.
bool refuses_password(const EwsAuthentication& auth, int status) {
  return status == 401 && std::holds_alternative<EwsBasic>(auth);
}

}  // namespace

// kTotalTimeout covers the wait for a permit and the request together: after 5 seconds in line,
// the request gets 5 seconds less. The permit is held until post() returns or throws, and its
// destructor gives it back either way.
std::string EwsSoapClient::send(const std::string& endpoint, const std::string& soap_action,
                                std::string_view body_xml, const EwsAuthentication& auth) const {
  auto deadline = std::chrono::steady_clock::now() + kTotalTimeout;
  EwsEndpointThrottle::Permit permit = ews_endpoint_throttle().acquire(ews_host_key(endpoint), deadline);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The cast cuts to whole milliseconds, so less than one left counts as none. This also catches a
  // permit granted just at the deadline.
  if (left.count() <= 0) throw ProviderError::network_timeout();
  return post(endpoint, soap_action, body_xml, auth, left);
}

// Takes no permit, so it neither waits behind throttled requests nor counts toward their limit,
// and the request gets the full time.
std::string EwsSoapClient::send_unthrottled(const std::string& endpoint, const std::string& soap_action,
                                            std::string_view body_xml, const EwsAuthentication& auth) const {
  return post(endpoint, soap_action, body_xml, auth, kTotalTimeout);
}

// Common path of both send functions. The bridge gets the bare action, while the direct request
// builds the full SOAPAction from the messages namespace. The timeout is set on the direct
// request; the bridge call has no parameter for it.
std::string EwsSoapClient::post(const std::string& endpoint, const std::string& soap_action,
                                std::string_view body_xml, const EwsAuthentication& auth,
                                std::chrono::milliseconds timeout) const {
  // Credentials never travel in clear, also not through the host's bridge.
  try {
    if (net::parse_url(endpoint).scheme == "http") {
      throw map_http_client_error(net::HttpError(net::HttpError::Kind::Insecure,
                                                 "plain http is refused: credentials are only sent over https"));
    }
  } catch (const std::invalid_argument&) {
    // Not a URL: the poster or the HTTP layer reports it.
  }
  std::string envelope = wrap_envelope(body_xml);
  std::string authorization = auth_header_value(auth);
  if (poster_) {
    std::string reply;
    try {
      reply = poster_(endpoint, soap_action, envelope, authorization);
    } catch (const ProviderError& e) {
      // The host's text of a failed answer starts with its status.
      if (e.kind() == ProviderError::Kind::ServerRejected && e.message().rfind(kUnauthorizedPrefix, 0) == 0 &&
          refuses_password(auth, 401))
        throw ProviderError::login_refused({});
      throw;
    }
    return validate_ews_http_body(std::move(reply));
  }
  net::Request request;
  request.method = "POST";
  request.url = endpoint;
  request.headers.emplace_back("Content-Type", "text/xml; charset=utf-8");
  request.headers.emplace_back("SOAPAction", std::string(kEwsMessagesNs) + "/" + soap_action);
  request.headers.emplace_back("Authorization", std::move(authorization));
  request.body = std::move(envelope);
  request.timeout = timeout;
  net::Response response;
  try {
    response = net::perform(request);
  } catch (const net::HttpError& e) {
    // These two kinds get their own exception types, so that a caller can tell a host that wasn't
    // reached, or a reply too large, from other failures. They must be tested before the general
    // mapping, which turns both into a plain server_rejected.
    if (e.kind() == net::HttpError::Kind::Connect) throw Unreachable(map_http_client_error(e));
    if (e.kind() == net::HttpError::Kind::TooLarge) throw TooLargeToHold(map_http_client_error(e), std::nullopt);
    throw map_http_client_error(e);
  }
  // Invalid bytes are replaced first, so that the parser, the scanners and the error texts below
  // all work on valid UTF-8.
  std::string reply = text::utf8_lossy(response.body);
  if (response.status >= 200 && response.status <= 299) return validate_ews_http_body(std::move(reply));
  // The order decides the error: a refused password comes first, even if the body also holds a
  // fault. Next comes the fault's own text, and last the status with at most 512 characters of the
  // body, which is also what an HTML error page ends up as.
  if (refuses_password(auth, response.status)) throw ProviderError::login_refused({});
  if (auto fault = soap_fault_message(reply)) throw ProviderError::server_rejected(*fault);
  throw ProviderError::server_rejected("EWS HTTP " + std::to_string(response.status) + ": " +
                                       text::utf8_prefix_chars(reply, 512));
}

// Timeout and Tls keep their own error kinds; the others, Insecure and TooLarge among them, become
// server_rejected with the error's text.
ProviderError map_http_client_error(const net::HttpError& error) {
  switch (error.kind()) {
    case net::HttpError::Kind::Timeout:
      return ProviderError::network_timeout();
    case net::HttpError::Kind::Tls:
      return ProviderError::tls_failed();
    case net::HttpError::Kind::Connect:
      return ProviderError::server_rejected(std::string("EWS connection failed: ") + error.what());
    default:
      return ProviderError::server_rejected(std::string("EWS request failed: ") + error.what());
  }
}

// ---- reply checks ----

namespace {

// Reply checks look at the SOAP structure only: a mail whose text holds ":fault>" or
// ResponseClass="Error" is character data and never trips them.
std::string_view local_name(const char* qualified) {
  std::string_view name(qualified);
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool local_name_is(const pugi::xml_node& node, std::string_view expected, bool ignore_case = false) {
  std::string_view name = local_name(node.name());
  if (!ignore_case) return name == expected;
  return text::ascii_lower(name) == text::ascii_lower(expected);
}

// Joins the text and CDATA pieces directly under the node, since a parser may split one value into
// several. Text inside child elements is left out.
std::string node_text(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return std::string(text::trim_unicode(out));
}

// Document order, without recursion (replies are outside input).
template <class Pred>
pugi::xml_node first_element(const pugi::xml_node& root, Pred pred) {
  pugi::xml_node node = root.first_child();
  while (node) {
    if (node.type() == pugi::node_element && pred(node)) return node;
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node != root && !node.next_sibling()) node = node.parent();
    // Back at root, the subtree is done. Going on from here would search root's siblings, outside
    // the part asked for.
    if (!node || node == root) break;
    node = node.next_sibling();
  }
  return {};
}

// The nodes are handles into doc and are valid only as long as it lives, so the struct is filled
// in place and passed by reference. Text that isn't XML leaves xml false and both nodes empty; XML
// with another root leaves only the nodes empty.
struct ParsedReply {
  pugi::xml_document doc;
  bool xml = false;
  pugi::xml_node envelope;
  pugi::xml_node body;
};

void parse_reply(std::string_view text, ParsedReply& out) {
  pugi::xml_parse_result result =
      out.doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  out.xml = static_cast<bool>(result);
  if (!out.xml) return;
  pugi::xml_node root = out.doc.document_element();
  if (local_name_is(root, "Envelope")) {
    out.envelope = root;
    for (pugi::xml_node child : root.children()) {
      if (child.type() == pugi::node_element && local_name_is(child, "Body")) {
        out.body = child;
        break;
      }
    }
  }
}

// Looks for a fault only as the document root or directly under Body, so an element of that name
// deeper in the content isn't taken for one. An empty faultstring still yields a value, an empty
// one, and so still counts as a fault; nullopt alone means there is none.
std::optional<std::string> fault_of(const ParsedReply& reply) {
  if (!reply.xml) return std::nullopt;
  pugi::xml_node fault;
  pugi::xml_node root = reply.doc.document_element();
  if (local_name_is(root, "Fault", true)) {
    fault = root;
  } else if (reply.body) {
    for (pugi::xml_node child : reply.body.children()) {
      if (child.type() == pugi::node_element && local_name_is(child, "Fault", true)) {
        fault = child;
        break;
      }
    }
  }
  if (!fault) return std::nullopt;
  pugi::xml_node text_node =
      first_element(fault, [](const pugi::xml_node& n) { return local_name_is(n, "faultstring"); });
  if (text_node) {
    std::string message = node_text(text_node);
    return message;
  }
  return std::string("EWS SOAP fault");
}

}  // namespace

// Returns the text unchanged if it passes. The fault check comes before the envelope check, so
// that a bare Fault root is reported with its own message and not as a parse failure.
std::string validate_ews_http_body(std::string text) {
  ParsedReply reply;
  parse_reply(text, reply);
  if (auto fault = fault_of(reply)) throw ProviderError::server_rejected(*fault);
  if (!reply.envelope || !reply.body) throw ProviderError::parse_failed("EWS reply is not a SOAP envelope");
  // One failed response message rejects the whole reply, even if others in it succeeded; other
  // ResponseClass values, such as "Warning", pass. Code "ErrorItemNotFound" with text "Gone" gives
  // "ErrorItemNotFound: Gone", and without a text just the code. A missing code becomes "Error".
  pugi::xml_node failed = first_element(reply.body, [](const pugi::xml_node& n) {
    return std::string_view(n.attribute("ResponseClass").value()) == "Error";
  });
  if (failed) {
    pugi::xml_node code_node =
        first_element(failed, [](const pugi::xml_node& n) { return local_name_is(n, "ResponseCode"); });
    pugi::xml_node detail_node =
        first_element(failed, [](const pugi::xml_node& n) { return local_name_is(n, "MessageText"); });
    std::string code = code_node ? node_text(code_node) : std::string();
    if (code.empty()) code = "Error";
    std::string detail = detail_node ? node_text(detail_node) : std::string();
    throw ProviderError::server_rejected(detail.empty() ? code : code + ": " + detail);
  }
  return text;
}

// Gives nullopt also for text that isn't XML, so post() can call it on the body of any failed
// answer.
std::optional<std::string> soap_fault_message(std::string_view text) {
  ParsedReply reply;
  parse_reply(text, reply);
  return fault_of(reply);
}

// ---- scanners ----

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode(s)); }

// Whether the opening text that ends at `after` is a whole element name: a longer name that
// only begins with it ("FolderId" for "Folder") opens nothing.
bool ends_element_name(std::string_view doc, std::size_t after) {
  if (after >= doc.size()) return false;
  const char next = doc[after];
  return next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '/' || next == '>';
}

}  // namespace

// Looks first for an opening without attributes, as in <t:Subject>Hi</t:Subject>, and leaves
// openings with attributes to extract_element_text. The prefix order counts when a name occurs
// with several: the bare one wins here, t: in the fallback.
std::optional<std::string> extract_tag_text(std::string_view doc, std::string_view tag) {
  for (std::string_view prefix : {std::string_view(""), std::string_view("m:"), std::string_view("t:")}) {
    std::string open = "<" + std::string(prefix) + std::string(tag) + ">";
    std::string close = "</" + std::string(prefix) + std::string(tag) + ">";
    std::size_t start = doc.find(open);
    if (start == std::string_view::npos) continue;
    std::size_t content = start + open.size();
    std::size_t end = doc.find(close, content);
    if (end == std::string_view::npos) continue;
    return trimmed(doc.substr(content, end - content));
  }
  return extract_element_text(doc, tag);
}

// Also accepts an opening with attributes: <t:Body BodyType="Text"> Hi </t:Body> with tag "Body"
// gives "Hi". The first opening whose close follows decides, and t: is tried to the end before m:
// and the bare name.
std::optional<std::string> extract_element_text(std::string_view doc, std::string_view tag) {
  std::optional<std::size_t> last_gt;  // the document's last '>', looked for once when needed
  for (std::string_view prefix : {std::string_view("t:"), std::string_view("m:"), std::string_view("")}) {
    std::string open = "<" + std::string(prefix) + std::string(tag);
    std::string close = "</" + std::string(prefix) + std::string(tag) + ">";
    // Once the close is missing after one opening, it is missing after every later one (their
    // content begins no earlier): it is not looked for again, so a reply of many unclosed
    // openings is read once. Only whether an opening has a '>' after it still decides.
    bool unclosed = false;
    std::size_t pos = doc.find(open);
    while (pos != std::string_view::npos) {
      std::size_t after = pos + open.size();
      if (after >= doc.size()) break;  // the opening text ends the document: next prefix
      if (ends_element_name(doc, after)) {
        if (unclosed) {
          // The last '>' of the document answers for each later opening whether one follows it,
          // without a new search each time. An opening that is never ended stops the whole search,
          // here as in the branch below.
          if (!last_gt) last_gt = doc.rfind('>');
          if (*last_gt == std::string_view::npos || *last_gt < pos) return std::nullopt;
        } else {
          std::size_t gt = doc.find('>', pos);
          if (gt == std::string_view::npos) return std::nullopt;
          std::size_t content = gt + 1;
          std::size_t end = doc.find(close, content);
          if (end != std::string_view::npos) return trimmed(doc.substr(content, end - content));
          unclosed = true;
        }
      }
      pos = doc.find(open, pos + 1);
    }
  }
  return std::nullopt;
}

// The quick search fits a tag whose first attribute is the one wanted: tag "t:ItemId" and
// attribute "Id" find t:ItemId Id="AAA" and give "AAA". If the attribute stands later in the tag,
// the second search finds it. That one adds the prefixes itself, so a leading "t:" is taken off
// first.
std::optional<std::string> extract_attribute(std::string_view doc, std::string_view tag, std::string_view attr) {
  std::string needle = std::string(tag) + " " + std::string(attr) + "=\"";
  std::size_t pos = doc.find(needle);
  if (pos != std::string_view::npos) {
    std::size_t value = pos + needle.size();
    std::size_t end = doc.find('"', value);
    if (end != std::string_view::npos) return std::string(doc.substr(value, end - value));
  }
  std::string_view bare = tag.substr(0, 2) == "t:" ? tag.substr(2) : tag;
  return extract_tag_attribute(doc, bare, attr);
}

// For each prefix only the first opening is examined; if it lacks the attribute, the next prefix
// is tried. An opening or a value that is cut off ends the search with nullopt.
std::optional<std::string> extract_tag_attribute(std::string_view doc, std::string_view tag, std::string_view attr) {
  std::string needle = std::string(attr) + "=\"";
  for (std::string_view prefix : {std::string_view("t:"), std::string_view("m:"), std::string_view("")}) {
    std::string open = "<" + std::string(prefix) + std::string(tag);
    std::size_t start = doc.find(open);
    if (start == std::string_view::npos) continue;
    std::size_t gt = doc.find('>', start);
    if (gt == std::string_view::npos) return std::nullopt;
    // Searching within the opening alone keeps an attribute of a child or a later element from
    // being returned.
    std::string_view opening = doc.substr(start, gt - start + 1);
    std::size_t pos = opening.find(needle);
    if (pos == std::string_view::npos) continue;
    std::size_t value = pos + needle.size();
    std::size_t end = opening.find('"', value);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(opening.substr(value, end - value));
  }
  return std::nullopt;
}

// Returns whole elements with their own tags, so each piece can be given to the other scanners
// again: <t:Folder>x</t:Folder> comes back in full. Only the t: prefix is looked for. The pieces
// come in document order and don't overlap, and a missing close ends the list with what was found
// so far.
std::vector<std::string> all_tag_inners(std::string_view doc, std::string_view tag) {
  std::vector<std::string> out;
  std::string open = "<t:" + std::string(tag);
  std::string close = "</t:" + std::string(tag) + ">";
  std::size_t pos = 0;
  while (true) {
    std::size_t start = doc.find(open, pos);
    if (start == std::string_view::npos) break;
    if (!ends_element_name(doc, start + open.size())) {
      pos = start + 1;
      continue;
    }
    std::size_t end = doc.find(close, start);
    if (end == std::string_view::npos) break;
    std::size_t stop = end + close.size();
    out.emplace_back(doc.substr(start, stop - start));
    pos = stop;
  }
  return out;
}

}  // namespace tovrin_providers_common::soap
