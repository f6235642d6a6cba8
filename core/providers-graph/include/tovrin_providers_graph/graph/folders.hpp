#pragma once
// Wire records of message-id listings.
#include <optional>
#include <string>
#include <vector>

#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_graph::graph {

// "id", required.
struct IdRow {
  std::string id;
  friend bool operator==(const IdRow&, const IdRow&) = default;
};

// "value" (required), "@odata.nextLink".
struct IdPage {
  std::vector<IdRow> value;
  std::optional<std::string> next_link;
};

void read(tovrin_wire::Reader& r, IdRow& v);
void read(tovrin_wire::Reader& r, IdPage& v);

}  // namespace tovrin_providers_graph::graph
