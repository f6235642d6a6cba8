#pragma once
// The decisions of every HTML web view (reader, compose body editor, signature editor): a
// followed link never navigates the view (http and https go to the browser, mailto to our
// composer, any other scheme asks first, script, file and data links are refused); every
// other load passes the scheme rules and, for network loads, the remote-content gate of the
// page's policy snapshot, and is written to the egress ledger when the ledger is on.
//
// Each page holds a PolicySnapshotSource: an immutable policy taken from the settings and
// replaced whenever they change, so the interceptor on the web engine's IO thread never reads
// the settings file. The web engine's side (the request interceptor) is in web_view_guard.hpp.

#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <optional>

#include "tovrin_app/ids.hpp"
#include "tovrin_app_security/remote_content_policy.hpp"
#include "tovrin_app_security/web_url_policy.hpp"

namespace tovrin_app {

class SecuritySettingsStore;

namespace WebNavigationPolicy {

enum class NavigationKind { linkActivated, other };
enum class Disposition { allow, cancel, openInBrowser, openInComposer, askBeforeOpening };

// Records one gate decision (surface, URL, allowed) in the egress ledger.
using EgressRecorder = std::function<void(const QString&, const QUrl&, bool)>;

struct Context {
  RemoteContentPolicyPtr policy;
  bool sessionAllowRemotes = false;
  QString senderEmail;
  QString surface;  // "reader", "compose" or "signature_editor"
  WebUrlPolicy::TrustedDocumentTest trustedDocument = WebUrlPolicy::readerDocumentTest();
};

Disposition decide(const std::optional<QUrl>& url, NavigationKind kind, const Context& context,
                   const EgressRecorder& record);

// Where a refused navigation goes instead of the web view.
struct Openers {
  std::function<void(const QUrl&)> browser;          // http and https
  std::function<void(const QUrl&)> composer;         // mailto
  std::function<void(const QUrl&)> askThenOpen;      // any other scheme: ask the user first
};
// Carries out a decision; true when the web view may go ahead (the answer of
// QWebEnginePage::acceptNavigationRequest).
bool apply(Disposition disposition, const QUrl& url, const Openers& openers);

}  // namespace WebNavigationPolicy

// The policy snapshot of one page (one account), refreshed when the settings change.
class PolicySnapshotSource : public QObject {
  Q_OBJECT
 public:
  PolicySnapshotSource(SecuritySettingsStore& store, const AccountID& account, QObject* parent = nullptr);
  RemoteContentPolicyPtr current() const;
  void setAccount(const AccountID& account);

 signals:
  void policyChanged();

 private:
  void refresh();
  SecuritySettingsStore& store_;
  AccountID account_;
  mutable QMutex lock_;
  RemoteContentPolicyPtr policy_;
};

}  // namespace tovrin_app
