#pragma once
// A Dovecot server and an SMTP sink that takes the same login, both trusted through one CA file
// of this process's own: SSL_CERT_FILE and TOVRIN_CA_FILE name it, and it goes with the peers.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/smtp_sink.hpp"

namespace app_test {

struct MailPeers {
  // `name` tells this program's trust file apart in the temporary folder. Dovecot has the layout
  // the program runs on (DovecotPeer::layout_from_environment).
  explicit MailPeers(const std::string& name)
      : dovecot([] {
          tovrin_test::DovecotPeer::Options o;
          o.layout = tovrin_test::DovecotPeer::layout_from_environment();
          return o;
        }()),
        sink([this] {
          tovrin_test::SmtpSink::Options o;
          o.user = dovecot.user();
          o.password = dovecot.password();
          return o;
        }()) {
    trustFile = std::filesystem::temp_directory_path() /
                ("tovrin_" + name + "_ca_" + std::to_string(::getpid()) + ".pem");
    std::ofstream out(trustFile);
    out << std::ifstream(dovecot.ca_file()).rdbuf() << "\n" << std::ifstream(sink.ca_file()).rdbuf();
    out.close();
    ::setenv("SSL_CERT_FILE", trustFile.c_str(), 1);
    ::setenv("TOVRIN_CA_FILE", trustFile.c_str(), 1);
  }
  ~MailPeers() { std::filesystem::remove(trustFile); }
  MailPeers(const MailPeers&) = delete;
  MailPeers& operator=(const MailPeers&) = delete;

  tovrin_test::DovecotPeer dovecot;
  tovrin_test::SmtpSink sink;
  std::string trustFile;
};

}  // namespace app_test
