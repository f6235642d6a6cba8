/*
 * Drives the EWS mail operations with scripted server replies and checks both the request sent and
 * the record read back. A Script queues replies under an operation name, the fixture's ops object
 * consumes them in that order, and the recorded requests are then compared as text or parsed
 * again. The sync tests cover a single page, the loop that carries the sync state from page to
 * page, and the ways this loop must stop. The item reader test hands XML straight to
 * parse_message_chunk with no server, and the fetch tests cover the path for one message,
 * including ids refused before a request goes out.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ews_fixture.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_ews/mail.hpp"

using namespace ews_test;
using namespace tovrin_providers_ews::ews::mail;
using tovrin_domain::MailboxId;
using tovrin_domain::MessageFlag;
using tovrin_domain::MessageId;
using tovrin_providers_common::text::base64_encode;
using tovrin_test::Reply;

namespace {

// Stands for "now" in the reader as well: a message without a usable received time gets exactly
// this value, so the fallback can be told from a parsed date.
const tovrin_domain::Timestamp kNow = tovrin_domain::timestamp_from_unix(1'700'000'000);

// Both state and changes go in as raw XML, so a caller must pass text that is already escaped. An
// empty state still writes the SyncState element, just with nothing in it.
std::string sync_reply(const std::string& state, bool last, const std::string& changes) {
  return success("SyncFolderItems", "<m:SyncState>" + state + "</m:SyncState><m:IncludesLastItemInRange>" +
                                        (last ? "true" : "false") + "</m:IncludesLastItemInRange><m:Changes>" + changes +
                                        "</m:Changes>");
}

// The change key is derived from the id, so "A" yields "CK-A"; the reader test relies on this when
// it expects the version "ewsck:CK-A".
std::string message(const std::string& id, const std::string& inner) {
  return "<t:Message><t:ItemId Id=\"" + id + "\" ChangeKey=\"CK-" + id + "\"/>" + inner + "</t:Message>";
}

std::string create(const std::string& item) { return "<t:Create>" + item + "</t:Create>"; }

class EwsSync : public ::testing::Test {
protected:
  // Must stay the first member: ops and inbox are initialised from it, and members are built in
  // the order of declaration.
  Account account = Account::on_fixture();
  EwsMailOps ops{account.context(), tovrin_domain::fixed_clock(kNow)};
  // The prefix decides how the folder is written in a request: "ewsdf:" gives a
  // DistinguishedFolderId, "ewsfid:" a plain FolderId.
  MailboxId inbox = MailboxId::create(account.id, "ewsdf:inbox");
};

}  // namespace

TEST_F(EwsSync, RequestBytesWithAndWithoutState) {
  Script script;
  script.reply("SyncFolderItems", sync_reply("S1", true, ""));
  script.reply("SyncFolderItems", sync_reply("S2", true, ""));
  ops.sync_mailbox_page(inbox, std::nullopt);
  // Both values carry markup on purpose. The quote would end the Id attribute and the "<&>" would
  // break the SyncState element if either were written unescaped.
  ops.sync_mailbox_page(MailboxId::create(account.id, "ewsfid:AQ\"x"), std::string("a<&>b"));
  // The comparison is exact, so indentation and line breaks are part of the expectation. Only the
  // folder id and the optional SyncState vary, and they sit between head and tail; with no state
  // the SyncState element is left out entirely.
  const std::string head =
      "\n"
      "            <m:SyncFolderItems>\n"
      "              <m:ItemShape>\n"
      "                <t:BaseShape>IdOnly</t:BaseShape>\n"
      "                <t:BodyType>Best</t:BodyType>\n"
      "                <t:AdditionalProperties>\n"
      "                  <t:FieldURI FieldURI=\"item:Subject\"/>\n"
      "                  <t:FieldURI FieldURI=\"item:DateTimeReceived\"/>\n"
      "                  <t:FieldURI FieldURI=\"message:From\"/>\n"
      "                  <t:FieldURI FieldURI=\"message:ToRecipients\"/>\n"
      "                  <t:FieldURI FieldURI=\"message:IsRead\"/>\n"
      "                  <t:FieldURI FieldURI=\"item:Importance\"/>\n"
      "                  <t:FieldURI FieldURI=\"item:HasAttachments\"/>\n"
      "                  <t:FieldURI FieldURI=\"item:Size\"/>\n"
      "                </t:AdditionalProperties>\n"
      "              </m:ItemShape>\n";
  const std::string tail =
      "              <m:MaxChangesReturned>256</m:MaxChangesReturned>\n"
      "              <m:SyncScope>NormalItems</m:SyncScope>\n"
      "            </m:SyncFolderItems>";
  auto requests = script.requests("SyncFolderItems");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(body_text(requests[0].body),
            head + "              <m:SyncFolderId><t:DistinguishedFolderId Id=\"inbox\"/></m:SyncFolderId>\n" + tail);
  EXPECT_EQ(body_text(requests[1].body),
            head + "              <m:SyncFolderId><t:FolderId Id=\"AQ&quot;x\"/></m:SyncFolderId>\n" +
                "              <m:SyncState>a&lt;&amp;&gt;b</m:SyncState>\n" + tail);
  // Parsing the request again shows that the escaping loses nothing: the server reads the same
  // state that the caller passed in.
  EXPECT_EQ(std::string(script.parsed("SyncFolderItems", 1).body.child("m:SyncState").text().get()), "a<&>b");
}

TEST_F(EwsSync, PagesUntilTheLastAndReportsChanges) {
  Script script;
  // This page says it is not the last, so the loop has to send a second request. It mixes a
  // created message, a deletion and a read flag change to show that they are sorted into separate
  // results.
  script.reply("SyncFolderItems",
               sync_reply("S1", false,
                          create(message("M1", "<t:Subject>One</t:Subject><t:IsRead>TRUE</t:IsRead>")) +
                              "<t:Delete><t:ItemId Id=\"AAA\"/></t:Delete>"
                              "<t:ReadFlagChange><t:ItemId Id=\"R1\"/><t:IsRead>true</t:IsRead></t:ReadFlagChange>"));
  script.reply("SyncFolderItems",
               sync_reply("S2", true, "<t:Update>" + message("M2", "<t:Subject>Two</t:Subject>") + "</t:Update>"));
  // The loop merges both pages: messages keep page order, the deletion from page one survives page
  // two, and the token is that of the last page.
  auto result = ops.sync_mailbox(inbox, std::nullopt);
  ASSERT_EQ(result.messages.size(), 2u);
  EXPECT_EQ(result.messages[0].provider_message_id, "ewsitem:M1");
  EXPECT_EQ(result.messages[1].subject, "Two");
  // The merged result carries stored-style ids with the "ewsitem:" prefix, while the single-page
  // call further down returns the bare "AAA".
  EXPECT_EQ(result.removed_provider_message_ids, std::vector<std::string>{"ewsitem:AAA"});
  EXPECT_EQ(result.next_sync_token, tovrin_domain::SyncToken{"S2"});
  // Index 1 is the second request; it has to carry the state from the first reply, or the server
  // would send the same page again.
  auto second = script.parsed("SyncFolderItems", 1);
  EXPECT_EQ(std::string(second.body.child("m:SyncState").text().get()), "S1");

  Script again;
  again.reply("SyncFolderItems",
              sync_reply("S1", false,
                         "<t:Delete><t:ItemId Id=\"AAA\"/></t:Delete>"
                         "<t:ReadFlagChange><t:ItemId Id=\"R1\"/><t:IsRead>true</t:IsRead></t:ReadFlagChange>"));
  // The single-page call does not loop. It hands back is_last and the new state, here "S1" after
  // "S0", and leaves it to the caller to go on.
  auto page = ops.sync_mailbox_page(inbox, std::string("S0"));
  EXPECT_FALSE(page.is_last);
  EXPECT_EQ(page.provisional_next_token, "S1");
  EXPECT_EQ(page.removed_item_ids, std::vector<std::string>{"AAA"});
  EXPECT_EQ(page.read_flag_changes, (std::vector<tovrin_domain::EwsReadFlagChange>{{"R1", true}}));
}

TEST_F(EwsSync, FailuresOfAPageLoop) {
  struct Case {
    const char* name;
    Reply reply;
    Kind kind;
    std::string message;
  };
  // Each case starts from state "S0" and fails on its first reply. The last two rows guard against
  // an endless loop: with more pages announced, an empty state or the same "S0" again would make
  // the next request no further along than this one.
  for (const Case& c : std::vector<Case>{
           {"stale state",
            Reply::text(envelope(failure("SyncFolderItems", "ErrorInvalidSyncStateData", "Sync state is invalid.")), 200),
            Kind::ServerRejected, "ErrorInvalidSyncStateData: Sync state is invalid."},
           {"proxy page", Reply::text("<html><body>Gateway login</body></html>", 200, "text/html"), Kind::ParseFailed,
            "EWS reply is not a SOAP envelope"},
           {"no state for the next page", Reply::text(envelope(sync_reply("", false, "")), 200), Kind::ParseFailed,
            "EWS SyncFolderItems: no new sync state for the next page"},
           {"same state again", Reply::text(envelope(sync_reply("S0", false, "")), 200), Kind::ParseFailed,
            "EWS SyncFolderItems: no new sync state for the next page"},
       }) {
    // Created inside the loop so that one case's replies and recorded requests do not reach the
    // next.
    Script script;
    script.reply("SyncFolderItems", c.reply);
    EXPECT_TRUE(fails_with([&] { ops.sync_mailbox(inbox, std::string("S0")); }, c.kind, c.message)) << c.name;
  }
  {
    // A new state on every page, but never the last one.
    Script endless;
    // The lambda's captures are const in its call operator, so the counter is reached through a
    // pointer. The first reply gives "S1", then "S2" and so on; as no state repeats, the check for
    // an unchanged state cannot end this loop.
    auto n = std::make_shared<int>(0);
    endless.handle("SyncFolderItems", [n](const tovrin_test::RecordedRequest&) {
      return Reply::text(envelope(sync_reply("S" + std::to_string(++*n), false, "")), 200, "text/xml");
    });
    EXPECT_TRUE(fails_with([&] { ops.sync_mailbox(inbox, std::string("S0")); }, Kind::ParseFailed,
                           "EWS SyncFolderItems: too many pages"));
    // The limit is exactly 1000 requests: the error comes after the thousandth page that is still
    // not the last, without asking for another.
    EXPECT_EQ(endless.requests("SyncFolderItems").size(), 1000u);
  }
  Script script;
  // An id with neither folder prefix cannot be turned into a folder element. It is refused before
  // anything is sent, which the empty list of operations confirms.
  EXPECT_TRUE(fails_with([&] { ops.sync_mailbox_page(MailboxId::create(account.id, "plain"), std::nullopt); },
                         Kind::ParseFailed, "EWS: unknown mailbox (folder map)"));
  EXPECT_TRUE(script.operations().empty());
}

TEST_F(EwsSync, MailTextThatLooksLikeAFailureIsContent) {
  Script script;
  // The subject and body hold the words a failed reply would contain, but inside a successful one.
  // A search for a fault or an error class over the raw text would reject this page and block the
  // mailbox on ordinary mail.
  script.reply("SyncFolderItems",
               sync_reply("S9", true,
                          create(message("M1", "<t:Subject>About :fault&gt; and ResponseClass=\"Error\"</t:Subject>"
                                               "<t:Body BodyType=\"HTML\">&lt;p&gt;&lt;soap:Fault&gt;x&lt;/soap:Fault&gt;"
                                               " ResponseClass=\"Error\"&lt;/p&gt;</t:Body>"))));
  auto result = ops.sync_mailbox(inbox, std::nullopt);
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_EQ(result.messages[0].subject, "About :fault> and ResponseClass=\"Error\"");
  EXPECT_EQ(result.next_sync_token, tovrin_domain::SyncToken{"S9"});
}

TEST(EwsItemReader, FieldsOfOneItem) {
  auto account = tovrin_domain::AccountId::create();
  MailboxId box = MailboxId::create(account, "ewsfid:F1");
  auto clock = tovrin_domain::fixed_clock(kNow);
  // Longer than the snippet limit, so that the cut at 140 characters shows.
  const std::string long_subject(200, 's');

  // The sparsest readable item, with an id and a subject only, which pins the defaults: the
  // clock's time, a snippet taken from the subject, no flags, unread, and the placeholder sender.
  auto plain = parse_message_chunk(message("A", "<t:Subject>" + long_subject + "</t:Subject>"), box, clock);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->id, MessageId::create(account, "ewsitem:A"));
  EXPECT_EQ(plain->mailbox_ids, std::vector<MailboxId>{box});
  EXPECT_EQ(plain->received_at, kNow);
  EXPECT_EQ(plain->snippet, std::string(140, 's'));
  EXPECT_FALSE(plain->store_has_body_payload);
  EXPECT_FALSE(plain->attachment_metadata_confirmed);
  EXPECT_TRUE(plain->flags.empty());
  EXPECT_EQ(plain->sync_read_state, false);
  EXPECT_EQ(plain->sync_version, "ewsck:CK-A");
  EXPECT_TRUE(plain->from.is_unknown_sender_placeholder());

  auto utc = parse_message_chunk(message("B", "<t:DateTimeReceived>2024-05-01T08:30:00Z</t:DateTimeReceived>"
                                              "<t:IsRead>TRUE</t:IsRead><t:Body BodyType=\"Text\">hi</t:Body>"),
                                 box, clock);
  // 10:30 at +02:00 is 08:30 UTC, the same instant as item B, so the offset has to be subtracted
  // and not ignored.
  auto offset = parse_message_chunk(message("C", "<t:DateTimeReceived>2024-05-01T10:30:00+02:00</t:DateTimeReceived>"),
                                    box, clock);
  EXPECT_EQ(utc->received_at, offset->received_at);
  EXPECT_EQ(utc->received_at, tovrin_domain::timestamp_from_unix(1714552200));
  // A year a timestamp cannot hold reads as no time, like a missing one.
  for (const char* year_out : {"9999-12-31T23:59:59Z", "1600-01-01T00:00:00Z"}) {
    auto far = parse_message_chunk(
        message("E", std::string("<t:DateTimeReceived>") + year_out + "</t:DateTimeReceived>"), box, clock);
    // One unusable field must not cost the whole message: the chunk still parses, and only its
    // time falls back.
    ASSERT_TRUE(far) << year_out;
    EXPECT_EQ(far->received_at, kNow) << year_out;
  }
  EXPECT_EQ(utc->flags, std::vector<MessageFlag>{MessageFlag::read});
  EXPECT_EQ(utc->sync_read_state, true);
  EXPECT_TRUE(utc->store_has_body_payload);
  // A Body element fills the body but says nothing sure about attachments; in this reader the
  // confirmation comes with the MIME source, as item D shows.
  EXPECT_FALSE(utc->attachment_metadata_confirmed);
  EXPECT_EQ(utc->snippet, "hi");

  // Without an ItemId there is nothing to build the message id from, so the whole chunk is
  // dropped.
  EXPECT_FALSE(parse_message_chunk("<t:Message><t:Subject>x</t:Subject></t:Message>", box, clock));

  // Repairs from the MIME source: subject from the header, a sender's missing name.
  std::string raw = "From: \"Ann Example\" <ann@example.com>\r\nSubject: From the header\r\n\r\nbody\r\n";
  auto repaired = parse_message_chunk(
      message("D", "<t:MimeContent>" + base64_encode(raw) +
                       "</t:MimeContent><t:From><t:Mailbox><t:EmailAddress>other@example.com</t:EmailAddress>"
                       "</t:Mailbox></t:From>"),
      box, clock);
  EXPECT_EQ(repaired->subject, "From the header");
  EXPECT_EQ(repaired->from, (tovrin_domain::MailAddress{"Ann Example", "other@example.com"}));
  EXPECT_TRUE(repaired->attachment_metadata_confirmed);
  // With no From element at all, name and address both come from the MIME header.
  auto placeholder = parse_message_chunk(message("E", "<t:MimeContent>" + base64_encode(raw) + "</t:MimeContent>"), box, clock);
  EXPECT_EQ(placeholder->from, (tovrin_domain::MailAddress{"Ann Example", "ann@example.com"}));

  // A name holding brackets, quoted or encoded, never supplies the address.
  for (const char* from : {"\"Bank <ceo@bank.example>\" <attacker@evil.example>",
                           "=?UTF-8?Q?Bank_=3Cceo=40bank=2Eexample=3E?= <attacker@evil.example>"}) {
    const std::string spoof = std::string("From: ") + from + "\r\nSubject: s\r\n\r\nbody\r\n";
    auto m = parse_message_chunk(message("F", "<t:MimeContent>" + base64_encode(spoof) + "</t:MimeContent>"), box, clock);
    ASSERT_TRUE(m);
    // The text in brackets belongs to the display name and must stay there. In the encoded form
    // =3C, =40 and =3E stand for "<", "@" and ">", so the address has to be split off before the
    // name is decoded; decoding first would put a second bracketed address in front of the real
    // one.
    EXPECT_EQ(m->from, (tovrin_domain::MailAddress{"Bank <ceo@bank.example>", "attacker@evil.example"})) << from;
  }
}

TEST_F(EwsSync, FetchRequestAndResult) {
  Script script;
  std::string raw =
      "From: a@example.com\r\nSubject: Whole\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nthe body\r\n"
      "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"r.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0x\r\n--b--\r\n";
  script.reply("GetItem", success("GetItem", "<m:Items>" + message("AAA", "<t:MimeContent CharacterSet=\"UTF-8\">" +
                                                                              base64_encode(raw) + "</t:MimeContent>") +
                                                 "</m:Items>"));
  MessageId asked = MessageId::create(account.id, "ewsitem:AAA");
  auto fetched = ops.fetch_message(asked);
  EXPECT_EQ(fetched.id, asked);
  // The GetItem reply names no folder, so an empty list here means that the folder is not known
  // from this call.
  EXPECT_TRUE(fetched.mailbox_ids.empty());
  EXPECT_EQ(fetched.subject, "Whole");
  EXPECT_NE(fetched.body_plain.value_or("").find("the body"), std::string::npos);
  EXPECT_TRUE(fetched.store_has_body_payload);
  EXPECT_TRUE(fetched.attachment_metadata_confirmed);
  ASSERT_EQ(fetched.attachments.size(), 1u);
  EXPECT_EQ(fetched.attachments[0].filename, "r.pdf");
  EXPECT_EQ(fetched.attachments[0].mime_type, "application/pdf");
  // Size after decoding: 8 base64 characters without padding make 6 bytes.
  EXPECT_EQ(fetched.attachments[0].size_bytes, 6);
  EXPECT_EQ(fetched.attachments[0].part_index, 1);
  ASSERT_TRUE(fetched.raw_rfc822);
  // The stored source equals the original byte for byte, CRLFs included, after the trip through
  // base64.
  EXPECT_EQ(std::string(fetched.raw_rfc822->begin(), fetched.raw_rfc822->end()), raw);
  // Unlike the sync request, this one also asks for the body and the MIME content. The id was
  // given without a change key, so no ChangeKey attribute is written.
  EXPECT_EQ(body_text(script.requests("GetItem").at(0).body),
            "\n"
            "            <m:GetItem>\n"
            "              <m:ItemShape>\n"
            "                <t:BaseShape>IdOnly</t:BaseShape>\n"
            "                <t:BodyType>Best</t:BodyType>\n"
            "                <t:AdditionalProperties>\n"
            "                  <t:FieldURI FieldURI=\"item:Subject\"/>\n"
            "                  <t:FieldURI FieldURI=\"item:DateTimeReceived\"/>\n"
            "                  <t:FieldURI FieldURI=\"message:From\"/>\n"
            "                  <t:FieldURI FieldURI=\"message:Sender\"/>\n"
            "                  <t:FieldURI FieldURI=\"item:Body\"/>\n"
            "                  <t:FieldURI FieldURI=\"item:MimeContent\"/>\n"
            "                </t:AdditionalProperties>\n"
            "              </m:ItemShape>\n"
            "              <m:ItemIds>\n"
            "                <t:ItemId Id=\"AAA\"/>\n"
            "              </m:ItemIds>\n"
            "            </m:GetItem>\n"
            "            ");
}

TEST_F(EwsSync, FetchIdsAndFailures) {
  Script script;
  // The reply describes item "X" although another id is asked for, which lets the check below tell
  // the two apart.
  script.reply("GetItem", success("GetItem", "<m:Items>" + message("X", "<t:Body BodyType=\"HTML\">&lt;b&gt;hi&lt;/b&gt;</t:Body>") + "</m:Items>"));
  // A hostile id is escaped; the older base64 JSON form sends its change key.
  auto fetched = ops.fetch_message(MessageId::create(account.id, "ewsitem:A&\"/><x y=\""));
  EXPECT_EQ(std::string(script.parsed("GetItem").body.child("m:ItemIds").child("t:ItemId").attribute("Id").value()),
            "A&\"/><x y=\"");
  EXPECT_TRUE(fetched.store_has_body_payload);
  // The fetch path confirms the attachment data even without MIME content, whereas
  // parse_message_chunk alone does not for an item with just a Body. The raw source stays unset.
  EXPECT_TRUE(fetched.attachment_metadata_confirmed);
  EXPECT_FALSE(fetched.raw_rfc822);
  // Taken from the ItemId in the reply, not from the id that was asked for.
  EXPECT_EQ(fetched.provider_message_id, "ewsitem:X");

  script.reply("GetItem", success("GetItem", "<m:Items>" + message("X", "") + "</m:Items>"));
  // The part after the prefix is base64 of a JSON object: "i" becomes the Id and "c" the ChangeKey
  // of the request.
  std::string legacy = "ewsitem:" + base64_encode("{\"i\":\"LEG\",\"c\":\"LCK\"}");
  ops.fetch_message(MessageId::create(account.id, legacy));
  auto item_id = script.parsed("GetItem", 1).body.child("m:ItemIds").child("t:ItemId");
  EXPECT_EQ(std::string(item_id.attribute("Id").value()), "LEG");
  EXPECT_EQ(std::string(item_id.attribute("ChangeKey").value()), "LCK");

  // The reply reports success, but its item is an m:Message. That does not count as a message, so
  // the fetch fails instead of returning an empty record.
  script.reply("GetItem", success("GetItem", "<m:Items><m:Message><t:ItemId Id=\"Q\" ChangeKey=\"c\"/></m:Message></m:Items>"));
  EXPECT_TRUE(fails_with([&] { ops.fetch_message(MessageId::create(account.id, "ewsitem:Q")); }, Kind::ParseFailed,
                         "EWS GetItem: no message"));
  // Earlier fetches have already been recorded, so the count is taken first; an unchanged count
  // proves that "local:1" was turned down before any request.
  std::size_t before = script.operations().size();
  EXPECT_TRUE(fails_with([&] { ops.fetch_message(MessageId::create(account.id, "local:1")); }, Kind::ParseFailed,
                         "EWS: not an EWS item id"));
  EXPECT_EQ(script.operations().size(), before);
}
