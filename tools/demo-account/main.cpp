// tovrin-demo-account: adds one IMAP/SMTP account to the profile of the current environment
// (the same data, settings and keyring folders tovrin-mail uses) through the application's own
// account code, checking the server first, then syncs its inbox with the bodies the message
// list needs (at most 120 s), so the application opens on listed mail. The password is read
// from standard input so it never shows in a process list. Prints the new account's id; exits 1
// with the error text on failure.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>

#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"

namespace futures = tovrin_app::futures;

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("TovrinMail");
  QCoreApplication::setApplicationName("TovrinMail");

  QCommandLineParser parser;
  parser.setApplicationDescription("Adds an IMAP/SMTP account to the current Tovrin Mail profile.");
  parser.addHelpOption();
  const QCommandLineOption name("name", "Account name.", "text", "Demo");
  const QCommandLineOption email("email", "E-mail address.", "address");
  const QCommandLineOption imapHost("imap-host", "IMAP server.", "host", "127.0.0.1");
  const QCommandLineOption imapPort("imap-port", "IMAP port (TLS from the first byte).", "port");
  const QCommandLineOption user("user", "User name for IMAP and SMTP.", "name");
  const QCommandLineOption smtpHost("smtp-host", "SMTP server.", "host", "127.0.0.1");
  const QCommandLineOption smtpPort("smtp-port", "SMTP port (TLS).", "port");
  parser.addOptions({name, email, imapHost, imapPort, user, smtpHost, smtpPort});
  parser.process(app);
  for (const auto* required : {&email, &imapPort, &user, &smtpPort}) {
    if (!parser.isSet(*required)) {
      std::fprintf(stderr, "tovrin-demo-account: --%s is required\n", qPrintable(required->names().constFirst()));
      return 2;
    }
  }
  std::string password;
  std::getline(std::cin, password);
  if (password.empty()) {
    std::fprintf(stderr, "tovrin-demo-account: no password on standard input\n");
    return 2;
  }

  tovrin_app::ImapConnectionConfig imap;
  imap.hostname = parser.value(imapHost).toStdString();
  imap.port = parser.value(imapPort).toInt();
  imap.useTLS = true;
  imap.username = parser.value(user).toStdString();
  imap.password = password;
  tovrin_app::SmtpConnectionConfig smtp = imap;
  smtp.hostname = parser.value(smtpHost).toStdString();
  smtp.port = parser.value(smtpPort).toInt();

  tovrin_app::AppModel model;
  tovrin_app::AccountsService accounts(model);
  tovrin_app::SyncCoordinatorOptions syncOptions;
  syncOptions.syncOnStartup = false;
  tovrin_app::SyncCoordinator sync(model, syncOptions);
  int exitCode = 1;
  QObject::connect(&model, &tovrin_app::AppModel::bootstrapFinished, &app, [&] {
    if (!model.shell()->isMailStoreAvailable()) {
      std::fprintf(stderr, "tovrin-demo-account: %s\n", qPrintable(model.shell()->mailStoreUnavailableReason()));
      QCoreApplication::exit(1);
      return;
    }
    // Continued through the application's helper: QFuture::then with a context can run a
    // continuation twice on Qt 6.4 when a pool thread finishes the future meanwhile.
    futures::then(
        &app, accounts.addImapAccount(parser.value(name), parser.value(email), imap, smtp, true),
        [&](std::optional<tovrin_app::AccountID> id) {
          if (!id) {
            std::fprintf(stderr, "tovrin-demo-account: %s\n", qPrintable(model.logging()->lastErrorMessageText()));
            QCoreApplication::exit(1);
            return;
          }
          std::printf("%s\n", id->uuidString().c_str());
          std::fflush(stdout);
          exitCode = 0;
          // The inbox's bodies, so its messages are listed; runs again while more wait.
          futures::then(&app, sync.syncAccountNow(*id), [&, account = *id] {
            const auto inbox = model.mailSelection()->selectedMailboxId();
            if (!inbox) return QCoreApplication::exit(exitCode);
            QObject::connect(&sync, &tovrin_app::SyncCoordinator::bodyHydrationFinished, &app,
                             [&, account, box = *inbox](const tovrin_app::MailboxID& done) {
                               if (done != box) return;
                               // Again while messages still wait for their bodies; done when none do.
                               auto store = model.store();
                               auto allListed = model.runOnCore(
                                   [store, box] { return store->listMessagesPendingListDisplay(box, 1).empty(); });
                               futures::then(&app, std::move(allListed), [&, account, box](bool listed) {
                                 if (listed) return QCoreApplication::exit(exitCode);
                                 sync.scheduleMailboxBodyHydration(account, box);
                               });
                             });
            sync.scheduleMailboxBodyHydration(account, *inbox);
          });
        });
  });
  // Whatever the sync reached by then stays in the store.
  QTimer::singleShot(120000, &app, [&exitCode] { QCoreApplication::exit(exitCode); });
  QTimer::singleShot(0, &model, [&model] { model.start(); });
  return QCoreApplication::exec();
}
