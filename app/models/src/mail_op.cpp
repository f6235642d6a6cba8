/*
 * Carries queued mail operations between MailOpRecord and JSON, hashes them, and builds the text
 * of PersistenceError. Single records and plain arrays go through the generated coders, where the
 * first bad element fails the whole read. decodeMailOpRecords instead decodes each element
 * separately and sets the unreadable ones aside with their position and error.
 */
#include "record_coders.hpp"
#include "tovrin_app/mail_store.hpp"

namespace tovrin_app {

using namespace json_io;

// Only the unknown case shows the caller's message in what(); the other cases use fixed text,
// though message_ keeps the given one.
PersistenceError::PersistenceError(Case c, std::string message)
    : std::runtime_error(c == Case::unknown               ? message
                         : c == Case::invalidDatabasePath ? std::string("invalid database path")
                                                          : std::string("missing application data folder")),
      case_(c),
      message_(std::move(message)) {}

std::size_t hashValue(const MailOpRecord& r) noexcept {
  // The presence flag is mixed in first, so a missing text and an empty one feed different input
  // to the hash.
  auto optText = [](std::size_t& s, const std::optional<std::string>& v) {
    hashCombine(s, v ? 1 : 0);
    if (v) hashCombine(s, std::hash<std::string>{}(*v));
  };
  std::size_t s = hashValue(r.id);
  hashCombine(s, hashValue(r.accountId));
  hashCombine(s, std::hash<std::string_view>{}(rawValue(r.type)));
  hashCombine(s, std::hash<std::string>{}(r.payloadJSON));
  hashCombine(s, static_cast<std::size_t>(r.attempts));
  hashCombine(s, static_cast<std::size_t>(r.nextRunAt.time_since_epoch().count()));
  optText(s, r.lastError);
  hashCombine(s, static_cast<std::size_t>(r.createdAt.time_since_epoch().count()));
  optText(s, r.dedupKey);
  return s;
}

void encodeRecord(Json& o, const MailOpRecord& r) {
  // The operation's own id is written in upper case, while accountId goes through encode, which
  // writes lower case.
  o["id"] = r.id.upperText();
  o["accountId"] = encode(r.accountId);
  o["type"] = encode(r.type);
  o["payloadJSON"] = r.payloadJSON;
  o["attempts"] = r.attempts;
  o["nextRunAt"] = encode(r.nextRunAt);
  // An absent value writes no key, and opt reads a missing key back as empty, so the round trip
  // holds.
  putOpt(o, "lastError", r.lastError);
  o["createdAt"] = encode(r.createdAt);
  putOpt(o, "dedupKey", r.dedupKey);
}

void decodeRecord(const Json& j, MailOpRecord& r, const std::string& path) {
  Obj o(j, path);
  o.req("id", r.id);
  o.req("accountId", r.accountId);
  o.req("type", r.type);
  o.req("payloadJSON", r.payloadJSON);
  o.req("attempts", r.attempts);
  o.req("nextRunAt", r.nextRunAt);
  o.opt("lastError", r.lastError);
  o.req("createdAt", r.createdAt);
  o.opt("dedupKey", r.dedupKey);
}

TOVRIN_APP_JSON_CODERS(MailOpRecord)

MailOpBatch decodeMailOpRecords(std::string_view text) {
  // Malformed text or a top-level value that is no array still fails the whole batch; only errors
  // inside an element are set aside.
  const auto a = parse(text);
  if (!a.is_array()) mismatch(std::string(), "an array", a);
  MailOpBatch batch;
  std::size_t k = 0;
  for (const auto& e : a) {
    MailOpRecord r;
    try {
      decodeRecord(e, r, element(std::string(), k));
      batch.ops.push_back(std::move(r));
    } catch (const JsonDecodeError& err) {
      UnreadableMailOp bad;
      bad.index = k;
      // Whatever can be recovered is copied: id and type are taken only when they are strings,
      // whether or not they are valid.
      if (e.is_object()) {
        if (auto it = e.find("id"); it != e.end() && it->is_string()) bad.idText = it->get<std::string>();
        if (auto it = e.find("type"); it != e.end() && it->is_string()) bad.typeText = it->get<std::string>();
      }
      bad.error = err.what();
      bad.rawJson = dump(e);
      batch.setAside.push_back(std::move(bad));
    }
    // Advances for good and bad elements alike, so index is the position in the source array: if
    // the second of three fails, ops holds two and the bad entry has index 1.
    ++k;
  }
  return batch;
}

}  // namespace tovrin_app
