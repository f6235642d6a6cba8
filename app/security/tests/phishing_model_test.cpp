// The model's phishing state over a real store and the core scanner: queued scans, hydration,
// the background batch and run, the start-up catch-up, overrides and the draft advisory. The
// application model is stood in for by a small host that records what it was asked to do.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <algorithm>
#include <functional>
#include <unordered_map>

#include "security_fixture.hpp"
#include "tovrin_app_security/phishing_model.hpp"
#include "tovrin_app_security/phishing_scan_service.hpp"
#include "tovrin_app_security/url_reputation.hpp"
#include "wait_bound.hpp"

using namespace tovrin_app;
using security_test::Fixture;

namespace {

class Host final : public PhishingModelHost {
 public:
  std::vector<Account> accountList;
  std::map<AccountID, std::vector<Mailbox>> mailboxes;
  std::vector<Message> cached;
  std::optional<Message> selected;
  std::vector<MessageID> deselected;
  std::vector<std::pair<std::vector<Message>, MailboxID>> moves;
  std::vector<std::pair<Message, MailboxID>> reportedMoves;
  std::optional<QString> lastError;
  std::vector<QString> logs;
  std::vector<MailboxID> refreshed;
  std::optional<QString> reportAnswer;
  int reports = 0;

  std::vector<Account> accounts() const override { return accountList; }
  std::vector<Mailbox> cachedMailboxes(const AccountID& a) const override {
    const auto it = mailboxes.find(a);
    return it == mailboxes.end() ? std::vector<Mailbox>{} : it->second;
  }
  std::vector<Message> cachedMessages() const override { return cached; }
  std::optional<Message> selectedMessage() const override { return selected; }
  void deselect(const MessageID& id) override { deselected.push_back(id); }
  void moveMessagesLocally(const std::vector<Message>& m, const MailboxID& to) override { moves.emplace_back(m, to); }
  void moveReportedMessageLocally(const Message& m, const MailboxID& to) override { reportedMoves.emplace_back(m, to); }
  void setLastError(const std::optional<QString>& m) override { lastError = m; }
  void log(AppLogLevel, const QString& source, const QString& message) override { logs.push_back(source + " " + message); }
  void reportPhishingOnServer(const Message&, std::function<void(std::optional<QString>)> done) override {
    ++reports;
    done(reportAnswer);
  }
  void refreshMessages(const AccountID&, const MailboxID& m) override { refreshed.push_back(m); }
  std::vector<MailboxID> mailboxReloadIds(const Message& m) const override { return m.mailboxIds; }
};

// Runs the event loop until the condition holds (a guard against a hang, not a timing check).
bool settle(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > app_test::kWaitBound) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThreadPool::globalInstance()->waitForDone(1);
  }
  return true;
}

// A message as the lists in memory hold it: no bodies, no source.
Message listRow(Message m) {
  m.bodyHtml.reset();
  m.bodyPlain.reset();
  m.rawRFC822.reset();
  return m;
}

template <class T>
void wait(QFuture<T> f) {
  ASSERT_TRUE(settle([&] { return f.isFinished(); }));
  QCoreApplication::processEvents();
}

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Account a;
    a.id = f.account;
    a.emailAddress = "me@example.test";
    a.providerType = ProviderType::imapSmtp;
    host.accountList = {a};
    host.mailboxes[f.account] = {Mailbox(std::nullopt, f.account, "INBOX", "INBOX", MailboxRole::inbox)};
    model = std::make_unique<PhishingModel>(std::shared_ptr<MailStore>(&f.store, [](MailStore*) {}), pool, *f.settings,
                                            reputation, host);
  }
  void TearDown() override {
    model.reset();
    pool.waitForDone();
  }
  // `n` messages named `prefix` and their number: phishing, clean and plain in turn, every fifth
  // listed with its body not fetched yet.
  std::vector<Message> arrivals(std::size_t n, const std::string& prefix) const {
    std::vector<Message> messages;
    for (std::size_t k = 0; k < n; ++k) {
      const std::string id = prefix + std::to_string(k);
      Message m = k % 3 == 0   ? security_test::fixtureMessage(f.account, f.inbox, "phish_bank", id)
                  : k % 3 == 1 ? security_test::fixtureMessage(f.account, f.inbox, "newsletter_ok", id)
                               : security_test::message(f.account, f.inbox, id, 1000 + std::int64_t(k));
      if (k % 5 == 4) m = listRow(m);
      messages.push_back(m);
    }
    return messages;
  }
  bool allScanned(const std::vector<Message>& messages) const {
    return std::all_of(messages.begin(), messages.end(),
                       [&](const Message& m) { return model->findings(m.id) && !model->isScanInFlight(m.id); });
  }
  // The model's verdict and stored result for `m` against a scan of it alone in `reference`, a
  // store that held the same; that scan's findings.
  PhishingScanFindings expectTheVerdictOfAScanAlone(const Message& m, Fixture& reference) {
    const auto alone = PhishingScanService::scanAndPersist(*reference.store.loadMessageText(m.id), reference.store,
                                                          *reference.settings, reputation);
    EXPECT_EQ(model->findings(m.id), alone);
    const auto stored = f.store.loadPhishingScanResult(f.account, m.id);
    const auto want = reference.store.loadPhishingScanResult(reference.account, m.id);
    EXPECT_EQ(stored.has_value(), want.has_value());
    if (stored && want) {
      EXPECT_EQ(stored->bodyHash, want->bodyHash);
      EXPECT_EQ(stored->findingsJSON, want->findingsJSON);
      EXPECT_EQ(stored->scanEngineVersion, want->scanEngineVersion);
    }
    return alone;
  }
  Fixture f;
  QThreadPool pool;
  UrlReputationService reputation;
  Host host;
  std::unique_ptr<PhishingModel> model;
};

}  // namespace

TEST_F(ModelTest, QueuedScansOncePerMessage) {
  const Message p = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "q1");
  const Message n = security_test::fixtureMessage(f.account, f.inbox, "newsletter_ok", "q2");
  f.store.upsertMessages({p, n});
  model->enqueuePhishingScansForReceivedMessages({p, p, n});
  model->enqueuePhishingScansForReceivedMessages({});
  ASSERT_TRUE(settle([&] { return model->findings(p.id) && model->findings(n.id) && !model->isScanInFlight(n.id); }));
  EXPECT_NE(model->findings(p.id)->severity, PhishingSeverity::none);
  EXPECT_EQ(model->findings(n.id), PhishingScanFindings::empty());
  EXPECT_EQ(f.scanWrites(), 2u);

  // Named by id, as a sync reports them: read from the store with their bodies; a gone id is skipped.
  const Message stored = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "q4");
  f.store.upsertMessages({stored});
  model->enqueuePhishingScansForStoredMessages({MessageID(f.account, "gone"), stored.id, stored.id});
  ASSERT_TRUE(settle([&] { return model->findings(stored.id) && !model->isScanInFlight(stored.id); }));
  EXPECT_NE(model->findings(stored.id)->severity, PhishingSeverity::none);
  EXPECT_EQ(f.scanWrites(), 3u);

  const Message again = security_test::message(f.account, f.inbox, "q3", 3000);
  auto first = model->performPhishingScanIfNeeded(again);
  auto second = model->performPhishingScanIfNeeded(again);
  EXPECT_TRUE(second.isFinished()) << "a scan already under way is not started twice";
  EXPECT_TRUE(model->isScanInFlight(again.id));
  wait(first);
  ASSERT_TRUE(settle([&] { return !model->isScanInFlight(again.id); }));
  EXPECT_EQ(f.scanWrites(), 4u);
}

TEST_F(ModelTest, ChecksOffFailuresAndHydration) {
  Message p = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "h1");
  f.store.upsertMessage(p);
  f.settings->setPhishingMasterEnabled(false, std::nullopt);
  wait(model->performPhishingScanIfNeeded(p));
  EXPECT_EQ(model->findings(p.id), PhishingScanFindings::empty());
  EXPECT_EQ(f.scanWrites(), 0u);
  f.settings->setPhishingMasterEnabled(true, std::nullopt);

  wait(model->performPhishingScanIfNeeded(p));
  const auto found = model->findings(p.id);
  ASSERT_TRUE(found && found->severity != PhishingSeverity::none);

  wait(model->hydratePhishingFindingsFromStore(p));
  EXPECT_EQ(model->findings(p.id), found);

  Message broken = p;
  broken.bodyPlain = std::string("\xff not text");
  wait(model->performPhishingScanIfNeeded(broken));
  ASSERT_TRUE(host.lastError.has_value());
  EXPECT_TRUE(host.lastError->startsWith("Phishing scan failed: "));
  EXPECT_EQ(model->findings(p.id), found) << "a failed scan leaves the earlier findings";
  // Told once for this text: looked at again, it is neither tried nor told again.
  host.lastError.reset();
  const auto writes = f.scanWrites();
  for (int look = 0; look < 2; ++look) {
    wait(model->hydratePhishingFindingsFromStore(broken));
    wait(model->performPhishingScanIfNeeded(broken));
  }
  EXPECT_FALSE(host.lastError.has_value()) << host.lastError.value_or(QString()).toStdString();
  EXPECT_EQ(f.scanWrites(), writes);
  EXPECT_EQ(model->findings(p.id), found);
  // Another text is tried again, and told.
  Message brokenAgain = broken;
  brokenAgain.bodyPlain = std::string("\xfe still not text");
  wait(model->performPhishingScanIfNeeded(brokenAgain));
  ASSERT_TRUE(host.lastError.has_value());
  EXPECT_TRUE(host.lastError->startsWith("Phishing scan failed: "));
  f.store.upsertMessage(p);

  Message edited = p;
  edited.bodyPlain = *p.bodyPlain + "!";
  wait(model->hydratePhishingFindingsFromStore(edited));
  EXPECT_FALSE(model->findings(p.id).has_value()) << "a result for another body is taken away";
}

// Many arrivals at once (a first sync's listing) are scanned several to a pool job, each job's
// verdicts stored in one write; every message gets the verdict a scan of it alone stores, gone
// and exempt ones none.
TEST_F(ModelTest, ManyArrivalsGetTheVerdictsOfScansOneByOne) {
  const std::size_t n = 2 * PhishingModel::storedScansPerJob + 3;
  const std::vector<Message> messages = arrivals(n, "arrival");
  const MessageID exempt = messages[3].id;
  Fixture reference;
  for (Fixture* fixture : {&f, &reference}) {
    fixture->store.upsertMessages(messages);
    fixture->store.insertPhishingNotPhishingRule(fixture->account, exempt);
  }
  std::vector<MessageID> ids;
  for (const Message& m : messages) ids.push_back(m.id);
  ids.insert(ids.begin() + 5, MessageID(f.account, "gone"));
  f.real.handle->clear();
  model->enqueuePhishingScansForStoredMessages(ids);
  ASSERT_TRUE(settle([&] { return allScanned(messages); }));
  const std::size_t jobs = (ids.size() + PhishingModel::storedScansPerJob - 1) / PhishingModel::storedScansPerJob;
  EXPECT_EQ(f.scanWrites(), jobs) << "one write a job";
  std::size_t phishing = 0;
  for (const Message& m : messages) {
    SCOPED_TRACE(m.id.providerMessageId);
    const auto alone = expectTheVerdictOfAScanAlone(m, reference);
    if (alone.severity != PhishingSeverity::none) ++phishing;
  }
  EXPECT_FALSE(f.store.loadPhishingScanResult(f.account, exempt)) << "a message marked not phishing";
  EXPECT_FALSE(f.store.loadPhishingScanResult(f.account, MessageID(f.account, "gone")));
  EXPECT_GT(phishing, 0u);
  EXPECT_FALSE(host.lastError.has_value());
}

// A sync's arrivals are scanned where they are stored: one store call a job scans its messages
// on their stored text (no message's text read here, no check of its own), and every message
// gets the verdict a scan of it alone stores: exempt by its own or its sender's mark, a current
// stored result kept, an outdated one replaced, a gone one none.
TEST_F(ModelTest, ArrivalsAreScannedInTheStoreWithTheVerdictsOfScansOneByOne) {
  const std::size_t n = PhishingModel::storedScansPerJob + 6;
  std::vector<Message> messages = arrivals(n, "stored");
  messages[8].from = MailAddress{std::nullopt, "Marked@Example.test"};
  const MessageID exempt = messages[3].id;
  const std::size_t current = 6, outdated = 12;
  Fixture reference;
  for (Fixture* fixture : {&f, &reference}) {
    fixture->store.upsertMessages(messages);
    fixture->store.insertPhishingNotPhishingRule(fixture->account, exempt);
    fixture->store.insertPhishingNotPhishingSender(fixture->account, "marked@example.test");
    for (const std::size_t k : {current, outdated})
      PhishingScanService::scanAndPersist(*fixture->store.loadMessageText(messages[k].id), fixture->store,
                                          *fixture->settings, reputation);
    Message edited = messages[outdated];
    edited.bodyPlain = *edited.bodyPlain + " Verify your account now at http://verify-now.example.ru/login";
    fixture->store.upsertMessage(edited);
  }
  std::vector<MessageID> ids;
  for (const Message& m : messages) ids.push_back(m.id);
  ids.insert(ids.begin() + 2, MessageID(f.account, "gone"));
  const auto kept = f.store.loadPhishingScanResult(f.account, messages[current].id);
  ASSERT_TRUE(kept.has_value());
  f.real.handle->clear();
  model->enqueuePhishingScansForStoredMessages(ids);
  ASSERT_TRUE(settle([&] { return allScanned(messages); }));
  const std::size_t jobs = (ids.size() + PhishingModel::storedScansPerJob - 1) / PhishingModel::storedScansPerJob;
  std::size_t scans = 0, writes = 0;
  for (const auto& call : f.real.handle->calls()) {
    SCOPED_TRACE(call.operation);
    EXPECT_TRUE(call.operation == "scanStoredMessagesForPhishing" || call.operation == "upsertPhishingScanResults");
    scans += call.operation == "scanStoredMessagesForPhishing";
    writes += call.operation == "upsertPhishingScanResults";
  }
  EXPECT_EQ(scans, jobs);
  EXPECT_EQ(writes, jobs);
  for (const Message& m : messages) {
    SCOPED_TRACE(m.id.providerMessageId);
    expectTheVerdictOfAScanAlone(m, reference);
    const auto stored = f.store.loadPhishingScanResult(f.account, m.id);
    if (m.id == messages[current].id) {
      ASSERT_TRUE(stored);
      EXPECT_EQ(*stored, *kept) << "a current result is kept as it is";
    }
  }
  EXPECT_EQ(model->findings(messages[8].id), PhishingScanFindings::empty());
  EXPECT_FALSE(f.store.loadPhishingScanResult(f.account, exempt));
  EXPECT_FALSE(f.store.loadPhishingScanResult(f.account, messages[8].id)) << "a sender marked not phishing";
  EXPECT_NE(model->findings(messages[outdated].id)->severity, PhishingSeverity::none);
  EXPECT_FALSE(host.lastError.has_value());
}

// The reader reads a message's stored verdict while a newer result is published (here the checks
// turned off, which publishes at once): the read's answer, coming after, is not put over it.
TEST_F(ModelTest, AStoredVerdictReadBeforeANewerResultLeavesIt) {
  Message p = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "h2");
  f.store.upsertMessage(p);
  wait(model->performPhishingScanIfNeeded(p));
  ASSERT_TRUE(model->findings(p.id) && model->findings(p.id)->severity != PhishingSeverity::none);
  auto hydrated = model->hydratePhishingFindingsFromStore(p);
  pool.waitForDone();  // the stored verdict is read; its answer waits for the event loop
  f.settings->setPhishingMasterEnabled(false, std::nullopt);
  wait(model->performPhishingScanIfNeeded(p));
  wait(hydrated);
  EXPECT_EQ(model->findings(p.id), PhishingScanFindings::empty());
  f.settings->setPhishingMasterEnabled(true, std::nullopt);
}

TEST(BackgroundBatch, UnreadFirstNewestFirst) {
  const AccountID a(*Uuid::parse("0000000A-0000-4000-8000-00000000000A"));
  std::vector<Message> all;
  for (int i = 0; i < 110; ++i) {
    Message m(a, "m" + std::to_string(i));
    m.receivedAt = instantFromUnixSeconds(1000 + i);
    if (i >= 10) m.flags.insert(MessageFlag::read);
    all.push_back(m);
  }
  const auto batch = PhishingModel::backgroundBatch(all, 40);
  ASSERT_EQ(batch.size(), 40u);
  EXPECT_EQ(batch[0].providerMessageId, "m9");
  EXPECT_EQ(batch[9].providerMessageId, "m0");
  EXPECT_EQ(batch[10].providerMessageId, "m109");
  EXPECT_EQ(batch[39].providerMessageId, "m80");
  EXPECT_EQ(PhishingModel::backgroundBatch(all, 5).back().providerMessageId, "m5");
}

// The batch read a page at a time from a real store file is the batch of the whole folder, and
// the read stops once the batch is known: only a folder whose unread rows are not all among the
// newest is read further down.
TEST_F(ModelTest, BackgroundBatchReadsPagesUntilTheBatchIsKnown) {
  const auto pageCalls = [&] {
    std::size_t pages = 0;
    for (const auto& c : f.real.handle->calls()) {
      EXPECT_NE(c.operation, "listMessages") << "the whole folder was read";
      if (c.operation == "listMessagesForDisplayPage") ++pages;
    }
    return pages;
  };
  const struct {
    const char* name;
    int rows;
    std::function<bool(int)> unread;  // by age, 0 the newest
    int scannedBefore;                // the newest rows already scanned
    int cap;
    std::size_t pages;
  } cases[] = {
      {"fewer rows than the cap", 12, [](int i) { return i % 4 == 0; }, 0, 40, 1},
      {"exactly the cap, all unread", 40, [](int) { return true; }, 0, 40, 1},
      {"more than the cap, all read", 450, [](int) { return false; }, 0, 40, 1},
      {"more unread than the cap on top", 450, [](int i) { return i < 100; }, 0, 40, 1},
      {"the cap of unread reached on the second page", 450, [](int i) { return i % 10 == 3; }, 0, 40, 2},
      {"two unread at the bottom", 450, [](int i) { return i >= 448; }, 0, 40, 3},
      {"read on top, unread below the first page", 450, [](int i) { return i >= 250 && i < 260; }, 0, 40, 2},
      {"already scanned rows", 60, [](int i) { return i % 3 == 0; }, 20, 40, 1},
      {"the largest cap", 1200, [](int i) { return i % 2 == 0; }, 0, 500, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MailboxID folder(f.account, "batch-" + std::to_string(n++));
    f.store.upsertMailbox(Mailbox(std::nullopt, f.account, folder.providerMailboxId, folder.providerMailboxId,
                                  MailboxRole::custom));
    std::vector<Message> rows;
    for (int i = 0; i < c.rows; ++i) {
      Message m = security_test::message(f.account, folder, folder.providerMailboxId + "-" + std::to_string(i),
                                         100000 - i);
      if (!c.unread(i)) m.flags.insert(MessageFlag::read);
      rows.push_back(std::move(m));
    }
    f.store.upsertMessages(rows);
    for (int i = 0; i < c.scannedBefore; ++i) wait(model->performPhishingScanIfNeeded(rows[i]));
    ASSERT_EQ(f.scanWrites() > 0, c.scannedBefore > 0);

    const auto whole = PhishingModel::backgroundBatch(f.store.listMessages(folder), c.cap);
    f.real.handle->clear();
    const auto paged = PhishingModel::backgroundBatch(f.store, folder, c.cap);
    EXPECT_EQ(pageCalls(), c.pages);
    ASSERT_EQ(paged.size(), whole.size());
    ASSERT_EQ(paged.size(), static_cast<std::size_t>(std::min(c.rows, c.cap)));
    for (std::size_t k = 0; k < paged.size(); ++k) {
      EXPECT_EQ(paged[k].id, whole[k].id) << k;
      EXPECT_EQ(paged[k].flags, whole[k].flags) << k;
      EXPECT_EQ(paged[k].receivedAt, whole[k].receivedAt) << k;
    }
  }

  // The run after a refresh reads the same way.
  f.settings->setBackgroundPhishingScanEnabled(true);
  f.settings->setPhishingScanScope(PhishingScanScope::backgroundRecentMailbox);
  const MailboxID folder(f.account, "batch-2");
  host.mailboxes[f.account].push_back(Mailbox(std::nullopt, f.account, "batch-2", "batch-2", MailboxRole::custom));
  std::optional<PhishingModel::Progress> started;
  QObject::connect(model.get(), &PhishingModel::backgroundProgressChanged, [&] {
    if (auto p = model->backgroundScanProgress(); p && !started) started = *p;
  });
  f.real.handle->clear();
  model->scheduleBackgroundPhishingScanAfterMailboxRefresh(folder);
  ASSERT_TRUE(settle([&] { return started && !model->backgroundScanProgress(); }));
  EXPECT_EQ(*started, (PhishingModel::Progress{0, 40}));
  EXPECT_EQ(pageCalls(), 1u);
}

TEST_F(ModelTest, BackgroundRunStoresResultsAndShowsProgress) {
  std::vector<Message> messages;
  for (int i = 0; i < 12; ++i) messages.push_back(security_test::message(f.account, f.inbox, "b" + std::to_string(i), 1000 + i));
  messages.push_back(security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "b-phish"));
  f.store.upsertMessages(messages);

  model->scheduleBackgroundPhishingScanAfterMailboxRefresh(f.inbox);
  EXPECT_EQ(f.scanWrites(), 0u) << "off by default";
  f.settings->setBackgroundPhishingScanEnabled(true);
  model->scheduleBackgroundPhishingScanAfterMailboxRefresh(f.inbox);
  EXPECT_EQ(f.scanWrites(), 0u) << "the scope still says opened messages only";
  f.settings->setPhishingScanScope(PhishingScanScope::backgroundRecentMailbox);
  model->scheduleBackgroundPhishingScanAfterMailboxRefresh(MailboxID(f.account, "Elsewhere"));
  EXPECT_FALSE(model->backgroundScanProgress().has_value());

  std::vector<PhishingModel::Progress> seen;
  QObject::connect(model.get(), &PhishingModel::backgroundProgressChanged, [&] {
    if (auto p = model->backgroundScanProgress()) seen.push_back(*p);
  });
  model->scheduleBackgroundPhishingScanAfterMailboxRefresh(f.inbox);
  ASSERT_TRUE(settle([&] { return !seen.empty() && !model->backgroundScanProgress(); }));
  EXPECT_EQ(seen.front(), (PhishingModel::Progress{0, 13}));
  EXPECT_EQ(seen.back(), (PhishingModel::Progress{13, 13}));
  EXPECT_EQ(f.scanWrites(), 13u);
  EXPECT_FALSE(model->findings(messages.back().id).has_value()) << "the background run writes no entries";
  // The run judged the stored body, not the list row: its verdict is current for the message opened.
  wait(model->hydratePhishingFindingsFromStore(messages.back()));
  ASSERT_TRUE(model->findings(messages.back().id).has_value());
  EXPECT_NE(model->findings(messages.back().id)->severity, PhishingSeverity::none);

  // A row whose message is gone by its turn is skipped.
  const Message gone = security_test::message(f.account, f.inbox, "b-gone", 900);
  f.store.upsertMessage(gone);
  const auto rows = f.store.listMessages(f.inbox);
  ASSERT_EQ(rows.size(), 14u);
  f.store.deleteMessage(gone.id);
  EXPECT_EQ(PhishingModel::scanBatch(rows, f.store, *f.settings, reputation, {}), 0);
  EXPECT_EQ(f.scanWrites(), 13u) << "the current results are kept and the gone row gets none";
}

// A scan judges a stored message's text: the source of a large message (here a 3 MB
// attachment) is not read for it, whichever way the scan comes to the message.
TEST_F(ModelTest, ScansOfStoredMessagesReadTheirTextNotTheirSource) {
  f.settings->setBackgroundPhishingScanEnabled(true);
  f.settings->setPhishingScanScope(PhishingScanScope::backgroundRecentMailbox);
  const auto withLargeSource = [&](const std::string& id) {
    Message m = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", id);
    std::string raw = "From: alerts@notify-mailer.example.net\r\nSubject: Account\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n" +
                      *m.bodyPlain + "\r\n--b\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n";
    for (int line = 0; line < 40000; ++line) raw += std::string(76, 'Q') + "\r\n";
    raw += "--b--\r\n";
    m.rawRFC822 = Bytes(raw.begin(), raw.end());
    m.storeHasBodyPayload = true;
    return m;
  };
  const auto scanReads = [&] {
    std::size_t bytes = 0;
    for (const auto& call : f.real.handle->calls())
      if (call.operation.rfind("loadMessage", 0) == 0) bytes += call.answerBytes;
    return bytes;
  };
  const struct {
    const char* route;
    std::function<void(const Message&)> scan;
  } routes[] = {
      {"a sync's arrivals", [&](const Message& m) { model->enqueuePhishingScansForStoredMessages({m.id}); }},
      {"the background run", [&](const Message&) { model->scheduleBackgroundPhishingScanAfterMailboxRefresh(f.inbox); }},
      {"the start-up catch-up",
       [&](const Message& m) {
         host.cached = {listRow(m)};
         model->scheduleStartupPhishingCatchUp();
       }},
  };
  int n = 0;
  for (const auto& route : routes) {
    SCOPED_TRACE(route.route);
    f.store.purgeMessagesInMailbox(f.inbox);
    const Message m = withLargeSource("large" + std::to_string(n++));
    f.store.upsertMessage(m);
    ASSERT_GT(f.store.loadMessage(m.id)->rawRFC822->size(), 3'000'000u);
    f.real.handle->clear();
    route.scan(m);
    ASSERT_TRUE(settle([&] { return f.scanWrites() > 0 && !model->isScanInFlight(m.id); }));
    ASSERT_TRUE(settle([&] { return !model->backgroundScanProgress(); }));
    EXPECT_LT(scanReads(), 200'000u) << "the scan read the message's source";
    const auto record = f.store.loadPhishingScanResult(f.account, m.id);
    ASSERT_TRUE(record.has_value());
    EXPECT_NE(PhishingScanFindings::fromJson(record->findingsJSON)->severity, PhishingSeverity::none);
  }
}

TEST_F(ModelTest, StartupCatchUpReusesStoredResults) {
  const Message stored = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "c1");
  const Message fresh = security_test::message(f.account, f.inbox, "c2", 2000);
  f.store.upsertMessages({stored, fresh});
  wait(model->performPhishingScanIfNeeded(stored));
  const auto writes = f.scanWrites();
  model.reset();
  model = std::make_unique<PhishingModel>(std::shared_ptr<MailStore>(&f.store, [](MailStore*) {}), pool, *f.settings,
                                          reputation, host);
  host.cached = {stored, fresh, stored};
  model->scheduleStartupPhishingCatchUp();
  ASSERT_TRUE(settle([&] { return model->findings(stored.id) && model->findings(fresh.id) && !model->isScanInFlight(fresh.id); }));
  EXPECT_EQ(f.scanWrites(), writes + 1) << "only the message without a current result is scanned";
}

// The lists in memory hold rows without bodies: the catch-up judges the stored message, so the
// verdict is the one its body earns and it stays current when the message is opened.
TEST_F(ModelTest, StartupCatchUpJudgesTheStoredBody) {
  const Message phish = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "row1");
  f.store.upsertMessages({phish});
  host.cached = {listRow(phish)};
  model->scheduleStartupPhishingCatchUp();
  ASSERT_TRUE(settle([&] { return model->findings(phish.id) && !model->isScanInFlight(phish.id); }));
  EXPECT_NE(model->findings(phish.id)->severity, PhishingSeverity::none);
  model.reset();
  model = std::make_unique<PhishingModel>(std::shared_ptr<MailStore>(&f.store, [](MailStore*) {}), pool, *f.settings,
                                          reputation, host);
  // The reader shows the body tidied for display (trimmed, repaired): the verdict still holds.
  Message shown = phish;
  ASSERT_TRUE(shown.bodyHtml);
  shown.bodyHtml = SharedText("  " + shown.bodyHtml->str() + "\n");
  wait(model->hydratePhishingFindingsFromStore(shown));
  ASSERT_TRUE(model->findings(phish.id).has_value());
  EXPECT_NE(model->findings(phish.id)->severity, PhishingSeverity::none);
}

TEST_F(ModelTest, Overrides) {
  Message p = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "o1");
  f.store.upsertMessage(p);
  wait(model->markSelectedMessageNotPhishing());  // nothing selected: nothing at all
  EXPECT_FALSE(host.lastError.has_value());

  host.selected = p;
  wait(model->performPhishingScanIfNeeded(p));
  wait(model->markSelectedMessageNotPhishing());
  EXPECT_EQ(model->findings(p.id), PhishingScanFindings::empty());
  EXPECT_TRUE(f.store.isMessageMarkedNotPhishing(f.account, p.id));

  Message blank = p;
  blank.from.email = "   ";
  host.selected = blank;
  wait(model->markSelectedSenderNotPhishing());
  EXPECT_EQ(f.store.listPhishingNotPhishingRules(f.account).size(), 1u);

  host.selected = p;
  wait(model->moveSelectedMessageToJunk());
  EXPECT_EQ(host.lastError, std::optional<QString>("No Spam folder was found for this account."));
  f.store.upsertMailbox(Mailbox(std::nullopt, f.account, "Junk", "Junk", MailboxRole::spam));
  wait(model->reportSelectedMessageAsPhishing());
  ASSERT_EQ(host.moves.size(), 1u);
  EXPECT_EQ(host.moves[0].second, MailboxID(f.account, "Junk"));
  EXPECT_EQ(host.reports, 0) << "only Microsoft Graph accounts report to a server";

  host.accountList[0].providerType = ProviderType::microsoftGraph;
  host.reportAnswer = QString("denied");
  wait(model->reportSelectedMessageAsPhishing());
  ASSERT_TRUE(settle([&] { return host.reports == 1 && host.lastError.has_value(); }));
  EXPECT_EQ(host.lastError, std::optional<QString>("Could not report phishing to Microsoft: denied"));
  EXPECT_EQ(host.deselected, std::vector<MessageID>{p.id});
  EXPECT_FALSE(model->findings(p.id).has_value());
  // The report moves the message on the server itself: the junk move is made on this side only.
  EXPECT_EQ(host.moves.size(), 1u);
  ASSERT_EQ(host.reportedMoves.size(), 1u);
  EXPECT_EQ(host.reportedMoves[0].second, MailboxID(f.account, "Junk"));

  const auto rules = f.store.listPhishingNotPhishingRules(f.account);
  ASSERT_EQ(rules.size(), 1u);
  wait(model->revokePhishingNotPhishingRule(rules[0].id));
  EXPECT_TRUE(f.store.listPhishingNotPhishingRules(f.account).empty());
}

TEST_F(ModelTest, OutboundAdvisory) {
  const std::string html = R"(<p>Pay here: <a href="https://pay.evil-example.net/x">https://www.example-bank.com/pay</a></p>)";
  auto advice = model->composeOutboundPhishingAdvisory(f.account, html, "Pay today");
  wait(advice);
  EXPECT_EQ(advice.result(), std::optional<QString>(PhishingModel::advisoryText));
  auto plain = model->composeOutboundPhishingAdvisory(f.account, std::nullopt, "See you at lunch.");
  wait(plain);
  EXPECT_EQ(plain.result(), std::nullopt);
  f.settings->setPhishingMasterEnabled(false, std::nullopt);
  auto off = model->composeOutboundPhishingAdvisory(f.account, html, "Pay today");
  wait(off);
  EXPECT_EQ(off.result(), std::nullopt);
}

// What a sync stored, named or not: every message with its body gets the verdict a scan of it
// alone stores, page after page of the store's list, once, with a look asked for while one
// runs; a row whose body is not stored yet is left until it is, one marked not phishing gets
// none and ends no look. In memory only what shows something is kept.
TEST_F(ModelTest, StoredMessagesWithoutAVerdictAreJudgedInTheBackground) {
  const std::size_t n = PhishingModel::sweepPage + 7;
  const std::vector<Message> messages = arrivals(n, "swept");
  const MessageID exempt = messages[3].id;
  Fixture reference;
  for (Fixture* fixture : {&f, &reference}) {
    fixture->store.upsertMessages(messages);
    fixture->store.insertPhishingNotPhishingRule(fixture->account, exempt);
  }
  std::vector<Message> withBody, withoutBody;
  for (const Message& m : messages) (m.hasRenderableBodyInMemory() ? withBody : withoutBody).push_back(m);
  ASSERT_FALSE(withoutBody.empty());
  const auto judged = [&](const Message& m) {
    const auto text = f.store.loadMessageText(m.id);
    return text && PhishingScanService::loadPersistedFindingsIfCurrent(*text, f.store, *f.settings, reputation);
  };
  const auto allJudged = [&] {
    return std::all_of(withBody.begin(), withBody.end(), [&](const Message& m) { return m.id == exempt || judged(m); });
  };
  std::unordered_map<MessageID, PhishingScanFindings> alone;
  for (const Message& m : withBody)
    if (m.id != exempt)
      alone[m.id] = PhishingScanService::scanAndPersist(*reference.store.loadMessageText(m.id), reference.store,
                                                        *reference.settings, reputation);
  const auto published = [&] {
    for (const auto& [id, findings] : alone)
      if (findings != PhishingScanFindings::empty() && !model->findings(id)) return false;
    return true;
  };
  model->scanStoredMessagesWithoutVerdict();
  model->scanStoredMessagesWithoutVerdict();
  ASSERT_TRUE(settle([&] { return allJudged() && published(); }));
  std::size_t shown = 0;
  for (const auto& [id, findings] : alone) {
    SCOPED_TRACE(id.providerMessageId);
    EXPECT_EQ(f.store.loadPhishingScanResult(f.account, id)->findingsJSON,
              reference.store.loadPhishingScanResult(reference.account, id)->findingsJSON);
    if (findings == PhishingScanFindings::empty()) {
      EXPECT_FALSE(model->findings(id).has_value()) << "a clean verdict is read from the store when shown";
    } else {
      EXPECT_EQ(model->findings(id), findings);
      ++shown;
    }
  }
  EXPECT_GT(shown, 0u);
  EXPECT_FALSE(f.store.loadPhishingScanResult(f.account, exempt));
  for (const Message& m : withoutBody) EXPECT_FALSE(f.store.loadPhishingScanResult(f.account, m.id));

  // Their bodies stored later, the next look judges them.
  Message arrived = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", withoutBody.front().id.providerMessageId);
  f.store.upsertMessage(arrived);
  model->scanStoredMessagesWithoutVerdict();
  ASSERT_TRUE(settle([&] { return judged(arrived) && model->findings(arrived.id).has_value(); }));
  EXPECT_NE(model->findings(arrived.id)->severity, PhishingSeverity::none);
  EXPECT_FALSE(host.lastError.has_value());
}

// The reader's road: a message shown before the background look came to it is scanned then, on
// its stored text, else on the shown copy where only that holds the body; a row whose body is
// nowhere yet gets no verdict, and one with a current stored verdict is not scanned again.
TEST_F(ModelTest, AMessageShownWithoutAVerdictIsScannedAndShowsItsWarning) {
  const Message stored = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "shown1");
  const Message fetched = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "shown2");
  const Message bare = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "shown3");
  f.store.upsertMessages({stored, listRow(fetched), listRow(bare)});
  const struct {
    const char* what;
    Message shown;
    bool warned;
  } cases[] = {
      {"its body stored, the row shown", listRow(stored), true},
      {"its body only in the shown copy", fetched, true},
      {"its body nowhere yet", listRow(bare), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wait(model->showPhishingFindingsOf(c.shown));
    ASSERT_TRUE(settle([&] { return !model->isScanInFlight(c.shown.id); }));
    EXPECT_EQ(model->findings(c.shown.id).has_value(), c.warned);
    if (c.warned) {
      EXPECT_NE(model->findings(c.shown.id)->severity, PhishingSeverity::none);
    }
    EXPECT_EQ(f.store.loadPhishingScanResult(f.account, c.shown.id).has_value(), c.warned);
  }
  const auto writes = f.scanWrites();
  model.reset();
  model = std::make_unique<PhishingModel>(std::shared_ptr<MailStore>(&f.store, [](MailStore*) {}), pool, *f.settings,
                                          reputation, host);
  wait(model->showPhishingFindingsOf(stored));
  ASSERT_TRUE(model->findings(stored.id).has_value());
  EXPECT_NE(model->findings(stored.id)->severity, PhishingSeverity::none);
  EXPECT_EQ(f.scanWrites(), writes) << "a current stored verdict is shown as it is";
}
