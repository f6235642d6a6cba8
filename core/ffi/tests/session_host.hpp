/*
 * Lets a test stand in for the application: it fills one process-wide host with values, C
 * callbacks read them back, and small classes own the library's handles and turn calls into an
 * Outcome. A method call takes a fresh status, a cloned reference from ref() and arguments wrapped
 * by arg(), and outcome_of() then gives its code and text. The clone matters because a method uses
 * up the reference it is given, while the wrapper keeps its own until its destructor. The host's
 * maps outlive a test, so a test resets and fills them before it opens a session that will ask for
 * values.
 */
#pragma once
// A host side for the session tests: the callback table answers configuration values and
// secrets from maps, and the calls of the session objects through the shared library.

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core_library.hpp"

namespace tovrin_ffi_test {

// The callbacks and reset() hold mu while they touch the containers. A test that changes a map
// while a session may be calling has to hold it too.
struct SessionHost {
  std::mutex mu;
  std::map<std::string, std::string> configs;
  std::map<std::string, std::string> secrets;
  // Every number given to host_free, in call order. A handle freed twice stands here twice, so a
  // test can check for exactly one release.
  std::vector<uint64_t> freed;

  // The callbacks are plain function pointers and carry no object, so they reach the state through
  // this one instance, built on first use.
  static SessionHost& get() {
    static SessionHost host;
    return host;
  }
  void reset() {
    std::lock_guard lock(mu);
    configs.clear();
    secrets.clear();
    freed.clear();
  }
};

// A key the map lacks answers none(), while a key stored with empty text answers some(""), so the
// two stay apart. Pass only maps of SessionHost: the lock taken below is the host's and guards no
// other map.
inline void host_answer(const std::map<std::string, std::string>& values, TovrinString key, TovrinCoreBuffer* result) {
  // The key is taken before the lock, so mu covers just the lookup and the encoding of the value
  // found.
  std::string k = take(key);
  std::string encoded;
  {
    std::lock_guard lock(SessionHost::get().mu);
    auto it = values.find(k);
    encoded = it == values.end() ? none() : some(it->second);
  }
  *result = arg(encoded);
}

inline void host_load_config(uint64_t, TovrinString key, TovrinCoreBuffer* result, TovrinCoreCallStatus*) {
  host_answer(SessionHost::get().configs, key, result);
}
inline void host_load_secret(uint64_t, TovrinString key, TovrinCoreBuffer* result, TovrinCoreCallStatus*) {
  host_answer(SessionHost::get().secrets, key, result);
}
// Refuses the call with code 2, the code the library's own internal errors carry, and leaves the
// result unwritten. The arguments are still taken, though their text is dropped, because the
// callback has to use up the buffers it receives even when it refuses.
inline void host_no_post(uint64_t, TovrinString a, TovrinString b, TovrinString c, TovrinString d, TovrinCoreBuffer*,
                         TovrinCoreCallStatus* st) {
  for (auto buf : {a, b, c, d}) take(buf);
  st->code = 2;
}
// The braced list of mixed parameter types compiles only because these buffer types are names for
// one and the same type. A parameter of another type would need a take of its own.
inline void host_no_eas(uint64_t, TovrinString a, TovrinString b, TovrinBytes c, TovrinCoreBuffer*,
                        TovrinCoreCallStatus* st) {
  for (auto buf : {a, b, c}) take(buf);
  st->code = 2;
}
inline void host_no_bearer(uint64_t, TovrinString a, TovrinString b, TovrinString c, TovrinOptionalBytes d,
                           TovrinString e, TovrinOptionalString f, TovrinCoreBuffer*, TovrinCoreCallStatus* st) {
  for (auto buf : {a, b, c, d, e, f}) take(buf);
  st->code = 2;
}
inline void host_free(uint64_t h) {
  std::lock_guard lock(SessionHost::get().mu);
  SessionHost::get().freed.push_back(h);
}

// Entries go by position. The secret and the configuration loader have the same signature, so
// swapping them would compile and answer secrets from the configuration map.
inline const TovrinAccountSecretsCallbackVTable kSessionHostTable{host_load_secret, host_load_config, host_no_post,
                                                                  host_no_eas,      host_no_bearer,   host_free, nullptr, nullptr};

// The time now plus `seconds`, in the store's text form: a change made at that moment.
inline std::string stamp_from_now(int seconds) {
  // A negative count gives a moment in the past. The fraction of the current second is lost, so
  // two calls within one second give the same text.
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + seconds;
  std::tm utc{};
  gmtime_r(&t, &utc);
  // The text has 20 characters, as in 2023-11-14T22:13:20Z, and the terminator makes 21.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A folder of its own for each test, removed at its end.
class TestFolder {
 public:
  // Construct it inside a running test: outside one, current_test_info() is null. The process id
  // keeps test programs that run side by side apart.
  TestFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("tovrin_ffi_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    // With an error code remove_all reports a failure instead of throwing it, and an exception
    // leaving a destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A store handle over the same file, as the application keeps one beside its sessions.
class StoreHandle {
 public:
  // A failed open throws, so the destructor does not run for it and no null handle is freed.
  explicit StoreHandle(const std::string& path) {
    auto st = fresh_status();
    h_ = CORE_FN(tovrin_core_fn_constructor_core_mail_store_handle_open)(arg(path), &st);
    if (st.code != 0) throw std::runtime_error("store handle: " + outcome_of(st).text);
  }
  ~StoreHandle() {
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_free_core_mail_store_handle)(h_, &st);
  }
  // Hands out one more counted reference for a call to use up. Passing h_ itself would spend the
  // reference that the destructor frees later.
  TovrinHandle ref() const {
    auto st = fresh_status();
    return CORE_FN(tovrin_core_fn_clone_core_mail_store_handle)(h_, &st);
  }
  // A named store operation; its answer text.
  std::string invoke(const std::string& op, const std::optional<std::string>& payload) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_invoke_json)(ref(), arg(op),
                                                                              arg(payload ? some(*payload) : none()), &st);
    auto o = outcome_of(st, r);
    if (o.code != 0) throw std::runtime_error(op + ": " + o.text);
    return o.text;
  }

 private:
  TovrinHandle h_ = nullptr;
};

// CoreSyncSession through the library.
class SyncSession {
 public:
  // Does not throw on failure: the outcome is kept in construction and the handle stays null, so a
  // test can examine a refused session. Check ok() before any other call.
  SyncSession(const std::string& path, const std::string& account, const std::string& type, uint64_t callback = 1) {
    auto st = fresh_status();
    h_ = CORE_FN(tovrin_core_fn_constructor_core_sync_session_new)(arg(path), arg(account), arg(type), callback, &st);
    construction = outcome_of(st);
  }
  ~SyncSession() {
    // Freeing a null handle is an error to the library, so a session that was not built is
    // skipped.
    if (h_ == nullptr) return;
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_free_core_sync_session)(h_, &st);
  }
  bool ok() const { return h_ != nullptr; }
  TovrinHandle ref() const {
    auto st = fresh_status();
    return CORE_FN(tovrin_core_fn_clone_core_sync_session)(h_, &st);
  }

  Outcome hydrate(const std::string& message_id_json) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_sync_session_hydrate_message_json)(ref(), arg(message_id_json), &st);
    return outcome_of(st, r);
  }
  Outcome refresh_mailbox(const std::string& mailbox_id_json) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_sync_session_refresh_mailbox_json)(ref(), arg(mailbox_id_json), &st);
    return outcome_of(st, r);
  }
  Outcome refresh_mailboxes() const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_sync_session_refresh_mailboxes_json)(ref(), &st);
    return outcome_of(st, r);
  }
  // text: the pass's answer ({"more", "movedMessages"}).
  Outcome drain() const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_sync_session_drain_mail_op_queue)(ref(), &st);
    return outcome_of(st, r);
  }
  // text "1" or "0" on success ("more").
  Outcome process_once() const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_sync_session_process_mail_op_queue_once)(ref(), &st);
    auto o = outcome_of(st, r);
    // Only a success is reduced to a digit, a failure keeps its error text. The search is for the
    // exact spelling without blanks, so {"more":true} gives "1" and anything else gives "0".
    if (o.code == 0) o.text = o.text.find(R"("more":true)") != std::string::npos ? "1" : "0";
    return o;
  }
  Outcome list_ews_item_ids(const std::string& mailbox_id_json) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_sync_session_list_ews_item_ids_json)(ref(), arg(mailbox_id_json), &st);
    return outcome_of(st, r);
  }
  // No token travels as none(), which differs from an empty token sent as some("").
  Outcome sync_ews_page(const std::string& mailbox_id_json, const std::optional<std::string>& token) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_sync_session_sync_ews_mailbox_page_json)(
        ref(), arg(mailbox_id_json), arg(token ? some(*token) : none()), &st);
    return outcome_of(st, r);
  }
  Outcome sync_ews_hierarchy(const std::optional<std::string>& token) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_sync_session_sync_ews_folder_hierarchy_json)(
        ref(), arg(token ? some(*token) : none()), &st);
    return outcome_of(st, r);
  }

  Outcome construction;

 private:
  TovrinHandle h_ = nullptr;
};

// CoreMailSession through the library: the direct changes.
class MailSession {
 public:
  MailSession(const std::string& account, const std::string& type, uint64_t callback = 1) {
    auto st = fresh_status();
    h_ = CORE_FN(tovrin_core_fn_constructor_core_mail_session_new)(arg(account), arg(type), callback, &st);
    construction = outcome_of(st);
  }
  ~MailSession() {
    if (h_ == nullptr) return;
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_free_core_mail_session)(h_, &st);
  }
  // A copy would hold the same handle, and both destructors would free it.
  MailSession(const MailSession&) = delete;
  MailSession& operator=(const MailSession&) = delete;
  TovrinHandle ref() const {
    auto st = fresh_status();
    return CORE_FN(tovrin_core_fn_clone_core_mail_session)(h_, &st);
  }

  Outcome fetch(const std::string& message_id_json) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_session_fetch_message_json)(ref(), arg(message_id_json), &st);
    return outcome_of(st, r);
  }
  Outcome flags(const std::string& message_id_json, const std::string& flags_json) const {
    // The call returns no buffer, so the outcome comes from the status alone. The same holds for
    // move and remove.
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_method_core_mail_session_update_flags_json)(ref(), arg(message_id_json), arg(flags_json),
                                                                      &st);
    return outcome_of(st);
  }
  Outcome move(const std::string& message_id_json, const std::string& target_mailbox_id_json) const {
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_method_core_mail_session_move_message_json)(ref(), arg(message_id_json),
                                                                      arg(target_mailbox_id_json), &st);
    return outcome_of(st);
  }
  Outcome remove(const std::string& message_id_json) const {
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_method_core_mail_session_delete_message_json)(ref(), arg(message_id_json), &st);
    return outcome_of(st);
  }

  Outcome construction;

 private:
  TovrinHandle h_ = nullptr;
};

// The parts are pasted in as they stand, so they must hold nothing JSON would escape, such as a
// quote or a backslash.
inline std::string mailbox_id_json(const std::string& account, const std::string& folder) {
  return R"({"accountId":")" + account + R"(","providerMailboxId":")" + folder + R"("})";
}
inline std::string message_id_json(const std::string& account, const std::string& id) {
  return R"({"accountId":")" + account + R"(","providerMessageId":")" + id + R"("})";
}

}  // namespace tovrin_ffi_test
