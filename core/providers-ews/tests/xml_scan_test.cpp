/*
 * Pins the text-level helpers that escape values for EWS requests and pick values out of EWS
 * replies. Apart from the escaping round trip, which uses pugixml as an independent judge, the
 * tests pass short XML or MIME strings straight to the functions, so they need no server, fixture
 * or shared state. Many expectations fix what happens with missing, blank or malformed input,
 * because the sync code depends on those defaults to decide whether to go on paging and which
 * items to keep.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "tovrin_providers_ews/body.hpp"
#include "tovrin_providers_ews/folders.hpp"
#include "tovrin_providers_ews/mail.hpp"
#include "tovrin_providers_ews/xml_parse.hpp"
#include "tovrin_providers_ews/xml_scan.hpp"

using namespace tovrin_providers_ews::ews;
using tovrin_domain::MailAddress;
using tovrin_domain::MailboxRole;

// The element form leaves quotes alone, while the mail and folder forms also escape the double
// quote. None of them touches the apostrophe, so an attribute built with them has to be enclosed
// in double quotes.
TEST(EwsEscaping, FamiliesDifferOnlyInTheQuote) {
  EXPECT_EQ(xml_scan::escape_element("a<b&c>"), "a&lt;b&amp;c&gt;");
  EXPECT_EQ(xml_scan::escape_element("say \"hi\" it's"), "say \"hi\" it's");
  EXPECT_EQ(mail::xml_escape("a\"b'c&"), "a&quot;b'c&amp;");
  EXPECT_EQ(folders::xml_escape("R&D <\"x\">"), "R&amp;D &lt;&quot;x&quot;&gt;");
  // Input that is already escaped gets escaped again, so a value must pass through exactly once.
  EXPECT_EQ(mail::xml_escape("&lt;"), "&amp;lt;");
}

TEST(EwsEscaping, HostileValuesRoundTripThroughAnXmlParser) {
  const std::string hostile[] = {
      "\"/><t:FolderId Id=\"evil\"/><x a=\"",
      "]]><![CDATA[",
      "<!-- --><?pi?>&amp;&#38;&unknown;",
      "line1\nline2\r\nline3\ttab",
      "ctl\x01\x1F end",
      "bad utf8 \xC3 \xFF end",
      "caf\xC3\xA9 \xF0\x9F\x93\xA7",
  };
  for (const std::string& value : hostile) {
    // Puts the same value in the three places where requests carry one: two attributes, one for
    // each attribute escaper, and element text.
    std::string doc = "<r a=\"" + mail::xml_escape(value) + "\" b=\"" + folders::xml_escape(value) + "\">" +
                      xml_scan::escape_element(value) + "</r>";
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(doc.c_str())) << doc;
    pugi::xml_node r = parsed.child("r");
    ASSERT_TRUE(r);
    // More than two attributes would mean that a value had closed its quotes and started one of
    // its own.
    EXPECT_EQ(std::distance(r.attributes_begin(), r.attributes_end()), 2);
    EXPECT_FALSE(r.first_child().next_sibling()) << "no element was injected";
    // Characters XML can carry come back unchanged; the rest is dropped or replaced.
    std::string expected;
    // Builds the expected text by dropping control bytes below 0x20 other than tab, LF and CR, so
    // "ctl\x01\x1F end" becomes "ctl end".
    for (std::size_t i = 0; i < value.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(value[i]);
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
      expected += value[i];
    }
    // Here the bytes are replaced, not dropped: the lone lead byte C3 and the invalid FF each
    // become U+FFFD.
    if (value.starts_with("bad utf8")) expected = "bad utf8 \xEF\xBF\xBD \xEF\xBF\xBD end";
    // By default pugixml turns raw tabs and line breaks in attributes into spaces, and a raw CR LF
    // in text into LF. Equality therefore also shows that such characters are written as character
    // references.
    EXPECT_EQ(std::string(r.attribute("a").value()), expected);
    EXPECT_EQ(std::string(r.attribute("b").value()), expected);
    EXPECT_EQ(std::string(r.text().get()), expected);
  }
}

TEST(EwsScan, EntityDecodingReplacesOnce) {
  // A single pass: "&amp;lt;" gives "&lt;" and is not decoded further to "<". Only the five
  // predefined entities are known; numeric references, "&nbsp;" and a bare "&" pass through.
  EXPECT_EQ(body::decode_xml_entities("&amp;lt; &lt;b&gt; &quot;&apos; &#160; &nbsp; & x"), "&lt; <b> \"' &#160; &nbsp; & x");
}

TEST(EwsScan, Booleans) {
  for (const char* t : {"true", " TRUE ", "True"}) EXPECT_TRUE(xml_scan::parse_ews_bool(t)) << t;
  // Only the word "true" counts, trimmed and in any case. "1" is false here, although XML Schema
  // allows it as a boolean.
  for (const char* f : {"1", "yes", "", "truex", "false"}) EXPECT_FALSE(xml_scan::parse_ews_bool(f)) << f;
}

// A missing marker means the last page, so paging ends when the server says nothing. A marker that
// is present with a value other than "true" means that more follows.
TEST(EwsScan, SyncFolderItemsMarkers) {
  EXPECT_TRUE(xml_scan::includes_last_item_in_range_from_sync_folder_items("<m:SyncState>x</m:SyncState>"));
  EXPECT_TRUE(xml_scan::includes_last_item_in_range_from_sync_folder_items(
      "<m:IncludesLastItemInRange> TRUE </m:IncludesLastItemInRange>"));
  EXPECT_FALSE(xml_scan::includes_last_item_in_range_from_sync_folder_items(
      "<m:IncludesLastItemInRange>1</m:IncludesLastItemInRange>"));
  EXPECT_TRUE(xml_scan::find_item_includes_last_item("<m:RootFolder TotalItemsInView=\"3\">"));
  EXPECT_FALSE(xml_scan::find_item_includes_last_item("<m:RootFolder IncludesLastItemInRange=\"false\">"));
  // The attribute's closing quote is missing, so it counts as absent and the default applies,
  // despite the visible "false".
  EXPECT_TRUE(xml_scan::find_item_includes_last_item("<m:RootFolder IncludesLastItemInRange=\"false"));
  EXPECT_FALSE(xml_scan::includes_last_folder_in_range("<m:IncludesLastFolderInRange>false</m:IncludesLastFolderInRange>"));
  EXPECT_TRUE(xml_scan::includes_last_folder_in_range(""));
}

TEST(EwsScan, ChangesOfASyncPage) {
  std::string reply =
      "<m:Changes>"
      "<t:Delete><t:ItemId Id=\"AAA\" ChangeKey=\"c\"/></t:Delete>"
      "<t:Delete></t:Delete>"
      "<t:Delete><t:ItemId Id=\"   \"/></t:Delete>"
      "<t:Delete><t:ItemId Id=\" BBB \"/></t:Delete>"
      "<t:ReadFlagChange><t:ItemId Id=\"R1\"/><t:IsRead>true</t:IsRead></t:ReadFlagChange>"
      "<t:ReadFlagChange><t:ItemId Id=\"R2\"/></t:ReadFlagChange>"
      "<t:ReadFlagChange><t:IsRead>true</t:IsRead></t:ReadFlagChange>"
      "</m:Changes>";
  // Deletes with no ItemId or a blank Id are skipped, and " BBB " is trimmed.
  EXPECT_EQ(xml_scan::deleted_item_ids_from_sync_folder_items(reply), (std::vector<std::string>{"AAA", "BBB"}));
  // A change without IsRead counts as unread, as for R2, while one without an ItemId is dropped
  // because it names no message.
  EXPECT_EQ(xml_scan::read_flag_changes_from_sync_folder_items(reply),
            (std::vector<tovrin_domain::EwsReadFlagChange>{{"R1", true}, {"R2", false}}));
}

TEST(EwsScan, MessageChunksInDocumentOrderOnce) {
  std::string a = "<t:Message><t:ItemId Id=\"1\"/></t:Message>";
  std::string b = "<Message xmlns=\"x\"><ItemId Id=\"2\"/></Message>";
  std::string c = "<m:Message><t:ItemId Id=\"3\"/></m:Message>";
  // Three prefix styles are mixed, and chunk a occurs twice. The result follows the position in
  // the reply, not the prefix, and keeps the first of identical chunks.
  std::string reply = "<r>" + b + a + c + a + "</r>";
  EXPECT_EQ(xml_scan::extract_message_chunks(reply), (std::vector<std::string>{b, a, c}));
  // A nested element of the same name ends its chunk early.
  EXPECT_EQ(xml_scan::extract_message_chunks("<t:Message>x<t:Message>y</t:Message>z</t:Message>"),
            (std::vector<std::string>{"<t:Message>x<t:Message>y</t:Message>"}));
}

TEST(EwsScan, FindItemIds) {
  std::string reply =
      "<t:Items><t:Message><t:ItemId Id=\"A\" ChangeKey=\"1\"/></t:Message>"
      "<t:Message><t:ItemId Id=\" B \"/></t:Message><t:Message><t:ItemId Id=\"A\"/></t:Message>"
      "<t:Message><t:ItemId Id=\"\"/></t:Message></t:Items>";
  // Unlike the message chunks, repeated ids are kept: "A" appears twice. Ids are trimmed and blank
  // ones left out.
  EXPECT_EQ(xml_scan::item_ids_from_find_item_response(reply), (std::vector<std::string>{"A", "B", "A"}));
}

// Each id comes from its own element, whatever the order of its attributes; one without an Id
// gives none (not the next element's).
TEST(EwsScan, FindItemIdsComeFromTheirOwnElement) {
  const std::string reply =
      "<t:ItemId ChangeKey=\"c1\" Id=\"a\"/><t:ItemId Id=\"b\" ChangeKey=\"c2\"/>"
      "<m:ItemId ChangeKey=\"c3\"/><ItemId Id=\"c\"/><t:ItemId Id='d'/><ItemId\nId=\" e \">";
  // "d" is absent because its Id is in single quotes, which the scan does not read. The last
  // element shows that a line break after the tag name and a missing slash are both accepted.
  EXPECT_EQ(xml_scan::item_ids_from_find_item_response(reply), (std::vector<std::string>{"a", "b", "c", "e"}));
}

// Megabytes of ids without a prefix are read once, every id in order.
TEST(EwsScan, ManyUnprefixedItemIdsAreReadOnce) {
  std::string reply = "<m:FindItemResponse><t:Items>";
  std::vector<std::string> ids;
  // Grows the reply to 8 MiB, enough that a scan starting over from the front for each id would
  // become very slow.
  while (reply.size() < (std::size_t{8} << 20)) {
    ids.push_back("I" + std::to_string(ids.size()));
    reply += "<Message><ItemId Id=\"" + ids.back() + "\" ChangeKey=\"CK\"/></Message>";
  }
  reply += "</t:Items></m:FindItemResponse>";
  EXPECT_EQ(xml_scan::item_ids_from_find_item_response(reply), ids);
}

TEST(EwsScan, MimeHeaderScan) {
  EXPECT_EQ(xml_scan::scan_mime_headers("From: a@b\r\nSubject: first\r\n\r\nSUBJECT: body"), "first");
  // The header name matches in any case, the value is trimmed, and the last of several Subject
  // headers wins.
  EXPECT_EQ(xml_scan::scan_mime_headers("subject:  one \r\nSUBJECT: two\r\n\r\n"), "two");
  // Lines end at CR LF only. With bare LFs the whole text is one line: it starts with "From" here,
  // so there is no subject, and in the next check the value runs on across the LF.
  EXPECT_EQ(xml_scan::scan_mime_headers("From: a\nSubject: bare lf\n\nbody"), std::nullopt);
  EXPECT_EQ(xml_scan::scan_mime_headers("Subject: bare lf first line\nFrom: a\n\n"), "bare lf first line\nFrom: a");
  // The first line is 12 bytes, and the filler brings the text to one byte below the limit. The
  // two-byte character then straddles the limit, and a cut inside a character gives no result at
  // all, even though a Subject line came before it.
  std::string cut = "Subject: x\r\n" + std::string(xml_scan::kMimeHeaderScanLimit - 13, 'a') + "\xC3\xA9";
  EXPECT_EQ(xml_scan::scan_mime_headers(cut), std::nullopt);
  EXPECT_EQ(xml_scan::scan_mime_headers(""), std::nullopt);
}

TEST(EwsScan, RoleForFolder) {
  struct Case {
    const char* name;
    const char* folder_class;
    MailboxRole role;
  };
  // The name decides the role only if the folder class is empty, "IPF" or a mail class; the
  // calendar class turns "Archive" into custom. Case is folded for ASCII alone, so the upper-case
  // umlaut in the second German trash name does not match.
  for (const Case& c : std::vector<Case>{
           {"Inbox", "IPF.Note", MailboxRole::inbox},
           {"Posteingang", "", MailboxRole::inbox},
           {"Sent Items", "IPF", MailboxRole::sent},
           {"Entw\xC3\xBCrfe", "IPF.Note", MailboxRole::drafts},
           {"Gel\xC3\xB6schte Elemente", "", MailboxRole::trash},
           {"GEL\xC3\x96SCHTE ELEMENTE", "", MailboxRole::custom},
           {"Junk Email", "IPF.Note.OutlookHomepage", MailboxRole::spam},
           {"Archive", "IPF.Appointment", MailboxRole::custom},
           {"Outbox", "", MailboxRole::outbox},
           {"", "", MailboxRole::custom},
           {"Projects", "", MailboxRole::custom},
       }) {
    EXPECT_EQ(xml_scan::role_for_folder(c.name, c.folder_class), c.role) << c.name;
  }
}

TEST(EwsParse, Subject) {
  EXPECT_EQ(xml_parse::parse_ews_subject("<t:Subject>Tom &amp; Jerry</t:Subject>"), "Tom & Jerry");
  EXPECT_EQ(xml_parse::parse_ews_subject("<t:Subject></t:Subject>"), "(no subject)");
  // The first Subject element settles it: a blank one gives the placeholder text, and the later
  // element is not tried.
  EXPECT_EQ(xml_parse::parse_ews_subject("<t:Subject>  </t:Subject><Subject>later</Subject>"), "(no subject)");
  EXPECT_EQ(xml_parse::parse_ews_subject("<t:ItemId/>"), "(no subject)");
  EXPECT_EQ(xml_parse::parse_ews_subject("<SubjectX>odd</Subject>"), "odd");
}

TEST(EwsParse, Addresses) {
  using xml_parse::parse_ews_from;
  EXPECT_EQ(parse_ews_from("<t:From><t:Mailbox><t:Name>Smith &amp; Sons</t:Name><t:EmailAddress>s@x.org</t:EmailAddress>"
                           "</t:Mailbox></t:From>"),
            (MailAddress{"Smith & Sons", "s@x.org"}));
  // A name that is itself an address is dropped, even one that differs from the real address.
  EXPECT_EQ(parse_ews_from("<t:From><t:Mailbox><t:Name>a@b.c</t:Name><t:EmailAddress>s@x.org</t:EmailAddress>"
                           "</t:Mailbox></t:From>"),
            (MailAddress{std::nullopt, "s@x.org"}));
  // No at sign and no attributes: Sender is tried, then the placeholder.
  EXPECT_EQ(parse_ews_from("<t:From><t:Mailbox><t:EmailAddress>/O=EX/CN=x</t:EmailAddress></t:Mailbox></t:From>"
                           "<t:Sender><t:Mailbox><t:EmailAddress>s@y.org</t:EmailAddress></t:Mailbox></t:Sender>"),
            (MailAddress{std::nullopt, "s@y.org"}));
  EXPECT_EQ(parse_ews_from("<t:From><t:Mailbox><t:EmailAddress>/O=EX</t:EmailAddress></t:Mailbox></t:From>"),
            (MailAddress{std::nullopt, "unknown@unknown.invalid"}));
  EXPECT_TRUE(parse_ews_from("<x/>").is_unknown_sender_placeholder());
  // The attribute form is taken as written (decoded).
  EXPECT_EQ(parse_ews_from("<From><Mailbox EmailAddress=\"o&amp;b@x.org\" Name=\"O &amp; B\"/></From>"),
            (MailAddress{"O & B", "o&b@x.org"}));
  std::string list = "<t:ToRecipients><t:Mailbox><t:EmailAddress>a@x</t:EmailAddress></t:Mailbox>"
                     "<t:Mailbox><t:EmailAddress>b@x</t:EmailAddress></t:Mailbox><t:Mailbox><t:Name>n</t:Name>"
                     "</t:Mailbox></t:ToRecipients>";
  // The third mailbox has a name but no address, so it is left out instead of becoming a
  // placeholder.
  EXPECT_EQ(xml_parse::parse_mailboxes_from_element(list, "ToRecipients"),
            (std::vector<MailAddress>{{std::nullopt, "a@x"}, {std::nullopt, "b@x"}}));
  // The element name must match in full here: FromX is not From, whereas the subject reader above
  // accepts SubjectX.
  EXPECT_TRUE(xml_parse::parse_mailboxes_from_element("<t:FromX>a@x</t:FromX>", "From").empty());
}

TEST(EwsParse, ItemReference) {
  EXPECT_EQ(mail::parse_item_ref_from_xml("<t:ItemId Id=\"A+1\" ChangeKey=\"CK\"/>"),
            (std::pair<std::string, std::string>{"A+1", "CK"}));
  EXPECT_EQ(mail::parse_item_ref_from_xml("<ItemId ChangeKey=\"CK\" Id=\"B\"/>"),
            (std::pair<std::string, std::string>{"B", "CK"}));
  // A reference needs both parts: without a ChangeKey, or with an empty Id, there is none. The
  // order of the attributes does not matter.
  EXPECT_EQ(mail::parse_item_ref_from_xml("<t:ItemId Id=\"A\"/>"), std::nullopt);
  EXPECT_EQ(mail::parse_item_ref_from_xml("<t:ItemId Id=\"\" ChangeKey=\"c\"/>"), std::nullopt);
}
