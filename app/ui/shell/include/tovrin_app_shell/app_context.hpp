#pragma once
// The QML singleton through which the shell's views reach the application model, plus the small
// view helpers the views need (the clipboard). The model is made by main() before QML loads.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

#include "tovrin_app_model/app_model.hpp"

class QQmlEngine;
class QJSEngine;

namespace tovrin_app {

class AppContext : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(tovrin_app::AppModel* model READ model CONSTANT)

 public:
  // Must be called before the engine first creates the singleton; the model outlives the engine.
  static void setModel(AppModel* model);
  static AppContext* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

  AppModel* model() const { return model_; }
  Q_INVOKABLE void copyText(const QString& text) const;

 private:
  explicit AppContext(AppModel* model) : model_(model) {}
  AppModel* model_;
};

}  // namespace tovrin_app
