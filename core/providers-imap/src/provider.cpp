#include "tovrin_providers_imap/provider.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "imap_errors.hpp"
#include "text_decode.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_mime/attachments.hpp"
#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_common/rfc822.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_imap/folders.hpp"
#include "tovrin_providers_imap/session_pool.hpp"
#include "tovrin_providers_imap/smtp.hpp"

namespace tovrin_providers_imap {

using tovrin_domain::MailboxId;
using tovrin_domain::Message;
using tovrin_domain::MessageFlag;
using tovrin_domain::MessageId;
using tovrin_domain::ProviderError;
using namespace tovrin_providers_imap::connection;

namespace {

// "1:5,9,12:13" for an ascending list of UIDs.
std::string uid_set(const std::vector<std::uint32_t>& uids) {
    std::string out;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        if (!out.empty()) out.push_back(',');
        out += std::to_string(uids[i]);
        if (j > i) out += ":" + std::to_string(uids[j]);
        i = j + 1;
    }
    return out;
}

// uid_set's text for ascending `uids`, cut into sets of at most `longest` characters (one run
// longer than that stands alone), so that each command line stays short.
std::vector<std::string> uid_sets(const std::vector<std::uint32_t>& uids, std::size_t longest) {
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        std::string run = std::to_string(uids[i]);
        if (j > i) run += ":" + std::to_string(uids[j]);
        if (!current.empty() && current.size() + 1 + run.size() > longest) out.push_back(std::exchange(current, {}));
        if (!current.empty()) current.push_back(',');
        current += run;
        i = j + 1;
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

bool has_flag(const wire::Value* flags, std::string_view name) {
    if (!flags || flags->kind != wire::Value::Kind::List) return false;
    return std::any_of(flags->items.begin(), flags->items.end(), [&](const wire::Value& v) { return v.is_atom(name); });
}

// First 140 characters (code points), cut on a UTF-8 boundary.
std::string snippet_of(const std::string& text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size() && count < 140) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        i = std::min(text.size(), i + len);
        ++count;
    }
    return text.substr(0, i);
}

// A message's version: its UID under the folder's UIDVALIDITY ("validity/uid", as a sync position
// is written), so that a change made from a stored row can tell whether the folder was renumbered
// since the row was read. Rows listed before read as the bare UID.
std::string uid_version(std::optional<std::uint32_t> validity, std::uint32_t uid) {
    return write_sync_position({validity, uid});
}

// Logs out and closes; an operation's outcome never depends on it.
struct Connection {
    std::unique_ptr<Session> session;
    Connection(const ImapConfig& config, const std::string& password) : session(connect_imap(config, password)) {}
    Session& operator*() { return *session; }
    Session* operator->() { return session.get(); }
    void logout() { session->logout(); }
};

wire::CommandResult run_or(Session& s, const wire::Command& c, std::string_view send_failed,
                           std::string_view read_failed = "IMAP command failed") {
    try {
        return s.run(c);
    } catch (const wire::WireError& e) {
        if (e.kind() == wire::WireErrorKind::SendFailed || e.kind() == wire::WireErrorKind::BadInput)
            rethrow_wire(e, send_failed);
        rethrow_wire(e, read_failed);
    }
}

// A NOOP on a connection that still has the folder selected brings the server's view up to
// date (new and expunged messages) as a new SELECT would, without the server reopening the
// folder. False when the server answers otherwise or hints at a renumbering: select again.
bool still_selected(Session& s) {
    wire::CommandResult r;
    try {
        r = s.run(wire::Command("NOOP"));
    } catch (const wire::WireError& e) {
        rethrow_wire(e, "IMAP NOOP failed");
    }
    if (!r.ok()) return false;
    for (const auto& u : r.untagged) {
        if (u.name == "BYE" || u.name == "NO" || u.name == "BAD") return false;
        constexpr std::string_view kKey = "UIDVALIDITY";
        if (u.code.size() >= kKey.size() &&
            std::equal(kKey.begin(), kKey.end(), u.code.begin(),
                       [](char a, char b) { return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : b); }))
            return false;
    }
    return true;
}

// Whether a NOOP on the selected folder can be trusted to bring other sessions' changes. RFC 3501
// lets a server tell a selected session nothing of them until it selects the folder again; the
// servers that keep mod-sequences track each change for every session and report it at NOOP.
bool tells_selected_session(const Session& s) { return s.has_capability("CONDSTORE") || s.has_capability("QRESYNC"); }

constexpr std::string_view kMessageGoneText = "This message is no longer on the server.";
constexpr std::string_view kNoContentsText = "The server did not send the contents of a message it holds.";
constexpr std::string_view kIncompleteListingText =
    "The server did not list all the messages this folder holds; the folder was left as it was.";

// Which of `uids` the selected folder no longer holds, after a NOOP has brought the connection's
// view up to date: those a search leaves out and a fetch of them names neither (a server may
// refuse to fetch UIDs it no longer holds). One short answer removes nothing.
std::set<std::uint32_t> no_longer_held(Session& conn, const std::vector<std::uint32_t>& uids) {
    std::vector<std::uint32_t> sorted(uids);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    (void)still_selected(conn);
    const auto held = search_uids(conn, wire::Command("UID SEARCH").atom("UID").atom(uid_set(sorted)));
    std::vector<std::uint32_t> unnamed;
    for (std::uint32_t uid : sorted)
        if (!held.count(uid)) unnamed.push_back(uid);
    std::set<std::uint32_t> gone;
    if (unnamed.empty()) return gone;
    const auto r = run_or(conn, wire::Command("UID FETCH").atom(uid_set(unnamed)).raw("(UID)"), "IMAP UID FETCH failed");
    std::set<std::uint32_t> named;
    for (const auto& u : r.untagged)
        if (const wire::Value* uid_item = u.name == "FETCH" ? fetch_data_item(u, "UID") : nullptr)
            if (const auto uid = read_uid_text(uid_item->text)) named.insert(*uid);
    for (std::uint32_t uid : unnamed)
        if (!named.count(uid)) gone.insert(uid);
    if (!gone.empty() && gone.size() != unnamed.size())
        conn.log_step("The server's search left out " + std::to_string(unnamed.size() - gone.size()) +
                      " messages a fetch still names; they stay");
    return gone;
}

// A folder as the server describes it without listing it. With CONDSTORE every flag change
// raises HIGHESTMODSEQ; with UIDNEXT unchanged (no new mail) a message fewer is an expunge.
struct FolderMark {
    std::uint32_t validity = 0;
    std::uint32_t uid_next = 0;
    std::uint32_t messages = 0;
    std::uint64_t modseq = 0;
    std::uint32_t highest_uid = 0;  // the position the listed mail was compared up to
    bool operator==(const FolderMark&) const = default;
};

// None when the server cannot tell (no CONDSTORE, a folder without mod-sequences, a refusal).
std::optional<FolderMark> folder_mark(Session& s, const std::string& mailbox, std::uint32_t highest_uid) {
    if (!s.has_capability("CONDSTORE")) return std::nullopt;
    const auto r = run_or(s, wire::Command("STATUS").mailbox(mailbox).raw("(MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ)"),
                          "IMAP STATUS failed");
    if (!r.ok()) return std::nullopt;
    std::optional<FolderMark> found;
    for (const auto& u : r.untagged) {
        if (u.name != "STATUS" || u.values.size() != 2 || u.values[1].kind != wire::Value::Kind::List) continue;
        if (found) return std::nullopt;  // one folder was asked about
        FolderMark m;
        m.highest_uid = highest_uid;
        int known = 0;
        const auto& items = u.values[1].items;
        for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
            const std::string& text = items[i + 1].str();
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
            const auto take32 = [&](std::uint32_t& field, int bit) {
                if (n > std::numeric_limits<std::uint32_t>::max()) return;
                field = static_cast<std::uint32_t>(n);
                known |= bit;
            };
            if (items[i].is_atom("MESSAGES")) {
                take32(m.messages, 1);
            } else if (items[i].is_atom("UIDNEXT")) {
                take32(m.uid_next, 2);
            } else if (items[i].is_atom("UIDVALIDITY")) {
                take32(m.validity, 4);
            } else if (items[i].is_atom("HIGHESTMODSEQ") && n != 0) {
                m.modseq = n;
                known |= 8;
            }
        }
        if (known != 15) return std::nullopt;
        found = m;
    }
    return found;
}

// Per folder of an account on a server, the mark it had when its listed mail last matched the
// store, but for the messages `awaited`: each differed by a flag change made here that had not
// reached the server, and the match holds only once the server has them all. Process-wide: each
// work item builds its own provider.
struct MatchedMark {
    FolderMark mark;
    std::set<std::uint32_t> awaited;
    bool operator==(const MatchedMark&) const = default;
};
std::mutex g_marks_mutex;
std::map<std::string, MatchedMark>& matched_marks() {
    static std::map<std::string, MatchedMark> marks;
    return marks;
}

std::string mark_key(const ImapConfig& config, const MailboxId& mailbox) {
    return config.host + '\n' + std::to_string(config.port) + '\n' + config.username + '\n' +
           mailbox.account_id.to_string() + '\n' + tovrin_domain::normalize(mailbox.provider_mailbox_id);
}

// A message's read and starred states on the server.
struct ServerStates {
    bool seen = false;
    bool flagged = false;
    bool operator==(const ServerStates&) const = default;
};

// Per folder (keyed as the marks), the store's states of the messages this program changed flags
// on: a mark that moved by changes the store holds alone needs no full look. Reset by each full
// look, which may bring the store other states. Under g_marks_mutex.
std::map<std::string, std::map<std::uint32_t, ServerStates>>& own_flag_changes() {
    static std::map<std::string, std::map<std::uint32_t, ServerStates>> changes;
    return changes;
}
constexpr std::size_t kOwnFlagChangesKept = 10000;

// Whether every message changed since `matched` (by mod-sequence) is one this program changed and
// holds the store's states, among them every message awaited; the folder otherwise as it was:
// nothing arrived or left.
bool moved_by_own_flag_changes(Session& conn, const std::string& key, const MatchedMark& matched_mark,
                               const FolderMark& now) {
    const FolderMark& matched = matched_mark.mark;
    if (now.validity != matched.validity || now.uid_next != matched.uid_next || now.messages != matched.messages ||
        now.highest_uid != matched.highest_uid || now.modseq <= matched.modseq)
        return false;
    std::map<std::uint32_t, ServerStates> own;
    {
        const std::lock_guard lock(g_marks_mutex);
        const auto it = own_flag_changes().find(key);
        if (it == own_flag_changes().end() || it->second.empty()) return false;
        own = it->second;
    }
    const auto r = run_or(conn,
                          wire::Command("UID FETCH")
                              .atom("1:" + std::to_string(matched.highest_uid))
                              .raw("(UID FLAGS) (CHANGEDSINCE " + std::to_string(matched.modseq) + ")"),
                          "IMAP UID FETCH failed");
    if (!r.ok()) return false;
    std::set<std::uint32_t> changed;
    for (const auto& u : r.untagged) {
        if (u.name != "FETCH") continue;
        const wire::Value* uid_item = fetch_data_item(u, "UID");
        const wire::Value* flags = fetch_data_item(u, "FLAGS");
        const auto uid = uid_item ? read_uid_text(uid_item->text) : std::nullopt;
        if (!uid || !flags) return false;  // an update this question did not ask for
        const auto it = own.find(*uid);
        if (it == own.end() || it->second != ServerStates{has_flag(flags, "\\Seen"), has_flag(flags, "\\Flagged")})
            return false;
        changed.insert(*uid);
    }
    return !changed.empty() && std::includes(changed.begin(), changed.end(), matched_mark.awaited.begin(),
                                             matched_mark.awaited.end());
}

// How many messages the selected folder holds and its highest UID: the last message's number and
// UID. None when the server does not say (an empty folder refuses "*").
struct FolderTop {
    std::uint32_t count = 0;
    std::uint32_t highest_uid = 0;
    bool operator==(const FolderTop&) const = default;
};
std::optional<FolderTop> folder_top(Session& conn) {
    const auto r = run_or(conn, wire::Command("FETCH").atom("*").raw("(UID)"), "IMAP FETCH failed");
    if (!r.ok()) return std::nullopt;
    std::optional<FolderTop> top;
    for (const auto& u : r.untagged) {
        if (u.name != "FETCH" || !u.number) continue;
        const wire::Value* uid_item = fetch_data_item(u, "UID");
        const auto uid = uid_item ? read_uid_text(uid_item->text) : std::nullopt;
        if (!uid) continue;
        if (!top || *u.number > top->count) top = FolderTop{*u.number, *uid};
    }
    return top;
}

// On a server without mod-sequences, the last look at a whole folder's listed mail: the folder's
// count and highest UID then, and when. Process-wide, as the marks above.
struct WholeLook {
    FolderTop top;
    tovrin_domain::Timestamp at;
};
std::map<std::string, WholeLook>& whole_looks() {
    static std::map<std::string, WholeLook> looks;
    return looks;
}
// Between whole looks, other clients' flag changes to older mail wait at most this long.
constexpr auto kWholeLookInterval = std::chrono::minutes(5);
// The newest listed messages every run looks at.
constexpr std::size_t kNewestLooked = 200;

bool whole_look_due(const std::string& key, const std::optional<FolderTop>& top, tovrin_domain::Timestamp now) {
    const std::lock_guard lock(g_marks_mutex);
    const auto it = whole_looks().find(key);
    if (!top || it == whole_looks().end() || !(it->second.top == *top)) return true;
    // A clock set back counts as due.
    return now < it->second.at || now - it->second.at >= kWholeLookInterval;
}

}  // namespace

template <class F>
auto ImapMailProvider::with_reader(const std::string& mailbox, bool reselect, F&& read) const {
    for (int attempt = 0;; ++attempt) {
        session_pool::Lease lease = session_pool::borrow(config_, password_, attempt > 0);
        const bool reused = lease.reused();
        try {
            if (!mailbox.empty() &&
                (lease.selected() != mailbox || (reselect && !(tells_selected_session(*lease) && still_selected(*lease))))) {
                lease.selected().clear();
                lease.selected_validity() = select_mailbox(*lease, mailbox, "IMAP SELECT failed").uid_validity;
                lease.selected() = mailbox;
            }
            auto result = read(*lease, lease.selected_validity());
            lease.give_back();
            return result;
        } catch (const ProviderError& e) {
            // A renumbered folder is an answer, not a broken connection.
            if (e.message() == kFolderRenumberedText) {
                lease.give_back();
                throw;
            }
            // So is a message too large to hold, though its answer leaves the connection unusable.
            if (tovrin_providers_common::is_too_large_to_hold(e)) throw;
            // And one over a command's budget, which smaller requests mend, not the same again.
            if (dynamic_cast<const AnswerOverBudget*>(&e)) throw;
            // The state of a connection that failed is unknown: the lease closes it. A pooled one
            // may have died while idle, and a read is safe to repeat: once, on a new connection.
            if (!reused || attempt > 0) throw;
        }
    }
}

void ImapMailProvider::check_validity(const MailboxId& mailbox, std::optional<std::uint32_t> current) const {
    if (!known_tokens_ || !current) return;
    const auto token = known_tokens_(mailbox);
    if (!token) return;
    const auto known = read_sync_position(*token).uid_validity;
    if (known && *known != *current) throw ProviderError::server_rejected(std::string(kFolderRenumberedText));
}

ImapMailProvider::ImapMailProvider(ImapConfig config, std::string password)
    : config_(std::move(config)), password_(std::move(password)) {}

tovrin_domain::ProviderCapabilities ImapMailProvider::discover_capabilities(tovrin_domain::AccountId) const {
    tovrin_domain::ProviderCapabilities caps;
    caps.supports_server_drafts = true;
    return caps;
}

std::vector<tovrin_domain::Mailbox> ImapMailProvider::list_mailboxes(tovrin_domain::AccountId account) const {
    return with_reader(std::string(), false,
                       [&](Session& conn, std::optional<std::uint32_t>) { return list_folders(conn, account); });
}

namespace {

// The header-level records of `uids` in the selected folder, by UID. `uids` ascending and every
// UID in use from the first to the last (as a search gives them): a set too long for a short
// command line (a sparse folder's page of 2,000) is asked for as its span, which names the same
// messages; anything else the answer holds is left out below.
std::map<std::uint32_t, Message> fetch_envelopes(Session& conn, const MailboxId& mailbox,
                                                 std::optional<std::uint32_t> validity,
                                                 const std::vector<std::uint32_t>& uids,
                                                 const tovrin_domain::Clock& clock) {
    constexpr std::size_t kLongestSet = 256;
    std::map<std::uint32_t, Message> records;
    if (uids.empty()) return records;
    std::string set = uid_set(uids);
    if (set.size() > kLongestSet) set = std::to_string(uids.front()) + ":" + std::to_string(uids.back());
    wire::Command fetch("UID FETCH");
    fetch.atom(set).raw("(UID ENVELOPE FLAGS INTERNALDATE)");
    wire::CommandResult fetched;
    try {
        fetched = conn.run(fetch);
    } catch (const wire::WireError& e) {
        rethrow_wire(e, "IMAP UID FETCH failed");
    }
    const std::set<std::uint32_t> wanted(uids.begin(), uids.end());
    const std::uint32_t single = uids.size() == 1 ? uids.front() : 0;
    for (const auto& u : fetched.untagged) {
        if (u.name != "FETCH") continue;
        const wire::Value* envelope = fetch_data_item(u, "ENVELOPE");
        if (!envelope) continue;  // a flag update of another message, not an answer
        std::uint32_t uid = single;
        if (const wire::Value* uid_item = fetch_data_item(u, "UID")) uid = read_uid_text(uid_item->text).value_or(0);
        if (uid == 0 || !wanted.count(uid) || records.count(uid)) continue;
        const wire::Value* flags = fetch_data_item(u, "FLAGS");
        bool seen = has_flag(flags, "\\Seen");
        bool starred = has_flag(flags, "\\Flagged");
        bool draft = has_flag(flags, "\\Draft");
        EnvelopeHeaders headers = parse_envelope_from_fetch(*envelope);

        Message m;
        std::string provider_id = mailbox.provider_mailbox_id + ":" + std::to_string(uid);
        m.id = MessageId::create(mailbox.account_id, provider_id);
        m.account_id = mailbox.account_id;
        m.provider_message_id = provider_id;
        m.mailbox_ids = {mailbox};
        m.from = headers.from;
        m.subject = headers.subject;
        m.internet_message_id = headers.message_id;
        m.reply_to = std::move(headers.reply_to);
        m.to = std::move(headers.to);
        m.cc = std::move(headers.cc);
        m.sent_at = headers.date;
        m.in_reply_to = std::move(headers.in_reply_to);
        std::optional<tovrin_domain::Timestamp> received;
        if (const wire::Value* date = fetch_data_item(u, "INTERNALDATE")) received = parse_internal_date(date->text);
        m.received_at = received ? *received : clock();
        if (seen) m.flags.push_back(MessageFlag::read);
        if (starred) m.flags.push_back(MessageFlag::starred);
        for (MessageFlag f : answered_and_forwarded(flags)) m.flags.push_back(f);
        m.sync_version = uid_version(validity, uid);
        m.sync_read_state = seen;
        m.sync_starred_state = starred;
        m.sync_draft_state = draft;
        records.emplace(uid, std::move(m));
    }
    return records;
}

// Whether `listed` (ascending, every UID above `start` the answer named) accounts for the folder:
// nothing above its last UID, and from the start, as many as the folder holds.
bool accounts_for(const std::vector<std::uint32_t>& listed, std::uint32_t start, const FolderTop& top) {
    const std::uint32_t last = listed.empty() ? start : std::max(start, listed.back());
    if (top.highest_uid > last) return false;
    return start != 0 || listed.size() >= top.count;
}

std::string listing_text(const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) return "no message";
    return std::to_string(uids.size()) + (uids.size() == 1 ? " message" : " messages") + " (UIDs " +
           std::to_string(uids.front()) + " to " + std::to_string(uids.back()) + ")";
}

// The UIDs above `start`, the lowest `limit` of them, when a search answered `listed` (fewer than
// `limit`, as if nothing more were there). A server may answer a search short (an empty answer to
// "UID n:*" while it holds mail above n): an answer that leaves out messages the folder holds is
// not believed, and the UIDs are asked for with UID FETCH, then with the whole search; the
// connection's log says what the server got wrong. ServerRejected when no answer adds up.
std::vector<std::uint32_t> uids_held_above(Session& conn, std::uint32_t start, std::size_t limit,
                                           std::vector<std::uint32_t> listed) {
    const auto top = folder_top(conn);
    if (!top) return listed;
    const std::string holds = "the folder holds " + std::to_string(top->count) + " messages up to UID " +
                              std::to_string(top->highest_uid);
    // Whether `uids` account for every message above `start`; `gap` says where they do not.
    const auto accounts = [&](const std::vector<std::uint32_t>& uids, std::string& gap) {
        if (!accounts_for(uids, start, *top)) return false;
        if (start == 0 || uids.empty() || uids.size() >= top->count) return true;
        // Above a position only the newest messages: the one just before them lies at or below
        // it, or the answer left out some in between.
        const std::uint32_t before = top->count - static_cast<std::uint32_t>(uids.size());
        const auto r = run_or(conn, wire::Command("FETCH").atom(std::to_string(before)).raw("(UID)"), "IMAP FETCH failed");
        std::optional<std::uint32_t> uid_before;
        for (const auto& u : r.untagged)
            if (const wire::Value* uid_item = u.name == "FETCH" && u.number == before ? fetch_data_item(u, "UID") : nullptr)
                uid_before = read_uid_text(uid_item->text);
        if (r.ok() && uid_before && *uid_before <= start) return true;
        gap = ", its message " + std::to_string(before) + " at UID " +
              (uid_before ? std::to_string(*uid_before) : std::string("(not answered)"));
        return false;
    };
    std::string gap;
    if (accounts(listed, gap)) return listed;
    conn.log_step("The server's search above UID " + std::to_string(start) + " named " + listing_text(listed) +
                  " but " + holds + gap + "; asking again with UID FETCH");
    const auto above = [&](const std::set<std::uint32_t>& found) {
        std::vector<std::uint32_t> out;
        for (auto it = found.upper_bound(start); it != found.end() && out.size() < limit; ++it) out.push_back(*it);
        return out;
    };
    const auto complete = [&](const std::vector<std::uint32_t>& uids) {
        gap.clear();
        return uids.size() == limit || accounts(uids, gap);
    };
    wire::Command fetch("UID FETCH");
    fetch.atom(std::to_string(std::uint64_t{start} + 1) + ":*").raw("(UID)");
    const auto fetched = run_or(conn, fetch, "IMAP UID FETCH failed");
    std::set<std::uint32_t> found;
    for (const auto& u : fetched.untagged)
        if (const wire::Value* uid_item = u.name == "FETCH" ? fetch_data_item(u, "UID") : nullptr)
            if (const auto uid = read_uid_text(uid_item->text)) found.insert(*uid);
    auto uids = above(found);
    if (fetched.ok() && complete(uids)) return uids;
    conn.log_step("UID FETCH above UID " + std::to_string(start) + " named " + listing_text(uids) + " but " + holds +
                  gap + "; asking for the whole list of UIDs");
    uids = above(search_uids(conn, wire::Command("UID SEARCH").atom("ALL")));
    if (complete(uids)) return uids;
    conn.log_step("UID SEARCH ALL named " + listing_text(uids) + " above UID " + std::to_string(start) + " but " + holds +
                  gap + "; the folder's list is left as it was");
    throw ProviderError::server_rejected(std::string(kIncompleteListingText));
}

}  // namespace

tovrin_domain::MailboxSyncResult ImapMailProvider::sync_mailbox(const MailboxId& mailbox,
                                                                std::optional<tovrin_domain::SyncToken> token) const {
    return with_reader(mailbox.provider_mailbox_id, true, [&](Session& conn, std::optional<std::uint32_t> validity) {
        const SyncPosition position = token ? read_sync_position(token->value) : SyncPosition{};
        const std::uint32_t start = position.highest_uid;
        // UIDs counted under another validity say nothing about this folder any more.
        if (position.uid_validity && validity && *position.uid_validity != *validity)
            throw ProviderError::server_rejected(std::string(kFolderRenumberedText));

        // The first page stays small, so that a new folder's first rows show at once.
        const std::size_t limit = start == 0 ? kSyncBatch : kSyncWalkPage;
        std::vector<std::uint32_t> uids = uids_above(conn, start, limit);
        // A short page says the folder holds nothing more: believed only when it agrees with what
        // the server says it holds.
        if (uids.size() < limit) uids = uids_held_above(conn, start, limit, std::move(uids));
        std::map<std::uint32_t, Message> records = fetch_envelopes(conn, mailbox, validity, uids, clock_);
        // The position passes a UID answered without its envelope only once the folder no longer
        // holds it: one it holds is listed again by the next run, never skipped for good.
        std::vector<std::uint32_t> missing;
        for (std::uint32_t uid : uids)
            if (!records.count(uid)) missing.push_back(uid);
        const std::set<std::uint32_t> gone = missing.empty() ? std::set<std::uint32_t>{} : no_longer_held(conn, missing);
        std::uint32_t highest = start;
        for (std::uint32_t uid : uids) {
            if (!records.count(uid) && !gone.count(uid)) break;
            highest = std::max(highest, uid);
        }

        tovrin_domain::MailboxSyncResult result;
        for (auto& [uid, m] : records) result.messages.push_back(std::move(m));
        if (highest > start) {
            result.next_sync_token = tovrin_domain::SyncToken{write_sync_position({validity, highest})};
        } else if (token && start != 0 && validity && !position.uid_validity) {
            // A token of the older form learns the folder's validity.
            result.next_sync_token = tovrin_domain::SyncToken{write_sync_position({validity, start})};
        } else if (token) {
            result.next_sync_token = std::move(token);
        }
        return result;
    });
}

std::optional<tovrin_domain::SyncToken> ImapMailProvider::listing_end_after(const MailboxId& mailbox,
                                                                             const tovrin_domain::SyncToken& token) const {
    return with_reader(mailbox.provider_mailbox_id, false,
                       [&](Session& conn, std::optional<std::uint32_t> validity) -> std::optional<tovrin_domain::SyncToken> {
        const SyncPosition position = read_sync_position(token.value);
        // A first page is sized otherwise; UIDs of another validity tell nothing.
        if (position.highest_uid == 0 || !validity || position.uid_validity != validity) return std::nullopt;
        const std::vector<std::uint32_t> uids = uids_above(conn, position.highest_uid, kSyncWalkPage);
        if (uids.size() < kSyncWalkPage) return std::nullopt;
        return tovrin_domain::SyncToken{write_sync_position({validity, uids.back()})};
    });
}

void ImapMailProvider::prepare_listing(const MailboxId& mailbox) const {
    with_reader(mailbox.provider_mailbox_id, false, [](Session& conn, std::optional<std::uint32_t>) {
        // A server process answers its first headers slowly (Dovecot: 40-60 ms more for a page of
        // 200 of 20,000 new messages, whichever page): one message's, the newest, is asked for
        // here. An empty folder refuses "*", which is no failure.
        (void)run_or(conn, wire::Command("FETCH").atom("*").raw("(UID ENVELOPE FLAGS INTERNALDATE)"),
                     "IMAP FETCH failed");
        return true;
    });
}

std::vector<Message> ImapMailProvider::newest_messages(const MailboxId& mailbox, std::size_t limit) const {
    return with_reader(mailbox.provider_mailbox_id, true, [&](Session& conn, std::optional<std::uint32_t> validity) {
        wire::Command search("UID SEARCH");
        search.atom("ALL");
        const auto found = search_uids(conn, search);
        std::vector<std::uint32_t> uids;
        for (auto it = found.rbegin(); it != found.rend() && uids.size() < limit; ++it) uids.push_back(*it);
        std::reverse(uids.begin(), uids.end());
        std::vector<Message> out;
        for (auto& [uid, m] : fetch_envelopes(conn, mailbox, validity, uids, clock_)) out.push_back(std::move(m));
        return out;
    });
}

namespace {

// What a UID FETCH (UID FLAGS) of `uids` (ascending) answers: which it named, and of those with
// their flags, which are unread and flagged. A refusal throws, unless `refusal_is_none`: asked
// of messages a search no longer named, a NO or BAD (a server may refuse a set of UIDs it does not
// hold) says they are not there, once a search of just that set agrees.
struct HeldFlags {
    std::set<std::uint32_t> named;
    std::set<std::uint32_t> held;
    std::set<std::uint32_t> unseen;
    std::set<std::uint32_t> flagged;
};
HeldFlags held_flags(Session& conn, const std::vector<std::uint32_t>& uids, bool refusal_is_none = false) {
    constexpr std::size_t kLongestSet = 1000;
    HeldFlags out;
    const std::set<std::uint32_t> wanted(uids.begin(), uids.end());
    for (const auto& set : uid_sets(uids, kLongestSet)) {
        const auto r = run_or(conn, wire::Command("UID FETCH").atom(set).raw("(UID FLAGS)"), "IMAP UID FETCH failed");
        if (!r.ok() && !refusal_is_none) throw ProviderError::server_rejected("IMAP UID FETCH failed");
        if (!r.ok()) {
            for (std::uint32_t uid : search_uids(conn, wire::Command("UID SEARCH").atom("UID").atom(set)))
                if (wanted.count(uid)) out.named.insert(uid);
        }
        for (const auto& u : r.untagged) {
            if (u.name != "FETCH") continue;
            const wire::Value* uid_item = fetch_data_item(u, "UID");
            const wire::Value* flags = fetch_data_item(u, "FLAGS");
            const auto uid = uid_item ? read_uid_text(uid_item->text) : std::nullopt;
            if (!uid || !wanted.count(*uid)) continue;
            out.named.insert(*uid);
            if (!flags) continue;
            out.held.insert(*uid);
            if (!has_flag(flags, "\\Seen")) out.unseen.insert(*uid);
            if (has_flag(flags, "\\Flagged")) out.flagged.insert(*uid);
        }
    }
    return out;
}

// What the folder's own ids start with: "<folder>:<uid>". Others (a message moved here whose
// move has not run, a draft saved here) are not this folder's UIDs.
std::string folder_id_prefix(const MailboxId& mailbox) {
    return tovrin_domain::normalize(mailbox.provider_mailbox_id) + ":";
}

// The UID of `id` where it is one of the folder's own ids (`prefix` as above).
std::optional<std::uint32_t> uid_in_folder(std::string_view prefix, std::string_view id) {
    if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string_view digits = id.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const auto uid = read_uid_text(digits);
    if (!uid || *uid == 0) return std::nullopt;
    return uid;
}

std::set<std::uint32_t> uids_in_folder(const MailboxId& mailbox, const std::vector<std::string>& ids) {
    const std::string prefix = folder_id_prefix(mailbox);
    std::set<std::uint32_t> uids;
    for (const auto& id : ids)
        if (const auto uid = uid_in_folder(prefix, id)) uids.insert(*uid);
    return uids;
}

}  // namespace

ImapMailProvider::ListedChanges ImapMailProvider::listed_changes(
    const MailboxId& mailbox, const tovrin_domain::SyncToken& token, const std::vector<std::string>& stored_ids,
    const std::vector<std::string>& stored_unread_ids, const std::vector<std::string>& stored_starred_ids,
    const std::vector<std::string>& changing_ids) const {
    const SyncPosition position = read_sync_position(token.value);
    if (position.highest_uid == 0) return {};  // nothing listed yet
    // The folder's own ids up to the position.
    const std::string prefix = folder_id_prefix(mailbox);
    const auto uid_of = [&](const std::string& id) -> std::optional<std::uint32_t> {
        const auto uid = uid_in_folder(prefix, id);
        if (!uid || *uid > position.highest_uid) return std::nullopt;
        return uid;
    };
    std::map<std::uint32_t, const std::string*> covered;
    for (const auto& id : stored_ids)
        if (const auto uid = uid_of(id)) covered.emplace(*uid, &id);
    if (covered.empty()) return {};
    const std::set<std::string> stored_unread(stored_unread_ids.begin(), stored_unread_ids.end());
    const std::set<std::string> stored_starred(stored_starred_ids.begin(), stored_starred_ids.end());
    const auto changing = uids_in_folder(mailbox, changing_ids);
    const std::string key = mark_key(config_, mailbox);
    return with_reader(mailbox.provider_mailbox_id, true, [&](Session& conn, std::optional<std::uint32_t> validity) {
        {
            const std::lock_guard lock(g_marks_mutex);
            own_flag_changes().erase(key);
        }
        // UIDs of another numbering name other messages: the next sync starts over.
        if (position.uid_validity && validity && *position.uid_validity != *validity)
            throw ProviderError::server_rejected(std::string(kFolderRenumberedText));
        // Taken before the searches: a change made while they run shows as a new mark next time.
        const auto mark = folder_mark(conn, mailbox.provider_mailbox_id, position.highest_uid);
        // Without mod-sequences nothing but the messages themselves shows a flag changed: each run
        // looks at the newest, and the whole folder is looked at on a schedule and whenever its
        // count or highest UID moved (an expunge, new mail).
        std::optional<FolderTop> top;
        bool whole = true;
        const auto now = clock_();
        if (!mark) {
            top = folder_top(conn);
            whole = whole_look_due(key, top, now);
        }
        std::uint32_t first = covered.begin()->first;
        if (!whole && covered.size() > kNewestLooked)
            first = std::prev(covered.end(), static_cast<std::ptrdiff_t>(kNewestLooked))->first;
        const std::string range = std::to_string(first) + ":" + std::to_string(covered.rbegin()->first);
        // A refused search throws: it must never read as an empty folder.
        const auto held = search_uids(conn, wire::Command("UID SEARCH").atom("UID").atom(range));
        const auto unseen = search_uids(conn, wire::Command("UID SEARCH").atom("UID").atom(range).atom("UNSEEN"));
        const auto flagged = search_uids(conn, wire::Command("UID SEARCH").atom("UID").atom(range).atom("FLAGGED"));
        // Where the searches differ from the store, the messages themselves are asked: a server may
        // answer a search short (or empty), and what it leaves out would be removed here for good,
        // as the listing names only newer mail.
        // Those the search left out, and those it named with other flags than the store's, are
        // asked apart: a refused fetch of the first says they are gone; of the second, nothing.
        std::vector<std::uint32_t> unnamed;
        std::vector<std::uint32_t> differing;
        for (const auto& [uid, id] : covered) {
            if (uid < first) continue;
            if (!held.count(uid))
                unnamed.push_back(uid);
            else if ((unseen.count(uid) != 0) != (stored_unread.count(*id) != 0) ||
                     (flagged.count(uid) != 0) != (stored_starred.count(*id) != 0))
                differing.push_back(uid);
        }
        HeldFlags fetched = held_flags(conn, differing);
        {
            HeldFlags others = held_flags(conn, unnamed, true);
            fetched.named.merge(others.named);
            fetched.held.merge(others.held);
            fetched.unseen.merge(others.unseen);
            fetched.flagged.merge(others.flagged);
        }
        differing.insert(differing.end(), unnamed.begin(), unnamed.end());
        ListedChanges found;
        std::size_t wrong = 0;
        std::size_t disputed = 0;
        // Differing by a change of this program on its way; and whether any differs otherwise.
        std::set<std::uint32_t> awaited;
        bool others_differ = false;
        for (std::uint32_t uid : differing) {
            const std::string& id = *covered.at(uid);
            const bool searched = held.count(uid) != 0;
            const bool held_there = fetched.held.count(uid) != 0;
            const bool unread_there = fetched.unseen.count(uid) != 0;
            const bool starred_there = fetched.flagged.count(uid) != 0;
            if (held_there != searched ||
                (held_there && (unread_there != (unseen.count(uid) != 0) || starred_there != (flagged.count(uid) != 0))))
                ++wrong;
            if (!held_there) {
                // Gone only where the search and the fetch agree; a message named by one of them
                // stays as it is and is asked about next run.
                if (!searched && !fetched.named.count(uid))
                    found.gone.push_back(id);
                else
                    ++disputed;
                others_differ = true;
                continue;
            }
            const bool read_differs = unread_there != (stored_unread.count(id) != 0);
            const bool star_differs = starred_there != (stored_starred.count(id) != 0);
            if (read_differs) (unread_there ? found.now_unread : found.now_read).push_back(id);
            if (star_differs) (starred_there ? found.now_starred : found.now_unstarred).push_back(id);
            if ((read_differs || star_differs) && changing.count(uid))
                awaited.insert(uid);
            else if (read_differs || star_differs)
                others_differ = true;
        }
        if (wrong != 0)
            conn.log_step("The server's searches of UIDs " + range + " answered " + std::to_string(wrong) +
                          (wrong == 1 ? " message" : " messages") +
                          " otherwise than a fetch of those messages; the fetch's answer was taken");
        // Only a folder that matched the store needs no look until the server changes it: a
        // difference may be one the store did not take. One that is a local change still on its
        // way matches once the server has that change (awaited).
        {
            const std::lock_guard lock(g_marks_mutex);
            if (!others_differ && mark)
                matched_marks()[key] = MatchedMark{*mark, awaited};
            else
                matched_marks().erase(key);
            // A message the answers disagree on is looked at again next run.
            if (whole && top && disputed == 0)
                whole_looks()[key] = WholeLook{*top, now};
            else if (disputed != 0)
                whole_looks().erase(key);
            // An own change noted while the searches ran, on a message they found otherwise; one
            // awaited may have been noted as it arrived.
            if (const auto it = own_flag_changes().find(key); it != own_flag_changes().end())
                for (std::uint32_t uid : differing)
                    if (!awaited.count(uid)) it->second.erase(uid);
        }
        return found;
    });
}

bool ImapMailProvider::listed_mail_unchanged(const MailboxId& mailbox, const tovrin_domain::SyncToken& token,
                                             const std::vector<std::string>& changing_ids) const {
    const SyncPosition position = read_sync_position(token.value);
    if (position.highest_uid == 0) return false;
    const std::string key = mark_key(config_, mailbox);
    std::optional<MatchedMark> matched;
    {
        const std::lock_guard lock(g_marks_mutex);
        const auto it = matched_marks().find(key);
        if (it == matched_marks().end()) return false;
        matched = it->second;
    }
    if (matched->mark.highest_uid != position.highest_uid) return false;
    try {
        // With the folder selected and brought up to date first: a server may answer STATUS of
        // the selected folder from the connection's view, which only a NOOP moves on.
        return with_reader(mailbox.provider_mailbox_id, true, [&](Session& conn, std::optional<std::uint32_t>) {
            const auto now = folder_mark(conn, mailbox.provider_mailbox_id, position.highest_uid);
            if (!now) return false;
            // Nothing moved there: a look would find again only the changes still on their way. One
            // no longer on its way (refused for good) is looked at: the store takes the server's.
            if (*now == matched->mark) {
                const auto changing = uids_in_folder(mailbox, changing_ids);
                return std::includes(changing.begin(), changing.end(), matched->awaited.begin(), matched->awaited.end());
            }
            // Moved by this program's own flag changes alone, which the store holds already.
            if (!moved_by_own_flag_changes(conn, key, *matched, *now)) return false;
            const std::lock_guard lock(g_marks_mutex);
            const auto it = matched_marks().find(key);
            if (it == matched_marks().end() || it->second != *matched) return false;  // a full look came between
            it->second = MatchedMark{*now, {}};
            return true;
        });
    } catch (const ProviderError&) {
        return false;  // the full look decides
    }
}

Message ImapMailProvider::message_from_body(const MessageId& id, const std::string& mailbox, std::uint32_t uid,
                                            FetchedBody body, std::optional<std::uint32_t> validity) const {
    // The header fields come from the same parse as the bodies; only a source the parser
    // refuses (or too large for it) has its header block parsed on its own.
    const std::string_view source(reinterpret_cast<const char*>(body.raw.data()), body.raw.size());
    std::optional<RawHeaders> parsed_headers;
    tovrin_mime::ParsedMime parsed = tovrin_mime::attachments::parsed_mime_with_attachments(
        source, [&](GMimeMessage* message) { parsed_headers = raw_headers_of(message); });
    RawHeaders headers = parsed_headers ? std::move(*parsed_headers) : parse_raw_headers(source);

    Message m;
    m.id = id;
    m.account_id = id.account_id;
    m.provider_message_id = id.provider_message_id;
    m.mailbox_ids = {MailboxId::create(id.account_id, mailbox)};
    m.from = headers.from.value_or(tovrin_domain::MailAddress{std::nullopt, std::string(tovrin_domain::kUnknownSenderAddress)});
    m.subject = headers.subject.value_or(std::string(kNoSubject));
    m.reply_to = std::move(headers.reply_to);
    m.to = std::move(headers.to);
    m.cc = std::move(headers.cc);
    m.sent_at = headers.date;
    m.internet_message_id = std::move(headers.message_id);
    m.in_reply_to = std::move(headers.in_reply_to);
    m.references = std::move(headers.references);
    // The server's arrival time, else the message's own date; never the time of this fetch
    // unless neither is known.
    m.received_at = body.internal_date ? *body.internal_date : (headers.date ? *headers.date : clock_());
    if (parsed.text_plain) {
        m.snippet = snippet_of(*parsed.text_plain);
    } else if (parsed.text_html) {
        // A message in HTML only still has a preview line.
        std::string words = tovrin_providers_common::text::html_preview_text(*parsed.text_html);
        if (!words.empty()) m.snippet = snippet_of(words);
    }
    m.body_plain = std::move(parsed.text_plain);
    m.body_html = std::move(parsed.text_html);
    // The bytes as read from the server, not a copy (nothing reads `source` after this).
    m.raw_rfc822 = std::move(body.raw);
    for (auto& a : parsed.attachments) {
        a.data_base64.reset();
        m.attachments.push_back(std::move(a));
    }
    m.flags = std::move(body.flags);
    m.sync_version = uid_version(validity, uid);
    m.store_has_body_payload = true;
    m.attachment_metadata_confirmed = true;
    return m;
}

namespace {

struct FetchedBodies {
    // The bodies the caller's `take` left here.
    std::map<std::uint32_t, FetchedBody> bodies;
    std::set<std::uint32_t> gone;
    // Held by the server, which sent no body for them.
    std::set<std::uint32_t> without_body;
};

// Offered each body as soon as its response is read; true where it took it.
using BodyTaker = std::function<bool(std::uint32_t, FetchedBody&)>;

// The bodies of `uids` in the selected folder, those the server no longer has, and those it
// still holds but sent no body for. With `take`, each body is offered to it first; with `sent`,
// that is called once the first UID FETCH is out, before its answer is read.
FetchedBodies fetch_bodies_or_gone(Session& conn, const std::string& mailbox, std::optional<std::uint32_t> validity,
                                   const std::vector<std::uint32_t>& uids, const BodyTaker& take = {},
                                   const std::function<void()>& sent = {}) {
    FetchedBodies out;
    std::set<std::uint32_t> came;
    const auto fetch = [&](const std::vector<std::uint32_t>& asked, const std::function<void()>& out_now = {}) {
        fetch_uid_bodies(
            conn, asked,
            [&](std::uint32_t uid, FetchedBody body) {
                if (!came.insert(uid).second) return;
                if (!take || !take(uid, body)) out.bodies.emplace(uid, std::move(body));
            },
            out_now);
    };
    fetch(uids, sent);
    std::vector<std::uint32_t> missing;
    const auto find_missing = [&] {
        missing.clear();
        for (std::uint32_t uid : uids)
            if (!came.count(uid)) missing.push_back(uid);
    };
    find_missing();
    if (missing.empty()) return out;
    // A server that tells a selected session nothing of other sessions' changes answers from what
    // this one saw at its SELECT: mail that came since is asked for again after a new one.
    if (!tells_selected_session(conn)) {
        const auto now = select_mailbox(conn, mailbox, "IMAP SELECT failed").uid_validity;
        if (validity && now && *validity != *now) throw ProviderError::server_rejected(std::string(kFolderRenumberedText));
        fetch(missing);
        find_missing();
        if (missing.empty()) return out;
    }
    out.gone = no_longer_held(conn, missing);
    // One held message left out of a batch's answer is asked for once more, alone, before it
    // counts as one the server sends nothing for.
    for (std::uint32_t uid : missing) {
        if (out.gone.count(uid)) continue;
        if (uids.size() > 1) {
            fetch({uid});
            if (came.count(uid)) continue;
        }
        out.without_body.insert(uid);
    }
    return out;
}

constexpr std::string_view kNoContentsSnippet = "The server did not send the contents of this message.";

// A message the server holds but sent no contents for: its headers from the listing's answer (the
// store keeps its own where there is none), no body, and the row's preview saying so. Its flags
// stay as the store has them.
Message without_contents(const MessageId& id, const MailboxId& folder, std::map<std::uint32_t, Message>& headers) {
    Message m;
    const auto uid = parse_imap_ref(id.provider_message_id).second;
    if (const auto it = headers.find(uid); it != headers.end()) {
        m = std::move(it->second);
        headers.erase(it);
    } else {
        m.subject = std::string(kNoSubject);
        m.from = tovrin_domain::MailAddress{std::nullopt, std::string(tovrin_domain::kUnknownSenderAddress)};
    }
    m.id = id;
    m.account_id = id.account_id;
    m.provider_message_id = id.provider_message_id;
    m.mailbox_ids = {folder};
    std::erase_if(m.flags, [](MessageFlag f) { return f != MessageFlag::answered && f != MessageFlag::forwarded; });
    m.sync_read_state.reset();
    m.sync_starred_state.reset();
    m.sync_draft_state.reset();
    m.snippet = std::string(kNoContentsSnippet);
    // Listed without contents rather than fetched again at every run before the others.
    m.store_has_body_payload = true;
    m.attachment_metadata_confirmed = true;
    return m;
}

}  // namespace

Message ImapMailProvider::fetch_message(const MessageId& id) const {
    // Named variables, not a structured binding: the lambda below captures them.
    const auto ref = parse_imap_ref(id.provider_message_id);
    const std::string& mailbox = ref.first;
    const std::uint32_t uid = ref.second;
    std::optional<std::uint32_t> read_under;
    FetchedBodies fetched = with_reader(mailbox, false, [&](Session& conn, std::optional<std::uint32_t> validity) {
        check_validity(MailboxId::create(id.account_id, mailbox), validity);
        read_under = validity;
        return fetch_bodies_or_gone(conn, mailbox, validity, {uid});
    });
    if (fetched.without_body.count(uid)) throw ProviderError::server_rejected(std::string(kNoContentsText));
    if (fetched.gone.count(uid))
        throw tovrin_providers_common::MessageGone(ProviderError::server_rejected(std::string(kMessageGoneText)));
    return message_from_body(id, mailbox, uid, std::move(fetched.bodies.at(uid)), read_under);
}

Message ImapMailProvider::fetch_flags(const MessageId& id) const {
    const auto ref = parse_imap_ref(id.provider_message_id);
    const std::string& mailbox = ref.first;
    const std::uint32_t uid = ref.second;
    return with_reader(mailbox, true, [&](Session& conn, std::optional<std::uint32_t> validity) {
        check_validity(MailboxId::create(id.account_id, mailbox), validity);
        wire::Command fetch("UID FETCH");
        fetch.atom(std::to_string(uid)).raw("(UID FLAGS)");
        const wire::CommandResult r = run_or(conn, fetch, "IMAP UID FETCH failed");
        for (const auto& u : r.untagged) {
            if (u.name != "FETCH") continue;
            const wire::Value* uid_item = fetch_data_item(u, "UID");
            const wire::Value* flags = fetch_data_item(u, "FLAGS");
            if (!flags || (uid_item && read_uid_text(uid_item->text) != uid)) continue;
            Message m;
            m.id = id;
            m.account_id = id.account_id;
            m.provider_message_id = id.provider_message_id;
            m.mailbox_ids = {MailboxId::create(id.account_id, mailbox)};
            m.sync_read_state = has_flag(flags, "\\Seen");
            m.sync_starred_state = has_flag(flags, "\\Flagged");
            m.sync_draft_state = has_flag(flags, "\\Draft");
            if (*m.sync_read_state) m.flags.push_back(MessageFlag::read);
            if (*m.sync_starred_state) m.flags.push_back(MessageFlag::starred);
            if (*m.sync_draft_state) m.flags.push_back(MessageFlag::draft);
            for (MessageFlag f : answered_and_forwarded(flags)) m.flags.push_back(f);
            return m;
        }
        if (!r.ok()) throw ProviderError::server_rejected("IMAP UID FETCH failed");
        throw ProviderError::server_rejected(std::string(kMessageGoneText));
    });
}


void ImapMailProvider::fetch_messages(const std::vector<MessageId>& ids,
                                      const std::function<void(Message)>& each,
                                      const std::function<void(const MessageId&)>& gone) const {
    fetch_messages_asked_first(ids, each, gone, {});
}

void ImapMailProvider::fetch_messages_asked_first(const std::vector<MessageId>& ids,
                                                  const std::function<void(Message)>& each,
                                                  const std::function<void(const MessageId&)>& gone,
                                                  const std::function<void()>& before_reading) const {
    // Once, at the first UID FETCH out (a second try on a new connection reads at once), and at
    // the latest before the first message is handed over.
    bool asked = false;
    const auto asked_now = [&] {
        if (asked) return;
        asked = true;
        if (before_reading) before_reading();
    };
    // One UID FETCH for each run of messages of one folder. Messages are handed over in the
    // order asked, and the first one that fetch_message would fail on fails the batch there.
    std::size_t next = 0;
    while (next < ids.size()) {
        std::string mailbox;
        std::vector<std::uint32_t> run_uids;
        std::exception_ptr unreadable_id;
        std::size_t end = next;
        for (; end < ids.size(); ++end) {
            std::pair<std::string, std::uint32_t> ref;
            try {
                ref = parse_imap_ref(ids[end].provider_message_id);
            } catch (const ProviderError&) {
                unreadable_id = std::current_exception();
                break;
            }
            if (end > next && ref.first != mailbox) break;
            mailbox = std::move(ref.first);
            run_uids.push_back(ref.second);
        }
        // A run whose answer would pass a command's byte budget, though each of its messages fits,
        // is asked for again in halves until each answer fits: no message is taken for too large.
        std::vector<std::pair<std::size_t, std::size_t>> parts;
        if (!run_uids.empty()) parts.emplace_back(0, run_uids.size());
        while (!parts.empty()) {
            const std::size_t from = parts.front().first;
            const std::size_t to = parts.front().second;
            parts.erase(parts.begin());
            const std::size_t first = next + from;
            const std::vector<std::uint32_t> uids(run_uids.begin() + static_cast<std::ptrdiff_t>(from),
                                                  run_uids.begin() + static_cast<std::ptrdiff_t>(to));
            const MailboxId folder = MailboxId::create(ids[first].account_id, mailbox);
            // Each message is parsed as soon as its response is read, while the server sends the
            // rest (it answers in its own order); all are handed over in the order asked once the
            // answer is whole. A parse that fails fails the batch where the message is handed.
            // A UID asked for more than once is parsed at each of its places, as before.
            struct Parsed {
                std::optional<Message> message;
                std::exception_ptr failure;
            };
            std::map<std::uint32_t, std::size_t> asked_at;
            std::set<std::uint32_t> repeated;
            for (std::size_t k = 0; k < uids.size(); ++k)
                if (!asked_at.emplace(uids[k], k).second) repeated.insert(uids[k]);
            std::map<std::uint32_t, Parsed> parsed;
            std::optional<std::uint32_t> read_under;
            const BodyTaker parse_now = [&](std::uint32_t uid, FetchedBody& body) {
                if (repeated.count(uid)) return false;
                Parsed& p = parsed[uid];
                try {
                    p.message =
                        message_from_body(ids[first + asked_at.at(uid)], mailbox, uid, std::move(body), read_under);
                } catch (...) {
                    p.failure = std::current_exception();
                }
                return true;
            };
            std::map<std::uint32_t, Message> headers_only;
            auto fetched_part = [&]() -> std::optional<FetchedBodies> {
              try {
                return with_reader(mailbox, false, [&](Session& conn, std::optional<std::uint32_t> validity) {
                    // A second try on a new connection parses its own answer.
                    parsed.clear();
                    check_validity(folder, validity);
                    read_under = validity;
                    auto found = fetch_bodies_or_gone(conn, mailbox, validity, uids, parse_now, asked_now);
                    if (!found.without_body.empty())
                        headers_only = fetch_envelopes(
                            conn, folder, validity,
                            std::vector<std::uint32_t>(found.without_body.begin(), found.without_body.end()), clock_);
                    return found;
                });
              } catch (const BodyTooLarge& e) {
                // Named by its id, where the answer told its UID.
                if (e.uid())
                    if (const auto at = asked_at.find(*e.uid()); at != asked_at.end())
                        throw tovrin_providers_common::TooLargeToHold(e, e.size(), ids[first + at->second]);
                throw;
              } catch (const AnswerOverBudget&) {
                if (uids.size() < 2) throw;
                return std::nullopt;
              }
            }();
            if (!fetched_part) {
                const std::size_t middle = from + (to - from) / 2;
                parts.insert(parts.begin(), {{from, middle}, {middle, to}});
                continue;
            }
            FetchedBodies& fetched = *fetched_part;
            asked_now();
            auto& bodies = fetched.bodies;
            for (std::size_t k = 0; k < uids.size(); ++k) {
                if (fetched.without_body.count(uids[k])) {
                    // The others are handed over all the same, and this one is listed with what its
                    // headers say, its row telling why it has no contents; opening it asks again.
                    if (config_.connection_log)
                        config_.connection_log("imap", "* The server sent no contents for UID " + std::to_string(uids[k]) +
                                                           " in " + mailbox);
                    each(without_contents(ids[first + k], folder, headers_only));
                    continue;
                }
                if (fetched.gone.count(uids[k])) {
                    if (!gone)
                        throw tovrin_providers_common::MessageGone(
                            ProviderError::server_rejected(std::string(kMessageGoneText)));
                    gone(ids[first + k]);
                    continue;
                }
                if (const auto p = parsed.find(uids[k]); p != parsed.end()) {
                    if (p->second.failure) std::rethrow_exception(p->second.failure);
                    Message message = std::move(*p->second.message);
                    parsed.erase(p);
                    each(std::move(message));
                    continue;
                }
                const auto found = bodies.find(uids[k]);
                // The record takes the fetched source over, unless the same message is asked for
                // again further on: that one gets a copy.
                Message message;
                if (std::find(uids.begin() + static_cast<std::ptrdiff_t>(k) + 1, uids.end(), uids[k]) == uids.end()) {
                    message = message_from_body(ids[first + k], mailbox, uids[k], std::move(found->second), read_under);
                    bodies.erase(found);
                } else {
                    message = message_from_body(ids[first + k], mailbox, uids[k], found->second, read_under);
                }
                each(std::move(message));
            }
        }
        if (unreadable_id) {
            asked_now();
            std::rethrow_exception(unreadable_id);
        }
        next = end;
    }
}

std::uint64_t ImapMailProvider::largest_message_held() const {
    constexpr std::size_t kAnswerLines = 64 * 1024;
    const std::size_t limit = std::min(config_.transport.max_response_bytes, config_.transport.max_command_bytes);
    return limit > kAnswerLines ? limit - kAnswerLines : 0;
}

std::vector<std::optional<std::uint64_t>> ImapMailProvider::message_sizes(const std::vector<MessageId>& ids) const {
    // At most this many UIDs to a command, so that a sparse set keeps the command line short.
    constexpr std::size_t kUidsPerCommand = 240;
    std::vector<std::optional<std::uint64_t>> sizes(ids.size());
    std::size_t next = 0;
    while (next < ids.size()) {
        std::string mailbox;
        std::vector<std::uint32_t> uids;
        std::size_t end = next;
        for (; end < ids.size() && uids.size() < kUidsPerCommand; ++end) {
            std::pair<std::string, std::uint32_t> ref;
            try {
                ref = parse_imap_ref(ids[end].provider_message_id);
            } catch (const ProviderError&) {
                break;  // not a folder's UID: it has no size
            }
            if (end > next && ref.first != mailbox) break;
            mailbox = std::move(ref.first);
            uids.push_back(ref.second);
        }
        if (uids.empty()) {
            next = end + 1;
            continue;
        }
        std::vector<std::uint32_t> sorted(uids);
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        const auto by_uid = with_reader(mailbox, false, [&](Session& conn, std::optional<std::uint32_t>) {
            wire::Command fetch("UID FETCH");
            fetch.atom(uid_set(sorted)).raw("(UID RFC822.SIZE)");
            const wire::CommandResult r = run_or(conn, fetch, "IMAP UID FETCH failed");
            if (!r.ok()) throw ProviderError::server_rejected("IMAP UID FETCH failed");
            std::map<std::uint32_t, std::uint64_t> found;
            for (const auto& u : r.untagged) {
                if (u.name != "FETCH") continue;
                const wire::Value* uid_item = fetch_data_item(u, "UID");
                const wire::Value* size_item = fetch_data_item(u, "RFC822.SIZE");
                if (!uid_item || !size_item) continue;
                const auto uid = read_uid_text(uid_item->text);
                std::uint64_t size = 0;
                const auto& text = size_item->text;
                const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), size);
                if (uid && error == std::errc() && last == text.data() + text.size()) found.emplace(*uid, size);
            }
            return found;
        });
        for (std::size_t k = 0; k < uids.size(); ++k)
            if (const auto it = by_uid.find(uids[k]); it != by_uid.end()) sizes[next + k] = it->second;
        next = end;
    }
    return sizes;
}

namespace {

// The IMAP flag of each flag the server keeps for us.
constexpr std::pair<MessageFlag, std::string_view> kServerFlags[] = {{MessageFlag::read, "\\Seen"},
                                                                     {MessageFlag::starred, "\\Flagged"}};

bool holds(const std::vector<MessageFlag>& list, MessageFlag f) {
    return std::find(list.begin(), list.end(), f) != list.end();
}

// Adds and removes the server flags of `changed` as `flags` has them; the others stay untouched.
void store_flags(Session& s, std::uint32_t uid, const std::vector<MessageFlag>& flags,
                 const std::vector<MessageFlag>& changed) {
    std::string add, remove;
    for (const auto& [flag, name] : kServerFlags) {
        if (!holds(changed, flag)) continue;
        std::string& list = holds(flags, flag) ? add : remove;
        if (!list.empty()) list += ' ';
        list += name;
    }
    const auto send = [&](const std::string& change) {
        wire::Command store("UID STORE");
        store.atom(std::to_string(uid)).raw(change);
        // A refused STORE is a failure: the queue must keep the user's change.
        finish_imap_stream(run_or(s, store, "IMAP STORE flags failed"), "IMAP STORE flags failed");
    };
    if (!add.empty()) send("+FLAGS (" + add + ")");
    if (!remove.empty()) send("-FLAGS (" + remove + ")");
}

// Notes the store's states (`flags`) of a message an own change was made on: where the server
// holds the same, the change it made there is one the store has.
void note_own_flag_change(const std::string& key, std::uint32_t uid, const std::vector<MessageFlag>& flags) {
    const std::lock_guard lock(g_marks_mutex);
    auto& noted = own_flag_changes()[key];
    if (noted.size() < kOwnFlagChangesKept || noted.count(uid))
        noted[uid] = ServerStates{holds(flags, MessageFlag::read), holds(flags, MessageFlag::starred)};
}

// Whether the selected folder's message at `uid` has the Message-ID `expected`: none when that
// cannot tell (no Message-ID known on either side, or the message not answered).
std::optional<bool> same_message(Session& s, std::uint32_t uid, const std::optional<std::string>& expected) {
    if (!expected || expected->empty()) return std::nullopt;
    const auto bare = [](std::string_view v) {
        while (!v.empty() && (v.front() == '<' || v.front() == ' ')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '>' || v.back() == ' ')) v.remove_suffix(1);
        return std::string(v);
    };
    const wire::CommandResult r =
        run_or(s, wire::Command("UID FETCH").atom(std::to_string(uid)).raw("(UID ENVELOPE)"), "IMAP UID FETCH failed");
    for (const auto& u : r.untagged) {
        if (u.name != "FETCH") continue;
        const wire::Value* uid_item = fetch_data_item(u, "UID");
        const wire::Value* envelope = fetch_data_item(u, "ENVELOPE");
        if (!uid_item || !envelope || read_uid_text(uid_item->text) != uid) continue;
        const auto found = parse_envelope_from_fetch(*envelope).message_id;
        if (!found || found->empty()) return std::nullopt;
        return bare(*found) == bare(*expected);
    }
    return std::nullopt;
}

// Refuses a change made on a message of Message-ID `expected` when the selected folder's message at
// `uid` has another one: the folder was renumbered since the id was read, and the UID names
// another message now. A message that has none, or is not answered, is not refused here.
void check_same_message(Session& s, std::uint32_t uid, const std::optional<std::string>& expected) {
    if (same_message(s, uid, expected) == false) throw ProviderError::server_rejected(std::string(kFolderRenumberedText));
}

// The UIDVALIDITY a row's version names ("validity/uid"); none for a bare UID.
std::optional<std::uint32_t> validity_of(const std::optional<std::string>& version) {
    if (!version) return std::nullopt;
    return read_sync_position(*version).uid_validity;
}

const std::vector<MessageFlag> kAllServerFlags{MessageFlag::read, MessageFlag::starred};

}  // namespace

void ImapMailProvider::update_flags(const MessageId& id, const std::vector<MessageFlag>& flags) const {
    change_flags(id, std::nullopt, std::nullopt, flags, kAllServerFlags);
}

void ImapMailProvider::change_flags(const MessageId& id, const std::optional<MailboxId>& lies_in,
                                    const std::optional<std::string>& internet_message_id,
                                    const std::vector<MessageFlag>& flags,
                                    const std::vector<MessageFlag>& changed) const {
    flags_under(id, lies_in, internet_message_id, flags, changed, std::nullopt);
}

void ImapMailProvider::change_flags_as(const MessageId& id, const MessageBasis& basis, const std::vector<MessageFlag>& flags,
                                       const std::vector<MessageFlag>& changed) const {
    flags_under(id, basis.lies_in, basis.internet_message_id, flags, changed.empty() ? kAllServerFlags : changed,
                validity_of(basis.sync_version));
}

void ImapMailProvider::check_numbering(Session& s, const MailboxId& folder, std::optional<std::uint32_t> current,
                                       std::optional<std::uint32_t> read_under, std::uint32_t uid,
                                       const std::optional<std::string>& expected) const {
    if (read_under) {
        // Read under another numbering, the UID names another message now: only the row's
        // Message-ID found there still says it is the same one.
        if (current && *read_under != *current && same_message(s, uid, expected) != true)
            throw ProviderError::server_rejected(std::string(kFolderRenumberedText));
    } else {
        check_validity(folder, current);
        // A folder whose numbering the store forgot (renumbered, not listed again yet) cannot tell
        // a row read before from one read after: only the Message-ID can.
        if (known_tokens_) {
            const auto token = known_tokens_(folder);
            if (token && token->empty() && same_message(s, uid, expected) != true)
                throw ProviderError::server_rejected(std::string(kFolderRenumberedText));
        }
    }
    check_same_message(s, uid, expected);
}

void ImapMailProvider::flags_under(const MessageId& id, const std::optional<MailboxId>& lies_in,
                                   const std::optional<std::string>& internet_message_id,
                                   const std::vector<MessageFlag>& flags, const std::vector<MessageFlag>& changed,
                                   std::optional<std::uint32_t> read_under) const {
    // Not where the store places it: its move has not run, so it still lies where its id says.
    if (lies_in && act_on_moved_copy(id, *lies_in, internet_message_id,
                                     [&](Session& s, std::optional<std::uint32_t>, std::uint32_t moved) {
                                         store_flags(s, moved, flags, changed);
                                     }))
        return;
    auto [mailbox, uid] = parse_imap_ref(id.provider_message_id);
    Connection conn(config_, password_);
    check_numbering(*conn, MailboxId::create(id.account_id, mailbox),
                    select_mailbox(*conn, mailbox, "IMAP SELECT failed").uid_validity, read_under, uid,
                    internet_message_id);
    store_flags(*conn, uid, flags, changed);
    note_own_flag_change(mark_key(config_, MailboxId::create(id.account_id, mailbox)), uid, flags);
    conn.logout();
}

namespace {

constexpr std::string_view kOthersDeletionsWaitText =
    "The message is still on the server: another mail program has marked messages there for deletion, and "
    "removing this one now would remove those too. It is tried again later.";

constexpr std::string_view kMarksUntoldText =
    "The message is still on the server: the server refused to say which messages are marked for deletion, and "
    "removing this one without knowing could remove others. It is tried again later.";

// Messages this program marked \Deleted on a server without UID EXPUNGE and could not remove yet
// (another client's mark waited beside them), by folder (server, user, name and UIDVALIDITY):
// each UID with the folder its copy went to (empty for a delete). They are removed by the next
// EXPUNGE that harms nobody, whichever operation sends it. Process-wide: each operation builds
// its own provider.
std::mutex g_leftovers_mutex;
std::map<std::string, std::map<std::uint32_t, std::string>>& own_leftovers() {
    static std::map<std::string, std::map<std::uint32_t, std::string>> leftovers;
    return leftovers;
}

// Messages of ours an expunge of ours removed (folder key -> UID -> the folder a move's copy went
// to, empty for a delete): a try again of such a move finds it done, also without a way to find
// its copy, and a session not yet told of the expunge still shows their marks, which are ours.
// Under g_leftovers_mutex.
std::map<std::string, std::map<std::uint32_t, std::string>>& carried_out() {
    static std::map<std::string, std::map<std::uint32_t, std::string>> done;
    return done;
}
constexpr std::size_t kCarriedOutKept = 10000;

std::string folder_key(const ImapConfig& config, std::string_view mailbox, std::optional<std::uint32_t> validity) {
    return config.host + '\n' + std::to_string(config.port) + '\n' + config.username + '\n' + std::string(mailbox) +
           '\n' + (validity ? std::to_string(*validity) : std::string("?"));
}

// Whether this program's copy of `uid` went to `target` already, its original left marked.
bool copied_before(const std::string& key, std::uint32_t uid, std::string_view target) {
    const std::lock_guard lock(g_leftovers_mutex);
    for (auto* book : {&own_leftovers(), &carried_out()}) {
        const auto folder = book->find(key);
        if (folder == book->end()) continue;
        const auto it = folder->second.find(uid);
        if (it != folder->second.end() && !it->second.empty() && it->second == target) return true;
    }
    return false;
}

std::set<std::uint32_t> uids_answered(const wire::CommandResult& r) {
    std::set<std::uint32_t> out;
    for (const auto& u : r.untagged) {
        if (u.name != "SEARCH") continue;
        for (const auto& v : u.values)
            if (auto n = read_uid_text(v.text); n && v.kind == wire::Value::Kind::Atom) out.insert(*n);
    }
    return out;
}

constexpr std::string_view kStillHeldText = "The server still holds the message after removing it.";

// What the selected folder holds of one UID: the message with its \Deleted mark, or none. A
// server may refuse a fetch or a search of a UID it no longer holds, and a search may answer
// short: gone only where what answers leaves it out, and where both refuse, a fetch from the UID
// on (which always names a message, so no server refuses it for naming none) tells. Untold only
// where that is refused too, which counts as held, so that nothing is reported done on a guess.
struct Presence {
    enum class State { gone, held, untold } state = State::untold;
    bool marked = false;       // \Deleted
    bool flags_known = false;  // a fetch answered the message's flags
    bool held() const { return state != State::gone; }
    // Whether no \Deleted of anyone's is left on the UID, as far as the look tells.
    bool unmarked() const { return !held() || (flags_known && !marked); }
};

std::optional<Presence> presence_in(const wire::CommandResult& r, std::uint32_t uid) {
    for (const auto& u : r.untagged) {
        const wire::Value* uid_item = u.name == "FETCH" ? fetch_data_item(u, "UID") : nullptr;
        if (uid_item && read_uid_text(uid_item->text) == uid)
            return Presence{Presence::State::held, has_flag(fetch_data_item(u, "FLAGS"), "\\Deleted"),
                            fetch_data_item(u, "FLAGS") != nullptr};
    }
    return std::nullopt;
}

Presence look_at_uid(Session& s, std::uint32_t uid) {
    const std::string uid_text = std::to_string(uid);
    const wire::CommandResult r =
        run_or(s, wire::Command("UID FETCH").atom(uid_text).raw("(UID FLAGS)"), "IMAP EXPUNGE failed");
    if (auto found = presence_in(r, uid)) return *found;
    const wire::CommandResult searched = run_or(s, wire::Command("UID SEARCH").atom("UID").atom(uid_text), "IMAP EXPUNGE failed");
    if (searched.ok())
        return Presence{uids_answered(searched).count(uid) ? Presence::State::held : Presence::State::gone};
    const wire::CommandResult from =
        run_or(s, wire::Command("UID FETCH").atom(uid_text + ":*").raw("(UID FLAGS)"), "IMAP EXPUNGE failed");
    if (auto found = presence_in(from, uid)) return *found;
    return Presence{from.ok() ? Presence::State::gone : Presence::State::untold};
}

bool still_holds(Session& s, std::uint32_t uid) { return look_at_uid(s, uid).held(); }

// This program's own marks in one folder (`key` as folder_key names it): remembered in this
// process, and where the caller keeps them (OwnMarks) in its store too, each with the message of
// the change that set it, so that a restart loses none. Only a server without UIDPLUS needs them:
// there an expunge takes every mark, and only ours may be taken.
struct MarkBook {
    std::string key;
    const ImapMailProvider::OwnMarks* kept = nullptr;
    tovrin_domain::AccountId account;
    std::string folder;
    std::optional<std::uint32_t> validity;
    std::string message;

    bool stored() const { return kept && validity; }
    // The UIDs the store keeps as ours here.
    std::set<std::uint32_t> held() const {
        std::set<std::uint32_t> out;
        if (stored() && kept->in_folder)
            for (const auto& m : kept->in_folder(account, folder, *validity)) out.insert(m.uid);
        return out;
    }
    void keep(std::uint32_t uid, const std::string& copied_to, std::optional<CopiedUid> copy, bool durable) const {
        {
            const std::lock_guard lock(g_leftovers_mutex);
            own_leftovers()[key][uid] = copied_to;
        }
        if (!durable || !stored() || !kept->keep) return;
        ImapMailProvider::OwnMark mark;
        mark.folder = folder;
        mark.validity = *validity;
        mark.uid = uid;
        mark.message = message;
        if (!copied_to.empty()) {
            mark.copy_folder = copied_to;
            mark.copy = copy;
        }
        kept->keep(account, mark);
    }
    // Marks the server no longer holds (the message gone, or the mark taken back); `durable`: in
    // the store too (a server with UIDPLUS has none kept there).
    void forget(const std::set<std::uint32_t>& uids, bool durable = true) const {
        if (uids.empty()) return;
        {
            const std::lock_guard lock(g_leftovers_mutex);
            if (const auto it = own_leftovers().find(key); it != own_leftovers().end()) {
                for (std::uint32_t uid : uids) it->second.erase(uid);
                if (it->second.empty()) own_leftovers().erase(it);
            }
        }
        if (durable && stored() && kept->forget) kept->forget(account, folder, *validity, {uids.begin(), uids.end()});
    }
};

MarkBook book_of(const ImapConfig& config, const ImapMailProvider::OwnMarks& kept, const tovrin_domain::AccountId& account,
                 const std::string& folder, std::optional<std::uint32_t> validity, const std::string& message) {
    return MarkBook{folder_key(config, folder, validity), &kept, account, folder, validity, message};
}

// Takes \Deleted back from a UID of the selected folder where it carries it. True when no mark is
// left there (taken back, not there, or the message gone); false when the server refused and the
// message still carries it.
bool take_back_mark(Session& s, std::uint32_t uid) {
    if (look_at_uid(s, uid).unmarked()) return true;
    const auto r =
        run_or(s, wire::Command("UID STORE").atom(std::to_string(uid)).raw("-FLAGS.SILENT (\\Deleted)"), "IMAP STORE failed");
    if (r.ok()) return true;
    return look_at_uid(s, uid).unmarked();
}

// Sets \Deleted on a UID of the selected folder, kept as ours first (a run that stops after the
// mark still knows it); one the message carries already (an earlier try's) is not stored again.
// False when the folder no longer holds the UID (gone at the look, or since and the mark refused:
// some servers answer BAD to a UID they no longer hold); a refusal while the message is still
// there fails. `copied_to` and `copy`: where a move's copy went; `looked`: the caller's look at
// the UID in this session, when it made one.
bool mark_deleted(Session& s, const MarkBook& book, std::uint32_t uid, std::string_view failed,
                  const std::string& copied_to = {}, std::optional<CopiedUid> copy = std::nullopt,
                  std::optional<Presence> looked = std::nullopt) {
    const bool durable = !s.has_capability("UIDPLUS");
    const Presence now = looked ? *looked : look_at_uid(s, uid);
    if (!now.held()) {
        book.forget({uid}, durable);
        return false;
    }
    book.keep(uid, copied_to, copy, durable);
    if (now.marked) return true;
    const auto r = run_or(s, wire::Command("UID STORE").atom(std::to_string(uid)).raw("+FLAGS (\\Deleted)"), failed);
    if (r.ok()) return true;
    (void)still_selected(s);
    const Presence after = look_at_uid(s, uid);
    // Gone, or refused and not set: no mark of ours is there.
    if (after.unmarked()) book.forget({uid}, durable);
    if (!after.held()) return false;
    throw ProviderError::server_rejected(std::string(failed));
}

// Removes just this message: UID EXPUNGE where offered, so that messages other clients marked
// \Deleted stay. Without UIDPLUS a plain EXPUNGE removes every marked message, so it is sent only
// when each one is ours (this one, and those recorded as ours: kept in the store or by this
// process); otherwise ours stays marked and kept, and the operation fails to be tried again: it is
// not done while the original is there. `copied_to` names the folder a move copied it to (empty
// for a delete).
void expunge_uid(Session& s, const MarkBook& book, std::uint32_t uid, const std::string& copied_to = {}) {
    const std::string& key = book.key;
    if (s.has_capability("UIDPLUS")) {
        wire::Command expunge("UID EXPUNGE");
        expunge.atom(std::to_string(uid));
        finish_imap_stream(run_or(s, expunge, "IMAP EXPUNGE failed"), "IMAP EXPUNGE failed");
        if (still_holds(s, uid)) throw ProviderError::server_rejected(std::string(kStillHeldText));
        book.forget({uid}, false);
        return;
    }
    {
        const std::lock_guard lock(g_leftovers_mutex);
        own_leftovers()[key][uid] = copied_to;
    }
    const std::set<std::uint32_t> stored = book.held();
    // The marks as a search and as the messages' own flags tell them: a search may answer short,
    // and a mark it left out would be expunged with ours.
    wire::CommandResult marked = run_or(s, wire::Command("UID SEARCH").atom("DELETED"), "IMAP EXPUNGE failed");
    // Cannot tell whose marks are there: none is removed.
    if (!marked.ok()) throw ProviderError::server_rejected(std::string(kMarksUntoldText));
    std::set<std::uint32_t> deleted = uids_answered(marked);
    const wire::CommandResult flags = run_or(s, wire::Command("UID FETCH").atom("1:*").raw("(UID FLAGS)"), "IMAP EXPUNGE failed");
    if (!flags.ok()) throw ProviderError::server_rejected(std::string(kMarksUntoldText));
    std::set<std::uint32_t> present = deleted;
    for (const auto& u : flags.untagged) {
        const wire::Value* uid_item = u.name == "FETCH" ? fetch_data_item(u, "UID") : nullptr;
        const auto marked_uid = uid_item ? read_uid_text(uid_item->text) : std::nullopt;
        if (!marked_uid) continue;
        present.insert(*marked_uid);
        if (has_flag(fetch_data_item(u, "FLAGS"), "\\Deleted")) deleted.insert(*marked_uid);
    }
    bool all_ours = true;
    std::set<std::uint32_t> vanished;
    {
        const std::lock_guard lock(g_leftovers_mutex);
        auto& ours = own_leftovers()[key];
        // Only those the folder no longer holds are forgotten: a mark of ours not set yet (another
        // removal beside this one has kept it and not stored it) or taken back lives on with its
        // change, which forgets it once done or given up.
        for (auto it = ours.begin(); it != ours.end();)
            it = present.count(it->first) || it->first == uid ? std::next(it) : ours.erase(it);
        const auto gone = carried_out().find(key);
        // This removal's own mark is ours, whatever another removal here took from `ours` meanwhile.
        for (std::uint32_t d : deleted)
            all_ours = all_ours && (d == uid || ours.count(d) != 0 || stored.count(d) != 0 ||
                                    (gone != carried_out().end() && gone->second.count(d) != 0));
    }
    for (std::uint32_t d : stored)
        if (!present.count(d) && d != uid) vanished.insert(d);
    book.forget(vanished);
    if (!all_ours)
        throw tovrin_providers_common::WaitsOnOtherClients(
            ProviderError::server_rejected(std::string(kOthersDeletionsWaitText)));
    finish_imap_stream(run_or(s, wire::Command("EXPUNGE"), "IMAP EXPUNGE failed"), "IMAP EXPUNGE failed");
    // Only a server that no longer holds it has done what was asked.
    if (still_holds(s, uid)) throw ProviderError::server_rejected(std::string(kStillHeldText));
    deleted.insert(uid);
    {
        const std::lock_guard lock(g_leftovers_mutex);
        auto& ours = own_leftovers()[key];
        for (std::uint32_t d : deleted) {
            const auto it = ours.find(d);
            if (it == ours.end() && d != uid) continue;
            auto& done = carried_out()[key];
            if (done.size() >= kCarriedOutKept) done.clear();
            done[d] = it != ours.end() ? it->second : copied_to;
            if (it != ours.end()) ours.erase(it);
        }
        if (ours.empty()) own_leftovers().erase(key);
    }
    std::set<std::uint32_t> gone;
    for (std::uint32_t d : deleted)
        if (stored.count(d) || d == uid) gone.insert(d);
    if (book.stored() && book.kept->forget) book.kept->forget(book.account, book.folder, *book.validity, {gone.begin(), gone.end()});
}

}  // namespace

namespace {

// The destination UID that a COPYUID response code ("COPYUID <validity> <from> <to>") gives one
// moved UID, with the destination's UIDVALIDITY; none when the code is another or names a set.
std::optional<CopiedUid> copied_uid(std::string_view code, std::uint32_t from) {
    constexpr std::string_view kKey = "COPYUID ";
    if (code.size() <= kKey.size() ||
        !std::equal(kKey.begin(), kKey.end(), code.begin(),
                    [](char a, char b) { return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : b); }))
        return std::nullopt;
    std::vector<std::string_view> parts;
    std::string_view rest = code.substr(kKey.size());
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const auto part = rest.substr(0, space);
        if (!part.empty()) parts.push_back(part);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    if (parts.size() != 3) return std::nullopt;
    const auto validity = read_uid_text(parts[0]);
    const auto source = read_uid_text(parts[1]);
    const auto target = read_uid_text(parts[2]);
    if (!validity || !source || !target || *source != from || *target == 0) return std::nullopt;
    return CopiedUid{*validity, *target};
}

using TargetLook = ImapMailProvider::TargetLook;
using CopyMemo = ImapMailProvider::CopyMemo;
using CopyMark = ImapMailProvider::CopyMark;

// The original of a move as the selected folder holds it: whether it carries \Deleted, and what
// tells its copies (none when nothing does well enough).
struct Original {
    bool marked = false;
    std::optional<CopyMark> mark;
};

std::optional<std::uint64_t> size_of(const wire::Response& u) {
    const wire::Value* size = fetch_data_item(u, "RFC822.SIZE");
    if (!size) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(size->text.data(), size->text.data() + size->text.size(), n);
    if (ec != std::errc() || end != size->text.data() + size->text.size()) return std::nullopt;
    return n;
}

// The subject and sender an ENVELOPE carries itself (none for NIL or empty ones): the parsed
// headers hold placeholders in their place.
std::optional<std::string> own_subject(const wire::Value& envelope, const EnvelopeHeaders& headers) {
    const bool given = envelope.kind == wire::Value::Kind::List && envelope.items.size() > 1 &&
                       envelope.items[1].kind == wire::Value::Kind::String && !envelope.items[1].text.empty();
    if (!given || headers.subject.empty()) return std::nullopt;
    return headers.subject;
}

std::optional<std::string> own_sender(const EnvelopeHeaders& headers) {
    if (headers.from.email.empty() || headers.from.email == tovrin_domain::kUnknownSenderAddress) return std::nullopt;
    return headers.from.email;
}

std::optional<Original> look_at_original(Session& s, std::uint32_t uid) {
    const wire::CommandResult r =
        run_or(s, wire::Command("UID FETCH").atom(std::to_string(uid)).raw("(UID FLAGS ENVELOPE RFC822.SIZE INTERNALDATE)"),
               "IMAP UID FETCH failed");
    for (const auto& u : r.untagged) {
        if (u.name != "FETCH") continue;
        const wire::Value* uid_item = fetch_data_item(u, "UID");
        const wire::Value* envelope = fetch_data_item(u, "ENVELOPE");
        if (!uid_item || read_uid_text(uid_item->text) != uid || !envelope) continue;
        Original out;
        out.marked = has_flag(fetch_data_item(u, "FLAGS"), "\\Deleted");
        const EnvelopeHeaders headers = parse_envelope_from_fetch(*envelope);
        CopyMark mark;
        if (headers.message_id && !headers.message_id->empty()) mark.message_id = headers.message_id;
        mark.subject = own_subject(*envelope, headers);
        mark.size = size_of(u);
        if (const wire::Value* date = fetch_data_item(u, "INTERNALDATE")) mark.internal_date = date->text;
        mark.from = own_sender(headers);
        mark.sent = headers.date;
        // Without a Message-ID: size and arrival time, with the subject, else the sender or Date.
        const bool told = mark.message_id ||
                          (mark.size && !mark.internal_date.empty() && (mark.subject || mark.from || mark.sent));
        if (told) out.mark = std::move(mark);
        return out;
    }
    return std::nullopt;
}

// Moves one UID of the selected folder (`key` as folder_key names it): UID MOVE where offered,
// else copy, mark and expunge. A copy made by an earlier try is not made again: one this process
// remembers, one kept in `memo` that the target still holds, or, after a restart, one the target
// holds of an original that still carries our \Deleted. A copy made now is kept in `memo` (its
// UID from COPYUID, else found once in the target). Answers the UID the server gave the message
// in the target, when it said (UIDPLUS).
// The copy in the target of a move's original that the source no longer holds (an earlier try's
// expunge, or another client's, took it after the copy was made): the one kept for it, else the
// newest of its Message-ID; none when this process copied it there and cannot tell the UID.
// Without any, another client removed the message: nothing is left to move.
std::optional<CopiedUid> copy_of_gone(const MarkBook& book, std::uint32_t uid, const MailboxId& target,
                                      const TargetLook& look, const CopyMemo& memo,
                                      const std::optional<std::string>& message_id) {
    const bool copied_here = copied_before(book.key, uid, target.provider_mailbox_id);
    book.forget({uid});
    if (memo.recorded)
        if (const auto kept = memo.recorded(); kept && look.holds(*kept)) return kept;
    if (message_id && !message_id->empty()) {
        CopyMark mark;
        mark.message_id = message_id;
        if (auto found = look.newest_copy(mark)) return found;
    }
    if (copied_here) return std::nullopt;
    throw tovrin_providers_common::MessageGone(ProviderError::server_rejected(std::string(kMessageGoneText)));
}

std::optional<CopiedUid> move_uid(Session& s, const MarkBook& book, std::uint32_t uid, const MailboxId& target,
                                  const TargetLook& look, const CopyMemo& memo,
                                  const std::optional<std::string>& message_id) {
    const std::string uid_text = std::to_string(uid);
    // A try after one the server carried out stores nothing on a UID that is gone.
    const Presence here = look_at_uid(s, uid);
    if (!here.held()) return copy_of_gone(book, uid, target, look, memo, message_id);
    if (s.has_capability("MOVE")) {
        wire::CommandResult r;
        try {
            wire::Command move("UID MOVE");
            move.atom(uid_text).mailbox(target.provider_mailbox_id);
            r = s.run(move);
        } catch (const wire::WireError& e) {
            rethrow_wire(e, "IMAP MOVE failed");
        }
        finish_imap_stream(r, "IMAP MOVE failed");
        // MOVE reports it in an untagged OK before the expunge, or in the tagged answer.
        if (!r.ok()) return std::nullopt;
        for (const auto& u : r.untagged)
            if (u.name == "OK")
                if (auto copied = copied_uid(u.code, uid)) return copied;
        return copied_uid(r.code, uid);
    }
    bool copied_already = copied_before(book.key, uid, target.provider_mailbox_id);
    // The earlier try's copy, where it is known: also after a copy of this run, whose UID the
    // move answers (the caller's row takes it, or the target would list the message beside it).
    std::optional<CopiedUid> earlier;
    if (memo.recorded) {
        std::optional<CopiedUid> kept;
        try {
            kept = memo.recorded();
        } catch (const ProviderError&) {
            // Not readable now: the marks below tell it where they can.
        }
        if (kept && look.holds(*kept)) {
            earlier = kept;
            copied_already = true;
        }
    }
    std::optional<Original> original;
    if (!copied_already) {
        original = look_at_original(s, uid);
        if (original && original->marked && original->mark) earlier = look.newest_copy(*original->mark);
        copied_already = earlier.has_value();
    }
    wire::CommandResult copied;
    if (!copied_already) {
        try {
            wire::Command copy("UID COPY");
            copy.atom(uid_text).mailbox(target.provider_mailbox_id);
            copied = s.run(copy);
        } catch (const wire::WireError& e) {
            rethrow_wire(e, "IMAP COPY failed");
        }
        finish_imap_stream(copied, "IMAP COPY failed");
        if (memo.keep) {
            auto made = copied_uid(copied.code, uid);
            if (!made && original && original->mark) made = look.newest_copy(*original->mark);
            try {
                if (made) memo.keep(*made);
            } catch (const ProviderError&) {
                // Not kept: a later try finds the copy by the original's mark, as without a record.
            }
        }
    }
    const auto made = !copied_already && copied.ok() ? copied_uid(copied.code, uid) : earlier;
    // Gone since the look: the copy stands, and the move is done.
    if (!mark_deleted(s, book, uid, "IMAP STORE failed", target.provider_mailbox_id, made, here)) return made;
    expunge_uid(s, book, uid, target.provider_mailbox_id);
    return made;
}

// The newest UID in the selected folder of a message with this Message-ID.
std::optional<std::uint32_t> newest_with_message_id(Session& s, const std::string& given) {
    wire::Command search("UID SEARCH");
    // SEARCH HEADER matches substrings: the angle brackets keep it to the whole id.
    search.atom("HEADER").atom("Message-ID").string(given.front() == '<' ? given : "<" + given + ">");
    wire::CommandResult found = run_or(s, search, "IMAP SEARCH failed");
    if (!found.ok()) throw ProviderError::server_rejected("IMAP SEARCH failed");
    std::optional<std::uint32_t> newest;
    for (const auto& u : found.untagged) {
        if (u.name != "SEARCH") continue;
        for (const auto& v : u.values)
            if (auto n = read_uid_text(v.text); n && v.kind == wire::Value::Kind::Atom && (!newest || *n > *newest))
                newest = *n;
    }
    return newest;
}

// Sets \Seen on a UID of the selected folder that does not carry it. A refusal leaves it unread;
// only a broken connection fails.
void mark_seen(Session& s, std::uint32_t uid) {
    const auto seen_now = [&]() -> std::optional<bool> {
        const wire::CommandResult r = run_or(s, wire::Command("UID FETCH").atom(std::to_string(uid)).raw("(UID FLAGS)"),
                                             "IMAP UID FETCH failed");
        for (const auto& u : r.untagged) {
            if (u.name != "FETCH") continue;
            const wire::Value* uid_item = fetch_data_item(u, "UID");
            const wire::Value* flags = fetch_data_item(u, "FLAGS");
            if (flags && uid_item && read_uid_text(uid_item->text) == uid) return has_flag(flags, "\\Seen");
        }
        return std::nullopt;
    };
    auto seen = seen_now();
    if (!seen) {
        // Appended after this connection last looked: a NOOP shows it.
        (void)still_selected(s);
        seen = seen_now();
    }
    if (seen == true) return;
    (void)run_or(s, wire::Command("UID STORE").atom(std::to_string(uid)).raw("+FLAGS.SILENT (\\Seen)"),
                 "IMAP STORE failed");
}

}  // namespace

void ImapMailProvider::move_message(const MessageId& id, const MailboxId& target) const {
    (void)move_and_report(id, target);
}

std::optional<MessageId> ImapMailProvider::moved_id(const MailboxId& target, std::optional<CopiedUid> copied) const {
    if (!copied) return std::nullopt;
    // A target renumbered since its last sync: its old UIDs and this one do not go together.
    if (known_tokens_) {
        std::optional<std::string> token;
        try {
            token = known_tokens_(target);
        } catch (const ProviderError&) {
            return std::nullopt;  // done on the server already; the target's next sync names it
        }
        if (token) {
            const auto known = read_sync_position(*token).uid_validity;
            if (known && *known != copied->validity) return std::nullopt;
        }
    }
    return MessageId::create(target.account_id, target.provider_mailbox_id + ":" + std::to_string(copied->uid));
}

ImapMailProvider::TargetLook ImapMailProvider::look_at(const MailboxId& target) const {
    TargetLook look;
    look.newest_copy = [this, target](const CopyMark& mark) -> std::optional<CopiedUid> {
        Connection other(config_, password_);
        const auto validity = select_mailbox(*other, target.provider_mailbox_id, "IMAP SELECT failed").uid_validity;
        std::optional<std::uint32_t> found;
        if (mark.message_id) {
            found = newest_with_message_id(*other, *mark.message_id);
        } else if (mark.size && !mark.internal_date.empty()) {
            // Candidates by subject, else by size; each checked by size, arrival time and, without
            // a subject, by sender and Date too.
            wire::Command search("UID SEARCH");
            if (mark.subject)
                search.atom("HEADER").atom("Subject").string(*mark.subject);
            else
                search.atom("LARGER").atom(std::to_string(*mark.size - (*mark.size > 0 ? 1 : 0)))
                    .atom("SMALLER").atom(std::to_string(*mark.size + 1));
            std::vector<std::uint32_t> candidates;
            for (std::uint32_t uid : search_uids(*other, search)) candidates.push_back(uid);
            if (!candidates.empty()) {
                const char* items = mark.subject ? "(UID RFC822.SIZE INTERNALDATE)" : "(UID RFC822.SIZE INTERNALDATE ENVELOPE)";
                const auto r = run_or(*other, wire::Command("UID FETCH").atom(uid_set(candidates)).raw(items),
                                      "IMAP UID FETCH failed");
                for (const auto& u : r.untagged) {
                    if (u.name != "FETCH") continue;
                    const wire::Value* uid_item = fetch_data_item(u, "UID");
                    const wire::Value* date = fetch_data_item(u, "INTERNALDATE");
                    const auto uid = uid_item ? read_uid_text(uid_item->text) : std::nullopt;
                    if (!uid || size_of(u) != mark.size || !date || date->text != mark.internal_date) continue;
                    if (!mark.subject) {
                        const wire::Value* envelope = fetch_data_item(u, "ENVELOPE");
                        if (!envelope) continue;
                        const EnvelopeHeaders headers = parse_envelope_from_fetch(*envelope);
                        if (own_subject(*envelope, headers) || headers.date != mark.sent || own_sender(headers) != mark.from)
                            continue;
                    }
                    if (!found || *uid > *found) found = uid;
                }
            }
        }
        other.logout();
        if (!found || !validity) return std::nullopt;
        return CopiedUid{*validity, *found};
    };
    look.holds = [this, target](CopiedUid copy) {
        Connection other(config_, password_);
        const auto validity = select_mailbox(*other, target.provider_mailbox_id, "IMAP SELECT failed").uid_validity;
        // A renumbered target holds other messages under those UIDs. Only an answer that names the
        // UID counts: the original goes once its copy is held.
        bool held = false;
        if (validity && *validity == copy.validity) {
            const std::string uid_text = std::to_string(copy.uid);
            const auto r = run_or(*other, wire::Command("UID FETCH").atom(uid_text).raw("(UID)"), "IMAP UID FETCH failed");
            held = std::any_of(r.untagged.begin(), r.untagged.end(), [&](const wire::Response& u) {
                const wire::Value* uid_item = u.name == "FETCH" ? fetch_data_item(u, "UID") : nullptr;
                return uid_item && read_uid_text(uid_item->text) == copy.uid;
            });
            if (!held) {
                const auto found = run_or(*other, wire::Command("UID SEARCH").atom("UID").atom(uid_text), "IMAP UID FETCH failed");
                held = found.ok() && uids_answered(found).count(copy.uid) != 0;
            }
        }
        other.logout();
        return held;
    };
    return look;
}

ImapMailProvider::CopyMemo ImapMailProvider::copy_memo(const MessageId& source, const MailboxId& target) const {
    CopyMemo memo;
    if (copy_records_.recorded)
        memo.recorded = [records = copy_records_, source, target] { return records.recorded(source, target); };
    if (copy_records_.keep)
        memo.keep = [records = copy_records_, source, target](CopiedUid copy) { records.keep(source, target, copy); };
    return memo;
}

std::optional<MessageId> ImapMailProvider::move_and_report(const MessageId& id, const MailboxId& target,
                                                           const std::optional<std::string>& expected,
                                                           std::optional<std::uint32_t> read_under) const {
    auto [mailbox, uid] = parse_imap_ref(id.provider_message_id);
    Connection conn(config_, password_);
    const auto validity = select_mailbox(*conn, mailbox, "IMAP SELECT source failed").uid_validity;
    check_numbering(*conn, MailboxId::create(id.account_id, mailbox), validity, read_under, uid, expected);
    const auto copied =
        move_uid(*conn, book_of(config_, own_marks_, id.account_id, mailbox, validity, id.provider_message_id), uid,
                 target, look_at(target), copy_memo(id, target), expected);
    conn.logout();
    return moved_id(target, copied);
}

bool ImapMailProvider::act_on_moved_copy(const MessageId& id, const MailboxId& lies_in,
                                         const std::optional<std::string>& internet_message_id,
                                         const std::function<void(Session&, std::optional<std::uint32_t>, std::uint32_t)>& act) const {
    const auto [mailbox, uid] = parse_imap_ref(id.provider_message_id);
    (void)uid;
    if (mailbox == lies_in.provider_mailbox_id) return false;
    // Without a Message-ID, the copy an earlier change of ours made there (one this change
    // replaced, which handed it on) is the message.
    const bool by_message_id = internet_message_id && !internet_message_id->empty();
    std::optional<CopiedUid> kept;
    if (!by_message_id && copy_records_.recorded) kept = copy_records_.recorded(id, lies_in);
    if (!by_message_id && !kept) return false;
    // The id names the folder the message was moved out of (the move ran on the server, which
    // gave it a new UID there that no sync has read yet): a command on the old UID would change
    // nothing and report success. Found in its folder by Message-ID, the newest copy is acted on.
    Connection conn(config_, password_);
    const auto validity = select_mailbox(*conn, lies_in.provider_mailbox_id, "IMAP SELECT failed").uid_validity;
    std::optional<std::uint32_t> moved;
    if (by_message_id)
        moved = newest_with_message_id(*conn, *internet_message_id);
    else if (validity == kept->validity && still_holds(*conn, kept->uid))
        moved = kept->uid;
    if (moved) act(*conn, validity, *moved);
    conn.logout();
    return moved.has_value();
}

void ImapMailProvider::remove_handed_original(const MessageId& id) const {
    if (!own_marks_.of_message) return;
    const auto [mailbox, uid] = parse_imap_ref(id.provider_message_id);
    std::optional<OwnMark> mark;
    for (auto& m : own_marks_.of_message(id.account_id, id.provider_message_id))
        if (m.folder == mailbox && m.uid == uid) mark = std::move(m);
    if (!mark) return;
    Connection conn(config_, password_);
    const auto validity = select_mailbox(*conn, mailbox, "IMAP SELECT failed").uid_validity;
    const auto book = book_of(config_, own_marks_, id.account_id, mailbox, validity, id.provider_message_id);
    if (validity != mark->validity) {
        // Renumbered since: that UID is another message now, and the mark no concern of ours.
        if (own_marks_.forget) own_marks_.forget(id.account_id, mailbox, mark->validity, {uid});
    } else if (const auto original = look_at_original(*conn, uid); original && original->marked) {
        expunge_uid(*conn, book, uid, mark->copy_folder.value_or(std::string()));
    } else {
        // Gone, or another program took the mark back: it stays as that program left it.
        book.forget({uid});
    }
    conn.logout();
}

void ImapMailProvider::update_flags_in(const MessageId& id, const MailboxId& lies_in,
                                       const std::optional<std::string>& internet_message_id,
                                       const std::vector<MessageFlag>& flags) const {
    change_flags(id, lies_in, internet_message_id, flags, kAllServerFlags);
}

std::optional<MessageId> ImapMailProvider::move_message_in(const MessageId& id, const MailboxId& lies_in,
                                                           const std::optional<std::string>& internet_message_id,
                                                           const MailboxId& target) const {
    return move_under(id, lies_in, internet_message_id, target, std::nullopt);
}

std::optional<MessageId> ImapMailProvider::move_message_as(const MessageId& id, const MessageBasis& basis,
                                                           const MailboxId& target) const {
    const auto read_under = validity_of(basis.sync_version);
    if (!basis.lies_in) return move_and_report(id, target, basis.internet_message_id, read_under);
    return move_under(id, *basis.lies_in, basis.internet_message_id, target, read_under);
}

std::optional<MessageId> ImapMailProvider::move_under(const MessageId& id, const MailboxId& lies_in,
                                                      const std::optional<std::string>& internet_message_id,
                                                      const MailboxId& target,
                                                      std::optional<std::uint32_t> read_under) const {
    std::optional<CopiedUid> copied;
    if (act_on_moved_copy(id, lies_in, internet_message_id,
                          [&](Session& s, std::optional<std::uint32_t> validity, std::uint32_t moved) {
                              copied = move_uid(s,
                                                book_of(config_, own_marks_, id.account_id, lies_in.provider_mailbox_id,
                                                        validity, id.provider_message_id),
                                                moved, target, look_at(target), copy_memo(id, target),
                                                internet_message_id);
                          })) {
        remove_handed_original(id);
        return moved_id(target, copied);
    }
    return move_and_report(id, target, internet_message_id, read_under);
}

void ImapMailProvider::delete_message(const MessageId& id) const { delete_checked(id, std::nullopt, std::nullopt); }

void ImapMailProvider::delete_checked(const MessageId& id, const std::optional<std::string>& expected,
                                      std::optional<std::uint32_t> read_under) const {
    auto [mailbox, uid] = parse_imap_ref(id.provider_message_id);
    Connection conn(config_, password_);
    const auto validity = select_mailbox(*conn, mailbox, "IMAP SELECT failed").uid_validity;
    check_numbering(*conn, MailboxId::create(id.account_id, mailbox), validity, read_under, uid, expected);
    const auto book = book_of(config_, own_marks_, id.account_id, mailbox, validity, id.provider_message_id);
    // Gone (a try before, or another client, removed it): nothing is left to do.
    if (mark_deleted(*conn, book, uid, "IMAP STORE delete failed", {}, std::nullopt, look_at_uid(*conn, uid)))
        expunge_uid(*conn, book, uid);
    conn.logout();
}

void ImapMailProvider::take_back_deletion_mark(const MessageId& id) const {
    auto [mailbox, uid] = parse_imap_ref(id.provider_message_id);
    // The marks kept for the change's message, in whichever folder it set them (a change on a
    // moved copy marks that copy); without any kept, the UID its id names.
    std::vector<OwnMark> marks;
    if (own_marks_.of_message) marks = own_marks_.of_message(id.account_id, id.provider_message_id);
    const bool kept = !marks.empty();
    if (!kept) marks.push_back(OwnMark{mailbox, 0, uid, id.provider_message_id, std::nullopt, std::nullopt});
    std::map<std::string, std::vector<OwnMark>> by_folder;
    for (auto& m : marks) by_folder[m.folder].push_back(std::move(m));
    // One mark refused leaves the others' folders to be taken back all the same.
    bool refused = false;
    for (const auto& [folder, here] : by_folder) {
        Connection conn(config_, password_);
        const auto validity = select_mailbox(*conn, folder, "IMAP SELECT failed").uid_validity;
        if (!kept) check_validity(MailboxId::create(id.account_id, folder), validity);
        const auto book = book_of(config_, own_marks_, id.account_id, folder, validity, id.provider_message_id);
        std::set<std::uint32_t> taken;
        for (const auto& m : here) {
            if (kept && validity != m.validity) {
                // Renumbered since: that UID is another message now.
                if (own_marks_.forget) own_marks_.forget(id.account_id, folder, m.validity, {m.uid});
                continue;
            }
            if (!take_back_mark(*conn, m.uid)) {
                refused = true;
                continue;  // still ours: forgotten, the mark left there would read as another program's
            }
            taken.insert(m.uid);
        }
        book.forget(taken);
        conn.logout();
    }
    if (refused) throw ProviderError::server_rejected("IMAP STORE failed");
}

void ImapMailProvider::delete_message_in(const MessageId& id, const MailboxId& lies_in,
                                         const std::optional<std::string>& internet_message_id) const {
    delete_under(id, lies_in, internet_message_id, std::nullopt);
}

void ImapMailProvider::delete_message_as(const MessageId& id, const MessageBasis& basis) const {
    const auto read_under = validity_of(basis.sync_version);
    if (!basis.lies_in) return delete_checked(id, basis.internet_message_id, read_under);
    delete_under(id, *basis.lies_in, basis.internet_message_id, read_under);
}

void ImapMailProvider::delete_under(const MessageId& id, const MailboxId& lies_in,
                                    const std::optional<std::string>& internet_message_id,
                                    std::optional<std::uint32_t> read_under) const {
    const auto delete_uid = [&](Session& s, std::optional<std::uint32_t> validity, std::uint32_t moved) {
        const auto book =
            book_of(config_, own_marks_, id.account_id, lies_in.provider_mailbox_id, validity, id.provider_message_id);
        if (mark_deleted(s, book, moved, "IMAP STORE delete failed")) expunge_uid(s, book, moved);
    };
    if (act_on_moved_copy(id, lies_in, internet_message_id, delete_uid))
        remove_handed_original(id);
    else
        delete_checked(id, internet_message_id, read_under);
}

void ImapMailProvider::empty_mailbox(const MailboxId& mailbox) const {
    folders::ImapFolderOps(config_, password_).empty_mailbox(mailbox);
}

tovrin_domain::Mailbox ImapMailProvider::create_mailbox(tovrin_domain::AccountId account,
                                                        const std::string& display_name,
                                                        const std::optional<MailboxId>& parent) const {
    return folders::ImapFolderOps(config_, password_).create_mailbox(account, display_name, parent);
}

void ImapMailProvider::rename_mailbox(const MailboxId& mailbox, const std::string& new_name) const {
    folders::ImapFolderOps(config_, password_).rename_mailbox(mailbox, new_name);
}

void ImapMailProvider::delete_mailbox(const MailboxId& mailbox) const {
    folders::ImapFolderOps(config_, password_).delete_mailbox(mailbox);
}

void ImapMailProvider::mark_all_as_read(const MailboxId& mailbox) const {
    folders::ImapFolderOps(config_, password_).mark_all_as_read(mailbox);
}

Message ImapMailProvider::save_draft(const tovrin_domain::MessageDraft& draft) const {
    Message saved = folders::ImapFolderOps(config_, password_).save_draft(draft, clock_());
    if (draft.server_draft_message_id && *draft.server_draft_message_id != saved.id) {
        try {
            delete_draft(*draft.server_draft_message_id);
        } catch (const ProviderError&) {
            // The new copy is saved; an older one left behind is clutter, not loss.
        }
    }
    return saved;
}

namespace {

// Removes a draft's copy, a removal nobody tries again (the draft was replaced or sent). One that
// must wait for another client's deletion mark takes its own mark back: a mark of ours that no
// queued change stands for would look like another client's to the next run of the program, and
// hold up every removal in the folder.
void remove_draft_copy(Session& s, const MarkBook& book, std::uint32_t uid) {
    if (!mark_deleted(s, book, uid, "IMAP STORE delete failed")) return;
    try {
        expunge_uid(s, book, uid);
    } catch (const tovrin_providers_common::WaitsOnOtherClients&) {
        // A mark the server kept stays ours: forgotten, it would read as another program's.
        if (take_back_mark(s, uid)) book.forget({uid});
        throw;
    }
}

}  // namespace

void ImapMailProvider::delete_draft(const MessageId& id) const {
    const std::string& ref = id.provider_message_id;
    if (ref.empty() || ref.front() != '<') {
        auto [mailbox, uid] = parse_imap_ref(ref);
        Connection conn(config_, password_);
        const auto validity = select_mailbox(*conn, mailbox, "IMAP SELECT failed").uid_validity;
        check_validity(MailboxId::create(id.account_id, mailbox), validity);
        remove_draft_copy(*conn, book_of(config_, own_marks_, id.account_id, mailbox, validity, ref), uid);
        conn.logout();
        return;
    }
    Connection conn(config_, password_);
    const auto drafts = folders::role_folder(*conn, id.account_id, tovrin_domain::MailboxRole::drafts);
    if (!drafts) {
        conn.logout();
        return;  // no drafts folder: nothing of the draft is left on the server
    }
    const auto book = book_of(config_, own_marks_, id.account_id, *drafts,
                              select_mailbox(*conn, *drafts, "IMAP SELECT Drafts failed").uid_validity, ref);
    wire::Command search("UID SEARCH");
    search.atom("HEADER").atom("Message-ID").string(ref);
    wire::CommandResult found = run_or(*conn, search, "IMAP SEARCH failed");
    if (!found.ok()) throw ProviderError::server_rejected("IMAP SEARCH failed");
    std::vector<std::uint32_t> uids;
    for (const auto& u : found.untagged) {
        if (u.name != "SEARCH") continue;
        for (const auto& v : u.values)
            if (auto n = read_uid_text(v.text); n && v.kind == wire::Value::Kind::Atom) uids.push_back(*n);
    }
    for (std::uint32_t uid : uids) remove_draft_copy(*conn, book, uid);
    conn.logout();
}

bool ImapMailProvider::mailbox_holds_message_id(const MailboxId& mailbox, const std::string& internet_message_id) const {
    if (internet_message_id.empty()) return false;
    return with_reader(mailbox.provider_mailbox_id, true, [&](Session& s, std::optional<std::uint32_t>) {
        return newest_with_message_id(s, internet_message_id).has_value();
    });
}

std::optional<Message> ImapMailProvider::file_sent_copy(const MailboxId& sent, const Message& message) const {
    if (!message.raw_rfc822 || message.raw_rfc822->empty())
        throw ProviderError::parse_failed("IMAP APPEND: no message to file");
    const std::string bytes(message.raw_rfc822->begin(), message.raw_rfc822->end());
    Connection conn(config_, password_);
    const SelectInfo info = select_mailbox(*conn, sent.provider_mailbox_id, "IMAP SELECT Sent failed");
    // Filed before (a run that stopped after its APPEND): that copy stands.
    std::optional<std::uint32_t> uid;
    if (message.internet_message_id && !message.internet_message_id->empty())
        uid = newest_with_message_id(*conn, *message.internet_message_id);
    if (!uid) {
        wire::Command append("APPEND");
        append.mailbox(sent.provider_mailbox_id).raw("(\\Seen)").literal(bytes);
        wire::CommandResult r = run_or(*conn, append, "IMAP APPEND failed");
        finish_imap_stream(r, "IMAP APPEND to Sent failed");
        // "APPENDUID <validity> <uid>" (UIDPLUS), else found again by its Message-ID.
        constexpr std::string_view kKey = "APPENDUID ";
        std::string_view code = r.code;
        if (code.size() > kKey.size() &&
            std::equal(kKey.begin(), kKey.end(), code.begin(),
                       [](char a, char b) { return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : b); })) {
            code.remove_prefix(kKey.size());
            const auto space = code.find(' ');
            const auto validity = read_uid_text(code.substr(0, space));
            if (space != std::string_view::npos && validity && (!info.uid_validity || *validity == *info.uid_validity))
                uid = read_uid_text(code.substr(space + 1));
        }
        if (!uid && message.internet_message_id && !message.internet_message_id->empty()) {
            select_mailbox(*conn, sent.provider_mailbox_id, "IMAP SELECT Sent failed");
            uid = newest_with_message_id(*conn, *message.internet_message_id);
        }
    }
    // A server may drop the flags APPEND gave (as it may): our own sent message is read.
    if (uid) mark_seen(*conn, *uid);
    conn.logout();
    if (!uid || !info.uid_validity) return std::nullopt;
    const auto id = moved_id(sent, CopiedUid{*info.uid_validity, *uid});
    if (!id) return std::nullopt;
    Message m = message;
    m.id = *id;
    m.account_id = sent.account_id;
    m.provider_message_id = id->provider_message_id;
    m.mailbox_ids = {sent};
    m.flags = {MessageFlag::read};
    m.sync_version = uid_version(info.uid_validity, *uid);
    m.sync_read_state = true;
    m.sync_draft_state = false;
    return m;
}

Message ImapMailProvider::send_message(const tovrin_domain::MessageDraft& draft) const {
    const tovrin_domain::Timestamp now = clock_();
    smtp::SmtpClient client(config_, password_);

    const std::string internet_id = tovrin_providers_common::rfc822::outgoing_message_id(draft);
    const std::string bytes = client.send(draft, internet_id, now);

    const std::string sent_id = smtp::make_sent_message_id(now);
    Message m = tovrin_providers_common::rfc822::outgoing_message_record(draft, sent_id, now);
    m.sent_at = now;
    m.attachments = draft.attachments;  // they were sent with the message
    m.internet_message_id = internet_id;
    m.store_has_body_payload = draft.body_plain.has_value() || draft.body_html.has_value();
    // The exact message as it went out: the copy kept in Sent is this one.
    m.raw_rfc822 = tovrin_domain::Bytes(bytes.begin(), bytes.end());
    return m;
}

}  // namespace tovrin_providers_imap
