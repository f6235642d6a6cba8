#pragma once
// One IMAP account over a real store file, served by a real Dovecot and a real SMTP sink; the
// core's queue and mail sessions reach them through the account's configuration.
#include <QTemporaryDir>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <string>

#include <mutex>
#include <vector>

#include "forwarding_store_handle.hpp"
#include "mail_peers.hpp"
#include "tovrin_app/account.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_compose/mail_sending.hpp"
#include "tovrin_bindings/callback.hpp"
#include "tovrin_bindings/objects.hpp"

namespace compose_test {

using namespace tovrin_app;

struct Peers : app_test::MailPeers {
  Peers() : MailPeers("compose") {}
};
Peers& peers();

class Secrets final : public tovrin_bindings::AccountSecretsCallback {
 public:
  // The SMTP port handed to the core: the sink's unless a test has closed the server (0).
  std::atomic<int> smtpPortOverride{0};
  // The same for the IMAP port: Dovecot's unless a test has closed it (0).
  std::atomic<int> imapPortOverride{0};
  std::optional<std::string> loadSecret(const std::string& key) override;
  std::optional<std::string> loadConfig(const std::string& key) override;
  std::string ewsHttpPost(const std::string&, const std::string&, const std::string&, const std::string&) override;
  tovrin_bindings::Bytes easHttpPost(const std::string&, const std::string&, const tovrin_bindings::Bytes&) override;
  tovrin_bindings::BearerHttpBridgeResponse bearerHttpRequest(const std::string&, const std::string&,
                                                              const std::string&,
                                                              const std::optional<tovrin_bindings::Bytes>&,
                                                              const std::string&,
                                                              const std::optional<std::string>&) override;
};

// A port on 127.0.0.1 that is bound and never listens: a connection to it is refused, and no other
// process can take it while it is held. Stopping the sink and starting it again on its port did
// not hold it: in a parallel run another test's server or connection could take the port meanwhile,
// the restart then threw and the exception aborted the whole test binary.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Whether a listening socket can be opened on the port (false when anyone holds it).
bool canListenOn(int port);

// While it lives, the account's SMTP server is a closed port: a send cannot connect.
class SmtpClosed {
 public:
  explicit SmtpClosed(Secrets& secrets) : secrets_(secrets) { secrets_.smtpPortOverride = closed_.port(); }
  ~SmtpClosed() { secrets_.smtpPortOverride = 0; }
  SmtpClosed(const SmtpClosed&) = delete;
  SmtpClosed& operator=(const SmtpClosed&) = delete;
  int port() const { return closed_.port(); }

 private:
  Secrets& secrets_;
  ClosedPort closed_;
};

// While it lives, the account's IMAP server is a closed port: nothing can be filed or fetched.
class ImapClosed {
 public:
  explicit ImapClosed(Secrets& secrets) : secrets_(secrets) { secrets_.imapPortOverride = closed_.port(); }
  ~ImapClosed() { secrets_.imapPortOverride = 0; }
  ImapClosed(const ImapClosed&) = delete;
  ImapClosed& operator=(const ImapClosed&) = delete;

 private:
  Secrets& secrets_;
  ClosedPort closed_;
};

// Passes every store call to the real handle and keeps the operations and their payloads.
class RecordingHandle final : public app_test::ForwardingStoreHandle {
 public:
  using ForwardingStoreHandle::ForwardingStoreHandle;
  std::string invokeJson(const std::string& operation, const std::optional<std::string>& payload) const override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      calls_.emplace_back(operation, payload.value_or(std::string()));
    }
    return ForwardingStoreHandle::invokeJson(operation, payload);
  }
  std::vector<std::pair<std::string, std::string>> calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
  }

 private:
  mutable std::mutex lock_;
  mutable std::vector<std::pair<std::string, std::string>> calls_;
};

struct World {
  World();
  Account account;
  QTemporaryDir dir;
  std::string storePath;
  std::shared_ptr<RecordingHandle> handle;
  std::shared_ptr<CoreMailStore> store;
  std::shared_ptr<Secrets> secrets = std::make_shared<Secrets>();
  QThreadPool pool;
  // The core's queue for the account, as the sync driver runs it.
  void runQueue();
  // The account's provider through the core's mail session.
  std::shared_ptr<CoreMailProvider> provider();
  MailSending::Services services();
  // Makes every queued operation of the account due now (its back-off passed).
  void makeQueueDue();
  std::vector<MailOpRecord> pending();
  std::vector<Message> outbox();
};

}  // namespace compose_test
