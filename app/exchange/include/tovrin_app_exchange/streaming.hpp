#pragma once
// One Exchange streaming subscription kept alive for one account: subscribe to the folders,
// hold GetStreamingEvents open, hand every notification to the owner, reconnect.
//
// States: idle -> start() -> running (subscribe, stream, re-subscribe) -> stop() -> stopping
// (the last subscription is ended) -> finished. A 401 or missing credentials also end in
// finished, after asking the owner for credentials; the loop never retries a refused password.
//
// The loop runs on a thread of its own; every wait in it (throttle, request, pause) ends at
// once on stop(). The pause after a failure doubles from 1 s to 120 s with up to a quarter
// added at random, and goes back to 1 s only once the server has sent a heartbeat. Each new
// subscription first ends the previous one. The streamed bytes are split into whole SOAP
// envelopes, each decoded once as UTF-8 and read with an XML reader; an envelope that cannot
// be read is skipped with a warning instead of ending the stream.

#include <QByteArray>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tovrin_app_exchange/soap_client.hpp"
#include "tovrin_app_platform/http.hpp"

namespace tovrin_app {

enum class EwsNotificationEventType { newMail, created, deleted, modified, moved, copied, freeBusyChanged };
std::string_view rawValue(EwsNotificationEventType type);

struct EwsNotificationEvent {
  EwsNotificationEventType type = EwsNotificationEventType::newMail;
  std::optional<std::string> folderId;
  std::optional<std::string> itemId;
  std::optional<std::string> timestamp;
  bool operator==(const EwsNotificationEvent&) const = default;
};

// What one streamed envelope said.
struct EwsStreamEnvelope {
  std::vector<EwsNotificationEvent> events;
  std::optional<std::string> connectionStatus;  // "OK" (a heartbeat) or "Closed"
  std::optional<std::string> fault;             // a SOAP fault or an error response: the stream fails
  std::optional<std::string> unreadable;        // the envelope could not be read: skipped
};

// Splits streamed bytes into whole envelopes, each scanned once: feeding costs time linear in
// the bytes fed, whatever the chunk sizes.
class EwsStreamReader {
 public:
  static constexpr std::size_t kMaxEnvelopeBytes = 8 * 1024 * 1024;
  // The envelopes completed by this piece, in order. Throws EwsError::parseFailed when one
  // envelope grows past kMaxEnvelopeBytes.
  std::vector<EwsStreamEnvelope> feed(const QByteArray& bytes);
  static EwsStreamEnvelope parseEnvelope(const QByteArray& envelope);

 private:
  QByteArray buffer_;
  qsizetype scanned_ = 0;
};

// The loop's pauses; tests inject their own. Returns false when cancelled.
class StreamingClock {
 public:
  virtual ~StreamingClock() = default;
  virtual bool sleepFor(std::chrono::milliseconds duration, const http::CancelToken& cancel) = 0;
  virtual double random() = 0;  // in [0, 1): the jitter
};
std::shared_ptr<StreamingClock> systemStreamingClock();

class EwsStreamingService {
 public:
  struct Callbacks {
    std::function<void(const EwsNotificationEvent&)> onEvent;
    std::function<void(const std::string& level, const std::string& message)> onLog;
    std::function<void()> onHeartbeat;          // the server confirmed the stream is alive
    std::function<void()> onReconnected;        // a new subscription after the first: events may be lost
    std::function<void()> onCredentialsNeeded;  // 401 or no credentials: the loop has ended
    // The distinguished folders' real ids, learnt after subscribing, so events can be mapped.
    std::function<void(const std::string& distinguished, const std::string& folderId)> onFolderIdResolved;
  };

  EwsStreamingService(QUrl endpoint, std::function<EwsAuthentication()> getAuthentication,
                      std::vector<std::string> folderIds, int connectionTimeoutMinutes, EwsSoapClient client,
                      Callbacks callbacks, std::shared_ptr<StreamingClock> clock = systemStreamingClock());
  ~EwsStreamingService();  // stops, cancels any unsubscribe still running, and joins
  EwsStreamingService(const EwsStreamingService&) = delete;
  EwsStreamingService& operator=(const EwsStreamingService&) = delete;

  // Starts the loop once `after` (a previous service of the account) has finished, so the old
  // subscription is ended before the new one is made.
  void start(std::shared_ptr<EwsStreamingService> after = nullptr);
  // Returns at once; the loop ends the recorded subscription on its way out.
  void stop();
  void waitFinished();
  bool isFinished() const;
  // Waits for the end of the loop unless `cancel` fires first; true when finished.
  bool waitFinished(const http::CancelToken& cancel);
  int connectionTimeoutMinutes() const { return timeoutMinutes_; }

  static std::string subscribeXml(const std::vector<std::string>& folderIds);

 private:
  void run(std::shared_ptr<EwsStreamingService> after);
  std::string subscribe(const EwsAuthentication& auth);
  void unsubscribe(const std::string& id, const http::CancelToken* cancel);
  bool streamEvents(const std::string& subscriptionId, const EwsAuthentication& auth);  // true: closed normally
  void resolveFolderIds(const EwsAuthentication& auth);
  void log(const std::string& level, const std::string& message);

  QUrl endpoint_;
  std::function<EwsAuthentication()> getAuthentication_;
  std::vector<std::string> folderIds_;
  int timeoutMinutes_;
  EwsSoapClient client_;
  Callbacks callbacks_;
  std::shared_ptr<StreamingClock> clock_;

  http::CancelToken loopCancel_;  // stop()
  http::CancelToken exitCancel_;  // the destructor: also ends the closing unsubscribe
  std::optional<std::string> subscriptionId_;
  bool folderIdsResolved_ = false;
  std::chrono::milliseconds pause_{1000};
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
  // Shared with the wakes of waits for this service: a cancel on another thread may run one
  // after the wait has returned and this service is gone.
  struct FinishedSignal {
    std::mutex lock;
    std::condition_variable changed;
  };
  std::shared_ptr<FinishedSignal> finishedSignal_ = std::make_shared<FinishedSignal>();
};

}  // namespace tovrin_app
