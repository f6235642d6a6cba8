#include "tovrin_providers_graph/graph/folders.hpp"

#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_graph::graph {

using tovrin_wire::Reader;
using tovrin_wire::RecordShape;

void read(Reader& r, IdRow& v) {
  static const RecordShape shape{"IdRow", {{"id", tovrin_wire::FieldKind::required}}};
  tovrin_wire::read_fields(r, shape, v.id);
}

void read(Reader& r, IdPage& v) {
  static const RecordShape shape{
      "IdPage", {{"value", tovrin_wire::FieldKind::required}, {"@odata.nextLink", tovrin_wire::FieldKind::optional}}};
  tovrin_wire::read_fields(r, shape, v.value, v.next_link);
}

}  // namespace tovrin_providers_graph::graph
