/*
 * Builds account-scoped ids and converts them to flat string keys and back. The encode_storage_key
 * overloads share one template, which writes the account UUID and then each part behind a
 * separator byte; decode_storage_key reverses this once told how many parts to expect. MailboxId
 * and MessageId trim the provider's id on creation, so keys built from such ids carry the trimmed
 * form.
 */
#include "tovrin_domain/ids.hpp"

#include "tovrin_domain/text.hpp"

namespace tovrin_domain {
namespace {

constexpr char kSeparator = '\x1E';

template <typename Parts>
std::string encode(const AccountId& account, const Parts& parts) {
  // Parts go in unescaped, so a key decodes to the same parts only when none of them contains the
  // separator byte.
  std::string key = account.uuid.to_string();
  for (const auto& part : parts) {
    key.push_back(kSeparator);
    key.append(part);
  }
  return key;
}

}  // namespace

AccountId AccountId::create() { return AccountId{Uuid::create_v4()}; }

AccountId AccountId::parse(std::string_view text) { return AccountId{Uuid::parse(text)}; }

std::optional<AccountId> AccountId::try_parse(std::string_view text) noexcept {
  if (auto u = Uuid::try_parse(text)) return AccountId{*u};
  return std::nullopt;
}

std::string normalize(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

std::string normalize_provider_message_id(std::string_view text) { return normalize(text); }

std::string encode_storage_key(const AccountId& account, std::span<const std::string_view> parts) {
  return encode(account, parts);
}

std::string encode_storage_key(const AccountId& account, std::initializer_list<std::string_view> parts) {
  return encode(account, parts);
}

std::string encode_storage_key(const AccountId& account, const std::vector<std::string>& parts) {
  return encode(account, parts);
}

// With expected_parts 1, a UUID, a separator and "abc" give the single part "abc", while a bare
// UUID gives nullopt. An empty part is kept as an empty string.
std::optional<DecodedStorageKey> decode_storage_key(std::size_t expected_parts, std::string_view key) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = key.find(kSeparator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(key.substr(start));
      break;
    }
    pieces.push_back(key.substr(start, at - start));
    start = at + 1;
    // A key with too many pieces is useless; stop early on hostile input.
    if (pieces.size() > expected_parts + 1) return std::nullopt;
  }
  // The last piece is added after the check inside the loop, so this catches one piece too many as
  // well as too few.
  if (pieces.size() != expected_parts + 1) return std::nullopt;
  // Accepts the spellings Uuid::try_parse takes, such as upper case, so encoding the result again
  // may give different bytes.
  auto account = AccountId::try_parse(pieces.front());
  if (!account) return std::nullopt;
  DecodedStorageKey out{*account, {}};
  out.parts.reserve(expected_parts);
  for (std::size_t i = 1; i < pieces.size(); ++i) out.parts.emplace_back(pieces[i]);
  return out;
}

MailboxId MailboxId::create(const AccountId& account, std::string_view provider_mailbox_id) {
  return MailboxId{account, normalize(provider_mailbox_id)};
}

std::string MailboxId::storage_key() const { return encode_storage_key(account_id, {provider_mailbox_id}); }

MessageId MessageId::create(const AccountId& account, std::string_view provider_message_id) {
  return MessageId{account, normalize_provider_message_id(provider_message_id)};
}

std::string MessageId::storage_key() const { return encode_storage_key(account_id, {provider_message_id}); }

}  // namespace tovrin_domain
