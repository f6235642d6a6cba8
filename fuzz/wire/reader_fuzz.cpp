// Feeds arbitrary bytes to the strict reader: a generic value, then a small record,
// and checks that what reads also writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_wire/payloads.hpp"
#include "tovrin_wire/reader.hpp"
#include "tovrin_wire/value.hpp"
#include "tovrin_wire/writer.hpp"

namespace tw = tovrin_wire;

namespace {

// The same text is read as a generic JSON value, as the small probe record and as three whole
// records, each attempt in its own try block so a JsonError ends only that one. The generic value,
// Message and MailServerRule are also written and read again, and a difference aborts; the probe
// and the merge request are only read.
const tw::EnumShape kKind{"a", "b", "c"};
// read_probe switches on positions in this list, so s is 0 and l is 6; adding or moving a field
// means renumbering the cases.
const tw::RecordShape kShape{"Probe",
                             {{"s"},
                              {"n", tw::FieldKind::optional},
                              {"k", tw::FieldKind::optional},
                              {"t", tw::FieldKind::optional},
                              {"u", tw::FieldKind::optional},
                              {"b", tw::FieldKind::optional},
                              {"l", tw::FieldKind::defaulted}}};

// Each element of l is another probe, so {"s":"x","l":[{"s":"y"}]} reads x as field 0, then calls
// itself from field 6 to read y.
void read_probe(tw::Reader& r) {
  for (tw::RecordReader rec(r, kShape); rec.next();) {
    switch (rec.field()) {
      case 0: r.read_str(); break;
      case 1: if (!r.read_null()) r.read_i64(); break;
      case 2: if (!r.read_null()) r.read_enum(kKind); break;
      case 3: if (!r.read_null()) r.read_time(); break;
      case 4: if (!r.read_null()) r.read_uuid(); break;
      case 5: { bool present; r.read_base64_field(present); break; }
      case 6:
        for (tw::ListReader l(r); l.next();) read_probe(r);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    tw::Reader r(text);
    nlohmann::json v;
    tw::read(r, v);
    r.finish();
    std::string once = tw::to_json(v);
    tw::Reader again(once);
    nlohmann::json w;
    tw::read(again, w);
    again.finish();
    // The two written texts are compared with each other, not with the input, which may differ
    // from them in spacing.
    if (tw::to_json(w) != once) std::abort();
  } catch (const tw::JsonError&) {
  }
  try {
    tw::Reader r(text);
    read_probe(r);
    r.finish();
  } catch (const tw::JsonError&) {
  }
  // Whole records: what reads must write and read back to the same value.
  try {
    auto m = tw::from_json<tovrin_domain::Message>(text);
    if (!(tw::from_json<tovrin_domain::Message>(tw::to_json(m)) == m)) std::abort();
  } catch (const tw::JsonError&) {
  }
  try {
    auto rule = tw::from_json<tovrin_domain::MailServerRule>(text);
    if (!(tw::from_json<tovrin_domain::MailServerRule>(tw::to_json(rule)) == rule)) std::abort();
  } catch (const tw::JsonError&) {
  }
  try {
    tw::from_json<tw::MergeCalendarCollectionRequest>(text);
  } catch (const tw::JsonError&) {
  }
  return 0;
}
