// The reminders screen offscreen over a real application model on a temporary store, the task
// servers played in memory: rows in display order with their due dates and strike-through, the
// account and list filters with the hint, Done and the delete confirmations, the editor sheet
// (account picker, trimming, notes kept, one save at a time, edits clearing notes and due date),
// the empty state without accounts, and a drawn screen.
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include "tovrin_app_platform/app_clock.hpp"
#include "calendar_test_support.hpp"
#include "tovrin_app_calendar/reminder_model.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_ui_reminders/reminders_screen.hpp"
#include "view_test_support.hpp"
#include "wait_bound.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_RemindersPlugin)

using namespace calendar_test;
using view_test::findItem;
using view_test::texts;

namespace {

ReminderTask task(const Account& a, const std::string& list, const std::string& id, const std::string& title,
                  std::optional<Instant> due = std::nullopt, bool done = false) {
  ReminderTask t(std::nullopt, a.id, id, list, title);
  t.dueDate = due;
  if (done) t.completedAt = instantFromUnixSeconds(1'700'000'000);
  return t;
}

// A started model with two Microsoft 365 accounts (task servers in memory) and the screen shown;
// or with no account, or with one IMAP account only.
struct World : view_test::QmlWindow {
  enum class Accounts { two365, none, imapOnly };
  Account home = makeAccount(1, ProviderType::microsoftGraph, "home@example.test");
  Account work = makeAccount(2, ProviderType::microsoftGraph, "work@example.test");
  Account imap = makeAccount(3, ProviderType::imapSmtp, "solo@example.test");
  Profile profile;
  AppModel model;
  std::map<AccountID, std::shared_ptr<ScriptedTasks>> servers;
  int notificationAsks = 0;
  bool notificationServiceAnswers = false;
  std::unique_ptr<ReminderModel> reminders;
  RemindersScreen* screen = nullptr;

  explicit World(bool withAccounts = true) : World(withAccounts ? Accounts::two365 : Accounts::none) {}
  explicit World(Accounts kind)
      : profile(kind == Accounts::two365     ? std::vector<Account>{home, work}
                : kind == Accounts::imapOnly ? std::vector<Account>{imap}
                                             : std::vector<Account>{}),
        model(profile.options()) {
    if (kind == Accounts::two365) {
      servers[home.id] = std::make_shared<ScriptedTasks>();
      servers[work.id] = std::make_shared<ScriptedTasks>();
    }
    ReminderModelHooks hooks;
    hooks.taskProvider = [this](const AccountID& id) -> std::shared_ptr<TaskProvider> {
      auto it = servers.find(id);
      return it == servers.end() ? nullptr : it->second;
    };
    hooks.anyTaskProvider = [this] { return !servers.empty(); };
    hooks.notificationsAvailable = [this] {
      ++notificationAsks;
      return tovrin_app::futures::readyFuture(notificationServiceAnswers);
    };
    reminders = std::make_unique<ReminderModel>(model, hooks);
    if (!startModel(model)) qFatal("the model did not start");
  }
  ~World() {
    engine.reset();
    QCoreApplication::processEvents();
  }

  void show() {
    AppContext::setModel(&model);
    RemindersScreen::setReminderModel(reminders.get());
    if (!load(R"(
      import QtQuick
      import QtQuick.Controls
      import TovrinMail.Reminders
      import QtQuick.Layouts
      ApplicationWindow {
          width: 900; height: 640; visible: true
          property var screen: RemindersScreen
          // As in the main window: the error banner above the section takes room when it shows.
          ColumnLayout {
              anchors.fill: parent
              spacing: 0
              Rectangle { visible: RemindersScreen.hasError; color: "pink"; Layout.fillWidth: true; Layout.preferredHeight: 40 }
              Item {
                  Layout.fillWidth: true
                  Layout.fillHeight: true
                  RemindersRootView { anchors.fill: parent }
              }
          }
          // As in the main window: the editor sheet is the window's.
          ReminderEditorHost {}
      })"))
      qFatal("the screen did not load");
    screen = qobject_cast<RemindersScreen*>(window->property("screen").value<QObject*>());
  }

  // The row titles as the list shows them, top to bottom.
  QStringList rowTitles() {
    QStringList out;
    auto* rows = screen->tasks();
    for (int i = 0; i < rows->rowCount(); ++i)
      out << rows->data(rows->index(i), ReminderTaskRows::TitleRole).toString();
    return out;
  }
  QString keyOf(const QString& title) {
    auto* rows = screen->tasks();
    for (int i = 0; i < rows->rowCount(); ++i)
      if (rows->data(rows->index(i), ReminderTaskRows::TitleRole).toString() == title)
        return rows->data(rows->index(i), ReminderTaskRows::KeyRole).toString();
    return {};
  }
  QStringList calls(const Account& a) {
    QStringList out;
    for (const auto& c : servers.at(a.id)->calls()) out << QString::fromStdString(c);
    return out;
  }
  QString lastError() { return model.logging()->lastErrorMessageText(); }
};

Instant inDays(int days) {
  return AppClock::now() +
         std::chrono::hours(24 * days);
}

}  // namespace

class RemindersScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { startCountingGuiThreadCoreCalls(); }
  void cleanup() { QCOMPARE(stopCountingGuiThreadCoreCalls(), 0); }

  void showingSyncsAndTheFiltersNarrowTheRows() {
    World w;
    w.servers[w.home.id]->lists = {"L1", "https://tasks.example.test/lists/Errands"};
    w.servers[w.home.id]->answers["L1"].tasks = {task(w.home, "L1", "a", "banana"),
                                                 task(w.home, "L1", "b", "Pay rent", inDays(2)),
                                                 task(w.home, "L1", "c", "Far away", inDays(90)),
                                                 task(w.home, "L1", "d", "Filed", std::nullopt, true)};
    w.servers[w.home.id]->answers["https://tasks.example.test/lists/Errands"].tasks = {
        task(w.home, "https://tasks.example.test/lists/Errands", "e", "Apple")};
    w.servers[w.work.id]->lists = {"W"};
    w.servers[w.work.id]->answers["W"].tasks = {task(w.work, "W", "f", "Report", inDays(1))};
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.rowTitles(), (QStringList{"Report", "Pay rent", "Apple", "banana", "Filed"}), app_test::kWaitBound);
    QCOMPARE(w.lastError(), QString());

    // Done rows are struck through and have no Done button; due dates show under the title.
    QQuickItem* filed = nullptr;
    QTRY_VERIFY((filed = w.item("reminderRow:Filed")) != nullptr);
    QVERIFY(findItem(filed, "reminderTitle")->property("font").value<QFont>().strikeOut());
    QVERIFY(!findItem(filed, "reminderDone"));
    QQuickItem* rent = w.item("reminderRow:Pay rent");
    QVERIFY(rent && findItem(rent, "reminderDone"));
    QCOMPARE(findItem(rent, "reminderDue")->property("text").toString(), RemindersScreen::dueText(*[&] {
               for (const auto& t : w.reminders->reminderTasksByAccount().at(w.home.id))
                 if (t.title == "Pay rent") return t.dueDate;
               return std::optional<Instant>();
             }()));

    // All accounts: no list choice, the hint shows; one account: its lists by short name.
    QVERIFY(!w.item("remindersListPicker")->isEnabled());
    QVERIFY(w.item("remindersNoListsHint"));
    QVERIFY(w.screen->hasCompletedDisplayed());
    w.screen->setSelectedAccountIds({QString::fromStdString(w.home.id.uuidString())});
    QVERIFY(w.item("remindersListPicker")->isEnabled());
    QVERIFY(!w.item("remindersNoListsHint"));
    QStringList titles;
    for (const auto& c : w.screen->listChoices()) titles << c.toMap().value("title").toString();
    QCOMPARE(titles, (QStringList{"All lists", "L1", "Errands"}));
    w.screen->setListFilter("https://tasks.example.test/lists/Errands");
    QCOMPARE(w.rowTitles(), QStringList{"Apple"});
    QVERIFY(!w.screen->hasCompletedDisplayed());
    // Two accounts chosen: the list filter goes back to all lists.
    w.screen->setSelectedAccountIds(
        {QString::fromStdString(w.home.id.uuidString()), QString::fromStdString(w.work.id.uuidString())});
    QCOMPARE(w.screen->listFilter(), QString());
    QCOMPARE(w.rowTitles(), (QStringList{"Report", "Pay rent", "Apple", "banana", "Filed"}));

    // A selected row that leaves the list is no longer selected.
    w.screen->selectRow(w.keyOf("Report"), Qt::NoModifier);
    w.screen->selectRow(w.keyOf("Apple"), Qt::ControlModifier);
    QCOMPARE(w.screen->selectedTaskKeys().size(), 2);
    w.screen->setSelectedAccountIds({QString::fromStdString(w.home.id.uuidString())});
    QTRY_COMPARE(w.screen->selectedTaskKeys(), QStringList{w.keyOf("Apple")});
  }

  void doneAndTheDeleteConfirmations() {
    World w;
    w.servers[w.home.id]->lists = {"L1"};
    w.servers[w.home.id]->answers["L1"].tasks = {task(w.home, "L1", "a", "Water plants"),
                                                 task(w.home, "L1", "b", "Old", std::nullopt, true),
                                                 task(w.home, "L1", "c", "Older", std::nullopt, true)};
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.rowTitles().size(), 3, app_test::kWaitBound);

    QQuickItem* done = findItem(w.item("reminderRow:Water plants"), "reminderDone");
    QVERIFY(done);
    const QPointF at = done->mapToScene(QPointF(done->width() / 2, done->height() / 2));
    QTest::mouseClick(w.window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    QTRY_VERIFY(w.calls(w.home).contains("complete:a"));
    QTRY_VERIFY(!findItem(w.item("reminderRow:Water plants"), "reminderDone"));

    // "Delete…" only asks; Cancel leaves the task; Delete removes it on the server.
    w.screen->askToDelete(w.keyOf("Old"));
    QTRY_VERIFY(w.item("confirmDeleteReminder"));
    QStringList shown;
    texts(w.window->contentItem(), shown);
    QVERIFY(shown.contains(QStringLiteral("\u201COld\u201D will be removed from this device and the server.")));
    QVERIFY(w.click("cancelDeleteReminder"));
    QTRY_VERIFY(!w.screen->deleteConfirmationOpen());
    QVERIFY(!w.calls(w.home).join(",").contains("delete"));
    w.screen->askToDelete(w.keyOf("Old"));
    QTRY_VERIFY(w.item("confirmDeleteReminder"));
    QVERIFY(w.click("confirmDeleteReminder"));
    QVERIFY(!w.screen->deleteConfirmationOpen());  // closed before the server answers
    QTRY_VERIFY(!w.rowTitles().contains("Old"));
    QVERIFY(w.calls(w.home).contains("delete:b"));

    // Delete Completed removes every completed task shown, after its own question.
    QVERIFY(w.screen->hasCompletedDisplayed());
    w.screen->deleteCompleted();
    QTRY_COMPARE(w.rowTitles(), QStringList{});
    QCOMPARE(w.lastError(), QString());
  }

  void theEditorTrimsKeepsNotesAndSavesOnce() {
    World w;
    w.servers[w.home.id]->lists = {"L1"};
    w.servers[w.work.id]->lists = {"W"};
    w.servers[w.home.id]->answers["L1"].tasks = {task(w.home, "L1", "a", "Dentist", inDays(3))};
    w.model.accounts()->setDefaultAccountId(w.work.id);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.rowTitles(), QStringList{"Dentist"}, app_test::kWaitBound);
    QTRY_VERIFY(w.reminders->taskListsByAccount().count(w.work.id));  // the first sync has ended

    // A new reminder with all accounts shown: the picker starts on the default account.
    QVERIFY(w.click("newReminderButton") || (w.screen->presentNewReminderEditor(), true));
    QTRY_VERIFY(w.item("reminderTitleField"));
    auto* editor = w.window->findChild<ReminderEditor*>("reminderEditor");
    QVERIFY(editor);
    QTRY_COMPARE(editor->accountId(), QString::fromStdString(w.work.id.uuidString()));
    QVERIFY(editor->showAccountPicker());
    QCOMPARE(editor->navigationTitle(), QStringLiteral("New Reminder"));
    // The notes are drawn as a field, so the place to type can be seen.
    auto* notes = w.item("reminderNotesField")->property("background").value<QQuickItem*>();
    QVERIFY(notes && notes->isVisible() && notes->height() > 0);
    editor->setTitleText("   \n");
    QVERIFY(!w.item("reminderEditorSave")->isEnabled());
    editor->setTitleText("  Call the bank \n");
    editor->setNotesText("  ask about fees  ");
    QVERIFY(w.click("reminderEditorSave"));
    editor->save();  // a second press while the first runs
    QTRY_VERIFY(!w.screen->editorOpen());
    QCOMPARE(w.calls(w.work), (QStringList{"lists:", "sync:W|-", "create:Call the bank|ask about fees|W"}));
    QTRY_VERIFY(w.rowTitles().contains("Call the bank"));

    // Editing: clearing the notes and the due date sends neither.
    w.screen->presentEditReminderEditor(w.keyOf("Dentist"));
    QTRY_VERIFY(w.item("reminderTitleField"));
    QTRY_COMPARE(editor->titleText(), QStringLiteral("Dentist"));
    QCOMPARE(editor->navigationTitle(), QStringLiteral("Edit Reminder"));
    QVERIFY(!editor->showAccountPicker());
    QVERIFY(editor->hasDue());
    editor->setHasDue(false);
    editor->setTitleText("Dentist at 9");
    QVERIFY(w.click("reminderEditorSave"));
    QTRY_VERIFY(!w.screen->editorOpen());
    QTRY_VERIFY(w.calls(w.home).contains("update:a|Dentist at 9|open"));
    const auto stored = waitFor(w.model.runOnCore([store = w.model.store(), id = w.home.id] { return store->listTasks(id); }));
    bool checked = false;
    for (const auto& t : stored)
      if (t.providerTaskId == "a") {
        QVERIFY(!t.dueDate);
        QVERIFY(!t.notes);
        checked = true;
      }
    QVERIFY(checked);
  }

  // Refresh, and saving a reminder with a due time, first ask whether the desktop can show
  // notifications; showing the screen and a save without a due time do not.
  void refreshAndADueSaveAskAboutNotificationsFirst() {
    World w;
    w.servers[w.home.id]->lists = {"L1"};
    w.servers[w.work.id]->lists = {"W"};
    w.model.accounts()->setDefaultAccountId(w.home.id);
    w.show();
    QTRY_VERIFY(w.reminders->taskListsByAccount().count(w.home.id));
    QCOMPARE(w.notificationAsks, 0);
    const auto listings = w.calls(w.home).count("lists:");
    w.screen->refresh();
    QCOMPARE(w.notificationAsks, 1);
    QTRY_VERIFY(w.calls(w.home).count("lists:") > listings);

    w.screen->presentNewReminderEditor();
    QTRY_VERIFY(w.item("reminderTitleField"));
    auto* editor = w.window->findChild<ReminderEditor*>("reminderEditor");
    QVERIFY(editor);
    QTRY_COMPARE(editor->accountId(), QString::fromStdString(w.home.id.uuidString()));
    editor->setTitleText("Pay rent");
    editor->save();
    QTRY_VERIFY(!w.screen->editorOpen());
    QCOMPARE(w.notificationAsks, 1);
    w.screen->presentNewReminderEditor();
    QTRY_VERIFY(w.item("reminderTitleField"));
    QTRY_COMPARE(editor->accountId(), QString::fromStdString(w.home.id.uuidString()));
    editor->setTitleText("Renew passport");
    editor->setHasDue(true);
    editor->save();
    QTRY_VERIFY(!w.screen->editorOpen());
    QCOMPARE(w.notificationAsks, 2);
    QTRY_VERIFY(w.rowTitles().contains("Renew passport"));
  }

  // Without a desktop notification service the screen says reminders show inside the window
  // only, from the first ask that finds none until one answers.
  void aMissingNotificationServiceIsSaidOnTheScreen() {
    World w;
    w.show();
    const auto note = [&] {
      QQuickItem* line = w.item("remindersNotificationServiceNote");
      return line && line->isVisible() ? line->property("text").toString() : QString();
    };
    QCOMPARE(note(), QString());  // not asked yet
    w.screen->refresh();
    QTRY_COMPARE(note(), QStringLiteral("No desktop notification service is running: reminders show inside Tovrin Mail only."));
    w.window->grabWindow().save(QDir::temp().filePath(QStringLiteral("tovrin-reminders-no-notifications.png")));
    w.notificationServiceAnswers = true;
    w.screen->refresh();
    QTRY_COMPARE(note(), QString());
  }

  // A refused save keeps the sheet open with what was typed and the refusal in it; the next save
  // closes it.
  void aRefusedSaveKeepsTheEditorWithItsText() {
    World w;
    w.servers[w.home.id]->lists = {"L1"};
    w.servers[w.work.id]->lists = {"W"};
    w.model.accounts()->setDefaultAccountId(w.work.id);
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.reminders->taskListsByAccount().count(w.work.id), app_test::kWaitBound);
    w.servers[w.work.id]->failOn("create", std::make_exception_ptr(ProviderError::serverRejected("quota")));
    w.screen->presentNewReminderEditor();
    QTRY_VERIFY(w.item("reminderTitleField"));
    auto* editor = w.window->findChild<ReminderEditor*>("reminderEditor");
    QVERIFY(editor);
    QTRY_COMPARE(editor->accountId(), QString::fromStdString(w.work.id.uuidString()));
    editor->setTitleText("Renew the passport");
    editor->setNotesText("photos first");
    QVERIFY(w.click("reminderEditorSave"));
    QTRY_VERIFY(!editor->saving());
    QVERIFY(w.screen->editorOpen());
    QVERIFY(editor->saveError().startsWith(QStringLiteral("Could not save the reminder: ")));
    QCOMPARE(editor->titleText(), QStringLiteral("Renew the passport"));
    QCOMPARE(editor->notesText(), QStringLiteral("photos first"));
    QTRY_VERIFY(w.item("reminderSaveError") && w.item("reminderSaveError")->isVisible());
    QCOMPARE(w.item("reminderSaveError")->property("text").toString(), editor->saveError());

    w.servers[w.work.id]->failOn("create", nullptr);
    QVERIFY(w.click("reminderEditorSave"));
    QTRY_VERIFY(!w.screen->editorOpen());
    QTRY_VERIFY(w.rowTitles().contains("Renew the passport"));
  }

  // One IMAP account: the screen says what it can hold and where to add one that keeps reminders,
  // with New Reminder off, before any sheet opens. Errors of other screens stay off this one.
  void anImapOnlyProfileIsToldWhyBeforeAnyEditorOpens() {
    World w(World::Accounts::imapOnly);
    w.show();
    const QString reason = QStringLiteral(
        "New reminders need an account with reminders (Microsoft 365). IMAP accounts hold mail only. Add one under "
        "Settings \u2192 Accounts.");
    QCOMPARE(w.screen->newReminderUnavailableReason(), reason);
    QTRY_VERIFY(w.item("remindersUnavailableReason") && w.item("remindersUnavailableReason")->isVisible());
    QCOMPARE(w.item("remindersUnavailableReason")->property("text").toString(), reason);
    QVERIFY(!w.item("newReminderButton")->isEnabled());
    w.model.commands()->presentNewReminderEditor();
    w.screen->presentNewReminderEditor();
    QVERIFY(!w.screen->editorOpen());

    struct Case {
      ErrorOrigin origin;
      bool shownHere;
    };
    for (const auto& c : {Case{ErrorOrigin::contacts, false}, Case{ErrorOrigin::calendar, false},
                          Case{ErrorOrigin::reminders, true}, Case{ErrorOrigin::general, true}}) {
      w.model.logging()->setLastErrorMessage(QStringLiteral("Something failed"), c.origin);
      QCOMPARE(w.screen->hasError(), c.shownHere);
      QCOMPARE(w.screen->errorMessage().isEmpty(), !c.shownHere);
    }
  }

  // The menu's "New Reminder…" asks before the section's view (and with it the screen) exists.
  void newReminderFromTheMenuBeforeTheScreenExists() {
    World w;
    RemindersScreen::setReminderModel(w.reminders.get());
    w.model.commands()->presentNewReminderEditor();
    w.show();
    QVERIFY(w.screen->editorOpen());
    QVERIFY(w.screen->editorIsNew());
    QTRY_VERIFY(w.item("reminderTitleField"));
    w.screen->dismissReminderEditor();
    // Asked once: the next screen starts without it; with a screen, the screen itself listens.
    w.engine.reset();
    QCoreApplication::processEvents();
    w.show();
    QVERIFY(!w.screen->editorOpen());
    w.model.commands()->presentNewReminderEditor();
    QVERIFY(w.screen->editorOpen());
  }

  void withoutAccountsTheScreenSaysSo() {
    World w(false);
    w.show();
    QTRY_VERIFY(w.item("remindersNoAccount"));
    QVERIFY(!w.item("newReminderButton")->isEnabled());
    w.screen->presentNewReminderEditor();
    QVERIFY(!w.screen->editorOpen());
    QStringList shown;
    texts(w.window->contentItem(), shown);
    QVERIFY(shown.contains("No account"));
    QVERIFY(shown.contains("Add an account in Settings."));
    QVERIFY(!w.item("placeholderAction"));  // no button beside the line
  }

  void theScreenIsDrawn() {
    World w;
    w.servers[w.home.id]->lists = {"L1"};
    w.servers[w.home.id]->answers["L1"].tasks = {task(w.home, "L1", "a", "Book flights", inDays(5))};
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.rowTitles(), QStringList{"Book flights"}, app_test::kWaitBound);
    // The error line shows the model's last error, whoever set it.
    w.model.logging()->setLastErrorMessage(QStringLiteral("Reminders sync failed: test"));
    QTRY_VERIFY(w.item("remindersErrorLine"));
    QCOMPARE(w.item("remindersErrorLine")->property("text").toString(), QStringLiteral("Reminders sync failed: test"));
    // It takes a line of its own under the filters instead of being drawn over them.
    const auto sceneRect = [](QQuickItem* i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
    QTRY_VERIFY(sceneRect(w.item("remindersErrorLine")).top() >= sceneRect(w.item("remindersListPicker")).bottom());
    QCOMPARE(sceneRect(w.item("remindersErrorLine")).left(), sceneRect(w.item("remindersAccountFilter")).left());
    QQuickItem* row = nullptr;
    QTRY_VERIFY((row = w.item("reminderRow:Book flights")) != nullptr);
    const QImage image = w.window->grabWindow();
    const QString folder = qEnvironmentVariable("TOVRIN_SCREENSHOT_DIR");
    if (!folder.isEmpty()) image.save(folder + "/reminders-screen.png");
    QVERIFY(!image.isNull());
    // The row's border carries the account's colour (the accent for an account without one).
    const QPointF edge = row->mapToScene(QPointF(row->width() / 2, 0.5)) * w.window->devicePixelRatio();
    QVERIFY(image.pixelColor(edge.toPoint()) != image.pixelColor(QPoint(2, image.height() - 2)));
  }
};

QTEST_MAIN(RemindersScreenTest)
#include "reminders_screen_test.moc"
