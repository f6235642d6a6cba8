#pragma once
// The application's one entry to the core's rule that keeps a message's local metadata when a
// fresher copy replaces it. Pure computation in the core: no database, no network.

#include "tovrin_app/message.hpp"

namespace tovrin_app::CoreMessageMerge {

// `incoming` with what only `existing` knows; the result never carries a raw source or sync
// states. Throws the codec's errors or SyncBridgeError::ParseFailed.
Message withPreservedLocalMetadata(const Message& incoming, const Message& existing);

}  // namespace tovrin_app::CoreMessageMerge
