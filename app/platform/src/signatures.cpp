/*
 * Keeps an HTML and a plain-text signature for each account in the shared preferences and wraps
 * them with a "--" separator line. The two forms have separate keys built from the account's UUID,
 * and an absent one reads as an empty string.
 */
#include "tovrin_app_platform/signatures.hpp"

#include "pref_values.hpp"

namespace tovrin_app::EmailSignatureSettings {
namespace {

QString htmlKey(const QUuid& id) { return QStringLiteral("emailSignatureHtml.") + uuidKeyText(id); }
QString plainKey(const QUuid& id) { return QStringLiteral("emailSignaturePlain.") + uuidKeyText(id); }

}  // namespace

QString signatureHtml(const QUuid& accountId) { return prefs::readString(htmlKey(accountId)).value_or(QString()); }

QString signaturePlain(const QUuid& accountId) { return prefs::readString(plainKey(accountId)).value_or(QString()); }

std::pair<QString, QString> loadSignature(const QUuid& accountId) {
  return {signatureHtml(accountId), signaturePlain(accountId)};
}

QString formattedHtmlSignature(const QUuid& accountId) {
  const QString html = signatureHtml(accountId).trimmed();
  // Tested after trimming, so blank markup adds no lone separator.
  if (html.isEmpty()) return QString();
  return QStringLiteral("<br/><br/><div class=\"tovrin-signature\">--<br/>") + html + QStringLiteral("</div>");
}

QString formattedPlainSignature(const QUuid& accountId) {
  // Used as stored, with its own spaces and line breaks.
  const QString plain = signaturePlain(accountId);
  if (plain.isEmpty()) return QString();
  return QStringLiteral("\n\n--\n") + plain;
}

void saveSignature(const QString& html, const QString& plain, const QUuid& accountId) {
  auto& suite = prefs::suite();
  // Removal needs both forms to be blank. If only one is, both are still written, so an older text
  // of the blank form does not survive.
  if (html.trimmed().isEmpty() && plain.trimmed().isEmpty()) {
    suite.remove(htmlKey(accountId));
    suite.remove(plainKey(accountId));
  } else {
    suite.setValue(htmlKey(accountId), html);
    suite.setValue(plainKey(accountId), plain);
  }
  suite.sync();
}

}  // namespace tovrin_app::EmailSignatureSettings
