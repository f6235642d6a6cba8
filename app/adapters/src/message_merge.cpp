#include "tovrin_app_adapters/message_merge.hpp"

#include "json_support.hpp"
#include "tovrin_app_adapters/store_codec.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_bindings/functions.hpp"

namespace tovrin_app::CoreMessageMerge {

namespace j = adapters_json;

Message withPreservedLocalMetadata(const Message& incoming, const Message& existing) {
  // Asked once per process: the reading road merges every row it reads.
  if (!TovrinCoreLibrary::isAvailable()) return incoming;
  j::Json request{{"incoming", j::record(incoming)}, {"existing", j::record(existing)}};
  // The merge never carries the raw source: it stays with the stored copy.
  for (const char* side : {"incoming", "existing"})
    for (const char* key : {"rawRfc822", "rawRFC822"}) request[side].erase(key);
  auto merged = CoreStoreCodec::decode<Message>(tovrin_bindings::withPreservedLocalMetadataJson(j::dump(request)));
  merged.rawRFC822.reset();
  return merged;
}

}  // namespace tovrin_app::CoreMessageMerge
