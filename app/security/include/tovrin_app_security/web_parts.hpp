#pragma once
// Qt WebEngine is not linked by the application: its library is the largest the program would
// load and relocate before main, and the first window shows no web page. The web engine's side of
// the views that show HTML (their profiles, the document scheme, the request interceptor) is in a
// library of our own, libtovrin-mail-web.so, loaded with the first HTML body or HTML editor;
// QML files that import QtWebEngine are loaded only after it. That library holds no decision and
// none of the application's code (it links Qt alone, and takes only this header): each request and document is asked of a
// WebProfileHost made here, so every rule stays in one place.
//
// What the web engine needs before the application object (a shared OpenGL context and the
// OpenGL scene graph) is set by the program itself; the document scheme is registered by the
// library as it loads, before any profile exists.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace tovrin_app {

// What one web profile asks the application; called from the web engine's threads too.
class WebProfileHost {
 public:
  virtual ~WebProfileHost() = default;
  // The bytes of one of our documents (the reader scheme); nothing: unknown or released.
  virtual std::optional<QByteArray> document(const QUrl& url) = 0;
  // Whether a request is refused. networkKindAllowed: the request is of a kind that may reach
  // the network at all (an image, a stylesheet or a font).
  virtual bool blockRequest(const QUrl& url, bool networkKindAllowed) = 0;
};

class WebParts {
 public:
  virtual ~WebParts() = default;
  // A profile of its own (a QQuickWebEngineProfile) off the record: no storage name, the HTTP
  // cache in memory, no persistent cookies; it serves the reader scheme from host->document and
  // sends every request, subresources included, through host->blockRequest. No parent: the
  // caller deletes it, later (deleteLater), since a web view may still hold it.
  virtual QObject* makeProfile(std::shared_ptr<WebProfileHost> host) = 0;
};

// The web parts, loading the library on the first call; nullptr (after a warning) when it cannot
// be loaded. GUI thread.
WebParts* webParts();
// The library to load instead of the one beside the program (tests, benches); before webParts().
void setWebPartsLibrary(const QString& path);
// Whether the library is loaded.
bool webPartsLoaded();

// The library's entry point, extern "C": returns its WebParts, the reader scheme registered.
inline constexpr const char* kWebPartsEntry = "tovrin_app_web_parts";
using WebPartsEntry = WebParts* (*)();

// A clicked link's navigation type, as WebEngineView reports it
// (WebEngineNavigationRequest.LinkClickedNavigation, QWebEnginePage::NavigationTypeLinkClicked).
inline constexpr int kLinkClickedNavigation = 0;

}  // namespace tovrin_app
