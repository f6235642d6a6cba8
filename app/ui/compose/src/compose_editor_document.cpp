#include "tovrin_app_ui_compose/compose_editor_document.hpp"

#include "tovrin_app_mail_reading/html_document.hpp"

#include <QDesktopServices>
#include <QFile>
#include <QTimer>

#include "tovrin_app_platform/html_sanitizer.hpp"
#include "tovrin_app_platform/reader_documents.hpp"
#include "tovrin_app_security/web_navigation_policy.hpp"

namespace tovrin_app {

namespace {

// Reports the editable root after loading and on every input, key-up and blur, and answers when
// asked for it (before a send or a close); takes the theme's scheme in place; puts the caret
// at the start of the body after loading (above a reply's quote and the signature) and at its end
// after a click that left no caret in the body.
const char* kBridgeScript = R"JS(
new QWebChannel(qt.webChannelTransport, function (channel) {
  var bridge = channel.objects.bridge;
  var root = document.getElementById('tovrinmail-root');
  if (!root) return;
  function push() { bridge.contentChanged(root.innerHTML, root.innerText || ''); }
  function focusRoot(atEnd) {
    var selection = window.getSelection();
    // Read before focusing: the engine's focus() puts a caret at the start of the root.
    var caretInRoot = !!selection && selection.rangeCount > 0 && root.contains(selection.anchorNode);
    root.focus();
    try {
      if (selection && !caretInRoot) {
        var range = document.createRange();
        range.selectNodeContents(root);
        range.collapse(!atEnd);
        selection.removeAllRanges();
        selection.addRange(range);
      }
    } catch (e) {}
  }
  ['input', 'keyup', 'blur'].forEach(function (name) { root.addEventListener(name, push); });
  function applyScheme(dark) {
    var style = document.getElementById('tovrinmail-scheme');
    if (dark && !style) {
      style = document.createElement('style');
      style.id = 'tovrinmail-scheme';
      style.textContent = ':root { color-scheme: dark !important; }';
      document.head.appendChild(style);
    } else if (!dark && style) {
      style.remove();
    }
  }
  // The document came in its scheme; a switch to dark while it loaded is taken here.
  if (bridge.dark) applyScheme(true);
  bridge.schemeChanged.connect(applyScheme);
  bridge.contentRequested.connect(function (serial) {
    bridge.contentAnswered(serial, root.innerHTML, root.innerText || '');
  });
  // After the click's own handling (timers do not run with the page's script off).
  document.addEventListener('mouseup', function () { focusRoot(true); });
  focusRoot(false);
  push();
});
)JS";

// The builder's empty shell ends with these; the sanitised body goes in front of them.
constexpr const char* kShellClose = "</div></body>\n</html>";
constexpr const char* kShellCharset = "<meta charset=\"utf-8\" />";

HtmlAllowList editorAllowList() {
  HtmlAllowList allow = HtmlAllowList::quotedMail(false);
  allow.imageSchemes += QStringLiteral("data");  // pasted and inline images
  return allow;
}

}  // namespace

void openEditorLink(const QUrl& url) {
  WebNavigationPolicy::Context context;
  const auto disposition = WebNavigationPolicy::decide(url, WebNavigationPolicy::NavigationKind::linkActivated, context, {});
  WebNavigationPolicy::Openers openers;
  openers.browser = [](const QUrl& u) { QDesktopServices::openUrl(u); };
  openers.composer = [](const QUrl& u) { QDesktopServices::openUrl(u); };
  WebNavigationPolicy::apply(disposition, url, openers);
}

QUrl editorDocumentUrl(const QString& document) { return ReaderDocumentStore::shared().add(document); }

QString editorBridgeScript() {
  QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString source;
  if (library.open(QIODevice::ReadOnly)) source = QString::fromUtf8(library.readAll());
  return source + QLatin1Char('\n') + QString::fromUtf8(kBridgeScript);
}

ComposeEditorBridge::~ComposeEditorBridge() { finishUpTo(serial_); }

void ComposeEditorBridge::contentChanged(const QString& html, const QString& text) {
  // What comes back is sanitised too: a paste can bring anything into the editor.
  html_ = sanitizeHtml(html, editorAllowList());
  text_ = text;
  live_ = true;
  emit changed(html_, text_);
}

void ComposeEditorBridge::contentAnswered(int serial, const QString& html, const QString& text) {
  contentChanged(html, text);
  finishUpTo(serial);
}

void ComposeEditorBridge::pageLoading() {
  live_ = false;
  finishUpTo(serial_);
}

QFuture<void> ComposeEditorBridge::currentContent() {
  if (!live_) return QtFuture::makeReadyFuture();
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  const int serial = ++serial_;
  waiting_.emplace_back(serial, promise);
  QTimer::singleShot(kAnswerBoundMs, this, [this, serial] { finishUpTo(serial); });
  emit contentRequested(serial);
  return promise->future();
}

void ComposeEditorBridge::setDark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  emit schemeChanged(dark_);
}

void ComposeEditorBridge::finishUpTo(int serial) {
  // Answers come in the order asked: one answers every question before it too.
  std::vector<std::shared_ptr<QPromise<void>>> done;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->first <= serial) {
      done.push_back(std::move(it->second));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& p : done) p->finish();
}

QString editorDocument(const QString& bodyHtml, bool fitToPane, bool dark) {
  // The shell is built empty and the body added after: mail never passes through its
  // repairs, only through the allow list.
  QString shell = QString::fromStdString(html::wrappedHTML(std::string_view(), fitToPane, true, false));
  const QString close = QString::fromLatin1(kShellClose);
  const QString charset = QString::fromLatin1(kShellCharset);
  if (!shell.endsWith(close) || !shell.contains(charset))
    shell = QStringLiteral("<!doctype html><html><head>") + charset +
            QStringLiteral("</head><body><div id=\"tovrinmail-root\" contenteditable=\"true\" spellcheck=\"true\">") + close;
  shell.chop(close.size());
  // Kept although the page's script is off: images only inline, no other loads at all.
  shell.replace(shell.indexOf(charset), charset.size(),
                charset + QStringLiteral("\n    <meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                                         "'none'; img-src data:; style-src 'unsafe-inline'\" />") +
                    // Over the shell's own "light dark", which leaves the choice to the engine's
                    // preference: that follows the desktop, not our theme.
                    (dark ? QStringLiteral("\n    <style id=\"tovrinmail-scheme\">:root { color-scheme: dark !important; }</style>")
                          : QString()));
  return shell + sanitizeHtml(bodyHtml, editorAllowList()) + close;
}

}  // namespace tovrin_app
