#pragma once

// A full-text match read once as a set of message rowids, which SQL then tests row by row
// instead of building a temporary index of the match.

#include <sqlite3.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "db.hpp"

namespace tovrin_store::detail {

// Adds this connection's two functions: the aggregate rowid_list(rowid), every rowid it is
// given as one blob of native 64-bit integers, and in_rowid_set(set, rowid), true when the
// bound RowidSet holds the rowid.
void register_match_functions(sqlite3* conn);

// Rowids in ascending order, with a bitmap over their range when it is compact (a binary
// search otherwise).
class RowidSet {
 public:
  explicit RowidSet(std::vector<std::int64_t> rowids);
  std::size_t size() const noexcept { return sorted_.size(); }
  bool empty() const noexcept { return sorted_.empty(); }
  bool contains(std::int64_t rowid) const noexcept;

  // Caps the work of a statement testing the set: a test costs one unit and a rowid found
  // `hit_cost` more; once `units` are spent the test fails the statement and exhausted() is true.
  void cap_tests(std::int64_t units, std::int64_t hit_cost) noexcept;
  bool exhausted() const noexcept { return exhausted_; }
  // A test by in_rowid_set: false once the cap is spent.
  bool charge(bool hit) noexcept;

 private:
  std::vector<std::int64_t> sorted_;
  std::int64_t base_ = 0;
  std::vector<std::uint64_t> bits_;
  bool capped_ = false;
  bool exhausted_ = false;
  std::int64_t units_left_ = 0;
  std::int64_t hit_cost_ = 0;
};

// The messages the full-text index matches for the expression: one pass over its lists.
RowidSet match_rowids(Db& db, std::string_view expression);

// Binds the set for in_rowid_set; it must outlive the statement's run.
void bind_rowid_set(Stmt& stmt, int index, RowidSet& set);

}  // namespace tovrin_store::detail
