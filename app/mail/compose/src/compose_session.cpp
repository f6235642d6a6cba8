/*
 * Builds the initial ComposeSession for a new message, reply, forward, continued draft, mailto
 * link or stored MessageDraft. makeComposeSession is the base: it fills the fields for the kind,
 * settles the sending account, and only then adds that account's signature, since the signature
 * depends on the account. The mailto and MessageDraft builders start from its new-message session
 * and overwrite parts of it. Signatures, the current time and the shown messages come in through
 * ComposeContext.
 */
#include "tovrin_app_compose/compose_session.hpp"

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <tuple>
#include <QLocale>
#include <QUrlQuery>

#include "tovrin_app/providers.hpp"
#include "tovrin_app_compose/compose_text.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/signatures.hpp"

namespace tovrin_app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

Instant nowOf(const ComposeContext& c) {
  // A clock supplied by the context takes precedence, which lets a caller fix the time.
  return c.now ? c.now() : AppClock::now();
}

std::pair<QString, QString> signaturesOf(const ComposeContext& c, const AccountID& id) {
  // Returns the plain signature first and the HTML one second, the order in which
  // makeComposeSession unpacks them. Without a supplier in the context, the stored settings are
  // read by the account's UUID.
  if (c.signatures) return c.signatures(id);
  const QUuid uuid = QUuid::fromString(QString::fromStdString(id.uuidString()));
  return {EmailSignatureSettings::formattedPlainSignature(uuid),
          EmailSignatureSettings::formattedHtmlSignature(uuid)};
}

// Lowercased for comparison with lowercased recipients. An account missing from the context gives
// an empty string, which matches no real address, so reply-all then filters nobody out as the
// user.
QString ownAddress(const ComposeContext& c, const AccountID& id) {
  for (const auto& a : c.accounts)
    if (a.id == id) return q(a.emailAddress).toLower();
  return {};
}

// Written in the app clock's zone and the default locale, so the text follows the sender's
// settings.
QString meetingTime(Instant at) {
  const QDateTime local = AppClock::toDateTime(at, AppClock::zone());
  const QLocale locale;
  return locale.toString(local.date(), QLocale::LongFormat) + QLatin1Char(' ') +
         locale.toString(local.time(), QLocale::ShortFormat);
}

// The quote goes in once the signature is known: the signature sits above it.
struct Quote {
  QString plain, html;
};

// Shared by reply, reply-all and forward. It returns the quote instead of writing the body,
// because the signature is not known yet; a forward afterwards replaces the subject and clears
// inReplyTo.
Quote seedReply(ComposeSession& s, const Message& anchor, const ComposeContext& c) {
  s.inReplyTo = anchor.internetMessageId;
  s.references = threadReferences(anchor);
  s.subject = compose::replySubject(q(anchor.subject));
  s.isHtmlEnabled = true;
  return {compose::quotedThreadBody(anchor, c.shownMessages), compose::htmlQuotedThreadBody(anchor, c.shownMessages)};
}

}  // namespace

std::optional<std::string> meetingRecurrenceRule(MeetingRecurrencePreset preset, Instant start) {
  // Indexed by c_encoding, which counts Sunday as 0, so the order must not change. A start on a
  // Wednesday gives 3 and thus BYDAY=WE.
  static constexpr const char* kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  const auto day = std::chrono::floor<std::chrono::days>(start);
  switch (preset) {
    case MeetingRecurrencePreset::none:
      return std::nullopt;
    case MeetingRecurrencePreset::daily:
      return "FREQ=DAILY";
    case MeetingRecurrencePreset::weekly:
      return std::string("FREQ=WEEKLY;BYDAY=") + kDays[std::chrono::weekday(day).c_encoding()];
    case MeetingRecurrencePreset::monthly:
      // The cast yields a plain number without a leading zero: the fifth of a month gives
      // BYMONTHDAY=5.
      return "FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(static_cast<unsigned>(std::chrono::year_month_day(day).day()));
  }
  return std::nullopt;
}

std::vector<std::string> threadReferences(const Message& parent) {
  // Builds the ancestor chain, oldest first, ending with the parent. References a, b and parent id
  // c give a, b, c; with no references but inReplyTo a, the result is a, c. A parent id already in
  // the list is not added twice.
  std::vector<std::string> out = parent.references;
  if (out.empty() && parent.inReplyTo) out.push_back(*parent.inReplyTo);
  if (parent.internetMessageId && !parent.internetMessageId->empty() &&
      std::find(out.begin(), out.end(), *parent.internetMessageId) == out.end())
    out.push_back(*parent.internetMessageId);
  return out;
}

std::string newOutgoingMessageId() {
  // The random UUID makes the id unique; the part after the at sign is the same for every message.
  return "<" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString() + "@tovrin.invalid>";
}

ComposeSession makeComposeSession(const ComposeDraftKind& kind, const ComposeContext& context) {
  ComposeSession s;
  s.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  s.internetMessageId = newOutgoingMessageId();
  s.kind = kind;
  // Start and end are equal until a meeting seed sets them, which is harmless for ordinary mail
  // because send compares them only for a meeting invite.
  s.meetingStart = s.meetingEnd = nowOf(context);
  bool appendSignature = true;
  std::optional<Quote> quote;

  const auto& anchor = kind.anchor();
  // Every kind except newMessage dereferences the anchor below, so such a kind must carry a
  // message. The reply or draft then goes out from the account that holds that message.
  if (anchor) s.sendingAccountId = anchor->accountId;
  switch (kind.kind()) {
    case ComposeDraftKind::Case::editDraft:
      s.to = compose::addressField(anchor->to);
      s.cc = compose::addressField(anchor->cc);
      s.bcc = compose::addressField(anchor->bcc);
      s.subject = q(anchor->subject);
      s.bodyText = anchor->bodyPlain ? q(*anchor->bodyPlain) : QString();
      s.isHtmlEnabled = true;
      s.bodyHtml = anchor->bodyHtml ? q(anchor->bodyHtml->str()) : QString();
      // The draft is continued, not copied: its attachments and server copy stay with it, and
      // it already carries its signature.
      s.attachments = anchor->attachments;
      s.serverDraftMessageId = anchor->id;
      s.inReplyTo = anchor->inReplyTo;
      s.references = anchor->references;
      appendSignature = false;
      break;
    case ComposeDraftKind::Case::reply:
      s.to = compose::addressField(compose::replyTargets(*anchor));
      quote = seedReply(s, *anchor, context);
      break;
    case ComposeDraftKind::Case::replyAll: {
      const QString own = ownAddress(context, anchor->accountId);
      QStringList to;
      // Reply targets go in first and are not checked against the user's own address. If Ann wrote
      // to the user and Bob, with Bob and Cy in Cc, To becomes Ann, Bob and Cc becomes Cy.
      for (const auto& a : compose::replyTargets(*anchor)) to.append(q(a.email));
      for (const auto& a : anchor->to) {
        const QString email = q(a.email);
        if (email.toLower() != own && !to.contains(email, Qt::CaseInsensitive)) to.append(email);
      }
      // Entries without an address can get in through both loops above and would leave stray
      // commas in the joined field.
      to.removeAll(QString());
      s.to = to.join(QStringLiteral(", "));
      // Not the user (the Cc named them as often as the To did), nor anyone To already names.
      QStringList cc;
      for (const auto& a : anchor->cc) {
        const QString email = q(a.email).trimmed();
        if (!email.isEmpty() && email.toLower() != own && !to.contains(email, Qt::CaseInsensitive) &&
            !cc.contains(email, Qt::CaseInsensitive))
          cc.append(email);
      }
      s.cc = cc.join(QStringLiteral(", "));
      quote = seedReply(s, *anchor, context);
      break;
    }
    case ComposeDraftKind::Case::forward:
      quote = seedReply(s, *anchor, context);
      s.subject = compose::forwardSubject(q(anchor->subject));
      s.attachments = anchor->attachments;
      // A forward starts a conversation of its own but keeps the thread's references.
      s.inReplyTo.reset();
      break;
    case ComposeDraftKind::Case::newMessage:
      // A new message prefers the meeting seed's account, then the context's account, then the
      // selected one in the fallback after the switch.
      s.sendingAccountId = context.contextAccountId;
      s.isHtmlEnabled = true;
      if (const auto& seed = context.meetingSeed) {
        s.isMeetingInvite = true;
        if (seed->accountId) s.sendingAccountId = seed->accountId;
        s.meetingStart = seed->proposedStart;
        s.meetingEnd = seed->proposedEnd;
        s.subject = QStringLiteral("Meeting request");
        s.bodyText = QStringLiteral("I would like to schedule a meeting.\n\nWhen: ") + meetingTime(s.meetingStart) +
                     QStringLiteral(" \u2013 ") + meetingTime(s.meetingEnd) + QStringLiteral("\n\n");
        // Escaped before the line breaks are inserted; the other way round, the break tags would
        // themselves be escaped and shown as text.
        QString html = s.bodyText.toHtmlEscaped();
        html.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
        s.bodyHtml = QStringLiteral("<p>") + html + QStringLiteral("</p>");
      }
      break;
  }
  // Must come before the signature lookup, which needs the final account.
  if (!s.sendingAccountId) s.sendingAccountId = context.selectedAccountId;
  QString plainSignature, htmlSignature;
  if (appendSignature && s.sendingAccountId) std::tie(plainSignature, htmlSignature) = signaturesOf(context, *s.sendingAccountId);
  if (quote) {
    // The quote opens with two line feeds: the caret's line and a blank one. A signature goes
    // between them, so what is typed at the top stays above (and outside) the quote.
    s.bodyText = (plainSignature.isEmpty() ? QString() : QStringLiteral("\n") + plainSignature) + quote->plain;
    // The empty first block gives the caret a line above the signature. Without a signature, only
    // the break separates that line from the quote.
    s.bodyHtml = QStringLiteral("<div><br/></div>") + htmlSignature + QStringLiteral("<br/>") + quote->html;
    return s;
  }
  // Reached by new messages and continued drafts. For a draft both signatures are still empty, so
  // its body stays as it was saved.
  if (!plainSignature.isEmpty()) s.bodyText += plainSignature;
  if (!htmlSignature.isEmpty() && s.isHtmlEnabled) s.bodyHtml += htmlSignature;
  return s;
}

ComposeSession mailtoComposeSession(const QUrl& url, const ComposeContext& context) {
  ComposeSession s = makeComposeSession(ComposeDraftKind::newMessage(), context);
  // Any other scheme yields an ordinary new message, signature included, and nothing is taken from
  // the link.
  if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0) return s;
  QStringList to, cc, bcc;
  const QString path = url.path(QUrl::FullyDecoded).trimmed();
  if (!path.isEmpty()) to << path;
  QString subject, body;
  // Keys match in any letter case. Repeated to, cc and bcc entries add up, with the path's
  // recipients first, while for subject and body the last one wins. Other keys are ignored.
  for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
    const QString name = key.toLower();
    if (name == u"to") to << value;
    else if (name == u"cc") cc << value;
    else if (name == u"bcc") bcc << value;
    else if (name == u"subject") subject = value;
    else if (name == u"body") body = value;
  }
  // Blank parts are dropped before joining, so an empty parameter leaves no stray comma.
  const auto joined = [](const QStringList& parts) {
    QStringList kept;
    for (const auto& p : parts)
      if (!p.trimmed().isEmpty()) kept << p.trimmed();
    return kept.join(QStringLiteral(", "));
  };
  s.to = joined(to);
  s.cc = joined(cc);
  s.bcc = joined(bcc);
  s.subject = subject;
  if (!body.isEmpty()) {
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // s.bodyText already ends with the signature here, so the link's text goes in front of it on
    // lines of its own.
    s.bodyText = body + QStringLiteral("\n") + s.bodyText;
    if (s.isHtmlEnabled) s.bodyHtml = QStringLiteral("<p>") + compose::htmlFromPlainText(body) + QStringLiteral("</p>") + s.bodyHtml;
  }
  return s;
}

ComposeSession composeSessionFromDraft(const MessageDraft& draft, const ComposeContext& context) {
  // The signature added here does not survive: both bodies are overwritten below with the draft's
  // own text, so it cannot appear twice.
  ComposeSession s = makeComposeSession(ComposeDraftKind::newMessage(), context);
  s.sendingAccountId = draft.accountId;
  s.to = compose::addressField(draft.to);
  s.cc = compose::addressField(draft.cc);
  s.bcc = compose::addressField(draft.bcc);
  s.subject = q(draft.subject);
  s.bodyText = draft.bodyPlain ? q(*draft.bodyPlain) : QString();
  s.bodyHtml = draft.bodyHtml ? q(*draft.bodyHtml) : QString();
  s.isHtmlEnabled = draft.bodyHtml.has_value();
  s.attachments = draft.attachments;
  // The session starts without a server draft, even if the given draft names one.
  s.serverDraftMessageId.reset();
  s.inReplyTo = draft.inReplyTo;
  s.references = draft.references;
  // Keeping the earlier id and setting the flag lets the sender check, through checkSentFirst,
  // whether this very message has already gone out. A draft without an id keeps the new one made
  // above.
  if (draft.internetMessageId) {
    s.internetMessageId = draft.internetMessageId;
    s.checkSentBeforeSending = true;
  }
  return s;
}

}  // namespace tovrin_app
