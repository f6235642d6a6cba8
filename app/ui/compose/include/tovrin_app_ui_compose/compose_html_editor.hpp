#pragma once
// What the composer's web editor (ComposeHtmlEditor.qml) needs from C++: an off-the-record
// profile of its own that serves the editable document from memory and sends every request
// through the gate of the sending account's policy, the bridge object the isolated-world script
// talks to, and the navigation rule (only the announced document loads; a clicked link is
// reported, never followed). The profile comes from the web parts' library, loaded here: the
// editor's file makes this object before its web view, so the library has registered our scheme
// before the web engine starts. GUI thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

#include "tovrin_app_ui_compose/compose_editor_document.hpp"

namespace tovrin_app {

class ViewWebHost;

class ComposeHtmlEditorSupport : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* bridge READ bridge CONSTANT)
  // A QQuickWebEngineProfile; null when the web parts are missing.
  Q_PROPERTY(QObject* profile READ profile CONSTANT)
  Q_PROPERTY(QString bridgeScript READ bridgeScript CONSTANT)
  // The sending account (upper-case UUID) whose policy governs the page, and its address.
  Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY policyChanged)
  Q_PROPERTY(QString senderEmail READ senderEmail WRITE setSenderEmail NOTIFY policyChanged)
  // The name the egress ledger records this editor's decisions under ("compose" unless set).
  Q_PROPERTY(QString surface READ surface WRITE setSurface NOTIFY policyChanged)

 public:
  explicit ComposeHtmlEditorSupport(QObject* parent = nullptr);
  ~ComposeHtmlEditorSupport() override;

  QObject* bridge() { return &bridge_; }
  QObject* profile() const { return profile_; }
  static QString bridgeScript() { return editorBridgeScript(); }
  QString accountId() const { return accountId_; }
  void setAccountId(const QString& id);
  QString senderEmail() const { return senderEmail_; }
  void setSenderEmail(const QString& email);
  QString surface() const { return surface_; }
  void setSurface(const QString& surface);

  // The address of the editable document around a body (sanitised), dark in the dark theme;
  // the next main-frame load of exactly that address is ours.
  Q_INVOKABLE QUrl documentUrl(const QString& bodyHtml, bool fitToPane = true, bool dark = false);
  // Whether a navigation may proceed: only the load `documentUrl` announced.
  Q_INVOKABLE bool allowNavigation(const QUrl& url, bool isMainFrame, bool linkClicked);

 signals:
  void linkActivated(const QUrl& url);
  void policyChanged();

 private:
  void applyPolicy();

  ComposeEditorBridge bridge_;
  // Shared with the profile, which may outlive this object while the web view lets go of it.
  std::shared_ptr<ViewWebHost> web_;
  QObject* profile_ = nullptr;
  QString accountId_;
  QString senderEmail_;
  QString surface_ = QStringLiteral("compose");
  QUrl expected_;
};

}  // namespace tovrin_app
