// Account management on a started application model (real store file, the core library, the
// Secret Service of a private session bus, Dovecot): adding, the deferred check, removal,
// sign-out, order and the SMTP form.
#include "tovrin_app_accounts/accounts_service.hpp"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QUuid>

#include "accounts_fixture.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/keychain.hpp"
#include "tovrin_app_platform/work_hours.hpp"
#include "wait_until.hpp"

namespace accounts_test {
namespace {

// Converts by way of the UUID text, because the work-hours settings key is built from a QUuid
// while the accounts carry an AccountID.
QUuid quuid(const AccountID& id) { return QUuid::fromString(QString::fromStdString(id.uuidString())); }

// Holds an account's work stopped-state open until the test lets it go, noting what the
// keyring held at that moment.
class GatedWork final : public AccountWorkControl {
 public:
  // Returns a future that stays unfinished until the test calls gate->finish(), which pauses the
  // caller right after its request to stop. The keyring is counted before the gate is made, so a
  // test that has waited for the gate can also rely on the count.
  QFuture<void> stopAccountWork(const AccountID& id) override {
    stopped.push_back(id);
    secretsWhenStopped = keyringItems(id.uuidString());
    // A new promise for each call: a second stop replaces the gate and needs its own finish(), so
    // the test has to finish the first one before the next stop arrives.
    gate = std::make_shared<QPromise<void>>();
    gate->start();
    return gate->future();
  }
  void stopEwsStreaming() override { ++streamingStops; }
  void providersRebuilt(AccountProviderRegistry&) override { ++rebuilds; }
  std::vector<AccountID> stopped;
  // -1 means no stop has been requested yet, which keeps it apart from a stop that found an empty
  // keyring.
  int secretsWhenStopped = -1;
  int streamingStops = 0;
  int rebuilds = 0;
  std::shared_ptr<QPromise<void>> gate;
};

// Gives each test its own profile and service on the shared mail servers. Tests therefore compare
// message counts with what seedInbox returns, not with the number they added themselves.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peers();
    service = std::make_unique<AccountsService>(*profile.model);
    // Lowered to debug so that the entries a test looks up in the log aren't dropped because of
    // their level.
    profile.model->logging()->setLogMinimumLevel(AppLogLevel::debug);
  }
  // The service was built on the profile's model, so it is released while that model is still
  // running.
  void TearDown() override { service.reset(); }

  // Adds an account and spins the event loop until the service has answered. An empty password
  // stands for the one Dovecot accepts, so a test passes its own only to be refused. With verify
  // false the account is saved and the server check is left to a later call. A failed add is
  // reported as a non-fatal failure and yields the nil id, so the calling test runs on.
  AccountID add(bool verify = true, const std::string& password = "") {
    auto id = settle(service->addImapAccount("Work", "tester@example.org",
                                             peers().imap(password.empty() ? peers().dovecot.password() : password),
                                             peers().smtp(), verify))
                  .result();
    EXPECT_TRUE(id);
    return id.value_or(AccountID(Uuid{}));
  }
  // Text of the last error put before the user; the tests read an empty string as "nothing went
  // wrong".
  QString banner() { return profile.model->logging()->lastErrorMessageText(); }
  const std::vector<Account>& listed() { return profile.model->accounts()->accounts(); }

  Profile profile;
  std::unique_ptr<AccountsService> service;
};

TEST_F(ServiceTest, AddedAccountIsListedSelectedAndGetsItsProviders) {
  const auto inbox_total = peers().seedInbox(1);
  const AccountID id = add();
  EXPECT_TRUE(banner().isEmpty());
  // ASSERT rather than EXPECT, because the next line indexes the list and must not run on an empty
  // one.
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed()[0].id, id);
  EXPECT_EQ(profile.model->accounts()->selectedAccountId(), id);
  ASSERT_TRUE(service->providerRegistry().primaryMailProvider(id));
  EXPECT_TRUE(service->providerRegistry().content().calendar.empty());  // IMAP: mail only
  EXPECT_EQ(profile.store()->listMessages(MailboxID(id, "INBOX")).size(), inbox_total);
}

// The add verifies at once, so the refused login has to undo what was already saved. The list in
// memory, the store and the keyring are checked separately, since clearing one says nothing about
// the others.
TEST_F(ServiceTest, WrongPasswordShowsTheSetupErrorAndLeavesNoAccount) {
  auto id = settle(service->addImapAccount("Work", "tester@example.org", peers().imap("wrong"), peers().smtp(), true))
                .result();
  EXPECT_FALSE(id);
  EXPECT_EQ(banner(), QStringLiteral(R"(IMAP setup failed: The server refused the user name or password. The server said: "Authentication failed.")"));
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(profile.store()->listAccounts().empty());
  EXPECT_EQ(keyringItems(), 0);
}

// The sync layer's ingest of the first page refusing to write, as a full disk would.
class RefusingIngest final : public AccountWorkControl {
 public:
  QFuture<void> stopAccountWork(const AccountID&) override { return StoreOnlyWorkControl().stopAccountWork({}); }
  void stopEwsStreaming() override {}
  void providersRebuilt(AccountProviderRegistry&) override {}
  QFuture<void> ingestMessages(AppModel&, std::vector<Message> messages) override {
    // Noted before the failure is returned, so the test can tell that the add got as far as
    // writing messages and did not fail earlier.
    pages.push_back(messages.size());
    // The error travels inside the future, as from an asynchronous write, and its text comes back
    // in the banner after "IMAP setup failed: ".
    return tovrin_app::futures::failedFuture<void>(PersistenceError::unknown("disk full"));
  }
  std::vector<std::size_t> pages;
};

TEST_F(ServiceTest, AFirstPageThatCannotBeWrittenLeavesNothingOfTheAccount) {
  auto work = std::make_shared<RefusingIngest>();
  service->setWorkControl(work);
  const auto inbox_total = peers().seedInbox(2);
  auto id = settle(service->addImapAccount("Work", "tester@example.org", peers().imap(peers().dovecot.password()),
                                           peers().smtp(), true))
                .result();
  EXPECT_FALSE(id);
  // The braces make a vector with one element, not inbox_total elements: one page holding the
  // whole inbox, and no second attempt. On a server that was empty before, the two seeded messages
  // give {2}.
  EXPECT_EQ(work->pages, std::vector<std::size_t>{inbox_total});  // it got that far: row, settings, secrets, folders
  EXPECT_EQ(banner(), QStringLiteral("IMAP setup failed: disk full"));
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(profile.store()->listAccounts().empty());
  EXPECT_EQ(keyringItems(), 0);
}

TEST_F(ServiceTest, WizardAddThenTheDeferredCheckListsOnceAndAFailedCheckOnlyLogs) {
  const auto inbox_total = peers().seedInbox(1);
  // Saved without a check: the account has an id, but no folders and no provider until the probe
  // below has run.
  const AccountID id = add(false);
  EXPECT_TRUE(profile.store()->listMailboxes(id).empty());
  EXPECT_FALSE(service->providerRegistry().primaryMailProvider(id));  // not rebuilt yet

  settle(service->probeImapAccountIfNeeded(id));
  const auto folders = profile.store()->listMailboxes(id);
  EXPECT_FALSE(folders.empty());
  EXPECT_EQ(profile.store()->listMessages(MailboxID(id, "INBOX")).size(), inbox_total);

  // A second account whose password the server refuses: stored (the wizard checks later), and
  // the check's failure reaches the log only.
  const AccountID other = add(false, "wrong");
  // The probe is expected to finish normally although the login is refused: the failure must not
  // come out through the banner, and no folders may be stored for this account.
  settle(service->probeImapAccountIfNeeded(other));
  EXPECT_TRUE(banner().isEmpty());
  EXPECT_TRUE(profile.store()->listMailboxes(other).empty());
  bool logged = false;
  // One matching entry among up to fifty is enough, hence the |=. Only the start of the message is
  // compared, because the server's own wording follows it.
  for (const auto& entry : settle(profile.model->logging()->fetchLogsForUI(50)).result())
    logged |= entry.source == QStringLiteral("imap.wizard") &&
              entry.message.startsWith(QStringLiteral("IMAP account saved; server verification failed: "));
  EXPECT_TRUE(logged);
}

// Runs a removal up to the point where the account's work is being stopped, looks at the half-way
// state, then lets it finish. A sign-out of the other account is queued meanwhile, which shows
// that the two operations run one after the other and that the removal touches nothing of the
// account that stays.
TEST_F(ServiceTest, RemovalStopsTheAccountsWorkFirstThenLeavesNoSecretRowOrSettingsKey) {
  auto work = std::make_shared<GatedWork>();
  service->setWorkControl(work);
  // At least one message is needed, because the messages table must still have rows for the
  // account that stays.
  peers().seedInbox(1);
  const AccountID keep = add();
  const AccountID gone = add();
  Preferences& prefs = profile.model->preferences();
  prefs.setValue(AccountWorkHoursStore::key(quuid(gone)), QByteArray(R"({"startHour":9})"));
  const QString goneText = QString::fromStdString(gone.uuidString());
  const QString keepText = QString::fromStdString(keep.uuidString());
  prefs.setValue(QString::fromLatin1(kCalendarFilterAccountIdsKey), QStringList{goneText, keepText});
  // Stored in lower case on purpose: the removal has to find the id in this list whatever its
  // letter case.
  prefs.setValue(QString::fromLatin1(kUnifiedExcludedAccountIdsKey), QStringList{goneText.toLower()});
  profile.model->accounts()->setDefaultAccountId(gone);
  // Written to the settings now, so that the later check on the stored default shows a real change
  // from the removed account to the remaining one.
  profile.model->persistDefaultAccountToDefaults();
  profile.model->accounts()->setSelectedAccountId(gone);

  auto removal = service->deleteAccountCompletely(gone);
  auto reorder = service->signOutAccountLocally(keep);  // queued behind the removal
  // Once the gate exists, the removal has asked for the work to stop and can't go on until the
  // gate is finished, so the checks that follow see a stable state.
  app_test::waitOrAbort([&] { return bool(work->gate); });
  // Hidden at once, its providers gone; its secrets still there while its work winds down.
  EXPECT_EQ(listed().size(), 1u);
  EXPECT_EQ(profile.model->accounts()->selectedAccountId(), keep);
  EXPECT_EQ(profile.model->accounts()->defaultAccountId(), keep);
  EXPECT_FALSE(service->providerRegistry().primaryMailProvider(gone));
  // Two items, the incoming and the outgoing password. Both must outlast the stop request, since
  // work that is still winding down may need them.
  EXPECT_EQ(work->secretsWhenStopped, 2);
  EXPECT_EQ(keyringItems(gone.uuidString()), 2);
  EXPECT_EQ(work->stopped, std::vector<AccountID>{gone});  // the sign-out waits its turn
  work->gate->finish();
  settle(removal);

  EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
  // Drops the secrets remembered in memory, so that the load below has to ask the keyring and
  // can't be answered from an old copy.
  KeychainStore::clearMemoryCache();
  EXPECT_EQ(keyringItems(gone.uuidString()), 0);
  EXPECT_FALSE(profile.store()->loadAccountSecret(gone, "imap"));
  // Counted in the file itself, table by table. The check on the remaining account catches a
  // delete without a proper account condition, and a failed query, counted as -1, fails both
  // expectations.
  for (const char* table : {"accounts", "accountConfigs", "mailboxes", "messages"}) {
    EXPECT_EQ(rowsOfAccount(profile.databasePath, table, gone), 0) << table;
    EXPECT_GT(rowsOfAccount(profile.databasePath, table, keep), 0) << table;
  }
  const auto stored = profile.store()->listAccounts();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, keep);
  EXPECT_FALSE(prefs.contains(AccountWorkHoursStore::key(quuid(gone))));
  EXPECT_EQ(prefs.value(QString::fromLatin1(kCalendarFilterAccountIdsKey)).toStringList(), QStringList{keepText});
  EXPECT_TRUE(prefs.value(QString::fromLatin1(kUnifiedExcludedAccountIdsKey)).toStringList().isEmpty());
  EXPECT_EQ(prefs.value(QStringLiteral("TovrinMail.defaultAccountId")).toString(), keepText);
  EXPECT_TRUE(service->providerRegistry().primaryMailProvider(keep));

  // Then the sign-out: its work stopped first, its secrets gone, the account and mail kept.
  app_test::waitOrAbort([&] { return work->stopped.size() >= 2; });
  EXPECT_EQ(work->stopped.back(), keep);
  work->gate->finish();
  settle(reorder);
  EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
  KeychainStore::clearMemoryCache();
  // Counts the items of both accounts: the removal has taken its two, and the sign-out now the
  // other two.
  EXPECT_EQ(keyringItems(), 0);
  EXPECT_EQ(listed().size(), 1u);
  // Folders survive a sign-out, unlike a removal, so the mail already fetched stays readable.
  EXPECT_FALSE(profile.store()->listMailboxes(keep).empty());
}

TEST_F(ServiceTest, RemovingTheOnlyAccountEmptiesListChoicesAndRegistry) {
  const AccountID id = add();
  settle(service->deleteAccountCompletely(id));
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(profile.model->accounts()->selectedAccountId());
  EXPECT_FALSE(profile.model->accounts()->defaultAccountId());
  // The registry has to be rebuilt even when no account is left, or it would go on offering the
  // removed account's provider.
  EXPECT_TRUE(service->providerRegistry().content().empty());
  // An id no longer listed: nothing happens, the banner stays clear.
  settle(service->deleteAccountCompletely(id));
  EXPECT_TRUE(banner().isEmpty());
}

TEST_F(ServiceTest, MovingTheFirstOfThreeToTheEndStoresTheNewOrder) {
  const AccountID a = add(false), b = add(false), c = add(false);
  // The target is counted in the list before the move: position 3 of [a, b, c] lies behind c, so
  // taking out index 0 gives [b, c, a].
  service->moveAccounts({0}, 3);
  std::vector<AccountID> shown;
  for (const auto& acc : listed()) shown.push_back(acc.id);
  EXPECT_EQ(shown, (std::vector<AccountID>{b, c, a}));
  // The id is unknown, so this sign-out changes nothing. It serves as a barrier: moveAccounts
  // returns no future to wait on, but once this queued call is done, the write before it is done
  // too.
  settle(service->signOutAccountLocally(AccountID(Uuid::random())));  // queued after the write
  const auto stored = profile.store()->listAccounts();
  ASSERT_EQ(stored.size(), 3u);
  // Collected by id, so the test checks the stored sortOrder itself and not the order in which the
  // store happens to list the accounts.
  std::map<AccountID, std::int64_t> order;
  for (const auto& acc : stored) order[acc.id] = acc.sortOrder;
  EXPECT_EQ(order[b], 0);
  EXPECT_EQ(order[c], 1);
  EXPECT_EQ(order[a], 2);
}

TEST_F(ServiceTest, SmtpFormKeepsTheStoredPasswordAndRefusesOtherKinds) {
  const AccountID id = add(false);
  auto form = settle(service->loadSmtpFormForSettings(id)).result();
  ASSERT_TRUE(form);
  EXPECT_EQ(form->hostname, peers().sink.host());
  EXPECT_EQ(form->port, peers().sink.tls_port());
  EXPECT_TRUE(form->password.empty());  // never handed back to a form

  SmtpConnectionConfig edited = *form;
  edited.username = "  ";
  settle(service->saveSmtpSettings(id, edited));
  EXPECT_TRUE(banner().isEmpty());
  EXPECT_EQ(settle(service->loadSmtpFormForSettings(id)).result()->username, "tester@example.org");
  // The edited form still carries the empty password it was loaded with. Saving must read that as
  // "unchanged" and not overwrite the stored secret with an empty one.
  EXPECT_EQ(profile.store()->loadAccountSecret(id, "smtp"), peers().dovecot.password());

  Account exchange = listed()[0];
  exchange.id = AccountID(Uuid::random());
  exchange.providerType = ProviderType::exchangeEws;
  profile.store()->upsertAccount(exchange);
  // A copy, since listed() refers to the model's own list; the extended copy is handed back
  // through setAccounts. The extra accounts go into both the store and the model, so the service
  // finds them in either.
  auto withExchange = listed();
  withExchange.push_back(exchange);
  profile.model->accounts()->setAccounts(withExchange);
  settle(service->saveSmtpSettings(exchange.id, edited));
  EXPECT_EQ(banner(),
            QStringLiteral("SMTP settings save failed: SMTP settings apply only to IMAP/SMTP or Gmail accounts."));
  // An id that no account has gives an empty result instead of a form with defaults.
  EXPECT_FALSE(settle(service->loadSmtpFormForSettings(AccountID(Uuid::random()))).result());

  // No outgoing settings yet: the form starts empty (not the incoming server), with the address
  // as user name; a Google account has no form; without TLS the password is sent in the clear,
  // so nothing is stored unless that was accepted.
  Account bare = listed()[0];
  bare.id = AccountID(Uuid::random());
  bare.emailAddress = " bare@example.org ";
  profile.store()->upsertAccount(bare);
  // Incoming settings only. Their host and the user name "bare" differ from what the form should
  // show, so values borrowed from the incoming side would be noticed.
  profile.store()->upsertAccountConfig(bare.id, "imap", ProviderType::imapSmtp,
                                       R"({"hostname":"imap.example.org","port":993,"username":"bare","useTLS":true})");
  profile.store()->saveAccountSecret(bare.id, "imap", "bare-password");
  Account google = bare;
  google.id = AccountID(Uuid::random());
  google.providerType = ProviderType::gmail;
  profile.store()->upsertAccount(google);
  withExchange.push_back(bare);
  withExchange.push_back(google);
  profile.model->accounts()->setAccounts(withExchange);
  const auto fresh = settle(service->loadSmtpFormForSettings(bare.id)).result();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->hostname, "");
  EXPECT_EQ(fresh->port, 587);
  EXPECT_TRUE(fresh->useTLS);
  EXPECT_EQ(fresh->username, "bare@example.org");
  EXPECT_FALSE(settle(service->loadSmtpFormForSettings(google.id)).result());
  SmtpConnectionConfig clear = *fresh;
  clear.hostname = "smtp.example.org";
  clear.useTLS = false;
  // The third argument is left out, so sending without TLS has not been accepted: the save is
  // refused with a banner and no "smtp" configuration is written. The same call with true goes
  // through.
  settle(service->saveSmtpSettings(bare.id, clear));
  EXPECT_TRUE(banner().startsWith("SMTP settings save failed: ")) << banner().toStdString();
  EXPECT_FALSE(profile.store()->loadAccountConfig(bare.id, "smtp"));
  settle(service->saveSmtpSettings(bare.id, clear, true));
  EXPECT_EQ(settle(service->loadSmtpFormForSettings(bare.id)).result()->hostname, "smtp.example.org");
}

// Records the sync layer's part of the wizard sequence.
class RecordingWork final : public AccountWorkControl {
 public:
  QFuture<void> stopAccountWork(const AccountID&) override { return StoreOnlyWorkControl().stopAccountWork({}); }
  void stopEwsStreaming() override {}
  void providersRebuilt(AccountProviderRegistry& registry) override {
    // An empty registry gets its own name, so a rebuild that ran before the account had a provider
    // can't pass for a useful one.
    events.push_back(registry.content().mail.empty() ? "rebuilt-empty" : "rebuilt");
  }
  QFuture<void> startAccountAfterWizard(const AccountID&) override {
    // Noted when the call comes in, not when its future finishes, so the list shows the order in
    // which the service made its requests.
    events.push_back("first-run");
    return StoreOnlyWorkControl().startAccountAfterWizard({});
  }
  QFuture<void> refreshSelectedAccount() override {
    events.push_back("refresh");
    return StoreOnlyWorkControl().refreshSelectedAccount();
  }
  std::vector<std::string> events;
};

// Counts the requests to empty the mail window's message selection.
struct MessageSelectionClears {
  explicit MessageSelectionClears(MailSelection* selection) {
    // Tying the connection to the context member ends it together with this object, so the
    // captured pointer is not used after the counter is gone.
    QObject::connect(selection, &MailSelection::messageSelectionCleared, &context, [this] { ++count; });
  }
  QObject context;
  int count = 0;
};

TEST_F(ServiceTest, WizardSequenceChecksRebuildsRunsTheFirstSyncAndSelectsTheInbox) {
  auto work = std::make_shared<RecordingWork>();
  service->setWorkControl(work);
  peers().seedInbox(1);
  const AccountID id = add(false);
  settle(service->bootstrapAccountAfterWizard(id));
  // The order matters: the first sync needs the rebuilt providers, and the refresh comes after the
  // first sync has been requested.
  EXPECT_EQ(work->events, (std::vector<std::string>{"rebuilt", "first-run", "refresh"}));
  work->events.clear();
  EXPECT_FALSE(profile.store()->listMailboxes(id).empty());  // the check listed the folders
  EXPECT_EQ(profile.model->accounts()->selectedAccountId(), id);
  // The unified inbox shown at start stays; with a single folder shown the new inbox is selected.
  EXPECT_TRUE(profile.model->mailSelection()->selectedUnifiedMailboxRole());
  EXPECT_FALSE(profile.model->mailSelection()->selectedMailboxId());
  // Choosing a single folder leaves the unified view. The folder need not exist on the server; it
  // just has to differ from INBOX for the change to show.
  profile.model->mailSelection()->selectMailbox(MailboxID(id, "Elsewhere"));
  settle(service->bootstrapAccountAfterWizard(id));
  EXPECT_EQ(profile.model->mailSelection()->selectedMailboxId(), MailboxID(id, "INBOX"));
}

// A new account is selected with no folder and no message chosen (a unified folder shown stays);
// the providers are rebuilt and the account refreshed as asked.
TEST_F(ServiceTest, ANewAccountIsSelectedWithoutFolderOrMessageAndRefreshedWhenAsked) {
  auto work = std::make_shared<RecordingWork>();
  service->setWorkControl(work);
  auto* selection = profile.model->mailSelection();
  MessageSelectionClears clears(selection);
  const AccountID first = add(false);
  selection->selectMailbox(MailboxID(first, "INBOX"));
  // Clears the events of the first add, so the list checked below belongs to the verified second
  // add alone.
  work->events.clear();
  const AccountID second = add(true);
  EXPECT_EQ(profile.model->accounts()->selectedAccountId(), second);
  EXPECT_FALSE(selection->selectedMailboxId());
  EXPECT_FALSE(selection->selectedUnifiedMailboxRole());
  // One clear from each of the two adds; choosing a folder in between adds none.
  EXPECT_EQ(clears.count, 2);
  EXPECT_EQ(work->events, (std::vector<std::string>{"rebuilt", "refresh"}));

  // An unset rebuildProviders follows syncMailboxes: (false, unset) does neither and (true, unset)
  // does both, while an explicit value overrides it, as in (true, false), which refreshes without
  // a rebuild.
  struct Case {
    const char* name;
    bool syncMailboxes;
    std::optional<bool> rebuildProviders;
    std::vector<std::string> events;
  } cases[] = {
      {"neither", false, std::nullopt, {}},
      {"rebuild only", false, true, {"rebuilt"}},
      {"refresh only", true, false, {"refresh"}},
      {"both", true, std::nullopt, {"rebuilt", "refresh"}},
  };
  for (const auto& c : cases) {
    work->events.clear();
    selection->selectMailbox(MailboxID(second, "INBOX"));
    // Read after the folder has been chosen, so the difference of one comes from
    // finishNewAccountSelection alone.
    const int before = clears.count;
    settle(service->finishNewAccountSelection(first, c.syncMailboxes, c.rebuildProviders));
    EXPECT_EQ(work->events, c.events) << c.name;
    EXPECT_EQ(profile.model->accounts()->selectedAccountId(), first) << c.name;
    EXPECT_FALSE(selection->selectedMailboxId()) << c.name;
    EXPECT_EQ(clears.count, before + 1) << c.name;
  }
  // With a unified folder shown, selecting another account must leave the view alone, unlike the
  // single folder in the cases above.
  selection->selectUnifiedMailboxRole(MailboxRole::sent);
  settle(service->finishNewAccountSelection(second, false));
  EXPECT_EQ(selection->selectedUnifiedMailboxRole(), std::optional(MailboxRole::sent));
}

// Removing the account shown hands the mail window to the first account left with nothing chosen
// and asks it again, as a unified folder shown is; the calendar keeps to the default account.
// Removing another account while one folder is shown changes nothing there.
TEST_F(ServiceTest, RemovalClearsWhatItShowedAndTheCalendarFallsBackToTheDefaultAccount) {
  auto work = std::make_shared<RecordingWork>();
  service->setWorkControl(work);
  auto* selection = profile.model->mailSelection();
  MessageSelectionClears clears(selection);
  add(false), add(false), add(false), add(false);
  const std::vector<Account> all = listed();
  ASSERT_EQ(all.size(), 4u);
  // Four separate roles, so that the fallbacks can be told apart: the mail window goes to the
  // first account left, the calendar to the default one. If one account were both, a mix-up would
  // pass.
  const AccountID first = all[0].id, byDefault = all[1].id, shown = all[2].id, other = all[3].id;
  AccountState& state = *profile.model->accounts();
  state.setDefaultAccountId(byDefault);
  state.setCalendarSelectedAccountId(shown);
  state.setSelectedAccountId(shown);
  selection->selectMailbox(MailboxID(shown, "INBOX"));
  work->events.clear();
  const int before = clears.count;
  settle(service->deleteAccountCompletely(shown));
  EXPECT_EQ(state.calendarSelectedAccountId(), byDefault);
  EXPECT_EQ(state.selectedAccountId(), first);
  EXPECT_FALSE(selection->selectedMailboxId());
  EXPECT_EQ(clears.count, before + 1);
  // Only the last event is compared, because the removal also rebuilds the providers before it
  // asks for the refresh.
  EXPECT_EQ(work->events.back(), "refresh");

  selection->selectMailbox(MailboxID(first, "INBOX"));
  work->events.clear();
  settle(service->deleteAccountCompletely(other));
  EXPECT_EQ(selection->selectedMailboxId(), std::optional(MailboxID(first, "INBOX")));
  EXPECT_EQ(state.selectedAccountId(), first);
  // Counts refreshes instead of expecting no events at all, since a removal may still report a
  // rebuild.
  EXPECT_EQ(std::count(work->events.begin(), work->events.end(), "refresh"), 0);

  // A unified folder draws on several accounts, so removing any of them changes what is shown and
  // calls for a refresh, while the folder itself stays chosen.
  selection->selectUnifiedMailboxRole(MailboxRole::inbox);
  work->events.clear();
  settle(service->deleteAccountCompletely(byDefault));
  EXPECT_EQ(selection->selectedUnifiedMailboxRole(), std::optional(MailboxRole::inbox));
  // This time the default account itself was removed, so the calendar can't fall back to it and
  // ends at the first account, the last one left.
  EXPECT_EQ(state.calendarSelectedAccountId(), first);
  EXPECT_EQ(work->events.back(), "refresh");
}

// A sign-out reads the account's sound choices from the store again.
TEST_F(ServiceTest, SignOutReadsTheSoundChoicesAgain) {
  const AccountID id = add(false);
  AccountSoundOverrides own;
  own.useCustomSounds = true;
  // Brings the sound ids into their normal form first, so that the value read back from the store
  // can equal this one.
  own.normalizeSoundIds();
  // Written straight to the store, past the service. It therefore still answers with its earlier
  // choices in the next check, and the new ones appear after the sign-out has made it read again.
  profile.store()->upsertAccountConfig(id, "sounds", ProviderType::imapSmtp,
                                       QJsonDocument(own.toJson()).toJson(QJsonDocument::Compact).toStdString());
  EXPECT_FALSE(service->accountSoundOverrides(id).useCustomSounds);
  settle(service->signOutAccountLocally(id));
  EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
  EXPECT_EQ(service->accountSoundOverrides(id), own);
}

}  // namespace
}  // namespace accounts_test
