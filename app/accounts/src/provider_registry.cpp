/*
 * Builds the providers of the accounts and hands them out by account id. For each account
 * buildProviders() collects the saved config and the token functions, puts them into a secrets
 * bridge, and creates the mail provider and the further kinds that providerKinds() allows. A
 * provider whose constructor throws a standard exception is left out, with a warning if the
 * context takes one, and the rest of the set goes on. The lookups give null where an account has
 * no such provider, so their callers have to test the result.
 */
#include "tovrin_app_accounts/provider_registry.hpp"

#include <tuple>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

// The poll lists count as well: a Gmail account whose providers could not be built still has its
// id in gmailPollAccountIds, so the set is not empty.
bool AccountProviderSet::empty() const {
  return mail.empty() && calendar.empty() && contact.empty() && task.empty() && directory.empty() && rules.empty() &&
         outOfOffice.empty() && graphPollAccountIds.empty() && gmailPollAccountIds.empty();
}

namespace {
template <class M>
typename M::mapped_type find(const M& map, const AccountID& id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}
}  // namespace

std::shared_ptr<CoreMailProvider> AccountProviderRegistry::primaryMailProvider(const AccountID& id) const {
  return find(content_.mail, id);
}
std::shared_ptr<CoreDirectoryProvider> AccountProviderRegistry::directoryProvider(const AccountID& id) const {
  return find(content_.directory, id);
}
std::shared_ptr<CoreOutOfOfficeProvider> AccountProviderRegistry::outOfOfficeProvider(const AccountID& id) const {
  return find(content_.outOfOffice, id);
}

// The flags are positional and follow the order of the struct's members, so a member added in the
// middle shifts the later ones. Mail is not decided here: buildProviders() tries it for every
// account.
ProviderKinds providerKinds(ProviderType type) {
  switch (type) {
    case ProviderType::microsoftGraph:
      return {true, true, true, true, true, true};
    case ProviderType::gmail:
      return {true, true, false, true, true, true};
    case ProviderType::exchangeEws:
      return {true, false, false, true, true, true};
    case ProviderType::imapSmtp:
      return {};
  }
  return {};
}

namespace AccountProviderBootstrapService {

std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> preloadedBridgeCache(
    const Account& account, MailStore& store) {
  std::map<std::string, std::string> config;
  std::map<std::string, std::string> secrets;
  const auto email = text::trimmed(account.emailAddress);
  if (!email.empty()) config["email"] = std::string(email);
  if (account.providerType == ProviderType::exchangeEws) {
    // A config that cannot be read leaves the "ews" key out; the providers of the account are
    // still tried.
    try {
      auto ews = store.loadAccountConfig(account.id, "ews");
      if (ews && ews->providerType == ProviderType::exchangeEws) config["ews"] = ews->configJSON;
    } catch (...) {
    }
    // The password is read by the bridge when it is asked for: one the server refused is not
    // handed over again.
  }
  return {std::move(config), std::move(secrets)};
}

namespace {

template <class Provider>
void tryBuild(std::map<AccountID, std::shared_ptr<Provider>>& into, const Account& account,
              const std::shared_ptr<CoreAccountSecretsBridge>& bridge, const ProviderBuildContext& context,
              const char* kind) {
  try {
    // The right side is evaluated first, so a constructor that throws leaves no null entry in the
    // map.
    into[account.id] = std::make_shared<Provider>(account, bridge);
  } catch (const std::exception& e) {
    if (context.warn)
      context.warn("providers", std::string("Could not build the ") + kind + " provider of account " +
                                    account.id.uuidString() + ": " + ProviderError::translated(e).what());
  }
}

}  // namespace

AccountProviderSet buildProviders(const ProviderBuildContext& context) {
  AccountProviderSet set;
  for (const auto& account : context.accounts) {
    std::map<std::string, std::string> config, secrets;
    if (context.store) std::tie(config, secrets) = preloadedBridgeCache(account, *context.store);
    // These stay empty if there is no token service, and the bridge is then built with empty
    // functions.
    CoreAccountSecretsBridge::TokenFunction gmail, graph, rules;
    CoreAccountSecretsBridge::ExchangeOnlineTokenFunction exchangeOnline;
    if (auto tokens = context.tokens) {
      gmail = [tokens](const AccountID& id) { return tokens->ensureGmailAccessToken(id); };
      graph = [tokens](const AccountID& id) { return tokens->ensureGraphAccessToken(id); };
      rules = [tokens](const AccountID& id) { return tokens->ensureGraphMailboxRulesAccessToken(id); };
      exchangeOnline = [tokens](const AccountID& id, const std::string& client, const std::string& tenant) {
        return tokens->exchangeOnlineAccessToken(id, client, tenant);
      };
    }
    const auto debug = context.connectionDebug.find(account.id);
    // The graph token is a parameter because a Microsoft 365 account can get two bridges, one with
    // the general token and one with the rules token.
    auto makeBridge = [&](CoreAccountSecretsBridge::TokenFunction graphToken) {
      auto bridge = std::make_shared<CoreAccountSecretsBridge>(account.id, context.store, gmail, std::move(graphToken),
                                                               secrets, config);
      bridge->setExchangeOnlineToken(exchangeOnline, config);
      if (debug != context.connectionDebug.end()) bridge->setConnectionDebug(debug->second);
      return bridge;
    };
    // Shared by the account's providers, apart from the Microsoft 365 rules provider.
    auto bridge = makeBridge(graph);
    tryBuild(set.mail, account, bridge, context, "mail");
    const auto kinds = providerKinds(account.providerType);
    if (kinds.calendar) tryBuild(set.calendar, account, bridge, context, "calendar");
    if (kinds.contact) tryBuild(set.contact, account, bridge, context, "contact");
    if (kinds.task) tryBuild(set.task, account, bridge, context, "task");
    if (kinds.directory) tryBuild(set.directory, account, bridge, context, "directory");
    // Microsoft 365 server rules need the mailbox-settings permission, a token of its own.
    if (kinds.rules)
      tryBuild(set.rules, account, account.providerType == ProviderType::microsoftGraph ? makeBridge(rules) : bridge,
               context, "rules");
    if (kinds.outOfOffice) tryBuild(set.outOfOffice, account, bridge, context, "out-of-office");
    // Added whether or not the providers above could be built.
    if (account.providerType == ProviderType::microsoftGraph) set.graphPollAccountIds.push_back(account.id);
    if (account.providerType == ProviderType::gmail) set.gmailPollAccountIds.push_back(account.id);
  }
  return set;
}

}  // namespace AccountProviderBootstrapService

}  // namespace tovrin_app
