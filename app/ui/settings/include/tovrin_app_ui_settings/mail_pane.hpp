#pragma once
// The two switches of the Settings "Mail" group, kept in the shared preferences: whether bulk
// actions on unified folders ask first, and whether HTML mail is fitted to the preview pane.
// Both are true when unset; a stored value that is not a Boolean reads as true and is replaced
// by the next change.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>

#include "tovrin_app_model/app_model.hpp"

namespace tovrin_app {

class MailPaneSettings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tovrin_app::AppModel* model READ model WRITE setModel NOTIFY changed)
  Q_PROPERTY(bool confirmUnifiedFolderBulkActions READ confirmUnifiedFolderBulkActions WRITE
                 setConfirmUnifiedFolderBulkActions NOTIFY changed)
  Q_PROPERTY(bool fitHtmlToPane READ fitHtmlToPane WRITE setFitHtmlToPane NOTIFY changed)

 public:
  static constexpr const char* kConfirmKey = "TovrinMail.confirmUnifiedFolderBulkActions";
  static constexpr const char* kFitHtmlKey = "TovrinMail.mailFitHtmlToPane";

  using QObject::QObject;
  AppModel* model() const { return model_; }
  void setModel(AppModel* model);
  bool confirmUnifiedFolderBulkActions() const { return flag(kConfirmKey); }
  void setConfirmUnifiedFolderBulkActions(bool on) { setFlag(kConfirmKey, on); }
  bool fitHtmlToPane() const { return flag(kFitHtmlKey); }
  void setFitHtmlToPane(bool on) { setFlag(kFitHtmlKey, on); }

 signals:
  void changed();

 private:
  bool flag(const char* key) const;
  void setFlag(const char* key, bool on);
  QPointer<AppModel> model_;
};

}  // namespace tovrin_app
