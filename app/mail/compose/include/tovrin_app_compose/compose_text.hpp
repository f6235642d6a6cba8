#pragma once
// The text rules of composing: reply and forward subjects, the quotation of the conversation
// being answered (plain and HTML; received HTML goes through the allow-list sanitiser, never
// into the editor as it came), recipient fields and their tokens, and the outside-domain
// warning. Pure functions; no store, no network.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "tovrin_app/message.hpp"
#include "tovrin_app/task_contact.hpp"

namespace tovrin_app::compose {

QString replySubject(const QString& subject);
QString forwardSubject(const QString& subject);

// The date of a quoted message: abbreviated date and short time in the user's locale.
QString quoteDate(Instant at);
// "Name <address>" when a name is present (even empty), else the address alone.
QString senderText(const MailAddress& from);

// The messages of the anchor's conversation among `shown` (the list on screen): same account,
// same conversation key, first occurrence of each id, oldest first (stable).
std::vector<Message> conversationOf(const Message& anchor, const std::vector<Message>& shown);

// "> "-quoted From, Date, Subject, To and Cc (those present), a blank line and the body.
QString quotedBlock(const Message& m);
// "On <date>, <sender> wrote:"
QString attributionLine(const Message& m);
// Two line feeds, the attribution line and the "> "-quoted body.
QString attributionQuote(const Message& m);
// The quote of a reply or a forward: two line feeds, then the conversation's blocks one empty
// line apart; the anchor's attribution quote when the conversation is not on screen.
QString quotedThreadBody(const Message& anchor, const std::vector<Message>& shown);
QString htmlQuotedBlock(const Message& m);
// The conversation's blockquotes (the anchor's alone when none is on screen) in one <div>.
QString htmlQuotedThreadBody(const Message& anchor, const std::vector<Message>& shown);
// Received HTML made safe to quote: the body's content only, through the quoted-mail allow
// list (no script, handlers, frames, forms, remote images or javascript:/data: URLs).
QString quotableHtml(const QString& html);
// Plain text as the rich editor's body: escaped, its line breaks kept.
QString htmlFromPlainText(const QString& text);

// Addresses joined with ", ", names dropped.
QString addressField(const std::vector<MailAddress>& list);
// "Name <address>", or the trimmed address when the name is absent, empty or the address.
QString formatRecipient(const MailAddress& a);
// The recipient entries of a field as RFC 5322 reads them: a comma inside a quoted display
// name or a comment does not split. Each entry trimmed, empty ones dropped.
QStringList recipientTokens(const QString& field);
// Holds an at sign splitting it into exactly two non-empty parts, and is no placeholder.
bool isDeliverable(const QString& email);
// The deliverable addresses of a field, nothing looked up (server drafts).
std::vector<MailAddress> parseDeliverable(const QString& field);

// The address part of "Name <a@b>" (the whole trimmed text without angle brackets).
QString angleBracketEmail(const QString& text);
// One warning line when To/Cc hold registrable domains other than the sender's; else empty.
QStringList externalRecipientDomainWarnings(const QString& sendingAccountEmail, const QString& to,
                                            const QString& cc);

// Reply recipients: Reply-To when the message has one, else its sender.
std::vector<MailAddress> replyTargets(const Message& m);

}  // namespace tovrin_app::compose
