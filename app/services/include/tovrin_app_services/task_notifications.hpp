#pragma once
// Whether task reminders may also be posted as desktop notifications: on this desktop that holds
// while a notification service owns its name on the session bus. Task reminders themselves are
// shown inside the application; the desktop keeps no scheduled notifications of ours, so there
// is nothing older to clear before a reschedule. GUI thread; the answer never blocks it.

#include <QDBusConnection>
#include <QFuture>

#include <optional>

namespace tovrin_app::TaskNotificationScheduler {

// True while org.freedesktop.Notifications has an owner; false without a bus or on any error.
// Nothing: the session bus.
QFuture<bool> requestAuthorizationIfNeeded(std::optional<QDBusConnection> bus = std::nullopt);

}  // namespace tovrin_app::TaskNotificationScheduler
