// One folder sync through the fetch pipeline into a real store file: 500 new headers, 24 bodies.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"

namespace {

using namespace tovrin_sync;
using tovrin_domain::Message;
using tovrin_domain::ProviderError;

// Builds a message that differs from others only through n: mailbox "INBOX" and 7 give the id
// "INBOX:7", and a larger n means an older received_at. No body is set, so a body has to come from
// fetch_message.
Message header(const MailboxId& mailbox, int n) {
  Message m;
  m.provider_message_id = mailbox.provider_mailbox_id + ":" + std::to_string(n);
  m.id = tovrin_domain::MessageId{mailbox.account_id, m.provider_message_id};
  m.account_id = mailbox.account_id;
  m.mailbox_ids = {mailbox};
  m.from = tovrin_domain::MailAddress{std::nullopt, "sender@example.org"};
  m.subject = "Subject " + std::to_string(n);
  m.received_at = tovrin_domain::now_utc() - std::chrono::seconds(n);
  m.sync_version = std::to_string(n);
  return m;
}

// Stands in for a mail server, so no network time is measured. Only sync_mailbox and fetch_message
// do real work; the two discovery calls return empty values and the rest throw, so a pipeline that
// starts calling one of them fails visibly instead of measuring a no-op.
class Provider : public tovrin_providers_common::MailProvider {
 public:
  int batch = 500;
  // Mutable because sync_mailbox is const yet must never repeat a number; a repeated one would
  // turn an insert into an update.
  mutable int next = 1;
  tovrin_domain::ProviderCapabilities discover_capabilities(AccountId) const override { return {}; }
  std::vector<tovrin_domain::Mailbox> list_mailboxes(AccountId) const override { return {}; }
  tovrin_domain::MailboxSyncResult sync_mailbox(const MailboxId& mailbox,
                                                std::optional<tovrin_domain::SyncToken>) const override {
    // The token passed in is ignored, and every call yields unseen messages: the first gives 1 to
    // 500 with next token "501", the second 501 to 1000 with "1001".
    tovrin_domain::MailboxSyncResult r;
    for (int i = 0; i < batch; ++i) r.messages.push_back(header(mailbox, next++));
    r.next_sync_token = tovrin_domain::SyncToken{std::to_string(next)};
    return r;
  }
  Message fetch_message(const tovrin_domain::MessageId& id) const override {
    Message m = header(MailboxId{id.account_id, "INBOX"}, 0);
    // The header was built with number 0, so both ids are replaced to make the reply match the
    // message asked for.
    m.id = id;
    m.provider_message_id = id.provider_message_id;
    m.body_plain = std::string(2000, 'x');
    m.store_has_body_payload = true;
    m.attachment_metadata_confirmed = true;
    return m;
  }
  Message send_message(const tovrin_domain::MessageDraft&) const override { throw unused(); }
  Message save_draft(const tovrin_domain::MessageDraft&) const override { throw unused(); }
  void move_message(const tovrin_domain::MessageId&, const MailboxId&) const override { throw unused(); }
  void update_flags(const tovrin_domain::MessageId&, const std::vector<tovrin_domain::MessageFlag>&) const override {
    throw unused();
  }
  void delete_message(const tovrin_domain::MessageId&) const override { throw unused(); }
  void empty_mailbox(const MailboxId&) const override { throw unused(); }
  tovrin_domain::Mailbox create_mailbox(AccountId, const std::string&, const std::optional<MailboxId>&) const override {
    throw unused();
  }
  void rename_mailbox(const MailboxId&, const std::string&) const override { throw unused(); }
  void delete_mailbox(const MailboxId&) const override { throw unused(); }
  void mark_all_as_read(const MailboxId&) const override { throw unused(); }

 private:
  static ProviderError unused() { return ProviderError::unknown("unused"); }
};

void BM_IncrementalFolderSync(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "tovrin-sync-bench-XXXXXX").string();
  // mkdtemp fills in the six X characters in place, hence the writable string.
  if (!mkdtemp(dir.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  auto store = tovrin_store::MailStore::open(dir + "/mail.sqlite");
  tovrin_domain::Account account;
  account.id = AccountId::create();
  account.provider_type = ProviderType::imapSmtp;
  store.upsert_account(account);
  tovrin_domain::Mailbox inbox;
  inbox.id = MailboxId{account.id, "INBOX"};
  inbox.account_id = account.id;
  inbox.provider_mailbox_id = "INBOX";
  inbox.name = "Inbox";
  inbox.role = MailboxRole::inbox;
  store.upsert_mailbox(inbox);
  store.save_sync_token(inbox.id, "1");
  Provider provider;
  // Store and provider outlive each pass, so later passes insert into a larger store.
  for (auto _ : state) {
    auto batch = run_mailbox_fetch_pipeline(nullptr, store, provider, inbox.id, 24, ProviderType::imapSmtp);
    benchmark::DoNotOptimize(batch.outcome.upserts);
  }
  state.SetItemsProcessed(state.iterations() * provider.batch);
  // Counts the numbers handed out, not rows read back: next at 5001 gives 5000.
  state.counters["stored_messages"] = static_cast<double>(provider.next - 1);
  std::filesystem::remove_all(dir);
}
// The count is fixed because the cost depends on how full the store is; a count chosen by elapsed
// time would average over different store sizes.
BENCHMARK(BM_IncrementalFolderSync)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
