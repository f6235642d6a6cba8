#pragma once
// The full-text index's tokenizer, registered with FTS5 on each connection: FTS5's unicode61
// rules (case folded, diacritics removed) for text in most scripts; overlapping pairs of
// characters for runs of Han, Hiragana, Katakana and Hangul, which are written without spaces;
// ICU's dictionary word breaks for Thai. Queries go through the same rules, so a run in a
// query becomes a phrase of its pairs. A run's last character is indexed also on its own, so a
// query of one character finds it wherever it stands in a run.

#include <optional>
#include <string>

struct sqlite3;

namespace tovrin_store {

inline constexpr const char* kSearchTokenizerName = "tovrin";
// The version of our own rules for the words, raised whenever they change.
inline constexpr int kSearchWordsVersion = 2;

// The ICU version whose word breaks cut the index's Thai words, as the tokenizer's arguments
// name it ("72_1"): the running library's, unless set here (tests index under another).
std::string search_icu_version();
void set_search_icu_version(std::optional<std::string> version);

// The tokenizer as the full-text table names it: the name, the version of our rules, then the
// ICU version ("tovrin 2 icu72_1"). A file whose table names another is indexed again (what the
// index takes out for a deleted message is tokenized afresh and must be what went in).
std::string search_tokenizer_spec();

// Every connection that reads or writes the full-text table needs it; throws StoreError::Sqlite
// when the connection's SQLite has no FTS5.
void register_search_tokenizer(sqlite3* conn);

}  // namespace tovrin_store
