// What the SMTP client puts on the wire, byte for byte, read by a plain recorder that speaks
// just enough SMTP to take one message.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tovrin_providers_imap/smtp.hpp"

namespace {

class RawSmtpRecorder {
 public:
  RawSmtpRecorder() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawSmtpRecorder() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // Everything the client sent after the server's go-ahead for DATA, as received.
  std::string data() {
    if (thread_.joinable()) thread_.join();
    return data_;
  }

 private:
  void serve() {
    int c = ::accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    auto say = [&](const std::string& line) { (void)::send(c, line.data(), line.size(), MSG_NOSIGNAL); };
    std::string in;
    auto read_until = [&](const std::string& end) -> bool {
      char buf[4096];
      while (in.find(end) == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
      }
      return true;
    };
    say("220 recorder ready\r\n");
    bool in_data = false;
    while (true) {
      const std::string end = in_data ? "\r\n.\r\n" : "\r\n";
      if (!read_until(end)) break;
      auto at = in.find(end) + end.size();
      std::string chunk = in.substr(0, at);
      in.erase(0, at);
      if (in_data) {
        data_ = chunk;
        in_data = false;
        say("250 stored\r\n");
      } else if (chunk.rfind("EHLO", 0) == 0) {
        say("250-recorder\r\n250 8BITMIME\r\n");
      } else if (chunk.rfind("DATA", 0) == 0) {
        in_data = true;
        say("354 go ahead\r\n");
      } else if (chunk.rfind("QUIT", 0) == 0) {
        say("221 bye\r\n");
        break;
      } else {
        say("250 ok\r\n");
      }
    }
    ::close(c);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string data_;
};

TEST(SmtpLineEnds, EveryLineOfTheMessageEndsInCrLfAndALoneDotCannotEndData) {
  RawSmtpRecorder recorder;
  tovrin_providers_imap::ImapConfig config;
  config.host = "127.0.0.1";
  config.smtp_port = static_cast<std::uint16_t>(recorder.port());
  config.smtp_use_tls = false;
  config.username = "me@example.org";
  tovrin_providers_imap::smtp::SmtpClient client(config, "unused");

  tovrin_domain::MessageDraft draft;
  draft.from_email = "me@example.org";
  draft.to = {tovrin_domain::MailAddress{std::nullopt, "you@example.org"}};
  draft.subject = "Quoted";
  // A quoted mail with bare LF and bare CR line ends, and a line that is a lone dot.
  draft.body_plain = "> hello\n.\nRCPT TO:<evil@example.org>\rDATA\r\nend";
  client.send(draft, "<m1@example.org>", tovrin_domain::Timestamp{});

  const std::string data = recorder.data();
  ASSERT_FALSE(data.empty());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\n') {
      EXPECT_TRUE(i > 0 && data[i - 1] == '\r') << "bare LF at " << i;
    }
    if (data[i] == '\r') {
      EXPECT_TRUE(i + 1 < data.size() && data[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  // The lone dot is stuffed, so the recorder saw one message whose body ends as written.
  EXPECT_NE(data.find("\r\n\r\n> hello\r\n..\r\nRCPT TO:<evil@example.org>\r\nDATA\r\nend\r\n.\r\n"),
            std::string::npos)
      << data;
}

}  // namespace
