/*
 * Turns the text of a public suffix list into one lower-cased string, entries that point into it
 * by offset, and three indexes. parse_table first collects all the rules, then sorts each into an
 * index by where its "*" labels stand, and last orders the indexes for binary search.
 */
#include "public_suffix_table.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "text_util.hpp"

namespace tovrin_security::public_suffix {
namespace {

std::uint32_t narrow(std::size_t n) {
    // Throws instead of cutting an offset short, which would make entries point at the wrong text.
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("public suffix list too large");
    return static_cast<std::uint32_t>(n);
}

std::string_view rule_text(const ParsedTable& t, std::uint32_t i) {
    // The view goes stale when the text grows, so rules are indexed only after all of them are
    // read.
    return std::string_view(t.text).substr(t.rules[i].at, t.rules[i].size);
}

template <typename Key>
void sort_by(std::vector<std::uint32_t>& index, Key key) {
    // Stable, so rules with equal keys keep the list's order.
    std::stable_sort(index.begin(), index.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
}

}  // namespace

ParsedTable parse_table(std::string_view list) {
    ParsedTable table;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t nl = list.find('\n', pos);
        if (nl == std::string_view::npos) nl = list.size();
        std::string_view line = list.substr(pos, nl - pos);
        // Steps past the newline, or past the end after the last line, which ends the loop.
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::trim(line);
        if (line.empty() || line.starts_with("//")) continue;
        std::size_t end = 0;
        while (end < line.size() && !text::is_ascii_space(line[end])) ++end;
        // The rule is the first word; the rest of the line is ignored.
        std::string_view word = text::trim(line.substr(0, end));
        TableEntry rule;
        if (word.starts_with('!')) {
            rule.exception = true;
            word.remove_prefix(1);
        }
        // Taken before the text is appended, so it is where this rule will start.
        rule.at = narrow(table.text.size());
        rule.size = narrow(word.size());
        rule.labels = narrow(1 + static_cast<std::size_t>(std::count(word.begin(), word.end(), '.')));
        table.text += text::ascii_lower(word);
        // Called for its check alone: the end of the text must fit in 32 bits too.
        narrow(table.text.size());
        table.rules.push_back(rule);
    }
    for (std::uint32_t i = 0; i < table.rules.size(); ++i) {
        const std::string_view t = rule_text(table, i);
        std::size_t stars = 0;
        bool leading_star = false;
        for (std::size_t start = 0;;) {
            const std::size_t dot = t.find('.', start);
            const std::string_view label = t.substr(start, dot == std::string_view::npos ? t.npos : dot - start);
            if (label == "*") {
                ++stars;
                leading_star |= start == 0;
            }
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        // "co.uk" goes to the exact index, "*.ck" and a lone "*" to the wildcard one, and "a.*.b"
        // or "*.*.c" to the rest.
        if (stars == 0) {
            table.exact.push_back(i);
        } else if (stars == 1 && leading_star) {
            table.leading_wildcard.push_back(i);
        } else {
            table.other.push_back(i);
        }
    }
    sort_by(table.exact, [&](std::uint32_t i) { return rule_text(table, i); });
    sort_by(table.leading_wildcard, [&](std::uint32_t i) {
        const std::string_view t = rule_text(table, i);
        // Drops "*."; a lone "*" gets the empty key, as in the lookup.
        return t.size() > 2 ? t.substr(2) : std::string_view{};
    });
    table.text.shrink_to_fit();
    table.rules.shrink_to_fit();
    table.exact.shrink_to_fit();
    table.leading_wildcard.shrink_to_fit();
    return table;
}

}  // namespace tovrin_security::public_suffix
