// JSON edge cases of every record family, as tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tovrin_app/account.hpp"
#include "tovrin_app/calendar.hpp"
#include "tovrin_app/encoded_words.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/out_of_office.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app/rules.hpp"
#include "tovrin_app/task_contact.hpp"

namespace tovrin_app {
namespace {

using J = nlohmann::ordered_json;
// Lower-case on purpose: the mail operation test expects `accountId` to be written exactly like
// this, while the connection debug test expects the upper-case form of the same id.
const std::string kAcc = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
// The parse result is dereferenced unchecked, so the text above must stay a valid UUID. It must
// also stay defined above this line, because objects at namespace scope in one file are
// initialised in the order they are written.
const AccountID kAccount{*Uuid::parse(kAcc)};

// Counts the top-level keys of the written text, so an optional field that the writer leaves out
// lowers the number and a nested object counts as one.
template <class T>
std::size_t keyCount(const T& v) {
  return J::parse(toJson(v)).size();
}
// Returns the top-level keys in the order they were written. This relies on `J` being
// `ordered_json`: the plain `json` type sorts its keys, and the tests that compare a whole key
// list would then check the wrong order.
template <class T>
std::vector<std::string> keys(const T& v) {
  const J j = J::parse(toJson(v));
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// A JSON object edited and then read: `ok` says whether it must read.
template <class T>
struct EditCase {
  const char* name;
  // Gets a copy it may change freely; it runs once, just before the text is read.
  std::function<void(J&)> edit;
  bool ok;
};

// Reads one edited copy of `base` per case. `T` cannot be deduced from a braced list of cases, so
// callers have to name it, as in `runEdits<Account>(...)`.
template <class T>
void runEdits(const J& base, const std::vector<EditCase<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so edits never add up and the order of the rows does not matter.
    J j = base;
    c.edit(j);
    // Only whether the text reads is checked here, not the values it gives. A refusal must be a
    // `JsonDecodeError`; any other exception type fails the case too.
    if (c.ok)
      EXPECT_NO_THROW(fromJson<T>(j.dump()));
    else
      EXPECT_THROW(fromJson<T>(j.dump()), JsonDecodeError);
  }
}

// Builds the base from the writer's own output, so the edits start from a text that has the real
// key names. `senderDisplayName` is left unset and is therefore missing from the nine keys.
J accountJson() {
  Account a;
  a.id = kAccount;
  a.displayName = "Work";
  a.emailAddress = "me@x.test";
  a.providerType = ProviderType::gmail;
  a.authType = AuthType::oauthPkce;
  a.createdAt = instantFromUnixSeconds(1);
  a.updatedAt = instantFromUnixSeconds(2);
  return J::parse(toJson(a));
}

TEST(AccountJson, KeysAndStrictness) {
  const J base = accountJson();
  EXPECT_EQ(base.size(), 9u);
  // Reads and writes once more before listing the keys, so this pins both the order of the keys
  // and that a round trip neither adds nor drops one.
  EXPECT_EQ(keys(fromJson<Account>(base.dump())),
            (std::vector<std::string>{"id", "displayName", "emailAddress", "providerType", "authType",
                                      "debugVerboseConnection", "sortOrder", "createdAt", "updatedAt"}));
  // The rows draw the line between lenient and strict: unknown keys and a null optional pass,
  // while enum names match by exact case and a required key may be neither missing nor null. Dates
  // may carry a fraction and ids may use either case.
  runEdits<Account>(base, {
                              {"unknown key ignored", [](J& j) { j["extra"] = 1; }, true},
                              {"optional null", [](J& j) { j["senderDisplayName"] = nullptr; }, true},
                              {"provider type in other case", [](J& j) { j["providerType"] = "Gmail"; }, false},
                              {"unknown provider type", [](J& j) { j["providerType"] = "pop3"; }, false},
                              {"missing updatedAt", [](J& j) { j.erase("updatedAt"); }, false},
                              {"null sortOrder", [](J& j) { j["sortOrder"] = nullptr; }, false},
                              {"bool as string", [](J& j) { j["debugVerboseConnection"] = "true"; }, false},
                              {"fractional date", [](J& j) { j["createdAt"] = "2024-01-01T00:00:00.5Z"; }, true},
                              {"date number", [](J& j) { j["createdAt"] = 0; }, false},
                              {"upper-case id", [](J& j) { j["id"] = "6F9619FF-8B86-D011-B42D-00C04FC964FF"; }, true},
                          });
  Account a = fromJson<Account>(base.dump());
  EXPECT_EQ(fromJson<Account>(toJson(a)), a);
}

// Pins two separate orders. Among accounts with the same id the later `updatedAt` wins, then the
// smaller `sortOrder`, then the earlier place in the list. The survivors are then ordered by
// `sortOrder` and, on a tie, by `createdAt`.
TEST(AccountRules, DeduplicationTable) {
  // The three numbers are easily mixed up: they are sort order, creation second and update second,
  // in that order.
  auto acc = [](Uuid id, std::int64_t sort, std::int64_t created, std::int64_t updated, std::string name) {
    Account a;
    a.id = AccountID(id);
    a.sortOrder = sort;
    a.createdAt = instantFromUnixSeconds(created);
    a.updatedAt = instantFromUnixSeconds(updated);
    a.displayName = std::move(name);
    return a;
  };
  // Random ids are enough because the checks depend only on the ids being different, not on how
  // they compare.
  const Uuid u1 = Uuid::random(), u2 = Uuid::random(), u3 = Uuid::random();
  EXPECT_TRUE(deduplicatedByAccountId({}).empty());
  // Update second 2 beats 1 even though the newer account has the worse sort order, 9 against 0,
  // so the update time is looked at first.
  auto r = deduplicatedByAccountId({acc(u1, 0, 0, 1, "old"), acc(u1, 9, 0, 2, "new")});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].displayName, "new");
  // Everything that ranks the two is equal, so the one that came first in the list stays.
  r = deduplicatedByAccountId({acc(u1, 1, 0, 1, "first"), acc(u1, 1, 0, 1, "second")});
  EXPECT_EQ(r[0].displayName, "first");
  // The update seconds tie at 1, so sort order 2 beats 3 although it comes later in the list.
  r = deduplicatedByAccountId({acc(u1, 3, 0, 1, "a"), acc(u1, 2, 0, 1, "smaller sort")});
  EXPECT_EQ(r[0].displayName, "smaller sort");
  // Three different ids, so nothing is dropped and only the order is tested. The two with sort
  // order 0 come first, creation second 1 before 5; the account with sort order 2 comes last
  // although it has the earliest creation second, 0.
  r = deduplicatedByAccountId({acc(u1, 2, 0, 0, "2"), acc(u2, 0, 5, 0, "0b"), acc(u3, 0, 1, 0, "0a")});
  EXPECT_EQ(r[0].displayName, "0a");
  EXPECT_EQ(r[1].displayName, "0b");
  EXPECT_EQ(r[2].displayName, "2");
  EXPECT_EQ(settingsTypeLabel(ProviderType::exchangeEws), "Exchange (EWS)");
}

// The sink must stay silent unless it is both switched on and given a callback; the first three
// sinks each lack at least one of these.
TEST(AccountRules, ConnectionDebugSink) {
  int calls = 0;
  std::optional<std::string> context;
  // Captures the two locals by reference, so the sinks made from it must not outlive this test
  // body.
  auto forward = [&](const std::string&, const std::optional<std::string>& c) {
    ++calls;
    context = c;
  };
  AccountConnectionDebug off(false, kAccount, ProviderType::imapSmtp, forward);
  off.log("imap", "connect");
  // Switched on but without a callback: logging has to check for the empty function, since calling
  // an empty `std::function` throws.
  AccountConnectionDebug none(true, kAccount, ProviderType::imapSmtp, nullptr);
  none.log("imap", "connect");
  AccountConnectionDebug().log("imap", "connect");
  EXPECT_EQ(calls, 0);
  AccountConnectionDebug on(true, kAccount, ProviderType::imapSmtp, forward);
  // The caller's fields deliberately clash with the sink's own. `subsystem` and `accountId` must
  // keep the sink's values, while `host`, which clashes with nothing, passes through.
  on.log("imap.login", "LOGIN ok", {{"subsystem", "mine"}, {"accountId", "x"}, {"host", "h"}});
  EXPECT_EQ(calls, 1);
  // A fatal check, because the next line dereferences the optional.
  ASSERT_TRUE(context);
  const auto c = J::parse(*context);
  EXPECT_EQ(c["subsystem"], "imap.login");
  EXPECT_EQ(c["accountId"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_EQ(c["providerType"], "imapSmtp");
  EXPECT_EQ(c["host"], "h");
  // The byte 0xff never occurs in UTF-8. The callback still runs, so the count goes to 2, and the
  // context left by the previous call is replaced by none.
  on.log("s", "m", {{"bad", std::string("\xff")}});
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(context);  // text that is not UTF-8 cannot be written: no context
}

// Written by hand instead of through `toJson`, so that it can leave out `id` and both counts and
// carry a provider id with blanks around it.
J mailboxJson() {
  return J{{"accountId", kAcc}, {"providerMailboxId", " Projects "}, {"name", "Projects"}, {"role", "custom"}};
}

TEST(MailboxJson, ReadingRulesTable) {
  const auto m = fromJson<Mailbox>(mailboxJson().dump());
  // The field keeps the provider id exactly as received, while the id derived from it on the next
  // line is trimmed. Lookups by `id` and requests that need the raw text therefore use different
  // strings.
  EXPECT_EQ(m.providerMailboxId, " Projects ");
  EXPECT_EQ(m.id, MailboxID(kAccount, "Projects"));
  EXPECT_EQ(m.unreadCount, 0);
  EXPECT_EQ(m.totalCount, 0);
  EXPECT_FALSE(m.parentMailboxId);

  J j = mailboxJson();
  // The parent can arrive as a flat text or as a nested object. An empty flat text counts as not
  // given, so the object's "obj" is used.
  j["parentProviderMailboxId"] = "";
  j["parentMailboxId"] = J{{"accountId", kAcc}, {"providerMailboxId", "obj"}};
  EXPECT_EQ(fromJson<Mailbox>(j.dump()).parentMailboxId->providerMailboxId, "obj");
  // A flat text that is not empty wins over the object, which is still present with "obj".
  j["parentProviderMailboxId"] = "flat";
  EXPECT_EQ(fromJson<Mailbox>(j.dump()).parentMailboxId->providerMailboxId, "flat");
  // Blanks alone are not empty, so the flat text wins again and is only trimmed afterwards. The
  // result is a parent with an empty provider id, not the object's "obj" and not no parent.
  j["parentProviderMailboxId"] = "   ";
  EXPECT_EQ(fromJson<Mailbox>(j.dump()).parentMailboxId->providerMailboxId, "");

  // Null counts are accepted here, unlike the null `sortOrder` of an account, but a count given as
  // text is refused. An `id` that contradicts the flat keys does not stop the reading.
  runEdits<Mailbox>(mailboxJson(), {
                                       {"role in capitals", [](J& x) { x["role"] = "Inbox"; }, false},
                                       {"counts null", [](J& x) { x["unreadCount"] = nullptr; }, true},
                                       {"count as text", [](J& x) { x["totalCount"] = "3"; }, false},
                                       {"missing name", [](J& x) { x.erase("name"); }, false},
                                       {"id disagreeing",
                                        [](J& x) {
                                          x["id"] = J{{"accountId", kAcc}, {"providerMailboxId", "other"}};
                                        },
                                        true},
                                   });
  Mailbox noParent = m;
  EXPECT_EQ(keyCount(noParent), 7u);
  // The parent gets a random account on purpose, so that the check below can tell whether that
  // account survives writing and reading.
  Mailbox withParent(std::nullopt, kAccount, "child", "Child", MailboxRole::custom,
                     MailboxID(AccountID(Uuid::random()), "p"));
  const auto back = fromJson<Mailbox>(toJson(withParent));
  EXPECT_EQ(back.parentMailboxId, MailboxID(kAccount, "p"));  // the parent lands in the own account
  EXPECT_FALSE(J::parse(toJson(withParent)).contains("parentMailboxId"));
}

// The two answers are independent: the trash row may be emptied on the server yet is not user
// mutable. With the default rules both answers are no, whatever the role.
TEST(MailboxRules, CoreRulesWithTheProtectedNameCheck) {
  // The core's answers come in with the folder; the application adds only its name check.
  struct Case {
    const char* name;
    MailboxRole role;
    const char* folderName;
    CoreFolderRules core;
    bool mutable_;
    bool serverEmpty;
  };
  // The name check trims the ends but does not collapse inner blanks: "  Sent Items " is protected
  // and overrides the core's yes, while "Sent  Items" with two inner blanks is an ordinary folder.
  const std::vector<Case> cases = {
      {"no answer from the core yet", MailboxRole::custom, "Projects", {}, false, false},
      {"user folder", MailboxRole::custom, "Projects", {true, true, false}, true, true},
      {"protected name", MailboxRole::custom, "  Sent Items ", {true, true, false}, false, false},
      {"protected name with inner blanks differs", MailboxRole::custom, "Sent  Items", {true, true, false}, true,
       true},
      {"empty name", MailboxRole::custom, "", {true, true, false}, false, false},
      {"trash named Trash", MailboxRole::trash, "Trash", {true, false, false}, false, true},
      {"outbox without an answer", MailboxRole::outbox, "Outbox", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mailbox m(std::nullopt, kAccount, "f1", c.folderName, c.role);
    m.coreRules = c.core;
    EXPECT_EQ(m.isUserMutableFolder(), c.mutable_);
    EXPECT_EQ(m.supportsServerEmpty(), c.serverEmpty);
  }
  // Case and outer blanks are ignored, and a name made of blanks alone counts as protected.
  EXPECT_TRUE(Mailbox::looksLikeProtectedSystemFolderName(" ARCHIVE "));
  EXPECT_TRUE(Mailbox::looksLikeProtectedSystemFolderName("   "));
  EXPECT_EQ(unifiedSidebarRoles.size(), 7u);
  // The position is checked as well as the count, so reordering the roles fails here even if none
  // is added or removed.
  EXPECT_EQ(unifiedSidebarRoles[3], MailboxRole::outbox);
  EXPECT_FALSE(isUnifiedSidebarRole(MailboxRole::custom));
}

// Parents are matched by provider id, not by the full id. The first child points to "p" in another
// account and is given the real parent's id.
TEST(MailboxRules, WireParentLinks) {
  const AccountID other{Uuid::random()};
  const Mailbox parent(std::nullopt, kAccount, "p", "P", MailboxRole::custom);
  const Mailbox relinked(std::nullopt, kAccount, "c1", "C1", MailboxRole::custom, MailboxID(other, "p"));
  const Mailbox orphan(std::nullopt, kAccount, "c2", "C2", MailboxRole::custom, MailboxID(kAccount, "gone"));
  // The child stands before its parent, so the parents must be found no matter where they are in
  // the list. The output keeps the input order, and an orphan keeps the link it came with.
  const auto out = Mailbox::wireParentLinks({relinked, parent, orphan});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].parentMailboxId, parent.id);
  EXPECT_EQ(out[1], parent);
  EXPECT_EQ(out[2], orphan);
}

J messageJson() {
  Message m(kAccount, "m1");
  m.from = MailAddress{std::nullopt, "a@x.test"};
  m.subject = "s";
  m.receivedAt = instantFromUnixSeconds(5);
  return J::parse(toJson(m));
}

TEST(MessageJson, KeysAndStrictnessTable) {
  const J base = messageJson();
  EXPECT_EQ(base.size(), 18u);
  EXPECT_EQ(base["from"].size(), 1u);  // an address without a name writes only "email"
  // Most keys are required even when their value is an empty list, but `syncReadState` may be
  // missing and `category` may be null. One bad entry inside a nested list fails the whole message
  // instead of being skipped.
  runEdits<Message>(base,
                    {
                        {"no storeHasBodyPayload", [](J& j) { j.erase("storeHasBodyPayload"); }, false},
                        {"no attachmentMetadataConfirmed", [](J& j) { j.erase("attachmentMetadataConfirmed"); }, false},
                        {"no to", [](J& j) { j.erase("to"); }, false},
                        {"no syncReadState", [](J& j) { j.erase("syncReadState"); }, true},
                        {"category grey", [](J& j) { j["category"] = "grey"; }, false},
                        {"category null", [](J& j) { j["category"] = nullptr; }, true},
                        {"unknown flag",
                         [](J& j) {
                           j["flags"] = {"read", "seen"};
                         },
                         false},
                        {"bad address inside",
                         [](J& j) {
                           j["cc"] = {J{{"name", "x"}}};
                         },
                         false},
                        {"bad mailbox id inside",
                         [](J& j) {
                           // A mailbox id with an account but no `providerMailboxId`.
                           j["mailboxIds"] = {J{{"accountId", kAcc}}};
                         },
                         false},
                        {"bad base64", [](J& j) { j["rawRfc822"] = "!!!"; }, false},
                        {"sizeBytes float",
                         [](J& j) {
                           // A fractional size is refused, not cut down to 1.
                           j["attachments"] = {J{{"filename", "a"}, {"mimeType", "b"}, {"sizeBytes", 1.5}}};
                         },
                         false},
                    });
  J dup = base;
  // Flags behave as a set: three entries with "read" twice leave two.
  dup["flags"] = {"read", "read", "starred"};
  EXPECT_EQ(fromJson<Message>(dup.dump()).flags.size(), 2u);
}

TEST(MessageJson, RawSourceTravelsUnderTheCoreKeyAndReadsEitherSpelling) {
  J j = messageJson();
  j["rawRfc822"] = "SGVsbG8=";
  EXPECT_EQ(fromJson<Message>(j.dump()).rawRFC822, (Bytes{'H', 'e', 'l', 'l', 'o'}));
  J legacy = messageJson();
  // The older spelling is accepted only when reading. The checks below show that writing uses
  // `rawRfc822` and never both keys.
  legacy["rawRFC822"] = "SGk=";
  EXPECT_EQ(fromJson<Message>(legacy.dump()).rawRFC822, (Bytes{'H', 'i'}));
  Message m = fromJson<Message>(j.dump());
  const J written = J::parse(toJson(m));
  EXPECT_EQ(written["rawRfc822"], "SGVsbG8=");
  EXPECT_FALSE(written.contains("rawRFC822"));
}

// A message read from an answer handed over whole (its source decoded straight from the text)
// reads as the tree's reading gives it, whatever the text's layout, and fails where that fails.
TEST(MessageJson, AnAnswerHandedOverWholeReadsAsTheTreeReadingGivesIt) {
  // An indent of -1 makes `dump` write everything on one line; 2 spreads it over lines with blanks
  // after the colons, which a reader working directly on the text has to cope with.
  const auto with = [](const std::function<void(J&)>& edit, int indent = -1) {
    J j = messageJson();
    edit(j);
    return j.dump(indent);
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases{
      {"the core key", with([](J& j) { j["rawRfc822"] = "SGVsbG8="; })},
      {"laid out", with([](J& j) { j["rawRfc822"] = "SGVsbG8="; }, 2)},
      {"the other spelling", with([](J& j) { j["rawRFC822"] = "SGk="; })},
      {"both spellings", with([](J& j) {
         // The two spellings carry different bytes, so a reader that prefers the other key would
         // give a different source and fail the comparison.
         j["rawRFC822"] = "SGk=";
         j["rawRfc822"] = "SGVsbG8=";
       })},
      {"an empty source", with([](J& j) { j["rawRfc822"] = ""; })},
      {"no source", with([](J& j) { j["rawRfc822"] = nullptr; })},
      {"the key inside a text", with([](J& j) {
         // The key's name now stands inside a string value ahead of or behind the real one. A
         // search of the text that does not keep track of strings would take its source from the
         // subject.
         j["subject"] = "\"rawRfc822\":\"QUJD\"";
         j["rawRfc822"] = "SGVsbG8=";
       })},
      {"the key inside a text only", with([](J& j) { j["subject"] = "{\"rawRfc822\":\"QUJD\"}"; })},
      {"the key deeper down", with([](J& j) {
         // Here the key belongs to an attachment. Only a key at the top level of the message may
         // be taken as its source.
         j["attachments"] = {J{{"filename", "a"}, {"mimeType", "b"}, {"sizeBytes", 1}, {"rawRfc822", "QUJD"}}};
       })},
      {"an escaped solidus", [&with] {
         // JSON allows a slash to be written as a backslash and a slash, but the library's `dump`
         // never does so. The escape is therefore put into the finished text, and a reader that
         // decodes straight from the text must resolve it before the base64 step.
         std::string t = with([](J& j) { j["rawRfc822"] = "SGVsbG8="; });
         return t.replace(t.find("SGVsbG8="), 8, "SGVs\\/bG8=");
       }()},
      {"bad base64", with([](J& j) { j["rawRfc822"] = "!!!"; })},
      {"not a string", with([](J& j) { j["rawRfc822"] = 7; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each reading ends in a value or in nothing, so two failures count as agreement. Exceptions
    // of other types are not caught and fail the test.
    std::optional<Message> tree;
    try {
      tree = fromJson<Message>(c.text);
    } catch (const JsonDecodeError&) {
    }
    std::optional<Message> whole;
    try {
      whole = messageFromJson(c.text);
    } catch (const JsonDecodeError&) {
    }
    // Fatal, because the comparisons below dereference both optionals.
    ASSERT_EQ(whole.has_value(), tree.has_value());
    // Both readings refused the text, so there is nothing to compare.
    if (!tree) continue;
    EXPECT_EQ(whole->rawRFC822, tree->rawRFC822);
    EXPECT_EQ(whole->subject, tree->subject);
    EXPECT_EQ(whole->attachments, tree->attachments);
  }
}

// Lists are read a record at a time: every record as the whole-tree reading gave it, the failing
// element named by its index, and anything that is no array refused.
TEST(MessageJson, ListsReadRecordByRecord) {
  std::vector<Message> messages;
  // The subjects hold commas, brackets, braces, backslashes and quotes. Splitting the list into
  // records by these signs without following strings and their escapes would cut a record in the
  // middle.
  for (const char* subject : {"plain", "with , commas ] and [ brackets", "a \\\"quoted\\\" } brace"}) {
    Message m = fromJson<Message>(messageJson().dump());
    m.subject = subject;
    m.bodyPlain = std::string("[{,}]");
    messages.push_back(m);
  }
  EXPECT_EQ(fromJsonArray<Message>(toJsonArray(messages)), messages);
  EXPECT_TRUE(fromJsonArray<Message>(" [ ] ").empty());

  J list = J::array({messageJson(), messageJson(), messageJson()});
  // The third record is broken, which is index 2 in the reported path.
  list[2].erase("to");
  struct Case {
    const char* name;
    std::string text;
    JsonDecodeError::Kind kind;
    std::string path;
  };
  using Kind = JsonDecodeError::Kind;
  // The deep case has 101 nested arrays, all properly closed, so it is refused for its depth and
  // not for its syntax. A list that is cut short is reported as corrupted even though its first
  // record is complete.
  const std::vector<Case> cases = {
      {"third lacks a key", list.dump(), Kind::keyNotFound, "[2]"},
      {"a number among records", "[" + messageJson().dump() + ",7]", Kind::typeMismatch, "[1]"},
      {"an object", messageJson().dump(), Kind::typeMismatch, ""},
      {"a string", "\"[]\"", Kind::typeMismatch, ""},
      {"cut short", "[" + messageJson().dump(), Kind::dataCorrupted, ""},
      {"nested too deep", "[" + std::string(100, '[') + std::string(100, ']') + "]", Kind::dataCorrupted, ""},
  };
  for (const auto& c : cases) {
    try {
      (void)fromJsonArray<Message>(c.text);
      // Not fatal, so the remaining rows still run.
      ADD_FAILURE() << c.name << ": read";
    } catch (const JsonDecodeError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name;
      // Compares only the beginning, since the path may go on to the key inside the record. A row
      // with an empty path accepts any path.
      EXPECT_EQ(e.codingPath().substr(0, c.path.size()), c.path) << c.name << ": " << e.codingPath();
    }
  }
}

TEST(MessageJson, InitialiserTrimsProviderId) {
  // Unlike a mailbox, which keeps its raw provider id in the field, a message trims both the field
  // and the id, line breaks included.
  const Message m(kAccount, "  m1\n");
  EXPECT_EQ(m.providerMessageId, "m1");
  EXPECT_EQ(m.id.providerMessageId, "m1");
}

TEST(TaskContactJson, Table) {
  // Carries no `id`, and its optional keys are null instead of missing; the id is then derived
  // from the account, the list and the task.
  const J coreTask{{"accountId", kAcc},   {"providerTaskId", "t"},    {"listId", "l"},        {"title", "T"},
                   {"notes", nullptr},    {"dueDate", nullptr},       {"startDate", nullptr}, {"completedAt", nullptr},
                   {"priority", nullptr}, {"recurrenceRule", nullptr}};
  EXPECT_EQ(fromJson<ReminderTask>(coreTask.dump()).id, ReminderTaskID(kAccount, "l", "t"));
  J withId = coreTask;
  // A given `id` is taken as it stands, even though its list and task differ from the flat "l" and
  // "t".
  withId["id"] = J{{"accountId", kAcc}, {"listId", "L2"}, {"providerTaskId", "T2"}};
  EXPECT_EQ(fromJson<ReminderTask>(withId.dump()).id, ReminderTaskID::verbatim(kAccount, "L2", "T2"));
  // The field keeps its blanks and only the id built from it is trimmed.
  const ReminderTask spaced(std::nullopt, kAccount, "t", " l ", "T");
  EXPECT_EQ(spaced.listId, " l ");
  EXPECT_EQ(spaced.id.listId, "l");
  // Unset optional fields are left out when writing, so the nulls of the core's form do not come
  // back.
  EXPECT_EQ(keys(ReminderTask(std::nullopt, kAccount, "t", "l", "T")),
            (std::vector<std::string>{"id", "accountId", "providerTaskId", "listId", "title"}));

  const J contact{{"id", J{{"accountId", kAcc}, {"providerContactId", "c"}}},
                  {"accountId", kAcc},
                  {"providerContactId", "c"},
                  {"displayName", "C"},
                  {"emails", J::array()},
                  {"phones", J::array()}};
  // A photo may be a list of numbers or a base64 text. Each number must fit a byte, so 256 is
  // refused, and text that is not base64 is an error, not a contact without a photo.
  runEdits<Contact>(contact, {
                                 {"no emails", [](J& j) { j.erase("emails"); }, false},
                                 {"no givenName", [](J& j) { j.erase("givenName"); }, true},
                                 {"photo as core bytes",
                                  [](J& j) {
                                    j["photoData"] = {137, 80, 78, 71};
                                  },
                                  true},
                                 {"photo as base64", [](J& j) { j["photoData"] = "iVBORw=="; }, true},
                                 {"photo null", [](J& j) { j["photoData"] = nullptr; }, true},
                                 {"photo byte out of range", [](J& j) { j["photoData"] = {256}; }, false},
                                 {"photo bad base64", [](J& j) { j["photoData"] = "@@"; }, false},
                                 {"photo object", [](J& j) { j["photoData"] = J::object(); }, false},
                             });
  J bytes = contact;
  bytes["photoData"] = {137, 80, 78, 71};
  J text = contact;
  text["photoData"] = "iVBORw==";
  // Both forms must give the same bytes; after reading nothing tells which one was used, and
  // writing always gives the list of numbers.
  EXPECT_EQ(fromJson<Contact>(bytes.dump()).photoData, fromJson<Contact>(text.dump()).photoData);
  // Written in the core's form.
  EXPECT_EQ(J::parse(toJson(fromJson<Contact>(text.dump())))["photoData"], J({137, 80, 78, 71}));
  EXPECT_EQ(keyCount(fromJson<Contact>(contact.dump())), 6u);
  Contact a = fromJson<Contact>(contact.dump());
  // The same numbers in another order make a different contact, so equality follows the order of
  // the list.
  a.phones = {"1", "2"};
  Contact b = a;
  b.phones = {"2", "1"};
  EXPECT_NE(a, b);
}

TEST(CalendarJson, EventsAndAttendees) {
  // As with mailboxes, the raw calendar id stays in its field while the derived id is trimmed,
  // including the line break after "ev".
  CalendarEvent e(std::nullopt, kAccount, " cal ", "ev\n", "T", instantFromUnixSeconds(0), instantFromUnixSeconds(60));
  EXPECT_EQ(e.id, CalendarEventID::verbatim(kAccount, "cal", "ev"));
  EXPECT_EQ(e.calendarId, " cal ");
  const J base = J::parse(toJson(e));
  EXPECT_FALSE(base.contains("description"));
  EXPECT_FALSE(base.contains("organizer"));
  // `attendees` and `recurrenceExceptions` must be present even when there are none, whereas the
  // unset `organizer` is not written and may be missing.
  runEdits<CalendarEvent>(
      base, {
                {"no organizer", [](J& j) { j.erase("organizer"); }, true},
                {"no attendees", [](J& j) { j.erase("attendees"); }, false},
                {"no exceptions", [](J& j) { j.erase("recurrenceExceptions"); }, false},
                {"showAs tentative", [](J& j) { j["showAs"] = "tentative"; }, false},
                {"showAs free", [](J& j) { j["showAs"] = "free"; }, true},
                {"bad attendee status",
                 [](J& j) {
                   j["attendees"] = {J{{"address", J{{"email", "a@x"}}}, {"responseStatus", "NEEDS-ACTION"}}};
                 },
                 false},
            });
  // A null status reads as `unknown` and a missing `isOptional` as false, but a value of the wrong
  // kind is still an error. Defaults are written out, so two keys read become three written.
  const auto attendee = fromJson<CalendarAttendee>(R"({"address":{"email":"a@x"},"responseStatus":null})");
  EXPECT_EQ(attendee.responseStatus, MeetingResponseStatus::unknown);
  EXPECT_FALSE(attendee.isOptional);
  EXPECT_EQ(keyCount(attendee), 3u);
  EXPECT_THROW(fromJson<CalendarAttendee>(R"({"address":{"email":"a@x"},"isOptional":"yes"})"), JsonDecodeError);
}

TEST(OutOfOfficeJson, StrictEightKeys) {
  // The two dates are left out here; the first row below adds them as null to show that this reads
  // as well.
  const J base{{"isEnabled", true},
               {"internalMessage", "in"},
               {"externalMessage", "out"},
               {"audience", "externalOnly"},
               {"declineMeetingInvitations", false},
               {"declineMeetingInvitationMessage", ""}};
  const auto s = fromJson<OutOfOfficeSettings>(base.dump());
  EXPECT_EQ(s.audience, OutOfOfficeAudience::externalOnly);
  // Objects of this type compare their keys in order, so this also pins the order of writing and
  // that unset dates give no key.
  EXPECT_EQ(J::parse(toJson(s)), base);
  runEdits<OutOfOfficeSettings>(
      base, {
                {"nulls for dates",
                 [](J& j) {
                   j["startsAt"] = nullptr;
                   j["endsAt"] = nullptr;
                 },
                 true},
                {"audience case", [](J& j) { j["audience"] = "All"; }, false},
                {"no decline message", [](J& j) { j.erase("declineMeetingInvitationMessage"); }, false},
                {"enabled as text", [](J& j) { j["isEnabled"] = "true"; }, false},
            });
}

TEST(MailOpJson, FormAndEquality) {
  MailOpRecord r;
  // Given in lower case and expected back in upper case, while `accountId` below stays in lower
  // case. The two ids are written differently, so neither form can stand in for the other in a
  // text comparison.
  r.id = *Uuid::parse("0a0b0c0d-0000-4000-8000-000000000001");
  r.accountId = kAccount;
  r.type = MailOpType::markAllRead;
  r.payloadJSON = "{}";
  r.nextRunAt = instantFromUnixSeconds(100);
  r.createdAt = instantFromUnixSeconds(50);
  const J j = J::parse(toJson(r));
  EXPECT_EQ(j["id"], "0A0B0C0D-0000-4000-8000-000000000001");
  EXPECT_EQ(j["accountId"], kAcc);
  // 100 seconds after the epoch is one minute and 40 seconds.
  EXPECT_EQ(j["nextRunAt"], "1970-01-01T00:01:40Z");
  EXPECT_FALSE(j.contains("lastError"));
  EXPECT_FALSE(j.contains("dedupKey"));
  EXPECT_EQ(fromJson<MailOpRecord>(j.dump()), r);
  // Null and missing must read alike, and the case of the id must not matter: the result still
  // equals the original record.
  J nulls = j;
  nulls["lastError"] = nullptr;
  nulls["dedupKey"] = nullptr;
  nulls["id"] = "0a0b0c0d-0000-4000-8000-000000000001";
  EXPECT_EQ(fromJson<MailOpRecord>(nulls.dump()), r);
  MailOpRecord fractional = r;
  // 100.5 seconds is written as second 40 of the minute and read back as 100, so a record with a
  // fraction does not survive a round trip unchanged.
  fractional.nextRunAt = instantFromUnixSeconds(100, 500000000);
  EXPECT_NE(fromJson<MailOpRecord>(toJson(fractional)), fractional);  // the fraction is not written
  runEdits<MailOpRecord>(j, {
                                {"type case", [](J& x) { x["type"] = "UpdateFlags"; }, false},
                                {"unknown type", [](J& x) { x["type"] = "archive"; }, false},
                                {"missing attempts", [](J& x) { x.erase("attempts"); }, false},
                            });
  MailOpRecord more = r;
  more.attempts = 1;
  EXPECT_NE(more, r);
  // Equal records must hash alike, or a hashed container would miss a record that has been saved
  // and loaded.
  EXPECT_EQ(std::hash<MailOpRecord>{}(r), std::hash<MailOpRecord>{}(fromJson<MailOpRecord>(j.dump())));
  EXPECT_EQ(MailOpRecord::maxAttempts, 20);
  EXPECT_EQ(PersistenceError::unknown("x"), PersistenceError::unknown("x"));
  EXPECT_FALSE(PersistenceError::unknown("x") == PersistenceError::unknown("y"));
  EXPECT_FALSE(PersistenceError::unknown("x") == PersistenceError::invalidDatabasePath());
  EXPECT_THROW(decodeMailOpRecords("{}"), JsonDecodeError);
}

TEST(JsonText, HostileInputIsAnErrorNeverACrash) {
  // A parser that calls itself once per bracket could use up the stack at this depth, which no
  // exception handler can catch; the depth has to be limited beforehand.
  EXPECT_THROW(fromJson<Message>(std::string(200000, '[')), JsonDecodeError);
  // Every bracket is closed here, so the depth alone must be the reason for the refusal.
  EXPECT_THROW(decodeMailOpRecords("[" + std::string(100000, '[') + std::string(100000, ']') + "]"), JsonDecodeError);
  EXPECT_THROW(fromJson<Account>("{\"id\":"), JsonDecodeError);
  EXPECT_THROW(fromJson<Account>(""), JsonDecodeError);
  EXPECT_THROW(fromJson<Account>("[]"), JsonDecodeError);
}

// A tagged value is an object with exactly one known kind. Unknown keys are not counted: "star"
// beside "archive" reads as one kind, "archive" alone counts as none, and "star" with "delete" as
// two. Both of the latter are refused.
TEST(RuleJson, TaggedValuesTable) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
  };
  // For `delete` the value behind the key is ignored, whatever it is, while `moveToMailbox` needs
  // its `providerMailboxId` and can do without the name.
  const std::vector<Case> actions = {
      {"delete null", R"({"delete":null})", true},
      {"delete anything", R"({"delete":[1,2]})", true},
      {"unknown kind", R"({"archive":{}})", false},
      {"two kinds", R"({"star":{},"delete":{}})", false},
      {"kind and stranger", R"({"star":{},"archive":1})", true},
      {"move without name", R"({"moveToMailbox":{"providerMailboxId":"f"}})", true},
      {"move name null", R"({"moveToMailbox":{"providerMailboxId":"f","displayName":null}})", true},
      {"move without id", R"({"moveToMailbox":{"displayName":"x"}})", false},
      {"forward", R"({"forward":{"toEmail":"a@x"}})", true},
      {"not an object", R"("delete")", false},
  };
  for (const auto& c : actions) {
    SCOPED_TRACE(c.name);
    if (c.ok)
      EXPECT_NO_THROW(fromJson<MailRuleAction>(c.json));
    else
      EXPECT_THROW(fromJson<MailRuleAction>(c.json), JsonDecodeError);
  }
  // The "unknown kind" row above already checks that this text is refused; here only the wording
  // of the error matters.
  try {
    fromJson<MailRuleAction>(R"({"archive":{}})");
  } catch (const JsonDecodeError& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid number of keys found, expected one."), std::string::npos);
  }
  // Kinds without data are written with an empty object, and a missing name is left out, not
  // written as null.
  EXPECT_EQ(toJson(MailRuleAction::plain(MailRuleAction::Kind::delete_)), R"({"delete":{}})");
  EXPECT_EQ(toJson(MailRuleAction::moveToMailbox("f", std::nullopt)), R"({"moveToMailbox":{"providerMailboxId":"f"}})");
  EXPECT_EQ(fromJson<MailRulePredicate>(R"({"fromContains":"boss"})"),
            MailRulePredicate::make(MailRulePredicate::Kind::fromContains, "boss"));
  EXPECT_THROW(fromJson<MailRulePredicate>(R"({"fromContains":3})"), JsonDecodeError);

  MailServerRule rule;
  rule.id = "r1";
  rule.displayName = "R";
  const J written = J::parse(toJson(rule));
  EXPECT_EQ(written.size(), 10u);
  // Empty lists are written as `[]` and not dropped; this rule has no actions yet.
  EXPECT_EQ(written["actions"], J::array());
  EXPECT_EQ(fromJson<MailServerRule>(written.dump()), rule);
  J missing = written;
  missing.erase("hasError");
  EXPECT_THROW(fromJson<MailServerRule>(missing.dump()), JsonDecodeError);
  rule.actions = {MailRuleAction::plain(MailRuleAction::Kind::star), MailRuleAction::forward("a@x")};
  J list = J::array({J::parse(toJson(rule)), J::parse(toJson(rule))});
  // Only the second rule gets an unknown action, yet the whole list is refused: a rule is never
  // loaded with some of its actions missing.
  list[1]["actions"].push_back(J{{"archive", J::object()}});
  EXPECT_THROW(fromJsonArray<MailServerRule>(list.dump()), JsonDecodeError);
  MailServerRule swapped = rule;
  // Actions are compared in order, so the same two swapped make a different rule.
  std::swap(swapped.actions[0], swapped.actions[1]);
  EXPECT_NE(swapped, rule);
}

TEST(ProviderRecordsJson, Table) {
  // The token is written as a bare JSON string, not as an object with one key.
  EXPECT_EQ(toJson(SyncToken{"abc"}), "\"abc\"");
  EXPECT_EQ(fromJson<SyncToken>("\"abc\"").rawValue, "abc");
  EXPECT_THROW(fromJson<SyncToken>("{}"), JsonDecodeError);

  // The edits below build on each other in one object: first an extra key, which is ignored, then
  // a flag of the wrong type, then the same flag missing.
  J caps = J::parse(toJson(ProviderCapabilities{}));
  EXPECT_EQ(caps.size(), 11u);
  caps["extra"] = true;
  EXPECT_NO_THROW(fromJson<ProviderCapabilities>(caps.dump()));
  caps["supportsTasks"] = "yes";
  EXPECT_THROW(fromJson<ProviderCapabilities>(caps.dump()), JsonDecodeError);
  caps.erase("supportsTasks");
  EXPECT_THROW(fromJson<ProviderCapabilities>(caps.dump()), JsonDecodeError);

  EXPECT_EQ(encodeProviderAuthState(ProviderAuthState::needsReauth), R"({"needsReauth":{}})");
  // Follows the rule of the tagged values above: the stranger "x" is ignored, while two known
  // states or none are refused.
  EXPECT_EQ(decodeProviderAuthState(R"({"signedIn":{},"x":1})"), ProviderAuthState::signedIn);
  EXPECT_THROW(decodeProviderAuthState(R"({"signedIn":{},"signedOut":{}})"), JsonDecodeError);
  EXPECT_THROW(decodeProviderAuthState("{}"), JsonDecodeError);

  CalendarListEntry entry{"c", "Cal", "Owner", std::nullopt, true, false, CalendarListKind::sharedWithMe};
  const J e = J::parse(toJson(entry));
  EXPECT_FALSE(e.contains("ownerEmail"));
  J badKind = e;
  badKind["kind"] = "Owned";
  EXPECT_THROW(fromJson<CalendarListEntry>(badKind.dump()), JsonDecodeError);
  J noOwner = e;
  // A missing `ownerName` reads as no name, whereas the kind must match exactly: "Owned" with a
  // capital is refused.
  noOwner.erase("ownerName");
  EXPECT_FALSE(fromJson<CalendarListEntry>(noOwner.dump()).ownerName);

  MessageDraft d;
  d.accountId = kAccount;
  d.fromEmail = "me@x";
  d.subject = "s";
  d.to = {MailAddress{std::nullopt, "a@x"}, MailAddress{std::nullopt, "b@x"}};
  J dj = J::parse(toJson(d));
  EXPECT_FALSE(dj.contains("bodyHtml"));
  // Null reads the same as a missing key for the HTML body, but the list `cc` must be present even
  // when it is empty.
  dj["bodyHtml"] = nullptr;
  EXPECT_FALSE(fromJson<MessageDraft>(dj.dump()).bodyHtml);
  dj.erase("cc");
  EXPECT_THROW(fromJson<MessageDraft>(dj.dump()), JsonDecodeError);
  MessageDraft reordered = d;
  // The order of the recipients counts in equality, so a reordered draft is a changed one.
  std::swap(reordered.to[0], reordered.to[1]);
  EXPECT_NE(reordered, d);

  // An address and an empty list of slots are not enough for a result, so it is refused and not
  // read as someone without appointments.
  const J fb{{"email", "a@x"}, {"slots", J::array()}};
  EXPECT_THROW(fromJson<FreeBusyResult>(fb.dump()), JsonDecodeError);
}

// Names some servers hand over still as MIME encoded words are read decoded, wherever a message
// is shown (list, reader, suggestions); text that only looks like a word stays as written.
TEST(MailAddressJson, EncodedWordNamesAreReadDecoded) {
  // The blank between two adjacent encoded words is dropped, so the one in "Søren Rossi" comes
  // from the underscore in the second word. A language tag after the charset is skipped. An
  // unknown charset or a bad hex pair leaves the text untouched instead of half decoded.
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"=?utf-8?b?Wm/DqyDDhW5nc3Ryw7Zt?=", "Zoë Ångström"},
      {"=?ISO-8859-1?Q?Andr=E9?= Pirard", "André Pirard"},
      {"=?UTF-8?Q?S=C3=B8ren?= =?UTF-8?Q?_Rossi?=", "Søren Rossi"},
      {"=?UTF-8*en?B?SGnDqg==?=", "Hiê"},
      {"Plain Name", "Plain Name"},
      {"Sale =? 50% off ?=", "Sale =? 50% off ?="},
      {"=?unknown-charset?Q?abc?=", "=?unknown-charset?Q?abc?="},
      {"=?UTF-8?Q?bad=ZZ?=", "=?UTF-8?Q?bad=ZZ?="},
  };
  for (const auto& c : cases) {
    // Goes through the JSON reading as well as the decoder itself, so a reader that stopped
    // calling the decoder would fail here.
    const auto a = fromJson<MailAddress>(nlohmann::json{{"name", c.name}, {"email", "x@y.test"}}.dump());
    EXPECT_EQ(a.name.value_or(""), std::string(c.shown)) << c.name;
    EXPECT_EQ(decodeEncodedWords(c.name), std::string(c.shown)) << c.name;
  }
}

}  // namespace
}  // namespace tovrin_app
