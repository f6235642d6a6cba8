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
#include "tovrin_app_exchange/soap_client.hpp"
#include "tovrin_app_exchange/xml_scan.hpp"

namespace tovrin_app {

namespace {

using Json = nlohmann::json;

constexpr const char* kUserAgent = "TovrinMail/Exchange";
constexpr const char* kJsonPath = "/autodiscover/autodiscover.json/v1.0/";
constexpr const char* kPoxPath = "/autodiscover/autodiscover.xml";
constexpr const char* kSoapPath = "/autodiscover/autodiscover.svc";
constexpr const char* kAutodiscoverNamespace = "http://schemas.microsoft.com/exchange/2010/Autodiscover";
constexpr const char* kMissingEndpointMessage = "Bearer autodiscover did not return an EWS URL.";
constexpr std::chrono::seconds kSoapTimeout(30);

std::string trimmedCopy(std::string_view s) { return std::string(text::trimmed(s)); }

QUrl parseUrl(const std::string& text) { return QUrl(QString::fromStdString(text), QUrl::StrictMode); }

std::string hostOf(const QUrl& url) {
  return url.host().isEmpty() ? url.toString().toStdString() : url.host().toStdString();
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
         a.port(443) == b.port(443);
}

QString originOf(const QUrl& url) {
  return url.scheme().toLower() + "://" + url.host().toLower() + ":" + QString::number(url.port(443));
}

bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const NetworkError& e) {
    return e.code() == QNetworkReply::OperationCanceledError;
  } catch (...) {
    return false;
  }
}

[[noreturn]] void throwCancelled() {
  throw NetworkError(QNetworkReply::OperationCanceledError, "Exchange autodiscover was cancelled.");
}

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

// POX answers: element values by lower-cased local name, per Protocol element and outside any.
struct PoxValues {
  std::vector<std::map<std::string, std::string>> protocols;
  std::map<std::string, std::string> topLevel;
};

std::string localName(const QXmlStreamReader& reader, bool afterLastColon) {
  const QString q = reader.qualifiedName().isEmpty() ? reader.name().toString() : reader.qualifiedName().toString();
  const qsizetype colon = afterLastColon ? q.lastIndexOf(':') : q.indexOf(':');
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

SoapAutodiscoverError::SoapAutodiscoverError(Case c, std::string detail, int status, std::string extra)
    : std::runtime_error(soapErrorText(c, detail, status, extra)),
      case_(c),
      status_(status),
      detail_(std::move(detail)),
      extra_(std::move(extra)) {}

// One discovery's requests: the credential rule, the challenged origins and the redirect rule.
class ExchangeAutodiscoverService::Session {
 public:
  enum class Credential { none, bearer, basic };

  Session(const AutodiscoverOptions& options, std::string trustedDomain, std::optional<std::string> bearer,
          std::optional<ExchangeBasicCredentials> basic)
      : options_(options),
        trustedDomain_(text::asciiLowercased(trustedDomain)),
        bearer_(std::move(bearer)),
        basic_(std::move(basic)) {}

  http::Response fetch(const QByteArray& method, const QUrl& url, http::HeaderList headers, const QByteArray& body,
                       Credential credential, std::chrono::milliseconds timeout) {
    const auto authorization = authorizationFor(credential);
    const bool mayAuthorize = authorization && trusted(url);
    const bool preemptive = mayAuthorize && challenged_.contains(originOf(url));
    http::Response r = send(method, url, headers, body, preemptive ? authorization : std::nullopt, timeout);
    if (r.status == 401 && mayAuthorize && !preemptive && offers(r, credential)) {
      challenged_.insert(originOf(url));
      r = send(method, url, headers, body, authorization, timeout);
    }
    return r;
  }

  bool mayFollow(const QUrl& from, const QUrl& to) const {
    if (to.scheme().toLower() != QLatin1String("https")) return false;
    if (sameOrigin(from, to)) return true;
    return options_.approveRedirect && options_.approveRedirect(from, to);
  }

  void checkCancelled() const {
    if (options_.cancel && options_.cancel->isCancelled()) throwCancelled();
  }

 private:
  std::optional<QByteArray> authorizationFor(Credential credential) const {
    if (credential == Credential::bearer && bearer_) return QByteArray::fromStdString("Bearer " + *bearer_);
    if (credential == Credential::basic && basic_) {
      const std::string user =
          basic_->domain && !basic_->domain->empty() ? *basic_->domain + "\\" + basic_->username : basic_->username;
      return "Basic " + QByteArray::fromStdString(user + ":" + basic_->password).toBase64();
    }
    return std::nullopt;
  }

  // Credentials go only over https and only to the mailbox's own domain or the named host.
  bool trusted(const QUrl& url) const {
    if (url.scheme().toLower() != QLatin1String("https") || trustedDomain_.empty()) return false;
    const std::string host = text::asciiLowercased(url.host().toStdString());
    return host == trustedDomain_ || (host.size() > trustedDomain_.size() + 1 && host.ends_with("." + trustedDomain_));
  }

  static bool offers(const http::Response& r, Credential credential) {
    const std::string scheme = credential == Credential::bearer ? "bearer" : "basic";
    for (const auto& [name, value] : r.headers)
      if (name.toLower() == "www-authenticate" && text::containsIgnoringCase(value.toStdString(), scheme))
        return true;
    return false;
  }

  http::Response send(const QByteArray& method, const QUrl& url, const http::HeaderList& headers,
                      const QByteArray& body, const std::optional<QByteArray>& authorization,
                      std::chrono::milliseconds timeout) {
    checkCancelled();
    http::Request request;
    request.method = method;
    request.url = url;
    request.headers = headers;
    if (authorization) request.headers.emplace_back("Authorization", *authorization);
    request.body = body;
    request.inactivity = timeout;
    request.deadline = timeout;
    http::Response r = http::send(request, options_.cancel.get());
    if (r.cancelled && options_.cancel && options_.cancel->isCancelled()) throwCancelled();
    if (r.status == 0) {
      if (r.timedOut) throw NetworkError(QNetworkReply::TimeoutError, "The request timed out.");
      if (r.tlsFailed) throw ProviderError::tlsFailed();
      throw NetworkError(r.networkError ? r.networkError : QNetworkReply::UnknownNetworkError,
                         r.errorText.toStdString());
    }
    return r;
  }

  const AutodiscoverOptions& options_;
  std::string trustedDomain_;
  std::optional<std::string> bearer_;
  std::optional<ExchangeBasicCredentials> basic_;
  std::set<QString> challenged_;
};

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
    throw ProviderError::serverRejected("Exchange autodiscover: the server named an http EWS address (" + hostOf(*url) +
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

  std::string domain;
  bool usingOverride = false;
  if (overrideDomain && !trimmedCopy(*overrideDomain).empty()) {
    domain = trimmedCopy(*overrideDomain);
    usingOverride = true;
  } else {
    // The last non-empty piece between "@" signs; none for an address of "@" alone.
    std::size_t from = 0;
    while (true) {
      const auto at = email.find('@', from);
      const std::string piece = email.substr(from, at == std::string::npos ? std::string::npos : at - from);
      if (!piece.empty()) domain = piece;
      if (at == std::string::npos) break;
      from = at + 1;
    }
  }

  const std::string token = trimmedCopy(bearerToken.value_or(""));
  const std::string user = trimmedCopy(basicUsername.value_or(""));
  const std::string password = basicPassword.value_or("");

  // JSON candidates, in order.
  auto jsonPhase = [&](Session& session, Session::Credential credential) -> ExchangePersistedEndpoints {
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
              throw ProviderError::serverRejected("Exchange JSON autodiscover: redirect from " + hostOf(url) + " to " +
                                                  hostOf(location) + " not followed");
            const auto follow = session.fetch("GET", location, {}, {}, credential, options_.timeout);
            return parseJSON(follow.body, email);
          }
        }
        if (r.status < 200 || r.status > 299)
          throw ProviderError::serverRejected("Exchange JSON autodiscover HTTP " + std::to_string(r.status) + " for " +
                                              hostOf(url));
        return parseJSON(r.body, email);
      } catch (...) {
        recorded = std::current_exception();
        if (isCancellation(recorded)) throw;
      }
    }
    std::rethrow_exception(recorded);
  };

  if (!token.empty()) {
    Session session(options_, domain, token, std::nullopt);
    std::optional<ExchangePersistedEndpoints> answer;
    try {
      answer = jsonPhase(session, Session::Credential::bearer);
    } catch (...) {
      if (isCancellation(std::current_exception())) throw;
    }
    if (answer && hasValidMailEndpoint(*answer))
      return requireMailEndpoint(*answer).taggingAutodiscoverSource(ExchangeAutodiscoverSource::json);
    throw ProviderError::serverRejected(kMissingEndpointMessage);
  }
  if (user.empty() || password.empty()) throw ProviderError::authFailed();

  ExchangeBasicCredentials credentials{user, password, std::nullopt};
  Session session(options_, domain, std::nullopt, credentials);
  std::optional<ExchangePersistedEndpoints> hint;
  try {
    hint = jsonPhase(session, Session::Credential::basic);
  } catch (...) {
    if (isCancellation(std::current_exception())) throw;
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
  auto soapUrlsFor = [&](const std::string& host) {
    const QUrl url = parseUrl("https://" + host + kSoapPath);
    return url.isValid() ? std::vector<QUrl>{url} : std::vector<QUrl>{};
  };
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
  if (!domain.empty()) {
    const std::vector<std::string> hosts =
        usingOverride ? std::vector<std::string>{domain}
                      : std::vector<std::string>{"autodiscover." + domain, domain, "mail." + domain};
    for (const auto& host : hosts) {
      add(true, parseUrl("https://" + host + kPoxPath));
      for (const auto& soap : soapUrlsFor(host)) add(false, soap);
    }
  }
  if (steps.empty()) throw ProviderError::parseFailed("Exchange autodiscover: no discovery hosts for " + email + ".");

  std::exception_ptr recorded;
  for (const auto& step : steps) {
    try {
      if (step.pox) {
        const auto r = session.fetch(
            "POST", step.url, {{"Content-Type", "text/xml; charset=utf-8"}, {"User-Agent", kUserAgent}},
            QByteArray::fromStdString(buildPOXRequest(email)), Session::Credential::basic, options_.timeout);
        if (r.status < 200 || r.status > 299)
          throw ProviderError::serverRejected("Exchange POX autodiscover HTTP " + std::to_string(r.status) + " for " +
                                              hostOf(step.url));
        const auto answer = parsePOX(r.body, email);
        if (hasValidMailEndpoint(answer))
          return requireMailEndpoint(answer).taggingAutodiscoverSource(ExchangeAutodiscoverSource::pox);
      } else {
        const auto configuration = soapAt(session, step.url, email, 0);
        const auto endpoints = ExchangePersistedEndpoints::fromConfiguration(configuration);
        if (hasValidMailEndpoint(endpoints)) return requireMailEndpoint(endpoints);
      }
    } catch (...) {
      recorded = std::current_exception();
      if (isCancellation(recorded)) throw;
    }
  }
  if (recorded) std::rethrow_exception(recorded);
  throw ProviderError::parseFailed("Exchange autodiscover: no EWS URL found for " + email +
                                   " (tried JSON v1, POX XML, and SOAP).");
}

ExchangeDiscoveredConfiguration ExchangeAutodiscoverService::discoverAtEndpoint(
    const QUrl& endpoint, const std::string& email, const ExchangeBasicCredentials& credentials) {
  // Alone, the service URL's own host is the one trusted with the credentials.
  Session session(options_, endpoint.host().toStdString(), std::nullopt, credentials);
  return soapAt(session, endpoint, email, 0);
}

ExchangeDiscoveredConfiguration ExchangeAutodiscoverService::soapAt(Session& own, const QUrl& url,
                                                                    const std::string& address, int depth) {
  using E = SoapAutodiscoverError;
  if (depth > 9) throw E(E::Case::tooManyRedirects);
  const std::string action = std::string(kAutodiscoverNamespace) + "/Autodiscover/GetUserSettings";
  const auto r = own.fetch(
      "POST", url, {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", QByteArray::fromStdString(action)}},
      QByteArray::fromStdString(buildGetUserSettingsEnvelope(address, url)), Session::Credential::basic, kSoapTimeout);
  if (r.status < 200 || r.status > 299) throw E(E::Case::httpError, url.host().toStdString(), r.status);
  std::string text = r.body.toStdString();
  if (!isValidUtf8(text)) text.clear();
  if (text::containsIgnoringCase(text, "faultstring") || text::containsIgnoringCase(text, ":fault")) {
    auto capture = [&](const char* tag) -> std::optional<std::string> {
      const auto c = EwsXmlScan::firstCapture(text, std::string("(?i)<") + tag + "[^>]*>([\\s\\S]*?)</" + tag + ">");
      if (!c) return std::nullopt;
      return trimmedCopy(*c);
    };
    throw E(E::Case::soapFault, capture("faultstring").value_or(capture("MessageText").value_or("SOAP fault")));
  }
  const auto parsed = parseGetUserSettingsResponse(text);
  const std::string code = text::asciiLowercased(parsed.userErrorCode.value_or(""));
  if (code == "redirecturl") {
    const QUrl target = parseUrl(trimmedCopy(parsed.redirectTarget.value_or("")));
    if (parsed.redirectTarget && target.isValid() && !target.isRelative() && own.mayFollow(url, target))
      return soapAt(own, target, address, depth + 1);
    throw E(E::Case::autodiscoverErrorCode, "RedirectUrl", 0,
            parsed.redirectTarget && target.isValid() && !target.isRelative()
                ? "Redirect to " + hostOf(target) + " was not followed."
                : parsed.userErrorMessage.value_or(""));
  }
  if (code == "redirectaddress") {
    const std::string next = trimmedCopy(parsed.redirectTarget.value_or(""));
    return soapAt(own, url, next.empty() ? address : next, depth + 1);
  }
  if (!code.empty() && code != "noerror")
    throw E(E::Case::autodiscoverErrorCode, *parsed.userErrorCode, 0, parsed.userErrorMessage.value_or(""));
  std::optional<std::string> ews;
  for (const char* key : {"ExternalEwsUrl", "InternalEwsUrl"}) {
    auto it = parsed.settings.find(key);
    if (it != parsed.settings.end() && !it->second.empty()) {
      ews = it->second;
      break;
    }
  }
  if (!ews) throw E(E::Case::noEwsUrl);
  const auto normalized = normalizeEwsEndpoint(*ews);
  if (!normalized) throw E(E::Case::noEwsUrl);
  ExchangeDiscoveredConfiguration result{address, *normalized, std::nullopt};
  if (auto dn = parsed.settings.find("UserDN"); dn != parsed.settings.end() && !dn->second.empty())
    result.legacyExchangeDN = dn->second;
  return result;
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
      if (localName(reader, true) == "Protocol") {
        inProtocol = true;
        current.clear();
      }
      text.clear();
    } else if (reader.isCharacters()) {
      text += reader.text();
    } else if (reader.isEndElement()) {
      const std::string name = localName(reader, true);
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

ParsedUserSettingsResponse ExchangeAutodiscoverService::parseGetUserSettingsResponse(const std::string& text) {
  ParsedUserSettingsResponse out;
  QXmlStreamReader reader(QByteArray::fromStdString(text));
  reader.setNamespaceProcessing(false);
  bool inUserResponse = false;
  std::optional<std::string> pendingName;
  QString buffer;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      buffer.clear();
      if (localName(reader, false) == "UserResponse") inUserResponse = true;
    } else if (reader.isCharacters()) {
      buffer += reader.text();
    } else if (reader.isEndElement()) {
      const std::string name = localName(reader, false);
      const std::string v = buffer.trimmed().toStdString();
      if (name == "UserResponse") {
        inUserResponse = false;
      } else if (inUserResponse) {
        if (name == "ErrorCode" && !out.userErrorCode)
          out.userErrorCode = v;
        else if (name == "ErrorMessage")
          out.userErrorMessage = v;
        else if (name == "RedirectTarget")
          out.redirectTarget = v.empty() ? std::nullopt : std::optional(v);
        else if (name == "Name")
          pendingName = v;
        else if (name == "Value") {
          if (pendingName && !pendingName->empty() && !v.empty()) out.settings[*pendingName] = v;
          pendingName.reset();
        }
      }
      buffer.clear();
    }
  }
  if (reader.hasError()) {
    const std::string description = reader.errorString().toStdString();
    throw SoapAutodiscoverError(SoapAutodiscoverError::Case::soapFault,
                                description.empty() ? "XML parse failed" : description);
  }
  return out;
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

std::string ExchangeAutodiscoverService::buildGetUserSettingsEnvelope(const std::string& email, const QUrl& endpoint) {
  const std::string ns = kAutodiscoverNamespace;
  const std::string body = "<a:GetUserSettingsRequestMessage xmlns:a=\"" + ns +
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
         EwsXmlScan::escapeXML(endpoint.toString(QUrl::FullyEncoded).toStdString()) +
         "</wsa:To>\n"
         "  </soap:Header>\n"
         "  <soap:Body>\n    " +
         body +
         "\n  </soap:Body>\n"
         "</soap:Envelope>";
}

}  // namespace tovrin_app
