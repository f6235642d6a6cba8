/*
 * Finds a mailbox's EWS address by sending SOAP GetUserSettings requests to a list of likely
 * hosts. discover builds the candidates from the address or a named host and tries them in turn
 * within one session, so trust and remembered challenges carry over from one to the next.
 * discoverAtEndpoint sends the request, has the reply parsed into codes and settings, and calls
 * itself again for redirects. The first candidate that yields an EWS URL ends the search; a cancel
 * ends it at once.
 */
#include "tovrin_app_exchange/soap_autodiscover.hpp"

#include <QXmlStreamReader>
#include <exception>
#include <set>

#include "autodiscover_session.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_adapters/ews_http.hpp"
#include "tovrin_app_exchange/xml_scan.hpp"

namespace tovrin_app {

namespace {

constexpr const char* kSoapPath = "/autodiscover/autodiscover.svc";
constexpr const char* kAutodiscoverNamespace = "http://schemas.microsoft.com/exchange/2010/Autodiscover";
constexpr std::chrono::seconds kSoapTimeout(30);

std::string trimmedCopy(std::string_view s) { return std::string(text::trimmed(s)); }

// What detail holds depends on the case: the host for an HTTP error, the server's code for an
// autodiscover error, the last failure's text for unreachable.
std::string soapErrorText(SoapAutodiscoverError::Case c, const std::string& detail, int status,
                          const std::string& extra) {
  using C = SoapAutodiscoverError::Case;
  switch (c) {
    case C::httpError:
      return "Exchange autodiscover HTTP " + std::to_string(status) + " for " + detail;
    case C::soapFault:
      return "Exchange autodiscover SOAP fault: " + detail;
    case C::autodiscoverErrorCode:
      return "Exchange autodiscover error " + detail + (extra.empty() ? "" : ": " + extra);
    case C::unreachable:
      return "Exchange autodiscover: no service answered (" + detail + ")";
    case C::invalidEmail:
      return "Exchange autodiscover: invalid email";
    case C::noCandidates:
      return "Exchange autodiscover: no service address to try";
    case C::noEwsUrl:
      return "Exchange autodiscover: the server's settings name no EWS URL";
    case C::tooManyRedirects:
      return "Exchange autodiscover: too many redirects";
  }
  return "Exchange autodiscover failed";
}

// An element's name without its namespace prefix (up to the first ":").
std::string localName(const QXmlStreamReader& reader) {
  // Falls back to name() when there is no qualified name; "a:UserResponse" gives "UserResponse",
  // so the server's choice of prefix does not matter.
  const QString q = reader.qualifiedName().isEmpty() ? reader.name().toString() : reader.qualifiedName().toString();
  const qsizetype colon = q.indexOf(':');
  return (colon < 0 ? q : q.mid(colon + 1)).toStdString();
}

}  // namespace

// The base class is initialised first, so the message is built while detail and extra still hold
// their text, before they are moved into the members.
SoapAutodiscoverError::SoapAutodiscoverError(Case c, std::string detail, int status, std::string extra)
    : std::runtime_error(soapErrorText(c, detail, status, extra)),
      case_(c),
      status_(status),
      detail_(std::move(detail)),
      extra_(std::move(extra)) {}

ExchangeSOAPAutodiscover::ExchangeSOAPAutodiscover(AutodiscoverOptions options) : options_(std::move(options)) {}

ExchangeDiscoveredConfiguration ExchangeSOAPAutodiscover::discover(const std::string& rawEmail,
                                                                   const ExchangeBasicCredentials& credentials,
                                                                   const std::optional<std::string>& overrideHost) {
  using E = SoapAutodiscoverError;
  const std::string email = trimmedCopy(rawEmail);
  if (!text::contains(email, "@")) throw E(E::Case::invalidEmail);
  const auto [domain, usingOverride] = discoveryDomain(email, overrideHost);
  const auto candidates = candidateURLs(domain, usingOverride);
  if (candidates.empty()) throw E(E::Case::noCandidates);
  // The domain (or the host named) is the one trusted with the credentials.
  AutodiscoverSession session(options_, domain, std::nullopt, credentials);
  std::string last;
  for (const auto& url : candidates) {
    try {
      return discoverAtEndpoint(session, url, email);
    } catch (const std::exception& e) {
      // A cancel must leave the loop here; handled like other failures, it would only move the
      // search to the next host.
      if (isAutodiscoverCancellation(std::current_exception())) throw;
      // Only the last candidate's failure reaches the final error; earlier ones are overwritten.
      last = e.what();
    }
  }
  throw E(E::Case::unreachable, last);
}

// Asks one known endpoint without trying candidates. The credentials are trusted to that
// endpoint's host and its subdomains.
ExchangeDiscoveredConfiguration ExchangeSOAPAutodiscover::discoverAtEndpoint(
    const QUrl& endpoint, const std::string& email, const ExchangeBasicCredentials& credentials) {
  AutodiscoverSession session(options_, endpoint.host().toStdString(), std::nullopt, credentials);
  return discoverAtEndpoint(session, endpoint, email);
}

ExchangeDiscoveredConfiguration ExchangeSOAPAutodiscover::discoverAtEndpoint(AutodiscoverSession& session,
                                                                             const QUrl& url,
                                                                             const std::string& address, int depth) {
  using E = SoapAutodiscoverError;
  // Both kinds of redirect raise depth, so a chain that loops is cut off before a request is sent
  // at depth 10.
  if (depth > 9) throw E(E::Case::tooManyRedirects);
  const std::string action = std::string(kAutodiscoverNamespace) + "/Autodiscover/GetUserSettings";
  const auto r = session.fetch(
      "POST", url, {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", QByteArray::fromStdString(action)}},
      QByteArray::fromStdString(wrapAutodiscoverEnvelope(buildGetUserSettingsRequest(address), url)),
      AutodiscoverSession::Credential::basic, kSoapTimeout);
  if (r.status < 200 || r.status > 299) throw E(E::Case::httpError, url.host().toStdString(), r.status);
  std::string text = r.body.toStdString();
  // A body that is not valid UTF-8 is handled as an empty one.
  if (!isValidUtf8(text)) text.clear();
  // Faults are looked for in the raw text because the parser below reads only what is inside a
  // UserResponse; a fault would otherwise end as a missing EWS URL. ":fault" finds the element
  // under any prefix, such as "s:Fault".
  if (text::containsIgnoringCase(text, "faultstring") || text::containsIgnoringCase(text, ":fault")) {
    auto capture = [&](const char* tag) -> std::optional<std::string> {
      // The lazy group stops at the first closing tag, and the pattern allows attributes on the
      // opening tag.
      const auto c = EwsXmlScan::firstCapture(text, std::string("(?i)<") + tag + "[^>]*>([\\s\\S]*?)</" + tag + ">");
      if (!c) return std::nullopt;
      return trimmedCopy(*c);
    };
    throw E(E::Case::soapFault, capture("faultstring").value_or(capture("MessageText").value_or("SOAP fault")));
  }
  const auto parsed = parseGetUserSettingsResponse(text);
  // Lowercased so that the comparisons ignore case. A reply without an error code becomes "",
  // which is accepted like "NoError".
  const std::string code = text::asciiLowercased(parsed.userErrorCode.value_or(""));
  if (code == "redirecturl") {
    const QUrl target(QString::fromStdString(trimmedCopy(parsed.redirectTarget.value_or(""))), QUrl::StrictMode);
    // A relative target is refused rather than resolved against the current URL.
    const bool usable = parsed.redirectTarget && target.isValid() && !target.isRelative();
    // The same session goes on to the target, so the password is offered there only if the target
    // lies in the trusted domain, even when the person approved the redirect.
    if (usable && session.mayFollow(url, target)) return discoverAtEndpoint(session, target, address, depth + 1);
    throw E(E::Case::autodiscoverErrorCode, "RedirectUrl", 0,
            usable ? "Redirect to " + hostForText(target) + " was not followed." : parsed.userErrorMessage.value_or(""));
  }
  if (code == "redirectaddress") {
    const std::string next = trimmedCopy(parsed.redirectTarget.value_or(""));
    // An address redirect asks the same endpoint again for the other mailbox; the session and its
    // trusted domain stay as they were.
    return discoverAtEndpoint(session, url, next.empty() ? address : next, depth + 1);
  }
  if (!code.empty() && code != "noerror")
    throw E(E::Case::autodiscoverErrorCode, *parsed.userErrorCode, 0, parsed.userErrorMessage.value_or(""));
  std::optional<std::string> ews;
  // The external URL wins when the server gives both; an empty value counts as not given.
  for (const char* key : {"ExternalEwsUrl", "InternalEwsUrl"}) {
    auto it = parsed.settings.find(key);
    if (it != parsed.settings.end() && !it->second.empty()) {
      ews = it->second;
      break;
    }
  }
  if (!ews) throw E(E::Case::noEwsUrl);
  // Adds the standard path when the setting lacks it and rejects anything but http or https with a
  // host.
  const auto normalized = normalizeEwsEndpoint(*ews);
  if (!normalized) throw E(E::Case::noEwsUrl);
  // Carries the address of the last request, which after an address redirect differs from the one
  // typed.
  ExchangeDiscoveredConfiguration result{address, *normalized, std::nullopt};
  if (auto dn = parsed.settings.find("UserDN"); dn != parsed.settings.end() && !dn->second.empty())
    result.legacyExchangeDN = dn->second;
  return result;
}

std::vector<QUrl> ExchangeSOAPAutodiscover::candidateURLs(const std::string& domain, bool usingHostOverride) {
  if (domain.empty()) return {};
  // "example.com" gives autodiscover.example.com, example.com and mail.example.com in that order;
  // a host named by the user is tried alone, without prefixes.
  const std::vector<std::string> hosts = usingHostOverride
                                             ? std::vector<std::string>{domain}
                                             : std::vector<std::string>{"autodiscover." + domain, domain, "mail." + domain};
  std::vector<QUrl> urls;
  std::set<QString> seen;
  for (const auto& host : hosts) {
    // Strict parsing drops a host that cannot form a URL, so the list may come out empty, which
    // discover reports as noCandidates.
    const QUrl url(QString::fromStdString("https://" + host + kSoapPath), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) continue;
    if (seen.insert(url.toString(QUrl::FullyEncoded)).second) urls.push_back(url);
  }
  return urls;
}

ParsedUserSettingsResponse ExchangeSOAPAutodiscover::parseGetUserSettingsResponse(const std::string& text) {
  ParsedUserSettingsResponse out;
  QXmlStreamReader reader(QByteArray::fromStdString(text));
  // Names are matched without their prefix, so with namespaces off an undeclared prefix does not
  // fail the parse.
  reader.setNamespaceProcessing(false);
  bool inUserResponse = false;
  std::optional<std::string> pendingName;
  QString buffer;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      // The text buffer is cleared at each start and end tag, so an end tag sees only the text
      // directly before it, not that of its children.
      buffer.clear();
      if (localName(reader) == "UserResponse") inUserResponse = true;
    } else if (reader.isCharacters()) {
      // The reader may deliver one element's text in several pieces, so they are joined.
      buffer += reader.text();
    } else if (reader.isEndElement()) {
      const std::string name = localName(reader);
      const std::string v = buffer.trimmed().toStdString();
      if (name == "UserResponse") {
        inUserResponse = false;
      } else if (inUserResponse) {
        // The first ErrorCode of the response is kept, so a later one nested deeper cannot replace
        // it; for ErrorMessage and RedirectTarget the last one counts.
        if (name == "ErrorCode" && !out.userErrorCode)
          out.userErrorCode = v;
        else if (name == "ErrorMessage")
          out.userErrorMessage = v;
        else if (name == "RedirectTarget")
          out.redirectTarget = v.empty() ? std::nullopt : std::optional(v);
        else if (name == "Name")
          pendingName = v;
        else if (name == "Value") {
          // A setting arrives as a Name followed by its Value: Name "UserDN" is held until Value
          // "/o=Org" closes, and then settings["UserDN"] is "/o=Org". Empty names or values are
          // skipped.
          if (pendingName && !pendingName->empty() && !v.empty()) out.settings[*pendingName] = v;
          // Forgetting the name keeps a following Value without its own Name from being stored
          // under the previous one.
          pendingName.reset();
        }
      }
      buffer.clear();
    }
  }
  // A syntax error also ends the loop, so it is checked here; a truncated reply throws even if
  // some settings were already read.
  if (reader.hasError()) {
    const std::string description = reader.errorString().toStdString();
    throw SoapAutodiscoverError(SoapAutodiscoverError::Case::soapFault,
                                description.empty() ? "XML parse failed" : description);
  }
  return out;
}

// The settings requested here are the ones discoverAtEndpoint looks up by name, so both lists must
// change together. The address is plain text and is escaped before it goes into the XML.
std::string ExchangeSOAPAutodiscover::buildGetUserSettingsRequest(const std::string& email) {
  return std::string("<a:GetUserSettingsRequestMessage xmlns:a=\"") + kAutodiscoverNamespace +
         "\">\n"
         "  <a:Request>\n"
         "    <a:Users>\n"
         "      <a:User>\n"
         "        <a:Mailbox>" +
         EwsXmlScan::escapeXML(email) +
         "</a:Mailbox>\n"
         "      </a:User>\n"
         "    </a:Users>\n"
         "    <a:RequestedSettings>\n"
         "      <a:Setting>ExternalEwsUrl</a:Setting>\n"
         "      <a:Setting>InternalEwsUrl</a:Setting>\n"
         "      <a:Setting>UserDN</a:Setting>\n"
         "    </a:RequestedSettings>\n"
         "  </a:Request>\n"
         "</a:GetUserSettingsRequestMessage>";
}

// bodyXML goes in unescaped and must already be well-formed. The To header names the URL being
// asked, so each redirect needs a new envelope, and Action must match the SOAPAction header of the
// request.
std::string ExchangeSOAPAutodiscover::wrapAutodiscoverEnvelope(const std::string& bodyXML, const QUrl& to) {
  const std::string ns = kAutodiscoverNamespace;
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<soap:Envelope xmlns:a=\"" +
         ns +
         "\"\n"
         "               xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"\n"
         "               xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
         "  <soap:Header>\n"
         "    <a:RequestedServerVersion>Exchange2010</a:RequestedServerVersion>\n"
         "    <wsa:Action>" +
         ns +
         "/Autodiscover/GetUserSettings</wsa:Action>\n"
         "    <wsa:To>" +
         EwsXmlScan::escapeXML(to.toString(QUrl::FullyEncoded).toStdString()) +
         "</wsa:To>\n"
         "  </soap:Header>\n"
         "  <soap:Body>\n    " +
         bodyXML +
         "\n  </soap:Body>\n"
         "</soap:Envelope>";
}

}  // namespace tovrin_app
