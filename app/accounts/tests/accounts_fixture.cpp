/*
 * Starts the mail servers the account tests talk to, builds a running application model over a
 * temporary profile, and reads back what that model leaves on disk and in the keyring. The server
 * pair is shared by the whole program, so its inbox grows from test to test, while a profile
 * belongs to whoever creates it. The row and keyring counts use their own SQLite and Secret
 * Service calls, so they don't depend on the model's view. main creates the Qt application first
 * because starting a profile waits in an event loop.
 */
#include <gtest/gtest.h>
// clang-format off
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>
// clang-format on

#include <sqlite3.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "accounts_fixture.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "wait_bound.hpp"

namespace accounts_test {

ImapConnectionConfig Peers::imap(const std::string& password) const {
  ImapConnectionConfig c;
  c.hostname = dovecot.host();
  c.port = dovecot.tls_port();
  c.useTLS = true;
  c.username = dovecot.user();
  c.password = password;
  return c;
}

SmtpConnectionConfig Peers::smtp() const {
  SmtpConnectionConfig c;
  c.hostname = sink.host();
  c.port = sink.tls_port();
  c.useTLS = true;
  c.username = sink.user();
  c.password = sink.password();
  return c;
}

std::size_t Peers::seedInbox(int n) {
  for (int i = 0; i < n; ++i) {
    // The number goes up before use and carries on across calls, so message IDs stay distinct on
    // the shared server: after seedInbox(1), seedInbox(2) adds acct2 and acct3 and returns 3.
    ++inboxCount;
    dovecot.seed_message("INBOX", rfc822(static_cast<int>(inboxCount)));
  }
  return inboxCount;
}

Peers& peers() {
  static Peers p;
  return p;
}

std::string rfc822(int n, const std::string& subject) {
  return "From: Peer <peer@example.org>\r\nTo: tester@example.org\r\nSubject: " + subject + " " + std::to_string(n) +
         "\r\nMessage-ID: <acct" + std::to_string(n) +
         "@example.org>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "Body " +
         std::to_string(n) + "\r\n";
}

Profile::Profile() {
  preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("config/TovrinMail.json")));
  databasePath = dir.filePath(QStringLiteral("tovrinmail.sqlite")).toStdString();
  AppModelOptions o;
  o.databasePath = QString::fromStdString(databasePath);
  o.preferences = preferences.get();
  o.openStore = [](const std::string& path) -> std::shared_ptr<MailStore> {
    return std::make_shared<CoreMailStore>(path, makeKeychainSecretStore());
  };
  model = std::make_unique<AppModel>(std::move(o));
  // The spy must exist before start(), or a signal emitted during that call would be missed and
  // the wait would run out.
  QSignalSpy finished(model.get(), &AppModel::bootstrapFinished);
  model->start();
  if (!finished.wait(app_test::kWaitBound)) throw std::runtime_error("the model did not start");
}

// The model was given a plain pointer to the preferences, so it goes first, while they and the
// directory still exist.
Profile::~Profile() { model.reset(); }

int rowsOfAccount(const std::string& databasePath, const std::string& table, const AccountID& id) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open the store file");
  }
  const std::string column = table == "accounts" ? "id" : "accountId";
  // Names can't be bound as parameters, so table and column are spliced in; upper() on both sides
  // makes the id's letter case irrelevant.
  const std::string sql = "SELECT COUNT(*) FROM " + table + " WHERE upper(" + column + ") = upper(?1)";
  sqlite3_stmt* stmt = nullptr;
  // Stays -1 if the query can't be prepared or stepped, so a missing table is not mistaken for one
  // without rows.
  int count = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    const std::string text = id.uuidString();
    sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) count = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return count;
}

int keyringItems(const std::string& accountUpperUuid) {
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(t, g_strdup("service"), g_strdup("TovrinMail"));
  // With no account given, the service attribute alone selects, and the items of all accounts are
  // counted.
  if (!accountUpperUuid.empty()) g_hash_table_insert(t, g_strdup("account_id"), g_strdup(accountUpperUuid.c_str()));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &error);
  if (error) throw std::runtime_error(error->message);
  GList* items = secret_service_search_sync(service, nullptr, t, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(t);
  g_object_unref(service);
  if (error) throw std::runtime_error(error->message);
  const int n = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return n;
}

}  // namespace accounts_test

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
