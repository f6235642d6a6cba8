/*
 * Keeps the signature of one selected account in memory and writes each changed form straight to
 * EmailSignatureSettings. Loads and saves parse the selected id again as a UUID, so with nothing
 * selected, edits stay in memory. setModel supplies the accounts but selects none; appeared then
 * picks the first and loads its signature.
 */
#include "tovrin_app_ui_settings/signature_pane.hpp"

#include <QUuid>

#include "tovrin_app_platform/signatures.hpp"

namespace tovrin_app {

SignaturePaneSettings::SignaturePaneSettings(QObject* parent) : QObject(parent) {}

void SignaturePaneSettings::setModel(AppModel* model) {
  if (model == model_) return;
  // Otherwise account changes in the previous model would still be signalled here.
  if (model_) disconnect(model_->accounts(), nullptr, this, nullptr);
  model_ = model;
  if (model_) connect(model_->accounts(), &AccountState::accountsChanged, this, &SignaturePaneSettings::accountsChanged);
  emit accountsChanged();
}

QVariantList SignaturePaneSettings::accountChoices() const {
  QVariantList out;
  if (!model_) return out;
  for (const Account& a : model_->accounts()->accounts())
    out.append(QVariantMap{{"id", QString::fromStdString(a.id.uuidString())},
                           {"email", QString::fromStdString(a.emailAddress)}});
  return out;
}

QString SignaturePaneSettings::senderEmail() const {
  if (!model_ || selected_.isEmpty()) return {};
  for (const Account& a : model_->accounts()->accounts())
    if (QString::fromStdString(a.id.uuidString()) == selected_) return QString::fromStdString(a.emailAddress);
  return {};
}

void SignaturePaneSettings::appeared() {
  if (selected_.isEmpty() && model_ && !model_->accounts()->accounts().empty())
    selected_ = QString::fromStdString(model_->accounts()->accounts().front().id.uuidString());
  reload();
}

void SignaturePaneSettings::selectAccount(const QString& id) {
  if (id == selected_) return;
  // Upper case matters because senderEmail compares this string exactly with uuidString(): an id
  // typed with 0c is kept as 0C and matches. Text that is no UUID becomes an empty selection.
  selected_ = QUuid::fromString(id).isNull() ? QString() : id.toUpper();
  reload();
}

void SignaturePaneSettings::reload() {
  const QUuid id = QUuid::fromString(selected_);
  if (id.isNull()) {
    html_.clear();
    plain_.clear();
  } else {
    std::tie(html_, plain_) = EmailSignatureSettings::loadSignature(id);
  }
  emit sessionChanged();
}

void SignaturePaneSettings::persist() {
  const QUuid id = QUuid::fromString(selected_);
  if (!id.isNull()) EmailSignatureSettings::saveSignature(html_, plain_, id);
}

void SignaturePaneSettings::setBodyHtml(const QString& html) {
  if (html == html_) return;
  html_ = html;
  // Both forms are saved together, so the new HTML is stored beside the plain text as it stood.
  persist();
  emit sessionChanged();
}

void SignaturePaneSettings::setBodyText(const QString& plain) {
  if (plain == plain_) return;
  plain_ = plain;
  persist();
  emit sessionChanged();
}

}  // namespace tovrin_app
