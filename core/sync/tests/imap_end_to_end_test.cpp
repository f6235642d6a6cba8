// Work items executed for an IMAP account against the real Dovecot peer, into a real store file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <utility>

#include "sync_fixtures.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_providers_imap/wire.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_sync/mail_op.hpp"
#include "tovrin_sync/orchestrator_json.hpp"
#include "tovrin_sync/sync_orchestrator_bridge.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/smtp_sink.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "tovrin_test/wait_bound.hpp"

namespace tovrin_sync {
namespace {

using namespace testing;
using tovrin_domain::MessageFlag;

using Layout = tovrin_test::DovecotPeer::Layout;

// A run's fetching is bounded by time, not by count, so a loaded machine needs more runs to
// finish a folder: a loop of runs goes on while they make progress, and ends once this many in a
// row did nothing.
constexpr int kIdleRuns = 5;
// The server layout of the test running now (every test runs on each, see the end of the file).
Layout g_layout = Layout::plain;

// Started by the first test that needs it: every test runs in a process of its own, and the
// other tests of this program must not pay for a Dovecot start.
struct Peers {
  std::map<Layout, std::unique_ptr<tovrin_test::DovecotPeer>> instances;
  std::map<Layout, int> tests;  // the tests each has served in this process, the one running too
};
Peers& peers() {
  static Peers p;
  return p;
}
tovrin_test::DovecotPeer& peer() {
  auto& instance = peers().instances[g_layout];
  if (!instance) {
    tovrin_test::DovecotPeer::Options options;
    options.layout = g_layout;
    instance = std::make_unique<tovrin_test::DovecotPeer>(options);
  }
  return *instance;
}

// Each test has folders of its own, but the INBOX is the server's one: a test that fills it gets
// a server no earlier test of this process used, whose UIDs follow its seeding (another test's
// expunged messages would come back under new UIDs, its flags and extra mail would stay).
tovrin_test::DovecotPeer& fresh_inbox() {
  auto& served = peers().tests[g_layout];
  if (served > 1) {
    peers().instances[g_layout].reset();
    served = 1;
  }
  return peer();
}

// The full name of a folder `name` on the server of this test's layout ("INBOX.Work" there).
std::string path(const std::string& name) { return peer().folder(name); }

tovrin_providers_imap::ImapConfig peer_config() {
  tovrin_providers_imap::ImapConfig c;
  c.host = peer().host();
  c.port = static_cast<std::uint16_t>(peer().tls_port());
  c.username = peer().user();
  c.transport.ca_file = peer().ca_file();
  c.transport.io_timeout = std::chrono::seconds(20);
  return c;
}

tovrin_providers_imap::ImapMailProvider real_provider() {
  return tovrin_providers_imap::ImapMailProvider(peer_config(), peer().password());
}

// Another mail program marks a message of `folder` read or unread on the server, over a
// session of its own: not a change of this program's, which the store would hold.
void others_mark_read(const std::string& folder, std::uint32_t uid, bool read) {
  namespace wire = tovrin_providers_imap::wire;
  const auto c = peer_config();
  auto s = wire::Session::connect({c.host, c.port}, c.transport);
  for (const auto& command : {wire::Command("LOGIN").string(peer().user()).string(peer().password()),
                              wire::Command("SELECT").mailbox(folder),
                              wire::Command("UID STORE").atom(std::to_string(uid)).raw(read ? "+FLAGS.SILENT (\\Seen)"
                                                                                          : "-FLAGS.SILENT (\\Seen)")})
    ASSERT_TRUE(s->run(command).ok());
  s->logout();
}

// The real provider; optionally takes the server down after a number of message fetches, as a
// dropped connection in the middle of a sync would.
class ImapFactory : public MailProviderFactory {
 public:
  int stop_server_after_fetches = -1;
  // Runs once, right after the next folder listing came back (the listing is then older than it).
  std::function<void()> after_listing;
  // A listing from this UID on fails, as one over a dropped connection would (a walk asks for
  // pages side by side: which of them comes back first is the server's choice).
  std::optional<std::uint32_t> refuse_listing_from;
  // A listing from `from` waits (up to 10 s) until one from `until` has begun; `met` tells
  // whether it did.
  struct Hold {
    std::uint32_t from, until;
    bool met = false;
  };
  std::optional<Hold> hold;
  std::mutex hooks;
  std::condition_variable listing_began;
  std::set<std::uint32_t> listed_from;
  // The same, right after the server next told what became of the mail listed before.
  std::function<void()> after_check;
  // Folder listings asked of the server.
  std::atomic<int> listings{0};
  // Looks at what became of the mail listed before (two searches up to the folder's position).
  std::atomic<int> checks{0};

  std::shared_ptr<tovrin_providers_common::MailProvider> build_provider(const AccountId&, ProviderType) override {
    struct Interrupting : FakeMailProvider {
      tovrin_providers_imap::ImapMailProvider inner = real_provider();
      mutable int left = -1;
      ImapFactory* owner = nullptr;
      std::vector<tovrin_domain::Mailbox> list_mailboxes(AccountId a) const override { return inner.list_mailboxes(a); }
      tovrin_domain::MailboxSyncResult sync_mailbox(const MailboxId& m,
                                                    std::optional<tovrin_domain::SyncToken> t) const override {
        ++owner->listings;
        const std::uint32_t from = t ? static_cast<std::uint32_t>(std::stoul(t->value.substr(t->value.find('/') + 1))) : 0;
        {
          std::unique_lock guard(owner->hooks);
          owner->listed_from.insert(from);
          owner->listing_began.notify_all();
          if (auto& h = owner->hold; h && h->from == from)
            h->met = owner->listing_began.wait_for(guard, tovrin_test::kWaitBound,
                                                   [&] { return owner->listed_from.count(h->until) != 0; });
        }
        if (owner->refuse_listing_from == from) throw ProviderError::network_timeout();
        auto listing = inner.sync_mailbox(m, std::move(t));
        std::function<void()> hook;
        {
          std::lock_guard guard(owner->hooks);
          hook = std::exchange(owner->after_listing, nullptr);
        }
        if (hook) hook();
        return listing;
      }
      std::vector<Message> newest_messages(const MailboxId& m, std::size_t limit) const override {
        return inner.newest_messages(m, limit);
      }
      bool lists_only_newer_mail() const override { return inner.lists_only_newer_mail(); }
      std::optional<tovrin_domain::SyncToken> listing_end_after(const MailboxId& m,
                                                                const tovrin_domain::SyncToken& t) const override {
        return inner.listing_end_after(m, t);
      }
      bool listed_mail_unchanged(const MailboxId& m, const tovrin_domain::SyncToken& t,
                                 const std::vector<std::string>& changing) const override {
        return inner.listed_mail_unchanged(m, t, changing);
      }
      ListedChanges listed_changes(const MailboxId& m, const tovrin_domain::SyncToken& t,
                                   const std::vector<std::string>& ids,
                                   const std::vector<std::string>& unread,
                                   const std::vector<std::string>& starred,
                                   const std::vector<std::string>& changing) const override {
        ++owner->checks;
        auto changes = inner.listed_changes(m, t, ids, unread, starred, changing);
        if (auto hook = std::exchange(owner->after_check, nullptr)) hook();
        return changes;
      }
      Message fetch_message(const MessageId& id) const override {
        if (left == 0) peer().stop();
        if (left > 0) --left;
        return inner.fetch_message(id);
      }
    };
    auto p = std::make_shared<Interrupting>();
    p->left = stop_server_after_fetches;
    p->owner = this;
    return p;
  }
  std::unique_ptr<EwsMailboxPagePort> build_ews_page_port(const AccountId&) override {
    throw ProviderError::capability_mismatch("not an Exchange account");
  }
};

// The UID part of an IMAP folder token ("<uidvalidity>/<uid>").
std::optional<std::string> token_uid(const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  const auto slash = token->find('/');
  return slash == std::string::npos ? *token : token->substr(slash + 1);
}

std::string rfc822(int n) {
  return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
         "@example.org>\r\nTo: tester@example.org\r\nSubject: Message " + std::to_string(n) +
         "\r\nMessage-ID: <m" + std::to_string(n) + "@example.org>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nBody number " + std::to_string(n) + "\r\n";
}

class ImapEndToEnd : public ::testing::TestWithParam<Layout> {
 protected:
  TempStore db;
  std::shared_ptr<ImapFactory> factory = std::make_shared<ImapFactory>();
  std::unique_ptr<CoreMailSyncOrchestrator> object;
  AccountId account = db.add_account(ProviderType::imapSmtp);
  std::string folder_name;  // the test's folder as a person names it
  std::string folder;  // and as the server does
  MailboxId mailbox;

  void SetUp() override {
    g_layout = GetParam();
    if (!peer().running()) peer().start();
    ++peers().tests[g_layout];
    // Each test gets its own folder on the one server.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_name = "T" + test.substr(0, test.find('/'));
    folder = path(folder_name);
    mailbox = MailboxId{account, folder};
    start_orchestrator();
  }

  // A new orchestrator over the same store file, as after the application's restart.
  void start_orchestrator() {
    object = std::make_unique<CoreMailSyncOrchestrator>(db.path(), factory);
    object->configure_json(R"({"accounts":[{"accountId":")" + account.to_string() +
                           R"(","providerType":"imapSmtp","includedInUnified":true}],"mailboxes":[],)"
                           R"("powerProfile":"pluggedIn","platform":"macOs","streamingActiveAccountIds":[],)"
                           R"("directPushActiveAccountIds":[]})");
  }

  ExecuteWorkResultJson execute(const MailboxId& m, bool refresh = false) {
    return read_execute_work_result(
        object->execute_work_item_json(write_sync_work_item(SyncWorkItem{account, m, refresh, SyncTrigger::userRefresh})));
  }
  ExecuteWorkResultJson refresh_folder_list() { return execute(MailboxId{account, "__folder_refresh__"}, true); }
  // The server renumbers the test's folder: it is deleted and made again (as a server does that
  // rebuilds a lost index) and gets new messages, so the old UIDs name other messages or none.
  void renumber_folder(int first_new, int count) {
    const auto before = db.store().load_sync_token(mailbox);
    const auto server = real_provider();
    server.delete_mailbox(mailbox);
    server.create_mailbox(account, folder_name, std::nullopt);
    for (int i = first_new; i < first_new + count; ++i) peer().seed_message(folder, rfc822(i));
    const auto now = server.sync_mailbox(mailbox, std::nullopt).next_sync_token;
    ASSERT_TRUE(before && now);
    ASSERT_NE(before->substr(0, before->find('/')), now->value.substr(0, now->value.find('/')));
  }
  std::vector<std::string> stored_subjects() {
    std::vector<std::string> out;
    for (const auto& m : db.store().list_messages(mailbox)) out.push_back(m.subject);
    std::sort(out.begin(), out.end());
    return out;
  }
  // What the server holds: subjects, and whether any message is marked read.
  std::pair<std::vector<std::string>, bool> server_state() {
    std::vector<std::string> subjects;
    bool any_read = false;
    for (const auto& m : real_provider().sync_mailbox(mailbox, std::nullopt).messages) {
      subjects.push_back(m.subject);
      any_read |= m.sync_read_state.value_or(false);
    }
    std::sort(subjects.begin(), subjects.end());
    return {subjects, any_read};
  }
  // The user's changes to two local messages, waiting in the queue.
  void queue_user_changes() {
    db.store().delete_message(MessageId{account, folder + ":2"});
    db.queue_op(account, tovrin_domain::MailOpType::deleteMessage,
                R"({"messageId":")" + folder + R"(:2","permanent":true})");
    db.queue_op(account, tovrin_domain::MailOpType::updateFlags,
                R"({"messageId":")" + folder + R"(:3","flags":["read"]})");
  }
  // Drains the queue as the core's sync session does: the provider knows the stored tokens.
  // `later` runs it that far ahead, when retried operations are due again; `password` signs in
  // with another password than the server's.
  void drain_queue(bool provider_knows_tokens, std::chrono::seconds later = std::chrono::seconds(0),
                   std::optional<std::string> password = std::nullopt) {
    auto provider = std::make_shared<tovrin_providers_imap::ImapMailProvider>(
        password ? tovrin_providers_imap::ImapMailProvider(peer_config(), *password) : real_provider());
    if (provider_knows_tokens)
      provider->with_known_tokens([path = db.path()](const MailboxId& m) {
        return tovrin_store::MailStore::open(path).load_sync_token(m);
      });
    auto lookup = [provider](const AccountId&) -> std::shared_ptr<const tovrin_providers_common::MailProvider> {
      return provider;
    };
    auto store = tovrin_store::MailStore::open(db.path());
    if (later.count() > 0)
      store.set_clock([later] { return std::chrono::system_clock::now() + later; });
    mail_op::MailOpReconciliationService service(std::move(store), lookup,
                                                 std::make_shared<mail_op::DefaultMailOpExecutor>());
    service.drain_mail_op_queue_for_account(account);
  }
  std::optional<Message> stored(std::uint32_t uid) {
    return db.store().load_message(MessageId{account, folder + ":" + std::to_string(uid)});
  }
};

TEST_P(ImapEndToEnd, FirstSyncThenNewMail) {
  for (int i = 1; i <= 3; ++i) peer().seed_message(folder, rfc822(i), i == 2 ? std::vector<std::string>{"\\Seen"}
                                                                              : std::vector<std::string>{});
  refresh_folder_list();
  bool listed = false;
  for (const auto& m : db.store().list_mailboxes(account)) listed |= m.provider_mailbox_id == folder;
  ASSERT_TRUE(listed);

  auto first = execute(mailbox);
  EXPECT_EQ(first.outcome.upserts, 3u);
  EXPECT_EQ(first.outcome.hydrated_count, 3u);
  ASSERT_TRUE(first.summary);
  EXPECT_EQ(first.summary->message_count, 3u);
  EXPECT_EQ(token_uid(first.summary->next_sync_token), std::optional<std::string>("3"));
  auto second_message = stored(2);
  ASSERT_TRUE(second_message);
  EXPECT_EQ(second_message->flags, std::vector<MessageFlag>{MessageFlag::read});
  EXPECT_NE(second_message->body_plain.value_or("").find("Body number 2"), std::string::npos);

  peer().seed_message(folder, rfc822(4));
  auto next = execute(mailbox);
  EXPECT_EQ(next.outcome.upserts, 1u);
  EXPECT_EQ(next.summary->message_count, 4u);
  EXPECT_EQ(token_uid(next.summary->next_sync_token), std::optional<std::string>("4"));

  auto quiet = execute(mailbox);
  EXPECT_EQ(quiet.outcome.upserts, 0u);
  EXPECT_FALSE(quiet.outcome.had_changes);
  EXPECT_EQ(quiet.summary->message_count, 4u);
}

// A first listing of a large folder lists its newest mail first: the first run stores the
// oldest page and the newest page's headers and its answer lists them at once, no body fetched
// yet; the walk up from the oldest goes on page by page, and every message ends up stored,
// listed and fetched once.
TEST_P(ImapEndToEnd, AFirstListingShowsTheNewestMailFirst) {
  constexpr int kCount = 450;
  fresh_inbox().seed_inbox_files(kCount, [](int n) { return rfc822(n); });
  refresh_folder_list();
  const MailboxId inbox{account, "INBOX"};
  const auto uid_of = [](const Message& m) { return std::stoi(m.provider_message_id.substr(m.provider_message_id.rfind(':') + 1)); };
  ExecuteWorkResultJson first;
  factory->listings = 0;
  ASSERT_NO_THROW(first = execute(inbox));
  // The newest page already shows that the listing goes on: no second listing probes for it.
  EXPECT_EQ(factory->listings, 1);
  std::uint32_t hydrated = first.outcome.hydrated_count;
  EXPECT_EQ(hydrated, 0u);
  std::set<int> stored_uids, listed_uids;
  for (const auto& m : db.store().list_messages(inbox)) stored_uids.insert(uid_of(m));
  for (const auto& m : db.store().list_messages_for_display(inbox)) listed_uids.insert(uid_of(m));
  EXPECT_EQ(stored_uids.size(), 400u);
  EXPECT_EQ(*stored_uids.begin(), 1);
  EXPECT_EQ(*stored_uids.rbegin(), kCount);
  EXPECT_FALSE(stored_uids.count(225));
  EXPECT_EQ(listed_uids, stored_uids);
  // The answer carries those rows, the newest 200 among them: the application lists them from
  // the first run.
  ASSERT_TRUE(first.summary);
  EXPECT_EQ(first.summary->message_count, 400u);
  std::set<int> answered;
  for (const auto& m : first.summary->messages) answered.insert(uid_of(m));
  EXPECT_EQ(answered, stored_uids);
  for (int uid = kCount - 199; uid <= kCount; ++uid) EXPECT_TRUE(answered.count(uid)) << uid;
  EXPECT_EQ(token_uid(db.store().load_sync_token(inbox)), std::optional<std::string>("200"));

  // As the application goes on: a run follows while the one before answers more waiting.
  bool more = first.outcome.pending_hydrate_count != 0;
  for (int idle = 0; more && idle < kIdleRuns;) {
    ExecuteWorkResultJson next;
    ASSERT_NO_THROW(next = execute(inbox));
    hydrated += next.outcome.hydrated_count;
    more = next.outcome.pending_hydrate_count != 0;
    idle = next.outcome.hydrated_count != 0 ? 0 : idle + 1;
  }
  EXPECT_FALSE(more);
  // Listed again by the walk, the newest page is fetched once all the same.
  EXPECT_EQ(hydrated, std::uint32_t(kCount));
  std::multiset<int> all;
  for (const auto& m : db.store().list_messages_for_display(inbox)) all.insert(uid_of(m));
  EXPECT_EQ(all.size(), std::size_t(kCount));
  EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), std::size_t(kCount));
  EXPECT_TRUE(db.store().list_messages_pending_list_display(inbox, -1).empty());
  EXPECT_EQ(token_uid(db.store().load_sync_token(inbox)), std::optional<std::string>(std::to_string(kCount)));
}

// A large folder is listed whole from its headers before any body is fetched; then the bodies
// come newest first, each once, and each updates its own row in place. The answers, applied in
// order as a reader applies them, give the folder's list at every step.
TEST_P(ImapEndToEnd, ALargeFolderIsListedBeforeItsBodiesAndEachBodyArrivesOnce) {
  constexpr int kCount = 650;
  fresh_inbox().seed_inbox_files(kCount, [](int n) { return rfc822(n); });
  refresh_folder_list();
  const MailboxId inbox{account, "INBOX"};
  const auto uid_of = [](const std::string& id) { return std::stoi(id.substr(id.rfind(':') + 1)); };
  struct Shown {
    Timestamp received_at;
    bool body = false;
  };
  std::map<int, Shown> shown;  // the reader's copy of the list, by UID
  std::map<int, int> bodies_seen;
  std::vector<int> body_order;
  bool listed_whole = false;
  bool more = true;
  int runs = 0;
  for (; runs < 60 && more; ++runs) {
    ExecuteWorkResultJson r;
    ASSERT_NO_THROW(r = execute(inbox));
    ASSERT_TRUE(r.summary);
    for (const auto& id : r.summary->removed_provider_message_ids) shown.erase(uid_of(id));
    for (const auto& m : r.summary->messages) {
      const int uid = uid_of(m.provider_message_id);
      auto [it, added] = shown.try_emplace(uid, Shown{m.received_at, false});
      // A row comes again in its own place: its received time never moves.
      EXPECT_EQ(it->second.received_at, m.received_at) << uid;
      if (m.store_has_body_payload) {
        EXPECT_EQ(m.subject, "Message " + std::to_string(uid));
        if (!it->second.body) {
          ++bodies_seen[uid];
          body_order.push_back(uid);
        }
        it->second.body = true;
      } else {
        EXPECT_FALSE(it->second.body) << uid << ": a body lost";
        EXPECT_FALSE(m.snippet) << uid;
        EXPECT_TRUE(m.attachments.empty()) << uid;
      }
      EXPECT_EQ(m.subject, "Message " + std::to_string(uid));
    }
    EXPECT_EQ(r.summary->message_count, shown.size()) << "run " << runs;
    // No body comes before the whole folder is listed.
    if (r.outcome.hydrated_count != 0) {
      EXPECT_EQ(shown.size(), std::size_t(kCount)) << "run " << runs;
    }
    if (shown.size() == std::size_t(kCount)) listed_whole = true;
    more = r.outcome.pending_hydrate_count != 0;
  }
  EXPECT_FALSE(more);
  EXPECT_TRUE(listed_whole);
  ASSERT_EQ(shown.size(), std::size_t(kCount));
  for (const auto& [uid, row] : shown) EXPECT_TRUE(row.body) << uid;
  ASSERT_EQ(bodies_seen.size(), std::size_t(kCount));
  for (const auto& [uid, times] : bodies_seen) EXPECT_EQ(times, 1) << uid;
  // Newest first.
  EXPECT_TRUE(std::is_sorted(body_order.rbegin(), body_order.rend()));
  EXPECT_EQ(db.store().message_counts(inbox).total, kCount);
  EXPECT_TRUE(db.store().list_messages_pending_list_display(inbox, -1).empty());
  for (int uid : {1, kCount / 2, kCount}) {
    const auto m = db.store().load_message(MessageId{account, "INBOX:" + std::to_string(uid)});
    ASSERT_TRUE(m && m->body_plain) << uid;
    EXPECT_NE(m->body_plain->find("Body number " + std::to_string(uid) + "\r\n"), std::string::npos) << uid;
  }
}

// The walk after a first listing goes on within a run, the next page asked for while the one
// before is stored and the one after it beside it, up to the folder's end. A page the server
// cannot be asked for keeps the pages before it stored with their position, and the next runs
// list the rest, each once.
TEST_P(ImapEndToEnd, AWalkListsPagesBackToBackAndKeepsEachPageItListed) {
  // The first page, then pages of 2,000 and the rest: 201-2200, 2201-4200, 4201-6200, 6201-6600.
  constexpr int kCount = 6600;
  fresh_inbox().seed_inbox_files(kCount, [](int n) { return rfc822(n); });
  refresh_folder_list();
  const MailboxId inbox{account, "INBOX"};
  const auto stored_count = [&] { return db.store().list_messages(inbox).size(); };
  ASSERT_NO_THROW(execute(inbox));
  ASSERT_EQ(token_uid(db.store().load_sync_token(inbox)), std::optional<std::string>("200"));
  ASSERT_EQ(stored_count(), 400u);

  // The run's second page cannot be listed: the first is stored, its position with it, and the
  // run still answers that more is waiting.
  factory->refuse_listing_from = 2200;
  ExecuteWorkResultJson cut;
  ASSERT_NO_THROW(cut = execute(inbox));
  EXPECT_EQ(token_uid(db.store().load_sync_token(inbox)), std::optional<std::string>("2200"));
  EXPECT_EQ(stored_count(), 2400u);
  EXPECT_EQ(cut.outcome.upserts, 2000u);
  EXPECT_NE(cut.outcome.pending_hydrate_count, 0u);
  factory->refuse_listing_from.reset();

  // One run lists the three pages left and the empty one that ends the walk, each once; the newest
  // page comes again with them.
  factory->listings = 0;
  // The run's second page is asked for before its first comes back.
  factory->listed_from.clear();
  factory->hold = ImapFactory::Hold{2200, 4200};
  ExecuteWorkResultJson walked;
  ASSERT_NO_THROW(walked = execute(inbox));
  EXPECT_TRUE(factory->hold->met);
  EXPECT_EQ(factory->listings, 4);
  EXPECT_EQ(walked.outcome.upserts, 4400u);
  EXPECT_EQ(stored_count(), std::size_t(kCount));
  EXPECT_EQ(token_uid(db.store().load_sync_token(inbox)), std::optional<std::string>(std::to_string(kCount)));
  // More rows than a list shows: the answer names none of them and has the list read again.
  ASSERT_TRUE(walked.summary);
  EXPECT_TRUE(walked.summary->reload_list);
  EXPECT_TRUE(walked.summary->messages.empty());
  EXPECT_EQ(walked.summary->message_count, std::uint64_t(kCount));

  bool more = walked.outcome.pending_hydrate_count != 0;
  for (int idle = 0; more && idle < kIdleRuns;) {
    ExecuteWorkResultJson next;
    ASSERT_NO_THROW(next = execute(inbox));
    more = next.outcome.pending_hydrate_count != 0;
    idle = next.outcome.hydrated_count != 0 ? 0 : idle + 1;
  }
  EXPECT_FALSE(more);
  const auto ids = db.stored_ids(inbox);
  EXPECT_EQ(ids.size(), std::size_t(kCount));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), std::size_t(kCount));
  EXPECT_TRUE(db.store().list_messages_pending_list_display(inbox, -1).empty());
  EXPECT_EQ(token_uid(db.store().load_sync_token(inbox)), std::optional<std::string>(std::to_string(kCount)));
}

// Another client expunges the oldest quarter of a large folder once the first sync has listed
// it, while its bodies are still coming: a message the server no longer has is a removal, not
// a failure. Every run goes through, the rows go, and the folder ends as the server holds it,
// each message with its body. The fetch failed every run on them ("IMAP FETCH: no body in
// response") and the rows stayed for good.
TEST_P(ImapEndToEnd, MessagesExpungedWhileTheirBodiesWaitLeaveTheFolder) {
  namespace conn = tovrin_providers_imap::connection;
  namespace wire = tovrin_providers_imap::wire;
  // More than the first body run after the listing fetches.
  constexpr int kCount = 5000;
  constexpr int kExpunged = kCount / 4;
  fresh_inbox().seed_inbox_files(kCount, [](int n) { return rfc822(n); });
  refresh_folder_list();
  const MailboxId inbox{account, "INBOX"};
  const auto uid_of = [](const std::string& id) { return std::stoi(id.substr(id.rfind(':') + 1)); };
  const auto in_inbox = [&](int uid) { return db.store().load_message(MessageId{account, "INBOX:" + std::to_string(uid)}); };
  std::set<int> removed;
  bool expunged = false;
  bool more = true;
  for (int run = 0, idle = 0; more && idle < kIdleRuns; ++run) {
    ExecuteWorkResultJson r;
    ASSERT_NO_THROW(r = execute(inbox)) << "run " << run;
    ASSERT_TRUE(r.summary);
    for (const auto& id : r.summary->removed_provider_message_ids) removed.insert(uid_of(id));
    more = r.outcome.pending_hydrate_count != 0;
    idle = r.outcome.hydrated_count != 0 || !r.summary->removed_provider_message_ids.empty() ? 0 : idle + 1;
    if (!expunged && db.store().message_counts(inbox).total == kCount) {
      // Listed whole, no old body fetched yet (newest first).
      ASSERT_FALSE(in_inbox(1)->body_plain);
      auto s = conn::connect_imap(peer_config(), peer().password());
      ASSERT_TRUE(s->run(wire::Command("SELECT").mailbox("INBOX")).ok());
      ASSERT_TRUE(s->run(wire::Command("UID STORE")
                             .atom("1:" + std::to_string(kExpunged))
                             .raw("+FLAGS.SILENT (\\Deleted)"))
                      .ok());
      ASSERT_TRUE(s->run(wire::Command("EXPUNGE")).ok());
      s->logout();
      expunged = true;
      more = true;
    }
  }
  ASSERT_TRUE(expunged);
  EXPECT_FALSE(more);
  std::set<int> expected_removed;
  for (int uid = 1; uid <= kExpunged; ++uid) expected_removed.insert(uid);
  EXPECT_EQ(removed, expected_removed);
  std::set<int> listed;
  for (const auto& m : db.store().list_messages_for_display(inbox)) {
    listed.insert(uid_of(m.provider_message_id));
    EXPECT_TRUE(m.store_has_body_payload) << m.provider_message_id;
  }
  std::set<int> held;
  for (const auto& m : real_provider().sync_mailbox(inbox, std::nullopt).messages) held.insert(uid_of(m.provider_message_id));
  for (const auto& m : real_provider().newest_messages(inbox, kCount)) held.insert(uid_of(m.provider_message_id));
  EXPECT_EQ(held.size(), std::size_t(kCount - kExpunged));
  EXPECT_EQ(listed, held);
  EXPECT_EQ(db.store().message_counts(inbox).total, kCount - kExpunged);
  EXPECT_TRUE(db.store().list_messages_pending_list_display(inbox, -1).empty());
  for (int uid : {kExpunged + 1, kCount}) {
    const auto m = in_inbox(uid);
    ASSERT_TRUE(m && m->body_plain) << uid;
    EXPECT_NE(m->body_plain->find("Body number " + std::to_string(uid) + "\r\n"), std::string::npos) << uid;
  }
}

// On a folder of 2,000 listed messages, another client's expunge (an old message and one of the
// newest) leaves the list at the next poll, and a delete made here goes to the server once: done
// there, it is not sent again by a later drain.
TEST_P(ImapEndToEnd, AnotherClientsExpungeLeavesWithinAPollAndADeleteGoesOnce) {
  namespace conn = tovrin_providers_imap::connection;
  namespace wire = tovrin_providers_imap::wire;
  constexpr int kCount = 2000;
  fresh_inbox().seed_inbox_files(kCount, [](int n) { return rfc822(n); });
  refresh_folder_list();
  const MailboxId inbox{account, "INBOX"};
  const auto held_here = [&](const std::string& uid) {
    return db.store().load_message(MessageId{account, "INBOX:" + uid}).has_value();
  };
  bool more = true;
  for (int run = 0, idle = 0; more && idle < kIdleRuns; ++run) {
    const auto listed = db.store().message_counts(inbox).total;
    ExecuteWorkResultJson r;
    ASSERT_NO_THROW(r = execute(inbox)) << "run " << run;
    more = r.outcome.pending_hydrate_count != 0 || db.store().message_counts(inbox).total != kCount;
    idle = r.outcome.hydrated_count != 0 || db.store().message_counts(inbox).total != listed ? 0 : idle + 1;
  }
  ASSERT_FALSE(more);
  ASSERT_EQ(db.store().message_counts(inbox).total, kCount);
  // The inbox is shared by the tests of this process: an earlier one's expunged messages came
  // back under new UIDs, so the messages are named by their place in the folder, not by number.
  std::vector<int> uids;
  for (const auto& m : db.store().list_messages(inbox)) {
    const auto& id = m.provider_message_id;
    uids.push_back(std::stoi(id.substr(id.rfind(':') + 1)));
  }
  std::sort(uids.begin(), uids.end());
  ASSERT_EQ(uids.size(), std::size_t(kCount));
  const std::string old_one = std::to_string(uids[4]), new_one = std::to_string(uids[1996]),
                    ours = std::to_string(uids[9]);

  {
    auto s = conn::connect_imap(peer_config(), peer().password());
    ASSERT_TRUE(s->run(wire::Command("SELECT").mailbox("INBOX")).ok());
    ASSERT_TRUE(s->run(wire::Command("UID STORE").atom(old_one + "," + new_one).raw("+FLAGS.SILENT (\\Deleted)")).ok());
    ASSERT_TRUE(s->run(wire::Command("EXPUNGE")).ok());
    s->logout();
  }
  ExecuteWorkResultJson poll;
  ASSERT_NO_THROW(poll = execute(inbox));
  ASSERT_TRUE(poll.summary);
  std::set<std::string> removed(poll.summary->removed_provider_message_ids.begin(),
                                poll.summary->removed_provider_message_ids.end());
  EXPECT_EQ(removed, (std::set<std::string>{"INBOX:" + old_one, "INBOX:" + new_one}));
  EXPECT_FALSE(held_here(old_one));
  EXPECT_FALSE(held_here(new_one));
  EXPECT_EQ(db.store().message_counts(inbox).total, kCount - 2);

  // A delete made here: every command the drains send is counted.
  std::mutex lock;
  std::vector<std::string> sent;
  auto config = peer_config();
  config.connection_log = [&](std::string_view, std::string_view line) {
    const std::lock_guard hold(lock);
    sent.emplace_back(line);
  };
  const auto drain = [&](std::chrono::seconds later) {
    auto provider = std::make_shared<tovrin_providers_imap::ImapMailProvider>(config, peer().password());
    auto lookup = [provider](const AccountId&) -> std::shared_ptr<const tovrin_providers_common::MailProvider> {
      return provider;
    };
    auto store = tovrin_store::MailStore::open(db.path());
    if (later.count() > 0) store.set_clock([later] { return std::chrono::system_clock::now() + later; });
    mail_op::MailOpReconciliationService service(std::move(store), lookup,
                                                 std::make_shared<mail_op::DefaultMailOpExecutor>());
    service.drain_mail_op_queue_for_account(account);
  };
  db.store().delete_message(MessageId{account, "INBOX:" + ours});
  db.queue_op(account, tovrin_domain::MailOpType::deleteMessage, R"({"messageId":"INBOX:)" + ours + R"(","permanent":true})");
  drain(std::chrono::seconds(0));
  drain(std::chrono::seconds(600));
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  {
    const std::lock_guard hold(lock);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [&](const std::string& l) { return l.find("UID STORE " + ours + " +FLAGS (\\Deleted)") != std::string::npos; }),
              1);
  }
  ASSERT_NO_THROW(execute(inbox));
  EXPECT_FALSE(held_here(ours));
  EXPECT_EQ(db.store().message_counts(inbox).total, kCount - 3);
}

// Mail answered or forwarded elsewhere shows so here: the listing reads \Answered and
// $Forwarded, and the body fetch that follows keeps them (its record carried no flag, and the
// merge took that as "cleared").
TEST_P(ImapEndToEnd, AnsweredAndForwardedMarksComeWithTheMail) {
  namespace wire = tovrin_providers_imap::wire;
  peer().seed_message(folder, rfc822(1), {"\\Answered"});
  peer().seed_message(folder, rfc822(2));
  peer().seed_message(folder, rfc822(3), {"\\Seen"});
  {
    auto s = tovrin_providers_imap::connection::connect_imap(peer_config(), peer().password());
    ASSERT_TRUE(s->run(wire::Command("SELECT").mailbox(folder)).ok());
    ASSERT_TRUE(s->run(wire::Command("UID STORE").atom("2").raw("+FLAGS.SILENT ($Forwarded)")).ok());
    s->logout();
  }
  refresh_folder_list();
  ExecuteWorkResultJson r;
  ASSERT_NO_THROW(r = execute(mailbox));
  EXPECT_EQ(r.outcome.hydrated_count, 3u);
  const std::vector<std::vector<MessageFlag>> expected{
      {MessageFlag::answered}, {MessageFlag::forwarded}, {MessageFlag::read}};
  for (std::uint32_t uid = 1; uid <= 3; ++uid) {
    const auto m = stored(uid);
    ASSERT_TRUE(m && m->body_plain) << uid;
    auto flags = m->flags;
    std::sort(flags.begin(), flags.end());
    EXPECT_EQ(flags, expected[uid - 1]) << uid;
  }
}

// A flag change the server never took, given up after its tries, is undone here: the message
// shows the server's flags again. The server's flags went through the store's merge, which
// kept the read mark set here.
TEST_P(ImapEndToEnd, AGivenUpFlagChangeIsUndoneHere) {
  for (int i = 1; i <= 2; ++i) peer().seed_message(folder, rfc822(i), i == 2 ? std::vector<std::string>{"\\Seen"}
                                                                            : std::vector<std::string>{});
  refresh_folder_list();
  execute(mailbox);
  // Marked read (1) and unread (2) here; the server refuses every STORE.
  struct Refusing : FakeMailProvider {
    tovrin_providers_imap::ImapMailProvider inner = real_provider();
    Message fetch_flags(const MessageId& id) const override { return inner.fetch_flags(id); }
    void update_flags(const MessageId&, const std::vector<MessageFlag>&) const override {
      throw tovrin_domain::ProviderError::server_rejected("IMAP STORE flags failed");
    }
  };
  const auto provider = std::make_shared<Refusing>();
  for (std::uint32_t uid : {1u, 2u}) {
    auto m = stored(uid);
    ASSERT_TRUE(m);
    m->flags = uid == 1 ? std::vector<MessageFlag>{MessageFlag::read} : std::vector<MessageFlag>{};
    m->sync_read_state = uid == 1;
    db.store().upsert_message(*m);
    auto op = tovrin_domain::MailOpRecord::create(
        account, tovrin_domain::MailOpType::updateFlags,
        R"({"messageId":")" + folder + ":" + std::to_string(uid) + R"(","flags":)" + (uid == 1 ? R"(["read"])" : "[]") +
            "}");
    op.attempts = 19;  // the last try
    db.store().enqueue_mail_op(op);
  }
  ASSERT_EQ(stored(1)->flags, std::vector<MessageFlag>{MessageFlag::read});
  ASSERT_TRUE(stored(2)->flags.empty());
  auto lookup = [provider](const AccountId&) -> std::shared_ptr<const tovrin_providers_common::MailProvider> {
    return provider;
  };
  mail_op::MailOpReconciliationService service(tovrin_store::MailStore::open(db.path()), lookup,
                                               std::make_shared<mail_op::DefaultMailOpExecutor>());
  service.drain_mail_op_queue_for_account(account);
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  EXPECT_TRUE(stored(1)->flags.empty());
  EXPECT_EQ(stored(2)->flags, std::vector<MessageFlag>{MessageFlag::read});
}

// A star set here reaches the server as \Flagged and a read mark as \Seen, each change leaving
// the server's other flag as it is, also where the set known here is out of date; a star set
// elsewhere comes with the mail.
TEST_P(ImapEndToEnd, StarsAndReadMarksTravelAsTheirOwnFlags) {
  peer().seed_message(folder, rfc822(1));
  peer().seed_message(folder, rfc822(2), {"\\Flagged"});
  peer().seed_message(folder, rfc822(3), {"\\Flagged"});
  refresh_folder_list();
  execute(mailbox);
  const auto starred = [](const std::optional<Message>& m) {
    return m && std::find(m->flags.begin(), m->flags.end(), MessageFlag::starred) != m->flags.end();
  };
  EXPECT_FALSE(starred(stored(1)));
  EXPECT_TRUE(starred(stored(2)));
  EXPECT_TRUE(starred(stored(3)));

  {  // read elsewhere after the listing
    auto other = tovrin_providers_imap::connection::connect_imap(peer_config(), peer().password());
    namespace wire = tovrin_providers_imap::wire;
    ASSERT_TRUE(other->run(wire::Command("SELECT").mailbox(folder)).ok());
    ASSERT_TRUE(other->run(wire::Command("UID STORE").atom("1").raw("+FLAGS (\\Seen)")).ok());
    other->logout();
  }
  // Starred here from the set the store had (unread); message 3 opened here.
  db.queue_op(account, tovrin_domain::MailOpType::updateFlags,
              R"({"messageId":")" + folder + R"(:1","flags":["starred"],"changedFlags":["starred"]})");
  db.queue_op(account, tovrin_domain::MailOpType::updateFlags,
              R"({"messageId":")" + folder + R"(:3","flags":["read","starred"],"changedFlags":["read"]})");
  drain_queue(true);
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  for (std::uint32_t uid : {1u, 3u}) {
    const auto on_server = real_provider().fetch_flags(MessageId{account, folder + ":" + std::to_string(uid)});
    EXPECT_EQ(on_server.sync_read_state, std::optional<bool>(true)) << uid;
    EXPECT_EQ(on_server.sync_starred_state, std::optional<bool>(true)) << uid;
  }

  {  // unstarred elsewhere
    auto other = tovrin_providers_imap::connection::connect_imap(peer_config(), peer().password());
    namespace wire = tovrin_providers_imap::wire;
    ASSERT_TRUE(other->run(wire::Command("SELECT").mailbox(folder)).ok());
    ASSERT_TRUE(other->run(wire::Command("UID STORE").atom("2:3").raw("-FLAGS (\\Flagged)")).ok());
    other->logout();
  }
  // The next run brings the server's stars, as its read marks.
  execute(mailbox);
  EXPECT_TRUE(starred(stored(1)));
  EXPECT_FALSE(starred(stored(2)));
  EXPECT_FALSE(starred(stored(3)));
}

// A message sent from here goes out once and is filed once in the account's Sent folder on the
// server, read.
TEST_P(ImapEndToEnd, ASentMessageIsFiledInSentOnceAndRead) {
  static const auto sink = [] {
    tovrin_test::SmtpSink::Options o;
    o.user = peer().user();
    o.password = peer().password();
    return std::make_unique<tovrin_test::SmtpSink>(o);
  }();
  // One file trusting both servers' test CAs.
  static const tovrin_test::TempDir trust_dir;
  const auto trust = trust_dir.path() / "ca.pem";
  {
    std::ofstream out(trust, std::ios::binary | std::ios::trunc);
    for (const auto& file : {std::filesystem::path(peer().ca_file()), std::filesystem::path(sink->ca_file())})
      out << std::ifstream(file, std::ios::binary).rdbuf() << "\n";
  }
  refresh_folder_list();
  auto config = peer_config();
  config.smtp_host = sink->host();
  config.smtp_port = static_cast<std::uint16_t>(sink->starttls_port());
  config.transport.ca_file = trust.string();
  const auto provider = std::make_shared<tovrin_providers_imap::ImapMailProvider>(config, peer().password());
  const std::string subject = "Sent from " + folder_name;
  db.queue_op(account, tovrin_domain::MailOpType::sendMessage,
              R"({"draft":{"accountId":")" + account.to_string() + R"(","fromEmail":")" + peer().user() +
                  R"(@example.org","to":[{"email":"ann@example.org"}],"cc":[],"bcc":[],"subject":")" + subject +
                  R"(","bodyPlain":"Hello","attachments":[]}})");
  auto lookup = [provider](const AccountId&) -> std::shared_ptr<const tovrin_providers_common::MailProvider> {
    return provider;
  };
  mail_op::MailOpReconciliationService(tovrin_store::MailStore::open(db.path()), lookup,
                                       std::make_shared<mail_op::DefaultMailOpExecutor>())
      .drain_mail_op_queue_for_account(account);
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  ASSERT_TRUE(sink->wait_for_messages(1));
  std::optional<MailboxId> sent;
  for (const auto& box : db.store().list_mailboxes(account))
    if (box.role == tovrin_domain::MailboxRole::sent) sent = box.id;
  ASSERT_TRUE(sent);
  std::vector<Message> copies;
  for (auto& m : real_provider().newest_messages(*sent, 50))
    if (m.subject == subject) copies.push_back(std::move(m));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].sync_read_state, std::optional<bool>(true));
}

TEST_P(ImapEndToEnd, DeletionAndFlagSeenByAFullSync) {
  for (int i = 1; i <= 3; ++i) peer().seed_message(folder, rfc822(i));
  refresh_folder_list();
  execute(mailbox);
  ASSERT_EQ(db.stored_ids(mailbox).size(), 3u);

  const auto server = real_provider();
  server.delete_message(MessageId{account, folder + ":1"});
  others_mark_read(folder, 3, true);

  // Incremental syncs ask only for newer UIDs; a full listing (no token) brings removals and flags.
  db.store().save_sync_token(mailbox, "");
  auto full_sync = execute(mailbox);
  EXPECT_EQ(full_sync.outcome.removals, 1u);
  EXPECT_EQ(db.stored_ids(mailbox), (std::vector<std::string>{folder + ":2", folder + ":3"}));
  ASSERT_TRUE(stored(3));
  EXPECT_EQ(stored(3)->flags, std::vector<MessageFlag>{MessageFlag::read});
  ASSERT_TRUE(stored(2));
  EXPECT_TRUE(stored(2)->flags.empty());
}

// Another client's changes to mail listed before reach the store at the next run, the
// application running meanwhile or started again after them: a message expunged (STORE \Deleted
// and EXPUNGE, or UID EXPUNGE), moved to another folder, or whose file was taken out of the
// server's Maildir leaves the folder, its counts and the search; \Seen set or cleared there
// follows here. An incremental listing names only newer mail, so none of these used to be seen
// until a full listing, which the application never runs on its own.
TEST_P(ImapEndToEnd, ChangesMadeElsewhereToListedMailReachTheStore) {
  namespace conn = tovrin_providers_imap::connection;
  namespace wire = tovrin_providers_imap::wire;
  const auto other_client = [] { return conn::connect_imap(peer_config(), peer().password()); };
  const auto must = [](wire::Session& s, const wire::Command& c) {
    const auto r = s.run(c);
    ASSERT_TRUE(r.ok()) << r.code;
  };
  const auto text = [](const std::string& word) {
    return "From: Sender <sender@example.org>\r\nTo: tester@example.org\r\nSubject: Note " + word +
           "\r\nMessage-ID: <" + word + "@example.org>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\nword " + word +
           "\r\n";
  };
  enum class Change { storeAndExpunge, uidExpunge, moveAway, fileRemoved, seenSet, seenCleared, none };
  struct Case {
    const char* word;
    Change change;
    bool seen_before;
  };
  const Case cases[] = {
      {"expunged", Change::storeAndExpunge, false}, {"uidexpunged", Change::uidExpunge, false},
      {"moved", Change::moveAway, false},            {"unfiled", Change::fileRemoved, false},
      {"readelsewhere", Change::seenSet, false},     {"unreadelsewhere", Change::seenCleared, true},
      {"untouched", Change::none, false},
  };
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "started again after the changes" : "running meanwhile");
    const std::string name = folder + (restart ? "Later" : "Now");
    const MailboxId box{account, name};
    const std::string away = name + "Away";
    // Words of this round only: the search looks through the whole account.
    const auto word = [&](const char* w) { return std::string(w) + (restart ? "b" : "a"); };
    std::map<std::string, tovrin_test::DovecotPeer::Seeded> seeded;
    for (const auto& c : cases)
      seeded[c.word] = peer().seed_message(name, text(word(c.word)),
                                           c.seen_before ? std::vector<std::string>{"\\Seen"} : std::vector<std::string>{});
    peer().seed_message(away, text(word("keeper")));
    refresh_folder_list();
    ASSERT_NO_THROW(execute(box));
    ASSERT_EQ(db.stored_ids(box).size(), std::size(cases));
    ASSERT_EQ(db.store().message_counts(box).unread, std::int32_t(std::size(cases) - 1));
    const auto token = db.store().load_sync_token(box);
    ASSERT_TRUE(token && !token->empty() && *token != "0");  // the next run lists what is new only
    const auto id_of = [&](const char* word) { return name + ":" + std::to_string(seeded[word].uid); };

    {
      auto s = other_client();
      must(*s, wire::Command("SELECT").mailbox(name));
      const auto uid = [&](const char* word) { return std::to_string(seeded[word].uid); };
      must(*s, wire::Command("UID STORE").atom(uid("expunged")).raw("+FLAGS.SILENT (\\Deleted)"));
      must(*s, wire::Command("EXPUNGE"));
      must(*s, wire::Command("UID STORE").atom(uid("uidexpunged")).raw("+FLAGS.SILENT (\\Deleted)"));
      must(*s, wire::Command("UID EXPUNGE").atom(uid("uidexpunged")));
      must(*s, wire::Command("UID MOVE").atom(uid("moved")).mailbox(away));
      must(*s, wire::Command("UID STORE").atom(uid("readelsewhere")).raw("+FLAGS.SILENT (\\Seen)"));
      must(*s, wire::Command("UID STORE").atom(uid("unreadelsewhere")).raw("-FLAGS.SILENT (\\Seen)"));
      s->logout();
    }
    // The file goes behind the server's back (new/ at seeding; cur/ once a client has seen it).
    const std::string base = seeded["unfiled"].file.filename().string().substr(0, seeded["unfiled"].file.filename().string().find(':'));
    int removed_files = 0;
    for (const char* part : {"new", "cur"})
      for (const auto& entry : std::filesystem::directory_iterator(seeded["unfiled"].file.parent_path().parent_path() / part))
        if (entry.path().filename().string().rfind(base, 0) == 0) removed_files += std::filesystem::remove(entry.path());
    ASSERT_EQ(removed_files, 1);
    {
      // The server's own answer to a client that selects the folder now: the message is gone.
      auto s = other_client();
      must(*s, wire::Command("SELECT").mailbox(name));
      const auto held = conn::search_uids(*s, wire::Command("UID SEARCH").atom("ALL"));
      s->logout();
      EXPECT_FALSE(held.count(seeded["unfiled"].uid));
      EXPECT_EQ(held.size(), std::size(cases) - 4);
    }

    if (restart) start_orchestrator();
    ExecuteWorkResultJson next;
    ASSERT_NO_THROW(next = execute(box));
    ASSERT_TRUE(next.summary);
    std::set<std::string> gone{id_of("expunged"), id_of("uidexpunged"), id_of("moved"), id_of("unfiled")};
    EXPECT_EQ(std::set<std::string>(next.summary->removed_provider_message_ids.begin(),
                                    next.summary->removed_provider_message_ids.end()),
              gone);
    EXPECT_EQ(next.outcome.removals, 4u);
    EXPECT_TRUE(next.outcome.had_changes);
    EXPECT_EQ(db.stored_ids(box), (std::vector<std::string>{id_of("readelsewhere"), id_of("unreadelsewhere"),
                                                            id_of("untouched")}));
    const auto read = [&](const char* word) {
      const auto m = db.store().load_message(MessageId{account, id_of(word)});
      return m && std::count(m->flags.begin(), m->flags.end(), MessageFlag::read) == 1;
    };
    EXPECT_TRUE(read("readelsewhere"));
    EXPECT_FALSE(read("unreadelsewhere"));
    EXPECT_FALSE(read("untouched"));
    EXPECT_EQ(db.store().message_counts(box), (tovrin_store::MessageCounts{2, 3}));
    // The answer carries the two rows whose read state changed, as the list shows them now.
    std::map<std::string, bool> rows;
    for (const auto& m : next.summary->messages)
      rows[m.provider_message_id] = std::count(m.flags.begin(), m.flags.end(), MessageFlag::read) == 1;
    EXPECT_EQ(rows, (std::map<std::string, bool>{{id_of("readelsewhere"), true}, {id_of("unreadelsewhere"), false}}));
    for (const auto& c : cases) {
      const bool kept = !gone.count(id_of(c.word));
      EXPECT_EQ(db.store().search_messages(account, word(c.word), 10).size(), kept ? 1u : 0u) << c.word;
    }

    // Quiet again; then the last messages go too: an empty folder empties here as well.
    const auto quiet = execute(box);
    EXPECT_FALSE(quiet.outcome.had_changes);
    {
      auto s = other_client();
      must(*s, wire::Command("SELECT").mailbox(name));
      must(*s, wire::Command("UID STORE").atom("1:*").raw("+FLAGS.SILENT (\\Deleted)"));
      must(*s, wire::Command("EXPUNGE"));
      s->logout();
    }
    if (restart) start_orchestrator();
    const auto emptied = execute(box);
    EXPECT_EQ(emptied.outcome.removals, 3u);
    EXPECT_TRUE(db.stored_ids(box).empty());
    EXPECT_EQ(db.store().message_counts(box), (tovrin_store::MessageCounts{0, 0}));
    // The moved message is listed where it went.
    ASSERT_NO_THROW(execute(MailboxId{account, away}));
    EXPECT_EQ(db.stored_ids(MailboxId{account, away}).size(), 2u);
  }
}

// A folder whose listed mail matched the store is not searched again while the server reports
// it unchanged (one STATUS); any change there (a flag, an expunge, new mail) brings the full look
// back at the next run, and the change reaches the store.
TEST_P(ImapEndToEnd, AQuietFolderIsNotSearchedAgainUntilTheServerChangesIt) {
  namespace wire = tovrin_providers_imap::wire;
  for (int i = 1; i <= 4; ++i) peer().seed_message(folder, rfc822(i));
  refresh_folder_list();
  execute(mailbox);
  execute(mailbox);  // the first look after the listing: all matches
  // A server without CONDSTORE cannot say that nothing changed: each run looks at its newest mail.
  const int quiet_looks = g_layout == Layout::minimal ? 1 : 0;
  const auto quiet_run_searches = [&] {
    const int before = factory->checks;
    const auto run = execute(mailbox);
    EXPECT_FALSE(run.outcome.had_changes);
    return factory->checks - before;
  };
  EXPECT_EQ(quiet_run_searches(), quiet_looks);
  {
    // Nor does it write: another connection sees no commit (its position, its marks, nothing).
    sqlite3* watcher = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.path().c_str(), &watcher, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto data_version = [&] {
      sqlite3_stmt* stmt = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(watcher, "PRAGMA data_version", -1, &stmt, nullptr), SQLITE_OK);
      EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
      const auto version = sqlite3_column_int64(stmt, 0);
      sqlite3_finalize(stmt);
      return version;
    };
    const auto before = data_version();
    EXPECT_EQ(quiet_run_searches(), quiet_looks);
    EXPECT_EQ(data_version(), before);
    sqlite3_close_v2(watcher);
  }
  const auto elsewhere = [&](const std::function<void(wire::Session&)>& act) {
    auto s = tovrin_providers_imap::connection::connect_imap(peer_config(), peer().password());
    ASSERT_TRUE(s->run(wire::Command("SELECT").mailbox(folder)).ok());
    act(*s);
    s->logout();
  };
  const auto store_flags = [&](const char* uid, const char* change) {
    return [uid, change](wire::Session& s) { ASSERT_TRUE(s.run(wire::Command("UID STORE").atom(uid).raw(change)).ok()); };
  };
  const auto is_read = [&](std::uint32_t uid) {
    const auto m = stored(uid);
    return m && std::count(m->flags.begin(), m->flags.end(), MessageFlag::read) == 1;
  };
  struct Case {
    const char* name;
    std::function<void(wire::Session&)> change;
    std::function<bool()> followed;
  };
  const Case cases[] = {
      {"read elsewhere", store_flags("1", "+FLAGS.SILENT (\\Seen)"), [&] { return is_read(1); }},
      {"unread elsewhere", store_flags("1", "-FLAGS.SILENT (\\Seen)"), [&] { return !is_read(1); }},
      {"flagged elsewhere", store_flags("2", "+FLAGS.SILENT (\\Flagged)"), [&] { return stored(2).has_value(); }},
      {"expunged elsewhere",
       [](wire::Session& s) {
         ASSERT_TRUE(s.run(wire::Command("UID STORE").atom("3").raw("+FLAGS.SILENT (\\Deleted)")).ok());
         ASSERT_TRUE(s.run(wire::Command("EXPUNGE")).ok());
       },
       [&] { return !stored(3).has_value(); }},
      {"new mail", [&](wire::Session&) { peer().seed_message(folder, rfc822(5)); }, [&] { return stored(5).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    elsewhere(c.change);
    const int before = factory->checks;
    execute(mailbox);
    EXPECT_TRUE(c.followed());
    if (std::string(c.name) != "new mail") {
      EXPECT_EQ(factory->checks - before, 1);
    }
    // Once it matches again the folder is quiet.
    execute(mailbox);
    EXPECT_EQ(quiet_run_searches(), quiet_looks);
  }
}

// A look that finds a message differing only by a flag change made here, still in the queue,
// leaves the folder quiet while that change waits and once it has reached the server: the store
// had it all along.
TEST_P(ImapEndToEnd, AFolderIsQuietOnceTheFlagChangeOnItsWayAtItsLookHasArrived) {
  for (int i = 1; i <= 3; ++i) peer().seed_message(folder, rfc822(i));
  refresh_folder_list();
  execute(mailbox);
  auto m = stored(2);
  ASSERT_TRUE(m);
  m->flags = {MessageFlag::read};
  db.store().upsert_message(*m);
  db.queue_op(account, tovrin_domain::MailOpType::updateFlags,
              R"({"messageId":{"providerMessageId":")" + folder + R"(:2"},"flags":["read"]})");
  const auto looks = [&] {
    const int before = factory->checks;
    execute(mailbox);
    const auto kept = stored(2);
    EXPECT_TRUE(kept && std::count(kept->flags.begin(), kept->flags.end(), MessageFlag::read) == 1);
    return factory->checks - before;
  };
  // A server without CONDSTORE cannot say that nothing changed: each run looks at its newest mail.
  const int quiet_looks = g_layout == Layout::minimal ? 1 : 0;
  EXPECT_EQ(looks(), 1);  // the first look: the server has it unread
  EXPECT_EQ(looks(), quiet_looks);  // still on its way, nothing else moved
  drain_queue(true);
  ASSERT_EQ(real_provider().fetch_flags(MessageId{account, folder + ":2"}).sync_read_state, std::optional<bool>(true));
  EXPECT_EQ(looks(), quiet_looks);
  EXPECT_EQ(looks(), quiet_looks);
}

// A draft saved from here is stored under its Message-ID, which no server can be asked for: the
// folder's sync brings the server's copy of it and does not stop at the one stored here.
TEST_P(ImapEndToEnd, ADraftSavedHereLeavesItsFolderSyncing) {
  const auto server = real_provider();
  bool has_drafts = false;
  for (const auto& m : server.list_mailboxes(account)) has_drafts |= m.provider_mailbox_id == path("Drafts");
  if (!has_drafts) server.create_mailbox(account, "Drafts", std::nullopt);
  const MailboxId drafts{account, path("Drafts")};
  refresh_folder_list();
  execute(drafts);

  tovrin_domain::MessageDraft draft;
  draft.account_id = account;
  draft.from_email = "tester@example.org";
  draft.to = {tovrin_domain::MailAddress{std::nullopt, "friend@example.org"}};
  draft.subject = "Half written";
  draft.body_plain = "To be finished tomorrow.";
  const Message saved = server.save_draft(draft);
  ASSERT_EQ(saved.mailbox_ids, std::vector<MailboxId>{drafts});
  db.store().upsert_message(saved);

  ExecuteWorkResultJson result;
  ASSERT_NO_THROW(result = execute(drafts));
  EXPECT_EQ(result.outcome.pending_hydrate_count, 0u);
  std::vector<Message> listed;
  for (const auto& m : db.store().list_messages_for_display(drafts))
    if (m.subject == "Half written") listed.push_back(m);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0].id, saved.id);
  const auto body = db.store().load_message(listed[0].id);
  ASSERT_TRUE(body);
  EXPECT_NE(body->body_plain.value_or("").find("To be finished tomorrow."), std::string::npos);
  // Later runs pass over the copy stored here as well, after a restart too.
  ASSERT_NO_THROW(execute(drafts));
  start_orchestrator();
  ASSERT_NO_THROW(execute(drafts));
}

// The server's copy of a draft saved here replaces the one stored under its Message-ID in the
// listing that brings it, an incremental one too: the folder showed the draft twice, the copy
// here fetching nothing, until the next full listing.
TEST_P(ImapEndToEnd, TheServersCopyOfADraftSavedHereReplacesItInAnIncrementalSync) {
  const auto server = real_provider();
  bool has_drafts = false;
  for (const auto& m : server.list_mailboxes(account)) has_drafts |= m.provider_mailbox_id == path("Drafts");
  if (!has_drafts) server.create_mailbox(account, "Drafts", std::nullopt);
  const MailboxId drafts{account, path("Drafts")};
  peer().seed_message(path("Drafts"), rfc822(1), {"\\Draft"});
  refresh_folder_list();
  execute(drafts);
  const auto token = db.store().load_sync_token(drafts);
  ASSERT_TRUE(token && !token->empty() && *token != "0");  // the next run lists what is new only

  tovrin_domain::MessageDraft draft;
  draft.account_id = account;
  draft.from_email = "tester@example.org";
  draft.to = {tovrin_domain::MailAddress{std::nullopt, "friend@example.org"}};
  draft.subject = "Replaced at once";
  draft.body_plain = "Lunch at noon?";
  const Message saved = server.save_draft(draft);
  db.store().upsert_message(saved);

  ASSERT_NO_THROW(execute(drafts));
  std::vector<Message> listed;
  for (const auto& m : db.store().list_messages_for_display(drafts))
    if (m.subject == "Replaced at once") listed.push_back(m);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0].id, saved.id);
  EXPECT_EQ(listed[0].internet_message_id, std::optional(saved.id.provider_message_id));
  EXPECT_FALSE(db.store().load_message(saved.id));
}

TEST_P(ImapEndToEnd, InterruptedSyncResumesWithoutLossOrDuplicates) {
  for (int i = 1; i <= 10; ++i) peer().seed_message(folder, rfc822(i));
  refresh_folder_list();

  factory->stop_server_after_fetches = 3;  // the server goes away in the middle of hydration
  try {
    execute(mailbox);
    FAIL() << "the run should fail when the server goes away";
  } catch (const SyncBridgeError& e) {
    EXPECT_EQ(e.kind(), SyncBridgeError::Kind::SyncFailed);
  }
  EXPECT_FALSE(db.store().load_sync_token(mailbox));  // nothing the failed run covered was committed
  peer().start();
  factory->stop_server_after_fetches = -1;

  std::uint32_t pending = 1;
  int runs = 0;
  while (pending != 0 && runs < 5) {
    auto r = execute(mailbox);
    pending = r.outcome.pending_hydrate_count;
    ++runs;
  }
  EXPECT_EQ(pending, 0u);
  const auto ids = db.stored_ids(mailbox);
  EXPECT_EQ(ids.size(), 10u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 10u);
  EXPECT_EQ(db.store().list_messages_for_display(mailbox).size(), 10u);
  EXPECT_EQ(token_uid(db.store().load_sync_token(mailbox)), std::optional<std::string>("10"));
}

// The real provider, taking the server down as its `stop_at`-th request (from 1) of bodies
// goes out.
struct StoppingProvider : FakeMailProvider {
  tovrin_providers_imap::ImapMailProvider inner = real_provider();
  int stop_at = -1;
  mutable int requests = 0;
  bool fetched_bodies_are_decoded_from_source() const override { return inner.fetched_bodies_are_decoded_from_source(); }
  tovrin_domain::MailboxSyncResult sync_mailbox(const MailboxId& m,
                                                std::optional<tovrin_domain::SyncToken> t) const override {
    return inner.sync_mailbox(m, std::move(t));
  }
  void fetch_messages(const std::vector<MessageId>& ids, const std::function<void(Message)>& each,
                      const std::function<void(const MessageId&)>& gone = {}) const override {
    if (++requests == stop_at) peer().stop();
    inner.fetch_messages(ids, each, gone);
  }
};

// A backlog fetched in several requests, each on its way while the one before is stored: every
// message gets its own body and headers; the server going away in the middle keeps exactly
// what came before it, and the next run fetches the rest, each message once.
TEST_P(ImapEndToEnd, BodiesFetchedWhileTheBatchBeforeIsStoredLandAtTheirOwnMessages) {
  constexpr int kCount = 60;
  for (int i = 1; i <= kCount; ++i) peer().seed_message(folder, rfc822(i));
  refresh_folder_list();
  StoppingProvider provider;
  const HydrationBounds bounds(kCount, 7, std::nullopt);
  const auto run = [&] {
    return run_mailbox_fetch_pipeline(nullptr, db.store(), provider, mailbox, bounds, ProviderType::imapSmtp);
  };
  // The first run lists the folder and makes one request: the newest seven.
  std::uint32_t hydrated = 0;
  ASSERT_NO_THROW(hydrated += run().outcome.hydrated_count);
  EXPECT_EQ(provider.requests, 1);
  // The messages whose bodies are stored (the list shows every one from the first run on).
  const auto listed_uids = [&] {
    EXPECT_EQ(db.store().list_messages_for_display(mailbox).size(), std::size_t(kCount));
    std::set<int> uids;
    for (const auto& id : db.complete_ids(mailbox)) uids.insert(std::stoi(id.substr(id.rfind(':') + 1)));
    return uids;
  };
  const auto newest = [](int count) {
    std::set<int> uids;
    for (int uid = kCount - count + 1; uid <= kCount; ++uid) uids.insert(uid);
    return uids;
  };
  EXPECT_EQ(listed_uids(), newest(7));

  // The server goes away as the run's fourth request goes out: the three before are stored.
  provider.requests = 0;
  provider.stop_at = 4;
  EXPECT_THROW(run(), SyncError);
  EXPECT_EQ(listed_uids(), newest(7 + 3 * 7));
  peer().start();

  provider.stop_at = -1;
  for (int again = 0; again < 5 && listed_uids().size() < std::size_t(kCount); ++again) {
    MailboxSyncBatch batch;
    ASSERT_NO_THROW(batch = run());
    hydrated += batch.outcome.hydrated_count;
  }
  EXPECT_EQ(listed_uids(), newest(kCount));
  EXPECT_EQ(hydrated + 3 * 7, std::uint32_t(kCount));
  for (int uid = 1; uid <= kCount; ++uid) {
    const auto m = stored(std::uint32_t(uid));
    ASSERT_TRUE(m) << uid;
    EXPECT_EQ(m->subject, "Message " + std::to_string(uid));
    ASSERT_TRUE(m->body_plain) << uid;
    EXPECT_NE(m->body_plain->find("Body number " + std::to_string(uid) + "\r\n"), std::string::npos) << uid;
  }
}

// The real provider, counting the bodies asked for by UID; its sizes are told or not.
struct CountingProvider : FakeMailProvider {
  tovrin_providers_imap::ImapMailProvider inner = real_provider();
  bool tells_sizes = true;
  mutable std::mutex asked_mutex;
  mutable std::map<std::string, int> asked;
  bool fetched_bodies_are_decoded_from_source() const override { return inner.fetched_bodies_are_decoded_from_source(); }
  std::uint64_t largest_message_held() const override { return inner.largest_message_held(); }
  tovrin_domain::MailboxSyncResult sync_mailbox(const MailboxId& m,
                                                std::optional<tovrin_domain::SyncToken> t) const override {
    return inner.sync_mailbox(m, std::move(t));
  }
  std::vector<std::optional<std::uint64_t>> message_sizes(const std::vector<MessageId>& ids) const override {
    if (!tells_sizes) return {};
    return inner.message_sizes(ids);
  }
  void fetch_messages(const std::vector<MessageId>& ids, const std::function<void(Message)>& each,
                      const std::function<void(const MessageId&)>& gone = {}) const override {
    {
      std::lock_guard lock(asked_mutex);
      for (const auto& id : ids) ++asked[id.provider_message_id];
    }
    inner.fetch_messages(ids, each, gone);
  }
};

// A message larger than the program holds whole (300 MB, the newest) stays listed with its
// headers, marked with its size, and is asked for at most once: never where the server reports
// its size, once where it does not (its answer refused as it begins); no later run asks again,
// and the other mail's bodies come.
TEST_P(ImapEndToEnd, AMessageTooLargeToHoldIsListedMarkedAndAskedForOnce) {
  if (g_layout != Layout::minimal) GTEST_SKIP() << "the bare server is enough for a 300 MB message";
  constexpr std::uint64_t kLarge = std::uint64_t{300} << 20;
  for (int i = 1; i <= 3; ++i) peer().seed_message(folder, rfc822(i));
  {
    std::string large =
        "From: Big Sender <big@example.org>\r\nTo: tester@example.org\r\nSubject: The large one\r\n"
        "Message-ID: <large@example.org>\r\nDate: Tue, 15 Dec 2026 11:00:00 +0000\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    large.reserve(kLarge);
    const std::string line = std::string(78, 'x') + "\r\n";
    while (large.size() + line.size() <= kLarge) large += line;
    large.append(kLarge - large.size() - 2, 'y');
    large += "\r\n";
    ASSERT_EQ(large.size(), kLarge);
    EXPECT_EQ(peer().seed_message(folder, large).uid, 4u);
  }
  const std::string big = folder + ":4";
  struct Case {
    const char* name;
    bool tells_sizes;
    int asks;
  };
  for (const Case& c : {Case{"sizes told", true, 0}, Case{"no sizes told", false, 1}}) {
    SCOPED_TRACE(c.name);
    TempStore fresh;
    const AccountId acc = fresh.add_account(ProviderType::imapSmtp);
    const MailboxId box = fresh.add_mailbox(acc, folder);
    CountingProvider provider;
    provider.tells_sizes = c.tells_sizes;
    const HydrationBounds bounds(50, 24, std::nullopt, 4u << 20, 120);
    for (int run = 0; run < 3; ++run)
      ASSERT_NO_THROW(run_mailbox_fetch_pipeline(nullptr, fresh.store(), provider, box, bounds, ProviderType::imapSmtp));
    EXPECT_EQ(provider.asked[big], c.asks);
    const auto rows = fresh.store().list_messages_for_display(box);
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) {
      if (row.provider_message_id == big) {
        EXPECT_EQ(row.subject, "The large one");
        EXPECT_EQ(row.from.email, "big@example.org");
        EXPECT_EQ(row.too_large_bytes, std::optional<std::uint64_t>(kLarge));
      } else {
        EXPECT_FALSE(row.too_large_bytes) << row.provider_message_id;
      }
    }
    // Nothing waits: the large one for nothing, the others with their bodies.
    EXPECT_TRUE(fresh.store().list_messages_pending_list_display(box, -1).empty());
    for (int uid = 1; uid <= 4; ++uid) {
      const auto m = fresh.store().load_message(MessageId{acc, folder + ":" + std::to_string(uid)});
      ASSERT_TRUE(m) << uid;
      EXPECT_EQ(m->body_plain.has_value(), uid != 4) << uid;
      EXPECT_EQ(m->too_large_bytes.has_value(), uid == 4) << uid;
    }
  }
}

// A request whose answer passes the byte budget of one command, though each of its messages fits,
// is asked for again in smaller parts: every fitting message gets its body and none is marked too
// large; only the message larger than the program holds is marked, with its size, also where no
// size was listed and its answer alone tells it.
TEST_P(ImapEndToEnd, ABatchOverTheCommandBudgetIsAskedForInPartsAndMarksOnlyTheMessageTooLarge) {
  constexpr std::size_t kBudget = 700 * 1024;
  constexpr std::size_t kFits = 200 * 1024;
  constexpr std::size_t kOver = 1024 * 1024;
  const auto sized = [](int n, std::size_t size) {
    std::string m = rfc822(n);
    const std::string line = std::string(78, 'a' + static_cast<char>(n % 26)) + "\r\n";
    while (m.size() + line.size() <= size) m += line;
    return m;
  };
  std::vector<std::uint32_t> fitting;
  for (int i = 1; i <= 3; ++i) fitting.push_back(peer().seed_message(folder, sized(i, kFits)).uid);
  const std::uint32_t over = peer().seed_message(folder, sized(4, kOver)).uid;
  for (int i = 5; i <= 7; ++i) fitting.push_back(peer().seed_message(folder, sized(i, kFits)).uid);
  auto config = peer_config();
  config.transport.max_command_bytes = kBudget;
  for (const bool tells_sizes : {true, false}) {
    SCOPED_TRACE(tells_sizes ? "sizes listed" : "no sizes listed");
    TempStore fresh;
    const AccountId acc = fresh.add_account(ProviderType::imapSmtp);
    const MailboxId box = fresh.add_mailbox(acc, folder);
    CountingProvider provider;
    provider.inner = tovrin_providers_imap::ImapMailProvider(config, peer().password());
    provider.tells_sizes = tells_sizes;
    ASSERT_LT(provider.largest_message_held(), kOver);
    ASSERT_GT(provider.largest_message_held(), kFits);
    // One request for all of them: their answer is twice the command's budget.
    const HydrationBounds bounds(50, 24, std::nullopt, 64u << 20, 120);
    for (int run = 0; run < 2; ++run)
      ASSERT_NO_THROW(run_mailbox_fetch_pipeline(nullptr, fresh.store(), provider, box, bounds, ProviderType::imapSmtp));
    for (const std::uint32_t uid : fitting) {
      const auto m = fresh.store().load_message(MessageId{acc, folder + ":" + std::to_string(uid)});
      ASSERT_TRUE(m) << uid;
      EXPECT_FALSE(m->too_large_bytes) << uid;
      ASSERT_TRUE(m->body_plain) << uid;
      EXPECT_NE(m->body_plain->find("Body number "), std::string::npos) << uid;
    }
    const auto big = fresh.store().load_message(MessageId{acc, folder + ":" + std::to_string(over)});
    ASSERT_TRUE(big);
    ASSERT_TRUE(big->too_large_bytes);
    EXPECT_GE(*big->too_large_bytes, kOver - 100);
    EXPECT_LE(*big->too_large_bytes, kOver);
    EXPECT_FALSE(big->body_plain);
    EXPECT_TRUE(fresh.store().list_messages_pending_list_display(box, -1).empty());
  }
}

const std::vector<std::string> kNewSubjects{"Message 101", "Message 102", "Message 103", "Message 104"};

// The queue runs before any sync sees the renumbering: the operations are refused, as the
// folder's token says which numbering their ids belong to; the next sync lists everything again.
TEST_P(ImapEndToEnd, RenumberedFolderQueueFirst) {
  for (int i = 1; i <= 3; ++i) peer().seed_message(folder, rfc822(i));
  refresh_folder_list();
  execute(mailbox);
  queue_user_changes();
  renumber_folder(101, 4);

  drain_queue(true);
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());  // set aside
  EXPECT_EQ(server_state(), std::make_pair(kNewSubjects, false));  // nothing deleted or marked

  auto r = execute(mailbox);
  EXPECT_TRUE(r.outcome.sync_token_reset);
  EXPECT_EQ(stored_subjects(), kNewSubjects);
  ASSERT_TRUE(stored(2));
  EXPECT_EQ(stored(2)->subject, "Message 102");
  EXPECT_TRUE(stored(2)->flags.empty());
}

// A sync sees the renumbering first: it refuses the queued operations on the old ids, drops the
// old copies and lists every message again; the queue then sets the operations aside even
// though the folder's token now has the new numbering.
TEST_P(ImapEndToEnd, RenumberedFolderSyncFirst) {
  for (int i = 1; i <= 3; ++i) peer().seed_message(folder, rfc822(i));
  refresh_folder_list();
  execute(mailbox);
  queue_user_changes();
  renumber_folder(101, 4);

  auto r = execute(mailbox);
  EXPECT_TRUE(r.outcome.sync_token_reset);
  EXPECT_TRUE(r.outcome.had_changes);
  EXPECT_EQ(stored_subjects(), kNewSubjects);  // Message 102 is listed although "UID 2" was queued
  EXPECT_EQ(r.outcome.pending_hydrate_count, 0u);

  drain_queue(false);
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  EXPECT_EQ(server_state(), std::make_pair(kNewSubjects, false));
  EXPECT_EQ(stored_subjects(), kNewSubjects);
  EXPECT_TRUE(stored(3)->flags.empty());
}

// A local flag change the server has not seen, or has seen only after the listing was read,
// keeps the stored flags over that listing; once sent, a fresh listing agrees with it. The
// listings are full ones, as after a restart: they carry every message's flags.
TEST_P(ImapEndToEnd, PendingLocalFlagChangesSurviveAnOlderListing) {
  using tovrin_domain::MailOpType;
  enum class When { queuedBefore, madeAfterListing, sentAfterListing };
  struct Case {
    const char* name;
    MailOpType type;
    When when;
  };
  const Case cases[] = {
      {"mark unread, queued", MailOpType::updateFlags, When::queuedBefore},
      {"mark unread after the listing", MailOpType::updateFlags, When::madeAfterListing},
      {"mark unread, sent after the listing", MailOpType::updateFlags, When::sentAfterListing},
      {"mark all read, queued", MailOpType::markAllRead, When::queuedBefore},
      {"mark all read after the listing", MailOpType::markAllRead, When::madeAfterListing},
      {"mark all read, sent after the listing", MailOpType::markAllRead, When::sentAfterListing},
  };
  for (int i = 1; i <= 3; ++i) peer().seed_message(folder, rfc822(i));
  refresh_folder_list();
  execute(mailbox);
  const auto id_of = [&](std::uint32_t uid) { return MessageId{account, folder + ":" + std::to_string(uid)}; };
  const std::set<std::uint32_t> every{1, 2, 3};
  const auto stored_read = [&] {
    std::set<std::uint32_t> out;
    for (auto uid : every)
      if (const auto m = stored(uid); m && std::count(m->flags.begin(), m->flags.end(), MessageFlag::read)) out.insert(uid);
    return out;
  };
  const auto server_read = [&] {
    std::set<std::uint32_t> out;
    for (const auto& m : real_provider().sync_mailbox(mailbox, std::nullopt).messages)
      for (auto uid : every)
        if (m.id == id_of(uid) && m.sync_read_state.value_or(false)) out.insert(uid);
    return out;
  };
  // From the folder's start: position 0 (an empty token is the numbering forgotten after a
  // renumbering, under which a change without a Message-ID is refused).
  const auto full_sync = [&] {
    db.store().save_sync_token(mailbox, "0");
    execute(mailbox);
  };

  // A full listing brings every message's flags; an incremental one lists newer mail only, and
  // the server is then asked which of the messages listed before are read.
  for (const bool incremental : {false, true})
  for (const auto& c : cases) {
    SCOPED_TRACE(incremental ? "incremental listing" : "full listing");
    SCOPED_TRACE(c.name);
    auto& hook = incremental ? factory->after_check : factory->after_listing;
    const auto sync = [&] {
      if (incremental)
        execute(mailbox);
      else
        full_sync();
    };
    const bool all = c.type == MailOpType::markAllRead;
    // Mark all read starts from unread mail, mark unread from read mail, set on the server; with
    // nothing pending a full listing brings the store to the server's flags, read or unread.
    for (auto uid : every) others_mark_read(folder, uid, !all);
    full_sync();
    ASSERT_EQ(stored_read(), all ? std::set<std::uint32_t>{} : every);
    ASSERT_EQ(server_read(), stored_read());

    const std::set<std::uint32_t> expected = all ? every : std::set<std::uint32_t>{1, 3};
    // The local change and its queued operation, in one transaction as the application writes them.
    const auto change = [&] {
      std::vector<tovrin_store::MailStore::MessagePatch> patches;
      if (all) {
        for (auto uid : every) patches.push_back({id_of(uid), std::nullopt, {MessageFlag::read}, {}});
      } else {
        patches.push_back({id_of(2), std::nullopt, {}, {MessageFlag::read}});
      }
      const std::string record = R"({"accountId":")" + account.to_string() + R"(","providerMailboxId":")" + folder + R"("})";
      const std::string payload =
          all ? R"({"mailboxId":)" + record + "}"
              : R"({"messageId":{"accountId":")" + account.to_string() + R"(","providerMessageId":")" + folder +
                    R"(:2"},"mailboxId":)" + record + R"(,"flags":[]})";
      db.store().commit_mail_change(patches, {}, {tovrin_domain::MailOpRecord::create(account, c.type, payload)});
    };
    // The next listing is read while the server still has the old flags.
    if (c.when == When::madeAfterListing) {
      hook = change;
    } else {
      change();
      if (c.when == When::sentAfterListing) hook = [&] { drain_queue(true); };
    }
    sync();
    EXPECT_FALSE(hook);
    EXPECT_EQ(stored_read(), expected);

    drain_queue(true);
    EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
    sync();
    EXPECT_EQ(server_read(), expected);
    EXPECT_EQ(stored_read(), expected);
  }
}

// A folder made here and a folder renamed here take the server's id once the queue has carried
// them out: their rows, their messages and the queued operations that name them follow, so a
// move into the new folder and a delete of the renamed one reach the server.
TEST_P(ImapEndToEnd, FoldersMadeOrRenamedHereTakeTheServersId) {
  peer().seed_message(folder, rfc822(1));
  refresh_folder_list();
  execute(mailbox);
  const auto record = [&](const std::string& id) {
    return R"({"accountId":")" + account.to_string() + R"(","providerMailboxId":")" + id + R"("})";
  };
  const auto named = [&](const std::string& name) {
    std::vector<tovrin_domain::Mailbox> out;
    for (auto& m : db.store().list_mailboxes(account))
      if (m.name == name) out.push_back(m);
    return out;
  };
  const std::string made = folder_name + "New";
  const std::string renamed = folder_name + "Renamed";
  const std::string provisional = "local:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  const MailboxId local{account, provisional};

  // The folder as the application makes it, and a message moved into it before the server has it.
  tovrin_domain::Mailbox row;
  row.id = local;
  row.account_id = account;
  row.provider_mailbox_id = provisional;
  row.name = made;
  db.store().upsert_mailbox(row);
  db.queue_op(account, tovrin_domain::MailOpType::createMailbox,
              R"({"displayName":")" + made + R"(","provisionalProviderMailboxId":")" + provisional + R"("})");
  const MessageId moved{account, folder + ":1"};
  const auto body_before = db.store().load_message(moved)->body_plain;
  ASSERT_TRUE(body_before);
  db.store().commit_mail_change(
      {{moved, std::vector{local}, {}, {}}}, {},
      {tovrin_domain::MailOpRecord::create(
          account, tovrin_domain::MailOpType::moveMessage,
          R"({"messageId":{"accountId":")" + account.to_string() + R"(","providerMessageId":")" + moved.provider_message_id +
              R"("},"fromMailboxId":)" + record(folder) + R"(,"targetMailboxId":)" + record(provisional) + "}")});

  drain_queue(true);
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  ASSERT_EQ(named(made).size(), 1u);
  EXPECT_EQ(named(made)[0].provider_mailbox_id, path(made));
  EXPECT_TRUE(db.store().list_messages(local).empty());
  const auto arrived = db.store().list_message_ids(MailboxId{account, path(made)});
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(db.store().load_message(arrived[0])->body_plain, body_before);  // nothing of the row lost
  EXPECT_EQ(real_provider().sync_mailbox(MailboxId{account, path(made)}, std::nullopt).messages.size(), 1u);
  refresh_folder_list();
  EXPECT_EQ(named(made).size(), 1u);

  // Renamed here, and deleted before any folder refresh.
  auto stored_row = named(made)[0];
  stored_row.name = renamed;
  db.store().upsert_mailbox(stored_row);
  db.queue_op(account, tovrin_domain::MailOpType::renameMailbox,
              R"({"mailboxId":)" + record(path(made)) + R"(,"newDisplayName":")" + renamed +
                  R"(","previousDisplayName":")" + made + R"("})");
  drain_queue(true);
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  ASSERT_EQ(named(renamed).size(), 1u);
  EXPECT_EQ(named(renamed)[0].provider_mailbox_id, path(renamed));
  EXPECT_EQ(db.store().list_messages(MailboxId{account, path(renamed)}).size(), 1u);

  db.queue_op(account, tovrin_domain::MailOpType::deleteMailbox,
              R"({"mailboxId":)" + record(path(renamed)) + R"(,"providerMailboxId":")" + path(renamed) + R"("})");
  drain_queue(true);
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  for (const auto& m : real_provider().list_mailboxes(account)) {
    EXPECT_NE(m.provider_mailbox_id, path(made));
    EXPECT_NE(m.provider_mailbox_id, path(renamed));
  }
}

// The id record the queue's payloads name a folder with.
std::string folder_record(const AccountId& account, const std::string& id) {
  return R"({"accountId":")" + account.to_string() + R"(","providerMailboxId":")" + id + R"("})";
}

// A create that fails and is retried keeps the messages moved into its temporary folder: the
// folder goes until the server has it, the messages wait where they came from, and they arrive
// in the folder once the retried create has run.
TEST_P(ImapEndToEnd, ARetriedCreateKeepsTheMessagesMovedIntoIt) {
  peer().seed_message(folder, rfc822(1));
  refresh_folder_list();
  execute(mailbox);
  const std::string made = folder_name + "New";
  const std::string provisional = "local:1A2B3C4D-5E6F-4071-8293-A4B5C6D7E8F9";
  const MailboxId local{account, provisional};
  tovrin_domain::Mailbox row;
  row.id = local;
  row.account_id = account;
  row.provider_mailbox_id = provisional;
  row.name = made;
  db.store().upsert_mailbox(row);
  db.queue_op(account, tovrin_domain::MailOpType::createMailbox,
              R"({"displayName":")" + made + R"(","provisionalProviderMailboxId":")" + provisional + R"("})");
  const MessageId moved{account, folder + ":1"};
  const auto body_before = db.store().load_message(moved)->body_plain;
  ASSERT_TRUE(body_before);
  db.store().commit_mail_change(
      {{moved, std::vector{local}, {}, {}}}, {},
      {tovrin_domain::MailOpRecord::create(
          account, tovrin_domain::MailOpType::moveMessage,
          R"({"messageId":{"accountId":")" + account.to_string() + R"(","providerMessageId":")" +
              moved.provider_message_id + R"("},"fromMailboxId":)" + folder_record(account, folder) +
              R"(,"targetMailboxId":)" + folder_record(account, provisional) + "}")});

  peer().stop();
  drain_queue(true);
  peer().start();
  EXPECT_EQ(db.store().fetch_pending_mail_ops_for_account(account).size(), 2u);  // both wait for a retry
  for (const auto& m : db.store().list_mailboxes(account)) EXPECT_NE(m.provider_mailbox_id, provisional);
  ASSERT_EQ(db.store().list_message_ids(mailbox), std::vector{moved});
  EXPECT_EQ(db.store().load_message(moved)->body_plain, body_before);

  drain_queue(true, std::chrono::hours(1));
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  bool shown = false;
  for (const auto& m : db.store().list_mailboxes(account)) shown |= m.provider_mailbox_id == path(made);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(db.store().list_message_ids(local).empty());
  const auto arrived = db.store().list_message_ids(MailboxId{account, path(made)});
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(db.store().load_message(arrived[0])->body_plain, body_before);
  EXPECT_EQ(real_provider().sync_mailbox(MailboxId{account, path(made)}, std::nullopt).messages.size(), 1u);
}

// Changes made while the server is away wait for it however many times they are tried: a
// server that cannot be reached is no reason to give a change up. Each is queued one try short
// of the limit after which a failing change is dropped; it reaches the server once it is back.
TEST_P(ImapEndToEnd, ChangesWaitForAServerThatIsAwayPastTheirRetries) {
  using tovrin_domain::MailOpType;
  const std::string kept = path(folder_name + "Kept");
  real_provider().create_mailbox(account, folder_name + "Kept", std::nullopt);
  for (int i = 1; i <= 3; ++i) peer().seed_message(folder, rfc822(i));
  refresh_folder_list();
  execute(mailbox);
  ASSERT_EQ(db.store().list_message_ids(mailbox).size(), 3u);
  const auto id = [&](int uid) { return MessageId{account, folder + ":" + std::to_string(uid)}; };
  const auto message_record = [&](int uid) {
    return R"({"accountId":")" + account.to_string() + R"(","providerMessageId":")" + id(uid).provider_message_id +
           R"("})";
  };
  const auto nearly_given_up = [&](MailOpType type, const std::string& payload) {
    auto op = tovrin_domain::MailOpRecord::create(account, type, payload);
    op.attempts = 19;
    return op;
  };
  // Read, moved and deleted here, as the application commits them: the change and its operation.
  auto read = db.store().load_message(id(1));
  read->flags = {MessageFlag::read};
  db.store().upsert_message(*read);
  db.store().enqueue_mail_op(nearly_given_up(
      MailOpType::updateFlags, R"({"messageId":)" + message_record(1) + R"(,"mailboxId":)" +
                                   folder_record(account, folder) +
                                   R"(,"flags":["read"],"internetMessageId":"<m1@example.org>"})"));
  db.store().commit_mail_change(
      {{id(2), std::vector{MailboxId{account, kept}}, {}, {}}}, {},
      {nearly_given_up(MailOpType::moveMessage, R"({"messageId":)" + message_record(2) + R"(,"fromMailboxId":)" +
                                                    folder_record(account, folder) + R"(,"targetMailboxId":)" +
                                                    folder_record(account, kept) +
                                                    R"(,"internetMessageId":"<m2@example.org>"})")});
  db.store().delete_message(id(3));
  db.store().enqueue_mail_op(
      nearly_given_up(MailOpType::deleteMessage, R"({"messageId":)" + message_record(3) + R"(,"permanent":true})"));

  peer().stop();
  for (auto later : {std::chrono::seconds(0), std::chrono::seconds(3600), std::chrono::seconds(7200)})
    drain_queue(true, later);
  peer().start();
  const auto waiting = db.store().fetch_pending_mail_ops_for_account(account);
  ASSERT_EQ(waiting.size(), 3u);
  for (const auto& op : waiting) {
    EXPECT_EQ(op.last_error, "The request timed out.");
    EXPECT_EQ(op.attempts, 19) << "a try that reached no server is none of the change's own";
  }
  // Nothing done here was taken back meanwhile.
  EXPECT_EQ(db.store().load_message(id(1))->flags, (std::vector{MessageFlag::read}));
  EXPECT_EQ(db.store().load_message(id(2))->mailbox_ids, (std::vector{MailboxId{account, kept}}));
  EXPECT_FALSE(db.store().load_message(id(3)));

  drain_queue(true, std::chrono::hours(3));
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  const auto left = real_provider().sync_mailbox(mailbox, std::nullopt).messages;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].subject, "Message 1");
  EXPECT_TRUE(left[0].sync_read_state.value_or(false));
  const auto moved = real_provider().sync_mailbox(MailboxId{account, kept}, std::nullopt).messages;
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].subject, "Message 2");
}

// A long outage uses up nothing of a change's tries: after more unreachable tries than a change
// may fail, the first failure of its own (a refused sign-in) is counted as the first, the change
// stays queued with nothing taken back, and it reaches the server once it can.
TEST_P(ImapEndToEnd, ALongOutageLeavesAChangeAllItsTries) {
  using tovrin_domain::MailOpType;
  const std::string kept = path(folder_name + "Kept");
  real_provider().create_mailbox(account, folder_name + "Kept", std::nullopt);
  for (int i = 1; i <= 2; ++i) peer().seed_message(folder, rfc822(i));
  refresh_folder_list();
  execute(mailbox);
  const auto id = [&](int uid) { return MessageId{account, folder + ":" + std::to_string(uid)}; };
  const auto message_record = [&](int uid) {
    return R"({"accountId":")" + account.to_string() + R"(","providerMessageId":")" + id(uid).provider_message_id +
           R"("})";
  };
  auto read = db.store().load_message(id(1));
  read->flags = {MessageFlag::read};
  db.store().upsert_message(*read);
  db.queue_op(account, MailOpType::updateFlags,
              R"({"messageId":)" + message_record(1) + R"(,"mailboxId":)" + folder_record(account, folder) +
                  R"(,"flags":["read"],"internetMessageId":"<m1@example.org>"})");
  db.store().commit_mail_change(
      {{id(2), std::vector{MailboxId{account, kept}}, {}, {}}}, {},
      {tovrin_domain::MailOpRecord::create(account, MailOpType::moveMessage,
                                           R"({"messageId":)" + message_record(2) + R"(,"fromMailboxId":)" +
                                               folder_record(account, folder) + R"(,"targetMailboxId":)" +
                                               folder_record(account, kept) +
                                               R"(,"internetMessageId":"<m2@example.org>"})")});

  peer().stop();
  // Each run an hour after the last: every change is due each time, 25 tries in all.
  for (int hour = 0; hour < 25; ++hour) drain_queue(true, std::chrono::hours(hour));
  peer().start();
  for (const auto& op : db.store().fetch_pending_mail_ops_for_account(account)) EXPECT_EQ(op.attempts, 0);

  drain_queue(true, std::chrono::hours(26), "not-the-password");
  const auto refused = db.store().fetch_pending_mail_ops_for_account(account);
  ASSERT_EQ(refused.size(), 2u) << "a first failure of its own gives no change up";
  for (const auto& op : refused) {
    EXPECT_EQ(op.attempts, 1);
    // The server's refusal of the password, told apart from a missing one.
    EXPECT_TRUE(op.last_error.value_or("").starts_with(tovrin_domain::kLoginRefusedText)) << op.last_error.value_or("");
  }
  EXPECT_EQ(db.store().load_message(id(2))->mailbox_ids, (std::vector{MailboxId{account, kept}}));

  drain_queue(true, std::chrono::hours(27));
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  const auto left = real_provider().sync_mailbox(mailbox, std::nullopt).messages;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].sync_read_state.value_or(false));
  const auto moved = real_provider().sync_mailbox(MailboxId{account, kept}, std::nullopt).messages;
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].subject, "Message 2");
}

// A move and a delete that must wait for another client's deletion mark (on a server without
// UIDPLUS an expunge would take that message too) wait for as long as the mark stays, past the
// tries a change is given, with nothing taken back here; once the mark is gone they end: the
// originals leave the server and the moved message is there once, in its new folder.
TEST_P(ImapEndToEnd, ChangesWaitingOnAnotherClientsDeletionMarkAreNeverGivenUp) {
  using tovrin_domain::MailOpType;
  namespace wire = tovrin_providers_imap::wire;
  const std::string kept = path(folder_name + "Kept");
  real_provider().create_mailbox(account, folder_name + "Kept", std::nullopt);
  for (int i = 1; i <= 3; ++i) peer().seed_message(folder, rfc822(i));
  refresh_folder_list();
  execute(mailbox);
  ASSERT_EQ(db.store().list_message_ids(mailbox).size(), 3u);
  const auto other_client_stores = [&](const std::string& change) {
    auto other = tovrin_providers_imap::connection::connect_imap(peer_config(), peer().password());
    ASSERT_TRUE(other->run(wire::Command("SELECT").mailbox(folder)).ok());
    ASSERT_TRUE(other->run(wire::Command("UID STORE").atom("3").raw(change)).ok());
    other->logout();
  };
  const auto id = [&](int uid) { return MessageId{account, folder + ":" + std::to_string(uid)}; };
  const auto message_record = [&](int uid) {
    return R"({"accountId":")" + account.to_string() + R"(","providerMessageId":")" + id(uid).provider_message_id +
           R"("})";
  };
  other_client_stores("+FLAGS (\\Deleted)");
  db.store().delete_message(id(1));
  db.queue_op(account, MailOpType::deleteMessage, R"({"messageId":)" + message_record(1) + R"(,"permanent":true})");
  db.store().commit_mail_change(
      {{id(2), std::vector{MailboxId{account, kept}}, {}, {}}}, {},
      {tovrin_domain::MailOpRecord::create(account, MailOpType::moveMessage,
                                           R"({"messageId":)" + message_record(2) + R"(,"fromMailboxId":)" +
                                               folder_record(account, folder) + R"(,"targetMailboxId":)" +
                                               folder_record(account, kept) +
                                               R"(,"internetMessageId":"<m2@example.org>"})")});

  // Each run an hour after the last: every change is due each time, 25 tries in all.
  for (int hour = 0; hour < 25; ++hour) drain_queue(true, std::chrono::hours(hour));
  const auto waiting = db.store().fetch_pending_mail_ops_for_account(account);
  if (GetParam() == Layout::minimal) {
    ASSERT_EQ(waiting.size(), 2u);
    for (const auto& op : waiting) EXPECT_NE(op.last_error.value_or("").find("another mail program"), std::string::npos);
  }
  // Nothing taken back here: the folder shows the one message left, the other folder the moved one.
  EXPECT_EQ(db.stored_ids(mailbox), (std::vector<std::string>{folder + ":3"}));
  EXPECT_EQ(db.store().list_messages(MailboxId{account, kept}).size(), 1u);

  other_client_stores("-FLAGS (\\Deleted)");
  drain_queue(true, std::chrono::hours(26));
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  const auto left = real_provider().sync_mailbox(mailbox, std::nullopt).messages;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].subject, "Message 3");
  const auto moved = real_provider().sync_mailbox(MailboxId{account, kept}, std::nullopt).messages;
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].subject, "Message 2");
}

// A message moved here keeps a server id after the move ran, so the target folder's next sync,
// from a new orchestrator as after a restart, neither fails nor loses it, whether or not the
// target had been synced before the move.
TEST_P(ImapEndToEnd, AMovedMessagesFolderSyncsAfterARestart) {
  for (const bool target_synced_first : {true, false}) {
    SCOPED_TRACE(target_synced_first ? "target synced before" : "target never synced");
    const std::string target_path = folder + (target_synced_first ? "Archive" : "Kept");
    const MailboxId target{account, target_path};
    const int n = target_synced_first ? 1 : 2;
    peer().seed_message(folder, rfc822(n));
    peer().seed_message(target_path, rfc822(10 + n));
    refresh_folder_list();
    execute(mailbox);
    if (target_synced_first) execute(target);
    const auto moved = db.store().list_message_ids(mailbox).back();
    const auto before = db.store().load_message(moved);
    ASSERT_TRUE(before && before->body_plain);
    db.store().commit_mail_change(
        {{moved, std::vector{target}, {}, {}}}, {},
        {tovrin_domain::MailOpRecord::create(
            account, tovrin_domain::MailOpType::moveMessage,
            R"({"messageId":{"accountId":")" + account.to_string() + R"(","providerMessageId":")" +
                moved.provider_message_id + R"("},"fromMailboxId":)" + folder_record(account, folder) +
                R"(,"targetMailboxId":)" + folder_record(account, target_path) + R"(,"internetMessageId":"<m)" +
                std::to_string(n) + R"(@example.org>"})")});
    drain_queue(true);
    EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());

    start_orchestrator();
    ExecuteWorkResultJson result;
    ASSERT_NO_THROW(result = execute(target));
    EXPECT_EQ(result.outcome.pending_hydrate_count, 0u);
    std::vector<std::string> subjects;
    for (const auto& m : db.store().list_messages_for_display(target)) {
      subjects.push_back(m.subject);
      EXPECT_NE(m.id.provider_message_id.find(target_path + ":"), std::string::npos) << m.id.provider_message_id;
    }
    EXPECT_EQ(std::set<std::string>(subjects.begin(), subjects.end()),
              (std::set<std::string>{"Message " + std::to_string(n), "Message " + std::to_string(10 + n)}));
    ASSERT_NO_THROW(execute(mailbox));
    EXPECT_TRUE(db.store().list_message_ids(mailbox).empty());
  }
}

// A folder renamed here takes its subfolders along at once: their rows, messages and the queued
// operations that name them follow the server's new paths, so a move into a subfolder and the
// delete of one reach the server before any folder refresh.
TEST_P(ImapEndToEnd, ARenamedFolderTakesItsSubfoldersAlong) {
  const auto server = real_provider();
  const auto top = server.create_mailbox(account, folder_name, std::nullopt);
  ASSERT_EQ(top.provider_mailbox_id, folder);
  const auto child = server.create_mailbox(account, "Child", top.id);
  const auto leaf = server.create_mailbox(account, "Leaf", child.id);
  const std::string other = folder + "Other";
  peer().seed_message(child.provider_mailbox_id, rfc822(1));
  peer().seed_message(other, rfc822(2));
  refresh_folder_list();
  execute(child.id);
  execute(MailboxId{account, other});
  const std::string renamed = path(folder_name + "Renamed");
  const std::string sep(1, child.provider_mailbox_id[folder.size()]);
  const std::string new_child = renamed + sep + "Child";
  const std::string new_leaf = new_child + sep + "Leaf";
  const auto body_before = db.store().load_message(MessageId{account, child.provider_mailbox_id + ":1"})->body_plain;
  ASSERT_TRUE(body_before);

  // Renamed as the application does it, with a move into the subfolder's subfolder queued meanwhile.
  for (auto m : db.store().list_mailboxes(account))
    if (m.provider_mailbox_id == folder) {
      m.name = folder_name + "Renamed";
      db.store().upsert_mailbox(m);
    }
  db.queue_op(account, tovrin_domain::MailOpType::renameMailbox,
              R"({"mailboxId":)" + folder_record(account, folder) + R"(,"newDisplayName":")" + folder_name + "Renamed" +
                  R"(","previousDisplayName":")" + folder_name + R"("})");
  const MessageId moved{account, other + ":1"};
  db.store().commit_mail_change(
      {{moved, std::vector{leaf.id}, {}, {}}}, {},
      {tovrin_domain::MailOpRecord::create(
          account, tovrin_domain::MailOpType::moveMessage,
          R"({"messageId":{"accountId":")" + account.to_string() + R"(","providerMessageId":")" +
              moved.provider_message_id + R"("},"fromMailboxId":)" + folder_record(account, other) +
              R"(,"targetMailboxId":)" + folder_record(account, leaf.provider_mailbox_id) + "}")});
  // And a subfolder made here whose create waits for a retry.
  const std::string sub = "local:9C8B7A69-5847-4362-9150-F1E2D3C4B5A6";
  tovrin_domain::Mailbox sub_row;
  sub_row.id = MailboxId{account, sub};
  sub_row.account_id = account;
  sub_row.provider_mailbox_id = sub;
  sub_row.name = "Sub";
  sub_row.parent_provider_mailbox_id = folder;
  db.store().upsert_mailbox(sub_row);
  auto create = tovrin_domain::MailOpRecord::create(
      account, tovrin_domain::MailOpType::createMailbox,
      R"({"displayName":"Sub","parentMailboxId":)" + folder_record(account, folder) +
          R"(,"provisionalProviderMailboxId":")" + sub + R"("})");
  create.dedup_key = "create:" + folder + ":sub";
  create.next_run_at = db.store().now() + std::chrono::minutes(30);
  db.store().enqueue_mail_op(create);

  drain_queue(true);
  const auto waiting = db.store().fetch_pending_mail_ops_for_account(account);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].dedup_key, "create:" + renamed + ":sub");
  EXPECT_NE(waiting[0].payload_json.find(folder_record(account, renamed)), std::string::npos);
  std::map<std::string, std::string> parents;
  for (const auto& m : db.store().list_mailboxes(account))
    parents[m.provider_mailbox_id] = m.parent_provider_mailbox_id.value_or("");
  EXPECT_EQ(parents.count(folder) + parents.count(child.provider_mailbox_id) + parents.count(leaf.provider_mailbox_id), 0u);
  EXPECT_EQ(parents[renamed], top.parent_provider_mailbox_id.value_or(""));
  EXPECT_EQ(parents[new_child], renamed);
  EXPECT_EQ(parents[new_leaf], new_child);
  EXPECT_EQ(parents[sub], renamed);
  const auto kept = db.store().list_message_ids(MailboxId{account, new_child});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(db.store().load_message(kept[0])->body_plain, body_before);
  EXPECT_EQ(db.store().list_message_ids(MailboxId{account, new_leaf}).size(), 1u);
  EXPECT_EQ(server.sync_mailbox(MailboxId{account, new_leaf}, std::nullopt).messages.size(), 1u);

  // Deleted before any folder refresh, by the id the store now holds; the subfolder's create
  // runs under the new path.
  db.queue_op(account, tovrin_domain::MailOpType::deleteMailbox,
              R"({"mailboxId":)" + folder_record(account, new_leaf) + R"(,"providerMailboxId":")" + new_leaf + R"("})");
  drain_queue(true, std::chrono::hours(1));
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  std::set<std::string> listed;
  for (const auto& m : server.list_mailboxes(account)) listed.insert(m.provider_mailbox_id);
  EXPECT_TRUE(listed.contains(new_child));
  EXPECT_FALSE(listed.contains(new_leaf));
  EXPECT_TRUE(listed.contains(renamed + sep + "Sub"));
  refresh_folder_list();
  std::multimap<std::string, std::string> after;
  for (const auto& m : db.store().list_mailboxes(account))
    after.emplace(m.provider_mailbox_id, m.parent_provider_mailbox_id.value_or(""));
  EXPECT_EQ(after.count(new_child), 1u);
  EXPECT_EQ(after.count(sub), 0u);
  ASSERT_EQ(after.count(renamed + sep + "Sub"), 1u);
  EXPECT_EQ(after.find(renamed + sep + "Sub")->second, renamed);
}

// Every test on a server with its folders at the top, on one with them under "INBOX.", and on a
// bare IMAP4rev1 server ('/' at the top, no extension, Sent and the others plain folders).
INSTANTIATE_TEST_SUITE_P(Layouts, ImapEndToEnd, ::testing::Values(Layout::plain, Layout::inbox, Layout::minimal),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return info.param == Layout::inbox     ? "InboxNamespace"
                                  : info.param == Layout::minimal ? "Minimal"
                                                                  : "Plain";
                         });

}  // namespace
}  // namespace tovrin_sync
