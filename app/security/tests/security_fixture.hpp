#pragma once
// A real store file and a real settings file in a temporary folder, the core's scanner behind
// them, and the project's phishing fixtures as messages.

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "store_fixture.hpp"

namespace security_test {

using namespace tovrin_app;

struct Fixture {
  Fixture();
  tovrin_test::TempDir dir;
  std::unique_ptr<Preferences> prefs;
  // How many writes of scan results the store saw.
  std::size_t scanWrites() const;
  std::unique_ptr<SecuritySettingsStore> settings;
  adapters_test::StoreFixture real;  // the real store file, with every call recorded
  CoreMailStore& store;
  std::optional<QString> apiKey;
  AccountID account;
  MailboxID inbox;
};

std::string fixtureText(const std::string& relative);
Message message(const AccountID& account, const MailboxID& mailbox, const std::string& id, std::int64_t receivedAt);
// The phishing fixture ("phish_bank") or the clean newsletter ("newsletter_ok") as a message.
Message fixtureMessage(const AccountID& account, const MailboxID& mailbox, const std::string& name, const std::string& id);

}  // namespace security_test
