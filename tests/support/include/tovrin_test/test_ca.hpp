#pragma once

#include <filesystem>
#include <string>

namespace tovrin_test {

// A throw-away certificate authority with two server certificates, written as PEM files:
// one valid for 127.0.0.1, localhost and the test domains contoso.test and fabrikam.test
// with their subdomains (reached through the CONNECT proxy), one for a wrong host name ("wrong.invalid")
// so clients can prove that a host-name mismatch fails.
class TestCa {
public:
    // Generates fresh keys and certificates into `dir` (which must exist).
    explicit TestCa(const std::filesystem::path& dir);

    const std::filesystem::path& ca_file() const { return ca_file_; }
    const std::filesystem::path& cert_file() const { return cert_file_; }
    const std::filesystem::path& key_file() const { return key_file_; }
    const std::filesystem::path& wrong_host_cert_file() const { return wrong_cert_file_; }
    const std::filesystem::path& wrong_host_key_file() const { return wrong_key_file_; }

private:
    std::filesystem::path ca_file_;
    std::filesystem::path cert_file_;
    std::filesystem::path key_file_;
    std::filesystem::path wrong_cert_file_;
    std::filesystem::path wrong_key_file_;
};

}  // namespace tovrin_test
