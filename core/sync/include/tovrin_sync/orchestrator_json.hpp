#pragma once
// JSON forms of the mail orchestrator's records. Readers throw tovrin_wire::JsonError.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/message.hpp"
#include "tovrin_sync/mail_sync_orchestrator.hpp"

namespace tovrin_wire {
class Writer;
}

namespace tovrin_sync {

// A work item's changes to its folder's list: the listed rows it wrote (newest first), the ids
// no longer listed, and the folder's listed count after it. `reload_list`: the changes could
// not be named; the folder's list is to be read again from the store.
struct RefreshMailboxSummaryJson {
  std::vector<tovrin_domain::Message> messages;
  std::vector<std::string> removed_provider_message_ids;
  std::optional<std::string> next_sync_token;
  std::uint64_t message_count = 0;
  bool had_changes = false;
  SyncOutcome outcome;
  bool schedule_body_prefetch = false;
  bool reload_list = false;
};

struct ExecuteWorkResultJson {
  SyncOutcome outcome;
  std::optional<RefreshMailboxSummaryJson> summary;
  std::vector<MailboxId> affected_mailbox_ids;
};

OrchestratorConfigureSnapshot read_configure_snapshot(std::string_view json);
SyncWorkItem read_sync_work_item(std::string_view json);
MailboxId read_mailbox_id(std::string_view json);
std::vector<MailboxRole> read_mailbox_roles(std::string_view json);
ExecuteWorkResultJson read_execute_work_result(std::string_view json);

std::string write_sync_work_item(const SyncWorkItem& item);
std::string write_sync_tick_result(const SyncTickResult& result);
std::string write_execute_work_result(const ExecuteWorkResultJson& result);
// The same with the summary's messages written as a JSON array by `write_messages` where they
// stand in the answer (its "messages" are not read), as the store writes display rows.
// `expected_size` (the size of the last such answer, say) sizes the buffer once.
std::string write_execute_work_result(const ExecuteWorkResultJson& result,
                                      const std::function<std::uint64_t(tovrin_wire::Writer&)>& write_messages,
                                      std::size_t expected_size = 0);

}  // namespace tovrin_sync
