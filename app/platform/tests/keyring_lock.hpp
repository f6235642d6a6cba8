#pragma once
// Tests only: the Secret Service of the private session bus (with_session_bus.sh) as the test
// sees it, and its login keyring locked and unlocked again without a prompt.
// clang-format off
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>
// clang-format on

#include <gtest/gtest.h>

namespace keyring_test {

inline SecretService* service() {
  GError* error = nullptr;
  SecretService* s = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &error);
  EXPECT_EQ(error, nullptr);
  return s;
}

inline SecretCollection* loginCollection() {
  GError* error = nullptr;
  SecretCollection* c =
      secret_collection_for_alias_sync(service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  EXPECT_NE(c, nullptr);
  return c;
}

inline void lockKeyring() {
  GList* objects = g_list_append(nullptr, loginCollection());
  GError* error = nullptr;
  secret_service_lock_sync(service(), objects, nullptr, nullptr, &error);
  g_list_free_full(objects, g_object_unref);
  ASSERT_EQ(error, nullptr);
}

// gnome-keyring's own unlock with the keyring password: no prompt needed.
inline void unlockKeyring() {
  SecretCollection* c = loginCollection();
  SecretValue* password = secret_value_new("pw", 2, "text/plain");
  GVariant* encoded = secret_service_encode_dbus_secret(service(), password);
  secret_value_unref(password);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(G_DBUS_PROXY(service())), "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(c)), encoded), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_EQ(error, nullptr) << (error ? error->message : "");
  g_variant_unref(reply);
  g_object_unref(c);
  // the collection object caches its Locked property; let the change arrive
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace keyring_test
