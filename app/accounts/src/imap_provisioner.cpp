#include "tovrin_app_accounts/imap_provisioner.hpp"

#include <exception>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"

namespace tovrin_app {

std::optional<MailboxID> inboxChoice(const std::vector<Mailbox>& mailboxes) {
  for (const auto& m : mailboxes)
    if (m.role == MailboxRole::inbox) return m.id;
  if (mailboxes.empty()) return std::nullopt;
  return mailboxes.front().id;
}

namespace ImapAccountProvisioner {

namespace {

FirstListing listAndSyncInbox(CoreMailProvider& provider, const AccountID& accountId) {
  FirstListing listing;
  listing.mailboxes = provider.listMailboxes(accountId);
  const auto inbox = inboxChoice(listing.mailboxes);
  if (!inbox) return listing;
  auto page = provider.syncMailbox(*inbox, std::nullopt);
  InitialInboxSync sync;
  sync.messages = std::move(page.messages);
  if (page.nextSyncToken) sync.syncToken = page.nextSyncToken->rawValue;
  listing.inboxSync = std::move(sync);
  return listing;
}

}  // namespace

FirstListing probeWithSettings(const Account& account, const ImapConnectionConfig& imap,
                               const std::optional<SmtpConnectionConfig>& smtp) {
  // The core asks for "imap_password" before "imap"; both answer from memory.
  std::map<std::string, std::string> secrets{{"imap", imap.password}, {"imap_password", imap.password}};
  std::map<std::string, std::string> config{{"imap", encodeImapConfig(imap, smtp)}};
  if (!account.emailAddress.empty()) config["email"] = account.emailAddress;
  auto bridge = std::make_shared<CoreAccountSecretsBridge>(account.id, nullptr, nullptr, nullptr, std::move(secrets),
                                                           std::move(config));
  CoreMailProvider provider(account, bridge);
  return listAndSyncInbox(provider, account.id);
}

FirstListing probeStored(const Account& account, std::shared_ptr<MailStore> store) {
  std::map<std::string, std::string> config;
  if (!account.emailAddress.empty()) config["email"] = account.emailAddress;
  auto bridge = std::make_shared<CoreAccountSecretsBridge>(account.id, std::move(store), nullptr, nullptr,
                                                           std::map<std::string, std::string>{}, std::move(config));
  CoreMailProvider provider(account, bridge);
  return listAndSyncInbox(provider, account.id);
}

void storeFirstFolders(MailStore& store, const FirstListing& listing) {
  for (const auto& mailbox : listing.mailboxes) store.upsertMailbox(mailbox);
}

void storeFirstSyncToken(MailStore& store, const FirstListing& listing) {
  const auto inbox = inboxChoice(listing.mailboxes);
  if (inbox && listing.inboxSync && listing.inboxSync->syncToken)
    store.saveSyncToken(*inbox, *listing.inboxSync->syncToken);
}

void removeStoredAccount(MailStore& store, const AccountID& accountId) {
  std::exception_ptr first;
  auto attempt = [&](auto&& step) {
    try {
      step();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  attempt([&] { store.deleteAccountSecrets(accountId); });
  attempt([&] { store.deleteAccountConfigs(accountId); });
  attempt([&] { store.deleteAccount(accountId); });
  if (first) std::rethrow_exception(first);
}

void writeNewAccount(MailStore& store, const AccountID& accountId, const std::function<void()>& writes) {
  try {
    writes();
  } catch (...) {
    const auto error = std::current_exception();
    try {
      removeStoredAccount(store, accountId);
    } catch (...) {
      // The first error is the one the user needs; what could not be removed is removed with
      // the account later.
    }
    std::rethrow_exception(error);
  }
}

AddAccountResult addAccount(std::shared_ptr<MailStore> store, const Request& request, Instant now) {
  AddAccountResult result;
  Account& account = result.account;
  account.id = AccountID(Uuid::random());
  account.displayName = request.displayName;
  account.emailAddress = request.emailAddress;
  account.providerType = ProviderType::imapSmtp;
  account.authType = AuthType::usernamePassword;
  account.sortOrder = 0;
  account.createdAt = now;
  account.updatedAt = now;

  // The server is asked first, so a refused login writes nothing at all.
  if (request.verifyConnection) {
    try {
      result.listing = probeWithSettings(account, request.imap, request.smtp);
    } catch (...) {
      auto error = ProviderError::translated(std::current_exception());
      // The account does not exist yet: the server's refusal and its reason, with no way to an
      // account to reconnect.
      if (error.isLoginRefusal()) throw ProviderError::serverRejected(error.message());
      throw error;
    }
  }

  writeNewAccount(*store, account.id, [&] {
    store->upsertAccount(account);
    store->upsertAccountConfig(account.id, "imap", ProviderType::imapSmtp,
                               encodeImapConfig(request.imap, request.smtp));
    if (request.smtp)
      store->upsertAccountConfig(account.id, "smtp", ProviderType::imapSmtp, encodeSmtpConfig(*request.smtp));
    store->saveAccountSecret(account.id, "imap", request.imap.password);
    if (request.smtp && !request.smtp->password.empty())
      store->saveAccountSecret(account.id, "smtp", request.smtp->password);
    if (request.verifyConnection) storeFirstFolders(*store, result.listing);
  });
  return result;
}

}  // namespace ImapAccountProvisioner

}  // namespace tovrin_app
