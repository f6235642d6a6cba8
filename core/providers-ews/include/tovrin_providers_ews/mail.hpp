#pragma once
// The Exchange mail provider: folders, sync pages, fetch, send, drafts and message changes.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_ews/auth.hpp"

namespace tovrin_providers_ews::ews::mail {

namespace dom = tovrin_domain;

inline constexpr std::string_view kDistinguishedPrefix = "ewsdf:";
inline constexpr std::string_view kFolderIdPrefix = "ewsfid:";

// Attribute values of the mail requests (ItemId, ChangeKey, folder ids): & < > and ".
std::string xml_escape(std::string_view text);

// (ItemId, ChangeKey) of t:ItemId, else ItemId; both must be non-empty.
std::optional<std::pair<std::string, std::string>> parse_item_ref_from_xml(std::string_view text);

}  // namespace tovrin_providers_ews::ews::mail
