#pragma once
// Identities of the application's records and their one-line storage keys.
// Plain immutable values: compared, hashed and copied freely; never touch storage.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin_app {

// One instant in UTC (nanoseconds since the Unix epoch), the time type of every record.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
// Raw bytes (message sources, contact pictures).
using Bytes = std::vector<std::uint8_t>;

// Nanoseconds since 1970 only reach 1677-2262. A date outside (a server's "never", 9999-12-31) is
// held at the first instant of 1678 or of 2262 instead of overflowing; the months to the true
// limits leave room for the day arithmetic done on instants.
Instant instantFromUnixSeconds(std::int64_t seconds, std::int64_t nanos = 0);
Instant instantFromUnixMillis(std::int64_t millis);

// A 16-byte UUID.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A fresh random (version 4) UUID.
  static Uuid random();
  // The 36-character hyphenated form, either letter case, nothing around it.
  static std::optional<Uuid> parse(std::string_view text);
  std::string upperText() const;
  std::string lowerText() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// The identity of an account. JSON: the lower-case UUID text; settings keys, keychain
// names and storage keys use the upper-case text.
struct AccountID {
  Uuid rawValue;

  AccountID() : rawValue(Uuid::random()) {}
  explicit AccountID(Uuid uuid) : rawValue(uuid) {}

  std::string uuidString() const { return rawValue.upperText(); }

  friend bool operator==(const AccountID&, const AccountID&) = default;
  friend auto operator<=>(const AccountID&, const AccountID&) = default;
};

// Joins and splits storage keys: the upper-case account UUID and the components, joined
// by the record separator U+001E.
struct TovrinStorageKey {
  static constexpr char separator = '\x1e';
  static std::string encode(const AccountID& accountId, const std::vector<std::string_view>& components);
  // Exactly `components` pieces after the UUID, else nothing; pieces are left untouched.
  static std::optional<std::pair<AccountID, std::vector<std::string>>> decode(std::size_t components,
                                                                              std::string_view key);
};

struct MailboxID {
  AccountID accountId{Uuid{}};
  // The nil account and empty texts (a value to be assigned over).
  MailboxID() = default;
  std::string providerMailboxId;

  // Trims the provider id.
  MailboxID(AccountID accountId, std::string_view providerMailboxId);
  // Stores the text as given (the JSON reader's path).
  static MailboxID verbatim(AccountID accountId, std::string providerMailboxId);
  static std::optional<MailboxID> fromStorageKey(std::string_view key);
  static std::string normalize(std::string_view providerMailboxId);
  std::string storageKey() const;

  friend bool operator==(const MailboxID&, const MailboxID&) = default;
};

struct MessageID {
  AccountID accountId{Uuid{}};
  // The nil account and empty texts (a value to be assigned over).
  MessageID() = default;
  std::string providerMessageId;

  MessageID(AccountID accountId, std::string_view providerMessageId);
  static MessageID verbatim(AccountID accountId, std::string providerMessageId);
  static std::optional<MessageID> fromStorageKey(std::string_view key);
  static std::string normalizeProviderMessageId(std::string_view providerMessageId);
  std::string storageKey() const;

  friend bool operator==(const MessageID&, const MessageID&) = default;
};

struct ContactID {
  AccountID accountId{Uuid{}};
  // The nil account and empty texts (a value to be assigned over).
  ContactID() = default;
  std::string providerContactId;

  ContactID(AccountID accountId, std::string_view providerContactId);
  static ContactID verbatim(AccountID accountId, std::string providerContactId);
  static std::optional<ContactID> fromStorageKey(std::string_view key);
  std::string storageKey() const;

  friend bool operator==(const ContactID&, const ContactID&) = default;
};

struct CalendarEventID {
  AccountID accountId{Uuid{}};
  // The nil account and empty texts (a value to be assigned over).
  CalendarEventID() = default;
  std::string calendarId;
  std::string providerEventId;

  CalendarEventID(AccountID accountId, std::string_view calendarId, std::string_view providerEventId);
  static CalendarEventID verbatim(AccountID accountId, std::string calendarId, std::string providerEventId);
  static std::optional<CalendarEventID> fromStorageKey(std::string_view key);
  std::string storageKey() const;

  friend bool operator==(const CalendarEventID&, const CalendarEventID&) = default;
};

struct ReminderTaskID {
  AccountID accountId{Uuid{}};
  // The nil account and empty texts (a value to be assigned over).
  ReminderTaskID() = default;
  std::string listId;
  std::string providerTaskId;

  ReminderTaskID(AccountID accountId, std::string_view listId, std::string_view providerTaskId);
  static ReminderTaskID verbatim(AccountID accountId, std::string listId, std::string providerTaskId);
  static std::optional<ReminderTaskID> fromStorageKey(std::string_view key);
  std::string storageKey() const;

  friend bool operator==(const ReminderTaskID&, const ReminderTaskID&) = default;
};

// The item that presents the account management sheet for one account.
struct ManageAccountsSheetAccountId {
  AccountID accountId;
  const Uuid& id() const { return accountId.rawValue; }
  friend bool operator==(const ManageAccountsSheetAccountId&, const ManageAccountsSheetAccountId&) = default;
};

// Hash mixing shared by the records' hash functions.
inline void hashCombine(std::size_t& seed, std::size_t value) noexcept {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
template <class T>
void hashMix(std::size_t& seed, const T& v) {
  hashCombine(seed, std::hash<T>{}(v));
}
template <class T>
void hashMix(std::size_t& seed, const std::optional<T>& v) {
  hashCombine(seed, v ? 1 : 0);
  if (v) hashMix(seed, *v);
}

std::size_t hashValue(const Uuid& v) noexcept;
std::size_t hashValue(const AccountID& v) noexcept;
std::size_t hashValue(const MailboxID& v) noexcept;
std::size_t hashValue(const MessageID& v) noexcept;
std::size_t hashValue(const ContactID& v) noexcept;
std::size_t hashValue(const CalendarEventID& v) noexcept;
std::size_t hashValue(const ReminderTaskID& v) noexcept;

}  // namespace tovrin_app

#define TOVRIN_APP_STD_HASH(Type)                                                                         \
  template <>                                                                                             \
  struct std::hash<tovrin_app::Type> {                                                                    \
    std::size_t operator()(const tovrin_app::Type& v) const noexcept { return tovrin_app::hashValue(v); } \
  };

TOVRIN_APP_STD_HASH(Uuid)
TOVRIN_APP_STD_HASH(AccountID)
TOVRIN_APP_STD_HASH(MailboxID)
TOVRIN_APP_STD_HASH(MessageID)
TOVRIN_APP_STD_HASH(ContactID)
TOVRIN_APP_STD_HASH(CalendarEventID)
TOVRIN_APP_STD_HASH(ReminderTaskID)
