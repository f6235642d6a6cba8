#include "tovrin_providers_ews/directory.hpp"

#include <optional>
#include <utility>

#include "text_util.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/body.hpp"

namespace tovrin_providers_ews::ews::directory {

namespace soap = tovrin_providers_common::soap;
using tovrin_domain::Contact;

namespace {

// The server answers a name it cannot resolve with this error code; for a search that is
// simply no match.
constexpr std::string_view kNoResults = "ErrorNameResolutionNoResults";

std::string text_of(std::string_view chunk, std::string_view tag) {
  auto value = soap::extract_tag_text(chunk, tag);
  return value ? body::decode_xml_entities(detail::trim(*value)) : std::string();
}

std::optional<std::string> optional_text_of(std::string_view chunk, std::string_view tag) {
  auto value = soap::extract_tag_text(chunk, tag);
  if (!value) return std::nullopt;
  return body::decode_xml_entities(detail::trim(*value));
}

std::string first_address(std::string_view chunk) {
  for (std::string_view tag : {"EmailAddress", "SmtpAddress"}) {
    std::string found = text_of(chunk, tag);
    if (!found.empty()) return found;
  }
  return {};
}

std::string span_address(std::string_view chunk, std::string_view open, std::string_view close) {
  std::size_t start = chunk.find(open);
  if (start == std::string_view::npos) return {};
  std::size_t end = chunk.find(close, start);
  if (end == std::string_view::npos) return {};
  return first_address(chunk.substr(start, end + close.size() - start));
}

// The text of the first element written exactly <name> or <t:name>.
std::string exact_text(std::string_view chunk, std::string_view name) {
  for (std::string prefix : {"", "t:"}) {
    std::string open = "<" + prefix + std::string(name) + ">";
    std::string close = "</" + prefix + std::string(name) + ">";
    std::size_t start = chunk.find(open);
    if (start == std::string_view::npos) continue;
    std::size_t end = chunk.find(close, start + open.size());
    if (end == std::string_view::npos) continue;
    return body::decode_xml_entities(detail::trim(chunk.substr(start + open.size(), end - start - open.size())));
  }
  return {};
}

}  // namespace

std::vector<Contact> parse_resolve_names_response(const tovrin_domain::AccountId& account_id,
                                                  std::string_view response) {
  std::vector<Contact> out;
  for (const std::string& chunk : soap::all_tag_inners(response, "Resolution")) {
    std::string address = first_address(chunk);
    if (address.empty()) address = span_address(chunk, "<Mailbox>", "</Mailbox>");
    if (address.empty()) address = span_address(chunk, "<t:Mailbox>", "</t:Mailbox>");
    std::string display = text_of(chunk, "DisplayName");
    if (address.empty() && display.empty()) continue;

    Contact c;
    c.account_id = account_id;
    c.provider_contact_id = "gal:" + (address.empty() ? display : address);
    c.id = tovrin_domain::ContactId{account_id, c.provider_contact_id};
    c.display_name = display.empty() ? address : display;
    c.given_name = optional_text_of(chunk, "GivenName");
    c.family_name = optional_text_of(chunk, "Surname");
    if (!address.empty()) c.emails.push_back(address);
    for (std::string_view tag : {"PhoneNumber", "BusinessPhone"}) {
      std::string phone = exact_text(chunk, tag);
      if (!phone.empty()) c.phones.push_back(std::move(phone));
    }
    std::string org;
    for (std::string_view tag : {"JobTitle", "Department", "CompanyName"}) {
      std::string part = text_of(chunk, tag);
      if (part.empty()) continue;
      if (!org.empty()) org += " \u00B7 ";
      org += part;
    }
    if (!org.empty()) c.organization = std::move(org);
    out.push_back(std::move(c));
  }
  return out;
}

std::string resolve_names_body(std::string_view query) {
  return "<m:ResolveNames SearchScope=\"ActiveDirectoryContacts\" ReturnFullContactData=\"true\">\n"
         "          <m:UnresolvedEntry>" +
         detail::xml_escape(query, false) +
         "</m:UnresolvedEntry>\n"
         "        </m:ResolveNames>";
}

EwsDirectoryOps::EwsDirectoryOps(tovrin_providers_common::ProviderContext context)
    : transport_(std::move(context)) {}

std::vector<Contact> EwsDirectoryOps::search_directory(const tovrin_domain::AccountId& account_id,
                                                       std::string_view query) const {
  std::string trimmed = detail::trim(query);
  if (trimmed.size() < 2) return {};
  std::string reply;
  try {
    reply = transport_.soap_send("ResolveNames", resolve_names_body(trimmed));
  } catch (const tovrin_domain::ProviderError& e) {
    if (e.kind() == tovrin_domain::ProviderError::Kind::ServerRejected &&
        std::string_view(e.message()).substr(0, kNoResults.size()) == kNoResults) {
      return {};
    }
    throw;
  }
  return parse_resolve_names_response(account_id, reply);
}

}  // namespace tovrin_providers_ews::ews::directory

namespace tovrin_providers_ews {

EwsDirectoryProvider::EwsDirectoryProvider(tovrin_providers_common::ProviderContext context)
    : ops_(std::move(context)) {}

std::vector<tovrin_domain::Contact> EwsDirectoryProvider::search_directory(tovrin_domain::AccountId account_id,
                                                                           const std::string& query) const {
  return ops_.search_directory(account_id, query);
}

}  // namespace tovrin_providers_ews
