#pragma once
// CoreMailStoreHandle: one store connection behind one poisonable lock; typed store calls
// and the named-operation dispatcher, JSON in and out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_ffi/known_stores.hpp"
#include "tovrin_ffi/poison_lock.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_ffi::store_bridge {

struct StoreInner {
  tovrin_store::MailStore store;
};

class CoreMailStoreHandle {
 public:
  // Opens, creating and migrating, the database at `path`; StoreBridgeError OpenFailed.
  static tovrin_store::MailStore open_store(const std::string& path);
  explicit CoreMailStoreHandle(tovrin_store::MailStore store) : inner_(StoreInner{std::move(store)}) {}
  // A handle on the store at `path` lends its sync tokens to the mail sessions of this process.
  CoreMailStoreHandle(tovrin_store::MailStore store, const std::string& path)
      : inner_(StoreInner{std::move(store)}), registration_(std::make_unique<known_stores::Registration>(path)) {}

  std::int32_t schema_version();
  std::optional<std::string> load_sync_token(std::string_view mailbox_id_json);
  void save_sync_token(std::string_view mailbox_id_json, std::string_view token);
  std::string load_message_json(std::string_view message_id_json);
  std::string list_accounts_json();
  std::string list_messages_json(std::string_view mailbox_id_json);
  void delete_message_json(std::string_view message_id_json);
  std::string list_mailboxes_json(std::string_view account_id);
  void upsert_account_json(std::string_view account_json);
  void upsert_mailbox_json(std::string_view mailbox_json);
  void upsert_message_json(std::string_view message_json);
  void enqueue_mail_op_json(std::string_view op_json);
  std::string search_messages_json(std::string_view account_id, std::string_view query, std::int32_t limit);
  std::string invoke_json(std::string_view operation, std::optional<std::string_view> payload_json);

  // The common call rule: under the lock, store and reader failures as OperationFailed.
  template <class F>
  auto with_store(F&& body) -> decltype(body(std::declval<tovrin_store::MailStore&>()));

 private:
  PoisonLock<StoreInner> inner_;
  std::unique_ptr<known_stores::Registration> registration_;
};

namespace store_invoke {
// The number of operation names the dispatcher knows.
std::size_t operation_count();
// Runs one named store operation; StoreError for payload faults, unknown names and store failures.
std::string dispatch(tovrin_store::MailStore& store, std::string_view operation, std::string_view payload);
}  // namespace store_invoke

}  // namespace tovrin_ffi::store_bridge
