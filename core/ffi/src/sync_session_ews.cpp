// CoreSyncSession's Exchange paging and folder-hierarchy operations: they never open the
// store; the caller keeps the sync states.
#include <set>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_ffi/errors.hpp"
#include "tovrin_ffi/sync_session.hpp"
#include "tovrin_wire/records.hpp"

namespace tovrin_ffi::sync_bridge {

namespace d = tovrin_domain;
using tovrin_domain::ProviderError;

namespace {

// Passes on the provider's user-facing description and leaves other exception types alone, so a
// parse_failed raised earlier stays what it is.
template <class F>
auto ews_step(F&& f) {
  try {
    return f();
  } catch (const ProviderError& e) {
    throw SyncBridgeError::sync_failed(e.user_facing_description());
  }
}

d::MailboxId read_mailbox_id(std::string_view json) {
  try {
    return tovrin_wire::from_json<d::MailboxId>(json);
  } catch (const tovrin_wire::JsonError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
}

// An empty state means "from the beginning", as an absent one does.
std::optional<std::string> effective_token(const std::optional<std::string>& token) {
  // Both "" and no token give nullopt, while "abc" is passed on unchanged. A caller may therefore
  // hand back an empty next_sync_token as it is.
  if (token && token->empty()) return std::nullopt;
  return token;
}

}  // namespace

// Called first in each operation of this group, before arguments are parsed or a port is built.
void CoreSyncSession::require_ews() const {
  if (provider_type_ != d::ProviderType::exchangeEws)
    throw SyncBridgeError::parse_failed("EWS sync API requires macOS exchangeEws account");
}

// Each call gets a new port that the caller owns, so nothing learned about folders carries over to
// the next call.
std::unique_ptr<EwsSessionPort> CoreSyncSession::ews_provider() const {
  return ews_step([&] { return providers_->ews_port(account_id_, secrets_); });
}

std::string CoreSyncSession::list_ews_item_ids_json(std::string_view mailbox_id_json) const {
  require_ews();
  const auto mailbox = read_mailbox_id(mailbox_id_json);
  auto port = ews_provider();
  // The port is new and knows no folders yet, so the folder is resolved on this same port before
  // it is listed. A failure here ends the call before any listing.
  ews_step([&] { port->resolve_folder(mailbox); });
  const auto ids = ews_step([&] { return port->list_item_ids(mailbox); });
  // Pages may repeat ids; each is answered once.
  std::set<std::string> unique(ids.begin(), ids.end());
  // The set also sorts: b, a, b is answered as ["a","b"], so the order of the pages is not kept.
  return tovrin_wire::to_json(std::vector<std::string>(unique.begin(), unique.end()));
}

std::string CoreSyncSession::sync_ews_mailbox_page_json(std::string_view mailbox_id_json,
                                                        const std::optional<std::string>& sync_token) const {
  require_ews();
  const auto mailbox = read_mailbox_id(mailbox_id_json);
  auto port = ews_provider();
  ews_step([&] { port->resolve_folder(mailbox); });
  // The page is returned with whatever state it carries, and nothing is remembered here: the next
  // page depends on the caller sending that state back.
  const auto page = ews_step([&] { return port->sync_mailbox_page(mailbox, effective_token(sync_token)); });
  return tovrin_wire::to_json(page);
}

std::string CoreSyncSession::sync_ews_folder_hierarchy_json(const std::optional<std::string>& sync_token) const {
  require_ews();
  auto port = ews_provider();
  const auto result = ews_step([&] { return port->sync_folder_hierarchy(effective_token(sync_token)); });
  return tovrin_wire::to_json(result);
}

}  // namespace tovrin_ffi::sync_bridge
