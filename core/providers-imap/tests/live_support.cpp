/*
 * Starts the Dovecot servers the live tests share and gives those tests two ways in: the provider
 * under test, and plain wire sessions that prepare or inspect server state without it. Each set-up
 * or listing helper logs in on a connection of its own and logs out when it is done. The servers
 * live as long as the process, so folders made by one test are still there for the next, and tests
 * need folder names of their own. `KeptCopies` and `KeptMarks` stand in for the store by handing
 * the provider callbacks onto a map and a vector guarded by a mutex.
 */
#include "live_support.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <functional>

namespace wire = tovrin_providers_imap::wire;

namespace imap_live {

tovrin_test::DovecotPeer& dot_peer() {
    static std::unique_ptr<tovrin_test::DovecotPeer> peer = [] {
        tovrin_test::DovecotPeer::Options o;
        // This password holds a double quote and a backslash, the two characters that need
        // escaping in an IMAP quoted string, so a login here also tests that the password is sent
        // correctly.
        o.password = kDotPassword;
        o.separator = '.';
        return std::make_unique<tovrin_test::DovecotPeer>(o);
    }();
    return *peer;
}

tovrin_test::DovecotPeer& slash_peer() {
    static std::unique_ptr<tovrin_test::DovecotPeer> peer = [] {
        tovrin_test::DovecotPeer::Options o;
        o.separator = '/';
        return std::make_unique<tovrin_test::DovecotPeer>(o);
    }();
    return *peer;
}

tovrin_providers_imap::ImapConfig config_for(const tovrin_test::DovecotPeer& peer) {
    tovrin_providers_imap::ImapConfig c;
    c.host = peer.host();
    c.port = static_cast<std::uint16_t>(peer.tls_port());
    c.username = peer.user();
    c.transport.ca_file = peer.ca_file();
    // Bounds each wait on the network, so that a stuck server fails a test instead of hanging the
    // run.
    c.transport.io_timeout = std::chrono::seconds(20);
    return c;
}

tovrin_providers_imap::ImapMailProvider provider_for(const tovrin_test::DovecotPeer& peer) {
    return tovrin_providers_imap::ImapMailProvider(config_for(peer), peer.password());
}

std::unique_ptr<wire::Session> raw_session(const tovrin_test::DovecotPeer& peer) {
    auto c = config_for(peer);
    auto s = wire::Session::connect({c.host, c.port}, c.transport);
    must(*s, wire::Command("LOGIN").string(peer.user()).string(peer.password()));
    return s;
}

// Throws instead of using an assertion, because a failed gtest assertion in a helper would not
// stop the calling test, which would go on with a half-prepared folder.
void must(wire::Session& s, const wire::Command& c) {
    auto r = s.run(c);
    // Cut to 80 characters, since an APPEND can carry a hundred whole messages.
    if (!r.ok()) throw std::runtime_error("test set-up command refused: " + c.wire_text().substr(0, 80));
}

void create_folder(const tovrin_test::DovecotPeer& peer, const std::string& name) {
    auto s = raw_session(peer);
    must(*s, wire::Command("CREATE").mailbox(name));
    s->logout();
}

void append_many(const tovrin_test::DovecotPeer& peer, const std::string& folder, int count, int first) {
    auto s = raw_session(peer);
    // MULTIAPPEND: one command (and one server transaction) per hundred messages.
    std::optional<wire::Command> batch;
    int in_batch = 0;
    // For a count of 250, two commands go out from inside the loop and the last 50 messages after
    // it.
    for (int i = first; i < first + count; ++i) {
        std::string msg = "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                          "@example.org>\r\nTo: tester@example.org\r\nSubject: Message " + std::to_string(i) +
                          "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <m" + std::to_string(i) +
                          "@example.org>\r\n\r\nBody " + std::to_string(i) + "\r\n";
        // The folder is named once per command; after that each message adds only its flags and
        // literal.
        if (!batch) {
            batch.emplace("APPEND");
            batch->mailbox(folder);
        }
        batch->raw("()").literal(msg);
        if (++in_batch == 100) {
            must(*s, *batch);
            batch.reset();
            in_batch = 0;
        }
    }
    // Empty when the count is zero or a multiple of 100, and then no APPEND without a message is
    // sent.
    if (batch) must(*s, *batch);
    s->logout();
}

void append_one(const tovrin_test::DovecotPeer& peer, const std::string& folder, const std::string& rfc822,
                const std::string& flags, const std::string& date) {
    auto s = raw_session(peer);
    wire::Command c("APPEND");
    // The flags go out as written, so they must already be a parenthesised list.
    c.mailbox(folder).raw(flags);
    // The optional arrival time must stand between flags and message; without it the server sets
    // its own.
    if (!date.empty()) c.raw("\"" + date + "\"");
    c.literal(rfc822);
    must(*s, c);
    s->logout();
}

std::vector<Listed> list_uids(const tovrin_test::DovecotPeer& peer, const std::string& folder) {
    auto s = raw_session(peer);
    // EXAMINE opens the folder read-only, so looking at it does not alter its state.
    must(*s, wire::Command("EXAMINE").mailbox(folder));
    auto r = s->run(wire::Command("UID FETCH").atom("1:*").raw("(UID FLAGS)"));
    std::vector<Listed> out;
    for (const auto& u : r.untagged) {
        if (u.name != "FETCH" || u.values.empty()) continue;
        Listed l{0, {}};
        const auto& items = u.values[0].items;
        // Items alternate between name and value: `UID 3 FLAGS (\Seen)` is four items, read as two
        // pairs. The bound `i + 1` keeps a name without a value from being read past the end.
        for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
            if (items[i].is_atom("UID")) l.uid = static_cast<std::uint32_t>(std::stoul(items[i + 1].text));
            if (items[i].is_atom("FLAGS"))
                for (const auto& f : items[i + 1].items) l.flags.push_back(f.text);
        }
        out.push_back(l);
    }
    s->logout();
    return out;
}

bool has_flag(const Listed& l, const std::string& flag) {
    // An exact comparison, so system flags need their backslash and the server's capitals.
    return std::find(l.flags.begin(), l.flags.end(), flag) != l.flags.end();
}

tovrin_domain::ProviderError::Kind error_kind_of(const std::function<void()>& f, std::string* message) {
    try {
        f();
    } catch (const tovrin_domain::ProviderError& e) {
        if (message) *message = e.message();
        return e.kind();
    }
    // Returning normally is itself a failure; the value below only satisfies the return type, and
    // `message` stays untouched.
    ADD_FAILURE() << "expected a ProviderError";
    return tovrin_domain::ProviderError::Kind::Unknown;
}

tovrin_domain::AccountId test_account() {
    return tovrin_domain::AccountId::parse("6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b");
}

tovrin_providers_imap::ImapMailProvider::CopyRecords KeptCopies::records() {
    // Both callbacks hold `this`, so the KeptCopies object must outlive any provider that was
    // given them.
    return {[this](const tovrin_domain::MessageId& source, const tovrin_domain::MailboxId& target) {
                return of(source.provider_message_id, target.provider_mailbox_id);
            },
            [this](const tovrin_domain::MessageId& source, const tovrin_domain::MailboxId& target,
                   tovrin_providers_imap::CopiedUid copy) {
                const std::lock_guard hold(lock_);
                // The key must be built just as in `of`: moving "Keep:1" to "Kept" is stored under
                // "Keep:1 Kept". A later copy for the same move replaces the earlier one.
                kept_[source.provider_message_id + " " + target.provider_mailbox_id] = copy;
            }};
}

std::optional<tovrin_providers_imap::CopiedUid> KeptCopies::of(const std::string& source, const std::string& target) const {
    const std::lock_guard hold(lock_);
    const auto it = kept_.find(source + " " + target);
    if (it == kept_.end()) return std::nullopt;
    return it->second;
}

tovrin_providers_imap::ImapMailProvider::OwnMarks KeptMarks::marks() {
    tovrin_providers_imap::ImapMailProvider::OwnMarks out;
    // Matches are copied out under the lock, so the caller's list is unaffected by later changes.
    // The account is ignored in all four callbacks.
    out.in_folder = [this](const tovrin_domain::AccountId&, const std::string& folder, std::uint32_t validity) {
        const std::lock_guard hold(lock_);
        std::vector<OwnMark> found;
        for (const auto& m : kept_)
            if (m.folder == folder && m.validity == validity) found.push_back(m);
        return found;
    };
    out.of_message = [this](const tovrin_domain::AccountId&, const std::string& message) {
        const std::lock_guard hold(lock_);
        std::vector<OwnMark> found;
        for (const auto& m : kept_)
            if (m.message == message) found.push_back(m);
        return found;
    };
    // `keep` takes the lock itself, and the mutex is not recursive, so it must not be held here.
    out.keep = [this](const tovrin_domain::AccountId&, const OwnMark& mark) { keep(mark); };
    out.forget = [this](const tovrin_domain::AccountId&, const std::string& folder, std::uint32_t validity,
                        const std::vector<std::uint32_t>& uids) {
        const std::lock_guard hold(lock_);
        std::erase_if(kept_, [&](const OwnMark& m) {
            // UIDs are only meaningful within one UIDVALIDITY, so a mark under another validity
            // stays even if its number is listed.
            return m.folder == folder && m.validity == validity &&
                   std::find(uids.begin(), uids.end(), m.uid) != uids.end();
        });
    };
    return out;
}

void KeptMarks::keep(const OwnMark& mark) {
    const std::lock_guard hold(lock_);
    // Removing first leaves at most one mark per folder, validity and UID, with the newest one
    // winning.
    std::erase_if(kept_, [&](const OwnMark& m) {
        return m.folder == mark.folder && m.validity == mark.validity && m.uid == mark.uid;
    });
    kept_.push_back(mark);
}

std::set<std::uint32_t> KeptMarks::in(const std::string& folder) const {
    const std::lock_guard hold(lock_);
    std::set<std::uint32_t> out;
    for (const auto& m : kept_)
        if (m.folder == folder) out.insert(m.uid);
    return out;
}

}  // namespace imap_live
