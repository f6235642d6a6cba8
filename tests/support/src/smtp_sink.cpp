/*
 * Controls an SMTP server that runs as a separate script and hands received mail over through a
 * folder. Starting it yields a set of reported values: ports, CA file, base folder and message
 * folder, which the accessors look up on demand. Messages are read from disk at each call, as an
 * .eml file with the mail data and an .env file with the envelope. Stopping keeps the folder, so
 * mail stays readable and a later start resumes in the same base; the destructor removes it.
 */
#include "tovrin_test/smtp_sink.hpp"

#include "peer_script.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tovrin_test {
namespace fs = std::filesystem;

// `base` is empty until the first successful start and is kept afterwards; that is how start tells
// a first launch from a restart.
struct SmtpSink::Impl {
    Options options;
    std::string base;
    std::map<std::string, std::string> values;
    bool running = false;

    std::string script() const { return detail::peer_script("smtp-sink").string(); }

    void start() {
        std::vector<std::string> argv{script(), "start", "--owner-pid", std::to_string(::getpid())};
        if (base.empty()) {
            argv.insert(argv.end(), {"--user=" + options.user, "--password=" + options.password});
            if (options.smtputf8) argv.push_back("--smtputf8");
        } else {
            // A restart passes the base alone, without the user, password or SMTPUTF8 options.
            argv.push_back("--base=" + base);
        }
        // Replaces all values, so ports must be read again after a restart. If the script fails
        // this throws and `running` stays false.
        values = detail::parse_values(detail::run_script_checked(argv));
        base = detail::value_of(values, "base");
        running = true;
    }

    void stop(bool remove) {
        if (base.empty()) return;
        detail::stop_peer(script(), base, remove);
        // Reached only when the script succeeded; a failed stop leaves `running` as it was.
        running = false;
    }

    fs::path folder() const { return detail::value_of(values, "messages"); }

    // Complete messages only: the sink writes the .eml last.
    std::vector<fs::path> message_files() const {
        std::vector<fs::path> files;
        // With an error code, a folder that cannot be opened gives an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder(), ec)) {
            if (entry.path().extension() == ".eml") files.push_back(entry.path());
        }
        // Directory order is unspecified; sorting by path makes the results repeatable.
        std::sort(files.begin(), files.end());
        return files;
    }
};

namespace {

// A file that cannot be opened reads as an empty string, so a message without its .env gets no
// envelope values.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

SmtpSink::SmtpSink() : SmtpSink(Options{}) {}

SmtpSink::SmtpSink(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->start();
}

SmtpSink::~SmtpSink() {
    // Stopping can throw, and an exception leaving a destructor would terminate the process.
    try {
        impl_->stop(true);
    } catch (...) {
        // The server also stops by itself once this process ends.
    }
}

std::string SmtpSink::host() const { return detail::value_of(impl_->values, "host"); }
int SmtpSink::starttls_port() const { return std::stoi(detail::value_of(impl_->values, "starttls_port")); }
int SmtpSink::tls_port() const { return std::stoi(detail::value_of(impl_->values, "tls_port")); }
std::string SmtpSink::ca_file() const { return detail::value_of(impl_->values, "ca_file"); }
std::string SmtpSink::user() const { return impl_->options.user; }
std::string SmtpSink::password() const { return impl_->options.password; }

std::vector<SmtpMessage> SmtpSink::messages() const {
    std::vector<SmtpMessage> messages;
    for (const auto& eml : impl_->message_files()) {
        SmtpMessage m;
        m.data = read_file(eml);
        fs::path env = eml;
        env.replace_extension(".env");
        std::istringstream lines(read_file(env));
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            // Recipients and mail options may repeat and are collected in order; for the other
            // keys the last line wins.
            if (key == "auth_user") m.auth_user = value;
            else if (key == "mail_from") m.mail_from = value;
            else if (key == "rcpt_to") m.rcpt_to.push_back(value);
            else if (key == "mail_option") m.mail_options.push_back(value);
            else if (key == "tls") m.tls = value == "yes";
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

// Counts everything in the folder, not just mail that arrived since the call. The count is checked
// before the deadline, so a zero timeout still succeeds when enough messages are there.
bool SmtpSink::wait_for_messages(std::size_t n, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (impl_->message_files().size() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void SmtpSink::clear() {
    for (const auto& eml : impl_->message_files()) {
        fs::path env = eml;
        env.replace_extension(".env");
        std::error_code ec;
        // The .eml goes last because files are found by it: if clearing is cut short between the
        // two, a later clear still finds the message.
        fs::remove(env, ec);
        fs::remove(eml, ec);
    }
}

void SmtpSink::stop() { impl_->stop(false); }

void SmtpSink::start() {
    if (!impl_->running) impl_->start();
}

// Reports what the last start or stop recorded; the process itself is not probed.
bool SmtpSink::running() const { return impl_->running; }

}  // namespace tovrin_test
