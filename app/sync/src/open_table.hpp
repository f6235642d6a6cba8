#pragma once
// One flat hash table for the hot lookups of list reading and list diffs: open addressing with
// linear probing over one array of the caller's slots, at most half full, no removal. A lookup
// costs no allocation and few cache misses. A slot type says whether it is used and gives its
// hash; a default-made slot is unused.

#include <cstddef>
#include <utility>
#include <vector>

namespace tovrin_app {

template <class Slot>
class OpenTable {
 public:
  explicit OpenTable(std::size_t expected = 0) { reset(expected); }

  // Empty, sized for `expected` entries without growing.
  void reset(std::size_t expected) {
    std::size_t size = 16;
    while (size < expected * 2) size *= 2;
    cells_.assign(size, Slot{});
    count_ = 0;
  }

  // The used slot that `matches`, else nullptr.
  template <class Match>
  const Slot* find(std::size_t hash, Match&& matches) const {
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
      const Slot& slot = cells_[k];
      if (!slot.used()) return nullptr;
      if (matches(slot)) return &slot;
    }
  }

  // The used slot that `matches`, else nullptr once `make()` has been added: an entry already
  // present keeps its slot.
  template <class Match, class Make>
  const Slot* findOrAdd(std::size_t hash, Match&& matches, Make&& make) {
    if ((count_ + 1) * 2 > cells_.size()) grow();
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
      Slot& slot = cells_[k];
      if (!slot.used()) {
        slot = make();
        ++count_;
        return nullptr;
      }
      if (matches(slot)) return &slot;
    }
  }

  std::size_t size() const { return count_; }

 private:
  void grow() {
    std::vector<Slot> old = std::move(cells_);
    cells_.assign(old.size() * 2, Slot{});
    const std::size_t mask = cells_.size() - 1;
    for (Slot& slot : old) {
      if (!slot.used()) continue;
      std::size_t k = slot.hash() & mask;
      while (cells_[k].used()) k = (k + 1) & mask;
      cells_[k] = std::move(slot);
    }
  }

  std::vector<Slot> cells_;
  std::size_t count_ = 0;
};

}  // namespace tovrin_app
