/*
 * Reports through a future whether a desktop notification service currently owns its name on the
 * session bus, without blocking on the reply.
 */
#include "tovrin_app_services/task_notifications.hpp"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app::TaskNotificationScheduler {

QFuture<bool> requestAuthorizationIfNeeded(std::optional<QDBusConnection> bus) {
  QDBusConnection connection = bus ? *bus : QDBusConnection::sessionBus();
  // Without a usable bus the answer is an immediate false.
  if (!connection.isConnected() || !connection.interface()) return futures::readyFuture(false);
  auto promise = futures::startedPromise<bool>();
  auto* watcher = new QDBusPendingCallWatcher(
      connection.interface()->asyncCall(QStringLiteral("NameHasOwner"), QStringLiteral("org.freedesktop.Notifications")));
  // The lambda's copy of the promise keeps it alive until the reply; a D-Bus error counts as
  // false. The watcher has no parent, so it must delete itself.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [promise](QDBusPendingCallWatcher* call) {
    const QDBusPendingReply<bool> reply = *call;
    futures::finishWith(promise, !reply.isError() && reply.value());
    call->deleteLater();
  });
  return promise->future();
}

}  // namespace tovrin_app::TaskNotificationScheduler
