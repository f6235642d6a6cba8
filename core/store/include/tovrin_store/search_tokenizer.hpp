#pragma once
// The full-text index's tokenizer, registered with FTS5 on each connection: FTS5's unicode61
// rules (case folded, diacritics removed) for text in most scripts; overlapping pairs of
// characters for runs of Han, Hiragana, Katakana and Hangul, which are written without spaces;
// ICU's dictionary word breaks for Thai. Queries go through the same rules, so a run in a
// query becomes a phrase of its pairs. A run's last character is indexed also on its own, so a
// query of one character finds it wherever it stands in a run.

struct sqlite3;

namespace tovrin_store {

inline constexpr const char* kSearchTokenizerName = "tovrin";
// The tokenizer as the full-text table names it: the name, then the version of the words it
// gives, raised whenever they change. A file whose table names another is indexed again (what
// the index takes out for a deleted message is tokenized afresh and must be what went in).
inline constexpr const char* kSearchTokenizerSpec = "tovrin 2";

// Every connection that reads or writes the full-text table needs it; throws StoreError::Sqlite
// when the connection's SQLite has no FTS5.
void register_search_tokenizer(sqlite3* conn);

}  // namespace tovrin_store
