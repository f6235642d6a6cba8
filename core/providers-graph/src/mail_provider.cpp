#include "tovrin_providers_graph/mail_provider.hpp"

#include "tovrin_domain/provider_error.hpp"

namespace tovrin_providers_graph {

namespace dom = tovrin_domain;
namespace common = tovrin_providers_common;

namespace {

common::ProviderContext empty_context() {
  common::ProviderContext context;
  context.secret_loader = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  context.config_loader = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  context.account_id = dom::AccountId::create();
  return context;
}

}  // namespace

GraphMailProvider::GraphMailProvider() : ops_(empty_context()) {}
GraphMailProvider::GraphMailProvider(common::ProviderContext context) : ops_(std::move(context)) {}
GraphMailProvider::GraphMailProvider(graph::GraphMailOps ops) : ops_(std::move(ops)) {}

dom::ProviderCapabilities GraphMailProvider::discover_capabilities(dom::AccountId) const {
  dom::ProviderCapabilities c;
  c.supports_threading = true;
  c.supports_server_search = true;
  c.supports_push = false;
  c.supports_server_drafts = true;
  c.supports_calendar = true;
  c.supports_tasks = true;
  c.supports_contacts = true;
  c.supports_directory = true;
  c.supports_server_importance = true;
  c.supports_server_follow_up_date = true;
  c.supports_server_categories = true;
  return c;
}

std::vector<dom::Mailbox> GraphMailProvider::list_mailboxes(dom::AccountId account_id) const {
  return ops_.list_mailboxes(account_id);
}

dom::MailboxSyncResult GraphMailProvider::sync_mailbox(const dom::MailboxId& mailbox,
                                                       std::optional<dom::SyncToken> sync_token) const {
  try {
    return ops_.sync_mailbox_delta(mailbox, sync_token);
  } catch (const dom::ProviderError& e) {
    if (!sync_token || sync_token->value.empty() || !graph::graph_sync_state_expired(e)) throw;
  }
  return ops_.sync_mailbox_delta(mailbox, std::nullopt);
}

dom::Message GraphMailProvider::fetch_message(const dom::MessageId& message) const {
  return ops_.fetch_message(message);
}

dom::Message GraphMailProvider::send_message(const dom::MessageDraft& draft) const { return ops_.send_message(draft); }

dom::Message GraphMailProvider::save_draft(const dom::MessageDraft& draft) const { return ops_.save_draft(draft); }

void GraphMailProvider::move_message(const dom::MessageId& message, const dom::MailboxId& target) const {
  ops_.move_message(message, target);
}

void GraphMailProvider::update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const {
  ops_.update_flags(message, flags);
}

void GraphMailProvider::delete_message(const dom::MessageId& message) const { ops_.delete_message(message); }

void GraphMailProvider::empty_mailbox(const dom::MailboxId& mailbox) const { ops_.empty_mailbox(mailbox); }

dom::Mailbox GraphMailProvider::create_mailbox(dom::AccountId account_id, const std::string& display_name,
                                               const std::optional<dom::MailboxId>& parent) const {
  return ops_.create_mailbox(account_id, display_name, parent);
}

void GraphMailProvider::rename_mailbox(const dom::MailboxId& mailbox, const std::string& new_display_name) const {
  ops_.rename_mailbox(mailbox, new_display_name);
}

void GraphMailProvider::delete_mailbox(const dom::MailboxId& mailbox) const { ops_.delete_mailbox(mailbox); }

void GraphMailProvider::mark_all_as_read(const dom::MailboxId& mailbox) const { ops_.mark_all_as_read(mailbox); }

bool GraphMailProvider::mailbox_holds_message_id(const dom::MailboxId& mailbox,
                                                 const std::string& internet_message_id) const {
  return ops_.mailbox_holds_message_id(mailbox, internet_message_id);
}

std::vector<dom::Message> GraphMailProvider::remote_search_messages(dom::AccountId account_id,
                                                                   const dom::MailboxId& mailbox,
                                                                   const std::string& query,
                                                                   std::uint32_t limit) const {
  return ops_.remote_search_messages(account_id, mailbox, query, limit);
}

void GraphMailProvider::update_user_metadata(const dom::Message& message) const {
  ops_.update_user_metadata(message);
}

void GraphMailProvider::report_message_as_phishing(const std::string& provider_message_id,
                                                   bool move_when_reported) const {
  ops_.report_message_as_phishing(provider_message_id, move_when_reported);
}

}  // namespace tovrin_providers_graph
