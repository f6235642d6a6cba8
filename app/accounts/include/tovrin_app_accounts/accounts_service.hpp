#pragma once
// Account management on the application model: adding IMAP/SMTP accounts, the provider rebuild,
// removal, sign-out and order, and the SMTP settings form. Lives on the GUI thread; store,
// keychain and core work runs on the model's core pool and comes back through QFuture::then.
//
// Account changes (add, removal, sign-out, the order write) run one at a time in arrival order,
// so a removal never overlaps an add or a reorder of the same list.
//
// Removal states: listed -> hidden (gone from lists and choices) -> quiet (its streaming and sync
// work stopped, its providers dropped) -> erased (secrets, configurations, row, settings keys)
// -> rebuilt. A failed erase reloads the list from the store and reports.

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app_accounts/connection_config.hpp"
#include "tovrin_app_accounts/imap_provisioner.hpp"
#include "tovrin_app_accounts/provider_registry.hpp"
#include "tovrin_app_accounts/seams.hpp"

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

  // Refills the registry from the model's accounts of this moment (not re-read from the store).
  QFuture<void> rebuildProvidersFromPersistence();

  // Stores a new IMAP/SMTP account. With syncMailboxesAfterSignIn the server is checked first
  // and its folders and first inbox page are stored; a failure leaves nothing of the account.
  // Answers the new account's id, nothing after a failure (reported in the banner).
  QFuture<std::optional<AccountID>> addImapAccount(const QString& displayName, const QString& emailAddress,
                                                   const ImapConnectionConfig& imap,
                                                   const std::optional<SmtpConnectionConfig>& smtp,
                                                   bool syncMailboxesAfterSignIn);
  // The deferred server check of a stored IMAP account without folders; failures go to the log.
  QFuture<void> probeImapAccountIfNeeded(const AccountID& accountId);
  // Reloads the accounts from the store, rebuilds the providers when asked and selects the account.
  QFuture<void> finishNewAccountSelection(const AccountID& accountId, bool rebuildProviders);

  QFuture<void> saveSmtpSettings(const AccountID& accountId, const SmtpConnectionConfig& config);
  QFuture<std::optional<SmtpConnectionConfig>> loadSmtpFormForSettings(const AccountID& accountId);

  QFuture<void> deleteAccountCompletely(const AccountID& accountId);
  QFuture<void> signOutAccountLocally(const AccountID& accountId);
  // Moves the accounts at the given positions before the one at toOffset (the list's length:
  // the end); the list changes at once, the store write follows in turn.
  void moveAccounts(const std::vector<int>& fromOffsets, int toOffset);

 signals:
  void providersRebuilt();
  void accountRemoved(const QString& accountId);

 private:
  using Operation = std::function<QFuture<void>()>;
  QFuture<void> serialized(Operation op);
  void runNextOperation();

  QFuture<void> addImapAccountNow(ImapAccountProvisioner::Request request,
                                  std::shared_ptr<std::optional<AccountID>> added);
  QFuture<void> deleteAccountNow(const AccountID& accountId);
  QFuture<void> signOutNow(const AccountID& accountId);
  void applyAccountRemovalFromUI(const AccountID& accountId);
  void removeAccountSettingsKeys(const AccountID& accountId);
  void reportError(const char* prefix, const QString& description);
  void clearError();

  AppModel& model_;
  AccountProviderRegistry registry_;
  std::shared_ptr<AccountWorkControl> work_;
  std::shared_ptr<AccountTokenSource> tokens_;
  std::deque<std::pair<Operation, std::shared_ptr<QPromise<void>>>> queue_;
  bool operationRunning_ = false;
  quint64 rebuildGeneration_ = 0;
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

// Account ids in account-keyed list settings, such as the unified-folder exclusions and the
// calendar filter.
inline constexpr const char* kCalendarFilterAccountIdsKey = "TovrinMail.calendarFilterAccountIds";
inline constexpr const char* kUnifiedExcludedAccountIdsKey = "TovrinMail.unifiedMailboxExcludedAccountIds";

}  // namespace tovrin_app
