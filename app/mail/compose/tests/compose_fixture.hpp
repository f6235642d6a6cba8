#pragma once
// One IMAP account over a real store file, served by a real Dovecot and a real SMTP sink; the
// core's queue and mail sessions reach them through the account's configuration.
#include <QTemporaryDir>
#include <QThreadPool>
#include <memory>
#include <string>

#include "tovrin_app/account.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_compose/mail_sending.hpp"
#include "tovrin_bindings/callback.hpp"
#include "tovrin_bindings/objects.hpp"
#include "mail_peers.hpp"

namespace compose_test {

using namespace tovrin_app;

struct Peers : app_test::MailPeers {
  Peers() : MailPeers("compose") {}
};
Peers& peers();

class Secrets final : public tovrin_bindings::AccountSecretsCallback {
 public:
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

struct World {
  World();
  Account account;
  QTemporaryDir dir;
  std::string storePath;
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
