#include "tovrin_providers_eas/out_of_office.hpp"

#include <cstdint>
#include <limits>

#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_eas/commands.hpp"
#include "tovrin_providers_eas/wbxml.hpp"

namespace tovrin_providers_eas {

using dom::ProviderError;
namespace text = tovrin_providers_common::text;

namespace {

// A signed 32-bit decimal: optional sign, then digits only.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(v);
}

std::optional<dom::Timestamp> oof_time(std::string_view xml, std::string_view tag) {
  auto t = wbxml::extract_tag_text(xml, tag);
  if (!t) return std::nullopt;
  if (auto v = wbxml::parse_rfc3339(*t)) return v;
  return wbxml::parse_utc_pattern(*t, false);
}

}  // namespace

std::optional<dom::OutOfOfficeSettings> parse_settings_oof(std::string_view xml) {
  auto status = wbxml::extract_tag_text(xml, "Status");
  if (status && !status->empty() && *status != "1") return std::nullopt;
  dom::OutOfOfficeSettings s;
  std::string state = wbxml::extract_tag_text(xml, "OofState").value_or("0");
  auto n = parse_i32(text::trim_unicode(state));
  s.is_enabled = n && *n != 0;
  s.starts_at = oof_time(xml, "StartTime");
  s.ends_at = oof_time(xml, "EndTime");
  auto internal = wbxml::extract_tag_text(xml, "ReplyMessage");
  if (!internal) internal = wbxml::first_tag_value_in_container(xml, "AppliesToInternal", "ReplyMessage");
  s.internal_message = internal.value_or("");
  auto external = wbxml::first_tag_value_in_container(xml, "AppliesToExternalKnown", "ReplyMessage");
  if (!external) external = wbxml::first_tag_value_in_container(xml, "AppliesToExternalUnknown", "ReplyMessage");
  s.external_message = external.value_or(s.internal_message);
  s.audience = dom::OutOfOfficeAudience::all;
  s.decline_meeting_invitations = false;
  return s;
}

EasOutOfOfficeOps::EasOutOfOfficeOps(ProviderContext context)
    : active_sync_url_(resolve_active_sync_url(context, true)), context_(std::move(context)) {}

std::pair<std::string, std::string> EasOutOfOfficeOps::credentials() const { return eas_credentials(context_, true); }

std::string EasOutOfOfficeOps::settings_post(std::string body) const {
  EasHttpReply reply = post_command(active_sync_url_, context_, true, "Settings", std::move(body));
  if (reply.status < 200 || reply.status > 299) {
    throw ProviderError::server_rejected("EAS Settings HTTP " + std::to_string(reply.status) + ": " +
                                         reply_prefix(reply.body));
  }
  auto xml = wbxml::decode_to_xml(reply.body);
  if (!xml) throw ProviderError::parse_failed("EAS WBXML decode failed");
  return std::move(*xml);
}

dom::OutOfOfficeSettings EasOutOfOfficeOps::fetch_out_of_office() const {
  auto settings = parse_settings_oof(settings_post(wbxml::encode_settings_get_oof()));
  if (!settings) throw ProviderError::parse_failed("ActiveSync OOF settings parse failed");
  return *settings;
}

void EasOutOfOfficeOps::apply_out_of_office(const dom::OutOfOfficeSettings& settings) const {
  std::int32_t state = 0;
  if (settings.is_enabled) state = (settings.starts_at || settings.ends_at) ? 2 : 1;
  const std::string& external =
      settings.external_message.empty() ? settings.internal_message : settings.external_message;
  std::string answer = settings_post(wbxml::encode_settings_set_oof(state, settings.starts_at, settings.ends_at,
                                                                    settings.internal_message, external));
  auto status = wbxml::extract_tag_text(answer, "Status");
  if (status && *status != "1") throw ProviderError::server_rejected("ActiveSync OOF update failed");
}

dom::OutOfOfficeSettings EasOutOfOfficeProvider::fetch_out_of_office(dom::AccountId) const {
  return ops_.fetch_out_of_office();
}

void EasOutOfOfficeProvider::apply_out_of_office(dom::AccountId, const dom::OutOfOfficeSettings& settings) const {
  ops_.apply_out_of_office(settings);
}

}  // namespace tovrin_providers_eas
