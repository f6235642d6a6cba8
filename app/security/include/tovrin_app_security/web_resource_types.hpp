#pragma once
// Which requests of a page may reach the network at all, in the web engine's terms; header only,
// so the web parts' library uses it without the application's code.

#include <QWebEngineUrlRequestInfo>

namespace tovrin_app {

// Network loads a page may make at all: images, stylesheets and fonts. Consent to remote content
// never reaches media, frames, prefetches, scripts or requests of any other kind.
inline bool isRemoteResourceTypeAllowed(QWebEngineUrlRequestInfo::ResourceType type) {
  switch (type) {
    case QWebEngineUrlRequestInfo::ResourceTypeImage:
    case QWebEngineUrlRequestInfo::ResourceTypeStylesheet:
    case QWebEngineUrlRequestInfo::ResourceTypeFontResource:
      return true;
    default:
      return false;
  }
}

}  // namespace tovrin_app
