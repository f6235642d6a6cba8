// IMAP provisioning (checked against a real Dovecot) and the SMTP settings forms, over a real
// store file and the real keychain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "signin_fixture.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_app_signin/google.hpp"
#include "tovrin_app_signin/mail_settings.hpp"
#include "tovrin_test/dovecot_peer.hpp"

namespace signin_test {
namespace {

struct MailSettings : ::testing::Test {
  StoreFixture storage;
  std::shared_ptr<MailStore> store{storage.store.get(), [](MailStore*) {}};
  std::optional<std::string> secret(const AccountID& id, const char* key) { return storage.credentials.load(id, key); }
  Account stored(ProviderType type, const std::string& email = " me@example.test ") {
    auto a = account(type, email);
    store->upsertAccount(a);
    return a;
  }
  static MailConnectionConfig config(std::string password, bool tls = true) {
    return {"mail.example.test", 993, tls, "me", std::move(password), MailLoginMethod::password, false};
  }
};

TEST_F(MailSettings, StoredImapSettingsReachDovecot) {
  tovrin_test::DovecotPeer dovecot;
  ::setenv("TOVRIN_CA_FILE", dovecot.ca_file().c_str(), 1);
  dovecot.seed_message("INBOX", "Subject: Welcome\r\nFrom: a@example.test\r\n\r\nHello\r\n");
  const auto a = stored(ProviderType::imapSmtp, "tester@example.test");
  MailConnectionConfig c{dovecot.host(), dovecot.tls_port(), true, dovecot.user(), dovecot.password(),
                         MailLoginMethod::password, false};
  ImapAccountSettings::persistConfig(*store, storage.credentials, a.id, c, false);

  // The core reads the configuration from the store and the password from the keychain.
  CoreMailProvider provider(a, std::make_shared<CoreAccountSecretsBridge>(a.id, store, nullptr, nullptr));
  const auto mailboxes = provider.listMailboxes(a.id);
  const auto inbox = std::find_if(mailboxes.begin(), mailboxes.end(),
                                  [](const Mailbox& m) { return m.role == MailboxRole::inbox; });
  ASSERT_NE(inbox, mailboxes.end());
  const auto page = provider.syncMailbox(inbox->id, std::nullopt);
  ASSERT_EQ(page.messages.size(), 1u);
  EXPECT_EQ(page.messages[0].subject, "Welcome");

  // The configuration holds no password; the keychain does.
  const auto json = store->loadAccountConfig(a.id, "imap")->configJSON;
  EXPECT_EQ(json.find(dovecot.password()), std::string::npos);
  EXPECT_EQ(MailPersistedConfig::fromJson(json).authMethod, std::nullopt);
  EXPECT_EQ(secret(a.id, "imap"), dovecot.password());

  // The form shows a placeholder, never the password; saving it unchanged keeps the password.
  auto form = ImapAccountSettings::loadForm(*store, storage.credentials, a);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->password, "");
  EXPECT_TRUE(form->hasStoredPassword);
  ImapAccountSettings::persistConfig(*store, storage.credentials, a.id, *form, false);
  EXPECT_EQ(secret(a.id, "imap"), dovecot.password());
  EXPECT_NO_THROW(provider.listMailboxes(a.id));

  // First-time bootstrap: folders stored, the inbox's first page returned; then never again.
  const auto first = GmailAccountSignInService::bootstrapMailboxesIfNeeded(*store, provider, a.id);
  ASSERT_TRUE(first && *first);
  ASSERT_EQ((*first)->messages.size(), 1u);
  EXPECT_EQ((*first)->mailboxId, inbox->id);
  EXPECT_EQ(store->listMailboxes(a.id).size(), mailboxes.size());
  // The token waits for the page to be written.
  EXPECT_FALSE(store->loadSyncToken(inbox->id).has_value());
  GmailAccountSignInService::storeSyncToken(*store, **first);
  EXPECT_TRUE(store->loadSyncToken(inbox->id).has_value());
  EXPECT_EQ(GmailAccountSignInService::bootstrapMailboxesIfNeeded(*store, provider, a.id), std::nullopt);
}

TEST_F(MailSettings, NoTlsOnlyAfterTheWarningWasAccepted) {
  const auto a = stored(ProviderType::imapSmtp);
  try {
    ImapAccountSettings::persistConfig(*store, storage.credentials, a.id, config("pw", false), false);
    FAIL() << "no error";
  } catch (const ProviderError& e) {
    EXPECT_EQ(std::string(e.what()), kPlaintextNotAcceptedText);
  }
  EXPECT_EQ(store->loadAccountConfig(a.id, "imap"), std::nullopt);
  EXPECT_EQ(secret(a.id, "imap"), std::nullopt);

  ImapAccountSettings::persistConfig(*store, storage.credentials, a.id, config("pw", false), true);
  EXPECT_FALSE(MailPersistedConfig::fromJson(store->loadAccountConfig(a.id, "imap")->configJSON).useTLS);
  EXPECT_THROW(SmtpAccountSettingsStore::save(*store, storage.credentials, a, config("", false), false), ProviderError);
  EXPECT_EQ(store->loadAccountConfig(a.id, "smtp"), std::nullopt);
}

TEST_F(MailSettings, SmtpFormsAndSaves) {
  const auto imapAccount = stored(ProviderType::imapSmtp);
  ImapAccountSettings::persistConfig(*store, storage.credentials, imapAccount.id, config(""), false);
  // No SMTP settings yet: the default form, with a placeholder for the IMAP password.
  storage.credentials.save(imapAccount.id, "imap", "imap-pw");
  auto form = SmtpAccountSettingsStore::loadForm(*store, storage.credentials, imapAccount);
  ASSERT_TRUE(form);
  EXPECT_EQ(*form, (MailConnectionConfig{"", 587, true, "me@example.test", "", MailLoginMethod::password, true}));

  // Empty user name and password: the address, and the IMAP password.
  SmtpAccountSettingsStore::save(*store, storage.credentials, imapAccount,
                                 {" smtp.example.test", 587, true, "  ", "", MailLoginMethod::password, true},
                                 false);
  EXPECT_EQ(MailPersistedConfig::fromJson(store->loadAccountConfig(imapAccount.id, "smtp")->configJSON),
            (MailPersistedConfig{" smtp.example.test", 587, true, "me@example.test", std::nullopt}));
  EXPECT_EQ(secret(imapAccount.id, "smtp"), "imap-pw");
  // The core's sender finds the server in the "imap" record.
  EXPECT_NE(store->loadAccountConfig(imapAccount.id, "imap")->configJSON.find(R"("smtpHost":" smtp.example.test")"),
            std::string::npos);

  // A password of its own, then a save with the field left empty keeps it.
  SmtpAccountSettingsStore::save(*store, storage.credentials, imapAccount, config(" own pw "), false);
  SmtpAccountSettingsStore::save(*store, storage.credentials, imapAccount, config(""), false);
  EXPECT_EQ(secret(imapAccount.id, "smtp"), " own pw ");
  form = SmtpAccountSettingsStore::loadForm(*store, storage.credentials, imapAccount);
  EXPECT_EQ(form->password, "");
  EXPECT_TRUE(form->hasStoredPassword);

  const auto gmail = stored(ProviderType::gmail);
  EXPECT_EQ(SmtpAccountSettingsStore::loadForm(*store, storage.credentials, gmail), std::nullopt);
  const auto exchange = stored(ProviderType::exchangeEws);
  EXPECT_EQ(SmtpAccountSettingsStore::loadForm(*store, storage.credentials, exchange), std::nullopt);
  try {
    SmtpAccountSettingsStore::save(*store, storage.credentials, exchange, config("pw"), false);
    FAIL() << "no error";
  } catch (const ProviderError& e) {
    EXPECT_EQ(std::string(e.what()), "SMTP settings apply only to IMAP/SMTP or Gmail accounts.");
  }
  // A configuration stored for another provider kind does not count.
  store->upsertAccountConfig(gmail.id, "smtp", ProviderType::imapSmtp, MailPersistedConfig{"h", 1, true, "u", {}}.toJson());
  EXPECT_EQ(SmtpAccountSettingsStore::loadForm(*store, storage.credentials, gmail), std::nullopt);
}

}  // namespace
}  // namespace signin_test
