#pragma once

#include <chrono>
#include <cstdint>

#include "tovrin_providers_imap/config.hpp"
#include "tovrin_test/imap_fixture.hpp"

// Header only: the test programs that include it link the IMAP provider.
namespace tovrin_test {

// A provider configuration for the fixture: its user, its CA trusted, time-outs generous enough
// for a loaded machine.
inline tovrin_providers_imap::ImapConfig imap_config(const ImapFixture& server) {
    tovrin_providers_imap::ImapConfig c;
    c.host = server.host();
    c.port = static_cast<std::uint16_t>(server.port());
    c.username = server.user();
    c.transport.ca_file = server.ca_file().string();
    c.transport.io_timeout = std::chrono::seconds(20);
    return c;
}

}  // namespace tovrin_test
