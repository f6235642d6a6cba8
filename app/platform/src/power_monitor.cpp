/*
 * Derives a two-valued mail sync power profile from UPower's OnBattery and the power profile
 * service's ActiveProfile over D-Bus, and reports it when it changes. start() subscribes to
 * property and service owner changes, then reads both properties asynchronously. Signals and
 * replies both end in applyOnBattery() or applyActiveProfile(), which call update(). A generation
 * counter for each service lets newer information cancel replies still on their way. stop() also
 * drops the handler, so it has to be set again before a restart.
 */
#include "tovrin_app_platform/power_monitor.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace tovrin_app {
namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kUPowerInterface = "org.freedesktop.UPower";
constexpr const char* kProfilesInterface = "net.hadess.PowerProfiles";

}  // namespace

QString rawValue(MailSyncPowerProfile p) {
  return p == MailSyncPowerProfile::onBattery ? QStringLiteral("onBattery") : QStringLiteral("pluggedIn");
}

// Exact, case-sensitive inverse of rawValue(); other text gives nullopt, not a default profile.
std::optional<MailSyncPowerProfile> mailSyncPowerProfileFromRaw(const QString& raw) {
  if (raw == QLatin1String("pluggedIn")) return MailSyncPowerProfile::pluggedIn;
  if (raw == QLatin1String("onBattery")) return MailSyncPowerProfile::onBattery;
  return std::nullopt;
}

// Power saving outweighs the power source: derivedProfile(true, true), on mains with power saving
// active, gives onBattery.
MailSyncPowerProfile derivedProfile(bool isOnExternalPower, bool isLowPowerModeEnabled) {
  return (isLowPowerModeEnabled || !isOnExternalPower) ? MailSyncPowerProfile::onBattery
                                                       : MailSyncPowerProfile::pluggedIn;
}

PowerSourceMonitor::PowerSourceMonitor(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

PowerSourceMonitor::~PowerSourceMonitor() { stop(); }

// Only stores the handler. It first runs at the next change, not with the current profile.
void PowerSourceMonitor::setOnProfileChange(std::function<void(MailSyncPowerProfile)> handler) {
  handler_ = std::move(handler);
}

void PowerSourceMonitor::start() {
  // A second start() would create another watcher and lose the pointer to the first.
  if (started_) return;
  started_ = true;
  // Both subscriptions come before the first read, so a change that happens while the read is
  // under way still arrives as a signal.
  bus_.connect(QLatin1String(upowerService), QLatin1String(upowerPath), QLatin1String(kPropertiesInterface),
               QStringLiteral("PropertiesChanged"), this,
               SLOT(onUPowerPropertiesChanged(QString, QVariantMap, QStringList)));
  bus_.connect(QLatin1String(profilesService), QLatin1String(profilesPath), QLatin1String(kPropertiesInterface),
               QStringLiteral("PropertiesChanged"), this,
               SLOT(onProfilesPropertiesChanged(QString, QVariantMap, QStringList)));
  // A service that starts or goes away changes what we know.
  watcher_ = new QDBusServiceWatcher(this);
  watcher_->setConnection(bus_);
  watcher_->addWatchedService(QLatin1String(upowerService));
  watcher_->addWatchedService(QLatin1String(profilesService));
  // Both properties are read again, whichever service changed. A read that fails because its
  // service is gone puts that input back to its default.
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { refreshProfile(); });
  refreshProfile();
}

void PowerSourceMonitor::stop() {
  if (started_) {
    bus_.disconnect(QLatin1String(upowerService), QLatin1String(upowerPath), QLatin1String(kPropertiesInterface),
                    QStringLiteral("PropertiesChanged"), this,
                    SLOT(onUPowerPropertiesChanged(QString, QVariantMap, QStringList)));
    bus_.disconnect(QLatin1String(profilesService), QLatin1String(profilesPath), QLatin1String(kPropertiesInterface),
                    QStringLiteral("PropertiesChanged"), this,
                    SLOT(onProfilesPropertiesChanged(QString, QVariantMap, QStringList)));
    delete watcher_;
    watcher_ = nullptr;
    started_ = false;
  }
  // Replies still pending now fail the comparison in readProperty(), so they cannot change the
  // state after stop().
  ++upowerGeneration_;
  ++profilesGeneration_;
  handler_ = nullptr;
}

void PowerSourceMonitor::refreshProfile() {
  readProperty(upowerService, upowerPath, kUPowerInterface, "OnBattery", &upowerGeneration_,
               [this](const std::optional<QVariant>& v) { applyOnBattery(v); });
  readProperty(profilesService, profilesPath, kProfilesInterface, "ActiveProfile", &profilesGeneration_,
               [this](const std::optional<QVariant>& v) { applyActiveProfile(v); });
}

// Asks for one property and hands its value to apply, or nullopt on a D-Bus error. generation must
// point to a counter that lives as long as this object, because the reply lambda reads through it
// later.
void PowerSourceMonitor::readProperty(const char* service, const char* path, const char* interface,
                                      const char* property, quint64* generation,
                                      std::function<void(const std::optional<QVariant>&)> apply) {
  QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                     QLatin1String(kPropertiesInterface), QStringLiteral("Get"));
  call << QString::fromLatin1(interface) << QString::fromLatin1(property);
  // A service that gives no answer within 5000 ms ends as an error reply, so apply still runs.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
  const quint64 asked = ++*generation;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [generation, asked, apply = std::move(apply)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            // Two refreshes in a row raise the counter from 0 to 1 and then 2. The first reply
            // holds asked == 1, finds 2 and is dropped, so an old value cannot replace a newer
            // one.
            if (asked != *generation) return;
            const QDBusPendingReply<QDBusVariant> reply = *w;
            if (reply.isError()) {
              apply(std::nullopt);
            } else {
              // Properties.Get wraps its result in a D-Bus variant; apply gets the value inside.
              apply(reply.value().variant());
            }
          });
}

void PowerSourceMonitor::applyOnBattery(const std::optional<QVariant>& v) {
  // No power-source information counts as mains power.
  onExternalPower_ = !(v && v->metaType().id() == QMetaType::Bool && v->toBool());
  update();
}

void PowerSourceMonitor::applyActiveProfile(const std::optional<QVariant>& v) {
  // Any other profile name, or no answer at all, counts as power saving being off.
  lowPowerMode_ = v && v->toString() == QLatin1String("power-saver");
  update();
}

void PowerSourceMonitor::onUPowerPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                   const QStringList& invalidated) {
  // PropertiesChanged is sent for every interface of the object, so those of other interfaces are
  // passed over here.
  if (interface != QLatin1String(kUPowerInterface)) return;
  if (changed.contains(QStringLiteral("OnBattery"))) {
    // The signal carries the value itself, so a read still pending could only bring an older one;
    // raising the counter cancels it.
    ++upowerGeneration_;
    applyOnBattery(changed.value(QStringLiteral("OnBattery")));
  } else if (invalidated.contains(QStringLiteral("OnBattery"))) {
    // An invalidated property is named without its new value, so it has to be read.
    refreshProfile();
  }
}

void PowerSourceMonitor::onProfilesPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                     const QStringList& invalidated) {
  if (interface != QLatin1String(kProfilesInterface)) return;
  if (changed.contains(QStringLiteral("ActiveProfile"))) {
    ++profilesGeneration_;
    applyActiveProfile(changed.value(QStringLiteral("ActiveProfile")));
  } else if (invalidated.contains(QStringLiteral("ActiveProfile"))) {
    refreshProfile();
  }
}

void PowerSourceMonitor::update() {
  const MailSyncPowerProfile next = derivedProfile(onExternalPower_, lowPowerMode_);
  if (next == profile_) return;
  // Stored before anyone is told, so a repeated reading of the same state ends at the test above
  // and reports nothing.
  profile_ = next;
  if (handler_) handler_(next);
  emit profileChanged(next);
}

}  // namespace tovrin_app
