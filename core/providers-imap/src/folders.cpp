/*
 * Manages folders on an IMAP server: it creates, renames, empties, deletes and marks them as read,
 * finds or makes one for a role, and stores drafts. Each ImapFolderOps operation opens its own
 * session from the stored config and password and logs out once its commands have succeeded, while
 * the free functions work on a session the caller already holds. New paths are built from an
 * encoded leaf name, a prefix or parent path, and a delimiter asked of the server. Commands then
 * mostly go through one helper that turns wire failures into an error carrying the caller's
 * message.
 */
#include "tovrin_providers_imap/folders.hpp"

#include "imap_errors.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/rfc822.hpp"
#include "tovrin_providers_imap/connection.hpp"

namespace tovrin_providers_imap::folders {

using tovrin_domain::MailboxId;
using tovrin_domain::ProviderError;
using namespace tovrin_providers_imap::connection;

namespace {

// The caller owns the session. When a later step throws, the logout call is skipped and the
// unique_ptr destroys the session instead.
std::unique_ptr<Session> open(const ImapConfig& config, const std::string& password) {
    return connect_imap(config, password);
}

// The hierarchy delimiter the server uses for `name` (or for its root when the name
// is not listed); "/" when the server names none.
char server_delimiter(Session& s, std::string_view name) {
    // Runs one LIST and takes the first usable delimiter. In a LIST reply values[1] is the
    // delimiter and values[2] the name; a NIL delimiter is not a String, so it is passed over.
    // With `exact` set, a reply for any other name is ignored.
    auto delimiter_of = [&s](const wire::Command& c, std::optional<std::string_view> exact) -> std::optional<char> {
        wire::CommandResult r = s.run(c);
        if (!r.ok()) return std::nullopt;
        for (const auto& u : r.untagged) {
            if (u.name != "LIST" || u.values.size() < 3) continue;
            if (exact && u.values[2].text != *exact) continue;
            if (u.values[1].kind == wire::Value::Kind::String && !u.values[1].text.empty()) return u.values[1].text[0];
        }
        return std::nullopt;
    };
    try {
        wire::Command named("LIST");
        named.raw("\"\"").mailbox(name);
        if (auto d = delimiter_of(named, name)) return *d;
        // LIST with two empty arguments asks for the delimiter of the root without listing
        // folders. It has no name to match, so nullopt is passed for `exact`.
        wire::Command root("LIST");
        root.raw("\"\"").raw("\"\"");
        if (auto d = delimiter_of(root, std::nullopt)) return *d;
    } catch (const wire::WireError& e) {
        if (e.kind() == wire::WireErrorKind::Timeout) throw ProviderError::network_timeout();
        // BadInput means the name could not be put in a command, so "/" is used. Other wire errors
        // go on to the caller, which is why callers wrap this in their own try.
        if (e.kind() != wire::WireErrorKind::BadInput) throw;
    }
    return '/';
}

// A user-typed folder name in the form the server stores (modified UTF-7).
std::string encode_display_name(const std::string& display_name, std::string_view failure_message) {
    try {
        // NUL, CR and LF cannot stand in a folder name on an IMAP command line. The throw lands in
        // the catch below, so a bad character and a failed encoding both reach the caller as the
        // same rejection.
        for (char c : display_name)
            if (c == '\0' || c == '\r' || c == '\n') throw wire::WireError(wire::WireErrorKind::BadInput, "bad name");
        return wire::mutf7_encode(display_name);
    } catch (const wire::WireError&) {
        throw ProviderError::server_rejected(std::string(failure_message));
    }
}

void run_checked(Session& s, const wire::Command& c, std::string_view failure_message) {
    wire::CommandResult r;
    try {
        r = s.run(c);
    } catch (const wire::WireError& e) {
        rethrow_wire(e, failure_message);
    }
    // Getting a reply is not yet success: the server may have answered NO or BAD, so the result is
    // still handed on to be checked.
    finish_imap_stream(r, failure_message);
}

// A folder name as the person reads it (names travel in modified UTF-7).
std::string shown_name(const std::string& name) { return wire::mutf7_decode(name).value_or(name); }

}  // namespace

PersonalNamespace personal_namespace(Session& s) {
    try {
        if (s.has_capability("NAMESPACE")) {
            const wire::CommandResult r = s.run(wire::Command("NAMESPACE"));
            for (const auto& u : r.untagged) {
                // (("INBOX." ".")) NIL NIL: the first personal namespace.
                if (!r.ok() || u.name != "NAMESPACE" || u.values.empty()) continue;
                const auto& personal = u.values[0];
                // NIL or an empty list means no personal namespace was given. Breaking out leads
                // to the fallback after the loop, as does a malformed first entry.
                if (personal.kind != wire::Value::Kind::List || personal.items.empty()) break;
                const auto& first = personal.items[0];
                if (first.kind != wire::Value::Kind::List || first.items.size() < 2 ||
                    first.items[0].kind != wire::Value::Kind::String)
                    break;
                PersonalNamespace ns;
                ns.prefix = first.items[0].text;
                if (first.items[1].kind == wire::Value::Kind::String && !first.items[1].text.empty())
                    ns.delimiter = first.items[1].text[0];
                else
                    ns.delimiter = server_delimiter(s, "");
                // "INBOX" and "INBOX." name the same place for new folders.
                if (!ns.prefix.empty() && ns.prefix.back() != ns.delimiter) ns.prefix.push_back(ns.delimiter);
                return ns;
            }
        }
        // Reached when the server lacks NAMESPACE, refuses it or sends nothing usable. An empty
        // prefix puts new folders at the top level.
        return PersonalNamespace{std::string(), server_delimiter(s, "")};
    } catch (const wire::WireError& e) {
        rethrow_wire(e, "The server did not say where its folders live.");
    }
}

// Lists the folders anew on each call and returns the path of the first one with the role, so list
// order decides when several share it.
std::optional<std::string> role_folder(Session& session, const tovrin_domain::AccountId& account,
                                       tovrin_domain::MailboxRole role) {
    for (const auto& m : list_folders(session, account))
        if (m.role == role) return m.provider_mailbox_id;
    return std::nullopt;
}

// Looks for the role, tries to create the folder, and looks again if the server refuses. `leaf`
// goes into the path without encode_display_name, so it must already be in wire form, as plain
// "Drafts" is.
std::string role_folder_or_make(Session& session, const tovrin_domain::AccountId& account,
                                tovrin_domain::MailboxRole role, std::string_view leaf) {
    if (auto found = role_folder(session, account, role)) return *found;
    const std::string path = personal_namespace(session).prefix + std::string(leaf);
    const std::string refused =
        "The server has no " + std::string(leaf) + " folder and refused to make one (\"" + path + "\").";
    wire::CommandResult r;
    try {
        r = session.run(wire::Command("CREATE").mailbox(path));
    } catch (const wire::WireError& e) {
        rethrow_wire(e, refused);
    }
    if (r.ok()) return path;
    // Made meanwhile by another client, perhaps under another name: the one the list shows now
    // serves, never the name that could not be made.
    if (auto made = role_folder(session, account, role)) return *made;
    throw ProviderError::server_rejected(refused);
}

ImapFolderOps::ImapFolderOps(ImapConfig config, std::string password)
    : config_(std::move(config)), password_(std::move(password)) {}

tovrin_domain::Mailbox ImapFolderOps::create_mailbox(const tovrin_domain::AccountId& account,
                                                     const std::string& display_name,
                                                     const std::optional<MailboxId>& parent) const {
    // Encoding comes before connecting, so an unusable name fails without opening a session.
    const std::string leaf = encode_display_name(display_name, "IMAP CREATE failed");
    auto session = open(config_, password_);
    std::string path = leaf;
    std::optional<std::string> parent_path;
    try {
        if (parent) {
            // The parent's own delimiter is used: parent "Work", delimiter "/" and leaf "Bills"
            // give "Work/Bills". An explicit parent is taken as a full path, so the namespace
            // prefix is not added again.
            path = parent->provider_mailbox_id + server_delimiter(*session, parent->provider_mailbox_id) + leaf;
            parent_path = parent->provider_mailbox_id;
        } else if (const auto ns = personal_namespace(*session); !ns.prefix.empty()) {
            // A server that keeps the account's folders under "INBOX." refuses any at the top.
            path = ns.prefix + leaf;
            parent_path = imap_parent_path(path, ns.delimiter);
        }
    } catch (const wire::WireError& e) {
        rethrow_wire(e, "IMAP CREATE failed");
    }
    wire::Command create("CREATE");
    try {
        create.mailbox(path);
    } catch (const wire::WireError&) {
        throw ProviderError::server_rejected("IMAP CREATE failed");
    }
    run_checked(*session, create, "IMAP CREATE failed");
    session->logout();

    // The record is built from what was sent, not read back from the server. The ids hold the
    // encoded path, while `name` keeps the text as the person typed it.
    tovrin_domain::Mailbox m;
    m.id = MailboxId::create(account, path);
    m.account_id = account;
    m.provider_mailbox_id = path;
    m.name = display_name;
    m.role = tovrin_domain::MailboxRole::custom;
    m.parent_provider_mailbox_id = std::move(parent_path);
    return m;
}

void ImapFolderOps::rename_mailbox(const MailboxId& mailbox, const std::string& new_name) const {
    const std::string leaf = encode_display_name(new_name, "IMAP RENAME failed");
    const std::string& old_path = mailbox.provider_mailbox_id;
    auto session = open(config_, password_);
    // Has no initial value, so the catch below must leave the function; rethrow_wire does that by
    // throwing.
    char d;
    try {
        d = server_delimiter(*session, old_path);
    } catch (const wire::WireError& e) {
        rethrow_wire(e, "IMAP RENAME failed");
    }
    std::size_t at = old_path.rfind(d);
    // Only the last path segment changes, so the folder stays under its parent. For "INBOX.Work"
    // with "." the delimiter is at index 5, substr(0, 6) keeps "INBOX.", and leaf "Jobs" gives
    // "INBOX.Jobs". A path without a delimiter is replaced whole.
    std::string new_path = at == std::string::npos ? leaf : old_path.substr(0, at + 1) + leaf;
    wire::Command rename("RENAME");
    try {
        rename.mailbox(old_path).mailbox(new_path);
    } catch (const wire::WireError&) {
        throw ProviderError::server_rejected("IMAP RENAME failed");
    }
    run_checked(*session, rename, "IMAP RENAME failed");
    session->logout();
}

void ImapFolderOps::delete_mailbox(const MailboxId& mailbox) const {
    // Runs in a separate session that is logged out before the next one opens. An exception here
    // stops the deletion, but messages already expunged do not come back if DELETE then fails.
    empty_mailbox(mailbox);
    auto session = open(config_, password_);
    wire::Command del("DELETE");
    try {
        del.mailbox(mailbox.provider_mailbox_id);
    } catch (const wire::WireError&) {
        throw ProviderError::server_rejected("IMAP DELETE failed");
    }
    run_checked(*session, del, "IMAP DELETE failed");
    session->logout();
}

void ImapFolderOps::empty_mailbox(const MailboxId& mailbox) const {
    auto session = open(config_, password_);
    // STORE and EXPUNGE act on the selected folder, so the SELECT must come first on this same
    // session.
    SelectInfo info = select_mailbox(*session, mailbox.provider_mailbox_id, "IMAP SELECT failed");
    if (info.exists > 0) {
        // "1:*" covers all UIDs in the folder, and .SILENT asks the server not to send back the
        // new flags of each message. Flagging must precede EXPUNGE, which removes only messages
        // marked \Deleted, including any marked earlier by another client.
        run_checked(*session, wire::Command("UID STORE").atom("1:*").raw("+FLAGS.SILENT (\\Deleted)"),
                    "IMAP STORE failed");
        run_checked(*session, wire::Command("EXPUNGE"), "IMAP EXPUNGE failed");
    }
    session->logout();
}

void ImapFolderOps::mark_all_as_read(const MailboxId& mailbox) const {
    auto session = open(config_, password_);
    SelectInfo info = select_mailbox(*session, mailbox.provider_mailbox_id, "IMAP SELECT failed");
    // \Seen is added to the flags already set, not put in their place. An empty folder needs no
    // command.
    if (info.exists > 0)
        run_checked(*session, wire::Command("UID STORE").atom("1:*").raw("+FLAGS.SILENT (\\Seen)"),
                    "IMAP STORE failed");
    session->logout();
}

tovrin_domain::Message ImapFolderOps::save_draft(const tovrin_domain::MessageDraft& draft,
                                                 tovrin_domain::Timestamp now) const {
    // The id and `now` are fixed once and used for both the uploaded bytes and the returned
    // record, so the two describe the same message.
    const std::string message_id = tovrin_providers_common::rfc822::new_draft_message_id(now);
    const std::string bytes = tovrin_providers_common::rfc822::build_outbound_rfc822(draft, message_id, now);
    auto session = open(config_, password_);
    const std::string drafts =
        role_folder_or_make(*session, draft.account_id, tovrin_domain::MailboxRole::drafts, "Drafts");
    wire::Command append("APPEND");
    // A literal is sent with its byte count, so line breaks inside the message do not end the
    // command. \Seen keeps the draft from counting as unread.
    append.mailbox(drafts).raw("(\\Draft \\Seen)").literal(bytes);
    run_checked(*session, append, "The server refused to keep the draft in the folder \"" + shown_name(drafts) + "\".");
    session->logout();

    tovrin_domain::Message m = tovrin_providers_common::rfc822::outgoing_message_record(draft, message_id, now);
    m.mailbox_ids = {MailboxId::create(draft.account_id, drafts)};
    m.flags = {tovrin_domain::MessageFlag::draft};
    // Keeps the very bytes that were appended, so the local copy matches what was sent to the
    // server.
    m.raw_rfc822 = tovrin_domain::Bytes(bytes.begin(), bytes.end());
    m.attachments = draft.attachments;
    m.store_has_body_payload = true;
    return m;
}

}  // namespace tovrin_providers_imap::folders
