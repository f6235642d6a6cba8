#pragma once
// Wire record of a server search page.
#include <optional>
#include <string>
#include <vector>

#include "tovrin_providers_graph/graph/types.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_graph::graph {

// "value" (required), "@odata.nextLink" (read, never followed).
struct SearchEnvelope {
  std::vector<GraphDeltaRow> value;
  std::optional<std::string> next_link;
};

void read(tovrin_wire::Reader& r, SearchEnvelope& v);

}  // namespace tovrin_providers_graph::graph
