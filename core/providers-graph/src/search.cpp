#include "tovrin_providers_graph/graph/search.hpp"

#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_graph::graph {

using tovrin_wire::Reader;
using tovrin_wire::RecordShape;

void read(Reader& r, SearchEnvelope& v) {
  static const RecordShape shape{"SearchEnvelope",
                                 {{"value", tovrin_wire::FieldKind::required},
                                  {"@odata.nextLink", tovrin_wire::FieldKind::optional}}};
  tovrin_wire::read_fields(r, shape, v.value, v.next_link);
}

}  // namespace tovrin_providers_graph::graph
