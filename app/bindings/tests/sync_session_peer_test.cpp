// A sync session against the real Dovecot peer through the bindings: the callback object serves
// the configuration and the password; a wrong password and a throwing callback come back as
// errors of the call, with nothing stopped.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "fake_callback.hpp"
#include "test_support.hpp"
#include "tovrin_bindings/objects.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/temp_dir.hpp"

using namespace tovrin_bindings;
using bindings_test::FakeSecrets;
using nlohmann::json;

namespace {

// The account row in the store, the mailbox ids and each session all use this one id; they must
// agree for the session to work on the row that SetUp writes.
constexpr const char* kAccount = "5b0c9a4e-2f3d-4e1a-9b8c-7d6e5f4a3b2c";

// The number makes sender, subject and Message-ID distinct, so message(1) is stored as "Bound 1"
// and cannot be taken for message(2).
std::string message(int n) {
  return "From: Sender <sender" + std::to_string(n) + "@example.org>\r\nTo: tester@example.org\r\nSubject: Bound " +
         std::to_string(n) + "\r\nMessage-ID: <b" + std::to_string(n) +
         "@example.org>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "Body " +
         std::to_string(n) + "\r\n";
}

std::string mailboxId(const std::string& folder) {
  return json{{"accountId", kAccount}, {"providerMailboxId", folder}}.dump();
}

// One Dovecot peer serves the whole suite, while each test gets its own store file and callback
// object. Folders seeded on the peer therefore outlast a test, but stored mail and changed secrets
// do not.
class SyncSessionPeer : public ::testing::Test {
 protected:
  // Plain pointers, so that the suite hooks decide when the peer starts and stops instead of
  // static initialisation and destruction.
  static inline tovrin_test::DovecotPeer* dovecot = nullptr;
  static inline std::string* trust = nullptr;

  static void SetUpTestSuite() {
    dovecot = new tovrin_test::DovecotPeer();
    // The core's TLS client trusts the peer's authority through the usual OpenSSL variable.
    trust = new std::string(std::filesystem::temp_directory_path() /
                            ("tovrin_bindings_ca_" + std::to_string(::getpid()) + ".pem"));
    // Both streams are temporaries, so the copy is flushed and closed at the end of this
    // statement, before the variable names the file. The process id in the name keeps parallel
    // test runs apart.
    std::ofstream(*trust) << std::ifstream(dovecot->ca_file()).rdbuf();
    ::setenv("SSL_CERT_FILE", trust->c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dovecot;
    std::filesystem::remove(*trust);
    delete trust;
  }

  void SetUp() override {
    // The tests here only refresh mailboxes, so the SMTP entries just complete the configuration
    // and no server has to listen on port 1.
    secrets->configs["imap"] = json{
        {"host", dovecot->host()},
        {"port", dovecot->tls_port()},
        {"username", dovecot->user()},
        {"smtpHost", "127.0.0.1"},
        {"smtpPort", 1},
        {"smtpUseTls", true}}.dump();
    secrets->secrets["imap_password"] = dovecot->password();
    // A session is given only the store path and the account id, so the account row is written
    // first. This handle is released when SetUp returns.
    auto handle = CoreMailStoreHandle::open(store);
    handle->upsertAccountJson(json{
        {"id", kAccount},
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
        {"updatedAt",
         "2026-12-01T00:00:00Z"}}.dump());
  }

  // Must stay declared before `store`, whose initialiser reads its path; members are initialised
  // in declaration order.
  tovrin_test::TempDir dir{"tvr-bsync"};
  std::string store = (dir.path() / "mail.sqlite").string();
  // Shared with the session, so a test can change the answers while a session is open.
  std::shared_ptr<FakeSecrets> secrets = std::make_shared<FakeSecrets>();
};

}  // namespace

TEST_F(SyncSessionPeer, RefreshesAFolderIntoTheStoreWithThePasswordFromTheCallback) {
  // No other test seeds this folder; the exact counts below rely on that, since the peer is
  // shared.
  const std::string folder = "TBound";
  dovecot->seed_message(folder, message(1));
  dovecot->seed_message(folder, message(2), {"\\Seen"});

  CoreSyncSession session(store, kAccount, "imapSmtp", secrets);
  std::set<std::string> listed;
  for (const auto& m : json::parse(session.refreshMailboxesJson())) listed.insert(m["providerMailboxId"]);
  EXPECT_TRUE(listed.count(folder));
  EXPECT_TRUE(listed.count("INBOX"));

  const auto summary = json::parse(session.refreshMailboxJson(mailboxId(folder)));
  // The store starts empty, so both seeded messages are new and the two numbers agree.
  EXPECT_EQ(summary["message_count"], 2);
  EXPECT_EQ(summary["upserts"], 2);

  // Reads through a separate handle on the same file, which shows that the refresh reached the
  // store and not just the session's memory.
  auto handle = CoreMailStoreHandle::open(store);
  const auto stored = json::parse(handle->listMessagesJson(mailboxId(folder)));
  ASSERT_EQ(stored.size(), 2u);
  // A set, because the order of the listed messages is not part of this check.
  std::set<std::string> subjects;
  for (const auto& m : stored) subjects.insert(m["subject"]);
  EXPECT_EQ(subjects, (std::set<std::string>{"Bound 1", "Bound 2"}));

  // The callback may record its requests from another thread, so the list is read under its mutex.
  std::lock_guard lock(secrets->mu);
  EXPECT_NE(std::find(secrets->asked.begin(), secrets->asked.end(), "secret:imap_password"), secrets->asked.end());
}

TEST_F(SyncSessionPeer, AWrongPasswordIsASyncErrorWithoutTheSecret) {
  // Replaces the value from SetUp before the session exists, so every request gets the wrong one.
  // The text is distinctive enough to search for in the error message.
  secrets->secrets["imap_password"] = "not-the-password-4711";
  CoreSyncSession session(store, kAccount, "imapSmtp", secrets);
  try {
    session.refreshMailboxesJson();
    ADD_FAILURE() << "no error";
  } catch (const SyncBridgeError& e) {
    EXPECT_EQ(std::string(e.what()).find("not-the-password-4711"), std::string::npos) << e.what();
  }
}

TEST_F(SyncSessionPeer, ACallbackThatThrowsFailsTheCallNotTheProcess) {
  secrets->configFailure = [] { throw std::runtime_error("keyring is locked"); };
  // Counted before the session is made; the inner scope destroys the session before the second
  // count, so a callback handle left registered would show as a difference.
  const auto before = CallbackHandleMap::shared().size();
  {
    CoreSyncSession session(store, kAccount, "imapSmtp", secrets);
    try {
      session.refreshMailboxesJson();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("keyring is locked"), std::string::npos) << e.what();
    }
    // The same session is used again with a working callback, so the earlier failure must not have
    // been kept as its state.
    secrets->configFailure = nullptr;
    EXPECT_NO_THROW(session.refreshMailboxesJson()) << "the session stays usable";
  }
  EXPECT_EQ(CallbackHandleMap::shared().size(), before);
}
