// Feeds arbitrary bytes to the readers of the Graph mail replies and the row mapping.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_graph/graph/folders.hpp"
#include "tovrin_providers_graph/graph/mail.hpp"
#include "tovrin_providers_graph/graph/reading.hpp"
#include "tovrin_providers_graph/graph/search.hpp"
#include "tovrin_providers_graph/graph/types.hpp"

namespace g = tovrin_providers_graph::graph;
namespace dom = tovrin_domain;

// Five reply shapes are tried on the same bytes in separate try blocks, so a ProviderError in one
// still lets the rest run. Delta rows and folders also go through their mappers; the search, id
// page and attachment replies are only read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const dom::AccountId account{};
  const dom::MailboxId mailbox = dom::MailboxId::create(account, "F");
  // The clock stands at Unix time 0, so the row mapping doesn't depend on when the target runs.
  const dom::Clock clock = dom::fixed_clock(dom::timestamp_from_unix(0));
  try {
    // A row without an id is mapped under the empty string rather than skipped. A ProviderError
    // from one row ends the loop, leaving later rows unmapped.
    for (const auto& row : g::read_reply<g::ODataDeltaEnvelope>(input).value) {
      (void)g::map_delta_row_to_message(row, account, mailbox, row.id.value_or(""), clock);
    }
  } catch (const dom::ProviderError&) {
  }
  try {
    for (const auto& folder : g::read_reply<g::ODataFolderList>(input).value) {
      (void)g::map_folder_to_mailbox(folder, account, g::WellKnownFolderIds{});
    }
  } catch (const dom::ProviderError&) {
  }
  try {
    (void)g::read_reply<g::SearchEnvelope>(input);
  } catch (const dom::ProviderError&) {
  }
  try {
    (void)g::read_reply<g::IdPage>(input);
  } catch (const dom::ProviderError&) {
  }
  try {
    (void)g::read_reply<g::GraphAttachmentsResponse>(input);
  } catch (const dom::ProviderError&) {
  }
  return 0;
}
