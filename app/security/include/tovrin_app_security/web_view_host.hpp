#pragma once
// The application's side of the web views' profiles (see web_parts.hpp): the remote-content gate
// every request passes, and the host that answers a profile's documents and requests.

#include <QMutex>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>

#include "tovrin_app/ids.hpp"
#include "tovrin_app_security/web_parts.hpp"

namespace tovrin_app {

class PolicySnapshotSource;
class SecuritySettingsStore;

// The scheme rules and the remote-content gate of one page's policy snapshot, for every request
// of its profile: the decisions of RemoteContentInterceptor, without the web engine.
class RemoteContentGate {
 public:
  RemoteContentGate(SecuritySettingsStore& store, PolicySnapshotSource& source, QString surface);
  void setSessionAllowRemotes(bool allow) { sessionAllow_.store(allow); }
  void setSenderEmail(const QString& email);
  // The name the egress ledger records the decisions under.
  void setSurface(const QString& surface);
  // The decision alone (true: block), for the request URL.
  bool shouldBlock(const QUrl& url);
  // The same for a request of a kind: a network load of a kind not allowed is blocked whatever
  // the policy says (and written to the egress ledger as refused).
  bool shouldBlock(const QUrl& url, bool networkKindAllowed);

 private:
  QString surface() const;
  SecuritySettingsStore& store_;
  PolicySnapshotSource& source_;
  std::atomic<bool> sessionAllow_{false};
  mutable QMutex lock_;
  QString senderEmail_;
  QString surface_;
};

// The application's side of one view's web profile: our documents (the shared reader document
// store) and the gate of one account's policy, recording under a surface name.
class ViewWebHost final : public WebProfileHost {
 public:
  ViewWebHost(SecuritySettingsStore& store, const AccountID& account, QString surface);
  ~ViewWebHost() override;
  PolicySnapshotSource& policy() { return *policy_; }
  RemoteContentGate& gate() { return gate_; }
  std::optional<QByteArray> document(const QUrl& url) override;
  bool blockRequest(const QUrl& url, bool networkKindAllowed) override;

 private:
  std::unique_ptr<PolicySnapshotSource> policy_;
  RemoteContentGate gate_;
};

}  // namespace tovrin_app
