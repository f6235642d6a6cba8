#pragma once
// The HTML body editor's web page. What it shows is inert: the body is sanitised by the
// allow list before it enters the page, the page's own JavaScript is off, every request passes
// the gate of the reader's views under the sending account's policy (surface "compose": its
// data: URL rules, remote content, egress ledger), and the page never navigates away (a clicked
// link goes to the system's handler and is reported). The document is served from memory under the reader's scheme, so
// a body of any size loads. The bridge that reads the edited body back runs in an isolated
// script world over a web channel, out of reach of the content. GUI thread only. A page made in
// C++ (tests); the application's editor is ComposeHtmlEditor.qml over the web parts.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include "tovrin_app/ids.hpp"
#include "tovrin_app_ui_compose/compose_editor_document.hpp"

class QWebChannel;
class QWebEngineProfile;

namespace tovrin_app {

class PolicySnapshotSource;
class RemoteContentInterceptor;
class SecuritySettingsStore;

// The request gate of one editor: the sending account's policy snapshot and the shared
// interceptor, recording its decisions under the surface given ("compose" for a composer's body,
// "signature_editor" for the signature settings). Children of the given parent.
class ComposeEditorGate {
 public:
  ComposeEditorGate(SecuritySettingsStore& store, QObject* parent, const QString& surface = QStringLiteral("compose"));
  void setAccount(const AccountID& account, const QString& senderEmail);
  RemoteContentInterceptor* interceptor() const { return interceptor_; }
  // A clicked link never loads in the editor (openEditorLink).
  static void openLink(const QUrl& url) { openEditorLink(url); }

 private:
  PolicySnapshotSource* policy_;
  RemoteContentInterceptor* interceptor_;
};

class ComposeEditorPage : public QWebEnginePage {
  Q_OBJECT
 public:
  // The shared off-the-record profile of composers, serving the documents; each page has its own gate.
  static QWebEngineProfile* editorProfile();
  // The editable document around a body (sanitised here; see editorDocument()).
  static QString editorDocument(const QString& bodyHtml, bool fitToPane = true, bool dark = false) {
    return tovrin_app::editorDocument(bodyHtml, fitToPane, dark);
  }

  // The gate reads the given settings (the shared ones when none).
  explicit ComposeEditorPage(QObject* parent = nullptr, SecuritySettingsStore* security = nullptr);

  // The account whose policy governs the page's requests, and the sender the gate is told of.
  void setPolicyAccount(const AccountID& account, const QString& senderEmail);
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
  ComposeEditorGate gate_;
  QUrl expected_;
};

}  // namespace tovrin_app
