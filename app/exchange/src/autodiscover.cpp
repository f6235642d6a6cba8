#include "tovrin_app_exchange/autodiscover.hpp"

#include <QNetworkReply>
#include <QXmlStreamReader>
#include <exception>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_adapters/ews_http.hpp"
#include "autodiscover_session.hpp"
#include "tovrin_app_exchange/soap_client.hpp"
#include "tovrin_app_exchange/xml_scan.hpp"

namespace tovrin_app {

namespace {

using Json = nlohmann::json;

constexpr const char* kUserAgent = "TovrinMail/Exchange";
constexpr const char* kJsonPath = "/autodiscover/autodiscover.json/v1.0/";
constexpr const char* kPoxPath = "/autodiscover/autodiscover.xml";
constexpr const char* kMissingEndpointMessage = "Bearer autodiscover did not return an EWS URL.";

std::string trimmedCopy(std::string_view s) { return std::string(text::trimmed(s)); }

QUrl parseUrl(const std::string& text) { return QUrl(QString::fromStdString(text), QUrl::StrictMode); }

// POX answers: element values by lower-cased local name, per Protocol element and outside any.
struct PoxValues {
  std::vector<std::map<std::string, std::string>> protocols;
  std::map<std::string, std::string> topLevel;
};

// An element's name after its last ":".
std::string localName(const QXmlStreamReader& reader) {
  const QString q = reader.qualifiedName().isEmpty() ? reader.name().toString() : reader.qualifiedName().toString();
  const qsizetype colon = q.lastIndexOf(':');
  return (colon < 0 ? q : q.mid(colon + 1)).toStdString();
}

std::optional<std::string> value(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::nullopt : std::optional(it->second);
}

// What may be planned as a POX or SOAP attempt.
struct Step {
  bool pox;
  QUrl url;
};

}  // namespace

ExchangeAutodiscoverService::ExchangeAutodiscoverService(AutodiscoverOptions options) : options_(std::move(options)) {}

std::string ExchangeAutodiscoverService::discoverEndpointsJson(const std::string& email, const std::string& username,
                                                               const std::string& password,
                                                               const std::optional<std::string>& overrideDomain) {
  return encodeEndpoints(discover(email, std::nullopt, username, password, overrideDomain));
}

namespace {

bool hasValidMailEndpoint(const ExchangePersistedEndpoints& e) { return e.resolvedEwsMailEndpointURL().has_value(); }

ExchangePersistedEndpoints requireMailEndpoint(const ExchangePersistedEndpoints& e) {
  const auto url = e.resolvedEwsMailEndpointURL();
  if (!url)
    throw ProviderError::parseFailed(
        "Exchange autodiscover: no EWS mail URL in server response (ActiveSync-only or MAPI-only is not supported "
        "for mail).");
  // The account's password would travel in every later request.
  if (url->scheme().toLower() != QLatin1String("https"))
    throw ProviderError::serverRejected("Exchange autodiscover: the server named an http EWS address (" + hostForText(*url) +
                                        "). " + kEwsHttpRefusedText);
  auto copy = e;
  copy.ewsUrl = url->toString(QUrl::FullyEncoded).toStdString();
  return copy;
}

}  // namespace

ExchangePersistedEndpoints ExchangeAutodiscoverService::discover(const std::string& rawEmail,
                                                                 const std::optional<std::string>& bearerToken,
                                                                 const std::optional<std::string>& basicUsername,
                                                                 const std::optional<std::string>& basicPassword,
                                                                 const std::optional<std::string>& overrideDomain) {
  const std::string email = trimmedCopy(rawEmail);
  if (!text::contains(email, "@")) throw ProviderError::parseFailed("Exchange autodiscover: invalid email");

  // Named, not bound: the lambdas below take them, which clang allows of variables alone.
  const DiscoveryDomain discovery = discoveryDomain(email, overrideDomain);
  const std::string& domain = discovery.domain;
  const bool usingOverride = discovery.usingOverride;

  const std::string token = trimmedCopy(bearerToken.value_or(""));
  const std::string user = trimmedCopy(basicUsername.value_or(""));
  const std::string password = basicPassword.value_or("");

  // JSON candidates, in order.
  auto jsonPhase = [&](AutodiscoverSession& session, AutodiscoverSession::Credential credential) -> ExchangePersistedEndpoints {
    const std::string encoded = QUrl::toPercentEncoding(QString::fromStdString(email), "!$&'()*+,;=:@").toStdString();
    std::vector<std::string> texts{"https://" + options_.cloudHost + kJsonPath + encoded};
    if (!domain.empty()) {
      if (usingOverride) {
        texts.push_back("https://" + domain + kJsonPath + encoded);
      } else {
        for (const std::string prefix : {"autodiscover.", "mail.", ""})
          texts.push_back("https://" + prefix + domain + kJsonPath + encoded);
      }
    }
    std::vector<QUrl> urls;
    std::set<QString> seen;
    for (const auto& t : texts) {
      QUrl url(QString::fromStdString(t), QUrl::StrictMode);
      if (!url.isValid()) continue;
      if (!url.hasQuery()) url.setQuery(QStringLiteral("Protocol=Autodiscoverv1"));
      if (!url.isValid() || !seen.insert(url.toString(QUrl::FullyEncoded)).second) continue;
      urls.push_back(url);
    }
    if (urls.empty()) throw ProviderError::networkTimeout();
    std::exception_ptr recorded;
    for (const auto& url : urls) {
      try {
        const auto r = session.fetch("GET", url, {{"User-Agent", kUserAgent}}, {}, credential, options_.timeout);
        if (r.status >= 300 && r.status <= 399) {
          const QUrl location(QString::fromUtf8(r.header("Location").value_or(QByteArray())), QUrl::StrictMode);
          if (location.isValid() && !location.isRelative() && location.scheme().toLower() == "https") {
            if (!session.mayFollow(url, location))
              throw ProviderError::serverRejected("Exchange JSON autodiscover: redirect from " + hostForText(url) + " to " +
                                                  hostForText(location) + " not followed");
            const auto follow = session.fetch("GET", location, {}, {}, credential, options_.timeout);
            return parseJSON(follow.body, email);
          }
        }
        if (r.status < 200 || r.status > 299)
          throw ProviderError::serverRejected("Exchange JSON autodiscover HTTP " + std::to_string(r.status) + " for " +
                                              hostForText(url));
        return parseJSON(r.body, email);
      } catch (...) {
        recorded = std::current_exception();
        if (isAutodiscoverCancellation(recorded)) throw;
      }
    }
    std::rethrow_exception(recorded);
  };

  if (!token.empty()) {
    AutodiscoverSession session(options_, domain, token, std::nullopt);
    std::optional<ExchangePersistedEndpoints> answer;
    try {
      answer = jsonPhase(session, AutodiscoverSession::Credential::bearer);
    } catch (...) {
      if (isAutodiscoverCancellation(std::current_exception())) throw;
    }
    if (answer && hasValidMailEndpoint(*answer))
      return requireMailEndpoint(*answer).taggingAutodiscoverSource(ExchangeAutodiscoverSource::json);
    throw ProviderError::serverRejected(kMissingEndpointMessage);
  }
  if (user.empty() || password.empty()) throw ProviderError::authFailed();

  ExchangeBasicCredentials credentials{user, password, std::nullopt};
  AutodiscoverSession session(options_, domain, std::nullopt, credentials);
  std::optional<ExchangePersistedEndpoints> hint;
  try {
    hint = jsonPhase(session, AutodiscoverSession::Credential::basic);
  } catch (...) {
    if (isAutodiscoverCancellation(std::current_exception())) throw;
  }
  if (hint && hasValidMailEndpoint(*hint))
    return requireMailEndpoint(*hint).taggingAutodiscoverSource(ExchangeAutodiscoverSource::json);

  // POX and SOAP steps, de-duplicated by lower-cased URL text.
  std::vector<Step> steps;
  std::set<std::string> seenSteps;
  auto add = [&](bool pox, const QUrl& url) {
    if (!url.isValid()) return;
    if (seenSteps.insert(text::asciiLowercased(url.toString(QUrl::FullyEncoded).toStdString())).second)
      steps.push_back({pox, url});
  };
  auto soapUrlsFor = [](const std::string& host) { return ExchangeSOAPAutodiscover::candidateURLs(host, true); };
  if (hint) {
    for (const auto& [name, value] : hint->protocols) {
      if (!text::containsIgnoringCase(value, "autodiscover.xml")) continue;
      const QUrl url = parseUrl(value);
      if (!url.isValid() || url.scheme().toLower() != "https") continue;
      add(true, url);
      if (!url.host().isEmpty())
        for (const auto& soap : soapUrlsFor(url.host().toStdString())) add(false, soap);
    }
  }
  // The SOAP service's own candidates, each after the POX attempt on its host.
  for (const auto& soap : ExchangeSOAPAutodiscover::candidateURLs(domain, usingOverride)) {
    add(true, parseUrl("https://" + soap.host().toStdString() + kPoxPath));
    add(false, soap);
  }
  if (steps.empty()) throw ProviderError::parseFailed("Exchange autodiscover: no discovery hosts for " + email + ".");

  std::exception_ptr recorded;
  for (const auto& step : steps) {
    try {
      if (step.pox) {
        const auto r = session.fetch(
            "POST", step.url, {{"Content-Type", "text/xml; charset=utf-8"}, {"User-Agent", kUserAgent}},
            QByteArray::fromStdString(buildPOXRequest(email)), AutodiscoverSession::Credential::basic, options_.timeout);
        if (r.status < 200 || r.status > 299)
          throw ProviderError::serverRejected("Exchange POX autodiscover HTTP " + std::to_string(r.status) + " for " +
                                              hostForText(step.url));
        const auto answer = parsePOX(r.body, email);
        if (hasValidMailEndpoint(answer))
          return requireMailEndpoint(answer).taggingAutodiscoverSource(ExchangeAutodiscoverSource::pox);
      } else {
        const auto configuration = ExchangeSOAPAutodiscover::discoverAtEndpoint(session, step.url, email);
        const auto endpoints = ExchangePersistedEndpoints::fromConfiguration(configuration);
        if (hasValidMailEndpoint(endpoints)) return requireMailEndpoint(endpoints);
      }
    } catch (...) {
      recorded = std::current_exception();
      if (isAutodiscoverCancellation(recorded)) throw;
    }
  }
  if (recorded) std::rethrow_exception(recorded);
  throw ProviderError::parseFailed("Exchange autodiscover: no EWS URL found for " + email +
                                   " (tried JSON v1, POX XML, and SOAP).");
}

ExchangePersistedEndpoints ExchangeAutodiscoverService::parseJSON(const QByteArray& body, const std::string& email) {
  const Json doc = Json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded()) throw ProviderError::parseFailed("Exchange JSON autodiscover: the answer is not JSON");
  std::map<std::string, std::string> protocols;
  std::function<void(const Json&, const std::function<void(const Json&)>&)> walk =
      [&](const Json& v, const std::function<void(const Json&)>& visit) {
        if (v.is_object()) {
          visit(v);
          for (const auto& [k, child] : v.items()) walk(child, visit);
        } else if (v.is_array()) {
          for (const auto& child : v) walk(child, visit);
        }
      };
  walk(doc, [&](const Json& object) {
    std::optional<std::string> name;
    for (const char* key : {"Type", "Protocol"}) {
      auto it = object.find(key);
      if (it != object.end() && it->is_string()) {
        name = it->get<std::string>();
        break;
      }
    }
    if (!name) return;
    std::optional<std::string> url;
    for (const char* key : {"Url", "ExternalUrl", "Server"}) {
      auto it = object.find(key);
      if (it != object.end() && it->is_string()) {
        url = it->get<std::string>();
        break;
      }
    }
    if (url && !url->empty()) protocols[text::asciiLowercased(trimmedCopy(*name))] = *url;
  });
  auto pick = [&](std::initializer_list<const char*> words) -> std::optional<std::string> {
    for (const auto& [key, v] : protocols)
      for (const char* word : words)
        if (text::contains(key, word)) return v;
    return std::nullopt;
  };
  auto valueContaining = [&](std::initializer_list<const char*> needles) -> std::optional<std::string> {
    for (const auto& [key, v] : protocols)
      for (const char* needle : needles)
        if (text::containsIgnoringCase(v, needle)) return v;
    return std::nullopt;
  };
  ExchangePersistedEndpoints e;
  e.email = email;
  e.protocols = protocols;
  e.mapiHttpUrl = pick({"mapihttp", "mapi_http", "mapi"});
  if (!e.mapiHttpUrl) e.mapiHttpUrl = valueContaining({"/mapi/", "mapi/emsmdb"});
  auto ews = pick({"ews", "exchange web", "exch"});
  if (!ews) ews = valueContaining({"/ews/"});
  if (ews && ExchangeEndpointValidation::isLikelyEwsServiceURL(*ews)) e.ewsUrl = ews;
  e.addressBookHttpUrl = pick({"nspi", "httpaddressbook", "addressbook"});
  if (!e.addressBookHttpUrl) e.addressBookHttpUrl = valueContaining({"/nspi", "addressbook"});
  bool found = false;
  walk(doc, [&](const Json& object) {
    if (found) return;
    for (const auto& [k, v] : object.items()) {
      if (!v.is_string()) continue;
      const std::string text = trimmedCopy(v.get<std::string>());
      if (text.empty()) continue;
      const std::string key = text::asciiLowercased(trimmedCopy(k));
      const bool looksLikeDn = text.starts_with("/o=") || text.starts_with("/O=");
      if (key == "legacydn" || key == "legacymailboxdn" || key == "mailboxlegacydn" || key == "legacy_mbx_dn" ||
          (text::contains(key, "legacy") && key.ends_with("dn")) ||
          (looksLikeDn && (text::contains(key, "mailbox") || text::contains(key, "mbx")))) {
        e.legacyExchangeDN = text;
        found = true;
        return;
      }
    }
  });
  return e;
}

ExchangePersistedEndpoints ExchangeAutodiscoverService::parsePOX(const QByteArray& body, const std::string& email) {
  PoxValues values;
  QXmlStreamReader reader(body);
  reader.setNamespaceProcessing(false);
  bool inProtocol = false;
  std::map<std::string, std::string> current;
  QString text;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      if (localName(reader) == "Protocol") {
        inProtocol = true;
        current.clear();
      }
      text.clear();
    } else if (reader.isCharacters()) {
      text += reader.text();
    } else if (reader.isEndElement()) {
      const std::string name = localName(reader);
      const std::string v = text.trimmed().toStdString();
      if (name == "Protocol") {
        if (!current.empty()) values.protocols.push_back(current);
        inProtocol = false;
        current.clear();
      } else if (!v.empty()) {
        (inProtocol ? current : values.topLevel)[text::asciiLowercased(name)] = v;
      }
      text.clear();
    }
  }
  if (reader.hasError()) throw ProviderError::parseFailed("Exchange POX autodiscover: XML parse failed");

  ExchangePersistedEndpoints e;
  e.email = email;
  std::optional<std::string> ews, mapi, dn;
  for (const auto& p : values.protocols) {
    const std::string type = text::asciiLowercased(value(p, "type").value_or(""));
    if (!type.empty()) {
      if (auto server = value(p, "server"))
        e.protocols[type] = *server;
      else if (auto as = value(p, "asurl"))
        e.protocols[type] = *as;
    }
    if (auto v = value(p, "ewsurl")) ews = v;
    if (auto v = value(p, "ewsinternalurl"); v && !ews) ews = v;
    if (auto v = value(p, "ewsexternalurl"); v && !ews) ews = v;
    if (auto v = value(p, "mapiendpoint")) mapi = v;
    if (auto v = value(p, "mapihttpurl")) mapi = v;
    if (auto v = value(p, "mapihttpinternalurl"); v && !mapi) mapi = v;
    if (auto v = value(p, "mapihttpexternalurl"); v && !mapi) mapi = v;
    if (auto v = value(p, "serverdn"); v && !dn) dn = v;
    if (auto v = value(p, "mailboxdn"); v && !dn) dn = v;
  }
  if (!dn) dn = value(values.topLevel, "legacydn");
  if (!ews) ews = value(values.topLevel, "ewsurl");
  e.ewsUrl = ews;
  e.legacyExchangeDN = dn;
  e.mapiHttpUrl = mapi;
  return e;
}

std::string ExchangeAutodiscoverService::buildPOXRequest(const std::string& email) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/outlook/requestschema/2006\">\n"
         "  <Request>\n"
         "    <EMailAddress>" +
         EwsXmlScan::escapeElement(email) +
         "</EMailAddress>\n"
         "    "
         "<AcceptableResponseSchema>http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a</"
         "AcceptableResponseSchema>\n"
         "  </Request>\n"
         "</Autodiscover>";
}

}  // namespace tovrin_app
