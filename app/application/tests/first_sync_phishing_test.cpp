// A new account's first sync, in the graph tovrin-mail builds, against Dovecot: more mail than the
// window's newest list holds, the oldest of it lures made of the scan service's phishing fixtures.
// Once the sync has stored every body, every message carries a verdict current for its text, the
// lures a warning; and a lure opened before the background look came to it (the checks were off
// while it was stored) shows its warning at once, through the reader's road.
#include <QtTest>

#include <fstream>
#include <sstream>

#include "mail_peers.hpp"
#include "test_application.hpp"
#include "test_paths.hpp"
#include "tovrin_app_security/phishing_model.hpp"
#include "tovrin_app_security/phishing_scan_service.hpp"
#include "tovrin_app_security/security_settings.hpp"

using namespace tovrin_app;
using app_test::await;
using app_test::waitUntil;

namespace {

constexpr int kMessages = 1200;  // past the newest list the window holds (1,000 rows)
constexpr int kLures = 12;       // the oldest

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TOVRIN_FIXTURES_DIR) + "/mime/phishing/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bank lure of the scan service's tests as a server holds it: its text and HTML parts, its
// sender and reply address as the tests give them.
std::string lure(const std::string& messageId, const std::string& subject) {
  return "From: \"Example Bank security@example-bank.com\" <alerts@notify-mailer.example.net>\r\n"
         "Reply-To: support@verify-now.example.ru\r\nTo: tester@example.test\r\nSubject: " +
         subject + "\r\nMessage-ID: <" + messageId +
         ">\r\nDate: Tue, 15 Dec 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
         fixture("phish_bank.txt") + "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
         fixture("phish_bank.html") + "\r\n--alt--\r\n";
}

std::string numbered(int n) {
  if (n <= kLures) return lure("first-lure-" + std::to_string(n) + "@notify-mailer.example.net", "Lure " + std::to_string(n));
  return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
         "@example.org>\r\nTo: tester@example.test\r\nSubject: Message " + std::to_string(n) +
         "\r\nMessage-ID: <first-" + std::to_string(n) +
         "@example.org>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nBody number " +
         std::to_string(n) + "\r\n";
}

}  // namespace

class FirstSyncPhishingTest : public QObject {
  Q_OBJECT

  std::unique_ptr<app_test::MailPeers> peers;
  app_test::TestApplication app;
  AccountID account{Uuid{}};

  // Every message of the folder as the store keeps it, with its text.
  std::vector<Message> storedIn(const MailboxID& box) const {
    auto store = app.model->store();
    auto read = app.model->runOnCore([store, box] {
      std::vector<MessageID> ids;
      for (const auto& m : store->listMessages(box)) ids.push_back(m.id);
      std::vector<Message> out;
      for (auto& [id, m] : store->loadMessagesText(ids)) out.push_back(std::move(m));
      return out;
    });
    if (!await(read) || read.resultCount() == 0) return {};
    return read.result();
  }
  // Of the folder's messages: how many have their text stored, how many of those a stored
  // verdict, how many a verdict current for that text, and how many of those a warning.
  struct Judged {
    std::size_t withText = 0, recorded = 0, current = 0, warned = 0;
  };
  Judged judged(const MailboxID& box) const {
    const auto messages = storedIn(box);
    auto store = app.model->store();
    auto counted = app.model->runOnCore([store, messages] {
      Judged n;
      for (const auto& m : messages) {
        if (!m.hasRenderableBodyInMemory()) continue;
        ++n.withText;
        if (store->loadPhishingScanResult(m.accountId, m.id)) ++n.recorded;
        const auto verdict = PhishingScanService::loadPersistedFindingsIfCurrent(m, *store, SecuritySettingsStore::shared());
        if (!verdict) continue;
        ++n.current;
        if (verdict->severity != PhishingSeverity::none) ++n.warned;
      }
      return n;
    });
    if (!await(counted) || counted.resultCount() == 0) return {};
    return counted.result();
  }
  // Waits for `done` on the folder's figures, read once a second.
  bool waitForJudged(const MailboxID& box, const std::function<bool(const Judged&)>& done, Judged& last) {
    QElapsedTimer since;
    return waitUntil(
        [&] {
          if (since.isValid() && since.elapsed() < 1000) return false;
          since.start();
          last = judged(box);
          return done(last);
        },
        4 * app_test::kWaitBound);
  }

 private slots:
  void initTestCase() {
    peers = std::make_unique<app_test::MailPeers>("first_sync_phishing");
    peers->dovecot.seed_inbox_files(kMessages, numbered);
    QVERIFY(app.start());
  }

  void cleanupTestCase() {
    SecuritySettingsStore::shared().setPhishingMasterEnabled(true, std::nullopt);
    app.stop();
    peers.reset();
  }

  // The first sync of mail the server already holds, named by the sync's runs or not: once the
  // bodies are stored every message has a verdict on the text it has (none is left on the headers
  // its first listing gave), the lures among the oldest their warning.
  void everyMessageOfAFirstSyncIsJudged() {
    const auto added = app.addImapAccount(peers->dovecot, peers->sink);
    QVERIFY2(added.has_value(), qPrintable(app.model->logging()->lastErrorMessageText()));
    account = *added;
    QVERIFY(waitUntil([&] { return app.folder(account, MailboxRole::inbox).has_value(); }));
    const MailboxID inbox = app.folder(account, MailboxRole::inbox)->id;
    Judged last;
    const bool all = waitForJudged(
        inbox,
        [](const Judged& n) {
          return n.withText == std::size_t(kMessages) && n.recorded == n.withText && n.current == n.withText;
        },
        last);
    QVERIFY2(all, qPrintable(QStringLiteral("%1 of %2 messages have their text stored, %3 a verdict (%4 current)")
                                 .arg(last.withText)
                                 .arg(kMessages)
                                 .arg(last.recorded)
                                 .arg(last.current)));
    // Each lure, shown, warns.
    auto* phishing = app.services->phishing();
    std::size_t warned = 0;
    for (const auto& m : storedIn(inbox)) {
      if (m.subject.rfind("Lure ", 0) != 0) continue;
      QVERIFY(await(phishing->showPhishingFindingsOf(m)));
      QVERIFY(waitUntil([&] { return !phishing->isScanInFlight(m.id); }));
      const auto shown = phishing->findings(m.id);
      if (shown && shown->severity != PhishingSeverity::none) ++warned;
    }
    QCOMPARE(warned, std::size_t(kLures));
  }

  // Stored while the checks were off, so the background look passed it by: opened once they
  // are on, the reader's road scans it and the warning is there.
  void aLureOpenedBeforeItsBackgroundScanShowsItsWarning() {
    auto& settings = SecuritySettingsStore::shared();
    settings.setPhishingMasterEnabled(false, std::nullopt);
    const std::string folder = peers->dovecot.folder("Notices");
    peers->dovecot.seed_message(folder, lure("late-lure@notify-mailer.example.net", "Late lure"));
    QString problem;
    const auto box = app.listedAndPolled(account, folder, problem);
    QVERIFY2(box, qPrintable(problem));
    Judged last;
    QVERIFY2(waitForJudged(*box, [](const Judged& n) { return n.withText == 1; }, last), "its text was not stored");
    const auto messages = storedIn(*box);
    QCOMPARE(messages.size(), std::size_t(1));
    auto store = app.model->store();
    auto result = app.model->runOnCore(
        [store, id = messages.front().id] { return store->loadPhishingScanResult(id.accountId, id).has_value(); });
    QVERIFY(await(result) && result.resultCount() > 0);
    QVERIFY2(!result.result(), "it was judged with the checks off");

    settings.setPhishingMasterEnabled(true, std::nullopt);
    auto* phishing = app.services->phishing();
    QVERIFY(await(phishing->showPhishingFindingsOf(messages.front())));
    QVERIFY(waitUntil([&] { return !phishing->isScanInFlight(messages.front().id); }));
    const auto shown = phishing->findings(messages.front().id);
    QVERIFY2(shown.has_value(), "no findings for the message shown");
    QVERIFY(shown->severity != PhishingSeverity::none);
    QVERIFY(!shown->signalIds.empty());
    QCOMPARE(judged(*box).current, std::size_t(1));
  }
};

QTEST_MAIN(FirstSyncPhishingTest)
#include "first_sync_phishing_test.moc"
