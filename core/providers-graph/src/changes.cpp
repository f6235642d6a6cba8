// Changes to one message: move, read state, deletion.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "tovrin_providers_graph/graph/mail.hpp"
#include "tovrin_wire/value.hpp"

namespace tovrin_providers_graph::graph {

namespace dom = tovrin_domain;
namespace common = tovrin_providers_common;

// Both ids pass graph_resource_path before a token is fetched, so an id it refuses with an
// exception never leads to a request. Nothing from the reply is handed back to the caller.
void GraphMailOps::move_message(const dom::MessageId& message, const dom::MailboxId& target) const {
  std::string id = common::graph_resource_path(message.provider_message_id);
  std::string destination = common::graph_resource_path(target.provider_mailbox_id);
  std::string body = tovrin_wire::value_to_json(nlohmann::json{{"destinationId", destination}});
  std::string token = access_token();
  request("POST", base_ + "/me/messages/" + id + "/move", token, std::move(body));
}

// The list is taken as the whole wanted state, and only the read flag in it counts. An empty list
// therefore marks the message unread, and other flags are not sent.
void GraphMailOps::update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const {
  std::string id = common::graph_resource_path(message.provider_message_id);
  bool read = std::find(flags.begin(), flags.end(), dom::MessageFlag::read) != flags.end();
  std::string body = read ? R"({"isRead":true})" : R"({"isRead":false})";
  std::string token = access_token();
  request("PATCH", base_ + "/me/messages/" + id, token, std::move(body));
}

// A failed request reaches the caller as an exception, a 404 for a message already gone included.
void GraphMailOps::delete_message(const dom::MessageId& message) const {
  std::string id = common::graph_resource_path(message.provider_message_id);
  std::string token = access_token();
  request("DELETE", base_ + "/me/messages/" + id, token);
}

}  // namespace tovrin_providers_graph::graph
