#pragma once
// One Exchange account's streaming: its EWS endpoint and credential source, the map between
// its mailboxes and the EWS folder references of subscriptions and events, and at most one
// streaming service at a time. Thread-safe: called from the GUI thread, answered from the
// service's thread. Start and stop never block; a stopped service ends its subscription in the
// background, and the next service subscribes only after that.

#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app_exchange/streaming.hpp"

namespace tovrin_app {

class EwsStreamingTransport {
 public:
  struct CredentialSource {
    std::function<std::string()> bearerToken;                                   // set for OAuth accounts
    std::function<std::optional<std::pair<std::string, std::string>>()> basic;  // user name, password
  };
  // Called on the service's thread.
  struct Handlers {
    std::function<void(const std::string& folderId)> folderChanged;
    std::function<void()> heartbeat;
    std::function<void()> reconnected;
    std::function<void()> credentialsNeeded;
  };
  using ConnectionLog = std::function<void(const std::string& level, const std::string& message)>;

  EwsStreamingTransport(AccountID accountId, QUrl ewsEndpoint, CredentialSource credentials,
                        ConnectionLog connectionLog = {}, EwsSoapClient client = {},
                        std::shared_ptr<StreamingClock> clock = systemStreamingClock());
  ~EwsStreamingTransport();

  const AccountID& accountId() const { return accountId_; }
  // "ewsdf:NAME" gives NAME, "ewsfid:ID" gives ID, anything else "inbox".
  static std::string ewsFolderRef(std::string_view providerMailboxId);

  void setHandlers(Handlers handlers);  // a running service keeps the ones it started with
  void seedFolderMap(const std::vector<Mailbox>& mailboxes);
  std::vector<std::string> streamingFolderIds(const std::vector<Mailbox>& mailboxes);
  // By reference, by the real id the server gave a distinguished folder, or by stored reference.
  std::optional<MailboxID> mailboxIdForEwsFolderId(std::string_view folderId) const;
  std::vector<MailboxID> mappedMailboxes() const;

  void startStreaming(const std::vector<std::string>& folderIds);
  void stopStreaming();
  bool isStreaming() const;

 private:
  void registerFolderMapping(const MailboxID& mailbox, std::string_view ref);
  EwsAuthentication currentAuthentication() const;
  void dropFinishedServices();

  AccountID accountId_;
  QUrl endpoint_;
  CredentialSource credentials_;
  ConnectionLog connectionLog_;
  EwsSoapClient client_;
  std::shared_ptr<StreamingClock> clock_;

  mutable std::mutex lock_;
  std::unordered_map<MailboxID, std::string> refByMailbox_;
  std::map<std::string, MailboxID> mailboxByRef_;
  std::map<std::string, std::string> refByResolvedId_;  // the server's folder id -> distinguished name
  Handlers handlers_;
  std::shared_ptr<EwsStreamingService> service_;
  std::vector<std::shared_ptr<EwsStreamingService>> retired_;
};

}  // namespace tovrin_app
