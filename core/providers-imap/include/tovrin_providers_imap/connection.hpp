#pragma once
// What every IMAP operation shares: the authenticated connection and the small readers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrin_domain/bytes.hpp"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_imap/config.hpp"
#include "tovrin_providers_imap/wire.hpp"

namespace tovrin_providers_imap::connection {

using Session = wire::Session;

// TCP, TLS (always, with certificate and host-name checks) and LOGIN, with the account's
// connection log set on the session when it has one. TLS comes from the first byte, or through
// STARTTLS on port 143 and where a server answers TLS in plain text; the login never goes out
// before it.
// ProviderError: NetworkTimeout (NoAnswer where the connect, greeting or LOGIN got no answer),
// TlsFailed, AuthFailed, or CapabilityMismatch with a sentence
// naming the port to use where the server offers neither TLS nor STARTTLS.
std::unique_ptr<Session> connect_imap(const ImapConfig& config, const std::string& password);

// The account's connection log as an IMAP session writes it (channel "imap"); empty when the
// account has none.
wire::ProtocolLog imap_protocol_log(const ImapConfig& config);

// Reads a command's answer to its end; a NO or BAD answer is a failure too
// (ServerRejected with `refused_message`); an unreadable response gives
// ServerRejected "IMAP command failed"; a stalled server NetworkTimeout.
void finish_imap_stream(const wire::CommandResult& result, std::string_view refused_message);

// "INBOX:42" -> ("INBOX", 42); "42" -> ("INBOX", 42); "A:B:7" -> ("A:B", 7) (split at the last
// colon). ProviderError ParseFailed otherwise.
std::pair<std::string, std::uint32_t> parse_imap_ref(std::string_view provider_message_id);

struct SelectInfo {
    std::uint32_t exists = 0;
    std::optional<std::uint32_t> uid_validity;  // none when the server did not say
};
// SELECT (read-write); ServerRejected `failure_message` when refused or not sendable; a SELECT
// that gets no answer is NoAnswer (NetworkTimeout).
SelectInfo select_mailbox(Session& session, std::string_view mailbox, std::string_view failure_message);

// The UIDs a UID SEARCH answers, ascending. A refused search is ServerRejected (it must not
// look like an empty folder: the caller would drop its copies); NetworkTimeout when it gets no
// answer, ServerRejected when the connection fails or its answer cannot be read.
std::set<std::uint32_t> search_uids(Session& session, const wire::Command& search);

// The first `limit` UIDs above `start` in the selected folder, ascending. Searching every UID
// above the position made a long first sync quadratic (each batch parsed all the UIDs after it),
// so the search looks at a window of UIDs, together with the highest UID in use ("UID *"), which
// tells whether anything lies beyond it. Windows widen where UIDs are sparse; the last search is
// open-ended, as the whole search always was.
// ServerRejected when the server refuses the search or its answer cannot be read, NetworkTimeout
// when it gets no answer.
std::vector<std::uint32_t> uids_above(Session& session, std::uint32_t start, std::size_t limit);

// UID FETCH <uid> BODY.PEEK[] on the selected mailbox: the message bytes and the
// INTERNALDATE when the server sent one.
struct FetchedBody {
    tovrin_domain::Bytes raw;  // as read, to be moved into the message record
    std::optional<tovrin_domain::Timestamp> internal_date;
    // The server's \Answered and $Forwarded as flags: the ones a fetched copy brings (read,
    // starred and draft follow the listing and the person's own changes).
    std::vector<tovrin_domain::MessageFlag> flags;
};
FetchedBody fetch_uid_body(Session& session, std::uint32_t uid);
// The same for several UIDs in one UID FETCH: the bodies the server sent, by UID (a message it
// no longer has is simply missing).
std::map<std::uint32_t, FetchedBody> fetch_uid_bodies(Session& session, const std::vector<std::uint32_t>& uids);
// The same, each body handed to `take` (with its UID) as soon as its response is read, while the
// rest of the answer is still on its way; a UID's first body only. A failure of `take` is the
// caller's to catch: it leaves the connection in the middle of an answer.
void fetch_uid_bodies(Session& session, const std::vector<std::uint32_t>& uids,
                      const std::function<void(std::uint32_t, FetchedBody)>& take);
// The same, `sent` called once the command is out and before its answer is read (see
// wire::Session::run).
void fetch_uid_bodies(Session& session, const std::vector<std::uint32_t>& uids,
                      const std::function<void(std::uint32_t, FetchedBody)>& take, const std::function<void()>& sent);
// What these throw for a body larger than the session takes whole, with the UID its answer
// named before the body (where it did).
class BodyTooLarge : public tovrin_providers_common::TooLargeToHold {
public:
    BodyTooLarge(const tovrin_domain::ProviderError& cause, std::uint64_t size, std::optional<std::uint32_t> uid)
        : tovrin_providers_common::TooLargeToHold(cause, size), uid_(uid) {}
    const std::optional<std::uint32_t>& uid() const noexcept { return uid_; }

private:
    std::optional<std::uint32_t> uid_;
};

// What these throw where the answer for several UIDs would pass the command's byte budget while
// each body of it fits: asked for in smaller parts, they come. The connection is left mid-answer.
class AnswerOverBudget : public tovrin_domain::ProviderError {
public:
    explicit AnswerOverBudget(const tovrin_domain::ProviderError& cause) : tovrin_domain::ProviderError(cause) {}
};

// n-th quoted string (from 1) after the word ENVELOPE; no escape handling.
std::optional<std::string> extract_quoted_after_envelope(std::string_view text, std::size_t n);

struct EnvelopeHeaders {
    std::string subject;
    tovrin_domain::MailAddress from;
    std::optional<std::string> message_id;
    // What Reply All and the quoted header need from a list row.
    std::vector<tovrin_domain::MailAddress> reply_to;
    std::vector<tovrin_domain::MailAddress> to;
    std::vector<tovrin_domain::MailAddress> cc;
    std::optional<tovrin_domain::Timestamp> date;
    std::optional<std::string> in_reply_to;
};
// Subject and first sender of the ENVELOPE item of a FETCH response, RFC 2047 decoded;
// placeholders for missing values. The Message-ID as sent, none when absent. Reply-To, To
// and Cc with the group syntax left out; the Date header, none when it does not read.
EnvelopeHeaders parse_envelope_from_fetch(const wire::Value& envelope);
EnvelopeHeaders parse_envelope_from_fetch(std::string_view fetch_text);

// "17-Jul-1996 02:44:25 -0700" -> UTC instant; none when malformed.
std::optional<tovrin_domain::Timestamp> parse_internal_date(std::string_view text);

char infer_imap_delimiter(const std::vector<std::string>& names);
std::string imap_leaf_name(std::string_view name, char delimiter);
std::optional<std::string> imap_parent_path(std::string_view name, char delimiter);
tovrin_domain::MailboxRole mailbox_role_from_name(std::string_view name);

// answered and forwarded for the \Answered and $Forwarded of a FETCH response's FLAGS list.
std::vector<tovrin_domain::MessageFlag> answered_and_forwarded(const wire::Value* flags);

// The account's folders as LIST "" * names them, in the server's order. A folder's role is its
// special-use flag (\Drafts, \Sent, \Trash, \Junk, \Archive); else the one its name suggests,
// unless another folder's flag claims that role. NetworkTimeout when the listing gets no answer,
// ServerRejected when it cannot be read.
std::vector<tovrin_domain::Mailbox> list_folders(Session& session, const tovrin_domain::AccountId& account);

inline constexpr std::string_view kNoSubject = "(no subject)";

// The sync position of one folder: the highest UID seen and the folder's UIDVALIDITY, written
// "<uidvalidity>/<highest uid>". A bare number (the form written before the validity was kept)
// reads as that UID with the validity not yet known; any other text reads as no position.
struct SyncPosition {
    std::optional<std::uint32_t> uid_validity;
    std::uint32_t highest_uid = 0;
};
SyncPosition read_sync_position(std::string_view token);
std::string write_sync_position(const SyncPosition& position);

// The server renumbered the folder's messages (a new UIDVALIDITY): ids and tokens made
// before name other messages now. ServerRejected with this text.
inline constexpr std::string_view kFolderRenumberedText =
    "The server renumbered this IMAP folder (UIDVALIDITY changed); its message ids are out of date.";

}  // namespace tovrin_providers_imap::connection
