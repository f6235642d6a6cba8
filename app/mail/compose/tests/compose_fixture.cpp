#include "compose_fixture.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include "no_secrets.hpp"


namespace compose_test {

Peers& peers() {
  static Peers p;
  return p;
}

std::optional<std::string> Secrets::loadSecret(const std::string& key) {
  if (key == "imap_password") return peers().dovecot.password();
  return std::nullopt;
}

std::optional<std::string> Secrets::loadConfig(const std::string& key) {
  if (key != "imap") return std::nullopt;
  auto& p = peers();
  return nlohmann::json{{"host", p.dovecot.host()},       {"port", p.dovecot.tls_port()},
                        {"username", p.dovecot.user()},   {"useTLS", true},
                        {"smtpHost", p.sink.host()},      {"smtpPort", p.sink.tls_port()},
                        {"smtpUseTls", true}}
      .dump();
}

std::string Secrets::ewsHttpPost(const std::string&, const std::string&, const std::string&, const std::string&) {
  throw std::runtime_error("not used");
}
tovrin_bindings::Bytes Secrets::easHttpPost(const std::string&, const std::string&, const tovrin_bindings::Bytes&) {
  throw std::runtime_error("not used");
}
tovrin_bindings::BearerHttpBridgeResponse Secrets::bearerHttpRequest(const std::string&, const std::string&,
                                                                     const std::string&,
                                                                     const std::optional<tovrin_bindings::Bytes>&,
                                                                     const std::string&,
                                                                     const std::optional<std::string>&) {
  throw std::runtime_error("not used");
}

World::World() {
  peers();
  storePath = dir.filePath(QStringLiteral("tovrinmail.sqlite")).toStdString();
  store = std::make_shared<CoreMailStore>(tovrin_bindings::CoreMailStoreHandle::open(storePath),
                                          std::make_shared<NoSecrets>());
  account.displayName = "Work";
  account.emailAddress = peers().dovecot.user() + "@example.test";
  account.providerType = ProviderType::imapSmtp;
  store->upsertAccount(account);
  store->upsertMailbox(Mailbox(std::nullopt, account.id, MailSending::kOutboxProviderId, "Outbox", MailboxRole::outbox));
}

void World::runQueue() {
  tovrin_bindings::CoreSyncSession session(storePath, account.id.uuidString(), "imapSmtp", secrets);
  session.drainMailOpQueue();
}

std::shared_ptr<CoreMailProvider> World::provider() {
  return std::make_shared<CoreMailProvider>(
      account.id, std::make_shared<tovrin_bindings::CoreMailSession>(account.id.uuidString(), "imapSmtp", secrets));
}

MailSending::Services World::services() {
  MailSending::Services s;
  s.account = [this](const AccountID& id) -> std::optional<Account> {
    if (id == account.id) return account;
    return std::nullopt;
  };
  s.runQueue = [this](const AccountID&) { runQueue(); };
  return s;
}

void World::makeQueueDue() {
  const auto past = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
                    std::chrono::hours(1);
  for (const auto& op : pending()) store->markMailOpFailed(op.id, op.lastError.value_or(""), past);
}

std::vector<MailOpRecord> World::pending() { return store->fetchAllPendingMailOps(account.id).ops; }

std::vector<Message> World::outbox() { return store->listMessages(MailSending::outboxMailboxId(account.id)); }

}  // namespace compose_test
