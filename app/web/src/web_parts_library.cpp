// The web parts' library: profiles for the application's web views, nothing else. Every
// document and every request is answered by the application through the profile's host.
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QtWebEngineQuick/QQuickWebEngineProfile>
#include <memory>
#include <utility>

#include "tovrin_app_platform/reader_documents.hpp"
#include "tovrin_app_platform/reader_scheme_handler.hpp"
#include "tovrin_app_platform/web_spelling.hpp"
#include "tovrin_app_security/web_parts.hpp"
#include "tovrin_app_security/web_resource_types.hpp"

namespace tovrin_app {
namespace {

static_assert(QWebEnginePage::NavigationTypeLinkClicked == kLinkClickedNavigation);

// Every request of the profile, subresources included, goes through the host's gate.
class HostRequestInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  HostRequestInterceptor(std::shared_ptr<WebProfileHost> host, QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), host_(std::move(host)) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (host_->blockRequest(info.requestUrl(), isRemoteResourceTypeAllowed(info.resourceType()))) info.block(true);
  }

 private:
  std::shared_ptr<WebProfileHost> host_;
};

class LibraryWebParts final : public WebParts {
 public:
  explicit LibraryWebParts(QString dictionaries) : dictionaries_(std::move(dictionaries)) {}
  QObject* makeProfile(std::shared_ptr<WebProfileHost> host) override {
    auto* profile = new QQuickWebEngineProfile();  // no storage name: off the record
    profile->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
    web_spelling::checkSpelling(*profile, dictionaries_);
    profile->installUrlSchemeHandler(
        ReaderDocumentStore::scheme,
        new ReaderDocumentSchemeHandler([host](const QUrl& url) { return host->document(url); }, profile));
    profile->setUrlRequestInterceptor(new HostRequestInterceptor(host, profile));
    return profile;
  }

 private:
  QString dictionaries_;
};

}  // namespace
}  // namespace tovrin_app

extern "C" Q_DECL_EXPORT tovrin_app::WebParts* tovrin_app_web_parts() {
  // Before any profile exists: the web engine reads the registered schemes once, as it starts.
  static tovrin_app::LibraryWebParts* parts = [] {
    tovrin_app::registerReaderScheme();
    return new tovrin_app::LibraryWebParts(tovrin_app::web_spelling::useDictionaries(TOVRIN_WEB_DICTIONARIES_BUILD_DIR));
  }();
  return parts;
}
