#pragma once
// Watches whether the machine runs on mains and whether the power-saver profile is on, reduces
// the two to a sync power profile and reports each change. Reads UPower's OnBattery and the
// power-profiles daemon's ActiveProfile over D-Bus without blocking; a service that is absent
// counts as mains power and no power saving.
//
// States: created (pluggedIn until the first answers) -> started (subscribed, refreshed) ->
// stopped (unsubscribed; no handler is called again). GUI thread only.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace tovrin_app {

enum class MailSyncPowerProfile { pluggedIn, onBattery };

QString rawValue(MailSyncPowerProfile p);
std::optional<MailSyncPowerProfile> mailSyncPowerProfileFromRaw(const QString& raw);
MailSyncPowerProfile derivedProfile(bool isOnExternalPower, bool isLowPowerModeEnabled);

class PowerSourceMonitor : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* upowerService = "org.freedesktop.UPower";
  static constexpr const char* upowerPath = "/org/freedesktop/UPower";
  static constexpr const char* profilesService = "net.hadess.PowerProfiles";
  static constexpr const char* profilesPath = "/net/hadess/PowerProfiles";

  // Production passes the system bus; tests pass a private bus with fake services.
  explicit PowerSourceMonitor(const QDBusConnection& bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
  ~PowerSourceMonitor() override;

  MailSyncPowerProfile profile() const { return profile_; }
  bool isOnExternalPower() const { return onExternalPower_; }
  bool isLowPowerModeEnabled() const { return lowPowerMode_; }

  void setOnProfileChange(std::function<void(MailSyncPowerProfile)> handler);
  void start();
  // Asks both services again; the profile and the handler follow when the answers arrive.
  void refreshProfile();
  void stop();

 signals:
  void profileChanged(tovrin_app::MailSyncPowerProfile profile);

 private slots:
  void onUPowerPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
  void onProfilesPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                   const QStringList& invalidated);

 private:
  void readProperty(const char* service, const char* path, const char* interface, const char* property,
                    quint64* generation, std::function<void(const std::optional<QVariant>&)> apply);
  void applyOnBattery(const std::optional<QVariant>& v);
  void applyActiveProfile(const std::optional<QVariant>& v);
  void update();

  QDBusConnection bus_;
  MailSyncPowerProfile profile_ = MailSyncPowerProfile::pluggedIn;
  bool onExternalPower_ = true;
  bool lowPowerMode_ = false;
  bool started_ = false;
  // An answer older than the last change of its property (a newer read, a change signal, stop())
  // is dropped.
  quint64 upowerGeneration_ = 0;
  quint64 profilesGeneration_ = 0;
  std::function<void(MailSyncPowerProfile)> handler_;
  QDBusServiceWatcher* watcher_ = nullptr;
};

}  // namespace tovrin_app
