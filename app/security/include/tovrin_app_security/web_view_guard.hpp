#pragma once
// The web engine's side of the navigation policy: the request interceptor that applies the
// scheme rules and the remote-content gate of a page's policy snapshot to every request, and
// the page's navigation types in our terms. Linked only by the views that show HTML.

#include <QMutex>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <atomic>

#include "tovrin_app_security/web_navigation_policy.hpp"

namespace tovrin_app {

namespace WebNavigationPolicy {
// Only a clicked link counts as followed.
NavigationKind kindOf(QWebEnginePage::NavigationType type);
}  // namespace WebNavigationPolicy

// Network loads a page may make at all: images, stylesheets and fonts. Consent to remote content
// never reaches media, frames, prefetches, scripts or requests of any other kind.
bool isRemoteResourceTypeAllowed(QWebEngineUrlRequestInfo::ResourceType type);

// Applies the scheme rules and the remote-content gate to every request of one page's profile.
class RemoteContentInterceptor : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  RemoteContentInterceptor(SecuritySettingsStore& store, PolicySnapshotSource& source, QString surface,
                           QObject* parent = nullptr);
  void setSessionAllowRemotes(bool allow) { sessionAllow_.store(allow); }
  void setSenderEmail(const QString& email);
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  // The decision alone (true: block), for the request URL.
  bool shouldBlock(const QUrl& url);
  // The same for a request of a kind: a network load of a kind not allowed is blocked whatever
  // the policy says (and written to the egress ledger as refused).
  bool shouldBlock(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type);

 private:
  SecuritySettingsStore& store_;
  PolicySnapshotSource& source_;
  QString surface_;
  std::atomic<bool> sessionAllow_{false};
  mutable QMutex senderLock_;
  QString senderEmail_;
};

}  // namespace tovrin_app
