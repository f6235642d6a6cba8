// CoreSyncSession through the real shared library against the real Dovecot and SMTP peers,
// into a real store file: refresh and hydration, and the queue of changes made offline.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "session_host.hpp"
#include "tovrin_ffi/known_stores.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/imap_fixture.hpp"
#include "tovrin_test/imap_fixture_config.hpp"
#include "tovrin_test/smtp_sink.hpp"

using namespace tovrin_ffi_test;
using nlohmann::json;

namespace {

constexpr const char* kAccount = "3d6e1f20-7a8b-4c9d-8e0f-1a2b3c4d5e6f";

std::string rfc822(int n) {
  return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
         "@example.org>\r\nTo: tester@example.org\r\nSubject: Message " + std::to_string(n) +
         "\r\nMessage-ID: <m" + std::to_string(n) + "@example.org>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nBody number " + std::to_string(n) + "\r\n";
}

json mailbox_record(const std::string& folder, const std::string& role) {
  return {{"id", {{"accountId", kAccount}, {"providerMailboxId", folder}}},
          {"accountId", kAccount},
          {"providerMailboxId", folder},
          {"name", folder},
          {"role", role},
          {"parentProviderMailboxId", nullptr},
          {"unreadCount", 0},
          {"totalCount", 0}};
}

class SyncSessionPeers : public ::testing::Test {
 protected:
  static inline tovrin_test::DovecotPeer* dovecot = nullptr;
  static inline tovrin_test::SmtpSink* smtp = nullptr;
  static inline std::string* trust_file = nullptr;

  static void SetUpTestSuite() {
    dovecot = new tovrin_test::DovecotPeer();
    smtp = new tovrin_test::SmtpSink(tovrin_test::SmtpSink::Options{"tester", "secret", false});
    // The core's TLS clients trust the peers' authorities through the usual OpenSSL variable.
    trust_file = new std::string(std::filesystem::temp_directory_path() /
                                 ("tovrin_ffi_peer_ca_" + std::to_string(::getpid()) + ".pem"));
    std::ofstream out(*trust_file);
    for (const auto& ca : {dovecot->ca_file(), smtp->ca_file()}) out << std::ifstream(ca).rdbuf() << "\n";
    ::setenv("SSL_CERT_FILE", trust_file->c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete smtp;
    delete dovecot;
    std::filesystem::remove(*trust_file);
    delete trust_file;
  }

  void SetUp() override {
    CORE_FN(tovrin_core_fn_init_callback_vtable_account_secrets_callback)(&kSessionHostTable);
    auto& host = SessionHost::get();
    host.reset();
    std::lock_guard lock(host.mu);
    host.configs["imap"] = json{{"host", dovecot->host()},
                                {"port", dovecot->tls_port()},
                                {"username", dovecot->user()},
                                {"smtpHost", smtp->host()},
                                {"smtpPort", smtp->tls_port()},
                                {"smtpUseTls", true}}
                               .dump();
    host.secrets["imap_password"] = dovecot->password();
  }

  void add_account() {
    store.invoke("upsertAccount", json{{"id", kAccount},
                                       {"displayName", "Tester"},
                                       {"senderDisplayName", nullptr},
                                       {"emailAddress", "tester@example.org"},
                                       {"providerType", "imapSmtp"},
                                       {"authType", "usernamePassword"},
                                       {"defaultColorHex", nullptr},
                                       {"debugVerboseConnection", false},
                                       {"delegatedMailboxOwnerEmail", nullptr},
                                       {"sortOrder", 0},
                                       {"createdAt", "2026-12-01T00:00:00Z"},
                                       {"updatedAt", "2026-12-01T00:00:00Z"}}
                                      .dump());
    store.invoke("upsertMailbox", mailbox_record("local-outbox", "outbox").dump());
  }
  json load(const std::string& id) {
    return json::parse(store.invoke("loadMessage", R"({"messageId":)" + message_id_json(kAccount, id) + "}"));
  }
  // The stored copy of `id` without its content.
  json bodiless(const std::string& id) {
    auto stub = load(id);
    stub["bodyPlain"] = nullptr;
    stub["bodyHtml"] = nullptr;
    stub.erase("rawRfc822");
    stub["storeHasBodyPayload"] = false;
    stub["attachmentMetadataConfirmed"] = false;
    return stub;
  }
  // A stored copy keeps its content over a body-less upsert, so the stub replaces it.
  void replace_stored(const json& stub) {
    store.invoke("deleteMessage", R"({"messageId":)" + message_id_json(kAccount, stub["providerMessageId"].get<std::string>()) + "}");
    store.invoke("upsertMessage", stub.dump());
  }
  json pending_ops() {
    return json::parse(store.invoke("fetchAllPendingMailOps", std::string(R"({"accountId":")") + kAccount + "\"}"));
  }
  std::vector<std::string> stored_ids(const std::string& folder) {
    std::vector<std::string> ids;
    for (const auto& m : json::parse(store.invoke("listMessages", R"({"mailboxId":)" +
                                                                      mailbox_id_json(kAccount, folder) + "}")))
      ids.push_back(m["providerMessageId"]);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  void enqueue(const std::string& id, const std::string& type, const json& payload, const std::string& created) {
    store.invoke("enqueueMailOp", json{{"id", id},
                                       {"accountId", kAccount},
                                       {"type", type},
                                       {"payloadJSON", payload.dump()},
                                       {"attempts", 0},
                                       {"nextRunAt", created},
                                       {"lastError", nullptr},
                                       {"createdAt", created},
                                       {"dedupKey", nullptr}}
                                      .dump());
  }

  TestFolder dir;
  std::string path = dir.file("mail.sqlite");
  StoreHandle store{path};
};

// A change on an IMAP message is checked against the numbering its id was read under, which the
// folder's token in the store tells. A store that cannot be read now (busy, or unreadable) fails
// the change, to be tried again like one whose server is away: the check was skipped, and the
// change could reach another message of a renumbered folder.
TEST_F(SyncSessionPeers, AChangeWhoseNumberingCannotBeCheckedWaits) {
  const std::string folder = "Unchecked";
  dovecot->seed_message(folder, rfc822(1));
  tovrin_providers_imap::ImapConfig config;
  config.host = dovecot->host();
  config.port = static_cast<std::uint16_t>(dovecot->tls_port());
  config.username = dovecot->user();
  config.transport.ca_file = dovecot->ca_file();
  const auto imap = std::make_shared<tovrin_providers_imap::ImapMailProvider>(config, dovecot->password());
  const std::string unreadable = dir.file("unreadable.sqlite");
  std::ofstream(unreadable) << "not a store";
  const auto checked = tovrin_ffi::known_stores::checking_numbering(imap, unreadable);
  const auto account = tovrin_domain::AccountId::parse(kAccount);
  try {
    checked->update_flags(tovrin_domain::MessageId{account, folder + ":1"}, {tovrin_domain::MessageFlag::read});
    ADD_FAILURE() << "a change whose numbering was not checked went through";
  } catch (const tovrin_domain::ProviderError& e) {
    EXPECT_TRUE(tovrin_providers_common::is_unreachable(e)) << e.what();
  }
  const auto listed = imap->sync_mailbox(tovrin_domain::MailboxId{account, folder}, std::nullopt).messages;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].sync_read_state, std::optional<bool>(false));
}

// Where a queued move's copy went is kept with the change in the store: a try that stopped after
// its copy (the mark refused) is followed by one that finds the copy by that UID, in a process that
// remembers nothing of it, and copies nothing again.
TEST_F(SyncSessionPeers, AQueuedMoveKeepsWhereItsCopyWentInTheStore) {
  tovrin_test::ImapFixture server;
  server.add_folder("Archive");
  server.add_messages("INBOX", 3);
  std::atomic<int> copies{0}, stores{0};
  std::atomic<bool> expunged{false};
  server.script([&](const std::string& command, const std::string&) -> std::optional<tovrin_test::ImapFixture::Reply> {
    using Reply = tovrin_test::ImapFixture::Reply;
    if (command.rfind("UID COPY 2 ", 0) == 0) {
      ++copies;
      server.add_message("Archive");
      return Reply{};
    }
    if (copies > 0 && command.rfind("UID SEARCH HEADER Message-ID", 0) == 0 &&
        command.find("<m2@example.org>") != std::string::npos)
      return Reply{"* SEARCH 1\r\n"};
    if (command == "UID STORE 2 +FLAGS (\\Deleted)") {
      if (stores++ == 0) return Reply{"", "NO"};
      server.set_flags("INBOX", 2, {"\\Deleted"});
      return Reply{};
    }
    if (command == "EXPUNGE") {
      server.expunge("INBOX", 2);
      expunged = true;
      return Reply{"* 2 EXPUNGE\r\n"};
    }
    if (expunged && command == "UID FETCH 2 (UID FLAGS)") return Reply{};
    if (expunged && command == "UID SEARCH UID 2") return Reply{"* SEARCH\r\n"};
    return std::nullopt;
  });
  add_account();
  enqueue("6a1b2c3d-0000-4000-8000-000000000002", "moveMessage",
          json{{"messageId", "INBOX:2"}, {"targetMailboxId", {{"accountId", kAccount}, {"providerMailboxId", "Archive"}}}},
          "2026-12-01T00:00:00Z");
  const auto account = tovrin_domain::AccountId::parse(kAccount);
  const auto move = [&] {
    const auto imap = std::make_shared<tovrin_providers_imap::ImapMailProvider>(tovrin_test::imap_config(server),
                                                                                server.password());
    tovrin_ffi::known_stores::checking_numbering(imap, path)
        ->move_message(tovrin_domain::MessageId{account, "INBOX:2"}, tovrin_domain::MailboxId{account, "Archive"});
  };
  EXPECT_THROW(move(), tovrin_domain::ProviderError);
  const auto ops = tovrin_store::MailStore::open(path).fetch_pending_mail_ops_for_account(account);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(json::parse(ops[0].payload_json).value("copiedTo", json()),
            (json{{"folder", "Archive"}, {"uidValidity", 1}, {"uid", 1}}));
  EXPECT_NO_THROW(move());
  EXPECT_EQ(copies.load(), 1);
  EXPECT_EQ(server.uids("Archive"), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1, 3}));
}

// A bare IMAP4rev1 Dovecot (no UIDPLUS, MOVE or CONDSTORE), for the roads where an expunge takes
// every \Deleted mark in the folder.
tovrin_test::DovecotPeer& bare_peer() {
  static std::unique_ptr<tovrin_test::DovecotPeer> peer = [] {
    tovrin_test::DovecotPeer::Options o;
    o.layout = tovrin_test::DovecotPeer::Layout::minimal;
    return std::make_unique<tovrin_test::DovecotPeer>(o);
  }();
  return *peer;
}

tovrin_providers_imap::ImapConfig bare_config(const std::string& host = "127.0.0.1") {
  auto& peer = bare_peer();
  tovrin_providers_imap::ImapConfig config;
  config.host = host;
  config.port = static_cast<std::uint16_t>(peer.tls_port());
  config.username = peer.user();
  config.transport.ca_file = peer.ca_file();
  return config;
}

// What another mail program does in one folder of the bare peer: commands after SELECT.
void on_bare_peer(const std::string& folder, const std::vector<tovrin_providers_imap::wire::Command>& commands) {
  namespace wire = tovrin_providers_imap::wire;
  const auto config = bare_config();
  auto s = wire::Session::connect({config.host, config.port}, config.transport);
  ASSERT_TRUE(s->run(wire::Command("LOGIN").string(bare_peer().user()).string(bare_peer().password())).ok());
  ASSERT_TRUE(s->run(wire::Command("SELECT").mailbox(folder)).ok()) << folder;
  for (const auto& c : commands) ASSERT_TRUE(s->run(c).ok()) << c.wire_text();
  s->logout();
}

tovrin_providers_imap::wire::Command uid_store(std::uint32_t uid, const std::string& change) {
  return tovrin_providers_imap::wire::Command("UID STORE").atom(std::to_string(uid)).raw(change);
}

// The folder's UIDs on the bare peer, each with whether it carries \Deleted.
std::map<std::uint32_t, bool> bare_uids(const std::string& folder) {
  namespace wire = tovrin_providers_imap::wire;
  // "* n FETCH (UID u FLAGS (...))": the item after each name.
  const auto item = [](const wire::Response& u, std::string_view name) -> const wire::Value* {
    if (u.values.empty() || u.values[0].kind != wire::Value::Kind::List) return nullptr;
    const auto& items = u.values[0].items;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
      if (items[i].is_atom(name)) return &items[i + 1];
    return nullptr;
  };
  const auto config = bare_config();
  auto s = wire::Session::connect({config.host, config.port}, config.transport);
  s->run(wire::Command("LOGIN").string(bare_peer().user()).string(bare_peer().password()));
  s->run(wire::Command("SELECT").mailbox(folder));
  std::map<std::uint32_t, bool> out;
  for (const auto& u : s->run(wire::Command("UID FETCH").atom("1:*").raw("(UID FLAGS)")).untagged) {
    const auto* uid = u.name == "FETCH" ? item(u, "UID") : nullptr;
    const auto* flags = uid ? item(u, "FLAGS") : nullptr;
    if (!uid || !flags) continue;
    out[static_cast<std::uint32_t>(std::stoul(uid->text))] =
        std::any_of(flags->items.begin(), flags->items.end(), [](const auto& v) { return v.is_atom("\\Deleted"); });
  }
  s->logout();
  return out;
}

// On a server without UID EXPUNGE, the \Deleted mark a change put on its message's moved copy (in
// another folder than the one its id names) is kept in the store as ours, with that folder: after
// a restart it holds up no removal there, and a change given up takes it back there, where it is,
// and not on the UID its id names.
TEST_F(SyncSessionPeers, AMarkOnAMovedCopyStaysOursAfterARestartAndIsTakenBackWhereItIs) {
  add_account();
  const auto account = tovrin_domain::AccountId::parse(kAccount);
  for (const bool given_up : {false, true}) {
    const std::string from = given_up ? "CopyFromB" : "CopyFromA";
    const std::string to = from + "To";
    auto& peer = bare_peer();
    peer.seed_message(from, rfc822(11));
    peer.seed_message(to, rfc822(90));
    // The message moved on the server before its id was read again: it is the copy, UID 2 there.
    on_bare_peer(from, {tovrin_providers_imap::wire::Command("UID COPY").atom("1").mailbox(to),
                        uid_store(1, "+FLAGS (\\Deleted)"), tovrin_providers_imap::wire::Command("EXPUNGE")});
    peer.seed_message(to, rfc822(12), {"\\Deleted"});  // another program's mark, UID 3
    peer.seed_message(to, rfc822(13));
    const tovrin_domain::MessageId id{account, from + ":1"};
    const tovrin_domain::MailboxId lies_in{account, to};
    const auto provider = [&](const std::string& host) {
      return tovrin_ffi::known_stores::checking_numbering(
          std::make_shared<tovrin_providers_imap::ImapMailProvider>(bare_config(host), peer.password()), path);
    };
    try {
      provider("127.0.0.1")->delete_message_in(id, lies_in, "<m11@example.org>");
      ADD_FAILURE() << "a delete beside another program's mark went through";
    } catch (const tovrin_domain::ProviderError& e) {
      EXPECT_TRUE(tovrin_providers_common::waits_on_other_clients(e)) << e.what();
    }
    EXPECT_EQ(bare_uids(to), (std::map<std::uint32_t, bool>{{1, false}, {2, true}, {3, true}, {4, false}})) << to;
    // Another name of the same server: a process that remembers nothing.
    const auto restarted = provider("localhost");
    if (given_up) {
      restarted->take_back_deletion_mark(id);
      EXPECT_EQ(bare_uids(to), (std::map<std::uint32_t, bool>{{1, false}, {2, false}, {3, true}, {4, false}}));
    } else {
      on_bare_peer(to, {uid_store(3, "-FLAGS (\\Deleted)")});
      EXPECT_NO_THROW(restarted->delete_message(tovrin_domain::MessageId{account, to + ":4"}));
      EXPECT_EQ(bare_uids(to), (std::map<std::uint32_t, bool>{{1, false}, {3, false}}));
    }
    EXPECT_TRUE(tovrin_store::MailStore::open(path).own_deletion_marks_of(account, from + ":1").empty()) << to;
  }
}

// On a server without UID EXPUNGE, a \Deleted mark another program set on a message a queued move
// names is not ours: only a mark recorded as ours is. A delete beside it waits instead of
// expunging the message the move is still to copy, and the move, once it runs, has its copy.
TEST_F(SyncSessionPeers, AnotherProgramsMarkOnAMessageAQueuedMoveNamesIsNotOurs) {
  add_account();
  const auto account = tovrin_domain::AccountId::parse(kAccount);
  auto& peer = bare_peer();
  const std::string from = "QueuedFrom";
  const std::string to = from + "To";
  for (int n : {21, 22, 23}) peer.seed_message(from, rfc822(n));
  peer.seed_message(to, rfc822(90));
  on_bare_peer(from, {uid_store(2, "+FLAGS (\\Deleted)")});
  enqueue("6a1b2c3d-0000-4000-8000-000000000031", "moveMessage",
          json{{"messageId", from + ":2"}, {"targetMailboxId", {{"accountId", kAccount}, {"providerMailboxId", to}}}},
          "2026-12-01T00:00:00Z");
  const auto provider = tovrin_ffi::known_stores::checking_numbering(
      std::make_shared<tovrin_providers_imap::ImapMailProvider>(bare_config(), peer.password()), path);
  try {
    provider->delete_message(tovrin_domain::MessageId{account, from + ":3"});
    ADD_FAILURE() << "a delete beside another program's mark went through";
  } catch (const tovrin_domain::ProviderError& e) {
    EXPECT_TRUE(tovrin_providers_common::waits_on_other_clients(e)) << e.what();
  }
  EXPECT_EQ(bare_uids(from), (std::map<std::uint32_t, bool>{{1, false}, {2, true}, {3, true}}));
  // The move's copy made, the original's mark is its own: the expunge takes both.
  EXPECT_NO_THROW(provider->move_message(tovrin_domain::MessageId{account, from + ":2"},
                                         tovrin_domain::MailboxId{account, to}));
  EXPECT_EQ(bare_uids(from), (std::map<std::uint32_t, bool>{{1, false}}));
  EXPECT_EQ(bare_uids(to).size(), 2u);
  EXPECT_TRUE(tovrin_store::MailStore::open(path).own_deletion_marks_of(account, from + ":3").empty());
}

// A second move of a message whose first move still waits (another program's mark beside its
// original) replaces the first in the queue: it takes over the copy the first made and the mark
// it left, also for a message without a Message-ID. The copy goes on to the new target, no second
// copy is made, the original goes once the other mark has, and no mark of ours is left behind.
TEST_F(SyncSessionPeers, AMoveThatReplacesAWaitingOneTakesOverItsCopyAndItsMark) {
  add_account();
  const auto account = tovrin_domain::AccountId::parse(kAccount);
  auto& peer = bare_peer();
  const std::string from = "HandFrom", first = "HandFirst", second = "HandSecond";
  peer.seed_message(from, "From: Ann <ann@example.org>\r\nSubject: Handed on\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\n"
                          "No Message-ID here.\r\n");
  peer.seed_message(from, rfc822(21), {"\\Deleted"});  // another program's mark
  peer.seed_message(first, rfc822(91));
  peer.seed_message(second, rfc822(92));
  const tovrin_domain::MessageId id{account, from + ":1"};
  const auto box = [&](const std::string& name) { return tovrin_domain::MailboxId{account, name}; };
  const auto queue_move = [&](const std::string& lies_in, const std::string& target) {
    auto op = tovrin_domain::MailOpRecord::create(
        account, tovrin_domain::MailOpType::moveMessage,
        json{{"messageId", id.provider_message_id},
             {"fromMailboxId", {{"accountId", kAccount}, {"providerMailboxId", lies_in}}},
             {"targetMailboxId", {{"accountId", kAccount}, {"providerMailboxId", target}}}}
            .dump());
    op.dedup_key = id.provider_message_id;
    tovrin_store::MailStore::open(path).enqueue_mail_op(op);
  };
  const auto provider = [&](const std::string& host) {
    return tovrin_ffi::known_stores::checking_numbering(
        std::make_shared<tovrin_providers_imap::ImapMailProvider>(bare_config(host), peer.password()), path);
  };
  const auto waits = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const tovrin_domain::ProviderError& e) {
      return tovrin_providers_common::waits_on_other_clients(e);
    }
    return false;
  };
  queue_move(from, first);
  EXPECT_TRUE(waits([&] { (void)provider("127.0.0.1")->move_message_in(id, box(from), std::nullopt, box(first)); }));
  EXPECT_EQ(bare_uids(first).size(), 2u);
  queue_move(first, second);
  ASSERT_EQ(tovrin_store::MailStore::open(path).fetch_pending_mail_ops_for_account(account).size(), 1u);
  const auto restarted = provider("localhost");
  EXPECT_TRUE(waits([&] { (void)restarted->move_message_in(id, box(first), std::nullopt, box(second)); }));
  on_bare_peer(from, {uid_store(2, "-FLAGS (\\Deleted)")});
  EXPECT_NO_THROW((void)restarted->move_message_in(id, box(first), std::nullopt, box(second)));
  EXPECT_EQ(bare_uids(from), (std::map<std::uint32_t, bool>{{2, false}}));
  EXPECT_EQ(bare_uids(first), (std::map<std::uint32_t, bool>{{1, false}}));
  const auto landed = bare_uids(second);
  EXPECT_EQ(landed.size(), 2u);
  for (const auto& [uid, marked] : landed) EXPECT_FALSE(marked) << uid;
  EXPECT_TRUE(tovrin_store::MailStore::open(path).own_deletion_marks_of(account, id.provider_message_id).empty());
}

// On a server without UIDPLUS, a delete whose copy in the trash is made while its original waits
// (another program's \Deleted mark beside it) shows the message once there: a listing of the trash
// from the start meets the copy and keeps the row the delete moved in its stead, and once the
// delete is done that row takes the copy's id, still once.
TEST_F(SyncSessionPeers, ADeleteThatWaitsShowsItsMessageOnceInTheTrash) {
  auto& peer = bare_peer();
  const std::string inbox = "OnceInbox", trash = "OnceTrash";
  peer.seed_message(inbox, rfc822(51));
  peer.seed_message(inbox, rfc822(52), {"\\Deleted"});  // another program's mark
  peer.seed_message(trash, rfc822(59));
  {
    std::ofstream out(*trust_file, std::ios::app);
    out << std::ifstream(peer.ca_file()).rdbuf() << "\n";
    auto& host = SessionHost::get();
    std::lock_guard lock(host.mu);
    auto imap = json::parse(host.configs["imap"]);
    imap["host"] = "127.0.0.1";
    imap["port"] = peer.tls_port();
    imap["username"] = peer.user();
    host.configs["imap"] = imap.dump();
    host.secrets["imap_password"] = peer.password();
  }
  add_account();
  SyncSession session(path, kAccount, "imapSmtp");
  ASSERT_TRUE(session.ok());
  ASSERT_EQ(session.refresh_mailboxes().code, 0);
  const auto refresh = [&](const std::string& box) {
    const auto r = session.refresh_mailbox(mailbox_id_json(kAccount, box));
    ASSERT_EQ(r.code, 0) << box << ": " << r.text;
  };
  const auto from_start = [&](const std::string& box) {
    store.invoke("saveSyncToken", R"({"mailboxId":)" + mailbox_id_json(kAccount, box) + R"(,"token":""})");
    refresh(box);
  };
  for (const auto& box : {inbox, trash}) refresh(box);
  const std::string original = inbox + ":1";
  ASSERT_EQ(stored_ids(trash), std::vector<std::string>{trash + ":1"});

  // As the application deletes it: the row placed in the trash, the move there queued.
  const json from = {{"accountId", kAccount}, {"providerMailboxId", inbox}};
  const json to = {{"accountId", kAccount}, {"providerMailboxId", trash}};
  json row = load(original);
  row["mailboxIds"] = json::array({to});
  store.invoke("upsertMessage", row.dump());
  enqueue("20000000-0000-4000-8000-000000000051", "deleteMessage",
          {{"messageId", {{"accountId", kAccount}, {"providerMessageId", original}}},
           {"mailboxId", from},
           {"targetTrashMailboxId", to}},
          "2026-12-01T00:00:01Z");
  (void)session.drain();
  const auto account = tovrin_domain::AccountId::parse(kAccount);
  const auto waiting = tovrin_store::MailStore::open(path).fetch_pending_mail_ops_for_account(account);
  ASSERT_EQ(waiting.size(), 1u);
  const auto copy = json::parse(waiting[0].payload_json).value("copiedTo", json());
  ASSERT_TRUE(copy.is_object()) << waiting[0].payload_json;
  EXPECT_EQ(copy.value("folder", ""), trash);
  EXPECT_EQ(copy.value("uid", 0), 2);
  EXPECT_EQ(bare_uids(trash), (std::map<std::uint32_t, bool>{{1, false}, {2, false}}));

  from_start(trash);
  from_start(inbox);
  EXPECT_EQ(stored_ids(trash), (std::vector<std::string>{original, trash + ":1"}));
  const auto left = stored_ids(inbox);
  EXPECT_EQ(std::count(left.begin(), left.end(), original), 0);

  on_bare_peer(inbox, {uid_store(2, "-FLAGS (\\Deleted)")});
  {
    auto s = tovrin_store::MailStore::open(path);
    s.mark_mail_op_retry(waiting[0].id, waiting[0].attempts, waiting[0].last_error.value_or(""), s.now());
  }
  const auto done = session.drain();
  ASSERT_EQ(done.code, 0) << done.text;
  EXPECT_TRUE(pending_ops().empty());
  EXPECT_EQ(stored_ids(trash), (std::vector<std::string>{trash + ":1", trash + ":2"}));
  from_start(trash);
  EXPECT_EQ(stored_ids(trash), (std::vector<std::string>{trash + ":1", trash + ":2"}));
  EXPECT_EQ(load(trash + ":2")["subject"], "Message 51");
}

TEST_F(SyncSessionPeers, RefreshesAndHydratesAnImapMailboxIntoTheStoreFile) {
  const std::string folder = "TRefresh";
  for (int i = 1; i <= 3; ++i)
    dovecot->seed_message(folder, rfc822(i), i == 2 ? std::vector<std::string>{"\\Seen"} : std::vector<std::string>{});
  add_account();
  SyncSession session(path, kAccount, "imapSmtp");
  ASSERT_TRUE(session.ok()) << session.construction.text;

  auto folders = session.refresh_mailboxes();
  ASSERT_EQ(folders.code, 0) << folders.text;
  std::set<std::string> listed;
  for (const auto& m : json::parse(folders.text)) listed.insert(m["providerMailboxId"]);
  EXPECT_TRUE(listed.count(folder));
  EXPECT_TRUE(listed.count("INBOX"));
  EXPECT_TRUE(listed.count("local-outbox")) << "the local outbox must survive a folder refresh";

  auto first = session.refresh_mailbox(mailbox_id_json(kAccount, folder));
  ASSERT_EQ(first.code, 0) << first.text;
  const auto summary = json::parse(first.text);
  std::vector<std::string> keys;
  for (auto it = summary.begin(); it != summary.end(); ++it) keys.push_back(it.key());
  // nlohmann sorts keys; the text itself keeps the order written.
  EXPECT_LT(first.text.find("\"messages\""), first.text.find("\"removed_provider_message_ids\""));
  EXPECT_LT(first.text.find("\"upserts\""), first.text.find("\"sync_token_reset\""));
  EXPECT_EQ(keys.size(), 9u);
  EXPECT_EQ(summary["message_count"], 3);
  EXPECT_EQ(summary["messages"].size(), 3u);
  EXPECT_EQ(summary["upserts"], 3);
  EXPECT_EQ(summary["removals"], 0);
  // "<uidvalidity>/<highest uid>"
  const std::string token = summary["next_sync_token"];
  EXPECT_EQ(token.substr(token.find('/') + 1), "3");
  EXPECT_NE(token.find('/'), std::string::npos);
  EXPECT_EQ(summary["had_changes"], true);
  EXPECT_EQ(summary["sync_token_reset"], false);
  EXPECT_EQ(summary["removed_provider_message_ids"], json::array());
  EXPECT_EQ(load(folder + ":2")["flags"], json::array({"read"}));

  dovecot->seed_message(folder, rfc822(4));
  auto next = json::parse(session.refresh_mailbox(mailbox_id_json(kAccount, folder)).text);
  EXPECT_EQ(next["upserts"], 1);
  EXPECT_EQ(next["message_count"], 4);
  EXPECT_EQ(stored_ids(folder).size(), 4u);

  // A stored copy without its content is completed from the server.
  auto stub = bodiless(folder + ":1");
  stub["category"] = "red";
  replace_stored(stub);
  ASSERT_EQ(load(folder + ":1")["bodyPlain"], nullptr);
  auto hydrated = session.hydrate(message_id_json(kAccount, folder + ":1"));
  ASSERT_EQ(hydrated.code, 0) << hydrated.text;
  const auto message = json::parse(hydrated.text);
  EXPECT_NE(message["bodyPlain"].get<std::string>().find("Body number 1"), std::string::npos);
  EXPECT_EQ(message["storeHasBodyPayload"], true);
  EXPECT_EQ(message["category"], "red") << "local metadata is kept";
  EXPECT_EQ(load(folder + ":1"), message);
}

// A stub the person filed in another folder here (its move still queued) gets its body from the
// folder it was fetched from and stays where it was filed, its local marks kept.
TEST_F(SyncSessionPeers, AHydratedMessageStaysWhereThePersonFiledIt) {
  const std::string folder = "THydrateFiled";
  const std::string target = "THydrateFiledTo";
  dovecot->seed_message(folder, rfc822(1));
  dovecot->seed_message(target, rfc822(9));
  add_account();
  SyncSession session(path, kAccount, "imapSmtp");
  ASSERT_TRUE(session.ok());
  ASSERT_EQ(session.refresh_mailboxes().code, 0);
  for (const auto& box : {folder, target}) ASSERT_EQ(session.refresh_mailbox(mailbox_id_json(kAccount, box)).code, 0);

  const json to = {{"accountId", kAccount}, {"providerMailboxId", target}};
  auto stub = bodiless(folder + ":1");
  stub["mailboxIds"] = json::array({to});
  stub["flags"] = json::array({"starred"});
  stub["category"] = "blue";
  replace_stored(stub);
  ASSERT_EQ(load(folder + ":1")["bodyPlain"], nullptr);

  auto hydrated = session.hydrate(message_id_json(kAccount, folder + ":1"));
  ASSERT_EQ(hydrated.code, 0) << hydrated.text;
  const auto message = json::parse(hydrated.text);
  EXPECT_NE(message["bodyPlain"].get<std::string>().find("Body number 1"), std::string::npos);
  EXPECT_EQ(message["mailboxIds"], json::array({to}));
  EXPECT_EQ(message["flags"], json::array({"starred"}));
  EXPECT_EQ(message["category"], "blue");
  EXPECT_EQ(load(folder + ":1"), message);
  EXPECT_EQ(stored_ids(folder), std::vector<std::string>{});
  EXPECT_EQ(stored_ids(target), (std::vector<std::string>{folder + ":1", target + ":1"}));
}

TEST_F(SyncSessionPeers, QueueCarriesOutOfflineChangesOnceTheServerIsBackNothingLostOrSentTwice) {
  const std::string folder = "TQueue";
  const std::string target = "TQueueMoved";
  for (int i = 1; i <= 2; ++i) dovecot->seed_message(folder, rfc822(i));
  dovecot->seed_message(target, rfc822(9));
  add_account();
  SyncSession session(path, kAccount, "imapSmtp");
  ASSERT_TRUE(session.ok());
  ASSERT_EQ(session.refresh_mailboxes().code, 0);
  ASSERT_EQ(session.refresh_mailbox(mailbox_id_json(kAccount, folder)).code, 0);
  ASSERT_EQ(stored_ids(folder), (std::vector<std::string>{folder + ":1", folder + ":2"}));

  // The user works offline: a flag, a move and a message to send, written into the queue just now
  // (a change that has waited long waits longer between tries of a server that is away).
  dovecot->stop();
  smtp->stop();
  json outbox = load(folder + ":1");
  outbox["id"]["providerMessageId"] = outbox["providerMessageId"] = "outbox-1";
  outbox["mailboxIds"] = json::array({{{"accountId", kAccount}, {"providerMailboxId", "local-outbox"}}});
  store.invoke("upsertMessage", outbox.dump());
  enqueue("20000000-0000-4000-8000-000000000001", "updateFlags",
          {{"messageId", {{"accountId", kAccount}, {"providerMessageId", folder + ":1"}}}, {"flags", {"read"}}},
          stamp_from_now(-2));
  enqueue("20000000-0000-4000-8000-000000000002", "moveMessage",
          {{"messageId", {{"accountId", kAccount}, {"providerMessageId", folder + ":2"}}},
           {"targetMailboxId", {{"accountId", kAccount}, {"providerMailboxId", target}}}},
          stamp_from_now(-1));
  json draft = {{"accountId", kAccount},
                {"fromEmail", "tester@example.org"},
                {"fromDisplayName", "Tester"},
                {"to", json::array({{{"name", nullptr}, {"email", "friend@example.org"}}})},
                {"cc", json::array()},
                {"bcc", json::array()},
                {"subject", "Written offline"},
                {"bodyPlain", "Sent once the server was back."},
                {"bodyHtml", nullptr},
                {"attachments", json::array()},
                {"calendarInviteIcs", nullptr},
                {"serverDraftMessageId", nullptr}};
  enqueue("20000000-0000-4000-8000-000000000003", "sendMessage",
          {{"draft", draft}, {"outboxMessageId", {{"accountId", kAccount}, {"providerMessageId", "outbox-1"}}}},
          stamp_from_now(0));

  // While the server is away every attempt fails; the call itself does not, and nothing is lost.
  // Such tries are none of a change's own: its count of failed tries stays where it was.
  auto offline = session.drain();
  EXPECT_EQ(offline.code, 0) << offline.text;
  auto ops = pending_ops();
  ASSERT_EQ(ops.size(), 3u);
  for (const auto& op : ops) {
    EXPECT_EQ(op["attempts"].get<int>(), 0);
    EXPECT_FALSE(op["lastError"].is_null());
  }

  dovecot->start();
  smtp->start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pending_ops().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // retries wait out their back-off
    auto r = session.drain();
    ASSERT_EQ(r.code, 0) << r.text;
  }
  ASSERT_EQ(pending_ops(), json::array()) << "every queued change ran";

  ASSERT_EQ(smtp->messages().size(), 1u);
  EXPECT_EQ(smtp->messages()[0].rcpt_to, std::vector<std::string>{"friend@example.org"});
  EXPECT_NE(smtp->messages()[0].data.find("Written offline"), std::string::npos);
  EXPECT_EQ(load("outbox-1"), nullptr) << "the sent message leaves the outbox";

  // The server holds every change: a full listing of both folders shows them.
  store.invoke("saveSyncToken", R"({"mailboxId":)" + mailbox_id_json(kAccount, folder) + R"(,"token":""})");
  ASSERT_EQ(session.refresh_mailbox(mailbox_id_json(kAccount, folder)).code, 0);
  EXPECT_EQ(stored_ids(folder), std::vector<std::string>{folder + ":1"});
  EXPECT_EQ(load(folder + ":1")["flags"], json::array({"read"}));
  auto moved = json::parse(session.refresh_mailbox(mailbox_id_json(kAccount, target)).text);
  EXPECT_EQ(moved["message_count"], 2);

  // Further passes find nothing to do and send nothing again.
  EXPECT_EQ(session.drain().code, 0);
  EXPECT_EQ(session.process_once().text, "0");
  EXPECT_EQ(smtp->messages().size(), 1u);
}

// A move the server answers with the message's new UID (COPYUID): the stored row takes the new id
// in the same pass, a flag change queued for the old id reaches the moved copy although the
// message has no Message-ID to find it by, a change still waiting names the new id, and the
// target's next full listing finds the row instead of storing a second one.
TEST_F(SyncSessionPeers, AMovedMessageTakesTheServersNewId) {
  const std::string folder = "TRekey";
  const std::string target = "TRekeyMoved";
  dovecot->seed_message(folder,
                        "From: Sender <sender@example.org>\r\nTo: tester@example.org\r\nSubject: No id\r\n"
                        "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\nNo Message-ID here\r\n");
  dovecot->seed_message(folder, rfc822(2));
  dovecot->seed_message(target, rfc822(9));
  add_account();
  SyncSession session(path, kAccount, "imapSmtp");
  ASSERT_TRUE(session.ok());
  ASSERT_EQ(session.refresh_mailboxes().code, 0);
  for (const auto& box : {folder, target}) ASSERT_EQ(session.refresh_mailbox(mailbox_id_json(kAccount, box)).code, 0);
  ASSERT_EQ(load(folder + ":1")["internetMessageId"], nullptr);

  // As the application moves it: the row placed in the target, the move queued, then a flag
  // change and (not yet due) a second one, both naming the old id.
  const json old_id = {{"accountId", kAccount}, {"providerMessageId", folder + ":1"}};
  const json from = {{"accountId", kAccount}, {"providerMailboxId", folder}};
  const json to = {{"accountId", kAccount}, {"providerMailboxId", target}};
  json row = load(folder + ":1");
  row["mailboxIds"] = json::array({to});
  store.invoke("upsertMessage", row.dump());
  enqueue("20000000-0000-4000-8000-000000000021", "moveMessage",
          {{"messageId", old_id}, {"fromMailboxId", from}, {"targetMailboxId", to}}, "2026-12-01T00:00:01Z");
  enqueue("20000000-0000-4000-8000-000000000022", "updateFlags",
          {{"messageId", old_id}, {"mailboxId", to}, {"flags", {"read"}}}, "2026-12-01T00:00:02Z");
  store.invoke("enqueueMailOp", json{{"id", "20000000-0000-4000-8000-000000000023"},
                                     {"accountId", kAccount},
                                     {"type", "updateFlags"},
                                     {"payloadJSON", json{{"messageId", old_id}, {"mailboxId", to}, {"flags", json::array()}}.dump()},
                                     {"attempts", 0},
                                     {"nextRunAt", "2100-01-01T00:00:00Z"},
                                     {"lastError", nullptr},
                                     {"createdAt", "2026-12-01T00:00:03Z"},
                                     {"dedupKey", folder + ":1"}}
                                    .dump());

  const auto pass = session.drain();
  ASSERT_EQ(pass.code, 0) << pass.text;
  const std::string moved_id = target + ":2";
  EXPECT_EQ(json::parse(pass.text),
            (json{{"more", false},
                  {"movedMessages", json::array({{{"previousId", old_id},
                                                  {"currentId", {{"accountId", kAccount}, {"providerMessageId", moved_id}}}}})}}));
  EXPECT_EQ(load(folder + ":1"), nullptr);
  EXPECT_EQ(load(moved_id)["subject"], "No id");
  const auto waiting = pending_ops();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(json::parse(waiting[0]["payloadJSON"].get<std::string>())["messageId"]["providerMessageId"], moved_id);
  EXPECT_EQ(waiting[0]["dedupKey"], moved_id);

  tovrin_providers_imap::ImapConfig config;
  config.host = dovecot->host();
  config.port = static_cast<std::uint16_t>(dovecot->tls_port());
  config.username = dovecot->user();
  config.transport.ca_file = dovecot->ca_file();
  const tovrin_providers_imap::ImapMailProvider server(config, dovecot->password());
  const auto account = tovrin_domain::AccountId::parse(kAccount);
  std::map<std::string, bool> seen;
  for (const auto& m : server.sync_mailbox({account, target}, std::nullopt).messages)
    seen[m.subject] = std::find(m.flags.begin(), m.flags.end(), tovrin_domain::MessageFlag::read) != m.flags.end();
  EXPECT_EQ(seen, (std::map<std::string, bool>{{"Message 9", false}, {"No id", true}}));

  store.invoke("saveSyncToken", R"({"mailboxId":)" + mailbox_id_json(kAccount, target) + R"(,"token":""})");
  ASSERT_EQ(session.refresh_mailbox(mailbox_id_json(kAccount, target)).code, 0);
  EXPECT_EQ(stored_ids(target), (std::vector<std::string>{target + ":1", moved_id}));
  EXPECT_EQ(stored_ids(folder), std::vector<std::string>{folder + ":2"});
}

// The server renumbers a folder (here it is made again with new mail) while the user's delete of
// one of its messages waits in the queue: the queue refuses it, since the folder's stored token
// says which numbering the id belongs to, and nothing is deleted on the server; the next refresh
// lists every message again under its new id.
TEST_F(SyncSessionPeers, RenumberedFolderRefusesQueuedChangesAndIsListedAgain) {
  const std::string folder = "TRenumbered";
  for (int i = 1; i <= 3; ++i) dovecot->seed_message(folder, rfc822(i));
  add_account();
  SyncSession session(path, kAccount, "imapSmtp");
  ASSERT_TRUE(session.ok());
  ASSERT_EQ(session.refresh_mailboxes().code, 0);
  ASSERT_EQ(session.refresh_mailbox(mailbox_id_json(kAccount, folder)).code, 0);

  store.invoke("deleteMessage", R"({"messageId":)" + message_id_json(kAccount, folder + ":2") + "}");
  enqueue("20000000-0000-4000-8000-000000000011", "deleteMessage",
          {{"messageId", {{"accountId", kAccount}, {"providerMessageId", folder + ":2"}}}, {"permanent", true}},
          "2026-12-01T00:00:01Z");

  tovrin_providers_imap::ImapConfig config;
  config.host = dovecot->host();
  config.port = static_cast<std::uint16_t>(dovecot->tls_port());
  config.username = dovecot->user();
  config.transport.ca_file = dovecot->ca_file();
  const tovrin_providers_imap::ImapMailProvider server(config, dovecot->password());
  const auto account = tovrin_domain::AccountId::parse(kAccount);
  const tovrin_domain::MailboxId box{account, folder};
  server.delete_mailbox(box);
  server.create_mailbox(account, folder, std::nullopt);
  for (int i = 101; i <= 103; ++i) dovecot->seed_message(folder, rfc822(i));

  ASSERT_EQ(session.drain().code, 0);
  EXPECT_EQ(pending_ops(), json::array()) << "the refused delete is set aside, not retried";
  EXPECT_EQ(server.sync_mailbox(box, std::nullopt).messages.size(), 3u) << "nothing was deleted on the server";

  auto refreshed = json::parse(session.refresh_mailbox(mailbox_id_json(kAccount, folder)).text);
  EXPECT_EQ(refreshed["sync_token_reset"], true);
  EXPECT_EQ(refreshed["message_count"], 3);
  EXPECT_EQ(load(folder + ":2")["subject"], "Message 102");
  EXPECT_EQ(load(folder + ":3")["subject"], "Message 103");
}

// A direct change through a mail session carries a bare id: the store the application keeps open
// says which numbering it belongs to. On a renumbered folder every direct change is refused with
// the queue's text and nothing changes on the server; once the folder is listed again, its new ids
// work.
TEST_F(SyncSessionPeers, RenumberedFolderRefusesDirectChanges) {
  const std::string folder = "TDirect";
  const std::string target = "TDirectTarget";
  for (int i = 1; i <= 3; ++i) dovecot->seed_message(folder, rfc822(i));
  dovecot->seed_message(target, rfc822(9));
  add_account();
  SyncSession session(path, kAccount, "imapSmtp");
  ASSERT_TRUE(session.ok());
  ASSERT_EQ(session.refresh_mailboxes().code, 0);
  ASSERT_EQ(session.refresh_mailbox(mailbox_id_json(kAccount, folder)).code, 0);

  tovrin_providers_imap::ImapConfig config;
  config.host = dovecot->host();
  config.port = static_cast<std::uint16_t>(dovecot->tls_port());
  config.username = dovecot->user();
  config.transport.ca_file = dovecot->ca_file();
  const tovrin_providers_imap::ImapMailProvider server(config, dovecot->password());
  const auto account = tovrin_domain::AccountId::parse(kAccount);
  const tovrin_domain::MailboxId box{account, folder};
  server.delete_mailbox(box);
  server.create_mailbox(account, folder, std::nullopt);
  for (int i = 101; i <= 103; ++i) dovecot->seed_message(folder, rfc822(i));

  MailSession mail(kAccount, "imapSmtp");
  ASSERT_EQ(mail.construction.code, 0) << mail.construction.text;
  const auto id = [&](int uid) { return message_id_json(kAccount, folder + ":" + std::to_string(uid)); };
  const std::vector<std::pair<std::string, std::function<Outcome()>>> changes{
      {"flags", [&] { return mail.flags(id(2), R"(["read","starred"])"); }},
      {"move", [&] { return mail.move(id(1), mailbox_id_json(kAccount, target)); }},
      {"delete", [&] { return mail.remove(id(3)); }},
      {"fetch", [&] { return mail.fetch(id(2)); }},
  };
  for (const auto& [name, change] : changes) {
    const Outcome refused = change();
    EXPECT_EQ(refused.code, 1) << name;
    EXPECT_NE(refused.text.find(tovrin_providers_imap::connection::kFolderRenumberedText), std::string::npos)
        << name << ": " << refused.text;
  }
  const auto on_server = server.sync_mailbox(box, std::nullopt).messages;
  ASSERT_EQ(on_server.size(), 3u) << "nothing was moved or deleted on the server";
  for (const auto& m : on_server) EXPECT_TRUE(m.flags.empty()) << m.subject;
  EXPECT_EQ(server.sync_mailbox(tovrin_domain::MailboxId{account, target}, std::nullopt).messages.size(), 1u);

  // Listed again under the new numbering, the same id names "Message 102" and may change it.
  ASSERT_EQ(session.refresh_mailbox(mailbox_id_json(kAccount, folder)).code, 0);
  ASSERT_EQ(mail.flags(id(2), R"(["read"])").code, 0);
  for (const auto& m : server.sync_mailbox(box, std::nullopt).messages) {
    const bool read = std::find(m.flags.begin(), m.flags.end(), tovrin_domain::MessageFlag::read) != m.flags.end();
    EXPECT_EQ(read, m.subject == "Message 102") << m.subject;
  }
}

}  // namespace
