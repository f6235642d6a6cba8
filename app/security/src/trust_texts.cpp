/*
 * Produces the explanatory wording about how far a message or invitation can be relied on: hints
 * about rewritten links, reasons for blocked remote content, a transcript of effective settings
 * and phishing findings, and lines about a meeting link. The functions read the messages, settings
 * and findings handed to them and return display strings or a count, without changing their input.
 * The transcript builder joins several pieces, calling the external-domain estimate and the
 * warning-sign wording for its sections. Domain comparisons go through the shared public suffix
 * list.
 */
#include "tovrin_app_security/trust_texts.hpp"

#include <re2/re2.h>

#include <QSet>
#include <QUrl>
#include <algorithm>

#include "tovrin_app_platform/public_suffix.hpp"
#include "tovrin_app_security/security_settings.hpp"

namespace tovrin_app {

namespace MailDerivedTrustHints {

namespace {
// The fragment is compared as Latin-1 and the label is decoded as UTF-8, so keep fragments plain
// ASCII. The label is both the displayed name and the key that suppresses repeated hints.
struct Marker {
  const char* fragment;
  const char* label;
};
// Table order is the order of the hints. Entries that share a label yield one hint between them.
// The first fragment contains the one labelled "Outlook link protection", so a text with the first
// gets both hints.
const Marker kMarkers[] = {
    {"safelinks.protection.outlook.com", "Microsoft Safe Links"},
    {"safelinks.protection.office365.us", "Microsoft Safe Links (GCC)"},
    {"urldefense.proofpoint.com", "Proofpoint URL Defense"},
    {"urldefense.com", "Proofpoint URL Defense"},
    {"click.email.microsoft.com", "Microsoft email click tracking"},
    {"protection.outlook.com", "Outlook link protection"},
    {"aka.ms/safelinks", "Microsoft Safe Links (aka.ms)"},
    {"google.com/url?q=", "Google URL redirect wrapper"},
};
}  // namespace

QStringList serverSideRewriteHints(const QString& text) {
  QStringList hints;
  // The shortest fragment has 14 characters, so a text under 12 cannot match and this exit loses
  // no hint. A new fragment shorter than 12 would need a lower limit.
  if (text.size() < 12) return hints;
  QSet<QString> used;
  for (const Marker& m : kMarkers) {
    const QString label = QString::fromUtf8(m.label);
    if (text.contains(QLatin1String(m.fragment), Qt::CaseInsensitive) && !used.contains(label)) {
      used.insert(label);
      hints << QStringLiteral("This message may contain ") + label + QStringLiteral(" wrapped links.");
    }
  }
  return hints;
}

// Searches whichever bodies are present as one text, so a marker found in several of them still
// gives one hint. The newline between parts prevents a fragment from forming across a join, and
// with no bodies the empty text gives no hints.
QStringList serverSideRewriteHints(const std::optional<QString>& resolvedBodyHtml, const Message& message) {
  QStringList parts;
  if (resolvedBodyHtml && !resolvedBodyHtml->isEmpty()) parts << *resolvedBodyHtml;
  if (message.bodyHtml && !message.bodyHtml->empty()) parts << QString::fromStdString(message.bodyHtml->str());
  if (message.bodyPlain && !message.bodyPlain->empty()) parts << QString::fromStdString(*message.bodyPlain);
  return serverSideRewriteHints(parts.join(QLatin1Char('\n')));
}

}  // namespace MailDerivedTrustHints

namespace TrustTranscript {

namespace {

// Takes the piece after the last @ and reduces it to its registrable domain. Text without an @ is
// itself used as the host, and an empty address gives an empty result.
QString registrableHostFromEmail(const QString& email) {
  const QStringList pieces = email.split(QLatin1Char('@'), Qt::SkipEmptyParts);
  const QString last = pieces.isEmpty() ? QString() : pieces.last();
  return last.isEmpty() ? QString() : PublicSuffixList::shared().registrableHost(last);
}

}  // namespace

// Scans the raw HTML for http and https addresses wherever they stand, in attributes or visible
// text, and counts distinct registrable domains other than the sender's. With a sender at
// example.org, links to a.example.com, b.example.com and news.example.org give 1: the first two
// share a key and the third is the sender's own.
int estimateDistinctExternalHttpHosts(const QString& html, const QString& senderEmail) {
  static const RE2 expression(R"re((?i)https?://([^/\s"'<>]+))re");
  const QString sender = registrableHostFromEmail(senderEmail);
  const std::string text = html.toStdString();
  // The piece only views the string, so text must stay alive and unchanged during the loop. Each
  // match moves the start of the view past itself, which is what ends the loop.
  re2::StringPiece input(text);
  std::string authority;
  QSet<QString> hosts;
  while (RE2::FindAndConsume(&input, expression, &authority)) {
    const QString host = QString::fromStdString(authority).toLower();
    const QString key = host.isEmpty() ? QString() : PublicSuffixList::shared().registrableHost(host);
    // Hosts without a registrable domain are not counted. Because empty keys are dropped first, an
    // empty sender excludes nothing.
    if (key.isEmpty() || key == sender) continue;
    hosts.insert(key);
  }
  return static_cast<int>(hosts.size());
}

// The checks run from strongest reason to weakest: a plain text message gets its own answer even
// if loading was allowed, and a session allowance hides the explanation of the mode.
QStringList whyBrokenBullets(bool hasHtml, RemoteContentMode mode, bool sessionAllowed) {
  if (!hasHtml) return {QStringLiteral("This message is plain text, so there are no remote HTML resources to load.")};
  if (sessionAllowed) return {QStringLiteral("You already allowed remote content for this message in this session.")};
  switch (mode) {
    case RemoteContentMode::strict:
      return {QStringLiteral("Strict mode intentionally blocks automatic loads for remote images, stylesheets, web "
                             "fonts, iframes, and other external http(s) references."),
              QStringLiteral("That can make newsletters look \u201cbroken\u201d even though the message is intact."),
              QStringLiteral("Inline cid: parts can still render when the MIME structure includes them."),
              QStringLiteral("data: URLs follow the Security setting \u201cAllow inline data: images and "
                             "resources\u201d; they are off by default."),
              QStringLiteral("Use \u201cLoad remote content\u201d for a one-time allow, or add a trusted domain in "
                             "Settings (also honored in Strict).")};
    case RemoteContentMode::permissive:
      return {QStringLiteral("Permissive mode allows remote resources."),
              QStringLiteral("If the preview still looks empty, the HTML may rely on blocked scripts, missing cid: "
                             "parts, or malformed markup.")};
    case RemoteContentMode::balanced:
      return {QStringLiteral("Balanced mode only auto-loads remote resources from the sender\u2019s registrable "
                             "domain or your trusted domains list."),
              QStringLiteral("Other hosts stay blocked until you tap \u201cLoad remote content\u201d.")};
  }
  // Reached only for a mode value outside the three cases above.
  return {};
}

// Translates signal ids into one readable line, or an empty string when there are none. For
// sender.replyToDiffers, content.urgency and content.matchedUrgency, sorting puts the content ids
// first and their equal wording appears once: "Warning signs: urgent or threatening wording;
// replies would go to another address".
QString warningSignsLine(const std::vector<std::string>& signalIds) {
  // By the signal's family: the checks add details after these prefixes.
  static const std::pair<const char*, const char*> words[] = {
      {"link.anchorMismatch", "a link\u2019s text names another address than it opens"},
      {"link.plainVsHtml", "the plain and formatted versions link to different sites"},
      {"sender.displayVsFrom", "the sender\u2019s name shows another address than the one it came from"},
      {"sender.replyToDiffers", "replies would go to another address"},
      {"content.urgency", "urgent or threatening wording"},
      {"content.matchedUrgency", "urgent or threatening wording"},
      {"content.spelling", "unusual spelling"},
      {"url.reputation", "a link is on a list of unsafe sites"},
      {"attachment.doubleExtension", "an attachment hides its real type"},
      {"attachment.executable", "an attachment can run a program"},
      {"attachment.metadata", "an attachment\u2019s details look risky"},
  };
  // In the signals' own order, so the line reads the same each time.
  std::vector<std::string> ids = signalIds;
  std::sort(ids.begin(), ids.end());
  QStringList shown;
  for (const auto& id : ids) {
    // An id that matches no prefix keeps this wording, so several unknown ids add just one entry.
    QString text = QStringLiteral("another warning sign");
    for (const auto& [prefix, said] : words)
      if (id.rfind(prefix, 0) == 0) {
        // The first matching prefix wins, so a more specific prefix must stand before a shorter
        // one that it starts with. An id with added detail, such as content.spelling.0.25, still
        // matches.
        text = QString::fromUtf8(said);
        break;
      }
    if (!shown.contains(text)) shown << text;
  }
  if (shown.isEmpty()) return {};
  return QStringLiteral("Warning signs: ") + shown.join(QStringLiteral("; "));
}

// Returns the sections in display order: policy first, remote content only when there is an HTML
// body, and heuristics last. The policy and heuristics sections are present in every result, even
// without findings.
std::vector<TrustSection> build(const Message& message, const std::optional<PhishingScanFindings>& findings,
                                const SecuritySettingsStore& security, bool sessionRemoteLoadAllowed, bool hasHtmlBody) {
  const AccountID& account = message.accountId;
  const RemoteContentMode mode = security.remoteContentMode(account);
  const bool session = sessionRemoteLoadAllowed;
  const QString from = QString::fromStdString(message.from.email);
  const QString canonical = canonicalTrustEmail(from);
  // An address with no canonical form is never treated as a trusted sender, whatever the list
  // holds.
  const bool trustedSender = !canonical.isEmpty() && security.trustedSenderEmails().contains(canonical);
  const bool phishingOn = security.phishingMasterEnabled(account);

  std::vector<TrustSection> sections;
  sections.push_back(
      {QStringLiteral("Effective policy"),
       {QStringLiteral("Security scope: ") + (security.scopeMode() == SecurityScopeMode::perAccount
                                                  ? QStringLiteral("Per account (values can differ by account)")
                                                  : QStringLiteral("Global (one policy for all accounts)")),
        QStringLiteral("Settings shown: those of the account this message belongs to"),
        QStringLiteral("Remote HTML mode: ") + menuLabel(mode),
        QStringLiteral("\u201cLoad remote content\u201d used for this message in this session: ") +
            (session ? QStringLiteral("Yes") : QStringLiteral("No")),
        QStringLiteral("Phishing heuristics: ") + (phishingOn ? QStringLiteral("On") : QStringLiteral("Off")),
        QStringLiteral("Trusted sender (full remote HTML): ") +
            (trustedSender ? QStringLiteral("Yes \u2014 ") + canonical : QStringLiteral("No")),
        QStringLiteral("Domain trust list entries: ") + QString::number(security.trustedDomains().size())}});

  if (hasHtmlBody) {
    TrustSection remote{QStringLiteral("Remote content (transparency)"),
                        {QStringLiteral("Counts are from the stored HTML only \u2014 Tovrin Mail did not fetch extra "
                                        "pages to build this list."),
                         QStringLiteral("Distinct external http(s) registrable domains referenced (approx.): ") +
                             QString::number(estimateDistinctExternalHttpHosts(
                                 message.bodyHtml ? QString::fromStdString(message.bodyHtml->str()) : QString(), from))}};
    // At most one line is added below, by the first condition that holds, so a trusted sender
    // under Strict gets the trusted-sender line and not the Strict one. A session allowance
    // suppresses all of them except the Permissive line.
    const bool permissive = mode == RemoteContentMode::permissive;
    if (trustedSender && !permissive && !session) {
      remote.lines << QStringLiteral("This From address is on your trusted-sender list; remote resources from any "
                                     "host may load automatically.");
    } else if (security.senderRegistrableDomainMatchesTrustedList(from) && !trustedSender && !permissive && !session) {
      remote.lines << QStringLiteral("This sender\u2019s registrable domain is on your domain-trust list: matching "
                                     "hosts load automatically; other hosts stay blocked and the reader shows a softer "
                                     "warning until you load once or trust this sender.");
    } else if (mode == RemoteContentMode::strict && !session) {
      remote.lines << QStringLiteral("Under Strict, those references do not load until you choose \u201cLoad remote "
                                     "content\u201d, or the host is on your trusted domains list.");
    } else if (mode == RemoteContentMode::balanced && !session) {
      remote.lines << QStringLiteral("Under Balanced, only the sender\u2019s domain and your trusted domains load "
                                     "automatically.");
    } else if (permissive) {
      remote.lines << QStringLiteral("Under Permissive, matching resources may load when the preview renders.");
    }
    sections.push_back(remote);
  }

  TrustSection heuristics{QStringLiteral("Phishing / trust heuristics"), {}};
  // Findings are shown only while heuristics are on for the account, so results from an earlier
  // scan stay hidden once the setting is off.
  if (phishingOn && findings && findings->severity != PhishingSeverity::none) {
    heuristics.lines << QStringLiteral("Severity: ") + QString::fromStdString(rawValue(findings->severity));
    if (!findings->signalIds.empty()) heuristics.lines << warningSignsLine(findings->signalIds);
    for (const auto& note : findings->senderNotes) heuristics.lines << QStringLiteral("\u2022 ") + QString::fromStdString(note);
    // Long lists are cut to six entries: with 9 mismatches, six are listed and the last line says
    // 3 more. With exactly 6 there is no such line, and the size check below also keeps the
    // unsigned subtraction from wrapping.
    const std::size_t shown = std::min<std::size_t>(6, findings->linkMismatches.size());
    for (std::size_t i = 0; i < shown; ++i)
      heuristics.lines << QStringLiteral("\u2022 \u201c") + QString::fromStdString(findings->linkMismatches[i].anchorPreview) +
                              QStringLiteral("\u201d \u2192 ") + QString::fromStdString(findings->linkMismatches[i].href);
    if (findings->linkMismatches.size() > 6)
      heuristics.lines << QStringLiteral("\u2026 and ") + QString::number(findings->linkMismatches.size() - 6) +
                              QStringLiteral(" more mismatches.");
  } else {
    heuristics.lines << QStringLiteral("No advisory heuristics fired for this message (or scanning is off).");
  }
  sections.push_back(heuristics);
  return sections;
}

}  // namespace TrustTranscript

namespace JoinUrlIntegrity {

// Describes the first web link found in an invitation. The result is either empty, when no usable
// link is found, or exactly four lines: link host, organizer, calendar account and a caution.
QStringList chipLines(const std::optional<MailAddress>& organizer, const QString& calendarAccountEmail,
                      const std::optional<QString>& location, const std::optional<QString>& description) {
  const QString descriptionPart = description ? description->left(4000) : QString();
  // The location comes first, so a link there is chosen over one in the description. Only the
  // first 4000 UTF-16 units of the description are searched.
  const QString text = location ? *location + QLatin1Char('\n') + descriptionPart : descriptionPart;
  static const RE2 expression(R"re((?i)(https?://[^\s\]>]+))re");
  const std::string bytes = text.toStdString();
  std::string match;
  if (!RE2::PartialMatch(bytes, expression, &match)) return {};
  QString candidate = QString::fromStdString(match);
  const QString trimChars = QStringLiteral(".,);\"'");
  while (!candidate.isEmpty() && trimChars.contains(candidate.back())) candidate.chop(1);
  while (!candidate.isEmpty() && trimChars.contains(candidate.front())) candidate.remove(0, 1);
  const QUrl url(candidate, QUrl::StrictMode);
  // No later link is tried when the first one fails to parse or has no host.
  if (!url.isValid() || url.host().isEmpty()) return {};
  QStringList lines;
  lines << QStringLiteral("Meeting / join link host: ") + url.host().toLower();
  // A missing organizer and one with an empty address both leave no pieces, and so lead to the
  // "not shown" line.
  const QStringList pieces = organizer ? QString::fromStdString(organizer->email).split(QLatin1Char('@'), Qt::SkipEmptyParts)
                                       : QStringList();
  if (!pieces.isEmpty())
    lines << QStringLiteral("Organizer email domain: ") + pieces.last().toLower();
  else
    lines << QStringLiteral("Organizer is not shown \u2014 compare the link with who invited you.");
  lines << QStringLiteral("This calendar is on: ") + calendarAccountEmail;
  lines << QStringLiteral("Tovrin Mail does not cryptographically verify meeting links. When in doubt, confirm "
                          "out-of-band or use your provider\u2019s official client.");
  return lines;
}

}  // namespace JoinUrlIntegrity

}  // namespace tovrin_app
