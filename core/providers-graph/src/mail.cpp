#include "tovrin_providers_graph/graph/mail.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_graph/graph/reading.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_graph::graph {

namespace dom = tovrin_domain;
namespace common = tovrin_providers_common;
using dom::ProviderError;
using tovrin_wire::Reader;
using tovrin_wire::RecordShape;

namespace {

constexpr auto kOpt = tovrin_wire::FieldKind::optional;
// Page requests one delta pass may make.
constexpr int kDeltaPageBudget = 500;

}  // namespace

void read(Reader& r, GraphAttachmentRow& v) {
  static const RecordShape shape{
      "GraphAttachmentRow", {{"id", kOpt}, {"name", kOpt}, {"contentType", kOpt}, {"size", kOpt}}};
  tovrin_wire::read_fields(r, shape, v.id, v.name, v.content_type, v.size);
}

void read(Reader& r, GraphAttachmentsResponse& v) {
  static const RecordShape shape{"GraphAttachmentsResponse", {{"value", kOpt}}};
  tovrin_wire::read_fields(r, shape, v.value);
}

void read(Reader& r, GraphAttachmentDetail& v) {
  static const RecordShape shape{"GraphAttachmentDetail", {{"contentBytes", kOpt}}};
  tovrin_wire::read_fields(r, shape, v.content_bytes);
}

GraphMailOps::GraphMailOps(common::ProviderContext context)
    : base_(graph_v1_root()),
      context_(std::move(context)),
      client_(common::BearerHttpClient::for_context(context_)),
      clock_(dom::system_clock()) {}

GraphMailOps& GraphMailOps::with_clock(dom::Clock clock) {
  clock_ = std::move(clock);
  return *this;
}

std::string GraphMailOps::access_token() const { return context_.secret(std::string(kGraphAccessKey)); }

common::BearerHttpResponse GraphMailOps::request(const std::string& method, const std::string& url,
                                                 const std::string& token, std::optional<std::string> body) const {
  return client_.request_json(method, url, token, std::move(body), std::string(kJsonContentType),
                              std::string(kPreferImmutableId));
}

std::string GraphMailOps::get_json(const std::string& url) const {
  std::string token = access_token();
  return request("GET", url, token).body;
}

std::string GraphMailOps::delta_entry_url(std::string_view folder_id,
                                          const std::optional<dom::SyncToken>& sync_token) const {
  if (sync_token && sync_token->value.size() >= 4 && sync_token->value.compare(0, 4, "http") == 0 &&
      is_graph_link(sync_token->value)) {
    return sync_token->value;
  }
  return base_ + "/me/mailFolders/" + std::string(folder_id) +
         "/messages/delta?$top=200&$select=" + common::text::percent_encode(kDeltaSelectFields) +
         "&$expand=" + common::text::percent_encode(kMessageSizeExpand);
}

ODataDeltaEnvelope GraphMailOps::fetch_delta_page(const std::string& url) const {
  return read_reply<ODataDeltaEnvelope>(get_json(url));
}

dom::MailboxSyncResult GraphMailOps::sync_mailbox_delta(const dom::MailboxId& mailbox,
                                                        const std::optional<dom::SyncToken>& sync_token) const {
  std::string folder = common::graph_resource_path(mailbox.provider_mailbox_id);
  dom::MailboxSyncResult result;
  std::optional<std::string> next = delta_entry_url(folder, sync_token);
  int budget = kDeltaPageBudget;
  while (next) {
    if (--budget < 0) throw ProviderError::server_rejected("Graph delta: too many pages");
    ODataDeltaEnvelope page = fetch_delta_page(*next);
    next.reset();
    for (const GraphDeltaRow& row : page.value) {
      if (!row.id) continue;
      if (row.removed) {
        result.removed_provider_message_ids.push_back(*row.id);
        continue;
      }
      result.messages.push_back(map_delta_row_to_message(row, mailbox.account_id, mailbox, *row.id, clock_));
    }
    if (page.next_link) {
      if (!is_graph_link(*page.next_link)) {
        throw ProviderError::server_rejected("Graph delta: next link is not on the Graph service host");
      }
      next = std::move(page.next_link);
    } else if (page.delta_link) {
      if (!is_graph_link(*page.delta_link)) {
        throw ProviderError::server_rejected("Graph delta: delta link is not on the Graph service host");
      }
      result.next_sync_token = dom::SyncToken{std::move(*page.delta_link)};
    }
  }
  return result;
}

bool graph_sync_state_expired(const ProviderError& error) {
  if (error.kind() != ProviderError::Kind::ServerRejected) return false;
  for (std::string_view marker : dom::kExpiredSyncMarkers) {
    if (error.message().find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tovrin_providers_graph::graph
