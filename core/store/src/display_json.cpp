// A folder's display list written as JSON straight from the rows: the same text as writing
// the records that list_messages_for_display reads, without building them. Each distinct text
// of a JSON column (the same sender, flags or folder list on many rows) is decoded and written
// once per call.
#include <sqlite3.h>

#include <cstdint>
#include <unordered_map>

#include "common.hpp"
#include "json_columns.hpp"
#include "messages_internal.hpp"
#include "tovrin_domain/wire_names.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_wire/records.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_store {

namespace {

using tovrin_domain::MailAddress;
using tovrin_domain::Timestamp;
namespace json = detail::json;

// Column text -> the JSON the record writer gives for its decoded value (with map_row's fallback).
// Neighbouring rows mostly repeat a column's text, so the last one is checked before the map.
class Memo {
 public:
  template <class Decode>
  void write(tovrin_wire::Writer& w, std::string_view text, Decode&& decode) {
    if (last_out_ && text == last_in_) {
      w.raw(*last_out_);
      return;
    }
    last_in_.assign(text);
    if (auto it = cache_.find(text); it != cache_.end()) {
      last_out_ = &it->second;
    } else {
      tovrin_wire::Writer one;
      tovrin_wire::write(one, decode(text));
      // Bounded: a folder of all-different values gains nothing from keeping them.
      if (cache_.size() < kMaxEntries) {
        last_out_ = &cache_.emplace(std::string(text), one.take()).first->second;
      } else {
        spare_ = one.take();
        last_out_ = &spare_;
      }
    }
    w.raw(*last_out_);
  }

 private:
  static constexpr std::size_t kMaxEntries = 4096;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> cache_;
  std::string last_in_, spare_;
  const std::string* last_out_ = nullptr;  // node storage of cache_ stays put, or spare_
};

struct Memos {
  Memo account, mailbox_ids, from, to, cc, bcc, reply_to, flags, labels, attachments, references;
};

// A row's values, each taken once (one call into SQLite per column instead of three). The
// caller holds the connection's mutex, which makes the values safe to read. Any storage class
// the store's strict accessors refuse goes to them, so the error is theirs.
class Row {
 public:
  static constexpr int kColumns = 28;
  explicit Row(const detail::Stmt& r) : r_(r) {
    for (int c = 0; c < kColumns; ++c) v_[c] = sqlite3_column_value(r.raw(), c);
  }
  std::string_view text(int c) const {
    if (sqlite3_value_type(v_[c]) != SQLITE_TEXT) return r_.text_view(c);
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v_[c]));
    return {p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v_[c]))};
  }
  std::optional<std::string_view> opt_text(int c) const {
    if (sqlite3_value_type(v_[c]) == SQLITE_NULL) return std::nullopt;
    return text(c);
  }
  bool flag(int c) const {
    if (sqlite3_value_type(v_[c]) != SQLITE_INTEGER) return r_.int32(c) != 0;
    const auto v = sqlite3_value_int64(v_[c]);
    if (v < INT32_MIN || v > INT32_MAX) return r_.int32(c) != 0;
    return v != 0;
  }

 private:
  const detail::Stmt& r_;
  sqlite3_value* v_[kColumns];
};

struct HoldConnection {
  sqlite3_mutex* m;
  explicit HoldConnection(sqlite3* db) : m(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(m); }
  ~HoldConnection() { sqlite3_mutex_leave(m); }
  HoldConnection(const HoldConnection&) = delete;
  HoldConnection& operator=(const HoldConnection&) = delete;
};

std::optional<Timestamp> opt_time_at(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  try {
    return util::parse_dt(*text);
  } catch (const StoreError&) {
    return std::nullopt;
  }
}

void write_opt_string(tovrin_wire::Writer& w, std::optional<std::string_view> s) {
  if (s) w.string(*s);
  else w.null();
}

// Whether trimming Unicode white space could change the id: only when it starts or ends with a
// byte that is not printable ASCII.
bool may_need_trim(std::string_view s) {
  auto plain = [](char c) { return c > ' ' && c < 0x7f; };
  return s.empty() || !plain(s.front()) || !plain(s.back());
}

// One list row (LIST_MESSAGE_COLUMNS), its columns read in map_row's order with its accessors
// and fallbacks, written in the order and forms of the Message record writer, with the keys
// and punctuation between two values appended as one piece.
void write_list_row(tovrin_wire::Writer& w, const detail::Stmt& stmt, Timestamp now, Memos& memo) {
  const Row r(stmt);
  const auto account = r.text(0);
  const auto provider_message_id = r.text(1);
  const auto thread_id = r.opt_text(2);
  const auto mailbox_ids = r.text(3);
  const auto from = r.text(4);
  const auto to = r.text(5);
  const auto cc = r.text(6);
  const auto bcc = r.text(7);
  const auto reply_to = r.text(8);
  const auto subject = r.text(9);
  const Timestamp received_at = detail::time_or(r.text(10), now);
  const auto sent_at = opt_time_at(r.opt_text(11));
  const auto flags = r.text(12);
  const auto labels = r.text(13);
  const auto snippet = r.opt_text(14);
  const auto attachments = r.text(18);
  const auto internet_message_id = r.opt_text(20);
  const auto in_reply_to = r.opt_text(21);
  const auto references = r.text(22);
  const auto sync_version = r.opt_text(23);
  const auto follow_up_at = opt_time_at(r.opt_text(24));
  std::optional<tovrin_domain::MessageColorCategory> category;
  if (auto c = r.opt_text(25)) category = tovrin_domain::enum_from_wire_name<tovrin_domain::MessageColorCategory>(*c);
  const bool is_important = r.flag(26);
  const bool confirmed = r.flag(19);
  const bool body_payload = r.flag(27);

  using tovrin_wire::write;
  const auto write_account = [&] {
    memo.account.write(w, account, [](std::string_view t) { return detail::account_or_nil(t); });
  };
  const auto addresses = [](std::string_view t) { return json::read_addresses(t).value_or(std::vector<MailAddress>{}); };
  const auto strings = [](std::string_view t) { return json::read_strings(t).value_or(std::vector<std::string>{}); };
  w.raw(R"({"id":{"accountId":)");
  write_account();
  w.raw(R"(,"providerMessageId":)");
  if (may_need_trim(provider_message_id)) w.string(tovrin_domain::normalize(provider_message_id));
  else w.string(provider_message_id);
  w.raw(R"(},"accountId":)");
  write_account();
  w.raw(R"(,"providerMessageId":)");
  w.string(provider_message_id);
  w.raw(R"(,"threadId":)");
  write_opt_string(w, thread_id);
  w.raw(R"(,"mailboxIds":)");
  memo.mailbox_ids.write(w, mailbox_ids, [](std::string_view t) { return util::decode_mailbox_ids_json(t); });
  w.raw(R"(,"from":)");
  memo.from.write(w, from, [](std::string_view t) { return json::read_address(t).value_or(MailAddress{}); });
  w.raw(R"(,"to":)");
  memo.to.write(w, to, addresses);
  w.raw(R"(,"cc":)");
  memo.cc.write(w, cc, addresses);
  w.raw(R"(,"bcc":)");
  memo.bcc.write(w, bcc, addresses);
  w.raw(R"(,"replyTo":)");
  memo.reply_to.write(w, reply_to, addresses);
  w.raw(R"(,"subject":)");
  w.string(subject);
  w.raw(R"(,"receivedAt":)");
  write(w, received_at);
  w.raw(R"(,"sentAt":)");
  write(w, sent_at);
  w.raw(R"(,"flags":)");
  memo.flags.write(w, flags, [](std::string_view t) {
    return json::read_flags(t).value_or(std::vector<tovrin_domain::MessageFlag>{});
  });
  w.raw(R"(,"labels":)");
  memo.labels.write(w, labels, strings);
  w.raw(R"(,"snippet":)");
  write_opt_string(w, snippet);
  // List rows never carry the bodies or the raw source.
  w.raw(R"(,"bodyPlain":null,"bodyHtml":null,"attachments":)");
  memo.attachments.write(w, attachments, [](std::string_view t) {
    return json::read_attachments(t).value_or(std::vector<tovrin_domain::MessageAttachment>{});
  });
  w.raw(R"(,"internetMessageId":)");
  write_opt_string(w, internet_message_id);
  w.raw(R"(,"inReplyTo":)");
  write_opt_string(w, in_reply_to);
  w.raw(R"(,"references":)");
  memo.references.write(w, references, strings);
  w.raw(R"(,"syncVersion":)");
  write_opt_string(w, sync_version);
  w.raw(is_important ? R"(,"isImportant":true,"followUpAt":)" : R"(,"isImportant":false,"followUpAt":)");
  write(w, follow_up_at);
  w.raw(R"(,"category":)");
  write(w, category);
  w.raw(body_payload ? R"(,"storeHasBodyPayload":true,"attachmentMetadataConfirmed":)"
                     : R"(,"storeHasBodyPayload":false,"attachmentMetadataConfirmed":)");
  w.raw(confirmed ? "true" : "false");
  if (sqlite3_value_type(sqlite3_column_value(stmt.raw(), Row::kColumns)) != SQLITE_NULL) {
    // Negated where the size is the least it can be (LIST_MESSAGE_COLUMNS).
    const std::int64_t mark = stmt.int64(Row::kColumns);
    w.raw(R"(,"tooLargeBytes":)");
    w.uinteger(static_cast<std::uint64_t>(mark < 0 ? -mark : mark));
    if (mark < 0) w.raw(R"(,"tooLargeAtLeast":true)");
  }
  w.raw("}");
}

}  // namespace

std::uint64_t MailStore::write_messages_for_display_json(const tovrin_domain::MailboxId& id, tovrin_wire::Writer& w) {
  auto stmt = db_->prepare(std::string("SELECT ") + messages::LIST_MESSAGE_COLUMNS +
                           " FROM mailboxMessageIndex i JOIN messageListColumns m ON m.accountId = i.accountId AND "
                           "m.providerMessageId = i.providerMessageId WHERE i.accountId = ?1 AND i.providerMailboxId = "
                           "?2 ORDER BY i.receivedAt DESC");
  stmt.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_mailbox_id);
  const Timestamp when = now();
  Memos memo;
  std::uint64_t count = 0;
  const HoldConnection hold(db_->conn());
  auto list = w.array();
  while (stmt.step()) {
    list.next();
    write_list_row(w, stmt, when, memo);
    ++count;
  }
  list.end();
  return count;
}

std::uint64_t MailStore::write_display_rows_json(const tovrin_domain::MailboxId& id,
                                                const std::vector<std::string>& provider_message_ids,
                                                tovrin_wire::Writer& w, std::vector<std::string>& unlisted) {
  // The ids travel as one JSON array, so no batch is too long for the engine's parameter limit.
  auto stmt = db_->prepare(std::string("SELECT ") + messages::LIST_MESSAGE_COLUMNS + messages::NAMED_LIST_ROWS_FROM);
  stmt.bind(1, detail::account_text(*db_, id.account_id))
      .bind(2, id.provider_mailbox_id)
      .bind(3, json::write_strings(provider_message_ids));
  const Timestamp when = now();
  Memos memo;
  std::uint64_t count = 0;
  std::unordered_map<std::string, bool> listed;
  for (const auto& m : provider_message_ids) listed.emplace(m, false);
  {
    const HoldConnection hold(db_->conn());
    auto list = w.array();
    while (stmt.step()) {
      list.next();
      write_list_row(w, stmt, when, memo);
      if (auto it = listed.find(std::string(stmt.text_view(1))); it != listed.end()) it->second = true;
      ++count;
    }
    list.end();
  }
  for (const auto& m : provider_message_ids) {
    auto it = listed.find(m);
    if (it != listed.end() && !it->second) {
      unlisted.push_back(m);
      it->second = true;  // named once
    }
  }
  return count;
}

DisplayListJson MailStore::list_messages_for_display_json(const tovrin_domain::MailboxId& id) {
  tovrin_wire::Writer w;
  DisplayListJson out;
  out.count = write_messages_for_display_json(id, w);
  out.json = w.take();
  return out;
}

}  // namespace tovrin_store
