// Sender display names of AccountsService: the stored name, or the one the account's provider
// knows for the signed-in user, stored once found.
#include <QString>
#include <chrono>

#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_signin/google.hpp"
#include "tovrin_app_signin/microsoft.hpp"

namespace tovrin_app {

namespace {

// Trimming happens on a QString, so Unicode white space counts as blank too. " Grace " gives
// "Grace", and "   " gives no value rather than an empty string.
std::optional<std::string> nonBlank(std::string_view s) {
  const QString t = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t.toStdString();
}

}  // namespace

// Picks the name of the first contact that carries the account's address. When no contact does, or
// that contact's name is blank, the first contact's name stands in; if that is blank too, there is
// no name.
std::optional<std::string> senderNameFromDirectory(const std::vector<Contact>& contacts, const std::string& address) {
  if (contacts.empty()) return std::nullopt;
  // Only the account's address is trimmed; the contacts' addresses are compared as they come,
  // ignoring case.
  const QString own = QString::fromStdString(address).trimmed();
  for (const auto& c : contacts) {
    for (const auto& e : c.emails) {
      if (QString::fromStdString(e).compare(own, Qt::CaseInsensitive) == 0) {
        if (auto name = nonBlank(c.displayName)) return name;
        // The first match ends the search even when its name is blank; later contacts with the
        // same address are not tried.
        return nonBlank(contacts.front().displayName);
      }
    }
  }
  return nonBlank(contacts.front().displayName);
}

// Asks the account's provider for a name without storing it; resolvedSenderDisplayName does the
// storing. An unlisted account, a missing token source and a failed request all end as "no name",
// not as an error.
QFuture<std::optional<std::string>> AccountsService::fetchConnectedSenderDisplayName(const AccountID& accountId) {
  const auto& list = model_.accounts()->accounts();
  auto it = std::find_if(list.begin(), list.end(), [&](const Account& a) { return a.id == accountId; });
  auto none = [] { return futures::readyFuture<std::optional<std::string>>(std::nullopt); };
  if (it == list.end()) return none();
  // A copy, because the core task uses the account after this method has returned.
  const Account account = *it;
  switch (account.providerType) {
    case ProviderType::imapSmtp:
      return none();
    case ProviderType::exchangeEws: {
      const auto address = QString::fromStdString(account.emailAddress).trimmed().toStdString();
      // An address of fewer than two characters, an empty one included, is not searched for.
      if (QString::fromStdString(address).size() < 2) return none();
      return futures::then(
          this, searchDirectory(accountId, QString::fromStdString(address)),
          [address](QFuture<std::vector<Contact>> f) -> std::optional<std::string> {
            // result() rethrows what the search threw, so a failed search ends here as no name.
            try {
              return senderNameFromDirectory(f.result(), address);
            } catch (...) {
              return std::nullopt;
            }
          });
    }
    case ProviderType::microsoftGraph:
    case ProviderType::gmail: {
      // The task holds its own handle, so the token source outlives a later change of tokens_.
      auto tokens = tokens_;
      if (!tokens) return none();
      // Loaded before the task is queued, so the preferences are not read on the core.
      const SignInSettings settings = SignInSettings::load(model_.preferences());
      auto fetched = model_.runOnCore([tokens, settings, account] {
        // The signed-in user's Google user info or Microsoft profile.
        if (account.providerType == ProviderType::gmail)
          return GmailOAuth::fetchUserInfo(settings, tokens->ensureGmailAccessToken(account.id)).name;
        return GraphProfile::fetchMe(settings, tokens->ensureGraphAccessToken(account.id)).displayName;
      });
      return futures::then(this, std::move(fetched), [](QFuture<std::optional<std::string>> f) -> std::optional<std::string> {
            try {
              auto name = f.result();
              // A profile name of white space alone counts as none, which keeps it from being
              // stored.
              return name ? nonBlank(*name) : std::nullopt;
            } catch (...) {
              return std::nullopt;
            }
          });
    }
  }
  return none();
}

QFuture<void> AccountsService::updateSenderDisplayName(const AccountID& accountId,
                                                       const std::optional<std::string>& name) {
  // The name is trimmed before it is compared: " Ada Lovelace" equals a stored "Ada Lovelace" and
  // writes nothing. A blank or missing name clears the stored one.
  const std::optional<std::string> normalized = name ? nonBlank(*name) : std::nullopt;
  const auto& list = model_.accounts()->accounts();
  auto it = std::find_if(list.begin(), list.end(), [&](const Account& a) { return a.id == accountId; });
  if (it == list.end() || it->senderDisplayName == normalized) return futures::readyVoid();
  Account changed = *it;
  changed.senderDisplayName = normalized;
  return saveAccountCopy(changed, kSenderNameFailed);
}

// A non-blank stored name is answered at once. Otherwise the provider is asked, and a name it
// gives goes through updateSenderDisplayName before the future completes. When no name is found
// nothing is stored, so the next call asks again.
QFuture<std::optional<std::string>> AccountsService::resolvedSenderDisplayName(const AccountID& accountId) {
  const auto& list = model_.accounts()->accounts();
  auto it = std::find_if(list.begin(), list.end(), [&](const Account& a) { return a.id == accountId; });
  if (it != list.end() && it->senderDisplayName) {
    if (auto stored = nonBlank(*it->senderDisplayName)) return futures::readyFuture(std::move(stored));
  }
  // QPromise can only be moved, so a shared pointer lets both nested callbacks hold it.
  auto done = std::make_shared<QPromise<std::optional<std::string>>>();
  done->start();
  futures::then(this, fetchConnectedSenderDisplayName(accountId),
                [this, accountId, done](std::optional<std::string> name) {
                  if (!name) {
                    done->addResult(std::nullopt);
                    done->finish();
                    return;
                  }
                  futures::then(this, updateSenderDisplayName(accountId, name), [done, name] {
                    done->addResult(name);
                    done->finish();
                  });
                });
  return done->future();
}

QFuture<void> AccountsService::prefetchSenderDisplayNames(const std::vector<AccountID>& accountIds) {
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  // The ids are copied in reverse so that prefetchNext can take them cheaply from the back in the
  // caller's order: A, B, C is held as C, B, A, and A goes first.
  prefetchNext(std::make_shared<std::vector<AccountID>>(accountIds.rbegin(), accountIds.rend()), done);
  return done->future();
}

// One after another, never in parallel.
void AccountsService::prefetchNext(std::shared_ptr<std::vector<AccountID>> pending,
                                   std::shared_ptr<QPromise<void>> done) {
  if (pending->empty()) {
    done->finish();
    return;
  }
  const AccountID next = pending->back();
  pending->pop_back();
  // The name itself is ignored, so an account without one does not stop the queue.
  futures::then(this, resolvedSenderDisplayName(next),
                [this, pending, done](QFuture<std::optional<std::string>>) { prefetchNext(pending, done); });
}

}  // namespace tovrin_app
