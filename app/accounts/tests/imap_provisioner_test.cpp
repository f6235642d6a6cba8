// Adding an IMAP account against Dovecot, with a real store file and the Secret Service: a right
// password stores the account with its first folders and answers the inbox page; a refused login
// leaves nothing of the account behind.
#include "tovrin_app_accounts/imap_provisioner.hpp"

#include <gtest/gtest.h>

#include "accounts_fixture.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_test/temp_dir.hpp"

namespace accounts_test {
namespace {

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
  int keyringBefore = 0;
};

TEST_F(ProvisionerTest, RightPasswordStoresAccountSettingsSecretAndFirstListing) {
  const auto inbox_total = peers().seedInbox(3);
  peers().dovecot.seed_message("Projects", rfc822(9));
  const auto result = ImapAccountProvisioner::addAccount(store, request(peers().dovecot.password()),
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
  // The inbox page is the sync layer's to write; its token waits for it.
  ASSERT_TRUE(result.listing.inboxSync);
  EXPECT_EQ(result.listing.inboxSync->messages.size(), inbox_total);
  EXPECT_TRUE(store->listMessages(inbox).empty());
  EXPECT_FALSE(store->loadSyncToken(inbox));
  ImapAccountProvisioner::storeFirstSyncToken(*store, result.listing);
  EXPECT_TRUE(store->loadSyncToken(inbox));
}

TEST_F(ProvisionerTest, WrongPasswordIsRefusedBeforeAnythingIsStored) {
  try {
    ImapAccountProvisioner::addAccount(store, request("wrong"), instantFromUnixSeconds(1'800'000'000));
    FAIL() << "the login was accepted";
  } catch (const ProviderError& e) {
    // The server's refusal with its own words, not a sign-in of an account to reconnect.
    EXPECT_STREQ(e.what(), R"(The server refused the user name or password. The server said: "Authentication failed.")");
  }
  expectNothingStored();
}

TEST_F(ProvisionerTest, WithoutVerificationTheServerIsNotAskedAndTheProbeListsLater) {
  const auto inbox_total = peers().seedInbox(1);
  const auto result = ImapAccountProvisioner::addAccount(store, request(peers().dovecot.password(), false),
                                                         instantFromUnixSeconds(1'800'000'000));
  EXPECT_TRUE(result.listing.mailboxes.empty());
  EXPECT_TRUE(store->listMailboxes(result.account.id).empty());

  const auto listing = ImapAccountProvisioner::probeStored(result.account, store);
  ImapAccountProvisioner::storeFirstFolders(*store, listing);
  EXPECT_FALSE(store->listMailboxes(result.account.id).empty());
  ASSERT_TRUE(listing.inboxSync);
  EXPECT_EQ(listing.inboxSync->messages.size(), inbox_total);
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
