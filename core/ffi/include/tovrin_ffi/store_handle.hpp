#pragma once
// CoreMailStoreHandle: a store connection behind a poisonable lock, and one more for its writes
// where the store is a file; typed store calls and the named-operation dispatcher, JSON in and out.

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
  // A handle on the store at `path` lends its sync tokens to the mail sessions of this process,
  // and writes on a connection of its own to the file.
  CoreMailStoreHandle(tovrin_store::MailStore store, const std::string& path);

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
  // The same for a call that writes: on the writing connection, where there is one.
  template <class F>
  auto with_writer(F&& body) -> decltype(body(std::declval<tovrin_store::MailStore&>()));

 private:
  template <class F>
  static auto call(PoisonLock<StoreInner>& lock, F&& body) -> decltype(body(std::declval<tovrin_store::MailStore&>()));

  PoisonLock<StoreInner> inner_;
  // A write waits for the sync's write transactions (a batch of bodies each): on the one
  // connection it held every read behind it (the window's pages, the reading pane, the
  // account settings a sync run starts with) for up to half a second at a time.
  std::unique_ptr<PoisonLock<StoreInner>> writes_;
  std::unique_ptr<known_stores::Registration> registration_;
};

namespace store_invoke {
// The number of operation names the dispatcher knows.
std::size_t operation_count();
// Runs one named store operation; StoreError for payload faults, unknown names and store failures.
std::string dispatch(tovrin_store::MailStore& store, std::string_view operation, std::string_view payload);
// Whether the named operation writes to the store.
bool writes(std::string_view operation);
}  // namespace store_invoke

}  // namespace tovrin_ffi::store_bridge
