/*
 * Runs helper scripts as child processes and turns their "key=value" output into a map. run_script
 * does the process work and reports the exit code as data; run_script_checked turns a nonzero code
 * into an exception, and stop_peer goes through it, so stopping a peer can throw too. A caller
 * usually passes the checked output to parse_values and then picks required entries with value_of.
 */
#include "peer_script.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovrin_test::detail {
namespace {

// Owns both descriptors; -1 marks a closed end, so closing twice is harmless and the destructor
// cleans up after a throw.
struct Pipe {
    int fd[2] = {-1, -1};
    // A socket pair for stdin, so writing after the child closed it gives EPIPE instead of SIGPIPE.
    explicit Pipe(bool socket = false) {
        // Close-on-exec leaves the child just the copies made by dup2. If it inherited the
        // parent's end of its own stdin, it would never see end of file there.
        int rc = socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) : ::pipe2(fd, O_CLOEXEC);
        if (rc != 0) throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        close_end(0);
        close_end(1);
    }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

}  // namespace

std::filesystem::path peer_script(const std::string& name) {
    const char* dir = std::getenv("TOVRIN_PEERS_DIR");
    // A variable that is set but empty counts as unset.
    return std::filesystem::path(dir && *dir ? dir : TOVRIN_PEERS_DIR) / name;
}

ScriptResult run_script(const std::vector<std::string>& argv, std::string_view input) {
    Pipe in(true), out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // There is no PATH search, so argv[0] must be a path and argv must not be empty. The error
    // comes back as the return value, not in errno.
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));
    // The parent must drop the child's ends: while it held a write end of out or err itself, read
    // would never return 0 and the loop below would not finish.
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);

    ScriptResult result;
    std::size_t written = 0;
    if (input.empty()) in.close_end(1);
    // Feed stdin and drain both outputs together so no side blocks on a full pipe.
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        // Rebuilt every round, so ends closed in the previous one drop out.
        pollfd fds[3];
        int n = 0;
        if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
        if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in.fd[1]) {
                ssize_t w = ::send(in.fd[1], input.data() + written, input.size() - written, MSG_NOSIGNAL);
                if (w > 0) written += static_cast<std::size_t>(w);
                // Closing after the last byte gives the child its end of file; after a send error,
                // feeding stops but the outputs are still drained.
                if (w < 0 || written == input.size()) in.close_end(1);
                continue;
            }
            char buf[4096];
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == out.fd[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                (fds[i].fd == out.fd[0] ? out : err).close_end(0);
            }
        }
    }
    // The child may close both outputs while its stdin is still open; closing it here lets a child
    // that waits for end of file exit before waitpid.
    in.close_end(1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal follows the shell convention: signal 9 gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string run_script_checked(const std::vector<std::string>& argv, std::string_view input) {
    ScriptResult r = run_script(argv, input);
    if (r.exit_code != 0) {
        std::string cmd;
        // Just the script and its subcommand are quoted, which keeps later arguments such as
        // --password= out of the message.
        for (std::size_t i = 0; i < argv.size() && i < 2; ++i) cmd += (i ? " " : "") + argv[i];
        throw std::runtime_error(cmd + " failed (exit " + std::to_string(r.exit_code) + "): " + r.err);
    }
    return r.out;
}

std::map<std::string, std::string> parse_values(const std::string& text) {
    std::map<std::string, std::string> values;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Splits at the first '=', so "a=b=c" stores "b=c" under "a". Lines without '=' are
        // skipped, and a repeated key keeps its last value.
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        pos = end + 1;
    }
    return values;
}

// The result refers into `values`, so the map must outlive it.
const std::string& value_of(const std::map<std::string, std::string>& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end()) throw std::runtime_error("peer script did not report " + key);
    return it->second;
}

void stop_peer(const std::string& script, const std::string& base, bool remove) {
    if (base.empty()) return;
    std::vector<std::string> argv{script, "stop", "--base=" + base};
    if (remove) argv.push_back("--remove");
    run_script_checked(argv);
}

}  // namespace tovrin_test::detail
