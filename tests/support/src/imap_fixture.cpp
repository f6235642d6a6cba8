/*
 * Runs an IMAP server on a loopback port inside the test process, with its folders in memory. An
 * acceptor thread gives each connection a thread in serve(), which puts together one command with
 * its literals and passes it to handle(). There the test's script is asked first, then its rules,
 * then the built-in commands. Folders, rules, script and command log are shared behind one mutex.
 * Each connection also keeps a View, a copy of its selected folder, so a change made by the test
 * reaches a session only when it selects again or a NOOP refreshes it.
 */
#include "tovrin_test/imap_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "tovrin_test/temp_dir.hpp"
#include "tovrin_test/test_ca.hpp"
#include "tovrin_test/wait_bound.hpp"

namespace tovrin_test {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 0x7F have where char is signed.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An empty `start` matches any text, so a rule with an empty command applies to every line.
bool starts_with_nocase(const std::string& text, const std::string& start) {
    return text.size() >= start.size() && upper(text.substr(0, start.size())) == upper(start);
}

// IMAP ignores case for INBOX alone, so "inbox" and "Inbox" reach one entry while "Work" and
// "work" stay two. Names given by a client or a test must pass through here before they are looked
// up.
std::string folder_key(const std::string& name) { return upper(name) == "INBOX" ? "INBOX" : name; }

// Puts a backslash before quotes and backslashes, the two characters that would otherwise end or
// alter an IMAP quoted string. Parser::next() undoes this.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

struct Message {
    std::uint32_t uid = 0;
    std::set<std::string> flags;
    std::string raw;
    std::string internal_date;  // "28-Dec-2026 10:00:00 +0000"
};

// Now, as a Date header and as an INTERNALDATE: mail arrives when the test adds it.
std::pair<std::string, std::string> dates_now() {
    // Both strings come from one reading of the clock, so the Date header and the INTERNALDATE of
    // a message cannot differ by a second.
    const std::time_t now = std::time(nullptr);
    // gmtime_r fills this local, not the static buffer that gmtime would share between threads.
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // The longer form, such as "Wed, 16 Dec 2026 20:00:00 +0000", takes 31 characters and the
    // terminator. strftime would leave the buffer unspecified if it did not fit.
    char header[64];
    char internal[64];
    std::strftime(header, sizeof header, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    std::strftime(internal, sizeof internal, "%d-%b-%Y %H:%M:%S +0000", &utc);
    return {header, internal};
}

struct Folder {
    // In ascending uid order, because messages are only appended and each takes the next uid. The
    // last one therefore has the highest uid, on which the meaning of "*" rests.
    std::vector<Message> messages;
    // The uid the next message gets. It never goes down, so an expunged uid is not given out
    // again.
    std::uint32_t uid_next = 1;
};

// One parsed piece of a command line: an atom, a string or a parenthesised list.
struct Token {
    // A List has its parts in `items` and an empty `text`; the other kinds use `text` alone.
    enum class Kind { Atom, String, List } kind = Kind::Atom;
    std::string text;
    std::vector<Token> items;
};

// Holds a reference to the line, so the string must outlive the parser.
struct Parser {
    const std::string& s;
    std::size_t at = 0;

    void skip_spaces() {
        while (at < s.size() && s[at] == ' ') ++at;
    }
    // Reads one token, or returns none at the end and before a ')'. The parenthesis is left
    // unread, which is how the loop over a nested list ends. "1:2 (UID FLAGS)" gives the atom 1:2
    // and a list of two atoms.
    std::optional<Token> next() {
        skip_spaces();
        if (at >= s.size() || s[at] == ')') return std::nullopt;
        Token t;
        if (s[at] == '"') {
            t.kind = Token::Kind::String;
            for (++at; at < s.size() && s[at] != '"'; ++at) {
                // A backslash stands for the character after it, so an escaped quote does not end
                // the string.
                if (s[at] == '\\' && at + 1 < s.size()) ++at;
                t.text.push_back(s[at]);
            }
            // Steps over the closing quote. For a string left open this puts `at` one past the
            // size, so the end tests compare with < and >=, not for equality.
            ++at;
        } else if (s[at] == '(') {
            t.kind = Token::Kind::List;
            ++at;
            while (auto item = next()) t.items.push_back(std::move(*item));
            skip_spaces();
            if (at < s.size() && s[at] == ')') ++at;
        } else if (s[at] == '{') {
            // A literal, already read into the line after its "{n}\r\n".
            const auto close = s.find('}', at);
            // For "{5}\r\nhello" the brace is at index 2 and n is 5; adding 3 skips the brace and
            // the line break, and the text starts at index 5. stoul stops at the first non-digit,
            // so "{5+}" also gives 5. Taking the text by length lets it hold quotes, blanks and
            // line breaks.
            const std::size_t n = std::stoul(s.substr(at + 1, close - at - 1));
            at = close + 3;
            t.kind = Token::Kind::String;
            t.text = s.substr(at, n);
            at += n;
        } else {
            // "BODY.PEEK[HEADER.FIELDS (A B)]" is one item with its brackets.
            int depth = 0;
            // Outside brackets a blank or a parenthesis ends the atom and stays unread, so that
            // "FLAGS)" leaves the ')' for the enclosing list.
            while (at < s.size() && (depth > 0 || (s[at] != ' ' && s[at] != ')' && s[at] != '('))) {
                if (s[at] == '[') ++depth;
                if (s[at] == ']') --depth;
                t.text.push_back(s[at++]);
            }
        }
        return t;
    }
    std::vector<Token> all() {
        std::vector<Token> out;
        while (auto t = next()) out.push_back(std::move(*t));
        return out;
    }
};

// Whether `n` lies in the set ("1:5,9,12:*"); `star` stands for "*".
bool in_set(const std::string& set, std::uint32_t n, std::uint32_t star) {
    std::size_t start = 0;
    // The last part has no comma after it, so `comma` becomes the size and `start` ends one past
    // it, which stops the loop.
    while (start <= set.size()) {
        const std::size_t comma = std::min(set.find(',', start), set.size());
        const std::string part = set.substr(start, comma - start);
        // Parsed as 64 bits, so a number too large for a uid is compared as it is and does not
        // wrap round to a small one.
        const auto value = [&](const std::string& v) -> std::uint64_t {
            return v == "*" ? star : std::stoull(v);
        };
        const std::size_t colon = part.find(':');
        std::uint64_t lo = value(part.substr(0, colon));
        std::uint64_t hi = colon == std::string::npos ? lo : value(part.substr(colon + 1));
        // A range may be given in either order. This also makes "12:*" match the last message when
        // its number is lower: with star = 9 the range becomes 9 to 12, and 9 lies in it. Clients
        // that poll for new mail meet this on real servers.
        if (lo > hi) std::swap(lo, hi);
        if (n >= lo && n <= hi) return true;
        start = comma + 1;
    }
    return false;
}

// Tells a message set from a word by its characters alone: "1:5,9" is one, "SEEN" is not. Callers
// ask this before in_set(), which would throw on a word.
bool is_set(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789:,*") == std::string::npos;
}

// The set is sorted, so the order in which flags were added does not show in the reply. No flags
// give "()".
std::string flag_list(const std::set<std::string>& flags) {
    std::string out = "(";
    for (const auto& f : flags) out += (out.size() > 1 ? " " : "") + f;
    return out + ")";
}

// Finds the first header of that name, ignoring case, in the part before the blank line, so text
// in the body cannot match. Only the header's first line is returned, without leading blanks. A
// missing header and an empty one both give an empty string.
std::string header_of(const std::string& raw, const std::string& name) {
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(at, end - at);
        if (starts_with_nocase(line, name + ":")) {
            std::string v = line.substr(name.size() + 1);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            return v;
        }
        at = end + 2;
    }
    return {};
}

// Builds the ten ENVELOPE fields in their fixed order: date, subject, from, sender, reply-to, to,
// cc, bcc, in-reply-to, message-id. From is repeated for sender and reply-to, as IMAP does when a
// message lacks them.
std::string envelope_of(const Message& m) {
    const auto address = [](const std::string& text) {
        const auto lt = text.find('<');
        const std::string addr = lt == std::string::npos ? text : text.substr(lt + 1, text.find('>') - lt - 1);
        const auto atsign = addr.find('@');
        if (atsign == std::string::npos) return std::string("NIL");
        return "((NIL NIL " + quoted(addr.substr(0, atsign)) + " " + quoted(addr.substr(atsign + 1)) + "))";
    };
    const auto nstring = [](const std::string& v) { return v.empty() ? std::string("NIL") : quoted(v); };
    const std::string from = address(header_of(m.raw, "From"));
    return "(" + nstring(header_of(m.raw, "Date")) + " " + nstring(header_of(m.raw, "Subject")) + " " + from + " " +
           from + " " + from + " " + address(header_of(m.raw, "To")) + " NIL NIL NIL " +
           nstring(header_of(m.raw, "Message-ID")) + ")";
}

}  // namespace

struct ImapFixture::Impl {
    Options options;
    // Declared before `ca`, so it is destroyed after it and the directory outlives the
    // certificates made in it.
    TempDir dir{"tvr-imapfx"};
    std::unique_ptr<TestCa> ca;
    SSL_CTX* ctx = nullptr;
    int listen_fd = -1;
    int port = 0;
    // Atomic because the acceptor and the connection threads read it without the mutex.
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mutex;  // guards everything below and every connection's view
    std::map<std::string, Folder> folders;
    std::vector<Rule> rules;
    Script script;
    std::vector<std::string> commands;
    std::vector<std::thread> connections;
    // The descriptors stay open until the destructor, even when a connection has ended. A number
    // closed earlier could be reused for another file, which the destructor would then shut down.
    std::vector<int> client_fds;
    std::size_t accepted = 0;  // connections taken, counted as they are taken

    // What one session believes its folder holds. A message's sequence number is its index here
    // plus one, so numbers stay put for the client while the test adds or expunges mail.
    struct View {
        std::string folder;  // empty: none selected
        bool read_only = false;
        std::vector<Message> messages;
    };

    // One connection: plain text until TLS begins.
    struct Conn {
        int fd = -1;
        // Null while the connection is plain text; sending and reading choose their call by it.
        // serve() frees it.
        SSL* ssl = nullptr;
        bool send(const std::string& text);
    };

    void serve(int fd);
    bool start_tls(Conn& conn);
    std::string capability(const Conn& conn) const;
    bool handle(Conn& conn, View& view, const std::string& tag, const std::string& line, const std::string& bare,
                const std::string& literal, bool& logged_in);
    void refresh(View& view, std::string& out);
    std::string fetch(const View& view, const std::vector<Token>& args, bool by_uid);
    std::optional<std::string> search(const View& view, const std::vector<Token>& args, bool by_uid);
};

ImapFixture::ImapFixture() : ImapFixture(Options{}) {}

// The socket listens before the acceptor thread starts and the port is known on return, so a
// client may connect at once and wait in the queue.
ImapFixture::ImapFixture(Options options) : impl_(std::make_unique<Impl>()) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up while we write
    impl_->options = std::move(options);
    // Indexing creates the entry: INBOX exists in each fixture without a call to add_folder().
    impl_->folders["INBOX"];
    impl_->ca = std::make_unique<TestCa>(impl_->dir.path());
    impl_->ctx = SSL_CTX_new(TLS_server_method());
    if (!impl_->ctx || SSL_CTX_use_certificate_chain_file(impl_->ctx, impl_->ca->cert_file().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->ctx, impl_->ca->key_file().c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("ImapFixture: TLS set-up failed");
    // Not blocking: a connection is taken under the lock, so connections() sees it either still
    // queued or counted.
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname() below reads it back.
    // Fixtures running side by side do not collide.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(impl_->listen_fd, 64) != 0 ||
        ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("ImapFixture: cannot listen on 127.0.0.1");
    impl_->port = ntohs(a.sin_port);
    impl_->acceptor = std::thread([impl = impl_.get()] {
        while (!impl->stopping) {
            pollfd p{impl->listen_fd, POLLIN, 0};
            // The timeout bounds how long the destructor waits for this thread to notice
            // `stopping`.
            if (::poll(&p, 1, 100) <= 0) continue;
            const std::lock_guard lock(impl->mutex);
            // On Linux the new socket does not inherit the listener's non-blocking mode, so the
            // connection threads can use plain blocking reads.
            const int c = ::accept4(impl->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // A client may be gone between poll and accept. Because the listener does not block,
            // this returns at once and does not hang with the lock held.
            if (c < 0) continue;
            ++impl->accepted;
            impl->client_fds.push_back(c);
            impl->connections.emplace_back([impl, c] { impl->serve(c); });
        }
    });
}

// The order counts: the acceptor is joined first, so that no connection can be added to the lists
// while they are being emptied.
ImapFixture::~ImapFixture() {
    impl_->stopping = true;
    impl_->acceptor.join();
    std::vector<std::thread> connections;
    {
        const std::lock_guard lock(impl_->mutex);
        // Shutting down wakes a thread blocked in a read, and the descriptor stays valid for it.
        // Closing comes after the joins.
        for (int fd : impl_->client_fds) ::shutdown(fd, SHUT_RDWR);
        // Moved out so that the joins happen without the mutex: a connection thread may need it to
        // finish its command, and joining under the lock would then never end.
        connections = std::move(impl_->connections);
    }
    for (auto& t : connections) t.join();
    for (int fd : impl_->client_fds) ::close(fd);
    ::close(impl_->listen_fd);
    // Freed after the joins, since a connection thread may still start a TLS session from it until
    // then.
    SSL_CTX_free(impl_->ctx);
}

std::string ImapFixture::host() const { return "127.0.0.1"; }
int ImapFixture::port() const { return impl_->port; }
std::filesystem::path ImapFixture::ca_file() const { return impl_->ca->ca_file(); }
std::string ImapFixture::user() const { return impl_->options.user; }
std::string ImapFixture::password() const { return impl_->options.password; }

// Adding a folder that exists leaves its messages as they are.
void ImapFixture::add_folder(const std::string& name) {
    const std::lock_guard lock(impl_->mutex);
    impl_->folders[folder_key(name)];
}

// Returns the new uid. The folder must exist, as at() throws std::out_of_range for an unknown
// name; set_flags(), expunge() and uids() do the same.
std::uint32_t ImapFixture::add_message(const std::string& folder, const std::vector<std::string>& flags) {
    const std::lock_guard lock(impl_->mutex);
    auto& f = impl_->folders.at(folder_key(folder));
    Message m;
    m.uid = f.uid_next++;
    m.flags.insert(flags.begin(), flags.end());
    // The uid also numbers sender, subject, Message-ID and body, so a test can foresee them: uid 7
    // has the subject "Message 7". Uids count per folder, so the first messages of two folders
    // share a Message-ID.
    const std::string n = std::to_string(m.uid);
    const auto [date, internal] = dates_now();
    m.internal_date = internal;
    m.raw = "From: Sender " + n + " <s" + n + "@example.org>\r\nTo: tester@example.org\r\nSubject: Message " + n +
            "\r\nDate: " + date + "\r\nMessage-ID: <m" + n + "@example.org>\r\n\r\nBody " + n + "\r\n";
    f.messages.push_back(std::move(m));
    return f.messages.back().uid;
}

// Each message takes the lock on its own, so a client asking meanwhile may see part of the batch.
void ImapFixture::add_messages(const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) add_message(folder);
}

// Replaces the whole set of flags and does not add to it; a uid not in the folder changes nothing.
void ImapFixture::set_flags(const std::string& folder, std::uint32_t uid, const std::vector<std::string>& flags) {
    const std::lock_guard lock(impl_->mutex);
    for (auto& m : impl_->folders.at(folder_key(folder)).messages)
        if (m.uid == uid) m.flags = std::set<std::string>(flags.begin(), flags.end());
}

// Takes the message out of the folder only. A session that has it selected keeps its copy, and its
// sequence numbers, until the next refresh.
void ImapFixture::expunge(const std::string& folder, std::uint32_t uid) {
    const std::lock_guard lock(impl_->mutex);
    auto& messages = impl_->folders.at(folder_key(folder)).messages;
    messages.erase(std::remove_if(messages.begin(), messages.end(), [&](const Message& m) { return m.uid == uid; }),
                   messages.end());
}

std::vector<std::uint32_t> ImapFixture::uids(const std::string& folder) const {
    const std::lock_guard lock(impl_->mutex);
    std::vector<std::uint32_t> out;
    for (const auto& m : impl_->folders.at(folder_key(folder)).messages) out.push_back(m.uid);
    return out;
}

// Takes effect from the next command on. An empty script hands the commands back to the rules and
// the built-in answers.
void ImapFixture::script(Script script) {
    const std::lock_guard lock(impl_->mutex);
    impl_->script = std::move(script);
}

// Rules are tried in the order they were added, and the first that matches and is not used up
// answers.
void ImapFixture::answer(Rule rule) {
    const std::lock_guard lock(impl_->mutex);
    impl_->rules.push_back(std::move(rule));
}

std::vector<std::string> ImapFixture::commands() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->commands;
}

// Waits until no connection is left in the listen queue, so a client whose connect has returned is
// counted even if the acceptor has not run yet. Past the time limit it returns the count as it
// stands.
std::size_t ImapFixture::connections() const {
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    for (;;) {
        {
            const std::lock_guard lock(impl_->mutex);
            pollfd p{impl_->listen_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0 || std::chrono::steady_clock::now() > deadline) return impl_->accepted;
        }
        // Slept without the lock, which the acceptor needs to take the queued connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Empties the command log alone; the number of connections keeps counting.
void ImapFixture::clear_commands() {
    const std::lock_guard lock(impl_->mutex);
    impl_->commands.clear();
}

bool ImapFixture::Impl::Conn::send(const std::string& text) {
    // Nothing to send counts as success, and SSL_write is not called with zero bytes, for which
    // its result would not pass the test below.
    if (text.empty()) return true;
    if (ssl) return SSL_write(ssl, text.data(), static_cast<int>(text.size())) > 0;
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Runs the server's side of the handshake, before the greeting or after STARTTLS. SSL_accept waits
// for the client, so it stays outside the lock. "<tls>" is logged even when the handshake fails,
// which shows a test that it was tried.
bool ImapFixture::Impl::start_tls(Conn& conn) {
    conn.ssl = SSL_new(ctx);
    SSL_set_fd(conn.ssl, conn.fd);
    const bool ok = SSL_accept(conn.ssl) == 1;
    const std::lock_guard lock(mutex);
    commands.push_back("<tls>");
    return ok;
}

// STARTTLS disappears from the list once TLS is on, so the same session sees a different answer
// before and after the upgrade.
std::string ImapFixture::Impl::capability(const Conn& conn) const {
    return options.capability +
           (options.start == Start::plain && options.offer_starttls && !conn.ssl ? " STARTTLS" : "");
}

void ImapFixture::Impl::serve(int fd) {
    Conn conn;
    conn.fd = fd;
    View view;
    bool logged_in = false;
    // Bytes received but not yet used. Reads do not end where lines do, so this may already hold
    // the start of the next command.
    std::string pending;
    char buf[4096];
    // Reads more from the client; false once it is gone or the fixture stops.
    const auto read_more = [&] {
        const int n = conn.ssl ? SSL_read(conn.ssl, buf, sizeof buf) : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
        // Zero means the client closed and less an error. `stopping` is tested after the read
        // because the destructor ends a blocked read by shutting the socket down.
        if (n <= 0 || stopping) return false;
        pending.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    // With no greeting the client's bytes are read and never answered, until it hangs up or the
    // fixture stops.
    if (!options.greets) {
        if (options.start == Start::plain || start_tls(conn))
            while (read_more()) {
            }
    } else if ((options.start == Start::plain || start_tls(conn)) &&
        conn.send("* OK [CAPABILITY " + capability(conn) + "] fixture ready\r\n")) {
        for (;;) {
            // One command: its line, and any literal with the rest of the line after it. `bare`
            // is the line with each literal as {N}, its bytes in `literal`.
            std::string line;
            std::string bare;
            std::string literal;
            bool whole = false;
            // Each round takes one line, and a literal at its end asks for another round. "a X
            // {3}\r\nabc d\r\n" ends as line "a X {3}\r\nabc d", bare "a X {3} d" and literal
            // "abc".
            while (!whole) {
                auto end = pending.find("\r\n");
                while (end == std::string::npos) {
                    if (!read_more()) goto done;
                    end = pending.find("\r\n");
                }
                std::string part = pending.substr(0, end);
                pending.erase(0, end + 2);
                // A TLS handshake where plain text was expected: no command, the client gives up.
                if (!conn.ssl && std::any_of(part.begin(), part.end(), [](char ch) {
                        return static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F;
                    }))
                    goto done;
                line += part;
                bare += part;
                if (part.size() > 2 && part.back() == '}' && part.find('{') != std::string::npos) {
                    const std::string count = part.substr(part.rfind('{') + 1);
                    // stoul stops at the brace or the plus, so "12}" and "12+}" both give 12.
                    const std::size_t n = std::stoul(count);
                    // A non-synchronising literal ({N+}) comes without waiting for the go-ahead.
                    if (count.size() < 2 || count[count.size() - 2] != '+')
                        if (!conn.send("+ go on\r\n")) goto done;
                    // Part of the literal may have come with the line already; only what is
                    // lacking is read.
                    while (pending.size() < n)
                        if (!read_more()) goto done;
                    line += "\r\n" + pending.substr(0, n);
                    literal += pending.substr(0, n);
                    pending.erase(0, n);
                } else {
                    whole = true;
                }
            }
            const std::string tag = line.substr(0, line.find(' '));
            // Cuts off the tag and the blank after it; a line holding only a tag becomes empty.
            const auto untagged = [&](const std::string& l) { return l.size() > tag.size() ? l.substr(tag.size() + 1) : std::string(); };
            if (!handle(conn, view, tag, untagged(line), untagged(bare), literal, logged_in)) break;
        }
    }
// The ways out of the loops meet here, so the TLS session is freed however the connection ended.
// The descriptor is left for the destructor to close.
done:
    if (conn.ssl) {
        SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
    }
}

// Tells the client what changed since its snapshot, then renews the snapshot. The caller holds the
// mutex and a folder is selected. With uids 1, 2, 3 in the view and 1, 3, 4 in the folder it
// writes "* 2 EXPUNGE" and "* 3 EXISTS".
void ImapFixture::Impl::refresh(View& view, std::string& out) {
    const auto& now = folders[view.folder].messages;
    // Expunges from the highest number down, so that no number shifts under a later one.
    for (std::size_t i = view.messages.size(); i-- > 0;) {
        const auto uid = view.messages[i].uid;
        if (std::none_of(now.begin(), now.end(), [&](const Message& m) { return m.uid == uid; }))
            out += "* " + std::to_string(i + 1) + " EXPUNGE\r\n";
    }
    // Done before the flags are compared, so the FETCH lines use the numbers the client has after
    // applying the expunges.
    std::erase_if(view.messages, [&](const Message& v) {
        return std::none_of(now.begin(), now.end(), [&](const Message& m) { return m.uid == v.uid; });
    });
    for (std::size_t i = 0; i < view.messages.size(); ++i)
        for (const auto& m : now)
            if (m.uid == view.messages[i].uid && m.flags != view.messages[i].flags)
                out += "* " + std::to_string(i + 1) + " FETCH (FLAGS " + flag_list(m.flags) + ")\r\n";
    // The view now holds only messages that still exist, so a difference in size means new ones
    // have come.
    if (now.size() != view.messages.size()) out += "* " + std::to_string(now.size()) + " EXISTS\r\n";
    view.messages = now;
}

// An empty result means the command is not served, and handle() answers BAD. The data comes from
// the session's snapshot, so a message expunged meanwhile can still be fetched.
std::string ImapFixture::Impl::fetch(const View& view, const std::vector<Token>& args, bool by_uid) {
    if (args.size() < 2 || !is_set(args[0].text)) return {};
    std::vector<std::string> items;
    if (args[1].kind == Token::Kind::List) {
        for (const auto& t : args[1].items) items.push_back(upper(t.text));
    } else {
        items.push_back(upper(args[1].text));
    }
    // A UID FETCH reply must carry the uid even if the client did not ask for it.
    if (by_uid && std::find(items.begin(), items.end(), "UID") == items.end()) items.insert(items.begin(), "UID");
    // "*" is the highest uid or the highest sequence number, depending on the command. The 0 for
    // an empty folder is not used, as the loop then has no message to test.
    const std::uint32_t star = view.messages.empty() ? 0
                               : by_uid              ? view.messages.back().uid
                                                     : static_cast<std::uint32_t>(view.messages.size());
    std::string out;
    for (std::size_t i = 0; i < view.messages.size(); ++i) {
        const Message& m = view.messages[i];
        if (!in_set(args[0].text, by_uid ? m.uid : static_cast<std::uint32_t>(i + 1), star)) continue;
        std::string data;
        for (const auto& item : items) {
            if (!data.empty()) data += " ";
            if (item == "UID") {
                data += "UID " + std::to_string(m.uid);
            } else if (item == "FLAGS") {
                data += "FLAGS " + flag_list(m.flags);
            } else if (item == "ENVELOPE") {
                data += "ENVELOPE " + envelope_of(m);
            } else if (item == "INTERNALDATE") {
                data += "INTERNALDATE \"" + m.internal_date + "\"";
            } else if (item == "RFC822.SIZE") {
                data += "RFC822.SIZE " + std::to_string(m.raw.size());
            } else if (item == "BODY.PEEK[]" || item == "BODY[]") {
                // The count is in bytes and the text follows it raw, so a client must read by
                // length. BODY.PEEK[] is answered under the name BODY[], and neither form sets
                // \Seen here.
                data += "BODY[] {" + std::to_string(m.raw.size()) + "}\r\n" + m.raw;
            } else {
                // One item that is not served rejects the whole command, including messages
                // already written.
                return {};
            }
        }
        out += "* " + std::to_string(i + 1) + " FETCH (" + data + ")\r\n";
    }
    return out.empty() ? std::string("\n") : out;  // "\n": answered, nothing matched
}

// Tests each message in the view against the keys, which must all hold. `by_uid` changes only the
// numbers returned, not how the keys are read: a bare set still means sequence numbers. None is
// returned for a key that is not served.
std::optional<std::string> ImapFixture::Impl::search(const View& view, const std::vector<Token>& args, bool by_uid) {
    const std::uint32_t uid_star = view.messages.empty() ? 0 : view.messages.back().uid;
    const auto count = static_cast<std::uint32_t>(view.messages.size());
    // Reads one key at `at` and tells whether message i matches; none for a key not served.
    std::function<std::optional<bool>(const std::vector<Token>&, std::size_t&, std::size_t)> key;
    // A std::function declared beforehand, so that the lambda can call itself for lists, NOT and
    // OR. `at` is a reference: each call moves it past what it read, and the caller goes on from
    // there.
    key = [&](const std::vector<Token>& ts, std::size_t& at, std::size_t i) -> std::optional<bool> {
        if (at >= ts.size()) return std::nullopt;
        const Token& t = ts[at++];
        const Message& m = view.messages[i];
        if (t.kind == Token::Kind::List) {
            std::size_t inner = 0;
            bool all = true;
            while (inner < t.items.size()) {
                // The loop goes on after a key that fails, so that a later key which is not served
                // is still noticed.
                const auto r = key(t.items, inner, i);
                if (!r) return std::nullopt;
                all = all && *r;
            }
            return all;
        }
        const std::string k = upper(t.text);
        if (k == "ALL") return true;
        // One comparison serves both words: SEEN wants the flag present, UNSEEN wants it absent.
        // The two lines below work the same way.
        if (k == "SEEN" || k == "UNSEEN") return (m.flags.count("\\Seen") != 0) == (k == "SEEN");
        if (k == "DELETED" || k == "UNDELETED") return (m.flags.count("\\Deleted") != 0) == (k == "DELETED");
        if (k == "FLAGGED" || k == "UNFLAGGED") return (m.flags.count("\\Flagged") != 0) == (k == "FLAGGED");
        if (k == "UID") {
            if (at >= ts.size() || !is_set(ts[at].text)) return std::nullopt;
            return in_set(ts[at++].text, m.uid, uid_star);
        }
        if (k == "HEADER") {
            if (at + 1 >= ts.size()) return std::nullopt;
            const std::string value = header_of(m.raw, ts[at].text);
            const std::string wanted = ts[at + 1].text;
            at += 2;
            return value.find(wanted) != std::string::npos;
        }
        if (k == "NOT") {
            const auto r = key(ts, at, i);
            if (!r) return std::nullopt;
            return !*r;
        }
        if (k == "OR") {
            // Both sides are read before either is judged; otherwise `at` would stop between them
            // and the second would count as a key of its own.
            const auto a = key(ts, at, i);
            const auto b = key(ts, at, i);
            if (!a || !b) return std::nullopt;
            return *a || *b;
        }
        if (is_set(k)) return in_set(k, static_cast<std::uint32_t>(i + 1), count);
        return std::nullopt;
    };
    std::string out = "* SEARCH";
    for (std::size_t i = 0; i < view.messages.size(); ++i) {
        std::size_t at = 0;
        bool all = true;
        while (at < args.size()) {
            const auto r = key(args, at, i);
            if (!r) return std::nullopt;
            all = all && *r;
        }
        if (all) out += " " + std::to_string(by_uid ? view.messages[i].uid : i + 1);
    }
    if (args.empty()) return std::nullopt;
    return out + "\r\n";
}

// Answers one command and returns whether the connection goes on. `line` has the literals' bytes
// in place for the parser, `bare` only their {N} for the log and the script. `view` and
// `logged_in` belong to the connection and carry its state from one command to the next.
bool ImapFixture::Impl::handle(Conn& conn, View& view, const std::string& tag, const std::string& line,
                               const std::string& bare, const std::string& literal, bool& logged_in) {
    std::string out;
    std::string status = "OK";
    std::string code;
    bool keep_going = true;
    bool upgrade = false;
    Script scripting;
    {
        const std::lock_guard lock(mutex);
        // LOGIN is logged without its arguments, so a test compares with the bare word and the
        // password stays out of the log.
        commands.push_back(starts_with_nocase(line, "LOGIN ") ? std::string("LOGIN") : bare);
        scripting = script;
    }
    // Outside the lock: a script may change the fixture's folders.
    if (scripting) {
        // A script that returns nothing passes the command on to the rules and the built-in
        // answers. One that replies ends the matter: a scripted OK to LOGIN or SELECT neither logs
        // in nor selects.
        if (const auto reply = scripting(bare, literal)) {
            if (reply->hang_up) {
                if (!reply->untagged.empty()) conn.send(reply->untagged);
                return false;
            }
            out = reply->untagged + tag + " " + reply->status + " " + (reply->code.empty() ? "" : "[" + reply->code + "] ") +
                  reply->text + "\r\n";
            return conn.send(out) && !starts_with_nocase(bare, "LOGOUT");
        }
    }
    {
        const std::lock_guard lock(mutex);
        std::optional<Rule> scripted;
        for (auto& r : rules) {
            // A rule with times 2 answers twice and is then passed over at 0. A negative count is
            // never lowered, so that rule answers for good.
            if (r.times == 0 || !starts_with_nocase(line, r.command)) continue;
            if (r.times > 0) --r.times;
            scripted = r;
            break;
        }
        std::string rest = line;
        const std::string verb = upper(line.substr(0, line.find(' ')));
        rest = line.size() > verb.size() ? line.substr(verb.size() + 1) : std::string();
        std::string sub;
        // "UID FETCH 1:* (FLAGS)" is split into verb UID, sub FETCH and rest "1:* (FLAGS)", so
        // both forms of a command give the same arguments.
        if (verb == "UID") {
            sub = upper(rest.substr(0, rest.find(' ')));
            rest = rest.size() > sub.size() ? rest.substr(sub.size() + 1) : std::string();
        }
        Parser parser{rest};
        const std::vector<Token> args = parser.all();
        const bool selected = !view.folder.empty();
        // A rule stands in for the command: its lines and status are sent, and the command itself
        // has no effect on the session.
        if (scripted) {
            for (const auto& u : scripted->untagged) out += u + "\r\n";
            status = scripted->status;
        } else if (verb == "CAPABILITY") {
            out = "* CAPABILITY " + capability(conn) + "\r\n";
        } else if (verb == "STARTTLS") {
            if (options.start == Start::plain && options.offer_starttls && !conn.ssl) {
                upgrade = true;
            } else {
                status = "BAD";
            }
        } else if (verb == "LOGOUT") {
            out = "* BYE logging out\r\n";
            keep_going = false;
        } else if (verb == "LOGIN") {
            if (args.size() == 2 && args[0].text == options.user && args[1].text == options.password) {
                logged_in = true;
                // The trailing blank belongs to the code, so the status line below comes out right
                // with and without one.
                code = "[CAPABILITY " + capability(conn) + "] ";
            } else {
                status = "NO";
            }
        } else if (!logged_in) {
            // The branches above are open to any session; those below need a login first.
            status = "BAD";
        } else if (verb == "NOOP") {
            if (selected && options.tells_selected_sessions) refresh(view, out);
        } else if (verb == "LIST") {
            for (const auto& [name, f] : folders) out += "* LIST (\\HasNoChildren) \"/\" " + quoted(name) + "\r\n";
        } else if (verb == "SELECT" || verb == "EXAMINE") {
            const auto it = args.empty() ? folders.end() : folders.find(folder_key(args[0].text));
            if (it == folders.end()) {
                // A failed SELECT leaves no folder selected, not the former one, as IMAP
                // prescribes.
                view = View{};
                status = "NO";
            } else {
                view.folder = it->first;
                view.read_only = verb == "EXAMINE";
                view.messages = it->second.messages;
                out = "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* " +
                      std::to_string(view.messages.size()) + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY " +
                      std::to_string(options.uid_validity) + "] UIDs valid\r\n* OK [UIDNEXT " +
                      std::to_string(it->second.uid_next) + "] next\r\n";
                code = view.read_only ? "[READ-ONLY] " : "[READ-WRITE] ";
            }
        } else if (verb == "STATUS") {
            const auto it = args.size() < 2 ? folders.end() : folders.find(folder_key(args[0].text));
            // With fewer than two arguments `it` is the end, so args[1] is read only when it
            // exists.
            if (it == folders.end() || args[1].kind != Token::Kind::List) {
                status = "NO";
            } else {
                std::string data;
                for (const auto& item : args[1].items) {
                    const std::string k = upper(item.text);
                    // STATUS counts the folder as it is now, not the session's snapshot, so it can
                    // differ from what the selected view shows.
                    const auto& ms = it->second.messages;
                    std::uint64_t v = 0;
                    if (k == "MESSAGES") {
                        v = ms.size();
                    } else if (k == "UIDNEXT") {
                        v = it->second.uid_next;
                    } else if (k == "UIDVALIDITY") {
                        v = options.uid_validity;
                    } else if (k == "UNSEEN") {
                        v = static_cast<std::uint64_t>(
                            std::count_if(ms.begin(), ms.end(), [](const Message& m) { return !m.flags.count("\\Seen"); }));
                    } else {
                        status = "BAD";
                        break;
                    }
                    data += (data.empty() ? "" : " ") + k + " " + std::to_string(v);
                }
                if (status == "OK") out = "* STATUS " + quoted(it->first) + " (" + data + ")\r\n";
            }
        } else if (verb == "CLOSE") {
            view = View{};
        } else if (!selected) {
            // The commands from here on work on the selected folder.
            status = "BAD";
        } else if (verb == "FETCH" || (verb == "UID" && sub == "FETCH")) {
            out = fetch(view, args, verb == "UID");
            // The empty result is tested before the "\n" is cleared; the other way round a FETCH
            // that matched nothing would be answered BAD.
            if (out.empty()) status = "BAD";
            if (out == "\n") out.clear();
        } else if (verb == "SEARCH" || (verb == "UID" && sub == "SEARCH")) {
            const auto found = search(view, args, verb == "UID");
            if (found) {
                out = *found;
            } else {
                status = "BAD";
            }
        } else {
            status = "BAD";
        }
    }
    out += tag + " " + status + " " + code + (status == "OK" ? "done" : "not served") + "\r\n";
    // Sent after the lock is released, so a client slow to read holds up neither the test nor
    // other sessions.
    if (!conn.send(out)) return false;
    // The handshake starts only after the OK to STARTTLS has gone out in plain text, because the
    // client waits for that line before it begins TLS. start_tls() takes the mutex itself.
    return keep_going && (!upgrade || start_tls(conn));
}

}  // namespace tovrin_test
