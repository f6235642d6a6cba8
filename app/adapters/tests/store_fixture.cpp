/*
 * Builds the store under test and the sample records put into it. Calls made through the store's
 * handle are logged under a lock, forwarded to the real handle with the lock released, and then
 * completed with the size of the answer. Secrets stay in a map keyed by account and key name,
 * behind a lock of their own. The sample builders derive ids, texts and times from their arguments
 * alone, so equal arguments give equal records.
 */
#include "store_fixture.hpp"

#include <cstdio>

namespace adapters_test {

std::string RecordingHandle::invokeJson(const std::string& operation,
                                        const std::optional<std::string>& payloadJson) const {
  std::size_t index = 0, clears = 0;
  {
    // Logged before forwarding, so entries stand in the order calls began, and a call that throws
    // stays listed with answerBytes 0.
    std::lock_guard<std::mutex> guard(lock_);
    index = calls_.size();
    clears = clears_;
    calls_.push_back({operation, payloadJson});
  }
  std::string answer = ForwardingStoreHandle::invokeJson(operation, payloadJson);
  std::lock_guard<std::mutex> guard(lock_);
  // A clear() during the forwarded call makes index stale: with index 3, a clear and one new call
  // leave a single entry, and writing to entry 3 would run past the end.
  if (clears == clears_) calls_[index].answerBytes = answer.size();
  return answer;
}

std::vector<Call> RecordingHandle::calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

Call RecordingHandle::last() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_.empty() ? Call{} : calls_.back();
}

void RecordingHandle::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.clear();
  ++clears_;
}

std::optional<std::string> MemorySecretStore::load(const AccountID& accountId, const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = items_.find({accountId.uuidString(), key});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemorySecretStore::save(const AccountID& accountId, const std::string& key, const std::string& secret) {
  std::lock_guard<std::mutex> guard(lock_);
  items_[{accountId.uuidString(), key}] = secret;
}

void MemorySecretStore::remove(const AccountID& accountId, const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  items_.erase({accountId.uuidString(), key});
}

void MemorySecretStore::removeAll(const AccountID& accountId) {
  std::lock_guard<std::mutex> guard(lock_);
  std::erase_if(items_, [&](const auto& item) { return item.first.first == accountId.uuidString(); });
}

std::size_t MemorySecretStore::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return items_.size();
}

// Members initialise in declaration order, so dir exists before path is built from it; destruction
// runs in reverse, so store is released before the folder.
StoreFixture::StoreFixture()
    : path((dir.path() / "tovrinmail.sqlite").string()),
      handle(std::make_shared<RecordingHandle>(tovrin_bindings::CoreMailStoreHandle::open(path))),
      secrets(std::make_shared<MemorySecretStore>()),
      store(std::make_unique<CoreMailStore>(handle, secrets)) {}

AccountID accountId(int n) {
  char text[40];
  // For n = 255 this gives 000000FF-0000-4000-8000-0000000000FF: 36 characters and the terminator,
  // within the 40 bytes.
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", n, n);
  return AccountID(*Uuid::parse(text));
}

Account account(int n, ProviderType type) {
  Account a;
  a.id = accountId(n);
  a.displayName = "Account " + std::to_string(n);
  a.emailAddress = "user" + std::to_string(n) + "@example.test";
  a.providerType = type;
  a.authType = AuthType::usernamePassword;
  // Times rise with n: account 2 is created one second after account 1.
  a.createdAt = at(1000 + n);
  a.updatedAt = at(1000 + n);
  return a;
}

Mailbox mailbox(const AccountID& id, const std::string& providerId, MailboxRole role) {
  return Mailbox(std::nullopt, id, providerId, providerId, role);
}

Message message(const AccountID& id, const std::string& providerId, const std::string& folder,
                std::int64_t receivedAt) {
  Message m(id, providerId);
  m.mailboxIds = {MailboxID(id, folder)};
  m.from = MailAddress{std::string("Sender"), "sender@example.test"};
  m.to = {MailAddress{std::nullopt, "user@example.test"}};
  m.subject = "Subject " + providerId;
  m.receivedAt = at(receivedAt);
  m.bodyPlain = "Body of " + providerId;
  m.snippet = "Body of " + providerId;
  m.storeHasBodyPayload = true;
  m.attachmentMetadataConfirmed = true;
  return m;
}

Instant at(std::int64_t unixSeconds) { return instantFromUnixSeconds(unixSeconds); }

}  // namespace adapters_test
