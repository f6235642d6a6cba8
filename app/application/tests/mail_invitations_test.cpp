// Invitations as a person meets them, in the graph tovrin-mail builds with the reader's window
// over the reading road, against Dovecot: whether the subject says "Invitation:" or is only the
// meeting's title (as many calendars send it), on the server at the first sync or arriving while
// the window runs, each invitation opened shows its answers; and the calendar's import from mail
// still holds each one after it was read.
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <algorithm>

#include "mail_peers.hpp"
#include "reading_road.hpp"
#include "test_application.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_mail_reading/mail_reading.hpp"
#include "tovrin_app_mail_reading/model_reading.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_ui_reader/message_reader.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_ReaderPlugin)

using namespace tovrin_app;
using app_test::await;
using app_test::waitUntil;

namespace {

struct Invitation {
  const char* subject;
  const char* uid;
  bool base64;  // its calendar part base64-encoded, as some servers send it
};

// An invitation as a calendar sends it: a text part and the calendar part side by side, the
// subject as given. The text names no invitation.
std::string invitation(const Invitation& i, int minute) {
  std::string ics = std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Calendar//EN\r\nMETHOD:REQUEST\r\n"
                                "BEGIN:VEVENT\r\nUID:") +
                    i.uid +
                    "\r\nSEQUENCE:0\r\nSUMMARY:Quarterly planning\r\nDTSTART:20270112T140000Z\r\n"
                    "DTEND:20270112T150000Z\r\nORGANIZER;CN=Olga Organizer:mailto:olga@example.org\r\n"
                    "ATTENDEE;CN=Tester;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:tester@example.test\r\n"
                    "END:VEVENT\r\nEND:VCALENDAR\r\n";
  std::string calendarPart = "Content-Type: text/calendar; charset=utf-8; method=REQUEST\r\n";
  if (i.base64) {
    calendarPart += "Content-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray encoded = QByteArray::fromStdString(ics).toBase64();
    for (qsizetype at = 0; at < encoded.size(); at += 76) calendarPart += encoded.mid(at, 76).toStdString() + "\r\n";
  } else {
    calendarPart += "\r\n" + ics;
  }
  return std::string("From: Olga Organizer <olga@example.org>\r\nTo: tester@example.test\r\nSubject: ") + i.subject +
         "\r\nMessage-ID: <" + i.uid + ">\r\nDate: Tue, 15 Dec 2026 10:" + (minute < 10 ? "0" : "") +
         std::to_string(minute) +
         ":00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
         "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nWhen: Tuesday 12 January, 14:00-15:00 UTC\r\n"
         "Where: Room 4\r\n\r\n--alt\r\n" +
         calendarPart + "--alt--\r\n";
}

std::string plainNote(int minute) {
  return std::string("From: Pat <pat@example.org>\r\nTo: tester@example.test\r\nSubject: Lunch on Friday\r\n"
                     "Message-ID: <lunch@example.org>\r\nDate: Tue, 15 Dec 2026 10:") +
         (minute < 10 ? "0" : "") + std::to_string(minute) +
         ":00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nShall we try the new place?\r\n";
}

const Invitation kOnServerWorded{"Invitation: Quarterly planning", "worded-first@example.org", false};
const Invitation kOnServerTitleOnly{"Quarterly planning", "title-first@example.org", true};
const Invitation kArrivingWorded{"Invitation: Quarterly planning (moved)", "worded-later@example.org", false};
const Invitation kArrivingTitleOnly{"Quarterly planning (moved)", "title-later@example.org", true};

}  // namespace

class MailInvitationsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<app_test::MailPeers> peers;
  app_test::TestApplication app;
  std::unique_ptr<MailReading> reading;
  AccountID account{Uuid{}};
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  MessageReader* reader = nullptr;

  static QQuickItem* find(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
      if (QQuickItem* found = find(child, name)) return found;
    return nullptr;
  }
  bool shows(const char* name) const {
    QQuickItem* found = find(window->contentItem(), QString::fromLatin1(name));
    return found && found->isVisible() && found->width() > 0 && found->height() > 0;
  }

  std::optional<MailboxID> inbox() const {
    const auto folder = app.folder(account, MailboxRole::inbox);
    return folder ? std::optional<MailboxID>(folder->id) : std::nullopt;
  }
  // The inbox's message of that subject as the model lists it.
  std::optional<MessageID> listed(const std::string& subject) const {
    const auto box = inbox();
    if (!box) return std::nullopt;
    if (auto list = app.model->messagesInMailbox(*box))
      for (const auto& m : *list)
        if (m.subject == subject) return m.id;
    return std::nullopt;
  }

  // Opened in the window: its card with Accept, Tentative and Decline, once it has loaded.
  void opensWithItsAnswers(const char* subject) {
    std::optional<MessageID> id;
    QVERIFY2(waitUntil([&] { return (id = listed(subject)).has_value(); }), subject);
    reader->setMessageKey(QString::fromStdString(id->storageKey()));
    QVERIFY2(waitUntil([&] { return reader->subject() == QString::fromLatin1(subject) && !reader->isLoading(); }), subject);
    const bool answers = waitUntil([&] {
      return shows("acceptButton") && shows("tentativeButton") && shows("declineButton");
    });
    QVERIFY2(answers, qPrintable(QStringLiteral("%1: meeting \"%2\", body %3 \"%4\"")
                                     .arg(QString::fromLatin1(subject), reader->meetingMode(), reader->bodyKind(),
                                          reader->plainBody().left(80))));
    // Read from the message, or from the calendar's copy of it: an invitation either way.
    QVERIFY2(!reader->meetingMode().isEmpty() && reader->meetingMode() != QStringLiteral("cancelled"),
             qPrintable(reader->meetingMode()));
    window->grabWindow().save(QStringLiteral("invitation-%1.png").arg(QString::fromLatin1(subject).simplified().replace(QLatin1Char(' '), QLatin1Char('-'))));
  }

  // The calendar's import from mail, run again: the invitations it holds for the account.
  std::vector<std::string> importedUids() {
    CalendarModel& calendar = app.services->calendar();
    QSignalSpy published(&calendar, &CalendarModel::mailSourcedCalendarEventsChanged);
    calendar.scheduleMailDerivedCalendarSideEffects();
    if (!waitUntil([&] { return published.count() > 0; })) return {};
    std::vector<std::string> uids;
    const auto& all = calendar.mailSourcedCalendarEvents();
    if (auto it = all.find(account); it != all.end())
      for (const auto& e : it->second)
        if (e.icalUid) uids.push_back(*e.icalUid);
    std::sort(uids.begin(), uids.end());
    return uids;
  }

 private slots:
  void initTestCase() {
    peers = std::make_unique<app_test::MailPeers>("mail_invitations");
    peers->dovecot.seed_message("INBOX", invitation(kOnServerWorded, 1));
    peers->dovecot.seed_message("INBOX", invitation(kOnServerTitleOnly, 2));
    peers->dovecot.seed_message("INBOX", plainNote(3));
    QVERIFY(app_test::startWithReadingRoad(app, reading));
    AppContext::setModel(app.model.get());
    ReaderServices readers;
    readers.model = app.model.get();
    readers.reading = [this] { return reading.get(); };
    readers.calendar = &app.services->calendar();
    readers.phishing = [this] { return app.services->phishing(); };
    MessageReader::setServices(readers);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(QByteArrayLiteral("import QtQuick\nimport QtQuick.Controls\nimport TovrinMail.Reader\n"
                                      "ApplicationWindow { width: 1000; height: 900; visible: true\n"
                                      "  MessageReaderView { objectName: \"view\"; anchors.fill: parent } }"));
    QVERIFY(!engine.rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    QVERIFY(window);
    QQuickItem* view = find(window->contentItem(), QStringLiteral("view"));
    QVERIFY(view);
    reader = view->property("reader").value<MessageReader*>();
    QVERIFY(reader);
    QVERIFY(QTest::qWaitForWindowExposed(window, app_test::kWaitBound));
  }

  void cleanupTestCase() {
    if (reader) reader->setMessageKey(QString());
    MessageReader::setServices({});
    app.stop();
    reading.reset();
    peers.reset();
  }

  // On the server when the account is added: the worded invitation and the one named by its
  // title alone each show their answers, and a plain message after them none.
  void invitationsOnTheServerShowTheirAnswers() {
    const auto added = app.addImapAccount(peers->dovecot, peers->sink);
    QVERIFY2(added.has_value(), qPrintable(app.model->logging()->lastErrorMessageText()));
    account = *added;
    QVERIFY(waitUntil([&] { return inbox().has_value(); }));
    app.model->mailSelection()->selectMailbox(*inbox());
    for (const auto* i : {&kOnServerTitleOnly, &kOnServerWorded}) opensWithItsAnswers(i->subject);
    const auto lunch = listed("Lunch on Friday");
    QVERIFY(lunch);
    reader->setMessageKey(QString::fromStdString(lunch->storageKey()));
    QVERIFY(waitUntil([&] { return reader->subject() == QStringLiteral("Lunch on Friday") && !reader->isLoading(); }));
    QVERIFY(waitUntil([&] { return shows("plainBodyText"); }));
    QCOMPARE(reader->meetingMode(), QString());
    QVERIFY(!shows("acceptButton"));
  }

  // Arriving while the window runs, with and without the wording: each shows its answers too.
  void invitationsArrivingWhileTheWindowRunsShowTheirAnswers() {
    QVERIFY(inbox());
    peers->dovecot.seed_message("INBOX", invitation(kArrivingWorded, 20));
    peers->dovecot.seed_message("INBOX", invitation(kArrivingTitleOnly, 21));
    auto polled = app.services->sync().runMailboxRefreshReporting(account, *inbox(), "backgroundPoll");
    QVERIFY(await(polled));
    QVERIFY2(!polled.result(), qPrintable(polled.result().value_or(QString())));
    for (const auto* i : {&kArrivingTitleOnly, &kArrivingWorded}) opensWithItsAnswers(i->subject);
  }

  // Read in the reader, the invitations keep their place in the calendar's import from mail,
  // which reads each one's calendar part from the store as the reader does.
  void theImportFromMailHoldsEveryInvitationOnceRead() {
    QVERIFY(inbox());
    std::vector<std::string> expected{kOnServerWorded.uid, kOnServerTitleOnly.uid, kArrivingWorded.uid,
                                      kArrivingTitleOnly.uid};
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> uids;
    QVERIFY(waitUntil([&] { return (uids = importedUids()) == expected; }));
  }
};

QTEST_MAIN(MailInvitationsTest)
#include "mail_invitations_test.moc"
