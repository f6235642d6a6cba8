/*
 * Sends one SOAP request to an EWS endpoint over https and returns the response XML, or throws
 * EwsHttpBridgeError. Control runs from URL checks through a per-host permit and the blocking send
 * to a chain of response checks. These go from transport to HTTP status, encoding, SOAP fault and
 * finally EWS response class, so each check can rely on the ones before it. The UTF-8 and fault
 * checks keep no state and also work on their own.
 */
#include "tovrin_app_adapters/ews_http.hpp"

#include <re2/re2.h>

#include <QByteArray>
#include <QNetworkReply>
#include <QUrl>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_adapters/bounded_worker.hpp"
#include "tovrin_app_adapters/exchange_throttle.hpp"
#include "tovrin_app_platform/http.hpp"
#include "tovrin_bindings/errors.hpp"

namespace tovrin_app {

namespace {

using tovrin_bindings::EwsHttpBridgeError;

// The trailing slash matters: the bare operation name is appended directly to form the SOAPAction
// header.
constexpr const char* kMessagesNamespace = "http://schemas.microsoft.com/exchange/services/2006/messages/";
constexpr std::size_t kSnippetBytes = 2048;

[[noreturn]] void fail(const std::string& message) {
  throw EwsHttpBridgeError(EwsHttpBridgeError::Case::RequestFailed, message);
}

// The pattern needs a capture group. An empty capture still counts as a match and differs from
// nullopt.
std::optional<std::string> firstCapture(const std::string& text, const RE2& pattern) {
  std::string capture;
  if (!RE2::PartialMatch(text, pattern, &capture)) return std::nullopt;
  return capture;
}

// No connection was made, so nothing of the request reached the server.
bool isConnectFailure(int networkError) {
  switch (networkError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
      return true;
    default:
      return false;
  }
}

// Only bytes A to Z change, so the length stays the same and multi-byte UTF-8 sequences survive.
std::string lowerAscii(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// Decodes each sequence to a code point, because the bit pattern alone would let overlong forms
// and surrogates through. E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC, and passes. Empty
// input is valid.
bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      // C0 and C1 are left out because they could only start overlong two-byte forms.
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // E0 80 80 decodes to 0 and fails as overlong; F4 90 80 80 gives 0x110000, beyond the Unicode
    // range.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Returns nullopt when there is no fault. The lowercase copy serves detection only; the text is
// captured from the original body, so its case is kept.
std::optional<std::string> soapFaultMessage(const std::string& body) {
  const auto lower = lowerAscii(body);
  // The second test accepts other prefixes: a closing s:Fault tag contains ":fault>" once
  // lowercased.
  if (lower.find("<soap:fault") == std::string::npos && lower.find(":fault>") == std::string::npos)
    return std::nullopt;
  // [\s\S] lets the text span lines, and the lazy repeat stops at the first closing tag.
  static const RE2 faultString(R"(<faultstring[^>]*>([\s\S]*?)</faultstring>)");
  if (auto found = firstCapture(body, faultString)) return std::string(text::trimmed(*found));
  return std::string("EWS SOAP fault");
}

std::string performEwsHttpPost(const std::string& endpoint, const std::string& soapAction,
                               const std::string& envelopeXml, const std::string& authorization,
                               const EwsPostLimits& limits) {
  const QUrl url(QString::fromStdString(std::string(text::trimmed(endpoint))), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) fail("invalid EWS URL");
  // Basic credentials travel in the header: never over plain http.
  if (url.scheme().toLower() != "https") fail("EWS URL must use https");

  const std::string hostKey = ExchangeEndpointThrottle::hostKey(url);
  // Held in an optional so it can be dropped before the function ends; an exception from the send
  // destroys it too.
  std::optional<ExchangeEndpointThrottle::Permit> permit;
  try {
    permit.emplace(ExchangeEndpointThrottle::shared().acquire(hostKey, limits.slotWait));
  } catch (const WaitTimedOut&) {
    fail("The request timed out.");
  }

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "text/xml; charset=utf-8"},
                     {"SOAPAction", QByteArray(kMessagesNamespace) + QByteArray::fromStdString(soapAction)},
                     {"Authorization", QByteArray::fromStdString(authorization)}};
  request.body = QByteArray::fromStdString(envelopeXml);
  request.inactivity = limits.request;
  request.deadline = limits.request;
  const http::Response o = http::send(request);
  // Parsing needs no slot, so the permit goes first.
  permit.reset();

  // Status 0 means no HTTP reply; the specific causes are tested before the generic error text.
  if (o.status == 0) {
    if (o.timedOut || o.cancelled) fail("The request timed out.");
    if (o.tlsFailed) fail("Secure connection to the server failed.");
    if (isConnectFailure(o.networkError)) fail(kUnreachableText);
    fail(o.errorText.toStdString());
  }
  const std::string text = o.body.toStdString();
  if (o.status < 200 || o.status > 299) {
    std::string snippet = text.substr(0, kSnippetBytes);
    if (!isValidUtf8(snippet)) snippet.clear();
    fail("EWS HTTP " + std::to_string(o.status) + ": " + snippet);
  }
  if (!isValidUtf8(text)) fail("EWS: response not UTF-8");
  if (auto fault = soapFaultMessage(text)) fail(*fault);
  // One error anywhere fails the whole call, even if other response messages succeeded.
  if (text.find("ResponseClass=\"Error\"") == std::string::npos) return text;

  static const RE2 responseCode(R"(<(?:m:)?ResponseCode>([^<]+)</(?:m:)?ResponseCode>)");
  static const RE2 messageText(R"(<(?:m:)?MessageText>([^<]*)</(?:m:)?MessageText>)");
  const auto code = firstCapture(text, responseCode).value_or("Error");
  const auto message = firstCapture(text, messageText).value_or("");
  // Code ErrorItemNotFound with text "Not found" gives "ErrorItemNotFound: Not found"; without
  // text, the code stands alone.
  fail(message.empty() ? code : code + ": " + message);
}

}  // namespace tovrin_app
