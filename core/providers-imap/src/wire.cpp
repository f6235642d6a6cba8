#include "tovrin_providers_imap/wire.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "protocol_log.hpp"
#include "tovrin_domain/utf8.hpp"

namespace tovrin_providers_imap::wire {

namespace {

constexpr int kMaxDepth = 64;

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = ascii_upper(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

[[noreturn]] void protocol_error(const char* what) { throw WireError(WireErrorKind::Protocol, what); }

void reject_unsendable(std::string_view text) {
    for (char c : text)
        if (c == '\0' || c == '\r' || c == '\n')
            throw WireError(WireErrorKind::BadInput, "IMAP value holds NUL, CR or LF");
}

// Writes on a socket whose peer has gone must not kill the process with SIGPIPE.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        already_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    ~SigpipeBlock() {
        if (!already_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, SIGPIPE);
                timespec zero{0, 0};
                while (sigtimedwait(&only, nullptr, &zero) == -1 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t old_{};
    bool already_pending_ = false;
};

// ---- response tokenizer -------------------------------------------------

class Parser {
public:
    explicit Parser(const std::string& raw) : s_(raw) {}
    // A response read by a Session: its literals' bytes were read apart from its lines, in order;
    // a section's is moved into its value instead of being copied out of the text.
    Parser(const std::string& lines, std::vector<std::vector<std::uint8_t>>& literals)
        : s_(lines), literals_(&literals) {}

    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    void skip_spaces() {
        while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    }

    std::string word() {
        std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != ' ' && s_[pos_] != '\r' && s_[pos_] != '\n') ++pos_;
        return s_.substr(start, pos_ - start);
    }

    std::string rest_of_line() {
        std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != '\r' && s_[pos_] != '\n') ++pos_;
        return s_.substr(start, pos_ - start);
    }

    // Optional "[code]" followed by text, as in resp-text.
    void resp_text(std::string& code, std::string& text) {
        skip_spaces();
        if (peek() == '[') {
            ++pos_;
            std::size_t start = pos_;
            int depth = 0;
            while (pos_ < s_.size() && s_[pos_] != '\r' && s_[pos_] != '\n') {
                if (s_[pos_] == '[') ++depth;
                if (s_[pos_] == ']') {
                    if (depth == 0) break;
                    --depth;
                }
                ++pos_;
            }
            if (pos_ >= s_.size() || s_[pos_] != ']') protocol_error("IMAP response code not closed");
            code = s_.substr(start, pos_ - start);
            ++pos_;
            skip_spaces();
        }
        text = rest_of_line();
    }

    std::vector<Value> values_to_eol() {
        std::vector<Value> out;
        for (;;) {
            skip_spaces();
            if (at_end() || peek() == '\r' || peek() == '\n') break;
            if (peek() == ')') protocol_error("IMAP response has an unbalanced parenthesis");
            out.push_back(value(0, false));
        }
        return out;
    }

private:
    // The name of a message section, whose value is the message's (or a part's) bytes.
    static bool names_section(const Value& v) {
        if (v.kind != Value::Kind::Atom) return false;
        const std::string_view t = v.text;
        auto starts = [&](std::string_view p) { return t.size() >= p.size() && iequals(t.substr(0, p.size()), p); };
        return starts("BODY[") || starts("BINARY[") || iequals(t, "RFC822") || iequals(t, "RFC822.HEADER") ||
               iequals(t, "RFC822.TEXT");
    }

    // `section`: the value follows a section's name (a literal then goes into Value::bytes).
    Value value(int depth, bool section) {
        if (depth > kMaxDepth) protocol_error("IMAP response nested too deeply");
        Value v;
        char c = peek();
        if (c == '(') {
            ++pos_;
            v.kind = Value::Kind::List;
            for (;;) {
                skip_spaces();
                if (at_end() || peek() == '\r' || peek() == '\n') protocol_error("IMAP list not closed");
                if (peek() == ')') {
                    ++pos_;
                    break;
                }
                const bool after_section = !v.items.empty() && names_section(v.items.back());
                v.items.push_back(value(depth + 1, after_section));
            }
            return v;
        }
        if (c == '"') {
            ++pos_;
            v.kind = Value::Kind::String;
            for (;;) {
                if (at_end()) protocol_error("IMAP quoted string not closed");
                char ch = s_[pos_++];
                if (ch == '"') break;
                if (ch == '\r' || ch == '\n') protocol_error("IMAP quoted string not closed");
                if (ch == '\\') {
                    if (at_end()) protocol_error("IMAP quoted string not closed");
                    ch = s_[pos_++];
                }
                v.text.push_back(ch);
            }
            return v;
        }
        if (c == '{' || (c == '~' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '{')) {
            if (c == '~') ++pos_;
            ++pos_;
            std::size_t n = 0;
            std::size_t digits = 0;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                if (n > (std::size_t{1} << 40)) protocol_error("IMAP literal too large");
                n = n * 10 + static_cast<std::size_t>(s_[pos_] - '0');
                ++pos_;
                ++digits;
            }
            if (pos_ < s_.size() && s_[pos_] == '+') ++pos_;
            if (digits == 0 || pos_ + 2 >= s_.size() + 0 || s_.compare(pos_, 3, "}\r\n") != 0)
                protocol_error("IMAP literal malformed");
            pos_ += 3;
            v.kind = Value::Kind::String;
            if (literals_) {
                if (next_literal_ >= literals_->size() || (*literals_)[next_literal_].size() != n)
                    protocol_error("IMAP literal truncated");
                auto& bytes = (*literals_)[next_literal_++];
                if (section)
                    v.bytes = std::move(bytes);
                else
                    v.text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                return v;
            }
            if (s_.size() - pos_ < n) protocol_error("IMAP literal truncated");
            if (section) {
                const auto* at = reinterpret_cast<const std::uint8_t*>(s_.data() + pos_);
                v.bytes.assign(at, at + n);
            } else {
                v.text = s_.substr(pos_, n);
            }
            pos_ += n;
            return v;
        }
        // Atom; a bracketed section such as BODY[HEADER.FIELDS (A B)] belongs to it.
        std::size_t start = pos_;
        while (pos_ < s_.size()) {
            char ch = s_[pos_];
            if (ch == '[') {
                while (pos_ < s_.size() && s_[pos_] != ']' && s_[pos_] != '\r' && s_[pos_] != '\n') ++pos_;
                if (pos_ >= s_.size() || s_[pos_] != ']') protocol_error("IMAP section not closed");
                ++pos_;
                continue;
            }
            if (ch == ' ' || ch == '(' || ch == ')' || ch == '\r' || ch == '\n' || ch == '"' || ch == '{') break;
            ++pos_;
        }
        if (pos_ == start) protocol_error("IMAP response has an unexpected character");
        v.text = s_.substr(start, pos_ - start);
        v.kind = iequals(v.text, "NIL") ? Value::Kind::Nil : Value::Kind::Atom;
        if (v.kind == Value::Kind::Nil) v.text.clear();
        return v;
    }

    const std::string& s_;
    std::size_t pos_ = 0;
    std::vector<std::vector<std::uint8_t>>* literals_ = nullptr;
    std::size_t next_literal_ = 0;
};

bool is_status_name(const std::string& name) {
    return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

bool parse_u32(const std::string& text, std::uint32_t& out) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
}

// ---- modified UTF-7 -------------------------------------------------------

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int b64_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

std::vector<std::uint32_t> utf8_code_points(std::string_view s) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0;
        int extra = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            throw WireError(WireErrorKind::BadInput, "mailbox name is not valid UTF-8");
        }
        if (i + static_cast<std::size_t>(extra) >= s.size())
            throw WireError(WireErrorKind::BadInput, "mailbox name is not valid UTF-8");
        for (int k = 1; k <= extra; ++k) {
            auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) throw WireError(WireErrorKind::BadInput, "mailbox name is not valid UTF-8");
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw WireError(WireErrorKind::BadInput, "mailbox name is not valid UTF-8");
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

using tovrin_domain::append_utf8;

}  // namespace

bool Value::is_atom(std::string_view name) const { return kind == Kind::Atom && iequals(text, name); }

std::vector<std::uint8_t> Value::take_bytes() {
    std::vector<std::uint8_t> out = std::move(bytes);
    if (!text.empty()) {
        const auto* at = reinterpret_cast<const std::uint8_t*>(text.data());
        out.assign(at, at + text.size());
        text.clear();
    }
    return out;
}

std::string quote(std::string_view text) {
    reject_unsendable(text);
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool needs_literal(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b >= 0x7F;
    });
}

std::string mutf7_encode(std::string_view utf8) {
    std::string out;
    std::vector<std::uint32_t> cps = utf8_code_points(utf8);
    std::size_t i = 0;
    while (i < cps.size()) {
        std::uint32_t cp = cps[i];
        if (cp >= 0x20 && cp <= 0x7E) {
            out.push_back(static_cast<char>(cp));
            if (cp == '&') out.push_back('-');
            ++i;
            continue;
        }
        std::vector<std::uint8_t> units;
        while (i < cps.size() && !(cps[i] >= 0x20 && cps[i] <= 0x7E)) {
            std::uint32_t c = cps[i++];
            auto push16 = [&units](std::uint32_t u) {
                units.push_back(static_cast<std::uint8_t>(u >> 8));
                units.push_back(static_cast<std::uint8_t>(u & 0xFF));
            };
            if (c >= 0x10000) {
                c -= 0x10000;
                push16(0xD800 + (c >> 10));
                push16(0xDC00 + (c & 0x3FF));
            } else {
                push16(c);
            }
        }
        out.push_back('&');
        std::uint32_t acc = 0;
        int bits = 0;
        for (std::uint8_t b : units) {
            acc = (acc << 8) | b;
            bits += 8;
            while (bits >= 6) {
                bits -= 6;
                out.push_back(kB64[(acc >> bits) & 0x3F]);
            }
        }
        if (bits > 0) out.push_back(kB64[(acc << (6 - bits)) & 0x3F]);
        out.push_back('-');
    }
    return out;
}

std::optional<std::string> mutf7_decode(std::string_view name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        char c = name[i];
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E) return std::nullopt;
        if (c != '&') {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t end = name.find('-', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        if (end == i + 1) {
            out.push_back('&');
            i = end + 1;
            continue;
        }
        std::vector<std::uint16_t> units;
        std::uint32_t acc = 0;
        int bits = 0;
        std::uint8_t hi = 0;
        bool have_hi = false;
        for (std::size_t k = i + 1; k < end; ++k) {
            int v = b64_index(name[k]);
            if (v < 0) return std::nullopt;
            acc = (acc << 6) | static_cast<std::uint32_t>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                auto byte = static_cast<std::uint8_t>((acc >> bits) & 0xFF);
                if (!have_hi) {
                    hi = byte;
                    have_hi = true;
                } else {
                    units.push_back(static_cast<std::uint16_t>((hi << 8) | byte));
                    have_hi = false;
                }
            }
        }
        if (have_hi) return std::nullopt;
        for (std::size_t k = 0; k < units.size(); ++k) {
            std::uint32_t u = units[k];
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (k + 1 >= units.size() || units[k + 1] < 0xDC00 || units[k + 1] > 0xDFFF) return std::nullopt;
                u = 0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00);
                ++k;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                return std::nullopt;
            }
            append_utf8(out, u);
        }
        i = end + 1;
    }
    return out;
}

// ---- Command --------------------------------------------------------------

Command::Command(std::string_view verb) : credentials_(iequals(verb, "LOGIN") || iequals(verb, "AUTHENTICATE")) {
    pieces_.push_back(Piece{std::string(verb), std::nullopt});
}

Command& Command::atom(std::string_view text) {
    if (text.empty()) throw WireError(WireErrorKind::BadInput, "empty IMAP atom");
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || c == '(' || c == ')' || c == '{' || c == '"' || c == '\\' || c == '%')
            throw WireError(WireErrorKind::BadInput, "unsafe IMAP atom");
    }
    return raw(text);
}

Command& Command::raw(std::string_view text) {
    reject_unsendable(text);
    pieces_.back().text.push_back(' ');
    pieces_.back().text.append(text);
    return *this;
}

Command& Command::string(std::string_view text) {
    reject_unsendable(text);
    if (needs_literal(text)) return literal(text);
    return raw(quote(text));
}

Command& Command::mailbox(std::string_view name) {
    reject_unsendable(name);
    if (needs_literal(name)) return raw(quote(mutf7_encode(name)));
    return raw(quote(name));
}

Command& Command::literal(std::string_view bytes) {
    pieces_.back().text.push_back(' ');
    pieces_.back().literal = std::string(bytes);
    pieces_.push_back(Piece{std::string(), std::nullopt});
    return *this;
}

std::string Command::wire_text() const {
    std::string out;
    for (const auto& p : pieces_) {
        out += p.text;
        if (p.literal) {
            out += "{" + std::to_string(p.literal->size()) + "}\r\n";
            out += *p.literal;
        }
    }
    return out;
}

std::string Command::log_text() const {
    if (credentials_) {
        const std::string& first = pieces_.front().text;
        return first.substr(0, first.find(' ')) + " " + std::string(protocol_log::kHidden);
    }
    std::string out;
    for (const auto& p : pieces_) {
        out += p.text;
        if (p.literal) out += "{" + std::to_string(p.literal->size()) + "} " + protocol_log::size_mark(p.literal->size());
    }
    return out;
}

// ---- parse_response -------------------------------------------------------

namespace {

// Everything but the raw text, which the caller adds.
Response parse_response_fields(Parser& p, const std::string& raw) {
    Response r;
    if (raw.empty()) protocol_error("empty IMAP response");
    if (raw[0] == '+') {
        r.kind = Response::Kind::Continuation;
        std::string skip = p.word();
        (void)skip;
        p.resp_text(r.code, r.text);
        return r;
    }
    std::string first = p.word();
    if (first == "*") {
        r.kind = Response::Kind::Untagged;
        p.skip_spaces();
        std::string w = p.word();
        std::uint32_t n = 0;
        if (parse_u32(w, n)) {
            r.number = n;
            p.skip_spaces();
            w = p.word();
        }
        if (w.empty()) protocol_error("IMAP untagged response without a name");
        r.name = upper(w);
        if (is_status_name(r.name) && !r.number) {
            p.resp_text(r.code, r.text);
        } else {
            r.values = p.values_to_eol();
        }
        return r;
    }
    if (first.empty()) protocol_error("IMAP response without a tag");
    r.kind = Response::Kind::Tagged;
    r.tag = first;
    p.skip_spaces();
    r.name = upper(p.word());
    if (r.name != "OK" && r.name != "NO" && r.name != "BAD") protocol_error("IMAP tagged response without status");
    p.resp_text(r.code, r.text);
    return r;
}

}  // namespace

Response parse_response(const std::string& raw) {
    Parser p(raw);
    Response r = parse_response_fields(p, raw);
    r.raw = raw;
    r.received_bytes = r.raw.size();
    return r;
}

Response parse_response(std::string&& raw) {
    Parser p(raw);
    Response r = parse_response_fields(p, raw);
    r.raw = std::move(raw);
    r.received_bytes = r.raw.size();
    return r;
}

// ---- Session --------------------------------------------------------------

namespace {

// Reading the system trust store costs more than a whole handshake with a near server, so one
// configured client context serves every connection with the same trust settings. It is built
// again when the extra CA file changes on disk, and after a while for the system store.
class ClientContexts {
public:
    std::shared_ptr<SSL_CTX> get(const std::optional<std::string>& ca_file) {
        const auto now = std::chrono::steady_clock::now();
        const Stamp stamp = stamp_of(ca_file);
        const std::string key = ca_file ? "f:" + *ca_file : std::string("system");
        std::lock_guard guard(lock_);
        auto it = entries_.find(key);
        if (it != entries_.end() && it->second.stamp == stamp && now - it->second.built < kMaxAge)
            return it->second.ctx;
        auto ctx = build(ca_file);
        if (entries_.size() >= kMaxEntries) entries_.clear();
        entries_[key] = Entry{ctx, stamp, now};
        return ctx;
    }

private:
    static constexpr auto kMaxAge = std::chrono::minutes(10);
    static constexpr std::size_t kMaxEntries = 16;

    struct Stamp {
        bool present = false;
        std::int64_t size = 0;
        std::int64_t mtime_ns = 0;
        std::uint64_t inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        std::shared_ptr<SSL_CTX> ctx;
        Stamp stamp;
        std::chrono::steady_clock::time_point built;
    };

    static Stamp stamp_of(const std::optional<std::string>& file) {
        Stamp s;
        struct stat st {};
        if (!file || ::stat(file->c_str(), &st) != 0) return s;
        s.present = true;
        s.size = static_cast<std::int64_t>(st.st_size);
        s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        s.inode = static_cast<std::uint64_t>(st.st_ino);
        return s;
    }

    static std::shared_ptr<SSL_CTX> build(const std::optional<std::string>& ca_file) {
        auto fail = [] { return WireError(WireErrorKind::Tls, "TLS set-up failed"); };
        std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        if (!ctx) throw fail();
        SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) throw fail();
        if (ca_file && SSL_CTX_load_verify_locations(ctx.get(), ca_file->c_str(), nullptr) != 1) throw fail();
        SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // Records are read from the socket as many as have come, not header and body apart: a
        // first sync reads every message through here. Nothing polls the socket while TLS may
        // hold data already read (a poll follows only a want-read).
        SSL_CTX_set_read_ahead(ctx.get(), 1);
        SSL_CTX_set_default_read_buffer_len(ctx.get(), 65536);
        return ctx;
    }

    std::mutex lock_;
    std::map<std::string, Entry> entries_;
};

ClientContexts& client_contexts() {
    static ClientContexts contexts;
    return contexts;
}

}  // namespace

static bool is_ip_literal(const std::string& host);

struct Session::Impl {
    int fd = -1;
    std::shared_ptr<SSL_CTX> ctx;  // shared with other sessions; the SSL holds its own reference
    SSL* ssl = nullptr;
    TlsOptions options;
    std::string buffer;      // received, not yet consumed
    std::size_t consumed = 0;
    // Bytes of a literal still to come, and the socket's low-water mark for them: a long literal
    // wakes this thread once for many records instead of once for each segment that arrives.
    std::size_t owed = 0;
    int lowat = 1;
    // End of the running command's time; none between commands.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // End of the connection's set-up while it is made: no step of it (a command included) waits
    // past it.
    std::optional<std::chrono::steady_clock::time_point> setup_end;

    // A deadline `span` from now, cut to the set-up's end while the connection is being made.
    std::optional<std::chrono::steady_clock::time_point> deadline_in(std::chrono::milliseconds span) const {
        std::optional<std::chrono::steady_clock::time_point> end;
        if (span.count() > 0) end = std::chrono::steady_clock::now() + span;
        if (setup_end && (!end || *setup_end < *end)) end = setup_end;
        return end;
    }

    ~Impl() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
    }

    int timeout_ms() const {
        auto ms = options.io_timeout.count();
        return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
    }

    // The wait allowed now: the I/O time-out, cut to what is left of the command's time.
    int wait_ms() const {
        int ms = timeout_ms();
        if (!deadline) return ms;
        check_deadline();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::min<std::int64_t>(ms, std::max<std::int64_t>(1, left.count())));
    }

    void check_deadline() const {
        if (deadline && std::chrono::steady_clock::now() >= *deadline)
            throw WireError(WireErrorKind::Timeout, "IMAP command took too long");
    }

    // The most of the owed bytes TLS may hold already, undecrypted, when it asks for more: two
    // records of the largest size either version allows. Only what is beyond that is sure to
    // come through the socket, so the mark never waits for bytes that will not come.
    static constexpr std::size_t kHeldAtMost = 2 * (16384 + 2048 + 5);
    static constexpr std::size_t kLowatMost = 256 * 1024;

    void set_lowat(short events) {
        std::size_t want = 1;
        if ((events & POLLIN) && owed > kHeldAtMost) want = std::min(owed - kHeldAtMost, kLowatMost);
        const auto mark = static_cast<int>(want);
        // Lowered whenever it must be; raised only when that halves the wake-ups at least.
        if (mark < lowat || mark >= 2 * lowat) {
            if (::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0)
                lowat = mark;
            else if (mark < lowat)  // never left waiting on a mark above what is owed
                throw WireError(WireErrorKind::Closed, "IMAP connection failed");
        }
    }

    void wait(short events, WireErrorKind on_timeout) {
        set_lowat(events);
        pollfd pfd{fd, events, 0};
        for (;;) {
            int rc = ::poll(&pfd, 1, wait_ms());
            if (rc > 0) return;
            if (rc == 0) {
                check_deadline();
                throw WireError(on_timeout, "IMAP server did not answer in time");
            }
            if (errno != EINTR) throw WireError(WireErrorKind::Closed, "IMAP connection failed");
        }
    }

    // Drives one SSL call to completion on the non-blocking socket.
    template <typename F>
    int ssl_call(F&& f, WireErrorKind fail_kind) {
        for (;;) {
            // The answer below is read from an empty error queue; emptied only when it is not,
            // as emptying clears every one of its slots (once a TLS record otherwise).
            if (ERR_peek_error() != 0) ERR_clear_error();
            int rc = f();
            if (rc > 0) return rc;
            int err = SSL_get_error(ssl, rc);
            if (err == SSL_ERROR_WANT_READ) {
                wait(POLLIN, WireErrorKind::Timeout);
            } else if (err == SSL_ERROR_WANT_WRITE) {
                wait(POLLOUT, WireErrorKind::Timeout);
            } else if (err == SSL_ERROR_ZERO_RETURN) {
                throw WireError(WireErrorKind::Closed, "IMAP connection closed");
            } else {
                throw WireError(fail_kind, fail_kind == WireErrorKind::Tls ? "TLS handshake failed"
                                                                           : "IMAP connection failed");
            }
        }
    }

    void fill() {
        // Data that keeps coming must not keep a command alive for ever.
        check_deadline();
        if (consumed > 0 && consumed == buffer.size()) {
            buffer.clear();
            consumed = 0;
        } else if (consumed > 65536) {
            buffer.erase(0, consumed);
            consumed = 0;
        }
        char chunk[16384];
        int n = read_some(chunk, sizeof chunk);
        buffer.append(chunk, static_cast<std::size_t>(n));
    }

    // One read of at most `n` bytes: through TLS once it is on, else from the socket itself (the
    // greeting and STARTTLS of a server that upgrades).
    int read_some(char* out, int n) {
        if (ssl) return ssl_call([&] { return SSL_read(ssl, out, n); }, WireErrorKind::Closed);
        for (;;) {
            const ssize_t got = ::recv(fd, out, static_cast<std::size_t>(n), 0);
            if (got > 0) return static_cast<int>(got);
            if (got == 0) throw WireError(WireErrorKind::Closed, "IMAP connection closed");
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) throw WireError(WireErrorKind::Closed, "IMAP connection failed");
            wait(POLLIN, WireErrorKind::Timeout);
        }
    }

    int write_some(const char* data, int n) {
        if (ssl) return ssl_call([&] { return SSL_write(ssl, data, n); }, WireErrorKind::SendFailed);
        for (;;) {
            const ssize_t put = ::send(fd, data, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            if (put > 0) return static_cast<int>(put);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                throw WireError(WireErrorKind::SendFailed, "IMAP command could not be sent");
            wait(POLLOUT, WireErrorKind::Timeout);
        }
    }

    // The TLS handshake on the connected socket, with certificate and host-name checks. A server
    // that answers it in plain text (an IMAP greeting where a TLS record belongs) is NoTls.
    void start_tls(const Endpoint& endpoint) {
        auto tls_fail = [] { return WireError(WireErrorKind::Tls, "TLS set-up failed"); };
        ctx = client_contexts().get(options.ca_file);
        ssl = SSL_new(ctx.get());
        if (!ssl || SSL_set_fd(ssl, fd) != 1) throw tls_fail();
        if (is_ip_literal(endpoint.host)) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), endpoint.host.c_str()) != 1) throw tls_fail();
        } else {
            if (SSL_set1_host(ssl, endpoint.host.c_str()) != 1) throw tls_fail();
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (SSL_set_tlsext_host_name(ssl, endpoint.host.c_str()) != 1) throw tls_fail();
        }
        SigpipeBlock guard;
        // A handshake fed a byte at a time gets no more time than a command.
        deadline = deadline_in(options.command_timeout);
        try {
            ssl_call([this] { return SSL_connect(ssl); }, WireErrorKind::Tls);
        } catch (const WireError& e) {
            deadline.reset();
            if (e.kind() == WireErrorKind::Tls && SSL_get_verify_result(ssl) == X509_V_OK) {
                const unsigned long code = ERR_peek_last_error();
                if (ERR_GET_LIB(code) == ERR_LIB_SSL) {
                    const int reason = ERR_GET_REASON(code);
                    if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_UNKNOWN_PROTOCOL ||
                        reason == SSL_R_PACKET_LENGTH_TOO_LONG || reason == SSL_R_HTTP_REQUEST)
                        throw WireError(WireErrorKind::NoTls, "IMAP server answered TLS in plain text");
                }
            }
            throw;
        }
        deadline.reset();
        if (SSL_get_verify_result(ssl) != X509_V_OK) throw WireError(WireErrorKind::Tls, "certificate not trusted");
    }

    void write_all(std::string_view bytes) {
        SigpipeBlock guard;
        try {
            while (!bytes.empty()) {
                int len = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
                int n = write_some(bytes.data(), len);
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
        } catch (const WireError& e) {
            if (e.kind() == WireErrorKind::Timeout) throw;
            throw WireError(WireErrorKind::SendFailed, "IMAP command could not be sent");
        }
    }

    // Appends one CRLF-terminated line to out; returns its length without CRLF.
    std::size_t read_line(std::string& out, std::size_t limit) {
        // Bytes past `consumed` already looked at: each read's bytes are searched once, or a
        // long line cost the square of its length.
        std::size_t searched = 0;
        for (;;) {
            std::size_t nl = buffer.find('\n', consumed + searched);
            if (nl != std::string::npos) {
                std::size_t len = nl + 1 - consumed;
                if (out.size() + len > limit) protocol_error("IMAP response too large");
                out.append(buffer, consumed, len);
                consumed = nl + 1;
                return len;
            }
            if (out.size() + (buffer.size() - consumed) > limit) protocol_error("IMAP response too large");
            searched = buffer.size() - consumed;
            fill();  // may move the unconsumed bytes to the front, never drops them
        }
    }

    void read_exact(std::vector<std::uint8_t>& out, std::size_t n) {
        // A literal (a whole message) is read straight into a buffer of its own: through the
        // line buffer every byte was copied twice more. The room is reserved, not touched, so an
        // announced size alone costs no memory.
        const std::size_t have = std::min(n, buffer.size() - consumed);
        if (out.capacity() < out.size() + n) out.reserve(out.size() + n);
        const auto* buffered = reinterpret_cast<const std::uint8_t*>(buffer.data() + consumed);
        out.insert(out.end(), buffered, buffered + have);
        consumed += have;
        if (have == n) return;
        const std::size_t end = out.size() + (n - have);
        std::size_t at = out.size();  // bytes read so far; out holds zeros after them
        try {
            while (at < end) {
                check_deadline();
                // The room is zeroed a step at a time, each byte once, and filled by as many
                // reads as it takes (one TLS record each).
                if (at == out.size()) out.resize(std::min<std::size_t>(end, at + 65536));
                owed = end - at;
                at += static_cast<std::size_t>(
                    read_some(reinterpret_cast<char*>(out.data() + at), static_cast<int>(out.size() - at)));
            }
        } catch (...) {
            owed = 0;
            out.resize(at);
            throw;
        }
        owed = 0;
    }
};

static bool is_ip_literal(const std::string& host) {
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

namespace {

// A connected socket, tried address after address until `end`; each wait at most `timeout_ms`.
int connect_tcp(const Endpoint& endpoint, int timeout_ms, std::optional<std::chrono::steady_clock::time_point> end) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string port = std::to_string(endpoint.port);
    if (getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &list) != 0 || list == nullptr)
        throw WireError(WireErrorKind::Connect, "IMAP host could not be resolved");
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(list, freeaddrinfo);
    bool unanswered = false;  // a connect that timed out rather than being refused
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd pfd{fd, POLLOUT, 0};
            int prc;
            do {
                int wait = timeout_ms;
                if (end) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(*end - std::chrono::steady_clock::now());
                    wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, wait));
                }
                prc = ::poll(&pfd, 1, wait);
            } while (prc < 0 && errno == EINTR);
            int soerr = 0;
            socklen_t len = sizeof soerr;
            if (prc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0) rc = 0;
            if (prc == 0) unanswered = true;
        }
        if (rc == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        ::close(fd);
    }
    if (unanswered) throw WireError(WireErrorKind::Timeout, "IMAP connection timed out");
    throw WireError(WireErrorKind::Connect, "IMAP connection failed");
}

}  // namespace

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

Response Session::read_greeting() {
    Impl& io = *impl_;
    io.deadline = io.deadline_in(io.options.command_timeout);
    const Response greeting = read_response();
    io.deadline.reset();
    if (greeting.kind != Response::Kind::Untagged) protocol_error("IMAP greeting expected");
    if (greeting.name == "BYE") throw WireError(WireErrorKind::Closed, "IMAP server said goodbye");
    return greeting;
}

std::unique_ptr<Session> Session::connect(const Endpoint& endpoint, const TlsOptions& options, ProtocolLog log) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->setup_end = impl->deadline_in(options.connect_timeout);
    impl->fd = connect_tcp(endpoint, impl->timeout_ms(), impl->setup_end);
    impl->start_tls(endpoint);
    std::unique_ptr<Session> session(new Session(std::move(impl)));
    session->set_protocol_log(std::move(log));
    // The greeting is part of the set-up: a host that takes the connection and never speaks is
    // given up within the set-up's time, not a read's.
    session->read_greeting();
    session->impl_->setup_end.reset();
    return session;
}

std::unique_ptr<Session> Session::connect_starttls(const Endpoint& endpoint, const TlsOptions& options,
                                                   ProtocolLog log) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->setup_end = impl->deadline_in(options.connect_timeout);
    impl->fd = connect_tcp(endpoint, impl->timeout_ms(), impl->setup_end);
    std::unique_ptr<Session> session(new Session(std::move(impl)));
    session->set_protocol_log(std::move(log));
    Impl& io = *session->impl_;
    const Response greeting = session->read_greeting();
    // PREAUTH: logged in already, in plain text; STARTTLS is no longer allowed then.
    if (greeting.name != "OK") throw WireError(WireErrorKind::NoTls, "IMAP server greets logged in without TLS");
    if (!session->has_capability("STARTTLS")) session->refresh_capabilities();
    if (!session->has_capability("STARTTLS")) throw WireError(WireErrorKind::NoTls, "IMAP server offers no STARTTLS");
    if (!session->run(Command("STARTTLS")).ok()) throw WireError(WireErrorKind::Tls, "STARTTLS refused");
    // Anything already sent after the go-ahead came in plain text: it must not pass as protected.
    if (io.consumed != io.buffer.size()) throw WireError(WireErrorKind::Tls, "IMAP data before TLS began");
    io.buffer.clear();
    io.consumed = 0;
    io.start_tls(endpoint);
    io.setup_end.reset();
    // What the server said of itself in plain text may have been changed on the way.
    session->capabilities_.clear();
    return session;
}

Response Session::read_response() {
    return read_response(impl_->options.max_response_bytes, impl_->options.max_response_bytes);
}

Response Session::read_response(std::size_t limit, std::size_t budget) {
    // A read may write too (TLS answers the peer's key updates): once for the whole response, as
    // it costs three system calls.
    SigpipeBlock guard;
    // The response's lines; each literal is read into a buffer of its own, which a section's
    // value takes as it is (a body is copied neither into the lines nor out of them).
    std::string raw;
    std::vector<std::vector<std::uint8_t>> literals;
    std::size_t literal_bytes = 0;
    // The response as logged: its lines, each literal as its size.
    std::string logged;
    for (;;) {
        std::size_t start = raw.size();
        std::size_t len = impl_->read_line(raw, std::min(limit, budget) - literal_bytes);
        // A line ending in {N} announces N bytes of literal data that follow.
        std::string_view line(raw.data() + start, len);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (log_) logged += line;
        if (line.empty() || line.back() != '}') break;
        std::size_t open = line.rfind('{');
        if (open == std::string_view::npos) break;
        std::string_view digits = line.substr(open + 1, line.size() - open - 2);
        if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
        if (digits.empty() || digits.size() > 12 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            break;
        std::size_t n = std::stoull(std::string(digits));
        if (n > limit || raw.size() + literal_bytes + n > limit) throw LiteralTooLarge("IMAP literal too large", n, raw.substr(0, 4096));
        // Within what one response may hold, past what its command has left: the message fits, the
        // answer of several does not.
        if (n > budget || raw.size() + literal_bytes + n > budget) throw AnswerOverBudget("IMAP command answer too large", n);
        impl_->read_exact(literals.emplace_back(), n);
        literal_bytes += n;
        if (log_) logged += " " + protocol_log::size_mark(n);
    }
    if (log_) log_("S: " + protocol_log::printable(protocol_log::imap_answer(logged)));
    Parser p(raw, literals);
    Response r = parse_response_fields(p, raw);
    r.received_bytes = raw.size() + literal_bytes;
    r.raw = std::move(raw);
    if (r.kind == Response::Kind::Untagged) {
        if (r.name == "BYE") bye_seen_ = true;
        note_capabilities(r);
    } else if (r.kind == Response::Kind::Tagged) {
        note_capabilities(r);
    }
    return r;
}

void Session::note_capabilities(const Response& r) {
    auto take = [this](std::vector<std::string> caps) { capabilities_ = std::move(caps); };
    if (r.kind == Response::Kind::Untagged && r.name == "CAPABILITY") {
        std::vector<std::string> caps;
        for (const auto& v : r.values)
            if (v.kind == Value::Kind::Atom) caps.push_back(upper(v.text));
        take(std::move(caps));
        return;
    }
    if (r.code.size() > 11 && iequals(std::string_view(r.code).substr(0, 11), "CAPABILITY ")) {
        std::vector<std::string> caps;
        std::string_view rest = std::string_view(r.code).substr(11);
        while (!rest.empty()) {
            std::size_t sp = rest.find(' ');
            std::string_view w = rest.substr(0, sp);
            if (!w.empty()) caps.push_back(upper(w));
            if (sp == std::string_view::npos) break;
            rest.remove_prefix(sp + 1);
        }
        take(std::move(caps));
    }
}

bool Session::has_capability(std::string_view name) const {
    std::string u = upper(name);
    return std::find(capabilities_.begin(), capabilities_.end(), u) != capabilities_.end();
}

void Session::refresh_capabilities() {
    CommandResult r = run(Command("CAPABILITY"));
    (void)r;
}

std::string Session::next_tag() { return "T" + std::to_string(++tag_counter_); }

CommandResult Session::run(const Command& command) { return run(command, {}); }

CommandResult Session::run(const Command& command, const std::function<bool(Response&)>& take) {
    return run(command, take, {});
}

CommandResult Session::run(const Command& command, const std::function<bool(Response&)>& take,
                           const std::function<void()>& sent) {
    const std::string tag = next_tag();
    CommandResult result;
    // One deadline and one byte budget for everything this command waits for and collects.
    struct DeadlineScope {
        Impl& impl;
        DeadlineScope(Impl& i, std::chrono::milliseconds span) : impl(i) { impl.deadline = impl.deadline_in(span); }
        ~DeadlineScope() { impl.deadline.reset(); }
    } deadline_scope(*impl_, impl_->options.command_timeout);
    std::size_t collected = 0;
    auto next_response = [&]() {
        const std::size_t budget = impl_->options.max_command_bytes;
        if (collected >= budget) throw AnswerOverBudget("IMAP command answer too large", std::nullopt);
        Response r = read_response(impl_->options.max_response_bytes, budget - collected);
        collected += r.received_bytes;
        return r;
    };
    const auto& pieces = command.pieces();
    if (log_) log_("C: " + tag + " " + protocol_log::printable(command.log_text()));
    std::string pending = tag + " ";
    // Sets the status; the caller returns `result` itself, which moves it (the untagged answers
    // hold whole message bodies).
    auto finish_tagged = [&](const Response& r) {
        result.status = r.name == "OK" ? Status::Ok : (r.name == "NO" ? Status::No : Status::Bad);
        result.code = r.code;
        result.text = r.text;
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pending += pieces[i].text;
        if (!pieces[i].literal) continue;
        pending += "{" + std::to_string(pieces[i].literal->size()) + "}\r\n";
        impl_->write_all(pending);
        pending.clear();
        // Wait for the go-ahead; a tagged answer here means the server refused the command.
        for (;;) {
            Response r = next_response();
            if (r.kind == Response::Kind::Continuation) break;
            if (r.kind == Response::Kind::Tagged) {
                if (r.tag != tag) protocol_error("IMAP answer with an unknown tag");
                finish_tagged(r);
                return result;
            }
            if (!take || !take(r)) result.untagged.push_back(std::move(r));
        }
        pending = *pieces[i].literal;
    }
    pending += "\r\n";
    impl_->write_all(pending);
    if (sent) {
        sent();
        impl_->deadline = impl_->deadline_in(impl_->options.command_timeout);
    }
    for (;;) {
        Response r = next_response();
        if (r.kind == Response::Kind::Tagged) {
            if (r.tag != tag) protocol_error("IMAP answer with an unknown tag");
            finish_tagged(r);
            return result;
        }
        if (r.kind == Response::Kind::Continuation) protocol_error("IMAP continuation not asked for");
        if (!take || !take(r)) result.untagged.push_back(std::move(r));
    }
}

void Session::log_step(std::string_view text) const {
    if (log_) log_("* " + protocol_log::printable(text));
}

void Session::let_go_of_buffers() noexcept {
    Impl& s = *impl_;
    if (s.consumed == s.buffer.size()) {
        std::string().swap(s.buffer);
        s.consumed = 0;
    }
    // Refused (and kept) while TLS holds bytes not yet read.
    if (s.ssl) (void)SSL_free_buffers(s.ssl);
}

void Session::logout() noexcept {
    try {
        if (!bye_seen_) run(Command("LOGOUT"));
    } catch (...) {
    }
    try {
        SigpipeBlock guard;
        if (impl_->ssl) SSL_shutdown(impl_->ssl);
    } catch (...) {
    }
}

}  // namespace tovrin_providers_imap::wire
