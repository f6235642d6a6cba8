#pragma once
// The full-text index's tokenizer, registered with FTS5 on each connection: FTS5's unicode61
// rules (case folded, diacritics removed) for text in most scripts; overlapping pairs of
// characters for runs of Han, Hiragana, Katakana and Hangul, which are written without spaces;
// ICU's dictionary word breaks for Thai. Queries go through the same rules, so a run in a
// query becomes a phrase of its pairs.

struct sqlite3;

namespace tovrin_store {

inline constexpr const char* kSearchTokenizerName = "tovrin";

// Every connection that reads or writes the full-text table needs it; throws StoreError::Sqlite
// when the connection's SQLite has no FTS5.
void register_search_tokenizer(sqlite3* conn);

}  // namespace tovrin_store
