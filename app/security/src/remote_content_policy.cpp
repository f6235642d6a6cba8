/*
 * Decides whether a mail's HTML may load a remote resource, from the policy's mode, its trusted
 * senders and domains, and the host asked for. HostRules reduces a host to a comparison key,
 * either a normalised IP address or the registrable domain, so that different spellings of one
 * site compare equal. allowsRemoteResource refuses local and private hosts before it looks at any
 * allowance. htmlReferencesBlockedRemoteHttp collects hosts from raw HTML and puts them through
 * that same test, after returning early for permissive mode and trusted senders.
 */
#include "tovrin_app_security/remote_content_policy.hpp"

#include <arpa/inet.h>
#include <re2/re2.h>

#include <cstring>
#include <string>

#include "tovrin_app_platform/public_suffix.hpp"

namespace tovrin_app {

namespace {

// Brings a host into the form that the parsers below expect: "[::1]" becomes "::1" and
// "Example.COM." becomes "example.com". A host made only of dots ends up empty.
QString bareHost(const QString& host) {
  QString h = host.trimmed().toLower();
  if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
  while (h.endsWith(QLatin1Char('.'))) h.chop(1);
  return h;
}

std::optional<in_addr> parseIPv4(const QString& h) {
  if (h.isEmpty()) return std::nullopt;
  for (QChar c : h)  // inet_aton also takes the shorthand, octal and hex forms a resolver accepts
    if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('x') || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
      return std::nullopt;
  in_addr a{};
  const QByteArray bytes = h.toLatin1();
  if (inet_aton(bytes.constData(), &a) == 0) return std::nullopt;
  return a;
}

std::optional<in6_addr> parseIPv6(const QString& h) {
  if (!h.contains(QLatin1Char(':'))) return std::nullopt;
  QString text = h;
  // inet_pton takes no zone suffix, so "fe80::1%eth0" is cut to "fe80::1" first.
  const qsizetype zone = text.indexOf(QLatin1Char('%'));
  if (zone >= 0) text.truncate(zone);
  in6_addr a{};
  const QByteArray bytes = text.toLatin1();
  if (inet_pton(AF_INET6, bytes.constData(), &a) != 1) return std::nullopt;
  return a;
}

bool ipv4IsLocal(std::uint32_t v) {
  const auto in = [v](std::uint32_t net, int bits) { return (v >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000u, 8) ||   // "this" network
         in(0x0A000000u, 8) ||   // 10/8
         in(0x64400000u, 10) ||  // 100.64/10 shared address space
         in(0x7F000000u, 8) ||   // loopback
         in(0xA9FE0000u, 16) ||  // link-local
         in(0xAC100000u, 12) ||  // 172.16/12
         in(0xC0A80000u, 16) ||  // 192.168/16
         v == 0xFFFFFFFFu;       // broadcast
}

bool ipv6IsLocal(const in6_addr& a) {
  const std::uint8_t* b = a.s6_addr;
  static const std::uint8_t zero[16] = {};
  if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;                        // fe80::/10 link-local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;                        // fec0::/10 site-local
  if ((b[0] & 0xFE) == 0xFC) return true;                                        // fc00::/7 unique local
  static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, mapped, 12) == 0) {
    const std::uint32_t v = (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) |
                            (std::uint32_t(b[14]) << 8) | std::uint32_t(b[15]);
    return ipv4IsLocal(v);
  }
  return false;
}

QString keyOf(const QString& host) { return HostRules::comparisonKey(host); }

bool isHttpScheme(const QString& scheme) {
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

namespace HostRules {

QString comparisonKey(const QString& host) {
  const QString h = bareHost(host);
  if (h.isEmpty()) return {};
  if (auto v4 = parseIPv4(h)) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &*v4, text, sizeof text);
    return QStringLiteral("ip:") + QString::fromLatin1(text);
  }
  if (auto v6 = parseIPv6(h)) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &*v6, text, sizeof text);
    return QStringLiteral("ip:") + QString::fromLatin1(text);
  }
  return PublicSuffixList::shared().registrableHost(h);
}

bool isLocalOrPrivateHost(const QString& host) {
  const QString h = bareHost(host);
  if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost"))) return true;
  // s_addr is in network byte order, while ipv4IsLocal shifts a host-order number.
  if (auto v4 = parseIPv4(h)) return ipv4IsLocal(ntohl(v4->s_addr));
  if (auto v6 = parseIPv6(h)) return ipv6IsLocal(*v6);
  return false;
}

}  // namespace HostRules

QString canonicalTrustEmail(const QString& email) {
  QString t = email.trimmed();
  if (t.isEmpty()) return {};
  const qsizetype open = t.indexOf(QLatin1Char('<'));
  const qsizetype close = t.lastIndexOf(QLatin1Char('>'));
  if (open >= 0 && close >= 0 && open < close) return t.mid(open + 1, close - open - 1).trimmed().toLower();
  return t.toLower();
}

bool RemoteContentPolicy::senderIsTrusted(const QString& senderEmail) const {
  const QString c = canonicalTrustEmail(senderEmail);
  return !c.isEmpty() && trustedSenderEmails.contains(c);
}

bool RemoteContentPolicy::senderDomainIsTrusted(const QString& senderEmail) const {
  const QString c = canonicalTrustEmail(senderEmail);
  const qsizetype at = c.lastIndexOf(QLatin1Char('@'));
  // "user@" has nothing after the sign and so has no domain that could be trusted.
  if (at < 0 || at + 1 >= c.size()) return false;
  const QString key = keyOf(c.mid(at + 1));
  return !key.isEmpty() && trustedDomainKeys.contains(key);
}

bool RemoteContentPolicy::allowsRemoteResource(const QUrl& url, bool sessionAllow, const QString& senderEmail) const {
  const QString scheme = url.scheme().toLower();
  // This policy governs http and https only. Other schemes, such as cid and data, and URLs without
  // a scheme get true here.
  if (scheme.isEmpty() || !isHttpScheme(scheme)) return true;
  const QString host = url.host().toLower();
  if (host.isEmpty()) return false;
  if (HostRules::isLocalOrPrivateHost(host)) return false;  // never, not even on the user's say-so
  if (sessionAllow) return true;
  if (senderIsTrusted(senderEmail)) return true;
  if (mode == RemoteContentMode::permissive) return true;
  const QString hostKey = keyOf(host);
  if (mode == RemoteContentMode::balanced) {
    const QString c = canonicalTrustEmail(senderEmail);
    const qsizetype at = c.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return false;
    const QString domain = c.mid(at + 1);
    // Keys are compared, not hosts: for mail from news.example.com, an image on cdn.example.com is
    // allowed because both reduce to example.com.
    if (!domain.isEmpty() && hostKey == keyOf(domain)) return true;
  }
  // Reached in strict mode, and in balanced mode when the domains differ. Only a host whose key is
  // in trustedDomainKeys is allowed.
  return !hostKey.isEmpty() && trustedDomainKeys.contains(hostKey);
}

// Tells whether html names a host that would be held back without a session allowance. It stops at
// the first one.
bool RemoteContentPolicy::htmlReferencesBlockedRemoteHttp(const QString& html, const QString& senderEmail) const {
  if (html.isEmpty()) return false;
  if (mode == RemoteContentMode::permissive) return false;
  if (senderIsTrusted(senderEmail)) return false;
  static const RE2 absolute(R"((?i)https?://([^/\s"'<>?#]+))");
  static const RE2 relativeAt(R"(^//([^/\s"'<>?#]+))");
  const std::string text = html.toStdString();
  // Judges each distinct host once. A repeat can return false because a blocked host would already
  // have ended the search.
  QSet<QString> seen;
  const auto blocked = [&](const std::string& captured) {
    const QString host = QString::fromStdString(captured).toLower();
    if (seen.contains(host)) return false;
    seen.insert(host);
    // The captured text can include a port or a user part. Parsing it as a URL gives
    // allowsRemoteResource the host alone.
    const QUrl url(QStringLiteral("https://") + host + QStringLiteral("/"), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    return !allowsRemoteResource(url, false, senderEmail);
  };
  re2::StringPiece input(text);
  re2::StringPiece hostPiece;
  while (RE2::FindAndConsume(&input, absolute, &hostPiece))
    if (blocked(std::string(hostPiece))) return true;
  // Protocol-relative: a double slash not preceded by ":" or "/".
  std::size_t from = 0;
  while ((from = text.find("//", from)) != std::string::npos) {
    const bool preceded = from > 0 && (text[from - 1] == ':' || text[from - 1] == '/');
    // Starts at the double slash itself, because relativeAt is anchored to the beginning of its
    // input.
    re2::StringPiece rest(text.data() + from, text.size() - from);
    re2::StringPiece captured;
    if (!preceded && RE2::PartialMatch(rest, relativeAt, &captured)) {
      if (blocked(std::string(captured))) return true;
      // Both branches move on by at least two characters, so the search always ends.
      from += 2 + captured.size();
    } else {
      from += 2;
    }
  }
  return false;
}

}  // namespace tovrin_app
