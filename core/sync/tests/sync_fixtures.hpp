/*
 * Declares the shared test doubles for the sync tests: a store on disk that cleans up after
 * itself, and two fakes that answer from scripts and record what they were asked. FakeMailProvider
 * stands in for a whole mail provider, FakePort for the paged Exchange port. Tests fill the public
 * fields or queues first, run the sync, then read the recorded tokens and ids. Queued answers are
 * used up one per call, whereas contents, folders and listings stay and answer repeatedly.
 */
#pragma once
// Real store files in a temporary folder, message builders and a scripted mail provider.
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tovrin_domain/mail_op.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/domain.hpp"
#include "tovrin_sync/ews_page_port.hpp"

namespace tovrin_sync::testing {

using tovrin_domain::Message;
using tovrin_domain::MessageId;
using tovrin_domain::ProviderError;

// Owns its directory, which the destructor deletes. A copy would delete the same files a second
// time, so copying is deleted, and with it the implicit move; hold one as a local or a member.
class TempStore {
 public:
  TempStore();
  ~TempStore();
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  const std::string& path() const { return path_; }
  tovrin_store::MailStore& store() { return store_; }

  AccountId add_account(ProviderType type);
  MailboxId add_mailbox(const AccountId& account, const std::string& name, MailboxRole role = MailboxRole::inbox);
  void queue_op(const AccountId& account, tovrin_domain::MailOpType type, const std::string& payload_json,
                std::optional<std::string> dedup_key = std::nullopt);
  std::vector<std::string> stored_ids(const MailboxId& mailbox);
  // The folder's listed messages whose body is complete (none left to fetch), in list order.
  std::vector<std::string> complete_ids(const MailboxId& mailbox);

 private:
  // Declaration order matters: path_ is built from dir_, and store_ opens path_, so the three must
  // be initialised in this order.
  std::filesystem::path dir_;
  std::string path_;
  tovrin_store::MailStore store_;
};

// A header-only copy as a sync answers it: no body, not list-ready.
Message stub(const MailboxId& mailbox, const std::string& provider_id, Timestamp received,
             std::optional<std::string> sync_version = std::nullopt);
// The same message with its content, as a fetch answers it.
Message full(const MailboxId& mailbox, const std::string& provider_id, Timestamp received,
             std::optional<std::string> sync_version = std::nullopt);

Timestamp at(std::int64_t unix_seconds);

// The provider interface is const, so the fields that its methods change, the queue and the two
// records, are mutable. There is no lock around them.
class FakeMailProvider : public tovrin_providers_common::MailProvider {
 public:
  using Answer = std::variant<tovrin_domain::MailboxSyncResult, ProviderError>;

  mutable std::deque<Answer> sync_answers;  // empty: answers an empty result
  // One entry per sync call, in order; an empty entry means the call came without a token.
  mutable std::vector<std::optional<std::string>> tokens_seen;
  std::map<std::string, Message> contents;  // by provider message id
  // Ids whose fetch times out on each attempt until the test takes them out of the set.
  std::set<std::string> failing_fetches;
  mutable std::vector<std::string> fetched;
  std::vector<tovrin_domain::Mailbox> folders;
  // Not used up by a throw: while it is set, each list_mailboxes call fails.
  std::optional<ProviderError> list_error;

  void answer(std::vector<Message> messages, std::optional<std::string> next_token,
              std::vector<std::string> removed = {});
  // Goes into the same queue as answer(), so answer, fail, answer scripts a good sync, an error
  // and another good sync.
  void fail(ProviderError error) { sync_answers.emplace_back(std::move(error)); }

  tovrin_domain::ProviderCapabilities discover_capabilities(AccountId) const override { return {}; }
  std::vector<tovrin_domain::Mailbox> list_mailboxes(AccountId) const override;
  tovrin_domain::MailboxSyncResult sync_mailbox(const MailboxId& mailbox,
                                                std::optional<tovrin_domain::SyncToken> token) const override;
  Message fetch_message(const MessageId& id) const override;
  Message send_message(const tovrin_domain::MessageDraft&) const override { throw unused(); }
  Message save_draft(const tovrin_domain::MessageDraft&) const override { throw unused(); }
  void move_message(const MessageId&, const MailboxId&) const override { throw unused(); }
  void update_flags(const MessageId&, const std::vector<tovrin_domain::MessageFlag>&) const override { throw unused(); }
  void delete_message(const MessageId&) const override { throw unused(); }
  void empty_mailbox(const MailboxId&) const override { throw unused(); }
  tovrin_domain::Mailbox create_mailbox(AccountId, const std::string&, const std::optional<MailboxId>&) const override {
    throw unused();
  }
  void rename_mailbox(const MailboxId&, const std::string&) const override { throw unused(); }
  void delete_mailbox(const MailboxId&) const override { throw unused(); }
  void mark_all_as_read(const MailboxId&) const override { throw unused(); }

 private:
  // Returns the error instead of throwing it, so the non-void overrides above can consist of a
  // single throw and need no return value.
  static ProviderError unused() { return ProviderError::unknown("not used by the sync engine"); }
};

// Its interface is not const, so plain fields suffice. Pages are consumed like the provider's
// answers.
class FakePort : public EwsMailboxPagePort {
 public:
  std::deque<std::variant<tovrin_domain::EwsSyncPage, ProviderError>> pages;  // empty: a last, empty page
  std::vector<std::optional<std::string>> tokens_seen;
  // Either the ids or an error, held for good: repeated list_item_ids calls get the same result,
  // and list_calls counts the failed ones too.
  std::variant<std::vector<std::string>, ProviderError> listing = std::vector<std::string>{};
  int list_calls = 0;
  std::map<std::string, Message> contents;
  std::vector<std::string> fetched;

  tovrin_domain::EwsSyncPage sync_mailbox_page(const MailboxId&, const std::optional<std::string>& token) override {
    tokens_seen.push_back(token);
    if (pages.empty()) return tovrin_domain::EwsSyncPage{{}, {}, {}, "S-end", true};
    auto next = std::move(pages.front());
    pages.pop_front();
    if (auto* e = std::get_if<ProviderError>(&next)) throw *e;
    return std::get<tovrin_domain::EwsSyncPage>(std::move(next));
  }
  std::vector<std::string> list_item_ids(const MailboxId&) override {
    ++list_calls;
    if (auto* e = std::get_if<ProviderError>(&listing)) throw *e;
    return std::get<std::vector<std::string>>(listing);
  }
  Message fetch_message(const MessageId& id) override {
    fetched.push_back(id.provider_message_id);
    auto it = contents.find(id.provider_message_id);
    // An id without contents is a timeout here, where FakeMailProvider rejects it; a test of a
    // refused message has to mind which fake it uses.
    if (it == contents.end()) throw ProviderError::network_timeout();
    return it->second;
  }
};

}  // namespace tovrin_sync::testing
