// clang-format off
// libsecret (GLib) first: Qt's "signals" keyword clashes with GLib structure members.
#include <libsecret/secret.h>
// clang-format on

#include "tovrin_app_platform/keychain.hpp"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <memory>
#include <vector>

#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {

KeychainError::KeychainError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString()), kind_(kind) {}

namespace KeychainStore {
namespace {

const SecretSchema kSchema = {"org.tovrinmail.Secret",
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

QMutex g_cacheLock;
QHash<QString, QString> g_cache;
// Keychain calls of this process run one at a time, so a load never sees half of a save.
QMutex g_keychainLock;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct HashFree {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
using Attributes = std::unique_ptr<GHashTable, HashFree>;
struct ObjectFree {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectFree>;
struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;

// Items found by a search, released together.
struct ItemList {
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
  std::vector<SecretItem*> items() const {
    std::vector<SecretItem*> out;
    for (GList* l = list; l; l = l->next) out.push_back(static_cast<SecretItem*>(l->data));
    return out;
  }
};

QString accountName(const QUuid& accountId, const QString& key) {
  return uuidKeyText(accountId) + QLatin1Char(':') + key;
}

Attributes attributes(std::initializer_list<std::pair<const char*, QString>> pairs) {
  Attributes a(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  for (const auto& [name, value] : pairs)
    g_hash_table_insert(a.get(), g_strdup(name), g_strdup(value.toUtf8().constData()));
  return a;
}

Attributes itemAttributes(const QUuid& accountId, const QString& key) {
  return attributes({{"service", QString::fromLatin1(serviceName)},
                     {"account", accountName(accountId, key)},
                     {"account_id", uuidKeyText(accountId)},
                     {"secret_name", key}});
}

bool isLockedError(const GError* e) { return e && e->domain == SECRET_ERROR && (e->code == SECRET_ERROR_IS_LOCKED); }

[[noreturn]] void fail(const char* what, const GError* e) {
  // The service's message names the operation, never the secret.
  const QString detail = e ? QString::fromUtf8(e->message) : QStringLiteral("unknown error");
  if (isLockedError(e)) throw KeychainError(KeychainError::Kind::locked, QString::fromUtf8(kLockedText));
  throw KeychainError(KeychainError::Kind::failed, QStringLiteral("%1 failed: %2").arg(QLatin1String(what), detail));
}

SecretService* service() {
  GError* raw = nullptr;
  // libsecret keeps one service object per process and hands out references to it.
  SecretService* s = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &raw);
  ErrorPtr error(raw);
  if (!s)
    throw KeychainError(KeychainError::Kind::unavailable,
                        QStringLiteral("No Secret Service is available: %1")
                            .arg(error ? QString::fromUtf8(error->message) : QString()));
  return s;
}

ItemList search(SecretService* svc, GHashTable* attrs) {
  GError* raw = nullptr;
  ItemList found;
  found.list = secret_service_search_sync(
      svc, nullptr, attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw);
  ErrorPtr error(raw);
  if (error) fail("Keyring search", error.get());
  return found;
}

// The Locked property as the service says it now: the proxies' cached copies follow the
// service's signals, which may not have arrived (or come at all) for a lock or an unlock.
bool lockedNow(gpointer object, const char* interface) {
  GDBusProxy* proxy = G_DBUS_PROXY(object);
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy),
      "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  ErrorPtr error(raw);
  if (!reply) return false;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  const bool locked = boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
  if (boxed) g_variant_unref(boxed);
  g_variant_unref(reply);
  return locked;
}

// The text of the first unlocked item; nothing when there is none or its value is not UTF-8.
// All matching items locked: the keyring is locked.
std::optional<QString> readFirst(const ItemList& found) {
  bool sawLocked = false;
  for (SecretItem* item : found.items()) {
    if (lockedNow(item, "org.freedesktop.Secret.Item")) {
      sawLocked = true;
      continue;
    }
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
      GError* raw = nullptr;
      if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
        ErrorPtr error(raw);
        fail("Reading a keyring item", error.get());
      }
      value.reset(secret_item_get_secret(item));
    }
    if (!value) return std::nullopt;
    const gchar* text = secret_value_get_text(value.get());  // null when not valid UTF-8
    if (!text) return std::nullopt;
    return QString::fromUtf8(text);
  }
  if (sawLocked) throw KeychainError(KeychainError::Kind::locked, QString::fromUtf8(kLockedText));
  return std::nullopt;
}

void writeItem(SecretService* svc, const QUuid& accountId, const QString& key, const QString& password) {
  GError* raw = nullptr;
  GObjectPtr<SecretCollection> collection(
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  ErrorPtr error(raw);
  if (error) fail("Opening the default keyring", error.get());
  if (!collection) throw KeychainError(KeychainError::Kind::unavailable, QStringLiteral("There is no default keyring"));
  if (lockedNow(collection.get(), "org.freedesktop.Secret.Collection"))
    throw KeychainError(KeychainError::Kind::locked, QString::fromUtf8(kLockedText));
  const QByteArray utf8 = password.toUtf8();
  ValuePtr value(secret_value_new(utf8.constData(), utf8.size(), "text/plain"));
  const Attributes attrs = itemAttributes(accountId, key);
  const QByteArray label = (QStringLiteral("TovrinMail ") + accountName(accountId, key)).toUtf8();
  // REPLACE updates the item with the same attributes in place: the old value stays until the
  // new one is stored.
  GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), &kSchema, attrs.get(), label.constData(),
                                                      value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
  error.reset(raw);
  if (error || !item) fail("Storing a keyring item", error.get());
}

// Deletes every item found; returns the first failure's error after trying them all.
std::optional<KeychainError> deleteItems(const ItemList& found) {
  std::optional<KeychainError> first;
  for (SecretItem* item : found.items()) {
    GError* raw = nullptr;
    if (secret_item_delete_sync(item, nullptr, &raw)) continue;
    ErrorPtr error(raw);
    try {
      fail("Deleting a keyring item", error.get());
    } catch (const KeychainError& e) {
      if (!first) first = e;
    }
  }
  return first;
}

Attributes legacyAttributes(const QUuid& accountId) {
  return attributes({{"service", QString::fromLatin1(serviceName)}, {"account", uuidKeyText(accountId)}});
}

// An item of the older layout may be taken as `key` only when it says it holds that secret, or
// says nothing and `key` is a password name.
bool legacyItemHolds(SecretItem* item, const QString& key) {
  GHashTable* attrs = secret_item_get_attributes(item);
  const auto* named = static_cast<const gchar*>(g_hash_table_lookup(attrs, "secret_name"));
  const bool holds = named ? QString::fromUtf8(named) == key : isLegacyItemName(key);
  g_hash_table_unref(attrs);
  return holds;
}

}  // namespace

const char* sentenceFor(const KeychainError& error) {
  return error.kind() == KeychainError::Kind::locked ? kLockedText : kUnavailableText;
}

bool isLegacyItemName(const QString& key) {
  return key == QLatin1String("imap_password") || key == QLatin1String("ews_basic_password") ||
         key == QLatin1String("eas_password");
}

namespace {

std::optional<QString> loadPasswordNow(const QUuid& accountId, const QString& key) {
  const QString name = accountName(accountId, key);
  {
    QMutexLocker lock(&g_cacheLock);
    if (auto it = g_cache.constFind(name); it != g_cache.cend()) return *it;
  }
  QMutexLocker keychain(&g_keychainLock);
  GObjectPtr<SecretService> svc(service());
  const Attributes exact = attributes({{"service", QString::fromLatin1(serviceName)}, {"account", name}});
  if (auto value = readFirst(search(svc.get(), exact.get()))) {
    QMutexLocker lock(&g_cacheLock);
    g_cache.insert(name, *value);
    return value;
  }

  // The older layout: one item named by the bare account id.
  const Attributes legacy = legacyAttributes(accountId);
  const ItemList old = search(svc.get(), legacy.get());
  ItemList holding;
  for (SecretItem* item : old.items()) {
    if (legacyItemHolds(item, key)) holding.list = g_list_append(holding.list, g_object_ref(item));
  }
  const auto value = readFirst(holding);
  if (!value) return std::nullopt;
  writeItem(svc.get(), accountId, key, *value);
  {
    QMutexLocker lock(&g_cacheLock);
    g_cache.insert(name, *value);
  }
  // The new item exists; a failed delete leaves a harmless copy in the old place.
  (void)deleteItems(holding);
  return value;
}

void savePasswordNow(const QUuid& accountId, const QString& key, const QString& password) {
  QMutexLocker keychain(&g_keychainLock);
  GObjectPtr<SecretService> svc(service());
  writeItem(svc.get(), accountId, key, password);
  QMutexLocker lock(&g_cacheLock);
  g_cache.insert(accountName(accountId, key), password);
}

void deletePasswordNow(const QUuid& accountId, const QString& key) {
  const QString name = accountName(accountId, key);
  {
    QMutexLocker lock(&g_cacheLock);
    g_cache.remove(name);
  }
  QMutexLocker keychain(&g_keychainLock);
  GObjectPtr<SecretService> svc(service());
  const Attributes exact = attributes({{"service", QString::fromLatin1(serviceName)}, {"account", name}});
  if (auto error = deleteItems(search(svc.get(), exact.get()))) throw *error;
}

void deleteAllAccountSecretsNow(const QUuid& accountId) {
  const QString uuid = uuidKeyText(accountId);
  {
    QMutexLocker lock(&g_cacheLock);
    for (auto it = g_cache.begin(); it != g_cache.end();) {
      if (it.key() == uuid || it.key().startsWith(uuid + QLatin1Char(':'))) {
        it = g_cache.erase(it);
      } else {
        ++it;
      }
    }
  }
  QMutexLocker keychain(&g_keychainLock);
  GObjectPtr<SecretService> svc(service());
  const Attributes byAccount = attributes({{"service", QString::fromLatin1(serviceName)}, {"account_id", uuid}});
  const Attributes legacy = legacyAttributes(accountId);
  auto first = deleteItems(search(svc.get(), byAccount.get()));
  auto second = deleteItems(search(svc.get(), legacy.get()));
  if (first) throw *first;
  if (second) throw *second;
}

// A service that went away (or failed) is let go, so the next call reaches the keyring anew
// once it is back: the old connection's session is no use to a keyring started again.
template <class F>
auto reconnecting(F&& work) {
  try {
    return work();
  } catch (const KeychainError& e) {
    if (e.kind() != KeychainError::Kind::locked) {
      QMutexLocker keychain(&g_keychainLock);
      secret_service_disconnect();
    }
    throw;
  }
}

}  // namespace

std::optional<QString> loadPassword(const QUuid& accountId, const QString& key) {
  return reconnecting([&] { return loadPasswordNow(accountId, key); });
}

void savePassword(const QUuid& accountId, const QString& key, const QString& password) {
  if (password.isEmpty()) {
    deletePassword(accountId, key);
    return;
  }
  reconnecting([&] { savePasswordNow(accountId, key, password); });
}

void deletePassword(const QUuid& accountId, const QString& key) {
  reconnecting([&] { deletePasswordNow(accountId, key); });
}

void deleteAllAccountSecrets(const QUuid& accountId) {
  reconnecting([&] { deleteAllAccountSecretsNow(accountId); });
}

void clearMemoryCache() {
  QMutexLocker lock(&g_cacheLock);
  g_cache.clear();
}

}  // namespace KeychainStore

}  // namespace tovrin_app
