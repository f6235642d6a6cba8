#pragma once
// Shared pieces of the account tests: Dovecot and the SMTP sink (one pair per test program),
// a throw-away profile (settings file and store file) behind a started application model with
// the real core store and the Secret Service of the private session bus, and keyring checks.

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "tovrin_app_accounts/connection_config.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "mail_peers.hpp"
#include "wait_until.hpp"

namespace accounts_test {

using namespace tovrin_app;

struct Peers : app_test::MailPeers {
  Peers() : MailPeers("accounts") {}
  ImapConnectionConfig imap(const std::string& password) const;
  SmtpConnectionConfig smtp() const;
  // Drops n more messages into the INBOX; answers how many it holds now (the server is shared
  // by the tests of one program).
  std::size_t seedInbox(int n);
  std::size_t inboxCount = 0;
};
// Started on first use, stopped at exit.
Peers& peers();

std::string rfc822(int n, const std::string& subject = "Hello");

// Spins the event loop until the future has finished (the continuations run on this thread).
template <class R>
QFuture<R> settle(QFuture<R> future) {
  app_test::settleOrAbort(future);
  return future;
}

struct Profile {
  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences;
  std::unique_ptr<AppModel> model;
  std::string databasePath;
  Profile();
  ~Profile();
  std::shared_ptr<MailStore> store() { return model->store(); }
};

// Rows of one account in a table of the store file, read with SQLite itself.
int rowsOfAccount(const std::string& databasePath, const std::string& table, const AccountID& id);

// Secret Service items of the application (service "TovrinMail"), optionally of one account.
int keyringItems(const std::string& accountUpperUuid = {});

}  // namespace accounts_test
