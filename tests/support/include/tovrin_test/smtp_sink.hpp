#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tovrin_test/wait_bound.hpp"

namespace tovrin_test {

// One message the sink accepted.
struct SmtpMessage {
    std::string auth_user;  // the AUTH login used
    std::string mail_from;
    std::vector<std::string> rcpt_to;
    std::vector<std::string> mail_options;  // e.g. "SIZE=123", "BODY=8BITMIME"
    bool tls = false;
    std::string data;  // as received (CRLF line ends, dot-stuffing removed)
};

// A real SMTP server on 127.0.0.1 (tests/peers/smtp-sink, aiosmtpd), started in the constructor and
// stopped (with its folder removed) in the destructor; it also stops once this process is gone.
// AUTH PLAIN/LOGIN with user()/password() is required before MAIL; the STARTTLS port requires
// STARTTLS first. Recipients "reject@..." get 550 and "tempfail@..." get 451; a message for
// "hangup@..." is kept but the connection closes before the reply to DATA.
class SmtpSink {
public:
    struct Options {
        std::string user = "sender@example.test";
        std::string password = "secret";
        bool smtputf8 = false;  // advertise SMTPUTF8
    };

    SmtpSink();
    explicit SmtpSink(Options options);
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    std::string host() const;  // "127.0.0.1"
    int starttls_port() const;
    int tls_port() const;      // implicit TLS (smtps)
    std::string ca_file() const;
    std::string user() const;
    std::string password() const;

    // Every accepted message, in arrival order.
    std::vector<SmtpMessage> messages() const;
    // Waits until at least n messages arrived; false after the timeout.
    bool wait_for_messages(std::size_t n, std::chrono::milliseconds timeout = kWaitBound) const;
    // Forget the messages received so far.
    void clear();

    // Take the server down and bring it back on the same ports (messages kept).
    void stop();
    void start();
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin_test
