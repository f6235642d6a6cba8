#pragma once
// Plain-language texts about trust decisions: the hints about links rewritten by mail-security
// gateways, the reader's trust transcript and "why it may look broken" lines, and the lines
// shown under a meeting's join link. They decide, fetch and store nothing.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "tovrin_app/message.hpp"
#include "tovrin_app_security/phishing_records.hpp"
#include "tovrin_app_security/security_enums.hpp"

namespace tovrin_app {

class SecuritySettingsStore;

namespace MailDerivedTrustHints {

// One "This message may contain <service> wrapped links." per service found, in table order.
QStringList serverSideRewriteHints(const std::optional<QString>& resolvedBodyHtml, const Message& message);
QStringList serverSideRewriteHints(const QString& text);

}  // namespace MailDerivedTrustHints

namespace TrustTranscript {

// The phishing check's signals in words ("Warning signs: a link's text names another address");
// "" for none. Internal signal names never reach the user.
QString warningSignsLine(const std::vector<std::string>& signalIds);

struct TrustSection {
  QString title;
  QStringList lines;
  bool operator==(const TrustSection&) const = default;
};

std::vector<TrustSection> build(const Message& message, const std::optional<PhishingScanFindings>& findings,
                                const SecuritySettingsStore& security, bool sessionRemoteLoadAllowed, bool hasHtmlBody);
QStringList whyBrokenBullets(bool hasHtml, RemoteContentMode mode, bool sessionAllowed);
int estimateDistinctExternalHttpHosts(const QString& html, const QString& senderEmail);

}  // namespace TrustTranscript

namespace JoinUrlIntegrity {

QStringList chipLines(const std::optional<MailAddress>& organizer, const QString& calendarAccountEmail,
                      const std::optional<QString>& location, const std::optional<QString>& description);

}  // namespace JoinUrlIntegrity

}  // namespace tovrin_app
