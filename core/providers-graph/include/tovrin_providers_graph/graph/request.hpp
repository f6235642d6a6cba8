#pragma once
// Conventions shared by every Graph request: fixed header values, field lists, URL
// pieces and the check that keeps the bearer token on the Graph host.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tovrin_domain/message.hpp"

namespace tovrin_providers_graph::graph {

// Secret key of the account's Graph access token.
inline constexpr std::string_view kGraphAccessKey = "graph_access";
inline constexpr std::string_view kJsonContentType = "application/json";
// "Prefer" on every request but the phishing report: ask for ids that survive moves.
inline constexpr std::string_view kPreferImmutableId = "IdType=\"ImmutableId\"";
// "Prefer" of the phishing report.
inline constexpr std::string_view kPreferTextBody = "outlook.body-content-type=\"text\"";

// Keys a delta page selects (no body), and those a message read selects.
inline constexpr std::string_view kDeltaSelectFields =
    "id,conversationId,subject,from,sender,toRecipients,ccRecipients,bccRecipients,replyTo,receivedDateTime,"
    "sentDateTime,isRead,internetMessageId,bodyPreview,importance,categories,flag,hasAttachments";
// The message size (PidTagMessageSize), which the service gives only as an extended property:
// a delta page asks for it, so that bodies are requested by their bytes.
inline constexpr std::uint32_t kMessageSizeTag = 0x0E08;
inline constexpr std::string_view kMessageSizeExpand = "singleValueExtendedProperties($filter=id eq 'Integer 0x0E08')";
inline constexpr std::string_view kMessageSelectFields =
    "id,conversationId,subject,from,sender,toRecipients,ccRecipients,bccRecipients,replyTo,receivedDateTime,"
    "sentDateTime,isRead,internetMessageId,bodyPreview,importance,categories,flag,body,hasAttachments";

// The Graph service's version 1.0 root from the settings (scheme, host and "/v1.0").
std::string graph_v1_root();
// The beta root on the same scheme and host.
std::string graph_beta_root();

// True when `url` is an https URL on the configured Graph host and port, without user
// information: only such links from replies or the store are ever requested, so the
// bearer token goes nowhere else.
bool is_graph_link(std::string_view url);

// A text as an OData string literal for $filter: in single quotes, each single quote
// inside doubled, so typed input cannot end the literal and add clauses.
std::string odata_string_literal(std::string_view text);

// The inside of a double-quoted $search phrase: backslashes and double quotes escaped,
// so typed text cannot end the phrase early (a trailing backslash included).
std::string search_phrase_text(std::string_view text);

// One {"emailAddress":{"address":..., "name":... or null}} object per address, in order.
nlohmann::json graph_recipient_objects(const std::vector<tovrin_domain::MailAddress>& addresses);

}  // namespace tovrin_providers_graph::graph
