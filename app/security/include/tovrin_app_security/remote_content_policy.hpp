#pragma once
// The remote-content gate over one immutable policy snapshot: a web page decides every load
// with the snapshot it holds and gets a new one when the settings change, so no request
// decision reads the settings file. Pure functions; any thread.

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <optional>

#include "tovrin_app_security/security_enums.hpp"

namespace tovrin_app {

namespace HostRules {

// The comparison key of a host: an IP literal (IPv4 in any form the resolver accepts, IPv6
// with or without brackets) is its canonical address text, compared exactly; any other name
// its registrable domain by the public suffix list. Empty for an empty host.
QString comparisonKey(const QString& host);
// Loopback, unspecified, link-local, private, shared (carrier NAT) and unique-local addresses
// and the "localhost" names: never loaded as remote content, whatever the policy says.
bool isLocalOrPrivateHost(const QString& host);

}  // namespace HostRules

// Trimmed; the text between the first "<" and the last ">" when both are there in that order;
// lower-cased.
QString canonicalTrustEmail(const QString& email);

struct RemoteContentPolicy {
  std::uint64_t revision = 0;
  RemoteContentMode mode = RemoteContentMode::strict;
  QStringList trustedSenderEmails;    // canonical, no repeats
  QSet<QString> trustedDomainKeys;    // HostRules::comparisonKey of every non-blank entry
  bool allowDataURLs = false;
  qint64 maxInlineDataURLDecodedBytes = 2097152;
  bool egressLedgerEnabled = false;

  bool senderIsTrusted(const QString& senderEmail) const;
  bool senderDomainIsTrusted(const QString& senderEmail) const;
  // True: the resource may be fetched. Schemes other than http and https (and URLs without a
  // scheme) are not network loads of this gate and pass; local and private hosts never pass.
  bool allowsRemoteResource(const QUrl& url, bool sessionAllow, const QString& senderEmail) const;
  // Whether the HTML references at least one remote host this policy blocks (session allow off).
  bool htmlReferencesBlockedRemoteHttp(const QString& html, const QString& senderEmail) const;
};

using RemoteContentPolicyPtr = std::shared_ptr<const RemoteContentPolicy>;

}  // namespace tovrin_app
