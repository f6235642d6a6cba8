// Per-account settings on a started application model over a real store file: the mail sync
// window (its stored text, the Exchange override, the prune that keeps the local outbox), the
// names (sender names from the signed-in profile on the HTTPS fixture), the delegated owner and
// the colour.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "accounts_fixture.hpp"
#include "signin_fixture.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_accounts/account_labels.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_platform/app_clock.hpp"

namespace accounts_test {
namespace {

using tovrin_test::Reply;

// Fields other than the flag and the internal text keep their defaults.
OutOfOfficeSettings replies(bool enabled, const std::string& internalMessage = {}) {
  OutOfOfficeSettings s;
  s.isEnabled = enabled;
  s.internalMessage = internalMessage;
  return s;
}

using std::chrono::days;
using std::chrono::system_clock;

// Counted from the real clock, not a pinned one, so ages stay right whenever the tests run. The
// cast is explicit because the clock's own tick may differ from nanoseconds.
Instant daysAgo(int n) { return std::chrono::time_point_cast<std::chrono::nanoseconds>(system_clock::now() - days(n)); }

// Files the message in one folder of the account. The folder id must match the one the test lists
// by, since MailboxID is built from the account and that text.
Message message(const AccountID& id, const std::string& providerId, const std::string& folder, Instant received) {
  Message m(id, providerId);
  m.mailboxIds = {MailboxID(id, folder)};
  m.from = MailAddress{std::string("Sender"), "sender@example.test"};
  m.to = {MailAddress{std::nullopt, "user@example.test"}};
  m.subject = "Subject " + providerId;
  m.receivedAt = received;
  m.bodyPlain = "Body";
  return m;
}

// Gives each test a service over a fresh profile with one IMAP account, present both in the store
// and in the model's list. Tests that need another provider add a changed copy of that account.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<AccountsService>(*profile.model);
    account.id = AccountID(Uuid::random());
    account.displayName = "Work";
    account.emailAddress = "me@example.test";
    account.providerType = ProviderType::imapSmtp;
    account.authType = AuthType::usernamePassword;
    account.createdAt = account.updatedAt = daysAgo(400);
    profile.store()->upsertAccount(account);
    // The list is read back from the store, so the model starts with what was really saved.
    profile.model->accounts()->setAccounts(profile.store()->listAccounts());
  }
  // The service works on the model that profile owns, so it is destroyed first.
  void TearDown() override { service.reset(); }
  // An empty text is how the tests tell that no failure was reported.
  QString banner() { return profile.model->logging()->lastErrorMessageText(); }
  // Meant for tests that keep the single fixture account; at() throws if the list is empty.
  Account listedAccount() { return profile.model->accounts()->accounts().at(0); }

  Profile profile;
  std::unique_ptr<AccountsService> service;
  Account account;
};

// Runs texts through parsing and resolving together. " 5 \n" is trimmed to 5, one month, and "+2"
// becomes 2, three days. "8" and "-1" parse but lie outside 0 to 7, while "abc", "" and "3.5" do
// not parse; all five end at the default, which is all mail here.
TEST(MailSyncWindowText, StoredTextsAndWhatTheyMean) {
  const struct {
    std::string text;
    ExchangeMailSyncFilterType window;
  } cases[] = {{" 5 \n", ExchangeMailSyncFilterType::oneMonth}, {"+2", ExchangeMailSyncFilterType::threeDays},
               {"7", ExchangeMailSyncFilterType::sixMonths},    {"8", ExchangeMailSyncFilterType::all},
               {"-1", ExchangeMailSyncFilterType::all},         {"abc", ExchangeMailSyncFilterType::all},
               {"", ExchangeMailSyncFilterType::all},           {"3.5", ExchangeMailSyncFilterType::all}};
  for (const auto& c : cases)
    EXPECT_EQ(MailSyncWindow::resolved(MailSyncWindow::parseStoredText(c.text)), c.window) << c.text;
  // With the app zone set to UTC, converting the reference leaves its wall time unchanged, so the
  // expected dates can be written directly.
  const PinnedAppClock utc(AppClock::Time{}, "UTC");
  const QDateTime ref(QDate(2026, 3, 31), QTime(12, 0), QTimeZone::utc());
  EXPECT_FALSE(MailSyncWindow::localSyncCutoffDate(ExchangeMailSyncFilterType::all, ref));
  EXPECT_EQ(*MailSyncWindow::localSyncCutoffDate(ExchangeMailSyncFilterType::oneMonth, ref),
            QDateTime(QDate(2026, 2, 28), QTime(12, 0), QTimeZone::utc()));  // no wrap into March
  // Fourteen days back from the 31st is the 17th, at the same hour.
  EXPECT_EQ(*MailSyncWindow::localSyncCutoffDate(ExchangeMailSyncFilterType::twoWeeks, ref),
            QDateTime(QDate(2026, 3, 17), QTime(12, 0), QTimeZone::utc()));
  EXPECT_EQ(MailSyncWindow::label(ExchangeMailSyncFilterType::threeMonths), QStringLiteral("Last 3 months"));
}

// The cut-off is counted on the person's wall clock: a day back across the night the clocks
// go forward is 23 hours, and a month back from just after midnight is a month of their days.
TEST(MailSyncWindowText, CutOffFollowsThePersonsCalendarAndZone) {
  using W = ExchangeMailSyncFilterType;
  // The rows sit where UTC and local counting differ. In Kiritimati, 14 hours ahead, 00:30 on 31
  // March is 10:30 on 30 March in UTC; a month back counted in UTC would be 28 February 10:30,
  // which is already 1 March there. The local count gives 28 February. The November row in Adak
  // covers the night the clocks go back, a day of 25 hours.
  const struct {
    const char* zone;
    QDate day;
    QTime time;
    W window;
    QDate cutoffDay;  // in the same zone, at the same wall time
  } cases[] = {
      {"America/Adak", QDate(2026, 3, 9), QTime(0, 30), W::oneDay, QDate(2026, 3, 8)},
      {"America/Adak", QDate(2026, 3, 10), QTime(0, 30), W::oneWeek, QDate(2026, 3, 3)},
      {"America/Adak", QDate(2026, 11, 2), QTime(0, 30), W::oneDay, QDate(2026, 11, 1)},
      {"Pacific/Kiritimati", QDate(2026, 3, 31), QTime(0, 30), W::oneMonth, QDate(2026, 2, 28)},
      {"Pacific/Kiritimati", QDate(2027, 1, 1), QTime(0, 5), W::threeDays, QDate(2026, 12, 29)},
      {"Pacific/Kiritimati", QDate(2026, 8, 31), QTime(23, 59), W::sixMonths, QDate(2026, 2, 28)},
  };
  for (const auto& c : cases) {
    // Pins both the moment and the zone for one row, so the cut-off code and the expected value
    // use the same calendar.
    const PinnedAppClock pinned(c.day, c.time, c.zone);
    const QTimeZone zone(c.zone);
    // The reference goes in as UTC, so the function has to convert it to the pinned zone itself.
    const auto cutoff = MailSyncWindow::localSyncCutoffDate(c.window, AppClock::nowUtc());
    ASSERT_TRUE(cutoff) << c.zone;
    // QDateTime compares moments, so the differing zone objects do not matter, but an hour lost to
    // a clock change would show.
    EXPECT_EQ(*cutoff, QDateTime(c.cutoffDay, c.time, zone))
        << c.zone << " " << c.day.toString(Qt::ISODate).toStdString() << " got "
        << cutoff->toUTC().toString(Qt::ISODate).toStdString();
    // The cut-off itself is inside the window and one second before it is outside.
    EXPECT_TRUE(MailSyncWindow::includesMessage(c.window, *cutoff, AppClock::nowUtc()));
    EXPECT_FALSE(MailSyncWindow::includesMessage(c.window, cutoff->addSecs(-1), AppClock::nowUtc()));
    // All mail has no cut-off, so even a date decades back is included.
    EXPECT_TRUE(MailSyncWindow::includesMessage(W::all, QDateTime(QDate(1990, 1, 1), QTime(0, 0), zone),
                                                AppClock::nowUtc()));
  }
}

// Narrows the window to a month with mail of 60, 2 and 90 days in place. Only the inbox message of
// 60 days may go: the oldest message of all sits in the outbox, so its survival cannot be due to
// its age.
TEST_F(SettingsTest, NarrowingTheWindowPrunesOldMailButKeepsTheLocalOutbox) {
  auto store = profile.store();
  store->upsertMailbox(Mailbox(std::nullopt, account.id, "INBOX", "Inbox", MailboxRole::inbox));
  store->upsertMailbox(Mailbox(std::nullopt, account.id, "local-outbox", "Outbox", MailboxRole::outbox));
  store->upsertMessages({message(account.id, "old", "INBOX", daysAgo(60)),
                         message(account.id, "new", "INBOX", daysAgo(2)),
                         message(account.id, "queued", "local-outbox", daysAgo(90))});
  // Created before the first save, because a spy counts only signals sent after it is connected.
  QSignalSpy pruned(service.get(), &AccountsService::accountMessagesPruned);

  settle(service->saveMailSyncWindow(account.id, ExchangeMailSyncFilterType::oneMonth));
  EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
  // The window is stored as its number in text form, and 5 is one month.
  EXPECT_EQ(store->loadAccountConfig(account.id, "mail_sync_window")->configJSON, "5");
  EXPECT_EQ(settle(service->effectiveMailSyncWindow(account.id)).result(), ExchangeMailSyncFilterType::oneMonth);

  std::vector<std::string> inbox;
  // Provider ids are collected so that a failure shows which message stayed or went.
  for (const auto& m : store->listMessages(MailboxID(account.id, "INBOX"))) inbox.push_back(m.providerMessageId);
  EXPECT_EQ(inbox, std::vector<std::string>{"new"});
  const auto outbox = store->listMessages(MailboxID(account.id, "local-outbox"));
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].providerMessageId, "queued");
  EXPECT_EQ(pruned.count(), 1);
  // Widened to all mail, nothing is deleted, but listeners still hear of it: counts made under the
  // narrow window grow again.
  settle(service->saveMailSyncWindow(account.id, ExchangeMailSyncFilterType::all));
  // Widening does not bring the pruned message back from anywhere; the one recent message remains.
  EXPECT_EQ(store->listMessages(MailboxID(account.id, "INBOX")).size(), 1u);
  EXPECT_EQ(pruned.count(), 2);

  // An account not listed: nothing written, banner clear.
  settle(service->saveMailSyncWindow(AccountID(Uuid::random()), ExchangeMailSyncFilterType::oneDay));
  EXPECT_TRUE(banner().isEmpty());
}

// The window the core's sync keeps is the one counts and badges use: the Exchange settings'
// integer when they hold one, else the window the person chose.
TEST_F(SettingsTest, ExchangeWindowComesFromItsOwnSettingsWhenTheyRead) {
  // The copy keeps the fixture account's id, so saving it turns the same account into an Exchange
  // one.
  Account ews = account;
  ews.providerType = ProviderType::exchangeEws;
  profile.store()->upsertAccount(ews);
  profile.model->accounts()->setAccounts({ews});
  auto store = profile.store();
  // The chosen window is one day, a value no row's own integer asks for, so a fallback to it can
  // be told from a window read out of the Exchange settings.
  store->upsertAccountConfig(ews.id, "mail_sync_window", ProviderType::exchangeEws, "1");
  // A quoted number, a fraction, an integer past the signed 64-bit range and broken JSON do not
  // count as an integer, so the chosen day applies. An integer that is read but is no window, such
  // as 9, gives all mail instead of the chosen day. 4294967299 is 2^32 + 3 and is expected to
  // count as 3, one week.
  const struct {
    std::optional<std::string> ews;
    ExchangeMailSyncFilterType window;
  } cases[] = {
      {R"({"emailAddress":"me@example.test","endpoints":{"email":"me@example.test","protocols":{}},"mailSyncFilterType":7})",
       ExchangeMailSyncFilterType::sixMonths},
      // No window of their own: the chosen one.
      {R"({"emailAddress":"me@example.test","endpoints":{"email":"me@example.test","protocols":{}}})",
       ExchangeMailSyncFilterType::oneDay},
      {R"({"emailAddress":"me@example.test","mailSyncFilterType":"5"})", ExchangeMailSyncFilterType::oneDay},
      {R"({"mailSyncFilterType":2.5})", ExchangeMailSyncFilterType::oneDay},
      {R"({"mailSyncFilterType":18446744073709551615})", ExchangeMailSyncFilterType::oneDay},
      {R"({"mailSyncFilterType":5})", ExchangeMailSyncFilterType::oneMonth},
      {R"({"mailSyncFilterType":0})", ExchangeMailSyncFilterType::all},
      {R"({"mailSyncFilterType":9})", ExchangeMailSyncFilterType::all},
      {R"({"mailSyncFilterType":4294967299})", ExchangeMailSyncFilterType::oneWeek},
      {"not json", ExchangeMailSyncFilterType::oneDay},
  };
  for (const auto& c : cases) {
    // Each row overwrites the settings of the one before, so the answer must follow the stored
    // text and not an earlier read.
    store->upsertAccountConfig(ews.id, "ews", ProviderType::exchangeEws, *c.ews);
    EXPECT_EQ(settle(service->effectiveMailSyncWindow(ews.id)).result(), c.window) << *c.ews;
  }
}

// The unified-folders toggle's "show anyway" is the one choice the schedule keeps: it lasts while
// the schedule hides the account and goes once it no longer does, so the account leaves the
// unified folders again at the end of the next work day.
TEST_F(SettingsTest, ShowAnywayFromTheToggleEndsOnceTheScheduleNoLongerHides) {
  // Walks one account through an evening, the next morning and the next evening by changing a
  // single clock variable.
  auto& schedule = service->displaySchedule();
  QDateTime clock(QDate(2026, 12, 14), QTime(19, 0), QTimeZone::utc());  // a Monday evening
  schedule.setTimeZone(QTimeZone::utc());
  // The clock is captured by reference, so assigning to the variable moves the schedule's time
  // without setting it again.
  schedule.setClock([&clock] { return clock; });
  // The hook ignores the moment the model passes and asks the schedule for its own, which keeps
  // the model on the test's clock too.
  profile.model->setAccountDisplaySchedule(
      [&schedule](const AccountID& id, Instant) { return schedule.isAccountAutomaticallyHiddenFromDisplay(id, schedule.now()); },
      {});
  // Working hours run from 8 to 18, so at 19:00 the account is outside them and the check below
  // finds it hidden.
  schedule.setAccountWorkHours(account.id, AccountWorkHoursSettings(8, 18, {2, 3, 4, 5, 6}, true, false));
  EXPECT_FALSE(profile.model->isAccountIncludedInUnifiedFolders(account.id));
  // Switching the account on while the schedule hides it is what creates the "show anyway" choice.
  profile.model->setAccountIncludedInUnifiedFolders(account.id, true);
  EXPECT_TRUE(profile.model->isAccountIncludedInUnifiedFolders(account.id));

  clock = QDateTime(QDate(2026, 12, 15), QTime(9, 0), QTimeZone::utc());
  // At 9:00 on the next day the schedule no longer hides the account, so reconciling drops the
  // choice.
  schedule.reconcileAccountDisplayScheduleIfNeeded(true);
  EXPECT_TRUE(profile.model->accounts()->accountDisplayShowDespiteScheduleAccountIds().empty());
  clock = QDateTime(QDate(2026, 12, 15), QTime(19, 0), QTimeZone::utc());
  schedule.reconcileAccountDisplayScheduleIfNeeded(true);
  // At 19:00 the account is hidden again with no one touching the toggle. The model and the
  // schedule are both asked, since they must agree.
  EXPECT_FALSE(profile.model->isAccountIncludedInUnifiedFolders(account.id));
  EXPECT_FALSE(schedule.isAccountIncludedInUnifiedFolders(account.id));
  // Removes the hook before the test ends, because it refers to a schedule that belongs to the
  // service.
  profile.model->setAccountDisplaySchedule({}, {});
}

TEST_F(SettingsTest, ColourWrittenAsGivenOnlyWhenItChangesAndDrawnOnlyWhenItReads) {
  settle(service->setAccountDefaultColor(account.id, QStringLiteral("#1a2b3c")));
  // The model's list and the store are checked separately, since a save has to reach both.
  EXPECT_EQ(listedAccount().defaultColorHex, "#1a2b3c");
  EXPECT_EQ(profile.store()->listAccounts().at(0).defaultColorHex, "#1a2b3c");
  EXPECT_EQ(service->accountBorderColor(account.id), QColor(0x1a, 0x2b, 0x3c));
  // Kept to prove below that setting an equal colour writes nothing: a save could leave the text
  // alone and still move this stamp.
  const Instant written = listedAccount().updatedAt;

  // Without the blanks, the missing # and the letter case this is still 1A2B3C, so the stored
  // spelling stays.
  settle(service->setAccountDefaultColor(account.id, QStringLiteral("  1A2B3C ")));  // the same colour
  EXPECT_EQ(listedAccount().defaultColorHex, "#1a2b3c");
  EXPECT_EQ(listedAccount().updatedAt, written);

  settle(service->setAccountDefaultColor(account.id, QStringLiteral("12345")));
  // Five digits do not form a colour, yet the text is stored as typed; only drawing treats it as
  // no colour.
  EXPECT_EQ(profile.store()->listAccounts().at(0).defaultColorHex, "12345");
  EXPECT_FALSE(service->accountBorderColor(account.id).isValid());  // the view's accent colour
  // An unknown account also gets an invalid colour rather than an error.
  EXPECT_FALSE(service->accountBorderColor(AccountID(Uuid::random())).isValid());
}

// Blanks typed around the name survive saving and are removed only when the title is made: " Home
// " is stored, "Home" is shown.
TEST_F(SettingsTest, NamesAndDelegatedOwnerAreStoredAsGivenAndReloaded) {
  settle(service->updateAccountBasics(account.id, QStringLiteral(" Home "), QStringLiteral("home@example.test")));
  settle(service->setAccountDelegatedMailboxOwnerEmail(account.id, QStringLiteral("boss@example.test")));
  const Account stored = profile.store()->listAccounts().at(0);
  EXPECT_EQ(stored.displayName, " Home ");
  EXPECT_EQ(stored.emailAddress, "home@example.test");
  EXPECT_EQ(stored.delegatedMailboxOwnerEmail, "boss@example.test");
  // Compares whole accounts, so a field that reached the store but not the model's list, or the
  // other way round, fails here.
  EXPECT_EQ(listedAccount(), stored);
  EXPECT_EQ(accountPickerTitle(stored), QStringLiteral("Home"));
  // An id that is not listed is ignored quietly, without a banner.
  settle(service->updateAccountBasics(AccountID(Uuid::random()), QStringLiteral("x"), QStringLiteral("y")));
  EXPECT_TRUE(banner().isEmpty());
}

// Covers the label helpers on a bare account, with no store or service.
TEST(AccountLabels, PickerTitlesSenderLabelsAndColourForms) {
  Account a;
  a.emailAddress = " Me@Example.test ";
  const struct {
    std::string name;
    // A name that equals the address apart from case, and a blank name, both give way to the
    // trimmed address in its own spelling.
    const char* title;
  } titles[] = {{"  Work ", "Work"}, {"me@example.TEST", "Me@Example.test"}, {"  ", "Me@Example.test"}};
  for (const auto& t : titles) {
    a.displayName = t.name;
    EXPECT_EQ(accountPickerTitle(a), QString::fromUtf8(t.title)) << t.name;
  }
  a.senderDisplayName = " Me ";
  // With a sender name both parts are trimmed before they are joined; without one the label is the
  // bare address.
  EXPECT_EQ(composeFromPickerLabel(a), QStringLiteral("Me <Me@Example.test>"));
  a.senderDisplayName = std::nullopt;
  EXPECT_EQ(composeFromPickerLabel(a), QStringLiteral("Me@Example.test"));
  EXPECT_EQ(normalizedColorHex(QStringLiteral(" #a1b2c3 ")), QStringLiteral("A1B2C3"));
  // A lone # has text, so it gives an empty string; blank or missing input gives no value at all.
  // Callers can tell the two apart.
  EXPECT_EQ(normalizedColorHex(QStringLiteral("#")), QString());
  EXPECT_EQ(normalizedColorHex(QStringLiteral("  ")), std::nullopt);
  EXPECT_EQ(normalizedColorHex(std::nullopt), std::nullopt);
}

// A fixed access token for every account, or a refused one.
class FixedTokens final : public AccountTokenSource {
 public:
  std::string ensureGmailAccessToken(const AccountID&) override { return token(); }
  std::string ensureGraphAccessToken(const AccountID&) override { return token(); }
  std::string ensureGraphMailboxRulesAccessToken(const AccountID&) override { return token(); }
  std::string exchangeOnlineAccessToken(const AccountID&, const std::string&, const std::string&) override {
    return token();
  }
  // Atomic because tokens are asked for inside core tasks while the test body changes the flag.
  std::atomic<bool> fail{false};

 private:
  std::string token() {
    // Thrown in place of a token, so callers meet a refusal before they can send any request.
    if (fail) throw ProviderError::authFailed();
    return "profile-token";
  }
};

TEST(SenderNameFromDirectory, OwnAddressFirstElseTheFirstContact) {
  const AccountID a(Uuid::random());
  // Builds a contact whose addresses may be empty, which the fallback cases need.
  auto contact = [&](const char* name, std::vector<std::string> emails) {
    Contact c(std::nullopt, a, name, name);
    c.emails = std::move(emails);
    return c;
  };
  const std::string me = "me@corp.test";
  // The second contact wins over the first because its address matches apart from case, and its
  // name comes back trimmed.
  EXPECT_EQ(senderNameFromDirectory({contact("Other", {"x@corp.test"}), contact(" Me Myself ", {"ME@corp.TEST"})}, me),
            "Me Myself");
  EXPECT_EQ(senderNameFromDirectory({contact("First", {"x@corp.test"}), contact("Second", {"y@corp.test"})}, me),
            "First");
  // The matching contact has a blank name, so the first contact's name is used although it has no
  // address.
  EXPECT_EQ(senderNameFromDirectory({contact("First", {}), contact("  ", {"me@corp.test"})}, me), "First");
  // With no match and a blank first name there is nothing left to fall back on.
  EXPECT_EQ(senderNameFromDirectory({contact(" ", {})}, me), std::nullopt);
  EXPECT_EQ(senderNameFromDirectory({}, me), std::nullopt);
}

// A Google account's directory is searched through its own provider (Google People), with the
// account's token; an IMAP account has none and finds nobody without asking anything.
TEST_F(SettingsTest, GoogleAccountsSearchTheirDirectory) {
  signin_test::ServerFixture fixture;
  fixture.writeSettings(*profile.preferences);
  ::setenv("TOVRIN_BASE_URL_GOOGLE_PEOPLE", (fixture.server.base_url() + "/people").c_str(), 1);
  // The canned answer holds one person, so the size check below also shows that nothing else was
  // mixed in.
  fixture.server.on("GET", "/people/people:searchDirectoryPeople",
                    Reply::json(R"({"people":[{"resourceName":"people/1","names":[{"displayName":"Ada Lovelace"}],)"
                                R"("emailAddresses":[{"value":"ada@corp.example"}]}]})"));
  service->setTokenSource(std::make_shared<FixedTokens>());
  // A second account with its own id, so the IMAP account stays listed and can be searched at the
  // end of the test.
  Account google = account;
  google.id = AccountID(Uuid::random());
  google.providerType = ProviderType::gmail;
  google.authType = AuthType::oauthPkce;
  profile.store()->upsertAccount(google);
  profile.model->accounts()->setAccounts(profile.store()->listAccounts());
  // The providers are rebuilt once the Google account is both stored and listed, so that the
  // search has one to go through.
  settle(service->rebuildProvidersFromPersistence());

  const auto found = settle(service->searchDirectory(google.id, QStringLiteral("ada"))).result();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().displayName, "Ada Lovelace");
  // Counts only requests that carry the fixed token, so a request sent without it would leave the
  // count at zero.
  std::size_t asked = 0;
  for (const auto& r : fixture.server.requests())
    asked += r.path == "/people/people:searchDirectoryPeople" &&
             r.header("Authorization") == std::optional<std::string>("Bearer profile-token");
  EXPECT_EQ(asked, 1u);
  EXPECT_TRUE(settle(service->searchDirectory(account.id, QStringLiteral("ada"))).result().empty());
  ::unsetenv("TOVRIN_BASE_URL_GOOGLE_PEOPLE");
}

// Follows the name from provider to store for each kind of account, counting requests to show when
// the stored name is used instead of the network.
TEST_F(SettingsTest, SenderNameFromTheStoreElseFromTheSignedInProfileStoredOnce) {
  signin_test::ServerFixture fixture;
  fixture.writeSettings(*profile.preferences);
  // The names in both answers are padded with blanks, so the expected values also prove the
  // trimming.
  fixture.server.on("GET", "/v1.0/me", Reply::json(R"({"displayName":"  Ada Lovelace ","mail":"me@example.test"})"));
  fixture.server.on("GET", "/oauth2/v3/userinfo", Reply::json(R"({"email":"me@example.test","name":" Grace "})"));
  // A request counts only when both its path and its token match.
  const auto asked = [&](const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : fixture.server.requests())
      n += r.path == path && r.header("Authorization") == std::optional<std::string>("Bearer profile-token");
    return n;
  };
  // The test keeps its own handle so that it can make the tokens fail later on.
  auto tokens = std::make_shared<FixedTokens>();
  service->setTokenSource(tokens);
  // Saves a copy under a new id and refreshes the model's list, since the service looks accounts
  // up there and would not find one that is only stored.
  const auto added = [&](ProviderType type, std::optional<std::string> stored) {
    Account a = account;
    a.id = AccountID(Uuid::random());
    a.providerType = type;
    a.senderDisplayName = std::move(stored);
    profile.store()->upsertAccount(a);
    profile.model->accounts()->setAccounts(profile.store()->listAccounts());
    return a.id;
  };
  // Reads the store, not the model. The "(gone)" text keeps a missing account from passing as one
  // without a name.
  const auto storedName = [&](const AccountID& id) {
    for (const auto& a : profile.store()->listAccounts())
      if (a.id == id) return a.senderDisplayName;
    return std::optional<std::string>("(gone)");
  };

  // IMAP: nothing to ask.
  EXPECT_EQ(settle(service->resolvedSenderDisplayName(account.id)).result(), std::nullopt);
  // Checked before any other account exists, so the total must still be zero.
  EXPECT_EQ(fixture.server.requests().size(), 0u);

  // Microsoft 365: a blank stored name counts as none; the profile's name is stored once.
  const AccountID graph = added(ProviderType::microsoftGraph, "   ");
  EXPECT_EQ(settle(service->resolvedSenderDisplayName(graph)).result(), "Ada Lovelace");
  // The second call is answered from the stored name, which is why the count below stays at one.
  EXPECT_EQ(settle(service->resolvedSenderDisplayName(graph)).result(), "Ada Lovelace");
  EXPECT_EQ(asked("/v1.0/me"), 1u);
  EXPECT_EQ(storedName(graph), "Ada Lovelace");

  // Google: the user info's name.
  const AccountID gmail = added(ProviderType::gmail, std::nullopt);
  EXPECT_EQ(settle(service->resolvedSenderDisplayName(gmail)).result(), "Grace");
  EXPECT_EQ(asked("/oauth2/v3/userinfo"), 1u);
  EXPECT_EQ(storedName(gmail), "Grace");

  // The same name again writes nothing.
  Instant before{};
  for (const auto& a : profile.model->accounts()->accounts())
    if (a.id == graph) before = a.updatedAt;
  // The leading blank is trimmed away before the comparison, so the name equals the stored one and
  // the time stamp must not move.
  settle(service->updateSenderDisplayName(graph, std::string(" Ada Lovelace")));
  for (const auto& a : profile.model->accounts()->accounts())
    if (a.id == graph) {
      EXPECT_EQ(a.updatedAt, before);
    }

  // A profile without a name, a refused profile request, a refused token: no name, nothing
  // stored, no banner.
  const AccountID other = added(ProviderType::microsoftGraph, std::nullopt);
  // Replaces the earlier answer for the same path; the account added above has no stored name, so
  // each of the three calls goes back to the provider.
  fixture.server.on("GET", "/v1.0/me", Reply::json(R"({"displayName":"  ","mail":"me@example.test"})"));
  EXPECT_EQ(settle(service->resolvedSenderDisplayName(other)).result(), std::nullopt);
  fixture.server.on("GET", "/v1.0/me", Reply::json(R"({"error":{"code":"ServiceUnavailable"}})", 503));
  EXPECT_EQ(settle(service->resolvedSenderDisplayName(other)).result(), std::nullopt);
  // The token is refused before the profile request is made, so this attempt does not reach the
  // server.
  tokens->fail = true;
  EXPECT_EQ(settle(service->resolvedSenderDisplayName(other)).result(), std::nullopt);
  // One request from the first Microsoft account, one that returned a blank name and one answered
  // with 503 make three.
  EXPECT_EQ(asked("/v1.0/me"), 3u);
  EXPECT_EQ(storedName(other), std::nullopt);
  EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
}

// Saves one override of each kind, then compares three views: the stored text, the sound played
// and the overrides after a reload.
TEST_F(SettingsTest, AccountSoundsStoredInItsSettingsAndResolvedPerSlot) {
  using Slot = TovrinMailSoundSettings::Slot;
  // Without an entry of its own the account plays the global sound.
  EXPECT_EQ(service->soundName(Slot::newMail, account.id), TovrinMailSoundSettings::soundName(Slot::newMail));
  // The sound for deleted messages is left unset on purpose, to see an empty choice stored and
  // resolved.
  AccountSoundOverrides own;
  own.useCustomSounds = true;
  own.newMail = "none";
  own.messageSent = " Pop ";
  own.reminders = "NoSuchSound";
  settle(service->saveAccountSoundOverrides(account.id, own));
  EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
  const auto stored = nlohmann::json::parse(profile.store()->loadAccountConfig(account.id, "sounds")->configJSON);
  // Storage keeps the choices as given: the blanks around Pop, the unknown name and the empty
  // entry are all still there.
  EXPECT_EQ(stored, (nlohmann::json{{"useCustomSounds", true},
                                    {"reminders", "NoSuchSound"},
                                    {"newMail", "none"},
                                    {"messageDeleted", ""},
                                    {"messageSent", " Pop "}}));
  EXPECT_EQ(service->soundName(Slot::newMail, account.id), QStringLiteral("none"));
  // Blanks are dropped when the sound is looked up, not when it is saved.
  EXPECT_EQ(service->soundName(Slot::messageSent, account.id), QStringLiteral("Pop"));
  EXPECT_EQ(service->soundName(Slot::reminders, account.id), QStringLiteral("Glass"));  // the slot's own default
  // The empty choice resolves to this slot's default.
  EXPECT_EQ(service->soundName(Slot::messageDeleted, account.id), QStringLiteral("Purr"));

  settle(service->reloadAccountSoundOverridesFromStore());
  EXPECT_EQ(service->accountSoundOverrides(account.id).reminders, QStringLiteral("Glass"));  // normalised on reading
  profile.store()->upsertAccountConfig(account.id, "sounds", account.providerType, R"({"useCustomSounds":true})");
  settle(service->reloadAccountSoundOverridesFromStore());
  // The entry holds only the switch, which does not decode, so the account falls back to default
  // overrides although the text says true.
  EXPECT_FALSE(service->accountSoundOverrides(account.id).useCustomSounds);  // partial: the global sounds
  // An account that is not listed is skipped before anything is written, so no banner appears.
  settle(service->saveAccountSoundOverrides(AccountID(Uuid::random()), own));
  EXPECT_TRUE(banner().isEmpty());
}

// A refusal has to show up in three places: in the returned future, in the banner and in the log.
// Load and save are each tried once.
TEST_F(SettingsTest, AutomaticRepliesOfAnImapAccountAreRefusedWithBannerAndErrorLog) {
  EXPECT_FALSE(service->supportsAccountOutOfOffice(account));
  auto load = settle(service->fetchOutOfOfficeSettings(account));
  // The future carries the bare reason; the banner puts the failed action in front of it.
  EXPECT_EQ(failureText(load), QStringLiteral("Out of office is not available for IMAP-only accounts."));
  EXPECT_EQ(banner(),
            QStringLiteral("Out of office load failed: Out of office is not available for IMAP-only accounts."));
  profile.model->logging()->setLogMinimumLevel(AppLogLevel::debug);
  OutOfOfficeSettings away = replies(true);
  auto save = settle(service->applyOutOfOfficeSettings(account, away));
  EXPECT_FALSE(failureText(save).isEmpty());
  EXPECT_TRUE(banner().startsWith(QStringLiteral("Out of office save failed: ")));
  // A set, so the order of the log entries and repeated ones do not matter.
  std::set<std::string> operations;
  for (const auto& entry : settle(profile.model->logging()->fetchLogsForUI(50)).result()) {
    // Other parts of the model log as well, so entries from elsewhere are passed over.
    if (entry.source != QStringLiteral("account.oof")) continue;
    const auto context = nlohmann::json::parse(entry.contextJSON.value_or(QString()).toStdString());
    operations.insert(context["operation"].get<std::string>());
    EXPECT_EQ(context["accountId"], account.id.uuidString());
    // The enabled flag is checked only for a save, where it must match the settings that were
    // handed in.
    if (context["operation"] == "save") {
      EXPECT_EQ(context["enabled"], true);
    }
    EXPECT_EQ(context["error"], "Out of office is not available for IMAP-only accounts.");
  }
  EXPECT_EQ(operations, (std::set<std::string>{"load", "save"}));
  EXPECT_TRUE(service->displaySchedule().outOfOfficeCache().empty());  // failures leave the cache
  // The help text is still given for an account whose automatic replies are refused.
  EXPECT_EQ(service->outOfOfficeDeclineMeetingsHelpText(account),
            QStringLiteral("Incoming meeting requests are declined automatically. Meetings you organize stay on the "
                           "calendar so others can still attend."));
}

}  // namespace
}  // namespace accounts_test
