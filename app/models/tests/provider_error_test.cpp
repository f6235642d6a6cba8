/*
 * Checks how failures from the bindings, EWS, the network and plain exceptions become a
 * ProviderError, and which sentence the user then reads. Two tables carry most of the rules: the
 * first compares the translated case and its text, the second feeds exception pointers to
 * userFacingText and compares the sentence alone. Their rows are built as deferred calls, so each
 * runs under the trace of its own name. The remaining tests cover the network codes, equality,
 * hashing and translation from exception pointers. No state is shared between tests.
 */
#include "tovrin_app/provider_error.hpp"

#include <gtest/gtest.h>

#include <QNetworkReply>

#include "tovrin_bindings/errors.hpp"
#include "tovrin_bindings/runtime.hpp"

namespace tovrin_app {
namespace {

using tovrin_bindings::MailBridgeError;
using tovrin_bindings::SyncBridgeError;

// The message is passed as the core would word it, including any "provider: " or "store: " prefix,
// because the translation reads its meaning from that text.
SyncBridgeError syncFailed(std::string m) { return {SyncBridgeError::Case::SyncFailed, std::move(m)}; }
MailBridgeError providerFailed(std::string m) { return {MailBridgeError::Case::ProviderFailed, std::move(m)}; }

struct TranslationCase {
  const char* name;
  // Deferred so that the translation runs in the loop, where a failure is reported with the row's
  // name.
  std::function<ProviderError()> translate;
  ProviderError expected;
  // Kept apart from the expected error, since the error may hold the raw server text while the
  // user reads a fixed sentence.
  std::string userText;
};

// Captures the error by value under its own type, so nothing is sliced off and the row stays valid
// after the temporary it was made from is gone.
template <class E>
std::function<ProviderError()> of(E error) {
  return [error] { return ProviderError::translated(error); };
}

TEST(ProviderError, TranslationAndUserTextTable) {
  const std::string lost = kLostAccountContextText;
  // The server's words stand in quotes inside this text. When it arrives as a callback's quoted
  // reason, the reason must run to the outer closing quote, or it would be cut off at the first
  // inner one.
  const std::string refused = std::string(kLoginRefusedText) + R"( The server said: "Authentication failed.")";
  // A "provider: " prefix is removed and a "store: " prefix is kept. A callback failure is reduced
  // to its reason, but other quoted words leave the message whole. So "provider: HTTP 410 Gone"
  // becomes a server rejection holding "HTTP 410 Gone", shown as the expired-state text. Time-outs
  // are recognised in any case, while the expired-state code must keep its capitals. The source
  // matters too: the sign-in text means authFailed from a sync failure, but stays unknown from a
  // provider failure.
  const std::vector<TranslationCase> cases = {
      {"provider error unchanged", of(ProviderError::serverRejected("quota")), ProviderError::serverRejected("quota"),
       "quota"},
      {"sync: core sign-in text", of(syncFailed(std::string("provider: ") + kSignInFailedText)),
       ProviderError::authFailed(), kSignInFailedText},
      {"sync: a login the server refused, with its reason",
       of(syncFailed(std::string("provider: ") + refused)), ProviderError::loginRefused(refused),
       refused + " " + kSignInAgainText},
      {"sync: a refused password held back, as the callback's reason",
       of(syncFailed("provider: Callback interface failure: unexpected callback error (reason: \"" + refused + "\")")),
       ProviderError::loginRefused(refused), refused + " " + kSignInAgainText},
      {"sync: a keyring sentence as the callback's reason",
       of(syncFailed("provider: Callback interface failure: unexpected callback error (reason: \"keyring is away\")")),
       ProviderError::unknown("keyring is away"), "keyring is away"},
      {"provider failure: a refused login", of(providerFailed(refused)), ProviderError::loginRefused(refused),
       refused + " " + kSignInAgainText},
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
       "The server had a problem. Try again later."},
      {"EWS fault: its code is not shown", of(EwsError::soapFault("ErrorAccessDenied")),
       ProviderError::serverRejected("ErrorAccessDenied"), kServerRefusedText},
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
      {"server rejected: busy in a sentence", of(ProviderError::serverRejected("HTTP 429 busy")),
       ProviderError::serverRejected("HTTP 429 busy"), "The server is busy. Try again in a few minutes."},
      {"server rejected: plain words are kept", of(ProviderError::serverRejected("Mailbox quota exceeded")),
       ProviderError::serverRejected("Mailbox quota exceeded"), "Mailbox quota exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProviderError got = c.translate();
    // Equality covers the case and its text, so a right sentence from the wrong case still fails.
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(got.userFacingDescription(), c.userText);
    // The three ways to read the text must agree, so code that catches a std::exception and prints
    // what() shows the same sentence.
    EXPECT_STREQ(got.what(), c.userText.c_str());
    EXPECT_EQ(got.errorDescription(), c.userText);
  }
}

// What users read for a failure's own words: sentences pass, developer text never does.
TEST(ProviderError, UserTextIsASentenceNeverInternalText) {
  struct Case {
    const char* name;
    // An exception pointer can also hold something that is not a std::exception, such as the int
    // in the last row.
    std::function<std::exception_ptr()> error;
    std::string userText;
  };
  // The generic parameter keeps the concrete type, which make_exception_ptr needs, as it copies
  // the object by its static type.
  const auto ptr = [](auto e) { return [e] { return std::make_exception_ptr(e); }; };
  // An HTTP status picks its own sentence, even in the middle of other words: 404, 403, 502, and
  // 412 or 428 for a changed item. Text with internal names, ids or codes is replaced by a
  // fallback that depends on the case, so a parse failure speaks of the server's answer and an
  // unknown error uses the general text. Quoted names, file names and product names do not trigger
  // this. A code alone in brackets is cut out, turning "failed (access_denied)." into "failed.",
  // while a bracket that holds a sentence or a time stays.
  const std::vector<Case> cases = {
      {"bindings error: no type name", ptr(providerFailed("Mailbox is full")), "Mailbox is full"},
      {"bindings error printing its type inside the message",
       ptr(providerFailed("Tovrin_Mail.MailBridgeError.ProviderFailed(message: \"x\")")), kSomethingWentWrongText},
      {"Graph refusal with JSON",
       ptr(providerFailed("HTTP 400: {\"error\":{\"code\":\"ErrorInvalidIdMalformed\",\"message\":\"Id is malformed.\"}}")),
       kServerRefusedText},
      {"Graph refusal: item gone", ptr(ProviderError::serverRejected("HTTP 404: {\"error\":{}}")),
       "The item is no longer on the server."},
      {"Graph refusal: changed meanwhile", ptr(ProviderError::serverRejected("HTTP 412: precondition")),
       "The item changed on the server. Refresh and try again."},
      {"Gmail refusal: forbidden", ptr(ProviderError::serverRejected("HTTP 403: insufficientPermissions")),
       "The server refused: this account is not allowed to do that."},
      {"server error", ptr(ProviderError::serverRejected("HTTP 502: bad gateway")),
       "The server had a problem. Try again later."},
      {"an HTTP status inside plain words", ptr(std::runtime_error("Push failed with HTTP 428 JSON with humanSummary")),
       "The item changed on the server. Refresh and try again."},
      {"internal provider name", ptr(ProviderError::capabilityMismatch("importance is not kept by imapSmtp")),
       "This account does not support that."},
      {"account id", ptr(std::runtime_error("no account for account id: 176972B2-1C4E-4F7A-9D2B-0A1B2C3D4E5F")),
       kSomethingWentWrongText},
      {"signal names", ptr(std::runtime_error("Signals: link.anchorMismatch")), kSomethingWentWrongText},
      {"snake_case code", ptr(std::runtime_error("token refresh: invalid_grant")), kSomethingWentWrongText},
      {"long opaque id", ptr(ProviderError::parseFailed("no item AAMkAGI2TG93AAA1234abcdEFGH")),
       "The server's answer could not be read."},
      {"scoped name", ptr(std::runtime_error("std::bad_optional_access")), kSomethingWentWrongText},
      {"empty text", ptr(std::runtime_error("")), kSomethingWentWrongText},
      {"quoted names are not judged",
       ptr(std::runtime_error("Folder \"my_projects OneDrive\" already exists.")),
       "Folder \"my_projects OneDrive\" already exists."},
      {"file names pass", ptr(std::runtime_error("Could not write my_notes.txt")), "Could not write my_notes.txt"},
      {"a server's words pass", ptr(std::runtime_error("NO [OVERQUOTA] Quota exceeded (mailbox for user is full)")),
       "NO [OVERQUOTA] Quota exceeded (mailbox for user is full)"},
      {"a code in brackets is dropped, the words kept",
       ptr(ProviderError::serverRejected("Microsoft sign-in failed (access_denied).")), "Microsoft sign-in failed."},
      {"product names are words", ptr(std::runtime_error("ActiveSync URL must use https")),
       "ActiveSync URL must use https"},
      {"times in brackets stay", ptr(std::runtime_error("Not answered: Mon 9 Mar (10:00).")),
       "Not answered: Mon 9 Mar (10:00)."},
      {"a scope named in a whole sentence stays",
       ptr(ProviderError::serverRejected("No refresh token returned (ensure the app requests offline_access).")),
       "No refresh token returned (ensure the app requests offline_access)."},
      {"not an exception", [] { return std::make_exception_ptr(42); }, kSomethingWentWrongText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer goes in directly, without a call to translated first, so this covers the whole
    // path from a caught failure to the sentence.
    EXPECT_EQ(userFacingText(c.error()), c.userText);
  }
}

// The table above builds NetworkError from QNetworkReply codes, which works only while both enums
// give a name the same number. These checks run at compile time, so a mismatch stops the build
// instead of failing a test.
TEST(ProviderError, OurNetworkCodesAreQtsCodes) {
  static_assert(int{NetworkError::TimeoutError} == int{QNetworkReply::TimeoutError});
  static_assert(int{NetworkError::SslHandshakeFailedError} == int{QNetworkReply::SslHandshakeFailedError});
  static_assert(int{NetworkError::TemporaryNetworkFailureError} == int{QNetworkReply::TemporaryNetworkFailureError});
  static_assert(int{NetworkError::NetworkSessionFailedError} == int{QNetworkReply::NetworkSessionFailedError});
  static_assert(int{NetworkError::ProxyTimeoutError} == int{QNetworkReply::ProxyTimeoutError});
  static_assert(int{NetworkError::HostNotFoundError} == int{QNetworkReply::HostNotFoundError});
  static_assert(int{NetworkError::OperationCanceledError} == int{QNetworkReply::OperationCanceledError});
  static_assert(int{NetworkError::UnknownNetworkError} == int{QNetworkReply::UnknownNetworkError});
  // Nothing is left to check at run time; reaching this line records the pass.
  SUCCEED();
}

TEST(ProviderError, EqualityHashAndExceptionPointers) {
  EXPECT_EQ(ProviderError::unknown("a"), ProviderError::unknown("a"));
  // The same text under another case is a different error.
  EXPECT_NE(ProviderError::unknown("a"), ProviderError::parseFailed("a"));
  // The two values are built separately, so the hash must depend on the contents and not on the
  // object.
  EXPECT_EQ(std::hash<ProviderError>{}(ProviderError::unknown("a")),
            std::hash<ProviderError>{}(ProviderError::unknown("a")));
  // The type inside the pointer is recovered, so a 401 becomes a sign-in failure even with an
  // empty response text.
  EXPECT_EQ(ProviderError::translated(std::make_exception_ptr(EwsError::http(401, ""))), ProviderError::authFailed());
  // A thrown int has no message to judge. Only the case is compared, which leaves the wording
  // free.
  EXPECT_EQ(ProviderError::translated(std::make_exception_ptr(42)).errorCase(), ProviderError::Case::unknown);
}

}  // namespace
}  // namespace tovrin_app
