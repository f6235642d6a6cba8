#pragma once
// The HTML body editor's document and bridge, without the web engine: the editable document
// around a sanitised body, served from memory under the reader's scheme; the bridge script run
// in an isolated world; the object it reports the edited body to; and where a clicked link goes.

#include <QObject>
#include <QString>
#include <QUrl>

namespace tovrin_app {

// The editable document around a body (sanitised here).
// Fitted to the pane: wide tables and images shrink to the editor's width. Dark: the page is
// drawn in the dark scheme's colours, to sit in the dark theme; the body carries no colour of
// its own for it, so the message reads as it would have otherwise.
QString editorDocument(const QString& bodyHtml, bool fitToPane = true, bool dark = false);
// The editor's documents, held in memory and served under the reader's scheme: the URL to load.
QUrl editorDocumentUrl(const QString& document);
// The web channel library and the bridge code, run in the isolated world after the document.
// The library is a resource of Qt WebChannel's library: read once the web parts are loaded.
QString editorBridgeScript();
// A clicked link never loads in the editor: web and mail links go to the system's default
// handler; script, file and data links are refused, as is any other scheme (nothing to ask with).
void openEditorLink(const QUrl& url);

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

}  // namespace tovrin_app
