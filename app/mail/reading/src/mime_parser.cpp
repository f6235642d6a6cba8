/*
 * Turns the raw source of a mail message into display bodies, snippets and attachment bytes. Raw
 * bytes go through CoreMimeParser, which keeps recent outcomes by digest; normalizeParsed then
 * moves misplaced HTML or rescues it from a multipart dump, and displayBodies merges the result
 * with the bodies stored on the message. Attachment bytes take another path: the source is split
 * here by the functions in detail and walked part by part until the wanted index or content id is
 * met. The shared parser holds the mutable state, its cache, counter and parse function, under one
 * mutex. A failed parse travels as an error in ParseOutcome, while a search that finds nothing
 * returns an unset optional.
 */
#include "tovrin_app_mail_reading/mime_parser.hpp"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <unordered_map>

#include "digest.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_bindings/functions.hpp"

namespace tovrin_app::mime {

namespace {

// True when the text has at most `n` user-perceived characters.
bool atMostGraphemes(std::string_view s, std::size_t n) {
  // A character takes at least one byte, so a text of n bytes or fewer passes without being
  // segmented. A longer one passes only when its first n characters already cover all of it.
  if (s.size() <= n) return true;
  return text::prefixGraphemes(s, n).size() == s.size();
}

std::string firstGraphemes(std::string_view s, std::size_t n) { return text::prefixGraphemes(s, n); }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Cut at every line feed; a carriage return before it stays on its line.
std::vector<std::string_view> lines(std::string_view s) {
  // The rest after the last line feed is added even when empty, so "a\n" gives "a" and "", and an
  // empty text gives one empty line. The views point into s, which has to outlive them.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      break;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string_view trimBlanks(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Takes off every quote at either end, paired or not.
std::string_view stripQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// One pass; an in-place replace would move the tail once per hit.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The searched text must not be empty: it would match at each position without moving start
  // forward, and the loop would not end. Inserted text is not searched again within one call.
  std::size_t at = s.find(from);
  if (at == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0;
  while (at != std::string::npos) {
    out.append(s, start, at - start);
    out += to;
    start = at + from.size();
    at = s.find(from, start);
  }
  out.append(s, start, std::string::npos);
  return out;
}

std::optional<std::string> repairedHtml(const std::optional<SharedText>& html) {
  if (!html) return std::nullopt;
  return maybeRepairStoredHTML(html->str());
}

bool headInPrefix(std::string_view html) {
  return text::containsIgnoringCase(firstGraphemes(html, 16384), "<head");
}

std::string rawText(const Bytes& raw) {
  return detail::toValidUtf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace

// ---- the core bridge ----

CoreMimeParser::CoreMimeParser(CoreParse parse, std::size_t cacheEntries)
    : parse_(parse ? std::move(parse) : CoreParse([](const Bytes& raw) { return tovrin_bindings::parseRfc822Bodies(raw); })),
      capacity_(std::max<std::size_t>(1, cacheEntries)) {}

// parseChecked goes through this one instance, so display, hydration and decoding share one cache.
CoreMimeParser& CoreMimeParser::shared() {
  static CoreMimeParser parser;
  return parser;
}

// An empty function brings back the binding. The entries held so far came from the previous
// function, so they are dropped, and the count starts again at zero.
void CoreMimeParser::replaceCoreParse(CoreParse parse) {
  std::lock_guard lock(mutex_);
  parse_ = parse ? std::move(parse) : CoreParse([](const Bytes& raw) { return tovrin_bindings::parseRfc822Bodies(raw); });
  entries_.clear();
  calls_ = 0;
}

// Counts lookups that missed the cache, parses that failed included. Empty input is not counted.
std::size_t CoreMimeParser::coreCalls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// A least-recently-used cache around the core: the front of the list is the newest, and the digest
// of the raw bytes is the key. The lock is released while the core runs, so a slow message does
// not hold up lookups of others; two threads that miss on the same bytes at the same time both
// parse them.
ParseOutcome CoreMimeParser::tryParse(const Bytes& raw) {
  // Empty input is not a failure: the outcome has no bodies and no error.
  if (raw.empty()) return {};
  std::string digest = reading::sha256(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->digest == digest) {
        // splice relinks the node at the front without copying the entry. The return follows at
        // once, so the loop does not go on over the reordered list.
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().outcome;
      }
    }
    ++calls_;
  }
  CoreParse parse;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock so that replaceCoreParse can assign parse_ while this copy runs
    // outside it.
    parse = parse_;
  }
  ParseOutcome outcome;
  try {
    const auto bodies = parse(raw);
    outcome.parsed.plainText = bodies.textPlain;
    outcome.parsed.htmlText = bodies.textHtml;
    for (const auto& a : bodies.attachments) {
      MessageAttachment m;
      m.filename = a.filename;
      m.mimeType = a.mimeType;
      m.sizeBytes = a.sizeBytes;
      if (a.partIndex) m.partIndex = *a.partIndex;
      outcome.parsed.attachments.push_back(std::move(m));
    }
  } catch (const std::exception& e) {
    // The whole outcome is replaced, so bodies or attachments copied before the throw do not stay
    // beside the error.
    outcome = ParseOutcome{{}, std::string("The message could not be parsed: ") + e.what()};
  } catch (...) {
    outcome = ParseOutcome{{}, std::string("The message could not be parsed.")};
  }
  // A failure may pass (memory, a core that was busy): the next ask tries again.
  if (outcome.error) return outcome;
  std::lock_guard lock(mutex_);
  // The capacity is at least 1, so the trimming below drops entries from the old end and leaves
  // the one just added.
  entries_.push_front(Entry{std::move(digest), outcome});
  while (entries_.size() > capacity_) entries_.pop_back();
  return outcome;
}

// ---- parse results ----

Parsed normalizeParsed(Parsed p) {
  // HTML that is present settles the matter: it changes only when it is a dump and an HTML part
  // can be cut out of it, and the plain body is left alone either way.
  if (p.htmlText && !p.htmlText->empty()) {
    if (looksLikeRawMultipartDump(*p.htmlText))
      if (auto html = rescueHTMLFromDump(*p.htmlText)) p.htmlText = std::move(html);
    return p;
  }
  if (p.plainText && !p.plainText->empty()) {
    const std::string_view t = text::trimmed(*p.plainText);
    // Too short to judge, so it stays plain text. An empty table element, opening and closing tag,
    // is exactly 15 characters and is kept as plain.
    if (atMostGraphemes(t, 15)) return p;
    if (looksLikeRawMultipartDump(t)) {
      if (auto html = rescueHTMLFromDump(t)) {
        // t is a view into p.plainText, so the plain part is cut out before that field is
        // assigned; the other order would leave t dangling. Without a plain part the field becomes
        // unset, and the dump does not stay next to the rescued HTML.
        auto plain = rescuePlainFromDump(t);
        p.htmlText = std::move(html);
        p.plainText = std::move(plain);
      }
      return p;
    }
    const std::string head = text::lowercased(firstGraphemes(t, 4096));
    // The doctype has to open the text, while the other tags may stand anywhere in the first 4096
    // characters. The whole untrimmed body then moves to the HTML field, leaving no plain body.
    if (text::contains(head, "<html") || startsWith(head, "<!doctype") || text::contains(head, "<table") ||
        text::contains(head, "<tr") || text::contains(head, "<head>")) {
      p.htmlText = std::move(p.plainText);
      p.plainText.reset();
    }
  }
  return p;
}

// The cache keeps the core's own result; the normalizing works on the returned copy, and so is
// done again at each call, also on a cache hit.
ParseOutcome parseChecked(const Bytes& raw) {
  if (raw.empty()) return {};
  auto outcome = CoreMimeParser::shared().tryParse(raw);
  if (!outcome.error) outcome.parsed = normalizeParsed(std::move(outcome.parsed));
  return outcome;
}

// Drops the error, so a failed parse looks like a message without bodies. Use parseChecked where
// the two must be told apart.
Parsed parse(const Bytes& raw) { return parseChecked(raw).parsed; }

namespace {

void applyDecoded(Message& out, bool fillSnippet) {
  if (!out.rawRFC822 || out.rawRFC822->empty()) return;
  ParseOutcome outcome = parseChecked(*out.rawRFC822);
  if (outcome.error) {
    // Keep what the message already shows; with nothing, the source itself as inert text.
    const bool hasHtml = out.bodyHtml && !out.bodyHtml->empty();
    const bool hasPlain = out.bodyPlain && !out.bodyPlain->empty();
    if (!hasHtml && !hasPlain)
      out.bodyPlain = rawText(*out.rawRFC822);
    return;
  }
  Parsed& p = outcome.parsed;
  // A successful parse replaces what the message held, even by nothing: a body the source does not
  // have is cleared. Only the failure branch above keeps the old bodies.
  out.bodyPlain = p.plainText;
  if (p.htmlText)
    out.bodyHtml = SharedText(*p.htmlText);
  else
    out.bodyHtml.reset();
  out.attachments = p.attachments;
  if (fillSnippet && !out.snippet)
    if (auto s = displaySnippet(p, 160)) out.snippet = std::move(s);
}

}  // namespace

Message messageApplyingDecodedRFC822(const Message& message) {
  Message out = message;
  applyDecoded(out, true);
  return out;
}

void applyDecodedRFC822(Message& message) { applyDecoded(message, true); }

// ---- display bodies ----

DisplayBodies displayBodies(const Message& m) {
  // Three sources are tried in turn: the stored bodies, the decoded source, and parts rescued from
  // a dump. sanitizedBody makes blank text and dumps unset, so the later steps need only ask
  // whether a body is there.
  DisplayBodies out;
  out.html = sanitizedBody(repairedHtml(m.bodyHtml));
  out.plain = sanitizedBody(m.bodyPlain);
  bool unreadable = false;
  if (m.rawRFC822 && !m.rawRFC822->empty()) {
    const auto outcome = parseChecked(*m.rawRFC822);
    const bool parseFailed = outcome.error.has_value();
    // Nothing readable at all (a failed parse, or text in a charset nobody knows): the source
    // is shown as inert plain text rather than an empty reader.
    unreadable = parseFailed || (!outcome.parsed.htmlText && !outcome.parsed.plainText &&
                                 outcome.parsed.attachments.empty());
    if (!parseFailed) {
      const auto& p = outcome.parsed;
      // Decoded HTML gets the same repair and cleaning as the stored HTML, so the two are compared
      // in the same form.
      const auto dh = sanitizedBody(p.htmlText ? std::optional<std::string>(maybeRepairStoredHTML(*p.htmlText))
                                               : std::nullopt);
      const auto dp = sanitizedBody(p.plainText);
      if (dh) {
        if (!out.html) {
          out.html = dh;
        } else {
          const bool storedHead = headInPrefix(*out.html);
          const bool decodedHead = headInPrefix(*dh);
          // Decoded HTML wins in three of the four cases. Stored HTML stays only when it has a
          // head and the decoded one has none, because the swap would lose that head.
          if (!(storedHead && !decodedHead)) out.html = dh;
        }
      }
      if (dp) out.plain = dp;
    }
  }
  // The stored bodies are tested as they came. The cleaned ones in out no longer show that a dump
  // was there, since sanitizedBody has already removed it.
  const bool htmlDump = m.bodyHtml && looksLikeRawMultipartDump(m.bodyHtml->str());
  const bool plainDump = m.bodyPlain && looksLikeRawMultipartDump(*m.bodyPlain);
  if (!out.html || htmlDump || plainDump) {
    // The bodies alone: the message (with its source) is not copied.
    const RescuedBodies r = rescuedFromRawDump(m.bodyHtml, m.bodyPlain);
    // When the stored HTML is a dump, an HTML part cut out of it replaces even the decoded one. If
    // nothing usable comes back, out.html stays as it was.
    if (!out.html || htmlDump)
      if (auto x = sanitizedBody(r.html ? std::optional<std::string>(r.html->str()) : std::nullopt))
        out.html = std::move(x);
    if (!out.plain || plainDump)
      if (auto y = sanitizedBody(r.plain)) out.plain = std::move(y);
  }
  // unreadable is set only where rawRFC822 was found to be present, which is what allows the
  // dereference below.
  if (unreadable && !out.html && !out.plain) {
    const std::string t(text::trimmed(rawText(*m.rawRFC822)));
    if (!t.empty()) out.plain = t;
  }
  return out;
}

std::optional<std::string> resolvedDisplayHtml(const Message& m) { return displayBodies(m).html; }

bool needsStoreBodyHydration(const Message& m) {
  if (!m.storeHasBodyPayload) return false;
  // A plain-text message is whole with its plain body (a raw dump in its place is not).
  if (!m.bodyHtml) return !m.bodyPlain || m.bodyPlain->empty() || looksLikeRawMultipartDump(*m.bodyPlain);
  // The tests run from cheap to dear: the stored HTML is judged alone first, and the source is
  // parsed only when it passes as whole.
  const auto h = sanitizedBody(repairedHtml(m.bodyHtml));
  if (!h) return true;
  if (isLikelyEmptyHtmlShell(*h)) return true;
  if (inMemoryHtmlLikelyMissingStoredHead(*h)) return true;
  if (!m.rawRFC822 || m.rawRFC822->empty()) return false;
  const auto dh = displayBodies(m).html;
  const std::string& stored = m.bodyHtml->str();
  // Here the stored string is tested exactly as held, while the tests above saw it repaired and
  // trimmed. A difference from the decoded HTML is not enough by itself, as trimming alone can
  // cause one.
  return dh && *dh != stored && (looksLikeRawMultipartDump(stored) || isLikelyEmptyHtmlShell(stored));
}

// ---- shape tests and snippets ----

bool looksLikeRawMultipartDump(std::string_view t) {
  // A text of up to 400 characters is never taken for a dump, so a short mail quoting a few header
  // lines stays text. Beyond that it needs a content type plus a transfer encoding or MIME version
  // in its first 24000 characters, and a double dash anywhere.
  if (atMostGraphemes(t, 400)) return false;
  const std::string head = firstGraphemes(t, 24000);
  if (!text::containsIgnoringCase(head, "Content-Type:")) return false;
  if (!text::contains(t, "--")) return false;
  return text::containsIgnoringCase(head, "Content-Transfer-Encoding:") || text::containsIgnoringCase(head, "MIME-Version:");
}

// A shell is a document under 800 characters with fewer than 40 characters of text left once its
// tags are gone. A complete document that says only "Hi" therefore counts, while the same
// paragraph without html, body or doctype does not.
bool isLikelyEmptyHtmlShell(std::string_view html) {
  const std::string_view t = text::trimmed(html);
  if (!atMostGraphemes(t, 799)) return false;
  const std::string head = text::lowercased(firstGraphemes(t, 4096));
  if (!text::contains(head, "<html") && !text::contains(head, "<body") && !text::contains(head, "<!doctype"))
    return false;
  const std::string stripped = stripHtmlTagsLoose(t);
  return atMostGraphemes(text::trimmed(stripped), 39);
}

bool inMemoryHtmlLikelyMissingStoredHead(std::string_view html) {
  const std::string prefix = text::lowercased(firstGraphemes(html, 16384));
  if (text::contains(prefix, "<head")) return false;
  // Shorter HTML is not suspected for want of a head. This limit is in bytes, while the prefix
  // above is cut by characters. Past it, a style tag in the prefix answers no, and otherwise a
  // table or div is needed for a yes.
  if (html.size() < 4001) return false;
  if (text::contains(prefix, "<style")) return false;
  if (text::contains(prefix, "<table")) return true;
  return text::contains(prefix, "<div");
}

// The result is a trimmed copy, so it can differ from the stored body in outer white space alone.
std::optional<std::string> sanitizedBody(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  const std::string_view t = text::trimmed(*body);
  if (t.empty() || looksLikeRawMultipartDump(t)) return std::nullopt;
  return std::string(t);
}

std::string stripHtmlTagsLoose(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  // The first '>' after the last '<' looked at: searched again only once passed, so many a '<'
  // without one is not each followed to the end.
  std::size_t close = 0;
  std::size_t i = 0;
  while (i < html.size()) {
    // Each tag becomes one space, so words on both sides of a line-break tag do not run together.
    // A '<' that ends the text, or has '>' right after it, is copied as text.
    if (html[i] == '<' && i + 1 < html.size() && html[i + 1] != '>') {
      // close starts at 0, so the first tag always triggers a search. Once a search finds nothing
      // it stays npos and is not repeated, since no '>' can lie further on; each later '<' is then
      // copied as text.
      if (close != std::string_view::npos && close <= i) close = html.find('>', i + 1);
      if (close != std::string_view::npos) {
        out += ' ';
        i = close + 1;
        continue;
      }
    }
    out += html[i++];
  }
  out = replaceAll(std::move(out), "&nbsp;", " ");
  out = replaceAll(std::move(out), "&amp;", "&");
  out = replaceAll(std::move(out), "&lt;", "<");
  out = replaceAll(std::move(out), "&gt;", ">");
  return replaceAll(std::move(out), "&quot;", "\"");
}

// The plain body is preferred, and one of white space alone falls through to the HTML. Unset means
// that neither gave visible text.
std::optional<std::string> displaySnippet(const Parsed& p, std::size_t maxLen) {
  const std::string_view plain = p.plainText ? text::trimmed(*p.plainText) : std::string_view();
  if (!plain.empty()) return firstGraphemes(plain, maxLen);
  if (!p.htmlText || p.htmlText->empty()) return std::nullopt;
  const std::string stripped = stripHtmlTagsLoose(*p.htmlText);
  const std::string_view t = text::trimmed(stripped);
  if (t.empty()) return std::nullopt;
  return firstGraphemes(t, maxLen);
}

// The order is the reverse of displaySnippet: non-empty HTML is used and the plain body is not
// consulted. HTML made of tags alone therefore gives an empty string, not an unset one.
std::optional<std::string> htmlSnippet(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                                       std::size_t maxLen) {
  if (html && !html->empty()) {
    const std::string stripped = stripHtmlTagsLoose(*html);
    return firstGraphemes(text::trimmed(stripped), maxLen);
  }
  if (!plain || plain->empty()) return std::nullopt;
  return firstGraphemes(*plain, maxLen);
}

// ---- raw-dump rescue ----

namespace {

std::optional<std::string> decodedRescuedBody(const std::vector<std::string_view>& body, bool qp) {
  std::string joined;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i) joined += '\n';
    joined += body[i];
  }
  const std::string t(text::trimmed(joined));
  if (t.empty()) return std::nullopt;
  if (qp) {
    std::string decoded = detail::decodeQuotedPrintable(t);
    // Bytes in another charset are not valid UTF-8 once decoded, and then the encoded text is
    // returned instead. A body "=E9" decodes to the single byte 0xE9, which is no complete
    // sequence, so "=E9" itself comes back.
    if (detail::isValidUtf8(decoded)) return decoded;
  }
  return t;
}

// Reads the dump line by line without knowing its boundary: any line that looks like one ends the
// current part and starts the headers of the next. The first part with body lines whose headers
// mention the type is returned, so inner parts of a nested multipart are found too. The type must
// be given in lower case.
std::optional<std::string> rescuePart(std::string_view dump, std::string_view type) {
  enum class Phase { preamble, headers, body } phase = Phase::preamble;
  std::vector<std::string> headerLines;
  std::vector<std::string_view> bodyLines;
  bool qp = false;
  // The header lines are joined before the search, so a type on a folded continuation line is
  // found as well.
  const auto headersMatch = [&] { return text::contains(text::lowercased(join(headerLines, " ")), type); };
  for (std::string_view line : lines(dump)) {
    const std::string_view t = text::trimmed(line);
    // The line must start with two dashes, be longer than 4 characters and hold something other
    // than dashes. "--abc" passes, while a signature line "-- ", trimmed to "--", and a rule
    // "-----" do not.
    const bool boundary = startsWith(t, "--") && !atMostGraphemes(t, 4) && t.find_first_not_of('-') != std::string_view::npos;
    if (boundary) {
      // Has to come before the resets below: headerLines, bodyLines and qp still describe the part
      // that this boundary closes.
      if (phase == Phase::body && !bodyLines.empty() && headersMatch()) return decodedRescuedBody(bodyLines, qp);
      qp = false;
      headerLines.clear();
      bodyLines.clear();
      phase = Phase::headers;
      continue;
    }
    switch (phase) {
      case Phase::preamble:
        break;
      case Phase::headers:
        if (!t.empty()) {
          headerLines.emplace_back(t);
        } else {
          // Decided at the blank line, when all headers of the part are in, so their order does
          // not matter.
          qp = text::contains(text::lowercased(join(headerLines, " ")), "quoted-printable");
          phase = Phase::body;
        }
        break;
      case Phase::body:
        bodyLines.push_back(line);
        break;
    }
  }
  // A dump cut off before its closing boundary still gives up its last part.
  if (phase == Phase::body && !bodyLines.empty() && headersMatch()) return decodedRescuedBody(bodyLines, qp);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> rescueHTMLFromDump(std::string_view dump) { return rescuePart(dump, "text/html"); }
std::optional<std::string> rescuePlainFromDump(std::string_view dump) { return rescuePart(dump, "text/plain"); }

// Makes no dump test of its own; text without boundary-like lines simply yields no rescued part.
RescuedBodies rescuedFromRawDump(const std::optional<SharedText>& html, const std::optional<std::string>& plain) {
  RescuedBodies out{html, plain};
  // HTML that is set is the only source looked at, even when empty; the plain body serves only
  // without it. The pointer goes into the parameters, not into out, so it stays valid while out is
  // overwritten.
  const std::string* source = html ? &html->str() : plain ? &*plain : nullptr;
  if (!source || source->empty()) return out;
  if (auto h = rescueHTMLFromDump(*source)) out.html = SharedText(std::move(*h));
  // When the HTML was cut out of the plain body and no plain part turned up, the plain body is the
  // dump itself and is cleared.
  if (auto p = rescuePlainFromDump(*source))
    out.plain = std::move(p);
  else if (out.html)
    out.plain.reset();
  return out;
}

void applyRescueFromRawDump(Message& m) {
  auto r = rescuedFromRawDump(m.bodyHtml, m.bodyPlain);
  m.bodyHtml = std::move(r.html);
  m.bodyPlain = std::move(r.plain);
}

Message rescueFromRawDump(const Message& m) {
  Message out = m;
  applyRescueFromRawDump(out);
  return out;
}

// ---- attachment bytes ----

namespace detail {

// n is the number of continuation bytes that the lead byte announces, and cp gathers the code
// point, six bits from each of them.
bool isValidUtf8(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    // The whole sequence has to fit: a lead byte with n = 2 at i = 0 needs at least 3 bytes.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses code points written longer than needed, surrogates, and values above 0x10FFFF. The
    // pair C0 AF, for one, gives 0x2F, which fits in one byte, so it is not valid.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Valid text comes back byte for byte. In other text Qt puts the replacement character U+FFFD
// where it cannot decode, so the result can differ in length from the input.
std::string toValidUtf8(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  const QString q = QString::fromUtf8(s.data(), qsizetype(s.size()));
  const QByteArray u = q.toUtf8();
  return std::string(u.constData(), std::size_t(u.size()));
}

namespace {

// Gives the position and the length of the blank line, 4 or 2 bytes, so that a caller finds the
// body at their sum.
std::optional<std::pair<std::size_t, std::size_t>> headerBodySplitIndex(std::string_view data) {
  if (auto at = data.find("\r\n\r\n"); at != std::string_view::npos) return std::make_pair(at, std::size_t(4));
  if (auto at = data.find("\n\n"); at != std::string_view::npos) return std::make_pair(at, std::size_t(2));
  return std::nullopt;
}

std::string normalizeHeaderTextCRLF(std::string_view s) {
  // Every ending is first reduced to a line feed and then widened. Widening at once would make
  // "\r\r\n" out of "\r\n". "a\r\nb\rc" becomes "a\nb\nc" and then "a\r\nb\r\nc".
  std::string t = replaceAll(std::string(s), "\r\n", "\n");
  std::replace(t.begin(), t.end(), '\r', '\n');
  return replaceAll(std::move(t), "\n", "\r\n");
}

}  // namespace

// Rewrites line endings in the headers only; the body bytes are appended untouched, so binary or
// 8-bit content is not altered. Without a blank line the whole input counts as header text.
// Headers that are not valid UTF-8 are kept as they are.
std::string normalizeCRLF(std::string_view data) {
  const auto range = headerBodySplitIndex(data);
  if (!range) return isValidUtf8(data) ? normalizeHeaderTextCRLF(data) : std::string(data);
  const std::string_view head = data.substr(0, range->first);
  std::string out = isValidUtf8(head) ? normalizeHeaderTextCRLF(head) : std::string(head);
  out += "\r\n\r\n";
  out += data.substr(range->first + range->second);
  return out;
}

std::optional<std::pair<std::string, std::string>> splitHeaderBody(std::string_view data) {
  const auto range = headerBodySplitIndex(data);
  if (!range) return std::nullopt;
  return std::make_pair(std::string(data.substr(0, range->first)),
                        std::string(data.substr(range->first + range->second)));
}

// Compares exactly, and parseHeaders stores names in lower case, so ask in lower case. The pointer
// goes into the map and lasts no longer than its entry.
const std::string* header(const HeaderMap& map, std::string_view name) {
  for (const auto& [k, v] : map)
    if (k == name) return &v;
  return nullptr;
}

HeaderMap parseHeaders(std::string_view bytes) {
  HeaderMap map;
  // A header block that is not valid UTF-8 gives an empty map, and callers then see each header as
  // missing.
  if (!isValidUtf8(bytes)) return map;
  std::optional<std::string> name;
  std::string value;
  // Where each name stands in the map: a block of many names is not searched once for each.
  std::unordered_map<std::string, std::size_t> at;
  const auto flush = [&] {
    if (!name) return;
    std::string v(text::trimmed(value));
    // map.size() is the index the new entry is about to take. A repeated header keeps its first
    // position but gets the last value: "X: 1" and then "X: 2" leave one entry x with "2".
    const auto [it, added] = at.try_emplace(*name, map.size());
    if (added) map.emplace_back(*name, std::move(v));
    else map[it->second].second = std::move(v);
  };
  for (std::string_view line : lines(bytes)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // A folded line continues the value before it, joined by one space: "multipart/mixed;"
    // followed by a line with a tab and "boundary=b" becomes "multipart/mixed; boundary=b".
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      value += ' ';
      value += trimBlanks(line);
      continue;
    }
    flush();
    value.clear();
    name.reset();
    // A line without a colon leaves name unset, so flush drops it together with any folded lines
    // after it.
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      name = text::lowercased(line.substr(0, colon));
      value = std::string(trimBlanks(line.substr(colon + 1)));
    }
  }
  flush();
  return map;
}

std::optional<std::string> boundaryFromContentType(std::string_view contentType) {
  const std::string lower = text::asciiLowercased(contentType);
  const auto at = lower.find("boundary=");
  if (at == std::string::npos) return std::nullopt;
  // The position found in the lowered copy holds for the original too, as ASCII lowering keeps the
  // length. The value is taken from the original because boundaries are case-sensitive. 9 is the
  // length of "boundary=".
  std::string_view rest = contentType.substr(at + 9);
  if (const auto semi = rest.find(';'); semi != std::string_view::npos) rest = rest.substr(0, semi);
  const std::string_view v = stripQuotes(text::trimmed(rest));
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> paramValue(std::string_view headerValue, std::string_view name) {
  // The equals sign is part of the match and the piece has to start with it, so asking for "name"
  // does not hit "filename=x". In the value attachment; filename="a.pdf" the second piece matches
  // and gives a.pdf.
  const std::string wanted = text::asciiLowercased(name) + "=";
  std::size_t start = 0;
  while (start <= headerValue.size()) {
    auto semi = headerValue.find(';', start);
    if (semi == std::string_view::npos) semi = headerValue.size();
    const std::string_view piece = text::trimmed(headerValue.substr(start, semi - start));
    start = semi + 1;
    if (piece.empty()) continue;
    if (startsWith(text::asciiLowercased(piece), wanted)) {
      const std::string_view v = stripQuotes(piece.substr(wanted.size()));
      // A parameter that is present but empty ends the search as if it were missing.
      if (v.empty()) return std::nullopt;
      return std::string(v);
    }
  }
  return std::nullopt;
}

std::optional<std::string> filenameFromHeaders(const HeaderMap& headers) {
  const auto* disposition = header(headers, "content-disposition");
  const auto* type = header(headers, "content-type");
  if (disposition)
    if (auto name = paramValue(*disposition, "filename")) return name;
  if (type) return paramValue(*type, "name");
  return std::nullopt;
}

// Lines before the first marker and after the end marker are left out, and two markers with no
// line between them make no part. A body that is not valid UTF-8 gives no parts.
std::vector<std::string> splitMultipartIntoParts(std::string_view body, std::string_view boundary) {
  std::vector<std::string> parts;
  if (!isValidUtf8(body)) return parts;
  const std::string marker = "--" + std::string(boundary);
  const std::string endMarker = marker + "--";
  // Made once: a long boundary made again for every line cost its length times the lines.
  const std::string markerThenSpace = marker + " ";
  const std::string endMarkerThenSpace = endMarker + " ";
  std::vector<std::string> current;
  bool inPart = false;
  const auto flush = [&] {
    if (inPart && !current.empty()) parts.push_back(join(current, "\n"));
  };
  for (std::string_view line : lines(body)) {
    const std::string_view t = text::trimmed(line);
    if (t == endMarker || startsWith(t, endMarkerThenSpace) || endsWith(t, endMarker)) {
      if (endsWith(t, endMarker) && t != endMarker) {
        // Text in front of an end marker on the same line still belongs to the part: with boundary
        // "b", the line "xyz--b--" adds "xyz" and then closes it.
        const std::string_view before = t.substr(0, t.size() - endMarker.size());
        if (!before.empty()) current.emplace_back(before);
      }
      flush();
      return parts;
    }
    // The marker has to be the whole line or be followed by a space. With boundary "b", a nested
    // "--b2" is therefore not taken for it and stays in the part for the inner split.
    if (t == marker || startsWith(t, markerThenSpace)) {
      flush();
      current.clear();
      inPart = true;
      continue;
    }
    if (inPart) current.emplace_back(line);
  }
  // Without an end marker the last part runs to the end of the body.
  flush();
  return parts;
}

namespace {
int qpHexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// Lenient: a malformed escape is copied instead of failing, so text that was never encoded mostly
// passes through.
std::string decodeQuotedPrintable(std::string_view d) {
  std::string out;
  out.reserve(d.size());
  std::size_t i = 0;
  while (i < d.size()) {
    const char c = d[i];
    if (c != '=') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= d.size()) {
      out += '=';
      break;
    }
    const char n1 = d[i + 1];
    // An equals sign before a line end is a soft break: both vanish and the two lines become one.
    // The next test does the same for "\r\n" and a lone "\r".
    if (n1 == '\n') {
      i += 2;
      continue;
    }
    if (n1 == '\r') {
      i += (i + 2 < d.size() && d[i + 2] == '\n') ? 3 : 2;
      continue;
    }
    if (i + 2 < d.size()) {
      const int h = qpHexDigit(static_cast<unsigned char>(n1));
      const int l = qpHexDigit(static_cast<unsigned char>(d[i + 2]));
      if (h >= 0 && l >= 0) {
        // "=3D" gives 3 * 16 + 13 = 61, which is '='. The decoded byte goes straight to the output
        // and is not read as the start of another escape.
        out += static_cast<char>(h * 16 + l);
        i += 3;
        continue;
      }
    }
    // Only the equals sign is consumed, so the characters after it are looked at again: "=ZZ"
    // comes out unchanged.
    out += '=';
    ++i;
  }
  return out;
}

std::string decodeTransfer(std::string_view data, std::string_view encoding, bool allowQuotedPrintableHeuristic) {
  const std::string enc = text::asciiLowercased(text::trimmed(encoding));
  if (enc == "base64") {
    std::string compact;
    if (isValidUtf8(data)) {
      compact.reserve(data.size());
      // Encoded bodies are wrapped into lines, so white space is taken out before decoding.
      for (char c : data)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') compact += c;
    }
    // If decoding fails, the data is returned still encoded.
    if (auto bytes = base64Decode(compact)) return std::string(bytes->begin(), bytes->end());
    return std::string(data);
  }
  if (enc == "quoted-printable") return decodeQuotedPrintable(data);
  // A soft line break counts as a sign of quoted-printable where no other branch applied.
  // decodedPart asks without this, so an attachment that happens to contain "=\n" keeps its bytes.
  if (allowQuotedPrintableHeuristic &&
      (data.find("=\r\n") != std::string_view::npos || data.find("=\n") != std::string_view::npos))
    return decodeQuotedPrintable(data);
  return std::string(data);
}

}  // namespace detail

namespace {

// One leaf part as an attachment: its body decoded, its name and type from its headers.
DecodedAttachment decodedPart(const detail::HeaderMap& headers, const std::string& contentType, std::string_view body,
                              std::optional<std::int64_t> partIndex) {
  // With no transfer encoding header the empty name matches no decoder, and the body passes
  // through unchanged.
  const auto* te = detail::header(headers, "content-transfer-encoding");
  std::string data = detail::decodeTransfer(body, te ? *te : std::string(), false);
  DecodedAttachment d;
  d.meta.filename = detail::filenameFromHeaders(headers).value_or("attachment");
  // Keeps the type without its parameters. With no semicolon find gives npos, and substr then
  // takes the whole value.
  d.meta.mimeType = std::string(text::trimmed(std::string_view(contentType).substr(0, contentType.find(';'))));
  // The size is that of the decoded bytes, not of the encoded part.
  d.meta.sizeBytes = std::int64_t(data.size());
  d.meta.partIndex = partIndex;
  d.data = Bytes(data.begin(), data.end());
  return d;
}

// nextIndex is the number for the first leaf after the part just walked, so the caller can go on
// counting whether or not anything was found.
struct WalkResult {
  std::optional<DecodedAttachment> found;
  std::int64_t nextIndex = 0;
};

// Every leaf part takes the next number in document order, depth first, as the core numbers
// the parts when it lists the attachments: the index recorded in an attachment's metadata then
// names the same part here.
WalkResult decodeAttachmentFromMultipart(std::string_view body, std::string_view boundary, std::int64_t target,
                                         std::int64_t current, int depth) {
  // Depths 0 to 9 are walked. A deeper multipart yields nothing and uses up no number, which
  // bounds the recursion on heavily nested input.
  if (depth > 9) return {std::nullopt, current};
  for (const std::string& part : detail::splitMultipartIntoParts(body, boundary)) {
    const auto split = detail::splitHeaderBody(part);
    // A part without a blank line is read as headers alone. It still takes a number, so the parts
    // after it keep theirs, but asking for it finds nothing.
    const auto headers = split ? detail::parseHeaders(split->first) : detail::parseHeaders(part);
    const auto* ct = detail::header(headers, "content-type");
    const std::string contentType = ct ? *ct : std::string("text/plain");
    // A multipart type without a boundary cannot be split, so it counts as a leaf and takes a
    // number.
    if (auto inner = detail::boundaryFromContentType(contentType);
        split && inner && text::containsIgnoringCase(contentType, "multipart/")) {
      // For a text, a multipart of two leaves and a file, the numbers are 0, then 1 and 2 inside,
      // then 3: the inner walk starts at 1 and returns 3, which the file takes. The multipart
      // itself has no number.
      auto r = decodeAttachmentFromMultipart(split->second, *inner, target, current, depth + 1);
      current = r.nextIndex;
      if (r.found) return r;
      continue;
    }
    if (current != target) {
      ++current;
      continue;
    }
    if (!split) return {std::nullopt, current + 1};
    return {decodedPart(headers, contentType, split->second, target), current + 1};
  }
  return {std::nullopt, current};
}

// Brings both sides of the comparison to one form: an id in angle brackets, as headers carry it,
// equals the bare id whatever the case of its ASCII letters.
std::string bareContentId(std::string_view id) {
  std::string_view t = text::trimmed(id);
  if (t.size() >= 2 && t.front() == '<' && t.back() == '>') t = t.substr(1, t.size() - 2);
  return text::asciiLowercased(text::trimmed(t));
}

// The same descent as decodeAttachmentFromMultipart but without counting, so a part with no body
// can simply be skipped. The first match in document order wins.
std::optional<DecodedAttachment> findInlinePart(std::string_view body, std::string_view boundary,
                                                const std::string& wanted, int depth) {
  if (depth > 9) return std::nullopt;
  for (const std::string& part : detail::splitMultipartIntoParts(body, boundary)) {
    const auto split = detail::splitHeaderBody(part);
    if (!split) continue;
    const auto headers = detail::parseHeaders(split->first);
    const auto* ct = detail::header(headers, "content-type");
    const std::string contentType = ct ? *ct : std::string("text/plain");
    if (auto inner = detail::boundaryFromContentType(contentType);
        inner && text::containsIgnoringCase(contentType, "multipart/")) {
      if (auto found = findInlinePart(split->second, *inner, wanted, depth + 1)) return found;
      continue;
    }
    const auto* cid = detail::header(headers, "content-id");
    if (!cid || bareContentId(*cid) != wanted) continue;
    // No number was kept on the way, so the index is left unset.
    return decodedPart(headers, contentType, split->second, std::nullopt);
  }
  return std::nullopt;
}

}  // namespace

// Searches multipart messages only: a message of a single part gives nothing, even when its own
// headers carry the id.
std::optional<DecodedAttachment> decodeInlinePart(const Bytes& raw, std::string_view contentId) {
  std::string wanted = bareContentId(contentId);
  if (raw.empty() || wanted.empty()) return std::nullopt;
  const std::string normalized =
      detail::normalizeCRLF(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  const auto split = detail::splitHeaderBody(normalized);
  if (!split) return std::nullopt;
  const auto headers = detail::parseHeaders(split->first);
  const auto* ct = detail::header(headers, "content-type");
  if (!ct) return std::nullopt;
  const auto boundary = detail::boundaryFromContentType(*ct);
  if (!boundary || !text::containsIgnoringCase(*ct, "multipart/")) return std::nullopt;
  return findInlinePart(split->second, *boundary, wanted, 0);
}

std::optional<DecodedAttachment> decodeAttachment(const Bytes& raw, std::int64_t partIndex) {
  if (raw.empty()) return std::nullopt;
  const std::string normalized =
      detail::normalizeCRLF(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  const auto split = detail::splitHeaderBody(normalized);
  if (!split) return std::nullopt;
  const auto headers = detail::parseHeaders(split->first);
  const auto* ct = detail::header(headers, "content-type");
  const std::string contentType = ct ? *ct : std::string("text/plain");
  // Both a boundary and a multipart type are needed to descend; a message with just one of them is
  // treated as a single part.
  const auto boundary = detail::boundaryFromContentType(contentType);
  if (!boundary || !text::containsIgnoringCase(contentType, "multipart/")) {
    // A message of one part is that part (the core gives it the number 0).
    if (partIndex != 0) return std::nullopt;
    return decodedPart(headers, contentType, split->second, 0);
  }
  return decodeAttachmentFromMultipart(split->second, *boundary, partIndex, 0, 0).found;
}

// ---- the record's body rules ----

const ReaderMimeServices& ReaderMimeServices::shared() {
  static const ReaderMimeServices services;
  return services;
}

// The mime:: qualifier is needed: without it the name finds this member first, and the call would
// recurse without end.
bool ReaderMimeServices::needsStoreBodyHydration(const Message& m) const { return mime::needsStoreBodyHydration(m); }

MimeBodyServices::DisplayBodies ReaderMimeServices::displayBodies(const Message& m) const {
  auto b = mime::displayBodies(m);
  return {std::move(b.html), std::move(b.plain)};
}

std::optional<MimeBodyServices::DecodedAttachment> ReaderMimeServices::decodeAttachment(const Bytes& raw,
                                                                                      std::int64_t partIndex) const {
  // The free function has its own DecodedAttachment type, so the fields are moved across into the
  // interface's type of the same name.
  auto d = mime::decodeAttachment(raw, partIndex);
  if (!d) return std::nullopt;
  return MimeBodyServices::DecodedAttachment{std::move(d->meta), std::move(d->data)};
}

}  // namespace tovrin_app::mime
