/*
 * Runs the server-side message queries of a mailbox, a text search and a lookup by internet
 * message id, and sends phishing reports. Both queries decode into the same envelope of delta
 * rows, and the search maps those rows to domain messages. User text is trimmed, escaped for the
 * query syntax and then percent-encoded, in that order. Blank input is settled before an access
 * token is requested.
 */
#include "tovrin_providers_graph/graph/search.hpp"

#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_graph::graph {

using tovrin_wire::Reader;
using tovrin_wire::RecordShape;

// The rows are required, so a reply without "value" is not taken for an empty result. The next
// link is decoded too, but the queries below read a single page.
void read(Reader& r, SearchEnvelope& v) {
  static const RecordShape shape{"SearchEnvelope",
                                 {{"value", tovrin_wire::FieldKind::required},
                                  {"@odata.nextLink", tovrin_wire::FieldKind::optional}}};
  tovrin_wire::read_fields(r, shape, v.value, v.next_link);
}

}  // namespace tovrin_providers_graph::graph

// The operations of server search and the phishing report.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "tovrin_domain/text.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_graph/graph/mail.hpp"
#include "tovrin_providers_graph/graph/reading.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_wire/value.hpp"

namespace tovrin_providers_graph::graph {

namespace dom = tovrin_domain;
namespace common = tovrin_providers_common;
using dom::ProviderError;

std::vector<dom::Message> GraphMailOps::remote_search_messages(const dom::AccountId& account,
                                                               const dom::MailboxId& mailbox, const std::string& query,
                                                               std::uint32_t limit) const {
  std::string_view trimmed = dom::trim_unicode_whitespace(query);
  // A blank query returns nothing without contacting the server.
  if (trimmed.empty()) return {};
  std::string folder = common::graph_resource_path(mailbox.provider_mailbox_id);
  std::string token = access_token();
  // At most 50 rows are requested: a limit of 200 asks for 50, a limit of 20 for 20.
  std::uint32_t top = std::min<std::uint32_t>(limit, 50);
  std::string url = base_ + "/me/mailFolders/" + folder + "/messages?$search=\"" +
                    common::text::percent_encode(search_phrase_text(trimmed)) + "\"&$select=" +
                    common::text::percent_encode(kMessageSelectFields) + "&$top=" + std::to_string(top) +
                    "&$orderby=receivedDateTime%20desc";
  SearchEnvelope page = read_reply<SearchEnvelope>(request("GET", url, token).body);
  std::vector<dom::Message> out;
  for (const GraphDeltaRow& row : page.value) {
    // Holds the caller's limit even if the reply has more rows than requested.
    if (out.size() >= limit) break;
    // The id is the message's identity in the domain, so a row without one cannot be mapped.
    if (!row.id) continue;
    out.push_back(map_delta_row_to_message(row, account, mailbox, *row.id, clock_));
  }
  return out;
}

// Answers whether the folder holds the message by asking for one row with nothing but its id. An
// empty page, or a row without an id, counts as not found.
bool GraphMailOps::mailbox_holds_message_id(const dom::MailboxId& mailbox,
                                            const std::string& internet_message_id) const {
  std::string_view trimmed = dom::trim_unicode_whitespace(internet_message_id);
  if (trimmed.empty()) return false;
  // A string literal of the filter: a quote inside is doubled, so it cannot end the literal.
  std::string literal = "'";
  for (char c : trimmed) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  literal += "'";
  std::string folder = common::graph_resource_path(mailbox.provider_mailbox_id);
  std::string token = access_token();
  std::string url = base_ + "/me/mailFolders/" + folder + "/messages?$filter=" +
                    common::text::percent_encode("internetMessageId eq " + literal) + "&$select=id&$top=1";
  SearchEnvelope page = read_reply<SearchEnvelope>(request("GET", url, token).body);
  return std::any_of(page.value.begin(), page.value.end(), [](const GraphDeltaRow& row) { return row.id.has_value(); });
}

void GraphMailOps::report_message_as_phishing(const std::string& provider_message_id, bool move_when_reported) const {
  std::string_view trimmed = dom::trim_unicode_whitespace(provider_message_id);
  // A blank id is an error here, not a silent no-op, since the user would otherwise believe the
  // report was sent.
  if (trimmed.empty()) throw ProviderError::capability_mismatch("Missing Graph message id");
  std::string id = common::graph_resource_path(trimmed);
  std::string body = tovrin_wire::value_to_json(
      nlohmann::json{{"IsMessageMoveRequested", move_when_reported}, {"ReportAction", "phish"}});
  std::string token = access_token();
  // The address is built on the beta root, unlike the queries above, which use base_. The reply is
  // discarded.
  client_.request_json("POST", graph_beta_root() + "/me/messages/" + id + "/reportMessage", token, std::move(body),
                       std::string(kJsonContentType), std::string(kPreferTextBody));
}

}  // namespace tovrin_providers_graph::graph
