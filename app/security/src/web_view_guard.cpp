/*
 * Connects Qt WebEngine to the shared navigation rules: it translates navigation types and blocks
 * the requests that the gate refuses.
 */
#include "tovrin_app_security/web_view_guard.hpp"

namespace tovrin_app {

namespace WebNavigationPolicy {

NavigationKind kindOf(QWebEnginePage::NavigationType type) {
  // Fails the build if the constant kept apart from WebEngine stops matching Qt's value.
  static_assert(QWebEnginePage::NavigationTypeLinkClicked == kLinkClickedNavigation);
  return type == QWebEnginePage::NavigationTypeLinkClicked ? NavigationKind::linkActivated : NavigationKind::other;
}

}  // namespace WebNavigationPolicy

RemoteContentInterceptor::RemoteContentInterceptor(SecuritySettingsStore& store, PolicySnapshotSource& source,
                                                   QString surface, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), gate_(store, source, std::move(surface)) {}

// Requests that are not refused are left untouched and proceed normally.
void RemoteContentInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (shouldBlock(info.requestUrl(), info.resourceType())) info.block(true);
}

}  // namespace tovrin_app
