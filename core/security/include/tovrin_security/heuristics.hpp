#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/message.hpp"
#include "tovrin_security/types.hpp"

namespace tovrin_security::heuristics {

// The host a text names: its URL host, else the first host-like word in it.
std::optional<std::string> implied_host(std::string_view text);

// Stateless; a stored scan is current while its body hash and engine version match.
class PhishingHeuristicsEngine {
public:
    static constexpr std::int32_t kEngineVersion = 2;

    PhishingScanFindings analyze(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                                 const tovrin_domain::Message& message, const PhishingHeuristicConfig& config) const;
    std::string analyze_json(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                             const tovrin_domain::Message& message, const PhishingHeuristicConfig& config) const;
    static std::string compute_body_hash(const std::optional<std::string>& html,
                                         const std::optional<std::string>& plain, std::string_view from_email);
};

}  // namespace tovrin_security::heuristics
