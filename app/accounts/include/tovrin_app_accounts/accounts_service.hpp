#pragma once
// Account management on the application model: adding IMAP/SMTP accounts, the provider rebuild,
// removal, sign-out and order, and the SMTP settings form. Lives on the GUI thread; store,
// keychain and core work runs on the model's core pool and comes back on the GUI thread through the
// continuation helper (futures::then).
//
// Account changes (add, removal, sign-out, the order write) run one at a time in arrival order,
// so a removal never overlaps an add or a reorder of the same list.
//
// Removal states: listed -> hidden (gone from lists and choices) -> quiet (its streaming and sync
// work stopped, its providers dropped) -> erased (secrets, configurations, row, settings keys)
// -> rebuilt. A failed erase reloads the list from the store and reports.

#include <QColor>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/out_of_office.hpp"
#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_accounts/account_commands.hpp"
#include "tovrin_app_accounts/connection_config.hpp"
#include "tovrin_app_accounts/display_schedule.hpp"
#include "tovrin_app_accounts/imap_provisioner.hpp"
#include "tovrin_app_accounts/meeting_sign_in.hpp"
#include "tovrin_app_accounts/provider_registry.hpp"
#include "tovrin_app_accounts/seams.hpp"
#include "tovrin_app_accounts/sync_window.hpp"
#include "tovrin_app_platform/sound_settings.hpp"
#include "tovrin_app_signin/oauth_flow.hpp"
#include "tovrin_app_signin/settings.hpp"

class QThreadPool;

namespace tovrin_app {

class AppModel;

class AccountsService : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kImapSetupFailed = "IMAP setup failed: ";
  static constexpr const char* kImapVerificationFailed = "IMAP account saved; server verification failed: ";
  static constexpr const char* kSmtpSaveFailed = "SMTP settings save failed: ";
  static constexpr const char* kSmtpWrongKind = "SMTP settings apply only to IMAP/SMTP or Gmail accounts.";
  static constexpr const char* kDeleteFailed = "Delete account failed: ";
  static constexpr const char* kSignOutFailed = "Sign out failed: ";
  static constexpr const char* kOrderFailed = "Could not save account order: ";

  // The model must outlive the service.
  explicit AccountsService(AppModel& model, QObject* parent = nullptr);
  ~AccountsService() override;

  void setWorkControl(std::shared_ptr<AccountWorkControl> work);
  void setTokenSource(std::shared_ptr<AccountTokenSource> tokens);
  AccountProviderRegistry& providerRegistry() { return registry_; }
  AppModel& model() { return model_; }

  // At start-up, once the accounts are loaded: the display schedule and the per-account sounds
  // from their stored forms, then the providers.
  QFuture<void> startUp();

  // Refills the registry from the model's accounts of this moment (not re-read from the store).
  QFuture<void> rebuildProvidersFromPersistence();

  // Stores a new IMAP/SMTP account. With syncMailboxesAfterSignIn the server is checked first
  // and its folders and first inbox page are stored; a failure leaves nothing of the account.
  // Answers the new account's id, nothing after a failure (reported in the banner).
  QFuture<std::optional<AccountID>> addImapAccount(const QString& displayName, const QString& emailAddress,
                                                   const ImapConnectionConfig& imap,
                                                   const std::optional<SmtpConnectionConfig>& smtp,
                                                   bool syncMailboxesAfterSignIn);
  // Microsoft 365 / Outlook.com and Gmail accounts through the browser sign-in: a new account (no
  // existing id) or a reconnection of the one named. The account list is read again and the
  // account selected; with syncMailboxesAfterSignIn its providers are rebuilt and its first sync
  // starts. A blank client id or tenant takes the built-in one. Answer the signed-in account's
  // id, nothing after a failure (in the banner, with guidance: providerFacingErrorMessage).
  QFuture<std::optional<AccountID>> signInMicrosoftGraph(const QString& clientId, const QString& tenant,
                                                         const std::optional<AccountID>& existingAccountId,
                                                         bool syncMailboxesAfterSignIn);
  QFuture<std::optional<AccountID>> signInGmail(const QString& googleClientId,
                                                const std::optional<AccountID>& existingAccountId,
                                                const std::optional<QString>& preferredDisplayName,
                                                const std::optional<QString>& preferredColorHex,
                                                bool syncMailboxesAfterSignIn);
  // Signs a stored account in again with the registration it was set up with, then syncs it.
  // Another kind of account or an unknown id: nothing happens.
  static constexpr const char* kMicrosoftSettingsNotFound =
      "Could not find saved Microsoft settings for this account. Add it again from Add account.";
  QFuture<void> reconnectGmailAccount(const AccountID& accountId);
  // The address the account's stored Google credentials belong to (the user info of a current
  // token, trimmed); nothing when it cannot be had. Never fails.
  QFuture<std::optional<QString>> gmailSignedInEmail(const AccountID& accountId);
  // The text shown when those credentials belong to another address than `expectedEmail`
  // (letter case aside); nothing when they match or the address cannot be had. Never fails.
  QFuture<std::optional<QString>> gmailCredentialEmailMismatchMessage(const AccountID& accountId,
                                                                      const QString& expectedEmail);
  static std::optional<QString> gmailCredentialEmailMismatchText(const std::optional<QString>& signedInEmail,
                                                                 const QString& expectedEmail);
  QFuture<void> reconnectMicrosoftGraphAccount(const AccountID& accountId);
  // A Gmail account without stored folders and without a mail orchestrator to list them: its
  // folders and first inbox page through its provider. Failures go to the log only.
  QFuture<void> bootstrapGmailMailboxesIfNeeded(const AccountID& accountId);
  // Before a mail operation reaches a Gmail account's provider: a current access token (renewed
  // when due). Fails with the token's failure; other accounts pass at once.
  QFuture<void> prepareGmailForMailOpsIfNeeded(const AccountID& accountId);
  // The Zoom sign-in and the separate Teams sign-in of the meeting settings: the browser round
  // trip on the sign-in thread, like the account sign-ins (a new sign-in abandons one still
  // waiting). Nothing is stored; failures travel in the future.
  QFuture<MeetingSignInTokens> signInZoom();
  QFuture<MeetingSignInTokens> signInTeamsOnly();
  // The online-meetings permission of a Microsoft 365 account, asked in the browser on the same
  // thread; the token is stored for the account. Failures (refused, abandoned) travel in the future.
  QFuture<void> requestGraphOnlineMeetingsConsent(const AccountID& accountId);
  // The same for the mail-rules permission of the rule settings.
  QFuture<void> requestGraphMailboxRulesConsent(const AccountID& accountId);
  // Abandons a sign-in that waits for the browser (it fails with the cancellation's text).
  void cancelSignIn();
  // The browser the sign-ins open (the desktop's by default; tests follow redirects themselves).
  void setBrowserLauncher(BrowserLauncher launcher);
  // The banner text of a failed sign-in, with guidance for an unregistered redirect and for a
  // Google client that wants a secret.
  static QString providerFacingErrorMessage(std::exception_ptr error, const QString& fallback,
                                            const std::optional<QString>& googleClientId,
                                            const std::optional<QString>& microsoftClientId);
  static QString googleClientSecretConfigurationHint(const QString& clientId);
  static QString googleRedirectRegistrationHint(const QString& clientId);

  // The deferred server check of a stored IMAP account without folders; failures go to the log.
  QFuture<void> probeImapAccountIfNeeded(const AccountID& accountId);
  // Reloads the accounts from the store, rebuilds the providers when asked (unsaid: as
  // syncMailboxes), selects the account with no folder and no message chosen (a unified folder
  // shown stays), and with syncMailboxes refreshes it.
  QFuture<void> finishNewAccountSelection(const AccountID& accountId, bool syncMailboxes,
                                          std::optional<bool> rebuildProviders = std::nullopt);

  // Through the SMTP settings store; a connection without TLS only with the user's consent.
  QFuture<void> saveSmtpSettings(const AccountID& accountId, const SmtpConnectionConfig& config,
                                 bool cleartextAccepted = false);
  QFuture<std::optional<SmtpConnectionConfig>> loadSmtpFormForSettings(const AccountID& accountId);

  QFuture<void> deleteAccountCompletely(const AccountID& accountId);
  QFuture<void> signOutAccountLocally(const AccountID& accountId);
  // Moves the accounts at the given positions before the one at toOffset (the list's length:
  // the end); the list changes at once, the store write follows in turn.
  void moveAccounts(const std::vector<int>& fromOffsets, int toOffset);

  // Per-account settings: a missing account ends the call silently; failures go to the banner.
  static constexpr const char* kUpdateFailed = "Update account failed: ";
  static constexpr const char* kDelegateFailed = "Update delegated mailbox owner failed: ";
  static constexpr const char* kColorFailed = "Update account color failed: ";
  static constexpr const char* kSyncWindowFailed = "Mail sync window failed: ";
  QFuture<void> updateAccountBasics(const AccountID& accountId, const QString& displayName,
                                    const QString& emailAddress);
  QFuture<void> setAccountDelegatedMailboxOwnerEmail(const AccountID& accountId, const std::optional<QString>& owner);
  // Verbose connection tracing of one account: stored, the list updated in place, providers rebuilt.
  static constexpr const char* kDebugFailed = "Could not save connection debug setting: ";
  QFuture<void> setAccountDebugVerboseConnection(const AccountID& accountId, bool enabled);
  QFuture<void> setAccountDefaultColor(const AccountID& accountId, const std::optional<QString>& hex);
  // The account's colour; invalid when it has none that reads (the view draws its accent colour).
  QColor accountBorderColor(const AccountID& accountId) const;
  // The account's directory; empty without a directory provider; the provider's error passes.
  QFuture<std::vector<Contact>> searchDirectory(const AccountID& accountId, const QString& query);

  QFuture<ExchangeMailSyncFilterType> loadMailSyncWindow(const AccountID& accountId);
  QFuture<std::optional<ExchangeMailSyncFilterType>> loadEwsMailSyncSettings(const AccountID& accountId);
  QFuture<ExchangeMailSyncFilterType> effectiveMailSyncWindow(const AccountID& accountId);
  QFuture<void> saveMailSyncWindow(const AccountID& accountId, ExchangeMailSyncFilterType window);
  // Deletes the account's mail older than its window (never what waits in the local outbox),
  // through the core's mail sync orchestrator when there is one; failures are logged. Lists
  // showing the account reload on accountMessagesPruned.
  QFuture<void> applyMailSyncWindowPrune(const AccountID& accountId);

  // Sender names: the stored one, else the one the provider knows for the signed-in user
  // (stored once found); nothing when none is found.
  static constexpr const char* kSenderNameFailed = "Update sender name failed: ";
  QFuture<std::optional<std::string>> resolvedSenderDisplayName(const AccountID& accountId);
  QFuture<void> updateSenderDisplayName(const AccountID& accountId, const std::optional<std::string>& name);
  QFuture<void> prefetchSenderDisplayNames(const std::vector<AccountID>& accountIds);

  // Per-account sounds.
  static constexpr const char* kSoundsFailed = "Could not save account sound settings: ";
  QString soundName(TovrinMailSoundSettings::Slot slot, const std::optional<AccountID>& accountId) const;
  AccountSoundOverrides accountSoundOverrides(const AccountID& accountId) const;
  QFuture<void> saveAccountSoundOverrides(const AccountID& accountId, const AccountSoundOverrides& overrides);
  QFuture<void> reloadAccountSoundOverridesFromStore();

  // Exchange accounts with a user name and password. Without syncMailboxesAfterSignIn the
  // account is staged: stored without endpoints and without any network traffic.
  void setExchangeAutodiscover(std::shared_ptr<ExchangeAutodiscover> autodiscover) {
    autodiscover_ = std::move(autodiscover);
  }
  QFuture<std::optional<AccountID>> addExchangeLocalAccount(const QString& displayName, const QString& emailAddress,
                                                            const QString& username, const QString& password,
                                                            const std::optional<QString>& autodiscoverDomainOverride,
                                                            const std::optional<QString>& manualExchangeServerHost,
                                                            bool syncMailboxesAfterSignIn);
  // Finds a staged account's endpoints; failures go to the log only.
  QFuture<void> completeStagedExchangeAutodiscoverIfNeeded(const AccountID& accountId);
  // The user's re-run for a stored account (staged or not): new endpoints from autodiscover with
  // the stored password, then the provider rebuild; failures go to the banner and leave the
  // stored configuration as it was.
  static constexpr const char* kExchangeConfigNotFound = "Exchange account configuration not found.";
  static constexpr const char* kExchangePasswordNeeded = "Enter your Exchange password before running autodiscover.";
  static constexpr const char* kAutodiscoverFailed = "Autodiscover failed: ";
  QFuture<void> rerunExchangeAutodiscover(const AccountID& accountId);

  // The command services over this service's registry, made on first use.
  OutOfOfficeCommandService& outOfOfficeCommands() const;
  ContactCommandService& contactCommands() const;

  // Automatic replies through outOfOfficeCommands(): offered by accounts with an out-of-office
  // provider (never IMAP); every loaded or saved result goes to the display schedule; failures
  // show and log, then pass on.
  bool supportsAccountOutOfOffice(const Account& account) const {
    return outOfOfficeCommands().supportsOutOfOffice(account);
  }
  bool supportsDeclineMeetingsDuringOutOfOffice(const Account& account) const {
    return outOfOfficeCommands().supportsDeclineMeetingsDuringOutOfOffice(account);
  }
  QString outOfOfficeDeclineMeetingsHelpText(const Account& account) const {
    return outOfOfficeCommands().declineMeetingsDuringOutOfOfficeHelpText(account);
  }
  QFuture<OutOfOfficeSettings> fetchOutOfOfficeSettings(const Account& account);
  QFuture<void> applyOutOfOfficeSettings(const Account& account, const OutOfOfficeSettings& settings);
  AccountDisplaySchedule& displaySchedule() { return displaySchedule_; }

  // What the wizard runs once an account is stored: staged autodiscover, the IMAP check, the
  // provider rebuild, the sync layer's first run, and the inbox selected.
  QFuture<void> bootstrapAccountAfterWizard(const AccountID& accountId);

  // Accounts whose own sign-in the provider refused: only signing in again helps. Memory only;
  // a sign-in of the account that succeeds clears it, and so does its removal. The mark may come
  // from any thread (it reaches this object's thread first).
  bool signInNeeded(const AccountID& accountId) const { return signInNeeded_.count(accountId) > 0; }
  void markSignInNeeded(const AccountID& accountId);
  // A sign-in of the account went through (this object's thread).
  void clearSignInNeeded(const AccountID& accountId) { setSignInNeeded(accountId, false); }
  // The current password of an IMAP account, typed by the person signing in again: stored (a
  // password the server refused may then be tried once more) and the account synced at once. A
  // failure shows in the banner.
  static constexpr const char* kPasswordNeeded = "Enter the account's password.";
  QFuture<void> saveImapPassword(const AccountID& accountId, const QString& password);
  // Why the account's mail waits for its sign-in, as the account list says it (the server refused
  // the password, the keyring is locked or not available); empty when nothing waits. Memory only,
  // kept in the model's account state (the mail window shows it too).
  QString credentialNote(const AccountID& accountId) const;
  void setCredentialNote(const AccountID& accountId, const QString& note);

 signals:
  void signInNeededChanged();
  void providersRebuilt();
  void accountRemoved(const QString& accountId);
  void accountMessagesPruned(const QString& accountId);

 private:
  // The prune by the application's own rule, for when no core orchestrator does it.
  void pruneMailSyncWindowHere(const AccountID& accountId, std::shared_ptr<QPromise<void>> done);
  using Operation = std::function<QFuture<void>()>;
  QFuture<void> serialized(Operation op);
  void runNextOperation();

  QFuture<void> addImapAccountNow(ImapAccountProvisioner::Request request,
                                  std::shared_ptr<std::optional<AccountID>> added);
  // The first listing's inbox page through the sync's ingest, then the inbox's sync token; the
  // future fails with the first failing step (a token is not stored for unwritten mail).
  QFuture<void> ingestFirstListing(const FirstListing& listing);
  QFuture<void> deleteAccountNow(const AccountID& accountId);
  // Runs on the sign-in thread; answers the signed-in account's id.
  using SignInJob = std::function<AccountID(MailStore&, const SignInSettings&, const std::vector<Account>&,
                                            const InteractiveOptions&)>;
  using FailureText = std::function<QString(std::exception_ptr, const SignInSettings&)>;
  QFuture<std::optional<AccountID>> signInWithBrowser(SignInJob job, FailureText describeFailure,
                                                      bool syncMailboxesAfterSignIn);
  QThreadPool& signInPool();
  // A fresh cancellation (the previous sign-in abandoned) and the browser to use.
  InteractiveOptions interactiveRound();
  QFuture<void> signOutNow(const AccountID& accountId);
  void applyAccountRemovalFromUI(const AccountID& accountId);
  // The account becomes the selected one, with no folder and no message chosen.
  void selectAccountWithoutFolder(const AccountID& accountId);
  void removeAccountSettingsKeys(const AccountID& accountId);
  void reportError(const char* prefix, const QString& description);
  QFuture<void> saveAccountCopy(Account changed, const char* failurePrefix);
  QFuture<std::optional<std::string>> fetchConnectedSenderDisplayName(const AccountID& accountId);
  QFuture<std::optional<OutOfOfficeSettings>> fetchOutOfOfficeForSchedule(const Account& account);
  void logOutOfOfficeFailure(const Account& account, const char* operation,
                             const std::optional<OutOfOfficeSettings>& settings, const std::exception_ptr& error,
                             std::shared_ptr<QPromise<void>> logged);
  void prefetchNext(std::shared_ptr<std::vector<AccountID>> pending, std::shared_ptr<QPromise<void>> done);
  void clearError();

  AppModel& model_;
  AccountProviderRegistry registry_;
  std::shared_ptr<AccountWorkControl> work_;
  std::shared_ptr<AccountTokenSource> tokens_;
  std::set<AccountID> signInNeeded_;
  void setSignInNeeded(const AccountID& accountId, bool needed);
  std::shared_ptr<ExchangeAutodiscover> autodiscover_;
  BrowserLauncher browser_;
  std::shared_ptr<SignInCancellation> signInCancellation_;
  std::map<AccountID, AccountSoundOverrides> soundOverrides_;
  AccountDisplaySchedule displaySchedule_;
  mutable std::unique_ptr<OutOfOfficeCommandService> outOfOfficeCommands_;
  mutable std::unique_ptr<ContactCommandService> contactCommands_;
  std::deque<std::pair<Operation, std::shared_ptr<QPromise<void>>>> queue_;
  bool operationRunning_ = false;
  quint64 rebuildGeneration_ = 0;
  // Last: destroyed first, once the destructor has cancelled a waiting sign-in.
  std::unique_ptr<QThreadPool> signInPool_;
};

// Moves the elements at `from` (kept in their order) before the element at `to`.
template <class T>
std::vector<T> movedElements(const std::vector<T>& list, const std::vector<int>& from, int to) {
  const int n = static_cast<int>(list.size());
  std::set<int> moving;
  for (int i : from)
    if (i >= 0 && i < n) moving.insert(i);
  to = std::clamp(to, 0, n);
  std::vector<T> before, moved, after;
  for (int i = 0; i < n; ++i) {
    if (moving.count(i))
      moved.push_back(list[i]);
    else if (i < to)
      before.push_back(list[i]);
    else
      after.push_back(list[i]);
  }
  before.insert(before.end(), moved.begin(), moved.end());
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

// The sender name in a directory answer: the contact listing the account's own address (any
// letter case) when it has a name, else the first contact's name.
std::optional<std::string> senderNameFromDirectory(const std::vector<Contact>& contacts, const std::string& address);

// Account ids in account-keyed list settings, such as the unified-folder exclusions and the
// calendar filter.
inline constexpr const char* kCalendarFilterAccountIdsKey = "TovrinMail.calendarFilterAccountIds";
inline constexpr const char* kUnifiedExcludedAccountIdsKey = "TovrinMail.unifiedMailboxExcludedAccountIds";

}  // namespace tovrin_app
