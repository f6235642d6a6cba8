/*
 * Decodes one message record straight from JSON text by moving a single cursor forward, without
 * building a tree for the record. The reader's methods each take one token or value at the cursor
 * and leave it just behind, so callers must consume a value before asking for the next key or
 * element. Strings with escapes or non-ASCII bytes go to the JSON library; the rest is scanned by
 * hand. The record functions pass a chain of Path nodes down on the stack, which becomes text when
 * an error is thrown. readMessage drives them, notes the keys seen and checks the required ones at
 * the end.
 */
#include "answer_reader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "tovrin_app/raw_enum.hpp"

namespace tovrin_app::answer {

namespace {

using Kind = JsonDecodeError::Kind;

// As deep as the record coders allow; deeper text is refused, never recursed into.
constexpr int kMaxDepth = 64;

// Only here does a path become text, so a successful read pays nothing for it.
[[noreturn]] void fail(Kind kind, const Path& path, const std::string& detail) {
  throw JsonDecodeError(kind, path.text(), detail);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Builds the text from the root down, for example "mailboxIds[2].accountId". The root has neither
// key nor index and adds nothing. Nodes point at their parents, so each parent must outlive its
// children.
std::string Path::text() const {
  std::string head = parent ? parent->text() : std::string();
  if (isIndex) return head + "[" + std::to_string(index) + "]";
  if (key.empty()) return head;
  return head.empty() ? std::string(key) : head + "." + std::string(key);
}

// A NUL byte in the text also answers '\0'; atEnd tells the two apart by the pointer.
char Reader::peek() {
  while (p_ < end_ && isSpace(*p_)) ++p_;
  return p_ < end_ ? *p_ : '\0';
}

// Syntax errors carry an empty path, as the text itself is at fault and not one key.
void Reader::corrupt(const std::string& detail) {
  throw JsonDecodeError(Kind::dataCorrupted, std::string(), "the text is not valid JSON: " + detail);
}

// Never returns. The value is read to its end first, so where a string is expected "[1, 2]" gives
// typeMismatch, while a broken "[1," gives dataCorrupted.
void Reader::mismatch(const Path& path, const char* expected) {
  const char c = peek();
  const char* found = "a value";
  if (c == '{') found = "an object";
  else if (c == '[') found = "an array";
  else if (c == '"') found = "a string";
  else if (c == 't' || c == 'f') found = "a boolean";
  else if (c == 'n') found = "null";
  else if (c == '-' || (c >= '0' && c <= '9')) {
    bool integral = true;
    // Consumes the number to tell 3 ("an integer") from 3.5 ("a number"); this also validates it,
    // which is why numbers do not go through skip below.
    number(integral);
    found = integral ? "an integer" : "a number";
  } else {
    corrupt("unexpected character");
  }
  // The value must still be valid JSON for the mismatch to be the fault.
  if (c != '-' && (c < '0' || c > '9')) skip();
  fail(Kind::typeMismatch, path, std::string("expected ") + expected + " but found " + found);
}

void Reader::literal(std::string_view word) {
  // The length is tested first so that memcmp never reads past the end of the text.
  if (std::size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
    corrupt("unexpected character");
  p_ += word.size();
}

bool Reader::takeNull() {
  // A value that starts with 'n' must then be the whole word: "nul" throws instead of answering
  // false.
  if (peek() != 'n') return false;
  literal("null");
  return true;
}

void Reader::beginObject(const Path& path) {
  if (peek() != '{') mismatch(path, "an object");
  ++p_;
}

// `first` starts true and belongs to one object. `key` may point into keyScratch_, which all
// nesting levels share, so compare or copy it before reading the value: an inner object can
// overwrite it.
bool Reader::nextKey(bool& first, std::string_view& key) {
  char c = peek();
  // The closing brace is accepted only in place of a comma. In {"a":1,} the comma is taken first,
  // and the brace then fails the test for a quote.
  if (c == '}') {
    ++p_;
    return false;
  }
  if (!first) {
    if (c != ',') corrupt("expected ',' or '}'");
    ++p_;
    c = peek();
  }
  if (c != '"') corrupt("expected a key");
  const auto quoted = rawString();
  // A plain key is a view into the text with its quotes cut off. Backslashes, control characters
  // and non-ASCII bytes take the slower way, where the library decodes or refuses them. The casts
  // matter because char may be signed.
  if (quoted.find('\\') == std::string_view::npos && std::all_of(quoted.begin(), quoted.end(), [](char x) {
        return static_cast<unsigned char>(x) >= 0x20 && static_cast<unsigned char>(x) < 0x80;
      })) {
    key = quoted.substr(1, quoted.size() - 2);
  } else {
    keyScratch_ = decodeString(quoted);
    key = keyScratch_;
  }
  if (peek() != ':') corrupt("expected ':'");
  ++p_;
  first = false;
  return true;
}

void Reader::beginArray(const Path& path) {
  if (peek() != '[') mismatch(path, "an array");
  ++p_;
}

// Answers true after a comma without looking further. For [1,] the refusal therefore comes from
// the caller's value read, which meets the bracket.
bool Reader::nextElement(bool& first) {
  const char c = peek();
  if (c == ']') {
    ++p_;
    return false;
  }
  if (!first) {
    if (c != ',') corrupt("expected ',' or ']'");
    ++p_;
  }
  first = false;
  return true;
}

// The cursor must stand on the opening quote. Jumps from quote to quote and counts the backslashes
// before each: in "a\"b" the middle quote has one and is passed over, in "a\\" the last has two
// and closes the string.
std::string_view Reader::rawString() {
  const char* start = p_++;
  while (p_ < end_) {
    const auto* quote = static_cast<const char*>(std::memchr(p_, '"', std::size_t(end_ - p_)));
    if (!quote) break;
    // Escaped when an odd number of backslashes stands before it.
    std::size_t slashes = 0;
    while (quote - std::ptrdiff_t(slashes) - 1 > start && quote[-std::ptrdiff_t(slashes) - 1] == '\\') ++slashes;
    p_ = quote + 1;
    if (slashes % 2 == 0) return {start, std::size_t(p_ - start)};
  }
  // Moving to the end leaves nothing more to read before the error is thrown.
  p_ = end_;
  corrupt("unterminated string");
}

std::string Reader::decodeString(std::string_view quoted) {
  // Escapes and UTF-8 are checked and decoded by the JSON library, exactly as a whole parse does.
  try {
    // The quotes are part of the view, so the library sees a complete JSON text whose value can
    // only be a string; that makes the get_ref below valid.
    auto value = nlohmann::json::parse(quoted);
    return std::move(value.get_ref<std::string&>());
  } catch (const nlohmann::json::exception& e) {
    corrupt(e.what());
  }
}

std::string Reader::string(const Path& path) {
  if (peek() != '"') mismatch(path, "a string");
  // `start` is the first character after the quote; the way back below relies on that.
  const char* start = ++p_;
  // Plain ASCII without escapes is taken as it stands.
  while (p_ < end_) {
    const auto c = static_cast<unsigned char>(*p_);
    // Copies up to the closing quote and then steps over it, so "" gives an empty string.
    if (c == '"') return std::string(start, p_++);
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p_;
  }
  // Back to the opening quote, where rawString expects to start. Text that ran out also comes here
  // and is reported as unterminated.
  p_ = start - 1;
  return decodeString(rawString());
}

bool Reader::boolean(const Path& path) {
  const char c = peek();
  if (c == 't') {
    literal("true");
    return true;
  }
  if (c == 'f') {
    literal("false");
    return false;
  }
  mismatch(path, "a boolean");
}

// Follows the JSON grammar and needs a digit after the sign, the point and the exponent. A
// fraction or exponent clears `integral`, even for 1.0 or 1e2.
std::string_view Reader::number(bool& integral) {
  const char* start = p_;
  const auto digit = [this] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
  if (p_ < end_ && *p_ == '-') ++p_;
  if (!digit()) corrupt("invalid number");
  // A leading zero stands alone: for "012" the view is "0", and the '1' left over is refused when
  // the caller looks for a comma or bracket.
  if (*p_ == '0') {
    ++p_;
  } else {
    while (digit()) ++p_;
  }
  integral = true;
  if (p_ < end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (!digit()) corrupt("invalid number");
    while (digit()) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digit()) corrupt("invalid number");
    while (digit()) ++p_;
  }
  return {start, std::size_t(p_ - start)};
}

// Accepts whole numbers from -2^63 to 2^63-1, written without fraction or exponent.
std::int64_t Reader::integer(const Path& path) {
  const char c = peek();
  if (c != '-' && (c < '0' || c > '9')) mismatch(path, "an integer");
  bool integral = true;
  const auto text = number(integral);
  if (!integral) fail(Kind::typeMismatch, path, "expected an integer but found a number");
  if (text[0] == '-') {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Beyond 64 bits the JSON library reads a floating number.
    if (ec != std::errc() || end != text.data() + text.size())
      fail(Kind::typeMismatch, path, "expected an integer but found a number");
    return v;
  }
  // Read unsigned first to tell two failures apart: 9223372036854775808 fits 64 unsigned bits and
  // is dataCorrupted, while 18446744073709551616 does not and counts as a floating number, a
  // typeMismatch.
  std::uint64_t u = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
  if (ec != std::errc() || end != text.data() + text.size())
    fail(Kind::typeMismatch, path, "expected an integer but found a number");
  if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    fail(Kind::dataCorrupted, path, "the number does not fit a 64-bit signed integer");
  return static_cast<std::int64_t>(u);
}

std::string_view Reader::skip() {
  // Passes leading space so that the returned view starts at the value itself. The view points
  // into the reader's text and lives only as long as that.
  peek();
  const char* start = p_;
  skipChecked(0);
  return {start, std::size_t(p_ - start)};
}

void Reader::skipChecked(int depth) {
  // The value skip starts on has depth 0, so a value at depth 64 is still read and anything inside
  // it, at depth 65, is refused. This bounds the recursion on the stack.
  if (depth > kMaxDepth) corrupt("the JSON text nests deeper than " + std::to_string(kMaxDepth));
  const char c = peek();
  switch (c) {
    case '{': {
      ++p_;
      std::string_view key;
      // The key is checked but not used; nextKey has also taken the colon, so the value comes
      // next.
      for (bool first = true; nextKey(first, key);) skipChecked(depth + 1);
      return;
    }
    case '[': {
      ++p_;
      for (bool first = true; nextElement(first);) skipChecked(depth + 1);
      return;
    }
    case '"': {
      // string reports a path only for a wrong type, which cannot happen after the quote was seen,
      // so an empty path will do.
      static const Path nowhere;
      string(nowhere);
      return;
    }
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: {
      bool integral = true;
      if (c == '-' || (c >= '0' && c <= '9')) {
        number(integral);
        return;
      }
      corrupt(c ? "unexpected character" : "unexpected end of text");
    }
  }
}

// Counts opening and closing brackets without telling their kinds apart, so "[1}" passes as one
// value here. A container that never closes runs to the end of the text.
std::string_view Reader::skipUnchecked() {
  peek();
  const char* start = p_;
  if (p_ < end_ && (*p_ == '{' || *p_ == '[')) {
    int depth = 0;
    while (p_ < end_) {
      const char c = *p_;
      // Strings are jumped whole, so that a bracket inside one, as in ["]"], does not change the
      // depth.
      if (c == '"') {
        rawString();
        continue;
      }
      ++p_;
      if (c == '{' || c == '[')
        ++depth;
      else if ((c == '}' || c == ']') && --depth == 0)
        break;
    }
  } else if (p_ < end_ && *p_ == '"') {
    rawString();
  } else {
    while (p_ < end_ && *p_ != ',' && *p_ != ']' && *p_ != '}' && !isSpace(*p_)) ++p_;
  }
  return {start, std::size_t(p_ - start)};
}

// ---- the message record

namespace {

template <class E>
E enumValue(Reader& r, const Path& path) {
  // The raw value is decoded before it is compared, so an escaped spelling of a known value
  // matches too.
  const auto s = r.string(path);
  const auto v = fromRawValue<E>(s);
  if (!v) fail(Kind::dataCorrupted, path, "cannot initialize from invalid raw value \"" + s + "\"");
  return *v;
}

Instant instant(Reader& r, const Path& path) {
  const auto s = r.string(path);
  const auto v = parseInstant(s);
  if (!v) fail(Kind::dataCorrupted, path, "expected an ISO 8601 date, found \"" + s + "\"");
  return *v;
}

Uuid uuid(Reader& r, const Path& path) {
  const auto s = r.string(path);
  const auto v = Uuid::parse(s);
  if (!v) fail(Kind::dataCorrupted, path, "attempted to decode a UUID from invalid text \"" + s + "\"");
  return *v;
}

[[noreturn]] void missing(const Path& path, std::string_view key) {
  // The path names the absent key itself, not only the object that lacks it.
  fail(Kind::keyNotFound, path.child(key), "no value associated with key \"" + std::string(key) + "\"");
}

[[noreturn]] void nullValue(const Path& path) { fail(Kind::valueNotFound, path, "expected a value but found null"); }

// Reads an object's keys in any order; `field` answers false for keys it does not know.
template <class Field>
void object(Reader& r, const Path& path, Field&& field) {
  // `field` must consume the value of a key it accepts, and must leave it untouched when it
  // answers false, because skip then takes it.
  r.beginObject(path);
  std::string_view key;
  for (bool first = true; r.nextKey(first, key);)
    if (!field(key)) r.skip();
}

// A required value: present and not null.
template <class Read>
void required(Reader& r, const Path& at, Read&& read) {
  // Tested before the read so that null gives valueNotFound; the typed readers would report a
  // typeMismatch.
  if (r.takeNull()) nullValue(at);
  read();
}

AccountID accountId(Reader& r, const Path& path) {
  // A UUID text; failing that, {"rawValue": UUID text}.
  if (r.peek() == '"') {
    const auto s = r.string(path);
    // A string that is no UUID is reported as a wrong type, since the object form is the other one
    // accepted.
    if (auto v = Uuid::parse(s)) return AccountID(*v);
    fail(Kind::typeMismatch, path, "expected an object but found a string");
  }
  std::optional<Uuid> raw;
  object(r, path, [&](std::string_view key) {
    if (key != "rawValue") return false;
    const auto at = path.child("rawValue");
    required(r, at, [&] { raw = uuid(r, at); });
    return true;
  });
  if (!raw) missing(path, "rawValue");
  return AccountID(*raw);
}

// MailboxID and MessageID: an account and the provider's id under `idKey`.
template <class Id>
Id scopedId(Reader& r, const Path& path, std::string_view idKey) {
  // Optionals record which keys came, in whatever order. If a key is repeated, the last value
  // stays.
  std::optional<AccountID> account;
  std::optional<std::string> id;
  object(r, path, [&](std::string_view key) {
    if (key == "accountId") {
      const auto at = path.child("accountId");
      required(r, at, [&] { account = accountId(r, at); });
    } else if (key == idKey) {
      const auto at = path.child(idKey);
      required(r, at, [&] { id = r.string(at); });
    } else {
      return false;
    }
    return true;
  });
  if (!account) missing(path, "accountId");
  if (!id) missing(path, idKey);
  return Id::verbatim(*account, std::move(*id));
}

template <class T, class Read>
void array(Reader& r, const Path& path, std::vector<T>& out, Read&& read) {
  r.beginArray(path);
  // Clearing makes a repeated key replace the earlier list instead of adding to it. Elements are
  // read without a null test, so a null among strings is a typeMismatch at its index.
  out.clear();
  std::size_t k = 0;
  for (bool first = true; r.nextElement(first);) {
    const auto at = path.element(k++);
    out.push_back(read(at));
  }
}

std::vector<std::string> strings(Reader& r, const Path& path) {
  std::vector<std::string> out;
  array(r, path, out, [&](const Path& at) { return r.string(at); });
  return out;
}

MailAddress address(Reader& r, const Path& path) {
  MailAddress a;
  // Presence is kept apart from the value, because an empty email text is still a present one.
  bool email = false;
  object(r, path, [&](std::string_view key) {
    if (key == "name") {
      if (r.takeNull())
        a.name.reset();
      else
        a.name = r.string(path.child("name"));
    } else if (key == "email") {
      const auto at = path.child("email");
      required(r, at, [&] { a.email = r.string(at); });
      email = true;
    } else {
      return false;
    }
    return true;
  });
  if (!email) missing(path, "email");
  return a;
}

std::vector<MailAddress> addresses(Reader& r, const Path& path) {
  std::vector<MailAddress> out;
  array(r, path, out, [&](const Path& at) { return address(r, at); });
  return out;
}

MessageAttachment attachment(Reader& r, const Path& path) {
  MessageAttachment a;
  // One bit for each required key: 1 filename, 2 mimeType, 4 sizeBytes. With filename and
  // sizeBytes read it is 5, and mimeType is reported missing.
  unsigned seen = 0;
  object(r, path, [&](std::string_view key) {
    if (key == "filename") {
      const auto at = path.child("filename");
      required(r, at, [&] { a.filename = r.string(at); });
      seen |= 1;
    } else if (key == "mimeType") {
      const auto at = path.child("mimeType");
      required(r, at, [&] { a.mimeType = r.string(at); });
      seen |= 2;
    } else if (key == "sizeBytes") {
      const auto at = path.child("sizeBytes");
      required(r, at, [&] { a.sizeBytes = r.integer(at); });
      seen |= 4;
    } else if (key == "partIndex") {
      if (r.takeNull())
        a.partIndex.reset();
      else
        a.partIndex = r.integer(path.child("partIndex"));
    } else if (key == "dataBase64") {
      if (r.takeNull())
        a.dataBase64.reset();
      else
        a.dataBase64 = r.string(path.child("dataBase64"));
    } else {
      return false;
    }
    return true;
  });
  if (!(seen & 1)) missing(path, "filename");
  if (!(seen & 2)) missing(path, "mimeType");
  if (!(seen & 4)) missing(path, "sizeBytes");
  return a;
}

// The keys of the message record, in the order the core writes them.
enum Key : int {
  kId, kAccountId, kProviderMessageId, kThreadId, kMailboxIds, kFrom, kTo, kCc, kBcc, kReplyTo, kSubject,
  kReceivedAt, kSentAt, kFlags, kLabels, kSnippet, kBodyPlain, kBodyHtml, kRaw, kRawLegacy, kAttachments,
  kInternetMessageId, kInReplyTo, kReferences, kSyncVersion, kIsImportant, kFollowUpAt, kCategory,
  kStoreHasBodyPayload, kAttachmentMetadataConfirmed, kSyncReadState, kSyncStarredState, kSyncDraftState,
  kTooLargeBytes, kTooLargeAtLeast, kKeyCount
};
// Must keep the order of Key, as the enumerator is the index into this table. A name left out
// would still compile, with an empty view filling the end.
constexpr std::array<std::string_view, kKeyCount> kKeys{
    "id", "accountId", "providerMessageId", "threadId", "mailboxIds", "from", "to", "cc", "bcc", "replyTo",
    "subject", "receivedAt", "sentAt", "flags", "labels", "snippet", "bodyPlain", "bodyHtml", "rawRfc822",
    "rawRFC822", "attachments", "internetMessageId", "inReplyTo", "references", "syncVersion", "isImportant",
    "followUpAt", "category", "storeHasBodyPayload", "attachmentMetadataConfirmed", "syncReadState",
    "syncStarredState", "syncDraftState", "tooLargeBytes", "tooLargeAtLeast"};
// Keys that must be present and not null. A key listed here must be handled in the second switch
// of readMessage, after the null test.
constexpr std::array<int, 18> kRequired{
    kId,     kAccountId,  kProviderMessageId, kMailboxIds,  kFrom,        kTo,
    kCc,     kBcc,        kReplyTo,           kSubject,     kReceivedAt,  kFlags,
    kLabels, kAttachments, kReferences,       kIsImportant, kStoreHasBodyPayload, kAttachmentMetadataConfirmed};

// `hint` is the place after the last known key. After "from" (5) it is 6, so "to" matches with one
// comparison; records in the usual order avoid the scan. It can equal kKeyCount after the last
// key, hence the bound.
int keyIndex(std::string_view key, int hint) {
  if (hint < kKeyCount && kKeys[std::size_t(hint)] == key) return hint;
  for (int k = 0; k < kKeyCount; ++k)
    if (kKeys[std::size_t(k)] == key) return k;
  return -1;
}

template <class T, class Read>
void optionalValue(Reader& r, std::optional<T>& out, Read&& read) {
  if (r.takeNull())
    out.reset();
  else
    out = read();
}

}  // namespace

// An optional key that is absent leaves its field of `m` as it was; null resets it. If a key comes
// twice, the last one counts. When this throws, `m` may be partly filled.
void readMessage(Reader& r, Message& m, const Path& path) {
  // One bit per Key. There are more than 32 keys, so the shifted 1 must be 64 bits wide too.
  std::uint64_t seen = 0;
  std::optional<std::string> raw;
  std::string_view legacyRaw;  // read only when the core's spelling has no value
  std::vector<MessageFlag> flags;
  int hint = 0;
  r.beginObject(path);
  std::string_view name;
  for (bool first = true; r.nextKey(first, name);) {
    const int key = keyIndex(name, hint);
    if (key < 0) {
      r.skip();
      continue;
    }
    hint = key + 1;
    // Takes the name from the table and not from `name`, whose text may be overwritten while the
    // value is read.
    const auto at = path.child(kKeys[std::size_t(key)]);
    seen |= std::uint64_t{1} << key;
    // Keys that may be null are read here and go on to the next key; the others fall through to
    // the null test below.
    switch (key) {
      case kThreadId: optionalValue(r, m.threadId, [&] { return r.string(at); }); continue;
      case kSentAt: optionalValue(r, m.sentAt, [&] { return instant(r, at); }); continue;
      case kSnippet: optionalValue(r, m.snippet, [&] { return r.string(at); }); continue;
      case kBodyPlain: optionalValue(r, m.bodyPlain, [&] { return r.string(at); }); continue;
      case kBodyHtml:
        if (r.takeNull())
          m.bodyHtml.reset();
        else
          m.bodyHtml = SharedText(r.string(at));
        continue;
      case kRaw: optionalValue(r, raw, [&] { return r.string(at); }); continue;
      // Kept as a view, with its syntax checked but not its type. A wrong type here is reported
      // only if this value is used in the end.
      case kRawLegacy: legacyRaw = r.skip(); continue;
      case kInternetMessageId: optionalValue(r, m.internetMessageId, [&] { return r.string(at); }); continue;
      case kInReplyTo: optionalValue(r, m.inReplyTo, [&] { return r.string(at); }); continue;
      case kSyncVersion: optionalValue(r, m.syncVersion, [&] { return r.string(at); }); continue;
      case kFollowUpAt: optionalValue(r, m.followUpAt, [&] { return instant(r, at); }); continue;
      case kCategory: optionalValue(r, m.category, [&] { return enumValue<MessageColorCategory>(r, at); }); continue;
      case kSyncReadState: optionalValue(r, m.syncReadState, [&] { return r.boolean(at); }); continue;
      case kSyncStarredState: optionalValue(r, m.syncStarredState, [&] { return r.boolean(at); }); continue;
      case kSyncDraftState: optionalValue(r, m.syncDraftState, [&] { return r.boolean(at); }); continue;
      case kTooLargeBytes: optionalValue(r, m.tooLargeBytes, [&] { return r.integer(at); }); continue;
      case kTooLargeAtLeast: {
        std::optional<bool> atLeast;
        optionalValue(r, atLeast, [&] { return r.boolean(at); });
        m.tooLargeAtLeast = atLeast.value_or(false);
        continue;
      }
      default: break;
    }
    if (r.takeNull()) nullValue(at);
    switch (key) {
      case kId: m.id = scopedId<MessageID>(r, at, "providerMessageId"); break;
      case kAccountId: m.accountId = accountId(r, at); break;
      case kProviderMessageId: m.providerMessageId = r.string(at); break;
      case kMailboxIds:
        array(r, at, m.mailboxIds, [&](const Path& e) { return scopedId<MailboxID>(r, e, "providerMailboxId"); });
        break;
      case kFrom: m.from = address(r, at); break;
      case kTo: m.to = addresses(r, at); break;
      case kCc: m.cc = addresses(r, at); break;
      case kBcc: m.bcc = addresses(r, at); break;
      case kReplyTo: m.replyTo = addresses(r, at); break;
      case kSubject: m.subject = r.string(at); break;
      case kReceivedAt: m.receivedAt = instant(r, at); break;
      case kFlags: array(r, at, flags, [&](const Path& e) { return enumValue<MessageFlag>(r, e); }); break;
      case kLabels: m.labels = strings(r, at); break;
      case kAttachments: array(r, at, m.attachments, [&](const Path& e) { return attachment(r, e); }); break;
      case kReferences: m.references = strings(r, at); break;
      case kIsImportant: m.isImportant = r.boolean(at); break;
      case kStoreHasBodyPayload: m.storeHasBodyPayload = r.boolean(at); break;
      case kAttachmentMetadataConfirmed: m.attachmentMetadataConfirmed = r.boolean(at); break;
      default: break;
    }
  }
  // Reports the first missing key in the order of kRequired, whatever the order in the text.
  for (const int key : kRequired)
    if (!(seen & (std::uint64_t{1} << key))) missing(path, kKeys[std::size_t(key)]);
  // The set drops repeated flags and replaces any that `m` held before.
  m.flags = std::set<MessageFlag>(flags.begin(), flags.end());
  // The core's spelling wins when it has a value; the older one is read otherwise.
  auto rawAt = path.child(kKeys[kRaw]);
  if (!raw && !legacyRaw.empty()) {
    rawAt = path.child(kKeys[kRawLegacy]);
    // A second reader over the kept text, as the first one has long moved past it. A null here
    // leaves `raw` empty.
    Reader legacy(legacyRaw);
    optionalValue(legacy, raw, [&] { return legacy.string(rawAt); });
  }
  if (raw) {
    auto bytes = base64Decode(*raw);
    // rawAt names the spelling that supplied the text, so the error points at the right key.
    if (!bytes) fail(Kind::dataCorrupted, rawAt, "the text is not valid base64");
    m.rawRFC822 = std::move(*bytes);
  }
}

}  // namespace tovrin_app::answer
