#include "tovrin_app_automation/automation_service.hpp"

#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
#include <array>

#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/thread_handover.hpp"

namespace tovrin_app {

namespace {
QPointer<AutomationService> gInstance;
}

// The one way from the server's thread to the router; cleared before the router goes.
struct AutomationService::Bridge {
  QMutex mutex;
  AutomationRouter* router = nullptr;
};

AutomationService::AutomationService(AppModel& model, SecuritySettingsStore& security, AutomationOperations operations,
                                     QObject* parent)
    : QObject(parent),
      model_(model),
      preferences_(model.preferences()),
      router_(std::make_unique<AutomationRouter>(model, security, std::move(operations))),
      bridge_(std::make_shared<Bridge>()) {
  bridge_->router = router_.get();
  gInstance = this;
  QPointer<AutomationService> self(this);
  model.addStartupHook(AppModel::StartupStage::ready, [self](AppModel&) {
    if (self) self->syncAutomationAPIServerWithDefaults();
    return QtFuture::makeReadyFuture();
  });
}

AutomationService::~AutomationService() {
  {
    QMutexLocker lock(&bridge_->mutex);
    bridge_->router = nullptr;
  }
  // The server stops listening; requests still inside it are answered 503.
  server_.reset();
}

AutomationService* AutomationService::instance() { return gInstance.data(); }

QString AutomationService::newToken() {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  std::array<quint8, 16> b{};
  for (std::size_t k = 0; k < 16; ++k) b[k] = static_cast<quint8>(words[k / 4] >> (8 * (k % 4)));
  b[6] = static_cast<quint8>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<quint8>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(b.data()), 16).toHex().toUpper());
  return hex.left(8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' + hex.mid(20);
}

int AutomationService::effectivePort(Preferences& preferences) {
  bool ok = false;
  const qlonglong port = preferences.value(QString::fromLatin1(kPortKey)).toLongLong(&ok);
  return ok && port >= 1 && port <= 65535 ? static_cast<int>(port) : kDefaultPort;
}

QFuture<void> AutomationService::syncAutomationAPIServerWithDefaults() {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  if (syncing_) {
    waiting_.push_back(promise);
  } else {
    current_.push_back(promise);
    runSync();
  }
  return promise->future();
}

QFuture<void> AutomationService::stopHeld() {
  if (!server_) return QtFuture::makeReadyFuture();
  auto stopping = server_->stopAndWait();
  // The object goes once its listeners are closed (or the stop could not be asked for); its thread
  // finishes accepted requests.
  auto promise = futures::startedPromise<void>();
  futures::whenSettled(this, std::move(stopping), [this, promise](QFuture<void>&) {
    server_.reset();
    promise->finish();
  });
  return promise->future();
}

void AutomationService::runSync() {
  syncing_ = true;
  const bool enabled = preferences_.value(QString::fromLatin1(kEnabledKey)).toBool();
  const QString token = preferences_.value(QString::fromLatin1(kTokenKey)).toString();
  const int port = effectivePort(preferences_);
  // Every end below finishes the sync, a cancelled step too: later syncs wait for it.
  futures::whenSettled(this, stopHeld(), [this, enabled, token, port](QFuture<void>&) {
    if (!enabled) return finishSync();
    if (token.isEmpty()) {
      model_.logging()->setLastErrorMessage(QString::fromLatin1(kNoTokenText));
      return finishSync();
    }
    auto options = options_;
    QPointer<AutomationService> self(this);
    options.audit = [self](const QString& line) {
      // Lines name the method, the route and the status: no ids, bodies or headers.
      QMetaObject::invokeMethod(
          self.data(),
          handover::Sent([self, line] {
            if (self) self->model_.logging()->log(AppLogLevel::info, QStringLiteral("automation"), line);
          }),
          Qt::QueuedConnection);
    };
    auto bridge = bridge_;
    auto handler = [bridge](const HTTPRequest& request) {
      auto promise = std::make_shared<QPromise<HTTPResponse>>();
      promise->start();
      auto future = promise->future();
      QMutexLocker lock(&bridge->mutex);
      if (!bridge->router) {
        promise->addResult(HTTPResponse::error(503, QStringLiteral("app_unavailable")));
        promise->finish();
        return future;
      }
      // A router deleted before the call runs drops it; the promise then ends cancelled (503).
      QMetaObject::invokeMethod(
          bridge->router,
          handover::Sent([router = bridge->router, request, promise] {
            futures::then(router, router->handle(request), [promise](QFuture<HTTPResponse> done) {
              promise->addResult(done.resultCount() > 0 ? done.result()
                                                        : HTTPResponse::error(500, QStringLiteral("internal error")));
              handover::sent();
              promise->finish();
            });
          }),
          Qt::QueuedConnection);
      return future;
    };
    auto server = std::make_unique<LocalAutomationHTTPServer>(static_cast<quint16>(port), token, handler, options);
    auto* started = server.get();
    auto holder = std::make_shared<std::unique_ptr<LocalAutomationHTTPServer>>(std::move(server));
    futures::whenSettled(this, started->start(), [this, holder](QFuture<void>& done) {
      QString failure = failureText(done);
      if (failure.isEmpty() && done.isCanceled()) failure = QStringLiteral("The listener did not start.");
      if (!failure.isEmpty()) {
        model_.logging()->setLastErrorMessage(QString::fromLatin1(kFailedToStartText) + failure);
        holder->reset();  // its thread ends by itself
        return finishSync();
      }
      server_ = std::move(*holder);
      finishSync();
    });
  });
}

void AutomationService::finishSync() {
  auto done = std::move(current_);
  current_.clear();
  syncing_ = false;
  for (auto& promise : done) promise->finish();
  emit changed();
  if (!waiting_.empty()) {
    current_ = std::move(waiting_);
    waiting_.clear();
    runSync();
  }
}

QFuture<void> AutomationService::setAutomationAPIEnabled(bool enabled) {
  preferences_.setValue(QString::fromLatin1(kEnabledKey), enabled);
  if (enabled && preferences_.value(QString::fromLatin1(kTokenKey)).toString().isEmpty())
    preferences_.setValue(QString::fromLatin1(kTokenKey), newToken());
  bool ok = false;
  const qlonglong stored = preferences_.value(QString::fromLatin1(kPortKey)).toLongLong(&ok);
  if (!ok || stored < 1) preferences_.setValue(QString::fromLatin1(kPortKey), kDefaultPort);
  preferences_.sync();
  return syncAutomationAPIServerWithDefaults();
}

QFuture<QString> AutomationService::regenerateAutomationAPIToken() {
  const QString token = newToken();
  preferences_.setValue(QString::fromLatin1(kTokenKey), token);
  preferences_.sync();
  return futures::then(this, syncAutomationAPIServerWithDefaults(), [token] { return token; });
}

QFuture<void> AutomationService::setAutomationAPIPort(qint64 port) {
  if (port >= 1 && port <= 65535) {
    preferences_.setValue(QString::fromLatin1(kPortKey), static_cast<int>(port));
    preferences_.sync();
  }
  return syncAutomationAPIServerWithDefaults();
}

}  // namespace tovrin_app
