/*
 * Sends SOAP requests to an Exchange Web Services endpoint over HTTPS and turns failures into
 * typed errors. Both request paths check the endpoint first and then build the same envelope and
 * headers. send() waits for a throttle permit and returns the whole body as text, while
 * streamBytes() hands chunks to a callback and takes no permit. Transport failures, HTTP statuses,
 * SOAP faults and error response classes leave as exceptions, which describeEwsFailure() can turn
 * into readable text.
 */
#include "tovrin_app_exchange/soap_client.hpp"

#include <QNetworkReply>
#include <optional>

#include "tovrin_app/text.hpp"
#include "tovrin_app_adapters/bounded_worker.hpp"
#include "tovrin_app_adapters/ews_http.hpp"
#include "tovrin_app_adapters/exchange_throttle.hpp"
#include "tovrin_app_exchange/xml_scan.hpp"

namespace tovrin_app {

namespace {

constexpr const char* kSoapNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kMessagesNamespace = "http://schemas.microsoft.com/exchange/services/2006/messages";
constexpr const char* kTypesNamespace = "http://schemas.microsoft.com/exchange/services/2006/types";
// Bounds how much of a failed response is searched for a fault and carried in the HTTP error.
constexpr std::size_t kSnippetBytes = 2048;

// Must run before a request is built, because the Authorization header carries credentials and
// Basic is only base64, readable by anyone on a plain connection.
void checkEndpoint(const QUrl& endpoint) {
  if (!endpoint.isValid() || endpoint.host().isEmpty()) throw EwsError::invalidURL();
  if (endpoint.scheme().toLower() != QLatin1String("https")) throw ProviderError::serverRejected(kEwsHttpRefusedText);
}

http::Request buildRequest(const QUrl& endpoint, std::string_view action, std::string_view innerXml,
                           const EwsAuthentication& auth, std::chrono::milliseconds timeout) {
  http::Request request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Content-Type", "text/xml; charset=utf-8"},
                     {"SOAPAction", QByteArray(kMessagesNamespace) + "/" +
                                        QByteArray(action.data(), static_cast<qsizetype>(action.size()))},
                     {"Authorization", QByteArray::fromStdString(auth.authorizationHeader())}};
  request.body = QByteArray::fromStdString(EwsSoapClient::wrapEnvelope(innerXml));
  // One duration fills both limits, so it also bounds a stream that keeps delivering data. A
  // streaming caller has to pass more than the time it asks the server to hold the connection.
  request.inactivity = timeout;
  request.deadline = timeout;
  return request;
}

[[noreturn]] void throwTransport(const http::Response& r, const http::CancelToken* cancel) {
  // A cancelled response counts as the caller's cancellation only if there is no token or the
  // token agrees; otherwise the checks below classify it.
  if (r.cancelled && (!cancel || cancel->isCancelled())) throw EwsError::streamCancelled();
  if (r.timedOut) throw NetworkError(NetworkError::TimeoutError, "The request timed out.");
  if (r.tlsFailed) throw ProviderError::tlsFailed();
  // A zero code falls back to UnknownNetworkError, so this exception never carries "no error".
  throw NetworkError(r.networkError ? r.networkError : NetworkError::UnknownNetworkError, r.errorText.toStdString());
}

}  // namespace

std::string EwsAuthentication::authorizationHeader() const {
  if (kind == Kind::bearer) return "Bearer " + token;
  // The pair is joined by a colon before encoding: user "a" with password "b" gives "a:b", sent as
  // "Basic YTpi".
  return "Basic " + QByteArray::fromStdString(username + ":" + password).toBase64().toStdString();
}

std::string ewsErrorDescription(const EwsError& error) {
  switch (error.errorCase()) {
    case EwsError::Case::http: {
      // Cuts after decoding, so the 900 counts UTF-16 units, not bytes. With status 503 and no
      // text the result is just "Exchange server returned HTTP 503."
      const QString body = QString::fromUtf8(error.text()).left(900);
      const std::string status = std::to_string(error.status());
      if (body.isEmpty()) return "Exchange server returned HTTP " + status + ".";
      return "Exchange server returned HTTP " + status + ": " + body.toStdString();
    }
    case EwsError::Case::soapFault:
      return error.text().empty() ? "Exchange rejected the request." : error.text();
    case EwsError::Case::parseFailed:
      return error.text();
    case EwsError::Case::invalidURL:
      return "Exchange EWS endpoint URL is invalid.";
    case EwsError::Case::streamCancelled:
      return "Exchange streaming connection was cancelled.";
  }
  return error.text();
}

// Needs a non-null exception pointer, since it rethrows to recover the type. The specific handlers
// must stay ahead of std::exception, which would otherwise take any type derived from it.
std::string describeEwsFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EwsError& e) {
    return ewsErrorDescription(e);
  } catch (const ProviderError& e) {
    return e.userFacingDescription();
  } catch (const std::exception& e) {
    return ProviderError::translated(e).userFacingDescription();
  } catch (...) {
    return "unknown error";
  }
}

// Inserts innerXml verbatim, so callers must escape values themselves. Inner elements rely on the
// m: and t: prefixes declared here.
std::string EwsSoapClient::wrapEnvelope(std::string_view innerXml) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out += std::string("<soap:Envelope xmlns:soap=\"") + kSoapNamespace + "\"\n";
  out += std::string("   xmlns:m=\"") + kMessagesNamespace + "\"\n";
  out += std::string("   xmlns:t=\"") + kTypesNamespace + "\">\n";
  out += "  <soap:Header>\n";
  out += "    <t:RequestServerVersion Version=\"Exchange2016\"/>\n";
  out += "  </soap:Header>\n";
  out += "  <soap:Body>\n";
  out += innerXml;
  out += "\n  </soap:Body>\n</soap:Envelope>";
  return out;
}

std::string EwsSoapClient::send(const QUrl& endpoint, std::string_view action, std::string_view innerXml,
                                const EwsAuthentication& authentication, const http::CancelToken* cancel) const {
  checkEndpoint(endpoint);
  std::optional<ExchangeEndpointThrottle::Permit> permit;
  try {
    permit.emplace(ExchangeEndpointThrottle::shared().acquire(ExchangeEndpointThrottle::hostKey(endpoint),
                                                              limits_.slotWait, cancel));
  } catch (const ThrottleWaitCancelled&) {
    throw EwsError::streamCancelled();
  } catch (const WaitTimedOut&) {
    throw NetworkError(NetworkError::TimeoutError, "The request timed out.");
  }
  const http::Response r =
      http::send(buildRequest(endpoint, action, innerXml, authentication, limits_.request), cancel);
  // The permit covers just the exchange itself; it is dropped before the body is checked, and an
  // exception from http::send() drops it too.
  permit.reset();
  // Status 0 means no HTTP answer arrived, so there is no body worth examining.
  if (r.status == 0) throwTransport(r, cancel);

  const std::string text = r.body.toStdString();
  if (r.status < 200 || r.status > 299) {
    std::string snippet = text.substr(0, kSnippetBytes);
    if (!isValidUtf8(snippet)) snippet.clear();
    // A fault in the body wins over the status, because SOAP servers send faults with HTTP 500 and
    // the fault text says more than the number.
    if (auto fault = soapFaultMessage(snippet)) throw EwsError::soapFault(*fault);
    throw EwsError::http(r.status, snippet);
  }
  if (!isValidUtf8(text)) throw EwsError::parseFailed("EWS: response not UTF-8");
  if (auto fault = soapFaultMessage(text)) throw EwsError::soapFault(*fault);
  // EWS can report a failed operation inside a 200 answer, which would otherwise pass as success.
  // Code "ErrorAccessDenied" with text "Denied" becomes "ErrorAccessDenied: Denied"; without text
  // the code stands alone.
  if (text.find("ResponseClass=\"Error\"") != std::string::npos) {
    const auto code = EwsXmlScan::firstCapture(text, R"(<(?:m:)?ResponseCode>([^<]+)</(?:m:)?ResponseCode>)");
    const auto detail = EwsXmlScan::firstCapture(text, R"(<(?:m:)?MessageText>([^<]*)</(?:m:)?MessageText>)");
    const std::string c = code ? std::string(text::trimmed(*code)) : "Error";
    const std::string d = detail ? std::string(text::trimmed(*detail)) : "";
    throw EwsError::soapFault(d.empty() ? c : c + ": " + d);
  }
  return text;
}

void EwsSoapClient::streamBytes(const QUrl& endpoint, std::string_view action, std::string_view innerXml,
                                const EwsAuthentication& authentication, std::chrono::milliseconds timeout,
                                const std::function<bool(const QByteArray&)>& onBytes,
                                const http::CancelToken* cancel) const {
  checkEndpoint(endpoint);
  int refusedStatus = 0;
  bool stoppedByReader = false;
  const http::Response r = http::stream(
      buildRequest(endpoint, action, innerXml, authentication, timeout),
      [&](int status) {
        if (status < 200 || status > 299) {
          // Zero marks "not refused" in this variable, so a refused status of 0 is stored as -1 to
          // stay distinguishable.
          refusedStatus = status == 0 ? -1 : status;
          return false;
        }
        return true;
      },
      [&](const QByteArray& chunk) {
        if (onBytes(chunk)) return true;
        stoppedByReader = true;
        return false;
      },
      cancel);
  if (refusedStatus != 0 || (r.status != 0 && (r.status < 200 || r.status > 299))) {
    const int status = refusedStatus != 0 ? refusedStatus : r.status;
    throw EwsError::http(status, "Streaming response status " + std::to_string(status));
  }
  // Has to precede the checks below: a stop requested by onBytes is a normal return, even if the
  // response records the broken-off transfer as an error.
  if (stoppedByReader) return;
  if (cancel && cancel->isCancelled()) throw EwsError::streamCancelled();
  if (r.status == 0 || r.timedOut || r.networkError != 0) throwTransport(r, cancel);
}

}  // namespace tovrin_app
