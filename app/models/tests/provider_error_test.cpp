#include "tovrin_app/provider_error.hpp"

#include <gtest/gtest.h>

#include <QNetworkReply>

#include "tovrin_bindings/errors.hpp"
#include "tovrin_bindings/runtime.hpp"

namespace tovrin_app {
namespace {

using tovrin_bindings::MailBridgeError;
using tovrin_bindings::SyncBridgeError;

SyncBridgeError syncFailed(std::string m) { return {SyncBridgeError::Case::SyncFailed, std::move(m)}; }
MailBridgeError providerFailed(std::string m) { return {MailBridgeError::Case::ProviderFailed, std::move(m)}; }

struct TranslationCase {
  const char* name;
  std::function<ProviderError()> translate;
  ProviderError expected;
  std::string userText;
};

template <class E>
std::function<ProviderError()> of(E error) {
  return [error] { return ProviderError::translated(error); };
}

TEST(ProviderError, TranslationAndUserTextTable) {
  const std::string lost = kLostAccountContextText;
  const std::vector<TranslationCase> cases = {
      {"provider error unchanged", of(ProviderError::serverRejected("quota")), ProviderError::serverRejected("quota"),
       "quota"},
      {"sync: core sign-in text", of(syncFailed(std::string("provider: ") + kSignInFailedText)),
       ProviderError::authFailed(), kSignInFailedText},
      {"sync: lost account context",
       of(syncFailed("provider: unexpected callback error (reason: \"No active account "
                     "for EWS HTTP\")")),
       ProviderError::capabilityMismatch(lost), lost},
      {"sync: expired state", of(syncFailed("provider: ErrorSyncStateNotFound on folder")),
       ProviderError::serverRejected("ErrorSyncStateNotFound on folder"), kSyncTokenExpiredText},
      {"sync: expired state in lower case is not recognised", of(syncFailed("provider: syncstatenotfound")),
       ProviderError::unknown("syncstatenotfound"), "syncstatenotfound"},
      {"sync: HTTP 410", of(syncFailed("provider: HTTP 410 Gone")), ProviderError::serverRejected("HTTP 410 Gone"),
       kSyncTokenExpiredText},
      {"sync: time-out in any case", of(syncFailed("provider: Request TIMED OUT")), ProviderError::networkTimeout(),
       kTimedOutText},
      {"sync: store failure", of(syncFailed("store: sqlite: disk I/O error")),
       ProviderError::unknown("store: sqlite: disk I/O error"), "store: sqlite: disk I/O error"},
      {"sync: message with quotes stays whole", of(syncFailed("provider: folder \"Projects\" missing")),
       ProviderError::unknown("folder \"Projects\" missing"), "folder \"Projects\" missing"},
      {"provider failure: plain message", of(providerFailed("Mailbox is full")),
       ProviderError::unknown("Mailbox is full"), "Mailbox is full"},
      {"provider failure: TLS text", of(providerFailed(kTlsFailedText)), ProviderError::tlsFailed(), kTlsFailedText},
      {"provider failure: time-out text", of(providerFailed(kTimedOutText)), ProviderError::networkTimeout(),
       kTimedOutText},
      {"provider failure: tls error", of(providerFailed("TLS error: handshake")), ProviderError::tlsFailed(),
       kTlsFailedText},
      {"callback failure shows its reason",
       of(tovrin_bindings::InterfaceInternalError::corePanic(
           "Callback interface failure: unexpected callback error (reason: \"keyring is locked\")")),
       ProviderError::unknown("keyring is locked"), "keyring is locked"},
      {"sync parse failure is judged by its text",
       of(SyncBridgeError(SyncBridgeError::Case::ParseFailed, "expected value at line 1 column 1")),
       ProviderError::unknown("expected value at line 1 column 1"), "expected value at line 1 column 1"},
      {"not a sync failure: its sign-in text is shown as it is", of(providerFailed(kSignInFailedText)),
       ProviderError::unknown(kSignInFailedText), kSignInFailedText},
      {"store failure with a time-out",
       of(tovrin_bindings::StoreBridgeError(tovrin_bindings::StoreBridgeError::Case::OperationFailed,
                                            "sqlite: database is locked (timed out)")),
       ProviderError::networkTimeout(), kTimedOutText},
      {"EWS 401", of(EwsError::http(401, "denied")), ProviderError::authFailed(), kSignInFailedText},
      {"EWS 500", of(EwsError::http(500, "boom")), ProviderError::serverRejected("EWS HTTP 500: boom"),
       "EWS HTTP 500: boom"},
      {"EWS fault", of(EwsError::soapFault("ErrorAccessDenied")), ProviderError::serverRejected("ErrorAccessDenied"),
       "ErrorAccessDenied"},
      {"EWS parse", of(EwsError::parseFailed("bad xml")), ProviderError::parseFailed("bad xml"), "bad xml"},
      {"EWS invalid URL", of(EwsError::invalidURL()), ProviderError::unknown("Invalid EWS URL"), "Invalid EWS URL"},
      {"EWS stream cancelled", of(EwsError::streamCancelled()), ProviderError::networkTimeout(), kTimedOutText},
      {"network time-out", of(NetworkError(QNetworkReply::TimeoutError, "Socket operation timed out")),
       ProviderError::networkTimeout(), kTimedOutText},
      {"network offline", of(NetworkError(QNetworkReply::NetworkSessionFailedError, "Network unreachable")),
       ProviderError::networkTimeout(), kTimedOutText},
      {"network TLS", of(NetworkError(QNetworkReply::SslHandshakeFailedError, "SSL handshake failed")),
       ProviderError::tlsFailed(), kTlsFailedText},
      {"network other", of(NetworkError(QNetworkReply::HostNotFoundError, "Host example.test not found")),
       ProviderError::unknown("Host example.test not found"), "Host example.test not found"},
      {"any error: timed out", of(std::runtime_error("operation timed out after 30 s")),
       ProviderError::networkTimeout(), kTimedOutText},
      {"any error: plain", of(std::runtime_error("disk full")), ProviderError::unknown("disk full"), "disk full"},
      {"server rejected shows its message", of(ProviderError::serverRejected("HTTP 429 busy")),
       ProviderError::serverRejected("HTTP 429 busy"), "HTTP 429 busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProviderError got = c.translate();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(got.userFacingDescription(), c.userText);
    EXPECT_STREQ(got.what(), c.userText.c_str());
    EXPECT_EQ(got.errorDescription(), c.userText);
  }
}

TEST(ProviderError, OurNetworkCodesAreQtsCodes) {
  static_assert(int{NetworkError::TimeoutError} == int{QNetworkReply::TimeoutError});
  static_assert(int{NetworkError::SslHandshakeFailedError} == int{QNetworkReply::SslHandshakeFailedError});
  static_assert(int{NetworkError::TemporaryNetworkFailureError} == int{QNetworkReply::TemporaryNetworkFailureError});
  static_assert(int{NetworkError::NetworkSessionFailedError} == int{QNetworkReply::NetworkSessionFailedError});
  static_assert(int{NetworkError::ProxyTimeoutError} == int{QNetworkReply::ProxyTimeoutError});
  static_assert(int{NetworkError::HostNotFoundError} == int{QNetworkReply::HostNotFoundError});
  static_assert(int{NetworkError::OperationCanceledError} == int{QNetworkReply::OperationCanceledError});
  static_assert(int{NetworkError::UnknownNetworkError} == int{QNetworkReply::UnknownNetworkError});
  SUCCEED();
}

TEST(ProviderError, EqualityHashAndExceptionPointers) {
  EXPECT_EQ(ProviderError::unknown("a"), ProviderError::unknown("a"));
  EXPECT_NE(ProviderError::unknown("a"), ProviderError::parseFailed("a"));
  EXPECT_EQ(std::hash<ProviderError>{}(ProviderError::unknown("a")),
            std::hash<ProviderError>{}(ProviderError::unknown("a")));
  EXPECT_EQ(ProviderError::translated(std::make_exception_ptr(EwsError::http(401, ""))), ProviderError::authFailed());
  EXPECT_EQ(ProviderError::translated(std::make_exception_ptr(42)).errorCase(), ProviderError::Case::unknown);
}

}  // namespace
}  // namespace tovrin_app
