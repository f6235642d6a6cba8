#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin_security::public_suffix {

// One rule of the list: lower-cased labels, left to right; "*" stands for any one label.
struct Rule {
    std::vector<std::string> labels;
    bool exception = false;
};

// The rules with an index by rule text, so a lookup costs O(labels of the host × log rules).
// The rules are one text with small entries into it; the shared list's are read-only data made
// at build time, read in place.
class PublicSuffixList {
public:
    struct Table;

    explicit PublicSuffixList(std::string_view text);
    ~PublicSuffixList();
    PublicSuffixList(PublicSuffixList&&) noexcept;
    PublicSuffixList& operator=(PublicSuffixList&&) noexcept;

    // The rules in the list's order, as labels (made on each call).
    std::vector<Rule> rules() const;

    // The registrable host of `host`, or the last-two-labels fallback.
    std::string registrable_host(std::string_view host) const;

    // The registrable domain of `host` (trimmed, lower-cased, one leading and one trailing dot
    // dropped); nothing for an empty host, a public suffix itself, or a single label that no
    // rule covers. Hosts holding ":" and dotted IPv4 addresses come back as they are.
    std::optional<std::string> registrable_domain(std::string_view host) const;

    // The same answer by comparing the host with every rule in turn (reference for tests).
    std::string registrable_host_by_scan(std::string_view host) const;

private:
    explicit PublicSuffixList(const Table& table);
    friend const PublicSuffixList& shared_list();
    std::optional<std::string> lookup(const std::string& prepared_host) const;
    struct Storage;
    std::unique_ptr<Storage> storage_;  // a list parsed at run time; none for the built-in one
    const Table* table_ = nullptr;
};

// The embedded list text.
std::string_view embedded_list_text();

// The process-wide list: the table generated from the embedded text at build time.
const PublicSuffixList& shared_list();

std::string registrable_host(std::string_view host);

}  // namespace tovrin_security::public_suffix
