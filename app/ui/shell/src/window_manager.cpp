#include "tovrin_app_shell/window_manager.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUuid>

#include <utility>

namespace tovrin_app {

void WindowRegistry::bump() {
  ++revision_;
  emit changed();
}

QString WindowRegistry::registerPopOutMessage(const MessageID& message) {
  const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  messages_.insert(token, message);
  bump();
  return token;
}

std::optional<MessageID> WindowRegistry::popOutMessage(const QString& token) const {
  const auto found = messages_.constFind(token);
  if (found == messages_.constEnd()) return std::nullopt;
  return *found;
}

void WindowRegistry::replacePopOutMessage(const QString& token, const MessageID& message) {
  const auto found = messages_.find(token);
  if (found == messages_.end() || *found == message) return;
  *found = message;
  bump();
}

void WindowRegistry::closePopOutMessage(const QString& token) {
  if (messages_.remove(token) > 0) bump();
}

QString WindowRegistry::registerPopOutComposeSession(const QString& sessionId, const QVariant& session) {
  sessions_.insert(sessionId, session);
  bump();
  return sessionId;
}

void WindowRegistry::closePopOutSession(const QString& sessionId) {
  if (sessions_.remove(sessionId) > 0) bump();
}

WindowManager::WindowManager(QQmlEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {}

WindowManager::~WindowManager() {
  // Closed windows waiting for deletion go too, before the engine their bindings use. A window
  // being deleted hides itself once it is a plain QWindow: its signals to this manager are cut
  // first, so closed() neither edits the lists walked here nor takes it for a live QQuickWindow.
  const auto closing = std::exchange(closing_, {});
  const auto open = std::exchange(windows_, {});
  for (const auto& window : closing)
    if (window) disconnect(window.data(), nullptr, this, nullptr);
  for (const auto& window : open)
    if (window) disconnect(window.data(), nullptr, this, nullptr);
  for (const auto& window : closing)
    if (window) delete window.data();
  for (const auto& window : open)
    if (window) delete window.data();
}

QString WindowManager::key(Kind kind, const QString& value) {
  return (kind == Kind::compose ? QStringLiteral("compose:") : QStringLiteral("message:")) + value;
}

QQuickWindow* WindowManager::window(Kind kind, const QString& value) const {
  return windows_.value(key(kind, value)).data();
}

QQuickWindow* WindowManager::openWindow(const QString& kindText, const QString& value) {
  Kind kind;
  if (kindText == QLatin1String("compose"))
    kind = Kind::compose;
  else if (kindText == QLatin1String("message"))
    kind = Kind::message;
  else
    return nullptr;

  if (QQuickWindow* open = window(kind, value)) {
    open->raise();
    open->requestActivate();
    return open;
  }
  const QUrl url(kind == Kind::compose ? QStringLiteral("qrc:/TovrinMail/Shell/ComposeWindow.qml")
                                       : QStringLiteral("qrc:/TovrinMail/Shell/MessageWindow.qml"));
  QQmlComponent component(&engine_, url);
  QObject* object = component.createWithInitialProperties({{QStringLiteral("value"), value}});
  auto* created = qobject_cast<QQuickWindow*>(object);
  if (created == nullptr) {
    qWarning("tovrin-mail: a pop-out window could not be made: %s", qPrintable(component.errorString()));
    delete object;
    return nullptr;
  }
  QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
  windows_.insert(key(kind, value), created);
  // A closed window is hidden first, whoever closed it.
  connect(created, &QWindow::visibleChanged, this, [this, kind, value](bool visible) {
    if (!visible) closed(kind, value);
  });
  created->show();
  return created;
}

void WindowManager::closed(Kind kind, const QString& value) {
  // The window's own key goes, and only it; other windows of the same message keep theirs.
  if (kind == Kind::compose)
    registry_.closePopOutSession(value);
  else
    registry_.closePopOutMessage(value);
  if (QPointer<QQuickWindow> window = windows_.take(key(kind, value))) {
    closing_.removeAll(nullptr);
    closing_.append(window);
    window->deleteLater();
  }
}

}  // namespace tovrin_app
