// Against the real Secret Service of a private session bus (see with_session_bus.sh).
// clang-format off
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>
// clang-format on

#include "tovrin_app_platform/keychain.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "keyring_lock.hpp"
#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {
namespace {

using keyring_test::lockKeyring;
using keyring_test::service;
using keyring_test::unlockKeyring;

using Attrs = std::map<std::string, std::string>;

// Builds an attribute table that owns its strings. Both destroy functions are g_free, so keys and
// values have to be g_strdup copies; handing over c_str() pointers would make the final unref free
// memory that belongs to the map. The caller holds the only reference and drops it with
// g_hash_table_unref.
GHashTable* table(const Attrs& attrs) {
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  for (const auto& [k, v] : attrs) g_hash_table_insert(t, g_strdup(k.c_str()), g_strdup(v.c_str()));
  return t;
}

// Items in the keyring matching the attributes, whatever their schema.
int countItems(const Attrs& attrs) {
  GHashTable* t = table(attrs);
  GError* error = nullptr;
  // With a null schema the search goes by attributes alone, so items written under different
  // schema names are counted together. SECRET_SEARCH_ALL matters: without it libsecret returns
  // just the first match, and a duplicate left by a bad replace would still count as 1.
  GList* items = secret_service_search_sync(service(), nullptr, t, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(t);
  EXPECT_EQ(error, nullptr);
  // An empty result is a null list, whose length is 0, so "no items" needs no case of its own. The
  // list owns a reference to each item, hence the free with g_object_unref.
  const int n = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return n;
}

// Writes an item directly, as another program (or an older layout) would.
void storeRaw(const char* schemaName, const Attrs& attrs, const char* secret) {
  // The attribute list ends at the entry with the null name. libsecret checks the table against
  // this list, so a test that passes a new attribute has to declare it here too. Declared
  // attributes may be left out, which is how the older layouts below are written without
  // account_id or secret_name.
  const SecretSchema schema = {schemaName,
                               SECRET_SCHEMA_NONE,
                               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"account_id", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"secret_name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};
  GHashTable* t = table(attrs);
  GError* error = nullptr;
  // libsecret updates an existing item whose attributes match instead of adding a second one, so
  // this call can also change the secret of an item already there.
  const gboolean ok =
      secret_password_storev_sync(&schema, t, SECRET_COLLECTION_DEFAULT, "raw", secret, nullptr, &error);
  g_hash_table_unref(t);
  ASSERT_TRUE(ok) << (error ? error->message : "");
}

// Tests share one keyring that is not emptied between them. GoogleTest builds a new fixture object
// for each test, so each gets its own random account id and its counts are not disturbed by items
// left by the others.
class Keychain : public ::testing::Test {
 protected:
  // The cache is static and outlives a fixture, so it is dropped before each test.
  void SetUp() override { KeychainStore::clearMemoryCache(); }
  const QUuid account = QUuid::createUuid();
  // The account attribute of the current layout: the id, a colon and the secret's name, as in
  // "<uuid>:imap_password". The older layout has the bare id there.
  std::string name(const char* key) const { return uuidKeyText(account).toStdString() + ":" + key; }
};

// Covers the life of one secret: absent, written, overwritten, emptied. Absence is nullopt and not
// an exception, which is kept for a keyring that can't be read.
TEST_F(Keychain, SaveLoadAndReplaceInPlace) {
  EXPECT_EQ(KeychainStore::loadPassword(account, QStringLiteral("imap_password")), std::nullopt);
  KeychainStore::savePassword(account, QStringLiteral("imap_password"), QStringLiteral("first"));
  KeychainStore::savePassword(account, QStringLiteral("imap_password"), QStringLiteral("second ü"));
  EXPECT_EQ(countItems({{"service", "TovrinMail"}, {"account", name("imap_password")}}), 1);
  // Without this the next load could be answered from memory and would not show that the second
  // value, with its non-ASCII letter, came back intact from the keyring.
  KeychainStore::clearMemoryCache();
  EXPECT_EQ(KeychainStore::loadPassword(account, QStringLiteral("imap_password")), QStringLiteral("second ü"));

  // Saving an empty string removes the item: the count falls from 1 to 0 and a load gives nullopt,
  // not an empty password.
  KeychainStore::savePassword(account, QStringLiteral("imap_password"), QString());
  EXPECT_EQ(countItems({{"service", "TovrinMail"}, {"account", name("imap_password")}}), 0);
  EXPECT_EQ(KeychainStore::loadPassword(account, QStringLiteral("imap_password")), std::nullopt);
  EXPECT_NO_THROW(KeychainStore::deletePassword(account, QStringLiteral("never_stored")));
}

TEST_F(Keychain, ReadsAreServedFromMemoryUntilCleared) {
  KeychainStore::savePassword(account, QStringLiteral("k"), QStringLiteral("cached"));
  // Changed behind the store's back: the cache still answers until cleared.
  storeRaw("org.tovrinmail.Secret",
           {{"service", "TovrinMail"},
            {"account", name("k")},
            {"account_id", uuidKeyText(account).toStdString()},
            {"secret_name", "k"}},
           "outside");
  EXPECT_EQ(KeychainStore::loadPassword(account, QStringLiteral("k")), QStringLiteral("cached"));
  KeychainStore::clearMemoryCache();
  // The outside write used the same attributes as the store's own item, so it replaced that item's
  // secret; the first load after clearing therefore finds "outside".
  EXPECT_EQ(KeychainStore::loadPassword(account, QStringLiteral("k")), QStringLiteral("outside"));
}

TEST_F(Keychain, LockedKeyringIsItsOwnStateAndAFailedWriteLosesNothing) {
  // Saved before locking, so that both the keyring and the cache hold "old" when the write of
  // "new" fails.
  KeychainStore::savePassword(account, QStringLiteral("imap_password"), QStringLiteral("old"));
  lockKeyring();
  try {
    KeychainStore::savePassword(account, QStringLiteral("imap_password"), QStringLiteral("new"));
    FAIL() << "a write to a locked keyring succeeded";
  } catch (const KeychainError& e) {
    EXPECT_EQ(e.kind(), KeychainError::Kind::locked);
    // The error text may end up in logs, so it must not carry the secret that was being saved.
    EXPECT_EQ(std::string(e.what()).find("new"), std::string::npos);
  }
  // The failed write did not reach the cache.
  EXPECT_EQ(KeychainStore::loadPassword(account, QStringLiteral("imap_password")), QStringLiteral("old"));
  // With the cache empty the load has to go to the locked keyring. It must throw there: a nullopt
  // would tell the caller that no password exists.
  KeychainStore::clearMemoryCache();
  try {
    (void)KeychainStore::loadPassword(account, QStringLiteral("imap_password"));
    FAIL() << "a locked keyring read as a value or as no secret";
  } catch (const KeychainError& e) {
    EXPECT_EQ(e.kind(), KeychainError::Kind::locked);
  }
  // The last load needs an open keyring, and so do the tests after this one. As nothing is cached
  // by now, "old" can only come from the stored item, which shows that the failed write left it
  // alone.
  unlockKeyring();
  EXPECT_EQ(KeychainStore::loadPassword(account, QStringLiteral("imap_password")), QStringLiteral("old"));
}

// An old item with the bare id as its account doesn't say which secret it holds. It is taken as
// the imap_password, and the load of that name is what moves it.
TEST_F(Keychain, OlderLayoutMovesOnlyUnderTheNameItIsKnownToHold) {
  const std::string uuid = uuidKeyText(account).toStdString();
  storeRaw("org.example.OldLayout", {{"service", "TovrinMail"}, {"account", uuid}}, "legacy-pw");
  // A token name does not take the bare item.
  EXPECT_EQ(KeychainStore::loadPassword(account, QStringLiteral("oauth_refresh_token")), std::nullopt);
  // Still 1: asking for the token neither used up nor renamed the old item.
  EXPECT_EQ(countItems({{"service", "TovrinMail"}, {"account", uuid}}), 1);
  EXPECT_EQ(KeychainStore::loadPassword(account, QStringLiteral("imap_password")), QStringLiteral("legacy-pw"));
  // The move leaves exactly one copy: the bare item is gone and one item stands under the new
  // name.
  EXPECT_EQ(countItems({{"service", "TovrinMail"}, {"account", uuid}}), 0);
  EXPECT_EQ(countItems({{"service", "TovrinMail"}, {"account", name("imap_password")}}), 1);
  // Makes the second load read the moved item, not the value remembered from the move.
  KeychainStore::clearMemoryCache();
  EXPECT_EQ(KeychainStore::loadPassword(account, QStringLiteral("imap_password")), QStringLiteral("legacy-pw"));

  // An old item that names its secret moves under that name only.
  const QUuid other = QUuid::createUuid();
  storeRaw("org.example.OldLayout",
           {{"service", "TovrinMail"}, {"account", uuidKeyText(other).toStdString()}, {"secret_name", "gmail_token"}},
           "tok");
  // Asked first on purpose: if imap_password wrongly claimed the item, this load would return
  // "tok" instead of nothing.
  EXPECT_EQ(KeychainStore::loadPassword(other, QStringLiteral("imap_password")), std::nullopt);
  EXPECT_EQ(KeychainStore::loadPassword(other, QStringLiteral("gmail_token")), QStringLiteral("tok"));
}

// Sets up two items of the current layout, one of the older layout, one of another account and one
// with a lookalike name; just the first three may go.
TEST_F(Keychain, DeleteAllRemovesEveryItemOfTheAccountOnly) {
  const QUuid other = QUuid::createUuid();
  const std::string uuid = uuidKeyText(account).toStdString();
  KeychainStore::savePassword(account, QStringLiteral("imap_password"), QStringLiteral("a"));
  KeychainStore::savePassword(account, QStringLiteral("oauth_access_token"), QStringLiteral("b"));
  storeRaw("org.example.OldLayout", {{"service", "TovrinMail"}, {"account", uuid}}, "legacy");
  KeychainStore::savePassword(other, QStringLiteral("imap_password"), QStringLiteral("keep"));
  // A name that merely begins with the id belongs to no account of ours.
  storeRaw("org.example.OldLayout", {{"service", "TovrinMail"}, {"account", uuid + "X:imap_password"}}, "foreign");

  KeychainStore::deleteAllAccountSecrets(account);
  // Two counts are needed because the older item has no account_id: the first covers the current
  // layout, the second the bare id.
  EXPECT_EQ(countItems({{"service", "TovrinMail"}, {"account_id", uuid}}), 0);
  EXPECT_EQ(countItems({{"service", "TovrinMail"}, {"account", uuid}}), 0);
  // The cache is deliberately not cleared before these loads, so they also show that the deletion
  // dropped the remembered values.
  EXPECT_EQ(KeychainStore::loadPassword(account, QStringLiteral("imap_password")), std::nullopt);
  EXPECT_EQ(KeychainStore::loadPassword(account, QStringLiteral("oauth_access_token")), std::nullopt);
  EXPECT_EQ(countItems({{"service", "TovrinMail"}, {"account", uuid + "X:imap_password"}}), 1);
  // The other account's password was cached when saved; clearing makes sure that it is still in
  // the keyring itself.
  KeychainStore::clearMemoryCache();
  EXPECT_EQ(KeychainStore::loadPassword(other, QStringLiteral("imap_password")), QStringLiteral("keep"));
}

TEST(KeychainUnavailable, NoServiceIsReportedNotSilent) {
  // Checked last in its own process: pointing the bus elsewhere makes the service unreachable.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  // A fresh id can't be in the cache, so the load has to try the service. It must report
  // unavailable, distinct from both locked and a missing secret.
  try {
    (void)KeychainStore::loadPassword(QUuid::createUuid(), QStringLiteral("k"));
    FAIL() << "no error without a Secret Service";
  } catch (const KeychainError& e) {
    EXPECT_EQ(e.kind(), KeychainError::Kind::unavailable);
  }
}

}  // namespace
}  // namespace tovrin_app
