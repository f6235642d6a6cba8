/*
 * Sets up the mail account that the composer tests work with: a store file in a temporary
 * directory and the IMAP and SMTP servers behind peers(). World's constructor opens the store and
 * writes the account and its outbox mailbox. Queue runs and providers then open core sessions that
 * are handed the Secrets object for their password and configuration. The configuration is built
 * anew on each request, so a port override set by a test reaches whatever asks next.
 */
#include "compose_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "no_secrets.hpp"

namespace compose_test {

// The servers are created on the first call and shared by every World in the process, so their
// state carries over from one test to the next.
Peers& peers() {
  static Peers p;
  return p;
}

std::optional<std::string> Secrets::loadSecret(const std::string& key) {
  if (key == "imap_password") return peers().dovecot.password();
  return std::nullopt;
}

// Zero in an override means the real server's port. The overrides are atomic because a test may
// change them while another thread asks for the configuration.
std::optional<std::string> Secrets::loadConfig(const std::string& key) {
  if (key != "imap") return std::nullopt;
  auto& p = peers();
  return nlohmann::json{{"host", p.dovecot.host()},
                        {"port", imapPortOverride ? imapPortOverride.load() : p.dovecot.tls_port()},
                        {"username", p.dovecot.user()},
                        {"useTLS", true},
                        {"smtpHost", p.sink.host()},
                        {"smtpPort", smtpPortOverride ? smtpPortOverride.load() : p.sink.tls_port()},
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

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

}  // namespace

// Binding to port 0 lets the system pick a free port, and getsockname reads back which one.
// Without a listen call, connections to it are refused.
ClosedPort::ClosedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  auto a = loopback(0);
  socklen_t size = sizeof a;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    // close may overwrite errno, so the bind error is kept first.
    const int e = errno;
    ::close(fd_);
    throw std::runtime_error(std::string("bind: ") + std::strerror(e));
  }
  port_ = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

bool canListenOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Lets the bind succeed while old connections on the port still linger after a server has
  // stopped. ClosedPort does not set this option, so a port it holds still counts as taken.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const auto a = loopback(port);
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

World::World() {
  peers();
  storePath = dir.filePath(QStringLiteral("tovrinmail.sqlite")).toStdString();
  handle = std::make_shared<RecordingHandle>(tovrin_bindings::CoreMailStoreHandle::open(storePath));
  store = std::make_shared<CoreMailStore>(handle, std::make_shared<NoSecrets>());
  account.displayName = "Work";
  account.emailAddress = peers().dovecot.user() + "@example.test";
  account.providerType = ProviderType::imapSmtp;
  store->upsertAccount(account);
  store->upsertMailbox(Mailbox(std::nullopt, account.id, MailSending::kOutboxProviderId, "Outbox", MailboxRole::outbox));
}

void World::runQueue() {
  // The session opens the store by its path and not through handle, so the calls it makes are not
  // among those RecordingHandle keeps.
  tovrin_bindings::CoreSyncSession session(storePath, account.id.uuidString(), "imapSmtp", secrets);
  session.drainMailOpQueue();
}

std::shared_ptr<CoreMailProvider> World::provider() {
  return std::make_shared<CoreMailProvider>(
      account.id, std::make_shared<tovrin_bindings::CoreMailSession>(account.id.uuidString(), "imapSmtp", secrets));
}

MailSending::Services World::services() {
  MailSending::Services s;
  // These callbacks capture this, so the returned services must not be used after the World is
  // gone.
  s.account = [this](const AccountID& id) -> std::optional<Account> {
    if (id == account.id) return account;
    return std::nullopt;
  };
  s.runQueue = [this](const AccountID&) { runQueue(); };
  return s;
}

// Each operation is marked failed again with a time one hour in the past and keeps its last error
// text, or an empty one if it had none.
void World::makeQueueDue() {
  const auto past = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
                    std::chrono::hours(1);
  for (const auto& op : pending()) store->markMailOpFailed(op.id, op.lastError.value_or(""), past);
}

std::vector<MailOpRecord> World::pending() { return store->fetchAllPendingMailOps(account.id).ops; }

std::vector<Message> World::outbox() { return store->listMessages(MailSending::outboxMailboxId(account.id)); }

}  // namespace compose_test
