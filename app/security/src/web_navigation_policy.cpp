/*
 * Decides what a web view may do with a URL and keeps the remote content policy those decisions
 * rest on. decide turns a URL and its context into a disposition, and apply carries it out through
 * the caller's openers. PolicySnapshotSource holds the current account's policy behind a lock and
 * replaces it when the settings or the account change.
 */
#include "tovrin_app_security/web_navigation_policy.hpp"

#include <QMutexLocker>

#include "tovrin_app_security/security_settings.hpp"

namespace tovrin_app {

namespace WebNavigationPolicy {

// An activated link is judged by its scheme alone; anything else passes WebUrlPolicy first and
// then, if that asks for it, the remote content policy.
Disposition decide(const std::optional<QUrl>& url, NavigationKind kind, const Context& context,
                   const EgressRecorder& record) {
  if (!url || url->isEmpty()) return Disposition::allow;
  const QString scheme = url->scheme().toLower();
  if (kind == NavigationKind::linkActivated) {
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return Disposition::openInBrowser;
    if (scheme == QLatin1String("mailto")) return Disposition::openInComposer;
    // Nothing to hand over, or something that must never leave the view.
    if (scheme.isEmpty() || scheme == QLatin1String("javascript") || scheme == QLatin1String("file") ||
        scheme == QLatin1String("data"))
      return Disposition::cancel;
    return Disposition::askBeforeOpening;
  }
  // Stands in when the context has no policy; declared here so that the reference below stays
  // valid.
  const RemoteContentPolicy fallback;
  const RemoteContentPolicy& policy = context.policy ? *context.policy : fallback;
  switch (WebUrlPolicy::subresourceOutcome(*url, policy.allowDataURLs, policy.maxInlineDataURLDecodedBytes,
                                           context.trustedDocument)) {
    case WebUrlPolicy::SubresourceOutcome::allowWithoutNetworkGate:
      return Disposition::allow;
    case WebUrlPolicy::SubresourceOutcome::denyDangerousScheme:
    case WebUrlPolicy::SubresourceOutcome::denyDataPolicy:
      return Disposition::cancel;
    case WebUrlPolicy::SubresourceOutcome::requireNetworkGate:
      break;
  }
  const bool allowed = policy.allowsRemoteResource(*url, context.sessionAllowRemotes, context.senderEmail);
  // Refused requests are recorded as well as allowed ones, so this comes before the return.
  if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && policy.egressLedgerEnabled && record)
    record(context.surface, *url, allowed);
  return allowed ? Disposition::allow : Disposition::cancel;
}

// True lets the view itself load the URL. The other dispositions return false even when their
// opener is unset, so the view stays where it is.
bool apply(Disposition disposition, const QUrl& url, const Openers& openers) {
  switch (disposition) {
    case Disposition::allow:
      return true;
    case Disposition::cancel:
      return false;
    case Disposition::openInBrowser:
      if (openers.browser) openers.browser(url);
      return false;
    case Disposition::openInComposer:
      if (openers.composer) openers.composer(url);
      return false;
    case Disposition::askBeforeOpening:
      if (openers.askThenOpen) openers.askThenOpen(url);
      return false;
  }
  return false;
}

}  // namespace WebNavigationPolicy

PolicySnapshotSource::PolicySnapshotSource(SecuritySettingsStore& store, const AccountID& account, QObject* parent)
    : QObject(parent), store_(store), account_(account), policy_(store.remoteContentPolicy(account)) {
  connect(&store_, &SecuritySettingsStore::changed, this, &PolicySnapshotSource::refresh);
}

RemoteContentPolicyPtr PolicySnapshotSource::current() const {
  QMutexLocker locker(&lock_);
  return policy_;
}

void PolicySnapshotSource::setAccount(const AccountID& account) {
  {
    QMutexLocker locker(&lock_);
    account_ = account;
  }
  // Called after the lock is released, because refresh takes it again.
  refresh();
}

void PolicySnapshotSource::refresh() {
  AccountID account;
  {
    QMutexLocker locker(&lock_);
    account = account_;
  }
  // The store is read without holding the lock, so readers of current() do not wait for it.
  RemoteContentPolicyPtr next = store_.remoteContentPolicy(account);
  {
    QMutexLocker locker(&lock_);
    policy_ = std::move(next);
  }
  // Emitted after unlocking, so a directly connected slot can call current().
  emit policyChanged();
}

}  // namespace tovrin_app
