/*
 * Sorts subresource URLs by scheme into allowed, denied or left to the network policy, and builds
 * the short text under which a request is listed in the egress ledger. Data URLs are also
 * measured, against an upper bound of their decoded size.
 */
#include "tovrin_app_security/web_url_policy.hpp"

#include "tovrin_app_platform/inline_data_urls.hpp"
#include "tovrin_app_platform/reader_documents.hpp"

namespace tovrin_app::WebUrlPolicy {

namespace {

// One percent-decoding pass that fails on a "%" without two hexadecimal digits.
std::optional<QString> strictPercentDecode(const QString& text) {
  const QByteArray in = text.toUtf8();
  QByteArray out;
  out.reserve(in.size());
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.append(in[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" fails here, while "%41" passes and gives 4 * 16 +
    // 1 = 65, the letter A.
    if (i + 2 >= in.size()) return std::nullopt;
    const int hi = hex(in[i + 1]);
    const int lo = hex(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.append(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return QString::fromUtf8(out);
}

}  // namespace

// Looks up the shared store at each call, so the test follows documents added or removed later.
TrustedDocumentTest readerDocumentTest() {
  return [](const QUrl& url) { return ReaderDocumentStore::shared().isTrustedReaderDocument(url); };
}

// An empty trustedDocument trusts nothing: URLs with the reader's own scheme are then denied.
SubresourceOutcome subresourceOutcome(const QUrl& url, bool allowInlineDataImages, qint64 maxInlineDataURLDecodedBytes,
                                      const TrustedDocumentTest& trustedDocument) {
  const QString scheme = url.scheme().toLower();
  // A URL without a scheme cannot be classed here, so the network policy decides.
  if (scheme.isEmpty()) return SubresourceOutcome::requireNetworkGate;
  if (scheme == QLatin1String(ReaderDocumentStore::scheme))
    return trustedDocument && trustedDocument(url) ? SubresourceOutcome::allowWithoutNetworkGate
                                                   : SubresourceOutcome::denyDangerousScheme;
  // Documents never come from files here, so no file URL is ours.
  if (scheme == QLatin1String("file") || scheme == QLatin1String("javascript"))
    return SubresourceOutcome::denyDangerousScheme;
  if (scheme == QLatin1String("about") || scheme == QLatin1String("mailto") || scheme == QLatin1String("tel") ||
      scheme == QLatin1String("cid"))
    return SubresourceOutcome::allowWithoutNetworkGate;
  if (scheme == QLatin1String("data"))
    return allowsDataURL(url, allowInlineDataImages, maxInlineDataURLDecodedBytes)
               ? SubresourceOutcome::allowWithoutNetworkGate
               : SubresourceOutcome::denyDataPolicy;
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return SubresourceOutcome::requireNetworkGate;
  return SubresourceOutcome::allowWithoutNetworkGate;
}

// Judges data URLs only; any other scheme passes and must be checked elsewhere.
bool allowsDataURL(const QUrl& url, bool policyEnabled, qint64 maxDecodedBytes) {
  const QString scheme = url.scheme().toLower();
  if (scheme.isEmpty() || scheme != QLatin1String("data")) return true;
  if (!policyEnabled) return false;
  const auto bound = dataURLDecodedPayloadUpperBoundBytes(url);
  // A payload whose size cannot be bounded is refused; one exactly at the limit passes.
  return bound && *bound <= maxDecodedBytes;
}

std::optional<qint64> dataURLDecodedPayloadUpperBoundBytes(const QUrl& url) {
  if (url.scheme().toLower() != QLatin1String("data")) return std::nullopt;
  const QByteArray text = url.toString(QUrl::FullyEncoded).toUtf8();
  return dataURLDecodedUpperBound(std::string_view(text.constData(), std::size_t(text.size())));
}

QString egressLedgerDisplayKey(const QUrl& url) {
  const QString host = url.host().toLower();
  if (!host.isEmpty()) {
    const auto path = strictPercentDecode(url.path(QUrl::FullyDecoded));
    if (!path) return host;
    if (path->isEmpty() || *path == QLatin1String("/")) return host;
    QString p = *path;
    // A longer path keeps its first 120 characters plus an ellipsis, 121 in all after the host.
    if (p.size() > 120) p = p.left(120) + QChar(0x2026);
    return host + p;
  }
  const QString scheme = url.scheme().isEmpty() ? QStringLiteral("opaque") : url.scheme().toLower();
  // The payload is replaced by an ellipsis, so inline content does not enter the ledger.
  if (scheme == QLatin1String("data")) return QStringLiteral("data:") + QChar(0x2026);
  return scheme + QStringLiteral(":opaque");
}

}  // namespace tovrin_app::WebUrlPolicy
