// Mail that a later poll brings while the program runs, in the graph tovrin-mail builds, against
// Dovecot, with the inbox's list not yet read (another folder shown since start-up): once its
// text is in the store it carries a phishing verdict made on that text, which the reader's look-up
// on showing it finds. A large message (a 2 MB attachment) is judged the same way, and so is
// each message of a folder that appears with mail in it, most listed before their bodies.
#include <QtTest>

#include "mail_peers.hpp"
#include "test_application.hpp"
#include "tovrin_app_security/phishing_model.hpp"
#include "tovrin_app_security/phishing_scan_service.hpp"
#include "tovrin_app_security/security_settings.hpp"

using namespace tovrin_app;
using app_test::await;
using app_test::waitUntil;

namespace {

std::string plain(int n) {
  return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
         "@example.org>\r\nTo: tester@example.test\r\nSubject: Message " + std::to_string(n) +
         "\r\nMessage-ID: <arrival-" + std::to_string(n) +
         "@example.org>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nBody number " +
         std::to_string(n) + "\r\n";
}

const char* kLure =
    "<p>Your mailbox is full. Sign in now: "
    "<a href=\"https://login.evil-mail.example.net/x\">https://bank.example.com/login</a></p>";

// A lure in HTML; with `attachmentBytes` a multipart message with an attachment that large.
std::string lure(const std::string& subject, std::size_t attachmentBytes) {
  std::string head = "From: Mail Desk <desk@mail-desk.example.net>\r\nTo: tester@example.test\r\nSubject: " +
                     subject + "\r\nMessage-ID: <" + std::to_string(attachmentBytes) +
                     "-lure@mail-desk.example.net>\r\nDate: Tue, 15 Dec 2026 11:00:00 +0000\r\nMIME-Version: 1.0\r\n";
  if (attachmentBytes == 0) return head + "Content-Type: text/html; charset=utf-8\r\n\r\n" + kLure + "\r\n";
  std::string body = head + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                            "Content-Type: text/html; charset=utf-8\r\n\r\n" +
                     std::string(kLure) +
                     "\r\n--b1\r\nContent-Type: application/octet-stream; name=\"invoice.bin\"\r\n"
                     "Content-Disposition: attachment; filename=\"invoice.bin\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string line(76, 'Q');
  for (std::size_t written = 0; written < attachmentBytes; written += line.size()) body += line + "\r\n";
  return body + "--b1--\r\n";
}

// A lure of its own Message-ID, with an attachment of `attachmentBytes`.
std::string numberedLure(int n, std::size_t attachmentBytes) {
  std::string text = lure("Notice " + std::to_string(n), attachmentBytes);
  const std::string from = "<" + std::to_string(attachmentBytes) + "-lure@";
  text.replace(text.find(from), from.size(), "<notice-" + std::to_string(n) + "@");
  return text;
}

}  // namespace

class ArrivingMailPhishingTest : public QObject {
  Q_OBJECT

  std::unique_ptr<app_test::MailPeers> peers;
  app_test::TestApplication app;
  AccountID account{Uuid{}};

  MailboxID inbox() const { return app.folder(account, MailboxRole::inbox)->id; }
  std::optional<Message> listed(const std::string& subject) const {
    auto store = app.model->store();
    auto found = app.model->runOnCore([store, box = inbox(), subject] {
      std::optional<Message> hit;
      for (const auto& m : store->listMessages(box))
        if (m.subject == subject) hit = m;
      return hit;
    });
    if (!await(found) || found.resultCount() == 0) return std::nullopt;
    return found.result();
  }
  void pollInbox() {
    auto polled = app.services->sync().runMailboxRefreshReporting(account, inbox(), "backgroundPoll");
    QVERIFY(await(polled));
    QVERIFY2(!polled.result(), qPrintable(polled.result().value_or(QString())));
  }
  // The message as the store keeps it, with its text when the store has it.
  std::optional<Message> stored(const MessageID& id) const {
    auto store = app.model->store();
    auto loaded = app.model->runOnCore([store, id] { return store->loadMessageText(id); });
    if (!await(loaded) || loaded.resultCount() == 0) return std::nullopt;
    return loaded.result();
  }
  bool hasText(const MessageID& id) const {
    const auto m = stored(id);
    return m && m->bodyHtml && m->bodyHtml->str().find("evil-mail") != std::string::npos;
  }
  // The stored verdict matches the stored text.
  bool verdictCurrent(const MessageID& id) const {
    const auto m = stored(id);
    if (!m) return false;
    auto store = app.model->store();
    auto found = app.model->runOnCore([store, m = *m] {
      return PhishingScanService::loadPersistedFindingsIfCurrent(m, *store, SecuritySettingsStore::shared());
    });
    return await(found) && found.resultCount() > 0 && found.result() && !found.result()->linkMismatches.empty();
  }

 private slots:
  void initTestCase() {
    peers = std::make_unique<app_test::MailPeers>("arrival_phishing");
    peers->dovecot.seed_inbox_files(300, plain);
    peers->dovecot.seed_message("Sent", plain(400), {"\\Seen"});
    QVERIFY(app.start());
    const auto added = app.addImapAccount(peers->dovecot, peers->sink);
    QVERIFY2(added.has_value(), qPrintable(app.model->logging()->lastErrorMessageText()));
    account = *added;
    QVERIFY(waitUntil([&] { return app.folder(account, MailboxRole::inbox).has_value(); }));
    QVERIFY(waitUntil([&] { return listed("Message 300").has_value(); }));
  }

  // Started again with the account in place, as every later start: the inbox's own list is not
  // read until it is shown (Sent is), and polls go on.
  void init() {
    app.stop();
    QVERIFY(app.start());
    QVERIFY(waitUntil([&] { return app.folder(account, MailboxRole::sent).has_value(); }));
    app.model->mailSelection()->selectMailbox(app.folder(account, MailboxRole::sent)->id);
    // The start-up look at the stored mail has chosen what it looks at (its first, the newest,
    // has findings): what comes next is new to it.
    auto* phishing = app.services->phishing();
    const auto newest = listed("Message 300");
    QVERIFY(newest);
    QVERIFY(waitUntil([&] { return phishing->findings(newest->id).has_value(); }));
    pollInbox();
  }

  void cleanupTestCase() {
    app.stop();
    peers.reset();
  }

  // Each lure arrives by a poll while the program runs: once its text is stored it has a verdict
  // made on that text, and showing it (the reader's look-up) finds the warning.
  void mailArrivingByAPollIsJudgedOnItsText() {
    QFETCH(QString, subject);
    QFETCH(int, attachmentBytes);
    const std::string name = subject.toStdString();
    peers->dovecot.seed_message("INBOX", lure(name, std::size_t(attachmentBytes)));
    pollInbox();
    QVERIFY2(listed(name).has_value(), "the poll did not store it");
    const MessageID id = listed(name)->id;
    QVERIFY2(waitUntil([&] { return hasText(id); }), "its text never reached the store");

    auto* phishing = app.services->phishing();
    QVERIFY2(waitUntil([&] { return verdictCurrent(id); }), "no verdict was stored for its text");
    QVERIFY(waitUntil([&] { return phishing->findings(id) && !phishing->findings(id)->linkMismatches.empty(); }));

    // Showing it asks the store again, with the text as shown.
    auto shown = stored(id);
    QVERIFY(shown);
    QVERIFY(await(phishing->hydratePhishingFindingsFromStore(*shown)));
    QVERIFY(phishing->findings(id));
    QVERIFY(phishing->findings(id)->severity != PhishingSeverity::none);
  }
  // A folder that appears on the server with mail in it: its first run lists every message but
  // stores the bodies of only its first request, and the server goes away before the folder's
  // body downloads store the rest; they come with a poll once it is back. Each is judged on its
  // text.
  void mailListedBeforeItsBodyIsJudgedOnItsText() {
    constexpr int kArriving = 100;
    const std::string folder = peers->dovecot.folder("Notices");
    for (int n = 1; n <= kArriving; ++n) peers->dovecot.seed_message(folder, numberedLure(n, 512 << 10));
    QString problem;
    const auto box = app.listedAndPolled(account, folder, problem);
    QVERIFY2(box, qPrintable(problem));
    peers->dovecot.stop();

    auto store = app.model->store();
    auto listedIds = app.model->runOnCore([store, box = *box] {
      std::vector<MessageID> ids;
      for (const auto& m : store->listMessages(box)) ids.push_back(m.id);
      return ids;
    });
    QVERIFY(await(listedIds) && listedIds.resultCount() > 0);
    const auto ids = listedIds.result();
    QCOMPARE(ids.size(), std::size_t(kArriving));
    const auto withText = [&] {
      auto counted = app.model->runOnCore([store, ids] {
        std::size_t n = 0;
        for (const auto& [id, m] : store->loadMessagesText(ids))
          if (m.bodyHtml && m.bodyHtml->str().find("evil-mail") != std::string::npos) ++n;
        return n;
      });
      return await(counted) && counted.resultCount() > 0 ? counted.result() : std::size_t(0);
    };
    // The announced mail is looked at while the server is away: its look (under way since the
    // announcement, one message or another in flight throughout) has ended, and the messages
    // whose text the first run stored have findings.
    auto* phishing = app.services->phishing();
    QVERIFY(withText() > 0);
    QVERIFY(waitUntil([&] {
      std::size_t found = 0;
      for (const auto& id : ids) {
        if (phishing->isScanInFlight(id)) return false;
        if (phishing->findings(id)) ++found;
      }
      return found > 0;
    }));
    // Under load the stopped server may still be on its way out.
    QVERIFY2(waitUntil([&] {
               try {
                 peers->dovecot.start();
                 return true;
               } catch (const std::exception&) {
                 return false;
               }
             }),
             "the server did not start again");
    QVERIFY2(waitUntil(
                 [&] {
                   auto again = app.services->sync().runMailboxRefreshReporting(account, *box, "backgroundPoll");
                   try {
                     return await(again) && again.resultCount() > 0 && !again.result();
                   } catch (...) {
                     return false;  // the server is not taking connections yet
                   }
                 }),
             "no poll succeeded once the server was back");

    // How many have their text stored, and of those how many a verdict current for that text.
    const auto judged = [&] {
      auto counted = app.model->runOnCore([store, ids] {
        std::pair<std::size_t, std::size_t> n{0, 0};
        for (const auto& [id, m] : store->loadMessagesText(ids)) {
          if (!m.bodyHtml || m.bodyHtml->str().find("evil-mail") == std::string::npos) continue;
          ++n.first;
          const auto verdict = PhishingScanService::loadPersistedFindingsIfCurrent(m, *store, SecuritySettingsStore::shared());
          if (verdict && !verdict->linkMismatches.empty()) ++n.second;
        }
        return n;
      });
      return await(counted) && counted.resultCount() > 0 ? counted.result() : std::pair<std::size_t, std::size_t>{};
    };
    QVERIFY2(waitUntil([&] { return judged().first == ids.size(); }), "not every text reached the store");
    std::pair<std::size_t, std::size_t> last;
    const bool all = waitUntil(
        [&] {
          last = judged();
          return last.second == ids.size();
        });
    QVERIFY2(all, qPrintable(QStringLiteral("%1 of %2 have a verdict on their text").arg(last.second).arg(ids.size())));
    QVERIFY(waitUntil([&] {
      for (const auto& id : ids)
        if (!phishing->findings(id) || phishing->findings(id)->linkMismatches.empty()) return false;
      return true;
    }));
  }

  void mailArrivingByAPollIsJudgedOnItsText_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("attachmentBytes");
    QTest::newRow("plain lure") << QStringLiteral("Your mailbox is full") << 0;
    QTest::newRow("lure with a 2 MB attachment") << QStringLiteral("Invoice overdue") << (2 << 20);
  }
};

QTEST_MAIN(ArrivingMailPhishingTest)
#include "arriving_mail_phishing_test.moc"
