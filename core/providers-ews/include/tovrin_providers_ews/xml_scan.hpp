#pragma once
// Readers of EWS reply texts (forward substring searches, no document tree) and the
// element-text escaper of the sync states written into requests.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/provider_results.hpp"

namespace tovrin_providers_ews::ews::xml_scan {

// The item elements of a reply ("t:", "m:" and unprefixed Message), document order, each distinct text once.
std::vector<std::string> extract_message_chunks(std::string_view reply);
// The trimmed, non-empty Id of the change element's ItemId.
std::optional<std::string> item_id_from_change_chunk(std::string_view chunk);
std::vector<std::string> deleted_item_ids_from_sync_folder_items(std::string_view reply);
std::vector<tovrin_domain::EwsReadFlagChange> read_flag_changes_from_sync_folder_items(std::string_view reply);
// The three includes-last markers read true when absent, so a reply without one ends a page loop.
bool includes_last_item_in_range_from_sync_folder_items(std::string_view reply);
bool find_item_includes_last_item(std::string_view reply);
bool includes_last_folder_in_range(std::string_view reply);
std::vector<std::string> item_ids_from_find_item_response(std::string_view reply);
// The last Subject header of the first 96,000 bytes of a raw message (only when valid UTF-8).
std::optional<std::string> scan_mime_headers(std::string_view raw_mime);
inline constexpr std::size_t kMimeHeaderScanLimit = 96'000;

// True exactly when the trimmed text is "true" in any ASCII letter case.
bool parse_ews_bool(std::string_view text);

// Element text: & < > escaped (and characters XML cannot carry made safe).
std::string escape_element(std::string_view text);

// The role of a folder by its display name, for mail folder classes only.
tovrin_domain::MailboxRole role_for_folder(std::string_view display_name, std::string_view folder_class);

}  // namespace tovrin_providers_ews::ews::xml_scan
