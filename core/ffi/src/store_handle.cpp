/*
 * Offers a mail store through methods that take and return text, mostly JSON, with each call run
 * inside a PoisonLock. A store in a file gets a second connection with its own lock: with_store()
 * uses the first for reading and with_writer() the second for changes, and both share the first
 * where there is no second. Store and JSON errors leave as StoreBridgeError. invoke_json() chooses
 * the connection from the operation's name and leaves the work to store_invoke::dispatch().
 */
#include "tovrin_ffi/store_handle.hpp"

#include "tovrin_domain/uuid.hpp"
#include "tovrin_ffi/errors.hpp"
#include "tovrin_wire/records.hpp"

namespace tovrin_ffi::store_bridge {

namespace d = tovrin_domain;

namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
// 8192 KiB is 8 MiB, set by open_store() on each connection it opens, so the limit counts per
// connection and not per handle.
constexpr std::int64_t kApplicationPageCacheKib = 8192;
// Spelled exactly as the key in store_invoke's table, since invoke_json() compares the whole name.
constexpr std::string_view kReleasePageCache = "releasePageCache";

template <class T>
T read_arg(std::string_view json) {
  try {
    return tovrin_wire::from_json<T>(json);
  } catch (const tovrin_wire::JsonError& e) {
    throw StoreBridgeError::operation_failed(e.what());
  }
}

// Any accepted UUID spelling, taken unchanged; the fault description alone otherwise.
d::AccountId parse_account_id(std::string_view text) {
  auto id = d::AccountId::try_parse(text);
  if (!id) throw StoreBridgeError::operation_failed(d::Uuid::parse_fault(text));
  return *id;
}

}  // namespace

CoreMailStoreHandle::CoreMailStoreHandle(tovrin_store::MailStore store, const std::string& path)
    : inner_(StoreInner{std::move(store)}), registration_(std::make_unique<known_stores::Registration>(path)) {
  // A name that is no file (a database in memory) has no second connection to the same store.
  if (path == ":memory:" || path.starts_with("file:")) return;
  // Opened through open_store(), so the writer has the same page cache limit and reports the same
  // errors. A failure throws out of the constructor; inner_ and registration_ are then destroyed
  // again and no handle exists.
  writes_ = std::make_unique<PoisonLock<StoreInner>>(StoreInner{open_store(path)});
}

template <class F>
auto CoreMailStoreHandle::with_store(F&& body) -> decltype(body(std::declval<tovrin_store::MailStore&>())) {
  return call(inner_, std::forward<F>(body));
}

template <class F>
auto CoreMailStoreHandle::with_writer(F&& body) -> decltype(body(std::declval<tovrin_store::MailStore&>())) {
  // Without a second connection, changes go through inner_ and wait on the same lock as the reads.
  return call(writes_ ? *writes_ : inner_, std::forward<F>(body));
}

template <class F>
auto CoreMailStoreHandle::call(PoisonLock<StoreInner>& lock, F&& body)
    -> decltype(body(std::declval<tovrin_store::MailStore&>())) {
  // The body gets the store by reference while inside the lock, and its result is handed back as
  // the call's own. Exceptions other than the two caught here, such as the StoreBridgeError that
  // read_arg() throws, pass these handlers unchanged. The last argument supplies the error for a
  // poisoned lock.
  return lock.with(
      [&](StoreInner& inner) -> decltype(body(inner.store)) {
        try {
          return body(inner.store);
        } catch (const tovrin_store::StoreError& e) {
          throw StoreBridgeError::operation_failed(e.what());
        } catch (const tovrin_wire::JsonError& e) {
          throw StoreBridgeError::operation_failed(e.what());
        }
      },
      [] { return StoreBridgeError::operation_failed(kPoisoned); });
}

tovrin_store::MailStore CoreMailStoreHandle::open_store(const std::string& path) {
  // An empty name would give a private temporary database whose writes vanish on release.
  if (path.empty()) throw StoreBridgeError::open_failed("store path is empty");
  try {
    auto store = tovrin_store::MailStore::open(path);
    // The application's handle reads list pages, searches and single messages, and whole
    // messages for the phishing scan and the invitations: at 64 MB those pages stayed for the
    // session (most of its memory after a first sync). The sync's connections keep theirs.
    store.set_page_cache_limit_kib(kApplicationPageCacheKib);
    return store;
  } catch (const tovrin_store::StoreError& e) {
    throw StoreBridgeError::open_failed(e.what());
  }
}

std::int32_t CoreMailStoreHandle::schema_version() {
  return with_store([](tovrin_store::MailStore& s) { return s.schema_version(); });
}

std::optional<std::string> CoreMailStoreHandle::load_sync_token(std::string_view mailbox_id_json) {
  return with_store([&](tovrin_store::MailStore& s) {
    // The argument is parsed inside the body given to the lock, not before it; the other JSON
    // methods here do the same.
    return s.load_sync_token(read_arg<d::MailboxId>(mailbox_id_json));
  });
}

void CoreMailStoreHandle::save_sync_token(std::string_view mailbox_id_json, std::string_view token) {
  with_writer([&](tovrin_store::MailStore& s) { s.save_sync_token(read_arg<d::MailboxId>(mailbox_id_json), token); });
}

std::string CoreMailStoreHandle::load_message_json(std::string_view message_id_json) {
  return with_store([&](tovrin_store::MailStore& s) {
    return tovrin_wire::to_json(s.load_message(read_arg<d::MessageId>(message_id_json)));
  });
}

std::string CoreMailStoreHandle::list_accounts_json() {
  return with_store([](tovrin_store::MailStore& s) { return tovrin_wire::to_json(s.list_accounts()); });
}

std::string CoreMailStoreHandle::list_messages_json(std::string_view mailbox_id_json) {
  return with_store([&](tovrin_store::MailStore& s) {
    return tovrin_wire::to_json(s.list_messages(read_arg<d::MailboxId>(mailbox_id_json)));
  });
}

void CoreMailStoreHandle::delete_message_json(std::string_view message_id_json) {
  with_writer([&](tovrin_store::MailStore& s) { s.delete_message(read_arg<d::MessageId>(message_id_json)); });
}

std::string CoreMailStoreHandle::list_mailboxes_json(std::string_view account_id) {
  // The account comes as bare UUID text, not as a JSON string, unlike the ids that go through
  // read_arg(); search_messages_json() follows the same rule.
  return with_store([&](tovrin_store::MailStore& s) {
    return tovrin_wire::to_json(s.list_mailboxes(parse_account_id(account_id)));
  });
}

void CoreMailStoreHandle::upsert_account_json(std::string_view account_json) {
  with_writer([&](tovrin_store::MailStore& s) { s.upsert_account(read_arg<d::Account>(account_json)); });
}

void CoreMailStoreHandle::upsert_mailbox_json(std::string_view mailbox_json) {
  with_writer([&](tovrin_store::MailStore& s) { s.upsert_mailbox(read_arg<d::Mailbox>(mailbox_json)); });
}

void CoreMailStoreHandle::upsert_message_json(std::string_view message_json) {
  with_writer([&](tovrin_store::MailStore& s) { s.upsert_message(read_arg<d::Message>(message_json)); });
}

void CoreMailStoreHandle::enqueue_mail_op_json(std::string_view op_json) {
  with_writer([&](tovrin_store::MailStore& s) { s.enqueue_mail_op(read_arg<d::MailOpRecord>(op_json)); });
}

std::string CoreMailStoreHandle::search_messages_json(std::string_view account_id, std::string_view query,
                                                      std::int32_t limit) {
  return with_store([&](tovrin_store::MailStore& s) {
    return tovrin_wire::to_json(s.search_messages(parse_account_id(account_id), query, limit));
  });
}

std::string CoreMailStoreHandle::invoke_json(std::string_view operation, std::optional<std::string_view> payload_json) {
  const auto run = [&](tovrin_store::MailStore& s) {
    // An absent payload becomes the JSON text null, so an operation that reads its payload still
    // has valid JSON to parse, and one that ignores it needs nothing from the caller.
    return store_invoke::dispatch(s, operation, payload_json ? *payload_json : std::string_view("null"));
  };
  // Both connections' pages go.
  if (operation == kReleasePageCache && writes_) with_writer(run);
  // releasePageCache matches no writing verb, so after the writer's turn above it runs again here
  // on the reading connection, and this run gives the answer. Otherwise one run is made:
  // upsertTask begins with a writing verb and takes the writer, listTasks does not and takes the
  // reader.
  return store_invoke::writes(operation) ? with_writer(run) : with_store(run);
}

}  // namespace tovrin_ffi::store_bridge
