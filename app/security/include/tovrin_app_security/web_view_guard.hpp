#pragma once
// The web engine's side of the navigation policy: the request interceptor that applies the
// scheme rules and the remote-content gate of a page's policy snapshot to every request, and
// the page's navigation types in our terms. Linked only by programs that make web pages
// themselves (tests); the application's views take theirs from the web parts (web_parts.hpp).

#include <QString>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include "tovrin_app_security/web_navigation_policy.hpp"
#include "tovrin_app_security/web_view_host.hpp"
#include "tovrin_app_security/web_resource_types.hpp"

namespace tovrin_app {

namespace WebNavigationPolicy {
// Only a clicked link counts as followed.
NavigationKind kindOf(QWebEnginePage::NavigationType type);
}  // namespace WebNavigationPolicy

// Applies the scheme rules and the remote-content gate to every request of one page's profile.
class RemoteContentInterceptor : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  RemoteContentInterceptor(SecuritySettingsStore& store, PolicySnapshotSource& source, QString surface,
                           QObject* parent = nullptr);
  void setSessionAllowRemotes(bool allow) { gate_.setSessionAllowRemotes(allow); }
  void setSenderEmail(const QString& email) { gate_.setSenderEmail(email); }
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  // The decision alone (true: block), for the request URL.
  bool shouldBlock(const QUrl& url) { return gate_.shouldBlock(url); }
  // The same for a request of a kind: a network load of a kind not allowed is blocked whatever
  // the policy says (and written to the egress ledger as refused).
  bool shouldBlock(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type) {
    return gate_.shouldBlock(url, isRemoteResourceTypeAllowed(type));
  }

 private:
  RemoteContentGate gate_;
};

}  // namespace tovrin_app
