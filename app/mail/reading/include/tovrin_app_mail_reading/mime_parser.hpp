#pragma once
// The reader's MIME layer: the bridge to the core's body parser (one parse per raw source,
// cached by its SHA-256; a failing parser is an error, never a stopped process), the choice of
// the bodies the reader shows, the body-health tests, the raw-dump rescue, attachment bytes cut
// out of a raw source, and snippets. Pure functions of their arguments apart from the parse
// cache; safe from any thread. Core calls block: callers keep them off the GUI thread.

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrin_app/message.hpp"
#include "tovrin_bindings/records.hpp"

namespace tovrin_app::mime {

struct Parsed {
  std::optional<std::string> plainText;
  std::optional<std::string> htmlText;
  std::vector<MessageAttachment> attachments;  // metadata only
  std::vector<std::string> calendarBodies;     // the core reports none
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

struct ParseOutcome {
  Parsed parsed;
  // Set when the core's parser failed; `parsed` is then empty.
  std::optional<std::string> error;
};

// The core's body parser behind a small LRU cache keyed by the SHA-256 of the raw bytes, so a
// message version is parsed once however often its bodies are asked for.
class CoreMimeParser {
 public:
  using CoreParse = std::function<tovrin_bindings::ParsedBodiesFFI(const Bytes&)>;
  // Nothing: the core library's parser.
  explicit CoreMimeParser(CoreParse parse = {}, std::size_t cacheEntries = 16);
  static CoreMimeParser& shared();

  // Empty input gives the empty result. A parser failure is reported in `error` and not kept:
  // the next call asks the core again.
  ParseOutcome tryParse(const Bytes& raw);
  // How many times the core was asked (the cache's misses).
  std::size_t coreCalls() const;
  // Another parser (tests); empties the cache. Nothing: the core library's parser again.
  void replaceCoreParse(CoreParse parse);

 private:
  struct Entry {
    std::string digest;
    ParseOutcome outcome;
  };
  CoreParse parse_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // front: most recently used
  std::size_t calls_ = 0;
};

// ---- parse results

// The core's answer repaired (an HTML body that is a raw dump, an HTML document given as the
// plain body); the empty result when there is nothing or the parser failed.
Parsed parse(const Bytes& raw);
ParseOutcome parseChecked(const Bytes& raw);
Parsed normalizeParsed(Parsed parsed);
// The message with bodies and attachments re-derived from its raw source. When the parser
// fails, the raw source itself becomes the plain body (shown as inert text).
Message messageApplyingDecodedRFC822(const Message& message);
// The same in place: the source is not copied.
void applyDecodedRFC822(Message& message);

// ---- display bodies

struct DisplayBodies {
  std::optional<std::string> html;
  std::optional<std::string> plain;
  friend bool operator==(const DisplayBodies&, const DisplayBodies&) = default;
};
DisplayBodies displayBodies(const Message& message);
std::optional<std::string> resolvedDisplayHtml(const Message& message);
bool needsStoreBodyHydration(const Message& message);

// ---- shape tests and snippets

bool looksLikeRawMultipartDump(std::string_view text);
bool isLikelyEmptyHtmlShell(std::string_view html);
bool inMemoryHtmlLikelyMissingStoredHead(std::string_view html);
std::optional<std::string> sanitizedBody(const std::optional<std::string>& text);
std::string stripHtmlTagsLoose(std::string_view html);
std::optional<std::string> displaySnippet(const Parsed& parsed, std::size_t maxLen);
std::optional<std::string> htmlSnippet(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                                       std::size_t maxLen);

// ---- raw-dump rescue

std::optional<std::string> rescueHTMLFromDump(std::string_view dump);
std::optional<std::string> rescuePlainFromDump(std::string_view dump);
Message rescueFromRawDump(const Message& message);
// The rescue on the bodies alone, and in place: neither copies the message's source.
struct RescuedBodies {
  std::optional<SharedText> html;
  std::optional<std::string> plain;
};
RescuedBodies rescuedFromRawDump(const std::optional<SharedText>& html, const std::optional<std::string>& plain);
void applyRescueFromRawDump(Message& message);

// ---- attachment bytes from a raw source

struct DecodedAttachment {
  MessageAttachment meta;
  Bytes data;
  friend bool operator==(const DecodedAttachment&, const DecodedAttachment&) = default;
};
std::optional<DecodedAttachment> decodeAttachment(const Bytes& rawRFC822, std::int64_t partIndex);
// The part a "cid:" reference in the HTML names (its Content-ID, angle brackets and letter case
// of the id aside), transfer-decoded; nothing when no part carries it.
std::optional<DecodedAttachment> decodeInlinePart(const Bytes& rawRFC822, std::string_view contentId);

// The byte and line helpers behind it (named for their tests).
namespace detail {
using HeaderMap = std::vector<std::pair<std::string, std::string>>;  // unique lower-cased names
std::string normalizeCRLF(std::string_view data);
std::optional<std::pair<std::string, std::string>> splitHeaderBody(std::string_view data);
HeaderMap parseHeaders(std::string_view headerBytes);
const std::string* header(const HeaderMap& map, std::string_view name);
std::optional<std::string> boundaryFromContentType(std::string_view contentType);
std::optional<std::string> paramValue(std::string_view headerValue, std::string_view name);
std::optional<std::string> filenameFromHeaders(const HeaderMap& headers);
std::vector<std::string> splitMultipartIntoParts(std::string_view body, std::string_view boundary);
std::string decodeTransfer(std::string_view data, std::string_view encoding, bool allowQuotedPrintableHeuristic);
std::string decodeQuotedPrintable(std::string_view data);
bool isValidUtf8(std::string_view s) noexcept;
// Invalid sequences become U+FFFD.
std::string toValidUtf8(std::string_view s);
}  // namespace detail

// The body rules of the message record, answered by this layer.
class ReaderMimeServices final : public MimeBodyServices {
 public:
  static const ReaderMimeServices& shared();
  bool needsStoreBodyHydration(const Message& message) const override;
  MimeBodyServices::DisplayBodies displayBodies(const Message& message) const override;
  std::optional<MimeBodyServices::DecodedAttachment> decodeAttachment(const Bytes& rawRFC822,
                                                                      std::int64_t partIndex) const override;
};

}  // namespace tovrin_app::mime
