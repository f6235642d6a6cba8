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

bool isRemoteResourceTypeAllowed(QWebEngineUrlRequestInfo::ResourceType type) {
  switch (type) {
    case QWebEngineUrlRequestInfo::ResourceTypeImage:
    case QWebEngineUrlRequestInfo::ResourceTypeStylesheet:
    case QWebEngineUrlRequestInfo::ResourceTypeFontResource:
      return true;
    default:
      return false;
  }
}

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

bool RemoteContentInterceptor::shouldBlock(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type) {
  if (isRemoteResourceTypeAllowed(type)) return shouldBlock(url);
  const auto policy = source_.current();
  const RemoteContentPolicy fallback;
  const RemoteContentPolicy& p = policy ? *policy : fallback;
  const auto outcome = WebUrlPolicy::subresourceOutcome(url, p.allowDataURLs, p.maxInlineDataURLDecodedBytes);
  if (outcome != WebUrlPolicy::SubresourceOutcome::requireNetworkGate) return shouldBlock(url);
  const QString scheme = url.scheme().toLower();
  if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && p.egressLedgerEnabled)
    store_.recordEgressDecision(surface_, url, false);
  return true;
}

void RemoteContentInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (shouldBlock(info.requestUrl(), info.resourceType())) info.block(true);
}

}  // namespace tovrin_app
