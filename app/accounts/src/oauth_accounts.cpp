// Google and Microsoft 365 accounts through the browser sign-in: adding or reconnecting an
// account, the account list read again and the account selected, the first sync when asked.
// A failed sign-in becomes one banner text, with guidance for the registration mistakes it
// recognises. The sign-in waits for the user's browser for minutes, so it runs on a thread of
// its own, never on the core pool or the GUI thread; it stays in the account-change queue, so a
// removal never overlaps it.
#include <QPromise>
#include <QThreadPool>
#include <memory>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/oauth_clients.hpp"
#include "tovrin_app_signin/credentials.hpp"
#include "tovrin_app_signin/google.hpp"
#include "tovrin_app_signin/microsoft.hpp"
#include "zoom_sign_in.hpp"

namespace tovrin_app {

namespace {

QString trimmed(const std::string& text) { return QString::fromStdString(text).trimmed(); }

// The pointer can only be looked into by throwing it again and catching by type. An exception that
// is not a ProviderError counts as not rejected. The pointer must not be null:
// std::rethrow_exception has no defined behaviour for that.
bool isServerRejected(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ProviderError& e) {
    return e.errorCase() == ProviderError::Case::serverRejected;
  } catch (...) {
    return false;
  }
}

// The result points into the vector passed in, so it is good while that vector lives and is not
// changed. Null means no account has this id, and the callers here test for it before use.
const Account* findAccount(const std::vector<Account>& accounts, const AccountID& id) {
  for (const auto& a : accounts)
    if (a.id == id) return &a;
  return nullptr;
}

std::optional<std::string> toStd(const std::optional<QString>& s) {
  return s ? std::optional(s->toStdString()) : std::nullopt;
}

}  // namespace

// The guidance names what this desktop's sign-in uses: a Desktop client of Google's with the
// loopback redirect, and the application identifier where a platform bundle id would be.
QString AccountsService::googleClientSecretConfigurationHint(const QString& clientId) {
  return QStringLiteral("Google rejected token exchange for client ") + clientId +
         QString::fromUtf8(
             " because that credential expects a client secret. Tovrin Mail signs in with a Desktop OAuth client "
             "through the browser and a loopback redirect.\n\nIn Google Cloud Console \u2192 Credentials, use the "
             "Desktop client's secret as the build setting TOVRIN_GOOGLE_OAUTH_CLIENT_SECRET_DEFAULT, or create an "
             "OAuth client ID of application type **Desktop app** for ") +
         TovrinBundledOAuthClients::applicationIdentifier() +
         QStringLiteral(" and put its client ID in TOVRIN_GOOGLE_OAUTH_CLIENT_ID.\n\nDo not use a Web OAuth client ID "
                        "for sign-in.");
}

QString AccountsService::googleRedirectRegistrationHint(const QString& clientId) {
  return QStringLiteral("Google OAuth client ") + clientId +
         QStringLiteral(" must use application type **Desktop app** in Google Cloud Console (not Web) for ") +
         TovrinBundledOAuthClients::applicationIdentifier() + QStringLiteral(": it accepts the loopback redirect ") +
         TovrinBundledOAuthClients::microsoftPkceRedirectUri() +
         QStringLiteral(" that Tovrin Mail uses. Optional dev override: TOVRIN_GOOGLE_OAUTH_CLIENT_ID in the environment.");
}

// Turns a failed sign-in into the banner text. The caller passes the client ID of one provider and
// leaves the other empty, which decides the guidance that may be added. With the fallback "Gmail
// sign-in failed", an error carrying "timed out" and no known registration mistake, the result is
// "Gmail sign-in failed: timed out".
QString AccountsService::providerFacingErrorMessage(std::exception_ptr error, const QString& fallback,
                                                    const std::optional<QString>& googleClientId,
                                                    const std::optional<QString>& microsoftClientId) {
  const QString text = QString::fromStdString(carriedMessage(error).value_or("Unknown error."));
  const bool redirect = TovrinBundledOAuthClients::isRedirectUriRegistrationError(text);
  const QString blankLine = QStringLiteral("\n\n");
  // A server rejection is shown in its own words, without the fallback in front. Of the guidance
  // texts only the Microsoft redirect one is added here; a Google client ID makes no difference in
  // this branch.
  if (isServerRejected(error)) {
    if (microsoftClientId && redirect)
      return text + blankLine + TovrinBundledOAuthClients::microsoftRedirectRegistrationHint();
    return text;
  }
  const QString lead = fallback + QStringLiteral(": ");
  // Tested before the redirect mistake, so a text that matches both gets the client-secret
  // guidance.
  if (googleClientId && TovrinBundledOAuthClients::isGoogleClientSecretConfigurationError(text))
    return lead + text + blankLine + googleClientSecretConfigurationHint(*googleClientId);
  if (googleClientId && redirect) return lead + text + blankLine + googleRedirectRegistrationHint(*googleClientId);
  if (microsoftClientId && redirect)
    return lead + text + blankLine + TovrinBundledOAuthClients::microsoftRedirectRegistrationHint();
  return lead + text;
}

void AccountsService::setBrowserLauncher(BrowserLauncher launcher) { browser_ = std::move(launcher); }

void AccountsService::cancelSignIn() {
  // The job holds the same cancellation object through its options, which is how this call reaches
  // it on the other thread. The object is kept after a sign-in ends, so a late call merely cancels
  // a finished round; before the first sign-in there is nothing to cancel.
  if (signInCancellation_) signInCancellation_->cancel();
}

QThreadPool& AccountsService::signInPool() {
  if (!signInPool_) {
    signInPool_ = std::make_unique<QThreadPool>();
    // One thread means one browser sign-in at a time: a second job waits until the first returns.
    // That is why interactiveRound() cancels the running one before a new job is queued.
    signInPool_->setMaxThreadCount(1);
  }
  return *signInPool_;
}

InteractiveOptions AccountsService::interactiveRound() {
  // A new sign-in abandons one still waiting for the browser: the user has moved on, and the
  // queue would otherwise hold this one until the old one timed out.
  cancelSignIn();
  // A new object for the new round, since the abandoned job still holds the old one and has to go
  // on seeing it as cancelled.
  signInCancellation_ = std::make_shared<SignInCancellation>();
  InteractiveOptions options;
  options.launcher = browser_ ? browser_ : systemBrowserLauncher();
  options.cancellation = signInCancellation_;
  return options;
}

// The preferences are read here, on the caller's thread, and the job works on its own copy.
// interactiveRound() runs while the lambda is being built, so an older sign-in is cancelled before
// this job joins the pool. Unlike the account sign-ins, the job goes straight to the pool and not
// through serialized().
QFuture<MeetingSignInTokens> AccountsService::signInZoom() {
  const SignInSettings settings = SignInSettings::load(model_.preferences());
  return runOnPool(signInPool(), [settings, options = interactiveRound()] { return zoomSignIn(settings, options); });
}

QFuture<MeetingSignInTokens> AccountsService::signInTeamsOnly() {
  const SignInSettings settings = SignInSettings::load(model_.preferences());
  return runOnPool(signInPool(), [settings, options = interactiveRound()] {
    const auto tokens = TeamsOAuth::signIn(settings, std::nullopt, options);
    return MeetingSignInTokens{tokens.accessToken, tokens.refreshToken, tokens.expiresAt};
  });
}

// A failure stays in the returned future: no banner is set here, unlike in signInWithBrowser(), so
// the caller has to look at the future.
QFuture<void> AccountsService::requestGraphOnlineMeetingsConsent(const AccountID& accountId) {
  const SignInSettings settings = SignInSettings::load(model_.preferences());
  return runOnPool(signInPool(), [store = model_.store(), settings, accountId, options = interactiveRound()] {
    graphOnlineMeetingsConsent(store, settings, accountId, options);
  });
}

QFuture<void> AccountsService::requestGraphMailboxRulesConsent(const AccountID& accountId) {
  const SignInSettings settings = SignInSettings::load(model_.preferences());
  return runOnPool(signInPool(), [store = model_.store(), settings, accountId, options = interactiveRound()] {
    graphMailboxRulesConsent(store, settings, accountId, options);
  });
}

// The common path of the Gmail and Microsoft sign-ins. The job does the browser round on the
// sign-in thread; the continuations then update the model, the providers and the mailboxes. A
// failed job does not reach the caller as an exception: it becomes the banner, and the future
// gives an empty id, as it does for a round cancelled in the queue.
QFuture<std::optional<AccountID>> AccountsService::signInWithBrowser(SignInJob job, FailureText describeFailure,
                                                                     bool syncMailboxesAfterSignIn) {
  // Taken when the call is made, not when the queue reaches the operation. A sign-in still running
  // ahead in the queue is cancelled at once; taken inside op, the cancellation would wait for the
  // very sign-in it is meant to end.
  const InteractiveOptions round = interactiveRound();
  const auto cancellation = round.cancellation;
  // The queued operation returns a future without a value, so the new id travels beside it and is
  // read at the end, once the operation is over.
  auto added = std::make_shared<std::optional<AccountID>>();
  auto op = [this, added, job = std::move(job), describeFailure = std::move(describeFailure), cancellation, round,
             syncMailboxesAfterSignIn]() -> QFuture<void> {
    clearError();
    // A newer sign-in or cancelSignIn() may have come while this one waited in the queue. It then
    // ends here, before a browser opens, and the id stays empty.
    if (cancellation->cancelled()) return QtFuture::makeReadyFuture();
    auto store = model_.store();
    const SignInSettings settings = SignInSettings::load(model_.preferences());
    // A copy, because the job reads the list on the sign-in thread while the model may change its
    // own.
    const std::vector<Account> existing = model_.accounts()->accounts();
    InteractiveOptions options = round;
    // The browser of the moment the sign-in runs (it may have waited in the queue).
    options.launcher = browser_ ? browser_ : systemBrowserLauncher();
    using SignedIn = std::pair<AccountID, std::vector<Account>>;
    // Stands for this operation's turn in the queue. The paths below have to end in finish(): a
    // promise left open would hold up the account changes waiting behind it.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    auto signedIn = runOnPool(signInPool(), [store, settings, existing, options, job]() -> SignedIn {
      // The list is read after the job, in the same task, so it shows what the job has stored.
      const AccountID id = job(*store, settings, existing, options);
      return {id, store->listAccounts()};
    });
    futures::then(this, std::move(signedIn),
                  [this, added, done, settings, describeFailure, syncMailboxesAfterSignIn](QFuture<SignedIn> f) {
                    std::exception_ptr error;
                    try {
                      f.waitForFinished();  // finished: only rethrows
                    } catch (...) {
                      error = std::current_exception();
                    }
                    // A future cancelled without an exception carries no result, and result() must
                    // not be called on it. That case ends without a banner.
                    if (error || f.resultCount() == 0) {
                      if (error) model_.logging()->setLastErrorMessage(describeFailure(error, settings));
                      return done->finish();
                    }
                    const auto [id, listed] = f.result();
                    *added = id;
                    setSignInNeeded(id, false);
                    // The order matters: the list is replaced before the account is selected, so
                    // the selection can find a new account in it.
                    model_.accounts()->setAccounts(deduplicatedByAccountId(listed));
                    selectAccountWithoutFolder(id);
                    if (!syncMailboxesAfterSignIn) return done->finish();
                    const Account* account = findAccount(model_.accounts()->accounts(), id);
                    const bool gmail = account && account->providerType == ProviderType::gmail;
                    // The providers are rebuilt first because bootstrapGmailMailboxesIfNeeded()
                    // asks the registry for the account's mail provider and returns without work
                    // if there is none. The id = id capture copies the id out of the structured
                    // binding, which a C++17 lambda cannot capture by its plain name.
                    futures::then(this, rebuildProvidersFromPersistence(), [this, id = id, gmail, done] {
                      auto refresh = [this, done] {
                        // The continuation takes the future rather than its value, so a failed
                        // refresh also finishes the operation. The account is signed in by then,
                        // and the failure does not undo that.
                        futures::then(this, work_->refreshSelectedAccount(), [done](QFuture<void>) { done->finish(); });
                      };
                      if (!gmail) return refresh();
                      // The orchestrator takes the account up; without one its first folders and
                      // inbox page are fetched here.
                      futures::then(this, work_->reconfigureMailOrchestrator(), [this, id, refresh](QFuture<void>) {
                        if (work_->hasMailOrchestrator()) return refresh();
                        futures::then(this, bootstrapGmailMailboxesIfNeeded(id), refresh);
                      });
                    });
                  })
        .onCanceled([done] { done->finish(); });
    return done->future();
  };
  return serialized(std::move(op)).then([added] { return *added; });
}

QFuture<std::optional<AccountID>> AccountsService::signInMicrosoftGraph(const QString& clientId, const QString& tenant,
                                                                        const std::optional<AccountID>& existingAccountId,
                                                                        bool syncMailboxesAfterSignIn) {
  return signInWithBrowser(
      [client = clientId.toStdString(), tenantText = tenant.toStdString(), existingAccountId](
          MailStore& store, const SignInSettings& settings, const std::vector<Account>& existing,
          const InteractiveOptions& options) {
        return GraphAccountSignInService::signIn(store, AccountCredentialStore(store), settings, client, tenantText,
                                                 existingAccountId, existing, options)
            .account.id;
      },
      [clientId](std::exception_ptr error, const SignInSettings& settings) {
        // The guidance names the client the sign-in used: the typed one, else the built-in one.
        const QString used = clientId.trimmed().isEmpty() ? QString::fromStdString(settings.microsoftClientId) : clientId;
        return providerFacingErrorMessage(error, QStringLiteral("Microsoft sign-in failed"), std::nullopt, used);
      },
      syncMailboxesAfterSignIn);
}

QFuture<std::optional<AccountID>> AccountsService::signInGmail(const QString& googleClientId,
                                                               const std::optional<AccountID>& existingAccountId,
                                                               const std::optional<QString>& preferredDisplayName,
                                                               const std::optional<QString>& preferredColorHex,
                                                               bool syncMailboxesAfterSignIn) {
  return signInWithBrowser(
      [client = googleClientId.toStdString(), existingAccountId, name = toStd(preferredDisplayName),
       colour = toStd(preferredColorHex)](MailStore& store, const SignInSettings& settings,
                                          const std::vector<Account>& existing, const InteractiveOptions& options) {
        return GmailAccountSignInService::signIn(store, AccountCredentialStore(store), settings, client,
                                                 existingAccountId, existing, name, colour, options)
            .account.id;
      },
      [googleClientId](std::exception_ptr error, const SignInSettings& settings) {
        // A typed ID of blanks alone counts as none: two spaces make the guidance name the client
        // from the settings, while a real ID is named as typed.
        const QString used =
            googleClientId.trimmed().isEmpty() ? QString::fromStdString(settings.googleClientId) : googleClientId;
        return providerFacingErrorMessage(error, QStringLiteral("Gmail sign-in failed"), used, std::nullopt);
      },
      syncMailboxesAfterSignIn);
}

// Reads the client ID saved for the account, then runs the ordinary sign-in with the account's id,
// so the banner, the list and the sync work as for a new account. An unknown id or an account of
// another provider ends at once, with no banner.
QFuture<void> AccountsService::reconnectGmailAccount(const AccountID& accountId) {
  const Account* found = findAccount(model_.accounts()->accounts(), accountId);
  if (!found || found->providerType != ProviderType::gmail) return QtFuture::makeReadyFuture();
  auto store = model_.store();
  auto clientIdRead = model_.runOnCore([store, accountId] {
    // Unreadable or missing: the sign-in falls back to the built-in client.
    try {
      if (auto config = store->loadAccountConfig(accountId, "gmail_oauth"))
        return trimmed(GmailOAuthPersistedConfig::fromJson(config->configJSON).clientId);
    } catch (...) {
    }
    return QString();
  });
  // The continuation itself returns a future; unwrap() joins the two, so the caller's future ends
  // with the sign-in and not with the config read.
  return futures::then(this, std::move(clientIdRead),
                       [this, accountId](QFuture<QString> f) -> QFuture<void> {
                         const QString clientId = f.resultCount() > 0 ? f.result() : QString();
                         return signInGmail(clientId, accountId, std::nullopt, std::nullopt, true)
                             .then([](std::optional<AccountID>) {});
                       })
      .unwrap();
}

// Fetches the first Gmail folders and inbox page in steps: list, write the messages, store the
// sync token. A failed step is logged and the future then finishes normally, so
// signInWithBrowser() goes on to its refresh.
QFuture<void> AccountsService::bootstrapGmailMailboxesIfNeeded(const AccountID& accountId) {
  const Account* account = findAccount(model_.accounts()->accounts(), accountId);
  if (!account || account->providerType != ProviderType::gmail) return futures::readyVoid();
  // The provider is held by a shared pointer that the job copies, so a rebuild of the registry
  // meanwhile does not destroy it under the request.
  auto mail = registry_.primaryMailProvider(accountId);
  if (!mail) return futures::readyVoid();  // providers not built yet
  auto store = model_.store();
  auto listing = model_.runOnCore([store, mail, accountId] {
    try {
      return GmailAccountSignInService::bootstrapMailboxesIfNeeded(*store, *mail, accountId);
    } catch (...) {
      throw ProviderError::translated(std::current_exception());
    }
  });
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  // The account is stored already: the regular sync takes over, so only the log hears of a failure.
  auto logFailure = [this, done](const QString& failure) {
    auto logged = model_.logging()->log(AppLogLevel::warning, QStringLiteral("gmail.wizard"),
                                        QStringLiteral("Gmail account saved; initial mailbox sync failed: ") + failure);
    futures::then(this, std::move(logged), [done] { done->finish(); });
  };
  using Listing = std::optional<std::optional<GmailAccountSignInService::InitialMailboxSync>>;
  futures::then(this, std::move(listing), [this, store, done, logFailure](QFuture<Listing> f) {
    const QString failure = failureText(f);
    if (!failure.isEmpty()) return logFailure(failure);
    const Listing listed = f.result();
    // If either optional is empty there is no first page to write, so the token step is left out
    // too.
    if (!listed || !*listed) return done->finish();
    const GmailAccountSignInService::InitialMailboxSync page = **listed;
    // The page's token only once its messages are written: a page lost to a failed write comes
    // again with the next sync instead of being skipped for good.
    const auto storeToken = [this, store, page, done, logFailure] {
      futures::then(this, model_.runOnCore([store, page] { GmailAccountSignInService::storeSyncToken(*store, page); }),
                    [done, logFailure](QFuture<void> saved) {
                      const QString failure = failureText(saved);
                      if (!failure.isEmpty()) return logFailure(failure);
                      done->finish();
                    });
    };
    // An empty page still has a sync token to keep, so it goes straight to that step.
    if (page.messages.empty()) return storeToken();
    futures::then(this, work_->ingestMessages(model_, page.messages), [storeToken, logFailure](QFuture<void> ingested) {
      const QString failure = failureText(ingested);
      if (!failure.isEmpty()) return logFailure(failure);
      storeToken();
    });
  }).onCanceled([done] { done->finish(); });
  return done->future();
}

// Asks for the Gmail token ahead of the mail work and drops the value; a failure stays in the
// future for the caller. Accounts of other providers and a missing token service give a finished
// future.
QFuture<void> AccountsService::prepareGmailForMailOpsIfNeeded(const AccountID& accountId) {
  const Account* account = findAccount(model_.accounts()->accounts(), accountId);
  if (!account || account->providerType != ProviderType::gmail) return futures::readyVoid();
  auto tokens = tokens_;
  if (!tokens) return futures::readyVoid();
  return model_.runOnCore([tokens, accountId] { tokens->ensureGmailAccessToken(accountId); });
}

// Empty means "not known": no token service, a failed request or a blank address. The mismatch
// check treats that as no mismatch.
QFuture<std::optional<QString>> AccountsService::gmailSignedInEmail(const AccountID& accountId) {
  auto tokens = tokens_;
  if (!tokens) return QtFuture::makeReadyFuture(std::optional<QString>());
  const SignInSettings settings = SignInSettings::load(model_.preferences());
  auto fetched = model_.runOnCore([tokens, settings, accountId]() -> std::optional<QString> {
        // A failure of either request is no answer, so a network failure never reads as a mismatch.
        try {
          const auto info = GmailOAuth::fetchUserInfo(settings, tokens->ensureGmailAccessToken(accountId));
          const QString email = trimmed(info.email.value_or(std::string()));
          if (!email.isEmpty()) return email;
        } catch (...) {
        }
        return std::nullopt;
      });
  return futures::then(this, std::move(fetched), [](QFuture<std::optional<QString>> f) -> std::optional<QString> {
    try {
      return f.result();
    } catch (...) {
      return std::nullopt;
    }
  });
}

// Gives a text only when the signed-in address is known and differs from the expected one.
// Capitals are ignored, so two spellings that differ in case alone match.
std::optional<QString> AccountsService::gmailCredentialEmailMismatchText(const std::optional<QString>& signedInEmail,
                                                                        const QString& expectedEmail) {
  if (!signedInEmail || signedInEmail->isEmpty()) return std::nullopt;
  if (signedInEmail->compare(expectedEmail, Qt::CaseInsensitive) == 0) return std::nullopt;
  return QStringLiteral("Gmail credentials are for ") + *signedInEmail + QStringLiteral(", but this account is ") +
         expectedEmail +
         QString::fromUtf8(". Re-authenticate under Settings \u2192 Accounts with the correct Google account.");
}

QFuture<std::optional<QString>> AccountsService::gmailCredentialEmailMismatchMessage(const AccountID& accountId,
                                                                                     const QString& expectedEmail) {
  return futures::then(this, gmailSignedInEmail(accountId), [expectedEmail](std::optional<QString> signedInEmail) {
    return gmailCredentialEmailMismatchText(signedInEmail, expectedEmail);
  });
}

// Works as reconnectGmailAccount() does, but needs a saved registration: with none readable under
// either config name it sets the banner and opens no browser.
QFuture<void> AccountsService::reconnectMicrosoftGraphAccount(const AccountID& accountId) {
  const Account* found = findAccount(model_.accounts()->accounts(), accountId);
  if (!found || found->providerType != ProviderType::microsoftGraph) return QtFuture::makeReadyFuture();
  auto store = model_.store();
  using Registration = std::optional<std::pair<QString, QString>>;
  auto registrationRead = model_.runOnCore([store, accountId]() -> Registration {
    // Blank values: the sign-in takes the built-in client and the "common" tenant.
    try {
      // The first config that can be read wins, even with blank values. The two reads have
      // separate try blocks, so an unreadable "graph_msal" entry still lets "graph_oauth" be
      // tried.
      if (auto config = store->loadAccountConfig(accountId, "graph_msal")) {
        const auto msal = GraphMSALPersistedConfig::fromJson(config->configJSON);
        return std::pair(trimmed(msal.clientId), trimmed(msal.tenant.value_or("")));
      }
    } catch (...) {
    }
    try {
      if (auto config = store->loadAccountConfig(accountId, "graph_oauth")) {
        const auto oauth = GraphOAuthPersistedConfig::fromJson(config->configJSON);
        return std::pair(trimmed(oauth.oauthClientId), trimmed(oauth.azureTenant.value_or("")));
      }
    } catch (...) {
    }
    return std::nullopt;
  });
  return futures::then(this, std::move(registrationRead),
                       [this, accountId](QFuture<Registration> f) -> QFuture<void> {
                         if (f.resultCount() == 0 || !f.result()) {
                           model_.logging()->setLastErrorMessage(QString::fromUtf8(kMicrosoftSettingsNotFound));
                           return QtFuture::makeReadyFuture();
                         }
                         const auto [clientId, tenant] = *f.result();
                         // A saved client "abc" with a blank tenant signs in with client "abc" and
                         // tenant "common". A blank client is passed on as it is.
                         return signInMicrosoftGraph(clientId, tenant.isEmpty() ? QStringLiteral("common") : tenant,
                                                     accountId, true)
                             .then([](std::optional<AccountID>) {});
                       })
      .unwrap();
}

}  // namespace tovrin_app
