// tovrin-mail: starts Qt, makes the application model, loads the shell's main window from its
// QML module and runs. The model starts (opening the store on the core pool) just before the
// window's files compile on the engine's loader thread; start-up's first answers are taken up
// while they do, so the window is made over them, and the rest comes back through the event loop
// once the window is there. Sync and the services' background work start after its first frame.
// With --screenshot FILE it saves an image of the main window once it has been drawn, prints the
// file's path and exits (how scripts/run shows the application on a machine without a display).
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_application/application_services.hpp"
#include "tovrin_app_application/composer_meetings.hpp"
#include "tovrin_app_automation/automation_service.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_exchange/autodiscover.hpp"
#include "tovrin_app_exchange/redirect_approval.hpp"
#include "tovrin_app_mail_reading/model_reading.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/appearance.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/keychain.hpp"
#include "tovrin_app_platform/memory.hpp"
#include "tovrin_app_platform/oauth_clients.hpp"
#include "tovrin_app_qml_plugins.hpp"
#include "tovrin_app_security/phishing_model.hpp"
#include "tovrin_app_services/mail_command_service.hpp"
#include "tovrin_app_services/rule_capabilities.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_shell/main_window_compile.hpp"
#include "tovrin_app_shell/session_watcher.hpp"
#include "tovrin_app_shell/window_manager.hpp"
#include "tovrin_app_ui_accounts/account_views.hpp"
#include "tovrin_app_ui_calendar/calendar_view.hpp"
#include "tovrin_app_ui_compose/compose_host.hpp"
#include "tovrin_app_ui_contacts/contacts_screen.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"
#include "tovrin_app_ui_reader/message_reader.hpp"
#include "tovrin_app_ui_reminders/follow_up_overlay.hpp"
#include "tovrin_app_ui_reminders/reminders_screen.hpp"
#include "tovrin_app_ui_settings/reminders_pane.hpp"
#include "tovrin_app_ui_settings/security_pane.hpp"
#include "tovrin_app_ui_settings/server_rules_pane.hpp"
#include "tovrin_app_ui_todo/mail_todo_bar.hpp"
#include "tovrin_bindings/runtime.hpp"

namespace {

// Items a Loader makes have no QObject parent: the item tree is searched.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

// Saves the window once start-up has finished and the layout has settled (the first frame shows
// only "Loading…"); with an account, once the message list shows rows (at most 20 s), and the
// number of rows shown goes to stderr; without one, once the add-account wizard shows (5 s).
void saveScreenshotWhenReady(QQuickWindow* window, tovrin_app::AppModel* model, const QString& path) {
  const auto whenStarted = [window, model, path] {
    const auto save = [window, path] {
      const QImage image = window->grabWindow();
      if (image.isNull() || !image.save(path, "PNG")) {
        std::fprintf(stderr, "tovrin-mail: could not save the screenshot to %s\n", qPrintable(path));
        QCoreApplication::exit(1);
        return;
      }
      std::printf("%s\n", qPrintable(path));
      std::fflush(stdout);
      QCoreApplication::quit();
    };
    auto* poll = new QTimer(window);
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, window, [window, model, poll, waited, save] {
      const QQuickItem* list = findItem(window->contentItem(), QStringLiteral("messageList"));
      const int rows = list ? list->property("count").toInt() : 0;
      *waited += poll->interval();
      if (model->accounts()->accountCount() > 0 && rows == 0 && *waited < 20000) return;
      // Without an account the add-account wizard opens over the window at start-up.
      const QQuickItem* wizard = findItem(window->contentItem(), QStringLiteral("accountSetupWizard"));
      if (model->accounts()->accountCount() == 0 && !(wizard && wizard->isVisible()) && *waited < 5000) return;
      poll->stop();
      std::fprintf(stderr, "tovrin-mail: %d message rows shown\n", rows);
      if (wizard && wizard->isVisible()) std::fprintf(stderr, "tovrin-mail: the add-account wizard shows\n");
      // The rows' first frame.
      QTimer::singleShot(300, window, save);
    });
    poll->start(100);
  };
  // Start-up may have finished while the window's files compiled.
  if (model->shell()->isBootstrapped() && !model->shell()->bootstrapInProgress()) {
    whenStarted();
    return;
  }
  auto ready = std::make_shared<QMetaObject::Connection>();
  *ready = QObject::connect(model, &tovrin_app::AppModel::bootstrapFinished, window, [ready, whenStarted] {
    QObject::disconnect(*ready);
    whenStarted();
  });
}

// From the request, the work still running gets this long to stop, whatever the core is doing,
// and the process has ended by the deadline, whatever the destructors are doing.
constexpr std::chrono::milliseconds kQuitBound{1000};
constexpr std::chrono::milliseconds kQuitDeadline{1700};
// The longest sync and the services wait for the main window's first frame.
constexpr std::chrono::milliseconds kFirstFrameWait{3000};

// Runs the GUI thread's events (saves finishing come back there) until `done` answers true or
// `bound` has passed; answers `done()`.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || clock.elapsed() >= bound.count()) loop.quit();
  });
  if (!done()) {
    poll.start();
    loop.exec();
  }
  return done();
}

// Calls `before` once when the application is asked to quit, before Qt closes its windows
// (a composer's window closing first would stop its draft's save). While `hold` answers true the
// request is dropped: the application stays, and whoever held it asks again.
class BeforeQuit : public QObject {
 public:
  BeforeQuit(std::function<bool()> hold, std::function<void()> before)
      : hold_(std::move(hold)), before_(std::move(before)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance() || !before_) return false;
    if (hold_ && hold_()) return true;
    std::exchange(before_, {})();
    return false;
  }

 private:
  std::function<bool()> hold_;
  std::function<void()> before_;
};

// A screenshot run renders on the GUI thread: with the threaded render loop, Xvfb's software GL
// crashes in the render thread as the application quits after grabbing the window.
void preferBasicRenderLoopForScreenshots(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if ((arg == "--screenshot" || arg.starts_with("--screenshot=")) && !qEnvironmentVariableIsSet("QSG_RENDER_LOOP"))
      qputenv("QSG_RENDER_LOOP", "basic");
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  tovrin_app::giveLargeBlocksBackWhenFreed();
  // The web engine is not linked: it loads with the first HTML body or HTML editor (web_parts.hpp).
  // What it needs of the application object is set before it.
  tovrin_app::MessageReader::prepareWebEngine();
  preferBasicRenderLoopForScreenshots(argc, argv);
  QGuiApplication app(argc, argv);
#ifndef NDEBUG
  // The GUI thread never waits on the core: debug builds stop at the first call that would.
  tovrin_bindings::setCoreEntryCheck([] {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) qFatal("a core call on the GUI thread");
  });
#endif
  QCoreApplication::setOrganizationName("TovrinMail");
  QCoreApplication::setApplicationName("TovrinMail");
  QGuiApplication::setApplicationDisplayName("Tovrin Mail");
  QCoreApplication::setApplicationVersion(QStringLiteral(TOVRIN_APP_VERSION));
  // The desktop entry and the icon are installed under the application's identifier; the desktop
  // shell matches the window to its launcher entry by this name.
  QGuiApplication::setDesktopFileName(tovrin_app::TovrinBundledOAuthClients::applicationIdentifier());
  QGuiApplication::setWindowIcon(QIcon::fromTheme(tovrin_app::TovrinBundledOAuthClients::applicationIdentifier()));
  app.setProperty("buildVersion", QStringLiteral(TOVRIN_APP_BUILD));
  // A session without a language of its own (the POSIX locale) would show times with seconds and
  // bare numeric dates; the neutral English forms stand in there.
  if (QLocale::system().language() == QLocale::C) QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));

  QCommandLineParser parser;
  parser.setApplicationDescription("Tovrin Mail: mail, calendar, contacts and tasks.");
  parser.addHelpOption();
  QCommandLineOption screenshot("screenshot", "Save an image of the main window to <file> and exit.", "file");
  parser.addOption(screenshot);
  parser.process(app);

  // Secrets read earlier are dropped from memory when the user leaves the application; the next
  // read goes back to the keyring.
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) tovrin_app::KeychainStore::clearMemoryCache();
  });
  // So do the machine going to sleep, the screen saver coming on and another user taking the seat.
  tovrin_app::SessionWatcher sessionWatcher(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                            qEnvironmentVariable("XDG_SESSION_ID"));
  QObject::connect(&sessionWatcher, &tovrin_app::SessionWatcher::userLeft, &app,
                   [] { tovrin_app::KeychainStore::clearMemoryCache(); });

  // Outlive the engine (declared first): the views hold pointers into them.
  tovrin_app::AppModel model;
  // One line on stderr naming the core library in use (asked on the core pool, like every core call).
  tovrin_app::futures::then(&app, model.runOnCore([] { return tovrin_app::TovrinCoreLibrary::coreVersion(); }),
                            [](const std::optional<QString>& version) {
                              if (version) std::fprintf(stderr, "TovrinCore linked: %s\n", qPrintable(*version));
                            });
  // Accounts: once they are loaded, their sounds, display schedule and providers; the schedule's
  // timers run from the end of start-up.
  tovrin_app::AccountsService accounts(model);
  // A redirect to another server is followed only when the person says so.
  tovrin_app::ExchangeRedirectApproval redirects;
  accounts.setExchangeAutodiscover(tovrin_app::autodiscoverAskingThrough(redirects));
  model.addStartupHook(tovrin_app::AppModel::StartupStage::accountsLoaded,
                       [&accounts](tovrin_app::AppModel&) { return accounts.startUp(); });
  model.addStartupHook(tovrin_app::AppModel::StartupStage::ready, [&accounts](tovrin_app::AppModel&) {
    accounts.displaySchedule().startAccountDisplayScheduleMonitoring();
    return QtFuture::makeReadyFuture();
  });
  // Sync, sending, streaming, the calendar and the phishing checks, started with the model.
  tovrin_app::ApplicationServices services(model, accounts);
  // The local automation interface, kept in step with its settings from every start-up run.
  tovrin_app::AutomationService automation(model, tovrin_app::SecuritySettingsStore::shared(), tovrin_app::makeAutomationOperations(model, {[&services] { return &services.sync(); }, [&services] { return services.actions(); }, [&services] { return services.sending(); }, [&services] { return &services.calendar(); }}));
  // Once the event loop has ended, sync stops taking work; the quit below waits a bounded time.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &services, [&services] { services.close(); });
  // The readers' reading road, made once the store is open; it outlives the views.
  std::unique_ptr<tovrin_app::MailReading> reading;
  model.addStartupHook(tovrin_app::AppModel::StartupStage::ready, [&reading, &accounts, &services](tovrin_app::AppModel& m) {
    if (!reading) {
      auto hooks = tovrin_app::providerFetchHooks(accounts.providerRegistry());
      // A body fetched or repaired for reading is scanned again, now with its body.
      hooks.bodyStored = [&services](const tovrin_app::MessageID& id) {
        if (auto* phishing = services.phishing()) phishing->enqueuePhishingScansForStoredMessages({id});
      };
      hooks.inlineDataRule = &tovrin_app::MessageReader::inlineDataRule;
      // A Gmail account's body fetches reach its provider with a current token.
      hooks.prepareAccount = [&accounts](const tovrin_app::AccountID& id) { return accounts.prepareGmailForMailOpsIfNeeded(id); };
      reading = tovrin_app::makeModelMailReading(m, std::move(hooks));
      services.sync().setBodyPrefetch([r = QPointer<tovrin_app::MailReading>(reading.get())](const tovrin_app::MessageID& id, const tovrin_app::Message& row) { return r ? r->persistFullMessageBodyToStore(id, row) : QtFuture::makeReadyFuture(); });
      services.sync().setStoredBodiesLoad([r = QPointer<tovrin_app::MailReading>(reading.get())](const std::vector<tovrin_app::MessageID>& ids) { return r ? r->hydrateMessageBodiesFromStore(ids) : QtFuture::makeReadyFuture(); });
      QObject::connect(&services.sync(), &tovrin_app::SyncCoordinator::bodyHydrationFinished, reading.get(), [r = reading.get()] { r->flushDeferredBodyRepairPersists(); });  // repairs queued while it wrote
    }
    return QtFuture::makeReadyFuture();
  });
  tovrin_app::AppContext::setCalendar(&services.calendar());
  tovrin_app::CalendarView::setDefaultCalendar(&services.calendar());  // every Calendar section view made from here on
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &services.calendar(), [&services](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) services.calendar().applicationBecameActive();  // the to-do bar's day catches up
  });
  tovrin_app::AccountViews::setAccountsService(&accounts);
  tovrin_app::RemindersScreen::setReminderModel(&services.reminders());
  tovrin_app::MailFollowUpOverlay::setSharedFollowUps(&services.followUps());
  tovrin_app::MailTodoBar::setModels(&services.calendar(), &services.reminders());
  tovrin_app::ContactsScreen::setSources(tovrin_app::ContactsScreen::sourcesFrom(services.sync(), accounts));
  tovrin_app::AccountViews::setExchangeSettings(tovrin_app::exchangeSettingsCallsOf(services));
  tovrin_app::AccountViews::setOnlineMeetings(&services.onlineMeetings());
  tovrin_app::AccountViews::setCalendarModel(&services.calendar());
  tovrin_app::AccountViews::setRedirectApproval(&redirects);
  tovrin_app::RemindersPaneSettings::setScheduleRefresh([&services] { services.refreshReminderSchedules(); });
  tovrin_app::SecurityPaneSettings::setPhishingModelSource([&services] { return services.phishing(); });
  tovrin_app::ServerRulesPane::setCalls({[&services] { return &services.serverMailRules(); }, [&accounts](const tovrin_app::Account& a) { return tovrin_app::MailRuleCommandService(accounts.providerRegistry()).capabilities(a); }, [&accounts](const tovrin_app::AccountID& id) { return accounts.requestGraphMailboxRulesConsent(id); }, [&services](const tovrin_app::AccountID& id) { return services.sync().refreshMailboxes(id); }, [&services](const tovrin_app::AccountID& id, const QString& name) { return services.mailCommands().createMailbox(id, name.toStdString(), std::nullopt); }});
  tovrin_app::AppearanceSettingsStore appearance;
  tovrin_app::AppContext::setModel(&model);
  tovrin_app::AppContext::setAppearance(&appearance);
  // A new-mail notification is skipped only while the user looks at that mailbox in this window.
  model.setApplicationActiveProbe([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });

  // Composers: the menu commands open them inline or in their own windows; sending goes through
  // the outbox of the running services and the phishing advisory; replies take the list's message.
  tovrin_app::MailView* composeMailView = nullptr;
  tovrin_app::ComposeHost::Services composeServices;
  composeServices.sending = [&services] { return services.sending(); };
  composeServices.advisory = [&services](const tovrin_app::AccountID& account, const std::optional<std::string>& html,
                                         const std::string& plain) {
    if (auto* phishing = services.phishing()) return phishing->composeOutboundPhishingAdvisory(account, html, plain);
    return QtFuture::makeReadyFuture(std::optional<QString>());
  };
  composeServices.selectedMessage = [&composeMailView]() -> std::optional<tovrin_app::Message> {
    if (!composeMailView) return std::nullopt;
    const auto id = composeMailView->list()->primaryMessageId();
    if (!id) return std::nullopt;
    const auto* shown = composeMailView->messages();
    if (const auto* message = shown->messageAt(shown->rowOf(*id))) return *message;
    return std::nullopt;
  };
  // The quoted conversation comes from the rows the list holds.
  composeServices.shownMessages = [&composeMailView] {
    std::vector<tovrin_app::Message> out;
    if (!composeMailView) return out;
    const auto* shown = composeMailView->messages();
    for (int row = 0; row < shown->rowCount(); ++row)
      if (const auto* message = shown->messageAt(row)) out.push_back(*message);
    return out;
  };
  // Each composer's autosave and directory: the providers of this moment (asked again as each
  // save starts, so an account added since is reached too).
  composeServices.controller = [&accounts, &services] {
    auto s = tovrin_app::registryComposeServices(accounts.providerRegistry());
    // A Drafts folder on screen shows the saved draft at once.
    s.draftsChanged = [&services](const tovrin_app::AccountID& id, const std::vector<tovrin_app::MailboxID>& mailboxes) {
      services.storedMessagesChanged(id, mailboxes);
    };
    s.resolveSenderDisplayName = [&accounts](const tovrin_app::AccountID& id) {
      return accounts.resolvedSenderDisplayName(id);
    };
    // A Gmail account's draft saves reach its provider with a current token.
    s.prepareAccount = [&accounts](const tovrin_app::AccountID& id) { return accounts.prepareGmailForMailOpsIfNeeded(id); };
    return s;
  };
  composeServices.calendarProvider = [&services](const tovrin_app::AccountID& id) {
    return services.calendarProviderForAccount(id);
  };
  composeServices.prefetchSenderDisplayNames = [&accounts](const std::vector<tovrin_app::AccountID>& ids) {
    accounts.prefetchSenderDisplayNames(ids);
  };
  // Teams and Zoom rows through the running services' online meetings.
  composeServices.meetings = tovrin_app::composerMeetings(services.onlineMeetings());
  composeServices.reading = [&reading] { return reading.get(); };
  // Made before the engine, so it outlives every view that binds to it.
  tovrin_app::ComposeHost composeHost(model, nullptr, composeServices);
  tovrin_app::ComposeHost::setInstance(&composeHost);

  QQmlApplicationEngine engine;
  tovrin_app::WindowManager windows(engine);
  tovrin_app::AppContext::setWindowManager(&windows);
  QObject::connect(&redirects, &tovrin_app::ExchangeRedirectApproval::changed, &windows, [&redirects, &windows] {
    if (redirects.asking()) windows.requestSheet(QUrl(QStringLiteral("qrc:/TovrinMail/Accounts/ExchangeRedirectDialog.qml")));
  });
  composeHost.setWindowManager(&windows);
  // Qt 6.4 has no loadFromModule: the main file comes from the module's resource path.
  const QUrl mainUrl(QStringLiteral("qrc:/TovrinMail/Shell/Main.qml"));
  engine.addImportPath(QStringLiteral("qrc:/"));
  // Every start-up hook is in place. Start-up's first answers are taken up while the window's
  // files compile on the engine's loader thread, the rest once the event loop runs; the views
  // take their commands below, whenever start-up got to by then.
  // Sync, the loops and the services' first reads start once the window has drawn.
  model.holdUntilFirstFrame();
  model.start();
  QObject::connect(
      &engine, &QQmlApplicationEngine::objectCreated, &app,
      [mainUrl](QObject* object, const QUrl& url) {
        if (object == nullptr && url == mainUrl) QCoreApplication::exit(1);
      },
      Qt::QueuedConnection);
  const auto compiled = tovrin_app::compileWhileStartUpAnswers(engine, mainUrl, tovrin_app::mainWindowFilesLoadedByPath());
  engine.load(mainUrl);
  if (engine.rootObjects().isEmpty()) return 1;
  // The readers: the reading road, the phishing checks, the calendar, message windows (asked
  // for only once a message is shown).
  tovrin_app::ReaderServices readerServices;
  readerServices.model = &model;
  readerServices.phishing = [&services] { return services.phishing(); };
  readerServices.calendar = &services.calendar();
  readerServices.windows = &windows;
  readerServices.reading = [&reading] { return reading.get(); };
  readerServices.compose = [&composeHost](const QString& kind, const tovrin_app::Message& m) {
    composeHost.openForMessage(kind, m);
  };
  // A mailto: link in a message opens our composer.
  readerServices.openInComposer = [&composeHost](const QUrl& url) { composeHost.openMailto(url); };
  tovrin_app::MessageReader::setServices(readerServices);

  // The mail window's folder and account commands (the singleton is made here if no view has yet).
  if (auto* mailView = engine.singletonInstance<tovrin_app::MailView*>(qmlTypeId("TovrinMail.Mail", 1, 0, "MailView"))) {
    mailView->setFolderCommands(services.folderCommands());
    composeMailView = mailView;
    tovrin_app::MessageReader::services().list = mailView->list();
    tovrin_app::MessageReader::services().actions = [mailView] { return mailView->actions(); };
    mailView->setComposeForMessage([&composeHost](const QString& kind, const tovrin_app::Message& message) {
      composeHost.openForMessage(kind, message);
    });
    mailView->setNewMessageFromAccount([&composeHost](const tovrin_app::AccountID& id) { composeHost.openNewFrom(id); });
    // Reply, Reply All and Forward follow the list: one message chosen.
    QObject::connect(mailView->list(), &tovrin_app::MailListController::selectionChanged, &model, [mailView, &model] {
      const auto targets = mailView->list()->bulkTargets();
      model.commands()->setMailSelectionState(mailView->list()->primaryMessageId() && targets.size() <= 1,
                                              !targets.empty());
    });
    // The phishing commands act on the message the list has selected.
    services.setSelectedMessageSource([mailView]() -> std::optional<tovrin_app::Message> {
      const auto id = mailView->list()->primaryMessageId();
      if (!id) return std::nullopt;
      const auto* shown = mailView->messages();
      if (const auto* message = shown->messageAt(shown->rowOf(*id))) return *message;
      return std::nullopt;
    });
    services.setMessageDeselect([mailView](const tovrin_app::MessageID& id) { mailView->list()->deselect(id); });
  }
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (window == nullptr) {
    std::fprintf(stderr, "tovrin-mail: the main QML file did not create a window\n");
    return 1;
  }
  // A click on a new-mail notification brings the main window up on that folder and message.
  if (composeMailView) {
    QObject::connect(model.newMailNotifications(), &tovrin_app::MailNotificationService::activated, composeMailView,
                     [&model, mailView = composeMailView, window](const QString& mailboxKey, const QString& messageKey,
                                                                   const QString&) {
                       model.shell()->setSelectedSection(tovrin_app::AppSection::mail);
                       mailView->openMessage(mailboxKey, messageKey);
                       window->show();
                       window->raise();
                       window->requestActivate();
                     });
  }
  // Due reminders and task alerts mark the main window as wanting attention until it is active.
  services.setUserAttentionRequest([window = QPointer<QQuickWindow>(window)] {
    if (window) window->alert(0);
  });
  // The first frame opens the model's gate (frames are swapped on the render thread); a window
  // that never draws (started hidden) opens it after a few seconds.
  auto firstFrame = std::make_shared<QMetaObject::Connection>();
  *firstFrame = QObject::connect(
      window, &QQuickWindow::frameSwapped, &model,
      [&model, firstFrame] {
        QObject::disconnect(*firstFrame);
        model.firstFrameShown();
      },
      Qt::QueuedConnection);
  QTimer::singleShot(kFirstFrameWait, &model, [&model] { model.firstFrameShown(); });
  // The script objects the views dropped during mail work (list rows, replaced bindings) and the
  // items they own are freed once it ends, not at the engine's next collection, which a window
  // at rest may not reach for hours.
  QObject::connect(&model, &tovrin_app::AppModel::mailWorkSettled, &engine, [&engine] { engine.collectGarbage(); });
  // A main window restored in full screen comes back as a normal window.
  if (window->visibility() == QWindow::FullScreen) window->showNormal();
  if (parser.isSet(screenshot)) saveScreenshotWhenReady(window, &model, parser.value(screenshot));
  std::optional<QFuture<void>> drafts;
  QElapsedTimer sinceQuit;
  // A draft that cannot be saved keeps the application open with its composer and why; the
  // next quit goes on unless a composer was changed or opened since.
  QObject::connect(&composeHost, &tovrin_app::ComposeHost::heldQuitSaved, window, [&composeHost, window](bool saved) {
    if (saved) {
      QCoreApplication::quit();
      return;
    }
    const tovrin_app::ComposeEditorState* shown = composeHost.inlineComposer();
    if (!shown || shown->isClosed()) return;
    window->show();
    window->raise();
    window->requestActivate();
  }, Qt::QueuedConnection);
  BeforeQuit beforeQuit([&composeHost] { return composeHost.holdQuit(); },
                        [&] {
                          sinceQuit.start();
                          drafts = composeHost.flushDrafts();
                        });
  app.installEventFilter(&beforeQuit);
  const int code = QGuiApplication::exec();
  app.removeEventFilter(&beforeQuit);

  // Quitting never hangs. Open composers save their pending edits as drafts, and the work on the
  // core gets a short time to end (the services were closed as the event loop ended). A core call
  // stuck on a silent server cannot be cancelled: once the bound has passed the process ends
  // without it, as the destructors would otherwise wait for it. The store loses nothing by that:
  // its writes are transactions, and operations still queued stay queued for the next start.
  if (!sinceQuit.isValid()) sinceQuit.start();
  if (!drafts) drafts = composeHost.flushDrafts();
  // Saves queued behind calls stuck on the network start at once.
  model.corePool().setMaxThreadCount(model.corePool().maxThreadCount() + 2);
  const std::chrono::milliseconds left(std::max<qint64>(0, kQuitBound.count() - sinceQuit.elapsed()));
  if (!runEventsUntil([&] { return drafts->isFinished() && services.hasStopped(); }, left)) {
    std::fprintf(stderr, "tovrin-mail: quitting without waiting for work still on the network\n");
    model.preferences().sync();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  // Everything has stopped; the views and the web engine still go down, which a loaded machine
  // can make slow. What they write is saved whole or not at all, so the deadline ends the process
  // wherever they are.
  model.preferences().sync();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::max<qint64>(0, kQuitDeadline.count() - sinceQuit.elapsed()));
  std::thread([deadline, code] {
    std::this_thread::sleep_until(deadline);
    std::fflush(nullptr);
    std::_Exit(code);
  }).detach();
  return code;
}
