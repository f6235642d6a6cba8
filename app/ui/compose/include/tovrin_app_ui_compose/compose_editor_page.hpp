#pragma once
// The HTML body editor's web page. What it shows is inert: the body is sanitised by the
// allow list before it enters the page, the page's own JavaScript is off, every request other
// than the page's own document (and inline data images) is refused, and the page never
// navigates away (a clicked link is reported instead). The bridge that reads the edited body
// back runs in an isolated script world over a web channel, out of reach of the content.
// GUI thread only.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;

namespace tovrin_app {

// The gate of every editor profile: only the page's own document and inline images load.
QWebEngineUrlRequestInterceptor* makeEditorRequestGate(QObject* parent);
// The web channel library and the bridge code, run in the isolated world after the document.
QString editorBridgeScript();

// The object the bridge script talks to; the page's content cannot reach it.
class ComposeEditorBridge : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Called by the bridge after the document loaded and on every input, key-up and blur.
  Q_INVOKABLE void contentChanged(const QString& html, const QString& text);
  QString html() const { return html_; }
  QString text() const { return text_; }

 signals:
  void changed(const QString& html, const QString& text);

 private:
  QString html_;
  QString text_;
};

class ComposeEditorPage : public QWebEnginePage {
  Q_OBJECT
 public:
  // The shared off-the-record profile of composers, with the request gate installed.
  static QWebEngineProfile* editorProfile();
  // The editable document around a body (sanitised here).
  // Fitted to the pane: wide tables and images shrink to the editor's width.
  static QString editorDocument(const QString& bodyHtml, bool fitToPane = true);

  explicit ComposeEditorPage(QObject* parent = nullptr);

  // Shows the body for editing; what was there is replaced.
  void setBodyHtml(const QString& bodyHtml);
  // Loads a document exactly as given, for tests of the page's own defences.
  void loadUnsanitisedForTest(const QString& document);
  ComposeEditorBridge* bridge() const { return bridge_; }

 signals:
  // A link in the body was activated; the page stays.
  void linkActivated(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  void load(const QString& document);
  ComposeEditorBridge* bridge_;
  QWebChannel* channel_;
  bool expectingLoad_ = false;
};

}  // namespace tovrin_app
