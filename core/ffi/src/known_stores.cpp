/*
 * Keeps a process-wide list of the paths of open mail stores and gives IMAP providers functions
 * that read and write their sync tokens, copy records and deletion marks in those stores. A
 * Registration adds its path for as long as it lives; checking_numbering copies a provider and
 * ties the copy to one given store or, without a path, to those registered at the time of each
 * call. The functions open the store anew on each use and hold no connection in between. A file
 * that is gone counts as knowing nothing, while a store that fails to read raises Unreachable. The
 * mutex guards only the list and is not held while a store is open.
 */
#include "tovrin_ffi/known_stores.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_store/error.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/mail_op.hpp"

namespace tovrin_ffi::known_stores {

namespace {

// A function-local static is set up on first use, and C++ makes that thread-safe, so a
// Registration made during static initialization elsewhere still finds a working mutex. The list
// below relies on the same rule.
std::mutex& registry_mutex() {
  static std::mutex mu;
  return mu;
}

// One entry per live registration: two handles on one file count twice.
std::vector<std::string>& registry() {
  // The reference is to the shared list itself: use it only with registry_mutex held. Readers that
  // go on to open stores take a copy through registered_paths.
  static std::vector<std::string> paths;
  return paths;
}

// A store that cannot be read now (busy, say) cannot tell the numbering: the change fails and is
// tried again later, as when the server is away. Never read as "no token", which skips the check.
[[noreturn]] void store_unreadable() {
  // Since this does not return, the catch branches that call it need no return value, even in
  // functions that must give one.
  throw tovrin_providers_common::Unreachable(tovrin_domain::ProviderError::unknown(
      "The local mail store could not be read; the change is tried again shortly."));
}

std::optional<std::string> token_in(const std::string& path, const tovrin_domain::MailboxId& mailbox) {
  try {
    // Opening would create a file that is gone; a vanished store knows nothing.
    if (!std::filesystem::exists(path)) return std::nullopt;
    // The store is a temporary that lives for this one read. An empty result can thus mean a
    // vanished file or a store without a token for the mailbox, but not a failed read.
    return tovrin_store::MailStore::open(path).load_sync_token(mailbox);
  } catch (const tovrin_store::StoreError&) {
    store_unreadable();
  } catch (const std::filesystem::filesystem_error&) {
    // The exists call above is the throwing form, so a path that cannot be examined ends here and
    // is not mistaken for a missing file.
    store_unreadable();
  }
}

// The payload key of the copy a queued move made: {"folder": target, "uidValidity": n, "uid": n}.
constexpr const char* kCopiedToKey = "copiedTo";

// The account's queued move (or trash move) of `source`, in the store at `path`.
std::optional<tovrin_domain::MailOpRecord> queued_move_of(tovrin_store::MailStore& store,
                                                          const tovrin_domain::MessageId& source) {
  // Both sides are normalized before they are compared, so two spellings of one message id that
  // normalize alike still match.
  const std::string wanted = tovrin_domain::normalize(source.provider_message_id);
  for (auto& op : store.fetch_pending_mail_ops_for_account(source.account_id)) {
    if (op.type != tovrin_domain::MailOpType::deleteMessage && op.type != tovrin_domain::MailOpType::moveMessage)
      continue;
    // An op whose payload gives no message id is passed over, so one bad entry does not hide a
    // good one behind it. The first match in the store's order wins, and it is moved out of the
    // fetched list, which is discarded anyway.
    try {
      if (tovrin_domain::normalize(tovrin_sync::mail_op::parse_message_id(source.account_id, op.payload_json)
                                       .provider_message_id) == wanted)
        return std::move(op);
    } catch (const tovrin_domain::ProviderError&) {
    }
  }
  return std::nullopt;
}

using OwnMark = tovrin_providers_imap::ImapMailProvider::OwnMark;

OwnMark own_mark_of(const tovrin_store::MailStore::OwnDeletionMark& kept) {
  OwnMark m;
  m.folder = kept.mailbox;
  m.validity = kept.uid_validity;
  m.uid = kept.uid;
  m.message = kept.provider_message_id;
  m.copy_folder = kept.copy_mailbox;
  // A copy uid of 0 means that no number is known. A mark with copy folder "Trash" and copy uid 0
  // gives copy_folder "Trash" with copy unset: where it went is known, but not under which number.
  if (kept.copy_mailbox && kept.copy_uid != 0)
    m.copy = tovrin_providers_imap::CopiedUid{kept.copy_uid_validity, kept.copy_uid};
  return m;
}

// The copy a mark of ours on `source` names in `target`: kept with the mark, it outlives the change
// that made it (a later change of the same message replaces that one in the queue).
std::optional<tovrin_providers_imap::CopiedUid> copy_of_mark(tovrin_store::MailStore& store,
                                                             const tovrin_domain::MessageId& source,
                                                             const tovrin_domain::MailboxId& target) {
  // The folder must equal the target as written, without normalizing. A mark with no copy folder,
  // or with copy uid 0, is skipped, and the first one that fits is taken.
  for (const auto& kept : store.own_deletion_marks_of(source.account_id, source.provider_message_id))
    if (kept.copy_mailbox == target.provider_mailbox_id && kept.copy_uid != 0)
      return tovrin_providers_imap::CopiedUid{kept.copy_uid_validity, kept.copy_uid};
  return std::nullopt;
}

// Opens the store, runs f on it and returns what f returns, by value, before the store closes. A
// StoreError thrown by f itself is turned into Unreachable as well, not only one from opening.
// Opening can create a missing file, so callers check for existence first.
template <class F>
auto in_store(const std::string& path, F&& f) {
  try {
    auto store = tovrin_store::MailStore::open(path);
    return f(store);
  } catch (const tovrin_store::StoreError&) {
    store_unreadable();
  } catch (const std::filesystem::filesystem_error&) {
    store_unreadable();
  }
}

// Each function captures the path by value, because the provider keeps them long after this call
// has returned.
tovrin_providers_imap::ImapMailProvider::OwnMarks marks_in(const std::string& path) {
  tovrin_providers_imap::ImapMailProvider::OwnMarks marks;
  marks.in_folder = [path](const tovrin_domain::AccountId& account, const std::string& folder, std::uint32_t validity) {
    std::vector<OwnMark> out;
    if (!std::filesystem::exists(path)) return out;
    return in_store(path, [&](tovrin_store::MailStore& store) {
      for (const auto& kept : store.own_deletion_marks_in(account, folder, validity)) out.push_back(own_mark_of(kept));
      return out;
    });
  };
  marks.of_message = [path](const tovrin_domain::AccountId& account, const std::string& message) {
    std::vector<OwnMark> out;
    if (!std::filesystem::exists(path)) return out;
    return in_store(path, [&](tovrin_store::MailStore& store) {
      for (const auto& kept : store.own_deletion_marks_of(account, message)) out.push_back(own_mark_of(kept));
      return out;
    });
  };
  marks.keep = [path](const tovrin_domain::AccountId& account, const OwnMark& mark) {
    if (!std::filesystem::exists(path)) return;
    in_store(path, [&](tovrin_store::MailStore& store) {
      tovrin_store::MailStore::OwnDeletionMark kept;
      kept.mailbox = mark.folder;
      kept.uid_validity = mark.validity;
      kept.uid = mark.uid;
      kept.provider_message_id = mark.message;
      kept.copy_mailbox = mark.copy_folder;
      // Mirrors own_mark_of: without a copy the two numbers stay at the defaults of
      // OwnDeletionMark, while the copy folder is kept either way.
      if (mark.copy) {
        kept.copy_uid_validity = mark.copy->validity;
        kept.copy_uid = mark.copy->uid;
      }
      store.keep_own_deletion_mark(account, kept);
    });
  };
  // IMAP uids mean something only within one folder and one validity, so both go along with the
  // list: uid 42 under validity 7 is not the message with uid 42 under validity 8.
  marks.forget = [path](const tovrin_domain::AccountId& account, const std::string& folder, std::uint32_t validity,
                        const std::vector<std::uint32_t>& uids) {
    if (!std::filesystem::exists(path)) return;
    in_store(path, [&](tovrin_store::MailStore& store) { store.forget_own_deletion_marks(account, folder, validity, uids); });
  };
  return marks;
}

// Looks first at the record in the queued move, then at the marks. The marks step in when no move
// is queued, or when its record is missing, incomplete or for another folder.
std::optional<tovrin_providers_imap::CopiedUid> copy_in(const std::string& path, const tovrin_domain::MessageId& source,
                                                         const tovrin_domain::MailboxId& target) {
  try {
    if (!std::filesystem::exists(path)) return std::nullopt;
    auto store = tovrin_store::MailStore::open(path);
    const auto op = queued_move_of(store, source);
    if (!op) return copy_of_mark(store, source, target);
    // Parsing with exceptions off turns broken JSON into a discarded value, which is not an
    // object. That case ends with no copy and does not fall back to the marks.
    const auto payload = nlohmann::json::parse(op->payload_json, nullptr, false);
    if (!payload.is_object()) return std::nullopt;
    const auto copy = payload.find(kCopiedToKey);
    if (copy == payload.end() || !copy->is_object()) return copy_of_mark(store, source, target);
    const auto folder = copy->find("folder");
    const auto validity = copy->find("uidValidity");
    const auto uid = copy->find("uid");
    // The numbers must have been written as non-negative integers: 42 passes, while -42, 42.0 and
    // "42" do not.
    if (folder == copy->end() || !folder->is_string() || *folder != target.provider_mailbox_id ||
        validity == copy->end() || !validity->is_number_unsigned() || uid == copy->end() || !uid->is_number_unsigned())
      return copy_of_mark(store, source, target);
    // Read as 64 bits so that the range check comes before the narrowing: 4294967301 cast straight
    // to 32 bits would become uid 5 and name another message. A uid of 0 is refused too, while a
    // validity of 0 is let through.
    const auto v = validity->get<std::uint64_t>(), u = uid->get<std::uint64_t>();
    if (v > UINT32_MAX || u == 0 || u > UINT32_MAX) return std::nullopt;
    return tovrin_providers_imap::CopiedUid{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(u)};
  } catch (const tovrin_store::StoreError&) {
    store_unreadable();
  } catch (const std::filesystem::filesystem_error&) {
    store_unreadable();
  }
}

// Whether the store at `path` queues the move of `source`; then the copy is kept with it.
bool keep_copy_in(const std::string& path, const tovrin_domain::MessageId& source,
                  const tovrin_domain::MailboxId& target, tovrin_providers_imap::CopiedUid copy) {
  try {
    if (!std::filesystem::exists(path)) return false;
    auto store = tovrin_store::MailStore::open(path);
    const auto op = queued_move_of(store, source);
    // False tells the caller that this store does not hold the move, so that it can try the next
    // one.
    if (!op) return false;
    auto payload = nlohmann::json::parse(op->payload_json, nullptr, false);
    if (!payload.is_object()) return false;
    // Replaces an earlier record under this key and leaves the rest of the payload as it was. A
    // copy with uid 42 in "Archive" under validity 7 becomes {"folder": "Archive", "uidValidity":
    // 7, "uid": 42}, the shape copy_in reads.
    payload[kCopiedToKey] = {{"folder", target.provider_mailbox_id}, {"uidValidity", copy.validity}, {"uid", copy.uid}};
    store.update_mail_op_payload(op->id, payload.dump());
    return true;
  } catch (const tovrin_store::StoreError&) {
    store_unreadable();
  } catch (const std::filesystem::filesystem_error&) {
    store_unreadable();
  }
}

// Copies the list under the lock, then sorts and trims it outside, so slow store reads do not hold
// up a Registration. The paths b, a, b come out as a, b: each store is visited once and in a fixed
// order.
std::vector<std::string> registered_paths() {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(registry_mutex());
    paths = registry();
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace

Registration::Registration(std::string path) : path_(std::move(path)) {
  std::lock_guard lock(registry_mutex());
  // Uses the member, since the parameter has already been moved from.
  registry().push_back(path_);
}

Registration::~Registration() {
  std::lock_guard lock(registry_mutex());
  auto& paths = registry();
  // Erases a single entry, not each equal one: with two handles on one file, closing the first
  // leaves the path registered for the second.
  if (auto it = std::find(paths.begin(), paths.end(), path_); it != paths.end()) paths.erase(it);
}

// Compares the path as text, so another spelling of the same file is not found. An empty path
// gives false even if one was registered.
bool is_open(const std::string& path) {
  const auto paths = registered_paths();
  return !path.empty() && std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The first token in path order wins. A store that cannot be read ends the search with
// Unreachable, even if a later store could have answered.
std::optional<std::string> sync_token(const tovrin_domain::MailboxId& mailbox) {
  for (const auto& path : registered_paths())
    if (auto token = token_in(path, mailbox)) return token;
  return std::nullopt;
}

std::shared_ptr<const tovrin_providers_common::MailProvider> checking_numbering(
    std::shared_ptr<const tovrin_providers_common::MailProvider> provider, const std::optional<std::string>& path) {
  auto imap = std::dynamic_pointer_cast<const tovrin_providers_imap::ImapMailProvider>(provider);
  if (!imap) return provider;
  // The provider is shared and const, so the functions are attached to a copy and other holders of
  // the original see no change. A provider that is not IMAP was returned as it came.
  auto copy = std::make_shared<tovrin_providers_imap::ImapMailProvider>(*imap);
  if (path) {
    copy->with_known_tokens([store = *path](const tovrin_domain::MailboxId& mailbox) { return token_in(store, mailbox); });
    copy->with_copy_records({[store = *path](const tovrin_domain::MessageId& source, const tovrin_domain::MailboxId& target) {
                               return copy_in(store, source, target);
                             },
                             [store = *path](const tovrin_domain::MessageId& source, const tovrin_domain::MailboxId& target,
                                             tovrin_providers_imap::CopiedUid made) { keep_copy_in(store, source, target, made); }});
    copy->with_own_marks(marks_in(*path));
  } else {
    // Captures nothing: the registered stores are looked up at each call, so one opened after this
    // provider was made is consulted too.
    copy->with_known_tokens([](const tovrin_domain::MailboxId& mailbox) { return sync_token(mailbox); });
    copy->with_copy_records(
        {[](const tovrin_domain::MessageId& source, const tovrin_domain::MailboxId& target)
             -> std::optional<tovrin_providers_imap::CopiedUid> {
           for (const auto& path : registered_paths())
             if (auto made = copy_in(path, source, target)) return made;
           return std::nullopt;
         },
         [](const tovrin_domain::MessageId& source, const tovrin_domain::MailboxId& target,
            tovrin_providers_imap::CopiedUid made) {
           // Stops at the first store that queues the move. If none does, the copy is not recorded
           // here, and a later lookup has only the marks to go by.
           for (const auto& path : registered_paths())
             if (keep_copy_in(path, source, target, made)) return;
         }});
    // Each open store of the account keeps the marks: whichever one the next run reads knows them.
    tovrin_providers_imap::ImapMailProvider::OwnMarks marks;
    marks.in_folder = [](const tovrin_domain::AccountId& account, const std::string& folder, std::uint32_t validity) {
      std::vector<OwnMark> out;
      // The answers of the stores are joined without removing repeats, so a mark kept in two
      // stores appears twice.
      for (const auto& path : registered_paths())
        for (auto& m : marks_in(path).in_folder(account, folder, validity)) out.push_back(std::move(m));
      return out;
    };
    marks.of_message = [](const tovrin_domain::AccountId& account, const std::string& message) {
      std::vector<OwnMark> out;
      for (const auto& path : registered_paths())
        for (auto& m : marks_in(path).of_message(account, message)) out.push_back(std::move(m));
      return out;
    };
    marks.keep = [](const tovrin_domain::AccountId& account, const OwnMark& mark) {
      // A store counts as the account's when it lists at least one mailbox for it. The existence
      // check has to come first, because in_store would create a missing file.
      for (const auto& path : registered_paths())
        if (std::filesystem::exists(path) &&
            in_store(path, [&](tovrin_store::MailStore& store) { return !store.list_mailboxes(account).empty(); }))
          marks_in(path).keep(account, mark);
    };
    marks.forget = [](const tovrin_domain::AccountId& account, const std::string& folder, std::uint32_t validity,
                      const std::vector<std::uint32_t>& uids) {
      // Unlike keep, this asks no store whether it lists the account's mailboxes, so a mark is
      // also dropped where the mailboxes have gone since.
      for (const auto& path : registered_paths()) marks_in(path).forget(account, folder, validity, uids);
    };
    copy->with_own_marks(std::move(marks));
  }
  return copy;
}

}  // namespace tovrin_ffi::known_stores
