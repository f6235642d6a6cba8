#pragma once
// The one application model: a GUI-thread facade the views bind to, split into sub-objects by
// concern (shell status, accounts, mail selection, logging). Every method runs on the GUI thread;
// store and core calls run on the core pool and come back through QFuture::then(this, ...) with a
// check that the start-up run that asked is still the current one.
//
// Start-up states:
//   created   -> start(): the store opens on the core pool (the window has drawn by then)
//   opening   -> the store answered: the database's store, or the null store and the reason
//   starting  -> bootstrap(): migrate, flush the log buffer, load the accounts, restore the
//                choices, run the hooks, choose default selections (bootstrapInProgress true)
//   ready     -> isBootstrapped true, also when a step failed; bootstrap(true) reloads from here
// Later features hang their own start-up work off the hooks instead of editing the sequence.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_model/app_logging.hpp"
#include "tovrin_app_model/command_requests.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_model/model_state.hpp"
#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {

struct AppModelOptions {
  // The database file; nothing: the mail database in the application's data folder.
  std::optional<QString> databasePath;
  // Opens the store at a path, on the core pool; nothing: the store adapter over the core with
  // the keychain for secrets. Throws when the database cannot be opened.
  std::function<std::shared_ptr<MailStore>(const std::string& path)> openStore;
  // The settings; nothing: the application's settings file.
  Preferences* preferences = nullptr;
  int corePoolThreads = 4;
};

class AppModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(ShellState* shell READ shell CONSTANT)
  Q_PROPERTY(AccountState* accounts READ accounts CONSTANT)
  Q_PROPERTY(MailSelection* mailSelection READ mailSelection CONSTANT)
  Q_PROPERTY(AppLogging* logging READ logging CONSTANT)
  Q_PROPERTY(CommandRequests* commands READ commands CONSTANT)

 public:
  // Where a start-up hook runs: accountsLoaded after the accounts and the stored choices are in
  // place (before the default selections); ready after isBootstrapped became true. A hook's
  // future is waited for before the next hook; a hook reports its own errors.
  enum class StartupStage { accountsLoaded, ready };
  using StartupHook = std::function<QFuture<void>(AppModel&)>;

  explicit AppModel(AppModelOptions options = {}, QObject* parent = nullptr);
  // Waits for the core pool, so no answer arrives at a dead model.
  ~AppModel() override;

  // Opens the store on the core pool, then runs the start-up sequence. Called once, after the
  // first frame of the main window (tests call it themselves); later calls do nothing.
  void start();
  // The start-up sequence; single-entry: a call while a run is in progress does nothing, as does
  // a call without force on a model that has finished starting.
  void bootstrap(bool forceReloadFromStorage);
  Q_INVOKABLE void reloadFromStorage() { bootstrap(true); }

  void addStartupHook(StartupStage stage, StartupHook hook);

  ShellState* shell() { return &shell_; }
  AccountState* accounts() { return &accounts_; }
  MailSelection* mailSelection() { return &selection_; }
  AppLogging* logging() { return &logging_; }
  CommandRequests* commands() { return &commands_; }
  Preferences& preferences() { return preferences_; }

  QThreadPool& corePool() { return pool_; }
  // The open store, or the null store; only ever used on the core pool.
  std::shared_ptr<MailStore> store() const { return store_; }
  template <class F>
  auto runOnCore(F job) {
    return runOnPool(pool_, std::move(job));
  }

  // Default account choice kept in the settings.
  void loadDefaultAccountFromDefaults();
  void persistDefaultAccountToDefaults();

  static QString storeUnavailableText(const QString& description, const QString& databasePath);

 signals:
  // One start-up run ended (successfully or not).
  void bootstrapFinished();

 private:
  void storeOpened(std::shared_ptr<MailStore> store, const QString& path, const QString& error);
  void afterMigrate(quint64 run);
  void afterAccounts(quint64 run, std::vector<Account> accounts);
  void applyDefaultSelections();
  void failRun(quint64 run, const QString& description);
  void finishRun();
  void runHooks(StartupStage stage, std::size_t index, quint64 run, std::function<void()> next);
  bool isCurrent(quint64 run) const { return run == runId_ && shell_.bootstrapInProgress(); }

  AppModelOptions options_;
  Preferences& preferences_;
  QThreadPool pool_;
  std::shared_ptr<MailStore> store_;
  ShellState shell_;
  AccountState accounts_;
  MailSelection selection_;
  AppLogging logging_;
  CommandRequests commands_;
  std::vector<StartupHook> accountsLoadedHooks_;
  std::vector<StartupHook> readyHooks_;
  bool started_ = false;
  quint64 runId_ = 0;
};

}  // namespace tovrin_app
