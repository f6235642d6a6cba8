// Adding an IMAP account against Dovecot, with a real store file and the Secret Service: a right
// password stores the account with its first listing in one batch; a refused login or a failed
// write leaves nothing of the account behind.
#include "tovrin_app_accounts/imap_provisioner.hpp"

#include <gtest/gtest.h>

#include "accounts_fixture.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_test/temp_dir.hpp"

namespace accounts_test {
namespace {

// Counts the batches it writes; can be told to fail, as a failing ingest would.
class CountingIngest final : public AccountWorkControl {
 public:
  QFuture<void> stopAccountWork(const AccountID&) override { return StoreOnlyWorkControl().stopAccountWork({}); }
  void stopEwsStreaming() override {}
  void providersRebuilt(AccountProviderRegistry&) override {}
  void ingestFirstPage(MailStore& store, const std::vector<Message>& messages) override {
    batches.push_back(messages.size());
    if (fail) throw std::runtime_error("disk full");
    store.upsertMessages(messages);
  }
  std::vector<std::size_t> batches;
  bool fail = false;
};

class ProvisionerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peers();
    store = std::make_shared<CoreMailStore>((dir.path() / "tovrinmail.sqlite").string(), makeKeychainSecretStore());
    keyringBefore = keyringItems();
  }
  ImapAccountProvisioner::Request request(const std::string& password, bool verify = true) {
    ImapAccountProvisioner::Request r;
    r.displayName = "Work";
    r.emailAddress = "tester@example.org";
    r.imap = peers().imap(password);
    r.smtp = peers().smtp();
    r.verifyConnection = verify;
    return r;
  }
  void expectNothingStored() {
    EXPECT_TRUE(store->listAccounts().empty());
    EXPECT_EQ(keyringItems(), keyringBefore);
  }
  tovrin_test::TempDir dir;
  std::shared_ptr<CoreMailStore> store;
  CountingIngest ingest;
  int keyringBefore = 0;
};

TEST_F(ProvisionerTest, RightPasswordStoresAccountSettingsSecretAndFirstListing) {
  const auto inbox_total = peers().seedInbox(3);
  peers().dovecot.seed_message("Projects", rfc822(9));
  const auto result = ImapAccountProvisioner::addAccount(store, ingest, request(peers().dovecot.password()),
                                                         instantFromUnixSeconds(1'800'000'000));
  const AccountID id = result.account.id;

  auto accounts = store->listAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].id, id);
  EXPECT_EQ(accounts[0].displayName, "Work");
  EXPECT_EQ(accounts[0].providerType, ProviderType::imapSmtp);
  EXPECT_EQ(accounts[0].authType, AuthType::usernamePassword);

  auto imap = store->loadAccountConfig(id, "imap");
  ASSERT_TRUE(imap);
  EXPECT_EQ(imap->configJSON.find(peers().dovecot.password()), std::string::npos);
  EXPECT_TRUE(store->loadAccountConfig(id, "smtp"));
  EXPECT_EQ(store->loadAccountSecret(id, "imap"), peers().dovecot.password());
  EXPECT_EQ(keyringItems(id.uuidString()), 2);  // "imap" and "smtp"

  const auto folders = store->listMailboxes(id);
  const MailboxID inbox(id, "INBOX");
  EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [&](const Mailbox& m) { return m.id == inbox; }));
  EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [](const Mailbox& m) { return m.name == "Projects"; }));
  EXPECT_EQ(ingest.batches, std::vector<std::size_t>{inbox_total});
  EXPECT_EQ(store->listMessages(inbox).size(), inbox_total);
  EXPECT_TRUE(store->loadSyncToken(inbox));
}

TEST_F(ProvisionerTest, WrongPasswordIsRefusedBeforeAnythingIsStored) {
  try {
    ImapAccountProvisioner::addAccount(store, ingest, request("wrong"), instantFromUnixSeconds(1'800'000'000));
    FAIL() << "the login was accepted";
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), kSignInFailedText);
  }
  expectNothingStored();
  EXPECT_TRUE(ingest.batches.empty());
}

TEST_F(ProvisionerTest, AWriteFailingAfterTheRowRemovesEverythingOfTheAccount) {
  peers().seedInbox(1);
  ingest.fail = true;
  EXPECT_THROW(ImapAccountProvisioner::addAccount(store, ingest, request(peers().dovecot.password()),
                                                  instantFromUnixSeconds(1'800'000'000)),
               std::runtime_error);
  EXPECT_EQ(ingest.batches.size(), 1u);  // it got that far: row, settings, secrets, folders
  expectNothingStored();
}

TEST_F(ProvisionerTest, WithoutVerificationTheServerIsNotAskedAndTheProbeListsLater) {
  const auto inbox_total = peers().seedInbox(1);
  const auto result = ImapAccountProvisioner::addAccount(store, ingest, request(peers().dovecot.password(), false),
                                                         instantFromUnixSeconds(1'800'000'000));
  EXPECT_TRUE(result.listing.mailboxes.empty());
  EXPECT_TRUE(store->listMailboxes(result.account.id).empty());

  const auto listing = ImapAccountProvisioner::probeStored(result.account, store);
  ImapAccountProvisioner::storeFirstListing(*store, ingest, listing);
  EXPECT_FALSE(store->listMailboxes(result.account.id).empty());
  EXPECT_EQ(store->listMessages(MailboxID(result.account.id, "INBOX")).size(), inbox_total);
}

TEST(InboxChoice, FirstInboxRoleElseFirstFolderElseNone) {
  const AccountID a(Uuid::random());
  const Mailbox archive(std::nullopt, a, "Archive", "Archive", MailboxRole::archive);
  const Mailbox sent(std::nullopt, a, "Sent", "Sent", MailboxRole::sent);
  const Mailbox inbox(std::nullopt, a, "INBOX", "Inbox", MailboxRole::inbox);
  EXPECT_EQ(inboxChoice({archive, inbox, sent}), inbox.id);
  EXPECT_EQ(inboxChoice({sent, archive}), sent.id);
  EXPECT_EQ(inboxChoice({}), std::nullopt);
}

}  // namespace
}  // namespace accounts_test
