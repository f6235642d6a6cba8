#include "tovrin_app_shell/window_manager.hpp"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlFileSelector>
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

namespace {

// QQmlApplicationEngine makes its file selector at its first load; asking for it makes it now,
// so that it is among the interceptors taken over below.
QList<QQmlAbstractUrlInterceptor*> engineInterceptors(QQmlEngine& engine) {
  QT_WARNING_PUSH
  QT_WARNING_DISABLE_DEPRECATED
  QQmlFileSelector::get(&engine);
  QT_WARNING_POP
  return engine.urlInterceptors();
}

}  // namespace

WindowManager::WindowManager(QQmlEngine& engine, QObject* parent)
    : QObject(parent), engine_(engine), urls_(std::make_unique<SelectedUrls>(engineInterceptors(engine))) {
  for (QQmlAbstractUrlInterceptor* interceptor : engine_.urlInterceptors()) engine_.removeUrlInterceptor(interceptor);
  engine_.addUrlInterceptor(urls_.get());
}

// A file selector only ever picks a file from a "+name" folder beside it; for a file whose folder
// has none the answer is the file itself. The selector asked the resource tree for every selector
// name at each URL (a tenth of a cold start's CPU, most of it our icons); the folders are looked at
// once here. Only qrc: and file: URLs are ever selected; others pass as they are, which also keeps
// QQmlFileSelector::get's probe from taking this for the selector.
QUrl WindowManager::SelectedUrls::intercept(const QUrl& url, DataType type) {
  QString path;
  if (url.scheme() == QLatin1String("qrc"))
    path = QLatin1Char(':') + url.path();
  else if (url.isLocalFile())
    path = url.toLocalFile();
  else
    return url;
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0 || !hasVariants(path.left(slash))) return url;
  QUrl result = url;
  for (QQmlAbstractUrlInterceptor* other : others_) result = other->intercept(result, type);
  return result;
}

bool WindowManager::SelectedUrls::hasVariants(const QString& folder) {
  QMutexLocker lock(&mutex_);
  auto found = variants_.constFind(folder);
  if (found == variants_.constEnd()) {
    const bool any = !QDir(folder).entryList({QStringLiteral("+*")}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
    found = variants_.insert(folder, any);
  }
  return *found;
}

WindowManager::~WindowManager() {
  engine_.removeUrlInterceptor(urls_.get());
  for (QQmlAbstractUrlInterceptor* interceptor : urls_->others()) engine_.addUrlInterceptor(interceptor);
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
