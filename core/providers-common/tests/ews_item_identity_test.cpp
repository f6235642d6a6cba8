/*
 * Checks how EWS item ids and change keys are read from stored message ids, in three forms: the
 * stable prefix, an older prefix, and a legacy form that packs both values as base64 JSON. From
 * parsing the tests move on to what rests on it: building an item reference, rewriting old ids to
 * the stable form, and recognising and choosing between duplicates.
 */
#include "tovrin_providers_common/ews_item_identity.hpp"

#include <gtest/gtest.h>

#include "tovrin_providers_common/text.hpp"

using namespace tovrin_providers_common::ews_item_identity;
using tovrin_providers_common::text::base64_encode;

namespace {

// Legacy ids share their prefix with stable ones, so only the content tells them apart. Base64 of
// JSON that opens with a brace, a quote and a letter starts with eyJ, which is why the malformed
// cases below begin that way.
std::string legacy(const std::string& json) { return "ewsitem:" + base64_encode(json); }

// The provider id is stored twice, in provider_message_id and inside id, and normalizing has to
// change both.
tovrin_domain::Message message_with(const std::string& provider_id) {
  tovrin_domain::Message m;
  m.account_id = tovrin_domain::AccountId::parse("6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab");
  m.provider_message_id = provider_id;
  m.id = tovrin_domain::MessageId{m.account_id, provider_id};
  return m;
}

}  // namespace

TEST(EwsItemIdentity, ItemIdForms) {
  struct Case {
    std::string input;
    std::optional<std::string> item_id;
  };
  // Surrounding whitespace is dropped, prefixes are case-sensitive, and a bare prefix gives no id.
  // Content that looks like legacy JSON but does not decode gives nothing, instead of being taken
  // as a plain id, and so does an "i" that is empty or not a string.
  for (const Case& c : std::vector<Case>{
           {"ewsitem:AAMk=", "AAMk="},
           {"  ewsitem:AAMk \n", "AAMk"},
           {"ewsitem:", std::nullopt},
           {"ewsid:", std::nullopt},
           {"ewsid:XYZ", "XYZ"},
           {"EWSITEM:AAMk", std::nullopt},
           {"ewsitem:eyJ!!notbase64", std::nullopt},
           {legacy(R"({"i":"ID1","c":"CK1"})"), "ID1"},
           {legacy(R"({"i":"","c":"CK1"})"), std::nullopt},
           {legacy(R"({"i":5})"), std::nullopt},
           {"imap:1", std::nullopt},
       }) {
    EXPECT_EQ(item_id_from_provider_message_id(c.input), c.item_id) << c.input;
  }
}

TEST(EwsItemIdentity, ChangeKeys) {
  EXPECT_EQ(change_key_from_sync_version(std::string("ewsck:CK")), "CK");
  EXPECT_EQ(change_key_from_sync_version(std::string("ewsck:")), std::nullopt);
  EXPECT_EQ(change_key_from_sync_version(std::nullopt), std::nullopt);
  EXPECT_EQ(change_key_from_legacy_provider_message_id(legacy(R"({"i":"ID1","c":"CK1"})")), "CK1");
  EXPECT_EQ(change_key_from_legacy_provider_message_id("ewsid:ID"), std::nullopt);
  EXPECT_EQ(stable_provider_message_id("X"), "ewsitem:X");
  EXPECT_EQ(change_key_sync_version("K"), "ewsck:K");
}

TEST(EwsItemIdentity, ItemRef) {
  auto ref = item_ref(legacy(R"({"i":"ID1","c":"CK1"})"), std::nullopt);
  EXPECT_EQ(ref.item_id, "ID1");
  EXPECT_EQ(ref.change_key, "CK1");
  // A change key in the sync version takes precedence over the one packed in the legacy id, so CK1
  // gives way to NEW.
  ref = item_ref(legacy(R"({"i":"ID1","c":"CK1"})"), std::string("ewsck:NEW"));
  EXPECT_EQ(ref.change_key, "NEW");
  try {
    // This form carries no change key and no sync version is given, so no reference can be built.
    item_ref("ewsid:ID", std::nullopt);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "EWS: missing ChangeKey");
  }
  try {
    // A usable change key does not help when the id belongs to another provider.
    item_ref("gmail:1", std::string("ewsck:x"));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "EWS: not an EWS item id");
  }
  EXPECT_THROW(decode_legacy_json("eyJ"), std::invalid_argument);
}

TEST(EwsItemIdentity, NormalizeRewritesLegacyAndPaddedIds) {
  auto stable = message_with("ewsitem:ABC");
  EXPECT_EQ(normalize_provider_message_id(stable), stable);

  auto padded = message_with(" ewsitem:ABC ");
  auto n = normalize_provider_message_id(padded);
  EXPECT_EQ(n.provider_message_id, "ewsitem:ABC");
  EXPECT_EQ(n.id.provider_message_id, "ewsitem:ABC");

  // The older prefix is rewritten to the stable one, while account and sync version must survive,
  // the latter because the new id holds no change key.
  auto old = message_with("ewsid:ABC");
  old.sync_version = "ewsck:K";
  n = normalize_provider_message_id(old);
  EXPECT_EQ(n.provider_message_id, "ewsitem:ABC");
  EXPECT_EQ(n.id.account_id, old.account_id);
  EXPECT_EQ(n.sync_version, "ewsck:K");

  // Ids of other providers come back untouched rather than causing an error.
  auto foreign = message_with("graph:1");
  EXPECT_EQ(normalize_provider_message_id(foreign), foreign);
}

TEST(EwsItemIdentity, DedupeKeyAndRicherDuplicate) {
  auto a = message_with("ewsid:ABC");
  auto b = message_with("ewsitem:ABC");
  // The key joins the account and the bare item id, so the same item stored under either prefix
  // collapses to one key.
  EXPECT_EQ(dedupe_key_for_message(a), "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab|ews:ABC");
  EXPECT_EQ(dedupe_key_for_message(a), dedupe_key_for_message(b));
  EXPECT_EQ(dedupe_key_for_message(message_with("ewsitem:eyJ%%%")), std::nullopt);

  // The first message is newer but has no content, so the first comparison shows that content
  // outranks date.
  a.received_at = tovrin_domain::timestamp_from_unix(200);
  b.received_at = tovrin_domain::timestamp_from_unix(100);
  b.raw_rfc822 = tovrin_domain::Bytes{'x'};
  EXPECT_EQ(prefer_richer_duplicate(a, b), b);  // only the second is rich
  a.body_plain = "text";
  EXPECT_EQ(prefer_richer_duplicate(a, b), a);  // both rich: later wins
  b.received_at = a.received_at;
  EXPECT_EQ(prefer_richer_duplicate(a, b), a);  // equal: first wins
}
