#pragma once
// The HTML body editor's document and bridge, without the web engine: the editable document
// around a sanitised body, served from memory under the reader's scheme; the bridge script run
// in an isolated world; the object it reports the edited body to; and where a clicked link goes.

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QUrl>
#include <memory>
#include <vector>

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
// What the page shows reaches us only through its reports, so a key typed a moment ago may not
// be in the last one: currentContent() asks the page and waits for its answer. The web channel
// keeps the order of its messages, so every report the page made before the answer is in first.
class ComposeEditorBridge : public QObject {
  Q_OBJECT
  // The page's colours: the script follows it in place, so a theme switch keeps the page (its
  // caret, its undo, what was typed).
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY schemeChanged)
 public:
  // How long a page that stopped answering (its renderer hung) may hold a send or a close.
  static constexpr int kAnswerBoundMs = 10000;

  using QObject::QObject;
  ~ComposeEditorBridge() override;
  // Called by the bridge after the document loaded and on every input, key-up and blur.
  Q_INVOKABLE void contentChanged(const QString& html, const QString& text);
  // The page's answer to contentRequested(serial): what it shows now.
  Q_INVOKABLE void contentAnswered(int serial, const QString& html, const QString& text);
  // A new document is loading (or the page went): it shows what it was given, so nothing is
  // waited for until it has reported.
  Q_INVOKABLE void pageLoading();
  // Completes once the page's answer is in (reported through changed() first), at once when no
  // page has reported since it loaded, and after kAnswerBoundMs when the page does not answer.
  QFuture<void> currentContent();
  // A page is up and reporting: it may show keys not yet reported.
  bool reporting() const { return live_; }
  QString html() const { return html_; }
  QString text() const { return text_; }
  bool dark() const { return dark_; }
  void setDark(bool dark);

 signals:
  void changed(const QString& html, const QString& text);
  // For the bridge script.
  void contentRequested(int serial);
  void schemeChanged(bool dark);

 private:
  void finishUpTo(int serial);
  QString html_;
  QString text_;
  bool live_ = false;
  bool dark_ = false;
  int serial_ = 0;
  std::vector<std::pair<int, std::shared_ptr<QPromise<void>>>> waiting_;
};

}  // namespace tovrin_app
