#include "tovrin_providers_ews/xml_parse.hpp"

#include "text_util.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/body.hpp"

namespace tovrin_providers_ews::ews::xml_parse {

namespace soap = tovrin_providers_common::soap;
using body::decode_xml_entities;
using tovrin_domain::MailAddress;

namespace {

std::optional<std::string> decoded(std::optional<std::string> text) {
  if (text) return decode_xml_entities(*text);
  return text;
}

bool has_at(std::string_view s) { return s.find('@') != std::string_view::npos; }

bool ends_name(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

}  // namespace

std::string parse_ews_subject(std::string_view item) {
  if (std::optional<std::string> text = soap::extract_element_text(item, "Subject")) {
    std::string subject = detail::trim(decode_xml_entities(*text));
    if (!subject.empty()) return subject;
  }
  for (std::string_view open : {std::string_view("<t:Subject"), std::string_view("<m:Subject"), std::string_view("<Subject")}) {
    std::size_t start = item.find(open);
    if (start == std::string_view::npos) continue;
    std::size_t gt = item.find('>', start + open.size());
    if (gt == std::string_view::npos) continue;
    std::string_view rest = item.substr(gt + 1);
    std::size_t end = std::string_view::npos;
    for (std::string_view close : {std::string_view("</t:Subject>"), std::string_view("</m:Subject>"), std::string_view("</Subject>")}) {
      end = rest.find(close);
      if (end != std::string_view::npos) break;
    }
    if (end == std::string_view::npos) continue;
    std::string subject = detail::trim(decode_xml_entities(rest.substr(0, end)));
    return subject.empty() ? std::string(kNoSubject) : subject;
  }
  return std::string(kNoSubject);
}

MailAddress parse_ews_from(std::string_view item) {
  for (std::string_view element : {std::string_view("From"), std::string_view("Sender")}) {
    std::vector<MailAddress> found = parse_mailboxes_from_element(item, element);
    if (!found.empty()) return found.front();
  }
  return MailAddress{std::nullopt, std::string(kPlaceholderAddress)};
}

std::vector<MailAddress> parse_mailboxes_from_element(std::string_view item, std::string_view element_name) {
  for (std::string_view prefix : {std::string_view("t:"), std::string_view("m:"), std::string_view("")}) {
    std::string open = "<" + std::string(prefix) + std::string(element_name);
    std::size_t start = item.find(open);
    if (start == std::string_view::npos) continue;
    std::size_t after = start + open.size();
    if (after >= item.size() || !ends_name(item[after])) continue;
    std::size_t gt = item.find('>', after);
    if (gt == std::string_view::npos) return {};
    std::string close = "</" + std::string(prefix) + std::string(element_name) + ">";
    std::size_t end = item.find(close, gt + 1);
    if (end == std::string_view::npos) continue;
    std::string_view inner = item.substr(gt + 1, end - gt - 1);
    std::vector<MailAddress> out;
    std::vector<std::string> mailboxes = soap::all_tag_inners(inner, "Mailbox");
    if (!mailboxes.empty()) {
      for (const std::string& chunk : mailboxes) {
        if (std::optional<MailAddress> address = parse_mailbox_chunk(chunk)) out.push_back(std::move(*address));
      }
    } else if (std::optional<MailAddress> address = parse_mailbox_chunk(inner)) {
      out.push_back(std::move(*address));
    }
    return out;
  }
  return {};
}

std::optional<MailAddress> parse_mailbox_chunk(std::string_view text) {
  std::optional<std::string> email = decoded(soap::extract_element_text(text, "EmailAddress"));
  if (email && !email->empty() && has_at(*email)) {
    std::optional<std::string> name = decoded(soap::extract_element_text(text, "Name"));
    if (name && (name->empty() || has_at(*name))) name.reset();
    return MailAddress{std::move(name), std::move(*email)};
  }
  return parse_email_address_attributes(text);
}

std::optional<MailAddress> parse_email_address_attributes(std::string_view text) {
  std::optional<std::string> email = soap::extract_tag_attribute(text, "EmailAddress", "Email");
  if (!email) email = soap::extract_tag_attribute(text, "Mailbox", "EmailAddress");
  if (!email) email = soap::extract_tag_attribute(text, "Mailbox", "Email");
  if (!email) return std::nullopt;
  std::optional<std::string> name = soap::extract_tag_attribute(text, "EmailAddress", "Name");
  if (!name) name = soap::extract_tag_attribute(text, "Mailbox", "Name");
  if (!name) name = soap::extract_element_text(text, "Name");
  name = decoded(std::move(name));
  if (name && (name->empty() || has_at(*name))) name.reset();
  return MailAddress{std::move(name), decode_xml_entities(*email)};
}

}  // namespace tovrin_providers_ews::ews::xml_parse
