#pragma once
// Keeps at most one automation server running, in step with three settings: whether the
// interface is on, its port and its bearer token. Each routed request reaches the router on the
// GUI thread through a queued call; once this object is gone, requests get 503.
//
// States: off (no server) <-> running (a started server held). Every sync stops the held server
// first and ends running only when the interface is on, a token exists and the new server
// started. Syncs never overlap: one asked for while another runs is done once after it.

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <memory>
#include <vector>

#include "tovrin_app_automation/automation_operations.hpp"
#include "tovrin_app_automation/automation_router.hpp"
#include "tovrin_app_automation/http_server.hpp"
#include "tovrin_app_security/security_settings.hpp"

namespace tovrin_app {

class Preferences;

class AutomationService : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kEnabledKey = "automationAPI.enabled";
  static constexpr const char* kPortKey = "automationAPI.port";
  static constexpr const char* kTokenKey = "automationAPI.token";
  static constexpr int kDefaultPort = 38471;
  static constexpr const char* kNoTokenText = "Automation API is enabled but no token is set.";
  static constexpr const char* kFailedToStartText = "Automation API failed to start: ";

  // Registers a sync at every start-up run of the model. The last one made is instance().
  AutomationService(AppModel& model, SecuritySettingsStore& security, AutomationOperations operations,
                    QObject* parent = nullptr);
  ~AutomationService() override;
  static AutomationService* instance();

  QFuture<void> syncAutomationAPIServerWithDefaults();
  QFuture<void> setAutomationAPIEnabled(bool enabled);
  // The new token, once the server expects it.
  QFuture<QString> regenerateAutomationAPIToken();
  // Ports outside 1 to 65535 are not stored; the server restarts all the same.
  QFuture<void> setAutomationAPIPort(qint64 port);

  bool isRunning() const { return server_ != nullptr; }
  quint16 runningPort() const { return server_ ? server_->port() : 0; }
  AutomationRouter& router() { return *router_; }
  // Time-outs and limits of the servers made from now on (tests).
  void setServerOptionsForTesting(LocalAutomationHTTPServer::Options options) { options_ = std::move(options); }

  // A random (version 4) UUID from the system's secure source, upper-case.
  static QString newToken();
  // The stored port as the server uses it (38471 outside 1 to 65535).
  static int effectivePort(Preferences& preferences);

 signals:
  // A sync ended (the stored settings may have changed).
  void changed();

 private:
  struct Bridge;
  void runSync();
  void finishSync();
  QFuture<void> stopHeld();

  AppModel& model_;
  Preferences& preferences_;
  std::unique_ptr<AutomationRouter> router_;
  std::shared_ptr<Bridge> bridge_;
  LocalAutomationHTTPServer::Options options_;
  std::unique_ptr<LocalAutomationHTTPServer> server_;
  bool syncing_ = false;
  std::vector<std::shared_ptr<QPromise<void>>> current_;
  std::vector<std::shared_ptr<QPromise<void>>> waiting_;
};

}  // namespace tovrin_app
