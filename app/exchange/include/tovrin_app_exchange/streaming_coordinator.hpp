#pragma once
// Turns one Exchange account's streamed folder changes into mailbox-changed calls, each made
// once a mailbox has had no further change for two seconds. GUI thread only; never waits.
//
// States: idle -> start() -> preparing (reading the mailbox list) -> streaming; restart() and
// stop() drop every pending call and stop the transport's service; restart() then prepares
// again. After every reconnection each mapped mailbox is refreshed once, since changes made
// while the stream was down were not reported. A refused sign-in stops streaming until the
// account's credentials change.

#include <QFuture>
#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app_exchange/streaming_transport.hpp"
#include "tovrin_app_mail/ews_streaming_control.hpp"

namespace tovrin_app {

// Per-key delayed calls; a new call for a key replaces the pending one.
class Debouncer {
 public:
  virtual ~Debouncer() = default;
  virtual void schedule(const std::string& key, std::chrono::milliseconds delay, std::function<void()> call) = 0;
  virtual void cancelAll() = 0;
};
std::unique_ptr<Debouncer> makeTimerDebouncer(QObject* owner);

class EwsStreamingCoordinator final : public QObject, public StreamingCoordinator {
  Q_OBJECT

 public:
  using ResolveMailboxes = std::function<QFuture<std::vector<Mailbox>>(const AccountID&)>;
  // level ("debug", "info", "warning"), message; the source is "ews.streaming".
  using Log = std::function<void(const std::string& level, const std::string& message)>;
  struct Callbacks {
    std::function<void(const AccountID&, const MailboxID&)> onMailboxChanged;
    std::function<void(const AccountID&)> onHeartbeat;
    std::function<void(const AccountID&)> onCredentialsNeeded;
  };
  static const std::vector<std::string>& defaultFolderIds();
  static constexpr std::chrono::milliseconds kQuietPeriod{2000};

  EwsStreamingCoordinator(AccountID accountId, std::shared_ptr<EwsStreamingTransport> transport,
                          ResolveMailboxes resolveMailboxes, Log log, Callbacks callbacks,
                          std::unique_ptr<Debouncer> debouncer = nullptr, QObject* parent = nullptr);
  ~EwsStreamingCoordinator() override;

  void start() override;
  void restart() override;
  void stop() override;

 private:
  void runStreamingSession(quint64 generation);
  void handleStreamingEvent(const std::string& folderId, quint64 generation);
  void scheduleMailboxChanged(const MailboxID& mailbox);
  void logUnmappedFolderOnce(const std::string& folderId);
  EwsStreamingTransport::Handlers handlersFor(quint64 generation);

  // Lets the service's thread post to this object only while it exists.
  struct Guard {
    std::mutex lock;
    EwsStreamingCoordinator* target = nullptr;
  };

  AccountID accountId_;
  std::shared_ptr<Guard> guard_ = std::make_shared<Guard>();
  std::shared_ptr<EwsStreamingTransport> transport_;
  ResolveMailboxes resolveMailboxes_;
  Log log_;
  Callbacks callbacks_;
  std::unique_ptr<Debouncer> debouncer_;
  bool sessionStarted_ = false;
  quint64 generation_ = 0;  // bumped by restart() and stop(): older answers are dropped
  std::set<std::string> unmappedFolderLogOnce_;
};

}  // namespace tovrin_app
