/*
 * Sets up a real store in a fresh temporary directory, fills it with accounts, folders and
 * messages, and plays back scripted provider answers. TempStore owns the directory and the open
 * store and removes the files at the end. A test builds messages with stub or full, queues them
 * through FakeMailProvider::answer and runs the code under test; sync_mailbox hands the answers
 * out in the order queued. Afterwards stored_ids, complete_ids, tokens_seen and fetched show what
 * happened.
 */
#include "sync_fixtures.hpp"

#include <cstdlib>
#include <set>

namespace tovrin_sync::testing {

TempStore::TempStore()
    : dir_([] {
        // mkdtemp writes the unique name over the six X characters in place, so the template has
        // to be a writable string. Each TempStore thus gets a directory of its own.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tovrin-sync-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        return std::filesystem::path(tmpl);
      }()),
      path_((dir_ / "mail.sqlite").string()),
      store_(tovrin_store::MailStore::open(path_)) {}

TempStore::~TempStore() {
  // The error_code overload keeps a failed removal from throwing out of the destructor. This body
  // runs before store_ is destroyed, so the files go while the store still has them open, which
  // POSIX allows.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

AccountId TempStore::add_account(ProviderType type) {
  tovrin_domain::Account account;
  account.id = AccountId::create();
  account.display_name = "Test";
  account.email_address = "someone@example.org";
  account.provider_type = type;
  store_.upsert_account(account);
  return account.id;
}

MailboxId TempStore::add_mailbox(const AccountId& account, const std::string& name, MailboxRole role) {
  tovrin_domain::Mailbox m;
  // One string serves as id, provider id and display name, so a test can find the folder again by
  // the name it gave.
  m.id = MailboxId{account, name};
  m.account_id = account;
  m.provider_mailbox_id = name;
  m.name = name;
  m.role = role;
  store_.upsert_mailbox(m);
  return m.id;
}

void TempStore::queue_op(const AccountId& account, tovrin_domain::MailOpType type, const std::string& payload_json,
                         std::optional<std::string> dedup_key) {
  auto op = tovrin_domain::MailOpRecord::create(account, type, payload_json);
  op.dedup_key = std::move(dedup_key);
  store_.enqueue_mail_op(op);
}

std::vector<std::string> TempStore::stored_ids(const MailboxId& mailbox) {
  std::vector<std::string> ids;
  for (const auto& m : store_.list_messages(mailbox)) ids.push_back(m.provider_message_id);
  // Sorted, so that expectations do not depend on the order in which the store lists messages.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> TempStore::complete_ids(const MailboxId& mailbox) {
  // Subtracts the waiting messages from the displayed ones and keeps the display order: with c, a,
  // b shown and a waiting, the result is c, b.
  std::set<std::string> waiting;
  for (const auto& m : store_.list_messages_pending_list_display(mailbox, -1)) waiting.insert(m.provider_message_id);
  std::vector<std::string> ids;
  for (const auto& m : store_.list_messages_for_display(mailbox))
    if (!waiting.count(m.provider_message_id)) ids.push_back(m.provider_message_id);
  return ids;
}

Timestamp at(std::int64_t unix_seconds) { return tovrin_domain::timestamp_from_unix(unix_seconds); }

Message stub(const MailboxId& mailbox, const std::string& provider_id, Timestamp received,
             std::optional<std::string> sync_version) {
  Message m;
  m.id = MessageId{mailbox.account_id, provider_id};
  m.account_id = mailbox.account_id;
  m.provider_message_id = provider_id;
  m.mailbox_ids = {mailbox};
  m.from = tovrin_domain::MailAddress{std::nullopt, "sender@example.org"};
  m.subject = "Subject " + provider_id;
  m.received_at = received;
  m.sync_version = std::move(sync_version);
  return m;
}

Message full(const MailboxId& mailbox, const std::string& provider_id, Timestamp received,
             std::optional<std::string> sync_version) {
  Message m = stub(mailbox, provider_id, received, std::move(sync_version));
  m.body_plain = "Body of " + provider_id;
  m.snippet = "Body of " + provider_id;
  // Set by hand, since filling in the body text does not set either flag on the struct.
  m.store_has_body_payload = true;
  m.attachment_metadata_confirmed = true;
  return m;
}

void FakeMailProvider::answer(std::vector<Message> messages, std::optional<std::string> next_token,
                              std::vector<std::string> removed) {
  tovrin_domain::MailboxSyncResult r;
  r.messages = std::move(messages);
  if (next_token) r.next_sync_token = tovrin_domain::SyncToken{*next_token};
  r.removed_provider_message_ids = std::move(removed);
  sync_answers.emplace_back(std::move(r));
}

std::vector<tovrin_domain::Mailbox> FakeMailProvider::list_mailboxes(AccountId) const {
  if (list_error) throw *list_error;
  return folders;
}

tovrin_domain::MailboxSyncResult FakeMailProvider::sync_mailbox(const MailboxId&,
                                                                std::optional<tovrin_domain::SyncToken> token) const {
  // Recorded before an answer is chosen, so a sync that fails leaves its token here too.
  tokens_seen.push_back(token ? std::optional<std::string>(token->value) : std::nullopt);
  if (sync_answers.empty()) return {};
  Answer next = std::move(sync_answers.front());
  // Popped before the throw below: a queued error fails one call, and the next call gets the next
  // answer.
  sync_answers.pop_front();
  if (auto* error = std::get_if<ProviderError>(&next)) throw *error;
  return std::get<tovrin_domain::MailboxSyncResult>(std::move(next));
}

Message FakeMailProvider::fetch_message(const MessageId& id) const {
  // Failed attempts are recorded as well. An id in failing_fetches times out even if contents
  // holds it, while an unknown id is rejected by the server, so a test can tell the two errors
  // apart.
  fetched.push_back(id.provider_message_id);
  if (failing_fetches.count(id.provider_message_id)) throw ProviderError::network_timeout();
  auto it = contents.find(id.provider_message_id);
  if (it == contents.end()) throw ProviderError::server_rejected("no such message");
  return it->second;
}

}  // namespace tovrin_sync::testing
