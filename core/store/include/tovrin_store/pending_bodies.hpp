#pragma once
// The body fetch's listing of what a folder still waits for: only what the fetch asks of each.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_domain/message.hpp"

namespace tovrin_store {

class MailStore;

struct PendingBody {
  tovrin_domain::MessageId id;
  std::string provider_message_id;
  // The domain's rule counts it complete all the same (Message::is_ready_for_mail_list on its
  // list row), its folder's mark left by an earlier version: the fetch has it written again as
  // the write finds it (MailStore::FetchedWrite::as_stored).
  bool ready_for_mail_list = false;
  // The size the server listed it with, where it said.
  std::optional<std::uint64_t> size_bytes;
};

// The rows of MailStore::list_messages_pending_list_display, in the same order, without mapping
// whole list rows (which cost the fetch's writer a few milliseconds a run).
std::vector<PendingBody> list_bodies_pending_list_display(MailStore& store, const tovrin_domain::MailboxId& id,
                                                          std::int32_t limit);

}  // namespace tovrin_store
