/*
 * Tests the folder side of EwsMailOps: listing, incremental changes, create, rename, delete, empty
 * and mark as read, plus two item lookups within a folder. Most tests queue replies on a Script,
 * call one operation, and then check both the returned value and the request that was sent.
 * Folders carry two kinds of id, "ewsfid:" for a server id and "ewsdf:" for a well-known folder
 * name. The operations object keeps a folder map and a change-key map between calls, so within a
 * test the order of calls matters.
 */
#include <gtest/gtest.h>

#include <map>

#include "ews_fixture.hpp"
#include "tovrin_providers_ews/mail.hpp"

using namespace ews_test;
using namespace tovrin_providers_ews::ews::mail;
using tovrin_domain::Mailbox;
using tovrin_domain::MailboxId;
using tovrin_domain::MailboxRole;
using tovrin_test::Reply;

namespace {

// Builds one folder element. An empty class or parent leaves that element out entirely, and
// non-empty counts replace both count elements, which lets a test send malformed numbers. Text is
// inserted unescaped, so a name such as R&D must be passed as "R&amp;D".
std::string folder(const std::string& id, const std::string& name, const std::string& folder_class,
                   const std::string& parent, int total = 0, int unread = 0, const std::string& counts = "") {
  std::string out = "<t:Folder><t:FolderId Id=\"" + id + "\" ChangeKey=\"ck-" + id + "\"/>";
  if (!parent.empty()) out += "<t:ParentFolderId Id=\"" + parent + "\" ChangeKey=\"p\"/>";
  if (!folder_class.empty()) out += "<t:FolderClass>" + folder_class + "</t:FolderClass>";
  out += "<t:DisplayName>" + name + "</t:DisplayName>";
  out += counts.empty() ? "<t:TotalCount>" + std::to_string(total) + "</t:TotalCount><t:UnreadCount>" +
                              std::to_string(unread) + "</t:UnreadCount>"
                        : counts;
  return out + "</t:Folder>";
}

// A final page: the last-item flag ends the listing. The total of 9 is fixed and need not match
// the folders passed in.
std::string find_folder_reply(const std::string& folders) {
  return success("FindFolder", "<m:RootFolder TotalItemsInView=\"9\" IncludesLastItemInRange=\"true\"><t:Folders>" +
                                   folders + "</t:Folders></m:RootFolder>");
}

class EwsFolders : public ::testing::Test {
protected:
  // Must stay declared before ops, whose initializer uses it. gtest builds a new fixture object
  // for each test, so the maps inside ops start without entries from other tests.
  Account account = Account::on_fixture();
  EwsMailOps ops{account.context()};
  MailboxId box(const std::string& id) { return MailboxId::create(account.id, id); }
};

}  // namespace

TEST_F(EwsFolders, ReferencesAndElements) {
  // No folder has been listed yet, so these ids resolve from their prefix alone.
  EXPECT_EQ(ops.folder_ref("ewsdf:Inbox"), "Inbox");
  // Well-known names are recognized in any of the spellings used here and written in lower case.
  EXPECT_EQ(EwsMailOps::folder_id_element("Inbox"), "<t:DistinguishedFolderId Id=\"inbox\"/>");
  EXPECT_EQ(EwsMailOps::folder_id_element("JunkEmail"), "<t:DistinguishedFolderId Id=\"junkemail\"/>");
  // "outbox" is not among the names handled as well-known, so it is sent like a server id.
  EXPECT_EQ(EwsMailOps::folder_id_element("outbox"), "<t:FolderId Id=\"outbox\"/>");
  // The id sits inside an attribute, so the quote must be escaped too, unlike in element text.
  EXPECT_EQ(EwsMailOps::folder_id_element("AQ<&\">"), "<t:FolderId Id=\"AQ&lt;&amp;&quot;&gt;\"/>");
  EXPECT_EQ(ops.folder_ref("ewsfid:AQMk="), "AQMk=");
  // A bare prefix gives an empty reference, while an id without a known prefix is an error.
  EXPECT_EQ(ops.folder_ref("ewsdf:"), "");
  EXPECT_TRUE(fails_with([&] { ops.folder_ref("Inbox"); }, Kind::ParseFailed, "EWS: unknown mailbox (folder map)"));
}

TEST_F(EwsFolders, ListsMailFoldersWithRolesAndParents) {
  Script script;
  // Each entry covers one rule: a calendar by class, a calendar by element, a folder without a
  // class, one without an id, odd counts, two archives, and a child below the archive that will be
  // dropped.
  script.reply("FindFolder",
               find_folder_reply(folder("IN", "Inbox", "IPF.Note", "ROOT", 4, 1) +
                                 folder("CAL", "Calendar", "IPF.Appointment", "ROOT") +
                                 folder("PRJ", "Projects", "", "IN", 0, 0,
                                        "<t:TotalCount>+5</t:TotalCount><t:UnreadCount>-3</t:UnreadCount>") +
                                 folder("RD", "R&amp;D", "IPF.Note", "PRJ", 0, 0,
                                        "<t:TotalCount>5a</t:TotalCount><t:UnreadCount>99999999999</t:UnreadCount>") +
                                 folder("A1", "Archive", "IPF.Note", "ROOT", 10) + folder("JK", "Junk Email", "IPF.Note", "ROOT") +
                                 folder("A2", "Archive", "IPF.Note", "IN", 3) + folder("SUB", "Under old", "", "A2") +
                                 "<t:Folder><t:DisplayName>No id</t:DisplayName></t:Folder>" +
                                 "<t:CalendarFolder><t:FolderId Id=\"C2\"/><t:DisplayName>Cal</t:DisplayName></t:CalendarFolder>"));
  std::vector<Mailbox> list = ops.list_mailboxes(account.id);
  std::vector<std::string> ids;
  for (const auto& m : list) ids.push_back(m.provider_mailbox_id);
  // This is not the order of the reply: inbox, junk and archive come before the custom folders.
  // The two calendars and the folder without an id are left out, and of the two archives A1 wins
  // with 10 items against 3.
  EXPECT_EQ(ids, (std::vector<std::string>{"ewsfid:IN", "ewsfid:JK", "ewsfid:A1", "ewsfid:PRJ", "ewsfid:RD", "ewsfid:SUB"}));
  EXPECT_EQ(list[0].role, MailboxRole::inbox);
  EXPECT_EQ(list[0].unread_count, 1);
  EXPECT_EQ(list[0].parent_provider_mailbox_id, std::nullopt);  // the root is not listed
  EXPECT_EQ(list[0].id, box("ewsfid:IN"));
  EXPECT_EQ(list[1].role, MailboxRole::spam);
  EXPECT_EQ(list[2].total_count, 10);
  // A missing folder class does not exclude a folder; it is taken as mail.
  EXPECT_EQ(list[3].role, MailboxRole::custom);
  EXPECT_EQ(list[3].parent_provider_mailbox_id, "ewsfid:IN");
  // An explicit plus sign is accepted, and a negative count is passed through and not clamped to
  // zero.
  EXPECT_EQ(list[3].total_count, 5);
  EXPECT_EQ(list[3].unread_count, -3);
  EXPECT_EQ(list[4].name, "R&D");
  // "5a" is not read as 5: a count with trailing characters becomes 0, and so does 99999999999,
  // which does not fit in an int.
  EXPECT_EQ(list[4].total_count, 0);
  EXPECT_EQ(list[4].unread_count, 0);
  EXPECT_EQ(list[5].parent_provider_mailbox_id, "ewsfid:A1");  // the dropped duplicate's child moves
  // The duplicate is gone from the list but stays in the folder map, so an id of it that is held
  // elsewhere still resolves.
  EXPECT_EQ(ops.folder_map().get("ewsfid:A2"), "A2");
  auto request = script.parsed("FindFolder");
  // A deep traversal from the message root returns nested folders as well, so the tree needs no
  // request per level.
  EXPECT_EQ(std::string(request.body.attribute("Traversal").value()), "Deep");
  EXPECT_EQ(std::string(request.body.child("m:ParentFolderIds").child("t:DistinguishedFolderId").attribute("Id").value()),
            "msgfolderroot");
}

// Calendar, contacts, tasks and search folders are other elements whose own FolderId must not
// open a folder element: the mail folder after each keeps its own id, name and role.
TEST_F(EwsFolders, MailFoldersAfterOtherFolderKindsKeepTheirIds) {
  Script script;
  std::string folders = folder("IN", "Inbox", "IPF.Note", "ROOT");
  // Each pair names a foreign element and the id of the mail folder placed right after it. The
  // foreign one gets the id "X-" plus that id, so a mix-up would show as, for example,
  // ewsfid:X-DEL.
  const std::pair<const char*, const char*> others[] = {
      {"CalendarFolder", "DEL"}, {"ContactsFolder", "JNK"}, {"TasksFolder", "ARC"}, {"SearchFolder", "PRJ"}};
  // The role has to come from these names: all the mail folders here share one class and have ids
  // that say nothing about their role.
  const std::map<std::string, std::string> names{
      {"DEL", "Deleted Items"}, {"JNK", "Junk Email"}, {"ARC", "Archive"}, {"PRJ", "Projects"}};
  for (const auto& [kind, next] : others) {
    folders += std::string("<t:") + kind + "><t:FolderId Id=\"X-" + next + "\" ChangeKey=\"c\"/><t:DisplayName>" + kind +
               "</t:DisplayName><t:TotalCount>1</t:TotalCount></t:" + kind + ">";
    folders += folder(next, names.at(next), "IPF.Note", "ROOT", 2);
  }
  script.reply("FindFolder", find_folder_reply(folders));
  std::map<std::string, std::pair<std::string, MailboxRole>> listed;
  for (const auto& m : ops.list_mailboxes(account.id)) listed[m.provider_mailbox_id] = {m.name, m.role};
  // Comparing the whole map also proves that none of the "X-" ids got into the listing.
  EXPECT_EQ(listed, (std::map<std::string, std::pair<std::string, MailboxRole>>{
                        {"ewsfid:IN", {"Inbox", MailboxRole::inbox}},
                        {"ewsfid:DEL", {"Deleted Items", MailboxRole::trash}},
                        {"ewsfid:JNK", {"Junk Email", MailboxRole::spam}},
                        {"ewsfid:ARC", {"Archive", MailboxRole::archive}},
                        {"ewsfid:PRJ", {"Projects", MailboxRole::custom}}}));
}

TEST_F(EwsFolders, EmptyListGivesTheFallbackFolders) {
  Script script;
  // The only folder is a calendar, so nothing is left after filtering, which counts as an empty
  // listing.
  script.reply("FindFolder", find_folder_reply(folder("C", "Calendar", "IPF.Appointment", "")));
  std::vector<Mailbox> list = ops.list_mailboxes(account.id);
  // ASSERT, because list[3] is read below.
  ASSERT_EQ(list.size(), 4u);
  std::vector<std::string> names;
  for (const auto& m : list) names.push_back(m.provider_mailbox_id + "=" + m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ewsdf:inbox=Inbox", "ewsdf:sentitems=Sent", "ewsdf:drafts=Drafts",
                                             "ewsdf:deleteditems=Trash"}));
  EXPECT_EQ(list[3].role, MailboxRole::trash);
  // The fallback folders are entered in the folder map as well, just like listed ones.
  EXPECT_EQ(ops.folder_map().get("ewsdf:sentitems"), "sentitems");
}

// A reply that says it holds only part of the folders is no listing: nothing is handed on to
// replace the stored folders with.
TEST_F(EwsFolders, APartialListingIsRefused) {
  Script script;
  // The page is not the last one and gives no offset for the next, so there is nowhere to continue
  // from.
  script.reply("FindFolder",
               success("FindFolder", "<m:RootFolder TotalItemsInView=\"900\" IncludesLastItemInRange=\"false\">"
                                     "<t:Folders>" +
                                         folder("IN", "Inbox", "IPF.Note", "ROOT") +
                                         "</t:Folders></m:RootFolder>"));
  try {
    // Without an exception the test falls through to ADD_FAILURE; the catch then checks the kind
    // and a fragment of the message.
    ops.list_mailboxes(account.id);
    ADD_FAILURE() << "a partial folder listing answered success";
  } catch (const tovrin_domain::ProviderError& e) {
    EXPECT_EQ(e.kind(), tovrin_domain::ProviderError::Kind::ServerRejected);
    EXPECT_NE(e.message().find("only part of the folders"), std::string::npos) << e.message();
  }
}

// A tree larger than one answer is read page by page from where the server says the next starts;
// a folder whose parent comes on a later page still gets it. A page that is not the last and
// does not say where the next starts leaves the listing partial: it is refused.
TEST_F(EwsFolders, ListsAFolderTreePageByPage) {
  Script script;
  // The offset of 3 counts the calendar folder too, although only two folders of this page are
  // listed. The next request must therefore use the server's offset and not the number of folders
  // kept.
  script.reply("FindFolder", success("FindFolder", "<m:RootFolder IndexedPagingOffset=\"3\" TotalItemsInView=\"4\" "
                                                   "IncludesLastItemInRange=\"false\"><t:Folders>" +
                                                       folder("IN", "Inbox", "IPF.Note", "ROOT") +
                                                       folder("SUB", "Under", "", "LATE") +
                                                       "<t:CalendarFolder><t:FolderId Id=\"CAL\"/><t:DisplayName>"
                                                       "Calendar</t:DisplayName></t:CalendarFolder>"
                                                       "</t:Folders></m:RootFolder>"));
  script.reply("FindFolder", find_folder_reply(folder("LATE", "Later", "", "ROOT")));
  std::vector<std::string> ids;
  std::vector<Mailbox> list = ops.list_mailboxes(account.id);
  for (const auto& m : list) ids.push_back(m.provider_mailbox_id + "<" + m.parent_provider_mailbox_id.value_or(""));
  // Each entry reads "id<parent". SUB names LATE as its parent before LATE has been seen, so
  // parents can be resolved only once all pages are in. ROOT is never listed, hence the empty
  // parents.
  EXPECT_EQ(ids, (std::vector<std::string>{"ewsfid:IN<", "ewsfid:SUB<ewsfid:LATE", "ewsfid:LATE<"}));
  for (std::size_t n : {0u, 1u}) {
    auto view = script.parsed("FindFolder", n).body.child("m:IndexedPageFolderView");
    EXPECT_EQ(std::string(view.attribute("Offset").value()), n == 0 ? "0" : "3");
    EXPECT_EQ(std::string(view.attribute("BasePoint").value()), "Beginning");
    // std::stoi throws on an empty string, so a missing attribute fails the test as well.
    EXPECT_GT(std::stoi(view.attribute("MaxEntriesReturned").value()), 0);
  }

  // Creating this Script resets the server, so everything to be read from the first one has to be
  // read above this point.
  Script stuck;
  // The next offset equals the one just asked for. Following it would fetch the same page forever,
  // so a page that does not move forward is refused like a partial one.
  stuck.reply("FindFolder", success("FindFolder", "<m:RootFolder IndexedPagingOffset=\"0\" IncludesLastItemInRange=\"false\">"
                                                  "<t:Folders>" + folder("IN", "Inbox", "IPF.Note", "ROOT") +
                                                      "</t:Folders></m:RootFolder>"));
  try {
    ops.list_mailboxes(account.id);
    ADD_FAILURE() << "a listing that does not move on answered success";
  } catch (const tovrin_domain::ProviderError& e) {
    EXPECT_NE(e.message().find("only part of the folders"), std::string::npos) << e.message();
  }
  // A single request shows that the listing stopped at once and did not retry the same offset.
  EXPECT_EQ(stuck.requests("FindFolder").size(), 1u);
}

// Covers the choice between two folders of the same role without a server. The larger total wins,
// then the larger unread count, and on a full tie the later entry. A folder with a server id beats
// a well-known fallback whatever the counts.
TEST(EwsFolderDedupe, KeepsTheBestOfEachRole) {
  auto account = tovrin_domain::AccountId::create();
  auto mk = [&](const std::string& id, MailboxRole role, int total, int unread) {
    Mailbox m;
    m.provider_mailbox_id = id;
    m.account_id = account;
    m.role = role;
    m.total_count = total;
    m.unread_count = unread;
    return m;
  };
  struct Case {
    std::vector<Mailbox> in;
    std::string kept;
  };
  // In the first case 10 items beat 3 even though the loser has 9 unread. In the last, an empty
  // server folder beats a fallback with 50 items.
  for (const Case& c : std::vector<Case>{
           {{mk("ewsfid:a", MailboxRole::archive, 10, 0), mk("ewsfid:b", MailboxRole::archive, 3, 9)}, "ewsfid:a"},
           {{mk("ewsfid:a", MailboxRole::archive, 3, 1), mk("ewsfid:b", MailboxRole::archive, 3, 2)}, "ewsfid:b"},
           {{mk("ewsfid:a", MailboxRole::archive, 3, 1), mk("ewsfid:b", MailboxRole::archive, 3, 1)}, "ewsfid:b"},
           {{mk("ewsfid:a", MailboxRole::archive, 0, 0), mk("ewsdf:archive", MailboxRole::archive, 50, 5)}, "ewsfid:a"},
       }) {
    auto out = dedupe_ews_mailboxes(c.in);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].provider_mailbox_id, c.kept);
  }
}

TEST_F(EwsFolders, HierarchyChangesResolveParentsWithinOneCall) {
  // Carried through the calls below: a parent resolves only if an earlier chunk recorded it here,
  // so chunks must be parsed in the order the server sent them.
  std::map<std::string, std::string> seen;
  auto first = ops.parse_folder_change_chunk(account.id, "<t:Create>" + folder("NEW", "New", "IPF.Note", "IN") + "</t:Create>", seen);
  // ASSERT, because the result is dereferenced next.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->change_type, "createOrUpdate");
  EXPECT_EQ(first->folder_id, "ewsfid:NEW");
  // IN has not been seen in this run, so the parent is left unset and not guessed from the raw id.
  EXPECT_EQ(first->mailbox->parent_provider_mailbox_id, std::nullopt);
  auto child = ops.parse_folder_change_chunk(account.id, "<t:Create>" + folder("KID", "Kid", "", "NEW") + "</t:Create>", seen);
  EXPECT_EQ(child->mailbox->parent_provider_mailbox_id, "ewsfid:NEW");
  // Parsing a change also fills the change-key and folder maps, so a folder learned this way can
  // be used by later operations without a new listing.
  EXPECT_EQ(ops.change_key_map().get("ewsfid:KID"), "ck-KID");
  EXPECT_EQ(ops.folder_map().get("ewsfid:KID"), "KID");
  // Changes to folders that are not mail give no result, whether the class or the element name
  // says so.
  EXPECT_FALSE(ops.parse_folder_change_chunk(account.id, "<t:Create>" + folder("C", "Cal", "IPF.Appointment", "") + "</t:Create>", seen));
  EXPECT_FALSE(ops.parse_folder_change_chunk(account.id, "<t:Update><t:CalendarFolder/></t:Update>", seen));
  auto distinguished = ops.parse_folder_change_chunk(
      account.id,
      "<t:Create><t:Folder><t:FolderId Id=\"D\"/><t:ParentFolderId><t:DistinguishedFolderId Id=\"Inbox\"/>"
      "</t:ParentFolderId><t:DisplayName>x</t:DisplayName></t:Folder></t:Create>",
      seen);
  // A well-known parent needs no entry in seen; its name is enough, and it is put in lower case.
  EXPECT_EQ(distinguished->mailbox->parent_provider_mailbox_id, "ewsdf:inbox");
}

TEST_F(EwsFolders, CreateRenameWithTheKnownChangeKey) {
  Script script;
  script.reply("CreateFolder", success("CreateFolder", "<m:Folders><t:Folder><t:FolderId Id=\"NF1\" ChangeKey=\"K1\"/>"
                                                       "</t:Folder></m:Folders>"));
  // Blanks and tabs around the name are trimmed before sending, and the returned mailbox carries
  // the trimmed name.
  Mailbox created = ops.create_mailbox(account.id, "  Reports \t", std::nullopt);
  EXPECT_EQ(created.provider_mailbox_id, "ewsfid:NF1");
  EXPECT_EQ(created.id, box("ewsfid:NF1"));
  EXPECT_EQ(created.name, "Reports");
  EXPECT_EQ(created.role, MailboxRole::custom);
  // With no parent given, the request names the message root, but the returned mailbox reports no
  // parent, in line with how listings treat top-level folders.
  EXPECT_EQ(created.parent_provider_mailbox_id, std::nullopt);
  auto request = script.parsed("CreateFolder");
  EXPECT_EQ(std::string(request.body.child("m:ParentFolderId").child("t:DistinguishedFolderId").attribute("Id").value()),
            "msgfolderroot");
  EXPECT_EQ(std::string(request.body.child("m:Folders").child("t:Folder").child("t:DisplayName").text().get()), "Reports");

  script.reply("UpdateFolder", success("UpdateFolder", "<m:Folders><t:Folder><t:FolderId Id=\"NF1\" ChangeKey=\"K2\"/>"
                                                       "</t:Folder></m:Folders>"));
  ops.rename_mailbox(box("ewsfid:NF1"), "Q3 & <Q4> \"final\"");
  auto rename = script.parsed("UpdateFolder");
  auto change = rename.body.child("m:FolderChanges").child("t:FolderChange");
  // K1 came from the create reply and was remembered, so the rename needs no extra request to
  // fetch it.
  EXPECT_EQ(std::string(change.child("t:FolderId").attribute("ChangeKey").value()), "K1");
  EXPECT_EQ(std::string(change.child("t:Updates").child("t:SetFolderField").child("t:Folder").child("t:DisplayName").text().get()),
            "Q3 & <Q4> \"final\"");
  // The rename reply carries a new key, which replaces the old one; a further rename would send
  // K2.
  EXPECT_EQ(ops.change_key_map().get("ewsfid:NF1"), "K2");

  // A success without a folder element is accepted: the rename does not depend on getting a new
  // key back.
  script.reply("UpdateFolder", success("UpdateFolder", ""));
  ops.rename_mailbox(box("ewsfid:Unseen"), "x");
  auto unseen = script.parsed("UpdateFolder", 1).body.child("m:FolderChanges").child("t:FolderChange").child("t:FolderId");
  // An empty attribute handle means that the attribute is absent, not blank: with no known key,
  // ChangeKey is left out of the request.
  EXPECT_TRUE(unseen.attribute("ChangeKey").empty());

  // This reply has no ChangeKey, and creating the folder still succeeds.
  script.reply("CreateFolder", success("CreateFolder", "<m:Folders><t:Folder><t:FolderId Id=\"NF2\"/></t:Folder></m:Folders>"));
  Mailbox under = ops.create_mailbox(account.id, "R&D <x>", box("ewsdf:inbox"));
  EXPECT_EQ(under.parent_provider_mailbox_id, "ewsdf:inbox");
  EXPECT_EQ(under.name, "R&D <x>");
  auto nested = script.parsed("CreateFolder", 1);
  // Index 1, because this is the second CreateFolder of the same script. The well-known parent
  // goes out as a distinguished id.
  EXPECT_EQ(std::string(nested.body.child("m:ParentFolderId").child("t:DistinguishedFolderId").attribute("Id").value()), "inbox");
  EXPECT_EQ(std::string(nested.body.child("m:Folders").child("t:Folder").child("t:DisplayName").text().get()), "R&D <x>");
}

// The first four calls must fail on their arguments alone. Only the last one reaches the server
// and fails on the content of the reply.
TEST_F(EwsFolders, RefusalsBeforeAnyRequest) {
  Script script;
  EXPECT_TRUE(fails_with([&] { ops.create_mailbox(account.id, " \t", std::nullopt); }, Kind::ServerRejected,
                         "Folder name cannot be empty."));
  // System folders are refused with CapabilityMismatch, which tells them apart from a bad name.
  EXPECT_TRUE(fails_with([&] { ops.rename_mailbox(box("ewsdf:inbox"), "x"); }, Kind::CapabilityMismatch,
                         "EWS: cannot rename a system folder"));
  EXPECT_TRUE(fails_with([&] { ops.rename_mailbox(box("ewsfid:A"), " "); }, Kind::ServerRejected,
                         "Folder name cannot be empty."));
  EXPECT_TRUE(fails_with([&] { ops.delete_mailbox(box("ewsdf:drafts")); }, Kind::CapabilityMismatch,
                         "EWS: cannot delete a system folder"));
  // The server reports success but returns no folder, so there is no id to build a mailbox from.
  script.reply("CreateFolder", success("CreateFolder", "<m:Folders/>"));
  EXPECT_TRUE(fails_with([&] { ops.create_mailbox(account.id, "x", std::nullopt); }, Kind::ParseFailed,
                         "EWS create folder: missing id"));
  // Had any of the refused calls sent something, its operation would show up in this list.
  EXPECT_EQ(script.operations(), std::vector<std::string>{"CreateFolder"});
}

// Delete runs in up to three steps: empty the folder, try a hard delete, then a soft delete if the
// hard one was refused. A "folder not found" code from EWS counts as done, since the folder is
// gone either way.
TEST_F(EwsFolders, DeleteEmptiesThenDeletes) {
  struct Case {
    const char* name;
    std::vector<Reply> deletes;  // replies to the DeleteFolder attempts
    std::size_t delete_requests;
    std::optional<std::string> error;  // ServerRejected message
  };
  // The first argument is a whole envelope, because these replies go into the overload that takes
  // a finished Reply.
  auto ok = [] { return Reply::text(envelope(success("DeleteFolder", "")), 200); };
  auto refused = [](const std::string& code) {
    return Reply::text(envelope(failure("DeleteFolder", code, "refused")), 200);
  };
  for (const Case& c : std::vector<Case>{
           {"hard delete", {ok()}, 1, std::nullopt},
           {"soft after a refused hard", {refused("ErrorCannotDeleteObject"), ok()}, 2, std::nullopt},
           {"already gone", {refused("ErrorFolderNotFound")}, 1, std::nullopt},
           {"both refused", {refused("ErrorAccessDenied"), refused("ErrorAccessDenied")}, 2, "ErrorAccessDenied: refused"},
           // A 404 from the web server in front says nothing about the folder.
           {"http 404", {Reply::text("Not Found", 404), Reply::text("Not Found", 404)}, 2, "EWS HTTP 404: Not Found"},
       }) {
    // Created anew for each case, so the request counts start at zero and no unused replies carry
    // over.
    Script script;
    // Emptying is refused in all cases, and the delete must still go on: that step is a best
    // effort here, while empty_mailbox reports the same code as an error.
    script.reply("EmptyFolder", Reply::text(envelope(failure("EmptyFolder", "ErrorAccessDenied", "no")), 200));
    for (const Reply& r : c.deletes) script.reply("DeleteFolder", r);
    // ops is shared by all cases, so the key is stored again each time and does not depend on what
    // the previous case left behind.
    ops.change_key_map().put("ewsfid:F", "CKF");
    if (c.error) {
      EXPECT_TRUE(fails_with([&] { ops.delete_mailbox(box("ewsfid:F")); }, Kind::ServerRejected, *c.error)) << c.name;
      // After a failed delete the folder still exists, so its change key must be kept for the next
      // attempt.
      EXPECT_EQ(ops.change_key_map().get("ewsfid:F"), "CKF") << c.name;
    } else {
      EXPECT_NO_THROW(ops.delete_mailbox(box("ewsfid:F"))) << c.name;
    }
    auto operations = script.operations();
    // front() on an empty vector is undefined, so the test stops here if nothing was sent.
    ASSERT_FALSE(operations.empty());
    EXPECT_EQ(operations.front(), "EmptyFolder") << c.name;
    EXPECT_EQ(script.requests("DeleteFolder").size(), c.delete_requests) << c.name;
    auto first = script.parsed("DeleteFolder");
    EXPECT_EQ(std::string(first.body.attribute("DeleteType").value()), "HardDelete");
    EXPECT_EQ(std::string(first.body.child("m:FolderIds").child("t:FolderId").attribute("ChangeKey").value()), "CKF");
    // A second attempt is made only after a refusal, and it must use the weaker delete type.
    if (c.delete_requests == 2) {
      EXPECT_EQ(std::string(script.parsed("DeleteFolder", 1).body.attribute("DeleteType").value()), "SoftDelete");
    }
  }
}

TEST_F(EwsFolders, EmptyAndMarkAllRead) {
  Script script;
  // This code means that the folder cannot be emptied this way, and it does not surface as an
  // exception. ErrorAccessDenied below does.
  script.reply("EmptyFolder", Reply::text(envelope(failure("EmptyFolder", "ErrorCannotEmptyFolder", "x")), 200));
  ops.empty_mailbox(box("ewsdf:deleteditems"));
  auto empty = script.parsed("EmptyFolder");
  EXPECT_EQ(std::string(empty.body.attribute("DeleteType").value()), "HardDelete");
  // Only the folder's own items are to go; its subfolders stay.
  EXPECT_EQ(std::string(empty.body.attribute("DeleteSubFolders").value()), "false");
  EXPECT_EQ(std::string(empty.body.child("m:FolderIds").child("t:DistinguishedFolderId").attribute("Id").value()),
            "deleteditems");
  script.reply("EmptyFolder", Reply::text(envelope(failure("EmptyFolder", "ErrorAccessDenied", "no")), 200));
  EXPECT_TRUE(fails_with([&] { ops.empty_mailbox(box("ewsfid:X")); }, Kind::ServerRejected, "ErrorAccessDenied: no"));

  script.reply("MarkAllItemsAsRead", success("MarkAllItemsAsRead", ""));
  // The id contains an ampersand, so reading back "F&1" from the parsed request proves that it was
  // escaped on the way out.
  ops.mark_all_as_read(box("ewsfid:F&1"));
  auto mark = script.parsed("MarkAllItemsAsRead");
  EXPECT_EQ(std::string(mark.body.child("m:FolderIds").child("t:FolderId").attribute("Id").value()), "F&1");
  EXPECT_EQ(std::string(mark.body.child("m:ReadFlag").text().get()), "true");
}

TEST_F(EwsFolders, FindsAnItemByItsWholeMessageId) {
  Script script;
  // The two replies are used in order: the first call finds one item, the second gets an empty
  // list.
  script.reply("FindItem", success("FindItem", "<m:RootFolder IncludesLastItemInRange=\"true\"><t:Items>"
                                               "<t:Message><t:ItemId Id=\"A\" ChangeKey=\"a\"/></t:Message>"
                                               "</t:Items></m:RootFolder>"));
  script.reply("FindItem", success("FindItem", "<m:RootFolder IncludesLastItemInRange=\"true\"><t:Items/></m:RootFolder>"));
  EXPECT_TRUE(ops.mailbox_holds_message_id(box("ewsdf:sentitems"), "<a\"&b@x>"));
  EXPECT_FALSE(ops.mailbox_holds_message_id(box("ewsdf:sentitems"), "<c@x>"));
  auto first = script.parsed("FindItem", 0);
  // The restriction is an equality test and not a substring search, so an id that merely contains
  // the wanted one is no match.
  auto equal = first.body.child("m:Restriction").child("t:IsEqualTo");
  EXPECT_EQ(std::string(equal.child("t:ExtendedFieldURI").attribute("PropertyTag").value()), "0x1035");
  // The id arrives as one attribute value, quote and ampersand included.
  EXPECT_EQ(std::string(equal.child("t:FieldURIOrConstant").child("t:Constant").attribute("Value").value()),
            "<a\"&b@x>");
  EXPECT_EQ(std::string(first.body.child("m:ParentFolderIds").child("t:DistinguishedFolderId").attribute("Id").value()),
            "sentitems");
}

TEST_F(EwsFolders, ListsEveryItemIdPageByPage) {
  Script script;
  // The page holds A and B, and the server names 2 as the start of the next page.
  script.reply("FindItem", success("FindItem", "<m:RootFolder IndexedPagingOffset=\"2\" TotalItemsInView=\"3\" "
                                               "IncludesLastItemInRange=\"false\"><t:Items>"
                                               "<t:Message><t:ItemId Id=\"A\" ChangeKey=\"a\"/></t:Message>"
                                               "<t:Message><t:ItemId Id=\"B\" ChangeKey=\"b\"/></t:Message>"
                                               "</t:Items></m:RootFolder>"));
  // B turns up again, as can happen when a folder changes between two page requests. The result
  // must still hold it once, at its first position.
  script.reply("FindItem", success("FindItem", "<m:RootFolder IncludesLastItemInRange=\"true\"><t:Items>"
                                               "<t:Message><t:ItemId Id=\"B\" ChangeKey=\"b\"/></t:Message>"
                                               "<t:Message><t:ItemId Id=\"C\" ChangeKey=\"c\"/></t:Message>"
                                               "</t:Items></m:RootFolder>"));
  EXPECT_EQ(ops.list_item_ids(box("ewsdf:inbox")), (std::vector<std::string>{"A", "B", "C"}));
  auto second = script.parsed("FindItem", 1);
  // Shallow keeps the listing to items directly in this folder.
  EXPECT_EQ(std::string(second.body.attribute("Traversal").value()), "Shallow");
  // The second request continues from the offset the first reply gave.
  EXPECT_EQ(std::string(second.body.child("m:IndexedPageItemView").attribute("Offset").value()), "2");
  EXPECT_EQ(std::string(second.body.child("m:ParentFolderIds").child("t:DistinguishedFolderId").attribute("Id").value()),
            "inbox");
}
