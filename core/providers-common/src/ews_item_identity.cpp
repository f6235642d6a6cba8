#include "tovrin_providers_common/ews_item_identity.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tovrin_providers_common/text.hpp"

namespace tovrin_providers_common::ews_item_identity {

namespace {

bool is_legacy_json(std::string_view rest) { return rest.size() >= 3 && rest.substr(0, 3) == "eyJ"; }

std::optional<std::string> non_empty_string_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  std::string s = it->get<std::string>();
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<LegacyJsonId> try_decode(std::string_view rest) {
  try {
    return decode_legacy_json(rest);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace

std::string stable_provider_message_id(std::string_view item_id) {
  return std::string(kStablePrefix) + std::string(item_id);
}

std::string change_key_sync_version(std::string_view change_key) {
  return std::string(kChangeKeyPrefix) + std::string(change_key);
}

std::optional<std::string> change_key_from_sync_version(const std::optional<std::string>& sync_version) {
  if (!sync_version) return std::nullopt;
  std::string_view t = text::trim_unicode(*sync_version);
  if (!text::starts_with(t, kChangeKeyPrefix) || t.size() == kChangeKeyPrefix.size()) return std::nullopt;
  return std::string(t.substr(kChangeKeyPrefix.size()));
}

std::optional<std::string> item_id_from_provider_message_id(std::string_view provider_message_id) {
  std::string_view t = text::trim_unicode(provider_message_id);
  if (text::starts_with(t, kStablePrefix)) {
    std::string_view rest = t.substr(kStablePrefix.size());
    if (rest.empty()) return std::nullopt;
    if (is_legacy_json(rest)) {
      auto decoded = try_decode(rest);
      return decoded ? decoded->item_id : std::nullopt;
    }
    return std::string(rest);
  }
  if (text::starts_with(t, kLegacyPlainPrefix) && t.size() > kLegacyPlainPrefix.size()) {
    return std::string(t.substr(kLegacyPlainPrefix.size()));
  }
  return std::nullopt;
}

std::optional<std::string> change_key_from_legacy_provider_message_id(std::string_view provider_message_id) {
  std::string_view t = text::trim_unicode(provider_message_id);
  if (!text::starts_with(t, kStablePrefix)) return std::nullopt;
  std::string_view rest = t.substr(kStablePrefix.size());
  if (!is_legacy_json(rest)) return std::nullopt;
  auto decoded = try_decode(rest);
  return decoded ? decoded->change_key : std::nullopt;
}

LegacyJsonId decode_legacy_json(std::string_view base64_text) {
  std::optional<std::string> bytes = text::base64_decode(base64_text);
  if (!bytes) throw std::invalid_argument("b64");
  nlohmann::json value;
  try {
    // The depth of a hostile value is bounded by its small size; ids are short.
    if (bytes->size() > 64 * 1024) throw std::invalid_argument("legacy EWS id too long");
    value = nlohmann::json::parse(*bytes);
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(e.what());
  }
  return LegacyJsonId{non_empty_string_member(value, "i"), non_empty_string_member(value, "c")};
}

ItemRef item_ref(std::string_view provider_message_id, const std::optional<std::string>& sync_version) {
  std::optional<std::string> item_id = item_id_from_provider_message_id(provider_message_id);
  if (!item_id) throw std::invalid_argument("EWS: not an EWS item id");
  std::optional<std::string> change_key = change_key_from_sync_version(sync_version);
  if (!change_key) change_key = change_key_from_legacy_provider_message_id(provider_message_id);
  if (!change_key) throw std::invalid_argument("EWS: missing ChangeKey");
  return ItemRef{std::move(*item_id), std::move(*change_key)};
}

tovrin_domain::Message normalize_provider_message_id(const tovrin_domain::Message& message) {
  tovrin_domain::Message copy = message;
  std::optional<std::string> item_id = item_id_from_provider_message_id(message.provider_message_id);
  if (!item_id) return copy;
  std::string stable = stable_provider_message_id(*item_id);
  if (stable == message.provider_message_id) return copy;
  copy.id = tovrin_domain::MessageId{message.account_id, tovrin_domain::normalize_provider_message_id(stable)};
  copy.provider_message_id = std::move(stable);
  return copy;
}

std::optional<std::string> dedupe_key_for_message(const tovrin_domain::Message& message) {
  std::optional<std::string> item_id = item_id_from_provider_message_id(message.provider_message_id);
  if (!item_id) return std::nullopt;
  return message.account_id.to_string() + "|ews:" + *item_id;
}

tovrin_domain::Message prefer_richer_duplicate(const tovrin_domain::Message& first,
                                               const tovrin_domain::Message& second) {
  auto rich = [](const tovrin_domain::Message& m) {
    return m.store_has_body_payload || (m.body_html && !m.body_html->empty()) ||
           (m.body_plain && !m.body_plain->empty()) || (m.raw_rfc822 && !m.raw_rfc822->empty());
  };
  bool a = rich(first);
  bool b = rich(second);
  if (a != b) return a ? first : second;
  return second.received_at > first.received_at ? second : first;
}

}  // namespace tovrin_providers_common::ews_item_identity
