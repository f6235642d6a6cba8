#pragma once
// Mapping of transport failures onto the provider's fixed error texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_imap/wire.hpp"

namespace tovrin_providers_imap::connection {

// A stalled server is a time-out; every other failure carries the operation's fixed text.
[[noreturn]] inline void rethrow_wire(const wire::WireError& e, std::string_view message) {
    if (e.kind() == wire::WireErrorKind::Timeout) throw tovrin_domain::ProviderError::network_timeout();
    throw tovrin_domain::ProviderError::server_rejected(std::string(message));
}

std::optional<std::uint32_t> read_uid_text(std::string_view text);
const wire::Value* fetch_data_item(const wire::Response& response, std::string_view name);

}  // namespace tovrin_providers_imap::connection
