#include "tovrin_security/public_suffix.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "text_util.hpp"

namespace tovrin_security::public_suffix_data {
extern const unsigned char list_text[];
extern const std::size_t list_text_size;
}  // namespace tovrin_security::public_suffix_data

namespace tovrin_security::public_suffix {
namespace {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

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
    void add(const Rule& r) {
        auto& slot = r.exception ? exception_labels : normal_labels;
        slot = std::max(slot, r.labels.size());
    }
};

}  // namespace

// Rules by their text: exact rules by all labels; "*.rest" rules by "rest" and label count;
// any other rule holding "*" (none in the published list) is checked one by one.
struct PublicSuffixList::Index {
    std::unordered_map<std::string, std::vector<std::size_t>, StringHash, std::equal_to<>> exact;
    std::unordered_map<std::string, std::vector<std::size_t>, StringHash, std::equal_to<>> leading_wildcard;
    std::vector<std::size_t> other;
};

PublicSuffixList::PublicSuffixList(std::string_view list) : index_(std::make_unique<Index>()) {
    rules_.reserve(12000);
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
        Rule rule;
        if (word.starts_with('!')) {
            rule.exception = true;
            word.remove_prefix(1);
        }
        rule.labels = split_dots(text::ascii_lower(word));
        rules_.push_back(std::move(rule));
    }
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const auto& labels = rules_[i].labels;
        const auto stars = std::count(labels.begin(), labels.end(), "*");
        if (stars == 0) {
            index_->exact[join_dots(labels, 0)].push_back(i);
        } else if (stars == 1 && labels.front() == "*") {
            index_->leading_wildcard[join_dots(labels, 1)].push_back(i);
        } else {
            index_->other.push_back(i);
        }
    }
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

bool rule_matches(const Rule& rule, const std::vector<std::string>& labels) {
    const std::size_t r = rule.labels.size();
    const std::size_t k = labels.size();
    if (r > k) return false;
    for (std::size_t i = 0; i < r; ++i) {
        if (rule.labels[i] != "*" && rule.labels[i] != labels[k - r + i]) return false;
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

    Best best;
    for (std::size_t r = 1; r <= k; ++r) {
        if (auto it = index_->exact.find(suffix(r)); it != index_->exact.end()) {
            for (std::size_t i : it->second) best.add(rules_[i]);
        }
        if (auto it = index_->leading_wildcard.find(suffix(r - 1)); it != index_->leading_wildcard.end()) {
            for (std::size_t i : it->second) {
                if (rules_[i].labels.size() == r) best.add(rules_[i]);
            }
        }
    }
    if (!index_->other.empty()) {
        const std::vector<std::string> labels = split_dots(h);
        for (std::size_t i : index_->other) {
            if (rule_matches(rules_[i], labels)) best.add(rules_[i]);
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
    for (const Rule& rule : rules_) {
        if (rule_matches(rule, labels)) best.add(rule);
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
