#pragma once
// IMAP command/response layer over a verified TLS stream (OpenSSL).
// Kept free of the domain records so it can be tested and reused on its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin_providers_imap::wire {

enum class WireErrorKind {
    Connect,   // resolution or TCP connect failed
    Tls,       // TLS set-up, handshake or certificate check failed
    Timeout,   // no data within the read/write time-out
    Closed,    // the server closed the connection or an I/O error while reading
    SendFailed,  // a command could not be written
    Protocol,  // a response that cannot be parsed or exceeds our limits
    BadInput,  // a value we refuse to send (NUL, CR or LF)
    NoTls,     // the server speaks plain IMAP and offers no STARTTLS (or answered TLS in plain text)
};

class WireError : public std::runtime_error {
public:
    WireError(WireErrorKind kind, const std::string& what)
        : std::runtime_error(what), kind_(kind) {}
    WireErrorKind kind() const noexcept { return kind_; }

private:
    WireErrorKind kind_;
};

// A literal announced larger than the limit leaves: the rest of the answer is not read.
class LiteralTooLarge : public WireError {
public:
    LiteralTooLarge(const std::string& what, std::uint64_t size, std::string answer)
        : WireError(WireErrorKind::Protocol, what), size_(size), answer_(std::move(answer)) {}
    std::uint64_t size() const noexcept { return size_; }
    // The answer's text before the literal (at most a few kilobytes of it).
    const std::string& answer() const noexcept { return answer_; }

private:
    std::uint64_t size_;
    std::string answer_;
};

// A command's answer that would pass its byte budget (TlsOptions::max_command_bytes) while each
// response of it stays within the limit of one: the rest of the answer is not read. A literal
// that ends it carries its size.
class AnswerOverBudget : public WireError {
public:
    AnswerOverBudget(const std::string& what, std::optional<std::uint64_t> size)
        : WireError(WireErrorKind::Protocol, what), size_(size) {}
    const std::optional<std::uint64_t>& size() const noexcept { return size_; }

private:
    std::optional<std::uint64_t> size_;
};

struct TlsOptions {
    // Extra CA file trusted besides the system store (tests use the peer's CA).
    std::optional<std::string> ca_file;
    // Every connect, read and write must make progress within this time.
    std::chrono::milliseconds io_timeout{std::chrono::seconds(60)};
    // The whole set-up of a connection (the TCP connect, over every address the host has, the
    // TLS handshake, the greeting and STARTTLS) must be done within this time: a host that drops
    // packets, or takes the connection and never speaks, is given up well before a read would be.
    // A server that answers at all does this in a few round trips.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    // Upper bound of one response (line plus literals), against hostile servers.
    std::size_t max_response_bytes = std::size_t{256} * 1024 * 1024;
    // Upper bound of all untagged data one command collects, and the time one command may take
    // in all: a server that keeps sending (or drips one byte at a time) is cut off.
    std::size_t max_command_bytes = std::size_t{512} * 1024 * 1024;
    std::chrono::milliseconds command_timeout{std::chrono::minutes(10)};
};

// One parsed value of a response: atom, string (quoted or literal), NIL or list.
struct Value {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Nil;
    std::string text;           // atom or string contents, but see `bytes`
    std::vector<Value> items;   // list members
    // A literal that is the value of a message section (after BODY[...], BINARY[...], RFC822,
    // RFC822.HEADER or RFC822.TEXT in a list): its contents are here and `text` is empty, so a
    // whole message moves on as the bytes it is stored as, without a copy.
    std::vector<std::uint8_t> bytes;

    bool is_atom(std::string_view name) const;  // ASCII case-insensitive
    // Atom or string contents; empty for NIL and lists (and for a section's literal).
    const std::string& str() const { return text; }
    // A string's contents as bytes, in whichever member they are, moved out.
    std::vector<std::uint8_t> take_bytes();
};

// One server response.
struct Response {
    enum class Kind { Untagged, Tagged, Continuation };
    Kind kind = Kind::Untagged;
    std::string tag;            // tagged responses only
    std::optional<std::uint32_t> number;  // "* 5 FETCH ..." / "* 3 EXISTS"
    std::string name;           // upper-cased: OK, NO, FETCH, LIST, SEARCH ...
    std::string code;           // status response code without brackets, e.g. "UIDNEXT 5"
    std::string text;           // human text of a status response
    std::vector<Value> values;  // data of a non-status response
    // The response as received. From a Session, its lines only: each literal's bytes are in its
    // value alone (a body is held once). From parse_response, the text given, literals inline.
    std::string raw;
    std::size_t received_bytes = 0;  // lines and literals
};

enum class Status { Ok, No, Bad };

struct CommandResult {
    Status status = Status::Bad;
    std::string code;                 // response code of the tagged answer
    std::string text;                 // human text of the tagged answer
    std::vector<Response> untagged;   // untagged data received while waiting
    bool ok() const { return status == Status::Ok; }
};

// A command under construction; arguments are added as typed pieces so that
// quoting and literals are never built by hand.
class Command {
public:
    explicit Command(std::string_view verb);
    Command& atom(std::string_view text);      // sent verbatim; must be a safe atom
    Command& raw(std::string_view text);       // verbatim protocol text (flags lists etc.)
    Command& string(std::string_view text);    // quoted, or a literal when not plain ASCII
    Command& mailbox(std::string_view name);   // modified UTF-7 when not ASCII, then quoted
    Command& literal(std::string_view bytes);  // always a synchronising literal

    struct Piece {
        std::string text;       // protocol text before the literal (or all of it)
        std::optional<std::string> literal;
    };
    const std::vector<Piece>& pieces() const { return pieces_; }
    // The command as it would appear on the wire, literals inline (for tests).
    std::string wire_text() const;
    // The command as a connection log shows it: literals as their size, and nothing after the
    // verb of LOGIN or AUTHENTICATE (their arguments are credentials).
    std::string log_text() const;

private:
    std::vector<Piece> pieces_;
    bool credentials_ = false;
};

// Throws WireError(BadInput) for NUL, CR or LF; otherwise the quoted form.
std::string quote(std::string_view text);
bool needs_literal(std::string_view text);  // any byte outside printable ASCII
std::string mutf7_encode(std::string_view utf8);
std::optional<std::string> mutf7_decode(std::string_view name);  // none when malformed

// Parse one complete response (as read by Session, literals inline).
Response parse_response(const std::string& raw);
Response parse_response(std::string&& raw);

struct Endpoint {
    std::string host;   // also the TLS server name
    std::uint16_t port = 993;
};

// One line of a connection's log: "C: " and what was sent, "S: " and what the server answered,
// already in the log's form (see Command::log_text; a response's literals stand as their size).
using ProtocolLog = std::function<void(std::string_view line)>;

class Session {
public:
    // Connects over TCP, runs the TLS handshake with certificate and host-name checks and reads
    // the greeting, all within the set-up's time. A server that answers the handshake in plain
    // text fails with NoTls. `log` sees the greeting.
    static std::unique_ptr<Session> connect(const Endpoint& endpoint, const TlsOptions& options,
                                            ProtocolLog log = {});
    // Connects over TCP to a server that greets in plain text and upgrades with STARTTLS, with the
    // same checks; nothing but CAPABILITY and STARTTLS is sent before TLS. NoTls when the server
    // offers no STARTTLS (or greets already logged in); Tls when it refuses it or the handshake
    // fails. `log` sees the plain-text part too.
    static std::unique_ptr<Session> connect_starttls(const Endpoint& endpoint, const TlsOptions& options,
                                                     ProtocolLog log = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends the command and reads until its tagged answer. Never throws for NO or BAD:
    // the caller checks the status. Throws WireError on I/O or protocol failure.
    CommandResult run(const Command& command);
    // The same, each untagged response offered to `take` as soon as it is read, while the rest of
    // the answer is still on its way; one it takes (returns true for) is not kept in the result.
    CommandResult run(const Command& command, const std::function<bool(Response&)>& take);
    // The same, `sent` called once the whole command is out and before its answer is read: the
    // server starts on the answer while the caller waits there. The command's time starts again
    // after it; what `sent` throws leaves the answer unread.
    CommandResult run(const Command& command, const std::function<bool(Response&)>& take,
                      const std::function<void()>& sent);

    // Capabilities announced so far (greeting, LOGIN answer or CAPABILITY).
    bool has_capability(std::string_view name) const;
    const std::vector<std::string>& capabilities() const { return capabilities_; }
    void refresh_capabilities();

    // Best-effort LOGOUT: any failure is ignored.
    void logout() noexcept;

    // Lets go of the read buffers (this side's and TLS's) and the TLS write buffer where nothing
    // waits in them: for a connection put by between operations. The next read or write makes
    // them again.
    void let_go_of_buffers() noexcept;

    // Logs the commands and responses from here on; an empty function stops the log.
    void set_protocol_log(ProtocolLog log) { log_ = std::move(log); }
    // A step of the connection itself ("* " and the text), when a log is set.
    void log_step(std::string_view text) const;

    // Reads one response (exposed for tests of literal handling).
    Response read_response();

private:
    // `limit` bounds the response, `budget` what is left of its command's byte budget.
    Response read_response(std::size_t limit, std::size_t budget);
    // The server's untagged greeting, within a command's time; a BYE or anything else fails.
    Response read_greeting();
    struct Impl;
    explicit Session(std::unique_ptr<Impl> impl);
    std::string next_tag();
    void note_capabilities(const Response& response);

    std::unique_ptr<Impl> impl_;
    std::vector<std::string> capabilities_;
    std::uint32_t tag_counter_ = 0;
    bool bye_seen_ = false;
    ProtocolLog log_;
};

}  // namespace tovrin_providers_imap::wire
