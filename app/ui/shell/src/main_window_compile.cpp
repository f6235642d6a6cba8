#include "tovrin_app_shell/main_window_compile.hpp"

#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>

namespace tovrin_app {

std::unique_ptr<QQmlComponent> compileWhileStartUpAnswers(QQmlEngine& engine, const QUrl& url) {
  auto component = std::make_unique<QQmlComponent>(&engine, url, QQmlComponent::Asynchronous);
  if (component->isLoading()) {
    QEventLoop loop;
    QObject::connect(component.get(), &QQmlComponent::statusChanged, &loop, [&loop](QQmlComponent::Status status) {
      if (status != QQmlComponent::Loading) loop.quit();
    });
    if (component->isLoading()) loop.exec();
  }
  return component;
}

}  // namespace tovrin_app
