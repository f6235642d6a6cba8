// The start-up sleep delay lock through logind.
#include "tovrin_app_model/sleep_inhibitor.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace tovrin_app {

// Asks logind over the system bus for a lock that delays sleep, and holds it while the returned
// file descriptor stays open. acquire() sends the request without waiting, its reply handler
// stores the descriptor in fd_, and release(), which the destructor also calls, closes it. Both
// change generation_, so a reply counts only if neither has taken effect since its request.
SleepInhibitor::SleepInhibitor(std::optional<QDBusConnection> bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

SleepInhibitor::~SleepInhibitor() { release(); }

void SleepInhibitor::acquire(const QString& why) {
  if (wanted_) return;
  wanted_ = true;
  // After acquire, release and acquire the counter is two past this value, so the first request's
  // late reply no longer matches and is dropped.
  const quint64 generation = ++generation_;
  if (!bus_) bus_ = QDBusConnection::systemBus();
  if (!bus_->isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep") << QStringLiteral("Tovrin Mail") << why << QStringLiteral("delay");
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    // Released (or asked again) meanwhile: the descriptor goes out of scope and is closed.
    if (reply.isError() || generation != generation_ || !wanted_) return;
    fd_ = reply.value();
    emit heldChanged();
  });
}

void SleepInhibitor::release() {
  if (!wanted_) return;
  wanted_ = false;
  ++generation_;
  if (fd_.isValid()) {
    fd_ = QDBusUnixFileDescriptor();  // closing our copy ends the lock
    emit heldChanged();
  }
}

}  // namespace tovrin_app
