#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_security/public_suffix.hpp"

namespace tovrin_security::public_suffix {

// One rule: its lower-cased text (without "!") at `at` in the table's text. Offsets, not
// pointers, so the built-in table is plain read-only data.
struct TableEntry {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
    std::uint32_t labels = 0;
    bool exception = false;
};

// The rules in the list's order and three indexes into them: exact rules sorted by their text,
// "*.rest" rules sorted by "rest", and any other rule holding "*" (none in the published list).
struct PublicSuffixList::Table {
    std::string_view text;
    std::span<const TableEntry> rules;
    std::span<const std::uint32_t> exact;
    std::span<const std::uint32_t> leading_wildcard;
    std::span<const std::uint32_t> other;
};

// The storage of a table parsed from a list's text: at run time for a given list, and at build
// time for the list the library ships (written out as data by the table generator).
struct ParsedTable {
    std::string text;
    std::vector<TableEntry> rules;
    std::vector<std::uint32_t> exact;
    std::vector<std::uint32_t> leading_wildcard;
    std::vector<std::uint32_t> other;

    PublicSuffixList::Table view() const { return {text, rules, exact, leading_wildcard, other}; }
};

ParsedTable parse_table(std::string_view list);

// The table generated from the shipped list at build time.
extern const PublicSuffixList::Table built_in_table;

}  // namespace tovrin_security::public_suffix
