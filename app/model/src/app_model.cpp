// The application model's construction and start-up sequence. Nothing here blocks the GUI
// thread: the store opens, migrates and answers on the core pool.
#include "tovrin_app_model/app_model.hpp"

#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <utility>

#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_adapters/null_mail_store.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/memory.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

namespace {

const QString kBootstrapSource = QStringLiteral("app.bootstrap");
const QString kSearchIndexSource = QStringLiteral("store.searchIndex");
// Long enough to see the pool quiet between two bursts of mail work, short enough that the
// memory goes back while the sync's end is still near.
constexpr int kMemoryGiveBackDelayMs = 1000;

// A JSON string's content for a path: backslashes and quotes escaped, control characters too,
// so an odd path cannot break the line's context.
QString jsonEscaped(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == QLatin1Char('\\') || c == QLatin1Char('"')) {
      out += QLatin1Char('\\');
      out += c;
    } else if (c.unicode() < 0x20) {
      out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

struct OpenResult {
  std::shared_ptr<MailStore> store;
  QString path;
  QString error;
  // The database's folder is there and writable, and so is the file where it exists.
  bool placeWritable = false;
};

bool writablePlace(const QString& databasePath) {
  const QFileInfo file(databasePath);
  const QFileInfo folder(file.absolutePath());
  return folder.isDir() && folder.isWritable() && (!file.exists() || file.isWritable());
}

}  // namespace

AppModel::AppModel(AppModelOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      preferences_(options_.preferences ? *options_.preferences : TovrinAppGroup::preferences()),
      store_(std::make_shared<NullMailStore>()),
      logging_(preferences_, pool_),
      activity_(LauncherBadge(options_.launcherBus)),
      messageList_(pool_),
      notifications_(options_.notificationBus),
      sleepInhibitor_(options_.sleepBus) {
  pool_.setObjectName(QStringLiteral("corePool"));
  pool_.setMaxThreadCount(std::max(1, options_.corePoolThreads));
  // Keep the threads: store calls come in bursts and a fresh thread per burst costs start-up.
  pool_.setExpiryTimeout(-1);
  logging_.setStore(store_);
  connect(&requests_, &InterfaceRequests::deleteFolderConfirmed, this, [this](const Mailbox& mailbox) {
    if (deleteFolderHandler_) {
      deleteFolderHandler_(mailbox);
      return;
    }
    // Never lose the user's answer silently.
    logging_.setLastErrorMessage(QStringLiteral("Could not delete folder: folder deletion is not available."));
  });
  connect(&selection_, &MailSelection::selectionChanged, this, &AppModel::refreshVisibleMessageList);
  // What is held shows at once; the store's rows follow (after the first frame, as every read
  // started at launch does).
  connect(&selection_, &MailSelection::selectionChanged, this, [this] {
    if (selection_.selectedMailboxId()) afterFirstFrame(this, [this] { readOpenedMailboxFromStore(); });
  });
  connect(&accounts_, &AccountState::accountsChanged, this, &AppModel::forgetUnlistedAccounts);
  connect(&messageList_, &MessageListModel::moreWanted, this, &AppModel::loadMoreOfVisibleMailboxes);
  connect(this, &AppModel::unifiedFoldersChanged, this, &AppModel::refreshVisibleMessageList);
  // Changes gathered for a message the server renamed go to it under its new id.
  connect(this, &AppModel::messageIdentityChanged, this, &AppModel::followCachedMessageIdentity);
  // The allocator keeps what a sync's threads freed for their next use (tens of MB after a first
  // sync of a large mailbox). Once the mail work has ended and the core pool has been quiet a
  // while, it goes back to the system. A poll alone (nothing new found) is not such work: it
  // frees next to nothing, and letting go again of the pages it touched would only have the
  // next poll fault them back in. A poll that found new mail fetched and stored it (a large
  // message tens of MB): see giveMemoryBackAfterNewMail.
  memoryGiveBack_.setSingleShot(true);
  memoryGiveBack_.setInterval(kMemoryGiveBackDelayMs);
  connect(&activity_, &MailActivity::mailTitleBarActivityMessageChanged, this, [this] {
    const QString message = activity_.mailTitleBarActivityMessage();
    if (message.isEmpty()) {
      if (std::exchange(memoryToGiveBack_, false)) {
        ++memoryGiveBacksAsked_;
        memoryGiveBack_.start();
      }
      return;
    }
    if (memoryGiveBack_.isActive()) {
      memoryGiveBack_.stop();
      memoryToGiveBack_ = true;
    }
    if (message != MailActivity::activityText(MailTitleBarActivityKind::backgroundPoll)) memoryToGiveBack_ = true;
  });
  connect(&memoryGiveBack_, &QTimer::timeout, this, [this] {
    if (pool_.activeThreadCount() > 0) return memoryGiveBack_.start();  // work left after the sync
    emit mailWorkSettled();
    (void)runOnCore([store = store_, release = releaseWhenSettled_] {
      if (release) release();
      store->releasePageCache();
      giveFreedMemoryBack();
    });
  });
}

AppModel::~AppModel() {
  pool_.clear();
  pool_.waitForDone();
}

void AppModel::setPreference(const QString& key, const QVariant& value) {
  const QVariant before = preferences_.value(key);
  if (before.typeId() == value.typeId() && before == value) return;
  preferences_.setValue(key, value);
  preferences_.sync();
  emit preferenceChanged(key);
}

QString AppModel::storeUnavailableText(const QString& description, const QString& databasePath, bool placeWritable) {
  const QString folder = databasePath.isEmpty() ? QStringLiteral("the application's data folder")
                                                : QStringLiteral("the folder of ") + databasePath;
  QString text = QStringLiteral("Tovrin Mail could not open its database (") + description + QStringLiteral(").\n") +
                 QStringLiteral("Accounts and mail are kept in ") + folder + QStringLiteral(".");
  // Advice for a folder that is missing or closed to the user only (not, say, for a store a
  // newer version made, which refuses in a folder that is fine).
  if (!placeWritable) text += QStringLiteral("\nCheck that this folder exists and is writable by your user.");
  return text;
}

void AppModel::start() {
  if (started_) return;
  started_ = true;
  const auto path = options_.databasePath;
  auto open = options_.openStore;
  futures::then(this, runOnCore([path, open] {
                  OpenResult result;
                  try {
                    result.path = path ? *path : TovrinAppGroup::mailDatabasePath();
                  } catch (const std::exception&) {
                    result.error = userText(std::current_exception());
                    return result;
                  }
                  try {
                    const std::string file = result.path.toStdString();
                    result.store = open ? open(file) : std::make_shared<CoreMailStore>(file);
                    if (!result.store) result.error = QStringLiteral("No store was opened.");
                  } catch (const std::exception&) {
                    result.error = userText(std::current_exception());
                  } catch (...) {
                    result.error = QStringLiteral("Unknown error.");
                  }
                  if (!result.error.isEmpty()) result.placeWritable = writablePlace(result.path);
                  return result;
                }),
                [this](const OpenResult& result) {
                  storeOpened(result.store, result.path, result.error, result.placeWritable);
                });
}

void AppModel::storeOpened(std::shared_ptr<MailStore> store, const QString& path, const QString& error,
                           bool placeWritable) {
  shell_.setDatabaseStoragePath(path);
  if (error.isEmpty()) {
    store_ = std::move(store);
  } else {
    store_ = std::make_shared<NullMailStore>();
    shell_.setMailStoreUnavailable(storeUnavailableText(error, path, placeWritable));
  }
  logging_.setStore(store_);
  bootstrap(false);
  if (error.isEmpty()) afterFirstFrame(this, [this, opened = store_] { rebuildSearchIndexInSteps(opened); });
}

void AppModel::rebuildSearchIndexInSteps(std::shared_ptr<MailStore> store) {
  // A step holds the store for a few dozen messages, so the window's reads wait little.
  constexpr std::int64_t kMessagesPerStep = 48;
  futures::thenOn(
      this, runOnCore([store] { return store->rebuildSearchIndex(kMessagesPerStep); }),
      [this, store](QFuture<SearchIndexProgress>& done) {
        const auto stop = [this] {
          if (std::exchange(searchIndexRebuildShown_, false))
            activity_.endMailTitleBarActivity(MailTitleBarActivityKind::rebuildingSearchIndex);
        };
        if (store != store_) return stop();
        if (auto error = futures::failureOf(done)) {
          stop();
          (void)logging_.log(AppLogLevel::warning, kSearchIndexSource,
                             QStringLiteral("Updating the search index stopped; it goes on at the next start: ") +
                                 userText(error));
          return;
        }
        const SearchIndexProgress progress = done.result();
        if (progress.finished) return stop();
        activity_.setSearchIndexPercent(
            progress.total > 0 ? static_cast<int>(progress.done * 100 / progress.total) : 0);
        if (!std::exchange(searchIndexRebuildShown_, true))
          activity_.beginMailTitleBarActivity(MailTitleBarActivityKind::rebuildingSearchIndex);
        rebuildSearchIndexInSteps(store);
      });
}

void AppModel::addReentryStep(StartupHook step) {
  reentry_.addStep([this, step = std::move(step)] { return step(*this); });
}

NetworkReachability* AppModel::network() {
  if (options_.network) return options_.network;
  if (!ownNetwork_) ownNetwork_ = std::make_unique<SystemNetworkReachability>();
  return ownNetwork_.get();
}

void AppModel::wireNetworkRestoredSink() {
  NetworkReachability* network = this->network();
  disconnect(networkSink_);
  lastKnownConnected_ = network->isConnected();
  networkSink_ = connect(network, &NetworkReachability::connectedChanged, this, [this](bool connected) {
    // Only a change from offline to online re-enters, once per change.
    const bool restored = connected && !lastKnownConnected_;
    lastKnownConnected_ = connected;
    if (restored) handleNetworkRestored();
  });
}

void AppModel::wireSystemWakeObserver() {
  if (!clockWatch_) {
    clockWatch_ = std::make_unique<SystemClockWatch>();
    connect(clockWatch_.get(), &SystemClockWatch::changed, this, &AppModel::systemClockChanged);
  }
  if (wakeWired_) return;  // one observer for the model's life, however often start-up runs
  QDBusConnection bus = options_.sleepBus ? *options_.sleepBus : QDBusConnection::systemBus();
  wakeWired_ = bus.isConnected() &&
               bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                           SLOT(onPrepareForSleep(bool)));
  // timedated announces a new system time zone; the calendar's day and reminders follow it.
  if (bus.isConnected())
    bus.connect(QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                SLOT(onTimeDatePropertiesChanged(QString, QVariantMap, QStringList)));
}

void AppModel::onTimeDatePropertiesChanged(const QString& interface, const QVariantMap& changed,
                                           const QStringList& invalidated) {
  const QString zone = QStringLiteral("Timezone");
  if (interface == QStringLiteral("org.freedesktop.timedate1") && (changed.contains(zone) || invalidated.contains(zone)))
    emit systemTimeZoneChanged();
}

void AppModel::onPrepareForSleep(bool start) {
  if (!start) handleSystemWake();  // false: the machine has resumed
}

void AppModel::handleSystemWake() {
  emit systemDidWake();
  reentry_.request();
}

void AppModel::handleNetworkRestored() { reentry_.request(); }

void AppModel::addStartupHook(StartupStage stage, StartupHook hook) {
  (stage == StartupStage::accountsLoaded ? accountsLoadedHooks_ : readyHooks_).push_back(std::move(hook));
}

void AppModel::holdUntilFirstFrame() {
  if (!firstFrameOpened_) firstFrameHeld_ = true;
}

void AppModel::giveMemoryBackAfterNewMail() {
  // Listed while the poll that found it is still shown, it goes back when the poll ends.
  if (!activity_.mailTitleBarActivityMessage().isEmpty()) {
    memoryToGiveBack_ = true;
    return;
  }
  ++memoryGiveBacksAsked_;
  memoryGiveBack_.start();
}

void AppModel::firstFrameShown() {
  firstFrameOpened_ = true;
  if (!firstFrameHeld_) return;
  firstFrameHeld_ = false;
  // Queued: the frame's own work ends first; the order asked is kept.
  for (auto& [context, work] : std::exchange(afterFirstFrame_, {})) queueAfterFirstFrame(context, std::move(work));
}

void AppModel::afterFirstFrame(QObject* context, std::function<void()> work) {
  if (firstFrameHeld_) {
    afterFirstFrame_.emplace_back(context, std::move(work));
    return;
  }
  // Held work is still queued: what is asked later runs later.
  if (afterFirstFrameQueued_ > 0) return queueAfterFirstFrame(context, std::move(work));
  work();
}

void AppModel::queueAfterFirstFrame(QPointer<QObject> context, std::function<void()> work) {
  if (!context) return;
  ++afterFirstFrameQueued_;
  // Posted to the model (the GUI thread, as every context is), so the count drops also for a
  // context gone by then.
  QMetaObject::invokeMethod(
      this,
      [this, context, work = std::move(work)] {
        --afterFirstFrameQueued_;
        if (context) work();
      },
      Qt::QueuedConnection);
}

void AppModel::bootstrap(bool forceReloadFromStorage) {
  if (!started_) return;  // the store has not been asked for yet
  if (shell_.bootstrapInProgress()) return;
  if (shell_.isBootstrapped() && !forceReloadFromStorage) return;
  const quint64 run = ++runId_;
  shell_.setBootstrapInProgress(true);
  // The machine waits with sleep (logind's delay lock) while start-up runs.
  sleepInhibitor_.acquire(QStringLiteral("Mail sync and notification delivery"));

  if (!shell_.isMailStoreAvailable()) {
    logging_.setLastErrorMessage(shell_.mailStoreUnavailableReasonValue());
    shell_.setBootstrapped(true);
    finishRun();
    return;
  }
  auto store = store_;
  futures::then(this, runOnCore([store] { store->migrate(); }), [this, run](QFuture<void> done) {
    if (!isCurrent(run)) return;
    const QString failure = failureText(done);
    if (!failure.isEmpty()) return failRun(run, failure);
    afterMigrate(run);
  });
}

void AppModel::afterMigrate(quint64 run) {
  futures::then(this, logging_.markStoreReady(), [this, run] {
    if (!isCurrent(run)) return;
    futures::then(this, logging_.purgeOldLogs(), [this, run] {
      if (!isCurrent(run)) return;
      auto store = store_;
      futures::then(this, runOnCore([store] { return store->listAccounts(); }),
                    [this, run](QFuture<std::vector<Account>> loaded) {
                      if (!isCurrent(run)) return;
                      const QString failure = failureText(loaded);
                      if (!failure.isEmpty()) return failRun(run, failure);
                      afterAccounts(run, loaded.result());
                    });
    });
  });
}

void AppModel::afterAccounts(quint64 run, std::vector<Account> loaded) {
  accounts_.setAccounts(deduplicatedByAccountId(loaded));
  const int count = accounts_.accountCount();
  const QString context = QStringLiteral("{\"storage\":\"") + jsonEscaped(shell_.databaseStoragePath()) +
                          QStringLiteral("\",\"accountCount\":") + QString::number(count) + QLatin1Char('}');
  futures::then(this,
                logging_.log(AppLogLevel::info, kBootstrapSource,
                             QStringLiteral("Database ready. Schema up to date; loaded ") + QString::number(count) +
                                 QStringLiteral(" account(s)."),
                             context),
                [this, run] {
                  if (!isCurrent(run)) return;
                  loadUnifiedMailboxExclusions();
                  loadOutOfOfficeDisplayCacheFromDefaults();
                  loadDefaultAccountFromDefaults();
                  loadCalendarFilterFromDefaults();
                  runHooks(StartupStage::accountsLoaded, 0, run, [this, run] {
                    futures::then(this, hydrateLocalMailStateFromStore(), [this, run] {
                      if (!isCurrent(run)) return;
                      applyDefaultSelections();
                      shell_.setBootstrapped(true);
                      refreshVisibleMessageList();
                      refreshInboxDockBadgeFromStore();
                      wireNetworkRestoredSink();
                      wireSystemWakeObserver();
                      runHooks(StartupStage::ready, 0, run, [this] { finishRun(); });
                    });
                  });
                });
}

void AppModel::runHooks(StartupStage stage, std::size_t index, quint64 run, std::function<void()> next) {
  const auto& hooks = stage == StartupStage::accountsLoaded ? accountsLoadedHooks_ : readyHooks_;
  if (index >= hooks.size()) return next();
  QFuture<void> step = hooks[index](*this);
  futures::then(this, step, [this, stage, index, run, next = std::move(next)](QFuture<void> done) {
    if (!isCurrent(run)) return;
    const QString failure = failureText(done);
    if (!failure.isEmpty())
      logging_.log(AppLogLevel::error, kBootstrapSource, QStringLiteral("Start-up step failed: ") + failure);
    runHooks(stage, index + 1, run, next);
  });
}

void AppModel::applyDefaultSelections() {
  const auto& list = accounts_.accounts();
  if (!accounts_.defaultAccountId() && list.size() == 1) {
    accounts_.setDefaultAccountId(list.front().id);
    persistDefaultAccountToDefaults();
  }
  const std::optional<AccountID> first = list.empty() ? std::nullopt : std::optional<AccountID>(list.front().id);
  if (!accounts_.selectedAccountId()) {
    accounts_.setSelectedAccountId(accounts_.defaultAccountId() ? accounts_.defaultAccountId() : first);
  }
  if (!accounts_.calendarSelectedAccountId()) {
    if (accounts_.defaultAccountId())
      accounts_.setCalendarSelectedAccountId(accounts_.defaultAccountId());
    else if (first)
      accounts_.setCalendarSelectedAccountId(first);
    else
      accounts_.setCalendarSelectedAccountId(accounts_.selectedAccountId());
  }
  if (!selection_.selectedMailboxId() && !selection_.selectedUnifiedMailboxRole())
    selection_.selectUnifiedMailboxRole(MailboxRole::inbox);
}

void AppModel::failRun(quint64 run, const QString& description) {
  futures::then(this,
                logging_.log(AppLogLevel::error, kBootstrapSource, QStringLiteral("Bootstrap failed: ") + description),
                [this, run] {
                  if (!isCurrent(run)) return;
                  shell_.setBootstrapped(true);
                  finishRun();
                });
}

void AppModel::finishRun() {
  sleepInhibitor_.release();
  shell_.setBootstrapInProgress(false);
  emit bootstrapFinished();
}

}  // namespace tovrin_app
