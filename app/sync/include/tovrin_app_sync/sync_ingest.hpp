#pragma once
// Writing messages that were fetched outside the orchestrator without undoing the user's queued
// changes: a message with a queued delete or move is not written, one with a queued flag change
// keeps its stored flags, a read one in a folder with a queued mark-all-read stays read.
// Blocking (store calls): run on a worker.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/message.hpp"

namespace tovrin_app {

struct PendingLocalChanges {
  std::set<std::string> deletes;  // provider ids (and trimmed de-duplication keys) of deletes and moves
  std::set<std::string> flags;    // provider ids of flag changes
  std::set<std::string> allRead;  // provider folder ids of mark-all-read requests
};

// Reads the account's queued operations. A failed read throws: with nothing known to protect,
// an ingest would write over queued deletes and flag changes, so it must not run.
PendingLocalChanges readPendingLocalChanges(MailStore& store, const AccountID& accountId);

// The synced id (trimmed) is pending, or its part after the last colon is, or a pending key
// ends in a colon and that part.
bool providerIdMatchesPendingDelete(std::string_view providerId, const std::set<std::string>& pending);

// Writes the messages of one account with the queued changes kept; answers what was written.
std::vector<Message> ingestMessages(MailStore& store, const std::vector<Message>& messages);

}  // namespace tovrin_app
