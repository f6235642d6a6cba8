#pragma once
// The application's one entry to the core's folder rules (which folders may be emptied on the
// server, renamed or deleted). A call into the core: run it off the GUI thread, where folders are
// read from the store or a provider.

#include <vector>

#include "tovrin_app/mailbox.hpp"

namespace tovrin_app::CoreFolderRulesOf {

// Sets `coreRules` of every folder from one core call. Throws the codec's errors or
// SyncBridgeError::ParseFailed; without the core library the folders keep no rights.
void fill(std::vector<Mailbox>& mailboxes);
std::vector<Mailbox> filled(std::vector<Mailbox> mailboxes);
Mailbox filled(Mailbox mailbox);

}  // namespace tovrin_app::CoreFolderRulesOf
