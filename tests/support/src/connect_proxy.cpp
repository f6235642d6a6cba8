/*
 * Runs an HTTP CONNECT proxy on loopback that maps requested host names to local ports. The
 * constructor binds a port and starts an accept thread, which gives each client its own tunnel
 * thread. A tunnel reads the request head, looks up the route, then relays bytes until one side
 * closes. Threads share the routes and the connect log under one mutex. One eventfd wakes all
 * their polls at shutdown.
 */
#include "tovrin_test/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tovrin_test {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative char values.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE that would end the test program.
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connect_local(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The mutex guards routes, connects and tunnels. The descriptors and the port are set before the
// acceptor starts, so the threads read them without it.
struct ConnectProxy::Impl {
  int listen_fd = -1;
  int stop_fd = -1;
  int port = 0;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::map<std::string, int> routes;
  std::vector<std::string> connects;
  std::vector<std::thread> tunnels;

  // Reads the request head, answers it and relays bytes both ways until either side closes.
  void tunnel(int client) {
    std::string head;
    char buffer[16384];
    // The size is checked before each read, so the head can pass 8192 bytes by up to one buffer.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
      pollfd fds[2] = {{client, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    std::string target;
    if (head.rfind("CONNECT ", 0) == 0) {
      // For "CONNECT a.test:443 HTTP/1.1" the second space is at 18, so the target is the 10
      // characters "a.test:443".
      const auto end = head.find(' ', 8);
      if (end != std::string::npos) target = head.substr(8, end - 8);
    }
    int upstream = -1;
    {
      std::lock_guard lock(mutex);
      // Logged before the route lookup, so refused targets show up in connects() too.
      if (!target.empty()) connects.push_back(target);
      // The requested port is dropped: "A.test:443" and "a.test:993" both look up "a.test".
      const std::string host = lower(target.substr(0, target.rfind(':')));
      if (auto it = routes.find(host); it != routes.end() && !target.empty()) upstream = connect_local(it->second);
    }
    if (upstream < 0) {
      const char* refused = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send_all(client, refused, std::char_traits<char>::length(refused));
      ::close(client);
      return;
    }
    const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    send_all(client, ok, std::char_traits<char>::length(ok));
    // Bytes sent after the head in the same read belong to the tunnel.
    const auto body = head.find("\r\n\r\n") + 4;
    if (body < head.size()) send_all(upstream, head.data() + body, head.size() - body);
    while (true) {
      pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN)) break;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        // Hang-ups and errors also go to recv, which first drains remaining bytes and then reports
        // the end.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !send_all(fds[1 - i].fd, buffer, static_cast<size_t>(n))) closed = true;
      }
      if (closed) break;
    }
    ::close(upstream);
    ::close(client);
  }

  void accept_loop() {
    while (true) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return;
      const int client = ::accept(listen_fd, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mutex);
      tunnels.emplace_back([this, client] { tunnel(client); });
    }
  }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  impl_->stop_fd = ::eventfd(0, 0);
  const int yes = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("CONNECT proxy: cannot listen on 127.0.0.1");
  }
  // Binding to port 0 let the kernel pick a free port, which getsockname wrote back into addr.
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  // Nothing reads this counter back, so stop_fd stays readable and wakes every poller, however
  // many there are.
  const uint64_t one = 1;
  (void)!::write(impl_->stop_fd, &one, sizeof one);
  // The acceptor ends first, so no tunnel can be added after the list is taken.
  impl_->acceptor.join();
  std::vector<std::thread> tunnels;
  {
    std::lock_guard lock(impl_->mutex);
    // Joined outside the lock, since a tunnel still reading its head needs the mutex before it can
    // finish.
    tunnels.swap(impl_->tunnels);
  }
  for (auto& t : tunnels) t.join();
  ::close(impl_->listen_fd);
  ::close(impl_->stop_fd);
}

int ConnectProxy::port() const { return impl_->port; }

// Replaces an earlier route for the host, in any letter case. Tunnels already open keep their
// upstream.
void ConnectProxy::route(const std::string& host, int local_port) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[lower(host)] = local_port;
}

std::vector<std::string> ConnectProxy::connects() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connects;
}

}  // namespace tovrin_test
