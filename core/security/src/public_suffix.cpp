/*
 * Reduces a host to its registrable part, the public suffix plus one label, using public suffix
 * rules. The public calls first normalise the host in prepare; lookup then searches the sorted
 * indexes for the longest matching exception and ordinary rule and cuts the host accordingly.
 * registrable_host puts the last two labels in place of a missing answer, while registrable_domain
 * reports it as nothing. A list either owns a table parsed at run time or refers to the built-in
 * one, and both are read through the same pointer. The scan variant applies the same choice
 * without the indexes.
 */
#include "tovrin_security/public_suffix.hpp"

#include <algorithm>
#include <string>

#include "public_suffix_table.hpp"
#include "text_util.hpp"

namespace tovrin_security::public_suffix {
namespace {

// Empty labels are kept, so "a..b" gives three and an empty text gives one. The count is thus the
// number of dots plus one, as parse_table counts a rule's labels.
std::vector<std::string> split_dots(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

std::string join_dots(const std::vector<std::string>& labels, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < labels.size(); ++i) {
        if (i > from) out.push_back('.');
        out.append(labels[i]);
    }
    return out;
}

std::string fallback(const std::string& lowered) {
    const std::size_t last = lowered.rfind('.');
    if (last == std::string::npos) return lowered;
    // With the only dot at position 0, last - 1 would wrap round and the search would find that
    // same dot again; the guard returns ".com" unchanged. In "a.b.c" the dots at 3 and 1 give
    // "b.c".
    const std::size_t prev = last == 0 ? std::string::npos : lowered.rfind('.', last - 1);
    return prev == std::string::npos ? lowered : lowered.substr(prev + 1);
}

// The best match found so far: the longest exception and the longest ordinary rule.
struct Best {
    // Zero means no match. Lengths are enough, because the matched suffix is read from the host
    // itself, and taking the maximum makes the order of adding irrelevant.
    std::size_t exception_labels = 0;
    std::size_t normal_labels = 0;
    void add(bool exception, std::size_t labels) {
        auto& slot = exception ? exception_labels : normal_labels;
        slot = std::max(slot, labels);
    }
};

// The labels of a rule or host, as views into it.
std::vector<std::string_view> label_views(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

using Table = PublicSuffixList::Table;

std::string_view text_of(const Table& t, const TableEntry& e) { return t.text.substr(e.at, e.size); }

// Calls `each` with every rule of `index` whose key is `wanted`.
template <typename Key, typename Each>
void each_with(const Table& t, std::span<const std::uint32_t> index, Key key, std::string_view wanted, Each each) {
    // Needs `index` sorted by the same key in byte order, as parse_table leaves it. Equal keys lie
    // next to each other, so the loop below reaches duplicates too.
    auto it = std::lower_bound(index.begin(), index.end(), wanted,
                               [&](std::uint32_t i, std::string_view w) { return key(t.rules[i]) < w; });
    for (; it != index.end() && key(t.rules[*it]) == wanted; ++it) each(t.rules[*it]);
}

}  // namespace

// A list parsed at run time keeps its table here; the built-in one has none.
struct PublicSuffixList::Storage {
    ParsedTable parsed;
    // Views into `parsed`, so both must stay at one address; that is why the storage lives on the
    // heap.
    Table table;
};

PublicSuffixList::PublicSuffixList(std::string_view list) : storage_(std::make_unique<Storage>()) {
    storage_->parsed = parse_table(list);
    // The view is taken only once the parsed table is in its final place, since moving a short
    // string can move its characters.
    storage_->table = storage_->parsed.view();
    table_ = &storage_->table;
}

// Owns nothing, so the table must outlive the list.
PublicSuffixList::PublicSuffixList(const Table& table) : table_(&table) {}

std::vector<Rule> PublicSuffixList::rules() const {
    std::vector<Rule> out;
    out.reserve(table_->rules.size());
    for (const auto& e : table_->rules) {
        Rule rule;
        rule.exception = e.exception;
        for (std::string_view label : label_views(text_of(*table_, e))) rule.labels.emplace_back(label);
        out.push_back(std::move(rule));
    }
    return out;
}

// Defined here, where Storage is a complete type, as unique_ptr needs for deleting it.
PublicSuffixList::~PublicSuffixList() = default;
// Moving hands over the heap block without moving its contents, so the copied table pointer stays
// good in the new object.
PublicSuffixList::PublicSuffixList(PublicSuffixList&&) noexcept = default;
PublicSuffixList& PublicSuffixList::operator=(PublicSuffixList&&) noexcept = default;

namespace {

// Normalises the host; returns false with `answer` set when the host is answered before matching.
bool prepare(std::string_view host, std::string& lowered, std::string& h, std::string& answer) {
    // `lowered` keeps the whole text for fallback, while `h` gets the stripped host: "
    // .Example.COM. " becomes "example.com". When nothing is left, `h` stays empty, which
    // registrable_domain uses to tell a missing host from one answered as it is.
    lowered = text::ascii_lower(host);
    std::string_view v = text::trim(lowered);
    if (v.empty()) { answer = fallback(lowered); return false; }
    if (v.back() == '.') {
        v.remove_suffix(1);
        if (v.empty()) { answer = fallback(lowered); return false; }
    }
    if (v.front() == '.') {
        v.remove_prefix(1);
        if (v.empty()) { answer = fallback(lowered); return false; }
    }
    h.assign(v);
    if (h.find(':') != std::string::npos) { answer = h; return false; }
    return true;
}

bool is_ipv4(const std::vector<std::string>& labels) {
    if (labels.size() != 4) return false;
    return std::all_of(labels.begin(), labels.end(), [](const std::string& l) {
        return std::all_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
}

bool rule_matches(std::string_view rule_text, const std::vector<std::string>& labels) {
    const auto rule = label_views(rule_text);
    const std::size_t r = rule.size();
    const std::size_t k = labels.size();
    // Also keeps k - r below from wrapping. Rule and host are aligned at their right ends.
    if (r > k) return false;
    for (std::size_t i = 0; i < r; ++i) {
        if (rule[i] != "*" && rule[i] != labels[k - r + i]) return false;
    }
    return true;
}

std::string answer_for(const Best& best, const std::vector<std::string>& labels, const std::string& lowered) {
    const std::size_t k = labels.size();
    std::size_t n = 0;
    if (best.exception_labels > 0) {
        n = best.exception_labels - 1;
    } else if (best.normal_labels > 0) {
        n = best.normal_labels;
    } else {
        if (k >= 2) return labels[k - 2] + "." + labels[k - 1];
        return fallback(lowered);
    }
    if (n == 0 || n >= k) return fallback(lowered);
    return join_dots(labels, k - n - 1);
}

}  // namespace

std::string PublicSuffixList::registrable_host(std::string_view host) const {
    std::string lowered, h, answer;
    if (!prepare(host, lowered, h, answer)) return answer;
    if (auto domain = lookup(h)) return *std::move(domain);
    return fallback(lowered);
}

std::optional<std::string> PublicSuffixList::registrable_domain(std::string_view host) const {
    std::string lowered, h, answer;
    if (!prepare(host, lowered, h, answer)) {
        if (h.empty()) return std::nullopt;
        return answer;
    }
    return lookup(h);
}

// The registrable domain of a prepared host, or nothing when it has none.
std::optional<std::string> PublicSuffixList::lookup(const std::string& h) const {
    // Label start offsets in h; the last r labels are the substring from starts[k - r].
    std::size_t starts_buf[128];
    // Used only above 128 labels; ordinary hosts need no allocation.
    std::vector<std::size_t> starts_big;
    std::size_t* starts = starts_buf;
    std::size_t k = 1 + static_cast<std::size_t>(std::count(h.begin(), h.end(), '.'));
    if (k > 128) {
        starts_big.resize(k);
        starts = starts_big.data();
    }
    starts[0] = 0;
    // Writes one offset per dot and so fills exactly k entries. "a.example.com" gives 0, 2 and 10,
    // and its last two labels start at offset 2.
    for (std::size_t i = 0, n = 1; i < h.size(); ++i) {
        if (h[i] == '.') starts[n++] = i + 1;
    }
    if (k == 4) {
        bool digits = true;
        for (char c : h) digits &= c == '.' || (c >= '0' && c <= '9');
        if (digits) return h;
    }
    const std::string_view hv(h);
    auto suffix = [&](std::size_t r) -> std::string_view { return r == 0 ? std::string_view{} : hv.substr(starts[k - r]); };

    const Table& t = *table_;
    auto exact_key = [&](const TableEntry& e) { return text_of(t, e); };
    // Must give the same key that parse_table sorted by, or the binary search misses rules.
    auto wildcard_key = [&](const TableEntry& e) { return e.size > 2 ? text_of(t, e).substr(2) : std::string_view{}; };
    Best best;
    for (std::size_t r = 1; r <= k; ++r) {
        each_with(t, t.exact, exact_key, suffix(r), [&](const TableEntry& e) { best.add(e.exception, e.labels); });
        // A "*.rest" rule of r labels matches when the last r - 1 labels equal "rest". For
        // "a.b.ck" and "*.ck", r = 2 searches for "ck". The label count check separates "*" from
        // "*.", which share the empty key.
        each_with(t, t.leading_wildcard, wildcard_key, suffix(r - 1), [&](const TableEntry& e) {
            if (e.labels == r) best.add(e.exception, e.labels);
        });
    }
    if (!t.other.empty()) {
        // These rules are compared label by label, so the host is split only if there are such
        // rules.
        const std::vector<std::string> labels = split_dots(h);
        for (std::uint32_t i : t.other) {
            const auto& e = t.rules[i];
            if (rule_matches(text_of(t, e), labels)) best.add(e.exception, e.labels);
        }
    }
    std::size_t n = 0;
    // The same choice as in answer_for, except that a host without a registrable part gives
    // nothing; keep the two in step, or the scan and the indexed lookup disagree.
    if (best.exception_labels > 0) {
        n = best.exception_labels - 1;
    } else if (best.normal_labels > 0) {
        n = best.normal_labels;
    } else {
        if (k >= 2) return std::string(suffix(2));
        return std::nullopt;
    }
    if (n == 0 || n >= k) return std::nullopt;
    return std::string(suffix(n + 1));
}

std::string PublicSuffixList::registrable_host_by_scan(std::string_view host) const {
    std::string lowered, h, answer;
    if (!prepare(host, lowered, h, answer)) return answer;
    const std::vector<std::string> labels = split_dots(h);
    if (is_ipv4(labels)) return h;
    Best best;
    for (const auto& e : table_->rules) {
        if (rule_matches(text_of(*table_, e), labels)) best.add(e.exception, e.labels);
    }
    return answer_for(best, labels, lowered);
}

const PublicSuffixList& shared_list() {
    // Built on the first call and refers to the generated table without copying it.
    static const PublicSuffixList list(built_in_table);
    return list;
}

std::string registrable_host(std::string_view host) { return shared_list().registrable_host(host); }

}  // namespace tovrin_security::public_suffix
