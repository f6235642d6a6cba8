#pragma once
// The URL rules shared by every HTML web view (reader, compose body editor, signature editor):
// which loads pass by scheme, which go to the remote-content gate, the data-URL size bound, and
// the short text the egress ledger keeps for a URL. Pure functions; any thread.

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace tovrin_app {

namespace WebUrlPolicy {

enum class SubresourceOutcome { allowWithoutNetworkGate, denyDangerousScheme, denyDataPolicy, requireNetworkGate };

// Documents are served from memory under the reader scheme; only those the reader's document
// store holds are trusted. Tests and editors may pass their own test.
using TrustedDocumentTest = std::function<bool(const QUrl&)>;
TrustedDocumentTest readerDocumentTest();

SubresourceOutcome subresourceOutcome(const QUrl& url, bool allowInlineDataImages, qint64 maxInlineDataURLDecodedBytes,
                                      const TrustedDocumentTest& trustedDocument = readerDocumentTest());
// True for anything but a data: URL; a data: URL only when allowed and its bound fits.
bool allowsDataURL(const QUrl& url, bool policyEnabled, qint64 maxDecodedBytes);
// An upper bound of a data: URL's decoded payload; nothing for other URLs or no comma.
std::optional<qint64> dataURLDecodedPayloadUpperBoundBytes(const QUrl& url);
// Host plus decoded path (at most 120 characters, then "…"); "data:…" or "<scheme>:opaque".
QString egressLedgerDisplayKey(const QUrl& url);

}  // namespace WebUrlPolicy

}  // namespace tovrin_app
