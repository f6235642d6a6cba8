// The menu table and the actions behind it.
#include "tovrin_app_shell/shell_commands.hpp"

#include <QDateTime>
#include <QKeySequence>
#include <map>

#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/dialog_files.hpp"
#include "tovrin_app_shell/help_guide.hpp"
#include "tovrin_app_shell/shell_settings.hpp"

namespace tovrin_app {

namespace {

using E = ShellCommand::Enabled;

// "New Item" keeps Ctrl+N (it follows the section, composing in Mail); "Compose" has a key of
// its own, since one key on two items fires neither. The sidebar toggle avoids Ctrl+Alt+L, which
// locks the screen; help is F1, the desktop's help key.
const std::vector<ShellCommand> kCommands{
    {"file.newItem", "File", "New Item", "Ctrl+N"},
    {"", "File", "", ""},
    {"file.quit", "File", "Quit", "Ctrl+Q"},

    {"mail.compose", "Mail", "Compose", "Ctrl+M"},
    {"", "Mail", "", ""},
    {"mail.reply", "Mail", "Reply", "Ctrl+R", E::singleMessage},
    {"mail.replyAll", "Mail", "Reply All", "Ctrl+Shift+R", E::singleMessage},
    {"mail.forward", "Mail", "Forward", "Ctrl+Shift+F", E::singleMessage},
    {"", "Mail", "", ""},
    {"mail.toggleRead", "Mail", "Mark Read/Unread", "Ctrl+Shift+U", E::selection},
    {"mail.delete", "Mail", "Delete", "Ctrl+Backspace", E::selection},
    {"", "Mail", "", ""},
    {"mail.refresh", "Mail", "Refresh", "Ctrl+Shift+M"},
    {"mail.moveToFolder", "Mail", "Move to Folder…", "Ctrl+Shift+V", E::never},
    {"mail.print", "Mail", "Print…", "Ctrl+P", E::never},

    {"calendar.day", "Calendar", "Day View", "Ctrl+Alt+1"},
    {"calendar.week", "Calendar", "Week View", "Ctrl+Alt+2"},
    {"calendar.month", "Calendar", "Month View", "Ctrl+Alt+4"},
    {"", "Calendar", "", ""},
    {"calendar.newAppointment", "Calendar", "New Appointment…", "Ctrl+Shift+A"},
    {"calendar.newMeeting", "Calendar", "New Meeting…", "Ctrl+Shift+Q"},
    {"calendar.goToDate", "Calendar", "Go to Date…", "Ctrl+G", E::never},

    {"view.toggleSidebar", "View", "Toggle Mail Sidebar", "Ctrl+Shift+L"},

    {"go.mail", "Go", "Mail", "Ctrl+1"},
    {"go.calendar", "Go", "Calendar", "Ctrl+2"},
    {"go.reminders", "Go", "Reminders", "Ctrl+3"},
    {"go.contacts", "Go", "Contacts", "Ctrl+4"},
    {"go.settings", "Go", "Settings", "Ctrl+,"},
    {"", "Go", "", ""},
    {"go.focusSearch", "Go", "Focus Search", "Ctrl+E"},
    {"go.addressBook", "Go", "Address Book", "Ctrl+Shift+B", E::never},

    {"reminders.new", "Reminders", "New Reminder…", "Ctrl+Shift+N"},

    {"help.guide", "Help", "Tovrin Mail Help", "F1"},
    {"help.shortcuts", "Help", "Keyboard Shortcuts", "", E::always, "keyboard-shortcuts"},
    {"", "Help", "", ""},
    {"help.feedback", "Help", "Send Feedback…", ""},

    {"guide.toc", "Guide topics", "Table of contents", "", E::always, "toc"},
    {"", "Guide topics", "", ""},
    {"guide.getting-started", "Guide topics", "Getting started", "", E::always, "getting-started"},
    {"guide.reminders-banners", "Guide topics", "Banners & reminder overlays", "", E::always, "reminders-banners"},
    {"guide.mail", "Guide topics", "Mail", "", E::always, "mail"},
    {"guide.compose", "Guide topics", "Compose & meeting invites", "", E::always, "compose"},
    {"guide.calendar", "Guide topics", "Calendar", "", E::always, "calendar"},
    {"guide.reminders", "Guide topics", "Reminders", "", E::always, "reminders"},
    {"guide.contacts", "Guide topics", "Contacts", "", E::always, "contacts"},
    {"", "Guide topics", "", ""},
    {"guide.settings-accounts", "Guide topics", "Settings: Accounts", "", E::always, "settings-accounts"},
    {"guide.settings-appearance", "Guide topics", "Settings: Appearance", "", E::always, "settings-appearance"},
    {"guide.settings-automation", "Guide topics", "Settings: Automation (MCP)", "", E::always, "settings-automation"},
    {"guide.settings-cleanup", "Guide topics", "Settings: Conversation cleanup", "", E::always, "settings-cleanup"},
    {"guide.settings-diagnostics", "Guide topics", "Settings: Diagnostics", "", E::always, "settings-diagnostics"},
    {"guide.settings-signatures", "Guide topics", "Settings: Email signatures", "", E::always, "settings-signatures"},
    {"guide.settings-mail-display", "Guide topics", "Settings: Mail display", "", E::always, "settings-mail-display"},
    {"guide.settings-reminders-sounds", "Guide topics", "Settings: Reminders & sounds", "", E::always,
     "settings-reminders-sounds"},
    {"guide.settings-rules", "Guide topics", "Settings: Rules", "", E::always, "settings-rules"},
    {"guide.settings-security", "Guide topics", "Settings: Security & privacy", "", E::always, "settings-security"},
    {"", "Guide topics", "", ""},
    {"guide.keyboard-shortcuts", "Guide topics", "Keyboard shortcuts", "", E::always, "keyboard-shortcuts"},
    {"guide.calendar-rsvp", "Guide topics", "Meetings & RSVP", "", E::always, "calendar-rsvp"},
    {"guide.privacy", "Guide topics", "Privacy & data", "", E::always, "privacy"},
    {"guide.limitations", "Guide topics", "Limitations & providers", "", E::always, "limitations"},
};

}  // namespace

// The table is constant, so references and pointers into it stay valid while the program runs. It
// is built during static initialisation, so code in other files should not read it from its own
// static initialisers.
const std::vector<ShellCommand>& shellCommandTable() { return kCommands; }

// The menus in display order. items() compares these texts with the table's menu column, so a
// title has to be spelt the same in both places.
QStringList shellMenuTitles() {
  return {QStringLiteral("File"),      QStringLiteral("Mail"), QStringLiteral("Calendar"),
          QStringLiteral("View"),      QStringLiteral("Go"),   QStringLiteral("Reminders"),
          QStringLiteral("Help"),      QStringLiteral("Guide topics")};
}

// Keys that the desktop may take for itself, written in the same portable form as the table's
// shortcuts so that the two can be compared. None of the table's present keys is among them.
QStringList desktopReservedShortcuts() {
  QStringList keys{QStringLiteral("Ctrl+Alt+L"),         QStringLiteral("Ctrl+Alt+T"),
                   QStringLiteral("Ctrl+Alt+D"),         QStringLiteral("Ctrl+Alt+Del"),
                   QStringLiteral("Ctrl+Alt+Backspace"), QStringLiteral("Ctrl+Alt+Tab"),
                   QStringLiteral("Ctrl+Alt+Left"),      QStringLiteral("Ctrl+Alt+Right"),
                   QStringLiteral("Ctrl+Alt+Up"),        QStringLiteral("Ctrl+Alt+Down"),
                   QStringLiteral("Alt+Tab"),            QStringLiteral("Alt+Shift+Tab"),
                   QStringLiteral("Alt+F1"),             QStringLiteral("Alt+F2"),
                   QStringLiteral("Alt+F4"),             QStringLiteral("Alt+Space"),
                   QStringLiteral("Print")};
  // Adds Ctrl+Alt+F1 to Ctrl+Alt+F12, which switch virtual terminals on Linux, and brings the list
  // from 17 to 29 entries.
  for (int f = 1; f <= 12; ++f) keys << QStringLiteral("Ctrl+Alt+F%1").arg(f);
  return keys;
}

ShellCommands::ShellCommands(AppModel& model, ShellSettings& settings, QObject* parent)
    : QObject(parent), model_(model), settings_(settings) {
  // The counter goes up before the signal is sent, so a listener that reads it in response already
  // sees the new value.
  const auto bump = [this] {
    ++revision_;
    emit enabledStatesChanged();
  };
  // Commands that depend on the selection change state without being called, so this signal is
  // what prompts the menus to ask isEnabled() again.
  connect(model_.commands(), &CommandRequests::mailSelectionStateChanged, this, bump);
}

// Returns a pointer into the constant table, or null for an unknown id. The methods below rely on
// that null to answer unknown ids with an empty or false result.
const ShellCommand* ShellCommands::find(const QString& id) const {
  // Separators have an empty id, so without this test an empty id would match the first separator
  // and pass for a command.
  if (id.isEmpty()) return nullptr;
  for (const auto& command : kCommands)
    if (id == QLatin1String(command.id)) return &command;
  return nullptr;
}

// Keeps table order and returns separators as empty strings: "File" gives "file.newItem", "" and
// "file.quit". An unknown menu gives an empty list.
QStringList ShellCommands::items(const QString& menu) const {
  QStringList ids;
  for (const auto& command : kCommands)
    if (menu == QLatin1String(command.menu)) ids << QString::fromLatin1(command.id);
  return ids;
}

// The commands whose keys are to be bound. Separators drop out because their shortcut is empty,
// and permanently disabled commands because their keys would do nothing. Reading the first
// character requires a shortcut to be "" and not null when there is none.
QStringList ShellCommands::keyedItems() const {
  QStringList ids;
  for (const auto& command : kCommands)
    if (*command.shortcut != '\0' && command.enabled != E::never) ids << QString::fromLatin1(command.id);
  return ids;
}

QString ShellCommands::menuOf(const QString& id) const {
  const auto* command = find(id);
  return command ? QString::fromLatin1(command->menu) : QString();
}

// Decoded as UTF-8, unlike the ids and keys, because titles contain characters such as "…".
QString ShellCommands::title(const QString& id) const {
  const auto* command = find(id);
  return command ? QString::fromUtf8(command->title) : QString();
}

// Returns the portable form as written in the table; nativeShortcut() turns it into the text to
// show.
QString ShellCommands::shortcut(const QString& id) const {
  const auto* command = find(id);
  return command ? QString::fromLatin1(command->shortcut) : QString();
}

QString ShellCommands::nativeShortcut(const QString& portable) const {
  return QKeySequence(portable, QKeySequence::PortableText).toString(QKeySequence::NativeText);
}

// Works the state out anew on each call from the current mail selection and stores nothing, so the
// answer is as fresh as the call.
bool ShellCommands::isEnabled(const QString& id) const {
  const auto* command = find(id);
  if (command == nullptr) return false;
  switch (command->enabled) {
    case E::always:
      return true;
    // Reply, Reply All and Forward need more than a selection, so they have a test of their own,
    // apart from that for Delete and Mark Read/Unread.
    case E::singleMessage:
      return model_.commands()->canComposeForMailListSelection();
    case E::selection:
      return model_.commands()->hasMailToolbarSelection();
    case E::never:
      return false;
  }
  return false;
}

// Explains only the permanently disabled commands. One that is greyed out for lack of a selection
// gets an empty text, as does an unknown id.
QString ShellCommands::disabledReason(const QString& id) const {
  // Built once, on the first call. The Contacts key is written out in the last text and does not
  // follow the table, so it has to be edited along with go.contacts.
  static const std::map<QString, QString> reasons{
      {QStringLiteral("mail.moveToFolder"), QStringLiteral("Not available yet: use Move above the message list, or the message\u2019s menu.")},
      {QStringLiteral("mail.print"), QStringLiteral("Printing is not available yet.")},
      {QStringLiteral("calendar.goToDate"), QStringLiteral("Not available yet: use the arrows and Today in Calendar.")},
      {QStringLiteral("go.addressBook"), QStringLiteral("Not available yet: open Contacts (Ctrl+4).")},
  };
  const auto* command = find(id);
  if (command == nullptr || command->enabled != E::never) return {};
  const auto it = reasons.find(id);
  // The general text covers a disabled command that is added to the table without a reason of its
  // own.
  return it == reasons.end() ? QStringLiteral("Not available yet.") : it->second;
}

void ShellCommands::setSection(AppSection section) { model_.shell()->setSelectedSection(section); }

// Runs a command by id, whether it came from a menu or a key. A new table row without an anchor
// also needs a branch here; otherwise triggering it does nothing.
void ShellCommands::trigger(const QString& id) {
  const auto* command = find(id);
  // The state is tested again at this point, since the selection may have changed after a menu was
  // drawn. Unknown and disabled commands are dropped silently.
  if (command == nullptr || !isEnabled(id)) return;
  CommandRequests& requests = *model_.commands();
  const QLatin1String key(command->id);

  // Tested before the ids, so a row with an anchor needs no branch of its own: help.shortcuts
  // opens the guide at "keyboard-shortcuts", and the Guide topics work the same way.
  if (command->anchor != nullptr) {
    openGuide(QString::fromLatin1(command->anchor));
  } else if (key == QLatin1String("file.newItem")) {
    // New Item depends on the section in view and does not switch it. In Contacts and Settings the
    // command stays enabled but creates nothing.
    switch (model_.shell()->selectedSection()) {
      case AppSection::mail:
        requests.openNewCompose();
        break;
      case AppSection::calendar:
        requests.setCalendarQuickNewEventRequested(true);
        break;
      case AppSection::reminders:
        requests.presentNewReminderEditor();
        break;
      case AppSection::contacts:
      case AppSection::settings:
        break;
    }
  } else if (key == QLatin1String("file.quit")) {
    emit quitRequested();
  } else if (key == QLatin1String("mail.compose")) {
    // Compose can be called from any section, so Mail is brought up before the message is opened.
    setSection(AppSection::mail);
    requests.openNewCompose();
  } else if (key == QLatin1String("mail.reply") || key == QLatin1String("mail.replyAll") ||
             key == QLatin1String("mail.forward")) {
    setSection(AppSection::mail);
    // Dropping the five characters of "mail." leaves the kind of message: "mail.replyAll" becomes
    // "replyAll". A renamed id would therefore change what is passed on.
    requests.openComposeForSelection(QString::fromLatin1(command->id).mid(5));
  } else if (key == QLatin1String("mail.toggleRead")) {
    // Read state, delete and refresh act without changing the section, unlike the compose commands
    // above.
    requests.toggleReadSelectedMessage();
  } else if (key == QLatin1String("mail.delete")) {
    requests.deleteSelectedMessage();
  } else if (key == QLatin1String("mail.refresh")) {
    requests.refreshSelectedAccount();
  } else if (key == QLatin1String("calendar.day") || key == QLatin1String("calendar.week") ||
             key == QLatin1String("calendar.month")) {
    // The section is switched first, so that the chosen view is the one the user then sees.
    setSection(AppSection::calendar);
    requests.setCalendarNavScope(key == QLatin1String("calendar.day")    ? CalendarNavScope::day
                                 : key == QLatin1String("calendar.week") ? CalendarNavScope::week
                                                                          : CalendarNavScope::month);
  } else if (key == QLatin1String("calendar.newAppointment")) {
    setSection(AppSection::calendar);
    // Raises the same request as New Item in the Calendar section, so both ways lead to the same
    // new event.
    requests.setCalendarQuickNewEventRequested(true);
  } else if (key == QLatin1String("calendar.newMeeting")) {
    // The first account chosen anywhere: the default, the calendar's, the mail's; else none.
    AccountState& accounts = *model_.accounts();
    QString account = accounts.defaultAccountIdText();
    if (account.isEmpty()) account = accounts.calendarSelectedAccountIdText();
    if (account.isEmpty()) account = accounts.selectedAccountIdText();
    // The account may still be empty here; the invitation is opened all the same, starting from
    // the current local time.
    requests.openMeetingInviteCompose(AppClock::nowLocal(), account);
  } else if (key == QLatin1String("view.toggleSidebar")) {
    settings_.toggleMailSidebar();
  } else if (key == QLatin1String("go.mail")) {
    setSection(AppSection::mail);
  } else if (key == QLatin1String("go.calendar")) {
    setSection(AppSection::calendar);
  } else if (key == QLatin1String("go.reminders")) {
    setSection(AppSection::reminders);
  } else if (key == QLatin1String("go.contacts")) {
    setSection(AppSection::contacts);
  } else if (key == QLatin1String("go.settings")) {
    setSection(AppSection::settings);
  } else if (key == QLatin1String("go.focusSearch")) {
    requests.setFocusSearchFieldRequested(true);
  } else if (key == QLatin1String("reminders.new")) {
    setSection(AppSection::reminders);
    requests.presentNewReminderEditor();
  } else if (key == QLatin1String("help.guide")) {
    // An empty anchor opens the guide at its top.
    openGuide(QString());
  } else if (key == QLatin1String("help.feedback")) {
    // The word sent with the signal is the one saveHandOffAs() accepts, so a listener can offer to
    // save the note and pass the same word back.
    if (HelpGuide::openFeedbackEmail() == HelpGuide::HandOff::noProgram) emit handOffFailed(QStringLiteral("feedback"));
  }
}

// Reports "guide" when the page was written but nothing opened it, which leaves the user the
// choice of saving a copy with saveHandOffAs().
void ShellCommands::openGuide(const QString& anchor) {
  if (HelpGuide::openUserGuide(anchor) == HelpGuide::HandOff::noProgram) emit handOffFailed(QStringLiteral("guide"));
}

// The second half of a failed hand-off: takes the word from handOffFailed() and the file chosen in
// a dialog, and returns whether the file was written. Any other word gives false.
bool ShellCommands::saveHandOffAs(const QString& what, const QUrl& target) {
  // The dialog answers with a URL, while the save functions want a local path; they return false
  // if that path is empty.
  const QString path = localPathOfDialogAnswer(target);
  if (what == QLatin1String("guide")) return HelpGuide::saveUserGuideAs(path);
  if (what == QLatin1String("feedback")) return HelpGuide::saveFeedbackNoteAs(path);
  return false;
}

}  // namespace tovrin_app
