/*
 * Implements mail message values: choosing a sender, judging and repairing bodies, comparing and
 * hashing, and the JSON records shared with the core. A loaded message comes in through
 * messageFromJson, which takes the raw source out of the text first and leaves the other fields to
 * decodeRecord; messageToJson mirrors this by appending the source last. Body questions go through
 * a MimeBodyServices passed in by the caller, so these functions keep no parser of their own.
 * Equality and hashing cover the same chosen fields and read bodies only through a fingerprint, so
 * a changed field list must change in both.
 */
#include "tovrin_app/message.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "record_coders.hpp"
#include "tovrin_app/encoded_words.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

using namespace json_io;

// ---- helpers of the reader's HTML (shared rules) ----

std::uint64_t utf8FNV1a64(std::string_view text) noexcept {
  std::uint64_t h = 14695981039346656037ULL;
  for (char c : text) {
    // The cast matters where char is signed: a byte of 0x80 or above would sign-extend and flip
    // the upper bits of h, giving platform-dependent hashes. The XOR has to come before the
    // multiplication, as FNV-1a defines it.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

namespace {

// The search resumes after the inserted text, so a replacement is not scanned again. `from` must
// not be empty, because an empty needle matches at each position and the loop would not end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
  return s;
}

// Decodes only when an escaped opening tag shows up within the first 4096 graphemes; otherwise the
// text comes back as it was. Escaped code quoted further down in a normal page therefore stays
// escaped.
std::string decodeXmlEntityEncodedMarkupIfNeeded(std::string_view html) {
  const std::string head = text::lowercased(text::prefixGraphemes(html, 4096));
  if (!text::contains(head, "&lt;")) return std::string(html);
  bool markup = false;
  for (auto tag : {"&lt;html", "&lt;!doctype", "&lt;body", "&lt;div", "&lt;table"})
    markup = markup || text::contains(head, tag);
  if (!markup) return std::string(html);
  std::string s(html);
  s = replaceAll(std::move(s), "&lt;", "<");
  s = replaceAll(std::move(s), "&gt;", ">");
  s = replaceAll(std::move(s), "&quot;", "\"");
  s = replaceAll(std::move(s), "&apos;", "'");
  // The ampersand goes last so that one level of escaping is removed: "&amp;lt;" ends as "&lt;".
  // Decoded first, it would turn into "<" and become markup.
  return replaceAll(std::move(s), "&amp;", "&");
}

}  // namespace

// Handles two kinds of damage: a whole document stored entity-encoded, then single tags whose
// closing bracket stayed encoded. For example, <a href="x"&gt;Hi becomes <a href="x">Hi.
std::string maybeRepairStoredHTML(std::string_view html) {
  std::string s = decodeXmlEntityEncodedMarkupIfNeeded(html);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    const char c = s[i];
    // At the last character i + 1 equals the size, which compare accepts as an empty tail. After a
    // match i moves to the entity's semicolon and the loop steps past it, so that semicolon does
    // not trigger the next replacement.
    if ((c == '"' || c == '\'' || c == ';') && s.compare(i + 1, 4, "&gt;") == 0) {
      out += '>';
      i += 4;
    }
  }
  return out;
}

// ---- SharedText ----

SharedText::SharedText(std::string t) {
  auto p = std::make_shared<Payload>();
  p->text = std::move(t);
  payload_ = std::move(p);
}

// The hash is worked out on first use and kept in the payload, so holders of the same payload
// share one result; call_once lets several threads ask at the same time. It covers the first 4096
// graphemes, not the whole text.
std::uint64_t SharedText::prefixHash() const {
  std::call_once(payload_->once,
                 [this] { payload_->prefixHash = utf8FNV1a64(text::prefixGraphemes(payload_->text, 4096)); });
  return payload_->prefixHash;
}

// ---- colour categories ----

std::string serverCategoryLabel(MessageColorCategory c) {
  std::string s(rawValue(c));
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string gmailCategoryLabelName(MessageColorCategory c) { return "Tovrin/" + serverCategoryLabel(c); }

// The order of names decides: the first one that matches a category after trimming and lowercasing
// wins, and unknown names are passed over.
std::optional<MessageColorCategory> categoryFromGraphCategories(const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (auto c = fromRawValue<MessageColorCategory>(text::lowercased(text::trimmed(n)))) return c;
  return std::nullopt;
}

// Prefixed labels are tried first across the whole list, so one of them beats a bare category name
// that stands earlier. The prefix is matched with its exact case, the rest without regard to case;
// 7 is the length of the prefix that gmailCategoryLabelName writes.
std::optional<MessageColorCategory> categoryFromGmailLabelNames(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    const std::string_view t = text::trimmed(n);
    if (!t.starts_with("Tovrin/")) continue;
    if (auto c = fromRawValue<MessageColorCategory>(text::lowercased(t.substr(7)))) return c;
  }
  return categoryFromGraphCategories(names);
}

std::optional<MessageColorCategory> categoryFromGmailLabelIds(
    const std::vector<std::string>& ids, const std::unordered_map<std::string, std::string>& labelNameById) {
  std::vector<std::string> names;
  // Ids without a known name are dropped, and the others keep their order, which decides between
  // several category labels.
  for (const auto& id : ids)
    if (auto it = labelNameById.find(id); it != labelNameById.end()) names.push_back(it->second);
  return categoryFromGmailLabelNames(names);
}

// ---- addresses (parsing in address.cpp) ----

bool MailAddress::isUnknownSenderPlaceholder(std::string_view email) {
  // Only the address is lowercased, so an entry of kUnknownSenderPlaceholders has to be lower-case
  // to match.
  const std::string lowered = text::lowercased(text::trimmed(email));
  for (auto p : kUnknownSenderPlaceholders)
    if (lowered == p) return true;
  return false;
}

bool MailAddress::isUnknownSenderPlaceholder(const MailAddress& a) { return isUnknownSenderPlaceholder(a.email); }

// A light test, not address validation: "a@" passes.
bool MailAddress::isDeliverableEmail(std::string_view email) {
  const auto t = text::trimmed(email);
  return !t.empty() && text::contains(t, "@") && !isUnknownSenderPlaceholder(t);
}

// Tries from, then sender, then the account's own address. preferredName is used only in that last
// case; a deliverable from or sender is returned unchanged, even without a name. If the account
// address is blank too, the first placeholder stands in, so the email is not left blank by an
// empty setting.
MailAddress MailAddress::resolvingFrom(const std::optional<MailAddress>& from, const std::optional<MailAddress>& sender,
                                       std::string_view accountSmtpAddress,
                                       const std::optional<std::string>& preferredName) {
  if (from && isDeliverableEmail(from->email)) return *from;
  if (sender && isDeliverableEmail(sender->email)) return *sender;
  MailAddress out;
  if (preferredName) {
    const auto n = text::trimmed(*preferredName);
    if (!n.empty()) out.name = std::string(n);
  }
  const auto account = text::trimmed(accountSmtpAddress);
  out.email = account.empty() ? std::string(kUnknownSenderPlaceholders[0]) : std::string(account);
  return out;
}

// ---- message ----

Message::Message(AccountID account, std::string_view providerId)
    : id(account, providerId), accountId(account), providerMessageId(id.providerMessageId) {}

bool Message::isPlaceholderSyncSubject(std::string_view subject) {
  const auto t = text::trimmed(subject);
  return t.empty() || text::lowercased(t) == "(no subject)";
}

// One matching mailbox is enough, even when the message is in others as well.
bool Message::isInLocalOutbox() const {
  for (const auto& m : mailboxIds)
    if (m.providerMailboxId == "local-outbox") return true;
  return false;
}

// Negative sizes count as 0. Units step by 1024, with one decimal below 10: 1023 gives "1023
// bytes", 1536 gives "1.5 KB" and 10240 gives "10 KB".
std::string Message::sizeText(std::int64_t bytes) {
  constexpr std::array<const char*, 4> kUnits{"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
  if (value < 1024) return std::to_string(static_cast<std::int64_t>(value)) + " bytes";
  std::size_t unit = 0;
  value /= 1024;
  // The bound on unit keeps the index inside kUnits, so sizes past the last unit stay in TB with a
  // larger number.
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string Message::tooLargeSizeText() const {
  if (!tooLargeBytes) return {};
  return (tooLargeAtLeast ? "at least " : "") + sizeText(*tooLargeBytes);
}

// The notice takes the place of the stored snippet without changing it. With tooLargeBytes at
// 26214400 the row reads "Too large to download (25 MB)", or "(at least 25 MB)" when
// tooLargeAtLeast is set.
std::optional<std::string> Message::listSnippet() const {
  if (tooLargeBytes) return "Too large to download (" + tooLargeSizeText() + ")";
  return snippet;
}

std::uint64_t Message::bodyListDisplayFingerprint() const {
  std::uint64_t h = storeHasBodyPayload ? 1 : 0;
  // Each size gets its own multiplier, so the same length in a different field gives a different
  // value; plain XOR of the sizes would cancel out when two were equal. An absent body and an
  // empty one both add 0.
  h ^= static_cast<std::uint64_t>(bodyHtml ? bodyHtml->size() : 0) * 0x9e3779b185ebca87ULL;
  h ^= static_cast<std::uint64_t>(bodyPlain ? bodyPlain->size() : 0) * 0xc2b2ae3d27d4eb4fULL;
  h ^= static_cast<std::uint64_t>(rawRFC822 ? rawRFC822->size() : 0) * 0x165667b19e3779f9ULL;
  if (bodyHtml && !bodyHtml->empty()) h ^= bodyHtml->prefixHash();
  return h;
}

// Not a full comparison: recipients, threadId, labels, references and the sync states are left
// out, so two messages that differ only there are equal. The fingerprint stands last because it
// may have to hash text, and && skips it once an earlier field differs.
bool operator==(const Message& a, const Message& b) {
  return a.id == b.id && a.flags == b.flags && a.subject == b.subject && a.snippet == b.snippet &&
         a.receivedAt == b.receivedAt && a.from == b.from && a.mailboxIds == b.mailboxIds && a.category == b.category &&
         a.followUpAt == b.followUpAt && a.isImportant == b.isImportant &&
         a.storeHasBodyPayload == b.storeHasBodyPayload && a.attachments == b.attachments &&
         a.attachmentMetadataConfirmed == b.attachmentMetadataConfirmed && a.syncVersion == b.syncVersion &&
         a.tooLargeBytes == b.tooLargeBytes && a.tooLargeAtLeast == b.tooLargeAtLeast &&
         a.bodyListDisplayFingerprint() == b.bodyListDisplayFingerprint();
}

std::size_t hashValue(const MailAddress& a) noexcept {
  std::size_t s = 0;
  hashMix(s, a.name);
  hashCombine(s, std::hash<std::string>{}(a.email));
  return s;
}

std::size_t hashValue(const MessageAttachment& a) noexcept {
  std::size_t s = std::hash<std::string>{}(a.filename);
  hashCombine(s, std::hash<std::string>{}(a.mimeType));
  hashCombine(s, static_cast<std::size_t>(a.sizeBytes));
  hashMix(s, a.partIndex);
  hashMix(s, a.dataBase64);
  return s;
}

// Equal messages must hash alike, so only fields that operator== compares may be mixed in here.
std::size_t hashValue(const Message& m) noexcept {
  std::size_t s = hashValue(m.id);
  std::size_t flagBits = 0;
  // Each flag sets the bit at its enum value, so those values must stay below the bit width of
  // size_t.
  for (auto f : m.flags) flagBits |= std::size_t{1} << static_cast<int>(f);
  hashCombine(s, flagBits);
  hashCombine(s, std::hash<std::string>{}(m.subject));
  hashMix(s, m.snippet);
  hashCombine(s, static_cast<std::size_t>(m.receivedAt.time_since_epoch().count()));
  hashCombine(s, hashValue(m.from));
  // The count goes in ahead of the ids, which marks where this list ends and the next field
  // starts; attachments are treated the same way.
  hashCombine(s, m.mailboxIds.size());
  for (const auto& id : m.mailboxIds) hashCombine(s, hashValue(id));
  // Adding 1 keeps the category whose value is 0 apart from no category; tooLargeBytes uses the
  // same shift.
  hashCombine(s, m.category ? 1 + static_cast<std::size_t>(*m.category) : 0);
  hashCombine(s, m.followUpAt ? static_cast<std::size_t>(m.followUpAt->time_since_epoch().count()) : 0);
  hashCombine(s, m.isImportant);
  hashCombine(s, m.storeHasBodyPayload);
  hashCombine(s, m.attachments.size());
  for (const auto& a : m.attachments) hashCombine(s, hashValue(a));
  hashCombine(s, m.attachmentMetadataConfirmed);
  hashMix(s, m.syncVersion);
  hashCombine(s, m.tooLargeBytes ? static_cast<std::size_t>(*m.tooLargeBytes) + 1 : 0);
  hashCombine(s, m.tooLargeAtLeast);
  hashCombine(s, static_cast<std::size_t>(m.bodyListDisplayFingerprint()));
  return s;
}

// ---- body and header rules ----

bool Message::hasRenderableBodyInMemory() const {
  return (bodyHtml && !bodyHtml->empty()) || (bodyPlain && !bodyPlain->empty()) || (rawRFC822 && !rawRFC822->empty());
}

// An outbox message counts as ready even with an empty body. For others a non-empty body is not
// enough: the mime service may still ask for the stored one.
bool hasReaderBodyInMemory(const Message& m, const MimeBodyServices& mime) {
  if (m.isInLocalOutbox()) return true;
  return m.hasRenderableBodyInMemory() && !mime.needsStoreBodyHydration(m);
}

// The exact opposite of hasReaderBodyInMemory; a message in the local outbox never asks for its
// body to be loaded.
bool needsBodyMemoryHydration(const Message& m, const MimeBodyServices& mime) {
  if (m.isInLocalOutbox()) return false;
  return !hasReaderBodyInMemory(m, mime);
}

// Inline data comes first. If it is blank or does not decode, the part is cut from the raw source,
// which needs both a non-empty source and a part index; without them the result is empty.
std::optional<MimeBodyServices::DecodedAttachment> decodedPayload(const MessageAttachment& a, const Message& from,
                                                                  const MimeBodyServices& mime) {
  if (a.dataBase64) {
    const auto t = text::trimmed(*a.dataBase64);
    if (!t.empty()) {
      if (auto bytes = base64DecodeIgnoringJunk(t)) return MimeBodyServices::DecodedAttachment{a, std::move(*bytes)};
    }
  }
  if (from.rawRFC822 && !from.rawRFC822->empty() && a.partIndex)
    return mime.decodeAttachment(*from.rawRFC822, *a.partIndex);
  return std::nullopt;
}

// True does not promise that decodedPayload will succeed: inline data that is not blank is
// accepted here without checking that it is valid base64.
bool hasDecodablePayload(const MessageAttachment& a, const Message& in, const MimeBodyServices& mime) {
  // Told without decoding (a 25 MB attachment decoded costs several copies of it): its data is
  // at hand, or a source holds the part the core numbered when it listed the attachments: in
  // memory, or in the store (an empty source: read without it, as large messages are read).
  if (a.dataBase64 && !text::trimmed(*a.dataBase64).empty()) return true;
  if (in.rawRFC822 && a.partIndex && in.attachmentMetadataConfirmed) return true;
  // Reached when the cheap signs are missing, for instance when the attachment list is not
  // confirmed; only then is the cost of a real decode paid.
  return decodedPayload(a, in, mime).has_value();
}

// A single attachment without a payload is enough for true; a message without attachments gives
// false.
bool needsAttachmentPayloadHydration(const Message& m, const MimeBodyServices& mime) {
  for (const auto& a : m.attachments)
    if (!hasDecodablePayload(a, m, mime)) return true;
  return false;
}

// Changes m in place. Usable HTML is trimmed and repaired, and bodyPlain is then left alone.
void normalizeLoadedBodyForDisplay(Message& m, const MimeBodyServices& mime) {
  if (m.bodyHtml && !text::trimmed(m.bodyHtml->str()).empty() && !mime.needsStoreBodyHydration(m)) {
    m.bodyHtml = SharedText(maybeRepairStoredHTML(text::trimmed(m.bodyHtml->str())));
    return;
  }
  // Blank HTML, or a body the service still wants from the store, ends up here. Only the forms the
  // service returns are replaced; a missing one leaves the current value standing.
  auto bodies = mime.displayBodies(m);
  if (bodies.html) m.bodyHtml = SharedText(std::move(*bodies.html));
  if (bodies.plain) m.bodyPlain = std::move(*bodies.plain);
}

bool Message::needsListHeaderRepair() const {
  if (isPlaceholderSyncSubject(subject)) return true;
  if (from.name && !text::trimmed(*from.name).empty()) return false;
  if (text::trimmed(from.email).empty()) return false;
  return text::contains(from.email, "@") && !MailAddress::isUnknownSenderPlaceholder(from.email);
}

// Returns a copy in which gaps are filled from other; a real subject, a non-empty snippet and a
// usable sender address of this message are kept.
Message Message::mergingRicherListHeaders(const Message& other) const {
  Message out = *this;
  if (isPlaceholderSyncSubject(subject) && !isPlaceholderSyncSubject(other.subject)) out.subject = other.subject;
  const bool nameBlank = !from.name || text::trimmed(*from.name).empty();
  const bool otherNamed = other.from.name && !text::trimmed(*other.from.name).empty();
  if (nameBlank && otherNamed) out.from.name = other.from.name;
  if (MailAddress::isUnknownSenderPlaceholder(from.email) &&
      !MailAddress::isUnknownSenderPlaceholder(other.from.email)) {
    // A placeholder address gives up the whole sender, including any name it had, since that name
    // would otherwise stand beside someone else's address. A merely blank address takes over the
    // email only and keeps the name.
    out.from = other.from;
  } else if (text::trimmed(from.email).empty() && !text::trimmed(other.from.email).empty()) {
    out.from.email = other.from.email;
  }
  if ((!snippet || snippet->empty()) && other.snippet && !other.snippet->empty()) out.snippet = other.snippet;
  return out;
}

// ---- JSON ----

void encodeRecord(Json& o, const MailAddress& a) {
  putOpt(o, "name", a.name);
  o["email"] = a.email;
}

// Decoding the name is one-way: a record read and written again carries the readable name, not the
// encoded one.
void decodeRecord(const Json& j, MailAddress& a, const std::string& path) {
  Obj o(j, path);
  o.opt("name", a.name);
  o.req("email", a.email);
  // Some servers hand names over still encoded; every view shows them decoded.
  if (a.name) a.name = decodeEncodedWords(*a.name);
}

void encodeRecord(Json& o, const MessageAttachment& a) {
  o["filename"] = a.filename;
  o["mimeType"] = a.mimeType;
  o["sizeBytes"] = a.sizeBytes;
  putOpt(o, "partIndex", a.partIndex);
  putOpt(o, "dataBase64", a.dataBase64);
}

void decodeRecord(const Json& j, MessageAttachment& a, const std::string& path) {
  Obj o(j, path);
  o.req("filename", a.filename);
  o.req("mimeType", a.mimeType);
  o.req("sizeBytes", a.sizeBytes);
  o.opt("partIndex", a.partIndex);
  o.opt("dataBase64", a.dataBase64);
}

// The raw source travels under the core's key "rawRfc822": written there, and read from
// either spelling, so it is never dropped between the two layers.
namespace {
constexpr const char* kRawKey = "rawRfc822";
constexpr const char* kRawKeyLegacy = "rawRFC822";
}  // namespace

namespace {

// withSource is false only for messageToJson, which adds the source itself; a new field belongs
// here so that both ways of writing include it.
void encodeFields(Json& o, const Message& m, bool withSource) {
  o["id"] = encode(m.id);
  o["accountId"] = encode(m.accountId);
  o["providerMessageId"] = m.providerMessageId;
  putOpt(o, "threadId", m.threadId);
  o["mailboxIds"] = encode(m.mailboxIds);
  o["from"] = encode(m.from);
  o["to"] = encode(m.to);
  o["cc"] = encode(m.cc);
  o["bcc"] = encode(m.bcc);
  o["replyTo"] = encode(m.replyTo);
  o["subject"] = m.subject;
  o["receivedAt"] = encode(m.receivedAt);
  putOpt(o, "sentAt", m.sentAt);
  Json flags = Json::array();
  for (auto f : m.flags) flags.push_back(std::string(rawValue(f)));
  o["flags"] = std::move(flags);
  o["labels"] = m.labels;
  putOpt(o, "snippet", m.snippet);
  putOpt(o, "bodyPlain", m.bodyPlain);
  if (m.bodyHtml) o["bodyHtml"] = m.bodyHtml->str();
  if (m.rawRFC822 && withSource) o[kRawKey] = base64Encode(*m.rawRFC822);
  o["attachments"] = encode(m.attachments);
  putOpt(o, "internetMessageId", m.internetMessageId);
  putOpt(o, "inReplyTo", m.inReplyTo);
  o["references"] = m.references;
  putOpt(o, "syncVersion", m.syncVersion);
  o["isImportant"] = m.isImportant;
  putOpt(o, "followUpAt", m.followUpAt);
  putOpt(o, "category", m.category);
  o["storeHasBodyPayload"] = m.storeHasBodyPayload;
  o["attachmentMetadataConfirmed"] = m.attachmentMetadataConfirmed;
  putOpt(o, "syncReadState", m.syncReadState);
  putOpt(o, "syncStarredState", m.syncStarredState);
  putOpt(o, "syncDraftState", m.syncDraftState);
  putOpt(o, "tooLargeBytes", m.tooLargeBytes);
  // Written only when true; the reader takes a missing key as false.
  if (m.tooLargeAtLeast) o["tooLargeAtLeast"] = true;
}

}  // namespace

void encodeRecord(Json& o, const Message& m) { encodeFields(o, m, true); }

std::string messageToJson(const Message& m) {
  // The source, the bulk of a large message's record, is written straight into the text, after
  // the rest, in room made once: no tree holds it and the text is not grown by doubling.
  Json o;
  encodeFields(o, m, false);
  std::string text = json_io::dump(o);
  if (!m.rawRFC822) return text;
  std::string out;
  // The base64 length is rounded up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8
  // letters. The extra 16 cover the comma, key, quotes, colon and closing brace, so the text does
  // not have to be moved while the source is appended.
  out.reserve(text.size() + 16 + (m.rawRFC822->size() + 2) / 3 * 4);
  // Cuts off the closing brace to reopen the object, which relies on dump ending in exactly that
  // brace. The last append puts it back.
  out.append(text, 0, text.size() - 1).append(o.empty() ? "\"" : ",\"").append(kRawKey).append("\":\"");
  // Swapping with an empty string gives the memory back before the source is encoded; clear()
  // could keep it allocated.
  std::string().swap(text);
  json_io::appendBase64(out, *m.rawRFC822);
  out.append("\"}");
  return out;
}

void decodeRecord(const Json& j, Message& m, const std::string& path) {
  Obj o(j, path);
  o.req("id", m.id);
  o.req("accountId", m.accountId);
  o.req("providerMessageId", m.providerMessageId);
  o.opt("threadId", m.threadId);
  o.req("mailboxIds", m.mailboxIds);
  o.req("from", m.from);
  o.req("to", m.to);
  o.req("cc", m.cc);
  o.req("bcc", m.bcc);
  o.req("replyTo", m.replyTo);
  o.req("subject", m.subject);
  o.req("receivedAt", m.receivedAt);
  o.opt("sentAt", m.sentAt);
  std::vector<MessageFlag> flags;
  o.req("flags", flags);
  // The set drops repeated flags, so a flag listed twice counts once.
  m.flags = std::set<MessageFlag>(flags.begin(), flags.end());
  o.req("labels", m.labels);
  o.opt("snippet", m.snippet);
  o.opt("bodyPlain", m.bodyPlain);
  std::optional<std::string> html;
  o.opt("bodyHtml", html);
  if (html)
    m.bodyHtml = SharedText(std::move(*html));
  else
    m.bodyHtml.reset();
  // The current spelling wins when both are present; the older one is read only if the current key
  // has no value.
  const char* rawKey = o.hasValue(kRawKey) ? kRawKey : kRawKeyLegacy;
  // Decoded from the parsed text itself: a large source is held as its text and its bytes only.
  if (const Json* raw = o.find(rawKey); raw && !raw->is_null()) {
    const auto* text = raw->get_ptr<const std::string*>();
    if (!text) mismatch(child(path, rawKey), "a string", *raw);
    auto bytes = base64Decode(*text);
    // Bad base64 fails the whole record instead of loading a message without its source.
    if (!bytes) fail(Kind::dataCorrupted, child(path, rawKey), "the text is not valid base64");
    m.rawRFC822 = std::move(*bytes);
  } else {
    m.rawRFC822.reset();
  }
  o.req("attachments", m.attachments);
  o.opt("internetMessageId", m.internetMessageId);
  o.opt("inReplyTo", m.inReplyTo);
  o.req("references", m.references);
  o.opt("syncVersion", m.syncVersion);
  o.req("isImportant", m.isImportant);
  o.opt("followUpAt", m.followUpAt);
  o.opt("category", m.category);
  o.req("storeHasBodyPayload", m.storeHasBodyPayload);
  o.req("attachmentMetadataConfirmed", m.attachmentMetadataConfirmed);
  o.opt("syncReadState", m.syncReadState);
  o.opt("syncStarredState", m.syncStarredState);
  o.opt("syncDraftState", m.syncDraftState);
  o.opt("tooLargeBytes", m.tooLargeBytes);
  std::optional<bool> atLeast;
  o.opt("tooLargeAtLeast", atLeast);
  m.tooLargeAtLeast = atLeast.value_or(false);
}

TOVRIN_APP_JSON_CODERS(MailAddress)
TOVRIN_APP_JSON_CODERS(MessageAttachment)
TOVRIN_APP_JSON_CODERS(Message)

namespace {

// Where the top-level object's value under `key` is a string without escapes: the span of its
// letters (between the quotes). The scan follows strings and nesting, so a key's name inside
// another value or deeper down is never taken for it.
std::optional<std::pair<std::size_t, std::size_t>> topLevelPlainString(std::string_view text, std::string_view key) {
  int depth = 0;
  std::size_t i = 0;
  const auto skipSpace = [&](std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']') {
      --depth;
      ++i;
    } else if (c == '"') {
      const std::size_t begin = i + 1;
      std::size_t end = begin;
      bool escaped = false;
      while (end < text.size() && text[end] != '"') {
        // A backslash also skips the character after it, so an escaped quote does not end the
        // string. That may carry end past the text, which the >= test below covers.
        if (text[end] == '\\') {
          escaped = true;
          ++end;
        }
        ++end;
      }
      if (end >= text.size()) return std::nullopt;
      i = end + 1;
      // Depth 1 is the inside of the outermost object. i already stands behind the string, so
      // continue goes on with whatever follows it.
      if (depth != 1 || escaped || text.substr(begin, end - begin) != key) continue;
      std::size_t at = skipSpace(i);
      if (at >= text.size() || text[at] != ':') continue;  // a value, not a key
      at = skipSpace(at + 1);
      if (at >= text.size() || text[at] != '"') return std::nullopt;
      const std::size_t valueBegin = at + 1;
      // Stopping at a backslash as well as a quote shows whether the value has escapes; such a
      // value is left to the full parser. For {"rawRfc822":"QUI="} the span returned is 14 to 18,
      // the four letters without quotes.
      const std::size_t valueEnd = text.find_first_of("\"\\", valueBegin);
      if (valueEnd == std::string_view::npos || text[valueEnd] != '"') return std::nullopt;
      return std::make_pair(valueBegin, valueEnd);
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace

Message messageFromJson(std::string_view text) {
  // The source, the bulk of a large message's answer, is decoded straight from the text; the
  // rest is parsed from a copy without it, so the tree holds no copy of the source.
  std::optional<Bytes> source;
  std::string rest;
  if (const auto span = topLevelPlainString(text, kRawKey)) {
    source = base64Decode(text.substr(span->first, span->second - span->first));
    // If the base64 is bad, text stays whole, so decodeRecord meets the same value and reports the
    // error with its path.
    if (source) {
      rest.reserve(text.size() - (span->second - span->first) + 4);
      // The span excludes the quotes, so one more character is cut on each side:
      // {"rawRfc822":"QUI="} becomes {"rawRfc822":null}.
      rest.append(text.substr(0, span->first - 1)).append("null").append(text.substr(span->second + 1));
      text = rest;
    }
  }
  json_io::Json tree = json_io::parse(text);
  // text may be a view into rest, so rest can be released only after parsing, and text must not be
  // read from here on.
  std::string().swap(rest);
  Message m;
  decodeRecord(tree, m, std::string());
  // A second value under the key (the text's last one is the one that counts) was read already.
  const auto again = tree.find(kRawKey);
  // This has to follow decodeRecord, which clears rawRFC822 when it finds null under the key, or
  // fills it from the older spelling; the source taken out earlier then replaces either result.
  if (source && (again == tree.end() || again->is_null())) m.rawRFC822 = std::move(*source);
  return m;
}

}  // namespace tovrin_app
