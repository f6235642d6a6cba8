// Feeds arbitrary bytes to the ActiveSync reply decoder and to every reader of the decoded
// text. The decoder's output never exceeds its bound and never holds an unescaped "<"
// inside text, so an element found by the scanners is always one the decoder wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovrin_domain/ids.hpp"
#include "tovrin_providers_eas/commands.hpp"
#include "tovrin_providers_eas/out_of_office.hpp"
#include "tovrin_providers_eas/transport.hpp"
#include "tovrin_providers_eas/wbxml.hpp"

namespace wbxml = tovrin_providers_eas::wbxml;

namespace {

void read_all(std::string_view xml) {
  const tovrin_domain::AccountId account{};
  (void)wbxml::folder_sync_status(xml);
  (void)wbxml::sync_collection_status(xml);
  (void)wbxml::item_fetch_status(xml);
  (void)wbxml::sync_command_succeeded(xml);
  (void)wbxml::empty_folder_contents_succeeded(xml);
  (void)wbxml::parse_calendar_folders(xml);
  (void)wbxml::parse_calendar_sync(xml, tovrin_domain::Timestamp{});
  (void)wbxml::parse_resolve_recipients(xml, account);
  (void)wbxml::parse_item_fetch_body(xml);
  (void)wbxml::parse_sync_fetch_body(xml);
  (void)wbxml::largest_tag_value(xml, "Data");
  (void)wbxml::first_tag_value_in_container(xml, "AppliesToInternal", "ReplyMessage");
  (void)wbxml::parse_eas_date(xml);
  (void)tovrin_providers_eas::parse_settings_oof(xml);
  const tovrin_domain::MailboxId box{account, "5"};
  for (const auto& block : wbxml::all_tag_blocks(xml, "Add")) {
    (void)tovrin_providers_eas::parse_eas_folder_block(block, account);
    (void)tovrin_providers_eas::parse_eas_message(block, box, tovrin_domain::Timestamp{});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // As a reply body, with and without the header.
  for (const std::string& doc : {std::string(input), wbxml::wrap_header(std::string(input))}) {
    if (auto xml = wbxml::decode_to_xml(doc)) {
      if (xml->size() > wbxml::kMaxDecodedBytes + 64) std::abort();
      read_all(*xml);
    }
  }
  // As decoded text straight away.
  read_all(input);
  // Outside text in a request never adds a token: the body decodes to one string.
  auto round = wbxml::decode_to_xml(wbxml::encode_resolve_recipients(input));
  if (!round || round->find("<To>") == std::string::npos) std::abort();
  return 0;
}
