#pragma once
// The per-account providers through which mail, calendar, contact, task, directory, rules and
// out-of-office work reaches the core, and their rebuild from the stored accounts.
//
// Building opens one core session per provider and may call back into the secrets bridge, so
// it runs on the core pool (buildProviders); the finished set replaces the registry's content
// on the GUI thread in one step (replaceContent), so a reader never sees a half-filled registry.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_accounts/seams.hpp"
#include "tovrin_app_adapters/providers.hpp"

namespace tovrin_app {

struct AccountProviderSet {
  std::map<AccountID, std::shared_ptr<CoreMailProvider>> mail;
  std::map<AccountID, std::shared_ptr<CoreCalendarProvider>> calendar;
  std::map<AccountID, std::shared_ptr<CoreContactProvider>> contact;
  std::map<AccountID, std::shared_ptr<CoreTaskProvider>> task;
  std::map<AccountID, std::shared_ptr<CoreDirectoryProvider>> directory;
  std::map<AccountID, std::shared_ptr<CoreMailRulesProvider>> rules;
  std::map<AccountID, std::shared_ptr<CoreOutOfOfficeProvider>> outOfOffice;
  std::vector<AccountID> graphPollAccountIds;
  std::vector<AccountID> gmailPollAccountIds;

  bool empty() const;
};

class AccountProviderRegistry {
 public:
  const AccountProviderSet& content() const { return content_; }
  void replaceContent(AccountProviderSet content) { content_ = std::move(content); }
  void clear() { content_ = {}; }

  std::shared_ptr<CoreMailProvider> primaryMailProvider(const AccountID& id) const;
  std::shared_ptr<CoreDirectoryProvider> directoryProvider(const AccountID& id) const;
  std::shared_ptr<CoreOutOfOfficeProvider> outOfOfficeProvider(const AccountID& id) const;
  bool hasContactProvider(const AccountID& id) const { return content_.contact.count(id) != 0; }

 private:
  AccountProviderSet content_;
};

// Which providers a kind of account gets beyond mail.
struct ProviderKinds {
  bool calendar = false, contact = false, task = false, directory = false, rules = false, outOfOffice = false;
};
ProviderKinds providerKinds(ProviderType type);

struct ProviderBuildContext {
  std::vector<Account> accounts;
  std::shared_ptr<MailStore> store;
  std::shared_ptr<AccountTokenSource> tokens;  // may be empty: token reads then fail
  // Logs a provider that could not be built (source, message); called on the building thread.
  std::function<void(const std::string&, const std::string&)> warn;
  // Each account's verbose connection logger (none: disabled), made on the GUI thread.
  std::map<AccountID, AccountConnectionDebug> connectionDebug;
};

namespace AccountProviderBootstrapService {

// The configuration handed to an account's bridge up front: the trimmed e-mail address, and for
// Exchange accounts the stored "ews" configuration; no secret (the bridge reads the password when
// asked, and refuses one the server refused). A failing read leaves that entry out.
std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> preloadedBridgeCache(
    const Account& account, MailStore& store);

// Blocking: one provider set from the accounts; a provider that cannot be built is left out.
AccountProviderSet buildProviders(const ProviderBuildContext& context);

}  // namespace AccountProviderBootstrapService

}  // namespace tovrin_app
