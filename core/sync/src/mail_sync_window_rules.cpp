// The parts of the sync window that need no store.
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/sync_rules.hpp"
#include "tovrin_sync/mail_sync_window.hpp"

namespace tovrin_sync {

namespace {
std::uint32_t clamp_code(std::int32_t code) { return code >= 0 && code <= 7 ? static_cast<std::uint32_t>(code) : 0; }
}  // namespace

std::optional<std::uint32_t> window_code_from_ews_config(std::string_view ews_json) {
  nlohmann::json doc = nlohmann::json::parse(ews_json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("mailSyncFilterType");
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  std::int64_t value = 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    value = static_cast<std::int64_t>(u);
  } else {
    value = it->get<std::int64_t>();
  }
  // Low 32 bits as a signed number.
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xffffffffu));
  return clamp_code(low);
}

std::uint32_t window_code_from_setting(std::string_view text) {
  const std::string trimmed = tovrin_domain::normalize(text);
  std::string_view rest = trimmed;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return 0;
  std::int64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return 0;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return 0;
  return clamp_code(static_cast<std::int32_t>(value));
}

std::optional<Timestamp> cutoff_for_window_code(std::uint32_t code, Timestamp now) {
  return tovrin_domain::local_sync_cutoff(
      tovrin_domain::mail_sync_filter_type_from_setting(static_cast<std::int32_t>(std::min<std::uint32_t>(code, 7))), now);
}

std::vector<Message> filter_messages_for_sync_window(std::vector<Message> messages,
                                                     const std::optional<Timestamp>& cutoff) {
  if (!cutoff) return messages;
  std::erase_if(messages, [&](const Message& m) { return m.received_at < *cutoff; });
  return messages;
}

}  // namespace tovrin_sync
