// Sending through the queue over a real store file, the real core queue and a real SMTP sink:
// a connection dropped after DATA, a closed port that opens later, Cancel Send against a
// running queue, a double press on Send, and two composers autosaving to Dovecot's Drafts.
#include <QSignalSpy>
#include <QTest>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <type_traits>

#include "compose_fixture.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_compose/compose_controller.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "wait_bound.hpp"

using namespace compose_test;

namespace {

template <class T>
T await(QFuture<T> f) {
  // A bound against a hung peer, not a speed check.
  if (!QTest::qWaitFor([&] { return f.isFinished(); }, 120000)) qFatal("future never finished");
  if constexpr (!std::is_void_v<T>) return f.result();
}

MailSending::SendRequest request(const World& w, const std::string& to, const QString& subject) {
  MailSending::SendRequest r;
  r.accountId = w.account.id;
  r.to = {MailAddress{std::nullopt, to}};
  r.subject = subject;
  r.bodyPlain = QStringLiteral("Hello");
  return r;
}

std::size_t delivered(const QString& subject) {
  std::size_t n = 0;
  for (const auto& m : peers().sink.messages())
    if (m.data.find("Subject: " + subject.toStdString()) != std::string::npos) ++n;
  return n;
}

// Drafts in Dovecot's Drafts folder (a Maildir beside the INBOX one, in either layout).
std::size_t serverDrafts() {
  std::size_t n = 0;
  const auto root = peers().dovecot.maildir() / ".Drafts";
  for (const char* sub : {"cur", "new"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root / sub, ec)) {
      const auto name = e.path().filename().string();
      // Flagged \Deleted (T) is gone for IMAP.
      if (name.find(":2,") != std::string::npos && name.substr(name.find(":2,")).find('T') != std::string::npos)
        continue;
      ++n;
    }
  }
  return n;
}

// Messages of a Dovecot folder (a Maildir beside the INBOX one) whose text holds `needle`, with
// whether each is flagged \Seen.
std::vector<bool> serverMessagesWith(const std::string& folder, const std::string& needle) {
  std::vector<bool> seen;
  const auto root = peers().dovecot.maildir() / ("." + folder);
  for (const char* sub : {"cur", "new"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root / sub, ec)) {
      std::ifstream in(e.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find(needle) == std::string::npos) continue;
      const auto name = e.path().filename().string();
      const auto info = name.find(":2,");
      if (info != std::string::npos && name.substr(info).find('T') != std::string::npos) continue;
      seen.push_back(info != std::string::npos && name.substr(info).find('S') != std::string::npos);
    }
  }
  return seen;
}

std::string sinkMessageWith(const QString& subject) {
  for (const auto& m : peers().sink.messages())
    if (m.data.find("Subject: " + subject.toStdString()) != std::string::npos) return m.data;
  return {};
}

// Every queued operation as a run's claim leaves it (run time and lease at `until`, an SQLite
// time modifier such as "+300 seconds"), written from a second connection to the file. Empty when
// written.
QString leaseQueuedOps(const World& w, const char* until) {
  sqlite3* db = nullptr;
  const std::string at = std::string("strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '") + until + "')";
  const std::string sql = "UPDATE mailOpQueue SET nextRunAt = " + at + ", claimedUntil = " + at;
  char* error = nullptr;
  int rc = sqlite3_open(w.storePath.c_str(), &db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const QString text = QString::fromUtf8(error ? error : sqlite3_errmsg(db));
  sqlite3_free(error);
  sqlite3_close(db);
  return rc == SQLITE_OK ? QString() : text;
}

std::optional<MailboxID> storedSent(World& w) {
  for (const auto& m : w.store->listMailboxes(w.account.id))
    if (m.role == MailboxRole::sent) return m.id;
  return std::nullopt;
}

// Queued operations that are sends (not the filing of a sent message in Sent).
std::vector<MailOpRecord> sendsOf(World& w) {
  auto ops = w.pending();
  std::erase_if(ops, [](const MailOpRecord& op) { return op.payloadJSON.find("fileSentCopy") != std::string::npos; });
  return ops;
}

}  // namespace

class SendingTest : public QObject {
  Q_OBJECT

 private slots:
  void dropAfterDataIsDeliveredOnceAndNeverRetried() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    const auto result = await(sending.sendEmail(request(w, "hangup@example.org", QStringLiteral("Dropped"))));
    QCOMPARE(int(result.outcome), int(MailSending::Outcome::unconfirmed));
    QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kUnconfirmedText));
    QVERIFY(peers().sink.wait_for_messages(1));
    // The copy stays for the user; nothing is queued to send it again.
    QCOMPARE(w.outbox().size(), std::size_t(1));
    QVERIFY(w.pending().empty());
    w.makeQueueDue();
    w.runQueue();
    w.runQueue();
    QCOMPARE(delivered(QStringLiteral("Dropped")), std::size_t(1));
  }

  // A send that waits for the account's queue session (a provider rebuild under way) is stored and
  // queued before it waits: sending goes on once the session is there, and a quit before that
  // (the sending object gone) leaves the message queued for the queue loop, not lost.
  void aSendWaitingForItsQueueIsStoredAndQueuedFirst() {
    for (const bool quitFirst : {false, true}) {
      const QString subject = quitFirst ? QStringLiteral("Waited, then quit") : QStringLiteral("Waited, then sent");
      World w;
      std::function<void()> ready;
      auto services = w.services();
      services.whenQueueReady = [&ready](std::function<void()> next) { ready = std::move(next); };
      auto sending = std::make_unique<MailSending>(w.store, w.pool, services);
      auto result = sending->sendEmail(request(w, "friend@example.org", subject));
      QTRY_VERIFY_WITH_TIMEOUT(ready != nullptr, app_test::kWaitBound);
      QCOMPARE(w.outbox().size(), std::size_t(1));
      QCOMPARE(sendsOf(w).size(), std::size_t(1));
      QVERIFY(!result.isFinished());
      if (quitFirst) {
        sending.reset();
        ready();
        QTRY_VERIFY_WITH_TIMEOUT(result.isFinished(), app_test::kWaitBound);
        QVERIFY(result.isCanceled());
        QCOMPARE(sendsOf(w).size(), std::size_t(1));
        QCOMPARE(delivered(subject), std::size_t(0));
        w.runQueue();  // the queue loop, later
      } else {
        ready();
        QCOMPARE(int(await(result).outcome), int(MailSending::Outcome::sent));
        QVERIFY(sendsOf(w).empty());
      }
      QTRY_COMPARE_WITH_TIMEOUT(delivered(subject), std::size_t(1), app_test::kWaitBound);
    }
  }

  // The account is prepared (its access token) before its queue runs; a preparation that fails
  // leaves the message queued without asking the server, and the queue loop sends it later.
  void aSendWaitsForItsAccountToBePrepared() {
    for (const bool prepares : {true, false}) {
      const QString subject = prepares ? QStringLiteral("Prepared, then sent") : QStringLiteral("Not prepared");
      World w;
      std::vector<AccountID> asked;
      auto services = w.services();
      services.prepareAccount = [&asked, prepares](const AccountID& id) {
        asked.push_back(id);
        return prepares ? QtFuture::makeReadyFuture()
                        : tovrin_app::futures::failedFuture<void>(std::make_exception_ptr(std::runtime_error("no token")));
      };
      MailSending sending(w.store, w.pool, services);
      const auto result = await(sending.sendEmail(request(w, "friend@example.org", subject)));
      QVERIFY(asked == std::vector<AccountID>{w.account.id});
      if (prepares) {
        QCOMPARE(int(result.outcome), int(MailSending::Outcome::sent));
        QTRY_COMPARE_WITH_TIMEOUT(delivered(subject), std::size_t(1), app_test::kWaitBound);
        continue;
      }
      QCOMPARE(int(result.outcome), int(MailSending::Outcome::queued));
      QCOMPARE(sendsOf(w).size(), std::size_t(1));
      QCOMPARE(delivered(subject), std::size_t(0));
      w.runQueue();
      QTRY_COMPARE_WITH_TIMEOUT(delivered(subject), std::size_t(1), app_test::kWaitBound);
    }
  }

  // An unconfirmed send resent from the Outbox: one Message-ID for both attempts, and Sent
  // (the stored folder first, then the server) searched before the second one leaves.
  void resendOfAnUnconfirmedMessageChecksSentFirst() {
    enum class Where { server, store, nowhere, unreachable };
    const struct {
      const char* name;
      Where where;
      int newerInSent;  // stored Sent rows newer than the message
    } cases[] = {{"reached the server's Sent", Where::server, 0},
                 {"already in the stored Sent", Where::store, 0},
                 {"the last row of the stored Sent's first page", Where::store, 199},
                 {"in the stored Sent under more than a page of newer mail", Where::store, 450},
                 {"not in Sent", Where::nowhere, 0},
                 {"not in a stored Sent of many pages", Where::nowhere, 450},
                 {"not in a stored Sent of whole pages", Where::nowhere, 400},
                 {"Sent cannot be searched", Where::unreachable, 0}};
    for (const auto& c : cases) {
      const QString subject = QStringLiteral("Unknown outcome: %1").arg(QString::fromUtf8(c.name));
      World w;
      const std::string sentPath = peers().dovecot.folder("Sent");
      const MailboxID sentId(w.account.id, sentPath);
      w.store->upsertMailbox(Mailbox(std::nullopt, w.account.id, sentPath, "Sent", MailboxRole::sent));
      int serverSearches = 0;
      auto services = w.services();
      auto provider = w.provider();
      services.serverMail = [&](const AccountID&) {
        auto server = MailSending::serverMailOf(provider);
        auto search = server.holdsMessageId;
        server.holdsMessageId = [&, search](const MailboxID& mailbox, const std::string& id) -> std::optional<bool> {
          ++serverSearches;
          if (c.where == Where::unreachable) throw ProviderError::networkTimeout();
          return search(mailbox, id);
        };
        return server;
      };
      MailSending sending(w.store, w.pool, services);

      const auto first = await(sending.sendEmail(request(w, "hangup@example.org", subject)));
      QCOMPARE(int(first.outcome), int(MailSending::Outcome::unconfirmed));
      QCOMPARE(delivered(subject), std::size_t(1));
      const auto copy = w.store->loadMessage(first.outboxMessageId);
      QVERIFY2(copy && copy->internetMessageId, c.name);
      const std::string messageId = *copy->internetMessageId;
      std::string sentText;
      for (const auto& m : peers().sink.messages())
        if (m.data.find("Subject: " + subject.toStdString()) != std::string::npos) sentText = m.data;
      QVERIFY2(sentText.find("Message-ID: " + messageId + "\r\n") != std::string::npos, c.name);

      if (c.where == Where::server) peers().dovecot.seed_message(sentPath, sentText, {"\\Seen"});
      if (c.where == Where::store) {
        Message stored = *copy;
        stored.id = MessageID(w.account.id, sentPath + ":1");
        stored.providerMessageId = sentPath + ":1";
        stored.mailboxIds = {sentId};
        w.store->upsertMessage(stored);
      }
      std::vector<Message> newer;
      for (int i = 0; i < c.newerInSent; ++i) {
        Message m(w.account.id, sentPath + ":newer-" + std::to_string(i));
        m.mailboxIds = {sentId};
        m.subject = "Newer " + std::to_string(i);
        m.internetMessageId = "<newer-" + std::to_string(i) + "@example.test>";
        m.receivedAt = copy->receivedAt + std::chrono::seconds(1 + i);
        m.flags.insert(MessageFlag::read);
        newer.push_back(std::move(m));
      }
      if (!newer.empty()) w.store->upsertMessages(newer);

      // Edit in the Outbox, then Send: the composer carries the same Message-ID.
      const auto draft = await(sending.editOutboxMessage(*copy));
      QVERIFY2(draft && draft->internetMessageId == messageId, c.name);
      const ComposeSession session = composeSessionFromDraft(*draft, ComposeContext{});
      QVERIFY(session.checkSentBeforeSending);
      ComposeController composer(session, w.store, w.pool, sending, {});
      sending.setLastErrorMessage(QString());
      w.handle->clear();
      const auto outcome = await(composer.send());
      // The stored Sent is read newest first a page at a time, up to the message or the folder's end.
      std::size_t sentPages = 0;
      for (const auto& [operation, payload] : w.handle->calls()) {
        if (payload.find("\"" + sentPath + "\"") == std::string::npos) continue;
        QVERIFY2(operation != "listMessages", c.name);
        if (operation == "listMessagesForDisplayPage") ++sentPages;
      }
      QCOMPARE(sentPages, std::size_t(c.newerInSent / MailSending::kSentPageRows + 1));

      switch (c.where) {
        case Where::server:
        case Where::store:
          QCOMPARE(int(outcome), int(MailSending::Outcome::sent));
          QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kAlreadyInSentText));
          QCOMPARE(delivered(subject), std::size_t(1));
          QVERIFY(w.outbox().empty());
          QCOMPARE(serverSearches, c.where == Where::server ? 1 : 0);
          break;
        case Where::nowhere: {
          // Sent the second time under the same Message-ID; unconfirmed again.
          QCOMPARE(int(outcome), int(MailSending::Outcome::unconfirmed));
          QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kUnconfirmedText));
          std::size_t sameId = 0;
          for (const auto& m : peers().sink.messages())
            if (m.data.find("Subject: " + subject.toStdString()) != std::string::npos &&
                m.data.find("Message-ID: " + messageId + "\r\n") != std::string::npos)
              ++sameId;
          QCOMPARE(sameId, std::size_t(2));
          QCOMPARE(w.outbox().size(), std::size_t(1));
          QCOMPARE(serverSearches, 1);
          break;
        }
        case Where::unreachable:
          // Not known to be absent: nothing leaves and the composer keeps the message.
          QCOMPARE(int(outcome), int(MailSending::Outcome::failed));
          QVERIFY(composer.errorText().startsWith(QString::fromUtf8(MailSending::kSentNotCheckedText)));
          QCOMPARE(delivered(subject), std::size_t(1));
          QVERIFY(w.outbox().empty());
          QVERIFY(w.pending().empty());
          break;
      }
    }
  }

  // An SMTP account's server keeps no copy of what it sends: the exact message goes into the
  // account's Sent folder, read, on the server and in the app at once, and once only, also when
  // the filing was cut short before (the IMAP server away, a run stopped after its APPEND).
  void sentMailIsFiledInSentExactlyOnce() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    const auto result = await(sending.sendEmail(request(w, "ann@example.org", QStringLiteral("Keep a copy"))));
    QCOMPARE(int(result.outcome), int(MailSending::Outcome::sent));
    const std::string sent = sinkMessageWith(QStringLiteral("Keep a copy"));
    QVERIFY(!sent.empty());
    const auto messageId = sent.substr(sent.find("Message-ID: ") + 12, sent.find("\r\n", sent.find("Message-ID: ")) - sent.find("Message-ID: ") - 12);
    QCOMPARE(serverMessagesWith("Sent", messageId), std::vector<bool>{true});
    const auto sentBox = storedSent(w);
    QVERIFY(sentBox);
    const auto rows = w.store->listMessages(*sentBox);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const Message& m) { return m.internetMessageId == messageId; });
    QVERIFY(row != rows.end());
    QCOMPARE(std::count_if(rows.begin(), rows.end(), [&](const Message& m) { return m.internetMessageId == messageId; }), 1);
    QVERIFY(w.pending().empty());
    const auto full = w.store->loadMessage(row->id);
    QVERIFY(full && full->rawRFC822);
    QCOMPARE(std::string(full->rawRFC822->begin(), full->rawRFC822->end()), sent);

    // The IMAP server is away when the message leaves: the filing waits, durably, and happens
    // once when it is back, however often the queue runs.
    auto imapClosed = std::make_unique<ImapClosed>(*w.secrets);
    const auto offline = await(sending.sendEmail(request(w, "ann@example.org", QStringLiteral("Filed later"))));
    imapClosed.reset();
    QCOMPARE(int(offline.outcome), int(MailSending::Outcome::sent));
    QVERIFY(sendsOf(w).empty());
    const auto waiting = w.pending();
    QCOMPARE(waiting.size(), std::size_t(1));
    const std::string later = sinkMessageWith(QStringLiteral("Filed later"));
    const auto laterId = later.substr(later.find("Message-ID: ") + 12, later.find("\r\n", later.find("Message-ID: ")) - later.find("Message-ID: ") - 12);
    QVERIFY(serverMessagesWith("Sent", laterId).empty());
    w.makeQueueDue();
    w.runQueue();
    w.runQueue();
    QCOMPARE(serverMessagesWith("Sent", laterId), std::vector<bool>{true});
    QVERIFY(w.pending().empty());

    // A run stopped after its APPEND and before it recorded the filing: its step comes again
    // and finds the copy there.
    MailOpRecord again = waiting[0];
    again.id = Uuid::random();
    again.lastError.reset();
    w.store->enqueueMailOp(again);
    w.makeQueueDue();
    w.runQueue();
    QVERIFY(w.pending().empty());
    QCOMPARE(serverMessagesWith("Sent", laterId), std::vector<bool>{true});
    std::size_t stored = 0;
    for (const auto& m : w.store->listMessages(*storedSent(w)))
      if (m.internetMessageId == laterId) ++stored;
    QCOMPARE(stored, std::size_t(1));
    QCOMPARE(delivered(QStringLiteral("Filed later")), std::size_t(1));
  }

  // A permanent refusal keeps the composer open with the server's own words; nothing stays in
  // the Outbox to leave later and nothing is filed in Sent.
  void aRefusedRecipientKeepsTheComposerWithTheServersWords() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    ComposeSession session;
    session.sendingAccountId = w.account.id;
    session.to = QStringLiteral("Ann <ann@example.org>, reject@example.org");
    session.subject = QStringLiteral("Refused here");
    session.bodyText = QStringLiteral("Hi");
    ComposeController composer(session, w.store, w.pool, sending, {});
    QSignalSpy finished(&composer, &ComposeController::finished);
    QCOMPARE(int(await(composer.send())), int(MailSending::Outcome::failed));
    QCOMPARE(composer.errorText(), QStringLiteral("The server refused the message: 550 5.1.1 Mailbox unavailable"));
    QVERIFY(!composer.sending());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(composer.session().to, session.to);
    QCOMPARE(delivered(QStringLiteral("Refused here")), std::size_t(0));
    QVERIFY(w.outbox().empty());
    QVERIFY(w.pending().empty());
    w.makeQueueDue();
    w.runQueue();
    QCOMPARE(delivered(QStringLiteral("Refused here")), std::size_t(0));

    // Corrected, the same composer sends.
    session.to = QStringLiteral("Ann <ann@example.org>");
    composer.edit(session);
    QCOMPARE(int(await(composer.send())), int(MailSending::Outcome::sent));
    QCOMPARE(delivered(QStringLiteral("Refused here")), std::size_t(1));
  }

  // A forward whose attachment's contents never arrived says which before anything leaves; an
  // empty file is no missing one.
  void attachmentsWithoutContentsAreNamedBeforeSending() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    auto r = request(w, "ann@example.org", QStringLiteral("Forward offline"));
    r.attachments = {MessageAttachment{"empty.txt", "text/plain", 0, std::nullopt, std::string()},
                     MessageAttachment{"report.pdf", "application/pdf", 2048, 1, std::nullopt},
                     MessageAttachment{"notes.txt", "text/plain", 5, 2, std::string("aGVsbG8=")}};
    const auto refused = await(sending.sendEmail(r));
    QCOMPARE(int(refused.outcome), int(MailSending::Outcome::failed));
    QCOMPARE(refused.message, QStringLiteral("Could not attach report.pdf: the contents were not fetched. Open the "
                                             "message again when online, or remove it."));
    QCOMPARE(delivered(QStringLiteral("Forward offline")), std::size_t(0));
    QVERIFY(w.outbox().empty());
    r.attachments.erase(r.attachments.begin() + 1);
    QCOMPARE(int(await(sending.sendEmail(r)).outcome), int(MailSending::Outcome::sent));
    const std::string data = sinkMessageWith(QStringLiteral("Forward offline"));
    QVERIFY(data.find("notes.txt") != std::string::npos);
  }

  // A message made elsewhere (a meeting reply) takes the same road: queued in the Outbox when
  // the server cannot be reached and sent once when it can; a refusal fails with the server's
  // words.
  void draftsMadeElsewhereTakeTheSameRoad() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    MessageDraft reply;
    reply.accountId = w.account.id;
    reply.fromEmail = w.account.emailAddress;
    reply.to = {MailAddress{std::string("Organizer"), "organizer@example.org"}};
    reply.subject = "Accepted: Planning";
    reply.bodyPlain = "Accepted";
    reply.calendarInviteIcs = "BEGIN:VCALENDAR\r\nMETHOD:REPLY\r\nEND:VCALENDAR\r\n";
    auto closed = std::make_unique<SmtpClosed>(*w.secrets);
    auto queued = sending.sendDraft(reply);
    if (!QTest::qWaitFor([&] { return queued.isFinished(); }, 120000)) qFatal("reply never finished");
    closed.reset();
    QVERIFY(!futures::failureOf(queued));
    QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kQueuedText));
    QCOMPARE(w.outbox().size(), std::size_t(1));
    w.makeQueueDue();
    w.runQueue();
    QCOMPARE(delivered(QStringLiteral("Accepted: Planning")), std::size_t(1));
    QVERIFY(sinkMessageWith(QStringLiteral("Accepted: Planning")).find("text/calendar") != std::string::npos);
    QVERIFY(w.outbox().empty());

    reply.to = {MailAddress{std::nullopt, "reject@example.org"}};
    reply.subject = "Declined: Planning";
    auto refused = sending.sendDraft(reply);
    if (!QTest::qWaitFor([&] { return refused.isFinished(); }, 120000)) qFatal("reply never finished");
    const auto error = futures::failureOf(refused);
    QVERIFY(error);
    QCOMPARE(futures::describe(error), QStringLiteral("The server refused the message: 550 5.1.1 Mailbox unavailable"));
    QVERIFY(w.outbox().empty());
  }

  // A reply threads under its parent (In-Reply-To, References) and, like all mail, carries a
  // text/plain part beside its HTML; a forward keeps the thread's references only.
  void repliesThreadAndCarryAPlainTextPart() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    Message parent;
    parent.id = MessageID(w.account.id, "INBOX:7");
    parent.accountId = w.account.id;
    parent.from = MailAddress{std::string("Ann"), "ann@example.org"};
    parent.to = {MailAddress{std::nullopt, w.account.emailAddress}};
    parent.cc = {MailAddress{std::string("Carl"), "carl@example.org"}};
    parent.subject = "Plans";
    parent.bodyPlain = "Shall we?";
    parent.internetMessageId = "<parent@example.org>";
    parent.references = {"<root@example.org>"};
    ComposeContext context;
    context.accounts = {w.account};
    context.signatures = [](const AccountID&) { return std::pair<QString, QString>(); };

    const struct {
      const char* name;
      ComposeDraftKind kind;
      const char* subject;
      bool inReplyTo;
    } cases[] = {{"reply all", ComposeDraftKind::replyAll(parent), "Threaded reply", true},
                 {"forward", ComposeDraftKind::forward(parent), "Threaded forward", false}};
    for (const auto& c : cases) {
      ComposeSession s = makeComposeSession(c.kind, context);
      s.subject = QString::fromUtf8(c.subject);
      s.bodyText = QStringLiteral("Yes, let us.");
      s.bodyHtml = QStringLiteral("<p>Yes, let us.</p>") + s.bodyHtml;
      if (!c.inReplyTo) s.to = QStringLiteral("dora@example.org");
      ComposeController composer(s, w.store, w.pool, sending, {});
      QCOMPARE(int(await(composer.send())), int(MailSending::Outcome::sent));
      const std::string data = sinkMessageWith(s.subject);
      QVERIFY2(!data.empty(), c.name);
      const std::string headers = data.substr(0, data.find("\r\n\r\n"));
      QCOMPARE(headers.find("In-Reply-To: <parent@example.org>\r\n") != std::string::npos, c.inReplyTo);
      QVERIFY2(headers.find("References: <root@example.org> <parent@example.org>\r\n") != std::string::npos, c.name);
      QVERIFY2(headers.find("Content-Type: multipart/alternative;") != std::string::npos, c.name);
      QVERIFY2(data.find("Content-Type: text/plain; charset=utf-8\r\n\r\nYes, let us.") != std::string::npos, c.name);
      QVERIFY2(data.find("Content-Type: text/html; charset=utf-8") != std::string::npos, c.name);
      if (c.inReplyTo) {
        // Reply All reaches everyone the parent reached, the sender and Cc included.
        const auto env = peers().sink.messages();
        const auto it = std::find_if(env.begin(), env.end(), [&](const auto& m) { return m.data == data; });
        QVERIFY(it != env.end());
        auto rcpt = it->rcpt_to;
        std::sort(rcpt.begin(), rcpt.end());
        QCOMPARE(rcpt, (std::vector<std::string>{"ann@example.org", "carl@example.org"}));
      }
    }
  }

  // What a reply copies from other mail never stops it: a parent whose stored Message-ID and
  // References hold 8-bit bytes (as a server's ENVELOPE gave them) is answered. What truly cannot be written (an address
  // that is not UTF-8) is refused whole: nothing is stored, queued or sent with stand-ins.
  void eightBitIdsOfOtherMailNeverStopASend() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    Message parent;
    parent.id = MessageID(w.account.id, "INBOX:8");
    parent.accountId = w.account.id;
    parent.from = MailAddress{std::string("J\u00FCrgen"), "juergen@old.example"};
    parent.to = {MailAddress{std::nullopt, w.account.emailAddress}};
    parent.subject = "Caf\u00E9";
    parent.internetMessageId = "<caf\xE9@old.example>";
    parent.references = {"<root@old.example>", "<r\xFF\xFE@old.example>", "<r\xC3\xA9union@old.example>"};
    ComposeContext context;
    context.accounts = {w.account};
    context.signatures = [](const AccountID&) { return std::pair<QString, QString>(); };
    ComposeSession s = makeComposeSession(ComposeDraftKind::reply(parent), context);
    s.subject = QStringLiteral("Eight-bit parent");
    s.bodyText = QStringLiteral("Gladly.");
    ComposeController composer(s, w.store, w.pool, sending, {});
    QCOMPARE(int(await(composer.send())), int(MailSending::Outcome::sent));
    const std::string data = sinkMessageWith(s.subject);
    QVERIFY(!data.empty());
    const std::string headers = data.substr(0, data.find("\r\n\r\n"));
    // It goes out with the thread's ids a header of 7-bit mail can hold; the others, valid now,
    // stay in the store's copy.
    QVERIFY2(headers.find("\r\nReferences: <root@old.example>\r\n") != std::string::npos, headers.c_str());
    QVERIFY2(std::all_of(headers.begin(), headers.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
             headers.c_str());

    const std::size_t outboxBefore = w.outbox().size(), sendsBefore = sendsOf(w).size();
    auto r = request(w, "fr\xFFiend@example.org", QStringLiteral("Not UTF-8"));
    r.references = {"<root\xff\xfe@example.org>"};
    const auto result = await(sending.sendEmail(std::move(r)));
    QCOMPARE(int(result.outcome), int(MailSending::Outcome::failed));
    QVERIFY2(result.message.contains(QStringLiteral("not valid UTF-8")), qPrintable(result.message));
    QCOMPARE(delivered(QStringLiteral("Not UTF-8")), std::size_t(0));
    QCOMPARE(w.outbox().size(), outboxBefore);
    QCOMPARE(sendsOf(w).size(), sendsBefore);
  }

  void closedPortQueuesAndTheQueueSendsOnceWhenItOpens() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    auto closed = std::make_unique<SmtpClosed>(*w.secrets);
    const auto result = await(sending.sendEmail(request(w, "ann@example.org", QStringLiteral("Offline"))));
    // The closed port stays ours: another test of a parallel run cannot take it meanwhile.
    QVERIFY(!canListenOn(closed->port()));
    closed.reset();  // the server answers again
    QCOMPARE(int(result.outcome), int(MailSending::Outcome::queued));
    QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kQueuedText));
    QCOMPARE(w.outbox().size(), std::size_t(1));
    const auto pending = w.pending();
    QCOMPARE(pending.size(), std::size_t(1));
    QVERIFY(pending[0].lastError && *pending[0].lastError != "send in progress");

    w.makeQueueDue();
    w.runQueue();
    QCOMPARE(delivered(QStringLiteral("Offline")), std::size_t(1));
    QVERIFY(w.outbox().empty());
    QVERIFY(w.pending().empty());
    w.runQueue();
    QCOMPARE(delivered(QStringLiteral("Offline")), std::size_t(1));
  }

  // A server that is reached and says "not now" (4xx) is named with its own words, not as
  // "when online"; the message waits in the Outbox for the retry, which sends it once.
  void aServerThatSaysNotNowIsQuotedAndRetried() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    const auto result = await(sending.sendEmail(request(w, "tempfail@example.org", QStringLiteral("Not now"))));
    QCOMPARE(int(result.outcome), int(MailSending::Outcome::queued));
    QVERIFY2(result.message.startsWith(QStringLiteral("Not sent yet: The server could not take the message now: 451 ")),
             qPrintable(result.message));
    QVERIFY(result.message.endsWith(QString::fromUtf8(MailSending::kNotNowSuffix)));
    QVERIFY(!result.message.contains(QStringLiteral("when online")));
    QCOMPARE(sending.lastErrorMessage(), result.message);
    QCOMPARE(w.outbox().size(), std::size_t(1));
    QCOMPARE(delivered(QStringLiteral("Not now")), std::size_t(0));
  }

  // An account whose folders have not been refreshed yet has no outbox row: the queued message
  // still lands in its outbox, where the user sees it, and leaves it once sent.
  void aQueuedMessageShowsInAnOutboxNotMadeYet() {
    World w;
    w.store->deleteMailbox(MailSending::outboxMailboxId(w.account.id));
    MailSending sending(w.store, w.pool, w.services());
    auto closed = std::make_unique<SmtpClosed>(*w.secrets);
    const auto result = await(sending.sendEmail(request(w, "ann@example.org", QStringLiteral("Before folders"))));
    closed.reset();
    QCOMPARE(int(result.outcome), int(MailSending::Outcome::queued));
    const auto boxes = w.store->listMailboxes(w.account.id);
    const auto outbox = std::find_if(boxes.begin(), boxes.end(), [](const Mailbox& m) { return m.role == MailboxRole::outbox; });
    QVERIFY(outbox != boxes.end());
    QCOMPARE(outbox->name, std::string("Outbox"));
    QCOMPARE(w.outbox().size(), std::size_t(1));
    w.makeQueueDue();
    w.runQueue();
    QCOMPARE(delivered(QStringLiteral("Before folders")), std::size_t(1));
    QVERIFY(w.outbox().empty());
  }

  // Cancel Send on a copy whose send a run has already finished withdraws nothing: it says the
  // message is already sending, never that it was withdrawn.
  void cancelAfterTheRunSentItWithdrawsNothing() {
    World w;
    auto services = w.services();
    services.runQueue = nullptr;
    MailSending sending(w.store, w.pool, services);
    const auto queued = await(sending.sendEmail(request(w, "ann@example.org", QStringLiteral("Already gone"))));
    QCOMPARE(int(queued.outcome), int(MailSending::Outcome::queued));
    const auto copy = w.store->loadMessage(queued.outboxMessageId);
    QVERIFY(copy);
    w.makeQueueDue();
    w.runQueue();
    QCOMPARE(delivered(QStringLiteral("Already gone")), std::size_t(1));
    QVERIFY(!await(sending.cancelOutboxSend(*copy)));
    QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kAlreadySendingText));
  }

  void cancelSendRacesTheQueueAndNeverBoth() {
    World w;
    auto services = w.services();
    services.runQueue = nullptr;  // queued only: the race below runs it
    MailSending sending(w.store, w.pool, services);
    for (int round = 0; round < 6; ++round) {
      const QString subject = QStringLiteral("Race %1").arg(round);
      const auto queued = await(sending.sendEmail(request(w, "ann@example.org", subject)));
      QCOMPARE(int(queued.outcome), int(MailSending::Outcome::queued));
      const auto copy = w.store->loadMessage(queued.outboxMessageId);
      QVERIFY(copy);
      // An exception thrown on a thread of our own would end the process: it is carried back.
      std::exception_ptr loopError;
      std::thread loop([&w, &loopError] {
        try {
          w.runQueue();
        } catch (...) {
          loopError = std::current_exception();
        }
      });
      const bool withdrawn = await(sending.cancelOutboxSend(*copy));
      loop.join();
      if (loopError) QFAIL(qPrintable(QStringLiteral("The queue run failed: ") + futures::describe(loopError)));
      if (withdrawn) {
        QCOMPARE(delivered(subject), std::size_t(0));
      } else {
        QCOMPARE(delivered(subject), std::size_t(1));
        QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kAlreadySendingText));
      }
      QVERIFY(w.pending().empty());
      QVERIFY(!w.store->loadMessage(queued.outboxMessageId));
    }

    // A send held by a run: nothing is withdrawn and the copy stays.
    const auto queued = await(sending.sendEmail(request(w, "ann@example.org", QStringLiteral("Held"))));
    const auto op = w.pending().at(0);
    w.store->markMailOpFailed(op.id, "send in progress", op.nextRunAt + std::chrono::minutes(5));
    sending.setLastErrorMessage(QString());
    QVERIFY(!await(sending.cancelOutboxSend(*w.store->loadMessage(queued.outboxMessageId))));
    QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kAlreadySendingText));
    QVERIFY(w.store->loadMessage(queued.outboxMessageId));
    QCOMPARE(w.pending().size(), std::size_t(1));
    await(sending.emptyOutbox(w.account.id));
    QCOMPARE(w.outbox().size(), std::size_t(1));  // the running send's copy stays
  }

  // A send a run has just claimed and not yet marked as going out: its run time is the claim's
  // lease, a few minutes ahead, and it has never failed. Cancel, Edit and Empty Outbox withdraw
  // nothing (the run sends it); a withdraw then would report a message as cancelled that leaves.
  void aSendARunHasJustClaimedIsNotWithdrawn() {
    World w;
    auto services = w.services();
    services.runQueue = nullptr;
    MailSending sending(w.store, w.pool, services);
    const auto queued = await(sending.sendEmail(request(w, "ann@example.org", QStringLiteral("Claimed"))));
    QCOMPARE(int(queued.outcome), int(MailSending::Outcome::queued));
    // The row as the queue's claim leaves it: same attempts, the run time and the claim's lease
    // moved ahead.
    QCOMPARE(leaseQueuedOps(w, "+300 seconds"), QString());
    QCOMPARE(w.pending().at(0).attempts, 0);

    const auto copy = w.store->loadMessage(queued.outboxMessageId);
    QVERIFY(copy);
    QVERIFY(!await(sending.cancelOutboxSend(*copy)));
    QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kAlreadySendingText));
    sending.setLastErrorMessage(QString());
    QVERIFY(!await(sending.editOutboxMessage(*copy)));
    QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kAlreadySendingText));
    await(sending.emptyOutbox(w.account.id));
    QCOMPARE(w.pending().size(), std::size_t(1));
    QCOMPARE(w.outbox().size(), std::size_t(1));
  }

  // A send that failed before and waits for its retry, just claimed by a run that has not yet
  // marked it as going out: read now, its run time is the claim's lease, and a withdraw reaching
  // for a retry's wait asks past it. Cancel, Edit and Empty Outbox withdraw nothing while the
  // claim's lease lasts; once it ended (the run died) the send is withdrawn.
  void aRetryingSendARunHasJustClaimedIsNotWithdrawn() {
    World w;
    auto services = w.services();
    services.runQueue = nullptr;
    MailSending sending(w.store, w.pool, services);
    const auto queued = await(sending.sendEmail(request(w, "ann@example.org", QStringLiteral("Retrying"))));
    QCOMPARE(int(queued.outcome), int(MailSending::Outcome::queued));
    const auto op = w.pending().at(0);
    w.store->markMailOpFailed(op.id, "Connection refused", op.nextRunAt - std::chrono::hours(1));
    // The row as the queue's claim leaves it, written from a second connection to the file.
    const auto lease = [&](const char* until) { return leaseQueuedOps(w, until); };
    QCOMPARE(lease("+300 seconds"), QString());
    QCOMPARE(w.pending().at(0).attempts, 1);

    const auto copy = w.store->loadMessage(queued.outboxMessageId);
    QVERIFY(copy);
    QVERIFY(!await(sending.cancelOutboxSend(*copy)));
    QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kAlreadySendingText));
    sending.setLastErrorMessage(QString());
    QVERIFY(!await(sending.editOutboxMessage(*copy)));
    QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kAlreadySendingText));
    sending.setLastErrorMessage(QString());
    await(sending.emptyOutbox(w.account.id));
    QCOMPARE(sending.lastErrorMessage(), QString::fromUtf8(MailSending::kAlreadySendingText));
    QCOMPARE(w.pending().size(), std::size_t(1));
    QCOMPARE(w.outbox().size(), std::size_t(1));

    QCOMPARE(lease("-1 seconds"), QString());
    QVERIFY(await(sending.cancelOutboxSend(*copy)));
    QVERIFY(w.pending().empty());
    QVERIFY(w.outbox().empty());
  }

  void editAndEmptyOutboxWithdrawEveryQueuedSend() {
    World w;
    auto services = w.services();
    services.runQueue = nullptr;
    MailSending sending(w.store, w.pool, services);
    auto r = request(w, "ann@example.org", QStringLiteral("Edit me"));
    r.bodyHtml = QStringLiteral("<p>Hello</p>");
    r.calendarInviteIcs = "BEGIN:VCALENDAR";
    const auto first = await(sending.sendEmail(r));
    const auto draft = await(sending.editOutboxMessage(*w.store->loadMessage(first.outboxMessageId)));
    QVERIFY(draft);
    QCOMPARE(draft->subject, std::string("Edit me"));
    QCOMPARE(draft->bodyHtml, std::optional<std::string>("<p>Hello</p>"));
    QVERIFY(!draft->calendarInviteIcs);
    QVERIFY(!draft->internetMessageId);  // withdrawn before it left: the composer makes a new one
    QVERIFY(w.pending().empty());
    QVERIFY(w.outbox().empty());

    // More than a page of queued sends: all are withdrawn.
    for (int i = 0; i < 120; ++i) await(sending.sendEmail(request(w, "ann@example.org", QStringLiteral("Bulk"))));
    QCOMPARE(w.pending().size(), std::size_t(120));
    await(sending.emptyOutbox(w.account.id));
    QVERIFY(w.pending().empty());
    QVERIFY(w.outbox().empty());
    w.runQueue();
    QCOMPARE(delivered(QStringLiteral("Bulk")), std::size_t(0));
  }

  void doublePressOnSendSendsOnce() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    ComposeSession session;
    session.id = QStringLiteral("S1");
    session.sendingAccountId = w.account.id;
    session.to = QStringLiteral("Ann <ann@example.org>");
    session.subject = QStringLiteral("Pressed twice");
    session.bodyText = QStringLiteral("Hi");
    ComposeController composer(session, w.store, w.pool, sending, {});
    QSignalSpy finished(&composer, &ComposeController::finished);
    auto first = composer.send();
    QVERIFY(composer.sending());
    auto second = composer.send();
    QCOMPARE(int(await(first)), int(MailSending::Outcome::sent));
    QCOMPARE(int(await(second)), int(MailSending::Outcome::sent));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(delivered(QStringLiteral("Pressed twice")), std::size_t(1));
    QVERIFY(w.outbox().empty());
  }

  void unknownNamesAskInsteadOfGuessing() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    Contact a(std::nullopt, w.account.id, "c1", "Ann Lee");
    a.emails = {"ann.lee@example.org"};
    Contact b(std::nullopt, w.account.id, "c2", "Ann Smith");
    b.emails = {"ann.smith@example.org"};
    w.store->replaceContacts(w.account.id, {a, b});
    ComposeSession session;
    session.sendingAccountId = w.account.id;
    session.to = QStringLiteral("Ann");
    session.subject = QStringLiteral("Ambiguous");
    ComposeController composer(session, w.store, w.pool, sending, {});
    QSignalSpy asked(&composer, &ComposeController::recipientChoiceNeeded);
    QCOMPARE(int(await(composer.send())), int(MailSending::Outcome::failed));
    QCOMPARE(asked.count(), 1);
    QVERIFY(!composer.sending());
    QCOMPARE(delivered(QStringLiteral("Ambiguous")), std::size_t(0));

    session.to = QStringLiteral("ann smith");
    composer.edit(session);
    QCOMPARE(int(await(composer.send())), int(MailSending::Outcome::sent));
    const auto got = peers().sink.messages().back();
    QCOMPARE(got.rcpt_to, std::vector<std::string>{"ann.smith@example.org"});
  }

  void recipientsResolveOnlyToExactUniqueMatches() {
    World w;
    Contact lee(std::nullopt, w.account.id, "c1", "Ann Lee");
    lee.emails = {"ann.lee@example.org", "ann@home.example"};
    Contact smith(std::nullopt, w.account.id, "c2", "Ann Smith");
    smith.emails = {"ann.smith@example.org"};
    Contact bob(std::nullopt, w.account.id, "c3", "Bob");
    bob.emails = {"bob@example.org"};
    w.store->replaceContacts(w.account.id, {lee, smith, bob});
    w.store->recordRecentRecipient("carol@example.org", "Carol", w.account.id);
    std::vector<Contact> directory = {bob};
    directory.back().emails = {"bob@corp.example"};
    RecipientResolver resolver(*w.store, w.account.id, [&](const QString& query) {
      std::vector<Contact> hits;
      for (const auto& c : directory)
        if (QString::fromStdString(c.displayName).contains(query, Qt::CaseInsensitive)) hits.push_back(c);
      return hits;
    });
    using P = RecipientResolution::Problem;
    const struct {
      const char* token;
      P problem;
      const char* email;
    } cases[] = {
        {"\"Lee, Ann\" <ann.lee@example.org>", P::none, "ann.lee@example.org"},
        {"carol", P::none, "carol@example.org"},
        {"ANN SMITH", P::none, "ann.smith@example.org"},
        {"ann@home.example", P::none, "ann@home.example"},
        {"Ann Lee", P::ambiguous, ""},  // two addresses
        {"Ann", P::ambiguous, ""},      // partial only
        {"bob", P::none, "bob@example.org"},  // stored contacts before the directory
        {"Zed", P::notFound, ""},
        {"a@b@c", P::notFound, ""},
    };
    for (const auto& c : cases) {
      const auto r = resolver.resolveToken(QString::fromUtf8(c.token));
      QVERIFY2(r.problem == c.problem, c.token);
      if (c.problem == P::none) {
        QCOMPARE(r.addresses.size(), std::size_t(1));
        QCOMPARE(r.addresses[0].email, std::string(c.email));
      }
    }
    const auto field = resolver.resolveField(QStringLiteral("carol, Zed, bob"));
    QVERIFY(field.problem == P::notFound);
    QCOMPARE(field.token, QStringLiteral("Zed"));
    QCOMPARE(field.message(), QStringLiteral("Could not find an email address for \"Zed\". Pick a contact from the "
                                             "directory picker or enter an email address."));
    QVERIFY(field.addresses.empty());
    QVERIFY(resolver.resolveField(QStringLiteral(" , ")).addresses.empty());
  }

  // Closing saves what is unsaved at once (the pending autosave is flushed, not dropped), and
  // the Drafts list on screen hears of the folder; an account that cannot hold server drafts is
  // never sent one, and the close reports why instead of dropping the text.
  void closingSavesUnsavedEditsAndSkipsAccountsWithoutDrafts() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    auto provider = w.provider();
    auto saves = std::make_shared<std::atomic<int>>(0);
    auto supported = std::make_shared<std::atomic<bool>>(true);
    std::vector<std::vector<MailboxID>> shown;
    ComposeController::Services services;
    services.account = [&w](const AccountID& id) -> std::optional<Account> {
      return id == w.account.id ? std::optional(w.account) : std::nullopt;
    };
    services.supportsServerDrafts = [supported](const AccountID&) { return supported->load(); };
    services.saveServerDraft = [provider, saves](const MessageDraft& d) {
      ++*saves;
      return provider->saveDraft(d);
    };
    services.deleteServerDraft = [provider](const MessageID& id) { provider->deleteDraft(id); };
    services.draftsChanged = [&shown](const AccountID&, const std::vector<MailboxID>& boxes) { shown.push_back(boxes); };
    peers().dovecot.seed_message(peers().dovecot.folder("Drafts"), "From: a@example.org\r\nSubject: Older\r\n\r\nolder\r\n", {"\\Draft"});
    const std::size_t before = serverDrafts();

    ComposeSession s;
    s.sendingAccountId = w.account.id;
    ComposeController c(s, w.store, w.pool, sending, services);
    // Nothing typed: nothing to save.
    QVERIFY(!c.hasUnsavedEdits());
    QVERIFY(await(c.saveForClose()));
    QCOMPARE(saves->load(), 0);

    s.subject = QStringLiteral("Closed at once");
    s.bodyText = QStringLiteral("Typed just before closing");
    c.edit(s);
    QVERIFY(c.hasUnsavedEdits());
    QVERIFY(await(c.saveForClose()));
    QVERIFY(!c.hasUnsavedEdits());
    QCOMPARE(saves->load(), 1);
    QCOMPARE(serverDrafts(), before + 1);
    QVERIFY(c.session().serverDraftMessageId);
    QCOMPARE(shown.size(), std::size_t(1));
    QVERIFY(!shown[0].empty());
    const auto stored = w.store->loadMessage(*c.session().serverDraftMessageId);
    QVERIFY(stored);
    QCOMPARE(stored->mailboxIds, shown[0]);

    // Without server drafts: no save is tried, the reason is given and the edit stays unsaved.
    supported->store(false);
    s = c.session();
    s.bodyText = QStringLiteral("A second thought");
    c.edit(s);
    QVERIFY(!await(c.saveForClose()));
    QCOMPARE(saves->load(), 1);
    QCOMPARE(c.lastSaveError(), QStringLiteral("This account cannot keep drafts on its server."));
    QVERIFY(c.hasUnsavedEdits());
    c.flushAutosave();
    await(c.autosaveIdle());
    QCOMPARE(saves->load(), 1);
    QCOMPARE(serverDrafts(), before + 1);
    await(c.discard(true));
    QCOMPARE(serverDrafts(), before);
  }

  // A draft save readies its account first (a Gmail account's token): the save waits for it,
  // and a readying that fails sends the server nothing and says why.
  void aDraftSaveReadiesItsAccountFirst() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    auto provider = w.provider();
    auto order = std::make_shared<std::vector<std::string>>();
    bool ready = false;
    ComposeController::Services services;
    services.account = [&w](const AccountID& id) -> std::optional<Account> {
      return id == w.account.id ? std::optional(w.account) : std::nullopt;
    };
    services.prepareAccount = [order, &ready](const AccountID&) {
      order->push_back("ready");
      if (ready) return QtFuture::makeReadyFuture();
      return tovrin_app::futures::failedFuture<void>(ProviderError::authFailed());
    };
    services.saveServerDraft = [provider, order](const MessageDraft& d) {
      order->push_back("save");
      return provider->saveDraft(d);
    };
    services.deleteServerDraft = [provider](const MessageID& id) { provider->deleteDraft(id); };
    QStringList failures;
    services.logDraftFailure = [&failures](const QString& e) { failures.append(e); };
    const std::size_t before = serverDrafts();

    ComposeSession s;
    s.sendingAccountId = w.account.id;
    ComposeController c(s, w.store, w.pool, sending, services);
    s.subject = QStringLiteral("Readied first");
    s.bodyText = QStringLiteral("Typed");
    c.edit(s);
    QVERIFY(!await(c.saveForClose()));
    QVERIFY(*order == std::vector<std::string>{"ready"});
    QCOMPARE(serverDrafts(), before);
    QCOMPARE(c.lastSaveError(), QStringLiteral("The draft could not be saved: ") + QString::fromUtf8(kSignInFailedText));
    QCOMPARE(failures, QStringList{QString::fromUtf8(kSignInFailedText)});
    QVERIFY(c.hasUnsavedEdits());

    ready = true;
    QVERIFY(await(c.saveForClose()));
    QVERIFY((*order == std::vector<std::string>{"ready", "ready", "save"}));
    QCOMPARE(serverDrafts(), before + 1);
    QVERIFY(c.lastSaveError().isEmpty());
    await(c.discard(true));
    QCOMPARE(serverDrafts(), before);
  }

  void twoComposersAutosaveOneDraftEach() {
    World w;
    MailSending sending(w.store, w.pool, w.services());
    auto provider = w.provider();
    ComposeController::Services services;
    services.account = [&w](const AccountID& id) -> std::optional<Account> {
      return id == w.account.id ? std::optional(w.account) : std::nullopt;
    };
    services.saveServerDraft = [provider](const MessageDraft& d) { return provider->saveDraft(d); };
    services.deleteServerDraft = [provider](const MessageID& id) { provider->deleteDraft(id); };
    QStringList failures;
    services.logDraftFailure = [&failures](const QString& e) { failures.append(e); };
    // The account's Drafts folder, with a draft of another client in it.
    peers().dovecot.seed_message(peers().dovecot.folder("Drafts"),
                                 "From: other@example.org\r\nSubject: Other draft\r\nMessage-ID: <other@example.org>"
                                 "\r\n\r\nKept\r\n",
                                 {"\\Draft"});
    const std::size_t before = serverDrafts();

    ComposeSession s;
    s.sendingAccountId = w.account.id;
    s.subject = QStringLiteral("Draft A");
    ComposeController a(s, w.store, w.pool, sending, services);
    s.subject = QStringLiteral("Draft B");
    ComposeController b(s, w.store, w.pool, sending, services);

    // Overlapping edits: each composer's saves run one after another.
    for (int i = 0; i < 3; ++i) {
      ComposeSession ea = a.session();
      ea.bodyText = QStringLiteral("A%1").arg(i);
      a.edit(ea);
      a.flushAutosave();
      ComposeSession eb = b.session();
      eb.bodyText = QStringLiteral("B%1").arg(i);
      b.edit(eb);
      b.flushAutosave();
    }
    await(a.autosaveIdle());
    await(b.autosaveIdle());
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    QVERIFY(a.session().serverDraftMessageId);
    QVERIFY(b.session().serverDraftMessageId);
    QVERIFY(*a.session().serverDraftMessageId != *b.session().serverDraftMessageId);
    QCOMPARE(serverDrafts(), before + 2);

    // Sending A removes its draft; discarding B keeps its draft unless asked to delete it.
    ComposeSession ea = a.session();
    ea.to = QStringLiteral("ann@example.org");
    a.edit(ea);
    QCOMPARE(int(await(a.send())), int(MailSending::Outcome::sent));
    await(a.autosaveIdle());
    QCOMPARE(serverDrafts(), before + 1);
    await(b.discard(true));
    QCOMPARE(serverDrafts(), before);
  }
};

QTEST_GUILESS_MAIN(SendingTest)
#include "sending_test.moc"
