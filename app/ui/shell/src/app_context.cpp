#include "tovrin_app_shell/app_context.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace tovrin_app {

namespace {
AppModel* gModel = nullptr;
}

void AppContext::setModel(AppModel* model) { gModel = model; }

AppContext* AppContext::create(QQmlEngine*, QJSEngine*) {
  Q_ASSERT_X(gModel != nullptr, "AppContext", "the application model is made before QML loads");
  return new AppContext(gModel);
}

void AppContext::copyText(const QString& text) const {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

}  // namespace tovrin_app
