// Feeds arbitrary bytes to the People and filter answer readers and maps whatever reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_gmail/filter_records.hpp"
#include "tovrin_providers_gmail/gmail/contacts.hpp"
#include "tovrin_providers_gmail/gmail/directory.hpp"
#include "tovrin_providers_gmail/records.hpp"
#include "tovrin_wire/writer.hpp"

using namespace tovrin_providers_gmail;

// Three readings of the same bytes run one after another, each in its own try block, so a
// ProviderError from one shape doesn't keep the next from being tried. Any other exception leaves
// the function and counts as a finding. Mapped results are thrown away.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const tovrin_domain::AccountId account{};
  try {
    auto page = read_gmail_answer<ConnectionsPage>(input);
    if (page.connections) {
      for (const auto& p : *page.connections) (void)gmail::contacts::map_person(account, p);
    }
  } catch (const tovrin_domain::ProviderError&) {
  }
  try {
    auto page = read_gmail_answer<DirectorySearchPage>(input);
    if (page.people) {
      for (const auto& p : *page.people) (void)gmail::directory::map_person(account, p);
    }
  } catch (const tovrin_domain::ProviderError&) {
  }
  try {
    auto list = read_gmail_answer<GmailFiltersListDto>(input);
    if (list.filter) {
      // The reference is not const because to_domain takes each filter as an rvalue; the list is
      // not read again afterwards.
      for (auto& f : *list.filter) {
        auto rule = std::move(f).to_domain(0);
        (void)tovrin_wire::to_json(GmailFilterCreateDto::from_domain(rule));
      }
    }
  } catch (const tovrin_domain::ProviderError&) {
  }
  return 0;
}
