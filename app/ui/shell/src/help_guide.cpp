// The user guide's page, its file and the feedback link.
#include "tovrin_app_shell/help_guide.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrlQuery>
#include <unistd.h>

#include "tovrin_app_shell/shell_commands.hpp"

namespace tovrin_app {

namespace SystemLinks {

namespace {
// Holds the one replacement handler for the whole process. The function-local static is built on
// first use, and returning it by reference lets setOpener() assign straight into it.
Opener& opener() {
  static Opener current;
  return current;
}
}  // namespace

// A replacement handler takes the link over completely: its answer is returned as it is, and the
// desktop is not tried after it says false. Without a replacement, the answer is whether
// QDesktopServices accepted the URL, not whether a window really appeared.
bool open(const QUrl& url) {
  if (opener()) return opener()(url);
  return QDesktopServices::openUrl(url);
}

// Takes effect from the next open(). A value that tests false hands links back to
// QDesktopServices.
void setOpener(Opener value) { opener() = std::move(value); }

}  // namespace SystemLinks

namespace HelpGuide {

namespace {

// Blank text counts as missing, so "  " gives "?" while " 1.2 " gives "1.2". The version texts in
// the guide and the feedback subject therefore do not end up empty.
QString orQuestionMark(const QString& text) {
  const QString trimmed = text.trimmed();
  return trimmed.isEmpty() ? QStringLiteral("?") : trimmed;
}

// Key sequences as the desktop writes them ("Ctrl+Shift+R").
QString keys(const char* portable) {
  // The escaping comes last because the native text goes straight into the page's HTML, where a
  // key such as "<" or "&" would otherwise be read as markup.
  return QKeySequence(QString::fromLatin1(portable)).toString(QKeySequence::NativeText).toHtmlEscaped();
}

// Inserts the text unescaped, so callers pass text that is already HTML, as keys() returns it.
QString kbd(const QString& text) { return QStringLiteral("<kbd>") + text + QStringLiteral("</kbd>"); }

// Looks the key up in the menu table so that the guide's sentences follow a changed shortcut. An
// id that is not in the table gives an empty string, which leaves a gap in the sentence instead of
// an error; a command without a key gives an empty kbd box.
QString shortcutOf(const char* id) {
  for (const auto& command : shellCommandTable())
    if (QLatin1String(command.id) == QLatin1String(id)) return kbd(keys(command.shortcut));
  return {};
}

// The styles are embedded in the page, so the saved file needs no second file beside it. head()
// reads this text as Latin-1, so characters outside that set would come out garbled here.
const char* kStyle = R"(<style>
body{font:13px/1.5 system-ui,-apple-system,"Segoe UI",Cantarell,"Noto Sans",sans-serif;margin:0;color:#111;background:#fafafa}
.wrap{max-width:860px;margin:0 auto;padding:28px 28px 56px;background:#fff;min-height:100vh;box-shadow:0 0 0 1px #e8e8e8}
h1{font-size:24px;margin:0 0 4px}
.meta{color:#555;margin:0 0 18px}
h2{font-size:16px;border-bottom:1px solid #ddd;padding-bottom:4px;margin-top:28px;scroll-margin-top:12px}
h3{font-size:13px;font-weight:600;margin:16px 0 4px;scroll-margin-top:12px}
kbd,code{font:12px ui-monospace,"DejaVu Sans Mono",monospace;background:#f0f0f0;border:1px solid #ddd;border-radius:4px;padding:0 4px}
.note{background:#f0f4ff;border-left:4px solid #4c6ef5;padding:8px 12px;margin:10px 0}
.warn{background:#fff8e6;border-left:4px solid #e89c00;padding:8px 12px;margin:10px 0}
nav.toc{background:#f6f6f6;border:1px solid #e2e2e2;border-radius:6px;padding:12px 16px;margin:0 0 18px}
nav.toc b{font-size:12px;text-transform:uppercase;letter-spacing:.04em}
nav.toc ul{columns:2;list-style:none;padding:0;margin:6px 0 0}
nav.toc a{color:#1a5fb4;text-decoration:none}
nav.toc a:hover{text-decoration:underline}
table.shortcuts{width:100%;border-collapse:collapse}
table.shortcuts th,table.shortcuts td{border:1px solid #ddd;padding:4px 8px;text-align:left}
table.shortcuts th{background:#f3f3f3}
</style>)";

// Opens the html, body and "wrap" elements, which foot() closes at the other end of the page.
// Version and build are escaped here because they arrive as plain text from the caller.
QString head(const QString& version, const QString& build) {
  return QStringLiteral(
             "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             "<title>Tovrin Mail User Guide</title>") +
         QString::fromLatin1(kStyle) +
         QStringLiteral("</head><body><div class=\"wrap\"><h1>Tovrin Mail User Guide</h1><p class=\"meta\">Version ") +
         version.toHtmlEscaped() + QStringLiteral(" (build ") + build.toHtmlEscaped() +
         QStringLiteral(") · Local help page (saved to a private file and opened in your default browser)</p>\n");
}

// Builds the contents box. The links work only while each anchor equals an id written elsewhere in
// the page, either by section() or by a subheading in mail(), so an id has to be renamed in both
// places.
QString tocNav() {
  struct Entry {
    const char* anchor;
    const char* label;
  };
  // The labels are already HTML and are inserted as they stand, which is why an ampersand is
  // written as an entity here, unlike in the menu table's titles.
  const Entry entries[] = {
      {"getting-started", "Getting started"},
      {"reminders-banners", "Banners &amp; reminder overlays"},
      {"mail", "Mail"},
      {"compose", "Compose &amp; meeting invites"},
      {"calendar", "Calendar"},
      {"reminders", "Reminders"},
      {"contacts", "Contacts"},
      {"settings-accounts", "Settings: Accounts"},
      {"settings-appearance", "Settings: Appearance"},
      {"settings-automation", "Settings: Automation (MCP)"},
      {"settings-cleanup", "Settings: Conversation cleanup"},
      {"settings-diagnostics", "Settings: Diagnostics"},
      {"settings-signatures", "Settings: Signatures"},
      {"settings-mail-display", "Settings: Mail display"},
      {"settings-reminders-sounds", "Settings: Reminders &amp; sounds"},
      {"settings-rules", "Settings: Rules"},
      {"settings-security", "Settings: Security &amp; privacy"},
      {"keyboard-shortcuts", "Keyboard shortcuts"},
      {"calendar-rsvp", "Meetings &amp; RSVP"},
      {"privacy", "Privacy &amp; data"},
      {"mail-offline", "Offline &amp; Outbox"},
      {"mail-sleep-wake", "Sleep &amp; wake"},
      {"limitations", "Limitations &amp; providers"},
  };
  QString html = QStringLiteral("<nav class=\"toc\" id=\"toc\"><b>Contents</b><ul>");
  for (const auto& entry : entries) {
    // Both placeholders are filled by one arg() call, which replaces them in a single pass, so a
    // "%1" or "%2" inside an inserted text would not be substituted again.
    html += QStringLiteral("<li><a href=\"#%1\">%2</a>").arg(QLatin1String(entry.anchor), QLatin1String(entry.label));
    // The Mail entry also links to subheadings inside its section, within the same list item.
    // Their ids are written by hand in mail(), not by section().
    if (QLatin1String(entry.anchor) == QLatin1String("mail"))
      html += QStringLiteral(
          " — <a href=\"#mail-unified-folders\">unified folders</a>, <a href=\"#mail-sidebar-accounts\">sidebar "
          "accounts</a>, <a href=\"#mail-todo-bar\">To-Do bar</a>, <a href=\"#mail-meeting-invite\">meeting "
          "invites</a>, <a href=\"#mail-cancellation\">cancellations</a>");
    html += QStringLiteral("</li>");
  }
  // Ends with a newline like the other parts, so userGuideHtml() can simply join them.
  return html + QStringLiteral("</ul></nav>\n");
}

// Writes the heading that the links jump to: the anchor "mail" becomes a heading with the id
// "mail". Heading and body must already be HTML, since nothing is escaped here.
QString section(const char* anchor, const char* heading, const QString& body) {
  // The body is appended after arg() has run, so a percent sign followed by a digit in the prose
  // is not mistaken for a placeholder.
  return QStringLiteral("<h2 id=\"%1\">%2</h2>\n").arg(QLatin1String(anchor), QLatin1String(heading)) + body +
         QStringLiteral("\n");
}

// The three key names are looked up by command id while the text is put together. Changing a key
// in the menu table changes this paragraph too, but renaming an id there makes the key vanish from
// it.
QString gettingStarted() {
  return section("getting-started", "Getting started",
                 QStringLiteral("<p>Tovrin Mail has five areas: <b>Mail</b>, <b>Calendar</b>, <b>Reminders</b>, "
                                "<b>Contacts</b> and <b>Settings</b>. Switch between them with the section buttons "
                                "in the toolbar, the <b>Go</b> menu, ") +
                     shortcutOf("go.mail") + QStringLiteral(" to ") + shortcutOf("go.contacts") +
                     QStringLiteral(", and ") + shortcutOf("go.settings") +
                     QStringLiteral(" for Settings.</p>"
                                    "<h3>First launch</h3><p>Allow desktop notifications so new mail can be "
                                    "announced and counted on the launcher. While Tovrin Mail opens its database the "
                                    "window shows <i>Loading…</i>. Add an account under Settings → Accounts to "
                                    "start.</p>"
                                    "<h3>Window chrome</h3><p>While mail is syncing, a short activity text appears "
                                    "beside the product name; click it to see each account's progress. The look of "
                                    "the window (theme, background gradient, opacity) is set under Settings → "
                                    "Appearance.</p>"));
}

// The heading is given as HTML, while the matching title in the Guide topics menu is plain text;
// both have to be edited when the topic is renamed.
QString remindersBanners() {
  return section("reminders-banners", "Banners &amp; reminder overlays",
                 QStringLiteral("<p>Outside the Calendar screen, strips above the content announce upcoming "
                                "meetings, tasks that are due and mail you asked to follow up. In the centre modal "
                                "mode the same reminders appear as a window in the middle of the screen instead; "
                                "choose banners, centre windows or both under Settings → Reminders &amp; "
                                "sounds.</p>"));
}

// One section with several subheadings that carry ids of their own. The contents list links to
// those ids, and lists mail-offline and mail-sleep-wake as separate topics although they are
// written here.
QString mail() {
  return section(
      "mail", "Mail",
      QStringLiteral(
          "<p>Mail is a split view: folders on the left, the message list in the middle, the reading pane on the "
          "right. Drag the dividers to resize; their positions are remembered.</p>"
          "<h3>Toolbar (Mail)</h3><p>Compose, reply, reply all, forward, delete, mark read or unread, refresh "
          "and search sit in the strip above the message list.</p>"
          "<h3 id=\"mail-unified-folders\">Unified folders</h3><p>Inbox, Sent, Drafts and the other standard "
          "folders can be shown across all accounts at once. Accounts can be left out of the unified folders, and "
          "an account may be hidden outside its work hours or while its out-of-office reply is on.</p>"
          "<h3 id=\"mail-sidebar-accounts\">Accounts in the sidebar</h3><p>Each account lists its folders below "
          "its name, in the account's colour. Collapse the sidebar with ") +
          shortcutOf("view.toggleSidebar") +
          QStringLiteral(
              ".</p>"
              "<h3 id=\"mail-todo-bar\">Mail To-Do bar</h3><p>Upcoming events and open tasks can be shown beside "
              "the mail.</p>"
              "<h3 id=\"mail-meeting-invite\">Meeting invitation messages</h3><p>An invitation shows the event "
              "with Accept, Tentative and Decline.</p>"
              "<h3>Search</h3><p>Search the current folder or all mail. Typed filters narrow the search: "
              "<code>from:</code>, <code>to:</code>, <code>subject:</code> and <code>cat:</code>.</p>"
              "<h3 id=\"mail-cancellation\">Meeting cancellation messages</h3><p>A cancelled meeting can be "
              "removed from your calendar from the message.</p>"
              "<h3>Menu bar (Mail)</h3><p>Reply, Reply All and Forward need exactly one selected message. Refresh "
              "checks the selected account. <i>Move to Folder…</i> and <i>Print…</i> are placeholders.</p>"
              "<h3>Keyboard</h3><p>See <a href=\"#keyboard-shortcuts\">Keyboard shortcuts</a>.</p>"
              "<h3>Reading pane: remote content &amp; trust</h3><p>Remote images and other content stay blocked "
              "until you load them for one message or trust the sender.</p>"
              "<h3 id=\"mail-offline\">Offline behavior &amp; Outbox</h3><p>Without a connection, your changes "
              "are queued and sent when the network returns. Messages waiting to be sent stay in the Outbox.</p>"
              "<h3 id=\"mail-sleep-wake\">Sleep &amp; wake</h3><p>After the computer wakes up or the network comes "
              "back, Tovrin Mail checks for new mail once.</p>"));
}

// Names two keys for composing: the Compose command's own key, and that of New Item, which starts
// a message only while the Mail section is showing.
QString compose() {
  return section("compose", "Compose &amp; meeting invites",
                 QStringLiteral("<h3>Standard messages</h3><p>Start a message with ") + shortcutOf("mail.compose") +
                     QStringLiteral(" (or ") + shortcutOf("file.newItem") +
                     QStringLiteral(" in Mail). Drafts are saved as you type.</p>"
                                    "<h3>Meeting invites</h3><p>Add attendees, check their free/busy strip and "
                                    "optionally add a Zoom or Teams meeting; each invite carries one online-meeting "
                                    "link.</p>"));
}

// The three view keys come from the same table rows that keyboardShortcuts() folds into a single
// line of its table.
QString calendar() {
  return section("calendar", "Calendar",
                 QStringLiteral("<h3>Scope &amp; navigation</h3><p>Day, week and month views: ") +
                     shortcutOf("calendar.day") + QStringLiteral(", ") + shortcutOf("calendar.week") +
                     QStringLiteral(", ") + shortcutOf("calendar.month") +
                     QStringLiteral(". Filter by account and calendar.</p>"
                                    "<h3>Creating events</h3><p>Use New Appointment or New Meeting in the Calendar "
                                    "menu.</p><h3>Opening an event</h3><p>Double-click an event to open it.</p>"
                                    "<h3>Organizer drag-reschedule (day view)</h3><p>As organizer you can drag an "
                                    "event to a new time; attendees are updated.</p>"));
}

QString reminders() {
  return section("reminders", "Reminders",
                 QStringLiteral("<p>Choose an account, create a reminder with <b>New Reminder</b> (") +
                     shortcutOf("reminders.new") +
                     QStringLiteral("), refresh the list, and clean up completed tasks.</p>"));
}

QString contacts() {
  return section("contacts", "Contacts",
                 QStringLiteral("<p>The Contacts tab lists the synced contacts; <i>Export…</i> saves the selected "
                                "account's contacts to a vCard file. The Directory tab searches an account's directory.</p>"));
}

// Joins one section per settings topic. Besides the contents list, the Guide topics menu passes
// these anchors to openUserGuide(), so changing an anchor means changing it in the section, in
// tocNav() and in the menu table.
QString settingsSections() {
  return section("settings-accounts", "Settings: Accounts",
                 QStringLiteral("<p>Add, edit or delete an account. Mail sync fetches message headers first and "
                                "downloads bodies in the background.</p><div class=\"note\">If Tovrin Mail cannot "
                                "open its database, check that its data folder exists and is writable by you.</div>")) +
         section("settings-appearance", "Settings: Appearance",
                 QStringLiteral("<p>Theme (system, light or dark), background gradient and window "
                                "opacity.</p>")) +
         section("settings-automation", "Settings: Automation (local MCP)",
                 QStringLiteral("<p>A local HTTP API on 127.0.0.1 with its port and a bearer token. Mail routes "
                                "obey the security switches.</p>")) +
         section("settings-cleanup", "Settings: Conversation cleanup",
                 QStringLiteral("<p>Strictness presets or custom thresholds; read the confirmation before "
                                "anything is removed.</p>")) +
         section("settings-diagnostics", "Settings: Diagnostics",
                 QStringLiteral("<h3>Export &amp; logging level</h3><p>Choose how much is logged and export the "
                                "log.</p><h3>Error banners</h3><p>Show the last error above the content, with its "
                                "history.</p><h3>View logs</h3><p>Logs are kept from 1 to 60 days.</p>")) +
         section("settings-signatures", "Settings: Email signatures",
                 QStringLiteral("<p>Per-account HTML signatures with a plain-text mirror.</p>")) +
         section("settings-mail-display", "Settings: Mail display",
                 QStringLiteral("<p>Fit HTML mail to the width of the reading pane.</p>")) +
         section("settings-reminders-sounds", "Settings: Reminders &amp; sounds",
                 QStringLiteral("<p>New-mail notifications, reminder lead times, banner or centre-window "
                                "presentation, confirmation of bulk actions, and the sounds.</p>")) +
         section("settings-rules", "Settings: Rules",
                 QStringLiteral(
                     "<p>Server-side rules are loaded and edited for Microsoft 365 (Graph), Gmail, and Exchange "
                     "(EWS) accounts; IMAP-only accounts use local rules.</p>"
                     "<h3>Server rules list</h3><p>Refresh, add, edit or delete rules, switch them on or off where "
                     "supported, and drag to reorder.</p>"
                     "<h3>Rule editor</h3><p>Conditions: sender contains, subject contains, body contains. "
                     "Exchange: Move, delete, mark read, stop processing more rules.</p>"
                     "<h3>Permissions</h3><p>Grant the rules permission when the account asks for it.</p>"
                     "<h3>IMAP local rules</h3><p>Local rules run on this computer as new mail arrives.</p>"
                     "<div class=\"note\">Phishing exceptions live under Security &amp; privacy.</div>")) +
         section("settings-security", "Settings: Security &amp; privacy",
                 QStringLiteral("<h3>Scope</h3><p>Which accounts the switches apply to.</p><h3>Remote HTML &amp; "
                                "trust</h3><p>Block remote content and manage trusted senders.</p><h3>Phishing</h3>"
                                "<p>Warnings for suspicious links and senders.</p><h3>Attachments &amp; "
                                "automation</h3><p>Which attachments open and what automation may do.</p>"));
}

// Walks the table once in menu order. Most commands get a row of their own; the four section keys
// share one row and the three calendar view keys another.
QString keyboardShortcuts() {
  // Built from the menu table, so the page always lists the shortcuts the menus really have.
  QString rows;
  // Both cells are inserted as HTML, so callers hand over key boxes and an action text that is
  // already escaped.
  const auto row = [&rows](const QString& shortcut, const QString& action) {
    rows += QStringLiteral("<tr><td>") + shortcut + QStringLiteral("</td><td>") + action + QStringLiteral("</td></tr>");
  };
  // Collect the keys of the two shared rows until the last command of each group is reached.
  QString goKeys;
  QString viewKeys;
  for (const auto& command : shellCommandTable()) {
    const QLatin1String id(command.id);
    // Leaves out separators, whose id is empty, commands without a key, the permanently disabled
    // ones and Quit. The guide's own command is skipped too, because it gets a reworded row after
    // the loop.
    if (id.isEmpty() || QLatin1String(command.shortcut).isEmpty() ||
        command.enabled == ShellCommand::Enabled::never || id == QLatin1String("file.quit") ||
        id == QLatin1String("help.guide"))
      continue;
    // Settings is not part of this group and falls through to a row of its own.
    if (id == QLatin1String("go.mail") || id == QLatin1String("go.calendar") || id == QLatin1String("go.reminders") ||
        id == QLatin1String("go.contacts")) {
      // The space goes in only between keys. With the present table the text grows to the boxes
      // for Ctrl+1, Ctrl+2, Ctrl+3 and Ctrl+4.
      goKeys += (goKeys.isEmpty() ? QString() : QStringLiteral(" ")) + kbd(keys(command.shortcut));
      // The row is written when Contacts comes up, so Contacts has to stay last of the four in the
      // table. A section command placed after it would add its key to goKeys too late to be shown.
      if (id == QLatin1String("go.contacts"))
        row(goKeys, QStringLiteral("Go to Mail, Calendar, Reminders, Contacts"));
      continue;
    }
    if (id == QLatin1String("calendar.day") || id == QLatin1String("calendar.week") ||
        id == QLatin1String("calendar.month")) {
      // Same scheme as for the section keys: Ctrl+Alt+1, Ctrl+Alt+2 and Ctrl+Alt+4 end up in one
      // cell.
      viewKeys += (viewKeys.isEmpty() ? QString() : QStringLiteral(" ")) + kbd(keys(command.shortcut));
      // Month closes the group, so it must follow Day and Week in the table; without a month row
      // the collected keys would not be written at all.
      if (id == QLatin1String("calendar.month")) row(viewKeys, QStringLiteral("Calendar day, week, month view"));
      continue;
    }
    // Titles are plain UTF-8 text made for menus, with characters such as "…" and "&", so they are
    // decoded as UTF-8 and escaped before they enter the page.
    row(kbd(keys(command.shortcut)), QString::fromUtf8(command.title).toHtmlEscaped());
  }
  // Written after the loop, which puts the help key at the foot of the table with a clearer action
  // than its menu title.
  row(shortcutOf("help.guide"), QStringLiteral("Open this guide"));
  return section("keyboard-shortcuts", "Keyboard shortcuts",
                 QStringLiteral("<p>Duplicates of many commands live in the menu bar. Stubs are omitted.</p>"
                                "<table class=\"shortcuts\"><tr><th>Shortcut</th><th>Action</th></tr>") +
                     rows + QStringLiteral("</table>"));
}

// The topics that follow the shortcut table. The placeholders named under Limitations are the
// commands the menu table marks as never enabled, so enabling one of them calls for a change to
// this text and to the menu bar paragraph in mail().
QString closingSections() {
  return section("calendar-rsvp", "Meetings &amp; RSVP",
                 QStringLiteral("<p>Accept, Tentative and Decline go through the account's provider; when the "
                                "invitation lacks what the provider needs, a reply mail is sent instead.</p>")) +
         section("privacy", "Privacy &amp; data",
                 QStringLiteral("<p>Mail, calendars and contacts are stored in a database in your data folder; "
                                "passwords and tokens are kept in the desktop's keyring. Remote content is blocked "
                                "unless you allow it. For support, export the diagnostics log from Settings → "
                                "Diagnostics.</p>")) +
         section("limitations", "Limitations &amp; providers",
                 QStringLiteral("<p>Some provider features are not exposed. <i>Move to Folder…</i>, "
                                "<i>Print…</i>, <i>Go to Date…</i> and <i>Address Book</i> are placeholders. Rules "
                                "differ per provider (see Settings: Rules).</p>"
                                "<p>Every platform talks to the same provider interfaces in the cloud; on-premises "
                                "Exchange is reached through EWS.</p>"
                                "<div class=\"note\">For maintainers: this page is generated by the application; "
                                "edit its source, not the file.</div>"));
}

// Closes the elements that head() opened, so it has to be the last part joined.
QString foot() {
  return QStringLiteral(
      "<p style=\"margin-top:2.5em;font-size:12px;color:#666\">End of guide. Use <strong>Help → Send "
      "Feedback…</strong> to email notes about this build.</p></div></body></html>\n");
}

// The folder exists, is a real directory of ours and only we can enter it.
bool ensurePrivateFolder(const QString& path) {
  // mkpath() also succeeds when the folder is already there, so success says nothing about who
  // made it; that is why the checks below follow.
  if (!QDir().mkpath(path)) return false;
  // Read after mkpath(), so the information describes the folder as it is once it has been
  // created.
  const QFileInfo info(path);
  // The link test is needed in addition to the others because isDir() and ownerId() follow a
  // symbolic link and would describe its target. A folder that belongs to another user is refused.
  if (info.isSymLink() || !info.isDir() || info.ownerId() != ::getuid()) return false;
  // Applies mode 0700 on each call, which also narrows a folder that already existed with wider
  // permissions. If that cannot be done, the folder is not used.
  return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace

// An application that has set no version shows up as "?".
QString marketingVersion() { return orQuestionMark(QCoreApplication::applicationVersion()); }

// The build number is a dynamic property on the application object, and has to be set there before
// the guide or the feedback link is made. A missing application object, a missing property and a
// blank value all give "?".
QString buildVersion() {
  const auto app = QCoreApplication::instance();
  return orQuestionMark(app ? app->property("buildVersion").toString() : QString());
}

// Joins the page in reading order: head() must come first and foot() last, since one opens the
// elements that the other closes. The contents list is kept by hand in tocNav(), so a new section
// needs an entry there as well.
QString userGuideHtml(const QString& version, const QString& build) {
  return head(version, build) + tocNav() + gettingStarted() + remindersBanners() + mail() + compose() + calendar() +
         reminders() + contacts() + settingsSections() + keyboardShortcuts() + closingSections() + foot();
}

// Returns the folder's path once it has been created and checked, or an empty string when there is
// no usable one.
QString guideFolder() {
  // The user's runtime folder (per user, 0700), else the cache folder; never the shared temp folder.
  QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  // The cache folder is tried only when no runtime location is reported at all, not when the
  // folder in it fails its checks.
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (base.isEmpty()) return {};
  // With a base of /run/user/1000 the folder is /run/user/1000/TovrinMail. The access limits are
  // set on this subfolder, not on the base.
  const QString folder = base + QStringLiteral("/TovrinMail");
  return ensurePrivateFolder(folder) ? folder : QString();
}

// Builds the page anew on each call and writes it under the same name, so the file matches the
// running version and its shortcuts and old copies do not pile up. Returns the path, or nothing if
// any step failed.
std::optional<QString> writeUserGuideFile() {
  const QString folder = guideFolder();
  if (folder.isEmpty()) return std::nullopt;
  const QString path = folder + QLatin1Char('/') + QLatin1String(fileName);
  // QSaveFile writes to a temporary file and puts it in place on commit(), so a browser that still
  // has the guide open does not read a half-written page, and a failed write leaves the previous
  // one as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return std::nullopt;
  const QByteArray bytes = userGuideHtml(marketingVersion(), buildVersion()).toUtf8();
  // The sizes compared are UTF-8 bytes, not characters. A short count or -1 drops the temporary
  // file.
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return std::nullopt;
  }
  // The file has its final name only after commit() succeeds, so the path must not be given out
  // before that.
  if (!file.commit()) return std::nullopt;
  return path;
}

QUrl guideUrl(const QString& filePath, const QString& anchor) {
  QUrl url = QUrl::fromLocalFile(filePath);
  const QString fragment = anchor.trimmed();
  // A blank anchor adds no fragment, and the guide then opens at its top.
  if (!fragment.isEmpty()) url.setFragment(fragment);
  return url;
}

// Tells two failures apart: "failed" means that no page could be written, "noProgram" that the
// page is on disk but nothing accepted its link.
HandOff openUserGuide(const QString& anchor) {
  const auto path = writeUserGuideFile();
  if (!path) return HandOff::failed;
  return SystemLinks::open(guideUrl(*path, anchor)) ? HandOff::opened : HandOff::noProgram;
}

// Builds a mailto link with a subject and no recipient, so the mail program opens a message whose
// address the user fills in.
QUrl feedbackUrl(const QString& version, const QString& build) {
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  url.setPath(QString());
  QUrlQuery query;
  const QString subject = QStringLiteral("Tovrin Mail feedback — %1 (%2)").arg(version, build);
  // The subject is percent-encoded before it goes into the query, so an "&" in a version text does
  // not start a new field. A space becomes %20 and the dash becomes %E2%80%94.
  query.addQueryItem(QStringLiteral("subject"), QString::fromUtf8(QUrl::toPercentEncoding(subject)));
  // The query is already fully encoded at this point, so StrictMode takes it as it is instead of
  // correcting it.
  url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
  return url;
}

// Uses the same results as openUserGuide(): "failed" when the link itself is invalid, which is
// found before the desktop is asked, and "noProgram" when nothing takes the link.
HandOff openFeedbackEmail() {
  const QUrl url = feedbackUrl(marketingVersion(), buildVersion());
  if (!url.isValid()) return HandOff::failed;
  return SystemLinks::open(url) ? HandOff::opened : HandOff::noProgram;
}

QString feedbackNote(const QString& version, const QString& build) {
  return QStringLiteral("Subject: TovrinMail feedback \u2014 %1 (%2)\n\n").arg(version, build);
}

namespace {
// Writes everything or nothing: until commit() the bytes sit in a temporary file, so an existing
// file at the path keeps its content when a step fails. Unlike writeUserGuideFile(), it neither
// creates the folder nor changes its permissions.
bool writeWhole(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}
}  // namespace

// The same page that openUserGuide() shows, written to a path given by the caller. An empty path
// returns false before the page is built.
bool saveUserGuideAs(const QString& path) {
  return !path.isEmpty() && writeWhole(path, userGuideHtml(marketingVersion(), buildVersion()).toUtf8());
}

// Follows the same rule for an empty path, and saves the note as UTF-8 because its subject
// contains a dash outside ASCII.
bool saveFeedbackNoteAs(const QString& path) {
  return !path.isEmpty() && writeWhole(path, feedbackNote(marketingVersion(), buildVersion()).toUtf8());
}

}  // namespace HelpGuide

}  // namespace tovrin_app
