// The shell's view logic without a window: the menu table and its actions over a real model,
// the user guide file and links, and the small text helpers.
#include <QFileInfo>
#include <QKeySequence>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_shell/account_filter.hpp"
#include "tovrin_app_shell/help_guide.hpp"
#include "tovrin_app_shell/shell_commands.hpp"
#include "tovrin_app_shell/shell_settings.hpp"
#include "tovrin_app_shell/split_position.hpp"
#include "tovrin_app_shell/view_helpers.hpp"
#include "wait_bound.hpp"

using namespace tovrin_app;

namespace {

// A real model, settings and command set over one preferences file in a temporary folder. The
// member order matters: the preferences path is built from dir, and destruction in reverse takes
// the commands away before the settings and the model they were given by reference.
struct Commands {
  QTemporaryDir dir;
  Preferences preferences{dir.filePath(QStringLiteral("config/TovrinMail.json"))};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<ShellSettings> settings;
  std::unique_ptr<ShellCommands> commands;

  Commands() {
    AppModelOptions options;
    options.preferences = &preferences;
    options.databasePath = dir.filePath(QStringLiteral("never-opened.sqlite"));
    model = std::make_unique<AppModel>(options);
    settings = std::make_unique<ShellSettings>(preferences);
    commands = std::make_unique<ShellCommands>(*model, *settings);
  }
  CommandRequests& requests() { return *model->commands(); }
  QString section() const { return model->shell()->selectedSectionText(); }
};

}  // namespace

// Links the code would hand to the desktop land in opened_ instead of starting a program. The
// runtime folder and the opener are set up once for the whole run, while opened_ is emptied before
// each test, so a test that swaps the opener or the folder has to put it back itself.
class ShellLogicTest : public QObject {
  Q_OBJECT

  QTemporaryDir runtime_;
  // In the order of the hand-offs, so that tests can tell the first link from the second by index.
  std::vector<QUrl> opened_;

 private slots:
  void initTestCase() {
    QVERIFY(runtime_.isValid());
    // Owner only, as a runtime folder is expected to be.
    QFile::setPermissions(runtime_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The guide is written below this folder, so setting it keeps the tests out of the user's real
    // one.
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    // Returning true means a program took the link; the hand-off test swaps in an opener that
    // returns false.
    SystemLinks::setOpener([this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    });
  }
  void init() { opened_.clear(); }
  // The opener captures this, so it has to go before the test object does.
  void cleanupTestCase() { SystemLinks::setOpener({}); }

  // One pass over the table gathers the ids and keys seen so far, so a duplicate fails at its
  // second row, and for keys the message names both commands.
  void everyShortcutIsUniqueAndLeftToUsByTheDesktop() {
    QSet<QString> ids;
    QHash<QString, QString> byKeys;
    QSet<QString> reserved;
    // Reserved keys and our own both go through QKeySequence to its portable text, so two
    // spellings of one shortcut, such as "ctrl+n" and "Ctrl+N", compare equal.
    for (const QString& text : desktopReservedShortcuts())
      reserved.insert(QKeySequence(text).toString(QKeySequence::PortableText));
    const QStringList menus = shellMenuTitles();
    for (const auto& command : shellCommandTable()) {
      // Checked before the id, so a row without an id must name a known menu too.
      QVERIFY2(menus.contains(QLatin1String(command.menu)), command.menu);
      const QString id = QString::fromLatin1(command.id);
      // Rows without an id are not commands to look up; several of them may share the empty id
      // without counting as duplicates.
      if (id.isEmpty()) continue;
      QVERIFY2(!ids.contains(id), command.id);
      ids.insert(id);
      if (QLatin1String(command.shortcut).isEmpty()) continue;
      const QKeySequence keys(QString::fromLatin1(command.shortcut));
      // One chord only: the modifier check below looks at keys[0] alone.
      QCOMPARE(keys.count(), 1);
      QVERIFY2(!keys.isEmpty(), command.shortcut);
      // Meta is ruled out altogether, not just in the combinations on the reserved list.
      QVERIFY2(!(keys[0].keyboardModifiers() & Qt::MetaModifier), command.shortcut);
      const QString portable = keys.toString(QKeySequence::PortableText);
      QVERIFY2(!reserved.contains(portable), qPrintable(portable));
      QVERIFY2(!byKeys.contains(portable), qPrintable(portable + " on " + byKeys.value(portable) + " and " + id));
      byKeys.insert(portable, id);
    }
    // The loop would also pass over a table without any shortcut; a known pair shows that real
    // rows were seen.
    QVERIFY(byKeys.contains(QStringLiteral("Ctrl+N")));
    QCOMPARE(byKeys.value(QStringLiteral("Ctrl+N")), QStringLiteral("file.newItem"));
  }

  // One set of commands is walked through the sections, so the counts add up over the whole test.
  void newItemFollowsTheSection() {
    Commands c;
    QSignalSpy compose(&c.requests(), &CommandRequests::newComposeRequested);
    QSignalSpy reminder(&c.requests(), &CommandRequests::newReminderEditorRequested);
    // No section is chosen first: a new model has to start in one where a new item means a new
    // message.
    c.commands->trigger(QStringLiteral("file.newItem"));
    QCOMPARE(compose.count(), 1);

    c.model->shell()->setSelectedSection(AppSection::calendar);
    c.commands->trigger(QStringLiteral("file.newItem"));
    // The calendar's request is read as a state on the requests object, not counted as a signal
    // like the other two.
    QVERIFY(c.requests().calendarQuickNewEventRequested());

    c.model->shell()->setSelectedSection(AppSection::reminders);
    c.commands->trigger(QStringLiteral("file.newItem"));
    QCOMPARE(reminder.count(), 1);

    for (AppSection quiet : {AppSection::contacts, AppSection::settings}) {
      c.model->shell()->setSelectedSection(quiet);
      c.commands->trigger(QStringLiteral("file.newItem"));
    }
    // Still the counts from the earlier steps, so Contacts and Settings added nothing.
    QCOMPARE(compose.count(), 1);
    QCOMPARE(reminder.count(), 1);
    // The last section set in the loop: a new item there does not move the user elsewhere either.
    QCOMPARE(c.section(), QStringLiteral("Settings"));
  }

  // Each row gives the section and the calendar scope expected after its command has run from
  // Contacts on a new model. Month is the scope of a model nobody has changed, so only the day and
  // week rows expect another.
  void sectionAndScopeCommands_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("scope");
    QTest::newRow("compose") << "mail.compose" << "Mail" << "month";
    QTest::newRow("day") << "calendar.day" << "Calendar" << "day";
    QTest::newRow("week") << "calendar.week" << "Calendar" << "week";
    QTest::newRow("month") << "calendar.month" << "Calendar" << "month";
    QTest::newRow("appointment") << "calendar.newAppointment" << "Calendar" << "month";
    QTest::newRow("go mail") << "go.mail" << "Mail" << "month";
    QTest::newRow("go reminders") << "go.reminders" << "Reminders" << "month";
    QTest::newRow("go contacts") << "go.contacts" << "Contacts" << "month";
    QTest::newRow("go settings") << "go.settings" << "Settings" << "month";
    QTest::newRow("new reminder") << "reminders.new" << "Reminders" << "month";
    QTest::newRow("focus search stays") << "go.focusSearch" << "Contacts" << "month";
    QTest::newRow("new meeting stays") << "calendar.newMeeting" << "Contacts" << "month";
  }
  void sectionAndScopeCommands() {
    QFETCH(QString, command);
    QFETCH(QString, section);
    QFETCH(QString, scope);
    Commands c;
    // Contacts as the start makes a switch to Mail, Calendar, Reminders or Settings visible, and
    // lets the "stays" rows show that nothing moved.
    c.model->shell()->setSelectedSection(AppSection::contacts);
    QVERIFY(c.commands->isEnabled(command));
    c.commands->trigger(command);
    QCOMPARE(c.section(), section);
    // Checked for every row, so a command that has nothing to do with the calendar must leave its
    // scope alone.
    QCOMPARE(c.requests().calendarNavScope(), scope);
  }

  // Takes the selection through none, several and one. The two flags of setMailSelectionState are,
  // in order, whether exactly one message is selected and whether anything is.
  void replyNeedsOneMessageAndDeleteASelection() {
    Commands c;
    c.model->shell()->setSelectedSection(AppSection::calendar);
    QSignalSpy compose(&c.requests(), &CommandRequests::composeForSelectionRequested);
    QSignalSpy toggled(&c.requests(), &CommandRequests::toggleReadSelectedMessageRequested);
    QSignalSpy deleted(&c.requests(), &CommandRequests::deleteSelectedMessageRequested);
    QSignalSpy states(c.commands.get(), &ShellCommands::enabledStatesChanged);

    // Nothing selected: the reply items and the selection items do nothing; Compose still works.
    for (const char* id : {"mail.reply", "mail.replyAll", "mail.forward", "mail.toggleRead", "mail.delete"}) {
      QVERIFY(!c.commands->isEnabled(QLatin1String(id)));
      // Triggered although it is off: trigger itself has to refuse, since a call can come from
      // elsewhere than a greyed menu item.
      c.commands->trigger(QLatin1String(id));
    }
    // Counts cannot be negative, so a sum of 0 means that none of the three signals came.
    QCOMPARE(compose.count() + toggled.count() + deleted.count(), 0);
    // A refused reply must not switch to Mail before it gives up.
    QCOMPARE(c.section(), QStringLiteral("Calendar"));
    QVERIFY(c.commands->isEnabled(QStringLiteral("mail.refresh")));

    // Several messages: no reply, but read and delete act on the selection.
    c.requests().setMailSelectionState(false, true);
    // One change of the selection gives one signal, however many items it turns on.
    QCOMPARE(states.count(), 1);
    c.commands->trigger(QStringLiteral("mail.replyAll"));
    c.commands->trigger(QStringLiteral("mail.toggleRead"));
    c.commands->trigger(QStringLiteral("mail.delete"));
    // The counts also show that a refused replyAll did not keep the commands after it from
    // running.
    QCOMPARE(compose.count(), 0);
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(deleted.count(), 1);

    // One message: Reply from Calendar switches to Mail and asks for the reply composer.
    c.requests().setMailSelectionState(true, true);
    c.commands->trigger(QStringLiteral("mail.forward"));
    QCOMPARE(c.section(), QStringLiteral("Mail"));
    QCOMPARE(compose.count(), 1);
    // The first argument tells the composer which kind of message to start; one signal serves the
    // reply commands.
    QCOMPARE(compose.at(0).at(0).toString(), QStringLiteral("forward"));
  }

  // Placeholders show a key in the menu but cannot run, so both halves are checked for each.
  void placeholdersStayInert() {
    Commands c;
    // With a full selection set, a missing one cannot be the reason why the mail items are off.
    c.requests().setMailSelectionState(true, true);
    for (const char* id : {"mail.moveToFolder", "mail.print", "calendar.goToDate", "go.addressBook"}) {
      QVERIFY(!c.commands->isEnabled(QLatin1String(id)));
      QVERIFY(!c.commands->shortcut(QLatin1String(id)).isEmpty());
    }
    // An unknown id is simply off; callers need not check it first.
    QVERIFY(!c.commands->isEnabled(QStringLiteral("no.such.command")));
  }

  // The keys the bar holds for menus not yet made: every item with a key that can ever run,
  // none of the placeholders (their keys do nothing), each with the menu it belongs to.
  void theBarKeepsTheKeyOfEveryItemThatCanRun() {
    Commands c;
    const QStringList keyed = c.commands->keyedItems();
    QVERIFY(keyed.contains(QStringLiteral("go.calendar")));
    QVERIFY(keyed.contains(QStringLiteral("help.guide")));
    for (const char* id : {"mail.moveToFolder", "mail.print", "calendar.goToDate", "go.addressBook", "help.shortcuts"})
      QVERIFY2(!keyed.contains(QLatin1String(id)), id);
    int withKeys = 0;
    for (const auto& command : shellCommandTable()) {
      const QString id = QString::fromLatin1(command.id);
      if (id.isEmpty()) continue;
      QCOMPARE(c.commands->menuOf(id), QLatin1String(command.menu));
      // Asks for the disabled reason and not isEnabled, which is also false for the reply items
      // while no message is selected. Those can run later, so being off for now must not cost them
      // their key.
      const bool ever = *command.shortcut != '\0' && c.commands->disabledReason(id).isEmpty();
      QCOMPARE(keyed.contains(id), ever);
      withKeys += ever ? 1 : 0;
    }
    // Each table row was compared above; equal sizes then rule out an extra or repeated id in the
    // list.
    QCOMPARE(keyed.size(), withKeys);
    // An unknown id belongs to no menu and gives an empty string.
    QCOMPARE(c.commands->menuOf(QStringLiteral("no.such.command")), QString());
  }

  // Toggles from a store without the key, then checks which account a new meeting is sent from.
  void theSidebarToggleAndTheMeetingAccount() {
    Commands c;
    QSignalSpy changed(c.settings.get(), &ShellSettings::mailSidebarCollapsedChanged);
    QVERIFY(!c.preferences.contains(QStringLiteral("mailSidebarCollapsed")));
    c.commands->trigger(QStringLiteral("view.toggleSidebar"));
    // A missing key counts as an open sidebar, so the first toggle collapses it.
    QCOMPARE(c.preferences.value(QStringLiteral("mailSidebarCollapsed")), QVariant(true));
    c.commands->trigger(QStringLiteral("view.toggleSidebar"));
    // Opening again stores false instead of removing the key; a removed key would not compare
    // equal to a false value.
    QCOMPARE(c.preferences.value(QStringLiteral("mailSidebarCollapsed")), QVariant(false));
    QCOMPARE(changed.count(), 2);

    QSignalSpy meeting(&c.requests(), &CommandRequests::meetingInviteComposeRequested);
    c.commands->trigger(QStringLiteral("calendar.newMeeting"));
    // The second argument is the account id, and it is empty while no account is chosen.
    QCOMPARE(meeting.at(0).at(1).toString(), QString());
    // Each default-made id is a new one, so the two differ and the result tells which selection
    // was used: the calendar's goes before the mail's.
    const AccountID calendarAccount;
    const AccountID mailAccount;
    c.model->accounts()->setSelectedAccountId(mailAccount);
    c.model->accounts()->setCalendarSelectedAccountId(calendarAccount);
    c.commands->trigger(QStringLiteral("calendar.newMeeting"));
    QCOMPARE(meeting.at(1).at(1).toString(), QString::fromStdString(calendarAccount.uuidString()));
  }

  // Ties the guide to the command table: an anchor renamed on one side only fails here instead of
  // opening the guide at its top.
  void theGuideHasEveryAnchorTheMenusOpen() {
    // The versions are passed in, so the text checked below does not depend on what the
    // application object holds.
    const QString html = HelpGuide::userGuideHtml(QStringLiteral("1.2"), QStringLiteral("7"));
    QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    QVERIFY(html.contains(QStringLiteral("Version 1.2 (build 7)")));
    QVERIFY(html.contains(QStringLiteral("<title>Tovrin Mail User Guide</title>")));
    for (const auto& command : shellCommandTable()) {
      // A null anchor marks a command that has no place in the guide to open.
      if (command.anchor == nullptr) continue;
      QVERIFY2(html.contains(QStringLiteral("id=\"%1\"").arg(QLatin1String(command.anchor))), command.anchor);
    }
    // The shortcut table lists the real keys, and none of the placeholders.
    QVERIFY(html.contains(QStringLiteral("<kbd>Ctrl+Shift+R</kbd>")));
    QVERIFY(html.contains(QStringLiteral("<kbd>F1</kbd>")));
    QVERIFY(!html.contains(QStringLiteral("<kbd>Ctrl+P</kbd>")));
    // Every link in the contents goes to an id on the page.
    static const QRegularExpression link(QStringLiteral("href=\"#([a-z-]+)\""));
    for (auto it = link.globalMatch(html); it.hasNext();) {
      const QString anchor = it.next().captured(1);
      // The match is on the literal text id="...", so the page has to keep its ids in double
      // quotes, written just like that.
      QVERIFY2(html.contains(QStringLiteral("id=\"%1\"").arg(anchor)), qPrintable(anchor));
    }
  }

  void versionsFallBackToAQuestionMark() {
    QCoreApplication::setApplicationVersion(QStringLiteral("  2.0.1\n"));
    // The build version is a dynamic property of the application object, while the marketing
    // version is Qt's own application version.
    qApp->setProperty("buildVersion", QStringLiteral("   "));
    QCOMPARE(HelpGuide::marketingVersion(), QStringLiteral("2.0.1"));
    // Trimming leaves nothing of the three spaces, and nothing counts as missing.
    QCOMPARE(HelpGuide::buildVersion(), QStringLiteral("?"));
    // Both values belong to the application object and outlast this test. Tests further down that
    // check version text pass their own versions in.
    QCoreApplication::setApplicationVersion(QString());
    QCOMPARE(HelpGuide::marketingVersion(), QStringLiteral("?"));
  }

  // Opens the guide twice, once with an anchor and once with a blank one, then looks at the links,
  // the file and its folder.
  void theGuideIsWrittenToAPrivateFolderAndOpenedAtItsAnchor() {
    HelpGuide::openUserGuide(QStringLiteral("  keyboard-shortcuts \n"));
    HelpGuide::openUserGuide(QStringLiteral("   "));
    QCOMPARE(opened_.size(), std::size_t{2});
    // The anchor is trimmed before it becomes the fragment; spaces or a line break left in it
    // would match no id on the page.
    QCOMPARE(opened_[0].fragment(), QStringLiteral("keyboard-shortcuts"));
    // Asks for the presence of a fragment and not its text, as a link ending in a bare # would
    // also have an empty one.
    QVERIFY(!opened_[1].hasFragment());

    const QString path = opened_[0].toLocalFile();
    QCOMPARE(path, runtime_.filePath(QStringLiteral("TovrinMail/TovrinMail-UserGuide.html")));
    // Two openings leave one file under one name: the second replaces the first, and no helper
    // file stays behind.
    QCOMPARE(QFileInfo(path).dir().entryList(QDir::Files), QStringList{QStringLiteral("TovrinMail-UserGuide.html")});
    const QFileInfo folder(QFileInfo(path).absolutePath());
    // The folder gives the group no reading, and others neither reading nor entering.
    QCOMPARE(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
             QFileDevice::Permissions{});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("id=\"keyboard-shortcuts\""));
  }

  // With the folder blocked the guide cannot be written, and a link to a page that is not there
  // must not be opened.
  void aFolderThatCannotBeMadeOpensNothing() {
    QTemporaryDir other;
    QFile blocker(other.filePath(QStringLiteral("TovrinMail")));  // a file where the folder should be
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_RUNTIME_DIR", other.path().toUtf8());
    HelpGuide::openUserGuide();
    // Put back before the check: a failing QVERIFY leaves the function at once, and later tests
    // would run with a runtime folder that is gone.
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    QVERIFY(opened_.empty());
  }

  void feedbackIsAMailWithOnlyASubject() {
    const QUrl url = HelpGuide::feedbackUrl(QStringLiteral("1.2"), QStringLiteral("7"));
    QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    // In a mailto link the path holds the recipient, so an empty one leaves the address to the
    // user.
    QVERIFY(url.path().isEmpty());
    const QUrlQuery query(url);
    // A single item means that no body or other header is filled in.
    QCOMPARE(query.queryItems().size(), 1);
    // The spaces and the dash are percent-encoded in the link, so the subject is compared fully
    // decoded.
    QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("Tovrin Mail feedback — 1.2 (7)"));
    HelpGuide::openFeedbackEmail();
    // The action itself goes through the same opener as the guide.
    QCOMPARE(opened_.size(), std::size_t{1});
    QCOMPARE(opened_[0].scheme(), QStringLiteral("mailto"));
  }

  // No program for the guide or the feedback mail: the user is told (not silence) and can keep
  // the page or the note as a file instead.
  void aHandOffNoProgramTakesIsSaidAndCanBeSaved() {
    Commands c;
    QSignalSpy failed(c.commands.get(), &ShellCommands::handOffFailed);
    // Refuses each link but still records it, so that attempts and failures can be counted apart.
    SystemLinks::setOpener([this](const QUrl& url) {
      opened_.push_back(url);
      return false;
    });
    // A guard, because a failing check returns early and would leave the refusing opener to the
    // tests that follow.
    const auto restore = qScopeGuard([this] {
      SystemLinks::setOpener([this](const QUrl& url) {
        opened_.push_back(url);
        return true;
      });
    });
    for (const char* id : {"help.guide", "help.feedback"}) c.commands->trigger(QString::fromLatin1(id));
    // Opening the guide at an anchor, without a menu command, has to report its failure too.
    c.commands->openGuide(QStringLiteral("settings-accounts"));
    QCOMPARE(opened_.size(), std::size_t{3});
    QCOMPARE(failed.size(), 3);
    // The signal's argument names what could not be opened; the same word goes back into
    // saveHandOffAs below to choose what is saved.
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("guide"));
    QCOMPARE(failed.at(1).at(0).toString(), QStringLiteral("feedback"));
    QCOMPARE(failed.at(2).at(0).toString(), QStringLiteral("guide"));

    QTemporaryDir out;
    const QString guide = out.filePath(QStringLiteral("guide.html"));
    const QString note = out.filePath(QStringLiteral("note.txt"));
    QVERIFY(c.commands->saveHandOffAs(QStringLiteral("guide"), QUrl::fromLocalFile(guide)));
    QVERIFY(c.commands->saveHandOffAs(QStringLiteral("feedback"), QUrl(note)));  // a bare path, as Qt Quick's dialog gives
    QFile page(guide);
    QVERIFY(page.open(QIODevice::ReadOnly));
    QVERIFY(page.readAll().contains("id=\"keyboard-shortcuts\""));
    QFile text(note);
    QVERIFY(text.open(QIODevice::ReadOnly));
    // The note carries the subject as its first line. Only the fixed words are compared, as the
    // version after them depends on the application object.
    QVERIFY(text.readAll().startsWith("Subject: TovrinMail feedback"));
    // Three ways to be refused: a folder that cannot be written to, a kind that does not exist,
    // and a target that is not a local file.
    QVERIFY(!c.commands->saveHandOffAs(QStringLiteral("guide"), QUrl::fromLocalFile(QStringLiteral("/proc/no-such/guide.html"))));
    QVERIFY(!c.commands->saveHandOffAs(QStringLiteral("other"), QUrl::fromLocalFile(out.filePath(QStringLiteral("x")))));
    QVERIFY(!c.commands->saveHandOffAs(QStringLiteral("guide"), QUrl(QStringLiteral("https://example.test/g.html"))));

    // A program that takes it: nothing to say.
    SystemLinks::setOpener([this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    });
    c.commands->trigger(QStringLiteral("help.guide"));
    // Still the three failures from before: an accepted link adds none.
    QCOMPARE(failed.size(), 3);
  }

  // Covers the order in shortListLabel: the last part of the path, else the host, else the text as
  // it came.
  void shortLabels_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::newRow("file name") << "https://calendar.example.org/dav/home/work.ics" << "work.ics";
    // Empty parts are skipped, so the slash at the end does not give an empty label: "calendars"
    // and "team" remain, and the last is taken.
    QTest::newRow("trailing slash") << "https://dav.example.org/calendars/team/" << "team";
    QTest::newRow("host only") << "https://dav.example.org" << "dav.example.org";
    // Without a scheme the text is no absolute URL and comes back unchanged.
    QTest::newRow("plain word") << "Personal" << "Personal";
    QTest::newRow("blank") << "" << "";
  }
  void shortLabels() {
    QFETCH(QString, text);
    QFETCH(QString, label);
    QCOMPARE(shortListLabel(text), label);
  }

  void sectionTipsAndByteCounts() {
    QCOMPARE(toolbarHelpText(AppSection::settings), QStringLiteral("Open Settings"));
    QCOMPARE(toolbarHelpText(AppSection::calendar), QStringLiteral("Switch to Calendar"));
    // Text of nothing but white space gives an empty tip.
    QCOMPARE(hoverTipText(QStringLiteral("   \n")), QString());
    QCOMPARE(hoverTipText(QStringLiteral("  Mail ")), QStringLiteral("Mail"));
    // Below 1000 the count is shown whole, without the one decimal used for larger units. The
    // wording and the decimal point come from the locale, so the test needs one that writes them
    // this way.
    QCOMPARE(formattedByteCount(532), QStringLiteral("532 bytes"));
    // 1,500,000 divided by 1000 twice is 1.5; counting in powers of 1024 would give about 1.4.
    QCOMPARE(formattedByteCount(1'500'000), QStringLiteral("1.5 MB"));
  }

  // Widths are for a split 1000 wide with an upper bound of 0.4, so a fraction of 0.25 reads as
  // 250. A collapsible split uses the fixed restore bound of 0.18 as its lower limit and takes no
  // notice of minFraction; any other split uses minFraction.
  void splitPositionsRestoreWithinTheirBounds_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("collapsible");
    QTest::addColumn<double>("minFraction");
    QTest::addColumn<double>("width");
    QTest::newRow("first launch, collapsible") << QVariant() << true << 0.0 << 250.0;
    // The default of 0.25 lies under the lower bound of 0.3 and is raised to it, giving 300.
    QTest::newRow("first launch, lower bound") << QVariant() << false << 0.3 << 300.0;
    // 0.9 is cut to the upper bound: 0.4 of 1000 is 400.
    QTest::newRow("above the upper bound") << QVariant(0.9) << false << 0.0 << 400.0;
    // 0.05 would open a pane 50 wide; the restore bound lifts it to 0.18, so 180.
    QTest::newRow("below the restore bound") << QVariant(0.05) << true << 0.0 << 180.0;
    QTest::newRow("a number as text") << QVariant(QStringLiteral("0.3")) << false << 0.0 << 300.0;
    // The text reads as 0 and not as missing, so the result is the lower bound of 0.1 and not the
    // default of 0.25.
    QTest::newRow("not a number") << QVariant(QStringLiteral("wide")) << false << 0.1 << 100.0;
  }
  void splitPositionsRestoreWithinTheirBounds() {
    QFETCH(QVariant, stored);
    QFETCH(bool, collapsible);
    QFETCH(double, minFraction);
    QFETCH(double, width);
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("prefs.json")));
    // An invalid value stands for a first launch: the key is left out of the store altogether.
    if (stored.isValid()) preferences.setValue(QStringLiteral("split"), stored);
    SplitPosition split;
    split.setPreferences(&preferences);
    split.setStorageKey(QStringLiteral("split"));
    split.setMinFraction(minFraction);
    split.setMaxFraction(0.4);
    split.setCollapsible(collapsible);
    QCOMPARE(split.restoredWidth(10), -1.0);  // not laid out yet
    QCOMPARE(split.restoredWidth(1000), width);
    // In the first launch rows both sides are invalid, so a default written while restoring would
    // be noticed too.
    QCOMPARE(preferences.value(QStringLiteral("split")), stored);  // reading never rewrites
  }

  // A split may start at its own share (the message list opens wide enough to read); what the
  // user set wins.
  void aSplitsOwnDefaultShareGivesWayToTheUsers() {
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("prefs.json")));
    SplitPosition split;
    split.setPreferences(&preferences);
    split.setStorageKey(QStringLiteral("split"));
    // Wide open, so that neither 0.45 nor 0.3 is changed by the upper bound.
    split.setMaxFraction(1);
    split.setDefaultFraction(0.45);
    QCOMPARE(split.restoredWidth(1000), 450.0);
    // Written straight to the store behind the split's back: restoredWidth reads it anew at each
    // call, so the next one has to see it.
    preferences.setValue(QStringLiteral("split"), 0.3);
    QCOMPARE(split.restoredWidth(1000), 300.0);
  }

  // Checks both ways a drag reaches the store: the timer after a quiet spell, and the destructor
  // when the split goes first.
  void aDragIsWrittenOnceAfterItEnds() {
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("prefs.json")));
    auto split = std::make_unique<SplitPosition>();
    split->setPreferences(&preferences);
    split->setStorageKey(QStringLiteral("split"));
    QSignalSpy persisted(split.get(), &SplitPosition::persisted);
    QVERIFY(split->restoredWidth(1000) > 0);
    // 23 moves without a return to the event loop, so the timer cannot fire between them; each
    // move replaces the pending fraction and starts the delay again.
    for (int x = 200; x <= 420; x += 10) split->leftWidthChanged(x, 1000);
    QVERIFY(split->hasPendingWrite());
    QVERIFY(!preferences.contains(QStringLiteral("split")));
    QVERIFY(persisted.wait(app_test::kWaitBound));  // the quiet period after the last move
    // One write for all 23 moves, holding the last of them: 420 of 1000 is 0.42.
    QCOMPARE(persisted.count(), 1);
    QCOMPARE(preferences.value(QStringLiteral("split")).toDouble(), 0.42);
    QCOMPARE(preferences.value(QStringLiteral("split.lastNonCollapsed")).toDouble(), 0.42);

    // A move just before the split goes away is not lost.
    split->leftWidthChanged(300, 1000);
    // Destroying the split flushes the pending 0.3 without waiting for the timer.
    split.reset();
    QCOMPARE(preferences.value(QStringLiteral("split")).toDouble(), 0.3);
  }

  // Three passes over one split: a normal collapse, a collapse from a sliver, and a drag to the
  // edge. Each begins with restoredWidth, which marks the pane as open again; without it the later
  // calls would be ignored as changes to a collapsed pane.
  void collapsingKeepsTheOpenWidth() {
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("prefs.json")));
    SplitPosition split;
    split.setPreferences(&preferences);
    split.setStorageKey(QStringLiteral("sidebar"));
    split.setMaxFraction(0.4);
    split.setCollapsible(true);
    QCOMPARE(split.restoredWidth(1000), 250.0);
    split.collapsing(320, 1000);
    // Read back without any wait, since collapsing writes at once: 320 of 1000 is 0.32.
    QCOMPARE(preferences.value(QStringLiteral("sidebar")).toDouble(), 0.32);
    QCOMPARE(preferences.value(QStringLiteral("sidebar.lastNonCollapsed")).toDouble(), 0.32);
    split.leftWidthChanged(0, 1000);  // resizes while hidden write nothing
    split.flush();
    QCOMPARE(preferences.value(QStringLiteral("sidebar")).toDouble(), 0.32);
    // The share is kept, not the pixels: 0.32 of a split now 2000 wide is 640.
    QCOMPARE(split.expandedWidth(2000), 640.0);

    // A sliver of a pane stores nothing; opening again gives it at least the restore bound.
    split.flush();
    preferences.clearAll();
    // The split still remembers 0.32 as its last open fraction, but restoring goes by the store,
    // and that is empty: the default of 0.25 applies.
    QCOMPARE(split.restoredWidth(1000), 250.0);
    // 20 of 1000 is 0.02, too small to be worth opening with, so it is not stored.
    split.collapsing(20, 1000);
    QVERIFY(!preferences.contains(QStringLiteral("sidebar")));
    // 180 is the restore bound of 0.18 at this width.
    QVERIFY(split.expandedWidth(1000) >= 180.0);

    // Dragged to the edge: collapsed, reported, nothing written.
    preferences.clearAll();
    QCOMPARE(split.restoredWidth(1000), 250.0);
    // True tells the caller that the pane now counts as collapsed.
    QVERIFY(split.leftWidthChanged(5, 1000));
    // Has nothing to write, as reaching the edge dropped the pending fraction; a leftover one
    // would show up in the store here.
    split.flush();
    QVERIFY(!preferences.contains(QStringLiteral("sidebar")));
  }

  // The rule behind each step: an empty selection means all accounts, so there is no way to select
  // none.
  void accountCheckboxRules() {
    using namespace AccountFilterSelection;
    // Each id is a new one, so the three differ. c is never among the accounts offered.
    const AccountID a, b, c;
    const Selection all{a, b};
    Selection selection;
    QVERIFY(allAccountsChecked(selection) && accountChecked(selection, a) && accountChecked(selection, b));
    // In the empty set a is on already; putting it in would narrow the selection to a alone.
    setAccountChecked(selection, a, true, all);  // already on
    QVERIFY(selection.empty());
    // To take one account out of "all", the empty set first has to become the offered accounts {a,
    // b}; without a that leaves {b}.
    setAccountChecked(selection, a, false, all);  // all but A
    QVERIFY(selection == Selection{b});
    QVERIFY(!allAccountsChecked(selection) && !accountChecked(selection, a));
    setAllAccountsChecked(selection, false);  // unchecking "All" changes nothing
    QVERIFY(selection == Selection{b});
    setAccountChecked(selection, a, true, all);  // every account again: the empty set
    QVERIFY(selection.empty());
    selection = {a};
    // Removing the last account empties the set, and that reads as all accounts again.
    setAccountChecked(selection, a, false, all);  // emptied: all accounts
    QVERIFY(selection.empty());
    // One account offered: unchecking it gives the empty set again.
    setAccountChecked(selection, a, false, Selection{a});
    QVERIFY(selection.empty());
    // Ids of accounts that went away stay in the selection.
    selection = {c, b};
    setAccountChecked(selection, a, true, all);
    // Both offered accounts are on, yet the set does not turn into the empty one, because c is
    // still in it. The inner brackets keep the commas in the braces from splitting the macro's
    // arguments.
    QVERIFY((selection == Selection{a, b, c}));
  }

  // First the titles and colours of single accounts, then the label of a filter as its selection
  // grows from one account to all.
  void accountFilterLabelsAndColours() {
    Commands c;
    Account work, home, third;
    work.id = AccountID{};
    home.id = AccountID{};
    third.id = AccountID{};
    work.displayName = "Work";
    work.emailAddress = "me@work.example";
    work.defaultColorHex = "#4A7BC8";
    home.displayName = "  ME@home.example ";
    home.emailAddress = "me@home.example";
    home.defaultColorHex = "not a colour";
    third.emailAddress = "third@example.org";
    third.sortOrder = 2;
    home.sortOrder = 1;
    c.model->accounts()->setAccounts({work, home, third});
    // Trimmed and without regard to case, home's display name is just its address, so the address
    // is shown as it is written there.
    QCOMPARE(accountPickerTitle(home), QStringLiteral("me@home.example"));
    // Without a display name the address serves as the title.
    QCOMPARE(accountPickerTitle(third), QStringLiteral("third@example.org"));
    // A colour text that cannot be read gives way to the colour the caller passes in.
    QCOMPARE(accountBorderColor(home, Qt::red), QColor(Qt::red));

    AccountFilter filter;
    filter.setModel(c.model.get());
    QSignalSpy edited(&filter, &AccountFilter::selectionEdited);
    QCOMPARE(filter.accounts().size(), 3);
    QCOMPARE(filter.labelText(), QStringLiteral("All accounts"));
    // Only a single selected account lends the label its colour; for all accounts it is invalid,
    // which means none.
    QVERIFY(!filter.labelColor().isValid());
    const QString workId = QString::fromStdString(work.id.uuidString());
    const QString homeId = QString::fromStdString(home.id.uuidString());
    filter.setSelectedAccountIds({workId});
    QCOMPARE(filter.labelText(), QStringLiteral("Work"));
    QCOMPARE(filter.labelColor(), QColor(0x4A, 0x7B, 0xC8));
    QCOMPARE(edited.count(), 0);  // handed in, not edited
    filter.setChecked(homeId, true);
    // From two accounts on, the label gives the count instead of names.
    QCOMPARE(filter.labelText(), QStringLiteral("2 accounts"));
    QCOMPARE(edited.count(), 1);
    filter.setChecked(QString::fromStdString(third.id.uuidString()), true);
    // The third account completes the set, which turns into the empty selection.
    QVERIFY(filter.allAccountsChecked());
    QCOMPARE(filter.labelText(), QStringLiteral("All accounts"));
    // What is reported is the empty list, not the three ids, so whoever stores it must read empty
    // as all accounts.
    QCOMPARE(edited.last().at(0).toStringList(), QStringList{});
    // An id the menu does not offer but the model knows reads as its title, without colour.
    QCOMPARE(accountFilterPickerTitle({home.id}, {work, home}, QStringLiteral("All")), QStringLiteral("me@home.example"));
    // Home is selected but not offered, so there is no account to take a colour from.
    QVERIFY(!soleSelectedAccount({home.id}, {work}).has_value());
  }
};

// The main made here also creates the application object, which the version test needs for qApp.
QTEST_MAIN(ShellLogicTest)
#include "shell_logic_test.moc"
