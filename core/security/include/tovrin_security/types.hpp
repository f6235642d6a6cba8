/*
 * Carries the settings of a phishing scan in and its findings out. A config, built in code or read
 * from strict JSON, switches single checks on and off. The findings pair a severity with signal
 * ids and the evidence behind them, and can be written out as compact JSON.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin_wire {
class Reader;
}

namespace tovrin_security {

// Which checks run; JSON keys are the camelCase field names.
struct PhishingHeuristicConfig {
    bool link_mismatch = true;
    bool display_name_vs_from = true;
    bool reply_to_differs = true;
    // The one check that stays off unless a config turns it on.
    bool urgency_keywords = false;
    bool plain_vs_html_urls = true;
    bool html_hidden_style_hints = true;
    bool attachment_metadata = true;

    friend bool operator==(const PhishingHeuristicConfig&, const PhishingHeuristicConfig&) = default;
};

enum class PhishingSeverity : std::int32_t { none = 0, low = 1, medium = 2, high = 3 };
std::string_view severity_name(PhishingSeverity s);

struct PhishingLinkMismatchDetail {
    std::string anchor_preview;
    std::string href;
    std::string reason;

    friend bool operator==(const PhishingLinkMismatchDetail&, const PhishingLinkMismatchDetail&) = default;
};

struct PhishingScanFindings {
    PhishingSeverity severity = PhishingSeverity::none;
    std::vector<std::string> signal_ids;
    std::vector<PhishingLinkMismatchDetail> link_mismatches;
    // Holds more than sender notes: the plain-versus-HTML, urgency, hidden style and attachment
    // checks add theirs here too.
    std::vector<std::string> sender_notes;

    friend bool operator==(const PhishingScanFindings&, const PhishingScanFindings&) = default;
};

// Strict reader (tovrin_wire rules); throws tovrin_wire::JsonError.
void read(tovrin_wire::Reader& reader, PhishingHeuristicConfig& config);
PhishingHeuristicConfig read_phishing_heuristic_config(std::string_view json);

// Compact JSON; empty lists are left out.
std::string findings_to_json(const PhishingScanFindings& findings);

}  // namespace tovrin_security
