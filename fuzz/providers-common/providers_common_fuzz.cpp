// Feeds arbitrary bytes to every reader of outside input in the provider foundation:
// the EWS reply scanners and checks, EWS item ids, the Exchange configuration document,
// and the outgoing message builder (draft texts come from outside).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/ews_item_identity.hpp"
#include "tovrin_providers_common/exchange_config.hpp"
#include "tovrin_providers_common/rfc822.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_common/text.hpp"

namespace pc = tovrin_providers_common;

// Calls outside a try must accept every input without throwing; those inside one may refuse it,
// but only with the exception type named in their catch.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  (void)pc::soap::extract_tag_text(input, "ResponseCode");
  (void)pc::soap::extract_element_text(input, "Item");
  (void)pc::soap::extract_attribute(input, "t:ItemId", "Id");
  (void)pc::soap::extract_tag_attribute(input, "ItemId", "ChangeKey");
  (void)pc::soap::all_tag_inners(input, "Message");
  (void)pc::soap::ews_host_key(std::string(input));
  try {
    (void)pc::soap::validate_ews_http_body(std::string(input));
  } catch (const tovrin_domain::ProviderError&) {
  }

  (void)pc::ews_item_identity::item_id_from_provider_message_id(input);
  (void)pc::ews_item_identity::change_key_from_legacy_provider_message_id(input);
  try {
    (void)pc::ews_item_identity::item_ref(input, std::string(input));
  } catch (const std::invalid_argument&) {
  }

  // The try sits inside the loop, so a document refused by the first parser still reaches the
  // second.
  for (auto parse : {pc::exchange_config::parse_exchange_ews_config,
                     pc::exchange_config::parse_active_sync_url_from_ews_config}) {
    try {
      (void)parse(input);
    } catch (const tovrin_domain::ProviderError&) {
    }
  }

  std::string lossy = pc::text::utf8_lossy(input);
  (void)pc::text::trim_unicode(input);

  // The builder never fails and never writes a line longer than 998 octets.
  tovrin_domain::MessageDraft draft;
  // Offsets of one and two thirds never pass the end, so the substr calls below cannot throw, even
  // on empty input. With 10 bytes a third is 3: the sender's address takes bytes 0 to 2, the
  // display name 3 to 5, and the last slice the 4 bytes from 6 on.
  std::size_t third = size / 3;
  draft.from_email = std::string(input.substr(0, third));
  draft.from_display_name = std::string(input.substr(third, third));
  draft.to = {{std::string(input.substr(third)), std::string(input.substr(0, third))}};
  draft.subject = std::string(input);
  draft.body_plain = std::string(input);
  draft.attachments = {{std::string(input.substr(third)), std::string(input.substr(0, third)), 0, std::nullopt,
                        std::string(input.substr(2 * third))}};
  std::string raw = pc::rfc822::build_outbound_rfc822(draft, std::string(input.substr(0, third)),
                                                      tovrin_domain::Timestamp{});
  // Only the text before the first blank line is measured; if there is none, find gives npos and
  // the whole text is.
  std::string headers = raw.substr(0, raw.find("\r\n\r\n"));
  std::size_t line = 0;
  for (char c : headers) {
    // The line feed resets the count but the carriage return before it is counted, hence 999 and
    // not 998: a line of 998 octets and its CR passes, one of 999 octets and its CR aborts.
    if (c == '\n') {
      line = 0;
    } else if (++line > 999) {
      std::abort();
    }
  }
  return 0;
}
