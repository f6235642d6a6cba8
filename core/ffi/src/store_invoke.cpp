// The store handle's named operations: read the payload, call one store operation, write
// the answer as compact JSON.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <map>
#include <system_error>
#include <unordered_map>

#include <sys/stat.h>

#include "tovrin_ffi/codec.hpp"
#include "tovrin_ffi/store_handle.hpp"
#include "tovrin_security/heuristics.hpp"
#include "tovrin_security/types.hpp"
#include "tovrin_wire/payloads.hpp"
#include "tovrin_wire/records.hpp"
#include "tovrin_wire/value.hpp"

namespace tovrin_ffi::store_bridge::store_invoke {

namespace d = tovrin_domain;
namespace w = tovrin_wire;
using tovrin_store::MailStore;
using tovrin_store::StoreError;

namespace {

// Used where listMessagesPendingListDisplay is sent no limit; a limit that was sent, even 0, goes
// to the store as it stands.
constexpr std::int32_t kDefaultPendingListLimit = 48;
// Already JSON text: the answer of a handler that has nothing to return, and of an absent account
// configuration or source part.
const std::string kNull = "null";

// Reads a handler's payload as T. A JSON fault becomes a StoreError, so a handler fails with the
// store's own error type whether the payload or the store operation was the cause. Handlers that
// leave their second parameter unnamed never come here, so whatever payload they are sent goes
// unparsed.
template <class T>
T payload(std::string_view text) {
  try {
    return w::from_json<T>(text);
  } catch (const w::JsonError& e) {
    throw StoreError::json(e.what());
  }
}

// The counterpart of payload(): a result that cannot be written as JSON also ends as a StoreError,
// even though the store operation itself has by then succeeded.
template <class T>
std::string answer(const T& value) {
  try {
    return w::to_json(value);
  } catch (const w::JsonError& e) {
    throw StoreError::json(e.what());
  }
}

std::string boolean(bool b) { return b ? "true" : "false"; }

// The stored configuration goes out as a JSON string and not as a nested object, so its receiver
// parses twice: a stored {"a":1} is answered as "configJSON":"{\"a\":1}". Its content is not
// checked here for being JSON. No configuration at all gives a bare null instead of an object.
std::string account_config(const std::optional<std::pair<d::ProviderType, std::string>>& config) {
  if (!config) return kNull;
  w::Writer out;
  auto o = out.object();
  o.key("providerType");
  w::write(out, config->first);
  o.key("configJSON");
  out.string(config->second);
  o.end();
  return out.take();
}

std::string counts(const tovrin_store::MessageCounts& c) {
  w::Writer out;
  auto o = out.object();
  o.key("unread");
  out.integer(c.unread);
  o.key("total");
  out.integer(c.total);
  o.end();
  return out.take();
}

std::string rebuild_state(const tovrin_store::SearchIndexRebuild& state) {
  w::Writer out;
  auto o = out.object();
  o.key("done");
  out.integer(state.done);
  o.key("total");
  out.integer(state.total);
  o.key("finished");
  out.boolean(state.finished);
  o.end();
  return out.take();
}

// next() comes before each element's object is opened, and an empty list gives an empty array.
std::string recent_recipients(const std::vector<tovrin_store::RecentRecipient>& rows) {
  w::Writer out;
  auto a = out.array();
  for (const auto& r : rows) {
    a.next();
    auto o = out.object();
    o.key("email");
    out.string(r.email);
    o.key("displayName");
    out.string(r.display_name);
    o.key("accountId");
    w::write(out, r.account_id);
    o.key("lastUsedAt");
    w::write(out, r.last_used_at);
    o.end();
  }
  a.end();
  return out.take();
}

// Whether `text` holds any of the lower-case `words`, ASCII letters matched in either case.
bool names_any(std::string_view text, std::initializer_list<std::string_view> words) {
  // Folds A to Z alone, by adding 32 ('B' is 66, 'b' is 98). Other bytes, those of UTF-8 sequences
  // included, compare as they are, and no locale takes part.
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  for (const auto word : words) {
    const std::size_t n = word.size();
    // An empty word counts as found in any text, even an empty one; an empty list of words finds
    // nothing, because the loop never starts.
    if (n == 0) return true;
    // The search loop would not run for so short a text anyway; leaving here spares filling the
    // table.
    if (text.size() < n) continue;
    // Skips ahead by up to the word's length where it cannot end (a table by byte, both cases of
    // a letter): a large source is read in a few passes.
    std::array<std::size_t, 256> skip;
    // For "abc" (n = 3) the table gives 2 for 'a', 1 for 'b' and 3 for every other byte. The
    // word's last byte is left out of the loop below, so no entry is ever 0 and the search moves
    // on after each miss. Where a letter occurs twice, the later place overwrites the earlier with
    // the smaller step, so that no match is jumped over.
    skip.fill(n);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const auto c = static_cast<unsigned char>(word[i]);
      skip[c] = n - 1 - i;
      // Letters are entered in upper case too, because the table is looked up with the text's byte
      // as it stands, before any folding. Bytes such as '/' and ':' have one form and need one
      // entry.
      if (c >= 'a' && c <= 'z') skip[c - 32] = n - 1 - i;
    }
    const auto last = static_cast<unsigned char>(word[n - 1]);
    for (std::size_t at = 0; at + n <= text.size();) {
      const auto end = static_cast<unsigned char>(text[at + n - 1]);
      // The byte under the word's end is compared first, and the rest from the front only if it
      // fits. k stops at n - 1 at the latest, so k + 1 == n means that every byte before the last
      // agreed as well.
      if (lower(end) == last) {
        std::size_t k = 0;
        while (k + 1 < n && lower(static_cast<unsigned char>(text[at + k])) == static_cast<unsigned char>(word[k])) ++k;
        if (k + 1 == n) return true;
      }
      // Searching "ics" in "xxics": at = 0 looks at 'i', whose step is 2; at = 2 then looks at
      // 's', the last byte, and the two bytes before it match. A failed comparison takes the same
      // step as a byte that did not fit.
      at += skip[end];
    }
  }
  return false;
}

// What an invitation can arrive in: a part typed as a calendar (its type line is in the source,
// whatever its transfer encoding) or a calendar's text in the source or a body.
const std::initializer_list<std::string_view> kCalendarInSource = {"text/calendar", "application/ics",
                                                                   "begin:vcalendar"};

// The rest of the message is dropped, so mail that can hold none answers its headers alone.
void keep_calendar_material(d::Message& m) {
  // Attachment data goes without being looked at, even for a calendar part: that part's type line
  // is in the source, which is kept below for that reason. The attachment entries themselves stay.
  for (auto& a : m.attachments) a.data_base64.reset();
  if (m.raw_rfc822) {
    const std::string_view raw(reinterpret_cast<const char*>(m.raw_rfc822->data()), m.raw_rfc822->size());
    // raw looks into the buffer that reset() frees, so nothing may read it after this line.
    if (!names_any(raw, kCalendarInSource)) m.raw_rfc822.reset();
  }
  if (m.body_plain && !names_any(*m.body_plain, {"begin:vcalendar"})) m.body_plain.reset();
  if (m.body_html && !names_any(*m.body_html, {"begin:vcalendar"})) m.body_html.reset();
}

// Whether the stored source of `id` names a calendar, read a piece at a time. A word across two
// pieces is looked for in the seam alone (the end of one and the start of the next): each piece
// is read where it stands, never copied.
bool stored_source_names_calendar(MailStore& s, const d::MessageId& id) {
  // Taken from the list and not written as a number, so a longer word added there widens the seam
  // by itself. Now the longest has 15 bytes, which makes the tail 14: a word cut in two has at
  // most that many bytes before the cut.
  std::size_t longest = 0;
  for (const auto word : kCalendarInSource) longest = std::max(longest, word.size());
  std::string tail;  // the last longest - 1 bytes read
  std::string seam;
  bool found = false;
  // 1 << 20 asks for pieces of 1,048,576 bytes. The callback also copes with shorter ones, down to
  // an empty piece.
  s.read_source_in_pieces(id, std::size_t{1} << 20, [&](std::string_view piece) {
    // The callback returns nothing and so cannot end the reading; once a word is found, the later
    // pieces are passed over without a search.
    if (found) return;
    // At most 14 bytes from each side, 28 in all; substr() cuts the count down for a shorter
    // piece. With "text/cal" ending one piece and "endar" starting the next, neither piece holds
    // the word but the seam does. For the first piece the tail is empty and the seam is just its
    // start.
    seam.assign(tail).append(piece.substr(0, longest - 1));
    found = names_any(seam, kCalendarInSource) || names_any(piece, kCalendarInSource);
    // A piece of 14 bytes or more supplies the new tail alone. A shorter one is wholly in the
    // seam, so the tail is cut from there and keeps bytes of earlier pieces: "begin:", "vcal" and
    // "endar" leave the tails "begin:" and "begin:vcal", and the third seam completes the word.
    // The tail must be replaced after the search, since the seam was built from the old one.
    if (piece.size() >= longest - 1)
      tail.assign(piece.substr(piece.size() - (longest - 1)));
    else
      tail = seam.substr(seam.size() - std::min(seam.size(), longest - 1));
  });
  return found;
}

// The message as far as it can hold a calendar. A large source is first read a piece at a time
// and loaded only where it names one: loaded to be dropped, each large message was read whole
// whenever the newest mail was searched for invitations.
std::optional<d::Message> load_calendar_material(MailStore& s, const d::MessageId& id) {
  auto m = s.load_message_to_rewrite(id);
  // A source that is present but empty is taken here as one the first load left out. Only then are
  // the pieces searched, and only a hit costs a full load. Without a hit the empty source stays in
  // the message until keep_calendar_material() drops it, as an empty text names nothing.
  if (m && m->raw_rfc822 && m->raw_rfc822->empty() && stored_source_names_calendar(s, id)) m = s.load_message(id);
  // Tested again because the second load above replaces m and may itself have found no message.
  if (m) keep_calendar_material(*m);
  return m;
}

// Each stored message under "<account uuid>:<provider message id>"; keys in byte order,
// inside every message too, because each passes through a generic JSON value. With `text_only`,
// each as load_message_text gives it.
std::string load_messages(MailStore& s, const w::MessageIdsPayload& p,
                          std::optional<d::Message> (*load)(MailStore&, const d::MessageId&) = nullptr,
                          bool text_only = false) {
  // nlohmann::json keeps an object's keys sorted, which gives the order promised above. An id sent
  // twice ends as one entry, and an empty list of ids gives {}.
  nlohmann::json map = nlohmann::json::object();
  for (const auto& id : p.message_ids) {
    // A given loader takes precedence, and text_only is then not looked at.
    auto message = load ? load(s, id) : text_only ? s.load_message_text(id) : s.load_message(id);
    // A message the store does not hold is left out without an error, so the caller learns of it
    // from the missing key.
    if (!message) continue;
    std::string text = answer(*message);
    nlohmann::json value;
    try {
      w::Reader r(text);
      w::read(r, value);
      r.finish();
    } catch (const w::JsonError& e) {
      throw StoreError::json(e.what());
    }
    // A UUID's text holds no colon, so the first colon ends the account's part even where the
    // provider's id contains colons of its own.
    map[id.account_id.to_string() + ":" + id.provider_message_id] = std::move(value);
  }
  w::Writer out;
  w::write(out, map);
  return out.take();
}

// The phishing scan of stored messages, made here on each message's stored text: what the
// application's scan of each asks the store and the scanner, in one call, without the text
// crossing twice. Per message: "found"; "scanned" false where the application must scan it
// itself (a text that is not UTF-8, or the scanner's failure), so that it fails as it would;
// otherwise the sender's address, whether the message or its sender is marked not phishing,
// the body's hash, and the stored findings while current for that hash and this engine, or
// the scanner's answer, with "bodyStored" false where its body is not stored yet (the findings
// are then its headers', which the application does not keep).
std::string scan_stored_messages(MailStore& s, const w::PhishingStoredScanPayload& p) {
  using Engine = tovrin_security::heuristics::PhishingHeuristicsEngine;
  // The two lists belong together by position, and configs[k] below is read without a bounds
  // check, so unequal lengths are refused before any message is loaded.
  if (p.configs.size() != p.message_ids.size()) throw StoreError::json("one scanner configuration per message");
  const Engine engine;
  w::Writer out;
  auto list = out.array();
  for (std::size_t k = 0; k < p.message_ids.size(); ++k) {
    // Each id gets an element, found or not, so the answer has the length and order of message_ids
    // and entry k belongs to id k.
    list.next();
    auto o = out.object();
    const auto message = s.load_message_text(p.message_ids[k]);
    o.key("found");
    out.boolean(message.has_value());
    // Such an entry consists of "found" alone; its object still has to be closed before the loop
    // goes on.
    if (!message) {
      o.end();
      continue;
    }
    // An absent body passes, since it has no bytes that could be wrong; utf8_fault() gives an
    // empty result for text without a fault.
    const auto text = [](const std::optional<std::string>& t) { return !t || utf8_fault(*t).empty(); };
    // Of these two, the path for an unmarked message fills one, and the writing below relies on
    // that when it reads answer wherever findings is empty. The name answer hides the template of
    // the same name inside this loop.
    std::optional<std::string> findings, answer;
    bool marked = false;
    std::string hash;
    // The sender's address and the subject are tested along with the bodies, and before the try
    // block, so text with a fault reaches neither the hash nor the scanner.
    bool scanned = utf8_fault(message->from.email).empty() && utf8_fault(message->subject).empty() &&
                   text(message->body_plain) && text(message->body_html);
    if (scanned) {
      try {
        // A marked message settles the question, and its sender is then not looked up.
        marked = s.is_message_marked_not_phishing(message->id.account_id, message->id.provider_message_id) ||
                 s.is_sender_marked_not_phishing(message->account_id, message->from.email);
        // For a marked message neither hash nor findings are produced, so the entry ends after
        // "markedNotPhishing".
        if (!marked) {
          hash = Engine::compute_body_hash(message->body_html, message->body_plain, message->from.email);
          const auto record = s.load_phishing_scan_result(message->id.account_id, message->id.provider_message_id);
          // Both must agree. A record made for another body has another hash, and one made by a
          // different engine version may rest on different rules; in either case the scanner runs
          // again. The new result is only returned here, not stored.
          if (record && record->body_hash == hash && record->scan_engine_version == Engine::kEngineVersion)
            findings = record->findings_json;
          else
            answer = engine.analyze_json(message->body_html, message->body_plain, *message,
                                         tovrin_security::read_phishing_heuristic_config(p.configs[k]));
        }
      } catch (const std::exception&) {
        // A failure in the block above, the store's lookups included, costs this message alone: it
        // is reported as not scanned and the next one follows. load_message_text() stands outside
        // the try, so its failure ends the whole call.
        scanned = false;
      }
    }
    // Stored findings are text from the database and go out as a JSON string, so they have to pass
    // the same UTF-8 test as the message's own text.
    if (scanned && findings && !utf8_fault(*findings).empty()) scanned = false;
    // Written this late because the catch and the test above can still turn scanned to false; a
    // key once written could not be taken back.
    o.key("scanned");
    out.boolean(scanned);
    if (scanned) {
      o.key("fromEmail");
      out.string(message->from.email);
      o.key("markedNotPhishing");
      out.boolean(marked);
      if (!marked) {
        o.key("bodyStored");
        // Presence is what counts: a body stored as an empty text still makes this true.
        out.boolean(message->body_plain || message->body_html || message->raw_rfc822);
        o.key("bodyHash");
        out.string(hash);
        // The key tells the receiver where the findings come from, so one of the two names appears
        // and never both.
        o.key(findings ? "storedFindingsJSON" : "scannerAnswer");
        out.string(findings ? *findings : *answer);
      }
    }
    o.end();
  }
  list.end();
  return out.take();
}

using Handler = std::string (*)(MailStore&, std::string_view);

// The table is built once, at the first call, and the language makes that initialisation
// thread-safe. The keys are views of string literals, which last as long as the program, and the
// lambdas capture nothing, so they convert to plain function pointers. A new entry's name also
// decides its connection: writes() looks at how it begins.
const std::unordered_map<std::string_view, Handler>& handlers() {
  static const std::unordered_map<std::string_view, Handler> table = {
      // Accounts and their configuration.
      {"listAccounts", [](MailStore& s, std::string_view) { return answer(s.list_accounts()); }},
      {"upsertAccount", [](MailStore& s, std::string_view p) { s.upsert_account(payload<d::Account>(p)); return kNull; }},
      {"updateAccountSortOrders",
       [](MailStore& s, std::string_view p) {
         s.update_account_sort_orders(payload<w::SortOrdersPayload>(p).ordered_ids);
         return kNull;
       }},
      {"deleteAccount",
       [](MailStore& s, std::string_view p) {
         s.delete_account(payload<w::AccountIdPayload>(p).account_id);
         return kNull;
       }},
      {"seed",
       [](MailStore& s, std::string_view p) {
         // One payload carries all three lists, and they reach the store in a single call.
         auto v = payload<w::SeedPayload>(p);
         s.seed(v.accounts, v.mailboxes, v.messages);
         return kNull;
       }},
      {"isSeeded", [](MailStore& s, std::string_view) { return boolean(s.is_seeded()); }},
      {"upsertAccountConfig",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::AccountConfigUpsertPayload>(p);
         s.upsert_account_config(v.account_id, v.key, v.provider_type, v.config_json);
         return kNull;
       }},
      {"loadAccountConfig",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::AccountConfigLoadPayload>(p);
         return account_config(s.load_account_config(v.account_id, v.key));
       }},
      {"deleteAccountConfigs",
       [](MailStore& s, std::string_view p) {
         s.delete_account_configs(payload<w::AccountIdPayload>(p).account_id);
         return kNull;
       }},
      // Mailboxes.
      {"listMailboxes",
       [](MailStore& s, std::string_view p) {
         return answer(s.list_mailboxes(payload<w::AccountIdPayload>(p).account_id));
       }},
      {"upsertMailbox", [](MailStore& s, std::string_view p) { s.upsert_mailbox(payload<d::Mailbox>(p)); return kNull; }},
      {"deleteMailbox",
       [](MailStore& s, std::string_view p) {
         s.delete_mailbox(payload<w::MailboxIdPayload>(p).mailbox_id);
         return kNull;
       }},
      {"deleteMailboxes",
       [](MailStore& s, std::string_view p) {
         s.delete_mailboxes(payload<w::AccountIdPayload>(p).account_id);
         return kNull;
       }},
      {"replaceMailboxes",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::ReplaceMailboxesPayload>(p);
         s.replace_mailboxes(v.account_id, v.mailboxes);
         return kNull;
       }},
      {"purgeMessagesInMailbox",
       [](MailStore& s, std::string_view p) {
         s.purge_messages_in_mailbox(payload<w::MailboxIdPayload>(p).mailbox_id);
         return kNull;
       }},
      // Messages.
      {"listMessages",
       [](MailStore& s, std::string_view p) {
         return answer(s.list_messages(payload<w::MailboxIdPayload>(p).mailbox_id));
       }},
      {"listMessagesForDisplay",
       [](MailStore& s, std::string_view p) {
         return answer(s.list_messages_for_display(payload<w::MailboxIdPayload>(p).mailbox_id));
       }},
      {"listMessagesForDisplayPage",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::DisplayListPagePayload>(p);
         // The cursor has two halves, and one without the other names no place in the list.
         // Neither given means that no cursor is passed; a lone afterReceivedAt throws here.
         if (v.after_received_at.has_value() != v.after_provider_message_id.has_value())
           throw StoreError::json("afterReceivedAt and afterProviderMessageId are given together or not at all");
         std::optional<tovrin_store::DisplayListCursor> after;
         // The second value can be read without a test of its own, because the check above
         // guarantees it wherever the first is present.
         if (v.after_received_at) after = tovrin_store::DisplayListCursor{*v.after_received_at, *v.after_provider_message_id};
         return answer(s.list_messages_for_display_page(v.mailbox_id, v.limit, after));
       }},
      {"listMessagesPendingListDisplay",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::ListMessagesPendingPayload>(p);
         return answer(s.list_messages_pending_list_display(v.mailbox_id, v.limit.value_or(kDefaultPendingListLimit)));
       }},
      {"loadMessage",
       [](MailStore& s, std::string_view p) {
         return answer(s.load_message(payload<w::MessageIdPayload>(p).message_id));
       }},
      {"loadMessages",
       [](MailStore& s, std::string_view p) { return load_messages(s, payload<w::MessageIdsPayload>(p)); }},
      // The messages as far as they can hold a calendar, for a search of mail for invitations.
      {"loadMessagesCalendarMaterial",
       [](MailStore& s, std::string_view p) {
         // The loader replaces the plain load, so messages without calendar material are still in
         // the answer, reduced to what is left of them.
         return load_messages(s, payload<w::MessageIdsPayload>(p), load_calendar_material);
       }},
      // The message with its decoded bodies and attachment names but not its source or the
      // attachments' data: what a reader of its text needs, a small part of a large message.
      {"loadMessageText",
       [](MailStore& s, std::string_view p) {
         return answer(s.load_message_text(payload<w::MessageIdPayload>(p).message_id));
       }},
      {"loadMessagesText",
       [](MailStore& s, std::string_view p) { return load_messages(s, payload<w::MessageIdsPayload>(p), nullptr, true); }},
      // One attachment of the stored source written to a regular file the application opened,
      // as it is decoded: the bytes written, or null when the source holds no such part.
      {"writeSourcePart",
       [](MailStore& s, std::string_view p) {
         const auto v = payload<w::SourcePartPayload>(p);
         struct stat st {};
         // The order matters: a negative descriptor is refused before fstat() sees it, and st is
         // read only after fstat() has filled it. Pipes, sockets and directories fail the last
         // test. This handler does not close the descriptor.
         if (v.fd < 0 || ::fstat(v.fd, &st) != 0 || !S_ISREG(st.st_mode))
           throw StoreError::json("writeSourcePart: not an open regular file");
         try {
           const auto written = s.write_source_part(v.message_id, v.part_index, v.fd);
           // A part that decodes to nothing gives 0, which stays distinct from null for a part
           // that is not there.
           return written ? std::to_string(*written) : kNull;
         } catch (const std::system_error& e) {
           // Translated here because CoreMailStoreHandle::call() turns only StoreError and
           // JsonError into the bridge's error; a std::system_error would pass through it as it
           // is. The text keeps the system's description of the failure.
           throw StoreError::message(std::string("Could not write the attachment: ") + e.code().message());
         }
       }},
      {"messageCounts",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::MessageCountsPayload>(p);
         return counts(s.message_counts(v.mailbox_id, v.received_on_or_after));
       }},
      {"messageCountsTogether",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::MessageCountsTogetherPayload>(p);
         return counts(s.message_counts_together(v.mailbox_ids, v.received_on_or_after));
       }},
      {"upsertMessage", [](MailStore& s, std::string_view p) { s.upsert_message(payload<d::Message>(p)); return kNull; }},
      {"upsertMessages",
       [](MailStore& s, std::string_view p) {
         s.upsert_messages(payload<w::MessagesPayload>(p).messages);
         return kNull;
       }},
      {"deleteMessage",
       [](MailStore& s, std::string_view p) {
         s.delete_message(payload<w::MessageIdPayload>(p).message_id);
         return kNull;
       }},
      {"commitMessageBody",
       [](MailStore& s, std::string_view p) { return boolean(s.commit_message_body(payload<d::Message>(p))); }},
      {"clearMessageMetadata",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::ClearMessageMetadataPayload>(p);
         return boolean(s.clear_message_metadata(v.message_id, v.follow_up_date, v.color_category));
       }},
      {"deleteMessages",
       [](MailStore& s, std::string_view p) {
         s.delete_messages(payload<w::MessageIdsPayload>(p).message_ids);
         return kNull;
       }},
      {"deleteMessagesReceivedBefore",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::DeleteBeforePayload>(p);
         s.delete_messages_received_before(v.account_id, v.received_before);
         return kNull;
       }},
      {"searchMessages",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::SearchSimplePayload>(p);
         return answer(s.search_messages(v.account_id, v.query, v.limit));
       }},
      {"searchMessagesAdvanced",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::SearchAdvancedPayload>(p);
         // Just the provider's id of the mailbox is passed on. The account comes from the
         // payload's own account_id, and an account inside mailbox_id is not consulted. Without a
         // mailbox the store gets an empty optional.
         std::optional<std::string> mailbox;
         if (v.mailbox_id) mailbox = v.mailbox_id->provider_mailbox_id;
         // The match expression travels as a bound parameter of the store's query.
         return answer(s.search_messages_advanced(v.account_id, v.fts_match, mailbox, v.limit));
       }},
      {"rebuildSearchIndex",
       [](MailStore& s, std::string_view p) {
         // The answer reports how far the rebuild has come, with "finished" separate from the two
         // counts, as max_messages is passed along with each call.
         return rebuild_state(s.rebuild_search_index(payload<w::SearchIndexRebuildPayload>(p).max_messages));
       }},
      // Mailbox sync tokens.
      {"saveSyncToken",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::SyncTokenPayload>(p);
         s.save_sync_token(v.mailbox_id, v.token);
         return kNull;
       }},
      {"loadSyncToken",
       [](MailStore& s, std::string_view p) {
         return answer(s.load_sync_token(payload<w::MailboxIdPayload>(p).mailbox_id));
       }},
      // Mail-operation queue.
      {"enqueueMailOp",
       [](MailStore& s, std::string_view p) {
         s.enqueue_mail_op(payload<d::MailOpRecord>(p));
         return kNull;
       }},
      {"commitMailChange",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::MailChangePayload>(p);
         std::vector<MailStore::MessagePatch> patches;
         patches.reserve(v.patches.size());
         for (auto& x : v.patches)
           patches.push_back({std::move(x.message_id), std::move(x.mailbox_ids), std::move(x.set_flags),
                              std::move(x.clear_flags)});
         // Patches, deletions and queued operations go to the store in one call, so splitting them
         // up here would take away its chance to treat them as one change.
         s.commit_mail_change(patches, v.delete_ids, v.ops);
         return kNull;
       }},
      {"fetchDueMailOps",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::FetchMailOpsPayload>(p);
         return answer(s.fetch_due_mail_ops(v.limit, v.now));
       }},
      {"fetchAllPendingMailOps",
       [](MailStore& s, std::string_view p) {
         return answer(s.fetch_pending_mail_ops_for_account(payload<w::AccountIdPayload>(p).account_id));
       }},
      {"markMailOpCompleted",
       [](MailStore& s, std::string_view p) {
         // The payload is the id itself and not an object around it, unlike the handlers that read
         // an AccountIdPayload or a MessageIdPayload.
         s.mark_mail_op_completed(payload<d::Uuid>(p));
         return kNull;
       }},
      {"withdrawMailOp",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::WithdrawMailOpPayload>(p);
         // There is no default case, so a compiler that warns about unhandled enumerators can
         // point here when an outcome is added; until it gets a case, it would be answered as
         // "notQueued". The quotes inside the literals make each answer a JSON string, and the
         // std::string around them gives all the returns the one type a lambda needs.
         switch (s.withdraw_mail_op(v.id, v.attempts, v.now)) {
           case MailStore::WithdrawOutcome::withdrawn:
             return std::string("\"withdrawn\"");
           case MailStore::WithdrawOutcome::held:
             return std::string("\"held\"");
           case MailStore::WithdrawOutcome::notQueued:
             break;
         }
         return std::string("\"notQueued\"");
       }},
      {"markMailOpFailed",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::MailOpFailPayload>(p);
         s.mark_mail_op_failed(v.id, v.error, v.next_run_at);
         return kNull;
       }},
      // Tasks.
      {"upsertTask", [](MailStore& s, std::string_view p) { s.upsert_task(payload<d::ReminderTask>(p)); return kNull; }},
      {"upsertTasks",
       [](MailStore& s, std::string_view p) {
         // The payload is a bare array of tasks, with no object around it.
         s.upsert_tasks(payload<std::vector<d::ReminderTask>>(p));
         return kNull;
       }},
      {"listTasks",
       [](MailStore& s, std::string_view p) {
         return answer(s.list_tasks(payload<w::AccountIdPayload>(p).account_id));
       }},
      // The application sends the identity with camelCase keys; the snake_case form still reads.
      {"deleteTask",
       [](MailStore& s, std::string_view p) {
         d::ReminderTaskId id;
         try {
           // Uses from_json() directly: payload() would turn the fault into a StoreError, the
           // catch below would not see it, and the second form would never be tried.
           id = w::from_json<w::TaskIdentityPayload>(p).id;
         } catch (const w::JsonError&) {
           // Any JSON fault in the first form leads here, not just a difference in key names. If
           // this form fails as well, the error that reaches the caller describes this second
           // attempt.
           id = payload<d::ReminderTaskId>(p);
         }
         s.delete_task(id);
         return kNull;
       }},
      {"saveTaskListSyncToken",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::TaskTokenPayload>(p);
         s.save_task_list_sync_token(v.account_id, v.list_id, v.token);
         return kNull;
       }},
      {"loadTaskListSyncToken",
       [](MailStore& s, std::string_view p) {
         // The payload type is shared with saving, but its token is not read here, nor in the
         // calendar handlers below that load or delete one.
         auto v = payload<w::TaskTokenPayload>(p);
         return answer(s.load_task_list_sync_token(v.account_id, v.list_id));
       }},
      // Calendar events and their sync tokens (the calendar id travels in "listId").
      {"upsertCalendarEvent",
       [](MailStore& s, std::string_view p) {
         s.upsert_calendar_event(payload<d::CalendarEvent>(p));
         return kNull;
       }},
      {"listCalendarEvents",
       [](MailStore& s, std::string_view p) {
         return answer(s.list_calendar_events(payload<w::AccountIdPayload>(p).account_id));
       }},
      {"deleteCalendarEvent",
       [](MailStore& s, std::string_view p) {
         s.delete_calendar_event(payload<d::CalendarEventId>(p));
         return kNull;
       }},
      {"deleteCalendarEvents",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::CalendarScopePayload>(p);
         s.delete_calendar_events(v.account_id, v.calendar_id);
         return kNull;
       }},
      {"replaceCalendarEvents",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::ReplaceCalendarPayload>(p);
         s.replace_calendar_events(v.account_id, v.calendar_id, v.events);
         return kNull;
       }},
      {"saveCalendarSyncToken",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::TaskTokenPayload>(p);
         s.save_calendar_sync_token(v.account_id, v.list_id, v.token);
         return kNull;
       }},
      {"loadCalendarSyncToken",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::TaskTokenPayload>(p);
         return answer(s.load_calendar_sync_token(v.account_id, v.list_id));
       }},
      {"deleteCalendarSyncToken",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::TaskTokenPayload>(p);
         s.delete_calendar_sync_token(v.account_id, v.list_id);
         return kNull;
       }},
      // Contacts and recent recipients.
      {"upsertContact", [](MailStore& s, std::string_view p) { s.upsert_contact(payload<d::Contact>(p)); return kNull; }},
      {"replaceContacts",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::ReplaceContactsPayload>(p);
         s.replace_contacts(v.account_id, v.contacts);
         return kNull;
       }},
      {"listContacts",
       [](MailStore& s, std::string_view p) {
         return answer(s.list_contacts(payload<w::AccountIdPayload>(p).account_id));
       }},
      {"searchContacts",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::ContactSearchPayload>(p);
         return answer(s.search_contacts(v.account_id, v.query, v.limit));
       }},
      {"recordRecentRecipient",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::RecentRecipientPayload>(p);
         s.record_recent_recipient(v.email, v.display_name, v.account_id);
         return kNull;
       }},
      {"searchRecentRecipients",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::RecentSearchPayload>(p);
         // This store call takes the query before the account, the reverse of search_contacts()
         // above.
         return recent_recipients(s.search_recent_recipients(v.query, v.account_id, v.limit));
       }},
      // Phishing results and "not phishing" overrides.
      {"upsertPhishingScanResult",
       [](MailStore& s, std::string_view p) {
         s.upsert_phishing_scan_result(payload<d::PhishingScanPersistedRecord>(p));
         return kNull;
       }},
      {"upsertPhishingScanResults",
       [](MailStore& s, std::string_view p) {
         s.upsert_phishing_scan_results(payload<std::vector<d::PhishingScanPersistedRecord>>(p));
         return kNull;
       }},
      {"scanStoredMessagesForPhishing",
       [](MailStore& s, std::string_view p) {
         // Runs on the reading connection, as "scan" is none of the writing verbs; the scan only
         // looks things up. Keeping a result takes a separate upsertPhishingScanResult.
         return scan_stored_messages(s, payload<w::PhishingStoredScanPayload>(p));
       }},
      {"listMessagesWithoutPhishingScan",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::PhishingUnscannedPayload>(p);
         // The engine version comes from the scanner linked in here and not from the payload. It
         // is the same constant that scan_stored_messages() compares, so both judge a stored
         // result by the same version.
         return answer(s.list_messages_without_phishing_scan(
             v.account_id, v.after_provider_message_id,
             tovrin_security::heuristics::PhishingHeuristicsEngine::kEngineVersion, v.limit));
       }},
      {"loadPhishingScanResult",
       [](MailStore& s, std::string_view p) {
         auto id = payload<w::MessageIdPayload>(p).message_id;
         // An absent result is not an error: the optional goes to answer() as it is.
         return answer(s.load_phishing_scan_result(id.account_id, id.provider_message_id));
       }},
      {"insertPhishingNotPhishingRule",
       [](MailStore& s, std::string_view p) {
         auto id = payload<w::MessageIdPayload>(p).message_id;
         s.insert_phishing_not_phishing_rule(id.account_id, id.provider_message_id);
         return kNull;
       }},
      {"insertPhishingNotPhishingSender",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::PhishingSenderPayload>(p);
         s.insert_phishing_not_phishing_sender(v.account_id, v.sender_email_lower);
         return kNull;
       }},
      {"listPhishingNotPhishingRules",
       [](MailStore& s, std::string_view p) {
         return answer(s.list_phishing_not_phishing_rules(payload<w::AccountIdPayload>(p).account_id));
       }},
      {"deletePhishingNotPhishingRule",
       [](MailStore& s, std::string_view p) {
         // Takes the rule's own id, while insertPhishingNotPhishingRule above takes a message's.
         s.delete_phishing_not_phishing_rule(payload<d::Uuid>(p));
         return kNull;
       }},
      {"isMessageMarkedNotPhishing",
       [](MailStore& s, std::string_view p) {
         auto id = payload<w::MessageIdPayload>(p).message_id;
         return boolean(s.is_message_marked_not_phishing(id.account_id, id.provider_message_id));
       }},
      {"isSenderMarkedNotPhishing",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::PhishingSenderPayload>(p);
         return boolean(s.is_sender_marked_not_phishing(v.account_id, v.sender_email_lower));
       }},
      // The application log.
      {"appendLog", [](MailStore& s, std::string_view p) { s.append_log(payload<d::AppLogEntry>(p)); return kNull; }},
      {"listLogs",
       [](MailStore& s, std::string_view p) {
         auto v = payload<w::LogsSincePayload>(p);
         return answer(s.list_logs(v.since, v.limit));
       }},
      {"purgeLogs",
       [](MailStore& s, std::string_view p) {
         s.purge_logs(payload<w::PurgeLogsPayload>(p).older_than);
         return kNull;
       }},
      {"deleteAllLogs", [](MailStore& s, std::string_view) { s.delete_all_logs(); return kNull; }},
      // At rest: the connection's cached pages go.
      {"releasePageCache", [](MailStore& s, std::string_view) { s.release_page_cache(); return kNull; }},
  };
  return table;
}

}  // namespace

std::size_t operation_count() { return handlers().size(); }

// Decides which connection invoke_json() uses. An operation that changes the store has to begin
// with one of these verbs, or its verb has to be added here; otherwise it would run on the reading
// connection.
bool writes(std::string_view operation) {
  // By the names' verbs; writeSourcePart reads the store (into the caller's file).
  static constexpr std::string_view kVerbs[] = {"upsert", "update", "delete",  "replace", "purge",    "commit",
                                                "clear",  "save",   "enqueue", "mark",    "withdraw", "insert",
                                                "record", "append", "seed",    "rebuild"};
  // Beginnings are compared with case: "seed" matches itself, while "isSeeded" does not and counts
  // as a read. The name need not exist: an unknown "upsertX" is sent to the writer and fails there
  // in dispatch().
  return std::any_of(std::begin(kVerbs), std::end(kVerbs),
                     [&](std::string_view verb) { return operation.starts_with(verb); });
}

std::string dispatch(MailStore& store, std::string_view operation, std::string_view payload_text) {
  const auto& table = handlers();
  auto it = table.find(operation);
  // The name is looked up before the payload is touched, so an unknown operation is reported as
  // such even when its payload is not valid JSON. Names match whole and with case.
  if (it == table.end()) throw StoreError::message("unknown store operation: " + std::string(operation));
  // What the handler throws is not caught here; it travels up to the handle's call(), which
  // translates it.
  return it->second(store, payload_text);
}

}  // namespace tovrin_ffi::store_bridge::store_invoke
