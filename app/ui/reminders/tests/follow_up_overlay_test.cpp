// The due mail follow-ups offscreen over the real follow-up queue, mail actions and a temporary
// store: the strip's texts, its snooze presets and "Clear follow-up"; the centre window's card
// for one and list for two or more, with what each press leaves in the store.
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include "calendar_test_support.hpp"
#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_mail/mail_follow_ups.hpp"
#include "tovrin_app_mail/mail_lists.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_ui_reminders/follow_up_overlay.hpp"
#include "view_test_support.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_RemindersPlugin)

using namespace calendar_test;
using view_test::texts;

namespace {

Instant wallNow() { return AppClock::now(); }

template <class T>
T waitFor(QFuture<T> f) {
  if (!QTest::qWaitFor([&] { return f.isFinished(); }, app_test::kWaitBound)) qFatal("the store did not answer");
  return f.result();
}

struct World : view_test::QmlWindow {
  Account work = makeAccount(1, ProviderType::imapSmtp, "work@example.test");
  Profile profile{{work}};
  AppModel model{profile.options()};
  MailboxID inbox{work.id, "INBOX"};
  std::unique_ptr<AppModelMailLists> lists;
  std::unique_ptr<MailActions> actions;
  std::unique_ptr<MailFollowUps> followUps;

  World() {
    if (!startModel(model)) qFatal("the model did not start");
    lists = std::make_unique<AppModelMailLists>(model);
    actions = std::make_unique<MailActions>(model.store(), model.corePool(), *lists);
    MailFollowUpHooks hooks;
    hooks.writeFollowUp = [this](const MessageID& id, std::optional<Instant> at) { return actions->changeFollowUp(id, at); };
    followUps = std::make_unique<MailFollowUps>(hooks);
    waitFor(model.runOnCore([store = model.store(), box = Mailbox(std::nullopt, work.id, "INBOX", "Inbox", MailboxRole::inbox)] {
      store->upsertMailbox(box);
      return true;
    }));
  }
  ~World() {
    engine.reset();
    MailFollowUpOverlay::setSharedFollowUps(nullptr);
  }

  // A stored message, presented as due.
  Message due(const std::string& id, const std::string& subject, std::optional<std::string> senderName,
              std::optional<int> minutes) {
    Message m(work.id, id);
    m.subject = subject;
    m.from = MailAddress{senderName, id + "@example.test"};
    m.mailboxIds = {inbox};
    if (minutes) m.followUpAt = wallNow() + std::chrono::minutes(*minutes);
    waitFor(model.runOnCore([store = model.store(), m] {
      store->upsertMessage(m);
      return true;
    }));
    followUps->presentMailFollowUpReminder(m, m.id.storageKey() + "|" + id);
    return m;
  }
  std::optional<Instant> storedFollowUp(const std::string& id) {
    auto m = waitFor(model.runOnCore([store = model.store(), mid = MessageID(work.id, id)] { return store->loadMessage(mid); }));
    return m ? m->followUpAt : std::nullopt;
  }

  void show(const char* view) {
    AppContext::setModel(&model);
    MailFollowUpOverlay::setSharedFollowUps(followUps.get());
    if (!load(QByteArray(R"(
      import QtQuick
      import QtQuick.Controls
      import TovrinMail.Reminders
      ApplicationWindow {
          width: 900; height: 600; visible: true
          )") + view + " { anchors.fill: parent } }"))
      qFatal("the view did not load");
  }
  QStringList queued() {
    QStringList out;
    for (const auto& a : followUps->pendingMailFollowUps()) out << QString::fromStdString(a.message.subject);
    return out;
  }
  // Whether the named item lies wholly on the centre window's panel (its drawn background).
  bool onThePanel(const QString& name) {
    QQuickItem* panel = item(QStringLiteral("followUpCenterPanel"));
    QQuickItem* inner = item(name);
    if (!panel || !inner) return false;
    const QRectF outer = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
    const QRectF shown = inner->mapRectToScene(QRectF(0, 0, inner->width(), inner->height()));
    return shown.height() > 0 && outer.contains(shown);
  }
  QStringList shownTexts(const QString& name) {
    QStringList out;
    texts(item(name), out);
    return out;
  }
};

}  // namespace

class FollowUpOverlayTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(settings.useOwnFolder()); }
  void init() { view_test::ReminderOverlaySettings::showBothWays(); }

  void theStripShowsTheNewestFollowUpAndActsOnIt() {
    World w;
    w.show("MailFollowUpBannerStrip");
    QVERIFY(!w.item("followUpReminderStrip"));  // nothing due: no room taken
    const auto invoice = w.due("i", "Invoice", std::string("Ann"), 30);
    w.due("u", "Undated", std::nullopt, std::nullopt);
    QTRY_VERIFY(w.item("followUpReminderStrip"));
    // The newest is shown: heading and subject only, since it has no follow-up time.
    QStringList shown = w.shownTexts("followUpReminderStrip");
    QVERIFY2(shown.contains("Mail follow-up") && shown.contains("Undated"), qPrintable(shown.join('|')));
    QVERIFY(!w.item("followUpReminderSubtitle"));
    QVERIFY(!w.item("followUpStripClose"));
    QCOMPARE(w.item("followUpReminderMore")->property("text").toString(), QStringLiteral("+1 more"));
    QCOMPARE(w.item("followUpStripDismiss")->property("text").toString(), QStringLiteral("Clear follow-up"));

    // The menu shows the dated one, with its time on the third line.
    auto* overlay = qobject_cast<ReminderQueueOverlay*>(w.item("followUpReminderStrip")->property("overlay").value<QObject*>());
    QVERIFY(overlay);
    overlay->showTask(QString::fromStdString(invoice.id.storageKey() + "|i"));
    QTRY_COMPARE(w.item("followUpReminderTitle")->property("text").toString(), QStringLiteral("Invoice"));
    QTRY_VERIFY(w.item("followUpReminderSubtitle"));
    QCOMPARE(w.item("followUpReminderSubtitle")->property("text").toString(), MailFollowUpOverlay::shortTime(invoice));

    // "Tomorrow" moves its date a day from the press; "Clear follow-up" clears the other's.
    const Instant pressed = wallNow();
    QVERIFY(w.click("followUpStripSnooze:Tomorrow"));
    QTRY_COMPARE(w.queued(), QStringList{"Undated"});
    const auto moved = w.storedFollowUp("i");
    // The store keeps whole seconds.
    QVERIFY(moved && *moved >= pressed + std::chrono::hours(24) - std::chrono::seconds(1) &&
            *moved <= wallNow() + std::chrono::hours(24));
    QVERIFY(w.click("followUpStripDismiss"));
    QTRY_VERIFY(!w.item("followUpReminderStrip"));
    QVERIFY(w.queued().isEmpty());
    QTRY_VERIFY(!w.storedFollowUp("u"));  // the alert leaves first, then the date is cleared
  }

  void theCentreWindowShowsACardOrAList() {
    World w;
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::modal);
    w.show("MailFollowUpCenterWindow");
    QVERIFY(!w.item("followUpReminderCenter"));
    const auto invoice = w.due("i", "Invoice", std::string("Ann"), 30);
    QTRY_VERIFY(w.item("followUpSingleCard"));
    QStringList card = w.shownTexts("followUpSingleCard");
    for (const QString& expected : {QStringLiteral("Follow up"), QStringLiteral("Invoice"), QStringLiteral("Ann"),
                                    MailFollowUpOverlay::longTime(invoice), QStringLiteral("Clear follow-up")})
      QVERIFY2(card.contains(expected), qPrintable(card.join('|')));
    QTRY_VERIFY(w.onThePanel("followUpSingleCard"));
    QTRY_VERIFY(w.onThePanel("followUpCardDismiss"));
    // The card's corner button reads "Close" (it clears the date, as the card's own button does).
    QCOMPARE(w.item("followUpCenterClose")->property("text").toString(), QStringLiteral("Close"));

    // More: the list, the two it came into view with ticked (the third arrived into it), the
    // undated one first; the count line names them.
    w.due("r", "Report", std::nullopt, 10);
    w.due("u", "Undated", std::nullopt, std::nullopt);
    QTRY_VERIFY(w.item("followUpMultiCard"));
    auto* overlay = qobject_cast<ReminderQueueOverlay*>(w.item("followUpReminderCenter")->property("overlay").value<QObject*>());
    QStringList rows;
    for (const auto& r : overlay->queue()) rows << r.toMap().value("title").toString();
    QCOMPARE(rows, (QStringList{"Undated", "Report", "Invoice"}));
    QCOMPARE(overlay->queue().back().toMap().value("subtitle").toString(), QStringLiteral("Ann"));
    QCOMPARE(overlay->queue().front().toMap().value("subtitle").toString(), QStringLiteral("u@example.test"));
    QVERIFY(w.shownTexts("followUpMultiCard").contains(QStringLiteral("Mail follow-ups")));
    QVERIFY(w.shownTexts("followUpMultiCard").contains(QStringLiteral("3 queued \u2014 select rows, then snooze or clear.")));
    QCOMPARE(overlay->selectionCount(), 2);
    QTRY_VERIFY(w.onThePanel("followUpMultiCard"));
    QTRY_VERIFY(w.onThePanel("multiQueueDismiss"));

    // Only "Report" ticked: "Clear follow-up" clears its date alone.
    QVERIFY(w.click("followUpDeselectAll"));
    QTRY_VERIFY(w.item("followUpQueueRow:Report"));
    QVERIFY(w.click("followUpQueueRow:Report"));
    QVERIFY(w.click("multiQueueDismiss"));
    QTRY_COMPARE(w.queued(), (QStringList{"Undated", "Invoice"}));
    QTRY_VERIFY(!w.storedFollowUp("r"));
    QVERIFY(w.storedFollowUp("i"));

    // The close button clears them all, ticked or not.
    QCOMPARE(w.item("followUpCenterClose")->property("text").toString(), QStringLiteral("Clear all"));
    QVERIFY(w.click("followUpCenterClose"));
    QTRY_VERIFY(!w.item("followUpReminderCenter"));
    QTRY_VERIFY(!w.storedFollowUp("i"));
  }

  // Escape is the shown follow-up's "Clear follow-up": on the centre window's card, then (strips
  // only) on the strip.
  void escapeClearsTheFollowUpShown() {
    World w;
    w.show("Item { anchors.fill: parent\n"
           "  Column { anchors.fill: parent\n"
           "    MailFollowUpBannerStrip { id: s; width: parent.width }\n"
           "    MailFollowUpCenterWindow { id: c; width: parent.width; height: 400 } }\n"
           "  ReminderEscapeRouter { centres: [c]; strips: [s] } } Item");
    w.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(w.window, app_test::kWaitBound));
    w.due("i", "Invoice", std::string("Ann"), 30);
    QTRY_VERIFY(w.item("followUpSingleCard"));
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_VERIFY(w.queued().isEmpty());
    QTRY_VERIFY(!w.storedFollowUp("i"));
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::banner);
    w.due("r", "Report", std::nullopt, 10);
    QTRY_VERIFY(w.item("followUpReminderStrip"));
    QVERIFY(!w.item("followUpReminderCenter"));
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_VERIFY(w.queued().isEmpty());
    QTRY_VERIFY(!w.storedFollowUp("r"));
  }

 private:
  view_test::ReminderOverlaySettings settings;
};

QTEST_MAIN(FollowUpOverlayTest)
#include "follow_up_overlay_test.moc"
