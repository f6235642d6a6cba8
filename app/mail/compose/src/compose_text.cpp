/*
 * Turns messages and addresses into the text a composer shows, and recipient fields back into
 * addresses. The quoting functions pick the anchor's conversation from the shown messages and
 * render each one with the same header lines, as prefixed plain text or as HTML blocks. The
 * recipient functions share one tokenizer, so draft parsing and the domain warning split a field
 * at the same commas.
 */
#include "tovrin_app_compose/compose_text.hpp"

#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <unordered_set>

#include "tovrin_app_mail/list_transforms.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/date_texts.hpp"
#include "tovrin_app_platform/html_sanitizer.hpp"
#include "tovrin_app_platform/public_suffix.hpp"

namespace tovrin_app::compose {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QString escaped(const QString& text) {
  QString out = text;
  // The ampersand must be replaced first, or the entities written by the following lines would be
  // escaped a second time.
  out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
  out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
  out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
  out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
  return out;
}

QString prefixed(const QString& text, const QString& prefix) {
  QStringList lines = text.split(QLatin1Char('\n'));
  // Empty lines get the prefix too, so a quoted block is not broken in two by a blank line in the
  // message.
  for (QString& line : lines) line.prepend(prefix);
  return lines.join(QLatin1Char('\n'));
}

QString plainBody(const Message& m) {
  // A plain body that is present but blank still wins over the snippet and gives an empty result;
  // callers treat that as no content.
  if (m.bodyPlain) return q(*m.bodyPlain).trimmed();
  if (m.snippet) return q(*m.snippet).trimmed();
  return {};
}

// From, Date, Subject and To always (an empty To says the message named nobody there); Cc
// only when it has addresses.
QStringList headerLines(const Message& m) {
  QStringList lines = {QStringLiteral("From: ") + senderText(m.from),
                       QStringLiteral("Date: ") + quoteDate(m.receivedAt),
                       QStringLiteral("Subject: ") + q(m.subject), QStringLiteral("To: ") + addressField(m.to)};
  const QString cc = addressField(m.cc);
  if (!cc.isEmpty()) lines.append(QStringLiteral("Cc: ") + cc);
  return lines;
}

bool startsWithUpper(const QString& trimmed, const char* prefix) {
  // The prefix must be given in capitals, since only the text is converted.
  return trimmed.toUpper().startsWith(QLatin1String(prefix));
}

}  // namespace

QString replySubject(const QString& subject) {
  const QString t = subject.trimmed();
  // An existing mark is kept as written and not repeated: "re: Plan" stays as it is, while "Plan"
  // becomes "Re: Plan". Only the reply mark is looked for, so "Fwd: Plan" becomes "Re: Fwd: Plan".
  if (startsWithUpper(t, "RE:")) return t;
  return t.isEmpty() ? QStringLiteral("Re:") : QStringLiteral("Re: ") + t;
}

QString forwardSubject(const QString& subject) {
  const QString t = subject.trimmed();
  // Both common forward marks are recognised. A reply mark is not, so "Re: Plan" becomes "Fwd: Re:
  // Plan".
  if (startsWithUpper(t, "FW:") || startsWithUpper(t, "FWD:")) return t;
  return t.isEmpty() ? QStringLiteral("Fwd:") : QStringLiteral("Fwd: ") + t;
}

QString quoteDate(Instant at) {
  const QDateTime local = AppClock::toDateTime(at, AppClock::zone());
  const QLocale locale;
  return abbreviatedDate(local.date(), locale) + QLatin1Char(' ') + locale.toString(local.time(), QLocale::ShortFormat);
}

QString senderText(const MailAddress& from) {
  if (from.name) return q(*from.name) + QStringLiteral(" <") + q(from.email) + QLatin1Char('>');
  return q(from.email);
}

// Gives the shown messages of the anchor's account and conversation, oldest first, each id once.
// The anchor is included only if it is among the shown ones, so the result can be empty and
// callers need a fallback.
std::vector<Message> conversationOf(const Message& anchor, const std::vector<Message>& shown) {
  const std::string key = conversationKey(anchor);
  std::vector<Message> out;
  std::unordered_set<MessageID> seen;
  for (const auto& m : shown) {
    if (m.accountId != anchor.accountId || conversationKey(m) != key) continue;
    // insert reports false for an id already seen, so the first copy of a message is the one kept.
    if (!seen.insert(m.id).second) continue;
    out.push_back(m);
  }
  // Messages received at the same instant keep the order in which they were shown.
  std::stable_sort(out.begin(), out.end(),
                   [](const Message& a, const Message& b) { return a.receivedAt < b.receivedAt; });
  return out;
}

QString quotedBlock(const Message& m) {
  QStringList lines = headerLines(m);
  lines.append(QString());
  const QString body = plainBody(m);
  lines.append(body.isEmpty() ? QStringLiteral("(no content)") : body);
  // The prefix is applied after joining, because the body is a single entry that may hold many
  // lines, and each of them needs it.
  return prefixed(lines.join(QLatin1Char('\n')), QStringLiteral("> "));
}

QString attributionLine(const Message& m) {
  return QStringLiteral("On ") + quoteDate(m.receivedAt) + QStringLiteral(", ") + senderText(m.from) +
         QStringLiteral(" wrote:");
}

// Used when no conversation is shown. It opens with two line feeds, as quotedThreadBody does,
// because makeComposeSession places the signature in front of them.
QString attributionQuote(const Message& m) {
  const QString line = QStringLiteral("\n\n") + attributionLine(m);
  const QString body = plainBody(m);
  if (body.isEmpty()) return line + QLatin1Char('\n');
  return line + QLatin1Char('\n') + prefixed(body, QStringLiteral("> ")) + QLatin1Char('\n');
}

QString quotedThreadBody(const Message& anchor, const std::vector<Message>& shown) {
  const auto thread = conversationOf(anchor, shown);
  if (thread.empty()) return attributionQuote(anchor);
  QString out = QStringLiteral("\n\n");
  for (std::size_t i = 0; i < thread.size(); ++i) {
    if (i > 0) out += QLatin1Char('\n');
    // Each block ends its own line, and the extra line feed before the next one leaves an
    // unprefixed blank line between messages.
    out += quotedBlock(thread[i]) + QLatin1Char('\n');
  }
  return out;
}

QString htmlFromPlainText(const QString& text) {
  QString out;
  // Both line-ending styles are reduced to a bare line feed first, so no carriage return remains
  // in the lines. The copy is needed because replace changes the string it is called on.
  const QStringList lines = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) out += QStringLiteral("<br>");
    out += lines[i].toHtmlEscaped();
  }
  return out;
}

QString quotableHtml(const QString& html) {
  // Mail markup passes through the allow list before it enters the new message's body; what that
  // list does not permit is not carried into the quote.
  return sanitizeHtml(html, HtmlAllowList::quotedMail(false)).trimmed();
}

QString htmlQuotedBlock(const Message& m) {
  QString header;
  for (const QString& line : headerLines(m))
    header += QStringLiteral("<div>") + escaped(line) + QStringLiteral("</div>");
  QString content;
  const QString html = m.bodyHtml ? q(m.bodyHtml->str()).trimmed() : QString();
  // A missing or blank HTML body falls back to the plain text, then to the snippet, then to a
  // fixed note.
  if (!html.isEmpty()) {
    content = quotableHtml(html);
  } else {
    QString body = plainBody(m);
    if (body.isEmpty()) body = QStringLiteral("(no content)");
    // Escaping comes before the line breaks are inserted, so that the break tags remain tags.
    content = escaped(body).replace(QLatin1Char('\n'), QLatin1String("<br/>"));
  }
  return QStringLiteral(
             "<blockquote style=\"margin:0 0 0.8em;padding-left:0.8em;border-left:2px solid #ccc;\">") +
         header + QStringLiteral("<div style=\"margin-top:0.6em;\">") + content +
         QStringLiteral("</div></blockquote>");
}

QString htmlQuotedThreadBody(const Message& anchor, const std::vector<Message>& shown) {
  auto thread = conversationOf(anchor, shown);
  // Unlike the plain version, which switches to an attribution line, an empty conversation here is
  // quoted as a block holding just the anchor.
  if (thread.empty()) thread.push_back(anchor);
  QStringList blocks;
  for (const auto& m : thread) blocks.append(htmlQuotedBlock(m));
  return QStringLiteral("<div>") + blocks.join(QStringLiteral("<br/>")) + QStringLiteral("</div>");
}

// Only the addresses are written and display names are dropped. Entries without an address are
// skipped, so the field has no empty parts.
QString addressField(const std::vector<MailAddress>& list) {
  QStringList parts;
  for (const auto& a : list)
    if (!a.email.empty()) parts.append(q(a.email));
  return parts.join(QStringLiteral(", "));
}

QString formatRecipient(const MailAddress& a) {
  const QString email = q(a.email).trimmed();
  const QString name = a.name ? q(*a.name).trimmed() : QString();
  // A name that merely repeats the address adds nothing, so the address stands alone.
  if (name.isEmpty() || name.compare(email, Qt::CaseInsensitive) == 0) return email;
  // A name with specials is quoted, or its comma would split the field when it is read back.
  static const QString specials = QStringLiteral("()<>[]:;@\\,.\"");
  bool needsQuotes = false;
  for (QChar c : name) needsQuotes = needsQuotes || specials.contains(c);
  if (!needsQuotes) return name + QStringLiteral(" <") + email + QLatin1Char('>');
  QString quoted = name;
  // Backslashes are doubled first; doing it after the quotes would also double the backslashes
  // that were just added to escape them.
  quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QLatin1Char('"') + quoted + QStringLiteral("\" <") + email + QLatin1Char('>');
}

// Splits at commas that stand outside quotes, parentheses and angle brackets. The input "Doe,
// Ann", Bob (home, work), , Cy gives three tokens: "Doe, Ann" with its quotes, Bob (home, work),
// and Cy; the blank part is dropped. An unclosed quote makes the rest of the field one token.
QStringList recipientTokens(const QString& field) {
  QStringList out;
  QString current;
  bool inQuotes = false;
  int comment = 0;
  bool inAngle = false;
  for (qsizetype i = 0; i < field.size(); ++i) {
    const QChar c = field.at(i);
    // Copies an escaped pair whole, so an escaped quote or parenthesis does not change the state.
    // A backslash at the very end of the field has no partner and is handled as an ordinary
    // character.
    if ((inQuotes || comment > 0) && c == QLatin1Char('\\') && i + 1 < field.size()) {
      current += c;
      current += field.at(++i);
      continue;
    }
    if (inQuotes) {
      if (c == QLatin1Char('"')) inQuotes = false;
    } else if (comment > 0) {
      // Parenthesised comments can nest, so depth is counted; a comma separates again only once it
      // is back to zero.
      if (c == QLatin1Char('(')) ++comment;
      else if (c == QLatin1Char(')')) --comment;
    } else if (c == QLatin1Char('"')) {
      inQuotes = true;
    } else if (c == QLatin1Char('(')) {
      comment = 1;
    } else if (c == QLatin1Char('<')) {
      inAngle = true;
    } else if (c == QLatin1Char('>')) {
      inAngle = false;
    } else if (c == QLatin1Char(',') && !inAngle) {
      if (!current.trimmed().isEmpty()) out.append(current.trimmed());
      current.clear();
      continue;
    }
    current += c;
  }
  // The last token has no comma after it and is added here.
  if (!current.trimmed().isEmpty()) out.append(current.trimmed());
  return out;
}

bool isDeliverable(const QString& email) {
  const QString t = email.trimmed();
  if (!t.contains(QLatin1Char('@'))) return false;
  // Empty parts are skipped, so "bob@" yields one part and is refused, as is an address whose at
  // sign comes first.
  if (t.split(QLatin1Char('@'), Qt::SkipEmptyParts).size() != 2) return false;
  return !MailAddress::isUnknownSenderPlaceholder(t.toStdString());
}

std::vector<MailAddress> parseDeliverable(const QString& field) {
  std::vector<MailAddress> out;
  for (const QString& token : recipientTokens(field)) {
    auto parsed = MailAddress::parseRFC822(token.toStdString());
    // Tokens that do not parse or cannot be delivered to are left out without notice, so the
    // result can be shorter than the field.
    if (parsed && isDeliverable(q(parsed->email))) out.push_back(*parsed);
  }
  return out;
}

// Returns what stands between the first opening bracket and the next closing one. With either
// bracket missing, the whole trimmed text is taken as the address.
QString angleBracketEmail(const QString& text) {
  const QString t = text.trimmed();
  const qsizetype open = t.indexOf(QLatin1Char('<'));
  if (open < 0) return t;
  const qsizetype close = t.indexOf(QLatin1Char('>'), open + 1);
  if (close < 0) return t;
  return t.mid(open + 1, close - open - 1).trimmed();
}

namespace {
QString registrableLabel(const QString& email) {
  // The host is what follows the last at sign: "bob@" names none, and "bob" is no host.
  const QString address = angleBracketEmail(email).toLower();
  const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
  const QString host = at < 0 ? QString() : address.mid(at + 1).trimmed();
  if (host.isEmpty()) return {};
  return PublicSuffixList::shared().registrableHost(host);
}
}  // namespace

QStringList externalRecipientDomainWarnings(const QString& sendingAccountEmail, const QString& to,
                                            const QString& cc) {
  const QString own = registrableLabel(sendingAccountEmail);
  // Without a domain for the sending account there is nothing to compare with, so no warning is
  // given.
  if (own.isEmpty()) return {};
  QStringList domains;
  // The added comma keeps the last To entry apart from the first Cc entry. If either field is
  // empty, the tokenizer drops the blank part.
  for (const QString& token : recipientTokens(to + QLatin1Char(',') + cc)) {
    const QString email = angleBracketEmail(token);
    if (!email.contains(QLatin1Char('@'))) continue;
    const QString domain = registrableLabel(email);
    if (domain.isEmpty() || domain == own || domains.contains(domain)) continue;
    domains.append(domain);
  }
  if (domains.isEmpty()) return {};
  // Sorted so that the wording does not depend on the order of the recipients. The list returned
  // holds at most one warning, which names every outside domain once.
  domains.sort();
  return {QStringLiteral("To/Cc include registrable domain(s) outside your sending account (") +
          domains.join(QStringLiteral(", ")) +
          QStringLiteral("). Confirm you meant to email those addresses.")};
}

std::vector<MailAddress> replyTargets(const Message& m) {
  std::vector<MailAddress> out;
  for (const auto& a : m.replyTo)
    if (!a.email.empty()) out.push_back(a);
  // The sender is used only when no Reply-To entry has an address. If neither has one, the result
  // is empty and the reply starts without a recipient.
  if (out.empty() && !m.from.email.empty()) out.push_back(m.from);
  return out;
}

}  // namespace tovrin_app::compose
