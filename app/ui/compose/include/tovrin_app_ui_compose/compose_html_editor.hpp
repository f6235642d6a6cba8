#pragma once
// What the composer's web editor (ComposeHtmlEditor.qml) needs from C++: the shared off-the-record
// profile with the request gate, the bridge object the isolated-world script talks to, the
// sanitised editable document, and the navigation rule (only our own document loads; a clicked
// link is reported, never followed). GUI thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include "tovrin_app_ui_compose/compose_editor_page.hpp"

namespace tovrin_app {

class ComposeHtmlEditorSupport : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* bridge READ bridge CONSTANT)
  Q_PROPERTY(QQuickWebEngineProfile* profile READ profile CONSTANT)
  Q_PROPERTY(QString bridgeScript READ bridgeScript CONSTANT)

 public:
  explicit ComposeHtmlEditorSupport(QObject* parent = nullptr);

  QObject* bridge() { return &bridge_; }
  static QQuickWebEngineProfile* profile();
  static QString bridgeScript() { return editorBridgeScript(); }

  // The editable document around a body (sanitised); the next main-frame load is ours.
  Q_INVOKABLE QString document(const QString& bodyHtml, bool fitToPane = true);
  // Whether a navigation may proceed: only the load `document` announced.
  Q_INVOKABLE bool allowNavigation(const QUrl& url, bool isMainFrame, bool linkClicked);

 signals:
  void linkActivated(const QUrl& url);

 private:
  ComposeEditorBridge bridge_;
  bool expectingLoad_ = false;
};

}  // namespace tovrin_app
