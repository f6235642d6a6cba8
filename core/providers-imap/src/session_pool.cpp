/*
 * Keeps logged-in connections for reuse, so that a later borrow with the same settings and
 * password can skip the login. borrow looks for an idle connection under the key made by key_of
 * and connects when there is none; the Lease owns the connection until give_back files it again or
 * closes it. Both first take out what has been idle too long, so expiry happens when one of them
 * runs, not on a timer. One mutex guards the shared lists, limit and counters; logging in and
 * logging out happen after it is released.
 */
#include "tovrin_providers_imap/session_pool.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <array>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "tovrin_providers_imap/connection.hpp"

namespace tovrin_providers_imap::session_pool {

namespace {

using SteadyClock = std::chrono::steady_clock;

// More idle connections of one key than this are closed when given back.
constexpr std::size_t kMaxIdlePerKey = 4;

// A connection waiting for its next borrower. Whenever the lock is free, session is non-null:
// close_all calls logout on it unchecked. What was selected travels along, so the next lease knows
// the state it starts from.
struct Idle {
    std::unique_ptr<wire::Session> session;
    std::string selected;
    std::optional<std::uint32_t> selected_validity;
    SteadyClock::time_point since;
};

struct Pool {
    std::mutex lock;
    std::map<std::string, std::vector<Idle>> idle;  // newest last
    std::chrono::milliseconds limit = std::chrono::minutes(3);
    Stats stats;
    // Set in the constructor and not changed afterwards, so key_of can read it without the lock.
    std::array<unsigned char, 32> digest_key{};

    Pool() {
        if (RAND_bytes(digest_key.data(), static_cast<int>(digest_key.size())) != 1)
            throw std::runtime_error("no random bytes for the connection pool");
    }

    // Takes out every connection idle for longer than the limit; the caller closes them unlocked.
    std::vector<std::unique_ptr<wire::Session>> take_expired(SteadyClock::time_point now) {
        std::vector<std::unique_ptr<wire::Session>> out;
        for (auto it = idle.begin(); it != idle.end();) {
            auto& list = it->second;
            // The bound is inclusive: with a limit of 3 minutes an entry idle for exactly 180 s
            // goes, one idle for 179 s stays.
            for (auto& entry : list)
                if (now - entry.since >= limit) out.push_back(std::move(entry.session));
            // Moving a session out leaves null behind, and that null marks the entry for removal.
            std::erase_if(list, [](const Idle& e) { return !e.session; });
            it = list.empty() ? idle.erase(it) : std::next(it);
        }
        return out;
    }
};

// Never destroyed: connections still idle at exit are simply dropped with the process.
Pool& pool() {
    // Initialised once even when several threads arrive together; if the constructor throws, the
    // next call tries again.
    static Pool* p = new Pool();
    return *p;
}

void close_all(std::vector<std::unique_ptr<wire::Session>> sessions) {
    for (auto& s : sessions) s->logout();
}

std::string hex(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0xF]);
    }
    return out;
}

// A file's identity, so that a CA file replaced on disk makes a new key.
std::string file_stamp(const std::optional<std::string>& file) {
    struct stat st {};
    // No file and a file that stat cannot reach give the same stamp.
    if (!file || ::stat(file->c_str(), &st) != 0) return "-";
    return std::to_string(st.st_size) + "." + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "." + std::to_string(st.st_ino);
}

// Two borrows can share a connection only if every part below is equal. The password enters as an
// HMAC-SHA256 in hex (32 bytes, 64 characters), so the map holds no plain password, and a changed
// password leads to a new login.
std::string key_of(const ImapConfig& config, const std::string& password) {
    auto& p = pool();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_size = 0;
    if (!HMAC(EVP_sha256(), p.digest_key.data(), static_cast<int>(p.digest_key.size()),
              reinterpret_cast<const unsigned char*>(password.data()), password.size(), mac, &mac_size))
        throw std::runtime_error("password digest failed");
    std::string key;
    for (const std::string& part :
         {config.host, std::to_string(config.port), config.username, config.transport.ca_file.value_or(""),
          config.transport.ca_file ? std::string("f") : std::string("s"), file_stamp(config.transport.ca_file),
          std::to_string(config.transport.io_timeout.count()), std::to_string(config.transport.max_response_bytes),
          // A connection keeps the bounds it was made with: one made under other ones is not this.
          std::to_string(config.transport.max_command_bytes), std::to_string(config.transport.command_timeout.count()),
          hex(mac, mac_size)}) {
        key += part;
        // The separator keeps neighbouring parts apart: without it host "a1" with port 43 and host
        // "a" with port 143 would both read "a143".
        key.push_back('\0');
    }
    return key;
}

}  // namespace

Stats stats() {
    auto& p = pool();
    std::lock_guard guard(p.lock);
    Stats s = p.stats;
    // Counted from the lists at each call; the stored field is not kept up to date. Connections
    // past the limit but not yet taken out still count.
    s.idle = 0;
    for (const auto& [key, list] : p.idle) s.idle += list.size();
    return s;
}

// Closes nothing by itself: the new limit applies at the next borrow or give_back, also to
// connections already idle.
void set_idle_limit(std::chrono::milliseconds limit) {
    auto& p = pool();
    std::lock_guard guard(p.lock);
    p.limit = limit;
}

// Connections out on a lease are not touched and can still be given back afterwards.
void close_idle() {
    auto& p = pool();
    std::vector<std::unique_ptr<wire::Session>> doomed;
    {
        std::lock_guard guard(p.lock);
        for (auto& [key, list] : p.idle)
            for (auto& entry : list) doomed.push_back(std::move(entry.session));
        p.idle.clear();
    }
    close_all(std::move(doomed));
}

Lease::Lease(std::string key, std::unique_ptr<wire::Session> session, std::string selected,
             std::optional<std::uint32_t> selected_validity, bool reused)
    : key_(std::move(key)),
      session_(std::move(session)),
      selected_(std::move(selected)),
      selected_validity_(selected_validity),
      reused_(reused) {}
Lease::Lease(Lease&&) noexcept = default;
Lease& Lease::operator=(Lease&&) noexcept = default;
// A lease that goes away without give_back destroys its connection instead of pooling it.
Lease::~Lease() = default;

// Moves the connection out of the lease, so a second call finds session_ null and does nothing.
void Lease::give_back() {
    if (!session_) return;
    // A connection put by keeps no buffers, at their largest after a long answer (up to a few
    // hundred KB).
    session_->let_go_of_buffers();
    auto& p = pool();
    std::vector<std::unique_ptr<wire::Session>> doomed;
    {
        std::lock_guard guard(p.lock);
        // Read under the lock, so entries are appended in time order and each list stays newest
        // last.
        const auto now = SteadyClock::now();
        doomed = p.take_expired(now);
        // Looked up only after take_expired, which may erase this key's list and would leave an
        // earlier reference dangling.
        auto& list = p.idle[key_];
        // An idle connection keeps no account's log: the next borrower sets its own.
        session_->set_protocol_log({});
        if (list.size() < kMaxIdlePerKey) {
            list.push_back(Idle{std::move(session_), std::move(selected_), selected_validity_, now});
        } else {
            doomed.push_back(std::move(session_));
        }
    }
    close_all(std::move(doomed));
}

Lease borrow(const ImapConfig& config, const std::string& password, bool fresh) {
    auto& p = pool();
    std::string key = key_of(config, password);
    std::vector<std::unique_ptr<wire::Session>> doomed;
    std::optional<Lease> lease;
    {
        std::lock_guard guard(p.lock);
        doomed = p.take_expired(SteadyClock::now());
        // With fresh set the idle connections are passed over but stay in the pool for others.
        if (auto it = p.idle.find(key); !fresh && it != p.idle.end() && !it->second.empty()) {
            // The newest is taken, so surplus older ones go unused and reach the limit.
            Idle entry = std::move(it->second.back());
            it->second.pop_back();
            if (it->second.empty()) p.idle.erase(it);
            ++p.stats.reuses;
            lease.emplace(
                Lease(key, std::move(entry.session), std::move(entry.selected), entry.selected_validity, true));
        }
    }
    close_all(std::move(doomed));
    if (lease) {
        (*lease)->set_protocol_log(connection::imap_protocol_log(config));
        return std::move(*lease);
    }
    auto session = connection::connect_imap(config, password);
    {
        // Reached only when connect_imap returned, so a login that throws is not counted.
        std::lock_guard guard(p.lock);
        ++p.stats.logins;
    }
    return Lease(std::move(key), std::move(session), std::string(), std::nullopt, false);
}

}  // namespace tovrin_providers_imap::session_pool
