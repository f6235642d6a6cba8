#pragma once
// How an EWS item's ItemId and ChangeKey are kept in a Message, older id forms included.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tovrin_domain/message.hpp"

namespace tovrin_providers_common::ews_item_identity {

inline constexpr std::string_view kStablePrefix = "ewsitem:";
inline constexpr std::string_view kLegacyPlainPrefix = "ewsid:";
inline constexpr std::string_view kChangeKeyPrefix = "ewsck:";

std::string stable_provider_message_id(std::string_view item_id);
std::string change_key_sync_version(std::string_view change_key);
std::optional<std::string> change_key_from_sync_version(const std::optional<std::string>& sync_version);
std::optional<std::string> item_id_from_provider_message_id(std::string_view provider_message_id);
std::optional<std::string> change_key_from_legacy_provider_message_id(std::string_view provider_message_id);

// The "i" and "c" members of a legacy base64 JSON id, each only when a non-empty string.
struct LegacyJsonId {
  std::optional<std::string> item_id;
  std::optional<std::string> change_key;
};
// Throws std::invalid_argument: "b64" for bad base64, else the JSON reader's message.
LegacyJsonId decode_legacy_json(std::string_view base64_text);

struct ItemRef {
  std::string item_id;
  std::string change_key;
};
// Throws std::invalid_argument "EWS: not an EWS item id" or "EWS: missing ChangeKey".
ItemRef item_ref(std::string_view provider_message_id, const std::optional<std::string>& sync_version);

tovrin_domain::Message normalize_provider_message_id(const tovrin_domain::Message& message);
std::optional<std::string> dedupe_key_for_message(const tovrin_domain::Message& message);
tovrin_domain::Message prefer_richer_duplicate(const tovrin_domain::Message& first,
                                               const tovrin_domain::Message& second);

}  // namespace tovrin_providers_common::ews_item_identity
