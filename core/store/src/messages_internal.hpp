#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store::messages {

// The 27 message columns, in row order (qualified with "m." for joins), then whether the bodies
// are read from the source (bodiesFromSource), the rowid and the source's length. A source of
// more than 1 MB is read by read_large_source.
extern const char* const MESSAGE_COLUMNS;
// The same columns with the source given only where the bodies are read from it; elsewhere an
// empty one where a source is stored (the body-payload test stays as it is), so SQLite reads no
// large source's pages.
extern const char* const TEXT_MESSAGE_COLUMNS;
// The version of the indexed text: the full-text index is told what to take out by the same
// text it was given, so a change to what the two functions below give (the MIME decoder's bodies
// included) must raise it; files whose index was built with another version build it again.
inline constexpr int kIndexedTextVersion = 1;
// The plain and HTML bodies of a message's source, as a body fetch finds them.
std::pair<std::optional<std::string>, std::optional<std::string>> bodies_of_source(std::string_view raw);
// The text the full-text index takes as a message's body: snippet, plain body and the HTML
// body's text, those not empty, joined by a line feed.
std::string indexed_body_text(const std::optional<std::string>& snippet, const std::optional<std::string>& plain,
                              const std::optional<std::string>& html);
// messageSizes.tooLarge: 0 not marked; marked with the size the server gave; marked with the least
// the size can be, the server not having said it.
inline constexpr std::int64_t kTooLargeSized = 1;
inline constexpr std::int64_t kTooLargeAtLeast = 2;
// The list-row columns: bodies and raw source left out, the body-payload test worked out in SQL.
// Last, the too-large mark as a number: the size, negated where it is the least it can be.
extern const char* const LIST_MESSAGE_COLUMNS;
// After the list-row columns: the folder's (?1 account text, ?2 folder) index rows of the provider
// message ids in the JSON array ?3, with their list copies, newest first, ties in descending id order.
extern const char* const NAMED_LIST_ROWS_FROM;
// The same columns for a message row (alias r) joined to its list copy (alias m), without a
// folder: what a search answers.
extern const char* const SEARCH_ROW_COLUMNS;
// Whether a message's body is complete in the folder of its index row (alias i; the message is
// alias m), and whether it has a body, worked out from the rows. Every write keeps both on the
// index rows (listReady, bodyPayload), which the body fetch and list rows read instead; these
// fill rows written before those values were kept. Lists and counts take every index row.
extern const char* const MAIL_LIST_READY_CONDITION_FROM_ROWS;
extern const char* const BODY_PAYLOAD_FROM_ROWS;
// The columns of the list copy (messageListColumns), in its row order, and their
// "column = excluded.column" assignments for an upsert.
extern const char* const LIST_COPY_COLUMNS;
extern const char* const LIST_COPY_UPDATES;

tovrin_domain::Message map_message_row(const detail::Stmt& row, tovrin_domain::Timestamp now);

// While a large source's pages pass through a connection (written or read), the connection's
// page cache is held small: each of those pages is used once, yet the cache kept them up to its
// whole limit (16 MB) long after, beside the pages it does read again. The limit it had comes
// back when the holder leaves. Sources below a few MB are left to the cache as it is.
class SmallPageCache {
 public:
  SmallPageCache(detail::Db& db, std::int64_t source_bytes);
  // Held at `kib` KiB at most, where the limit is higher.
  struct AtMostKib {
    std::int64_t kib;
  };
  SmallPageCache(detail::Db& db, AtMostKib at_most);
  SmallPageCache(const SmallPageCache&) = delete;
  SmallPageCache& operator=(const SmallPageCache&) = delete;
  ~SmallPageCache();

 private:
  sqlite3* conn_ = nullptr;
  std::int64_t limit_ = 0;
};
// The large source of a MESSAGE_COLUMNS row into `m`, read into its buffer at once.
void read_large_source(detail::Db& db, const detail::Stmt& row, tovrin_domain::Message& m);
// The stored source of the row `rowid`, `size` bytes long, read straight into its buffer.
tovrin_domain::Bytes read_stored_source(detail::Db& db, std::int64_t rowid, std::int64_t size);
tovrin_domain::Message map_list_message_row(const detail::Stmt& row, tovrin_domain::Timestamp now);

// A written message whose words the full-text index must take in: the index reads them from the
// message row. `indexed` holds the text the index has for it now, taken out first.
struct FtsText {
  std::string account_text, provider_message_id, subject, from, to, body;
};
struct FtsRow {
  std::int64_t rowid = 0;
  std::optional<FtsText> indexed;
};
// The texts a pending row is taken in with, as its message was last written: worked out from the
// record in memory (the same texts the view gives for the row) instead of read back through the
// view. Where that cannot be told (`header_from_view`), the ids, subject, sender and recipients
// are read from the view once the batch is written; the body text is always this one.
struct FtsPending {
  FtsText text;
  bool header_from_view = false;
};
// The full-text work of a batch of writes, one entry per message row.
struct FtsBatch {
  std::vector<FtsRow> rows;
  std::unordered_map<std::int64_t, FtsPending> pending;
  // The account text of the batch's messages, looked up once: accounts do not change while the
  // batch's transaction is open.
  std::optional<std::pair<tovrin_domain::AccountId, std::string>> account;
};

// Writes one message. With `deferred`, its full-text work is handed back to be done after the
// batch's other rows: the full-text index keeps its pending terms in memory until a savepoint
// or the commit, and flushing them per message made a new index segment for every message.
// `bodies_from_source`: the caller decoded the message's bodies from its source just now.
// `lendable`: the caller's own `message` (the same object), whose source and bodies may be moved
// out for the write; they are back in it when the call returns or throws.
// `fetched_body`: `message` is a body fetch's answer (MailStore::upsert_fetched_messages_in_order);
// false when it was not written.
bool write_message_in_database(MailStore& store, const tovrin_domain::Message& message,
                               FtsBatch* deferred = nullptr, bool bodies_from_source = false,
                               tovrin_domain::Message* lendable = nullptr, bool fetched_body = false);
// The stored message `id`; without `large_source`, a source past 1 MB is left out (an empty one
// in its place).
std::optional<tovrin_domain::Message> load_stored_message(MailStore& store, const tovrin_domain::MessageId& id,
                                                          bool large_source);
// The stored message as far as a sync's merge over it reads it (tovrin_domain::merge::
// with_preserved_local_metadata): sender, subject, received time, flags, snippet, bodies,
// attachments, follow-up and category, as load_stored_message gives them; its other fields are
// left empty. A row holding a source is loaded whole, by load_stored_message.
std::optional<tovrin_domain::Message> load_message_to_merge(MailStore& store, const tovrin_domain::MessageId& id,
                                                            bool large_source);
// A local change of a stored message's flags and folders: those columns and its folder-index rows
// written, nothing else of the row read. Throws when the message is not stored.
void patch_message_in_database(MailStore& store, const MailStore::MessagePatch& patch);
// Does a batch's full-text work, in rowid order (the order the index takes without flushing),
// and empties it.
void write_fts_rows(detail::Db& db, FtsBatch& batch);
void delete_messages_and_fts(detail::Db& db, std::string_view account_text, const std::vector<std::string>& ids);
void delete_messages_indexed_in_mailbox(detail::Db& db, std::string_view account_text,
                                        std::string_view provider_mailbox_id);
void delete_messages_exclusive_to_mailbox(detail::Db& db, std::string_view account_text,
                                          std::string_view provider_mailbox_id);

}  // namespace tovrin_store::messages
