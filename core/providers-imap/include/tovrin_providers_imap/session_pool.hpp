#pragma once
// The process's logged-in IMAP connections, kept between operations so that a provider built
// for one task does not log in again. Connections are keyed by server, port, user, trust
// settings and a keyed digest of the password (the password itself is never kept here), so a
// changed password or certificate setting never reuses an old connection. A borrowed
// connection serves one operation at a time; idle ones close after a few minutes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tovrin_providers_imap/config.hpp"
#include "tovrin_providers_imap/wire.hpp"

namespace tovrin_providers_imap::session_pool {

struct Stats {
    std::uint64_t logins = 0;  // connections opened and logged in
    std::uint64_t reuses = 0;  // borrows served by an idle connection
    std::size_t idle = 0;      // connections waiting in the pool now
};
Stats stats();

// How long an unused connection is kept (default three minutes), and closing them all now.
void set_idle_limit(std::chrono::milliseconds limit);
void close_idle();

class Lease {
public:
    Lease(Lease&&) noexcept;
    Lease& operator=(Lease&&) noexcept;
    ~Lease();  // a lease never given back closes its connection: its state is unknown

    wire::Session& operator*() { return *session_; }
    wire::Session* operator->() { return session_.get(); }
    // Whether the connection came from the pool (it may have died while idle).
    bool reused() const { return reused_; }
    // The folder selected on this connection; empty when none or unknown.
    std::string& selected() { return selected_; }
    // That folder's UIDVALIDITY as its SELECT answered, when it did.
    std::optional<std::uint32_t>& selected_validity() { return selected_validity_; }
    // Hands the connection back for the next operation: only after one that succeeded.
    void give_back();

private:
    friend Lease borrow(const ImapConfig&, const std::string&, bool);
    Lease(std::string key, std::unique_ptr<wire::Session> session, std::string selected,
          std::optional<std::uint32_t> selected_validity, bool reused);

    std::string key_;
    std::unique_ptr<wire::Session> session_;
    std::string selected_;
    std::optional<std::uint32_t> selected_validity_;
    bool reused_ = false;
};

// An idle connection of the same key, or a new one (connect_imap: TLS and LOGIN); `fresh`: a
// new one in any case (after a pooled one failed, the others idle beside it may be dead too).
// ProviderError as connect_imap.
Lease borrow(const ImapConfig& config, const std::string& password, bool fresh = false);

}  // namespace tovrin_providers_imap::session_pool
