// The full-text tokenizer. It runs on every message the store indexes, so the common case (text
// without any of the scripts handled here) costs one pass over the bytes, its ASCII words are
// made without unicode61 and, unless they have capitals, without a copy: each is handed to FTS5
// as a piece of the input.
#include "tovrin_store/search_tokenizer.hpp"

#include <sqlite3.h>
#include <unicode/ubrk.h>
#include <unicode/uversion.h>
#include <unicode/utext.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "db.hpp"

namespace tovrin_store {

namespace {

enum class Run { none, pairs, thai };

// Every code point of the scripts handled here is written with three or four bytes, the first
// at least 0xE0 (Thai U+0E01 is E0 B8 81; Hangul Jamo U+1100 is E1 84 80).
constexpr unsigned char kFirstSpecialLead = 0xE0;

// One code point at `p` (a lead byte of at least 0xE0); its length, 1 for a broken sequence.
inline int decode(const unsigned char* p, const unsigned char* end, char32_t& cp) {
  if (*p < 0xF0) {
    if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return cp = 0xFFFD, 1;
    cp = (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | char32_t(p[2] & 0x3F);
    return 3;
  }
  if (*p > 0xF4 || end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
    return cp = 0xFFFD, 1;
  cp = (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
       char32_t(p[3] & 0x3F);
  return 4;
}

// Letters of the scripts written without spaces between words; their punctuation (。、「」・)
// separates as any other.
Run run_of(char32_t c) {
  if (c < 0x0E01) return Run::none;
  if (c <= 0x0E4E) return Run::thai;  // letters, vowels and tone marks
  if (c < 0x1100) return Run::none;
  if (c <= 0x11FF) return Run::pairs;  // Hangul Jamo
  if (c < 0x3005) return Run::none;
  if (c <= 0x3007) return Run::pairs;  // 々 〆 〇
  if (c < 0x3041) return Run::none;
  if (c <= 0x3096 || (c >= 0x3099 && c <= 0x309F)) return Run::pairs;  // Hiragana
  if ((c >= 0x30A1 && c <= 0x30FA) || (c >= 0x30FC && c <= 0x30FF)) return Run::pairs;  // Katakana
  if (c >= 0x3131 && c <= 0x318E) return Run::pairs;  // Hangul compatibility Jamo
  if (c >= 0x31F0 && c <= 0x31FF) return Run::pairs;  // Katakana extensions
  if (c >= 0x3400 && c <= 0x4DBF) return Run::pairs;  // Han extension A
  if (c >= 0x4E00 && c <= 0x9FFF) return Run::pairs;  // Han
  if (c >= 0xA960 && c <= 0xA97F) return Run::pairs;  // Hangul Jamo extended A
  if (c >= 0xAC00 && c <= 0xD7FF) return Run::pairs;  // Hangul syllables, Jamo extended B
  if (c >= 0xF900 && c <= 0xFAFF) return Run::pairs;  // Han compatibility
  if (c >= 0xFF66 && c <= 0xFFDC) return Run::pairs;  // halfwidth Katakana and Hangul
  if (c >= 0x1B000 && c <= 0x1B16F) return Run::pairs;  // Kana supplement and extensions
  if (c >= 0x20000 && c <= 0x3134F) return Run::pairs;  // Han extensions B to G
  return Run::none;
}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

struct Tokenizer {
  fts5_tokenizer unicode61{};
  Fts5Tokenizer* inner = nullptr;
  UBreakIterator* thai = nullptr;
  bool thai_unavailable = false;
  // With unicode61's own settings (no arguments), words of ASCII letters and digits alone are
  // made here, as unicode61 makes them; the folded copy of one with capitals is kept in `folded`.
  bool ascii_words = false;
  std::string folded;
};

// unicode61's word characters below 0x80 with its own settings: ASCII letters and digits. Every
// other ASCII character separates words, also inside text of other characters (an ASCII byte
// is never part of a longer UTF-8 sequence as unicode61 reads one).
constexpr bool ascii_word_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (static_cast<unsigned char>(c | 0x20) >= 'a' && static_cast<unsigned char>(c | 0x20) <= 'z');
}

// unicode61 over a piece of the text, its offsets made offsets of the whole text.
struct Shifted {
  void* ctx;
  TokenCallback emit;
  int shift;
};

int shifted_token(void* p, int flags, const char* token, int size, int start, int end) {
  auto* s = static_cast<Shifted*>(p);
  return s->emit(s->ctx, flags, token, size, start + s->shift, end + s->shift);
}

int unicode61(Tokenizer& t, void* ctx, int flags, const char* text, int from, int to, TokenCallback emit) {
  if (from >= to) return SQLITE_OK;
  Shifted s{ctx, emit, from};
  return t.unicode61.xTokenize(t.inner, &s, flags, text + from, to - from, shifted_token);
}

// What each byte is to plain(): one table look per byte instead of the range tests.
enum : std::uint8_t { kSeparator = 0, kLower = 1, kCapital = 2, kHigh = 4 };
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) t[b] = kHigh;
    else if (b >= 'A' && b <= 'Z') t[b] = kCapital;
    else if (ascii_word_char(b)) t[b] = kLower;
  }
  return t;
}();

// unicode61's words of the text: ASCII words made here without a copy (lower-case ones, most of
// mail) or folded, and each stretch of other characters between ASCII separators left to it.
int plain(Tokenizer& t, void* ctx, int flags, const char* text, int from, int to, TokenCallback emit) {
  if (!t.ascii_words) return unicode61(t, ctx, flags, text, from, to, emit);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int i = from;
  while (i < to) {
    while (i < to && kByteClass[s[i]] == kSeparator) ++i;
    if (i >= to) break;
    const int start = i;
    std::uint8_t seen = 0;
    for (; i < to; ++i) {
      const std::uint8_t c = kByteClass[s[i]];
      if ((c & (kLower | kCapital)) == 0) break;
      seen |= c;
    }
    if (i < to && kByteClass[s[i]] == kHigh) {
      while (i < to && kByteClass[s[i]] != kSeparator) ++i;
      if (const int rc = unicode61(t, ctx, flags, text, start, i, emit); rc != SQLITE_OK) return rc;
      continue;
    }
    const char* word = text + start;
    if (seen & kCapital) {
      t.folded.assign(word, static_cast<std::size_t>(i - start));
      for (auto& c : t.folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      word = t.folded.data();
    }
    if (const int rc = emit(ctx, 0, word, i - start, start, i); rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int char_length(const unsigned char* p, const unsigned char* end) {
  char32_t ignored;
  return *p >= kFirstSpecialLead ? decode(p, end, ignored) : 1;
}

// Each two neighbouring characters of the run; a run of one character is itself. In mail (not
// in a query) the last character also stands alone beside the last pair, so that a query of
// that one character, a prefix, finds it as it finds every other character by the pair it begins.
int pairs(void* ctx, int flags, const char* text, int from, int to, TokenCallback emit) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const auto* end = s + to;
  int a = from;
  int b = a + char_length(s + a, end);
  if (b >= to) return emit(ctx, 0, text + a, b - a, a, b);
  while (b < to) {
    const int c = b + char_length(s + b, end);
    if (const int rc = emit(ctx, 0, text + a, c - a, a, c); rc != SQLITE_OK) return rc;
    a = b;
    b = c;
  }
  if (flags & FTS5_TOKENIZE_QUERY) return SQLITE_OK;
  return emit(ctx, FTS5_TOKEN_COLOCATED, text + a, b - a, a, b);
}

int thai_words(Tokenizer& t, void* ctx, int flags, const char* text, int from, int to, TokenCallback emit) {
  if (!t.thai && !t.thai_unavailable) {
    UErrorCode status = U_ZERO_ERROR;
    t.thai = ubrk_open(UBRK_WORD, "th", nullptr, 0, &status);
    if (U_FAILURE(status)) {
      if (t.thai) ubrk_close(t.thai);
      t.thai = nullptr;
      t.thai_unavailable = true;
    }
  }
  if (!t.thai) return pairs(ctx, flags, text, from, to, emit);
  UText ut = UTEXT_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  utext_openUTF8(&ut, text + from, to - from, &status);
  ubrk_setUText(t.thai, &ut, &status);
  if (U_FAILURE(status)) {
    utext_close(&ut);
    return pairs(ctx, flags, text, from, to, emit);
  }
  int rc = SQLITE_OK;
  // Offsets of a UTF-8 text are its byte offsets.
  for (int32_t a = ubrk_first(t.thai), b = ubrk_next(t.thai); b != UBRK_DONE && rc == SQLITE_OK;
       a = b, b = ubrk_next(t.thai)) {
    if (ubrk_getRuleStatus(t.thai) == UBRK_WORD_NONE) continue;
    rc = emit(ctx, 0, text + from + a, b - a, from + a, from + b);
  }
  utext_close(&ut);
  return rc;
}

int create(void* api_pointer, const char** argv, int argc, Fts5Tokenizer** out) {
  auto* api = static_cast<fts5_api*>(api_pointer);
  auto* t = new (std::nothrow) Tokenizer;
  if (!t) return SQLITE_NOMEM;
  void* user = nullptr;
  int rc = api->xFindTokenizer(api, "unicode61", &user, &t->unicode61);
  // The version of the words comes first where the table names one, then the ICU version; the
  // other arguments are unicode61's own ("remove_diacritics 2" and the like).
  if (argc > 0 && argv[0][0] != '\0' && std::strspn(argv[0], "0123456789") == std::strlen(argv[0])) {
    ++argv;
    --argc;
  }
  if (argc > 0 && std::strncmp(argv[0], "icu", 3) == 0) {
    ++argv;
    --argc;
  }
  if (rc == SQLITE_OK) rc = t->unicode61.xCreate(user, argv, argc, &t->inner);
  t->ascii_words = argc == 0;
  if (rc != SQLITE_OK) {
    delete t;
    return rc;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(t);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer* p) {
  auto* t = reinterpret_cast<Tokenizer*>(p);
  if (t->inner) t->unicode61.xDelete(t->inner);
  if (t->thai) ubrk_close(t->thai);
  delete t;
}

int tokenize(Fts5Tokenizer* p, void* ctx, int flags, const char* text, int size, TokenCallback emit) {
  auto& t = *reinterpret_cast<Tokenizer*>(p);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const auto* end = s + size;
  int plain_from = 0;
  int i = 0;
  while (i < size) {
    // Eight bytes at a time through ASCII, most of what mail holds.
    while (size - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    if (s[i] < kFirstSpecialLead) {
      ++i;
      continue;
    }
    char32_t c;
    int length = decode(s + i, end, c);
    const Run kind = run_of(c);
    if (kind == Run::none) {
      i += length;
      continue;
    }
    int run_end = i + length;
    while (run_end < size && s[run_end] >= kFirstSpecialLead) {
      length = decode(s + run_end, end, c);
      if (run_of(c) != kind) break;
      run_end += length;
    }
    if (int rc = plain(t, ctx, flags, text, plain_from, i, emit); rc != SQLITE_OK) return rc;
    const int rc = kind == Run::pairs ? pairs(ctx, flags, text, i, run_end, emit)
                                      : thai_words(t, ctx, flags, text, i, run_end, emit);
    if (rc != SQLITE_OK) return rc;
    i = plain_from = run_end;
  }
  return plain(t, ctx, flags, text, plain_from, size, emit);
}

fts5_tokenizer kTokenizer{create, destroy, tokenize};

}  // namespace

namespace {

std::mutex icu_version_lock;
std::optional<std::string> icu_version_set;

}  // namespace

std::string search_icu_version() {
  {
    std::lock_guard<std::mutex> hold(icu_version_lock);
    if (icu_version_set) return *icu_version_set;
  }
  UVersionInfo version{};
  u_getVersion(version);
  return std::to_string(version[0]) + "_" + std::to_string(version[1]);
}

void set_search_icu_version(std::optional<std::string> version) {
  std::lock_guard<std::mutex> hold(icu_version_lock);
  icu_version_set = std::move(version);
}

std::string search_tokenizer_spec() {
  return std::string(kSearchTokenizerName) + " " + std::to_string(kSearchWordsVersion) + " icu" +
         search_icu_version();
}

void register_search_tokenizer(sqlite3* conn) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) detail::throw_sqlite(conn);
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (!api) detail::throw_sqlite("full-text search (FTS5) is not available");
  if (api->xCreateTokenizer(api, kSearchTokenizerName, api, &kTokenizer, nullptr) != SQLITE_OK)
    detail::throw_sqlite(conn);
}

}  // namespace tovrin_store
