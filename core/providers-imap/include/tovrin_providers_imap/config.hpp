#pragma once
// Settings of an IMAP/SMTP account, read from the account configuration "imap".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_imap/wire.hpp"


namespace tovrin_providers_imap {

struct ImapConfig {
    std::string host;
    std::uint16_t port = 993;
    std::string username;
    bool use_tls = true;  // carried only: IMAP always runs over TLS
    std::optional<std::string> smtp_host;
    std::uint16_t smtp_port = 587;
    bool smtp_use_tls = true;

    // Not part of the stored configuration: extra trusted CA file and I/O time-out,
    // set by the code that builds the provider (tests point it at a test CA).
    wire::TlsOptions transport;
    // The account's verbose connection log (empty: none), taken from the provider context.
    // Lines never carry the password or a message body.
    tovrin_providers_common::ConnectionLog connection_log;

    // Reads the JSON text; ProviderError ParseFailed with the JSON reader's text.
    static ImapConfig parse(std::string_view json);
    // The configuration "imap" of the context's account, with the context's connection log.
    static ImapConfig load(const tovrin_providers_common::ProviderContext& context);
    // "imap_password", else "imap"; AuthFailed when neither is there.
    static std::string password(const tovrin_providers_common::ProviderContext& context);
};

}  // namespace tovrin_providers_imap
