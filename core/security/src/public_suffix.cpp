#include "tovrin_security/public_suffix.hpp"

#include <algorithm>
#include <string>

#include "text_util.hpp"

namespace tovrin_security::public_suffix_data {
extern const unsigned char list_text[];
extern const std::size_t list_text_size;
}  // namespace tovrin_security::public_suffix_data

namespace tovrin_security::public_suffix {
namespace {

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
    const std::size_t prev = last == 0 ? std::string::npos : lowered.rfind('.', last - 1);
    return prev == std::string::npos ? lowered : lowered.substr(prev + 1);
}

// The best match found so far: the longest exception and the longest ordinary rule.
struct Best {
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

}  // namespace

// Each rule is its lower-cased text (without "!") in one string. Exact rules are found by all
// their labels and "*.rest" rules by "rest" and label count, each through indexes sorted by that
// key; any other rule holding "*" (none in the published list) is checked one by one. The
// published list takes 0.5 MB so, against 2.1 MB as strings in hash maps, held for good by each
// copy of this library in the process (the application's and the core's).
struct PublicSuffixList::Index {
    struct Entry {
        std::size_t at = 0;
        std::size_t size = 0;
        std::size_t labels = 0;
        bool exception = false;
    };
    std::string text;
    std::vector<Entry> rules;
    std::vector<std::size_t> exact;             // by the rule's text
    std::vector<std::size_t> leading_wildcard;  // by the text after "*."
    std::vector<std::size_t> other;

    std::string_view text_of(const Entry& e) const { return std::string_view(text).substr(e.at, e.size); }
    std::string_view exact_key(std::size_t i) const { return text_of(rules[i]); }
    std::string_view wildcard_key(std::size_t i) const {
        const std::string_view t = text_of(rules[i]);
        return t.size() > 2 ? t.substr(2) : std::string_view{};
    }
    template <typename Key>
    void sort_by(std::vector<std::size_t>& index, Key key) const {
        std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    }
    template <typename Key, typename Each>
    void each_with(const std::vector<std::size_t>& index, Key key, std::string_view wanted, Each each) const {
        auto it = std::lower_bound(index.begin(), index.end(), wanted,
                                   [&](std::size_t i, std::string_view w) { return key(i) < w; });
        for (; it != index.end() && key(*it) == wanted; ++it) each(rules[*it]);
    }
};

PublicSuffixList::PublicSuffixList(std::string_view list) : index_(std::make_unique<Index>()) {
    Index& index = *index_;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t nl = list.find('\n', pos);
        if (nl == std::string_view::npos) nl = list.size();
        std::string_view line = list.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::trim(line);
        if (line.empty() || line.starts_with("//")) continue;
        std::size_t end = 0;
        while (end < line.size() && !text::is_ascii_space(line[end])) ++end;
        std::string_view word = text::trim(line.substr(0, end));
        Index::Entry rule;
        if (word.starts_with('!')) {
            rule.exception = true;
            word.remove_prefix(1);
        }
        rule.at = index.text.size();
        rule.size = word.size();
        rule.labels = 1 + static_cast<std::size_t>(std::count(word.begin(), word.end(), '.'));
        index.text += text::ascii_lower(word);
        index.rules.push_back(rule);
    }
    for (std::size_t i = 0; i < index.rules.size(); ++i) {
        const auto labels = label_views(index.text_of(index.rules[i]));
        const auto stars = std::count(labels.begin(), labels.end(), "*");
        if (stars == 0) {
            index.exact.push_back(i);
        } else if (stars == 1 && labels.front() == "*") {
            index.leading_wildcard.push_back(i);
        } else {
            index.other.push_back(i);
        }
    }
    index.sort_by(index.exact, [&](std::size_t i) { return index.exact_key(i); });
    index.sort_by(index.leading_wildcard, [&](std::size_t i) { return index.wildcard_key(i); });
    index.text.shrink_to_fit();
    index.rules.shrink_to_fit();
    index.exact.shrink_to_fit();
    index.leading_wildcard.shrink_to_fit();
}

std::vector<Rule> PublicSuffixList::rules() const {
    std::vector<Rule> out;
    out.reserve(index_->rules.size());
    for (const auto& e : index_->rules) {
        Rule rule;
        rule.exception = e.exception;
        for (std::string_view label : label_views(index_->text_of(e))) rule.labels.emplace_back(label);
        out.push_back(std::move(rule));
    }
    return out;
}

PublicSuffixList::~PublicSuffixList() = default;
PublicSuffixList::PublicSuffixList(PublicSuffixList&&) noexcept = default;
PublicSuffixList& PublicSuffixList::operator=(PublicSuffixList&&) noexcept = default;

namespace {

// Normalises the host; returns false with `answer` set when the host is answered before matching.
bool prepare(std::string_view host, std::string& lowered, std::string& h, std::string& answer) {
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
    std::vector<std::size_t> starts_big;
    std::size_t* starts = starts_buf;
    std::size_t k = 1 + static_cast<std::size_t>(std::count(h.begin(), h.end(), '.'));
    if (k > 128) {
        starts_big.resize(k);
        starts = starts_big.data();
    }
    starts[0] = 0;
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

    const Index& index = *index_;
    Best best;
    for (std::size_t r = 1; r <= k; ++r) {
        index.each_with(index.exact, [&](std::size_t i) { return index.exact_key(i); }, suffix(r),
                        [&](const Index::Entry& e) { best.add(e.exception, e.labels); });
        index.each_with(index.leading_wildcard, [&](std::size_t i) { return index.wildcard_key(i); }, suffix(r - 1),
                        [&](const Index::Entry& e) {
                            if (e.labels == r) best.add(e.exception, e.labels);
                        });
    }
    if (!index.other.empty()) {
        const std::vector<std::string> labels = split_dots(h);
        for (std::size_t i : index.other) {
            const auto& e = index.rules[i];
            if (rule_matches(index.text_of(e), labels)) best.add(e.exception, e.labels);
        }
    }
    std::size_t n = 0;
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
    for (const auto& e : index_->rules) {
        if (rule_matches(index_->text_of(e), labels)) best.add(e.exception, e.labels);
    }
    return answer_for(best, labels, lowered);
}

std::string_view embedded_list_text() {
    return {reinterpret_cast<const char*>(public_suffix_data::list_text), public_suffix_data::list_text_size};
}

const PublicSuffixList& shared_list() {
    static const PublicSuffixList list(embedded_list_text());
    return list;
}

std::string registrable_host(std::string_view host) { return shared_list().registrable_host(host); }

}  // namespace tovrin_security::public_suffix
