#include "tovrin_app_security/web_view_guard.hpp"

#include <QMutexLocker>
#include <QWebEngineUrlRequestInfo>

#include "tovrin_app_security/security_settings.hpp"

namespace tovrin_app {

namespace WebNavigationPolicy {

NavigationKind kindOf(QWebEnginePage::NavigationType type) {
  return type == QWebEnginePage::NavigationTypeLinkClicked ? NavigationKind::linkActivated : NavigationKind::other;
}

}  // namespace WebNavigationPolicy

RemoteContentInterceptor::RemoteContentInterceptor(SecuritySettingsStore& store, PolicySnapshotSource& source,
                                                   QString surface, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), store_(store), source_(source), surface_(std::move(surface)) {}

void RemoteContentInterceptor::setSenderEmail(const QString& email) {
  QMutexLocker locker(&senderLock_);
  senderEmail_ = email;
}

bool RemoteContentInterceptor::shouldBlock(const QUrl& url) {
  WebNavigationPolicy::Context context;
  context.policy = source_.current();
  context.sessionAllowRemotes = sessionAllow_.load();
  {
    QMutexLocker locker(&senderLock_);
    context.senderEmail = senderEmail_;
  }
  context.surface = surface_;
  const auto d = WebNavigationPolicy::decide(url, WebNavigationPolicy::NavigationKind::other, context,
                                             [this](const QString& s, const QUrl& u, bool allowed) {
                                               store_.recordEgressDecision(s, u, allowed);
                                             });
  return d != WebNavigationPolicy::Disposition::allow;
}

void RemoteContentInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (shouldBlock(info.requestUrl())) info.block(true);
}

}  // namespace tovrin_app
