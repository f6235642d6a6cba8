#include "tovrin_app/provider_error.hpp"

#include <QRegularExpression>
#include <QString>
#include <functional>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/sign_in_declined.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_bindings/errors.hpp"
#include "tovrin_bindings/runtime.hpp"

namespace tovrin_app {

namespace {

bool isExpiredSyncMessage(const std::string& m) {
  return text::contains(m, "SyncStateNotFound") || text::contains(m, "HTTP 410");
}

std::string describe(ProviderError::Case c, const std::string& m) {
  switch (c) {
    case ProviderError::Case::authFailed:
      return m.empty() ? std::string(kSignInFailedText) : m + " " + kSignInAgainText;
    case ProviderError::Case::tlsFailed:
      return kTlsFailedText;
    case ProviderError::Case::networkTimeout:
      return kTimedOutText;
    case ProviderError::Case::serverRejected:
      // The server's own words on a declined sign-in are what the person needs, whatever they hold.
      if (std::string_view(m).starts_with(kSignInDeclinedText)) return m;
      return isExpiredSyncMessage(m) ? kSyncTokenExpiredText : userFacingText(m, c);
    default:
      return userFacingText(m, c);
  }
}

// The sentence for a refusal that carries an HTTP status.
std::string statusSentence(int status) {
  switch (status) {
    case 401:
      return kSignInFailedText;
    case 403:
      return "The server refused: this account is not allowed to do that.";
    case 404:
    case 410:
      return "The item is no longer on the server.";
    case 409:
      return "That conflicts with something already on the server. Refresh and try again.";
    case 412:
    case 428:
      return "The item changed on the server. Refresh and try again.";
    case 413:
      return "The item is too large for the server.";
    case 429:
    case 503:
      return "The server is busy. Try again in a few minutes.";
    default:
      return status >= 500 ? "The server had a problem. Try again later." : kServerRefusedText;
  }
}

// Marks of text meant for developers: JSON, printed type names and scopes, camelCase identifiers,
// snake_case codes in a short text, ids (UUIDs, long runs of letters and digits) and "id:" labels.
// Quoted parts are names (a folder, a file) and product names are words: neither is judged.
bool isInternalText(QString text) {
  static const QRegularExpression quoted(QStringLiteral(R"("[^"]*")"));
  static const QRegularExpression products(
      QStringLiteral(R"(\b(ActiveSync|OneDrive|SharePoint|iCloud|CalDAV|CardDAV|WebDAV|OAuth|GitHub|PowerPoint|YouTube)\b)"));
  text.remove(products);
  static const QRegularExpression snakeCase(QStringLiteral(R"(\b[A-Za-z0-9]+_[A-Za-z0-9_]+\b(?!\.\w))"));
  static const QRegularExpression marks(
      QStringLiteral(R"([{}]|::|\(message:|\b\w{2,}[a-z][A-Z]|)"
                     R"(\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-|)"
                     R"(\b(?=[\w+/=-]*[0-9])(?=[\w+/=-]*[A-Za-z])[\w+/=-]{20,}|\b[Ii][Dd]s?:)"));
  text.remove(quoted);
  // A snake_case word alone is a code ("invalid_grant"); inside a whole sentence it is a name the
  // sentence explains (a scope to ask for).
  const bool shortText = text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 6;
  return marks.match(text).hasMatch() || (shortText && snakeCase.match(text).hasMatch());
}

const char* caseSentence(ProviderError::Case c) {
  switch (c) {
    case ProviderError::Case::serverRejected:
      return kServerRefusedText;
    case ProviderError::Case::parseFailed:
      return "The server's answer could not be read.";
    case ProviderError::Case::capabilityMismatch:
      return "This account does not support that.";
    default:
      return kSomethingWentWrongText;
  }
}

bool isAuthFailureMessage(std::string_view m) {
  return text::containsIgnoringCase(m, "sign in failed") || text::containsIgnoringCase(m, "reconnect this account");
}

bool isTimeoutText(std::string_view m) { return text::containsIgnoringCase(m, "timed out"); }

bool isTlsText(std::string_view m) {
  return text::containsIgnoringCase(m, "secure connection to the server failed") ||
         text::containsIgnoringCase(m, "tls error");
}

// The core reports a host callback that failed unexpectedly as
// `unexpected callback error (reason: "<text>")`: show the reason, not the wrapping.
std::string readableMessage(const std::string& m) {
  static constexpr std::string_view kOpen = "reason: \"";
  const auto at = m.find(kOpen);
  if (at == std::string::npos) return m;
  const auto start = at + kOpen.size();
  const auto close = m.rfind('"');
  if (close == std::string::npos || close < start) return m;
  return m.substr(start, close - start);
}

// The core's sentence for a refused login inside a failure's text (wrapped as a callback's reason
// or after "provider: "), from its start to the end of the reason.
std::optional<std::string> loginRefusalIn(const std::string& m) {
  const std::string inner = readableMessage(m);
  const auto at = inner.find(kLoginRefusedText);
  if (at == std::string::npos) return std::nullopt;
  return inner.substr(at);
}

// The core's sentence for a declined login inside a failure's text, to the end of the server's words.
std::optional<std::string> signInDeclinedIn(const std::string& m) {
  const std::string inner = readableMessage(m);
  const auto at = inner.find(kSignInDeclinedText);
  if (at == std::string::npos) return std::nullopt;
  return inner.substr(at);
}

// A core sync failure: judged by the message inside it, "provider: " dropped.
ProviderError fromSyncFailure(const std::string& message) {
  std::string m = message;
  if (m.starts_with("provider: ")) m.erase(0, 10);
  if (auto refused = loginRefusalIn(m)) return ProviderError::loginRefused(*refused);
  if (auto declined = signInDeclinedIn(m)) return ProviderError::serverRejected(*declined);
  if (text::containsIgnoringCase(m, "no active account for"))
    return ProviderError::capabilityMismatch(kLostAccountContextText);
  if (isAuthFailureMessage(m)) return ProviderError::authFailed();
  if (isTimeoutText(m)) return ProviderError::networkTimeout();
  if (isExpiredSyncMessage(m)) return ProviderError::serverRejected(m);
  return ProviderError::unknown(readableMessage(m));
}

ProviderError fromText(const std::string& m) {
  if (auto refused = loginRefusalIn(m)) return ProviderError::loginRefused(*refused);
  if (auto declined = signInDeclinedIn(m)) return ProviderError::serverRejected(*declined);
  if (isTimeoutText(m)) return ProviderError::networkTimeout();
  if (isTlsText(m)) return ProviderError::tlsFailed();
  return ProviderError::unknown(readableMessage(m));
}

}  // namespace

ProviderError::ProviderError(Case c, std::string message)
    : case_(c), message_(std::move(message)), description_(describe(case_, message_)) {}

EwsError::EwsError(Case c, int status, std::string text)
    : std::runtime_error(c == Case::http              ? "EWS HTTP " + std::to_string(status) + ": " + text
                         : c == Case::invalidURL      ? std::string("Invalid EWS URL")
                         : c == Case::streamCancelled ? std::string("EWS stream cancelled")
                                                      : text),
      case_(c),
      status_(status),
      text_(std::move(text)) {}

ProviderError ProviderError::translated(const std::exception& error) noexcept {
  try {
    if (const auto* p = dynamic_cast<const ProviderError*>(&error)) return *p;
    if (const auto* sync = dynamic_cast<const tovrin_bindings::SyncBridgeError*>(&error)) {
      if (sync->errorCase() == tovrin_bindings::SyncBridgeError::Case::SyncFailed)
        return fromSyncFailure(sync->message());
      return fromText(sync->message());
    }
    // The other enums: their one text, not the enum's printed form.
    if (const auto* bridge = dynamic_cast<const tovrin_bindings::BridgeError*>(&error))
      return fromText(bridge->message());
    if (const auto* internal = dynamic_cast<const tovrin_bindings::InterfaceInternalError*>(&error))
      return fromText(internal->message().empty() ? std::string(internal->what()) : internal->message());
    if (const auto* ews = dynamic_cast<const EwsError*>(&error)) {
      switch (ews->errorCase()) {
        case EwsError::Case::http:
          if (ews->status() == 401) return authFailed();
          return serverRejected("EWS HTTP " + std::to_string(ews->status()) + ": " + ews->text());
        case EwsError::Case::soapFault:
          return serverRejected(ews->text());
        case EwsError::Case::parseFailed:
          return parseFailed(ews->text());
        case EwsError::Case::invalidURL:
          return unknown("Invalid EWS URL");
        case EwsError::Case::streamCancelled:
          return networkTimeout();
      }
    }
    if (const auto* net = dynamic_cast<const NetworkError*>(&error)) {
      switch (net->code()) {
        case NetworkError::TimeoutError:
        case NetworkError::ProxyTimeoutError:
        case NetworkError::TemporaryNetworkFailureError:
        case NetworkError::NetworkSessionFailedError:
          return networkTimeout();
        case NetworkError::SslHandshakeFailedError:
          return tlsFailed();
        default:
          return unknown(net->what());
      }
    }
    return fromText(error.what());
  } catch (...) {
    return unknown({});
  }
}

ProviderError ProviderError::translated(std::exception_ptr error) noexcept {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return translated(e);
  } catch (...) {
  }
  return unknown({});
}

std::optional<std::string> carriedMessage(std::exception_ptr error) noexcept {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ProviderError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
  }
  return std::nullopt;
}

std::string userFacingText(std::string_view detail, ProviderError::Case c) {
  static const QRegularExpression httpStatus(QStringLiteral(R"(\bHTTP ([1-5][0-9][0-9])\b)"));
  // A code in brackets after the words ("failed (access_denied).") is the server's, not the reader's.
  static const QRegularExpression bracketedCode(QStringLiteral(R"(\s*\([A-Za-z][A-Za-z0-9]*_[A-Za-z0-9_]*\))"));
  QString text = QString::fromUtf8(detail.data(), static_cast<qsizetype>(detail.size())).trimmed();
  text.remove(bracketedCode);
  if (const auto status = httpStatus.match(text); status.hasMatch()) return statusSentence(status.captured(1).toInt());
  if (text.isEmpty() || isInternalText(text)) return caseSentence(c);
  return text.toStdString();
}

std::string userFacingText(std::exception_ptr error) noexcept {
  return ProviderError::translated(error).userFacingDescription();
}

std::size_t hashValue(const ProviderError& e) noexcept {
  std::size_t s = static_cast<std::size_t>(e.errorCase());
  hashCombine(s, std::hash<std::string>{}(e.message()));
  return s;
}

}  // namespace tovrin_app
