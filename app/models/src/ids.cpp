/*
 * Builds the identities the application uses: random and parsed UUIDs, and composite IDs that join
 * an account with one or two provider texts. Public constructors trim the provider texts, while
 * the verbatim factories keep them as given. Each composite ID can be written as a storage key,
 * the account UUID followed by its components, and read back through TovrinStorageKey. Hashes are
 * built from the same parts. The time helpers at the top turn Unix times into instants, clamped to
 * the range that 64-bit nanoseconds can hold.
 */
#include "tovrin_app/ids.hpp"

#include <openssl/rand.h>

#include <stdexcept>

#include "tovrin_app/text.hpp"
#include "tovrin_domain/uuid.hpp"

namespace tovrin_app {

// Values outside 1678 to 2262 are clamped to the nearer limit instead of overflowing. The nanos
// may be negative or exceed a second.
Instant instantFromUnixSeconds(std::int64_t seconds, std::int64_t nanos) {
  constexpr std::int64_t kFirst = -9'214'560'000;  // 1678-01-01T00:00:00Z
  constexpr std::int64_t kLast = 9'214'646'400;    // 2262-01-01T00:00:00Z
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  // Whole seconds of `nanos` first, so neither sum below can overflow.
  const bool far = seconds < kFirst - 1 || seconds > kLast + 1;
  if (!far) {
    // Carries whole seconds over: 10 s with 2'500'000'000 ns becomes 12 s with 500'000'000 ns. The
    // remainder keeps its sign and stays below one second in size.
    seconds += nanos / kPerSecond;
    nanos %= kPerSecond;
  }
  // On the limit itself the sign of nanos decides, as even one nanosecond earlier lies outside the
  // range.
  if (seconds < kFirst || (seconds == kFirst && nanos < 0)) return Instant{std::chrono::seconds{kFirst}};
  if (seconds > kLast || (seconds == kLast && nanos > 0)) return Instant{std::chrono::seconds{kLast}};
  return Instant{std::chrono::seconds{seconds} + std::chrono::nanoseconds{nanos}};
}

Instant instantFromUnixMillis(std::int64_t millis) {
  // Division and remainder both round towards zero, so negative times work as well: -1500 ms gives
  // -1 s and -500'000'000 ns, together -1.5 s.
  return instantFromUnixSeconds(millis / 1000, (millis % 1000) * 1'000'000);
}

namespace {

std::string uuidText(const Uuid& u, const char* digits) {
  std::string out;
  out.reserve(36);
  for (std::size_t k = 0; k < 16; ++k) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping, 36 characters in all.
    if (k == 4 || k == 6 || k == 8 || k == 10) out += '-';
    out += digits[u.bytes[k] >> 4];
    out += digits[u.bytes[k] & 15];
  }
  return out;
}

std::string trimmedCopy(std::string_view s) { return std::string(text::trimmed(s)); }

}  // namespace

Uuid Uuid::random() {
  Uuid u;
  // A failure throws, since a UUID left unfilled could collide with others.
  if (RAND_bytes(u.bytes.data(), static_cast<int>(u.bytes.size())) != 1)
    throw std::runtime_error("the system random source failed");
  // Marks the UUID as version 4: the high half of byte 6 becomes 4, so 0xAB turns into 0x4B.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits to 10, the RFC variant: 0xFF turns into 0xBF.
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

std::optional<Uuid> Uuid::parse(std::string_view t) {
  // The core's reader, held to the one form the application writes.
  if (t.size() != 36) return std::nullopt;
  const auto read = tovrin_domain::Uuid::try_parse(t);
  if (!read) return std::nullopt;
  Uuid u;
  u.bytes = read->bytes;
  return u;
}

std::string Uuid::upperText() const { return uuidText(*this, "0123456789ABCDEF"); }
std::string Uuid::lowerText() const { return uuidText(*this, "0123456789abcdef"); }

// Joins the upper-case account UUID and the components with the separator. Components are not
// escaped, so they must not contain the separator themselves: decode counts the pieces.
std::string TovrinStorageKey::encode(const AccountID& accountId, const std::vector<std::string_view>& components) {
  std::string key = accountId.rawValue.upperText();
  for (auto c : components) {
    key += separator;
    key.append(c);
  }
  return key;
}

// Splits the key at each separator and keeps empty pieces, so an empty component survives the
// round trip. The caller says how many components it expects.
std::optional<std::pair<AccountID, std::vector<std::string>>> TovrinStorageKey::decode(std::size_t components,
                                                                                       std::string_view key) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto at = key.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(key.substr(start));
      break;
    }
    pieces.push_back(key.substr(start, at - start));
    start = at + 1;
  }
  // The account is the extra piece: a key with two components must split into exactly three.
  if (pieces.size() != components + 1) return std::nullopt;
  auto uuid = Uuid::parse(pieces.front());
  if (!uuid) return std::nullopt;
  std::vector<std::string> rest;
  for (std::size_t k = 1; k < pieces.size(); ++k) rest.emplace_back(pieces[k]);
  return std::make_pair(AccountID(*uuid), std::move(rest));
}

// ---- composite identities ----

MailboxID::MailboxID(AccountID a, std::string_view p) : accountId(a), providerMailboxId(normalize(p)) {}
// Starts from an empty ID and fills the fields directly, which bypasses the trimming in the
// constructor. The other verbatim factories work the same way.
MailboxID MailboxID::verbatim(AccountID a, std::string p) {
  MailboxID id;
  id.accountId = a;
  id.providerMailboxId = std::move(p);
  return id;
}
std::string MailboxID::normalize(std::string_view p) { return trimmedCopy(p); }
std::string MailboxID::storageKey() const { return TovrinStorageKey::encode(accountId, {providerMailboxId}); }
std::optional<MailboxID> MailboxID::fromStorageKey(std::string_view key) {
  auto d = TovrinStorageKey::decode(1, key);
  if (!d) return std::nullopt;
  // Rebuilds through the constructor, so blanks around the stored text are trimmed here too.
  return MailboxID(d->first, d->second[0]);
}

MessageID::MessageID(AccountID a, std::string_view p)
    : accountId(a), providerMessageId(normalizeProviderMessageId(p)) {}
MessageID MessageID::verbatim(AccountID a, std::string p) {
  MessageID id;
  id.accountId = a;
  id.providerMessageId = std::move(p);
  return id;
}
std::string MessageID::normalizeProviderMessageId(std::string_view p) { return trimmedCopy(p); }
std::string MessageID::storageKey() const { return TovrinStorageKey::encode(accountId, {providerMessageId}); }
// The key does not record which kind of ID it belongs to. Mailbox, message and contact keys share
// one layout, so the caller must know which type to read.
std::optional<MessageID> MessageID::fromStorageKey(std::string_view key) {
  auto d = TovrinStorageKey::decode(1, key);
  if (!d) return std::nullopt;
  return MessageID(d->first, d->second[0]);
}

ContactID::ContactID(AccountID a, std::string_view p) : accountId(a), providerContactId(trimmedCopy(p)) {}
ContactID ContactID::verbatim(AccountID a, std::string p) {
  ContactID id;
  id.accountId = a;
  id.providerContactId = std::move(p);
  return id;
}
std::string ContactID::storageKey() const { return TovrinStorageKey::encode(accountId, {providerContactId}); }
std::optional<ContactID> ContactID::fromStorageKey(std::string_view key) {
  auto d = TovrinStorageKey::decode(1, key);
  if (!d) return std::nullopt;
  return ContactID(d->first, d->second[0]);
}

CalendarEventID::CalendarEventID(AccountID a, std::string_view c, std::string_view p)
    : accountId(a), calendarId(trimmedCopy(c)), providerEventId(trimmedCopy(p)) {}
CalendarEventID CalendarEventID::verbatim(AccountID a, std::string c, std::string p) {
  CalendarEventID id;
  id.accountId = a;
  id.calendarId = std::move(c);
  id.providerEventId = std::move(p);
  return id;
}
// The order of the components is part of the format: fromStorageKey reads the calendar first and
// the event second.
std::string CalendarEventID::storageKey() const {
  return TovrinStorageKey::encode(accountId, {calendarId, providerEventId});
}
std::optional<CalendarEventID> CalendarEventID::fromStorageKey(std::string_view key) {
  auto d = TovrinStorageKey::decode(2, key);
  if (!d) return std::nullopt;
  return CalendarEventID(d->first, d->second[0], d->second[1]);
}

ReminderTaskID::ReminderTaskID(AccountID a, std::string_view l, std::string_view p)
    : accountId(a), listId(trimmedCopy(l)), providerTaskId(trimmedCopy(p)) {}
ReminderTaskID ReminderTaskID::verbatim(AccountID a, std::string l, std::string p) {
  ReminderTaskID id;
  id.accountId = a;
  id.listId = std::move(l);
  id.providerTaskId = std::move(p);
  return id;
}
std::string ReminderTaskID::storageKey() const { return TovrinStorageKey::encode(accountId, {listId, providerTaskId}); }
std::optional<ReminderTaskID> ReminderTaskID::fromStorageKey(std::string_view key) {
  // The 2 must match the number of components that storageKey writes; with another count, decode
  // would refuse the keys.
  auto d = TovrinStorageKey::decode(2, key);
  if (!d) return std::nullopt;
  return ReminderTaskID(d->first, d->second[0], d->second[1]);
}

// ---- hashing ----

std::size_t hashValue(const Uuid& v) noexcept {
  std::size_t seed = 0;
  for (auto b : v.bytes) hashCombine(seed, b);
  return seed;
}
std::size_t hashValue(const AccountID& v) noexcept { return hashValue(v.rawValue); }

namespace {
// Starts from the account's hash and mixes in the texts from left to right. They are hashed
// exactly as stored, so a verbatim ID with blanks around its text is not treated as the trimmed
// one.
template <class... S>
std::size_t hashParts(const AccountID& a, const S&... texts) {
  std::size_t seed = hashValue(a);
  (hashCombine(seed, std::hash<std::string>{}(texts)), ...);
  return seed;
}
}  // namespace

std::size_t hashValue(const MailboxID& v) noexcept { return hashParts(v.accountId, v.providerMailboxId); }
std::size_t hashValue(const MessageID& v) noexcept { return hashParts(v.accountId, v.providerMessageId); }
std::size_t hashValue(const ContactID& v) noexcept { return hashParts(v.accountId, v.providerContactId); }
std::size_t hashValue(const CalendarEventID& v) noexcept {
  return hashParts(v.accountId, v.calendarId, v.providerEventId);
}
std::size_t hashValue(const ReminderTaskID& v) noexcept { return hashParts(v.accountId, v.listId, v.providerTaskId); }

}  // namespace tovrin_app
