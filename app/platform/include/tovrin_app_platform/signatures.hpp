#pragma once
// Each account's signature, an HTML form and a plain form, in the shared settings.

#include <QString>
#include <QUuid>
#include <utility>

namespace tovrin_app::EmailSignatureSettings {

QString signatureHtml(const QUuid& accountId);
QString signaturePlain(const QUuid& accountId);
std::pair<QString, QString> loadSignature(const QUuid& accountId);  // (html, plain)
// The block appended to a new message's HTML body; "" when the HTML form is blank.
QString formattedHtmlSignature(const QUuid& accountId);
// The text appended to a new message's text body; "" when the plain form is empty.
QString formattedPlainSignature(const QUuid& accountId);
// Both blank: both keys removed; otherwise both stored as given.
void saveSignature(const QString& html, const QString& plain, const QUuid& accountId);

}  // namespace tovrin_app::EmailSignatureSettings
