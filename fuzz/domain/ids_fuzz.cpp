// UUID texts, storage keys and provider ids arrive from outside; none may crash or disagree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/sync_rules.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_domain/uuid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tovrin_domain;

  const auto uuid = Uuid::try_parse(text);
  const std::string fault = Uuid::parse_fault(text);
  // The two answers must agree: a parsed UUID has an empty fault, a refused text has a non-empty
  // one. Both or neither aborts.
  if (uuid.has_value() == !fault.empty()) std::abort();
  if (uuid && Uuid::parse(uuid->to_string()) != *uuid) std::abort();

  for (std::size_t parts = 0; parts < 4; ++parts) {
    if (auto key = decode_storage_key(parts, text)) {
      // The decoded keys are compared, not the texts, so an input may differ from the encoder's
      // own spelling as long as it decodes to an equal key again.
      const auto again = decode_storage_key(parts, encode_storage_key(key->account_id, key->parts));
      if (!again || !(*again == *key)) std::abort();
    }
  }

  const std::string trimmed = normalize(text);
  // Normalizing twice must give the same as normalizing once.
  if (normalize(trimmed) != trimmed) std::abort();
  (void)Mailbox::is_gmail_system_label_id(text);
  (void)merge::is_placeholder_sync_subject(text);
  return 0;
}
