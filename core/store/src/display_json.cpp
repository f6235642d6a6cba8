// A folder's display list written as JSON straight from the rows: the same text as writing
// the records that list_messages_for_display reads, without building them. Each distinct text
// of a JSON column (the same sender, flags or folder list on many rows) is decoded and written
// once per call.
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
class Memo {
 public:
  template <class Decode>
  void write(tovrin_wire::Writer& w, std::string_view text, Decode&& decode) {
    if (auto it = cache_.find(text); it != cache_.end()) {
      w.raw(it->second);
      return;
    }
    tovrin_wire::Writer one;
    tovrin_wire::write(one, decode(text));
    w.raw(one.str());
    // Bounded: a folder of all-different values gains nothing from keeping them.
    if (cache_.size() < kMaxEntries) cache_.emplace(std::string(text), one.take());
  }

 private:
  static constexpr std::size_t kMaxEntries = 4096;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> cache_;
};

struct Memos {
  Memo mailbox_ids, address, addresses, flags, strings, attachments;
};

// One list row (LIST_MESSAGE_COLUMNS), its columns read in map_row's order with its accessors
// and fallbacks, written in the order and forms of the Message record writer.
void write_list_row(tovrin_wire::Writer& w, const detail::Stmt& r, Timestamp now, Memos& memo) {
  const auto account = detail::account_or_nil(r.text_view(0));
  const std::string provider_message_id = r.text(1);
  const auto thread_id = r.opt_text(2);
  const auto mailbox_ids = r.text_view(3);
  const auto from = r.text_view(4);
  const auto to = r.text_view(5);
  const auto cc = r.text_view(6);
  const auto bcc = r.text_view(7);
  const auto reply_to = r.text_view(8);
  const std::string subject = r.text(9);
  const Timestamp received_at = detail::time_or(r.text_view(10), now);
  const auto sent_at = detail::opt_time(r.opt_text(11));
  const auto flags = r.text_view(12);
  const auto labels = r.text_view(13);
  const auto snippet = r.opt_text(14);
  const auto attachments = r.text_view(18);
  const auto internet_message_id = r.opt_text(20);
  const auto in_reply_to = r.opt_text(21);
  const auto references = r.text_view(22);
  const auto sync_version = r.opt_text(23);
  const auto follow_up_at = detail::opt_time(r.opt_text(24));
  std::optional<tovrin_domain::MessageColorCategory> category;
  if (auto c = r.opt_text(25)) category = tovrin_domain::enum_from_wire_name<tovrin_domain::MessageColorCategory>(*c);
  const bool is_important = r.int32(26) != 0;
  const bool confirmed = r.int32(19) != 0;
  const bool body_payload = r.int32(27) != 0;

  using tovrin_wire::write;
  auto o = w.object();
  o.key("id");
  write(w, tovrin_domain::MessageId{account, tovrin_domain::normalize(provider_message_id)});
  o.key("accountId");
  write(w, account);
  o.key("providerMessageId");
  write(w, provider_message_id);
  o.key("threadId");
  write(w, thread_id);
  o.key("mailboxIds");
  memo.mailbox_ids.write(w, mailbox_ids, [](std::string_view t) { return util::decode_mailbox_ids_json(t); });
  o.key("from");
  memo.address.write(w, from, [](std::string_view t) { return json::read_address(t).value_or(MailAddress{}); });
  const auto addresses = [](std::string_view t) { return json::read_addresses(t).value_or(std::vector<MailAddress>{}); };
  o.key("to");
  memo.addresses.write(w, to, addresses);
  o.key("cc");
  memo.addresses.write(w, cc, addresses);
  o.key("bcc");
  memo.addresses.write(w, bcc, addresses);
  o.key("replyTo");
  memo.addresses.write(w, reply_to, addresses);
  o.key("subject");
  write(w, subject);
  o.key("receivedAt");
  write(w, received_at);
  o.key("sentAt");
  write(w, sent_at);
  o.key("flags");
  memo.flags.write(w, flags, [](std::string_view t) {
    return json::read_flags(t).value_or(std::vector<tovrin_domain::MessageFlag>{});
  });
  const auto strings = [](std::string_view t) { return json::read_strings(t).value_or(std::vector<std::string>{}); };
  o.key("labels");
  memo.strings.write(w, labels, strings);
  o.key("snippet");
  write(w, snippet);
  // List rows never carry the bodies or the raw source.
  o.key("bodyPlain");
  w.null();
  o.key("bodyHtml");
  w.null();
  o.key("attachments");
  memo.attachments.write(w, attachments, [](std::string_view t) {
    return json::read_attachments(t).value_or(std::vector<tovrin_domain::MessageAttachment>{});
  });
  o.key("internetMessageId");
  write(w, internet_message_id);
  o.key("inReplyTo");
  write(w, in_reply_to);
  o.key("references");
  memo.strings.write(w, references, strings);
  o.key("syncVersion");
  write(w, sync_version);
  o.key("isImportant");
  write(w, is_important);
  o.key("followUpAt");
  write(w, follow_up_at);
  o.key("category");
  write(w, category);
  o.key("storeHasBodyPayload");
  write(w, body_payload);
  o.key("attachmentMetadataConfirmed");
  write(w, confirmed);
  o.end();
}

}  // namespace

std::uint64_t MailStore::write_messages_for_display_json(const tovrin_domain::MailboxId& id, tovrin_wire::Writer& w) {
  auto stmt = db_->prepare(std::string("SELECT ") + messages::LIST_MESSAGE_COLUMNS +
                           " FROM mailboxMessageIndex i JOIN messageListColumns m ON m.accountId = i.accountId AND "
                           "m.providerMessageId = i.providerMessageId WHERE i.accountId = ?1 AND i.providerMailboxId = "
                           "?2 AND i.listReady = 1 ORDER BY i.receivedAt DESC");
  stmt.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_mailbox_id);
  const Timestamp when = now();
  Memos memo;
  std::uint64_t count = 0;
  auto list = w.array();
  while (stmt.step()) {
    list.next();
    write_list_row(w, stmt, when, memo);
    ++count;
  }
  list.end();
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
