// Feeds arbitrary bytes to the SMTP client's reading of server replies: a local server on
// 127.0.0.1 answers each command with the next reply of the input (replies are separated by
// the byte 0xFF, which SMTP never sends) and the client submits one message. The client
// either succeeds or fails with a ProviderError; it never hangs, since the server sends the
// next reply or closes the connection whenever the client stops talking.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_imap/smtp.hpp"

namespace {

constexpr std::size_t kMaxReplies = 24;
constexpr int kQuietMillis = 20;

int listening_socket(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) std::abort();
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) std::abort();
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Plays the replies on one connection: the next one after each command line (or after the
// message data), or after a quiet spell; closes when they run out or the client leaves.
void play(int listener, const std::vector<std::string_view>& replies) {
  pollfd accept_wait{listener, POLLIN, 0};
  if (::poll(&accept_wait, 1, 2000) <= 0) return;
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  std::size_t next = 0;
  std::string received;
  bool data_announced = false;
  bool in_data = false;
  auto reply = [&]() -> bool {
    if (next >= replies.size()) return false;
    const std::string_view r = replies[next++];
    in_data = data_announced && r.starts_with("354");
    data_announced = false;
    return send_all(fd, r);
  };
  bool open = reply();
  while (open) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, kQuietMillis);
    if (ready < 0) break;
    if (ready == 0) {
      open = reply();
      continue;
    }
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    received.append(buf, static_cast<std::size_t>(n));
    if (in_data) {
      const std::size_t end = received.find("\r\n.\r\n");
      if (end == std::string::npos) continue;
      received.erase(0, end + 5);
      in_data = false;
      open = reply();
      continue;
    }
    std::size_t eol;
    while (open && !in_data && (eol = received.find("\r\n")) != std::string::npos) {
      const std::string line = received.substr(0, eol);
      received.erase(0, eol + 2);
      data_announced = line.size() >= 4 && (line.compare(0, 4, "DATA") == 0 || line.compare(0, 4, "data") == 0);
      open = reply();
    }
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::uint16_t port = 0;
  static const int listener = listening_socket(port);

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> replies;
  std::size_t start = 0;
  while (start <= input.size() && replies.size() < kMaxReplies) {
    std::size_t cut = input.find('\xff', start);
    if (cut == std::string_view::npos) cut = input.size();
    replies.push_back(input.substr(start, cut - start));
    start = cut + 1;
  }

  tovrin_providers_imap::ImapConfig config;
  config.host = "127.0.0.1";
  config.smtp_host = "127.0.0.1";
  config.smtp_port = port;
  config.smtp_use_tls = false;
  config.username = "user";
  tovrin_domain::MessageDraft draft;
  draft.from_email = "me@example.com";
  draft.to = {{std::nullopt, "you@example.org"}};
  draft.cc = {{"Cc Person", "cc@example.org"}};
  draft.subject = "Fuzz";
  draft.body_plain = "Line one\r\n.\r\nLine three";

  std::thread server(play, listener, std::cref(replies));
  try {
    tovrin_providers_imap::smtp::SmtpClient(config, "secret").send(draft, "<fuzz@tovrin.invalid>",
                                                                   tovrin_domain::timestamp_from_unix(1700000000));
  } catch (const tovrin_domain::ProviderError&) {
  }
  server.join();
  return 0;
}
