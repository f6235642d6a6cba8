/*
 * Owns the streaming service of one account and the maps between its mailboxes and the folder
 * references the server uses. Starting retires the running service and creates a new one with a
 * copy of the current handlers; stopped services stay in a retired list until their threads have
 * finished. Callers and the service's thread both reach the maps, so lock_ guards them along with
 * the handlers and services.
 */
#include "tovrin_app_exchange/streaming_transport.hpp"

#include <set>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

EwsStreamingTransport::EwsStreamingTransport(AccountID accountId, QUrl ewsEndpoint, CredentialSource credentials,
                                             ConnectionLog connectionLog, EwsSoapClient client,
                                             std::shared_ptr<StreamingClock> clock)
    : accountId_(std::move(accountId)),
      endpoint_(std::move(ewsEndpoint)),
      credentials_(std::move(credentials)),
      connectionLog_(std::move(connectionLog)),
      client_(client),
      clock_(std::move(clock)) {}

EwsStreamingTransport::~EwsStreamingTransport() {
  std::shared_ptr<EwsStreamingService> current;
  std::vector<std::shared_ptr<EwsStreamingService>> retired;
  {
    // The services are only swapped out under the lock and destroyed after it is released: their
    // callbacks take lock_ too, and waiting for a thread while holding it could block forever.
    std::lock_guard<std::mutex> guard(lock_);
    current.swap(service_);
    retired.swap(retired_);
  }
  // The services' threads call back into this object: they end before it goes.
  current.reset();
  retired.clear();
}

std::string EwsStreamingTransport::ewsFolderRef(std::string_view providerMailboxId) {
  // "ewsdf:drafts" gives "drafts" and "ewsfid:AAA" gives "AAA"; an id with neither prefix counts
  // as the inbox.
  if (providerMailboxId.starts_with("ewsdf:")) return std::string(providerMailboxId.substr(6));
  if (providerMailboxId.starts_with("ewsfid:")) return std::string(providerMailboxId.substr(7));
  return "inbox";
}

void EwsStreamingTransport::setHandlers(Handlers handlers) {
  std::lock_guard<std::mutex> guard(lock_);
  handlers_ = std::move(handlers);
}

// The caller holds lock_. A mailbox has one reference, and the reverse map leads from a reference
// to the mailbox registered last for it.
void EwsStreamingTransport::registerFolderMapping(const MailboxID& mailbox, std::string_view rawRef) {
  const std::string ref(text::trimmed(rawRef));
  if (ref.empty()) return;
  if (auto it = refByMailbox_.find(mailbox); it != refByMailbox_.end()) {
    auto back = mailboxByRef_.find(it->second);
    // The old reverse entry goes only if it still names this mailbox. If A had x and B then took
    // x, moving A to y must leave x leading to B.
    if (back != mailboxByRef_.end() && back->second == mailbox) mailboxByRef_.erase(back);
  }
  refByMailbox_[mailbox] = ref;
  mailboxByRef_.insert_or_assign(ref, mailbox);
}

void EwsStreamingTransport::seedFolderMap(const std::vector<Mailbox>& mailboxes) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& m : mailboxes) {
    if (m.accountId != accountId_) continue;
    registerFolderMapping(MailboxID(accountId_, m.providerMailboxId), ewsFolderRef(m.providerMailboxId));
  }
}

std::vector<std::string> EwsStreamingTransport::streamingFolderIds(const std::vector<Mailbox>& mailboxes) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& m : mailboxes) {
    if (m.accountId != accountId_) continue;
    const MailboxID id(accountId_, m.providerMailboxId);
    std::string ref;
    if (auto it = refByMailbox_.find(id); it != refByMailbox_.end()) {
      ref = it->second;
    } else {
      ref = ewsFolderRef(m.providerMailboxId);
      registerFolderMapping(id, ref);
    }
    // Keeps the order of the mailboxes and drops repeats, so two that share a reference are
    // subscribed once.
    if (seen.insert(ref).second) out.push_back(ref);
  }
  return out;
}

std::optional<MailboxID> EwsStreamingTransport::mailboxIdForEwsFolderId(std::string_view folderId) const {
  const std::string key(text::trimmed(folderId));
  std::lock_guard<std::mutex> guard(lock_);
  if (auto it = mailboxByRef_.find(key); it != mailboxByRef_.end()) return it->second;
  // Events name distinguished folders by their real ids, learnt after subscribing.
  if (auto alias = refByResolvedId_.find(key); alias != refByResolvedId_.end())
    if (auto it = mailboxByRef_.find(alias->second); it != mailboxByRef_.end()) return it->second;
  // Finds mailboxes without a reverse entry: when A and B share x and B moves to y, the entry for
  // x is erased although A still has it.
  for (const auto& [mailbox, ref] : refByMailbox_)
    if (ref == key) return mailbox;
  return std::nullopt;
}

std::vector<MailboxID> EwsStreamingTransport::mappedMailboxes() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<MailboxID> out;
  // A copy, so the caller can go through it without holding the lock.
  for (const auto& [mailbox, ref] : refByMailbox_) out.push_back(mailbox);
  return out;
}

EwsAuthentication EwsStreamingTransport::currentAuthentication() const {
  // A bearer source wins over a basic one. With neither, or with no password to give, this throws.
  if (credentials_.bearerToken) return EwsAuthentication::bearer(credentials_.bearerToken());
  if (credentials_.basic) {
    if (auto pair = credentials_.basic()) return EwsAuthentication::basic(pair->first, pair->second);
  }
  throw ProviderError::authFailed();
}

void EwsStreamingTransport::dropFinishedServices() {
  // Callers hold lock_, which also guards retired_.
  std::erase_if(retired_, [](const auto& s) { return s->isFinished(); });
}

void EwsStreamingTransport::startStreaming(const std::vector<std::string>& folderIds) {
  // Called before locking, because it takes the same non-recursive mutex.
  stopStreaming();
  std::lock_guard<std::mutex> guard(lock_);
  // The running service keeps this copy, so a later setHandlers only affects the next start.
  const Handlers handlers = handlers_;
  const ConnectionLog log = connectionLog_;
  EwsStreamingService::Callbacks callbacks;
  callbacks.onEvent = [handlers, log](const EwsNotificationEvent& event) {
    if (log)
      log("info",
          std::string(rawValue(event.type)) + " folder=" + (event.folderId ? event.folderId->substr(0, 16) : "nil"));
    if (event.folderId && handlers.folderChanged) handlers.folderChanged(*event.folderId);
  };
  callbacks.onLog = log;
  callbacks.onHeartbeat = handlers.heartbeat;
  callbacks.onReconnected = handlers.reconnected;
  callbacks.onCredentialsNeeded = handlers.credentialsNeeded;
  // Runs with a bare this, which the destructor makes valid by ending the services first. It
  // records the real id of a reference such as "inbox" for later lookups.
  callbacks.onFolderIdResolved = [this](const std::string& ref, const std::string& id) {
    std::lock_guard<std::mutex> inner(lock_);
    refByResolvedId_[id] = ref;
  };
  service_ = std::make_shared<EwsStreamingService>(
      endpoint_, [this] { return currentAuthentication(); }, folderIds, 30, client_, std::move(callbacks), clock_);
  service_->start(retired_.empty() ? nullptr : retired_.back());
}

void EwsStreamingTransport::stopStreaming() {
  std::lock_guard<std::mutex> guard(lock_);
  dropFinishedServices();
  if (!service_) return;
  service_->stop();
  // Moving leaves service_ null, which is what isStreaming() tests. The service is kept because
  // its thread may still be running.
  retired_.push_back(std::move(service_));
}

bool EwsStreamingTransport::isStreaming() const {
  std::lock_guard<std::mutex> guard(lock_);
  return service_ != nullptr;
}

}  // namespace tovrin_app
