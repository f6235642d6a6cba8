// The IMAP session's reading of an answer, literals and all, as a server on 127.0.0.1 sends it:
// a TLS server in this target greets, answers the session's NOOP with the input as its untagged
// lines and then the tagged OK, and serves nothing more. The session reads the answer into
// responses or fails with a WireError, never a crash; a literal announced longer than what
// follows runs into the short read time-out. Every input takes a connection of its own, served
// to its end before the next, so one input's leftovers (and the server's memory) never reach it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/wire.hpp"
#include "tovrin_test/test_ca.hpp"

namespace wire = tovrin_providers_imap::wire;
namespace conn = tovrin_providers_imap::connection;

namespace {

struct Server {
  std::filesystem::path dir;
  tovrin_test::TestCa* ca = nullptr;
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  std::uint16_t port = 0;
};

Server& server() {
  static Server* made = [] {
    ::signal(SIGPIPE, SIG_IGN);  // the session hangs up while the answer is written
    auto* s = new Server;
    s->dir = std::filesystem::temp_directory_path() / ("tovrin-imap-literals-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(s->dir);
    s->ca = new tovrin_test::TestCa(s->dir);
    s->ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(s->ctx, s->ca->cert_file().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(s->ctx, s->ca->key_file().c_str(), SSL_FILETYPE_PEM) != 1)
      std::abort();
    s->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s->listener, 4) != 0)
      std::abort();
    socklen_t len = sizeof a;
    ::getsockname(s->listener, reinterpret_cast<sockaddr*>(&a), &len);
    s->port = ntohs(a.sin_port);
    return s;
  }();
  return *made;
}

bool send_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One connection: the greeting, the answer to the first command line, then reads until the
// session goes away.
void serve_one(Server& s, std::string_view answer) {
  pollfd wait{s.listener, POLLIN, 0};
  if (::poll(&wait, 1, 5000) <= 0) return;
  const int fd = ::accept(s.listener, nullptr, nullptr);
  if (fd < 0) return;
  SSL* ssl = SSL_new(s.ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1 && send_all(ssl, "* OK ready\r\n")) {
    std::string line;
    char buf[512];
    bool answered = false;
    for (;;) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      if (answered) continue;
      line.append(buf, static_cast<std::size_t>(n));
      const auto end = line.find("\r\n");
      if (end == std::string::npos) continue;
      const std::string tag = line.substr(0, line.find(' '));
      answered = true;
      if (!send_all(ssl, answer) || !send_all(ssl, tag + " OK done\r\n")) break;
    }
  }
  SSL_free(ssl);
  ::close(fd);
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
  Server& s = server();
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  std::thread peer([&s, answer] { serve_one(s, answer); });
  wire::TlsOptions options;
  options.ca_file = s.ca->ca_file().string();
  options.io_timeout = std::chrono::milliseconds(50);
  options.command_timeout = std::chrono::seconds(3);
  try {
    auto session = wire::Session::connect({"127.0.0.1", s.port}, options);
    const wire::CommandResult result = session->run(wire::Command("NOOP"));
    for (const auto& r : result.untagged)
      for (const auto& v : r.values) visit(v, 0);
  } catch (const wire::WireError&) {
  }
  peer.join();
  return 0;
}
