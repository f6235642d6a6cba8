/*
 * Reads and writes a mailbox's out-of-office settings through the EWS calls GetUserOofSettings and
 * SetUserOofSettings. The ops object settles the mailbox address once, while it is built, and both
 * requests name that address. A fetch turns the reply text into OutOfOfficeSettings by searching
 * for tags; an apply builds the whole settings element from the record and does not look at the
 * reply. The provider class at the end drops the account id, because the context it was built with
 * already fixes the mailbox.
 */
#include "tovrin_providers_ews/oof.hpp"

#include <utility>

#include "ews_time.hpp"
#include "text_util.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/exchange_config.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/body.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_ews::ews::oof {

namespace soap = tovrin_providers_common::soap;
using tovrin_domain::OutOfOfficeSettings;
using tovrin_domain::ProviderError;
using tovrin_domain::Timestamp;

namespace {

// The persisted config wins; the loader's "email" entry is asked for only when the trimmed address
// is empty, so an address of blanks counts as missing. With neither source the throw stops
// construction, and no ops object exists without an address.
std::string mailbox_address(const tovrin_providers_common::ProviderContext& context) {
  tovrin_providers_common::exchange_config::ExchangeEwsPersistedConfig config;
  // Broken config JSON leaves here as a ProviderError, the same error type as a missing address,
  // so callers need not know the JSON reader.
  try {
    config = tovrin_providers_common::exchange_config::read_persisted_config(context.config_json("ews"));
  } catch (const tovrin_wire::JsonError& e) {
    throw ProviderError::parse_failed(e.what());
  }
  std::string address = detail::trim(config.email_address);
  if (address.empty() && context.config_loader) {
    if (auto email = context.config_loader("email")) address = detail::trim(*email);
  }
  if (address.empty()) throw ProviderError::parse_failed("missing Exchange mailbox address");
  return address;
}

}  // namespace

std::string xml_escape(std::string_view text) { return detail::xml_escape(text, false); }

// Gives only the children; the caller writes the Mailbox element around them.
std::string mailbox_body(std::string_view address) {
  return "<t:Address>" + xml_escape(address) + "</t:Address><t:RoutingType>SMTP</t:RoutingType>";
}

std::string format_ews_datetime(Timestamp time) { return detail::format_utc_seconds(time); }

// A time without offset is the server's UTC.
std::optional<Timestamp> parse_ews_datetime(std::string_view raw) { return detail::parse_rfc3339(raw, true); }

// Either bound may stand alone: with only an end time the Duration holds just EndTime. With
// neither, the result is empty and the request has no Duration element.
std::string encode_duration(const std::optional<Timestamp>& start, const std::optional<Timestamp>& end) {
  if (!start && !end) return {};
  std::string out = "<t:Duration>";
  if (start) out += "<t:StartTime>" + xml_escape(format_ews_datetime(*start)) + "</t:StartTime>";
  if (end) out += "<t:EndTime>" + xml_escape(format_ews_datetime(*end)) + "</t:EndTime>";
  return out + "</t:Duration>";
}

// The message goes out only when declining is on and the trimmed text is not empty; text stored
// while declining is off is left out of the request.
std::string encode_decline_meetings(const OutOfOfficeSettings& settings) {
  if (!settings.decline_meeting_invitations) {
    return "<t:DeclineMeetingInvitations>false</t:DeclineMeetingInvitations>";
  }
  std::string out = "<t:DeclineMeetingInvitations>true</t:DeclineMeetingInvitations>";
  std::string message = detail::trim(settings.decline_meeting_invitation_message);
  if (!message.empty()) {
    out += "<t:DeclineMeetingInvitationMessage>" + xml_escape(message) + "</t:DeclineMeetingInvitationMessage>";
  }
  return out;
}

// Both replies hold a child called Message, so the reply element is cut out first and Message is
// looked up inside that piece only. The prefixes are tried in turn, and the first with both an
// opening and a closing tag decides the result, even if it has no Message.
std::optional<std::string> extract_nested_message(std::string_view response, std::string_view reply_element) {
  for (std::string prefix : {"t:", "", "m:"}) {
    std::string name = prefix + std::string(reply_element);
    std::string open = "<" + name;
    std::string close = "</" + name + ">";
    std::size_t start = std::string_view::npos;
    // The opening tag must end the name (a blank, a slash or ">") so InternalReplyX is not taken.
    for (std::size_t at = response.find(open); at != std::string_view::npos; at = response.find(open, at + 1)) {
      char next = at + open.size() < response.size() ? response[at + open.size()] : '\0';
      if (next == '>' || next == ' ' || next == '/' || next == '\t' || next == '\n' || next == '\r') {
        start = at;
        break;
      }
    }
    if (start == std::string_view::npos) continue;
    // Searching from the opening tag keeps an earlier closing tag from giving a negative length.
    // Without a closing tag the next prefix is tried.
    std::size_t end = response.find(close, start);
    if (end == std::string_view::npos) continue;
    return soap::extract_tag_text(response.substr(start, end - start), "Message");
  }
  return std::nullopt;
}

// Fields whose tag is absent keep their default. A missing OofState reads as disabled. Scheduled
// and enabled both set is_enabled, so the two differ in the record only by the start and end
// times.
OutOfOfficeSettings parse_oof_settings(std::string_view response) {
  OutOfOfficeSettings out;
  std::string state = detail::ascii_lower(soap::extract_tag_text(response, "OofState").value_or("Disabled"));
  out.is_enabled = state == "enabled" || state == "scheduled";
  // Decoding here is the counterpart of xml_escape in set_oof_body; without it, fetched text that
  // is applied again would be escaped twice.
  if (auto m = extract_nested_message(response, "InternalReply")) out.internal_message = body::decode_xml_entities(*m);
  if (auto m = extract_nested_message(response, "ExternalReply")) out.external_message = body::decode_xml_entities(*m);
  if (auto t = soap::extract_tag_text(response, "StartTime")) out.starts_at = parse_ews_datetime(*t);
  if (auto t = soap::extract_tag_text(response, "EndTime")) out.ends_at = parse_ews_datetime(*t);
  out.decline_meeting_invitations =
      detail::ascii_lower(detail::trim(soap::extract_tag_text(response, "DeclineMeetingInvitations").value_or(""))) ==
      "true";
  if (auto m = soap::extract_tag_text(response, "DeclineMeetingInvitationMessage")) {
    out.decline_meeting_invitation_message = body::decode_xml_entities(*m);
  }
  out.audience = tovrin_domain::OutOfOfficeAudience::all;
  return out;
}

std::string set_oof_body(std::string_view address, const OutOfOfficeSettings& settings) {
  // A switched-off record gives Disabled even if it has dates. When it is on, one date is enough:
  // an end time without a start gives Scheduled.
  std::string state = !settings.is_enabled                          ? "Disabled"
                      : (settings.starts_at || settings.ends_at) ? "Scheduled"
                                                                  : "Enabled";
  // An empty external reply stays empty: text written for colleagues is never sent outside
  // the organisation on its own.
  return "<m:SetUserOofSettingsRequest><t:Mailbox>" + mailbox_body(address) +
         "</t:Mailbox><t:UserOofSettings><t:OofState>" + state +
         "</t:OofState><t:ExternalAudience>All</t:ExternalAudience>" +
         encode_duration(settings.starts_at, settings.ends_at) + encode_decline_meetings(settings) +
         "<t:InternalReply><t:Message>" + xml_escape(settings.internal_message) +
         "</t:Message></t:InternalReply><t:ExternalReply><t:Message>" + xml_escape(settings.external_message) +
         "</t:Message></t:ExternalReply></t:UserOofSettings></m:SetUserOofSettingsRequest>";
}

// Members are built in the order the class declares them, not in the order written here. mailbox_
// has to be declared before transport_, or the address would be read from a context that has
// already been moved away.
EwsOutOfOfficeOps::EwsOutOfOfficeOps(tovrin_providers_common::ProviderContext context)
    : mailbox_(mailbox_address(context)), transport_(std::move(context)) {}

OutOfOfficeSettings EwsOutOfOfficeOps::fetch_out_of_office() const {
  std::string body = "<m:GetUserOofSettingsRequest><t:Mailbox>" + mailbox_body(mailbox_) +
                     "</t:Mailbox></m:GetUserOofSettingsRequest>";
  return parse_oof_settings(transport_.soap_send("GetUserOofSettings", body));
}

// Sends every part of the settings, not a difference, so a caller changing one field should start
// from a fetched record. Failure shows only as an exception from the transport.
void EwsOutOfOfficeOps::apply_out_of_office(const OutOfOfficeSettings& settings) const {
  transport_.soap_send("SetUserOofSettings", set_oof_body(mailbox_, settings));
}

}  // namespace tovrin_providers_ews::ews::oof

namespace tovrin_providers_ews {

EwsOutOfOfficeProvider::EwsOutOfOfficeProvider(tovrin_providers_common::ProviderContext context)
    : ops_(std::move(context)) {}

tovrin_domain::OutOfOfficeSettings EwsOutOfOfficeProvider::fetch_out_of_office(tovrin_domain::AccountId) const {
  return ops_.fetch_out_of_office();
}

void EwsOutOfOfficeProvider::apply_out_of_office(tovrin_domain::AccountId,
                                                 const tovrin_domain::OutOfOfficeSettings& settings) const {
  ops_.apply_out_of_office(settings);
}

}  // namespace tovrin_providers_ews
