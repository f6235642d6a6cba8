/*
 * Opens logged-in IMAP sessions and turns the server's answers into the provider's own records:
 * folders, sync positions, message bodies, envelope headers and dates. A session comes from
 * connect_imap, and select_mailbox must run before the fetches and searches, because a UID means
 * something only within the selected folder. The text readers mostly answer empty or a placeholder
 * for malformed input, while failures on the wire leave as provider errors that keep a silent host
 * apart from a refusal. Nothing is remembered here between calls; the session holds the
 * connection's state.
 */
#include "tovrin_providers_imap/connection.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <set>

#include "imap_errors.hpp"
#include "text_decode.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_common/text.hpp"

namespace tovrin_providers_imap::connection {

using tovrin_domain::ProviderError;

namespace {

// The explicit length keeps the NUL in the set: a view made from the bare literal would end before
// it, and a NUL would go unnoticed.
bool holds_line_break_or_nul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Unsigned decimal that fits in 32 bits, with an optional leading plus sign.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Ten digits are the length of the largest value, 4294967295, so the 64-bit sum cannot
    // overflow; 9999999999 gets through here and fails the range check below.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// ASCII letters only, whatever the locale; other bytes pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The server's own words for a refused login, as the person may read them: printable text only,
// cut to a sentence's length.
std::string refusal_reason(std::string_view text) {
    // Counts the bytes kept, so dropped control characters do not use up the length.
    constexpr std::size_t kLongest = 200;
    std::string out;
    for (char c : text) {
        if (out.size() >= kLongest) break;
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) continue;
        out += c == '"' ? '\'' : c;  // the reason is shown in double quotes
    }
    const auto first = out.find_first_not_of(' ');
    // A text of blanks alone gives an empty reason, which connect_imap takes as the server having
    // said nothing.
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

constexpr std::string_view kSignInLaterText = "The server could not sign in now. It is tried again later.";

// Whether a login's tagged answer refuses the credentials themselves: a NO without a response
// code, or one of the codes that name them.
bool login_refused(const wire::CommandResult& r) {
    // Only the code's first word decides. Without a space find answers npos, and substr then takes
    // the whole code.
    std::string code = r.code.substr(0, r.code.find(' '));
    for (char& c : code) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    // A BAD without a code is not a refusal of the credentials: it falls through to the answer
    // that is tried again later. The codes named below count with either status.
    if (code.empty()) return r.status == wire::Status::No;
    return code == "AUTHENTICATIONFAILED" || code == "AUTHORIZATIONFAILED" || code == "EXPIRED";
}

// Whether a refused login asks something of the person that trying again cannot give: to call the
// administrator, to accept a privacy rule, or the words of an alert (RFC 5530, RFC 3501).
bool login_declined(const wire::CommandResult& r) {
    if (r.status != wire::Status::No) return false;
    std::string code = r.code.substr(0, r.code.find(' '));
    for (char& c : code) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    return code == "CONTACTADMIN" || code == "PRIVACYREQUIRED" || code == "ALERT";
}

}  // namespace

std::optional<std::uint32_t> read_uid_text(std::string_view text) { return read_u32(text); }

wire::ProtocolLog imap_protocol_log(const ImapConfig& config) {
    // An empty function makes the caller's `if (log)` fail; a lambda around an unset log would
    // pass that test and then be called.
    if (!config.connection_log) return {};
    return [log = config.connection_log](std::string_view line) { log("imap", line); };
}

namespace {

std::string no_secure_connection_text(const ImapConfig& config) {
    return "The server " + config.host + " offers no secure connection on port " + std::to_string(config.port) +
           " (neither TLS nor STARTTLS). Use its secure IMAP port, usually 993.";
}

}  // namespace

// The session comes back only once LOGIN has succeeded and its capabilities are known; every other
// way out throws, and the unique_ptr drops the connection. The type thrown matters to the caller:
// Unreachable and NoAnswer mark failures where no command of the operation was sent, while a plain
// ProviderError carries the reason alone.
std::unique_ptr<Session> connect_imap(const ImapConfig& config, const std::string& password) {
    // Refused before anything goes out: a line break would end the command early.
    if (holds_line_break_or_nul(config.username) || holds_line_break_or_nul(password))
        throw ProviderError::auth_failed();
    const wire::ProtocolLog log = imap_protocol_log(config);
    if (log) log("* Connecting to " + config.host + ":" + std::to_string(config.port));
    // TLS from the first byte (993 and ports we do not know), or the upgrade of a plain-text
    // greeting (143, and a server that answers TLS in plain text). Never plain text itself.
    std::unique_ptr<Session> session;
    const wire::Endpoint endpoint{config.host, config.port};
    // Runs at most twice. On port 993 the first try is TLS; a NoTls answer sets `upgrade`, and a
    // second NoTls then throws. On port 143 `upgrade` starts true, so STARTTLS is the single
    // attempt.
    for (bool upgrade = config.port == 143; !session;) {
        try {
            session = upgrade ? Session::connect_starttls(endpoint, config.transport, log)
                              : Session::connect(endpoint, config.transport, log);
        } catch (const wire::WireError& e) {
            if (log) log(std::string("* ") + e.what());
            if (e.kind() == wire::WireErrorKind::NoTls) {
                // A server that answered TLS in plain text may offer the upgrade.
                if (!upgrade) {
                    upgrade = true;
                    continue;
                }
                throw ProviderError::capability_mismatch(no_secure_connection_text(config));
            }
            // A failed handshake or certificate check ends the attempt with no turn to STARTTLS,
            // so a certificate that does not pass is not got round by the other way in.
            if (e.kind() == wire::WireErrorKind::Tls) throw ProviderError::tls_failed();
            // Before the upgrade only CAPABILITY and STARTTLS go out: no command of an operation
            // reached the server.
            if (e.kind() == wire::WireErrorKind::Timeout)
                throw tovrin_providers_common::NoAnswer(ProviderError::network_timeout());
            // What is left here is a failed connect, a closed connection or an answer that cannot
            // be parsed; all are reported as the network's failure.
            throw tovrin_providers_common::Unreachable(ProviderError::network_timeout());
        }
    }
    // Set before LOGIN so that the login appears in the log too, in the form of Command::log_text,
    // which shows nothing after that verb.
    session->set_protocol_log(log);
    session->log_step("TLS connection established");
    try {
        wire::Command login("LOGIN");
        login.string(config.username).string(password);
        wire::CommandResult r = session->run(login);
        if (!r.ok()) {
            // A refusal of these credentials waits for the person; any other answer (the server
            // busy, its back end away, RFC 5530's UNAVAILABLE, INUSE, LIMIT, SERVERBUG) is tried
            // again later.
            if (login_refused(r)) throw ProviderError::login_refused(refusal_reason(r.text));
            // Only a NO that carries a code can match here, since login_refused has already taken
            // each NO without one.
            if (login_declined(r)) {
                const std::string said = refusal_reason(r.text);
                // The code is the server's text as well, so it goes through the same filter, which
                // keeps control characters out of the log line.
                session->log_step("The server declined the sign-in [" + refusal_reason(r.code) + "]: " + said);
                // Nothing of the operation went out: a queued change waits for the person, untried.
                throw tovrin_providers_common::Unreachable(ProviderError::server_rejected(
                    std::string(tovrin_domain::kSignInDeclinedText) +
                    (said.empty() ? "" : " The server said: \"" + said + "\"")));
            }
            session->log_step("The server could not sign in now; it is asked again later");
            throw tovrin_providers_common::Unreachable(ProviderError::server_rejected(std::string(kSignInLaterText)));
        }
        // Capabilities may change after login; ask when the answer did not list them.
        if (r.code.rfind("CAPABILITY ", 0) != 0 && r.code.rfind("capability ", 0) != 0)
            session->refresh_capabilities();
    } catch (const wire::WireError& e) {
        // A host that greets and then stops answering: nothing of an operation went out.
        if (e.kind() == wire::WireErrorKind::Timeout)
            throw tovrin_providers_common::NoAnswer(ProviderError::network_timeout());
        // Any other break during the login, such as the server closing the connection instead of
        // answering, counts as a failed sign-in. The ProviderErrors thrown inside the try are not
        // WireErrors and pass this handler by.
        throw ProviderError::auth_failed();
    }
    return session;
}

// Session::run returns NO and BAD as a status instead of throwing, so a caller that ignores the
// result would take a refusal for success; this makes it an error.
void finish_imap_stream(const wire::CommandResult& result, std::string_view refused_message) {
    if (!result.ok()) throw ProviderError::server_rejected(std::string(refused_message));
}

// Splits a provider id into folder and UID: "Lists:2024:7" gives the folder "Lists:2024" and UID
// 7, and a bare "7" means UID 7 in INBOX.
std::pair<std::string, std::uint32_t> parse_imap_ref(std::string_view id) {
    // The UID never holds a colon but a folder name may ("Lists:2024:7").
    std::size_t colon = id.rfind(':');
    // Once there is a colon, the text after it must be a number: "Work:abc" fails and is not tried
    // as an INBOX id.
    if (colon != std::string_view::npos) {
        auto uid = read_u32(id.substr(colon + 1));
        if (!uid) throw ProviderError::parse_failed("invalid IMAP UID");
        return {std::string(id.substr(0, colon)), *uid};
    }
    auto uid = read_u32(id);
    if (!uid) throw ProviderError::parse_failed("IMAP op requires UID provider id");
    return {"INBOX", *uid};
}

// Makes `mailbox` the session's current folder and reads the message count and UIDVALIDITY from
// the untagged lines that come with the answer. A server that sends no UIDVALIDITY leaves
// uid_validity unset, which is no error; callers must allow for it, as write_sync_position does.
SelectInfo select_mailbox(Session& session, std::string_view mailbox, std::string_view failure_message) {
    wire::CommandResult r;
    try {
        wire::Command select("SELECT");
        select.mailbox(mailbox);
        r = session.run(select);
    } catch (const wire::WireError& e) {
        // A SELECT changes nothing: one that gets no answer is a host that stopped answering.
        if (e.kind() == wire::WireErrorKind::Timeout)
            throw tovrin_providers_common::NoAnswer(ProviderError::network_timeout());
        rethrow_wire(e, failure_message);
    }
    if (!r.ok()) throw ProviderError::server_rejected(std::string(failure_message));
    SelectInfo info;
    for (const auto& u : r.untagged) {
        if (u.name == "EXISTS" && u.number) info.exists = *u.number;
        // "* OK [UIDVALIDITY 3857529045] UIDs valid"
        constexpr std::string_view kKey = "uidvalidity ";
        // Strictly longer than the key, so the comparison stays within the code and at least one
        // character is left for the number.
        if (u.name == "OK" && u.code.size() > kKey.size()) {
            const std::string_view code(u.code);
            bool match = true;
            // The key is written in lower case and each character of the code is lowered to match,
            // since servers may write the code in either case.
            for (std::size_t i = 0; i < kKey.size(); ++i) match = match && lower(code[i]) == kKey[i];
            if (match) info.uid_validity = read_u32(code.substr(kKey.size()));
        }
    }
    return info;
}

// Reads both forms that write_sync_position makes: "120" is a highest UID alone, "3857529045/120"
// puts the UIDVALIDITY before it. Text that is not a number counts as UID 0, which is the same as
// nothing seen yet.
SyncPosition read_sync_position(std::string_view token) {
    SyncPosition p;
    std::size_t slash = token.find('/');
    if (slash == std::string_view::npos) {
        p.highest_uid = read_u32(token).value_or(0);
        return p;
    }
    auto validity = read_u32(token.substr(0, slash));
    auto highest = read_u32(token.substr(slash + 1));
    // Half a pair is not used: without its UIDVALIDITY the UID could belong to an earlier
    // numbering of the folder, so the default position is returned instead.
    if (!validity || !highest) return p;
    p.uid_validity = validity;
    p.highest_uid = *highest;
    return p;
}

// The slash appears only with a UIDVALIDITY; read_sync_position tells the two forms apart by it,
// so both must change together.
std::string write_sync_position(const SyncPosition& p) {
    if (!p.uid_validity) return std::to_string(p.highest_uid);
    return std::to_string(*p.uid_validity) + "/" + std::to_string(p.highest_uid);
}

namespace {

const wire::Value* fetch_item(const wire::Response& r, std::string_view name) {
    // FETCH data is one flat list of names and values in turn, as in (UID 17 FLAGS (...)).
    // Stepping by two compares names only, so a value that happens to read "UID" is not mistaken
    // for one, and a last name without a value is passed over.
    if (r.values.empty() || r.values[0].kind != wire::Value::Kind::List) return nullptr;
    const auto& items = r.values[0].items;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        if (items[i].is_atom(name)) return &items[i + 1];
    return nullptr;
}

}  // namespace

// The pointer leads into `response` and is good only while that stays alive and unchanged; null
// means the item is absent.
const wire::Value* fetch_data_item(const wire::Response& response, std::string_view name) {
    return fetch_item(response, name);
}

void fetch_uid_bodies(Session& session, const std::vector<std::uint32_t>& uids,
                      const std::function<void(std::uint32_t, FetchedBody)>& take) {
    fetch_uid_bodies(session, uids, take, {});
}

// Fetches whole messages and hands each to `take` while the rest of the answer is still arriving,
// so the bodies need not all be held at once. A UID is passed on at most once, in the server's
// order and not the caller's. One the server does not answer is never passed on, so the caller has
// to notice its absence, as fetch_uid_body does.
void fetch_uid_bodies(Session& session, const std::vector<std::uint32_t>& uids,
                      const std::function<void(std::uint32_t, FetchedBody)>& take, const std::function<void()>& sent) {
    std::vector<std::uint32_t> sorted(uids);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string set;
    // Writes runs of neighbouring UIDs as ranges to keep the command short: 9, 3, 4, 5, 4 is
    // sorted and stripped of its double to 3, 4, 5, 9 and becomes "3:5,9". The runs are found only
    // because the list is sorted and holds no duplicates.
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        if (!set.empty()) set.push_back(',');
        set += std::to_string(sorted[i]);
        if (j > i) set += ":" + std::to_string(sorted[j]);
        i = j + 1;
    }
    // IMAP has no empty UID set, so nothing is sent, and `sent` is not called either.
    if (sorted.empty()) return;
    // With one UID asked for, an answer without its UID item is that message's.
    const std::uint32_t single = sorted.size() == 1 ? sorted.front() : 0;
    // Runs parallel to `sorted`: came[k] tells whether the body of sorted[k] was already handed
    // on.
    std::vector<bool> came(sorted.size());
    // Every untagged response is taken: nothing else of the answer is read.
    const auto each = [&](wire::Response& u) {
        if (u.name != "FETCH") return true;
        std::uint32_t uid = single;
        // An unreadable UID becomes 0, which IMAP never assigns and which is turned away below. It
        // does not fall back on `single`, as that stands in only for a missing item.
        if (const wire::Value* uid_item = fetch_item(u, "UID")) uid = read_u32(uid_item->text).value_or(0);
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), uid);
        // A server may send a FETCH nobody asked for, for instance when another client changes a
        // flag; UIDs outside the request are dropped here.
        if (uid == 0 || at == sorted.end() || *at != uid) return true;
        const auto index = static_cast<std::size_t>(at - sorted.begin());
        if (came[index]) return true;
        wire::Value* body = nullptr;
        if (!u.values.empty() && u.values[0].kind == wire::Value::Kind::List) {
            auto& items = u.values[0].items;
            for (std::size_t i = 0; i + 1 < items.size(); i += 2)
                if (items[i].is_atom("BODY[]")) {
                    body = &items[i + 1];
                    break;
                }
        }
        // `came` is not yet set here, so a response without a body, such as a flag change for the
        // same message, does not keep out a later one that has it.
        if (!body || body->kind != wire::Value::Kind::String) return true;
        FetchedBody fetched;
        // Moves the contents out, whether a literal put them in `bytes` or a quoted string in
        // `text`; the body item is spent afterwards.
        fetched.raw = body->take_bytes();
        if (const wire::Value* date = fetch_item(u, "INTERNALDATE")) fetched.internal_date = parse_internal_date(date->text);
        fetched.flags = answered_and_forwarded(fetch_item(u, "FLAGS"));
        came[index] = true;
        take(uid, std::move(fetched));
        return true;
    };
    // The order of the handlers matters: AnswerOverBudget and LiteralTooLarge are WireErrors too,
    // and below the general handler they would never be reached, losing the size and UID they
    // report.
    try {
        wire::Command fetch("UID FETCH");
        // PEEK leaves the message unread on the server; a plain BODY[] would set its \Seen flag.
        // The UID is asked for by name so each answer can be matched to its request.
        fetch.atom(set).raw("(UID INTERNALDATE FLAGS BODY.PEEK[])");
        session.run(fetch, each, sent);
    } catch (const wire::AnswerOverBudget& e) {
        // One message alone takes the whole budget: too large to hold, as a literal over the limit.
        if (sorted.size() == 1 && e.size())
            throw BodyTooLarge(ProviderError::server_rejected("IMAP message too large to download"), *e.size(),
                               sorted.front());
        // With several messages it may be their sum that passed the budget, so no single one is
        // blamed. The type thrown is this namespace's own, not the wire error caught above.
        throw AnswerOverBudget(ProviderError::server_rejected("IMAP FETCH answer too large for one command"));
    } catch (const wire::LiteralTooLarge& e) {
        // "* 4 FETCH (UID 17 INTERNALDATE ... BODY[] {314572800}": the UID asked for first.
        std::optional<std::uint32_t> uid;
        const std::string& answer = e.answer();
        if (const auto at = answer.find("UID "); at != std::string::npos) {
            std::uint64_t n = 0;
            // Starts after the four characters of "UID " and reads ten digits at most, which fits
            // 64 bits with ease. For the answer quoted above this gives UID 17, with 314572800
            // coming from the exception's size.
            std::size_t i = at + 4, digits = 0;
            for (; i < answer.size() && answer[i] >= '0' && answer[i] <= '9' && digits < 10; ++i, ++digits)
                n = n * 10 + static_cast<std::uint64_t>(answer[i] - '0');
            // No digits, zero or a number beyond 32 bits leave the UID empty; the size is still
            // reported.
            if (digits > 0 && n > 0 && n <= std::numeric_limits<std::uint32_t>::max()) uid = static_cast<std::uint32_t>(n);
        }
        throw BodyTooLarge(ProviderError::server_rejected("IMAP message too large to download"), e.size(), uid);
    } catch (const wire::WireError& e) {
        if (e.kind() == wire::WireErrorKind::Timeout) throw ProviderError::network_timeout();
        if (e.kind() == wire::WireErrorKind::SendFailed) throw ProviderError::server_rejected("IMAP UID FETCH failed");
        throw ProviderError::server_rejected("IMAP FETCH stream failed");
    }
}

// Gathers the streamed bodies by UID, so all of them are in memory together. UIDs without an
// answer are missing from the map.
std::map<std::uint32_t, FetchedBody> fetch_uid_bodies(Session& session, const std::vector<std::uint32_t>& uids) {
    std::map<std::uint32_t, FetchedBody> out;
    fetch_uid_bodies(session, uids, [&](std::uint32_t uid, FetchedBody body) { out.emplace(uid, std::move(body)); });
    return out;
}

FetchedBody fetch_uid_body(Session& session, std::uint32_t uid) {
    auto bodies = fetch_uid_bodies(session, {uid});
    auto found = bodies.find(uid);
    if (found == bodies.end()) throw ProviderError::parse_failed("IMAP FETCH: no body in response");
    // A member of a local is not moved by a plain return, so without std::move the whole body
    // would be copied.
    return std::move(found->second);
}

// Finds the n-th quoted string after the word ENVELOPE, counting from 1; n = 0 gives none. Only
// quoted strings count, so a NIL field uses up no number: in ENVELOPE (NIL "Hi" ...) the first is
// "Hi", although it stands in the second place.
std::optional<std::string> extract_quoted_after_envelope(std::string_view text, std::size_t n) {
    std::size_t at = text.find("ENVELOPE");
    if (at == std::string_view::npos || n == 0) return std::nullopt;
    bool in_quote = false;
    std::size_t count = 0;
    std::string current;
    for (std::size_t i = at + 8; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            if (in_quote) {
                // Counted at the closing quote, so a string that is cut off before its end is not
                // returned.
                if (++count == n) return current;
                current.clear();
            }
            in_quote = !in_quote;
            continue;
        }
        if (in_quote) current.push_back(c);
    }
    return std::nullopt;
}

namespace {

// An ENVELOPE string is the header's bytes as the server holds them: made valid UTF-8 as the
// message's own parse makes them, so both give a message the same ids and addresses.
std::string raw_header_value(std::string_view bytes) { return tovrin_providers_common::text::utf8_or_latin1(bytes); }

// An envelope address list: (name route mailbox host) entries; group markers (NIL host) skipped.
std::vector<tovrin_domain::MailAddress> envelope_addresses(const wire::Value& list) {
    std::vector<tovrin_domain::MailAddress> out;
    if (list.kind != wire::Value::Kind::List) return out;
    for (const auto& addr : list.items) {
        // An entry with fewer than four members is skipped alone; the other addresses of the list
        // are kept.
        if (addr.kind != wire::Value::Kind::List || addr.items.size() < 4) continue;
        const auto& mailbox = addr.items[2];
        const auto& host = addr.items[3];
        if (mailbox.kind == wire::Value::Kind::Nil || host.kind == wire::Value::Kind::Nil) continue;
        if (mailbox.text.empty()) continue;
        tovrin_domain::MailAddress a;
        a.email = raw_header_value(mailbox.text + "@" + host.text);
        // A NIL name leaves the display name unset. Names may be encoded words and are decoded,
        // while the address only has its bytes made valid.
        if (addr.items[0].kind == wire::Value::Kind::String) {
            std::string name = decode_header_text(addr.items[0].text);
            if (!name.empty()) a.name = std::move(name);
        }
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace

// Reads the ENVELOPE by its fixed positions: 0 date, 1 subject, 2 from, 4 reply-to, 5 to, 6 cc, 8
// in-reply-to, 9 message-id; sender (3) and bcc (7) are not used. Each position has its own size
// check, so a short envelope still gives the fields it has.
EnvelopeHeaders parse_envelope_from_fetch(const wire::Value& env) {
    EnvelopeHeaders out;
    // The placeholders are set before the first return, so even a value that is no list gives a
    // usable subject and sender; the text overload relies on this when it passes an empty Value.
    out.subject = std::string(kNoSubject);
    out.from.email = std::string(tovrin_domain::kUnknownSenderAddress);
    if (env.kind != wire::Value::Kind::List) return out;
    const auto& f = env.items;
    if (f.size() > 1 && f[1].kind == wire::Value::Kind::String) {
        std::string subject = decode_header_text(f[1].text);
        if (!subject.empty()) out.subject = std::move(subject);
    }
    // From is a list of addresses (name, route, mailbox, host); take the first real one.
    if (f.size() > 2 && f[2].kind == wire::Value::Kind::List) {
        for (const auto& addr : f[2].items) {
            if (addr.kind != wire::Value::Kind::List || addr.items.size() < 4) continue;
            const auto& mailbox = addr.items[2];
            const auto& host = addr.items[3];
            if (mailbox.kind == wire::Value::Kind::Nil || host.kind == wire::Value::Kind::Nil) continue;
            if (mailbox.text.empty()) continue;
            out.from.email = raw_header_value(mailbox.text + "@" + host.text);
            if (addr.items[0].kind == wire::Value::Kind::String) {
                std::string name = decode_header_text(addr.items[0].text);
                if (!name.empty()) out.from.name = std::move(name);
            }
            break;
        }
    }
    // Ids are never encoded words (RFC 2047): only their raw bytes are made valid.
    if (f.size() > 9 && f[9].kind == wire::Value::Kind::String && !f[9].text.empty())
        out.message_id = raw_header_value(f[9].text);
    if (f.size() > 0 && f[0].kind == wire::Value::Kind::String) out.date = parse_header_date(f[0].text);
    if (f.size() > 4) out.reply_to = envelope_addresses(f[4]);
    if (f.size() > 5) out.to = envelope_addresses(f[5]);
    if (f.size() > 6) out.cc = envelope_addresses(f[6]);
    if (f.size() > 8 && f[8].kind == wire::Value::Kind::String && !f[8].text.empty())
        out.in_reply_to = raw_header_value(f[8].text);
    return out;
}

// Takes the text of a whole FETCH response. One that does not parse, or has no ENVELOPE, gives the
// same placeholders as an empty envelope and no error.
EnvelopeHeaders parse_envelope_from_fetch(std::string_view fetch_text) {
    try {
        wire::Response r = wire::parse_response(std::string(fetch_text));
        if (const wire::Value* env = fetch_item(r, "ENVELOPE")) return parse_envelope_from_fetch(*env);
    } catch (const wire::WireError&) {
    }
    return parse_envelope_from_fetch(wire::Value{});
}

// Turns INTERNALDATE into UTC, or nothing when any part is malformed. " 1-Feb-2024 10:30:00 +0200"
// loses its leading space, splits at the two dashes and the first space after them, and comes out
// as 08:30:00 UTC on that day.
std::optional<tovrin_domain::Timestamp> parse_internal_date(std::string_view t) {
    // dd-Mon-yyyy hh:mm:ss +zzzz (day may be space-padded)
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    // Four digits at most, so the int cannot overflow; signs and blanks are refused.
    auto num = [](std::string_view s) -> std::optional<int> {
        if (s.empty() || s.size() > 4) return std::nullopt;
        int n = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    std::size_t d1 = t.find('-');
    if (d1 == std::string_view::npos) return std::nullopt;
    std::size_t d2 = t.find('-', d1 + 1);
    std::size_t sp = t.find(' ', d1);
    if (d2 == std::string_view::npos || sp == std::string_view::npos || d2 > sp) return std::nullopt;
    auto day = num(t.substr(0, d1));
    std::string_view mon = t.substr(d1 + 1, d2 - d1 - 1);
    auto year = num(t.substr(d2 + 1, sp - d2 - 1));
    std::string_view rest = t.substr(sp + 1);
    // "hh:mm:ss +zzzz" is 14 characters, and the length is tested first because the fixed
    // positions used here and below all lie within it.
    if (rest.size() < 14 || rest[2] != ':' || rest[5] != ':' || rest[8] != ' ') return std::nullopt;
    auto hh = num(rest.substr(0, 2));
    auto mm = num(rest.substr(3, 2));
    auto ss = num(rest.substr(6, 2));
    char sign = rest[9];
    auto zh = num(rest.substr(10, 2));
    auto zm = num(rest.substr(12, 2));
    static constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    int month = 0;
    if (mon.size() == 3) {
        std::string m{lower(mon[0]), lower(mon[1]), lower(mon[2])};
        for (std::size_t i = 0; i < months.size(); ++i)
            if (months[i] == m) month = static_cast<int>(i) + 1;
    }
    // Every optional is tested before the code below dereferences it; month 0 means the name
    // matched none of the twelve.
    if (!day || !year || !hh || !mm || !ss || !zh || !zm || month == 0 || (sign != '+' && sign != '-'))
        return std::nullopt;
    using namespace std::chrono;
    year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(month)),
                       std::chrono::day(static_cast<unsigned>(*day))};
    // ymd.ok() turns away days the month does not have, such as 31 February. Second 60 is allowed
    // for a leap second and runs on into the next minute.
    if (!ymd.ok() || *hh > 23 || *mm > 59 || *ss > 60 || *zh > 23 || *zm > 59) return std::nullopt;
    auto local = sys_days(ymd) + hours(*hh) + minutes(*mm) + seconds(*ss);
    auto offset = hours(*zh) + minutes(*zm);
    // A zone of +0200 is ahead of UTC, so its offset is taken away; one of -0500 is added.
    auto utc = sign == '+' ? local - offset : local + offset;
    return tovrin_domain::Timestamp(duration_cast<nanoseconds>(utc.time_since_epoch()));
}

// A guess from the names alone, for folders listed without a delimiter. One slash in any name
// outweighs all dots, so "Work/v1.2" beside "a.b" gives '/'; names with neither give '/' too.
char infer_imap_delimiter(const std::vector<std::string>& names) {
    if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.find('/') != std::string::npos; }))
        return '/';
    if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.find('.') != std::string::npos; }))
        return '.';
    return '/';
}

// "Work/2024" gives "2024". A name without the delimiter, or ending in it like "Work/", comes back
// whole, so a folder's shown name is not left empty by the split.
std::string imap_leaf_name(std::string_view name, char delimiter) {
    std::size_t at = name.rfind(delimiter);
    if (at == std::string_view::npos || at + 1 == name.size()) return std::string(name);
    return std::string(name.substr(at + 1));
}

// "a/b/c" gives "a/b". A delimiter at the very start has no parent before it, so "/x" counts as a
// top-level name.
std::optional<std::string> imap_parent_path(std::string_view name, char delimiter) {
    std::size_t at = name.rfind(delimiter);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    return std::string(name.substr(0, at));
}

// Guesses a role from the last part of the name alone: "INBOX.Sent" is sent, but "Archive/2024" is
// custom, as its last part is "2024". Inbox needs an exact match and the others a part of the
// word, tested in this order, so "Sent Archive" is sent.
tovrin_domain::MailboxRole mailbox_role_from_name(std::string_view name) {
    using tovrin_domain::MailboxRole;
    char delimiter = name.find('/') != std::string_view::npos ? '/' : (name.find('.') != std::string_view::npos ? '.' : '/');
    std::string leaf = imap_leaf_name(name, delimiter);
    for (auto& c : leaf) c = lower(c);
    if (leaf == "inbox") return MailboxRole::inbox;
    auto has = [&leaf](std::string_view s) { return leaf.find(s) != std::string::npos; };
    if (has("sent")) return MailboxRole::sent;
    if (has("draft")) return MailboxRole::drafts;
    if (has("trash") || has("deleted")) return MailboxRole::trash;
    if (has("spam") || has("junk")) return MailboxRole::spam;
    if (has("archive")) return MailboxRole::archive;
    return MailboxRole::custom;
}

// Accepts null, so the result of fetch_item can be passed straight in; a response without FLAGS
// then gives an empty list. Other flags, such as \Seen, are not reported here.
std::vector<tovrin_domain::MessageFlag> answered_and_forwarded(const wire::Value* flags) {
    std::vector<tovrin_domain::MessageFlag> out;
    if (!flags || flags->kind != wire::Value::Kind::List) return out;
    const auto has = [&](std::string_view name) {
        return std::any_of(flags->items.begin(), flags->items.end(), [&](const wire::Value& v) { return v.is_atom(name); });
    };
    if (has("\\Answered")) out.push_back(tovrin_domain::MessageFlag::answered);
    if (has("$Forwarded")) out.push_back(tovrin_domain::MessageFlag::forwarded);
    return out;
}

namespace {

std::optional<tovrin_domain::MailboxRole> special_use_role(const wire::Value& attributes) {
    using tovrin_domain::MailboxRole;
    if (attributes.kind != wire::Value::Kind::List) return std::nullopt;
    // The special-use attributes a server can put on a folder (RFC 6154). The first attribute in
    // the server's order that appears in this table decides; others, such as \All or \Flagged,
    // give no role.
    static constexpr std::pair<std::string_view, MailboxRole> kFlags[] = {
        {"\\Drafts", MailboxRole::drafts}, {"\\Sent", MailboxRole::sent},   {"\\Trash", MailboxRole::trash},
        {"\\Junk", MailboxRole::spam},     {"\\Archive", MailboxRole::archive}};
    for (const auto& a : attributes.items)
        for (const auto& [flag, role] : kFlags)
            if (a.is_atom(flag)) return role;
    return std::nullopt;
}

}  // namespace

// Lists every folder in two passes: the first collects names, delimiters and marked roles, the
// second builds the records. Both the inferred delimiter and the choice between a marked and a
// guessed role need the whole list first.
std::vector<tovrin_domain::Mailbox> list_folders(Session& session, const tovrin_domain::AccountId& account) {
    wire::CommandResult r;
    try {
        wire::Command list("LIST");
        // An empty reference with "*" matches folders at every depth; "%" would stop at the first
        // level.
        list.raw("\"\"").raw("*");
        r = session.run(list);
    } catch (const wire::WireError& e) {
        rethrow_wire(e, "IMAP LIST failed");
    }
    // A listing that ends in NO or BAD may have left folders out: it is no listing at all.
    if (!r.ok())
        throw ProviderError::server_rejected("The server did not list all its folders; they are kept as they were.");
    struct Listed {
        std::string name;
        std::optional<char> delimiter;
        std::optional<tovrin_domain::MailboxRole> special;
    };
    std::vector<Listed> listed;
    // The roles the server itself has assigned. It must be complete before any role is guessed,
    // since a marked folder may be listed after an unmarked one with a similar name.
    std::set<tovrin_domain::MailboxRole> flagged;
    for (const auto& u : r.untagged) {
        if (u.name != "LIST" || u.values.size() < 3) continue;
        const auto& delim = u.values[1];
        const auto& name = u.values[2];
        if (name.kind == wire::Value::Kind::List || name.kind == wire::Value::Kind::Nil) continue;
        Listed l{name.text, std::nullopt, special_use_role(u.values[0])};
        // A NIL or empty delimiter stays unset, and the one inferred from all the names is used
        // for this folder below.
        if (delim.kind == wire::Value::Kind::String && !delim.text.empty()) l.delimiter = delim.text[0];
        if (l.special) flagged.insert(*l.special);
        listed.push_back(std::move(l));
    }
    std::vector<std::string> names;
    names.reserve(listed.size());
    for (const auto& l : listed) names.push_back(l.name);
    const char inferred = infer_imap_delimiter(names);
    std::vector<tovrin_domain::Mailbox> out;
    for (const auto& l : listed) {
        const char d = l.delimiter.value_or(inferred);
        tovrin_domain::Mailbox m;
        // The id, the provider id and the parent path keep the name as the server sent it, so they
        // match each other and what later commands must name; only the shown name is decoded.
        m.id = tovrin_domain::MailboxId::create(account, l.name);
        m.account_id = account;
        m.provider_mailbox_id = l.name;
        std::string leaf = imap_leaf_name(l.name, d);
        // Names travel in modified UTF-7; the user reads the decoded form.
        m.name = wire::mutf7_decode(leaf).value_or(leaf);
        if (l.special) {
            m.role = *l.special;
        } else {
            m.role = mailbox_role_from_name(l.name);
            // A guess gives way to a folder the server has marked: with "Sent Items" marked \Sent,
            // an unmarked "Sent" becomes custom and the account does not get a second sent folder
            // by its name.
            if (flagged.count(m.role)) m.role = tovrin_domain::MailboxRole::custom;
        }
        m.parent_provider_mailbox_id = imap_parent_path(l.name, d);
        out.push_back(std::move(m));
    }
    return out;
}

namespace {

// The UIDs a UID SEARCH answers, ascending; none when the server refuses it.
std::optional<std::set<std::uint32_t>> search_uids_or_refused(Session& conn, const wire::Command& search) {
    wire::CommandResult found;
    try {
        found = conn.run(search);
    } catch (const wire::WireError& e) {
        rethrow_wire(e, "IMAP SEARCH failed");
    }
    // A refusal is kept apart from an empty set, which means that nothing matched; uids_above
    // tries another command only after a refusal.
    if (!found.ok()) return std::nullopt;
    std::set<std::uint32_t> uids;
    // The answer may be spread over several SEARCH lines, so all are merged; the set sorts the
    // UIDs and removes doubles.
    for (const auto& u : found.untagged) {
        if (u.name != "SEARCH") continue;
        for (const auto& v : u.values)
            if (auto n = read_uid_text(v.text); n && v.kind == wire::Value::Kind::Atom) uids.insert(*n);
    }
    return uids;
}

// The UIDs a UID FETCH of "from:*" names; none when the server refuses it.
std::optional<std::set<std::uint32_t>> fetched_uids_from(Session& conn, std::uint32_t from) {
    wire::CommandResult r;
    try {
        r = conn.run(wire::Command("UID FETCH").atom(std::to_string(from) + ":*").raw("(UID)"));
    } catch (const wire::WireError& e) {
        rethrow_wire(e, "IMAP UID FETCH failed");
    }
    // None here is the last resort failing: uids_above has no further command to try and throws.
    if (!r.ok()) return std::nullopt;
    std::set<std::uint32_t> uids;
    for (const auto& u : r.untagged)
        if (const wire::Value* uid_item = u.name == "FETCH" ? fetch_item(u, "UID") : nullptr)
            if (const auto uid = read_u32(uid_item->text)) uids.insert(*uid);
    return uids;
}

}  // namespace

// For callers that have no other way to ask: a refused search is an error here, where uids_above
// would turn to a fetch.
std::set<std::uint32_t> search_uids(Session& conn, const wire::Command& search) {
    auto uids = search_uids_or_refused(conn, search);
    if (!uids) throw ProviderError::server_rejected("IMAP SEARCH failed");
    return std::move(*uids);
}

// Finds the lowest UIDs above `start`, ascending and at most `limit` of them. It searches in
// growing windows, so a large folder need not list everything after `start` just to fill a small
// limit, and ends with an open range when the windows have not sufficed.
std::vector<std::uint32_t> uids_above(Session& conn, std::uint32_t start, std::size_t limit) {
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint32_t>::max();
    constexpr int kBoundedSearches = 3;
    std::vector<std::uint32_t> out;
    // Held in 64 bits so that a start of 4294967295 gives a value past kLast and the loop never
    // runs; in 32 bits it would wrap to 0 and begin the folder again.
    std::uint64_t from = std::uint64_t{start} + 1;
    // With start 100 and limit 50 the windows are 101:300, 301:1900 and 1901:14700, each eight
    // times as wide as the last; the fourth round asks for 14701:* and is the final one.
    std::uint64_t width = 4 * std::uint64_t{limit};
    for (int step = 0; out.size() < limit && from <= kLast; ++step, width *= 8) {
        bool open = step == kBoundedSearches || from + width - 1 >= kLast;
        std::uint64_t to = open ? kLast : from + width - 1;
        std::optional<std::set<std::uint32_t>> windowed;
        if (!open) {
            wire::Command search("UID SEARCH");
            // "UID *" adds the folder's highest UID to the answer, which shows whether anything
            // lies beyond the window. If 101:300 comes back with 5000, the search goes on; if the
            // highest is 250, it is over after one command.
            search.atom("OR").atom("UID").atom(std::to_string(from) + ":" + std::to_string(to)).atom("UID").atom("*");
            windowed = search_uids_or_refused(conn, search);
        }
        // A server that refuses the window (say, "*" in an empty folder) is asked the old way.
        if (!windowed) {
            // The whole rest is now asked for at once, so this round must be the last, and `to`
            // must let every UID found through the filter below.
            open = true;
            to = kLast;
        }
        wire::Command whole("UID SEARCH");
        if (from == 1)
            whole.atom("ALL");
        else
            whole.atom("UID").atom(std::to_string(from) + ":*");
        std::optional<std::set<std::uint32_t>> found = windowed ? std::move(windowed) : search_uids_or_refused(conn, whole);
        // A refused search is asked another way: the UIDs of a fetch of the same range.
        if (!found) found = fetched_uids_from(conn, static_cast<std::uint32_t>(from));
        // Both ways were refused. An empty list would tell the caller that there is nothing new,
        // so this has to be an error.
        if (!found) throw ProviderError::server_rejected("IMAP SEARCH failed");
        // "from:*" answers the highest UID even when it lies below `from`.
        for (auto it = found->lower_bound(static_cast<std::uint32_t>(from)); it != found->end() && *it <= to; ++it) {
            // The bound on `to` in the loop keeps the extra highest UID out: taking 5000 during
            // the window 101:300 would put it ahead of the UIDs between them, which later windows
            // still have to find.
            out.push_back(*it);
            if (out.size() == limit) break;
        }
        // An empty folder, or nothing in use beyond this window.
        if (open || found->empty() || *found->rbegin() <= to) break;
        // The next window begins right after this one, so no UID is skipped and none is returned
        // twice.
        from = to + 1;
    }
    return out;
}

}  // namespace tovrin_providers_imap::connection
