// The IMAP session's reading of an answer, literals and all, as a server on 127.0.0.1 sends it:
// the TLS IMAP fixture of tests/support answers a NOOP with the input as its untagged lines, then
// the tagged OK. The session reads the answer into responses or fails with a WireError, never a
// crash; a literal announced longer than what follows runs into the short read time-out. Every
// input takes a connection of its own, so one input's leftovers never reach the next.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/wire.hpp"
#include "tovrin_test/imap_fixture.hpp"

namespace wire = tovrin_providers_imap::wire;
namespace conn = tovrin_providers_imap::connection;

namespace {

std::mutex answer_lock;
std::string answer;

tovrin_test::ImapFixture& fixture() {
  static tovrin_test::ImapFixture* made = [] {
    auto* f = new tovrin_test::ImapFixture();
    f->script([](const std::string& command, const std::string&) -> std::optional<tovrin_test::ImapFixture::Reply> {
      if (command != "NOOP") return std::nullopt;
      std::lock_guard<std::mutex> hold(answer_lock);
      return tovrin_test::ImapFixture::Reply(answer);
    });
    return f;
  }();
  return *made;
}

void visit(const wire::Value& v, int depth) {
  if (depth > 200) std::abort();  // the parser bounds nesting well below this
  if (v.kind == wire::Value::Kind::List) {
    (void)conn::parse_envelope_from_fetch(v);
    for (const auto& item : v.items) visit(item, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& server = fixture();
  {
    std::lock_guard<std::mutex> hold(answer_lock);
    answer.assign(reinterpret_cast<const char*>(data), size);
  }
  wire::TlsOptions options;
  options.ca_file = server.ca_file().string();
  options.io_timeout = std::chrono::milliseconds(50);
  options.command_timeout = std::chrono::seconds(3);
  try {
    auto session = wire::Session::connect({server.host(), static_cast<std::uint16_t>(server.port())}, options);
    const wire::CommandResult result = session->run(wire::Command("NOOP"));
    for (const auto& r : result.untagged)
      for (const auto& v : r.values) visit(v, 0);
  } catch (const wire::WireError&) {
  }
  return 0;
}
