// The credential check's sentences against a real Secret Service: secrets seeded into a private
// keyring with secret-tool (as another program or an earlier run leaves them), read through the
// application's keychain store behind the real store file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "keyring_lock.hpp"
#include "sync_test_support.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_app_platform/keychain.hpp"
#include "tovrin_app_sync/orchestrator_factory.hpp"
#include "tovrin_app_sync/orchestrator_secrets_bridge.hpp"
#include "tovrin_app_sync/sync_credentials.hpp"

using namespace sync_test;

namespace {

// Stores one account secret the way the keychain layer names it.
void seedKeyring(const AccountID& id, const std::string& key, const std::string& secret) {
  const std::string uuid = id.uuidString();
  const std::string command = "secret-tool store --label=seed xdg:schema org.tovrinmail.Secret service TovrinMail account " +
                              uuid + ":" + key + " account_id " + uuid + " secret_name " + key;
  FILE* pipe = ::popen(command.c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  std::fputs(secret.c_str(), pipe);
  ASSERT_EQ(::pclose(pipe), 0) << command;
}

}  // namespace

TEST(SyncCredentialsKeyring, SentencesFollowWhatTheKeyringHolds) {
  namespace s = credential_sentences;
  tovrin_test::TempDir dir{"tvr-synckr"};
  const std::string path = (dir.path() / "mail.sqlite").string();
  auto store = std::make_shared<CoreMailStore>(path, makeKeychainSecretStore());
  store->migrate();

  const Account imapWith = account(1);
  const Account imapWithout = account(2);
  const Account exchange = account(3, ProviderType::exchangeEws);
  const Account exchangeWithout = account(4, ProviderType::exchangeEws);
  const Account gmail = account(5, ProviderType::gmail);
  const std::string ews = R"({"emailAddress":"e@x.test","endpoints":{"email":"e@x.test","protocols":{}}})";
  for (const auto& a : {imapWith, imapWithout, exchange, exchangeWithout, gmail}) store->upsertAccount(a);
  store->upsertAccountConfig(exchange.id, "ews", ProviderType::exchangeEws, ews);
  store->upsertAccountConfig(exchangeWithout.id, "ews", ProviderType::exchangeEws, ews);
  store->upsertAccountConfig(gmail.id, "gmail_oauth", ProviderType::gmail,
                             R"({"clientId":"client","googleMailAudience":"consumer"})");
  seedKeyring(imapWith.id, "imap", "imap-password");
  seedKeyring(exchange.id, "ews_basic_password", "ews-password");
  seedKeyring(gmail.id, "gmail_access", "not-the-refresh-token");

  EXPECT_EQ(mailSyncCredentialIssue(imapWith, *store), std::nullopt);
  EXPECT_EQ(mailSyncCredentialIssue(imapWithout, *store), std::optional<std::string>(s::imapPasswordMissing));
  EXPECT_EQ(mailSyncCredentialIssue(exchange, *store), std::nullopt);
  EXPECT_EQ(mailSyncCredentialIssue(exchangeWithout, *store), std::optional<std::string>(s::exchangePasswordMissing));
  EXPECT_EQ(mailSyncCredentialIssue(gmail, *store), std::optional<std::string>(s::googleIncomplete));

  // A secret saved through the application afterwards is found by the next check.
  store->saveAccountSecret(gmail.id, "gmail_refresh", "refresh");
  EXPECT_EQ(mailSyncCredentialIssue(gmail, *store), std::nullopt);
}

// A locked keyring is said as such, never as a password that is not stored; unlocked, the
// stored passwords are found again.
TEST(SyncCredentialsKeyring, ALockedKeyringIsNotAMissingPassword) {
  namespace s = credential_sentences;
  tovrin_test::TempDir dir{"tvr-synclk"};
  auto store = std::make_shared<CoreMailStore>((dir.path() / "mail.sqlite").string(), makeKeychainSecretStore());
  store->migrate();
  const Account imap = account(11);
  const Account exchange = account(12, ProviderType::exchangeEws);
  for (const auto& a : {imap, exchange}) store->upsertAccount(a);
  store->upsertAccountConfig(exchange.id, "ews", ProviderType::exchangeEws,
                             R"({"emailAddress":"e@x.test","endpoints":{"email":"e@x.test","protocols":{}}})");
  seedKeyring(imap.id, "imap", "imap-password");
  seedKeyring(exchange.id, "ews_basic_password", "ews-password");

  keyring_test::lockKeyring();
  KeychainStore::clearMemoryCache();
  for (const auto& a : {imap, exchange})
    EXPECT_EQ(mailSyncCredentialIssue(a, *store), std::optional<std::string>(s::keyringLocked)) << a.displayName;
  // The core's question for the password fails with the same sentence, not as no password.
  CoreAccountSecretsBridge bridge(imap.id, store, {}, {});
  try {
    (void)bridge.loadSecret("imap_password");
    ADD_FAILURE() << "a locked keyring read as a password or as none";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), std::string(KeychainStore::kLockedText));
  }

  // So does the orchestrators' question, asked while the account's work runs.
  {
    OrchestratorExecutionQueue queue;
    SyncEnvironment env;
    env.store = store;
    env.accounts = {imap};
    env.queue = &queue;
    CoreOrchestratorSecretsBridge orchestrator(buildSecretsBridges(env), queue);
    auto asked = queue.run(imap.id, [&orchestrator]() -> std::string {
      try {
        return orchestrator.loadSecret("imap_password") ? "a password" : "no password";
      } catch (const std::exception& e) {
        return e.what();
      }
    });
    asked.waitForFinished();
    EXPECT_EQ(asked.result(), std::string(KeychainStore::kLockedText));
  }

  // Where the person reads it: a core call that needs the password fails with the same sentence
  // (not as a refused or missing sign-in), and no server is asked.
  store->upsertAccountConfig(imap.id, "imap", ProviderType::imapSmtp,
                             R"({"hostname":"127.0.0.1","port":1,"username":"u","useTLS":true})");
  CoreMailProvider provider(imap, std::make_shared<CoreAccountSecretsBridge>(imap.id, store, nullptr, nullptr));
  try {
    (void)provider.listMailboxes(imap.id);
    ADD_FAILURE() << "listed with a locked keyring";
  } catch (...) {
    EXPECT_EQ(userFacingText(std::current_exception()), std::string(KeychainStore::kLockedText));
  }

  keyring_test::unlockKeyring();
  for (const auto& a : {imap, exchange}) EXPECT_EQ(mailSyncCredentialIssue(a, *store), std::nullopt) << a.displayName;
  EXPECT_EQ(bridge.loadSecret("imap_password"), std::optional<std::string>("imap-password"));
}
