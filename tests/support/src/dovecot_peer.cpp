/*
 * Controls a Dovecot server through an external script that starts, stops and seeds it. The
 * script's output is parsed into key/value pairs, from which the ports, CA file and Maildir path
 * are read. The base value from the first start identifies this instance in every later call, so a
 * stop followed by a start resumes the same one. Bulk seeding bypasses the script and writes
 * message files straight into the Maildir.
 */
#include "tovrin_test/dovecot_peer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "peer_script.hpp"

namespace tovrin_test {

struct DovecotPeer::Impl {
    Options options;
    std::string base;
    std::map<std::string, std::string> values;
    bool running = false;

    std::string script() const { return detail::peer_script("dovecot").string(); }

    // An empty base means a first start, which passes the options. Later starts pass just the
    // base. The state changes after the script call returns, so an exception from it leaves the
    // old values in place.
    void start() {
        std::vector<std::string> argv{script(), "start", "--owner-pid", std::to_string(::getpid())};
        if (base.empty()) {
            // --key=value keeps values that start with '-' from reading as options.
            argv.insert(argv.end(), {"--user=" + options.user, "--password=" + options.password,
                                     std::string("--separator=") + options.separator});
            if (!options.capability.empty()) argv.push_back("--capability=" + options.capability);
            if (options.layout == Layout::inbox) argv.push_back("--layout=inbox");
            if (options.layout == Layout::minimal) argv.push_back("--layout=minimal");
            for (const auto& [flag, name] : options.special_use_names)
                argv.push_back("--special-name=" + flag + "=" + name);
        } else {
            argv.push_back("--base=" + base);
        }
        // Replaced on every start, so the port getters report what the latest start printed.
        values = detail::parse_values(detail::run_script_checked(argv));
        base = detail::value_of(values, "base");
        running = true;
    }

    // Does nothing if no start ever succeeded. The base is kept afterwards, which is what lets
    // start() resume the instance.
    void stop(bool remove) {
        if (base.empty()) return;
        detail::stop_peer(script(), base, remove);
        running = false;
    }

    int port(const char* key) const { return std::stoi(detail::value_of(values, key)); }
};

// Unset or unknown values fall back to the plain layout rather than failing.
DovecotPeer::Layout DovecotPeer::layout_from_environment() {
    const char* layout = std::getenv("TOVRIN_TEST_DOVECOT_LAYOUT");
    if (layout && std::string_view(layout) == "inbox") return Layout::inbox;
    if (layout && std::string_view(layout) == "minimal") return Layout::minimal;
    return Layout::plain;
}

DovecotPeer::DovecotPeer() : DovecotPeer(Options{}) {}

// Options are checked before the script runs, so a bad combination throws without starting a
// server.
DovecotPeer::DovecotPeer(Options options) : impl_(std::make_unique<Impl>()) {
    if (options.separator != '.' && options.separator != '/') {
        throw std::invalid_argument("DovecotPeer: separator must be '.' or '/'");
    }
    if (options.layout == Layout::inbox && options.separator != '.') {
        throw std::invalid_argument("DovecotPeer: the inbox layout uses the separator '.'");
    }
    if (::geteuid() != 0) {
        throw std::runtime_error(
            "the Dovecot test peer needs root (it serves the test mail as an unprivileged user): run the tests as root");
    }
    if (options.layout == Layout::minimal) {
        if (!options.special_use_names.empty())
            throw std::invalid_argument("DovecotPeer: the minimal layout has no special-use folders");
        // Overrides the caller's choice, so separator() reports '/' for this layout even if '.'
        // was passed.
        options.separator = '/';
    }
    impl_->options = std::move(options);
    impl_->start();
}

DovecotPeer::~DovecotPeer() {
    try {
        // An exception leaving a destructor would terminate the test program, so failures stop
        // here.
        impl_->stop(true);
    } catch (...) {
        // The watcher started with the server still cleans up once this process ends.
    }
}

std::string DovecotPeer::host() const { return detail::value_of(impl_->values, "host"); }
int DovecotPeer::plain_port() const { return impl_->port("plain_port"); }
int DovecotPeer::tls_port() const { return impl_->port("tls_port"); }
std::string DovecotPeer::ca_file() const { return detail::value_of(impl_->values, "ca_file"); }
std::string DovecotPeer::user() const { return impl_->options.user; }
std::string DovecotPeer::password() const { return impl_->options.password; }
char DovecotPeer::separator() const { return impl_->options.separator; }
DovecotPeer::Layout DovecotPeer::layout() const { return impl_->options.layout; }
std::string DovecotPeer::namespace_prefix() const { return layout() == Layout::inbox ? "INBOX." : ""; }
// With the inbox layout "Work" becomes "INBOX.Work"; with the others it stays "Work".
std::string DovecotPeer::folder(const std::string& name) const { return namespace_prefix() + name; }
std::filesystem::path DovecotPeer::maildir() const { return detail::value_of(impl_->values, "maildir"); }

DovecotPeer::Seeded DovecotPeer::seed_message(const std::string& folder, std::string_view rfc822,
                                              const std::vector<std::string>& flags) {
    std::string flag_list;
    // Flags are joined by single spaces, without a leading one; no flags gives an empty
    // "--flags=".
    for (const auto& f : flags) flag_list += (flag_list.empty() ? "" : " ") + f;
    auto values = detail::parse_values(detail::run_script_checked(
        {impl_->script(), "seed", "--base=" + impl_->base, "--folder=" + folder, "--flags=" + flag_list}, rfc822));
    return {static_cast<std::uint32_t>(std::stoul(detail::value_of(values, "uid"))),
            detail::value_of(values, "file")};
}

// Message i gets text(i), counted from 1. Files without the seeding marker in their name are left
// alone.
void DovecotPeer::seed_inbox_files(int count, const std::function<std::string(int)>& text) {
    if (!std::filesystem::is_directory(maildir())) throw std::runtime_error("INBOX Maildir is missing");
    write_maildir_messages(maildir(), count, text);
    // Messages an earlier seeding wrote past `count` go: the server finds the inbox as seeded now.
    for (const char* sub : {"cur", "new"}) {
        const auto dir = maildir() / sub;
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".seedhost,") == std::string::npos) continue;
            // atoll stops at the first dot, leaving the leading seconds. With count 3, a name
            // starting 1700000005 exceeds 1700000003 and is removed; count 0 removes all seeded
            // files.
            const long long arrived = std::atoll(name.c_str());
            if (arrived > 1700000000LL + count) std::filesystem::remove(entry.path());
        }
    }
}

void DovecotPeer::stop() { impl_->stop(false); }

// Does nothing while running, unlike restart(), which stops and starts regardless.
void DovecotPeer::start() {
    if (!impl_->running) impl_->start();
}

void DovecotPeer::restart() {
    impl_->stop(false);
    impl_->start();
}

bool DovecotPeer::running() const { return impl_->running; }

void write_maildir_messages(const std::filesystem::path& maildir, int count,
                            const std::function<std::string(int)>& text) {
    namespace fs = std::filesystem;
    // Kept for its owner and group, which the new files and cur are given below.
    struct stat st {};
    if (::stat(maildir.c_str(), &st) != 0) throw std::runtime_error("Maildir is missing: " + maildir.string());
    const fs::path cur = maildir / "cur";
    fs::create_directories(cur);
    for (int i = 1; i <= count; ++i) {
        const std::string data = text(i);
        // Named as a delivery would name it: one second apart (file-name order is seeding order),
        // scattered microseconds, and the real and CRLF sizes. Names that differ only in a counter
        // repeated twice collide in the server's file-name hash, and every SELECT and FETCH then
        // pays for that instead of measuring the client.
        std::size_t crlf_size = data.size();
        // Counts one extra byte for each newline lacking a carriage return: "a\nb\r\n" has 5 bytes
        // and a CRLF size of 6.
        for (std::size_t k = 0; k < data.size(); ++k)
            if (data[k] == '\n' && (k == 0 || data[k - 1] != '\r')) ++crlf_size;
        char name[128];
        // For i = 1 the name starts "1700000001.M738463", for i = 2 "1700000002.M476926". The
        // product is taken as long long because it passes the int range from i = 2909. Nothing
        // follows ":2,", so the message has no flags.
        std::snprintf(name, sizeof name, "%d.M%06dP4242.seedhost,S=%zu,W=%zu:2,", 1700000000 + i,
                      static_cast<int>((static_cast<long long>(i) * 738463) % 1000000), data.size(), crlf_size);
        const fs::path file = cur / name;
        // The temporary stream closes at the end of this statement, so the data is written before
        // the times are set; a later flush would overwrite them.
        std::ofstream(file, std::ios::binary) << data;
        // Arrived when its name says, as a delivery's file would: the server's arrival time
        // (INTERNALDATE) follows the seeding order.
        const timespec arrived[2] = {{1700000000 + i, 0}, {1700000000 + i, 0}};
        if (::utimensat(AT_FDCWD, file.c_str(), arrived, 0) != 0) throw std::runtime_error("utimensat failed");
        // Owned like the folder, so the server's user can index and flag it.
        if (::chown(file.c_str(), st.st_uid, st.st_gid) != 0) throw std::runtime_error("chown failed");
    }
    // cur may have just been created by this process, and would then belong to its user instead of
    // the Maildir's owner.
    if (::chown(cur.c_str(), st.st_uid, st.st_gid) != 0) throw std::runtime_error("chown failed");
}

}  // namespace tovrin_test
