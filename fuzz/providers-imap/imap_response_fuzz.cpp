// Server responses are the IMAP layer's outside input: parsing one, and reading the parsed
// values the way the provider does, must end in a value or a WireError, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/wire.hpp"

namespace wire = tovrin_providers_imap::wire;
namespace conn = tovrin_providers_imap::connection;

namespace {

// Every value reachable from a response, as the provider's readers walk them.
void visit(const wire::Value& v, int depth) {
  if (depth > 200) std::abort();  // the parser bounds nesting well below this
  (void)v.is_atom("UID");
  if (v.kind == wire::Value::Kind::List) {
    (void)conn::parse_envelope_from_fetch(v);
    for (const auto& item : v.items) visit(item, depth + 1);
  } else {
    (void)conn::parse_internal_date(v.str());
    if (auto decoded = wire::mutf7_decode(v.str())) {
      // What decodes must survive our own encoding unchanged.
      if (wire::mutf7_decode(wire::mutf7_encode(*decoded)) != decoded) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  try {
    const wire::Response r = wire::parse_response(raw);
    if (r.raw != raw) std::abort();
    for (const auto& v : r.values) visit(v, 0);
  } catch (const wire::WireError&) {
  }
  (void)conn::parse_envelope_from_fetch(std::string_view(raw));
  (void)conn::extract_quoted_after_envelope(raw, 2);
  try {
    (void)conn::parse_imap_ref(raw);
  } catch (const std::exception&) {
  }
  return 0;
}
