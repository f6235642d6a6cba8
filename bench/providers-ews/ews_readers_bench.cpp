// Exchange answers of megabytes, in the shapes that once cost the square of their length.
#include <benchmark/benchmark.h>

#include <string>

#include "tovrin_providers_ews/xml_scan.hpp"

namespace {

namespace xml_scan = tovrin_providers_ews::ews::xml_scan;

// A FindItem answer of `range(0)` bytes of ids without a prefix, each of which once made it look
// to the end for a prefixed one.
void BM_FindItemIdsUnprefixed(benchmark::State& state) {
  std::string reply = "<m:FindItemResponse><t:Items>";
  for (int i = 0; reply.size() < static_cast<std::size_t>(state.range(0)); ++i)
    reply += "<Message><ItemId Id=\"AAMk" + std::to_string(i) + "\" ChangeKey=\"CQ\"/></Message>";
  reply += "</t:Items></m:FindItemResponse>";
  for (auto _ : state) benchmark::DoNotOptimize(xml_scan::item_ids_from_find_item_response(reply));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_FindItemIdsUnprefixed)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
