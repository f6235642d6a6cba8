/*
 * Runs a full-text match once and keeps its rowids as a set that other statements test through
 * in_rowid_set. match_rowids gathers the ids with the rowid_list aggregate and copies them into a
 * RowidSet, which bind_rowid_set then lends to a statement by pointer. register_match_functions
 * has to run on the connection before either. An optional cap bounds how many tests a walk may
 * make.
 */
#include "match_set.hpp"

#include <algorithm>
#include <cstring>

namespace tovrin_store::detail {

namespace {

// The type SQLite checks a bound set's pointer against: SQL text cannot make one.
constexpr const char* kRowidSetType = "tovrin_store.RowidSet";

// Lives in memory that SQLite zeroes on first use, so no data and zero sizes is the starting
// state.
struct RowidList {
  std::int64_t* data;
  sqlite3_uint64 size;
  sqlite3_uint64 capacity;
};

void rowid_list_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* list = static_cast<RowidList*>(sqlite3_aggregate_context(ctx, sizeof(RowidList)));
  if (!list) return sqlite3_result_error_nomem(ctx);
  // Grows 1024, 2048, 4096 and so on. If the reallocation fails the old buffer remains valid and
  // in the list, for the final step to deal with.
  if (list->size == list->capacity) {
    const sqlite3_uint64 grown = list->capacity ? list->capacity * 2 : 1024;
    auto* data = static_cast<std::int64_t*>(sqlite3_realloc64(list->data, grown * sizeof(std::int64_t)));
    if (!data) return sqlite3_result_error_nomem(ctx);
    list->data = data;
    list->capacity = grown;
  }
  list->data[list->size++] = sqlite3_value_int64(argv[0]);
}

// Also runs when a statement stops early, so the list is always handed on or freed here.
void rowid_list_final(sqlite3_context* ctx) {
  // Size 0 asks for the state without creating it, so it is null when no row was stepped; the
  // result is then an empty blob.
  auto* list = static_cast<RowidList*>(sqlite3_aggregate_context(ctx, 0));
  if (!list || !list->data) return sqlite3_result_zeroblob(ctx, 0);
  // SQLite takes over the buffer and releases it with sqlite3_free, which matches
  // sqlite3_realloc64.
  sqlite3_result_blob64(ctx, list->data, list->size * sizeof(std::int64_t), sqlite3_free);
  list->data = nullptr;
}

void in_rowid_set(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* set = static_cast<RowidSet*>(sqlite3_value_pointer(argv[0], kRowidSetType));
  if (!set) return sqlite3_result_error(ctx, "in_rowid_set needs a bound rowid set", -1);
  const bool hit = set->contains(sqlite3_value_int64(argv[1]));
  // An SQL function can stop the walk only by failing, so running out of units surfaces as a
  // statement error.
  if (!set->charge(hit)) return sqlite3_result_error(ctx, "a capped walk of the match ran out", -1);
  sqlite3_result_int(ctx, hit ? 1 : 0);
}

}  // namespace

void register_match_functions(sqlite3* conn) {
  // Direct only: neither function may run from a trigger or view a file brings along.
  const int flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  if (sqlite3_create_function_v2(conn, "rowid_list", 1, flags, nullptr, nullptr, rowid_list_step, rowid_list_final,
                                 nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(conn, "in_rowid_set", 2, flags, nullptr, in_rowid_set, nullptr, nullptr, nullptr) !=
          SQLITE_OK)
    throw_sqlite(conn);
}

RowidSet::RowidSet(std::vector<std::int64_t> rowids) : sorted_(std::move(rowids)) {
  if (!std::is_sorted(sorted_.begin(), sorted_.end())) std::sort(sorted_.begin(), sorted_.end());
  if (sorted_.empty()) return;
  // Unsigned subtraction keeps a span from negative to positive ids from overflowing. For example,
  // 10,000 ids from 1 to 500,000 need 7,813 words and get a bitmap; 100 ids across 1,000,000 would
  // need over 15,000 and stay with the search.
  const auto span = static_cast<std::uint64_t>(sorted_.back()) - static_cast<std::uint64_t>(sorted_.front());
  // A bitmap no larger than the list itself (or 32 KB), else the binary search.
  if (span / 64 >= std::max<std::uint64_t>(sorted_.size(), 4096)) return;
  base_ = sorted_.front();
  bits_.assign(static_cast<std::size_t>(span / 64) + 1, 0);
  for (const auto rowid : sorted_) {
    const auto k = static_cast<std::uint64_t>(rowid) - static_cast<std::uint64_t>(base_);
    // With base 100, rowid 200 gives k = 100: word 1, bit 36.
    bits_[k >> 6] |= std::uint64_t{1} << (k & 63);
  }
}

bool RowidSet::contains(std::int64_t rowid) const noexcept {
  if (bits_.empty()) return std::binary_search(sorted_.begin(), sorted_.end(), rowid);
  if (rowid < base_) return false;
  const auto k = static_cast<std::uint64_t>(rowid) - static_cast<std::uint64_t>(base_);
  // The word index is checked before use, as an id past the last one can lie beyond the bitmap.
  return (k >> 6) < bits_.size() && ((bits_[k >> 6] >> (k & 63)) & 1) != 0;
}

// Also clears an earlier exhaustion, so one set can serve several capped walks.
void RowidSet::cap_tests(std::int64_t units, std::int64_t hit_cost) noexcept {
  capped_ = true;
  exhausted_ = false;
  units_left_ = units;
  hit_cost_ = hit_cost;
}

// A test costs 1 and a hit adds hit_cost_. With 5 units and a hit cost of 2, a hit leaves 2, two
// misses leave 0, and the next test fails.
bool RowidSet::charge(bool hit) noexcept {
  if (!capped_) return true;
  units_left_ -= 1 + (hit ? hit_cost_ : 0);
  if (units_left_ < 0) exhausted_ = true;
  return !exhausted_;
}

RowidSet match_rowids(Db& db, std::string_view expression) {
  // One aggregate step instead of a step per matching row: about a third of the read.
  auto stmt = db.prepare("SELECT rowid_list(rowid) FROM messagesFts WHERE messagesFts MATCH ?1");
  stmt.bind(1, expression);
  std::vector<std::int64_t> rowids;
  if (stmt.step()) {
    // The blob belongs to the statement, so it is copied out before the statement ends.
    const void* blob = sqlite3_column_blob(stmt.raw(), 0);
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt.raw(), 0));
    rowids.resize(bytes / sizeof(std::int64_t));
    if (!rowids.empty()) std::memcpy(rowids.data(), blob, rowids.size() * sizeof(std::int64_t));
  }
  return RowidSet(std::move(rowids));
}

// No destructor is passed: the set stays the caller's, must outlive its use by the statement, and
// has its units spent by the tests.
void bind_rowid_set(Stmt& stmt, int index, RowidSet& set) {
  if (sqlite3_bind_pointer(stmt.raw(), index, &set, kRowidSetType, nullptr) != SQLITE_OK)
    throw_sqlite(sqlite3_db_handle(stmt.raw()));
}

}  // namespace tovrin_store::detail
