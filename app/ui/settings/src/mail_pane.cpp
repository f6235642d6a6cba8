/*
 * Reads and writes on/off mail preferences through the application model.
 */
#include "tovrin_app_ui_settings/mail_pane.hpp"

namespace tovrin_app {

void MailPaneSettings::setModel(AppModel* model) {
  if (model == model_) return;
  model_ = model;
  emit changed();
}

bool MailPaneSettings::flag(const char* key) const {
  if (!model_) return true;
  const QVariant v = model_->preferences().value(QString::fromLatin1(key));
  // A missing or non-boolean value reads as on.
  return v.typeId() == QMetaType::Bool ? v.toBool() : true;
}

void MailPaneSettings::setFlag(const char* key, bool on) {
  if (!model_) return;
  const QString name = QString::fromLatin1(key);
  const QVariant v = model_->preferences().value(name);
  // A missing value is written even when on is true, so the default becomes an explicit choice.
  if (v.typeId() == QMetaType::Bool && v.toBool() == on) return;
  // Through the model: an open reader fits its page again.
  model_->setPreference(name, on);
  emit changed();
}

}  // namespace tovrin_app
