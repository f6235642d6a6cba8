// The mail window's view rules without a window: the folder forest, the search width, the
// menus, the prompt identities, the warnings, the row clicks and a row's look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tovrin_app_mail/mailbox_counts.hpp"
#include "tovrin_app_ui_mail/mail_view_logic.hpp"
#include "tovrin_app_ui_mail/message_row_item.hpp"
#include "tovrin_app_ui_mail/out_of_office_sheet.hpp"

namespace tovrin_app {
namespace {

// Dereferenced without a check, so the text has to stay a valid UUID. The prompt tests below
// repeat it letter by letter.
const AccountID kAccount{*Uuid::parse("11111111-2222-3333-4444-555555555555")};

// The parent is given as a plain id and placed in the same account. Passing {} as the role gives a
// value-initialised role, not the default argument custom.
Mailbox folder(const std::string& id, const std::string& name, MailboxRole role = MailboxRole::custom,
               const std::optional<std::string>& parent = std::nullopt) {
  std::optional<MailboxID> parentId;
  if (parent) parentId = MailboxID(kAccount, *parent);
  return Mailbox(MailboxID(kAccount, id), kAccount, id, name, role, parentId);
}

// Reduces one level of the forest to its names, so a test can compare order and membership in one
// step. Children are not followed.
std::vector<std::string> names(const std::vector<MailboxFolderOutline>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.mailbox.name);
  return out;
}

TEST(FolderOutline, RolesFirstThenNamesAndChildrenUnderTheirParents) {
  // The list is shuffled on purpose: "b" comes before its parent "P", so the outline can't depend
  // on parents being listed first.
  std::vector<Mailbox> list{folder("c", "c"),          folder("T", "Trash", MailboxRole::trash),
                            folder("b", "b", {}, "P"), folder("I", "Inbox", MailboxRole::inbox),
                            folder("P", "Projects"),   folder("A", "A", {}, "P"),
                            folder("S", "Sent", MailboxRole::sent)};
  const auto forest = mailboxFolderOutlines(list, mailboxSort);
  // "c" comes before "Projects" although a plain byte comparison would put the capital P first, so
  // names are ordered without regard to case. "A" and "b" are missing here because they belong
  // under "Projects".
  EXPECT_EQ(names(forest), (std::vector<std::string>{"Inbox", "Sent", "Trash", "c", "Projects"}));
  EXPECT_FALSE(forest[0].hasChildren());
  // Index 4 is "Projects" in the order checked above. If that order changes, this line looks at
  // another folder.
  EXPECT_EQ(names(forest[4].children), (std::vector<std::string>{"A", "b"}));
}

TEST(FolderOutline, OrphansAreRootsAndLoopsAreNotShown) {
  // One folder for each odd parent: an unknown one, itself, two that name each other, and a child
  // hanging below that loop. "case" names "O" while the listed id is "o".
  std::vector<Mailbox> list{folder("o", "orphan", {}, "missing"), folder("self", "self", {}, "self"),
                            folder("x", "x", {}, "y"),            folder("y", "y", {}, "x"),
                            folder("k", "kid of x", {}, "x"),     folder("case", "case", {}, "O")};
  const auto forest = mailboxFolderOutlines(list, mailboxSort);
  // "orphan" becomes a root because its parent is not in the list. "case" does too, since ids are
  // compared with case; otherwise it would sit under "orphan". Nothing in or below a loop can be
  // reached from a root, so "self", "x", "y" and "kid of x" drop out.
  EXPECT_EQ(names(forest), (std::vector<std::string>{"case", "orphan"}));
}

TEST(SearchField, WidthFollowsTheBand) {
  // The last two pairs mark the edge: a band of 620 still gets a field 120 wide, one of 619 gets
  // width 0.
  const std::pair<double, double> table[] = {{860, 160}, {1000, 180}, {1400, 240}, {620, 120}, {619, 0}};
  for (const auto& [band, width] : table) EXPECT_DOUBLE_EQ(searchFieldWidth(band), width) << band;
}

TEST(RowLabel, RecipientFoldersShowTheFirstRecipient) {
  EXPECT_EQ(senderOrRecipientLabel(false, "Ann", "Bob"), QStringLiteral("Ann"));
  EXPECT_EQ(senderOrRecipientLabel(true, "Ann", "Bob"), QStringLiteral("To: Bob"));
  // A missing recipient gives a placeholder and does not fall back to the sender, which would read
  // as if the message had been sent to Ann.
  EXPECT_EQ(senderOrRecipientLabel(true, "Ann", ""), QStringLiteral("To: ..."));
  // Drafts and the outbox count as recipient folders along with sent mail. The loop below covers
  // roles that keep showing the sender.
  for (auto role : {MailboxRole::sent, MailboxRole::drafts, MailboxRole::outbox}) EXPECT_TRUE(isRecipientFolderRole(role));
  for (auto role : {MailboxRole::inbox, MailboxRole::trash, MailboxRole::custom}) EXPECT_FALSE(isRecipientFolderRole(role));
}

TEST(ListFilters, TheLineSaysWhatIsHidden) {
  const struct {
    const char* category;
    bool unreadOnly;
    const char* text;
  } cases[] = {
      {"", false, ""},
      {"Orange", false, "Only the Orange category"},
      {"", true, "Only unread messages"},
      {"Orange", true, "Only unread messages in the Orange category"},
  };
  // With both filters on, the text is one joined sentence, not the two single ones in a row, so
  // each combination has its own case.
  for (const auto& c : cases)
    EXPECT_EQ(listFilterText(QString::fromLatin1(c.category), c.unreadOnly), QString::fromLatin1(c.text)) << c.text;
}

// A row's colours from its read state and category (no selection, the account without a colour
// of its own: the accent stands in), and its derived texts and flags.
TEST(RowLook, ColoursFollowReadStateAndCategory) {
  const QColor accent(0x20, 0x60, 0xc0), text(0x10, 0x10, 0x10), placeholder(0x80, 0x80, 0x80);
  // Sets the alpha through the same float conversion as the row does. The colours are compared for
  // equality, so another rounding could make equal tints differ.
  const auto tint = [](QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
  };
  // The inputs come first, then the six expected colours in the order in which they are checked
  // below.
  struct Case {
    bool read;
    const char* category;
    QColor card, border, strip, dot, line, snippet;
  };
  // The unread strip is expected as the plain accent, because a tint with alpha 1 equals the
  // opaque colour. "green" changes only the strip, and "unknown" gives the grey fallback while the
  // rest stays like a read row without a category.
  const Case cases[] = {
      {false, "", tint(accent, 0.14), tint(accent, 0.65), accent, accent, text, tint(text, 0.85)},
      {true, "", QColor(Qt::transparent), tint(accent, 0.22), tint(accent, 0.5), QColor(Qt::transparent), placeholder,
       placeholder},
      {false, "green", tint(accent, 0.14), tint(accent, 0.65), QColor(0x4c, 0xaf, 0x50), accent, text, tint(text, 0.85)},
      {true, "unknown", QColor(Qt::transparent), tint(accent, 0.22), QColor(0x8e, 0x8e, 0x93), QColor(Qt::transparent),
       placeholder, placeholder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.read ? "read " : "unread ") + c.category);
    // A new row for each case, so no colour or flag carries over from the one before. It has no
    // view, hence no selection and no account colour.
    MessageRowItem row;
    row.setAccentColour(accent);
    row.setTextColour(text);
    row.setPlaceholderColour(placeholder);
    row.setIsRead(c.read);
    row.setCategory(QString::fromLatin1(c.category));
    EXPECT_EQ(row.cardColour(), c.card);
    EXPECT_EQ(row.borderColour(), c.border);
    EXPECT_EQ(row.stripColour(), c.strip);
    EXPECT_EQ(row.dotColour(), c.dot);
    EXPECT_EQ(row.lineColour(), c.line);
    EXPECT_EQ(row.snippetColour(), c.snippet);
  }
}

TEST(RowLook, TextsAndFlags) {
  MessageRowItem row;
  // The prefix is there before any subject is set, so a row without a subject can be found too.
  EXPECT_EQ(row.objectName(), QStringLiteral("messageRow:"));
  row.setSubject(QStringLiteral("Hello"));
  EXPECT_EQ(row.objectName(), QStringLiteral("messageRow:Hello"));
  row.setSenderName(QStringLiteral("Ann"));
  row.setFirstRecipient(QStringLiteral("Bob"));
  EXPECT_EQ(row.senderText(), QStringLiteral("Ann"));  // no folder of sent mail shown
  EXPECT_FALSE(row.showsToggle());
  // The toggle is off for a fresh row and on once the row heads a thread of three messages.
  row.setIsThreadHead(true);
  row.setThreadSize(3);
  EXPECT_TRUE(row.showsToggle());
  EXPECT_EQ(row.toggleText(), QStringLiteral("3 messages"));  // the open/closed state is an icon
  row.setIsExpanded(true);
  EXPECT_EQ(row.toggleText(), QStringLiteral("3 messages"));
  EXPECT_TRUE(row.isExpanded());
  EXPECT_FALSE(row.hasFollowUp());
  row.setFollowUpAt(QVariant(1.7e12));
  EXPECT_TRUE(row.hasFollowUp());
  EXPECT_FALSE(row.hasSnippet());
  row.setSnippet(QStringLiteral("Excerpt"));
  EXPECT_TRUE(row.hasSnippet());
  // The body's line breaks and runs of blanks read as single spaces.
  row.setSnippet(QStringLiteral("  First line.\r\n\r\nSecond\tparagraph \n"));
  EXPECT_EQ(row.snippet(), QStringLiteral("First line. Second paragraph"));
  // Text made only of blanks shrinks to nothing, so the row reports no snippet. The earlier
  // snippet must not stay behind.
  row.setSnippet(QStringLiteral(" \n "));
  EXPECT_FALSE(row.hasSnippet());
}

TEST(Menus, FolderMenuEntriesFollowRoleAndProvider) {
  struct Case {
    // The context is filled by position: the role, then three flags. Reordering its fields would
    // change the meaning of each entry in the table.
    FolderMenuContext context;
    QStringList entries;
  } table[] = {
      {{MailboxRole::outbox, false, false, false}, {"emptyOutbox"}},
      {{MailboxRole::inbox, true, false, true}, {"copy", "markAllRead", "newFolder", "-", "refresh"}},
      {{MailboxRole::trash, true, false, false}, {"copy", "markAllRead", "-", "refresh", "emptyFolder"}},
      {{MailboxRole::drafts, true, false, false}, {"copy", "markAllRead", "-", "refresh"}},
      {{MailboxRole::custom, true, true, true}, {"copy", "markAllRead", "newFolder", "rename", "deleteFolder", "-", "refresh"}},
      {{MailboxRole::custom, false, true, true}, {"copy", "markAllRead", "-", "refresh"}},
  };
  // The order of the entries is compared too, and "-" is a separator. The last two table entries
  // differ only in the first flag: without it "newFolder", "rename" and "deleteFolder" all go,
  // even though the other flags are set.
  for (const auto& c : table) EXPECT_EQ(mailboxMenuEntries(c.context), c.entries) << c.entries.join(',').toStdString();
  // This folder is refused although its role is custom, so the role alone does not decide. Of the
  // two special folders below, the inbox accepts subfolders and the sent folder does not.
  EXPECT_FALSE(canCreateSubfolderUnder(folder("category_social", "Social")));
  EXPECT_TRUE(canCreateSubfolderUnder(folder("INBOX", "Inbox", MailboxRole::inbox)));
  EXPECT_FALSE(canCreateSubfolderUnder(folder("Sent", "Sent", MailboxRole::sent)));
}

TEST(Menus, UnifiedAccountAndRowMenus) {
  EXPECT_EQ(unifiedFolderMenuEntries(MailboxRole::outbox, true), QStringList{"emptyOutbox"});
  EXPECT_EQ(unifiedFolderMenuEntries(MailboxRole::inbox, true), (QStringList{"markAllRead", "-", "refresh"}));
  // The second argument decides whether the trash offers "emptyFolder". The inbox above gets none
  // even with it set.
  EXPECT_EQ(unifiedFolderMenuEntries(MailboxRole::trash, true), (QStringList{"markAllRead", "-", "refresh", "emptyFolder"}));
  EXPECT_EQ(unifiedFolderMenuEntries(MailboxRole::trash, false), (QStringList{"markAllRead", "-", "refresh"}));
  // The two account cases differ in the first and the last flag. The first brings the emptying
  // entries and "newFolder", the last chooses between "isDefaultAccount" and "setDefaultAccount".
  EXPECT_EQ(accountMenuEntries({false, false, true}),
            (QStringList{"syncAccount", "markAllMailRead", "newMessage", "accountSettings", "isDefaultAccount"}));
  EXPECT_EQ(accountMenuEntries({true, false, false}),
            (QStringList{"syncAccount", "markAllMailRead", "newMessage", "accountSettings", "emptyTrashAndSpam",
                         "emptyDrafts", "newFolder", "setDefaultAccount"}));
  // The first flag marks a message waiting to be sent. It wins over the second flag, which is set
  // as well, and leaves only editing and cancelling.
  EXPECT_EQ(rowMenuEntries({true, true, false, false, false}), (QStringList{"editOutbox", "cancelSend"}));
  // Flag on every account kind; importance only where the server keeps it.
  EXPECT_EQ(rowMenuEntries({false, true, true, false, false}), (QStringList{"flag", "readState", "delete"}));
  // The same context as the one before with only the seventh flag added, so "important" can come
  // from nowhere else.
  EXPECT_EQ(rowMenuEntries({false, true, true, false, false, false, true}),
            (QStringList{"flag", "important", "readState", "delete"}));
  EXPECT_EQ(rowMenuEntries({false, false, false, true, false}),
            (QStringList{"reply", "replyAll", "forward", "-", "flag", "category", "followUp", "-", "readState",
                         "delete", "moveTo"}));
  // The label names what a click will do, not the present state: a read message offers "Mark as
  // unread". The calls below check the same for importance and the flag, each with its own
  // argument.
  EXPECT_EQ(menuEntryLabel("readState", true), QStringLiteral("Mark as unread"));
  EXPECT_EQ(menuEntryLabel("important", false, true), QStringLiteral("Clear important"));
  EXPECT_EQ(menuEntryLabel("flag"), QStringLiteral("Flag"));
  EXPECT_EQ(menuEntryLabel("flag", false, false, true), QStringLiteral("Unflag"));
  EXPECT_TRUE(keepsImportanceOnServer(ProviderType::microsoftGraph));
  // One name for each special folder, whatever the server calls it.
  const struct {
    const char* name;
    MailboxRole role;
    const char* shown;
  } folders[] = {{"INBOX", MailboxRole::inbox, "Inbox"}, {"Junk", MailboxRole::spam, "Spam"},
                 {"Junk Email", MailboxRole::spam, "Spam"}, {"Posteingang", MailboxRole::inbox, "Posteingang"},
                 {"Projects", MailboxRole::custom, "Projects"}, {"Deleted Items", MailboxRole::trash, "Deleted Items"}};
  // "INBOX", "Junk" and "Junk Email" are shown under the app's own name. "Posteingang" and
  // "Deleted Items" keep theirs although they have special roles, so a role alone does not replace
  // a name.
  for (const auto& f : folders)
    EXPECT_EQ(folderTitle(Mailbox(std::nullopt, kAccount, f.name, f.name, f.role)), QString::fromUtf8(f.shown)) << f.name;
  for (const auto kind : {ProviderType::imapSmtp, ProviderType::gmail, ProviderType::exchangeEws})
    EXPECT_FALSE(keepsImportanceOnServer(kind));
}

TEST(Prompts, IdentitiesNameAccountAndParent) {
  // Without a parent the id ends in "root". With one it ends in the parent's storage key, so
  // prompts for two parents in the same account have different ids.
  EXPECT_EQ(newMailboxPromptId(kAccount, std::nullopt), QStringLiteral("new-11111111-2222-3333-4444-555555555555-root"));
  const MailboxID parent(kAccount, "Projects");
  EXPECT_EQ(newMailboxPromptId(kAccount, parent),
            QStringLiteral("new-11111111-2222-3333-4444-555555555555-") + QString::fromStdString(parent.storageKey()));
  EXPECT_EQ(renameMailboxPromptId(parent), QStringLiteral("rename-") + QString::fromStdString(parent.storageKey()));
}

TEST(Warnings, DestructiveOnesAreMarkedAndEachToggleHasItsOwnKey) {
  // The only kind checked here that is not destructive, so it is kept out of the loop below. Its
  // key joins the list afterwards.
  const auto mark = bulkWarningText(BulkWarningKind::unifiedMarkAllRead, "Inbox");
  EXPECT_FALSE(mark.destructive);
  EXPECT_EQ(mark.title, QStringLiteral("Unified \u201CInbox\u201D"));
  EXPECT_EQ(mark.dontShowAgainKey, QStringLiteral("TovrinMail.confirmUnifiedFolderBulkActions"));
  QStringList keys;
  for (auto kind : {BulkWarningKind::unifiedEmptyFolder, BulkWarningKind::unifiedEmptyOutbox,
                    BulkWarningKind::accountEmptyTrashAndSpam, BulkWarningKind::accountEmptyDrafts,
                    BulkWarningKind::emptyFolder, BulkWarningKind::emptyOutbox, BulkWarningKind::deleteForGood,
                    BulkWarningKind::cleanUpFolder}) {
    const auto w = bulkWarningText(kind, "Work");
    EXPECT_TRUE(w.destructive);
    // A label and a key come together or not at all: a label alone would offer a toggle that
    // stores nothing, a key alone could never be set by the user.
    EXPECT_EQ(w.dontShowAgainLabel.isEmpty(), w.dontShowAgainKey.isEmpty());
    if (!w.dontShowAgainKey.isEmpty()) keys << w.dontShowAgainKey;
  }
  keys << mark.dontShowAgainKey;
  keys.removeDuplicates();
  // Nine kinds leave four different keys after duplicates are removed, so some kinds share a
  // toggle or have none. A new kind with its own key raises this number.
  EXPECT_EQ(keys.size(), 4);
  // The unified folders' toggle and the account's are worded apart; no toggle, no text.
  EXPECT_EQ(mark.dontShowAgainLabel, QStringLiteral("Do not show this warning again"));
  EXPECT_EQ(bulkWarningText(BulkWarningKind::unifiedEmptyFolder, "Trash").dontShowAgainLabel,
            QStringLiteral("Do not show this warning again"));
  for (auto kind : {BulkWarningKind::accountEmptyDrafts, BulkWarningKind::accountEmptyTrashAndSpam})
    EXPECT_EQ(bulkWarningText(kind, "Work").dontShowAgainLabel, QStringLiteral("Don\u2019t show this warning again"));
  // An empty label means that this warning has no toggle, so it is shown each time. In Qt a null
  // QString equals an empty one.
  EXPECT_EQ(bulkWarningText(BulkWarningKind::deleteForGood, "Work").dontShowAgainLabel, QString());
  EXPECT_EQ(bulkWarningText(BulkWarningKind::accountEmptyTrashAndSpam, "Work").message,
            QStringLiteral("This will permanently delete all messages in Trash and Spam for \u201CWork\u201D. This cannot be undone."));
  // For this kind the second argument is the number of messages as text, not a folder name. It
  // appears in the message, and "0" is put in like any other number.
  const auto cleanUp = bulkWarningText(BulkWarningKind::cleanUpFolder, "0");
  EXPECT_EQ(cleanUp.title, QStringLiteral("Clean up this folder?"));
  EXPECT_EQ(cleanUp.message,
            QStringLiteral("This will delete 0 older messages where the newest message appears to include the full thread. "
                           "This is best-effort and can\u2019t be undone. Adjust matching strictness in Settings \u2192 "
                           "Conversation cleanup."));
  EXPECT_EQ(cleanUp.confirmLabel, QStringLiteral("Delete older messages"));
}

TEST(RowClicks, PlainShiftAndCtrl) {
  std::vector<MessageID> order;
  for (int i = 0; i < 5; ++i) order.emplace_back(kAccount, "m" + std::to_string(i));
  // Turns row numbers into the set of their message ids. The sets are unordered, so only
  // membership is compared.
  const auto ids = [&](std::initializer_list<int> rows) {
    std::unordered_set<MessageID> out;
    for (int r : rows) out.insert(order[static_cast<std::size_t>(r)]);
    return out;
  };
  // The last two arguments are shift and ctrl. A plain click makes the row primary and leaves the
  // multi-selection empty; it does not hold the clicked row.
  ListSelection s = selectionAfterRowClick(order, {}, order[1], false, false);
  EXPECT_EQ(s, (ListSelection{order[1], {}}));
  // Shift selects from the primary row to the clicked one, both included: from 1 to 3 gives 1, 2
  // and 3. The clicked row becomes primary.
  s = selectionAfterRowClick(order, s, order[3], true, false);
  EXPECT_EQ(s, (ListSelection{order[3], ids({1, 2, 3})}));
  // The second range starts at the row the first one ended on.
  s = selectionAfterRowClick(order, s, order[4], true, false);
  EXPECT_EQ(s, (ListSelection{order[4], ids({3, 4})}));
  // Ctrl on a row already in the set takes it out and leaves only row 4. Row 3 still becomes
  // primary, so the primary row need not be part of the set.
  s = selectionAfterRowClick(order, s, order[3], false, true);
  EXPECT_EQ(s, (ListSelection{order[3], ids({4})}));
  // Ctrl on a row outside the set adds it and keeps the rest, here 0 next to 4, without the rows
  // between them.
  s = selectionAfterRowClick(order, s, order[0], false, true);
  EXPECT_EQ(s, (ListSelection{order[0], ids({0, 4})}));
  // Shift with nothing selected selects the one row; an unlisted row changes nothing.
  EXPECT_EQ(selectionAfterRowClick(order, {}, order[2], true, false), (ListSelection{order[2], ids({2})}));
  const MessageID stranger(kAccount, "elsewhere");
  EXPECT_EQ(selectionAfterRowClick(order, s, stranger, true, false), s);
  // A plain click drops the whole multi-selection, whatever it held.
  EXPECT_EQ(selectionAfterRowClick(order, s, order[2], false, false), (ListSelection{order[2], {}}));
}

TEST(SyncActivity, ElapsedText) {
  // A negative time, as after a clock was set back, is shown as zero. 125 seconds are two full
  // minutes and 5 seconds.
  EXPECT_EQ(elapsedDescription(-3), QStringLiteral("0s"));
  EXPECT_EQ(elapsedDescription(42), QStringLiteral("42s"));
  EXPECT_EQ(elapsedDescription(125), QStringLiteral("2m 5s"));
}

TEST(OutOfOffice, BusinessHourDefaultsFillMissingAndDateOnlyTimes) {
  const QDateTime now(QDate(2026, 3, 10), QTime(14, 30));
  // Builds a local time in March 2026. The defaults are set in local hours as well, so the
  // expected values hold whichever zone the machine uses.
  const auto at = [](int day, int h, int m) {
    return Instant(std::chrono::milliseconds(QDateTime(QDate(2026, 3, day), QTime(h, m)).toMSecsSinceEpoch()));
  };
  // The cases in turn: no times, where the start is taken from the day of now and the end falls on
  // the next day; two dates without a time, which keep their days and get 08:00 and 18:00; a start
  // with a time but no end, which ends the day after that start; and two complete times, which
  // stay as they are.
  struct Case {
    std::optional<Instant> start, end, wantStart, wantEnd;
  } table[] = {
      {std::nullopt, std::nullopt, at(10, 8, 0), at(11, 18, 0)},
      {at(12, 0, 0), at(14, 0, 0), at(12, 8, 0), at(14, 18, 0)},
      {at(12, 9, 15), std::nullopt, at(12, 9, 15), at(13, 18, 0)},
      {at(12, 9, 15), at(12, 17, 5), at(12, 9, 15), at(12, 17, 5)},
  };
  for (const auto& c : table) {
    OutOfOfficeSettings s;
    s.startsAt = c.start;
    s.endsAt = c.end;
    OutOfOfficeSheet::applyBusinessHourDefaults(s, now);
    EXPECT_EQ(s.startsAt, c.wantStart);
    EXPECT_EQ(s.endsAt, c.wantEnd);
  }
}

// The rows' date text, with the zone and formats read once, says what the local-time
// conversion says: across a change to summer time, in several locales, and after the system's
// zone changed and the formatter was reset.
TEST(ListDates, TheRowFormatterSaysWhatTheLocalTimeConversionSays) {
  // A null result means that TZ was not set at all, which differs from set but empty. The
  // restoring code at the end depends on that difference.
  const QByteArray savedZone = qgetenv("TZ");
  const QLocale savedLocale;
  const auto useZone = [](const char* zone) {
    qputenv("TZ", zone);
    // The C library keeps the zone it read earlier, so changing the variable alone is not enough.
    tzset();
  };
  // 2026-03-29 00:59 and 01:00 UTC straddle Berlin's change; the rest: winter, summer, 1970.
  const std::vector<qint64> instants{1774745940000, 1774746000000, 1767225600000, 1783000000000, 0};
  MailListDateFormatter formatter;
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    useZone(zone);
    // The formatter keeps zone and formats from its last reset. Without this call and the one
    // after each locale change it would go on using the old ones.
    formatter.reset();
    for (const char* name : {"C", "de_DE", "en_US", "ja_JP"}) {
      QLocale::setDefault(QLocale(QString::fromLatin1(name)));
      formatter.reset();
      // Both sides get the same instant, one through the kept formats and one through the full
      // conversion. The message names zone, locale and instant, since the failing text alone would
      // not show which combination broke.
      for (qint64 ms : instants)
        EXPECT_EQ(formatter.text(ms).toStdString(),
                  mailListReceivedDateTime(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)).toStdString())
            << zone << " " << name << " " << ms;
    }
  }
  useZone("Europe/Berlin");
  QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
  formatter.reset();
  // The abbreviated date, never the numeric short one.
  EXPECT_EQ(formatter.text(1774745940000).toStdString(), "29. M\u00e4rz 2026 01:59");
  EXPECT_EQ(formatter.text(1774746000000).toStdString(), "29. M\u00e4rz 2026 03:00");
  // Locale and zone belong to the whole process, so both are put back for the tests that run after
  // this one.
  QLocale::setDefault(savedLocale);
  if (savedZone.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", savedZone);
  // Makes the C library read the restored zone, otherwise it would stay on Berlin.
  tzset();
}

}  // namespace
}  // namespace tovrin_app
