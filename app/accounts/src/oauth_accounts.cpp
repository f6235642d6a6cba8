// Adding Google and Microsoft accounts through the browser sign-in: the blocking flow runs on
// the core pool, then the account list is reloaded and the new account selected. The answer is
// the signed-in account's id, nothing after a failure (reported in the banner).
#include <QPromise>
#include <memory>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_signin/credentials.hpp"
#include "tovrin_app_signin/google.hpp"
#include "tovrin_app_signin/microsoft.hpp"
#include "tovrin_app_signin/settings.hpp"

namespace tovrin_app {

void AccountsService::setBrowserLauncher(BrowserLauncher launcher) { browser_ = std::move(launcher); }

QFuture<std::optional<AccountID>> AccountsService::signInWithBrowser(
    std::function<Account(MailStore&, const SignInSettings&, const std::vector<Account>&, const InteractiveOptions&)>
        job,
    const QString& fallback, bool syncMailboxesAfterSignIn) {
  auto added = std::make_shared<std::optional<AccountID>>();
  auto op = [this, added, job = std::move(job), fallback, syncMailboxesAfterSignIn]() -> QFuture<void> {
    clearError();
    auto store = model_.store();
    const SignInSettings settings = SignInSettings::load(model_.preferences());
    const std::vector<Account> existing = model_.accounts()->accounts();
    InteractiveOptions options;
    options.launcher = browser_ ? browser_ : systemBrowserLauncher();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    model_.runOnCore([store, settings, existing, options, job] { return job(*store, settings, existing, options); })
        .then(this,
              [this, added, done, fallback, syncMailboxesAfterSignIn](QFuture<Account> f) {
                QString failure;
                try {
                  f.waitForFinished();  // finished: only rethrows
                } catch (const std::exception& e) {
                  failure = QString::fromUtf8(e.what()).trimmed();
                  if (failure.isEmpty()) failure = fallback;
                } catch (...) {
                  failure = fallback;
                }
                if (!failure.isEmpty()) {
                  model_.logging()->setLastErrorMessage(failure);
                  done->finish();
                  return;
                }
                const AccountID id = f.result().id;
                *added = id;
                finishNewAccountSelection(id, syncMailboxesAfterSignIn).then(this, [done] { done->finish(); });
              })
        .onCanceled([done] { done->finish(); });
    return done->future();
  };
  return serialized(std::move(op)).then([added] { return *added; });
}

QFuture<std::optional<AccountID>> AccountsService::signInMicrosoftGraph(const QString& clientId, const QString& tenant,
                                                                        bool syncMailboxesAfterSignIn) {
  const std::string client = clientId.toStdString();
  const std::string tenantText = tenant.toStdString();
  return signInWithBrowser(
      [client, tenantText](MailStore& store, const SignInSettings& settings, const std::vector<Account>& existing,
                           const InteractiveOptions& options) {
        return GraphAccountSignInService::signIn(store, AccountCredentialStore(store), settings, client, tenantText,
                                                 std::nullopt, existing, options)
            .account;
      },
      QStringLiteral("Microsoft sign-in failed"), syncMailboxesAfterSignIn);
}

QFuture<std::optional<AccountID>> AccountsService::signInGmail(const QString& googleClientId,
                                                               const std::optional<QString>& preferredDisplayName,
                                                               const std::optional<QString>& preferredColorHex,
                                                               bool syncMailboxesAfterSignIn) {
  const std::string client = googleClientId.toStdString();
  const auto toStd = [](const std::optional<QString>& s) {
    return s ? std::optional(s->toStdString()) : std::optional<std::string>();
  };
  return signInWithBrowser(
      [client, name = toStd(preferredDisplayName), colour = toStd(preferredColorHex)](
          MailStore& store, const SignInSettings& settings, const std::vector<Account>& existing,
          const InteractiveOptions& options) {
        return GmailAccountSignInService::signIn(store, AccountCredentialStore(store), settings, client, std::nullopt,
                                                 existing, name, colour, options)
            .account;
      },
      QStringLiteral("Gmail sign-in failed"), syncMailboxesAfterSignIn);
}

}  // namespace tovrin_app
