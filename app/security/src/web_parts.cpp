#include "tovrin_app_security/web_parts.hpp"
#include "tovrin_app_security/web_view_host.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "tovrin_app_platform/reader_documents.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/web_navigation_policy.hpp"

QT_BEGIN_NAMESPACE
// Exported by Qt's GUI library: what the application object calls as it starts when asked to
// share contexts.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace tovrin_app {

namespace {

// The web engine draws through one OpenGL context that every window shares, and reads it as it
// loads. Windows drawn with OpenGL share the one the application object made as it started
// (MessageReader::prepareWebEngine asks for it). Windows drawn in software have none, and so
// does the engine: it draws in software too, its GPU off, and only reads the shared context's
// format. The context it is given here is never made: making it would map Mesa and its LLVM
// (about 55 MB) for nothing.
void ensureSharedOpenGLContext() {
  // No window without the GUI application object: nothing to share, nothing the engine can show.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || QOpenGLContext::globalShareContext()) return;
  auto* context = new QOpenGLContext;  // kept to the process's end, as the library is
  context->setFormat(QSurfaceFormat::defaultFormat());
  qt_gl_set_global_share_context(context);
}

constexpr const char* kLibraryName = "libtovrin-mail-web.so";

struct LoadedParts {
  QString path;  // set: only this file
  bool tried = false;
  WebParts* parts = nullptr;
  QLibrary library;  // never unloaded: profiles and their children live in it
};

LoadedParts& loaded() {
  static LoadedParts l;
  return l;
}

// Installed: the program's private library folder; in the build tree: beside the program.
QStringList candidatePaths() {
  if (!loaded().path.isEmpty()) return {loaded().path};
  const QString dir = QCoreApplication::applicationDirPath();
  return {dir + QStringLiteral("/" TOVRIN_WEB_PARTS_RELATIVE_DIR "/") + QLatin1String(kLibraryName),
          dir + QLatin1Char('/') + QLatin1String(kLibraryName)};
}

}  // namespace

void setWebPartsLibrary(const QString& path) { loaded().path = path; }

bool webPartsLoaded() { return loaded().parts != nullptr; }

WebParts* webParts() {
  LoadedParts& l = loaded();
  if (l.tried) return l.parts;
  l.tried = true;
  QStringList errors;
  for (const QString& path : candidatePaths()) {
    if (!QFileInfo::exists(path)) {
      errors << path + QStringLiteral(": not found");
      continue;
    }
    ensureSharedOpenGLContext();
    l.library.setFileName(path);
    const auto entry = reinterpret_cast<WebPartsEntry>(l.library.resolve(kWebPartsEntry));
    if (!entry) {
      errors << l.library.errorString();
      continue;
    }
    l.parts = entry();
    if (l.parts) return l.parts;
  }
  qWarning("The web engine's parts could not be loaded; HTML bodies and the HTML editor stay empty (%s)",
           qPrintable(errors.join(QStringLiteral("; "))));
  return nullptr;
}

RemoteContentGate::RemoteContentGate(SecuritySettingsStore& store, PolicySnapshotSource& source, QString surface)
    : store_(store), source_(source), surface_(std::move(surface)) {}

void RemoteContentGate::setSenderEmail(const QString& email) {
  QMutexLocker locker(&lock_);
  senderEmail_ = email;
}

void RemoteContentGate::setSurface(const QString& surface) {
  QMutexLocker locker(&lock_);
  surface_ = surface;
}

QString RemoteContentGate::surface() const {
  QMutexLocker locker(&lock_);
  return surface_;
}

bool RemoteContentGate::shouldBlock(const QUrl& url) {
  WebNavigationPolicy::Context context;
  context.policy = source_.current();
  context.sessionAllowRemotes = sessionAllow_.load();
  {
    QMutexLocker locker(&lock_);
    context.senderEmail = senderEmail_;
    context.surface = surface_;
  }
  const auto d = WebNavigationPolicy::decide(url, WebNavigationPolicy::NavigationKind::other, context,
                                             [this](const QString& s, const QUrl& u, bool allowed) {
                                               store_.recordEgressDecision(s, u, allowed);
                                             });
  return d != WebNavigationPolicy::Disposition::allow;
}

bool RemoteContentGate::shouldBlock(const QUrl& url, bool networkKindAllowed) {
  if (networkKindAllowed) return shouldBlock(url);
  const auto policy = source_.current();
  const RemoteContentPolicy fallback;
  const RemoteContentPolicy& p = policy ? *policy : fallback;
  const auto outcome = WebUrlPolicy::subresourceOutcome(url, p.allowDataURLs, p.maxInlineDataURLDecodedBytes);
  if (outcome != WebUrlPolicy::SubresourceOutcome::requireNetworkGate) return shouldBlock(url);
  const QString scheme = url.scheme().toLower();
  if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && p.egressLedgerEnabled)
    store_.recordEgressDecision(surface(), url, false);
  return true;
}

ViewWebHost::ViewWebHost(SecuritySettingsStore& store, const AccountID& account, QString surface)
    : policy_(std::make_unique<PolicySnapshotSource>(store, account)), gate_(store, *policy_, std::move(surface)) {}

ViewWebHost::~ViewWebHost() = default;

std::optional<QByteArray> ViewWebHost::document(const QUrl& url) { return ReaderDocumentStore::shared().document(url); }

bool ViewWebHost::blockRequest(const QUrl& url, bool networkKindAllowed) {
  return gate_.shouldBlock(url, networkKindAllowed);
}

}  // namespace tovrin_app
